#include "pictures/FMX.Windows.TolvexPictures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "listview/FMX.TolvexHelper.hpp"
#include "pictures/EXIFParsing.hpp"
#include "pictures/ImgSize.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "platform/winshell/ShellImages.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "shell/FMX.Windows.TolvexFilesystemHelpers.hpp"

namespace pictures {

using listview::TTolvexItemPicture;
using listview::TTolvexItemText;
using listview::TTolvexItemTextMultiLine;
using shell::TTolvexFileItemTextProperties;

namespace {

constexpr uint32_t FolderBit = winshell::SFGAO_FOLDER;
const String LoadingText = u"Loading...";
const String UnreadableText = u"Picture cannot be read";

// The picture icon fitted into the thumbnail box, for a picture that does not decode; false when
// it cannot be drawn.
bool UnreadablePictureIcon(int boxW, int boxH, fmx::TBitmap& bitmap, int& scaledW, int& scaledH) {
  const int side = std::max(1, std::min(boxW, boxH) / 2);
  winshell::HBITMAP icon = winshell::DrawShellIcon(winshell::siPicture, side, side);
  if (!icon) return false;
  rtl::TMemoryStream stream;
  const bool made = shell::HBitmapToScaledImageStream(icon, winshell::FIF_PNG, 0, &stream, boxW, boxH, true, scaledW,
                                                      scaledH) &&
                    stream.Size() > 0;
  winshell::DeleteObject(icon);
  if (!made) return false;
  stream.SetPosition(0);
  try {
    bitmap.LoadFromStream(stream);
  } catch (const rtl::Exception&) {
    return false;
  }
  return true;
}

void ApplyTextLayout(TTolvexItemText* text, const TTolvexFileItemTextProperties& p) {
  text->Font.Assign(p.Font);
  text->Position = fmx::TPointF{float(p.X), float(p.Y)};
  text->Align = p.Align;
  text->SetAnimation(p.MakeAnimation());
}

String SizeText(int32_t w, int32_t h) { return rtl::IntToStr(w) + u" x " + rtl::IntToStr(h); }

// The header-read size of a picture; 0 x 0 where it cannot be read.
void PreReadSize(const String& fileName, FREE_IMAGE_FORMAT format, int& w, int& h) {
  w = h = 0;
  bool ok = true;
  switch (format) {
    case 2: ok = GetJPEGSize(fileName, w, h); break;
    case 13: ok = GetPNGSize(fileName, w, h); break;
    case 25: ok = GetGIFSize(fileName, w, h); break;
    case 0: ok = GetBMPSize(fileName, w, h); break;
    default: break;
  }
  if (!ok) w = h = 0;
}

// Makes the thumbnail of fileName again (as the PNG the row was first drawn from) for a row that
// comes back near the view; far from it the row keeps no pixels. With `listed`, only from that file:
// none when another stands at its name now.
std::function<std::unique_ptr<rtl::TStream>()> ThumbnailReload(const String& fileName, int boxW, int boxH,
                                                               const winshell::TFileIdentity* listed) {
  const std::optional<winshell::TFileIdentity> identity =
      listed ? std::optional<winshell::TFileIdentity>(*listed) : std::nullopt;
  return [fileName, boxW, boxH, identity]() -> std::unique_ptr<rtl::TStream> {
    auto stream = std::make_unique<rtl::TMemoryStream>();
    FREE_IMAGE_FORMAT format = -1;
    int w = 0, h = 0, sw = 0, sh = 0;
    if (!shell::FileToScaledImageStream(fileName, winshell::FIF_PNG, stream.get(), boxW, boxH, true, format, w, h, sw,
                                        sh, identity ? &*identity : nullptr) ||
        stream->Size() == 0)
      return nullptr;
    return stream;
  };
}

void SetThemeText(TTolvexFileItemTextProperties& p, float size, int y, fmx::TAlphaColor color) {
  p.Font.Size = size;
  p.Font.Style = fmx::fsBold;
  p.Font.Color = color;
  p.Y = y;
  p.Visible = true;
}

void SetFileNameAbove(TTolvexFileItemTextProperties& p, fmx::TAlphaColor color) {
  SetThemeText(p, 18, 3, color);
  p.X = 1;
  p.ColumnIndex = 0;
  p.Align = listview::taSpanToRight;
  p.WordWrap = false;
}

// What the pool's queue holds for a job waiting in TNearViewJobs.
class TNearViewTicket : public shell::TObject {};

}  // namespace

TTolvexPictureItemProperties::TTolvexPictureItemProperties(TTolvexPictures* parent)
    : shell::TTolvexFileItemProperties(parent), Parent(parent) {
  SetItemHeight(260);
}

TTolvexPictures::TTolvexPictures(fmx::TFmxObject* AOwner) : shell::TTolvexFilesystem(AOwner) {
  FItemPictureProperties = std::make_unique<TTolvexPictureItemProperties>(this);
  SetDefaultBlackColorTheme();
  OnPictureReload = [this](TTolvexItem* Row, TTolvexItemPicture* Picture) { return PostPictureReload(Row, Picture); };
  // While jobs wait, the workers are told where the view is (after Home, End, scrolling).
  FViewPlaceTimer = new fmx::TTimer(this);
  FViewPlaceTimer->SetEnabled(false);
  // At the pace of the list view's intake (one object a frame), so that its queue never runs dry
  // while results wait.
  FViewPlaceTimer->SetInterval(15);
  FViewPlaceTimer->OnTimer = [this](fmx::TFmxObject*) {
    PublishViewPlace();
    DropDeadJobs();
    FeedInQueue();
    // The pool's progress markers: taken here, so that they do not pile up while the user scrolls;
    // the timer runs until every job handed over has ended and its results went on.
    bool working = false;
    if (FPictureLoaderThread) {
      FPictureLoaderThread->CheckIncomingResults();
      working = !FPictureLoaderThread->WorkFinished();
    }
    if (!working && FNearViewJobs.Count() == 0 && PictureResultsWaiting() == 0) FViewPlaceTimer->SetEnabled(false);
  };
}

TTolvexPictures::~TTolvexPictures() {
  FViewPlaceTimer->SetEnabled(false);
  StopPictureLoaderThreads();
}

bool TTolvexPictures::RowsInSight(int32_t& First, int32_t& Last) {
  if (Items.Count() == 0 || !Display) return false;
  const float w = Display->Width(), h = Display->Height();
  // A row in sight: the one at the middle of the view; between tiles or below short lists, one at a
  // few other points.
  TTolvexItem* found = nullptr;
  for (float fy : {0.5f, 0.25f, 0.75f, 0.05f, 0.95f}) {
    for (float fx : {0.5f, 0.05f, 0.95f})
      if ((found = ItemAtPos(w * fx, h * fy))) break;
    if (found) break;
  }
  if (!found) return false;
  // From it up and down the list while rows are in sight (tiles of a line may lie out of it beside
  // others that are in it: the walk ends after a few lines out of sight).
  auto inSight = [&](int32_t i) {
    TTolvexItem* row = Items[i];
    const float y = row->GetY();
    return y + float(row->Height) > 0 && y < h;
  };
  constexpr int MissesToStop = 64;
  const int32_t at = found->Index;
  First = Last = at;
  for (int32_t i = at - 1, misses = 0; i >= 0 && misses < MissesToStop; --i) {
    if (inSight(i)) {
      First = i;
      misses = 0;
    } else {
      ++misses;
    }
  }
  for (int32_t i = at + 1, misses = 0; i < Items.Count() && misses < MissesToStop; ++i) {
    if (inSight(i)) {
      Last = i;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return true;
}

void TTolvexPictures::PublishViewPlace() {
  int32_t first = 0, last = 0;
  if (!RowsInSight(first, last)) return;
  FNearViewJobs.SetViewRows(first, last);
  FNearPictures.SetViewRows(first, last);
  FNearTexts.SetViewRows(first, last);
}

void TTolvexPictures::PostResult(int64_t Place, listview::TTolvexItemCustom* Result) {
  std::unique_ptr<listview::TTolvexItemCustom> result(Result);
  if (dynamic_cast<TTolvexItemPicture*>(Result)) FNearPictures.Add(Place, std::move(result));
  else FNearTexts.Add(Place, std::move(result));
}

void TTolvexPictures::ParseInQueue() {
  PublishViewPlace();
  FeedInQueue();
  shell::TTolvexFilesystem::ParseInQueue();
}

void TTolvexPictures::ParseInQueueAll() {
  PublishViewPlace();
  FeedInQueue(SIZE_MAX);
  shell::TTolvexFilesystem::ParseInQueueAll();
}

void TTolvexPictures::FeedInQueue(size_t Ahead) {
  // The thumbnails nearest the rows in sight first (a row's texts after the thumbnails of the rows
  // as near as it); those of rows out of sight only once no job of a row in sight remains.
  const bool sightWorking = FNearViewJobs.AnyInSight();
  while (size_t(InQueue->Count()) < Ahead) {
    int64_t pictures = FNearPictures.NearestDistance();
    const int64_t texts = FNearTexts.NearestDistance();
    if (pictures > 0 && sightWorking) pictures = -1;
    if (pictures < 0 && texts < 0) return;
    auto& from = pictures >= 0 && (texts < 0 || pictures <= texts) ? FNearPictures : FNearTexts;
    std::unique_ptr<listview::TTolvexItemCustom> result = from.TakeNearest();
    if (result) InQueue->Add(result.release());
  }
}

void TTolvexPictures::DropDeadJobs() {
  const int32_t listing = CurrentListingID.load();
  // Every row queued so far has been taken in (or refused): a first job whose row is not alive
  // belongs to a row freed meanwhile.
  const bool rowsTakenIn = InQueue->Count() == 0;
  TTolvexItemPicture probe;
  auto alive = [&](TTolvexItem* row, const rtl::TGUID& guid) {
    probe.Parent = row;
    probe.ParentGUID = guid;
    return ItemParentExists(&probe);
  };
  FNearViewJobs.Drop([&](int64_t, shell::TObject& job) {
    if (auto* work = dynamic_cast<TPictureLoaderThreadWork*>(&job))
      return work->ListingID != listing || (rowsTakenIn && !alive(work->ParentTolvexItem, work->ParentGUID));
    auto* again = dynamic_cast<TPictureReloadWork*>(&job);
    if (!again) return false;
    if (again->ListingID != listing || !alive(again->ParentTolvexItem, again->ParentGUID)) return true;
    TTolvexItem* row = again->ParentTolvexItem;
    if (again->PictureIndex < 0 || again->PictureIndex >= row->PictureItems.Count()) return true;
    TTolvexItemPicture* picture = row->PictureItems[again->PictureIndex];
    // What the list view checks when the pixels arrive (TakeReloadedPixels).
    return picture->ReloadTicket != again->Ticket || row->LayersAway || !picture->Layer;
  });
  auto earlier = [&](int64_t, listview::TTolvexItemCustom& result) {
    auto* d = dynamic_cast<listview::TTolvexItemData*>(&result);
    return d && d->ListingID != listing;
  };
  // Pixels made again that the list view would not take: the row is gone, far again (it gave its
  // layers back) or asked anew.
  FNearPictures.Drop([&](int64_t place, listview::TTolvexItemCustom& result) {
    if (earlier(place, result)) return true;
    auto* pixels = dynamic_cast<TTolvexItemPicture*>(&result);
    if (!pixels || pixels->ReloadedFor == 0) return false;
    if (!alive(pixels->Parent, pixels->ParentGUID)) return true;
    TTolvexItem* row = pixels->Parent;
    if (pixels->Index < 0 || pixels->Index >= row->PictureItems.Count()) return true;
    TTolvexItemPicture* picture = row->PictureItems[pixels->Index];
    return picture->ReloadTicket != pixels->ReloadedFor || row->LayersAway || !picture->Layer;
  });
  FNearTexts.Drop(earlier);
  probe.Parent = nullptr;
  // A first thumbnail waiting for a row the view has left keeps no pixels: the row makes them again
  // when it comes near.
  FNearPictures.Visit([](bool near, listview::TTolvexItemCustom& result) {
    auto* picture = dynamic_cast<TTolvexItemPicture*>(&result);
    if (!near && picture && picture->ReloadedFor == 0) picture->ReleasePixels();
  });
}

size_t TTolvexPictures::PicturePixelsWaiting() {
  size_t count = 0;
  FNearPictures.Visit([&](bool, listview::TTolvexItemCustom& result) {
    auto* picture = dynamic_cast<TTolvexItemPicture*>(&result);
    count += picture && (picture->Bitmap || picture->BitmapStream || picture->BitmapSurface);
  });
  return count;
}

void TTolvexPictures::HandToPool(int64_t Place, std::unique_ptr<shell::TObject> Job) {
  if (!FPictureLoaderThread) return;
  FNearViewJobs.Add(Place, std::move(Job));
  FPictureLoaderThread->AddWork(new TNearViewTicket());
  if (!FViewPlaceTimer->Enabled()) {
    PublishViewPlace();
    FViewPlaceTimer->SetEnabled(true);
  }
}

String TTolvexPictures::GetFileTypeString(FREE_IMAGE_FORMAT Format) {
  static const char16_t* const Names[] = {
      u"Windows or OS/2 Bitmap", u"Windows Icon", u"JPEG - JFIF Compliant", u"JPEG Network Graphics",
      u"C64 Koala Graphics", u"IFF Interleaved Bitmap", u"Multiple Network Graphics", u"Portable Bitmap (ASCII)",
      u"Portable Bitmap (RAW)", u"Kodak PhotoCD", u"Zsoft Paintbrush", u"Portable Greymap (ASCII)",
      u"Portable Greymap (RAW)", u"Portable Network Graphics", u"Portable Pixelmap (ASCII)", u"Portable Pixelmap (RAW)",
      u"Sun Raster Image", u"Truevision Targa", u"Tagged Image File Format", u"Wireless Bitmap", u"Adobe Photoshop",
      u"Dr. Halo", u"X11 Bitmap Format", u"X11 Pixmap Format", u"DirectX Surface", u"Graphics Interchange Format",
      u"High Dynamic Range", u"Raw fax format CCITT G.3", u"Silicon Graphics SGI image format", u"ILM OpenEXR",
      u"JPEG-2000 codestream", u"JPEG-2000 File Format", u"Portable Floatmap", u"Macintosh PICT", u"RAW camera image"};
  if (Format < 0 || Format > 34) return u"Unknown picture format";
  return Names[Format];
}

String TTolvexPictures::GetCompressionModeString(FREE_IMAGE_FORMAT Format) {
  if (Format < 0 || Format > 34) return String();
  switch (Format) {
    case 2: case 3: case 9: case 29: case 30: case 31: return u"(lossy)";
    default: return u"(lossless)";
  }
}

void TTolvexPictures::NeedDataClass(const TItemIDList* Item, const String&, TTolvexFileData*& FileData) {
  FileData = nullptr;
  if (OnNeedDataClass) OnNeedDataClass(this, Item, Item ? shell::PIDLToPath(Item) : String(), FileData);
  if (!FileData) FileData = new TTolvexPictureData();
}

bool TTolvexPictures::AddItem(PItemIDList Item, const String& ItemName, uint32_t Attributes, int32_t ListingID,
                              TTolvexFileData* FileData) {
  if (Attributes & FolderBit) {
    if (ShowFolders) return shell::TTolvexFilesystem::AddItem(std::move(Item), ItemName, Attributes, ListingID, FileData);
    delete FileData;  // the view owns what it is handed, added or not
    return false;
  }
  const String path = Item ? shell::PIDLToPath(Item.get()) : String();
  if (FileData) {
    // A list handed in with its data object belongs to that object.
    if (!FileData->PIDL) FileData->PIDL = std::move(Item);
  }
  Item.reset();
  return AddItem(path, ItemName, Attributes, ListingID, FileData);
}

int32_t TTolvexPictures::PictureRowHeight(int32_t Width, int32_t Height) const {
  const auto& I = FItemPictureProperties->Icon;
  if (!AutoAdjustItemHeightToPicture || Height <= 0 || Width <= 0) return FItemPictureProperties->ItemHeight();
  double ratio = std::min(double(I.Width) / Width, double(I.Height) / Height);
  if (Width < int(std::trunc(I.Width * Scale)) && Height < int(std::trunc(I.Height * Scale))) ratio = 1;
  const int32_t h = int32_t(std::lround(Height * ratio)) + int32_t(std::lround(I.Y * 2.0)) + 4;
  return std::max(h, 120);
}

bool TTolvexPictures::AddItem(const String& FileName, const String&, uint32_t Attributes, int32_t,
                              TTolvexFileData* FileData) {
  // The view owns the data object from here on: it ends in the row or is freed.
  std::unique_ptr<TTolvexFileData> dataGuard(FileData);
  if (FileName.empty() || !winshell::FileExists(FileName)) return false;
  // A handler of the row's events may end the listing ("Clear all" pressed while it asks the user,
  // or another listing started): the row it was asked about then goes nowhere.
  const int32_t listing = CurrentListingID;
  if (OnCanAdd) {
    bool add = true;
    OnCanAdd(this, nullptr, FileName, false, add);
    if (!add || listing != CurrentListingID) return false;
  }
  // The file the row stands for, known before anything is read of it: only its bytes are decoded.
  winshell::TFileIdentity identity;
  const bool known = winshell::IdentityOfPath(winshell::PathToOS(FileName), false, identity);
  const winshell::TFileIdentity* listed = known ? &identity : nullptr;
  FREE_IMAGE_FORMAT format = shell::GetImageFileFormat(FileName);
  if (format == -1) return false;
  int width = 0, height = 0;
  PreReadSize(FileName, format, width, height);
  auto& P = *FItemPictureProperties;
  const bool threaded = FMultiThreadedPictureLoading;
  std::unique_ptr<TPictureLoaderThreadWork> job;
  std::unique_ptr<fmx::TBitmap> bitmap;
  int scaledW = 0, scaledH = 0;
  if (threaded) {
    job = MakePictureJob(FileName);
  } else {
    bitmap = DecodeThumbnail(FileName, listed, format, width, height, scaledW, scaledH);
    if (!bitmap) return false;
  }
  auto row = std::make_unique<TTolvexItem>();
  if (!dataGuard) {
    PItemIDList pidl = shell::PathToPIDL(FileName);
    TTolvexFileData* raw = nullptr;
    NeedDataClass(pidl.get(), FileName, raw);
    dataGuard.reset(raw);
    if (pidl) GetFileData(std::move(pidl), dataGuard.get());
    if (OnAddItemFileData) OnAddItemFileData(this, dataGuard.get());
    if (listing != CurrentListingID) return false;
  }
  TTolvexFileData* data = dataGuard.release();
  row->ListingID = listing;
  row->Data = data;
  row->AutoFreeData = true;
  data->FileName = FileName;
  data->HasIdentity = known;
  data->Identity = identity;
  if (auto* pd = dynamic_cast<TTolvexPictureData*>(data)) {
    pd->Width = width;
    pd->Height = height;
    pd->Format = format;
  }
  data->SHAttributes = Attributes;
  data->Description = GetFileTypeString(format);
  data->IsFolder = (Attributes & FolderBit) != 0;
  shell::GetFileSizeAndDate(FileName, data->Size, data->FileDate);
  const String compression = GetCompressionModeString(format);
  if (!compression.empty()) data->Description += u" " + compression;
  row->Height = float(PictureRowHeight(width, height));

  int32_t textsBefore = 0;
  if (P.FileName.Visible) {
    auto* t = row->AddText(rtl::ExtractFileName(FileName));
    ApplyTextLayout(t, P.FileName);
    t->ColumnIndex = P.FileName.ColumnIndex;
    t->WordWrap = P.FileName.WordWrap;
    t->MaxLines = P.FileName.MaxLines;
    t->AdjustItemHeightToFit = P.AutoAdjustHeightToFitFileName;
    ++textsBefore;
  }
  if (P.Description.Visible && !data->Description.empty()) {
    ApplyTextLayout(row->AddText(data->Description), P.Description);
    ++textsBefore;
  }
  if (P.Dimensions.Visible) ApplyTextLayout(row->AddText(threaded ? LoadingText : SizeText(width, height)), P.Dimensions);
  if (P.Size.Visible && !data->IsFolder) ApplyTextLayout(row->AddText(listview::FormatByteSize(data->Size)), P.Size);
  if (P.DateTime.Visible && data->FileDate != 0) ApplyTextLayout(row->AddText(shell::DateTimeToStr(data->FileDate)), P.DateTime);
  if (P.Icon.Visible && !threaded) {
    auto* pic = row->AddPicture(bitmap.release());
    pic->Reload = ThumbnailReload(FileName, int(std::trunc(P.Icon.Width * Scale)), int(std::trunc(P.Icon.Height * Scale)),
                                  listed);
    pic->Position = ThumbnailPosition(scaledW, scaledH);
    pic->Align = P.Icon.Align;
    pic->SetAnimation(P.Icon.MakeAnimation());
  }
  if (OnAddFileItem) {
    OnAddFileItem(this, row.get(), data);
    if (listing != CurrentListingID) return false;
  }
  TTolvexItem* r = row.release();
  InQueue->Add(r);
  // The row's place once taken in: behind the rows listed and queued before it (what else waits in
  // the queue takes no place).
  if (job) PostPictureJob(std::move(job), r, textsBefore, int64_t(Items.Count()) + InQueue->RowCount() - 1);
  ++FileCount;
  return true;
}

std::unique_ptr<TPictureLoaderThreadWork> TTolvexPictures::MakePictureJob(const String& FileName) {
  auto& P = *FItemPictureProperties;
  StartPictureLoaderThreads();
  auto job = std::make_unique<TPictureLoaderThreadWork>();
  job->FileName = FileName;
  job->ListingID = CurrentListingID;
  job->Align = P.Icon.Align;
  job->X = P.Icon.X;
  job->Y = P.Icon.Y;
  job->Animation = P.Icon.Animation;
  job->AnimationX = P.Icon.AnimationX;
  job->AnimationY = P.Icon.AnimationY;
  job->AnimationDuration = P.Icon.AnimationDuration;
  job->TextAnimation = P.Dimensions.Animation;
  job->TextAnimationX = P.Dimensions.AnimationX;
  job->TextAnimationY = P.Dimensions.AnimationY;
  job->TextAnimationDuration = P.Dimensions.AnimationDuration;
  job->DimensionsVisible = P.Dimensions.Visible;
  job->EXIFVisible = P.EXIF.Visible;
  job->EXIFTextAnimation = P.EXIF.Animation;
  job->EXIFTextAnimationX = P.EXIF.AnimationX;
  job->EXIFTextAnimationY = P.EXIF.AnimationY;
  job->EXIFTextAnimationDuration = P.EXIF.AnimationDuration;
  return job;
}

void TTolvexPictures::PostPictureJob(std::unique_ptr<TPictureLoaderThreadWork> Job, TTolvexItem* Row,
                                     int32_t DimensionsIndex, int64_t Place) {
  Job->ParentTolvexItem = Row;
  Job->ParentGUID = Row->GUID;
  if (const auto* data = dynamic_cast<const shell::TTolvexFileData*>(Row->Data)) {
    Job->HasIdentity = data->HasIdentity;
    Job->Identity = data->Identity;
  }
  Job->DimensionsIndex = DimensionsIndex;
  Job->Place = Place;
  HandToPool(Place, std::move(Job));
}

std::unique_ptr<fmx::TBitmap> TTolvexPictures::DecodeThumbnail(const String& FileName,
                                                               const winshell::TFileIdentity* Listed,
                                                               FREE_IMAGE_FORMAT& Format, int& Width, int& Height,
                                                               int& ScaledWidth, int& ScaledHeight) {
  auto& P = *FItemPictureProperties;
  rtl::TMemoryStream stream;
  if (!shell::FileToScaledImageStream(FileName, winshell::FIF_PNG, &stream, int(std::trunc(P.Icon.Width * Scale)),
                                      int(std::trunc(P.Icon.Height * Scale)), true, Format, Width, Height, ScaledWidth,
                                      ScaledHeight, Listed))
    return nullptr;
  stream.SetPosition(0);
  auto bitmap = std::make_unique<fmx::TBitmap>();
  try {
    bitmap->LoadFromStream(stream);
  } catch (const rtl::Exception&) {
    return nullptr;
  }
  return bitmap;
}

fmx::TPointF TTolvexPictures::ThumbnailPosition(int ScaledWidth, int ScaledHeight) const {
  auto& I = FItemPictureProperties->Icon;
  const double S = Scale;
  if (!I.CenterAbsolute) return fmx::TPointF{float(I.X), float(I.Y)};
  return fmx::TPointF{float((std::trunc(I.Width * S) - ScaledWidth) / 2.0 / S + I.X),
                      float((std::trunc(I.Height * S) - ScaledHeight) / 2.0 / S + I.Y)};
}

void TTolvexPictures::UpdateItem(TTolvexItem* Item, const TItemIDList* NewPIDL) {
  auto* data = Item ? dynamic_cast<TTolvexPictureData*>(Item->Data) : nullptr;
  if (!data) {
    shell::TTolvexFilesystem::UpdateItem(Item, NewPIDL);
    return;
  }
  const String path = NewPIDL ? shell::PIDLToPath(NewPIDL) : String();
  // A file that is gone or no longer a picture keeps its row as it is: the notifier removes rows.
  if (path.empty() || !winshell::FileExists(path)) return;
  winshell::TFileIdentity identity;
  const bool known = winshell::IdentityOfPath(winshell::PathToOS(path), false, identity);
  const winshell::TFileIdentity* listed = known ? &identity : nullptr;
  FREE_IMAGE_FORMAT format = shell::GetImageFileFormat(path);
  if (format == -1) return;
  auto& P = *FItemPictureProperties;
  const bool threaded = FMultiThreadedPictureLoading;
  int width = 0, height = 0, scaledW = 0, scaledH = 0;
  PreReadSize(path, format, width, height);
  std::unique_ptr<fmx::TBitmap> bitmap;
  if (!threaded && P.Icon.Visible) bitmap = DecodeThumbnail(path, listed, format, width, height, scaledW, scaledH);
  data->FileName = path;
  data->HasIdentity = known;  // the row shows what was at its name when it was looked at
  data->Identity = identity;
  data->Width = width;
  data->Height = height;
  data->Format = format;
  data->Description = GetFileTypeString(format);
  const String compression = GetCompressionModeString(format);
  if (!compression.empty()) data->Description += u" " + compression;
  shell::GetFileSizeAndDate(path, data->Size, data->FileDate);
  if (AutoAdjustItemHeightToPicture) {
    // The tile takes the new picture's height; its resting height, which the thumbnail is centred
    // in, goes with it, as a fresh listing sets both.
    Item->Height = int32_t(std::trunc(PictureRowHeight(width, height) * Scale));
    Item->HeightOriginal = Item->Height;
  }

  // The texts in the order the row was built with; a text the row does not carry is not addressed.
  int ti = 0, textsBefore = 0;
  auto next = [&](bool present) -> TTolvexItemText* {
    if (!present || ti >= Item->TextItems.Count()) return nullptr;
    return Item->TextItems[ti++];
  };
  auto rewrite = [&](TTolvexItemText* t, const String& text, const TTolvexFileItemTextProperties& p) {
    if (!t) return;
    t->Text = text;
    ApplyTextLayout(t, p);
    t->ColumnIndex = p.ColumnIndex;
    t->Font.Size = float(std::trunc(t->Font.Size * Scale));  // as the list view scaled the row's texts
  };
  if (auto* t = next(P.FileName.Visible)) {
    rewrite(t, rtl::ExtractFileName(path), P.FileName);
    ++textsBefore;
  }
  if (auto* t = next(P.Description.Visible && !data->Description.empty())) {
    rewrite(t, data->Description, P.Description);
    ++textsBefore;
  }
  rewrite(next(P.Dimensions.Visible), threaded ? LoadingText : SizeText(width, height), P.Dimensions);
  rewrite(next(P.Size.Visible), listview::FormatByteSize(data->Size), P.Size);
  rewrite(next(P.DateTime.Visible && data->FileDate != 0), shell::DateTimeToStr(data->FileDate), P.DateTime);
  if (bitmap && Item->PictureItems.Count() > 0) {
    auto* pic = Item->PictureItems[0];
    pic->Bitmap = std::move(bitmap);
    pic->BitmapStream.reset();
    pic->Reload = ThumbnailReload(path, int(std::trunc(P.Icon.Width * Scale)), int(std::trunc(P.Icon.Height * Scale)),
                                  listed);
    pic->Position = ThumbnailPosition(scaledW, scaledH);
  }
  if (OnAddFileItem) OnAddFileItem(this, Item, data);
  Item->ReDraw(true);
  if (threaded) {
    auto job = MakePictureJob(path);
    job->ListingID = CurrentListingID;
    PostPictureJob(std::move(job), Item, textsBefore, Item->Index);
  }
}

bool TTolvexPictures::AddItem(fmx::TBitmap* Picture, const String& Caption, const String& Description) {
  std::unique_ptr<fmx::TBitmap> picture(Picture);
  if (!picture) return false;
  auto& P = *FItemPictureProperties;
  const double S = Scale;
  auto row = std::make_unique<TTolvexItem>();
  TTolvexFileData* raw = nullptr;
  NeedDataClass(nullptr, String(), raw);
  row->Data = raw;
  row->AutoFreeData = true;
  row->Height = float(std::max(picture->Height() + 4, P.Icon.Height + 4));
  const int w = picture->Width(), h = picture->Height();
  if (auto* pd = dynamic_cast<TTolvexPictureData*>(raw)) {
    pd->Width = w;
    pd->Height = h;
  }
  raw->Name = Caption;
  raw->Description = Description;
  if (P.FileName.Visible) {
    auto* t = row->AddText(rtl::ExtractFileName(Caption));
    ApplyTextLayout(t, P.FileName);
    t->ColumnIndex = P.FileName.ColumnIndex;
    t->WordWrap = P.FileName.WordWrap;
    t->MaxLines = P.FileName.MaxLines;
    t->AdjustItemHeightToFit = P.AutoAdjustHeightToFitFileName;
  }
  if (P.Description.Visible && !Description.empty()) ApplyTextLayout(row->AddText(Description), P.Description);
  if (P.Dimensions.Visible) ApplyTextLayout(row->AddText(SizeText(w, h)), P.Dimensions);
  if (P.Icon.Visible && w > 0 && h > 0) {
    const int boxW = int(std::trunc(P.Icon.Width * S)), boxH = int(std::trunc(P.Icon.Height * S));
    double g = (double(boxW) / w > double(boxH) / h) ? double(boxH) / h : double(boxW) / w;
    if (w < boxW && h < boxH) g = 1;
    const int nw = std::max(1, int(std::lround(w * g))), nh = std::max(1, int(std::lround(g * h)));
    if (nw != w || nh != h) {
      auto scaled = std::make_unique<fmx::TBitmap>(nw, nh);
      if (scaled->Canvas().BeginScene()) {
        scaled->Canvas().DrawBitmap(*picture, fmx::TRectF(0, 0, float(w), float(h)),
                                    fmx::TRectF(0, 0, float(nw), float(nh)), 1, false);
        scaled->Canvas().EndScene();
      }
      picture = std::move(scaled);
    }
    auto* pic = row->AddPicture(picture.release());
    if (P.Icon.CenterAbsolute)
      pic->Position = fmx::TPointF{float((boxW - nw) / 2.0 / S + P.Icon.X), float((boxH - nh) / 2.0 / S + P.Icon.Y)};
    else
      pic->Position = fmx::TPointF{float(P.Icon.X), float(P.Icon.Y)};
    pic->Align = P.Icon.Align;
    pic->SetAnimation(P.Icon.MakeAnimation());
  }
  TTolvexItem* r = row.release();
  if (OnAddFileItem) OnAddFileItem(this, r, raw);
  InQueue->Add(r);
  return true;
}

void TTolvexPictures::SetMultiThreadedPictureLoading(bool value) {
  FMultiThreadedPictureLoading = value;
  if (!value) StopPictureLoaderThreads();
}

void TTolvexPictures::StartPictureLoaderThreads() {
  if (FPictureLoaderThread) return;
  auto& P = *FItemPictureProperties;
  auto pool = std::make_unique<shell::TMultiThread2>();
  pool->AutoFreeParameters = true;
  auto* params = new TPictureLoaderThreadParameters();
  params->PictureWidth = int(std::trunc(P.Icon.Width * Scale));
  params->PictureHeight = int(std::trunc(P.Icon.Height * Scale));
  params->CenterIconsAbsolute = P.Icon.CenterAbsolute;
  params->TolvexPictures = this;
  params->DimensionsFont.Assign(P.Dimensions.Font);
  params->DimensionsPosX = P.Dimensions.X;
  params->DimensionsPosY = P.Dimensions.Y;
  params->EXIFFont.Assign(P.EXIF.Font);
  params->EXIFPosX = P.EXIF.X;
  params->EXIFPosY = P.EXIF.Y;
  params->Scale = Scale;
  pool->Parameters = params;
  pool->ThreadWorkerCallback = [this](shell::TMultiThreadThread* t, shell::TObject* p, shell::TObject*& d,
                                      shell::TObject*& r) { PictureLoaderThreadWorker(t, p, d, r); };
  pool->ThreadPriority = shell::tpLower;
  pool->Start();
  FPictureLoaderThread = std::move(pool);
}

bool TTolvexPictures::PostPictureReload(TTolvexItem* Row, TTolvexItemPicture* Picture) {
  if (FMultiThreadedPictureLoading) StartPictureLoaderThreads();
  if (!FPictureLoaderThread || !FPictureLoaderThread->Active()) return false;
  auto job = std::make_unique<TPictureReloadWork>();
  job->Reload = Picture->Reload;
  job->ParentTolvexItem = Row;
  job->ParentGUID = Row->GUID;
  job->ListingID = Row->ListingID;
  job->PictureIndex = Picture->Index;
  job->Ticket = Picture->ReloadTicket;
  job->Place = Row->Index;
  HandToPool(Row->Index, std::move(job));
  return true;
}

void TTolvexPictures::StopPictureLoaderThreads() {
  std::unique_ptr<shell::TMultiThread2> pool = std::move(FPictureLoaderThread);
  if (pool) {
    pool->Clear();
    pool->TerminateAllThreads();
  }
  FNearViewJobs.Clear();
  FNearPictures.Clear();
  FNearTexts.Clear();
}

void TTolvexPictures::Clear(bool Animate) {
  shell::TTolvexFilesystem::Clear(Animate);
  // The pool's tickets stay queued: a worker that takes one finds no job, and the pool's count of
  // work to do stays true, so the view's timer goes on until the jobs in hand have ended and their
  // results were dropped.
  FNearViewJobs.Clear();
  FNearPictures.Clear();
  FNearTexts.Clear();
}

void TTolvexPictures::ClearPictureLoaderThreadsWork() {
  if (FPictureLoaderThread) FPictureLoaderThread->Clear();
  FNearViewJobs.Clear();
  FNearPictures.Clear();
  FNearTexts.Clear();
}

void TTolvexPictures::PictureLoaderThreadWorker(shell::TMultiThreadThread* Thread, shell::TObject* Parameters,
                                                shell::TObject*& Data, shell::TObject*& Results) {
  auto* params = dynamic_cast<TPictureLoaderThreadParameters*>(Parameters);
  if (!params) return;
  auto* view = params->TolvexPictures;
  if (dynamic_cast<TNearViewTicket*>(Data)) {
    // The waiting job nearest the view; jobs of an earlier listing are dropped on the way (the list
    // view would discard what they post).
    int64_t place = 0;
    while (std::unique_ptr<shell::TObject> job = view->FNearViewJobs.TakeNearest(&place)) {
      // Its results are posted before it counts as ended (see FeedInQueue).
      struct TEnd {
        TNearViewJobs& Jobs;
        int64_t Place;
        ~TEnd() { Jobs.Finished(Place); }
      } end{view->FNearViewJobs, place};
      auto* work = dynamic_cast<TPictureLoaderThreadWork*>(job.get());
      auto* again = dynamic_cast<TPictureReloadWork*>(job.get());
      const int32_t listing = work ? work->ListingID : again ? again->ListingID : 0;
      if (listing != view->CurrentListingID.load()) continue;
      shell::TObject* data = job.get();
      PictureLoaderThreadWorker(Thread, Parameters, data, Results);
      return;
    }
    return;
  }
  if (auto* again = dynamic_cast<TPictureReloadWork*>(Data)) {
    // Only the pixels travel back: the row's picture keeps its place and is not animated again.
    auto pixels = std::make_unique<TTolvexItemPicture>();
    pixels->BitmapStream = again->Reload ? again->Reload() : nullptr;
    if (!pixels->BitmapStream) return;  // the awaiting picture stays empty, as a failed reload here would
    pixels->Parent = again->ParentTolvexItem;
    pixels->ParentGUID = again->ParentGUID;
    pixels->ListingID = again->ListingID;
    pixels->Index = again->PictureIndex;
    pixels->ReloadedFor = again->Ticket;
    view->PostResult(again->Place, pixels.release());
    return;
  }
  auto* job = dynamic_cast<TPictureLoaderThreadWork*>(Data);
  if (!job) return;
  rtl::TMemoryStream stream;
  FREE_IMAGE_FORMAT format = -1;
  int w = 0, h = 0, sw = 0, sh = 0;
  const winshell::TFileIdentity* listed = job->HasIdentity ? &job->Identity : nullptr;
  bool ok = shell::FileToScaledImageStream(job->FileName, winshell::FIF_PNG, &stream, params->PictureWidth,
                                           params->PictureHeight, true, format, w, h, sw, sh, listed) &&
            stream.Size() > 0;
  // Pixels are made only for a row in or near sight: a row far from it gets its thumbnail made again
  // when it comes near (Reload), as a row that went far does, so that a listing of thousands of
  // pictures holds the thumbnails of the rows around the view, not those of the whole folder.
  std::unique_ptr<fmx::TBitmap> bitmap;
  if (ok && view->FNearPictures.NearSight(job->Place)) {
    bitmap = std::make_unique<fmx::TBitmap>();
    stream.SetPosition(0);
    try {
      bitmap->LoadFromStream(stream);
    } catch (const rtl::Exception&) {
      ok = false;
    }
  }
  stream.Clear();
  // A picture that does not decode ends with the picture icon and a text in the place of
  // "Loading...", so that its row comes to rest instead of looking as if it were still loading.
  if (!ok) {
    bitmap = std::make_unique<fmx::TBitmap>();
    if (!UnreadablePictureIcon(params->PictureWidth, params->PictureHeight, *bitmap, sw, sh)) bitmap.reset();
  }
  auto* pic = new TTolvexItemPicture();
  pic->Parent = job->ParentTolvexItem;
  pic->ParentGUID = job->ParentGUID;
  pic->Index = job->PictureIndex;
  pic->ListingID = job->ListingID;
  pic->PaddingX = pic->PaddingY = 0;
  pic->Align = job->Align;
  if (params->CenterIconsAbsolute)
    pic->Position = fmx::TPointF{float((params->PictureWidth - sw) / 2.0 / params->Scale + job->X),
                                 float((params->PictureHeight - sh) / 2.0 / params->Scale + job->Y)};
  else
    pic->Position = fmx::TPointF{float(job->X), float(job->Y)};
  pic->SetAnimation(listview::CreateItemAnimation(job->Animation, job->AnimationX, job->AnimationY, job->AnimationDuration));
  pic->Bitmap = std::move(bitmap);
  if (ok) pic->Reload = ThumbnailReload(job->FileName, params->PictureWidth, params->PictureHeight, listed);
  view->PostResult(job->Place, pic);
  if (job->DimensionsVisible) {
    auto* t = new TTolvexItemText();
    t->Parent = job->ParentTolvexItem;
    t->ParentGUID = job->ParentGUID;
    t->ListingID = job->ListingID;
    t->Index = job->DimensionsIndex;
    t->Text = ok ? SizeText(w, h) : UnreadableText;
    t->AnimState = listview::asStarting;
    t->Font.Assign(params->DimensionsFont);
    t->Position = fmx::TPointF{float(params->DimensionsPosX), float(params->DimensionsPosY)};
    t->SetAnimation(listview::CreateItemAnimation(job->TextAnimation, job->TextAnimationX, job->TextAnimationY,
                                                  job->TextAnimationDuration));
    view->PostResult(job->Place, t);
  }
  if (!job->EXIFVisible || !ok) return;
  String summary;
  {
    TExifData exif;
    // From the file the row stands for alone.
    auto file = winshell::OpenFileForReading(job->FileName);
    winshell::TFileIdentity opened;
    if (file && (!listed || (winshell::IdentityOfDescriptor(file->Handle(), opened) &&
                             winshell::SameEntry(opened, *listed))))
      exif.LoadFromGraphic(*file);
    if (!exif.Empty()) ExifSummaryText(exif, summary);
  }
  if (summary.empty()) return;
  auto* m = new TTolvexItemTextMultiLine();
  m->Parent = job->ParentTolvexItem;
  m->ParentGUID = job->ParentGUID;
  m->ListingID = job->ListingID;
  m->Text.SetText(summary);
  m->Index = job->EXIFIndex;
  m->AnimState = listview::asStarting;
  m->Font.Assign(params->EXIFFont);
  m->Position = fmx::TPointF{float(params->EXIFPosX), float(params->EXIFPosY)};
  m->SetAnimation(listview::CreateItemAnimation(job->EXIFTextAnimation, job->EXIFTextAnimationX,
                                                job->EXIFTextAnimationY, job->EXIFTextAnimationDuration));
  view->PostResult(job->Place, m);
}

void TTolvexPictures::RenameItem(TTolvexItem* Item, const String& NewName) {
  if (!Item) return;
  if (!dynamic_cast<TTolvexPictureData*>(Item->Data)) {
    shell::TTolvexFilesystem::RenameItem(Item, NewName);
    return;
  }
  auto& P = *FItemPictureProperties;
  if (!P.FileName.Visible) return;
  auto* t = new TTolvexItemText();
  t->Parent = Item;
  t->ParentGUID = Item->GUID;
  t->ListingID = CurrentListingID;
  t->Text = NewName;
  t->Index = 0;
  t->AnimState = listview::asStarting;
  ApplyTextLayout(t, P.FileName);
  t->ColumnIndex = P.FileName.ColumnIndex;
  InQueue->Add(t);
}

void TTolvexPictures::ReSetItemDescription(TTolvexItem* Item, const String& NewDescription) {
  if (!Item) return;
  auto* base = dynamic_cast<TTolvexFileData*>(Item->Data);
  if (base && base->Description == NewDescription) return;
  auto* data = dynamic_cast<TTolvexPictureData*>(Item->Data);
  if (!data) {
    shell::TTolvexFilesystem::ReSetItemDescription(Item, NewDescription);
    return;
  }
  auto& P = *FItemPictureProperties;
  if (!P.Description.Visible) return;
  const String compression = GetCompressionModeString(shell::GetImageFileFormat(data->FileName));
  auto* t = new TTolvexItemText();
  t->Parent = Item;
  t->ParentGUID = Item->GUID;
  t->ListingID = CurrentListingID;
  t->Text = compression.empty() ? NewDescription : NewDescription + u" " + compression;
  t->Index = P.FileName.Visible ? 1 : 0;
  t->AnimState = listview::asStarting;
  ApplyTextLayout(t, P.Description);
  InQueue->Add(t);
}

// ---- themes

void TTolvexPictures::ApplyCommonThemePart(fmx::TAlphaColor Background, fmx::TAlphaColor TextColor) {
  auto& P = *FItemPictureProperties;
  if (Columns.Count() >= 1) Columns[0]->SetWidth(float(P.Icon.Width + 4));
  if (Columns.Count() >= 2) {
    Columns[1]->SetWidth(335);
    Columns[1]->SetCaption(u"Details");
  }
  SetBackgroundColor(Background);
  SetFileNameAbove(P.FileName, TextColor);
  P.FileName.Visible = true;
  const bool black = TextColor == 0xFFFFFFFF;
  SetThemeText(P.Description, 14, 29, black ? 0xFFFFFF00 : 0xFF000000);
  SetThemeText(P.Dimensions, 14, 47, TextColor);
  SetThemeText(P.Size, 14, 65, black ? 0xFF00FF00 : 0xFF000000);
  SetThemeText(P.DateTime, 14, 83, TextColor);
  SetThemeText(P.EXIF, 14, 102, TextColor);
  P.Icon.Width = P.Icon.Height = 256;
  P.Icon.Animation = listview::aZoom;
  ItemSelectionOptions().SetDefaultBlackColorTheme();
  P.SetItemHeight(260);
  ItemSpacingX = ItemSpacingY = 10;
  RefreshColumnLayout();
}

void TTolvexPictures::SetDefaultBlackColorTheme() {
  shell::TTolvexFilesystem::SetDefaultBlackColorTheme();
  ApplyCommonThemePart(0xFF000000, 0xFFFFFFFF);
}

void TTolvexPictures::SetDefaultWhiteColorTheme() {
  shell::TTolvexFilesystem::SetDefaultWhiteColorTheme();
  ApplyCommonThemePart(0xFFFFFFFF, 0xFF000000);
}

void TTolvexPictures::SetDefaultBlackColorThemeFileNameAbove() {
  SetDefaultBlackColorTheme();
  auto& P = *FItemPictureProperties;
  SetFileNameAbove(P.FileName, 0xFFFFFFFF);
  P.Icon.Width = 256;
  P.Icon.Height = 220;
  P.Icon.Y = 16;
  P.Icon.Animation = listview::aZoom;
}

void TTolvexPictures::SetDefaultWhiteColorThemeFileNameAbove() {
  SetDefaultWhiteColorTheme();
  auto& P = *FItemPictureProperties;
  SetFileNameAbove(P.FileName, 0xFF000000);
  P.Icon.Width = 256;
  P.Icon.Height = 220;
  P.Icon.X = 0;
  P.Icon.Y = 16;
  P.Icon.Animation = listview::aZoom;
}

void TTolvexPictures::SetDefaultWhiteColorIconViewTheme(int32_t IconSize) {
  shell::TTolvexFilesystem::SetDefaultWhiteColorIconViewTheme(IconSize);
  auto& P = *FItemPictureProperties;
  SetBackgroundColor(0xFFFFFFFF);
  SetThemeText(P.FileName, 13, IconSize + 8, 0xFF000000);
  P.FileName.X = 0;
  P.FileName.ColumnIndex = 0;
  P.FileName.Align = listview::taColumnCenter;
  P.FileName.Animation = listview::aFade;
  P.FileName.AnimationDuration = 1500;
  P.FileName.WordWrap = true;
  P.Description.Visible = P.Dimensions.Visible = P.Size.Visible = P.DateTime.Visible = P.EXIF.Visible = false;
  P.Icon.Width = IconSize + 32;
  P.Icon.Height = IconSize;
  P.Icon.Animation = listview::aZoom;
  P.Icon.Align = listview::paCustom;
  P.Icon.X = 16;
  P.Icon.Y = 8;
  P.Icon.CenterAbsolute = true;
  P.SetItemHeight(IconSize + 34);
  P.AutoAdjustHeightToFitFileName = true;
  ItemSpacingX = ItemSpacingY = 8;
  RefreshColumnLayout();
}

}  // namespace pictures
