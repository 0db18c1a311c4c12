// Runs the library's LZX decoder and the reference decoder on the same calls
// and traps on the first difference in result, output, record or window.
// Inputs are laid out as lzx_frame_input.h says (as for lzx_fuzzer). Each
// call reads a buffer of exactly inlen + 2 bytes: the data and 2 zero bytes,
// so any read beyond the permitted read-ahead is caught.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/lzx_frame_input.h"
#include "reference_lzx/differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quire::reference_lzx::FrameCall;
  if (size < 1) return 0;
  const int window_bits = lzx_input_window_bits(data);
  std::vector<FrameCall> calls;
  std::size_t pos = 1;
  lzx_frame_input frame;
  while (calls.size() < LZX_INPUT_MOST_FRAMES && next_lzx_frame_input(data, size, &pos, &frame)) {
    FrameCall c;
    c.reset_before = frame.reset_before != 0;
    c.outlen = frame.outlen;
    c.inlen = static_cast<int>(frame.inlen);
    c.bytes.assign(frame.in, frame.in + frame.inlen);
    c.bytes.resize(frame.inlen + 2, 0);
    calls.push_back(std::move(c));
  }
  const std::string difference = quire::reference_lzx::compare_decoders(window_bits, calls);
  if (!difference.empty()) {
    std::fprintf(stderr, "decoders differ: %s\n", difference.c_str());
    __builtin_trap();
  }
  return 0;
}
