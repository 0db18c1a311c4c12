// Choosing what `quire extract` writes, and in which order.
//
// The plan is made in full before anything is written: the selected normal
// entries, their paths checked, folders apart from files, files in stream
// order. Each file job is independent of the others once the folders exist,
// so the files can be shared out among workers, each taking runs of the
// list (extract_units.h).
#ifndef QUIRE_CLI_EXTRACT_PLAN_H
#define QUIRE_CLI_EXTRACT_PLAN_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/copy_object.h"
#include "cli/path_store.h"
#include "cli/report.h"
#include "quire/archive.hpp"

namespace quire::cli {

// One entry to write. Only what writing it needs is kept, not the whole
// directory record (over 500 bytes, most of them an unused path buffer), so
// that a plan of a hundred thousand files stays small.
struct ExtractJob {
  std::uint64_t start;  // the entry's place within its section
  std::uint64_t length;
  std::int32_t space;         // CHM_SPACE_PLAIN or another section
  bool folder;                // a folder entry (its stored path ends in '/')
  std::string_view relative;  // checked relative path below the output folder, kept in a PathStore

  bool compressed() const { return space != CHM_SPACE_PLAIN; }
  // The entry's path as stored, for messages: a checked path is '/', the
  // relative path, and a final '/' for a folder.
  std::string path() const {
    std::string p;
    p.reserve(relative.size() + 2);
    (p += '/') += relative;
    if (folder) p += '/';
    return p;
  }
  // The directory entry to read the object by.
  Entry entry() const { return entry_to_read(start, length, space); }
};

struct ExtractPlan {
  std::vector<ExtractJob> folders;  // directory order, parents before children
  std::vector<ExtractJob> files;    // stream order
  std::uint64_t total_bytes = 0;    // of the files
  PathStore paths;                  // where the jobs' paths are kept
};

// Selects the normal entries of `archive`: all of them when `names` is
// empty, else those equal to a name or below a folder a name gives (case
// ignored, a leading '/' optional). Reports, and leaves out, entries whose
// paths are refused and names that select nothing. False when the directory
// could not be read to its end (reported too); the plan then holds what was
// read before.
bool plan_extraction(const Archive& archive, const std::vector<std::string>& names, Reporter& report,
                     ExtractPlan& plan);

}  // namespace quire::cli

#endif
