// Creating, resetting and destroying a decoder.
#include <cstdlib>
#include <cstring>

#include "lzx/decoder_state.h"
#include "lzx/lzx.h"
#include "lzx/tables.h"

namespace {

using namespace quire::lzx;

// The start-of-stream state, shared by creation and reset. Neither touches the
// window, the decode tables, e8_file_size or cur_block_length: each is written
// before it is read again.
void start_of_stream(LZXdecoder* d) {
  d->R0 = d->R1 = d->R2 = 1;
  d->header_done = 0;
  d->frame_count = 0;
  d->block_remaining = 0;
  d->e8_position = 0;
  d->e8_active = 0;
  d->window_pos = 0;
  d->window_filled = 0;
  d->block_type = BLOCKTYPE_NONE;
  // The lengths start again from zero; no table is built from them yet.
  d->main_table_ready = 0;
  d->length_table_ready = 0;
  d->aligned_table_ready = 0;
}

}  // namespace

LZXdecoder* LZXinit(int window) {
  if (window < MIN_WINDOW_BITS || window > MAX_WINDOW_BITS) return nullptr;
  // Both allocations are zeroed: the record so that every decode table obeys
  // its invariant (decoder_state.h) before its first build, the window so that
  // no output ever depends on memory nothing was decoded into.
  auto* d = static_cast<LZXdecoder*>(std::calloc(1, sizeof(LZXdecoder)));
  if (d == nullptr) return nullptr;
  const std::uint32_t window_size = std::uint32_t{1} << window;
  d->window_buf = static_cast<unsigned char*>(std::calloc(window_size + WINDOW_SLACK, 1));
  if (d->window_buf == nullptr) {
    std::free(d);
    return nullptr;
  }
  d->window_size = window_size;
  d->main_symbols = static_cast<std::uint16_t>(NUM_CHARS + 8 * position_slots(window));
  start_of_stream(d);
  std::memset(d->main_lengths, 0, MAINTREE_NUM_SYMS);
  std::memset(d->length_lengths, 0, LENTREE_NUM_SYMS);
  return d;
}

int LZXreset(LZXdecoder* pState) {
  start_of_stream(pState);
  // Spare entries included: the first block's lengths are differences from zero.
  std::memset(pState->main_lengths, 0, sizeof pState->main_lengths);
  std::memset(pState->length_lengths, 0, sizeof pState->length_lengths);
  return LZX_RESULT_OK;
}

void LZXteardown(LZXdecoder* pState) {
  if (pState == nullptr) return;
  std::free(pState->window_buf);
  std::free(pState);
}
