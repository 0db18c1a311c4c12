// Opening the archive named on the command line, and finding the entries
// that a user names.
#ifndef QUIRE_CLI_OPEN_ARCHIVE_H
#define QUIRE_CLI_OPEN_ARCHIVE_H

#include <strings.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/file_id.h"
#include "cli/report.h"
#include "quire/archive.hpp"

namespace quire::cli {

// The archive file named on the command line, held open while this object
// lives, so that every handle a run opens on it reads this very file even
// when the name is given to another file meanwhile.
class HeldArchiveFile {
 public:
  // Opens the file `name`; nothing, after reporting why, when it cannot be
  // opened or is a folder.
  static std::optional<HeldArchiveFile> open(const std::string& name, Reporter& report);

  HeldArchiveFile(HeldArchiveFile&& other) noexcept;
  HeldArchiveFile& operator=(HeldArchiveFile&&) = delete;
  HeldArchiveFile(const HeldArchiveFile&) = delete;
  HeldArchiveFile& operator=(const HeldArchiveFile&) = delete;
  ~HeldArchiveFile();

  // A name that opens this very file: /proc/self/fd/N where the system has
  // it and it leads to the file held, else the name as given.
  const std::string& path() const { return path_; }

  // The file held, when the system could tell.
  const std::optional<FileId>& id() const { return id_; }

 private:
  HeldArchiveFile(int fd, std::string path, std::optional<FileId> id) : fd_(fd), path_(std::move(path)), id_(id) {}
  int fd_ = -1;
  std::string path_;
  std::optional<FileId> id_;
};

// The archive in `file`, or nothing after reporting that it is not one.
std::optional<Archive> open_archive(const HeldArchiveFile& file, Reporter& report);

// The archive at `path`, or nothing after reporting why it cannot be read
// (the file cannot be opened, is a folder, or is not an archive).
std::optional<Archive> open_archive(const std::string& path, Reporter& report);

// What a user means by `name`: the stored path as typed when it begins with
// '/' or "::", else the name with '/' put in front ("docs/a.html" is
// "/docs/a.html", as listings show it).
std::string archive_path_for(std::string_view name);

// `name` looked up as typed, then as archive_path_for(name).
std::optional<Entry> resolve_user_path(const Archive& archive, std::string_view name);

// The folder a user means by `name`, as the prefix of everything in it:
// archive_path_for(name) with one trailing '/' ("docs//" is "/docs/"; the
// root is "/").
std::string folder_prefix_for(std::string_view name);

// Comparisons of archive paths, ignoring ASCII case as lookups do.
inline char fold_ascii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}
inline bool begins_ignoring_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace quire::cli

#endif
