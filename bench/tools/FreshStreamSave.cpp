// fresh_stream_save ROUTE FILE TITLE: one title save through a stream, in a program of its own, as
// the save-cost benchmark measures it. ROUTE:
//   name    LoadFromFile(FILE), then SaveToStream into a read-write TFileStream over FILE;
//   stream  one read-write TFileStream over FILE: LoadFromStream, then SaveToStream into it;
//   memory  FILE read whole into a TMemoryStream (the caller's copy): LoadFromStream, then
//           SaveToStream into it, and the result written over FILE;
//   remove-memory  FILE read whole into a TMemoryStream: RemoveTagsFromStream (every tag), and the
//           result written over FILE (TITLE unused).
// The exit status is the save's answer (0 on success; 100 and up for a wrong call or a failed load).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"

namespace {

rtl::String Widen(const char* s) {
  rtl::String w;
  for (; *s; ++s) w.push_back(char16_t(static_cast<unsigned char>(*s)));
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 100;
  const std::string route = argv[1];
  const rtl::String file = Widen(argv[2]);
  const rtl::String title = Widen(argv[3]);
  try {
    tags::model::TTags tags;
    int r = 0;
    if (route == "name") {
      if (tags.LoadFromFile(file) != 0) return 101;
      tags.SetTag(u"TITLE", title);
      rtl::TFileStream stream(file, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
      r = tags.SaveToStream(stream);
    } else if (route == "stream") {
      rtl::TFileStream stream(file, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
      if (tags.LoadFromStream(stream) != 0) return 101;
      tags.SetTag(u"TITLE", title);
      r = tags.SaveToStream(stream);
    } else if (route == "memory" || route == "remove-memory") {
      rtl::TMemoryStream memory;
      memory.LoadFromFile(file);
      if (route == "memory") {
        if (tags.LoadFromStream(memory) != 0) return 101;
        tags.SetTag(u"TITLE", title);
        r = tags.SaveToStream(memory);
      } else {
        r = tags::model::RemoveTagsFromStream(memory, tags::model::ttAutomatic);
      }
      if (r == 0) {
        rtl::TFileStream out(file, rtl::fmCreate);
        out.WriteBuffer(memory.Memory(), memory.Size());
      }
    } else {
      return 100;
    }
    return r == 0 ? 0 : (r > 0 && r < 100 ? r : 104);
  } catch (...) {
    return 105;
  }
}
