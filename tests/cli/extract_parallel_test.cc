// quire extract -j: any number of workers writes the same files and the same
// messages as one worker does.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cpu_quota.h"
#include "extract_trees.h"
#include "run_cli.h"
#include "support/archive_builder/archive_builder.h"
#include "support/lzx_writer/content_stream.h"
#include "support/test_files.h"

namespace quire::test {
namespace {

const char* const kWorkerCounts[] = {"1", "2", "8"};

constexpr std::uint64_t kBlockLength = 32768;
constexpr std::uint32_t kBlocksPerReset = 2;
constexpr std::uint64_t kIntervalBytes = kBlockLength * kBlocksPerReset;

struct StoredObject {
  std::string path;  // in the archive
  std::uint64_t start, length;
};

// An archive of some 150 compressed objects packed end to end over 40-odd
// blocks (20-odd reset intervals), in nested folders: mostly small ones,
// every 30th two to four intervals long, one of no bytes; and plain objects
// and folder entries beside them.
struct ManyObjects {
  ArchiveImage image;
  std::vector<StoredObject> compressed;
  Tree tree;  // what extraction gives

  ManyObjects() {
    std::mt19937 rng(11);
    Bytes content;
    ArchiveBuilder builder;
    for (int n = 0; content.size() < 40 * kBlockLength; ++n) {
      std::uint64_t len = n == 7         ? 0
                          : n % 30 == 29 ? 2 * kIntervalBytes + rng() % (2 * kIntervalBytes)
                                         : 1 + rng() % 6000;
      std::string rel =
          "d" + std::to_string(n % 5) + "/s" + std::to_string(n % 3) + "/obj" + std::to_string(n) + ".html";
      if (n % 11 == 0) rel = "top" + std::to_string(n) + ".html";
      Bytes bytes;
      for (std::uint64_t i = 0; i < len; ++i)
        bytes.push_back(static_cast<std::uint8_t>("<p>some text, some more</p>\n"[rng() % 28] + (i / 4096) % 3));
      builder.add_entry("/" + rel, CHM_SPACE_LZX, content.size(), len);
      compressed.push_back({"/" + rel, content.size(), len});
      tree[rel] = sha256_hex(bytes);
      add_folders_of(tree, rel);
      content.insert(content.end(), bytes.begin(), bytes.end());
      if (n % 9 == 0) {
        std::string plain = "plain/p" + std::to_string(n) + ".txt";
        Bytes text(1 + rng() % 3000, static_cast<std::uint8_t>('a' + n % 26));
        builder.add_object("/" + plain, text);
        tree[plain] = sha256_hex(text);
        add_folders_of(tree, plain);
      }
    }
    builder.add_folder("/d0/").add_folder("/d0/s1/").add_folder("/empty/");
    tree["empty"] = "dir";
    ContentOptions options;
    options.blocks_per_reset = kBlocksPerReset;
    CompressedContent cc = compress_content(content, options);
    builder.compressed_section(
        CompressedSection::for_stream(std::move(cc.stream), std::move(cc.block_offsets), content.size()));
    image = builder.build();
  }
};

const ManyObjects& many_objects() {
  static const ManyObjects archive;
  return archive;
}

struct Extraction {
  CliRun run;
  Tree tree;
  std::multiset<std::string> lines;  // of standard error
};

Extraction extract(const std::string& archive, const char* workers, bool terminal = false) {
  TempDir out;
  Extraction x;
  x.run = run_quire({"extract", "-j", workers, archive, "-C", out.path()}, {.cwd = "", .stderr_is_terminal = terminal});
  x.tree = tree_of(out.path());
  std::istringstream err(x.run.err);
  for (std::string line; std::getline(err, line);) x.lines.insert(line);
  return x;
}

TEST(ExtractInParallel, RealArchivesGiveTheSameTreeWithAnyNumberOfWorkers) {
  for (const char* name : kFixtureArchives) {
    for (const char* workers : kWorkerCounts) {
      SCOPED_TRACE(std::string(name) + " -j " + workers);
      Extraction x = extract(fixture_path(std::string(name) + ".chm"), workers);
      EXPECT_EQ(x.run.status, 0);
      EXPECT_EQ(x.run.err, "");
      EXPECT_EQ(x.tree, expected_tree(name));
    }
  }
}

// Forced runs at once into one folder replace each other's files whole:
// each writes aside and renames, so neither finds the other's file half
// made, and both succeed.
TEST(ExtractInParallel, ForcedRunsAtOnceIntoOneFolderBothSucceed) {
  TempFile archive(many_objects().image.bytes);
  TempDir out;
  const std::vector<std::string> args = {"extract", "--force", "-j", "4", archive.path(), "-C", out.path()};
  ASSERT_EQ(run_quire(args).status, 0);
  for (int round = 0; round < 5; ++round) {
    CliRun other;
    CliOptions options;
    options.meanwhile = [&](pid_t) { other = run_quire(args); };
    CliRun run = run_quire(args, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(tree_of(out.path()), many_objects().tree);
  }
}

TEST(ExtractInParallel, ManyObjectsOverManyResetIntervalsGiveTheSameTree) {
  TempFile archive(many_objects().image.bytes);
  for (const char* workers : kWorkerCounts) {
    SCOPED_TRACE(std::string("-j ") + workers);
    Extraction x = extract(archive.path(), workers);
    EXPECT_EQ(x.run.status, 0);
    EXPECT_EQ(x.run.err, "");
    EXPECT_EQ(x.tree, many_objects().tree);
  }
}

// Reset interval k is lost when the reset table's entry for its second block
// is 0: its first block then has a negative compressed length, and its second
// can only be decoded after the first.
ArchiveImage with_interval_lost(ArchiveImage image, std::uint64_t k) {
  std::uint64_t entries = image.object(kResetTablePath).file_offset + 40;
  image.put_u64(entries + 8 * (k * kBlocksPerReset + 1), 0);
  return image;
}

TEST(ExtractInParallel, ADamagedBlockIsReportedOnceAndTheOtherFilesAreWritten) {
  const ManyObjects& many = many_objects();
  // The interval where the second long object begins; it runs on past it.
  auto spanning = std::find_if(many.compressed.begin(), many.compressed.end(),
                               [](const StoredObject& o) { return o.length > kIntervalBytes; });
  spanning = std::find_if(spanning + 1, many.compressed.end(),
                          [](const StoredObject& o) { return o.length > kIntervalBytes; });
  ASSERT_NE(spanning, many.compressed.end());
  const std::uint64_t lost = spanning->start / kIntervalBytes;
  TempFile archive(with_interval_lost(many.image, lost).bytes);

  Extraction one = extract(archive.path(), "1");
  EXPECT_EQ(one.run.status, 1);
  // Exactly the objects that touch the lost interval are reported, once each.
  std::multiset<std::string> damaged;
  Tree whole = many.tree;
  for (const StoredObject& o : many.compressed) {
    if (o.length == 0 || (o.start + o.length - 1) / kIntervalBytes < lost || o.start / kIntervalBytes > lost) continue;
    std::uint64_t readable = o.start >= lost * kIntervalBytes ? 0 : lost * kIntervalBytes - o.start;
    damaged.insert("quire: " + archive.path() + ": " + o.path + ": cannot be read whole: read " +
                   std::to_string(readable) + " of " + std::to_string(o.length) +
                   " bytes; the file holds what was read");
    whole.erase(o.path.substr(1));
  }
  ASSERT_GE(damaged.size(), 2u);
  EXPECT_EQ(one.lines, damaged);
  for (const auto& [rel, sha] : whole) EXPECT_EQ(one.tree.at(rel), sha) << rel;

  Extraction eight = extract(archive.path(), "8");
  EXPECT_EQ(eight.run.status, 1);
  EXPECT_EQ(eight.lines, damaged);
  EXPECT_EQ(eight.tree, one.tree);

  // On a terminal each message takes the bar's place on a line of its own.
  Extraction shown = extract(archive.path(), "8", true);
  EXPECT_EQ(shown.tree, one.tree);
  std::size_t messages = 0;
  for (std::string line : shown.lines) {
    if (line.ends_with('\r')) line.pop_back();  // the terminal ends lines with "\r\n"
    std::size_t at = line.find("quire: ");
    if (at == std::string::npos) continue;
    ++messages;
    EXPECT_TRUE(at == 0 || line.substr(0, at).ends_with("\r\033[K")) << line;
    EXPECT_TRUE(damaged.contains(line.substr(at))) << line;
  }
  EXPECT_EQ(messages, damaged.size());
}

// Files whose paths clash are written in stream order whatever the number
// of workers: of same-named files only the first is written, with or
// without --force; a file in the place of another's folder stops that one; a
// folder entry comes before a file in its place or in the place of a folder
// above it.
TEST(ExtractInParallel, ClashingPathsComeOutAsWithOneWorker) {
  ArchiveBuilder builder;
  for (int i = 0; i < 40; ++i) {
    builder.add_object("/same.txt", "copy " + std::to_string(i));
    builder.add_object("/f" + std::to_string(i) + ".txt", std::string(100 + i, 'x'));
  }
  builder.add_object("/a", "a file").add_object("/a/b.txt", "below a").add_object("/A/c.txt", "below A");
  builder.add_object("/Case.txt", "upper").add_object("/case.txt", "lower");
  builder.add_folder("/x/").add_object("/x", "in the folder's place");
  builder.add_folder("/Y/z/").add_object("/y", "above the folder");
  TempFile archive(builder.build().bytes);

  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "no --force");
    // Twice into one folder, so that the second run finds every file there.
    Extraction first[2], second[2];
    for (int w = 0; w < 2; ++w) {
      TempDir out;
      for (Extraction* x : {&first[w], &second[w]}) {
        std::vector<std::string> args = {"extract", "-j", w == 0 ? "1" : "8", archive.path(), "-C", out.path()};
        if (force) args.push_back("--force");
        x->run = run_quire(args);
        x->tree = tree_of(out.path());
        std::istringstream err(x->run.err);
        for (std::string line; std::getline(err, line);) x->lines.insert(line);
      }
    }
    for (int pass = 0; pass < 2; ++pass) {
      const Extraction& one = pass == 0 ? first[0] : second[0];
      const Extraction& eight = pass == 0 ? first[1] : second[1];
      EXPECT_EQ(one.run.status, 1);
      EXPECT_EQ(eight.run.status, one.run.status);
      EXPECT_EQ(eight.lines, one.lines);
      EXPECT_EQ(eight.tree, one.tree);
    }
    const std::string kept = "copy 0";
    EXPECT_EQ(second[1].tree.at("same.txt"), sha256_hex(Bytes(kept.begin(), kept.end())));
    EXPECT_TRUE(first[1].lines.contains("quire: " + archive.path() +
                                        ": /same.txt: another entry of the archive before it has this name; not "
                                        "written"));
    EXPECT_EQ(second[1].tree.at("a"), sha256_hex(Bytes{'a', ' ', 'f', 'i', 'l', 'e'}));
    EXPECT_EQ(first[1].tree.at("x"), "dir");
    EXPECT_EQ(first[1].tree.at("Y/z"), "dir");
  }
}

// Interrupted, every worker stops and removes the file it was writing:
// whatever is left is whole.
TEST(ExtractInParallel, AnInterruptedRunLeavesOnlyWholeFiles) {
  // Four 1 GiB objects whose bytes are a hole in the archive file, among
  // small ones.
  constexpr std::uint64_t kBig = std::uint64_t{1} << 30;
  ArchiveBuilder builder;
  std::map<std::string, std::uint64_t> lengths;
  std::uint64_t at = 1 << 20;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "big" + std::to_string(i) + ".bin";
    builder.add_entry("/" + name, 0, at, kBig);
    lengths[name] = kBig;
    at += kBig;
  }
  for (int i = 0; i < 40; ++i) {
    const std::string name = "small" + std::to_string(i) + ".txt";
    builder.add_object("/" + name, std::string(1000 + i, 's'));
    lengths[name] = 1000 + i;
  }
  TempFile archive(builder.build().bytes);
  ASSERT_EQ(::truncate(archive.c_str(), static_cast<off_t>(at + (1 << 20))), 0);
  TempDir out;
  CliOptions options;
  options.meanwhile = [&](pid_t pid) {
    for (int tries = 0; tries < 60000; ++tries) {
      for (int i = 0; i < 4; ++i) {
        if (::access((out.path() + "/big" + std::to_string(i) + ".bin").c_str(), F_OK) == 0) {
          ::kill(pid, SIGTERM);
          return;
        }
      }
      ::usleep(1000);
    }
  };
  CliRun run = run_quire({"extract", "-j", "4", "-C", out.path(), archive.path()}, options);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_NE(run.err.find(": interrupted: "), std::string::npos) << run.err;
  for (const auto& file : std::filesystem::directory_iterator(out.path()))
    EXPECT_EQ(file.file_size(), lengths.at(file.path().filename().string())) << file.path();
}

// Every plain file is a unit of its own: with 200 of them and -j 200, on a
// machine of fewer than 100 cores, most helpers are started only once the
// units are known, after the others already write.
TEST(ExtractInParallel, MoreWorkersThanAreStartedEarlyWriteEveryFile) {
  ArchiveBuilder builder;
  Tree expected;
  for (int i = 0; i < 200; ++i) {
    std::string rel = "p";
    rel += std::to_string(i % 7);
    rel += "/f";
    rel += std::to_string(i);
    rel += ".txt";
    const std::string text(1 + i, static_cast<char>('a' + i % 26));
    builder.add_object("/" + rel, text);
    expected[rel] = sha256_hex(Bytes(text.begin(), text.end()));
    add_folders_of(expected, rel);
  }
  TempFile archive(builder.build().bytes);
  for (const char* workers : {"1", "200"}) {
    SCOPED_TRACE(std::string("-j ") + workers);
    Extraction x = extract(archive.path(), workers);
    EXPECT_EQ(x.run.status, 0);
    EXPECT_EQ(x.run.err, "");
    EXPECT_EQ(x.tree, expected);
  }
}

// The default number of workers follows the cores the tool may run on, which
// it inherits from the process that starts it, not all the machine's cores
// (nor more than its control group's CPU quota allows).
TEST(ExtractInParallel, TheDefaultNumberOfWorkersIsTheCoresTheToolMayRunOn) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &own)) cpus.push_back(cpu);
  for (std::size_t count = 1; count <= cpus.size(); ++count) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t k = 0; k < count; ++k) CPU_SET(cpus[k], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const CliRun run = run_quire({"extract", "--help"});
    ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(run.status, 0);
    std::smatch shown;
    ASSERT_TRUE(std::regex_search(run.out, shown, std::regex(R"(([0-9]+) here\))"))) << run.out;
    // A CPU quota of the tool's control group below the count lowers it.
    const std::size_t quota = cli::cpu_quota_cores();
    EXPECT_EQ(shown[1].str(), std::to_string(quota != 0 && quota < count ? quota : count));
  }
}

}  // namespace
}  // namespace quire::test
