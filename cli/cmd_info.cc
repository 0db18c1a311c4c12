// quire info: what an archive says of itself (/#SYSTEM) and its container facts.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/commands.h"
#include "cli/container_facts.h"
#include "cli/copy_object.h"
#include "cli/open_archive.h"
#include "cli/output.h"
#include "cli/report.h"
#include "cli/system_info.h"

namespace quire::cli {

namespace {

// Real /#SYSTEM objects hold a few hundred bytes; more than this is not read.
constexpr std::uint64_t kMaxSystemBytes = std::uint64_t{1} << 20;

struct InfoOptions {
  std::string archive;
  bool json = false;
};

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  // Both arms are spelled out as JSON values because the conditional operator needs one common
  // type. An absent value becomes null, so its key is still printed.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string hex_lcid(std::uint32_t lcid) {
  char text[16];
  // Pads to at least four digits, so 1033 becomes 0x0409. A larger value just grows wider: eight
  // digits, the prefix and the final zero take 11 of the 16 bytes.
  std::snprintf(text, sizeof text, "0x%04" PRIx32, lcid);
  return text;
}

// Writes the text form, one label and value to a line. text() and number() skip an absent value,
// so a field the archive lacks leaves no line at all.
class InfoPrinter {
 public:
  void text(const char* label, const std::optional<std::string>& value) {
    // These strings come out of the archive, so they are escaped here. line() escapes nothing, and
    // whoever calls it directly must pass text that needs no escaping.
    if (value) line(label, escape_for_terminal(*value));
  }
  template <class T>
  void number(const char* label, const std::optional<T>& value) {
    if (value) line(label, std::to_string(*value));
  }
  void line(const char* label, const std::string& value) {
    std::string out = std::string(label) + ":";
    // Pads the label and its colon to 20 columns. resize would also cut a longer one, so a label
    // may have at most 18 characters if a space is to remain before the value.
    out.resize(20, ' ');
    print(out + value + "\n");
  }
};

// What the compressed section is, as far as its two records and the
// entries tell: lzx (both records read), none (neither record, and no entry
// has compressed bytes) or damaged (anything else: the section's objects
// cannot be read).
enum class Compression { lzx, none, damaged };

// One record without the other is damage, and so are compressed bytes without either record. The
// caller sets compressed_objects only for entries longer than 0, so an archive whose compressed
// entries are all empty still counts as having no compression.
Compression compression_of(const ContainerFacts& facts, bool compressed_objects) {
  if (facts.reset_table && facts.control_data) return Compression::lzx;
  if (!facts.reset_table && !facts.control_data && !compressed_objects) return Compression::none;
  return Compression::damaged;
}

const char* compression_name(Compression c) {
  switch (c) {
    case Compression::lzx:
      return "lzx";
    case Compression::none:
      return "none";
    case Compression::damaged:
      // Leaves the switch for the return below, which also gives a value outside the enumerators a
      // name. With no default label, a compiler can still warn when a new enumerator is not
      // handled.
      break;
  }
  return "damaged";
}

// Prints the system fields first, then the container's. Plain lzx gets no Compression line of its
// own; only the other two outcomes are spelled out.
void print_text(const std::optional<SystemInfo>& sys, const ContainerFacts& facts, std::uint64_t entries,
                Compression compression) {
  InfoPrinter p;
  if (!sys) {
    p.line("System", "none (no /#SYSTEM object)");
  } else {
    p.text("Title", sys->title);
    p.text("Default topic", sys->default_topic);
    p.text("Contents file", sys->contents_file);
    p.text("Index file", sys->index_file);
    // Shown in hexadecimal here, while the JSON form gives the same value as a plain number.
    if (sys->lcid) p.line("Language", hex_lcid(*sys->lcid));
    p.text("Compiler", sys->compiler_version);
    p.text("Compiled file", sys->compiled_file);
    p.text("Default font", sys->default_font);
    p.number("System version", sys->version);
  }
  p.number("ITSF version", facts.itsf_version);
  p.number("Chunk size", facts.chunk_size);
  p.line("Entries", std::to_string(entries));
  // The two records are printed independently of each other: if only one could be read, its
  // figures still appear, with the damaged line after them.
  if (facts.control_data) {
    p.line("Window size", std::to_string(facts.control_data->window_size));
    p.line("Reset interval", std::to_string(facts.control_data->reset_interval));
  }
  if (facts.reset_table) {
    p.line("Content blocks", std::to_string(facts.reset_table->content_blocks()));
    p.line("Compressed size", std::to_string(facts.reset_table->compressed_size));
    p.line("Uncompressed size", std::to_string(facts.reset_table->uncompressed_size));
  }
  if (compression == Compression::none) p.line("Compression", "none");
  if (compression == Compression::damaged)
    p.line("Compression", "damaged: the reset table or control data is missing or damaged");
}

// Unlike the text form, this keeps the container's keys in place whatever could be read, with null
// for what is absent, and names the compression even when it is lzx. ordered_json prints the keys
// in the order they are added.
void print_json_info(const std::optional<SystemInfo>& sys, const ContainerFacts& facts, std::uint64_t entries,
                     Compression compression) {
  nlohmann::ordered_json out;
  if (sys) {
    // The JSON library turns a braced list into an object when each element is a pair that begins
    // with a string; one element of another shape would make the whole an array.
    out["system"] = {{"title", or_null(sys->title)},
                     {"default_topic", or_null(sys->default_topic)},
                     {"contents_file", or_null(sys->contents_file)},
                     {"index_file", or_null(sys->index_file)},
                     {"language", or_null(sys->lcid)},
                     {"compiler", or_null(sys->compiler_version)},
                     {"compiled_file", or_null(sys->compiled_file)},
                     {"default_font", or_null(sys->default_font)},
                     {"version", or_null(sys->version)}};
  } else {
    out["system"] = nullptr;
  }
  const auto& cd = facts.control_data;
  const auto& rt = facts.reset_table;
  out["container"] = {
      {"itsf_version", or_null(facts.itsf_version)},
      {"chunk_size", or_null(facts.chunk_size)},
      {"entries", entries},
      {"compression", compression_name(compression)},
      {"window_size", cd ? nlohmann::ordered_json(cd->window_size) : nullptr},
      {"reset_interval", cd ? nlohmann::ordered_json(cd->reset_interval) : nullptr},
      {"content_blocks", rt ? nlohmann::ordered_json(rt->content_blocks()) : nullptr},
      {"compressed_size", rt ? nlohmann::ordered_json(rt->compressed_size) : nullptr},
      {"uncompressed_size", rt ? nlohmann::ordered_json(rt->uncompressed_size) : nullptr},
  };
  print_json(out);
}

// Once the archive is open, later failures are reported but do not stop the run: what could be
// read is still printed.
int run_info(const InfoOptions& opts) {
  Reporter report(opts.archive);
  std::optional<Archive> archive = open_archive(opts.archive, report);
  if (!archive) return report.exit_status();

  std::optional<SystemInfo> sys;
  if (std::optional<Entry> entry = archive->resolve(kSystemObjectPath)) {
    // The length comes from the archive: only a bounded prefix is read.
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(entry->length(), kMaxSystemBytes)));
    std::uint64_t got = archive->read(*entry, bytes);
    // Measured against the bounded size and not the entry's length, so an object larger than
    // kMaxSystemBytes is no error when its prefix was read in full.
    if (got < bytes.size()) {
      report.entry_error(entry->path(),
                         describe_short_read(CopyResult{got, false, false}, *entry) + "; showing what was read");
      // The vector was created filled with zeros, and without this cut parse_system would take the
      // unread tail for data.
      bytes.resize(static_cast<std::size_t>(got));
    }
    sys = parse_system(bytes);
  }
  ContainerFacts facts = read_container_facts(opts.archive, *archive);
  std::uint64_t entries = 0;
  bool compressed_objects = false;
  // The walk also gathers compressed_objects, which compression_of needs below. If it stops early,
  // the count covers the entries seen up to then and is printed all the same.
  if (!archive->for_each(kind::any, [&](const Entry& e) {
        ++entries;
        compressed_objects |= e.compressed() && e.length() > 0;
      }))
    report.error("the directory could not be read to its end");

  const Compression compression = compression_of(facts, compressed_objects);
  if (opts.json)
    print_json_info(sys, facts, entries, compression);
  else
    print_text(sys, facts, entries, compression);
  // Has to come before exit_status(), so that a failed write to standard output is reported in
  // time to count.
  if (!finish_stdout()) report.error_about("standard output", stdout_failure());
  return report.exit_status();
}

}  // namespace

Command add_info_command(CLI::App& parent) {
  // Shared with the returned closure, because the parser fills the fields only after this function
  // has returned.
  auto opts = std::make_shared<InfoOptions>();
  CLI::App* app = parent.add_subcommand("info", "Show what an archive says of itself, and its container facts");
  app->add_option("ARCHIVE", opts->archive, "The archive (.chm file)")->required()->type_name("");
  app->add_flag("--json", opts->json, "Print one JSON object: 'system' (null without /#SYSTEM)\nand 'container'");
  app->footer(
      "From /#SYSTEM: title, default topic, contents (.hhc) and index (.hhk) files, language (LCID),\n"
      "compiler, compiled file name, default font, the record's own version. From the container: ITSF\n"
      "version, directory chunk size, number of entries, LZX window size, reset interval, number of\n"
      "content blocks, compressed and uncompressed size of the compressed section. Strings are shown\n"
      "as stored (in the archive's code page); bytes that are not UTF-8 are escaped, or replaced by\n"
      "U+FFFD in JSON.");
  return {app, [opts] { return run_info(*opts); }};
}

}  // namespace quire::cli
