// The CPU quota read from a control group tree laid out in a folder of the
// test's own, as /proc and /sys/fs/cgroup show it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cli/cpu_quota.h"
#include "support/test_files.h"

namespace quire::cli {
namespace {

// Each case writes a handful of small files under a fresh root, in the places /proc and
// /sys/fs/cgroup would have them, and compares what cpu_quota_cores makes of that root with the
// expected number of cores. The process's cgroup file names its group, mountinfo says where the
// hierarchy is mounted, and the two together lead to the quota files. The constants are mountinfo
// lines shared by several cases; their fourth field is the group shown at the mount point and the
// fifth is the mount point itself.
constexpr const char* kUnifiedMount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
// The controllers of this older kind of hierarchy are listed in the last field, and its quota and
// period come in two separate files instead of one cpu.max.
constexpr const char* kCpuMount =
    "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:5 - cgroup cgroup rw,cpu,cpuacct\n";
// This controller's name begins with "cpu", so matching by prefix would take it for the cpu
// controller and give 1 core where 0 is expected.
constexpr const char* kCpusetMount = "32 25 0:28 / /sys/fs/cgroup/cpuset rw,nosuid shared:6 - cgroup cgroup rw,cpuset\n";

struct QuotaCase {
  const char* name;
  // Paths must not begin with a slash: joining an absolute path to the root would drop the root
  // and aim at the machine's own /proc or /sys.
  std::map<std::string, std::string> files;  // path under the root -> contents
  // 0 means no usable quota. Fractions round up: 150000 over 100000 is 1.5 and gives 2, while
  // 20000 over 100000 gives 1.
  std::size_t cores;
};

TEST(CpuQuota, TheSmallestQuotaOnTheWayUpInEitherHierarchyInWholeCores) {
  // With /docker/c1 shown at the mount point, a process in that group finds its cpu.max directly
  // in sys/fs/cgroup. For a process in /other/c1 the file under other/c1 is a decoy that would
  // give 1, not the expected 4.
  const std::string ext_mount = "40 30 0:29 /docker/c1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  const QuotaCase cases[] = {
      {"unified, a core and a half",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/a/b/cpu.max", "150000 100000\n"}},
       2},
      {"unified, the parent's quota is smaller",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/a/cpu.max", "100000 100000\n"},
        {"sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"}},
       1},
      {"unified, no quota",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/a/cpu.max", "max 100000\n"}},
       0},
      {"unified, a container's namespace shows its group at the mount point",
       {{"proc/self/cgroup", "0::/docker/c1\n"},
        {"proc/self/mountinfo", ext_mount},
        {"sys/fs/cgroup/cpu.max", "250000 100000\n"}},
       3},
      {"unified, the mount shows a group above the process's",
       {{"proc/self/cgroup", "0::/docker/c1\n"},
        {"proc/self/mountinfo", "40 30 0:29 /docker /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/c1/cpu.max", "200000 100000\n"}},
       2},
      {"unified, the process's group lies outside what the mount shows: only the mount point's quota",
       {{"proc/self/cgroup", "0::/other/c1\n"},
        {"proc/self/mountinfo", ext_mount},
        {"sys/fs/cgroup/cpu.max", "400000 100000\n"},
        {"sys/fs/cgroup/other/c1/cpu.max", "100000 100000\n"}},
       4},
      {"unified, a quota below one core still allows one",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/a/cpu.max", "20000 100000\n"}},
       1},
      {"cpu controller of its own",
       {{"proc/self/cgroup", "5:cpu,cpuacct:/svc\n0::/\n"},
        {"proc/self/mountinfo", std::string(kCpuMount) + kUnifiedMount},
        {"sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_quota_us", "300000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n"}},
       3},
      {"cpu controller, no quota",
       {{"proc/self/cgroup", "5:cpu,cpuacct:/svc\n"},
        {"proc/self/mountinfo", kCpuMount},
        {"sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n"}},
       0},
      {"cpuset is not cpu",
       {{"proc/self/cgroup", "3:cpuset:/svc\n"},
        {"proc/self/mountinfo", kCpusetMount},
        {"sys/fs/cgroup/cpuset/svc/cpu.cfs_quota_us", "100000\n"},
        {"sys/fs/cgroup/cpuset/svc/cpu.cfs_period_us", "100000\n"}},
       0},
      {"both hierarchies: the smaller quota",
       {{"proc/self/cgroup", "5:cpu,cpuacct:/svc\n0::/svc\n"},
        {"proc/self/mountinfo", std::string(kCpuMount) + kUnifiedMount},
        {"sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_quota_us", "200000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/svc/cpu.max", "300000 100000\n"}},
       2},
      {"a mount point with a space, escaped",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", "30 25 0:26 / /cg\\040two rw shared:4 - cgroup2 cgroup2 rw\n"},
        {"cg two/a/cpu.max", "100000 50000\n"}},
       2},
      {"unreadable numbers",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/a/cpu.max", "1.5e5 100000\n"}},
       0},
      {"a zero period",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/a/cpu.max", "100000 0\n"}},
       0},
      {"no mount of the hierarchy",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/vda rw\n"},
        {"sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
       0},
      {"no files at all", {}, 0},
  };
  for (const QuotaCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's files from being found by the next; the last
    // case relies on an empty root.
    test::TempDir root;
    for (const auto& [path, contents] : c.files) {
      const std::filesystem::path file = std::filesystem::path(root.path()) / path;
      // An ofstream does not create missing folders; without this the write would fail silently.
      std::filesystem::create_directories(file.parent_path());
      // The temporary stream is flushed and closed at the end of this statement, so the contents
      // are in place before the quota is read.
      std::ofstream(file) << contents;
    }
    EXPECT_EQ(cpu_quota_cores(root.path()), c.cores);
  }
}

}  // namespace
}  // namespace quire::cli
