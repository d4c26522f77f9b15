#include "tags/formats/OggOpusTags.hpp"
#include "platform/rtl/OverlayStream.hpp"
#include "tags/formats/SaveGuard.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "platform/rtl/SafeReplace.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "tags/formats/ApeTags.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::formats {

using rtl::String;
using rtl::TMemoryStream;
using rtl::TStream;
using namespace tags::id3;

bool DefaultOpusWritePadding = false;
int32_t DefaultOpusPaddingSizeToWrite = 2048;
bool DefaultOpusUpperCaseFieldNamesToWrite = true;
bool DefaultOpusParsePlayTime = false;
bool DefaultDeepOpusBitRateScan = false;
bool DefaultOpusZeroPadding = false;

namespace {

using savesteps::Guarded;
using savesteps::SaveFailure;


constexpr int kResultOk = 0;
constexpr int kResultCannotOpen = 4;
constexpr int kResultCannotCreate = 6;
constexpr int kResultNoComments = 9;
constexpr int kResultCannotWrite = 10;
constexpr int kResultError = 0xFFFF;

constexpr std::u16string_view kPictureName = u"METADATA_BLOCK_PICTURE";
constexpr std::u16string_view kPaddingName = u"PADDING";
// How far behind the first page the comment header of a stream is looked for.
constexpr int kHeaderSearchPages = 18;
// GetSamples looks for the last page in this many bytes at the end of the stream.
constexpr int64_t kLastPageWindow = 40964;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeReverseTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kReverse = MakeReverseTable();

std::string_view ValueOf(const TOpusTagFrame& f) {
  return {reinterpret_cast<const char*>(f.Stream->Data()), static_cast<size_t>(f.Stream->Size())};
}

void SetValue(TOpusTagFrame& f, std::string_view bytes) {
  f.Stream->Clear();
  if (!bytes.empty()) f.Stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  f.Stream->SetPosition(0);
}

void WriteLE32(TStream& s, uint32_t v) {
  uint8_t b[4];
  PutLE32(b, v);
  s.WriteBuffer(b, 4);
}

void WriteBE32(std::string& s, uint32_t v) {
  uint8_t b[4];
  PutBE32(b, v);
  s.append(reinterpret_cast<const char*>(b), 4);
}

// Everything of `s` from its position to its end.
std::vector<uint8_t> ReadRest(TStream& s) {
  const int64_t n = s.Size() - s.Position();
  std::vector<uint8_t> bytes(static_cast<size_t>(n > 0 ? n : 0));
  if (!bytes.empty()) s.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

bool StartsWith(const std::vector<uint8_t>& data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// Reads the header of the page at `pos` when a whole page stands there; `data` receives its data.
bool ReadPageAt(TStream& s, int64_t pos, TOggHeader& h, std::vector<uint8_t>* data) {
  const int64_t size = s.Size();
  std::memset(&h, 0, sizeof h);
  if (pos < 0 || size - pos < kOggFixedHeaderSize) return false;
  s.SetPosition(pos);
  s.ReadBuffer(&h, kOggFixedHeaderSize);
  if (!HasOggCapturePattern(h) || size - pos < GetPageHeaderSize(h)) return false;
  if (h.Segments) s.ReadBuffer(h.LacingValues, h.Segments);
  if (GetPageSize(h) > size - pos) return false;
  if (data) {
    data->resize(static_cast<size_t>(GetPageDataSize(h)));
    if (!data->empty()) s.ReadBuffer(data->data(), static_cast<int64_t>(data->size()));
  }
  return true;
}

// The header packets of one logical stream, assembled from its pages by their lacing values.
struct HeaderPackets {
  std::vector<std::vector<uint8_t>> packets;
  int64_t end = 0;        // behind the page where the last packet ends
  int64_t ownPages = 0;   // pages of the stream read
  std::vector<TOggHeader> ownHeaders;  // their headers
  int64_t pagesRead = 0;  // all pages read
  std::vector<uint8_t> foreign;  // whole pages of other streams met on the way
  bool clean = true;      // the last packet ends its page
};

bool AssemblePackets(TStream& s, int64_t start, int32_t serial, size_t count, HeaderPackets& out) {
  int64_t pos = start;
  std::vector<uint8_t> current, data;
  while (out.packets.size() < count) {
    TOggHeader h;
    if (!ReadPageAt(s, pos, h, &data)) return false;
    ++out.pagesRead;
    const int64_t pageSize = GetPageSize(h);
    if (h.Serial != serial) {
      s.SetPosition(pos);
      const size_t at = out.foreign.size();
      out.foreign.resize(at + static_cast<size_t>(pageSize));
      s.ReadBuffer(out.foreign.data() + at, pageSize);
      pos += pageSize;
      continue;
    }
    ++out.ownPages;
    out.ownHeaders.push_back(h);
    size_t offset = 0;
    for (int i = 0; i < h.Segments; ++i) {
      const uint8_t lace = h.LacingValues[i];
      current.insert(current.end(), data.begin() + static_cast<ptrdiff_t>(offset),
                     data.begin() + static_cast<ptrdiff_t>(offset + lace));
      offset += lace;
      if (lace < 255) {
        out.packets.push_back(std::move(current));
        current.clear();
        if (out.packets.size() == count) {
          out.clean = i == h.Segments - 1;
          break;
        }
      }
    }
    pos += pageSize;
  }
  out.end = pos;
  return true;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool ParsePictureBlock(const std::vector<uint8_t>& block, TOpusVorbisCoverArtInfo& info, const uint8_t** picture) {
  size_t p = 0;
  auto u32 = [&](uint32_t& v) {
    if (block.size() - p < 4) return false;
    v = BE32(block.data() + p);
    p += 4;
    return true;
  };
  auto text = [&](String& t) {
    uint32_t n;
    if (!u32(n) || block.size() - p < n) return false;
    t = rtl::Utf8Decode(std::string_view(reinterpret_cast<const char*>(block.data() + p), n));
    p += n;
    return true;
  };
  if (!u32(info.PictureType) || !text(info.MIMEType) || !text(info.Description) || !u32(info.Width) ||
      !u32(info.Height) || !u32(info.ColorDepth) || !u32(info.NoOfColors) || !u32(info.SizeOfPictureData))
    return false;
  if (block.size() - p < info.SizeOfPictureData) return false;
  *picture = block.data() + p;
  return true;
}


// ---------------------------------------------------------------------------------------------
// Base64

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    const uint32_t v = uint32_t(data[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::vector<uint8_t> Base64Decode(const uint8_t* text, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size / 4 * 3 + 3);
  uint32_t group = 0;
  int n = 0;
  // A group of 2 or 3 characters gives 1 or 2 bytes (at "=" or at the end of the text).
  auto flushPartial = [&] {
    if (n >= 2) out.push_back(static_cast<uint8_t>(group >> (6 * n - 8)));
    if (n == 3) out.push_back(static_cast<uint8_t>(group >> 2));
    group = 0;
    n = 0;
  };
  for (size_t i = 0; i < size; ++i) {
    const int8_t v = kReverse[text[i]];
    if (v < 0) {
      if (text[i] == '=') flushPartial();
      continue;
    }
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      n = 0;
    }
  }
  flushPartial();
  return out;
}

void EncodeStream(TStream& input, TMemoryStream& output) {
  const std::vector<uint8_t> bytes = ReadRest(input);
  const std::string text = Base64Encode(bytes.data(), bytes.size());
  if (!text.empty()) output.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void DecodeStream(TStream& input, TMemoryStream& output) {
  const std::vector<uint8_t> text = ReadRest(input);
  const std::vector<uint8_t> bytes = Base64Decode(text.data(), text.size());
  if (!bytes.empty()) output.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// TOpusTagFrame

TOpusTagFrame::TOpusTagFrame(TOpusTag* parent) : Stream(std::make_unique<TMemoryStream>()), Parent(parent) {}

int TOpusTagFrame::GetIndex() const {
  if (!Parent) return -1;
  for (size_t i = 0; i < Parent->Frames.size(); ++i)
    if (Parent->Frames[i].get() == this) return static_cast<int>(i);
  return -1;
}

String TOpusTagFrame::GetAsText() {
  switch (Format) {
    case otffCoverArt: return u"COVER ART BINARY " + Bytes2MB(Stream->Size());
    case otffBinary: return u"BINARY " + Bytes2MB(Stream->Size());
    case otffText: {
      String text = rtl::Utf8Decode(ValueOf(*this));
      Stream->SetPosition(0);
      AlreadyParsed = true;
      return text;
    }
    default: return String();
  }
}

bool TOpusTagFrame::SetAsText(const String& text) {
  SetValue(*this, rtl::Utf8Encode(text));
  Format = otffText;
  return true;
}

bool TOpusTagFrame::SetAsList(const rtl::TStringList& list) {
  std::string value;
  for (int i = 0; i < list.Count(); ++i) {
    value += rtl::Utf8Encode(list.Names(i)) + "\r\n";
    value += rtl::Utf8Encode(list.ValueFromIndex(i)) + "\r\n";
  }
  SetValue(*this, value);
  Format = otffText;
  return true;
}

bool TOpusTagFrame::GetAsList(rtl::TStringList& list) {
  list.Clear();
  if (Format != otffText) return false;
  const std::string_view value = ValueOf(*this);
  std::vector<String> lines;
  size_t start = 0;
  while (start < value.size()) {
    const size_t end = value.find("\r\n", start);
    const size_t stop = end == std::string_view::npos ? value.size() : end;
    lines.push_back(rtl::Utf8Decode(value.substr(start, stop - start)));
    start = end == std::string_view::npos ? value.size() : end + 2;
  }
  bool added = false;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    list.Add(lines[i] + u"=" + lines[i + 1]);
    added = true;
  }
  AlreadyParsed = true;
  Stream->SetPosition(0);
  return added;
}

void TOpusTagFrame::Clear() {
  Format = otffUnknown;
  Stream->Clear();
}

int64_t TOpusTagFrame::CalculateTotalFrameSize() const {
  return static_cast<int64_t>(rtl::Utf8Encode(Name).size()) + 1 + Stream->Size();
}

bool TOpusTagFrame::Assign(const TOpusTagFrame* source) {
  Clear();
  if (source) {
    Format = source->Format;
    SetValue(*this, ValueOf(*source));
    source->Stream->SetPosition(0);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TOpusTag: lists

TOpusTag::TOpusTag()
    : WritePadding(DefaultOpusWritePadding),
      PaddingSizeToWrite(DefaultOpusPaddingSizeToWrite),
      UpperCaseFieldNamesToWrite(DefaultOpusUpperCaseFieldNamesToWrite),
      ParsePlayTime(DefaultOpusParsePlayTime),
      DeepOpusBitRateScan(DefaultDeepOpusBitRateScan),
      ZeroPadding(DefaultOpusZeroPadding) {
  Clear();
  FillDefault();
}

TOpusTag::~TOpusTag() = default;

void TOpusTag::FillDefault() {
  auto page = [](TOggHeader& h, int32_t number) {
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.ID, "OggS", 4);
    h.PageNumber = number;
    h.Segments = 1;
    h.LacingValues[0] = 19;
  };
  page(Info.FPage, 1);
  page(Info.SPage, 2);
  std::memset(&Info.OpusParameters, 0, sizeof Info.OpusParameters);
  std::memcpy(Info.OpusParameters.ID, "OpusHead", 8);
  std::memcpy(Info.Tag.ID, "OpusTags", 8);
  Info.Tag.Fields = 0;
  std::memcpy(Info.VorbisTag.ID, "\x03vorbis", 7);
  std::memcpy(Info.TheoraHeader.ID, "\x81theora", 7);
  Info.SPagePos = 47;
}

void TOpusTag::Clear() {
  Frames.clear();  // the first block of 256 is taken by the first add
  FileName.clear();
  VendorString.clear();
  Loaded = false;
  std::memset(Info.ChannelMapping, 0, sizeof Info.ChannelMapping);
  FFileSize = 0;
}

int TOpusTag::FindFrame(const String& name) const {
  for (size_t i = 0; i < Frames.size(); ++i)
    if (rtl::SameText(Frames[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TOpusTagFrame* TOpusTag::AddFrame(const String& name) {
  try {
    if (Frames.size() == Frames.capacity()) Frames.reserve(Frames.capacity() + 256);
    Frames.push_back(std::make_unique<TOpusTagFrame>(this));
    Frames.back()->Name = name;
    return Frames.back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool TOpusTag::DeleteFrame(int frameIndex) {
  if (frameIndex < 0 || frameIndex >= Count()) return false;
  Frames.erase(Frames.begin() + frameIndex);
  return true;
}

void TOpusTag::DeleteAllFrames() { Frames.clear(); }

bool TOpusTag::DeleteFrameByName(const String& name) { return DeleteFrame(FindFrame(name)); }

int TOpusTag::FrameExists(const String& name) const { return FindFrame(name); }

int TOpusTag::FrameTypeCount(const String& name) const {
  return static_cast<int>(std::count_if(Frames.begin(), Frames.end(),
                                        [&](const auto& f) { return rtl::SameText(f->Name, name); }));
}

int TOpusTag::AddTextFrame(const String& name, const String& text) {
  TOpusTagFrame* f = AddFrame(name);
  if (!f) return -1;
  f->SetAsText(text);
  return Count() - 1;
}

void TOpusTag::SetTextFrameText(const String& name, const String& text) {
  const int i = FindFrame(name);
  if (i < 0) AddTextFrame(name, text);
  else Frames[static_cast<size_t>(i)]->SetAsText(text);
}

void TOpusTag::SetListFrameText(const String& name, const rtl::TStringList& list) {
  const int i = FindFrame(name);
  TOpusTagFrame* f = i < 0 ? AddFrame(name) : Frames[static_cast<size_t>(i)].get();
  if (f) f->SetAsList(list);
}

String TOpusTag::ReadFrameByNameAsText(const String& name) {
  const int i = FindFrame(name);
  return i < 0 ? String() : Frames[static_cast<size_t>(i)]->GetAsText();
}

bool TOpusTag::ReadFrameByNameAsList(const String& name, rtl::TStringList& list) {
  const int i = FindFrame(name);
  if (i < 0 || Frames[static_cast<size_t>(i)]->Format != otffText) return false;
  return Frames[static_cast<size_t>(i)]->GetAsList(list);
}

bool TOpusTag::AddBinaryFrame(const String& name, TStream& binaryStream) {
  if (!AddFrame(name)) return false;
  if (SetBinaryFrame(Count() - 1, binaryStream)) return true;
  DeleteFrame(Count() - 1);
  return false;
}

bool TOpusTag::SetBinaryFrame(int frameIndex, TStream& binaryStream) {
  if (frameIndex < 0 || frameIndex >= Count()) return false;
  try {
    const int64_t pos = binaryStream.Position();
    binaryStream.SetPosition(0);
    TOpusTagFrame& f = *Frames[static_cast<size_t>(frameIndex)];
    f.Stream->Clear();
    EncodeStream(binaryStream, *f.Stream);
    f.Stream->SetPosition(0);
    binaryStream.SetPosition(pos);
    f.Format = otffBinary;
    return true;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

bool TOpusTag::ReadBinaryFrame(int frameIndex, TStream& binaryStream) {
  if (frameIndex < 0 || frameIndex >= Count()) return false;
  try {
    const std::string_view v = ValueOf(*Frames[static_cast<size_t>(frameIndex)]);
    const std::vector<uint8_t> bytes = Base64Decode(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    if (!bytes.empty()) binaryStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return true;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

bool TOpusTag::ReadBinaryFrame(const String& name, TStream& binaryStream) {
  return ReadBinaryFrame(FindFrame(name), binaryStream);
}

void TOpusTag::RemoveEmptyFrames() {
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[static_cast<size_t>(i)]->Stream->Size() == 0) DeleteFrame(i);
}

void TOpusTag::ReSetAlreadyParsedState() {
  for (auto& f : Frames) f->AlreadyParsed = false;
}

// ---------------------------------------------------------------------------------------------
// TOpusTag: pictures

int TOpusTag::CoverArtCount() const {
  return static_cast<int>(
      std::count_if(Frames.begin(), Frames.end(), [](const auto& f) { return f->Format == otffCoverArt; }));
}

int TOpusTag::GetFrameIndexOfCoverArtIndex(int coverArtIndex) const {
  int n = 0;
  for (size_t i = 0; i < Frames.size(); ++i)
    if (Frames[i]->Format == otffCoverArt && n++ == coverArtIndex) return static_cast<int>(i);
  return -1;
}

void TOpusTag::DeleteAllCoverArts() {
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[static_cast<size_t>(i)]->Format == otffCoverArt) DeleteFrame(i);
}

int TOpusTag::AddCoverArtFrame(TStream* pictureStream, const TOpusVorbisCoverArtInfo& coverArtInfo) {
  if (!AddFrame(String(kPictureName))) return -1;
  const int index = Count() - 1;
  if (SetCoverArtFrame(index, pictureStream, coverArtInfo)) return index;
  DeleteFrame(index);
  return -1;
}

bool TOpusTag::SetCoverArtFrame(int index, TStream* pictureStream, const TOpusVorbisCoverArtInfo& coverArtInfo) {
  if (index < 0 || index >= Count()) return false;
  TOpusTagFrame& f = *Frames[static_cast<size_t>(index)];
  if (f.Name != kPictureName) return false;
  bool ok = false;
  try {
    std::string block;
    WriteBE32(block, coverArtInfo.PictureType);
    const std::string mime = rtl::Utf8Encode(rtl::LowerCase(coverArtInfo.MIMEType));
    const std::string description = rtl::Utf8Encode(coverArtInfo.Description);
    if (mime.size() > UINT32_MAX || description.size() > UINT32_MAX) throw rtl::EArgumentException("too long");
    WriteBE32(block, static_cast<uint32_t>(mime.size()));
    block += mime;
    WriteBE32(block, static_cast<uint32_t>(description.size()));
    block += description;
    WriteBE32(block, coverArtInfo.Width);
    WriteBE32(block, coverArtInfo.Height);
    WriteBE32(block, coverArtInfo.ColorDepth);
    WriteBE32(block, coverArtInfo.NoOfColors);
    if (pictureStream) {
      const int64_t pos = pictureStream->Position();
      pictureStream->SetPosition(0);
      const std::vector<uint8_t> picture = ReadRest(*pictureStream);
      pictureStream->SetPosition(pos);
      if (picture.size() > UINT32_MAX) throw rtl::EArgumentException("picture too large");
      WriteBE32(block, static_cast<uint32_t>(picture.size()));
      block.append(reinterpret_cast<const char*>(picture.data()), picture.size());
    }
    SetValue(f, Base64Encode(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
    ok = true;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  f.Format = otffCoverArt;
  return ok;
}

bool TOpusTag::GetCoverArtFromFrame(int index, TStream& pictureStream, TOpusVorbisCoverArtInfo& coverArtInfo) {
  coverArtInfo = TOpusVorbisCoverArtInfo{};
  if (index < 0 || index >= Count()) return false;
  const TOpusTagFrame& f = *Frames[static_cast<size_t>(index)];
  if (f.Name != kPictureName) return false;
  try {
    const std::string_view v = ValueOf(f);
    const std::vector<uint8_t> block = Base64Decode(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    const uint8_t* picture = nullptr;
    if (!ParsePictureBlock(block, coverArtInfo, &picture)) return false;
    if (coverArtInfo.SizeOfPictureData) pictureStream.WriteBuffer(picture, coverArtInfo.SizeOfPictureData);
    pictureStream.SetPosition(0);
    return true;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

bool TOpusTag::GetCoverArtInfo(int index, TOpusVorbisCoverArtInfo& coverArtInfo) {
  TMemoryStream scratch;
  return GetCoverArtFromFrame(index, scratch, coverArtInfo);
}

bool TOpusTag::Assign(const TOpusTag& source) {
  Clear();
  FileName = source.FileName;
  Format = source.Format;
  Loaded = source.Loaded;
  LoadGuard = source.LoadGuard;
  for (const auto& s : source.Frames) {
    TOpusTagFrame* f = AddFrame(s->Name);
    if (!f) return false;
    f->Assign(s.get());
  }
  return true;
}

int TOpusTag::CalculateTotalFramesSize() const {
  int64_t total = 0;
  for (const auto& f : Frames) total += 4 + f->CalculateTotalFrameSize();
  return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

int TOpusTag::CalculateTagSize(bool includePadding) {
  // Signature and the two counts; Vorbis adds its framing bit.
  const int64_t fixed = Format == ofTheora ? 15 : 16;
  int64_t total = fixed + CalculateTotalFramesSize() + static_cast<int64_t>(rtl::Utf8Encode(VendorString).size()) +
                  (Format == ofOpus ? VorbisData.Size() : 0);
  if (!includePadding) {
    const int i = FindFrame(String(kPaddingName));
    if (i >= 0) total -= 4 + Frames[static_cast<size_t>(i)]->CalculateTotalFrameSize();
  }
  return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

// ---------------------------------------------------------------------------------------------
// Loading

int TOpusTag::LoadFromFile(const String& fileName) {
  Loaded = false;
  Format = ofUnknown;
  if (!rtl::FileExists(fileName)) return kResultCannotOpen;
  std::unique_ptr<rtl::TFileStream> file = OpenFileOrNull(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  if (!file) return kResultCannotOpen;
  return LoadFromFile(fileName, *file);
}

int TOpusTag::LoadFromFile(const String& fileName, TStream& file) {
  file.SetPosition(0);
  const int result = LoadFromStream(file);
  if (result == kResultOk) FileName = fileName;
  return result;
}

int TOpusTag::LoadFromStream(TStream& stream) {
  Loaded = false;
  Format = ofUnknown;
  Clear();
  int64_t pos = 0;
  try {
    FFileSize = stream.Size();
    pos = stream.Position();
    stream.SetPosition(0);
    GetInfo(stream);
  } catch (const rtl::Exception&) {
    Loaded = false;
  } catch (const std::bad_alloc&) {
    Loaded = false;
  }
  try {
    stream.SetPosition(pos);
  } catch (const rtl::Exception&) {
  }
  return Loaded ? kResultOk : kResultError;
}

bool TOpusTag::GetInfo(TStream& source) {
  const int64_t id3 = GetStackedID3v2SizeAtStart(source);
  Info.ID3v2Size = id3;
  Info.FileSize = source.Size();
  Info.ForeignPages.clear();
  Info.HeaderPagesClean = true;
  Info.OwnHeaderPages = 0;
  Info.OwnHeaderPageHeaders.clear();
  Info.CommentPacketSize = 0;

  TOggHeader first;
  std::vector<uint8_t> data;
  if (!ReadPageAt(source, id3, first, &data)) return false;
  FirstOGGPage.Clear();
  if (!data.empty()) FirstOGGPage.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  FirstOGGPage.SetPosition(0);
  int64_t pos = id3 + GetPageSize(first);
  Info.SPagePos = Info.TagEndPos = pos;

  // The comment header: Opus and Vorbis on the next page of the first page's stream, Theora on a
  // page of its own among the first pages.
  TOggFormat found = ofUnknown;
  TOggHeader h;
  int64_t pagesBefore = 1;
  for (int k = 0; k < kHeaderSearchPages && found == ofUnknown; ++k) {
    if (!ReadPageAt(source, pos, h, &data)) return false;
    const bool fresh = (h.TypeFlag & 1) == 0;
    if (fresh && h.Serial == first.Serial && StartsWith(data, "OpusTags")) found = ofOpus;
    else if (fresh && h.Serial == first.Serial && StartsWith(data, "\x03vorbis")) found = ofVorbis;
    else if (fresh && StartsWith(data, "\x81theora")) found = ofTheora;
    if (found == ofUnknown) {
      pos += GetPageSize(h);
      ++pagesBefore;
    }
  }
  if (found == ofUnknown) return false;
  Format = found;
  Info.SPagePos = pos;
  Info.Serial = h.Serial;
  Info.CommentPageNumber = h.PageNumber;

  // The identification header is the first page's packet (zero-filled where it is shorter).
  auto takeIdentification = [&](void* record, size_t size) {
    std::memset(record, 0, size);
    const size_t n = static_cast<size_t>(std::min<int64_t>(FirstOGGPage.Size(), static_cast<int64_t>(size)));
    if (n) std::memcpy(record, FirstOGGPage.Data(), n);
  };
  if (Format == ofOpus) takeIdentification(&Info.OpusParameters, sizeof Info.OpusParameters);
  else if (Format == ofVorbis) takeIdentification(&Info.VorbisParameters, sizeof Info.VorbisParameters);

  HeaderPackets headers;
  if (!AssemblePackets(source, pos, Info.Serial, Format == ofOpus ? 1 : 2, headers)) return false;
  Info.TagEndPos = headers.end;
  Info.OwnHeaderPages = headers.ownPages;
  Info.OwnHeaderPageHeaders = std::move(headers.ownHeaders);
  Info.CommentPacketSize = static_cast<int64_t>(headers.packets[0].size());
  Info.ForeignPages = std::move(headers.foreign);
  Info.HeaderPagesClean = headers.clean;
  Info.HeaderOggPageCount = pagesBefore + headers.pagesRead;
  VorbisData.Clear();
  if (Format != ofOpus && !headers.packets[1].empty())
    VorbisData.WriteBuffer(headers.packets[1].data(), static_cast<int64_t>(headers.packets[1].size()));
  VorbisData.SetPosition(0);
  if (!ReadTag(headers.packets[0], Format == ofOpus ? 8 : 7)) {
    Frames.clear();
    return false;
  }
  Loaded = true;

  if (ParsePlayTime && (Format == ofVorbis || Format == ofOpus)) {
    Info.SampleCount = GetSamples(source);
    Info.PlayTime = GetPlayTime();
    Info.BitRate = 0;
    if (Format == ofVorbis && Info.VorbisParameters.BitRateNominal != 0) {
      Info.BitRate = Info.VorbisParameters.BitRateNominal / 1000;
    } else if (Info.PlayTime > 0) {
      double bytes = static_cast<double>(Info.FileSize - Info.TagEndPos);
      if (DeepOpusBitRateScan) {
        int64_t sum = 0;
        for (int64_t p = Info.TagEndPos; ReadPageAt(source, p, h, nullptr); p += GetPageSize(h))
          sum += GetPageDataSize(h);
        bytes = static_cast<double>(sum);
      }
      Info.BitRate = static_cast<int32_t>(rtl::Round(bytes / Info.PlayTime / 125));
    }
  }
  return true;
}

bool TOpusTag::ReadTag(const std::vector<uint8_t>& packet, size_t signatureSize) {
  size_t p = signatureSize;
  auto u32 = [&](uint32_t& v) {
    if (packet.size() < p || packet.size() - p < 4) return false;
    v = LE32(packet.data() + p);
    p += 4;
    return true;
  };
  uint32_t vendorLength = 0;
  if (!u32(vendorLength) || packet.size() - p < vendorLength) return false;
  VendorString = rtl::Utf8Decode(std::string_view(reinterpret_cast<const char*>(packet.data() + p), vendorLength));
  p += vendorLength;
  uint32_t count = 0;
  if (!u32(count)) return false;
  Info.Tag.Fields = static_cast<int32_t>(count);
  for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
    uint32_t length = 0;
    if (!u32(length) || packet.size() - p < length) return false;
    SetTagItem(packet.data() + p, length);
    p += length;
  }
  // Behind the Opus comments: zero padding (dropped), or data that editors keep when the lowest bit
  // of its first byte is set.
  if (Format == ofOpus && p < packet.size() && (packet[p] & 1)) {
    VorbisData.Clear();
    VorbisData.WriteBuffer(packet.data() + p, static_cast<int64_t>(packet.size() - p));
    VorbisData.SetPosition(0);
  }
  return true;
}

void TOpusTag::SetTagItem(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t eq = bytes.find('=');
  if (eq == std::string_view::npos) return;
  const String name = rtl::Utf8Decode(UpperAscii(std::string(bytes.substr(0, eq))));
  TOpusTagFrame* f = AddFrame(name);
  if (!f) return;
  SetValue(*f, bytes.substr(eq + 1));
  f->Format = name == kPictureName ? otffCoverArt : otffText;
}

int64_t TOpusTag::GetSamples(TStream& stream) const {
  const int64_t size = stream.Size();
  const int64_t start = std::max<int64_t>(0, size - kLastPageWindow);
  stream.SetPosition(start);
  const std::vector<uint8_t> tail = ReadRest(stream);
  // The last page of the edited stream; the last page of any stream when none is there.
  std::optional<int64_t> any;
  for (size_t i = tail.size() >= 4 ? tail.size() - 4 + 1 : 0; i-- > 0;) {
    if (std::memcmp(tail.data() + i, "OggS", 4) != 0 || tail.size() - i < 18) continue;
    const int64_t granule = static_cast<int64_t>(LE64(tail.data() + i + 6));
    const int32_t serial = static_cast<int32_t>(LE32(tail.data() + i + 14));
    if (serial == Info.Serial) return granule;
    if (!any) any = granule;
  }
  return any.value_or(0);
}

double TOpusTag::GetPlayTime() const {
  if (Format == ofVorbis) {
    if (Info.SampleCount > 0)
      return Info.VorbisParameters.SampleRate > 0
                 ? static_cast<double>(Info.SampleCount) / Info.VorbisParameters.SampleRate
                 : 0;
    // The nominal rate counts all channels together.
    if (Info.VorbisParameters.BitRateNominal > 0 && Info.VorbisParameters.ChannelMode > 0)
      return static_cast<double>(Info.FileSize - Info.ID3v2Size) / (Info.VorbisParameters.BitRateNominal / 1000.0) /
             125;
    return 0;
  }
  // The granule position counts the pre-skip, the decoder's priming samples that are never played.
  if (Format == ofOpus) {
    const int64_t played = Info.SampleCount - int64_t(Info.OpusParameters.PreSkip);
    return played > 0 ? static_cast<double>(played) / 48000 : 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Writing

void TOpusTag::BuildTag(TMemoryStream& stream, uint32_t paddingSize) {
  switch (Format) {
    case ofVorbis: stream.WriteBuffer(Info.VorbisTag.ID, 7); break;
    case ofTheora: stream.WriteBuffer(Info.TheoraHeader.ID, 7); break;
    default: stream.WriteBuffer(Info.Tag.ID, 8); break;
  }
  const std::string vendor = rtl::Utf8Encode(VendorString);
  WriteLE32(stream, static_cast<uint32_t>(vendor.size()));
  if (!vendor.empty()) stream.WriteBuffer(vendor.data(), static_cast<int64_t>(vendor.size()));
  WriteLE32(stream, static_cast<uint32_t>(Frames.size()));
  for (const auto& f : Frames) {
    std::string name = rtl::Utf8Encode(f->Name);
    if (UpperCaseFieldNamesToWrite) name = UpperAscii(name);
    const std::string_view value = ValueOf(*f);
    WriteLE32(stream, static_cast<uint32_t>(name.size() + 1 + value.size()));
    name += '=';
    stream.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
    if (!value.empty()) stream.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
  }
  if (Format == ofVorbis) {
    const uint8_t framing = 1;
    stream.WriteBuffer(&framing, 1);
  }
  if (Format == ofOpus && VorbisData.Size() > 0) stream.WriteBuffer(VorbisData.Data(), VorbisData.Size());
  if (paddingSize) {
    const std::vector<uint8_t> zeros(paddingSize);
    stream.WriteBuffer(zeros.data(), paddingSize);
  }
  stream.SetPosition(0);
}

bool TOpusTag::AdjustPadding(int tagSize) {
  TOGGStream sizer(nullptr);
  auto wrapped = [&](bool withPadding) { return sizer.CalculateWrappedStreamSize(CalculateTagSize(withPadding)); };
  auto paddingFrame = [&]() -> TOpusTagFrame* {
    const int i = FindFrame(String(kPaddingName));
    return i < 0 ? nullptr : Frames[static_cast<size_t>(i)].get();
  };
  bool w = WritePadding;
  int p = PaddingSizeToWrite;
  if (!w || p == 0) {
    DeleteFrameByName(String(kPaddingName));
    w = false;
  } else if (p < 13) {
    p = 13;
  }
  if (wrapped(false) == tagSize) {
    DeleteFrameByName(String(kPaddingName));
    return true;
  }
  if (!w) return false;
  int s = wrapped(true);
  if (s == tagSize) return true;
  const TOpusTagFrame* padding = paddingFrame();
  const int64_t a = padding ? padding->CalculateTotalFrameSize() : 0;
  // The wrapped size with a padding text of `textBytes` bytes, computed without rebuilding the
  // comment for each step (the text may be long).
  const String text = padding ? rtl::Utf8Decode(ValueOf(*padding)) : String();
  const int64_t others = CalculateTagSize(false);
  const int64_t nameBytes = padding ? static_cast<int64_t>(rtl::Utf8Encode(padding->Name).size()) + 1 : 8;
  auto sizeWith = [&](int64_t textBytes) {
    return sizer.CalculateWrappedStreamSize(
        static_cast<int>(std::min<int64_t>(others + 4 + nameBytes + textBytes, INT32_MAX)));
  };
  bool result = false;
  if (tagSize - s <= p) {
    if (s < tagSize && tagSize > 12 && a < p) {
      // Grow: one "#" more at a time while the budget allows.
      const int64_t textBytes = static_cast<int64_t>(rtl::Utf8Encode(text).size());
      int64_t added = 0;
      bool dropped = false;
      for (;;) {
        ++added;
        if (static_cast<int64_t>(text.size()) + added + 12 > p) {
          dropped = true;
          break;
        }
        s = sizeWith(textBytes + added);
        if (s >= tagSize) break;
      }
      if (dropped) DeleteFrameByName(String(kPaddingName));
      else SetTextFrameText(String(kPaddingName), text + String(static_cast<size_t>(added), u'#'));
      result = !dropped && s == tagSize;
    } else if (s > tagSize && a > 0) {
      // Shrink: one character less at a time.
      std::vector<int64_t> prefixBytes(text.size() + 1, 0);
      for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const int64_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : (c >= 0xD800 && c < 0xDC00) ? 4 : (c >= 0xDC00 && c < 0xE000) ? 0 : 3;
        prefixBytes[i + 1] = prefixBytes[i] + n;
      }
      for (size_t k = text.size(); k-- > 0;) {
        if (k == 0) {
          DeleteFrameByName(String(kPaddingName));
          s = wrapped(true);
          break;
        }
        s = sizeWith(prefixBytes[k]);
        if (s <= tagSize) {
          SetTextFrameText(String(kPaddingName), text.substr(0, k));
          break;
        }
      }
      result = s == tagSize;
    }
  }
  if (!result && w) {
    // One fresh padding comment for the next save.
    DeleteFrameByName(String(kPaddingName));
    AddTextFrame(String(kPaddingName), String(static_cast<size_t>(p - 11), u'#'));
  }
  return result;
}

int TOpusTag::SaveToFile(const String& fileName) { return Save(nullptr, fileName); }

int TOpusTag::SaveToStream(TStream& stream) { return Save(&stream, String()); }

void TOpusTag::BuildHeaderPages(TOpusTag& t2, TOGGStream& wrapper, TMemoryStream& pages, bool& inPlace) {
  const int64_t room = t2.Info.TagEndPos - t2.Info.SPagePos - static_cast<int64_t>(t2.Info.ForeignPages.size());
  const int tagSize = static_cast<int>(std::clamp<int64_t>(room, 0, INT32_MAX));
  const uint32_t startNumber = static_cast<uint32_t>(t2.Info.CommentPageNumber);
  const int64_t setupSize = VorbisData.Size();
  TMemoryStream packet;
  int written = 0;
  // The comment packet in `packet`, the setup header behind it, wrapped into pages from the
  // comment's page number on.
  const auto wrapVorbis = [&] {
    const int64_t commentSize = packet.Size();
    packet.SetPosition(commentSize);
    VorbisData.SetPosition(0);
    packet.CopyFrom(VorbisData, setupSize);
    packet.SetPosition(0);
    wrapper.FirstOGGHeader.PageNumber = static_cast<int32_t>(startNumber);
    return wrapper.CreateTagStreamVorbis(static_cast<int>(std::min<int64_t>(commentSize, INT32_MAX)), packet, pages);
  };
  const bool paddingComment = WritePadding && PaddingSizeToWrite != 0;
  if (ZeroPadding && !paddingComment && Format != ofTheora) {
    // Zero bytes behind the comments take what the comments leave of their room, or give a rebuilt
    // packet room for the next edits. Opus data to keep stands at the packet's end: never padded.
    DeleteFrameByName(String(kPaddingName));
    if (FillOldHeaderPages(t2, packet, pages)) {
      inPlace = true;
      return;
    }
    const bool kept = Format == ofOpus && VorbisData.Size() > 0;
    const int64_t padding = kept ? 0 : PaddingForNewRoom(t2.FileSize());
    packet.Clear();
    BuildTag(packet, static_cast<uint32_t>(padding));
    if (Format == ofOpus) {
      written = wrapper.CreateTagStream(packet, pages, startNumber);
    } else {
      written = wrapVorbis();
    }
  } else if (Format == ofOpus) {
    AdjustPadding(tagSize);
    BuildTag(packet, 0);
    written = wrapper.CreateTagStream(packet, pages, startNumber);
  } else {
    int padding = 0;
    if (Format == ofVorbis) {
      DeleteFrameByName(String(kPaddingName));
      const bool w = WritePadding;
      const int p = PaddingSizeToWrite;
      const int c = CalculateTagSize(false);
      auto wrapped = [&](int i) {
        return wrapper.CalculateWrappedStreamSizeVorbis(c + i, static_cast<int>(setupSize + c + i));
      };
      bool fits = (w && p > 0) ? tagSize >= wrapped(0) : tagSize == wrapped(0);
      if (fits) {
        int i = 0;
        int s = wrapped(0);
        while (s < tagSize && i < p) s = wrapped(++i);
        fits = s == tagSize;
        padding = i;
      }
      if (!fits) {
        padding = w ? p : 0;
        if (w) wrapper.CalculateWrappedStreamSizeEx(c, static_cast<int>(setupSize), padding);
        if (padding < 0) padding = 0;
      }
    }
    BuildTag(packet, static_cast<uint32_t>(padding));
    written = wrapVorbis();
  }
  if (written <= 0) throw SaveFailure{kResultError};
  t2.Info.DataPageNumberStartsFrom = int64_t(startNumber) + written - 1;
  inPlace = pages.Size() == room;
}

int64_t TOpusTag::PaddingForNewRoom(int64_t fileSize) const {
  if (PaddingSizeToWrite <= 0) return 0;
  const int64_t share = std::min<int64_t>(std::max<int64_t>(fileSize, 0) / 1000, 1 << 20);
  return int64_t(PaddingSizeToWrite) + share / 1024 * 1024;
}

int64_t TOpusTag::PaddingToKeep(int64_t fileSize) const {
  return std::max(PaddingForNewRoom(fileSize), 10240 + std::max<int64_t>(fileSize, 0) / 100);
}

bool TOpusTag::FillOldHeaderPages(TOpusTag& t2, TMemoryStream& packet, TMemoryStream& pages) {
  const TFileInfo& old = t2.Info;
  // Pages of other streams among the header pages (a multiplexed file) are not laid out again here.
  if (!old.ForeignPages.empty() || old.OwnHeaderPageHeaders.empty()) return false;
  packet.Clear();
  BuildTag(packet, 0);
  const int64_t content = packet.Size();
  const int64_t room = old.CommentPacketSize;
  if (content > room) return false;
  if (content < room) {
    // Kept Opus data must end the packet as it was; a packet that would keep too much room is
    // rebuilt smaller.
    if (Format == ofOpus && VorbisData.Size() > 0) return false;
    if (room - content > PaddingToKeep(t2.FileSize())) return false;
  }
  // The packet of the old size has the old lacing values, so each old page takes as many bytes as
  // before: the headers stay as they are but for their checksums.
  packet.SetPosition(content);
  if (room > content) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(room - content), 0);
    packet.WriteBuffer(zeros.data(), static_cast<int64_t>(zeros.size()));
  }
  if (Format == ofVorbis) {
    VorbisData.SetPosition(0);
    packet.CopyFrom(VorbisData, VorbisData.Size());
  }
  int64_t total = 0;
  for (const TOggHeader& h : old.OwnHeaderPageHeaders) total += GetPageDataSize(h);
  if (total != packet.Size()) return false;
  packet.SetPosition(0);
  TMemoryStream page;
  for (TOggHeader h : old.OwnHeaderPageHeaders) {
    h.Checksum = 0;
    page.Clear();
    page.WriteBuffer(&h, GetPageHeaderSize(h));
    page.CopyFrom(packet, GetPageDataSize(h));
    SetCRC(page, h);
    page.SetPosition(0);
    pages.CopyFrom(page, page.Size());
  }
  t2.Info.DataPageNumberStartsFrom = int64_t(old.CommentPageNumber) + old.OwnHeaderPages - 1;
  return true;
}

int TOpusTag::Save(TStream* stream, const String& fileName) {
  if (const int refused = stream ? LoadGuard.Refusal(*stream, kResultCannotOpen, kResultCannotWrite)
                                 : LoadGuard.Refusal(fileName, kResultCannotOpen, kResultCannotWrite))
    return refused;
  return Guarded([&]() -> int {
    // A new target (a missing file, an empty stream) starts with a first page of its own.
    const bool isNew = stream ? stream->Size() == 0 : !rtl::FileExists(fileName);
    TMemoryStream created;
    std::unique_ptr<rtl::TFileStream> file;
    if (isNew) {
      TOggHeader h = Info.FPage;
      const bool keptPage = FirstOGGPage.Size() > 0;
      if (keptPage && (FirstOGGPage.Size() < 8 || std::memcmp(FirstOGGPage.Data(), "OpusHead", 8) != 0))
        return kResultNoComments;
      TMemoryStream data;
      if (keptPage) data.WriteBuffer(FirstOGGPage.Data(), FirstOGGPage.Size());
      else data.WriteBuffer(&Info.OpusParameters, sizeof Info.OpusParameters);
      if (data.Size() > 255) return kResultNoComments;
      h.TypeFlag = 2;
      h.PageNumber = 0;
      h.AbsolutePosition = 0;
      h.Checksum = 0;
      h.Segments = 1;
      h.LacingValues[0] = static_cast<uint8_t>(data.Size());
      created.WriteBuffer(&h, GetPageHeaderSize(h));
      data.SetPosition(0);
      created.CopyFrom(data, data.Size());
      SetCRC(created, h);
      if (stream) {
        created.SetPosition(0);
        stream->CopyFrom(created, created.Size());
      }
    } else if (!stream) {
      file = OpenFileOrNull(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
      if (!file) return kResultCannotOpen;
    }
    TStream& source = stream ? *stream : (isNew ? static_cast<TStream&>(created) : *file);

    // The target as it stands decides where the new pages go.
    TOpusTag t2;
    t2.ParsePlayTime = false;
    t2.LoadFromStream(source);
    if (isNew) {
      t2.Format = ofOpus;
      t2.Info.SPagePos = t2.Info.TagEndPos = source.Size();
      t2.Info.Serial = 0;
      t2.Info.CommentPageNumber = 1;
      t2.Info.OwnHeaderPages = 0;
      t2.Info.OwnHeaderPageHeaders.clear();
      t2.Info.CommentPacketSize = 0;
      t2.Info.ForeignPages.clear();
      t2.Info.HeaderPagesClean = true;
    } else if (!t2.Loaded || t2.Format == ofUnknown) {
      return kResultNoComments;
    }
    // Packets of the stream after the header packets on the same page: no layout to rebuild safely.
    if (!t2.Info.HeaderPagesClean) return kResultError;

    source.SetPosition(isNew ? 0 : t2.Info.SPagePos);
    TOGGStream wrapper(&source);
    wrapper.FStream = nullptr;
    file.reset();

    Format = t2.Format;
    if (!t2.VendorString.empty()) VendorString = t2.VendorString;
    else if (VendorString.empty()) VendorString = u"Unknown vendor";
    VorbisData.Clear();
    t2.VorbisData.SetPosition(0);
    VorbisData.CopyFrom(t2.VorbisData, t2.VorbisData.Size());
    // Only the layout of the target is needed from here on: its comments (a picture of tens of
    // megabytes among them) would be held beside the new pages and the rebuilt copy.
    t2.DeleteAllFrames();
    t2.VorbisData.Clear();

    TMemoryStream pages;
    bool inPlace = false;
    BuildHeaderPages(t2, wrapper, pages, inPlace);

    if (isNew && !stream) {
      const bool ok = rtl::SafeReplaceFile(
          fileName,
          [&](TStream& out) {
            created.SetPosition(0);
            out.CopyFrom(created, created.Size());
            pages.SetPosition(0);
            out.CopyFrom(pages, pages.Size());
          },
          u"~");
      return ok ? kResultOk : kResultCannotCreate;
    }
    return RebuildFile(fileName, t2.Info, pages, stream, inPlace);
  });
}

namespace {

// The pages behind the header, renumbered by `delta` where they belong to the edited stream.
void CopyFollowingPages(TStream& source, TStream& destination, const TFileInfo& info, int64_t delta) {
  source.SetPosition(info.TagEndPos);
  if (delta == 0) {
    if (&source != &destination) destination.CopyFrom(source, source.Size() - info.TagEndPos);
    return;
  }
  TOGGStream pager(&source);
  pager.FirstOGGHeader.Serial = info.Serial;
  if (!pager.ReNumberPagesTheora(delta, source, destination)) throw SaveFailure{kResultError};
}

}  // namespace

int TOpusTag::RebuildFile(const String& fileName, const TFileInfo& info, TMemoryStream& pages, TStream* stream,
                          bool inPlace) {
  const int64_t delta = info.DataPageNumberStartsFrom + 1 - (int64_t(info.CommentPageNumber) + info.OwnHeaderPages);
  auto writeHeader = [&](TStream& out) {
    pages.SetPosition(0);
    out.CopyFrom(pages, pages.Size());
    if (!info.ForeignPages.empty())
      out.WriteBuffer(info.ForeignPages.data(), static_cast<int64_t>(info.ForeignPages.size()));
  };
  auto rebuild = [&](TStream& src, TStream& out) {
    src.SetPosition(0);
    out.CopyFrom(src, info.SPagePos);
    writeHeader(out);
    CopyFollowingPages(src, out, info, delta);
  };
  auto patch = [&](TStream& target) {
    target.SetPosition(info.SPagePos);
    writeHeader(target);
    CopyFollowingPages(target, target, info, delta);
  };
  return Guarded([&]() -> int {
    if (stream) {
      if (inPlace && delta == 0) {
        // Only the header pages change: they are written where they stand.
        patch(*stream);
        stream->SetPosition(0);
        return kResultOk;
      }
      // A view of the file takes the new header pages as a move of the pages behind them: those are
      // read once (and held) only when they are renumbered, and never copied here.
      auto* view = dynamic_cast<rtl::TOverlayStream*>(stream);
      if (view && !view->Shifted()) {
        const int64_t header = pages.Size() + static_cast<int64_t>(info.ForeignPages.size());
        if (delta != 0) view->WillWrite(view->Size() - info.TagEndPos);
        const int64_t growth = info.SPagePos + header - info.TagEndPos;
        if (growth != 0) view->Shift(info.TagEndPos, growth);
        TFileInfo moved = info;
        moved.TagEndPos = info.SPagePos + header;
        view->SetPosition(info.SPagePos);
        writeHeader(*view);
        CopyFollowingPages(*view, *view, moved, delta);
        view->SetPosition(0);
        return kResultOk;
      }
      // A memory stream takes the new header pages, grown into the rebuilt file, as its block: a
      // rebuilt copy beside them would hold the comments (a picture among them) a second time.
      if (auto* memory = TMemoryStream::Plain(*stream)) {
        const int64_t header = pages.Size();
        pages.Reserve(info.SPagePos + header + static_cast<int64_t>(info.ForeignPages.size()) + stream->Size() -
                      info.TagEndPos);
        stream->SetPosition(0);
        stream->ReadBuffer(pages.ReplaceRange(0, 0, info.SPagePos), info.SPagePos);
        pages.Seek(0, rtl::soEnd);
        if (!info.ForeignPages.empty())
          pages.WriteBuffer(info.ForeignPages.data(), static_cast<int64_t>(info.ForeignPages.size()));
        CopyFollowingPages(*stream, pages, info, delta);
        memory->TakeOver(pages);
        memory->SetPosition(0);
        return kResultOk;
      }
      // Renumbered pages behind header pages of the old size too: their room is what the new
      // ones fill, so the rebuild lays out what a patch of a copy would.
      savesteps::RebuildStream(*stream, rebuild);
      return kResultOk;
    }
    if (!rtl::FileExists(fileName)) return kResultCannotOpen;
    if (inPlace) {
      std::unique_ptr<rtl::TFileStream> target = OpenFileOrNull(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
      if (!target) return kResultCannotWrite;
      patch(*target);
      return kResultOk;
    }
    try {
      rtl::TFileStream exclusive(fileName, rtl::fmOpenReadWrite | rtl::fmShareExclusive);
    } catch (const rtl::Exception&) {
      return kResultCannotWrite;
    }
    std::unique_ptr<rtl::TFileStream> source = OpenFileOrNull(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    if (!source) return kResultCannotOpen;
    std::unique_ptr<rtl::TSafeFileReplace> output;
    try {
      output = std::make_unique<rtl::TSafeFileReplace>(fileName, u"~", source.get());
    } catch (const rtl::Exception&) {
      return kResultCannotCreate;
    }
    rebuild(*source, output->Stream());
    try {
      output->Commit();
    } catch (const rtl::Exception&) {
      return kResultCannotCreate;
    }
    return kResultOk;
  });
}

// ---------------------------------------------------------------------------------------------
// Removal

namespace {

void KeepOnlyEncoder(TOpusTag& tag, int32_t paddingSize) {
  for (int i = tag.Count() - 1; i >= 0; --i)
    if (tag.Frames[static_cast<size_t>(i)]->Name != u"ENCODER") tag.DeleteFrame(i);
  tag.PaddingSizeToWrite = paddingSize;
}

}  // namespace

int RemoveOpusTagFromFile(const String& fileName, int32_t paddingSize) {
  TOpusTag tag;
  tag.LoadFromFile(fileName);
  if (!tag.Loaded) return kResultError;
  KeepOnlyEncoder(tag, paddingSize);
  return tag.SaveToFile(fileName);
}

int RemoveOpusTagFromStream(TStream& stream, int32_t paddingSize) {
  TOpusTag tag;
  stream.SetPosition(0);
  tag.LoadFromStream(stream);
  if (!tag.Loaded) return kResultError;
  KeepOnlyEncoder(tag, paddingSize);
  return tag.SaveToStream(stream);
}

}  // namespace tags::formats
