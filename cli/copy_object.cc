#include "cli/copy_object.h"

#include <algorithm>

namespace quire::cli {

CopyResult copy_object(const Archive& archive, const Entry& entry, std::span<std::uint8_t> buffer,
                       const std::function<bool(std::span<const std::uint8_t>)>& sink) {
  CopyResult result;
  while (result.bytes_read < entry.length()) {
    std::uint64_t want = std::min<std::uint64_t>(buffer.size(), entry.length() - result.bytes_read);
    std::span<std::uint8_t> piece = buffer.first(static_cast<std::size_t>(want));
    std::uint64_t got = archive.read(entry, piece, result.bytes_read);
    if (got > 0 && !sink(piece.first(static_cast<std::size_t>(got)))) {
      result.sink_failed = true;
      return result;
    }
    result.bytes_read += got;
    if (got < want) return result;
  }
  result.read_whole = true;
  return result;
}

std::string describe_short_read(const CopyResult& result, const Entry& entry) {
  return "cannot be read whole: read " + std::to_string(result.bytes_read) + " of " + std::to_string(entry.length()) +
         " bytes";
}

bool stream_order_less(const Entry& a, const Entry& b) {
  if (a.compressed() != b.compressed()) return !a.compressed();
  return a.start() < b.start();
}

void sort_into_stream_order(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), stream_order_less);
}

}  // namespace quire::cli
