// Case-insensitive comparison of directory names as in the POSIX locale:
// both strings are compared as if ASCII letters were lower case, byte by
// byte as unsigned values. Independent of the caller's locale.
#ifndef QUIRE_ARCHIVE_PATH_COMPARE_H
#define QUIRE_ARCHIVE_PATH_COMPARE_H

#include <cstddef>

namespace quire {

inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// As strcasecmp: negative, 0 or positive as `a` sorts before, equal to or after `b`.
inline int path_casecmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = ascii_lower(static_cast<unsigned char>(*a));
    int cb = ascii_lower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// As strncasecmp over at most `n` bytes, stopping at a NUL; true when equal.
inline bool path_begins_with(const char* path, const char* prefix, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = ascii_lower(static_cast<unsigned char>(path[i]));
    unsigned char cb = ascii_lower(static_cast<unsigned char>(prefix[i]));
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
  return true;
}

}  // namespace quire

#endif
