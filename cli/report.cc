/*
 * The three reporting methods differ only in the names they put before the text; emit then writes
 * the finished line and counts it under lock_. Escaping walks the text from the front and consumes
 * one byte or one whole UTF-8 sequence per step. What remains is judged afresh each time.
 */
#include "cli/report.h"

#include <cstdio>

#include "cli/unicode_text.h"

namespace quire::cli {

namespace {

void append_hex_escape(std::string& out, unsigned char b) {
  static const char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[b >> 4];
  out += hex[b & 15];
}

// A name in a message, as shown: escaped, and an empty one as '' so that the
// line still shows where it stands.
std::string shown_name(std::string_view name) {
  return name.empty() ? std::string("''") : escape_for_terminal(name);
}

}  // namespace

std::string escape_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto b = static_cast<unsigned char>(text[0]);
    if (b == '\\') {
      out += "\\\\";
      text.remove_prefix(1);
    } else if (b < 0x20 || b == 0x7F) {
      append_hex_escape(out, b);
      text.remove_prefix(1);
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      text.remove_prefix(1);
    } else {
      char32_t cp = 0;
      std::size_t n = utf8_sequence_length(text, cp);
      // U+009B, stored as C2 9B, has its C2 escaped here; the 9B left over begins no valid
      // sequence, so it is escaped next, giving \xc2\x9b.
      if (n == 0 || (cp >= 0x80 && cp <= 0x9F)) {
        // An invalid byte, or a C1 control: escape its first byte alone and
        // look at what follows afresh.
        append_hex_escape(out, b);
        text.remove_prefix(1);
      } else if (rearranges_text(cp)) {
        // The sequence is valid, so all its bytes go together: U+202E becomes \xe2\x80\xae.
        for (std::size_t k = 0; k < n; ++k) append_hex_escape(out, static_cast<unsigned char>(text[k]));
        text.remove_prefix(n);
      } else {
        out.append(text.substr(0, n));
        text.remove_prefix(n);
      }
    }
  }
  return out;
}

void Reporter::emit(std::string line) {
  line += '\n';
  std::lock_guard<std::mutex> guard(lock_);
  // Flushed first so that output already printed comes before the message when both streams share
  // a terminal.
  std::fflush(stdout);
  if (line_writer_) {
    // Runs with lock_ held, so a writer that calls back into this Reporter would deadlock.
    line_writer_(line);
  } else {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  ++errors_;
}

int Reporter::errors() const {
  std::lock_guard<std::mutex> guard(lock_);
  return errors_;
}

void Reporter::error(std::string_view what) {
  emit("quire: " + shown_name(subject_) + ": " + std::string(what));
}

void Reporter::entry_error(std::string_view entry_path, std::string_view what) {
  emit("quire: " + shown_name(subject_) + ": " + shown_name(entry_path) + ": " + std::string(what));
}

void Reporter::error_about(std::string_view other_subject, std::string_view what) {
  emit("quire: " + shown_name(other_subject) + ": " + std::string(what));
}

// Belongs to no Reporter, so errors and exit_status do not reflect it.
void print_plain_error(std::string_view what) {
  std::string line = "quire: " + std::string(what) + "\n";
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
}

}  // namespace quire::cli
