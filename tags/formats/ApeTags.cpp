#include "tags/formats/ApeTags.hpp"

#include "tags/id3/Id3v1Tags.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::formats {

using rtl::Bytes;
using rtl::String;
using tags::id3::LE32;
using tags::id3::OpenFileOrNull;
using tags::id3::PutLE32;
using tags::id3::Read2;

namespace {

constexpr uint32_t APE_FLAG_HAS_HEADER = 0x80000000u;
constexpr uint32_t APE_FLAG_HAS_NO_FOOTER = 0x40000000u;
constexpr uint32_t APE_FLAG_IS_HEADER = 0x20000000u;
constexpr uint32_t APE_FLAG_READ_ONLY = 0x00000001u;
constexpr int64_t APE_BLOCK = 32;  // header or footer
constexpr int64_t ID3V1_SIZE = 128;
constexpr uint32_t ITEM_TEXT = 0;
constexpr uint32_t ITEM_BINARY = 2;
constexpr uint32_t ITEM_LOCATOR = 4;

// Bytes to text: UTF-8, or the ANSI code page when that is empty or not valid UTF-8.
String DecodeTryAnsi(const uint8_t* data, size_t count) {
  if (count == 0) return String();
  const auto utf8 = rtl::Utf8DecodeStrict(std::string_view(reinterpret_cast<const char*>(data), count));
  if (utf8 && !utf8->empty()) return *utf8;
  return rtl::AnsiDecode(data, count);
}

// Text to bytes: UTF-8 (an empty text gives no bytes in either code page).
std::string EncodeText(const String& text) { return rtl::Utf8Encode(text); }

bool SameKey(const String& a, const String& b) { return rtl::SameText(a, b); }

const uint8_t* StreamBytes(const rtl::TMemoryStream& s) { return s.Data(); }

// The value of a text item, decoded and right-trimmed, without touching the item's state.
String ValueText(TAPEv2Frame& frame, bool ansiOnly) {
  const int64_t n = frame.Stream.Size();
  frame.Stream.SetPosition(0);
  if (n == 0) return String();
  const uint8_t* p = StreamBytes(frame.Stream);
  return rtl::TrimRight(ansiOnly ? rtl::AnsiDecode(p, size_t(n)) : DecodeTryAnsi(p, size_t(n)));
}

// Whether a key has the form of a picture item's key, "Cover Art (...)".
bool IsPictureKey(std::u16string_view key) {
  constexpr std::u16string_view prefix = u"Cover Art (";
  return key.size() > prefix.size() + 1 && key.back() == u')' &&
         rtl::SameText(String(key.substr(0, prefix.size())), String(prefix));
}

// Where the picture of a cover value starts. The description runs up to the first 0x00; the
// picture is the first JPEG, PNG, GIF or BMP signature after it (wholly inside the value). An item
// under a picture key holds a picture of any format: one in a format not named here (WebP, TIFF, ...)
// is all that follows the description.
struct TCoverScan {
  bool HasZero = false;
  bool Picture = false;
  size_t DescriptionLength = 0;
  size_t PictureOffset = 0;  // the value's size when no picture was found
  TAPEv2PictureFormat Format = TAPEv2PictureFormat::pfUnknown;
  bool Found() const { return Picture; }
};

TCoverScan ScanCover(const uint8_t* p, size_t n, bool pictureKey) {
  TCoverScan r;
  r.PictureOffset = n;
  const void* zero = n ? std::memchr(p, 0, n) : nullptr;
  if (!zero) {
    r.DescriptionLength = n;
    return r;
  }
  r.HasZero = true;
  r.DescriptionLength = size_t(static_cast<const uint8_t*>(zero) - p);
  static const struct {
    uint8_t Sig[4];
    size_t Len;
    TAPEv2PictureFormat Format;
  } sigs[] = {{{0xFF, 0xD8}, 2, TAPEv2PictureFormat::pfJPEG},
              {{0x89, 0x50, 0x4E, 0x47}, 4, TAPEv2PictureFormat::pfPNG},
              {{0x47, 0x49, 0x46, 0x38}, 4, TAPEv2PictureFormat::pfGIF},
              {{0x42, 0x4D}, 2, TAPEv2PictureFormat::pfBMP}};
  for (size_t i = r.DescriptionLength + 1; i < n; ++i) {
    for (const auto& s : sigs) {
      if (n - i >= s.Len && std::memcmp(p + i, s.Sig, s.Len) == 0) {
        r.PictureOffset = i;
        r.Format = s.Format;
        r.Picture = true;
        return r;
      }
    }
  }
  if (pictureKey && r.DescriptionLength + 1 < n) {
    r.PictureOffset = r.DescriptionLength + 1;
    r.Picture = true;
  }
  return r;
}

// description, 0x00, the whole picture stream from its start (left at 0).
Bytes BuildCoverValue(rtl::TStream* picture, const String& description) {
  const std::string desc = EncodeText(description);
  Bytes value(desc.begin(), desc.end());
  value.push_back(0);
  if (picture) {
    const int64_t n = picture->Size();
    picture->SetPosition(0);
    const size_t at = value.size();
    value.resize(at + size_t(n));
    if (n) picture->ReadBuffer(value.data() + at, n);
    picture->SetPosition(0);
  }
  return value;
}

void SetValue(rtl::TMemoryStream& stream, const void* data, size_t count) {
  stream.Clear();
  if (count) stream.WriteBuffer(data, int64_t(count));
  stream.SetPosition(0);
}

// ---------------------------------------------------------------------------------------------
// Finding the tag at the end of a stream.

bool BytesAt(rtl::TStream& s, int64_t size, int64_t pos, const char* sig, size_t len) {
  if (pos < 0 || pos + int64_t(len) > size) return false;
  uint8_t buf[16] = {};
  s.SetPosition(pos);
  if (Read2(s, buf, int64_t(len)) != int64_t(len)) return false;
  return std::memcmp(buf, sig, len) == 0;
}

struct TTagPlace {
  bool HasFooter = false;
  int64_t FooterPos = -1;   // the footer's first byte
  int64_t TrailerPos = 0;   // the first byte kept behind the tag (Lyrics3 v2, ID3v1), or the end
};

struct TFooter {
  uint32_t Version = 0;
  uint32_t Size = 0;
  uint32_t Count = 0;
  uint32_t Flags = 0;
  bool ReservedZero = true;
};

// The 24 bytes behind the preamble; false when fewer could be read.
bool ReadFooter(rtl::TStream& s, int64_t footerPos, TFooter& f) {
  uint8_t b[24] = {};
  s.SetPosition(footerPos + 8);
  if (Read2(s, b, 24) != 24) return false;
  f.Version = LE32(b);
  f.Size = LE32(b + 4);
  f.Count = LE32(b + 8);
  f.Flags = LE32(b + 12);
  f.ReservedZero = LE32(b + 16) == 0 && LE32(b + 20) == 0;
  return true;
}

bool KnownVersion(uint32_t v) { return v == 1000 || v == 2000; }

// The first item's position, or -1 when the tag size does not fit between the stream's start and
// the footer.
int64_t ItemsStart(int64_t footerPos, uint32_t tagSize) {
  if (tagSize < APE_BLOCK) return -1;
  const int64_t start = footerPos + APE_BLOCK - int64_t(tagSize);
  return start < 0 ? -1 : start;
}

// A sound footer (known version, zero reserved bytes, a size that fits) in the last 32 bytes;
// else, with an ID3v1 tag at end - 128, a footer right in front of it, or in front of a Lyrics3 v2
// block that precedes it. Without a footer, a new tag goes at TrailerPos: in front of the ID3v1
// tag (and its Lyrics3 v2 block), else at the end.
TTagPlace LocateTag(rtl::TStream& s) {
  TTagPlace place;
  const int64_t size = s.Size();
  place.TrailerPos = size;
  TFooter f;
  if (BytesAt(s, size, size - APE_BLOCK, "APETAGEX", 8) && ReadFooter(s, size - APE_BLOCK, f) && f.ReservedZero &&
      KnownVersion(f.Version) && ItemsStart(size - APE_BLOCK, f.Size) >= 0) {
    place.HasFooter = true;
    place.FooterPos = size - APE_BLOCK;
    return place;
  }
  if (!BytesAt(s, size, size - ID3V1_SIZE, "TAG", 3)) {
    // A damaged footer at the end is still reported as the tag, so that nothing is written over
    // or behind it.
    if (BytesAt(s, size, size - APE_BLOCK, "APETAGEX", 8)) {
      place.HasFooter = true;
      place.FooterPos = size - APE_BLOCK;
    }
    return place;
  }
  place.TrailerPos = size - ID3V1_SIZE;
  if (BytesAt(s, size, place.TrailerPos - APE_BLOCK, "APETAGEX", 8)) {
    place.HasFooter = true;
    place.FooterPos = place.TrailerPos - APE_BLOCK;
    return place;
  }
  uint32_t lyricsSize = 0;
  const int64_t lyrics = tags::id3::FindLyrics3Block(s, place.TrailerPos, lyricsSize);
  if (lyrics >= 0) {
    place.TrailerPos = lyrics;
    if (BytesAt(s, size, lyrics - APE_BLOCK, "APETAGEX", 8)) {
      place.HasFooter = true;
      place.FooterPos = lyrics - APE_BLOCK;
    }
  }
  return place;
}

// What a rewrite replaces: the old tag [TagStart, TrailerPos) and the bytes kept behind it.
struct TRewrite {
  int64_t TagStart = 0;
  Bytes Trailer;
};

// Checks the existing tag before anything is written or cut. `forSave` also refuses footer flags a
// writer does not know; without a tag a save goes where the tag would stand and a removal gives 1.
int PrepareRewrite(rtl::TStream& s, bool forSave, TRewrite& r) {
  const TTagPlace place = LocateTag(s);
  const int64_t size = s.Size();
  if (!place.HasFooter) {
    if (!forSave) return APEV2_ERROR_NOTAG;
    r.TagStart = place.TrailerPos;
  } else {
    TFooter f;
    if (!ReadFooter(s, place.FooterPos, f) || !f.ReservedZero) return APEV2_ERROR_FOOTER;
    if (!KnownVersion(f.Version)) return APEV2_ERROR_VERSION;
    // "Is the header" and "has no footer" do not belong in a footer, but writers that copy the
    // header's flags into the footer set them; the block at the end is the footer all the same,
    // and other readers and writers take the tag as it stands. The bits between them and the
    // read-only bit are reserved: a footer with any of them set is taken for a damaged one.
    constexpr uint32_t kKnownFlags = APE_FLAG_HAS_HEADER | APE_FLAG_HAS_NO_FOOTER | APE_FLAG_IS_HEADER |
                                     APE_FLAG_READ_ONLY;
    if (forSave && (f.Flags & ~kKnownFlags) != 0) return APEV2_ERROR_CORRUPT;
    int64_t start = ItemsStart(place.FooterPos, f.Size);
    if (start < 0) return APEV2_ERROR_FOOTER;
    if (f.Flags & APE_FLAG_HAS_HEADER) {
      start -= APE_BLOCK;
      if (!BytesAt(s, size, start, "APETAGEX", 8)) return APEV2_ERROR_FOOTER;
    }
    r.TagStart = start;
  }
  const int64_t trailerPos = place.HasFooter ? place.FooterPos + APE_BLOCK : place.TrailerPos;
  r.Trailer.resize(size_t(size - trailerPos));
  s.SetPosition(trailerPos);
  if (!r.Trailer.empty()) s.ReadBuffer(r.Trailer.data(), int64_t(r.Trailer.size()));
  return APEV2_SUCCESS;
}

void PutBlock(uint8_t* p, uint32_t tagSize, uint32_t count, uint32_t flags) {
  std::memcpy(p, "APETAGEX", 8);
  PutLE32(p + 8, 2000);
  PutLE32(p + 12, tagSize);
  PutLE32(p + 16, count);
  PutLE32(p + 20, flags);
  std::memset(p + 24, 0, 8);
}

// Header, items and footer of an APEv2 tag.
Bytes BuildTag(const std::vector<std::unique_ptr<TAPEv2Frame>>& frames, bool upperCaseKeys) {
  Bytes items;
  for (const auto& f : frames) {
    const std::string key = f->KeyToWrite(upperCaseKeys);
    const int64_t n = const_cast<rtl::TMemoryStream&>(f->Stream).Size();
    if (n > int64_t(UINT32_MAX)) throw rtl::EWriteError(u"APE item too large");
    uint8_t head[8];
    PutLE32(head, uint32_t(n));
    PutLE32(head + 4, f->Format == TAPEv2FrameFormat::ffBinary    ? ITEM_BINARY
                      : f->Format == TAPEv2FrameFormat::ffLocator ? ITEM_LOCATOR
                                                                  : ITEM_TEXT);
    items.insert(items.end(), head, head + 8);
    items.insert(items.end(), key.begin(), key.end());
    items.push_back(0);
    const uint8_t* v = f->Stream.Data();
    if (n) items.insert(items.end(), v, v + n);
  }
  const uint64_t tagSize = uint64_t(items.size()) + APE_BLOCK;
  if (tagSize > UINT32_MAX) throw rtl::EWriteError(u"APE tag too large");
  // Sized once and filled in place (GCC 12 at -O2 misreads an insert behind the header as a write
  // out of bounds).
  Bytes tag(static_cast<size_t>(tagSize) + APE_BLOCK, 0);
  PutBlock(tag.data(), uint32_t(tagSize), uint32_t(frames.size()), APE_FLAG_HAS_HEADER | APE_FLAG_IS_HEADER);
  if (!items.empty()) std::memcpy(tag.data() + APE_BLOCK, items.data(), items.size());
  PutBlock(tag.data() + APE_BLOCK + items.size(), uint32_t(tagSize), uint32_t(frames.size()), APE_FLAG_HAS_HEADER);
  return tag;
}

// In place: the new tag (possibly none) from the old tag's start, then the kept trailer, then cut.
int RewriteStream(rtl::TStream& s, const Bytes* tag, bool forSave) {
  TRewrite r;
  const int code = PrepareRewrite(s, forSave, r);
  if (code != APEV2_SUCCESS) return code;
  s.SetPosition(r.TagStart);
  if (tag && !tag->empty()) s.WriteBuffer(tag->data(), int64_t(tag->size()));
  if (!r.Trailer.empty()) s.WriteBuffer(r.Trailer.data(), int64_t(r.Trailer.size()));
  const int64_t end = s.Position();
  if (end < s.Size()) s.SetSize(end);
  s.SetPosition(end);
  return APEV2_SUCCESS;
}

// Through a replacement file: the bytes in front of the old tag, the new tag, the kept trailer.
// The original is opened with writers kept away for the whole rebuild and stays as it was on
// any failure.
int RewriteFile(const String& fileName, const Bytes* tag, bool forSave) {
  std::unique_ptr<rtl::TFileStream> src;
  TRewrite r;
  if (rtl::FileExists(fileName)) {
    try {
      src = std::make_unique<rtl::TFileStream>(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    } catch (const rtl::EFileHeld&) {
      return APEV2_ERROR_OPENFILE;  // another program holds it: nothing was written
    }
    const int code = PrepareRewrite(*src, forSave, r);
    if (code != APEV2_SUCCESS) return code;
  } else if (!forSave) {
    return APEV2_ERROR_NOTAG;
  }
  const bool ok = rtl::SafeReplaceFile(fileName, [&](rtl::TStream& out) {
    if (src && r.TagStart > 0) {
      src->SetPosition(0);
      out.CopyFrom(*src, r.TagStart);
    }
    if (tag && !tag->empty()) out.WriteBuffer(tag->data(), int64_t(tag->size()));
    if (!r.Trailer.empty()) out.WriteBuffer(r.Trailer.data(), int64_t(r.Trailer.size()));
  }, u".tmp", false, src.get());
  return ok ? APEV2_SUCCESS : APEV2_ERROR_EXCEPTION;
}

// Removal from the file itself, in an order that leaves every tag whole at each step, for readers
// that find the APEv2 tag from the end of the file (its footer, in front of the ID3v1 tag and a
// Lyrics3 v2 block) and for the next save. With nothing behind the tag the file is cut where the
// tag began. With end tags behind a tag at least as long as they are:
// 1. the footer's item count becomes 0: readers find an empty APEv2 tag (spanning the old one) in
//    front of the intact end tags, which a save of new items takes the place of;
// 2. the end tags are written where the tag began (in front of its footer);
// 3. the file is cut behind them.
// Behind a shorter tag (a few items), the end tags cannot move down over themselves; then:
// 1. a copy of them is appended (room reserved first, in one page, so that no kill can leave part
//    of it): readers find them at the end, and no APEv2 footer where one is looked for;
// 2. they are written where the tag began (over bytes no reader looks at now);
// 3. the file is cut behind them.
// A write that fails puts the old bytes and length back (the file is then as it was) and raises
// EWriteError. Answers false, having written nothing, when neither order can serve (an append that
// would cross a page): the caller then rebuilds the file.
bool RemoveInPlace(rtl::TFileStream& file, const TRewrite& r) {
  const int64_t size = file.Size();
  const int64_t trailer = int64_t(r.Trailer.size());
  const int64_t footerPos = size - trailer - APE_BLOCK;
  const int64_t page = std::max<int64_t>(4096, ::sysconf(_SC_PAGESIZE));
  const bool overTag = trailer == 0 || r.TagStart + trailer <= footerPos;
  if (!overTag && size % page + trailer > page) return false;
  auto step = [](const char* name) {
    if (rtl::TOverlayStream::FaultHook) rtl::TOverlayStream::FaultHook(name);
  };
  // What the steps overwrite, to put back.
  uint8_t count[4] = {};
  const int64_t headSize = std::min(trailer, size - r.TagStart);
  Bytes head(size_t(headSize), 0);
  if (trailer > 0) {
    file.SetPosition(footerPos + 16);
    file.ReadBuffer(count, 4);
    file.SetPosition(r.TagStart);
    file.ReadBuffer(head.data(), headSize);
  }
  bool touched = false;
  try {
    if (trailer > 0 && overTag) {
      const uint8_t zero[4] = {};
      step("overwrite");
      touched = true;
      file.SetPosition(footerPos + 16);
      file.WriteBuffer(zero, 4);
    } else if (trailer > 0) {
      step("reserve");
      if (::fallocate(file.Handle(), FALLOC_FL_KEEP_SIZE, size, trailer) != 0 && errno != EOPNOTSUPP &&
          errno != ENOSYS)
        throw rtl::EWriteError(u"Cannot reserve room in the file");
      step("append");
      touched = true;
      file.SetPosition(size);
      file.WriteBuffer(r.Trailer.data(), trailer);
    }
    if (trailer > 0) {
      step("overwrite");
      file.SetPosition(r.TagStart);
      file.WriteBuffer(r.Trailer.data(), trailer);
    }
    step("truncate");
    touched = true;
    file.SetSize(r.TagStart + trailer);
  } catch (...) {
    if (touched) {
      try {
        if (trailer > 0) {
          file.SetPosition(r.TagStart);
          file.WriteBuffer(head.data(), headSize);
        }
        if (file.Size() != size) file.SetSize(size);
        if (trailer > 0 && overTag) {
          file.SetPosition(footerPos + 16);
          file.WriteBuffer(count, 4);
        }
      } catch (...) {
      }
    }
    throw rtl::EWriteError(u"Cannot remove the APEv2 tag");
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAPEv2Frame

TAPEv2Frame::TAPEv2Frame(TAPEv2Tag* parent) : Parent(parent) {}

int TAPEv2Frame::Index() const {
  if (!Parent) return -1;
  for (size_t i = 0; i < Parent->Frames.size(); ++i)
    if (Parent->Frames[i].get() == this) return int(i);
  return -1;
}

String TAPEv2Frame::GetAsText() {
  if (Format == TAPEv2FrameFormat::ffBinary) return u"BINARY " + Bytes2MB(Stream.Size());
  const String text = ValueText(*this, false);
  if (Stream.Size() > 0) AlreadyParsed = true;
  return text;
}

std::vector<TAPEv2Frame::TValueRange> TAPEv2Frame::ValueRanges() const {
  const int64_t n = const_cast<rtl::TMemoryStream&>(Stream).Size();
  const uint8_t* p = Stream.Data();
  if (Format != TAPEv2FrameFormat::ffText || n == 0 || !std::memchr(p, 0, size_t(n))) return {{0, n}};
  std::vector<TValueRange> ranges;
  for (int64_t start = 0; start <= n;) {
    const void* zero = start < n ? std::memchr(p + start, 0, size_t(n - start)) : nullptr;
    const int64_t end = zero ? static_cast<const uint8_t*>(zero) - p : n;
    if (end > start) ranges.push_back({start, end - start});
    start = end + 1;
  }
  if (ranges.empty()) ranges.push_back({0, 0});
  return ranges;
}

String TAPEv2Frame::GetValueAsText(const TValueRange& Range) {
  const int64_t n = Stream.Size();
  if (Range.Offset < 0 || Range.Size <= 0 || Range.Offset > n || Range.Size > n - Range.Offset) return String();
  if (Format == TAPEv2FrameFormat::ffBinary) return GetAsText();
  AlreadyParsed = true;
  return rtl::TrimRight(DecodeTryAnsi(StreamBytes(Stream) + Range.Offset, size_t(Range.Size)));
}

std::string TAPEv2Frame::KeyToWrite(bool upperCase) const {
  const bool stored = !FStoredKey.empty() && Name == FStoredName;
  if (upperCase && APEv2ValidKey(Name)) return EncodeText(rtl::UpperCase(Name));
  return stored ? FStoredKey : EncodeText(Name);
}

String TAPEv2Frame::GetAsTextANSI() {
  if (Format == TAPEv2FrameFormat::ffBinary) return u"BINARY " + Bytes2MB(Stream.Size());
  const String text = ValueText(*this, true);
  if (Stream.Size() > 0) AlreadyParsed = true;
  return text;
}

bool TAPEv2Frame::SetAsText(const String& Text) {
  const std::string bytes = EncodeText(Text);
  SetValue(Stream, bytes.data(), bytes.size());
  Format = TAPEv2FrameFormat::ffText;
  return true;
}

bool TAPEv2Frame::SetAsList(const rtl::TStrings& List) {
  std::string bytes;
  for (int i = 0; i < List.Count(); ++i) {
    bytes += EncodeText(List.Names(i));
    bytes += "\r\n";
    bytes += EncodeText(List.ValueFromIndex(i));
    bytes += "\r\n";
  }
  SetValue(Stream, bytes.data(), bytes.size());
  Format = TAPEv2FrameFormat::ffText;
  return true;
}

bool TAPEv2Frame::GetAsList(rtl::TStrings& List) {
  List.Clear();
  if (Format != TAPEv2FrameFormat::ffText) return false;
  AlreadyParsed = true;
  const size_t n = size_t(Stream.Size());
  const uint8_t* p = Stream.Data();
  size_t pos = 0;
  // A line ends at CR LF or at the end of the value; a lone CR is dropped.
  auto readLine = [&]() {
    Bytes line;
    while (pos < n) {
      const uint8_t b = p[pos++];
      if (b == 13) {
        if (pos < n && p[pos] == 10) {
          ++pos;
          break;
        }
        continue;
      }
      line.push_back(b);
    }
    return rtl::TrimRight(DecodeTryAnsi(line.data(), line.size()));
  };
  bool any = false;
  while (pos < n) {
    const String name = readLine();
    const String value = readLine();
    List.Add(name + u"=" + value);
    any = true;
  }
  Stream.SetPosition(0);
  return any;
}

bool TAPEv2Frame::IsCoverArt() const {
  if (Format != TAPEv2FrameFormat::ffBinary) return false;
  return ScanCover(Stream.Data(), size_t(const_cast<rtl::TMemoryStream&>(Stream).Size()), IsPictureKey(Name)).Found();
}

void TAPEv2Frame::Clear() {
  Format = TAPEv2FrameFormat::ffUnknown;
  Stream.Clear();
}

bool TAPEv2Frame::Assign(const TAPEv2Frame* APEv2Frame) {
  if (!APEv2Frame) return false;
  if (APEv2Frame == this) return true;
  Clear();
  Format = APEv2Frame->Format;
  auto& src = const_cast<rtl::TMemoryStream&>(APEv2Frame->Stream);
  SetValue(Stream, src.Data(), size_t(src.Size()));
  return true;
}

// ---------------------------------------------------------------------------------------------
// TAPEv2Tag

TAPEv2Tag::TAPEv2Tag() {
  Clear();
  UpperCaseFieldNamesToWrite = true;
}

TAPEv2Tag::~TAPEv2Tag() { Clear(); }

bool APEv2ValidKey(std::u16string_view Key) {
  if (Key.size() < 2 || Key.size() > 255) return false;
  for (const char16_t c : Key)
    if (c < 0x20 || c > 0x7E) return false;
  for (const char16_t* reserved : {u"ID3", u"TAG", u"OggS", u"MP+"})
    if (rtl::SameText(String(Key), reserved)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Picture keys

namespace {

// The picture types' names, as picture item keys carry them (the types of ID3v2 pictures, 0-20).
const char16_t* const kPictureTypeNames[] = {
    u"Other",  u"Icon",     u"Other Icon", u"Front",    u"Back",        u"Leaflet",     u"Media",
    u"Lead Artist", u"Artist", u"Conductor", u"Band", u"Composer", u"Lyricist", u"Recording Location",
    u"During Recording", u"During Performance", u"Video Capture", u"Fish", u"Illustration",
    u"Band Logotype", u"Publisher Logotype"};
constexpr std::u16string_view kPicturePrefix = u"Cover Art (";

// The text between "Cover Art (" and the closing ")" of a picture key, without a number behind it
// ("Front" of "Cover Art (Front 2)"); empty for a key of another form.
std::u16string_view PictureKeyName(std::u16string_view key) {
  if (key.size() <= kPicturePrefix.size() + 1 || key.back() != u')' ||
      !rtl::SameText(String(key.substr(0, kPicturePrefix.size())), String(kPicturePrefix)))
    return {};
  std::u16string_view name = key.substr(kPicturePrefix.size(), key.size() - kPicturePrefix.size() - 1);
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') --digits;
  if (digits < name.size() && digits > 1 && name[digits - 1] == u' ') name = name.substr(0, digits - 1);
  return name;
}

// The n-th key of a key's family: the key itself for n = 1; else "Cover Art (<type> n)" for a picture
// key that names a type, "<key> n" for any other key.
String NumberedKey(const String& key, int n) {
  if (n <= 1) return key;
  const String number = u" " + rtl::IntToStr(n);
  const std::u16string_view name = PictureKeyName(key);
  if (!name.empty()) return String(kPicturePrefix) + String(name) + number + u")";
  return key + number;
}

}  // namespace

String APEv2PictureKey(uint32_t PictureType) {
  const char16_t* name = PictureType < std::size(kPictureTypeNames) ? kPictureTypeNames[PictureType] : u"Other";
  return String(kPicturePrefix) + name + u")";
}

int APEv2PictureTypeOfKey(std::u16string_view Key) {
  const std::u16string_view name = PictureKeyName(Key);
  for (size_t i = 0; i < std::size(kPictureTypeNames) && !name.empty(); ++i)
    if (rtl::SameText(String(name), kPictureTypeNames[i])) return int(i);
  return -1;
}

String APEv2FreeKey(const String& Key, const std::function<bool(const String&)>& Taken) {
  for (int n = 1;; ++n) {
    String key = NumberedKey(Key, n);
    // A key too long for the format takes the numbered key of the picture type "Other".
    if (!APEv2ValidKey(key)) key = NumberedKey(APEv2PictureKey(0), n);
    if (!Taken(key)) return key;
  }
}

String APEv2PictureKeyFamily(const String& Key) {
  const std::u16string_view name = PictureKeyName(Key);
  return name.empty() ? Key : String(kPicturePrefix) + String(name) + u")";
}

void TAPEv2Tag::GiveEachPictureItsOwnKey() {
  auto upper = [](const String& key) { return rtl::UpperCase(key); };
  std::set<String> keys, seen;
  for (const auto& f : Frames) keys.insert(upper(f->Name));
  for (auto& f : Frames) {
    if (seen.insert(upper(f->Name)).second || !f->IsCoverArt()) continue;
    f->Name = APEv2FreeKey(f->Name, [&](const String& key) { return keys.count(upper(key)) > 0; });
    keys.insert(upper(f->Name));
    seen.insert(upper(f->Name));
  }
}

// Lets the loader and Assign take keys as the file or the source holds them.
struct TKeysAsTheyStand {
  explicit TKeysAsTheyStand(TAPEv2Tag& tag) : Tag(tag), Was(tag.FCheckKeys) { tag.FCheckKeys = false; }
  ~TKeysAsTheyStand() { Tag.FCheckKeys = Was; }
  TAPEv2Tag& Tag;
  bool Was;
};

void TAPEv2Tag::Clear() {
  DeleteAllFrames();
  FileName.clear();
  Loaded = false;
  Version = 0;
  Flags = 0;
  Size = 0;
  FFileSize = 0;
}

void TAPEv2Tag::DeleteAllFrames() {
  Frames.clear();
  // A list that grew gives its memory back; one at the usual size keeps it (no new block per load).
  // The first block of 256 is taken by the first add.
  if (Frames.capacity() > 256) Frames.shrink_to_fit();
}

int TAPEv2Tag::LoadFromFile(const String& FileName) {
  Clear();
  if (!rtl::FileExists(FileName)) return APEV2_ERROR_OPENFILE;
  std::unique_ptr<rtl::TFileStream> file = OpenFileOrNull(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  if (!file) return APEV2_ERROR_OPENFILE;
  return LoadFromFile(FileName, *file);
}

int TAPEv2Tag::LoadFromFile(const String& FileName, rtl::TStream& File) {
  File.SetPosition(0);
  const int result = LoadFromStream(File);
  if (result == APEV2_SUCCESS || result == APEV2_ERROR_VERSION) this->FileName = FileName;
  return result;
}

int TAPEv2Tag::LoadFromStream(rtl::TStream& TagStream) {
  int result = APEV2_ERROR_EXCEPTION;
  bool remembered7 = false;
  Clear();
  int64_t oldPos = 0;
  try {
    oldPos = TagStream.Position();
    FFileSize = TagStream.Size();
  } catch (...) {
    return APEV2_ERROR_EXCEPTION;
  }
  auto restore = [&]() {
    try {
      TagStream.SetPosition(oldPos);
    } catch (...) {
    }
  };
  try {
    const TTagPlace place = LocateTag(TagStream);
    if (!place.HasFooter) {
      restore();
      return APEV2_ERROR_NOTAG;
    }
    TFooter f;
    if (!ReadFooter(TagStream, place.FooterPos, f)) {
      restore();
      return APEV2_ERROR_FOOTER;
    }
    Version = f.Version;
    Flags = f.Flags;
    Size = f.Size;
    if (!KnownVersion(f.Version)) {
      restore();
      return APEV2_ERROR_VERSION;
    }
    const int64_t itemsStart = ItemsStart(place.FooterPos, f.Size);
    if (itemsStart < 0) {
      restore();
      return APEV2_ERROR_FOOTER;
    }
    // Every item must lie between the first item and the footer.
    Bytes region(size_t(place.FooterPos - itemsStart));
    TagStream.SetPosition(itemsStart);
    if (!region.empty()) TagStream.ReadBuffer(region.data(), int64_t(region.size()));
    const size_t end = region.size();
    size_t pos = 0;
    const TKeysAsTheyStand keys(*this);
    result = APEV2_SUCCESS;
    for (uint32_t i = 0; i < f.Count && pos < end; ++i) {
      if (end - pos < 8) {
        result = APEV2_ERROR_CORRUPT;
        break;
      }
      const uint32_t valueSize = LE32(region.data() + pos);
      const uint32_t itemFlags = LE32(region.data() + pos + 4);
      pos += 8;
      if (itemFlags & ~7u) remembered7 = true;
      const uint8_t* keyStart = region.data() + pos;
      const void* zero = std::memchr(keyStart, 0, end - pos);
      if (valueSize > end - pos || !zero) {
        result = APEV2_ERROR_CORRUPT;
        break;
      }
      const size_t keyLength = size_t(static_cast<const uint8_t*>(zero) - keyStart);
      const size_t valueStart = pos + keyLength + 1;
      if (valueSize > end - valueStart) {
        result = APEV2_ERROR_CORRUPT;
        break;
      }
      const uint32_t type = (itemFlags >> 1) & 3;
      if (type <= 2) {
        TAPEv2Frame* frame = AddFrame(DecodeTryAnsi(keyStart, keyLength));
        if (!frame) throw std::bad_alloc();
        frame->Format = type == 0   ? TAPEv2FrameFormat::ffText
                        : type == 1 ? TAPEv2FrameFormat::ffBinary
                                    : TAPEv2FrameFormat::ffLocator;
        frame->FStoredKey.assign(reinterpret_cast<const char*>(keyStart), keyLength);
        frame->FStoredName = frame->Name;
        SetValue(frame->Stream, region.data() + valueStart, valueSize);
      } else {
        remembered7 = true;
      }
      pos = valueStart + valueSize;
      Loaded = true;
    }
    restore();
    if (Version == 1000) {
      for (auto& frame : Frames)
        if (frame->Format == TAPEv2FrameFormat::ffText) frame->SetAsText(ValueText(*frame, true));
    }
    return result;
  } catch (...) {
    restore();
    return remembered7 ? APEV2_ERROR_CORRUPT : APEV2_ERROR_EXCEPTION;
  }
}

int TAPEv2Tag::SaveToFile(const String& FileName) {
  // No code of this format tells "changed since the load": the refusal is "cannot open".
  if (const int refused = LoadGuard.Refusal(FileName, APEV2_ERROR_OPENFILE, APEV2_ERROR_OPENFILE)) return refused;
  RemoveEmptyFrames();
  if (Frames.empty()) return APEV2_ERROR_EMPTY;
  GiveEachPictureItsOwnKey();
  try {
    const Bytes tag = BuildTag(Frames, UpperCaseFieldNamesToWrite);
    return RewriteFile(FileName, &tag, true);
  } catch (...) {
    return APEV2_ERROR_EXCEPTION;
  }
}

int TAPEv2Tag::SaveToStream(rtl::TStream& Stream) {
  if (const int refused = LoadGuard.Refusal(Stream, APEV2_ERROR_OPENFILE, APEV2_ERROR_OPENFILE)) return refused;
  RemoveEmptyFrames();
  if (Frames.empty()) return APEV2_ERROR_EMPTY;
  GiveEachPictureItsOwnKey();
  try {
    const Bytes tag = BuildTag(Frames, UpperCaseFieldNamesToWrite);
    return RewriteStream(Stream, &tag, true);
  } catch (...) {
    return APEV2_ERROR_EXCEPTION;
  }
}

TAPEv2Frame* TAPEv2Tag::AddFrame(const String& Name) {
  if (FCheckKeys && !APEv2ValidKey(Name)) return nullptr;
  try {
    if (Frames.size() == Frames.capacity()) Frames.reserve(Frames.capacity() + 256);
    auto frame = std::make_unique<TAPEv2Frame>(this);
    frame->Name = Name;
    Frames.push_back(std::move(frame));
    return Frames.back().get();
  } catch (...) {
    return nullptr;
  }
}

int TAPEv2Tag::AddTextFrame(const String& Name, const String& Text) {
  TAPEv2Frame* frame = AddFrame(Name);
  if (!frame) return -1;
  frame->SetAsText(Text);
  return Count() - 1;
}

int TAPEv2Tag::AddBinaryFrame(const String& Name, rtl::TStream& BinaryStream, int64_t DataSize) {
  TAPEv2Frame* frame = AddFrame(Name);
  if (!frame) return -1;
  const int64_t oldPos = BinaryStream.Position();
  try {
    frame->Stream.Clear();
    if (DataSize > 0) frame->Stream.CopyFrom(BinaryStream, DataSize);
    frame->Stream.SetPosition(0);
  } catch (...) {
    BinaryStream.SetPosition(oldPos);
    Frames.pop_back();
    return -1;
  }
  frame->Format = TAPEv2FrameFormat::ffBinary;
  BinaryStream.SetPosition(oldPos);
  return Count() - 1;
}

bool TAPEv2Tag::DeleteFrame(int FrameIndex) {
  if (FrameIndex < 0 || FrameIndex >= Count()) return false;
  Frames.erase(Frames.begin() + FrameIndex);
  return true;
}

bool TAPEv2Tag::DeleteFrameByName(const String& Name) {
  for (int i = 0; i < Count(); ++i)
    if (SameKey(Frames[size_t(i)]->Name, Name)) return DeleteFrame(i);
  return false;
}

int TAPEv2Tag::FrameExists(const String& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (Frames[size_t(i)]->Name == Name) return i;
  return -1;
}

int TAPEv2Tag::FrameTypeCount(const String& Name) const {
  return int(std::count_if(Frames.begin(), Frames.end(), [&](const auto& f) { return SameKey(f->Name, Name); }));
}

namespace {
TAPEv2Frame* FirstByName(std::vector<std::unique_ptr<TAPEv2Frame>>& frames, const String& name) {
  for (auto& f : frames)
    if (SameKey(f->Name, name)) return f.get();
  return nullptr;
}
}  // namespace

bool TAPEv2Tag::SetTextFrameText(const String& Name, const String& Text) {
  if (FCheckKeys && !APEv2ValidKey(Name)) return false;
  if (TAPEv2Frame* f = FirstByName(Frames, Name)) return f->SetAsText(Text), true;
  return AddTextFrame(Name, Text) >= 0;
}

bool TAPEv2Tag::SetListFrameText(const String& Name, const rtl::TStrings& List) {
  TAPEv2Frame* f = FirstByName(Frames, Name);
  if (!f) f = AddFrame(Name);
  if (f) f->SetAsList(List);
  return f != nullptr;
}

String TAPEv2Tag::ReadFrameByNameAsText(const String& Name) {
  TAPEv2Frame* f = FirstByName(Frames, Name);
  if (!f || f->Format != TAPEv2FrameFormat::ffText) return String();
  return f->GetAsText();
}

bool TAPEv2Tag::ReadFrameByNameAsList(const String& Name, rtl::TStrings& List) {
  TAPEv2Frame* f = FirstByName(Frames, Name);
  if (!f || f->Format != TAPEv2FrameFormat::ffText) return false;
  return f->GetAsList(List);
}

void TAPEv2Tag::RemoveEmptyFrames() {
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[size_t(i)]->Stream.Size() == 0) DeleteFrame(i);
}

void TAPEv2Tag::ReSetAlreadyParsedState() {
  for (auto& f : Frames) f->AlreadyParsed = false;
}

int64_t TAPEv2Tag::CalculateTotalFramesSize() const {
  int64_t total = 0;
  for (const auto& f : Frames)
    total += const_cast<rtl::TMemoryStream&>(f->Stream).Size() + int64_t(EncodeText(f->Name).size()) + 9;
  return total;
}

int64_t TAPEv2Tag::CalculateTagSize() const { return CalculateTotalFramesSize() + APE_BLOCK; }

void TAPEv2Tag::DeleteAllCoverArts() {
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[size_t(i)]->IsCoverArt()) DeleteFrame(i);
}

int TAPEv2Tag::CoverArtCount() const {
  return int(std::count_if(Frames.begin(), Frames.end(), [](const auto& f) { return f->IsCoverArt(); }));
}

int TAPEv2Tag::GetFrameIndexOfCoverArtIndex(int CoverArtIndex) const {
  int rank = 0;
  for (int i = 0; i < Count(); ++i) {
    if (!Frames[size_t(i)]->IsCoverArt()) continue;
    if (rank == CoverArtIndex) return i;
    ++rank;
  }
  return -1;
}

int TAPEv2Tag::AddCoverArtFrame(const String& Name, rtl::TStream* PictureStream, const String& Description) {
  try {
    const Bytes value = BuildCoverValue(PictureStream, Description);
    rtl::TMemoryStream tmp;
    SetValue(tmp, value.data(), value.size());
    return AddBinaryFrame(Name, tmp, tmp.Size());
  } catch (...) {
    return -1;
  }
}

bool TAPEv2Tag::SetCoverArtFrame(int Index, rtl::TStream* PictureStream, const String& Description) {
  if (Index < 0 || Index >= Count()) return false;
  try {
    const Bytes value = BuildCoverValue(PictureStream, Description);
    SetValue(Frames[size_t(Index)]->Stream, value.data(), value.size());
    return true;
  } catch (...) {
    return false;
  }
}

bool TAPEv2Tag::GetCoverArtFromFrame(int Index, rtl::TStream& PictureStream, TAPEv2PictureFormat& PictureFormat,
                                     String& Description) {
  Description.clear();
  PictureFormat = TAPEv2PictureFormat::pfUnknown;
  if (Index < 0 || Index >= Count()) return false;
  try {
    auto& value = Frames[size_t(Index)]->Stream;
    const uint8_t* p = value.Data();
    const size_t n = size_t(value.Size());
    const TCoverScan scan = ScanCover(p, n, IsPictureKey(Frames[size_t(Index)]->Name));
    if (!scan.Found()) return false;
    PictureStream.WriteBuffer(p + scan.PictureOffset, int64_t(n - scan.PictureOffset));
    PictureStream.SetPosition(0);
    PictureFormat = scan.Format;
    Description = DecodeTryAnsi(p, scan.DescriptionLength);
    return true;
  } catch (...) {
    return false;
  }
}

bool TAPEv2Tag::GetCoverArtInfo(int Index, TAPEv2PictureFormat& PictureFormat, String& Description) {
  Description.clear();
  PictureFormat = TAPEv2PictureFormat::pfUnknown;
  if (Index < 0 || Index >= Count()) return false;
  auto& value = Frames[size_t(Index)]->Stream;
  const TCoverScan scan = ScanCover(value.Data(), size_t(value.Size()), IsPictureKey(Frames[size_t(Index)]->Name));
  if (!scan.Found()) return false;
  PictureFormat = scan.Format;
  Description = DecodeTryAnsi(value.Data(), scan.DescriptionLength);
  return true;
}

bool TAPEv2Tag::GetCoverArtInfoPointer(int Index, TAPEv2PictureFormat& PictureFormat, const void*& Description,
                                       const void*& Data, int64_t& DataSize) {
  PictureFormat = TAPEv2PictureFormat::pfUnknown;
  if (Index < 0 || Index >= Count()) return false;
  auto& value = Frames[size_t(Index)]->Stream;
  const uint8_t* p = value.Data();
  const size_t n = size_t(value.Size());
  const TCoverScan scan = ScanCover(p, n, IsPictureKey(Frames[size_t(Index)]->Name));
  Description = p;
  Data = p + scan.PictureOffset;
  DataSize = int64_t(n - scan.PictureOffset);
  PictureFormat = scan.Format;
  return scan.Found();
}

bool TAPEv2Tag::Assign(const TAPEv2Tag& Source) {
  if (&Source == this) return true;
  try {
    Clear();
    const TKeysAsTheyStand keys(*this);
    FileName = Source.FileName;
    Loaded = Source.Loaded;
    LoadGuard = Source.LoadGuard;
    Version = Source.Version;
    Flags = Source.Flags;
    Size = Source.Size;
    for (const auto& f : Source.Frames) {
      if (f->Format == TAPEv2FrameFormat::ffText) {
        SetTextFrameText(f->Name, ValueText(*f, false));
        TAPEv2Frame* copy = FirstByName(Frames, f->Name);
        if (copy && copy->Name == f->Name && copy->FStoredKey.empty()) {
          copy->FStoredKey = f->FStoredKey;
          copy->FStoredName = f->FStoredName;
        }
      } else if (f->Format == TAPEv2FrameFormat::ffBinary || f->Format == TAPEv2FrameFormat::ffLocator) {
        TAPEv2Frame* copy = AddFrame(f->Name);
        if (!copy) return false;
        copy->Assign(f.get());
        copy->FStoredKey = f->FStoredKey;
        copy->FStoredName = f->FStoredName;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------

bool APEv2ValidTag(rtl::TStream& Stream) {
  try {
    uint8_t buf[8] = {};
    Stream.Read(buf, 8);
    return std::memcmp(buf, "APETAGEX", 8) == 0;
  } catch (...) {
    return false;
  }
}

int RemoveAPEv2FromFile(const String& FileName) {
  try {
    if (!rtl::FileExists(FileName)) return APEV2_ERROR_NOTAG;
    // The tag goes in place: a killed save's write-back into the file is settled first.
    if (!rtl::TLoadGuard::SettleBeforeSave(FileName)) return APEV2_ERROR_OPENFILE;
    {
      rtl::TFileStream file(FileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
      TRewrite r;
      const int code = PrepareRewrite(file, false, r);
      if (code != APEV2_SUCCESS) return code;
      try {
        if (RemoveInPlace(file, r)) return APEV2_SUCCESS;
      } catch (const rtl::EWriteError&) {
        return APEV2_ERROR_WRITEFILE;
      }
    }
    return RewriteFile(FileName, nullptr, false);
  } catch (const rtl::EFileHeld&) {
    return APEV2_ERROR_OPENFILE;  // another program holds the file: nothing was written
  } catch (...) {
    return APEV2_ERROR_EXCEPTION;
  }
}

int RemoveAPEv2FromStream(rtl::TStream& Stream) {
  try {
    if (Stream.Size() == 0) return APEV2_SUCCESS;
    const int code = RewriteStream(Stream, nullptr, false);
    if (code == APEV2_SUCCESS) Stream.SetPosition(0);
    return code;
  } catch (...) {
    return APEV2_ERROR_EXCEPTION;
  }
}

String Bytes2MB(int64_t Size) { return rtl::ByteSizeToText(Size); }

}  // namespace tags::formats
