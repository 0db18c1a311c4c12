#include "cli/cpu_quota.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace quire::cli {

namespace {

// A hierarchy the process belongs to: where it is mounted and the process's
// group in it.
struct Hierarchy {
  bool unified = false;     // cgroup2 (cpu.max), else a v1 hierarchy with the cpu controller
  std::string group;        // the process's group, from /proc/self/cgroup
  std::string mount_root;   // the group the mount shows at its mount point
  std::string mount_point;  // where it is mounted
};

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool has_option(std::string_view options, std::string_view wanted) {
  for (const std::string& option : split(options, ','))
    if (option == wanted) return true;
  return false;
}

// mountinfo writes a space, tab, newline and backslash in a path as \ooo.
std::string unescape_octal(std::string_view field) {
  std::string out;
  for (std::size_t k = 0; k < field.size(); ++k) {
    if (field[k] == '\\' && k + 3 < field.size()) {
      const std::string_view digits = field.substr(k + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
        k += 3;
        continue;
      }
    }
    out += field[k];
  }
  return out;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first line of a small control file, without its newline.
std::optional<std::string> first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// The tighter of two limits, where 0 means none.
std::size_t tighter(std::size_t a, std::size_t b) { return a == 0 || (b != 0 && b < a) ? b : a; }

std::size_t whole_cores(std::uint64_t quota, std::uint64_t period) {
  if (quota == 0 || period == 0) return 0;
  return static_cast<std::size_t>(quota / period + (quota % period != 0 ? 1 : 0));
}

// The quota set on the group whose folder is `dir`: 0 when none.
std::size_t quota_in(const Hierarchy& h, const std::string& dir) {
  std::string quota, period;
  if (h.unified) {
    // "max 100000" or "QUOTA PERIOD", in microseconds.
    const std::optional<std::string> line = first_line(dir + "/cpu.max");
    if (!line) return 0;
    const std::vector<std::string> fields = split(*line, ' ');
    if (fields.size() != 2 || fields[0] == "max") return 0;
    quota = fields[0];
    period = fields[1];
  } else {
    // cpu.cfs_quota_us is -1 when no quota is set.
    const std::optional<std::string> quota_line = first_line(dir + "/cpu.cfs_quota_us");
    const std::optional<std::string> period_line = first_line(dir + "/cpu.cfs_period_us");
    if (!quota_line || !period_line) return 0;
    quota = *quota_line;
    period = *period_line;
  }
  const auto quota_us = parse_count(quota);
  const auto period_us = parse_count(period);
  return quota_us && period_us ? whole_cores(*quota_us, *period_us) : 0;
}

// The smallest quota from the process's group up to the mount point.
std::size_t smallest_quota(const Hierarchy& h, const std::string& root) {
  // The group's folder below the mount point, when the mount shows it (a
  // container's own namespace mounts its group as the root).
  std::string relative;
  if (h.mount_root == "/")
    relative = h.group == "/" ? "" : h.group;
  else if (h.group == h.mount_root)
    relative = "";
  else if (h.group.starts_with(h.mount_root + "/"))
    relative = h.group.substr(h.mount_root.size());
  std::size_t smallest = 0;
  const std::string top = root + (h.mount_point == "/" ? "" : h.mount_point);
  // Each turn shortens `relative` by one component, so the walk ends.
  for (;;) {
    smallest = tighter(smallest, quota_in(h, top + relative));
    if (relative.empty()) return smallest;
    const std::size_t slash = relative.rfind('/');
    relative.resize(slash == std::string::npos ? 0 : slash);
  }
}

std::vector<Hierarchy> hierarchies(const std::string& root) {
  // /proc/self/cgroup: "ID:CONTROLLERS:PATH"; the unified hierarchy has ID 0
  // and no controllers.
  std::string unified_group;
  std::string cpu_group;
  {
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t first = line.find(':');
      const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (path.empty() || path[0] != '/') continue;
      if (line.compare(0, first, "0") == 0 && controllers.empty())
        unified_group = path;
      else if (has_option(controllers, "cpu"))
        cpu_group = path;
    }
  }
  std::vector<Hierarchy> found;
  if (unified_group.empty() && cpu_group.empty()) return found;
  // /proc/self/mountinfo: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS".
  std::ifstream in(root + "/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = split(line, ' ');
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 3 >= fields.size()) continue;  // also too few fields: the separator comes after 6
    const std::string& type = fields[dash + 1];
    const std::string& super_options = fields[dash + 3];
    Hierarchy h;
    if (type == "cgroup2" && !unified_group.empty()) {
      h.unified = true;
      h.group = unified_group;
    } else if (type == "cgroup" && !cpu_group.empty() && has_option(super_options, "cpu")) {
      h.group = cpu_group;
    } else {
      continue;
    }
    h.mount_root = unescape_octal(fields[3]);
    h.mount_point = unescape_octal(fields[4]);
    found.push_back(std::move(h));
  }
  return found;
}

}  // namespace

std::size_t cpu_quota_cores(const std::string& root) {
  std::size_t smallest = 0;
  for (const Hierarchy& h : hierarchies(root)) smallest = tighter(smallest, smallest_quota(h, root));
  return smallest;
}

}  // namespace quire::cli
