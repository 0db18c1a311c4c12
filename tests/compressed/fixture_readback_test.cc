// Every object of every real archive reads back byte for byte: whole, in
// random order, and in random sub-ranges that cross block boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive/chm.h"
#include "support/fixture_listing.h"

namespace quire::test {
namespace {

class FixtureReadback : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    listing_ = read_listing(GetParam());
    ASSERT_FALSE(listing_.empty());
    h_ = chm_open(fixture_path(std::string(GetParam()) + ".chm").c_str());
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override { chm_close(h_); }

  // The buffer is sized from the listing, not from ui, so an object that yields fewer bytes than
  // listed fails the count check. The checks are EXPECT because GoogleTest's ASSERT macros need a
  // function returning void.
  Bytes read_whole(const ListedEntry& e) {
    chmUnitInfo ui;
    EXPECT_EQ(chm_resolve_object(h_, e.path.c_str(), &ui), CHM_FOUND) << e.path;
    Bytes out(e.length);
    EXPECT_EQ(chm_retrieve_object(h_, &ui, out.data(), 0, static_cast<std::int64_t>(e.length)),
              static_cast<std::int64_t>(e.length))
        << e.path;
    return out;
  }

  std::vector<ListedEntry> listing_;
  // Starts null because GoogleTest runs TearDown even when SetUp stops at a fatal failure before
  // the open.
  chmArchive* h_ = nullptr;
};

TEST_P(FixtureReadback, EveryObjectReadsWholeInDirectoryOrder) {
  for (const auto& e : listing_) EXPECT_EQ(sha256_hex(read_whole(e)), e.sha256) << e.path;
}

TEST_P(FixtureReadback, EveryObjectReadsWholeInRandomOrderWithSmallCaches) {
  const unsigned seed = 20261222;
  std::mt19937 rng(seed);
  // The same handle is resized on each pass, and rng carries on between passes, so each cache size
  // gets its own shuffle.
  for (int slots : {1, 2, 5, 64}) {
    SCOPED_TRACE("slots " + std::to_string(slots) + " seed " + std::to_string(seed));
    chm_set_param(h_, CHM_OPT_CACHE_BLOCKS, slots);
    // Shuffles a copy, leaving listing_ in its original order.
    auto order = listing_;
    std::shuffle(order.begin(), order.end(), rng);
    for (const auto& e : order) EXPECT_EQ(sha256_hex(read_whole(e)), e.sha256) << e.path;
  }
}

TEST_P(FixtureReadback, RandomSubRangesMatchTheWholeObject) {
  const unsigned seed = 7;
  std::mt19937_64 rng(seed);
  int checked = 0;
  for (const auto& e : listing_) {
    if (e.length < 2) continue;
    const Bytes whole = read_whole(e);
    chmUnitInfo ui;
    ASSERT_EQ(chm_resolve_object(h_, e.path.c_str(), &ui), CHM_FOUND);
    for (int k = 0; k < 4; ++k) {
      std::uint64_t addr = rng() % e.length;
      std::uint64_t len = 1 + rng() % (e.length - addr + 16);  // may run past the end
      // For length 10 and addr 7, len lies between 1 and 19, and expect is at most 3: a read past
      // the end must return only the bytes that exist.
      std::uint64_t expect = std::min(len, e.length - addr);
      Bytes part(len, 0xAA);
      ASSERT_EQ(chm_retrieve_object(h_, &ui, part.data(), addr, static_cast<std::int64_t>(len)),
                static_cast<std::int64_t>(expect))
          << e.path << " seed " << seed;
      ASSERT_TRUE(std::equal(part.begin(), part.begin() + expect, whole.begin() + addr)) << e.path;
      // The 0xAA filler must survive after the first expect bytes, which shows that a shortened
      // read leaves the rest of the buffer untouched.
      ASSERT_TRUE(std::all_of(part.begin() + expect, part.end(), [](auto b) { return b == 0xAA; }));
      ++checked;
    }
  }
  // Guards against passing with nothing compared, as when every listed object is shorter than two
  // bytes.
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(RealArchives, FixtureReadback, ::testing::ValuesIn(kFixtureArchives));

}  // namespace
}  // namespace quire::test
