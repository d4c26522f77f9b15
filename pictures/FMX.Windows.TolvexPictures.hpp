// TTolvexPictures: the shell file-system view as a picture browser. Each picture file is a row with
// its thumbnail, format name and compression kind, pixel size, file size and date and a multi-line
// EXIF summary; thumbnails, sizes and summaries come from a worker pool that posts them into the
// list view's queue behind the row (or are made on the caller's thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "shell/FMX.Windows.TolvexFilesystem.hpp"
#include "shell/FreeImageLoader.hpp"

namespace pictures {

using rtl::String;
using shell::FREE_IMAGE_FORMAT;
using shell::TItemIDList;
using shell::PItemIDList;
using shell::TTolvexFileData;
using listview::TTolvexItem;

class TTolvexPictures;

class TTolvexPictureData : public shell::TTolvexFileData {
public:
  int32_t Width = 0, Height = 0;
  FREE_IMAGE_FORMAT Format = -1;
};

class TTolvexPictureItemProperties : public shell::TTolvexFileItemProperties {
public:
  explicit TTolvexPictureItemProperties(TTolvexPictures* parent);
  shell::TTolvexFileItemTextProperties Dimensions;
  shell::TTolvexItemTextMultiLineProperties EXIF;
  TTolvexPictures* Parent;
};

// The settings every worker of one pool shares (read-only once the pool started).
class TPictureLoaderThreadParameters : public shell::TObject {
public:
  int32_t PictureWidth = 0, PictureHeight = 0;
  bool CenterIconsAbsolute = false;
  TTolvexPictures* TolvexPictures = nullptr;
  listview::TTolvexFont DimensionsFont;
  int32_t DimensionsPosX = 0, DimensionsPosY = 0;
  listview::TTolvexFont EXIFFont;
  int32_t EXIFPosX = 0, EXIFPosY = 0;
  double Scale = 1;
};

// One picture job.
class TPictureLoaderThreadWork : public shell::TObject {
public:
  String FileName;
  // The file the row stands for: only that one is decoded for it.
  bool HasIdentity = false;
  winshell::TFileIdentity Identity;
  TTolvexItem* ParentTolvexItem = nullptr;
  rtl::TGUID ParentGUID;
  int32_t ListingID = 0;
  listview::TTolvexPictureAlign Align = listview::paCenter;
  listview::TTolvexAnimation Animation = listview::aXY;
  int32_t AnimationX = 0, AnimationY = 0, AnimationDuration = 0;
  listview::TTolvexAnimation TextAnimation = listview::aXY;
  int32_t TextAnimationX = 0, TextAnimationY = 0, TextAnimationDuration = 0;
  bool DimensionsVisible = false, EXIFVisible = false;
  listview::TTolvexAnimation EXIFTextAnimation = listview::aXY;
  int32_t EXIFTextAnimationX = 0, EXIFTextAnimationY = 0, EXIFTextAnimationDuration = 0;
  int32_t X = 0, Y = 0;
  // Place of the row's "Loading..." text among its texts, fixed when the row was built.
  int32_t DimensionsIndex = 0;
  // Places the thumbnail and the EXIF text take. A row holds one of each: place 0 is taken by the
  // first to arrive (appended to an empty list) and replaced by any later one, so that the results of
  // two jobs for one row (a new file's creation and its close after writing) never stand side by side.
  int32_t PictureIndex = 0, EXIFIndex = 0;
  // The row's place in the list when the job was made.
  int64_t Place = 0;
};

// One thumbnail to make again for a row that came back near the view (its picture Index, awaiting
// the request Ticket).
class TPictureReloadWork : public shell::TObject {
public:
  std::function<std::unique_ptr<rtl::TStream>()> Reload;
  TTolvexItem* ParentTolvexItem = nullptr;
  rtl::TGUID ParentGUID;
  int32_t ListingID = 0;
  int32_t PictureIndex = 0;
  uint64_t Ticket = 0;
  int64_t Place = 0;
};

// Objects of one view that wait, each under the place of its row in the list, to be taken nearest
// the rows the view shows (published by the user-interface thread) first: rows in sight first, from
// the top, then the others by their distance from them. Shared by the user-interface thread and the
// workers.
//  - The picture jobs: the pool's queue holds one plain ticket per job, and a worker that takes a
//    ticket runs the waiting job nearest the rows in sight, so the thumbnails in sight are made first
//    wherever the user scrolled to and work for rows out of sight waits behind them.
//  - What the workers made (thumbnails, texts): the list view takes one object of its queue a frame,
//    so the view hands them on to that queue a few at a time, nearest the rows in sight first, and
//    the thumbnails in sight do not wait in it behind those of rows the view has left. Thumbnails of
//    rows out of sight wait while a job of a row in sight waits or runs, so the rows in sight get
//    theirs first however long their decoding takes.
template <class T>
class TNearViewStore {
public:
  void Add(int64_t Place, std::unique_ptr<T> Object) {
    std::lock_guard<std::mutex> g(FLock);
    FObjects.emplace(Place, std::move(Object));
  }
  // The object nearest the rows in sight; null when none waits. With Place, the object's place is
  // given there and counted as being worked on until Finished(Place).
  std::unique_ptr<T> TakeNearest(int64_t* Place = nullptr) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = Nearest();
    if (it == FObjects.end()) return nullptr;
    std::unique_ptr<T> object = std::move(it->second);
    if (Place) {
      *Place = it->first;
      FWorking.insert(it->first);
    }
    FObjects.erase(it);
    return object;
  }
  void Finished(int64_t Place) {
    std::lock_guard<std::mutex> g(FLock);
    if (auto it = FWorking.find(Place); it != FWorking.end()) FWorking.erase(it);
  }
  // Whether an object of a row in sight waits or is being worked on.
  bool AnyInSight() const {
    std::lock_guard<std::mutex> g(FLock);
    auto waiting = FObjects.lower_bound(FFirst);
    auto working = FWorking.lower_bound(FFirst);
    return (waiting != FObjects.end() && waiting->first <= FLast) || (working != FWorking.end() && *working <= FLast);
  }
  // How far the nearest object's row is from the rows in sight (0: in sight); -1 when none waits.
  int64_t NearestDistance() const {
    std::lock_guard<std::mutex> g(FLock);
    auto it = Nearest();
    if (it == FObjects.end()) return -1;
    return Distance(it->first);
  }
  // Whether the row at Place is in sight or near it: within three times as many rows as are in
  // sight (at least MinNearRows) above or below them, about where the list view keeps its rows'
  // layers. Pixels are held only for such rows.
  static constexpr int64_t MinNearRows = 32;
  bool NearSight(int64_t Place) const {
    std::lock_guard<std::mutex> g(FLock);
    return Distance(Place) <= std::max(MinNearRows, 3 * (FLast - FFirst + 1));
  }
  // Calls Visit for each waiting object, with whether its row is near the rows in sight (see
  // NearSight), under the lock.
  void Visit(const std::function<void(bool Near, T& Object)>& Visit) {
    std::lock_guard<std::mutex> g(FLock);
    const int64_t margin = std::max(MinNearRows, 3 * (FLast - FFirst + 1));
    for (auto& [place, object] : FObjects) Visit(Distance(place) <= margin, *object);
  }
  // Frees the waiting objects for which Dead answers true (asked under the lock); how many it freed.
  size_t Drop(const std::function<bool(int64_t Place, T& Object)>& Dead) {
    std::vector<std::unique_ptr<T>> dropped;
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FObjects.begin(); it != FObjects.end();) {
      if (Dead(it->first, *it->second)) {
        dropped.push_back(std::move(it->second));
        it = FObjects.erase(it);
      } else {
        ++it;
      }
    }
    return dropped.size();
  }
  void Clear() {
    std::multimap<int64_t, std::unique_ptr<T>> taken;
    std::lock_guard<std::mutex> g(FLock);
    taken.swap(FObjects);
  }
  size_t Count() const {
    std::lock_guard<std::mutex> g(FLock);
    return FObjects.size();
  }
  // The rows in sight, First..Last (places); a single place for both when only one is known.
  void SetViewRows(int64_t First, int64_t Last) {
    std::lock_guard<std::mutex> g(FLock);
    FFirst = First;
    FLast = std::max(First, Last);
  }
  void SetViewPlace(int64_t Place) { SetViewRows(Place, Place); }
  int64_t ViewPlace() const {
    std::lock_guard<std::mutex> g(FLock);
    return FFirst;
  }

private:
  using TMap = std::multimap<int64_t, std::unique_ptr<T>>;
  int64_t Distance(int64_t Place) const {
    return Place < FFirst ? FFirst - Place : Place > FLast ? Place - FLast : 0;
  }
  // The first object at or below the first row in sight: in sight when it is not below the last one;
  // otherwise the nearer of it and the object just above the rows in sight (below on a tie).
  typename TMap::const_iterator Nearest() const {
    if (FObjects.empty()) return FObjects.end();
    auto it = FObjects.lower_bound(FFirst);
    if (it == FObjects.end() ||
        (it->first > FLast && it != FObjects.begin() && FFirst - std::prev(it)->first < it->first - FLast))
      it = std::prev(it);
    return it;
  }
  typename TMap::iterator Nearest() {
    auto it = static_cast<const TNearViewStore&>(*this).Nearest();
    return FObjects.erase(it, it);  // the same place, as a mutable iterator
  }

  mutable std::mutex FLock;
  TMap FObjects;
  std::multiset<int64_t> FWorking;
  int64_t FFirst = 0, FLast = 0;
};
using TNearViewJobs = TNearViewStore<shell::TObject>;

class TTolvexPictures : public shell::TTolvexFilesystem {
public:
  explicit TTolvexPictures(fmx::TFmxObject* AOwner);
  ~TTolvexPictures() override;

  using shell::TTolvexFilesystem::AddItem;
  void NeedDataClass(const TItemIDList* Item, const String& FileName, TTolvexFileData*& FileData) override;
  bool AddItem(PItemIDList Item, const String& ItemName, uint32_t Attributes, int32_t ListingID,
               TTolvexFileData* FileData) override;
  bool AddItem(const String& FileName, const String& ItemName, uint32_t Attributes, int32_t ListingID,
               TTolvexFileData* FileData) override;
  // A row for a picture already in memory; the view takes Picture (shrunk to the icon box, keeping
  // its aspect, when it is larger).
  bool AddItem(fmx::TBitmap* Picture, const String& Caption, const String& Description);
  void RenameItem(TTolvexItem* Item, const String& NewName) override;
  void ReSetItemDescription(TTolvexItem* Item, const String& NewDescription) override;
  // A picture row reads its file again and rewrites its own texts, size and thumbnail in place;
  // other rows (folders) are refreshed by the shell view.
  void UpdateItem(TTolvexItem* Item, const TItemIDList* NewPIDL) override;
  // Ends the listing as the shell view does; the jobs and results still waiting for it go at once
  // (a job a worker holds ends without effect), so the view holds what a finished listing leaves.
  void Clear(bool Animate) override;

  static String GetFileTypeString(FREE_IMAGE_FORMAT Format);
  static String GetCompressionModeString(FREE_IMAGE_FORMAT Format);
  // The row height for a picture of Width x Height (the icon box and Scale of this view).
  int32_t PictureRowHeight(int32_t Width, int32_t Height) const;

  void StopPictureLoaderThreads();
  void ClearPictureLoaderThreadsWork();
  shell::TMultiThread2* PictureLoaderThread() const { return FPictureLoaderThread.get(); }
  // Jobs handed to the pool that no worker has taken yet.
  size_t PictureJobsWaiting() const { return FNearViewJobs.Count(); }
  // Objects the workers made that wait to be handed on to InQueue.
  size_t PictureResultsWaiting() const { return FNearPictures.Count() + FNearTexts.Count(); }
  // Of those, the thumbnails that hold pixels (only rows in or near sight get them).
  size_t PicturePixelsWaiting();
  // What the workers made waits in the view and is handed on to InQueue a little ahead of the intake,
  // nearest the rows in sight first (at once for ParseInQueueAll).
  void ParseInQueue() override;
  void ParseInQueueAll() override;
  // Tells the workers which rows the view shows now (the rows in sight); the view's own timer does
  // this while jobs wait, and then also frees the waiting jobs whose results the list view would
  // drop (see DropDeadJobs).
  void PublishViewPlace();
  // The rows in sight (indexes in Items, First..Last); false when none is.
  bool RowsInSight(int32_t& First, int32_t& Last);

  void SetDefaultBlackColorTheme();
  void SetDefaultWhiteColorTheme();
  void SetDefaultBlackColorThemeFileNameAbove();
  void SetDefaultWhiteColorThemeFileNameAbove();
  void SetDefaultWhiteColorIconViewTheme(int32_t IconSize);

  TTolvexPictureItemProperties& ItemPictureProperties() { return *FItemPictureProperties; }
  bool ShowFolders = true;
  bool MultiThreadedPictureLoading() const { return FMultiThreadedPictureLoading; }
  void SetMultiThreadedPictureLoading(bool value);
  bool AutoAdjustItemHeightToPicture = false;

private:
  std::unique_ptr<TPictureLoaderThreadWork> MakePictureJob(const String& FileName);
  void PostPictureJob(std::unique_ptr<TPictureLoaderThreadWork> Job, TTolvexItem* Row, int32_t DimensionsIndex,
                      int64_t Place);
  // Decodes a thumbnail on this thread; null when the picture does not decode.
  std::unique_ptr<fmx::TBitmap> DecodeThumbnail(const String& FileName, const winshell::TFileIdentity* Listed,
                                                FREE_IMAGE_FORMAT& Format, int& Width,
                                                int& Height, int& ScaledWidth, int& ScaledHeight);
  fmx::TPointF ThumbnailPosition(int ScaledWidth, int ScaledHeight) const;
  void StartPictureLoaderThreads();
  // Hands the thumbnail of a row coming near to the pool; false when there is no pool.
  bool PostPictureReload(TTolvexItem* Row, listview::TTolvexItemPicture* Picture);
  void PictureLoaderThreadWorker(shell::TMultiThreadThread* Thread, shell::TObject* Parameters, shell::TObject*& Data,
                                 shell::TObject*& Results);
  void ApplyCommonThemePart(fmx::TAlphaColor Background, fmx::TAlphaColor TextColor);

  std::unique_ptr<TTolvexPictureItemProperties> FItemPictureProperties;
  bool FMultiThreadedPictureLoading = true;
  std::unique_ptr<shell::TMultiThread2> FPictureLoaderThread;
  // Hands a job to the pool under the place of its row (Place: the row's index in the list).
  void HandToPool(int64_t Place, std::unique_ptr<shell::TObject> Job);
  // Frees the waiting jobs whose results the list view would drop: those of an earlier listing,
  // thumbnails made again for a row that is gone, that no longer awaits that request (asked anew)
  // or that gave its layers back (far from the view; it asks anew when it comes back), and first
  // thumbnails of rows freed meanwhile.
  void DropDeadJobs();
  // From a worker: an object for InQueue made for the row at Place (see TNearViewStore).
  void PostResult(int64_t Place, listview::TTolvexItemCustom* Result);
  // Hands waiting results on to InQueue while it holds fewer than Ahead objects, thumbnails in
  // sight first.
  void FeedInQueue(size_t Ahead = 2);
  TNearViewJobs FNearViewJobs;
  TNearViewStore<listview::TTolvexItemCustom> FNearPictures, FNearTexts;
  fmx::TTimer* FViewPlaceTimer = nullptr;
};

}  // namespace pictures
