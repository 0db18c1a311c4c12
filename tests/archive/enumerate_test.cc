// Enumeration: kind bits and selection, callback results, the walk of the
// listing chain (its faults, loops and a misnamed head), and the folder walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "archive/handle.h"
#include "directory_walk.h"
#include "support/archive_builder/archive_builder.h"

namespace quire::test {
namespace {

using Paths = std::vector<std::string>;
// Builds small archives, in many tests damages their listing chunks or the links between them,
// then opens them and compares the reported paths and the result with what is expected. An image
// is altered before it is opened. A result of 1 means that the walk came to its proper end or the
// callback stopped it; 0 means a fault in the chain or a callback that failed the walk. Entries
// reported before a fault stay reported, so paths and result are checked separately.
constexpr int kAllKinds = CHM_KIND_NORMAL | CHM_KIND_META | CHM_KIND_SPECIAL;

// The bits follow from the path alone: no leading '/' gives META, even for the empty path, '#' or
// '$' right after the '/' gives SPECIAL, and a trailing '/' gives DIR. Length plays no part, as
// the folders here have length 1 too.
TEST(Enumerate, KindBitsOfEachPath) {
  struct Case {
    const char* path;
    int flags;
  } cases[] = {
      {"/", CHM_KIND_DIR | CHM_KIND_NORMAL},        {"/a.htm", CHM_KIND_FILE | CHM_KIND_NORMAL},
      {"/#x", CHM_KIND_FILE | CHM_KIND_SPECIAL},    {"/$x", CHM_KIND_FILE | CHM_KIND_SPECIAL},
      {"/#x/", CHM_KIND_DIR | CHM_KIND_SPECIAL},    {"/$", CHM_KIND_FILE | CHM_KIND_SPECIAL},
      {"/a/", CHM_KIND_DIR | CHM_KIND_NORMAL},      {"::a/b", CHM_KIND_FILE | CHM_KIND_META},
      {"::a/", CHM_KIND_DIR | CHM_KIND_META},       {"", CHM_KIND_FILE | CHM_KIND_META},
  };
  ArchiveBuilder b;
  for (const Case& c : cases) b.add_entry(c.path, 0, 0, 1);
  OpenedArchive a(b.build());
  ASSERT_NE(a.get(), nullptr);
  Walk w = enumerate_all(a.get());
  ASSERT_EQ(w.result, 1);
  ASSERT_EQ(w.seen.size(), std::size(cases));
  for (const Case& c : cases) {
    // Searched by path because the walk reports directory order, not the order of the table.
    auto it = std::find_if(w.seen.begin(), w.seen.end(), [&](const Seen& s) { return s.path == c.path; });
    ASSERT_NE(it, w.seen.end()) << c.path;
    EXPECT_EQ(it->flags, c.flags) << '"' << c.path << '"';
  }
}

// An entry must match one of the kind bits and, once bits such as FILE or DIR are given, one of
// those as well. Bit 32 narrows the choice though no entry here has it, so kAllKinds | 32 selects
// nothing, while 0x100 is ignored.
TEST(Enumerate, SelectionWordChoosesByKind) {
  // Directory order of the entries below: "/#s", "/d/", "/f", "::m", "::m/".
  ArchiveImage image =
      ArchiveBuilder()
          .add_entry("/f", 0, 0, 1)
          .add_folder("/d/")
          .add_entry("/#s", 0, 0, 1)
          .add_entry("::m", 0, 0, 1)
          .add_folder("::m/")
          .build();
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  struct Case {
    int what;
    Paths want;
  } cases[] = {
      {0, {}},
      {CHM_KIND_FILE | CHM_KIND_DIR, {}},
      {kAllKinds, {"/#s", "/d/", "/f", "::m", "::m/"}},
      {kAllKinds | CHM_KIND_FILE | CHM_KIND_DIR, {"/#s", "/d/", "/f", "::m", "::m/"}},
      {kAllKinds | CHM_KIND_FILE, {"/#s", "/f", "::m"}},
      {kAllKinds | CHM_KIND_DIR, {"/d/", "::m/"}},
      {CHM_KIND_NORMAL | CHM_KIND_DIR, {"/d/"}},
      {CHM_KIND_NORMAL, {"/d/", "/f"}},
      {CHM_KIND_META, {"::m", "::m/"}},
      {CHM_KIND_SPECIAL, {"/#s"}},
      {kAllKinds | 32, {}},
      {kAllKinds | 32 | 64 | 128, {}},
      {kAllKinds | 0x100, {"/#s", "/d/", "/f", "::m", "::m/"}},
      {CHM_KIND_META | CHM_KIND_FILE | 0x7F00, {"::m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "what " << c.what);
    Walk w = enumerate_all(a.get(), c.what);
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.paths(), c.want);
  }
}

TEST(Enumerate, SelectingNothingStillReadsTheWholeChain) {
  ArchiveImage image = ArchiveBuilder().entries_per_chunk(1).add_folder("/a").add_folder("/b").build();
  // One entry per chunk puts "/b" in chunk 1, whose first four bytes are spoilt here. A selection
  // of 0 reports no entries, so the result is the one sign that the chunk was read.
  image.put_bytes(image.chunk_offset(1), Bytes{'X', 'X', 'X', 'X'});
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  EXPECT_EQ(enumerate_all(a.get(), 0).result, 0) << "the faulty second chunk was not read";
}

struct Calls {
  int first_result;
  int count = 0;
};

int answer_then_go_on(chmArchive*, chmUnitInfo*, void* context) {
  auto* calls = static_cast<Calls*>(context);
  // The post-increment counts the call and recognises the first one in a single step. Later calls
  // go on, so count shows how far the walk came.
  return calls->count++ == 0 ? calls->first_result : CHM_VISIT_NEXT;
}

TEST(Enumerate, CallbackResultEndsOrContinuesTheWalk) {
  OpenedArchive a(ArchiveBuilder().entries_per_chunk(2).add_folder("/a").add_folder("/b").add_folder("/c").build());
  ASSERT_NE(a.get(), nullptr);
  struct Case {
    // Values other than STOP and FAIL, such as 3 and -1, count as going on. Three calls also mean
    // that the walk crossed into the second chunk, which holds "/c".
    int first_result, want_result, want_calls;
  } cases[] = {
      {CHM_VISIT_STOP, 1, 1}, {CHM_VISIT_FAIL, 0, 1}, {CHM_VISIT_NEXT, 1, 3}, {3, 1, 3}, {-1, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first callback returns " << c.first_result);
    for (bool dir : {false, true}) {
      Calls calls{c.first_result};
      int result = dir ? chm_enumerate_dir(a.get(), "", kAllKinds, answer_then_go_on, &calls)
                       : chm_enumerate(a.get(), kAllKinds, answer_then_go_on, &calls);
      EXPECT_EQ(result, c.want_result) << (dir ? "chm_enumerate_dir" : "chm_enumerate");
      // The folder walk of "" begins at "/a" (length 0) and reports it and the rest.
      EXPECT_EQ(calls.count, c.want_calls);
    }
  }
}

// A failed lookup or a short read becomes CHM_VISIT_FAIL, which makes the walk return 0. The
// lookup fills its own struct and leaves the walk's entry alone.
int read_back(chmArchive* h, chmUnitInfo* ui, void* context) {
  chmUnitInfo again{};
  if (chm_resolve_object(h, ui->path, &again) != CHM_FOUND) return CHM_VISIT_FAIL;
  Bytes buf(again.length);
  if (chm_retrieve_object(h, &again, buf.data(), 0, static_cast<std::int64_t>(buf.size())) !=
      static_cast<std::int64_t>(buf.size()))
    return CHM_VISIT_FAIL;
  static_cast<std::vector<std::string>*>(context)->push_back(std::string(buf.begin(), buf.end()));
  return CHM_VISIT_NEXT;
}

TEST(Enumerate, CallbackMayLookUpAndReadThroughTheHandle) {
  // With one entry per chunk the walk needs another chunk after the callback has used the same
  // handle, so nested reads must not disturb its position.
  OpenedArchive a(ArchiveBuilder().entries_per_chunk(1).add_object("/x", "ex").add_object("/y", "why").build());
  ASSERT_NE(a.get(), nullptr);
  std::vector<std::string> contents;
  EXPECT_EQ(chm_enumerate(a.get(), kAllKinds, read_back, &contents), 1);
  EXPECT_EQ(contents, (std::vector<std::string>{"ex", "why"}));
}

TEST(Enumerate, NoFirstListingChunkIsAnEmptyDirectory) {
  // A first listing chunk of -1 is no fault: the walk returns 1 and does not report "/a", although
  // the entry was added to the archive.
  OpenedArchive a(ArchiveBuilder().add_folder("/a").index_head(-1).index_root(0).build());
  ASSERT_NE(a.get(), nullptr);
  for (const Walk& w : {enumerate_all(a.get()), enumerate_dir(a.get(), "/")}) {
    EXPECT_EQ(w.result, 1);
    EXPECT_TRUE(w.seen.empty());
  }
}

// Three listing chunks holding "/a" "/b" | "/c" "/d" | "/e", chained 0, 1, 2.
ArchiveBuilder three_chunks() {
  ArchiveBuilder b;
  // Five entries at two per chunk fill chunks 0 to 2 and leave number 3 for the index chunk. The
  // builder is returned unbuilt so that a test can still set index_head.
  b.chunk_size(128).entries_per_chunk(2);
  for (const char* p : {"/a", "/b", "/c", "/d", "/e"}) b.add_folder(p);
  return b;
}

void set_link(ArchiveImage& image, std::int32_t chunk, std::uint64_t field, std::int32_t value) {
  image.put_s32(image.chunk_offset(chunk) + field, value);
}

TEST(Enumerate, ChainFaultsEndTheWalkAfterTheEntriesBeforeThem) {
  struct Case {
    const char* what;
    std::int32_t chunk;  // whose block_next is changed
    std::int32_t block_next;
    Paths want;
  } cases[] = {
      {"next chunk is the index chunk", 0, 3, {"/a", "/b"}},
      {"next chunk lies past the end of the file", 0, 1000, {"/a", "/b"}},
      {"next chunk number is negative", 1, -2, {"/a", "/b", "/c", "/d"}},
      {"chain loops back to its head", 2, 0, {"/a", "/b", "/c", "/d", "/e"}},
      {"chunk names itself next", 1, 1, {"/a", "/b", "/c", "/d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveImage image = three_chunks().build();
    // The first row uses 3 as the number of the index chunk, which holds for this layout alone.
    ASSERT_EQ(image.root_chunk, 3);
    // A bad link is met after the entries of its own chunk: when chunk 1 names itself, "/a" to
    // "/d" are reported once and the walk returns 0. A next chunk of -2 is a fault too, not an end
    // of the chain.
    set_link(image, c.chunk, pmgl::kBlockNext, c.block_next);
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    Walk all = enumerate_all(a.get());
    EXPECT_EQ(all.result, 0);
    EXPECT_EQ(all.paths(), c.want) << "each entry once, then the walk ends";
    Walk dir = enumerate_dir(a.get(), "");
    EXPECT_EQ(dir.result, 0);
    EXPECT_EQ(dir.paths(), c.want);
  }
}

TEST(Enumerate, ListingChunkWithoutEntriesIsPassedOver) {
  ArchiveImage image = three_chunks().build();
  // Free space equal to the chunk size less the header leaves no room for entries, so "/c" and
  // "/d" vanish while the link to chunk 2 still holds.
  image.put_u32(image.chunk_offset(1) + pmgl::kFreeSpace, image.chunk_size - pmgl::kHeaderLength);
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  Walk w = enumerate_all(a.get());
  EXPECT_EQ(w.result, 1);
  EXPECT_EQ(w.paths(), (Paths{"/a", "/b", "/e"}));
}

TEST(Enumerate, NameLongerThan512BytesFailsTheWalk) {
  ArchiveImage image = three_chunks().build();
  Bytes entries = pmgl_entry("/c", 0, 0, 0);
  // Announces a name one byte over the limit. "/c" before it is reported, but "/e" in the next
  // chunk is not, because the walk ends at the fault.
  append_bytes(entries, encint(513));
  entries.resize(image.chunk_size - pmgl::kHeaderLength, 'n');
  image.put_chunk(1, pmgl_chunk(entries, 0, 2, image.chunk_size));
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  Walk w = enumerate_all(a.get());
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.paths(), (Paths{"/a", "/b", "/c"}));
}

// Some writers name a chunk in the middle of the chain as the first
// listing chunk; the walk starts at the true head.
TEST(Enumerate, WalkStartsAtTheTrueHeadOfTheChain) {
  struct Case {
    const char* what;
    // From here the walk goes back while the previous chunk is a readable listing chunk that names
    // the current one as next. Starting at chunk 2 with chunk 0 unreadable, it gets back to chunk
    // 1 and reports from "/c". A broken link backward is no error, so the result stays 1.
    std::int32_t index_head;
    std::function<void(ArchiveImage&)> spoil;
    Paths want;
  } cases[] = {
      {"header names the head", 0, nullptr, {"/a", "/b", "/c", "/d", "/e"}},
      {"header names the second chunk", 1, nullptr, {"/a", "/b", "/c", "/d", "/e"}},
      {"header names the last chunk", 2, nullptr, {"/a", "/b", "/c", "/d", "/e"}},
      {"previous chunk does not name this one as next", 1,
       [](ArchiveImage& im) { set_link(im, 0, pmgl::kBlockNext, 2); }, {"/c", "/d", "/e"}},
      {"previous chunk is an index chunk", 1,
       [](ArchiveImage& im) { set_link(im, 1, pmgl::kBlockPrev, 3); }, {"/c", "/d", "/e"}},
      {"previous chunk lies past the end of the file", 1,
       [](ArchiveImage& im) { set_link(im, 1, pmgl::kBlockPrev, 1000); }, {"/c", "/d", "/e"}},
      {"previous chunk is unreadable", 2,
       [](ArchiveImage& im) { im.put_bytes(im.chunk_offset(0), Bytes{'X'}); }, {"/c", "/d", "/e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveImage image = three_chunks().index_head(c.index_head).build();
    if (c.spoil) c.spoil(image);
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    Walk all = enumerate_all(a.get());
    EXPECT_EQ(all.result, 1);
    EXPECT_EQ(all.paths(), c.want);
    Walk dir = enumerate_dir(a.get(), "/");
    EXPECT_EQ(dir.result, 1);
    EXPECT_EQ(dir.paths(), c.want);
  }
}

TEST(Enumerate, WalkBackThroughALoopOfPreviousChunksEnds) {
  // block_prev runs 1 -> 0 -> 2 -> 1 and block_next 0 -> 1 -> 2 -> 0, so
  // every previous chunk names the current one back and no head is met.
  ArchiveImage image = three_chunks().index_head(1).build();
  set_link(image, 0, pmgl::kBlockPrev, 2);
  set_link(image, 2, pmgl::kBlockNext, 0);
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  Walk w = enumerate_all(a.get());
  Paths paths = w.paths();
  // A loop has no true head, so the test leaves open where the walk starts and asks for five
  // distinct paths.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size()) << "no entry twice";
  EXPECT_EQ(paths.size(), 5u);
  EXPECT_EQ(w.result, 0) << "the chain itself loops";
}

// The folder walk over '/d/' (length 0), '/d/a', '/d/b/' (length 0),
// '/d/b/x', '/d/e', '/f'; the chunk after '/f' is unreadable, so a walk that
// went on past '/f' would fail.
ArchiveImage folder_archive() {
  // Three entries per chunk put "/d/", "/d/a" and "/d/b/" in chunk 0, "/d/b/x", "/d/e" and "/f" in
  // chunk 1, and "/g" alone in chunk 2.
  ArchiveImage image = ArchiveBuilder()
                           .chunk_size(128)
                           .entries_per_chunk(3)
                           .add_folder("/d/")
                           .add_object("/d/a", "a")
                           .add_folder("/d/b/")
                           .add_object("/d/b/x", "x")
                           .add_object("/d/e", "e")
                           .add_object("/f", "f")
                           .add_object("/g", "g")
                           .build();
  EXPECT_EQ(image.listing_chunks.size(), 3u);
  image.put_bytes(image.chunk_offset(2), Bytes{'X'});
  return image;
}

TEST(EnumerateDir, ReportsTheDirectChildrenAndStopsAfterThem) {
  OpenedArchive a(folder_archive());
  ASSERT_NE(a.get(), nullptr);
  // The trailing '/' is optional and letter case is ignored. "/d/" is the folder itself and is not
  // reported, "/d/b/" hides "/d/b/x", and "/f" ends the walk before the unreadable chunk.
  for (const char* prefix : {"/d", "/d/", "/D", "/D/"}) {
    SCOPED_TRACE(prefix);
    Walk w = enumerate_dir(a.get(), prefix);
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.paths(), (Paths{"/d/a", "/d/b/", "/d/e"}));
  }
  Walk files = enumerate_dir(a.get(), "/d/", kAllKinds | CHM_KIND_FILE);
  EXPECT_EQ(files.result, 1);
  EXPECT_EQ(files.paths(), (Paths{"/d/a", "/d/e"})) << "an unselected folder still hides what lies below it";
}

TEST(EnumerateDir, WalkBeginsAtTheFirstEmptyEntryBelowThePrefix) {
  struct Case {
    const char* what;
    // Length decides where the walk begins. In the second row "/d/a" of length 5 is passed over,
    // then "/d/s/" of length 0 begins the walk, is reported and hides "/d/s/t". Hiding compares
    // characters, not folder names, so "/d/a" hides "/d/ab" in the third row.
    std::vector<std::pair<std::string, std::uint64_t>> entries;  // path, length
    const char* prefix;
    int want_result;
    Paths want;
  } cases[] = {
      {"no entry of length 0 below the prefix", {{"/d/x", 5}, {"/d/y", 5}, {"/e", 0}}, "/d/", 1, {}},
      {"a subfolder begins the walk", {{"/d/a", 5}, {"/d/s/", 0}, {"/d/s/t", 5}, {"/d/z", 5}, {"/e", 0}}, "/d", 1,
       {"/d/s/", "/d/z"}},
      {"a recorded path hides any path it begins", {{"/d/", 0}, {"/d/a", 1}, {"/d/ab", 1}, {"/d/b", 1}}, "/d/", 1,
       {"/d/a", "/d/b"}},
      {"empty prefix: '/' hides every later path beginning with '/'",
       {{"/", 0}, {"/a", 1}, {"/b/", 0}, {"::x", 1}}, "", 1, {"/", "::x"}},
      {"empty prefix: an empty path is its own entry", {{"", 0}, {"/", 0}, {"/a", 1}, {"::x", 1}}, "", 1,
       {"/", "::x"}},
      // Cut to 512 bytes and given a '/', the prefix is 513 bytes long.
      {"prefix of 600 bytes matches no path",
       {{"/" + std::string(510, 'p') + "/", 0}, {"/" + std::string(511, 'p'), 0}}, nullptr, 1, {}},
  };
  // Used by the row whose prefix is null. Both paths of that row are 512 bytes long, so a prefix
  // of 513 bytes cannot begin either of them.
  const std::string long_prefix = "/" + std::string(599, 'p');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b;
    for (const auto& [path, length] : c.entries) b.add_entry(path, 0, 0, length);
    OpenedArchive a(b.build());
    ASSERT_NE(a.get(), nullptr);
    Walk w = enumerate_dir(a.get(), c.prefix != nullptr ? c.prefix : long_prefix.c_str());
    EXPECT_EQ(w.result, c.want_result);
    EXPECT_EQ(w.paths(), c.want);
  }
}

TEST(EnumerateDir, WalkWithoutABeginningReadsTheWholeChain) {
  ArchiveImage image = folder_archive();
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  // No path lies below "/none/", so the walk does not begin and has no last child to stop after.
  // It reads on to chunk 2 and fails there.
  Walk w = enumerate_dir(a.get(), "/none/");
  EXPECT_EQ(w.result, 0) << "the unreadable last chunk was reached";
  EXPECT_TRUE(w.seen.empty());
}

}  // namespace
}  // namespace quire::test
