// Creating, resetting and destroying decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "lzx/decoder_state.h"
#include "lzx/lzx.h"
#include "stream_builder.h"

namespace {

using namespace quire::lzx;
using quire::test::balanced_lengths;
using quire::test::Bytes;
using quire::test::StreamBuilder;
using quire::test::symbol_range;

using quire::test::Decoder;

// Both a new decoder and a reset one must pass these checks. The code lengths count as state
// because a block sends its lengths as differences from the previous ones, so leftovers would
// corrupt the next stream's first trees.
void expect_start_of_stream(const LZXdecoder& d) {
  EXPECT_EQ(d.window_pos, 0u);
  EXPECT_EQ(d.R0, 1u);
  EXPECT_EQ(d.R1, 1u);
  EXPECT_EQ(d.R2, 1u);
  EXPECT_EQ(d.header_done, 0);
  EXPECT_EQ(d.block_type, 0);
  EXPECT_EQ(d.block_remaining, 0u);
  EXPECT_EQ(d.frame_count, 0u);
  EXPECT_EQ(d.e8_position, 0);
  EXPECT_EQ(d.e8_active, 0);
  EXPECT_TRUE(std::all_of(d.main_lengths, d.main_lengths + MAINTREE_NUM_SYMS, [](auto l) { return l == 0; }));
  EXPECT_TRUE(std::all_of(d.length_lengths, d.length_lengths + LENTREE_NUM_SYMS, [](auto l) { return l == 0; }));
}

TEST(Lifecycle, InitAcceptsWindowsOf15To21BitsWithTheirMainSymbolCounts) {
  struct Case {
    int window;
    std::uint32_t window_size;  // 0: no decoder
    unsigned main_symbols;
  };
  // Main symbols are 256 literals plus 8 per position slot. Window 15 has 30 slots, so 256 + 240 =
  // 496; windows 20 and 21 have 42 and 50 slots instead of two per bit, giving 592 and 656.
  const Case cases[] = {{-1, 0, 0},           {0, 0, 0},           {14, 0, 0},          {15, 32768, 496},
                        {16, 65536, 512},     {17, 131072, 528},   {18, 262144, 544},   {19, 524288, 560},
                        {20, 1048576, 592},   {21, 2097152, 656},  {22, 0, 0},          {32, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.window));
    Decoder d(LZXinit(c.window));
    // A refused size ends its case here, because the checks below dereference the decoder.
    if (c.window_size == 0) {
      EXPECT_FALSE(d);
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->window_size, c.window_size);
    EXPECT_EQ(d->main_symbols, c.main_symbols);
    expect_start_of_stream(*d);
    // The window starts zeroed, so no output depends on memory never decoded into.
    EXPECT_TRUE(std::all_of(d->window_buf, d->window_buf + d->window_size, [](auto b) { return b == 0; }));
  }
}

TEST(Lifecycle, TeardownOfNullDoesNothing) { LZXteardown(nullptr); }

// A stream with an E8 header, a verbatim block and an uncompressed one, so
// that every field reset touches has moved.
StreamBuilder sample_stream(std::uint8_t seed) {
  StreamBuilder s;
  s.stream_header(true, 12345);
  s.verbatim_block(6, balanced_lengths(s.main_symbols(), symbol_range(0, s.main_symbols())));
  // Four literals and a match of 2 fill the 6-byte block exactly. The match has offset 3, so it
  // repeats seed + 1 and seed + 2.
  for (int k = 0; k < 4; ++k) s.literal(static_cast<std::uint8_t>(seed + k));
  s.match(2, 3);
  s.uncompressed_block(5, 3, 2, 1);
  // expected() keeps these bytes as written, so comparing with it also requires that the 0xE8, at
  // index 7 of an 11-byte frame, comes out untranslated.
  const Bytes body = {seed, 0xE8, 2, 3, 4};
  s.raw(body);
  s.end_frame();
  // The 5-byte raw block before this was odd, so this header first writes its pad byte, which
  // falls into the second frame.
  s.verbatim_block(3, balanced_lengths(s.main_symbols(), symbol_range(0, 300)));
  s.literal(seed);
  s.literal(0x41);
  s.literal(0x42);
  s.finish();
  return s;
}

TEST(Lifecycle, ResetRestoresTheStartOfStreamKeepingTheWindow) {
  Decoder d(LZXinit(15));
  ASSERT_TRUE(d);
  const StreamBuilder s = sample_stream(10);
  decode_frames(d.get(), s.stream(), s.frames());
  // These two checks make sure the state has moved; otherwise a reset that did nothing could pass.
  ASSERT_EQ(d->frame_count, 2u);
  ASSERT_NE(d->window_pos, 0u);
  unsigned char* window = d->window_buf;
  const Bytes window_before(window, window + d->window_size);
  d->main_lengths[MAINTREE_LENGTH_ENTRIES - 1] = 9;  // a spare entry, as an overshooting run leaves it
  d->length_lengths[LENTREE_LENGTH_ENTRIES - 1] = 9;

  EXPECT_EQ(LZXreset(d.get()), LZX_RESULT_OK);
  expect_start_of_stream(*d);
  // The shared helper stops at the _NUM_SYMS counts, so the last spare entries are checked
  // separately.
  EXPECT_EQ(d->main_lengths[MAINTREE_LENGTH_ENTRIES - 1], 0);
  EXPECT_EQ(d->length_lengths[LENTREE_LENGTH_ENTRIES - 1], 0);
  // Reset has to keep the same buffer and leave its old contents in place, not clear or reallocate
  // it.
  EXPECT_EQ(d->window_buf, window);
  EXPECT_EQ(Bytes(window, window + d->window_size), window_before);
  EXPECT_EQ(d->window_size, 32768u);
  EXPECT_EQ(d->main_symbols, 496);
}

TEST(Lifecycle, AResetDecoderDecodesTheNextStreamAsAFreshOneDoes) {
  const StreamBuilder first = sample_stream(10);
  const StreamBuilder second = sample_stream(20);
  Decoder used(LZXinit(15));
  Decoder fresh(LZXinit(15));
  ASSERT_TRUE(used && fresh);
  EXPECT_EQ(decode_frames(used.get(), first.stream(), first.frames()), first.expected());
  // Without this call the decoder would still have header_done set and would take the second
  // stream's header bit for block bits.
  LZXreset(used.get());
  const Bytes from_used = decode_frames(used.get(), second.stream(), second.frames());
  const Bytes from_fresh = decode_frames(fresh.get(), second.stream(), second.frames());
  EXPECT_EQ(from_used, from_fresh);
  EXPECT_EQ(from_used[0], 20);  // the sample's bytes came out
  // Equal output would not show a difference in position or counters that spoils a later frame, so
  // these are compared too.
  EXPECT_EQ(used->window_pos, fresh->window_pos);
  EXPECT_EQ(used->e8_position, fresh->e8_position);
  EXPECT_EQ(used->frame_count, fresh->frame_count);
}

}  // namespace
