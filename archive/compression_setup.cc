#include "archive/compression_setup.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "archive/block_cache.h"
#include "archive/records.h"

namespace quire {
namespace {

// Longest block one frame of this window can produce: the decoder's window
// is given by the lowest set bit of `window_size`, and is at most 2 MiB.
std::uint64_t largest_frame(std::uint32_t window_size) {
  constexpr std::uint64_t kLargestWindow = std::uint64_t{1} << 21;
  std::uint64_t lowest_bit = window_size & (~window_size + 1);
  return lowest_bit < kLargestWindow ? lowest_bit : kLargestWindow;
}

bool resolve_plain(chmArchive* h, const char* path, chmUnitInfo& ui) {
  return chm_resolve_object(h, path, &ui) == CHM_FOUND && ui.space == CHM_SPACE_PLAIN;
}

// The set-up proper; returns -1 when the open must fail, else whether
// compression is ready.
int check_compressed_section(chmArchive* h) {
  unsigned char buf[kControlDataMaxLength];
  chmUnitInfo control_entry{};
  if (!resolve_plain(h, _CHMU_RESET_TABLE, h->reset_table_entry) || !resolve_plain(h, _CHMU_CONTENT, h->content_entry) ||
      !resolve_plain(h, _CHMU_LZXC_CONTROLDATA, control_entry))
    return 0;

  if (chm_retrieve_object(h, &h->reset_table_entry, buf, 0, kResetTableHeaderLength) !=
      static_cast<std::int64_t>(kResetTableHeaderLength))
    return 0;
  Cursor cur{buf, kResetTableHeaderLength};
  if (!read_reset_table_header(cur, h->reset_header) || h->reset_header.block_length == 0) return 0;

  if (control_entry.length > kControlDataMaxLength) return -1;
  if (control_entry.length < kControlDataMinLength) return 0;
  auto control_length = static_cast<std::int64_t>(control_entry.length);
  if (chm_retrieve_object(h, &control_entry, buf, 0, control_length) != control_length) return 0;
  chmLzxcControlData control{};
  cur = Cursor{buf, control_entry.length};
  if (!read_control_data(cur, control)) return 0;

  h->lzx_window_size = control.windowSize;
  h->lzx_reset_interval = control.resetInterval;
  h->blocks_per_reset = (control.resetInterval / (control.windowSize / 2)) * control.windowsPerReset;
  if (h->blocks_per_reset == 0) return 0;
  // A block longer than one frame of the window can never decode; refusing it
  // here also bounds every buffer sized by block_length.
  if (h->reset_header.block_length > largest_frame(h->lzx_window_size)) return 0;
  return 1;
}

}  // namespace

bool setup_compression(chmArchive* h) {
  int ready = check_compressed_section(h);
  if (ready < 0) return false;
  h->compression_ready = ready;
  resize_cache(h, CHM_DEFAULT_CACHE_BLOCKS);
  return true;
}

void resize_cache(chmArchive* h, std::int32_t n) {
  if (n < 1) return;
  // No array may hold more than PTRDIFF_MAX bytes, and a new-expression asked
  // for a larger one throws even in its nothrow form. On a 32-bit target
  // 2^28 slots pass that limit already; such a count fails as one that finds
  // no memory does, and the cache stays as it was.
  if (static_cast<std::uint64_t>(n) > PTRDIFF_MAX / sizeof(std::uint64_t)) return;
  std::lock_guard<std::mutex> decoder_guard(h->decoder_lock);
  std::lock_guard<std::mutex> cache_guard(h->cache_lock);
  if (n == h->cache_slots) return;

  std::unique_ptr<unsigned char*[]> data(new (std::nothrow) unsigned char*[n]());
  std::unique_ptr<std::uint64_t[]> tags(new (std::nothrow) std::uint64_t[n]());
  if (!data || !tags) return;

  // Old slots are visited in order; the first block to reach a new slot keeps it.
  for (std::int32_t i = 0; i < h->cache_slots; ++i) {
    unsigned char* block = h->cache_data[i];
    if (block == nullptr) continue;
    std::uint64_t tag = h->cache_tags[i];
    std::size_t j = static_cast<std::size_t>(tag % static_cast<std::uint64_t>(n));
    if (tag == kNoBlock || data[j] != nullptr) {
      std::free(block);
    } else {
      data[j] = block;
      tags[j] = tag;
    }
  }
  delete[] h->cache_data;
  delete[] h->cache_tags;
  h->cache_data = data.release();
  h->cache_tags = tags.release();
  h->cache_slots = n;
}

}  // namespace quire

void chm_set_param(chmArchive* h, int paramType, int paramVal) {
  if (h == nullptr || paramType != CHM_OPT_CACHE_BLOCKS) return;
  quire::resize_cache(h, paramVal);
}
