// quire extract: writes the normal files of an archive below a folder.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/extract_plan.h"
#include "cli/extract_workers.h"
#include "cli/interruption.h"
#include "cli/open_archive.h"
#include "cli/output_tree.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/usable_cores.h"

namespace quire::cli {

namespace {

// The cast to int cannot overflow, given that bound. It runs when the option is declared, for the
// help text, and again in run_extract when no -j was given.
int default_jobs() { return static_cast<int>(usable_cores()); }  // at most 1024

// A number of workers as typed: decimal digits only (a conversion of the
// option parser's own would also take signs, spaces, octal and
// hexadecimal). 0 when it is none, or does not fit an int.
int parse_jobs(std::string_view value) {
  int n = 0;
  // from_chars alone would take a leading minus sign and would stop without an error at the first
  // character that is no digit, so the whole string is checked beforehand.
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Digits too many for an int, such as 99999999999, set ec and give 0, just as "0" and "000" do
  // by plain conversion; a caller that must tell these apart has to look at the digits itself.
  return ec == std::errc() && end == value.data() + value.size() ? n : 0;
}

struct ExtractOptions {
  std::string archive;
  std::string directory = ".";
  std::vector<std::string> paths;
  bool force = false;
  std::string jobs;  // as given, checked to be a decimal number of at least 1; empty: not given
};

// Opens the archive, then the output folder, and returns early with the reporter's status when one
// of them fails, so no plan is made and no worker started without both.
int run_extract(const ExtractOptions& opts) {
  Reporter report(opts.archive);
  // Held for the whole run: every worker opens this very file.
  std::optional<HeldArchiveFile> file = HeldArchiveFile::open(opts.archive, report);
  if (!file) return report.exit_status();
  std::optional<Archive> archive = open_archive(*file, report);
  if (!archive) return report.exit_status();

  std::string error;
  std::optional<OutputTree> tree = OutputTree::open(opts.directory, error);
  if (!tree) {
    report.error_about(opts.directory, error);
    return report.exit_status();
  }
  // The archive may itself lie in the output folder, where --force could otherwise let an entry of
  // the same name replace the file that is being read.
  if (file->id()) tree->never_overwrite(*file->id());

  ExtractPlan plan;
  plan_extraction(*archive, opts.paths, report, plan);

  // The total comes from the plan, so plan_extraction must have filled it before this line.
  Progress progress(plan.total_bytes);
  // From here on the reporter's lines go through progress, which the lambda holds by reference: no
  // line may be reported once progress is gone.
  report.set_line_writer([&progress](std::string_view line) { progress.write_line(line); });
  // An empty string means that -j was not given. Any other has passed the option's check, so
  // parse_jobs gives at least 1 here.
  const WriteSettings settings{file->path(), opts.force, opts.jobs.empty() ? default_jobs() : parse_jobs(opts.jobs)};
  // Constructed before the first worker and finished after the last has stopped, so that all
  // writing lies between the two.
  Interruption interruption;
  {
    // The inner scope is there for the destructors: at its closing brace folders and then crew are
    // destroyed, and only after that may progress be finished and the interruption looked at.
    WorkerCrew crew(*tree, plan, settings, report);      // waiting while the work is split
    FolderMaker folders(*tree, plan, settings, report);  // with several workers, while the work is split and done
    const WorkSplit split = split_among_workers(*archive, plan, settings);
    write_files(*archive, plan, split, *tree, settings, crew, folders, progress, report);
  }  // every worker has stopped
  progress.finish();
  // 0 means that no signal came, and the run ends with the reporter's status. The message is true
  // only because the workers have stopped by now.
  if (const int signal = interruption.finish()) {
    report.error("interrupted: the files written so far are whole; the ones being written were removed");
    Interruption::end_by_signal(signal);
  }
  return report.exit_status();
}

}  // namespace

Command add_extract_command(CLI::App& parent) {
  // The parser writes into these fields after this function has returned. The closure returned
  // below shares their ownership, which keeps them alive through parsing and the run.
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
  // The help text is put together here, so default_jobs runs even when another subcommand is then
  // chosen.
  app->add_option("-j,--jobs", opts->jobs,
                  "Decode and write with N workers at once (default: the number\nof cores it may run on or its CPU quota allows,\n" +
                      std::to_string(default_jobs()) + " here); 1 writes the files one by one")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& value) {
            // The minus sign is cut off only to choose the fitting message: "-3" is told that at
            // least 1 is needed, while "-" and "-x" are no whole numbers.
            const bool negative = value.starts_with('-');
            const std::string_view digits = std::string_view(value).substr(negative ? 1 : 0);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
              return "the number of workers must be a whole number, not '" + value + "'";
            if (negative || digits.find_first_not_of('0') == std::string_view::npos)
              return std::string("the number of workers must be at least 1");
            // Zeros were turned away above, so a 0 can now only mean a number too large for an
            // int, such as 2147483648 where an int has 32 bits.
            if (parse_jobs(digits) == 0) return "the number of workers is too large: " + value;
            // An empty string is how a CLI11 validator says that the value is accepted.
            return std::string();
          },
          "", "at least 1"));
  app->footer(
      "Entries whose paths could lead outside the folder ('..' or '.' components, empty components,\n"
      "backslashes, ASCII control characters, over-long names) are refused and reported; links\n"
      "already in the folder are never followed. Of entries with one name, the first in the archive is\n"
      "written. A damaged object is reported and its file keeps the bytes that could be read; the\n"
      "other files are still written. Exit status 1 when anything failed. Interrupted, it removes the\n"
      "files it was writing. A progress bar is shown when standard error is a terminal. Each worker\n"
      "holds a decoder and buffers of its own (up to 4.2 MiB) and a cache of five content blocks (up\n"
      "to 10 MiB); the files and messages are the same for every -j, though messages may come in\n"
      "another order.");
  return {app, [opts] { return run_extract(*opts); }};
}

}  // namespace quire::cli
