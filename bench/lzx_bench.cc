// The decoder benchmark: LZXdecompress over an archive's content stream,
// block by block with resets, against the reference decoder, zlib and
// libdeflate decompressing the same decoded bytes, and memcpy.
//
//   lzx_bench ARCHIVE [--rounds N] [--blocks N] [--only ROW]
//
// zlib and libdeflate decompress the decoded stream cut into pieces of the
// archive's reset interval, each piece compressed on its own as raw deflate
// at level 6 (zlib's compressor; both decompress the very same bytes), so
// that both restart with empty history where LZX does. Every row writes into
// one buffer of one reset interval, reused from piece to piece, as the block
// cache reuses its slots. --only runs one pass of one row inside
// quire_bench_measured_pass, for callgrind to count its instructions with
// --collect-atstart=no --toggle-collect=quire_bench_measured_pass.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/content_stream.h"
#include "bench/round_robin.h"
#include "lzx/lzx.h"
#include "reference_lzx/reference_lzx.h"

namespace {

using namespace quire::bench;
namespace ref = quire::reference_lzx;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "lzx_bench: %s\n", message.c_str());
  std::exit(1);
}

// Raw deflate pieces of one reset interval each (the last one may be
// shorter).
struct DeflatePieces {
  std::vector<unsigned char> data;
  std::vector<std::size_t> start;  // one entry more at the end
  std::size_t piece_length = 0;
  std::size_t total = 0;  // decoded bytes

  // Valid only for i below the number of pieces, as the subtraction is unsigned. With 65536-byte
  // pieces and 163840 bytes in total, piece 2 gets min(65536, 32768) = 32768.
  std::size_t size_of(std::size_t i) const { return std::min(piece_length, total - i * piece_length); }
};

// Compresses each slice as a stream of its own and appends it to data, noting its offset first.
// The closing offset pushed after the loop lets the size of piece i be taken as start[i + 1] -
// start[i], for the last piece too.
DeflatePieces compress_pieces(const std::vector<unsigned char>& decoded, std::size_t piece_length) {
  DeflatePieces p;
  p.piece_length = piece_length;
  p.total = decoded.size();
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2 failed");
  // One scratch buffer serves every piece: deflateBound covers the longest, so a single deflate
  // call with Z_FINISH can complete each of them.
  std::vector<unsigned char> out(deflateBound(&z, piece_length));
  for (std::size_t off = 0; off < decoded.size(); off += piece_length) {
    // Drops the history of the previous piece but keeps the level and the raw format set by
    // deflateInit2.
    deflateReset(&z);
    z.next_in = const_cast<unsigned char*>(decoded.data() + off);
    z.avail_in = static_cast<uInt>(std::min(piece_length, decoded.size() - off));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) die("deflate failed");
    p.start.push_back(p.data.size());
    // avail_out counts the unused rest of the buffer, so the difference is the compressed size.
    p.data.insert(p.data.end(), out.data(), out.data() + (out.size() - z.avail_out));
  }
  p.start.push_back(p.data.size());
  deflateEnd(&z);
  return p;
}

// Holds the input, the decoders and the shared output buffer of all rows. The stream must be
// loaded, interval sized and the decoders created before a run method is called; the zlib,
// libdeflate and memcpy rows also need pieces, and memcpy needs decoded as well.
struct Bench {
  ContentStream cs;
  std::vector<unsigned char> decoded;
  DeflatePieces pieces;
  std::vector<unsigned char> interval;  // one reset interval, the rows' output
  LZXdecoder* lzx = nullptr;
  ref::ReferenceLZXdecoder* reference = nullptr;
  z_stream inflater{};
  libdeflate_decompressor* libdeflate = nullptr;
  unsigned sink = 0;  // keeps the output alive

  // The slot of block k within its reset interval: with 4 blocks per reset, block 6 goes to slot 2
  // and block 8 overwrites slot 0.
  unsigned char* block_out(std::size_t k) {
    return interval.data() + (k % cs.blocks_per_reset) * cs.block_length;
  }

  void run_lzx() {
    for (std::size_t k = 0; k < cs.num_blocks(); ++k) {
      if (k % cs.blocks_per_reset == 0) LZXreset(lzx);
      if (LZXdecompress(lzx, cs.block_data(k), block_out(k), cs.block_size(k), static_cast<int>(cs.block_length)) !=
          LZX_RESULT_OK)
        die("LZXdecompress failed at block " + std::to_string(k));
      // Reads one decoded byte, at a position that moves with k yet stays inside the block, so
      // that the output of each block is used.
      sink += block_out(k)[k % cs.block_length];
    }
  }

  // Mirrors run_lzx call for call, so that the two rows differ only in the decoder.
  void run_reference() {
    for (std::size_t k = 0; k < cs.num_blocks(); ++k) {
      if (k % cs.blocks_per_reset == 0) ref::ReferenceLZXreset(reference);
      if (ref::ReferenceLZXdecompress(reference, cs.block_data(k), block_out(k), cs.block_size(k),
                                      static_cast<int>(cs.block_length)) != LZX_RESULT_OK)
        die("ReferenceLZXdecompress failed at block " + std::to_string(k));
      sink += block_out(k)[k % cs.block_length];
    }
  }

  // Needs the result of compress_pieces, whose start holds at least the closing entry; on an empty
  // vector the unsigned subtraction would wrap round.
  std::size_t num_pieces() const { return pieces.start.size() - 1; }

  void run_zlib() {
    for (std::size_t i = 0; i < num_pieces(); ++i) {
      inflateReset(&inflater);
      inflater.next_in = pieces.data.data() + pieces.start[i];
      inflater.avail_in = static_cast<uInt>(pieces.start[i + 1] - pieces.start[i]);
      inflater.next_out = interval.data();
      inflater.avail_out = static_cast<uInt>(pieces.size_of(i));
      // The output room is exactly the decoded size of the piece, so success takes both the end of
      // the stream and a completely filled buffer.
      if (inflate(&inflater, Z_FINISH) != Z_STREAM_END || inflater.avail_out != 0) die("inflate failed");
      sink += interval[i % pieces.piece_length];
    }
  }

  void run_libdeflate() {
    for (std::size_t i = 0; i < num_pieces(); ++i) {
      // With a null last argument libdeflate accepts only output of exactly the given size, which
      // matches the two conditions in run_zlib.
      if (libdeflate_deflate_decompress(libdeflate, pieces.data.data() + pieces.start[i],
                                        pieces.start[i + 1] - pieces.start[i], interval.data(), pieces.size_of(i),
                                        nullptr) != LIBDEFLATE_SUCCESS)
        die("libdeflate_deflate_decompress failed");
      sink += interval[i % pieces.piece_length];
    }
  }

  // Moves the decoded bytes in the same pieces into the same buffer, which shows the cost of
  // producing the output without any decoding.
  void run_memcpy() {
    for (std::size_t i = 0; i < num_pieces(); ++i) {
      std::memcpy(interval.data(), decoded.data() + i * pieces.piece_length, pieces.size_of(i));
      sink += interval[i % pieces.piece_length];
    }
  }
};

}  // namespace

// A volatile store has to be carried out, so the sum of the sampled bytes cannot be dropped as
// unused.
volatile unsigned bench_sink;

// The pass that callgrind measures; kept out of line so that its name stays.
extern "C" __attribute__((noinline)) void quire_bench_measured_pass(const Row* row) { row->run(); }

int main(int argc, char** argv) {
  std::string archive, only;
  int rounds = 7;
  std::size_t max_blocks = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (a == "--blocks" && i + 1 < argc)
      max_blocks = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (archive.empty() && a[0] != '-')
      archive = a;
    else
      die("usage: lzx_bench ARCHIVE [--rounds N] [--blocks N] [--only lzx|reference|zlib|libdeflate|memcpy]");
  }
  // atoi gives 0 for text that is not a number, so such a --rounds is refused here. In --blocks
  // such text also becomes 0, which there means all blocks.
  if (archive.empty() || rounds < 1) die("usage: lzx_bench ARCHIVE [--rounds N] [--blocks N] [--only ROW]");

  Bench b;
  std::string error;
  if (!load_content_stream(archive, max_blocks, b.cs, error)) die(error);
  // The same length is passed to compress_pieces below, since the LZX rows and the piece rows
  // share this buffer.
  b.interval.assign(b.cs.reset_interval_bytes(), 0);
  b.lzx = LZXinit(b.cs.window_bits);
  b.reference = ref::ReferenceLZXinit(b.cs.window_bits);
  b.libdeflate = libdeflate_alloc_decompressor();
  if (b.lzx == nullptr || b.reference == nullptr || b.libdeflate == nullptr ||
      inflateInit2(&b.inflater, -15) != Z_OK)
    die("cannot create the decoders");

  // The lzx and reference rows read only the compressed stream, so running one of them alone skips
  // the extra decoding and deflating.
  const bool needs_deflate = only.empty() || only == "zlib" || only == "libdeflate" || only == "memcpy";
  if (needs_deflate) {
    if (!decode_content_stream(b.cs, b.decoded)) die("the content stream does not decode");
    b.pieces = compress_pieces(b.decoded, b.cs.reset_interval_bytes());
  }

  const std::uint64_t bytes = b.cs.output_bytes();
  // All rows report the same byte count, the decoded size, so their MB/s compare directly. The
  // lambdas hold b by reference, so b has to outlive them.
  std::vector<Row> rows = {
      {"lzx", bytes, [&] { b.run_lzx(); }},
      {"reference", bytes, [&] { b.run_reference(); }},
      {"zlib", bytes, [&] { b.run_zlib(); }},
      {"libdeflate", bytes, [&] { b.run_libdeflate(); }},
      {"memcpy", bytes, [&] { b.run_memcpy(); }},
  };

  if (!only.empty()) {
    const Row* row = find_row(rows, only);
    if (row == nullptr) die("no row " + only);
    quire_bench_measured_pass(row);
    std::printf("%s: %llu output bytes (sink %u)\n", only.c_str(), static_cast<unsigned long long>(bytes), b.sink);
    return 0;
  }

  // Every decoder must give the same bytes before any is timed.
  std::vector<unsigned char> out(bytes);
  // Here each block goes to its place in the full stream, not into the reused interval, so that
  // the whole result can be compared with what decode_content_stream gave.
  for (std::size_t k = 0; k < b.cs.num_blocks(); ++k) {
    if (k % b.cs.blocks_per_reset == 0) ref::ReferenceLZXreset(b.reference);
    if (ref::ReferenceLZXdecompress(b.reference, b.cs.block_data(k), out.data() + k * b.cs.block_length,
                                    b.cs.block_size(k), static_cast<int>(b.cs.block_length)) != LZX_RESULT_OK)
      die("the reference decoder fails on block " + std::to_string(k));
  }
  if (out != b.decoded) die("LZXdecompress and the reference decoder disagree");
  std::vector<unsigned char> piece(b.pieces.piece_length);
  // Compares each piece with its slice of the decoded stream, for both libraries; the timed rows
  // check only status and length, not content.
  for (std::size_t i = 0; i < b.num_pieces(); ++i) {
    const unsigned char* in = b.pieces.data.data() + b.pieces.start[i];
    const std::size_t len = b.pieces.start[i + 1] - b.pieces.start[i];
    const std::size_t size = b.pieces.size_of(i);
    const unsigned char* expected = b.decoded.data() + i * b.pieces.piece_length;
    if (libdeflate_deflate_decompress(b.libdeflate, in, len, piece.data(), size, nullptr) != LIBDEFLATE_SUCCESS ||
        std::memcmp(piece.data(), expected, size) != 0)
      die("libdeflate does not give the decoded bytes back");
    inflateReset(&b.inflater);
    b.inflater.next_in = const_cast<unsigned char*>(in);
    b.inflater.avail_in = static_cast<uInt>(len);
    b.inflater.next_out = piece.data();
    b.inflater.avail_out = static_cast<uInt>(size);
    if (inflate(&b.inflater, Z_FINISH) != Z_STREAM_END || std::memcmp(piece.data(), expected, size) != 0)
      die("zlib does not give the decoded bytes back");
  }

  std::printf("archive %s: %zu blocks of %u bytes, reset every %u blocks, window 2^%d; %.1f MB out of %.1f MB LZX, "
              "%.1f MB deflate\n",
              archive.c_str(), b.cs.num_blocks(), b.cs.block_length, b.cs.blocks_per_reset, b.cs.window_bits,
              static_cast<double>(bytes) / 1e6, static_cast<double>(b.cs.compressed.size()) / 1e6,
              static_cast<double>(b.pieces.data.size()) / 1e6);
  std::printf("%d rounds, round-robin; speed ratios are best against best\n\n", rounds);
  std::vector<Timing> timings = run_round_robin(rows, rounds);
  print_speed_table(timings, {"zlib", "libdeflate"});
  bench_sink = b.sink;

  LZXteardown(b.lzx);
  ref::ReferenceLZXteardown(b.reference);
  libdeflate_free_decompressor(b.libdeflate);
  inflateEnd(&b.inflater);
  return 0;
}
