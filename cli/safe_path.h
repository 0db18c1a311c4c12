// Deciding whether an entry's path may be written below the output folder.
#ifndef QUIRE_CLI_SAFE_PATH_H
#define QUIRE_CLI_SAFE_PATH_H

#include <string>
#include <string_view>
#include <vector>

namespace quire::cli {

// Longest file-name component and whole relative path accepted.
inline constexpr std::size_t kMaxComponentBytes = 255;
inline constexpr std::size_t kMaxRelativePathBytes = 4095;  // PATH_MAX less its NUL

struct PathCheck {
  std::vector<std::string> components;  // the relative path, one folder or file name each
  std::string refusal;                  // why the path is refused; empty when accepted
  bool ok() const { return refusal.empty(); }
};

// Splits an entry path (untrusted: straight from the archive) into the
// components to create below the output folder. One leading '/' is dropped,
// and for a folder entry one trailing '/'. Refused: an empty result, a NUL,
// a control character, a backslash, an empty component ("//"), a "." or ".."
// component, a component longer than kMaxComponentBytes, or a whole longer
// than kMaxRelativePathBytes. An accepted path can only name something
// inside the folder, provided no component is followed as a symbolic link.
PathCheck check_entry_path(std::string_view path);

}  // namespace quire::cli

#endif
