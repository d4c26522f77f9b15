// The picture exports of libArdune: count, read, write to a file, replace, add and delete the
// pictures of the merged list or of one format. Picture bytes are handed out where the model holds
// them; Ogg pictures, which sit encoded inside a comment, are decoded and pinned on the handle.
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capi/Ardune.h"
#include "capi/ArduneInternal.hpp"
#include "platform/rtl/Classes.hpp"
#include "platform/rtl/SysUtils.hpp"

using namespace capi;
using tags::model::TTags;
namespace fmt = tags::formats;
namespace model = tags::model;

namespace {

constexpr int32_t kTrue = -1;
constexpr int32_t kFalse = 0;

int32_t Bool(bool b) { return b ? kTrue : kFalse; }
TTags* Tags(VarnelHandle handle) { return reinterpret_cast<TTags*>(handle); }

bool HasData(const VarnelCoverArt& c) { return c.Data && c.DataSize > 0; }

String CoverName(int32_t index) { return u"Cover art " + rtl::IntToStr(index + 1); }

String MIMEOf(model::TTagPictureFormat format) {
  switch (format) {
    case model::tpfJPEG: return u"image/jpeg";
    case model::tpfPNG: return u"image/png";
    case model::tpfBMP: return u"image/bmp";
    case model::tpfGIF: return u"image/gif";
    case model::tpfTIFF: return u"image/tiff";
    default: return String();
  }
}

// The data elements of the MP4 "covr" atom, or null.
fmt::TMP4Atom* CovrAtom(TTags& tags) { return tags.MP4Tag->FindAtom(u"covr"); }

fmt::TMP4AtomData* CovrData(TTags& tags, int32_t index) {
  fmt::TMP4Atom* atom = CovrAtom(tags);
  if (!atom || index < 0 || index >= atom->Count()) return nullptr;
  return atom->Datas[size_t(index)].get();
}

model::TCoverArt* MergedCover(TTags& tags, int32_t index) {
  if (index < 0 || index >= tags.CoverArtCount()) return nullptr;
  return tags.CoverArts[size_t(index)].get();
}

// Appends all of a held picture to `out`; the picture is left at its start.
void CopyWhole(rtl::TMemoryStream& picture, rtl::TStream& out) {
  picture.SetPosition(0);
  out.CopyFrom(picture, picture.Size());
  picture.SetPosition(0);
}

// Replaces a held picture by all of `picture`, left at its start.
void ReplaceWhole(rtl::TMemoryStream& held, rtl::TStream& picture) {
  held.Clear();
  held.CopyFrom(picture, picture.Size());
  held.SetPosition(0);
}

String DescriptionOf(const VarnelCoverArt& c) { return In(static_cast<const VarnelChar*>(c.Description)); }

// The size and colours of a picture, from a model's record into a caller's and back.
template <class Info>
void PutGeometry(VarnelCoverArt& c, const Info& info) {
  c.Width = int32_t(info.Width);
  c.Height = int32_t(info.Height);
  c.ColorDepth = int32_t(info.ColorDepth);
  c.NoOfColors = int32_t(info.NoOfColors);
}
template <class Info>
void TakeGeometry(Info& info, const VarnelCoverArt& c) {
  info.Width = uint32_t(c.Width);
  info.Height = uint32_t(c.Height);
  info.ColorDepth = uint32_t(c.ColorDepth);
  info.NoOfColors = uint32_t(c.NoOfColors);
}

// The FLAC or Ogg picture information a caller's record describes.
template <class Info>
Info InfoOf(const VarnelCoverArt& c) {
  Info info;
  info.PictureType = uint32_t(c.CoverType);
  info.MIMEType = In(c.MIMEType);
  info.Description = DescriptionOf(c);
  TakeGeometry(info, c);
  return info;
}

// The picture bytes of one picture into `out` (from its start); false when none or undecodable.
bool PictureBytes(TTags& tags, int32_t tagType, int32_t index, rtl::TStream& out) {
  switch (tagType) {
    case model::ttAutomatic: {
      model::TCoverArt* cover = MergedCover(tags, index);
      if (!cover) return false;
      CopyWhole(cover->Stream, out);
      return true;
    }
    case model::ttAPEv2: {
      const int frame = tags.APEv2Tag->GetFrameIndexOfCoverArtIndex(index);
      fmt::TAPEv2PictureFormat format;
      String description;
      return frame >= 0 && tags.APEv2Tag->GetCoverArtFromFrame(frame, out, format, description);
    }
    case model::ttFlac: {
      if (index < 0 || index >= tags.FlacTag->CoverArtCount()) return false;
      fmt::TFlacTagCoverArtInfo info;
      if (!tags.FlacTag->GetCoverArtInfoPointer(index, info) || !info.PictureData) return false;
      out.WriteBuffer(info.PictureData, info.SizeOfPictureData);
      return true;
    }
    case model::ttID3v2: {
      const int frame = tags.ID3v2Tag->GetFrameIndexOfCoverArtIndex(index);
      String mime, description;
      int32_t coverType = 0;
      return frame >= 0 && tags.ID3v2Tag->GetUnicodeCoverPictureStream(frame, out, mime, description, coverType);
    }
    case model::ttMP4: {
      fmt::TMP4AtomData* data = CovrData(tags, index);
      if (!data) return false;
      CopyWhole(data->Data, out);
      return true;
    }
    case model::ttOpusVorbis: {
      const int frame = tags.OggVorbisAndOpusTag->GetFrameIndexOfCoverArtIndex(index);
      fmt::TOpusVorbisCoverArtInfo info;
      return frame >= 0 && tags.OggVorbisAndOpusTag->GetCoverArtFromFrame(frame, out, info);
    }
  }
  return false;
}

// Address of an Ogg comment, the identity of the picture it holds.
uintptr_t OwnerOf(const fmt::TOpusTagFrame& comment) { return reinterpret_cast<uintptr_t>(&comment); }

// Releases the pins of Ogg pictures whose comment is gone (deleted, or replaced by a load of the
// Ogg tag alone): their picture changed, so their pointers need not stay valid.
void ReleaseGoneOggPictures(TTags& tags) {
  TPinnedCoverArtList& pins = PinnedCovers(tags);
  if (pins.PinnedCovers.empty()) return;
  std::unordered_set<uintptr_t> present;
  for (const auto& comment : tags.OggVorbisAndOpusTag->Frames) present.insert(OwnerOf(*comment));
  std::erase_if(pins.PinnedCovers, [&](const std::unique_ptr<TPinnedCoverArt>& pin) {
    return pin->Owner != 0 && !present.contains(pin->Owner);
  });
}

bool SameInfo(const fmt::TOpusVorbisCoverArtInfo& a, const fmt::TOpusVorbisCoverArtInfo& b) {
  return a.PictureType == b.PictureType && a.MIMEType == b.MIMEType && a.Description == b.Description &&
         a.Width == b.Width && a.Height == b.Height && a.ColorDepth == b.ColorDepth && a.NoOfColors == b.NoOfColors &&
         a.SizeOfPictureData == b.SizeOfPictureData;
}

bool SameBytes(rtl::TMemoryStream& a, rtl::TMemoryStream& b) {
  return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Memory(), b.Memory(), size_t(a.Size())) == 0);
}

// The pin of the decoded Ogg picture of `comment`: the one it already has while the picture is
// unchanged, else a new one (the pin of its former content is released, since that changed).
TPinnedCoverArt& PinOggPicture(TTags& tags, const fmt::TOpusTagFrame& comment, int32_t index,
                                     rtl::TMemoryStream& picture, const fmt::TOpusVorbisCoverArtInfo& info) {
  ReleaseGoneOggPictures(tags);
  TPinnedCoverArtList& pins = PinnedCovers(tags);
  const int held = pins.FindOwner(OwnerOf(comment));
  if (held >= 0) {
    TPinnedCoverArt& pin = *pins.PinnedCovers[size_t(held)];
    if (SameInfo(pin.PictureInfo, info) && SameBytes(pin.PictureBytes, picture)) {
      pin.CoverIndex = index;
      return pin;
    }
    pins.Delete(held);
  }
  // A comment a load of the Ogg tag alone read again, with the picture it had: its former pin.
  for (const auto& pin : pins.PinnedCovers)
    if (pin->Retired && SameInfo(pin->PictureInfo, info) && SameBytes(pin->PictureBytes, picture)) {
      pin->Retired = false;
      pin->Owner = OwnerOf(comment);
      pin->CoverIndex = index;
      return *pin;
    }
  return *pins.PinnedCovers[size_t(pins.PinCoverArt(picture, index, info, OwnerOf(comment)))];
}

// The picture streams of one format object, in its order (Ogg pictures are pinned, not held).
std::vector<rtl::TMemoryStream*> PictureStreams(TTags& tags, int32_t tagType) {
  std::vector<rtl::TMemoryStream*> streams;
  switch (tagType) {
    case model::ttAPEv2:
      for (const auto& item : tags.APEv2Tag->Frames)
        if (item->IsCoverArt()) streams.push_back(&item->Stream);
      break;
    case model::ttFlac:
      for (auto& block : tags.FlacTag->MetaBlocksCoverArts)
        if (block.Data) streams.push_back(block.Data.get());
      break;
    case model::ttID3v2:
      for (const auto& frame : tags.ID3v2Tag->Frames)
        if (tags::id3::IsSameFrameID(frame->ID, u"APIC") || tags::id3::IsSameFrameID(frame->ID, u"PIC"))
          streams.push_back(frame->Stream.get());
      break;
    case model::ttMP4:
    case model::ttMP4Xtra:
      for (const auto& atom : tags.MP4Tag->Atoms)
        if (fmt::IsSameAtomName(atom->ID, u"covr"))
          for (const auto& data : atom->Datas) streams.push_back(&data->Data);
      break;
  }
  return streams;
}

size_t BytesHash(rtl::TMemoryStream& s) {
  return std::hash<std::string_view>()(std::string_view(static_cast<const char*>(s.Memory()), size_t(s.Size())));
}

}  // namespace

namespace capi {

TRetiredPictures::TRetiredPictures(TTags& tags, int32_t tagType) : FTags(tags), FType(tagType) {
  if (tagType == model::ttOpusVorbis) {
    // The pins stay; comments read again take theirs back (PinOggPicture).
    for (const auto& pin : PinnedCovers(tags).PinnedCovers)
      if (pin->Owner != 0) {
        pin->Owner = 0;
        pin->Retired = true;
      }
    return;
  }
  for (rtl::TMemoryStream* s : PictureStreams(tags, tagType)) {
    if (s->Size() == 0) continue;
    auto former = std::make_unique<rtl::TMemoryStream>();
    former->ShareBytes(*s, 0, s->Size());
    FFormer.push_back(std::move(former));
  }
}

void TRetiredPictures::TakeBack() {
  if (FFormer.empty()) return;
  std::unordered_multimap<size_t, size_t> byBytes;
  for (size_t i = 0; i < FFormer.size(); ++i) byBytes.emplace(BytesHash(*FFormer[i]), i);
  std::vector<bool> taken(FFormer.size(), false);
  auto takeBack = [&](rtl::TMemoryStream& now) -> bool {
    if (now.Size() == 0) return false;
    const auto [first, last] = byBytes.equal_range(BytesHash(now));
    for (auto it = first; it != last; ++it) {
      rtl::TMemoryStream& former = *FFormer[it->second];
      if (taken[it->second] || !SameBytes(former, now)) continue;
      if (former.Memory() != now.Memory()) now.ShareBytes(former, 0, former.Size());
      taken[it->second] = true;
      return true;
    }
    return false;
  };
  if (FType == model::ttFlac) {
    // A block's decoded record points into its bytes.
    for (auto& block : FTags.FlacTag->MetaBlocksCoverArts) {
      if (!block.Data) continue;
      const uint8_t* before = block.Data->Data();
      const ptrdiff_t at = block.CoverArtInfo.PictureData ? block.CoverArtInfo.PictureData - before : -1;
      if (takeBack(*block.Data) && at >= 0) block.CoverArtInfo.PictureData = block.Data->Data() + at;
    }
  } else {
    for (rtl::TMemoryStream* s : PictureStreams(FTags, FType)) takeBack(*s);
  }
  TPinnedCoverArtList& pins = PinnedCovers(FTags);
  for (size_t i = 0; i < FFormer.size(); ++i)
    if (!taken[i]) pins.Retired.push_back(std::move(FFormer[i]));
  FFormer.clear();
}

TRetiredCoverArts::TRetiredCoverArts(TTags& tags) : FTags(tags) {
  for (const auto& c : tags.CoverArts) {
    if (c->Stream.Size() == 0) continue;
    auto former = std::make_unique<rtl::TMemoryStream>();
    former->ShareBytes(c->Stream, 0, c->Stream.Size());
    FFormer.push_back(std::move(former));
  }
}

void TRetiredCoverArts::Keep() {
  TPinnedCoverArtList& pins = PinnedCovers(FTags);
  // Bytes a picture of the list still shows live with it; bytes the handle keeps already stay once.
  std::unordered_set<const void*> held;
  for (const auto& c : FTags.CoverArts) held.insert(c->Stream.Memory());
  for (const auto& r : pins.Retired) held.insert(r->Memory());
  for (auto& former : FFormer)
    if (held.insert(former->Memory()).second) pins.Retired.push_back(std::move(former));
  FFormer.clear();
  if (pins.Retired.empty()) return;
  // A picture the step read with the bytes of one the handle kept shows those bytes again, at the
  // address handed out before (one dropped by a load with picture parsing off, read again).
  std::unordered_set<const void*> kept;
  for (const auto& r : pins.Retired) kept.insert(r->Memory());
  std::unordered_multimap<size_t, rtl::TMemoryStream*> byBytes;
  for (const auto& c : FTags.CoverArts) {
    // (A picture that shows the bytes of its format's item keeps their address with the item.)
    if (c->Stream.Size() == 0 || kept.count(c->Stream.Memory()) || c->Stream.SharesBytes()) continue;
    if (byBytes.empty())
      for (const auto& r : pins.Retired)
        if (r->Size() > 0) byBytes.emplace(BytesHash(*r), r.get());
    const auto [first, last] = byBytes.equal_range(BytesHash(c->Stream));
    for (auto it = first; it != last; ++it)
      if (SameBytes(*it->second, c->Stream)) {
        c->Stream.ShareBytes(*it->second, 0, it->second->Size());
        break;
      }
  }
}

}  // namespace capi

namespace {

// Fills `out` for one picture; false (record untouched) when it does not exist or its bytes cannot
// be read.
bool GetCover(TTags& tags, int32_t tagType, int32_t index, VarnelCoverArt& out) {
  VarnelCoverArt c = out;
  switch (tagType) {
    case model::ttAutomatic: {
      model::TCoverArt* cover = MergedCover(tags, index);
      if (!cover) return false;
      c.Name = cover->Name.c_str();
      c.Data = cover->Stream.Memory();
      c.DataSize = cover->Stream.Size();
      c.Description = cover->Description.c_str();
      c.CoverType = int32_t(cover->CoverType);
      c.MIMEType = cover->MIMEType.c_str();
      c.PictureFormat = int32_t(cover->PictureFormat);
      PutGeometry(c, *cover);
      c.Index = cover->GetIndex();
      break;
    }
    case model::ttAPEv2: {
      const int frame = tags.APEv2Tag->GetFrameIndexOfCoverArtIndex(index);
      if (frame < 0) return false;
      fmt::TAPEv2PictureFormat format;
      const void *description = nullptr, *data = nullptr;
      int64_t size = 0;
      if (!tags.APEv2Tag->GetCoverArtInfoPointer(frame, format, description, data, size)) return false;
      c.Name = tags.APEv2Tag->Frames[size_t(frame)]->Name.c_str();
      c.Data = data;
      c.DataSize = size;
      // The item's description is zero-terminated UTF-8 text.
      c.Description = description;
      c.DescriptionEncoding = 3;
      c.CoverType = 0;
      c.MIMEType = nullptr;
      c.PictureFormat = int32_t(format);
      c.Width = c.Height = c.ColorDepth = c.NoOfColors = 0;
      c.Index = frame;
      break;
    }
    case model::ttFlac: {
      if (index < 0 || index >= tags.FlacTag->CoverArtCount()) return false;
      const fmt::TFlacTagCoverArtInfo& info = tags.FlacTag->MetaBlocksCoverArts[size_t(index)].CoverArtInfo;
      if (!info.PictureData) return false;
      c.Name = Pin(tags, CoverName(index));
      c.Data = info.PictureData;
      c.DataSize = info.SizeOfPictureData;
      // The decoded texts sit in the block's record, which moves when blocks are added or deleted:
      // they are pinned; the picture bytes have a buffer of their own.
      c.Description = Pin(tags, info.Description);
      c.MIMEType = Pin(tags, info.MIMEType);
      c.CoverType = int32_t(info.PictureType);
      c.PictureFormat = int32_t(TTags::PicturePointerType(info.PictureData, info.SizeOfPictureData));
      PutGeometry(c, info);
      c.Index = index;
      break;
    }
    case model::ttID3v2: {
      const int frame = tags.ID3v2Tag->GetFrameIndexOfCoverArtIndex(index);
      if (frame < 0) return false;
      const uint8_t *data = nullptr, *mime = nullptr, *description = nullptr;
      int64_t size = 0;
      int32_t encoding = 0, coverType = 0;
      if (!tags.ID3v2Tag->GetCoverPictureInfoPointer(frame, data, size, mime, description, encoding, coverType))
        return false;
      String mimeText;
      PByte2String(mime, mimeText);
      c.Name = Pin(tags, CoverName(index));
      c.Data = data;
      c.DataSize = size;
      c.Description = description;
      c.DescriptionEncoding = encoding;
      c.CoverType = coverType;
      c.MIMEType = Pin(tags, mimeText);
      c.PictureFormat = int32_t(TTags::PicturePointerType(data, uint64_t(size > 0 ? size : 0)));
      c.Width = c.Height = c.ColorDepth = c.NoOfColors = 0;
      c.Index = frame;
      break;
    }
    case model::ttMP4: {
      fmt::TMP4AtomData* data = CovrData(tags, index);
      if (!data) return false;
      const model::TTagPictureFormat format = TTags::PictureStreamType(&data->Data);
      const String mime = MIMEOf(format);
      c.Name = Pin(tags, CoverName(index));
      c.Data = data->Data.Memory();
      c.DataSize = data->Data.Size();
      c.Description = nullptr;
      c.CoverType = 0;
      c.PictureFormat = int32_t(format);
      c.MIMEType = mime.empty() ? nullptr : Pin(tags, mime);
      c.Width = c.Height = c.ColorDepth = c.NoOfColors = 0;
      c.Index = index;
      break;
    }
    case model::ttOpusVorbis: {
      const int frame = tags.OggVorbisAndOpusTag->GetFrameIndexOfCoverArtIndex(index);
      if (frame < 0) return false;
      rtl::TMemoryStream picture;
      fmt::TOpusVorbisCoverArtInfo info;
      if (!tags.OggVorbisAndOpusTag->GetCoverArtFromFrame(frame, picture, info)) return false;
      TPinnedCoverArt& pinned =
          PinOggPicture(tags, *tags.OggVorbisAndOpusTag->Frames[size_t(frame)], index, picture, info);
      c.Name = tags.OggVorbisAndOpusTag->Frames[size_t(frame)]->Name.c_str();
      c.Data = pinned.PictureBytes.Memory();
      c.DataSize = pinned.PictureBytes.Size();
      c.Description = pinned.PictureInfo.Description.c_str();
      c.MIMEType = pinned.PictureInfo.MIMEType.c_str();
      c.CoverType = int32_t(info.PictureType);
      c.PictureFormat = int32_t(TTags::PictureStreamType(&pinned.PictureBytes));
      PutGeometry(c, info);
      c.Index = frame;
      break;
    }
    default: return false;
  }
  out = c;
  return true;
}

bool DeleteCover(TTags& tags, int32_t tagType, int32_t index) {
  switch (tagType) {
    case model::ttAutomatic: return tags.DeleteCoverArt(index);
    case model::ttAPEv2: {
      const int frame = tags.APEv2Tag->GetFrameIndexOfCoverArtIndex(index);
      return frame >= 0 && tags.APEv2Tag->DeleteFrame(frame);
    }
    case model::ttFlac:
      return index >= 0 && index < tags.FlacTag->CoverArtCount() && tags.FlacTag->DeleteCoverArt(index);
    case model::ttID3v2: {
      const int frame = tags.ID3v2Tag->GetFrameIndexOfCoverArtIndex(index);
      return frame >= 0 && tags.ID3v2Tag->DeleteFrame(frame);
    }
    case model::ttMP4: {
      fmt::TMP4AtomData* data = CovrData(tags, index);
      return data && data->Delete();
    }
    case model::ttOpusVorbis: {
      const int frame = tags.OggVorbisAndOpusTag->GetFrameIndexOfCoverArtIndex(index);
      if (frame < 0 || !tags.OggVorbisAndOpusTag->DeleteFrame(frame)) return false;
      ReleaseGoneOggPictures(tags);
      return true;
    }
  }
  return false;
}

// A copy of the picture bytes a record points to. A record read by GetCoverArt points into the
// picture it may be written back over, so the bytes are taken before anything changes.
std::unique_ptr<rtl::TMemoryStream> RecordBytes(const VarnelCoverArt& c) {
  auto bytes = std::make_unique<rtl::TMemoryStream>();
  bytes->WriteBuffer(c.Data, c.DataSize);
  bytes->SetPosition(0);
  return bytes;
}

// Whether a picture of `tagType` takes the record's numbers: a merged picture one of the known
// picture formats, an APIC frame a picture type that fits its one byte.
bool TakesCoverRecord(int32_t tagType, const VarnelCoverArt& c) {
  switch (tagType) {
    case model::ttAutomatic: return c.PictureFormat >= int32_t(model::tpfUnknown) && c.PictureFormat <= int32_t(model::tpfTIFF);
    case model::ttID3v2: return c.CoverType >= 0 && c.CoverType <= 0xFF;
  }
  return true;
}

// Writes the record's fields (an APEv2 item or Ogg comment keeps its name when the record has none:
// an item without a name cannot be stored) and the picture of `picture` (null: the record's own bytes, if any)
// into an existing picture.
bool SetCover(TTags& tags, int32_t tagType, int32_t index, const VarnelCoverArt& c, rtl::TStream* picture) {
  if (!TakesCoverRecord(tagType, c)) return false;
  std::unique_ptr<rtl::TMemoryStream> own;
  if (!picture && HasData(c)) {
    own = RecordBytes(c);
    picture = own.get();
  }
  if (picture) picture->SetPosition(0);
  switch (tagType) {
    case model::ttAutomatic: {
      model::TCoverArt* cover = MergedCover(tags, index);
      if (!cover) return false;
      cover->Name = In(c.Name);
      if (picture)
        ReplaceWhole(cover->Stream, *picture);
      else
        cover->Stream.SetPosition(0);
      cover->Description = DescriptionOf(c);
      cover->CoverType = uint32_t(c.CoverType);
      cover->MIMEType = In(c.MIMEType);
      cover->PictureFormat = model::TTagPictureFormat(c.PictureFormat);  // checked by TakesCoverRecord
      TakeGeometry(*cover, c);
      return true;
    }
    case model::ttAPEv2: {
      const int frame = tags.APEv2Tag->GetFrameIndexOfCoverArtIndex(index);
      if (frame < 0) return false;
      if (!In(c.Name).empty()) tags.APEv2Tag->Frames[size_t(frame)]->Name = In(c.Name);
      if (picture) tags.APEv2Tag->SetCoverArtFrame(frame, picture, DescriptionOf(c));
      return true;
    }
    case model::ttFlac: {
      if (!picture || index < 0 || index >= tags.FlacTag->CoverArtCount()) return false;
      return tags.FlacTag->SetCoverArt(index, *picture, InfoOf<fmt::TFlacTagCoverArtInfo>(c));
    }
    case model::ttID3v2: {
      const int frame = tags.ID3v2Tag->GetFrameIndexOfCoverArtIndex(index);
      if (frame < 0 || !picture) return false;
      return tags.ID3v2Tag->SetUnicodeCoverPictureFromStream(frame, DescriptionOf(c), *picture, In(c.MIMEType),
                                                            c.CoverType);
    }
    case model::ttMP4: {
      fmt::TMP4AtomData* data = CovrData(tags, index);
      if (!data || !picture) return false;
      ReplaceWhole(data->Data, *picture);
      return true;
    }
    case model::ttOpusVorbis: {
      const int frame = tags.OggVorbisAndOpusTag->GetFrameIndexOfCoverArtIndex(index);
      if (frame < 0) return false;
      if (!In(c.Name).empty()) tags.OggVorbisAndOpusTag->Frames[size_t(frame)]->Name = In(c.Name);
      if (!picture) return false;
      return tags.OggVorbisAndOpusTag->SetCoverArtFrame(frame, picture, InfoOf<fmt::TOpusVorbisCoverArtInfo>(c));
    }
  }
  return false;
}

// A new empty picture; its cover index or -1.
int32_t NewCover(TTags& tags, int32_t tagType, const VarnelCoverArt& c) {
  switch (tagType) {
    case model::ttAutomatic: {
      model::TCoverArt* cover = tags.AddCoverArt(In(c.Name));
      return cover ? cover->GetIndex() : -1;
    }
    case model::ttFlac: return tags.FlacTag->AddMetaDataCoverArt(nullptr, 0);
    case model::ttID3v2:
      if (tags.ID3v2Tag->AddFrame(u"APIC") < 0) return -1;
      return tags.ID3v2Tag->CoverArtCount() - 1;
    case model::ttMP4: {
      fmt::TMP4Atom* atom = CovrAtom(tags);
      if (!atom) atom = tags.MP4Tag->AddAtom(u"covr");
      if (!atom) return -1;
      fmt::TMP4AtomData* data = atom->AddData();
      if (!data) return -1;
      data->DataType = 13;
      return atom->Count() - 1;
    }
    case model::ttOpusVorbis:
      if (tags.OggVorbisAndOpusTag->AddCoverArtFrame(nullptr, fmt::TOpusVorbisCoverArtInfo{}) < 0) return -1;
      return tags.OggVorbisAndOpusTag->CoverArtCount() - 1;
  }
  return -1;
}

// An APEv2 picture item is added with its bytes: an item keyed other than "Cover Art (Front)" is a
// picture only once they are in, so its cover index is known only then. An item that is no picture
// (no bytes a picture begins with) is not added.
int32_t AddApeCover(TTags& tags, const VarnelCoverArt& c, rtl::TStream* picture) {
  fmt::TAPEv2Tag& t = *tags.APEv2Tag;
  if (picture) picture->SetPosition(0);
  const int frame = t.AddCoverArtFrame(In(c.Name), picture, DescriptionOf(c));
  if (frame < 0) return -1;
  if (!t.Frames[size_t(frame)]->IsCoverArt()) {
    t.DeleteFrame(frame);
    return -1;
  }
  int32_t index = 0;
  for (int i = 0; i < frame; ++i) index += t.Frames[size_t(i)]->IsCoverArt() ? 1 : 0;
  return index;
}

int32_t AddCover(TTags& tags, int32_t tagType, const VarnelCoverArt& c, rtl::TStream* picture) {
  if (!TakesCoverRecord(tagType, c)) return -1;
  std::unique_ptr<rtl::TMemoryStream> own;
  if (!picture && HasData(c)) {
    own = RecordBytes(c);
    picture = own.get();
  }
  if (tagType == model::ttAPEv2) return AddApeCover(tags, c, picture);
  const int32_t index = NewCover(tags, tagType, c);
  if (index < 0) return -1;
  if (!SetCover(tags, tagType, index, c, picture)) {
    DeleteCover(tags, tagType, index);
    return -1;
  }
  return index;
}

std::unique_ptr<rtl::TFileStream> OpenPicture(const VarnelChar* fileName) {
  return std::make_unique<rtl::TFileStream>(In(fileName), rtl::fmOpenRead | rtl::fmShareDenyWrite);
}

}  // namespace

extern "C" {

int32_t Varnel_CoverArtCount(VarnelHandle handle, int32_t tagType) {
  if (!handle) return 0;
  return Guard<int32_t>(0, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    switch (tagType) {
      case model::ttAutomatic: return tags.CoverArtCount();
      case model::ttAPEv2: return tags.APEv2Tag->CoverArtCount();
      case model::ttFlac: return tags.FlacTag->CoverArtCount();
      case model::ttID3v2: return tags.ID3v2Tag->CoverArtCount();
      case model::ttMP4: return tags.MP4Tag->CoverArtCount();
      case model::ttOpusVorbis: return tags.OggVorbisAndOpusTag->CoverArtCount();
    }
    return 0;
  });
}

int32_t Varnel_GetCoverArt(VarnelHandle handle, int32_t tagType, int32_t index, VarnelCoverArt* coverArt) {
  if (!handle || !coverArt) return kFalse;
  return Guard(kFalse, [&] { return Bool(GetCover(*Tags(handle), tagType, index, *coverArt)); });
}

int32_t Varnel_GetCoverArtToFile(VarnelHandle handle, int32_t tagType, int32_t index, const VarnelChar* fileName) {
  if (!handle || !fileName) return kFalse;
  return Guard(kFalse, [&] {
    rtl::TMemoryStream picture;
    if (!PictureBytes(*Tags(handle), tagType, index, picture)) return kFalse;
    picture.SaveToFile(In(fileName));
    return kTrue;
  });
}

int32_t Varnel_DeleteCoverArt(VarnelHandle handle, int32_t tagType, int32_t index) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&] { return Bool(DeleteCover(*Tags(handle), tagType, index)); });
}

int32_t Varnel_SetCoverArt(VarnelHandle handle, int32_t tagType, int32_t index, VarnelCoverArt coverArt) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&] { return Bool(SetCover(*Tags(handle), tagType, index, coverArt, nullptr)); });
}

int32_t Varnel_SetCoverArtFromFile(VarnelHandle handle, int32_t tagType, int32_t index, const VarnelChar* fileName,
                                   VarnelCoverArt coverArt) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&] {
    auto file = OpenPicture(fileName);
    return Bool(SetCover(*Tags(handle), tagType, index, coverArt, file.get()));
  });
}

int32_t Varnel_AddCoverArt(VarnelHandle handle, int32_t tagType, VarnelCoverArt coverArt) {
  if (!handle) return -1;
  return Guard<int32_t>(-1, [&] { return AddCover(*Tags(handle), tagType, coverArt, nullptr); });
}

int32_t Varnel_AddCoverArtFromFile(VarnelHandle handle, int32_t tagType, const VarnelChar* fileName,
                                   const VarnelCoverArt* coverArt) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&] {
    const VarnelCoverArt record = coverArt ? *coverArt : VarnelCoverArt{};
    auto file = OpenPicture(fileName);
    return Bool(AddCover(*Tags(handle), tagType, record, file.get()) >= 0);
  });
}

int32_t Varnel_AddCoverArtFromFileAutomatic(VarnelHandle handle, int32_t tagType, const VarnelChar* fileName,
                                            const VarnelChar* name, const VarnelChar* description,
                                            int32_t coverType, int32_t reserved) {
  (void)reserved;
  if (!handle || !fileName) return -1;
  return Guard<int32_t>(-1, [&] {
    auto file = OpenPicture(fileName);
    const model::TTagPictureFormat format = TTags::PictureStreamType(file.get());
    const String mime = MIMEOf(format);
    VarnelCoverArt record{};
    record.Name = name;
    record.Description = description;
    record.CoverType = coverType;
    record.MIMEType = mime.c_str();
    record.PictureFormat = int32_t(format);
    return AddCover(*Tags(handle), tagType, record, file.get());
  });
}

void* Varnel_GetCoverArtBitmapHandle(VarnelHandle handle, int32_t tagType, int32_t index) {
  (void)handle;
  (void)tagType;
  (void)index;
  return nullptr;
}

}  // extern "C"
