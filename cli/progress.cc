/*
 * Byte counts from the calling threads are summed in done_, and a redraw follows only when
 * last_drawn_ns_ is old enough and terminal_lock_ is free. write_line and finish wait for that
 * lock instead, so their output is not dropped. Both leave the bar marked as not shown, which lets
 * a later advance draw at once.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace quire::cli {

namespace {

constexpr std::int64_t kRedrawIntervalNs = 100'000'000;
constexpr std::int64_t kNotShown = INT64_MIN / 2;  // "long ago", with room to subtract from
constexpr int kBarWidth = 24;

}  // namespace

void format_size(char* out, std::size_t out_size, double bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) {
    std::snprintf(out, out_size, "%.0f B", bytes);
    return;
  }
  // The first division brings the index to 0: 1572864 becomes 1536 KiB, then 1.5 MiB. The limit of
  // 3 keeps larger values in TiB, the last entry of units.
  int unit = -1;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  std::snprintf(out, out_size, "%.1f %s", bytes, units[unit]);
}

Progress::Progress(std::uint64_t total_bytes) : Progress(total_bytes, ::isatty(STDERR_FILENO) == 1) {}

Progress::Progress(std::uint64_t total_bytes, bool enabled)
    : total_(total_bytes), enabled_(enabled), started_(Clock::now()), last_drawn_ns_(kNotShown) {}

std::int64_t Progress::now_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_).count();
}

void Progress::advance(std::uint64_t bytes) {
  done_.fetch_add(bytes, std::memory_order_relaxed);
  if (!enabled_) return;
  std::int64_t now = now_ns();
  if (now - last_drawn_ns_.load(std::memory_order_relaxed) < kRedrawIntervalNs) return;
  std::unique_lock<std::mutex> lock(terminal_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is drawing or writing
  // Another thread may have drawn between the first test and the lock; its time is then about now
  // or later, so the difference falls short of the interval.
  if (now - last_drawn_ns_.load(std::memory_order_relaxed) < kRedrawIntervalNs) return;
  draw();
}

void Progress::draw() {
  const std::uint64_t done_bytes = done_.load(std::memory_order_relaxed);
  double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  // A total of 0 counts as complete, which also avoids dividing by zero.
  double fraction = total_ == 0 ? 1.0 : static_cast<double>(done_bytes) / static_cast<double>(total_);
  if (fraction > 1) fraction = 1;
  // Rounds down, so the last cell fills only at the full total: 0.99 * 24 is 23.76, giving 23
  // cells.
  int filled = static_cast<int>(fraction * kBarWidth);
  char done[32], total[32], rate[32];
  format_size(done, sizeof done, static_cast<double>(done_bytes));
  format_size(total, sizeof total, static_cast<double>(total_));
  format_size(rate, sizeof rate, seconds > 0 ? static_cast<double>(done_bytes) / seconds : 0);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  // "\r" back to the line's start; "\033[K" erases what a longer line left.
  std::fprintf(stderr, "\r%3d%% [%s] %s / %s  %s/s\033[K", static_cast<int>(fraction * 100), bar.c_str(), done, total,
               rate);
  std::fflush(stderr);
  last_drawn_ns_.store(now_ns(), std::memory_order_relaxed);
}

void Progress::write_line(std::string_view line) {
  std::lock_guard<std::mutex> lock(terminal_lock_);
  // With no bar on the line there is nothing to erase, and no escape sequence is sent.
  if (enabled_ && last_drawn_ns_.load(std::memory_order_relaxed) != kNotShown) std::fputs("\r\033[K", stderr);
  last_drawn_ns_.store(kNotShown, std::memory_order_relaxed);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Progress::finish() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(terminal_lock_);
  draw();
  std::fputs("\n", stderr);
  std::fflush(stderr);
  last_drawn_ns_.store(kNotShown, std::memory_order_relaxed);
}

}  // namespace quire::cli
