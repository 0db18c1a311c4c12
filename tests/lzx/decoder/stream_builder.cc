// The writer's own checks catch mistaken tests; they stay on in every build.
#undef NDEBUG
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cassert>

namespace quire::test {

namespace {

// The position-slot rule, written out again on the writer's side.
unsigned slot_extra_bits(unsigned slot) {
  if (slot < 4) return 0;
  // Two slots share each width: slots 4 and 5 take 1 extra bit, slots 34 and 35 take 16, and from
  // slot 36 on the width stays at 17.
  if (slot < 36) return (slot - 2) / 2;
  return 17;
}

// A slot starts where the ranges of all lower slots end: slots 0 to 3 cover one value each, so
// slot 4 starts at 4, slot 5 at 6 and slot 6 at 8.
std::uint32_t slot_base(unsigned slot) {
  std::uint32_t base = 0;
  for (unsigned s = 1; s <= slot; ++s) base += std::uint32_t{1} << slot_extra_bits(s - 1);
  return base;
}

unsigned window_position_slots(int window_bits) {
  // Slot 36 starts at 2^18 and slots from there on cover 2^17 values each, so 2^20 needs 36 + 6
  // slots and 2^21 needs 36 + 14.
  if (window_bits == 20) return 42;
  if (window_bits == 21) return 50;
  return 2 * static_cast<unsigned>(window_bits);
}

}  // namespace

// Codes are numbered by length, then by symbol. Lengths {2, 1, 2} give symbol 1 the code 0, symbol
// 0 the code 10 and symbol 2 the code 11. Completeness is not checked, so tests can build unusable
// trees.
std::vector<std::uint32_t> canonical_codes(const Lengths& lengths) {
  std::vector<std::uint32_t> codes(lengths.size(), 0);
  std::uint32_t next = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    for (std::size_t sym = 0; sym < lengths.size(); ++sym)
      if (lengths[sym] == len) codes[sym] = next++;
    next <<= 1;
  }
  return codes;
}

// Six symbols need len = 3 with 2 codes one bit shorter: lengths 2, 2, 3, 3, 3, 3. A single symbol
// would get length 0, which means no code, hence the assert.
Lengths balanced_lengths(unsigned num_syms, const std::vector<unsigned>& symbols) {
  assert(symbols.size() >= 2);
  const auto k = static_cast<unsigned>(symbols.size());
  unsigned len = 0;
  while ((1u << len) < k) ++len;
  // (2^len - k) codes one bit shorter fill the code exactly.
  const unsigned shorter = (1u << len) - k;
  Lengths lengths(num_syms, 0);
  for (unsigned i = 0; i < k; ++i) lengths[symbols[i]] = static_cast<std::uint8_t>(i < shorter ? len - 1 : len);
  return lengths;
}

Lengths random_lengths(std::mt19937& rng, unsigned num_syms, const std::vector<unsigned>& symbols,
                       unsigned max_len) {
  // A tree of depth max_len has at most 2^max_len leaves; with more symbols the search for a leaf
  // to split would never end.
  assert(symbols.size() >= 2 && symbols.size() <= (std::size_t{1} << max_len));
  // Split a random leaf shallower than max_len until there is one per symbol.
  std::vector<unsigned> depths = {0};
  // Splitting turns one leaf of depth d into two of depth d + 1, so the code stays complete at
  // every step.
  while (depths.size() < symbols.size()) {
    std::size_t i;
    do i = rng() % depths.size();
    while (depths[i] >= max_len);
    const unsigned d = depths[i] + 1;
    depths[i] = d;
    depths.push_back(d);
  }
  std::shuffle(depths.begin(), depths.end(), rng);
  Lengths lengths(num_syms, 0);
  for (std::size_t i = 0; i < symbols.size(); ++i) lengths[symbols[i]] = static_cast<std::uint8_t>(depths[i]);
  return lengths;
}

std::vector<unsigned> symbol_range(unsigned from, unsigned to) {
  std::vector<unsigned> symbols;
  for (unsigned s = from; s < to; ++s) symbols.push_back(s);
  return symbols;
}

void Code::put(BitWriter& w, unsigned sym) const {
  // A symbol of length 0 has no code; writing it would add no bits and silently shift the rest of
  // the stream.
  assert(sym < lengths.size() && lengths[sym] != 0);
  w.put(codes[sym], lengths[sym]);
}

unsigned match_symbol(unsigned slot, unsigned length) {
  assert(length >= 2 && length <= 258);
  // Length 8 in slot 1 is 256 + 8 + 6 = 270. Lengths from 9 up share the value 7, and the caller
  // must then write length - 9 with the length tree.
  return 256 + slot * 8 + std::min(length - 2, 7u);
}

unsigned offset_slot(std::uint32_t offset) {
  assert(offset >= 1);
  // The first three slots mean repeated offsets, so new ones are shifted by 2. Offset 1 becomes 3,
  // in slot 3; offset 3 becomes 5, in slot 4 with value 1.
  const std::uint32_t formatted = offset + 2;
  unsigned slot = 3;
  while (slot_base(slot + 1) <= formatted) ++slot;
  return slot;
}

Lengths builder_pretree_lengths() {
  // Twelve codes of 4 bits and eight of 5 fill the code exactly: 12/16 + 8/32 = 1.
  Lengths lengths(20, 5);
  std::fill(lengths.begin(), lengths.begin() + 12, 4);
  return lengths;
}

StreamBuilder::StreamBuilder(int window_bits)
    : main_symbols_(256 + 8 * window_position_slots(window_bits)), pretree_(builder_pretree_lengths()) {}

void StreamBuilder::stream_header(bool e8, std::uint32_t translation_size) {
  w_.put(e8 ? 1 : 0, 1);
  if (e8) {
    w_.put(translation_size >> 16, 16);
    w_.put(translation_size & 0xFFFF, 16);
  }
}

void StreamBuilder::block_header(unsigned type, std::uint32_t block_length) {
  // The pad byte of an odd raw block waits until the next header or finish(), so after an
  // end_frame() it belongs to the next frame's input.
  if (pad_pending_) {
    w_.put_byte(0);
    pad_pending_ = false;
  }
  w_.put(type, 3);
  w_.put(block_length >> 8, 16);
  w_.put(block_length & 0xFF, 8);
  block_type_ = type;
}

// Lengths go out as plain differences, without runs. Going from 3 to 5 sends (3 + 17 - 5) % 17 =
// 15, and the decoder gets 3 - 15 + 17 = 5. Updating previous keeps the builder in step with the
// lengths the decoder saves.
void StreamBuilder::put_lengths(Lengths& previous, const Lengths& next, unsigned first, unsigned last) {
  for (unsigned k = 0; k < 20; ++k) w_.put(pretree_.lengths[k], 4);
  for (unsigned x = first; x < last; ++x) {
    assert(next[x] <= 16);
    // The decoder takes previous - q modulo 17.
    pretree_.put(w_, (previous[x] + 17u - next[x]) % 17);
    previous[x] = next[x];
  }
}

void StreamBuilder::compressed_trees(const Lengths& main, const Lengths& length) {
  assert(main.size() == main_symbols_);
  Lengths main_all(656, 0);
  std::copy(main.begin(), main.end(), main_all.begin());
  // Entry 249 stays 0, so a match of 258 bytes, which needs length symbol 249, trips the assert in
  // Code::put.
  Lengths length_all(250, 0);
  if (!length.empty()) {
    assert(length.size() == 249);
    std::copy(length.begin(), length.end(), length_all.begin());
  }
  // Literals, match symbols and length symbols are three separate runs, each with its own pretree,
  // and must go out in this order.
  put_lengths(prev_main_, main_all, 0, 256);
  put_lengths(prev_main_, main_all, 256, main_symbols_);
  put_lengths(prev_length_, length_all, 0, 249);
  main_ = Code(main_all);
  length_ = Code(length_all);
}

void StreamBuilder::verbatim_block(std::uint32_t block_length, const Lengths& main, const Lengths& length) {
  block_header(1, block_length);
  compressed_trees(main, length);
}

void StreamBuilder::aligned_block(std::uint32_t block_length, const Lengths& aligned, const Lengths& main,
                                  const Lengths& length) {
  assert(aligned.size() == 8);
  block_header(2, block_length);
  for (unsigned k = 0; k < 8; ++k) w_.put(aligned[k], 3);
  aligned_ = Code(aligned);
  compressed_trees(main, length);
}

void StreamBuilder::uncompressed_block(std::uint32_t block_length, std::uint32_t r0, std::uint32_t r1,
                                       std::uint32_t r2) {
  block_header(3, block_length);
  // 1 to 16 alignment bits, all ones so that a misplaced read shows.
  const int fill = 16 - w_.bits_pending();
  w_.put((1u << fill) - 1, fill);
  // The offsets are written as bytes, lowest first, once the fill has completed the 16-bit word.
  // Their values are not checked, so tests can plant any offset here.
  for (std::uint32_t r : {r0, r1, r2})
    for (int k = 0; k < 4; ++k) w_.put_byte(static_cast<std::uint8_t>(r >> (8 * k)));
  r_[0] = r0;
  r_[1] = r1;
  r_[2] = r2;
  pad_pending_ = (block_length & 1) != 0;
}

// One block's body may come in several calls with end_frame() between them. The total is not
// compared with the block length.
void StreamBuilder::raw(std::span<const std::uint8_t> bytes) {
  assert(block_type_ == 3);
  for (std::uint8_t b : bytes) {
    w_.put_byte(b);
    expected_.push_back(b);
  }
}

void StreamBuilder::literal(std::uint8_t byte) {
  main_.put(w_, byte);
  expected_.push_back(byte);
}

void StreamBuilder::copy_match(unsigned length, std::uint32_t offset) {
  assert(offset >= 1 && offset <= expected_.size());
  // Copying byte by byte lets a match read its own output: after "abcd", length 4 at offset 2
  // gives "cdcd".
  for (unsigned k = 0; k < length; ++k) expected_.push_back(expected_[expected_.size() - offset]);
}

void StreamBuilder::match(unsigned length, std::uint32_t offset) {
  const unsigned slot = offset_slot(offset);
  main_.put(w_, match_symbol(slot, length));
  if (length - 2 >= 7) length_.put(w_, length - 9);
  const unsigned extra = slot_extra_bits(slot);
  const std::uint32_t value = offset + 2 - slot_base(slot);
  // Aligned blocks send the low 3 offset bits through the aligned tree. Offset 100 is 102 in slot
  // 13, base 96, so the value is 6 in 5 bits: 0 in 2 plain bits, then aligned symbol 6.
  if (block_type_ == 2 && extra >= 3) {
    if (extra > 3) w_.put(value >> 3, static_cast<int>(extra - 3));
    aligned_.put(w_, value & 7);
  } else if (extra > 0) {
    w_.put(value, static_cast<int>(extra));
  }
  r_[2] = r_[1];
  r_[1] = r_[0];
  r_[0] = offset;
  copy_match(length, offset);
}

void StreamBuilder::repeat_match(unsigned length, unsigned slot) {
  assert(slot <= 2);
  main_.put(w_, match_symbol(slot, length));
  if (length - 2 >= 7) length_.put(w_, length - 9);
  // This is a swap, not a rotation: slot 2 turns 5, 6, 7 into 7, 6, 5.
  if (slot != 0) std::swap(r_[0], r_[slot]);
  copy_match(length, r_[0]);
}

// Neither the expected output nor the offsets follow a symbol written this way, so the caller has
// to account for its bytes.
void StreamBuilder::main_symbol(unsigned sym) { main_.put(w_, sym); }

void StreamBuilder::end_frame() {
  w_.align16();
  frames_.push_back(Frame{frame_in_begin_, w_.size(), static_cast<int>(expected_.size() - frame_out_begin_)});
  frame_in_begin_ = w_.size();
  frame_out_begin_ = expected_.size();
}

void StreamBuilder::finish() {
  // A frame is recorded here only if output came since the last one. The bytes added below lie
  // behind its in_end.
  if (expected_.size() != frame_out_begin_) end_frame();
  w_.align16();
  if (pad_pending_) w_.put_byte(0);
  w_.put_byte(0);
  w_.put_byte(0);
}

int decode_frame(LZXdecoder* d, const Bytes& stream, const Frame& f, Bytes& out) {
  const std::size_t inlen = f.in_end - f.in_begin;
  // The copy ends right after the 2 read-ahead bytes, so a memory checker can notice a read beyond
  // them.
  const Bytes in = exact_copy(std::span(stream).subspan(f.in_begin), inlen + 2);
  out.assign(static_cast<std::size_t>(f.outlen), 0);
  return LZXdecompress(d, in.data(), out.data(), static_cast<int>(inlen), f.outlen);
}

Bytes decode_frames(LZXdecoder* d, const Bytes& stream, const std::vector<Frame>& frames) {
  Bytes out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes frame_out;
    // A failing frame is reported but does not stop the loop, and its buffer still joins the
    // result.
    EXPECT_EQ(decode_frame(d, stream, frames[i], frame_out), LZX_RESULT_OK) << "frame " << i;
    out.insert(out.end(), frame_out.begin(), frame_out.end());
  }
  return out;
}

StreamBuilder random_stream(std::uint32_t seed, int window_bits, std::size_t total, int frame_size) {
  std::mt19937 rng(seed);
  auto between = [&rng](std::uint32_t lo, std::uint32_t hi) { return lo + rng() % (hi - lo + 1); };
  StreamBuilder s(window_bits);
  const std::uint32_t window_size = std::uint32_t{1} << window_bits;
  s.stream_header(false);
  std::size_t produced = 0;
  std::uint32_t frame_left = static_cast<std::uint32_t>(frame_size);
  // A full frame is closed only when more data follows, which leaves the last one to finish().
  auto next_frame_if_full = [&] {
    if (frame_left != 0) return;
    s.end_frame();
    frame_left = static_cast<std::uint32_t>(frame_size);
  };
  while (produced < total) {
    next_frame_if_full();  // a header after a frame's last byte belongs to the next frame
    const unsigned type = between(1, 3);
    const std::uint32_t length =
        rng() % 8 == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::size_t>(between(1, 6000), total - produced));
    // Reachable offsets: no further back than the stream has gone, nor than the window.
    const auto reach = [&] { return static_cast<std::uint32_t>(std::min<std::size_t>(s.expected().size(), window_size)); };
    if (type == 3) {
      auto r = [&] { return reach() == 0 ? 1u : between(1, reach()); };
      s.uncompressed_block(length, r(), r(), r());
    } else {
      const Lengths main = random_lengths(rng, s.main_symbols(), symbol_range(0, s.main_symbols()), 16);
      const Lengths length_tree = random_lengths(rng, 249, symbol_range(0, 249), 16);
      if (type == 1)
        s.verbatim_block(length, main, length_tree);
      else
        s.aligned_block(length, random_lengths(rng, 8, symbol_range(0, 8), 7), main, length_tree);
    }
    std::uint32_t block_left = length;
    while (block_left > 0) {
      next_frame_if_full();
      // A raw piece or match must fit in what is left of both the block and the frame.
      const std::uint32_t room = std::min(block_left, frame_left);
      std::uint32_t n = 1;
      if (type == 3) {
        n = between(1, room);
        Bytes body(n);
        for (auto& b : body) b = static_cast<std::uint8_t>(rng());
        s.raw(body);
      } else if (reach() == 0 || room < 2 || rng() % 3 == 0) {
        s.literal(static_cast<std::uint8_t>(rng()));
      } else {
        n = between(2, std::min(room, 257u));  // 258 would need length symbol 249
        const unsigned slot = rng() % 4;
        // Slot 3, or a repeated offset out of reach, falls through to a new offset. Half of those
        // are at most 64, which makes overlapping copies likely.
        if (slot < 3 && s.R(static_cast<int>(slot)) <= reach())
          s.repeat_match(n, slot);
        else
          s.match(n, rng() % 2 == 0 ? between(1, std::min(reach(), 64u)) : between(1, reach()));
      }
      block_left -= n;
      frame_left -= n;
      produced += n;
    }
  }
  s.finish();
  return s;
}

Bytes exact_copy(std::span<const std::uint8_t> bytes, std::size_t size) {
  // Input shorter than size is followed by zeros, and longer input is cut.
  Bytes copy(size, 0);
  std::copy_n(bytes.begin(), std::min(size, bytes.size()), copy.begin());
  return copy;
}

}  // namespace quire::test
