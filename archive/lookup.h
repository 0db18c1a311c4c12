// Searches within one directory chunk, used by object lookup.
#ifndef QUIRE_ARCHIVE_LOOKUP_H
#define QUIRE_ARCHIVE_LOOKUP_H

#include <cstdint>

// Position of the first entry of the listing chunk `page_buf` whose name
// equals `objPath` ignoring case, or null (also for a malformed chunk).
const unsigned char* _chm_find_in_PMGL(const unsigned char* page_buf, std::uint32_t block_len,
                                       const char* objPath);

// Chunk to descend into from the index chunk `page_buf`: that of the last
// entry whose name does not sort after `objPath`; -1 when there is none or
// the chunk is malformed.
std::int32_t _chm_find_in_PMGI(const unsigned char* page_buf, std::uint32_t block_len, const char* objPath);

#endif
