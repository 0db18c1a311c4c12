/* The public headers compile as C, and the API can be driven from C. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/chm.h"
#include "lzx/lzx.h"

/* The do/while wrapper makes the macro one statement, usable in an unbraced if. It returns 1 from
   the enclosing function, so it belongs in main, where that becomes the exit status. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                  \
    }                                                            \
  } while (0)

static int count_entries(chmArchive *h, chmUnitInfo *ui, void *context) {
  (void)h;
  (void)ui;
  /* The context is the caller's int. The cast and dereference come first, so the counter is
     incremented and not the pointer. */
  ++*(int *)context;
  return CHM_VISIT_NEXT;
}

int main(void) {
  chmArchive *h;
  chmUnitInfo ui;
  unsigned char *buf;
  int entries = 0;
  LZXdecoder *d;

  CHECK(chm_open("/nonexistent/archive.chm") == NULL);
  /* Closing a null handle must do nothing. */
  chm_close(NULL);

  h = chm_open(QUIRE_FIXTURE_DIR "/manual.chm");
  CHECK(h != NULL);
  /* Asked for in lower case; the entry comes back with the spelling stored in the archive. */
  CHECK(chm_resolve_object(h, "/#system", &ui) == CHM_FOUND);
  CHECK(strcmp(ui.path, "/#SYSTEM") == 0);
  CHECK(ui.space == CHM_SPACE_PLAIN && ui.length == 4289);
  buf = malloc((size_t)ui.length);
  CHECK(buf != NULL);
  CHECK(chm_retrieve_object(h, &ui, buf, 0, (int64_t)ui.length) == (int64_t)ui.length);
  free(buf);
  CHECK(chm_resolve_object(h, "/no such object", &ui) == CHM_NOT_FOUND);
  /* A result of 1 means the walk ran to its end. */
  CHECK(chm_enumerate(h, CHM_KIND_NORMAL | CHM_KIND_META | CHM_KIND_SPECIAL, count_entries, &entries) == 1);
  CHECK(entries == 36);
  /* The callback only adds, so the counter is cleared before another walk. */
  entries = 0;
  CHECK(chm_enumerate_dir(h, "/", CHM_KIND_NORMAL | CHM_KIND_FILE, count_entries, &entries) == 1);
  CHECK(entries > 0);
  /* Set on a handle that has already been read from, and closed right after. */
  chm_set_param(h, CHM_OPT_CACHE_BLOCKS, 8);
  chm_close(h);

  /* The argument is the exponent of the window size: 16 means 65536 bytes, while 14 is below LZX's
     minimum of 15. */
  CHECK(LZXinit(14) == NULL);
  d = LZXinit(16);
  CHECK(d != NULL);
  CHECK(LZXreset(d) == LZX_RESULT_OK);
  LZXteardown(d);
  LZXteardown(NULL);
  puts("c_api_test: all checks passed");
  return 0;
}
