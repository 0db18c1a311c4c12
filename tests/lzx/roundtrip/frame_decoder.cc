/*
 * Feeds compressed streams to the LZX decoder one frame at a time and reports where the output
 * first departs from what was wanted. Both decode loops create one decoder and reuse it, since its
 * state carries over from frame to frame, so frames must go in stream order. They stop at the
 * first failing call and return its result with the output gathered so far.
 */
#include "frame_decoder.h"

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>

#include "lzx/lzx.h"

namespace quire::test {

namespace {

struct DecoderDeleter {
  void operator()(LZXdecoder* d) const { LZXteardown(d); }
};
using DecoderPtr = std::unique_ptr<LZXdecoder, DecoderDeleter>;

DecoderPtr make_decoder(int window_bits) {
  DecoderPtr d(LZXinit(window_bits));
  // A null unique_ptr never runs its deleter, so LZXteardown is not called here.
  if (!d) throw std::runtime_error("LZXinit failed");
  return d;
}

// One call on a buffer holding exactly the frame's bytes and 2 more.
int decode_frame(LZXdecoder* d, std::span<const std::uint8_t> in, std::uint32_t outlen, Bytes& out) {
  Bytes input(in.size() + 2);
  std::copy(in.begin(), in.end(), input.begin());
  input[in.size()] = 0xA5;
  input[in.size() + 1] = 0x5A;
  Bytes frame(outlen);
  const int rc = LZXdecompress(d, input.data(), frame.data(), static_cast<int>(in.size()),
                               static_cast<int>(outlen));
  // A failing frame adds nothing to `out`, which keeps the earlier frames only.
  if (rc == LZX_RESULT_OK) out.insert(out.end(), frame.begin(), frame.end());
  return rc;
}

}  // namespace

Decoded decode_stream(const LzxStream& stream, int window_bits) {
  DecoderPtr d = make_decoder(window_bits);
  Decoded r;
  for (std::size_t k = 0; k < stream.frame_count(); ++k) {
    const auto in = std::span(stream.bytes).subspan(stream.frame_offsets[k], stream.frame_size(k));
    r.result = decode_frame(d.get(), in, stream.frame_lengths[k], r.out);
    if (r.result != LZX_RESULT_OK) {
      r.failed_frame = k;
      break;
    }
  }
  return r;
}

Decoded decode_content(const CompressedContent& content, int window_bits, std::uint32_t block_length,
                       std::uint32_t blocks_per_reset, std::size_t first_block) {
  DecoderPtr d = make_decoder(window_bits);
  Decoded r;
  const std::size_t blocks = content.block_offsets.size();
  for (std::size_t b = first_block; b < blocks; ++b) {
    // `blocks_per_reset` must not be 0. With 4, resets come before blocks 0, 4, 8 and so on.
    if (b % blocks_per_reset == 0) LZXreset(d.get());
    const std::uint64_t start = content.block_offsets[b];
    // The last block has no following offset and runs to the stream's end: offsets 0, 10, 25 in 40
    // bytes give sizes 10, 15, 15.
    const std::uint64_t end = b + 1 < blocks ? content.block_offsets[b + 1] : content.stream.size();
    const auto in = std::span(content.stream).subspan(start, end - start);
    r.result = decode_frame(d.get(), in, block_length, r.out);
    if (r.result != LZX_RESULT_OK) {
      r.failed_frame = b;
      break;
    }
  }
  return r;
}

std::string first_difference(const Bytes& want, const Bytes& got) {
  const auto [w, g] = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
  if (w == want.end() && g == got.end()) return "";
  const auto at = static_cast<std::size_t>(w - want.begin());
  std::string s = "first difference at byte " + std::to_string(at) + " of " + std::to_string(want.size()) +
                  " (got " + std::to_string(got.size()) + " bytes)";
  // Values are added only if both sides have a byte there; "abc" against "ab" reports just byte 2
  // of 3.
  if (w != want.end() && g != got.end())
    s += ": want " + std::to_string(*w) + ", got " + std::to_string(*g);
  return s;
}

}  // namespace quire::test
