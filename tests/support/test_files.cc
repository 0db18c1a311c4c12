/*
 * Puts test bytes on disk and turns bytes into comparable values. The temporary types create their
 * entry in the constructor, keep its name in `path_` and delete by that name in the destructor, so
 * a path is good only while its object lives. Setup and digest failures throw.
 */
#include "support/test_files.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quire::test {

TempFile::TempFile(std::span<const std::uint8_t> bytes) {
  std::string templ = (std::filesystem::temp_directory_path() / "quire-test-XXXXXX").string();
  // Replaces the six X's in place, so `templ` holds the real name only after this call.
  int fd = mkstemp(templ.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = templ;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May write fewer bytes than asked, so `done` advances by `n` and the loop resumes there.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("write failed");
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "quire-dir-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Taking an error code keeps `remove_all` from throwing filesystem errors out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one give the same result.
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("EVP_Digest failed");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first: 0x3f gives "3f".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string fixture_path(const std::string& name) { return std::string(QUIRE_FIXTURE_DIR) + "/" + name; }

}  // namespace quire::test
