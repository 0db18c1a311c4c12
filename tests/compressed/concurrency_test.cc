// Many threads on one handle: reads of random objects and ranges, lookups,
// enumerations and cache resizes at once, every result equal to the serial one.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "archive/chm.h"
#include "support/fixture_listing.h"
#include "support/archive_builder/archive_builder.h"
#include "support/lzx_writer/content_stream.h"

namespace quire::test {
namespace {

// The baseline the threads compare with: bytes[i] holds the contents of entries[i], so the two
// vectors must keep the same order. hammer takes it by const reference and only reads it, which is
// why the threads share it without a lock.
struct Serial {
  std::vector<chmUnitInfo> entries;
  std::vector<Bytes> bytes;  // whole contents, by entry
};

// The context must point to a std::vector<chmUnitInfo>. In hammer that vector is local to one
// operation, so push_back needs no lock.
int collect(chmArchive*, chmUnitInfo* ui, void* context) {
  static_cast<std::vector<chmUnitInfo>*>(context)->push_back(*ui);
  return CHM_VISIT_NEXT;
}

// Lists the entries first, then reads them in that order, empty ones included. A failed EXPECT
// does not stop it, so hammer's callers check that entries were found.
Serial read_serially(chmArchive* h) {
  Serial s;
  EXPECT_EQ(chm_enumerate(h, 7, collect, &s.entries), 1);
  for (const auto& ui : s.entries) {
    Bytes b(ui.length);
    EXPECT_EQ(chm_retrieve_object(h, &ui, b.data(), 0, static_cast<std::int64_t>(ui.length)),
              static_cast<std::int64_t>(ui.length));
    s.bytes.push_back(std::move(b));
  }
  return s;
}

// serial.entries must not be empty, because the random index is taken modulo its size.
void hammer(chmArchive* h, const Serial& serial, int threads, int ops_per_thread) {
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Each thread has its own fixed seed, 1000 for thread 0 and 1007 for thread 7, so its
      // operations repeat from run to run while the interleaving may differ.
      std::mt19937_64 rng(1000 + t);
      for (int op = 0; op < ops_per_thread; ++op) {
        std::size_t i = rng() % serial.entries.size();
        const chmUnitInfo& ui = serial.entries[i];
        // Values 3 to 7 fall to the default case, so five draws in eight are reads.
        switch (rng() % 8) {
          case 0: {  // lookup
            chmUnitInfo found;
            if (chm_resolve_object(h, ui.path, &found) != CHM_FOUND || found.start != ui.start ||
                found.length != ui.length)
              ++failures;
            break;
          }
          case 1: {  // enumeration of the whole directory or of one folder
            std::vector<chmUnitInfo> seen;
            if (rng() % 2) {
              // The counts are comparable only because read_serially passes the same 7.
              if (chm_enumerate(h, 7, collect, &seen) != 1 || seen.size() != serial.entries.size()) ++failures;
            } else if (chm_enumerate_dir(h, "/", 7, collect, &seen) != 1) {
              ++failures;
            }
            break;
          }
          case 2:  // resize
            chm_set_param(h, CHM_OPT_CACHE_BLOCKS, 1 + static_cast<int>(rng() % 9));
            break;
          default: {  // whole or partial read
            if (ui.length == 0) break;
            std::uint64_t addr = rng() % 3 == 0 ? 0 : rng() % ui.length;
            // addr is below ui.length, so the remainder is at least 1. With length 10 and addr 7,
            // len is 3 or 1 + rng() % 3; the read never passes the end and must return exactly
            // len.
            std::uint64_t len = rng() % 3 == 0 ? ui.length - addr : 1 + rng() % (ui.length - addr);
            Bytes b(len);
            if (chm_retrieve_object(h, &ui, b.data(), addr, static_cast<std::int64_t>(len)) !=
                    static_cast<std::int64_t>(len) ||
                !std::equal(b.begin(), b.end(), serial.bytes[i].begin() + addr))
              ++failures;
          }
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Concurrency, EightThreadsOnOneHandleMatchSerialReads) {
  for (const char* name : kFixtureArchives) {
    SCOPED_TRACE(name);
    chmArchive* h = chm_open(fixture_path(std::string(name) + ".chm").c_str());
    ASSERT_NE(h, nullptr);
    Serial serial = read_serially(h);
    ASSERT_FALSE(serial.entries.empty());
    hammer(h, serial, 8, 300);
    chm_close(h);
  }
}

// An archive of many small compressed objects over 48 blocks with a reset
// every 4, and plain objects beside them.
ArchiveImage many_objects_archive() {
  std::mt19937 rng(3);
  Bytes content;
  ArchiveBuilder builder;
  int n = 0;
  while (content.size() < 48 * 32768) {
    std::size_t len = 1 + rng() % 9000;
    std::string name = "/obj" + std::to_string(n++) + ".html";
    // The entry is added before its bytes are appended, so content.size() is still the offset
    // where the object starts.
    builder.add_entry(name, CHM_SPACE_LZX, content.size(), len);
    for (std::size_t i = 0; i < len; ++i) content.push_back(static_cast<std::uint8_t>("<html>body</p>"[rng() % 14] + (i % 7)));
    // n has already been incremented, so /plain10.txt follows /obj9.html.
    if (n % 10 == 0) builder.add_object("/plain" + std::to_string(n) + ".txt", std::string(1 + rng() % 5000, 'p'));
  }
  ContentOptions options;
  options.blocks_per_reset = 4;
  CompressedContent cc = compress_content(content, options);
  CompressedSection section = CompressedSection::for_stream(std::move(cc.stream), std::move(cc.block_offsets), content.size());
  // Must agree with blocks_per_reset above, the spacing the stream was compressed with.
  section.control_data.resetInterval = 4;
  return builder.compressed_section(section).build();
}

TEST(Concurrency, SixteenThreadsOnOneHandleOfCompressedAndPlainObjects) {
  ArchiveImage image = many_objects_archive();
  OpenedArchive archive(image);
  ASSERT_NE(archive.get(), nullptr);
  Serial serial = read_serially(archive.get());
  // Lengths of 1 to 9000 average about 4500, so 48 * 32768 = 1572864 bytes give roughly 350
  // compressed entries.
  ASSERT_GT(serial.entries.size(), 200u);
  hammer(archive.get(), serial, 16, 150);
}

TEST(Concurrency, OneHandlePerThreadOnTheSameFile) {
  ArchiveImage image = many_objects_archive();
  TempFile file(image.bytes);
  const std::string path = file.path();
  chmArchive* first = chm_open(path.c_str());
  ASSERT_NE(first, nullptr);
  Serial serial = read_serially(first);
  chm_close(first);
  std::vector<std::thread> pool;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    pool.emplace_back([&] {
      chmArchive* h = chm_open(path.c_str());
      if (h == nullptr) {
        ++failures;
        return;
      }
      Serial mine = read_serially(h);
      // Contents are compared in enumeration order, so a missing or reordered entry of different
      // content also counts as a failure.
      if (mine.bytes != serial.bytes) ++failures;
      chm_close(h);
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace quire::test
