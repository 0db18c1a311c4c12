// The LZX stream's constants as an encoder sees them: tree sizes, position
// slots, and how a match offset becomes a slot plus extra bits. Written from
// the format's description, independently of the decoder's own tables, so
// that a round trip checks one against the other.
#ifndef QUIRE_TESTS_SUPPORT_LZX_WRITER_LZX_FORMAT_H
#define QUIRE_TESTS_SUPPORT_LZX_WRITER_LZX_FORMAT_H

#include <array>
#include <cstdint>

namespace quire::test::lzx_format {

inline constexpr int kMinWindowBits = 15;
inline constexpr int kMaxWindowBits = 21;

inline constexpr unsigned kNumChars = 256;            // main symbols below this are literals
inline constexpr unsigned kMainTreeSymbols = 656;      // the main table is built over all of them
inline constexpr unsigned kLengthTreeSymbols = 250;    // the length table is built over all of them
inline constexpr unsigned kLengthHeaderSymbols = 249;  // lengths a header carries: 0 to 248
inline constexpr unsigned kPretreeSymbols = 20;
inline constexpr unsigned kAlignedSymbols = 8;
inline constexpr unsigned kLengthArraySpare = 64;      // room for runs that overshoot a range

inline constexpr unsigned kMainMaxCodeLen = 16;
inline constexpr unsigned kLengthMaxCodeLen = 16;
inline constexpr unsigned kPretreeMaxCodeLen = 15;  // a 4-bit field
inline constexpr unsigned kAlignedMaxCodeLen = 7;   // a 3-bit field

inline constexpr unsigned kMinMatch = 2;
inline constexpr unsigned kNumPrimaryLengths = 7;     // length header 7 means "see the length tree"
inline constexpr unsigned kMaxMatch = 258;            // 2 + 7 + 249
inline constexpr unsigned kMaxOrdinaryMatch = 257;    // without a code for length symbol 249
inline constexpr unsigned kE8Byte = 0xE8;
inline constexpr unsigned kNumSlotsMax = 51;

inline constexpr std::uint32_t kE8FrameLimit = 32768;  // frames after a reset that are translated
inline constexpr std::uint32_t kE8Tail = 10;           // last bytes of a frame never examined

enum class BlockType : std::uint8_t { kVerbatim = 1, kAligned = 2, kUncompressed = 3 };

// Extra bits per position slot: 0 for slots 0-3, (slot - 2) / 2 for 4-35,
// 17 from 36 on.
constexpr std::array<std::uint8_t, kNumSlotsMax> make_extra_bits() {
  std::array<std::uint8_t, kNumSlotsMax> e{};
  for (unsigned s = 0; s < kNumSlotsMax; ++s)
    e[s] = static_cast<std::uint8_t>(s < 4 ? 0 : s < 36 ? (s - 2) / 2 : 17);
  return e;
}
inline constexpr std::array<std::uint8_t, kNumSlotsMax> kExtraBits = make_extra_bits();

// Smallest formatted offset (offset + 2) of each slot.
constexpr std::array<std::uint32_t, kNumSlotsMax> make_position_base() {
  std::array<std::uint32_t, kNumSlotsMax> b{};
  for (unsigned s = 1; s < kNumSlotsMax; ++s) b[s] = b[s - 1] + (1u << kExtraBits[s - 1]);
  return b;
}
inline constexpr std::array<std::uint32_t, kNumSlotsMax> kPositionBase = make_position_base();
static_assert(kPositionBase[4] == 4 && kPositionBase[20] == 1024 && kPositionBase[36] == 262144 &&
              kPositionBase[50] == 2097152);

// Position slots of a window: 2 x window bits, but 42 for 20 and 50 for 21.
constexpr unsigned position_slots(int window_bits) {
  return window_bits == 21 ? 50 : window_bits == 20 ? 42 : 2 * static_cast<unsigned>(window_bits);
}
// Main-tree lengths a block header carries.
constexpr unsigned main_symbols(int window_bits) { return kNumChars + 8 * position_slots(window_bits); }
static_assert(main_symbols(15) == 496 && main_symbols(20) == 592 && main_symbols(21) == 656);

// Largest offset a window's slots can code explicitly: the top slot's last
// formatted value minus 2 (window size - 3 for every window).
constexpr std::uint32_t max_explicit_offset(int window_bits) {
  const unsigned top = position_slots(window_bits) - 1;
  return kPositionBase[top] + (1u << kExtraBits[top]) - 1 - 2;
}
static_assert(max_explicit_offset(15) == 32765 && max_explicit_offset(21) == 2097149);

// The three most recent offsets, R0 the newest; 1, 1, 1 at a stream's start.
struct RepeatedOffsets {
  std::uint32_t r0 = 1, r1 = 1, r2 = 1;
  bool operator==(const RepeatedOffsets&) const = default;
};

// A match offset as coded: its slot and, for slots from 3 on, the value of
// its extra bits (formatted offset - position base; slot 3 has none).
struct OffsetCode {
  unsigned slot;
  std::uint32_t extra;
};

// The slot of a formatted offset (offset + 2, at least 3).
unsigned slot_of_formatted(std::uint32_t formatted);

// Codes `offset` explicitly (slot 3 or above) and moves the offsets on as
// the decoder does: R2 = R1, R1 = R0, R0 = offset.
OffsetCode code_explicit_offset(RepeatedOffsets& r, std::uint32_t offset);

// Codes a repeated offset: slot 0 keeps R0-R2, slot 1 exchanges R0 and R1,
// slot 2 exchanges R0 and R2. Returns the offset used (the new R0).
std::uint32_t code_repeated_offset(RepeatedOffsets& r, unsigned slot);

// The cheapest coding: slot 0, 1 or 2 when the offset equals R0, R1 or R2
// (in that order of preference), otherwise explicit.
OffsetCode code_offset(RepeatedOffsets& r, std::uint32_t offset);

}  // namespace quire::test::lzx_format

#endif
