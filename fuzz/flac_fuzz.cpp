// Reads arbitrary bytes as native or Ogg FLAC, decodes every comment and picture, saves the metadata
// back into a memory copy and reads that again: what was saved must load with the same comments.
#include <cstdint>
#include <cstdlib>

#include "tags/formats/FlacTags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

using namespace rtl;
using namespace tags::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tags::id3::TReadMemoryStream in(data, static_cast<int64_t>(size));
  TFlacTag tag;
  const int result = tag.LoadFromStream(in, size % 2 == 0);
  for (int i = 0; i < tag.Count(); ++i) {
    (void)tag.Tags[static_cast<size_t>(i)]->GetAsText();
    TStringList list;
    (void)tag.Tags[static_cast<size_t>(i)]->GetAsList(list);
  }
  for (int i = 0; i < tag.CoverArtCount(); ++i) {
    TMemoryStream pic;
    TFlacTagCoverArtInfo info;
    if (tag.GetCoverArt(i, pic, info) && pic.Size() != info.SizeOfPictureData) std::abort();
  }
  (void)tag.Playtime();
  (void)tag.Ratio();
  (void)tag.CalculateTagSize(true);
  if (result != 0 || !tag.Loaded) return 0;

  TMemoryStream copy;
  if (size) copy.WriteBuffer(data, static_cast<int64_t>(size));
  tag.AddTextTag(u"FUZZ", u"value");
  if (tag.SaveToStream(copy, false) != 0) return 0;
  TFlacTag again;
  if (again.LoadFromStream(copy, true) != 0 || !again.Loaded) std::abort();
  if (again.ReadFrameByNameAsText(u"FUZZ") != u"value") std::abort();
  return 0;
}
