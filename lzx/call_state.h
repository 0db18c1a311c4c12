// The working state of one LZXdecompress call, shared by the block decoder
// and the run decoders.
#ifndef QUIRE_LZX_CALL_STATE_H
#define QUIRE_LZX_CALL_STATE_H

#include <cstdint>

#include "lzx/bit_reader.h"

namespace quire::lzx {

// Window position and repeated offsets reach the record only when the call
// succeeds.
struct Call {
  lzx_bits bits;
  std::int64_t in_end;       // inlen: raw bytes are read only below it
  std::uint32_t window_pos;  // 0 to window_size
  std::uint32_t R0, R1, R2;
};

}  // namespace quire::lzx

#endif
