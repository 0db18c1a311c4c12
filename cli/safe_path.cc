/*
 * The path is trimmed as a view, without copying. Checks then run on the whole length, on
 * forbidden bytes and on each component in turn. The first rule broken gives the refusal, and an
 * accepted result is a slice of the input.
 */
#include "cli/safe_path.h"

#include <array>

namespace quire::cli {

namespace {

PathCheck refuse(std::string why) {
  PathCheck check;
  check.refusal = std::move(why);
  return check;
}

}  // namespace

PathCheck check_entry_path(std::string_view path) {
  // Only one slash goes from each end: "//a" becomes "/a", whose empty first component is refused
  // below.
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return refuse("names no file");
  if (path.size() > kMaxRelativePathBytes) return refuse("path is longer than PATH_MAX");
  // One table lookup per byte; the refusal is worked out only for a path
  // that has such a byte.
  static constexpr auto refused_byte = [] {
    std::array<bool, 256> refused{};
    for (unsigned b = 0; b < 0x20; ++b) refused[b] = true;
    refused[0x7F] = refused['\\'] = true;
    return refused;
  }();
  bool any_refused = false;
  for (char c : path) any_refused |= refused_byte[static_cast<unsigned char>(c)];
  if (any_refused) {
    // The first such byte in the path picks the message.
    for (char c : path) {
      auto b = static_cast<unsigned char>(c);
      if (b == 0) return refuse("path holds a NUL");
      if (b < 0x20 || b == 0x7F) return refuse("path holds a control character");
      if (b == '\\') return refuse("path holds a backslash");
    }
  }

  for (std::string_view rest = path;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty()) return refuse("path has an empty component ('//' or a second leading '/')");
    if (name == "." || name == "..") return refuse("path has a '" + std::string(name) + "' component");
    if (name.size() > kMaxComponentBytes) return refuse("path has a component longer than 255 bytes");
    // Tested after the name checks so that the last component gets them too: "a//" is trimmed to
    // "a/" and refused for its empty last name.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  PathCheck check;
  check.relative = path;
  return check;
}

}  // namespace quire::cli
