// Loads arbitrary bytes from memory through the tag model with every header reader on: nothing may
// crash, the load answers 0, and the merged lists and stream attributes can be read, deleted from
// and copied; the bytes read as a picture comment never allocate beyond what they hold.
#include <cstdint>
#include <cstdlib>

#include "tags/id3/ReadMemoryStream.hpp"
#include "tags/model/Varnel.hpp"

using namespace tags::model;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TTags t;
  t.ParseWavPackAudioAttributes = true;
  t.ParseMusePackAudioAttributes = true;
  const int result = t.LoadFromMemory(size ? data : nullptr, int64_t(size));
  Check(result == (size ? 0 : 2));
  if (!t.Loaded) Check(t.Count() == 0 && t.CoverArtCount() == 0);

  const TSourceAudioAttributes& a = *t.SourceAudioAttributes;
  (void)a.Channels();
  (void)a.SamplesPerSec();
  (void)a.BitsPerSample();
  (void)a.PlayTime();
  (void)a.SampleCount();
  (void)a.BitRate();
  (void)t.GetSize();

  tags::id3::TReadMemoryStream stream(data, int64_t(size));
  const TAudioFileFormat format = DetectAudioFileFormat(stream);
  Check(format <= affWavPack);

  // The bytes as a picture comment's value: lengths past the decoded data answer false.
  rtl::TMemoryStream picture;
  tags::formats::TOpusVorbisCoverArtInfo info;
  const bool decoded = VorbisGetCoverArtFromFrame(rtl::Latin1Decode(data, size), picture, info);
  Check(!decoded || picture.Size() == int64_t(info.SizeOfPictureData));
  Check(int64_t(picture.Size()) <= int64_t(size));

  TTags copy;
  Check(copy.Assign(t));
  for (const auto& c : t.CoverArts) (void)TTags::PictureStreamType(&c->Stream);
  t.RemoveEmptyTags();
  while (t.Count() > 0) Check(t.Delete(t.Count() - 1));
  return 0;
}
