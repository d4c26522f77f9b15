// ID3v2 frames that describe the audio: the length (TLEN), and this library's own bit-rate (SEBR),
// count (SEFC) and sample-cache (SESC) frames.
#include <cmath>

#include "tags/id3/Id3v2FrameContent.hpp"
#include "tags/id3/Id3v2Tags.hpp"

namespace tags::id3 {

using framecontent::TContent;

namespace {

// Opens a sample cache that has a header. GetSampleCache takes content without it as bare samples.
constexpr uint8_t SampleCacheMarker[4] = {0x55, 0x55, 0x55, 0x55};
constexpr size_t ExtendedSize = 10;

TContent& Extended(TContent& c, double value) {
  uint8_t e[ExtendedSize];
  DoubleToExtended(value, e);
  return c.Raw(e, ExtendedSize);
}

// "~" followed by a number gives that number; anything else 0.
double ApproximateValue(std::u16string_view text) {
  if (text.empty() || text[0] != u'~') return 0;
  return rtl::StrToFloatDef(text.substr(1), 0);
}

}  // namespace

bool TID3v2Tag::SetTLEN(int frameIndex, int32_t tlen) {
  return SetFrameContent(frameIndex, TContent().Byte(id3v2teISO88591).LowBytes(rtl::IntToStr(tlen)).Data);
}

bool TID3v2Tag::SetTLEN(std::u16string_view frameID, int32_t tlen) { return SetTLEN(FindOrAddFrame(frameID), tlen); }

double TID3v2Tag::GetSEBR(int frameIndex) {
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return 0;
  uint8_t e[ExtendedSize];
  Read2(*s, e, ExtendedSize);
  s->SetPosition(0);
  double value = ExtendedToDouble(e);
  // A frame whose binary value is zero or NaN may still carry an approximate one in its text:
  // "~192.5" gives 192.5.
  if (value == 0 || std::isnan(value)) value = ApproximateValue(GetSEBRString(frameIndex));
  return value;
}

double TID3v2Tag::GetSEBR(std::u16string_view frameID) {
  const int i = FrameExists(frameID);
  // A missing frame gives 0, the same as a frame without a usable value.
  return i < 0 ? 0 : GetSEBR(i);
}

String TID3v2Tag::GetSEBRString(int frameIndex) {
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return String();
  // The text begins behind the 10-byte number; the limit makes shorter content give an empty
  // string.
  s->SetPosition(std::min<int64_t>(ExtendedSize, s->Size()));
  const String text = framecontent::BytesAsText(framecontent::Remaining(*s));
  s->SetPosition(0);
  return text;
}

bool TID3v2Tag::SetSEBR(int frameIndex, const String& bitRateStr) {
  TContent c;
  // Only text with a leading "~" also fills the binary number. "~192" stores 192 and the text,
  // while "192" stores 0 and the text, for which GetSEBR returns 0.
  Extended(c, ApproximateValue(bitRateStr)).LowBytes(bitRateStr);
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetSEBR(std::u16string_view frameID, const String& bitRateStr) {
  return SetSEBR(FindOrAddFrame(frameID), bitRateStr);
}

bool TID3v2Tag::SetSEBR(int frameIndex, double bitRateValue) {
  TContent c;
  Extended(c, bitRateValue).LowBytes(rtl::FloatToStr(bitRateValue));
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetSEBR(std::u16string_view frameID, double bitRateValue) {
  return SetSEBR(FindOrAddFrame(frameID), bitRateValue);
}

int64_t TID3v2Tag::GetSEFC(int frameIndex) {
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return -1;
  // The first byte gives the encoding: 0 for one byte per character, 1 for UTF-16 with the low
  // byte first. Other kinds and missing content give -1, text that is not a number gives 0.
  const uint8_t kind = framecontent::NextByte(*s);
  const rtl::Bytes rest = framecontent::Remaining(*s);
  s->SetPosition(0);
  String text;
  if (kind == 0) {
    for (uint8_t b : rest) text += char16_t(b);
  } else if (kind == 1) {
    for (size_t i = 0; i + 1 < rest.size(); i += 2) text += char16_t(LE16(&rest[i]));
  } else {
    return -1;
  }
  // A 00 character ends the number, as a terminator would.
  const size_t end = text.find(u'\0');
  if (end != String::npos) text.resize(end);
  int64_t value = 0;
  return rtl::TryStrToInt64(text, value) ? value : 0;
}

bool TID3v2Tag::SetSEFC(int frameIndex, int64_t sefc) {
  return SetFrameContent(frameIndex, TContent().Byte(0).LowBytes(rtl::IntToStr(sefc)).Data);
}

TID3v2SampleCache TID3v2Tag::GetSampleCache(int frameIndex, bool forceDecompression, uint8_t& version,
                                            int32_t& channels) {
  TID3v2Frame* f = FrameAt(frameIndex);
  // This return comes before version and channels are set, so the caller's values remain.
  if (!f || f->Stream->Size() == 0) return {};
  version = 1;
  channels = 2;
  TID3v2SampleCache samples;
  try {
    // Unsynchronisation is applied after compression when a frame is written, so it has to be
    // undone first. Both steps change the stored frame itself.
    if (f->Unsynchronised) f->RemoveUnsynchronisation();
    if (forceDecompression || f->Compressed) f->DeCompress();
    rtl::TMemoryStream& s = *f->Stream;
    s.SetPosition(0);
    uint8_t marker[4];
    Read2(s, marker, 4);
    if (std::equal(marker, marker + 4, SampleCacheMarker)) {
      version = framecontent::NextByte(s);
      uint8_t b[4];
      Read2(s, b, 4);
      const uint32_t headerLength = LE32(b);
      // The header length counts the 4 bytes of the channel field. With a length of 8 the channels
      // are read and 4 further bytes skipped, so longer headers still lead to the samples.
      if (version == SampleCacheVersion && headerLength >= 4) {
        Read2(s, b, 4);
        channels = static_cast<int32_t>(LE32(b));
        s.SetPosition(std::min<int64_t>(s.Position() + (int64_t(headerLength) - 4), s.Size()));
      }
    } else {
      // Without the marker the four bytes just read are samples too, so reading starts over.
      s.SetPosition(0);
    }
    samples = framecontent::Remaining(s);
    s.SetPosition(0);
  } catch (...) {
  }
  return samples;
}

bool TID3v2Tag::SetSampleCache(int frameIndex, const TID3v2SampleCache& sesc, int32_t channels) {
  TContent c;
  // Marker, version, header length 4, channel count, then the samples from byte 13 on.
  // GetSampleCache relies on this order.
  c.Raw(SampleCacheMarker, 4).Byte(SampleCacheVersion).LE32(4).LE32(static_cast<uint32_t>(channels)).Raw(sesc);
  if (!SetFrameContent(frameIndex, c.Data)) return false;
  // Compression comes last because it has to cover the complete new content.
  FrameAt(frameIndex)->Compress();
  return true;
}

}  // namespace tags::id3
