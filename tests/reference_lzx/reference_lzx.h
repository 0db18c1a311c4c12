// The reference LZX decoder: the straightforward decoder exactly as it was
// before lzx/ was tuned for speed, under its own names, built only for tests,
// benchmarks and the differential fuzzer. Its calls mean what LZXinit,
// LZXreset, LZXteardown and LZXdecompress mean (lzx/lzx.h), and they return
// the same result codes; the tuned decoder must agree with it on every input.
#ifndef QUIRE_REFERENCE_LZX_REFERENCE_LZX_H
#define QUIRE_REFERENCE_LZX_REFERENCE_LZX_H

#include "lzx/lzx.h"  // the result codes

namespace quire::reference_lzx {

struct ReferenceLZXdecoder;  // reference_lzx/decoder_state.h

ReferenceLZXdecoder* ReferenceLZXinit(int window);
int ReferenceLZXreset(ReferenceLZXdecoder* pState);
void ReferenceLZXteardown(ReferenceLZXdecoder* pState);
int ReferenceLZXdecompress(ReferenceLZXdecoder* pState, const unsigned char* inpos, unsigned char* outpos,
                           int inlen, int outlen);

}  // namespace quire::reference_lzx

#endif
