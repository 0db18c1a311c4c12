#include "cli/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quire::cli {

std::size_t usable_cores() {
  // A fixed set covers 1024 CPUs; on a machine with more the call fails with
  // EINVAL and the machine's count stands in.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quire::cli
