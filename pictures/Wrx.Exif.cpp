/*
 * Keeps a JPEG as encoded bytes and works out its pixel size only when asked. Loading and
 * assigning replace the bytes and zero the cached size before Changed runs, so a listener asking
 * for the width gets the new picture's. A zero width means unknown, and the next request parses
 * again.
 */
#include "pictures/Wrx.Exif.hpp"

namespace pictures {

void TJPEGImage::ReadSize() {
  if (FWidth != 0 || Empty()) return;
  FData.SetPosition(0);
  try {
    // C4 is left out because it marks Huffman tables, not a frame header.
    TJPEGHeaderParser parser(&FData, JPEGMarkers({0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7}), soReference);
    while (parser.MoveNext()) {
      auto seg = parser.Current();
      if (seg->Data().Size() > 6) {
        const auto* p = static_cast<const uint8_t*>(seg->Data().Memory());
        FHeight = JPEGFrameHeight(p);
        FWidth = JPEGFrameWidth(p);
        if (FWidth == 0) FHeight = 0;  // not read; asked again next time
        break;
      }
    }
  } catch (const rtl::Exception&) {
    // Damaged bytes leave the size unknown.
  }
}

int32_t TJPEGImage::Width() {
  ReadSize();
  return FWidth;
}

int32_t TJPEGImage::Height() {
  ReadSize();
  return FHeight;
}

void TJPEGImage::LoadFromStream(rtl::TStream& stream) {
  const int64_t n = GetJPEGDataSize(stream);
  if (n == 0 && Empty()) return;
  FWidth = FHeight = 0;
  // Copied aside first, so a read that throws leaves the old bytes in place; their zeroed size is
  // parsed again on request.
  rtl::TMemoryStream bytes;
  bytes.CopyFrom(stream, n);
  FData.Clear();
  if (n > 0) FData.WriteBuffer(bytes.Memory(), n);
  FData.SetPosition(0);
  Changed();
}

void TJPEGImage::SaveToStream(rtl::TStream& stream) {
  if (Empty()) {
    static const uint8_t bare[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    stream.WriteBuffer(bare, 4);
    return;
  }
  stream.WriteBuffer(FData.Memory(), FData.Size());
}

void TJPEGImage::Assign(IStreamPersist* source) {
  if (!source) {
    if (Empty()) return;
    FData.Clear();
    FWidth = FHeight = 0;
    Changed();
    return;
  }
  rtl::TMemoryStream bytes;
  // Saving before the clear lets an image be assigned to itself.
  source->SaveToStream(bytes);
  FData.Clear();
  if (bytes.Size() > 0) FData.WriteBuffer(bytes.Memory(), bytes.Size());
  FData.SetPosition(0);
  FWidth = FHeight = 0;
  Changed();
}

void TJPEGImage::AssignTo(IStreamPersist& dest) {
  rtl::TMemoryStream bytes;
  SaveToStream(bytes);
  bytes.SetPosition(0);
  dest.LoadFromStream(bytes);
}

void TJPEGImage::Changed() {
  if (OnChange) OnChange(*this);
}

}  // namespace pictures
