#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace quire::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

}  // namespace

void format_size(char* out, std::size_t out_size, double bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) {
    std::snprintf(out, out_size, "%.0f B", bytes);
    return;
  }
  int unit = -1;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  std::snprintf(out, out_size, "%.1f %s", bytes, units[unit]);
}

Progress::Progress(std::uint64_t total_bytes) : Progress(total_bytes, ::isatty(STDERR_FILENO) == 1) {}

Progress::Progress(std::uint64_t total_bytes, bool enabled)
    : total_(total_bytes), enabled_(enabled), started_(Clock::now()), last_drawn_(started_) {}

void Progress::advance(std::uint64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  Clock::time_point now = Clock::now();
  if (shown_ && now - last_drawn_ < kRedrawInterval) return;
  last_drawn_ = now;
  draw();
}

void Progress::draw() {
  double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  double fraction = total_ == 0 ? 1.0 : static_cast<double>(done_) / static_cast<double>(total_);
  if (fraction > 1) fraction = 1;
  int filled = static_cast<int>(fraction * kBarWidth);
  char done[32], total[32], rate[32];
  format_size(done, sizeof done, static_cast<double>(done_));
  format_size(total, sizeof total, static_cast<double>(total_));
  format_size(rate, sizeof rate, seconds > 0 ? static_cast<double>(done_) / seconds : 0);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  // "\r" back to the line's start; "\033[K" erases what a longer line left.
  std::fprintf(stderr, "\r%3d%% [%s] %s / %s  %s/s\033[K", static_cast<int>(fraction * 100), bar.c_str(), done, total,
               rate);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!enabled_ || !shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void Progress::finish() {
  if (!enabled_) return;
  draw();
  std::fputs("\n", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace quire::cli
