// The ID3v2 object model, frame identifiers and loading.
#include "tags/id3/Id3v2Tags.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "tags/id3/BufferedStream.hpp"
#include "tags/id3/Id3v2Containers.hpp"
#include "tags/id3/ReadMemoryStream.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3 {

std::atomic<bool> ID3v2DefaultParseAudioAttributes{true};
std::atomic<bool> ID3v2DefaultTrimText{true};
std::atomic<uint32_t> ID3v2DefaultBeginningSearchLength{0};
std::atomic<int32_t> ID3v2DefaultMPEGSearchLength{4096};
std::atomic<bool> ID3v2DefaultAutoRemoveUnsynchronisation{true};
std::atomic<bool> ID3v2Latin1AsANSI{false};

namespace {

bool IsIdChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsMagic(const uint8_t* p) { return p[0] == 'I' && p[1] == 'D' && p[2] == '3'; }

// Version 2.2 identifiers and their version 2.3 names.
struct TIdMap {
  char v2[4];
  char v3[5];
};
constexpr TIdMap ID3v22ToV23[] = {
    {"PIC", "APIC"}, {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"},
    {"EQU", "EQUA"}, {"GEO", "GEOB"}, {"GP1", "GRP1"}, {"IPL", "TIPL"}, {"LNK", "LINK"}, {"MCI", "MCDI"},
    {"MLL", "MLLT"}, {"MVI", "MVIN"}, {"MVN", "MVNM"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"},
    {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"},
    {"TCP", "TCMP"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
    {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"},
    {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
    {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"},
    {"TRK", "TRCK"}, {"TRN", "TRSN"}, {"TRO", "TRSO"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"},
    {"TSI", "TSIZ"}, {"TSP", "TSOP"}, {"TSS", "TSSE"}, {"TST", "TSOT"}, {"TT1", "TIT1"}, {"TT2", "TIT2"},
    {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"},
    {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
    {"WXX", "WXXX"},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frame identifiers.

bool ValidID3v2FrameID(const TFrameID& id) {
  return IsIdChar(id[0]) && IsIdChar(id[1]) && IsIdChar(id[2]) && IsIdChar(id[3]);
}

bool ValidID3v2FrameID2(const TFrameID& id) { return IsIdChar(id[0]) && IsIdChar(id[1]) && IsIdChar(id[2]); }

void AnsiStringToPAnsiChar(std::u16string_view text, TFrameID& id) {
  id = {};
  for (size_t i = 0; i < 4 && i < text.size(); ++i) id[i] = static_cast<uint8_t>(text[i] & 0xFF);
}

void ConvertString2FrameID(std::u16string_view text, TFrameID& id) { AnsiStringToPAnsiChar(text, id); }

TFrameID ConvertString2FrameID(std::u16string_view text) {
  TFrameID id;
  AnsiStringToPAnsiChar(text, id);
  return id;
}

uint32_t FrameIDToUInt32(const TFrameID& id) {
  return uint32_t(id[0]) | (uint32_t(id[1]) << 8) | (uint32_t(id[2]) << 16) | (uint32_t(id[3]) << 24);
}

String ConvertFrameID2String(const TFrameID& id) {
  String s{char16_t(id[0]), char16_t(id[1]), char16_t(id[2])};
  if (id[3] != 0) s += char16_t(id[3]);
  return s;
}

String ConvertFrameID2String(uint32_t value) {
  const TFrameID id{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return ConvertFrameID2String(id);
}

bool IsSameFrameID(const TFrameID& a, const TFrameID& b) { return a == b; }

bool IsSameFrameID(const TFrameID& id, std::u16string_view text) {
  for (size_t i = 0; i < 4; ++i) {
    const char16_t c = i < text.size() ? text[i] : 0;
    if (c != id[i]) return false;
  }
  return true;
}

TID3v2FrameType GetID3v2FrameType(const TFrameID& id) {
  if (IsSameFrameID(id, u"PCNT")) return ftPlayCounter;
  if (IsSameFrameID(id, u"SESC") || IsSameFrameID(id, u"SEBR") || IsSameFrameID(id, u"SEFC") ||
      IsSameFrameID(id, u"GEOB") || IsSameFrameID(id, u"APIC"))
    return ftBinary;
  if (IsSameFrameID(id, u"WXXX")) return ftUserDefinedURL;
  if (id[0] == 'W') return ftURL;
  if (IsSameFrameID(id, u"TIPL") || IsSameFrameID(id, u"TMCL")) return ftList;
  if (IsSameFrameID(id, u"COMM") || IsSameFrameID(id, u"USLT")) return ftComment;
  if (IsSameFrameID(id, u"TXXX")) return ftUserDefinedText;
  if (id[0] == 'T') return ftText;
  return ftBinary;
}

String LanguageIDtoString(const TLanguageID& lang) {
  String s;
  for (uint8_t b : lang)
    if (b != 0) s += char16_t(b);
  return s;
}

TLanguageID StringToLanguageID(std::u16string_view text) {
  TLanguageID lang{' ', ' ', ' '};
  for (size_t i = 0; i < 3 && i < text.size(); ++i) lang[i] = static_cast<uint8_t>(text[i] & 0xFF);
  return lang;
}

void ClearFrameID(TFrameID& id) { id = {}; }
void ClearLanguageID(TLanguageID& lang) { lang = {' ', ' ', ' '}; }

// ---------------------------------------------------------------------------------------------
// TID3v2Frame.

TID3v2Frame::TID3v2Frame(TID3v2Tag* parent) : Parent(parent), Stream(std::make_unique<rtl::TMemoryStream>()) {}

int TID3v2Frame::Index() const {
  if (!Parent) return -1;
  for (size_t i = 0; i < Parent->Frames.size(); ++i)
    if (Parent->Frames[i].get() == this) return static_cast<int>(i);
  return -1;
}

void TID3v2Frame::Clear() {
  ID = {};
  Size = 0;
  Flags = 0;
  TagAlterPreservation = FileAlterPreservation = ReadOnly = Compressed = Encrypted = GroupingIdentity = false;
  Unsynchronised = DataLengthIndicator = false;
  FWasUnsynchronised = false;
  PictureSkipped = false;
  GroupIdentifier = EncryptionMethod = 0;
  Stream->Clear();
}

bool TID3v2Frame::Assign(const TID3v2Frame* source) {
  Clear();
  if (!source) return false;
  ID = source->ID;
  Size = source->Size;
  Flags = source->Flags;
  TagAlterPreservation = source->TagAlterPreservation;
  FileAlterPreservation = source->FileAlterPreservation;
  ReadOnly = source->ReadOnly;
  Compressed = source->Compressed;
  Encrypted = source->Encrypted;
  GroupingIdentity = source->GroupingIdentity;
  Unsynchronised = source->Unsynchronised;
  DataLengthIndicator = source->DataLengthIndicator;
  GroupIdentifier = source->GroupIdentifier;
  EncryptionMethod = source->EncryptionMethod;
  PictureSkipped = source->PictureSkipped;
  const int64_t n = source->Stream->Size();
  if (n > 0) Stream->WriteBuffer(source->Stream->Memory(), n);
  source->Stream->SetPosition(0);
  Stream->SetPosition(0);
  return true;
}

void TID3v2Frame::DecodeFlags3() {
  TagAlterPreservation = Flags & 0x8000;
  FileAlterPreservation = Flags & 0x4000;
  ReadOnly = Flags & 0x2000;
  Compressed = Flags & 0x0080;
  Encrypted = Flags & 0x0040;
  GroupingIdentity = Flags & 0x0020;
}

void TID3v2Frame::EncodeFlags3() {
  // Built in the order the bytes are written, low byte first: %abc00000 %ijk00000.
  Flags = 0;
  if (TagAlterPreservation) Flags |= 0x0080;
  if (FileAlterPreservation) Flags |= 0x0040;
  if (ReadOnly) Flags |= 0x0020;
  if (Compressed) Flags |= 0x8000;
  if (Encrypted) Flags |= 0x4000;
  if (GroupingIdentity) Flags |= 0x2000;
}

void TID3v2Frame::DecodeFlags4() {
  TagAlterPreservation = Flags & 0x4000;
  FileAlterPreservation = Flags & 0x2000;
  ReadOnly = Flags & 0x1000;
  GroupingIdentity = Flags & 0x0040;
  Compressed = Flags & 0x0008;
  Encrypted = Flags & 0x0004;
  Unsynchronised = Unsynchronised || (Flags & 0x0002);
  DataLengthIndicator = Flags & 0x0001;
}

void TID3v2Frame::EncodeFlags4() {
  Flags = 0;
  if (TagAlterPreservation) Flags |= 0x4000;
  if (FileAlterPreservation) Flags |= 0x2000;
  if (ReadOnly) Flags |= 0x1000;
  if (GroupingIdentity) Flags |= 0x0040;
  if (Compressed) Flags |= 0x0008;
  if (Encrypted) Flags |= 0x0004;
  if (Unsynchronised) Flags |= 0x0002;
  if (DataLengthIndicator) Flags |= 0x0001;
}

// ---------------------------------------------------------------------------------------------
// TID3v2Tag: housekeeping.

TID3v2Tag::TID3v2Tag()
    : ExtendedHeader3(std::make_unique<TID3v2ExtendedHeader3>()),
      ExtendedHeader4(std::make_unique<TID3v2ExtendedHeader4>()),
      DSFInfo(std::make_unique<TDSFInfo>()),
      DFFInfo(std::make_unique<TDFFInfo>()),
      ParseAudioAttributes(ID3v2DefaultParseAudioAttributes.load()),
      TrimText(ID3v2DefaultTrimText.load()),
      BeginningSearchLength(ID3v2DefaultBeginningSearchLength.load()),
      MPEGSearchLength(ID3v2DefaultMPEGSearchLength.load()),
      AutoRemoveUnsynchronisation(ID3v2DefaultAutoRemoveUnsynchronisation.load()) {
  Clear();
}

TID3v2Tag::~TID3v2Tag() = default;

void TID3v2Tag::Clear() {
  Frames.clear();
  SourceFileName.clear();
  Loaded = false;
  MajorVersion = 3;
  MinorVersion = 0;
  Flags = 0;
  Unsynchronised = Compressed = ExtendedHeader = Experimental = false;
  FWasUnsynchronised = false;
  Size = 0;
  std::memset(CodedSize, 0, sizeof CodedSize);
  PaddingSize = 0;
  FPosition = 0;
  PaddingToWrite = 4096;
  // The extended headers are reset where they are (a load clears the tag more than once).
  if (ExtendedHeader3 && ExtendedHeader3->Data) {
    std::unique_ptr<rtl::TMemoryStream> data = std::move(ExtendedHeader3->Data);
    data->Clear();
    *ExtendedHeader3 = TID3v2ExtendedHeader3{0, {}, std::move(data), 0, false};
  } else {
    ExtendedHeader3 = std::make_unique<TID3v2ExtendedHeader3>();
  }
  if (ExtendedHeader4)
    *ExtendedHeader4 = TID3v2ExtendedHeader4();
  else
    ExtendedHeader4 = std::make_unique<TID3v2ExtendedHeader4>();
  MPEGInfo = TMPEGHeader();
  WAVInfo = TWaveFmt();
  AIFFInfo = TAIFFInformation();
  DSFInfo->Clear();
  DFFInfo->ResetData();
  FSourceFileType = sftUnknown;
  FPlayTime = 0;
  SampleCount = 0;
  BitRate = 0;
  FError = false;
}

double TID3v2Tag::GetPlayTime() { return TID3v2Containers::PlayTime(*this); }

void TID3v2Tag::Assign(const TID3v2Tag& source) {
  if (&source == this) return;
  Clear();
  SourceFileName = source.SourceFileName;
  Loaded = source.Loaded;
  LoadGuard = source.LoadGuard;
  MajorVersion = source.MajorVersion;
  MinorVersion = source.MinorVersion;
  Flags = source.Flags;
  Unsynchronised = source.Unsynchronised;
  ExtendedHeader = source.ExtendedHeader;
  Experimental = source.Experimental;
  FooterPresent = source.FooterPresent;
  Size = source.Size;
  PaddingSize = source.PaddingSize;
  PaddingToWrite = source.PaddingToWrite;
  FSourceFileType = source.FSourceFileType;
  for (const auto& f : source.Frames) {
    const int i = AddFrame(f->ID);
    Frames[size_t(i)]->Assign(f.get());
  }
  WAVInfo = source.WAVInfo;
  DSFInfo->Assign(*source.DSFInfo);
  FPlayTime = const_cast<TID3v2Tag&>(source).GetPlayTime();
  SampleCount = source.SampleCount;
  BitRate = source.BitRate;
}

// ---------------------------------------------------------------------------------------------
// Frame list.

int TID3v2Tag::AddFrame(const TFrameID& frameID) {
  auto f = std::make_unique<TID3v2Frame>(this);
  f->ID = frameID;
  Frames.push_back(std::move(f));
  return FrameCount() - 1;
}

int TID3v2Tag::AddFrame(std::u16string_view frameID) { return AddFrame(ConvertString2FrameID(frameID)); }

bool TID3v2Tag::DeleteFrame(int frameIndex) {
  if (!ValidIndex(frameIndex)) return false;
  Frames.erase(Frames.begin() + frameIndex);
  return true;
}

bool TID3v2Tag::DeleteFrame(const TFrameID& frameID) { return DeleteFrame(FrameExists(frameID)); }

bool TID3v2Tag::DeleteFrame(std::u16string_view frameID) { return DeleteFrame(ConvertString2FrameID(frameID)); }

void TID3v2Tag::DeleteAllFrames() { Frames.clear(); }

void TID3v2Tag::DeleteAllCoverArts() {
  for (int i = FrameCount() - 1; i >= 0; --i)
    if (IsSameFrameID(Frames[size_t(i)]->ID, u"APIC")) DeleteFrame(i);
}

int TID3v2Tag::FrameExists(const TFrameID& frameID) const {
  for (size_t i = 0; i < Frames.size(); ++i)
    if (Frames[i]->ID == frameID) return static_cast<int>(i);
  return -1;
}

int TID3v2Tag::FrameExists(std::u16string_view frameID) const { return FrameExists(ConvertString2FrameID(frameID)); }

int TID3v2Tag::FrameTypeCount(const TFrameID& frameID) const {
  return static_cast<int>(std::count_if(Frames.begin(), Frames.end(), [&](const auto& f) { return f->ID == frameID; }));
}

int TID3v2Tag::FrameTypeCount(std::u16string_view frameID) const {
  return FrameTypeCount(ConvertString2FrameID(frameID));
}

int TID3v2Tag::CoverArtCount() const { return FrameTypeCount(u"APIC"); }

bool TID3v2Tag::PicturesSkipped() const {
  return std::any_of(Frames.begin(), Frames.end(), [](const auto& f) { return f->HoldsSkippedPicture(); });
}

void TID3v2Tag::ReSetAlreadyParsedState() {
  for (auto& f : Frames) f->AlreadyParsed = false;
}

int TID3v2Tag::FindOrAddFrame(std::u16string_view frameID) {
  const int i = FrameExists(frameID);
  return i >= 0 ? i : AddFrame(frameID);
}

// ---------------------------------------------------------------------------------------------
// Version 2.2 conversion.

bool TID3v2Tag::Convertv2Tov3(int index) {
  TID3v2Frame* f = FrameAt(index);
  if (!f) return false;
  for (const auto& m : ID3v22ToV23) {
    if (f->ID[0] == uint8_t(m.v2[0]) && f->ID[1] == uint8_t(m.v2[1]) && f->ID[2] == uint8_t(m.v2[2]) && f->ID[3] == 0) {
      for (int k = 0; k < 4; ++k) f->ID[size_t(k)] = uint8_t(m.v3[k]);
      if (IsSameFrameID(f->ID, u"APIC")) Convertv2PICtoAPIC(index);
      return true;
    }
  }
  return false;
}

bool TID3v2Tag::Convertv2PICtoAPIC(int index) {
  TID3v2Frame* f = FrameAt(index);
  if (!f || f->Stream->Size() == 0) return false;
  try {
    rtl::TMemoryStream& s = *f->Stream;
    s.SetPosition(0);
    const uint8_t encoding = ReadEncoding(s);
    uint8_t format[3];
    Read2(s, format, 3);
    String mime;
    for (uint8_t b : format)
      if (b != 0) mime += char16_t(b);
    mime = rtl::UpperCase(mime);
    uint8_t pictureType = 0;
    Read2(s, &pictureType, 1);
    const String description = ReadText(s, encoding);
    if (mime == u"JPG") mime = u"image/jpeg";
    else if (mime == u"PNG") mime = u"image/png";
    else if (mime == u"GIF") mime = u"image/gif";
    else if (mime == u"BMP") mime = u"image/bmp";
    rtl::TMemoryStream picture;
    const int64_t pos = std::min(s.Position(), s.Size());
    if (s.Size() > pos) picture.WriteBuffer(static_cast<const uint8_t*>(s.Memory()) + pos, s.Size() - pos);
    return SetUnicodeCoverPictureFromStream(index, description, picture, mime, pictureType);
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Loading.

void TID3v2Tag::DecodeFlags() {
  if (MajorVersion == 2) {
    Unsynchronised = Flags & 0x80;
    Compressed = Flags & 0x40;
  } else {
    Unsynchronised = Flags & 0x80;
    ExtendedHeader = Flags & 0x40;
    Experimental = Flags & 0x20;
    FooterPresent = Flags & 0x10;
  }
}

int TID3v2Tag::LoadFromFile(std::u16string_view fileName, bool buffered) {
  Clear();
  if (!rtl::FileExists(fileName)) return ID3V2LIBRARY_ERROR_OPENING_FILE;
  std::unique_ptr<rtl::TFileStream> file = OpenFileOrNull(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  if (!file) return ID3V2LIBRARY_ERROR_OPENING_FILE;
  return LoadFromFile(fileName, *file, buffered);
}

int TID3v2Tag::LoadFromFile(std::u16string_view fileName, rtl::TStream& file, bool buffered) {
  file.SetPosition(0);
  const int result = LoadFromStream(file, buffered);
  if (result < ID3V2LIBRARY_ERROR_OPENING_FILE) SourceFileName = String(fileName);
  return result;
}

int TID3v2Tag::LoadFromMemory(const void* memoryAddress) {
  Clear();
  if (!memoryAddress) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  const uint32_t size = GetID3v2Size(memoryAddress);
  if (size == 0) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  return LoadFromMemory(memoryAddress, size);
}

int TID3v2Tag::LoadFromMemory(const void* memoryAddress, int64_t memorySize) {
  Clear();
  if (!memoryAddress || memorySize < 10) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  const uint32_t size = GetID3v2Size(memoryAddress);
  if (size == 0) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  // Only the tag is looked at, and never more than the caller's block holds.
  TReadMemoryStream s(memoryAddress, std::min<int64_t>(size, memorySize));
  const bool audio = ParseAudioAttributes;
  ParseAudioAttributes = false;
  int result;
  try {
    result = LoadFromStream(s, false);
  } catch (...) {
    ParseAudioAttributes = audio;
    throw;
  }
  ParseAudioAttributes = audio;
  return result;
}

int TID3v2Tag::LoadFromStream(rtl::TStream& stream, bool buffered) {
  Loaded = false;
  // On the stack: a load makes no heap block for its read window.
  std::optional<TBufferedStream> wrapper;
  if (buffered) wrapper.emplace(stream);
  rtl::TStream& s = wrapper ? static_cast<rtl::TStream&>(*wrapper) : stream;
  Clear();
  FFileSize = s.Size();
  const int64_t start = s.Position();
  int result = ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  try {
    uint8_t magic[3];
    Read2(s, magic, 3);
    s.Seek(start, rtl::soBeginning);
    bool atTag = IsMagic(magic);
    if (!atTag) {
      bool chunkFound = false;
      const TSourceFileType container = TID3v2Containers::LocateTag(*this, s, chunkFound);
      if (container != sftUnknown) {
        FSourceFileType = container;
        atTag = chunkFound;
      } else if (BeginningSearchLength > 0) {
        s.Seek(start, rtl::soBeginning);
        atTag = ID3v2SearchTag(s, BeginningSearchLength);
      }
      if (atTag) {
        const int64_t at = s.Position();
        Read2(s, magic, 3);
        s.Seek(at, rtl::soBeginning);
        atTag = IsMagic(magic);
      }
    }
    if (atTag) result = LoadTagFromStream(s);
  } catch (...) {
    try {
      FinishLoading(s, start);
    } catch (...) {
    }
    throw;
  }
  FinishLoading(s, start);
  return result;
}

void TID3v2Tag::FinishLoading(rtl::TStream& s, int64_t start) {
  FWasUnsynchronised = Unsynchronised;
  if (AutoRemoveUnsynchronisation) {
    RemoveUnsynchronisationOnAllFrames();
    Unsynchronised = false;
  }
  // The audio follows the tag (with its footer); without a tag it starts where we began.
  int64_t audio = Loaded ? FPosition + SizeWithFooter() : start;
  audio = std::min(audio, FFileSize);
  s.Seek(audio, rtl::soBeginning);
  // An MP4 file (its "ftyp" box) is no MPEG stream, whatever bytes its boxes hold.
  uint8_t box[8] = {};
  Read2(s, box, 8);
  s.Seek(audio, rtl::soBeginning);
  if (FSourceFileType == sftUnknown && std::memcmp(box + 4, "ftyp", 4) != 0 && CheckMPEG(s)) {
    FSourceFileType = sftMPEG;
    if (ParseAudioAttributes) TID3v2Containers::ReadMPEGAttributes(*this, s);
  }
}

bool TID3v2Tag::CheckMPEG(rtl::TStream& s) {
  const int64_t start = s.Position();
  const int64_t attempts = int64_t(std::max<int32_t>(MPEGSearchLength, 0)) + 1;
  // Each attempt reads one byte, and one more after a 0xFF; reads past the end give zeros, which
  // never match, so no more than what is left of the stream is looked at.
  const int64_t left = std::max<int64_t>(s.Size() - start, 0);
  const size_t size = static_cast<size_t>(std::min(attempts * 2, left)) + 2;
  std::unique_ptr<uint8_t[]> data(new uint8_t[size]);  // Read2 clears what it does not fill
  uint8_t* const buf = data.get();
  buf[size - 2] = buf[size - 1] = 0;
  Read2(s, buf, static_cast<int64_t>(size) - 2);
  size_t i = 0;
  for (int64_t a = 0; a < attempts && i + 1 < size; ++a) {
    // Every byte up to the next 0xFF is one attempt that fails.
    if (buf[i] != 0xFF) {
      const void* ff = std::memchr(buf + i, 0xFF, size - 1 - i);
      const size_t next = ff ? size_t(static_cast<const uint8_t*>(ff) - buf) : size - 1;
      a += int64_t(next - i) - 1;
      i = next;
      continue;
    }
    ++i;
    const uint8_t b = buf[i++];
    if (b == 0xF9 || b == 0xFA || b == 0xFB || b == 0xFC || b == 0xFD || b == 0xF2 || b == 0xF3 || b == 0xE3) {
      const int64_t at = start + int64_t(i) - 2;
      if (!IsMPEGFrameAt(s, at)) continue;
      s.Seek(at, rtl::soBeginning);
      return true;
    }
  }
  s.Seek(start, rtl::soBeginning);
  return false;
}

// A sync pair counts only as the start of a real frame: known bit rate and sample rate, and behind
// the frame the next frame's header of the same kind, the end of the stream or a trailing tag. Stray
// FF Fx bytes inside other data (an MP4 box, a picture) fail this.
bool TID3v2Tag::IsMPEGFrameAt(rtl::TStream& s, int64_t position) {
  TMPEGHeader first, next;
  s.Seek(position, rtl::soBeginning);
  MPEGProcessHeader(s, first);
  if (first.Version == tmpegvUnknown || first.Layer == tmpeglUnknown || first.BitRate == 0 ||
      first.SampleRate == 0 || first.FrameSize <= 0)
    return false;
  const int64_t end = position + first.FrameSize;
  const int64_t size = s.Size();
  if (end == size) return true;
  if (end > size) return false;
  uint8_t behind[8] = {};
  s.Seek(end, rtl::soBeginning);
  Read2(s, behind, 8);
  if (std::memcmp(behind, "TAG", 3) == 0 || std::memcmp(behind, "APETAGEX", 8) == 0) return true;
  s.Seek(end, rtl::soBeginning);
  MPEGProcessHeader(s, next);
  return (next.Header >> 21) == 0x7FF && next.Version == first.Version && next.Layer == first.Layer &&
         next.SampleRate == first.SampleRate;
}

int TID3v2Tag::LoadTagFromStream(rtl::TStream& s) {
  const int64_t start = s.Position();
  uint8_t h[10];
  if (Read2(s, h, 3) < 3 || !IsMagic(h)) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  if (Read2(s, h + 3, 2) < 2) return ID3V2LIBRARY_ERROR_UNKNOWN;
  MajorVersion = h[3];
  MinorVersion = h[4];
  if (MajorVersion < 2 || MajorVersion > 4) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
  if (Read2(s, h + 5, 5) < 5) return ID3V2LIBRARY_ERROR_UNKNOWN;
  Flags = h[5];
  DecodeFlags();
  std::memcpy(CodedSize, h + 6, 4);
  Size = UnSyncSafe(h + 6, 4) + 10;
  FPosition = start;
  // A header may claim more than the stream holds: only what is there is read.
  const int64_t end = std::min<int64_t>(start + Size, s.Size());

  if (MajorVersion < 4 && Unsynchronised) {
    // Versions 2.2 and 2.3 unsynchronise the whole tag body: undo that before anything is parsed.
    rtl::TMemoryStream body;
    const int64_t count = std::max<int64_t>(end - s.Position(), 0);
    RemoveUnsynchronisationScheme(s, body, count);
    body.SetPosition(0);
    if (!ExtendedHeader || ReadExtendedHeader(body, body.Size())) LoadFrames(body, body.Size());
    for (auto& f : Frames) f->FWasUnsynchronised = true;
  } else {
    if (!ExtendedHeader || ReadExtendedHeader(s, end)) LoadFrames(s, end);
  }
  Loaded = true;
  return ID3V2LIBRARY_SUCCESS;
}

bool TID3v2Tag::ReadExtendedHeader(rtl::TStream& s, int64_t end) {
  if (MajorVersion < 3) return true;
  const int64_t start = s.Position();
  TFrameID probe{};
  Read2(s, probe.data(), 4);
  if (ValidID3v2FrameID(probe)) {
    // The flag was set but a frame follows at once.
    ExtendedHeader = false;
    s.Seek(start, rtl::soBeginning);
    return true;
  }
  if (MajorVersion == 3) {
    auto& x = *ExtendedHeader3;
    std::memcpy(x.CodedSize, probe.data(), 4);
    x.Size = UnSyncSafe(probe.data(), 4);
    uint8_t fl[2];
    Read2(s, fl, 2);
    x.Flags = BE16(fl);
    x.CRCPresent = x.Flags & 0x8000;
    // The size counts what follows the size field: the flags and the data.
    const int64_t left = end - s.Position();
    if (x.Size < 2 || int64_t(x.Size) - 2 > left) {
      FError = true;
      return false;
    }
    x.Data->CopyFrom(s, x.Size - 2);
    x.Data->SetPosition(0);
    return true;
  }
  auto& x = *ExtendedHeader4;
  std::memcpy(x.CodedSize, probe.data(), 4);
  x.Size = UnSyncSafe(probe.data(), 4);
  // The version 2.4 size counts the whole extended header, its size field included.
  if (x.Size < 6 || int64_t(x.Size) > end - start) {
    FError = true;
    return false;
  }
  uint8_t fb[2];
  Read2(s, fb, 2);
  x.FlagBytes = fb[0];
  x.Flags = fb[1];
  x.TagIsAnUpdate = x.Flags & 0x40;
  x.CRCPresent = x.Flags & 0x20;
  x.TagRestrictions = x.Flags & 0x10;
  x.ExtendedFlagsDataSize = (x.CRCPresent ? 5 : 0) + (x.TagRestrictions ? 1 : 0);
  const int64_t headerEnd = start + x.Size;
  auto readFlagData = [&](bool present, bool keep) {
    if (!present || s.Position() >= headerEnd) return;
    uint8_t len = 0;
    Read2(s, &len, 1);
    const int64_t n = std::min<int64_t>(len, headerEnd - s.Position());
    rtl::Bytes data(static_cast<size_t>(n));
    Read2(s, data.data(), n);
    if (keep) x.ExtendedFlagsData.insert(x.ExtendedFlagsData.end(), data.begin(), data.end());
  };
  readFlagData(x.TagIsAnUpdate, false);
  readFlagData(x.CRCPresent, true);
  readFlagData(x.TagRestrictions, true);
  s.Seek(headerEnd, rtl::soBeginning);
  return true;
}

void TID3v2Tag::LoadFrames(rtl::TStream& s, int64_t end) {
  while (s.Position() < end) {
    if (FrameCount() >= ID3v2MaxFrameCount) {
      FError = true;
      break;
    }
    if (!LoadFrame(s, end)) break;
  }
}

bool TID3v2Tag::LoadFrame(rtl::TStream& s, int64_t end) {
  const int64_t headerSize = MajorVersion == 2 ? 6 : 10;
  if (end - s.Position() < headerSize) return false;
  TFrameID id{};
  Read2(s, id.data(), MajorVersion == 2 ? 3 : 4);
  if (!ValidID3v2FrameID2(id)) return false;
  const int index = AddFrame(id);
  LoadFrameData(s, end, *Frames[size_t(index)]);
  if (MajorVersion == 2) Convertv2Tov3(index);
  return !FError;
}

namespace {

// Whether a frame of `size` data bytes starting at `start` ends where the next frame's header, the
// padding (zeros to the end) or the tag's end begins. The stream's position is left anywhere.
bool FrameEndsCleanly(rtl::TStream& s, int64_t start, uint32_t size, int64_t end) {
  const int64_t next = start + size;
  if (next == end) return true;
  if (next > end) return false;
  s.Seek(next, rtl::soBeginning);
  TFrameID id{};
  if (end - next >= 10) {
    Read2(s, id.data(), 4);
    if (ValidID3v2FrameID(id)) return true;
    s.Seek(next, rtl::soBeginning);
  }
  uint8_t chunk[4096];
  for (int64_t left = end - next; left > 0;) {
    const int64_t n = std::min<int64_t>(left, sizeof chunk);
    Read2(s, chunk, static_cast<size_t>(n));
    if (std::any_of(chunk, chunk + n, [](uint8_t c) { return c != 0; })) return false;
    left -= n;
  }
  return true;
}

// A version 2.4 frame size. Some encoders wrote plain 32-bit sizes there for years: a size byte
// with its top bit set cannot be sync-safe, so such a size is plain when it fits in the tag;
// otherwise, when the sync-safe reading does not end on a frame header, the padding or the tag's
// end and the plain reading does, the plain one is meant. The stream stays at `start`.
uint32_t FrameSize24(rtl::TStream& s, const uint8_t* b, int64_t end) {
  const uint32_t syncSafe = UnSyncSafe(b, 4);
  const uint32_t plain = BE32(b);
  if (syncSafe == plain) return syncSafe;
  const int64_t start = s.Position();
  if (((b[0] | b[1] | b[2] | b[3]) & 0x80) && int64_t(plain) <= end - start) return plain;
  uint32_t size = syncSafe;
  try {
    if (!FrameEndsCleanly(s, start, syncSafe, end) && FrameEndsCleanly(s, start, plain, end)) size = plain;
  } catch (const rtl::Exception&) {
  }
  s.Seek(start, rtl::soBeginning);
  return size;
}

// Reads a frame's `count` data bytes into its (empty) stream, sized once to exactly that. A frame's
// data is read by this reader only: what a read cache below does not hold already goes straight
// into the frame and is not kept there (a picture frame can be tens of megabytes). A read that
// ends early leaves the stream with what was read, and raises EReadError.
void ReadFrameBytes(rtl::TStream& s, rtl::TMemoryStream& stream, uint32_t count) {
  stream.SetSize(0);
  uint8_t* dest = stream.FillRange(0, count);
  int64_t done = 0;
  while (done < int64_t(count)) {
    const int64_t r = s.ReadThrough(dest + done, int64_t(count) - done);
    if (r <= 0) {
      stream.SetSize(done);
      stream.SetPosition(0);
      throw rtl::EReadError(u"Stream read error");
    }
    done += r;
  }
  stream.SetPosition(0);
}

}  // namespace

void TID3v2Tag::LoadFrameData(rtl::TStream& s, int64_t end, TID3v2Frame& frame) {
  uint32_t size = 0;
  if (MajorVersion == 2) {
    uint8_t b[3];
    Read2(s, b, 3);
    size = BE24(b);
  } else {
    uint8_t b[6];
    Read2(s, b, 6);
    size = MajorVersion == 3 ? BE32(b) : FrameSize24(s, b, end);
    frame.Flags = BE16(b + 4);
  }
  const int64_t dataStart = s.Position();
  // Every size is checked against what is left of the tag before it is used. A size that runs past
  // the tag's end is an error that ends the frame loop; the frame keeps the bytes the tag holds of
  // it when they are plain data (no compression, encryption, grouping or unsynchronisation of its
  // own), as other readers take them, so that a save does not write it back empty.
  if (int64_t(size) > end - dataStart) {
    FError = true;
    const bool plain = MajorVersion == 2 || (MajorVersion == 3 && (frame.Flags & 0x00E0) == 0) ||
                       (MajorVersion == 4 && (frame.Flags & 0x004F) == 0 && !Unsynchronised);
    if (!plain) return;
    size = uint32_t(end - dataStart);
  }
  const int64_t dataEnd = dataStart + size;
  if (size == 0) return;
  try {
    uint32_t extra = 0;
    if (MajorVersion == 3) {
      frame.DecodeFlags3();
      extra = (frame.Compressed ? 4 : 0) + (frame.Encrypted ? 1 : 0) + (frame.GroupingIdentity ? 1 : 0);
    } else if (MajorVersion == 4) {
      frame.Unsynchronised = Unsynchronised;
      frame.DecodeFlags4();
      extra = (frame.GroupingIdentity ? 1 : 0) + (frame.Encrypted ? 1 : 0) + (frame.DataLengthIndicator ? 4 : 0);
    }
    if (extra > size) {
      // Damaged: the extra header bytes do not fit; the frame stays empty.
      s.Seek(dataEnd, rtl::soBeginning);
      return;
    }
    uint8_t b[4];
    if (MajorVersion == 3) {
      if (frame.Compressed) {
        // The decompressed size of version 2.3 is a plain 32-bit integer.
        Read2(s, b, 4);
        frame.DataLengthIndicatorValue = BE32(b);
        frame.DataLengthIndicator = true;
      }
      if (frame.Encrypted) Read2(s, &frame.EncryptionMethod, 1);
      if (frame.GroupingIdentity) Read2(s, &frame.GroupIdentifier, 1);
    } else if (MajorVersion == 4) {
      if (frame.GroupingIdentity) Read2(s, &frame.GroupIdentifier, 1);
      if (frame.Encrypted) Read2(s, &frame.EncryptionMethod, 1);
      if (frame.DataLengthIndicator) {
        Read2(s, b, 4);
        frame.DataLengthIndicatorValue = UnSyncSafe(b, 4);
      }
    }
    const uint32_t dataSize = size - extra;
    frame.Size = dataSize;
    const bool picture = MajorVersion == 2 ? (frame.ID[0] == 'P' && frame.ID[1] == 'I' && frame.ID[2] == 'C' && frame.ID[3] == 0)
                                           : IsSameFrameID(frame.ID, u"APIC");
    if (picture && !ParseCoverArts) {
      frame.PictureSkipped = true;
      s.Seek(dataEnd, rtl::soBeginning);
      return;
    }
    ReadFrameBytes(s, *frame.Stream, dataSize);
  } catch (const rtl::Exception&) {
    // A frame that cannot be read ends silently; the next one follows its declared size.
    s.Seek(dataEnd, rtl::soBeginning);
  }
}

}  // namespace tags::id3
