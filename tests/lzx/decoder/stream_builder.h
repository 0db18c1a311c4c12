// A small LZX stream writer for the decoder's tests: block headers with
// chosen code lengths, literals, matches and raw bodies, frame boundaries,
// and the bytes the stream must decode to (before E8 translation).
//
// Code lengths are sent as plain differences through one fixed pretree
// (symbols 0-11 of 4 bits, 12-19 of 5 bits); runs of the pretree are tested
// on their own. The expected bytes are kept as a linear history, so matches
// may reach back at most as far as the stream has gone and must not run past
// the current block or frame; tests of other cases spell out their bytes.
#ifndef QUIRE_TESTS_LZX_DECODER_STREAM_BUILDER_H
#define QUIRE_TESTS_LZX_DECODER_STREAM_BUILDER_H

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "lzx/lzx.h"
#include "support/lzx_writer/bit_writer.h"

namespace quire::test {

using Bytes = std::vector<std::uint8_t>;
using Lengths = std::vector<std::uint8_t>;

// Canonical codes for `lengths` (0: no code): by increasing length, then
// symbol, each the next free value.
std::vector<std::uint32_t> canonical_codes(const Lengths& lengths);

// Lengths over num_syms symbols that give `symbols` (at least 2) a complete
// code of near-equal lengths; all other symbols 0.
Lengths balanced_lengths(unsigned num_syms, const std::vector<unsigned>& symbols);

// A complete code over `symbols` (at least 2) of random shape, no code longer
// than max_len bits.
Lengths random_lengths(std::mt19937& rng, unsigned num_syms, const std::vector<unsigned>& symbols,
                       unsigned max_len);

// Symbols from..to-1.
std::vector<unsigned> symbol_range(unsigned from, unsigned to);

struct Code {
  explicit Code(Lengths l) : lengths(std::move(l)), codes(canonical_codes(lengths)) {}
  void put(BitWriter& w, unsigned sym) const;
  Lengths lengths;
  std::vector<std::uint32_t> codes;
};

// The main symbol of a match of `length` (2 to 258) in position slot `slot`.
unsigned match_symbol(unsigned slot, unsigned length);

// The position slot (3 and up) that codes `offset` (1 and up).
unsigned offset_slot(std::uint32_t offset);

// The fixed pretree the builder sends lengths with.
Lengths builder_pretree_lengths();

struct DecoderDeleter {
  void operator()(LZXdecoder* d) const { LZXteardown(d); }
};
using Decoder = std::unique_ptr<LZXdecoder, DecoderDeleter>;

// One frame: its input bytes [in_begin, in_end) of the stream and its outlen.
struct Frame {
  std::size_t in_begin;
  std::size_t in_end;
  int outlen;
};

class StreamBuilder {
 public:
  explicit StreamBuilder(int window_bits = 15);

  void stream_header(bool e8, std::uint32_t translation_size = 0);

  // `main` has main_symbols entries, `length` 249 (empty: all 0).
  void verbatim_block(std::uint32_t block_length, const Lengths& main, const Lengths& length = {});
  // `aligned` has 8 entries of 0 to 7.
  void aligned_block(std::uint32_t block_length, const Lengths& aligned, const Lengths& main,
                     const Lengths& length = {});
  // Header, alignment bits (filled with ones) and the repeated offsets; the
  // body follows with raw(). An odd body's pad byte is written at the next
  // block header, so a frame ending with the body leaves it to the next.
  void uncompressed_block(std::uint32_t block_length, std::uint32_t r0, std::uint32_t r1, std::uint32_t r2);
  void raw(std::span<const std::uint8_t> bytes);
  // Just the 3-bit type and 24-bit length.
  void block_header(unsigned type, std::uint32_t block_length);

  void literal(std::uint8_t byte);
  // A match with a new offset (slot 3 and up).
  void match(unsigned length, std::uint32_t offset);
  // A match with repeated offset slot 0, 1 or 2.
  void repeat_match(unsigned length, unsigned slot);
  // Only the code of main symbol `sym`, leaving the expected bytes alone:
  // for matches the linear history cannot describe.
  void main_symbol(unsigned sym);

  // Ends the current frame on a 16-bit boundary of the stream.
  void end_frame();
  // Ends the last frame if it has output, writes a pending pad byte and the 2
  // read-ahead bytes a caller must provide.
  void finish();

  BitWriter& writer() { return w_; }
  const Bytes& stream() const { return w_.bytes(); }
  const Bytes& expected() const { return expected_; }
  const std::vector<Frame>& frames() const { return frames_; }
  unsigned main_symbols() const { return main_symbols_; }
  std::uint32_t R(int k) const { return r_[k]; }

 private:
  void put_lengths(Lengths& previous, const Lengths& next, unsigned first, unsigned last);
  void compressed_trees(const Lengths& main, const Lengths& length);
  void copy_match(unsigned length, std::uint32_t offset);

  BitWriter w_;
  unsigned main_symbols_;
  Lengths prev_main_ = Lengths(656, 0);
  Lengths prev_length_ = Lengths(250, 0);
  Code pretree_;
  Code main_{Lengths(656, 0)};
  Code length_{Lengths(250, 0)};
  Code aligned_{Lengths(8, 0)};
  unsigned block_type_ = 0;
  bool pad_pending_ = false;
  std::uint32_t r_[3] = {1, 1, 1};
  Bytes expected_;
  std::vector<Frame> frames_;
  std::size_t frame_in_begin_ = 0;
  std::size_t frame_out_begin_ = 0;
};

// A stream of random valid blocks of every type (some of length 0, odd raw
// bodies included) with random code shapes up to 16 bits, random literals
// and matches, cut into frames of frame_size bytes (a divisor of the window
// size); no E8 translation. Matches stay inside their block and frame.
StreamBuilder random_stream(std::uint32_t seed, int window_bits, std::size_t total, int frame_size);

// Decodes frame `f` of `stream` with `d` from a copy of exactly its input
// plus the 2 bytes behind it; the output goes to `out` (resized to outlen).
int decode_frame(LZXdecoder* d, const Bytes& stream, const Frame& f, Bytes& out);

// Decodes `frames` of `stream` in order with `d`, each from a copy of exactly
// its input plus the 2 bytes behind it, so ASan sees any read beyond them.
// Returns the concatenated output; every call must give LZX_RESULT_OK (a
// GoogleTest failure otherwise).
Bytes decode_frames(LZXdecoder* d, const Bytes& stream, const std::vector<Frame>& frames);

// A heap buffer of exactly `size` bytes (so ASan knows its end), copied from
// the start of `bytes` and zero-filled where they end.
Bytes exact_copy(std::span<const std::uint8_t> bytes, std::size_t size);

}  // namespace quire::test

#endif
