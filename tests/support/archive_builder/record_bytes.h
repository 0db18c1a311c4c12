// Byte images of the container's fixed-layout records, for tests that state
// their own archives. Every field is a plain member so a test can give any
// value, valid or not; the serialisers write the fields at their offsets,
// little-endian, and nothing else.
#ifndef QUIRE_TESTS_SUPPORT_ARCHIVE_BUILDER_RECORD_BYTES_H
#define QUIRE_TESTS_SUPPORT_ARCHIVE_BUILDER_RECORD_BYTES_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace quire::test {

// Little-endian stores into a buffer that already holds the bytes, and
// appends at its end.
void put_le16(Bytes& out, std::uint64_t offset, std::uint16_t v);
void put_le32(Bytes& out, std::uint64_t offset, std::uint32_t v);
void put_le64(Bytes& out, std::uint64_t offset, std::uint64_t v);
void append_le32(Bytes& out, std::uint32_t v);
void append_le64(Bytes& out, std::uint64_t v);
void append_bytes(Bytes& out, std::span<const std::uint8_t> bytes);
void append_text(Bytes& out, const std::string& text);  // no NUL

std::uint32_t get_le32(std::span<const std::uint8_t> in, std::uint64_t offset);
std::uint64_t get_le64(std::span<const std::uint8_t> in, std::uint64_t offset);

// Field offsets within each record.
namespace itsf {
constexpr std::uint64_t kSignature = 0, kVersion = 4, kHeaderLen = 8, kUnknown000c = 12, kLastModified = 16,
                        kLangId = 20, kDirUuid = 24, kStreamUuid = 40, kUnknownOffset = 56, kUnknownLen = 64,
                        kDirOffset = 72, kDirLen = 80, kDataOffset = 88;
constexpr std::uint64_t kV2Length = 88, kV3Length = 96;
}  // namespace itsf
namespace itsp {
constexpr std::uint64_t kSignature = 0, kVersion = 4, kHeaderLen = 8, kUnknown000c = 12, kBlockLen = 16,
                        kBlockidxIntvl = 20, kIndexDepth = 24, kIndexRoot = 28, kIndexHead = 32,
                        kUnknown0024 = 36, kNumBlocks = 40, kUnknown002c = 44, kLangId = 48, kSystemUuid = 52,
                        kUnknown0044 = 68;
constexpr std::uint64_t kLength = 84;
}  // namespace itsp
namespace reset_table {
constexpr std::uint64_t kVersion = 0, kEntryCount = 4, kUnknown08 = 8, kEntriesOffset = 12,
                        kUncompressedLength = 16, kCompressedLength = 24, kBlockLength = 32;
constexpr std::uint64_t kHeaderLength = 40;
}  // namespace reset_table
namespace control_data {
constexpr std::uint64_t kSize = 0, kSignature = 4, kVersion = 8, kResetInterval = 12, kWindowSize = 16,
                        kWindowsPerReset = 20, kUnknown18 = 24;
constexpr std::uint64_t kRecordLength = 28;
}  // namespace control_data

using Uuid = std::array<std::uint8_t, 16>;

// ITSF file header. `bytes()` gives 88 bytes for version 2 and 96 for any
// other version unless `record_length` says otherwise (shorter cuts the
// record, longer pads with zeros).
struct ItsfFields {
  std::string signature = "ITSF";  // first 4 bytes used, zero-padded
  std::int32_t version = 3;
  std::int32_t header_len = 96;
  std::int32_t unknown_000c = 1;
  std::uint32_t last_modified = 0x5EADBEEF;
  std::uint32_t lang_id = 0x409;
  Uuid dir_uuid{0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  Uuid stream_uuid{0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  std::uint64_t unknown_offset = 0;
  std::uint64_t unknown_len = 0;
  std::uint64_t dir_offset = 0;
  std::uint64_t dir_len = 0;
  std::uint64_t data_offset = 0;  // written at offset 88 when the record is that long
  std::uint64_t record_length = 0;  // 0: 88 for version 2, else 96

  Bytes bytes() const;
};

// ITSP directory header, 84 bytes.
struct ItspFields {
  std::string signature = "ITSP";
  std::int32_t version = 1;
  std::int32_t header_len = 84;
  std::int32_t unknown_000c = 10;
  std::uint32_t block_len = 4096;
  std::int32_t blockidx_intvl = 2;
  std::int32_t index_depth = 1;
  std::int32_t index_root = -1;
  std::int32_t index_head = 0;
  std::int32_t unknown_0024 = -1;
  std::uint32_t num_blocks = 1;
  std::int32_t unknown_002c = -1;
  std::uint32_t lang_id = 0x409;
  Uuid system_uuid{0x6A, 0x92, 0x02, 0x5D, 0x2E, 0x21, 0xD0, 0x11, 0x9D, 0xF9, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  Uuid unknown_0044{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  Bytes bytes() const;
};

// The reset-table object: its 40-byte header, then `entries` (one 8-byte
// offset per content block, into the content object) at `entries_offset`.
// Bytes between the header and the entries are zeros. `object_length`, when
// not 0, cuts or zero-pads the object to that many bytes.
struct ResetTableFields {
  std::uint32_t version = 2;
  std::uint32_t entry_count = 0;
  std::uint32_t unknown_08 = 8;  // the size of one entry in real archives
  std::uint32_t entries_offset = 40;
  std::uint64_t uncompressed_length = 0;
  std::uint64_t compressed_length = 0;
  std::uint64_t block_length = 0x8000;
  std::vector<std::uint64_t> entries;
  std::uint64_t object_length = 0;

  Bytes bytes() const;
};

// The LZXC control-data object. The defaults are those of real archives:
// version 2, a 64 KiB window (2 units of 32 KiB), a reset every 64 KiB,
// which makes a reset every 2 blocks of 32 KiB. The 28-byte record is cut
// or zero-padded to `object_length` bytes (any length, 0 included).
struct ControlDataFields {
  std::uint32_t size = 6;
  std::string signature = "LZXC";
  std::uint32_t version = 2;
  std::uint32_t resetInterval = 2;
  std::uint32_t windowSize = 2;
  std::uint32_t windowsPerReset = 1;
  std::uint32_t unknown_18 = 0;
  std::uint64_t object_length = control_data::kRecordLength;

  Bytes bytes() const;
};

}  // namespace quire::test

#endif
