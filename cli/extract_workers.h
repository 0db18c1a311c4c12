// Writing the files of an extraction plan, on one thread or several.
//
// With one worker the folders are made, then the files written in stream
// order, on the calling thread, through the Archive already open. With
// more, the folders are made on a thread of their own, the plan is split
// into units (extract_units.h) and each worker takes the next unit from a
// shared counter until none is left; the calling thread is the first
// worker, and every other one opens the archive again for a decoder and
// block cache of its own, and the output folder again for a tree of its
// own. The workers share nothing else but the progress counters and the
// reporter, which writes a message at a time; they hold no lock while they
// read and write. Messages may come in another order than with one worker;
// the files written and the messages themselves are the same.
#ifndef QUIRE_CLI_EXTRACT_WORKERS_H
#define QUIRE_CLI_EXTRACT_WORKERS_H

#include <string>
#include <thread>

#include "cli/extract_plan.h"
#include "cli/extract_units.h"
#include "cli/output_tree.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "quire/archive.hpp"

namespace quire::cli {

struct WriteSettings {
  std::string archive_path;  // opened again by each worker after the first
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

// Writes plan.files below `tree` as `split` shares them out, while
// `folders` makes the plan's folders, and the deferred files once it is
// done. `archive` and `tree` are used by the calling thread only. Each file
// that cannot be created, read whole or written is reported; a damaged
// object leaves its file holding the bytes that could be read.
void write_files(const Archive& archive, const ExtractPlan& plan, const WorkSplit& split, OutputTree& tree,
                 const WriteSettings& settings, FolderMaker& folders, Progress& progress, Reporter& report);

}  // namespace quire::cli

#endif
