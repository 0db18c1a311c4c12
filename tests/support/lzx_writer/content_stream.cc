/*
 * Builds the content stream by zero-padding the content to whole blocks, compressing each reset
 * interval with its own compress() call and joining the results. Since no state passes between
 * calls, every interval can be decoded on its own.
 */
#include "support/lzx_writer/content_stream.h"

#include <algorithm>
#include <stdexcept>

namespace quire::test {

CompressedContent compress_content(std::span<const std::uint8_t> content, const ContentOptions& options) {
  if (options.block_length == 0 || options.blocks_per_reset == 0)
    throw std::logic_error("compress_content: block length and reset spacing must not be 0");
  // Rounds up: 70000 bytes in blocks of 32768 give 3 blocks.
  const std::uint64_t blocks = (content.size() + options.block_length - 1) / options.block_length;
  Bytes padded(content.begin(), content.end());
  padded.resize(blocks * options.block_length, 0);

  CompressOptions lzx;
  lzx.window_bits = options.window_bits;
  lzx.e8_file_size = options.e8_file_size;
  lzx.block_kinds = options.block_kinds;
  lzx.block_lengths = options.lzx_block_lengths;

  CompressedContent out;
  for (std::uint64_t first = 0; first < blocks; first += options.blocks_per_reset) {
    // The last interval may be shorter: 5 blocks with 2 per reset give 2, 2 and 1.
    const std::uint64_t count = std::min<std::uint64_t>(options.blocks_per_reset, blocks - first);
    lzx.frame_lengths.assign(count, options.block_length);
    const std::span<const std::uint8_t> interval =
        std::span(padded).subspan(first * options.block_length, count * options.block_length);
    const LzxStream s = compress(interval, lzx);
    // Offsets are relative to their interval, so they are rebased on the stream size before its
    // bytes are appended.
    for (std::size_t offset : s.frame_offsets) out.block_offsets.push_back(out.stream.size() + offset);
    out.stream.insert(out.stream.end(), s.bytes.begin(), s.bytes.end());
  }
  return out;
}

}  // namespace quire::test
