/*
 * Turns raw directory chunks into header fields and entries. A ChunkBuffer loads one chunk, then
 * the header parser and the entry parser move a cursor through its bytes. Both copy what they
 * find, so their results outlive the next fetch into the same buffer.
 */
#include "archive/chunks.h"

#include <cstring>
#include <new>

namespace quire {

bool read_encint(const unsigned char*& cur, const unsigned char* limit, std::uint64_t& value) {
  std::uint64_t v = 0;
  for (const unsigned char* p = cur; p < limit; ++p) {
    // Bytes 0x81 0x00 give 1, then (1 << 7) | 0 = 128.
    v = (v << 7) | (*p & 0x7F);
    if ((*p & 0x80) == 0) {
      value = v;
      cur = p + 1;
      return true;
    }
  }
  return false;
}

bool skip_encint(const unsigned char*& cur, const unsigned char* limit) {
  for (const unsigned char* p = cur; p < limit; ++p) {
    if ((*p & 0x80) == 0) {
      cur = p + 1;
      return true;
    }
  }
  return false;
}

std::uint64_t chunk_capacity(const chmArchive* h) {
  // Guards the division against zero and the unsigned subtraction against wrapping.
  if (h->chunk_size == 0 || h->directory_start >= h->file_size) return 0;
  return (h->file_size - h->directory_start) / h->chunk_size;
}

ChunkBuffer::ChunkBuffer(chmArchive* h) : h_(h), size_(h->chunk_size) {
  // Leaves data_ null; fetch does not test it, so usable() must be checked first.
  if (size_ < kPmglHeaderLength || size_ > h->file_size) return;
  data_.reset(new (std::nothrow) unsigned char[size_]);
}

bool ChunkBuffer::fetch(std::int32_t n) {
  // Staying below the capacity also keeps the offset computed next from overflowing.
  if (n < 0 || static_cast<std::uint64_t>(n) >= chunk_capacity(h_)) return false;
  std::uint64_t offset = h_->directory_start + static_cast<std::uint64_t>(n) * size_;
  return _chm_fetch_bytes(h_, data_.get(), offset, size_) == static_cast<std::int64_t>(size_);
}

}  // namespace quire

int _unmarshal_pmgl_header(const unsigned char** cur, unsigned int* remain, chmPmglHeader* header) {
  // Slot 0 is null because the signature is copied as raw bytes, not loaded as a number.
  std::uint32_t* fields[] = {nullptr, &header->free_space, &header->unknown_0008,
                             reinterpret_cast<std::uint32_t*>(&header->block_prev),
                             reinterpret_cast<std::uint32_t*>(&header->block_next)};
  for (int i = 0; i < 5 && *remain >= 4; ++i) {
    if (i == 0)
      std::memcpy(header->signature, *cur, 4);
    else
      *fields[i] = quire::load_le32(*cur);
    *cur += 4;
    *remain -= 4;
  }
  return std::memcmp(header->signature, "PMGL", 4) == 0;
}

int _chm_parse_PMGL_entry(const unsigned char** cur, const unsigned char* limit, chmUnitInfo* ui) {
  const unsigned char* p = *cur;
  std::uint64_t name_len = 0, space = 0, start = 0, length = 0;
  if (!quire::read_encint(p, limit, name_len)) return 0;
  // Unlike the other failures, this one moves *cur, to the name's first byte.
  if (name_len > CHM_PATH_MAX) {
    *cur = p;
    return 0;
  }
  if (name_len > static_cast<std::uint64_t>(limit - p)) return 0;
  const unsigned char* name = p;
  p += name_len;
  if (!quire::read_encint(p, limit, space) || !quire::read_encint(p, limit, start) ||
      !quire::read_encint(p, limit, length))
    return 0;
  // Written only once all fields have parsed, so a failed entry leaves `ui` untouched.
  std::memcpy(ui->path, name, name_len);
  ui->path[name_len] = '\0';
  ui->space = static_cast<std::int32_t>(static_cast<std::uint32_t>(space));
  ui->start = start;
  ui->length = length;
  *cur = p;
  return 1;
}
