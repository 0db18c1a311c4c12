#include <cerrno>
#include <unistd.h>

#include "archive/handle.h"

std::int64_t _chm_fetch_bytes(chmArchive* h, unsigned char* buf, std::uint64_t pos, std::uint32_t len) {
  if (h->file_handle == -1) return 0;
  // Positions past what off_t can hold cannot name a byte of the file.
  if (pos > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  std::lock_guard<std::mutex> guard(h->read_lock);
  ssize_t n;
  do {
    n = pread(h->file_handle, buf, len, static_cast<off_t>(pos));
  } while (n < 0 && errno == EINTR);
  return static_cast<std::int64_t>(n);
}
