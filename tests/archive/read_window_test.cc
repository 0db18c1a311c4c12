// Reads through a read window give what the direct positioned read gives:
// the same result and the same bytes, for reads inside, across and beyond
// the window, near and past the end of the file, and too large for it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "archive/handle.h"
#include "archive/read_window.h"
#include "support/archive_builder/archive_builder.h"

namespace quire::test {
namespace {

TEST(ReadWindow, EveryReadAgreesWithTheDirectRead) {
  std::mt19937 rng(7);
  Bytes big(300 * 1024);
  for (auto& b : big) b = static_cast<unsigned char>(rng());
  ArchiveImage image = ArchiveBuilder().add_folder("/").add_object("/big.bin", big).build();
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  const std::uint64_t size = image.bytes.size();
  ASSERT_GT(size, 3 * READ_WINDOW_CAPACITY);

  struct Case {
    std::uint64_t pos;
    std::uint32_t len;
  };
  std::vector<Case> cases = {
      {0, 16},
      {8, 16},                                                 // served from the window just filled
      {READ_WINDOW_CAPACITY - 8, 16},                          // crosses the window's end
      {READ_WINDOW_CAPACITY - READ_WINDOW_ALIGN, READ_WINDOW_CAPACITY - READ_WINDOW_ALIGN},  // largest windowed
      {100, READ_WINDOW_CAPACITY},                             // too large: direct
      {size - 10, 16},                                         // short at the end
      {size - 16, 16},                                         // ends at the end
      {size, 8},                                               // at the end
      {size + 5000, 8},                                        // beyond it
      {static_cast<std::uint64_t>(INT64_MAX) + 1, 8},          // beyond what a position can name
      {0, 0},
  };
  std::uniform_int_distribution<std::uint64_t> anywhere(0, size + 100);
  std::uniform_int_distribution<std::uint32_t> length(0, 40000);
  for (int k = 0; k < 3000; ++k) {
    const std::uint64_t pos =
        k % 3 == 0 ? size - std::min<std::uint64_t>(size, anywhere(rng) % 70000) : anywhere(rng);
    cases.push_back({pos, k % 5 == 0 ? length(rng) : length(rng) % 64});
  }

  ReadWindow w;
  std::vector<unsigned char> through(READ_WINDOW_CAPACITY + 16), direct(READ_WINDOW_CAPACITY + 16);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::fill(through.begin(), through.end(), 0xA5);
    std::fill(direct.begin(), direct.end(), 0xA5);
    const std::int64_t expected = _chm_fetch_bytes(a.get(), direct.data(), c.pos, c.len);
    const std::int64_t got = fetch_through_window(a.get(), w, through.data(), c.pos, c.len);
    ASSERT_EQ(got, expected) << "case " << k << ": pos " << c.pos << ", len " << c.len;
    if (expected > 0) {
      ASSERT_EQ(std::memcmp(through.data(), direct.data(), static_cast<std::size_t>(expected)), 0) << "case " << k;
    }
  }
  release_window(w);
}

TEST(ReadWindow, HandleWithoutFileReadsNothing) {
  chmArchive bare;
  ReadWindow w;
  unsigned char buf[16];
  EXPECT_EQ(fetch_through_window(&bare, w, buf, 0, sizeof buf), 0);
  release_window(w);
}

}  // namespace
}  // namespace quire::test
