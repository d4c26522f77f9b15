// TTolvexAudios: a shell view that shows each audio file as a row of tag information (basic
// information, classification, audio attributes, involved people) beside its cover picture. Tags
// are read on the user-interface thread while the row is built; the host supplies stream attributes
// through OnGetAudioAttributes and the tag model fills what it leaves at zero; cover pictures come
// from a pool of worker threads (or at once, without MultiThreadedAudioLoading).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/FMX.Windows.TolvexFilesystem.hpp"
#include "tags/model/Varnel.hpp"

namespace shell {

enum TTolvexAudioSampleDataFormat : uint8_t { ssdfUnknown, ssdf8bit, ssdf16bit, ssdf24bit, ssdf32bit, ssdf32bitfloat };

struct TTolvexAudioAttributes {
  double Playtime = 0;  // seconds
  String StreamFormat;
  TTolvexAudioSampleDataFormat SampleDataFormat = ssdfUnknown;
  uint32_t SampleRate = 0;  // Hz
  uint32_t BitRate = 0;     // kbit/s
  uint32_t ChannelCount = 0;
};

class TTolvexAudios;

using TTolvexGetAudioAttributesEvent =
    std::function<void(TTolvexAudios* Sender, const String& FileName, TTolvexAudioAttributes& AudioAttributes)>;

// What a row shares with the jobs that make its cover picture (the worker never looks at the row).
struct TAudioCoverState {
  // The row is gone (freed with its data): its jobs stop there.
  std::atomic<bool> RowFreed{false};
  // Each job for the row gets the next number: only the newest one may post a picture, so a job
  // that read the file before it changed never covers what a later job made from it.
  std::atomic<uint64_t> Generation{0};
  // A job posts its picture under this lock, and a newer job's number is taken under it: a picture
  // of an older job is queued before the newer job exists, or not at all.
  std::mutex Lock;
  // What the row's picture was last made from (a fingerprint of the cover bytes, or of the file's
  // name when it has no cover; 0: nothing yet). A job that finds the same posts nothing.
  uint64_t Shown = 0;
};

// The data object of an audio row: the file data and the row's own tags (read on the thread that
// builds or refreshes the row, and never handed to another thread).
class TTolvexAudioData : public TTolvexFileData {
public:
  TTolvexAudioData() : Tags(std::make_unique<tags::model::TTags>()) {}
  ~TTolvexAudioData() override { Cover->RowFreed.store(true); }
  std::unique_ptr<tags::model::TTags> Tags;
  const std::shared_ptr<TAudioCoverState> Cover = std::make_shared<TAudioCoverState>();
};

class TTolvexAudioItemProperties : public TTolvexItemProperties {
public:
  explicit TTolvexAudioItemProperties(TTolvexAudios* parent);
  TTolvexFileItemTextProperties Title, Album, Year, Track, Genre, Playtime;
  TTolvexFileItemIconProperties CoverArt;
  TTolvexFileItemTextProperties Rating, Media, Key, BPM, PlayCount, StreamFormat, SampleDataFormat, SampleRate,
      BitRate, ChannelCount;
  TTolvexItemTextMultiLineProperties InvolvedPeople;
  TTolvexAudios* Parent;
};

class TAudioLoaderThreadParameters : public shell::TObject {
public:
  int32_t PictureWidth = 0, PictureHeight = 0;
  TTolvexAudios* TolvexAudios = nullptr;
  ui::HWND Handle = 0;
};

class TAudioLoaderThreadWork : public shell::TObject {
public:
  String FileName;
  TTolvexItem* ParentTolvexItem = nullptr;
  rtl::TGUID ParentGUID;
  int32_t ListingID = 0;
  listview::TTolvexAnimation Animation = listview::aXY;
  int32_t AnimationX = 0, AnimationY = 0, AnimationDuration = 0, X = 0, Y = 0;
  // The row's cover state: the job is abandoned once the row's data was freed ("Clear all", a
  // delete) or a newer job for the row was made (the file changed again).
  std::shared_ptr<TAudioCoverState> Cover;
  uint64_t Generation = 0;
  // Where the picture goes in the row: -1 appends the first one, 0 replaces it (a changed file).
  int32_t PictureIndex = -1;
};

// ---- the row texts (the tag values are looked up with TTags::GetTag)
String AudioTitleText(const tags::model::TTags& Tags, const String& FileName);
String AudioAlbumText(const tags::model::TTags& Tags);
String AudioYearText(const tags::model::TTags& Tags);
String AudioTrackText(const tags::model::TTags& Tags);
String AudioGenreText(const tags::model::TTags& Tags);
String AudioRatingText(const String& Rating);
String AudioMediaText(const tags::model::TTags& Tags);
String AudioKeyText(const tags::model::TTags& Tags);
String AudioBPMText(const tags::model::TTags& Tags);
String AudioPlayCountText(const tags::model::TTags& Tags);
String AudioSampleDataFormatText(TTolvexAudioSampleDataFormat Format);
String AudioInvolvedPeopleText(const tags::model::TTags& Tags);
// The host's values where set, the tag model's stream attributes where the host left 0.
String AudioBitRateText(const TTolvexAudioAttributes& A, const tags::model::TTags& Tags);
String AudioSampleRateText(const TTolvexAudioAttributes& A, const tags::model::TTags& Tags);
String AudioChannelCountText(const TTolvexAudioAttributes& A, const tags::model::TTags& Tags);
// Seconds: the host's play time, or the tag model's when the host left 0 (0: unknown).
double AudioPlaytime(const TTolvexAudioAttributes& A, const tags::model::TTags& Tags);
// The play time as hours, minutes, seconds and hundredths; "Unknown play time" when neither the
// host nor the tags know it (a FLAC stream written to a pipe says 0 samples).
String AudioPlaytimeText(const TTolvexAudioAttributes& A, const tags::model::TTags& Tags);

class TTolvexAudios : public TTolvexFilesystem {
public:
  explicit TTolvexAudios(fmx::TFmxObject* AOwner);
  ~TTolvexAudios() override;

  void NeedDataClass(const TItemIDList* Item, const String& FileName, TTolvexFileData*& FileData) override;
  bool AddItem(PItemIDList Item, const String& ItemName, uint32_t Attributes, int32_t ListingID,
               TTolvexFileData* FileData) override;
  bool AddItem(const String& FileName, const String& ItemName, uint32_t Attributes, int32_t ListingID,
               TTolvexFileData* FileData) override;
  using TTolvexFilesystem::AddItem;
  // A changed file's audio row is read again: its tags and the host's attributes give new texts in
  // the row's own places (the file-row texts of the shell view are never written over them), and
  // its cover picture is made again when the file's cover changed.
  void UpdateItem(TTolvexItem* Item, const TItemIDList* NewPIDL) override;
  void RenameItem(TTolvexItem* Item, const String& NewName) override;
  // F2 on an audio row edits nothing: its first text is the title, not the file name.
  void DoRename(TTolvexItem* Item, float X, float Y) override;
  // Ends the listing as the shell view does, and drops the cover jobs still waiting for it.
  void Clear(bool Animate) override;

  // Builds and queues the row of one loaded file (takes AudioData).
  bool AddItemAudioData(TTolvexAudioData* AudioData, const String& ItemName);
  void AddDefaultColumns();
  void SetDefaultBlackColorTheme();
  void SetDefaultWhiteColorTheme();
  void StopAudioLoaderThreads();
  void ClearAudioLoaderThreadsWork();

  TTolvexAudioItemProperties& ItemAudioProperties() { return *FItemAudioProperties; }
  bool ShowFolders = true;
  bool MultiThreadedAudioLoading() const { return FMultiThreadedAudioLoading; }
  void SetMultiThreadedAudioLoading(bool value);
  TTolvexGetAudioAttributesEvent OnGetAudioAttributes;
  TMultiThread2* AudioLoaderThread() const { return FAudioLoaderThread.get(); }

private:
  void StartAudioLoaderThreads();
  void AudioLoaderThreadWorker(TMultiThreadThread* Thread, shell::TObject* Parameters, shell::TObject*& Data,
                               shell::TObject*& Results);
  void ApplyTheme(fmx::TAlphaColor Background, bool Black);
  // A new cover job for the row: from now on the newest of its jobs.
  std::unique_ptr<TAudioLoaderThreadWork> NewCoverJob(TTolvexAudioData* AudioData, int32_t PictureIndex);
  // Shows the changed file's cover: through the pool, or made now from the row's tags.
  void RefreshCover(TTolvexItem* Item, TTolvexAudioData* AudioData);
  struct TRowText {
    const TTolvexFileItemTextProperties* Layout;
    String Text;
  };
  // The visible texts of a row in their order (asks the host for the stream attributes).
  std::vector<TRowText> RowTexts(TTolvexAudioData* AudioData);

  std::unique_ptr<TTolvexAudioItemProperties> FItemAudioProperties;
  bool FMultiThreadedAudioLoading = true;
  std::unique_ptr<TMultiThread2> FAudioLoaderThread;
};

}  // namespace shell
