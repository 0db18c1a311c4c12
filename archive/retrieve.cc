// Reading byte ranges of objects: section 0 straight from the file, the
// compressed section one content block at a time.
#include <algorithm>

#include "archive/block_cache.h"
#include "archive/handle.h"

namespace {

// Platform reads are kept well below 2 GiB so their counts are exact.
constexpr std::uint64_t kMaxReadPiece = std::uint64_t{1} << 30;

// The buffer pointer steps one piece at a time: a 32-bit target indexes no
// further than PTRDIFF_MAX bytes from a pointer.
std::int64_t read_plain(chmArchive* h, unsigned char* buf, std::uint64_t pos, std::int64_t len) {
  std::int64_t total = 0;
  while (total < len) {
    auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxReadPiece, len - total));
    std::int64_t n = _chm_fetch_bytes(h, buf, pos + total, piece);
    if (n < 0) return total == 0 ? n : total;
    total += n;
    buf += n;
    if (n < piece) break;
  }
  return total;
}

}  // namespace

int64_t chm_retrieve_object(chmArchive* h, const chmUnitInfo* ui, unsigned char* buf, uint64_t addr,
                            int64_t len) {
  if (h == nullptr || ui == nullptr || buf == nullptr) return 0;
  if (len <= 0 || addr >= ui->length) return 0;
  if (static_cast<std::uint64_t>(len) > ui->length - addr) len = static_cast<std::int64_t>(ui->length - addr);

  if (ui->space == CHM_SPACE_PLAIN) return read_plain(h, buf, h->section0_base + ui->start + addr, len);

  if (!h->compression_ready) return 0;
  std::int64_t total = 0;
  while (len > 0) {
    std::uint64_t n = quire::read_compressed_region(h, buf, ui->start + addr, len);
    if (n == 0) break;
    total += static_cast<std::int64_t>(n);
    addr += n;
    buf += n;
    len -= static_cast<std::int64_t>(n);
  }
  return total;
}
