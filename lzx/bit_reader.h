// Bit input in LZX order, and decoding one Huffman symbol.
//
// The input is a sequence of 16-bit little-endian words (the word at p is
// in[p] + 256 * in[p + 1]); within a word bits are taken from bit 15 down to
// bit 0. An n-bit field is read most significant bit first and may straddle
// two words.
//
// Guarantees: after refill(b, n) at least n bits are held (n up to 17, since
// at most 16 are held before each word is added, and bl never exceeds 32).
// After refill(b, 16) a whole code is held, so a lookup and its tree walk
// never stop for input.
//
// Reading past the input. A reader may read the words that lie wholly in
// in[0, in_readable), where in_readable is the frame's length plus the 2
// bytes a caller must keep readable behind it. A word beyond that yields 16
// zero bits and still advances ip, so ip tells how far decoding got; the
// block decoder fails a call whose ip ends beyond in_readable. Positions are
// integer offsets rather than pointers so that such a position can be held
// without forming a pointer outside the buffer.
#ifndef QUIRE_LZX_BIT_READER_H
#define QUIRE_LZX_BIT_READER_H

#include <cassert>
#include <cstdint>

#include "lzx/decode_table.h"
#include "lzx/decoder_state.h"

namespace quire::lzx {

struct lzx_bits {
  std::uint32_t bb;  // held bits at the top, the next one at bit 31; 0 below them
  std::int32_t bl;   // number of bits held, 0 to 32
  std::int64_t ip;   // offset from `in` of the next unread word; may pass in_readable
  const unsigned char* in;   // the frame's input (untrusted bytes)
  std::int64_t in_readable;  // bytes at `in` that may be read
};

// A reader holding nothing, at offset 0 of `in`.
inline lzx_bits start_bits(const unsigned char* in, std::int64_t in_readable) {
  return lzx_bits{0, 0, 0, in, in_readable};
}

// Makes at least n (1 to 17) bits held, 16 at a time.
inline void refill(lzx_bits& b, int n) {
  assert(n >= 1 && n <= 17);
  while (b.bl < n) {
    std::uint32_t word = 0;
    if (b.ip >= 0 && b.ip + 2 <= b.in_readable)
      word = b.in[b.ip] | static_cast<std::uint32_t>(b.in[b.ip + 1]) << 8;
    b.bb |= word << (16 - b.bl);
    b.bl += 16;
    b.ip += 2;
  }
}

// The next n (1 to 32) held bits as a number, first bit most significant.
inline std::uint32_t top_bits(const lzx_bits& b, int n) {
  assert(n >= 1 && n <= 32);
  return b.bb >> (32 - n);
}

// Drops the next n held bits.
inline void consume(lzx_bits& b, int n) {
  assert(n >= 0 && n <= b.bl && n < 32);
  b.bb <<= n;
  b.bl -= n;
}

// Reads an n-bit field (n 1 to 17).
inline std::uint32_t get_bits(lzx_bits& b, int n) {
  refill(b, n);
  const std::uint32_t value = top_bits(b, n);
  consume(b, n);
  return value;
}

// Decodes one symbol through `table` (built by make_decode_table from
// `lengths` over symbol_count symbols with table_bits direct bits) and
// consumes its code, `value_of` giving an entry's plain value. Stores the
// symbol in *symbol and returns LZX_RESULT_OK, or returns
// LZX_RESULT_ILLEGAL with nothing consumed when the walk runs out of bits. A
// symbol whose length exceeds MAX_CODEWORD_LEN is refused the same way: only
// a table not built from `lengths` (a stream continued after a failed block
// header) pairs a symbol with such a length, and more bits than are held
// cannot be consumed. The length always comes from `lengths`, never from an
// entry.
template <typename Entry, typename ValueOf>
inline int read_symbol_through(lzx_bits& b, const Entry* table, const std::uint8_t* lengths, unsigned symbol_count,
                               unsigned table_bits, ValueOf value_of, unsigned* symbol) {
  refill(b, 16);
  unsigned i = value_of(table[top_bits(b, static_cast<int>(table_bits))]);
  if (i >= symbol_count) {
    // The bits right behind the direct index, in order, without consuming them.
    std::uint32_t mask = std::uint32_t{1} << (32 - table_bits);
    do {
      mask >>= 1;
      if (mask == 0) return LZX_RESULT_ILLEGAL;
      i = value_of(table[2 * i + ((b.bb & mask) != 0 ? 1 : 0)]);
    } while (i >= symbol_count);
  }
  if (lengths[i] > MAX_CODEWORD_LEN) return LZX_RESULT_ILLEGAL;
  consume(b, lengths[i]);
  *symbol = i;
  return LZX_RESULT_OK;
}

// Through a table of plain entries.
inline int read_symbol(lzx_bits& b, const std::uint16_t* table, const std::uint8_t* lengths,
                       unsigned symbol_count, unsigned table_bits, unsigned* symbol) {
  return read_symbol_through(
      b, table, lengths, symbol_count, table_bits, [](std::uint16_t e) { return unsigned{e}; }, symbol);
}

// Through a table of wide entries (decode_table.h).
inline int read_symbol(lzx_bits& b, const std::uint32_t* table, const std::uint8_t* lengths,
                       unsigned symbol_count, unsigned table_bits, unsigned* symbol) {
  return read_symbol_through(
      b, table, lengths, symbol_count, table_bits, [](std::uint32_t e) { return unsigned{e >> WIDE_VALUE_SHIFT}; },
      symbol);
}

// Through a table of main entries (decode_table.h).
inline int read_main_symbol(lzx_bits& b, const std::uint16_t* table, const std::uint8_t* lengths,
                            unsigned symbol_count, unsigned table_bits, unsigned* symbol) {
  const std::uint32_t first_node = std::uint32_t{1} << (table_bits - 1);
  return read_symbol_through(
      b, table, lengths, symbol_count, table_bits,
      [&](std::uint16_t e) { return unsigned{main_value(e, first_node)}; }, symbol);
}

}  // namespace quire::lzx

#endif
