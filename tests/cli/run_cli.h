// Runs the built quire binary and collects its exit status and output.
#ifndef QUIRE_TESTS_CLI_RUN_CLI_H
#define QUIRE_TESTS_CLI_RUN_CLI_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quire::test {

struct CliRun {
  int status = -1;  // exit status; 128 + signal number when killed by one
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the child's peak resident memory
};

struct CliOptions {
  std::string cwd;                  // working folder; empty: the test's own
  bool stderr_is_terminal = false;  // standard error on a pseudo-terminal
  bool stdout_full = false;         // standard output on /dev/full: every write fails
  bool stderr_reader_gone = false;  // standard error a pipe whose reading end is closed at once
  // Called on a thread of its own with the child's process id while the
  // child runs (to signal it, say); joined before run_quire returns.
  std::function<void(pid_t)> meanwhile = nullptr;
};

// Runs quire with `args` (not including the program name), standard input
// from /dev/null.
CliRun run_quire(const std::vector<std::string>& args, const CliOptions& options = {});

}  // namespace quire::test

#endif
