#include "cli/open_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace quire::cli {

std::optional<HeldArchiveFile> HeldArchiveFile::open(const std::string& name, Reporter& report) {
  // chm_open gives no reason when it fails; the file is opened first so that
  // a missing or unreadable file is named as such. O_NONBLOCK: a named pipe
  // with no writer would hold the open for ever.
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    report.error(std::string("cannot open: ") + std::strerror(errno));
    return std::nullopt;
  }
  struct stat held {};
  const bool known = ::fstat(fd, &held) == 0;
  if (known && S_ISDIR(held.st_mode)) {
    ::close(fd);
    report.error("is a folder, not an archive");
    return std::nullopt;
  }
  if (known && S_ISFIFO(held.st_mode)) {
    // An archive is read at many places, in any order, which a pipe cannot do.
    ::close(fd);
    report.error("is a pipe, not a file; save the archive to a file and read that");
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  struct stat through_proc {};
  if (!known || ::stat(path.c_str(), &through_proc) != 0 || !FileId::of(held).names(through_proc))
    path = name;
  return HeldArchiveFile(fd, std::move(path), known ? std::optional<FileId>(FileId::of(held)) : std::nullopt);
}

HeldArchiveFile::HeldArchiveFile(HeldArchiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), id_(other.id_) {}

HeldArchiveFile::~HeldArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Archive> open_archive(const HeldArchiveFile& file, Reporter& report) {
  std::optional<Archive> archive = Archive::open(file.path());
  if (!archive) report.error("not a CHM archive, or its headers are damaged");
  return archive;
}

std::optional<Archive> open_archive(const std::string& path, Reporter& report) {
  std::optional<HeldArchiveFile> file = HeldArchiveFile::open(path, report);
  if (!file) return std::nullopt;
  return open_archive(*file, report);
}

std::string archive_path_for(std::string_view name) {
  if (name.starts_with('/') || name.starts_with("::")) return std::string(name);
  return "/" + std::string(name);
}

std::string folder_prefix_for(std::string_view name) {
  std::string path = archive_path_for(name);
  while (path.ends_with('/')) path.pop_back();
  return path + '/';
}

std::optional<Entry> resolve_user_path(const Archive& archive, std::string_view name) {
  if (std::optional<Entry> entry = archive.resolve(name)) return entry;
  std::string rooted = archive_path_for(name);
  if (rooted != name) return archive.resolve(rooted);
  return std::nullopt;
}

}  // namespace quire::cli
