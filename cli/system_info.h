// The archive's description of itself in its /#SYSTEM object.
//
// Layout, all little-endian:
//   u32 version
//   then records to the end of the object:
//     u16 code | u16 length | length bytes of data
// Codes read here: 0 contents file (.hhc), 1 index file (.hhk), 2 default
// topic, 3 title, 6 compiled file name, 9 compiler version, 16 default font,
// all NUL-terminated strings in the archive's code page; 4 a record whose
// first u32 is the locale id (LCID). Other codes are skipped.
#ifndef QUIRE_CLI_SYSTEM_INFO_H
#define QUIRE_CLI_SYSTEM_INFO_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quire::cli {

inline constexpr const char* kSystemObjectPath = "/#SYSTEM";

struct SystemInfo {
  std::optional<std::uint32_t> version;  // absent when the object is under 4 bytes
  std::optional<std::string> contents_file;
  std::optional<std::string> index_file;
  std::optional<std::string> default_topic;
  std::optional<std::string> title;
  std::optional<std::string> compiled_file;
  std::optional<std::string> compiler_version;
  std::optional<std::string> default_font;
  std::optional<std::uint32_t> lcid;
  bool truncated = false;  // a record header or its data ran past the end
};

// Parses a /#SYSTEM object (untrusted bytes, any length). A string ends at its
// first NUL or at the end of its record; a record repeated overrides the
// earlier one; a record running past the end ends the parse, keeping what
// came before it.
SystemInfo parse_system(std::span<const std::uint8_t> bytes);

}  // namespace quire::cli

#endif
