// Length-limited canonical Huffman codes for the encoder.
//
// Every length set made here is one the decoder's table builder accepts:
// either all zero (no symbol used) or a complete code with at least two
// codewords. A single used symbol gets a partner of the same length 1,
// because one codeword alone is an incomplete code.
#ifndef QUIRE_TESTS_SUPPORT_LZX_WRITER_HUFFMAN_CODE_H
#define QUIRE_TESTS_SUPPORT_LZX_WRITER_HUFFMAN_CODE_H

#include <cstdint>
#include <span>
#include <vector>

namespace quire::test {

// Code lengths for `freqs` (one count per symbol), none above
// `max_codeword_len` (1 to 16). Symbols with count 0 get length 0, apart from
// the partner of a lone used symbol (symbol 0, or 1 when the lone one is 0).
// `freqs` needs at least 2 entries when any count is nonzero.
std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> freqs,
                                               unsigned max_codeword_len);

// Kraft sum of `lengths` scaled by 2^16: 65536 for a complete code, 0 when
// all are 0. Lengths above 16 count as overfull.
std::uint64_t kraft_sum(std::span<const std::uint8_t> lengths);

// A canonical code: symbol s has the codeword `codes[s]` of `lengths[s]` bits
// (written first bit most significant); codewords are handed out by
// increasing length, then increasing symbol.
struct CanonicalCode {
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint16_t> codes;
};

// Builds the canonical code of `lengths`; throws std::logic_error unless the
// lengths are all 0 or form a complete code (what the decoder accepts).
CanonicalCode canonical_code(std::span<const std::uint8_t> lengths);

}  // namespace quire::test

#endif
