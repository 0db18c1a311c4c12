// Writing the files of an extraction plan, on one thread or several.
//
// With one worker the folders are made, then the files written in stream
// order, on the calling thread, through the Archive already open. With
// more, the folders are made on a thread of their own, the plan is split
// into units (extract_units.h) and each worker takes the next unit from a
// shared counter until none is left; the calling thread is the first
// worker, and every other one (a crew of helpers, started while the work is
// split) opens the archive again for a decoder and block cache of its own,
// and the output folder again for a tree of its own. The workers share
// nothing else but the progress counters and the reporter, which writes a
// message at a time; they hold no lock while they read and write. Messages
// may come in another order than with one worker; the files written and the
// messages themselves are the same.
#ifndef QUIRE_CLI_EXTRACT_WORKERS_H
#define QUIRE_CLI_EXTRACT_WORKERS_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/extract_plan.h"
#include "cli/extract_units.h"
#include "cli/output_tree.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "quire/archive.hpp"

namespace quire::cli {

struct WriteSettings {
  std::string archive_path;  // opened again by each worker after the first (HeldArchiveFile::path)
  bool force = false;        // overwrite existing regular files
  int workers = 1;           // at least 1; no more are started than there are units
};

// How plan.files are shared out among settings.workers workers
// (extract_units.h): all in one unit for one worker.
WorkSplit split_among_workers(const Archive& archive, const ExtractPlan& plan, const WriteSettings& settings);

// Makes the plan's folders below `tree`. With several workers they are made
// on a thread of its own, through a tree of its own, while the work is
// split and the files written (the files a folder entry could clash with
// are deferred until they are made, extract_units.h); with one, or when no
// thread can be started, right away. Each folder that cannot be made is
// reported. `plan` and `report` must outlive the maker.
class FolderMaker {
 public:
  FolderMaker(OutputTree& tree, const ExtractPlan& plan, const WriteSettings& settings, Reporter& report);
  FolderMaker(const FolderMaker&) = delete;
  FolderMaker& operator=(const FolderMaker&) = delete;
  ~FolderMaker() { finish(); }

  // Returns once every folder is made (or reported).
  void finish();

 private:
  std::thread thread_;
};

struct SharedWork;

// The helper workers, settings.workers - 1 threads at most. Up to
// kEarlyHelpersPerCore per core (and none beyond one per file after the
// first) are started before the work is split and wait until write_files
// hands it to them; started later, while the first workers already read and
// write, starting a thread took up to several milliseconds each. When more
// are asked for, the rest are started once the units are known, up to one
// per unit after the first. A helper opens the archive and the output folder
// again (while it waits, when started early); one that cannot, or that
// cannot be started, takes no unit. No more are started than the limit on
// open descriptors leaves room for, with room kept for the first worker and
// the folder maker: workers that took every descriptor at the start could
// then open no folder and create no file. `tree`, `settings` and `report` must
// outlive the crew, and only the thread that made the crew calls it.
class WorkerCrew {
 public:
  WorkerCrew(const OutputTree& tree, const ExtractPlan& plan, const WriteSettings& settings, Reporter& report);
  WorkerCrew(const WorkerCrew&) = delete;
  WorkerCrew& operator=(const WorkerCrew&) = delete;
  // Sends helpers still waiting away without work, and joins them all.
  ~WorkerCrew();

  static constexpr std::size_t kEarlyHelpersPerCore = 2;

  // Starts helpers until there are `helpers` (or no more can be started).
  void grow(std::size_t helpers);
  // Hands `shared` to every helper, then returns at once.
  void start(SharedWork& shared);
  // Returns once every helper has finished.
  void join();

 private:
  void help(OutputTree tree) noexcept;
  SharedWork* wait_for_work();

  const OutputTree& tree_;
  const WriteSettings& settings_;
  const std::size_t most_helpers_;  // that the descriptor limit leaves room for
  Reporter& report_;
  std::mutex lock_;
  std::condition_variable handed_over_;
  bool decided_ = false;         // the work was handed over, or there is none
  SharedWork* shared_ = nullptr;  // the work, once decided; null: none
  std::vector<std::jthread> threads_;
};

// Writes plan.files below `tree` as `split` shares them out, with the
// helpers of `crew`, while `folders` makes the plan's folders, and the
// deferred files once it is done. `archive` and `tree` are used by the
// calling thread only. Each file that cannot be created, read whole or
// written is reported; a damaged object leaves its file holding the bytes
// that could be read.
void write_files(const Archive& archive, const ExtractPlan& plan, const WorkSplit& split, OutputTree& tree,
                 const WriteSettings& settings, WorkerCrew& crew, FolderMaker& folders, Progress& progress,
                 Reporter& report);

}  // namespace quire::cli

#endif
