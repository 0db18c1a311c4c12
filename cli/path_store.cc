/*
 * Appends each path to the last block, and starts another when it does not fit.
 */
#include "cli/path_store.h"

#include <algorithm>
#include <cstring>

namespace quire::cli {

std::string_view PathStore::keep(std::string_view s) {
  // Both counts start at 0, so even an empty path opens a block.
  if (s.size() + 1 > room_ - used_) {
    room_ = std::max(kBlockBytes, s.size() + 1);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(room_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, s.data(), s.size());
  at[s.size()] = '\0';
  used_ += s.size() + 1;
  return {at, s.size()};
}

}  // namespace quire::cli
