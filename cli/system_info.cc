/*
 * Reads the version, then walks the records by shrinking bytes from the front, so each bounds test
 * compares against what is still unread. A record is cut off before its code is looked at, which
 * lets unknown codes pass with no further work. The truncated flag alone tells an early stop in
 * the records from a normal end.
 */
#include "cli/system_info.h"

#include <cstring>

namespace quire::cli {

namespace {

constexpr std::size_t kVersionBytes = 4;
constexpr std::size_t kRecordHeaderBytes = 4;  // u16 code, u16 length

enum : std::uint16_t {
  kCodeContentsFile = 0,
  kCodeIndexFile = 1,
  kCodeDefaultTopic = 2,
  kCodeTitle = 3,
  kCodeLocale = 4,
  kCodeCompiledFile = 6,
  kCodeCompilerVersion = 9,
  kCodeDefaultFont = 16,
};

std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift; p[3] << 24 as a plain int could reach the sign bit.
std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string record_string(std::span<const std::uint8_t> data) {
  // An empty span may carry a null pointer, which memchr must not be given. The result is then an
  // empty string, so the field is set rather than absent.
  const void* nul = data.empty() ? nullptr : std::memchr(data.data(), 0, data.size());
  std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data.data()) : data.size();
  return std::string(reinterpret_cast<const char*>(data.data()), len);
}

}  // namespace

SystemInfo parse_system(std::span<const std::uint8_t> bytes) {
  SystemInfo info;
  if (bytes.size() < kVersionBytes) return info;
  info.version = load_le32(bytes.data());
  bytes = bytes.subspan(kVersionBytes);

  while (!bytes.empty()) {
    if (bytes.size() < kRecordHeaderBytes) {
      info.truncated = true;
      break;
    }
    // For example, 03 00 05 00 48 65 6c 70 00 is code 3 with length 5, and sets title to "Help".
    std::uint16_t code = load_le16(bytes.data());
    std::uint16_t length = load_le16(bytes.data() + 2);
    bytes = bytes.subspan(kRecordHeaderBytes);
    if (length > bytes.size()) {
      info.truncated = true;
      break;
    }
    std::span<const std::uint8_t> data = bytes.first(length);
    bytes = bytes.subspan(length);
    switch (code) {
      case kCodeContentsFile:
        info.contents_file = record_string(data);
        break;
      case kCodeIndexFile:
        info.index_file = record_string(data);
        break;
      case kCodeDefaultTopic:
        info.default_topic = record_string(data);
        break;
      case kCodeTitle:
        info.title = record_string(data);
        break;
      case kCodeCompiledFile:
        info.compiled_file = record_string(data);
        break;
      case kCodeCompilerVersion:
        info.compiler_version = record_string(data);
        break;
      case kCodeDefaultFont:
        info.default_font = record_string(data);
        break;
      case kCodeLocale:
        // A shorter record leaves lcid as it was; bytes past the fourth are ignored.
        if (data.size() >= 4) info.lcid = load_le32(data.data());
        break;
      default:
        break;
    }
  }
  return info;
}

}  // namespace quire::cli
