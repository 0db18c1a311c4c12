// A plain read of more than 2 GiB at once returns its whole count. The
// object lies in a sparse file, so only its marked bytes take disk space;
// the read itself fills a little over 2 GiB of memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/archive_builder/archive_builder.h"

namespace quire::test {
namespace {

constexpr std::uint64_t kLength = (std::uint64_t{1} << 31) + 4096 + 17;

// buf + offset, stepped so that no single step passes PTRDIFF_MAX (a 32-bit
// target's limit on one pointer addition).
unsigned char* byte_at(unsigned char* buf, std::uint64_t offset) {
  constexpr std::uint64_t kStep = std::uint64_t{1} << 30;
  for (; offset > kStep; offset -= kStep) buf += kStep;
  return buf + offset;
}

struct Marker {
  std::uint64_t at;  // offset within the object
  char text[9];
};
// The first and last bytes, and eight bytes across the 2 GiB line.
constexpr Marker kMarkers[] = {{0, "begin..."}, {(std::uint64_t{1} << 31) - 4, "midline."}, {kLength - 8, "...end.."}};

TEST(RetrieveLarge, PlainReadOfMoreThan2GiBCountsEveryByte) {
  ArchiveImage image = ArchiveBuilder().add_entry("/big", CHM_SPACE_PLAIN, 0, kLength).build();
  TempFile file(image.bytes);
  int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (const Marker& m : kMarkers)
    ASSERT_EQ(pwrite(fd, m.text, 8, static_cast<off_t>(image.section0 + m.at)), 8);
  close(fd);

  chmArchive* h = chm_open(file.c_str());
  ASSERT_NE(h, nullptr);
  chmUnitInfo ui{};
  ASSERT_EQ(chm_resolve_object(h, "/big", &ui), CHM_FOUND);
  void* mem = mmap(nullptr, kLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* buf = static_cast<unsigned char*>(mem);

  EXPECT_EQ(chm_retrieve_object(h, &ui, buf, 0, static_cast<std::int64_t>(kLength)),
            static_cast<std::int64_t>(kLength));
  for (const Marker& m : kMarkers) EXPECT_EQ(std::memcmp(byte_at(buf, m.at), m.text, 8), 0) << m.text;

  // Clamped at the object's end, from an offset that is not a multiple of anything.
  EXPECT_EQ(chm_retrieve_object(h, &ui, buf, 100, INT64_MAX), static_cast<std::int64_t>(kLength - 100));
  EXPECT_EQ(std::memcmp(byte_at(buf, kLength - 108), "...end..", 8), 0);

  munmap(mem, kLength);
  chm_close(h);
}

}  // namespace
}  // namespace quire::test
