// The APE tag reader on arbitrary bytes, then a save and a removal on copies of them, and a
// re-read of what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tags/formats/ApeTags.hpp"
#include "tags/id3/StreamHelpers.hpp"

using namespace tags::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtl::TMemoryStream input;
  if (size) input.WriteBuffer(data, int64_t(size));
  input.SetPosition(0);

  TAPEv2Tag tag;
  tag.LoadFromStream(input);
  for (int i = 0; i < tag.Count(); ++i) {
    tag.Frames[size_t(i)]->GetAsText();
    rtl::TStringList list;
    tag.Frames[size_t(i)]->GetAsList(list);
    rtl::TMemoryStream picture;
    TAPEv2PictureFormat format;
    rtl::String description;
    tag.GetCoverArtFromFrame(i, picture, format, description);
    const void* d;
    const void* p;
    int64_t n = 0;
    tag.GetCoverArtInfoPointer(i, format, d, p, n);
  }
  tag.CoverArtCount();

  rtl::TMemoryStream removed;
  removed.LoadFromStream(input);
  RemoveAPEv2FromStream(removed);

  rtl::TMemoryStream saved;
  saved.LoadFromStream(input);
  const int count = tag.Count();
  tag.AddTextFrame(u"Fuzz", u"value");
  if (tag.SaveToStream(saved) == 0 && saved.Size() >= 32) {
    // A tag written at the very end must read back whole: every non-empty item and the one we
    // added. (Behind a kept ID3v1 tag, bytes made to look like a second tag can win the search.)
    uint8_t footer[32];
    saved.SetPosition(saved.Size() - 32);
    saved.ReadBuffer(footer, 32);
    if (std::memcmp(footer, "APETAGEX", 8) == 0 && tags::id3::LE32(footer + 12) == tag.CalculateTagSize()) {
      TAPEv2Tag again;
      if (again.LoadFromStream(saved) != 0 || again.Count() != tag.Count() || tag.Count() > count + 1)
        std::abort();
    }
  }
  return 0;
}
