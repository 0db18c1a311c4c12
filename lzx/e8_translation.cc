#include "lzx/e8_translation.h"

#include <cstdint>
#include <cstring>

namespace quire::lzx {

namespace {

// Positions and operands use 32-bit two's-complement arithmetic that wraps;
// the sums are formed unsigned, where wrapping is defined.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t load_le32s(const unsigned char* p) {
  const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return static_cast<std::int32_t>(v);
}

void store_le32s(unsigned char* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The last 10 bytes of a frame are never looked at as a 0xE8 byte.
constexpr int E8_TAIL_UNSCANNED = 10;
constexpr int E8_MIN_SCANNED_FRAME = 7;

}  // namespace

void e8_post_pass(LZXdecoder* pState, unsigned char* out, int outlen) {
  const std::uint32_t n = pState->frame_count;
  // The count stops at its largest value rather than wrapping to 0, which
  // would make frames eligible again after 2^32 calls.
  if (n != UINT32_MAX) pState->frame_count = n + 1;
  if (n >= E8_MAX_FRAMES) return;
  const std::int32_t file_size = pState->e8_file_size;
  if (file_size == 0) return;

  const std::int32_t curpos = pState->e8_position;
  pState->e8_position = wrapping_add(curpos, outlen);
  if (outlen < E8_MIN_SCANNED_FRAME || pState->e8_active == 0) return;

  // The byte at frame offset i has stream position curpos + i; memchr finds
  // each next 0xE8 byte among those that are looked at.
  const int data_end = outlen - E8_TAIL_UNSCANNED;
  int i = 0;
  while (i < data_end) {
    const void* found = std::memchr(out + i, 0xE8, static_cast<std::size_t>(data_end - i));
    if (found == nullptr) break;
    i = static_cast<int>(static_cast<const unsigned char*>(found) - out);
    const std::int32_t pos = wrapping_add(curpos, i);
    const std::int32_t abs_off = load_le32s(out + i + 1);
    if (abs_off >= wrapping_sub(0, pos) && abs_off < file_size) {
      const std::int32_t rel_off = abs_off >= 0 ? wrapping_sub(abs_off, pos) : wrapping_add(abs_off, file_size);
      store_le32s(out + i + 1, rel_off);
    }
    // The operand's bytes are stepped over, never looked at as a marker.
    i += 5;
  }
}

}  // namespace quire::lzx
