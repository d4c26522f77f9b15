// Feeds arbitrary bytes to the ID3v2 reader and runs every frame accessor over every loaded frame,
// by index and by the frame's ID: the getters on whatever the frames hold (the picture pointers must
// stay inside the frame, with their terminators there), then each setter followed by its getter,
// which must give back what was set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tags/id3/Id3v2Tags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

using namespace tags::id3;

namespace {

// Calls abort itself instead of using assert, so the checks still hold in a build with NDEBUG and
// the fuzzer keeps the input that broke them.
void Check(bool condition) {
  if (!condition) std::abort();
}

// A text at `p` of `unit`-byte characters ends with a zero unit before `end`.
bool EndsBefore(const uint8_t* p, const uint8_t* end, int unit) {
  // Steps by whole units, so two zero bytes that belong to different characters don't count: with
  // unit 2, the bytes 41 00 00 42 hold no terminator. A lone last byte is never read as half a
  // unit.
  for (; p + unit <= end; p += unit)
    if (p[0] == 0 && (unit == 1 || p[1] == 0)) return true;
  return false;
}

// Serves both arbitrary frames and the one RunSetters has just written. A frame that can't be read
// as a picture returns false and has no pointers to check.
void CheckPointers(TID3v2Tag& tag, int i) {
  const uint8_t *data = nullptr, *mime = nullptr, *description = nullptr;
  int64_t size = 0;
  int32_t encoding = 0, coverType = 0;
  if (!tag.GetCoverPictureInfoPointer(i, data, size, mime, description, encoding, coverType)) return;
  rtl::TMemoryStream& s = *tag.Frames[size_t(i)]->Stream;
  const auto* begin = static_cast<const uint8_t*>(s.Memory());
  const uint8_t* end = begin + s.Size();
  Check(encoding >= 0 && encoding <= 3 && coverType >= 0 && coverType <= 255);
  // The picture is the last field of the frame, so its data must end exactly where the stream
  // does, not merely inside it.
  Check(data >= begin && size >= 0 && data + size == end);
  // Encodings 1 and 2 are the UTF-16 forms, which end with two zero bytes; 0 and 3 end with one.
  const int unit = encoding == 1 || encoding == 2 ? 2 : 1;
  // The MIME type has a one-byte terminator whatever the encoding. A pointer outside the frame is
  // accepted only if it leads to an empty text; for the description that means two zero bytes,
  // since it may be read as UTF-16.
  if (mime >= begin && mime < end) Check(EndsBefore(mime, end, 1));
  else Check(mime[0] == 0);
  if (description >= begin && description < end) Check(EndsBefore(description, end, unit));
  else Check(description[0] == 0 && description[1] == 0);
}

// Runs each getter whatever the frame's ID, so every parser also meets contents laid out for
// another kind of frame. The values are dropped: apart from the picture pointers, the test is that
// reading them does no harm.
void RunGetters(TID3v2Tag& tag, int i, const String& id) {
  TLanguageID language;
  String a, b, c;
  rtl::TStringList list;
  rtl::Bytes bytes;
  int32_t type = 0;
  uint8_t rating = 0, version = 0;
  uint32_t u1 = 0, u2 = 0;
  uint16_t w1 = 0, w2 = 0;
  rtl::TDateTime date = 0;
  (void)tag.GetUnicodeContent(i, language, a);
  (void)tag.GetUnicodeContent(id, language, a);
  (void)tag.GetUSER(i, language);
  (void)tag.GetURL(i);
  (void)tag.GetUnicodeUserDefinedURLLink(i, a);
  (void)tag.GetUnicodeUserDefinedTextInformation(i, a);
  (void)tag.GetUnicodeUserDefinedTextInformationMultiple(id, a, list);
  rtl::TMemoryStream picture;
  (void)tag.GetUnicodeCoverPictureStream(i, picture, a, b, type);
  (void)tag.GetUnicodeCoverPictureInfo(id, a, b, type, &bytes);
  CheckPointers(tag, i);
  tag.GetGEOB(i, a, b, c, bytes);
  tag.GetBytes(i, bytes);
  (void)tag.GetPlayCount(i);
  (void)tag.GetPopularimeter(i, a, rating, u1);
  (void)tag.GetUFID(i, a);
  (void)tag.GetOWNE(i, a, b, c);
  (void)tag.GetOWNE(id, a, date, c);
  tag.GetAENC(i, a, w1, w2, bytes);
  (void)tag.GetAlbumColors(i, u1, u2);
  (void)tag.GetSEBR(i);
  (void)tag.GetSEBRString(i);
  (void)tag.GetSEFC(i);
  int32_t channels = 0;
  (void)tag.GetSampleCache(i, i % 2 == 0, version, channels);
}

// Every setter overwrites the same frame, so each getter has to follow its own setter at once.
// SetSampleCache must stay last, because the entry function expects its bytes 1, 2 in each frame
// after reloading.
void RunSetters(TID3v2Tag& tag, int i) {
  const TLanguageID eng{'e', 'n', 'g'};
  TLanguageID language;
  String a, b, c;
  Check(tag.SetUnicodeComment(i, u"c\u00e4", eng, u"d"));
  // The getter stands first in the && chain because it fills the description and language compared
  // after it.
  Check(tag.GetUnicodeComment(i, language, a) == u"c\u00e4" && a == u"d" && language == eng);
  Check(tag.SetUnicodeUserDefinedURLLink(i, u"http://x", u"d"));
  Check(tag.GetUnicodeUserDefinedURLLink(i, a) == u"http://x" && a == u"d");
  Check(tag.SetUnicodeTXXX(i, u"d", u"v"));
  Check(tag.GetUnicodeUserDefinedTextInformation(i, a) == u"v");
  rtl::TMemoryStream picture;
  picture.WriteBuffer("\x89PNG", 4);
  Check(tag.SetUnicodeCoverPictureFromStream(i, u"d", picture, u"image/png", 3));
  CheckPointers(tag, i);
  Check(tag.SetPopularimeter(i, u"e", 5, 6));
  uint8_t rating = 0;
  uint32_t counter = 0;
  Check(tag.GetPopularimeter(i, a, rating, counter) && a == u"e" && rating == 5 && counter == 6);
  Check(tag.SetOWNE(i, u"1", u"20190305", u"s"));
  Check(tag.GetOWNE(i, a, b, c) && b == u"20190305" && c == u"s");
  Check(tag.SetSEFC(i, -7) && tag.GetSEFC(i) == -7);
  // 96.5 has an exact binary form, so comparing with == is sound here.
  Check(tag.SetSEBR(i, 96.5) && tag.GetSEBR(i) == 96.5);
  Check(tag.SetSampleCache(i, rtl::Bytes{1, 2}, 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReadMemoryStream in(data, int64_t(size));
  TID3v2Tag tag;
  tag.BeginningSearchLength = 64;
  if (tag.LoadFromStream(in) != 0) return 0;
  const int count = tag.FrameCount();
  for (int i = 0; i < count; ++i) RunGetters(tag, i, ConvertFrameID2String(tag.Frames[size_t(i)]->ID));
  // Whether an empty description or owner matches depends on the input, so the sum isn't checked.
  int found = 0;
  String text;
  rtl::TStringList list;
  TLanguageID language;
  uint8_t rating = 0;
  uint32_t counter = 0;
  found += tag.FindUnicodeCommentByDescription(u"", language, text) >= 0;
  found += tag.FindUnicodeUserDefinedURLLinkByDescription(u"", text) >= 0;
  found += tag.FindTXXXByDescriptionMultiple(u"", list) >= 0;
  found += tag.FindPopularimeter(u"", rating, counter) >= 0;
  found += tag.FindUFIDByOwnerIdentifier(u"", text) >= 0;
  (void)found;
  (void)tag.GetFrameIndexOfCoverArtIndex(0);
  // Comes after all getters and searches, since it destroys the loaded contents. Setters work in
  // place, so the frame count must not change.
  for (int i = 0; i < count; ++i) RunSetters(tag, i);
  Check(tag.FrameCount() == count);
  // What the setters left is written and read back.
  rtl::TMemoryStream out;
  // A refused save is acceptable, but one that reports success must load again.
  if (tag.SaveTagToStream(out, 0) == 0) {
    TID3v2Tag back;
    out.SetPosition(0);
    Check(back.LoadFromStream(out) == 0);
    uint8_t version = 0;
    int32_t channels = 0;
    for (int i = 0; i < back.FrameCount(); ++i) Check(back.GetSampleCache(i, false, version, channels) == rtl::Bytes({1, 2}));
  }
  return 0;
}
