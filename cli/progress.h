// A one-line progress bar on standard error: bytes done, total and rate.
// Drawn only when standard error is a terminal; otherwise every call but
// write_line is a no-op, so output to files and pipes stays clean.
//
// Any thread may call advance and write_line at any time; finish comes
// after the last advance. Counting is an atomic add and a look at the
// clock; the bar is redrawn at most every 100 ms, by whichever thread gets
// the terminal first, and a thread that finds it busy does not wait.
#ifndef QUIRE_CLI_PROGRESS_H
#define QUIRE_CLI_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace quire::cli {

class Progress {
 public:
  explicit Progress(std::uint64_t total_bytes);  // enabled when stderr is a terminal
  Progress(std::uint64_t total_bytes, bool enabled);

  void advance(std::uint64_t bytes);
  // Writes `line` (a whole message, with its newline) to standard error in
  // the bar's place; the next advance draws the bar again below it.
  void write_line(std::string_view line);
  // Draws the final state and ends the line.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::int64_t now_ns() const;
  void draw();  // terminal_lock_ held

  const std::uint64_t total_;
  std::atomic<std::uint64_t> done_{0};
  const bool enabled_;
  const Clock::time_point started_;
  // When the bar was last drawn, in nanoseconds since started_; far in the
  // past while it is not on the line, so that the next advance draws it.
  // Written only under terminal_lock_.
  std::atomic<std::int64_t> last_drawn_ns_;
  std::mutex terminal_lock_;  // held while this writes to standard error
};

// "1.5 MiB" and the like: bytes below 1 KiB exactly, larger sizes with one
// decimal in binary units.
void format_size(char* out, std::size_t out_size, double bytes);

}  // namespace quire::cli

#endif
