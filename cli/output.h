// Writing to standard output and to files, whole or not at all.
#ifndef QUIRE_CLI_OUTPUT_H
#define QUIRE_CLI_OUTPUT_H

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace quire::cli {

// Writes all `len` bytes to `fd`, going on after short writes and EINTR.
// False (errno set) when a write fails.
bool write_all(int fd, const void* data, std::size_t len);

// Text for standard output, buffered by stdio.
void print(std::string_view text);

// `value` as indented JSON text. Strings that are not valid UTF-8 (archive
// text in a legacy code page) have each bad byte replaced by U+FFFD, and
// every control character, control of bidirectional text and line or
// paragraph separator is written as a \uXXXX escape: a JSON reader reads the
// same characters, and a terminal shown the text is not driven by them.
std::string json_text(const nlohmann::ordered_json& value);

// json_text(value) and a newline: always valid JSON.
void print_json(const nlohmann::ordered_json& value);

// Prints a JSON array one element at a time, exactly as print_json prints
// the whole array, so that a long list is never held in memory.
class JsonArrayPrinter {
 public:
  void add(const nlohmann::ordered_json& element);
  // The array's end; an empty array when nothing was added.
  void finish();

 private:
  bool any_ = false;
};

// Flushes standard output; false when anything written to it was lost.
bool finish_stdout();

// What went wrong with standard output, for a message: "write error", and
// the reason of the first failed write when the system gave one.
std::string stdout_failure();

}  // namespace quire::cli

#endif
