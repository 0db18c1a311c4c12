// Writing to standard output and to files, whole or not at all.
#ifndef QUIRE_CLI_OUTPUT_H
#define QUIRE_CLI_OUTPUT_H

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace quire::cli {

// Writes all `len` bytes to `fd`, going on after short writes and EINTR.
// False (errno set) when a write fails.
bool write_all(int fd, const void* data, std::size_t len);

// Text for standard output, buffered by stdio.
void print(std::string_view text);

// `value` as indented JSON text and a newline. Strings that are not valid
// UTF-8 (archive text in a legacy code page) have each bad byte replaced by
// U+FFFD, so the output is always valid JSON.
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

}  // namespace quire::cli

#endif
