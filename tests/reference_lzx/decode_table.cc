#include "reference_lzx/decode_table.h"

#include <cassert>

#include "reference_lzx/decoder_state.h"

namespace quire::reference_lzx {

int make_decode_table(unsigned symbol_count, unsigned table_bits, const std::uint8_t* lengths,
                      std::uint16_t* table) {
  assert(table_bits >= 1 && table_bits <= MAX_CODEWORD_LEN);
  assert((1u << (table_bits - 1)) >= symbol_count);
  const std::uint32_t table_size = std::uint32_t{1} << table_bits;
  const std::uint32_t first_node = table_size >> 1;
  const std::uint32_t node_end = first_node + symbol_count;  // first number past the node area

  // Direct phase: a code of bit_num bits fills `step` = 2^(table_bits - bit_num)
  // consecutive direct entries from pos on.
  std::uint32_t pos = 0;
  std::uint32_t step = table_size >> 1;
  for (unsigned bit_num = 1; bit_num <= table_bits; ++bit_num, step >>= 1) {
    for (unsigned sym = 0; sym < symbol_count; ++sym) {
      if (lengths[sym] != bit_num) continue;
      if (pos + step > table_size) return 1;  // over-full
      for (std::uint32_t k = 0; k < step; ++k) table[pos + k] = static_cast<std::uint16_t>(sym);
      pos += step;
    }
  }
  if (pos == table_size) return 0;

  // The direct entries not taken by short codes start with no node (0).
  for (std::uint32_t k = pos; k < table_size; ++k) table[k] = 0;

  // Long-code phase. pos and the table size are scaled by 2^16: the 16 bits
  // below the direct index stand for the code bits that follow it, bit 15
  // the first. A code of bit_num bits covers 2^(16 + table_bits - bit_num)
  // scaled units, so `step` starts at 2^15 and halves with each bit_num.
  pos <<= 16;
  const std::uint32_t scaled_size = table_size << 16;
  std::uint32_t next_node = first_node;
  step = std::uint32_t{1} << 15;
  for (unsigned bit_num = table_bits + 1; bit_num <= MAX_CODEWORD_LEN; ++bit_num, step >>= 1) {
    for (unsigned sym = 0; sym < symbol_count; ++sym) {
      if (lengths[sym] != bit_num) continue;
      std::uint32_t leaf = pos >> 16;
      for (unsigned f = 0; f < bit_num - table_bits; ++f) {
        if (table[leaf] == 0) {
          // A complete code needs at most symbol_count - 1 pairs; asking for
          // one more means the lengths are incomplete.
          if (next_node == node_end) return 1;
          table[2 * next_node] = 0;
          table[2 * next_node + 1] = 0;
          table[leaf] = static_cast<std::uint16_t>(next_node);
          ++next_node;
        }
        leaf = 2u * table[leaf] + ((pos >> (15 - f)) & 1);
      }
      table[leaf] = static_cast<std::uint16_t>(sym);
      pos += step;
      if (pos > scaled_size) return 1;  // over-full
    }
  }
  if (pos == scaled_size) return 0;

  // Incomplete: acceptable only when no symbol has a code at all.
  for (unsigned sym = 0; sym < symbol_count; ++sym)
    if (lengths[sym] != 0) return 1;
  return 0;
}

}  // namespace quire::reference_lzx
