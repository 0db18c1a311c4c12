// Handing extraction units out to workers.
//
// File systems create the files of one folder one at a time, so workers
// that write into the same folder at once mostly wait for each other. The
// dispenser hands every unit out exactly once, and to a worker asking for
// work the first unit (in its order) whose folder no other worker is writing
// into, looking a few units ahead; when all of those are busy, the first
// unit left.
#ifndef QUIRE_CLI_UNIT_DISPENSER_H
#define QUIRE_CLI_UNIT_DISPENSER_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quire::cli {

class UnitDispenser {
 public:
  // folder_of_unit[u] names unit u's folder (small numbers, one per folder);
  // units are offered in interleaved_order(units, workers).
  UnitDispenser(std::vector<std::uint32_t> folder_of_unit, std::size_t workers);

  // A unit for a worker that has just finished unit `done` (none at its
  // start), or nothing once every unit is handed out.
  std::optional<std::size_t> next(std::optional<std::size_t> done);

 private:
  std::mutex lock_;
  std::vector<std::size_t> order_;
  std::vector<bool> taken_;            // by place in order_
  std::vector<std::uint32_t> folder_;  // by unit
  std::vector<std::uint32_t> busy_;    // workers writing into each folder
  std::size_t first_open_ = 0;         // place in order_ of the first unit not taken
  std::size_t look_ahead_;
};

// The stream cut into one stretch per worker, and the stretches' units taken
// in turn: units next to each other in the stream mostly write into the same
// folder, so workers starting on different stretches mostly do not.
std::vector<std::size_t> interleaved_order(std::size_t units, std::size_t workers);

}  // namespace quire::cli

#endif
