// Compression set-up at open: which compressed sections can be read, the
// decoder parameters derived from them, and the block cache's slots.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "archive/handle.h"
#include "support/archive_builder/archive_builder.h"

namespace quire::test {
namespace {

// Builds small archives with a described compressed section, opens them and reads the handle's
// fields directly to see what set-up derived. The first tests start from a default section and
// check whether the archive opens and whether compression is ready. The fixture tests put buffers
// into the handle's cache arrays themselves, call chm_set_param and look at which slot then holds
// which buffer. A block's slot is its number modulo the slot count, so a new count can send two
// blocks to one slot.
ArchiveImage with_section(const CompressedSection& section) {
  return ArchiveBuilder().add_object("/page.htm", "<p>page</p>").compressed_section(section).build();
}

TEST(CompressionSetup, DecidesWhetherTheCompressedSectionCanBeRead) {
  using Change = std::function<void(CompressedSection&)>;
  struct Case {
    const char* what;
    Change change;
    // False means that the open yields no handle. A row with opens true and ready 0 still gets a
    // handle that serves uncompressed objects.
    bool opens;
    int ready;
    // In the rows below blocks_per_reset is reset_interval / (window / 2) * windowsPerReset, with
    // sizes in bytes; the default section gives 65536 / 32768 * 1 = 2. A windowsPerReset of
    // 0x80000000 gives 2^32, which wraps to 0 in 32 bits and leaves compression off.
    std::uint32_t window = 0, reset_interval = 0, blocks_per_reset = 0;  // checked when ready
  } cases[] = {
      {"as real archives write it", [](CompressedSection&) {}, true, 1, 65536, 65536, 2},
      {"no reset table", [](CompressedSection& s) { s.reset_table_placement = Placement::kMissing; }, true, 0},
      {"no content", [](CompressedSection& s) { s.content_placement = Placement::kMissing; }, true, 0},
      {"no control data", [](CompressedSection& s) { s.control_data_placement = Placement::kMissing; }, true, 0},
      {"reset table in the compressed section",
       [](CompressedSection& s) { s.reset_table_placement = Placement::kLzxSpace; }, true, 0},
      {"content in the compressed section", [](CompressedSection& s) { s.content_placement = Placement::kLzxSpace; },
       true, 0},
      {"control data in the compressed section",
       [](CompressedSection& s) { s.control_data_placement = Placement::kLzxSpace; }, true, 0},
      {"reset table of 39 bytes", [](CompressedSection& s) { s.reset_table.object_length = 39; }, true, 0},
      {"reset table of exactly its header", [](CompressedSection& s) { s.reset_table.object_length = 40; }, true, 1,
       65536, 65536, 2},
      {"reset table version 1", [](CompressedSection& s) { s.reset_table.version = 1; }, true, 0},
      {"reset table version 3", [](CompressedSection& s) { s.reset_table.version = 3; }, true, 0},
      {"block_length 0", [](CompressedSection& s) { s.reset_table.block_length = 0; }, true, 0},
      {"control data of 257 bytes", [](CompressedSection& s) { s.control_data.object_length = 257; }, false, 0},
      {"control data of 300 bytes", [](CompressedSection& s) { s.control_data.object_length = 300; }, false, 0},
      {"control data of 256 bytes", [](CompressedSection& s) { s.control_data.object_length = 256; }, true, 1,
       65536, 65536, 2},
      {"control data of 300 bytes behind a faulty reset table",
       [](CompressedSection& s) {
         // The reset table is judged first: 300 bytes of control data alone fail the open, but
         // here the bad version has already turned compression off, so the archive opens.
         s.reset_table.version = 3;
         s.control_data.object_length = 300;
       },
       true, 0},
      {"control data of 300 bytes without a reset table",
       [](CompressedSection& s) {
         s.reset_table_placement = Placement::kMissing;
         s.control_data.object_length = 300;
       },
       true, 0},
      {"control data of 24 bytes", [](CompressedSection& s) { s.control_data.object_length = 24; }, true, 1, 65536,
       65536, 2},
      {"control data of 23 bytes", [](CompressedSection& s) { s.control_data.object_length = 23; }, true, 0},
      {"control data of 20 bytes", [](CompressedSection& s) { s.control_data.object_length = 20; }, true, 0},
      {"control data of 0 bytes", [](CompressedSection& s) { s.control_data.object_length = 0; }, true, 0},
      {"control data rejected by its reader", [](CompressedSection& s) { s.control_data.signature = "LZXD"; }, true,
       0},
      {"version 1: window 64 KiB, reset every 64 KiB, 2 windows per reset",
       [](CompressedSection& s) {
         // Version 1 states sizes in bytes. An interval holds 65536 / 32768 = 2 half windows, and
         // 2 windows per reset make that 4 blocks.
         s.control_data.version = 1;
         s.control_data.windowSize = 65536;
         s.control_data.resetInterval = 65536;
         s.control_data.windowsPerReset = 2;
       },
       true, 1, 65536, 65536, 4},
      {"version 2: 128 KiB window, reset every 256 KiB, 3 windows per reset",
       [](CompressedSection& s) {
         // The default version counts in units of 32768 bytes: 4 * 32768 = 131072 and 8 * 32768 =
         // 262144. Then 262144 / 65536 = 4, times 3 gives 12.
         s.control_data.windowSize = 4;
         s.control_data.resetInterval = 8;
         s.control_data.windowsPerReset = 3;
       },
       true, 1, 131072, 262144, 12},
      {"windowsPerReset 0", [](CompressedSection& s) { s.control_data.windowsPerReset = 0; }, true, 0},
      {"blocks_per_reset wraps to 0", [](CompressedSection& s) { s.control_data.windowsPerReset = 0x80000000; },
       true, 0},
      // A block longer than the decoder's window could never be produced.
      {"block as long as the 64 KiB window", [](CompressedSection& s) { s.reset_table.block_length = 65536; }, true,
       1, 65536, 65536, 2},
      {"block one byte longer than the 64 KiB window",
       [](CompressedSection& s) { s.reset_table.block_length = 65537; }, true, 0},
      {"window of 96 KiB decodes with 32 KiB: a block of 32 KiB",
       [](CompressedSection& s) {
         // 3 * 32768 = 98304, whose lowest set bit is 32768, and that is the window the decoder
         // gets. The handle still reports 98304; the smaller value limits the block.
         s.control_data.windowSize = 3;
         s.control_data.resetInterval = 3;
       },
       true, 1, 98304, 98304, 2},
      {"window of 96 KiB decodes with 32 KiB: a block of 64 KiB",
       [](CompressedSection& s) {
         // 65536 is below the stated window of 98304 but above the decoder's 32768, so the block
         // must be compared with the latter.
         s.control_data.windowSize = 3;
         s.control_data.resetInterval = 3;
         s.reset_table.block_length = 65536;
       },
       true, 0},
      {"window of 4 MiB decodes with 2 MiB: a block of 2 MiB",
       [](CompressedSection& s) {
         // 128 * 32768 = 4194304 is a power of two already, so the limit here is a cap of 2 MiB on
         // the decoder's window. A block of 1 << 21 = 2097152 bytes just fits.
         s.control_data.windowSize = 128;
         s.control_data.resetInterval = 128;
         s.reset_table.block_length = 1 << 21;
       },
       true, 1, 1u << 22, 1u << 22, 2},
      {"window of 4 MiB decodes with 2 MiB: a block of 2 MiB and 1 byte",
       [](CompressedSection& s) {
         s.control_data.windowSize = 128;
         s.control_data.resetInterval = 128;
         s.reset_table.block_length = (1 << 21) + 1;
       },
       true, 0},
      {"window of 3 bytes gives a window of 1 byte",
       [](CompressedSection& s) {
         // Version 1 makes these bytes. The lowest set bit of 3 is 1, and the section's default
         // block is longer than that.
         s.control_data.version = 1;
         s.control_data.windowSize = 3;
         s.control_data.resetInterval = 3;
       },
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompressedSection section;
    c.change(section);
    OpenedArchive a(with_section(section));
    if (!c.opens) {
      EXPECT_EQ(a.get(), nullptr);
      continue;
    }
    ASSERT_NE(a.get(), nullptr);
    chmArchive* h = a.get();
    EXPECT_EQ(h->compression_ready, c.ready);
    if (c.ready) {
      EXPECT_EQ(h->lzx_window_size, c.window);
      EXPECT_EQ(h->lzx_reset_interval, c.reset_interval);
      EXPECT_EQ(h->blocks_per_reset, c.blocks_per_reset);
      EXPECT_EQ(h->reset_header.block_length, section.reset_table.block_length);
    }
    // The cache is sized whether or not compression is ready.
    EXPECT_EQ(h->cache_slots, CHM_DEFAULT_CACHE_BLOCKS);
    EXPECT_NE(h->cache_data, nullptr);
    EXPECT_NE(h->cache_tags, nullptr);
    // Section 0 is served either way.
    chmUnitInfo ui{};
    ASSERT_EQ(chm_resolve_object(h, "/page.htm", &ui), CHM_FOUND);
    // "<p>page</p>" is 3 + 4 + 4 = 11 bytes, without a terminating zero.
    unsigned char buf[11];
    EXPECT_EQ(chm_retrieve_object(h, &ui, buf, 0, sizeof buf), 11);
  }
}

TEST(CompressionSetup, KeepsTheEntriesOfTheResetTableAndTheContent) {
  CompressedSection section;
  section.content = Bytes(77, 0x42);
  ArchiveImage image = with_section(section);
  OpenedArchive a(image);
  ASSERT_NE(a.get(), nullptr);
  ASSERT_EQ(a.get()->compression_ready, 1);
  // The image records where the builder placed the object, and the handle's entry must carry the
  // same start.
  EXPECT_EQ(a.get()->content_entry.start, image.object(kContentPath).start);
  EXPECT_EQ(a.get()->content_entry.length, 77u);
  EXPECT_EQ(a.get()->reset_table_entry.start, image.object(kResetTablePath).start);
  EXPECT_STREQ(a.get()->reset_table_entry.path, kResetTablePath);
}

// Finding an object needs the directory alone, so the lookup succeeds while the read returns 0
// bytes.
TEST(CompressionSetup, ObjectsOfTheCompressedSectionReadAsNothingWhenItIsOff) {
  CompressedSection section;
  section.reset_table.version = 3;
  OpenedArchive a(ArchiveBuilder().compressed_section(section).add_entry("/lzx.htm", CHM_SPACE_LZX, 0, 100).build());
  ASSERT_NE(a.get(), nullptr);
  ASSERT_EQ(a.get()->compression_ready, 0);
  chmUnitInfo ui{};
  ASSERT_EQ(chm_resolve_object(a.get(), "/lzx.htm", &ui), CHM_FOUND);
  Bytes buf(100);
  EXPECT_EQ(chm_retrieve_object(a.get(), &ui, buf.data(), 0, 100), 0);
}

// Cache tests fill the slots by hand with buffers the handle then owns,
// marked with their block index, and check where each buffer ends up.
class CacheResize : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use h_ unchecked.
  // Their block numbers are chosen for 5 starting slots: block 11 belongs in 11 % 5 = slot 1.
  void SetUp() override {
    ASSERT_NE(archive_.get(), nullptr);
    h_ = archive_.get();
    ASSERT_EQ(h_->cache_slots, CHM_DEFAULT_CACHE_BLOCKS);
  }

  // Puts a fresh buffer holding `block` into `slot`.
  unsigned char* fill(std::int32_t slot, std::uint64_t block) {
    // block_length is known because the fixture's section leaves compression ready. The slot must
    // be empty, as its pointer is overwritten without being released.
    auto* buf = static_cast<unsigned char*>(std::malloc(h_->reset_header.block_length));
    std::memcpy(buf, &block, sizeof block);
    h_->cache_data[slot] = buf;
    h_->cache_tags[slot] = block;
    return buf;
  }

  // Slot contents as (buffer, tag), null buffers for empty slots.
  std::vector<std::pair<unsigned char*, std::uint64_t>> slots() const {
    std::vector<std::pair<unsigned char*, std::uint64_t>> out;
    // An empty slot's tag means nothing and is reported as 0, so that whole vectors can be
    // compared. A non-null buffer tells block 0 from an empty slot.
    for (std::int32_t i = 0; i < h_->cache_slots; ++i)
      out.emplace_back(h_->cache_data[i], h_->cache_data[i] != nullptr ? h_->cache_tags[i] : 0);
    return out;
  }

  // GoogleTest creates a new fixture object for each test, so resizes and filled slots do not
  // carry over. h_ borrows the handle and is valid as long as this member lives.
  OpenedArchive archive_{with_section(CompressedSection())};
  chmArchive* h_ = nullptr;
};

TEST_F(CacheResize, ShrinkingKeepsTheFirstBlockToReachEachSlot) {
  unsigned char* b[5];
  for (int i = 0; i < 5; ++i) b[i] = fill(i, static_cast<std::uint64_t>(i));
  // The old slots are visited from 0 upward, so blocks 0 to 2 settle before 3 and 4 look for a
  // place.
  chm_set_param(h_, CHM_OPT_CACHE_BLOCKS, 3);
  ASSERT_EQ(h_->cache_slots, 3);
  // Blocks 3 and 4 map to slots 0 and 1, which blocks 0 and 1 hold already.
  EXPECT_EQ(slots(), (std::vector<std::pair<unsigned char*, std::uint64_t>>{{b[0], 0}, {b[1], 1}, {b[2], 2}}));
}

TEST_F(CacheResize, GrowingMovesBlocksInTheOrderOfTheOldSlots) {
  // 11 % 5 = 1 and 3 % 5 = 3 differ, but 11 % 8 and 3 % 8 are both 3, so growing can push a block
  // out too.
  unsigned char* b11 = fill(1, 11);
  fill(3, 3);
  chm_set_param(h_, CHM_OPT_CACHE_BLOCKS, 8);
  ASSERT_EQ(h_->cache_slots, 8);
  // Block 11 (old slot 1) reaches slot 3 before block 3 (old slot 3) does.
  auto s = slots();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      EXPECT_EQ(s[i].first, b11);
      EXPECT_EQ(s[i].second, 11u);
    } else {
      // Block 3 is not moved to another slot, although seven are free.
      EXPECT_EQ(s[i].first, nullptr);
    }
  }
}

TEST_F(CacheResize, BlocksSurviveARoundOfResizesWhereTheirSlotsAreFree) {
  unsigned char* b7 = fill(2, 7);
  unsigned char* b9 = fill(4, 9);
  // With 64 slots the blocks move to slots 7 and 9, which keeps block 7 ahead of block 9 for the
  // shrink that follows.
  chm_set_param(h_, CHM_OPT_CACHE_BLOCKS, 64);
  chm_set_param(h_, CHM_OPT_CACHE_BLOCKS, 2);  // 7 -> slot 1, 9 -> slot 1 is taken
  ASSERT_EQ(h_->cache_slots, 2);
  EXPECT_EQ(slots(), (std::vector<std::pair<unsigned char*, std::uint64_t>>{{nullptr, 0}, {b7, 7}}));
  (void)b9;
  chm_set_param(h_, CHM_OPT_CACHE_BLOCKS, 1);
  EXPECT_EQ(slots(), (std::vector<std::pair<unsigned char*, std::uint64_t>>{{b7, 7}}));
}

TEST_F(CacheResize, EmptyCacheOnlyGetsNewArrays) {
  chm_set_param(h_, CHM_OPT_CACHE_BLOCKS, 9);
  ASSERT_EQ(h_->cache_slots, 9);
  ASSERT_NE(h_->cache_tags, nullptr);
  // The new pointer array has to start out null, because a null buffer is what marks a slot as
  // empty.
  for (const auto& [buf, tag] : slots()) EXPECT_EQ(buf, nullptr);
}

TEST_F(CacheResize, RequestsThatChangeNothing) {
  unsigned char* b = fill(0, 0);
  unsigned char** data = h_->cache_data;
  std::uint64_t* tags = h_->cache_tags;
  struct Case {
    const char* what;
    int type, value;
  } cases[] = {
      {"the slot count in force", CHM_OPT_CACHE_BLOCKS, CHM_DEFAULT_CACHE_BLOCKS},
      {"another parameter type", 1, 3},
      {"a negative parameter type", -1, 3},
      {"0 slots", CHM_OPT_CACHE_BLOCKS, 0},
      {"-1 slots", CHM_OPT_CACHE_BLOCKS, -1},
      {"INT_MIN slots", CHM_OPT_CACHE_BLOCKS, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chm_set_param(h_, c.type, c.value);
    EXPECT_EQ(h_->cache_slots, CHM_DEFAULT_CACHE_BLOCKS);
    EXPECT_EQ(h_->cache_data, data) << "nothing was reallocated";
    EXPECT_EQ(h_->cache_tags, tags);
    EXPECT_EQ(h_->cache_data[0], b);
  }
  chm_set_param(nullptr, CHM_OPT_CACHE_BLOCKS, 3);
}

TEST_F(CacheResize, CountsWhoseArraysCannotExistChangeNothing) {
  // A slot takes a pointer and an 8-byte tag; a 32-bit target has no array
  // of more than 2^31 - 1 bytes, so 2^28 tags are too many. Elsewhere every
  // count is a valid request, and a large one would fill the memory.
  if (sizeof(void*) > 4) GTEST_SKIP() << "arrays for any int count can exist here";
  unsigned char* b = fill(0, 0);
  unsigned char** data = h_->cache_data;
  // 2^28 tags take 2^31 bytes, while as many 4-byte pointers take 2^30, so the tags set the limit.
  // For 2^29 the tag array's size is 2^32, which wraps to 0 in 32 bits, so a check made on the
  // product would miss it.
  for (int count : {1 << 28, 1 << 29, INT_MAX}) {
    SCOPED_TRACE(count);
    chm_set_param(h_, CHM_OPT_CACHE_BLOCKS, count);
    EXPECT_EQ(h_->cache_slots, CHM_DEFAULT_CACHE_BLOCKS);
    EXPECT_EQ(h_->cache_data, data);
    EXPECT_EQ(h_->cache_data[0], b);
  }
}

}  // namespace
}  // namespace quire::test
