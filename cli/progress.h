// A one-line progress bar on standard error: bytes done, total and rate.
// Drawn only when standard error is a terminal; otherwise every call is a
// no-op, so output to files and pipes stays clean.
#ifndef QUIRE_CLI_PROGRESS_H
#define QUIRE_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace quire::cli {

class Progress {
 public:
  explicit Progress(std::uint64_t total_bytes);  // enabled when stderr is a terminal
  Progress(std::uint64_t total_bytes, bool enabled);

  void advance(std::uint64_t bytes);
  // Erases the bar, so that a message can take the line; the next advance
  // draws it again.
  void clear();
  // Draws the final state and ends the line.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  void draw();

  std::uint64_t total_;
  std::uint64_t done_ = 0;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point started_;
  Clock::time_point last_drawn_;
};

// "1.5 MiB" and the like: bytes below 1 KiB exactly, larger sizes with one
// decimal in binary units.
void format_size(char* out, std::size_t out_size, double bytes);

}  // namespace quire::cli

#endif
