// Small archives for the tool's tests, built with the test support's
// archive builder and written to temporary files.
#ifndef QUIRE_TESTS_CLI_CLI_ARCHIVES_H
#define QUIRE_TESTS_CLI_CLI_ARCHIVES_H

#include <cstdint>
#include <memory>
#include <string>

#include "support/archive_builder/archive_builder.h"
#include "support/test_files.h"

namespace quire::test {

inline std::unique_ptr<TempFile> write_archive(const ArchiveBuilder& builder) {
  return std::make_unique<TempFile>(builder.build().bytes);
}

// A /#SYSTEM object: u32 version, then u16 code | u16 length | data records.
class SystemObject {
 public:
  explicit SystemObject(std::uint32_t version = 3) { put32(version); }
  SystemObject& text(std::uint16_t code, const std::string& s) {
    std::string data = s + '\0';
    return record(code, Bytes(data.begin(), data.end()));
  }
  SystemObject& record(std::uint16_t code, const Bytes& data) {
    put16(code);
    put16(static_cast<std::uint16_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  // A record header claiming more bytes than follow it.
  SystemObject& overlong(std::uint16_t code, std::uint16_t claimed, const Bytes& data) {
    put16(code);
    put16(claimed);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

  static Bytes u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
  }

 private:
  void put16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void put32(std::uint32_t v) {
    Bytes b = u32(v);
    bytes_.insert(bytes_.end(), b.begin(), b.end());
  }
  Bytes bytes_;
};

}  // namespace quire::test

#endif
