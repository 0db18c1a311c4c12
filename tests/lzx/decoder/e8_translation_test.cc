// Undoing E8 call translation after each frame.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "lzx/decoder_state.h"
#include "lzx/e8_translation.h"
#include "lzx/lzx.h"
#include "stream_builder.h"

namespace {

using namespace quire::test;
using quire::lzx::e8_post_pass;

// The cast to unsigned makes the right shifts plain bit moves for negative operands too. The low
// byte goes first: -40 is 0xFFFFFFD8 and is stored as D8 FF FF FF. The caller must leave four
// bytes from `at` on.
void put_le32(Bytes& bytes, std::size_t at, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// `size` bytes of 0x11 with a 0xE8 byte at `at` followed by `operand`.
Bytes frame_with_call(std::size_t size, std::size_t at, std::int32_t operand) {
  // The filler differs from 0xE8, so the marker stands alone unless the operand itself contains
  // that byte. `size` must be at least `at` + 5 to hold marker and operand.
  Bytes frame(size, 0x11);
  frame[at] = 0xE8;
  put_le32(frame, at + 1, operand);
  return frame;
}

// Cases fill this by position, so the field order matters: {500, 100, 1, 0} is size 500, position
// 100, active, no frames counted yet.
struct PassState {
  std::int32_t file_size;
  std::int32_t position;
  int active;
  std::uint32_t frame_count;
};

// Runs the pass over `frame` on a decoder in `state`; returns e8_position after.
std::int32_t run_pass(const PassState& state, Bytes& frame) {
  Decoder d(LZXinit(15));
  d->e8_file_size = state.file_size;
  d->e8_position = state.position;
  d->e8_active = state.active;
  d->frame_count = state.frame_count;
  e8_post_pass(d.get(), frame.data(), static_cast<int>(frame.size()));
  // The count must rise by one even for frames that are left untranslated, and stick at its
  // maximum instead of wrapping to 0, which would bring translation back. Sitting in the helper,
  // this check covers each case of both tables.
  EXPECT_EQ(d->frame_count, state.frame_count == UINT32_MAX ? UINT32_MAX : state.frame_count + 1);
  return d->e8_position;
}

// Translation size 500, the 0xE8 byte at stream position 100.
TEST(E8Translation, WorkedExample) {
  struct Case {
    std::int32_t operand, written;
  };
  // With position 100, operands 0 to 499 lose the position (150 - 100 = 50), and -100 to -1 gain
  // the size (-40 + 500 = 460). -101 and 500 lie just outside these ranges and stay as they are.
  const Case cases[] = {{150, 50}, {0, -100}, {-40, 460}, {-100, 400}, {-101, -101}, {499, 399}, {500, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE("operand " + std::to_string(c.operand));
    Bytes frame = frame_with_call(16, 0, c.operand);
    // The position moves on by the frame's length, 100 + 16, whether or not the operand was
    // changed.
    EXPECT_EQ(run_pass({500, 100, 1, 0}, frame), 116);
    EXPECT_EQ(frame, frame_with_call(16, 0, c.written));
  }
}

TEST(E8Translation, WhichFramesAndBytesAreScanned) {
  struct Case {
    const char* what;
    PassState state;
    Bytes frame;
    Bytes expected;
    std::int32_t position_after;
  };
  auto call = frame_with_call;
  // The position subtracted is that of the marker, not of the frame: a marker at offset 9 of a
  // frame starting at 100 gives 150 - 109 = 41. The frame count in the state is the one before the
  // pass, so 32767 stands for the 32768th frame.
  const Case cases[] = {
      {"translation size 0: nothing changes, not even the position", {0, 0, 1, 0}, call(16, 0, 5), call(16, 0, 5), 0},
      {"not yet active: bytes kept, position advances", {500, 100, 0, 0}, call(16, 0, 150), call(16, 0, 150), 116},
      {"a 6-byte frame is not scanned", {500, 0, 1, 0}, call(6, 0, 5), call(6, 0, 5), 6},
      {"a 10-byte frame has no byte to examine", {500, 0, 1, 0}, call(10, 0, 5), call(10, 0, 5), 10},
      {"an 11-byte frame examines offset 0", {500, 100, 1, 0}, call(11, 0, 150), call(11, 0, 50), 111},
      {"a 0xE8 byte at outlen - 11 is examined", {500, 100, 1, 0}, call(20, 9, 150), call(20, 9, 41), 120},
      {"a 0xE8 byte in the last 10 is left alone", {500, 100, 1, 0}, call(20, 10, 150), call(20, 10, 150), 120},
      {"the 32768th frame is translated", {500, 100, 1, 32767}, call(16, 0, 150), call(16, 0, 50), 116},
      {"the 32769th frame is not, and the position stays", {500, 100, 1, 32768}, call(16, 0, 150),
       call(16, 0, 150), 100},
      {"after 2^32 - 1 frames the count stays: never translated again", {500, 100, 1, UINT32_MAX},
       call(16, 0, 150), call(16, 0, 150), 100},
      {"at stream position 0 operand 0 stays 0", {500, 0, 1, 0}, call(16, 0, 0), call(16, 0, 0), 16},
      {"at stream position 0 operand 499 stays 499", {500, 0, 1, 0}, call(16, 0, 499), call(16, 0, 499), 16},
      {"at stream position 0 a negative operand is left", {500, 0, 1, 0}, call(16, 0, -1), call(16, 0, -1), 16},
      {"positions wrap at 2^31", {500, INT_MAX, 1, 0}, call(16, 0, 10), call(16, 0, INT_MIN + 11), INT_MIN + 15},
      // E8 E8 32 00 00 00: the operand E8 32 00 00 is out of range; the
      // second E8 (whose own operand 50 would be in range) is not a marker.
      {"a 0xE8 inside an operand is not examined", {500, 100, 1, 0},
       Bytes{0xE8, 0xE8, 0x32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       Bytes{0xE8, 0xE8, 0x32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 116},
      // Operand 1000 is stepped over with its 4 bytes; the scan resumes at 5.
      {"an out-of-range operand is stepped over", {500, 100, 1, 0},
       Bytes{0xE8, 0xE8, 0x03, 0, 0, 0xE8, 150, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       Bytes{0xE8, 0xE8, 0x03, 0, 0, 0xE8, 45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The pass edits its buffer in place, so it gets a copy of the constant case.
    Bytes frame = c.frame;
    EXPECT_EQ(run_pass(c.state, frame), c.position_after);
    EXPECT_EQ(frame, c.expected);
  }
}

// Through LZXdecompress: the frame copied out is translated, the window keeps
// the bytes as decoded, and a later match copies those.
TEST(E8Translation, OutputIsTranslatedAndTheWindowIsNot) {
  StreamBuilder s;
  s.stream_header(true, 500);
  // This block has no main tree that could give 0xE8 a code, yet the first frame is expected to
  // come out translated, so an uncompressed block must switch translation on by itself.
  s.uncompressed_block(16, 1, 1, 1);
  s.raw(frame_with_call(16, 2, 150));  // stream position 2
  s.end_frame();
  // Length 16 needs a length symbol as well as a main symbol, so both trees give every symbol a
  // code.
  s.verbatim_block(16, balanced_lengths(s.main_symbols(), symbol_range(0, s.main_symbols())),
                   balanced_lengths(249, symbol_range(0, 249)));
  s.match(16, 16);  // the same bytes again, at stream position 18
  s.finish();
  Decoder d(LZXinit(15));
  Bytes out;
  ASSERT_EQ(decode_frame(d.get(), s.stream(), s.frames()[0], out), LZX_RESULT_OK);
  // 150 - 2 = 148.
  EXPECT_EQ(out, frame_with_call(16, 2, 148));
  EXPECT_EQ(Bytes(d->window_buf, d->window_buf + 16), frame_with_call(16, 2, 150));
  ASSERT_EQ(decode_frame(d.get(), s.stream(), s.frames()[1], out), LZX_RESULT_OK);
  // 150 - 18 = 132. Had the match copied translated bytes, the operand would have been 148 and the
  // result 130.
  EXPECT_EQ(out, frame_with_call(16, 2, 132));
  EXPECT_EQ(d->e8_position, 32);
}

TEST(E8Translation, VerbatimBlocksSwitchItOnOnlyWhenSymbol232HasACode) {
  for (bool with_e8 : {false, true}) {
    SCOPED_TRACE(with_e8 ? "0xE8 in the main tree" : "no 0xE8 in the main tree");
    StreamBuilder s;
    s.stream_header(true, 500);
    // 0xE8 is 232. The block only ever encodes 'a', so the flag depends on the code length in the
    // tree, not on a 0xE8 byte being decoded. The second symbol is there in both cases because a
    // single code would leave the tree incomplete.
    s.verbatim_block(1, balanced_lengths(s.main_symbols(), {'a', with_e8 ? 0xE8u : 'b'}));
    s.literal('a');
    s.finish();
    Decoder d(LZXinit(15));
    // The output is ignored: a one-byte frame is too short to be scanned, and only the flag left
    // behind matters.
    decode_frames(d.get(), s.stream(), s.frames());
    EXPECT_EQ(d->e8_active, with_e8 ? 1 : 0);
  }
}

}  // namespace
