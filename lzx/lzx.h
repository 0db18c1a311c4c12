/*
 * lzx.h - the LZX decoder.
 *
 * A decoder turns the frames of one LZX stream, passed in stream order, into
 * exactly `outlen` bytes each, through a sliding window of 2^15 to 2^21
 * bytes. It knows nothing of archives, takes no lock and allocates nothing
 * while decoding. One decoder is used by one thread at a time.
 *
 * Frames are cut by the encoder, which ends each frame's compressed data on a
 * 16-bit boundary: a call takes exactly one frame's bytes and the output
 * length the encoder gave that frame (in an archive's content stream, one
 * content block, at the offset its reset table gives and of its block length,
 * the last block too: some writers encode it whole, past the content's end).
 * Frames joined into one call or split over two are in general misread: a
 * call whose output would end inside a match decodes the match whole and
 * returns the `outlen` bytes that end with it, a few bytes late.
 * When the stream carries E8 call translation, it is undone frame by frame:
 * a 0xE8 byte among a frame's last 10 bytes is left as it is, and frames
 * after the 32768th since LZXinit or LZXreset are not translated. Between
 * calls the decoder keeps the window and its position, the repeated offsets,
 * the block under way with its code lengths, and the translation state; no
 * input bits carry over from one call to the next.
 *
 * This header compiles as C and as C++.
 */
#ifndef QUIRE_LZX_LZX_H
#define QUIRE_LZX_LZX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) || defined(__CYGWIN__)
#define LZX_EXPORT
#else
#define LZX_EXPORT __attribute__((visibility("default")))
#endif

/* Results of LZXdecompress. */
#define LZX_RESULT_OK 0      /* the frame was decoded */
#define LZX_RESULT_FORMAT 1  /* a block's output would pass the window's end */
#define LZX_RESULT_ILLEGAL 2 /* malformed input or call */

/* A decoder; opaque. */
typedef struct LZXdecoder LZXdecoder;

/* Creates a decoder for a window of 2^window bytes, window from 15 to 21.
 * Returns NULL for any other window or when memory runs out. */
LZX_EXPORT LZXdecoder *LZXinit(int window);

/* Returns the decoder to its start-of-stream state, keeping its window
 * allocation. Always returns LZX_RESULT_OK. What the window held before is
 * no part of the next stream: a malformed match reaching back before that
 * stream's start reads 0 bytes, as it would in a new decoder. */
LZX_EXPORT int LZXreset(LZXdecoder *pState);

/* Destroys the decoder. NULL is allowed. */
LZX_EXPORT void LZXteardown(LZXdecoder *pState);

/* Decodes the next frame: `inlen` compressed bytes at `inpos` into exactly
 * `outlen` bytes at `outpos`. The first call after LZXinit or LZXreset must
 * start at the stream's beginning; each frame's data starts on a 16-bit
 * boundary of the stream. The 2 bytes after inpos + inlen must be readable
 * (their value does not affect a valid frame); nothing beyond them is ever
 * read, and a frame whose decoding would need more fails with
 * LZX_RESULT_ILLEGAL. Frames must not wrap around the end of the window, and
 * `outlen` must not exceed the window size: a block whose output would pass
 * the window's end fails with LZX_RESULT_FORMAT (a frame whose wrap falls
 * exactly between two blocks is decoded in its two pieces), and input that
 * runs out first fails with LZX_RESULT_ILLEGAL as always. On any result
 * but LZX_RESULT_OK nothing is written to `outpos` and only LZXreset brings
 * the decoder back to a known state. */
LZX_EXPORT int LZXdecompress(LZXdecoder *pState, const unsigned char *inpos,
                             unsigned char *outpos, int inlen, int outlen);

#ifdef __cplusplus
}
#endif

#endif /* QUIRE_LZX_LZX_H */
