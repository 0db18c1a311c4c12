#include "cli/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quire::cli {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string joined(std::span<const std::string> components) {
  std::string out;
  for (const std::string& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

}  // namespace

std::optional<OutputTree> OutputTree::open(const std::string& dir, std::string& error) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open the output folder: ") + std::strerror(errno);
    return std::nullopt;
  }
  return OutputTree(fd);
}

std::optional<OutputTree> OutputTree::another(std::string& error) const {
  int fd = ::fcntl(root_fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot open the output folder again: ") + std::strerror(errno);
    return std::nullopt;
  }
  return OutputTree(fd);
}

OutputTree::OutputTree(OutputTree&& other) noexcept
    : root_fd_(std::exchange(other.root_fd_, -1)), chain_(std::move(other.chain_)) {
  other.chain_.clear();
}

OutputTree::~OutputTree() {
  close_chain_from(0);
  if (root_fd_ >= 0) ::close(root_fd_);
}

void OutputTree::close_chain_from(std::size_t depth) {
  for (std::size_t i = depth; i < chain_.size(); ++i) ::close(chain_[i].second);
  if (depth < chain_.size()) chain_.resize(depth);
}

int OutputTree::descend(std::span<const std::string> folders, std::string& error) {
  std::size_t depth = 0;
  while (depth < folders.size() && depth < chain_.size() && chain_[depth].first == folders[depth]) ++depth;
  close_chain_from(depth);
  for (; depth < folders.size(); ++depth) {
    int parent = depth == 0 ? root_fd_ : chain_[depth - 1].second;
    const std::string& name = folders[depth];
    // EEXIST: there already, or made just now by another tree's thread.
    if (::mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      error = "cannot create folder '" + joined(folders.first(depth + 1)) + "': " + std::strerror(errno);
      return -1;
    }
    int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0) {
      int e = errno;
      error = "'" + joined(folders.first(depth + 1)) + "' ";
      error += (e == ELOOP || e == ENOTDIR) ? "exists and is not a folder (links are not followed)"
                                            : std::string("cannot be opened: ") + std::strerror(e);
      return -1;
    }
    chain_.emplace_back(name, fd);
  }
  return folders.empty() ? root_fd_ : chain_[folders.size() - 1].second;
}

bool OutputTree::make_dirs(std::span<const std::string> components, std::string& error) {
  return descend(components, error) >= 0;
}

int OutputTree::create_file(std::span<const std::string> components, bool force, std::string& error) {
  if (components.empty()) {
    error = "names no file";
    return -1;
  }
  int parent = descend(components.first(components.size() - 1), error);
  if (parent < 0) return -1;
  const char* name = components.back().c_str();

  // O_EXCL also refuses a link in the file's place, dangling or not.
  int fd = ::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd >= 0) return fd;
  if (errno != EEXIST) {
    error = std::string("cannot create the file: ") + std::strerror(errno);
    return -1;
  }
  if (!force) {
    error = "exists; not overwritten (use --force)";
    return -1;
  }
  // Reuse the file only after checking what was opened: O_NONBLOCK keeps a
  // FIFO from blocking the open, and a file with another hard link may be
  // the same file as one outside the output folder.
  fd = ::openat(parent, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP)
      error = "exists and is a symbolic link; not overwritten";
    else if (e == EISDIR || e == ENXIO)
      error = "exists and is not a regular file; not overwritten";
    else
      error = std::string("exists and cannot be opened: ") + std::strerror(e);
    return -1;
  }
  struct stat st;
  const char* refusal = nullptr;
  if (::fstat(fd, &st) != 0)
    refusal = "exists and cannot be examined; not overwritten";
  else if (!S_ISREG(st.st_mode))
    refusal = "exists and is not a regular file; not overwritten";
  else if (st.st_nlink > 1)
    refusal = "exists with other hard links; not overwritten";
  if (refusal == nullptr && (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0)) refusal = "cannot be emptied";
  if (refusal != nullptr) {
    ::close(fd);
    error = refusal;
    return -1;
  }
  return fd;
}

}  // namespace quire::cli
