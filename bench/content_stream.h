// The compressed content stream of an archive, loaded whole into memory so
// that decoders can be timed without the archive reader around them.
#ifndef QUIRE_BENCH_CONTENT_STREAM_H
#define QUIRE_BENCH_CONTENT_STREAM_H

#include <cstdint>
#include <string>
#include <vector>

namespace quire::bench {

struct ContentStream {
  int window_bits = 0;
  std::uint32_t block_length = 0;      // uncompressed bytes per block (one LZX frame)
  std::uint32_t blocks_per_reset = 0;  // the decoder is reset before every such block
  // The compressed bytes of all blocks back to back, followed by 2 zero bytes
  // so the last block, like every other, may be read 2 bytes past its end.
  std::vector<unsigned char> compressed;
  std::vector<std::uint64_t> block_start;  // offset of block k's data in `compressed`; one entry more at the end

  std::size_t num_blocks() const { return block_start.size() - 1; }
  const unsigned char* block_data(std::size_t k) const { return compressed.data() + block_start[k]; }
  int block_size(std::size_t k) const { return static_cast<int>(block_start[k + 1] - block_start[k]); }
  std::uint64_t reset_interval_bytes() const { return std::uint64_t{block_length} * blocks_per_reset; }
  std::uint64_t output_bytes() const { return std::uint64_t{block_length} * num_blocks(); }
};

// Reads the content stream of the archive at `path` through the reader's own
// reset table. `max_blocks` (rounded down to whole reset intervals, 0 for
// all) keeps only a prefix of the stream. Returns false with `error` set
// when the archive has no readable compressed section.
bool load_content_stream(const std::string& path, std::size_t max_blocks, ContentStream& out, std::string& error);

// Decodes the whole stream with the library's LZXdecompress into `out`
// (output_bytes() bytes). Returns false when a block fails to decode.
bool decode_content_stream(const ContentStream& cs, std::vector<unsigned char>& out);

}  // namespace quire::bench

#endif
