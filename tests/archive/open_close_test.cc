// Opening and closing: which files open, the directory geometry taken from
// the headers, and the positioned read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "archive/handle.h"
#include "support/archive_builder/archive_builder.h"
#include "support/test_files.h"

namespace quire::test {
namespace {

ArchiveImage small_archive(std::int32_t version = 3) {
  return ArchiveBuilder().version(version).add_folder("/").add_object("/page.htm", "<p>hello</p>").build();
}

Bytes read_object(chmArchive* h, const char* path) {
  chmUnitInfo ui{};
  if (chm_resolve_object(h, path, &ui) != CHM_FOUND) return {};
  Bytes out(ui.length);
  if (chm_retrieve_object(h, &ui, out.data(), 0, static_cast<std::int64_t>(ui.length)) !=
      static_cast<std::int64_t>(ui.length))
    return {};
  return out;
}

TEST(Close, NullHandleDoesNothing) { chm_close(nullptr); }

TEST(Open, PathsThatCannotBeReadGiveNull) {
  TempDir dir;
  for (const std::string& path : {std::string("/nonexistent/quire/archive.chm"), dir.path(), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(chm_open(path.c_str()), nullptr);
  }
}

// Opening a named pipe would wait for a program to write to it; no archive
// can be read from a pipe, so the open gives null at once. Should it wait,
// the test opens the pipe for writing itself, so that it ends.
TEST(Open, NamedPipeGivesNullWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = dir.path() + "/archive.chm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return chm_open(fifo.c_str()); });
  const std::future_status status = opened.wait_for(std::chrono::seconds(10));
  if (status != std::future_status::ready) {
    const int writer = open(fifo.c_str(), O_WRONLY);
    if (writer >= 0) close(writer);
  }
  EXPECT_EQ(status, std::future_status::ready) << "chm_open waited for a writer";
  chmArchive* h = opened.get();
  EXPECT_EQ(h, nullptr);
  chm_close(h);
}

// Both header versions are read as 96 bytes, and the ITSP header must be
// there whole: every shorter prefix of an archive fails to open.
TEST(Open, EveryPrefixShorterThanTheHeadersFails) {
  for (std::int32_t version : {2, 3}) {
    SCOPED_TRACE(version);
    ArchiveImage image = small_archive(version);
    const std::uint64_t headers_end = image.itsp + itsp::kLength;
    for (std::uint64_t n = 0; n < headers_end; ++n) {
      Bytes prefix(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      OpenedArchive a(prefix);
      ASSERT_EQ(a.get(), nullptr) << n << " bytes";
    }
    Bytes headers(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(headers_end));
    OpenedArchive a(headers);
    EXPECT_NE(a.get(), nullptr) << "the headers alone open; the directory is unreadable";
  }
}

TEST(Open, Version2HeaderOf88BytesOpensWhenTheFileHoldsMore) {
  ArchiveImage image = small_archive(2);
  ASSERT_EQ(image.u32(itsf::kHeaderLen), 88u);
  ASSERT_EQ(image.itsp, 88u + 24u);
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  Bytes want{'<', 'p', '>', 'h', 'e', 'l', 'l', 'o', '<', '/', 'p', '>'};
  EXPECT_EQ(read_object(a.get(), "/page.htm"), want);
}

TEST(Open, DirectoryGeometryComesFromTheHeaders) {
  struct Case {
    const char* what;
    std::int32_t version;
    std::uint64_t section0_gap;
  } cases[] = {
      {"version 2: section 0 follows the directory", 2, 0},
      {"version 3: section 0 at data_offset", 3, 0},
      {"version 3: section 0 after a gap", 3, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveImage image =
        ArchiveBuilder().version(c.version).section0_gap(c.section0_gap).chunk_size(512).add_object("/a", "abc").build();
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    const std::uint64_t dir_offset = image.u64(itsf::kDirOffset), dir_len = image.u64(itsf::kDirLen);
    EXPECT_EQ(a.get()->directory_start, dir_offset + 84);
    EXPECT_EQ(a.get()->directory_length, dir_len - 84);
    EXPECT_EQ(a.get()->section0_base, c.version == 2 ? dir_offset + dir_len : image.u64(itsf::kDataOffset));
    EXPECT_EQ(a.get()->chunk_size, 512u);
    EXPECT_EQ(read_object(a.get(), "/a"), (Bytes{'a', 'b', 'c'}));
  }
}

TEST(Open, RootChunkIsIndexRootUnlessNegative) {
  struct Case {
    std::int32_t index_root, index_head, want_root;
  } cases[] = {{-1, 0, 0}, {0, 0, 0}, {-1, 3, 3}, {-7, 2, 2}, {5, 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index_root " << c.index_root << " index_head " << c.index_head);
    OpenedArchive a(ArchiveBuilder().index_root(c.index_root).index_head(c.index_head).build());
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a.get()->root_chunk, c.want_root);
    EXPECT_EQ(a.get()->first_leaf_chunk, c.index_head);
  }
}

TEST(Open, FaultyHeadersFailTheOpen) {
  struct Spoil {
    const char* what;
    std::int32_t version;
    bool itsp;  // the offset is within the ITSP header
    std::uint64_t offset;
    std::uint32_t value;
  } spoils[] = {
      {"ITSF signature", 3, false, itsf::kSignature, 0x46535449 + 1},
      {"ITSF version 1", 3, false, itsf::kVersion, 1},
      {"ITSF version 4", 3, false, itsf::kVersion, 4},
      {"ITSF version 2 header_len 87", 2, false, itsf::kHeaderLen, 87},
      {"ITSF version 3 header_len 95", 3, false, itsf::kHeaderLen, 95},
      {"ITSP signature", 3, true, itsp::kSignature, 0},
      {"ITSP version 0", 3, true, itsp::kVersion, 0},
      {"ITSP version 2", 3, true, itsp::kVersion, 2},
      {"ITSP header_len 83", 3, true, itsp::kHeaderLen, 83},
      {"ITSP header_len 85", 3, true, itsp::kHeaderLen, 85},
  };
  for (const Spoil& s : spoils) {
    SCOPED_TRACE(s.what);
    ArchiveImage image = small_archive(s.version);
    image.put_u32((s.itsp ? image.itsp : image.itsf) + s.offset, s.value);
    OpenedArchive a(image);
    EXPECT_EQ(a.get(), nullptr);
  }
}

TEST(Open, ItspHeaderRunningPastTheFileFailsTheOpen) {
  ArchiveImage image = small_archive();
  // Point dir_offset at the last 83 bytes of the file.
  image.put_u64(itsf::kDirOffset, image.bytes.size() - 83);
  OpenedArchive a(image);
  EXPECT_EQ(a.get(), nullptr);
}

TEST(Open, FieldsNotInterpretedMayHoldAnything) {
  ArchiveImage image = small_archive();
  for (std::uint64_t off : {itsf::kUnknown000c, itsf::kLastModified, itsf::kLangId, itsf::kDirUuid,
                            itsf::kStreamUuid, itsf::kUnknownOffset, itsf::kUnknownLen})
    image.put_u32(off, 0xFFFFFFFF);
  for (std::uint64_t off : {itsp::kUnknown000c, itsp::kBlockidxIntvl, itsp::kIndexDepth, itsp::kUnknown0024,
                            itsp::kNumBlocks, itsp::kUnknown002c, itsp::kLangId, itsp::kSystemUuid,
                            itsp::kUnknown0044})
    image.put_u32(image.itsp + off, 0xFFFFFFFF);
  image.put_u32(itsf::kHeaderLen, 0x7FFFFFFF);
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  EXPECT_FALSE(read_object(a.get(), "/page.htm").empty());
}

TEST(FetchBytes, HandleWithoutFileReadsNothingAndTakesNoLock) {
  chmArchive bare;
  ASSERT_EQ(bare.file_handle, -1);
  unsigned char buf[16];
  // Hold the read lock: a fetch that tried to take it would block.
  std::unique_lock<std::mutex> held(bare.read_lock);
  auto fetched = std::async(std::launch::async, [&] { return _chm_fetch_bytes(&bare, buf, 0, sizeof buf); });
  std::future_status status = fetched.wait_for(std::chrono::seconds(10));
  held.unlock();
  EXPECT_EQ(status, std::future_status::ready) << "the fetch took read_lock";
  EXPECT_EQ(fetched.get(), 0);
}

TEST(FetchBytes, ReadReachingTheEndOfTheFileIsShort) {
  ArchiveImage image = small_archive();
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  const std::uint64_t size = image.bytes.size();
  unsigned char buf[100];
  EXPECT_EQ(_chm_fetch_bytes(a.get(), buf, size - 10, sizeof buf), 10);
  EXPECT_EQ(std::memcmp(buf, image.bytes.data() + size - 10, 10), 0);
  EXPECT_EQ(_chm_fetch_bytes(a.get(), buf, size, sizeof buf), 0);
  EXPECT_EQ(_chm_fetch_bytes(a.get(), buf, size + 4096, sizeof buf), 0);
}

// A block device holding given bytes (padded to whole 512-byte sectors): a
// loop device over a temporary file, detached when its last user closes it.
// Its path is empty where this process may not attach one.
Bytes whole_sectors(Bytes bytes) {
  bytes.resize((bytes.size() + 511) / 512 * 512);
  return bytes;
}

class LoopDevice {
 public:
  explicit LoopDevice(const Bytes& bytes) : file_(whole_sectors(bytes)) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    // A free device may be taken by another process before it is attached.
    for (int attempt = 0; control >= 0 && backing >= 0 && fd_ < 0 && attempt < 8; ++attempt) {
      const int n = ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) break;
      const std::string path = "/dev/loop" + std::to_string(n);
      const int device = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (device < 0) break;
      if (ioctl(device, LOOP_SET_FD, backing) != 0) {
        close(device);
        continue;
      }
      loop_info64 info{};
      info.lo_flags = LO_FLAGS_AUTOCLEAR | LO_FLAGS_READ_ONLY;
      ioctl(device, LOOP_SET_STATUS64, &info);
      fd_ = device;
      path_ = path;
    }
    if (backing >= 0) close(backing);
    if (control >= 0) close(control);
  }
  ~LoopDevice() {
    if (fd_ >= 0) close(fd_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }

 private:
  TempFile file_;
  int fd_ = -1;
  std::string path_;
};

int count_entries(chmArchive* h) {
  int n = 0;
  const int done = chm_enumerate(
      h, CHM_KIND_NORMAL | CHM_KIND_META | CHM_KIND_SPECIAL | CHM_KIND_FILE | CHM_KIND_DIR,
      [](chmArchive*, chmUnitInfo*, void* context) {
        ++*static_cast<int*>(context);
        return CHM_VISIT_NEXT;
      },
      &n);
  return done == 1 ? n : -1;
}

// fstat gives a block device no size; the directory must still be bounded
// by the device's real end, not read as empty.
TEST(Open, ArchiveOnABlockDeviceReadsAsFromItsFile) {
  ArchiveImage image = small_archive();
  LoopDevice device(image.bytes);
  if (device.path().empty()) GTEST_SKIP() << "no loop device can be attached here";
  // Where the device can be attached but not read back (some containers),
  // there is nothing to test.
  Bytes start(image.bytes.size());
  const int fd = open(device.path().c_str(), O_RDONLY | O_CLOEXEC);
  const bool readable = fd >= 0 && pread(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size());
  if (fd >= 0) close(fd);
  if (!readable || start != image.bytes) GTEST_SKIP() << "the loop device does not read back its file";
  chmArchive* h = chm_open(device.path().c_str());
  ASSERT_NE(h, nullptr);
  const std::string page = "<p>hello</p>";
  EXPECT_EQ(read_object(h, "/page.htm"), Bytes(page.begin(), page.end()));
  OpenedArchive from_file(image);
  EXPECT_EQ(count_entries(h), count_entries(from_file.get()));
  EXPECT_GT(count_entries(h), 0);
  chm_close(h);
}

}  // namespace
}  // namespace quire::test
