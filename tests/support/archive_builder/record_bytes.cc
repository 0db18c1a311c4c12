/*
 * Serialises the container's fixed records into byte vectors, and loads and stores little-endian
 * integers at given offsets. Each record's bytes() starts from a zeroed buffer large enough for
 * all its fields, stores them through the checked put functions, and only then cuts or pads where
 * the record allows another length. Values are written as given, with no check that they agree
 * with one another. A load or store at an offset that does not fit throws std::out_of_range.
 */
#include "support/archive_builder/record_bytes.h"

#include <stdexcept>

namespace quire::test {
namespace {

// Compares by subtraction, after making sure it cannot go below zero, because offset + width could
// wrap for an offset near 2^64 and pass. The stores call this before writing, so one that throws
// leaves the buffer unchanged.
void need(const Bytes& out, std::uint64_t offset, std::uint64_t width) {
  if (offset > out.size() || out.size() - offset < width) throw std::out_of_range("store past the end of the bytes");
}

// Stores exactly four bytes whatever the length of sig: "AB" gives 41 42 00 00, and characters
// after the fourth are dropped.
void put_signature(Bytes& out, std::uint64_t offset, const std::string& sig) {
  need(out, offset, 4);
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = i < sig.size() ? static_cast<std::uint8_t>(sig[i]) : 0;
}

void put_uuid(Bytes& out, std::uint64_t offset, const Uuid& uuid) {
  need(out, offset, uuid.size());
  std::copy(uuid.begin(), uuid.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Cuts or zero-pads `record` to `length` bytes.
Bytes sized(Bytes record, std::uint64_t length) {
  record.resize(length, 0);
  return record;
}

}  // namespace

void put_le16(Bytes& out, std::uint64_t offset, std::uint16_t v) {
  need(out, offset, 2);
  out[offset] = static_cast<std::uint8_t>(v);
  out[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(Bytes& out, std::uint64_t offset, std::uint32_t v) {
  need(out, offset, 4);
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_le64(Bytes& out, std::uint64_t offset, std::uint64_t v) {
  need(out, offset, 8);
  for (int i = 0; i < 8; ++i) out[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void append_le32(Bytes& out, std::uint32_t v) {
  // The buffer must grow first, as put_le32 refuses to write past the end; size() - 4 is then the
  // old end.
  out.resize(out.size() + 4);
  put_le32(out, out.size() - 4, v);
}

void append_le64(Bytes& out, std::uint64_t v) {
  out.resize(out.size() + 8);
  put_le64(out, out.size() - 8, v);
}

// The span must not view out itself, since vector::insert does not accept a range from the same
// vector.
void append_bytes(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append_text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

std::uint32_t get_le32(std::span<const std::uint8_t> in, std::uint64_t offset) {
  if (offset > in.size() || in.size() - offset < 4) throw std::out_of_range("load past the end of the bytes");
  std::uint32_t v = 0;
  // Starts at the highest byte, so 78 56 34 12 loads as 0x12345678.
  for (int i = 3; i >= 0; --i) v = v << 8 | in[offset + i];
  return v;
}

std::uint64_t get_le64(std::span<const std::uint8_t> in, std::uint64_t offset) {
  // Each half is checked on its own, so a value with only its low four bytes inside the buffer
  // still throws.
  return get_le32(in, offset) | static_cast<std::uint64_t>(get_le32(in, offset + 4)) << 32;
}

Bytes ItsfFields::bytes() const {
  // Built at the longer length even for version 2, so that the store of data_offset at 88 fits.
  Bytes out(itsf::kV3Length, 0);
  put_signature(out, itsf::kSignature, signature);
  put_le32(out, itsf::kVersion, static_cast<std::uint32_t>(version));
  put_le32(out, itsf::kHeaderLen, static_cast<std::uint32_t>(header_len));
  put_le32(out, itsf::kUnknown000c, static_cast<std::uint32_t>(unknown_000c));
  put_le32(out, itsf::kLastModified, last_modified);
  put_le32(out, itsf::kLangId, lang_id);
  put_uuid(out, itsf::kDirUuid, dir_uuid);
  put_uuid(out, itsf::kStreamUuid, stream_uuid);
  put_le64(out, itsf::kUnknownOffset, unknown_offset);
  put_le64(out, itsf::kUnknownLen, unknown_len);
  put_le64(out, itsf::kDirOffset, dir_offset);
  put_le64(out, itsf::kDirLen, dir_len);
  put_le64(out, itsf::kDataOffset, data_offset);
  // A record_length of 0 means the default for the version, so it cannot ask for an empty record.
  // Version 2 cuts to 88 bytes, which drops data_offset entirely. The header_len field is not
  // adjusted to match.
  std::uint64_t length = record_length != 0 ? record_length : version == 2 ? itsf::kV2Length : itsf::kV3Length;
  return sized(std::move(out), length);
}

Bytes ItspFields::bytes() const {
  Bytes out(itsp::kLength, 0);
  put_signature(out, itsp::kSignature, signature);
  put_le32(out, itsp::kVersion, static_cast<std::uint32_t>(version));
  put_le32(out, itsp::kHeaderLen, static_cast<std::uint32_t>(header_len));
  put_le32(out, itsp::kUnknown000c, static_cast<std::uint32_t>(unknown_000c));
  put_le32(out, itsp::kBlockLen, block_len);
  put_le32(out, itsp::kBlockidxIntvl, static_cast<std::uint32_t>(blockidx_intvl));
  put_le32(out, itsp::kIndexDepth, static_cast<std::uint32_t>(index_depth));
  put_le32(out, itsp::kIndexRoot, static_cast<std::uint32_t>(index_root));
  put_le32(out, itsp::kIndexHead, static_cast<std::uint32_t>(index_head));
  put_le32(out, itsp::kUnknown0024, static_cast<std::uint32_t>(unknown_0024));
  put_le32(out, itsp::kNumBlocks, num_blocks);
  put_le32(out, itsp::kUnknown002c, static_cast<std::uint32_t>(unknown_002c));
  put_le32(out, itsp::kLangId, lang_id);
  put_uuid(out, itsp::kSystemUuid, system_uuid);
  put_uuid(out, itsp::kUnknown0044, unknown_0044);
  return out;
}

Bytes ResetTableFields::bytes() const {
  // Widened to 64 bits so that an entries_offset near 2^32 does not wrap. With the offset 40 and
  // three entries the end is 40 + 24 = 64.
  std::uint64_t table_end = std::uint64_t{entries_offset} + 8 * entries.size();
  // The header's length is the minimum, since an entries_offset of 0 with one entry ends at 8
  // while the header stores need 40 bytes. A large offset makes the buffer that long even without
  // entries.
  Bytes out(std::max<std::uint64_t>(reset_table::kHeaderLength, table_end), 0);
  put_le32(out, reset_table::kVersion, version);
  // Independent of entries.size(), so the count and the stored table may differ.
  put_le32(out, reset_table::kEntryCount, entry_count);
  put_le32(out, reset_table::kUnknown08, unknown_08);
  put_le32(out, reset_table::kEntriesOffset, entries_offset);
  put_le64(out, reset_table::kUncompressedLength, uncompressed_length);
  put_le64(out, reset_table::kCompressedLength, compressed_length);
  put_le64(out, reset_table::kBlockLength, block_length);
  // Entries placed inside the header overwrite it, as the offset says.
  for (std::size_t i = 0; i < entries.size(); ++i) put_le64(out, entries_offset + 8 * i, entries[i]);
  // Cutting comes last, so a short object_length can drop entries or part of the header after all
  // stores have fitted.
  return object_length != 0 ? sized(std::move(out), object_length) : out;
}

Bytes ControlDataFields::bytes() const {
  Bytes out(control_data::kRecordLength, 0);
  put_le32(out, control_data::kSize, size);
  put_signature(out, control_data::kSignature, signature);
  put_le32(out, control_data::kVersion, version);
  put_le32(out, control_data::kResetInterval, resetInterval);
  put_le32(out, control_data::kWindowSize, windowSize);
  put_le32(out, control_data::kWindowsPerReset, windowsPerReset);
  put_le32(out, control_data::kUnknown18, unknown_18);
  // Applied even when object_length is 0, which gives an empty object here, whereas in the reset
  // table 0 keeps the natural length.
  return sized(std::move(out), object_length);
}

}  // namespace quire::test
