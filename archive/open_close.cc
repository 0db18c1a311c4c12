// Opening an archive: the file, its ITSF and ITSP headers, the directory's
// geometry, then the compressed section. Closing releases everything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "archive/compression_setup.h"
#include "archive/handle.h"
#include "archive/records.h"

namespace {

// Reads and checks both headers and sets the directory fields.
bool read_headers(chmArchive* h) {
  unsigned char buf[quire::kItsfV3Length];
  // Both versions are read as 96 bytes, so even a version-2 file must hold them.
  if (_chm_fetch_bytes(h, buf, 0, quire::kItsfV3Length) != static_cast<std::int64_t>(quire::kItsfV3Length))
    return false;
  chmItsfHeader itsf{};
  quire::Cursor cur{buf, quire::kItsfV3Length};
  if (!quire::read_itsf_header(cur, itsf)) return false;

  if (_chm_fetch_bytes(h, buf, itsf.dir_offset, quire::kItspLength) != static_cast<std::int64_t>(quire::kItspLength))
    return false;
  chmItspHeader itsp{};
  cur = quire::Cursor{buf, quire::kItspLength};
  if (!quire::read_itsp_header(cur, itsp)) return false;

  h->directory_start = itsf.dir_offset + quire::kItspLength;
  h->directory_length = itsf.dir_len - quire::kItspLength;
  h->section0_base = itsf.data_offset;
  h->root_chunk = itsp.index_root >= 0 ? itsp.index_root : itsp.index_head;
  h->first_leaf_chunk = itsp.index_head;
  h->chunk_size = itsp.block_len;
  return true;
}

}  // namespace

chmArchive* chm_open(const char* filename) {
  if (filename == nullptr) return nullptr;
  // Opening a named pipe waits until some program opens it for writing,
  // which may be never, and no archive can be read from a pipe: it is
  // refused before the open. (A pipe put in its place between the two
  // calls can still make the open wait; nothing is read from it.)
  struct stat st;
  if (stat(filename, &st) == 0 && S_ISFIFO(st.st_mode)) return nullptr;
  chmArchive* h = new (std::nothrow) chmArchive;
  if (h == nullptr) return nullptr;
  h->file_handle = open(filename, O_RDONLY);
  if (h->file_handle == -1) {
    delete h;
    return nullptr;
  }
  // The file's size bounds every chunk and allocation that its fields name.
  // A block device (a disk image attached as a device, a CD read raw) has
  // no size in fstat; its end lies where seeking to the end goes. Positioned
  // reads do not use the file offset that this moves.
  if (fstat(h->file_handle, &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      if (st.st_size > 0) h->file_size = static_cast<std::uint64_t>(st.st_size);
    } else {
      const off_t end = lseek(h->file_handle, 0, SEEK_END);
      if (end > 0) h->file_size = static_cast<std::uint64_t>(end);
    }
  }
  if (!read_headers(h)) {
    chm_close(h);
    return nullptr;
  }
  h->compression_ready = 1;
  if (!quire::setup_compression(h)) {
    chm_close(h);
    return nullptr;
  }
  return h;
}

void chm_close(chmArchive* h) {
  if (h == nullptr) return;
  if (h->file_handle != -1) close(h->file_handle);
  h->file_handle = -1;
  LZXteardown(h->decoder);
  h->decoder = nullptr;
  if (h->cache_data != nullptr) {
    for (std::int32_t i = 0; i < h->cache_slots; ++i) std::free(h->cache_data[i]);
    delete[] h->cache_data;
  }
  delete[] h->cache_tags;
  delete[] h->block_input;
  std::free(h->damaged_blocks);
  quire::release_window(h->table_window);
  quire::release_window(h->content_window);
  delete h;
}
