// Loads an ID3v1 tag with its Lyrics3 v2 block from arbitrary bytes, removes it, and writes it back:
// nothing may crash, a removal only cuts the end, and what we write must load again with the same
// texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tags/id3/Id3v1Tags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

using namespace tags::id3;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  TReadMemoryStream input(data, n);
  TID3v1Tag tag;
  const int loaded = tag.LoadFromStream(input);
  Check(loaded == 0 || loaded == 0xFFFF);
  Check(tag.Loaded == (loaded == 0));
  if (tag.LyricsSize() > 0) Check(int64_t(tag.LyricsSize()) + 128 <= n);

  TID3v1Tag fromMemory;
  fromMemory.LoadFromMemory(data, n);

  // Removal cuts the end of the stream and nothing else.
  rtl::TMemoryStream copy;
  if (size > 0) copy.WriteBuffer(data, n);
  const int removed = RemoveID3v1TagFromStream(copy);
  Check(removed == 0 ? copy.Size() <= n - 128 : copy.Size() == n);
  Check(copy.Size() == 0 || std::memcmp(copy.Memory(), data, static_cast<size_t>(copy.Size())) == 0);
  if (loaded != 0) return 0;
  Check(removed == 0 || n < 128);  // a short stream is loaded from its start but never cut

  // Written back with a fresh Lyrics3 block, the tag loads with the same texts.
  // As SaveToFile does it: the new block goes right behind the Lyrics3 block.
  if (tag.LyricsTagSaveToStream(copy) == 0) {
    rtl::TMemoryStream block;
    Check(tag.SaveToStream(block) == 0 && block.Size() == 128);
    copy.Seek(0, rtl::soEnd);
    copy.WriteBuffer(block.Memory(), 128);
    TID3v1Tag back;
    Check(back.LoadFromStream(copy) == 0);
    Check(back.LyricsSize() > 0);
    // Extended texts come back only where the ID3v1 block can hold their start.
    const bool extended = tag.FindLyricsFrame(u"EAL") || tag.FindLyricsFrame(u"EAR") || tag.FindLyricsFrame(u"ETT");
    if (!extended) Check(back.Artist == tag.Artist && back.Album == tag.Album && back.Title == tag.Title);
    Check(back.Year == tag.Year && back.Comment == tag.Comment && back.Track == tag.Track);
  }
  return 0;
}
