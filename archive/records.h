// The container's fixed-layout records and their readers.
//
// Every reader works on a cursor over a byte buffer. A field is read only when
// it fits in what remains; a field that does not fit keeps its value and the
// cursor stays. Each reader first checks the remaining count (the start
// test), then reads its fields in file order and returns 1 (accept) or 0
// (reject). All integers are little-endian.
#ifndef QUIRE_ARCHIVE_RECORDS_H
#define QUIRE_ARCHIVE_RECORDS_H

#include <cstdint>

namespace quire {

// A position in a byte buffer and the count of bytes from it that may be read.
struct Cursor {
  const unsigned char* pos;
  std::uint64_t remain;
};

}  // namespace quire

// ITSF file header, at file offset 0: 88 bytes (version 2) or 96 (version 3).
struct chmItsfHeader {
  char signature[4];            //  0: "ITSF"
  std::int32_t version;         //  4: 2 or 3
  std::int32_t header_len;      //  8
  std::int32_t unknown_000c;    // 12
  std::uint32_t last_modified;  // 16
  std::uint32_t lang_id;        // 20
  unsigned char dir_uuid[16];   // 24
  unsigned char stream_uuid[16];// 40
  std::uint64_t unknown_offset; // 56
  std::uint64_t unknown_len;    // 64
  std::uint64_t dir_offset;     // 72: file offset of the ITSP header
  std::uint64_t dir_len;        // 80: ITSP header plus all chunks
  std::uint64_t data_offset;    // 88: version 3 only; else dir_offset + dir_len
};

// ITSP directory header, at file offset dir_offset: 84 bytes.
struct chmItspHeader {
  char signature[4];              //  0: "ITSP"
  std::int32_t version;           //  4: 1
  std::int32_t header_len;        //  8: 84
  std::int32_t unknown_000c;      // 12
  std::uint32_t block_len;        // 16: size of every directory chunk
  std::int32_t blockidx_intvl;    // 20
  std::int32_t index_depth;       // 24
  std::int32_t index_root;        // 28: negative: none
  std::int32_t index_head;        // 32: first listing chunk
  std::int32_t unknown_0024;      // 36
  std::uint32_t num_blocks;       // 40
  std::int32_t unknown_002c;      // 44
  std::uint32_t lang_id;          // 48
  unsigned char system_uuid[16];  // 52
  unsigned char unknown_0044[16]; // 68
};

// Reset-table header, at offset 0 of the reset-table object: 40 bytes.
struct chmResetTableHeader {
  std::uint32_t version;              //  0: 2
  std::uint32_t entry_count;          //  4: one entry per content block
  std::uint32_t unknown_08;           //  8
  std::uint32_t entries_offset;       // 12: from the start of the object
  std::uint64_t uncompressed_length;  // 16
  std::uint64_t compressed_length;    // 24: end of the last block's data
  std::uint64_t block_length;         // 32: uncompressed bytes per block
};

// LZXC control data, at offset 0 of the control-data object: 24 to 256 bytes.
struct chmLzxcControlData {
  std::uint32_t size;             //  0
  char signature[4];              //  4: "LZXC"
  std::uint32_t version;          //  8: 2 means the next two count 32 KiB units
  std::uint32_t resetInterval;    // 12: uncompressed bytes between resets
  std::uint32_t windowSize;       // 16
  std::uint32_t windowsPerReset;  // 20
  std::uint32_t unknown_18;       // 24: only in objects of 28 bytes or more
};

namespace quire {

constexpr std::uint64_t kItsfV2Length = 88;
constexpr std::uint64_t kItsfV3Length = 96;
constexpr std::uint64_t kItspLength = 84;
constexpr std::uint64_t kResetTableHeaderLength = 40;
constexpr std::uint64_t kControlDataMinLength = 24;
constexpr std::uint64_t kControlDataMaxLength = 256;

int read_itsf_header(Cursor& cur, chmItsfHeader& h);
int read_itsp_header(Cursor& cur, chmItspHeader& h);
int read_reset_table_header(Cursor& cur, chmResetTableHeader& h);
int read_control_data(Cursor& cur, chmLzxcControlData& h);

// Little-endian loads from a buffer the caller knows to hold the bytes.
inline std::uint32_t load_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t load_le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(load_le32(p)) | static_cast<std::uint64_t>(load_le32(p + 4)) << 32;
}

}  // namespace quire

#endif
