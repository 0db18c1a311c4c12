#include "support/lzx_writer/lzx_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quire::test {

namespace lf = lzx_format;

namespace {

[[noreturn]] void misuse(const std::string& what) { throw std::logic_error("LzxWriter: " + what); }

}  // namespace

std::vector<std::uint32_t> uniform_frames(std::uint64_t total, std::uint32_t frame_length) {
  if (frame_length == 0) misuse("frame length 0");
  std::vector<std::uint32_t> frames;
  for (std::uint64_t done = 0; done < total; done += frame_length)
    frames.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(frame_length, total - done)));
  return frames;
}

LzxWriter::LzxWriter(int window_bits, std::vector<std::uint32_t> frame_lengths)
    : window_bits_(window_bits), frames_(std::move(frame_lengths)) {
  if (window_bits < lf::kMinWindowBits || window_bits > lf::kMaxWindowBits) misuse("window bits 15 to 21");
  if (frames_.empty()) misuse("a stream needs at least one frame");
  window_size_ = std::uint32_t{1} << window_bits;
  main_symbols_ = lf::main_symbols(window_bits);
  // The decoder refuses a frame that would wrap around the window's end.
  std::uint64_t start = 0;
  for (std::uint32_t len : frames_) {
    if (start % window_size_ + len > window_size_) misuse("a frame wraps around the end of the window");
    start += len;
  }
  frame_offsets_.push_back(0);
  frame_end_ = frames_[0];
  main_lengths_.assign(lf::kMainTreeSymbols + lf::kLengthArraySpare, 0);
  length_lengths_.assign(lf::kLengthTreeSymbols + lf::kLengthArraySpare, 0);
}

void LzxWriter::stream_header(std::int32_t e8_file_size) {
  if (header_written_ || bit_count() != 0) misuse("the stream header comes first, once");
  const auto size = static_cast<std::uint32_t>(e8_file_size);
  bits_.put(size != 0, 1);
  if (size != 0) {
    bits_.put(size >> 16, 16);
    bits_.put(size & 0xFFFF, 16);
  }
  header_written_ = true;
}

// Frames whose output is complete are closed before anything that belongs
// to later output: the bits are aligned and the next frame starts there.
void LzxWriter::close_full_frames() {
  while (pos_ == frame_end_) {
    if (frame_index_ + 1 >= frames_.size()) misuse("output past the last frame");
    bits_.align16();
    ++frame_index_;
    frame_offsets_.push_back(bits_.size());
    frame_end_ += frames_[frame_index_];
  }
}

//   3 bits  block type
//  24 bits  block length, sent as 16 bits then 8
// preceded by the pad byte of an odd uncompressed block just ended.
void LzxWriter::begin_header(BlockType type, std::uint32_t length) {
  if (!header_written_) misuse("block before the stream header");
  if (block_remaining_ != 0) misuse("block header before the previous block is complete");
  if (length >= (1u << 24)) misuse("block length above 24 bits");
  close_full_frames();
  if (block_type_ == static_cast<std::uint8_t>(BlockType::kUncompressed) && (cur_block_length_ & 1))
    bits_.put_byte(0);
  bits_.put(static_cast<std::uint32_t>(type), 3);
  bits_.put(length >> 8, 16);
  bits_.put(length & 0xFF, 8);
  block_type_ = static_cast<std::uint8_t>(type);
  cur_block_length_ = block_remaining_ = length;
}

//  20 x 4 bits  pretree lengths, built from the symbols the ops use
//  per op       pretree symbol; 17: 4 bits z; 18: 5 bits z; 19: 1 bit z and
//               a second pretree symbol
void LzxWriter::write_lengths(std::vector<std::uint8_t>& lengths, std::size_t first, std::size_t last,
                              std::span<const PretreeOp> ops) {
  apply_length_ops(lengths, first, last, ops);  // validates the ops before anything is written
  std::array<std::uint32_t, lf::kPretreeSymbols> freqs{};
  for (const PretreeOp& op : ops) {
    ++freqs[op.symbol];
    if (op.symbol == 19) ++freqs[op.diff];
  }
  const CanonicalCode pretree = canonical_code(limited_code_lengths(freqs, lf::kPretreeMaxCodeLen));
  for (std::uint8_t len : pretree.lengths) bits_.put(len, 4);
  for (const PretreeOp& op : ops) {
    put_symbol(pretree, op.symbol, "pretree");
    if (op.symbol == 17) bits_.put(op.count - 4u, 4);
    if (op.symbol == 18) bits_.put(op.count - 20u, 5);
    if (op.symbol == 19) {
      bits_.put(op.count - 4u, 1);
      put_symbol(pretree, op.diff, "pretree");
    }
  }
}

void LzxWriter::compressed_block(BlockType type, std::uint32_t length, const HeaderLengthOps& ops,
                                 const std::array<std::uint8_t, 8>& aligned_lengths) {
  if (type != BlockType::kVerbatim && type != BlockType::kAligned) misuse("compressed blocks are types 1 and 2");
  begin_header(type, length);
  if (type == BlockType::kAligned) {
    for (std::uint8_t len : aligned_lengths) {
      if (len > lf::kAlignedMaxCodeLen) misuse("aligned lengths are 3-bit fields");
      bits_.put(len, 3);
    }
    aligned_code_ = canonical_code(aligned_lengths);
  }
  write_lengths(main_lengths_, 0, lf::kNumChars, ops.main_chars);
  write_lengths(main_lengths_, lf::kNumChars, main_symbols_, ops.main_matches);
  main_code_ = canonical_code(std::span(main_lengths_).first(lf::kMainTreeSymbols));
  if (main_lengths_[lf::kE8Byte] != 0) e8_active_ = true;
  write_lengths(length_lengths_, 0, lf::kLengthHeaderSymbols, ops.lengths);
  length_code_ = canonical_code(std::span(length_lengths_).first(lf::kLengthTreeSymbols));
}

HeaderLengthOps LzxWriter::plan_header(std::span<const std::uint8_t> main_lengths,
                                       std::span<const std::uint8_t> length_lengths) const {
  if (main_lengths.size() != main_symbols_) misuse("main lengths need main_symbols entries");
  if (length_lengths.size() != lf::kLengthHeaderSymbols) misuse("length lengths need 249 entries");
  // The planned ops never run past their range, so each range is coded
  // against the lengths as they are now.
  const std::span<const std::uint8_t> old_main(main_lengths_), old_len(length_lengths_);
  HeaderLengthOps ops;
  ops.main_chars = plan_length_ops(old_main.first(lf::kNumChars), main_lengths.first(lf::kNumChars));
  ops.main_matches = plan_length_ops(old_main.subspan(lf::kNumChars, main_symbols_ - lf::kNumChars),
                                     main_lengths.subspan(lf::kNumChars));
  ops.lengths = plan_length_ops(old_len.first(lf::kLengthHeaderSymbols), length_lengths);
  return ops;
}

void LzxWriter::verbatim_block(std::uint32_t length, std::span<const std::uint8_t> main_lengths,
                               std::span<const std::uint8_t> length_lengths) {
  compressed_block(BlockType::kVerbatim, length, plan_header(main_lengths, length_lengths));
}

void LzxWriter::aligned_block(std::uint32_t length, const std::array<std::uint8_t, 8>& aligned_lengths,
                              std::span<const std::uint8_t> main_lengths,
                              std::span<const std::uint8_t> length_lengths) {
  compressed_block(BlockType::kAligned, length, plan_header(main_lengths, length_lengths), aligned_lengths);
}

//  3 + 24 bits  type and length
//  1-16 bits    zero up to the next 16-bit boundary, a whole word when the
//               length already ends on one
//  12 bytes     R0, R1, R2, 32-bit little-endian
// then the raw bytes, then a pad byte when the length is odd (written with
// the next block header).
void LzxWriter::uncompressed_block(std::uint32_t length, lf::RepeatedOffsets offsets) {
  begin_header(BlockType::kUncompressed, length);
  if (bits_.bits_pending() == 0)
    bits_.put(0, 16);
  else
    bits_.align16();
  for (std::uint32_t r : {offsets.r0, offsets.r1, offsets.r2})
    for (int k = 0; k < 4; ++k) bits_.put_byte(static_cast<std::uint8_t>(r >> (8 * k)));
  r_ = offsets;
  e8_active_ = true;
}

void LzxWriter::require_output(std::uint32_t n, bool compressed) {
  const bool is_compressed = block_type_ == static_cast<std::uint8_t>(BlockType::kVerbatim) ||
                             block_type_ == static_cast<std::uint8_t>(BlockType::kAligned);
  if (compressed != is_compressed)
    misuse(compressed ? "symbol outside a compressed block" : "raw bytes outside an uncompressed block");
  if (n > block_remaining_) misuse("output past the end of the block");
  close_full_frames();
  if (n > frame_end_ - pos_) misuse("output past the end of the frame");
}

void LzxWriter::put_symbol(const CanonicalCode& code, unsigned symbol, const char* tree) {
  if (symbol >= code.lengths.size() || code.lengths[symbol] == 0)
    misuse(std::string(tree) + " symbol " + std::to_string(symbol) + " has no code");
  bits_.put(code.codes[symbol], code.lengths[symbol]);
}

void LzxWriter::literal(std::uint8_t byte) {
  require_output(1, true);
  put_symbol(main_code_, byte, "main");
  pos_ += 1;
  block_remaining_ -= 1;
}

// In the bit stream: main symbol 256 + 8 x slot + min(length - 2, 7); the
// length symbol length - 9 when the header is 7; the offset's extra bits.
// Extra bits in an aligned-offset block, for e = extra_bits[slot]:
//   e > 3   e - 3 plain bits (extra >> 3), then the aligned symbol extra & 7
//   e = 3   the aligned symbol alone
//   e < 3   e plain bits
void LzxWriter::emit_match(std::uint32_t length, lf::OffsetCode coded, std::uint32_t offset) {
  if (length < lf::kMinMatch || length > lf::kMaxMatch) misuse("match length 2 to 258");
  require_output(length, true);
  if (offset == 0 || offset > pos_ || offset > window_size_) misuse("match offset outside the data written");
  const unsigned header = std::min(length - lf::kMinMatch, lf::kNumPrimaryLengths);
  put_symbol(main_code_, lf::kNumChars + 8 * coded.slot + header, "main");
  if (header == lf::kNumPrimaryLengths) put_symbol(length_code_, length - lf::kMinMatch - lf::kNumPrimaryLengths, "length");
  if (coded.slot >= 3) {
    const unsigned e = lf::kExtraBits[coded.slot];
    if (block_type_ == static_cast<std::uint8_t>(BlockType::kAligned) && e >= 3) {
      bits_.put(coded.extra >> 3, static_cast<int>(e - 3));
      put_symbol(aligned_code_, coded.extra & 7, "aligned");
    } else {
      bits_.put(coded.extra, static_cast<int>(e));
    }
  }
  pos_ += length;
  block_remaining_ -= length;
}

void LzxWriter::match(std::uint32_t length, std::uint32_t offset) {
  emit_match(length, lf::code_offset(r_, offset), offset);
}

void LzxWriter::match_explicit(std::uint32_t length, std::uint32_t offset) {
  emit_match(length, lf::code_explicit_offset(r_, offset), offset);
}

void LzxWriter::match_repeated(std::uint32_t length, unsigned slot) {
  const std::uint32_t offset = lf::code_repeated_offset(r_, slot);
  emit_match(length, {slot, 0}, offset);
}

void LzxWriter::raw(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  if (bytes.size() > block_remaining_) misuse("raw bytes past the end of the block");
  while (done < bytes.size()) {
    require_output(1, false);
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes.size() - done, frame_end_ - pos_));
    for (std::uint32_t i = 0; i < n; ++i) bits_.put_byte(bytes[done + i]);
    done += n;
    pos_ += n;
    block_remaining_ -= n;
  }
}

LzxStream LzxWriter::finish() {
  if (!header_written_) misuse("finish before the stream header");
  if (block_remaining_ != 0) misuse("finish inside a block");
  // Nothing reads the pad byte of a last odd uncompressed block; it is
  // written anyway, as the block's format has it.
  if (block_type_ == static_cast<std::uint8_t>(BlockType::kUncompressed) && (cur_block_length_ & 1))
    bits_.put_byte(0);
  bits_.align16();
  if (pos_ != frame_end_) misuse("finish before the frame's output is complete");
  while (frame_index_ + 1 < frames_.size()) {  // trailing empty frames get empty data
    ++frame_index_;
    frame_offsets_.push_back(bits_.size());
    frame_end_ += frames_[frame_index_];
    if (pos_ != frame_end_) misuse("finish before every frame's output is written");
  }
  LzxStream stream;
  stream.bytes = std::move(bits_.bytes());
  stream.frame_offsets = std::move(frame_offsets_);
  stream.frame_lengths = frames_;
  return stream;
}

}  // namespace quire::test
