#include "cli/extract_plan.h"

#include <algorithm>
#include <cstring>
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

std::vector<Selector> make_selectors(const std::vector<std::string>& names) {
  std::vector<Selector> selectors;
  for (const std::string& name : names) {
    Selector s;
    s.typed = name;
    s.below = folder_prefix_for(name);
    s.path = s.below.size() > 1 ? s.below.substr(0, s.below.size() - 1) : s.below;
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

// What a walk of the directory fills in.
struct PlanWalk {
  std::vector<Selector>& selectors;
  Reporter& report;
  ExtractPlan& plan;
};

// Takes one normal entry into the plan. Called by the C walk with the
// walk's own record, which it reads in place (an Entry would copy all of its
// path buffer); nothing is thrown through the walk: an exception ends it as
// a failure.
int plan_entry(chmArchive*, chmUnitInfo* ui, void* context) noexcept {
  try {
    PlanWalk& walk = *static_cast<PlanWalk*>(context);
    const std::string_view path = ui->path;  // NUL-terminated within the record
    if (!selected(path, walk.selectors)) return CHM_VISIT_NEXT;
    if (path == "/") return CHM_VISIT_NEXT;  // the output folder itself
    PathCheck check = check_entry_path(path);
    if (!check.ok()) {
      walk.report.entry_error(path, "refused: " + check.refusal);
      return CHM_VISIT_NEXT;
    }
    const bool folder = path.ends_with('/');
    const ExtractJob job{ui->start, ui->length, ui->space, folder, walk.plan.paths.keep(check.relative)};
    (folder ? walk.plan.folders : walk.plan.files).push_back(job);
    return CHM_VISIT_NEXT;
  } catch (...) {
    return CHM_VISIT_FAIL;
  }
}

// The indices of `files` in stream order (as stream_order_less): plain files
// first, then by start, ties in directory order. A stable radix sort, one
// byte of the start at a time from the lowest, skipping bytes that all starts
// share, and last on plain or compressed.
std::vector<std::size_t> stream_order(const std::vector<ExtractJob>& files) {
  std::vector<std::size_t> order(files.size()), spare(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) order[i] = i;
  std::uint64_t all_ones = UINT64_MAX, any_ones = 0;
  for (const ExtractJob& job : files) {
    all_ones &= job.start;
    any_ones |= job.start;
  }
  const std::uint64_t varying = all_ones ^ any_ones;
  for (unsigned shift = 0; shift < 64; shift += 8) {
    if (((varying >> shift) & 0xFF) == 0) continue;
    std::size_t next[257] = {};
    for (const ExtractJob& job : files) ++next[((job.start >> shift) & 0xFF) + 1];
    for (unsigned b = 1; b < 257; ++b) next[b] += next[b - 1];
    for (std::size_t i : order) spare[next[(files[i].start >> shift) & 0xFF]++] = i;
    order.swap(spare);
  }
  std::size_t plain = 0;
  for (const ExtractJob& job : files) plain += job.compressed() ? 0 : 1;
  std::size_t next[2] = {0, plain};
  for (std::size_t i : order) spare[next[files[i].compressed() ? 1 : 0]++] = i;
  order.swap(spare);
  return order;
}

}  // namespace

bool plan_extraction(const Archive& archive, const std::vector<std::string>& names, Reporter& report,
                     ExtractPlan& plan) {
  std::vector<Selector> selectors = make_selectors(names);
  PlanWalk walk{selectors, report, plan};
  const bool walked = chm_enumerate(archive.handle(), kind::normal, &plan_entry, &walk) == 1;
  if (!walked) report.error("the directory could not be read to its end");
  for (const Selector& s : selectors)
    if (!s.used) report.entry_error(s.typed, "no normal file or folder of that name in the archive");

  std::vector<ExtractJob> sorted;
  sorted.reserve(plan.files.size());
  for (std::size_t i : stream_order(plan.files)) sorted.push_back(plan.files[i]);
  plan.files = std::move(sorted);
  for (const ExtractJob& job : plan.files) plan.total_bytes += job.length;
  return walked;
}

}  // namespace quire::cli
