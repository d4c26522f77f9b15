/* What the two C11 clients of the flat library share: paths as UTF-16 and whole-file copies. */
#ifndef ARDUNE_TESTS_FLAT_C_FILES_H
#define ARDUNE_TESTS_FLAT_C_FILES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "capi/Ardune.h"

/* UTF-8 path -> UTF-16 (ASCII paths only, which the fixtures and temporary folders are). */
static VarnelChar* path16(const char* folder, const char* name) {
  static VarnelChar buffers[4][1024];
  static int next = 0;
  VarnelChar* out = buffers[next++ % 4];
  char joined[1024];
  snprintf(joined, sizeof joined, "%s/%s", folder, name);
  size_t i = 0;
  for (; joined[i] && i < 1023; ++i) out[i] = (unsigned char)joined[i];
  out[i] = 0;
  return out;
}

static unsigned char* read_file(const char* folder, const char* name, int64_t* size) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", path);
    exit(2);
  }
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* data = malloc(n > 0 ? (size_t)n : 1);
  if (fread(data, 1, (size_t)n, f) != (size_t)n) exit(2);
  fclose(f);
  *size = n;
  return data;
}

/* Copies `from`/`name` to `to`/`target`. */
static void copy_file_to(const char* from, const char* name, const char* to, const char* target) {
  int64_t size = 0;
  unsigned char* data = read_file(from, name, &size);
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", to, target);
  FILE* f = fopen(path, "wb");
  if (!f || fwrite(data, 1, (size_t)size, f) != (size_t)size) exit(2);
  fclose(f);
  free(data);
}

#endif
