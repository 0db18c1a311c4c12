/*
 * Times a set of functions in turn and prints the results as Markdown tables. run_round_robin
 * makes one Timing per Row, at the same index, and adds one duration to each per round. The table
 * printers work from these timings alone and look up the rows to compare against by name. Both
 * best and median need at least one recorded duration, so rounds must be 1 or more before a table
 * is printed.
 */
#include "bench/round_robin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quire::bench {

double Timing::best() const { return *std::min_element(seconds.begin(), seconds.end()); }

// Sorts a copy, so seconds keeps its round order. The values 3, 1, 2 give s[1] = 2; the values 1,
// 2, 3, 4 give (2 + 3) / 2 = 2.5.
double Timing::median() const {
  std::vector<double> s = seconds;
  std::sort(s.begin(), s.end());
  const std::size_t n = s.size();
  return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

std::vector<Timing> run_round_robin(const std::vector<Row>& rows, int rounds) {
  std::vector<Timing> timings;
  for (const Row& row : rows) timings.push_back(Timing{row.name, row.bytes, {}});
  for (const Row& row : rows) row.run();  // warm-up: caches, page faults, lazy allocations
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      rows[i].run();
      const auto stop = std::chrono::steady_clock::now();
      timings[i].seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
  }
  return timings;
}

// The pointer refers into rows, so it lasts only as long as that vector is neither destroyed nor
// reallocated. Of equal names the first wins.
const Row* find_row(const std::vector<Row>& rows, const std::string& name) {
  for (const Row& r : rows)
    if (r.name == name) return &r;
  return nullptr;
}

const Timing* find_timing(const std::vector<Timing>& timings, const std::string& name) {
  for (const Timing& t : timings)
    if (t.name == name) return &t;
  return nullptr;
}

namespace {

std::size_t name_width(const std::vector<Timing>& timings) {
  std::size_t w = 4;
  for (const Timing& t : timings) w = std::max(w, t.name.size());
  return w;
}

}  // namespace

void print_speed_table(const std::vector<Timing>& timings, const std::vector<std::string>& against) {
  const int w = static_cast<int>(name_width(timings));
  std::printf("| %-*s | best ms | median ms | best MB/s | median MB/s |", w, "row");
  for (const std::string& a : against) std::printf(" vs %s |", a.c_str());
  // The two extra dashes cover the spaces on either side of the padded name.
  std::printf("\n|%s|--:|--:|--:|--:|", std::string(static_cast<std::size_t>(w) + 2, '-').c_str());
  for (std::size_t i = 0; i < against.size(); ++i) std::printf("--:|");
  std::printf("\n");
  for (const Timing& t : timings) {
    const double mb = static_cast<double>(t.bytes) / 1e6;
    std::printf("| %-*s | %7.1f | %9.1f | %9.0f | %11.0f |", w, t.name.c_str(), t.best() * 1e3, t.median() * 1e3,
                mb / t.best(), mb / t.median());
    for (const std::string& a : against) {
      const Timing* base = find_timing(timings, a);
      // The 3 is the length of "vs " in the header, so the ratios line up under it.
      int width = static_cast<int>(a.size()) + 3;
      if (base == nullptr)
        std::printf(" %*s |", width, "-");
      else
        std::printf(" %*.2f |", width, base->best() / t.best());
    }
    std::printf("\n");
  }
}

void print_time_table(const std::vector<Timing>& timings, const std::vector<std::string>& against) {
  const int w = static_cast<int>(name_width(timings));
  std::printf("| %-*s | best ms | median ms |", w, "row");
  for (const std::string& a : against) std::printf(" time / %s |", a.c_str());
  std::printf("\n|%s|--:|--:|", std::string(static_cast<std::size_t>(w) + 2, '-').c_str());
  for (std::size_t i = 0; i < against.size(); ++i) std::printf("--:|");
  std::printf("\n");
  for (const Timing& t : timings) {
    std::printf("| %-*s | %7.1f | %9.1f |", w, t.name.c_str(), t.best() * 1e3, t.median() * 1e3);
    for (const std::string& a : against) {
      // The ratio is the inverse of the one in print_speed_table: a row at 5 ms against a base at
      // 10 ms gives 0.50 here and 2.00 there. A name without a timing gets a dash.
      const Timing* base = find_timing(timings, a);
      int width = static_cast<int>(a.size()) + 7;
      if (base == nullptr)
        std::printf(" %*s |", width, "-");
      else
        std::printf(" %*.2f |", width, t.best() / base->best());
    }
    std::printf("\n");
  }
}

}  // namespace quire::bench
