/* Reads one object of an archive through the installed C headers and prints
 * "ok <length>" when it was read whole. */
#include <quire/archive/chm.h>
#include <quire/lzx/lzx.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    chmArchive *h;
    chmUnitInfo ui;
    unsigned char *buf;
    int64_t got;
    LZXdecoder *d = LZXinit(16);
    if (argc != 3 || d == NULL) return 2;
    LZXteardown(d);
    h = chm_open(argv[1]);
    if (h == NULL || chm_resolve_object(h, argv[2], &ui) != CHM_FOUND) return 1;
    if (ui.length >= SIZE_MAX) return 1; /* cannot be held in memory (32-bit targets) */
    buf = malloc((size_t)ui.length + 1);
    if (buf == NULL) return 1;
    got = chm_retrieve_object(h, &ui, buf, 0, (int64_t)ui.length);
    chm_close(h);
    free(buf);
    if (got != (int64_t)ui.length) return 1;
    printf("ok %lld\n", (long long)got);
    return 0;
}
