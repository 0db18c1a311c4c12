// The fuzz input as a file that the library can open by path.
#ifndef QUIRE_FUZZ_INPUT_FILE_H
#define QUIRE_FUZZ_INPUT_FILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Calls open(path), with `path` naming a memory file that holds the input,
// and returns what it returns, or `failed` when no such file can be made.
// The file goes once open() has returned, but lives on while anything it
// opened holds it.
template <class Open, class Result>
Result open_input(const std::uint8_t* data, std::size_t size, Open open, Result failed) {
  int fd = memfd_create("archive", 0);
  if (fd < 0) return failed;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return failed;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  Result opened = open(path);
  close(fd);
  return opened;
}

#endif
