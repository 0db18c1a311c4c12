/*
 * Sorts archive entries by their place below a folder, using only path prefixes with ASCII case
 * folded. child_of classifies one path, and both passes of walk_folder_children rely on it: the
 * first gathers the stored child folders that the second needs to tell which folders are merely
 * implied. FolderIndex instead pays for one walk up front and answers each later query by binary
 * search.
 */
#include "cli/folder_children.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "cli/open_archive.h"

namespace quire::cli {

namespace {

std::string lowered(std::string_view path) {
  std::string s(path);
  for (char& c : s) c = fold_ascii(c);
  return s;
}

Entry folder_only(std::string_view path) {
  chmUnitInfo ui{};
  // Cut to leave room for the terminating NUL in the fixed-size array.
  const std::size_t n = std::min(path.size(), sizeof ui.path - 1);
  std::memcpy(ui.path, path.data(), n);
  ui.path[n] = '\0';
  return Entry(ui);
}

}  // namespace

std::optional<std::string_view> child_of(std::string_view folder, std::string_view path) {
  if (path.size() <= folder.size() || !begins_ignoring_case(path, folder)) return std::nullopt;
  // With folder "/docs/", "/docs/img/a.png" has its next slash at 9 and yields "/docs/img/", while
  // "/docs/img/" ends at that slash and is returned whole.
  const std::size_t slash = path.find('/', folder.size());
  if (slash == std::string_view::npos || slash == path.size() - 1) return path;
  return path.substr(0, slash + 1);
}

FolderWalk walk_folder_children(const Archive& archive, std::string_view folder,
                                const std::function<void(const Entry&, bool)>& visit) {
  FolderWalk result;
  std::unordered_set<std::string> stored_folders;  // lowered paths
  const bool first = archive.for_each(kind::any, [&](const Entry& e) {
    const std::optional<std::string_view> child = child_of(folder, e.path());
    if (!child) return;
    ++result.below;
    if (child->size() == e.path().size() && e.is_dir()) stored_folders.insert(lowered(e.path()));
  });
  std::unordered_set<std::string> implied_folders;
  const bool second = archive.for_each(kind::any, [&](const Entry& e) {
    const std::optional<std::string_view> child = child_of(folder, e.path());
    if (!child) return;
    if (child->size() == e.path().size()) {
      visit(e, false);
      return;
    }
    std::string key = lowered(*child);
    // insert() reports true only for a new key, so later entries in the same folder add no second
    // visit.
    if (!stored_folders.contains(key) && implied_folders.insert(std::move(key)).second)
      visit(folder_only(*child), true);
  });
  // The second pass runs even if the first stopped early, so visits may already have been made
  // when this is false.
  result.walked = first && second;
  return result;
}

FolderIndex::FolderIndex(const Archive& archive) {
  walked_ = archive.for_each(kind::any, [&](const Entry& e) { lowered_.push_back(store_.keep(lowered(e.path()))); });
  std::sort(lowered_.begin(), lowered_.end());
}

std::optional<bool> FolderIndex::holds_entries(std::string_view folder) const {
  // The paths that begin with the folder's lie together, from the first one
  // after the folder's own (folder + NUL comes right after it; paths hold
  // no NUL).
  const std::string key = lowered(folder);
  const std::string after_own = key + '\0';
  const auto it = std::lower_bound(lowered_.begin(), lowered_.end(), std::string_view(after_own));
  const bool found = it != lowered_.end() && it->starts_with(key);
  // A hit is proof even after a partial walk; a miss proves nothing unless every entry was seen.
  if (!found && !walked_) return std::nullopt;
  return found;
}

}  // namespace quire::cli
