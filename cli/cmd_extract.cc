// quire extract: writes the normal files of an archive below a folder.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/copy_object.h"
#include "cli/extract_plan.h"
#include "cli/open_archive.h"
#include "cli/output.h"
#include "cli/output_tree.h"
#include "cli/progress.h"
#include "cli/report.h"

namespace quire::cli {

namespace {

struct ExtractOptions {
  std::string archive;
  std::string directory = ".";
  std::vector<std::string> paths;
  bool force = false;
};

// Writes one file job. A damaged object leaves its file holding the bytes
// that could be read.
void extract_file(const Archive& archive, const ExtractJob& job, const ExtractOptions& opts, OutputTree& tree,
                  std::span<std::uint8_t> buffer, Progress& progress, Reporter& report) {
  std::string error;
  int fd = tree.create_file(job.components, opts.force, error);
  if (fd < 0) {
    report.entry_error(job.entry.path(), error);
    progress.advance(job.entry.length());
    return;
  }
  int write_errno = 0;
  CopyResult copied = copy_object(archive, job.entry, buffer, [&](std::span<const std::uint8_t> piece) {
    if (!write_all(fd, piece.data(), piece.size())) {
      write_errno = errno;
      return false;
    }
    progress.advance(piece.size());
    return true;
  });
  if (::close(fd) != 0 && write_errno == 0 && !copied.sink_failed) write_errno = errno;
  // What was not copied still counts towards the bar's end.
  progress.advance(job.entry.length() - copied.bytes_read);
  if (copied.sink_failed || write_errno != 0)
    report.entry_error(job.entry.path(), std::string("cannot write the file: ") + std::strerror(write_errno));
  else if (!copied.read_whole)
    report.entry_error(job.entry.path(), describe_short_read(copied, job.entry) + "; the file holds what was read");
}

int run_extract(const ExtractOptions& opts) {
  Reporter report(opts.archive);
  std::optional<Archive> archive = open_archive(opts.archive, report);
  if (!archive) return report.exit_status();

  std::string error;
  std::optional<OutputTree> tree = OutputTree::open(opts.directory, error);
  if (!tree) {
    report.error_about(opts.directory, error);
    return report.exit_status();
  }

  ExtractPlan plan;
  plan_extraction(*archive, opts.paths, report, plan);

  for (const ExtractJob& job : plan.folders)
    if (!tree->make_dirs(job.components, error)) report.entry_error(job.entry.path(), error);

  Progress progress(plan.total_bytes);
  report.set_before_message([&progress] { progress.clear(); });
  std::vector<std::uint8_t> buffer(kCopyPieceBytes);
  for (const ExtractJob& job : plan.files) extract_file(*archive, job, opts, *tree, buffer, progress, report);
  progress.finish();
  return report.exit_status();
}

}  // namespace

Command add_extract_command(CLI::App& parent) {
  auto opts = std::make_shared<ExtractOptions>();
  CLI::App* app = parent.add_subcommand("extract", "Write the normal files of an archive below a folder");
  app->add_option("ARCHIVE", opts->archive, "The archive (.chm file)")->required()->type_name("");
  app->add_option("PATH", opts->paths,
                  "Extract only these files, and the files below these folders\n"
                  "(case is ignored; the leading '/' may be left out)")
      ->type_name("");
  app->add_option("-C,--directory", opts->directory, "Existing folder to write into (default: the current one)")
      ->type_name("DIR");
  app->add_flag("-f,--force", opts->force,
                "Overwrite existing regular files (never a link, nor a file\nwith another hard link)");
  app->footer(
      "Entries whose paths could lead outside the folder ('..' or '.' components, empty components,\n"
      "backslashes, control characters, over-long names) are refused and reported; links already in\n"
      "the folder are never followed. A damaged object is reported and its file keeps the bytes that\n"
      "could be read; the other files are still written. Exit status 1 when anything failed. A\n"
      "progress bar is shown when standard error is a terminal.");
  return {app, [opts] { return run_extract(*opts); }};
}

}  // namespace quire::cli
