#include "lzx/decode_table.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "lzx/decoder_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quire::lzx {

namespace {

// Entry makers for the table kinds: an entry for symbol `sym` of code length
// `length`, an entry pointing at node k, and the plain value an entry stands
// for.
struct PlainEntries {
  using Entry = std::uint16_t;
  Entry symbol(unsigned sym, unsigned) const { return static_cast<Entry>(sym); }
  Entry node(std::uint32_t k) const { return static_cast<Entry>(k); }
  std::uint32_t value(Entry e) const { return e; }
};

struct WideEntries {
  using Entry = std::uint32_t;
  Entry symbol(unsigned sym, unsigned length) const { return sym << WIDE_VALUE_SHIFT | length; }
  Entry node(std::uint32_t k) const { return k << WIDE_VALUE_SHIFT; }
  std::uint32_t value(Entry e) const { return e >> WIDE_VALUE_SHIFT; }
};

struct MainEntries {
  using Entry = std::uint16_t;
  std::uint32_t first_node;
  Entry symbol(unsigned sym, unsigned length) const { return static_cast<Entry>(sym << MAIN_VALUE_SHIFT | length); }
  Entry node(std::uint32_t k) const { return static_cast<Entry>((k - first_node) << MAIN_VALUE_SHIFT | MAIN_NODE_BIT); }
  std::uint32_t value(Entry e) const { return main_value(e, first_node); }
};

// The number of codes of each length. Lengths above MAX_CODEWORD_LEN get no
// code and are counted together, only so that any_length sees them.
struct CodeShape {
  unsigned count[MAX_CODEWORD_LEN + 2];  // count[l]: symbols of length l, l 1 to 16
  bool any_length;                       // some length, also one above 16, is nonzero
};
constexpr unsigned NO_CODE_BUCKET = MAX_CODEWORD_LEN + 1;

inline unsigned length_bucket(std::uint8_t len) { return len > MAX_CODEWORD_LEN ? NO_CODE_BUCKET : len; }

// Whether one of the 8 lengths in `group` is above MAX_CODEWORD_LEN: adding
// 127 - 16 to a byte's low 7 bits sets its top bit exactly when they exceed
// 16, and no sum carries into the next byte.
inline bool some_above_max_length(std::uint64_t group) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t top = 0x8080808080808080ull;
  constexpr std::uint64_t lift = 0x0101010101010101ull * (0x7F - MAX_CODEWORD_LEN);
  return (((group & low7) + lift) | group) & top;
}

inline std::uint64_t load_group(const std::uint8_t* lengths, unsigned sym) {
  std::uint64_t group;
  std::memcpy(&group, lengths + sym, sizeof group);
  return group;
}

#if defined(__SSE2__)
// Byte k: 1 + how many of the bytes before byte k in its half of `group`
// (bytes 0 to 3, 4 to 7) equal it. Bytes are lengths of at most
// MAX_CODEWORD_LEN.
inline std::uint64_t ranks_in_halves_plus_one(std::uint64_t group) {
  const __m128i one = _mm_set1_epi8(1);
  // One more than each length, so that the zero bytes shifted in match none.
  const __m128i v = _mm_add_epi8(_mm_set_epi64x(0, static_cast<long long>(group)), one);
  // Each equal pair adds 1 (the comparison gives -1) at the later byte.
  __m128i equal = _mm_cmpeq_epi8(v, _mm_slli_epi32(v, 8));
  equal = _mm_add_epi8(equal, _mm_cmpeq_epi8(v, _mm_slli_epi32(v, 16)));
  equal = _mm_add_epi8(equal, _mm_cmpeq_epi8(v, _mm_slli_epi32(v, 24)));
  const __m128i ranks = _mm_sub_epi8(one, equal);
  std::uint64_t result;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&result), ranks);
  return result;
}
#endif

// Goes through the symbols from 0 to symbol_count - 1 in groups of 8,
// skipping groups that are all 0: a group with no length above
// MAX_CODEWORD_LEN goes to plain_group(first symbol, the 8 lengths as
// load_group gives them), every other symbol to visit(sym, bucket), where
// bucket is length_bucket(lengths[sym]).
template <typename PlainGroup, typename Visit>
inline void visit_length_groups(unsigned symbol_count, const std::uint8_t* lengths, PlainGroup plain_group,
                                Visit visit) {
  unsigned sym = 0;
  for (; sym + 8 <= symbol_count; sym += 8) {
    const std::uint64_t group = load_group(lengths, sym);
    if (group == 0) continue;
    if (some_above_max_length(group)) {
      for (unsigned k = sym; k < sym + 8; ++k) visit(k, length_bucket(lengths[k]));
    } else {
      plain_group(sym, group);
    }
  }
  for (; sym < symbol_count; ++sym) visit(sym, length_bucket(lengths[sym]));
}

// Calls visit(sym, bucket) for the symbols from 0 to symbol_count - 1,
// skipping groups of 8 that are all 0; a group with no length above
// MAX_CODEWORD_LEN uses the lengths as they are.
template <typename Visit>
inline void visit_lengths(unsigned symbol_count, const std::uint8_t* lengths, Visit visit) {
  visit_length_groups(
      symbol_count, lengths,
      [&](unsigned sym, std::uint64_t) {
        const std::uint8_t* const group_lengths = lengths + sym;
        for (unsigned k = 0; k < 8; ++k) visit(sym + k, unsigned{group_lengths[k]});
      },
      visit);
}

void count_lengths(unsigned symbol_count, const std::uint8_t* lengths, CodeShape& shape) {
  std::memset(shape.count, 0, sizeof shape.count);
  visit_lengths(symbol_count, lengths, [&](unsigned, unsigned bucket) { ++shape.count[bucket]; });
  shape.count[0] = 0;
  unsigned nonzero = 0;
  for (unsigned len = 1; len <= NO_CODE_BUCKET; ++len) nonzero |= shape.count[len];
  shape.any_length = nonzero != 0;
}

// The symbols of lengths 1 to MAX_CODEWORD_LEN in canonical order: by
// length, then by symbol. The sort has no branch on the lengths: symbols
// without a code are written too, behind the sorted ones, where nothing reads
// them.
struct SortedCodes {
  std::uint16_t symbols[2 * MAINTREE_NUM_SYMS];
  unsigned first[MAX_CODEWORD_LEN + 2];  // symbols of length l: [first[l], first[l + 1])
};

void sort_coded_symbols(unsigned symbol_count, const std::uint8_t* lengths, const CodeShape& shape,
                        SortedCodes& order) {
  assert(symbol_count <= MAINTREE_NUM_SYMS);
  unsigned next[NO_CODE_BUCKET + 1];
  order.first[1] = 0;
  for (unsigned len = 1; len <= MAX_CODEWORD_LEN; ++len) {
    next[len] = order.first[len];
    order.first[len + 1] = order.first[len] + shape.count[len];
  }
  next[0] = next[NO_CODE_BUCKET] = order.first[MAX_CODEWORD_LEN + 1];
  const auto place = [&](unsigned sym, unsigned bucket) {
    order.symbols[next[bucket]++] = static_cast<std::uint16_t>(sym);
  };
#if defined(__SSE2__)
  visit_length_groups(
      symbol_count, lengths,
      [&](unsigned sym, std::uint64_t group) {
        // Symbol k of a half group goes to next[its length] plus the number
        // of symbols before it in the half of that length, the place one
        // increment per symbol gives it; each counter is then set from the
        // half's last symbol of its length. The counters are read once per
        // half rather than once per symbol, so that symbols of one length in
        // a row do not each wait for the store of the one before. (Counting
        // the lengths the same way costs more than it saves.)
        const std::uint64_t ranks = ranks_in_halves_plus_one(group);
        // No instruction: keeps GCC from holding each of sym + 1 to sym + 7
        // in a register of its own, which spills the places to the stack.
        unsigned base = sym;
        __asm__("" : "+r"(base));
        const std::uint8_t* const group_lengths = lengths + sym;
        for (unsigned half = 0; half < 8; half += 4) {
          unsigned len[4];
          std::size_t end[4];  // one past the place of symbol half + k
          for (unsigned k = 0; k < 4; ++k) {
            len[k] = group_lengths[half + k];
            end[k] = std::size_t{next[len[k]]} + ((ranks >> (8 * (half + k))) & 0xFF);
          }
          for (unsigned k = 0; k < 4; ++k) {
            order.symbols[end[k] - 1] = static_cast<std::uint16_t>(base + half + k);
            next[len[k]] = static_cast<unsigned>(end[k]);
          }
        }
      },
      place);
#else
  visit_lengths(symbol_count, lengths, place);
#endif
}

// Writes n copies of e. n is a power of two (a code's share of the direct
// entries) or the rest of the table. Runs of up to 32 bytes are one or two
// stores of a repeated pattern; longer ones go 32 bytes at a time.
template <typename Entry>
inline void fill_entries(Entry* fill, std::uint32_t n, Entry e) {
  const std::uint32_t bytes = n * static_cast<std::uint32_t>(sizeof(Entry));
  if (bytes < 8) {
    for (std::uint32_t j = 0; j < n; ++j) fill[j] = e;
    return;
  }
  Entry pattern[16 / sizeof(Entry)];
  for (Entry& p : pattern) p = e;
  unsigned char* const begin = reinterpret_cast<unsigned char*>(fill);
  unsigned char* const end = begin + bytes;
  if (bytes < 16) {
    std::memcpy(begin, pattern, 8);
    std::memcpy(end - 8, pattern, 8);
  } else if (bytes <= 32) {
    std::memcpy(begin, pattern, 16);
    std::memcpy(end - 16, pattern, 16);
  } else {
    // Whole 32-byte steps, then the last 32 bytes again: never past `end`
    // (the rest of a table need not be a multiple of 32 bytes).
    unsigned char* p = begin;
    for (; p + 32 <= end; p += 32) {
      std::memcpy(p, pattern, 16);
      std::memcpy(p + 16, pattern, 16);
    }
    if (p < end) {
      std::memcpy(end - 32, pattern, 16);
      std::memcpy(end - 16, pattern, 16);
    }
  }
}

// The number of direct entries the codes of up to table_bits bits take, or
// UINT32_MAX when they would not fit in the table.
std::uint32_t short_codes_end(unsigned table_bits, const CodeShape& shape) {
  const std::uint32_t table_size = std::uint32_t{1} << table_bits;
  std::uint32_t pos = 0;
  for (unsigned len = 1; len <= table_bits; ++len) {
    pos += shape.count[len] << (table_bits - len);
    if (pos > table_size) return UINT32_MAX;
  }
  return pos;
}

// `Bytes` bytes (4, 8 or 16) of copies of e.
template <unsigned Bytes, typename Entry>
inline void store_copies(Entry* at, Entry e) {
  static_assert(Bytes <= 16 && Bytes % sizeof(Entry) == 0);
  Entry pattern[Bytes / sizeof(Entry)];
  for (Entry& p : pattern) p = e;
  std::memcpy(at, pattern, Bytes);
}

// The codes of one length, each filling `step` entries from `fill` on.
template <typename Kind, unsigned Bytes>
typename Kind::Entry* fill_group(const Kind& kind, typename Kind::Entry* fill, const std::uint16_t* symbols, unsigned n,
                                 unsigned len) {
  constexpr unsigned step = Bytes / sizeof(typename Kind::Entry);
  for (unsigned k = 0; k < n; ++k, fill += step) store_copies<Bytes>(fill, kind.symbol(symbols[k], len));
  return fill;
}

// Writes the direct entries of all codes of up to table_bits bits, which fit
// in the table, in canonical order, one length at a time.
template <typename Kind>
void fill_short_codes(const Kind& kind, unsigned table_bits, const SortedCodes& order, typename Kind::Entry* table) {
  using Entry = typename Kind::Entry;
  Entry* fill = table;
  for (unsigned len = 1; len <= table_bits; ++len) {
    const unsigned n = order.first[len + 1] - order.first[len];
    if (n == 0) continue;
    const std::uint16_t* symbols = order.symbols + order.first[len];
    const std::uint32_t bytes = (std::uint32_t{1} << (table_bits - len)) * sizeof(Entry);
    if (bytes >= 32) {
      for (unsigned k = 0; k < n; ++k) {
        fill_entries(fill, std::uint32_t{1} << (table_bits - len), kind.symbol(symbols[k], len));
        fill += std::uint32_t{1} << (table_bits - len);
      }
    } else if (bytes == 16) {
      fill = fill_group<Kind, 16>(kind, fill, symbols, n, len);
    } else if (bytes == 8) {
      fill = fill_group<Kind, 8>(kind, fill, symbols, n, len);
    } else if (bytes == 4) {
      fill = fill_group<Kind, 4>(kind, fill, symbols, n, len);
    } else {
      for (unsigned k = 0; k < n; ++k) *fill++ = kind.symbol(symbols[k], len);
    }
  }
}

// Long-code phase: the codes of more than table_bits bits, in canonical
// order, from direct entry `pos` on (the entries from there to the table's
// end hold no node yet). pos and the table size are scaled by 2^16: the 16
// bits below the direct index stand for the code bits that follow it, bit 15
// the first. A code of bit_num bits covers 2^(16 + table_bits - bit_num)
// scaled units, so `step` starts at 2^15 and halves with each bit_num.
template <typename Kind>
int fill_long_codes(const Kind& kind, unsigned symbol_count, unsigned table_bits, const SortedCodes& order,
                    bool any_length, std::uint32_t pos, typename Kind::Entry* table) {
  const std::uint32_t table_size = std::uint32_t{1} << table_bits;
  const std::uint32_t first_node = table_size >> 1;
  const std::uint32_t node_end = first_node + symbol_count;  // first number past the node area
  pos <<= 16;
  const std::uint32_t scaled_size = table_size << 16;
  std::uint32_t next_node = first_node;
  std::uint32_t step = std::uint32_t{1} << 15;
  for (unsigned bit_num = table_bits + 1; bit_num <= MAX_CODEWORD_LEN; ++bit_num, step >>= 1) {
    for (unsigned k = order.first[bit_num]; k < order.first[bit_num + 1]; ++k) {
      std::uint32_t leaf = pos >> 16;
      for (unsigned f = 0; f < bit_num - table_bits; ++f) {
        if (kind.value(table[leaf]) == 0) {
          // A complete code needs at most symbol_count - 1 pairs; asking for
          // one more means the lengths are incomplete.
          if (next_node == node_end) return 1;
          table[2 * next_node] = 0;
          table[2 * next_node + 1] = 0;
          table[leaf] = kind.node(next_node);
          ++next_node;
        }
        leaf = 2u * kind.value(table[leaf]) + ((pos >> (15 - f)) & 1);
      }
      table[leaf] = kind.symbol(order.symbols[k], bit_num);
      pos += step;
      if (pos > scaled_size) return 1;  // over-full
    }
  }
  if (pos == scaled_size) return 0;

  // Incomplete: acceptable only when no symbol has a code at all.
  return any_length ? 1 : 0;
}

// The build by definition: symbols visited by length and then by symbol,
// which is the order in which codes are handed out, each code of up to
// table_bits bits filling `step` = 2^(table_bits - bit_num) consecutive
// direct entries from pos on. An over-full set stops at the first code that
// does not fit, having written the ones before it.
template <typename Kind>
int build_in_canonical_order(const Kind& kind, unsigned symbol_count, unsigned table_bits, const std::uint8_t* lengths,
                             const CodeShape& shape, typename Kind::Entry* table) {
  SortedCodes order;
  sort_coded_symbols(symbol_count, lengths, shape, order);
  const std::uint32_t table_size = std::uint32_t{1} << table_bits;
  std::uint32_t pos = 0;
  std::uint32_t step = table_size >> 1;
  for (unsigned bit_num = 1; bit_num <= table_bits; ++bit_num, step >>= 1) {
    for (unsigned k = order.first[bit_num]; k < order.first[bit_num + 1]; ++k) {
      if (pos + step > table_size) return 1;  // over-full
      fill_entries(table + pos, step, kind.symbol(order.symbols[k], bit_num));
      pos += step;
    }
  }
  if (pos == table_size) return 0;
  // The direct entries not taken by short codes start with no node (0).
  fill_entries(table + pos, table_size - pos, typename Kind::Entry{0});
  return fill_long_codes<Kind>(kind, symbol_count, table_bits, order, shape.any_length, pos, table);
}

// Every entry written and every early return are those of
// build_in_canonical_order. Where the counts show that the short codes fit,
// they are written one length at a time rather than with a bound check per
// code; the table ends up the same, since each entry is written once.
template <typename Kind>
int build_table(const Kind& kind, unsigned symbol_count, unsigned table_bits, const std::uint8_t* lengths,
                typename Kind::Entry* table) {
  assert(table_bits >= 1 && table_bits <= MAX_CODEWORD_LEN);
  assert((1u << (table_bits - 1)) >= symbol_count);
  CodeShape shape;
  count_lengths(symbol_count, lengths, shape);
  const std::uint32_t pos = short_codes_end(table_bits, shape);
  if (pos == UINT32_MAX) return build_in_canonical_order<Kind>(kind, symbol_count, table_bits, lengths, shape, table);
  SortedCodes order;
  sort_coded_symbols(symbol_count, lengths, shape, order);
  fill_short_codes<Kind>(kind, table_bits, order, table);
  const std::uint32_t table_size = std::uint32_t{1} << table_bits;
  if (pos == table_size) return 0;
  fill_entries(table + pos, table_size - pos, typename Kind::Entry{0});
  return fill_long_codes<Kind>(kind, symbol_count, table_bits, order, shape.any_length, pos, table);
}

}  // namespace

int make_decode_table(unsigned symbol_count, unsigned table_bits, const std::uint8_t* lengths,
                      std::uint16_t* table) {
  return build_table(PlainEntries{}, symbol_count, table_bits, lengths, table);
}

int make_main_decode_table(unsigned symbol_count, unsigned table_bits, const std::uint8_t* lengths,
                           std::uint16_t* table) {
  assert(symbol_count <= (1u << (16 - MAIN_VALUE_SHIFT)));
  return build_table(MainEntries{std::uint32_t{1} << (table_bits - 1)}, symbol_count, table_bits,
                     lengths, table);
}

int make_wide_decode_table(unsigned symbol_count, unsigned table_bits, const std::uint8_t* lengths,
                           std::uint32_t* table) {
  return build_table(WideEntries{}, symbol_count, table_bits, lengths, table);
}

}  // namespace quire::lzx
