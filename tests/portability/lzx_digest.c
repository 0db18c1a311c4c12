/* Decodes each file named as a series of LZX frames and prints, per frame,
 * the result code and an FNV-1a hash of the output, so that two builds of the
 * decoder can be compared (as archive_digest does for archives). File layout,
 * that of the LZX fuzz target's inputs: byte 0 gives the window bits
 * (15 + byte % 7); then frames, each a flags byte (bit 0: LZXreset first),
 * the output length and the input length (2 bytes each, little-endian) and
 * that many input bytes. At most 64 frames a file, as the fuzz target. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lzx/lzx.h"

enum { MOST_FILE_BYTES = 1 << 24, MOST_FRAMES = 64 };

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
    LZXdecoder *d;
    printf("== %s: %lu bytes\n", name ? name + 1 : argv[i], (unsigned long)size);
    if (size < 1) continue;
    d = LZXinit(15 + file[0] % 7);
    if (d == NULL) {
      printf("no decoder\n");
      continue;
    }
    for (frames = 0; frames < MOST_FRAMES && pos + 5 <= size; ++frames) {
      const unsigned flags = file[pos];
      const int outlen = file[pos + 1] | file[pos + 2] << 8;
      size_t inlen = (size_t)(file[pos + 3] | file[pos + 4] << 8);
      uint64_t hash = 14695981039346656037u;
      int result, k;
      pos += 5;
      if (inlen > size - pos) inlen = size - pos;
      memcpy(in, file + pos, inlen);
      memset(in + inlen, 0, 2);
      pos += inlen;
      if (flags & 1) LZXreset(d);
      memset(out, 0, (size_t)outlen);
      result = LZXdecompress(d, in, out, (int)inlen, outlen);
      for (k = 0; k < outlen; ++k) hash = (hash ^ out[k]) * 1099511628211u;
      printf("frame %d reset %u in %lu out %d result %d hash %016llx\n", frames, flags & 1, (unsigned long)inlen,
             outlen, result, (unsigned long long)hash);
    }
    LZXteardown(d);
  }
  free(file);
  free(in);
  free(out);
  return 0;
}
