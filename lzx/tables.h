// The constant position-slot tables and the number of slots per window.
//
// A match offset is coded as a position slot (part of the main symbol) and
// extra_bits[slot] further bits; position_base[slot] is the smallest offset
// code of the slot. The standard rule: extra_bits is 0 for slots 0 to 3,
// (slot - 2) / 2 for slots 4 to 35 and 17 from slot 36 on; position_base[0]
// is 0 and each further base is the previous one plus 2^(previous extra_bits).
#ifndef QUIRE_LZX_TABLES_H
#define QUIRE_LZX_TABLES_H

#include <array>
#include <cstdint>

namespace quire::lzx {

inline constexpr unsigned NUM_POSITION_SLOT_ROWS = 51;

inline constexpr std::array<std::uint8_t, NUM_POSITION_SLOT_ROWS> extra_bits = [] {
  std::array<std::uint8_t, NUM_POSITION_SLOT_ROWS> bits{};
  for (unsigned slot = 0; slot < NUM_POSITION_SLOT_ROWS; ++slot) {
    if (slot < 4)
      bits[slot] = 0;
    else if (slot < 36)
      bits[slot] = static_cast<std::uint8_t>((slot - 2) / 2);
    else
      bits[slot] = 17;
  }
  return bits;
}();

inline constexpr std::array<std::uint32_t, NUM_POSITION_SLOT_ROWS> position_base = [] {
  std::array<std::uint32_t, NUM_POSITION_SLOT_ROWS> base{};
  for (unsigned slot = 1; slot < NUM_POSITION_SLOT_ROWS; ++slot)
    base[slot] = base[slot - 1] + (std::uint32_t{1} << extra_bits[slot - 1]);
  return base;
}();

static_assert(position_base[0] == 0 && extra_bits[0] == 0);
static_assert(position_base[3] == 3 && extra_bits[3] == 0);
static_assert(position_base[4] == 4 && extra_bits[4] == 1);
static_assert(position_base[5] == 6 && extra_bits[5] == 1);
static_assert(position_base[6] == 8 && extra_bits[6] == 2);
static_assert(position_base[10] == 32 && extra_bits[10] == 4);
static_assert(position_base[20] == 1024 && extra_bits[20] == 9);
static_assert(position_base[35] == 196608 && extra_bits[35] == 16);
static_assert(position_base[36] == 262144 && extra_bits[36] == 17);
static_assert(position_base[37] == 393216 && extra_bits[37] == 17);
static_assert(position_base[50] == 2097152 && extra_bits[50] == 17);

// Per slot, what a match decoder needs in one place: position_base[slot] - 2
// (the offset of the slot's smallest code; slot 3: offset 1) and the number
// of extra bits. Slots 0 to 2 stand for the repeated offsets and have none.
struct SlotCode {
  std::uint32_t first_offset;
  std::uint32_t extra_bits;
};
inline constexpr std::array<SlotCode, NUM_POSITION_SLOT_ROWS> slot_codes = [] {
  std::array<SlotCode, NUM_POSITION_SLOT_ROWS> codes{};
  for (unsigned slot = 3; slot < NUM_POSITION_SLOT_ROWS; ++slot)
    codes[slot] = SlotCode{position_base[slot] - 2, extra_bits[slot]};
  return codes;
}();

// Position slots of a window of 2^window bytes (window 15 to 21): 2 x window,
// except 42 for 20 and 50 for 21.
constexpr unsigned position_slots(int window) {
  if (window == 20) return 42;
  if (window == 21) return 50;
  return 2 * static_cast<unsigned>(window);
}

static_assert(256 + 8 * position_slots(15) == 496);
static_assert(256 + 8 * position_slots(20) == 592);
static_assert(256 + 8 * position_slots(21) == 656);

}  // namespace quire::lzx

#endif
