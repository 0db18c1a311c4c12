// The trees that quire extract writes, as maps from relative path to the
// SHA-256 of the file, for comparing one extraction with another or with an
// archive's listing.
#ifndef QUIRE_TESTS_CLI_EXTRACT_TREES_H
#define QUIRE_TESTS_CLI_EXTRACT_TREES_H

#include <filesystem>
#include <map>
#include <string>

#include "support/fixture_listing.h"
#include "support/test_files.h"

namespace quire::test {

using Tree = std::map<std::string, std::string>;  // relative path -> sha256 (folders: "dir")

// Everything below `root`; a link is recorded as "link", never followed.
inline Tree tree_of(const std::string& root) {
  namespace fs = std::filesystem;
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      tree[rel] = "link";
    else if (it->is_directory())
      tree[rel] = "dir";
    else
      tree[rel] = sha256_hex(read_file(it->path().string()));
  }
  return tree;
}

// Adds the folders that hold `rel` ("a/b/c" adds "a" and "a/b").
inline void add_folders_of(Tree& tree, const std::string& rel) {
  for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
    tree.emplace(rel.substr(0, slash), "dir");
}

// The tree an archive's listing says extraction gives: its normal files and
// folders, without the leading '/'.
inline Tree expected_tree(const std::string& name, const std::string& below = "/") {
  Tree tree;
  for (const ListedEntry& e : read_listing(name)) {
    if (e.path == "/" || !e.path.starts_with(below) || e.path.size() < 2 || e.path[1] == '#' || e.path[1] == '$')
      continue;
    bool dir = e.path.ends_with('/');
    std::string rel = e.path.substr(1, e.path.size() - 1 - (dir ? 1 : 0));
    tree[rel] = dir ? "dir" : e.sha256;
    // Folders that hold it, whether or not they have entries of their own.
    add_folders_of(tree, rel);
  }
  return tree;
}

}  // namespace quire::test

#endif
