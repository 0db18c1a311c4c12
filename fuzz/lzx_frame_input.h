/* The layout of an LZX fuzz input, shared by the fuzz targets of the decoder
 * and the portability check that replays their kept inputs:
 *   byte 0: window bits = 15 + byte % 7
 *   then frames, each: flags (bit 0: LZXreset first), outlen (2 bytes LE,
 *   at most 65535), inlen (2 bytes LE), then inlen bytes of compressed data
 *   (fewer when the input ends first).
 * At most LZX_INPUT_MOST_FRAMES frames of an input are used. Compiles as C. */
#ifndef QUIRE_FUZZ_LZX_FRAME_INPUT_H
#define QUIRE_FUZZ_LZX_FRAME_INPUT_H

#include <stddef.h>
#include <stdint.h>

enum { LZX_INPUT_MOST_FRAMES = 64 };

struct lzx_frame_input {
  int reset_before;
  int outlen;
  size_t inlen;
  const uint8_t *in; /* inlen bytes inside the input */
};

/* The window bits of an input of at least one byte. */
static inline int lzx_input_window_bits(const uint8_t *data) { return 15 + data[0] % 7; }

/* Reads the frame at *pos (1 for the first) into *frame and moves *pos past
 * it; 0, with nothing read, when fewer than a frame's 5 header bytes are
 * left. */
static inline int next_lzx_frame_input(const uint8_t *data, size_t size, size_t *pos,
                                       struct lzx_frame_input *frame) {
  size_t at = *pos;
  size_t inlen;
  if (at + 5 > size) return 0;
  frame->reset_before = data[at] & 1;
  frame->outlen = data[at + 1] | data[at + 2] << 8;
  inlen = (size_t)(data[at + 3] | data[at + 4] << 8);
  at += 5;
  if (inlen > size - at) inlen = size - at;
  frame->inlen = inlen;
  frame->in = data + at;
  *pos = at + inlen;
  return 1;
}

#endif
