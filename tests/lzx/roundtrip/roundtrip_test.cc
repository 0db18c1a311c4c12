// Large, varied inputs through the test compressor and back through the
// library's decoder, byte for byte: every block type, E8 on and off, every
// window size, archive-sized frames, tiny frames and irregular ones, and
// content streams with reset points decoded as an archive reader does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frame_decoder.h"
#include "lzx/lzx.h"
#include "sample_data.h"
#include "support/lzx_writer/compressor.h"
#include "support/lzx_writer/content_stream.h"
#include "support/lzx_writer/e8_transform.h"

namespace {

using quire::test::BlockKind;
using quire::test::Bytes;
using quire::test::SampleKind;

constexpr BlockKind V = BlockKind::kVerbatim;
constexpr BlockKind A = BlockKind::kAligned;
constexpr BlockKind U = BlockKind::kUncompressed;
constexpr BlockKind S = BlockKind::kSmallest;
constexpr std::int32_t kE8Size = 12000000;  // what archives carry

enum class Frames {
  kArchive,    // 32768 bytes each
  kTiny,       // 16 bytes each: more than the 32768 frames that E8 translates
  kIrregular,  // random lengths from 0 up, cut where they would wrap the window
};

// Only the irregular kind uses window_bits and seed. It draws from a generator of its own, and its
// lengths sum to total.
std::vector<std::uint32_t> frame_layout(Frames kind, std::size_t total, int window_bits, std::uint32_t seed) {
  if (kind == Frames::kArchive) return quire::test::uniform_frames(total, 32768);
  // At 16 bytes a frame is still long enough for E8 translation: the last offset examined for 0xE8
  // is the frame length less 11, here 5, while frames of 10 bytes are skipped.
  if (kind == Frames::kTiny) return quire::test::uniform_frames(total, 16);
  std::mt19937 rng(seed);
  const std::uint64_t window = std::uint64_t{1} << window_bits;
  std::vector<std::uint32_t> frames;
  for (std::uint64_t done = 0; done < total;) {
    const unsigned pick = rng() % 10;
    // One draw in ten gives an empty frame, two in ten 1 to 12 bytes, the rest 1 to 20000. An
    // empty frame is pushed without moving done, and the loop draws again.
    std::uint64_t len = pick == 0 ? 0 : pick < 3 ? 1 + rng() % 12 : 1 + rng() % 20000;
    // The cut at the window's end is needed because the writer throws on a frame that wraps. With
    // a 32768-byte window and 30000 bytes done, a draw of 5000 is cut to 2768. Neither limit is
    // zero inside the loop, so only a drawn zero makes an empty frame.
    len = std::min({len, total - done, window - done % window});
    frames.push_back(static_cast<std::uint32_t>(len));
    done += len;
  }
  return frames;
}

struct RoundTripCase {
  const char* what;
  SampleKind data;
  std::size_t size;
  int window_bits;
  std::vector<BlockKind> kinds;
  std::vector<std::uint32_t> block_lengths;
  Frames frames;
  bool e8;
};

TEST(RoundTrip, CompressedStreamsDecodeToTheirInput) {
  // The tiny-frame case has 32770 * 16 = 524320 bytes, hence 32770 frames, two more than E8
  // translation covers. Uncompressed blocks of odd length, such as 50001 and 3, bring in the pad
  // byte.
  const RoundTripCase cases[] = {
      {"text, cheapest blocks", SampleKind::kText, 1 << 20, 16, {S}, {32768}, Frames::kArchive, false},
      {"random bytes", SampleKind::kRandom, 300000, 15, {S}, {32768}, Frames::kArchive, false},
      {"x86, verbatim, E8", SampleKind::kX86, 1 << 20, 17, {V}, {65536}, Frames::kArchive, true},
      {"x86, aligned offsets, E8", SampleKind::kX86, 1 << 20, 18, {A}, {100000}, Frames::kArchive, true},
      {"mixed, uncompressed, odd lengths, E8", SampleKind::kMixed, 600000, 19, {U}, {50001, 3}, Frames::kArchive,
       true},
      {"text, every type in turn, empty and 1-byte blocks", SampleKind::kText, 1 << 20, 20, {V, A, U, U, S},
       {7001, 0, 40000, 1, 12345}, Frames::kArchive, false},
      {"mixed, largest window, E8", SampleKind::kMixed, 3 << 20, 21, {S}, {98304}, Frames::kArchive, true},
      {"x86 in 16-byte frames past the E8 frame limit", SampleKind::kX86, 32770 * 16, 15, {V, U}, {32768, 1001},
       Frames::kTiny, true},
      {"mixed, irregular frames, E8", SampleKind::kMixed, 700000, 16, {V, A, U}, {9000, 0, 3001},
       Frames::kIrregular, true},
      {"mixed, irregular frames, smallest window", SampleKind::kMixed, 400000, 15, {A, U, V}, {1, 30000},
       Frames::kIrregular, false},
      {"text, irregular frames", SampleKind::kText, 500000, 18, {S}, {20000}, Frames::kIrregular, false},
  };
  const std::uint32_t base_seed = 0x5EED0000;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const RoundTripCase& c = cases[i];
    // The seed follows the case's index: a case added at the end leaves the other seeds alone, one
    // inserted earlier shifts those after it.
    const std::uint32_t seed = base_seed + static_cast<std::uint32_t>(i);
    SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(c.window_bits) + ", seed " +
                 std::to_string(seed));
    const Bytes input = quire::test::sample_data(c.data, c.size, seed);
    quire::test::CompressOptions options;
    options.window_bits = c.window_bits;
    options.frame_lengths = frame_layout(c.frames, input.size(), c.window_bits, seed);
    options.e8_file_size = c.e8 ? kE8Size : 0;
    options.block_kinds = c.kinds;
    options.block_lengths = c.block_lengths;
    if (c.e8) {  // the translation must have something to do
      // e8_encode rewrites its argument in place, so it gets a copy; input must stay unchanged for
      // the comparison at the end.
      Bytes probe = input;
      ASSERT_GT(quire::test::e8_encode(probe, options.frame_lengths, kE8Size), 100u);
    }

    const quire::test::LzxStream stream = quire::test::compress(input, options);
    // A round trip would also succeed with stored blocks, so the size is checked where matches
    // should pay: the two text cases limited to kSmallest must come out below half, which is under
    // 524288 bytes for the 1 MiB one.
    if (c.data == SampleKind::kText && c.kinds == std::vector<BlockKind>{S}) {
      EXPECT_LT(stream.bytes.size(), input.size() / 2);
    }
    const quire::test::Decoded d = quire::test::decode_stream(stream, c.window_bits);
    ASSERT_EQ(d.result, LZX_RESULT_OK) << "frame " << d.failed_frame << " of " << stream.frame_count();
    EXPECT_EQ(quire::test::first_difference(input, d.out), "");
  }
}

// block_length times blocks_per_reset is the distance between reset points: 32768 * 2 puts one
// every 65536 bytes of content. lzx_block_lengths is a separate setting and need not line up with
// the content blocks.
struct ContentCase {
  const char* what;
  SampleKind data;
  std::size_t size;
  int window_bits;
  std::uint32_t block_length;
  std::uint32_t blocks_per_reset;
  bool e8;
  std::vector<BlockKind> kinds;
  std::vector<std::uint32_t> lzx_block_lengths;
};

TEST(RoundTrip, ContentStreamsDecodeFromEveryResetPoint) {
  const ContentCase cases[] = {
      {"archive layout, several MB", SampleKind::kMixed, (4 << 20) + 12345, 16, 32768, 2, true, {S}, {32768}},
      {"a reset at every block, aligned", SampleKind::kX86, 1 << 20, 15, 32768, 1, true, {A}, {20000}},
      {"long intervals, LZX blocks across content blocks", SampleKind::kText, 2 << 20, 17, 32768, 16, false,
       {V, U, A}, {50000, 777}},
      {"small content blocks", SampleKind::kText, 300001, 16, 4096, 8, true, {S}, {10000}},
  };
  const std::uint32_t base_seed = 0xC0DE0000;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ContentCase& c = cases[i];
    const std::uint32_t seed = base_seed + static_cast<std::uint32_t>(i);
    SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
    const Bytes content = quire::test::sample_data(c.data, c.size, seed);
    quire::test::ContentOptions options;
    options.window_bits = c.window_bits;
    options.block_length = c.block_length;
    options.blocks_per_reset = c.blocks_per_reset;
    options.e8_file_size = c.e8 ? kE8Size : 0;
    options.block_kinds = c.kinds;
    options.lzx_block_lengths = c.lzx_block_lengths;
    const quire::test::CompressedContent cc = quire::test::compress_content(content, options);

    // Rounds up so that a partial last block counts: 300001 bytes in blocks of 4096 give 74
    // blocks, and the padding below then adds 3103 zeros to reach 303104.
    const std::size_t blocks = (content.size() + c.block_length - 1) / c.block_length;
    ASSERT_EQ(cc.block_offsets.size(), blocks);
    EXPECT_EQ(cc.block_offsets[0], 0u);
    Bytes padded = content;
    padded.resize(blocks * c.block_length, 0);  // the last block decodes in full, as zeros past the end

    // From the start, and from the reset point nearest the middle: a reset
    // point must not depend on anything before it.
    const std::size_t middle = blocks / 2 / c.blocks_per_reset * c.blocks_per_reset;
    // Dividing and then multiplying by blocks_per_reset has rounded the middle down to a reset
    // point: with 74 blocks and 8 per reset, 37 becomes 32. A start between reset points would
    // lack the window contents of the blocks before it.
    for (std::size_t first : {std::size_t{0}, middle}) {
      SCOPED_TRACE("from block " + std::to_string(first));
      const quire::test::Decoded d =
          quire::test::decode_content(cc, c.window_bits, c.block_length, c.blocks_per_reset, first);
      ASSERT_EQ(d.result, LZX_RESULT_OK) << "block " << d.failed_frame << " of " << blocks;
      // Output starts with the first block decoded, so the expected bytes do too: block 32 of
      // 4096-byte blocks begins at 131072.
      const Bytes want(padded.begin() + static_cast<std::ptrdiff_t>(first * c.block_length), padded.end());
      EXPECT_EQ(quire::test::first_difference(want, d.out), "");
    }
  }
}

}  // namespace
