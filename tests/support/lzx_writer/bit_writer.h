// Bit output in the LZX decoder's order: fields are written most significant
// bit first into 16-bit words, and each word is stored little-endian.
#ifndef QUIRE_TESTS_SUPPORT_LZX_WRITER_BIT_WRITER_H
#define QUIRE_TESTS_SUPPORT_LZX_WRITER_BIT_WRITER_H

#include <cassert>
#include <cstdint>
#include <vector>

namespace quire::test {

class BitWriter {
 public:
  // Appends the low `nbits` bits of `value` (nbits 0 to 32), first bit the
  // most significant of them.
  void put(std::uint32_t value, int nbits) {
    assert(nbits >= 0 && nbits <= 32);
    for (int i = nbits - 1; i >= 0; --i) {
      acc_ = static_cast<std::uint16_t>(acc_ << 1 | ((value >> i) & 1));
      if (++held_ == 16) flush_word();
    }
  }

  // Pads with zero bits to the next 16-bit boundary; nothing when already on one.
  void align16() {
    if (held_ != 0) put(0, 16 - held_);
  }

  // Appends a raw byte; only valid on a 16-bit boundary (uncompressed bodies,
  // repeated offsets, pad bytes).
  void put_byte(std::uint8_t b) {
    assert(held_ == 0);
    out_.push_back(b);
  }

  int bits_pending() const { return held_; }
  std::size_t size() const { return out_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t>& bytes() { return out_; }

 private:
  void flush_word() {
    out_.push_back(static_cast<std::uint8_t>(acc_ & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(acc_ >> 8));
    acc_ = 0;
    held_ = 0;
  }

  std::vector<std::uint8_t> out_;
  std::uint16_t acc_ = 0;
  int held_ = 0;
};

}  // namespace quire::test

#endif
