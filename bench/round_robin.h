// A round-robin timing harness: every row runs once per round, rows in turn,
// so that the drift of a shared machine hits all rows alike and the ratios
// between rows of one run hold where absolute times do not.
#ifndef QUIRE_BENCH_ROUND_ROBIN_H
#define QUIRE_BENCH_ROUND_ROBIN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quire::bench {

struct Row {
  std::string name;
  std::uint64_t bytes;         // bytes one run produces; 0 when throughput means nothing
  std::function<void()> run;   // one complete pass
};

struct Timing {
  std::string name;
  std::uint64_t bytes = 0;
  std::vector<double> seconds;  // one per round
  double best() const;
  double median() const;
};

// Runs each row `rounds` times, interleaved, after one untimed warm-up round.
std::vector<Timing> run_round_robin(const std::vector<Row>& rows, int rounds);

// Prints one line per row: best and median time, MB/s of `bytes` (10^6
// bytes), and for each name in `against` the speed ratio of the row to that
// row, best against best ("x 2.10" means 2.1 times as fast).
void print_speed_table(const std::vector<Timing>& timings, const std::vector<std::string>& against);

// Prints one line per row: best and median time and, for each name in
// `against`, the time ratio of the row to that row, best against best
// ("1.08" means 8% more time).
void print_time_table(const std::vector<Timing>& timings, const std::vector<std::string>& against);

// The row called `name`; null when there is none.
const Row* find_row(const std::vector<Row>& rows, const std::string& name);

// The timing of the row called `name`; null when there is none.
const Timing* find_timing(const std::vector<Timing>& timings, const std::string& name);

}  // namespace quire::bench

#endif
