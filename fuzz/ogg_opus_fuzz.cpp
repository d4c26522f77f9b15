// Reads arbitrary bytes as an Ogg Opus, Vorbis or Theora stream, decodes every comment and picture,
// saves the comments back into a memory copy and reads that again: what was saved must load with the
// same comments and the added one.
#include <cstdint>
#include <cstdlib>

#include "tags/formats/OggOpusTags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

using namespace rtl;
using namespace tags::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tags::id3::TReadMemoryStream in(data, static_cast<int64_t>(size));
  TOpusTag tag;
  tag.ParsePlayTime = true;
  tag.DeepOpusBitRateScan = size % 2 == 0;
  const int result = tag.LoadFromStream(in);
  for (int i = 0; i < tag.Count(); ++i) {
    (void)tag.Frames[static_cast<size_t>(i)]->GetAsText();
    TStringList list;
    (void)tag.Frames[static_cast<size_t>(i)]->GetAsList(list);
    TMemoryStream pic;
    TOpusVorbisCoverArtInfo info;
    if (tag.GetCoverArtFromFrame(i, pic, info) && pic.Size() != info.SizeOfPictureData) std::abort();
    TMemoryStream binary;
    (void)tag.ReadBinaryFrame(i, binary);
  }
  (void)tag.CalculateTagSize(false);
  if (result != 0 || !tag.Loaded) return 0;

  TMemoryStream copy;
  if (size) copy.WriteBuffer(data, static_cast<int64_t>(size));
  const int count = tag.Count();
  tag.AddTextFrame(u"FUZZ", u"value");
  tag.WritePadding = size % 3 == 0;
  tag.PaddingSizeToWrite = 64;
  if (tag.SaveToStream(copy) != 0) return 0;
  TOpusTag again;
  if (again.LoadFromStream(copy) != 0 || !again.Loaded) std::abort();
  if (again.ReadFrameByNameAsText(u"FUZZ") != u"value") std::abort();
  if (again.Count() < count) std::abort();
  return 0;
}
