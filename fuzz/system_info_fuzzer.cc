// Parses the input as a /#SYSTEM object.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cli/system_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quire::cli::SystemInfo info = quire::cli::parse_system(std::span<const std::uint8_t>(data, size));
  // The version is there exactly when the object holds its 4 bytes.
  if (info.version.has_value() != (size >= 4)) std::abort();
  return 0;
}
