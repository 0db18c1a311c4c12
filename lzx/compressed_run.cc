// Two decoders of compressed runs that give the same results for every input.
//
// The exact decoder is the definition: it reads through the exact bit reader
// (bit_reader.h), looks each symbol's length up in its tree's length array
// and copies matches byte by byte (or, with the same result, a word at a time
// when the source lies in the current pass). The fast decoder reads through
// the fast reader (fast_bits.h), takes code lengths from the table
// entries and copies matches a word at a time (match_copy.h). It runs only while its
// tables are built from the lengths the trees now hold (the *_table_ready
// flags), so that entry lengths are the lengths the exact decoder would look
// up, and it hands over to the exact decoder at a symbol boundary near the
// end of the input.
#include "lzx/compressed_run.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <utility>

#include "lzx/bit_reader.h"
#include "lzx/decode_table.h"
#include "lzx/fast_bits.h"
#include "lzx/match_copy.h"
#include "lzx/tables.h"

namespace quire::lzx {

namespace {

// ---- The exact decoder ----------------------------------------------------

// The offset of a match in position slot `slot`, updating the repeated
// offsets. Bit order: plain offset bits, then the aligned symbol.
int read_match_offset(const LZXdecoder* d, Call& c, unsigned slot, std::uint32_t* offset) {
  lzx_bits& b = c.bits;
  switch (slot) {
    case 0:
      *offset = c.R0;
      return LZX_RESULT_OK;
    case 1:
      std::swap(c.R0, c.R1);
      *offset = c.R0;
      return LZX_RESULT_OK;
    case 2:
      std::swap(c.R0, c.R2);
      *offset = c.R0;
      return LZX_RESULT_OK;
    default:
      break;
  }
  const int extra = extra_bits[slot];
  std::uint32_t value = position_base[slot] - 2;  // slot 3, no extra bits: offset 1
  if (d->block_type == BLOCKTYPE_ALIGNED && extra >= 3) {
    // The low 3 bits come from the aligned tree, the rest as plain bits.
    if (extra > 3) value += get_bits(b, extra - 3) << 3;
    unsigned aligned = 0;
    if (read_symbol(b, d->aligned_table, d->aligned_lengths, ALIGNTREE_NUM_SYMS, ALIGNTREE_TABLEBITS,
                    &aligned) != LZX_RESULT_OK)
      return LZX_RESULT_ILLEGAL;
    value += aligned;
  } else if (extra > 0) {
    value += get_bits(b, extra);
  }
  c.R2 = c.R1;
  c.R1 = c.R0;
  c.R0 = value;
  *offset = value;
  return LZX_RESULT_OK;
}

// Copies `length` bytes to the window position from `offset` bytes before it,
// byte by byte; a source starting before position 0 continues the previous
// pass from the window's end, and offset 0 (from an uncompressed header)
// copies the destination onto itself. The caller has checked that the
// destination fits in the window. Out of line: inlined into the symbol loop,
// which needs it only for sources in the previous pass, it costs GCC's build
// of that loop 2% more instructions.
[[gnu::noinline]] int copy_match_exact(LZXdecoder* d, std::uint32_t window_pos, std::uint32_t offset,
                                       std::uint32_t length) {
  const std::uint32_t window_size = d->window_size;
  // Offsets beyond window_pos + window_size (malformed input: R0 to R2 from an
  // uncompressed header, slots past main_symbols) would start outside the
  // window and are refused.
  if (static_cast<std::uint64_t>(offset) > static_cast<std::uint64_t>(window_pos) + window_size)
    return LZX_RESULT_ILLEGAL;
  std::uint32_t src = offset <= window_pos ? window_pos - offset : window_size + window_pos - offset;
  unsigned char* window = d->window_buf;
  std::uint32_t k = 0;
  if (d->window_filled == 0 && src >= window_pos) {
    // Malformed input reaching back before the stream's start: until the
    // source wraps to position 0 it reads bytes that are not this stream's
    // (the source stays ahead of the destination), and those read as 0.
    // So a stream's output never depends on what was decoded before it.
    k = std::min(window_size - src, length);
    std::memset(window + window_pos, 0, k);
    src = (src + k) & (window_size - 1);
  }
  for (; k < length; ++k) {
    window[window_pos + k] = window[src];
    src = (src + 1) & (window_size - 1);
  }
  return LZX_RESULT_OK;
}

int decode_exact(LZXdecoder* d, Call& c, std::uint32_t run_end) {
  lzx_bits& b = c.bits;
  while (c.window_pos < run_end) {
    unsigned sym = 0;
    if (read_main_symbol(b, d->main_table, d->main_lengths, MAINTREE_NUM_SYMS, MAINTREE_TABLEBITS, &sym) !=
        LZX_RESULT_OK)
      return LZX_RESULT_ILLEGAL;
    if (sym < NUM_CHARS) {
      d->window_buf[c.window_pos++] = static_cast<unsigned char>(sym);
      continue;
    }
    const unsigned m = sym - NUM_CHARS;
    unsigned length_header = m & 7;
    if (length_header == NUM_PRIMARY_LENGTHS) {
      unsigned extra_length = 0;
      if (read_main_symbol(b, d->length_table, d->length_lengths, LENTREE_NUM_SYMS, LENTREE_TABLEBITS,
                             &extra_length) != LZX_RESULT_OK)
        return LZX_RESULT_ILLEGAL;
      length_header += extra_length;
    }
    const std::uint32_t match_length = length_header + MIN_MATCH;
    std::uint32_t offset = 0;
    if (read_match_offset(d, c, m >> 3, &offset) != LZX_RESULT_OK) return LZX_RESULT_ILLEGAL;
    if (c.window_pos + match_length > d->window_size) return LZX_RESULT_ILLEGAL;
    // A source inside this pass copies the same bytes a word at a time.
    if (offset != 0 && offset <= c.window_pos)
      copy_match_fast(d->window_buf + c.window_pos, offset, match_length);
    else if (copy_match_exact(d, c.window_pos, offset, match_length) != LZX_RESULT_OK)
      return LZX_RESULT_ILLEGAL;
    c.window_pos += match_length;
  }
  return LZX_RESULT_OK;
}

// ---- The fast decoder -----------------------------------------------------

// Input bound. Every main-table lookup finds 16 bits or more held (a main
// code's worth); a literal refills only when it leaves fewer, a match always
// tops the buffer up to 48 bits or more (enough for its main and length
// codes; whether it needs to is too close to even to branch on), and the
// offset's bits may need one more refill in the same match. A refill that begins a symbol's reading (a
// literal's, or a match's first) happens only while `next` lies
// FAST_RUN_MARGIN bytes or more before the readable end, and the decoder
// hands over to the exact one beyond that; a match's two refills advance
// `next` by at most 6 bytes each and load 8, so every load stays inside the
// input.
constexpr std::int64_t FAST_RUN_MARGIN = 6 + 8 + 2;
static_assert(FAST_RUN_MARGIN >= FAST_INPUT_MARGIN, "the reader's own hand-over rule still holds");
static_assert(WINDOW_SLACK >= COPY_SLACK && WINDOW_SLACK >= UNFILLED_COPY_SLACK,
              "a match ending at the window's end copies into the slack");
constexpr unsigned MAX_ALIGNED_OFFSET_BITS = 14 + 7;  // extra bits above the low 3, then the aligned code

// The fields of the main entries the fast decoder reads (decode_table.h);
// node_index is a node entry's node number less 2^(table_bits - 1).
struct MainLayout {
  static std::uint32_t value(std::uint32_t e) { return e >> MAIN_VALUE_SHIFT; }  // of a symbol's entry
  static unsigned length(std::uint32_t e) { return e & MAIN_LENGTH_MASK; }
  static bool is_node(std::uint32_t e) { return (e & MAIN_NODE_BIT) != 0; }
  static std::uint32_t node_index(std::uint32_t e) { return e >> MAIN_VALUE_SHIFT; }
};

// x << (e modulo 64). On x86 one shift by the register count, which GCC
// otherwise takes modulo 64 with an instruction of its own in the match path.
inline std::uint64_t shift_by_entry(std::uint64_t x, std::uint32_t e) {
#if defined(__x86_64__) && defined(__GNUC__)
  __asm__("shlq %%cl, %0" : "+r"(x) : "c"(e) : "cc");
  return x;
#else
  return x << (e & 63);
#endif
}

// The fast reader inside a stretch keeps its count modulo 64
// (ModularFastBits), so that a symbol's code can be dropped by its main entry
// as it is: a symbol's entry modulo 64 is its code length, and x86 shifts by a
// count modulo 64, so neither the shift of the buffer (which the next lookup
// waits on) nor the count needs the length taken out of the entry first.

// Drops the code of the symbol whose entry (main layout) is e.
inline void drop_code(ModularFastBits& f, std::uint32_t e) {
  assert(!MainLayout::is_node(e) && MainLayout::length(e) <= bits_held(f));
  f.buf <<= e & 63;
  f.left -= e;
}

// Drops the code of the symbol whose entry (main layout) is e and the n (1 to
// 16) bits after it, together at most the bits held, and returns those n
// bits. The buffer shifts by n before it shifts by the code's length, so that
// the entry, known last, is one step from the result.
inline std::uint32_t take_after_code(ModularFastBits& f, std::uint32_t e, unsigned n) {
  assert(!MainLayout::is_node(e) && n >= 1 && n <= 16 && MainLayout::length(e) + n <= bits_held(f));
  // The length taken out for the value, off the buffer's path, so that the
  // buffer's shift takes the entry as it is.
  const auto v = static_cast<std::uint32_t>((f.buf << MainLayout::length(e)) >> (64 - n));
  f.buf = shift_by_entry(f.buf << n, e);
  f.left -= e + n;
  return v;
}

// The entry of a code longer than the direct bits: walks from the node in
// `e` along the bits that follow the direct index. A ready table ends every
// walk at a symbol within MAX_CODEWORD_LEN - table_bits steps.
inline std::uint32_t walk_long_code(const std::uint16_t* table, std::uint32_t e, std::uint64_t buf,
                                    unsigned table_bits) {
  const std::uint32_t first_node = std::uint32_t{1} << (table_bits - 1);
  unsigned bit = 63 - table_bits;
  do {
    e = table[2 * (MainLayout::node_index(e) + first_node) + ((buf >> bit) & 1)];
    --bit;
  } while (MainLayout::is_node(e) && bit >= 63 - MAX_CODEWORD_LEN);
  return e;
}

enum class FastEnd { done, illegal, hand_over };

// Main symbols are 256 + 8 x position slot + length header.
// A main entry is a literal's when these bits are 0 (a symbol below 256).
constexpr std::uint32_t NOT_LITERAL_BITS = (0xFFFFu & ~((NUM_CHARS << MAIN_VALUE_SHIFT) - 1)) | MAIN_NODE_BIT;
static_assert(NOT_LITERAL_BITS == 0xC020);
// slot_codes indexed by main symbol / 8, so that finding a slot's row takes
// no subtraction: rows 0 to NUM_CHARS / 8 - 1 (literals) are unused.
constexpr unsigned SLOT_ROW_SKIP = NUM_CHARS / 8;
constexpr std::array<SlotCode, SLOT_ROW_SKIP + NUM_POSITION_SLOT_ROWS> slot_codes_by_symbol = [] {
  std::array<SlotCode, SLOT_ROW_SKIP + NUM_POSITION_SLOT_ROWS> rows{};
  for (unsigned slot = 0; slot < NUM_POSITION_SLOT_ROWS; ++slot) rows[SLOT_ROW_SKIP + slot] = slot_codes[slot];
  return rows;
}();
static_assert(MAINTREE_NUM_SYMS / 8 <= SLOT_ROW_SKIP + NUM_POSITION_SLOT_ROWS);
constexpr unsigned SLOT_1_SYMBOL = NUM_CHARS + 8 * 1;
constexpr unsigned SLOT_2_SYMBOL = NUM_CHARS + 8 * 2;
constexpr unsigned SLOT_3_SYMBOL = NUM_CHARS + 8 * 3;

// The fast decoder's working state; window positions are pointers. R1 and R2
// are used only by some matches and stay in this record rather than in
// registers.
struct FastRun {
  FastBits f;
  unsigned char* out;
  std::uint32_t R0, R1, R2;
};

// Symbols until `stop` (or past it, by the last match). Without CheckWindow
// every symbol starts MAX_MATCH bytes or more before the window's end, so no
// match can pass it. Unfilled: the window has not been filled since the
// stream began, so matches may leave what they like past their end. `e` is
// always the main-table entry at the next symbol, looked up with 16 bits or
// more held. Out of line: with its eight forms inlined into one function,
// GCC's build of the loop takes 1% more instructions.
template <bool Aligned, bool CheckWindow, bool Unfilled>
[[gnu::noinline]] FastEnd decode_stretch(LZXdecoder* d, FastRun& r, unsigned char* const stop,
                                         const unsigned char* const in_limit) {
  assert(r.f.left <= 63);
  ModularFastBits f{r.f.buf, r.f.left, r.f.next};
  unsigned char* out = r.out;
  std::uint32_t R0 = r.R0;
  // Read once: the window's bytes may alias the decoder's fields as far as
  // the compiler knows, which would reload them after every store.
  unsigned char* const window = d->window_buf;
  FastEnd end = FastEnd::done;
  if (f.next > in_limit) return FastEnd::hand_over;
  if (bits_held(f) < 32) refill_words(f);
  std::uint32_t e = d->main_table[f.buf >> (64 - MAINTREE_TABLEBITS)];
  for (;;) {
    if (__builtin_expect((e & NOT_LITERAL_BITS) == 0, 1)) {
      drop_code(f, e);
      *out++ = static_cast<unsigned char>(MainLayout::value(e));
#if defined(__clang__)
      // No instruction: keeps clang from deriving from `out` one pointer per
      // later use and stepping them all on every literal. (GCC does not, and
      // its loop runs 2% slower with it.)
      opaque(out);
#endif
      if (out >= stop) break;
      if (bits_held(f) < MAX_CODEWORD_LEN) {
        if (f.next > in_limit) {
          end = FastEnd::hand_over;
          break;
        }
        refill_words(f);
      }
      e = d->main_table[f.buf >> (64 - MAINTREE_TABLEBITS)];
      continue;
    }
    // A match, or a code longer than the direct bits. Topping up keeps `e`:
    // a refill only fills bits below the held ones.
    if (f.next > in_limit) {
      end = FastEnd::hand_over;
      break;
    }
    refill_words(f);
    if (__builtin_expect(MainLayout::is_node(e), 0)) {
      e = walk_long_code(d->main_table, e, f.buf, MAINTREE_TABLEBITS);
      if ((e & NOT_LITERAL_BITS) == 0) {
        // 32 bits or more held before: 16 or more left.
        drop_code(f, e);
        *out++ = static_cast<unsigned char>(MainLayout::value(e));
        if (out >= stop) break;
        e = d->main_table[f.buf >> (64 - MAINTREE_TABLEBITS)];
        continue;
      }
    }
    drop_code(f, e);

    const unsigned sym = MainLayout::value(e);
    // The length symbol is looked up whether or not it is there, and used
    // only when the length header says so: no branch to mispredict.
    const std::uint32_t header = sym & 7;
    // Without a length symbol, the entry behind the table: 0, no bits.
    const std::size_t length_index = header == NUM_PRIMARY_LENGTHS
                                         ? static_cast<std::size_t>(f.buf >> (64 - LENTREE_TABLEBITS))
                                         : std::size_t{LENTREE_TABLE_ENTRIES};
    std::uint32_t le = d->length_table[length_index];
    if (__builtin_expect(MainLayout::is_node(le), 0))
      le = walk_long_code(d->length_table, le, f.buf, LENTREE_TABLEBITS);
    const std::uint32_t length = header + MainLayout::value(le) + MIN_MATCH;

    if (__builtin_expect(sym >= SLOT_3_SYMBOL, 1)) {
      const SlotCode& code = slot_codes_by_symbol[sym >> 3];
      const unsigned extra = code.extra_bits;  // 0 (slot 3: offset 1) to 17
      std::uint32_t offset = code.first_offset;
      if (!Aligned && __builtin_expect(extra - 1 < MAX_CODEWORD_LEN, 1)) {
        // The length code and 1 to 16 offset bits, at most 32 bits, are
        // held: 32 or more are left after the main code.
        offset += take_after_code(f, le, extra);
      } else if (Aligned && extra >= 3) {
        drop_code(f, le);
        if (bits_held(f) < MAX_ALIGNED_OFFSET_BITS) refill_words(f);
        offset += take(f, extra - 3) << 3;
        const unsigned aligned = d->aligned_table[f.buf >> (64 - ALIGNTREE_TABLEBITS)];  // < 8 in a ready table
        drop(f, d->aligned_lengths[aligned]);
        offset += aligned;
      } else {
        drop_code(f, le);
        if (__builtin_expect(bits_held(f) < extra, 0)) refill_words(f);
        offset += take(f, extra);
      }
      r.R2 = r.R1;
      r.R1 = R0;
      R0 = offset;
    } else {
      drop_code(f, le);
      if (sym >= SLOT_2_SYMBOL) {
        std::swap(R0, r.R2);
      } else if (sym >= SLOT_1_SYMBOL) {
        std::swap(R0, r.R1);
      }
    }

    const auto pos = static_cast<std::size_t>(out - window);  // compared at full width: no truncation
    if (CheckWindow && length > d->window_size - pos) {
      end = FastEnd::illegal;
      break;
    }
    if (__builtin_expect(R0 <= pos, 1)) {
      if (Unfilled)
        copy_match_unfilled(out, R0, length);
      else
        copy_match_fast(out, R0, length);
    } else if (copy_match_exact(d, static_cast<std::uint32_t>(pos), R0, length) != LZX_RESULT_OK) {
      end = FastEnd::illegal;
      break;
    }
    out += length;
    // The step after a literal again: shared through a lambda, GCC compiles
    // the loop to 1.5% more instructions and no faster.
    if (out >= stop) break;
    if (bits_held(f) < MAX_CODEWORD_LEN) {
      if (f.next > in_limit) {
        end = FastEnd::hand_over;
        break;
      }
      refill_words(f);
    }
    e = d->main_table[f.buf >> (64 - MAINTREE_TABLEBITS)];
  }
  // No instruction: keeps GCC from sharing the count taken out here with the
  // refills' shifts, which then take it out on every literal.
  unsigned held = f.left;
  __asm__("" : "+r"(held));
  r.f = FastBits{f.buf, held & 63, f.next};
  r.out = out;
  r.R0 = R0;
  return end;
}

template <bool Aligned, bool Unfilled>
FastEnd decode_fast(LZXdecoder* d, Call& c, std::uint32_t run_end) {
  FastRun r{};
  const lzx_bits& b = c.bits;
  if (d->main_table[0] == 0 || !to_fast_bits(b, r.f, FAST_RUN_MARGIN)) return FastEnd::hand_over;
  const unsigned char* const in_limit = fast_input_limit(b, FAST_RUN_MARGIN);
  unsigned char* const window = d->window_buf;
  unsigned char* const out_end = window + run_end;
  unsigned char* const unchecked_end = window + (d->window_size - MAX_MATCH);
  r.out = window + c.window_pos;
  r.R0 = c.R0;
  r.R1 = c.R1;
  r.R2 = c.R2;
  FastEnd end = FastEnd::done;
  if (r.out < unchecked_end)
    end = decode_stretch<Aligned, false, Unfilled>(d, r, out_end < unchecked_end ? out_end : unchecked_end,
                                                   in_limit);
  if (end == FastEnd::done && r.out < out_end)
    end = decode_stretch<Aligned, true, Unfilled>(d, r, out_end, in_limit);
  if (end == FastEnd::illegal) return end;
  c.bits = to_exact_bits(r.f, c.bits);
  c.window_pos = static_cast<std::uint32_t>(r.out - window);
  c.R0 = r.R0;
  c.R1 = r.R1;
  c.R2 = r.R2;
  return end;
}

}  // namespace

int decode_compressed_run(LZXdecoder* d, Call& c, std::int32_t run) {
  assert(run > 0);
  const std::uint32_t run_end = c.window_pos + static_cast<std::uint32_t>(run);
  const bool aligned = d->block_type == BLOCKTYPE_ALIGNED;
  // A repeated offset of 0 (from an uncompressed header) is left to the
  // exact decoder; explicit offsets are never 0, so none arises in a run.
  const bool offsets_nonzero = c.R0 != 0 && c.R1 != 0 && c.R2 != 0;
  if (d->main_table_ready && d->length_table_ready && (!aligned || d->aligned_table_ready) && offsets_nonzero) {
    const bool unfilled = d->window_filled == 0;
    const FastEnd end = aligned ? (unfilled ? decode_fast<true, true>(d, c, run_end)
                                            : decode_fast<true, false>(d, c, run_end))
                                : (unfilled ? decode_fast<false, true>(d, c, run_end)
                                            : decode_fast<false, false>(d, c, run_end));
    if (end == FastEnd::done) return LZX_RESULT_OK;
    if (end == FastEnd::illegal) return LZX_RESULT_ILLEGAL;
  }
  return decode_exact(d, c, run_end);
}

}  // namespace quire::lzx
