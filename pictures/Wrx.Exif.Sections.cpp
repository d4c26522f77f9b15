// EXIF tags and sections: the change protocol, the text conversions, typed readers and writers, and
// the way a tag writes itself into a TIFF directory.
#include <algorithm>
#include <cstring>

#include "pictures/Wrx.Exif.hpp"

namespace pictures {

using rtl::String;

// Holds Exif tags as typed byte blocks in host byte order and keeps them in sections sorted by tag
// ID. Setters on a tag or section end in TExifTag::UpdateData, SetID or ElementWrite, which notify
// the section around the edit: TagChanging may refuse by throwing while the tag is still intact,
// and TagChanged restores the order and marks the section and its owner modified. The typed
// readers look a tag up by ID and report a wrong type or index as a missing value. Load fills a
// section from a parsed directory, and WriteHeader and WriteOffsettedData together put a tag back
// into a stream in a chosen endianness.
void RaiseListIndexError(int64_t index) {
  throw rtl::EListError(u"List index out of bounds (" + rtl::IntToStr(index) + u")");
}

namespace {

// The types whose values UpdateData carries over when the element size changes. tdLongInt is not
// among them, so TryGetLongWordValue has to accept it separately.
bool IsIntegerType(uint16_t t) { return t == tdByte || t == tdWord || t == tdLongWord || t == tdShortInt || t == tdSmallInt; }

bool HasNonASCII(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c >= 0x80; });
}

// An ASCII tag's text: cameras and most tools put UTF-8 there, older writers the system code page;
// bytes that are valid UTF-8 read as UTF-8, anything else as Windows-1252.
String DecodeAsciiTagText(const uint8_t* data, size_t count) {
  // The strict decoder yields nothing for malformed UTF-8, which is what sends the bytes to the
  // second reading. A lone byte E9 is not valid UTF-8 and so becomes "é".
  if (auto utf8 = rtl::Utf8DecodeStrict(std::string_view(reinterpret_cast<const char*>(data), count))) return *utf8;
  return rtl::AnsiDecode(data, count);
}

// Text for an ASCII tag with a terminating NUL: in the system code page as before, unless that would
// lose characters or read back as other text, when it is UTF-8 (what the reader above takes first).
std::string AnsiWithNul(std::u16string_view s) {
  std::string bytes = rtl::AnsiEncode(s);
  // Two checks are needed. The first catches characters the code page lacks; the second catches
  // bytes that happen to form valid UTF-8. With Windows-1252, "Ã©" encodes as C3 A9, which would
  // read back as "é", so it is stored as UTF-8 instead.
  if (!rtl::IsAnsiRepresentable(s) ||
      DecodeAsciiTagText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) != s)
    bytes = rtl::Utf8Encode(s);
  // The NUL becomes part of the returned size, so callers can use size() directly as the element
  // count: "abc" gives 4.
  bytes.push_back('\0');
  return bytes;
}

// UTF-16LE text with a two-byte terminator: "abc" gives 8 bytes. The readers subtract that
// terminator again when they work out the character count.
rtl::Bytes WindowsStringBytes(std::u16string_view s) {
  rtl::Bytes b = rtl::Utf16LEEncode(s);
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Comma text: items holding blanks, commas or quotes are double-quoted.
String CommaText(const std::vector<String>& items) {
  String out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += u',';
    const String& s = items[i];
    // An empty item is quoted too, so that it stays visible as "" in the text. Quotes inside an
    // item are doubled below: a"b is written as "a""b".
    const bool quote = s.empty() || s.find_first_of(u" ,\"") != String::npos;
    if (!quote) {
      out += s;
      continue;
    }
    out += u'"';
    for (char16_t c : s) {
      if (c == u'"') out += u'"';
      out += c;
    }
    out += u'"';
  }
  return out;
}

std::vector<String> SplitCommaText(std::u16string_view text) {
  std::vector<String> items;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && text[i] <= u' ') ++i;
    if (i >= n) break;
    String item;
    if (text[i] == u'"') {
      ++i;
      while (i < n) {
        // Inside quotes a doubled quote stands for one literal quote, and a single one ends the
        // item. Commas and blanks are taken literally until then.
        if (text[i] == u'"') {
          if (i + 1 < n && text[i + 1] == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      while (i < n && text[i] != u',') ++i;
    } else {
      while (i < n && text[i] != u',' && text[i] > u' ') item += text[i++];
      while (i < n && text[i] != u',') ++i;
    }
    items.push_back(item);
    // Steps over one comma only, so a,,b yields an empty item in the middle. A comma at the very
    // end adds no further item.
    if (i < n && text[i] == u',') ++i;
  }
  return items;
}

int64_t ParseInteger(std::u16string_view s) {
  int64_t v;
  if (!rtl::TryStrToInt64(s, v)) throw rtl::EConvertError(u"'" + String(s) + u"' is not a valid integer value");
  return v;
}

[[noreturn]] void RaiseRangeError() { throw rtl::EArgumentOutOfRangeException(u"Range check error"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Date-time text.
String ExifDateTimeToText(rtl::TDateTime value) {
  // Zero stands for an unknown time and is written as 19 blanks, the same length as a real
  // date-time. ExifTextToDateTime finds no colon at position 4 in that text and returns a missing
  // value.
  if (value == 0) return String(19, u' ');
  int y, mo, d, h, mi, s, ms;
  rtl::DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.4d:%.2d:%.2d %.2d:%.2d:%.2d", y, mo, d, h, mi, s);
  return rtl::FromUtf8(buf);
}

TDateTimeTagValue ExifTextToDateTime(std::u16string_view text) {
  // The layout is "YYYY:MM:DD HH:MM:SS". Only the length and the two date colons are tested here;
  // the digits are tested by the conversions that follow.
  if (text.size() != 19 || text[4] != u':' || text[7] != u':') return {};
  int32_t f[6];
  // Start and length of year, month, day, hour, minute and second within the 19 characters.
  const size_t pos[6][2] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};
  for (int i = 0; i < 6; ++i)
    if (!rtl::TryStrToInt(text.substr(pos[i][0], pos[i][1]), f[i])) return {};
  rtl::TDateTime date, time;
  if (!rtl::TryEncodeDate(f[0], f[1], f[2], date) || !rtl::TryEncodeTime(f[3], f[4], f[5], 0, time)) return {};
  // In a TDateTime before day zero the fraction still counts forward through the day although the
  // whole number is negative. Day -1 at 06:00 is therefore -1.25, which is -1 - 0.25 and not -1 +
  // 0.25.
  return date >= 0 ? date + time : date - time;
}

// Load uses this for the general section of a TIFF image, where the directory also holds tags that
// are not on this list; those are left out of the section. The second group counts only when
// stored as bytes.
bool IsMainDirectoryTag(TTiffTagID id, uint16_t dataType) {
  switch (id) {
    case 270: case 271: case 272: case 274: case 282: case 283: case 296: case 305: case 306: case 315:
    case 318: case 319: case 529: case 531: case 532: case 33432: case 33723: case 34665: case 34853:
    case 50341:
      return true;
    case 18246: case 40091: case 40092: case 40093: case 40094: case 40095: case ttPadding:
      return dataType == tdByte;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// TExifTag.
void TExifTag::Init(TExifSection* section, TTiffTagID id, uint16_t dataType, int32_t elementCount) {
  FSection = section;
  FID = id;
  FDataType = dataType;
  // A negative count is taken as zero, so the size computed on the next line cannot wrap to a huge
  // value.
  FElementCount = std::max(0, elementCount);
  FData.assign(static_cast<size_t>(TiffElementSize(dataType)) * static_cast<size_t>(FElementCount), 0);
  // Remembered because TagChanging lets a tag in a section that is not extendable use at most this
  // much data outside its header.
  FOriginalDataSize = static_cast<int32_t>(FData.size());
  FWellFormed = true;
  FOriginalDataOffset = 0;
  Repoint();
}

TExifTag::TExifTag(TExifSection* section, TTiffTagID id, uint16_t dataType, int32_t elementCount) {
  Init(section, id, dataType, elementCount);
}

TExifTag::TExifTag(TExifSection* section, IFoundTiffDirectory& directory, int32_t index) {
  const TTiffTagInfo& info = directory.TagInfo().at(static_cast<size_t>(index));
  bool valid = info.IsWellFormed();
  // The data counts against the parse's budget like any loaded bytes.
  if (valid && info.DataSize() > 0 && !directory.Parser()->ChargeLoad(info.DataSize())) {
    valid = false;
    // The error is recorded on the directory, not on the section. Load copies the directory's
    // errors again after constructing the tags for this reason.
    if (auto* found = dynamic_cast<TFoundTiffDirectory*>(&directory)) found->AddLoadError(leDataLimit);
  }
  if (valid)
    Init(section, info.ID, info.DataType, info.ElementCount);
  else
    Init(section, info.ID, tdUndefined, 0);
  // These two must follow Init, which resets the offset to 0 and the flag to true. A rejected
  // entry stays in the section as an empty tdUndefined tag that keeps its ID and offset.
  FOriginalDataOffset = info.DataOffset;
  FWellFormed = valid;
  if (valid && FElementCount > 0) directory.Parser()->LoadTagData(info, FData.data());
}

// A tag deleted directly takes itself out of its section first. DoDelete and the section's
// destructor clear FSection before they delete a tag, so this branch is skipped then and the list
// is not touched twice.
TExifTag::~TExifTag() {
  if (FSection) {
    auto& list = FSection->FTagList;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) FSection->DoDelete(static_cast<int32_t>(it - list.begin()), false);
  }
}

// Copies type, count and data. A null source empties the tag but keeps its ID and type.
void TExifTag::Assign(TExifTag* source) {
  if (!source) {
    SetElementCount(0);
    return;
  }
  // Two tags in one section cannot share an ID, so between such tags only the contents are copied.
  // Otherwise the ID comes along, and SetID throws if the target section already holds it.
  if (source->FSection != FSection || !FSection) SetID(source->FID);
  UpdateData(source->FDataType, source->FElementCount, source->FData.data());
}

// Must run before any field is altered: the section compares the requested state with the current
// one and throws to refuse the edit.
void TExifTag::Changing(TTiffTagID newID, uint16_t newDataType, int32_t newElementCount, bool withNewData) {
  if (FSection) FSection->TagChanging(this, newID, newDataType, newElementCount, withNewData);
}

void TExifTag::Changed(TExifTagChangeType changeType) {
  // The cached text depends on the data, so an edit that skipped this call would leave AsString
  // returning the old text.
  if (changeType == tcData || changeType == tcDataSize) FAsStringCache.clear();
  if (FSection) FSection->TagChanged(this, changeType);
}

void TExifTag::SetAsPadding(int32_t size) {
  // Two bytes is the least that can hold the mark IsPadding looks for.
  if (size < 2) size = 2;
  SetID(ttPadding);
  UpdateData(tdUndefined, size, nullptr);
  const uint16_t mark = ttPadding;
  std::memcpy(FData.data(), &mark, 2);
  std::fill(FData.begin() + 2, FData.end(), 0);
  // A second notification is needed because UpdateData sent its own before the mark was written,
  // or sent none if type and size were already right.
  Changed(tcData);
}

bool TExifTag::IsPadding() const {
  // The count is tested first, so the two-byte read below stays inside the block.
  if (FID != ttPadding || FDataType != tdUndefined || FElementCount <= 1) return false;
  uint16_t mark;
  std::memcpy(&mark, FData.data(), 2);
  return mark == ttPadding;
}

// Each fraction takes 8 bytes, numerator first. Signed fractions are accepted too and their bits
// returned unchanged, so -1/3 comes back as 4294967295/3 until the caller reads it as signed.
TTiffLongWordFraction TExifTag::ReadFraction(int32_t index, TTiffLongWordFraction def) const {
  if ((FDataType != tdLongWordFraction && FDataType != tdLongIntFraction) || index < 0 || index >= FElementCount)
    return def;
  TTiffLongWordFraction f;
  std::memcpy(&f.Numerator, FData.data() + 8 * index, 4);
  std::memcpy(&f.Denominator, FData.data() + 8 * index + 4, 4);
  return f;
}

// Widens without sign extension: a tdSmallInt of -1 is returned as 65535. Callers that want a
// signed number cast the result back. The copies through memcpy avoid unaligned reads from the
// byte block.
uint32_t TExifTag::ReadLongWord(int32_t index, uint32_t def) const {
  if (index < 0 || index >= FElementCount) return def;
  const uint8_t* p = FData.data();
  switch (FDataType) {
    case tdByte: case tdShortInt: return p[index];
    case tdWord: case tdSmallInt: {
      uint16_t w;
      std::memcpy(&w, p + 2 * index, 2);
      return w;
    }
    case tdLongWord: case tdLongInt: {
      uint32_t v;
      std::memcpy(&v, p + 4 * index, 4);
      return v;
    }
    default: return def;
  }
}

uint16_t TExifTag::ReadWord(int32_t index, uint16_t def) const {
  // Only one- and two-byte types pass, so the narrowing cast below loses nothing. A four-byte
  // value gives the default rather than a truncated number.
  if (FDataType != tdByte && FDataType != tdShortInt && FDataType != tdWord && FDataType != tdSmallInt) return def;
  return static_cast<uint16_t>(ReadLongWord(index, def));
}

// These five IDs hold UTF-16 text stored as bytes, but only in the general section. The same ID in
// another section, or in a tag without a section, is treated as a plain list of byte values.
bool TExifTag::HasWindowsStringData() const {
  return FDataType == tdByte && FSection && FSection->Kind() == esGeneral && FID >= 40091 && FID <= 40095;
}

String TExifTag::ElementAsString(int32_t index) const {
  if (index < 0 || index >= FElementCount) RaiseListIndexError(index);
  const uint8_t* p = FData.data() + static_cast<size_t>(index) * TiffElementSize(FDataType);
  switch (FDataType) {
    case tdByte: return rtl::IntToStr(*p);
    case tdAscii: return rtl::AnsiDecode(p, 1);
    case tdWord: { uint16_t v; std::memcpy(&v, p, 2); return rtl::IntToStr(v); }
    case tdLongWord: { uint32_t v; std::memcpy(&v, p, 4); return rtl::UIntToStr(v); }
    case tdLongWordFraction: {
      TTiffLongWordFraction f;
      std::memcpy(&f.Numerator, p, 4);
      std::memcpy(&f.Denominator, p + 4, 4);
      return f.AsString();
    }
    case tdShortInt: return rtl::IntToStr(static_cast<int8_t>(*p));
    case tdSmallInt: { int16_t v; std::memcpy(&v, p, 2); return rtl::IntToStr(v); }
    case tdLongInt: case tdSubDirectory: { int32_t v; std::memcpy(&v, p, 4); return rtl::IntToStr(v); }
    case tdLongIntFraction: {
      TTiffLongIntFraction f;
      std::memcpy(&f.Numerator, p, 4);
      std::memcpy(&f.Denominator, p + 4, 4);
      return f.AsString();
    }
    case tdSingle: { float v; std::memcpy(&v, p, 4); return rtl::FloatToStrF(v, rtl::ffGeneral, 7, 0); }
    case tdDouble: { double v; std::memcpy(&v, p, 8); return rtl::FloatToStr(v); }
    default: return {};
  }
}

String TExifTag::AsString() {
  // An empty cache means "not computed yet", so a tag whose text really is empty goes through the
  // conversion on each call.
  if (!FAsStringCache.empty() || FElementCount == 0) return FAsStringCache;
  if (FDataType == tdAscii) {
    FAsStringCache = DecodeAsciiTagText(FData.data(), static_cast<size_t>(FElementCount - 1));
  } else if (FDataType == tdUndefined) {
    FAsStringCache = BinToHexStr(FData.data(), DataSize());
  } else if (HasWindowsStringData()) {
    // Half the bytes, less one for the terminator: 8 bytes give 8 / 2 - 1 = 3 characters. Two or
    // three bytes give 0 and an empty string.
    const int32_t chars = FElementCount / 2 - 1;
    FAsStringCache = chars > 0 ? rtl::Utf16LEDecode(FData.data(), static_cast<size_t>(chars) * 2) : String();
  } else if (FElementCount == 1) {
    FAsStringCache = ElementAsString(0);
  } else {
    std::vector<String> items;
    for (int32_t i = 0; i < FElementCount; ++i) items.push_back(ElementAsString(i));
    FAsStringCache = CommaText(items);
  }
  return FAsStringCache;
}

// The inverse of AsString, choosing the format by the tag's present type. In the branches that
// parse text, the whole value is converted before UpdateData is called, so a bad digit or number
// throws while the tag still has its old contents.
void TExifTag::SetAsString(const String& value) {
  if (value.empty()) {
    SetElementCount(0);
  } else if (FDataType == tdAscii) {
    if (FSection && FSection->Owner() && FSection->Owner()->EnforceASCII && HasNonASCII(value))
      throw ENotOnlyASCIIError();
    const std::string bytes = AnsiWithNul(value);
    UpdateData(tdAscii, static_cast<int32_t>(bytes.size()), bytes.data());
  } else if (FDataType == tdUndefined) {
    // Two hexadecimal digits make one byte, in either case: "1AF0" gives 26 and 240.
    const String hex = rtl::LowerCase(value);
    std::vector<uint8_t> bytes(hex.size() / 2);
    auto digit = [](char16_t c) -> int {
      if (c >= u'0' && c <= u'9') return c - u'0';
      if (c >= u'a' && c <= u'f') return c - u'a' + 10;
      throw rtl::EConvertError(u"Invalid hexadecimal text");
    };
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
    UpdateData(tdUndefined, static_cast<int32_t>(bytes.size()), bytes.data());
  } else if (HasWindowsStringData()) {
    const rtl::Bytes bytes = WindowsStringBytes(value);
    UpdateData(tdByte, static_cast<int32_t>(bytes.size()), bytes.data());
  } else {
    const std::vector<String> items = SplitCommaText(value);
    const int32_t size = TiffElementSize(FDataType);
    // A separate block collects the elements; the tag itself changes in one step after the loop,
    // with one notification.
    std::vector<uint8_t> block(items.size() * static_cast<size_t>(size));
    for (size_t i = 0; i < items.size(); ++i) {
      uint8_t* p = block.data() + i * static_cast<size_t>(size);
      const String& s = items[i];
      switch (FDataType) {
        case tdByte: {
          const int64_t v = ParseInteger(s);
          if (v < 0 || v > 255) RaiseRangeError();
          *p = static_cast<uint8_t>(v);
          break;
        }
        case tdWord: {
          const int64_t v = ParseInteger(s);
          if (v < 0 || v > 65535) RaiseRangeError();
          const uint16_t w = static_cast<uint16_t>(v);
          std::memcpy(p, &w, 2);
          break;
        }
        // The signed and unsigned types share a branch because the stored bits are the same: -1 is
        // kept as FFFFFFFF and ElementAsString applies the sign again by type.
        case tdLongWord: case tdLongInt: case tdSubDirectory: {
          const uint32_t v = static_cast<uint32_t>(ParseInteger(s));
          std::memcpy(p, &v, 4);
          break;
        }
        case tdLongWordFraction: {
          const auto f = TTiffLongWordFraction::CreateFromString(s);
          std::memcpy(p, &f.Numerator, 4);
          std::memcpy(p + 4, &f.Denominator, 4);
          break;
        }
        case tdLongIntFraction: {
          const auto f = TTiffLongIntFraction::CreateFromString(s);
          std::memcpy(p, &f.Numerator, 4);
          std::memcpy(p + 4, &f.Denominator, 4);
          break;
        }
        case tdShortInt: *p = static_cast<uint8_t>(ParseInteger(s)); break;
        case tdSmallInt: {
          const uint16_t w = static_cast<uint16_t>(ParseInteger(s));
          std::memcpy(p, &w, 2);
          break;
        }
        case tdSingle: case tdDouble: {
          double d;
          if (!rtl::TryStrToFloat(s, d)) throw rtl::EConvertError(u"'" + s + u"' is not a valid floating point value");
          // The text is parsed as a double in both cases; tdSingle then rounds it to the four
          // bytes its element holds.
          if (FDataType == tdSingle) {
            const float f = static_cast<float>(d);
            std::memcpy(p, &f, 4);
          } else {
            std::memcpy(p, &d, 8);
          }
          break;
        }
        default: break;
      }
    }
    UpdateData(FDataType, static_cast<int32_t>(items.size()), block.data());
  }
  // Has to come last, since the update above clears the cache through Changed. AsString then
  // returns the text as it was given until the data changes again.
  FAsStringCache = value;
}

// Replaces the contents while type and count stay the same, so newData must supply as many bytes
// as the tag holds. With a null pointer it only sends the notifications.
void TExifTag::UpdateData(const void* newData) {
  Changing(FID, FDataType, FElementCount, true);
  // memmove, because the source may overlap the tag's own block.
  if (newData && !FData.empty()) std::memmove(FData.data(), newData, FData.size());
  Changed(tcData);
}

// The general edit that the other setters build on. With newData the block is replaced; without it
// the old contents are kept as far as the new type and count allow.
void TExifTag::UpdateData(uint16_t newDataType, int32_t newElementCount, const void* newData) {
  if (newElementCount < 0) newElementCount = 0;
  // Without new data and with the same shape there is nothing to do, so the section is neither
  // asked nor marked modified. A call with data goes on even if the bytes are equal.
  if (!newData && newDataType == FDataType && newElementCount == FElementCount) return;
  Changing(FID, newDataType, newElementCount, newData != nullptr);
  const int32_t oldElementSize = TiffElementSize(FDataType), newElementSize = TiffElementSize(newDataType);
  const size_t oldSize = FData.size();
  const size_t newSize = static_cast<size_t>(newElementSize) * static_cast<size_t>(newElementCount);
  // The new data may point into the old block.
  std::vector<uint8_t> incoming;
  if (newData) incoming.assign(static_cast<const uint8_t*>(newData), static_cast<const uint8_t*>(newData) + newSize);
  std::vector<uint32_t> saved;
  // Integer values are lifted out before the resize, because elements of another width land at
  // other positions. Going from tdByte {1, 2} to three tdWord elements gives {1, 2, 0}. The values
  // are held zero-extended in 32 bits.
  if (!newData && oldSize != newSize && IsIntegerType(FDataType) && IsIntegerType(newDataType) && FElementCount > 0 &&
      newElementCount > 0) {
    const int32_t n = std::min(FElementCount, newElementCount);
    saved.assign(static_cast<size_t>(n), 0);
    for (int32_t i = 0; i < n; ++i)
      std::memcpy(&saved[static_cast<size_t>(i)], FData.data() + static_cast<size_t>(i) * oldElementSize,
                  static_cast<size_t>(oldElementSize));
  }
  FData.resize(newSize, 0);
  // Resizing may move the block, so whatever refers to its address is refreshed before anything
  // else uses it.
  Repoint();
  if (newData) {
    if (newSize) std::memcpy(FData.data(), incoming.data(), newSize);
  } else if (oldElementSize != newElementSize) {
    // The old bytes mean nothing at the new element width and are cleared; resize has already
    // zeroed any growth beyond them. Saved integers then go back in, cut to the new width: 0x1234
    // narrowed to tdByte keeps 0x34. If the element size is the same, the bytes stay as they are.
    std::fill(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(std::min(oldSize, newSize)), 0);
    for (size_t i = 0; i < saved.size(); ++i)
      std::memcpy(FData.data() + i * static_cast<size_t>(newElementSize), &saved[i],
                  static_cast<size_t>(std::min(newElementSize, 4)));
  }
  // Type and count are set only now, because the conversion above still needed the old ones and
  // the section had to see them in Changing.
  FDataType = newDataType;
  FElementCount = newElementCount;
  Changed(oldSize == newSize ? tcData : tcDataSize);
}

void TExifTag::SetDataType(uint16_t value) {
  if (value != FDataType) UpdateData(value, FElementCount, nullptr);
}

void TExifTag::SetElementCount(int32_t value) {
  if (value != FElementCount) UpdateData(FDataType, value, nullptr);
}

void TExifTag::SetID(TTiffTagID value) {
  if (value == FID) return;
  // Throws if the section is not extendable or already has a tag with this ID. Once FID is set,
  // Changed(tcID) moves the tag to its new place in the sorted list.
  Changing(value, FDataType, FElementCount, false);
  FID = value;
  Changed(tcID);
}

bool TExifTag::IsIPTCBlock(bool checkID) {
  // The header is read from the stream's current position, so it must be rewound first. This
  // happens even when the ID test then returns false.
  FDataStream.SetPosition(0);
  if (checkID && FID != ttIPTC) return false;
  TIPTCHeaderInfo info;
  return TryReadIPTCHeader(FDataStream, info, true);
}

ITiffDirectoryPtr TExifTag::Parent() { return FSection ? NonOwning<ITiffDirectory>(FSection) : nullptr; }

// Writes one 12-byte directory entry: ID, type, count and a four-byte field. That field holds the
// data itself if it fits, otherwise dataOffset, where the caller must place what
// WriteOffsettedData writes.
void TExifTag::WriteHeader(rtl::TStream& stream, TEndianness endianness, uint32_t dataOffset) const {
  WriteWord(stream, FID, endianness);
  WriteWord(stream, FDataType, endianness);
  WriteLongInt(stream, FElementCount, endianness);
  if (DataSize() > 4) {
    WriteLongWord(stream, dataOffset, endianness);
    return;
  }
  const int32_t elementSize = TiffElementSize(FDataType);
  int32_t written = 0;
  if (elementSize == 1) {
    if (DataSize()) stream.WriteBuffer(FData.data(), DataSize());
    written = DataSize();
  } else if (elementSize == 2) {
    // Each element is swapped on its own, so a single tdWord of 1 in big-endian order becomes 00
    // 01 and is followed by two zero bytes.
    for (int32_t i = 0; i < FElementCount; ++i) {
      uint16_t w;
      std::memcpy(&w, FData.data() + 2 * i, 2);
      WriteWord(stream, w, endianness);
    }
    written = DataSize();
  } else if (elementSize == 4 && FElementCount > 0) {
    uint32_t v;
    std::memcpy(&v, FData.data(), 4);
    WriteLongWord(stream, v, endianness);
    written = 4;
  }
  static const uint8_t zeros[4] = {};
  // Short data sits at the front of the field and the rest is filled up. Without this the entry
  // would be under 12 bytes and the entries after it would shift.
  if (written < 4) stream.WriteBuffer(zeros, 4 - written);
}

void TExifTag::WriteOffsettedData(rtl::TStream& stream, TEndianness endianness) const {
  // The same limit as in WriteHeader: data of up to four bytes is already in the entry and must
  // not be written twice.
  if (DataSize() <= 4) return;
  const int32_t elementSize = TiffElementSize(FDataType);
  if (FDataType == tdDouble) {
    for (int32_t i = 0; i < FElementCount; ++i) {
      double d;
      std::memcpy(&d, FData.data() + 8 * i, 8);
      WriteDouble(stream, endianness, d);
    }
  } else if (elementSize == 1) {
    stream.WriteBuffer(FData.data(), DataSize());
  } else if (elementSize == 2) {
    for (int32_t i = 0; i < FElementCount; ++i) {
      uint16_t w;
      std::memcpy(&w, FData.data() + 2 * i, 2);
      WriteWord(stream, w, endianness);
    }
  } else {
    // What remains is swapped in four-byte units. For a fraction this is right because it is two
    // separate 32-bit numbers; a double needs its eight bytes reversed as a whole and was handled
    // above.
    for (int32_t i = 0; i < DataSize() / 4; ++i) {
      uint32_t v;
      std::memcpy(&v, FData.data() + 4 * i, 4);
      WriteLongWord(stream, v, endianness);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TExifSection.
TExifSection::TExifSection(TCustomExifData* owner, TExifSectionKindEx kind) : FKind(kind), FOwner(owner) {}

// The section owns its tags. Each is taken off the list and detached before deletion, so its
// destructor does not call back into DoDelete and report changes to the owner during teardown.
TExifSection::~TExifSection() {
  while (!FTagList.empty()) {
    TExifTag* tag = FTagList.back();
    FTagList.pop_back();
    tag->FSection = nullptr;
    delete tag;
  }
}

bool TExifSection::TEnumerator::MoveNext() {
  // Moves on only if the current tag is still in its place, so a loop may delete the tag it stands
  // on. With A, B, C and A deleted, B slides to index 0, the pointers differ, and B is returned
  // next instead of being skipped.
  if (FIndex < static_cast<int32_t>(FTags->size()) && FCurrent == (*FTags)[static_cast<size_t>(FIndex)]) ++FIndex;
  FCurrent = FIndex < static_cast<int32_t>(FTags->size()) ? (*FTags)[static_cast<size_t>(FIndex)] : nullptr;
  return FCurrent != nullptr;
}

// Relies on the list being sorted by ID: the first tag at or above the wanted ID settles the
// search. On failure tag is set to null.
bool TExifSection::Find(TTiffTagID id, TExifTag*& tag) const {
  for (TExifTag* t : FTagList) {
    if (t->FID >= id) {
      tag = t->FID == id ? t : nullptr;
      return tag != nullptr;
    }
  }
  tag = nullptr;
  return false;
}

bool TExifSection::TagExists(TTiffTagID id, TTiffDataTypes validTypes, int32_t minElementCount,
                             int32_t maxElementCount) {
  TExifTag* tag;
  // The test against 15 comes before Contains, so the set is not asked about type numbers beyond
  // that, which a file may contain.
  return Find(id, tag) && tag->FDataType <= 15 && validTypes.Contains(tag->FDataType) &&
         tag->FElementCount >= minElementCount && tag->FElementCount <= maxElementCount;
}

void TExifSection::Changed() {
  FModified = true;
  // User-defined sections record the change for themselves but do not pass it to the owner.
  if (FOwner && FKind != esUserDefined) FOwner->Changed(this);
}

// Gives the owner its chance to parse the maker note while the data is still unedited, so it must
// be called before a change. Edits inside the maker note section and user-defined sections do not
// trigger it.
void TExifSection::BeforeEdit() {
  if (FOwner && FKind != esMakerNote && FKind != esUserDefined) FOwner->ParseMakerNoteBeforeEdit();
}

// The common path for removing a tag. With freeTag false the tag is only unlinked, as its own
// destructor needs.
void TExifSection::DoDelete(int32_t index, bool freeTag) {
  TExifTag* tag = FTagList.at(static_cast<size_t>(index));
  // Removing the maker note tag itself does not trigger the parse; the owner's maker note state is
  // reset below, once the tag is off the list.
  if (!(tag->FID == ttMakerNote && FKind == esDetails)) BeforeEdit();
  FTagList.erase(FTagList.begin() + index);
  // Must precede the delete below, or the tag's destructor would enter DoDelete a second time.
  tag->FSection = nullptr;
  if (tag->FID == ttMakerNote && FKind == esDetails && FOwner) FOwner->ResetMakerNoteFromSection();
  if (freeTag) delete tag;
  Changed();
}

void TExifSection::Clear() {
  FLoadErrors = {};
  if (FOwner) FOwner->BeginUpdate();
  try {
    // Counting down keeps the remaining indexes valid while tags are erased. The catch block
    // closes the owner's update before passing an exception on, so BeginUpdate and EndUpdate stay
    // paired.
    for (int32_t i = Count() - 1; i >= 0; --i) DoDelete(i, true);
  } catch (...) {
    if (FOwner) FOwner->EndUpdate();
    throw;
  }
  if (FOwner) FOwner->EndUpdate();
}

bool TExifSection::Remove(TTiffTagID id) {
  for (int32_t i = 0; i < Count(); ++i) {
    if (FTagList[static_cast<size_t>(i)]->FID == id) {
      DoDelete(i, true);
      return true;
    }
  }
  return false;
}

// Walks backwards so that an erased tag does not shift one that is still to be checked. IDs that
// are not present are ignored.
void TExifSection::Remove(std::initializer_list<TTiffTagID> ids) {
  if (FOwner) FOwner->BeginUpdate();
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (std::find(ids.begin(), ids.end(), FTagList[static_cast<size_t>(i)]->FID) != ids.end()) DoDelete(i, true);
  if (FOwner) FOwner->EndUpdate();
}

// Deletes the first tag that IsPadding recognises by ID, type and mark, and reports whether there
// was one. A tag with the padding ID but other contents stays.
bool TExifSection::RemovePaddingTag() {
  for (int32_t i = 0; i < Count(); ++i) {
    if (FTagList[static_cast<size_t>(i)]->IsPadding()) {
      DoDelete(i, true);
      return true;
    }
  }
  return false;
}

void TExifSection::TagChanging(TExifTag* tag, TTiffTagID newID, uint16_t newDataType, int32_t newElementCount,
                               bool) {
  // Here tag still has its old ID, type and data. As in DoDelete, an edit of the maker note tag
  // itself does not trigger the parse.
  if (!(FKind == esDetails && tag->FID == ttMakerNote)) BeforeEdit();
  if (newID != tag->FID) {
    if (!IsExtendable()) throw EIllegalEditOfExifData();
    if (Find(newID)) throw ETagAlreadyExists(newID);
  }
  // Computed in 64 bits, so a large count cannot overflow and slip under the limit below.
  const int64_t newSize = int64_t{TiffElementSize(newDataType)} * newElementCount;
  // In a section that is not extendable, data must fit the entry's own four bytes or the space the
  // tag was created with. A tag loaded with 20 bytes may be rewritten with 20 or fewer, but 21
  // throws.
  if (newSize > 4 && newSize > tag->FOriginalDataSize && !IsExtendable()) throw EIllegalEditOfExifData();
  // Done only after the checks have passed, so a refused edit does not discard the owner's maker
  // note state.
  if (FKind == esDetails && tag->FID == ttMakerNote && FOwner) FOwner->ResetMakerNoteFromSection();
}

void TExifSection::TagChanged(TExifTag* tag, TExifTagChangeType changeType) {
  if (changeType == tcID) {
    auto it = std::find(FTagList.begin(), FTagList.end(), tag);
    if (it != FTagList.end()) FTagList.erase(it);
    // A renamed tag is put before the first one with a higher ID. With 270, 271, 306, changing 271
    // to 315 gives 270, 306, 315; Find would miss tags if the order were lost.
    auto pos = std::find_if(FTagList.begin(), FTagList.end(), [tag](TExifTag* t) { return t->FID > tag->FID; });
    FTagList.insert(pos, tag);
  }
  Changed();
}

TExifTag* TExifSection::Add(TTiffTagID id, uint16_t dataType, int32_t elementCount) {
  if (!IsExtendable()) throw EIllegalEditOfExifData();
  BeforeEdit();
  auto pos = FTagList.begin();
  // One pass does two jobs: it rejects an ID already present and stops at the position that keeps
  // the list sorted.
  for (; pos != FTagList.end(); ++pos) {
    if ((*pos)->FID == id) throw ETagAlreadyExists(id);
    if ((*pos)->FID > id) break;
  }
  auto* tag = new TExifTag(this, id, dataType, elementCount);
  FTagList.insert(pos, tag);
  // Reported here because the tag's constructor goes through Init, which sends no notifications.
  Changed();
  return tag;
}

// Typed readers.
bool TExifSection::TryGetByteValue(TTiffTagID id, int32_t index, uint8_t& value) const {
  TExifTag* tag = Find(id);
  if (!tag || index < 0 || index >= tag->FElementCount) return false;
  // tdUndefined counts as bytes here, unlike in the word and long-word readers. When false is
  // returned, value is left untouched, which also holds for the other numeric readers.
  if (tag->FDataType != tdByte && tag->FDataType != tdShortInt && tag->FDataType != tdUndefined) return false;
  value = tag->FData[static_cast<size_t>(index)];
  return true;
}

bool TExifSection::TryGetWordValue(TTiffTagID id, int32_t index, uint16_t& value) const {
  TExifTag* tag = Find(id);
  if (!tag || index < 0 || index >= tag->FElementCount) return false;
  // The same four types that ReadWord accepts, and the index is already checked, so the 0 passed
  // as its default is not returned.
  if (tag->FDataType != tdByte && tag->FDataType != tdShortInt && tag->FDataType != tdWord &&
      tag->FDataType != tdSmallInt)
    return false;
  value = tag->ReadWord(index, 0);
  return true;
}

bool TExifSection::TryGetLongWordValue(TTiffTagID id, int32_t index, uint32_t& value) const {
  TExifTag* tag = Find(id);
  if (!tag || index < 0 || index >= tag->FElementCount) return false;
  // Narrower integers are widened by ReadLongWord; fractions and floating point types are refused.
  if (!IsIntegerType(tag->FDataType) && tag->FDataType != tdLongInt) return false;
  value = tag->ReadLongWord(index, 0);
  return true;
}

bool TExifSection::TryGetStringValue(TTiffTagID id, String& value) const {
  TExifTag* tag = Find(id);
  if (!tag || tag->FDataType != tdAscii || tag->FElementCount < 1) return false;
  int32_t n = tag->FElementCount;
  // Drops one last byte if it is a NUL, blank or other control character. A text stored without a
  // terminator keeps its last letter: both "abc" with a NUL and "abc" without one read as "abc".
  if (tag->FData[static_cast<size_t>(n - 1)] < 0x21) --n;
  value = DecodeAsciiTagText(tag->FData.data(), static_cast<size_t>(n));
  return true;
}

bool TExifSection::TryGetWindowsStringValue(TTiffTagID id, String& value) const {
  TExifTag* tag = Find(id);
  // Only the type is checked, not the ID, so the caller must know that the tag holds UTF-16 text.
  if (!tag || tag->FDataType != tdByte || tag->FElementCount <= 1) return false;
  const int32_t chars = tag->FElementCount / 2 - 1;
  value = chars > 0 ? rtl::Utf16LEDecode(tag->FData.data(), static_cast<size_t>(chars) * 2) : String();
  return true;
}

uint8_t TExifSection::GetByteValue(TTiffTagID id, int32_t index, uint8_t def, uint8_t min, uint8_t max) const {
  uint8_t v;
  // A value outside min..max is treated like a missing one and gives def; it is not clamped. The
  // word and small-integer versions do the same.
  return TryGetByteValue(id, index, v) && v >= min && v <= max ? v : def;
}

uint16_t TExifSection::GetWordValue(TTiffTagID id, int32_t index, uint16_t def, uint16_t min, uint16_t max) const {
  uint16_t v;
  return TryGetWordValue(id, index, v) && v >= min && v <= max ? v : def;
}

int16_t TExifSection::GetSmallIntValue(TTiffTagID id, int32_t index, int16_t def, int16_t min, int16_t max) const {
  uint16_t v;
  if (!TryGetWordValue(id, index, v)) return def;
  // The sign is restored before the range test: 65535 becomes -1 and is compared as -1.
  const auto s = static_cast<int16_t>(v);
  return s >= min && s <= max ? s : def;
}

TWordTagValue TExifSection::GetWordValue(TTiffTagID id, int32_t index) const {
  uint16_t v;
  return TryGetWordValue(id, index, v) ? TWordTagValue(v) : TWordTagValue();
}

TLongWordTagValue TExifSection::GetLongWordValue(TTiffTagID id, int32_t index) const {
  uint32_t v;
  return TryGetLongWordValue(id, index, v) ? TLongWordTagValue(v) : TLongWordTagValue();
}

TLongIntTagValue TExifSection::GetLongIntValue(TTiffTagID id, int32_t index) const {
  uint32_t v;
  return TryGetLongWordValue(id, index, v) ? TLongIntTagValue(static_cast<int32_t>(v)) : TLongIntTagValue();
}

uint32_t TExifSection::GetLongWordValue(TTiffTagID id, int32_t index, uint32_t def) const {
  uint32_t v;
  return TryGetLongWordValue(id, index, v) ? v : def;
}

int32_t TExifSection::GetLongIntValue(TTiffTagID id, int32_t index, int32_t def) const {
  uint32_t v;
  return TryGetLongWordValue(id, index, v) ? static_cast<int32_t>(v) : def;
}

TTiffLongWordFraction TExifSection::GetFractionValue(TTiffTagID id, int32_t index) const {
  // 0/0 stands for "no value", the same pair that the fraction setters take as a request to remove
  // the element.
  return GetFractionValue(id, index, {0, 0});
}

TTiffLongWordFraction TExifSection::GetFractionValue(TTiffTagID id, int32_t index, TTiffLongWordFraction def) const {
  TExifTag* tag = Find(id);
  return tag ? tag->ReadFraction(index, def) : def;
}

String TExifSection::GetStringValue(TTiffTagID id, const String& def) const {
  String v;
  return TryGetStringValue(id, v) ? v : def;
}

String TExifSection::GetWindowsStringValue(TTiffTagID id, const String& def) const {
  String v;
  return TryGetWindowsStringValue(id, v) ? v : def;
}

TDateTimeTagValue TExifSection::GetDateTimeValue(TTiffTagID mainID, TTiffTagID subSecsID) const {
  String text;
  if (!TryGetStringValue(mainID, text)) return {};
  TDateTimeTagValue result = ExifTextToDateTime(text);
  if (result.MissingOrInvalid() || !FOwner || subSecsID == 0) return result;
  // The sub-second tag is looked up in the details section even if the main tag belongs to another
  // one. If it is absent or unusable, the time to the second is returned.
  TExifTag* sub = FOwner->RawSection(esDetails).Find(subSecsID);
  if (!sub || sub->FDataType != tdAscii || sub->FElementCount <= 1) return result;
  // The digits are a decimal fraction, so they are filled with zeros on the right: "5" means 500
  // ms and "25" means 250 ms. Digits after the third are ignored.
  char16_t digits[3] = {u'0', u'0', u'0'};
  const int32_t n = std::min(sub->FElementCount - 1, 3);
  for (int32_t i = 0; i < n; ++i) digits[i] = sub->FData[static_cast<size_t>(i)];
  int32_t ms;
  if (!rtl::TryStrToInt(std::u16string_view(digits, 3), ms)) return result;
  const double delta = ms / rtl::MSecsPerDay;
  // As in ExifTextToDateTime, the time of day has to increase the distance from zero for a
  // negative value.
  return result.FValue >= 0 ? result.FValue + delta : result.FValue - delta;
}

// Typed writers.
TExifTag* TExifSection::ElementWrite(TTiffTagID id, int32_t index, uint16_t dataType, const void* value) {
  if (index < 0) throw rtl::EArgumentOutOfRangeException(u"Negative element index");
  TExifTag* tag = Find(id);
  // An existing tag is converted to the wanted type and grown if needed, never shortened. Writing
  // index 2 to a tag with one element makes it three long, with a zero element between.
  if (tag)
    tag->UpdateData(dataType, std::max(index + 1, tag->FElementCount), nullptr);
  else
    tag = Add(id, dataType, index + 1);
  const size_t size = static_cast<size_t>(TiffElementSize(dataType));
  // Taken only after UpdateData or Add, since either may allocate the block anew.
  uint8_t* p = tag->FData.data() + size * static_cast<size_t>(index);
  // Writing a value that is already there does not mark the section modified. Changed must be
  // called by hand because the bytes are written directly into the block.
  if (std::memcmp(p, value, size) != 0) {
    std::memcpy(p, value, size);
    tag->Changed(tcData);
  }
  return tag;
}

TExifTag* TExifSection::SetByteValue(TTiffTagID id, int32_t index, uint8_t value) {
  return ElementWrite(id, index, tdByte, &value);
}

TExifTag* TExifSection::SetWordValue(TTiffTagID id, int32_t index, uint16_t value) {
  return ElementWrite(id, index, tdWord, &value);
}

TExifTag* TExifSection::SetLongWordValue(TTiffTagID id, int32_t index, uint32_t value) {
  return ElementWrite(id, index, tdLongWord, &value);
}

TExifTag* TExifSection::SetLongIntValue(TTiffTagID id, int32_t index, int32_t value) {
  return ElementWrite(id, index, tdLongInt, &value);
}

template <class F>
void TExifSection::WriteFraction(TTiffTagID id, int32_t index, uint16_t dataType, bool missing, const F& value) {
  if (missing) {
    TExifTag* tag = Find(id);
    // There is nothing to remove if the tag or the element does not exist; in particular the tag
    // is not created.
    if (!tag || index >= tag->FElementCount) return;
    // Only the last element can be dropped without moving others, and dropping element 0 there
    // removes the tag. An element in the middle falls through and is written as 0/0, so those
    // after it keep their index.
    if (index == tag->FElementCount - 1) {
      if (index == 0)
        Remove(id);
      else
        tag->SetElementCount(index);
      return;
    }
  }
  uint8_t bytes[8];
  std::memcpy(bytes, &value.Numerator, 4);
  std::memcpy(bytes + 4, &value.Denominator, 4);
  ElementWrite(id, index, dataType, bytes);
}

void TExifSection::SetFractionValue(TTiffTagID id, int32_t index, TTiffLongWordFraction value) {
  WriteFraction(id, index, tdLongWordFraction, value.Numerator == 0 && value.Denominator == 0, value);
}

void TExifSection::SetSignedFractionValue(TTiffTagID id, int32_t index, TTiffLongIntFraction value) {
  WriteFraction(id, index, tdLongIntFraction, value.Numerator == 0 && value.Denominator == 0, value);
}

void TExifSection::SetStringValue(TTiffTagID id, const String& value) {
  // An empty text is expressed by the absence of the tag, not by a tag holding just a terminator.
  if (value.empty()) {
    Remove(id);
    return;
  }
  if (FOwner && FOwner->EnforceASCII && HasNonASCII(value)) throw ENotOnlyASCIIError();
  const std::string bytes = AnsiWithNul(value);
  const auto count = static_cast<int32_t>(bytes.size());
  TExifTag* tag = Find(id);
  // A new tag is created at its final size, so the UpdateData below only fills it. An existing tag
  // of another type is turned into tdAscii by the same call.
  if (!tag) tag = Add(id, tdAscii, count);
  tag->UpdateData(tdAscii, count, bytes.data());
}

void TExifSection::SetWindowsStringValue(TTiffTagID id, const String& value) {
  if (value.empty()) {
    Remove(id);
    return;
  }
  const rtl::Bytes bytes = WindowsStringBytes(value);
  const auto count = static_cast<int32_t>(bytes.size());
  TExifTag* tag = Find(id);
  // Follows the same steps as SetStringValue, but with tdByte and UTF-16, so no ASCII check is
  // needed.
  if (!tag) tag = Add(id, tdByte, count);
  tag->UpdateData(tdByte, count, bytes.data());
}

void TExifSection::SetDateTimeValue(TTiffTagID mainID, TTiffTagID subSecsID, TDateTimeTagValue value) {
  TExifTag* sub = nullptr;
  if (FOwner && subSecsID != 0) {
    TExifSection& details = FOwner->RawSection(esDetails);
    sub = details.Find(subSecsID);
    // The sub-second tag is created only on the owner's request and for a valid time. The size of
    // 4 is three digits and a NUL.
    if (!sub && !value.MissingOrInvalid() && FOwner->AlwaysWritePreciseTimes) sub = details.Add(subSecsID, tdAscii, 4);
  }
  if (value.MissingOrInvalid()) {
    Remove(mainID);
    // The fraction goes with its main tag, or it would later be combined with an unrelated time.
    if (sub) sub->Delete();
    return;
  }
  // The texts are computed per call: objects in different threads share nothing.
  SetStringValue(mainID, ExifDateTimeToText(value.FValue));
  if (sub) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(value.FValue, y, mo, d, h, mi, s, ms);
    char buf[8];
    // Leading zeros matter because the reader fills up on the right: 7 ms must be "007", as "7"
    // would read back as 700 ms.
    std::snprintf(buf, sizeof buf, "%.3d", ms);
    // SetAsString chooses its format by type, so a tag found with another type has to become ASCII
    // first.
    sub->SetDataType(tdAscii);
    sub->SetAsString(rtl::FromUtf8(buf));
  }
}

// Replaces the contents with the directory's tags. They go straight into the list without Add, so
// the rules on extending a section and the change notifications do not apply to them.
void TExifSection::Load(IFoundTiffDirectory& directory, bool tiffImageSource) {
  Clear();
  FLoadErrors = directory.LoadErrors();
  const auto& info = directory.TagInfo();
  if (info.empty()) {
    FFirstTagHeaderOffset = 0;
  } else {
    FFirstTagHeaderOffset = info[0].HeaderOffset;
    // One flag for each 16-bit ID, which finds duplicates without searching the list for each
    // entry.
    std::vector<bool> seen(65536);
    for (size_t i = 0; i < info.size(); ++i) {
      if (tiffImageSource && FKind == esGeneral && !IsMainDirectoryTag(info[i].ID, info[i].DataType)) continue;
      // A second entry with an ID already held would break the one-tag-per-ID rule: the first wins.
      if (seen[info[i].ID]) continue;
      seen[info[i].ID] = true;
      FTagList.push_back(new TExifTag(this, directory, static_cast<int32_t>(i)));
    }
    // Entries may come in any order in the file, while Find and Add depend on ascending IDs.
    std::sort(FTagList.begin(), FTagList.end(), [](TExifTag* a, TExifTag* b) { return a->FID < b->FID; });
  }
  // Read a second time because constructing the tags may have added leDataLimit to the directory's
  // errors.
  FLoadErrors = directory.LoadErrors();
  // Clear marks the section modified when it deletes old tags; a freshly loaded section counts as
  // unchanged.
  FModified = false;
}

// ITiffDirectory.
namespace {
// Wraps the section's own enumerator for the directory interface, so deleting the current tag
// during a loop works here as well.
class TSectionEnumerator : public ITiffDirectoryEnumerator {
public:
  explicit TSectionEnumerator(TExifSection::TEnumerator e) : FEnum(e) {}
  ITiffTagPtr Current() override { return FEnum.Current() ? NonOwning<ITiffTag>(FEnum.Current()) : nullptr; }
  bool MoveNext() override { return FEnum.MoveNext(); }

private:
  TExifSection::TEnumerator FEnum;
};
}  // namespace

ITiffDirectoryEnumeratorPtr TExifSection::GetEnumerator() { return std::make_shared<TSectionEnumerator>(Enumerate()); }

// The two main directories return their position, 0 or 1. Nested sections return the ID of the tag
// that holds their offset, and the remaining kinds return -1.
int32_t TExifSection::Index() {
  switch (FKind) {
    case esGeneral: return 0;
    case esDetails: return ttExifOffset;
    case esInterop: return ttInteropOffset;
    case esGPS: return ttGPSOffset;
    case esThumbnail: return 1;
    default: return -1;
  }
}

// Mirrors the nesting of the directories: details and GPS lie under the general section, interop
// and maker note under details. A section without an owner has no parent.
ITiffDirectoryPtr TExifSection::Parent() {
  if (!FOwner) return nullptr;
  switch (FKind) {
    case esDetails: case esGPS: return NonOwning<ITiffDirectory>(&FOwner->RawSection(esGeneral));
    case esInterop: case esMakerNote: return NonOwning<ITiffDirectory>(&FOwner->RawSection(esDetails));
    default: return nullptr;
  }
}

bool TExifSection::FindTag(TTiffTagID id, ITiffTagPtr& tag) {
  TExifTag* t = Find(id);
  // On failure the caller's tag is left as it was, whereas the section's own Find sets its result
  // to null.
  if (!t) return false;
  tag = NonOwning<ITiffTag>(t);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TExtendableExifSection.
TExifTag* TExtendableExifSection::AddOrUpdate(TTiffTagID id, uint16_t dataType, int32_t elementCount,
                                              const void* data) {
  TExifTag* tag = Find(id);
  if (!tag) tag = Add(id, dataType, elementCount);
  // Also runs for a tag just added, since Add only creates a zeroed block. With null data a new
  // tag stays zeroed and an existing one only changes its shape.
  tag->UpdateData(dataType, elementCount, data);
  return tag;
}

TExifTag* TExtendableExifSection::AddOrUpdate(TTiffTagID id, uint16_t dataType, IStreamPersist& source) {
  rtl::TMemoryStream bytes;
  source.SaveToStream(bytes);
  // Guards the division below against a type whose element size is 0.
  const int32_t size = std::max(1, TiffElementSize(dataType));
  // Rounds up to whole elements: 10 bytes with 4-byte elements give (10 + 3) / 4 = 3, a block of
  // 12 bytes whose last two stay zero.
  const auto count = static_cast<int32_t>((bytes.Size() + size - 1) / size);
  std::vector<uint8_t> block(static_cast<size_t>(count) * static_cast<size_t>(size), 0);
  if (bytes.Size()) std::memcpy(block.data(), bytes.Memory(), static_cast<size_t>(bytes.Size()));
  return AddOrUpdate(id, dataType, count, block.data());
}

// Clears first, then copies, within one owner update that is also closed when copying throws. A
// null source just empties the section.
void TExtendableExifSection::Assign(TExifSection* source) {
  if (FOwner) FOwner->BeginUpdate();
  try {
    Clear();
    if (source) CopyTags(source);
  } catch (...) {
    if (FOwner) FOwner->EndUpdate();
    throw;
  }
  if (FOwner) FOwner->EndUpdate();
}

// Merges rather than replaces: a tag with the same ID is overwritten and other tags stay. Copying
// a section onto itself is skipped, as it would edit the list being walked.
void TExtendableExifSection::CopyTags(TExifSection* source) {
  if (!source || source == this) return;
  for (TExifTag* t : source->Tags()) AddOrUpdate(t->ID(), t->DataType(), t->ElementCount(), t->DataBytes());
}

}  // namespace pictures
