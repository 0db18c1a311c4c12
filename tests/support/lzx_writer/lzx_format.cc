/*
 * Turns match offsets into position slots plus extra bits, while keeping the caller's three recent
 * offsets in step. The repeated slots are tried first, and the explicit path is the fallback.
 */
#include "support/lzx_writer/lzx_format.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quire::test::lzx_format {

unsigned slot_of_formatted(std::uint32_t formatted) {
  if (formatted < 3) throw std::logic_error("lzx_format: formatted offsets start at 3");
  // Last slot whose base is not above the value.
  const auto it = std::upper_bound(kPositionBase.begin(), kPositionBase.end(), formatted);
  // The first base is 0, so the iterator is past the beginning. Formatted 7 lies between bases 6
  // and 8 and gives slot 5.
  return static_cast<unsigned>(it - kPositionBase.begin()) - 1;
}

OffsetCode code_explicit_offset(RepeatedOffsets& r, std::uint32_t offset) {
  if (offset == 0) throw std::logic_error("lzx_format: offset 0");
  const std::uint32_t formatted = offset + 2;
  const unsigned slot = slot_of_formatted(formatted);
  // Shift oldest first, or R0 would overwrite R1 before R2 takes it.
  r.r2 = r.r1;
  r.r1 = r.r0;
  r.r0 = offset;
  return {slot, formatted - kPositionBase[slot]};
}

std::uint32_t code_repeated_offset(RepeatedOffsets& r, unsigned slot) {
  switch (slot) {
    case 0: break;
    case 1: std::swap(r.r0, r.r1); break;
    case 2: std::swap(r.r0, r.r2); break;
    default: throw std::logic_error("lzx_format: repeated-offset slots are 0 to 2");
  }
  return r.r0;
}

OffsetCode code_offset(RepeatedOffsets& r, std::uint32_t offset) {
  // At 1, 1, 1 an offset of 1 takes slot 0.
  const unsigned slot = offset == r.r0 ? 0 : offset == r.r1 ? 1 : offset == r.r2 ? 2 : 3;
  if (slot == 3) return code_explicit_offset(r, offset);
  code_repeated_offset(r, slot);
  return {slot, 0};
}

}  // namespace quire::test::lzx_format
