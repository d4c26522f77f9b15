// fresh_save_taglib FILE TITLE: the same as fresh_save_ardune through TagLib's FileRef: open, set
// the title, save. The exit status is 0 when the save succeeded.
#include <taglib/fileref.h>
#include <taglib/tag.h>

int main(int argc, char** argv) {
  if (argc != 3) return 100;
  TagLib::FileRef f(argv[1]);
  if (f.isNull() || !f.tag()) return 1;
  f.tag()->setTitle(TagLib::String(argv[2], TagLib::String::UTF8));
  return f.save() ? 0 : 2;
}
