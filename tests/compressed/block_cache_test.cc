// Which content blocks get decoded, and from where, for each access pattern;
// and the failures of the compressed path. Decodes are counted through the
// handle's decode observer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>

#include "archive/block_cache.h"
#include "archive/handle.h"
#include "support/archive_builder/archive_builder.h"
#include "support/lzx_writer/content_stream.h"

namespace quire::test {
namespace {

constexpr std::uint32_t kBlock = 32768;
constexpr std::uint32_t kBlocks = 12;
constexpr std::uint32_t kPerReset = 4;

// Text whose blocks refer back into earlier ones and differ from each other,
// so a block decoded without its predecessors, or served from the wrong
// slot, shows.
Bytes make_content() {
  static const char* const words[] = {"archive ", "block ", "cache ", "decoder ", "entry ", "frame ",
                                      "index ",   "listing ", "reset ", "window ", "<p>", "</p>\n"};
  std::mt19937 rng(42);
  Bytes out;
  while (out.size() < std::size_t{kBlocks} * kBlock) {
    std::string w = words[rng() % 12];
    if (rng() % 5 == 0) w += std::to_string(out.size() / kBlock) + ":" + std::to_string(rng() % 1000) + " ";
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(std::size_t{kBlocks} * kBlock);
  return out;
}

struct Decode {
  std::uint64_t block;
  bool reset;
  bool operator==(const Decode&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Decode& d) { return os << d.block << (d.reset ? "R" : ""); }

void record_decode(void* context, std::uint64_t block, int reset_before) {
  static_cast<std::vector<Decode>*>(context)->push_back({block, reset_before != 0});
}

// An archive holding the content as one compressed object "/all" and the
// image, so tests can spoil the reset table.
struct CompressedFixture {
  Bytes content = make_content();
  ArchiveImage image;

  explicit CompressedFixture(std::uint32_t per_reset = kPerReset) {
    ContentOptions options;
    options.window_bits = 16;
    options.block_length = kBlock;
    options.blocks_per_reset = per_reset;
    CompressedContent cc = compress_content(content, options);
    CompressedSection section =
        CompressedSection::for_stream(std::move(cc.stream), std::move(cc.block_offsets), content.size(), kBlock);
    section.control_data.resetInterval = per_reset;  // 32 KiB units, with a 64 KiB window
    image = ArchiveBuilder()
                .add_object("/plain.txt", std::string("plain"))
                .add_entry("/all", CHM_SPACE_LZX, 0, content.size())
                .compressed_section(section)
                .build();
  }

  // File offset of reset-table entry k.
  std::uint64_t table_entry(std::uint32_t k) const {
    return image.object(kResetTablePath).file_offset + 40 + 8ull * k;
  }
};

const CompressedFixture& fixture() {
  static const CompressedFixture f;
  return f;
}

class Reader {
 public:
  explicit Reader(const ArchiveImage& image, std::uint32_t per_reset = kPerReset) : archive_(image) {
    h_ = archive_.get();
    EXPECT_NE(h_, nullptr);
    EXPECT_EQ(h_->compression_ready, 1);
    EXPECT_EQ(h_->blocks_per_reset, per_reset);
    h_->decode_observer = record_decode;
    h_->decode_observer_context = &log_;
    EXPECT_EQ(chm_resolve_object(h_, "/all", &all_), CHM_FOUND);
  }

  // Reads [addr, addr + len) of "/all"; returns the count and checks the bytes.
  std::int64_t read(std::uint64_t addr, std::uint64_t len, const Bytes& content) {
    Bytes buf(len);
    std::int64_t n = chm_retrieve_object(h_, &all_, buf.data(), addr, static_cast<std::int64_t>(len));
    if (n > 0) {
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, content.begin() + addr)) << "at " << addr;
    }
    return n;
  }
  std::int64_t read_block(std::uint64_t b, const Bytes& content) { return read(b * kBlock + 17, 100, content); }

  // The decodes since the last call.
  std::vector<Decode> take_log() { return std::exchange(log_, {}); }
  chmArchive* handle() const { return h_; }

 private:
  OpenedArchive archive_;
  chmArchive* h_ = nullptr;
  chmUnitInfo all_{};
  std::vector<Decode> log_;
};

// One step of an access pattern: read a block, or resize the cache.
struct Step {
  enum { kRead, kResize } op;
  std::uint32_t arg;
  std::vector<Decode> decodes;  // expected for a read
};
Step read(std::uint32_t b, std::vector<Decode> d) { return {Step::kRead, b, std::move(d)}; }
Step resize(std::uint32_t n) { return {Step::kResize, n, {}}; }

struct PatternCase {
  const char* what;
  std::vector<Step> steps;
};

TEST(BlockCache, DecodesFromTheNearestUsableStartForEachAccessPattern) {
  const PatternCase cases[] = {
      {"a cold read decodes from the reset point", {read(6, {{4, true}, {5, false}, {6, false}})}},
      {"reading forward continues from the block decoded last",
       {read(6, {{4, true}, {5, false}, {6, false}}), read(7, {{7, false}}), read(8, {{8, true}})}},
      {"a second read of a block is a hit", {read(6, {{4, true}, {5, false}, {6, false}}), read(6, {}), read(5, {})}},
      {"a reset point alone", {read(8, {{8, true}})}},
      {"the last block", {read(11, {{8, true}, {9, false}, {10, false}, {11, false}}), read(11, {})}},
      {"an earlier block no longer cached restarts at the reset point",
       {resize(1), read(6, {{4, true}, {5, false}, {6, false}}), read(5, {{4, true}, {5, false}})}},
      {"one slot, far from the reset point", {resize(1), read(11, {{8, true}, {9, false}, {10, false}, {11, false}})}},
      {"the block decoded last, dropped by a resize, is decoded again from its reset point",
       // 5 slots: 4 in slot 4, 5 in slot 0, 6 in slot 1; to 1 slot, old slot 0 (block 5) wins.
       {read(6, {{4, true}, {5, false}, {6, false}}), resize(1), read(5, {}),
        read(6, {{4, true}, {5, false}, {6, false}})}},
      {"a block kept by a resize is still a hit",
       {read(6, {{4, true}, {5, false}, {6, false}}), resize(8), read(4, {}), read(5, {}), read(6, {})}},
  };
  const CompressedFixture& f = fixture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(f.image);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      if (s.op == Step::kResize) {
        chm_set_param(r.handle(), CHM_OPT_CACHE_BLOCKS, static_cast<int>(s.arg));
        continue;
      }
      EXPECT_EQ(r.read_block(s.arg, f.content), 100);
      EXPECT_EQ(r.take_log(), s.decodes);
    }
  }
}

TEST(BlockCache, RangesAcrossBlockBoundariesMatchTheContent) {
  const CompressedFixture& f = fixture();
  Reader r(f.image);
  // Middle of block 2 to the middle of block 3: two regions.
  EXPECT_EQ(r.read(2 * kBlock + 1000, kBlock, f.content), kBlock);
  EXPECT_EQ(r.take_log(), (std::vector<Decode>{{0, true}, {1, false}, {2, false}, {3, false}}));
  // The whole stream, with every cache size from one slot up.
  for (int slots : {1, 3, 12}) {
    chm_set_param(r.handle(), CHM_OPT_CACHE_BLOCKS, slots);
    EXPECT_EQ(r.read(0, f.content.size(), f.content), static_cast<std::int64_t>(f.content.size()));
  }
  // A range that runs past the object's end is clamped.
  EXPECT_EQ(r.read(f.content.size() - 10, 100, f.content), 10);
}

TEST(BlockCache, AFailingBlockEndsTheReadAndIsNeverServedFromTheCache) {
  const CompressedFixture& f = fixture();
  struct Spoil {
    const char* what;
    std::uint64_t entry6;  // new value of reset-table entry 6, which ends block 5
  };
  const std::uint64_t entry5 = f.image.u64(f.table_entry(5));
  const Spoil spoils[] = {
      {"the table runs backwards (negative length)", entry5 - 1},
      {"block 5's data is cut short, so decoding fails", entry5 + 2},
      {"block 5's data is longer than a block can take", entry5 + kBlock + 6145},
  };
  for (const auto& s : spoils) {
    SCOPED_TRACE(s.what);
    ArchiveImage image = f.image;
    image.put_u64(f.table_entry(6), s.entry6);
    Reader r(image);
    // Block 0 fills slot 0, where block 5 would go.
    EXPECT_EQ(r.read_block(0, f.content), 100);
    r.take_log();
    // Blocks 4 to 6: only block 4's part comes back.
    EXPECT_EQ(r.read(4 * kBlock, 3 * kBlock, f.content), kBlock);
    EXPECT_EQ(r.take_log(), (std::vector<Decode>{{4, true}}));
    // Block 5 is never a hit, whatever its slot held. Neither it nor the
    // blocks after it in its reset interval are decoded again: the run from
    // the reset point would meet the same damage, so a long interval costs
    // one run, not one for every block asked for.
    for (std::uint32_t b : {5u, 6u, 7u, 5u}) {
      SCOPED_TRACE(b);
      EXPECT_EQ(r.read_block(b, f.content), 0);
      EXPECT_EQ(r.take_log(), std::vector<Decode>{});
    }
    // The blocks around it still read; the decoder's state is unknown after
    // the failure, so block 3 is decoded from its reset point.
    EXPECT_EQ(r.read_block(3, f.content), 100);
    EXPECT_EQ(r.take_log(), (std::vector<Decode>{{0, true}, {1, false}, {2, false}, {3, false}}));
    EXPECT_EQ(r.read_block(8, f.content), 100);
    EXPECT_EQ(r.read_block(4, f.content), 100);
  }
}

TEST(BlockCache, DamageIsRememberedInEveryResetInterval) {
  const CompressedFixture& f = fixture();
  // Blocks 5 and 9, in the second and third intervals, run backwards.
  ArchiveImage image = f.image;
  image.put_u64(f.table_entry(6), f.image.u64(f.table_entry(5)) - 1);
  image.put_u64(f.table_entry(10), f.image.u64(f.table_entry(9)) - 1);
  Reader r(image);
  EXPECT_EQ(r.read_block(6, f.content), 0);
  EXPECT_EQ(r.read_block(10, f.content), 0);
  EXPECT_EQ(r.take_log(), (std::vector<Decode>{{4, true}, {8, true}}));
  // Asked for in turns, as a directory order may, neither interval is
  // decoded again up to its damage.
  for (std::uint32_t b : {7u, 11u, 5u, 9u, 6u, 10u}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(r.read_block(b, f.content), 0);
    EXPECT_EQ(r.take_log(), std::vector<Decode>{});
  }
  EXPECT_EQ(r.read_block(3, f.content), 100);
}

// Of intervals of two blocks, the usual layout, the damaged block of the
// interval met last is remembered.
TEST(BlockCache, DamageInTheIntervalMetLastIsRememberedInShortIntervals) {
  const CompressedFixture f(2);
  ArchiveImage image = f.image;
  // Block 3 runs backwards (and block 4, which starts where it ends, fails too).
  image.put_u64(f.table_entry(4), f.image.u64(f.table_entry(3)) - 1);
  Reader r(image, 2);
  EXPECT_EQ(r.read_block(3, f.content), 0);
  EXPECT_EQ(r.take_log(), (std::vector<Decode>{{2, true}}));
  EXPECT_EQ(r.read_block(3, f.content), 0);
  EXPECT_EQ(r.read_block(7, f.content), 100);
  EXPECT_EQ(r.read_block(3, f.content), 0);
  EXPECT_EQ(r.take_log(), (std::vector<Decode>{{6, true}, {7, false}}));
}

// The reset table lists every block of the stream: the bytes an object
// claims past its last block are in no block, whatever the file holds after
// the table's last entry (here slack in the table object that repeats it,
// which made the block after the last one decode as the last one again, and
// could make any number of such blocks decode that stretch again each).
TEST(BlockCache, BytesPastTheLastBlockOfTheResetTableAreNotRead) {
  const Bytes content = make_content();
  ContentOptions options;
  options.window_bits = 16;
  options.block_length = kBlock;
  options.blocks_per_reset = 1;
  CompressedContent cc = compress_content(content, options);
  CompressedSection section =
      CompressedSection::for_stream(std::move(cc.stream), std::move(cc.block_offsets), content.size(), kBlock);
  section.control_data.resetInterval = 1;
  ASSERT_EQ(section.reset_table.entry_count, kBlocks);
  section.reset_table.entries.push_back(section.reset_table.entries.back());
  OpenedArchive a(ArchiveBuilder()
                      .add_entry("/over", CHM_SPACE_LZX, (kBlocks - 1) * kBlock, 2 * kBlock)
                      .compressed_section(section)
                      .build());
  ASSERT_NE(a.get(), nullptr);
  chmUnitInfo ui{};
  ASSERT_EQ(chm_resolve_object(a.get(), "/over", &ui), CHM_FOUND);
  Bytes buf(2 * kBlock);
  EXPECT_EQ(chm_retrieve_object(a.get(), &ui, buf.data(), 0, 2 * kBlock), kBlock);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + kBlock, content.end() - kBlock));
  EXPECT_EQ(chm_retrieve_object(a.get(), &ui, buf.data(), kBlock, kBlock), 0);
}

TEST(BlockCache, AHandleWithoutUsableWindowFailsEveryCompressedRead) {
  const CompressedFixture& f = fixture();
  // Window sizes whose lowest set bit gives no decoder: the control data is
  // accepted, but no block can be decoded.
  for (std::uint32_t window : {1u << 14, 1u << 22}) {
    SCOPED_TRACE(window);
    ArchiveImage image = f.image;
    const std::uint64_t control = image.object(kControlDataPath).file_offset;
    image.put_u32(control + 8, 1);        // version 1: sizes in bytes
    image.put_u32(control + 12, window);  // resetInterval
    image.put_u32(control + 16, window);  // windowSize
    OpenedArchive a(image);
    ASSERT_NE(a.get(), nullptr);
    chmUnitInfo ui;
    ASSERT_EQ(chm_resolve_object(a.get(), "/all", &ui), CHM_FOUND);
    unsigned char buf[16];
    EXPECT_EQ(chm_retrieve_object(a.get(), &ui, buf, 0, sizeof buf), 0);
    ASSERT_EQ(chm_resolve_object(a.get(), "/plain.txt", &ui), CHM_FOUND);
    EXPECT_EQ(chm_retrieve_object(a.get(), &ui, buf, 0, 5), 5);
  }
}

}  // namespace
}  // namespace quire::test
