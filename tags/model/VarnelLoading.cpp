// Loading every format a file or stream carries, and merging the loaded formats into the common
// lists from the last priority entry to the first, so that the first entry wins.
#include <algorithm>
#include <cstring>
#include <functional>

#include <sys/stat.h>

#include "platform/rtl/CachedReadStream.hpp"
#include "tags/id3/ReadMemoryStream.hpp"
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelBroadcast.hpp"

namespace tags::model {

using rtl::SameText;

namespace {

// A reader's failure leaves its format not loaded and touches nothing else. (A template: a
// std::function would allocate for each reader's lambda on every load.)
template <class TLoad>
void Guarded(const TLoad& load) {
  try {
    load();
  } catch (...) {
  }
}

bool IsTrackName(const String& name) { return SameText(name, u"TRACKNUMBER") || SameText(name, u"TRACK"); }
bool IsListName(const String& name) { return SameText(name, u"TIPL") || SameText(name, u"TMCL"); }

// The text of the one frame of that ID the tag holds; empty when it holds none or several.
String OnlyFrameText(id3::TID3v2Tag& t, const char16_t* frameID) {
  const id3::TFrameID id = id3::ConvertString2FrameID(std::u16string_view(frameID));
  int found = -1;
  for (int i = 0; i < t.FrameCount(); ++i) {
    if (t.Frames[size_t(i)]->ID != id) continue;
    if (found >= 0) return String();
    found = i;
  }
  return found < 0 ? String() : t.GetUnicodeText(found);
}

uint32_t AtomNumber(const formats::TAtomName& id) {
  return uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Loading

// The file is opened once, with one shared lock, and every reader reads it through the same stream,
// which keeps the blocks read so far: each byte comes from the kernel at most once. A saver holding
// the file is waited for, a bounded time; a file that exists but cannot be opened or stays locked is
// not taken for an untagged one: the answer is 5, and a save into it is refused until a load
// succeeds, so that the tags the load could not see are not written over.
int TTags::LoadFromFile(const String& fileName) {
  Clear();
  Loaded = false;
  ForgetLoadedFile();
  // The open settles first a write-back into the file that a killed save left.
  rtl::TCachedReadStream::TOpenResult opened = rtl::TCachedReadStream::orCannotOpen;
  std::unique_ptr<rtl::TCachedReadStream> file =
      rtl::TCachedReadStream::OpenFile(fileName, opened, std::max<int64_t>(0, LoadLockWait));
  if (opened == rtl::TCachedReadStream::orNoFile ||
      (!file && opened == rtl::TCachedReadStream::orCannotOpen && !rtl::FileExists(fileName)))
    return 5;
  if (!file) {
    // 7: a save's write-back into it stopped half-way and cannot be finished (README). Either way
    // its tags are not known, and a save would write over them.
    const int failure = opened == rtl::TCachedReadStream::orUnfinishedSave ? 7 : 5;
    FLoadGuard.Fail(fileName, failure);
    ShareLoadGuard();
    return failure;
  }
  struct stat st;
  if (file->OpenedStat(st)) FLoadGuard.BeginLoad(fileName, st, *file);
  ReadFormats(fileName, *file);
  FLoadGuard.EndLoad(*file);
  if (file->ReadFailed()) {
    // A read error: what the readers got is not the file's content. Nothing is shown, and no save
    // goes into the file until a load reads it whole.
    if (FLoadGuard.Empty()) FLoadGuard.Fail(fileName, 5);
    Clear();
    ShareLoadGuard();
    return 5;
  }
  // A picture left unread would be lost by a save, which writes the common list's pictures in
  // place of the file's: the file is not known whole, and a save into it is refused as the FLAC
  // writer refuses one that skipped pictures.
  if (PicturesLeftOut()) FLoadGuard.Failed(VARNEL_ERROR_UNKNOWN);
  ShareLoadGuard();
  FileName = fileName;
  Loaded = AnyFormatLoaded();
  LoadTags();
  NoteWholeLoad();
  // 7: the file is read as it is, but a save's new content that a killed write-back did not bring
  // into it is kept beside it (README).
  return opened == rtl::TCachedReadStream::orOpenedKeptSave ? 7 : 0;
}

void TTags::ReadFormats(const String& fileName, rtl::TStream& file) {
  const String extension = rtl::UpperCase(rtl::ExtractFileExt(fileName));
  Guarded([&] { APEv2Tag->LoadFromFile(fileName, file); });
  Guarded([&] { FlacTag->LoadFromFile(fileName, file, true); });
  Guarded([&] { ID3v1Tag->LoadFromFile(fileName, file); });
  Guarded([&] {
    ID3v2Tag->ParseAudioAttributes = ParseAudioAttributes;
    ID3v2Tag->ParseCoverArts = ParseCoverArts;
    ID3v2Tag->LoadFromFile(fileName, file, true);
    ID3v2Tag->RemoveUnsynchronisationOnAllFrames();
    ID3v2Tag->DeCompressAllFrames();
  });
  Guarded([&] {
    MP4Tag->ParseCoverArts = ParseCoverArts;
    MP4Tag->LoadFromFile(fileName, file);
  });
  Guarded([&] { OggVorbisAndOpusTag->LoadFromFile(fileName, file); });
  Guarded([&] { WAVTag->LoadFromFile(fileName, file); });
  // Every file without an ID3v2 tag is offered to the WMA reader, which refuses what is not ASF.
  if (!ID3v2Tag->Loaded) Guarded([&] { WMATag->LoadFromFile(fileName, file); });
  if ((ParseWavPackAudioAttributes && extension == u".WV") || (ParseMusePackAudioAttributes && extension == u".MPC"))
    Guarded([&] { LoadWavPackAndMusepack(file, true, extension); });
}

rtl::TLoadGuard TTags::RecordOfSaved(const String& fileName, rtl::TCachedReadStream& content,
                                     const struct stat& st) const {
  // The readers run on an object of their own, set as this one's are for what they read (a load of
  // the saved file costs what this object's loads cost): this object's lists and format objects
  // stay as the save left them. Pictures are read whatever this object reads of them: the save
  // wrote or kept every picture the file holds, and another program's change of one must refuse
  // the next save as a change of any other tag does.
  TTags reader;
  reader.ParseWavPackAudioAttributes = ParseWavPackAudioAttributes;
  reader.ParseMusePackAudioAttributes = ParseMusePackAudioAttributes;
  reader.ParseAudioAttributes = ParseAudioAttributes;
  reader.ParseCoverArts = true;
  reader.FlacTag->PicturesToLoad = -1;
  id3::TID3v2Tag& id3v2 = *reader.ID3v2Tag;
  id3v2.BeginningSearchLength = ID3v2Tag->BeginningSearchLength;
  id3v2.MPEGSearchLength = ID3v2Tag->MPEGSearchLength;
  id3v2.TrimText = ID3v2Tag->TrimText;
  id3v2.AutoRemoveUnsynchronisation = ID3v2Tag->AutoRemoveUnsynchronisation;
  reader.MP4Tag->ParseXtra = MP4Tag->ParseXtra;
  reader.MP4Tag->XtraUsageConversion = MP4Tag->XtraUsageConversion;
  reader.OggVorbisAndOpusTag->ParsePlayTime = OggVorbisAndOpusTag->ParsePlayTime;
  reader.OggVorbisAndOpusTag->DeepOpusBitRateScan = OggVorbisAndOpusTag->DeepOpusBitRateScan;
  reader.WMATag->NormalizeRatingTo255 = WMATag->NormalizeRatingTo255;
  rtl::TLoadGuard record;
  record.BeginLoad(fileName, st, content);
  reader.ReadFormats(fileName, content);
  record.EndLoad(content);
  return record;
}

rtl::TLoadGuard TTags::RecordOfSaved(const String& fileName, rtl::TStream& content) const {
  rtl::TCachedReadStream cache(content);
  struct stat st {};
  st.st_size = off_t(cache.Size());
  return RecordOfSaved(fileName, cache, st);
}

void TTags::TakeSavedFileAsLoaded(const String& fileName, bool loaded, const rtl::TLoadGuard* saved) {
  if (!loaded) return;
  TakeUpSourceOf(fileName);
  if (saved) {
    FLoadGuard.Restamp(fileName, saved);
  } else {
    // A saver that wrote the file by name: what a load reads of it is read again (not the whole
    // file). A writer that holds it now leaves the bytes unknown.
    rtl::TCachedReadStream::TOpenResult opened = rtl::TCachedReadStream::orCannotOpen;
    std::unique_ptr<rtl::TCachedReadStream> file = rtl::TCachedReadStream::OpenFile(fileName, opened);
    struct stat st;
    if (file && file->OpenedStat(st)) {
      const rtl::TLoadGuard record = RecordOfSaved(fileName, *file, st);
      FLoadGuard.Restamp(fileName, &record);
    } else {
      FLoadGuard.Restamp(fileName);
    }
  }
  ShareLoadGuard();
}

int TTags::LoadFromStream(rtl::TStream& stream, bool buffered) {
  Clear();
  Loaded = false;
  ForgetLoadedFile();
  int64_t size = 0;
  try {
    size = stream.Size();
  } catch (...) {
  }
  if (size <= 0) return 5;
  std::unique_ptr<rtl::TCachedReadStream> cache;
  if (auto* handle = dynamic_cast<rtl::THandleStream*>(&stream)) {
    cache = std::make_unique<rtl::TCachedReadStream>(stream);
    // A stream over a file is that file: what the load read of it guards saves into it, by name
    // or through a stream over it, as a load by name does.
    struct stat st;
    if (::fstat(handle->Handle(), &st) == 0 && S_ISREG(st.st_mode)) FLoadGuard.BeginLoad(String(), st, *cache);
  }
  const int result = LoadFromReaders(cache ? *cache : stream, buffered);
  if (cache) {
    Guarded([&] { stream.SetPosition(cache->Position()); });
    FLoadGuard.EndLoad(*cache);
    if (cache->ReadFailed()) {
      ShareLoadGuard();
      Clear();
      return 5;
    }
  } else if (auto* memory = dynamic_cast<rtl::TCustomMemoryStream*>(&stream)) {
    // A block of memory (a copy of a file) is known by its bytes: a save into a copy of the same
    // bytes is a save into what this load read.
    FLoadGuard.LoadBlock(memory->Memory(), size);
  }
  if (!FLoadGuard.Empty() && PicturesLeftOut()) FLoadGuard.Failed(VARNEL_ERROR_UNKNOWN);
  ShareLoadGuard();
  NoteWholeLoad();
  return result;
}

int TTags::LoadFormatFromFile(TTagType tagType, const String& fileName) {
  // The format's own "cannot open", which a read error answers too; its object emptied; its load,
  // through `source` or, when null, by name.
  int cannotOpen = 0;
  std::function<void()> clear;
  std::function<int(rtl::TStream*)> load;
  switch (tagType) {
    case ttAPEv2:
      cannotOpen = formats::APEV2_ERROR_OPENFILE;
      clear = [&] { APEv2Tag->Clear(); };
      load = [&](rtl::TStream* s) { return s ? APEv2Tag->LoadFromFile(fileName, *s) : APEv2Tag->LoadFromFile(fileName); };
      break;
    case ttFlac:
      cannotOpen = 4;
      clear = [&] { FlacTag->Clear(); };
      load = [&](rtl::TStream* s) {
        return s ? FlacTag->LoadFromFile(fileName, *s, true) : FlacTag->LoadFromFile(fileName, true);
      };
      break;
    case ttID3v1:
      cannotOpen = id3::ID3V1LIBRARY_ERROR_OPENING_FILE;
      clear = [&] { ID3v1Tag->Clear(); };
      load = [&](rtl::TStream* s) { return s ? ID3v1Tag->LoadFromFile(fileName, *s) : ID3v1Tag->LoadFromFile(fileName); };
      break;
    case ttID3v2:
      cannotOpen = id3::ID3V2LIBRARY_ERROR_OPENING_FILE;
      clear = [&] { ID3v2Tag->Clear(); };
      load = [&](rtl::TStream* s) {
        const int loaded = s ? ID3v2Tag->LoadFromFile(fileName, *s, true) : ID3v2Tag->LoadFromFile(fileName, true);
        ID3v2Tag->RemoveUnsynchronisationOnAllFrames();
        ID3v2Tag->DeCompressAllFrames();
        return loaded;
      };
      break;
    case ttMP4:
    case ttMP4Xtra:
      cannotOpen = formats::MP4_FILE_ERROR;
      clear = [&] { MP4Tag->Clear(); };
      load = [&](rtl::TStream* s) { return s ? MP4Tag->LoadFromFile(fileName, *s) : MP4Tag->LoadFromFile(fileName); };
      break;
    case ttOpusVorbis:
      cannotOpen = 4;
      clear = [&] { OggVorbisAndOpusTag->Clear(); };
      load = [&](rtl::TStream* s) {
        return s ? OggVorbisAndOpusTag->LoadFromFile(fileName, *s) : OggVorbisAndOpusTag->LoadFromFile(fileName);
      };
      break;
    case ttWAV:
      cannotOpen = formats::WAVTAGLIBRARY_ERROR_OPENING_FILE;
      clear = [&] { WAVTag->Clear(); };
      load = [&](rtl::TStream* s) { return s ? WAVTag->LoadFromFile(fileName, *s) : WAVTag->LoadFromFile(fileName); };
      break;
    case ttWMA:
      cannotOpen = wma::WMATAGLIBRARY_ERROR_FILENOTFOUND;
      clear = [&] { WMATag->Clear(); };
      load = [&](rtl::TStream* s) { return s ? WMATag->LoadFromFile(fileName, *s) : WMATag->LoadFromFile(fileName); };
      break;
    default: return VARNEL_ERROR_UNKNOWN;
  }
  // Opened and read as a load of every format is (a saver waited for, every stretch read recorded):
  // saves into the file are guarded by what this load read, joined to what an earlier load of the
  // object read of it for the formats it still holds.
  TakeUpSourceOf(fileName);
  const bool sameSource = !FLoadGuard.Empty() && FLoadGuard.Names(fileName);
  TSource previous = LastSource();
  bool read = false;
  int result = cannotOpen;
  {
    rtl::TGuardedFileLoad file(FLoadGuard, fileName, std::max<int64_t>(0, LoadLockWait));
    if (file.Stream()) {
      clear();
      read = true;
      result = load(file.Stream());
      if (!file.End()) {
        clear();  // what the format read before a read error is not the file's tag
        result = cannotOpen;
      }
    } else if (rtl::FileExists(fileName)) {
      clear();  // there but closed to this load (rights, another's lock): nothing of it is known
    } else {
      result = load(nullptr);  // missing: the answer is the format's own load's
    }
  }
  // A file there but closed to this load is a source of nothing this object holds, guarding the saves
  // into it; a missing one changed nothing.
  if (read || !FLoadGuard.SameRecordAs(previous.Guard)) NoteFormatLoad(tagType, sameSource, std::move(previous));
  if (!read) ForgetFormat(tagType);  // the object holds nothing of any source now
  ShareLoadGuard();
  return result;
}

int TTags::LoadFormatFromMemory(TTagType tagType, const void* address, int64_t size) {
  id3::TReadMemoryStream stream(address, size);
  int result = VARNEL_ERROR_UNKNOWN;
  switch (tagType) {
    case ttAPEv2: result = APEv2Tag->LoadFromStream(stream); break;
    case ttFlac: result = FlacTag->LoadFromStream(stream, false); break;
    case ttID3v1: result = ID3v1Tag->LoadFromStream(stream); break;
    case ttID3v2:
      // Frames read as the file's load reads them: unsynchronisation removed, compressed ones
      // inflated (a title is text, not zlib bytes).
      result = ID3v2Tag->LoadFromStream(stream, false);
      ID3v2Tag->RemoveUnsynchronisationOnAllFrames();
      ID3v2Tag->DeCompressAllFrames();
      break;
    case ttMP4: result = MP4Tag->LoadFromStream(stream, false); break;
    case ttOpusVorbis: result = OggVorbisAndOpusTag->LoadFromStream(stream); break;
    case ttWAV: result = WAVTag->LoadFromStream(stream); break;
    default: return VARNEL_ERROR_UNKNOWN;
  }
  // The block read is the source of that object: the one loaded before (the same bytes), or a new
  // one, which the other formats were not read from.
  TakeUpSourceOf(stream);
  const bool sameSource = FLoadGuard.ShowsLoaded(stream);
  TSource previous = LastSource();
  if (!sameSource) FLoadGuard.LoadBlock(address, size);
  NoteFormatLoad(tagType, sameSource, std::move(previous));
  ShareLoadGuard();
  return result;
}

namespace {

uint32_t Bit(TTagType type) { return 1u << (type == ttMP4Xtra ? ttMP4 : type); }

constexpr TTagType kFormats[] = {ttAPEv2, ttFlac, ttID3v1, ttID3v2, ttMP4, ttOpusVorbis, ttWAV, ttWMA};

}  // namespace

void TTags::MergeFormat(TTagType tagType) {
  const bool pictures = HoldsPictures(tagType);
  switch (tagType) {
    case ttAPEv2: LoadAPEv2Tags(); break;
    case ttFlac: LoadFlacTags(); break;
    case ttID3v1: LoadID3v1Tags(); break;
    case ttID3v2: LoadID3v2Tags(); break;
    case ttMP4:
    case ttMP4Xtra: LoadMP4Tags(); break;
    case ttOpusVorbis: LoadOggVorbisAndOpusTags(); break;
    case ttWAV: LoadWAVTags(); break;
    case ttWMA: LoadWMATags(); break;
    default: return;
  }
  FSourceMerged |= Bit(tagType);
  // A step whose format holds pictures replaced the list's pictures by those it read: with none
  // read (ParseCoverArts off, pictures the load left unread), the list holds no format's pictures.
  if (!pictures || (ParseCoverArts && !SkippedPictures(tagType))) {
    FSourcePictures |= Bit(tagType);
  } else {
    FSourcePictures = 0;
    for (TSource& e : FEarlierSources) e.Pictures = 0;
  }
}

void TTags::NoteWholeLoad() {
  FSourceWhole = true;
  FSourceRead = FSourceMerged = FSourcePictures = 0;
  for (TTagType t : kFormats) {
    FSourceRead |= Bit(t);
    if (std::find(TagLoadPriority.begin(), TagLoadPriority.end(), t) == TagLoadPriority.end()) continue;
    FSourceMerged |= Bit(t);
    if (ParseCoverArts && !SkippedPictures(t)) FSourcePictures |= Bit(t);
  }
}

void TTags::NoteFormatLoad(TTagType type, bool sameSource, TSource&& previous) {
  const uint32_t bit = Bit(type);
  // The format object now holds what this load read: no earlier source's any more.
  ForgetEarlierFormat(type);
  if (!sameSource) {
    // The source loaded before keeps guarding the saves into it, for the formats still held from it.
    previous.Read &= ~bit;
    previous.Merged &= ~bit;
    previous.Pictures &= ~bit;
    previous.Whole = false;
    if (!previous.Guard.Empty()) FEarlierSources.push_back(std::move(previous));
    FSourceWhole = false;
    FSourceRead = FSourceMerged = FSourcePictures = 0;
  }
  FSourceRead |= bit;
}

void TTags::ForgetEarlierFormat(TTagType type) {
  const uint32_t bit = Bit(type);
  for (TSource& e : FEarlierSources) {
    if (!(e.Read & bit)) continue;
    e.Read &= ~bit;
    e.Merged &= ~bit;
    e.Pictures &= ~bit;
    e.Whole = false;
  }
  // A source that holds nothing here any more is let go, unless its load failed: saves into it stay
  // refused.
  FEarlierSources.erase(std::remove_if(FEarlierSources.begin(), FEarlierSources.end(),
                                       [](const TSource& e) { return e.Read == 0 && e.Guard.Failure() == 0; }),
                        FEarlierSources.end());
}

void TTags::ForgetFormat(TTagType type) {
  ForgetEarlierFormat(type);
  const uint32_t bit = Bit(type);
  if (FSourceRead & bit) FSourceWhole = false;
  FSourceRead &= ~bit;
  FSourceMerged &= ~bit;
  FSourcePictures &= ~bit;
}

const TTags::TSource* TTags::EarlierSourceOf(const String& fileName) const {
  if (FEarlierSources.empty() || FLoadGuard.Names(fileName)) return nullptr;
  for (const TSource& e : FEarlierSources)
    if (e.Guard.Names(fileName)) return &e;
  return nullptr;
}

const TTags::TSource* TTags::EarlierSourceOf(rtl::TStream& stream) const {
  if (FEarlierSources.empty() || FLoadGuard.ShowsLoaded(stream)) return nullptr;
  for (const TSource& e : FEarlierSources)
    if (e.Guard.ShowsLoaded(stream)) return &e;
  return nullptr;
}

void TTags::TakeUpEarlierSource(size_t index) {
  TSource last = LastSource();
  TSource& earlier = FEarlierSources[index];
  FLoadGuard = earlier.Guard;
  FSourceRead = earlier.Read;
  FSourceMerged = earlier.Merged;
  FSourcePictures = earlier.Pictures;
  FSourceWhole = earlier.Whole;
  if (!last.Guard.Empty() && (last.Read != 0 || last.Guard.Failure() != 0))
    earlier = std::move(last);
  else
    FEarlierSources.erase(FEarlierSources.begin() + std::ptrdiff_t(index));
  ShareLoadGuard();
}

void TTags::TakeUpSourceOf(const String& fileName) {
  if (const TSource* e = EarlierSourceOf(fileName)) TakeUpEarlierSource(size_t(e - FEarlierSources.data()));
}

void TTags::TakeUpSourceOf(rtl::TStream& stream) {
  if (const TSource* e = EarlierSourceOf(stream)) TakeUpEarlierSource(size_t(e - FEarlierSources.data()));
}

bool TTags::HoldsPictures(TTagType type) const {
  switch (type) {
    case ttAPEv2: return APEv2Tag->CoverArtCount() > 0;
    case ttFlac: return FlacTag->CoverArtCount() > 0 || FlacTag->PicturesSkipped();
    case ttID3v2: return ID3v2Tag->CoverArtCount() > 0;
    case ttMP4:
    case ttMP4Xtra: return MP4Tag->CoverArtCount() > 0;
    case ttOpusVorbis: return OggVorbisAndOpusTag->CoverArtCount() > 0;
    case ttWMA: return WMATag->CoverArtCount() > 0;
    default: return false;
  }
}

bool TTags::SkippedPictures(TTagType type) const {
  switch (type) {
    case ttFlac: return FlacTag->PicturesSkipped();
    case ttID3v2: return ID3v2Tag->PicturesSkipped();
    case ttMP4:
    case ttMP4Xtra:
      for (const auto& a : MP4Tag->Atoms)
        if (formats::IsSameAtomName(a->ID, u"covr"))
          for (const auto& d : a->Datas)
            if (d->HoldsSkippedPayload()) return true;
      return false;
    default: return false;
  }
}

std::vector<TTagType> TTags::SourceFormatsLoaded(bool withWMA) const {
  const bool loaded[] = {APEv2Tag->Loaded, FlacTag->Loaded,   ID3v1Tag->Loaded, ID3v2Tag->Loaded,
                         MP4Tag->Loaded(), OggVorbisAndOpusTag->Loaded, WAVTag->Loaded, WMATag->Loaded};
  std::vector<TTagType> types;
  bool id3v1 = false;
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    if (!loaded[i] || !(FSourceRead & Bit(kFormats[i])) || (kFormats[i] == ttWMA && !withWMA)) continue;
    if (kFormats[i] == ttID3v1)
      id3v1 = true;
    else
      types.push_back(kFormats[i]);
  }
  if (id3v1) types.push_back(ttID3v1);
  return types;
}

int TTags::SourceRefusal(const std::vector<TTagType>& types, bool commonList) const {
  for (TTagType t : types) {
    if (!(FSourceRead & Bit(t))) return VARNEL_ERROR_UNKNOWN;  // a tag of it there is not known
    // The list is written into a format only when that format's tag was read from the source (above),
    // and its pictures read whole.
    if (commonList && HoldsPictures(t) && !(FSourcePictures & Bit(t))) return VARNEL_ERROR_UNKNOWN;
  }
  return VARNEL_SUCCESS;
}

int TTags::FormatSaveRefusal(TTagType type, const String& fileName) {
  TakeUpSourceOf(fileName);
  if (!FLoadGuard.Names(fileName)) return VARNEL_SUCCESS;
  return SourceRefusal({type}, false);
}

int TTags::FormatSaveRefusal(TTagType type, rtl::TStream& stream) {
  TakeUpSourceOf(stream);
  if (!FLoadGuard.ShowsLoaded(stream)) return VARNEL_SUCCESS;
  if (const int failed = FLoadGuard.Failure()) return failed;
  return SourceRefusal({type}, false);
}

int TTags::LoadFromReaders(rtl::TStream& stream, bool buffered) {
  auto rewound = [&](const auto& load) {
    Guarded([&] {
      stream.SetPosition(0);
      load();
    });
  };
  rewound([&] { APEv2Tag->LoadFromStream(stream); });
  rewound([&] { FlacTag->LoadFromStream(stream, buffered); });
  rewound([&] { ID3v1Tag->LoadFromStream(stream); });
  rewound([&] {
    ID3v2Tag->LoadFromStream(stream, buffered);
    ID3v2Tag->RemoveUnsynchronisationOnAllFrames();
    ID3v2Tag->DeCompressAllFrames();
  });
  rewound([&] { MP4Tag->LoadFromStream(stream, buffered); });
  rewound([&] { OggVorbisAndOpusTag->LoadFromStream(stream); });
  rewound([&] { WAVTag->LoadFromStream(stream); });
  Guarded([&] { LoadWavPackAndMusepack(stream, false, String()); });
  FileName.clear();
  Loaded = AnyFormatLoaded();
  LoadTags();
  return 0;
}

// Pictures the loaded formats hold or skipped that the common list does not show: FLAC blocks past
// PicturesToLoad, or any picture of a load made with ParseCoverArts off.
bool TTags::PicturesLeftOut() const {
  if (FlacTag->PicturesSkipped()) return true;
  if (ParseCoverArts) return false;
  return (APEv2Tag->Loaded && APEv2Tag->CoverArtCount() > 0) || (FlacTag->Loaded && FlacTag->CoverArtCount() > 0) ||
         (ID3v2Tag->Loaded && ID3v2Tag->CoverArtCount() > 0) || (MP4Tag->Loaded() && MP4Tag->CoverArtCount() > 0) ||
         (OggVorbisAndOpusTag->Loaded && OggVorbisAndOpusTag->CoverArtCount() > 0) ||
         (WMATag->Loaded && WMATag->CoverArtCount() > 0);
}

void TTags::ForgetLoadedFile() {
  FLoadGuard.Clear();
  FEarlierSources.clear();
  ShareLoadGuard();
  FSourceWhole = false;
  FSourceRead = FSourceMerged = FSourcePictures = 0;
}

void TTags::ShareLoadGuard() {
  const auto guardOf = [&](TTagType type) -> const rtl::TLoadGuard& {
    for (const TSource& e : FEarlierSources)
      if (e.Read & Bit(type)) return e.Guard;
    return FLoadGuard;
  };
  APEv2Tag->LoadGuard = guardOf(ttAPEv2);
  FlacTag->LoadGuard = guardOf(ttFlac);
  ID3v1Tag->LoadGuard = guardOf(ttID3v1);
  ID3v2Tag->LoadGuard = guardOf(ttID3v2);
  MP4Tag->LoadGuard = guardOf(ttMP4);
  OggVorbisAndOpusTag->LoadGuard = guardOf(ttOpusVorbis);
  WAVTag->LoadGuard = guardOf(ttWAV);
  WMATag->LoadGuard = guardOf(ttWMA);
}

bool TTags::AnyFormatLoaded() const {
  return APEv2Tag->Loaded || FlacTag->Loaded || ID3v1Tag->Loaded || ID3v2Tag->Loaded || MP4Tag->Loaded() ||
         OggVorbisAndOpusTag->Loaded || WAVTag->Loaded || WMATag->Loaded;
}

int TTags::LoadFromMemory(const void* address, int64_t size) {
  if (!address || size <= 0) return 2;
  id3::TReadMemoryStream stream(address, size);
  return LoadFromStream(stream, true);
}

// WavPack and Musepack headers: from a file only for its extension, from a stream whenever the
// option is on. Each header object is kept only when it found a valid stream.
void TTags::LoadWavPackAndMusepack(rtl::TStream& stream, bool byExtension, const String& extension) {
  const int32_t apeSize = APEv2Tag->Loaded ? int32_t(APEv2Tag->Size) : 0;
  if (ParseWavPackAudioAttributes && (!byExtension || extension == u".WV")) {
    auto wv = std::make_unique<formats::TWAVPackfile>();
    stream.SetPosition(0);
    if (wv->LoadFromStream(stream, apeSize) && wv->Valid()) SourceAudioAttributes->WAVPackAttributes = std::move(wv);
  }
  if (ParseMusePackAudioAttributes && (!byExtension || extension == u".MPC")) {
    auto mpc = std::make_unique<formats::TMPEGplus>();
    const int32_t id3v2Size = ID3v2Tag->Loaded ? int32_t(ID3v2Tag->Size) : 0;
    const int32_t rest = apeSize + (ID3v1Tag->Loaded ? 128 : 0);
    stream.SetPosition(0);
    if (mpc->LoadFromStream(stream, id3v2Size, rest) && mpc->Valid())
      SourceAudioAttributes->MusePackAttributes = std::move(mpc);
  }
}

// ---------------------------------------------------------------------------------------------
// Merging

void TTags::LoadTags() {
  FSplitTotal = nullptr;
  for (int i = int(TagLoadPriority.size()) - 1; i >= 0; --i) {
    switch (TagLoadPriority[size_t(i)]) {
      case ttID3v1: if (ID3v1Tag->Loaded) LoadID3v1Tags(); break;
      case ttWAV: if (WAVTag->Loaded) LoadWAVTags(); break;
      case ttAPEv2: if (APEv2Tag->Loaded) LoadAPEv2Tags(); break;
      case ttMP4: if (MP4Tag->Loaded()) LoadMP4Tags(); break;
      case ttOpusVorbis: if (OggVorbisAndOpusTag->Loaded) LoadOggVorbisAndOpusTags(); break;
      case ttID3v2: if (ID3v2Tag->Loaded) LoadID3v2Tags(); break;
      case ttFlac: if (FlacTag->Loaded) LoadFlacTags(); break;
      case ttWMA: if (WMATag->Loaded) LoadWMATags(); break;
      default: break;  // none, automatic, MP4 Xtra
    }
  }
}

template <class TItem>
void TTags::AddTextItem(const String& name, TItem& item) {
  if (IsListName(name)) {
    rtl::TStringList list;
    item.GetAsList(list);
    Append(name, list.Text());
  } else {
    AddSplitting(name, item.GetAsText());
  }
}

TTag* TTags::Append(const String& name, const String& value) {
  TTag* t = Add(name);
  if (t) t->Value = value;
  return t;
}

// TRACK and TRACKNUMBER (DISC and DISCNUMBER) name one field: a step that supplies one replaces both,
// as the ID3v1 and MP4 steps always did.
void TTags::RemoveAll(const String& name) {
  const bool track = IsTrackName(name);
  const bool disc = SameText(name, u"DISCNUMBER") || SameText(name, u"DISC");
  for (int i = Count() - 1; i >= 0; --i) {
    const String& n = Tags[size_t(i)]->Name;
    if (SameText(n, name) || (track && IsTrackName(n)) ||
        (disc && (SameText(n, u"DISCNUMBER") || SameText(n, u"DISC"))))
      Remove(i);
  }
}

// A number/total track value gives TRACKNUMBER and TOTALTRACKS; the total replaces the first
// TOTALTRACKS field of the common list (the native item behind that field stays in its tag, so a
// save writes the tag back as it was). A TOTALTRACKS item holding the very total a split just made
// (a tag with both "2/5" and a total of 5) is that one value, not a second field.
void TTags::AddSplitting(const String& name, const String& value) {
  if (FSplitTotal && SameText(name, u"TOTALTRACKS") &&
      std::any_of(Tags.begin(), Tags.end(), [&](const auto& t) { return t.get() == FSplitTotal; }) &&
      FSplitTotal->Value == value)
    return;
  const size_t slash = value.find(u'/');
  if (!IsTrackName(name) || slash == String::npos) {
    Append(name, value);
    return;
  }
  Append(u"TRACKNUMBER", value.substr(0, slash));
  Remove(Exists(u"TOTALTRACKS"));
  FSplitTotal = Append(u"TOTALTRACKS", value.substr(slash + 1));
}

void TTags::LoadAPEv2Tags() {
  auto& frames = APEv2Tag->Frames;
  bool pictures = false;
  for (auto& f : frames) {
    if (f->Format == formats::TAPEv2FrameFormat::ffText) RemoveAll(f->Name);
    pictures = pictures || f->IsCoverArt();
  }
  TFormerCoverArts former(*this);
  if (pictures) former.SetAside();
  for (int i = 0; i < APEv2Tag->Count(); ++i) {
    formats::TAPEv2Frame* f = frames[size_t(i)].get();
    if (f->Format == formats::TAPEv2FrameFormat::ffText) {
      // A text item of several values holds them separated by zero bytes: each value is a field
      // of its own, as the values of other formats' repeated items are.
      const String text = IsListName(f->Name) ? String() : f->GetAsText();
      if (text.find(u'\0') == String::npos) {
        AddTextItem(f->Name, *f);
      } else {
        for (const String& value : ValuesSeparatedByZeros(text)) AddSplitting(f->Name, value);
      }
    }
    if (i >= APEv2Tag->Count() || frames[size_t(i)].get() != f) continue;  // deleted on the way
    if (ParseCoverArts && f->IsCoverArt()) {
      rtl::TMemoryStream picture;
      formats::TAPEv2PictureFormat format = formats::TAPEv2PictureFormat::pfUnknown;
      String description;
      if (!APEv2Tag->GetCoverArtFromFrame(i, picture, format, description)) continue;
      TCoverArt* c = AddCoverArt(f->Name);
      if (!c) continue;
      c->TakePicture(picture);
      c->Description = description;
      c->PictureFormat = PictureStreamType(&c->Stream);
      c->MIMEType = MIMETypeOfPictureFormat(c->PictureFormat);
      // The type the item's key names; a key that names none is taken for a front cover.
      const int type = formats::APEv2PictureTypeOfKey(f->Name);
      c->CoverType = type < 0 ? 3 : uint32_t(type);
    }
  }
}

void TTags::LoadFlacTags() {
  for (auto& c : FlacTag->Tags)
    if (c->Format == formats::vcfText) RemoveAll(c->Name);
  TFormerCoverArts former(*this);
  if (FlacTag->CoverArtCount() > 0) former.SetAside();
  for (int i = 0; i < FlacTag->Count(); ++i) {
    formats::TVorbisComment* c = FlacTag->Tags[size_t(i)].get();
    if (c->Format != formats::vcfText) continue;
    AddTextItem(c->Name, *c);
  }
  if (!ParseCoverArts) return;
  for (int i = 0; i < FlacTag->CoverArtCount(); ++i) {
    rtl::TMemoryStream picture;
    formats::TFlacTagCoverArtInfo info;
    if (!FlacTag->GetCoverArt(i, picture, info)) continue;
    TCoverArt* c = AddCoverArt(u"Cover art " + rtl::IntToStr(i + 1));
    if (!c) continue;
    c->TakePicture(picture);
    c->TakeInfo(info);
    c->PictureFormat = PictureStreamType(&c->Stream);
  }
}

void TTags::LoadOggVorbisAndOpusTags() {
  formats::TOpusTag& t = *OggVorbisAndOpusTag;
  bool pictures = false;
  for (auto& f : t.Frames) {
    if (f->Format == formats::otffText) RemoveAll(f->Name);
    pictures = pictures || f->IsCoverArt();
  }
  TFormerCoverArts former(*this);
  if (pictures) former.SetAside();
  for (int i = 0; i < t.Count(); ++i) {
    formats::TOpusTagFrame* f = t.Frames[size_t(i)].get();
    if (f->Format == formats::otffText) {
      AddTextItem(f->Name, *f);
      continue;
    }
    if (!ParseCoverArts || !f->IsCoverArt()) continue;
    rtl::TMemoryStream picture;
    formats::TOpusVorbisCoverArtInfo info;
    if (!t.GetCoverArtFromFrame(i, picture, info)) continue;
    TCoverArt* c = AddCoverArt(f->Name);
    if (!c) continue;
    c->TakePicture(picture);
    c->TakeInfo(info);
    c->PictureFormat = PictureStreamType(&c->Stream);
  }
}

void TTags::LoadID3v1Tags() {
  const id3::TID3v1Tag& t = *ID3v1Tag;
  auto put = [&](const char16_t* name, const String& value) {
    if (value.empty()) return;
    RemoveAll(name);
    Append(name, value);
  };
  put(u"TITLE", t.Title);
  put(u"ARTIST", t.Artist);
  put(u"ALBUM", t.Album);
  put(u"YEAR", t.Year);
  put(u"COMMENT", t.Comment);
  if (t.Track != 0) {
    RemoveAll(u"TRACKNUMBER");
    RemoveAll(u"TRACK");
    Append(u"TRACKNUMBER", rtl::IntToStr(t.Track));
  }
  put(u"GENRE", t.Genre);
  Loaded = true;
}

void TTags::LoadID3v2Tags() {
  id3::TID3v2Tag& t = *ID3v2Tag;
  auto isFrame = [](const id3::TFrameID& id, const char* four) { return std::memcmp(id.data(), four, 4) == 0; };
  // Version 2.4 keeps the year in TDRC, where a save writes YEAR when the list has no RECORDINGDATE. A
  // TDRC that holds just the year the other tags give is that year, not a recording date of its own:
  // read back as one, the next save would add it to the other tags (a field no one set).
  const String yearBefore = GetTag(u"YEAR");
  const bool yearOnlyRecordingTime = t.MajorVersion >= 4 && !yearBefore.empty() && Exists(u"RECORDINGDATE") < 0 &&
                                     OnlyFrameText(t, u"TDRC") == yearBefore;
  for (int i = 0; i < t.FrameCount(); ++i) {
    const id3::TFrameID id = t.Frames[size_t(i)]->ID;
    const String name = ID3v2FrameIDToFieldName(id3::FrameIDToUInt32(id));
    if (!name.empty()) {
      RemoveAll(name);
    } else if (isFrame(id, "TXXX")) {
      String description;
      t.GetUnicodeUserDefinedTextInformation(i, description);
      RemoveAll(description);
    } else if (isFrame(id, "WXXX")) {
      String description;
      t.GetUnicodeUserDefinedURLLink(i, description);
      RemoveAll(description);
    } else if (isFrame(id, "PCNT")) {
      RemoveAll(u"PLAYCOUNT");  // the counter replaces the count another tag holds, as a named frame does
    } else if (isFrame(id, "POPM")) {
      RemoveAll(u"RATING");
    }
  }
  TFormerCoverArts former(*this);
  if (t.CoverArtCount() > 0) former.SetAside();
  // A total that TRCK (TPOS) carries as number/total is the one total: a TXXX frame named like it,
  // which some taggers keep beside, adds no second field.
  auto carriesTotal = [&](const char* four) {
    for (int i = 0; i < t.FrameCount(); ++i)
      if (isFrame(t.Frames[size_t(i)]->ID, four) && t.GetUnicodeText(i).find(u'/') != String::npos) return true;
    return false;
  };
  const bool trackTotal = carriesTotal("TRCK"), discTotal = carriesTotal("TPOS");
  for (int i = 0; i < t.FrameCount(); ++i) {
    const id3::TFrameID id = t.Frames[size_t(i)]->ID;
    const String name = ID3v2FrameIDToFieldName(id3::FrameIDToUInt32(id));
    if (name == u"GENRE") {
      if (t.MajorVersion >= 4) {
        // Version 2.4 keeps one genre per value (a field each, as for other text frames); plain
        // numbers are genre indexes.
        rtl::TStringList values;
        t.GetUnicodeTextMultiple(i, values);
        for (int k = 0; k < values.Count(); ++k) Append(name, id3::ID3v24DecodeGenre(values[k]));
      } else {
        Append(name, id3::ID3v2DecodeGenre(t.GetUnicodeText(i)));
      }
      continue;
    }
    if (name.empty()) {
      if (isFrame(id, "TXXX") && (trackTotal || discTotal)) {
        String description;
        t.GetUnicodeUserDefinedTextInformation(i, description);
        if ((trackTotal && (SameText(description, u"TOTALTRACKS") || SameText(description, u"TRACKTOTAL"))) ||
            (discTotal && (SameText(description, u"TOTALDISCS") || SameText(description, u"DISCTOTAL"))))
          continue;
      }
      LoadUnnamedID3v2Frame(i);
      continue;
    }
    if (yearOnlyRecordingTime && isFrame(id, "TDRC")) continue;
    String value, description, language = u"   ";
    rtl::TStringList values;
    switch (id3::GetID3v2FrameType(id)) {
      case id3::ftUnknown:
      case id3::ftText:
        t.GetUnicodeTextMultiple(i, values);
        break;
      case id3::ftUserDefinedText:
        t.GetUnicodeUserDefinedTextInformationMultiple(i, description, values);
        break;
      case id3::ftComment: {
        id3::TLanguageID lang{};
        value = t.GetUnicodeContent(i, lang, description);
        language = id3::LanguageIDtoString(lang);
        break;
      }
      case id3::ftList: {
        rtl::TStringList list;
        t.GetUnicodeListFrame(i, list);
        value = list.Text();
        break;
      }
      case id3::ftURL:
        value = t.GetURL(i);
        break;
      case id3::ftUserDefinedURL:
        value = t.GetUnicodeUserDefinedURLLink(i, description);
        break;
      default:
        value = t.GetUnicodeText(i);
        break;
    }
    // Number and total of a track or disc are two fields, as the other formats give them.
    const bool track = name == u"TRACKNUMBER", disc = name == u"DISCNUMBER";
    auto add = [&](const String& v) {
      const size_t slash = v.find(u'/');
      auto append = [&](const String& n, const String& text) {
        if (TTag* f = Append(n, text)) {
          f->Language = language;
          f->Description = description;
        }
      };
      if ((track || disc) && slash != String::npos) {
        append(name, v.substr(0, slash));
        // The total replaces the first field of its name in the list alone, as the other formats' split
        // does: the native item behind it stays in its tag and its place, where a save updates it.
        const char16_t* total = track ? u"TOTALTRACKS" : u"TOTALDISCS";
        Remove(Exists(String(total)));
        append(total, v.substr(slash + 1));
        return;
      }
      append(name, v);
    };
    if (values.Count() == 0)
      add(value);
    else
      for (int k = 0; k < values.Count(); ++k) add(values[k]);
  }
  // Of several comments (lyrics), the one without a description is the common field: it moves in
  // front of those with one ("iTunNORM" and the like, which iTunes writes first).
  for (const char16_t* frameID : {u"COMM", u"USLT"}) {
    const String name = ID3v2FrameIDToFieldName(String(frameID));
    int first = -1, plain = -1;
    for (int i = 0; i < Count() && plain < 0; ++i) {
      const TTag& f = *Tags[size_t(i)];
      if (!SameText(f.Name, name) || f.ExtTagType != ettUnknown) continue;
      if (first < 0) first = i;
      if (f.Description.empty()) plain = i;
    }
    if (first >= 0 && plain > first)
      std::rotate(Tags.begin() + first, Tags.begin() + plain, Tags.begin() + plain + 1);
  }
  // Version 2.4 has no TYER: without one, YEAR is the year of the recording time (TDRC).
  if (t.MajorVersion >= 4 && t.FrameExists(u"TYER") < 0) {
    const String year = YearOfTimeStamp(t.GetUnicodeText(u"TDRC"));
    if (!year.empty()) {
      RemoveAll(u"YEAR");
      Append(u"YEAR", year);
    }
  }
  Loaded = true;
}

// Frames without a common name: user text and links named by their description, pictures, the play
// counter and the popularimeter's rating.
void TTags::LoadUnnamedID3v2Frame(int index) {
  id3::TID3v2Tag& t = *ID3v2Tag;
  const id3::TFrameID id = t.Frames[size_t(index)]->ID;
  auto isFrame = [&](const char* four) { return std::memcmp(id.data(), four, 4) == 0; };
  if (isFrame("TXXX")) {
    String description;
    rtl::TStringList values;
    t.GetUnicodeUserDefinedTextInformationMultiple(index, description, values);
    if (description.empty()) return;
    for (int k = 0; k < values.Count(); ++k) {
      if (rtl::Trim(values[k]).empty()) continue;
      if (TTag* f = Append(description, values[k])) {
        f->Description = description;
        f->ExtTagType = ettTXXX;
      }
    }
  } else if (isFrame("WXXX")) {
    String description;
    const String url = t.GetUnicodeUserDefinedURLLink(index, description);
    if (url.empty() || description.empty()) return;
    if (TTag* f = Append(description, url)) {
      f->Description = description;
      f->ExtTagType = ettWXXX;
    }
  } else if (isFrame("APIC")) {
    if (!ParseCoverArts) return;
    rtl::TMemoryStream picture;
    String mime, description;
    int32_t coverType = 0;
    if (!t.GetUnicodeCoverPictureStream(index, picture, mime, description, coverType)) return;
    TCoverArt* c = AddCoverArt(u"Cover art " + rtl::IntToStr(CoverArtCount() + 1));
    if (!c) return;
    c->TakePicture(picture);
    c->CoverType = uint32_t(coverType);
    c->Description = description;
    c->MIMEType = mime;
    c->PictureFormat = PictureStreamType(&c->Stream);
  } else if (isFrame("PCNT")) {
    Append(u"PLAYCOUNT", rtl::UIntToStr(t.GetPlayCount(index)));
  } else if (isFrame("POPM")) {
    String email;
    uint8_t rating = 0;
    uint32_t counter = 0;
    if (t.GetPopularimeter(index, email, rating, counter)) Append(u"RATING", rtl::UIntToStr(rating));
  }
}

void TTags::LoadMP4Tags() {
  formats::TMP4Tag& t = *MP4Tag;
  bool covers = false;
  for (auto& a : t.Atoms) {
    const String name = MP4AtomNameToFieldName(AtomNumber(a->ID));
    if (!name.empty()) RemoveAll(name);
    covers = covers || formats::IsSameAtomName(a->ID, u"covr");
  }
  TFormerCoverArts former(*this);
  if (covers) former.SetAside();
  for (int i = 0; i < t.Count(); ++i) {
    formats::TMP4Atom* a = t.Atoms[size_t(i)].get();
    const String name = MP4AtomNameToFieldName(AtomNumber(a->ID));
    if (!name.empty()) {
      if (IsListName(name)) {
        rtl::TStringList list;
        a->GetAsList(list);
        Append(formats::AtomNameToString(a->ID), list.Text());
      } else {
        Append(name, a->GetAsText());
      }
    } else if (formats::IsSameAtomName(a->ID, u"covr")) {
      if (!ParseCoverArts) continue;
      for (size_t j = 0; j < a->Datas.size(); ++j) {
        TCoverArt* c = AddCoverArt(u"Cover art " + rtl::IntToStr(int64_t(j) + 1));
        if (!c) continue;
        rtl::TMemoryStream& data = a->Datas[j]->Data;
        c->Stream.ShareBytes(data, 0, data.Size());  // held once, by the atom and the cover
        c->PictureFormat = PictureStreamType(&c->Stream);
        c->MIMEType = MIMETypeOfPictureFormat(c->PictureFormat);
        c->CoverType = 3;
      }
    } else if (formats::IsSameAtomName(a->ID, u"----")) {
      Append(a->name.GetAsText(), a->GetAsText());
    }
  }
  auto put = [&](const char16_t* name, const String& value, const char16_t* alias = nullptr) {
    if (value.empty()) return;
    RemoveAll(name);
    if (alias) RemoveAll(alias);
    Append(name, value);
  };
  auto number = [](uint16_t v) { return v ? rtl::IntToStr(v) : String(); };
  put(u"GENRE", t.GetGenre());
  put(u"MEDIA", t.GetMediaType());
  put(u"TRACKNUMBER", number(t.GetTrack()), u"TRACK");
  put(u"TOTALTRACKS", number(t.GetTotalTracks()));
  put(u"DISCNUMBER", number(t.GetDisc()), u"DISC");
  put(u"TOTALDISCS", number(t.GetTotalDiscs()));
  put(u"PURCHASECOUNTRY", t.GetPurchaseCountry());
  if (!t.Xtras.empty()) {
    const String rating = t.GetTextXtra(u"WM/SharedUserRating");
    if (!rating.empty())
      Append(u"SharedUserRating", rtl::IntToStr(rtl::Trunc(rtl::StrToIntDef(rating, 0) / 99.0 * 255)));
    static const char16_t* const kXtraNames[] = {
        u"WM/AuthorURL", u"WM/PromotionURL", u"WM/SubTitle", u"WM/Category", u"WM/Producer", u"WM/EncodedBy",
        u"WM/Conductor", u"WM/ParentalRating", u"WM/Writer", u"WM/Director", u"WM/Publisher", u"WM/Mood",
        u"WM/ContentDistributor", u"WM/InitialKey", u"WM/Period", u"WM/PartOfSet", u"WM/MediaClassPrimaryID",
        u"WM/MediaClassSecondaryID", u"WM/WMContentID", u"WM/WMCollectionID", u"WM/WMCollectionGroupID"};
    for (const char16_t* n : kXtraNames) {
      const String text = t.GetTextXtra(n);
      if (!text.empty()) Append(String(n).substr(3), text);
    }
  }
  Loaded = true;
}

void TTags::LoadWAVTags() {
  formats::TWAVTag& t = *WAVTag;
  for (auto& f : t.Frames) {
    const String name = WAVChunkIDToFieldName(f->Name);
    if (!name.empty()) RemoveAll(name);
  }
  for (int i = 0; i < t.Count(); ++i) {
    formats::TWAVTagFrame* f = t.Frames[size_t(i)].get();
    const String name = WAVChunkIDToFieldName(f->Name);
    if (name.empty()) continue;
    AddTextItem(name, *f);
  }
  if (t.BEXT && t.BEXT->Loaded)
    for (const auto& f : BEXTFields()) Append(f.Name, f.Read(*t.BEXT));
  if (t.CART && t.CART->Loaded)
    for (const auto& f : CARTFields()) Append(f.Name, f.Read(*t.CART));
  if (!FWAVBroadcastOnly) Loaded = true;
}

}  // namespace tags::model
