// ID3v2 user-defined text frames (TXXX) and frames of the same layout under other IDs.
#include "tags/id3/Id3v2FrameContent.hpp"
#include "tags/id3/Id3v2Tags.hpp"

namespace tags::id3 {

using framecontent::TContent;

// Returns all values of the frame joined into one string, with the description in the output
// parameter. A missing frame empties both, and a read that throws keeps whatever was assigned
// before it.
String TID3v2Tag::GetUnicodeUserDefinedTextInformation(int frameIndex, String& description) {
  String values;
  description.clear();
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return values;
  try {
    bool bigEndian = false;
    const uint8_t encoding = ReadEncoding(*s);
    // The byte order found while reading the description is handed on to the values, which need
    // not carry a mark of their own.
    description = ReadText(*s, encoding, &bigEndian);
    values = framecontent::ReadJoinedValues(*s, encoding, bigEndian);
  } catch (...) {
  }
  s->SetPosition(0);
  // Trimming applies to the values only; the description is returned as stored, so searches by
  // description see its spaces.
  return TrimText ? rtl::Trim(values) : values;
}

bool TID3v2Tag::GetUnicodeUserDefinedTextInformationMultiple(int frameIndex, String& description, rtl::TStrings& list) {
  list.Clear();
  // The joined string is split back into entries by SetText. The result tells whether there is
  // text, not whether the frame exists: a frame with a description but no value fills the
  // description and returns false.
  list.SetText(GetUnicodeUserDefinedTextInformation(frameIndex, description));
  return !list.Text().empty();
}

bool TID3v2Tag::GetUnicodeUserDefinedTextInformationMultiple(std::u16string_view frameID, String& description,
                                                             rtl::TStrings& list) {
  const int i = FrameExists(frameID);
  if (i >= 0) return GetUnicodeUserDefinedTextInformationMultiple(i, description, list);
  // With no such frame both outputs are emptied, so nothing from an earlier call survives in them.
  list.Clear();
  description.clear();
  return false;
}

bool TID3v2Tag::SetUserDefinedTextInformation(int frameIndex, const String& description, const String& text) {
  return SetFrameContent(frameIndex, TContent().Byte(id3v2teISO88591).LowBytes(description).Byte(0).LowBytes(text).Data);
}

// Takes the frame by ID without looking at its description, so the description found there is
// replaced along with the text. The other setters that take a frame ID do the same.
bool TID3v2Tag::SetUserDefinedTextInformation(std::u16string_view frameID, const String& description,
                                              const String& text) {
  return SetUserDefinedTextInformation(FindOrAddFrame(frameID), description, text);
}

bool TID3v2Tag::SetUTF8UserDefinedTextInformation(int frameIndex, const String& description, const String& text) {
  return SetFrameContent(frameIndex, TContent().Byte(id3v2teUTF8).Utf8(description).Byte(0).Utf8(text).Byte(0).Data);
}

bool TID3v2Tag::SetUTF8UserDefinedTextInformation(std::u16string_view frameID, const String& description,
                                                  const String& text) {
  return SetUTF8UserDefinedTextInformation(FindOrAddFrame(frameID), description, text);
}

bool TID3v2Tag::SetUnicodeUserDefinedTextInformation(int frameIndex, const String& description, const String& text) {
  // Description and text each get their own mark and a two-byte terminator, unlike the
  // multiple-value form, which marks the value list once.
  return SetFrameContent(
      frameIndex, TContent().Byte(id3v2teUTF16).MarkedUtf16(description).Zeros(2).MarkedUtf16(text).Zeros(2).Data);
}

bool TID3v2Tag::SetUnicodeUserDefinedTextInformation(std::u16string_view frameID, const String& description,
                                                     const String& text) {
  return SetUnicodeUserDefinedTextInformation(FindOrAddFrame(frameID), description, text);
}

bool TID3v2Tag::SetUnicodeTXXX(int index, const String& description, const String& text) {
  return SetUnicodeUserDefinedTextInformation(index, description, text);
}

// Replaces the whole value list of the frame. An empty list still writes the encoding, the
// description and the mark, so the content is not empty.
bool TID3v2Tag::SetUnicodeUserDefinedTextInformationMultiple(int frameIndex, const String& description,
                                                             const rtl::TStrings& list) {
  TContent c;
  c.Byte(id3v2teUTF16).MarkedUtf16(description).Zeros(2).Bytes({0xFF, 0xFE});
  // One FF FE mark stands before the first value, and the entries follow in little-endian order
  // without marks. The entries "a" and "b" become FF FE 61 00 00 00 62 00 00 00; an empty entry
  // adds just its terminator.
  for (const String& entry : list.Items()) c.Raw(rtl::Utf16LEEncode(entry)).Zeros(2);
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetUnicodeUserDefinedTextInformationMultiple(std::u16string_view frameID, const String& description,
                                                             const rtl::TStrings& list) {
  return SetUnicodeUserDefinedTextInformationMultiple(FindOrAddFrame(frameID), description, list);
}

int TID3v2Tag::FindTXXXByDescription(const String& description, String& text) {
  text.clear();
  // The lambda gives FindByKey each candidate's description as the key and its values as the
  // result. The flag is true here and false in FindCustomFrame, so the two searches are not
  // interchangeable for TXXX.
  return framecontent::FindByKey(
      FrameIndexes(u"TXXX"), description, true,
      [this](int index, String& key) { return GetUnicodeUserDefinedTextInformation(index, key); }, text);
}

// The index is returned even if the matching frame has no text, so test it for a negative value to
// learn whether the frame exists, not the list for being empty.
int TID3v2Tag::FindTXXXByDescriptionMultiple(const String& description, rtl::TStrings& list) {
  list.Clear();
  String text;
  const int i = FindTXXXByDescription(description, text);
  if (i >= 0) list.SetText(text);
  return i;
}

bool TID3v2Tag::SetUnicodeTXXXByDescription(const String& description, const String& text) {
  String existing;
  // Only a negative index adds a frame; a match is rewritten in place, which keeps one frame per
  // description.
  int i = FindTXXXByDescription(description, existing);
  if (i < 0) i = AddFrame(u"TXXX");
  return SetUnicodeTXXX(i, description, text);
}

bool TID3v2Tag::SetUnicodeTXXXByDescriptionMultiple(const String& description, const rtl::TStrings& list) {
  String existing;
  int i = FindTXXXByDescription(description, existing);
  if (i < 0) i = AddFrame(u"TXXX");
  // The new list replaces the values found under this description; they are not merged.
  return SetUnicodeUserDefinedTextInformationMultiple(i, description, list);
}

// Serves any frame ID whose content has the TXXX layout. Only the index is wanted, so the values
// read along the way are dropped.
int TID3v2Tag::FindCustomFrame(std::u16string_view frameID, const String& description) {
  String values;
  return framecontent::FindByKey(
      FrameIndexes(frameID), description, false,
      [this](int index, String& key) { return GetUnicodeUserDefinedTextInformation(index, key); }, values);
}

}  // namespace tags::id3
