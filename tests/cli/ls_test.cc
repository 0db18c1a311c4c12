// quire ls on the real archives, checked against their listings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_archives.h"
#include "support/fixture_listing.h"
#include "run_cli.h"
#include "support/test_files.h"

namespace quire::test {
namespace {

bool is_normal(const std::string& path) {
  return path.size() >= 1 && path[0] == '/' && !(path.size() > 1 && (path[1] == '#' || path[1] == '$'));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Ls, ListsNormalEntriesByDefaultAndEveryEntryWithAll) {
  for (const char* name : kFixtureArchives) {
    SCOPED_TRACE(name);
    std::vector<std::string> normal, all;
    for (const ListedEntry& e : read_listing(name)) {
      all.push_back(e.path);
      if (is_normal(e.path)) normal.push_back(e.path);
    }
    std::string archive = fixture_path(std::string(name) + ".chm");

    CliRun plain = run_quire({"ls", archive});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(lines_of(plain.out), normal);

    CliRun every = run_quire({"ls", "--all", archive});
    EXPECT_EQ(every.status, 0);
    EXPECT_EQ(lines_of(every.out), all);
  }
}

TEST(Ls, LongFormatShowsSectionOffsetAndLength) {
  std::vector<ListedEntry> listing = read_listing("site");
  CliRun run = run_quire({"ls", "-l", "-a", fixture_path("site.chm")});
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), listing.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::istringstream fields(lines[i]);
    int space = -1;
    std::uint64_t offset = 0, length = 0;
    fields >> space >> offset >> length;
    std::string path;
    std::getline(fields >> std::ws, path);
    EXPECT_EQ(space, listing[i].space);
    EXPECT_EQ(length, listing[i].length);
    EXPECT_EQ(path, listing[i].path);
  }
}

TEST(Ls, JsonParsesBackToTheListing) {
  for (const char* name : kFixtureArchives) {
    SCOPED_TRACE(name);
    std::vector<ListedEntry> listing = read_listing(name);
    CliRun run = run_quire({"ls", "--all", "--json", fixture_path(std::string(name) + ".chm")});
    ASSERT_EQ(run.status, 0);
    nlohmann::json entries = nlohmann::json::parse(run.out);
    ASSERT_TRUE(entries.is_array());
    ASSERT_EQ(entries.size(), listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
      const nlohmann::json& e = entries[i];
      EXPECT_EQ(e.at("path"), listing[i].path);
      EXPECT_EQ(e.at("section"), listing[i].space);
      EXPECT_EQ(e.at("length"), listing[i].length);
      bool dir = listing[i].path.ends_with('/');
      EXPECT_EQ(e.at("type"), dir ? "dir" : "file");
      const std::string& p = listing[i].path;
      EXPECT_EQ(e.at("class"), !p.starts_with('/') ? "meta" : is_normal(p) ? "normal" : "special");
    }
  }
}

TEST(Ls, FolderListsItsDirectChildren) {
  // The direct children of /docs/API/ from the listing: below it, no further
  // '/' except a folder's trailing one.
  const std::string folder = "/docs/API/";
  std::vector<std::string> expected;
  for (const ListedEntry& e : read_listing("site")) {
    if (!e.path.starts_with(folder) || e.path == folder) continue;
    std::string rest = e.path.substr(folder.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == rest.size() - 1) expected.push_back(e.path);
  }
  ASSERT_FALSE(expected.empty());
  for (const char* typed : {"/docs/API/", "/docs/API", "docs/api"}) {
    SCOPED_TRACE(typed);
    CliRun run = run_quire({"ls", fixture_path("site.chm"), typed});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lines_of(run.out), expected);
  }
}

TEST(Ls, FolderChildrenAreFoundByComponentEvenWithoutFolderEntries) {
  // Only /docs/kept/ has an entry of its own; names that begin with a
  // sibling's name, and folders spelt in two cases, are all children.
  ArchiveBuilder builder;
  for (const char* name : {"/docs/index.htm", "/docs/index.html", "/docs/index.html.bak", "/docs/sub/a.htm",
                           "/Docs/Sub/b.htm", "/docs/kept/x.htm", "/top.htm", "/top.html", "/#SYSTEM"})
    builder.add_object(name, std::string("bytes of ") + name);
  builder.add_folder("/docs/kept/");
  std::unique_ptr<TempFile> archive = write_archive(builder);

  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"docs"}, "/docs/index.htm\n/docs/index.html\n/docs/index.html.bak\n/docs/kept/\n/docs/sub/\n"},
      {{"/DOCS/sub//"}, "/docs/sub/a.htm\n/Docs/Sub/b.htm\n"},
      {{"/"}, "/docs/\n/top.htm\n/top.html\n"},
      {{"/", "--all"}, "/#SYSTEM\n/docs/\n/top.htm\n/top.html\n"},
      {{"docs/kept"}, "/docs/kept/x.htm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"ls", archive->path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun run = run_quire(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }

  // A folder known only from its entries has no section, offset or length.
  CliRun long_run = run_quire({"ls", "-l", archive->path(), "/"});
  EXPECT_EQ(lines_of(long_run.out).at(0), "-          -          -  /docs/");
  nlohmann::json entries = nlohmann::json::parse(run_quire({"ls", "--json", archive->path(), "/"}).out);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], nlohmann::json::parse(R"({"path": "/docs/", "section": null, "offset": null,
                                                  "length": null, "type": "dir", "class": "normal"})"));
  EXPECT_EQ(entries[1].at("length"), std::string("bytes of /top.htm").size());
}

TEST(Ls, FailuresNameTheFileAndExitWithOne) {
  TempFile not_an_archive(std::vector<std::uint8_t>(200, 'x'));
  const std::string site = fixture_path("site.chm");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ls", "/nonexistent/a.chm"}, "quire: /nonexistent/a.chm: cannot open: No such file or directory\n"},
      // An empty name is shown as '', so that the line still names it.
      {{"ls", ""}, "quire: '': cannot open: No such file or directory\n"},
      {{"ls", not_an_archive.path()},
       "quire: " + not_an_archive.path() + ": not a CHM archive, or its headers are damaged\n"},
      {{"ls", QUIRE_FIXTURE_DIR}, std::string("quire: ") + QUIRE_FIXTURE_DIR + ": is a folder, not an archive\n"},
      {{"ls", site, "/no/such/"}, "quire: " + site + ": /no/such/: no such folder in the archive\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    CliRun run = run_quire(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// `cat a.chm | quire ls /dev/stdin` gives the tool a pipe, which it cannot
// read at random places: it says so at once, also when no one writes to the
// pipe (waiting to open it would never end).
TEST(Ls, RefusesAPipeAtOnceSayingWhy) {
  TempDir dir;
  const std::string fifo = dir.path() + "/archive.chm";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CliOptions options;
  // Should the tool wait for a writer after all, it is killed after 10 s, so
  // that the test fails rather than hangs.
  options.meanwhile = [](pid_t pid) {
    for (int waited = 0; waited < 10000; ++waited) {
      siginfo_t info{};
      // Ended: still to be collected by run_quire, or collected already.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
  };
  CliRun run = run_quire({"ls", fifo}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quire: " + fifo + ": is a pipe, not a file; save the archive to a file and read that\n");
}

}  // namespace
}  // namespace quire::test
