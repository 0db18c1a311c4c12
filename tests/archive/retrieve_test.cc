// Object retrieval: the range checks and clamp, plain reads from section 0,
// and entries of the compressed section while it cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "archive/handle.h"
#include "support/archive_builder/archive_builder.h"

namespace quire::test {
namespace {

// Lies outside the values 1 to 100 of hundred_bytes() and matches none of the neighbouring
// objects' characters, so a byte written by a read is distinguishable from one left alone.
constexpr std::uint8_t kUntouched = 0xEE;

// Byte i holds i + 1. No value repeats, so a read from a wrong offset cannot match by chance.
Bytes hundred_bytes() {
  Bytes b(100);
  std::iota(b.begin(), b.end(), std::uint8_t{1});
  return b;
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed
// lookup the test goes on with whatever ui holds, and the recorded path tells which lookup it was.
chmUnitInfo resolve(chmArchive* h, const char* path) {
  chmUnitInfo ui{};
  EXPECT_EQ(chm_resolve_object(h, path, &ui), CHM_FOUND) << path;
  return ui;
}

// A request reaching past the end is cut to what remains, so address 40 with length 1000 gives 100
// - 40 = 60. Starting at or beyond the end, or asking for zero or a negative length, gives 0.
// UINT64_MAX with length 5 guards against a check on the sum, which would wrap around to 4 and
// look valid.
TEST(Retrieve, RangeIsCheckedAndClampedToTheObject) {
  const Bytes data = hundred_bytes();
  // Objects on both sides, so that a read past either end would find bytes.
  OpenedArchive a(ArchiveBuilder()
                      .add_object("/before", "0123456789")
                      .add_object("/obj", data)
                      .add_object("/after", "abcdefghij")
                      .build());
  ASSERT_NE(a.get(), nullptr);
  const chmUnitInfo ui = resolve(a.get(), "/obj");
  struct Case {
    std::uint64_t addr;
    std::int64_t len;
    std::int64_t want;
  } cases[] = {
      {0, 100, 100}, {0, 1000, 100},     {40, 1000, 60},       {99, 1, 1},        {10, 20, 20},
      {100, 1, 0},   {200, 1, 0},        {UINT64_MAX, 5, 0},   {0, 0, 0},         {0, -1, 0},
      {5, INT64_MIN, 0}, {0, INT64_MAX, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "addr " << c.addr << " len " << c.len);
    // Twice the object's size, so at least 100 bytes remain after the longest result to reveal
    // writes beyond it.
    Bytes buf(200, kUntouched);
    ASSERT_EQ(chm_retrieve_object(a.get(), &ui, buf.data(), c.addr, c.len), c.want);
    auto got_end = buf.begin() + c.want;
    // With nothing read, the address may lie far outside data, and even forming that iterator
    // would be undefined.
    if (c.want > 0) {
      EXPECT_TRUE(std::equal(buf.begin(), got_end, data.begin() + static_cast<std::ptrdiff_t>(c.addr)));
    }
    // When 0 is expected, this covers the whole buffer.
    EXPECT_TRUE(std::all_of(got_end, buf.end(), [](std::uint8_t v) { return v == kUntouched; }));
  }
}

TEST(Retrieve, ObjectOfLengthZeroAndNullHandleReadNothing) {
  OpenedArchive a(ArchiveBuilder().add_object("/empty", Bytes{}).add_object("/x", "x").build());
  ASSERT_NE(a.get(), nullptr);
  unsigned char buf[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  const chmUnitInfo empty = resolve(a.get(), "/empty");
  EXPECT_EQ(chm_retrieve_object(a.get(), &empty, buf, 0, 4), 0);
  const chmUnitInfo x = resolve(a.get(), "/x");
  // The entry is a valid one, so the missing handle alone accounts for the 0.
  EXPECT_EQ(chm_retrieve_object(nullptr, &x, buf, 0, 1), 0);
  EXPECT_EQ(buf[0], kUntouched);
}

// Version 2 headers store no data offset, so section 0 has to follow the directory directly and
// the gap must be 0. Version 3 can point past a gap, and 333 makes sure the stored offset is
// really used.
TEST(Retrieve, PlainObjectsAreReadFromSectionZero) {
  for (std::int32_t version : {2, 3}) {
    SCOPED_TRACE(version);
    const Bytes data = hundred_bytes();
    ArchiveImage image =
        ArchiveBuilder()
            .version(version)
            .section0_gap(version == 3 ? 333 : 0)
            .add_object("/a", "abc")
            .add_object("/obj", data)
            .build();
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    const chmUnitInfo ui = resolve(a.get(), "/obj");
    // Starts count from the beginning of section 0: "/a" occupies 0 to 2, which puts this object
    // at 3.
    EXPECT_EQ(ui.start, 3u);
    Bytes buf(30);
    ASSERT_EQ(chm_retrieve_object(a.get(), &ui, buf.data(), 50, 30), 30);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 50));
  }
}

TEST(Retrieve, BytesPastTheEndOfTheFileGiveAShortCount) {
  const Bytes data = hundred_bytes();
  struct Case {
    const char* what;
    std::int64_t keep;  // bytes of the object left in the file
  } cases[] = {{"whole object past the end", 0}, {"object cut after 37 bytes", 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveImage image = ArchiveBuilder().add_object("/obj", data).build();
    // The new file size is the object's position plus the bytes to keep, so the directory stays
    // intact and the archive still opens.
    image.truncate(image.object("/obj").file_offset + static_cast<std::uint64_t>(c.keep));
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    const chmUnitInfo ui = resolve(a.get(), "/obj");
    Bytes buf(100, kUntouched);
    EXPECT_EQ(chm_retrieve_object(a.get(), &ui, buf.data(), 0, 100), c.keep);
    // With keep at 0 this compares an empty range, and the count above is the real check.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.keep, data.begin()));
  }
  // The same outcome is wanted when the file has no section 0 at all.
  ArchiveImage image = ArchiveBuilder().omit_section0().add_object("/obj", data).build();
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  const chmUnitInfo ui = resolve(a.get(), "/obj");
  Bytes buf(100);
  EXPECT_EQ(chm_retrieve_object(a.get(), &ui, buf.data(), 0, 100), 0);
}

// With no compressed section, every entry whose space is not 0 reads as
// nothing, even where section 0 holds bytes at its start.
TEST(Retrieve, EntriesOutsideSectionZeroReadAsNothingWithoutCompression) {
  ArchiveImage image = ArchiveBuilder().add_object("/plain", hundred_bytes()).build();
  // Makes the test meaningful: bytes do exist at this start, so a reader that ignored the space
  // would return them.
  ASSERT_EQ(image.object("/plain").start, 0u);
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  ASSERT_EQ(a.get()->compression_ready, 0);
  chmUnitInfo ui = resolve(a.get(), "/plain");
  for (std::int32_t space : {1, 2, -1}) {
    SCOPED_TRACE(space);
    // Only the space changes in an otherwise good entry. The value -1 catches a test that looks
    // for positive numbers only.
    ui.space = space;
    Bytes buf(100, kUntouched);
    EXPECT_EQ(chm_retrieve_object(a.get(), &ui, buf.data(), 0, 100), 0);
    EXPECT_EQ(buf[0], kUntouched);
  }
}

}  // namespace
}  // namespace quire::test
