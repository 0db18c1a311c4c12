// Enumerations that collect what they are shown, for the directory tests.
#ifndef QUIRE_TESTS_ARCHIVE_DIRECTORY_WALK_H
#define QUIRE_TESTS_ARCHIVE_DIRECTORY_WALK_H

#include <cstdint>
#include <string>
#include <vector>

#include "archive/chm.h"

namespace quire::test {

// One entry as a callback saw it.
struct Seen {
  std::string path;
  int flags;
  std::uint64_t start;
  std::uint64_t length;
  int space;
};

struct Walk {
  int result = -1;  // what the enumeration returned
  std::vector<Seen> seen;

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.path);
    return out;
  }
};

inline int collect_entry(chmArchive*, chmUnitInfo* ui, void* context) {
  static_cast<Walk*>(context)->seen.push_back({ui->path, ui->flags, ui->start, ui->length, ui->space});
  return CHM_VISIT_NEXT;
}

inline Walk enumerate_all(chmArchive* h, int what = CHM_KIND_NORMAL | CHM_KIND_META | CHM_KIND_SPECIAL) {
  Walk w;
  w.result = chm_enumerate(h, what, collect_entry, &w);
  return w;
}

inline Walk enumerate_dir(chmArchive* h, const char* prefix, int what = CHM_KIND_NORMAL | CHM_KIND_META | CHM_KIND_SPECIAL) {
  Walk w;
  w.result = chm_enumerate_dir(h, prefix, what, collect_entry, &w);
  return w;
}

}  // namespace quire::test

#endif
