// Archives larger than 4 GiB: objects placed past and across the 4 GiB mark
// of a sparse file. (A single read of more than 2 GiB is in
// tests/archive/large_read_test.cc.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/chm.h"
#include "support/archive_builder/archive_builder.h"

namespace quire::test {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

void write_at(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(LargeFile, ObjectsPastAndAcrossFourGiBReadBack) {
  // Section 0 starts right after the directory; starts are relative to it.
  ArchiveBuilder builder;
  builder.add_object("/near", std::string("near the start"));
  ArchiveImage probe = builder.build();
  const std::uint64_t base = probe.section0;
  const std::uint64_t across = 4 * kGiB - 2048;  // file offsets
  const std::uint64_t beyond = 5 * kGiB + 12345;
  ArchiveImage image = builder.add_entry("/across", 0, across - base, 4096)
                           .add_entry("/beyond", 0, beyond - base, 65536)
                           .build();
  ASSERT_EQ(image.section0, base);
  TempFile file(image.bytes);
  const Bytes across_bytes = pattern(4096, 1), beyond_bytes = pattern(65536, 2);
  write_at(file.path(), across, across_bytes);
  write_at(file.path(), beyond, beyond_bytes);

  chmArchive* h = chm_open(file.c_str());
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* path;
    const Bytes& bytes;
  };
  for (const Case& c : {Case{"/across", across_bytes}, Case{"/beyond", beyond_bytes}}) {
    SCOPED_TRACE(c.path);
    chmUnitInfo ui;
    ASSERT_EQ(chm_resolve_object(h, c.path, &ui), CHM_FOUND);
    Bytes got(ui.length);
    ASSERT_EQ(chm_retrieve_object(h, &ui, got.data(), 0, static_cast<std::int64_t>(ui.length)),
              static_cast<std::int64_t>(ui.length));
    EXPECT_EQ(got, c.bytes);
  }

  chm_close(h);
}

int collect_path(chmArchive*, chmUnitInfo* ui, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(ui->path);
  return CHM_VISIT_NEXT;
}

TEST(LargeFile, ListingChainInAFileOfMoreChunksThanA32BitCountOfWordsHolds) {
  // Sparse files of 1 TiB and 8 TiB hold 2^35 and 2^38 chunks of 32 bytes:
  // one bit per chunk takes 2^29 and 2^32 64-bit words, which no 32-bit
  // size_t can allocate or count. The chain runs from chunk 0 to chunk 300,
  // past the first 256 chunks.
  constexpr std::uint32_t kChunk = 32;
  constexpr std::int32_t kFar = 300;
  ArchiveImage image = ArchiveBuilder().chunk_size(kChunk).add_entry("/a", 0, 0, 1).build();
  ASSERT_EQ(image.listing_chunks, std::vector<std::int32_t>{0});
  image.put_s32(image.chunk_offset(0) + pmgl::kBlockNext, kFar);
  for (int chunk_bits : {35, 38}) {
    SCOPED_TRACE(chunk_bits);
    TempFile file(image.bytes);
    const std::uint64_t size = image.directory_start + kChunk * ((std::uint64_t{1} << chunk_bits) + 256);
    if (truncate(file.c_str(), static_cast<off_t>(size)) != 0)
      GTEST_SKIP() << "the file system holds no file of " << size << " bytes";
    write_at(file.path(), image.chunk_offset(kFar), pmgl_chunk(pmgl_entry("/b", 0, 0, 1), 0, -1, kChunk));

    chmArchive* h = chm_open(file.c_str());
    ASSERT_NE(h, nullptr);
    std::vector<std::string> paths;
    EXPECT_EQ(chm_enumerate(h, CHM_KIND_NORMAL, collect_path, &paths), 1);
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b"}));
    chm_close(h);
  }
}

}  // namespace
}  // namespace quire::test
