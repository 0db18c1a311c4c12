// The CPU quota of the control group the tool runs in (a container started
// with a CPU limit, a systemd unit with CPUQuota=), in whole cores.
#ifndef QUIRE_CLI_CPU_QUOTA_H
#define QUIRE_CLI_CPU_QUOTA_H

#include <cstddef>
#include <string>

namespace quire::cli {

// The cores the CPU quotas of this process's control group allow: each
// quota per period rounded up to whole cores, the smallest of those set on
// the group and on the groups above it up to the hierarchy's mount point,
// in the unified hierarchy (cpu.max) and in a cpu controller's own
// (cpu.cfs_quota_us, cpu.cfs_period_us). 0 when no quota is set or none can
// be read. The files are found through /proc/self/cgroup and
// /proc/self/mountinfo; `root` goes before every path read (tests give a
// folder of their own).
std::size_t cpu_quota_cores(const std::string& root = "");

}  // namespace quire::cli

#endif
