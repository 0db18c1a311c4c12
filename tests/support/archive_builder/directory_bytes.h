// Byte images of directory pieces: encints, listing and index entries, and
// whole listing ("PMGL") and index ("PMGI") chunks, so that a test can lay
// out any directory by hand, faulty ones included.
//
//   PMGL: 0 "PMGL" | 4 free_space | 8 unknown_0008 | 12 block_prev | 16 block_next | 20 entries...
//   PMGI: 0 "PMGI" | 4 free_space | 8 entries...
//   listing entry: encint name_len | name | encint space | encint start | encint length
//   index entry:   encint name_len | name | encint chunk
#ifndef QUIRE_TESTS_SUPPORT_ARCHIVE_BUILDER_DIRECTORY_BYTES_H
#define QUIRE_TESTS_SUPPORT_ARCHIVE_BUILDER_DIRECTORY_BYTES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_files.h"

namespace quire::test {

namespace pmgl {
constexpr std::uint64_t kSignature = 0, kFreeSpace = 4, kUnknown0008 = 8, kBlockPrev = 12, kBlockNext = 16;
constexpr std::uint32_t kHeaderLength = 20;
}  // namespace pmgl
namespace pmgi {
constexpr std::uint64_t kSignature = 0, kFreeSpace = 4;
constexpr std::uint32_t kHeaderLength = 8;
}  // namespace pmgi

// The shortest encint of `v`: 7-bit groups, most significant first, bit 7
// set on every byte but the last.
Bytes encint(std::uint64_t v);

// `v` in a longer form: `extra` empty groups (bytes 0x80) in front of the
// shortest one, e.g. encint_padded(5, 1) is 80 05.
Bytes encint_padded(std::uint64_t v, std::size_t extra);

// One directory entry as the builder sees it.
struct DirectoryEntry {
  std::string name;
  std::uint64_t space = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

Bytes pmgl_entry(std::string_view name, std::uint64_t space, std::uint64_t start, std::uint64_t length);
Bytes pmgl_entry(const DirectoryEntry& e);
// `chunk` is written as an encint of all 64 bits, so that a test can give
// 0xFFFFFFFF (which the reader takes as -1) or values above 32 bits.
Bytes pmgi_entry(std::string_view name, std::uint64_t chunk);

// The entries of a chunk, back to back.
Bytes pmgl_entries(const std::vector<DirectoryEntry>& entries);

// A listing chunk of `chunk_size` bytes holding the raw `entries` bytes after
// its header. `free_space` defaults to the bytes left after the entries; a
// given value is written as it stands. Throws when the entries do not fit.
Bytes pmgl_chunk(const Bytes& entries, std::int32_t block_prev, std::int32_t block_next, std::uint32_t chunk_size,
                 std::optional<std::uint32_t> free_space = std::nullopt);
// An index chunk, likewise.
Bytes pmgi_chunk(const Bytes& entries, std::uint32_t chunk_size, std::optional<std::uint32_t> free_space = std::nullopt);

// Directory order: names compared as if ASCII letters were lower case, then
// byte by byte as unsigned values (the order strcasecmp gives in the POSIX
// locale). True when `a` sorts before `b`.
bool directory_less(std::string_view a, std::string_view b);

}  // namespace quire::test

#endif
