// Deciding whether an entry's path may be written below the output folder.
#ifndef QUIRE_CLI_SAFE_PATH_H
#define QUIRE_CLI_SAFE_PATH_H

#include <string>
#include <string_view>

namespace quire::cli {

// Longest file-name component and whole relative path accepted.
inline constexpr std::size_t kMaxComponentBytes = 255;
inline constexpr std::size_t kMaxRelativePathBytes = 4095;  // PATH_MAX less its NUL

struct PathCheck {
  // The relative path when accepted: a view into the path checked, its
  // components joined by single '/'.
  std::string_view relative;
  std::string refusal;  // why the path is refused; empty when accepted
  bool ok() const { return refusal.empty(); }
};

// Checks an entry path (untrusted: straight from the archive) and gives the
// relative path to create below the output folder. One leading '/' is
// dropped, and for a folder entry one trailing '/'. Refused: an empty
// result, a NUL, a control character, a backslash, an empty component
// ("//"), a "." or ".." component, a component longer than
// kMaxComponentBytes, or a whole longer than kMaxRelativePathBytes. An
// accepted path can only name something inside the folder, provided no
// component is followed as a symbolic link.
PathCheck check_entry_path(std::string_view path);

}  // namespace quire::cli

#endif
