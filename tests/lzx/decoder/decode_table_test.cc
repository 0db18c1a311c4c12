// Bit input and Huffman decode tables.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lzx/bit_reader.h"
#include "lzx/decode_table.h"
#include "lzx/decoder_state.h"
#include "stream_builder.h"
#include "support/lzx_writer/bit_writer.h"

namespace {

using namespace quire::lzx;
using quire::test::BitWriter;
using quire::test::Bytes;
using quire::test::Lengths;

// A reader over `bytes`, all of which may be read.
lzx_bits reader(const Bytes& bytes) { return start_bits(bytes.data(), static_cast<std::int64_t>(bytes.size())); }

std::vector<std::uint16_t> table_for(unsigned symbol_count, unsigned table_bits) {
  return std::vector<std::uint16_t>(decode_table_entries(symbol_count, table_bits), 0xDEAD);
}

TEST(BitReader, WordsAreLittleEndianAndReadFromTheTopBit) {
  const Bytes in = {0x12, 0x34, 0xCD, 0xAB};
  lzx_bits b = reader(in);
  EXPECT_EQ(get_bits(b, 4), 0x3u);  // word 0x3412, top nibble first
  EXPECT_EQ(get_bits(b, 8), 0x41u);
  // A 17-bit field straddling both words: the last nibble of 0x3412, then 0xABCD's top 13 bits.
  EXPECT_EQ(get_bits(b, 17), (0x2u << 13) | (0xABCDu >> 3));
  EXPECT_EQ(b.bl, 3);
  EXPECT_EQ(b.ip, 4);
}

TEST(BitReader, WordsBeyondTheReadableBytesGiveZeroBitsAndStillAdvance) {
  const Bytes in = {0xFF, 0xFF, 0xFF};  // only the first word is readable whole
  lzx_bits b = start_bits(in.data(), 3);
  EXPECT_EQ(get_bits(b, 16), 0xFFFFu);
  EXPECT_EQ(get_bits(b, 16), 0u);
  EXPECT_EQ(b.ip, 4);
}

// The worked example: symbol_count 6, table_bits 4, lengths 1, 2, 3, 4, 5, 5.
TEST(DecodeTable, WorkedExampleLaysOutDirectEntriesAndOneNode) {
  const Lengths lengths = {1, 2, 3, 4, 5, 5};
  auto table = table_for(6, 4);
  ASSERT_EQ(make_decode_table(6, 4, lengths.data(), table.data()), 0);
  const std::vector<std::uint16_t> first18 = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 8, 4, 5};
  EXPECT_EQ(std::vector<std::uint16_t>(table.begin(), table.begin() + 18), first18);

  // Bits 11111: direct index 15, node 8, next bit 1, entry 17.
  BitWriter w;
  w.put(0b11111, 5);
  w.put(0, 11);
  lzx_bits b = reader(w.bytes());
  unsigned sym = 99;
  ASSERT_EQ(read_symbol(b, table.data(), lengths.data(), 6, 4, &sym), LZX_RESULT_OK);
  EXPECT_EQ(sym, 5u);
  EXPECT_EQ(b.bl, 16 - 5);
}

struct LengthSetCase {
  const char* what;
  unsigned symbol_count;
  unsigned table_bits;
  Lengths lengths;
  int result;
};

TEST(DecodeTable, AcceptsOnlyCompleteOrEmptyLengthSets) {
  const LengthSetCase cases[] = {
      {"complete, short codes", 6, 4, {1, 2, 3, 4, 5, 5}, 0},
      {"complete, codes of exactly table_bits", 4, 3, {3, 3, 2, 1}, 0},
      {"complete, codes up to 16 bits", 20, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, 0},
      {"all zero", 20, 6, Lengths(20, 0), 0},
      {"over-full in the direct phase", 7, 4, {1, 2, 3, 4, 5, 5, 2}, 1},
      // The build stops as soon as the short codes fill the direct entries.
      {"over-full, but codes of up to table_bits fill the table: accepted", 3, 4, {1, 1, 5}, 0},
      {"over-full by a long code", 20, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 16}, 1},
      {"incomplete, one length removed", 6, 4, {1, 2, 3, 4, 5, 0}, 1},
      {"incomplete, long codes", 20, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 1},
      {"a single code of length 1", 8, 7, {0, 0, 1, 0, 0, 0, 0, 0}, 1},
      {"only lengths above 16", 20, 6, {0, 17, 0, 255}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lengths lengths = c.lengths;
    lengths.resize(c.symbol_count, 0);
    auto table = table_for(c.symbol_count, c.table_bits);
    EXPECT_EQ(make_decode_table(c.symbol_count, c.table_bits, lengths.data(), table.data()), c.result);
  }
}

TEST(DecodeTable, LengthsAbove16GetNoCode) {
  const Lengths lengths = {1, 2, 3, 4, 5, 5, 17};
  auto table = table_for(7, 4);
  EXPECT_EQ(make_decode_table(7, 4, lengths.data(), table.data()), 0);  // the others are complete
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_NE(table[i], 6) << "entry " << i;
}

TEST(DecodeTable, AllZeroLengthsDecodeSymbolZeroWithoutConsumingBits) {
  const Lengths lengths(ALIGNTREE_NUM_SYMS, 0);
  auto table = table_for(ALIGNTREE_NUM_SYMS, ALIGNTREE_TABLEBITS);
  ASSERT_EQ(make_decode_table(ALIGNTREE_NUM_SYMS, ALIGNTREE_TABLEBITS, lengths.data(), table.data()), 0);
  const Bytes in = {0xFF, 0xFF, 0xFF, 0xFF};
  lzx_bits b = reader(in);
  unsigned sym = 99;
  ASSERT_EQ(read_symbol(b, table.data(), lengths.data(), ALIGNTREE_NUM_SYMS, ALIGNTREE_TABLEBITS, &sym),
            LZX_RESULT_OK);
  EXPECT_EQ(sym, 0u);
  EXPECT_EQ(b.bl, 16);
}

// Every symbol's canonical code decodes back to it and consumes exactly its
// length, whatever bits follow.
void expect_every_code_decodes(unsigned symbol_count, unsigned table_bits, const Lengths& lengths,
                               const std::vector<std::uint16_t>& table) {
  const auto codes = quire::test::canonical_codes(lengths);
  for (unsigned sym = 0; sym < symbol_count; ++sym) {
    if (lengths[sym] == 0) continue;
    for (std::uint32_t follow : {0x0000u, 0xFFFFu, 0x5A5Au}) {
      BitWriter w;
      w.put(codes[sym], lengths[sym]);
      w.put(follow, 16);
      w.align16();
      lzx_bits b = reader(w.bytes());
      unsigned got = 9999;
      ASSERT_EQ(read_symbol(b, table.data(), lengths.data(), symbol_count, table_bits, &got), LZX_RESULT_OK)
          << "symbol " << sym;
      ASSERT_EQ(got, sym) << "length " << int(lengths[sym]) << ", followed by " << follow;
      ASSERT_EQ(get_bits(b, 16), follow) << "symbol " << sym;
    }
  }
}

struct TreeShape {
  const char* name;
  unsigned symbol_count;
  unsigned table_bits;
  unsigned max_len;
};

// Random complete codes of each tree's parameters: accepted and decodable;
// one length dropped (incomplete) or one more added (over-full): refused.
TEST(DecodeTable, RandomCompleteCodesDecodeAndTheirNeighboursAreRefused) {
  const TreeShape shapes[] = {
      {"pretree", PRETREE_NUM_SYMS, PRETREE_TABLEBITS, 15},
      {"main tree", MAINTREE_NUM_SYMS, MAINTREE_TABLEBITS, 16},
      {"length tree", LENTREE_NUM_SYMS, LENTREE_TABLEBITS, 16},
      {"aligned tree", ALIGNTREE_NUM_SYMS, ALIGNTREE_TABLEBITS, 7},
  };
  std::mt19937 rng(20240601);
  for (const auto& shape : shapes) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(shape.name) + ", round " + std::to_string(round));
      // Most symbols take part; some keep length 0.
      std::vector<unsigned> used;
      for (unsigned s = 0; s < shape.symbol_count; ++s)
        if (rng() % 8 != 0) used.push_back(s);
      if (used.size() < 2) used = {0, shape.symbol_count - 1};
      Lengths lengths = quire::test::random_lengths(rng, shape.symbol_count, used, shape.max_len);
      auto table = table_for(shape.symbol_count, shape.table_bits);
      ASSERT_EQ(make_decode_table(shape.symbol_count, shape.table_bits, lengths.data(), table.data()), 0);
      expect_every_code_decodes(shape.symbol_count, shape.table_bits, lengths, table);

      Lengths incomplete = lengths;
      incomplete[used[rng() % used.size()]] = 0;
      EXPECT_EQ(make_decode_table(shape.symbol_count, shape.table_bits, incomplete.data(), table.data()), 1);
      if (used.size() < shape.symbol_count) {
        Lengths overfull = lengths;
        for (unsigned s = 0; s < shape.symbol_count; ++s)
          if (overfull[s] == 0) {
            overfull[s] = static_cast<std::uint8_t>(1 + rng() % shape.max_len);
            break;
          }
        // Refused, unless the codes of up to table_bits bits alone fill the
        // direct entries: the build then stops there and accepts.
        std::uint32_t direct_fill = 0;
        for (unsigned s = 0; s < shape.symbol_count; ++s)
          if (overfull[s] != 0 && overfull[s] <= shape.table_bits) direct_fill += 1u << (shape.table_bits - overfull[s]);
        const int expected = direct_fill == (1u << shape.table_bits) ? 0 : 1;
        EXPECT_EQ(make_decode_table(shape.symbol_count, shape.table_bits, overfull.data(), table.data()), expected);
      }
    }
  }
}

// The build never writes outside its table, whatever the lengths: random
// sets of each tree's size, and spread-out long codes that need more node
// pairs than the area holds.
TEST(DecodeTable, HostileLengthsStayInsideTheTable) {
  struct Hostile {
    unsigned symbol_count, table_bits;
    Lengths fixed;  // empty: random lengths
  };
  Lengths spread(20, 16);  // 3 codes of 2 bits, then 17 of 16 bits: about 25 pairs for 20
  spread[0] = spread[1] = spread[2] = 2;
  const Hostile cases[] = {
      {PRETREE_NUM_SYMS, PRETREE_TABLEBITS, spread},       {PRETREE_NUM_SYMS, PRETREE_TABLEBITS, {}},
      {ALIGNTREE_NUM_SYMS, ALIGNTREE_TABLEBITS, {}},        {LENTREE_NUM_SYMS, LENTREE_TABLEBITS, {}},
      {MAINTREE_NUM_SYMS, MAINTREE_TABLEBITS, {}},
  };
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    SCOPED_TRACE("symbol_count " + std::to_string(c.symbol_count) + (c.fixed.empty() ? ", random" : ""));
    const unsigned entries = decode_table_entries(c.symbol_count, c.table_bits);
    for (int round = 0; round < (c.fixed.empty() ? 300 : 1); ++round) {
      Lengths lengths = c.fixed;
      if (lengths.empty()) {
        lengths.resize(c.symbol_count);
        for (auto& l : lengths) l = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 4 : 12 + rng() % 6);
      }
      std::vector<std::uint16_t> table(entries + 16, 0);
      std::fill(table.begin() + entries, table.end(), 0xBEEF);  // guard entries behind the table
      const int result = make_decode_table(c.symbol_count, c.table_bits, lengths.data(), table.data());
      if (!c.fixed.empty()) {
        EXPECT_EQ(result, 1);
      }
      for (unsigned i = entries; i < table.size(); ++i) ASSERT_EQ(table[i], 0xBEEF) << "round " << round;
      for (unsigned i = 0; i < entries; ++i) {
        ASSERT_LT(table[i], (1u << (c.table_bits - 1)) + c.symbol_count);
      }
    }
  }
}

// Main entries hold what wide entries hold (the plain value and the code
// length), in every entry after every build of a sequence, failed builds
// included (a later call may still read what one left), for both trees that
// use them: the node bit is set exactly in node entries, a symbol's entry
// modulo 64 is its code length, and in the main tree the literal test holds
// exactly for literals.
TEST(DecodeTable, MainEntriesAgreeWithWideEntries) {
  const TreeShape shapes[] = {
      {"main tree", MAINTREE_NUM_SYMS, MAINTREE_TABLEBITS, 16},
      {"length tree", LENTREE_NUM_SYMS, LENTREE_TABLEBITS, 16},
  };
  std::mt19937 rng(20261223);
  for (const auto& shape : shapes) {
    const unsigned entries = decode_table_entries(shape.symbol_count, shape.table_bits);
    const std::uint32_t first_node = 1u << (shape.table_bits - 1);
    std::vector<std::uint32_t> wide(entries, 0);
    std::vector<std::uint16_t> main(entries, 0);
    int failures = 0;
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(std::string(shape.name) + ", round " + std::to_string(round));
      std::vector<unsigned> used;
      for (unsigned s = 0; s < shape.symbol_count; ++s)
        if (rng() % 4 != 0) used.push_back(s);
      Lengths lengths = quire::test::random_lengths(rng, shape.symbol_count, used, shape.max_len);
      switch (round % 4) {
        case 1:  // incomplete
          lengths[used[rng() % used.size()]] = 0;
          break;
        case 2:  // noise, lengths up to 17
          for (auto& l : lengths) l = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 18 : 0);
          break;
        default:
          break;
      }
      const int expected =
          make_wide_decode_table(shape.symbol_count, shape.table_bits, lengths.data(), wide.data());
      ASSERT_EQ(make_main_decode_table(shape.symbol_count, shape.table_bits, lengths.data(), main.data()), expected);
      failures += expected != 0;
      for (unsigned i = 0; i < entries; ++i) {
        const std::uint32_t value = main_value(main[i], first_node);
        ASSERT_EQ(value, wide[i] >> WIDE_VALUE_SHIFT) << "entry " << i;
        const unsigned length = wide[i] & WIDE_LENGTH_MASK;
        ASSERT_EQ(main[i] & MAIN_LENGTH_MASK, length) << "entry " << i;
        const bool node = value >= shape.symbol_count;
        ASSERT_EQ((main[i] & MAIN_NODE_BIT) != 0, node) << "entry " << i;
        if (!node) {
          ASSERT_EQ(main[i] & 63u, length) << "entry " << i;
          ASSERT_EQ(main[i] >> MAIN_VALUE_SHIFT, value) << "entry " << i;
        }
        if (shape.symbol_count == MAINTREE_NUM_SYMS) {
          ASSERT_EQ((main[i] & 0xC020u) == 0, value < NUM_CHARS) << "entry " << i;
        }
      }
    }
    EXPECT_GT(failures, 50);
    EXPECT_LT(failures, 150);
  }
}

// Only a table not built from these lengths (a stream continued after a
// failed header) can pair a symbol with a length no code has.
TEST(ReadSymbol, ASymbolWhoseLengthIsAbove16IsRefused) {
  std::vector<std::uint16_t> table = table_for(8, 7);
  std::fill(table.begin(), table.end(), 1);
  Lengths lengths(8, 1);
  lengths[1] = 40;
  const Bytes in = {0xFF, 0xFF, 0xFF, 0xFF};
  lzx_bits b = reader(in);
  unsigned sym = 0;
  EXPECT_EQ(read_symbol(b, table.data(), lengths.data(), 8, 7, &sym), LZX_RESULT_ILLEGAL);
  EXPECT_EQ(b.bl, 16);
}

TEST(ReadSymbol, AWalkThatRunsOutOfBitsFailsWithoutConsuming) {
  // A table whose node points at itself: not one make_decode_table builds.
  std::vector<std::uint16_t> table = table_for(8, 7);
  std::fill(table.begin(), table.end(), 64);
  const Lengths lengths(8, 1);
  const Bytes in = {0, 0, 0, 0};
  lzx_bits b = reader(in);
  unsigned sym = 0;
  EXPECT_EQ(read_symbol(b, table.data(), lengths.data(), 8, 7, &sym), LZX_RESULT_ILLEGAL);
  EXPECT_EQ(b.bl, 16);
}

}  // namespace
