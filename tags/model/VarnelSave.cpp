// Saving: each saver copies the common fields and pictures into its format's reader, on top of the
// native tag that loading left there, and lets the reader write the file or stream.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelBroadcast.hpp"

namespace tags::model {

using rtl::SameText;

namespace {

bool IsTrackName(const String& name) { return SameText(name, u"TRACKNUMBER") || SameText(name, u"TRACK"); }
bool IsDiscName(const String& name) { return SameText(name, u"DISCNUMBER") || SameText(name, u"DISC"); }
bool IsListName(const String& name) { return SameText(name, u"TIPL") || SameText(name, u"TMCL"); }
bool StartsWithBinary(const String& value) { return value.compare(0, 6, u"BINARY") == 0; }

// The file or its temporary copy could not be created or written.
constexpr VarnelResultCode kWritingFailed = 7;

constexpr const char16_t* kITunesMean = u"com.apple.iTunes";
constexpr int64_t kMP4MemoryLimit = 262144000;

// The role=name lines of a list field.
rtl::TStringList ListOf(const String& value) {
  rtl::TStringList list;
  list.SetText(value);
  return list;
}


// A picture's record for the FLAC PICTURE block and the Ogg picture comment (same field names).
template <class TInfo>
TInfo PictureInfoOf(TCoverArt& c) {
  TInfo info;
  info.PictureType = c.CoverType;
  info.MIMEType = c.MIMEType;
  info.Description = c.Description;
  info.Width = c.Width;
  info.Height = c.Height;
  info.ColorDepth = c.ColorDepth;
  info.NoOfColors = c.NoOfColors;
  info.SizeOfPictureData = uint32_t(c.Stream.Size());
  c.Stream.SetPosition(0);
  return info;
}

// Vorbis comments (FLAC and Ogg): every comment named like a field goes, then one comment per field.
template <class TComments, class TAdd>
void WriteVorbisComments(const std::vector<std::unique_ptr<TTag>>& fields, TComments& comments, TAdd add,
                         const std::function<void(int)>& deleteAt) {
  for (auto& f : fields)
    for (int i = int(comments.size()) - 1; i >= 0; --i)
      if (SameText(comments[size_t(i)]->Name, f->Name)) deleteAt(i);
  for (auto& f : fields) {
    auto* c = add(f->Name);
    if (!c) continue;
    if (IsListName(f->Name))
      c->SetAsList(ListOf(f->Value));
    else
      c->SetAsText(f->Value);
  }
}

// Writes a "bext" or "cart" pseudo-field into its chunk (both chunks are made when missing); false when
// the name is none of them.
bool WriteBroadcastField(formats::TWAVTag& wav, const String& name, const String& value) {
  const auto named = [&](const char16_t* fieldName) { return SameText(name, fieldName); };
  const TBroadcastField<formats::TBEXT>* bext = FindBroadcastField(BEXTFields(), named);
  const TBroadcastField<formats::TCART>* cart = bext ? nullptr : FindBroadcastField(CARTFields(), named);
  if (!bext && !cart) return false;
  if (!wav.BEXT) wav.BEXT = std::make_unique<formats::TBEXT>();
  if (!wav.CART) wav.CART = std::make_unique<formats::TCART>();
  if (bext)
    bext->Write(*wav.BEXT, value);
  else
    cart->Write(*wav.CART, value);
  return true;
}

// The modification time of a file, kept to the nanosecond.
struct TFileTime {
  bool Valid = false;
  struct timespec Time {};
};

TFileTime ReadFileTime(const String& fileName) {
  TFileTime t;
  struct stat st;
  if (::stat(rtl::ToUtf8(fileName).c_str(), &st) == 0) {
    t.Valid = true;
    t.Time = st.st_mtim;
  }
  return t;
}

void RestoreFileTime(const String& fileName, const TFileTime& t) {
  if (!t.Valid) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, t.Time};
  ::utimensat(AT_FDCWD, rtl::ToUtf8(fileName).c_str(), times, 0);
}

// One format's saver with its converter.
struct TSaverEntry {
  TTagType Type;
  VarnelResultCode (*Convert)(int32_t code);
};
const TSaverEntry kSavers[] = {
    {ttAPEv2, APEv2ErrorCodeToVarnelErrorCode}, {ttFlac, FlacErrorCodeToVarnelErrorCode},
    {ttID3v1, ID3v1ErrorCodeToVarnelErrorCode}, {ttID3v2, ID3v2ErrorCodeToVarnelErrorCode},
    {ttMP4, MP4ErrorCodeToVarnelErrorCode},     {ttOpusVorbis, OpusVorbisErrorCodeToVarnelErrorCode},
    {ttWAV, WAVErrorCodeToVarnelErrorCode},     {ttWMA, wma::WMAErrorCodeToVarnelErrorCode},
};

// Collects the savers' results: the first failure is the answer; 0xFFFF when none ran.
class TSaveResult {
public:
  void Add(VarnelResultCode code) {
    FRan = true;
    if (code != VARNEL_SUCCESS && FFirstFailure == VARNEL_SUCCESS) FFirstFailure = code;
  }
  VarnelResultCode Result() const { return FRan ? FFirstFailure : VARNEL_ERROR_UNKNOWN; }

private:
  bool FRan = false;
  VarnelResultCode FFirstFailure = VARNEL_SUCCESS;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

bool TTags::ClearAllID3v2FramesByID(id3::TID3v2Tag& tag, const String& frameID) {
  bool any = false;
  while (tag.DeleteFrame(std::u16string_view(frameID))) any = true;
  return any;
}

bool TTags::ClearAllID3v2FramesTXXXByDescription(id3::TID3v2Tag& tag, const String& description) {
  bool any = false;
  for (int i = tag.FrameCount() - 1; i >= 0; --i) {
    if (std::memcmp(tag.Frames[size_t(i)]->ID.data(), "TXXX", 4) != 0) continue;
    String d;
    tag.GetUnicodeUserDefinedTextInformation(i, d);
    if (SameText(d, description)) {
      tag.DeleteFrame(i);
      any = true;
    }
  }
  return any;
}

// The recording time of a version 2.4 tag from YEAR and RECORDINGDATE. The time stamp is RECORDINGDATE,
// else what TDRC holds. A YEAR other than the year TDRC holds (a changed year), or any YEAR when there
// is no time stamp, sets its year: four digits replace the stamp's year and keep the rest of it (month,
// day, time), other text replaces the stamp. A TYER frame that the tag carries gets the same year.
// Both fields, where the list has them, then show what TDRC holds: RECORDINGDATE the stamp, YEAR its year.
void TTags::WriteID3v24RecordingTime(id3::TID3v2Tag& tag) {
  const String held = tag.GetUnicodeText(u"TDRC");
  TTag* year = Tag(u"YEAR");
  TTag* date = Tag(u"RECORDINGDATE");
  String stamp = date ? date->Value : held;
  if (year && !year->Value.empty() && (stamp.empty() || year->Value != YearOfTimeStamp(held))) {
    const String newYear = YearOfTimeStamp(year->Value);
    if (newYear.empty() || year->Value.size() != 4)
      stamp = year->Value;
    else if (!YearOfTimeStamp(stamp).empty())
      stamp = newYear + stamp.substr(4);
    else
      stamp = newYear;
  }
  ClearAllID3v2FramesByID(tag, u"TDRC");
  if (!stamp.empty()) tag.SetUnicodeText(tag.AddFrame(std::u16string_view(u"TDRC")), stamp);
  const String stampYear = YearOfTimeStamp(stamp);
  if (tag.FrameExists(u"TYER") >= 0) {
    ClearAllID3v2FramesByID(tag, u"TYER");
    if (!stampYear.empty()) tag.SetUnicodeText(tag.AddFrame(std::u16string_view(u"TYER")), stampYear);
  }
  if (date) date->Value = stamp;
  if (year && !stampYear.empty()) year->Value = stampYear;
}

// ---------------------------------------------------------------------------------------------
// Choosing the formats

namespace {

// Runs one saver of `tags` by type; false when the type has no saver here.
bool RunSaver(TTags& tags, TTagType type, const String& fileName, bool buffered, rtl::TStream* stream,
              VarnelResultCode& result) {
  for (const TSaverEntry& s : kSavers) {
    if (s.Type != type) continue;
    int code = 0xFFFF;
    try {
      switch (type) {
        case ttAPEv2: code = tags.SaveAPEv2Tag(fileName, stream); break;
        case ttFlac: code = tags.SaveFlacTag(fileName, buffered, stream); break;
        case ttID3v1: code = tags.SaveID3v1Tag(fileName, stream); break;
        case ttID3v2: code = tags.SaveID3v2Tag(fileName, buffered, stream); break;
        case ttMP4: code = tags.SaveMP4Tag(fileName, buffered, stream); break;
        case ttOpusVorbis: code = tags.SaveOggVorbisAndOpusTag(fileName, stream); break;
        case ttWAV: code = tags.SaveWAVTag(fileName, stream); break;
        case ttWMA:
          if (stream) return false;  // WMA is written into files only
          code = tags.SaveWMATag(fileName);
          break;
        default: return false;
      }
    } catch (...) {
      code = 0xFFFF;
    }
    result = code == 0 ? VARNEL_SUCCESS : s.Convert(code);
    return true;
  }
  return false;
}

// The formats an automatic save writes into `fileName`, in order: those loaded from this same file;
// else the one its content shows (for WAVE and RF64 ID3v2, then the RIFF INFO list); else those its
// extension calls for. An ID3v1 tag (loaded, or called for by the extension) is written last, when
// `ID3v1` is set.
struct TAutomaticPlan {
  std::vector<TTagType> Types;
  bool ID3v1 = false;
  bool DropID3v2AttributeFrames = false;  // ID3v2 chosen by the content: SEFC, SESC and TLEN go first
};

TAutomaticPlan PlanAutomaticSave(const TTags& tags, const String& fileName) {
  TAutomaticPlan plan;
  if (!tags.FileName.empty() && SameFileName(fileName, tags.FileName)) {
    const bool loaded[] = {tags.APEv2Tag->Loaded, tags.FlacTag->Loaded,   tags.ID3v1Tag->Loaded,
                           tags.ID3v2Tag->Loaded, tags.MP4Tag->Loaded(), tags.OggVorbisAndOpusTag->Loaded,
                           tags.WAVTag->Loaded,   tags.WMATag->Loaded};
    const TTagType order[] = {ttAPEv2, ttFlac, ttID3v1, ttID3v2, ttMP4, ttOpusVorbis, ttWAV, ttWMA};
    for (size_t i = 0; i < std::size(order); ++i) {
      if (!loaded[i]) continue;
      if (order[i] == ttID3v1)
        plan.ID3v1 = true;  // an ID3v1 tag alone does not count: the file also gets its main format
      else
        plan.Types.push_back(order[i]);
    }
  }
  if (!plan.Types.empty()) return plan;
  switch (DetectAudioFileFormat(fileName)) {
    case affMonkeysAudio: case affOptimFROG: case affMusepack: case affWavPack: plan.Types = {ttAPEv2}; break;
    case affFLAC: case affOggFLAC: plan.Types = {ttFlac}; break;
    case affMPEG: case affAIFF: case affAIFC: case affDFF: case affDSF: plan.Types = {ttID3v2}; break;
    case affWAV: case affRF64: plan.Types = {ttID3v2, ttWAV}; break;
    case affMP4: plan.Types = {ttMP4}; break;
    case affOpus: case affVorbis: case affTheora: plan.Types = {ttOpusVorbis}; break;
    default: break;
  }
  plan.DropID3v2AttributeFrames = !plan.Types.empty() && plan.Types.front() == ttID3v2;
  if (!plan.Types.empty()) return plan;
  const uint16_t types = TagTypeFromFileName(fileName);
  for (TTagType t : {ttAPEv2, ttFlac, ttID3v1, ttID3v2, ttMP4, ttOpusVorbis, ttWAV, ttWMA}) {
    if (!(types & (1u << t))) continue;
    if (t == ttID3v1)
      plan.ID3v1 = true;
    else
      plan.Types.push_back(t);
  }
  return plan;
}

}  // namespace

// An automatic save writes every format its plan names, or none: the first saver that fails ends
// the save and no other format is tried in its stead (a refused MP4 save must not become an APEv2
// tag appended to the file). When more than one format is written into an existing file, they are
// all written into one copy of it that replaces the file only when every saver succeeded, so a
// failure half-way (a full disk, a folder we may not write) leaves the file as it was. A single
// format keeps its own way of writing (in place where it can).
int TTags::SaveToFile(const String& fileName, TTagType tagType) {
  const TFileTime before = ReadFileTime(fileName);
  TSaveResult result;
  auto save = [&](TTagType type, const String& target) {
    VarnelResultCode code = VARNEL_ERROR_UNKNOWN;
    if (!RunSaver(*this, type, target, true, nullptr, code)) return true;
    result.Add(code);
    return code == VARNEL_SUCCESS;
  };
  if (tagType != ttAutomatic) {
    save(tagType, fileName);
  } else {
    const TAutomaticPlan plan = PlanAutomaticSave(*this, fileName);
    if (plan.DropID3v2AttributeFrames) {
      ID3v2Tag->DeleteFrame(std::u16string_view(u"SEFC"));
      ID3v2Tag->DeleteFrame(std::u16string_view(u"SESC"));
      ID3v2Tag->DeleteFrame(std::u16string_view(u"TLEN"));
    }
    std::vector<TTagType> types = plan.Types;
    if (plan.ID3v1) types.push_back(ttID3v1);
    // A read-only file is refused by every saver before anything is written; no copy is needed.
    const bool together = types.size() > 1 && rtl::FileExists(fileName) && !rtl::FileIsReadOnly(fileName);
    if (!together) {
      for (TTagType t : types)
        if (!save(t, fileName)) break;
    } else {
      String copy;
      try {
        rtl::TSafeFileReplace replacement(fileName, u".tmp");
        {
          rtl::TFileStream source(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
          replacement.Stream().CopyFrom(source, source.Size());
        }
        copy = replacement.TempFileName();
        bool all = true;
        for (TTagType t : types)
          if (!(all = save(t, copy))) break;
        if (all) replacement.Commit();
      } catch (const rtl::Exception&) {
        result.Add(kWritingFailed);
      } catch (const std::bad_alloc&) {
        result.Add(kWritingFailed);
      }
      // The format objects that remember where they wrote name the file, not its copy.
      if (!copy.empty()) {
        if (MP4Tag->FileName == copy) MP4Tag->FileName = fileName;
        if (ID3v1Tag->SourceFileName == copy) ID3v1Tag->SourceFileName = fileName;
        if (WMATag->FileName == copy) WMATag->FileName = fileName;
      }
    }
  }
  if (PreserveFileDate) RestoreFileTime(fileName, before);
  return result.Result();
}

int TTags::SaveToStream(rtl::TStream& stream, bool buffered, TTagType tagType) {
  TSaveResult result;
  auto save = [&](TTagType type) {
    VarnelResultCode code = VARNEL_ERROR_UNKNOWN;
    if (RunSaver(*this, type, String(), buffered, &stream, code)) result.Add(code);
  };
  if (tagType == ttWMA) return 10;  // WMA cannot be written into a stream
  if (tagType != ttAutomatic) {
    save(tagType);
    return result.Result();
  }
  switch (DetectAudioFileFormat(stream)) {
    case affMonkeysAudio: case affOptimFROG: case affMusepack: case affWavPack: save(ttAPEv2); break;
    case affFLAC: case affOggFLAC: save(ttFlac); break;
    case affMPEG: case affAIFF: case affAIFC: case affDFF: case affDSF: save(ttID3v2); break;
    case affWAV: case affRF64:
      save(ttID3v2);
      save(ttWAV);
      break;
    case affMP4: save(ttMP4); break;
    case affOpus: case affVorbis: save(ttOpusVorbis); break;
    default: break;  // Theora and unknown content: nothing is written
  }
  return result.Result();
}

// ---------------------------------------------------------------------------------------------
// The savers

int TTags::SaveAPEv2Tag(const String& fileName, rtl::TStream* stream) {
  formats::TAPEv2Tag& t = *APEv2Tag;
  t.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
  // A "Track" item (number/total, what other APE readers use) loads as TRACKNUMBER and TOTALTRACKS;
  // the track number is written back into it with the total, and a TOTALTRACKS item is kept only
  // when the tag had one.
  String trackKey;
  bool totalItem = false;
  for (auto& item : t.Frames) {
    if (item->Format != formats::TAPEv2FrameFormat::ffText) continue;
    if (trackKey.empty() && SameText(item->Name, u"TRACK")) trackKey = item->Name;
    totalItem = totalItem || SameText(item->Name, u"TOTALTRACKS");
  }
  const bool trackItem = !trackKey.empty() && (Exists(u"TRACKNUMBER") >= 0 || Exists(u"TRACK") >= 0);
  for (auto& f : Tags) {
    if (StartsWithBinary(f->Value)) continue;
    for (int i = t.Count() - 1; i >= 0; --i) {
      const String& key = t.Frames[size_t(i)]->Name;
      if (SameText(key, f->Name) || (trackItem && IsTrackName(f->Name) && IsTrackName(key))) t.DeleteFrame(i);
    }
  }
  for (auto& f : Tags) {
    if (IsListName(f->Name)) {
      if (formats::TAPEv2Frame* item = t.AddFrame(f->Name)) item->SetAsList(ListOf(f->Value));
    } else if (trackItem && IsTrackName(f->Name)) {
      const String total = GetTag(u"TOTALTRACKS");
      t.AddTextFrame(trackKey, total.empty() || f->Value.find(u'/') != String::npos ? f->Value : f->Value + u"/" + total);
    } else if (trackItem && !totalItem && SameText(f->Name, u"TOTALTRACKS")) {
      continue;  // carried by the "Track" item
    } else if (!StartsWithBinary(f->Value)) {
      t.AddTextFrame(f->Name, f->Value);
    }
  }
  t.DeleteAllCoverArts();
  for (auto& c : CoverArts) {
    c->Stream.SetPosition(0);
    t.AddCoverArtFrame(u"Cover Art (Front)", &c->Stream, c->Description);
  }
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream);
  }
  return t.SaveToFile(fileName);
}

int TTags::SaveFlacTag(const String& fileName, bool buffered, rtl::TStream* stream) {
  formats::TFlacTag& t = *FlacTag;
  t.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
  WriteVorbisComments(
      Tags, t.Tags, [&](const String& name) { return t.AddTag(name); }, [&](int i) { t.DeleteFrame(i); });
  t.DeleteAllCoverArts();
  for (auto& c : CoverArts) {
    const int index = t.AddMetaDataCoverArt(nullptr, 0);
    t.SetCoverArt(index, c->Stream, PictureInfoOf<formats::TFlacTagCoverArtInfo>(*c));
  }
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream, buffered);
  }
  return t.SaveToFile(fileName, buffered);
}

int TTags::SaveOggVorbisAndOpusTag(const String& fileName, rtl::TStream* stream) {
  formats::TOpusTag& t = *OggVorbisAndOpusTag;
  t.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
  WriteVorbisComments(
      Tags, t.Frames, [&](const String& name) { return t.AddFrame(name); }, [&](int i) { t.DeleteFrame(i); });
  t.DeleteAllCoverArts();
  for (auto& c : CoverArts) t.AddCoverArtFrame(&c->Stream, PictureInfoOf<formats::TOpusVorbisCoverArtInfo>(*c));
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream);
  }
  return t.SaveToFile(fileName);
}

int TTags::SaveID3v1Tag(const String& fileName, rtl::TStream* stream) {
  id3::TID3v1Tag& t = *ID3v1Tag;
  t.Revision1 = true;
  t.Title = GetTag(u"TITLE");
  t.Artist = GetTag(u"ARTIST");
  t.Album = GetTag(u"ALBUM");
  t.Year = GetTag(u"YEAR");
  if (t.Year.empty()) t.Year = GetTag(u"RELEASEDATE");
  if (t.Year.empty()) t.Year = GetTag(u"RECORDINGDATE");
  t.Comment = GetTag(u"COMMENT");
  const String track = Exists(u"TRACKNUMBER") >= 0 ? GetTag(u"TRACKNUMBER") : GetTag(u"TRACK");
  t.Track = uint8_t(rtl::StrToIntDef(track, 0));
  t.TrackString = t.Track ? rtl::IntToStr(t.Track) : String();  // what the flat library reads back
  t.Genre = GetTag(u"GENRE");
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream);
  }
  return t.SaveToFile(fileName, false);
}

int TTags::SaveID3v2Tag(const String& fileName, bool buffered, rtl::TStream* stream) {
  id3::TID3v2Tag& t = *ID3v2Tag;
  // The total of a track (disc) number: the first non-empty of the two total names.
  auto totalOf = [&](const char16_t* total, const char16_t* alias) {
    const String a = GetTag(total);
    return a.empty() ? GetTag(alias) : a;
  };
  // With a number field, TRCK (TPOS) carries the total as number/total; TXXX frames named like a total
  // (some taggers keep one beside TRCK) are set to what TRCK holds and never added.
  const bool hasTrackNumber = Exists(u"TRACKNUMBER") >= 0 || Exists(u"TRACK") >= 0;
  const bool hasDiscNumber = Exists(u"DISCNUMBER") >= 0 || Exists(u"DISC") >= 0;
  // Version 2.4 has no TYER: YEAR and RECORDINGDATE are both views of the recording time TDRC.
  const bool recordingTime = t.MajorVersion >= 4 && (Exists(u"YEAR") >= 0 || Exists(u"RECORDINGDATE") >= 0);
  if (recordingTime) WriteID3v24RecordingTime(t);
  auto carriedByNumberFrame = [&](const String& name) {
    return (hasTrackNumber && (SameText(name, u"TOTALTRACKS") || SameText(name, u"TRACKTOTAL"))) ||
           (hasDiscNumber && (SameText(name, u"TOTALDISCS") || SameText(name, u"DISCTOTAL")));
  };
  for (size_t n = 0; n < Tags.size(); ++n) {
    const TTag& f = *Tags[n];
    const String id = FieldNameToID3v2FrameID(f.Name);
    auto writeText = [&](const String& frameID, const String& text) {
      ClearAllID3v2FramesByID(t, frameID);
      t.SetUnicodeText(t.AddFrame(std::u16string_view(frameID)), text);
    };
    auto writeNumber = [&](const char16_t* frameID, const char16_t* total, const char16_t* alias) {
      const String totalText = totalOf(total, alias);
      writeText(id.empty() ? String(frameID) : id, totalText.empty() ? f.Value : f.Value + u"/" + totalText);
      for (const char16_t* name : {total, alias}) {
        if (!ClearAllID3v2FramesTXXXByDescription(t, name) || totalText.empty()) continue;
        t.SetUnicodeUserDefinedTextInformation(t.AddFrame(std::u16string_view(u"TXXX")), name, totalText);
      }
    };
    if (IsTrackName(f.Name)) {
      writeNumber(u"TRCK", u"TOTALTRACKS", u"TRACKTOTAL");
    } else if (IsDiscName(f.Name)) {
      writeNumber(u"TPOS", u"TOTALDISCS", u"DISCTOTAL");
    } else if (id.empty() && carriedByNumberFrame(f.Name)) {
      continue;  // written with the number
    } else if (recordingTime && (SameText(f.Name, u"YEAR") || SameText(f.Name, u"RECORDINGDATE"))) {
      continue;  // written into TDRC above
    } else if (!id.empty() && f.ExtTagType == ettTXXX) {
      // Back into the TXXX frame it was loaded from, though its name has a frame of its own (MOOD).
      ClearAllID3v2FramesTXXXByDescription(t, f.Name);
      rtl::TStringList values;
      for (const auto& other : Tags)
        if (other->ExtTagType == ettTXXX && SameText(other->Name, f.Name) && !ItemAlreadyOnList(values, other->Value))
          values.Add(other->Value);
      t.SetUnicodeUserDefinedTextInformationMultiple(t.AddFrame(std::u16string_view(u"TXXX")), f.Name, values);
    } else if (!id.empty()) {
      const id3::TLanguageID language = id3::StringToLanguageID(f.Language.size() == 3 ? f.Language : u"eng");
      ClearAllID3v2FramesByID(t, id);
      rtl::TStringList values;
      GetMultipleList(f.Name, values);
      const int index = t.AddFrame(std::u16string_view(id));
      id3::TFrameID frameID{};
      for (size_t k = 0; k < 4 && k < id.size(); ++k) frameID[k] = uint8_t(id[k]);
      switch (id3::GetID3v2FrameType(frameID)) {
        case id3::ftUnknown:
        case id3::ftText: t.SetUnicodeTextMultiple(index, values); break;
        case id3::ftUserDefinedText: t.SetUnicodeUserDefinedTextInformationMultiple(index, f.Description, values); break;
        case id3::ftComment: t.SetUnicodeContent(index, f.Value, language, f.Description); break;
        case id3::ftList: t.SetUnicodeListFrame(index, ListOf(f.Value)); break;
        case id3::ftURL: t.SetURL(index, f.Value); break;
        case id3::ftUserDefinedURL: t.SetUnicodeUserDefinedURLLink(index, f.Value, f.Description); break;
        default: t.SetUnicodeText(index, f.Value); break;
      }
    } else if (SameText(f.Name, u"PLAYCOUNT")) {
      ClearAllID3v2FramesByID(t, u"PCNT");
      t.SetPlayCount(t.AddFrame(std::u16string_view(u"PCNT")), uint32_t(rtl::StrToInt64Def(f.Value, 0)));
    } else if (f.ExtTagType == ettWXXX) {
      t.SetUnicodeUserDefinedURLLinkByDescription(f.Description, f.Value);
    } else {
      ClearAllID3v2FramesTXXXByDescription(t, f.Name);
      rtl::TStringList values;
      GetMultipleList(f.Name, values);
      t.SetUnicodeUserDefinedTextInformationMultiple(t.AddFrame(std::u16string_view(u"TXXX")), f.Name, values);
    }
  }
  t.DeleteAllCoverArts();
  for (auto& c : CoverArts) {
    c->Stream.SetPosition(0);
    t.SetUnicodeCoverPictureFromStream(t.AddFrame(std::u16string_view(u"APIC")), c->Description, c->Stream,
                                       c->MIMEType, int32_t(c->CoverType));
  }
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream, buffered);
  }
  return t.SaveToFile(fileName, buffered);
}

int TTags::SaveMP4Tag(const String& fileName, bool buffered, rtl::TStream* stream) {
  formats::TMP4Tag& t = *MP4Tag;
  for (const char16_t* name : {u"SErg", u"SEpc", u"TIPL", u"TMCL"}) t.DeleteAtom(std::u16string_view(name));
  auto numbers = [&](const TTag& f, const char16_t* total, const char16_t* alias, uint16_t& number,
                     uint16_t& count) {
    const size_t slash = f.Value.find(u'/');
    if (slash != String::npos) {
      number = uint16_t(rtl::StrToIntDef(f.Value.substr(0, slash), 0));
      count = uint16_t(rtl::StrToIntDef(f.Value.substr(slash + 1), 0));
      return;
    }
    number = uint16_t(rtl::StrToIntDef(f.Value, 0));
    const String a = GetTag(total);
    count = uint16_t(rtl::StrToIntDef(a.empty() ? GetTag(alias) : a, 0));
  };
  auto freeform = [&](const String& name) {
    formats::TMP4Atom* a = t.FindAtomCommon(u"----", name, kITunesMean);
    if (!a && (a = t.AddAtom(std::u16string_view(u"----")))) a->SetAsCommonText(name, kITunesMean, u"");
    return a;
  };
  for (auto& tag : Tags) {
    const TTag& f = *tag;
    if (SameText(f.Name, u"TOTALTRACKS") || SameText(f.Name, u"TOTALDISCS")) continue;
    if (SameText(f.Name, u"GENRE")) {
      t.SetGenre(f.Value);
    } else if (SameText(f.Name, u"MEDIA")) {
      t.SetMediaType(f.Value);
    } else if (SameText(f.Name, u"PURCHASECOUNTRY")) {
      t.SetPurchaseCountry(f.Value);
    } else if (IsTrackName(f.Name)) {
      uint16_t number = 0, total = 0;
      numbers(f, u"TOTALTRACKS", u"TRACKTOTAL", number, total);
      t.SetTrack(number, total);
    } else if (IsDiscName(f.Name)) {
      uint16_t number = 0, total = 0;
      numbers(f, u"TOTALDISCS", u"DISCTOTAL", number, total);
      t.SetDisc(number, total);
    } else {
      const String atom = FieldNameToMP4AtomName(f.Name);
      if (atom.empty()) {
        if (formats::TMP4Atom* a = freeform(f.Name)) a->SetAsCommonText(f.Name, kITunesMean, f.Value);
      } else if (atom == u"pgap" || atom == u"cpil" || atom == u"hdvd" || atom == u"pcst") {
        t.SetBool(atom, f.Value != u"0");
      } else if (atom == u"tmpo") {
        t.SetInteger16(atom, uint16_t(rtl::StrToIntDef(f.Value, 0)));
      } else if (atom == u"tvsn" || atom == u"tves") {
        t.SetInteger32(atom, uint32_t(rtl::StrToInt64Def(f.Value, 0)));
      } else if (atom == u"akID") {
        t.SetInteger8(atom, uint8_t(rtl::StrToIntDef(f.Value, 0)));
      } else if (atom == u"TMCL" || atom == u"TIPL") {
        if (formats::TMP4Atom* a = freeform(atom)) a->SetAsList(ListOf(f.Value));
      } else if (TypeCount(f.Name) == 1) {
        t.SetText(atom, f.Value);
      } else {
        rtl::TStringList values;
        GetMultipleList(f.Name, values);
        t.SetMultipleValuesMultipleAtoms(atom, values);
      }
    }
  }
  t.DeleteAtom(std::u16string_view(u"covr"));
  formats::TMP4Atom* covr = nullptr;
  for (auto& c : CoverArts) {
    if (!covr && !(covr = t.AddAtom(std::u16string_view(u"covr")))) break;
    if (formats::TMP4AtomData* d = covr->AddData()) {
      d->Data.Clear();
      if (c->Stream.Size() > 0) d->Data.WriteBuffer(c->Stream.Data(), c->Stream.Size());
      d->DataType = 13;
    }
  }
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream, buffered, MP4KeepPadding, u"");
  }
  return t.SaveToFile(fileName, MP4KeepPadding, kMP4MemoryLimit);
}

int TTags::SaveWAVTag(const String& fileName, rtl::TStream* stream) {
  formats::TWAVTag& t = *WAVTag;
  for (auto& tag : Tags) {
    const TTag& f = *tag;
    if (WriteBroadcastField(t, f.Name, f.Value)) continue;
    const String id = FieldNameToWAVChunkID(f.Name);
    if (id.empty()) continue;
    if (TypeCount(f.Name) == 1) {
      if (IsListName(f.Name)) {
        if (formats::TWAVTagFrame* item = t.AddFrame(f.Name)) item->SetAsList(ListOf(f.Value));
      } else {
        t.SetTextFrameText(id, f.Value);
      }
    } else {
      rtl::TStringList values;
      GetMultipleList(f.Name, values);
      String joined;
      for (int k = 0; k < values.Count(); ++k) joined += (k ? u", " : u"") + values[k];
      t.SetTextFrameText(id, joined);
    }
  }
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream);
  }
  return t.SaveToFile(fileName);
}

}  // namespace tags::model
