// The fixed-layout records: start tests, field order, and the checks that
// accept or reject each record.
#include "archive/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/archive_builder/archive_builder.h"

namespace quire::test {
namespace {

// Runs `reader` over exactly `bytes` (a heap copy of that size, so that
// an overread is caught by the address sanitizer) into `record`.
template <class Record>
int read_exact(int (*reader)(Cursor&, Record&), const Bytes& bytes, Record& record) {
  // An empty input still allocates one byte, but the cursor is given length 0, so the reader has
  // to refuse it by its length and not by a null pointer.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  Cursor cur{exact.get(), bytes.size()};
  return reader(cur, record);
}

// Cuts as well as pads: a 96-byte record asked for at 87 loses its last 9 bytes, and at 97 gains
// one 0xEE byte.
Bytes sized(Bytes b, std::size_t n) {
  b.resize(n, 0xEE);  // what follows the record is noise
  return b;
}

// Each value has bits set in both 32-bit halves, so a reader that drops or swaps a half is caught.
// The sum expected as the version 2 data offset is 0x0000124400000079, which differs from
// kDataOffset, so the two sources of that field cannot be confused.
constexpr std::uint64_t kDirOffset = 0x0000123400000078;
constexpr std::uint64_t kDirLen = 0x0000001000000001;
constexpr std::uint64_t kDataOffset = 0x0000ABCD00001000;

// Three sizes vary independently: the length a version needs, the header_len the record claims,
// and the bytes handed over. Version 2 needs 88 and version 3 needs 96. The claim may be larger
// than the need, as 4096 shows, but the bytes handed over must number 88 or 96, and a version 3
// record must get all 96.
TEST(ItsfReader, StartTestVersionAndHeaderLength) {
  struct Case {
    const char* what;
    // Held as a field of the record, so a wrong start test can be written without touching the
    // bytes by hand.
    std::string signature;
    std::int32_t version;
    std::int32_t header_len;
    // The number of bytes the reader is given, whatever header_len says.
    std::size_t given;
    bool accept;
  } cases[] = {
      {"version 2 handed over as 96 bytes", "ITSF", 2, 88, 96, true},
      {"version 2 handed over as 88 bytes", "ITSF", 2, 88, 88, true},
      {"version 2 with a long header_len", "ITSF", 2, 4096, 96, true},
      {"version 2 with header_len 87", "ITSF", 2, 87, 96, false},
      {"version 2 with a negative header_len", "ITSF", 2, -88, 96, false},
      {"version 3 with header_len 96", "ITSF", 3, 96, 96, true},
      {"version 3 with header_len 95", "ITSF", 3, 95, 96, false},
      {"version 3 handed over as 88 bytes", "ITSF", 3, 96, 88, false},
      {"version 1", "ITSF", 1, 96, 96, false},
      {"version 4", "ITSF", 4, 96, 96, false},
      {"signature ITSP", "ITSP", 3, 96, 96, false},
      {"87 bytes", "ITSF", 2, 88, 87, false},
      {"89 bytes", "ITSF", 2, 88, 89, false},
      {"95 bytes", "ITSF", 3, 96, 95, false},
      {"97 bytes", "ITSF", 3, 96, 97, false},
      {"no bytes", "ITSF", 2, 88, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItsfFields f;
    f.signature = c.signature;
    f.version = c.version;
    f.header_len = c.header_len;
    f.dir_offset = kDirOffset;
    f.dir_len = kDirLen;
    f.data_offset = kDataOffset;
    f.record_length = 96;  // bytes 88 to 95 hold a data_offset even for version 2
    chmItsfHeader h{};
    // An assertion that ends the test, since the field checks below mean nothing after a read with
    // the wrong outcome.
    ASSERT_EQ(read_exact(read_itsf_header, sized(f.bytes(), c.given), h), c.accept ? 1 : 0);
    // A rejected record promises nothing about the contents of h, so only the return value is
    // checked.
    if (!c.accept) continue;
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.header_len, c.header_len);
    EXPECT_EQ(h.dir_offset, kDirOffset);
    EXPECT_EQ(h.dir_len, kDirLen);
    // Version 2 has no data_offset: section 0 follows the directory.
    EXPECT_EQ(h.data_offset, c.version == 2 ? kDirOffset + kDirLen : kDataOffset);
  }
}

// Every field set here gets its own value, so a reader that takes a neighbour's bytes or the wrong
// width fails on the field concerned. Signature, version and header_len stay at the builder's
// defaults. The final data_offset check relies on that default version not being 2, for which the
// offset would be computed instead of read.
TEST(ItsfReader, ReadsEveryFieldAtItsOffset) {
  ItsfFields f;
  // Negative, to show that the field is read with its sign.
  f.unknown_000c = -7;
  f.last_modified = 0x01020304;
  f.lang_id = 0x0807;
  for (int i = 0; i < 16; ++i) {
    // One identifier runs from 0x00 to 0x0F and the other from 0xF0 to 0xFF, so a shifted,
    // reordered or exchanged copy cannot compare equal.
    f.dir_uuid[i] = static_cast<std::uint8_t>(i);
    f.stream_uuid[i] = static_cast<std::uint8_t>(0xF0 + i);
  }
  f.unknown_offset = 0x1111222233334444;
  f.unknown_len = 0x5555666677778888;
  f.dir_offset = kDirOffset;
  f.dir_len = kDirLen;
  f.data_offset = kDataOffset;
  chmItsfHeader h{};
  ASSERT_EQ(read_exact(read_itsf_header, f.bytes(), h), 1);
  // Compared as four raw bytes, so the check does not depend on a terminating NUL.
  EXPECT_EQ(std::memcmp(h.signature, "ITSF", 4), 0);
  EXPECT_EQ(h.unknown_000c, -7);
  EXPECT_EQ(h.last_modified, 0x01020304u);
  EXPECT_EQ(h.lang_id, 0x0807u);
  EXPECT_EQ(std::memcmp(h.dir_uuid, f.dir_uuid.data(), 16), 0);
  EXPECT_EQ(std::memcmp(h.stream_uuid, f.stream_uuid.data(), 16), 0);
  EXPECT_EQ(h.unknown_offset, 0x1111222233334444u);
  EXPECT_EQ(h.unknown_len, 0x5555666677778888u);
  EXPECT_EQ(h.data_offset, kDataOffset);
}

// Each rejected row differs from the valid one in a single value, so a failure points at one
// check. Unlike the ITSF reader, which takes a header_len above the minimum, this one wants
// equality: 85 is refused just as 83 is.
TEST(ItspReader, AcceptsOnlyVersion1WithHeaderLength84) {
  struct Case {
    const char* what;
    std::string signature;
    std::int32_t version;
    std::int32_t header_len;
    std::size_t given;
    bool accept;
  } cases[] = {
      {"valid", "ITSP", 1, 84, 84, true},         {"header_len 83", "ITSP", 1, 83, 84, false},
      {"header_len 85", "ITSP", 1, 85, 84, false}, {"version 0", "ITSP", 0, 84, 84, false},
      {"version 2", "ITSP", 2, 84, 84, false},     {"signature ITSF", "ITSF", 1, 84, 84, false},
      {"83 bytes", "ITSP", 1, 84, 83, false},      {"85 bytes", "ITSP", 1, 84, 85, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItspFields f;
    f.signature = c.signature;
    f.version = c.version;
    f.header_len = c.header_len;
    chmItspHeader h{};
    // A plain expectation is enough here: nothing is read from h afterwards, so the remaining rows
    // can still run.
    EXPECT_EQ(read_exact(read_itsp_header, sized(f.bytes(), c.given), h), c.accept ? 1 : 0);
  }
}

// The numbers are all different, so two fields read in the wrong order show up even where their
// types match.
TEST(ItspReader, ReadsEveryFieldAtItsOffset) {
  ItspFields f;
  f.unknown_000c = 11;
  // Bit 15 is set, so a read through a signed 16-bit value would come out as 0xFFFF9000.
  f.block_len = 0x9000;
  f.blockidx_intvl = 13;
  f.index_depth = 14;
  f.index_root = 15;
  f.index_head = 16;
  f.unknown_0024 = 17;
  f.num_blocks = 18;
  f.unknown_002c = 19;
  f.lang_id = 20;
  for (int i = 0; i < 16; ++i) {
    // The two 16-byte runs, 0x30 to 0x3F and 0x50 to 0x5F, share no value, so copying one in place
    // of the other is noticed.
    f.system_uuid[i] = static_cast<std::uint8_t>(0x30 + i);
    f.unknown_0044[i] = static_cast<std::uint8_t>(0x50 + i);
  }
  chmItspHeader h{};
  ASSERT_EQ(read_exact(read_itsp_header, f.bytes(), h), 1);
  EXPECT_EQ(h.unknown_000c, 11);
  EXPECT_EQ(h.block_len, 0x9000u);
  EXPECT_EQ(h.blockidx_intvl, 13);
  EXPECT_EQ(h.index_depth, 14);
  EXPECT_EQ(h.index_root, 15);
  EXPECT_EQ(h.index_head, 16);
  EXPECT_EQ(h.unknown_0024, 17);
  EXPECT_EQ(h.num_blocks, 18u);
  EXPECT_EQ(h.unknown_002c, 19);
  EXPECT_EQ(h.lang_id, 20u);
  EXPECT_EQ(std::memcmp(h.system_uuid, f.system_uuid.data(), 16), 0);
  EXPECT_EQ(std::memcmp(h.unknown_0044, f.unknown_0044.data(), 16), 0);
}

// The length must match exactly: one byte fewer and one byte more are both refused with an
// otherwise good version.
TEST(ResetTableReader, AcceptsOnlyVersion2InExactly40Bytes) {
  struct Case {
    const char* what;
    std::uint32_t version;
    std::size_t given;
    bool accept;
  } cases[] = {
      {"version 2", 2, 40, true}, {"version 1", 1, 40, false}, {"version 3", 3, 40, false},
      {"39 bytes", 2, 39, false}, {"41 bytes", 2, 41, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetTableFields f;
    f.version = c.version;
    f.entry_count = 0x11;
    f.unknown_08 = 0x22;
    f.entries_offset = 0x33;
    // The upper halves 4, 5 and 6 and the lower halves 0x44, 0x55 and 0x66 all differ, so a
    // truncated 64-bit read or a mix-up among the three lengths is detected.
    f.uncompressed_length = 0x0000000400000044;
    f.compressed_length = 0x0000000500000055;
    f.block_length = 0x0000000600000066;
    chmResetTableHeader h{};
    ASSERT_EQ(read_exact(read_reset_table_header, sized(f.bytes(), c.given), h), c.accept ? 1 : 0);
    if (!c.accept) continue;
    EXPECT_EQ(h.entry_count, 0x11u);
    EXPECT_EQ(h.unknown_08, 0x22u);
    EXPECT_EQ(h.entries_offset, 0x33u);
    EXPECT_EQ(h.uncompressed_length, 0x0000000400000044u);
    EXPECT_EQ(h.compressed_length, 0x0000000500000055u);
    EXPECT_EQ(h.block_length, 0x0000000600000066u);
  }
}

// For version 2 the reader multiplies interval and window by 32768, so 2 becomes 65536; versions 1
// and 3 are taken as they are. The interval must then be a nonzero multiple of half the window:
// with window 65536 the half is 32768, so 65536 and 98304 pass and 16384 fails. Scaling is done in
// 32 bits: 131072 * 32768 is 2^32, which wraps to 0 and must be refused. A window of 1 would have
// a half of 0, which cannot serve as a divisor.
TEST(ControlDataReader, LengthScalingAndMultipleTest) {
  struct Case {
    const char* what;
    std::uint64_t length;
    std::string signature;
    std::uint32_t version, reset_interval, window_size;
    bool accept;
    // Expected values after scaling. In the rejected rows they are placeholders, since the loop
    // moves on before comparing them.
    std::uint32_t want_reset_interval, want_window_size, want_unknown_18;
  } cases[] = {
      {"23 bytes", 23, "LZXC", 2, 2, 2, false, 0, 0, 0},
      {"24 bytes: unknown_18 is 0", 24, "LZXC", 2, 2, 2, true, 65536, 65536, 0},
      {"28 bytes: unknown_18 from offset 24", 28, "LZXC", 2, 2, 2, true, 65536, 65536, 0xC0FFEE},
      {"256 bytes: the rest ignored", 256, "LZXC", 2, 2, 2, true, 65536, 65536, 0xC0FFEE},
      {"version 1 counts bytes", 28, "LZXC", 1, 32768, 65536, true, 32768, 65536, 0xC0FFEE},
      {"version 1, interval a whole multiple of the half window", 28, "LZXC", 1, 65536, 65536, true, 65536,
       65536, 0xC0FFEE},
      {"version 1, interval not a multiple of the half window", 28, "LZXC", 1, 16384, 65536, false, 0, 0, 0},
      {"version 3 is not scaled", 28, "LZXC", 3, 98304, 65536, true, 98304, 65536, 0xC0FFEE},
      {"window 1 is below 2", 28, "LZXC", 1, 4, 1, false, 0, 0, 0},
      {"window 3: half is 1, any interval passes", 28, "LZXC", 1, 7, 3, true, 7, 3, 0xC0FFEE},
      {"interval 0", 28, "LZXC", 1, 0, 65536, false, 0, 0, 0},
      {"version 2 window wraps to 0 when scaled", 28, "LZXC", 2, 2, 131072, false, 0, 0, 0},
      {"version 2 interval wraps to 0 when scaled", 28, "LZXC", 2, 131072, 2, false, 0, 0, 0},
      {"signature other than LZXC", 28, "LZXD", 2, 2, 2, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlDataFields f;
    f.signature = c.signature;
    f.version = c.version;
    f.resetInterval = c.reset_interval;
    f.windowSize = c.window_size;
    f.windowsPerReset = 5;
    f.unknown_18 = 0xC0FFEE;
    // The record's length is set through the builder here, not with sized(), because it is a
    // length of the object itself that varies.
    f.object_length = c.length;
    chmLzxcControlData h{};
    // Preset to all ones, so that the 24-byte case proves the reader stores 0 and does not merely
    // leave the field alone.
    h.unknown_18 = 0xFFFFFFFF;
    ASSERT_EQ(read_exact(read_control_data, f.bytes(), h), c.accept ? 1 : 0);
    if (!c.accept) continue;
    EXPECT_EQ(h.resetInterval, c.want_reset_interval);
    EXPECT_EQ(h.windowSize, c.want_window_size);
    // This count is not scaled: it stays 5 in the version 2 rows, where the two fields above are
    // multiplied.
    EXPECT_EQ(h.windowsPerReset, 5u);
    EXPECT_EQ(h.unknown_18, c.want_unknown_18);
  }
}

}  // namespace
}  // namespace quire::test
