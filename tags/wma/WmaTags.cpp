/*
 * Keeps the attributes of a WMA file in memory as a list of typed frames and moves them in and out
 * through the Windows Media metadata editor. A load empties the tag, opens the file or stream and
 * turns the attributes into frames; a save asks the editor to delete the attributes it lists, adds
 * the frames anew and flushes, so the frame list decides what is written. A frame is raw bytes
 * plus a format that says how to read them, so the two have to change together. Pictures also
 * carry memory addresses, which are renewed just before they are handed over. The tables near the
 * end translate between attribute names and the field names of the tag model.
 */
#include "tags/wma/WmaTags.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace tags::wma {

// Read once by the constructor of a tag: a later change reaches tags created afterwards, not those
// that exist already.
std::atomic<bool> WMATagLibraryDefaultNormalizeRatingTo255{false};

namespace {

using wmf::IWMHeaderInfo3;
using wmf::IWMMetadataEditor;

// The editor's entry point, bound once for the process and kept: several threads may load and save
// different files at the same time.
using TCreateEditor = com::HRESULT (*)(IWMMetadataEditor**);
TCreateEditor BindEditor() {
  static std::once_flag once;
  // call_once makes a thread that arrives during the binding wait for it, and one that arrives
  // later sees the finished pointer, so the read below needs no lock.
  static TCreateEditor entry = nullptr;
  std::call_once(once, [] { entry = &wmf::WMCreateEditor; });
  return entry;
}

const char16_t kPicture[] = u"WM/Picture";
const char16_t kRating[] = u"WM/SharedUserRating";
// The fixed head of a picture value: MIME address (4 bytes), picture type (1), description address
// (4), data length (4), data address (4), together 17. The MIME text, the description and the
// picture bytes follow in that order.
constexpr size_t kPictureHead = 17;

bool SameTextAz(std::u16string_view a, std::u16string_view b) { return rtl::SameText(a, b); }

// Folding every letter, as the name lookups of the tag do.
bool SameTextAll(const String& a, const String& b) {
  // Folding maps one unit to one unit, so texts of different lengths cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x != y) {
      auto fold = [](char16_t c) -> char16_t {
        if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
        // The Latin-1 small letters stand 32 above their capitals: 0xE9 folds to 0xC9. 0xF7 is the
        // division sign, which would otherwise fold to the multiplication sign 0xD7. Letters
        // outside these two ranges have to match exactly.
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
        return c;
      };
      if (fold(x) != fold(y)) return false;
    }
  }
  return true;
}

// Returns a copy, so the bytes stay usable while the frame they came from is rewritten or deleted.
rtl::Bytes ValueOf(const TWMATagFrame& f) { return f.Stream.ToBytes(); }

// Replaces the whole value and rewinds the stream for the next reader. Format is left to the
// caller. The bytes must not lie in the frame's own stream, which is cleared before they are read.
void SetValue(TWMATagFrame& f, const uint8_t* p, size_t n) {
  f.Stream.Clear();
  if (n) f.Stream.WriteBuffer(p, static_cast<int64_t>(n));
  f.Stream.SetPosition(0);
}

bool IsSpaceOrControl(char16_t c) { return c <= u' '; }

bool NonEmptyTrimmed(const String& s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return !IsSpaceOrControl(c); });
}

// The low 32 bits read as a signed number, since GetAsInteger does not extend the sign: the bytes
// FF FF FF FF give -1 here and 4294967295 there.
int64_t FrameIntSigned32(TWMATagFrame& f) { return static_cast<int32_t>(static_cast<uint32_t>(f.GetAsInteger())); }

}  // namespace

// ---------------------------------------------------------------------------------------------
TWMATagFrame::TWMATagFrame(TWMATag* parent) : Parent(parent) {}

String TWMATagFrame::GetAsText() {
  const rtl::Bytes v = ValueOf(*this);
  if (Format == WMT_TYPE_STRING) {
    String s = rtl::Utf16LEDecode(v.data(), v.size());
    // Drops the terminator and also zeros inside the text: "a", zero, "b" comes out as "ab".
    s.erase(std::remove(s.begin(), s.end(), u'\0'), s.end());
    return s;
  }
  if (Format == WMT_TYPE_GUID) {
    rtl::TGUID g;
    GetAsGUID(g);
    return g.ToString();
  }
  // A binary value or one of unknown type comes out as "0", because GetAsInteger answers 0 for
  // those formats.
  return rtl::IntToStr(GetAsInteger());
}

// The value keeps a two-byte terminator, so "Rock" takes 10 bytes and an empty text still takes 2.
// Whatever type the frame had before, it is text afterwards.
bool TWMATagFrame::SetAsText(const String& text) {
  rtl::Bytes b = rtl::Utf16LEEncode(text);
  b.push_back(0);
  b.push_back(0);
  SetValue(*this, b.data(), b.size());
  Format = WMT_TYPE_STRING;
  return true;
}

// Format sets how many bytes count. A value shorter than that reads as if its upper bytes were
// zero, and bytes beyond it are ignored.
int64_t TWMATagFrame::GetAsInteger() {
  const rtl::Bytes v = ValueOf(*this);
  size_t width = 0;
  switch (Format) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL: width = 4; break;
    case WMT_TYPE_QWORD: width = 8; break;
    case WMT_TYPE_WORD: width = 2; break;
    default: return 0;
  }
  uint64_t r = 0;
  // Lowest byte first: a WORD stored as 2C 01 gives 0x2C + 0x01 * 256 = 300.
  for (size_t i = 0; i < width && i < v.size(); ++i) r |= uint64_t(v[i]) << (8 * i);
  return static_cast<int64_t>(r);
}

// A format that is not a number type answers false; the old value is already cleared by then,
// while Format stays as it was.
bool TWMATagFrame::SetAsInteger(int64_t value, WMT_ATTR_DATATYPE format) {
  Stream.Clear();
  size_t width = 0;
  switch (format) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL: width = 4; break;
    case WMT_TYPE_QWORD: width = 8; break;
    case WMT_TYPE_WORD: width = 2; break;
    default: return false;
  }
  uint8_t b[8];
  // Lays out all eight bytes, lowest first, so that the first `width` of them are the low part of
  // the number. A value too large for its type loses the upper bytes: 70000 as a WORD is stored as
  // 4464.
  for (size_t i = 0; i < 8; ++i) b[i] = uint8_t(static_cast<uint64_t>(value) >> (8 * i));
  SetValue(*this, b, width);
  Format = format;
  return true;
}

bool TWMATagFrame::GetAsGUID(rtl::TGUID& g) {
  // Zeroed first, so a value shorter than 16 bytes gives a GUID with zeros at its end. Format is
  // not looked at; that is up to the caller.
  uint8_t b[16] = {};
  const rtl::Bytes v = ValueOf(*this);
  std::memcpy(b, v.data(), std::min<size_t>(16, v.size()));
  // The first three parts are stored lowest byte first, the last eight bytes as they stand: 30 26
  // B2 75 gives D1 = 0x75B22630.
  g.D1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  g.D2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  g.D3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  std::memcpy(g.D4.data(), b + 8, 8);
  return true;
}

// The exact reverse of GetAsGUID; a change to the byte order in one has to be made in the other.
bool TWMATagFrame::SetAsGUID(const rtl::TGUID& g) {
  uint8_t b[16];
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(g.D1 >> (8 * i));
  b[4] = uint8_t(g.D2);
  b[5] = uint8_t(g.D2 >> 8);
  b[6] = uint8_t(g.D3);
  b[7] = uint8_t(g.D3 >> 8);
  std::memcpy(b + 8, g.D4.data(), 8);
  SetValue(*this, b, 16);
  Format = WMT_TYPE_GUID;
  return true;
}

// The value holds names and values in turn, each closed by the bytes 0D 0A. The list is emptied
// even when the answer is false, which means that the frame is not text or has no usable pair.
bool TWMATagFrame::GetAsList(rtl::TStringList& list) {
  list.Clear();
  Stream.SetPosition(0);
  if (Format != WMT_TYPE_STRING) return false;
  const rtl::Bytes v = ValueOf(*this);
  String units = rtl::Utf16LEDecode(v.data(), v.size());
  units.erase(std::remove(units.begin(), units.end(), u'\0'), units.end());
  constexpr char16_t kSeparator = 0x0A0D;  // the bytes 0D 0A read as one unit
  size_t pos = 0;
  // Takes the text up to the next separator and moves `pos` behind it. Without a further separator
  // it takes the rest and moves `pos` to the end, where another call gives an empty text; a name
  // without a value therefore ends the loop cleanly.
  auto part = [&]() {
    const size_t end = units.find(kSeparator, pos);
    String s = units.substr(pos, end == String::npos ? String::npos : end - pos);
    pos = end == String::npos ? units.size() : end + 1;
    return s;
  };
  bool any = false;
  while (pos < units.size()) {
    const String name = part();
    const String value = part();
    // Both parts are consumed before this test, so a dropped pair does not shift the names and
    // values that follow it.
    if (NonEmptyTrimmed(name) && NonEmptyTrimmed(value)) {
      list.Add(name + u"=" + value);
      any = true;
    }
  }
  return any;
}

// Writes what GetAsList reads: "producer=Ann" becomes 16 + 2 + 6 + 2 = 26 bytes, with no
// terminator behind them.
bool TWMATagFrame::SetAsList(const rtl::TStringList& list) {
  rtl::Bytes out;
  for (int i = 0; i < list.Count(); ++i) {
    const String& item = list[i];
    // The first "=" divides the item, so a value may contain more of them. An item without one is
    // stored as a name with an empty value, a pair that GetAsList leaves out.
    const auto eq = item.find(u'=');
    const String name = eq == String::npos ? item : item.substr(0, eq);
    const String value = eq == String::npos ? String() : item.substr(eq + 1);
    for (const String* s : {&name, &value}) {
      const rtl::Bytes b = rtl::Utf16LEEncode(*s);
      out.insert(out.end(), b.begin(), b.end());
      // Added as two plain bytes, not as two UTF-16 characters; GetAsList finds them as the single
      // unit 0x0A0D.
      out.push_back(0x0D);
      out.push_back(0x0A);
    }
  }
  SetValue(*this, out.data(), out.size());
  Format = WMT_TYPE_STRING;
  return true;
}

// Works from the Format already set, so a caller that wants a number in a new frame sets the type
// first, as SetFrameText does. "7" in a DWORD frame stays a DWORD; "3/12" or "-1" turns the frame
// into text.
bool TWMATagFrame::SetTextKeepingType(const String& text) {
  switch (Format) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_WORD:
    case WMT_TYPE_QWORD:
    case WMT_TYPE_BOOL: {
      int64_t v;
      if (rtl::TryStrToInt64(text, v) && v >= 0) return SetAsInteger(v, Format);
      break;
    }
    default: break;
  }
  return SetAsText(text);
}

// Name and Language stay, as does the frame's place in the list.
void TWMATagFrame::Clear() {
  Format = WMT_TYPE_UNKNOWN;
  Stream.Clear();
}

// Looks the frame up by its address, since names may repeat. Without a parent nothing happens.
// Afterwards pointers to this frame are dead and the frames behind it have moved up by one.
void TWMATagFrame::Delete() {
  if (!Parent) return;
  for (int i = 0; i < Parent->Count(); ++i)
    if (Parent->Frames[static_cast<size_t>(i)].get() == this) {
      Parent->DeleteFrame(i);  // frees this frame
      return;
    }
}

// Parent and AlreadyParsed stay those of this frame. The value is copied out before it is set, so
// assigning a frame to itself keeps its bytes.
bool TWMATagFrame::Assign(const TWMATagFrame& f) {
  Name = f.Name;
  Format = f.Format;
  Language = f.Language;
  const rtl::Bytes v = ValueOf(f);
  SetValue(*this, v.data(), v.size());
  return true;
}

// ---------------------------------------------------------------------------------------------
TWMATag::TWMATag() : NormalizeRatingTo255(WMATagLibraryDefaultNormalizeRatingTo255.load()) {}

TWMATag::~TWMATag() { Clear(); }

// A name may occur several times, so no search is made for an existing frame. The list holds
// pointers to the frames, which is why the returned pointer survives a growing list; null means
// that memory ran out.
TWMATagFrame* TWMATag::AddFrame(const String& name) {
  try {
    auto f = std::make_unique<TWMATagFrame>(this);
    f->Name = name;
    // The first block (256 frames) is taken by the first add; a full list grows by 64.
    if (Frames.size() == Frames.capacity()) Frames.reserve(Frames.empty() ? 256 : Frames.capacity() + 64);
    Frames.push_back(std::move(f));
    return Frames.back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The frames behind the index move up by one, so loops that delete while they walk the list run
// from its end.
bool TWMATag::DeleteFrame(int index) {
  if (index < 0 || index >= Count()) return false;
  Frames.erase(Frames.begin() + index);
  return true;
}

void TWMATag::DeleteFrameByName(const String& name) {
  const int i = FrameExists(name);
  // Copies are looked for behind `i`, so their removal does not move the frame that is deleted
  // next. With -1 nothing happens.
  DeleteCopiesOf(i);
  if (i >= 0) DeleteFrame(i);
}

// A copy has the same name, format and bytes and stands behind `index`; callers pass the first
// frame of a name. With "Rock", "Pop", "Rock" and index 0, the third frame goes and "Pop" stays.
void TWMATag::DeleteCopiesOf(int index) {
  if (index < 0 || index >= Count()) return;
  const TWMATagFrame& f = *Frames[static_cast<size_t>(index)];
  const String name = f.Name;
  const WMT_ATTR_DATATYPE format = f.Format;
  const rtl::Bytes value = ValueOf(f);
  for (int i = Count() - 1; i > index; --i) {
    const TWMATagFrame& g = *Frames[static_cast<size_t>(i)];
    if (SameTextAll(g.Name, name) && g.Format == format && ValueOf(g) == value) DeleteFrame(i);
  }
}

void TWMATag::DeleteAllFrames() {
  Frames.clear();
  // A list that grew gives its memory back; one at the usual size keeps it (no new block per load).
  // The first block of 256 is taken by the first add.
  if (Frames.capacity() > 256) Frames.shrink_to_fit();
}

// LoadGuard, FileSize and the rating setting are not reset. FileName is, so a load has to set it
// again afterwards.
void TWMATag::Clear() {
  DeleteAllFrames();
  FileName.clear();
  CodecInfo.clear();
  CodecDescription.clear();
  FChannels = 0;
  FSampleRate = 0;
  FBitsPerSample = 0;
  Loaded = false;
}

// The source must be another tag, because this one is emptied before the source is read. LoadGuard
// comes along, so a save of the copy is checked against the same load.
bool TWMATag::Assign(const TWMATag& source) {
  Clear();
  FileName = source.FileName;
  Loaded = source.Loaded;
  LoadGuard = source.LoadGuard;
  FChannels = source.FChannels;
  FSampleRate = source.FSampleRate;
  FBitsPerSample = source.FBitsPerSample;
  for (const auto& f : source.Frames) {
    TWMATagFrame* n = AddFrame(f->Name);
    if (n) n->Assign(*f);
  }
  return true;
}

int64_t TWMATag::CalculateTagSize() const {
  int64_t total = 0;
  // Value bytes, two bytes for each unit of the name and 7 more per frame: "Title" holding "Rock"
  // counts 10 + 10 + 7 = 27.
  for (const auto& f : Frames) total += f->Stream.Size() + 2 * static_cast<int64_t>(f->Name.size()) + 7;
  return total;
}

void TWMATag::ReSetAlreadyParsedState() {
  for (auto& f : Frames) f->AlreadyParsed = false;
}

// Answers an index, not a yes or no: 0 is a hit and -1 means there is no such frame.
int TWMATag::FrameExists(const String& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameTextAz(Frames[static_cast<size_t>(i)]->Name, name)) return i;
  return -1;
}

namespace {
// Gives the first match, or -1. The readers and setters by name share it, so they agree on which
// frame a repeated name means.
int FindAll(const TWMATag& t, const String& name) {
  for (int i = 0; i < t.Count(); ++i)
    if (SameTextAll(t.Frames[static_cast<size_t>(i)]->Name, name)) return i;
  return -1;
}
}  // namespace

String TWMATag::ReadFrameByNameAsText(const String& name) {
  const int i = FindAll(*this, name);
  if (i < 0) return String();
  auto& f = *Frames[static_cast<size_t>(i)];
  // A GUID or binary frame reads as "0" here, unlike GetAsText of the frame itself, which writes a
  // GUID out.
  return f.Format == WMT_TYPE_STRING ? f.GetAsText() : rtl::IntToStr(f.GetAsInteger());
}

bool TWMATag::ReadFrameByNameAsList(const String& name, rtl::TStringList& list) {
  const int i = FindAll(*this, name);
  if (i < 0 || Frames[static_cast<size_t>(i)]->Format != WMT_TYPE_STRING) return false;
  return Frames[static_cast<size_t>(i)]->GetAsList(list);
}

// 0 stands for a missing attribute and for one that is not a number, as well as for a stored 0.
int64_t TWMATag::ReadAsInteger(const String& name) {
  const int i = FindAll(*this, name);
  return i < 0 ? 0 : Frames[static_cast<size_t>(i)]->GetAsInteger();
}

// The first frame of that name with the copies of its value deleted (the new value then stands in
// every place the old one was stored, which a save writes as one), or a new frame.
TWMATagFrame* TWMATag::SoleFrame(const String& name) {
  // The index stays good after the copies are gone, as they stand behind it.
  const int i = FindAll(*this, name);
  if (i < 0) return AddFrame(name);
  DeleteCopiesOf(i);
  return Frames[static_cast<size_t>(i)].get();
}

bool TWMATag::SetTextFrameText(const String& name, const String& text) {
  // An empty text removes the first frame and its copies. That there was nothing to remove counts
  // as success, too.
  if (text.empty()) {
    const int i = FindAll(*this, name);
    DeleteCopiesOf(i);
    if (i >= 0) DeleteFrame(i);
    return true;
  }
  TWMATagFrame* f = SoleFrame(name);
  return f && f->SetAsText(text);
}

bool TWMATag::SetListFrameText(const String& name, const rtl::TStringList& list) {
  TWMATagFrame* f = SoleFrame(name);
  return f && f->SetAsList(list);
}

bool TWMATag::SetAsInteger(const String& name, int64_t value, WMT_ATTR_DATATYPE format) {
  TWMATagFrame* f = SoleFrame(name);
  if (f) f->SetAsInteger(value, format);
  return true;
}

int TWMATag::CoverArtCount() const {
  return static_cast<int>(std::count_if(Frames.begin(), Frames.end(), [](const auto& f) { return f->IsCoverArt(); }));
}

// Turns a position among the pictures into a position among the frames: with title, picture,
// author, picture, cover art 1 is frame 3. Answers -1 when there are fewer pictures.
int TWMATag::GetFrameIndexOfCoverArtIndex(int coverArtIndex) const {
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (Frames[static_cast<size_t>(i)]->IsCoverArt()) {
      if (n == coverArtIndex) return i;
      ++n;
    }
  return -1;
}

void TWMATag::DeleteAllCoverArts() {
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[static_cast<size_t>(i)]->IsCoverArt()) DeleteFrame(i);
}

namespace {

// The parts of a picture structure, walked from offset 17 with every read checked against the value.
struct TPictureParts {
  uint8_t Type = 0;
  uint32_t DataLength = 0;
  // Counted from the start of the value, so they fit the frame's stream as well as the copy that
  // was parsed.
  size_t MimeOffset = 0, DescriptionOffset = 0, DataOffset = 0;
  String Mime, Description;
};

// The three addresses in the head are ignored, as they belong to the memory the structure was once
// built in. The parts are found by walking the texts instead; on false the result may be partly
// filled.
bool ParsePicture(const rtl::Bytes& v, TPictureParts& p) {
  if (v.size() < kPictureHead) return false;
  p.Type = v[4];
  p.DataLength = uint32_t(v[9]) | uint32_t(v[10]) << 8 | uint32_t(v[11]) << 16 | uint32_t(v[12]) << 24;
  size_t pos = kPictureHead;
  auto text = [&](String& out, size_t& start) {
    start = pos;
    // Both bytes of a unit must lie inside the value. A text that runs to the end without a zero
    // unit makes the picture damaged.
    for (; pos + 1 < v.size(); pos += 2) {
      const char16_t c = static_cast<char16_t>(v[pos] | (v[pos + 1] << 8));
      if (c == 0) {
        pos += 2;
        return true;
      }
      out.push_back(c);
    }
    return false;
  };
  // The order matters, since each call goes on where the one before stopped. With "image/png" and
  // no description the texts start at 17 and 37 and the data at 39.
  if (!text(p.Mime, p.MimeOffset) || !text(p.Description, p.DescriptionOffset)) return false;
  // `pos` is at most the size here, so the subtraction cannot wrap, whereas adding the length to
  // `pos` could on a 32-bit system. Bytes left over behind the picture are accepted.
  if (p.DataLength > v.size() - pos) return false;
  p.DataOffset = pos;
  return true;
}

}  // namespace

// The frame's format is tested, not its name. On false both texts are empty, while the picture
// stream and the type are untouched. The picture is written at the stream's current position
// without clearing it, so callers hand in an empty one.
bool TWMATag::GetCoverArtFromFrame(int index, rtl::TStream& pictureStream, String& mimeType, uint8_t& pictureType,
                                   String& description) {
  mimeType.clear();
  description.clear();
  if (index < 0 || index >= Count()) return false;
  auto& f = *Frames[static_cast<size_t>(index)];
  if (f.Format != WMT_TYPE_BINARY) return false;
  const rtl::Bytes v = ValueOf(f);
  TPictureParts p;
  if (!ParsePicture(v, p)) return false;
  mimeType = p.Mime;
  description = p.Description;
  pictureType = p.Type;
  if (p.DataLength > 0) pictureStream.WriteBuffer(v.data() + p.DataOffset, p.DataLength);
  pictureStream.SetPosition(0);
  f.Stream.SetPosition(0);
  return true;
}

// Checks the structure just as GetCoverArtFromFrame does, but gives the picture's size instead of
// its bytes. Type and size are left alone when the answer is false.
bool TWMATag::GetCoverArtInfo(int index, String& mimeType, uint8_t& pictureType, String& description,
                              uint32_t& coverArtSize) {
  mimeType.clear();
  description.clear();
  if (index < 0 || index >= Count()) return false;
  auto& f = *Frames[static_cast<size_t>(index)];
  if (f.Format != WMT_TYPE_BINARY) return false;
  TPictureParts p;
  if (!ParsePicture(ValueOf(f), p)) return false;
  mimeType = p.Mime;
  description = p.Description;
  pictureType = p.Type;
  coverArtSize = p.DataLength;
  return true;
}

bool TWMATag::GetCoverArtInfoPointer(int index, uint8_t& pictureType, const uint8_t*& data, uint32_t& dataSize,
                                     const uint8_t*& description, const uint8_t*& mimeType) {
  if (index < 0 || index >= Count()) return false;
  auto& f = *Frames[static_cast<size_t>(index)];
  if (f.Format != WMT_TYPE_BINARY) return false;
  TPictureParts p;
  if (!ParsePicture(ValueOf(f), p)) return false;
  // The pointers handed out lead into the frame's own memory and hold until its value changes or
  // the frame is deleted. The texts are zero-terminated UTF-16 and may lie at odd addresses, hence
  // the byte pointers.
  const uint8_t* base = f.Stream.Data();
  pictureType = p.Type;
  dataSize = p.DataLength;
  data = base + p.DataOffset;
  mimeType = base + p.MimeOffset;
  description = base + p.DescriptionOffset;
  return true;
}

// The new value is built aside, so a picture that is too long or a stream that fails to read
// leaves the old one in place. Without a stream the frame gets a picture of 0 bytes.
bool TWMATag::SetCoverArtFrame(int index, rtl::TStream* pictureStream, const String& mimeType, uint8_t pictureType,
                               const String& description) {
  if (index < 0 || index >= Count()) return false;
  auto& f = *Frames[static_cast<size_t>(index)];
  try {
    const int64_t dataLen = pictureStream ? pictureStream->Size() : 0;
    // The length has only four bytes in the head.
    if (dataLen > 0xFFFFFFFFLL) return false;
    // The addresses stay zero for now: they are known only once the value lies in the frame's
    // stream.
    rtl::Bytes v(kPictureHead, 0);
    v[4] = pictureType;
    for (int i = 0; i < 4; ++i) v[9 + i] = uint8_t(static_cast<uint64_t>(dataLen) >> (8 * i));
    for (const String* s : {&mimeType, &description}) {
      const rtl::Bytes b = rtl::Utf16LEEncode(*s);
      v.insert(v.end(), b.begin(), b.end());
      v.push_back(0);
      v.push_back(0);
    }
    const size_t dataOffset = v.size();
    v.resize(dataOffset + static_cast<size_t>(dataLen));
    if (dataLen > 0) {
      pictureStream->SetPosition(0);
      pictureStream->ReadBuffer(v.data() + dataOffset, dataLen);
    }
    SetValue(f, v.data(), v.size());
    f.Format = WMT_TYPE_BINARY;
    // The addresses of the parts where the value now lies (the editor needs them; low 32 bits).
    uint8_t* base = const_cast<uint8_t*>(f.Stream.Data());
    const uint64_t b = reinterpret_cast<uintptr_t>(base);
    const uint64_t mimeAt = b + kPictureHead;
    // The added 1 is the terminator: "image/png" takes 2 * (9 + 1) = 20 bytes, so the description
    // starts 37 bytes into the value.
    const uint64_t descAt = mimeAt + 2 * (mimeType.size() + 1);
    const uint64_t dataAt = descAt + 2 * (description.size() + 1);
    for (int i = 0; i < 4; ++i) {
      base[0 + i] = uint8_t(mimeAt >> (8 * i));
      base[5 + i] = uint8_t(descAt >> (8 * i));
      base[13 + i] = uint8_t(dataAt >> (8 * i));
    }
    return true;
  } catch (const rtl::Exception&) {
    return false;
  }
}

// Takes the picture apart and writes it back, which gives it addresses that match its present
// memory; a loaded or copied value still has those of another place. A damaged picture answers
// false and keeps its bytes.
bool TWMATag::ValidatePictureFrame(int index) {
  rtl::TMemoryStream picture;
  String mime, description;
  uint8_t type = 0;
  if (!GetCoverArtFromFrame(index, picture, mime, type, description)) return false;
  return SetCoverArtFrame(index, &picture, mime, type, description);
}

int TWMATag::AddCoverArtFrame(rtl::TStream* pictureStream, const String& mimeType, uint8_t pictureType,
                              const String& description) {
  if (!AddFrame(kPicture)) return -1;
  // AddFrame appends, so the new frame is the last one. If the picture cannot be set, the frame
  // goes again and no empty picture remains in the list.
  const int index = Count() - 1;
  if (!SetCoverArtFrame(index, pictureStream, mimeType, pictureType, description)) {
    DeleteFrame(index);
    return -1;
  }
  return index;
}

int TWMATag::GetAttribIndex(const String& attrib) {
  // Set only while a load or save has the editor open; at other times the answer is -1.
  if (!FHeaderInfo) return -1;
  wmf::WORD count = 0;
  if (com::FAILED(FHeaderInfo->GetAttributeIndices(wmf::WM_ANY_STREAM, attrib.c_str(), nullptr, nullptr, &count)) ||
      count == 0)
    return -1;
  // The first call, without a buffer, only asked how many indices there are; the second fills them
  // in.
  std::vector<wmf::WORD> indices(count);
  if (com::FAILED(FHeaderInfo->GetAttributeIndices(wmf::WM_ANY_STREAM, attrib.c_str(), nullptr, indices.data(), &count)) ||
      count == 0)
    return -1;
  return indices[0];
}

namespace {

// Lends the open editor's header interface to the tag for one load or save; the tag forgets it
// when the scope ends.
class THeaderInfoLoan {
public:
  // Stores a plain pointer and takes no reference. The caller's ComPtr keeps the interface alive
  // and is declared before the loan.
  THeaderInfoLoan(wmf::IWMHeaderInfo3*& slot, wmf::IWMHeaderInfo3* info) : FSlot(slot) { FSlot = info; }
  // Runs on each way out, early returns and exceptions included, so the tag is not left with a
  // pointer to a closed editor.
  ~THeaderInfoLoan() { FSlot = nullptr; }
  // A copy would clear the slot when it ends, while the first loan is still in use.
  THeaderInfoLoan(const THeaderInfoLoan&) = delete;
  THeaderInfoLoan& operator=(const THeaderInfoLoan&) = delete;

private:
  wmf::IWMHeaderInfo3*& FSlot;
};

}  // namespace

int32_t TWMATag::LoadFromFile(const String& fileName) {
  try {
    Loaded = false;
    FileName = fileName;
    FileSize = rtl::FileSizeByName(fileName);
    if (!rtl::FileExists(fileName)) return WMATAGLIBRARY_ERROR_FILENOTFOUND;
    const int32_t r = LoadTags(fileName);
    // Set again because LoadTags clears the tag, and the name with it.
    FileName = fileName;
    return r;
  } catch (...) {
    return WMATAGLIBRARY_ERROR_UNKNOWN;
  }
}

// The bytes come from the stream, so whether a file of that name exists is not checked; its size
// is taken from the stream, too.
int32_t TWMATag::LoadFromFile(const String& fileName, rtl::TStream& file) {
  try {
    Loaded = false;
    FileName = fileName;
    FileSize = file.Size();
    const int32_t r = LoadTags(fileName, &file);
    FileName = fileName;
    return r;
  } catch (...) {
    return WMATAGLIBRARY_ERROR_UNKNOWN;
  }
}

int32_t TWMATag::LoadTags(const String& fileName, rtl::TStream* file) {
  const TCreateEditor create = BindEditor();
  Clear();
  if ((!file && !rtl::FileExists(fileName)) || !create) return WMATAGLIBRARY_ERROR_FILENOTFOUND;
  com::ComPtr<IWMMetadataEditor> editor;
  if (com::FAILED(create(editor.Put())) || !editor) return WMATAGLIBRARY_ERROR_COULDNOTCREATEMETADATAEDITOR;
  com::ComPtr<wmf::IWMMetadataEditorStream> fromStream;
  // An editor without the stream interface opens the file by its name instead.
  if (file && com::SUCCEEDED(editor->QueryInterface(wmf::IID_IWMMetadataEditorStream,
                                                    reinterpret_cast<void**>(fromStream.Put()))) && fromStream)
    fromStream->OpenFromStream(fileName.c_str(), file);
  else
    editor->Open(fileName.c_str());
  com::ComPtr<IWMHeaderInfo3> info;
  if (com::FAILED(editor->QueryInterface(wmf::IID_IWMHeaderInfo3, reinterpret_cast<void**>(info.Put()))) || !info) {
    editor->Close();
    return WMATAGLIBRARY_ERROR_COULDNOTQIFORIWMHEADERINFO3;
  }
  const THeaderInfoLoan loan(FHeaderInfo, info.Get());
  // Optional: if the editor cannot tell the audio format, the three values stay at the 0 that
  // Clear gave them.
  com::ComPtr<wmf::IWMAudioStreamFormat> format;
  if (com::SUCCEEDED(editor->QueryInterface(wmf::IID_IWMAudioStreamFormat, reinterpret_cast<void**>(format.Put()))) &&
      format) {
    wmf::WORD channels = 0, bits = 0;
    wmf::DWORD rate = 0;
    if (com::SUCCEEDED(format->GetAudioStreamFormat(&channels, &rate, &bits))) {
      FChannels = channels;
      FSampleRate = rate;
      FBitsPerSample = bits;
    }
  }
  wmf::WORD count = 0;
  if (com::FAILED(info->GetAttributeCountEx(0, &count))) {
    editor->Close();
    return WMATAGLIBRARY_ERROR_COULDNOTREADATTRIBUTECOUNT;
  }
  // Loaded tells whether there are attributes. A file without any still answers success, with
  // Loaded false.
  Loaded = count > 0;
  for (wmf::WORD i = 0; i < count; ++i) {
    wmf::WORD nameLen = 0, lang = 0;
    wmf::DWORD valueLen = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_UNKNOWN;
    // Asks for the lengths and the type only; the second call below fills buffers of those sizes.
    // An attribute that cannot be read, or has no value bytes, is passed over and the rest still
    // load.
    if (com::FAILED(info->GetAttributeByIndexEx(0, i, nullptr, &nameLen, &type, &lang, nullptr, &valueLen))) continue;
    if (valueLen == 0) continue;
    String name(nameLen, u'\0');
    rtl::Bytes value(valueLen);
    if (com::FAILED(info->GetAttributeByIndexEx(0, i, name.data(), &nameLen, &type, &lang, value.data(), &valueLen)))
      continue;
    // The reported length may include the terminator, and a name that kept it would not match in
    // comparisons.
    const auto z = name.find(u'\0');
    if (z != String::npos) name.resize(z);
    TWMATagFrame* f = AddFrame(name);
    if (!f) continue;
    f->Format = type;
    f->Language = lang;
    SetValue(*f, value.data(), valueLen);
    if (NormalizeRatingTo255 && name == kRating) {
      // 0..99 to 0..255, rounded so that a load and a save give back the stored value.
      const int64_t v = FrameIntSigned32(*f);
      // A stored 50 gives 50 / 99 * 255 = 128.8, so 129; the save turns that into 129 / 255 * 99 =
      // 50.1, so 50 again.
      f->SetAsInteger(rtl::Round(static_cast<double>(v) / 99.0 * 255.0), f->Format);
    }
  }
  // The first codec's name and description.
  wmf::WCHAR codecName[128] = {}, codecDesc[128] = {};
  wmf::WORD nameCap = 128, descCap = 128, infoLen = 0;
  wmf::WMT_CODEC_INFO_TYPE codecType{};
  if (com::SUCCEEDED(info->GetCodecInfo(0, &nameCap, codecName, &descCap, codecDesc, &codecType, &infoLen, nullptr))) {
    CodecInfo = codecName;
    CodecDescription = codecDesc;
  }
  info.Reset();
  editor->Close();
  return WMATAGLIBRARY_SUCCESS;
}

int32_t TWMATag::SaveToFile(const String& fileName) {
  if (!rtl::FileExists(fileName)) return WMATAGLIBRARY_ERROR_FILENOTFOUND;
  // No code of this format tells "cannot open" or "changed since the load"; the tag model checks
  // with its own codes before it gets here.
  if (LoadGuard.Refusal(fileName, 1, 1) != 0) return WMATAGLIBRARY_ERROR_FILENOTFOUND;
  return SaveThroughEditor(fileName, nullptr);
}

int32_t TWMATag::SaveToStream(rtl::TStream& stream) {
  if (LoadGuard.Refusal(stream, 1, 1) != 0) return WMATAGLIBRARY_ERROR_FILENOTFOUND;
  // The name from the load goes along for the editor; reading and writing both use the stream.
  return SaveThroughEditor(FileName, &stream);
}

// The changes gather in the editor and are written by the flush at the end, so the returns before
// it leave the file as it was.
int32_t TWMATag::SaveThroughEditor(const String& fileName, rtl::TStream* stream) {
  const TCreateEditor create = BindEditor();
  if (!create) return WMATAGLIBRARY_ERROR_FILENOTFOUND;
  com::ComPtr<IWMMetadataEditor> editor;
  if (com::FAILED(create(editor.Put())) || !editor) return WMATAGLIBRARY_ERROR_COULDNOTCREATEMETADATAEDITOR;
  com::ComPtr<IWMHeaderInfo3> info;
  if (com::FAILED(editor->QueryInterface(wmf::IID_IWMHeaderInfo3, reinterpret_cast<void**>(info.Put()))) || !info)
    return WMATAGLIBRARY_ERROR_COULDNOTQIFORIWMHEADERINFO3;
  com::ComPtr<wmf::IWMMetadataEditorStream> intoStream;
  // There is no way round by the file name as in a load: the changes have to land in the stream
  // the caller gave.
  if (stream && (com::FAILED(editor->QueryInterface(wmf::IID_IWMMetadataEditorStream,
                                                    reinterpret_cast<void**>(intoStream.Put()))) ||
                 !intoStream))
    return WMATAGLIBRARY_ERROR_COULDNOTCREATEMETADATAEDITOR;
  const THeaderInfoLoan loan(FHeaderInfo, info.Get());
  // A file that cannot be opened (another program holds it) is left as it is: the format's
  // "cannot open", as the guard answers it.
  const com::HRESULT opened = stream ? intoStream->OpenFromStream(fileName.c_str(), stream) : editor->Open(fileName.c_str());
  if (opened == wmf::NS_E_FILE_OPEN_FAILED || opened == wmf::NS_E_FILE_NOT_FOUND) return WMATAGLIBRARY_ERROR_FILENOTFOUND;
  wmf::WORD count = 0;
  info->GetAttributeCountEx(0, &count);
  // From the last to the first, so a deletion does not renumber those still to come. The counter
  // is signed because it has to reach -1, which is also where it starts when there are none.
  for (int i = count - 1; i >= 0; --i) info->DeleteAttribute(0, static_cast<wmf::WORD>(i));

  auto add = [&](TWMATagFrame& f) {
    rtl::Bytes value;
    wmf::DWORD length = 0;
    if (f.Format == WMT_TYPE_STRING) {
      // The text is encoded afresh and its length given without the terminator: "Rock" passes 8 as
      // the length of a 10-byte buffer.
      const String text = f.GetAsText();
      value = rtl::Utf16LEEncode(text);
      length = static_cast<wmf::DWORD>(value.size());
      value.push_back(0);
      value.push_back(0);
    } else {
      value = ValueOf(f);
      length = static_cast<wmf::DWORD>(value.size());
      if (NormalizeRatingTo255 && f.Name == kRating) {
        const int64_t v = FrameIntSigned32(f);
        // A separate frame takes the scaled rating, so the one in memory stays on 0..255 and a
        // second save does not scale it again. 196 is written as 196 / 255 * 99 = 76.
        TWMATagFrame scaled;
        scaled.SetAsInteger(rtl::Round(static_cast<double>(v) / 255.0 * 99.0), f.Format);
        value = ValueOf(scaled);
        length = static_cast<wmf::DWORD>(value.size());
      }
    }
    // An empty text is an attribute too (it is stored with its terminator): it stays as it was.
    if (f.Format <= WMT_TYPE_GUID && (length > 0 || f.Format == WMT_TYPE_STRING)) {
      wmf::WORD index = 0;
      info->AddAttribute(0, f.Name.c_str(), &index, f.Format, f.Language, value.data(), length);
    }
  };
  // Frames that are not pictures go first, in list order, so several values of one name keep their
  // sequence.
  for (auto& f : Frames)
    if (f->Name != kPicture) add(*f);
  for (int i = 0; i < Count(); ++i) {
    auto& f = *Frames[static_cast<size_t>(i)];
    if (f.Name != kPicture) continue;
    // Must come right before the value is passed on, and the data pointer has to be taken after
    // it, since rewriting the value may move its memory. The answer is not used: a structure that
    // cannot be parsed keeps its bytes.
    ValidatePictureFrame(i);
    if (f.Stream.Size() > 0) {
      // The frame's value is the picture structure with fresh addresses; pass it as it lies.
      wmf::WORD index = 0;
      info->AddAttribute(0, f.Name.c_str(), &index, WMT_TYPE_BINARY, 0, f.Stream.Data(),
                         static_cast<wmf::DWORD>(f.Stream.Size()));
    }
  }
  // The editor is closed below whether or not this worked; the result is kept for the answer.
  const com::HRESULT flushed = stream ? intoStream->FlushToStream(stream) : editor->Flush();
  info.Reset();
  editor->Close();
  return com::FAILED(flushed) ? WMATAGLIBRARY_ERROR_UNKNOWN : WMATAGLIBRARY_SUCCESS;
}

uint32_t TWMATag::BitRate() {
  // Thousands, rounded: 128016 gives 128. Without the attribute the answer is 0.
  return static_cast<uint32_t>(rtl::Round(static_cast<double>(ReadAsInteger(u"Bitrate")) / 1000.0));
}

// ---------------------------------------------------------------------------------------------
namespace {

struct TNamePair {
  std::u16string_view Attribute;
  std::u16string_view Field;
};

// Attribute names are matched exactly as spelled here. Field names have to be in capitals, because
// the lookup folds the name it is given before comparing.
const TNamePair kBothWays[] = {
    {u"Author", u"ARTIST"}, {u"Title", u"TITLE"}, {u"WM/AlbumArtist", u"ALBUMARTIST"},
    {u"WM/Composer", u"COMPOSER"}, {u"WM/SubTitle", u"SUBTITLE"}, {u"WM/ModifiedBy", u"MIXARTIST"},
    {u"WM/AlbumTitle", u"ALBUM"}, {u"Copyright", u"COPYRIGHT"}, {u"WM/ContentGroupDescription", u"GROUPING"},
    {u"WM/Genre", u"GENRE"}, {u"WM/ReleaseYear", u"RELEASEDATE"}, {u"WM/Year", u"RECORDINGDATE"},
    {u"WM/PartOfSet", u"DISC"}, {u"WM/BeatsPerMinute", u"BPM"}, {u"WM/InitialKey", u"KEY"},
    {u"WM/Conductor", u"CONDUCTOR"}, {u"WM/Writer", u"LYRICIST"}, {u"WM/Produced", u"PRODUCED"},
    {u"WM/Studio", u"STUDIO"}, {u"WM/Publisher", u"PUBLISHER"}, {u"WM/EncodedBy", u"ENCODEDBY"},
    {u"WM/EncodingSettings", u"SOFTWARESETTINGS"}, {u"WM/ISRC", u"ISRC"}, {u"WM/CatalogNo", u"CATALOGNUMBER"},
    {u"WM/SetSubTitle", u"DISCSUBTITLE"}, {u"WM/PartOfSeries", u"PARTOFSERIES"}, {u"WM/Language", u"LANGUAGE"},
    {u"WM/Media", u"MEDIA"}, {u"WM/Producer", u"PRODUCER"}, {u"WM/Arranger", u"ARRANGER"},
    {u"WM/Engineer", u"ENGINEER"}, {u"WM/DJMixer", u"DJMIXER"}, {u"WM/Mixer", u"MIXER"},
    {u"WM/TIPL", u"TIPL"}, {u"WM/TMCL", u"TMCL"}, {u"WM/SharedUserRating", u"RATING"},
    {u"WM/Popularity", u"POPULARITY"}, {u"WM/Quality", u"QUALITY"}, {u"WM/Mood", u"MOOD"},
    {u"WM/Situation", u"SITUATION"}, {u"WM/Preference", u"PREFERENCE"}, {u"Description", u"COMMENT"},
    {u"WM/Lyrics", u"LYRICS"}, {u"WM/Tempo", u"TEMPO"}, {u"WM/ArtistSortOrder", u"ARTISTSORT"},
    {u"WM/TitleSortOrder", u"TITLESORT"}, {u"WM/AlbumArtistSortOrder", u"ALBUMARTISTSORT"},
    {u"WM/AlbumSortOrder", u"ALBUMSORT"}, {u"WM/OriginalArtist", u"ORIGINALARTIST"},
    {u"WM/OriginalTitle", u"ORIGINALTITLE"}, {u"WM/OriginalLyricist", u"ORIGINALLYRICIST"},
    {u"WM/OriginalFilename", u"ORIGINALFILENAME"}, {u"WM/OriginalReleaseYear", u"ORIGINALRELEASEDATE"},
    {u"WM/PromotionURL", u"URL"}, {u"WM/AuthorURL", u"ARTISTURL"}, {u"WM/AudioFileURL", u"AUDIOFILEURL"},
    {u"WM/BuyCDURL", u"BUYCDURL"}, {u"WM/PublisherURL", u"PUBLISHERURL"}, {u"WM/RadioURL", u"RADIOSTATIONURL"},
    {u"CopyrightURL", u"COPYRIGHTURL"}, {u"WM/AudioSourceURL", u"OFFICIALAUDIOSOURCEURL"},
    {u"WM/PaymentURL", u"PAYMENTURL"}, {u"WM/FileOwner", u"FILEOWNER"},
    {u"WM/RadioStationName", u"RADIOSTATIONNAME"}, {u"WM/RadioStationOwner", u"RADIOSTATIONOWNER"},
    {u"WM/Playcount", u"PLAYCOUNT"}};

// For loading only. This attribute counts from 0, so LoadWMATags adds 1, and it gives way to
// "WM/TrackNumber", which that method handles by itself.
const TNamePair kAttributeToFieldOnly[] = {{u"WM/Track", u"TRACKNUMBER"}};
// Further field names that are accepted for writing. They do not come back under the same name:
// YEAR is written to "WM/Year", which loads as RECORDINGDATE.
const TNamePair kFieldToAttributeOnly[] = {{u"WM/Year", u"YEAR"},
                                           {u"WM/TrackNumber", u"TRACKNUMBER"},
                                           {u"WM/TrackNumber", u"TRACK"},
                                           {u"WM/PartOfSet", u"DISCNUMBER"}};

}  // namespace

String WMAAttributeNameToFieldName(const String& name) {
  // Asked twice for every attribute of every load: the tables hashed once, the first entry of a
  // name winning as in a walk through them.
  static const std::unordered_map<std::u16string_view, std::u16string_view> fields = [] {
    std::unordered_map<std::u16string_view, std::u16string_view> m;
    for (const auto& p : kBothWays) m.emplace(p.Attribute, p.Field);
    for (const auto& p : kAttributeToFieldOnly) m.emplace(p.Attribute, p.Field);
    return m;
  }();
  // An exact match, letter case included. A name without an entry gives an empty text, which
  // LoadWMATags takes as "no field".
  const auto it = fields.find(name);
  return it == fields.end() ? String() : String(it->second);
}

String FieldNameToWMAAttributeName(const String& fieldName) {
  const String upper = rtl::UpperCase(fieldName);
  // This table is asked first, so its entry would win over one for the same field in the second
  // table.
  for (const auto& p : kBothWays)
    if (upper == p.Field) return String(p.Attribute);
  for (const auto& p : kFieldToAttributeOnly)
    if (upper == p.Field) return String(p.Attribute);
  return String();
}

// Turns the codes of this format into the numbers of the tag model. 0 stays success, and a code
// not listed becomes 0xFFFF.
int32_t WMAErrorCodeToVarnelErrorCode(int32_t code) {
  switch (code) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 15;
    case 3: return 16;
    case 4: return 17;
    case 5: return 18;
    default: return 0xFFFF;
  }
}

bool SetFileDateByName(const String& fileName, const rtl::TFileTime& time) {
  return rtl::FileExists(fileName) && rtl::FileSetModTime(fileName, time);
}

bool SetFileDateByName(const String& fileName, rtl::TDateTime localTime) {
  const rtl::TDateTime utc = rtl::LocalTimeToUniversal(localTime);
  const double ms = (utc - rtl::UnixDateDelta) * rtl::MSecsPerDay;
  // A date is kept as a fraction of days, which rarely hits a whole millisecond. Rounding avoids
  // losing one, as cutting off would.
  const int64_t total = static_cast<int64_t>(std::llround(ms));
  rtl::TFileTime t{total / 1000, (total % 1000) * 1000000};
  // Before 1970 the remainder is negative: -1500 ms splits into -1 s and -500000000 ns, which
  // becomes -2 s and 500000000 ns, the same moment with the nanoseconds in range.
  if (t.Nanoseconds < 0) {
    t.Nanoseconds += 1000000000;
    t.Seconds -= 1;
  }
  return SetFileDateByName(fileName, t);
}

}  // namespace tags::wma
