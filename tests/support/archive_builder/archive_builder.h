// A builder of small archives for tests: each test states the archive it
// needs (objects, bare directory entries, chunk geometry, index depth, the
// compressed section's fixed objects) and gets back its bytes together with
// the offset of every record, so that it can spoil any field afterwards.
//
// File layout of a built image:
//
//   0                 ITSF header (88 bytes for version 2, else 96)
//   itsf end          24-byte header section (0x1FE, 0, file size, 0), as
//                     real writers put there; nothing reads it
//   (directory_gap)   zero bytes, room for a test's own bytes before chunk 0
//   itsp              ITSP header, 84 bytes
//   directory_start   chunk 0, 1, ...: the listing chunks in chain order,
//                     then the index chunks level by level, the root last
//   section0          section 0: the objects' bytes in the order added
//                     (after `section0_gap` zero bytes)
//
// Entries are sorted as real archives are (directory_less), then packed into
// listing chunks greedily, by bytes or by a count per chunk, and chained with
// block_prev/block_next. Index levels are added while a level has more than
// one chunk, or until the forced number of levels is reached.
#ifndef QUIRE_TESTS_SUPPORT_ARCHIVE_BUILDER_ARCHIVE_BUILDER_H
#define QUIRE_TESTS_SUPPORT_ARCHIVE_BUILDER_ARCHIVE_BUILDER_H

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/chm.h"
#include "support/archive_builder/directory_bytes.h"
#include "support/archive_builder/record_bytes.h"
#include "support/test_files.h"

namespace quire::test {

// The fixed paths of the compressed section's objects.
inline constexpr char kResetTablePath[] =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
inline constexpr char kContentPath[] = "::DataSpace/Storage/MSCompressed/Content";
inline constexpr char kControlDataPath[] = "::DataSpace/Storage/MSCompressed/ControlData";

// How one of the compressed section's fixed objects appears in the archive.
enum class Placement {
  kPlain,     // an object of section 0 holding its bytes
  kMissing,   // no directory entry
  kLzxSpace,  // an entry of space 1 (start 0, its bytes' length); no bytes stored
};

// The three fixed objects of the compressed section, from raw values.
struct CompressedSection {
  ResetTableFields reset_table;
  ControlDataFields control_data;
  Bytes content;  // the compressed stream
  Placement reset_table_placement = Placement::kPlain;
  Placement content_placement = Placement::kPlain;
  Placement control_data_placement = Placement::kPlain;

  // For a compressor's output: the compressed stream, the offset in it of
  // each block's compressed data (block 0 at 0), and the length of the
  // uncompressed stream. Fills the content and the reset table (entry_count,
  // entries, compressed_length, uncompressed_length, block_length); the
  // control data keeps the defaults of real archives, which a caller adjusts
  // to the window and reset spacing the stream was made with.
  static CompressedSection for_stream(Bytes compressed, std::vector<std::uint64_t> block_offsets,
                                      std::uint64_t uncompressed_length, std::uint64_t block_length = 0x8000);
};

// Where an object's bytes went.
struct ObjectPlace {
  std::uint64_t file_offset = 0;  // first byte in the file
  std::uint64_t start = 0;        // the entry's start, within section 0
  std::uint64_t length = 0;
};

// A built archive: its bytes and the offsets of its records. The setters
// spoil the bytes in place; they throw when the field lies outside them.
struct ArchiveImage {
  Bytes bytes;
  std::uint64_t itsf = 0;
  std::uint64_t itsp = 0;
  std::uint64_t directory_start = 0;  // chunk 0
  std::uint64_t section0 = 0;         // where the builder put section 0
  std::uint32_t chunk_size = 0;
  std::vector<std::int32_t> listing_chunks;             // in chain order
  std::vector<std::vector<std::int32_t>> index_levels;  // [0] just above the listing chunks; back() holds the root
  std::int32_t root_chunk = -1;                         // as written in index_root
  std::map<std::string, std::uint64_t> entry_offsets;   // name -> file offset of its listing entry
  std::map<std::string, ObjectPlace> objects;           // objects stored in section 0

  std::uint64_t chunk_offset(std::int32_t n) const { return directory_start + static_cast<std::uint64_t>(n) * chunk_size; }
  std::uint64_t entry_offset(const std::string& name) const { return entry_offsets.at(name); }
  const ObjectPlace& object(const std::string& name) const { return objects.at(name); }

  void put_u8(std::uint64_t offset, std::uint8_t v);
  void put_u32(std::uint64_t offset, std::uint32_t v) { put_le32(bytes, offset, v); }
  void put_s32(std::uint64_t offset, std::int32_t v) { put_le32(bytes, offset, static_cast<std::uint32_t>(v)); }
  void put_u64(std::uint64_t offset, std::uint64_t v) { put_le64(bytes, offset, v); }
  void put_bytes(std::uint64_t offset, std::span<const std::uint8_t> b);
  // Replaces chunk n with `chunk`, which must be chunk_size bytes long.
  void put_chunk(std::int32_t n, const Bytes& chunk);
  std::uint32_t u32(std::uint64_t offset) const { return get_le32(bytes, offset); }
  std::uint64_t u64(std::uint64_t offset) const { return get_le64(bytes, offset); }
  void truncate(std::uint64_t size) { bytes.resize(size); }
};

class ArchiveBuilder {
 public:
  // ITSF version written, and with it the header's length (88 for 2, else
  // 96). The header_len field follows it unless set.
  ArchiveBuilder& version(std::int32_t v);
  ArchiveBuilder& itsf_header_len(std::int32_t v);
  // Bytes per chunk (at least 20 here; spoil the ITSP block_len for less).
  ArchiveBuilder& chunk_size(std::uint32_t n);
  // At most n entries per listing chunk / per index chunk (besides fitting).
  ArchiveBuilder& entries_per_chunk(std::size_t n);
  ArchiveBuilder& index_entries_per_chunk(std::size_t n);
  // At least n index levels, even above a single listing chunk.
  ArchiveBuilder& index_levels(int n);
  // Values written in the ITSP header instead of the true ones.
  ArchiveBuilder& index_root(std::int32_t n);
  ArchiveBuilder& index_head(std::int32_t n);
  // Zero bytes before the ITSP header, so that offsets before chunk 0 (those
  // of negative chunk numbers) can hold a test's bytes.
  ArchiveBuilder& directory_gap(std::uint64_t n);
  // Zero bytes between the directory and section 0. A version-3 header
  // points data_offset past them; a version-2 reader cannot see them.
  ArchiveBuilder& section0_gap(std::uint64_t n);
  // Ends the file where section 0 begins: every object's bytes lie past
  // the end of the file.
  ArchiveBuilder& omit_section0();

  // An object of section 0 holding `data`.
  ArchiveBuilder& add_object(std::string name, Bytes data);
  ArchiveBuilder& add_object(std::string name, const std::string& text);
  // A bare directory entry with any values; no bytes are stored for it.
  ArchiveBuilder& add_entry(std::string name, std::uint64_t space, std::uint64_t start, std::uint64_t length);
  // A folder entry: space 0, start 0, length 0.
  ArchiveBuilder& add_folder(std::string name) { return add_entry(std::move(name), 0, 0, 0); }
  // The reset table, the content and the control data, each as placed.
  ArchiveBuilder& compressed_section(const CompressedSection& section);

  ArchiveImage build() const;

 private:
  struct Item {
    DirectoryEntry entry;
    std::optional<Bytes> data;  // stored in section 0 when present
  };

  std::int32_t version_ = 3;
  std::optional<std::int32_t> itsf_header_len_;
  std::uint32_t chunk_size_ = 4096;
  std::size_t entries_per_chunk_ = SIZE_MAX;
  std::size_t index_entries_per_chunk_ = SIZE_MAX;
  int index_levels_ = 0;
  std::optional<std::int32_t> index_root_;
  std::optional<std::int32_t> index_head_;
  std::uint64_t directory_gap_ = 0;
  std::uint64_t section0_gap_ = 0;
  bool omit_section0_ = false;
  std::vector<Item> items_;
};

// An image written to a temporary file and opened with chm_open; closes the
// handle and removes the file when it goes. get() is null when the open failed.
class OpenedArchive {
 public:
  explicit OpenedArchive(std::span<const std::uint8_t> bytes);
  explicit OpenedArchive(const ArchiveImage& image) : OpenedArchive(image.bytes) {}
  ~OpenedArchive();
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  chmArchive* get() const { return h_; }
  const std::string& path() const { return file_.path(); }

 private:
  TempFile file_;
  chmArchive* h_;
};

}  // namespace quire::test

#endif
