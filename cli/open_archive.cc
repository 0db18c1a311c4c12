#include "cli/open_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quire::cli {

std::optional<Archive> open_archive(const std::string& path, Reporter& report) {
  // chm_open gives no reason when it fails; the file is tried first so that
  // a missing or unreadable file is named as such.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report.error(std::string("cannot open: ") + std::strerror(errno));
    return std::nullopt;
  }
  struct stat st;
  bool is_dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (is_dir) {
    report.error("is a folder, not an archive");
    return std::nullopt;
  }
  std::optional<Archive> archive = Archive::open(path);
  if (!archive) report.error("not a CHM archive, or its headers are damaged");
  return archive;
}

std::string archive_path_for(std::string_view name) {
  if (name.starts_with('/') || name.starts_with("::")) return std::string(name);
  return "/" + std::string(name);
}

std::optional<Entry> resolve_user_path(const Archive& archive, std::string_view name) {
  if (std::optional<Entry> entry = archive.resolve(name)) return entry;
  std::string rooted = archive_path_for(name);
  if (rooted != name) return archive.resolve(rooted);
  return std::nullopt;
}

}  // namespace quire::cli
