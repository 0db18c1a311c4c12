// Reading an object front to back in pieces, and the order in which a set of
// objects is best read.
#ifndef QUIRE_CLI_COPY_OBJECT_H
#define QUIRE_CLI_COPY_OBJECT_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/path_store.h"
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

// The same from byte `from` of the object on, for a caller that knows the
// bytes before it can be read; bytes_read counts them too.
CopyResult copy_object_from(const Archive& archive, const Entry& entry, std::uint64_t from,
                            std::span<std::uint8_t> buffer,
                            const std::function<bool(std::span<const std::uint8_t>)>& sink);

// "read 100 of 5000 bytes", for messages about objects that are not whole.
std::string describe_short_read(const CopyResult& result, const Entry& entry);

// The order of objects' bytes in the archive: the plain section first, then
// the compressed one, each by offset. Read in this order, every content block
// is decoded once (it stays cached while the objects in it are read),
// however the directory is sorted.
bool stream_order_less(const Entry& a, const Entry& b);

// The directory entry to read an object by. Its path is left empty: reads
// do not look at it.
inline Entry entry_to_read(std::uint64_t start, std::uint64_t length, std::int32_t space) {
  chmUnitInfo ui{};
  ui.start = start;
  ui.length = length;
  ui.space = space;
  return Entry(ui);
}

// An object to read later, its path kept in a PathStore: the few fields that
// reading and naming it need rather than the whole directory record (over
// 500 bytes, most of them an unused path buffer), so that a list of every
// entry stays small even for a directory of short names.
struct StoredObject {
  std::uint64_t start;  // within its section
  std::uint64_t length;
  std::int32_t space;
  std::string_view path;

  static StoredObject of(const Entry& e, PathStore& paths) {
    return {e.start(), e.length(), e.space(), paths.keep(e.path())};
  }
  bool compressed() const { return space != CHM_SPACE_PLAIN; }
  Entry entry() const { return entry_to_read(start, length, space); }
};

// Sorts objects into stream order; ties keep their order.
void sort_into_stream_order(std::vector<StoredObject>& objects);

}  // namespace quire::cli

#endif
