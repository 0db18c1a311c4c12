#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace quire::cli {

bool write_all(int fd, const void* data, std::size_t len) {
  auto* next = static_cast<const unsigned char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, next, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_json(const nlohmann::ordered_json& value) {
  print(value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  print("\n");
}

bool finish_stdout() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace quire::cli
