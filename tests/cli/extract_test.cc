// quire extract: the tree it writes, what it refuses to write, and how it
// reports what it could not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_archives.h"
#include "extract_trees.h"
#include "run_cli.h"
#include "support/test_files.h"

namespace quire::test {
namespace {

namespace fs = std::filesystem;

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string text_of(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

// Lowers this process's descriptor limit, and so that of the children it
// starts, until it goes.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Extracts `archive` with each number of workers in `workers` under a
// limit of `limit` open descriptors, and checks that it writes `want` whole.
void expect_extraction_under_descriptor_limit(const std::string& archive, const Tree& want,
                                              std::initializer_list<const char*> workers, rlim_t limit) {
  for (const char* n : workers) {
    SCOPED_TRACE(n);
    TempDir out;
    CliRun run;
    {
      DescriptorLimit lowered(limit);
      run = run_quire({"extract", "-j", n, archive, "-C", out.path()});
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(tree_of(out.path()), want);
  }
}

TEST(Extract, WritesTheTreeTheListingDescribes) {
  for (const char* name : kFixtureArchives) {
    SCOPED_TRACE(name);
    TempDir out;
    CliRun run = run_quire({"extract", fixture_path(std::string(name) + ".chm"), "-C", out.path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");  // not a terminal: no progress bar
    EXPECT_EQ(tree_of(out.path()), expected_tree(name));
  }
}

TEST(Extract, WritesOnlyTheNamedFilesAndFolders) {
  TempDir out;
  CliRun run = run_quire({"extract", fixture_path("site.chm"), "docs/api", "/CONTACT.html"},
                         {.cwd = out.path(), .stderr_is_terminal = false});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  Tree want = expected_tree("site", "/docs/API/");
  want["docs"] = "dir";
  Tree contact = expected_tree("site", "/contact.html");
  want.insert(contact.begin(), contact.end());
  EXPECT_EQ(tree_of(out.path()), want);
}

TEST(Extract, NeverOverwritesWithoutForce) {
  TempDir out;
  const std::string site = fixture_path("site.chm");
  const std::string file = out.path() + "/contact.html";
  ASSERT_EQ(run_quire({"extract", site, "-C", out.path(), "contact.html"}).status, 0);
  const std::string original = text_of(file);
  write_text(file, "edited");

  CliRun kept = run_quire({"extract", site, "-C", out.path(), "contact.html"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "quire: " + site + ": /contact.html: exists; not overwritten (use --force)\n");
  EXPECT_EQ(text_of(file), "edited");

  // Forced, a new file takes the old one's place: nothing of its mode (the
  // set-user-ID bit least of all) carries over.
  ASSERT_EQ(::chmod(file.c_str(), 04755), 0);
  CliRun forced = run_quire({"extract", site, "-C", out.path(), "--force", "contact.html"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(text_of(file), original);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
}

TEST(Extract, WritesOnlyTheFirstOfEntriesWithOneNameWhateverTheOptions) {
  // Two entries named /x: the one whose bytes come first is written, the
  // other reported, with or without --force (which is about files that were
  // there before the run), for any number of workers.
  ArchiveBuilder builder;
  builder.add_object("/x", "first").add_object("/x", "second").add_object("/y", "why");
  TempFile archive(builder.build().bytes);
  for (const char* jobs : {"1", "3"}) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(std::string(jobs) + (force ? " forced" : ""));
      TempDir out;
      std::vector<std::string> args = {"extract", "-j", jobs, "-C", out.path(), archive.path()};
      if (force) args.push_back("--force");
      CliRun run = run_quire(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "quire: " + archive.path() +
                             ": /x: another entry of the archive before it has this name; not written\n");
      EXPECT_EQ(text_of(out.path() + "/x"), "first");
      EXPECT_EQ(text_of(out.path() + "/y"), "why");
    }
  }
}

TEST(Extract, AnInterruptedRunRemovesTheFileItWasWritingAndEndsByTheSignal) {
  // A 4 GiB object whose bytes are a hole in the archive file, between a
  // small file before it in the stream and one after it.
  constexpr std::uint64_t kBig = std::uint64_t{4} << 30;
  ArchiveBuilder builder;
  builder.add_object("/a.txt", "first")
      .add_entry("/big.bin", 0, 4096, kBig)
      .add_entry("/z.bin", 0, 4096 + kBig, 16);
  TempFile archive(builder.build().bytes);
  ASSERT_EQ(::truncate(archive.c_str(), static_cast<off_t>(kBig + (1 << 20))), 0);
  const Tree first_only = {{"a.txt", sha256_hex(Bytes{'f', 'i', 'r', 's', 't'})}};
  for (int signal : {SIGINT, SIGTERM}) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(std::to_string(signal) + (force ? " forced" : ""));
      TempDir out;
      // Forced over a file that was there, the new one is written aside:
      // interrupted, the old one stays.
      if (force) write_text(out.path() + "/big.bin", "old");
      CliOptions options;
      // Signals the run once it writes the big file (or gives up after 60 s).
      options.meanwhile = [&](pid_t pid) {
        for (int tries = 0; tries < 60000; ++tries) {
          for (const auto& e : fs::directory_iterator(out.path())) {
            const std::string name = e.path().filename().string();
            if ((name == "big.bin" && !force) || name.starts_with(".quire-")) {
              ::kill(pid, signal);
              return;
            }
          }
          ::usleep(1000);
        }
      };
      std::vector<std::string> args = {"extract", "-j", "1", "-C", out.path(), archive.path()};
      if (force) args.push_back("--force");
      CliRun run = run_quire(args, options);
      EXPECT_EQ(run.status, 128 + signal);
      EXPECT_EQ(run.err, "quire: " + archive.path() +
                             ": interrupted: the files written so far are whole; the ones being written were removed\n");
      Tree expected = first_only;
      if (force) expected["big.bin"] = sha256_hex(Bytes{'o', 'l', 'd'});
      EXPECT_EQ(tree_of(out.path()), expected);
    }
  }
}

TEST(Extract, AReaderOfItsMessagesThatGoesAwayStopsItAsASignalDoes) {
  // Two workers write files whose bytes are a hole in the archive, of 1 GiB
  // and 16 MiB, and meet a file that is there already. The message about it
  // goes to a pipe nobody reads any more (as into `head` that has quit): the
  // run stops as when interrupted, and no file is left short.
  constexpr std::uint64_t kBig = std::uint64_t{1} << 30, kMedium = std::uint64_t{16} << 20;
  ArchiveBuilder builder;
  builder.add_entry("/a/big.bin", 0, 4096, kBig)
      .add_entry("/b/medium.bin", 0, 4096 + kBig, kMedium)
      .add_entry("/c/z.txt", 0, 4096 + kBig + kMedium, 16);
  TempFile archive(builder.build().bytes);
  ASSERT_EQ(::truncate(archive.c_str(), static_cast<off_t>(4096 + kBig + kMedium + (1 << 20))), 0);
  TempDir out;
  fs::create_directory(out.path() + "/c");
  write_text(out.path() + "/c/z.txt", "old");
  CliRun run = run_quire({"extract", "-j", "2", "-C", out.path(), archive.path()},
                           {.cwd = "", .stderr_reader_gone = true});
  EXPECT_EQ(run.status, 128 + SIGPIPE);
  for (const auto& e : fs::recursive_directory_iterator(out.path())) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), out.path()).string();
    const std::uint64_t whole = rel == "a/big.bin" ? kBig : rel == "b/medium.bin" ? kMedium : 3;
    EXPECT_EQ(e.file_size(), whole) << rel;
  }
  EXPECT_EQ(text_of(out.path() + "/c/z.txt"), "old");
}

TEST(Extract, NeverWritesThroughLinksEvenWithForce) {
  TempDir outside, out;
  const std::string site = fixture_path("site.chm");
  const std::string victim = outside.path() + "/victim";
  write_text(victim, "precious");
  // A link in a file's place, a link in a folder's place, a hard link.
  fs::create_symlink(victim, out.path() + "/contact.html");
  fs::create_directory_symlink(outside.path(), out.path() + "/docs");
  fs::create_hard_link(victim, out.path() + "/index.html");
  fs::create_directory(out.path() + "/About Us.html");  // a folder in a file's place
  // A FIFO, which a write would block on until someone read it.
  ASSERT_EQ(::mkfifo((out.path() + "/_#_README_#_").c_str(), 0600), 0);

  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    std::vector<std::string> args = {"extract",          site,          "-C",           out.path(), "/contact.html",
                                     "/docs/index.html", "/index.html", "/About Us.html",    "/_#_README_#_"};
    if (force) args.push_back("--force");
    CliRun run = run_quire(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("/docs/index.html: 'docs' is a symbolic link, which is not followed\n"),
              std::string::npos)
        << run.err;
    // Without --force too the message says why --force would not help.
    EXPECT_NE(run.err.find("/contact.html: exists and is a symbolic link; not overwritten\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("/index.html: exists with other hard links; not overwritten\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("/About Us.html: exists and is a folder; not overwritten\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("/_#_README_#_: exists and is not a regular file; not overwritten\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(text_of(victim), "precious");
    EXPECT_EQ(tree_of(outside.path()), (Tree{{"victim", sha256_hex(read_file(victim))}}));
  }
}

TEST(Extract, NeverEmptiesTheArchiveItReadsEvenWithForce) {
  // Extracted next to itself, an archive holding an entry of its own name
  // would be emptied while it is read, and every file after it with it.
  ArchiveBuilder builder;
  builder.add_object("/a.chm", "the entry").add_object("/b.txt", "bee").add_object("/c.txt", "sea");
  const Bytes image = builder.build().bytes;
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    TempDir out;
    const std::string archive = out.path() + "/a.chm";
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    CliRun run = run_quire({"extract", "--force", "-j", jobs, "-C", out.path(), archive});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quire: " + archive + ": /a.chm: is the archive being read; not overwritten\n");
    EXPECT_EQ(read_file(archive), image);
    EXPECT_EQ(text_of(out.path() + "/b.txt"), "bee");
    EXPECT_EQ(text_of(out.path() + "/c.txt"), "sea");
  }
}

TEST(Extract, RefusesPathsThatCouldLeaveTheFolder) {
  const std::string long_name(300, 'n');
  struct Case {
    std::string entry;
    std::string why;
    std::string shown = "";  // in the message, when not the entry as it stands
  } hostile[] = {
      {"/../escaped.txt", "path has a '..' component"},
      {"/a/../../escaped.txt", "path has a '..' component"},
      {"/sub/..", "path has a '..' component"},
      {"/./dot.txt", "path has a '.' component"},
      {"//etc/escaped.txt", "path has an empty component ('//' or a second leading '/')"},
      {"/a//b.txt", "path has an empty component ('//' or a second leading '/')"},
      {"/..\\escaped.txt", "path holds a backslash", "/..\\\\escaped.txt"},
      {"/bell\a.txt", "path holds a control character", "/bell\\x07.txt"},
      {"/" + long_name + ".txt", "path has a component longer than 255 bytes"},
  };
  ArchiveBuilder builder;
  builder.add_object("/safe/kept.txt", "kept");
  for (const Case& c : hostile) builder.add_object(c.entry, "bad");
  auto archive = write_archive(builder);

  TempDir root;
  const std::string out = root.path() + "/out";
  fs::create_directory(out);
  CliRun run = run_quire({"extract", archive->path(), "-C", out});
  EXPECT_EQ(run.status, 1);
  for (const Case& c : hostile) {
    const std::string& shown = c.shown.empty() ? c.entry : c.shown;
    EXPECT_NE(run.err.find("quire: " + archive->path() + ": " + shown + ": refused: " + c.why + "\n"),
              std::string::npos)
        << c.why << "\n"
        << run.err;
  }
  EXPECT_EQ(static_cast<std::size_t>(std::count(run.err.begin(), run.err.end(), '\n')), std::size(hostile));
  // Only the safe file was written, and nothing next to the output folder.
  EXPECT_EQ(tree_of(out), (Tree{{"safe", "dir"}, {"safe/kept.txt", sha256_hex(Bytes{'k', 'e', 'p', 't'})}}));
  EXPECT_EQ(tree_of(root.path()).size(), 3u);
}

TEST(Extract, EscapesArchiveBytesInFolderMessages) {
  // A file in the way of a folder whose name holds a C1 control, in its
  // UTF-8 form and as a lone byte.
  struct Case {
    std::string folder;
    std::string shown;
  } cases[] = {
      {"d\u009B31m", "d\\xc2\\x9b31m"},
      {std::string("e\x9B") + "2J", "e\\x9b2J"},
  };
  ArchiveBuilder builder;
  for (const Case& c : cases)
    builder.add_object("/" + c.folder, "in the way").add_object("/" + c.folder + "/inner.htm", "x");
  auto archive = write_archive(builder);
  TempDir out;
  CliRun run = run_quire({"extract", "-j", "1", archive->path(), "-C", out.path()});
  EXPECT_EQ(run.status, 1);
  for (const Case& c : cases)
    EXPECT_NE(run.err.find(": /" + c.shown + "/inner.htm: '" + c.shown +
                           "' exists and is not a folder\n"),
              std::string::npos)
        << run.err;
  EXPECT_EQ(run.err.find('\x9B'), std::string::npos) << run.err;
}

TEST(Extract, DeepTreesNeedFewDescriptorsWhateverTheWorkers) {
  // Files 41 folders down, in sibling folders there, and halfway up: later
  // paths go back into folders that earlier ones went through. Every file is
  // written under a low descriptor limit, with several workers as with one.
  std::string deep;
  for (int d = 0; d < 40; ++d) deep += "/d";
  ArchiveBuilder builder;
  Tree want;
  for (int i = 0; i < 6; ++i) {
    for (const std::string& path :
         {deep + "/s" + std::to_string(i) + "/f.htm", deep.substr(0, 40) + "/m" + std::to_string(i) + ".htm"}) {
      builder.add_object(path, path);
      want[path.substr(1)] = sha256_hex(Bytes(path.begin(), path.end()));
      add_folders_of(want, path.substr(1));
    }
  }
  auto archive = write_archive(builder);
  // A tree per worker, each holding every folder of its path open, would
  // need over 40 descriptors apiece.
  expect_extraction_under_descriptor_limit(archive->path(), want, {"1", "4"}, 64);
}

TEST(Extract, MoreWorkersThanTheDescriptorLimitHasRoomForWriteEveryFile) {
  // 200 plain files in 10 folders, each a unit of its own: every worker
  // asked for could take one, and each holds two descriptors before it
  // writes anything.
  ArchiveBuilder builder;
  Tree want;
  for (int i = 0; i < 200; ++i) {
    const std::string rel = "f" + std::to_string(i % 10) + "/p" + std::to_string(i) + ".htm";
    builder.add_object("/" + rel, rel);
    want[rel] = sha256_hex(Bytes(rel.begin(), rel.end()));
    add_folders_of(want, rel);
  }
  auto archive = write_archive(builder);
  expect_extraction_under_descriptor_limit(archive->path(), want, {"16", "200"}, 32);
}

TEST(Extract, ReportsADamagedObjectAndWritesTheOthers) {
  ArchiveImage image = ArchiveBuilder().add_object("/a.htm", "fine").add_object("/z.bin", Bytes(1000, 'z')).build();
  image.truncate(image.bytes.size() - 400);
  TempFile archive(image.bytes);
  TempDir out;
  CliRun run = run_quire({"extract", archive.path(), "-C", out.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quire: " + archive.path() +
                         ": /z.bin: cannot be read whole: read 600 of 1000 bytes; the file holds what was read\n");
  EXPECT_EQ(text_of(out.path() + "/a.htm"), "fine");
  EXPECT_EQ(text_of(out.path() + "/z.bin"), std::string(600, 'z'));

  // Forced over a whole file, a damaged object leaves that file as it was.
  const std::string before = "whole before";
  write_text(out.path() + "/z.bin", before);
  CliRun forced = run_quire({"extract", "--force", archive.path(), "-C", out.path()});
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.err, "quire: " + archive.path() +
                            ": /z.bin: cannot be read whole: read 600 of 1000 bytes; the file that was there is kept\n");
  EXPECT_EQ(tree_of(out.path()), (Tree{{"a.htm", sha256_hex(Bytes{'f', 'i', 'n', 'e'})},
                                       {"z.bin", sha256_hex(Bytes(before.begin(), before.end()))}}));
}

TEST(Extract, AFileSizeLimitFailsTheWriteAndLeavesNoFileCutShort) {
  // Past the limit a write fails as on a full disk (the signal the kernel
  // sends for it is ignored while extract writes). A new file is removed
  // rather than left short under its name; a forced file is written aside,
  // so the old one stays.
  TempFile archive(ArchiveBuilder().add_object("/big.bin", Bytes(200000, 'b')).add_object("/a.txt", "a").build().bytes);
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "new");
    TempDir out;
    if (force) write_text(out.path() + "/big.bin", "old");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    std::vector<std::string> args = {"extract", "-j", "1", archive.path(), "-C", out.path()};
    if (force) args.push_back("--force");
    CliRun run = run_quire(args);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quire: " + archive.path() + ": /big.bin: cannot write the file: " + std::strerror(EFBIG) +
                           (force ? "; the file that was there is kept\n" : "\n"));
    Tree want = {{"a.txt", sha256_hex(Bytes{'a'})}};
    if (force) want["big.bin"] = sha256_hex(Bytes{'o', 'l', 'd'});
    EXPECT_EQ(tree_of(out.path()), want);
  }
}

TEST(Extract, ShowsProgressOnlyOnATerminal) {
  TempDir out;
  CliRun run =
      run_quire({"extract", fixture_path("manual.chm"), "-C", out.path()}, {.cwd = "", .stderr_is_terminal = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("100% ["), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("/s"), std::string::npos) << run.err;
}

TEST(Extract, AMissingOutputFolderIsAnError) {
  CliRun run = run_quire({"extract", fixture_path("manual.chm"), "-C", "/nonexistent/out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quire: /nonexistent/out: cannot open the output folder: No such file or directory\n");
}

}  // namespace
}  // namespace quire::test
