/*
 * Decodes the container's headers and control data from byte buffers into structs and decides
 * whether each is acceptable. The field helpers advance a shared cursor, so the order of the calls
 * is the file layout. Signatures and versions are mostly tested after the fields are read, so a
 * rejected record may already be partly or wholly filled.
 */
#include "archive/records.h"

#include <cstring>

namespace quire {
namespace {

// Field readers: each fills its field only when the field fits.
void read_bytes(Cursor& cur, void* dst, std::uint64_t n) {
  if (cur.remain < n) return;
  std::memcpy(dst, cur.pos, n);
  cur.pos += n;
  cur.remain -= n;
}
void read_u32(Cursor& cur, std::uint32_t& v) {
  if (cur.remain < 4) return;
  v = load_le32(cur.pos);
  cur.pos += 4;
  cur.remain -= 4;
}
void read_s32(Cursor& cur, std::int32_t& v) {
  // Starting from the current value means a field that does not fit is written back unchanged.
  std::uint32_t u = static_cast<std::uint32_t>(v);
  read_u32(cur, u);
  v = static_cast<std::int32_t>(u);
}
void read_u64(Cursor& cur, std::uint64_t& v) {
  if (cur.remain < 8) return;
  v = load_le64(cur.pos);
  cur.pos += 8;
  cur.remain -= 8;
}
void _unmarshal_uuid(Cursor& cur, unsigned char (&uuid)[16]) { read_bytes(cur, uuid, 16); }

bool signature_is(const char (&sig)[4], const char* want) { return std::memcmp(sig, want, 4) == 0; }

}  // namespace

int read_itsf_header(Cursor& cur, chmItsfHeader& h) {
  // The fields up to dir_len take exactly 88 bytes, so a 96-byte buffer leaves 8 for data_offset.
  if (cur.remain != kItsfV2Length && cur.remain != kItsfV3Length) return 0;
  read_bytes(cur, h.signature, 4);
  read_s32(cur, h.version);
  read_s32(cur, h.header_len);
  read_s32(cur, h.unknown_000c);
  read_u32(cur, h.last_modified);
  read_u32(cur, h.lang_id);
  _unmarshal_uuid(cur, h.dir_uuid);
  _unmarshal_uuid(cur, h.stream_uuid);
  read_u64(cur, h.unknown_offset);
  read_u64(cur, h.unknown_len);
  read_u64(cur, h.dir_offset);
  read_u64(cur, h.dir_len);
  if (!signature_is(h.signature, "ITSF")) return 0;
  if (h.version == 2) {
    if (h.header_len < static_cast<std::int32_t>(kItsfV2Length)) return 0;
    // Version 2 stores no data offset: section 0 follows the directory directly.
    h.data_offset = h.dir_offset + h.dir_len;
  } else if (h.version == 3) {
    if (h.header_len < static_cast<std::int32_t>(kItsfV3Length)) return 0;
    // A version 3 header in an 88-byte buffer has nothing left here and is rejected, as
    // data_offset would stay unset.
    if (cur.remain == 0) return 0;
    read_u64(cur, h.data_offset);
  } else {
    return 0;
  }
  return 1;
}

int read_itsp_header(Cursor& cur, chmItspHeader& h) {
  if (cur.remain != kItspLength) return 0;
  read_bytes(cur, h.signature, 4);
  read_s32(cur, h.version);
  read_s32(cur, h.header_len);
  read_s32(cur, h.unknown_000c);
  read_u32(cur, h.block_len);
  read_s32(cur, h.blockidx_intvl);
  read_s32(cur, h.index_depth);
  read_s32(cur, h.index_root);
  read_s32(cur, h.index_head);
  read_s32(cur, h.unknown_0024);
  read_u32(cur, h.num_blocks);
  read_s32(cur, h.unknown_002c);
  read_u32(cur, h.lang_id);
  _unmarshal_uuid(cur, h.system_uuid);
  _unmarshal_uuid(cur, h.unknown_0044);
  return signature_is(h.signature, "ITSP") && h.version == 1 &&
         h.header_len == static_cast<std::int32_t>(kItspLength);
}

int read_reset_table_header(Cursor& cur, chmResetTableHeader& h) {
  if (cur.remain != kResetTableHeaderLength) return 0;
  read_u32(cur, h.version);
  read_u32(cur, h.entry_count);
  read_u32(cur, h.unknown_08);
  read_u32(cur, h.entries_offset);
  read_u64(cur, h.uncompressed_length);
  read_u64(cur, h.compressed_length);
  read_u64(cur, h.block_length);
  return h.version == 2;
}

int read_control_data(Cursor& cur, chmLzxcControlData& h) {
  if (cur.remain < kControlDataMinLength) return 0;
  read_u32(cur, h.size);
  read_bytes(cur, h.signature, 4);
  read_u32(cur, h.version);
  read_u32(cur, h.resetInterval);
  read_u32(cur, h.windowSize);
  read_u32(cur, h.windowsPerReset);
  // The six fields above use 24 bytes, so an object of the minimum length leaves this one unread
  // and it must be cleared first.
  h.unknown_18 = 0;
  read_u32(cur, h.unknown_18);
  if (h.version == 2) {
    // Counted in 32 KiB units; a product that overflows wraps.
    h.resetInterval <<= 15;
    // A stored 2 becomes 65536 bytes, while a stored 131072 wraps to 0 and is rejected below.
    h.windowSize <<= 15;
  }
  // A window below 2 would make the divisor in the next test zero.
  if (h.windowSize < 2 || h.resetInterval == 0) return 0;
  // Resets must fall on half-window boundaries: with a window of 65536, an interval of 32768
  // passes and 49152 does not.
  if (h.resetInterval % (h.windowSize / 2) != 0) return 0;
  return signature_is(h.signature, "LZXC");
}

}  // namespace quire
