// Runs every reading and writing path of the ID3v2 module over arbitrary bytes. Shared by the
// damaged-file sweep and the fuzz target; returns the load result.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/rtl/Classes.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

namespace id3v2test {

inline int ExerciseId3v2(const uint8_t* data, size_t size, bool buffered) {
  using namespace tags::id3;
  TReadMemoryStream in(data, int64_t(size));
  TID3v2Tag tag;
  tag.BeginningSearchLength = 64;
  const int result = tag.LoadFromStream(in, buffered);
  if (result != 0 && result != 1 && result != 8 && result != 0xFFFF) std::abort();
  tag.DeCompressAllFrames();
  for (int i = 0; i < tag.FrameCount(); ++i) {
    (void)tag.GetUnicodeText(i, i % 2 == 0);
    (void)tag.GetUnicodeListFrameText(i);
    (void)tag.CheckValidFrame(i);
    (void)tag.GetTime(i);
  }
  (void)ID3v2DecodeGenre(tag.GetUnicodeText(u"TCON"));
  (void)tag.CalculateTagCRC32();
  // Whatever was read can be written, and what was written reads back with the same frame count.
  rtl::TMemoryStream out;
  int written = 0;
  for (const auto& f : tag.Frames) written += ValidID3v2FrameID(f->ID) && f->Stream->Size() > 0;
  if (tag.SaveTagToStream(out, 3) == 0) {
    // (A version 2.2 tag is promoted by the save, so the size is asked afterwards.)
    if (out.Size() != tag.CalculateTagSize(3)) std::abort();
    TID3v2Tag back;
    out.SetPosition(0);
    if (back.LoadFromStream(out) != 0 || back.FrameCount() != written) std::abort();
  }
  // Saving into and removing from a copy of the input.
  rtl::TMemoryStream copy;
  if (size) copy.WriteBuffer(data, int64_t(size));
  if (tag.FrameCount() > 0) (void)tag.SaveToStream(copy, !buffered);
  (void)RemoveID3v2TagFromStream(copy);
  TID3v2Tag fromMemory;
  (void)fromMemory.LoadFromMemory(data, int64_t(size));
  return result;
}

}  // namespace id3v2test
