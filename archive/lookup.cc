#include "archive/lookup.h"

#include <algorithm>
#include <cstring>

#include "archive/chunks.h"
#include "archive/path_compare.h"

namespace {

// Reads the name of the entry at `cur` into `name` (CHM_PATH_MAX + 1 bytes).
// False for a name longer than CHM_PATH_MAX or one that runs past `limit`.
bool read_entry_name(const unsigned char*& cur, const unsigned char* limit, char* name) {
  std::uint64_t name_len = 0;
  if (!quire::read_encint(cur, limit, name_len)) return false;
  if (name_len > CHM_PATH_MAX || name_len > static_cast<std::uint64_t>(limit - cur)) return false;
  std::memcpy(name, cur, name_len);
  name[name_len] = '\0';
  cur += name_len;
  return true;
}

}  // namespace

const unsigned char* _chm_find_in_PMGL(const unsigned char* page_buf, std::uint32_t block_len,
                                       const char* objPath) {
  chmPmglHeader header;
  const unsigned char* cur = page_buf;
  unsigned int remain = quire::kPmglHeaderLength;
  if (!_unmarshal_pmgl_header(&cur, &remain, &header)) return nullptr;
  const unsigned char* limit = page_buf + block_len;
  const unsigned char* end = page_buf + quire::entries_end(block_len, header.free_space);
  char name[CHM_PATH_MAX + 1];
  while (cur < end) {
    const unsigned char* entry = cur;
    if (!read_entry_name(cur, limit, name)) return nullptr;
    bool match = quire::path_casecmp(name, objPath) == 0;
    for (int i = 0; i < 3; ++i)  // space, start, length
      if (!quire::skip_encint(cur, limit)) return nullptr;
    if (match) return entry;
  }
  return nullptr;
}

std::int32_t _chm_find_in_PMGI(const unsigned char* page_buf, std::uint32_t block_len, const char* objPath) {
  if (std::memcmp(page_buf, "PMGI", 4) != 0) return -1;
  std::uint32_t free_space = quire::load_le32(page_buf + 4);
  const unsigned char* limit = page_buf + block_len;
  const unsigned char* end = page_buf + quire::entries_end(block_len, free_space);
  const unsigned char* cur = page_buf + quire::kPmgiHeaderLength;
  std::int32_t page = -1;
  char name[CHM_PATH_MAX + 1];
  while (cur < end) {
    if (!read_entry_name(cur, limit, name)) return -1;
    if (quire::path_casecmp(name, objPath) > 0) return page;
    std::uint64_t chunk = 0;
    if (!quire::read_encint(cur, limit, chunk)) return -1;
    page = static_cast<std::int32_t>(static_cast<std::uint32_t>(chunk));
  }
  return page;
}

int chm_resolve_object(chmArchive* h, const char* objPath, chmUnitInfo* ui) {
  if (h == nullptr || objPath == nullptr || ui == nullptr) return CHM_NOT_FOUND;
  quire::ChunkBuffer chunk(h);
  if (!chunk.usable()) return CHM_NOT_FOUND;
  std::int32_t cur_page = h->root_chunk;
  // A descent that reads more chunks than the file holds has met a loop. One
  // that reads more than kMaxDescent has met a loop or a chain of index
  // chunks that no directory needs: with two or more chunks named by each
  // index chunk, 2^31 chunks take 32 levels. Without this bound, every
  // lookup in such a directory could read the whole file a chunk at a time.
  constexpr std::uint64_t kMaxDescent = 64;
  const std::uint64_t max_reads = std::min(quire::chunk_capacity(h), kMaxDescent);
  for (std::uint64_t reads = 0; cur_page != -1; ++reads) {
    if (reads >= max_reads || !chunk.fetch(cur_page)) return CHM_NOT_FOUND;
    if (std::memcmp(chunk.data(), "PMGL", 4) == 0) {
      const unsigned char* entry = _chm_find_in_PMGL(chunk.data(), chunk.size(), objPath);
      if (entry == nullptr) return CHM_NOT_FOUND;
      // The search accepted this entry whole, so the parse succeeds.
      _chm_parse_PMGL_entry(&entry, chunk.end(), ui);
      return CHM_FOUND;
    }
    if (std::memcmp(chunk.data(), "PMGI", 4) != 0) return CHM_NOT_FOUND;
    cur_page = _chm_find_in_PMGI(chunk.data(), chunk.size(), objPath);
  }
  return CHM_NOT_FOUND;
}
