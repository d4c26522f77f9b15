// ID3v2 comment-shaped frames (COMM, USLT) and terms of use (USER).
#include "tags/id3/Id3v2FrameContent.hpp"
#include "tags/id3/Id3v2Tags.hpp"

namespace tags::id3 {

using framecontent::TContent;

// Reads and writes frames that hold an encoding byte, a three-byte language and text, with a
// description in front of the text for comments and lyrics. Overloads taking a frame ID resolve it
// to an index and hand over to the index overloads: getters only look the frame up, setters go
// through FindOrAddFrame. Setters build the whole content in a TContent and pass it to
// SetFrameContent, while getters read the frame's own stream and rewind it afterwards. The comment
// and lyrics methods just forward to the shared content methods.
String TID3v2Tag::GetUnicodeContent(int frameIndex, TLanguageID& languageID, String& description) {
  String content;
  description.clear();
  // Both outputs are reset before the stream is fetched, so a missing frame does not leave the
  // caller with values from an earlier call.
  ClearLanguageID(languageID);
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return content;
  // A read that throws is swallowed: whatever was read before it is still returned, so a language
  // can come back with an empty text.
  try {
    bool bigEndian = false;
    // One encoding byte governs both the description and the content.
    const uint8_t encoding = ReadEncoding(*s);
    Read2(*s, languageID.data(), 3);
    description = ReadText(*s, encoding, &bigEndian);
    // Only the first content string counts; the description's byte order carries over to it.
    content = ReadText(*s, encoding, &bigEndian);
  } catch (...) {
  }
  // The stream belongs to the frame and is shared, so it goes back to the start for the next
  // reader, also after a failed read.
  s->SetPosition(0);
  return content;
}

String TID3v2Tag::GetUnicodeContent(std::u16string_view frameID, TLanguageID& languageID, String& description) {
  const int i = FrameExists(frameID);
  if (i >= 0) return GetUnicodeContent(i, languageID, description);
  description.clear();
  ClearLanguageID(languageID);
  return String();
}

// The frame's ID is not checked here; any index is read as language, description and text.
String TID3v2Tag::GetUnicodeComment(int frameIndex, TLanguageID& languageID, String& description) {
  return GetUnicodeContent(frameIndex, languageID, description);
}

String TID3v2Tag::GetUnicodeComment(std::u16string_view frameID, TLanguageID& languageID, String& description) {
  return GetUnicodeContent(frameID, languageID, description);
}

String TID3v2Tag::GetUnicodeLyrics(int frameIndex, TLanguageID& languageID, String& description) {
  return GetUnicodeContent(frameIndex, languageID, description);
}

String TID3v2Tag::GetUnicodeLyrics(std::u16string_view frameID, TLanguageID& languageID, String& description) {
  return GetUnicodeContent(frameID, languageID, description);
}

bool TID3v2Tag::SetUnicodeContent(int frameIndex, const String& content, const TLanguageID& languageID,
                                  const String& description) {
  TContent c;
  c.Byte(id3v2teUTF16).Raw(languageID.data(), 3);
  // UTF-16 units are two bytes wide, so each string ends with two zero bytes where the single-byte
  // encodings below use one.
  c.MarkedUtf16(description).Zeros(2).MarkedUtf16(content).Zeros(2);
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetUnicodeContent(std::u16string_view frameID, const String& content, const TLanguageID& languageID,
                                  const String& description) {
  return SetUnicodeContent(FindOrAddFrame(frameID), content, languageID, description);
}

bool TID3v2Tag::SetContent(int frameIndex, const String& content, const TLanguageID& languageID,
                           const String& description) {
  TContent c;
  // With language "eng", description "a" and content "hi" this gives 1 + 3 + 1 + 1 + 2 + 1 = 9
  // bytes.
  c.Byte(id3v2teISO88591).Raw(languageID.data(), 3).Ansi(description).Byte(0).Ansi(content).Byte(0);
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetContent(std::u16string_view frameID, const String& content, const TLanguageID& languageID,
                           const String& description) {
  return SetContent(FindOrAddFrame(frameID), content, languageID, description);
}

bool TID3v2Tag::SetUTF8Content(int frameIndex, const String& content, const TLanguageID& languageID,
                               const String& description) {
  TContent c;
  c.Byte(id3v2teUTF8).Raw(languageID.data(), 3).Utf8(description).Byte(0).Utf8(content).Byte(0);
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetUTF8Content(std::u16string_view frameID, const String& content, const TLanguageID& languageID,
                               const String& description) {
  return SetUTF8Content(FindOrAddFrame(frameID), content, languageID, description);
}

bool TID3v2Tag::SetUnicodeComment(int frameIndex, const String& comment, const TLanguageID& languageID,
                                  const String& description) {
  return SetUnicodeContent(frameIndex, comment, languageID, description);
}

bool TID3v2Tag::SetUnicodeComment(std::u16string_view frameID, const String& comment, const TLanguageID& languageID,
                                  const String& description) {
  return SetUnicodeContent(frameID, comment, languageID, description);
}

bool TID3v2Tag::SetUnicodeLyrics(int frameIndex, const String& lyrics, const TLanguageID& languageID,
                                 const String& description) {
  return SetUnicodeContent(frameIndex, lyrics, languageID, description);
}

bool TID3v2Tag::SetUnicodeLyrics(std::u16string_view frameID, const String& lyrics, const TLanguageID& languageID,
                                 const String& description) {
  return SetUnicodeContent(frameID, lyrics, languageID, description);
}

int TID3v2Tag::FindUnicodeCommentByDescription(const String& description, TLanguageID& languageID, String& comment) {
  comment.clear();
  TLanguageID language;
  // The lambda hands back the description as the key and the comment text as the value; the
  // language is not compared.
  const int i = framecontent::FindByKey(
      FrameIndexes(u"COMM"), description, true,
      [&](int index, String& key) { return GetUnicodeContent(index, language, key); }, comment);
  // The language is read into a local first, so a miss leaves the caller's languageID untouched,
  // although comment has been cleared.
  if (i >= 0) languageID = language;
  return i;
}

bool TID3v2Tag::SetUnicodeCommentByDescription(const String& description, const TLanguageID& languageID,
                                               const String& comment) {
  // The search overwrites its language argument on a hit, so it gets a copy and the caller's
  // language is the one written below.
  TLanguageID language = languageID;
  String existing;
  int i = FindUnicodeCommentByDescription(description, language, existing);
  if (i < 0) i = AddFrame(u"COMM");
  // Since only the description is matched, saving "deu" over an "eng" comment with the same
  // description replaces that comment, language included.
  return SetUnicodeComment(i, comment, languageID, description);
}

String TID3v2Tag::GetUSER(int frameIndex, TLanguageID& languageID) {
  String terms;
  ClearLanguageID(languageID);
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return terms;
  try {
    const uint8_t encoding = ReadEncoding(*s);
    Read2(*s, languageID.data(), 3);
    // There is only one string here, so no byte order has to be carried over.
    terms = ReadText(*s, encoding);
  } catch (...) {
  }
  s->SetPosition(0);
  return terms;
}

String TID3v2Tag::GetUSER(std::u16string_view frameID, TLanguageID& languageID) {
  const int i = FrameExists(frameID);
  if (i >= 0) return GetUSER(i, languageID);
  ClearLanguageID(languageID);
  return String();
}

bool TID3v2Tag::SetUSER(int frameIndex, const TLanguageID& languageID, const String& termsOfUse) {
  TContent c;
  // The terms are the last field and run to the end of the frame, so no terminator is written.
  c.Byte(id3v2teUTF16).Raw(languageID.data(), 3).MarkedUtf16(termsOfUse);
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetUSER(std::u16string_view frameID, const TLanguageID& languageID, const String& termsOfUse) {
  return SetUSER(FindOrAddFrame(frameID), languageID, termsOfUse);
}

}  // namespace tags::id3
