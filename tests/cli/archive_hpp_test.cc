// The C++ interface: ownership, lookups, reads and walks, and that nothing a
// visitor throws gets through the C enumeration.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixture_listing.h"
#include "quire/archive.hpp"
#include "support/archive_builder/archive_builder.h"
#include "support/test_files.h"

namespace quire::test {
namespace {

// A plain function cannot capture a local, so it counts in this global, which must be cleared
// before each walk that uses it.
std::size_t entries_counted = 0;
void count_entry(const Entry&) { ++entries_counted; }

TEST(CppArchive, OpensMovesAndClosesOneHandle) {
  EXPECT_FALSE(Archive::open("/nonexistent/a.chm").has_value());
  // Not the file named before the NUL.
  EXPECT_FALSE(Archive::open(fixture_path("site.chm") + std::string("\0.other", 7)).has_value());
  const std::string site_and_more = fixture_path("site.chm") + ".more";
  // The view drops the 5 characters of ".more" but is not NUL-terminated there. Handing its data
  // pointer straight to a C call would name the longer, different file.
  const std::string_view site_view = std::string_view(site_and_more).substr(0, site_and_more.size() - 5);
  EXPECT_TRUE(Archive::open(site_view).has_value());
  // Longer than Linux's 4096-byte path limit, so no file can be opened by it.
  EXPECT_FALSE(Archive::open(std::string_view(std::string(5000, 'a'))).has_value());
  std::optional<Archive> first = Archive::open(fixture_path("site.chm"));
  ASSERT_TRUE(first.has_value());
  chmArchive* handle = first->handle();
  Archive moved = std::move(*first);
  // The source of a move gives up its handle, otherwise both destructors would close it.
  EXPECT_EQ(first->handle(), nullptr);
  EXPECT_EQ(moved.handle(), handle);
  std::optional<Archive> other = Archive::open(fixture_path("manual.chm"));
  ASSERT_TRUE(other.has_value());
  moved = std::move(*other);  // closes the first handle
  // This path is looked up in manual.chm, to show that the assignment took over the second handle.
  EXPECT_TRUE(moved.resolve("/Contents.html").has_value());
}

TEST(CppArchive, ResolvesAndReadsWholeOrInPieces) {
  std::optional<Archive> archive = Archive::open(fixture_path("site.chm"));
  ASSERT_TRUE(archive.has_value());
  // Lookup ignores case, while path() below returns the stored spelling.
  std::optional<Entry> entry = archive->resolve("/DOCS/index.HTML");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->path(), "/docs/index.html");
  EXPECT_TRUE(entry->compressed());
  EXPECT_EQ(entry->kinds(), kind::normal | kind::file);

  std::vector<std::uint8_t> whole = archive->read_all(*entry);
  ASSERT_EQ(whole.size(), entry->length());
  std::vector<std::uint8_t> piece(100);
  ASSERT_EQ(archive->read(*entry, piece, 1000), 100u);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + 1000));
  // Never past the object's end.
  EXPECT_EQ(archive->read(*entry, piece, entry->length() - 10), 10u);
  // An offset equal to the length is the first one with nothing left to read.
  EXPECT_EQ(archive->read(*entry, piece, entry->length()), 0u);

  EXPECT_FALSE(archive->resolve(std::string(600, 'a')).has_value());
  // The first 16 characters are an existing path, followed by a NUL and an x. The lookup must use
  // all 18 and fail, not stop at the NUL.
  EXPECT_FALSE(archive->resolve(std::string("/docs/index.html\0x", 18)).has_value());
}

TEST(CppArchive, ReadAllHoldsWhatTheFileBacksNotWhatTheEntryClaims) {
  // Section-0 objects: one claiming 8 GiB in a file of a few KiB, and one
  // of 3 MiB, read whole over several pieces.
  Bytes big(3 << 20);
  // i * 7 alone repeats every 256 bytes. Adding i >> 13 shifts the pattern by one every 8192
  // bytes, so adjacent pieces that were swapped or read twice would not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + (i >> 13));
  TempFile file(ArchiveBuilder()
                    .add_entry("/claims.bin", 0, 0, std::uint64_t{8} << 30)
                    .add_object("/big.bin", big)
                    .build()
                    .bytes);
  std::optional<Archive> archive = Archive::open(file.path());
  ASSERT_TRUE(archive.has_value());
  std::optional<Entry> claims = archive->resolve("/claims.bin");
  ASSERT_TRUE(claims.has_value());
  std::vector<std::uint8_t> partial = archive->read_all(*claims);
  EXPECT_LT(partial.size(), claims->length());
  // Capacity shows what was reserved, not just what was kept: room for the claimed 8 GiB taken up
  // front would pass the size check above and fail here.
  EXPECT_LE(partial.capacity(), std::size_t{8} << 20);

  std::optional<Entry> whole = archive->resolve("/big.bin");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(archive->read_all(*whole), big);
}

// A visitor may return nothing, a bool or a Visit. Stopping early by returning false still counts
// as success, whereas Visit::fail and an exception both make the walk return false.
TEST(CppArchive, VisitorsStopFailOrThrowWithoutEscaping) {
  std::optional<Archive> archive = Archive::open(fixture_path("site.chm"));
  ASSERT_TRUE(archive.has_value());
  std::size_t listed = read_listing("site").size();

  std::size_t seen = 0;
  EXPECT_TRUE(archive->for_each(kind::any, [&](const Entry&) { ++seen; }));
  EXPECT_EQ(seen, listed);

  seen = 0;
  // True for the first two entries and false at the third, which is itself counted, so seen ends
  // at 3.
  EXPECT_TRUE(archive->for_each(kind::any, [&](const Entry&) { return ++seen < 3; }));
  EXPECT_EQ(seen, 3u);

  seen = 0;
  EXPECT_FALSE(archive->for_each(kind::any, [&](const Entry&) { return ++seen < 2 ? Visit::next : Visit::fail; }));
  EXPECT_EQ(seen, 2u);

  seen = 0;
  // The exception is thrown at the fourth entry and must end the walk there, arriving here only as
  // a false result.
  EXPECT_FALSE(archive->for_each(kind::any, [&](const Entry&) {
    if (++seen == 4) throw std::runtime_error("visitor failed");
  }));
  EXPECT_EQ(seen, 4u);

  // A function named as it stands.
  entries_counted = 0;
  EXPECT_TRUE(archive->for_each(kind::any, count_entry));
  EXPECT_EQ(entries_counted, listed);
  seen = 0;
  EXPECT_TRUE(archive->for_each_in("/docs/API", kind::any, [&](const Entry&) { ++seen; }));
  entries_counted = 0;
  EXPECT_TRUE(archive->for_each_in("/docs/API", kind::any, count_entry));
  // A lambda and a plain function must be shown the same entries.
  EXPECT_EQ(entries_counted, seen);
  // Without this, two walks that found nothing would agree and pass.
  EXPECT_GT(seen, 1u);

  std::vector<std::string> children;
  // Limiting the kinds to ordinary folders leaves a single child, whose stored path ends in a
  // slash.
  EXPECT_TRUE(archive->for_each_in("/docs/API", kind::normal | kind::dir,
                                   [&](const Entry& e) { children.emplace_back(e.path()); }));
  EXPECT_EQ(children, (std::vector<std::string>{"/docs/API/Classes/"}));
}

}  // namespace
}  // namespace quire::test
