/*
 * Builds directory chunks from the inside out: numbers become encints, encints and names become
 * entries, and joined entries go behind a chunk header. Both chunk kinds share one helper for the
 * signature, the free-space field and the fit check; the listing kind then adds its chain links.
 * Entries are not sorted or checked here, and directory_less gives the order to sort by.
 */
#include "support/archive_builder/directory_bytes.h"

#include <stdexcept>

#include "support/archive_builder/record_bytes.h"

namespace quire::test {
namespace {

unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

Bytes chunk_with(const char* signature, std::uint32_t header_length, const Bytes& entries, std::uint32_t chunk_size,
                 std::optional<std::uint32_t> free_space) {
  // The order of the tests matters: the subtraction is unsigned, so for a chunk shorter than its
  // header it would wrap to a huge value and the entries would seem to fit.
  if (chunk_size < header_length || entries.size() > chunk_size - header_length)
    throw std::length_error("entries do not fit in the chunk");
  Bytes out(chunk_size, 0);
  std::copy(signature, signature + 4, out.begin());
  std::copy(entries.begin(), entries.end(), out.begin() + header_length);
  auto left = static_cast<std::uint32_t>(chunk_size - header_length - entries.size());
  put_le32(out, 4, free_space.value_or(left));
  return out;
}

}  // namespace

Bytes encint(std::uint64_t v) { return encint_padded(v, 0); }

Bytes encint_padded(std::uint64_t v, std::size_t extra) {
  Bytes groups;  // least significant first
  // The body runs at least once, so 0 still gives one group and encodes as the single byte 00.
  do {
    groups.push_back(static_cast<std::uint8_t>(v & 0x7F));
    v >>= 7;
  } while (v != 0);
  Bytes out(extra, 0x80);
  // Walks the groups backwards; only groups[0], written last, lacks bit 7. For 300 the groups are
  // 2C, 02 and the output is 82 2C.
  for (std::size_t i = groups.size(); i-- > 0;) out.push_back(static_cast<std::uint8_t>(groups[i] | (i != 0 ? 0x80 : 0)));
  return out;
}

Bytes pmgl_entry(std::string_view name, std::uint64_t space, std::uint64_t start, std::uint64_t length) {
  Bytes out = encint(name.size());
  out.insert(out.end(), name.begin(), name.end());
  for (std::uint64_t v : {space, start, length}) append_bytes(out, encint(v));
  return out;
}

Bytes pmgl_entry(const DirectoryEntry& e) { return pmgl_entry(e.name, e.space, e.start, e.length); }

Bytes pmgi_entry(std::string_view name, std::uint64_t chunk) {
  Bytes out = encint(name.size());
  out.insert(out.end(), name.begin(), name.end());
  append_bytes(out, encint(chunk));
  return out;
}

Bytes pmgl_entries(const std::vector<DirectoryEntry>& entries) {
  Bytes out;
  for (const auto& e : entries) append_bytes(out, pmgl_entry(e));
  return out;
}

Bytes pmgl_chunk(const Bytes& entries, std::int32_t block_prev, std::int32_t block_next, std::uint32_t chunk_size,
                 std::optional<std::uint32_t> free_space) {
  Bytes out = chunk_with("PMGL", pmgl::kHeaderLength, entries, chunk_size, free_space);
  put_le32(out, pmgl::kUnknown0008, 0);
  put_le32(out, pmgl::kBlockPrev, static_cast<std::uint32_t>(block_prev));
  put_le32(out, pmgl::kBlockNext, static_cast<std::uint32_t>(block_next));
  return out;
}

Bytes pmgi_chunk(const Bytes& entries, std::uint32_t chunk_size, std::optional<std::uint32_t> free_space) {
  return chunk_with("PMGI", pmgi::kHeaderLength, entries, chunk_size, free_space);
}

bool directory_less(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Folding changes the order as well as equality: "_" (5F) sorts before "B", which is compared
    // as "b" (62), though the raw "B" is 42.
    unsigned char ca = lower(static_cast<unsigned char>(a[i]));
    unsigned char cb = lower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

}  // namespace quire::test
