// Reading an object front to back in pieces, and the order in which a set of
// objects is best read.
#ifndef QUIRE_CLI_COPY_OBJECT_H
#define QUIRE_CLI_COPY_OBJECT_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "quire/archive.hpp"

namespace quire::cli {

// Bytes read per piece: several content blocks, few enough to keep in memory.
inline constexpr std::size_t kCopyPieceBytes = std::size_t{1} << 18;

struct CopyResult {
  std::uint64_t bytes_read = 0;
  bool read_whole = false;   // bytes_read == the object's length
  bool sink_failed = false;  // the sink refused a piece; reading stopped
};

// Reads `entry` into `buffer`-sized pieces and passes each, in order, to
// `sink`, which returns false to stop. Reading stops at the first piece that
// cannot be read whole.
CopyResult copy_object(const Archive& archive, const Entry& entry, std::span<std::uint8_t> buffer,
                       const std::function<bool(std::span<const std::uint8_t>)>& sink);

// "read 100 of 5000 bytes", for messages about objects that are not whole.
std::string describe_short_read(const CopyResult& result, const Entry& entry);

// The order of objects' bytes in the archive: the plain section first, then
// the compressed one, each by offset. Read in this order, every content block
// is decoded once (it stays cached while the objects in it are read),
// however the directory is sorted.
bool stream_order_less(const Entry& a, const Entry& b);

// Sorts entries into stream order; ties keep their order.
void sort_into_stream_order(std::vector<Entry>& entries);

}  // namespace quire::cli

#endif
