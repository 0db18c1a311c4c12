// LZXdecompress: one frame of an LZX stream into the window and out.
//
// Stream layout: a stream header (E8 flag, and the 32-bit translation size
// when the flag is 1) and then blocks. A block header is a 3-bit type and a
// 24-bit length (high 16 bits first), then
//   verbatim (1):     main lengths 0-255, main lengths 256-main_symbols,
//                     length lengths 0-248 (each through lzx_read_lens);
//   aligned (2):      eight 3-bit aligned lengths, then as verbatim;
//   uncompressed (3): 1 to 16 alignment bits up to the next 16-bit boundary,
//                     R0, R1, R2 as 32-bit little-endian values, the raw
//                     bytes, one pad byte when the length is odd.
// A block may span many calls and a call many blocks. Each call starts with
// an empty bit reader at its own input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lzx/bit_reader.h"
#include "lzx/call_state.h"
#include "lzx/compressed_run.h"
#include "lzx/decode_table.h"
#include "lzx/decoder_state.h"
#include "lzx/e8_translation.h"
#include "lzx/lzx.h"
#include "lzx/match_copy.h"
#include "lzx/read_lens.h"

namespace {

using namespace quire::lzx;

std::uint32_t load_le32(const unsigned char* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// E8 flag; when it is 1, the translation size, high 16 bits first.
void read_stream_header(LZXdecoder* d, lzx_bits& b) {
  if (get_bits(b, 1) != 0) {
    const std::uint32_t high = get_bits(b, 16);
    const std::uint32_t low = get_bits(b, 16);
    d->e8_file_size = static_cast<std::int32_t>(high << 16 | low);
  } else {
    d->e8_file_size = 0;
  }
  d->header_done = 1;
}

// A tree's ready flag is cleared before its lengths change and set again only
// by a successful build from them.
int read_compressed_trees(LZXdecoder* d, lzx_bits& b) {
  d->main_table_ready = 0;
  if (lzx_read_lens(d, d->main_lengths, 0, NUM_CHARS, &b) != LZX_RESULT_OK) return LZX_RESULT_ILLEGAL;
  if (lzx_read_lens(d, d->main_lengths, NUM_CHARS, d->main_symbols, &b) != LZX_RESULT_OK)
    return LZX_RESULT_ILLEGAL;
  if (make_main_decode_table(MAINTREE_NUM_SYMS, MAINTREE_TABLEBITS, d->main_lengths, d->main_table) != 0)
    return LZX_RESULT_ILLEGAL;
  d->main_table_ready = 1;
  if (d->main_lengths[E8_SYMBOL] != 0) d->e8_active = 1;
  d->length_table_ready = 0;
  if (lzx_read_lens(d, d->length_lengths, 0, LENTREE_LENGTHS_READ, &b) != LZX_RESULT_OK)
    return LZX_RESULT_ILLEGAL;
  if (make_main_decode_table(LENTREE_NUM_SYMS, LENTREE_TABLEBITS, d->length_lengths, d->length_table) != 0)
    return LZX_RESULT_ILLEGAL;
  d->length_table_ready = 1;
  return LZX_RESULT_OK;
}

// Reads the alignment bits and the three repeated offsets behind an
// uncompressed block's header; the reader is left empty at the raw bytes.
int start_uncompressed_block(LZXdecoder* d, Call& c) {
  lzx_bits& b = c.bits;
  d->e8_active = 1;
  // With exactly 16 bits held the header ended on a word boundary and those
  // bits are a whole alignment word; with more, the word fetched last holds
  // the raw data's first bytes and is read again as bytes.
  refill(b, 16);
  if (b.bl > 16) b.ip -= 2;
  b.bb = 0;
  b.bl = 0;
  // The offsets are read only when all 12 bytes lie within what may be read.
  if (b.ip + 12 > b.in_readable) return LZX_RESULT_ILLEGAL;
  c.R0 = load_le32(b.in + b.ip);
  c.R1 = load_le32(b.in + b.ip + 4);
  c.R2 = load_le32(b.in + b.ip + 8);
  b.ip += 12;
  return LZX_RESULT_OK;
}

int read_block_header(LZXdecoder* d, Call& c) {
  lzx_bits& b = c.bits;
  if (d->block_type == BLOCKTYPE_UNCOMPRESSED) {
    if ((d->cur_block_length & 1) != 0) b.ip += 1;  // the pad byte after an odd raw body
    b.bb = 0;
    b.bl = 0;
  }
  d->block_type = static_cast<std::uint16_t>(get_bits(b, 3));
  const std::uint32_t high = get_bits(b, 16);
  const std::uint32_t low = get_bits(b, 8);
  d->cur_block_length = high << 8 | low;
  d->block_remaining = d->cur_block_length;

  switch (d->block_type) {
    case BLOCKTYPE_ALIGNED:
      d->aligned_table_ready = 0;
      for (unsigned k = 0; k < ALIGNTREE_NUM_SYMS; ++k)
        d->aligned_lengths[k] = static_cast<std::uint8_t>(get_bits(b, 3));
      if (make_decode_table(ALIGNTREE_NUM_SYMS, ALIGNTREE_TABLEBITS, d->aligned_lengths, d->aligned_table) != 0)
        return LZX_RESULT_ILLEGAL;
      d->aligned_table_ready = 1;
      return read_compressed_trees(d, b);
    case BLOCKTYPE_VERBATIM:
      return read_compressed_trees(d, b);
    case BLOCKTYPE_UNCOMPRESSED:
      return start_uncompressed_block(d, c);
    default:
      return LZX_RESULT_ILLEGAL;  // the type and length stay in the record
  }
}

// Copies `run` raw bytes; here no byte beyond the input end may be used.
int copy_uncompressed_run(LZXdecoder* d, Call& c, std::int32_t run) {
  lzx_bits& b = c.bits;
  if (b.ip + run > c.in_end) return LZX_RESULT_ILLEGAL;
  std::memcpy(d->window_buf + c.window_pos, b.in + b.ip, static_cast<std::size_t>(run));
  c.window_pos += static_cast<std::uint32_t>(run);
  b.ip += run;
  return LZX_RESULT_OK;
}

// Copies the outlen (at most window_size) bytes that end at window_pos to
// `out`. Those bytes are taken cyclically: a frame that broke the rule that
// no frame wraps around the window's end (one run ended at the end, a later
// one restarted at 0) gets the window's tail, then its start, and the copy
// never leaves the window.
void copy_out(const LZXdecoder* d, std::uint32_t window_pos, unsigned char* out, std::uint32_t outlen) {
  if (outlen == 0) return;
  const unsigned char* window = d->window_buf;
  if (outlen <= window_pos) {
    copy_out_bytes(out, window + (window_pos - outlen), outlen);
    return;
  }
  const std::uint32_t tail = outlen - window_pos;
  copy_out_bytes(out, window + (d->window_size - tail), tail);
  copy_out_bytes(out + tail, window, window_pos);
}

}  // namespace

// A failed call returns at once: `outpos` receives nothing, there is no E8
// pass, and window_pos, R0 to R2, frame_count and e8_position keep their
// values, while the stream header fields, the block fields (block_remaining
// already reduced by a failing run), code lengths, tables, e8_active and the
// window bytes written so far stay as far as the call got.
int LZXdecompress(LZXdecoder* pState, const unsigned char* inpos, unsigned char* outpos, int inlen,
                  int outlen) {
  if (inlen < 0) return LZX_RESULT_ILLEGAL;
  LZXdecoder* d = pState;
  // The caller keeps 2 bytes behind the input readable; nothing past them is read.
  Call c{start_bits(inpos, static_cast<std::int64_t>(inlen) + 2), inlen, d->window_pos, d->R0, d->R1, d->R2};
  lzx_bits& b = c.bits;

  // The stream header is read before outlen is looked at.
  if (d->header_done == 0) read_stream_header(d, b);
  if (outlen < 0) return LZX_RESULT_ILLEGAL;

  std::int32_t togo = outlen;
  while (togo > 0) {
    if (d->block_remaining == 0) {
      if (read_block_header(d, c) != LZX_RESULT_OK) return LZX_RESULT_ILLEGAL;
    }
    // At a run's start the reader may lie past the input end only by the
    // word a refill fetches ahead, and only while it still holds 16 bits; the
    // empty reader of an uncompressed block may not lie past it at all.
    if (b.ip > c.in_end && (b.ip > c.in_end + 2 || b.bl < 16)) return LZX_RESULT_ILLEGAL;
    if (d->block_remaining == 0) continue;  // a block of length 0: the next header

    // Each run ends the block or the call.
    const std::uint32_t run_u = std::min(static_cast<std::uint32_t>(togo), d->block_remaining);
    const auto run = static_cast<std::int32_t>(run_u);
    togo -= run;
    d->block_remaining -= run_u;

    if (c.window_pos == d->window_size) d->window_filled = 1;
    c.window_pos &= d->window_size - 1;  // a position at the window's end is position 0
    if (static_cast<std::uint64_t>(c.window_pos) + run_u > d->window_size) return LZX_RESULT_FORMAT;

    int result = LZX_RESULT_ILLEGAL;
    switch (d->block_type) {
      case BLOCKTYPE_VERBATIM:
      case BLOCKTYPE_ALIGNED:
        result = decode_compressed_run(d, c, run);
        break;
      case BLOCKTYPE_UNCOMPRESSED:
        result = copy_uncompressed_run(d, c, run);
        break;
      default:
        break;  // an invalid type left by an earlier failed header
    }
    if (result != LZX_RESULT_OK) return result;
  }

  // Words read beyond the permitted 2 bytes gave zero bits: such a frame is
  // refused, however far its decoding got.
  if (b.ip > b.in_readable) return LZX_RESULT_ILLEGAL;
  // Checked last, so that every earlier failure keeps its own result.
  if (static_cast<std::uint32_t>(outlen) > d->window_size) return LZX_RESULT_FORMAT;

  copy_out(d, c.window_pos, outpos, static_cast<std::uint32_t>(outlen));
  d->window_pos = c.window_pos;  // unmasked: window_size when the frame ended at the end
  d->R0 = c.R0;
  d->R1 = c.R1;
  d->R2 = c.R2;
  e8_post_pass(d, outpos, outlen);
  return LZX_RESULT_OK;
}
