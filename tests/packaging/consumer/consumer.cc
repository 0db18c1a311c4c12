// Reads one object of an archive through the installed C++ interface and
// prints "ok <length> <entries>" when it was read whole.
#include <cstdio>
#include <quire/archive.hpp>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::optional<quire::Archive> archive = quire::Archive::open(argv[1]);
  if (!archive) return 1;
  std::optional<quire::Entry> entry = archive->resolve(argv[2]);
  if (!entry) return 1;
  std::vector<std::uint8_t> bytes = archive->read_all(*entry);
  int entries = 0;
  if (!archive->for_each(quire::kind::any, [&](const quire::Entry&) { ++entries; })) return 1;
  if (bytes.size() != entry->length()) return 1;
  std::printf("ok %zu %d\n", bytes.size(), entries);
  return 0;
}
