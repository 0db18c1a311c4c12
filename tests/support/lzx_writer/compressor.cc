/*
 * Compresses a buffer into one LZX stream in two passes per block: parse it into literals and
 * matches, then count the symbols, build the codes and write the items. The compress() function
 * checks the options, settles the frames and E8-translates a private copy before Compressor runs
 * over it. Blocks are handled strictly in order, because the hash chain, the frame cursor and the
 * repeated offsets r_ all carry over from one to the next. The offsets are tracked while parsing,
 * counting and writing, and the three must agree.
 */
#include "support/lzx_writer/compressor.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "support/lzx_writer/e8_transform.h"
#include "support/lzx_writer/huffman_code.h"
#include "support/lzx_writer/match_finder.h"

namespace quire::test {

namespace lf = lzx_format;

namespace {

// One parsed step: a literal (length 1, `value` the byte) or a match
// (length 2 or more, `value` the offset).
struct Item {
  std::uint32_t length;
  std::uint32_t value;
};

// Symbol counts of a parsed block and the bits its offsets need.
struct BlockStats {
  std::array<std::uint32_t, lf::kMainTreeSymbols> main{};
  std::array<std::uint32_t, lf::kLengthTreeSymbols> length{};
  std::array<std::uint32_t, lf::kAlignedSymbols> aligned{};
  std::uint64_t verbatim_offset_bits = 0;  // all extra bits, as a verbatim block sends them
  std::uint64_t aligned_plain_bits = 0;    // the plain part, as an aligned block sends them
};

// A block made ready for writing.
struct CodedBlock {
  std::vector<std::uint8_t> main_lengths;    // main_symbols entries
  std::vector<std::uint8_t> length_lengths;  // 249 entries
  std::array<std::uint8_t, 8> aligned_lengths{};
  std::uint64_t verbatim_bits = 0;
  std::uint64_t aligned_bits = 0;
};

// The sum runs over `lengths`, so `freqs` must have at least as many entries.
std::uint64_t code_cost(std::span<const std::uint32_t> freqs, std::span<const std::uint8_t> lengths) {
  std::uint64_t bits = 0;
  for (std::size_t s = 0; s < lengths.size(); ++s) bits += std::uint64_t{freqs[s]} * lengths[s];
  return bits;
}

// Counts the symbols of `items` as the writer will code them, starting from
// offsets `r` (left as they are after the block).
BlockStats count_symbols(const std::vector<Item>& items, lf::RepeatedOffsets& r) {
  BlockStats st;
  for (const Item& it : items) {
    if (it.length == 1) {
      ++st.main[it.value];
      continue;
    }
    // code_offset also moves r on, so items must be counted in the order they will be written.
    const lf::OffsetCode c = lf::code_offset(r, it.value);
    // Matches too long for the main symbol use the highest header value and send the rest as a
    // length symbol: with a minimum of 2 and 7 primary lengths, length 20 gives header 7 and
    // length symbol 11.
    const unsigned header = std::min(it.length - lf::kMinMatch, lf::kNumPrimaryLengths);
    ++st.main[lf::kNumChars + 8 * c.slot + header];
    if (header == lf::kNumPrimaryLengths) ++st.length[it.length - lf::kMinMatch - lf::kNumPrimaryLengths];
    // Slots 0 to 2 name a repeated offset and carry no extra bits.
    if (c.slot < 3) continue;
    const unsigned e = lf::kExtraBits[c.slot];
    st.verbatim_offset_bits += e;
    // An aligned block sends the low three extra bits as a symbol of the aligned code. With 5
    // extra bits, a verbatim block sends 5 plain bits, an aligned one 2 plain bits and a symbol.
    if (e >= 3) {
      st.aligned_plain_bits += e - 3;
      ++st.aligned[c.extra & 7];
    } else {
      st.aligned_plain_bits += e;
    }
  }
  return st;
}

CodedBlock code_block(const BlockStats& st, unsigned main_symbols) {
  CodedBlock b;
  // The count array has room for the largest main tree; only the first main_symbols entries exist
  // for this window size.
  b.main_lengths = limited_code_lengths(std::span(st.main).first(main_symbols), lf::kMainMaxCodeLen);
  b.length_lengths =
      limited_code_lengths(std::span(st.length).first(lf::kLengthHeaderSymbols), lf::kLengthMaxCodeLen);
  const std::vector<std::uint8_t> al = limited_code_lengths(st.aligned, lf::kAlignedMaxCodeLen);
  std::copy(al.begin(), al.end(), b.aligned_lengths.begin());
  const std::uint64_t symbols = code_cost(std::span(st.main).first(main_symbols), b.main_lengths) +
                                code_cost(std::span(st.length).first(lf::kLengthHeaderSymbols), b.length_lengths);
  // The trees cost about the same in both; a rough 4 bits a length.
  const std::uint64_t trees = 4 * (main_symbols + lf::kLengthHeaderSymbols) + 3 * 80;
  b.verbatim_bits = trees + symbols + st.verbatim_offset_bits;
  // The aligned estimate adds 24 bits for the aligned code's own eight lengths and replaces the
  // plain low bits with the cost of their symbols.
  b.aligned_bits = trees + 24 + symbols + st.aligned_plain_bits + code_cost(st.aligned, b.aligned_lengths);
  return b;
}

// Frame ends in increasing order; `end_after(pos)` is the first one past pos.
class FrameEnds {
 public:
  // Running totals: frames of 100 and 50 bytes give ends 100 and 150.
  explicit FrameEnds(const std::vector<std::uint32_t>& frames) {
    std::uint64_t end = 0;
    for (std::uint32_t len : frames) ends_.push_back(end += len);
  }
  // The cursor only moves forward, so pos must not decrease from one call to the next. Zero-length
  // frames are stepped over, and past the last end the result is pos itself, which leaves no room
  // for a match.
  std::uint64_t end_after(std::uint64_t pos) {
    while (next_ < ends_.size() && ends_[next_] <= pos) ++next_;
    return next_ < ends_.size() ? ends_[next_] : pos;
  }

 private:
  std::vector<std::uint64_t> ends_;
  std::size_t next_ = 0;
};

class Compressor {
 public:
  Compressor(std::span<const std::uint8_t> data, const CompressOptions& options,
             std::vector<std::uint32_t> frames)
      : data_(data),
        options_(options),
        writer_(options.window_bits, frames),
        finder_(data, lf::max_explicit_offset(options.window_bits), options.max_chain),
        frame_ends_(frames) {}

  // Lengths {10, 0} over 15 bytes give blocks of 10, 0 and 5. A zero length does not advance pos,
  // so the loop ends only because compress() refuses a list made up of zeros. Empty data writes no
  // block at all.
  LzxStream run() {
    writer_.stream_header(options_.e8_file_size);
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < data_.size(); ++k) {
      const std::uint32_t len = static_cast<std::uint32_t>(
          std::min<std::size_t>(options_.block_lengths[k % options_.block_lengths.size()], data_.size() - pos));
      block(options_.block_kinds[k % options_.block_kinds.size()], pos, len);
      pos += len;
    }
    return writer_.finish();
  }

 private:
  // Greedy parse of [start, start + len) from offsets r_; every position
  // is entered into the hash chain.
  std::vector<Item> parse(std::size_t start, std::uint32_t len) {
    std::vector<Item> items;
    // A working copy: the block may still be sent uncompressed, so r_ must not change here.
    lf::RepeatedOffsets r = r_;
    const std::size_t end = start + len;
    for (std::size_t pos = start; pos < end;) {
      // The match must stop at the block end, the frame end and the longest ordinary length,
      // whichever comes first. At position 32760 with a frame end at 32768, the limit is at most
      // 8.
      const auto limit = static_cast<std::uint32_t>(
          std::min<std::uint64_t>({end - pos, frame_ends_.end_after(pos) - pos, lf::kMaxOrdinaryMatch}));
      Match best;
      for (std::uint32_t off : {r.r0, r.r1, r.r2}) {
        const std::uint32_t n = finder_.match_length(pos, off, limit);
        // The strict comparison lets the earlier repeated offset win a tie.
        if (n >= 2 && n > best.length) best = {n, off};
      }
      const Match found = finder_.longest(pos, limit);
      // Against a repeated match of length 4, a found match of 5 loses and one of 6 wins.
      if (found.length > best.length + 1) best = found;  // a repeated offset is worth a byte
      if (best.length < 2) {
        items.push_back({1, data_[pos]});
        finder_.insert(pos++);
        continue;
      }
      items.push_back({best.length, best.offset});
      lf::code_offset(r, best.offset);
      // Positions inside the match are entered too, so later matches can start at any of them.
      for (std::uint32_t i = 0; i < best.length; ++i) finder_.insert(pos++);
    }
    return items;
  }

  void block(BlockKind kind, std::size_t start, std::uint32_t len) {
    const std::span<const std::uint8_t> bytes = data_.subspan(start, len);
    if (kind == BlockKind::kUncompressed) {
      // No parse happens on this path, but later blocks may still match into these bytes, so they
      // must enter the chain.
      for (std::size_t p = start; p < start + len; ++p) finder_.insert(p);
      return uncompressed(bytes);
    }
    const std::vector<Item> items = parse(start, len);
    lf::RepeatedOffsets r_after = r_;
    const CodedBlock coded = code_block(count_symbols(items, r_after), writer_.main_symbols());
    if (kind == BlockKind::kSmallest) {
      // Payload plus header, alignment, three 32-bit offsets and a pad byte: 100 bytes count as
      // 947 bits.
      const std::uint64_t raw_bits = 8 * std::uint64_t{len} + 27 + 16 + 96 + 8;
      const std::uint64_t best = std::min(coded.verbatim_bits, coded.aligned_bits);
      // parse() has already entered these positions, so they must not be inserted again. On a tie
      // the coded form is kept, and below verbatim wins over aligned.
      if (raw_bits < best) return uncompressed(bytes);
      kind = coded.aligned_bits < coded.verbatim_bits ? BlockKind::kAligned : BlockKind::kVerbatim;
    }
    if (kind == BlockKind::kAligned)
      writer_.aligned_block(len, coded.aligned_lengths, coded.main_lengths, coded.length_lengths);
    else
      writer_.verbatim_block(len, coded.main_lengths, coded.length_lengths);
    for (const Item& it : items) {
      if (it.length == 1)
        writer_.literal(static_cast<std::uint8_t>(it.value));
      else
        writer_.match(it.length, it.value);
    }
    r_ = r_after;
    // Compares the offsets predicted by counting with those the writer reached, since a mismatch
    // would make later repeated-offset matches decode wrongly.
    if (!(writer_.repeated_offsets() == r_)) throw std::logic_error("compress: repeated offsets diverged");
  }

  void uncompressed(std::span<const std::uint8_t> bytes) {
    // Offsets (10, 20, 30) become (20, 30, 10). r_ is changed before the header is written so that
    // the header and the next block's parse start from the same values.
    r_ = {r_.r1, r_.r2, r_.r0};
    writer_.uncompressed_block(static_cast<std::uint32_t>(bytes.size()), r_);
    writer_.raw(bytes);
  }

  // A view of the buffer owned by compress(), which must outlive this object, as must the options
  // below.
  std::span<const std::uint8_t> data_;
  const CompressOptions& options_;
  LzxWriter writer_;
  MatchFinder finder_;
  FrameEnds frame_ends_;
  lf::RepeatedOffsets r_;  // the decoder's R0-R2 between blocks
};

}  // namespace

LzxStream compress(std::span<const std::uint8_t> data, const CompressOptions& options) {
  // Both lists are indexed modulo their size, so neither may be empty.
  if (options.block_kinds.empty() || options.block_lengths.empty()) throw std::logic_error("compress: no blocks");
  if (std::all_of(options.block_lengths.begin(), options.block_lengths.end(), [](auto n) { return n == 0; }))
    throw std::logic_error("compress: every block length is 0");
  std::vector<std::uint32_t> frames =
      options.frame_lengths.empty() ? uniform_frames(data.size(), 32768) : options.frame_lengths;
  if (frames.empty()) frames.push_back(0);  // an empty stream is still one call's header

  // The transform rewrites its input in place, so it works on a copy of the caller's data.
  Bytes input(data.begin(), data.end());
  e8_encode(input, frames, options.e8_file_size);  // checks that the frames cover the data
  return Compressor(input, options, std::move(frames)).run();
}

}  // namespace quire::test
