/* Prints, for each archive named, every directory entry with what the
 * library makes of it: its fields, whether a lookup of its path finds the
 * same entry, and the count and an FNV-1a hash of the bytes a whole read
 * yields. Two builds of the library that read archives alike print the same
 * lines, whatever the machine's byte order or char signedness; CI compares a
 * big-endian build's output with the native one's. Only the C interface is
 * used. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "archive/chm.h"

enum { PIECE = 65536 };
/* Reads stop at the first short one; this bounds what a hostile length asks. */
static const uint64_t kMostBytes = (uint64_t)1 << 30;

static int print_entry(chmArchive *h, chmUnitInfo *ui, void *context) {
  static unsigned char piece[PIECE];
  chmUnitInfo found;
  uint64_t hash = 14695981039346656037u, read = 0;
  int same = 0;
  (void)context;
  memset(&found, 0, sizeof found);
  if (chm_resolve_object(h, ui->path, &found) == CHM_FOUND)
    same = found.start == ui->start && found.length == ui->length && found.space == ui->space ? 1 : 2;
  while (read < ui->length && read < kMostBytes) {
    const uint64_t want = ui->length - read < PIECE ? ui->length - read : PIECE;
    const int64_t got = chm_retrieve_object(h, ui, piece, read, (int64_t)want);
    int64_t k;
    if (got <= 0) break;
    for (k = 0; k < got; ++k) hash = (hash ^ piece[k]) * 1099511628211u;
    read += (uint64_t)got;
    if ((uint64_t)got < want) break;
  }
  printf("%s space %" PRId32 " start %" PRIu64 " length %" PRIu64 " flags %" PRId32 " lookup %d read %" PRIu64
         " hash %016" PRIx64 "\n",
         ui->path, ui->space, ui->start, ui->length, ui->flags, same, read, hash);
  return CHM_VISIT_NEXT;
}

int main(int argc, char **argv) {
  const int every = CHM_KIND_NORMAL | CHM_KIND_META | CHM_KIND_SPECIAL | CHM_KIND_FILE | CHM_KIND_DIR;
  int i;
  for (i = 1; i < argc; ++i) {
    const char *name = strrchr(argv[i], '/');
    chmArchive *h = chm_open(argv[i]);
    printf("== %s: %s\n", name ? name + 1 : argv[i], h ? "opened" : "not opened");
    if (h == NULL) continue;
    printf("enumeration %d\n", chm_enumerate(h, every, print_entry, NULL));
    chm_close(h);
  }
  return 0;
}
