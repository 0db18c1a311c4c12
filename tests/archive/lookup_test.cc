// Object lookup: the descent through index chunks, the case-insensitive
// match, and the ways a lookup ends with CHM_NOT_FOUND.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "archive/handle.h"
#include "support/archive_builder/archive_builder.h"

namespace quire::test {
namespace {

// Builds archives with a chosen index shape, opens them and asks for paths that should or should
// not resolve. Where a test needs bytes the builder would not write, it overwrites chunks or
// header fields in the finished image before opening it. The yes-or-no helper drops the record
// found, so tests that check its fields call chm_resolve_object themselves.
bool found(chmArchive* h, const std::string& path) {
  chmUnitInfo ui{};
  return chm_resolve_object(h, path.c_str(), &ui) == CHM_FOUND;
}

// Letters change case and other bytes stay: "/Index.HTM" becomes "/iNDEX.htm", which matches only
// when both sides are folded.
std::string swap_case(std::string s) {
  for (char& ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    ch = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::islower(c) ? std::toupper(c) : c);
  }
  return s;
}

// Names whose order differs between upper- and lower-case folding: the
// bytes [ \ ] ^ _ ` lie between 'Z' and 'a'.
const std::vector<std::string> kNames = {
    "/",    "/#SYSTEM", "/$WWKeywordLinks/", "/A",        "/a_b",     "/aZc", "/B[",
    "/b]",  "/c^",      "/C`",               "/d/",       "/d/X.htm", "/d/y", "/e\\f",
    "/Index.HTM",       "/m/n/o/p",          "/zz",       "::DataSpace/NameList",
};

TEST(Lookup, FindsEveryEntryThroughAnyDepthOfIndexInAnyCase) {
  struct Case {
    const char* what;
    std::uint32_t chunk_size;
    // SIZE_MAX leaves the builder's own limit in place. With 2 and 2, the 18 names fill 9 listing
    // chunks, indexed by 5, 3, 2 and then 1 chunk: four levels.
    std::size_t per_chunk, index_per_chunk;
    int forced_levels;
    std::size_t want_levels;
  } cases[] = {
      {"one listing chunk, no index", 4096, SIZE_MAX, SIZE_MAX, 0, 0},
      {"one index level", 4096, 3, SIZE_MAX, 0, 1},
      {"four index levels", 4096, 2, 2, 0, 4},
      {"two forced levels over one listing chunk", 4096, SIZE_MAX, SIZE_MAX, 2, 2},
      {"chunks split by size", 48, SIZE_MAX, SIZE_MAX, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b;
    b.chunk_size(c.chunk_size).index_levels(c.forced_levels);
    if (c.per_chunk != SIZE_MAX) b.entries_per_chunk(c.per_chunk);
    if (c.index_per_chunk != SIZE_MAX) b.index_entries_per_chunk(c.index_per_chunk);
    // Space, start and length follow from the position, so a record taken from the wrong entry
    // shows: "/A" at i = 3 gets space 1, start 1003 and length 21.
    for (std::size_t i = 0; i < kNames.size(); ++i) b.add_entry(kNames[i], i % 2, 1000 + i, 7 * i);
    ArchiveImage image = b.build();
    ASSERT_EQ(image.index_levels.size(), c.want_levels);
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      for (const std::string& asked : {kNames[i], swap_case(kNames[i])}) {
        SCOPED_TRACE(asked);
        chmUnitInfo ui{};
        ASSERT_EQ(chm_resolve_object(a.get(), asked.c_str(), &ui), CHM_FOUND);
        EXPECT_EQ(std::string(ui.path), kNames[i]) << "the stored case is returned";
        EXPECT_EQ(ui.space, static_cast<std::int32_t>(i % 2));
        EXPECT_EQ(ui.start, 1000 + i);
        EXPECT_EQ(ui.length, 7 * i);
      }
      // Names just beside a stored one are not there.
      EXPECT_FALSE(found(a.get(), kNames[i] + "!"));
      // Byte 1 sorts below every byte in the stored names, so this path sorts before the stored
      // name, and the one with "!" after it.
      EXPECT_FALSE(found(a.get(), kNames[i].substr(0, kNames[i].size() - 1) + "\x01"));
    }
    EXPECT_FALSE(found(a.get(), ""));
    EXPECT_FALSE(found(a.get(), "~after every name"));
  }
}

// A descent reads at most 64 chunks: 63 index levels over the listing
// chunk still find every entry, 64 find none.
TEST(Lookup, ADescentReadsAtMost64Chunks) {
  for (int levels : {63, 64}) {
    SCOPED_TRACE(levels);
    ArchiveImage image = ArchiveBuilder().chunk_size(64).index_levels(levels).add_entry("/a", 0, 0, 1).build();
    ASSERT_EQ(image.index_levels.size(), static_cast<std::size_t>(levels));
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(found(a.get(), "/a"), levels < 64);
  }
}

// A match on a mere beginning must fail in both directions, and a folder's trailing slash counts
// as part of its name.
TEST(Lookup, EqualityIsOverTheWholePath) {
  OpenedArchive a(ArchiveBuilder().add_folder("/d/").add_object("/d/a.htm", "x").build());
  ASSERT_NE(a.get(), nullptr);
  EXPECT_TRUE(found(a.get(), "/d/"));
  EXPECT_FALSE(found(a.get(), "/d"));
  EXPECT_FALSE(found(a.get(), "/d/a"));
  EXPECT_FALSE(found(a.get(), "/d/a.htm/"));
}

TEST(Lookup, PathsLongerThan512BytesAreNeverFound) {
  // 1 + 511 = 512 bytes, the longest that can be found. The longer paths below begin with this
  // stored name, so a lookup that cut them to 512 bytes would wrongly succeed.
  const std::string longest = "/" + std::string(511, 'p');
  OpenedArchive a(ArchiveBuilder().add_folder(longest).add_folder("/q").build());
  ASSERT_NE(a.get(), nullptr);
  EXPECT_TRUE(found(a.get(), longest));
  EXPECT_FALSE(found(a.get(), longest + "p"));
  EXPECT_FALSE(found(a.get(), longest + std::string(4000, 'p')));
}

TEST(Lookup, RecordIsUntouchedOnFailureAndKeepsItsFlagsOnSuccess) {
  OpenedArchive a(ArchiveBuilder().add_object("/a", "abc").build());
  ASSERT_NE(a.get(), nullptr);
  chmUnitInfo ui;
  std::memset(&ui, 0xA5, sizeof ui);
  const chmUnitInfo before = ui;
  ASSERT_EQ(chm_resolve_object(a.get(), "/b", &ui), CHM_NOT_FOUND);
  EXPECT_EQ(std::memcmp(&ui, &before, sizeof ui), 0);
  ASSERT_EQ(chm_resolve_object(a.get(), "/A", &ui), CHM_FOUND);
  EXPECT_STREQ(ui.path, "/a");
  EXPECT_EQ(ui.length, 3u);
  // A successful lookup does not fill in flags; the 0xA5 pattern is still there.
  EXPECT_EQ(ui.flags, before.flags);
}

TEST(Lookup, FirstMatchingEntryOfTheChunkWins) {
  ArchiveImage image = ArchiveBuilder().chunk_size(128).build();
  Bytes entries = pmgl_entry("/x", 0, 1, 1);
  append_bytes(entries, pmgl_entry("/X", 0, 2, 2));
  image.put_chunk(0, pmgl_chunk(entries, -1, -1, 128));
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  for (const char* path : {"/x", "/X"}) {
    chmUnitInfo ui{};
    ASSERT_EQ(chm_resolve_object(a.get(), path, &ui), CHM_FOUND);
    // "/X" spells the second entry exactly and still gets start 1: exact case earns no preference.
    EXPECT_EQ(ui.start, 1u) << path;
  }
}

TEST(Lookup, RootListingChunkIsTheOnlyChunkSearched) {
  // A negative index root makes index_head the root, here the listing chunk with "/a", so there is
  // no index to lead to "/b".
  ArchiveImage image = ArchiveBuilder().entries_per_chunk(1).add_folder("/a").add_folder("/b").index_root(-1).build();
  ASSERT_EQ(image.listing_chunks.size(), 2u);
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  EXPECT_TRUE(found(a.get(), "/a"));
  EXPECT_FALSE(found(a.get(), "/b")) << "lies in the next chunk of the chain";
}

// One listing chunk 0 with "/m" and "/n"; chunk 1 is the root index chunk,
// whose entries each test writes.
TEST(Lookup, IndexEntriesChooseTheChunkToDescendInto) {
  constexpr std::uint32_t kChunkSize = 128;
  struct Case {
    const char* what;
    // The last entry whose name does not sort after the path is followed. With "/" naming chunk 0
    // and "/n" naming chunk 5, "/m" goes to chunk 0 and is found, while "/n" goes to chunk 5, one
    // past the last.
    Bytes index_entries;
    std::vector<std::pair<std::string, bool>> lookups;
  } cases[] = {
      {"first name sorts after the path", pmgi_entry("/n", 0), {{"/m", false}, {"/n", true}}},
      {"every name sorts before the path: the last entry's chunk",
       [] { Bytes b = pmgi_entry("/", 5); append_bytes(b, pmgi_entry("/a", 0)); return b; }(),
       {{"/m", true}, {"/n", true}}},
      {"the entry before the first that sorts after",
       [] { Bytes b = pmgi_entry("/", 0); append_bytes(b, pmgi_entry("/n", 5)); return b; }(),
       {{"/m", true}, {"/n", false}}},
      {"names compare without case", pmgi_entry("/M", 0), {{"/m", true}, {"/n", true}}},
      {"chunk number with all low 32 bits set is -1", pmgi_entry("/", 0xFFFFFFFF), {{"/m", false}}},
      {"chunk number keeps its low 32 bits", pmgi_entry("/", 1ull << 32), {{"/m", true}}},
      {"chunk past the end of the file", pmgi_entry("/", 1000), {{"/m", false}}},
      {"chunk whose signature is neither", pmgi_entry("/", 2), {{"/m", false}}},
      {"descent back to this chunk", pmgi_entry("/", 1), {{"/m", false}}},
      {"descent into a loop of two index chunks", pmgi_entry("/", 3), {{"/m", false}}},
      {"name longer than 512 bytes",
       [] { Bytes b = pmgi_entry("/", 0); append_bytes(b, encint(513)); b.resize(b.size() + 80, 'z'); return b; }(),
       {{"/m", false}}},
      {"empty entries region", Bytes{}, {{"/m", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Chunks: 0 listing, 1 root index, 2 neither kind, 3 and 4 index chunks naming each other.
    ArchiveImage image =
        ArchiveBuilder().chunk_size(kChunkSize).index_levels(4).add_folder("/m").add_folder("/n").build();
    // Four levels over one listing chunk give chunks 0 to 4 with the root last. The index chunks
    // serve only as room to be overwritten below.
    ASSERT_EQ(image.root_chunk, 4);
    image.put_s32(image.itsp + itsp::kIndexRoot, 1);
    image.put_chunk(1, pmgi_chunk(c.index_entries, kChunkSize));
    Bytes neither = pmgi_chunk(pmgi_entry("/", 0), kChunkSize);
    // Apart from its signature this is a working index chunk leading to chunk 0, so "/m" stays
    // unfound only because the signature is checked.
    std::memcpy(neither.data(), "PMGX", 4);
    image.put_chunk(2, neither);
    image.put_chunk(3, pmgi_chunk(pmgi_entry("/", 4), kChunkSize));
    // With chunk 3 this closes a loop that never reaches a listing chunk; the limit of 64 chunks
    // per descent ends it.
    image.put_chunk(4, pmgi_chunk(pmgi_entry("/", 3), kChunkSize));
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    for (const auto& [path, want] : c.lookups) EXPECT_EQ(found(a.get(), path), want) << path;
  }
}

TEST(Lookup, RootChunkOfNeitherKindFindsNothing) {
  ArchiveImage image = ArchiveBuilder().add_folder("/a").build();
  // Only the first four bytes change. The archive still opens, so the wrong signature matters at
  // the lookup, not at the opening.
  image.put_bytes(image.chunk_offset(0), Bytes{'X', 'M', 'G', 'L'});
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  EXPECT_FALSE(found(a.get(), "/a"));
}

}  // namespace
}  // namespace quire::test
