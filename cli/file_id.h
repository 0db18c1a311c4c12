// One file on the system, by device and inode: the same whatever name or
// link leads to it.
#ifndef QUIRE_CLI_FILE_ID_H
#define QUIRE_CLI_FILE_ID_H

#include <sys/stat.h>
#include <sys/types.h>

namespace quire::cli {

struct FileId {
  dev_t device;
  ino_t inode;

  static FileId of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }
  bool names(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
};

}  // namespace quire::cli

#endif
