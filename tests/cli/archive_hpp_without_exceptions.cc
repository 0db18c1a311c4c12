// Built with -fno-exceptions: the C++ interface must compile there, with the
// calls that catch exceptions elsewhere.
#include "quire/archive.hpp"

std::size_t entries_and_bytes(const quire::Archive& archive) {
  std::size_t n = 0;
  archive.for_each(quire::kind::any, [&](const quire::Entry& e) { n += archive.read_all(e).size() + 1; });
  return n;
}
