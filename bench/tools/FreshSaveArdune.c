/* fresh_save_ardune FILE TITLE: what a program that tags one file per run does through the flat
 * library: load, set the title, save, free. The exit status is the save's result (0 on success). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "capi/Ardune.h"

/* UTF-8 to UTF-16 for the characters a benchmark's names and titles use (ASCII). */
static VarnelChar* Widen(const char* s) {
  size_t n = strlen(s);
  VarnelChar* w = malloc((n + 1) * sizeof(VarnelChar));
  if (!w) return NULL;
  for (size_t i = 0; i <= n; ++i) w[i] = (VarnelChar)(unsigned char)s[i];
  return w;
}

int main(int argc, char** argv) {
  if (argc != 3) return 100;
  VarnelChar* file = Widen(argv[1]);
  VarnelChar* title = Widen(argv[2]);
  static const VarnelChar kTitle[] = {'T', 'I', 'T', 'L', 'E', 0};
  if (!file || !title) return 101;
  VarnelHandle h = Varnel_Create();
  if (!h) return 102;
  int32_t r = Varnel_Load(h, file, VARNEL_TT_AUTOMATIC, 1);
  if (r == 0) r = Varnel_SetTag(h, kTitle, title, VARNEL_TT_AUTOMATIC) ? 0 : 103;
  if (r == 0) r = Varnel_Save(h, file, VARNEL_TT_AUTOMATIC);
  Varnel_Free(h);
  free(file);
  free(title);
  return r == 0 ? 0 : (r > 0 && r < 100 ? r : 104);
}
