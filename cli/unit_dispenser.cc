/*
 * next scans a window of order_ for a unit whose folder is idle, and falls back on the first one
 * not taken. busy_ rises when a unit is handed out and falls when its worker returns. Places
 * before first_open_ are all taken.
 */
#include "cli/unit_dispenser.h"

#include <algorithm>

namespace quire::cli {

std::vector<std::size_t> interleaved_order(std::size_t units, std::size_t workers) {
  std::vector<std::size_t> order;
  order.reserve(units);
  // Rounded up: 10 units for 3 workers give stretches of 4 and the order 0, 4, 8, 1, 5, 9, 2, 6,
  // 3, 7.
  const std::size_t stretch = workers > 0 ? (units + workers - 1) / workers : units;
  for (std::size_t r = 0; r < stretch; ++r)
    for (std::size_t l = 0; l < workers; ++l)
      if (l * stretch + r < units) order.push_back(l * stretch + r);
  return order;
}

// order_ and taken_ are declared before folder_, so they read the size before the vector is moved
// away.
UnitDispenser::UnitDispenser(std::vector<std::uint32_t> folder_of_unit, std::size_t workers)
    : order_(interleaved_order(folder_of_unit.size(), workers)),
      taken_(folder_of_unit.size(), false),
      folder_(std::move(folder_of_unit)),
      look_ahead_(4 * std::max<std::size_t>(workers, 1)) {
  std::uint32_t folders = 0;
  for (std::uint32_t f : folder_) folders = std::max(folders, f + 1);
  busy_.assign(folders, 0);
}

std::optional<std::size_t> UnitDispenser::next(std::optional<std::size_t> done) {
  std::lock_guard<std::mutex> guard(lock_);
  // The unit must have been handed out earlier and be reported once, or the count would wrap below
  // zero.
  if (done) --busy_[folder_[*done]];
  if (first_open_ == order_.size()) return std::nullopt;
  std::size_t pick = first_open_;
  const std::size_t end = std::min(order_.size(), first_open_ + look_ahead_);
  for (std::size_t k = first_open_; k < end; ++k) {
    if (!taken_[k] && busy_[folder_[order_[k]]] == 0) {
      pick = k;
      break;
    }
  }
  taken_[pick] = true;
  const std::size_t unit = order_[pick];
  ++busy_[folder_[unit]];
  while (first_open_ < order_.size() && taken_[first_open_]) ++first_open_;
  return unit;
}

}  // namespace quire::cli
