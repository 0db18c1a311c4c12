#include "cli/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "cli/cpu_quota.h"

namespace quire::cli {

namespace {

std::size_t cores_in_affinity() {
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

}  // namespace

std::size_t usable_cores() {
  const std::size_t cores = cores_in_affinity();
  const std::size_t allowed = cpu_quota_cores();
  return allowed != 0 && allowed < cores ? allowed : cores;
}

}  // namespace quire::cli
