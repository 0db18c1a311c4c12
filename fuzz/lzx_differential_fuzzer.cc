// Runs the library's LZX decoder and the reference decoder on the same calls
// and traps on the first difference in result, output, record or window.
// Input layout, as for lzx_fuzzer:
//   byte 0: window bits = 15 + byte % 7
//   then calls, each: flags (bit 0: LZXreset first), outlen (2 bytes LE,
//   at most 65535), inlen (2 bytes LE), then inlen bytes of compressed data.
// Each call reads a buffer of exactly inlen + 2 bytes: the data and 2 zero
// bytes, so any read beyond the permitted read-ahead is caught.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reference_lzx/differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quire::reference_lzx::FrameCall;
  if (size < 1) return 0;
  const int window_bits = 15 + data[0] % 7;
  std::vector<FrameCall> calls;
  std::size_t pos = 1;
  while (calls.size() < 64 && pos + 5 <= size) {
    FrameCall c;
    c.reset_before = (data[pos] & 1) != 0;
    c.outlen = data[pos + 1] | data[pos + 2] << 8;
    std::size_t inlen = data[pos + 3] | data[pos + 4] << 8;
    pos += 5;
    if (inlen > size - pos) inlen = size - pos;
    c.inlen = static_cast<int>(inlen);
    c.bytes.assign(data + pos, data + pos + inlen);
    c.bytes.resize(inlen + 2, 0);
    pos += inlen;
    calls.push_back(std::move(c));
  }
  const std::string difference = quire::reference_lzx::compare_decoders(window_bits, calls);
  if (!difference.empty()) {
    std::fprintf(stderr, "decoders differ: %s\n", difference.c_str());
    __builtin_trap();
  }
  return 0;
}
