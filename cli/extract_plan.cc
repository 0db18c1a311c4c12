#include "cli/extract_plan.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "cli/open_archive.h"
#include "cli/safe_path.h"

namespace quire::cli {

namespace {

// One name from the command line, as the archive path it selects.
struct Selector {
  std::string typed;
  std::string path;   // the entry itself: "/docs" or "/docs/a.html"
  std::string below;  // and everything under the folder it may be: "/docs/"
  bool used = false;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool begins_ignoring_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

std::vector<Selector> make_selectors(const std::vector<std::string>& names) {
  std::vector<Selector> selectors;
  for (const std::string& name : names) {
    Selector s;
    s.typed = name;
    s.path = archive_path_for(name);
    while (s.path.size() > 1 && s.path.ends_with('/')) s.path.pop_back();
    s.below = s.path == "/" ? s.path : s.path + "/";
    selectors.push_back(std::move(s));
  }
  return selectors;
}

bool selected(std::string_view path, std::vector<Selector>& selectors) {
  if (selectors.empty()) return true;
  bool any = false;
  for (Selector& s : selectors) {
    std::string_view bare = path.ends_with('/') && path.size() > 1 ? path.substr(0, path.size() - 1) : path;
    if (equal_ignoring_case(bare, s.path) || begins_ignoring_case(path, s.below)) {
      s.used = true;
      any = true;
    }
  }
  return any;
}

}  // namespace

std::string_view PathStore::keep(std::string_view s) {
  if (s.size() + 1 > room_ - used_) {
    room_ = std::max(kBlockBytes, s.size() + 1);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(room_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, s.data(), s.size());
  at[s.size()] = '\0';
  used_ += s.size() + 1;
  return {at, s.size()};
}

bool plan_extraction(const Archive& archive, const std::vector<std::string>& names, Reporter& report,
                     ExtractPlan& plan) {
  std::vector<Selector> selectors = make_selectors(names);
  bool walked = archive.for_each(kind::normal, [&](const Entry& e) {
    const std::string_view path = e.path();
    if (!selected(path, selectors)) return;
    if (path == "/") return;  // the output folder itself
    PathCheck check = check_entry_path(path);
    if (!check.ok()) {
      report.entry_error(path, "refused: " + check.refusal);
      return;
    }
    const ExtractJob job{e.start(), e.length(), e.space(), e.is_dir(), plan.paths.keep(check.relative)};
    (job.folder ? plan.folders : plan.files).push_back(job);
  });
  if (!walked) report.error("the directory could not be read to its end");
  for (const Selector& s : selectors)
    if (!s.used) report.entry_error(s.typed, "no normal file or folder of that name in the archive");

  // Stream order (as stream_order_less): plain files first, then by start;
  // sorted as keys, then copied into place once.
  struct Key {
    bool compressed;
    std::uint64_t start;
    std::size_t index;  // ties keep directory order
  };
  std::vector<Key> keys;
  keys.reserve(plan.files.size());
  for (std::size_t i = 0; i < plan.files.size(); ++i)
    keys.push_back({plan.files[i].compressed(), plan.files[i].start, i});
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return std::tuple(a.compressed, a.start, a.index) < std::tuple(b.compressed, b.start, b.index);
  });
  std::vector<ExtractJob> sorted;
  sorted.reserve(plan.files.size());
  for (const Key& k : keys) sorted.push_back(plan.files[k.index]);
  plan.files = std::move(sorted);
  for (const ExtractJob& job : plan.files) plan.total_bytes += job.length;
  return walked;
}

}  // namespace quire::cli
