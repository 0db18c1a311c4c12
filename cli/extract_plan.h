// Choosing what `quire extract` writes, and in which order.
//
// The plan is made in full before anything is written: the selected normal
// entries, their paths checked, folders apart from files, files in stream
// order. Each file job is independent of the others once the folders exist,
// so the files may later be shared out among workers (each with its own
// Archive, taking contiguous runs of the list so that a content block is
// still decoded once); today they are written one after another.
#ifndef QUIRE_CLI_EXTRACT_PLAN_H
#define QUIRE_CLI_EXTRACT_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/report.h"
#include "quire/archive.hpp"

namespace quire::cli {

struct ExtractJob {
  Entry entry;
  std::vector<std::string> components;  // checked relative path below the output folder
};

struct ExtractPlan {
  std::vector<ExtractJob> folders;  // directory order, parents before children
  std::vector<ExtractJob> files;    // stream order
  std::uint64_t total_bytes = 0;    // of the files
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
