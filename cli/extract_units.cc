#include "cli/extract_units.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli/container_facts.h"

namespace quire::cli {

namespace {

// The output path of a job, '/'-separated (a checked component holds no
// '/'), with ASCII upper case folded.
std::string folded_path(const ExtractJob& job) {
  std::size_t size = job.components.empty() ? 0 : job.components.size() - 1;
  for (const std::string& c : job.components) size += c.size();
  std::string key(size, '/');
  char* out = key.data();
  for (const std::string& c : job.components) {
    if (out != key.data()) ++out;  // past the '/' already there
    for (char ch : c) *out++ = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  return key;
}

std::vector<bool> find_clashes(std::span<const ExtractJob> files) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const ExtractJob& job : files) keys.push_back(folded_path(job));
  // Files with the same key all clash, so one file per key is enough to
  // find the others' clashes through.
  std::unordered_map<std::string_view, std::size_t> first_with_key;
  first_with_key.reserve(files.size());
  std::vector<bool> clash(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto [at, inserted] = first_with_key.emplace(keys[i], i);
    if (!inserted) clash[i] = clash[at->second] = true;
  }
  // A file whose name another file's path uses as a folder.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& key = keys[i];
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      auto at = first_with_key.find(std::string_view(key.data(), slash));
      if (at != first_with_key.end()) clash[at->second] = clash[i] = true;
    }
  }
  return clash;
}

// The reset intervals [lo, hi] that a compressed object of length > 0 touches.
void intervals_of(const ExtractJob& e, const std::optional<StreamGeometry>& geometry, std::uint64_t& lo,
                  std::uint64_t& hi) {
  if (!geometry) {
    lo = hi = 0;
    return;
  }
  std::uint64_t last_byte = e.length - 1 > UINT64_MAX - e.start ? UINT64_MAX : e.start + (e.length - 1);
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

WorkSplit split_work(std::span<const ExtractJob> files, const std::optional<StreamGeometry>& geometry,
                     std::uint64_t unit_bytes) {
  WorkSplit split;
  split.deferred = find_clashes(files);

  // The unit being gathered is files[first, i). Of its compressed files
  // that touch blocks (when `touches`): `from` is the reset interval where
  // the first begins, `reach` the last interval any of them touches, and
  // `bytes` their total length.
  enum class Kind { kEmpty, kPlain, kCompressed } kind = Kind::kEmpty;
  std::size_t first = 0;
  bool touches = false;
  std::uint64_t from = 0, reach = 0, bytes = 0;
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
      cut = lo == reach && reach > from && bytes >= unit_bytes;
    if (cut) {
      split.units.push_back({first, i});
      first = i;
      touches = false;
      bytes = 0;
    }
    kind = e.compressed() ? Kind::kCompressed : Kind::kPlain;
    if (touches_blocks) {
      if (!touches) from = reach = lo;
      reach = std::max(reach, hi);
      bytes += e.length;
      touches = true;
    }
  }
  if (first < files.size()) split.units.push_back({first, files.size()});
  return split;
}

}  // namespace quire::cli
