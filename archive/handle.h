// The open-archive handle and the positioned read through which every byte
// of the archive file is read.
#ifndef QUIRE_ARCHIVE_HANDLE_H
#define QUIRE_ARCHIVE_HANDLE_H

#include <cstdint>
#include <mutex>

#include "archive/chm.h"
#include "archive/read_window.h"
#include "archive/records.h"
#include "lzx/lzx.h"

// Called after each block the handle decodes (tests count decodes with it).
typedef void (*chmDecodeObserver)(void* context, std::uint64_t block, int reset_before);

// Lock order: decoder_lock before cache_lock; read_lock innermost and never
// held together with cache_lock. The fields from directory_start to
// blocks_per_reset are written only inside chm_open and read freely after.
struct chmArchive {
  std::int32_t file_handle = -1;  // read-only descriptor; -1 when none
  std::uint64_t file_size = 0;    // size of the file when it was opened

  std::mutex read_lock;     // held around each platform read only
  std::mutex decoder_lock;  // the decoder, last_block_decoded, damaged_blocks, slot contents
  std::mutex cache_lock;    // cache_data, cache_tags, cache_slots

  std::uint64_t directory_start = 0;   // file offset of chunk 0
  std::uint64_t directory_length = 0;  // length of the chunk area
  std::uint64_t section0_base = 0;     // file offset of section 0
  std::int32_t root_chunk = -1;        // where lookups start
  std::int32_t first_leaf_chunk = -1;  // first listing chunk, as the header says
  std::uint32_t chunk_size = 0;        // bytes per directory chunk

  chmUnitInfo reset_table_entry{};
  chmUnitInfo content_entry{};
  chmResetTableHeader reset_header{};
  int compression_ready = 0;             // 1: the compressed section can be read
  std::uint32_t lzx_window_size = 0;     // bytes
  std::uint32_t lzx_reset_interval = 0;  // uncompressed bytes between resets
  std::uint32_t blocks_per_reset = 0;    // content blocks between resets

  LZXdecoder* decoder = nullptr;          // created on the first cache miss
  std::int32_t last_block_decoded = -1;   // block the decoder produced last
  // Per reset interval, the first block found damaged in the file (-1:
  // none); allocated at the first damage, for long intervals only.
  std::int32_t* damaged_blocks = nullptr;
  std::uint64_t damaged_intervals = 0;  // entries of damaged_blocks
  std::int32_t last_damaged_block = -1;  // the interval met last: its first damaged block
  unsigned char** cache_data = nullptr;   // cache_slots malloc()ed buffers; null = empty slot
  std::uint64_t* cache_tags = nullptr;    // block index held by each slot
  std::int32_t cache_slots = 0;
  unsigned char* block_input = nullptr;   // compressed-input buffer of the block path
  quire::ReadWindow table_window;         // reset-table bytes, under decoder_lock
  quire::ReadWindow content_window;       // compressed content bytes, under decoder_lock

  chmDecodeObserver decode_observer = nullptr;  // test seam; null in use
  void* decode_observer_context = nullptr;
};

// Reads `len` bytes at file offset `pos` into `buf` with one positioned read
// under read_lock. Returns the count read (short at the end of the file), 0
// when the handle has no file, -1 when the read fails.
std::int64_t _chm_fetch_bytes(chmArchive* h, unsigned char* buf, std::uint64_t pos, std::uint32_t len);

#endif
