#include "cli/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "cli/report.h"

namespace quire::cli {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// The component of `path` that begins at `at`.
std::string_view component_at(std::string_view path, std::size_t at) {
  const std::size_t slash = path.find('/', at);
  return path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
}

}  // namespace

std::optional<OutputTree> OutputTree::open(const std::string& dir, std::string& error) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open the output folder: ") + std::strerror(errno);
    return std::nullopt;
  }
  return OutputTree(fd, std::nullopt);
}

std::optional<OutputTree> OutputTree::another(std::string& error) const {
  int fd = ::fcntl(root_fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot open the output folder again: ") + std::strerror(errno);
    return std::nullopt;
  }
  return OutputTree(fd, kept_);
}

OutputTree::OutputTree(OutputTree&& other) noexcept
    : root_fd_(std::exchange(other.root_fd_, -1)), kept_(other.kept_), chain_(std::move(other.chain_)) {
  other.chain_.clear();
}

OutputTree::~OutputTree() {
  close_chain_from(0);
  if (root_fd_ >= 0) ::close(root_fd_);
}

void OutputTree::close_chain_from(std::size_t depth) {
  for (std::size_t i = depth; i < chain_.size(); ++i)
    if (chain_[i].second >= 0) ::close(chain_[i].second);
  if (depth < chain_.size()) chain_.resize(depth);
}

int OutputTree::descend(std::string_view folders, std::string& error) {
  // `at` is where component `depth` begins; past the end once all are taken.
  std::size_t depth = 0, at = 0;
  for (; at < folders.size() && depth < chain_.size(); ++depth) {
    const std::string_view name = component_at(folders, at);
    if (chain_[depth].first != name) break;
    at += name.size() + 1;
  }
  close_chain_from(depth);
  // Folders [0, made) were made or found before; when the last of them was
  // shut on the way down, they are opened again (not made) from the last of
  // the first levels, which stays open.
  const std::size_t made = depth;
  if (depth > kOpenLevels && chain_[depth - 1].second < 0) {
    depth = kOpenLevels;
    at = 0;
    for (std::size_t i = 0; i < depth; ++i) at += chain_[i].first.size() + 1;
  }
  for (; at < folders.size(); ++depth) {
    const int parent = depth == 0 ? root_fd_ : chain_[depth - 1].second;
    const std::string_view name = component_at(folders, at);
    const std::string_view so_far = folders.substr(0, at + name.size());
    if (depth >= made) chain_.emplace_back(std::string(name), -1);
    const char* c_name = chain_[depth].first.c_str();
    // EEXIST: there already, or made just now by another tree's thread.
    if (depth >= made && ::mkdirat(parent, c_name, kFolderMode) != 0 && errno != EEXIST) {
      error = "cannot create folder '" + escape_for_terminal(so_far) + "': " + std::strerror(errno);
      close_chain_from(depth);
      return -1;
    }
    int fd = ::openat(parent, c_name, kFolderFlags);
    if (fd < 0) {
      int e = errno;
      error = "'" + escape_for_terminal(so_far) + "' ";
      struct stat st;
      if (e == ELOOP || (e == ENOTDIR && ::fstatat(parent, c_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
        error += "is a symbolic link, which is not followed";
      else if (e == ENOTDIR)
        error += "exists and is not a folder";
      else
        error += std::string("cannot be opened: ") + std::strerror(e);
      close_chain_from(depth);  // its parent is the last again
      return -1;
    }
    chain_[depth].second = fd;
    if (depth > kOpenLevels) {
      ::close(chain_[depth - 1].second);
      chain_[depth - 1].second = -1;
    }
    at += name.size() + 1;
  }
  return depth == 0 ? root_fd_ : chain_[depth - 1].second;
}

bool OutputTree::make_dirs(std::string_view path, std::string& error) { return descend(path, error) >= 0; }

int OutputTree::file_parent(std::string_view path, char (&name)[NAME_MAX + 1], std::string& error) {
  const std::size_t slash = path.rfind('/');
  const std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (file_name.empty()) {
    error = "names no file";
    return -1;
  }
  if (file_name.size() > NAME_MAX) {
    error = std::string("cannot create the file: ") + std::strerror(ENAMETOOLONG);
    return -1;
  }
  int parent = descend(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash), error);
  if (parent < 0) return -1;
  std::memcpy(name, file_name.data(), file_name.size());
  name[file_name.size()] = '\0';
  return parent;
}

namespace {

// O_EXCL also refuses a link in the file's place, dangling or not.
constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// A number no archive can foresee, drawn once per run.
std::uint64_t run_token() {
  std::uint64_t token = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  try {
    std::random_device device;
    token ^= (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
    // no entropy source: the clock alone
  }
  return token;
}

// Hidden names for files written aside: this process's, with a token an
// archive cannot aim an entry's name at, numbered so that workers never take
// one another's.
std::string aside_name() {
  static const std::string prefix = [] {
    char token[17];
    std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(run_token()));
    return ".quire-" + std::to_string(::getpid()) + "-" + token + "-";
  }();
  static std::atomic<std::uint64_t> next{0};
  return prefix + std::to_string(next.fetch_add(1)) + ".part";
}

// Whether `name` in the folder `parent` is still the file described by
// `written`, and no link or other file put there since.
bool still_leads_to(int parent, const char* name, const struct stat& written) {
  struct stat there;
  return ::fstatat(parent, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && FileId::of(written).names(there);
}

}  // namespace

NewFile OutputTree::create_file(std::string_view path, bool force, std::string& error) {
  NewFile file;
  char name[NAME_MAX + 1];
  const int parent = file_parent(path, name, error);
  if (parent < 0) return file;

  file.fd = ::openat(parent, name, kCreate, kFileMode);
  if (file.fd >= 0) return file;
  if (errno != EEXIST) {
    error = std::string("cannot create the file: ") + std::strerror(errno);
    return file;
  }
  // What is there decides the message, and whether --force may replace
  // it. Looked at by name, never opened: nothing is ever written into an
  // existing file, and the new one takes its name by a rename, which
  // replaces whatever is there by then (a link itself, never what it
  // points to) or fails on a folder.
  struct stat st;
  const char* refusal = nullptr;
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    refusal = "exists and cannot be examined; not overwritten";
  else if (S_ISLNK(st.st_mode))
    refusal = "exists and is a symbolic link; not overwritten";
  else if (S_ISDIR(st.st_mode))
    refusal = "exists and is a folder; not overwritten";
  else if (!S_ISREG(st.st_mode))
    refusal = "exists and is not a regular file; not overwritten";
  else if (st.st_nlink > 1)
    refusal = "exists with other hard links; not overwritten";
  else if (kept_ && kept_->names(st))
    refusal = "is the archive being read; not overwritten";
  else if (!force)
    refusal = "exists; not overwritten (use --force)";
  if (refusal != nullptr) {
    error = refusal;
    return file;
  }
  for (int tries = 0; tries < 100 && file.fd < 0; ++tries) {
    file.aside = aside_name();
    file.fd = ::openat(parent, file.aside.c_str(), kCreate, kFileMode);
    if (file.fd < 0 && errno != EEXIST) break;
  }
  if (file.fd < 0) {
    error = std::string("cannot create the file to replace it with: ") + std::strerror(errno);
    file.aside.clear();
  }
  return file;
}

bool OutputTree::finish_file(std::string_view path, NewFile& file, std::string& error) {
  struct stat written;
  const bool known = ::fstat(file.fd, &written) == 0;
  if (::close(file.fd) != 0) {
    file.fd = -1;
    error = std::string("cannot write the file: ") + std::strerror(errno);
    if (!file.aside.empty()) {
      error += "; the file that was there is kept";
      abandon_file(path, file, false);
      return false;
    }
    // What the failed close lost cannot be told: the file is not left under
    // its name, as after a failed write.
    char name[NAME_MAX + 1];
    std::string ignored;
    const int parent = file_parent(path, name, ignored);
    if (known && parent >= 0 && still_leads_to(parent, name, written)) ::unlinkat(parent, name, 0);
    return false;
  }
  file.fd = -1;
  if (file.aside.empty()) return true;
  char name[NAME_MAX + 1];
  const int parent = file_parent(path, name, error);
  if (parent < 0) return false;
  // Only the file this run wrote takes the old one's place.
  if (!known || !still_leads_to(parent, file.aside.c_str(), written)) {
    error = "the file written to replace it was replaced in turn; the file that was there is kept";
    return false;
  }
  if (::renameat(parent, file.aside.c_str(), parent, name) == 0) return true;
  error = std::string("cannot put the new file in the old one's place: ") + std::strerror(errno) +
          "; the file that was there is kept";
  abandon_file(path, file, false);
  return false;
}

void OutputTree::abandon_file(std::string_view path, NewFile& file, bool remove_own) {
  struct stat written;
  const bool known = file.fd >= 0 && ::fstat(file.fd, &written) == 0;
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  if (file.aside.empty() && !remove_own) return;
  char name[NAME_MAX + 1];
  std::string error;
  const int parent = file_parent(path, name, error);
  if (parent < 0) return;
  const char* const written_as = file.aside.empty() ? name : file.aside.c_str();
  // A file written aside has a name no one else takes: it is removed even
  // when its descriptor was closed already and cannot be compared.
  if (!file.aside.empty() || (known && still_leads_to(parent, written_as, written))) ::unlinkat(parent, written_as, 0);
}

}  // namespace quire::cli
