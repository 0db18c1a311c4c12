// A simple LZX compressor for round-trip tests: greedy LZ77 over a hash
// chain (repeated offsets tried first), length-limited canonical Huffman
// codes per block, a choice of verbatim, aligned-offset or uncompressed
// blocks, and the forward E8 transform when the stream header asks for it.
//
// Its streams are meant to be decoded frame by frame with LZXdecompress:
// matches never cross a frame or block boundary, no explicit offset
// exceeds window size - 3, and only lengths up to 257 are used (258 needs
// a code for length symbol 249, which a header cannot send directly).
// Uncompressed blocks store the repeated offsets rotated (R1, R2, R0), so
// that the decoder has to take them from the header.
#ifndef QUIRE_TESTS_SUPPORT_LZX_WRITER_COMPRESSOR_H
#define QUIRE_TESTS_SUPPORT_LZX_WRITER_COMPRESSOR_H

#include <cstdint>
#include <span>
#include <vector>

#include "support/lzx_writer/lzx_writer.h"

namespace quire::test {

enum class BlockKind {
  kVerbatim,
  kAligned,
  kUncompressed,
  kSmallest,  // whichever of the three the cost estimate finds smallest
};

struct CompressOptions {
  int window_bits = 16;
  // Output bytes per decoder call; empty means frames of 32768 bytes (the
  // last one shorter). Must add up to the input's size.
  std::vector<std::uint32_t> frame_lengths;
  // Nonzero: E8 flag set with this translation size, and the input
  // translated forward before compression.
  std::int32_t e8_file_size = 0;
  // The kind and uncompressed length of successive LZX blocks, each list
  // used in a cycle; a length of 0 makes an empty block. The last block is
  // cut at the end of the input.
  std::vector<BlockKind> block_kinds{BlockKind::kSmallest};
  std::vector<std::uint32_t> block_lengths{32768};
  unsigned max_chain = 24;  // match candidates tried per position
};

// Compresses `data` into one LZX stream (stream header first) and reports
// where each frame's data starts.
LzxStream compress(std::span<const std::uint8_t> data, const CompressOptions& options);

}  // namespace quire::test

#endif
