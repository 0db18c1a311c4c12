/* Decodes each file named as a series of LZX frames and prints, per frame,
 * the result code and an FNV-1a hash of the output, so that two builds of the
 * decoder can be compared (as archive_digest does for archives). Files are
 * laid out as the LZX fuzz targets' inputs (fuzz/lzx_frame_input.h). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/lzx_frame_input.h"
#include "lzx/lzx.h"

enum { MOST_FILE_BYTES = 1 << 24 };

static size_t read_file(const char *name, unsigned char *buf, size_t room) {
  FILE *f = fopen(name, "rb");
  size_t n;
  if (f == NULL) return 0;
  n = fread(buf, 1, room, f);
  fclose(f);
  return n;
}

int main(int argc, char **argv) {
  unsigned char *file = malloc(MOST_FILE_BYTES);
  unsigned char *in = malloc(65535 + 2);
  unsigned char *out = malloc(65535);
  int i;
  if (file == NULL || in == NULL || out == NULL) return 1;
  for (i = 1; i < argc; ++i) {
    const char *name = strrchr(argv[i], '/');
    const size_t size = read_file(argv[i], file, MOST_FILE_BYTES);
    size_t pos = 1;
    int frames;
    struct lzx_frame_input frame;
    LZXdecoder *d;
    printf("== %s: %lu bytes\n", name ? name + 1 : argv[i], (unsigned long)size);
    if (size < 1) continue;
    d = LZXinit(lzx_input_window_bits(file));
    if (d == NULL) {
      printf("no decoder\n");
      continue;
    }
    for (frames = 0; frames < LZX_INPUT_MOST_FRAMES && next_lzx_frame_input(file, size, &pos, &frame); ++frames) {
      uint64_t hash = 14695981039346656037u;
      int result, k;
      memcpy(in, frame.in, frame.inlen);
      memset(in + frame.inlen, 0, 2);
      if (frame.reset_before) LZXreset(d);
      memset(out, 0, (size_t)frame.outlen);
      result = LZXdecompress(d, in, out, (int)frame.inlen, frame.outlen);
      for (k = 0; k < frame.outlen; ++k) hash = (hash ^ out[k]) * 1099511628211u;
      printf("frame %d reset %d in %lu out %d result %d hash %016llx\n", frames, frame.reset_before,
             (unsigned long)frame.inlen, frame.outlen, result, (unsigned long long)hash);
    }
    LZXteardown(d);
  }
  free(file);
  free(in);
  free(out);
  return 0;
}
