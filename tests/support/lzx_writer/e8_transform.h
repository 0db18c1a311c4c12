// The encoder's half of E8 call translation: the operand after each 0xE8
// byte is turned from relative to absolute, on exactly the bytes the
// decoder's post-pass will examine, so that its pass gives the input back.
//
// The decoder examines a frame when its number since the stream's start is
// below 32768, the stream header carries a translation size, and its
// switch is on at the frame's end. The switch is not modelled here: it is
// set by the header of any block that can produce a 0xE8 byte (a main tree
// with a code for 232, or an uncompressed block), so every 0xE8 byte of the
// stream lies in a frame that is examined, and before the switch is on
// there is none to translate. Within a frame the bytes at offsets 0 to
// outlen - 11 are examined (none when outlen is 10 or less); a 0xE8 byte
// steps over its 4 operand bytes, translated or not.
//
// With curpos the byte's stream position and size the translation size,
// an operand x with -curpos <= x < size becomes x + curpos when that is
// below size, else x - size; any other operand stays, as the decoder
// leaves it. (The decoder maps a in [0, size) to a - curpos and a in
// [-curpos, 0) to a + size: the inverse.)
#ifndef QUIRE_TESTS_SUPPORT_LZX_WRITER_E8_TRANSFORM_H
#define QUIRE_TESTS_SUPPORT_LZX_WRITER_E8_TRANSFORM_H

#include <cstdint>
#include <span>

namespace quire::test {

// Translates `data` in place, cut into frames of `frame_lengths` (which
// must add up to its size) from the stream's start; `e8_file_size` 0 leaves
// it unchanged. Returns the number of operands whose value changed.
std::size_t e8_encode(std::span<std::uint8_t> data, std::span<const std::uint32_t> frame_lengths,
                      std::int32_t e8_file_size);

// The operand value the encoder writes for `relative` at stream position
// `curpos` (the transform of one operand).
std::int32_t e8_encode_operand(std::int32_t relative, std::int32_t curpos, std::int32_t e8_file_size);

}  // namespace quire::test

#endif
