// Building a Huffman decode table from code lengths.
//
// Codes are canonical: handed out in order of increasing length and, within a
// length, of increasing symbol, each the next free value after the one
// before, so the shortest code of the lowest symbol is all zero bits. A
// length of 0 means the symbol has no code; lengths above MAX_CODEWORD_LEN
// never get one.
//
// Table layout, 2^table_bits + 2 * symbol_count entries:
//
//   [0, 2^table_bits)     direct entries, indexed by the next table_bits
//                         input bits (first bit most significant)
//   [2^table_bits, end)   child pairs: node k's children are entries 2k
//                         (next bit 0) and 2k + 1 (next bit 1)
//
// An entry's value below symbol_count is a symbol. A value of symbol_count or
// more is a node number; nodes are numbered from 2^(table_bits - 1) up, so
// node 2^(table_bits - 1) has its pair right behind the direct entries, and
// there is room for symbol_count pairs. 2^(table_bits - 1) >= symbol_count
// for every tree, which is what lets a lookup tell nodes from symbols. A code
// of up to table_bits bits fills 2^(table_bits - length) direct entries; a
// longer one takes one direct entry and one tree step per further bit.
//
// Plain entries (aligned tree) are unsigned 16-bit values. Wide entries
// (pretree) are 32 bits, so that one lookup gives the code length along with
// the symbol:
//
//   bits 31-16  the value, as a plain entry would hold it
//   bits 15-5   0
//   bits  4-0   the code length of the symbol (1 to 16); 0 in an entry that
//               holds a node number or no node yet
//
// Main entries (main and length trees) are 16 bits, so that the two tables
// the symbol loop reads take half the cache, and laid out so that the bit
// buffer can be shifted by a symbol's entry as it is (x86 takes a shift count
// modulo 64):
//
//   bits 15-6  a symbol, or in a node entry node k as k - 2^(table_bits - 1)
//   bit  5     1 in an entry that holds a node, else 0
//   bits 4-0   the code length of the symbol (1 to 16); 0 in an entry that
//              holds a node number or no node yet
//
// so that a symbol's entry modulo 64 is its code length, and in the main
// tree entries whose bits 15, 14 and 5 are 0 are literals (symbols below
// 256). symbol_count must stay at or below 2^10.
//
// All kinds are written by one procedure, entry for entry in the same order,
// so the values of a wide or main table always equal those of the plain
// table built from the same lengths, also when the build fails part-way.
#ifndef QUIRE_LZX_DECODE_TABLE_H
#define QUIRE_LZX_DECODE_TABLE_H

#include <cstdint>

namespace quire::lzx {

inline constexpr unsigned WIDE_VALUE_SHIFT = 16;
inline constexpr std::uint32_t WIDE_LENGTH_MASK = 0x1F;

inline constexpr unsigned MAIN_VALUE_SHIFT = 6;
inline constexpr std::uint32_t MAIN_NODE_BIT = 0x20;
inline constexpr std::uint32_t MAIN_LENGTH_MASK = 0x1F;

// The plain value of a main entry of a tree whose node numbers start at
// first_node (2^(table_bits - 1)).
inline std::uint32_t main_value(std::uint16_t e, std::uint32_t first_node) {
  const std::uint32_t v = static_cast<std::uint32_t>(e) >> MAIN_VALUE_SHIFT;
  return (e & MAIN_NODE_BIT) != 0 ? v + first_node : v;
}

// Fills `table` (layout above) from lengths[0] to lengths[symbol_count - 1],
// which are untrusted. Returns 0 when the lengths form a complete code or are
// all 0 (every direct entry is then 0, so a lookup yields symbol 0 and
// consumes nothing), and also when the codes of up to table_bits bits alone
// fill the direct entries: longer codes are then never looked at, so lengths
// over-full only through them are accepted. Returns 1 for every other
// over-full or incomplete set, the table's contents then unusable (a build
// that fails part-way leaves the entries it wrote). Never writes outside the
// table, and every entry it writes is a symbol or a node number below
// 2^(table_bits - 1) + symbol_count. Requires 2^(table_bits - 1) >=
// symbol_count, symbol_count <= 656 and table_bits <= MAX_CODEWORD_LEN.
int make_decode_table(unsigned symbol_count, unsigned table_bits, const std::uint8_t* lengths,
                      std::uint16_t* table);

// The same with wide entries.
int make_wide_decode_table(unsigned symbol_count, unsigned table_bits, const std::uint8_t* lengths,
                           std::uint32_t* table);

// The same with main entries; requires symbol_count <= 2^10.
int make_main_decode_table(unsigned symbol_count, unsigned table_bits, const std::uint8_t* lengths,
                           std::uint16_t* table);

}  // namespace quire::lzx

#endif
