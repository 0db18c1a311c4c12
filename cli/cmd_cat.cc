// quire cat: the raw bytes of objects, one after another, to standard output.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/copy_object.h"
#include "cli/folder_children.h"
#include "cli/open_archive.h"
#include "cli/output.h"
#include "cli/report.h"

namespace quire::cli {

namespace {

struct CatOptions {
  std::string archive;
  std::vector<std::string> paths;
};

int run_cat(const CatOptions& opts) {
  Reporter report(opts.archive);
  std::optional<Archive> archive = open_archive(opts.archive, report);
  if (!archive) return report.exit_status();

  std::vector<std::uint8_t> buffer(kCopyPieceBytes);
  std::optional<FolderIndex> folders;  // walked at the first name not found, for all of them
  for (const std::string& name : opts.paths) {
    std::optional<Entry> entry = resolve_user_path(*archive, name);
    const std::string folder = folder_prefix_for(name);
    // A folder's entry ends in '/', which a user may leave out.
    if (!entry) entry = archive->resolve(folder);
    if (!entry) {
      // Many writers store no folder entries: a folder is then known only
      // from what lies in it.
      if (!folders) folders.emplace(*archive);
      const std::optional<bool> folder_found = folders->holds_entries(folder);
      if (!folder_found)
        report.entry_error(name, "not found; the directory is damaged, and may hold it where it cannot be read");
      else if (*folder_found)
        report.entry_error(folder, "is a folder");
      else
        report.entry_error(name, "not found in the archive");
      continue;
    }
    if (entry->is_dir()) {
      report.entry_error(entry->path(), "is a folder");
      continue;
    }
    int write_errno = 0;
    CopyResult copied = copy_object(*archive, *entry, buffer, [&](std::span<const std::uint8_t> piece) {
      if (write_all(STDOUT_FILENO, piece.data(), piece.size())) return true;
      write_errno = errno;
      return false;
    });
    if (copied.sink_failed) {
      // Nothing more can reach the reader; the other objects are not tried.
      report.error_about("standard output", std::string("write error: ") + std::strerror(write_errno));
      return report.exit_status();
    }
    if (!copied.read_whole) report.entry_error(entry->path(), describe_short_read(copied, *entry));
  }
  return report.exit_status();
}

}  // namespace

Command add_cat_command(CLI::App& parent) {
  auto opts = std::make_shared<CatOptions>();
  CLI::App* app = parent.add_subcommand("cat", "Write the raw bytes of objects to standard output");
  app->add_option("ARCHIVE", opts->archive, "The archive (.chm file)")->required()->type_name("");
  app->add_option("PATH", opts->paths,
                  "Objects to write, in this order (case is ignored;\nthe leading '/' may be left out)")
      ->required()
      ->type_name("");
  app->footer(
      "An object that is missing or cannot be read whole is reported and the others are still\n"
      "written; the exit status is then 1.");
  return {app, [opts] { return run_cat(*opts); }};
}

}  // namespace quire::cli
