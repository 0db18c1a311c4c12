// Memory stays within a small fixed bound plus what an archive's own valid
// parameters need (window, cache slots, one chunk), whatever its headers
// claim. Each case runs in a child process twice: once measuring how far the
// peak of its address space grows, once under an address-space limit, where
// its results must be the same.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "archive/chm.h"
#include "support/archive_builder/archive_builder.h"
#include "support/sanitizers.h"

namespace quire::test {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// A field of /proc/self/status, in bytes.
std::uint64_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(line.find(':') + 1)) * 1024;
  }
  return 0;
}

// Opens the archive and does everything a reader would: enumerations,
// lookups, reads of every entry. Returns a digest of all results.
std::string exercise(const std::string& path) {
  std::ostringstream out;
  chmArchive* h = chm_open(path.c_str());
  out << (h != nullptr);
  if (h == nullptr) return out.str();
  std::vector<chmUnitInfo> entries;
  auto collect = [](chmArchive*, chmUnitInfo* ui, void* ctx) {
    static_cast<std::vector<chmUnitInfo>*>(ctx)->push_back(*ui);
    return CHM_VISIT_NEXT;
  };
  out << chm_enumerate(h, 7, collect, &entries) << chm_enumerate_dir(h, "/", 7, collect, &entries);
  std::vector<unsigned char> buf(64 * 1024);
  for (const auto& e : entries) {
    chmUnitInfo ui;
    out << ' ' << chm_resolve_object(h, e.path, &ui) << ':'
        << chm_retrieve_object(h, &e, buf.data(), 0, static_cast<std::int64_t>(buf.size()));
  }
  chm_close(h);
  return out.str();
}

struct ChildResult {
  std::uint64_t peak_growth = 0;
  std::string digest;
};

// Runs exercise(path) in a child, with an address-space limit of `limit`
// bytes above what the child already uses (0: no limit).
ChildResult run_child(const std::string& path, std::uint64_t limit) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (limit != 0) {
      rlimit rl{};
      rl.rlim_cur = rl.rlim_max = status_bytes("VmSize:") + limit;
      setrlimit(RLIMIT_AS, &rl);
    }
    std::uint64_t before = status_bytes("VmPeak:");
    std::string digest = exercise(path);
    std::string msg = std::to_string(status_bytes("VmPeak:") - before) + "\n" + digest;
    ssize_t ignored = write(fds[1], msg.data(), msg.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string msg;
  char chunk[4096];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) msg.append(chunk, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child died";
  ChildResult r;
  std::size_t nl = msg.find('\n');
  if (nl == std::string::npos) return r;
  r.peak_growth = std::stoull(msg.substr(0, nl));
  r.digest = msg.substr(nl + 1);
  return r;
}

// A valid compressed section whose block data is garbage: enough to make a
// read allocate what the parameters need, then fail.
CompressedSection garbage_section(std::uint32_t window_units, std::uint64_t block_length) {
  CompressedSection s = CompressedSection::for_stream(Bytes(200, 0x5A), {0}, block_length, block_length);
  s.control_data.windowSize = window_units;
  s.control_data.resetInterval = window_units;
  return s;
}

struct BoundCase {
  const char* what;
  std::function<ArchiveImage()> build;
  std::uint64_t max_growth;  // what the archive's valid parameters justify, plus slack
};

TEST(ResourceBounds, HeadersThatClaimHugeSizesAllocateNothingTheFileCannotBack) {
  if (kSanitized) GTEST_SKIP() << "sanitizer runtimes reserve address space of their own";
  const BoundCase cases[] = {
      {"a chunk size of 2 GiB in a file of a few KiB",
       [] {
         ArchiveImage img = ArchiveBuilder().add_object("/a", std::string("abc")).build();
         img.put_u32(img.itsp + 16, 0x7FFFFFFF);
         return img;
       },
       kMiB},
      {"a chunk size of 4 GiB - 1",
       [] {
         ArchiveImage img = ArchiveBuilder().add_object("/a", std::string("abc")).build();
         img.put_u32(img.itsp + 16, 0xFFFFFFFF);
         return img;
       },
       kMiB},
      {"a reset table claiming a block of 1 TiB and 2^32 - 1 entries",
       [] {
         CompressedSection s = garbage_section(2, std::uint64_t{1} << 40);
         s.reset_table.entry_count = 0xFFFFFFFF;
         s.reset_table.compressed_length = std::uint64_t{1} << 60;
         return ArchiveBuilder().add_entry("/big", 1, 0, std::uint64_t{1} << 50).compressed_section(s).build();
       },
       kMiB},
      {"entries claiming 2^60 bytes, in section 0 and compressed",
       [] {
         return ArchiveBuilder()
             .add_entry("/plain", 0, std::uint64_t{1} << 62, std::uint64_t{1} << 60)
             .add_entry("/packed", 1, std::uint64_t{1} << 62, std::uint64_t{1} << 60)
             .compressed_section(garbage_section(2, 0x8000))
             .build();
       },
       kMiB},
      {"the largest valid parameters: a 2 MiB window and 2 MiB blocks",
       [] {
         return ArchiveBuilder()
             .add_entry("/packed", 1, 0, 1 << 21)
             .compressed_section(garbage_section(64, 1 << 21))
             .build();
       },
       // window + one slot + the compressed-input buffer, and the decoder's tables
       3 * 2 * kMiB + kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveImage image = c.build();
    TempFile file(image.bytes);
    ChildResult measured = run_child(file.path(), 0);
    EXPECT_LE(measured.peak_growth, c.max_growth);
    ChildResult limited = run_child(file.path(), 64 * kMiB);
    EXPECT_EQ(limited.digest, measured.digest);
    EXPECT_FALSE(measured.digest.empty());
  }
}

TEST(ResourceBounds, TheMeasurementSeesWhatTheDecoderNeeds) {
  if (kSanitized) GTEST_SKIP() << "sanitizer runtimes reserve address space of their own";
  // The 2 MiB window, a 2 MiB slot and the input buffer must show up, or the
  // bounds above would prove nothing.
  ArchiveImage image =
      ArchiveBuilder().add_entry("/packed", 1, 0, 1 << 21).compressed_section(garbage_section(64, 1 << 21)).build();
  TempFile file(image.bytes);
  EXPECT_GE(run_child(file.path(), 0).peak_growth, 3 * 2 * kMiB);
}

}  // namespace
}  // namespace quire::test
