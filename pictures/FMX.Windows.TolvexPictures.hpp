// TTolvexPictures: the shell file-system view as a picture browser. Each picture file is a row with
// its thumbnail, format name and compression kind, pixel size, file size and date and a multi-line
// EXIF summary; thumbnails, sizes and summaries come from a worker pool that posts them into the
// list view's queue behind the row (or are made on the caller's thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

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
};

// The picture jobs of one view waiting for a worker, each under the place of its row in the list.
// The pool's queue holds one plain ticket per job; a worker that takes a ticket runs the waiting job
// whose row is nearest the place the view shows (published by the user-interface thread), so rows
// near the view get their thumbnails first wherever the user scrolled to. Shared by the
// user-interface thread and the workers.
class TNearViewJobs {
public:
  void Add(int64_t Place, std::unique_ptr<shell::TObject> Job);
  // The job nearest the view's place; null when none waits.
  std::unique_ptr<shell::TObject> TakeNearest();
  void Clear();
  size_t Count() const;
  void SetViewPlace(int64_t Place) { FViewPlace.store(Place); }
  int64_t ViewPlace() const { return FViewPlace.load(); }

private:
  mutable std::mutex FLock;
  std::multimap<int64_t, std::unique_ptr<shell::TObject>> FJobs;
  std::atomic<int64_t> FViewPlace{0};
};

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

  static String GetFileTypeString(FREE_IMAGE_FORMAT Format);
  static String GetCompressionModeString(FREE_IMAGE_FORMAT Format);
  // The row height for a picture of Width x Height (the icon box and Scale of this view).
  int32_t PictureRowHeight(int32_t Width, int32_t Height) const;

  void StopPictureLoaderThreads();
  void ClearPictureLoaderThreadsWork();
  shell::TMultiThread2* PictureLoaderThread() const { return FPictureLoaderThread.get(); }
  // Jobs handed to the pool that no worker has taken yet.
  size_t PictureJobsWaiting() const { return FNearViewJobs.Count(); }
  // Tells the workers which rows the view shows now (the row at its middle); the view's own timer
  // does this while jobs wait.
  void PublishViewPlace();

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
  std::unique_ptr<fmx::TBitmap> DecodeThumbnail(const String& FileName, FREE_IMAGE_FORMAT& Format, int& Width,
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
  TNearViewJobs FNearViewJobs;
  fmx::TTimer* FViewPlaceTimer = nullptr;
};

}  // namespace pictures
