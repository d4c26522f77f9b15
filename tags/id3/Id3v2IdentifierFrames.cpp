// ID3v2 unique file identifiers (UFID), ownership (OWNE), audio encryption (AENC) and the frame of
// two album colours.
#include "tags/id3/Id3v2FrameContent.hpp"
#include "tags/id3/Id3v2Tags.hpp"

namespace tags::id3 {

using framecontent::TContent;

// ---------------------------------------------------------------------------------------------
// Unique file identifiers.

void TID3v2Tag::GetUFIDBytes(int frameIndex, String& ownerIdentifier, rtl::Bytes& identifier) {
  // Both outputs are emptied before the frame is looked up, so nothing from an earlier call
  // survives when there is no content.
  ownerIdentifier.clear();
  identifier.clear();
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return;
  try {
    ownerIdentifier = ReadText(*s, id3v2teISO88591);
    // The owner ends at its terminator and the identifier is whatever follows, taken raw, so it
    // may contain 00 bytes.
    identifier = framecontent::Remaining(*s);
  } catch (...) {
  }
  s->SetPosition(0);
}

String TID3v2Tag::GetUFID(int frameIndex, String& ownerIdentifier) {
  rtl::Bytes identifier;
  GetUFIDBytes(frameIndex, ownerIdentifier, identifier);
  // The text form drops 00 bytes: 41 00 42 comes out as "AB". A binary identifier therefore has to
  // be read through GetUFIDBytes to stay intact.
  return framecontent::BytesAsText(identifier);
}

String TID3v2Tag::GetUFID(std::u16string_view frameID, String& ownerIdentifier) {
  // An absent frame gives a negative index, which is passed on unchecked; the null test on
  // FrameContent's answer is what handles it. The other getters by frame ID below work the same
  // way.
  return GetUFID(FrameExists(frameID), ownerIdentifier);
}

bool TID3v2Tag::SetUFID(int frameIndex, const String& ownerIdentifier, const String& identifier) {
  // The 00 separates the two fields. The identifier gets no terminator because it runs to the end
  // of the content, and a trailing 00 would become part of it.
  return SetFrameContent(frameIndex, TContent().LowBytes(ownerIdentifier).Byte(0).LowBytes(identifier).Data);
}

bool TID3v2Tag::SetUFID(std::u16string_view frameID, const String& ownerIdentifier, const String& identifier) {
  return SetUFID(FindOrAddFrame(frameID), ownerIdentifier, identifier);
}

int TID3v2Tag::FindUFIDByOwnerIdentifier(const String& ownerIdentifier, String& identifier) {
  // FindByKey leaves its output alone when nothing matches, so it is emptied here first.
  identifier.clear();
  return framecontent::FindByKey(
      FrameIndexes(u"UFID"), ownerIdentifier, true, [this](int index, String& key) { return GetUFID(index, key); },
      identifier);
}

// The search ignores the case of a to z, so a frame whose owner differs only in case is reused,
// and its owner is rewritten in the caller's spelling. A frame is added only when no owner
// matches.
bool TID3v2Tag::SetUFIDByOwnerIdentifier(const String& ownerIdentifier, const String& identifier) {
  String existing;
  int i = FindUFIDByOwnerIdentifier(ownerIdentifier, existing);
  if (i < 0) i = AddFrame(u"UFID");
  return SetUFID(i, ownerIdentifier, identifier);
}

// ---------------------------------------------------------------------------------------------
// Ownership.

namespace {
// Used by both the reader and the writer, which must agree on the width because the seller's
// position depends on it.
constexpr size_t DateOfPurchaseLength = 8;  // YYYYMMDD
}

bool TID3v2Tag::GetOWNE(int frameIndex, String& pricePaid, String& dateOfPurchase, String& seller) {
  pricePaid.clear();
  dateOfPurchase.clear();
  seller.clear();
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return false;
  bool result = false;
  try {
    // The encoding byte comes first in the content but applies to the seller alone; the price is
    // read as ISO-8859-1 whatever it says.
    const uint8_t encoding = ReadEncoding(*s);
    pricePaid = ReadText(*s, id3v2teISO88591);
    uint8_t date[DateOfPurchaseLength];
    Read2(*s, date, DateOfPurchaseLength);
    // The bytes are taken over unchanged, filler included: a date stored as "2024" and four 00
    // bytes comes back as eight characters.
    for (uint8_t b : date) dateOfPurchase += char16_t(b);
    seller = ReadText(*s, encoding);
    result = true;
  } catch (...) {
  }
  s->SetPosition(0);
  return result;
}

bool TID3v2Tag::GetOWNE(std::u16string_view frameID, String& pricePaid, String& dateOfPurchase, String& seller) {
  return GetOWNE(FrameExists(frameID), pricePaid, dateOfPurchase, seller);
}

// True means that the frame was read, not that its date text was a valid date: the decoder's error
// flag is not passed on to the caller.
bool TID3v2Tag::GetOWNE(int frameIndex, String& pricePaid, rtl::TDateTime& dateOfPurchase, String& seller) {
  dateOfPurchase = 0;
  String date;
  if (!GetOWNE(frameIndex, pricePaid, date, seller)) return false;
  bool error = false;
  dateOfPurchase = ID3v2DecodeDateOnly(date, error);
  return true;
}

bool TID3v2Tag::GetOWNE(std::u16string_view frameID, String& pricePaid, rtl::TDateTime& dateOfPurchase,
                        String& seller) {
  return GetOWNE(FrameExists(frameID), pricePaid, dateOfPurchase, seller);
}

bool TID3v2Tag::SetOWNE(int frameIndex, const String& pricePaid, const String& dateOfPurchase, const String& seller) {
  // The date field has no terminator: it is always 8 bytes, cut or filled with 00, so that the
  // seller behind it stays where readers look for it.
  std::string date = rtl::AnsiEncode(dateOfPurchase);
  // "2024" is filled up with four 00 bytes, while "2024-05-17" is cut to "2024-05-", so callers
  // should pass the date without separators.
  date.resize(DateOfPurchaseLength, '\0');
  TContent c;
  // The encoding byte announces UTF-16 for the seller, which is why only that field carries the FF
  // FE mark. The price stays single-byte text closed by one 00, as GetOWNE expects. The seller
  // ends with the content and needs no terminator.
  c.Byte(id3v2teUTF16).Ansi(pricePaid).Byte(0).Raw(date).MarkedUtf16(seller);
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetOWNE(std::u16string_view frameID, const String& pricePaid, const String& dateOfPurchase,
                        const String& seller) {
  return SetOWNE(FindOrAddFrame(frameID), pricePaid, dateOfPurchase, seller);
}

bool TID3v2Tag::SetOWNE(int frameIndex, const String& pricePaid, rtl::TDateTime dateOfPurchase, const String& seller) {
  int year = 0, month = 0, day = 0;
  // A date that cannot be decoded returns false here, before the frame's content is replaced.
  try {
    rtl::DecodeDate(dateOfPurchase, year, month, day);
  } catch (...) {
    return false;
  }
  // Pads on the left with zeros and never shortens. 17 May 2024 becomes "2024", "05" and "17",
  // joined to "20240517", which fills the fixed date field exactly.
  auto digits = [](int value, size_t width) {
    String s = rtl::IntToStr(value);
    return s.size() < width ? String(width - s.size(), u'0') + s : s;
  };
  // A year below 1000 is padded too: the field holds exactly four year digits.
  return SetOWNE(frameIndex, pricePaid, digits(year, 4) + digits(month, 2) + digits(day, 2), seller);
}

bool TID3v2Tag::SetOWNE(std::u16string_view frameID, const String& pricePaid, rtl::TDateTime dateOfPurchase,
                        const String& seller) {
  return SetOWNE(FindOrAddFrame(frameID), pricePaid, dateOfPurchase, seller);
}

// ---------------------------------------------------------------------------------------------
// Audio encryption.

void TID3v2Tag::GetAENC(int frameIndex, String& ownerIdentifier, uint16_t& previewStart, uint16_t& previewLength,
                        rtl::Bytes& encryptionInfo) {
  ownerIdentifier.clear();
  previewStart = previewLength = 0;
  encryptionInfo.clear();
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return;
  try {
    ownerIdentifier = ReadText(*s, id3v2teISO88591);
    uint8_t b[4];
    Read2(*s, b, 4);
    // Both numbers are big-endian: 00 10 01 2C gives a start of 16 and a length of 300.
    previewStart = BE16(b);
    previewLength = BE16(b + 2);
    // Whatever follows the two numbers is handed over as uninterpreted bytes, and is empty when
    // the content ends there.
    encryptionInfo = framecontent::Remaining(*s);
  } catch (...) {
  }
  s->SetPosition(0);
}

void TID3v2Tag::GetAENC(std::u16string_view frameID, String& ownerIdentifier, uint16_t& previewStart,
                        uint16_t& previewLength, rtl::Bytes& encryptionInfo) {
  GetAENC(FrameExists(frameID), ownerIdentifier, previewStart, previewLength, encryptionInfo);
}

bool TID3v2Tag::SetAENC(int frameIndex, const String& ownerIdentifier, uint16_t previewStart, uint16_t previewLength,
                        const rtl::Bytes& encryptionInfo) {
  TContent c;
  // The field order must mirror GetAENC, since only the owner has a terminator and the rest is
  // found by position. The owner goes through the ANSI code page here, whereas SetUFID keeps the
  // low byte of each character.
  c.Ansi(ownerIdentifier).Byte(0).BE16(previewStart).BE16(previewLength).Raw(encryptionInfo);
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetAENC(std::u16string_view frameID, const String& ownerIdentifier, uint16_t previewStart,
                        uint16_t previewLength, const rtl::Bytes& encryptionInfo) {
  return SetAENC(FindOrAddFrame(frameID), ownerIdentifier, previewStart, previewLength, encryptionInfo);
}

// ---------------------------------------------------------------------------------------------
// Album colours.

bool TID3v2Tag::GetAlbumColors(int frameIndex, uint32_t& titleColor, uint32_t& textColor) {
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  // Without content the two colours keep the caller's values, unlike the getters above, which
  // reset their outputs first.
  if (!s) return false;
  uint8_t b[8];
  Read2(*s, b, 8);
  s->SetPosition(0);
  // The colours are little-endian, in contrast to the big-endian numbers of AENC: bytes 10 20 30
  // 00 give 0x00302010.
  titleColor = LE32(b);
  textColor = LE32(b + 4);
  return true;
}

bool TID3v2Tag::GetAlbumColors(std::u16string_view frameID, uint32_t& titleColor, uint32_t& textColor) {
  return GetAlbumColors(FrameExists(frameID), titleColor, textColor);
}

bool TID3v2Tag::SetAlbumColors(int frameIndex, uint32_t titleColor, uint32_t textColor) {
  // Writes eight bytes, the title colour first, matching the offsets 0 and 4 that GetAlbumColors
  // reads.
  return SetFrameContent(frameIndex, TContent().LE32(titleColor).LE32(textColor).Data);
}

bool TID3v2Tag::SetAlbumColors(std::u16string_view frameID, uint32_t titleColor, uint32_t textColor) {
  return SetAlbumColors(FindOrAddFrame(frameID), titleColor, textColor);
}

}  // namespace tags::id3
