/*
 * Builds test input from one random generator, seeded once per call of sample_data and handed by
 * reference to the helpers, so the order of draws decides the bytes. Each helper appends exactly
 * the size asked for to the shared buffer, cutting its last piece short if need be. The mixed kind
 * can therefore chain them freely: each stretch starts where the one before ended and carries the
 * generator's state on.
 */
#include "sample_data.h"

#include <random>
#include <string>
#include <vector>

namespace quire::test {

namespace {

void append_text(Bytes& out, std::size_t size, std::mt19937& rng) {
  std::vector<std::string> words;
  // A vocabulary of only 300 words is what makes the text compress: the same strings keep coming
  // back as matches.
  for (int i = 0; i < 300; ++i) {
    std::string w;
    const int len = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  const char* tags[] = {"<p>", "</p>\n", "<a href=\"page", "\">", "</a>", "<li>", "<br>\n"};
  const std::size_t end = out.size() + size;
  while (out.size() < end) {
    std::string piece = rng() % 8 == 0 ? tags[rng() % 7] : words[rng() % words.size()] + (rng() % 10 ? " " : ". ");
    for (char c : piece) {
      if (out.size() == end) break;
      out.push_back(static_cast<std::uint8_t>(c));
    }
  }
}

void append_random(Bytes& out, std::size_t size, std::mt19937& rng) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
}

// Instructions of 1 to 6 bytes; a quarter are CALLs whose 32-bit operand is
// mostly a near relative target, sometimes any value.
void append_x86(Bytes& out, std::size_t size, std::mt19937& rng) {
  static const std::uint8_t prologue[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10};
  static const std::uint8_t ops[] = {0x8B, 0x89, 0x50, 0x58, 0xC3, 0x74, 0x75, 0x33, 0xFF, 0x00, 0x0F};
  const std::size_t end = out.size() + size;
  Bytes ins;
  while (out.size() < end) {
    ins.clear();
    const unsigned pick = rng() % 16;
    if (pick < 4) {
      // Seven in eight operands lie in -100000 to 99999; the eighth takes any 32 bits and may fall
      // outside what E8 translates.
      const std::int32_t rel = rng() % 8 ? static_cast<std::int32_t>(rng() % 200000) - 100000
                                         : static_cast<std::int32_t>(rng());
      ins.push_back(0xE8);
      // Least significant byte first, as x86 stores operands: -2 becomes FE FF FF FF.
      for (int k = 0; k < 4; ++k) ins.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(rel) >> (8 * k)));
    } else if (pick < 5) {
      ins.assign(std::begin(prologue), std::end(prologue));
    } else {
      ins.push_back(ops[rng() % std::size(ops)]);
      for (unsigned k = rng() % 4; k > 0; --k) ins.push_back(static_cast<std::uint8_t>(rng() % 8 ? rng() % 16 : rng()));
    }
    for (std::uint8_t b : ins) {
      if (out.size() == end) break;
      out.push_back(b);
    }
  }
}

}  // namespace

const char* sample_name(SampleKind kind) {
  switch (kind) {
    case SampleKind::kText: return "text";
    case SampleKind::kRandom: return "random";
    case SampleKind::kX86: return "x86";
    case SampleKind::kMixed: return "mixed";
  }
  return "?";
}

Bytes sample_data(SampleKind kind, std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  switch (kind) {
    case SampleKind::kText: append_text(out, size, rng); break;
    case SampleKind::kRandom: append_random(out, size, rng); break;
    case SampleKind::kX86: append_x86(out, size, rng); break;
    case SampleKind::kMixed:
      while (out.size() < size) {
        // A stretch is 4096 to 64095 bytes, cut to what is left. It is at least 1 inside the loop,
        // so the loop ends.
        const std::size_t n = std::min<std::size_t>(size - out.size(), 4096 + rng() % 60000);
        switch (rng() % 5) {
          case 0: append_text(out, n, rng); break;
          case 1: append_random(out, n, rng); break;
          case 2: append_x86(out, n, rng); break;
          // Two picks in five give a run of one byte, which is zero about two times in three.
          default: out.insert(out.end(), n, static_cast<std::uint8_t>(rng() % 3 ? 0 : rng())); break;
        }
      }
      break;
  }
  return out;
}

}  // namespace quire::test
