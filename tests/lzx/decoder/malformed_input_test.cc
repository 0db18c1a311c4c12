// Failures, the state they leave, and the bounds the decoder keeps on
// malformed input: offsets, input reads and the copy-out.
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

Lengths every_main_symbol(const StreamBuilder& s) {
  return balanced_lengths(s.main_symbols(), symbol_range(0, s.main_symbols()));
}

// The whole stream (without the 2 read-ahead bytes finish() adds) as one call.
int decode_whole(LZXdecoder* d, const StreamBuilder& s, int outlen, Bytes& out) {
  return decode_frame(d, s.stream(), Frame{0, s.stream().size() - 2, outlen}, out);
}

TEST(DecoderFailures, NegativeLengthsAreIllegal) {
  StreamBuilder s;
  s.stream_header(true, 99);
  s.finish();
  unsigned char out[4] = {};
  {
    SCOPED_TRACE("outlen -1: the stream header is consumed first");
    Decoder d(LZXinit(15));
    EXPECT_EQ(LZXdecompress(d.get(), s.stream().data(), out, 4, -1), LZX_RESULT_ILLEGAL);
    EXPECT_EQ(d->header_done, 1);
    EXPECT_EQ(d->e8_file_size, 99);
    EXPECT_EQ(d->frame_count, 0u);
  }
  {
    SCOPED_TRACE("inlen -1: nothing is read");
    Decoder d(LZXinit(15));
    EXPECT_EQ(LZXdecompress(d.get(), s.stream().data(), out, -1, 4), LZX_RESULT_ILLEGAL);
    EXPECT_EQ(d->header_done, 0);
  }
}

TEST(DecoderFailures, InvalidBlockTypesFailAndStayInTheRecord) {
  for (unsigned type : {0u, 4u, 5u, 6u, 7u}) {
    SCOPED_TRACE("type " + std::to_string(type));
    StreamBuilder s;
    s.stream_header(false);
    s.block_header(type, 100);
    s.finish();
    Decoder d(LZXinit(15));
    Bytes out;
    EXPECT_EQ(decode_whole(d.get(), s, 10, out), LZX_RESULT_ILLEGAL);
    EXPECT_EQ(d->block_type, type);
    EXPECT_EQ(d->cur_block_length, 100u);
    EXPECT_EQ(d->block_remaining, 100u);
    // The next call continues the invalid block and fails again, after its run started.
    const Bytes zeros(18, 0);
    EXPECT_EQ(decode_frame(d.get(), zeros, Frame{0, 16, 10}, out), LZX_RESULT_ILLEGAL);
    EXPECT_EQ(d->block_remaining, 90u);
  }
}

TEST(DecoderFailures, AnInvalidBlockOfLengthZeroLeavesAHeaderToComeNext) {
  StreamBuilder s;
  s.stream_header(false);
  s.block_header(0, 0);
  s.finish();
  Decoder d(LZXinit(15));
  Bytes out;
  EXPECT_EQ(decode_whole(d.get(), s, 1, out), LZX_RESULT_ILLEGAL);

  StreamBuilder next;  // no stream header: it was read
  next.verbatim_block(1, balanced_lengths(next.main_symbols(), {'k', 'j'}));
  next.literal('k');
  next.finish();
  EXPECT_EQ(decode_whole(d.get(), next, 1, out), LZX_RESULT_OK);
  EXPECT_EQ(out, bytes_of("k"));
}

TEST(DecoderFailures, UnusableCodeLengthsAndShortRawBodiesAreIllegal) {
  struct Case {
    const char* what;
    void (*build)(StreamBuilder&);
  };
  const Case cases[] = {
      {"pretree of the first main lengths incomplete",
       [](StreamBuilder& s) {
         s.block_header(1, 10);
         s.writer().put(1, 4);  // one pretree code of length 1
         for (int k = 1; k < 20; ++k) s.writer().put(0, 4);
       }},
      {"main lengths incomplete",
       [](StreamBuilder& s) {
         Lengths main(s.main_symbols(), 0);
         main['a'] = 1;
         s.verbatim_block(10, main);
       }},
      {"main lengths over-full", [](StreamBuilder& s) { s.verbatim_block(10, Lengths(s.main_symbols(), 8)); }},
      {"length lengths incomplete",
       [](StreamBuilder& s) {
         Lengths length(249, 0);
         length[3] = 2;
         s.verbatim_block(10, every_main_symbol(s), length);
       }},
      {"aligned lengths incomplete",
       [](StreamBuilder& s) { s.aligned_block(10, {1, 0, 0, 0, 0, 0, 0, 0}, every_main_symbol(s)); }},
      {"aligned lengths over-full",
       [](StreamBuilder& s) { s.aligned_block(10, {1, 1, 1, 0, 0, 0, 0, 0}, every_main_symbol(s)); }},
      {"raw body shorter than the block",
       [](StreamBuilder& s) {
         s.uncompressed_block(10, 1, 1, 1);
         s.raw(bytes_of("short"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamBuilder s;
    s.stream_header(false);
    c.build(s);
    s.finish();
    Decoder d(LZXinit(15));
    Bytes out;
    EXPECT_EQ(decode_whole(d.get(), s, 10, out), LZX_RESULT_ILLEGAL);
  }
}

// The main and length tables have 12 direct bits, and a table build stops
// as soon as codes of up to 12 bits fill them: lengths over-full only
// through a longer code are accepted (that code is never read), over-full
// at 12 bits or fewer they are refused. Other direct bits would move that
// line, so this is behaviour, not only speed.
TEST(DecoderFailures, OverFullLengthsAreRefusedOnlyWhereCodesOfUpTo12BitsOverflow) {
  struct Case {
    const char* what;
    bool main_tree;      // else the length tree
    std::uint8_t extra;  // length of one more code beside a complete set of short codes
    int result;
  };
  const Case cases[] = {
      {"main tree, one more code of 11 bits", true, 11, LZX_RESULT_ILLEGAL},
      {"main tree, one more code of 12 bits", true, 12, LZX_RESULT_ILLEGAL},
      {"main tree, one more code of 13 bits", true, 13, LZX_RESULT_OK},
      {"length tree, one more code of 11 bits", false, 11, LZX_RESULT_ILLEGAL},
      {"length tree, one more code of 12 bits", false, 12, LZX_RESULT_ILLEGAL},
      {"length tree, one more code of 13 bits", false, 13, LZX_RESULT_OK},
  };
  const Bytes text = bytes_of("over-full");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamBuilder s;
    s.stream_header(false);
    // Literals of 8 bits each and length symbols 0 to 7 of 3 bits each: both
    // complete, then one code more.
    Lengths main = balanced_lengths(s.main_symbols(), symbol_range(0, 256));
    Lengths length = balanced_lengths(249, symbol_range(0, 8));
    if (c.main_tree)
      main[300] = c.extra;
    else
      length[100] = c.extra;
    s.verbatim_block(static_cast<std::uint32_t>(text.size()), main, length);
    for (std::uint8_t b : text) s.literal(b);
    s.finish();
    Decoder d(LZXinit(15));
    Bytes out;
    ASSERT_EQ(decode_whole(d.get(), s, static_cast<int>(text.size()), out), c.result);
    if (c.result == LZX_RESULT_OK) {
      EXPECT_EQ(out, text);
    }
  }
}

// A second 20000-byte frame of one block in a 32768-byte window.
TEST(DecoderFailures, ARunPastTheWindowEndIsAFormatError) {
  StreamBuilder s;
  s.stream_header(false);
  s.uncompressed_block(40000, 1, 1, 1);
  s.raw(Bytes(20000, 'x'));
  s.end_frame();
  s.raw(Bytes(20000, 'y'));
  s.finish();
  Decoder d(LZXinit(15));
  Bytes out;
  ASSERT_EQ(decode_frame(d.get(), s.stream(), s.frames()[0], out), LZX_RESULT_OK);
  EXPECT_EQ(decode_frame(d.get(), s.stream(), s.frames()[1], out), LZX_RESULT_FORMAT);
  EXPECT_EQ(d->block_remaining, 0u);  // reduced by the failing run
  EXPECT_EQ(d->window_pos, 20000u);
}

TEST(DecoderFailures, AFailedCallKeepsPositionOffsetsAndCountsAndWritesNoOutput) {
  StreamBuilder s;
  s.stream_header(true, 1000);
  s.uncompressed_block(32760, 3, 5, 7);
  s.raw(Bytes(32760, 0x20));
  s.end_frame();
  s.verbatim_block(8, every_main_symbol(s));
  s.literal('x');
  s.match(8, 4);  // from position 32761, 8 bytes pass the window's end
  s.finish();
  Decoder d(LZXinit(15));
  Bytes out;
  ASSERT_EQ(decode_frame(d.get(), s.stream(), s.frames()[0], out), LZX_RESULT_OK);
  ASSERT_EQ(d->e8_position, 32760);

  const Frame& second = s.frames()[1];
  const Bytes in = exact_copy(std::span(s.stream()).subspan(second.in_begin), second.in_end - second.in_begin + 2);
  Bytes untouched(8, 0xAA);
  EXPECT_EQ(LZXdecompress(d.get(), in.data(), untouched.data(), static_cast<int>(second.in_end - second.in_begin), 8),
            LZX_RESULT_ILLEGAL);
  EXPECT_EQ(untouched, Bytes(8, 0xAA));
  EXPECT_EQ(d->window_pos, 32760u);
  EXPECT_EQ(d->R0, 3u);
  EXPECT_EQ(d->R1, 5u);
  EXPECT_EQ(d->R2, 7u);
  EXPECT_EQ(d->frame_count, 1u);
  EXPECT_EQ(d->e8_position, 32760);
  EXPECT_EQ(d->block_type, 1);
  EXPECT_EQ(d->block_remaining, 0u);
  EXPECT_EQ(d->window_buf[32760], 'x');  // bytes written so far stay in the window
}

// Stream: 4 bytes of headers and alignment, R0-R2 at bytes 4-15, a 4-byte body.
TEST(InputBounds, UncompressedBlockInputIsCheckedBeforeItIsRead) {
  StreamBuilder s;
  s.stream_header(false);
  s.uncompressed_block(4, 1, 2, 3);
  s.raw(bytes_of("abcd"));
  s.finish();
  ASSERT_EQ(s.stream().size(), 20u + 2);
  struct Case {
    int inlen;
    int result;
    std::uint32_t block_remaining;
    const char* why;
  };
  const Case cases[] = {
      {13, LZX_RESULT_ILLEGAL, 4, "R0-R2 would end past inlen + 2: refused unread"},
      {14, LZX_RESULT_ILLEGAL, 4, "R0-R2 end at inlen + 2, but the run starts beyond the end"},
      {16, LZX_RESULT_ILLEGAL, 0, "the body passes the end"},
      {19, LZX_RESULT_ILLEGAL, 0, "the body passes the end by one byte"},
      {20, LZX_RESULT_OK, 0, "complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Decoder d(LZXinit(15));
    Bytes out;
    EXPECT_EQ(decode_frame(d.get(), s.stream(), Frame{0, static_cast<std::size_t>(c.inlen), 4}, out), c.result);
    EXPECT_EQ(d->block_remaining, c.block_remaining);
  }
}

// Every truncation of a frame, passed in a buffer of exactly inlen + 2 bytes
// (the real bytes, zero past the stream's end): it succeeds only with the
// right bytes, and whenever it needed a byte beyond the 2 it fails.
TEST(InputBounds, TruncatedFramesNeverSucceedWithBytesTheyCouldNotRead) {
  StreamBuilder raw_stream;
  raw_stream.stream_header(false);
  raw_stream.uncompressed_block(9, 3, 2, 1);
  raw_stream.raw(bytes_of("uncompres"));
  raw_stream.verbatim_block(4, every_main_symbol(raw_stream));
  raw_stream.literal('s');
  raw_stream.match(3, 7);
  raw_stream.finish();
  const StreamBuilder streams[] = {random_stream(11, 15, 600, 600), random_stream(12, 15, 600, 600),
                                   raw_stream};
  for (const auto& s : streams) {
    ASSERT_EQ(s.frames().size(), 1u);
    const std::size_t full = s.frames()[0].in_end;
    const int outlen = s.frames()[0].outlen;
    for (std::size_t inlen = 0; inlen <= full + 2; ++inlen) {
      SCOPED_TRACE("inlen " + std::to_string(inlen) + " of " + std::to_string(full));
      Decoder d(LZXinit(15));
      Bytes out;
      const int result = decode_frame(d.get(), s.stream(), Frame{0, inlen, outlen}, out);
      if (inlen >= full) {
        EXPECT_EQ(result, LZX_RESULT_OK);
      } else if (inlen + 2 < full) {
        EXPECT_NE(result, LZX_RESULT_OK);
      }
      if (result == LZX_RESULT_OK) {
        EXPECT_EQ(out, s.expected());
      }
    }
  }
}

// An uncompressed header may set R0 to any value. At window position 4 (after
// "abcd"), offsets up to 4 + 32768 take their source from the previous pass,
// wrapping at the window's end; larger ones are refused. Before the window
// has been filled once, that pass holds no byte of this stream, and it reads
// as 0: in a new decoder as in one reset after another stream (whose bytes
// would otherwise come out, different with each history).
TEST(HostileOffsets, OffsetsPastThePreviousPassAreRefused) {
  struct Case {
    std::uint32_t r0;
    int result;
    const char* copied;  // 4 bytes
  };
  const Case cases[] = {
      {4, LZX_RESULT_OK, "abcd"},
      {2, LZX_RESULT_OK, "cdcd"},      // overlapping: repeats what was just written
      {6, LZX_RESULT_OK, "\0\0ab"},    // the (empty) window's last 2 bytes, then its start
      {32770, LZX_RESULT_OK, "cdcd"},  // 32768 + 4 - 32770: from position 2, as offset 2
      {32772, LZX_RESULT_OK, "abcd"},  // from position 0, the furthest source allowed
      {32768, LZX_RESULT_OK, "\0\0\0\0"},  // from position 4: the destination itself
      {0, LZX_RESULT_OK, "\0\0\0\0"},
      {32773, LZX_RESULT_ILLEGAL, nullptr},
      {0x80000000, LZX_RESULT_ILLEGAL, nullptr},
      {0xFFFFFFFF, LZX_RESULT_ILLEGAL, nullptr},
  };
  StreamBuilder other;
  other.stream_header(false);
  other.uncompressed_block(32768, 1, 1, 1);
  other.raw(Bytes(32768, 0xA5));
  other.finish();
  for (const bool after_other_stream : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("R0 " + std::to_string(c.r0) + (after_other_stream ? ", after another stream" : ""));
      StreamBuilder s;
      s.stream_header(false);
      s.uncompressed_block(4, c.r0, 1, 1);
      s.raw(bytes_of("abcd"));
      s.verbatim_block(4, every_main_symbol(s));
      s.main_symbol(match_symbol(0, 4));
      s.finish();
      Decoder d(LZXinit(15));
      Bytes out;
      if (after_other_stream) {
        ASSERT_EQ(decode_whole(d.get(), other, 32768, out), LZX_RESULT_OK);
        LZXreset(d.get());
      }
      ASSERT_EQ(decode_whole(d.get(), s, 8, out), c.result);
      if (c.result == LZX_RESULT_OK) {
        EXPECT_EQ(out, bytes_of(std::string("abcd") + std::string(c.copied, 4)));
      }
    }
  }
}

// The same through the fast decoder, which takes the first symbol of a long
// block: a match reaching back before the stream's start (R0 from the
// uncompressed header) gives what a new decoder gives, whatever the decoder
// held before its reset.
TEST(HostileOffsets, BytesBeforeTheStreamsStartReadAsZeroAfterAReset) {
  StreamBuilder other;
  other.stream_header(false);
  other.uncompressed_block(32768, 1, 1, 1);
  other.raw(Bytes(32768, 0xA5));
  other.finish();
  for (const std::uint32_t r0 : {std::uint32_t{10}, std::uint32_t{32768}, std::uint32_t{0}, std::uint32_t{32770}}) {
    SCOPED_TRACE("R0 " + std::to_string(r0));
    StreamBuilder s;
    s.stream_header(false);
    s.uncompressed_block(4, r0, 1, 1);
    s.raw(bytes_of("abcd"));
    s.verbatim_block(8 + 300, every_main_symbol(s));
    s.main_symbol(match_symbol(0, 8));
    for (int k = 0; k < 300; ++k) s.literal(static_cast<std::uint8_t>('a' + k % 26));
    s.finish();
    Decoder fresh(LZXinit(15));
    Decoder used(LZXinit(15));
    Bytes from_fresh, from_used, filler;
    ASSERT_EQ(decode_whole(used.get(), other, 32768, filler), LZX_RESULT_OK);
    LZXreset(used.get());
    ASSERT_EQ(decode_whole(fresh.get(), s, 312, from_fresh), LZX_RESULT_OK);
    ASSERT_EQ(decode_whole(used.get(), s, 312, from_used), LZX_RESULT_OK);
    EXPECT_EQ(from_used, from_fresh);
    // Offset 32770 reaches position 2 of this stream; the others only what
    // lies before its start, or the destination itself.
    const Bytes copied(from_fresh.begin() + 4, from_fresh.begin() + 12);
    EXPECT_EQ(copied, r0 == 32770 ? bytes_of("cdcdcdcd") : r0 == 10 ? bytes_of(std::string(6, '\0') + "ab")
                                                                    : Bytes(8, 0));
  }
}

// Before the window fills, a match's word copy leaves bytes of its own
// behind the match's end; a malformed match reaching there still reads 0.
TEST(HostileOffsets, BytesBehindTheWritePositionReadAsZeroAfterAMatch) {
  Bytes head(40);
  for (std::size_t k = 0; k < head.size(); ++k) head[k] = static_cast<std::uint8_t>('a' + k % 26);
  StreamBuilder s;
  s.stream_header(false);
  s.uncompressed_block(40, 32766, 1, 1);
  s.raw(head);
  s.verbatim_block(3 + 8 + 300, every_main_symbol(s));
  s.match(3, 20);                     // copies whole words to positions 40 to 135
  s.main_symbol(match_symbol(1, 8));  // offset 32766 from 43: positions 45 to 52
  for (int k = 0; k < 300; ++k) s.literal('z');
  s.finish();
  Decoder d(LZXinit(15));
  Bytes out;
  ASSERT_EQ(decode_whole(d.get(), s, 351, out), LZX_RESULT_OK);
  Bytes expected = head;
  for (std::size_t k = 20; k < 23; ++k) expected.push_back(head[k]);
  expected.resize(51, 0);
  expected.resize(351, 'z');
  EXPECT_EQ(out, expected);
}

// One frame ends 2768 bytes before the window's end; the next takes those
// bytes (the rest of a block) and 2232 of the next block from position 0.
TEST(CyclicCopyOut, OutputWrappingAtABlockBoundaryComesOutInOrder) {
  std::mt19937 rng(9);
  Bytes a(32768), b(3000);
  for (auto& x : a) x = static_cast<std::uint8_t>(rng());
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  StreamBuilder s;
  s.stream_header(false);
  s.uncompressed_block(32768, 1, 1, 1);
  s.raw(std::span(a).first(30000));
  s.end_frame();
  s.raw(std::span(a).subspan(30000));
  s.uncompressed_block(3000, 1, 1, 1);
  s.raw(std::span(b).first(2232));
  s.end_frame();
  s.raw(std::span(b).subspan(2232));
  s.finish();
  ASSERT_EQ(s.frames()[1].outlen, 5000);
  Decoder d(LZXinit(15));
  EXPECT_EQ(decode_frames(d.get(), s.stream(), s.frames()), s.expected());
}

TEST(CyclicCopyOut, OutputLongerThanTheWindowIsAFormatErrorCheckedLast) {
  {
    SCOPED_TRACE("two blocks filling more than the window");
    StreamBuilder s;
    s.stream_header(false);
    s.uncompressed_block(32768, 1, 1, 1);
    s.raw(Bytes(32768, 'a'));
    s.uncompressed_block(100, 1, 1, 1);
    s.raw(Bytes(100, 'b'));
    s.finish();
    Decoder d(LZXinit(15));
    Bytes out;
    EXPECT_EQ(decode_whole(d.get(), s, 32868, out), LZX_RESULT_FORMAT);
    EXPECT_EQ(d->window_pos, 0u);
  }
  {
    SCOPED_TRACE("an earlier failure keeps its own result");
    StreamBuilder s;
    s.stream_header(false);
    s.uncompressed_block(32768, 1, 1, 1);
    s.raw(Bytes(32768, 'a'));
    s.block_header(6, 100);
    s.finish();
    Decoder d(LZXinit(15));
    Bytes out;
    EXPECT_EQ(decode_whole(d.get(), s, 32868, out), LZX_RESULT_ILLEGAL);
  }
}

}  // namespace
