/*
 * Serves small reads from bytes kept in memory, refilling them with one larger read on a miss.
 */
#include "archive/read_window.h"

#include <cstdlib>
#include <cstring>

#include "archive/handle.h"

namespace quire {

namespace {

bool holds(const ReadWindow& w, std::uint64_t pos, std::uint32_t len) {
  // Comparing the offset with valid first keeps the unsigned subtraction from wrapping.
  return w.data != nullptr && pos >= w.start && pos - w.start <= w.valid && w.valid - (pos - w.start) >= len;
}

}  // namespace

std::int64_t fetch_through_window(chmArchive* h, ReadWindow& w, unsigned char* buf, std::uint64_t pos,
                                  std::uint32_t len) {
  // Rounding down adds at most 4095 bytes, so a read of up to 61440 still fits; position 70000
  // refills from 69632.
  if (!holds(w, pos, len) && len <= READ_WINDOW_CAPACITY - READ_WINDOW_ALIGN) {
    if (w.data == nullptr) w.data = static_cast<unsigned char*>(std::malloc(READ_WINDOW_CAPACITY));
    if (w.data != nullptr) {
      const std::uint64_t start = pos - pos % READ_WINDOW_ALIGN;
      const std::int64_t n = _chm_fetch_bytes(h, w.data, start, READ_WINDOW_CAPACITY);
      w.start = start;
      // A failed read leaves the window empty, so the direct read below decides the result.
      w.valid = n > 0 ? static_cast<std::uint32_t>(n) : 0;
    }
  }
  if (!holds(w, pos, len)) return _chm_fetch_bytes(h, buf, pos, len);
  std::memcpy(buf, w.data + (pos - w.start), len);
  return len;
}

void release_window(ReadWindow& w) {
  std::free(w.data);
  w = ReadWindow{};
}

}  // namespace quire
