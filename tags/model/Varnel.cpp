#include "tags/model/Varnel.hpp"


#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace tags::model {

using rtl::SameText;

// ---------------------------------------------------------------------------------------------
// Module defaults.

std::atomic<bool> DefaultUpperCaseFieldNamesToWrite{true};
std::atomic<uint32_t> DefaultPaddingSizeToWrite{4096};
std::atomic<bool> DefaultOggParsePlayTime{false};
std::atomic<bool> DefaultMP4KeepPadding{true};
std::atomic<bool> DefaultParseWavPackAudioAttributes{false};
std::atomic<bool> DefaultParseMusePackAudioAttributes{false};
std::atomic<bool> DefaultParseAudioAttributes{true};
std::atomic<bool> DefaultParseCoverArts{true};

namespace {
std::mutex& PriorityLock() {
  static std::mutex m;
  return m;
}
TTagPriority& PriorityStore() {
  static TTagPriority p = {ttFlac, ttOpusVorbis, ttMP4, ttWMA, ttID3v2, ttAPEv2, ttWAV, ttID3v1, ttNone};
  return p;
}
}  // namespace

TTagPriority DefaultTagLoadPriority() {
  std::lock_guard<std::mutex> g(PriorityLock());
  return PriorityStore();
}

void SetDefaultTagLoadPriority(const TTagPriority& priority) {
  std::lock_guard<std::mutex> g(PriorityLock());
  PriorityStore() = priority;
}

// ---------------------------------------------------------------------------------------------
// TTag

bool TTag::SetAsList(const rtl::TStrings& list) {
  String v;
  for (int i = 0; i < list.Count(); ++i) v += list.Names(i) + u"\r\n" + list.ValueFromIndex(i) + u"\r\n";
  Value = v;
  return true;
}

bool TTag::GetAsList(rtl::TStrings& list) const {
  list.Clear();
  rtl::TStringList lines;
  lines.SetText(Value);
  for (int i = 0; i + 1 < lines.Count(); i += 2) list.Add(lines[i] + u"=" + lines[i + 1]);
  return true;
}

int TTag::GetIndex() const {
  if (!Parent) return -1;
  // From the end: a field just added (Varnel_AddTag asks for its index) is found at once.
  for (int i = Parent->Count() - 1; i >= 0; --i)
    if (Parent->Tags[size_t(i)].get() == this) return i;
  return -1;
}

void TTag::Remove() {
  if (Parent) Parent->Remove(GetIndex());
}

bool TTag::Delete() { return Parent ? Parent->Delete(GetIndex()) : false; }

void TTag::Clear() {
  Name.clear();
  Value.clear();
  Language.clear();
  Description.clear();
}

bool TTag::Assign(const TTag* tag) {
  Clear();
  if (tag) {
    Name = tag->Name;
    Value = tag->Value;
    Language = tag->Language;
    Description = tag->Description;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TCoverArt

void TCoverArt::Clear() {
  Name.clear();
  Description.clear();
  MIMEType.clear();
  Stream.Clear();
  CoverType = 0;
  PictureFormat = tpfUnknown;
  Width = Height = ColorDepth = NoOfColors = 0;
}

void TCoverArt::Delete() {
  if (Parent) Parent->DeleteCoverArt(GetIndex());
}

int TCoverArt::GetIndex() const {
  if (!Parent) return -1;
  for (int i = 0; i < Parent->CoverArtCount(); ++i)
    if (Parent->CoverArts[size_t(i)].get() == this) return i;
  return -1;
}

bool TCoverArt::Assign(const TCoverArt* c) {
  Clear();
  if (c) {
    Name = c->Name;
    const rtl::Bytes bytes = c->Stream.ToBytes();
    if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    Stream.SetPosition(0);
    CoverType = c->CoverType;
    Description = c->Description;
    MIMEType = c->MIMEType;
    PictureFormat = c->PictureFormat;
    Width = c->Width;
    Height = c->Height;
    ColorDepth = c->ColorDepth;
    NoOfColors = c->NoOfColors;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TTags

TTags::TTags()
    : APEv2Tag(std::make_unique<formats::TAPEv2Tag>()),
      FlacTag(std::make_unique<formats::TFlacTag>()),
      ID3v1Tag(std::make_unique<id3::TID3v1Tag>()),
      ID3v2Tag(std::make_unique<id3::TID3v2Tag>()),
      MP4Tag(std::make_unique<formats::TMP4Tag>()),
      OggVorbisAndOpusTag(std::make_unique<formats::TOpusTag>()),
      WAVTag(std::make_unique<formats::TWAVTag>()),
      SourceAudioAttributes(std::make_unique<TSourceAudioAttributes>(this)) {
  Clear();
  TagLoadPriority = DefaultTagLoadPriority();
  UpperCaseFieldNamesToWrite = DefaultUpperCaseFieldNamesToWrite;
  const uint32_t padding = DefaultPaddingSizeToWrite;
  FlacTag->PaddingSizeToWrite = padding;
  ID3v2Tag->PaddingToWrite = padding;
  MP4Tag->PaddingToWrite = padding;
  OggVorbisAndOpusTag->PaddingSizeToWrite = int32_t(padding);
  OggVorbisAndOpusTag->ParsePlayTime = DefaultOggParsePlayTime;
  // Ogg comments are saved where they stand when they fit, and rebuilt ones leave room to grow.
  OggVorbisAndOpusTag->ZeroPadding = true;
  MP4KeepPadding = DefaultMP4KeepPadding;
  ParseWavPackAudioAttributes = DefaultParseWavPackAudioAttributes;
  ParseMusePackAudioAttributes = DefaultParseMusePackAudioAttributes;
  ParseAudioAttributes = DefaultParseAudioAttributes;
  ParseCoverArts = DefaultParseCoverArts;
}

TTags::~TTags() {
  // Everything the tags hold goes before the embedding code's slots (User1, User2), as with Clear();
  // the readers are destroyed outright rather than cleared first.
  DeleteAllTags();
  DeleteAllCoverArts();
  APEv2Tag.reset();
  FlacTag.reset();
  ID3v1Tag.reset();
  ID3v2Tag.reset();
  MP4Tag.reset();
  OggVorbisAndOpusTag.reset();
  WAVTag.reset();
  WMATag.reset();
  SourceAudioAttributes.reset();
}

TTag* TTags::Add(const String& name) {
  try {
    if (Tags.size() == Tags.capacity()) Tags.reserve(Tags.capacity() + 256);
    auto t = std::make_unique<TTag>(this);
    t->Name = name;
    Tags.push_back(std::move(t));
    return Tags.back().get();
  } catch (const std::exception&) {
    return nullptr;
  }
}

int TTags::Exists(const String& name) const {
  for (size_t i = 0; i < Tags.size(); ++i)
    if (SameText(Tags[i]->Name, name)) return int(i);
  return -1;
}

TTag* TTags::Tag(const String& name) const {
  const int i = Exists(name);
  return i < 0 ? nullptr : Tags[size_t(i)].get();
}

String TTags::GetTag(const String& name) const {
  const TTag* t = Tag(name);
  return t ? t->Value : String();
}

int TTags::SetTag(const String& name, const String& text) {
  int i = Exists(name);
  if (i < 0) {
    if (!Add(name)) return -1;
    i = Count() - 1;
  }
  Tags[size_t(i)]->Value = text;
  return i;
}

int TTags::SetList(const String& name, const rtl::TStrings& list) {
  int i = Exists(name);
  if (i < 0) {
    if (!Add(name)) return -1;
    i = Count() - 1;
  }
  Tags[size_t(i)]->SetAsList(list);
  return i;
}

bool TTags::Remove(int index) {
  if (index < 0 || index >= Count()) return false;
  if (Tags[size_t(index)].get() == FSplitTotal) FSplitTotal = nullptr;
  Tags.erase(Tags.begin() + index);
  return true;
}

void TTags::DeleteAllTags() {
  FSplitTotal = nullptr;
  while (!Tags.empty()) Tags.pop_back();
  // A list that grew gives its memory back; one at the usual size keeps it (no new block per load).
  // The first block of 256 is taken by the first Add, so an empty model holds no block at all.
  if (Tags.capacity() <= 256) return;
  std::vector<std::unique_ptr<TTag>>().swap(Tags);
}

void TTags::Clear() {
  DeleteAllTags();
  DeleteAllCoverArts();
  APEv2Tag->Clear();
  FlacTag->Clear();
  ID3v1Tag->Clear();
  ID3v2Tag->Clear();
  MP4Tag->Clear();
  OggVorbisAndOpusTag->Clear();
  WAVTag->Clear();
  WMATag->Clear();
  SourceAudioAttributes->WAVPackAttributes.reset();
  SourceAudioAttributes->MusePackAttributes.reset();
  FileName.clear();
  Loaded = false;
}

int TTags::TypeCount(const String& name) const {
  int n = 0;
  for (const auto& t : Tags)
    if (SameText(t->Name, name)) ++n;
  return n;
}

std::vector<String> TTags::FieldValues(const String& name) const {
  std::vector<String> values;
  for (const auto& t : Tags)
    if (SameText(t->Name, name)) values.push_back(t->Value);
  return values;
}

bool TTags::ItemAlreadyOnList(const rtl::TStrings& list, const String& item) {
  for (int i = 0; i < list.Count(); ++i)
    if (SameText(list[i], item)) return true;
  return false;
}

void TTags::GetMultipleList(const String& name, rtl::TStrings& list) const {
  list.Clear();
  for (const auto& t : Tags)
    if (SameText(t->Name, name) && !ItemAlreadyOnList(list, t->Value)) list.Add(t->Value);
}

void TTags::ReSetAlreadyParsedState() {
  for (auto& t : Tags) t->AlreadyParsed = false;
  for (auto& c : CoverArts) c->AlreadyParsed = false;
}

TCoverArt* TTags::CoverArt(const String& name) const {
  for (const auto& c : CoverArts)
    if (SameText(c->Name, name)) return c.get();
  return nullptr;
}

TCoverArt* TTags::AddCoverArt(const String& name) {
  try {
    auto c = std::make_unique<TCoverArt>(this);
    c->Name = name;
    c->Description = u"No description";
    c->PictureFormat = tpfUnknown;
    if (CoverArts.capacity() == 0) CoverArts.reserve(128);
    CoverArts.push_back(std::move(c));
    return CoverArts.back().get();
  } catch (const std::exception&) {
    return nullptr;
  }
}

TCoverArt* TTags::AddCoverArt(const String& name, rtl::TStream& stream, const String& mimeType) {
  TCoverArt* c = AddCoverArt(name);
  if (!c) return nullptr;
  try {
    c->MIMEType = mimeType;
    c->PictureFormat = PictureFormatFromMIMEType(mimeType);
    stream.SetPosition(0);
    c->Stream.CopyFrom(stream, stream.Size());
    c->Stream.SetPosition(0);
  } catch (const std::exception&) {
    // The picture stays with what could be copied.
  }
  return c;
}

TCoverArt* TTags::AddCoverArt(const String& name, const String& fileName) {
  if (!rtl::FileExists(fileName)) return nullptr;
  try {
    rtl::TFileStream f(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const TTagPictureFormat format = model::PictureStreamType(&f);
    const String mime = format == tpfTIFF ? String(u"image/tiff") : MIMETypeOfPictureFormat(format);
    TCoverArt* c = AddCoverArt(name, f, mime);
    if (c) c->Description = rtl::ExtractFileName(fileName);
    return c;
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool TTags::DeleteCoverArt(int index) {
  if (index < 0 || index >= CoverArtCount()) return false;
  CoverArts.erase(CoverArts.begin() + index);
  return true;
}

void TTags::DeleteAllCoverArts() {
  // As the tag list: the first block of 128 is taken by the first AddCoverArt.
  if (CoverArts.capacity() <= 128) {
    CoverArts.clear();
    return;
  }
  std::vector<std::unique_ptr<TCoverArt>>().swap(CoverArts);
}

namespace {

// Whether two pictures hold the same bytes.
bool SameCoverBytes(const TCoverArt& a, const TCoverArt& b) {
  auto& x = const_cast<rtl::TMemoryStream&>(a.Stream);
  auto& y = const_cast<rtl::TMemoryStream&>(b.Stream);
  const int64_t size = x.Size();
  return size == y.Size() && (size == 0 || x.Data() == y.Data() || std::memcmp(x.Data(), y.Data(), size_t(size)) == 0);
}

size_t CoverArtHash(const TCoverArt& c) {
  auto& s = const_cast<rtl::TMemoryStream&>(c.Stream);
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(s.Data()), size_t(s.Size())));
}

}  // namespace

void TFormerCoverArts::SetAside() {
  FFormer.swap(FTags.CoverArts);
  FTags.CoverArts.clear();
}

TFormerCoverArts::~TFormerCoverArts() {
  try {
    TakeBack();
  } catch (const std::exception&) {
    // The pictures the step read stay as they are.
  }
}

// Each picture's own place is tried first, then the place behind the last one taken back, and only
// then every former picture by its bytes: a load of many unchanged pictures compares each once.
void TFormerCoverArts::TakeBack() {
  auto& covers = FTags.CoverArts;
  if (FFormer.empty() || covers.empty()) return;
  std::vector<bool> used(FFormer.size(), false);
  std::unordered_multimap<size_t, size_t> byBytes;  // made when first needed
  bool indexed = false;
  size_t next = 0;
  auto take = [&](size_t j, size_t k) {
    if (j >= FFormer.size() || used[j] || !SameCoverBytes(*FFormer[j], *covers[k])) return false;
    used[j] = true;
    TCoverArt& former = *FFormer[j];
    const TCoverArt& read = *covers[k];
    // The fields as the step read them (a text that stays equal keeps its characters in place).
    if (former.Name != read.Name) former.Name = read.Name;
    if (former.Description != read.Description) former.Description = read.Description;
    if (former.MIMEType != read.MIMEType) former.MIMEType = read.MIMEType;
    former.CoverType = read.CoverType;
    former.PictureFormat = read.PictureFormat;
    former.Width = read.Width;
    former.Height = read.Height;
    former.ColorDepth = read.ColorDepth;
    former.NoOfColors = read.NoOfColors;
    former.AlreadyParsed = read.AlreadyParsed;
    former.Stream.SetPosition(0);
    covers[k].swap(FFormer[j]);  // the former object back in the list, the one read goes
    next = j + 1;
    return true;
  };
  for (size_t k = 0; k < covers.size(); ++k) {
    if (take(k, k) || take(next, k)) continue;
    if (!indexed) {
      for (size_t j = 0; j < FFormer.size(); ++j)
        if (!used[j]) byBytes.emplace(CoverArtHash(*FFormer[j]), j);
      indexed = true;
    }
    const auto [first, last] = byBytes.equal_range(CoverArtHash(*covers[k]));
    for (auto it = first; it != last; ++it)
      if (take(it->second, k)) break;
  }
}

bool TTags::Assign(const TTags& source) {
  try {
    Clear();
    // The copy knows the file no better than its source: whatever the source's load could not
    // read, or another program changed since, refuses the copy's saves as it refuses the source's
    // (first, so that a copy that stops half-way carries it too).
    FLoadGuard = source.FLoadGuard;
    FEarlierSources = source.FEarlierSources;
    ShareLoadGuard();
    FileName = source.FileName;
    Loaded = source.Loaded;
    if (source.APEv2Tag->Loaded) APEv2Tag->Assign(*source.APEv2Tag);
    if (source.FlacTag->Loaded) {
      FlacTag->Assign(*source.FlacTag);
      FlacTag->Loaded = true;  // the FLAC copy takes comments and pictures only
    }
    if (source.ID3v1Tag->Loaded) ID3v1Tag->Assign(*source.ID3v1Tag);
    if (source.ID3v2Tag->Loaded) ID3v2Tag->Assign(*source.ID3v2Tag);
    if (source.MP4Tag->Loaded()) MP4Tag->Assign(source.MP4Tag.get());
    if (source.OggVorbisAndOpusTag->Loaded) OggVorbisAndOpusTag->Assign(*source.OggVorbisAndOpusTag);
    if (source.WAVTag->Loaded) WAVTag->Assign(*source.WAVTag);
    if (source.WMATag->Loaded) WMATag->Assign(*source.WMATag);
    ShareLoadGuard();
    LoadTags();
    // The copy's list is merged from every format it holds; what it knows of the source is what
    // its source knew.
    NoteWholeLoad();
    FSourceWhole = source.FSourceWhole;
    FSourceRead = source.FSourceRead;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int64_t TTags::GetSize() const {
  int64_t size = 0;
  if (APEv2Tag->Loaded) size += APEv2Tag->CalculateTagSize();
  if (FlacTag->Loaded) size += FlacTag->CalculateTagSize(true);
  if (ID3v1Tag->Loaded) size += 128;
  if (ID3v2Tag->Loaded) size += ID3v2Tag->Size;
  if (MP4Tag->Loaded()) size += MP4Tag->CalculateSize();
  if (OggVorbisAndOpusTag->Loaded) size += OggVorbisAndOpusTag->CalculateTagSize(true);
  if (WAVTag->Loaded) size += WAVTag->Size;
  if (WMATag->Loaded) size += WMATag->CalculateTagSize();
  return size;
}

}  // namespace tags::model
