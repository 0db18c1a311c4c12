// The library's table builders (plain, wide and main entries) against the
// reference builder: after every build of a long sequence into the same
// arrays, the result and every entry agree, for complete codes and for
// damaged ones (incomplete, over-full, lengths above 16), whose failed builds
// leave part of the table behind for a stream that goes on after a failed
// header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "lzx/decode_table.h"
#include "lzx/decoder_state.h"
#include "reference_lzx/decode_table.h"

namespace {

using namespace quire::lzx;

struct Tree {
  const char* name;
  unsigned symbol_count;
  unsigned table_bits;
};

// Lengths of a random complete code over `leaves` symbols (2 or more), no
// code longer than 16 bits: leaves split at random, placed on random symbols.
std::vector<std::uint8_t> complete_code(std::mt19937& rng, unsigned symbol_count, unsigned leaves) {
  std::vector<unsigned> depths{1, 1};
  while (depths.size() < leaves) {
    const std::size_t k = std::uniform_int_distribution<std::size_t>(0, depths.size() - 1)(rng);
    if (depths[k] >= MAX_CODEWORD_LEN) continue;
    ++depths[k];
    depths.push_back(depths[k]);
  }
  std::vector<unsigned> symbols(symbol_count);
  for (unsigned s = 0; s < symbol_count; ++s) symbols[s] = s;
  std::shuffle(symbols.begin(), symbols.end(), rng);
  std::vector<std::uint8_t> lengths(symbol_count + LENGTH_SPARE, 0);
  for (std::size_t k = 0; k < depths.size(); ++k) lengths[symbols[k]] = static_cast<std::uint8_t>(depths[k]);
  return lengths;
}

std::vector<std::uint8_t> random_lengths(std::mt19937& rng, unsigned symbol_count) {
  std::uniform_int_distribution<unsigned> coin(0, 9);
  const unsigned leaves = std::uniform_int_distribution<unsigned>(2, symbol_count)(rng);
  std::vector<std::uint8_t> lengths = complete_code(rng, symbol_count, leaves);
  switch (coin(rng)) {
    case 0:  // all zero
      std::fill(lengths.begin(), lengths.end(), 0);
      break;
    case 1:
    case 2: {  // one length shortened or lengthened: over-full or incomplete
      unsigned s = 0;
      do s = std::uniform_int_distribution<unsigned>(0, symbol_count - 1)(rng);
      while (lengths[s] == 0);
      lengths[s] = static_cast<std::uint8_t>(coin(rng) < 5 ? lengths[s] - 1 : lengths[s] + 1);
      break;
    }
    case 3:  // one code dropped
      for (unsigned s = 0; s < symbol_count; ++s)
        if (lengths[s] != 0) {
          lengths[s] = 0;
          break;
        }
      break;
    case 4:  // noise, lengths up to 17
      for (unsigned s = 0; s < symbol_count; ++s)
        lengths[s] = static_cast<std::uint8_t>(coin(rng) < 3 ? std::uniform_int_distribution<unsigned>(0, 17)(rng) : 0);
      break;
    case 5:  // a single code
      std::fill(lengths.begin(), lengths.end(), 0);
      lengths[std::uniform_int_distribution<unsigned>(0, symbol_count - 1)(rng)] = 1;
      break;
    default:
      break;
  }
  return lengths;
}

TEST(DecodeTableAgreement, EveryBuildOfASequenceAgreesWithTheReference) {
  const Tree trees[] = {{"pretree", PRETREE_NUM_SYMS, PRETREE_TABLEBITS},
                        {"main", MAINTREE_NUM_SYMS, MAINTREE_TABLEBITS},
                        {"length", LENTREE_NUM_SYMS, LENTREE_TABLEBITS},
                        {"aligned", ALIGNTREE_NUM_SYMS, ALIGNTREE_TABLEBITS},
                        {"main, 4 table bits", 8, 4}};
  std::mt19937 rng(20261222);
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.name);
    const std::size_t entries = decode_table_entries(tree.symbol_count, tree.table_bits);
    std::vector<std::uint16_t> reference(entries, 0), plain(entries, 0), main(entries, 0);
    std::vector<std::uint32_t> wide(entries, 0);
    int failures = 0;
    for (int round = 0; round < 400; ++round) {
      const std::vector<std::uint8_t> lengths = random_lengths(rng, tree.symbol_count);
      const int expected = quire::reference_lzx::make_decode_table(tree.symbol_count, tree.table_bits,
                                                                   lengths.data(), reference.data());
      ASSERT_EQ(make_decode_table(tree.symbol_count, tree.table_bits, lengths.data(), plain.data()), expected)
          << "round " << round;
      ASSERT_EQ(make_wide_decode_table(tree.symbol_count, tree.table_bits, lengths.data(), wide.data()), expected)
          << "round " << round;
      ASSERT_EQ(make_main_decode_table(tree.symbol_count, tree.table_bits, lengths.data(), main.data()), expected)
          << "round " << round;
      const std::uint32_t first_node = std::uint32_t{1} << (tree.table_bits - 1);
      failures += expected != 0;
      for (std::size_t i = 0; i < entries; ++i) {
        ASSERT_EQ(plain[i], reference[i]) << "round " << round << ", entry " << i;
        ASSERT_EQ(wide[i] >> WIDE_VALUE_SHIFT, reference[i]) << "round " << round << ", entry " << i;
        ASSERT_EQ(main_value(main[i], first_node), reference[i])
            << "round " << round << ", entry " << i;
        ASSERT_EQ(main[i] & MAIN_LENGTH_MASK, wide[i] & WIDE_LENGTH_MASK) << "round " << round << ", entry " << i;
        // After a successful build a direct symbol entry carries its code's
        // length (other entries may be left from earlier builds).
        const unsigned length_bits = wide[i] & WIDE_LENGTH_MASK;
        if (expected == 0 && i < (std::size_t{1} << tree.table_bits) && length_bits != 0) {
          ASSERT_LT(reference[i], tree.symbol_count) << "round " << round << ", entry " << i;
          ASSERT_EQ(length_bits, lengths[reference[i]]) << "round " << round << ", entry " << i;
        }
      }
    }
    // Both kinds of outcome occur often enough to mean something.
    EXPECT_GT(failures, 50);
    EXPECT_LT(failures, 350);
  }
}

}  // namespace
