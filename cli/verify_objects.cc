#include "cli/verify_objects.h"

#include <algorithm>
#include <optional>

namespace quire::cli {

namespace {

// The stretch of one section that the objects read so far, taken in stream
// order, cover: the bytes from one start on that those objects read, and,
// once one of them ran into bytes that cannot be read, where reading stops.
// Reading is decided by the file's bytes alone (a content block that decoded
// once decodes again, and one that failed on the file's bytes fails again),
// so a later object that starts in the stretch reads its bytes up to the
// stretch's end, and no further when the stretch ends where reading stops:
// entries that share their bytes cost one reading of them, however many
// there are, whether or not they run into a damaged block.
class KnownStretch {
 public:
  // What a read of the object would give, when the stretch tells without
  // reading: all of it when it ends within the bytes read, the bytes up to
  // where reading stops when it runs past that.
  std::optional<std::uint64_t> known_outcome(const StoredObject& o) const {
    std::uint64_t end = 0;
    if (!starts_inside(o) || !end_of(o, end)) return std::nullopt;
    if (end <= end_) return o.length;
    if (stops_) return end_ - o.start;
    return std::nullopt;
  }
  // How many of the object's first bytes lie in the bytes read.
  std::uint64_t known_bytes(const StoredObject& o) const {
    std::uint64_t end = 0;
    if (!starts_inside(o) || !end_of(o, end)) return 0;
    return std::min(end, end_) - o.start;
  }
  // Takes in a read of the object that got `bytes_read` of its bytes.
  void add(const StoredObject& o, std::uint64_t bytes_read) {
    std::uint64_t end = 0;
    if (!end_of(o, end)) return;
    const std::uint64_t reached = o.start + std::min(bytes_read, o.length);
    const bool stopped = bytes_read < o.length;
    if (starts_inside(o)) {
      // An object the stretch did not tell about runs past its end, and the
      // stretch does not stop there.
      end_ = std::max(end_, reached);
      stops_ = stopped;
      return;
    }
    any_ = true;
    compressed_ = o.compressed();
    start_ = o.start;
    end_ = reached;
    stops_ = stopped;
  }

 private:
  bool starts_inside(const StoredObject& o) const {
    return any_ && o.compressed() == compressed_ && o.start >= start_ && o.start <= end_;
  }
  static bool end_of(const StoredObject& o, std::uint64_t& end) {
    end = o.start + o.length;
    return end >= o.start;  // no wrap past 2^64
  }
  bool any_ = false;
  bool compressed_ = false;
  bool stops_ = false;  // a read reaching end_ stops there
  std::uint64_t start_ = 0, end_ = 0;
};

}  // namespace

std::uint64_t verify_objects(const Archive& archive, std::vector<StoredObject>& objects,
                             std::span<std::uint8_t> buffer,
                             const std::function<void(const StoredObject&, const CopyResult&)>& not_whole) {
  auto discard = [](std::span<const std::uint8_t>) { return true; };
  sort_into_stream_order(objects);
  std::uint64_t bad = 0;
  KnownStretch known;
  for (const StoredObject& object : objects) {
    CopyResult r;
    if (std::optional<std::uint64_t> outcome = known.known_outcome(object)) {
      r.bytes_read = *outcome;
      r.read_whole = *outcome == object.length;
    } else {
      r = copy_object_from(archive, object.entry(), known.known_bytes(object), buffer, discard);
      known.add(object, r.bytes_read);
    }
    if (r.read_whole) continue;
    ++bad;
    not_whole(object, r);
  }
  return bad;
}

}  // namespace quire::cli
