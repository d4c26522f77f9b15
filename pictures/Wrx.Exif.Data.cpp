// The EXIF data object: creation, the update and change protocol, maker notes, and loading from and
// saving to JPEG, PSD and TIFF pictures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "pictures/Wrx.Exif.hpp"

namespace pictures {

using rtl::String;
using rtl::TStream;

// ---------------------------------------------------------------------------------------------
// Maker notes.
namespace {

bool DataStartsWith(TExifTag& tag, const char* header, size_t length) {
  return tag.DataSize() >= static_cast<int32_t>(length) && std::memcmp(tag.DataBytes(), header, length) == 0;
}

TCustomExifData* OwnerOf(TExifTag& tag) { return tag.Section() ? tag.Section()->Owner() : nullptr; }

String CameraMakeOf(TExifTag& tag) {
  auto* owner = OwnerOf(tag);
  return owner ? owner->CameraMake() : String();
}

bool HeaderlessOK(TExifTag&, int32_t& headerSize) {
  headerSize = 0;
  return true;
}
bool CanonOK(TExifTag& tag, int32_t& headerSize) {
  headerSize = 0;
  return CameraMakeOf(tag) == u"Canon";
}
void CanonInfo(TExifTag&, TEndianness& endianness, TExifDataOffsetsType&) { endianness = SmallEndian; }
bool NikonType2OK(TExifTag& tag, int32_t& headerSize) {
  headerSize = 0;
  return CameraMakeOf(tag).starts_with(u"NIKON");
}
bool PanasonicOK(TExifTag& tag, int32_t& headerSize) {
  headerSize = 12;
  return tag.ElementCount() > 12 && DataStartsWith(tag, "Panasonic\0\0\0", 12);
}
void LittleEndianInfo(TExifTag&, TEndianness& endianness, TExifDataOffsetsType&) { endianness = SmallEndian; }
bool PentaxOK(TExifTag& tag, int32_t& headerSize) {
  headerSize = 4;
  return tag.ElementCount() > 4 && DataStartsWith(tag, "AOC\0", 4);
}
bool NikonType1OK(TExifTag& tag, int32_t& headerSize) {
  headerSize = 8;
  return tag.ElementCount() > 8 && DataStartsWith(tag, "Nikon\0\1\0", 8);
}
bool NikonType3OK(TExifTag& tag, int32_t& headerSize) {
  headerSize = 18;
  return tag.ElementCount() > 18 && DataStartsWith(tag, "Nikon\0\2", 7);
}
void NikonType3Info(TExifTag& tag, TEndianness& endianness, TExifDataOffsetsType& offsets) {
  endianness = tag.DataBytes()[10] == 'M' && tag.DataBytes()[11] == 'M' ? BigEndian : SmallEndian;
  offsets = doFromIFDStart;
}
bool SonyOK(TExifTag& tag, int32_t& headerSize) {
  headerSize = 12;
  return tag.ElementCount() > 12 && DataStartsWith(tag, "SONY DSC", 8);
}
void SonyInfo(TExifTag& tag, TEndianness& endianness, TExifDataOffsetsType&) {
  auto* owner = OwnerOf(tag);
  endianness = owner && owner->CameraModel() == u"DSLR-A100" ? BigEndian : SmallEndian;
}
bool NeverOK(TExifTag&, int32_t&) { return false; }

}  // namespace

const TExifMakerNoteClass TUnrecognizedMakerNote{"TUnrecognizedMakerNote", NeverOK, nullptr, false};
const TExifMakerNoteClass THeaderlessMakerNote{"THeaderlessMakerNote", HeaderlessOK, nullptr};
const TExifMakerNoteClass TCanonMakerNote{"TCanonMakerNote", CanonOK, CanonInfo};
const TExifMakerNoteClass TNikonType2MakerNote{"TNikonType2MakerNote", NikonType2OK, nullptr};
const TExifMakerNoteClass TPanasonicMakerNote{"TPanasonicMakerNote", PanasonicOK, LittleEndianInfo};
const TExifMakerNoteClass TPentaxMakerNote{"TPentaxMakerNote", PentaxOK, nullptr};
const TExifMakerNoteClass TNikonType1MakerNote{"TNikonType1MakerNote", NikonType1OK, nullptr};
const TExifMakerNoteClass TNikonType3MakerNote{"TNikonType3MakerNote", NikonType3OK, NikonType3Info};
const TExifMakerNoteClass TSonyMakerNote{"TSonyMakerNote", SonyOK, SonyInfo};

bool TExifMakerNoteClass::FormatIsOK(TExifTag& sourceTag) const {
  int32_t headerSize;
  return sourceTag.DataType() == tdUndefined && sourceTag.ElementCount() > 1 && FormatIsOKImpl(sourceTag, headerSize);
}

namespace {
std::vector<TExifMakerNoteClassRef>& Registry() {
  static std::vector<TExifMakerNoteClassRef> list{&TNikonType2MakerNote, &TCanonMakerNote,      &TPentaxMakerNote,
                                                  &TSonyMakerNote,       &TNikonType1MakerNote, &TNikonType3MakerNote,
                                                  &TPanasonicMakerNote};
  return list;
}
}  // namespace

void TCustomExifData::RegisterMakerNoteType(TExifMakerNoteClassRef kind, TMakerNoteTypePriority priority) {
  if (!kind) return;
  UnregisterMakerNoteType(kind);
  auto& list = Registry();
  if (priority == mtTestForLast)
    list.insert(list.begin(), kind);
  else
    list.push_back(kind);
}

void TCustomExifData::RegisterMakerNoteTypes(std::initializer_list<TExifMakerNoteClassRef> kinds,
                                             TMakerNoteTypePriority priority) {
  for (auto k : kinds) RegisterMakerNoteType(k, priority);
}

void TCustomExifData::UnregisterMakerNoteType(TExifMakerNoteClassRef kind) {
  auto& list = Registry();
  auto it = std::find(list.begin(), list.end(), kind);
  if (it != list.end()) list.erase(it);
}

std::vector<TExifMakerNoteClassRef> TCustomExifData::MakerNoteTypes() { return Registry(); }

TExifMakerNote::TExifMakerNote(TExifMakerNoteClassRef kind, TExifSection& section) : FKind(kind), FTags(&section) {
  if (!kind->Parses) return;
  TCustomExifData* owner = section.Owner();
  TExifTag* tag = owner ? owner->RawSection(esDetails).Find(ttMakerNote) : nullptr;
  int32_t headerSize = 0;
  if (!tag || !kind->FormatIsOKImpl(*tag, headerSize)) throw EInvalidMakerNoteFormat();
  FDataOffsetsType = doFromExifStart;
  FEndianness = owner->Endianness();
  if (kind->GetIFDInfo) kind->GetIFDInfo(*tag, FEndianness, FDataOffsetsType);
  int64_t origin;
  switch (FDataOffsetsType) {
    case doFromExifStart: origin = -tag->OriginalDataOffset64(); break;
    case doFromMakerNoteStart: origin = 0; break;
    case doFromIFDStart: origin = headerSize; break;
    default: return;
  }
  const int64_t correction = FDataOffsetsType == doFromIFDStart ? -8 : owner->TrueOffsetSchema();
  TUserMemoryStream stream(tag->DataBytes(), tag->DataSize());
  auto tryLoad = [&](TEndianness order) {
    auto directory = OpenTiffDirectory(&stream, order, origin, headerSize - origin, correction);
    section.Load(*directory, false);
  };
  auto loadSafely = [&](TEndianness order) {
    try {
      tryLoad(order);
    } catch (const rtl::Exception&) {
      section.Clear();
      section.SetLoadErrors({leBadOffset});
    }
  };
  loadSafely(FEndianness);
  if (section.Count() == 0 || (!section.LoadErrors().Empty() && !section.LoadErrors().Contains(leBadOffset) &&
                               section.Count() < 3)) {
    FEndianness = FEndianness == BigEndian ? SmallEndian : BigEndian;
    loadSafely(FEndianness);
    if (!section.LoadErrors().Empty()) {
      const auto errors = section.LoadErrors();
      section.Clear();
      section.SetLoadErrors(errors);
    }
    if (section.Count() == 0) section.SetLoadErrors({leBadOffset});
  }
}

TTiffLongWordFraction TExifMakerNote::TagAsFraction(int32_t tagID) const {
  if (tagID < 0 || tagID > 65535) return {0, 0};
  return FTags->GetFractionValue(static_cast<TTiffTagID>(tagID), 0);
}

String TExifMakerNote::TagAsString(int32_t tagID) const {
  if (tagID < 0 || tagID > 65535) return {};
  TExifTag* tag = FTags->Find(static_cast<TTiffTagID>(tagID));
  return tag ? tag->AsString() : String();
}

// ---------------------------------------------------------------------------------------------
// TCustomExifData.
TCustomExifData::TCustomExifData(bool extendableSections) {
  FEmbeddedIPTC = TIPTCData::CreateAsSubComponent();
  FExifVersion = std::make_unique<TExifVersion>(this);
  FFlashPixVersion = std::make_unique<TFlashPixVersion>(this);
  FGPSVersion = std::make_unique<TGPSVersion>(this);
  FGPSLatitude = std::make_unique<TGPSLatitude>(this, 2);
  FGPSLongitude = std::make_unique<TGPSLongitude>(this, 4);
  FGPSDestLatitude = std::make_unique<TGPSLatitude>(this, 20);
  FGPSDestLongitude = std::make_unique<TGPSLongitude>(this, 22);
  for (int k = esGeneral; k <= esMakerNote; ++k) {
    if (extendableSections)
      FSections[k - 1] = std::make_unique<TExtendableExifSection>(this, TExifSectionKind(k));
    else
      FSections[k - 1] = std::make_unique<TExifSection>(this, TExifSectionKind(k));
  }
  FFlash = std::make_unique<TExifFlashInfo>(this);
  FFocalPlaneResolution = std::make_unique<TFocalPlaneResolution>(this);
  FInteropVersion = std::make_unique<TInteropVersion>(this);
  FISOSpeedRatings = std::make_unique<TISOSpeedRatings>(this);
  FResolution = std::make_unique<TImageResolution>(this);
  FThumbnailResolution = std::make_unique<TThumbnailResolution>(this);
  FXMPPacket = TXMPPacket::CreateAsSubComponent();
  FXMP = CreatePacketMirror(*FXMPPacket);
  ResetMakerNote();
  SetXMPWritePolicy(xwUpdateIfExists);
}

TCustomExifData::~TCustomExifData() {
  FUpdateCount = 1000;
  FMakerNoteValue.reset();
  for (auto& s : FSections) s.reset();
  FThumbnail.reset();
}

void TCustomExifData::EndUpdate() {
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount == 0 && FChangedWhileUpdating) {
    FChangedWhileUpdating = false;
    Changed(nullptr);
  }
}

void TCustomExifData::Changed(TExifSection*) {
  if (FUpdateCount > 0) {
    FChangedWhileUpdating = true;
    return;
  }
  FModified = true;
  if (OnChange) OnChange(*this);
}

void TCustomExifData::SetModified(bool value) {
  if (value)
    Changed(nullptr);
  else
    FModified = false;
}

void TCustomExifData::SetEndianness(TEndianness value) {
  if (value == FEndianness) return;
  FEndianness = value;
  Changed(nullptr);
}

void TCustomExifData::Clear(bool xmpPacketToo) {
  BeginUpdate();
  try {
    FThumbnail.reset();
    FThumbnailTail.clear();
    FDirectoriesNotKept = false;
    FMakerNoteTrueAt = 0;
    FBlockRead = {};
    FBlockKnown = {};
    FPointerBack = false;
    FThumbnailRead = false;
    ResetMakerNote();
    FMakerNoteSpan = {};
    for (auto& s : FSections) s->Clear();
    if (xmpPacketToo) FXMPPacket->Clear();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

bool TCustomExifData::Empty() const {
  for (const auto& s : FSections)
    if (s->Count()) return false;
  return !HasThumbnail();
}

bool TCustomExifData::HasMakerNote() const {
  TExifTag* tag = RawSection(esDetails).Find(ttMakerNote);
  return tag && tag->DataType() == tdUndefined && tag->ElementCount() >= 5;
}

void TCustomExifData::ResetMakerNote() {
  FMakerNoteType = &TUnrecognizedMakerNote;
  FMakerNoteValue.reset();
}

TExifMakerNote& TCustomExifData::MakerNote() {
  if (!FMakerNoteValue) {
    BeginUpdate();
    try {
      TExifSection& section = RawSection(esMakerNote);
      const TExifMakerNoteClassRef kind = FMakerNoteType;
      FMakerNoteValue = std::make_unique<TExifMakerNote>(kind, section);
      if (kind == &THeaderlessMakerNote && section.Count() == 0) {
        FMakerNoteType = &TUnrecognizedMakerNote;
        FMakerNoteValue = std::make_unique<TExifMakerNote>(&TUnrecognizedMakerNote, section);
      }
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  return *FMakerNoteValue;
}

void TCustomExifData::ParseMakerNoteOrForget() {
  try {
    MakerNote();
  } catch (const EInvalidMakerNoteFormat&) {
    FMakerNoteType = &TUnrecognizedMakerNote;
    FMakerNoteValue.reset();
  }
}

bool TCustomExifData::TEnumerator::MoveNext() {
  if (!FDoneFirst) {
    FDoneFirst = true;
    return true;
  }
  if (FSection == LastExifSectionKind) return false;
  FSection = TExifSectionKind(FSection + 1);
  return true;
}

TExifSection& TCustomExifData::Sections(TExifSectionKind kind) {
  if (kind == esMakerNote && FMakerNoteType != &TUnrecognizedMakerNote) MakerNote();
  return RawSection(kind);
}

void TCustomExifData::RecogniseMakerNote() {
  TExifTag* tag = RawSection(esDetails).Find(ttMakerNote);
  if (!tag) return;
  FMakerNoteType = &THeaderlessMakerNote;
  const auto& list = Registry();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->FormatIsOK(*tag)) {
      FMakerNoteType = *it;
      break;
    }
  }
}

TJPEGImage& TCustomExifData::EnsureThumbnail() {
  if (!FThumbnail) {
    FThumbnail = std::make_unique<TJPEGImage>();
    FThumbnail->OnChange = [this](TJPEGImage& sender) { ThumbnailChanged(sender); };
  }
  return *FThumbnail;
}

void TCustomExifData::ThumbnailChanged(TJPEGImage& sender) {
  SetModified(true);
  if (&sender != FThumbnail.get()) return;
  FThumbnailTail.clear();
  TExifSection& thumb = RawSection(esThumbnail);
  if (thumb.Find(ttImageWidth) || thumb.Find(ttImageHeight)) {
    thumb.SetWordValue(ttImageWidth, 0, static_cast<uint16_t>(sender.Width()));
    thumb.SetWordValue(ttImageHeight, 0, static_cast<uint16_t>(sender.Height()));
  }
}

void TCustomExifData::GetKeywords(rtl::TStrings& dest) const {
  dest.Clear();
  const String text = Keywords();
  size_t start = 0;
  for (;;) {
    const size_t p = text.find(u';', start);
    if (p == String::npos) {
      dest.Add(text.substr(start));
      break;
    }
    dest.Add(text.substr(start, p - start));
    start = p + 1;
  }
}

void TCustomExifData::SetKeywords(const std::vector<String>& newWords) {
  String text;
  for (size_t i = 0; i < newWords.size(); ++i) {
    if (i) text += u';';
    text += newWords[i];
  }
  SetKeywords(text);
}

void TCustomExifData::SetKeywords(const rtl::TStrings& newWords) { SetKeywords(newWords.Items()); }

void TCustomExifData::SetAllDateTimeValues(TDateTimeTagValue newValue) {
  BeginUpdate();
  try {
    SetDateTime(newValue);
    SetDateTimeOriginal(newValue);
    SetDateTimeDigitized(newValue);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

double TCustomExifData::ShutterSpeedInMSecs() const {
  const TTiffLongIntFraction tv = ShutterSpeedValue();
  if (tv.Denominator == 0) return 0;
  return 1000.0 / std::pow(2.0, double(tv.Numerator) / double(tv.Denominator));
}

// ---------------------------------------------------------------------------------------------
// Loading.
namespace {

// Runs a load between BeginUpdate and EndUpdate so that it raises no OnChange and leaves the object
// unmodified.
class TLoadScope {
public:
  explicit TLoadScope(TCustomExifData& d, bool& changedFlag) : FData(d), FChanged(changedFlag) { FData.BeginUpdate(); }
  ~TLoadScope() {
    FChanged = false;
    FData.EndUpdate();
    FData.SetModified(false);
  }

private:
  TCustomExifData& FData;
  bool& FChanged;
};

}  // namespace

void TCustomExifData::LoadFromTiff(TStream& stream, bool tiffImageSource) {
  if (TryReadHeader(stream, ExifSegmentHeader, 6)) tiffImageSource = false;
  TLoadScope scope(*this, FChangedWhileUpdating);
  ITiffParserPtr parser = OpenTiffParser(&stream);
  FOffsetBase = parser->BasePosition();
  FEndianness = parser->Endianness();
  FBlockRead.Order = FEndianness;
  FBlockRead.Size = stream.Size() - FOffsetBase;
  if (!tiffImageSource) {
    if (auto* memory = dynamic_cast<rtl::TCustomMemoryStream*>(&stream)) {
      const auto* bytes = static_cast<const uint8_t*>(memory->Memory()) + FOffsetBase;
      FBlockRead.Bytes.assign(bytes, bytes + FBlockRead.Size);
    }
  }
  auto noteRead = [&](TExifSectionKind kind, const IFoundTiffDirectoryPtr& dir) {
    auto* found = dynamic_cast<TFoundTiffDirectory*>(dir.get());
    if (found) FBlockRead.Directories[kind - 1] = {found->Offset(), found->TagCount()};
  };
  auto chain = parser->GetEnumerator();
  IFoundTiffDirectoryPtr first;
  std::vector<int64_t> read;  // the offsets of the directories read: none is read twice
  auto offsetOf = [](const IFoundTiffDirectoryPtr& dir) {
    auto* found = dynamic_cast<TFoundTiffDirectory*>(dir.get());
    return found ? found->Offset() : -1;
  };
  while (chain.MoveNext()) {
    IFoundTiffDirectoryPtr dir = chain.Current();
    read.push_back(offsetOf(dir));
    if (dir->Index() == 0) {
      first = dir;
      noteRead(esGeneral, dir);
      RawSection(esGeneral).Load(*dir, tiffImageSource);
      ITiffTagPtr tag;
      if (dir->FindTag(ttIPTC, tag) && tag->IsIPTCBlock(true)) FEmbeddedIPTC->SetDataToLazyLoad(tag);
      if ((tiffImageSource || FXMPPacket->Empty()) && dir->FindTag(ttXMP, tag) && tag->IsXMPBlock(true))
        FXMPPacket->SetDataToLazyLoad(tag);
    } else if (dir->Index() == 1) {
      if (tiffImageSource && !dir->IsThumbnailDirectory()) break;
      RawSection(esThumbnail).Load(*dir, tiffImageSource);
      noteRead(esThumbnail, dir);
      TJPEGImage& thumb = EnsureThumbnail();
      auto hook = std::move(thumb.OnChange);
      thumb.OnChange = nullptr;
      const bool loaded = dir->TryLoadThumbnail(thumb);
      thumb.OnChange = std::move(hook);
      if (!loaded) FThumbnail.reset();
      FThumbnailRead = loaded;
      // A save writes IFD1 back only as a JPEG thumbnail's directory, and no directory behind it.
      if (!loaded || !dir->IsThumbnailDirectory()) FDirectoriesNotKept = true;
      if (loaded) KeepThumbnailTail(*dir);
      break;
    }
  }
  if (!first) return;
  auto parseInto = [&](TExifSection& from, TTiffTagID pointer, TExifSectionKind into) {
    TExifTag* tag = from.Find(pointer);
    IFoundTiffDirectoryPtr sub;
    if (!tag || !parser->ParseSubDirectory(*tag, sub)) return;
    // A pointer back at a directory already read (a damaged block) is not followed; a save could not
    // write it back as it is.
    if (std::find(read.begin(), read.end(), offsetOf(sub)) != read.end()) {
      FDirectoriesNotKept = FPointerBack = true;
      return;
    }
    read.push_back(offsetOf(sub));
    noteRead(into, sub);
    RawSection(into).Load(*sub, tiffImageSource);
  };
  parseInto(RawSection(esGeneral), ttExifOffset, esDetails);
  parseInto(RawSection(esGeneral), ttGPSOffset, esGPS);
  parseInto(RawSection(esDetails), ttInteropOffset, esInterop);
  RecogniseMakerNote();
  KeepMakerNoteSpan(stream);
  NoteBlockKnown();
}

void TCustomExifData::NoteBlockKnown() {
  auto& known = FBlockKnown.Known;
  FBlockKnown.Size = FBlockRead.Size;
  known = {{0, 8}};
  for (const TDirectoryRead& d : FBlockRead.Directories)
    if (d.At) known.emplace_back(d.At, d.At + 2 + 12 * int64_t{d.Count} + 4);
  for (int k = esGeneral; k <= esThumbnail; ++k)
    for (TExifTag* t : RawSection(TExifSectionKind(k)).Tags())
      if (t->OriginalDataSize() > 4) known.emplace_back(t->OriginalDataOffset64(), t->OriginalDataOffset64() + t->OriginalDataSize());
  const TExifSection& ifd1 = RawSection(esThumbnail);
  if (const TExifTag* at = ifd1.Find(ttJPEGInterchangeFormat))
    if (const TExifTag* n = ifd1.Find(ttJPEGInterchangeFormatLength))
      known.emplace_back(at->ReadLongWord(0, 0), int64_t{at->ReadLongWord(0, 0)} + n->ReadLongWord(0, 0));
  if (const TExifTag* note = RawSection(esDetails).Find(ttMakerNote))
    for (const TMakerNotePiece& p : FMakerNoteSpan.Pieces)
      known.emplace_back(note->OriginalDataOffset64() + p.From, note->OriginalDataOffset64() + p.From + p.Size);
  std::sort(known.begin(), known.end());
}

bool TCustomExifData::AnewLayoutLoses(bool wholeBlock) {
  if (wholeBlock && FDirectoriesNotKept) return true;
  const auto& known = FBlockKnown.Known;
  // In the block read, outside everything this library reads there.
  auto stray = [&](int64_t v) {
    if (v < 8 || v >= FBlockKnown.Size) return false;
    auto it = std::upper_bound(known.begin(), known.end(), std::pair<int64_t, int64_t>{v, INT64_MAX});
    for (auto k = known.begin(); k != it; ++k)
      if (v < k->second) return false;
    return true;
  };
  for (int k = esGeneral; k <= esThumbnail; ++k) {
    if (!wholeBlock && (k == esGeneral || k == esThumbnail)) continue;
    for (TExifTag* tag : RawSection(TExifSectionKind(k)).Tags()) {
      const TTiffTagID id = tag->ID();
      // The save writes the Exif and GPS pointers of the main directory, the Exif IFD's Interop one
      // and IFD1's thumbnail.
      if ((k == esGeneral && (id == ttExifOffset || id == ttGPSOffset)) || (k == esDetails && id == ttInteropOffset) ||
          (k == esThumbnail && (id == ttJPEGInterchangeFormat || id == ttJPEGInterchangeFormatLength)))
        continue;
      if (tag->DataType() == tdSubDirectory || id == ttSubIFDs || id == ttExifOffset || id == ttGPSOffset ||
          id == ttInteropOffset)
        return true;
      switch (id) {
        // Offsets this library knows and a layout anew does not carry.
        case ttStripOffsets: case ttTileOffsets: case 288 /* FreeOffsets */: case ttJPEGInterchangeFormat:
        case 519: case 520: case 521: /* JPEG Q, DC and AC tables */
          for (int32_t i = 0; i < tag->ElementCount(); ++i)
            if (const int64_t v = tag->ReadLongWord(i, 0); v >= 8 && v < FBlockKnown.Size) return true;
          continue;
        // Counts and sizes this library knows stored as LONGs.
        case 254: case ttImageWidth: case ttImageHeight: case 278: case ttStripByteCounts: case 289: case 322:
        case 323: case ttTileByteCounts: case ttJPEGInterchangeFormatLength: case 37393: case 40962: case 40963:
        case 34865: case 34866: case 34867: case 34868: case 34869: case 0x1001: case 0x1002:
          continue;
        default: break;
      }
      if (tag->DataType() != tdLongWord && tag->DataType() != tdLongInt) continue;
      for (int32_t i = 0; i < tag->ElementCount(); ++i)
        if (stray(tag->ReadLongWord(i, 0))) return true;
    }
  }
  return false;
}

// A thumbnail whose declared length counts bytes behind its end-of-image (some writers pad it) loads
// without them; they are kept, to be written back behind it while it is unchanged.
void TCustomExifData::KeepThumbnailTail(IFoundTiffDirectory& ifd1) {
  FThumbnailTail.clear();
  auto* found = dynamic_cast<TFoundTiffDirectory*>(&ifd1);
  if (!found || !FThumbnail) return;
  const TTiffTagInfo* offsetInfo = found->FindTagInfo(ttJPEGInterchangeFormat);
  const TTiffTagInfo* lengthInfo = found->FindTagInfo(ttJPEGInterchangeFormatLength);
  if (!offsetInfo || !lengthInfo || offsetInfo->ElementCount != 1 || lengthInfo->ElementCount != 1 ||
      !TTiffDataTypes{tdWord, tdLongWord, tdLongInt}.Contains(lengthInfo->DataType))
    return;
  ITiffParser& parser = *found->Parser();
  const int64_t offset = LoadLongWordValues(parser, *offsetInfo)[0];
  const int64_t length = LoadLongWordValues(parser, *lengthInfo)[0];
  const int64_t loaded = FThumbnail->Data().Size();
  TStream& stream = parser.Stream();
  const int64_t tailAt = parser.BasePosition() + offset + loaded;
  if (length <= loaded || length > TExifData::MaxThumbnailSize || tailAt + (length - loaded) > stream.Size()) return;
  FThumbnailTail.resize(static_cast<size_t>(length - loaded));
  stream.SetPosition(tailAt);
  stream.ReadBuffer(FThumbnailTail.data(), int64_t(FThumbnailTail.size()));
}

namespace {

// Entries of a maker note's own directory, by kind, that lead to more of its data: single LONGs that
// hold a sub-directory's offset, and the offset and length entries of a data block (a preview).
struct TMakerNotePointers {
  std::vector<TTiffTagID> SubDirectories;
  std::vector<std::pair<TTiffTagID, TTiffTagID>> Blocks;
};

TMakerNotePointers PointersOf(TExifMakerNoteClassRef kind) {
  if (kind == &TNikonType2MakerNote || kind == &TNikonType3MakerNote) return {{0x0011}, {}};  // PreviewIFD
  if (kind == &TPentaxMakerNote) return {{}, {{0x0004, 0x0003}}};  // PreviewImageStart, PreviewImageLength
  return {};
}

// In a sub-directory, entries keep their TIFF meaning: a JPEG picture, strips.
const std::pair<TTiffTagID, TTiffTagID> TiffDataBlocks[] = {{ttJPEGInterchangeFormat, ttJPEGInterchangeFormatLength},
                                                            {ttStripOffsets, ttStripByteCounts}};

// The bytes of a TIFF block that a maker note's directories reach: each directory, the values larger
// than 4 bytes of its entries, its sub-directories (entries of the IFD type, or of the kind's
// sub-directory numbers) and the data blocks its offset and length entries describe. The block is
// `size` bytes of `stream` from position `base`; offsets count from `origin` (a block position, maybe
// outside it) plus `correction`, as the maker note's kind reads them; what lies outside the block or
// before `minimum` is not reached. Only the directories and the numbers they hold are read.
class TMakerNoteReach {
public:
  TMakerNoteReach(TStream& stream, int64_t base, int64_t size, TEndianness order, int64_t origin, int64_t correction,
                  int64_t minimum, TMakerNotePointers pointers)
      : FStream(stream), FBase(base), FSize(size), FOrder(order), FOrigin(origin), FCorrection(correction),
        FMinimum(minimum), FPointers(std::move(pointers)) {}

  // Walks the directory at `offset` (from the origin); false when it has no well-formed entry.
  bool Walk(int64_t offset) { return WalkDirectory(offset, 0); }
  // What was reached: [from, to) block positions, in the order found (they may overlap).
  std::vector<std::pair<int64_t, int64_t>> Reached;
  // The walk was cut short by its limits (nesting, directories, offsets): what lies past them cannot
  // be told apart from anything else in the block.
  bool Cut() const { return FCut; }

private:
  static constexpr int MaxDepth = 8;
  static constexpr size_t MaxDirectories = 256;
  static constexpr int32_t MaxOffsets = 256;

  // A data block that starts in the block but runs past its end reaches to the end.
  void Add(int64_t from, int64_t count) {
    if (count <= 0 || from < std::max<int64_t>(0, FMinimum) || from >= FSize) return;
    Reached.emplace_back(from, std::min(FSize, from + count));
  }

  uint32_t Value(const TTiffTagInfo& info, int32_t index) {
    const int32_t width = TiffElementSize(info.DataType);
    const int64_t at = FOrigin + int64_t{info.DataOffset} + int64_t{index} * width;
    if (at < 0 || at + width > FSize) return 0;
    uint8_t p[4] = {};
    FStream.SetPosition(FBase + at);
    if (FStream.Read(p, width) != width) return 0;
    if (width == 2) return FOrder == BigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
    return FOrder == BigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                               : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  }

  static bool IsOffsetType(uint16_t type) { return type == tdWord || type == tdLongWord || type == tdSubDirectory; }

  bool WalkDirectory(int64_t offset, int depth) {
    if (FVisited.count(offset)) return false;
    if (FVisited.size() >= MaxDirectories || depth >= MaxDepth) {
      FCut = true;
      return false;
    }
    FVisited.insert(offset);
    IFoundTiffDirectoryPtr directory;
    try {
      // The directory is read within the block: what lies behind it is not the maker note's.
      TStreamWindow window(FStream, FBase, FSize);
      directory = OpenTiffDirectory(&window, FOrder, FOrigin, offset, FCorrection);
    } catch (const rtl::Exception&) {
      return false;
    }
    const TTiffTagInfoDynArray& entries = directory->TagInfo();
    bool any = false;
    for (const TTiffTagInfo& info : entries) any = any || info.IsWellFormed();
    if (!any) return false;
    Add(FOrigin + offset, 2 + 12 * int64_t(entries.size()) + 4);
    auto find = [&](TTiffTagID id) -> const TTiffTagInfo* {
      for (const TTiffTagInfo& info : entries)
        if (info.ID == id && info.IsWellFormed()) return &info;
      return nullptr;
    };
    for (const TTiffTagInfo& info : entries) {
      if (!info.IsWellFormed()) continue;
      if (info.DataSize() > 4) Add(FOrigin + info.DataOffset, info.DataSize());
      const bool subDirectory =
          info.DataType == tdSubDirectory ||
          (depth == 0 && info.ElementCount == 1 && IsOffsetType(info.DataType) &&
           std::find(FPointers.SubDirectories.begin(), FPointers.SubDirectories.end(), info.ID) !=
               FPointers.SubDirectories.end());
      if (subDirectory) {
        if (info.ElementCount > MaxOffsets) FCut = true;
        for (int32_t i = 0; i < info.ElementCount && i < MaxOffsets; ++i) {
          const int64_t target = int64_t{Value(info, i)} + FCorrection;
          if (target >= 8) WalkDirectory(target, depth + 1);
        }
      }
    }
    auto addBlocks = [&](TTiffTagID offsetID, TTiffTagID lengthID) {
      const TTiffTagInfo* offsets = find(offsetID);
      const TTiffTagInfo* lengths = find(lengthID);
      if (!offsets || !lengths || !IsOffsetType(offsets->DataType) || !IsOffsetType(lengths->DataType) ||
          offsets->ElementCount != lengths->ElementCount)
        return;
      if (offsets->ElementCount > MaxOffsets) FCut = true;
      for (int32_t i = 0; i < offsets->ElementCount && i < MaxOffsets; ++i)
        Add(FOrigin + int64_t{Value(*offsets, i)} + FCorrection, Value(*lengths, i));
    };
    if (depth == 0)
      for (const auto& [offsetID, lengthID] : FPointers.Blocks) addBlocks(offsetID, lengthID);
    else
      for (const auto& [offsetID, lengthID] : TiffDataBlocks) addBlocks(offsetID, lengthID);
    return true;
  }

  // A read-only view of `size` bytes of a stream from `base`, so that the directory reader sees the
  // block alone (as it would see a block held in memory).
  class TStreamWindow : public TStream {
  public:
    TStreamWindow(TStream& stream, int64_t base, int64_t size) : FInner(stream), FBase(base), FSize(size) {}
    int64_t Read(void* buffer, int64_t count) override {
      count = std::max<int64_t>(0, std::min(count, FSize - FPosition));
      if (count == 0) return 0;
      FInner.SetPosition(FBase + FPosition);
      const int64_t n = FInner.Read(buffer, count);
      FPosition += std::max<int64_t>(0, n);
      return n;
    }
    int64_t Write(const void*, int64_t) override { throw rtl::EStreamError(u"Stream is read-only"); }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
      const int64_t from = origin == rtl::soBeginning ? 0 : origin == rtl::soCurrent ? FPosition : FSize;
      FPosition = std::max<int64_t>(0, from + offset);
      return FPosition;
    }
    int64_t GetSize() override { return FSize; }

  private:
    TStream& FInner;
    int64_t FBase, FSize, FPosition = 0;
  };

  TStream& FStream;
  int64_t FBase, FSize;
  TEndianness FOrder;
  int64_t FOrigin, FCorrection;
  int64_t FMinimum;  // byte 8 of the TIFF header: what lies before it is rewritten by every save
  TMakerNotePointers FPointers;
  std::set<int64_t> FVisited;
  bool FCut = false;
};

}  // namespace

void TCustomExifData::KeepMakerNoteSpan(TStream& stream) {
  // Kept bytes are held for a save into another picture up to this much when the block is read from a
  // file; a save into the same TIFF copies them from it, whatever their size.
  constexpr int64_t MaxHeld = 1 << 20;
  FMakerNoteSpan = {};
  TExifTag* note = RawSection(esDetails).Find(ttMakerNote);
  if (!note || note->OriginalDataOffset64() < 8) return;
  const int64_t noteAt = note->OriginalDataOffset64();  // from the TIFF header
  const int64_t size = note->OriginalDataSize();
  const int64_t blockSize = stream.Size() - FOffsetBase;  // the EXIF block, from its TIFF header
  if (noteAt + size > blockSize || note->DataSize() != size) return;
  const int64_t position = stream.Position();
  std::vector<std::pair<int64_t, int64_t>> reached;
  bool cut = false;
  const bool walked = MakerNoteReach(*note, stream, FOffsetBase, blockSize, noteAt, reached, cut);
  if (walked && cut) {
    stream.SetPosition(position);
    FMakerNoteSpan.Unplaceable = true;
    return;
  }
  // The places reached outside the maker note, from its first byte, in order and joined where they meet.
  std::vector<std::pair<int64_t, int64_t>> outside;
  for (auto [from, to] : reached) {
    from -= noteAt;
    to -= noteAt;
    if (from < 0) outside.emplace_back(from, std::min<int64_t>(to, 0));
    if (to > size) outside.emplace_back(std::max(from, size), to);
  }
  std::sort(outside.begin(), outside.end());
  int64_t total = 0;
  for (const auto& [from, to] : outside) {
    if (!FMakerNoteSpan.Pieces.empty() && from <= FMakerNoteSpan.Pieces.back().From + FMakerNoteSpan.Pieces.back().Size) {
      TMakerNotePiece& last = FMakerNoteSpan.Pieces.back();
      last.Size = std::max(last.Size, to - last.From);
    } else {
      FMakerNoteSpan.Pieces.push_back({from, to - from, false, {}});
    }
  }
  for (const TMakerNotePiece& p : FMakerNoteSpan.Pieces) total += p.Size;
  FMakerNoteSpan.Note.assign(note->DataBytes(), note->DataBytes() + size);
  FMakerNoteSpan.Held = dynamic_cast<rtl::TCustomMemoryStream*>(&stream) != nullptr || total <= MaxHeld;
  if (FMakerNoteSpan.Held) {
    for (TMakerNotePiece& p : FMakerNoteSpan.Pieces) {
      p.Bytes.resize(static_cast<size_t>(p.Size));
      stream.SetPosition(FOffsetBase + noteAt + p.From);
      if (stream.Read(p.Bytes.data(), p.Size) != p.Size) FMakerNoteSpan.Held = false;
    }
    if (!FMakerNoteSpan.Held)
      for (TMakerNotePiece& p : FMakerNoteSpan.Pieces) p.Bytes = {};
  }
  stream.SetPosition(position);
}

bool TCustomExifData::KeptMakerNotePieces(TStream* input, int64_t inputNoteAt, std::vector<TMakerNotePiece>& pieces) {
  pieces.clear();
  if (!RawSection(esDetails).Find(ttMakerNote)) return false;
  if (FMakerNoteSpan.Unplaceable) throw EMakerNoteDataNotKept();
  if (FMakerNoteSpan.Pieces.empty()) return false;
  // The picture being rewritten holds the maker note as it was read, where it was read, and the places
  // it reaches: they are copied from it.
  const int64_t size = int64_t(FMakerNoteSpan.Note.size());
  if (input && inputNoteAt + FMakerNoteSpan.Pieces.front().From >= 0 &&
      inputNoteAt + std::max(size, FMakerNoteSpan.Pieces.back().From + FMakerNoteSpan.Pieces.back().Size) <=
          input->Size()) {
    std::vector<uint8_t> there(static_cast<size_t>(size));
    const int64_t position = input->Position();
    input->SetPosition(inputNoteAt);
    const bool same = input->Read(there.data(), size) == size && there == FMakerNoteSpan.Note;
    input->SetPosition(position);
    if (same) {
      for (const TMakerNotePiece& p : FMakerNoteSpan.Pieces) pieces.push_back({p.From, p.Size, true, {}});
      return true;
    }
  }
  if (!FMakerNoteSpan.Held) throw EMakerNoteDataNotKept();
  pieces = FMakerNoteSpan.Pieces;
  return true;
}

bool TCustomExifData::MakerNoteWalkCut() const {
  return FMakerNoteSpan.Unplaceable && RawSection(esDetails).Find(ttMakerNote);
}

bool TCustomExifData::MakerNoteReach(TExifTag& tag, TStream& stream, int64_t base, int64_t blockSize, int64_t noteAt,
                                     std::vector<std::pair<int64_t, int64_t>>& reached, bool& cut) {
  // The kind as recognised at loading, or as the tag's bytes are recognised now.
  TExifMakerNoteClassRef kind = FMakerNoteType;
  if (!kind->Parses) {
    kind = &THeaderlessMakerNote;
    const auto& list = Registry();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if ((*it)->FormatIsOK(tag)) {
        kind = *it;
        break;
      }
  }
  int32_t headerSize = 0;
  if (!kind->FormatIsOK(tag) || !kind->FormatIsOKImpl(tag, headerSize)) return false;
  TEndianness order = Endianness();
  TExifDataOffsetsType offsets = doFromExifStart;
  if (kind->GetIFDInfo) kind->GetIFDInfo(tag, order, offsets);
  // Most Pentax notes hold their byte order ("MM" or "II") between "AOC\0" and the directory.
  if (kind == &TPentaxMakerNote && tag.DataSize() > 6) {
    const uint8_t* d = tag.DataBytes();
    if (d[4] == d[5] && (d[4] == 'M' || d[4] == 'I')) {
      headerSize = 6;
      order = d[4] == 'M' ? BigEndian : SmallEndian;
    }
  }
  int64_t origin;  // a block position
  switch (offsets) {
    case doFromExifStart: origin = noteAt - tag.OriginalDataOffset64(); break;
    case doFromMakerNoteStart: origin = noteAt; break;
    case doFromIFDStart: origin = noteAt + headerSize; break;
    default: return false;
  }
  const int64_t correction = offsets == doFromIFDStart ? -8 : TrueOffsetSchema();
  // The directory is read in the byte order it was parsed in: the kind's, or the other one when that
  // gives no well-formed entry.
  for (TEndianness tried : {order, order == BigEndian ? SmallEndian : BigEndian}) {
    TMakerNoteReach reach(stream, base, blockSize, tried, origin, correction, noteAt - tag.OriginalDataOffset64() + 8,
                          PointersOf(kind));
    if (!reach.Walk(noteAt + headerSize - origin)) continue;
    reached = std::move(reach.Reached);
    cut = reach.Cut();
    return true;
  }
  return false;
}

bool TCustomExifData::DoLoadFromGraphic(TStream& stream) {
  FMetadataInSource = {};
  FXMPSegmentPosition = 0;
  FXMPPacketSizeInSource = 0;
  TLoadScope scope(*this, FChangedWhileUpdating);
  Clear(true);
  if (HasJPEGHeader(stream)) {
    bool exifDone = false, xmpDone = false;
    TJPEGHeaderParser parser(&stream, JPEGMarkers({jm::APP1}));
    // A file cut inside its header segments keeps what its whole segments hold: the walk ends at
    // the first segment that runs past the end.
    auto nextSegment = [&parser] {
      try {
        return parser.MoveNext();
      } catch (const rtl::EReadError&) {
        return false;
      }
    };
    while (nextSegment()) {
      auto segment = parser.Current();
      if (!exifDone && segment->IsExifBlock(true)) {
        exifDone = true;
        FMetadataInSource.Include(mkExif);
        try {
          segment->Data().SetPosition(0);
          LoadFromTiff(segment->Data(), false);
          FOffsetBase += segment->OffsetOfData();
        } catch (const EInvalidTiffData&) {
          // An EXIF segment that is no TIFF structure holds nothing to keep.
        }
      } else if (!xmpDone && segment->IsXMPBlock(true)) {
        xmpDone = true;
        FMetadataInSource.Include(mkXMP);
        FXMPSegmentPosition = segment->Offset();
        FXMPPacket->SetDataToLazyLoad(segment);
      }
    }
    return true;
  }
  if (HasPSDHeader(stream)) {
    TPSDInfo info;
    auto blocks = ParsePSDHeader(&stream, info);
    bool exifDone = false, xmpDone = false;
    while (blocks->MoveNext()) {
      auto block = blocks->Current();
      if (!exifDone && block->IsExifBlock(true)) {
        exifDone = true;
        FMetadataInSource.Include(mkExif);
        block->Data().SetPosition(0);
        try {
          LoadFromTiff(block->Data(), false);
        } catch (const EInvalidTiffData&) {
        }
      } else if (!xmpDone && block->IsXMPBlock(true)) {
        xmpDone = true;
        FMetadataInSource.Include(mkXMP);
        FXMPPacket->SetDataToLazyLoad(block);
      }
    }
    return true;
  }
  TEndianness order;
  if (ProbeTiffHeader(stream, order)) {
    LoadFromTiff(stream, true);
    if (!Empty()) FMetadataInSource.Include(mkExif);
    if (!FXMPPacket->Empty()) FMetadataInSource.Include(mkXMP);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// TExifData.
TExifData::TExifData() : TCustomExifData(true) {}

TExifData::~TExifData() = default;

void TExifData::Assign(TCustomExifData* source) {
  if (!source) {
    Clear(true);
    return;
  }
  if (source == this) return;
  // The sections of another picture: their entries do not point into the block this one read but
  // into the source's.
  FBlockRead = {};
  TakeBlockKnownFrom(*source);
  BeginUpdate();
  try {
    for (int k = esGeneral; k <= esMakerNote; ++k)
      Sections(TExifSectionKind(k)).Assign(&source->Sections(TExifSectionKind(k)));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TExifData::SetThumbnail(IStreamPersist* picture) {
  auto* image = dynamic_cast<TJPEGImage*>(picture);
  if (!picture || (image && image->Empty())) {
    if (FThumbnail) {
      FThumbnail.reset();
      SetModified(true);
    }
    return;
  }
  EnsureThumbnail().Assign(picture);
}

bool TExifData::LoadFromGraphic(IStreamPersist& graphic) {
  return LoadFromGraphicStream(graphic, [this](TStream& stream) { return DoLoadFromGraphic(stream); });
}

bool TExifData::LoadFromGraphic(std::u16string_view fileName) {
  return LoadFromGraphicFile(fileName, [this](TStream& stream) { return DoLoadFromGraphic(stream); });
}

void TExifData::LoadFromStream(TStream& stream) {
  Clear(false);
  LoadFromTiff(stream, false);
}

void TExifData::RemovePaddingTags() {
  ParseMakerNoteBeforeEdit();
  for (int k = esGeneral; k <= esMakerNote; ++k) Sections(TExifSectionKind(k)).RemovePaddingTag();
}

// The sections are written from what they hold: an entry of the IFD type, or SubIFDs, would be
// written as the number it was read as, pointing at nothing. In a TIFF the main directory's other
// entries come from the file itself, with their directories.
void TExifData::RefuseDirectoriesNotKept(bool wholeBlock) {
  if (AnewLayoutLoses(wholeBlock)) throw EExifDirectoriesNotKept();
}

namespace {

// Values start on word boundaries, as TIFF readers expect; the pad byte is zero.
int64_t Even(int64_t n) { return n + (n & 1); }

struct TSectionLayout {
  TExtendableExifSection* Section = nullptr;
  bool Written = false;
  int64_t Start = 0;
  int64_t DirectorySize = 0;
  int64_t DataSize = 0;
  int64_t End() const { return Start + DirectorySize + DataSize; }
};

}  // namespace

int32_t TCustomExifData::TrueOffsetSchema() const {
  const TLongIntTagValue schema = OffsetSchema();
  TExifTag* note = RawSection(esDetails).Find(ttMakerNote);
  if (schema.MissingOrInvalid() || !note || note->OriginalDataOffset64() < 8) return 0;
  const int64_t at = FMakerNoteTrueAt ? FMakerNoteTrueAt : note->OriginalDataOffset64();
  return MakerNoteTruePlace(at, 0, note->OriginalDataSize(), schema.FValue, FBlockRead.Size) < 0 ? 0 : schema.FValue;
}

void TExifData::SaveToStream(TStream& stream) {
  // The block read is written back with what changed added, unless its maker note goes back to where
  // its offsets were written for (an earlier writer moved it): then the block is laid out anew, when
  // that keeps all the block holds; else the note stays where it is, its OffsetSchema with it.
  const bool held = !FBlockRead.Bytes.empty() && FEndianness == FBlockRead.Order && !FMakerNoteTrueAt;
  const bool keep = held && (!(RawSection(esDetails).Find(ttMakerNote) && TrueOffsetSchema() != 0) ||
                             AnewLayoutLoses(true));
  if (!keep) RefuseDirectoriesNotKept(true);
  if (RemovePaddingTagsOnSave) RemovePaddingTags();
  // The thumbnail bytes, cut after the last end-of-image marker; checked before anything is written.
  rtl::TMemoryStream thumbBytes;
  if (HasThumbnail()) {
    FThumbnail->SaveToStream(thumbBytes);
    thumbBytes.SetPosition(0);
    const int64_t n = GetJPEGDataSize(thumbBytes);
    if (n < thumbBytes.Size()) thumbBytes.SetSize(n);
    // The bytes its declared length counted behind its end, while it is the thumbnail read.
    if (!FThumbnailTail.empty() && n == FThumbnail->Data().Size()) {
      thumbBytes.SetPosition(n);
      thumbBytes.WriteBuffer(FThumbnailTail.data(), int64_t(FThumbnailTail.size()));
    }
    if (thumbBytes.Size() > MaxThumbnailSize) throw EThumbnailTooLarge();
  }
  BeginUpdate();
  struct TEnd {
    TExifData* D;
    ~TEnd() { D->EndUpdate(); }
  } endUpdate{this};
  if (keep) {
    SaveKeepingBlockRead(stream, thumbBytes);
    return;
  }

  std::array<TSectionLayout, 6> L;  // indexed by kind - 1
  auto& general = L[esGeneral - 1];
  auto& details = L[esDetails - 1];
  auto& interop = L[esInterop - 1];
  auto& gps = L[esGPS - 1];
  auto& thumb = L[esThumbnail - 1];
  for (int k = esGeneral; k <= esThumbnail; ++k) L[k - 1].Section = &Sections(TExifSectionKind(k));

  auto pointer = [](TSectionLayout& in, TTiffTagID id, bool wanted) {
    if (wanted) {
      TExifTag* tag = in.Section->Find(id);
      if (!tag || tag->DataType() != tdLongWord || tag->ElementCount() != 1) in.Section->AddOrUpdate(id, tdLongWord, 1);
    } else {
      in.Section->Remove(id);
    }
  };
  interop.Written = interop.Section->Count() > 0;
  gps.Written = gps.Section->Count() > 0;
  pointer(details, ttInteropOffset, interop.Written);
  details.Written = details.Section->Count() > 0;
  const bool hasThumb = thumbBytes.Size() > 0;
  if (hasThumb) {
    thumb.Section->SetWordValue(ttCompression, 0, 6);
    thumb.Section->AddOrUpdate(ttJPEGInterchangeFormatLength, tdLongWord, 1);
    thumb.Section->SetLongWordValue(ttJPEGInterchangeFormatLength, 0, static_cast<uint32_t>(thumbBytes.Size()));
    pointer(thumb, ttJPEGInterchangeFormat, true);
  } else {
    thumb.Section->Remove({ttJPEGInterchangeFormat, ttJPEGInterchangeFormatLength});
  }
  thumb.Written = hasThumb && thumb.Section->Count() > 0;
  pointer(general, ttExifOffset, details.Written);
  pointer(general, ttGPSOffset, gps.Written);
  general.Written = true;

  // A maker note stays where it was read when it still fits there, with the bytes around it that its
  // directories reach; when it cannot stay and they reach outside it, the save is refused.
  TExifTag* makerNote = details.Section->Find(ttMakerNote);
  std::vector<TMakerNotePiece> pieces;
  const bool outside = makerNote && KeptMakerNotePieces(nullptr, 0, pieces);
  int64_t lowest = 0;
  for (const TMakerNotePiece& p : pieces) lowest = std::min(lowest, p.From);
  int64_t makerNoteAt = 0;
  if (makerNote && makerNote->OriginalDataOffset64() >= 8 && makerNote->DataSize() > 4 &&
      makerNote->DataSize() <= makerNote->OriginalDataSize()) {
    // A note an earlier save of this object moved back by its offset schema goes where it went then.
    makerNoteAt = FMakerNoteTrueAt ? FMakerNoteTrueAt : makerNote->OriginalDataOffset64();
    int64_t highest = makerNote->OriginalDataSize();
    for (const TMakerNotePiece& p : pieces) highest = std::max(highest, p.From + p.Size);
    if (const int32_t v = TrueOffsetSchema()) {
      if (const int64_t back = MakerNoteTruePlace(makerNoteAt, lowest, highest, v, FBlockRead.Size); back >= 0) {
        makerNoteAt = back;
        details.Section->SetLongIntValue(ttOffsetSchema, 0, 0);
      }
    }
    if (outside && makerNoteAt + lowest < 8) makerNoteAt = 0;
  }
  if (outside && !makerNoteAt) throw EMakerNoteDataNotKept();
  // The places kept: the maker note's and those its directories reach around it, in order, apart.
  std::vector<std::pair<int64_t, int64_t>> kept;
  if (makerNoteAt) {
    kept.emplace_back(makerNoteAt, makerNoteAt + makerNote->OriginalDataSize());
    for (const TMakerNotePiece& p : pieces) kept.emplace_back(makerNoteAt + p.From, makerNoteAt + p.From + p.Size);
    std::sort(kept.begin(), kept.end());
  }
  const int64_t keptEnd = kept.empty() ? 0 : std::max_element(kept.begin(), kept.end(), [](auto& x, auto& y) {
                                               return x.second < y.second;
                                             })->second;
  // A section that would overlap a kept place starts behind it.
  auto placeFrom = [&kept](int64_t start, int64_t size) {
    for (const auto& [from, to] : kept)
      if (start < to && from < start + size) start = Even(to);
    return start;
  };

  const TExifSectionKind order[5] = {esGeneral, esDetails, esInterop, esGPS, esThumbnail};
  int64_t next = 8;
  for (auto k : order) {
    auto& s = L[k - 1];
    if (!s.Written) continue;
    s.DirectorySize = 2 + 12 * int64_t{s.Section->Count()} + 4;
    for (TExifTag* t : s.Section->Tags())
      if (t->DataSize() > 4 && !(makerNoteAt && t == makerNote)) s.DataSize += Even(t->DataSize());
    if (k == esThumbnail) s.DataSize += thumbBytes.Size();
    s.Start = placeFrom(next, s.DirectorySize + s.DataSize);
    next = Even(s.End());
  }
  if (details.Written) general.Section->SetLongWordValue(ttExifOffset, 0, static_cast<uint32_t>(details.Start));
  if (gps.Written) general.Section->SetLongWordValue(ttGPSOffset, 0, static_cast<uint32_t>(gps.Start));
  if (interop.Written) details.Section->SetLongWordValue(ttInteropOffset, 0, static_cast<uint32_t>(interop.Start));
  if (thumb.Written)
    thumb.Section->SetLongWordValue(ttJPEGInterchangeFormat, 0, static_cast<uint32_t>(thumb.End() - thumbBytes.Size()));
  // The JPEG may end on an odd byte: the block ends after it, not after a pad byte.
  const int64_t lastEnd = [&] {
    int64_t e = 0;
    for (auto k : {esGeneral, esDetails, esInterop, esGPS, esThumbnail})
      if (L[k - 1].Written) e = std::max(e, L[k - 1].End());
    return e;
  }();

  const int64_t total = std::max(lastEnd, keptEnd);
  if (total > INT32_MAX) throw EInvalidTiffData();
  // The block is laid out in memory first: every gap (around a kept maker note) is zero-filled.
  rtl::TMemoryStream out;
  out.SetSize(total);
  std::memset(out.Memory(), 0, static_cast<size_t>(total));
  out.SetPosition(0);
  WriteTiffFileHeader(out, FEndianness, static_cast<uint32_t>(general.Start));
  for (auto k : order) {
    auto& s = L[k - 1];
    if (!s.Written) continue;
    out.SetPosition(s.Start);
    WriteWord(out, static_cast<uint16_t>(s.Section->Count()), FEndianness);
    int64_t dataAt = s.Start + s.DirectorySize;
    std::vector<int64_t> valueAt;
    for (TExifTag* t : s.Section->Tags()) {
      if (makerNoteAt && t == makerNote) {
        t->WriteHeader(out, FEndianness, static_cast<uint32_t>(makerNoteAt));
        valueAt.push_back(-1);
      } else {
        t->WriteHeader(out, FEndianness, static_cast<uint32_t>(dataAt));
        valueAt.push_back(dataAt);
        if (t->DataSize() > 4) dataAt += Even(t->DataSize());
      }
    }
    WriteLongWord(out, k == esGeneral && thumb.Written ? static_cast<uint32_t>(thumb.Start) : 0, FEndianness);
    for (size_t i = 0; i < valueAt.size(); ++i) {
      TExifTag* t = s.Section->Tags()[i];
      if (valueAt[i] < 0 || t->DataSize() <= 4) continue;
      out.SetPosition(valueAt[i]);
      t->WriteOffsettedData(out, FEndianness);
    }
    if (k == esThumbnail) {
      out.SetPosition(dataAt);
      out.WriteBuffer(thumbBytes.Memory(), thumbBytes.Size());
    }
  }
  if (makerNoteAt) {
    for (const TMakerNotePiece& p : pieces) {
      out.SetPosition(makerNoteAt + p.From);
      out.WriteBuffer(p.Bytes.data(), int64_t(p.Bytes.size()));
    }
    // The maker note as it is now over its original place, zeros where it shrank.
    out.SetPosition(makerNoteAt);
    out.WriteBuffer(makerNote->DataBytes(), makerNote->DataSize());
  }
  stream.WriteBuffer(out.Memory(), out.Size());
  if (makerNoteAt) FMakerNoteTrueAt = makerNoteAt;
}

void TExifData::SaveKeepingBlockRead(TStream& stream, rtl::TMemoryStream& thumbBytes) {
  const TEndianness order = FEndianness;
  // A pointer back at a directory read reaches that directory while it stays in its place; the save
  // is refused where a directory cannot. A maker note whose walk was cut short may reach any byte of the block: nothing
  // then goes over an old place but the note's own, what changed goes behind the block.
  const bool overOld = !(FMakerNoteSpan.Unplaceable && RawSection(esDetails).Find(ttMakerNote));
  const std::vector<uint8_t>& old = FBlockRead.Bytes;
  const int64_t oldSize = int64_t(old.size());
  std::vector<uint8_t> block = old;
  auto inOld = [&](int64_t from, int64_t n) { return from >= 8 && n >= 0 && from + n <= oldSize; };
  auto sameAsOld = [&](int64_t from, const void* p, int64_t n) {
    return inOld(from, n) && std::memcmp(old.data() + from, p, static_cast<size_t>(n)) == 0;
  };
  auto append = [&](const void* p, int64_t n) {
    if (block.size() & 1) block.push_back(0);  // values start on word boundaries
    const int64_t where = int64_t(block.size());
    block.insert(block.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    if (int64_t(block.size()) > INT32_MAX) throw EInvalidTiffData();
    return where;
  };
  auto oldNumber = [&](int64_t from, int width) -> int64_t {
    if (!inOld(from, width)) return -1;
    TUserMemoryStream in(const_cast<uint8_t*>(old.data()) + from, width);
    if (width == 2) {
      uint16_t v = 0;
      ReadWord(in, order, v);
      return v;
    }
    uint32_t v = 0;
    ReadLongWord(in, order, v);
    return v;
  };
  // A directory read: where it was, its entry count and its next-directory offset, when whole.
  struct TOld {
    int64_t At = 0, Count = -1, Next = 0;
  };
  auto oldDirectory = [&](TExifSectionKind kind) {
    TOld d;
    d.At = FBlockRead.Directories[kind - 1].At;
    d.Count = d.At ? oldNumber(d.At, 2) : -1;
    if (d.Count >= 0 && !inOld(d.At, 2 + 12 * d.Count + 4)) d.Count = -1;
    if (d.Count >= 0) d.Next = oldNumber(d.At + 2 + 12 * d.Count, 4);
    return d;
  };

  // The pointers to the sub-directories the sections write; an entry whose directory was not read (a
  // pointer back, one that leads nowhere) stays the number it was, its bytes being where they were.
  auto child = [&](TExifSectionKind parent, TTiffTagID id, TExifSectionKind kind) {
    TExifSection& in = Sections(parent);
    if (Sections(kind).Count() > 0) {
      TExifTag* tag = in.Find(id);
      if (!tag || tag->DataType() != tdLongWord || tag->ElementCount() != 1) Sections(parent).AddOrUpdate(id, tdLongWord, 1);
    } else if (FBlockRead.Directories[kind - 1].At) {
      in.Remove(id);
    }
  };
  child(esDetails, ttInteropOffset, esInterop);
  child(esGeneral, ttExifOffset, esDetails);
  child(esGeneral, ttGPSOffset, esGPS);
  TExtendableExifSection& thumb = Sections(esThumbnail);
  const TExifTag* oldThumb = thumb.Find(ttJPEGInterchangeFormat);
  const int64_t oldThumbAt = oldThumb ? oldThumb->ReadLongWord(0, 0) : -1;
  const bool hasThumb = thumbBytes.Size() > 0;
  if (hasThumb) {
    thumb.SetWordValue(ttCompression, 0, 6);
    thumb.AddOrUpdate(ttJPEGInterchangeFormatLength, tdLongWord, 1);
    thumb.SetLongWordValue(ttJPEGInterchangeFormatLength, 0, static_cast<uint32_t>(thumbBytes.Size()));
    TExifTag* tag = thumb.Find(ttJPEGInterchangeFormat);
    if (!tag || tag->DataType() != tdLongWord || tag->ElementCount() != 1)
      thumb.AddOrUpdate(ttJPEGInterchangeFormat, tdLongWord, 1);
    const int64_t at = sameAsOld(oldThumbAt, thumbBytes.Memory(), thumbBytes.Size())
                           ? oldThumbAt
                           : append(thumbBytes.Memory(), thumbBytes.Size());
    thumb.SetLongWordValue(ttJPEGInterchangeFormat, 0, static_cast<uint32_t>(at));
  } else if (FThumbnailRead) {
    thumb.Remove({ttJPEGInterchangeFormat, ttJPEGInterchangeFormatLength});  // the thumbnail was taken away
  }

  TExifTag* note = Sections(esDetails).Find(ttMakerNote);
  // The places of the directories read and of their values: a value that changed goes over its old
  // room when it fits there and nothing else lies in it.
  std::vector<std::pair<int64_t, int64_t>> rooms;
  {
    TUserMemoryStream in(const_cast<uint8_t*>(old.data()), oldSize);
    std::set<int64_t> walked;
    for (const TDirectoryRead& d : FBlockRead.Directories)
      if (d.At) walked.insert(d.At);
    for (const TDirectoryRead& d : FBlockRead.Directories)
      if (d.At) AddDirectoryRooms(in, 0, oldSize, order, d.At, rooms, walked);
  }
  // What the maker note's own entries reach outside it.
  if (note)
    for (const TMakerNotePiece& p : FMakerNoteSpan.Pieces)
      rooms.emplace_back(note->OriginalDataOffset64() + p.From, note->OriginalDataOffset64() + p.From + p.Size);
  // A value's old room that nothing else follows up to the block's end but zeros: it may grow there.
  auto endsBlock = [&](int64_t was, int64_t size) {
    if (int64_t(block.size()) != oldSize || !inOld(was, size) || !IsOwnRoomUpTo(rooms, was, size, oldSize)) return false;
    return std::all_of(old.begin() + was + size, old.end(), [](uint8_t b) { return b == 0; });
  };
  // One directory: its values that changed over their old room or behind the block, then the directory in its old place when
  // it fits there, else behind the block too. Answers where it is.
  auto write = [&](TExifSectionKind kind, int64_t next) -> int64_t {
    TExifSection& section = Sections(kind);
    const TOld was = oldDirectory(kind);
    // A directory that no longer fits its old place takes its new one before its values, so that a
    // value added behind it ends the block and may grow there at a later save.
    int64_t movedTo = -1;
    if (was.Count < section.Count()) {
      // A pointer back at a directory read would then reach the old one.
      if (FPointerBack) throw EExifDirectoriesNotKept();
      const std::vector<uint8_t> room(static_cast<size_t>(2 + 12 * section.Count() + 4), 0);
      movedTo = append(room.data(), int64_t(room.size()));
    }
    std::vector<uint32_t> valueAt;
    for (TExifTag* t : section.Tags()) {
      int64_t where = 0;
      if (t->DataSize() > 4) {
        rtl::TMemoryStream value;
        t->WriteOffsettedData(value, order);
        const int64_t was = t->OriginalDataOffset64();
        if (sameAsOld(was, value.Memory(), value.Size())) {
          where = was;
        } else if (t == note && t->DataSize() <= t->OriginalDataSize() && inOld(was, t->OriginalDataSize())) {
          // An edited maker note over its own place, zeros where it shrank: what it reaches stays around it.
          std::memset(block.data() + was, 0, static_cast<size_t>(t->OriginalDataSize()));
          std::memcpy(block.data() + was, value.Memory(), static_cast<size_t>(value.Size()));
          where = was;
        } else if (overOld && t != note && t->DataSize() <= t->OriginalDataSize() && inOld(was, t->OriginalDataSize()) &&
                   IsOwnRoom(rooms, was, t->OriginalDataSize())) {
          std::memset(block.data() + was, 0, static_cast<size_t>(t->OriginalDataSize()));
          std::memcpy(block.data() + was, value.Memory(), static_cast<size_t>(value.Size()));
          where = was;
        } else if (t != note && t->OriginalDataSize() > 4 && endsBlock(was, t->OriginalDataSize())) {
          block.resize(static_cast<size_t>(was));
          where = append(value.Memory(), value.Size());
        } else {
          if (t == note && (FMakerNoteSpan.Unplaceable || !FMakerNoteSpan.Pieces.empty())) throw EMakerNoteDataNotKept();
          where = append(value.Memory(), value.Size());
        }
      }
      valueAt.push_back(static_cast<uint32_t>(where));
    }
    rtl::TMemoryStream d;
    WriteWord(d, static_cast<uint16_t>(section.Count()), order);
    for (size_t i = 0; i < valueAt.size(); ++i) section.Tags()[i]->WriteHeader(d, order, valueAt[i]);
    WriteLongWord(d, static_cast<uint32_t>(next), order);
    if (movedTo >= 0) {
      std::memcpy(block.data() + movedTo, d.Memory(), static_cast<size_t>(d.Size()));
      return movedTo;
    }
    if (was.Count >= 0 && d.Size() == 2 + 12 * was.Count + 4 && sameAsOld(was.At, d.Memory(), d.Size())) return was.At;
    if (overOld) {
      std::memcpy(block.data() + was.At, d.Memory(), static_cast<size_t>(d.Size()));
      return was.At;
    }
    if (FPointerBack) throw EExifDirectoriesNotKept();
    return append(d.Memory(), d.Size());
  };
  auto nextOf = [&](TExifSectionKind kind) { return std::max<int64_t>(0, oldDirectory(kind).Next); };
  if (Sections(esInterop).Count())
    Sections(esDetails).SetLongWordValue(ttInteropOffset, 0, uint32_t(write(esInterop, nextOf(esInterop))));
  if (Sections(esDetails).Count())
    Sections(esGeneral).SetLongWordValue(ttExifOffset, 0, uint32_t(write(esDetails, nextOf(esDetails))));
  if (Sections(esGPS).Count())
    Sections(esGeneral).SetLongWordValue(ttGPSOffset, 0, uint32_t(write(esGPS, nextOf(esGPS))));
  // IFD0's next directory: IFD1 as written, none when IFD1 was read and is now empty, else (a chain
  // this object did not read) what it was.
  int64_t ifd1 = thumb.Count() ? write(esThumbnail, nextOf(esThumbnail)) : 0;
  if (!thumb.Count() && !FBlockRead.Directories[esThumbnail - 1].At) ifd1 = nextOf(esGeneral);
  const int64_t ifd0 = write(esGeneral, ifd1);
  rtl::TMemoryStream header;
  WriteTiffFileHeader(header, order, static_cast<uint32_t>(ifd0));
  std::memcpy(block.data(), header.Memory(), 8);
  stream.WriteBuffer(block.data(), int64_t(block.size()));
}

// ---------------------------------------------------------------------------------------------
// Rewriting pictures.
void TExifData::GetGraphicSaveMethod(TStream& stream, TGraphicSaveMethod& method) {
  TEndianness order;
  if (HasJPEGHeader(stream))
    method = [this](TStream& in, TStream& out) { DoSaveToJPEG(in, out); };
  else if (HasPSDHeader(stream))
    method = [this](TStream& in, TStream& out) { DoSaveToPSD(in, out); };
  else if (ProbeTiffHeader(stream, order))
    method = [this](TStream& in, TStream& out) { DoSaveToTIFF(in, out); };
  else
    method = nullptr;
}

void TExifData::SaveToGraphic(std::u16string_view fileName) {
  UpdateGraphicFile(fileName, [this](TStream& s, TGraphicSaveMethod& m) { GetGraphicSaveMethod(s, m); });
}

void TExifData::SaveToGraphic(IStreamPersist& graphic) {
  UpdateGraphicPersist(graphic, [this](TStream& s, TGraphicSaveMethod& m) { GetGraphicSaveMethod(s, m); });
}

void TExifData::DoSaveToJPEG(TStream& inStream, TStream& outStream) {
  TExifSection& details = RawSection(esDetails);
  if (details.Find(40962) || details.Find(40963)) {
    const int64_t pos = inStream.Position();
    try {
      TJPEGHeaderParser parser(&inStream, JPEGMarkers({0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7}));
      while (parser.MoveNext()) {
        auto seg = parser.Current();
        if (seg->Data().Size() > 5) {
          const auto* p = static_cast<const uint8_t*>(seg->Data().Memory());
          SetExifImageWidth(TLongWordTagValue(JPEGFrameWidth(p)));
          SetExifImageHeight(TLongWordTagValue(JPEGFrameHeight(p)));
          break;
        }
      }
    } catch (const rtl::Exception&) {
      // A damaged frame header leaves the sizes as they are; the copy below reports real faults.
    }
    inStream.SetPosition(pos);
  }
  UpdateJPEGMetadata(inStream, outStream, this, FXMPPacket.get());
}

void TExifData::DoSaveToPSD(TStream& inStream, TStream& outStream) {
  const TPSDResources old = ReadPSDResources(inStream);
  // The EXIF and XMP resources are written anew or dropped, and so is the IPTC digest beside new IPTC;
  // existing IPTC resources stay. Checked before anything changes.
  const bool newIPTC = !FEmbeddedIPTC->Empty();
  if (newIPTC ? IsCutResourceReplacedBy(old.List.Tail, {1058, 1060, PhotoshopIPTCDigestID})
              : IsCutResourceReplacedBy(old.List.Tail, {1058, 1060}))
    throw EAdobeResourceCut();
  std::vector<IAdobeResBlockPtr> blocks;
  if (newIPTC) blocks.push_back(CreateAdobeBlock(1028, FEmbeddedIPTC.get()));
  if (!FXMPPacket->Empty()) blocks.push_back(CreateAdobeBlock(1060, FXMPPacket.get()));
  for (auto& block : old.List.Blocks) {
    if (block->IsExifBlock(true) || block->IsXMPBlock(true)) continue;
    if (newIPTC && IsIPTCDigestBlock(*block)) continue;  // stale beside the new IPTC
    blocks.push_back(block);
  }
  BeginUpdate();
  Sections(esGeneral).Remove({ttXMP, ttIPTC});
  EndUpdate();
  if (!Empty()) blocks.insert(blocks.begin(), CreateAdobeBlock(1058, this));
  WritePSDResources(inStream, outStream, old, blocks);
}

void TExifData::DoSaveToTIFF(TStream& inStream, TStream& outStream) {
  // The file's bytes stay where they are, so every entry keeps its meaning; a file is laid out anew
  // around a maker note going back (OffsetSchema) only where that loses nothing an entry reaches. A
  // maker note whose walk was cut short has nothing written over the file's old bytes but its own.
  if (RemovePaddingTagsOnSave) RemovePaddingTags();
  RewriteTiffStream(inStream, outStream, this, true);
}

namespace {
bool IsFirstDirectory(ITiffDirectory& dir) { return dir.Index() == 0 && !dir.Parent(); }
}  // namespace

void TExifData::AddTagsToWrite(TTiffDirectoryRewriter& sender) {
  ITiffDirectory* source = sender.Source().get();
  if (!source) return;
  if (source == &RawSection(esDetails)) {
    // Our Details section: its Interop pointer becomes a real sub-directory.
    if (RawSection(esInterop).Count())
      sender.AddSubDirectory(ttInteropOffset, NonOwning<ITiffDirectory>(&RawSection(esInterop)), nullptr);
    return;
  }
  if (dynamic_cast<TExifSection*>(source) || !IsFirstDirectory(*source)) return;
  for (TExifTag* tag : RawSection(esGeneral).Tags()) {
    if (tag->ID() == ttExifOffset || tag->ID() == ttGPSOffset || !IsMainDirectoryTag(tag->ID(), tag->DataType()))
      continue;
    sender.AddTag(NonOwning<ITiffTag>(tag));
  }
  if (RawSection(esDetails).Count())
    sender.AddSubDirectory(ttExifOffset, NonOwning<ITiffDirectory>(&RawSection(esDetails)), this);
  if (RawSection(esGPS).Count())
    sender.AddSubDirectory(ttGPSOffset, NonOwning<ITiffDirectory>(&RawSection(esGPS)), nullptr);
}

bool TExifData::MakerNotePieces(TStream& input, int64_t noteAt, std::vector<TMakerNotePiece>& pieces) {
  if (!KeptMakerNotePieces(&input, noteAt, pieces)) return false;
  TExifTag* note = RawSection(esDetails).Find(ttMakerNote);
  // A maker note that grew cannot stay in its place with what lies around it.
  if (note->DataSize() > note->OriginalDataSize()) throw EMakerNoteDataNotKept();
  return true;
}

void RewriteTiffKeepingMakerNote(TStream& in, TStream& out, TSimpleTiffRewriteCallbackImpl& callback) {
  auto& kept = callback.KeptMakerNote;
  kept = {};
  const int64_t start = in.Position();
  try {
    TExifData exif;
    exif.LoadFromGraphic(in);
    // Loaded from this very picture: what the maker note reaches is copied from it.
    kept.Unknown = exif.MakerNoteWalkCut();
    if (TExifTag* note = exif.Sections(esDetails).Find(ttMakerNote); note && !kept.Unknown)
      kept.Found = exif.KeptMakerNotePieces(&in, start + note->OriginalDataOffset64(), kept.Pieces);
  } catch (const EMakerNoteDataNotKept&) {
    throw;
  } catch (const rtl::Exception&) {
    // EXIF that does not load has no maker note to keep; the rewrite reports real faults.
  }
  in.SetPosition(start);
  RewriteTiffStream(in, out, &callback, true);
}

void TExifData::FilterSourceTag(ITiffDirectory& source, TTiffTagID id, uint16_t dataType, bool& writeTag) {
  if (&source == &RawSection(esDetails)) {
    if (id == ttInteropOffset) writeTag = false;  // written above when Interop holds tags
    return;
  }
  if (dynamic_cast<TExifSection*>(&source) || !IsFirstDirectory(source)) return;
  if (IsMainDirectoryTag(id, dataType)) writeTag = false;
}

}  // namespace pictures
