// Reading a tree's code lengths through the pretree.
//
// A block header codes the main and length trees' lengths as a pretree (20
// lengths of 4 bits) followed by pretree symbols:
//
//   0 to 16   lengths[x] = (lengths[x] - q) mod 17; one entry
//   17        4-bit z: z + 4 entries (4 to 19) become 0
//   18        5-bit z: z + 20 entries (20 to 51) become 0
//   19        1-bit z, then a pretree symbol d: z + 4 entries (4 or 5) all
//             become lengths[x] - d, plus 17 if negative, taken modulo 256
//
// so each set of lengths is a difference against the previous one.
#ifndef QUIRE_REFERENCE_LZX_READ_LENS_H
#define QUIRE_REFERENCE_LZX_READ_LENS_H

#include <cstdint>

#include "reference_lzx/bit_reader.h"
#include "reference_lzx/decoder_state.h"

namespace quire::reference_lzx {

// Reads new values for lengths[first] to lengths[last - 1] with the reader
// state in *bits, building the pretree in pState's pretree_lengths and
// pretree_table. A run is not cut at `last`: it may write up to 50 entries
// beyond it, so `lengths` must have room for last + 50 entries (the arrays of
// ReferenceLZXdecoder have 64 spare ones); entries written beyond `last` are the base
// of a later call that covers them.
//
// Returns LZX_RESULT_OK with *bits advanced, or LZX_RESULT_ILLEGAL when the
// pretree lengths form no valid code or a pretree symbol cannot be decoded;
// *bits is then as on entry, while the pretree and the entries of `lengths`
// already rewritten keep their new values.
int lzx_read_lens(ReferenceLZXdecoder* pState, std::uint8_t* lengths, unsigned first, unsigned last,
                  lzx_bits* bits);

}  // namespace quire::reference_lzx

#endif
