#include "tags/formats/FlacTags.hpp"
#include "tags/formats/SaveGuard.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <typeinfo>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/BufferedStream.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::formats {

using rtl::Bytes;
using rtl::String;
using rtl::TMemoryStream;
using rtl::TStream;
using namespace tags::id3;

uint32_t FlacDefaultPaddingSizeToWrite = 4092;
const char* const FlacDefaultVendor = "reference libFLAC 1.1.0 20030126";

namespace {

using savesteps::Guarded;
using savesteps::SaveFailure;


constexpr int kResultOk = 0;
constexpr int kResultOnlyStreamInfo = 1;
constexpr int kResultCannotOpen = 4;
constexpr int kResultCannotCreate = 6;
constexpr int kResultOggNotFlac = 7;
constexpr int kResultNotFlac = 8;
constexpr int kResultLocked = 9;
constexpr int kResultError = 0xFFFF;
// A native or Ogg FLAC first page: 27-byte header, one lacing value, the 51-byte first packet.
constexpr int64_t kOggFlacFirstPageSize = 79;

// Thrown inside the writers to end a save with a given result code.
void AppendBytes(TMemoryStream& m, const void* p, int64_t n) {
  if (n > 0) m.WriteBuffer(p, n);
}

void WriteBlockHeader(TStream& s, uint8_t typeByte, int64_t length) {
  if (length < 0 || length > kFlacMaxBlockLength) throw SaveFailure{kResultError};
  uint8_t h[4] = {typeByte, 0, 0, 0};
  PutBE24(h + 1, static_cast<uint32_t>(length));
  s.WriteBuffer(h, 4);
}

void WriteZeros(TStream& s, int64_t n) {
  static const uint8_t zeros[4096] = {};
  while (n > 0) {
    const int64_t k = std::min<int64_t>(n, sizeof zeros);
    s.WriteBuffer(zeros, k);
    n -= k;
  }
}

// Whether the next `length` bytes of the stream are those `m` holds; reads them a piece at a time
// (a picture of megabytes is not held twice), and only when the lengths agree.
bool SameBytesAhead(TStream& s, int64_t length, TMemoryStream* m) {
  if (!m || m->Size() != length) return false;
  uint8_t piece[16384];
  for (int64_t done = 0; done < length;) {
    const int64_t n = std::min<int64_t>(length - done, sizeof piece);
    s.ReadBuffer(piece, n);
    if (std::memcmp(piece, m->Data() + done, size_t(n)) != 0) return false;
    done += n;
  }
  return true;
}

// Decodes a PICTURE block's data; false when a length runs past the block.
bool DecodePicture(TMemoryStream* data, TFlacTagCoverArtInfo& info) {
  const uint8_t* p = data ? data->Data() : nullptr;
  const uint64_t size = data ? static_cast<uint64_t>(data->Size()) : 0;
  uint64_t pos = 0;
  auto u32 = [&](uint32_t& v) {
    if (size - pos < 4) return false;
    v = BE32(p + pos);
    pos += 4;
    return true;
  };
  uint32_t len = 0;
  if (!u32(info.PictureType) || !u32(len) || size - pos < len) return false;
  info.MIMEType = rtl::Latin1Decode(p + pos, len);
  pos += len;
  if (!u32(len) || size - pos < len) return false;
  info.Description = rtl::Utf8Decode(std::string_view(reinterpret_cast<const char*>(p + pos), len));
  pos += len;
  if (!u32(info.Width) || !u32(info.Height) || !u32(info.ColorDepth) || !u32(info.NoOfColors) || !u32(len) ||
      size - pos < len)
    return false;
  info.PictureData = len ? p + pos : nullptr;
  info.SizeOfPictureData = len;
  return true;
}

void ResetCoverArtInfo(TFlacTagCoverArtInfo& info) { info = TFlacTagCoverArtInfo{}; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Where the metadata blocks are read from: the stream itself (native FLAC) or the joined data of the
// pages that follow the first page (Ogg FLAC).
class TFlacBlockSource {
public:
  virtual ~TFlacBlockSource() = default;
  virtual TStream& Stream() = 0;
  // True when `count` bytes can be read from the current position.
  virtual bool Ensure(int64_t count) = 0;
  // The position in the file where the metadata ends.
  virtual int64_t EndPosition() = 0;
};

namespace {

class TNativeBlockSource : public TFlacBlockSource {
public:
  explicit TNativeBlockSource(TStream& s) : FStream(s), FSize(s.Size()) {}
  TStream& Stream() override { return FStream; }
  bool Ensure(int64_t count) override { return FSize - FStream.Position() >= count; }
  int64_t EndPosition() override { return FStream.Position(); }

private:
  TStream& FStream;
  int64_t FSize;
};

class TOggBlockSource : public TFlacBlockSource {
public:
  // `file` stands at the start of the second page; `serial` is the FLAC stream's.
  TOggBlockSource(TStream& file, int32_t serial) : FFile(file), FPager(&file), FSerial(serial) {}
  TStream& Stream() override { return FJoined; }
  bool Ensure(int64_t count) override {
    while (FJoined.Size() - FJoined.Position() < count) {
      TOggHeader h;
      TMemoryStream page;
      if (!FPager.GetNextPageHeader(h, &page)) return false;
      if (h.Serial != FSerial) {
        FForeignPages = true;  // a page of another logical stream among the header pages
        continue;
      }
      const int64_t headerSize = GetPageHeaderSize(h);
      const int64_t pos = FJoined.Position();
      FJoined.Seek(0, rtl::soEnd);
      AppendBytes(FJoined, page.Data() + headerSize, page.Size() - headerSize);
      FJoined.SetPosition(pos);
    }
    return true;
  }
  int64_t EndPosition() override { return FFile.Position(); }
  // True when the header pages hold nothing but the metadata blocks: no page of another stream
  // among them, and no bytes behind the last block on its page.
  bool OnlyMetadata() { return !FForeignPages && FJoined.Position() == FJoined.Size(); }

private:
  TStream& FFile;
  TOGGStream FPager;
  int32_t FSerial;
  bool FForeignPages = false;
  TMemoryStream FJoined;
};

// The length a VORBIS_COMMENT block really takes. Some taggers wrote a header length shorter than
// the comments the block holds (a reference decoder reads them regardless, since it walks the
// comments, not the length): the vendor string and the comments are walked from the block's start,
// as far as the source holds them and never beyond the largest block a header can announce; when
// they end behind the declared length, that end is the block's. The position is left at the start.
int64_t CommentBlockLength(TStream& s, TFlacBlockSource& source, int64_t declared) {
  const int64_t start = s.Position();
  int64_t length = 0;
  auto skip = [&](int64_t count) {
    if (count > int64_t(kFlacMaxBlockLength) - length || !source.Ensure(count)) return false;
    s.SetPosition(s.Position() + count);
    length += count;
    return true;
  };
  auto number = [&](uint32_t& value) {
    uint8_t b[4];
    if (4 > int64_t(kFlacMaxBlockLength) - length || !source.Ensure(4)) return false;
    s.ReadBuffer(b, 4);
    length += 4;
    value = LE32(b);
    return true;
  };
  bool whole = false;
  uint32_t vendor = 0, count = 0;
  if (number(vendor) && skip(vendor) && number(count)) {
    uint32_t i = 0, entry = 0;
    while (i < count && number(entry) && skip(entry)) ++i;
    whole = i == count;
  }
  s.SetPosition(start);
  return whole && length > declared ? length : declared;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TVorbisComment::TVorbisComment() : Stream(std::make_unique<TMemoryStream>()) {}

int TVorbisComment::Index() const {
  if (!Parent) return -1;
  for (int i = 0; i < Parent->Count(); ++i)
    if (Parent->Tags[static_cast<size_t>(i)].get() == this) return i;
  return -1;
}

String TVorbisComment::GetAsText() {
  AlreadyParsed = true;
  Stream->SetPosition(0);
  if (Format != vcfText) return String();
  std::string bytes(reinterpret_cast<const char*>(Stream->Data()), static_cast<size_t>(Stream->Size()));
  for (char& c : bytes)
    if (static_cast<uint8_t>(c) < 32 && c != 13 && c != 10) c = ' ';
  return rtl::Utf8Decode(bytes);
}

bool TVorbisComment::SetAsText(const String& text) {
  if (text.empty()) {
    if (Parent) return Parent->DeleteFrame(Index());
    Clear();
    return true;
  }
  const std::string utf8 = rtl::Utf8Encode(text);
  Stream->Clear();
  AppendBytes(*Stream, utf8.data(), static_cast<int64_t>(utf8.size()));
  Stream->SetPosition(0);
  Format = vcfText;
  return true;
}

bool TVorbisComment::SetAsList(const rtl::TStringList& list) {
  Stream->Clear();
  for (int i = 0; i < list.Count(); ++i) {
    const std::string line = rtl::Utf8Encode(list.Names(i)) + "\r\n" + rtl::Utf8Encode(list.ValueFromIndex(i)) + "\r\n";
    AppendBytes(*Stream, line.data(), static_cast<int64_t>(line.size()));
  }
  Stream->SetPosition(0);
  Format = vcfText;
  return true;
}

bool TVorbisComment::GetAsList(rtl::TStringList& list) {
  list.Clear();
  AlreadyParsed = true;
  if (Format != vcfText) return false;
  const uint8_t* p = Stream->Data();
  const size_t n = static_cast<size_t>(Stream->Size());
  size_t pos = 0;
  auto readLine = [&]() {
    std::string line;
    while (pos < n) {
      const uint8_t c = p[pos++];
      if (c == 13) {
        if (pos < n && p[pos] == 10) {
          ++pos;
          break;
        }
        continue;  // a lone CR is dropped
      }
      line.push_back(static_cast<char>(c));
    }
    return rtl::Utf8Decode(line);
  };
  bool any = false;
  while (pos < n) {
    const String name = readLine();
    const String value = readLine();
    list.Add(name + u"=" + value);
    any = true;
  }
  return any;
}

void TVorbisComment::Clear() {
  Format = vcfUnknown;
  Stream->Clear();
}

bool TVorbisComment::Delete() { return Parent ? Parent->DeleteFrame(Index()) : false; }

bool TVorbisComment::Assign(const TVorbisComment* source) {
  Clear();
  if (source) {
    Name = source->Name;
    Format = source->Format;
    AppendBytes(*Stream, source->Stream->Data(), source->Stream->Size());
    Stream->SetPosition(0);
  }
  return true;
}

int64_t TVorbisComment::CalculateTotalFrameSize() const {
  return static_cast<int64_t>(Name.size()) + 1 + Stream->Size();
}

// ---------------------------------------------------------------------------------------------
TFlacTag::TFlacTag() : PaddingSizeToWrite(FlacDefaultPaddingSizeToWrite) {
  FResetData(true, true);
}

TFlacTag::~TFlacTag() = default;

void TFlacTag::FResetData(bool resetInfo, bool resetTags) {
  if (resetInfo) {
    std::memset(&FOggFlacHeader, 0, sizeof FOggFlacHeader);
    FileName.clear();
    FPadding = 0;
    FPaddingLast = false;
    FPaddingFragments = false;
    FChannels = 0;
    FSampleRate = 0;
    FBitsPerSample = 0;
    FFileSize = 0;
    FSamples = 0;
    FVorbisIndex = 0;
    FVorbisDuplicates = false;
    FPaddingIndex = 0;
    FVCOffset = 0;
    FAudioOffset = 0;
    FAudioSize = 0;
    FMetaBlocksSize = 0;
    StreamType = fstUnknown;
    aMetaBlockOther.clear();
  }
  if (resetTags) {
    VendorString.clear();
    FTagSize = 0;
    FExists = false;
    Tags.clear();
    MetaBlocksCoverArts.clear();
  }
}

void TFlacTag::Clear() {
  FResetData(true, true);
  FileName.clear();
  VendorString.clear();
  Loaded = false;
}

void TFlacTag::Assign(const TFlacTag& source) {
  if (&source == this) return;
  Clear();
  FileName = source.FileName;
  // What the source's load could not read, or saw of the file, holds for the copy too.
  FPicturesSkipped = source.FPicturesSkipped;
  LoadGuard = source.LoadGuard;
  for (const auto& c : source.Tags) {
    TVorbisComment* n = AddTag(c->Name);
    n->Assign(c.get());
  }
  for (const TMetaData& m : source.MetaBlocksCoverArts) {
    m.Data->SetPosition(0);
    AddMetaDataCoverArt(m.Data.get(), static_cast<int>(m.Data->Size()));
  }
}

bool TFlacTag::FIsValid() const {
  bool marker = false;
  if (StreamType == fstNativeFlac) marker = std::memcmp(FHeader.StreamMarker, "fLaC", 4) == 0;
  else if (StreamType == fstOggFlac) marker = std::memcmp(FOggFlacHeader.StreamInfo.StreamMarker, "fLaC", 4) == 0;
  return marker && FChannels > 0 && FBitsPerSample > 0 && FSampleRate > 0 && FSamples > 0;
}

double TFlacTag::FGetPlayTime() const {
  if (FIsValid() && FSampleRate > 0) return static_cast<double>(FSamples) / FSampleRate;
  return 0;
}

double TFlacTag::FGetRatio() const {
  if (!FIsValid()) return 0;
  return static_cast<double>(FAudioSize) /
         (static_cast<double>(FSamples) * FChannels * FBitsPerSample / 8) * 100;
}

String TFlacTag::FGetChannelMode() const {
  if (!FIsValid()) return String();
  if (FChannels == 1) return u"Mono";
  if (FChannels == 2) return u"Stereo";
  return u"Multi Channel";
}

// ---------------------------------------------------------------------------------------------
int TFlacTag::LoadFromFile(const String& fileName, bool buffered) {
  Clear();
  if (!rtl::FileExists(fileName)) return kResultCannotOpen;
  std::unique_ptr<rtl::TFileStream> f = OpenFileOrNull(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  if (!f) return kResultCannotOpen;
  return LoadFromFile(fileName, *f, buffered);
}

int TFlacTag::LoadFromFile(const String&, TStream& file, bool buffered) {
  file.SetPosition(0);
  return LoadFromStream(file, buffered);
}

int TFlacTag::LoadFromStream(TStream& stream, bool buffered) {
  Clear();
  FPicturesSkipped = false;
  try {
    return GetInfo(stream, buffered, true);
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return kResultError;
}

int TFlacTag::GetInfo(TStream& stream, bool buffered, bool loadTagData) {
  // On the stack: a load makes no heap block for its read window.
  std::optional<TBufferedStream> buffer;
  if (buffered) buffer.emplace(stream);
  TStream& s = buffered ? static_cast<TStream&>(*buffer) : stream;
  FResetData(true, false);
  FFilePictureCount = 0;
  FFilePicturesHeld = true;
  FOggHeaderPagesOwn = false;
  Loaded = false;
  if (s.Size() == 0) return kResultCannotOpen;
  FFileSize = s.Size();
  const int64_t id3 = GetStackedID3v2SizeAtStart(s);
  s.SetPosition(id3);
  Read2(s, &FHeader, sizeof FHeader);

  auto takeInfo = [this](const TFlacHeader& h) {
    const uint8_t* i = h.Info;
    FSampleRate = (i[10] << 12) | (i[11] << 4) | (i[12] >> 4);
    FChannels = static_cast<uint8_t>(((i[12] >> 1) & 7) + 1);
    FBitsPerSample = static_cast<uint8_t>((((i[12] & 1) << 4) | (i[13] >> 4)) + 1);
    FSamples = BE32(i + 14);
  };

  int result = kResultError;
  if (std::memcmp(FHeader.StreamMarker, "fLaC", 4) == 0) {
    StreamType = fstNativeFlac;
    takeInfo(FHeader);
    if (FHeader.MetaDataBlockHeader[0] & 0x80) {
      result = kResultOnlyStreamInfo;
      FAudioOffset = s.Position();
    } else {
      TNativeBlockSource source(s);
      result = WalkBlocks(s, source, loadTagData);
      if (result == kResultOk) FAudioOffset = source.EndPosition();
    }
  } else {
    s.SetPosition(id3);
    TOggHeader page;
    std::memset(&page, 0, sizeof page);
    Read2(s, &page, kOggFixedHeaderSize);
    if (!HasOggCapturePattern(page)) return kResultNotFlac;
    Read2(s, page.LacingValues, page.Segments);
    Read2(s, &FOggFlacHeader, sizeof FOggFlacHeader);
    const TOggFlacHeader& o = FOggFlacHeader;
    if (o.PacketType == 0x7F && std::memcmp(o.Signature, "FLAC", 4) == 0 && o.MajorVersion == 1 &&
        std::memcmp(o.StreamInfo.StreamMarker, "fLaC", 4) == 0) {
      StreamType = fstOggFlac;
      takeInfo(o.StreamInfo);
      const int64_t secondPage = id3 + GetPageSize(page);
      if (o.StreamInfo.MetaDataBlockHeader[0] & 0x80) {
        result = kResultOnlyStreamInfo;
        FAudioOffset = std::min(secondPage, FFileSize);
      } else {
        s.SetPosition(secondPage);
        TOggBlockSource source(s, page.Serial);
        result = WalkBlocks(source.Stream(), source, loadTagData);
        if (result == kResultOk) FAudioOffset = source.EndPosition();
        FOggHeaderPagesOwn = source.OnlyMetadata();
      }
    } else {
      return o.MajorVersion == 1 ? kResultNotFlac : kResultOggNotFlac;
    }
  }
  if ((result == kResultOk || result == kResultOnlyStreamInfo) && FIsValid()) {
    FAudioSize = FFileSize - FAudioOffset;
    const double playTime = FGetPlayTime();
    if (playTime != 0)
      FBitrate = static_cast<int>(rtl::Round(std::min(FAudioSize / 1000.0 * 8 / playTime, double(INT32_MAX))));
  }
  return result;
}

int TFlacTag::WalkBlocks(TStream& s, TFlacBlockSource& source, bool loadTagData) {
  int n = 0;
  for (;;) {
    uint8_t h[4];
    // Metadata that ends before a block marked last is damaged: nothing after it can be trusted.
    if (!source.Ensure(4)) return kResultError;
    s.ReadBuffer(h, 4);
    ++n;
    int64_t length = BE24(h + 1);
    const int type = h[0] & 0x7F;
    const bool last = (h[0] & 0x80) != 0;
    if (length == 0) {
      FMetaBlocksSize += 4;
    } else if (type > kFlacPicture) {
      FSamples = 0;
      return kResultOk;  // an unknown block: the rest cannot be walked, Loaded stays false
    } else {
      if (!source.Ensure(length)) return kResultError;
      const int64_t start = s.Position();
      if (type == kFlacVorbisComment && FVorbisIndex > 0) {
        // Only the first comment block is the tag (as other readers take it); a save writes that
        // one block and leaves the others out.
        FVorbisDuplicates = true;
      } else if (type == kFlacVorbisComment) {
        length = CommentBlockLength(s, source, length);
        FVCOffset = start;
        FTagSize = length;
        FVorbisIndex = n;
        ReadTag(s, length, loadTagData);
      } else if (type == kFlacPadding && FPaddingIndex == 0) {
        FPadding = static_cast<int>(length);
        FPaddingLast = last;
        FPaddingIndex = n;
      } else {
        if (type == kFlacPadding) FPaddingFragments = true;
        if (type == kFlacPicture) {
          if (loadTagData && PicturesToLoad >= 0 && CoverArtCount() >= PicturesToLoad) {
            FPicturesSkipped = true;
          } else if (loadTagData) {
            const int i = AddMetaDataCoverArt(&s, static_cast<int>(length));
            GetCoverArtInfoPointer(i, MetaBlocksCoverArts[static_cast<size_t>(i)].CoverArtInfo);
          } else {
            const size_t k = size_t(FFilePictureCount++);
            FFilePicturesHeld = FFilePicturesHeld && k < MetaBlocksCoverArts.size() &&
                                SameBytesAhead(s, length, MetaBlocksCoverArts[k].Data.get());
          }
        } else {
          TMetaDataBlockHeader header{h[0], h[1], h[2], h[3]};
          AddMetaDataOther(header, &s, static_cast<int>(length), type);
        }
        FMetaBlocksSize += static_cast<int>(length) + 4;
      }
      s.SetPosition(start + length);
    }
    if (last) {
      Loaded = true;
      return kResultOk;
    }
  }
}

void TFlacTag::ReadTag(TStream& stream, int64_t length, bool loadTagData) {
  Bytes block(static_cast<size_t>(length));
  if (length > 0) stream.ReadBuffer(block.data(), length);
  const uint8_t* p = block.data();
  const uint64_t size = block.size();
  uint64_t pos = 0;
  if (size < 4) return;
  const uint32_t vendorLength = LE32(p);
  pos = 4;
  if (vendorLength > size - pos) return;
  if (vendorLength > 0)
    VendorString = rtl::Utf8Decode(std::string_view(reinterpret_cast<const char*>(p + pos), vendorLength));
  pos += vendorLength;
  if (size - pos < 4) return;
  const uint32_t count = LE32(p + pos);
  pos += 4;
  FExists = count > 0;
  for (uint32_t i = 0; i < count && size - pos >= 4; ++i) {
    const uint32_t len = LE32(p + pos);
    pos += 4;
    if (len > size - pos) break;
    const char* text = reinterpret_cast<const char*>(p + pos);
    pos += len;
    if (!loadTagData || len == 0) continue;
    const std::string_view entry(text, len);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    TVorbisComment* c = AddTag(rtl::UpperCase(rtl::Utf8Decode(entry.substr(0, eq))));
    AppendBytes(*c->Stream, text + eq + 1, static_cast<int64_t>(len - eq - 1));
    c->Stream->SetPosition(0);
    c->Format = vcfText;
  }
}

int TFlacTag::AddMetaDataCoverArt(TStream* stream, int blocklength) {
  TMetaData m;
  m.MetaDataBlockHeader = {kFlacPicture, 0, 0, 0};
  m.BlockType = kFlacPicture;
  m.Data = std::make_unique<TMemoryStream>();
  if (stream && blocklength > 0) m.Data->CopyFrom(*stream, blocklength);
  m.Data->SetPosition(0);
  MetaBlocksCoverArts.push_back(std::move(m));
  return CoverArtCount() - 1;
}

int TFlacTag::AddMetaDataOther(const TMetaDataBlockHeader& metaHeader, TStream* stream, int blocklength,
                               int blockType) {
  TMetaData m;
  m.MetaDataBlockHeader = metaHeader;
  m.BlockType = blockType;
  m.Data = std::make_unique<TMemoryStream>();
  if (stream && blocklength > 0) m.Data->CopyFrom(*stream, blocklength);
  m.Data->SetPosition(0);
  aMetaBlockOther.push_back(std::move(m));
  return static_cast<int>(aMetaBlockOther.size()) - 1;
}

// ---------------------------------------------------------------------------------------------
TVorbisComment* TFlacTag::AddTag(const String& name) {
  try {
    auto c = std::make_unique<TVorbisComment>();
    c->Name = name;
    c->Parent = this;
    if (Tags.size() == Tags.capacity()) Tags.reserve(Tags.capacity() + 256);
    Tags.push_back(std::move(c));
    return Tags.back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int TFlacTag::AddTextTag(const String& name, const String& text) {
  TVorbisComment* c = AddTag(name);
  if (!c) return -1;
  const int index = Count() - 1;
  c->SetAsText(text);
  return text.empty() ? -1 : index;
}

bool TFlacTag::DeleteFrame(int frameIndex) {
  if (frameIndex < 0 || frameIndex >= Count()) return false;
  Tags.erase(Tags.begin() + frameIndex);
  return true;
}

void TFlacTag::DeleteAllFrames() {
  Tags.clear();
  // A list that grew gives its memory back; one at the usual size keeps it (no new block per load).
  // The first block of 256 is taken by the first add.
  if (Tags.capacity() > 256) Tags.shrink_to_fit();
}

int TFlacTag::FrameExists(const String& name) const {
  for (int i = 0; i < Count(); ++i)
    if (Tags[static_cast<size_t>(i)]->Name == name) return i;
  return -1;
}

int TFlacTag::FindFrame(const String& name) const {
  for (int i = 0; i < Count(); ++i)
    if (rtl::SameText(Tags[static_cast<size_t>(i)]->Name, name)) return i;
  return -1;
}

String TFlacTag::ReadFrameByNameAsText(const String& name) {
  const int i = FindFrame(name);
  if (i < 0) return String();
  TVorbisComment& c = *Tags[static_cast<size_t>(i)];
  return c.Format == vcfText ? c.GetAsText() : String();
}

bool TFlacTag::ReadFrameByNameAsList(const String& name, rtl::TStringList& list) {
  const int i = FindFrame(name);
  if (i < 0) return false;
  TVorbisComment& c = *Tags[static_cast<size_t>(i)];
  return c.Format == vcfText ? c.GetAsList(list) : false;
}

void TFlacTag::SetTextFrameText(const String& name, const String& text) {
  const int i = FindFrame(name);
  if (i >= 0) Tags[static_cast<size_t>(i)]->SetAsText(text);
  else if (!text.empty()) AddTextTag(name, text);
}

void TFlacTag::SetListFrameText(const String& name, const rtl::TStringList& list) {
  const int i = FindFrame(name);
  if (i >= 0) {
    Tags[static_cast<size_t>(i)]->SetAsList(list);
  } else if (TVorbisComment* c = AddTag(name)) {
    c->SetAsList(list);
  }
}

bool TFlacTag::DeleteFrameByName(const String& name) { return DeleteFrame(FindFrame(name)); }

bool TFlacTag::GetMultipleValues(const String& tagName, rtl::TStringList& list) {
  list.Clear();
  for (auto& c : Tags)
    if (rtl::SameText(c->Name, tagName)) list.Add(c->GetAsText());
  return list.Count() > 0;
}

void TFlacTag::SetMultipleValues(const String& tagName, const rtl::TStringList& list) {
  for (int i = Count() - 1; i >= 0; --i)
    if (rtl::SameText(Tags[static_cast<size_t>(i)]->Name, tagName)) DeleteFrame(i);
  for (int i = 0; i < list.Count(); ++i)
    if (!list[i].empty()) AddTextTag(tagName, list[i]);
}

void TFlacTag::ReSetAlreadyParsedState() {
  for (auto& c : Tags) c->AlreadyParsed = false;
}

// ---------------------------------------------------------------------------------------------
bool TFlacTag::GetCoverArtInfoPointer(int index, TFlacTagCoverArtInfo& info) {
  ResetCoverArtInfo(info);
  if (index < 0 || index >= CoverArtCount()) return false;
  const TMetaData& m = MetaBlocksCoverArts[static_cast<size_t>(index)];
  if (!DecodePicture(m.Data.get(), info)) {
    ResetCoverArtInfo(info);
    return false;
  }
  return true;
}

bool TFlacTag::GetCoverArtInfo(int index, TFlacTagCoverArtInfo& info, Bytes* aBytes) {
  if (aBytes) aBytes->clear();
  if (!GetCoverArtInfoPointer(index, info)) return false;
  if (aBytes && info.SizeOfPictureData) aBytes->assign(info.PictureData, info.PictureData + info.SizeOfPictureData);
  info.PictureData = nullptr;
  return true;
}

bool TFlacTag::GetCoverArt(int index, TStream& pictureStream, TFlacTagCoverArtInfo& info) {
  if (!GetCoverArtInfoPointer(index, info)) return false;
  // An empty memory stream shows the block's picture bytes instead of a copy of them.
  const TMemoryStream& block = *MetaBlocksCoverArts[static_cast<size_t>(index)].Data;
  auto* memory = dynamic_cast<TMemoryStream*>(&pictureStream);
  if (memory && typeid(*memory) == typeid(TMemoryStream) && memory->Size() == 0)
    memory->ShareBytes(block, info.PictureData ? info.PictureData - block.Data() : 0, info.SizeOfPictureData);
  else if (info.SizeOfPictureData)
    pictureStream.WriteBuffer(info.PictureData, info.SizeOfPictureData);
  pictureStream.SetPosition(0);
  info.PictureData = nullptr;
  return true;
}

bool TFlacTag::SetCoverArt(int index, TStream& pictureStream, const TFlacTagCoverArtInfo& info) {
  if (index < 0 || index >= CoverArtCount()) return false;
  TMetaData& m = MetaBlocksCoverArts[static_cast<size_t>(index)];
  auto data = std::make_unique<TMemoryStream>();
  uint8_t b[4];
  auto put32 = [&](uint32_t v) {
    PutBE32(b, v);
    data->WriteBuffer(b, 4);
  };
  auto putText = [&](const std::string& s) {
    put32(static_cast<uint32_t>(s.size()));
    AppendBytes(*data, s.data(), static_cast<int64_t>(s.size()));
  };
  put32(info.PictureType);
  putText(rtl::Utf8Encode(info.MIMEType));
  putText(rtl::Utf8Encode(info.Description));
  put32(info.Width);
  put32(info.Height);
  put32(info.ColorDepth);
  put32(info.NoOfColors);
  const int64_t size = pictureStream.Size();
  put32(static_cast<uint32_t>(size));
  pictureStream.SetPosition(0);
  data->CopyFrom(pictureStream, size);
  pictureStream.SetPosition(0);
  data->SetPosition(0);
  m.Data = std::move(data);
  m.MetaDataBlockHeader[0] = kFlacPicture;
  // A block too long for the length field keeps 0 there; the writer refuses it.
  PutBE24(m.MetaDataBlockHeader.data() + 1,
          m.Data->Size() <= kFlacMaxBlockLength ? static_cast<uint32_t>(m.Data->Size()) : 0);
  GetCoverArtInfoPointer(index, m.CoverArtInfo);
  return true;
}

bool TFlacTag::DeleteCoverArt(int index) {
  if (index < 0 || index >= CoverArtCount()) return false;
  MetaBlocksCoverArts.erase(MetaBlocksCoverArts.begin() + index);
  return true;
}

void TFlacTag::DeleteAllCoverArts() {
  for (int i = CoverArtCount() - 1; i >= 0; --i) DeleteCoverArt(i);
}

// ---------------------------------------------------------------------------------------------
bool TFlacTag::ConstructVorbisBlock(TMemoryStream& stream) {
  TMemoryStream entries;
  uint32_t count = 0;
  uint8_t b[4];
  for (auto& c : Tags) {
    // The value goes out as its bytes stand (a TAB, or bytes that are not UTF-8, as they were read);
    // an empty value or one that is not text is left out.
    if (c->Format != vcfText || c->Stream->Size() == 0) continue;
    const String name = UpperCaseFieldNamesToWrite ? rtl::UpperCase(c->Name) : c->Name;
    std::string entry = rtl::Utf8Encode(name) + "=";
    entry.append(reinterpret_cast<const char*>(c->Stream->Data()), static_cast<size_t>(c->Stream->Size()));
    PutLE32(b, static_cast<uint32_t>(entry.size()));
    entries.WriteBuffer(b, 4);
    AppendBytes(entries, entry.data(), static_cast<int64_t>(entry.size()));
    ++count;
  }
  if (VendorString.empty()) VendorString = rtl::FromUtf8(FlacDefaultVendor);
  const std::string vendor = rtl::Utf8Encode(VendorString);
  PutLE32(b, static_cast<uint32_t>(vendor.size()));
  stream.WriteBuffer(b, 4);
  AppendBytes(stream, vendor.data(), static_cast<int64_t>(vendor.size()));
  PutLE32(b, count);
  stream.WriteBuffer(b, 4);
  AppendBytes(stream, entries.Data(), entries.Size());
  stream.SetPosition(0);
  return true;
}

int TFlacTag::CalculateVorbisCommentsSize() {
  TMemoryStream scratch;
  ConstructVorbisBlock(scratch);
  return static_cast<int>(std::min<int64_t>(scratch.Size(), INT32_MAX));
}

int TFlacTag::CalculateMetaBlocksSize(bool includePadding) const {
  int64_t total = 0;
  for (const TMetaData& m : aMetaBlockOther)
    if (includePadding || m.BlockType != kFlacPadding) total += m.Data->Size() + 4;
  for (const TMetaData& m : MetaBlocksCoverArts) total += m.Data->Size() + 4;
  return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

int TFlacTag::CalculateTagSize(bool includePadding) {
  const int64_t total = int64_t(CalculateMetaBlocksSize(includePadding)) + CalculateVorbisCommentsSize() +
                        (includePadding ? FPadding : 0);
  return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

int TFlacTag::SaveToFile(const String& fileName, bool buffered) { return Save(nullptr, fileName, buffered); }

int TFlacTag::SaveToStream(TStream& stream, bool buffered) { return Save(&stream, String(), buffered); }

namespace {

// Opens the file for a rebuild: the exclusive-open test, the source and the temporary file.
struct RebuildFiles {
  std::unique_ptr<rtl::TFileStream> source;
  std::unique_ptr<rtl::TSafeFileReplace> output;
};

// Opens a file with the given mode; a failure ends the save with `code`.
std::unique_ptr<rtl::TFileStream> OpenOrFail(const String& fileName, uint32_t mode, int code) {
  std::unique_ptr<rtl::TFileStream> file = OpenFileOrNull(fileName, mode);
  if (!file) throw SaveFailure{code};
  return file;
}

std::unique_ptr<rtl::TFileStream> OpenForReading(const String& fileName) {
  return OpenOrFail(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite, kResultCannotOpen);
}

RebuildFiles OpenForRebuild(const String& fileName, bool preserveDate) {
  RebuildFiles f;
  OpenOrFail(fileName, rtl::fmOpenReadWrite | rtl::fmShareExclusive, kResultLocked);
  f.source = OpenForReading(fileName);
  try {
    f.output = std::make_unique<rtl::TSafeFileReplace>(fileName, u"~", f.source.get());
  } catch (const rtl::Exception&) {
    throw SaveFailure{kResultCannotCreate};
  }
  f.output->PreserveModTime = preserveDate;
  return f;
}

void CommitRebuild(RebuildFiles& f) {
  // The source stays open, locked, until the copy took its place.
  try {
    f.output->Commit();
  } catch (const rtl::Exception&) {
    throw SaveFailure{kResultCannotCreate};
  }
  f.source.reset();
}

// Runs `write(source, output)` into a rebuilt copy that then replaces the caller's stream (see
// RebuildStream) or the named file.
void Rebuild(TStream* stream, const String& fileName, bool preserveDate,
             const std::function<void(TStream& source, TStream& output)>& write);

// Runs `write(target)` on the caller's stream or on the file opened for writing in place, and puts
// a remembered date back.
void WriteInPlace(TStream* stream, const String& fileName, const std::optional<rtl::TFileTime>& date,
                  const std::function<void(TStream& target)>& write) {
  std::unique_ptr<rtl::TFileStream> file;
  if (!stream) file = OpenOrFail(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite, kResultCannotOpen);
  write(stream ? *stream : *file);
  if (stream) stream->SetPosition(0);
  file.reset();
  if (date) rtl::FileSetModTime(fileName, *date);
}

void Rebuild(TStream* stream, const String& fileName, bool preserveDate,
             const std::function<void(TStream& source, TStream& output)>& write) {
  if (stream) {
    savesteps::RebuildStream(*stream, write);
  } else {
    RebuildFiles files = OpenForRebuild(fileName, preserveDate);
    write(*files.source, files.output->Stream());
    CommitRebuild(files);
  }
}

// The file's date, when it is to be put back after writing in place.
std::optional<rtl::TFileTime> DateToKeep(TStream* stream, const String& fileName, bool preserveDate) {
  if (stream || !preserveDate) return std::nullopt;
  return rtl::FileGetModTime(fileName);
}

int64_t ID3v2SizeOf(TStream& s) {
  const int64_t size = GetStackedID3v2SizeAtStart(s);
  s.SetPosition(0);
  return size;
}

}  // namespace

int TFlacTag::Save(TStream* stream, const String& fileName, bool buffered) {
  if (FPicturesSkipped) return kResultError;  // the pictures not loaded would be lost
  if (const int refused = stream ? LoadGuard.Refusal(*stream, kResultCannotOpen, kResultLocked)
                                 : LoadGuard.Refusal(fileName, kResultCannotOpen, kResultLocked))
    return refused;
  std::unique_ptr<rtl::TFileStream> file;
  if (!stream) {
    if (!rtl::FileExists(fileName)) return kResultCannotOpen;
    const int opened = Guarded([&] {
      file = OpenForReading(fileName);
      return kResultOk;
    });
    if (opened != kResultOk) return opened;
  }
  const int r = Guarded([&] {
    TStream& source = stream ? *stream : *file;
    source.SetPosition(0);
    return GetInfo(source, buffered, false);
  });
  file.reset();
  // Only a layout read to its last block can be rewritten, and the writers copy STREAMINFO as the
  // 34-byte block it always is.
  if (r != kResultOk || !Loaded) return kResultError;
  const uint8_t* streamInfo =
      StreamType == fstOggFlac ? FOggFlacHeader.StreamInfo.MetaDataBlockHeader : FHeader.MetaDataBlockHeader;
  if ((streamInfo[0] & 0x7F) != kFlacStreamInfo || BE24(streamInfo + 1) != 34) return kResultError;
  TMemoryStream vorbisBlock;
  ConstructVorbisBlock(vorbisBlock);
  int result;
  if (StreamType == fstNativeFlac) result = RebuildFile(fileName, vorbisBlock, stream);
  else if (StreamType == fstOggFlac) result = RebuildOggFile(fileName, vorbisBlock, stream);
  else return kResultError;
  FExists = result == kResultOk;
  return result;
}

int TFlacTag::RebuildFile(const String& fileName, TMemoryStream& vorbisBlock, TStream* stream) {
  if (!stream && !rtl::FileExists(fileName)) return kResultCannotOpen;
  const std::optional<rtl::TFileTime> date = DateToKeep(stream, fileName, PreserveDate);
  return Guarded([&]() -> int {
    const int64_t v = vorbisBlock.Size();
    if (v > kFlacMaxBlockLength) return kResultError;
    const int64_t m = CalculateMetaBlocksSize(true);
    const bool picturesUnchanged = FFilePicturesHeld && MetaBlocksCoverArts.size() == size_t(FFilePictureCount);
    const bool fast = FVorbisIndex > 0 && !FVorbisDuplicates && FPaddingIndex == FVorbisIndex + 1 && v - FTagSize < FPadding &&
                      FMetaBlocksSize == m && !FPaddingFragments && !ForceReWrite && picturesUnchanged &&
                      FPadding + FTagSize - v <= kFlacMaxBlockLength;

    // The other blocks, in the order pictures, then every held block that is not padding.
    int64_t othersSize = 0;
    if (!fast) {
      for (TMetaData& pic : MetaBlocksCoverArts) {
        if (pic.Data->Size() > kFlacMaxBlockLength) return kResultError;
        othersSize += pic.Data->Size() + 4;
      }
      for (TMetaData& o : aMetaBlockOther) {
        if (o.BlockType == kFlacPadding) continue;  // the new padding block takes their room
        if (o.Data->Size() > kFlacMaxBlockLength) return kResultError;
        othersSize += o.Data->Size() + 4;
      }
    }

    // Where the source is, and how long its leading ID3v2 tag is.
    const int64_t id3 = stream ? ID3v2SizeOf(*stream) : ID3v2SizeOf(*OpenForReading(fileName));

    bool rebuild = !fast && (v - FTagSize >= FPadding || FMetaBlocksSize != m || ForceReWrite);
    int64_t padding = 0;
    if (fast) {
      padding = FPadding + FTagSize - v;
    } else if (!rebuild) {
      padding = (FAudioOffset - id3 - 42) - (othersSize + 4 + v + 4);
      if (padding < 0 || padding > kFlacMaxBlockLength) rebuild = true;
    }
    if (rebuild) {
      padding = PaddingSizeToWrite;
      if (padding > kFlacMaxBlockLength) return kResultError;
    }

    // The new metadata after STREAMINFO (fast path: only the comment and padding blocks), built in
    // one piece of its final size: each picture is copied once.
    TMemoryStream meta;
    meta.SetSize((fast ? 0 : othersSize) + 4 + v + 4 + (fast && padding == FPadding ? 0 : padding));
    meta.SetPosition(0);
    if (!fast) {
      for (TMetaData& pic : MetaBlocksCoverArts) {
        const int64_t size = pic.Data->Size();
        pic.MetaDataBlockHeader[0] = kFlacPicture;
        PutBE24(pic.MetaDataBlockHeader.data() + 1, static_cast<uint32_t>(size));
        meta.WriteBuffer(pic.MetaDataBlockHeader.data(), 4);
        AppendBytes(meta, pic.Data->Data(), size);
      }
      for (TMetaData& o : aMetaBlockOther) {
        if (o.BlockType == kFlacPadding) continue;
        const int64_t size = o.Data->Size();
        o.MetaDataBlockHeader[0] &= 0x7F;
        PutBE24(o.MetaDataBlockHeader.data() + 1, static_cast<uint32_t>(size));
        meta.WriteBuffer(o.MetaDataBlockHeader.data(), 4);
        AppendBytes(meta, o.Data->Data(), size);
      }
    }
    WriteBlockHeader(meta, kFlacVorbisComment, v);
    AppendBytes(meta, vorbisBlock.Data(), v);
    WriteBlockHeader(meta, (fast && !FPaddingLast) ? kFlacPadding : (0x80 | kFlacPadding), padding);
    if (!(fast && padding == FPadding)) WriteZeros(meta, padding);
    if (meta.Position() != meta.Size()) return kResultError;

    // A view of a file that is to be copied out whole takes a rebuild as a move of the audio behind
    // the metadata: the audio is then neither read nor held here, and the file is written once.
    auto* view = dynamic_cast<rtl::TOverlayStream*>(stream);
    // A memory stream moves the audio inside its own block: a rebuilt copy beside it would hold the
    // metadata a second time and the audio a second time (nothing changes before the block has room).
    auto* memory = stream ? TMemoryStream::Plain(*stream) : nullptr;
    if (rebuild && memory) {
      TFlacHeader header;
      memory->SetPosition(id3);
      memory->ReadBuffer(&header, sizeof header);
      header.MetaDataBlockHeader[0] &= 0x7F;
      uint8_t* room = memory->ReplaceRange(id3 + int64_t(sizeof header), FAudioOffset, meta.Size());
      std::memcpy(room, meta.Data(), size_t(meta.Size()));
      std::memcpy(room - sizeof header, &header, sizeof header);
      memory->SetPosition(0);
    } else if (rebuild && view && !view->Shifted()) {
      const int64_t metaStart = id3 + 42;
      const int64_t growth = metaStart + meta.Size() - FAudioOffset;
      if (growth != 0) view->Shift(FAudioOffset, growth);
      TFlacHeader header;
      view->SetPosition(id3);
      view->ReadBuffer(&header, sizeof header);
      header.MetaDataBlockHeader[0] &= 0x7F;
      view->SetPosition(id3);
      view->WriteBuffer(&header, sizeof header);
      view->WriteBuffer(meta.Data(), meta.Size());  // one piece: the view holds it as one block
      view->SetPosition(0);
    } else if (rebuild) {
      auto write = [&](TStream& src, TStream& out) {
        src.SetPosition(0);
        out.CopyFrom(src, id3);
        TFlacHeader header;
        src.ReadBuffer(&header, sizeof header);
        header.MetaDataBlockHeader[0] &= 0x7F;
        out.WriteBuffer(&header, sizeof header);
        meta.SetPosition(0);
        out.CopyFrom(meta, meta.Size());
        src.SetPosition(FAudioOffset);
        out.CopyFrom(src, src.Size() - FAudioOffset);
      };
      Rebuild(stream, fileName, PreserveDate, write);
    } else {
      WriteInPlace(stream, fileName, date, [&](TStream& out) {
        out.SetPosition(fast ? FVCOffset - 4 : id3 + 42);
        meta.SetPosition(0);
        out.CopyFrom(meta, meta.Size());
      });
    }
    return kResultOk;
  });
}

int TFlacTag::RebuildOggFile(const String& fileName, TMemoryStream& vorbisBlock, TStream* stream) {
  if (!stream && !rtl::FileExists(fileName)) return kResultCannotOpen;
  const std::optional<rtl::TFileTime> date = DateToKeep(stream, fileName, PreserveDate);
  return Guarded([&]() -> int {
    const int64_t v = vorbisBlock.Size();
    if (v > kFlacMaxBlockLength) return kResultError;
    // Header pages shared with other data would be lost when they are replaced.
    if (!FOggHeaderPagesOwn) return kResultError;

    // The first page is the template of the new pages; it must be the 79-byte page of the mapping.
    int64_t id3 = 0;
    TOggHeader firstPage;
    uint8_t firstPacket[5] = {};
    {
      std::unique_ptr<rtl::TFileStream> file;
      if (!stream) file = OpenForReading(fileName);
      TStream& src = stream ? *stream : *file;
      id3 = ID3v2SizeOf(src);
      src.SetPosition(id3);
      TFlacOGGStream pager(&src);
      firstPage = pager.FirstOGGHeader;
      src.SetPosition(id3 + 28);
      Read2(src, firstPacket, sizeof firstPacket);
    }
    if (!HasOggCapturePattern(firstPage) || firstPage.Segments != 1 || firstPage.LacingValues[0] != 51 ||
        firstPacket[0] != 0x7F || std::memcmp(firstPacket + 1, "FLAC", 4) != 0 ||
        FAudioOffset < id3 + kOggFlacFirstPageSize)
      return kResultError;
    TFlacOGGStream wrapper(nullptr);
    wrapper.FirstOGGHeader = firstPage;

    // The new header pages, one packet per block.
    TMemoryStream pages;
    int64_t pageCount = 0, packetCount = 0;
    auto addPacket = [&](uint8_t typeByte, const uint8_t* data, int64_t size) {
      TMemoryStream packet;
      WriteBlockHeader(packet, typeByte, size);
      AppendBytes(packet, data, size);
      packet.SetPosition(0);
      const int n = wrapper.CreateTagStream(packet, pages);
      if (n <= 0) throw SaveFailure{kResultError};
      pageCount += n;
      ++packetCount;
    };
    auto addPadding = [&](int64_t size) {
      const Bytes zeros(static_cast<size_t>(size));
      addPacket(0x80 | kFlacPadding, zeros.data(), size);
    };
    addPacket(kFlacVorbisComment, vorbisBlock.Data(), v);
    for (TMetaData& pic : MetaBlocksCoverArts) {
      const int64_t size = pic.Data->Size();
      addPacket(kFlacPicture, pic.Data->Data(), size);
      pic.MetaDataBlockHeader[0] = kFlacPicture;
      PutBE24(pic.MetaDataBlockHeader.data() + 1, static_cast<uint32_t>(size));
    }
    for (TMetaData& o : aMetaBlockOther) {
      if (o.BlockType == kFlacPadding) continue;
      const int64_t size = o.Data->Size();
      addPacket(o.MetaDataBlockHeader[0] & 0x7F, o.Data->Data(), size);
      o.MetaDataBlockHeader[0] &= 0x7F;
      PutBE24(o.MetaDataBlockHeader.data() + 1, static_cast<uint32_t>(size));
    }

    // In place when a padding packet makes the new pages fill the old room to the byte.
    const int64_t room = FAudioOffset - (id3 + kOggFlacFirstPageSize);
    auto wrapped = [&](int64_t n) { return int64_t(wrapper.CalculateWrappedStreamSize(static_cast<int>(n))); };
    bool inPlace = false;
    if (!ForceReWrite && pages.Size() + wrapped(5) <= room) {
      int64_t k = 5;
      while (pages.Size() + wrapped(k) < room && k <= int64_t(PaddingSizeToWrite) && k - 4 < kFlacMaxBlockLength) ++k;
      if (pages.Size() + wrapped(k) == room) {
        addPadding(k - 4);
        inPlace = true;
      }
    }
    if (!inPlace) {
      if (PaddingSizeToWrite > kFlacMaxBlockLength) return kResultError;
      addPadding(PaddingSizeToWrite);
    }

    // Writes the first page's packet count and the new pages, then numbers pages 0..N.
    auto writeHeaderPages = [&](TStream& out) {
      out.SetPosition(id3 + 28);
      out.ReadBuffer(&FOggFlacHeader, sizeof FOggFlacHeader);
      FOggFlacHeader.StreamInfo.MetaDataBlockHeader[0] &= 0x7F;
      PutBE16(FOggFlacHeader.NumberOfHeaderPackets, static_cast<uint16_t>(packetCount));
      out.SetPosition(id3 + 28);
      out.WriteBuffer(&FOggFlacHeader, sizeof FOggFlacHeader);
      out.SetPosition(id3 + kOggFlacFirstPageSize);
      if (&out != &pages) {  // (the pages that became the rebuilt file stand there already)
        pages.SetPosition(0);
        out.CopyFrom(pages, pages.Size());
      }
      out.SetPosition(id3);
      TFlacOGGStream header(&out);
      if (!header.ReNumberPages(0, pageCount, out)) throw SaveFailure{kResultError};
    };
    const int64_t audioStart = id3 + kOggFlacFirstPageSize + pages.Size();

    // Writes the header pages over the old ones and renumbers the audio pages where they stand.
    auto patch = [&](TStream& out) {
      writeHeaderPages(out);
      out.SetPosition(audioStart);
      TFlacOGGStream audio(&out);
      audio.FirstOGGHeader.Serial = firstPage.Serial;  // the page there may be another stream's
      TOggHeader next;
      if (audio.GetNextPageHeader(next) && next.PageNumber != static_cast<int32_t>(pageCount + 1)) {
        // Every page behind is rewritten: a view that cannot hold them says so before they are read.
        if (auto* view = dynamic_cast<rtl::TOverlayStream*>(&out)) view->WillWrite(out.Size() - audioStart);
        out.SetPosition(audioStart);
        if (!audio.ReNumberPages(pageCount + 1, -1, out)) throw SaveFailure{kResultError};
      }
    };
    // A view of the file takes the new header pages as a move of the audio behind them: the audio is
    // read once (and held) only when its pages are renumbered, and never copied here.
    auto* view = dynamic_cast<rtl::TOverlayStream*>(stream);
    if (!inPlace && view && !view->Shifted()) {
      if (audioStart != FAudioOffset) view->Shift(FAudioOffset, audioStart - FAudioOffset);
      patch(*view);
      view->SetPosition(0);
    } else if (inPlace) {
      WriteInPlace(stream, fileName, date, patch);
    } else if (auto* memory = stream ? TMemoryStream::Plain(*stream) : nullptr) {
      // A memory stream takes the new header pages, grown into the rebuilt file, as its block: a
      // rebuilt copy beside them would hold the pictures a second time.
      const int64_t front = id3 + kOggFlacFirstPageSize;
      pages.Reserve(front + pages.Size() + stream->Size() - FAudioOffset);
      stream->SetPosition(0);
      stream->ReadBuffer(pages.ReplaceRange(0, 0, front), front);
      writeHeaderPages(pages);
      pages.SetPosition(audioStart);
      stream->SetPosition(FAudioOffset);
      TFlacOGGStream audio(stream);
      audio.FirstOGGHeader.Serial = firstPage.Serial;
      if (!audio.ReNumberPages(pageCount + 1, -1, pages)) throw SaveFailure{kResultError};
      memory->TakeOver(pages);
      memory->SetPosition(0);
    } else {
      auto write = [&](TStream& src, TStream& out) {
        src.SetPosition(0);
        out.CopyFrom(src, id3 + kOggFlacFirstPageSize);
        writeHeaderPages(out);
        out.SetPosition(audioStart);
        src.SetPosition(FAudioOffset);
        TFlacOGGStream audio(&src);
        audio.FirstOGGHeader.Serial = firstPage.Serial;
        if (!audio.ReNumberPages(pageCount + 1, -1, out)) throw SaveFailure{kResultError};
      };
      Rebuild(stream, fileName, PreserveDate, write);
    }
    return kResultOk;
  });
}

// ---------------------------------------------------------------------------------------------
int RemoveFlacTagFromFile(const String& fileName, uint32_t paddingSize) {
  TFlacTag tag;
  tag.ForceReWrite = true;
  tag.PaddingSizeToWrite = paddingSize;
  return tag.SaveToFile(fileName, true);
}

int RemoveFlacTagFromStream(TStream& stream, uint32_t paddingSize) {
  TFlacTag tag;
  tag.ForceReWrite = true;
  tag.PaddingSizeToWrite = paddingSize;
  try {
    stream.SetPosition(0);
  } catch (const rtl::Exception&) {
    return kResultError;
  }
  return tag.SaveToStream(stream, true);
}

}  // namespace tags::formats
