// Drives the LZX decoder directly, on inputs laid out as lzx_frame_input.h
// says. Each frame's input is copied into a buffer of exactly inlen + 2 bytes
// so any read beyond the permitted read-ahead is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/lzx_frame_input.h"
#include "lzx/lzx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  LZXdecoder* d = LZXinit(lzx_input_window_bits(data));
  if (d == nullptr) return 0;
  std::size_t pos = 1;
  std::vector<unsigned char> out;
  lzx_frame_input frame;
  for (int frames = 0; frames < LZX_INPUT_MOST_FRAMES && next_lzx_frame_input(data, size, &pos, &frame); ++frames) {
    std::vector<unsigned char> in(frame.in, frame.in + frame.inlen);
    in.resize(frame.inlen + 2, 0);
    if (frame.reset_before) LZXreset(d);
    out.assign(static_cast<std::size_t>(frame.outlen), 0);
    LZXdecompress(d, in.data(), out.data(), static_cast<int>(frame.inlen), frame.outlen);
  }
  LZXteardown(d);
  return 0;
}
