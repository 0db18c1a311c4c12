// Streams written item by item through the writer's low-level calls, each
// pinning one feature of the format, decoded by the library's decoder. The
// expected output is built alongside from the plain meaning of each item,
// with the offset that every repeated-offset slot must give spelled out.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "frame_decoder.h"
#include "lzx/lzx.h"
#include "support/lzx_writer/e8_transform.h"
#include "support/lzx_writer/huffman_code.h"
#include "support/lzx_writer/lzx_writer.h"

namespace {

using quire::test::Bytes;
using quire::test::HeaderLengthOps;
using quire::test::LzxStream;
using quire::test::LzxWriter;
using quire::test::PretreeOp;
namespace lf = quire::test::lzx_format;
using Lengths = std::vector<std::uint8_t>;
using BlockType = lf::BlockType;

// A code in which each of the first `n` symbols has a codeword.
Lengths full_code(std::size_t n) {
  return quire::test::limited_code_lengths(std::vector<std::uint32_t>(n, 1), 16);
}

// Code lengths from the byte counts of `bytes`, over main_symbols entries.
Lengths literal_code(const Bytes& bytes, unsigned main_symbols) {
  std::vector<std::uint32_t> freqs(main_symbols, 0);
  for (std::uint8_t b : bytes) ++freqs[b];
  return quire::test::limited_code_lengths(freqs, 16);
}

// A writer plus the output its items must decode to.
class Script {
 public:
  Script(int window_bits, std::vector<std::uint32_t> frames, std::int32_t e8_file_size = 0)
      : window_bits_(window_bits), w_(window_bits, std::move(frames)) {
    w_.stream_header(e8_file_size);
  }
  LzxWriter& writer() { return w_; }

  void literal(std::uint8_t b) {
    w_.literal(b);
    want_.push_back(b);
  }
  void literals(const std::string& s) {
    for (char c : s) literal(static_cast<std::uint8_t>(c));
  }
  void raw(const Bytes& bytes) {
    w_.raw(bytes);
    want_.insert(want_.end(), bytes.begin(), bytes.end());
  }
  void match_explicit(std::uint32_t length, std::uint32_t offset) {
    w_.match_explicit(length, offset);
    copy(length, offset);
  }
  // `offset` is what the slot must give according to the format's rules.
  void match_repeated(std::uint32_t length, unsigned slot, std::uint32_t offset) {
    w_.match_repeated(length, slot);
    ASSERT_EQ(w_.repeated_offsets().r0, offset) << "slot " << slot;
    copy(length, offset);
  }

  // Decodes the finished stream and compares it with the expected bytes.
  void expect_round_trip() {
    const LzxStream s = w_.finish();
    const quire::test::Decoded d = quire::test::decode_stream(s, window_bits_);
    ASSERT_EQ(d.result, LZX_RESULT_OK) << "frame " << d.failed_frame << " of " << s.frame_count();
    EXPECT_EQ(quire::test::first_difference(want_, d.out), "");
  }
  const Bytes& want() const { return want_; }

 private:
  void copy(std::uint32_t length, std::uint32_t offset) {
    for (std::uint32_t i = 0; i < length; ++i) want_.push_back(want_[want_.size() - offset]);
  }

  int window_bits_;
  LzxWriter w_;
  Bytes want_;
};

// n zero lengths through 17 and 18 runs (deltas of 0 for fewer than 4,
// which keep zeros zero).
std::vector<PretreeOp> zeros(std::size_t n) {
  std::vector<PretreeOp> ops;
  while (n > 51) {
    const std::size_t take = n - 51 < 4 ? n - 4 : 51;
    ops.push_back(PretreeOp::zeros(static_cast<unsigned>(take)));
    n -= take;
  }
  if (n >= 4) return ops.push_back(PretreeOp::zeros(static_cast<unsigned>(n))), ops;
  for (; n > 0; --n) ops.push_back(PretreeOp::delta(0));
  return ops;
}

std::vector<PretreeOp> cat(std::initializer_list<std::vector<PretreeOp>> parts) {
  std::vector<PretreeOp> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(HandStreams, RunCodesRewriteLengthsAgainstThePreviousBlock) {
  Script s(15, {11});
  LzxWriter& w = s.writer();
  const unsigned matches = w.main_symbols() - lf::kNumChars;
  // Block 1: symbols 94-97 ('^' to 'a') get length 2 from a 19 run; every
  // other length is 0 through 18 (51, 20), 17 (19, 4) and a 19 of zeros.
  w.compressed_block(BlockType::kVerbatim, 4,
                     {cat({{PretreeOp::zeros(51), PretreeOp::zeros(20), PretreeOp::zeros(19), PretreeOp::zeros(4)},
                           {PretreeOp::same(4, quire::test::delta_symbol(0, 2))},
                           zeros(153),
                           {PretreeOp::same(5, 0)}}),
                      zeros(matches), zeros(lf::kLengthHeaderSymbols)});
  s.literals("^_`a");
  // Block 2: one 19 run of 5 over 94-98 (old lengths 2, 2, 2, 2, 0) with
  // d = 2 - 3 mod 17: all five become 3, the fifth too, because the value
  // comes from the old length of the first. 'x' gets 2, 'y' 3.
  w.compressed_block(BlockType::kVerbatim, 7,
                     {cat({zeros(94),
                           {PretreeOp::same(5, quire::test::delta_symbol(2, 3))},
                           zeros(21),
                           {PretreeOp::delta(quire::test::delta_symbol(0, 2)),
                            PretreeOp::delta(quire::test::delta_symbol(0, 3))},
                           zeros(134)}),
                      zeros(matches), zeros(lf::kLengthHeaderSymbols)});
  EXPECT_EQ(w.main_lengths()[98], 3);
  s.literals("^_`abxy");
  s.expect_round_trip();
}

TEST(HandStreams, RunPastTheLiteralRangeSeedsTheMatchRange) {
  Script s(15, {12});
  LzxWriter& w = s.writer();
  // A 19 run of 4 at 255 sets 255-258 to 3; the match range then starts
  // from those values and keeps them with three deltas of 0. Lengths: 252
  // and 253 are 2, 255-258 are 3.
  w.compressed_block(BlockType::kVerbatim, 12,
                     {cat({zeros(252),
                           {PretreeOp::delta(quire::test::delta_symbol(0, 2)),
                            PretreeOp::delta(quire::test::delta_symbol(0, 2)), PretreeOp::delta(0),
                            PretreeOp::same(4, quire::test::delta_symbol(0, 3))}}),
                      cat({{PretreeOp::delta(0), PretreeOp::delta(0), PretreeOp::delta(0)},
                           zeros(w.main_symbols() - 259)}),
                      zeros(lf::kLengthHeaderSymbols)});
  s.literal(252);
  s.literal(253);
  s.literal(255);
  s.match_repeated(2, 0, 1);  // symbols 256, 257, 258: slot 0, lengths 2 to 4
  s.match_repeated(3, 0, 1);
  s.match_repeated(4, 0, 1);
  s.expect_round_trip();
}

TEST(HandStreams, RepeatedOffsetSlotsAndSlot3MoveTheOffsets) {
  Script s(16, {42});
  LzxWriter& w = s.writer();
  w.verbatim_block(42, full_code(w.main_symbols()), full_code(lf::kLengthHeaderSymbols));
  s.literals("abcde");
  s.match_explicit(3, 5);     // slot 5: R = 5, 1, 1
  s.literal('x');
  s.match_explicit(4, 1);     // slot 3, no extra bits: R = 1, 5, 1
  s.match_repeated(3, 1, 5);  // R0 <-> R1: 5, 1, 1
  s.match_repeated(2, 2, 1);  // R0 <-> R2: 1, 1, 5
  s.match_repeated(3, 2, 5);  // 5, 1, 1
  s.match_repeated(2, 0, 5);  // unchanged
  s.match_explicit(2, 5);     // explicit although R0 is 5: 5, 5, 1
  s.match_repeated(2, 2, 1);  // 1, 5, 5
  s.match_repeated(2, 1, 5);  // 5, 1, 5
  s.match_explicit(10, 1);    // offset 1 repeats the last byte ten times
  s.literals("fgh");
  EXPECT_EQ(w.repeated_offsets(), (lf::RepeatedOffsets{1, 5, 1}));
  s.expect_round_trip();
}

TEST(HandStreams, OffsetsOfEverySlotKindInAlignedAndVerbatimBlocks) {
  // Offsets from 2 to 29 (extra bits 1 and 2, then 3: aligned symbol
  // alone), then larger ones (plain bits and an aligned symbol), up to the
  // largest the window can code. A whole window of raw bytes comes first,
  // so the matches of the next frames reach back across the window's end.
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t o = 2; o <= 29; ++o) offsets.push_back(o);
  for (std::uint32_t o : {30u, 37u, 45u, 46u, 100u, 1000u, 4097u, 30000u, 65533u, 131069u})
    offsets.push_back(o);
  std::uint32_t match_bytes = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) match_bytes += 3 + i % 5;
  const std::uint32_t prefix = 1u << 17;
  const std::array<std::uint8_t, 8> aligned = {1, 2, 3, 4, 5, 6, 7, 7};  // uneven, so a misread shows

  Script s(17, {prefix, match_bytes, match_bytes});
  LzxWriter& w = s.writer();
  Bytes pattern(prefix);
  for (std::uint32_t i = 0; i < prefix; ++i) pattern[i] = static_cast<std::uint8_t>(i * 37 % 251 + (i >> 12));
  w.uncompressed_block(prefix, {1, 1, 1});
  s.raw(pattern);
  for (BlockType type : {BlockType::kAligned, BlockType::kVerbatim}) {
    const auto main = full_code(w.main_symbols());
    const auto lens = full_code(lf::kLengthHeaderSymbols);
    if (type == BlockType::kAligned)
      w.aligned_block(match_bytes, aligned, main, lens);
    else
      w.verbatim_block(match_bytes, main, lens);
    for (std::size_t i = 0; i < offsets.size(); ++i) s.match_explicit(3 + i % 5, offsets[i]);
  }
  s.expect_round_trip();
}

TEST(HandStreams, MatchesOf257AndOf258ThroughAnOvershootingLengthRun) {
  Script s(15, {3 + 258 + 257 + 9 + 8});
  LzxWriter& w = s.writer();
  // Length symbols: 0 gets 2, 1 gets 3, and a 19 run of 5 at 245 gives 3 to
  // 245-249, the last of which no header reads directly.
  HeaderLengthOps ops;
  const Lengths main = full_code(w.main_symbols());
  ops.main_chars = quire::test::plan_length_ops(w.main_lengths().first(256), std::span(main).first(256));
  ops.main_matches = quire::test::plan_length_ops(w.main_lengths().subspan(256, w.main_symbols() - 256),
                                                  std::span(main).subspan(256));
  ops.lengths = cat({{PretreeOp::delta(quire::test::delta_symbol(0, 2)),
                      PretreeOp::delta(quire::test::delta_symbol(0, 3))},
                     zeros(243),
                     {PretreeOp::same(5, quire::test::delta_symbol(0, 3))}});
  w.compressed_block(BlockType::kVerbatim, 3 + 258 + 257 + 9 + 8, ops);
  EXPECT_EQ(w.length_lengths()[249], 3);
  s.literals("xyz");
  s.match_explicit(258, 3);     // length symbol 249
  s.match_repeated(257, 0, 3);  // length symbol 248
  s.match_repeated(9, 0, 3);    // length symbol 0
  s.match_repeated(8, 0, 3);    // length header 6, no length symbol
  s.expect_round_trip();
}

TEST(HandStreams, OddUncompressedBlockBetweenCompressedBlocksInAnyFrameLayout) {
  // Block A: n literals of 1 bit; block B: 7 raw bytes with R0-R2 = 3, 7,
  // 2; block C: matches through those offsets. n is chosen so that B's
  // header ends on a 16-bit boundary (a whole alignment word) or not.
  const Bytes raw = {'U', 'V', 'W', 'X', 'Y', 'Z', '!'};
  enum Cut { kOneFrame, kAfterA, kInsideB, kAfterB };
  const auto build = [&](std::uint32_t n, Cut cut, int* bits_before_b) {
    const std::uint32_t total = n + 7 + 7 + 1;
    std::vector<std::uint32_t> frames;
    switch (cut) {
      case kOneFrame: frames = {total}; break;
      case kAfterA: frames = {n, total - n}; break;
      case kInsideB: frames = {n + 3, total - n - 3}; break;
      case kAfterB: frames = {n + 7, total - n - 7}; break;
    }
    auto s = std::make_unique<Script>(15, frames);
    LzxWriter& w = s->writer();
    Lengths two(w.main_symbols(), 0);
    two['p'] = two['q'] = 1;
    w.verbatim_block(n, two, Lengths(lf::kLengthHeaderSymbols, 0));
    for (std::uint32_t i = 0; i < n; ++i) s->literal(i % 3 ? 'p' : 'q');
    *bits_before_b = w.bits_pending();
    w.uncompressed_block(7, {3, 7, 2});
    s->raw(raw);
    w.verbatim_block(8, full_code(w.main_symbols()), full_code(lf::kLengthHeaderSymbols));
    s->match_repeated(2, 0, 3);
    s->match_repeated(3, 1, 7);
    s->match_repeated(2, 2, 2);
    s->literal('k');
    return s;
  };
  for (Cut cut : {kOneFrame, kAfterA, kInsideB, kAfterB}) {
    for (bool whole_word : {true, false}) {
      // A header that opens a frame starts on a boundary, 27 bits never end on one.
      if (cut == kAfterA && whole_word) continue;
      SCOPED_TRACE("cut " + std::to_string(cut) + (whole_word ? ", whole alignment word" : ", partial word"));
      bool found = false;
      for (std::uint32_t n = 8; n < 40 && !found; ++n) {
        int pending = 0;
        auto s = build(n, cut, &pending);
        // The 27 header bits end on a boundary when 5 bits are pending.
        if (cut == kAfterA) pending = 0;
        if ((pending == 5) != whole_word) continue;
        found = true;
        s->expect_round_trip();
      }
      EXPECT_TRUE(found);
    }
  }
}

TEST(HandStreams, EmptyBlocksOfEveryTypeAndEmptyFrames) {
  // Frame 0 holds only the stream header; frames 2 and 4 hold nothing.
  Script s(15, {0, 3, 0, 3, 0});
  LzxWriter& w = s.writer();
  const Lengths main = full_code(w.main_symbols()), lens = full_code(lf::kLengthHeaderSymbols);
  const std::array<std::uint8_t, 8> aligned = {3, 3, 3, 3, 3, 3, 3, 3};
  w.verbatim_block(0, main, lens);
  w.aligned_block(0, aligned, main, lens);
  w.uncompressed_block(0, {1, 1, 1});
  w.uncompressed_block(1, {1, 1, 1});  // odd: a pad byte follows
  s.raw({'q'});
  w.verbatim_block(2, main, lens);
  s.literals("ab");
  w.verbatim_block(0, main, lens);  // on the frame boundary: read in frame 3
  w.uncompressed_block(0, {2, 1, 1});
  w.aligned_block(3, aligned, main, lens);
  s.literal('c');
  s.match_repeated(2, 0, 2);
  s.expect_round_trip();
}

TEST(HandStreams, E8TranslationSwitchedOnMidStreamKeepsCountingPositions) {
  // 64-byte frames. Block 1 is text (no 0xE8, no code for 232: the switch
  // stays off for its frames); block 2 is uncompressed x86 and switches it
  // on; block 3 codes x86 bytes as literals. The decoder must count the
  // positions of the frames before the switch.
  Bytes original;
  for (int i = 0; i < 300; ++i) original.push_back(static_cast<std::uint8_t>("lorem ipsum "[i % 12]));
  for (int i = 0; i < 700; ++i) {
    const int k = i % 7;
    original.push_back(static_cast<std::uint8_t>(k == 0 ? 0xE8 : k == 1 ? (i * 13) & 0xFF : k == 2 ? 0x01 : k < 5 ? 0 : 0x90));
  }
  const std::vector<std::uint32_t> frames = quire::test::uniform_frames(original.size(), 64);
  Bytes coded = original;
  ASSERT_GT(quire::test::e8_encode(coded, frames, 1 << 20), 50u);

  LzxWriter w(15, frames);
  w.stream_header(1 << 20);
  const Bytes part1(coded.begin(), coded.begin() + 300), part2(coded.begin() + 300, coded.begin() + 500),
      part3(coded.begin() + 500, coded.end());
  w.verbatim_block(300, literal_code(part1, w.main_symbols()), Lengths(lf::kLengthHeaderSymbols, 0));
  for (std::uint8_t b : part1) w.literal(b);
  EXPECT_FALSE(w.e8_active());
  w.uncompressed_block(200, {1, 1, 1});
  w.raw(part2);
  w.verbatim_block(500, literal_code(part3, w.main_symbols()), Lengths(lf::kLengthHeaderSymbols, 0));
  for (std::uint8_t b : part3) w.literal(b);
  const quire::test::Decoded d = quire::test::decode_stream(w.finish(), 15);
  ASSERT_EQ(d.result, LZX_RESULT_OK) << "frame " << d.failed_frame;
  EXPECT_EQ(quire::test::first_difference(original, d.out), "");
}

}  // namespace
