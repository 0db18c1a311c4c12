// quire ls: the entries of an archive, or the direct children of one folder.
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/folder_children.h"
#include "cli/open_archive.h"
#include "cli/output.h"
#include "cli/report.h"

namespace quire::cli {

namespace {

// An absent folder asks for the whole archive. One that is given, even as an empty string, leads
// to the lookup and the folder walk instead.
struct LsOptions {
  std::string archive;
  std::optional<std::string> folder;
  bool long_format = false;
  bool all = false;
  bool json = false;
};

// The kinds are bits, tested in a fixed order: normal wins over special, and whatever has neither
// bit is called meta.
const char* class_name(int kinds) {
  if (kinds & kind::normal) return "normal";
  if (kinds & kind::special) return "special";
  return "meta";
}

// Prints each entry as it is added, as a text line or as an element of one JSON array. finish()
// must follow the last add(); in text form it does nothing.
class Lister {
 public:
  explicit Lister(const LsOptions& opts) : opts_(opts) {}

  // An implied entry is a folder the archive holds no entry of: it has no
  // section, offset or length ("-" and null).
  void add(const Entry& e, bool implied = false) {
    if (opts_.json) {
      using Json = nlohmann::ordered_json;
      // The path goes in as stored, since the terminal escaping belongs to the text form alone.
      json_.add({{"path", e.path()},
                 {"section", implied ? Json(nullptr) : Json(e.space())},
                 {"offset", implied ? Json(nullptr) : Json(e.start())},
                 {"length", implied ? Json(nullptr) : Json(e.length())},
                 {"type", e.is_dir() ? "dir" : "file"},
                 {"class", class_name(e.kinds())}});
      return;
    }
    std::string line;
    if (opts_.long_format) {
      char fields[64];
      // The dashes use the same column widths as the numbers below, so implied folders line up
      // with real entries. The longest numeric line takes 55 characters and a final zero: 11 for
      // the section, 20 for each of the other two, and 4 spaces.
      if (implied)
        std::snprintf(fields, sizeof fields, "- %10s %10s  ", "-", "-");
      else
        std::snprintf(fields, sizeof fields, "%" PRId32 " %10" PRIu64 " %10" PRIu64 "  ", e.space(), e.start(),
                      e.length());
      line = fields;
    }
    line += escape_for_terminal(e.path());
    line += '\n';
    print(line);
  }

  void finish() {
    if (opts_.json) json_.finish();
  }

 private:
  // Held by reference, so the options must outlive the lister.
  const LsOptions& opts_;
  JsonArrayPrinter json_;
};

int run_ls(const LsOptions& opts) {
  Reporter report(opts.archive);
  std::optional<Archive> archive = open_archive(opts.archive, report);
  if (!archive) return report.exit_status();

  // The walks see every entry; the hidden ones are dropped here, so that a
  // folder holding only hidden entries still counts as found.
  const int shown = opts.all ? kind::any : kind::normal;
  Lister lister(opts);
  auto visit = [&](const Entry& e) {
    if (e.kinds() & shown) lister.add(e);
  };

  bool walked = true;
  std::optional<Entry> named;
  // Looked up before any walk, because the result decides between listing one file and walking a
  // folder, and later helps to tell an empty folder from one that does not exist.
  if (opts.folder) named = resolve_user_path(*archive, *opts.folder);
  if (!opts.folder) {
    walked = archive->for_each(kind::any, visit);
  } else if (named && !named->is_dir()) {
    // The class filter is not applied here: a special or meta file asked for by name is listed
    // without -a.
    lister.add(*named);  // a file named where a folder was expected is listed alone, as ls does
  } else {
    const std::string folder = folder_prefix_for(*opts.folder);
    const FolderWalk children = walk_folder_children(*archive, folder, [&](const Entry& e, bool implied) {
      if (e.kinds() & shown) lister.add(e, implied);
    });
    walked = children.walked;
    // Only a completed walk can show that a folder is missing. One that has an entry of its own
    // but nothing below it is found, and lists nothing without an error.
    if (walked && children.below == 0 && !named && !archive->resolve(folder)) {
      report.entry_error(*opts.folder, "no such folder in the archive");
      return report.exit_status();
    }
  }
  // Reached after a walk cut short as well, so the entries already listed are followed by a proper
  // finish and only then by the error.
  lister.finish();
  if (!walked) report.error("the directory could not be read to its end");
  if (!finish_stdout()) report.error_about("standard output", stdout_failure());
  return report.exit_status();
}

}  // namespace

Command add_ls_command(CLI::App& parent) {
  auto opts = std::make_shared<LsOptions>();
  CLI::App* app = parent.add_subcommand("ls", "List the entries of an archive, or of one folder in it");
  app->add_option("ARCHIVE", opts->archive, "The archive (.chm file)")->required()->type_name("");
  // The field is an optional, which stays empty when the argument is left out; run_ls relies on
  // that to choose the full listing.
  app->add_option("FOLDER", opts->folder,
                  "List only the direct children of this folder\n(case is ignored; the leading '/' may be left out)")
      ->type_name("");
  app->add_flag("-l,--long", opts->long_format,
                "Also show each entry's section (0 plain, 1 compressed),\noffset in its section and length");
  app->add_flag("-a,--all", opts->all,
                "Include the meta entries (not beginning with '/') and\nthe special ones ('/#...', '/$...')");
  app->add_flag(
      "--json", opts->json,
      "Print one JSON array: path, section, offset, length,\ntype (file, dir), class (normal, special, meta)");
  app->footer(
      "One path per line by default. In text output, control characters (bidirectional-text\n"
      "controls and line separators too) and bytes that are not UTF-8 are shown as \\xHH and a\n"
      "backslash as \\\\; JSON strings replace bad bytes by U+FFFD and write those characters\n"
      "as \\uXXXX escapes.");
  // The closure's copy of the pointer keeps the options alive for the run, and with them the
  // reference the lister holds.
  return {app, [opts] { return run_ls(*opts); }};
}

}  // namespace quire::cli
