/*
 * Code lengths are rewritten in place, each from its old value or from zero, by symbols that come
 * through a small code sent ahead of them. Its lengths and table live in the decoder record, so
 * the table has to be built before the first symbol is read. All reading goes through a local bit
 * reader.
 */
#include "reference_lzx/read_lens.h"

#include <cstring>

#include "reference_lzx/decode_table.h"

namespace quire::reference_lzx {

namespace {

// Pretree symbols.
constexpr unsigned PRETREE_MAX_DELTA = 16;  // 0 to 16: one length, as a difference
constexpr unsigned PRETREE_ZEROS_SHORT = 17;
constexpr unsigned PRETREE_ZEROS_LONG = 18;
constexpr unsigned PRETREE_SAME_RUN = 19;

// `previous` - q, plus 17 if negative, taken modulo 256.
std::uint8_t length_delta(std::uint8_t previous, unsigned q) {
  // With 3 and 5 the difference is -2, stored as 15. One addition is not always enough: 0 and 19,
  // possible after a same-run symbol, give -2 even after it, stored as 254.
  int value = static_cast<int>(previous) - static_cast<int>(q);
  if (value < 0) value += 17;
  return static_cast<std::uint8_t>(value);
}

int read_pretree_symbol(ReferenceLZXdecoder* pState, lzx_bits& b, unsigned* q) {
  return read_symbol(b, pState->pretree_table, pState->pretree_lengths, PRETREE_NUM_SYMS,
                     PRETREE_TABLEBITS, q);
}

}  // namespace

int lzx_read_lens(ReferenceLZXdecoder* pState, std::uint8_t* lengths, unsigned first, unsigned last,
                  lzx_bits* bits) {
  lzx_bits b = *bits;  // stored back only on success
  for (unsigned k = 0; k < PRETREE_NUM_SYMS; ++k)
    pState->pretree_lengths[k] = static_cast<std::uint8_t>(get_bits(b, 4));
  // A failed build returns before any entry of `lengths` is touched.
  if (make_decode_table(PRETREE_NUM_SYMS, PRETREE_TABLEBITS, pState->pretree_lengths,
                        pState->pretree_table) != 0)
    return LZX_RESULT_ILLEGAL;

  unsigned x = first;
  while (x < last) {
    unsigned q = 0;
    if (read_pretree_symbol(pState, b, &q) != LZX_RESULT_OK) return LZX_RESULT_ILLEGAL;
    if (q <= PRETREE_MAX_DELTA) {
      lengths[x] = length_delta(lengths[x], q);
      x += 1;
    } else if (q == PRETREE_ZEROS_SHORT) {
      const unsigned count = get_bits(b, 4) + 4;
      std::memset(lengths + x, 0, count);
      x += count;
    } else if (q == PRETREE_ZEROS_LONG) {
      const unsigned count = get_bits(b, 5) + 20;
      std::memset(lengths + x, 0, count);
      x += count;
    } else {
      // This branch takes 19 without testing for it, which holds only while 19 is the last symbol.
      static_assert(PRETREE_SAME_RUN == PRETREE_NUM_SYMS - 1, "the only pretree symbol left");
      const unsigned count = get_bits(b, 1) + 4;
      unsigned d = 0;
      // A failure here leaves this run's entries as they were, since they are written only
      // afterwards.
      if (read_pretree_symbol(pState, b, &d) != LZX_RESULT_OK) return LZX_RESULT_ILLEGAL;
      // Computed once, from the entry at x before the run rewrites it.
      std::memset(lengths + x, length_delta(lengths[x], d), count);
      x += count;
    }
  }
  *bits = b;
  return LZX_RESULT_OK;
}

}  // namespace quire::reference_lzx
