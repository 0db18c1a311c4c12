// The tool's pieces that take untrusted bytes: the /#SYSTEM parser, the
// entry-path check, the escaping of archive text for a terminal, verify's
// reading of every object, and the sharing out of an extraction among
// workers; and the archive file held for a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <optional>
#include <string>
#include <vector>

#include "cli/copy_object.h"
#include "cli/extract_plan.h"
#include "cli/extract_units.h"
#include "cli/folder_children.h"
#include "cli/open_archive.h"
#include "cli/output.h"
#include "cli/report.h"
#include "cli/safe_path.h"
#include "cli/system_info.h"
#include "cli/unit_dispenser.h"
#include "cli/verify_objects.h"
#include "archive/handle.h"
#include "cli_archives.h"
#include "support/archive_builder/archive_builder.h"
#include "support/lzx_writer/content_stream.h"
#include "support/test_files.h"

namespace quire::cli {
namespace {

using test::Bytes;
using test::SystemObject;

TEST(ParseSystem, ReadsKnownRecordsAndSkipsOthers) {
  SystemObject sys(3);
  sys.text(0, "c.hhc")
      .text(1, "i.hhk")
      .text(2, "home.htm")
      .text(3, "first title")
      .record(4, SystemObject::u32(0x0c0a))
      .text(6, "compiled")
      .text(9, "compiler")
      .text(16, "font")
      .record(5, Bytes{'s', 'k', 'i', 'p'})
      .text(3, "second title")                          // a repeated record overrides
      .record(2, Bytes{'n', 'o', '-', 'n', 'u', 'l'});  // a string without its NUL
  SystemInfo info = parse_system(sys.bytes());
  EXPECT_EQ(info.version, 3u);
  EXPECT_EQ(info.contents_file, "c.hhc");
  EXPECT_EQ(info.index_file, "i.hhk");
  EXPECT_EQ(info.default_topic, "no-nul");
  EXPECT_EQ(info.title, "second title");
  EXPECT_EQ(info.lcid, 0x0c0au);
  EXPECT_EQ(info.compiled_file, "compiled");
  EXPECT_EQ(info.compiler_version, "compiler");
  EXPECT_EQ(info.default_font, "font");
  EXPECT_FALSE(info.truncated);
}

TEST(ParseSystem, StopsAtTheFirstRecordThatRunsPastTheEnd) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool has_version, has_title, truncated;
  } cases[] = {
      {"empty", {}, false, false, false},
      {"short version", {3, 0, 0}, false, false, false},
      {"version only", SystemObject(3).bytes(), true, false, false},
      {"half a record header",
       [] {
         Bytes b = SystemObject().text(3, "t").bytes();
         b.push_back(2);
         return b;
       }(),
       true, true, true},
      {"data past the end", SystemObject().text(3, "t").overlong(2, 9, Bytes{'x'}).bytes(), true, true, true},
      {"title past the end", SystemObject().overlong(3, 100, Bytes{'t', 0}).bytes(), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemInfo info = parse_system(c.bytes);
    EXPECT_EQ(info.version.has_value(), c.has_version);
    EXPECT_EQ(info.title.has_value(), c.has_title);
    EXPECT_FALSE(info.default_topic.has_value());
    EXPECT_EQ(info.truncated, c.truncated);
  }
}

TEST(ParseSystem, ALocaleRecordTooShortForItsIdGivesNone) {
  SystemInfo info = parse_system(SystemObject().record(4, Bytes{9, 4, 0}).bytes());
  EXPECT_FALSE(info.lcid.has_value());
}

TEST(CheckEntryPath, GivesTheRelativePathOfSafePathsAndRefusesTheRest) {
  struct Case {
    std::string path;
    std::string relative;  // empty: refused
  } cases[] = {
      {"/a.htm", "a.htm"},
      {"/docs/API/", "docs/API"},
      {"/x/..y/z..", "x/..y/z.."},
      {"/" + std::string(255, 'n'), std::string(255, 'n')},
      {"/", ""},
      {"//a", ""},
      {"/a//b", ""},
      {"/a/./b", ""},
      {"/a/..", ""},
      {"/..", ""},
      {"/a\\b", ""},
      {"/a\nb", ""},
      {"/a\x7f", ""},
      {"/" + std::string(256, 'n'), ""},
      {std::string("/a\0b", 4), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escape_for_terminal(c.path));
    PathCheck check = check_entry_path(c.path);
    EXPECT_EQ(check.ok(), !c.relative.empty()) << check.refusal;
    if (check.ok()) {
      EXPECT_EQ(check.relative, c.relative);
    }
  }
}

TEST(EscapeForTerminal, EscapesWhatCouldDriveATerminalAndKeepsText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/path.htm", "plain/path.htm"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 passes
      {"\x1b[2J", "\\x1b[2J"},
      {"a\tb\rc\n", "a\\x09b\\x0dc\\x0a"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"c1 \xc2\x9b", "c1 \\xc2\\x9b"},            // C1 control in UTF-8
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},  // not UTF-8
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      // Bidirectional controls and separators, which would reorder or break
      // the line; other characters of those blocks pass.
      {"invoice\xe2\x80\xae" "fdp.exe", "invoice\\xe2\\x80\\xae" "fdp.exe"},  // U+202E
      {"a\xe2\x81\xa6" "b\xe2\x81\xa9", "a\\xe2\\x81\\xa6" "b\\xe2\\x81\\xa9"},  // U+2066, U+2069
      {"line\xe2\x80\xa8sep", "line\\xe2\\x80\\xa8sep"},                   // U+2028
      {"\xe2\x80\x8f\xd8\x9c", "\\xe2\\x80\\x8f\\xd8\\x9c"},                     // U+200F, U+061C
      {"dash \xe2\x80\x94 \xe2\x80\xa6", "dash \xe2\x80\x94 \xe2\x80\xa6"},       // U+2014, U+2026
  };
  for (const Case& c : cases) EXPECT_EQ(escape_for_terminal(c.in), c.out) << c.out;
}

TEST(FolderIndex, KnowsAFolderByWhatLiesBelowItIgnoringCase) {
  auto file = test::write_archive(
      test::ArchiveBuilder().add_folder("/empty/").add_object("/docs/a.htm", "a").add_object("/Deep/x/y.htm", "y"));
  std::optional<Archive> archive = Archive::open(file->c_str());
  ASSERT_TRUE(archive);
  const FolderIndex index(*archive);
  const std::pair<const char*, bool> cases[] = {
      {"/", true},         {"/docs/", true},  {"/DOCS/", true},         {"/deep/", true}, {"/deep/X/", true},
      {"/empty/", false},  {"/doc/", false},  {"/docs/a.htm/", false},  {"/deep/x/y/", false},
  };
  for (const auto& [folder, holds] : cases) EXPECT_EQ(index.holds_entries(folder), std::optional<bool>(holds)) << folder;
}

TEST(JsonText, EscapesWhatCouldDriveATerminalAndReadsBackTheSame) {
  struct Case {
    std::string in, text;
    bool utf8 = true;
  } cases[] = {
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // UTF-8 passes
      {"\x1b[2J", "\"\\u001b[2J\""},
      {"del\x7f", "\"del\\u007f\""},
      {"c1 \xc2\x9b", "\"c1 \\u009b\""},
      {"invoice\xe2\x80\xae" "fdp.exe", "\"invoice\\u202efdp.exe\""},
      {"line\xe2\x80\xa8sep \xd8\x9c", "\"line\\u2028sep \\u061c\""},
      {"dash \xe2\x80\x94", "\"dash \xe2\x80\x94\""},
      {"latin1 \xe9t", "\"latin1 \xef\xbf\xbdt\"", false},  // not UTF-8: U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const nlohmann::ordered_json value = c.in;
    const std::string text = json_text(value);
    EXPECT_EQ(text, c.text);
    if (c.utf8) {
      EXPECT_EQ(nlohmann::json::parse(text), c.in);
    }
  }
}

TEST(Reporter, ShowsAnEmptySubjectOrEntryPathAsQuotes) {
  std::vector<std::string> lines;
  Reporter report("");
  report.set_line_writer([&](std::string_view line) { lines.emplace_back(line); });
  report.error("cannot open");
  report.entry_error("", "not found");
  report.error_about("", "cannot open the output folder");
  EXPECT_EQ(lines, (std::vector<std::string>{"quire: '': cannot open\n", "quire: '': '': not found\n",
                                             "quire: '': cannot open the output folder\n"}));
  EXPECT_EQ(report.errors(), 3);
}

// Workers open the archive after the first handle; they must read the same
// file even when its name has meanwhile been given to another.
TEST(HeldArchiveFile, OpensTheFileItHoldsAfterItsNameIsGivenToAnother) {
  auto entries_of = [](const std::string& path) {
    std::optional<Archive> archive = Archive::open(path);
    std::size_t n = 0;
    if (archive) archive->for_each(kind::any, [&](const Entry&) { ++n; });
    return n;
  };
  const std::size_t site = entries_of(test::fixture_path("site.chm"));
  const std::size_t manual = entries_of(test::fixture_path("manual.chm"));
  ASSERT_NE(site, manual);
  test::TempFile named(test::read_file(test::fixture_path("site.chm")));
  test::TempFile other(test::read_file(test::fixture_path("manual.chm")));
  Reporter report("held.chm");
  std::optional<HeldArchiveFile> held = HeldArchiveFile::open(named.path(), report);
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(std::rename(other.path().c_str(), named.path().c_str()), 0);
  EXPECT_EQ(entries_of(held->path()), site);
  EXPECT_EQ(entries_of(named.path()), manual);
  EXPECT_EQ(report.errors(), 0);
}

// Objects that run into one damaged block are reported as a read of each
// alone would find them, and cost one decoding of the blocks before it: in
// a long reset interval each would otherwise decode the interval again from
// its reset point up to the damage, objects times blocks in all.
TEST(VerifyObjects, ObjectsReachingOneDamagedBlockDecodeTheBlocksBeforeItOnce) {
  using namespace quire::test;
  constexpr std::uint64_t kB = 32768;
  constexpr unsigned kBlocks = 40, kObjects = 200;
  Bytes content(kBlocks * kB);
  for (std::size_t i = 0; i < content.size(); i += 512) content[i] = static_cast<std::uint8_t>('a' + i / kB % 26);
  ContentOptions options;
  options.blocks_per_reset = kBlocks;  // one reset interval
  const CompressedContent cc = compress_content(content, options);
  CompressedSection section = CompressedSection::for_stream(cc.stream, cc.block_offsets, content.size());
  section.control_data.resetInterval = kBlocks;
  // The last block's compressed data runs backwards: it cannot be decoded.
  section.reset_table.compressed_length = cc.block_offsets.back() - 1;
  ArchiveBuilder builder;
  for (unsigned i = 0; i < kObjects; ++i) {
    const std::uint64_t start = (i % (kBlocks - 1)) * kB + i % 7;
    builder.add_entry("/" + std::to_string(i), CHM_SPACE_LZX, start, content.size() - start);
  }
  TempFile file(builder.compressed_section(section).build().bytes);
  std::optional<Archive> archive = Archive::open(file.path());
  ASSERT_TRUE(archive.has_value());
  unsigned decodes = 0;
  archive->handle()->decode_observer = [](void* context, std::uint64_t, int) { ++*static_cast<unsigned*>(context); };
  archive->handle()->decode_observer_context = &decodes;

  PathStore paths;
  std::vector<StoredObject> objects;
  archive->for_each(kind::any, [&](const Entry& e) {
    if (e.compressed()) objects.push_back(StoredObject::of(e, paths));
  });
  ASSERT_EQ(objects.size(), kObjects);
  std::vector<std::uint8_t> buffer(kCopyPieceBytes);
  unsigned reported = 0;
  const std::uint64_t bad = verify_objects(*archive, objects, buffer, [&](const StoredObject& o, const CopyResult& r) {
    ++reported;
    EXPECT_FALSE(r.read_whole);
    EXPECT_EQ(r.bytes_read, (kBlocks - 1) * kB - o.start) << o.path;
  });
  EXPECT_EQ(bad, kObjects);
  EXPECT_EQ(reported, kObjects);
  EXPECT_LE(decodes, kBlocks);
}

TEST(ExtractPlan, PutsFilesInStreamOrderWhateverTheDirectoryOrder) {
  // In site.chm the directory order and the stream order differ.
  std::optional<Archive> archive = Archive::open(test::fixture_path("site.chm"));
  ASSERT_TRUE(archive.has_value());
  Reporter report("site.chm");
  ExtractPlan plan;
  ASSERT_TRUE(plan_extraction(*archive, {}, report, plan));
  EXPECT_EQ(report.errors(), 0);
  ASSERT_GT(plan.files.size(), 10u);
  std::map<std::string, std::size_t, std::less<>> directory_position;
  archive->for_each(kind::any,
                    [&](const Entry& e) { directory_position.emplace(e.path(), directory_position.size()); });
  bool reordered = false;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    total += plan.files[i].length;
    if (i == 0) continue;
    const Entry prev = plan.files[i - 1].entry(), e = plan.files[i].entry();
    EXPECT_FALSE(stream_order_less(e, prev)) << plan.files[i - 1].path() << " before " << plan.files[i].path();
    reordered |=
        directory_position.find(plan.files[i].path())->second <
        directory_position.find(plan.files[i - 1].path())->second;
  }
  EXPECT_TRUE(reordered);
  EXPECT_EQ(plan.total_bytes, total);
}

// Starts of every size, many of them equal, in both sections: the plan
// must hold exactly what a stable sort of the directory order gives.
TEST(ExtractPlan, SortsStartsOfEverySizeStablyWithPlainFilesFirst) {
  std::mt19937_64 rng(11);
  const std::uint64_t starts[] = {0, 1, 255, 256, 65536, std::uint64_t{1} << 40, UINT64_MAX - 1, UINT64_MAX};
  test::ArchiveBuilder builder;
  for (int k = 0; k < 400; ++k) {
    const std::uint64_t start = rng() % 3 == 0 ? starts[rng() % 8] : rng() >> (rng() % 64);
    builder.add_entry("/f" + std::to_string(k) + ".htm", rng() % 4 == 0 ? 0 : 1, start, 1);
  }
  std::unique_ptr<test::TempFile> file = test::write_archive(builder);
  std::optional<Archive> archive = Archive::open(file->path());
  ASSERT_TRUE(archive.has_value());
  std::vector<Entry> expected;
  archive->for_each(kind::normal, [&](const Entry& e) { expected.push_back(e); });
  std::stable_sort(expected.begin(), expected.end(), stream_order_less);
  Reporter report("sorted.chm");
  ExtractPlan plan;
  ASSERT_TRUE(plan_extraction(*archive, {}, report, plan));
  ASSERT_EQ(plan.files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(plan.files[i].path(), expected[i].path()) << i;
    EXPECT_EQ(plan.files[i].start, expected[i].start()) << i;
  }
}

// A file job whose path joins `components` with '/', kept for the whole run.
ExtractJob file_job(std::int32_t space, std::uint64_t start, std::uint64_t length,
                    const std::vector<std::string>& components) {
  static PathStore paths;
  std::string joined;
  for (const std::string& c : components) {
    if (!joined.empty()) joined += '/';
    joined += c;
  }
  return {start, length, space, false, paths.keep(joined)};
}

// The units as lists of file indices, "0 1|2".
std::string units_of(const WorkSplit& split) {
  std::string out;
  for (const WorkUnit& u : split.units) {
    if (!out.empty()) out += '|';
    for (std::size_t i = u.first; i < u.end; ++i) {
      if (i != u.first) out += ' ';
      out += std::to_string(i);
    }
  }
  return out;
}

TEST(SplitWork, CutsAtResetPointsOnlyWhereItCostsLittle) {
  const StreamGeometry geometry{100, 2};  // a reset point every 200 bytes
  constexpr std::int32_t P = CHM_SPACE_PLAIN, C = CHM_SPACE_LZX;
  struct File {
    std::int32_t space;
    std::uint64_t start, length;
  };
  auto packed = [](std::uint64_t length, int count) {
    std::vector<File> files;
    for (int i = 0; i < count; ++i) files.push_back({C, length * static_cast<std::uint64_t>(i), length});
    return files;
  };
  struct Case {
    const char* what;
    std::vector<File> files;  // in stream order
    std::string units;
    UnitSize size{1000, 0};
    bool no_geometry = false;
  } cases[] = {
      {"a reset point between two files is always cut", {{C, 0, 50}, {C, 50, 150}, {C, 250, 10}}, "0 1|2"},
      // Files of 150 bytes: the 2nd, 3rd, 6th and 7th cross reset points, the
      // 4th ends at one.
      {"files packed end to end are cut once a unit is heavy", packed(150, 9), "0 1|2 3|4 5|6 7|8", {300, 0}},
      {"and not at all while it is not", packed(150, 9), "0 1 2 3|4 5 6 7|8"},
      {"each file weighs its length and the weight of a file", packed(150, 9), "0 1|2 3|4 5|6 7|8", {600, 150}},
      {"a unit never ends in the interval where it began", packed(50, 4), "0 1 2 3", {60, 0}},
      {"a long file holds the intervals it spans together",
       {{C, 0, 1000}, {C, 500, 10}, {C, 1000, 5}},
       "0 1|2",
       {1, 0}},
      {"weights saturate", {{C, 0, 150}, {C, 150, UINT64_MAX}, {C, UINT64_MAX - 10, 5}}, "0 1|2"},
      {"a file of no bytes cuts nothing", {{C, 0, 10}, {C, 300, 0}, {C, 310, 10}}, "0 1|2"},
      {"plain files are units of their own", {{P, 0, 5}, {P, 5, 0}, {C, 0, 10}, {C, 20, 10}}, "0|1|2 3"},
      {"without the stream's geometry nothing is cut", {{C, 0, 10}, {C, 5000, 10}}, "0 1", {1, 0}, true},
      {"a file running past the end of the offsets", {{C, 0, 10}, {C, UINT64_MAX - 5, 100}}, "0|1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ExtractJob> jobs;
    for (const File& f : c.files) {
      std::string name = "f";
      name += std::to_string(jobs.size());
      jobs.push_back(file_job(f.space, f.start, f.length, {name}));
    }
    WorkSplit split = split_work(jobs, c.no_geometry ? std::nullopt : std::optional(geometry), c.size);
    EXPECT_EQ(units_of(split), c.units);
    EXPECT_EQ(split.deferred, std::vector<bool>(jobs.size(), false));
  }
}

TEST(SplitWork, DefersFilesWhosePathsClashIgnoringCase) {
  struct Case {
    std::vector<std::string> path;
    bool deferred;
  } cases[] = {
      {{"a"}, true},           {{"a", "b"}, true},   // a file where another needs a folder
      {{"x", "y"}, false},     {{"X", "z"}, false},  // folders that differ in case only
      {{"dup"}, true},         {{"DUP"}, true},      // the same name
      {{"c", "d", "e"}, true}, {{"C"}, true},        // a folder two levels up
      {{"cd"}, false},         {{"c.d"}, false},
      // files in a row below one folder, which a later file's name takes
      {{"d", "x"}, true},      {{"d", "y"}, true},   {{"d", "z", "w"}, true}, {{"e", "x"}, false},
      {{"e", "y"}, false},     {{"D"}, true},
  };
  std::vector<ExtractJob> jobs;
  for (const Case& c : cases) jobs.push_back(file_job(CHM_SPACE_LZX, 10 * jobs.size(), 10, c.path));
  WorkSplit split = split_work(jobs, StreamGeometry{100, 2}, UnitSize{1000, 0});
  ASSERT_EQ(split.deferred.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(split.deferred[i], cases[i].deferred) << jobs[i].path();
}

// Folder entries are made while the workers write, so a file that one of
// them could meet (its very path, or a folder above one) waits for them.
TEST(SplitWork, DefersFilesThatAFolderEntryWouldMeet) {
  const std::vector<ExtractJob> files = {
      file_job(CHM_SPACE_LZX, 0, 10, {"x"}),        // a folder above the entry X/W
      file_job(CHM_SPACE_LZX, 10, 10, {"y", "z"}),  // nothing in the way
      file_job(CHM_SPACE_LZX, 20, 10, {"q", "r"}),  // below the entry q: no clash
      file_job(CHM_SPACE_LZX, 30, 10, {"w"}),       // the entry W's very path
  };
  const std::vector<ExtractJob> folders = {file_job(CHM_SPACE_PLAIN, 0, 0, {"X", "W"}),
                                           file_job(CHM_SPACE_PLAIN, 0, 0, {"q"}),
                                           file_job(CHM_SPACE_PLAIN, 0, 0, {"W"})};
  const WorkSplit split = split_work(files, StreamGeometry{100, 2}, UnitSize{1000, 0}, folders);
  EXPECT_EQ(split.deferred, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(split_work(files, StreamGeometry{100, 2}, UnitSize{1000, 0}).deferred, std::vector<bool>(4, false));
}

// Many random paths over a few names in both cases, against the rule
// checked pair by pair: a clash is the same path, or a file's path as a
// folder of another, ASCII case ignored. In the second set most files lie in
// the folder of the file before them, or next to it, and few clash.
TEST(SplitWork, ClashesOfManyPathsAgreeWithAPairByPairCheck) {
  std::mt19937 rng(5);
  const std::vector<std::string> few = {"a", "A", "b", "B", "ab", "aB", "x.htm", "X.HTM"};
  std::vector<std::string> folders;
  for (char c = 'a'; c <= 'h'; ++c) folders.push_back(std::string(1, c) + "d");
  folders.push_back("Qd");
  folders.push_back("qD");
  // Paths made of `names`; in runs, a file's folder mostly is the one of the
  // file before, or a folder above or below it, and its name mostly new.
  auto random_paths = [&](const std::vector<std::string>& names, bool in_runs) {
    std::vector<ExtractJob> jobs;
    std::vector<std::string> path;
    for (int k = 0; k < 3000; ++k) {
      if (in_runs && !path.empty()) {
        path.pop_back();
        if (!path.empty() && rng() % 8 == 0) path.pop_back();
        if (path.size() < 3 && rng() % 8 == 0) path.push_back(names[rng() % names.size()]);
        // A name of its own, now and then a folder's name (a clash where that
        // folder lies below this one) or another case of an earlier name.
        const unsigned pick = static_cast<unsigned>(rng() % 1024);
        std::string name = pick == 0 ? names[rng() % names.size()] : std::string(1, pick == 1 ? 'P' : 'p');
        if (pick != 0) name += std::to_string(rng() % (pick == 1 ? 100 : 10000));
        path.push_back(name);
      } else {
        path.assign(1 + rng() % 4, "");
        for (std::string& c : path) c = names[rng() % names.size()];
      }
      jobs.push_back(file_job(CHM_SPACE_LZX, 10 * jobs.size(), 10, path));
    }
    return jobs;
  };
  auto folded = [](const ExtractJob& j) {
    std::string key;
    for (char ch : j.relative) key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return key + '/';
  };
  for (bool in_runs : {false, true}) {
    SCOPED_TRACE(in_runs ? "in runs" : "scattered");
    const std::vector<ExtractJob> jobs = random_paths(in_runs ? folders : few, in_runs);
    std::vector<std::string> keys;
    for (const ExtractJob& j : jobs) keys.push_back(folded(j));
    std::vector<bool> expected(jobs.size(), false);
    for (std::size_t i = 0; i < jobs.size(); ++i)
      for (std::size_t j = 0; j < jobs.size(); ++j)
        if (i != j && keys[j].starts_with(keys[i])) expected[i] = expected[j] = true;  // equal, or a folder of j
    const WorkSplit split = split_work(jobs, StreamGeometry{100, 2}, UnitSize{1000, 0});
    EXPECT_EQ(split.deferred, expected);
    if (in_runs) {
      const auto clashing = static_cast<std::size_t>(std::count(expected.begin(), expected.end(), true));
      EXPECT_GT(clashing, jobs.size() / 100) << clashing;
      EXPECT_LT(clashing, jobs.size() / 4) << clashing;
    }
  }
}

TEST(UnitDispenser, HandsEveryUnitOutOnceAndAvoidsFoldersInUse) {
  // 12 units in 3 folders of 4 consecutive units each, for 3 workers: the
  // interleaved order starts each worker in a stretch of its own.
  EXPECT_EQ(interleaved_order(7, 3), (std::vector<std::size_t>{0, 3, 6, 1, 4, 2, 5}));
  UnitDispenser d({0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, 3);
  std::vector<std::size_t> got;
  const std::optional<std::size_t> a = d.next(std::nullopt), b = d.next(std::nullopt), c = d.next(std::nullopt);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, 0u);
  EXPECT_EQ(*b, 4u);
  EXPECT_EQ(*c, 8u);
  got = {*a, *b, *c};
  // Folder 1 is free once b is done, so its next unit comes before the
  // first unit left in the order (unit 1, folder 0, still in use by a).
  const std::optional<std::size_t> e = d.next(b);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, 5u);
  got.push_back(*e);
  // With every folder in use the first unit left is taken.
  const std::optional<std::size_t> f = d.next(std::nullopt);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, 1u);
  got.push_back(*f);
  std::optional<std::size_t> last = f;
  while (std::optional<std::size_t> u = d.next(last)) {
    got.push_back(*u);
    last = u;
  }
  std::sort(got.begin(), got.end());
  std::vector<std::size_t> all(12);
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  EXPECT_EQ(got, all);
  EXPECT_FALSE(d.next(std::nullopt));
}

}  // namespace
}  // namespace quire::cli
