// Undoing the encoder's E8 call translation, the last step of every
// successful LZXdecompress.
//
// An encoder of x86 code may turn the 32-bit operand after each 0xE8 byte
// from a value relative to that byte's stream position into an absolute one.
// The pass works on the bytes copied out to the caller, never on the window,
// so later matches copy the bytes as decoded.
#ifndef QUIRE_LZX_E8_TRANSLATION_H
#define QUIRE_LZX_E8_TRANSLATION_H

#include "lzx/decoder_state.h"

namespace quire::lzx {

// Only the first E8_MAX_FRAMES frames after creation or reset are translated.
inline constexpr std::uint32_t E8_MAX_FRAMES = 32768;

// Counts the frame just copied to out[0, outlen) (outlen >= 0) and, when the
// stream has translation on, undoes it there: frame_count always advances
// (up to UINT32_MAX, where it stays); while the frame is among the first
// E8_MAX_FRAMES and e8_file_size is not 0, e8_position advances by outlen;
// the bytes are scanned only when e8_active is 1 and outlen is above 6. A
// 0xE8 byte is looked at only at frame offsets 0 to outlen - 11, so its
// operand never passes the frame's end.
void e8_post_pass(LZXdecoder* pState, unsigned char* out, int outlen);

}  // namespace quire::lzx

#endif
