// The test writer on its own, against the bit layouts of the format: if the
// writer and the decoder shared a misreading, round trips would not show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "support/lzx_writer/e8_transform.h"
#include "support/lzx_writer/huffman_code.h"
#include "support/lzx_writer/length_runs.h"
#include "support/lzx_writer/lzx_writer.h"

namespace {

using quire::test::Bytes;
using quire::test::LzxStream;
using quire::test::LzxWriter;
using quire::test::PretreeOp;
namespace lf = quire::test::lzx_format;

TEST(LzxWriter, StreamHeaderIsOneBitOrThirtyThreeHighHalfFirst) {
  struct Case {
    std::int32_t e8_file_size;
    Bytes bytes;
  } cases[] = {
      {0, {0x00, 0x00}},  // flag 0, padded to the word
      // 1, 0x1234, 0x5678: words 1 0001001000110100 0101011001111000 ...
      {0x12345678, {0x1A, 0x89, 0x3C, 0x2B, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e8_file_size);
    // One empty frame holds just the header, so finish() needs no block. Words are stored low byte
    // first: the first 16 bits, 1000100100011010, are 0x891A and come out as 1A 89.
    LzxWriter w(15, {0});
    w.stream_header(c.e8_file_size);
    EXPECT_EQ(w.finish().bytes, c.bytes);
  }
}

TEST(LzxWriter, UncompressedBlockIsAlignedThenOffsetsRawBytesAndPad) {
  LzxWriter w(15, {3, 2});
  w.stream_header(0);
  // The three offsets are written as 32-bit little-endian values: 0x11223344 comes out as 44 33 22
  // 11.
  w.uncompressed_block(3, {0x11223344, 5, 6});
  const Bytes raw = {'A', 'B', 'C'};
  w.raw(raw);
  w.uncompressed_block(2, {7, 8, 9});
  const Bytes raw2 = {'D', 'E'};
  w.raw(raw2);
  const LzxStream s = w.finish();
  // Bits: 0 (no E8), 011 (type 3), 16 + 8 bits of length 3, 4 zero bits to
  // the word: 0011000000000000 0000000000110000.
  const Bytes frame0 = {0x00, 0x30, 0x30, 0x00, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 6, 0, 0, 0, 'A', 'B', 'C'};
  // The pad byte of the odd block opens the next frame, then 011, length 2
  // and 5 alignment bits: 0110000000000000 0000000001000000.
  const Bytes frame1 = {0x00, 0x00, 0x60, 0x40, 0x00, 7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 'D', 'E'};
  Bytes want = frame0;
  want.insert(want.end(), frame1.begin(), frame1.end());
  EXPECT_EQ(s.bytes, want);
  // Frame 0 is 4 + 12 + 3 = 19 bytes. The pad byte is not among them, so frame 1 starts at 19, an
  // odd offset.
  EXPECT_EQ(s.frame_offsets, (std::vector<std::size_t>{0, frame0.size()}));
}

TEST(LzxWriter, BlockHeaderOnAFrameBoundaryOpensTheNextFrame) {
  LzxWriter w(15, {2, 2});
  w.stream_header(0);
  std::vector<std::uint8_t> main(w.main_symbols(), 0), lens(lf::kLengthHeaderSymbols, 0);
  // Two 1-bit codes fill the code space, so the tree is complete. The length tree can stay empty
  // because neither block has a match.
  main['a'] = main['b'] = 1;
  w.verbatim_block(2, main, lens);
  w.literal('a');
  w.literal('b');
  // Frame 0 is full at this point. The header must go into frame 1, since a decoder working on
  // frame 0 is done after its 2 bytes.
  w.verbatim_block(2, main, lens);
  EXPECT_EQ(w.frame_index(), 1u);
  w.literal('b');
  w.literal('a');
  const LzxStream s = w.finish();
  ASSERT_EQ(s.frame_count(), 2u);
  EXPECT_EQ(s.frame_offsets[1] % 2, 0u);
  // Frame 1 starts with the header: 001 (verbatim), then the 16 high
  // length bits, all 0: first word 0010000000000000.
  ASSERT_GE(s.frame_size(1), 2u);
  EXPECT_EQ(s.bytes[s.frame_offsets[1]], 0x00);
  EXPECT_EQ(s.bytes[s.frame_offsets[1] + 1], 0x20);
}

TEST(LzxWriter, RejectsStreamsTheDecoderWouldMisread) {
  std::vector<std::uint8_t> main(lf::main_symbols(15), 0), lens(lf::kLengthHeaderSymbols, 0);
  main['a'] = 1;  // literal 'a'; slot 0 with length header 0 and 7
  // One code of 1 bit and two of 2 bits fill the space, 1/2 + 1/4 + 1/4, so this tree in itself
  // gives the writer no cause to throw.
  main[256] = main[263] = 2;
  const auto verbatim = [&](LzxWriter& w, std::uint32_t len) {
    w.stream_header(0);
    w.verbatim_block(len, main, lens);
  };
  const struct {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"a frame that wraps the window", [] { LzxWriter w(15, {30000, 5000}); }},
      {"a match across a frame end",
       [&] {
         // The block spans both frames, which leaves the frame end as the limit crossed: after two
         // literals frame 0 has room for one byte, and the match has two.
         LzxWriter w(15, {3, 3});
         verbatim(w, 6);
         w.literal('a');
         w.literal('a');
         w.match(2, 1);
       }},
      {"a match across a block end",
       [&] {
         // Here the frame could hold the whole match, but the block has one byte left.
         LzxWriter w(15, {6});
         verbatim(w, 3);
         w.literal('a');
         w.literal('a');
         w.match(2, 1);
       }},
      {"a literal without a code",
       [&] {
         LzxWriter w(15, {1});
         verbatim(w, 1);
         w.literal('b');
       }},
      {"length 258 without a code for length symbol 249",
       [&] {
         LzxWriter w(15, {300});
         verbatim(w, 300);
         w.literal('a');
         // Length 258 is 2 + 7 + 249. Header 7 has a code, as symbol 263, but it hands the 249 to
         // the length tree, where no symbol has one.
         w.match(258, 1);
       }},
      {"a match reaching before the stream",
       [&] {
         LzxWriter w(15, {4});
         verbatim(w, 4);
         w.literal('a');
         // One byte has been written, so offset 2 points one byte before the first.
         w.match(2, 2);
       }},
      {"lengths that are no complete code",
       [&] {
         LzxWriter w(15, {1});
         w.stream_header(0);
         std::vector<std::uint8_t> lone(lf::main_symbols(15), 0);
         // A single 1-bit code covers only half of the code space.
         lone['a'] = 1;
         w.verbatim_block(1, lone, lens);
       }},
      {"finishing inside a block",
       [&] {
         LzxWriter w(15, {2});
         verbatim(w, 2);
         w.literal('a');
         w.finish();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.run(), std::logic_error);
  }
}

TEST(LengthRuns, PlannedOpsUseRunCodesAndRebuildTheTarget) {
  // A delta is old minus new modulo 17: 3 to 1 gives 2, and 0 to 5 gives -5, hence 12. Runs go to
  // their code's maximum first, so 71 zeros split into 51 and 20. In the last case the deltas come
  // from the old values where the runs start, 2 - 7 and 4 - 7, which give 12 and 14.
  const struct {
    const char* what;
    std::vector<std::uint8_t> old_lengths, new_lengths;
    std::vector<PretreeOp> ops;
  } cases[] = {
      {"deltas modulo 17", {3, 0, 16}, {1, 5, 16}, {PretreeOp::delta(2), PretreeOp::delta(12), PretreeOp::delta(0)}},
      {"3 zeros stay deltas", {1, 2, 3}, {0, 0, 0}, {PretreeOp::delta(1), PretreeOp::delta(2), PretreeOp::delta(3)}},
      {"4 and 19 zeros are 17", std::vector<std::uint8_t>(24, 5),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
       {PretreeOp::zeros(19), PretreeOp::delta(4), PretreeOp::zeros(4)}},
      {"20 and 51 zeros are 18", std::vector<std::uint8_t>(71, 0), std::vector<std::uint8_t>(71, 0),
       {PretreeOp::zeros(51), PretreeOp::zeros(20)}},
      {"5 then 4 equal lengths are 19 from the first old value", {2, 9, 9, 9, 9, 4, 0, 0, 0},
       std::vector<std::uint8_t>(9, 7), {PretreeOp::same(5, 12), PretreeOp::same(4, 14)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PretreeOp> ops = quire::test::plan_length_ops(c.old_lengths, c.new_lengths);
    EXPECT_EQ(ops, c.ops);
    std::vector<std::uint8_t> lengths = c.old_lengths;
    EXPECT_EQ(quire::test::apply_length_ops(lengths, 0, lengths.size(), ops), lengths.size());
    EXPECT_EQ(lengths, c.new_lengths);
  }
}

TEST(LengthRuns, RandomTargetsAreReachedWithoutWritingPastTheRange) {
  const std::uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    const std::size_t n = 1 + rng() % 300;
    // The 64 extra entries are a guard. 0xEE is no code length, and the longest run of one op, 51,
    // fits within the guard, so an op that runs over lands where the last check sees it.
    std::vector<std::uint8_t> old_lengths(n + 64, 0xEE), target(n);
    for (std::size_t i = 0; i < n; ++i) old_lengths[i] = static_cast<std::uint8_t>(rng() % 17);
    for (std::size_t i = 0; i < n;) {  // runs of random length and value, many of zeros
      const std::uint8_t v = static_cast<std::uint8_t>(rng() % 2 ? 0 : rng() % 17);
      for (std::size_t k = 1 + rng() % 60; k > 0 && i < n; --k) target[i++] = v;
    }
    const auto ops = quire::test::plan_length_ops(std::span(old_lengths).first(n), target);
    std::vector<std::uint8_t> lengths = old_lengths;
    ASSERT_EQ(quire::test::apply_length_ops(lengths, 0, n, ops), n);
    EXPECT_TRUE(std::equal(target.begin(), target.end(), lengths.begin()));
    EXPECT_TRUE(std::all_of(lengths.begin() + n, lengths.end(), [](auto v) { return v == 0xEE; }));
  }
}

TEST(HuffmanCode, CanonicalCodesGoByLengthThenSymbol) {
  // The shortest code comes first, so symbol 1 gets 0, symbol 0 gets 10, and symbols 2 and 4 get
  // 110 and 111. Symbol 3 has length 0 and so no code; its entry is just 0.
  const std::vector<std::uint8_t> lengths = {2, 1, 3, 0, 3};
  const quire::test::CanonicalCode code = quire::test::canonical_code(lengths);
  EXPECT_EQ(code.codes, (std::vector<std::uint16_t>{0b10, 0b0, 0b110, 0, 0b111}));
}

TEST(HuffmanCode, LimitedLengthsFormCompleteCodesWithinTheLimit) {
  // Fibonacci frequencies give the deepest Huffman trees, as each merge can join the last sum with
  // just one more symbol.
  std::vector<std::uint32_t> fib = {1, 1};
  while (fib.size() < 40) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);  // depth 39 unlimited
  const struct {
    const char* what;
    std::vector<std::uint32_t> freqs;
    unsigned limit;
  } cases[] = {
      {"main tree limit", fib, 16},
      {"pretree limit", std::vector<std::uint32_t>(fib.begin(), fib.begin() + 20), 15},
      {"aligned limit", std::vector<std::uint32_t>(fib.begin(), fib.begin() + 8), 7},
      {"exactly 2^limit symbols", std::vector<std::uint32_t>(128, 3), 7},
      {"sparse", {0, 0, 9, 0, 1, 0, 0, 4}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lengths = quire::test::limited_code_lengths(c.freqs, c.limit);
    // 65536 stands for the full code space: a length of n adds 2^(16 - n), so 128 symbols of 7
    // bits give 128 * 512.
    EXPECT_EQ(quire::test::kraft_sum(lengths), 65536u);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_EQ(lengths[s] == 0, c.freqs[s] == 0) << "symbol " << s;
      EXPECT_LE(lengths[s], c.limit);
      for (std::size_t t = 0; t < lengths.size(); ++t)
        if (c.freqs[t] != 0 && c.freqs[s] > c.freqs[t]) {
          EXPECT_LE(lengths[s], lengths[t]) << s << " vs " << t;
        }
    }
  }
}

TEST(HuffmanCode, LoneSymbolGetsAPartnerAndNoneGivesAllZero) {
  // A lone 1-bit code would be incomplete, so an unused symbol takes the other one: symbol 0, or
  // symbol 1 when symbol 0 is the one in use.
  EXPECT_EQ(quire::test::limited_code_lengths(std::vector<std::uint32_t>{0, 0, 5}, 16),
            (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(quire::test::limited_code_lengths(std::vector<std::uint32_t>{5, 0, 0}, 16),
            (std::vector<std::uint8_t>{1, 1, 0}));
  EXPECT_EQ(quire::test::limited_code_lengths(std::vector<std::uint32_t>(4, 0), 16),
            (std::vector<std::uint8_t>(4, 0)));
}

TEST(E8Encode, InvertsTheDecodersTranslation) {
  // The decoder's own example, size 500 and a 0xE8 byte at position 100:
  // it turns `in_stream` into `original`; the encoder goes the other way.
  const struct {
    // At position 100 with size 500, originals from -100 to 399 have the position added (50 gives
    // 150), those from 400 to 499 have the size subtracted (460 gives -40), and others, such as
    // -101 and 500, stay as they are.
    std::int32_t in_stream, original;
  } cases[] = {{150, 50}, {0, -100}, {-40, 460}, {-100, 400}, {-101, -101}, {499, 399}, {500, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.original);
    EXPECT_EQ(quire::test::e8_encode_operand(c.original, 100, 500), c.in_stream);
  }
}

TEST(E8Encode, ExaminesOnlyTheBytesTheDecoderExamines) {
  using Pokes = std::vector<std::pair<std::size_t, std::uint8_t>>;
  // In the third case the 0xE8 at 4, if taken for a marker, would have 0x7F00 as its operand and
  // turn it into 0x7F04; the empty change list rules that out. In the fourth the value added is
  // 12, the position in the whole input, not the 2 within its frame.
  const struct {
    const char* what;
    std::vector<std::uint32_t> frames;
    Pokes input;    // bytes set in a zero-filled input
    Pokes changes;  // bytes the translation changes
  } cases[] = {
      {"the last examined offset is outlen - 11", {40, 40},
       {{29, 0xE8}, {30, 0x10}, {70, 0xE8}, {71, 0x10}}, {{30, 0x10 + 29}}},
      {"a 0xE8 inside an operand is no marker", {40},  // operand 0xE800 at 3
       {{3, 0xE8}, {5, 0xE8}}, {{4, 0x03}}},
      {"an operand out of range is stepped over too", {40},  // 0x7F00E800 at 2
       {{2, 0xE8}, {4, 0xE8}, {6, 0x7F}}, {}},
      {"frames of 10 bytes are skipped but counted", {10, 30},
       {{0, 0xE8}, {1, 0x10}, {12, 0xE8}, {13, 0x10}}, {{13, 0x10 + 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t total = 0;
    for (auto f : c.frames) total += f;
    Bytes data(total, 0);
    for (auto [at, v] : c.input) data[at] = v;
    Bytes want = data;
    for (auto [at, v] : c.changes) want[at] = v;
    quire::test::e8_encode(data, c.frames, 0x100000);
    EXPECT_EQ(data, want);
  }
}

TEST(E8Encode, StopsAfter32768Frames) {
  // The last index is 32768, the first frame past the limit. With 12 bytes a frame has offsets 0
  // and 1 examined, so a marker at its start is within reach.
  const std::vector<std::uint32_t> frames(32769, 12);
  Bytes data(12 * frames.size(), 0);
  for (std::size_t k : {std::size_t{32767}, std::size_t{32768}}) data[12 * k] = 0xE8;
  quire::test::e8_encode(data, frames, 0x7FFFFFFF);
  // 12 * 32767 is 393204, or 0x5FFF4, so the zero byte becomes 0xF4.
  EXPECT_EQ(data[12 * 32767 + 1], static_cast<std::uint8_t>(12 * 32767));  // translated, low byte
  EXPECT_EQ(data[12 * 32768 + 1], 0);                                     // frame 32768: left alone
}

}  // namespace
