#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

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

namespace {

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void print_json(const nlohmann::ordered_json& value) {
  print(json_text(value));
  print("\n");
}

void JsonArrayPrinter::add(const nlohmann::ordered_json& element) {
  // One level deeper than on its own: every line two spaces further in.
  // Line breaks inside strings are escaped, so each raw one ends a line.
  std::string out = any_ ? ",\n  " : "[\n  ";
  for (char c : json_text(element)) {
    out += c;
    if (c == '\n') out += "  ";
  }
  print(out);
  any_ = true;
}

void JsonArrayPrinter::finish() { print(any_ ? "\n]\n" : "[]\n"); }

bool finish_stdout() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace quire::cli
