// Small helpers shared by the tests: temporary archive files, whole-file
// reads, and SHA-256 digests for comparing object bytes with listings.
#ifndef QUIRE_TESTS_SUPPORT_TEST_FILES_H
#define QUIRE_TESTS_SUPPORT_TEST_FILES_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quire::test {

using Bytes = std::vector<std::uint8_t>;

// A file holding given bytes, under the system's temporary folder, removed
// when the object goes.
class TempFile {
 public:
  explicit TempFile(std::span<const std::uint8_t> bytes);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A fresh empty folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole contents of a file; empty when it cannot be read.
Bytes read_file(const std::string& path);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Path of a file in tests/fixtures.
std::string fixture_path(const std::string& name);

}  // namespace quire::test

#endif
