/*
 * Loads the compressed LZX blocks of an archive into one buffer and decodes them again in order.
 * The loader turns the bounds of each block into offsets relative to the first block, then fetches
 * the whole run with one read. The decoder walks those offsets, so it needs a stream that loaded
 * successfully.
 */
#include "bench/content_stream.h"

#include "archive/block_cache.h"
#include "archive/handle.h"
#include "lzx/lzx.h"

namespace quire::bench {

namespace {

// Counts trailing zero bits, which is the base-2 logarithm of a power of two: 65536 gives 16.
int window_bits_of(std::uint32_t window_size) {
  int bits = 0;
  while (window_size > 1 && (window_size & 1) == 0) {
    window_size >>= 1;
    ++bits;
  }
  return bits;
}

}  // namespace

bool load_content_stream(const std::string& path, std::size_t max_blocks, ContentStream& out, std::string& error) {
  chmArchive* h = chm_open(path.c_str());
  if (h == nullptr) {
    error = "cannot open " + path;
    return false;
  }
  bool ok = false;
  if (!h->compression_ready) {
    error = path + " has no readable compressed section";
  } else {
    out.window_bits = window_bits_of(h->lzx_window_size);
    out.block_length = static_cast<std::uint32_t>(h->reset_header.block_length);
    out.blocks_per_reset = h->blocks_per_reset;
    // The reset table may list one entry more than the stream has blocks.
    const std::uint64_t needed = (h->reset_header.uncompressed_length + out.block_length - 1) / out.block_length;
    std::size_t n = h->reset_header.entry_count;
    if (needed < n) n = static_cast<std::size_t>(needed);
    // A limit of 10 with 4 blocks per reset keeps 8; a limit below one interval keeps none, and
    // the load then fails.
    if (max_blocks != 0 && max_blocks < n) n = max_blocks - max_blocks % out.blocks_per_reset;
    std::uint64_t first = 0;
    std::int64_t len = 0;
    out.block_start.clear();
    ok = n > 0;
    for (std::size_t k = 0; ok && k < n; ++k) {
      std::uint64_t start = 0;
      ok = _chm_get_cmpblock_bounds(h, k, &start, &len) && len >= 0;
      if (k == 0) first = start;
      out.block_start.push_back(start - first);
    }
    if (ok) {
      // len still holds the size of the last block, so this is where its data ends and the closing
      // entry that block_size needs.
      const std::uint64_t total = out.block_start.back() + static_cast<std::uint64_t>(len);
      out.block_start.push_back(total);
      out.compressed.assign(total + 2, 0);
      ok = _chm_fetch_bytes(h, out.compressed.data(), first, static_cast<std::uint32_t>(total)) ==
           static_cast<std::int64_t>(total);
    }
    if (!ok) error = path + ": cannot read the compressed blocks";
  }
  chm_close(h);
  return ok;
}

bool decode_content_stream(const ContentStream& cs, std::vector<unsigned char>& out) {
  LZXdecoder* d = LZXinit(cs.window_bits);
  if (d == nullptr) return false;
  out.assign(cs.output_bytes(), 0);
  bool ok = true;
  for (std::size_t k = 0; ok && k < cs.num_blocks(); ++k) {
    // Blocks between resets build on the decoder state left by the ones before, so none may be
    // skipped or reordered.
    if (k % cs.blocks_per_reset == 0) LZXreset(d);
    ok = LZXdecompress(d, cs.block_data(k), out.data() + k * cs.block_length, cs.block_size(k),
                       static_cast<int>(cs.block_length)) == LZX_RESULT_OK;
  }
  LZXteardown(d);
  return ok;
}

}  // namespace quire::bench
