// Writes seed inputs for the fuzz targets: small archives of every shape the
// builder and the LZX compressor can make, and LZX frame sequences in the
// decoder fuzzer's input layout.
//
//   make_fuzz_seeds ARCHIVE_DIR LZX_DIR
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "support/archive_builder/archive_builder.h"
#include "support/lzx_writer/compressor.h"
#include "support/lzx_writer/content_stream.h"
#include "tests/lzx/decoder/stream_builder.h"

namespace quire::test {
namespace {

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes sample_text(std::size_t n, unsigned seed) {
  static const char* const words[] = {"<p>", "help ", "topic ", "index ", "\xE8\x10\x00\x00\x00", "</p>\n", "the "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    std::string w = words[rng() % 7];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

ArchiveBuilder plain_archive(int version) {
  ArchiveBuilder b;
  b.version(version)
      .add_folder("/")
      .add_folder("/d/")
      .add_object("/d/a.htm", std::string("<html>a</html>"))
      .add_object("/d/b.htm", std::string("<html>b</html>"))
      .add_object("/#SYSTEM", Bytes{3, 0, 0, 0, 3, 0, 6, 0, 'T', 'i', 't', 'l', 'e', 0})
      .add_object("/index.hhc", std::string("<ul></ul>"));
  return b;
}

ArchiveImage compressed_archive(BlockKind kind, std::int32_t e8, std::uint32_t per_reset) {
  Bytes content = sample_text(3 * 32768 + 1000, per_reset);
  ContentOptions options;
  options.blocks_per_reset = per_reset;
  options.e8_file_size = e8;
  options.block_kinds = {kind};
  CompressedContent cc = compress_content(content, options);
  CompressedSection section =
      CompressedSection::for_stream(std::move(cc.stream), std::move(cc.block_offsets), content.size());
  section.control_data.resetInterval = per_reset;
  return ArchiveBuilder()
      .add_folder("/")
      .add_entry("/a.htm", 1, 0, 40000)
      .add_entry("/b.htm", 1, 40000, content.size() - 40000)
      .add_object("/plain.txt", std::string("plain"))
      .compressed_section(section)
      .build();
}

// One decoder call in the decoder fuzzer's layout: flags, outlen, inlen,
// then the input bytes.
void put_call(Bytes& out, bool reset, std::uint32_t outlen, const std::uint8_t* in, std::size_t inlen) {
  out.push_back(reset ? 1 : 0);
  out.push_back(static_cast<std::uint8_t>(outlen));
  out.push_back(static_cast<std::uint8_t>(outlen >> 8));
  out.push_back(static_cast<std::uint8_t>(inlen));
  out.push_back(static_cast<std::uint8_t>(inlen >> 8));
  out.insert(out.end(), in, in + inlen);
}

// One LZX stream as the decoder fuzzer reads it: window byte, then frames,
// a reset before the first.
Bytes lzx_seed(int window_bits, const CompressOptions& options, const Bytes& data) {
  LzxStream s = compress(data, options);
  Bytes out{static_cast<std::uint8_t>(window_bits - 15)};
  for (std::size_t k = 0; k < s.frame_count(); ++k)
    put_call(out, k == 0, s.frame_lengths[k], s.bytes.data() + s.frame_offsets[k], s.frame_size(k));
  return out;
}

// The same for a stream of the decoder tests' builder.
Bytes lzx_seed(int window_bits, const StreamBuilder& s) {
  Bytes out{static_cast<std::uint8_t>(window_bits - 15)};
  for (std::size_t k = 0; k < s.frames().size(); ++k) {
    const Frame& f = s.frames()[k];
    put_call(out, k == 0, static_cast<std::uint32_t>(f.outlen), s.stream().data() + f.in_begin,
             f.in_end - f.in_begin);
  }
  return out;
}

}  // namespace
}  // namespace quire::test

int main(int argc, char** argv) {
  using namespace quire::test;
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_fuzz_seeds ARCHIVE_DIR LZX_DIR\n");
    return 2;
  }
  const std::string archives = argv[1], lzx = argv[2];
  write_file(archives + "/plain_v3.chm", plain_archive(3).build().bytes);
  write_file(archives + "/plain_v2.chm", plain_archive(2).build().bytes);
  write_file(archives + "/indexed.chm", plain_archive(3).chunk_size(128).entries_per_chunk(2).index_levels(2).build().bytes);
  write_file(archives + "/verbatim.chm", compressed_archive(BlockKind::kVerbatim, 0, 2).bytes);
  write_file(archives + "/aligned.chm", compressed_archive(BlockKind::kAligned, 0, 4).bytes);
  write_file(archives + "/uncompressed.chm", compressed_archive(BlockKind::kUncompressed, 0, 2).bytes);
  write_file(archives + "/e8.chm", compressed_archive(BlockKind::kSmallest, 12000000, 2).bytes);

  const Bytes text = sample_text(9000, 5);
  int n = 0;
  for (BlockKind kind : {BlockKind::kVerbatim, BlockKind::kAligned, BlockKind::kUncompressed}) {
    for (std::int32_t e8 : {0, 1 << 20}) {
      CompressOptions options;
      options.window_bits = 15;
      options.frame_lengths = {4096, 4096, 808};
      options.block_kinds = {kind};
      options.block_lengths = {3000};
      options.e8_file_size = e8;
      write_file(lzx + "/stream" + std::to_string(n++) + ".bin", lzx_seed(15, options, text));
    }
  }
  // Blocks of every kind with random code shapes up to 16 bits, past the
  // window's first end and past its second: the decoder's paths for a
  // filled window and for codes longer than its tables' direct bits start
  // from these.
  for (std::size_t total : {36864u, 69632u}) {
    const StreamBuilder s = random_stream(static_cast<std::uint32_t>(total), 15, total, 8192);
    write_file(lzx + "/stream" + std::to_string(n++) + ".bin", lzx_seed(15, s));
  }
  return 0;
}
