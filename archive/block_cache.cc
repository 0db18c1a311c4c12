#include "archive/block_cache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Room the compressed data of a block may take beyond its uncompressed size,
// and the bytes behind it that the decoder may read ahead (kept zero).
constexpr std::uint64_t kCompressedSlack = 6144;
constexpr std::uint64_t kReadAhead = 2;

// Index of the lowest set bit, -1 for 0: the decoder's window bits.
int window_bits(std::uint32_t window_size) {
  if (window_size == 0) return -1;
  int bits = 0;
  while ((window_size & 1) == 0) {
    window_size >>= 1;
    ++bits;
  }
  return bits;
}

// How reading or decoding a block ended. `damaged` is decided by the file's
// bytes alone (a short read at the file's end, bounds no block can have, a
// stream the decoder refuses), so the same block decoded from the same state
// fails again; `unread` (a failed platform read, no memory) may not.
enum class BlockResult { ok, damaged, unread };

BlockResult read_result(std::int64_t n, std::uint64_t wanted) {
  if (n < 0) return BlockResult::unread;
  return static_cast<std::uint64_t>(n) == wanted ? BlockResult::ok : BlockResult::damaged;
}

// Reads `count` (1 or 2) consecutive reset-table entries from entry k on
// (through the handle's table window when `windowed`, which needs the
// decoder_lock); it fails exactly when reading them one at a time would.
BlockResult read_table_entries(chmArchive* h, std::uint64_t k, unsigned count, std::uint64_t* values,
                               bool windowed) {
  if (h->file_handle == -1) return BlockResult::unread;
  unsigned char bytes[16];
  std::uint64_t offset = h->section0_base + h->reset_table_entry.start + h->reset_header.entries_offset + 8 * k;
  const std::int64_t n = windowed ? quire::fetch_through_window(h, h->table_window, bytes, offset, 8 * count)
                                  : _chm_fetch_bytes(h, bytes, offset, 8 * count);
  const BlockResult result = read_result(n, 8 * count);
  if (result != BlockResult::ok) return result;
  for (unsigned i = 0; i < count; ++i) values[i] = quire::load_le64(bytes + 8 * i);
  return BlockResult::ok;
}

// _chm_get_cmpblock_bounds, reading the table through the window when
// `windowed`.
BlockResult cmpblock_bounds(chmArchive* h, std::uint64_t block, std::uint64_t* cmpStart, std::int64_t* cmpLen,
                            bool windowed) {
  std::uint64_t entries[2] = {0, 0};
  // entry_count - 1 wraps for an empty table, so every block then reads entry b + 1.
  const bool next_entry = block < static_cast<std::uint32_t>(h->reset_header.entry_count - 1);
  const BlockResult result = read_table_entries(h, block, next_entry ? 2 : 1, entries, windowed);
  if (result != BlockResult::ok) return result;
  const std::uint64_t start = entries[0];
  const std::uint64_t end = next_entry ? entries[1] : h->reset_header.compressed_length;
  *cmpLen = static_cast<std::int64_t>(end - start);
  *cmpStart = start + h->section0_base + h->content_entry.start;
  return BlockResult::ok;
}

// Decodes block k into `out` (block_length bytes) with `input` as the
// compressed-input buffer (block_length + slack + read-ahead bytes).
BlockResult decode_block(chmArchive* h, std::uint64_t k, unsigned char* input, unsigned char* out) {
  const std::uint64_t block_length = h->reset_header.block_length;
  std::uint64_t cmp_start = 0;
  std::int64_t cmp_len = 0;
  const BlockResult bounds = cmpblock_bounds(h, k, &cmp_start, &cmp_len, true);
  if (bounds != BlockResult::ok) return bounds;
  if (cmp_len < 0 || static_cast<std::uint64_t>(cmp_len) > block_length + kCompressedSlack)
    return BlockResult::damaged;
  auto len = static_cast<std::uint32_t>(cmp_len);
  const BlockResult read = read_result(quire::fetch_through_window(h, h->content_window, input, cmp_start, len), len);
  if (read != BlockResult::ok) return read;
  std::memset(input + len, 0, kReadAhead);
  return LZXdecompress(h->decoder, input, out, static_cast<int>(len), static_cast<int>(block_length)) ==
                 LZX_RESULT_OK
             ? BlockResult::ok
             : BlockResult::damaged;
}

// Damaged blocks in intervals of this many blocks or more are remembered
// for every interval. Of shorter intervals only the one met last is: the
// others are decoded again up to their damage when asked for, at most a few
// blocks each time.
constexpr std::uint64_t kRememberedIntervalBlocks = 4;

// The reset intervals whose blocks the reset table's entries in the file can
// name: every block decoded lies in one of them.
std::uint64_t intervals_in_file(const chmArchive* h) {
  std::uint64_t table = h->section0_base + h->reset_table_entry.start;
  if (table < h->section0_base) return 0;
  table += h->reset_header.entries_offset;
  if (table < h->reset_header.entries_offset || table >= h->file_size) return 0;
  const std::uint64_t entries = (h->file_size - table) / 8;
  return entries / h->blocks_per_reset + 1;
}

bool same_interval(const chmArchive* h, std::uint64_t a, std::uint64_t b) {
  return a / h->blocks_per_reset == b / h->blocks_per_reset;
}

// Makes `slot` name damaged block i, unless it names an earlier block of i's
// interval already.
void keep_first_damage(const chmArchive* h, std::int32_t& slot, std::uint64_t i) {
  if (slot < 0 || !same_interval(h, static_cast<std::uint64_t>(slot), i) || static_cast<std::uint64_t>(slot) > i)
    slot = static_cast<std::int32_t>(i);
}

// Notes that block i is damaged in the file: every run through it fails
// there. The table of damaged blocks takes 4 bytes per interval of at least
// kRememberedIntervalBlocks blocks (so at most an eighth of the file's size).
void remember_damage(chmArchive* h, std::uint64_t i) {
  keep_first_damage(h, h->last_damaged_block, i);
  if (h->blocks_per_reset < kRememberedIntervalBlocks) return;
  if (h->damaged_blocks == nullptr) {
    const std::uint64_t n = intervals_in_file(h);
    if (n == 0 || n > SIZE_MAX / sizeof(std::int32_t)) return;
    h->damaged_blocks = static_cast<std::int32_t*>(std::malloc(n * sizeof(std::int32_t)));
    if (h->damaged_blocks == nullptr) return;
    std::memset(h->damaged_blocks, 0xFF, n * sizeof(std::int32_t));  // all -1
    h->damaged_intervals = n;
  }
  const std::uint64_t interval = i / h->blocks_per_reset;
  if (interval < h->damaged_intervals) keep_first_damage(h, h->damaged_blocks[interval], i);
}

// The first block found damaged in block b's interval, or -1 (also when it
// is not remembered).
std::int64_t damaged_block_before(const chmArchive* h, std::uint64_t b) {
  const std::uint64_t interval = b / h->blocks_per_reset;
  if (interval < h->damaged_intervals) return h->damaged_blocks[interval];
  const std::int64_t last = h->last_damaged_block;
  return last >= 0 && same_interval(h, static_cast<std::uint64_t>(last), b) ? last : -1;
}

// Decodes block i into its slot. The slot's tag names block i only once the
// block has decoded successfully; a failed decode leaves the slot empty and
// forgets the decoder's position, since its state is then unknown. A block
// damaged in the file is remembered (see load_block).
bool decode_into_slot(chmArchive* h, std::uint64_t i, bool reset_before, unsigned char* input,
                      unsigned char*& slot_out) {
  const auto s = static_cast<std::size_t>(i % static_cast<std::uint64_t>(h->cache_slots));
  if (h->cache_data[s] == nullptr) {
    h->cache_data[s] = static_cast<unsigned char*>(std::malloc(h->reset_header.block_length));
    if (h->cache_data[s] == nullptr) return false;
  }
  h->cache_tags[s] = quire::kNoBlock;
  if (reset_before) LZXreset(h->decoder);
  const BlockResult result = decode_block(h, i, input, h->cache_data[s]);
  if (result != BlockResult::ok) {
    h->last_block_decoded = -1;
    if (result == BlockResult::damaged) remember_damage(h, i);
    return false;
  }
  h->cache_tags[s] = i;
  h->last_block_decoded = static_cast<std::int32_t>(i);
  if (h->decode_observer) h->decode_observer(h->decode_observer_context, i, reset_before);
  slot_out = h->cache_data[s];
  return true;
}

// Makes block b present in its slot, decoding from the reset point before it
// or from the block decoded last, whichever is nearer. decoder_lock is held.
unsigned char* load_block(chmArchive* h, std::uint64_t b) {
  if (h->decoder == nullptr) {
    h->last_block_decoded = -1;
    h->decoder = LZXinit(window_bits(h->lzx_window_size));
    if (h->decoder == nullptr) return nullptr;
  }
  const std::uint64_t block_length = h->reset_header.block_length;
  // block_length is fixed once the handle is open, so one buffer serves every load.
  if (h->block_input == nullptr) {
    h->block_input = new (std::nothrow) unsigned char[block_length + kCompressedSlack + kReadAhead];
    if (h->block_input == nullptr) return nullptr;
  }
  unsigned char* const input = h->block_input;

  const std::uint64_t per_reset = h->blocks_per_reset;
  std::uint64_t first = b - b % per_reset;  // the reset point at or before b
  const std::int64_t last = h->last_block_decoded;
  // Continue from the block decoded last when it lies between the reset point and b.
  if (last >= 0 && static_cast<std::uint64_t>(last) >= first && static_cast<std::uint64_t>(last) < b)
    first = static_cast<std::uint64_t>(last) + 1;
  // Decoding is determined by the file's bytes from the reset point on, so a
  // run through a block damaged in the file would fail there again: fail at
  // once. Otherwise every later block of a long reset interval would decode
  // the whole stretch up to the damage again, each time it is asked for.
  const std::int64_t damaged = damaged_block_before(h, b);
  if (damaged >= 0 && static_cast<std::uint64_t>(damaged) >= first && static_cast<std::uint64_t>(damaged) <= b)
    return nullptr;
  unsigned char* out = nullptr;
  for (std::uint64_t i = first; i <= b; ++i) {
    if (!decode_into_slot(h, i, i % per_reset == 0, input, out)) return nullptr;
  }
  return out;
}

}  // namespace

int _chm_get_cmpblock_bounds(chmArchive* h, std::uint64_t block, std::uint64_t* cmpStart, std::int64_t* cmpLen) {
  return cmpblock_bounds(h, block, cmpStart, cmpLen, false) == BlockResult::ok ? 1 : 0;
}

namespace quire {

std::uint64_t read_compressed_region(chmArchive* h, unsigned char* buf, std::uint64_t position, std::int64_t len) {
  const std::uint64_t block_length = h->reset_header.block_length;
  const std::uint64_t b = position / block_length;
  const std::uint64_t offset = position % block_length;
  // Block indices are kept as signed 32-bit numbers.
  if (b >= static_cast<std::uint64_t>(INT32_MAX)) return 0;
  // The reset table lists every block of the stream (archives often list
  // one more). A block past its count holds no byte of the stream: its
  // offset would come from whatever follows the table and its data would
  // run to the compressed length as the last block's does, so any number
  // of such blocks could decode one stretch of the file again each. A
  // count of 0 gives no bound; each block then runs to the entry after it.
  const std::uint32_t listed_blocks = h->reset_header.entry_count;
  if (listed_blocks != 0 && b >= listed_blocks) return 0;
  std::uint64_t n = block_length - offset;
  if (static_cast<std::uint64_t>(len) < n) n = static_cast<std::uint64_t>(len);

  std::lock_guard<std::mutex> decoder_guard(h->decoder_lock);
  {
    std::lock_guard<std::mutex> cache_guard(h->cache_lock);
    if (h->cache_slots < 1) return 0;
    const auto s = static_cast<std::size_t>(b % static_cast<std::uint64_t>(h->cache_slots));
    if (h->cache_tags[s] == b && h->cache_data[s] != nullptr) {
      std::memcpy(buf, h->cache_data[s] + offset, n);
      return n;
    }
  }
  unsigned char* block = load_block(h, b);
  if (block == nullptr) return 0;
  std::memcpy(buf, block + offset, n);
  return n;
}

}  // namespace quire
