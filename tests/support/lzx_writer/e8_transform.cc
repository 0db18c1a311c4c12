/*
 * Scans each frame for the E8 byte, reads the next four bytes as a little-endian operand and
 * writes back the value from e8_encode_operand. Frames are taken in order, because each operand's
 * translation depends on its position from the stream's start.
 */
#include "support/lzx_writer/e8_transform.h"

#include <stdexcept>

#include "support/lzx_writer/lzx_format.h"

namespace quire::test {

using lzx_format::kE8Byte;
using lzx_format::kE8FrameLimit;
using lzx_format::kE8Tail;

std::int32_t e8_encode_operand(std::int32_t relative, std::int32_t curpos, std::int32_t e8_file_size) {
  // 64-bit working values; every result fits 32 bits, as in the decoder.
  const std::int64_t x = relative, pos = curpos, size = e8_file_size;
  if (x < -pos || x >= size) return relative;
  // With size 1000 and curpos 100, x = 50 becomes 150, while x = 950 would reach 1050 and so
  // becomes -50.
  return static_cast<std::int32_t>(x < size - pos ? x + pos : x - size);
}

std::size_t e8_encode(std::span<std::uint8_t> data, std::span<const std::uint32_t> frame_lengths,
                      std::int32_t e8_file_size) {
  std::uint64_t total = 0;
  for (std::uint32_t len : frame_lengths) total += len;
  // Checked before the early return below, so wrong frame lengths are caught even with translation
  // off.
  if (total != data.size()) throw std::logic_error("e8_encode: frames do not cover the data");
  if (e8_file_size < 0) throw std::logic_error("e8_encode: negative translation size");
  if (e8_file_size == 0) return 0;

  std::size_t rewritten = 0;
  std::size_t frame_start = 0;  // the decoder's e8_position before each frame
  for (std::size_t n = 0; n < frame_lengths.size() && n < kE8FrameLimit; ++n) {
    const std::uint32_t outlen = frame_lengths[n];
    std::uint8_t* frame = data.data() + frame_start;
    // The lengths are unsigned, so outlen is compared first; otherwise the subtraction would wrap
    // for a short frame.
    for (std::uint32_t i = 0; outlen > kE8Tail && i < outlen - kE8Tail;) {
      if (frame[i] != kE8Byte) {
        ++i;
        continue;
      }
      std::uint8_t* operand = frame + i + 1;
      const auto x = static_cast<std::int32_t>(std::uint32_t{operand[0]} | std::uint32_t{operand[1]} << 8 |
                                               std::uint32_t{operand[2]} << 16 |
                                               std::uint32_t{operand[3]} << 24);
      const std::int32_t y = e8_encode_operand(x, static_cast<std::int32_t>(frame_start + i), e8_file_size);
      // An operand can map to itself, as at position 0; it is then neither written nor counted.
      if (y != x) {
        const auto u = static_cast<std::uint32_t>(y);
        for (int k = 0; k < 4; ++k) operand[k] = static_cast<std::uint8_t>(u >> (8 * k));
        ++rewritten;
      }
      i += 5;
    }
    frame_start += outlen;
  }
  return rewritten;
}

}  // namespace quire::test
