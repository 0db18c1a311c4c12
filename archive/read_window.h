// A window of file bytes kept from one positioned read, so that the many
// small reads of the block path (two reset-table entries and one block's
// compressed data per block) mostly come from memory.
#ifndef QUIRE_ARCHIVE_READ_WINDOW_H
#define QUIRE_ARCHIVE_READ_WINDOW_H

#include <cstdint>

struct chmArchive;

namespace quire {

// Holds file bytes [start, start + valid) in `data` (capacity bytes,
// allocated on first use). Used only under the handle's decoder_lock.
struct ReadWindow {
  unsigned char* data = nullptr;
  std::uint64_t start = 0;
  std::uint32_t valid = 0;
};

// Window sizes; the start of a refill is rounded down to READ_WINDOW_ALIGN.
inline constexpr std::uint32_t READ_WINDOW_CAPACITY = 64 * 1024;
inline constexpr std::uint32_t READ_WINDOW_ALIGN = 4096;

// Reads len bytes at pos into buf as _chm_fetch_bytes does, from the window
// when it holds them, else by refilling it with one larger read. Succeeds
// (returns len) exactly when _chm_fetch_bytes(h, buf, pos, len) would return
// len, and returns that call's result otherwise: whenever the window cannot
// serve the read whole, the read is made directly.
std::int64_t fetch_through_window(chmArchive* h, ReadWindow& w, unsigned char* buf, std::uint64_t pos,
                                  std::uint32_t len);

void release_window(ReadWindow& w);

}  // namespace quire

#endif
