// The listings beside the real archives in tests/fixtures: one line per
// directory entry in chain order, "space<TAB>length<TAB>sha256<TAB>path".
#ifndef QUIRE_TESTS_SUPPORT_FIXTURE_LISTING_H
#define QUIRE_TESTS_SUPPORT_FIXTURE_LISTING_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace quire::test {

struct ListedEntry {
  int space;
  std::uint64_t length;
  std::string sha256;
  std::string path;
};

// A listing that cannot be opened gives an empty vector, not an error. Entries keep the order of
// the lines.
inline std::vector<ListedEntry> read_listing(const std::string& archive_name) {
  std::ifstream in(fixture_path(archive_name + ".listing"));
  std::vector<ListedEntry> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ListedEntry e;
    std::string space, length;
    std::getline(fields, space, '\t');
    std::getline(fields, length, '\t');
    std::getline(fields, e.sha256, '\t');
    // The path is read without a tab delimiter, so it takes the rest of the line, even if that
    // holds tabs.
    std::getline(fields, e.path);
    // std::stoi and std::stoull throw on an empty or non-numeric field, so a blank line ends the
    // read with an exception.
    e.space = std::stoi(space);
    e.length = std::stoull(length);
    out.push_back(e);
  }
  return out;
}

inline const char* const kFixtureArchives[] = {"site", "manual", "NiniReference"};

}  // namespace quire::test

#endif
