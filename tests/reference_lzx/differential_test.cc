// The library's decoder against the reference decoder: real archives' content
// streams, written streams of every block kind, and damaged and random input,
// compared call by call (results, output, record and window).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/block_cache.h"
#include "archive/handle.h"
#include "reference_lzx/differential.h"
#include "support/lzx_writer/compressor.h"

namespace {

using quire::reference_lzx::compare_decoders;
using quire::reference_lzx::FrameCall;
using quire::test::BlockKind;
using quire::test::Bytes;
using quire::test::CompressOptions;
using quire::test::LzxStream;

struct CallStream {
  int window_bits = 0;
  std::vector<FrameCall> calls;
};

// A call over stream bytes [begin, end), with the 2 bytes behind it as the
// stream has them (0 past its end).
FrameCall call_over(const Bytes& stream, std::size_t begin, std::size_t end, int outlen, bool reset) {
  FrameCall c;
  c.reset_before = reset;
  c.outlen = outlen;
  c.inlen = static_cast<int>(end - begin);
  c.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                 stream.begin() + static_cast<std::ptrdiff_t>(end));
  for (std::size_t i = end; i < end + 2; ++i) c.bytes.push_back(i < stream.size() ? stream[i] : 0);
  return c;
}

// The content stream of a fixture archive, block by block as its reader
// decodes it.
CallStream fixture_calls(const std::string& name) {
  const std::string path = std::string(QUIRE_FIXTURE_DIR) + "/" + name;
  CallStream cs;
  chmArchive* h = chm_open(path.c_str());
  if (h == nullptr || !h->compression_ready) {
    chm_close(h);
    return cs;
  }
  cs.window_bits = __builtin_ctz(h->lzx_window_size);
  const std::uint64_t block_length = h->reset_header.block_length;
  const std::uint64_t blocks = (h->reset_header.uncompressed_length + block_length - 1) / block_length;
  Bytes stream(h->content_entry.length);
  const std::uint64_t content_base = h->section0_base + h->content_entry.start;
  _chm_fetch_bytes(h, stream.data(), content_base, static_cast<std::uint32_t>(stream.size()));
  for (std::uint64_t b = 0; b < blocks; ++b) {
    std::uint64_t start = 0;
    std::int64_t len = 0;
    if (!_chm_get_cmpblock_bounds(h, b, &start, &len) || len < 0) break;
    const std::size_t begin = start - content_base;
    cs.calls.push_back(call_over(stream, begin, begin + static_cast<std::size_t>(len),
                                 static_cast<int>(block_length), b % h->blocks_per_reset == 0));
  }
  chm_close(h);
  return cs;
}

CallStream written_calls(const LzxStream& s, int window_bits) {
  CallStream cs;
  cs.window_bits = window_bits;
  for (std::size_t k = 0; k < s.frame_count(); ++k)
    cs.calls.push_back(call_over(s.bytes, s.frame_offsets[k], s.frame_offsets[k] + s.frame_size(k),
                                 static_cast<int>(s.frame_lengths[k]), false));
  return cs;
}

// Text with long and short repeats, runs of one byte, and x86-like stretches
// full of 0xE8 bytes.
Bytes sample(std::size_t size, std::uint32_t seed) {
  static const char* const words[] = {"<p>",   "</p>\n", "class ", "function ", "return ", "archive ",
                                      "      ", "decoder", "window", "=\"",      "\";",     "0123456789"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    switch (rng() % 8) {
      case 0:
        out.insert(out.end(), 1 + rng() % 40, static_cast<std::uint8_t>(rng()));
        break;
      case 1:
        for (int i = 0; i < 20; ++i) {
          out.push_back(0xE8);
          for (int j = 0; j < 4; ++j) out.push_back(static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0));
        }
        break;
      case 2:
        if (out.size() > 300) {
          const std::size_t from = out.size() - 1 - rng() % 300;
          for (std::size_t i = 0, n = 3 + rng() % 250; i < n; ++i) out.push_back(out[from + i % (out.size() - from)]);
        }
        break;
      default: {
        const std::string w = words[rng() % 12];
        out.insert(out.end(), w.begin(), w.end());
      }
    }
  }
  out.resize(size);
  return out;
}

TEST(Differential, FixtureContentStreamsAgreeBlockByBlock) {
  for (const char* name : {"NiniReference.chm", "site.chm", "manual.chm"}) {
    SCOPED_TRACE(name);
    const CallStream cs = fixture_calls(name);
    ASSERT_FALSE(cs.calls.empty());
    EXPECT_EQ(compare_decoders(cs.window_bits, cs.calls), "");
  }
}

TEST(Differential, WrittenStreamsOfEveryKindAgree) {
  struct Case {
    const char* what;
    int window_bits;
    BlockKind kind;
    std::int32_t e8_file_size;
    std::vector<std::uint32_t> frames;  // empty: 32768 bytes each
    std::vector<std::uint32_t> block_lengths;
  };
  const Case cases[] = {
      {"verbatim", 16, BlockKind::kVerbatim, 0, {}, {32768}},
      {"aligned, E8", 17, BlockKind::kAligned, 12000000, {}, {32768}},
      {"uncompressed, odd blocks", 15, BlockKind::kUncompressed, 0, {}, {1001, 0, 4095}},
      {"smallest, small frames", 15, BlockKind::kSmallest, 0, {333, 4096, 1, 7000, 8192, 12666}, {5000}},
      {"aligned, 2 MiB window, long blocks", 21, BlockKind::kAligned, 0, {}, {100000}},
      {"verbatim, tiny blocks", 18, BlockKind::kVerbatim, 9999, {}, {17, 300, 1}},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompressOptions options;
    options.window_bits = c.window_bits;
    options.block_kinds = {c.kind};
    options.block_lengths = c.block_lengths;
    options.e8_file_size = c.e8_file_size;
    std::size_t size = 150000;
    if (!c.frames.empty()) {
      options.frame_lengths = c.frames;
      size = 0;
      for (std::uint32_t f : c.frames) size += f;
    }
    const Bytes data = sample(size, seed++);
    const CallStream cs = written_calls(quire::test::compress(data, options), c.window_bits);
    EXPECT_EQ(compare_decoders(cs.window_bits, cs.calls), "");
  }
}

// Damage of one kind applied to a copy of the calls.
CallStream damaged(const CallStream& base, std::mt19937& rng) {
  CallStream cs = base;
  FrameCall& c = cs.calls[rng() % cs.calls.size()];
  switch (rng() % 7) {
    case 0:  // a few bits flipped
      for (int n = 1 + rng() % 4; n > 0 && c.inlen > 0; --n) c.bytes[rng() % c.bytes.size()] ^= 1u << (rng() % 8);
      break;
    case 1:  // a stretch overwritten
      if (c.inlen > 0) {
        const std::size_t at = rng() % c.bytes.size();
        const std::size_t end = std::min(c.bytes.size(), at + 1 + rng() % 64);
        for (std::size_t i = at; i < end; ++i) c.bytes[i] = static_cast<unsigned char>(rng());
      }
      break;
    case 2: {  // truncated: the readable bytes behind it are what followed
      const int cut = static_cast<int>(rng() % (c.inlen + 1));
      c.inlen -= cut;
      c.bytes.resize(static_cast<std::size_t>(c.inlen) + 2);
      break;
    }
    case 3:  // asking for another length
      c.outlen = static_cast<int>(rng() % 3 == 0 ? rng() % 100 : rng() % (2u * std::max(c.outlen, 0) + 2));
      if (rng() % 50 == 0) c.outlen -= 200;  // sometimes negative
      break;
    case 4:  // a reset where none belongs, or a missing one
      c.reset_before = !c.reset_before;
      break;
    case 5:  // a call repeated
      cs.calls.insert(cs.calls.begin() + (&c - cs.calls.data()), c);
      break;
    default:  // the 2 readable bytes behind the input changed
      if (c.bytes.size() >= 2) {
        c.bytes[c.bytes.size() - 1] = static_cast<unsigned char>(rng());
        c.bytes[c.bytes.size() - 2] = static_cast<unsigned char>(rng());
      }
      break;
  }
  return cs;
}

TEST(Differential, DamagedStreamsFailAndGoOnAlike) {
  CompressOptions aligned;
  aligned.window_bits = 16;
  aligned.block_kinds = {BlockKind::kAligned, BlockKind::kUncompressed, BlockKind::kVerbatim};
  aligned.block_lengths = {9000, 301, 20000};
  aligned.e8_file_size = 50000;
  const CallStream bases[] = {
      fixture_calls("site.chm"),
      written_calls(quire::test::compress(sample(120000, 77), aligned), 16),
  };
  const std::uint32_t seed = 20240601;
  std::mt19937 rng(seed);
  for (const CallStream& base : bases) {
    ASSERT_FALSE(base.calls.empty());
    for (int round = 0; round < 150; ++round) {
      CallStream cs = damaged(base, rng);
      if (rng() % 3 == 0) cs = damaged(cs, rng);
      // Short runs keep the whole-window comparisons cheap.
      if (cs.calls.size() > 12) cs.calls.resize(12);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
      ASSERT_EQ(compare_decoders(base.window_bits, cs.calls), "");
    }
  }
}

// Every way of cutting a frame short, the readable bytes behind the cut as
// the stream has them, and the next frame after it: the end of the input is
// where the fast decoder hands over to the exact one.
TEST(Differential, EveryTruncationOfAFrameAgrees) {
  CompressOptions mixed;
  mixed.window_bits = 15;
  mixed.block_kinds = {BlockKind::kVerbatim, BlockKind::kAligned, BlockKind::kUncompressed};
  mixed.block_lengths = {7001, 5000, 333};
  mixed.e8_file_size = 7777;
  const CallStream written = written_calls(quire::test::compress(sample(70000, 5), mixed), 15);
  const CallStream fixture = fixture_calls("NiniReference.chm");
  for (const CallStream* base : {&written, &fixture}) {
    ASSERT_GE(base->calls.size(), 3u);
    for (std::size_t k : {std::size_t{0}, std::size_t{1}}) {
      const FrameCall& whole = base->calls[k];
      for (int cut = 0; cut <= whole.inlen; ++cut) {
        if (cut > 300 && cut % 17 != 0) continue;  // near the end every cut, further in a sample
        std::vector<FrameCall> calls(base->calls.begin(), base->calls.begin() + static_cast<std::ptrdiff_t>(k) + 2);
        FrameCall& c = calls[k];
        c.inlen = whole.inlen - cut;
        c.bytes.resize(static_cast<std::size_t>(c.inlen) + 2);
        SCOPED_TRACE("frame " + std::to_string(k) + ", cut " + std::to_string(cut));
        ASSERT_EQ(compare_decoders(base->window_bits, calls), "");
      }
    }
  }
}

TEST(Differential, RandomBytesAgree) {
  const std::uint32_t seed = 99;
  std::mt19937 rng(seed);
  for (int round = 0; round < 400; ++round) {
    std::vector<FrameCall> calls;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k) {
      FrameCall c;
      c.reset_before = rng() % 4 == 0;
      c.inlen = static_cast<int>(rng() % 300);
      c.outlen = static_cast<int>(rng() % 5000);
      for (int i = 0; i < c.inlen + 2; ++i) c.bytes.push_back(static_cast<unsigned char>(rng() % 5 == 0 ? 0 : rng()));
      calls.push_back(std::move(c));
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    ASSERT_EQ(compare_decoders(15 + static_cast<int>(rng() % 7), calls), "");
  }
}

}  // namespace
