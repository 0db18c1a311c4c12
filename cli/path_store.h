// Paths kept for the length of a command, without an allocation per path.
#ifndef QUIRE_CLI_PATH_STORE_H
#define QUIRE_CLI_PATH_STORE_H

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace quire::cli {

// Keeps paths where they never move, in blocks allocated a few at a time,
// so that keeping many paths makes no allocation per path and views into
// the store stay valid as long as the store lives (moves included).
class PathStore {
 public:
  PathStore() = default;
  PathStore(PathStore&&) noexcept = default;
  PathStore& operator=(PathStore&&) noexcept = default;

  // A copy of `s`, followed by a NUL, that stays where it is.
  std::string_view keep(std::string_view s);

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;  // bytes taken in the last block
  std::size_t room_ = 0;  // size of the last block
};

}  // namespace quire::cli

#endif
