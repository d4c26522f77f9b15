// The tag model: one TTags object owns a reader/writer of every tag format, merges what they loaded
// into one list of common name/value fields (TTag) and one list of pictures (TCoverArt) by a load
// priority, and answers the stream attributes of the loaded file (TSourceAudioAttributes).
//
// Sources: Varnel.cpp (the three classes, the list operations, the module defaults),
// VarnelLoading.cpp (loading and the merge steps), VarnelDeleting.cpp (deleting fields with their
// native counterparts), VarnelDetection.cpp (audio format detection, the Ogg picture decoder, file
// name comparison), VarnelAttributes.cpp (stream attributes), VarnelWma.cpp (WMA attributes).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/LoadGuard.hpp"
#include "tags/formats/ApeTags.hpp"
#include "tags/formats/FlacTags.hpp"
#include "tags/formats/Mp4Tags.hpp"
#include "tags/formats/Musepack.hpp"
#include "tags/formats/OggOpusTags.hpp"
#include "tags/formats/WAVPackFile.hpp"
#include "tags/formats/WavTags.hpp"
#include "tags/id3/Id3v1Tags.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/model/VarnelCommon.hpp"
#include "tags/wma/WmaTags.hpp"

struct stat;

namespace tags::model {

class TTags;

// The order in which loaded formats are merged; entry 0 has the highest priority.
using TTagPriority = std::array<TTagType, 9>;

// ---------------------------------------------------------------------------------------------
// Module-wide defaults, copied by every new TTags. They may be written by one thread while others
// create TTags objects.
extern std::atomic<bool> DefaultUpperCaseFieldNamesToWrite;    // true
extern std::atomic<uint32_t> DefaultPaddingSizeToWrite;        // 4096
extern std::atomic<bool> DefaultOggParsePlayTime;              // false
extern std::atomic<bool> DefaultMP4KeepPadding;                // true
extern std::atomic<bool> DefaultParseWavPackAudioAttributes;   // false
extern std::atomic<bool> DefaultParseMusePackAudioAttributes;  // false
extern std::atomic<bool> DefaultParseAudioAttributes;          // true
extern std::atomic<bool> DefaultParseCoverArts;                // true
// FLAC, Opus/Vorbis, MP4, WMA, ID3v2, APEv2, WAV, ID3v1, none.
TTagPriority DefaultTagLoadPriority();
void SetDefaultTagLoadPriority(const TTagPriority& priority);

// ---------------------------------------------------------------------------------------------

// One common field.
class TTag {
public:
  explicit TTag(TTags* parent) : Parent(parent) {}

  String Name;
  String Value;
  String Language;
  String Description;
  TExtTagType ExtTagType = ettUnknown;
  TTags* Parent;  // not owned
  bool AlreadyParsed = false;

  // Value := name CR LF value CR LF for each name=value entry.
  bool SetAsList(const rtl::TStrings& list);
  // Lines taken in pairs as name=value entries; an unpaired last line is dropped.
  bool GetAsList(rtl::TStrings& list) const;
  int GetIndex() const;
  // Off the common list only; this object is freed.
  void Remove();
  // Off the common list and out of every format's native tag; this object is freed.
  bool Delete();
  void Clear();
  bool Assign(const TTag* tag);
};

// One picture.
class TCoverArt {
public:
  explicit TCoverArt(TTags* parent) : Parent(parent) {}

  String Name;
  rtl::TMemoryStream Stream;
  String Description;
  uint32_t CoverType = 0;
  String MIMEType;
  TTagPictureFormat PictureFormat = tpfUnknown;
  uint32_t Width = 0, Height = 0, ColorDepth = 0, NoOfColors = 0;
  TTags* Parent;  // not owned
  bool AlreadyParsed = false;

  void Clear();
  void Delete();
  int GetIndex() const;
  bool Assign(const TCoverArt* coverArt);

  // The whole picture from its first byte; the stream stands at 0 afterwards.
  void TakePicture(rtl::TStream& picture) {
    picture.SetPosition(0);
    Stream.CopyFrom(picture, picture.Size());
    Stream.SetPosition(0);
  }
  // A picture read into a memory stream of its own is taken over, not copied (a cover can be tens of
  // megabytes); `picture` is left empty.
  void TakePicture(rtl::TMemoryStream& picture) {
    Stream.TakeOver(picture);
    Stream.SetPosition(0);
  }
  // The attributes of a decoded FLAC or Ogg picture block (the formats' cover-art info records).
  template <class TInfo>
  void TakeInfo(const TInfo& info) {
    CoverType = info.PictureType;
    MIMEType = info.MIMEType;
    Description = info.Description;
    Width = info.Width;
    Height = info.Height;
    ColorDepth = info.ColorDepth;
    NoOfColors = info.NoOfColors;
  }
};

// The stream attributes of the loaded file, asked of the readers each time; 0 means unknown.
class TSourceAudioAttributes {
public:
  explicit TSourceAudioAttributes(TTags* parent) : Parent(parent) {}

  std::unique_ptr<formats::TWAVPackfile> WAVPackAttributes;
  std::unique_ptr<formats::TMPEGplus> MusePackAttributes;
  TTags* Parent;  // not owned

  uint16_t GetChannels() const;
  uint32_t GetSamplesPerSec() const;
  uint16_t GetBitsPerSample() const;
  double GetPlayTime() const;
  int64_t GetSampleCount() const;
  uint32_t GetBitRate() const;

  uint16_t Channels() const { return GetChannels(); }
  uint32_t SamplesPerSec() const { return GetSamplesPerSec(); }
  uint16_t BitsPerSample() const { return GetBitsPerSample(); }
  double PlayTime() const { return GetPlayTime(); }
  int64_t SampleCount() const { return GetSampleCount(); }
  uint32_t BitRate() const { return GetBitRate(); }
};

class TTags {
public:
  TTags();
  ~TTags();
  TTags(const TTags&) = delete;
  TTags& operator=(const TTags&) = delete;

  String FileName;
  bool Loaded = false;
  TTagPriority TagLoadPriority{};
  std::unique_ptr<formats::TAPEv2Tag> APEv2Tag;
  std::unique_ptr<formats::TFlacTag> FlacTag;
  std::unique_ptr<id3::TID3v1Tag> ID3v1Tag;
  std::unique_ptr<id3::TID3v2Tag> ID3v2Tag;
  std::unique_ptr<formats::TMP4Tag> MP4Tag;
  std::unique_ptr<formats::TOpusTag> OggVorbisAndOpusTag;
  std::unique_ptr<formats::TWAVTag> WAVTag;
  std::vector<std::unique_ptr<TTag>> Tags;
  std::vector<std::unique_ptr<TCoverArt>> CoverArts;
  std::unique_ptr<TSourceAudioAttributes> SourceAudioAttributes;
  bool UpperCaseFieldNamesToWrite = true;
  bool MP4KeepPadding = true;
  bool ParseWavPackAudioAttributes = false;
  bool ParseMusePackAudioAttributes = false;
  bool ParseAudioAttributes = true;
  bool ParseCoverArts = true;
  // Two slots for the embedding code; freed with this object.
  struct TUserObject {
    virtual ~TUserObject() = default;
  };
  std::unique_ptr<TUserObject> User1, User2;
  bool PreserveFileDate = false;

  // ---- the common list
  TTag* Add(const String& name);
  TTag* Tag(const String& name) const;
  String GetTag(const String& name) const;
  int SetTag(const String& name, const String& text);
  int SetList(const String& name, const rtl::TStrings& list);
  bool Remove(int index);
  void DeleteAllTags();
  void Clear();
  int Count() const { return static_cast<int>(Tags.size()); }
  int Exists(const String& name) const;
  int TypeCount(const String& name) const;
  // The values of every field of that name, in list order.
  std::vector<String> FieldValues(const String& name) const;
  static bool ItemAlreadyOnList(const rtl::TStrings& list, const String& item);
  void GetMultipleList(const String& name, rtl::TStrings& list) const;
  void ReSetAlreadyParsedState();
  // Room reserved in the common list: 256 from the start (the block itself is taken by the first Add),
  // growing by 256.
  size_t TagsCapacity() const { return std::max<size_t>(Tags.capacity(), 256); }

  // ---- pictures
  int CoverArtCount() const { return static_cast<int>(CoverArts.size()); }
  TCoverArt* CoverArt(const String& name) const;
  TCoverArt* AddCoverArt(const String& name);
  TCoverArt* AddCoverArt(const String& name, rtl::TStream& stream, const String& mimeType);
  TCoverArt* AddCoverArt(const String& name, const String& fileName);
  bool DeleteCoverArt(int index);
  void DeleteAllCoverArts();

  bool Assign(const TTags& source);
  static TTagPictureFormat PictureStreamType(rtl::TStream* pictureStream) {
    return model::PictureStreamType(pictureStream);
  }
  static TTagPictureFormat PicturePointerType(const void* picture, uint64_t dataSize) {
    return model::PicturePointerType(picture, dataSize);
  }
  int64_t GetSize() const;
  int64_t Size() const { return GetSize(); }

  // ---- loading and merging (VarnelLoading.cpp)
  // 0, or 5 when the file does not exist. `Loaded` tells whether any tag was found.
  int LoadFromFile(const String& fileName);
  // 0, or 5 for an empty stream or a read error of a file stream.
  int LoadFromStream(rtl::TStream& stream, bool buffered = true);
  // One format object's LoadFromFile (FLAC and ID3v2 buffered; ID3v2 frames then unsynchronised
  // and inflated, as a full load leaves them), with that format's own answer. A read error is that
  // format's "cannot open", the object is cleared, and no save goes into the file until a load reads
  // it whole. The other formats and the common lists are left alone.
  int LoadFormatFromFile(TTagType tagType, const String& fileName);
  // 2 for no address or a size below 1; else as LoadFromStream. Nothing is copied.
  int LoadFromMemory(const void* address, int64_t size);
  // One format object's LoadFromStream over a block of memory (FLAC, ID3v2 and MP4 unbuffered; ID3v2
  // frames as LoadFormatFromFile leaves them), with that format's own answer (0xFFFF for a type
  // without one). The block is the source of what that object holds, as a file is for
  // LoadFormatFromFile; nothing else changes.
  int LoadFormatFromMemory(TTagType tagType, const void* address, int64_t size);
  // The merge step of one format (LoadAPEv2Tags, ...; MP4 for ttMP4Xtra), after a load of that
  // format alone: the common list is then known to show that format of the source.
  void MergeFormat(TTagType tagType);
  void LoadTags();
  void LoadAPEv2Tags();
  void LoadFlacTags();
  void LoadID3v1Tags();
  void LoadID3v2Tags();
  void LoadMP4Tags();
  void LoadOggVorbisAndOpusTags();
  void LoadWAVTags();

  // ---- saving, BASS channels (VarnelSave.cpp, VarnelBass.cpp) ------------------------------
  // Automatic: the formats loaded from this very file, else by content, else by extension. The
  // result is the first failure's converted code, else 0; 0xFFFF when no saver ran. With
  // `PreserveFileDate` the modification time is set back at full precision.
  int SaveToFile(const String& fileName, TTagType tagType = ttAutomatic);
  // The stream holds the whole audio file and is rewritten in place. Over a file (a handle stream),
  // a save that moves the content lands through a copy written back into that same file: whole, old
  // or new, when killed at any step, and the file is never held in memory.
  int SaveToStream(rtl::TStream& stream, bool buffered = true, TTagType tagType = ttAutomatic);
  // The savers answer their format's own code; with a stream they write into it, else the file.
  int SaveAPEv2Tag(const String& fileName, rtl::TStream* stream);
  int SaveFlacTag(const String& fileName, bool buffered, rtl::TStream* stream);
  int SaveID3v1Tag(const String& fileName, rtl::TStream* stream);
  int SaveID3v2Tag(const String& fileName, bool buffered, rtl::TStream* stream);
  int SaveMP4Tag(const String& fileName, bool buffered, rtl::TStream* stream);
  int SaveOggVorbisAndOpusTag(const String& fileName, rtl::TStream* stream);
  int SaveWAVTag(const String& fileName, rtl::TStream* stream);
  static bool ClearAllID3v2FramesByID(id3::TID3v2Tag& tag, const String& frameID);
  static bool ClearAllID3v2FramesTXXXByDescription(id3::TID3v2Tag& tag, const String& description);

  // 0 loaded; 11 no BASS in the process; 12 BASS without "BASS_ChannelGetTags". Never loads BASS.
  int LoadFromBASS(uint32_t channel);
  // name=value lines as fields (a line without a name becomes a field named `tagType`);
  // METADATA_BLOCK_PICTURE lines become pictures.
  void LoadNullTerminatedStrings(const String& tagType, const rtl::TStrings& tagList);
  // name=value lines as RIFF INFO items of the WAV reader.
  void LoadNullTerminatedWAVRIFFINFOStrings(const rtl::TStrings& tagList);
  // ---- end of saving, BASS channels ---------------------------------------------------------

  // ---- WMA attributes (VarnelWma.cpp) -------------------------------------------------------
  // Read by LoadFromFile only for files without an ID3v2 tag; never from streams.
  std::unique_ptr<wma::TWMATag> WMATag = std::make_unique<wma::TWMATag>();
  // The merge step for ttWMA. "WM/TrackNumber" gives TRACKNUMBER (and TOTALTRACKS after a "/");
  // "WM/Track" (counted from 0) only when the file has no "WM/TrackNumber".
  void LoadWMATags();
  // Writes the common list into the WMA attributes and saves the file; the WMA module's own code.
  // An attribute that loaded as a number (DWORD, WORD, QWORD, BOOL) keeps its type when the new
  // text is a number.
  // With a stream (a view of the file), the attributes are written into it.
  int SaveWMATag(const String& fileName, rtl::TStream* stream = nullptr);
  // ---- end of WMA attributes -----------------------------------------------------------------

  // ---- a loaded file and other savers (VarnelLoading.cpp, VarnelSave.cpp) ------------------
  // How long LoadFromFile waits for another saver to let go of the file (milliseconds) before it
  // answers 5. A save into a file whose load answered so is refused with that code, and a save into
  // the loaded file is refused with 14 when another saver changed the file since the load.
  static constexpr int64_t DefaultLoadLockWait = 5000;
  int64_t LoadLockWait = DefaultLoadLockWait;
  // A load that could not read the file whole (a lock, a read error, pictures skipped) leaves a
  // guard that this object, every format object of it and every copy made by Assign carry: no
  // save writes them into that file. The code a save into `fileName` is refused with because the
  // last load could not read that file; 0 when there is none.
  int LoadFailureFor(const String& fileName) const;
  // The code a save into `fileName` is refused with before anything is written: the load's
  // failure, 5 when another program holds the file, 14 when it changed the bytes the load read;
  // 0 when the save may go on. The file is opened for a moment, alone.
  int SaveRefusal(const String& fileName) const;
  // Whether `fileName` is a file a load read (or could not read) that this object still holds formats
  // of: the last one, or one whose formats a load of one format from another file left here.
  bool IsLoadedFile(const String& fileName) const;
  // After a save into `fileName` (by this object, or through a format object of it: a single-format
  // save), `loaded` telling what IsLoadedFile answered before the save: the file as it is now counts
  // as the one loaded, guarded by what a load of it would record: `saved` when the save recorded
  // that from what it wrote, else what a load reads of the file is read again (not the whole file).
  void TakeSavedFileAsLoaded(const String& fileName, bool loaded, const rtl::TLoadGuard* saved = nullptr);
  // A save never writes a format over that format's tag in a source loaded (the file, or a copy of
  // it in memory) unless this object read that format from it; and the list is written into a
  // format only when that format's tag was read from the source, and its pictures read whole
  // (merged with ParseCoverArts on, none left unread). The
  // code a save of format `type`'s own object into `fileName` (`stream`) is refused with: the load's
  // failure, 0xFFFF when the object was not read from that source; 0 when it may go on (another
  // file or block included). A source this object holds formats of from a load before the last one
  // becomes the last one again, so that the save and its record go by it.
  int FormatSaveRefusal(TTagType type, const String& fileName);
  int FormatSaveRefusal(TTagType type, rtl::TStream& stream);
  // Writes the items format `type`'s own object holds (its frames, not the common list) into the
  // file, the flat library's single-format save: refused as SaveToFile is (the load's failure, a
  // file held or changed since the load, a format not read from the file loaded), written through
  // the same view of the file held from the check to the landing, and the file then guarded by what
  // a load of it records. `mp4KeepPadding` for the MP4 writer. The format's code, converted.
  int SaveFormatObjectToFile(TTagType type, const String& fileName, bool mp4KeepPadding);
  // ---- end of a loaded file and other savers -------------------------------------------------

  // ---- deleting (VarnelDeleting.cpp)
  bool Delete(int index);
  bool Delete(const String& name);
  int Clear(const String& name);
  void RemoveEmptyTags();

private:
  // What the last load saw of its file; each format object carries the same guard.
  rtl::TLoadGuard FLoadGuard;
  // What this object holds of the source the guard names, by tag type (bit 1 << type): the format
  // objects read from it, the formats the common list was merged from it, and those of them whose
  // pictures were read whole into the list. An automatic load reads every format (FSourceWhole): a
  // format not loaded then is one the source does not hold.
  uint32_t FSourceRead = 0, FSourceMerged = 0, FSourcePictures = 0;
  bool FSourceWhole = false;
  // A source this object still holds formats of after a load of one format from another source made
  // that one the last: the guard of what was read from it goes on guarding the saves into it, and
  // each format object carries the guard of the source it was read from.
  struct TSource {
    rtl::TLoadGuard Guard;
    uint32_t Read = 0, Merged = 0, Pictures = 0;
    bool Whole = false;
  };
  std::vector<TSource> FEarlierSources;
  // The earlier source that names `fileName` (holds the bytes in `stream`) while the last one does
  // not; null when there is none.
  const TSource* EarlierSourceOf(const String& fileName) const;
  const TSource* EarlierSourceOf(rtl::TStream& stream) const;
  // Makes earlier source `index` the last one again (before a load or a save of it); the last one
  // takes its place among the earlier ones.
  void TakeUpEarlierSource(size_t index);
  void TakeUpSourceOf(const String& fileName);
  void TakeUpSourceOf(rtl::TStream& stream);
  void NoteWholeLoad();
  // After a load of format `type` alone: `sameSource` when it read the source the last load read;
  // `previous` is that source as it was before this load.
  void NoteFormatLoad(TTagType type, bool sameSource, TSource&& previous);
  // Format `type` is no longer held from the earlier sources (from any source).
  void ForgetEarlierFormat(TTagType type);
  void ForgetFormat(TTagType type);
  TSource LastSource() const { return {FLoadGuard, FSourceRead, FSourceMerged, FSourcePictures, FSourceWhole}; }
  // Whether the format object holds pictures (read, or left unread), and whether it left some unread.
  bool HoldsPictures(TTagType type) const;
  bool SkippedPictures(TTagType type) const;
  // The code a save of the formats `types` into the source loaded is refused with (see
  // FormatSaveRefusal); `commonList` for the savers that write the common list into them.
  int SourceRefusal(const std::vector<TTagType>& types, bool commonList) const;
  // The formats an automatic save writes into the source when this object knows it from loads of
  // single formats: those read from it that found a tag (ID3v1 last); empty when none did.
  std::vector<TTagType> SourceFormatsLoaded(bool withWMA) const;
  void ForgetLoadedFile();
  bool PicturesLeftOut() const;
  // Every format reader's load of `file` (named `fileName`), as LoadFromFile runs them.
  void ReadFormats(const String& fileName, rtl::TStream& file);
  // What a load of `content` records (the file as a save left it, or its view or copy before it
  // landed): the readers run on an object of their own, set as this one is.
  rtl::TLoadGuard RecordOfSaved(const String& fileName, rtl::TCachedReadStream& content,
                                const struct stat& st) const;
  rtl::TLoadGuard RecordOfSaved(const String& fileName, rtl::TStream& content) const;
  // Hands every format object the guard of the source it was read from (the last one's when none).
  void ShareLoadGuard();
  // What a save into `fileName` answers before anything: the load's failure, a killed save's
  // write-back that cannot be finished (7) or is being finished by another (5); 0 to go on.
  int RefusalBeforeSave(const String& fileName);
  // One format's writer in a save: into `stream` (a view of the file) when given, else into the file
  // `target` by name; `code` the front end's code. False when it has no writer for that type.
  using TFormatWriter =
      std::function<bool(TTagType type, const String& target, rtl::TStream* stream, VarnelResultCode& code)>;
  // Lands the formats `types`, written by `write`, in `fileName`: through one view of the file held
  // from the check that the file is still the one loaded to the landing (in place or through a
  // copy), else (a file that cannot be opened so, writers that move too much) by name. `landed`
  // runs once the writers are done; a success then guards the file by what a load of it records.
  int SaveTypesToFile(const String& fileName, const std::vector<TTagType>& types, bool loadedFile,
                      const TFormatWriter& write, const std::function<void()>& landed);
  // Whether a save into `fileName` (a stat of it and a view of its content, taken under the save's
  // lock) starts from what this object loaded: always true for a file other than the loaded one.
  bool LoadIsCurrent(const String& fileName, const struct stat& st, rtl::TStream& content) const;
  // Set while a BASS channel's "bext"/"cart" chunks alone stand in the WAV reader: the WAV merge step
  // then shows their fields without counting as a loaded tag.
  bool FWAVBroadcastOnly = false;
  bool AnyFormatLoaded() const;
  // Removes every field of that name from the common list.
  void RemoveAll(const String& name);
  // Appends a field (splitting number/total of a track value) for the APE, FLAC, Ogg and WAV steps.
  void AddSplitting(const String& name, const String& value);
  // The TOTALTRACKS field the last split made while it is in the list (cleared when it leaves).
  const TTag* FSplitTotal = nullptr;
  TTag* Append(const String& name, const String& value);
  // A text item of those formats: a list field (TIPL, TMCL) keeps its lines, other texts go through
  // AddSplitting (VarnelLoading.cpp).
  template <class TItem>
  void AddTextItem(const String& name, TItem& item);
  void LoadUnnamedID3v2Frame(int index);
  // YEAR and RECORDINGDATE into the TDRC frame of a version 2.4 tag (VarnelSave.cpp).
  void WriteID3v24RecordingTime(id3::TID3v2Tag& tag);
  void LoadWavPackAndMusepack(rtl::TStream& stream, bool byExtension, const String& extension);
  // LoadFromStream's readers over a stream known not to be empty.
  int LoadFromReaders(rtl::TStream& stream, bool buffered);
  // The WMA frames behind a common field (VarnelWma.cpp).
  void DeleteWMAFrames(const String& fieldName);
};

// The pictures a merge step of one format replaces, set aside while it reads that format's pictures
// (`SetAside` in place of `DeleteAllCoverArts`). When the step ends, a picture read again with the
// same bytes takes back its former object (with the fields as read), so that the picture bytes a
// caller read stay valid across a load of that format; the other former pictures go.
class TFormerCoverArts {
public:
  explicit TFormerCoverArts(TTags& tags) : FTags(tags) {}
  TFormerCoverArts(const TFormerCoverArts&) = delete;
  TFormerCoverArts& operator=(const TFormerCoverArts&) = delete;
  ~TFormerCoverArts();
  void SetAside();

private:
  void TakeBack();
  TTags& FTags;
  std::vector<std::unique_ptr<TCoverArt>> FFormer;
};

// ---------------------------------------------------------------------------------------------
// Detection (VarnelDetection.cpp).

// The audio format by content; 0 when nothing matched or the file cannot be opened.
TAudioFileFormat DetectAudioFileFormat(const String& fileName);
// Read from the stream's start; the position afterwards is wherever the last test left it.
TAudioFileFormat DetectAudioFileFormat(rtl::TStream& stream);

// Containers and streams that detection knows but the library has no writer for. They are reported
// to callers as affUnknown; automatic saves and removals refuse them with
// VARNEL_ERROR_FORMAT_NOT_WRITABLE and leave the file as it was.
enum TUnwritableFormat {
  ufNone,
  ufMatroska,  // Matroska and WebM (EBML)
  ufCAF,       // Core Audio Format
  ufAU,        // Sun/NeXT audio
  ufWave64,    // Sony Wave64
  ufAC3,
  ufEAC3,
  ufVOC,       // Creative Voice
  ufGSM,       // raw GSM 06.10
  ufOgg,       // Ogg of a codec other than Vorbis, Opus, Theora and FLAC (Speex, ...)
  ufTracker,   // MOD, XM, S3M and IT modules
  ufShorten,
};
// Which of them the content is; ufNone for every other content (the formats above included) and
// for a file that cannot be opened.
TUnwritableFormat DetectUnwritableFormat(const String& fileName);
TUnwritableFormat DetectUnwritableFormat(rtl::TStream& stream);

// Tag removal without a TTags object (VarnelRemove.cpp): one format, or automatically all seven.
// 2 for a missing file or an empty stream; 0xFFFF for types without a remover (none, WMA, MP4 Xtra),
// and for the automatic removal of an ASF file, whose attributes no remover serves (nothing written).
VarnelResultCode RemoveTagsFromFile(const String& fileName, TTagType tagType);
VarnelResultCode RemoveTagsFromStream(rtl::TMemoryStream& stream, TTagType tagType);

// True when two names lead to one file as the file system sees it (same device and inode); names
// of files that do not exist are compared exactly, letter case counting.
bool SameFileName(const String& a, const String& b);

// Decodes the value of a "METADATA_BLOCK_PICTURE" comment (base64 of a FLAC PICTURE structure): the
// picture bytes are written into `pictureStream` at its position, which is then set to 0. False when
// a length runs past the decoded bytes (checked before anything is allocated); `info` then holds what
// was read before.
bool VorbisGetCoverArtFromFrame(const String& text, rtl::TStream& pictureStream,
                                formats::TOpusVorbisCoverArtInfo& info);

}  // namespace tags::model
