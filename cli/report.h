// Messages on standard error, and the escaping of strings that come from an
// archive before they reach a terminal.
#ifndef QUIRE_CLI_REPORT_H
#define QUIRE_CLI_REPORT_H

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quire::cli {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the archive or an object could not be read or written
inline constexpr int kExitUsage = 2;   // the command line was wrong

// `text` with every byte that could move a terminal escaped as \xHH: C0
// controls, DEL, the C1 controls in their UTF-8 form, and bytes that are not
// part of valid UTF-8. A backslash becomes "\\" so the escaping is
// unambiguous. Valid UTF-8 text otherwise passes unchanged.
std::string escape_for_terminal(std::string_view text);

// Writes one-line messages "quire: <subject>: <what>" to standard error and
// counts them. The subject is usually the archive's path; messages about one
// entry name it after the subject. Subjects and entry paths are escaped, and
// an empty one is shown as ''.
// Threads may report at once: each message is written whole, one at a time.
class Reporter {
 public:
  explicit Reporter(std::string subject) : subject_(std::move(subject)) {}

  void error(std::string_view what);
  void entry_error(std::string_view entry_path, std::string_view what);
  // As error, for something other than the archive (an output folder).
  void error_about(std::string_view other_subject, std::string_view what);

  int errors() const;
  int exit_status() const { return errors() == 0 ? kExitOk : kExitFailed; }

  // Hands each message line (newline included) to `writer` instead of
  // writing it to standard error, so that a progress bar sharing the
  // terminal can put it in its place. Set before any thread reports.
  void set_line_writer(std::function<void(std::string_view)> writer) { line_writer_ = std::move(writer); }

 private:
  void emit(std::string line);

  const std::string subject_;
  std::function<void(std::string_view)> line_writer_;
  mutable std::mutex lock_;  // held while a message is written
  int errors_ = 0;           // guarded by lock_
};

// Prints "quire: <what>" for a problem with no archive to name.
void print_plain_error(std::string_view what);

}  // namespace quire::cli

#endif
