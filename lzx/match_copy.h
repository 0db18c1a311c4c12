// Copying matches inside the window, and frames out of it.
//
// A match copies `length` bytes to the write position from `offset` bytes
// before it, in increasing order, so that a source overlapping the
// destination repeats what was just written (offset 1 repeats one byte).
// Whenever the offset is at least 16 the fast copies move 16-byte words, one
// after the other: every word read then lies wholly before the one written,
// so it holds only bytes already final, and the match's bytes are those of a
// byte-by-byte copy. Both copies write whole words past the match's end:
//
//   - copy_match_fast moves at least two words, so up to 31 bytes past the
//     end. Those bytes belong to the window's previous pass, which a later
//     match may still read (or to the slack behind the window), so they are
//     saved first and put back after: the window's bytes are at every moment
//     exactly those of a byte-by-byte copy.
//   - copy_match_unfilled moves at least six words (8-byte words for offsets
//     of 8 to 15), so up to 94 bytes past the end, and leaves there whatever
//     it wrote. It serves a window not filled since its stream began, whose
//     bytes at and after the write position are no byte of that stream and
//     never become one: a match whose source lies there reads 0 (see the
//     exact copy), a copy that reads its own leftovers puts them only past
//     its end again, and every such byte is written again before the window
//     fills.
#ifndef QUIRE_LZX_MATCH_COPY_H
#define QUIRE_LZX_MATCH_COPY_H

#include <cstdint>
#include <cstring>

namespace quire::lzx {

inline constexpr std::uint32_t COPY_WORD = 16;

// Hides a pointer's value from the optimizer, with no instruction. In a copy
// loop it keeps the compiler from turning the loop back into a call of
// memcpy, which may copy with an instruction that instruction counts see as
// one per byte, or whose overlap rules differ from the loop's.
inline void opaque(unsigned char*& p) { __asm__("" : "+r"(p)); }

// Moves N bytes; the two ranges never overlap where this is used.
template <unsigned N>
inline void move_word(unsigned char* dst, const unsigned char* src) {
  std::memcpy(dst, src, N);
}

// Copies `length` (2 to 258) bytes from `offset` bytes before `out` (offset 0
// leaves the bytes as they are). Requires out - offset to lie in the same
// buffer and COPY_SLACK bytes behind out + length to be readable and
// writable (UNFILLED_COPY_SLACK for copy_match_unfilled).
inline constexpr std::uint32_t COPY_SLACK = 2 * COPY_WORD;
inline constexpr std::uint32_t UNFILLED_FIRST_WORDS = 6;
inline constexpr std::uint32_t UNFILLED_COPY_SLACK = UNFILLED_FIRST_WORDS * COPY_WORD;

// Clang, unlike GCC, leaves the copy out of line in the symbol loop (a call
// and a spill of the saved bytes per match) unless told; forced on GCC, it
// adds 2% to the loop's instructions.
#if defined(__clang__)
#define QUIRE_COPY_INLINE [[gnu::always_inline]] inline
#else
#define QUIRE_COPY_INLINE inline
#endif

// The rest of a long match: two words a turn from `out` until `end` is
// reached, so up to 31 bytes past it.
QUIRE_COPY_INLINE void copy_word_pairs(unsigned char* out, const unsigned char* src, const unsigned char* end) {
  do {
    move_word<COPY_WORD>(out, src);
    move_word<COPY_WORD>(out + COPY_WORD, src + COPY_WORD);
    out += 2 * COPY_WORD;
    src += 2 * COPY_WORD;
    opaque(out);
  } while (out < end);
}

QUIRE_COPY_INLINE void copy_match_fast(unsigned char* out, std::uint32_t offset, std::uint32_t length) {
  const unsigned char* src = out - offset;
  unsigned char* const end = out + length;
  if (offset >= COPY_WORD) {
    unsigned char saved_low[COPY_WORD], saved_high[COPY_WORD];
    std::memcpy(saved_low, end, COPY_WORD);
    std::memcpy(saved_high, end + COPY_WORD, COPY_WORD);
    move_word<COPY_WORD>(out, src);
    move_word<COPY_WORD>(out + COPY_WORD, src + COPY_WORD);
    if (length > 2 * COPY_WORD) copy_word_pairs(out + 2 * COPY_WORD, src + 2 * COPY_WORD, end);
    std::memcpy(end, saved_low, COPY_WORD);
    std::memcpy(end + COPY_WORD, saved_high, COPY_WORD);
    return;
  }
  // Short offsets repeat a pattern; byte by byte reads what was just written.
  while (out < end) *out++ = *src++;
}

// Six words whatever the length, the whole of five in six matches, so that
// only longer ones loop (four words, three in four, ran up to 2% slower;
// eight no faster), and nothing saved.
QUIRE_COPY_INLINE void copy_match_unfilled(unsigned char* out, std::uint32_t offset, std::uint32_t length) {
  const unsigned char* src = out - offset;
  unsigned char* const end = out + length;
  if (offset >= COPY_WORD) {
    for (std::uint32_t k = 0; k < UNFILLED_FIRST_WORDS; ++k)
      move_word<COPY_WORD>(out + k * COPY_WORD, src + k * COPY_WORD);
    constexpr std::uint32_t first_bytes = UNFILLED_FIRST_WORDS * COPY_WORD;
    if (length > first_bytes) copy_word_pairs(out + first_bytes, src + first_bytes, end);
    return;
  }
  // Offsets of 8 to 15 (three in four of the short ones): 8-byte words, each
  // read wholly before it is written.
  if (offset >= 8) {
    do {
      move_word<8>(out, src);
      out += 8;
      src += 8;
      opaque(out);
    } while (out < end);
    return;
  }
  while (out < end) *out++ = *src++;
}
#undef QUIRE_COPY_INLINE

// Copies n bytes between buffers that do not overlap.
inline void copy_out_bytes(unsigned char* dst, const unsigned char* src, std::uint32_t n) {
  while (n >= 8 * COPY_WORD) {
    move_word<8 * COPY_WORD>(dst, src);
    dst += 8 * COPY_WORD;
    src += 8 * COPY_WORD;
    n -= 8 * COPY_WORD;
    opaque(dst);
  }
  while (n >= COPY_WORD) {
    move_word<COPY_WORD>(dst, src);
    dst += COPY_WORD;
    src += COPY_WORD;
    n -= COPY_WORD;
    opaque(dst);
  }
  while (n > 0) {
    *dst++ = *src++;
    --n;
  }
}

}  // namespace quire::lzx

#endif
