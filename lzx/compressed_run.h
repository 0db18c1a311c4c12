// Decoding one run of a verbatim or aligned-offset block: literals and
// matches into the window until the run's bytes are produced.
#ifndef QUIRE_LZX_COMPRESSED_RUN_H
#define QUIRE_LZX_COMPRESSED_RUN_H

#include <cstdint>

#include "lzx/call_state.h"
#include "lzx/decoder_state.h"

namespace quire::lzx {

// Decodes until `run` (> 0) bytes are produced from c.window_pos on; the
// caller has checked that they fit in the window. The last match may reach
// past the run; it is copied whole and the window position advances by all
// of it. Returns LZX_RESULT_OK, or LZX_RESULT_ILLEGAL when a symbol cannot be
// decoded or a match would leave the window; c's window position, offsets and
// reader are then as far as decoding got.
int decode_compressed_run(LZXdecoder* d, Call& c, std::int32_t run);

}  // namespace quire::lzx

#endif
