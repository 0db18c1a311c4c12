// Directory chunks and their entries.
//
// The directory is an array of chunks of chunk_size bytes; chunk n starts at
// directory_start + n * chunk_size. Listing chunks ("PMGL") hold the entries
// and are chained in path order through block_next; index chunks ("PMGI")
// lead a lookup down to one listing chunk.
//
//   PMGL: 0 "PMGL" | 4 free_space | 8 unknown_0008 | 12 block_prev | 16 block_next | 20 entries...
//   PMGI: 0 "PMGI" | 4 free_space | 8 entries...
//   entries end at chunk_size - free_space; the free space is never read.
//
//   listing entry: encint name_len | name | encint space | encint start | encint length
//   index entry:   encint name_len | name | encint chunk
//
// encint: bytes of 7 value bits each, most significant group first; bit 7 is
// set on every byte but the last. Groups above 64 bits are lost.
//
// Every parser here takes the end of the chunk buffer and never reads past
// it: an entry that would run past the buffer is a failed parse.
#ifndef QUIRE_ARCHIVE_CHUNKS_H
#define QUIRE_ARCHIVE_CHUNKS_H

#include <cstdint>
#include <memory>

#include "archive/handle.h"

struct chmPmglHeader {
  char signature[4];
  std::uint32_t free_space;
  std::uint32_t unknown_0008;
  std::int32_t block_prev;  // -1: none
  std::int32_t block_next;  // -1: last of the chain
};

struct chmPmgiHeader {
  char signature[4];
  std::uint32_t free_space;
};

namespace quire {

constexpr std::uint32_t kPmglHeaderLength = 20;
constexpr std::uint32_t kPmgiHeaderLength = 8;

// Decodes one encint at `cur`, which must lie before `limit`, and advances
// past it. False, with `cur` unchanged, when it does not end before `limit`.
bool read_encint(const unsigned char*& cur, const unsigned char* limit, std::uint64_t& value);
bool skip_encint(const unsigned char*& cur, const unsigned char* limit);

// Offset, within a chunk, of the end of its entries (never below 0).
inline std::uint32_t entries_end(std::uint32_t chunk_size, std::uint32_t free_space) {
  return free_space < chunk_size ? chunk_size - free_space : 0;
}

// A buffer for one chunk of `h`, and the means to fill it.
class ChunkBuffer {
 public:
  // Allocates nothing when no chunk of this size can be read from the file.
  explicit ChunkBuffer(chmArchive* h);

  // False when the directory cannot be read at all: a chunk_size smaller
  // than a listing header, larger than the file, or no memory.
  bool usable() const { return data_ != nullptr; }

  // Reads chunk `n` whole; false for a negative number or a short read.
  bool fetch(std::int32_t n);

  const unsigned char* data() const { return data_.get(); }
  const unsigned char* end() const { return data_.get() + size_; }
  std::uint32_t size() const { return size_; }

 private:
  chmArchive* h_;
  std::uint32_t size_;
  std::unique_ptr<unsigned char[]> data_;
};

// Number of whole chunks the file can hold; no walk reads more chunks than
// this without repeating one.
std::uint64_t chunk_capacity(const chmArchive* h);

}  // namespace quire

// Reads the five listing-header fields, each while 4 bytes remain of
// *remain; returns 1 when the signature is "PMGL".
int _unmarshal_pmgl_header(const unsigned char** cur, unsigned int* remain, chmPmglHeader* header);

// Parses the listing entry at *cur into `ui` (flags untouched) and advances
// past it. Returns 0 for a name longer than CHM_PATH_MAX or an entry that
// runs past `limit`.
int _chm_parse_PMGL_entry(const unsigned char** cur, const unsigned char* limit, chmUnitInfo* ui);

#endif
