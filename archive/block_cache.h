// The compressed section: content blocks decoded from their reset point and
// kept in a direct-mapped cache of decoded blocks.
//
// The content stream is cut into blocks of reset_header.block_length bytes;
// block b lives in cache slot b mod cache_slots. Every blocks_per_reset-th
// block is a reset point, where decoding may start afresh; any other block
// can only be decoded right after the one before it.
#ifndef QUIRE_ARCHIVE_BLOCK_CACHE_H
#define QUIRE_ARCHIVE_BLOCK_CACHE_H

#include <cstdint>

#include "archive/handle.h"

namespace quire {

// Copies the bytes of the content stream from `position` to the end of its
// block, at most `len` (> 0) of them, into `buf`. Returns their number, or 0
// on any failure with nothing copied. Entered with no lock held.
std::uint64_t read_compressed_region(chmArchive* h, unsigned char* buf, std::uint64_t position,
                                     std::int64_t len);

// Tag of a slot that holds no decoded block (block indices stay below 2^31).
constexpr std::uint64_t kNoBlock = UINT64_MAX;

}  // namespace quire

// Block b's compressed data: absolute file offset and length (negative when
// the reset table runs backwards). Returns 0 when the table cannot be read.
int _chm_get_cmpblock_bounds(chmArchive* h, std::uint64_t block, std::uint64_t* cmpStart, std::int64_t* cmpLen);

#endif
