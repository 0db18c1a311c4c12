// Creating folders and files below one output folder and nowhere else.
//
// The output folder is opened once; every folder and file is then created
// relative to an open folder descriptor, one component at a time, and no
// component is ever followed as a symbolic link. So a link that already sits
// in the output tree (or is planted there while we run) cannot redirect a
// write outside it: opening through it fails instead.
#ifndef QUIRE_CLI_OUTPUT_TREE_H
#define QUIRE_CLI_OUTPUT_TREE_H

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/file_id.h"

namespace quire::cli {

// A file being written by create_file: its descriptor, and, when it
// replaces a file that was there, the name it is written under beside it
// until finish_file puts it in the old one's place.
struct NewFile {
  int fd = -1;
  std::string aside;  // empty: written under its own name
};

class OutputTree {
 public:
  // Opens the existing folder `dir`; on failure says why in `error`.
  static std::optional<OutputTree> open(const std::string& dir, std::string& error);

  // Another tree on the very folder this one opened, for another thread:
  // a tree is used by one thread at a time, and trees on one folder may
  // work at once (a folder that another made first is found, not an error).
  std::optional<OutputTree> another(std::string& error) const;

  // A file that create_file never empties, even with `force`, whatever name
  // leads to it: the archive being read, which may sit in the output folder
  // under the name of one of its own entries. Trees made by another() keep
  // it too.
  void never_overwrite(FileId file) { kept_ = file; }

  OutputTree(OutputTree&& other) noexcept;
  OutputTree& operator=(OutputTree&&) = delete;
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  ~OutputTree();

  // Paths below are relative to the tree's folder, components joined by
  // single '/' (as checked paths are), none of them "." or "..".

  // Creates (or finds) the folder at `path` and each folder on the way, with
  // mode 0755 under the umask. False, with `error`, when a component exists
  // but is not a folder (a link included) or cannot be made.
  bool make_dirs(std::string_view path, std::string& error);

  // Creates the file at `path` with mode 0644 under the umask, its folders
  // as make_dirs does, and returns it open for writing, or fd -1 with
  // `error`. An existing file is kept unless `force`, and only a regular
  // file with no other hard link that is not the file given to
  // never_overwrite is ever replaced: the new file is then written aside,
  // under a hidden name in the same folder, so that the old one stays
  // until the new one is whole, and nothing of its mode or owner carries
  // over.
  NewFile create_file(std::string_view path, bool force, std::string& error);

  // Closes `file` and makes it the file at `path`: one written aside takes
  // the old one's place. False, with `error`, when it could not be closed or
  // put there; a file written aside is then removed and the old one stays,
  // and one written under its own name that could not be closed is removed.
  bool finish_file(std::string_view path, NewFile& file, std::string& error);

  // The first folders of a path stay open while it is the last descended;
  // deeper ones are shut once their child is open. Help archives seldom go
  // deeper, so there moving between folders opens only the new ones.
  static constexpr std::size_t kOpenLevels = 4;
  // The most descriptors a tree holds at once, its root included (one more
  // than the chain's invariant below allows, while a folder's child is
  // opened before the folder is shut), not counting a file being written.
  static constexpr std::size_t kMaxDescriptors = kOpenLevels + 3;

  // Closes `file` and removes it if it was written aside, so that the old
  // file stays as it was; one written under its own name is removed too
  // when `remove_own` (and only while that name still leads to it).
  void abandon_file(std::string_view path, NewFile& file, bool remove_own);

 private:
  OutputTree(int root_fd, std::optional<FileId> kept) : root_fd_(root_fd), kept_(kept) {}

  // The descriptor of the folder at `folders` (the root when empty),
  // creating what is missing; -1 with `error`. Files in the folder last
  // descended cost no system call.
  int descend(std::string_view folders, std::string& error);
  // The descriptor of the folder of the file at `path` (made as descend
  // does), its last component copied into `name`; -1 with `error`.
  int file_parent(std::string_view path, char (&name)[NAME_MAX + 1], std::string& error);
  void close_chain_from(std::size_t depth);

  int root_fd_ = -1;
  std::optional<FileId> kept_;
  // The folders of the last path descended: chain_[i] is the name of its
  // component i and a descriptor of the folder it ends at, or -1. Reused
  // while consecutive paths share leading folders. Invariant: chain_[i] is
  // open exactly when i < kOpenLevels or it is the last; so a tree holds at
  // most kOpenLevels + 2 descriptors, its root included, however deep the
  // path (up to 256 components), and N workers' trees N times that. A later
  // path that shares closed folders opens them again, one at a time and
  // never through a link, from the deepest open one.
  std::vector<std::pair<std::string, int>> chain_;
};

}  // namespace quire::cli

#endif
