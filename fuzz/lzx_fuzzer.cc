// Drives the LZX decoder directly. Input layout:
//   byte 0: window bits = 15 + byte % 7
//   then frames, each: flags (bit 0: LZXreset first), outlen (2 bytes LE,
//   at most 65535), inlen (2 bytes LE), then inlen bytes of compressed data.
// Each frame's input is copied into a buffer of exactly inlen + 2 bytes so
// any read beyond the permitted read-ahead is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "lzx/lzx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  LZXdecoder* d = LZXinit(15 + data[0] % 7);
  if (d == nullptr) return 0;
  std::size_t pos = 1;
  std::vector<unsigned char> out;
  for (int frames = 0; frames < 64 && pos + 5 <= size; ++frames) {
    unsigned flags = data[pos];
    int outlen = data[pos + 1] | data[pos + 2] << 8;
    std::size_t inlen = data[pos + 3] | data[pos + 4] << 8;
    pos += 5;
    if (inlen > size - pos) inlen = size - pos;
    std::vector<unsigned char> in(data + pos, data + pos + inlen);
    in.resize(inlen + 2, 0);
    pos += inlen;
    if (flags & 1) LZXreset(d);
    out.assign(static_cast<std::size_t>(outlen), 0);
    LZXdecompress(d, in.data(), out.data(), static_cast<int>(inlen), outlen);
  }
  LZXteardown(d);
  return 0;
}
