// Opens the input as an archive and plans its extraction as `quire extract`
// does: the plan of every normal entry, then the work split with two unit
// sizes, with the archive's own stream geometry, with small made-up ones and
// with none. Checks what the workers rely on: the files in stream order, the
// units covering every file once and in order, and (for plans small enough
// to check pair by pair) the deferred files exactly those whose paths clash
// and the repeated ones exactly those whose path an earlier file has.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/extract_plan.h"
#include "cli/extract_units.h"
#include "cli/report.h"
#include "fuzz/input_file.h"
#include "quire/archive.hpp"

namespace {

using quire::cli::ExtractJob;
using quire::cli::ExtractPlan;
using quire::cli::StreamGeometry;
using quire::cli::UnitSize;
using quire::cli::WorkSplit;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The rule, pair by pair: a file clashes with a file of the same path or
// one whose path its own path is a folder of, and with a folder entry on its
// path or at it; ASCII case ignored.
std::vector<bool> clashes_pair_by_pair(const ExtractPlan& plan) {
  std::vector<std::string> keys, folder_keys;
  for (const ExtractJob& j : plan.files) keys.push_back(folded(j.relative) + '/');
  for (const ExtractJob& j : plan.folders) folder_keys.push_back(folded(j.relative) + '/');
  std::vector<bool> clash(keys.size(), false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < keys.size(); ++j)
      if (i != j && keys[j].starts_with(keys[i])) clash[i] = clash[j] = true;
    for (const std::string& f : folder_keys)
      if (f.starts_with(keys[i])) clash[i] = true;
  }
  return clash;
}

// Files whose path an earlier file has, byte for byte.
std::vector<bool> repeats_pair_by_pair(const ExtractPlan& plan) {
  std::vector<bool> repeated(plan.files.size(), false);
  for (std::size_t i = 0; i < plan.files.size(); ++i)
    for (std::size_t j = 0; j < i && !repeated[i]; ++j) repeated[i] = plan.files[j].relative == plan.files[i].relative;
  return repeated;
}

void check_split(const ExtractPlan& plan, const WorkSplit& split, const std::vector<bool>* expected_clashes,
                 const std::vector<bool>* expected_repeats) {
  const std::size_t n = plan.files.size();
  check(split.deferred.size() == n);
  check(split.repeated.size() == n);
  for (std::size_t i = 0; i < n; ++i) check(!split.repeated[i] || split.deferred[i]);
  if (expected_repeats != nullptr) check(split.repeated == *expected_repeats);
  std::size_t next = 0;
  for (const quire::cli::WorkUnit& u : split.units) {
    check(u.first == next && u.end > u.first);
    next = u.end;
  }
  check(next == n);
  if (expected_clashes != nullptr) check(split.deferred == *expected_clashes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<quire::Archive> archive = open_input(
      data, size, [](const char* path) { return quire::Archive::open(path); }, std::optional<quire::Archive>());
  if (!archive) return 0;

  quire::cli::Reporter report("fuzz.chm");
  report.set_line_writer([](std::string_view) {});
  ExtractPlan plan;
  quire::cli::plan_extraction(*archive, {}, report, plan);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const ExtractJob& job = plan.files[i];
    total += job.length;
    check(!job.folder && !job.relative.empty() && job.relative.front() != '/');
    if (i > 0) {
      const ExtractJob& before = plan.files[i - 1];
      check(before.compressed() < job.compressed() ||
            (before.compressed() == job.compressed() && before.start <= job.start));
    }
  }
  check(total == plan.total_bytes);

  std::vector<bool> expected, repeats;
  const bool small = plan.files.size() + plan.folders.size() <= 300;
  if (small) {
    expected = clashes_pair_by_pair(plan);
    repeats = repeats_pair_by_pair(plan);
    check(quire::cli::find_repeated_paths(plan.files, nullptr) == repeats);
  }
  const std::optional<StreamGeometry> own = quire::cli::read_stream_geometry(*archive);
  const std::optional<StreamGeometry> geometries[] = {own, StreamGeometry{1, 1}, StreamGeometry{4096, 2},
                                                      std::nullopt};
  for (const std::optional<StreamGeometry>& g : geometries) {
    for (std::uint64_t weight : {std::uint64_t{1} << 18, std::uint64_t{1} << 12}) {
      const UnitSize unit{weight, weight == (std::uint64_t{1} << 18) ? std::uint64_t{1} << 15 : 0};
      check_split(plan, quire::cli::split_work(plan.files, g, unit, plan.folders), small ? &expected : nullptr,
                  small ? &repeats : nullptr);
    }
  }
  return 0;
}
