#include "cli/extract_workers.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/copy_object.h"
#include "cli/extract_units.h"
#include "cli/interruption.h"
#include "cli/output.h"
#include "cli/unit_dispenser.h"
#include "cli/usable_cores.h"

namespace quire::cli {

namespace {

// Units of compressed files are made this heavy, so that each worker gets
// several (the last ones to finish then leave the others idle only
// briefly), but no lighter than the minimum, so that the blocks decoded
// twice where a unit ends stay a small part of the unit's work.
constexpr std::uint64_t kUnitsPerWorker = 32;
constexpr std::uint64_t kMinUnitWeight = std::uint64_t{1} << 18;
// Creating a file, writing it and closing it costs the kernel about as much
// as decoding and writing 32 KiB: of extracting 20,000 files holding 177 MB
// with one worker, three quarters of the time go to the files' creation
// alone. Counting bytes only, a unit of 600 small files weighed what one of
// 90 average ones did and took five times as long, and the last such unit
// kept one worker busy long after the others had finished.
constexpr std::uint64_t kFileWeight = std::uint64_t{1} << 15;

// Descriptors a helper holds at most: its archive handle, its tree and the
// file it writes.
constexpr std::size_t kDescriptorsPerHelper = 1 + OutputTree::kMaxDescriptors + 1;
// Kept besides the helpers' share: the first worker's tree and file, the
// folder maker's tree, and a few for what the system and the library open
// on the way.
constexpr std::size_t kDescriptorsKept = 2 * OutputTree::kMaxDescriptors + 1 + 8;

// The descriptors this process has open, counted in /proc/self/fd; a guess
// where the system has no such folder.
std::size_t open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 16;
  std::size_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // not the folder's own
}

// How many helpers the limit on open descriptors leaves room for.
std::size_t helpers_room() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const std::size_t used = open_descriptors() + kDescriptorsKept;
  const auto most = static_cast<std::size_t>(limit.rlim_cur);
  return most > used ? (most - used) / kDescriptorsPerHelper : 0;
}

}  // namespace

// What the workers share. Only the dispenser changes while they run
// (besides the progress counters and the reporter, which guard themselves).
struct SharedWork {
  const ExtractPlan& plan;
  const WorkSplit& split;
  UnitDispenser& units;
  const WriteSettings& settings;
  Progress& progress;
  Reporter& report;
};

namespace {

// The folder each unit writes into first, as small numbers.
std::vector<std::uint32_t> folders_of_units(const ExtractPlan& plan, const WorkSplit& split) {
  std::unordered_map<std::string_view, std::uint32_t> ids;  // views into the plan's paths
  std::vector<std::uint32_t> folder_of_unit;
  folder_of_unit.reserve(split.units.size());
  for (const WorkUnit& unit : split.units) {
    std::string_view folder;
    if (unit.first < unit.end) {
      const std::string_view path = plan.files[unit.first].relative;
      const std::size_t slash = path.rfind('/');
      folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }
    auto [at, inserted] = ids.emplace(folder, static_cast<std::uint32_t>(ids.size()));
    folder_of_unit.push_back(at->second);
  }
  return folder_of_unit;
}

// Writes one file job. A damaged object leaves a new file holding the bytes
// that could be read, and a file it would replace as it was. A file that
// cannot be written (a full disk) is removed. Once the run is interrupted
// nothing more is written, and a file cut short by it is removed.
void extract_file(const Archive& archive, const ExtractJob& job, bool force, OutputTree& tree,
                  std::span<std::uint8_t> buffer, Progress& progress, Reporter& report) {
  if (Interruption::interrupted()) return;
  std::string error;
  NewFile file = tree.create_file(job.relative, force, error);
  if (file.fd < 0) {
    report.entry_error(job.path(), error);
    progress.advance(job.length);
    return;
  }
  const Entry entry = job.entry();
  int write_errno = 0;
  bool stopped = false;
  CopyResult copied = copy_object(archive, entry, buffer, [&](std::span<const std::uint8_t> piece) {
    if (Interruption::interrupted()) {
      stopped = true;
      return false;
    }
    if (!write_all(file.fd, piece.data(), piece.size())) {
      write_errno = errno;
      return false;
    }
    progress.advance(piece.size());
    return true;
  });
  if (stopped) {
    tree.abandon_file(job.relative, file, true);
    return;
  }
  // What was not copied still counts towards the bar's end.
  progress.advance(job.length - copied.bytes_read);
  // A file that replaces one takes its place only when whole, and a file
  // that could not be written whole is not left under its name.
  const bool replacing = !file.aside.empty();
  if (copied.sink_failed || (replacing && !copied.read_whole)) {
    tree.abandon_file(job.relative, file, copied.sink_failed);
    const std::string what = copied.sink_failed ? std::string("cannot write the file: ") + std::strerror(write_errno)
                                                : describe_short_read(copied, entry);
    report.entry_error(job.path(), what + (replacing ? "; the file that was there is kept" : ""));
  } else if (!tree.finish_file(job.relative, file, error)) {
    report.entry_error(job.path(), error);
  } else if (!copied.read_whole) {
    report.entry_error(job.path(), describe_short_read(copied, entry) + "; the file holds what was read");
  }
}

// Writes file i of the plan, unless a file before it has its path.
void extract_planned_file(const Archive& archive, const SharedWork& shared, std::size_t i, OutputTree& tree,
                          std::span<std::uint8_t> buffer) {
  const ExtractJob& job = shared.plan.files[i];
  if (shared.split.repeated[i]) {
    if (Interruption::interrupted()) return;
    shared.report.entry_error(job.path(), "another entry of the archive before it has this name; not written");
    shared.progress.advance(job.length);
    return;
  }
  extract_file(archive, job, shared.settings.force, tree, buffer, shared.progress, shared.report);
}

// Takes units until none is left, and writes their files in order.
void work(const Archive& archive, OutputTree& tree, SharedWork& shared) {
  std::vector<std::uint8_t> buffer(kCopyPieceBytes);
  const std::vector<WorkUnit>& units = shared.split.units;
  std::optional<std::size_t> done;
  while (std::optional<std::size_t> next = shared.units.next(done)) {
    const std::size_t u = *next;
    done = u;
    for (std::size_t i = units[u].first; i < units[u].end; ++i) {
      if (shared.split.deferred[i]) continue;
      extract_planned_file(archive, shared, i, tree, buffer);
    }
  }
}

// Makes the plan's folders, in directory order (parents first).
void make_folders(OutputTree& tree, const ExtractPlan& plan, Reporter& report) {
  std::string error;
  for (const ExtractJob& job : plan.folders)
    if (!tree.make_dirs(job.relative, error)) report.entry_error(job.path(), error);
}

}  // namespace

WorkerCrew::WorkerCrew(const OutputTree& tree, const ExtractPlan& plan, const WriteSettings& settings,
                       Reporter& report)
    : tree_(tree), settings_(settings), most_helpers_(settings.workers > 1 ? helpers_room() : 0), report_(report) {
  const std::size_t cores = usable_cores();
  grow(std::min({static_cast<std::size_t>(std::max(settings.workers, 1)) - 1,
                 plan.files.empty() ? 0 : plan.files.size() - 1, kEarlyHelpersPerCore * cores}));
}

void WorkerCrew::grow(std::size_t helpers) {
  helpers = std::min(helpers, most_helpers_);
  if (helpers <= threads_.size()) return;
  threads_.reserve(helpers);
  while (threads_.size() < helpers) {
    std::string error;
    std::optional<OutputTree> own_tree = tree_.another(error);
    if (!own_tree) break;  // no descriptor left: fewer workers do the work
    try {
      threads_.emplace_back([this](OutputTree t) noexcept { help(std::move(t)); }, std::move(*own_tree));
    } catch (const std::system_error&) {
      break;  // no thread: likewise
    }
  }
}

WorkerCrew::~WorkerCrew() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    decided_ = true;  // a helper still waiting gets no work
  }
  handed_over_.notify_all();
  join();
}

void WorkerCrew::start(SharedWork& shared) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!decided_) shared_ = &shared;
    decided_ = true;
  }
  handed_over_.notify_all();
}

void WorkerCrew::join() {
  for (std::jthread& t : threads_)
    if (t.joinable()) t.join();
}

SharedWork* WorkerCrew::wait_for_work() {
  std::unique_lock<std::mutex> guard(lock_);
  handed_over_.wait(guard, [this] { return decided_; });
  return shared_;
}

// A helper, with its own handle on the archive, opened while it waits. One
// that cannot open the archive takes no unit: the others write its share.
void WorkerCrew::help(OutputTree tree) noexcept {
  try {
    std::optional<Archive> archive = Archive::open(settings_.archive_path);
    SharedWork* shared = wait_for_work();
    if (archive && shared != nullptr) work(*archive, tree, *shared);
  } catch (const std::exception& e) {
    report_.error(std::string("internal error: ") + e.what());
  } catch (...) {
    report_.error("internal error");
  }
}

WorkSplit split_among_workers(const Archive& archive, const ExtractPlan& plan, const WriteSettings& settings) {
  WorkSplit split;
  if (settings.workers > 1) {
    const std::uint64_t per_worker =
        compressed_weight(plan.files, kFileWeight) / static_cast<std::uint64_t>(settings.workers);
    const UnitSize size{std::max(kMinUnitWeight, per_worker / kUnitsPerWorker), kFileWeight};
    split = split_work(plan.files, read_stream_geometry(archive), size, plan.folders);
  } else {
    split.units.push_back({0, plan.files.size()});
    split.deferred.assign(plan.files.size(), false);
    split.repeated = find_repeated_paths(plan.files, nullptr);
  }
  return split;
}

FolderMaker::FolderMaker(OutputTree& tree, const ExtractPlan& plan, const WriteSettings& settings, Reporter& report) {
  if (settings.workers > 1 && !plan.folders.empty()) {
    std::string error;
    if (std::optional<OutputTree> own_tree = tree.another(error)) {
      try {
        thread_ = std::thread(
            [&plan, &report](OutputTree folder_tree) noexcept {
              try {
                make_folders(folder_tree, plan, report);
              } catch (...) {
                report.error("internal error");
              }
            },
            std::move(*own_tree));
        return;
      } catch (const std::system_error&) {
        // no thread: made right away
      }
    }
  }
  make_folders(tree, plan, report);
}

void FolderMaker::finish() {
  if (thread_.joinable()) thread_.join();
}

void write_files(const Archive& archive, const ExtractPlan& plan, const WorkSplit& split, OutputTree& tree,
                 const WriteSettings& settings, WorkerCrew& crew, FolderMaker& folders, Progress& progress,
                 Reporter& report) {
  // No more workers than units; the calling thread is one of them. A
  // helper started early beyond the units finds none left.
  const std::size_t workers = std::min(static_cast<std::size_t>(std::max(settings.workers, 1)), split.units.size());
  UnitDispenser dispenser(folders_of_units(plan, split), workers);
  SharedWork shared{plan, split, dispenser, settings, progress, report};
  if (workers > 1) crew.grow(workers - 1);
  crew.start(shared);
  {
    // The helpers use `shared` until they are joined, also when this
    // thread's own work throws.
    struct JoinAtExit {
      WorkerCrew& crew;
      ~JoinAtExit() { crew.join(); }
    } join_at_exit{crew};
    work(archive, tree, shared);
  }  // joined before the deferred files are written

  folders.finish();
  std::vector<std::uint8_t> buffer;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    if (!split.deferred[i]) continue;
    if (buffer.empty()) buffer.resize(kCopyPieceBytes);
    extract_planned_file(archive, shared, i, tree, buffer);
  }
}

}  // namespace quire::cli
