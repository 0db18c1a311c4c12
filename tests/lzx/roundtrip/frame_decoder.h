// Drives the library's decoder over a written stream as a reader does: one
// LZXdecompress call per frame, each given a fresh input buffer of exactly
// inlen + 2 bytes (the 2 bytes it may read ahead, set to a value that must
// not matter), so that AddressSanitizer catches any read beyond them.
#ifndef QUIRE_TESTS_LZX_ROUNDTRIP_FRAME_DECODER_H
#define QUIRE_TESTS_LZX_ROUNDTRIP_FRAME_DECODER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/lzx_writer/content_stream.h"
#include "support/lzx_writer/lzx_writer.h"

namespace quire::test {

struct Decoded {
  Bytes out;                   // the frames decoded, up to the first failure
  int result = 0;              // LZX_RESULT_OK, or the failing call's result
  std::size_t failed_frame = 0;
  bool ok() const { return result == 0; }
};

// Decodes every frame of `stream` with a new decoder of 2^window_bits bytes.
Decoded decode_stream(const LzxStream& stream, int window_bits);

// Decodes the blocks of `content` from block `first_block` (a reset point)
// on, calling LZXreset before each reset point, as an archive reader does.
Decoded decode_content(const CompressedContent& content, int window_bits, std::uint32_t block_length,
                       std::uint32_t blocks_per_reset, std::size_t first_block = 0);

// "" when equal, else where and how `got` first differs from `want`.
std::string first_difference(const Bytes& want, const Bytes& got);

}  // namespace quire::test

#endif
