// Directory chunks and entries: the encint, the listing-entry parse, the
// listing header, and the chunk geometry as lookups and enumerations meet it.
#include "archive/chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/handle.h"
#include "directory_walk.h"
#include "support/archive_builder/archive_builder.h"

namespace quire::test {
namespace {

// A heap copy of exactly `bytes`, so that the address sanitizer sees any
// read past them.
std::unique_ptr<unsigned char[]> exact_copy(const Bytes& bytes) {
  // An empty input still gets one allocated byte, left uninitialised. Any other input gets an
  // array that ends at its last byte, so reading index size() already falls outside the
  // allocation.
  std::unique_ptr<unsigned char[]> out(new unsigned char[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::copy(bytes.begin(), bytes.end(), out.get());
  return out;
}

// Folds each result other than CHM_FOUND into false, so an absent path and a lookup stopped by a
// broken chunk look the same here. The tests tell the two apart through the result of a walk.
bool found(chmArchive* h, const char* path) {
  chmUnitInfo ui{};
  return chm_resolve_object(h, path, &ui) == CHM_FOUND;
}

// Each byte carries seven bits of the value, and a set top bit says that another byte follows: 82
// 2C is 2 x 128 + 44 = 300. A full 64-bit value therefore takes ten bytes, the first holding only
// bit 63.
TEST(Encint, DecodesMostSignificantGroupFirstAndStopsAtItsLastByte) {
  struct Case {
    Bytes bytes;
    std::uint64_t value;
    bool shortest;  // the form the builder writes
  } cases[] = {
      {{0x05}, 5, true},
      {{0x7F}, 127, true},
      {{0x81, 0x00}, 128, true},
      {{0x82, 0x2C}, 300, true},
      {{0x84, 0x00}, 512, true},
      {{0x84, 0x01}, 513, true},
      {{0x83, 0xFF, 0x7F}, 65535, true},
      {{0x80, 0x05}, 5, false},
      {{0x80, 0x80, 0x80, 0x00}, 0, false},
      {{0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, UINT64_MAX, true},
      // Groups above bit 63 are lost: 3 x 2^70 + 1 keeps only the 1.
      {{0x83, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value << ", " << c.bytes.size() << " bytes");
    // Forms with leading 80 bytes or lost high groups are legal to read but are not what the
    // builder writes, so only the shortest ones are compared in both directions.
    if (c.shortest) {
      EXPECT_EQ(encint(c.value), c.bytes);
    }
    Bytes with_next = c.bytes;
    // 7F is a complete encint of its own, so a reader that ran on would change both the value and
    // the cursor checked below.
    with_next.push_back(0x7F);  // the next field must not be consumed
    auto buf = exact_copy(with_next);
    const unsigned char* cur = buf.get();
    std::uint64_t value = 0;
    ASSERT_TRUE(read_encint(cur, buf.get() + with_next.size(), value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(cur, buf.get() + c.bytes.size());
    // Cut before its last byte, it is not read and the cursor stays.
    for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
      // Every proper prefix of a case consists only of bytes with the top bit set, so no cut can
      // pass for a shorter number. Cut 0 covers the empty range, where begin and end are equal.
      auto part = exact_copy(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
      const unsigned char* p = part.get();
      EXPECT_FALSE(read_encint(p, part.get() + cut, value)) << "cut at " << cut;
      EXPECT_EQ(p, part.get());
    }
  }
  // The one leading 80 byte adds a zero group and leaves the value at 5. The entry tests use this
  // form for a name length.
  EXPECT_EQ(encint_padded(5, 1), (Bytes{0x80, 0x05}));
}

TEST(ListingEntry, ParsesNameAndThreeEncints) {
  const std::string name512(512, 'n');
  // The explicit length of 4 keeps the byte behind the NUL; built from the bare literal, the
  // string would end at "/a".
  const std::string with_nul("/a\0b", 4);
  // Assembled by hand as 80 05, five name bytes, then 0, 7 and 8 for space, start and length, so
  // that a name length not in its shortest form is parsed too.
  Bytes padded_length = encint_padded(5, 1);
  append_text(padded_length, "/abcd");
  append_bytes(padded_length, Bytes{0, 7, 8});
  struct Case {
    const char* what;
    Bytes bytes;
    std::string name;  // the name's bytes, as copied
    std::int32_t space;
    std::uint64_t start, length;
  } cases[] = {
      {"plain entry", pmgl_entry("/a.htm", 0, 100, 2000), "/a.htm", 0, 100, 2000},
      {"empty name, encints still read", pmgl_entry("", 1, 2, 3), "", 1, 2, 3},
      {"name of 512 bytes (84 00)", pmgl_entry(name512, 0, 0, 0), name512, 0, 0, 0},
      {"space 2^32 + 1 keeps its low 32 bits", pmgl_entry("/s", (1ull << 32) + 1, 0, 0), "/s", 1, 0, 0},
      {"start and length above 2^32 kept whole", pmgl_entry("/l", 0, (1ull << 33) + 5, 1ull << 40), "/l", 0,
       (1ull << 33) + 5, 1ull << 40},
      {"name length as 80 05", padded_length, "/abcd", 0, 7, 8},
      {"NUL inside the name is copied", pmgl_entry(with_nul, 0, 1, 1), with_nul, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes two = c.bytes;
    // A second entry directly behind the first gives the cursor a real place to land: the parse at
    // the end of the loop succeeds only if the first one stopped exactly at the boundary.
    append_bytes(two, pmgl_entry("/next", 0, 9, 9));
    auto buf = exact_copy(two);
    chmUnitInfo ui;
    // With a fill that is not zero, the closing NUL checked below must have been written by the
    // parse, and a field it leaves alone can be recognised.
    std::memset(&ui, 0x5A, sizeof ui);
    const unsigned char* cur = buf.get();
    ASSERT_EQ(_chm_parse_PMGL_entry(&cur, buf.get() + two.size(), &ui), 1);
    // Compared by length, not as a C string, because one case has a NUL inside the name and would
    // otherwise match after two bytes.
    EXPECT_EQ(std::memcmp(ui.path, c.name.data(), c.name.size()), 0);
    EXPECT_EQ(ui.path[c.name.size()], '\0');
    EXPECT_EQ(ui.space, c.space);
    EXPECT_EQ(ui.start, c.start);
    EXPECT_EQ(ui.length, c.length);
    EXPECT_EQ(ui.flags, 0x5A5A5A5A) << "flags is left as it was";
    EXPECT_EQ(cur, buf.get() + c.bytes.size()) << "the cursor ends at the next entry";
    ASSERT_EQ(_chm_parse_PMGL_entry(&cur, buf.get() + two.size(), &ui), 1);
    EXPECT_STREQ(ui.path, "/next");
  }
}

TEST(ListingEntry, NameLengthAbove512FailsTheParseAndLeavesTheRecord) {
  // For 513 all the name bytes are present, so that refusal comes from the limit of 512 and not
  // from the buffer running out.
  const Bytes tail(600, 'x');  // enough bytes behind for any name
  for (const Bytes& length : {encint(513), encint_padded(513, 1), encint(1ull << 40), encint(UINT64_MAX)}) {
    SCOPED_TRACE(testing::Message() << length.size() << "-byte name length");
    Bytes entry = length;
    append_bytes(entry, tail);
    auto buf = exact_copy(entry);
    chmUnitInfo ui;
    std::memset(&ui, 0x5A, sizeof ui);
    // The whole record is compared with this copy afterwards, so even a path or field written
    // before the parse gave up would show.
    chmUnitInfo before = ui;
    const unsigned char* cur = buf.get();
    EXPECT_EQ(_chm_parse_PMGL_entry(&cur, buf.get() + entry.size(), &ui), 0);
    EXPECT_EQ(std::memcmp(&ui, &before, sizeof ui), 0);
  }
}

TEST(ListingEntry, EntryCutAnywhereBeforeItsEndFailsWithoutReadingPastTheBuffer) {
  // In shortest form the fields take 1 + 8 + 5 + 6 + 2 = 22 bytes: name length, name, space, start
  // and length. The cuts from 0 to 21 thus fall inside each multi-byte field and on each border
  // between fields.
  const Bytes entry = pmgl_entry("/zz/name", (1ull << 32) + 1, 1ull << 35, 300);
  for (std::size_t cut = 0; cut < entry.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << entry.size());
    Bytes part(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(cut));
    auto buf = exact_copy(part);
    chmUnitInfo ui{};
    const unsigned char* cur = buf.get();
    EXPECT_EQ(_chm_parse_PMGL_entry(&cur, buf.get() + cut, &ui), 0);
  }
}

TEST(ListingHeader, ReadsAllFiveFieldsAndAcceptsOnlyPmgl) {
  for (const char* signature : {"PMGL", "PMGI", "XXXX"}) {
    SCOPED_TRACE(signature);
    Bytes chunk = pmgl_chunk({}, 7, 9, 64, 33);
    std::memcpy(chunk.data(), signature, 4);
    // Set by hand, since none of the values given to pmgl_chunk above is meant for this field.
    put_le32(chunk, pmgl::kUnknown0008, 0x1234);
    // 20 bytes are the whole header: the signature and four fields of four bytes each.
    auto buf = exact_copy(Bytes(chunk.begin(), chunk.begin() + 20));
    chmPmglHeader header{};
    const unsigned char* cur = buf.get();
    unsigned int remain = 20;
    // The signature decides only the return value. The checks below hold for all three signatures,
    // so the fields are filled in and the cursor moves on even when the header is refused.
    EXPECT_EQ(_unmarshal_pmgl_header(&cur, &remain, &header), std::strcmp(signature, "PMGL") == 0 ? 1 : 0);
    EXPECT_EQ(header.free_space, 33u);
    EXPECT_EQ(header.unknown_0008, 0x1234u);
    EXPECT_EQ(header.block_prev, 7);
    EXPECT_EQ(header.block_next, 9);
    EXPECT_EQ(cur, buf.get() + 20);
    EXPECT_EQ(remain, 0u);
  }
}

TEST(ListingHeader, ReadsAFieldOnlyWhileFourBytesRemain) {
  Bytes chunk = pmgl_chunk({}, 7, 9, 64, 33);
  auto buf = exact_copy(chunk);
  chmPmglHeader header{};
  // Marker values that the chunk does not contain (it holds 7 and 9), to show that these two
  // fields are not touched.
  header.block_prev = -5;
  header.block_next = -6;
  const unsigned char* cur = buf.get();
  // 15 bytes cover the signature and two fields, 12 in all. The 3 left over are too few for
  // block_prev, so reading stops there, and the call still reports success.
  unsigned int remain = 15;
  EXPECT_EQ(_unmarshal_pmgl_header(&cur, &remain, &header), 1);
  EXPECT_EQ(header.free_space, 33u);
  EXPECT_EQ(header.block_prev, -5);
  EXPECT_EQ(header.block_next, -6);
  EXPECT_EQ(cur, buf.get() + 12);
  EXPECT_EQ(remain, 3u);
}

// Two listing chunks, "/a" "/b" and "/c", under one index chunk.
ArchiveImage two_listing_chunks() {
  return ArchiveBuilder().chunk_size(64).entries_per_chunk(2).add_folder("/a").add_folder("/b").add_folder("/c").build();
}

TEST(DirectoryChunks, FreeSpaceBoundsTheEntriesAndBlockNextIsStillHonoured) {
  struct Case {
    const char* what;
    std::int64_t free_space;  // negative: counted back from chunk_size
    std::vector<std::string> want;
  } cases[] = {
      {"as written", 0, {"/a", "/b", "/c"}},
      {"all free after the header", -20, {"/c"}},
      {"more free space than the chunk holds", 65, {"/c"}},
      {"largest free space", 0xFFFFFFFF, {"/c"}},
      {"entries end one byte after the header: the first entry runs past end", -21, {"/a", "/c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveImage image = two_listing_chunks();
    ASSERT_EQ(image.listing_chunks.size(), 2u);
    // Zero stands for leaving the chunk as it was built, not for writing a free space of 0.
    if (c.free_space != 0) {
      // With 64-byte chunks, -20 gives a free space of 44, so the entries end at byte 20, right
      // behind the header. -21 gives 43 and an end at 21: "/a" starts before that end and is still
      // delivered whole, while "/b" starts after it and is not.
      std::int64_t v = c.free_space < 0 ? image.chunk_size + c.free_space : c.free_space;
      image.put_u32(image.chunk_offset(0) + pmgl::kFreeSpace, static_cast<std::uint32_t>(v));
    }
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    Walk w = enumerate_all(a.get());
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.paths(), c.want);
    for (const char* path : {"/a", "/b"}) {
      // The expectation comes from the walk's list, so a lookup must apply the same end of entries
      // as the walk does.
      bool listed = std::find(c.want.begin(), c.want.end(), path) != c.want.end();
      EXPECT_EQ(found(a.get(), path), listed) << path;
    }
  }
}

TEST(DirectoryChunks, EntryRunningPastTheChunkFailsTheWalkAndTheLookupThatMeetsIt) {
  const Bytes first = pmgl_entry("/a", 0, 0, 0);
  const Bytes cut_entry = pmgl_entry("/zz/name", 0, 1ull << 35, 300);
  // Starts at 1 because a cut of 0 would leave a chunk that ends cleanly after "/a".
  for (std::size_t cut = 1; cut < cut_entry.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "chunk ends " << cut << " bytes into the second entry");
    Bytes entries = first;
    entries.insert(entries.end(), cut_entry.begin(), cut_entry.begin() + static_cast<std::ptrdiff_t>(cut));
    // The chunk ends exactly where the cut entry does, and its free space is written as 0, so the
    // chunk's own end is what the entry runs into. For cut 1 that is 20 + 6 + 1 = 27 bytes.
    const auto chunk_size = static_cast<std::uint32_t>(pmgl::kHeaderLength + entries.size());
    ArchiveImage image = ArchiveBuilder().chunk_size(chunk_size).build();
    image.put_chunk(0, pmgl_chunk(entries, -1, -1, chunk_size, 0));
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    Walk w = enumerate_all(a.get());
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.paths(), std::vector<std::string>{"/a"});
    EXPECT_TRUE(found(a.get(), "/a")) << "met before the faulty entry";
    EXPECT_FALSE(found(a.get(), "/zz/name"));
    EXPECT_FALSE(found(a.get(), "/b"));
  }
}

TEST(DirectoryChunks, ChunkSizeBelowTheListingHeaderMakesTheDirectoryUnreadable) {
  for (std::uint32_t chunk_size : {0u, 1u, 8u, 19u, 20u}) {
    SCOPED_TRACE(chunk_size);
    ArchiveImage image = ArchiveBuilder().chunk_size(64).add_folder("/a").add_object("/b", "bee").build();
    // Only the size in the directory header changes; the chunks themselves stay laid out for 64
    // bytes.
    image.put_u32(image.itsp + itsp::kBlockLen, chunk_size);
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr) << "the open still succeeds";
    EXPECT_FALSE(found(a.get(), "/a"));
    EXPECT_FALSE(found(a.get(), "/b"));
    // At 20 bytes chunk 0 is a listing header with no room for entries.
    const int want = chunk_size == 20 ? 1 : 0;
    Walk all = enumerate_all(a.get());
    EXPECT_EQ(all.result, want);
    EXPECT_TRUE(all.seen.empty());
    Walk dir = enumerate_dir(a.get(), "/");
    EXPECT_EQ(dir.result, want);
    EXPECT_TRUE(dir.seen.empty());
  }
}

TEST(DirectoryChunks, ChunkLargerThanTheFileIsAFailedFetch) {
  ArchiveImage image = ArchiveBuilder().chunk_size(64).add_folder("/a").build();
  // The smallest size that cannot fit even if the chunk began at the file's first byte. The other
  // two are the largest signed and unsigned 32-bit values.
  const std::uint64_t past_the_file = std::uint64_t{image.bytes.size()} + 1;
  for (std::uint64_t chunk_size : {past_the_file, std::uint64_t{0x7FFFFFFF}, std::uint64_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(chunk_size);
    image.put_u32(image.itsp + itsp::kBlockLen, static_cast<std::uint32_t>(chunk_size));
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_FALSE(found(a.get(), "/a"));
    EXPECT_EQ(enumerate_all(a.get()).result, 0);
    EXPECT_EQ(enumerate_dir(a.get(), "/").result, 0);
  }
}

TEST(DirectoryChunks, ChunkTheFileCannotHoldWholeIsAFailedFetch) {
  const ArchiveImage full = ArchiveBuilder().chunk_size(64).entries_per_chunk(2).add_folder("/a").add_folder("/b")
                                .add_folder("/c").add_folder("/d").build();
  ASSERT_EQ(full.listing_chunks.size(), 2u);
  ASSERT_EQ(full.root_chunk, 2);

  {
    SCOPED_TRACE("the root index chunk lacks its last byte");
    ArchiveImage image = full;
    // Chunk 3 would begin where the root, chunk 2, ends, so this drops just the root's last byte.
    image.truncate(image.chunk_offset(3) - 1);
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_FALSE(found(a.get(), "/a"));
    EXPECT_FALSE(found(a.get(), "/c"));
    // A walk follows the listing chunks and never needs the index, so it still finishes while both
    // lookups, which start at the root, fail.
    Walk w = enumerate_all(a.get());
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.paths(), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  }
  {
    SCOPED_TRACE("the second listing chunk is cut in half");
    ArchiveImage image = full;
    image.put_s32(image.itsp + itsp::kIndexRoot, -1);  // lookups start at chunk 0
    // The second chunk keeps its header and 12 bytes behind it, yet nothing from it is delivered:
    // a chunk is used whole or not at all.
    image.truncate(image.chunk_offset(1) + 32);
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_TRUE(found(a.get(), "/a"));
    Walk w = enumerate_all(a.get());
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.paths(), (std::vector<std::string>{"/a", "/b"}));
  }
}

// Chunk -2 lies before chunk 0; a valid listing chunk is put there so that
// only the rule against negative numbers keeps it from being read.
TEST(DirectoryChunks, NegativeChunkNumbersOtherThanMinusOneAreRejected) {
  constexpr std::uint32_t kChunkSize = 128;
  auto with_chunk_minus_2 = [](ArchiveBuilder b) {
    ArchiveImage image = b.chunk_size(kChunkSize).directory_gap(256).add_folder("/a").build();
    const std::uint64_t at = image.chunk_offset(-2);
    // These two checks prove that the planted chunk lies wholly in the 256-byte gap before the
    // directory header, so writing it overwrites neither that header nor chunk 0.
    EXPECT_GE(at, image.itsp - 256);
    EXPECT_LE(at + kChunkSize, image.itsp);
    image.put_bytes(at, pmgl_chunk(pmgl_entry("/neg", 0, 0, 0), -1, -1, kChunkSize));
    return image;
  };
  {
    SCOPED_TRACE("index_head -2");
    OpenedArchive a(with_chunk_minus_2(ArchiveBuilder().index_head(-2)));
    ASSERT_NE(a.get(), nullptr);
    // Confirms that the number survived the open unchanged, so the lookups below really do begin
    // at chunk -2.
    ASSERT_EQ(a.get()->root_chunk, -2);
    EXPECT_FALSE(found(a.get(), "/neg"));
    EXPECT_FALSE(found(a.get(), "/a"));
    EXPECT_EQ(enumerate_all(a.get()).result, 0);
    EXPECT_EQ(enumerate_dir(a.get(), "/").result, 0);
  }
  {
    SCOPED_TRACE("an index entry naming chunk -2");
    ArchiveImage image = with_chunk_minus_2(ArchiveBuilder().index_levels(1));
    ASSERT_EQ(image.root_chunk, 1);
    // 0xFFFFFFFE is -2 as a signed 32-bit number. The key "/" sorts before "/neg", so the lookup
    // is led to this entry's chunk.
    image.put_chunk(1, pmgi_chunk(pmgi_entry("/", 0xFFFFFFFE), kChunkSize));
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_FALSE(found(a.get(), "/neg"));
  }
  {
    SCOPED_TRACE("block_next -2");
    ArchiveImage image = with_chunk_minus_2(ArchiveBuilder());
    // Chunk 0 itself stays valid, so "/a" is delivered before the walk meets the bad link. Unlike
    // -1, which ends the chain normally, -2 makes the walk fail.
    image.put_s32(image.chunk_offset(0) + pmgl::kBlockNext, -2);
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    Walk w = enumerate_all(a.get());
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.paths(), std::vector<std::string>{"/a"});
  }
}

}  // namespace
}  // namespace quire::test
