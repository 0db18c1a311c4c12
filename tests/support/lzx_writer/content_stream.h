// The compressed content stream of an archive, as its reset table
// describes it: the uncompressed content cut into blocks of `block_length`
// bytes, each decoded by one LZXdecompress call of exactly `block_length`
// bytes, with a reset point every `blocks_per_reset` blocks.
//
// At each reset point a new LZX stream begins: stream header again, and
// repeated offsets, code lengths, window position and E8 frame count as
// after LZXreset; no match reaches back past it. The content is padded
// with zero bytes to a whole number of blocks, because a reader decodes the
// last block for a full `block_length` too; the padding decodes as zeros.
#ifndef QUIRE_TESTS_SUPPORT_LZX_WRITER_CONTENT_STREAM_H
#define QUIRE_TESTS_SUPPORT_LZX_WRITER_CONTENT_STREAM_H

#include <cstdint>
#include <span>
#include <vector>

#include "support/lzx_writer/compressor.h"
#include "support/test_files.h"

namespace quire::test {

struct ContentOptions {
  int window_bits = 16;
  std::uint32_t block_length = 32768;  // must lie within one pass of the window (a divisor of it)
  std::uint32_t blocks_per_reset = 2;
  std::int32_t e8_file_size = 0;  // nonzero: E8 translation in every reset interval
  // As in CompressOptions: kinds and lengths of the LZX blocks inside each
  // reset interval (LZX blocks and content blocks are independent).
  std::vector<BlockKind> block_kinds{BlockKind::kSmallest};
  std::vector<std::uint32_t> lzx_block_lengths{32768};
};

struct CompressedContent {
  Bytes stream;                              // the content object's bytes
  std::vector<std::uint64_t> block_offsets;  // where each block's data starts (the reset table)
};

// Compresses `content` (empty content gives no blocks and an empty stream).
CompressedContent compress_content(std::span<const std::uint8_t> content, const ContentOptions& options);

}  // namespace quire::test

#endif
