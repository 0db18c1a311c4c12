// Running the tuned decoder (lzx/) and the reference decoder side by side on
// the same calls and comparing everything a later result can depend on.
#ifndef QUIRE_REFERENCE_LZX_DIFFERENTIAL_H
#define QUIRE_REFERENCE_LZX_DIFFERENTIAL_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quire::reference_lzx {

// One LZXdecompress call. `bytes` holds the call's inlen bytes and the 2
// bytes behind them that a decoder may read; nothing else is readable.
struct FrameCall {
  bool reset_before = false;
  int outlen = 0;
  int inlen = 0;
  std::vector<unsigned char> bytes;  // inlen + 2 bytes (inlen 0 when inlen < 0)
};

// Makes both decoders for 2^window_bits bytes (both must fail alike when the
// size is out of range) and runs `calls` on each, comparing after every call
// the result, the output buffer (prefilled alike, so bytes written on failure
// show too), the record's scalars, the code lengths and the whole window.
// Returns "" when they agree throughout, else a description of the first
// difference.
std::string compare_decoders(int window_bits, std::span<const FrameCall> calls);

}  // namespace quire::reference_lzx

#endif
