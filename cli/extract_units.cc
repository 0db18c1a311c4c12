#include "cli/extract_units.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cli/container_facts.h"
#include "cli/open_archive.h"

namespace quire::cli {

namespace {

// Hashing the output path of a job, ASCII upper case folded, one component
// at a time (a checked component holds no '/'), so that a folder on a path
// hashes as the path of a file of that name does. Each component is taken 8
// bytes at a time; equal hashes are always checked byte by byte.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325u;
constexpr std::uint64_t kHashMultiplier = 0x9e3779b97f4a7c15u;

// `w` with the bytes 'A' to 'Z' made lower case; no byte carries into the next.
std::uint64_t fold_word(std::uint64_t w) {
  const std::uint64_t low7 = w & ~kHighBits;
  const std::uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;
  const std::uint64_t above_z = low7 + (0x80 - 'Z' - 1) * kOnes;
  return w | (((at_least_a & ~above_z & ~w & kHighBits)) >> 2);  // 0x80 >> 2 is the case bit
}

std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * kHashMultiplier;
  return h ^ (h >> 29);
}

std::uint64_t hash_component(std::uint64_t h, std::string_view c) {
  while (c.size() >= 8) {
    std::uint64_t w;
    std::memcpy(&w, c.data(), 8);
    h = mix(h, fold_word(w));
    c.remove_prefix(8);
  }
  std::uint64_t w = 0;
  std::memcpy(&w, c.data(), c.size());
  return mix(mix(h, fold_word(w)), c.size() | 0x100);  // the separator, with the tail's length
}

// Where every path's hash starts: random for each run, so that no archive
// can hold names made to share a slot of the table, which would make
// finding clashes take time quadratic in the number of files.
std::uint64_t hash_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t random = 0;
    return getentropy(&random, sizeof random) == 0 ? kHashStart ^ random : kHashStart;
  }();
  return seed;
}

// The hash of `path`, calling at_folder(k, hash) for each folder on it: the
// first k bytes, which hash as a path of their own would.
template <class AtFolder>
std::uint64_t hash_path(std::string_view path, AtFolder at_folder) {
  std::uint64_t h = hash_seed();
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    h = hash_component(h, path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return h;
    at_folder(slash, h);
    at = slash + 1;
  }
}

bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (fold_ascii(a[k]) != fold_ascii(b[k])) return false;
  return true;
}

// An open-addressed table of the files by path hash, one file per distinct
// path, without an allocation per file. A slot holds a file's index and the
// top half of its path's hash (the bottom half places it), 8 bytes, so that
// the table of a large archive's files stays in the processor's caches.
class PathTable {
 public:
  explicit PathTable(std::size_t files) {
    if (files >= kEmpty) throw std::length_error("too many files to check their paths");
    std::size_t size = 16;
    while (size < 2 * files) size *= 2;
    slots_.assign(size, Slot{0, kEmpty});
  }
  // The file already held with the same path, after which `i` is not held;
  // or none, after which it is.
  std::optional<std::size_t> insert(std::span<const ExtractJob> files, std::size_t i, std::uint64_t h) {
    Slot& slot = slots_[slot_for(files, files[i].relative, h)];
    if (slot.file != kEmpty) return slot.file;
    slot = Slot{tag(h), static_cast<std::uint32_t>(i)};
    return std::nullopt;
  }
  // The file held whose path is `path`, if any.
  std::optional<std::size_t> find(std::span<const ExtractJob> files, std::string_view path, std::uint64_t h) const {
    const Slot& slot = slots_[slot_for(files, path, h)];
    if (slot.file == kEmpty) return std::nullopt;
    return slot.file;
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::uint32_t tag;
    std::uint32_t file;
  };
  std::vector<Slot> slots_;

  static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

  // The slot holding `path` (hashed as h), or the empty slot where it would go.
  std::size_t slot_for(std::span<const ExtractJob> files, std::string_view path, std::uint64_t h) const {
    std::size_t at = h & (slots_.size() - 1);
    while (slots_[at].file != kEmpty &&
           !(slots_[at].tag == tag(h) && same_folded(files[slots_[at].file].relative, path)))
      at = (at + 1) & (slots_.size() - 1);
    return at;
  }
};

std::vector<bool> find_clashes(std::span<const ExtractJob> files, std::span<const ExtractJob> folders) {
  PathTable table(files.size());
  std::vector<bool> clash(files.size(), false);
  // The folders on the files' paths, looked up once every file is in. Files
  // in a row whose paths begin with the same folder share one record (in
  // stream order most files lie in the folder of the file before them).
  struct FolderOnPath {
    std::size_t first, last;  // the files files[first, last] have it
    std::size_t bytes;        // as the first `bytes` bytes of their paths
    std::uint64_t hash;
  };
  std::vector<FolderOnPath> on_paths;
  std::vector<std::size_t> at_depth;  // the previous file's records, by depth
  // Files with the same path all clash, so the first file of each path is
  // enough to find the others' clashes through.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view path = files[i].relative;
    std::size_t depth = 0;
    const std::uint64_t h = hash_path(path, [&](std::size_t bytes, std::uint64_t folder_hash) {
      if (depth < at_depth.size()) {
        FolderOnPath& shared = on_paths[at_depth[depth]];
        if (shared.last + 1 == i && shared.bytes == bytes && shared.hash == folder_hash &&
            files[shared.first].relative.substr(0, bytes) == path.substr(0, bytes)) {
          shared.last = i;
          ++depth;
          return;
        }
        at_depth.resize(depth);  // this folder and those below it are not the previous file's
      }
      at_depth.push_back(on_paths.size());
      on_paths.push_back({i, i, bytes, folder_hash});
      ++depth;
    });
    if (std::optional<std::size_t> first = table.insert(files, i, h)) clash[i] = clash[*first] = true;
  }
  // A file whose name another file's path uses as a folder.
  for (const FolderOnPath& f : on_paths) {
    if (std::optional<std::size_t> folder = table.find(files, files[f.first].relative.substr(0, f.bytes), f.hash)) {
      clash[*folder] = true;
      for (std::size_t k = f.first; k <= f.last; ++k) clash[k] = true;
    }
  }
  // A file whose path a folder entry has, or has as a folder above it.
  for (const ExtractJob& folder : folders) {
    const std::string_view path = folder.relative;
    auto mark = [&](std::size_t bytes, std::uint64_t h) {
      if (std::optional<std::size_t> file = table.find(files, path.substr(0, bytes), h)) clash[*file] = true;
    };
    mark(path.size(), hash_path(path, mark));
  }
  return clash;
}

// a + b, or UINT64_MAX when that does not fit: lengths are the directory's
// claims.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What writing one file costs, as a unit's weight counts it.
std::uint64_t file_weight(const ExtractJob& job, std::uint64_t per_file) {
  return add_saturating(job.length, per_file);
}

// The reset intervals [lo, hi] that a compressed object of length > 0 touches.
void intervals_of(const ExtractJob& e, const std::optional<StreamGeometry>& geometry, std::uint64_t& lo,
                  std::uint64_t& hi) {
  if (!geometry) {
    lo = hi = 0;
    return;
  }
  const std::uint64_t last_byte = add_saturating(e.start, e.length - 1);
  lo = e.start / geometry->block_length / geometry->blocks_per_reset;
  hi = last_byte / geometry->block_length / geometry->blocks_per_reset;
}

}  // namespace

std::optional<StreamGeometry> read_stream_geometry(const Archive& archive) {
  std::optional<ResetTableFacts> table = read_reset_table_facts(archive);
  std::optional<ControlDataFacts> control = read_control_data_facts(archive);
  if (!table || !control || table->block_length == 0 || control->blocks_per_reset() == 0) return std::nullopt;
  return StreamGeometry{table->block_length, control->blocks_per_reset()};
}

std::uint64_t compressed_weight(std::span<const ExtractJob> files, std::uint64_t per_file) {
  std::uint64_t weight = 0;
  for (const ExtractJob& job : files)
    if (job.compressed()) weight = add_saturating(weight, file_weight(job, per_file));
  return weight;
}

std::vector<bool> find_repeated_paths(std::span<const ExtractJob> files, const std::vector<bool>* candidates) {
  std::vector<bool> repeated(files.size(), false);
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (candidates == nullptr || (*candidates)[i]) repeated[i] = !seen.insert(files[i].relative).second;
  return repeated;
}

WorkSplit split_work(std::span<const ExtractJob> files, const std::optional<StreamGeometry>& geometry,
                     UnitSize size, std::span<const ExtractJob> folders) {
  WorkSplit split;
  split.deferred = find_clashes(files, folders);
  split.repeated = find_repeated_paths(files, &split.deferred);

  // The unit being gathered is files[first, i). Of its compressed files
  // that touch blocks (when `touches`): `from` is the reset interval where
  // the first begins, `reach` the last interval any of them touches, and
  // `weight` their total weight.
  enum class Kind { kEmpty, kPlain, kCompressed } kind = Kind::kEmpty;
  std::size_t first = 0;
  bool touches = false;
  std::uint64_t from = 0, reach = 0, weight = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (split.deferred[i]) continue;
    const ExtractJob& e = files[i];
    std::uint64_t lo = 0, hi = 0;
    const bool touches_blocks = e.compressed() && e.length > 0;
    if (touches_blocks) intervals_of(e, geometry, lo, hi);
    bool cut;
    if (!e.compressed())
      cut = kind != Kind::kEmpty;
    else if (kind == Kind::kPlain)
      cut = true;
    else if (!touches_blocks || !touches)
      cut = false;
    else if (lo > reach)
      cut = true;  // no file crosses the reset point at lo: a free cut
    else
      // The next worker decodes again the part of interval `reach` that
      // this unit reads; worth it only once the unit is large, and never
      // where the unit began.
      cut = lo == reach && reach > from && weight >= size.weight;
    if (cut) {
      split.units.push_back({first, i});
      first = i;
      touches = false;
      weight = 0;
    }
    kind = e.compressed() ? Kind::kCompressed : Kind::kPlain;
    if (touches_blocks) {
      if (!touches) from = reach = lo;
      reach = std::max(reach, hi);
      weight = add_saturating(weight, file_weight(e, size.per_file));
      touches = true;
    }
  }
  if (first < files.size()) split.units.push_back({first, files.size()});
  return split;
}

}  // namespace quire::cli
