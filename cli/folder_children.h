// The direct children of one folder of an archive.
//
// An archive need not store its folders: many writers store only files, and
// "/docs/a.html" is then the only sign that "/docs/" exists. So children are
// found by comparing path components over a walk of every entry, ignoring
// case as lookups do, and a folder that holds entries but has none of its
// own is a child too, in place of the first entry found in it.
#ifndef QUIRE_CLI_FOLDER_CHILDREN_H
#define QUIRE_CLI_FOLDER_CHILDREN_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/path_store.h"
#include "quire/archive.hpp"

namespace quire::cli {

// What `path` is to the folder whose prefix is `folder` (ending in '/'; "/"
// for the root): nothing when it does not lie below it or is the folder
// itself; `path` when it is a direct child (a file, or a folder's entry with
// its trailing '/'); else the prefix of `path` that names the child folder
// it lies in.
std::optional<std::string_view> child_of(std::string_view folder, std::string_view path);

struct FolderWalk {
  std::uint64_t below = 0;  // entries of every kind below the folder
  bool walked = false;      // the directory was read to its end, twice
};

// Calls visit(entry, implied) for each child of the folder with prefix
// `folder`, in directory order: a stored entry with implied false, a folder
// known only from the entries in it with implied true and only its path set,
// once, and not at all when the folder has an entry of its own. Two walks,
// so that only the names of child folders are kept, not the entries: the
// first finds which folders have entries of their own (a damaged directory
// may store one after the entries in it).
FolderWalk walk_folder_children(const Archive& archive, std::string_view folder,
                                const std::function<void(const Entry&, bool)>& visit);

// Which folders hold entries, for any number of folders after one walk of
// the directory: the walk keeps every entry's path, case folded, in sorted
// order.
class FolderIndex {
 public:
  explicit FolderIndex(const Archive& archive);
  // Whether some entry lies below the folder with prefix `folder`; nothing
  // when none was found before the directory could not be read further.
  std::optional<bool> holds_entries(std::string_view folder) const;

 private:
  PathStore store_;
  std::vector<std::string_view> lowered_;  // sorted
  bool walked_ = false;
};

}  // namespace quire::cli

#endif
