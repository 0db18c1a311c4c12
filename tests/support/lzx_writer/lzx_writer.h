// An LZX stream writer for tests: stream header, block headers of every
// type with chosen code lengths, literals and matches in every slot kind,
// raw bytes of uncompressed blocks, all cut into frames the way a decoder
// that is called once per frame reads them.
//
// Frames. The decoder is called once per frame of a given output length;
// it starts each call with an empty bit buffer and drops whatever bits are
// left at the end of it. So the writer ends a frame's data on a 16-bit
// boundary and records where the next frame's data starts. A frame ends
// lazily: only when something that belongs to later output is written
// (a symbol, a raw byte, or a block header, which the decoder reads only
// while it still owes output) does the writer close the frames that are
// already full. That puts the header of a block that starts on a frame
// boundary, and the pad byte of an odd uncompressed block that ended on
// one, into the next frame, where the decoder looks for them. A match may
// not run past the end of its frame or its block (the decoder copies a
// match whole but only counts it against the run it started in).
//
// The writer mirrors the decoder's state: the previous main and length
// code lengths (against which each header's lengths are coded), the
// repeated offsets, the output position, and whether E8 translation has
// been switched on. Misuse (a symbol without a code, a match past a frame,
// lengths that are no valid code ...) throws std::logic_error, which a
// GoogleTest case reports as a failure.
#ifndef QUIRE_TESTS_SUPPORT_LZX_WRITER_LZX_WRITER_H
#define QUIRE_TESTS_SUPPORT_LZX_WRITER_LZX_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/lzx_writer/bit_writer.h"
#include "support/lzx_writer/huffman_code.h"
#include "support/lzx_writer/length_runs.h"
#include "support/lzx_writer/lzx_format.h"
#include "support/test_files.h"

namespace quire::test {

// A written stream: its bytes and where each frame's data lies.
struct LzxStream {
  Bytes bytes;
  std::vector<std::size_t> frame_offsets;    // start of frame k's data in `bytes`
  std::vector<std::uint32_t> frame_lengths;  // output bytes of frame k (the decoder's outlen)

  std::size_t frame_count() const { return frame_offsets.size(); }
  // Compressed bytes of frame k (the decoder's inlen).
  std::size_t frame_size(std::size_t k) const {
    return (k + 1 < frame_offsets.size() ? frame_offsets[k + 1] : bytes.size()) - frame_offsets[k];
  }
};

// Frames of `frame_length` bytes covering `total` bytes, the last one
// shorter when it does not divide; no frame for a total of 0.
std::vector<std::uint32_t> uniform_frames(std::uint64_t total, std::uint32_t frame_length);

// The pretree ops of one header's three ranges: main symbols 0-255, main
// symbols 256 to main_symbols - 1, length symbols 0-248.
struct HeaderLengthOps {
  std::vector<PretreeOp> main_chars;
  std::vector<PretreeOp> main_matches;
  std::vector<PretreeOp> lengths;
};

class LzxWriter {
 public:
  using BlockType = lzx_format::BlockType;

  // A stream for a window of 2^window_bits bytes (15 to 21), decoded in
  // frames of `frame_lengths` output bytes (each must lie within one pass
  // of the window; zero-length frames are allowed).
  LzxWriter(int window_bits, std::vector<std::uint32_t> frame_lengths);

  // The stream header: E8 flag 0 for a size of 0, else flag 1 and the
  // 32-bit translation size, high 16 bits first. Must come first.
  void stream_header(std::int32_t e8_file_size);

  // Block headers with target lengths, coded against the previous block's
  // lengths by plan_length_ops. `main_lengths` has main_symbols() entries,
  // `length_lengths` 249.
  void verbatim_block(std::uint32_t length, std::span<const std::uint8_t> main_lengths,
                      std::span<const std::uint8_t> length_lengths);
  void aligned_block(std::uint32_t length, const std::array<std::uint8_t, 8>& aligned_lengths,
                     std::span<const std::uint8_t> main_lengths, std::span<const std::uint8_t> length_lengths);
  // A compressed header with explicit pretree ops for its three ranges
  // (the pretree of each range is built from the ops' symbols).
  // `aligned_lengths` is used for aligned-offset blocks only.
  void compressed_block(BlockType type, std::uint32_t length, const HeaderLengthOps& ops,
                        const std::array<std::uint8_t, 8>& aligned_lengths = {});
  // An uncompressed block header: 1 to 16 alignment bits, then R0-R2.
  void uncompressed_block(std::uint32_t length, lzx_format::RepeatedOffsets offsets);

  // Body of a verbatim or aligned-offset block.
  void literal(std::uint8_t byte);
  // A match of 2 to 258 bytes; slot 0, 1 or 2 when `offset` equals R0, R1
  // or R2, else an explicit slot.
  void match(std::uint32_t length, std::uint32_t offset);
  // A match coded with an explicit slot (3 or above) even when the offset
  // equals a repeated one; offset 1 gives slot 3.
  void match_explicit(std::uint32_t length, std::uint32_t offset);
  // A match through repeated-offset slot 0, 1 or 2.
  void match_repeated(std::uint32_t length, unsigned slot);

  // Body of an uncompressed block.
  void raw(std::span<const std::uint8_t> bytes);

  // Ends the stream: the block must be complete and every frame's output
  // written. Returns the bytes and the frame offsets.
  LzxStream finish();

  // Mirrors of the decoder's state.
  unsigned main_symbols() const { return main_symbols_; }
  std::uint64_t position() const { return pos_; }
  std::size_t frame_index() const { return frame_index_; }
  std::uint32_t block_remaining() const { return block_remaining_; }
  const lzx_format::RepeatedOffsets& repeated_offsets() const { return r_; }
  bool e8_active() const { return e8_active_; }
  std::span<const std::uint8_t> main_lengths() const { return main_lengths_; }
  std::span<const std::uint8_t> length_lengths() const { return length_lengths_; }
  int bits_pending() const { return bits_.bits_pending(); }
  // Bits written so far (the frame alignment included).
  std::uint64_t bit_count() const { return 8 * std::uint64_t{bits_.size()} + bits_.bits_pending(); }

 private:
  HeaderLengthOps plan_header(std::span<const std::uint8_t> main_lengths,
                              std::span<const std::uint8_t> length_lengths) const;
  void begin_header(BlockType type, std::uint32_t length);
  void close_full_frames();
  void write_lengths(std::vector<std::uint8_t>& lengths, std::size_t first, std::size_t last,
                     std::span<const PretreeOp> ops);
  void put_symbol(const CanonicalCode& code, unsigned symbol, const char* tree);
  void emit_match(std::uint32_t length, lzx_format::OffsetCode coded, std::uint32_t offset);
  void require_output(std::uint32_t n, bool compressed);

  BitWriter bits_;
  int window_bits_;
  std::uint32_t window_size_;
  unsigned main_symbols_;
  std::vector<std::uint32_t> frames_;
  std::vector<std::size_t> frame_offsets_;
  std::size_t frame_index_ = 0;
  std::uint64_t frame_end_ = 0;  // output position where the current frame ends
  std::uint64_t pos_ = 0;        // output bytes written since the stream's start
  bool header_written_ = false;

  // The current block; type 0 before the first.
  std::uint8_t block_type_ = 0;
  std::uint32_t cur_block_length_ = 0;
  std::uint32_t block_remaining_ = 0;

  // Previous lengths, spare entries included; codes over the full trees.
  std::vector<std::uint8_t> main_lengths_;
  std::vector<std::uint8_t> length_lengths_;
  CanonicalCode main_code_, length_code_, aligned_code_;

  lzx_format::RepeatedOffsets r_;
  bool e8_active_ = false;
};

}  // namespace quire::test

#endif
