// ID3v2 URL link frames (W***) and the user-defined URL frame (WXXX).
#include "tags/id3/Id3v2FrameContent.hpp"
#include "tags/id3/Id3v2Tags.hpp"

namespace tags::id3 {

using framecontent::TContent;

// A URL frame has no encoding byte: its first byte is above 3, so the text reader takes the whole
// content as ISO-8859-1.
String TID3v2Tag::GetURL(int frameIndex) { return GetUnicodeText(frameIndex, false); }

String TID3v2Tag::GetURL(std::u16string_view frameID) { return GetUnicodeText(frameID, false); }

bool TID3v2Tag::SetURL(int frameIndex, const String& url) { return SetFrameContent(frameIndex, TContent().LowBytes(url).Data); }

bool TID3v2Tag::SetURL(std::u16string_view frameID, const String& url) { return SetURL(FindOrAddFrame(frameID), url); }

// Reads the content in stored order: encoding byte, description in that encoding, then the URL. A
// missing frame gives two empty strings. If a read throws halfway, what was already assigned
// stays, so the description can be filled while the URL is empty.
String TID3v2Tag::GetUnicodeUserDefinedURLLink(int frameIndex, String& description) {
  String url;
  description.clear();
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return url;
  try {
    const uint8_t encoding = ReadEncoding(*s);
    description = ReadText(*s, encoding);
    // The encoding byte governs only the description; the URL is read as ISO-8859-1 whatever that
    // byte says.
    url = ReadText(*s, id3v2teISO88591);
  } catch (...) {
  }
  // Reached after a failed read too, so the next reader of this frame starts at the encoding byte
  // again.
  s->SetPosition(0);
  return url;
}

String TID3v2Tag::GetUnicodeUserDefinedURLLink(std::u16string_view frameID, String& description) {
  const int i = FrameExists(frameID);
  if (i >= 0) return GetUnicodeUserDefinedURLLink(i, description);
  description.clear();
  return String();
}

bool TID3v2Tag::SetUserDefinedURLLink(int frameIndex, const String& url, const String& description) {
  // The single zero byte separates the two strings; the URL needs no terminator because it runs to
  // the end of the content.
  return SetFrameContent(frameIndex, TContent().Byte(id3v2teISO88591).LowBytes(description).Byte(0).LowBytes(url).Data);
}

// The frame is chosen by ID alone and the description is not compared. To update one of several
// WXXX frames, use SetUnicodeUserDefinedURLLinkByDescription.
bool TID3v2Tag::SetUserDefinedURLLink(std::u16string_view frameID, const String& url, const String& description) {
  return SetUserDefinedURLLink(FindOrAddFrame(frameID), url, description);
}

bool TID3v2Tag::SetUTF8UserDefinedURLLink(int frameIndex, const String& url, const String& description) {
  return SetFrameContent(frameIndex, TContent().Byte(id3v2teUTF8).Utf8(description).Byte(0).Utf8(url).Byte(0).Data);
}

bool TID3v2Tag::SetUTF8UserDefinedURLLink(std::u16string_view frameID, const String& url, const String& description) {
  return SetUTF8UserDefinedURLLink(FindOrAddFrame(frameID), url, description);
}

bool TID3v2Tag::SetUnicodeUserDefinedURLLink(int frameIndex, const String& url, const String& description) {
  // UTF-16 units are two bytes wide, so the description ends with two zero bytes, while the URL
  // stays one byte per character.
  return SetFrameContent(frameIndex,
                         TContent().Byte(id3v2teUTF16).MarkedUtf16(description).Zeros(2).LowBytes(url).Data);
}

bool TID3v2Tag::SetUnicodeUserDefinedURLLink(std::u16string_view frameID, const String& url,
                                             const String& description) {
  return SetUnicodeUserDefinedURLLink(FindOrAddFrame(frameID), url, description);
}

int TID3v2Tag::FindUnicodeUserDefinedURLLinkByDescription(const String& description, String& url) {
  return framecontent::FindByKey(
      FrameIndexes(u"WXXX"), description, false,
      [this](int index, String& key) { return GetUnicodeUserDefinedURLLink(index, key); }, url);
}

// Searches before adding, so an existing link is overwritten instead of duplicated. The
// description comes first here but last in the index setter; both are String, so swapped arguments
// would still compile.
bool TID3v2Tag::SetUnicodeUserDefinedURLLinkByDescription(const String& description, const String& url) {
  String existing;
  int i = FindUnicodeUserDefinedURLLinkByDescription(description, existing);
  if (i < 0) i = AddFrame(u"WXXX");
  return SetUnicodeUserDefinedURLLink(i, url, description);
}

}  // namespace tags::id3
