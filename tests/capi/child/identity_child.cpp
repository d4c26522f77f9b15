// Runs one save or removal through the flat library and prints its answer: the file identity tests
// start it as another user (setpriv), so that the library meets a file it does not own.
//   identity_child rebuild|inplace|remove <file>
#include <cstdio>
#include <string>

#include "capi/Ardune.h"
#include "platform/rtl/SysUtils.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: identity_child rebuild|inplace|remove <file>\n");
    return 2;
  }
  const std::string op = argv[1];
  const std::u16string path = rtl::FromUtf8(argv[2]);
  int32_t result = 0;
  if (op == "remove") {
    result = Varnel_RemoveTag(path.c_str(), VARNEL_TT_AUTOMATIC);
  } else if (op == "rebuild" || op == "inplace") {
    // A title far beyond any tag's room forces a rebuild; a short one fits where the old one was.
    const std::u16string title = op == "rebuild" ? u"Identity " + std::u16string(20000, u'x') : u"Kept";
    const VarnelHandle h = Varnel_Create();
    Varnel_Load(h, path.c_str(), VARNEL_TT_AUTOMATIC, -1);
    Varnel_SetTag(h, u"TITLE", title.c_str(), VARNEL_TT_AUTOMATIC);
    result = Varnel_Save(h, path.c_str(), VARNEL_TT_AUTOMATIC);
    Varnel_Free(h);
  } else {
    return 2;
  }
  std::printf("%d\n", int(result));
  return 0;
}
