// quire cat, info and verify, and the exit statuses of the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_archives.h"
#include "run_cli.h"
#include "support/archive_builder/archive_builder.h"
#include "support/lzx_writer/content_stream.h"
#include "support/sanitizers.h"
#include "support/test_files.h"

namespace quire::test {
namespace {

// "sha256<TAB>length<TAB>path" lines of NAME.expected.
struct Expected {
  std::string sha256;
  std::uint64_t length;
  std::string path;
};

std::vector<Expected> read_expected(const std::string& name) {
  std::ifstream in(fixture_path(name + ".expected"));
  std::vector<Expected> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Expected e;
    std::string length;
    std::getline(fields, e.sha256, '\t');
    std::getline(fields, length, '\t');
    std::getline(fields, e.path);
    e.length = std::stoull(length);
    out.push_back(e);
  }
  return out;
}

std::string sha_of(const std::string& text) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Cat, WritesTheBytesOfEachKnownObject) {
  for (const char* name : {"site", "manual"}) {
    SCOPED_TRACE(name);
    for (const Expected& e : read_expected(name)) {
      SCOPED_TRACE(e.path);
      CliRun run = run_quire({"cat", fixture_path(std::string(name) + ".chm"), e.path});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out.size(), e.length);
      EXPECT_EQ(sha_of(run.out), e.sha256);
    }
  }
}

TEST(Cat, WritesObjectsInOrderAndReportsTheOnesItCannot) {
  const std::string site = fixture_path("site.chm");
  CliRun one = run_quire({"cat", site, "/contact.html"});
  CliRun other = run_quire({"cat", site, "/About Us.html"});
  ASSERT_EQ(one.status, 0);

  // Case and the leading '/' do not matter; what cannot be written is
  // reported and the rest still comes out.
  CliRun run = run_quire({"cat", site, "CONTACT.HTML", "/nope.html", "/docs/", "about us.html"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, one.out + other.out);
  EXPECT_EQ(run.err, "quire: " + site + ": /nope.html: not found in the archive\n" + "quire: " + site +
                         ": /docs/: is a folder\n");

  // manual.chm stores no folder entries: its folders are known from the
  // files in them.
  const std::string manual = fixture_path("manual.chm");
  CliRun folders = run_quire({"cat", manual, "extras", "IMAGES/", "extra"});
  EXPECT_EQ(folders.status, 1);
  EXPECT_EQ(folders.out, "");
  EXPECT_EQ(folders.err, "quire: " + manual + ": /extras/: is a folder\n" + "quire: " + manual +
                             ": /IMAGES/: is a folder\n" + "quire: " + manual + ": extra: not found in the archive\n");

  // A stored folder with nothing in it is a folder too, named with or
  // without its trailing '/'.
  auto empty = write_archive(ArchiveBuilder().add_folder("/empty/").add_object("/a.html", "a"));
  CliRun bare = run_quire({"cat", empty->path(), "EMPTY", "empty/"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "quire: " + empty->path() + ": /empty/: is a folder\n" + "quire: " + empty->path() +
                          ": /empty/: is a folder\n");

  // A name longer than any the reader holds stops it in that directory
  // chunk: what comes after cannot be told missing.
  ArchiveBuilder builder;
  builder.add_object("/a.html", "before").add_object("/" + std::string(600, 'l'), "long").add_object("/z.html", "z");
  auto damaged = write_archive(builder);
  CliRun cut = run_quire({"cat", damaged->path(), "/a.html", "/z.html"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "before");
  EXPECT_EQ(cut.err, "quire: " + damaged->path() +
                         ": /z.html: not found; the directory is damaged, and may hold it where it cannot be read\n");
}

TEST(Info, ShowsWhatARealArchiveSaysOfItself) {
  CliRun text = run_quire({"info", fixture_path("site.chm")});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  for (const char* line :
       {"Title:              Sample site\n", "Default topic:      index.html\n", "Contents file:      toc.hhc\n",
        "Index file:         index.hhk\n", "Language:           0x0409\n",
        "Compiler:           HHA Version 4.74.8702\n", "ITSF version:       3\n", "Chunk size:         4096\n",
        "Entries:            76\n", "Window size:        65536\n", "Reset interval:     65536\n",
        "Content blocks:     14\n", "Compressed size:    213316\n", "Uncompressed size:  442617\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line;

  CliRun json = run_quire({"info", "--json", fixture_path("manual.chm")});
  ASSERT_EQ(json.status, 0);
  nlohmann::json info = nlohmann::json::parse(json.out);
  EXPECT_EQ(info["system"]["title"], "The Widget Toolkit Manual");
  EXPECT_EQ(info["system"]["language"], 0x0809);
  EXPECT_EQ(info["system"]["compiler"], "Halibut, version 1.3");
  EXPECT_EQ(info["system"]["default_font"], nullptr);
  EXPECT_EQ(info["container"]["entries"], 36);
  EXPECT_EQ(info["container"]["content_blocks"], 4);
  EXPECT_EQ(info["container"]["uncompressed_size"], 122119);
  EXPECT_EQ(info["container"]["compression"], "lzx");
}

TEST(Info, ReadsEveryRecordOfABuiltSystemObject) {
  SystemObject sys;
  sys.text(0, "toc.hhc")
      .text(1, "index.hhk")
      .text(2, "start.htm")
      .text(3, "Built \x1b[31mtitle")  // an escape sequence: shown escaped
      .record(4, SystemObject::u32(0x0407))
      .text(6, "built")
      .text(9, "test compiler 1.0")
      .record(77, Bytes{1, 2, 3})  // unknown: skipped
      .text(16, "Arial,8,0");
  auto file = write_archive(ArchiveBuilder().add_object("/#SYSTEM", sys.bytes()).add_object("/a.htm", "a"));

  CliRun text = run_quire({"info", file->path()});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out,
            "Title:              Built \\x1b[31mtitle\n"
            "Default topic:      start.htm\n"
            "Contents file:      toc.hhc\n"
            "Index file:         index.hhk\n"
            "Language:           0x0407\n"
            "Compiler:           test compiler 1.0\n"
            "Compiled file:      built\n"
            "Default font:       Arial,8,0\n"
            "System version:     3\n"
            "ITSF version:       3\n"
            "Chunk size:         4096\n"
            "Entries:            2\n"
            "Compression:        none\n");

  CliRun json = run_quire({"info", "--json", file->path()});
  nlohmann::json info = nlohmann::json::parse(json.out);
  EXPECT_EQ(info["system"]["title"], "Built \x1b[31mtitle");
  EXPECT_EQ(info["system"]["compiled_file"], "built");
  EXPECT_EQ(info["system"]["language"], 0x0407);
  EXPECT_EQ(info["container"]["window_size"], nullptr);
  EXPECT_EQ(info["container"]["compression"], "none");

  // Objects in the compressed section without its records: not "none".
  auto damaged = write_archive(ArchiveBuilder().add_object("/a.htm", "a").add_entry("/b.htm", 1, 0, 10));
  CliRun damaged_text = run_quire({"info", damaged->path()});
  EXPECT_EQ(damaged_text.status, 0);
  EXPECT_NE(damaged_text.out.find("Compression:        damaged: the reset table or control data is missing or "
                                  "damaged\n"),
            std::string::npos)
      << damaged_text.out;
  CliRun damaged_json = run_quire({"info", "--json", damaged->path()});
  EXPECT_EQ(nlohmann::json::parse(damaged_json.out)["container"]["compression"], "damaged");
}

TEST(Info, WithoutOrWithABrokenSystemObjectStillSucceeds) {
  auto bare = write_archive(ArchiveBuilder().add_object("/a.htm", "a"));
  CliRun text = run_quire({"info", bare->path()});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out.rfind("System:             none (no /#SYSTEM object)\n", 0), 0u) << text.out;
  CliRun json = run_quire({"info", "--json", bare->path()});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(json.out)["system"].is_null());

  // A record running past the end ends the parse; what came before it stays.
  SystemObject sys;
  sys.text(3, "Kept").overlong(2, 40, Bytes{'x', 0});
  auto cut = write_archive(ArchiveBuilder().add_object("/#SYSTEM", sys.bytes()));
  CliRun partial = run_quire({"info", "--json", cut->path()});
  EXPECT_EQ(partial.status, 0);
  nlohmann::json info = nlohmann::json::parse(partial.out);
  EXPECT_EQ(info["system"]["title"], "Kept");
  EXPECT_TRUE(info["system"]["default_topic"].is_null());
}

TEST(Verify, PassesTheRealArchives) {
  struct Case {
    const char* name;
    const char* summary;
  } cases[] = {{"site", "76 objects and 14 content blocks read whole"},
               {"manual", "36 objects and 4 content blocks read whole"},
               {"NiniReference", "509 objects and 49 content blocks read whole"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = fixture_path(std::string(c.name) + ".chm");
    CliRun run = run_quire({"verify", archive});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, archive + ": " + c.summary + "\n");
  }
}

TEST(Verify, NamesEachObjectThatCannotBeReadWholeAndHowFarItGot) {
  ArchiveImage image = ArchiveBuilder()
                           .add_object("/a.htm", "fine")
                           .add_entry("/gone.bin", 0, 1 << 20, 50)  // wholly past the end of the file
                           .add_object("/z.bin", Bytes(1000, 'z'))  // the last object: its tail is cut off
                           .build();
  image.truncate(image.bytes.size() - 400);
  TempFile file(image.bytes);
  CliRun run = run_quire({"verify", file.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quire: " + file.path() + ": /z.bin: cannot be read whole: read 600 of 1000 bytes\n" +
                         "quire: " + file.path() + ": /gone.bin: cannot be read whole: read 0 of 50 bytes\n");
  EXPECT_EQ(run.out, file.path() + ": 2 of 3 objects and 0 of 0 content blocks could not be read\n");

  // A directory cut short by a name longer than any the reader holds: the
  // summary says the count is of what was found.
  ArchiveBuilder cut;
  cut.add_object("/a.html", "a").add_object("/" + std::string(600, 'l'), "long").add_object("/z.html", "z");
  TempFile cut_file(cut.build().bytes);
  CliRun cut_run = run_quire({"verify", cut_file.path()});
  EXPECT_EQ(cut_run.status, 1);
  EXPECT_EQ(cut_run.out, cut_file.path() + ": 0 of 1 objects and 0 of 0 content blocks could not be read, and the "
                                           "directory could not be read to its end\n");
}

// Objects that share their bytes are each reported as a read of their own
// would find them, also where verify reads only the bytes not yet read.
TEST(Verify, ObjectsSharingBytesAreReportedAsEachReadsAlone) {
  constexpr std::uint64_t kB = 32768;
  Bytes content(4 * kB);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>("shared bytes "[i % 13] + i / kB);
  ContentOptions options;
  options.blocks_per_reset = 4;
  const CompressedContent cc = compress_content(content, options);
  CompressedSection section = CompressedSection::for_stream(cc.stream, cc.block_offsets, content.size());
  section.control_data.resetInterval = 4;
  ArchiveImage image = ArchiveBuilder()
                           .add_entry("/a", CHM_SPACE_LZX, 0, 4 * kB)           // reaches the damage
                           .add_entry("/b", CHM_SPACE_LZX, 0, kB)               // whole
                           .add_entry("/c", CHM_SPACE_LZX, kB / 2, kB)          // whole, half of it read before
                           .add_entry("/d", CHM_SPACE_LZX, 3 * kB / 2, 3 * kB / 2)  // reaches the damage
                           .add_entry("/e", CHM_SPACE_LZX, kB / 4, kB / 4)      // whole, read before
                           .compressed_section(section)
                           .build();
  // Block 2's compressed data runs backwards: blocks 2 and 3 cannot be decoded.
  const std::uint64_t table = image.object(kResetTablePath).file_offset + 40;
  image.put_u64(table + 8 * 3, image.u64(table + 8 * 2) - 1);
  TempFile file(image.bytes);
  CliRun run = run_quire({"verify", file.path()});
  EXPECT_EQ(run.status, 1);
  const std::string prefix = "quire: " + file.path() + ": ";
  EXPECT_EQ(run.err, prefix + "content block 2 of 4 (stream offset 65536) cannot be decoded\n" + prefix +
                         "content block 3 of 4 (stream offset 98304) cannot be decoded\n" + prefix +
                         "/a: cannot be read whole: read 65536 of 131072 bytes\n" + prefix +
                         "/d: cannot be read whole: read 16384 of 49152 bytes\n");
  EXPECT_EQ(run.out, file.path() + ": 2 of 8 objects and 2 of 4 content blocks could not be read\n");
}

TEST(Verify, CountsBlocksWhoseOffsetsLiePastTheFileWithoutTryingEach) {
  // Two real blocks, and a table header claiming 2^32 - 1 of them: a run
  // over each would take hours and print a line per block.
  Bytes content(65536);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>("hello world "[i % 12]);
  const CompressedContent cc = compress_content(content, ContentOptions{});
  CompressedSection section = CompressedSection::for_stream(cc.stream, cc.block_offsets, content.size());
  section.reset_table.entry_count = 0xFFFFFFFFu;
  section.reset_table.uncompressed_length = std::uint64_t{1} << 50;
  auto file = write_archive(ArchiveBuilder().add_object("/a.htm", "a").compressed_section(section));
  CliRun run = run_quire({"verify", file->path()});
  EXPECT_EQ(run.status, 1);
  std::istringstream lines(run.err);
  std::string line, last;
  int count = 0;
  for (; std::getline(lines, line); ++count) last = line;
  EXPECT_LT(count, 100) << run.err.substr(0, 500);
  EXPECT_NE(last.find("of 4294967295 cannot be decoded: the reset table's entries for them lie past the file's end"),
            std::string::npos)
      << last;
  EXPECT_NE(run.out.find("4294967294 of 4294967295 content blocks could not be read"), std::string::npos) << run.out;
}

// A directory of many short names costs a few bytes of file per entry;
// the commands that keep or print all of them must not hold a whole
// directory record (over 500 bytes) or a parsed JSON value for each.
TEST(Memory, VerifyAndJsonListingHoldLittlePerEntry) {
  if (kSanitized) GTEST_SKIP() << "sanitizer runtimes keep freed memory of their own";
  constexpr int kEntries = 100000;
  ArchiveBuilder builder;
  for (int i = 0; i < kEntries; ++i) builder.add_entry("/x", 0, 0, 0);
  auto file = write_archive(builder);
  // The text listing prints each entry as it comes: the baseline, which also
  // holds the pages a child shares with this process until it starts quire.
  const CliRun plain = run_quire({"ls", file->path()});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.out.size(), 3u * kEntries);
  const long allowed_kib = plain.peak_rss_kib + 200L * kEntries / 1024;
  const CliRun verify = run_quire({"verify", file->path()});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_LT(verify.peak_rss_kib, allowed_kib) << "text listing: " << plain.peak_rss_kib << " KiB";
  const CliRun json = run_quire({"ls", "--json", file->path()});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(nlohmann::json::parse(json.out).size(), std::size_t{kEntries});
  EXPECT_LT(json.peak_rss_kib, allowed_kib) << "text listing: " << plain.peak_rss_kib << " KiB";
}

TEST(CommandLine, ExitStatusesAndWhereTheWordsGo) {
  const std::string site = fixture_path("site.chm");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has;  // empty: stdout must be empty
    std::string err_has;  // empty: stderr must be empty
  } cases[] = {
      {{}, 2, "", "quire: A subcommand is required (see 'quire --help')"},
      {{"frobnicate", site}, 2, "", "quire: 'frobnicate' is not a quire command"},
      {{"ls"}, 2, "", "quire: ARCHIVE is required"},
      {{"ls", "--bogus", site}, 2, "", "--bogus"},
      // A mistyped option is named, not an operand missing after it.
      {{"cat", site, "--bogus"}, 2, "", "quire: The following argument was not expected: --bogus"},
      {{"ls", "-x"}, 2, "", "quire: The following argument was not expected: -x"},
      {{"cat", site}, 2, "", "PATH is required"},
      {{"--help"}, 0, "Subcommands:", ""},
      {{"ls", "--help"}, 0, "--json", ""},
      {{"extract", "--help"}, 0, "--force", ""},
      {{"extract", "-j", "0", site}, 2, "", "quire: --jobs: the number of workers must be at least 1"},
      {{"extract", "--jobs=-3", site}, 2, "", "quire: --jobs: the number of workers must be at least 1"},
      {{"extract", "-j", "many", site}, 2, "", "quire: --jobs: the number of workers must be a whole number, not 'many'"},
      // Signs, spaces, hexadecimal and nothing at all are no numbers of workers.
      {{"extract", "-j", "+0", site}, 2, "", "must be a whole number, not '+0'"},
      {{"extract", "-j", " 2", site}, 2, "", "must be a whole number, not ' 2'"},
      {{"extract", "-j", "0x4", site}, 2, "", "must be a whole number, not '0x4'"},
      {{"extract", "-j", "", site}, 2, "", "must be a whole number, not ''"},
      {{"extract", "-j", "-0", site}, 2, "", "the number of workers must be at least 1"},
      {{"extract", "-j", "00", site}, 2, "", "the number of workers must be at least 1"},
      {{"extract", "-j", "99999999999", site}, 2, "", "the number of workers is too large: 99999999999"},
      // Decimal, leading zeros or not (the option parser alone would read 08 as bad octal).
      {{"extract", "-j", "08", site, "-C", "/nonexistent/dir"}, 1, "", "cannot open the output folder"},
      {{"--version"}, 0, "quire " QUIRE_VERSION, ""},
      {{"ls", site}, 0, "/contact.html", ""},
      {{"cat", site, "/missing"}, 1, "", "quire: " + site + ": /missing: not found in the archive"},
      // Arguments quoted back are escaped: still one line, no raw control bytes.
      {{"ls", site, "/docs", "x\ny"}, 2, "", "x\\x0ay"},
      {{"extract", "-j", "1\x1b[2J", site}, 2, "", "1\\x1b[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CliRun run = run_quire(c.args);
    EXPECT_EQ(run.status, c.status);
    if (c.out_has.empty())
      EXPECT_EQ(run.out, "");
    else
      EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out;
    if (c.err_has.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
      // One line per message.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
  }
}

TEST(CommandLine, EverythingAfterADoubleDashIsAnOperandWhereverItStands) {
  auto archive = write_archive(ArchiveBuilder().add_object("/-a.txt", "dash").add_object("/b.txt", "bee"));
  const std::string a = archive->path();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"cat", a, "--", "b.txt", "-a.txt"}, 0, "beedash", ""},
      {{"cat", a, "b.txt", "--", "-a.txt"}, 0, "beedash", ""},
      {{"cat", "--", a, "b.txt", "-a.txt"}, 0, "beedash", ""},
      {{"cat", a, "b.txt", "--", "--help"}, 1, "bee", "quire: " + a + ": --help: not found in the archive\n"},
      {{"cat", a, "b.txt", "--", "-a.txt", "--"}, 1, "beedash", "quire: " + a + ": --: not found in the archive\n"},
      {{"ls", a, "--", "-a.txt"}, 0, "/-a.txt\n", ""},
      {{"ls", a, "b.txt", "--", "-a.txt"}, 2, "",
       "quire: The following argument was not expected: -a.txt (see 'quire --help')\n"},
      // Before the archive too, what is refused is named alone, and a
      // missing operand as such.
      {{"ls", "--", a, "b.txt", "-a.txt"}, 2, "",
       "quire: The following argument was not expected: -a.txt (see 'quire --help')\n"},
      {{"info", "--", a, "--", "b.txt"}, 2, "",
       "quire: The following argument was not expected: -- (see 'quire --help')\n"},
      {{"cat", "--", a}, 2, "", "quire: PATH is required (see 'quire --help')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CliRun run = run_quire(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// A "--" that an option takes as its value ("-C --") is that value only: the
// options go on after it, and a "--" further on ends them.
TEST(CommandLine, ADoubleDashThatIsAnOptionsValueDoesNotEndTheOptions) {
  auto archive = write_archive(ArchiveBuilder().add_object("/-f", "dash").add_object("/b.txt", "bee"));
  const std::vector<std::vector<std::string>> command_lines = {
      {"extract", archive->path(), "-C", "--", "--", "b.txt"},
      {"extract", archive->path(), "--directory", "--", "-f", "b.txt"},
      {"extract", archive->path(), "-fC", "--", "b.txt", "--", "b.txt"},
  };
  for (const std::vector<std::string>& args : command_lines) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir out;
    ASSERT_EQ(mkdir((out.path() + "/--").c_str(), 0755), 0);
    CliRun run = run_quire(args, {.cwd = out.path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(out.path() + "/--/b.txt"), (Bytes{'b', 'e', 'e'}));
  }
}

TEST(CommandLine, ReportsAFailedStandardOutputInEveryCommand) {
  const std::string site = fixture_path("site.chm");
  // --help and --version too: their text is all they were asked for.
  const std::vector<std::string> commands[] = {
      {"ls", site}, {"ls", site, "/contact.html"}, {"cat", site, "/contact.html"}, {"info", site}, {"verify", site},
      {"--help"},   {"--version"},                 {"extract", "--help"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    CliOptions options;
    options.stdout_full = true;
    CliRun run = run_quire(args, options);
    EXPECT_EQ(run.status, 1);
    // /dev/full refuses every write with ENOSPC, which the message names.
    EXPECT_NE(run.err.find("quire: standard output: write error: " + std::string(std::strerror(ENOSPC))),
              std::string::npos)
        << run.err;
  }
}

TEST(ManPage, DocumentsEveryCommandAndOptionOfTheHelp) {
  Bytes raw = read_file(QUIRE_MAN_PAGE);
  std::string man(raw.begin(), raw.end());
  ASSERT_FALSE(man.empty());
  // roff writes a minus as "\-".
  for (std::size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);
  EXPECT_NE(man.find("\"quire " QUIRE_VERSION "\""), std::string::npos) << "the .TH line names another version";

  const std::regex option_name("(^|[ ,])(--?[A-Za-z][A-Za-z-]*)");
  for (const char* command : {"", "ls", "cat", "extract", "info", "verify"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args;
    if (*command) args.push_back(command);
    args.push_back("--help");
    CliRun help = run_quire(args);
    ASSERT_EQ(help.status, 0);
    if (*command) {
      EXPECT_NE(man.find(std::string("quire ") + command), std::string::npos);
    }
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("  -")) continue;  // the option lines of the help
      std::string names = line.substr(0, line.find("  ", 2));
      for (std::sregex_iterator it(names.begin(), names.end(), option_name), end; it != end; ++it)
        EXPECT_NE(man.find((*it)[2].str()), std::string::npos) << (*it)[2].str();
    }
  }
}

}  // namespace
}  // namespace quire::test
