#include "lzx/read_lens.h"

#include <cstring>

#include "lzx/decode_table.h"
#include "lzx/fast_bits.h"

namespace quire::lzx {

namespace {

// Pretree symbols.
constexpr unsigned PRETREE_MAX_DELTA = 16;  // 0 to 16: one length, as a difference
constexpr unsigned PRETREE_ZEROS_SHORT = 17;
constexpr unsigned PRETREE_ZEROS_LONG = 18;
constexpr unsigned PRETREE_SAME_RUN = 19;
static_assert(PRETREE_SAME_RUN == PRETREE_NUM_SYMS - 1, "the only pretree symbol left");

// One pretree symbol with what follows it takes at most 15 + 1 + 15 bits.
constexpr unsigned FAST_REFILL_BELOW = 32;

// `previous` - q, plus 17 if negative, taken modulo 256.
std::uint8_t length_delta(std::uint8_t previous, unsigned q) {
  int value = static_cast<int>(previous) - static_cast<int>(q);
  if (value < 0) value += 17;
  return static_cast<std::uint8_t>(value);
}

int read_pretree_symbol(LZXdecoder* pState, lzx_bits& b, unsigned* q) {
  return read_symbol(b, pState->pretree_table, pState->pretree_lengths, PRETREE_NUM_SYMS, PRETREE_TABLEBITS, q);
}

// read_pretree_symbol through the fast reader, for a pretree whose table was
// built from its lengths: every walk ends at a symbol, and every symbol entry
// carries its code length.
unsigned fast_pretree_symbol(const LZXdecoder* pState, FastBits& f) {
  std::uint32_t e = pState->pretree_table[peek(f, PRETREE_TABLEBITS)];
  for (unsigned bit = 31 - PRETREE_TABLEBITS; (e >> WIDE_VALUE_SHIFT) >= PRETREE_NUM_SYMS; --bit)
    e = pState->pretree_table[2 * (e >> WIDE_VALUE_SHIFT) + ((f.buf >> (32 + bit)) & 1)];
  drop(f, e & WIDE_LENGTH_MASK);
  return e >> WIDE_VALUE_SHIFT;
}

// Applies pretree symbol q at lengths[x]; `more(n)` reads the n-bit field
// after 17, 18 or 19 and `next_symbol()` the second symbol after 19. Returns
// the entries written.
template <typename More, typename NextSymbol>
unsigned apply_pretree_symbol(std::uint8_t* lengths, unsigned x, unsigned q, More more, NextSymbol next_symbol) {
  if (q <= PRETREE_MAX_DELTA) {
    lengths[x] = length_delta(lengths[x], q);
    return 1;
  }
  if (q == PRETREE_ZEROS_SHORT) {
    const unsigned count = more(4) + 4;
    std::memset(lengths + x, 0, count);
    return count;
  }
  if (q == PRETREE_ZEROS_LONG) {
    const unsigned count = more(5) + 20;
    std::memset(lengths + x, 0, count);
    return count;
  }
  const unsigned count = more(1) + 4;
  // Computed once, from the entry at x before the run rewrites it.
  std::memset(lengths + x, length_delta(lengths[x], next_symbol()), count);
  return count;
}

}  // namespace

// The symbols are read through the fast reader while it is far enough from
// the end of the input, and through the exact one from the symbol at which
// it is not (fast_bits.h); both read the same bits.
int lzx_read_lens(LZXdecoder* pState, std::uint8_t* lengths, unsigned first, unsigned last, lzx_bits* bits) {
  lzx_bits b = *bits;  // stored back only on success
  for (unsigned k = 0; k < PRETREE_NUM_SYMS; ++k)
    pState->pretree_lengths[k] = static_cast<std::uint8_t>(get_bits(b, 4));
  if (make_wide_decode_table(PRETREE_NUM_SYMS, PRETREE_TABLEBITS, pState->pretree_lengths,
                             pState->pretree_table) != 0)
    return LZX_RESULT_ILLEGAL;

  unsigned x = first;
  FastBits f;
  if (x < last && to_fast_bits(b, f)) {
    const unsigned char* const in_limit = fast_input_limit(b);
    std::uint8_t* at = lengths + x;
    std::uint8_t* const end = lengths + last;
    while (at < end) {
      if (f.left < FAST_REFILL_BELOW) {
        if (f.next > in_limit) break;
        refill_words(f);
      }
      const unsigned q = fast_pretree_symbol(pState, f);
      if (q <= PRETREE_MAX_DELTA) {  // the common case, kept out of the call
        *at = length_delta(*at, q);
        ++at;
        continue;
      }
      at += apply_pretree_symbol(
          at, 0, q,
          [&](unsigned n) { return take(f, n); },
          [&] { return fast_pretree_symbol(pState, f); });
    }
    x = static_cast<unsigned>(at - lengths);
    b = to_exact_bits(f, b);
  }
  while (x < last) {
    unsigned q = 0;
    if (read_pretree_symbol(pState, b, &q) != LZX_RESULT_OK) return LZX_RESULT_ILLEGAL;
    bool failed = false;
    x += apply_pretree_symbol(
        lengths, x, q, [&](unsigned n) { return get_bits(b, static_cast<int>(n)); },
        [&] {
          unsigned d = 0;
          failed = read_pretree_symbol(pState, b, &d) != LZX_RESULT_OK;
          return d;
        });
    if (failed) return LZX_RESULT_ILLEGAL;
  }
  *bits = b;
  return LZX_RESULT_OK;
}

}  // namespace quire::lzx
