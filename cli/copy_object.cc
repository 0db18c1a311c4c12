/*
 * Hands an object's bytes to a sink piece by piece, through a buffer the caller lends, and puts
 * objects into stream order. The CopyResult tells how far a copy came and whether the sink ended
 * it; describe_short_read words it for a message. Both public orderings rest on one private
 * comparison.
 */
#include "cli/copy_object.h"

#include <algorithm>

namespace quire::cli {

CopyResult copy_object(const Archive& archive, const Entry& entry, std::span<std::uint8_t> buffer,
                       const std::function<bool(std::span<const std::uint8_t>)>& sink) {
  return copy_object_from(archive, entry, 0, buffer, sink);
}

CopyResult copy_object_from(const Archive& archive, const Entry& entry, std::uint64_t from,
                            std::span<std::uint8_t> buffer,
                            const std::function<bool(std::span<const std::uint8_t>)>& sink) {
  CopyResult result;
  // A start past the end is cut to the length, so the loop is skipped and the copy counts as
  // whole, as for an empty entry.
  result.bytes_read = std::min(from, entry.length());
  while (result.bytes_read < entry.length()) {
    // The buffer must not be empty, or no round would make progress.
    std::uint64_t want = std::min<std::uint64_t>(buffer.size(), entry.length() - result.bytes_read);
    std::span<std::uint8_t> piece = buffer.first(static_cast<std::size_t>(want));
    std::uint64_t got = archive.read(entry, piece, result.bytes_read);
    if (got > 0 && !sink(piece.first(static_cast<std::size_t>(got)))) {
      result.sink_failed = true;
      return result;
    }
    result.bytes_read += got;
    // The bytes of a short read have already reached the sink; read_whole stays unset.
    if (got < want) return result;
  }
  result.read_whole = true;
  return result;
}

std::string describe_short_read(const CopyResult& result, const Entry& entry) {
  return "cannot be read whole: read " + std::to_string(result.bytes_read) + " of " + std::to_string(entry.length()) +
         " bytes";
}

namespace {

bool stream_order_less(bool a_compressed, std::uint64_t a_start, bool b_compressed, std::uint64_t b_start) {
  // Uncompressed objects come first, whatever their offsets.
  if (a_compressed != b_compressed) return !a_compressed;
  return a_start < b_start;
}

}  // namespace

bool stream_order_less(const Entry& a, const Entry& b) {
  return stream_order_less(a.compressed(), a.start(), b.compressed(), b.start());
}

void sort_into_stream_order(std::vector<StoredObject>& objects) {
  std::stable_sort(objects.begin(), objects.end(), [](const StoredObject& a, const StoredObject& b) {
    return stream_order_less(a.compressed(), a.start, b.compressed(), b.start);
  });
}

}  // namespace quire::cli
