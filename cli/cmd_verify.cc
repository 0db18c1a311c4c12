// quire verify: reads every content block and every object, and reports each
// one that cannot be read whole.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/container_facts.h"
#include "cli/copy_object.h"
#include "cli/open_archive.h"
#include "cli/output.h"
#include "cli/report.h"
#include "cli/verify_objects.h"

namespace quire::cli {

namespace {

struct VerifyOptions {
  std::string archive;
};

// An entry that stands for content block `block` of the compressed stream.
Entry content_block(std::uint64_t block, std::uint64_t block_length) {
  chmUnitInfo ui{};
  // The start is an offset in the uncompressed stream: block 3 of 32768-byte blocks starts at
  // 98304. The product cannot overflow for block numbers below content_blocks(), since it stays
  // below the uncompressed size.
  ui.start = block * block_length;
  ui.length = block_length;
  ui.space = CHM_SPACE_LZX;
  return Entry(ui);
}

// Gathers the directory, then tries the blocks, then the objects, and ends with a summary. Damage
// found in one stage is reported and the next stage still runs.
int run_verify(const VerifyOptions& opts) {
  Reporter report(opts.archive);
  std::optional<Archive> archive = open_archive(opts.archive, report);
  if (!archive) return report.exit_status();

  PathStore paths;
  std::vector<StoredObject> objects;
  bool compressed_data = false;
  // If the walk stops early, the entries gathered so far are still verified, and directory_whole
  // carries the gap into the summary.
  const bool directory_whole = archive->for_each(kind::any, [&](const Entry& e) {
    objects.push_back(StoredObject::of(e, paths));
    compressed_data |= e.compressed() && e.length() > 0;
  });
  if (!directory_whole)
    report.error("the directory could not be read to its end; " + std::to_string(objects.size()) +
                 " entries were read");

  std::vector<std::uint8_t> buffer(kCopyPieceBytes);
  // Reading is itself the test, so the bytes are dropped. The sink must return true, or
  // copy_object would stop after the first piece.
  auto discard = [](std::span<const std::uint8_t>) { return true; };

  // The blocks first, in order: each is decoded once, from its reset point.
  ContainerFacts facts = read_container_facts(opts.archive, *archive);
  std::uint64_t blocks = 0, bad_blocks = 0;
  // A block length of 0 describes no blocks. It falls through to the next branch, which reports it
  // only when some entry has compressed bytes.
  if (facts.reset_table && facts.control_data && facts.reset_table->block_length > 0) {
    blocks = facts.reset_table->content_blocks();
    // Blocks whose offsets lie past the file's end are counted, not tried:
    // a small file may claim 2^32 of them.
    const std::uint64_t readable = std::min(blocks, reset_entries_in_file(*facts.reset_table, *archive));
    for (std::uint64_t b = 0; b < readable; ++b) {
      Entry block = content_block(b, facts.reset_table->block_length);
      CopyResult r = copy_object(*archive, block, buffer, discard);
      // A bad block does not end the loop; the later ones are tried too.
      if (r.read_whole) continue;
      ++bad_blocks;
      report.error("content block " + std::to_string(b) + " of " + std::to_string(blocks) + " (stream offset " +
                   std::to_string(block.start()) + ") cannot be decoded");
    }
    if (readable < blocks) {
      // With 100 blocks claimed and 60 offsets inside the file, blocks 60 to 99 are reported in
      // one line and 40 are added to the bad ones.
      bad_blocks += blocks - readable;
      report.error("content blocks " + std::to_string(readable) + " to " + std::to_string(blocks - 1) + " of " +
                   std::to_string(blocks) + " cannot be decoded: the reset table's entries for them lie past the "
                   "file's end");
    }
  } else if (compressed_data) {
    report.error("the compressed section cannot be read: its reset table or control data is missing or damaged");
  }

  // The callback receives the result for an object that fell short, and the message tells how far
  // its reading came.
  const std::uint64_t bad_objects =
      verify_objects(*archive, objects, buffer, [&](const StoredObject& object, const CopyResult& r) {
        report.entry_error(object.path, describe_short_read(r, object.entry()));
      });

  std::string summary = escape_for_terminal(opts.archive) + ": ";
  // Decided by the reporter's count and not by the two bad counts: a directory cut short or a
  // missing record selects the second form even when both of those are 0.
  if (report.errors() == 0)
    summary +=
        std::to_string(objects.size()) + " objects and " + std::to_string(blocks) + " content blocks read whole\n";
  else
    summary += std::to_string(bad_objects) + " of " + std::to_string(objects.size()) + " objects and " +
               std::to_string(bad_blocks) + " of " + std::to_string(blocks) + " content blocks could not be read" +
               (directory_whole ? "\n" : ", and the directory could not be read to its end\n");
  print(summary);
  // The summary was just printed, so a failed write of it can still change the exit status here.
  if (!finish_stdout()) report.error_about("standard output", stdout_failure());
  return report.exit_status();
}

}  // namespace

Command add_verify_command(CLI::App& parent) {
  // Owned jointly with the closure returned below, since parsing fills the archive's name only
  // later.
  auto opts = std::make_shared<VerifyOptions>();
  CLI::App* app = parent.add_subcommand("verify", "Read every content block and object; report those not read whole");
  app->add_option("ARCHIVE", opts->archive, "The archive (.chm file)")->required()->type_name("");
  app->footer(
      "One line per damaged content block or object on standard error (the object's path and how\n"
      "many of its bytes could be read), a summary on standard output. Exit status 0 only when\n"
      "everything was read whole.");
  return {app, [opts] { return run_verify(*opts); }};
}

}  // namespace quire::cli
