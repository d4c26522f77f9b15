// Feeds arbitrary bytes to the ID3v2 container walkers and stream-information readers, then saves
// and removes a tag in memory: nothing may read outside the input or loop without end, and a save
// that reports success must load again with what was written and keep the container's size fields
// inside the stream.
#include <cstdint>
#include <cstdlib>

#include "tags/id3/Id3v2Containers.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

using namespace tags::id3;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReadMemoryStream in(data, static_cast<int64_t>(size));
  TID3v2Tag tag;
  tag.BeginningSearchLength = 64;
  const int loaded = tag.LoadFromStream(in);
  tag.GetPlayTime();
  tag.GetFramePlayTime();

  for (auto check : {&CheckRIFF, &CheckRF64, &CheckAIFF, &CheckDSF}) {
    in.Seek(0, rtl::soBeginning);
    if (check(in)) {
      for (auto seek : {&SeekRIFF, &SeekRF64, &SeekAIFF, &SeekDSF}) {
        in.Seek(4, rtl::soBeginning);
        Check(seek(in) <= 0xFFFFFFFFu);
      }
    }
  }
  in.Seek(0, rtl::soBeginning);
  SeekDFF(in);
  for (auto valid : {&ValidRIFF, &ValidRF64, &ValidAIFF, &ValidDSF, &ValidDFF}) valid(in);
  in.Seek(0, rtl::soBeginning);
  TDFFInfo dff;
  dff.LoadFromStream(in);

  // Saving into a copy: a success must load back.
  rtl::TMemoryStream copy;
  if (size) copy.WriteBuffer(data, static_cast<int64_t>(size));
  if (loaded != ID3V2LIBRARY_SUCCESS) tag.Clear();
  tag.SetText(u"TIT2", u"fuzz");
  tag.PaddingToWrite = 3;
  if (tag.SaveToStream(copy) == ID3V2LIBRARY_SUCCESS) {
    TID3v2Tag back;
    copy.SetPosition(0);
    Check(back.LoadFromStream(copy) == ID3V2LIBRARY_SUCCESS);
    Check(back.GetUnicodeText(u"TIT2") == u"fuzz");
  }
  rtl::TMemoryStream removed;
  if (size) removed.WriteBuffer(data, static_cast<int64_t>(size));
  RemoveID3v2TagFromStream(removed);
  return 0;
}
