// How many cores the tool may run its workers on.
#ifndef QUIRE_CLI_USABLE_CORES_H
#define QUIRE_CLI_USABLE_CORES_H

#include <cstddef>

namespace quire::cli {

// The cores this process may run on (its CPU affinity, as taskset(1) sets
// it, or the machine's cores when the affinity cannot be read), or fewer
// when its control group's CPU quota allows fewer (cpu_quota.h); at least 1.
std::size_t usable_cores();

}  // namespace quire::cli

#endif
