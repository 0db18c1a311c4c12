// The fast bit reader, and handing over between it and the exact reader of
// bit_reader.h.
//
// The exact reader (32-bit buffer, refilled a word at a time when a read
// needs more bits than it holds) defines what every read yields, including
// the zero words past the readable input, and its position is what the block
// decoder's input checks look at. The fast reader holds up to 64 bits,
// refills whole words from real input only, and is used only where it
// cannot be told apart from the exact one:
//
//   - It refills only while `next` lies at least FAST_INPUT_MARGIN bytes
//     before the readable end (to_fast_bits and the callers' checks), so it
//     never needs the zero words, and whatever it reads the exact reader
//     would read too.
//   - At a symbol boundary the exact reader is about to refill to 16 bits
//     (its read_symbol), after which it holds the words up to the first one
//     that ends 16 or more bits past the next unread bit; whatever it held
//     before is covered by that. So a reader rebuilt at that bit
//     (to_exact_bits: the unread bits of the word holding it) and then
//     refilled by the exact decoder's next read is the exact reader itself.
//   - Where a fast stretch ends for good (a run's or a length list's end),
//     the rebuilt reader may hold one word less than the exact one would.
//     Either a 16-bit field follows (the next read of code lengths, or a
//     block header), which fetches that word in both, or the input checks
//     of the block decoder come next, which cannot tell the two apart this
//     far from the input's end: the exact reader's position lies at most 2
//     bytes past the rebuilt one, which is never past `next`.
#ifndef QUIRE_LZX_FAST_BITS_H
#define QUIRE_LZX_FAST_BITS_H

#include <cassert>
#include <cstdint>

#include "lzx/bit_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quire::lzx {

// A 64-bit bit buffer: the held bits at the top, the next one at bit 63.
// Below them are 0 bits or the input words that follow (refill_words).
struct FastBits {
  std::uint64_t buf;
  unsigned left;              // bits held, 0 to 64
  const unsigned char* next;  // the next input word not yet in buf
};

// FastBits with the count of bits held kept modulo 64: `left` is 0 to 63 in
// its low 6 bits, and the bits above them mean nothing. That lets a caller
// take off the count a number whose value modulo 64 is what it drops (the
// symbol loop's table entries, lzx/compressed_run.cc) without taking that
// value out first. Holds at most 63 bits.
struct ModularFastBits {
  std::uint64_t buf;
  unsigned left;  // bits held, modulo 64
  const unsigned char* next;
};

inline unsigned bits_held(const FastBits& f) { return f.left; }
inline unsigned bits_held(const ModularFastBits& f) { return f.left & 63; }

// A refill starts only this many readable bytes or more before the end (a
// caller whose refills reach further asks for a larger margin).
inline constexpr std::int64_t FAST_INPUT_MARGIN = 12;

// The four input words at p as one 64-bit value in stream order: the first
// word in bits 63-48, each word's bit 15 first.
inline std::uint64_t load_words64(const unsigned char* p) {
#if defined(__SSE2__)
  // The little-endian load holds the words last first; reverse the four.
  return static_cast<std::uint64_t>(
      _mm_cvtsi128_si64(_mm_shufflelo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), 0x1B)));
#else
  std::uint64_t v = 0;
  for (unsigned k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>(p[k ^ 1]) << (56 - 8 * k);
  return v;
#endif
}

// The functions below serve both readers: every update of the count they
// make is an addition, a subtraction or an OR of bits 4-5, which keep a count
// modulo 64 right, and all they read of it lies in its low 6 bits.

// Tops the buffer up to 48 to 63 bits with whole words, reading the 8 bytes
// at `next`; requires at most 63 bits held. The bits below the held ones then
// hold the input words that follow, at the places a later refill puts them,
// so refills only ever OR bits that are already there or 0.
template <typename Bits>
inline void refill_words(Bits& f) {
  assert(bits_held(f) <= 63);
  f.buf |= load_words64(f.next) >> bits_held(f);
  f.next += 6 - ((f.left >> 3) & 6);  // 2 bytes for each of the 3 - held / 16 words added
  f.left |= 48;
}

// The next n (0 to 32) bits.
template <typename Bits>
inline std::uint32_t peek(const Bits& f, unsigned n) {
  assert(n <= 32);
  return static_cast<std::uint32_t>((f.buf >> 32) >> (32 - n));
}

template <typename Bits>
inline void drop(Bits& f, unsigned n) {
  assert(n <= bits_held(f));
  f.buf <<= n;
  f.left -= n;
}

// peek(f, n), then drop(f, n). Where the compiler has a 128-bit type, one
// double-width shift moves the n bits out of the buffer's top into the value
// (x86: shld and shl on the same count).
template <typename Bits>
inline std::uint32_t take(Bits& f, unsigned n) {
  assert(n <= 32 && n <= bits_held(f));
#if defined(__SIZEOF_INT128__)
  __extension__ using Wide = unsigned __int128;
  const Wide shifted = static_cast<Wide>(f.buf) << (n & 63);
  f.buf = static_cast<std::uint64_t>(shifted);
  f.left -= n;
  return static_cast<std::uint32_t>(shifted >> 64);
#else
  const std::uint32_t v = peek(f, n);
  drop(f, n);
  return v;
#endif
}

// The last input position a refill may start at, `margin` (at least
// FAST_INPUT_MARGIN) bytes before the readable end.
inline const unsigned char* fast_input_limit(const lzx_bits& b, std::int64_t margin = FAST_INPUT_MARGIN) {
  assert(margin >= FAST_INPUT_MARGIN);
  return b.in + (b.in_readable - margin);
}

// Takes over the exact reader's state; false (nothing taken) when it lies
// less than `margin` bytes before the end of the input, or past it.
inline bool to_fast_bits(const lzx_bits& b, FastBits& f, std::int64_t margin = FAST_INPUT_MARGIN) {
  assert(margin >= FAST_INPUT_MARGIN);
  if (b.ip < 0 || b.ip > b.in_readable - margin) return false;
  f = FastBits{static_cast<std::uint64_t>(b.bb) << 32, static_cast<unsigned>(b.bl), b.in + b.ip};
  return true;
}

// The exact reader at the fast reader's next unread bit: holding the unread
// bits of the word that bit lies in, or nothing when it starts a word, and
// positioned at the word after.
inline lzx_bits to_exact_bits(const FastBits& f, const lzx_bits& exact_before) {
  lzx_bits b = exact_before;
  const unsigned whole_words = f.left / 16;
  const unsigned partial = f.left % 16;
  b.ip = (f.next - b.in) - 2 * static_cast<std::int64_t>(whole_words);
  b.bb = partial == 0 ? 0 : static_cast<std::uint32_t>(f.buf >> 32) & ~(UINT32_C(0xFFFFFFFF) >> partial);
  b.bl = static_cast<std::int32_t>(partial);
  return b;
}

}  // namespace quire::lzx

#endif
