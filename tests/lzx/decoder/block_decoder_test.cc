// Decoding well-formed streams: headers, the three block types, matches,
// the window's end, and frames that split blocks.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lzx/decoder_state.h"
#include "lzx/lzx.h"
#include "stream_builder.h"

namespace {

using namespace quire::test;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A complete main tree over every main symbol (all codes 8 or 9 bits).
Lengths every_main_symbol(const StreamBuilder& s) {
  return balanced_lengths(s.main_symbols(), symbol_range(0, s.main_symbols()));
}

Lengths main_tree_of(const StreamBuilder& s, const std::vector<unsigned>& symbols) {
  return balanced_lengths(s.main_symbols(), symbols);
}

Lengths every_length_symbol() { return balanced_lengths(249, symbol_range(0, 249)); }

TEST(StreamHeader, E8FlagAndTranslationSizeHighHalfFirst) {
  struct Case {
    bool e8;
    std::uint32_t size;
    std::int32_t e8_file_size;
  };
  const Case cases[] = {{false, 0, 0}, {true, 0x12345678, 0x12345678}, {true, 0xFFFF0001, -65535}, {true, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    StreamBuilder s;
    s.stream_header(c.e8, c.size);
    s.verbatim_block(2, main_tree_of(s, {'o', 'k'}));
    s.literal('o');
    s.literal('k');
    s.finish();
    Decoder d(LZXinit(15));
    EXPECT_EQ(decode_frames(d.get(), s.stream(), s.frames()), bytes_of("ok"));
    EXPECT_EQ(d->header_done, 1);
    EXPECT_EQ(d->e8_file_size, c.e8_file_size);
  }
}

TEST(BlockDecoding, ZeroLengthBlocksLeadStraightToTheNextHeader) {
  StreamBuilder s;
  s.stream_header(false);
  const Lengths ab = main_tree_of(s, {'a', 'b'});
  s.verbatim_block(0, ab);
  s.uncompressed_block(0, 1, 1, 1);
  s.aligned_block(0, Lengths(8, 3), ab);
  s.verbatim_block(3, main_tree_of(s, {'a', 'b', 'c'}));
  for (char c : std::string_view("abc")) s.literal(static_cast<std::uint8_t>(c));
  s.finish();
  ASSERT_EQ(s.frames().size(), 1u);
  Decoder d(LZXinit(15));
  EXPECT_EQ(decode_frames(d.get(), s.stream(), s.frames()), bytes_of("abc"));
}

// An uncompressed block sets R0 to R2; an odd body is followed by a pad byte,
// which is the next call's first byte when the body ended the frame.
TEST(BlockDecoding, UncompressedBlocksSetRepeatedOffsetsAndSkipThePadByte) {
  struct Case {
    std::uint32_t length;
    bool frame_ends_with_body;
  };
  const Case cases[] = {{5, false}, {5, true}, {4, false}, {4, true}, {1, true}, {11, false}};
  const Bytes text = bytes_of("hello world");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.frame_ends_with_body ? ", frame ends with the body" : ""));
    StreamBuilder s;
    s.stream_header(false);
    s.uncompressed_block(c.length, 0x11223344, 7, 0xFFFFFFFF);
    s.raw(std::span(text).first(c.length));
    if (c.frame_ends_with_body) s.end_frame();
    s.verbatim_block(2, main_tree_of(s, {'!', '?'}));
    s.literal('!');
    s.literal('?');
    s.finish();
    Decoder d(LZXinit(15));
    EXPECT_EQ(decode_frames(d.get(), s.stream(), s.frames()), s.expected());
    EXPECT_EQ(d->R0, 0x11223344u);
    EXPECT_EQ(d->R1, 7u);
    EXPECT_EQ(d->R2, 0xFFFFFFFFu);
  }
}

TEST(BlockDecoding, UncompressedHeaderEndingOnAWordBoundaryIsFollowedByAWholeAlignmentWord) {
  // With two 1-bit literal codes, k literals move the uncompressed header's
  // end to any bit position; choose the one that ends it on a word boundary.
  auto build = [](unsigned k) {
    StreamBuilder s;
    s.stream_header(false);
    s.verbatim_block(k, main_tree_of(s, {'a', 'b'}));
    for (unsigned i = 0; i < k; ++i) s.literal(i % 2 ? 'b' : 'a');
    return s;
  };
  const int pending = build(0).writer().bits_pending();
  const unsigned k = (16 - (pending + 27) % 16) % 16;
  StreamBuilder s = build(k);
  ASSERT_EQ((s.writer().bits_pending() + 27) % 16, 0);
  s.uncompressed_block(3, 0x01020304, 5, 6);  // writes 16 alignment bits, all ones
  s.raw(bytes_of("xyz"));
  s.finish();
  Decoder d(LZXinit(15));
  EXPECT_EQ(decode_frames(d.get(), s.stream(), s.frames()), s.expected());
  EXPECT_EQ(d->R0, 0x01020304u);
}

TEST(BlockDecoding, RepeatedOffsetSlotsUpdateR0ToR2) {
  struct Case {
    unsigned slot;  // 3: a new offset of 1
    const char* copied;
    std::uint32_t r0, r1, r2;
  };
  const Case cases[] = {
      {0, "fg", 3, 5, 7},  // R0 as it is
      {1, "de", 5, 3, 7},  // R0 and R1 exchanged
      {2, "bc", 7, 5, 3},  // R0 and R2 exchanged
      {3, "hh", 1, 3, 5},  // offset 1 without extra bits; R0 into R1, R1 into R2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    StreamBuilder s;
    s.stream_header(false);
    s.uncompressed_block(8, 3, 5, 7);
    s.raw(bytes_of("abcdefgh"));
    s.verbatim_block(2, every_main_symbol(s));
    if (c.slot < 3)
      s.repeat_match(2, c.slot);
    else
      s.match(2, 1);
    s.finish();
    Decoder d(LZXinit(15));
    EXPECT_EQ(decode_frames(d.get(), s.stream(), s.frames()), bytes_of(std::string("abcdefgh") + c.copied));
    EXPECT_EQ(d->R0, c.r0);
    EXPECT_EQ(d->R1, c.r1);
    EXPECT_EQ(d->R2, c.r2);
  }
}

// Offset 1 repeats the byte before; lengths from 9 on take a length symbol.
// (258 needs length symbol 249, whose length no block header sends.)
TEST(BlockDecoding, MatchLengthsFrom2To257) {
  for (unsigned length : {2u, 8u, 9u, 10u, 100u, 257u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    StreamBuilder s;
    s.stream_header(false);
    s.verbatim_block(1 + length, every_main_symbol(s), every_length_symbol());
    s.literal('q');
    s.match(length, 1);
    s.finish();
    Decoder d(LZXinit(15));
    EXPECT_EQ(decode_frames(d.get(), s.stream(), s.frames()), Bytes(1 + length, 'q'));
  }
}

// Offsets of every kind of slot: no extra bits (3), plain bits only (4-7),
// in aligned blocks exactly 3 extra bits as an aligned symbol alone (8, 9)
// and more as plain bits followed by an aligned symbol.
TEST(BlockDecoding, MatchOffsetsDecodeInVerbatimAndAlignedBlocks) {
  const std::vector<std::uint32_t> offsets = {1,  2,  3,  6,   9,    14,   21,    22,    29,
                                              30, 45, 46, 200, 1000, 5000, 40000, 50000, 62000};
  std::mt19937 rng(5);
  Bytes history(62000);
  for (auto& b : history) b = static_cast<std::uint8_t>(rng());
  for (unsigned type : {1u, 2u}) {
    SCOPED_TRACE(type == 1 ? "verbatim" : "aligned offset");
    StreamBuilder s(16);
    s.stream_header(false);
    s.uncompressed_block(static_cast<std::uint32_t>(history.size()), 1, 1, 1);
    s.raw(history);
    s.end_frame();
    const auto length = static_cast<std::uint32_t>(3 * offsets.size());
    if (type == 1)
      s.verbatim_block(length, every_main_symbol(s));
    else
      s.aligned_block(length, {1, 2, 3, 4, 5, 6, 7, 7}, every_main_symbol(s));
    for (std::uint32_t offset : offsets) s.match(3, offset);
    s.finish();
    Decoder d(LZXinit(16));
    EXPECT_EQ(decode_frames(d.get(), s.stream(), s.frames()), s.expected());
  }
}

TEST(BlockDecoding, AFrameEndingAtTheWindowEndWrapsAndMatchesReachThePreviousPass) {
  StreamBuilder s;
  s.stream_header(false);
  Bytes pass(32768);
  for (std::size_t i = 0; i < pass.size(); ++i) pass[i] = static_cast<std::uint8_t>(i * 7 % 251);
  s.uncompressed_block(32768, 1, 1, 1);
  s.raw(pass);
  s.end_frame();
  s.verbatim_block(10, every_main_symbol(s), every_length_symbol());
  s.match(10, 5);  // the last 5 bytes of the pass, then those 5 again
  s.finish();
  ASSERT_EQ(s.frames().size(), 2u);

  Decoder d(LZXinit(15));
  Bytes out;
  ASSERT_EQ(decode_frame(d.get(), s.stream(), s.frames()[0], out), LZX_RESULT_OK);
  EXPECT_EQ(out, pass);
  EXPECT_EQ(d->window_pos, 32768u);
  ASSERT_EQ(decode_frame(d.get(), s.stream(), s.frames()[1], out), LZX_RESULT_OK);
  const Bytes tail(pass.end() - 5, pass.end());
  Bytes expected = tail;
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(d->window_pos, 10u);
  EXPECT_EQ(Bytes(d->window_buf, d->window_buf + 10), expected);  // the new pass starts at 0
}

TEST(BlockDecoding, AMatchPastTheEndOfTheRunIsCopiedWhole) {
  StreamBuilder s;
  s.stream_header(false);
  s.verbatim_block(5, every_main_symbol(s));
  s.literal('a');
  s.main_symbol(match_symbol(3, 8));  // offset 1, length 8: 4 bytes past the block
  s.writer().align16();
  const std::size_t first_end = s.stream().size();
  s.verbatim_block(2, every_main_symbol(s));
  s.literal('b');
  s.literal('c');
  s.writer().align16();
  const std::size_t second_end = s.stream().size();
  s.finish();

  Decoder d(LZXinit(15));
  Bytes out;
  ASSERT_EQ(decode_frame(d.get(), s.stream(), Frame{0, first_end, 5}, out), LZX_RESULT_OK);
  EXPECT_EQ(out, bytes_of("aaaaa"));  // the 5 bytes that end at the final position
  EXPECT_EQ(d->window_pos, 9u);
  EXPECT_EQ(d->block_remaining, 0u);
  ASSERT_EQ(decode_frame(d.get(), s.stream(), Frame{first_end, second_end, 2}, out), LZX_RESULT_OK);
  EXPECT_EQ(out, bytes_of("bc"));
  EXPECT_EQ(d->window_pos, 11u);
}

TEST(BlockDecoding, OutlenZeroReadsTheStreamHeaderAndCountsTheFrame) {
  StreamBuilder s;
  s.stream_header(true, 777);
  s.end_frame();  // a frame of no output
  s.verbatim_block(1, main_tree_of(s, {'z', 'y'}));
  s.literal('z');
  s.finish();
  ASSERT_EQ(s.frames().size(), 2u);
  ASSERT_EQ(s.frames()[0].outlen, 0);

  Decoder d(LZXinit(15));
  EXPECT_EQ(LZXdecompress(d.get(), s.stream().data(), nullptr, static_cast<int>(s.frames()[0].in_end), 0),
            LZX_RESULT_OK);
  EXPECT_EQ(d->header_done, 1);
  EXPECT_EQ(d->e8_file_size, 777);
  EXPECT_EQ(d->frame_count, 1u);
  EXPECT_EQ(d->window_pos, 0u);
  Bytes out;
  ASSERT_EQ(decode_frame(d.get(), s.stream(), s.frames()[1], out), LZX_RESULT_OK);
  EXPECT_EQ(out, bytes_of("z"));
  EXPECT_EQ(d->frame_count, 2u);
}

// Many blocks of every type spanning frames and three passes of the window.
TEST(BlockDecoding, RandomStreamsDecodeToWhatWasWritten) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const StreamBuilder s = random_stream(seed, 15, 3 * 32768, 4096);
    Decoder d(LZXinit(15));
    const Bytes out = decode_frames(d.get(), s.stream(), s.frames());
    ASSERT_EQ(out.size(), s.expected().size());
    EXPECT_TRUE(out == s.expected());
  }
}

}  // namespace
