#include "cli/output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/unicode_text.h"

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

namespace {

// The errno of the first write to standard output that failed, 0 while none
// has or the system gave no reason.
std::atomic<int> first_stdout_errno{0};

void note_stdout_errno() {
  int none = 0;
  if (errno != 0) first_stdout_errno.compare_exchange_strong(none, errno);
}

}  // namespace

void print(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_stdout_errno();
}

namespace {

void append_unicode_escape(std::string& out, char32_t cp) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
  const std::string dumped = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The dump is valid UTF-8 with C0 controls escaped; DEL, C1 controls and
  // the characters that rearrange text can only stand inside strings.
  std::string out;
  out.reserve(dumped.size());
  std::string_view rest = dumped;
  while (!rest.empty()) {
    const auto b = static_cast<unsigned char>(rest[0]);
    char32_t cp = b;
    const std::size_t n = b < 0x80 ? 1 : utf8_sequence_length(rest, cp);
    if (n == 0) {
      out += rest[0];
      rest.remove_prefix(1);
      continue;
    }
    if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || rearranges_text(cp))
      append_unicode_escape(out, cp);
    else
      out.append(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return out;
}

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

bool finish_stdout() {
  errno = 0;
  if (std::fflush(stdout) != 0) note_stdout_errno();
  return !std::ferror(stdout);
}

std::string stdout_failure() {
  const int reason = first_stdout_errno.load();
  return reason == 0 ? std::string("write error") : std::string("write error: ") + std::strerror(reason);
}

}  // namespace quire::cli
