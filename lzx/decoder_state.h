// The decoder record and the parameters of its four Huffman trees.
//
// One record holds every scalar of a stream in progress and the decode
// tables and code lengths of all four trees inline, each at its largest size,
// so a decoder costs exactly two allocations (this record and its window)
// whatever the window size, and decoding allocates nothing.
#ifndef QUIRE_LZX_DECODER_STATE_H
#define QUIRE_LZX_DECODER_STATE_H

#include <cstdint>

#include "lzx/lzx.h"

namespace quire::lzx {

// Window sizes are 2^MIN_WINDOW_BITS to 2^MAX_WINDOW_BITS bytes.
inline constexpr int MIN_WINDOW_BITS = 15;
inline constexpr int MAX_WINDOW_BITS = 21;

// Main symbols below NUM_CHARS are literals, the others matches.
inline constexpr unsigned NUM_CHARS = 256;
inline constexpr unsigned E8_SYMBOL = 0xE8;
inline constexpr unsigned MIN_MATCH = 2;
inline constexpr unsigned MAX_MATCH = 258;  // 2 + 7 + the largest length symbol
// Length headers 0 to 6 are the whole length; 7 says a length symbol follows.
inline constexpr unsigned NUM_PRIMARY_LENGTHS = 7;

// Block types, the 3-bit type field of a block header. 0 and 4 to 7 are
// invalid in a header; 0 is also "no block read yet".
inline constexpr std::uint16_t BLOCKTYPE_NONE = 0;
inline constexpr std::uint16_t BLOCKTYPE_VERBATIM = 1;
inline constexpr std::uint16_t BLOCKTYPE_ALIGNED = 2;
inline constexpr std::uint16_t BLOCKTYPE_UNCOMPRESSED = 3;

// No code is longer than this many bits.
inline constexpr unsigned MAX_CODEWORD_LEN = 16;

// A decode table holds 2^TABLEBITS direct entries and room for NUM_SYMS node
// pairs behind them (layout in decode_table.h; the main and length tables use
// the main entries described there, the pretree wide entries and the aligned
// table plain symbols). A length array holds NUM_SYMS entries and
// LENGTH_SPARE more, which absorb the runs of lzx_read_lens that overshoot
// the last wanted entry (by at most 50); nothing reads the spares.
//
// The TABLEBITS are part of what the decoder accepts, not only of its speed:
// a table build succeeds as soon as the codes of up to TABLEBITS bits fill the
// direct entries, whatever longer codes the lengths also hold, so other
// numbers of direct bits would accept or refuse other block headers.
inline constexpr unsigned LENGTH_SPARE = 64;

constexpr unsigned decode_table_entries(unsigned num_syms, unsigned table_bits) {
  return (1u << table_bits) + 2 * num_syms;
}

inline constexpr unsigned PRETREE_NUM_SYMS = 20;
inline constexpr unsigned PRETREE_TABLEBITS = 6;
inline constexpr unsigned PRETREE_TABLE_ENTRIES = decode_table_entries(PRETREE_NUM_SYMS, PRETREE_TABLEBITS);
inline constexpr unsigned PRETREE_LENGTH_ENTRIES = PRETREE_NUM_SYMS + LENGTH_SPARE;

// The main table is built over all MAINTREE_NUM_SYMS symbols, whatever the
// window; a block header carries only the first main_symbols of its lengths.
inline constexpr unsigned MAINTREE_NUM_SYMS = 656;
inline constexpr unsigned MAINTREE_TABLEBITS = 12;
inline constexpr unsigned MAINTREE_TABLE_ENTRIES = decode_table_entries(MAINTREE_NUM_SYMS, MAINTREE_TABLEBITS);
inline constexpr unsigned MAINTREE_LENGTH_ENTRIES = MAINTREE_NUM_SYMS + LENGTH_SPARE;

// A block header carries lengths of length symbols 0 to 248 only; symbol 249
// changes only when a run of lzx_read_lens overshoots into it.
inline constexpr unsigned LENTREE_NUM_SYMS = 250;
inline constexpr unsigned LENTREE_LENGTHS_READ = 249;
inline constexpr unsigned LENTREE_TABLEBITS = 12;
inline constexpr unsigned LENTREE_TABLE_ENTRIES = decode_table_entries(LENTREE_NUM_SYMS, LENTREE_TABLEBITS);
inline constexpr unsigned LENTREE_LENGTH_ENTRIES = LENTREE_NUM_SYMS + LENGTH_SPARE;

inline constexpr unsigned ALIGNTREE_NUM_SYMS = 8;
inline constexpr unsigned ALIGNTREE_TABLEBITS = 7;
inline constexpr unsigned ALIGNTREE_TABLE_ENTRIES = decode_table_entries(ALIGNTREE_NUM_SYMS, ALIGNTREE_TABLEBITS);
inline constexpr unsigned ALIGNTREE_LENGTH_ENTRIES = ALIGNTREE_NUM_SYMS + LENGTH_SPARE;

static_assert(PRETREE_TABLE_ENTRIES == 104 && PRETREE_LENGTH_ENTRIES == 84);
static_assert(MAINTREE_TABLE_ENTRIES == 5408 && MAINTREE_LENGTH_ENTRIES == 720);
static_assert(LENTREE_TABLE_ENTRIES == 4596 && LENTREE_LENGTH_ENTRIES == 314);
static_assert(ALIGNTREE_TABLE_ENTRIES == 144 && ALIGNTREE_LENGTH_ENTRIES == 72);
// Node numbers start at 2^(TABLEBITS - 1); a lookup tells a node from a symbol
// only because that start is not below the symbol count.
static_assert((1u << (PRETREE_TABLEBITS - 1)) >= PRETREE_NUM_SYMS);
static_assert((1u << (MAINTREE_TABLEBITS - 1)) >= MAINTREE_NUM_SYMS);
static_assert((1u << (LENTREE_TABLEBITS - 1)) >= LENTREE_NUM_SYMS);
static_assert((1u << (ALIGNTREE_TABLEBITS - 1)) >= ALIGNTREE_NUM_SYMS);


// Bytes allocated behind the window's window_size bytes, for the word copies
// of matches that end at the window's end (match_copy.h).
inline constexpr unsigned WINDOW_SLACK = 96;

}  // namespace quire::lzx

// The state of one stream. Fields change only inside the four LZX calls.
//
// Between calls the record is in one of these situations:
//   fresh (after LZXinit or LZXreset): header_done 0, block_type 0,
//     block_remaining 0, window_pos 0, window_filled 0, R0 = R1 = R2 = 1,
//     main and length code lengths all zero, frame_count, e8_position and
//     e8_active 0;
//   between blocks: block_remaining 0, a block header comes next;
//   inside a block: block_remaining > 0, the next input continues it;
//   after a failed call: partly updated (see LZXdecompress); only LZXreset
//     brings back a known state.
//
// Invariant of the decode tables: every entry's value is a symbol or a node
// number below 2^(table_bits - 1) + symbol_count of its tree, or 0. The
// record is allocated zeroed and only the table builders write the tables, so
// even a table whose build failed can be walked without leaving its array.
//
// The *_table_ready flags say that a table was built successfully from the
// lengths its tree now holds: the fast block decoder relies on the code
// lengths stored in the entries and runs only then. Reading new lengths or a
// failed build clears a flag; a tree whose flag is clear is decoded the slow
// way, which looks each symbol's length up afresh, exactly as the tables are
// defined.
struct LZXdecoder {
  unsigned char* window_buf;   // owned; window_size + WINDOW_SLACK bytes, zeroed at creation
  std::uint32_t window_size;   // 2^window
  std::uint32_t window_pos;    // where the next frame's output starts, 0 to
                               // window_size (window_size counts as 0)
  // 1 once a run has reached the window's end since creation or reset, so
  // that every window byte is this stream's. Before that, the bytes at and
  // after the write position are not (they hold an earlier stream's, nothing,
  // what word copies left behind a match, or what a failed call decoded),
  // and a match reads them as 0, as in a new decoder's window.
  int window_filled;
  std::uint32_t R0, R1, R2;    // repeated match offsets, R0 the newest
  std::uint16_t main_symbols;  // 256 + 8 x position slots of the window
  int header_done;             // 1 once the stream header has been read
  std::uint16_t block_type;    // BLOCKTYPE_*, or an invalid type left by a failed header
  std::uint32_t cur_block_length;  // uncompressed length of the current block
  std::uint32_t block_remaining;   // bytes of it still to produce; 0: a header is next
  std::uint32_t frame_count;       // successful calls since creation or reset
  std::int32_t e8_file_size;       // E8 translation size; 0: no translation
  std::int32_t e8_position;        // stream position of the next frame's first byte
  int e8_active;                   // 1 once a block header switched translation on

  std::uint32_t pretree_table[quire::lzx::PRETREE_TABLE_ENTRIES];  // wide entries
  std::uint8_t pretree_lengths[quire::lzx::PRETREE_LENGTH_ENTRIES];
  int main_table_ready;             // main_table is built from main_lengths
  int length_table_ready;           // length_table is built from length_lengths
  int aligned_table_ready;          // aligned_table is built from aligned_lengths

  std::uint16_t main_table[quire::lzx::MAINTREE_TABLE_ENTRIES];       // main entries
  // Main entries, and one more that stays 0 (the builder writes only the
  // table's entries): the length entry of a match whose length header needs
  // no length symbol, which takes no bits and adds nothing.
  std::uint16_t length_table[quire::lzx::LENTREE_TABLE_ENTRIES + 1];
  std::uint8_t main_lengths[quire::lzx::MAINTREE_LENGTH_ENTRIES];     // persist from block to block
  std::uint8_t length_lengths[quire::lzx::LENTREE_LENGTH_ENTRIES];    // persist from block to block
  std::uint16_t aligned_table[quire::lzx::ALIGNTREE_TABLE_ENTRIES];
  std::uint8_t aligned_lengths[quire::lzx::ALIGNTREE_LENGTH_ENTRIES];
};

#endif
