// The real archives in tests/fixtures, made by other writers: each opens
// with its writer's geometry, lists exactly what its .listing file says,
// resolves every path in any case, and gives back its plain objects.
#include <gtest/gtest.h>

#include <cctype>

#include "archive/handle.h"
#include "support/fixture_listing.h"
#include "directory_walk.h"

namespace quire::test {
namespace {

// Each test below runs once for every archive in kFixtureArchives, on a handle of its own. The
// fixture reads the listing before it opens the archive, so the bodies can take both as present.
// They compare what enumeration, lookup and retrieval return with the listed values; the geometry
// test alone uses fixed numbers. The case helper supplies the other spellings of a path that
// lookup has to accept.
std::string with_case(std::string s, int (*change)(int)) {
  // toupper and tolower are undefined for negative values other than EOF, so each char passes
  // through unsigned char first.
  for (char& ch : s) ch = static_cast<char>(change(static_cast<unsigned char>(ch)));
  return s;
}

class RealArchive : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    listing_ = read_listing(GetParam());
    ASSERT_FALSE(listing_.empty());
    h_ = chm_open(fixture_path(std::string(GetParam()) + ".chm").c_str());
    ASSERT_NE(h_, nullptr);
  }
  // GoogleTest runs this even when an assertion in SetUp failed, so h_ may still be null;
  // chm_close accepts that.
  void TearDown() override { chm_close(h_); }

  std::vector<ListedEntry> listing_;
  chmArchive* h_ = nullptr;
};

// The writers' settings: 4096-byte chunks, a 64 KiB window, a reset every
// 2 blocks of 32 KiB.
TEST_P(RealArchive, OpensWithItsWritersGeometry) {
  EXPECT_EQ(h_->chunk_size, 4096u);
  EXPECT_EQ(h_->compression_ready, 1);
  EXPECT_EQ(h_->lzx_window_size, 65536u);
  EXPECT_EQ(h_->reset_header.block_length, 32768u);
  EXPECT_EQ(h_->blocks_per_reset, 2u);
  EXPECT_EQ(h_->cache_slots, CHM_DEFAULT_CACHE_BLOCKS);
}

TEST_P(RealArchive, EnumerationYieldsTheListingInOrder) {
  Walk w = enumerate_all(h_);
  EXPECT_EQ(w.result, 1);
  // Fatal, because the loop indexes both vectors up to listing_.size(); a shorter walk would be
  // read past its end.
  ASSERT_EQ(w.seen.size(), listing_.size());
  for (std::size_t i = 0; i < listing_.size(); ++i) {
    SCOPED_TRACE(listing_[i].path);
    EXPECT_EQ(w.seen[i].path, listing_[i].path);
    EXPECT_EQ(w.seen[i].length, listing_[i].length);
    EXPECT_EQ(w.seen[i].space, listing_[i].space);
  }
}

TEST_P(RealArchive, EveryListedPathResolvesInAnyCase) {
  for (const ListedEntry& e : listing_) {
    for (const std::string& asked : {e.path, with_case(e.path, ::toupper), with_case(e.path, ::tolower)}) {
      chmUnitInfo ui{};
      ASSERT_EQ(chm_resolve_object(h_, asked.c_str(), &ui), CHM_FOUND) << asked;
      EXPECT_EQ(std::string(ui.path), e.path);
      EXPECT_EQ(ui.length, e.length) << e.path;
      EXPECT_EQ(ui.space, e.space) << e.path;
    }
  }
}

TEST_P(RealArchive, PlainObjectsReadBackByteForByte) {
  int plain = 0;
  for (const ListedEntry& e : listing_) {
    if (e.space != CHM_SPACE_PLAIN) continue;
    ++plain;
    chmUnitInfo ui{};
    ASSERT_EQ(chm_resolve_object(h_, e.path.c_str(), &ui), CHM_FOUND) << e.path;
    Bytes buf(e.length);
    ASSERT_EQ(chm_retrieve_object(h_, &ui, buf.data(), 0, static_cast<std::int64_t>(e.length)),
              static_cast<std::int64_t>(e.length))
        << e.path;
    EXPECT_EQ(sha256_hex(buf), e.sha256) << e.path;
  }
  // Without a plain object the loop would compare nothing and still pass.
  EXPECT_GT(plain, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealArchive, ::testing::ValuesIn(kFixtureArchives));

}  // namespace
}  // namespace quire::test
