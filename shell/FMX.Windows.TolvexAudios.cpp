#include "shell/FMX.Windows.TolvexAudios.hpp"

#include <cmath>

#include "listview/FMX.TolvexHelper.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "shell/FMX.Windows.ShellItemImageFactory.hpp"
#include "shell/FreeImageLoader.hpp"

namespace shell {

using namespace winshell;
using listview::TTolvexItemPicture;
using listview::TTolvexItemText;
using tags::model::TTags;

namespace {

// How long a load on the form's thread waits for a saver holding the file: the row then shows no
// tags, as for a file it cannot read, and the form does not stop for the seconds a save may take.
// Pool threads wait as long as a load does by default.
constexpr int64_t kFormThreadLockWait = 100;

// Reads a file's tags. A name the run time can open goes by name (the tag readers also look at its
// extension); a name that is not UTF-8 is opened by its raw bytes and read as a stream. The view
// shows one picture of a file, the first: of a FLAC booklet of scans only that block is read, and
// none when the tags are read without pictures.
void LoadTagsOf(TTags& Tags, const String& FileName, int64_t LockWait = TTags::DefaultLoadLockWait) {
  Tags.LoadLockWait = LockWait;
  Tags.FlacTag->PicturesToLoad = Tags.ParseCoverArts ? 1 : 0;
  if (rtl::FileExists(FileName)) {
    Tags.LoadFromFile(FileName);
    return;
  }
  if (auto file = winshell::OpenFileForReading(FileName)) {
    Tags.ID3v2Tag->ParseCoverArts = Tags.ParseCoverArts;
    Tags.LoadFromStream(*file);
  }
}

void ApplyAudioText(TTolvexItemText* text, const TTolvexFileItemTextProperties& p) {
  text->Font.Assign(p.Font);
  text->Position = fmx::TPointF{float(p.X), float(p.Y)};
  text->ColumnIndex = p.ColumnIndex;
  text->Align = p.Align;
  text->SetAnimation(p.MakeAnimation());
}

String OrElse(const String& value, const char16_t* fallback) { return value.empty() ? String(fallback) : value; }

String Trimmed(const String& s) { return rtl::Trim(s); }

// The bytes of a file's first cover art; null when it has none.
rtl::TMemoryStream* FirstCover(TTags* Tags) {
  return Tags && Tags->CoverArtCount() > 0 ? &Tags->CoverArts[0]->Stream : nullptr;
}

// What a row's picture is made from: the cover's bytes, or without them the file's name (the shell's
// image of the file). Never 0, which stands for no picture yet.
uint64_t CoverFingerprint(rtl::TMemoryStream* Cover, const String& FileName) {
  auto fnv = [](const void* data, size_t size, uint64_t h) {
    for (const auto* p = static_cast<const unsigned char*>(data); size > 0; --size, ++p) h = (h ^ *p) * 1099511628211ull;
    return h;
  };
  const uint64_t h = Cover && Cover->Size() > 0 ? fnv(Cover->Memory(), size_t(Cover->Size()), 14695981039346656037ull)
                                                : fnv(FileName.data(), FileName.size() * sizeof(char16_t), 1);
  return h ? h : 1;
}

// Queues a job's picture for its row, unless a newer job for the row exists by now, the row is gone
// or its picture was made from the same already. Under the row's lock: a newer job is numbered only
// after this picture is queued, so its own picture comes after this one.
void PostCover(TTolvexAudios& View, const TAudioLoaderThreadWork& Job, uint64_t Made,
               std::unique_ptr<TTolvexItemPicture> Picture) {
  TAudioCoverState& state = *Job.Cover;
  std::lock_guard<std::mutex> lock(state.Lock);
  if (state.RowFreed.load() || state.Generation.load() != Job.Generation || state.Shown == Made) return;
  state.Shown = Made;
  View.InQueue->Add(Picture.release());
}

bool AlreadyShown(TAudioCoverState& State, uint64_t Made) {
  std::lock_guard<std::mutex> lock(State.Lock);
  return State.Shown == Made;
}

// The picture of a cover held in memory (null or empty: none), or the shell's image of the file,
// fitted into the box; null when neither could be made.
fmx::TBitmap* MakeCoverBitmap(rtl::TMemoryStream* Cover, const String& FileName, int Width, int Height,
                              bool ShellFallback) {
  rtl::TMemoryStream stream;
  if (Cover && Cover->Size() > 0)
    MemoryToScaledImageStream(Cover->Memory(), FIF_PNG, 0, Cover->Size(), &stream, Width, Height, true);
  if (stream.Size() == 0 && ShellFallback) {
    HBITMAP hbmp = nullptr;
    if (GetShellItemImageByPath(FileName, Width, Height, hbmp) >= 0 && hbmp) {
      int sw = 0, sh = 0;
      HBitmapToScaledImageStream(hbmp, FIF_PNG, 0, &stream, Width, Height, true, sw, sh);
    }
    if (hbmp) DeleteObject(hbmp);
  }
  if (stream.Size() == 0) return nullptr;
  auto bitmap = std::make_unique<fmx::TBitmap>();
  stream.SetPosition(0);
  bitmap->LoadFromStream(stream);
  return bitmap.release();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Row texts

String AudioTitleText(const TTags& Tags, const String& FileName) {
  const String artist = Tags.GetTag(u"ARTIST"), title = Tags.GetTag(u"TITLE");
  if (!title.empty()) return artist.empty() ? title : artist + u" - " + title;
  const String name = listview::ExtractFileNameNoExt(FileName);
  return artist.empty() ? name : artist + u" - " + name;
}

String AudioAlbumText(const TTags& Tags) { return OrElse(Tags.GetTag(u"ALBUM"), u"Unspecified album"); }

String AudioYearText(const TTags& Tags) {
  String s = Tags.GetTag(u"YEAR");
  String copyright = Tags.GetTag(u"Copyright");
  if (!copyright.empty()) {
    if (copyright.find(u"Copyright © ") == String::npos) copyright = u"Copyright © " + copyright;
    s = s.empty() ? copyright : s + u" " + copyright;
  }
  for (const char16_t* name : {u"Studio", u"Publisher"}) {
    const String v = Tags.GetTag(name);
    if (!v.empty()) s = s.empty() ? v : s + u" - " + v;
  }
  return s.empty() ? String(u"Unspecified release") : s;
}

String AudioTrackText(const TTags& Tags) {
  const String t = Tags.GetTag(u"TRACKNUMBER");
  return t.empty() ? String(u"Unspecified track") : u"Track " + t;
}

String AudioGenreText(const TTags& Tags) { return OrElse(Tags.GetTag(u"GENRE"), u"Unspecified genre"); }

String AudioRatingText(const String& Rating) {
  int64_t r = 0;
  if (!rtl::TryStrToInt64(Trimmed(Rating), r)) r = 0;
  if (r < 0) return Rating;
  static const struct {
    int Threshold;
    const char16_t* Stars;
  } Steps[] = {{255, u"★★★★★"}, {229, u"★★★★☆"}, {204, u"★★★★"}, {178, u"★★★☆"}, {153, u"★★★"},
               {127, u"★★☆"},   {102, u"★★"},    {76, u"★☆"},     {51, u"★"},      {25, u"☆"}};
  for (const auto& s : Steps)
    if (r >= s.Threshold) return s.Stars;
  return u"Not rated";
}

String AudioMediaText(const TTags& Tags) { return OrElse(Tags.GetTag(u"Media"), u"Unspecified media"); }
String AudioKeyText(const TTags& Tags) { return OrElse(Tags.GetTag(u"Key"), u"Unspecified key"); }

String AudioBPMText(const TTags& Tags) {
  const String b = Tags.GetTag(u"BPM");
  return b.empty() ? String(u"Unspecified BPM") : b + u" BPM";
}

String AudioPlayCountText(const TTags& Tags) {
  const String c = Tags.GetTag(u"PlayCount");
  return c.empty() ? String(u"Unspecified play count") : u"Played " + c + u" times";
}

String AudioSampleDataFormatText(TTolvexAudioSampleDataFormat Format) {
  switch (Format) {
    case ssdf8bit: return u"8 bit";
    case ssdf16bit: return u"16 bit";
    case ssdf24bit: return u"24 bit";
    case ssdf32bit: return u"32 bit";
    case ssdf32bitfloat: return u"32 bit float";
    default: return u"Unknown resolution";
  }
}

String AudioInvolvedPeopleText(const TTags& Tags) {
  static const struct {
    const char16_t* Name;
    const char16_t* Label;
  } People[] = {{u"COMPOSER", u"Composer: "}, {u"CONDUCTOR", u"Conductor: "}, {u"Lyricist", u"Lyricist: "},
                {u"Producer", u"Producer: "}, {u"Arranger", u"Arranger: "},   {u"Engineer", u"Engineer: "},
                {u"DJMixer", u"DJ Mixer: "},  {u"Mixer", u"Mixer: "}};
  String s;
  for (const auto& p : People) {
    const String v = Tags.GetTag(p.Name);
    if (!v.empty()) s += p.Label + v + u"\r\n";
  }
  for (const char16_t* name : {u"TMCL", u"TIPL"}) {
    const String v = Tags.GetTag(name);
    for (char16_t c : v) {
      if (c == u'=')
        s += u": ";
      else
        s += c;
    }
  }
  return s;
}

String AudioBitRateText(const TTolvexAudioAttributes& A, const TTags& Tags) {
  const uint32_t v = A.BitRate ? A.BitRate : Tags.SourceAudioAttributes->GetBitRate();
  return rtl::IntToStr(int64_t(v)) + u" kbps";
}

String AudioSampleRateText(const TTolvexAudioAttributes& A, const TTags& Tags) {
  const uint32_t v = A.SampleRate ? A.SampleRate : Tags.SourceAudioAttributes->GetSamplesPerSec();
  return rtl::IntToStr(int64_t(v)) + u" Hz";
}

String AudioChannelCountText(const TTolvexAudioAttributes& A, const TTags& Tags) {
  const uint32_t v = A.ChannelCount ? A.ChannelCount : Tags.SourceAudioAttributes->GetChannels();
  return rtl::IntToStr(int64_t(v)) + (v == 1 ? u" channel" : u" channels");
}

double AudioPlaytime(const TTolvexAudioAttributes& A, const TTags& Tags) {
  return A.Playtime > 0 ? A.Playtime : Tags.SourceAudioAttributes->GetPlayTime();
}

String AudioPlaytimeText(const TTolvexAudioAttributes& A, const TTags& Tags) {
  const double seconds = AudioPlaytime(A, Tags);
  // 0 is what the tag model says for a length it does not know; what is no time at all, or more
  // milliseconds than a count holds, is not shown as one either.
  if (!(seconds > 0) || !(seconds < 9.0e15)) return u"Unknown play time";
  return listview::FormatDuration(std::llround(seconds * 1000));
}

// ---------------------------------------------------------------------------------------------
// Properties

TTolvexAudioItemProperties::TTolvexAudioItemProperties(TTolvexAudios* parent)
    : TTolvexItemProperties(parent), Parent(parent) {
  SetItemHeight(164);
}

// ---------------------------------------------------------------------------------------------
// The view

TTolvexAudios::TTolvexAudios(fmx::TFmxObject* AOwner)
    : TTolvexFilesystem(AOwner), FItemAudioProperties(std::make_unique<TTolvexAudioItemProperties>(this)) {
  SetDefaultBlackColorTheme();
}

TTolvexAudios::~TTolvexAudios() { StopAudioLoaderThreads(); }

void TTolvexAudios::SetMultiThreadedAudioLoading(bool value) {
  FMultiThreadedAudioLoading = value;
  if (!value) StopAudioLoaderThreads();
}

void TTolvexAudios::NeedDataClass(const TItemIDList* Item, const String& FileName, TTolvexFileData*& FileData) {
  FileData = nullptr;
  if (OnNeedDataClass) OnNeedDataClass(this, Item, FileName, FileData);
  if (!FileData) FileData = new TTolvexAudioData();
}

bool TTolvexAudios::AddItem(PItemIDList Item, const String& ItemName, uint32_t Attributes, int32_t ListingID,
                            TTolvexFileData* FileData) {
  if (Attributes & SFGAO_FOLDER) {
    if (ShowFolders) return TTolvexFilesystem::AddItem(std::move(Item), ItemName, Attributes, ListingID, FileData);
    delete FileData;
    return false;
  }
  const String path = Item ? PIDLToPath(Item.get()) : String();
  return AddItem(path, ItemName, Attributes, ListingID, FileData);
}

bool TTolvexAudios::AddItem(const String& FileName, const String& ItemName, uint32_t, int32_t,
                            TTolvexFileData* FileData) {
  std::unique_ptr<TTolvexFileData> guard(FileData);
  if (FileName.empty() || !winshell::FileExists(FileName)) return false;
  // A handler of the row's events may end the listing ("Clear all" pressed while it asks the user,
  // or another listing started): the row it was asked about then goes nowhere.
  const int32_t listing = CurrentListingID;
  if (OnCanAdd) {
    bool add = true;
    OnCanAdd(this, nullptr, FileName, false, add);
    if (!add || listing != CurrentListingID) return false;
  }
  // Pool threads create tag objects that read this default: it only ever goes from false to true.
  if (!tags::model::DefaultOggParsePlayTime.load()) tags::model::DefaultOggParsePlayTime.store(true);
  if (!guard) {
    PItemIDList list = PathToPIDL(FileName);
    TTolvexFileData* raw = nullptr;
    NeedDataClass(list.get(), FileName, raw);
    guard.reset(raw);
    if (list) GetFileData(std::move(list), guard.get());
    if (OnAddItemFileData) OnAddItemFileData(this, guard.get());
    if (listing != CurrentListingID) return false;
  }
  auto* audio = dynamic_cast<TTolvexAudioData*>(guard.get());
  if (!audio) return false;
  guard.release();
  audio->FileName = FileName;
  RecordIdentity(audio);
  audio->Tags->ParseWavPackAudioAttributes = true;
  audio->Tags->ParseMusePackAudioAttributes = true;
  // The row's texts need no picture: its cover is made here only without the pool. With the pool
  // the worker reads the file's cover itself, and the row drops the cover bytes once built, so a
  // cover of tens of megabytes is not read, copied and thrown away on this thread.
  const auto& cover = FItemAudioProperties->CoverArt;
  audio->Tags->ParseCoverArts = cover.Visible && !FMultiThreadedAudioLoading;
  LoadTagsOf(*audio->Tags, FileName, kFormThreadLockWait);
  return AddItemAudioData(audio, ItemName);
}

std::vector<TTolvexAudios::TRowText> TTolvexAudios::RowTexts(TTolvexAudioData* AudioData) {
  auto& P = *FItemAudioProperties;
  const TTags& tags = *AudioData->Tags;
  TTolvexAudioAttributes attrs;
  // The host decodes the file for its attributes: it is asked only about a regular file, never
  // about a FIFO (its decoder would wait for a writer), a device or a folder now under the row's name.
  if (OnGetAudioAttributes && winshell::FileExists(AudioData->FileName))
    OnGetAudioAttributes(this, AudioData->FileName, attrs);
  std::vector<TRowText> out;
  auto text = [&](const TTolvexFileItemTextProperties& p, String s) {
    if (p.Visible) out.push_back({&p, std::move(s)});
  };
  text(P.Title, AudioTitleText(tags, AudioData->FileName));
  text(P.Album, AudioAlbumText(tags));
  text(P.Year, AudioYearText(tags));
  text(P.Track, AudioTrackText(tags));
  text(P.Genre, AudioGenreText(tags));
  text(P.Playtime, AudioPlaytimeText(attrs, tags));
  text(P.Rating, AudioRatingText(tags.GetTag(u"Rating")));
  text(P.Media, AudioMediaText(tags));
  text(P.Key, AudioKeyText(tags));
  text(P.BPM, AudioBPMText(tags));
  text(P.PlayCount, AudioPlayCountText(tags));
  text(P.StreamFormat, attrs.StreamFormat);
  text(P.BitRate, AudioBitRateText(attrs, tags));
  text(P.SampleRate, AudioSampleRateText(attrs, tags));
  text(P.SampleDataFormat, AudioSampleDataFormatText(attrs.SampleDataFormat));
  text(P.ChannelCount, AudioChannelCountText(attrs, tags));
  return out;
}

bool TTolvexAudios::AddItemAudioData(TTolvexAudioData* AudioData, const String&) {
  std::unique_ptr<TTolvexAudioData> dataGuard(AudioData);
  if (!AudioData) return false;
  auto& P = *FItemAudioProperties;
  const TTags& tags = *AudioData->Tags;
  std::unique_ptr<TAudioLoaderThreadWork> job;
  std::unique_ptr<fmx::TBitmap> cover;
  if (P.CoverArt.Visible) {
    if (FMultiThreadedAudioLoading) {
      StartAudioLoaderThreads();
      job = NewCoverJob(AudioData, -1);
    } else {
      rtl::TMemoryStream* art = FirstCover(AudioData->Tags.get());
      AudioData->Cover->Shown = CoverFingerprint(art, AudioData->FileName);
      cover.reset(MakeCoverBitmap(art, AudioData->FileName, P.CoverArt.Width, P.CoverArt.Height, true));
    }
  }
  // The row's picture is made (or the worker reads the file itself): the cover bytes are not kept.
  AudioData->Tags->CoverArts.clear();

  if (PItemIDList list = PathToPIDL(AudioData->FileName)) {
    SHFILEINFO info;
    if (SHGetFileInfo(*list, SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ATTRIBUTES, info))
      AudioData->SHAttributes = info.dwAttributes;
  }
  AudioData->IsFolder = (AudioData->SHAttributes & SFGAO_FOLDER) != 0;
  if (winshell::FileExists(AudioData->FileName)) GetFileSizeAndDate(AudioData->FileName, AudioData->Size, AudioData->FileDate);

  auto row = std::make_unique<TTolvexItem>();
  const int32_t listing = CurrentListingID;
  row->ListingID = listing;
  row->Height = float(P.ItemHeight());
  for (const TRowText& t : RowTexts(AudioData)) ApplyAudioText(row->AddText(t.Text), *t.Layout);
  if (!FMultiThreadedAudioLoading && P.CoverArt.Visible) {
    auto* pic = row->AddPicture(cover.release());
    pic->Position = fmx::TPointF{0, 0};
    pic->PaddingX = pic->PaddingY = 0;
    pic->ColumnIndex = P.CoverArt.ColumnIndex;
    pic->Align = P.CoverArt.Align;
    pic->SetAnimation(P.CoverArt.MakeAnimation());
  }
  if (P.InvolvedPeople.Visible) {
    auto& I = P.InvolvedPeople;
    auto* m = row->AddTextMultiLine(AudioInvolvedPeopleText(tags));
    m->Font.Assign(I.Font);
    m->Position = fmx::TPointF{float(I.X), float(I.Y)};
    m->ColumnIndex = I.ColumnIndex;
    m->RowIncrement = I.RowIncrement;
    m->Align = I.Align;
    m->SetAnimation(I.MakeAnimation());
  }
  TTolvexAudioData* data = dataGuard.release();
  row->Data = data;
  row->AutoFreeData = true;
  if (OnAddFileItem) {
    OnAddFileItem(this, row.get(), data);
    // Its handler ended the listing: the row goes nowhere.
    if (listing != CurrentListingID) return false;
  }
  TTolvexItem* r = row.release();
  InQueue->Add(r);
  if (job && FAudioLoaderThread) {
    job->ParentTolvexItem = r;
    job->ParentGUID = r->GUID;
    FAudioLoaderThread->AddWork(job.release());
  }
  return true;
}

void TTolvexAudios::UpdateItem(TTolvexItem* Item, const TItemIDList* NewPIDL) {
  auto* data = Item ? dynamic_cast<TTolvexAudioData*>(DataOf(Item)) : nullptr;
  if (!data || data->IsFolder) {
    TTolvexFilesystem::UpdateItem(Item, NewPIDL);
    return;
  }
  if (NewPIDL) data->FileName = PIDLToPath(NewPIDL);
  RecordIdentity(data);  // the row shows what is at its name now
  if (winshell::FileExists(data->FileName)) GetFileSizeAndDate(data->FileName, data->Size, data->FileDate);
  data->Tags = std::make_unique<TTags>();
  data->Tags->ParseWavPackAudioAttributes = true;
  data->Tags->ParseMusePackAudioAttributes = true;
  const bool coverVisible = FItemAudioProperties->CoverArt.Visible;
  data->Tags->ParseCoverArts = coverVisible && !FMultiThreadedAudioLoading;
  LoadTagsOf(*data->Tags, data->FileName, kFormThreadLockWait);
  if (coverVisible) RefreshCover(Item, data);
  data->Tags->CoverArts.clear();
  const std::vector<TRowText> texts = RowTexts(data);
  for (size_t i = 0; i < texts.size() && int(i) < Item->TextItems.Count(); ++i)
    Item->TextItems[int(i)]->Text = texts[i].Text;
  auto& I = FItemAudioProperties->InvolvedPeople;
  if (I.Visible && Item->TextMultiLineItems.Count() > 0)
    Item->TextMultiLineItems[0]->Text.SetText(AudioInvolvedPeopleText(*data->Tags));
  if (OnAddFileItem) OnAddFileItem(this, Item, data);
  Item->ReDraw(true);
}

std::unique_ptr<TAudioLoaderThreadWork> TTolvexAudios::NewCoverJob(TTolvexAudioData* AudioData, int32_t PictureIndex) {
  const auto& C = FItemAudioProperties->CoverArt;
  auto job = std::make_unique<TAudioLoaderThreadWork>();
  job->FileName = AudioData->FileName;
  job->ListingID = CurrentListingID;
  job->Cover = AudioData->Cover;
  {
    std::lock_guard<std::mutex> lock(AudioData->Cover->Lock);
    job->Generation = AudioData->Cover->Generation.load() + 1;
    AudioData->Cover->Generation.store(job->Generation);
  }
  job->PictureIndex = PictureIndex;
  job->Animation = C.Animation;
  job->AnimationX = C.AnimationX;
  job->AnimationY = C.AnimationY;
  job->AnimationDuration = C.AnimationDuration;
  job->X = C.X;
  job->Y = C.Y;
  return job;
}

void TTolvexAudios::RefreshCover(TTolvexItem* Item, TTolvexAudioData* AudioData) {
  std::unique_ptr<TAudioLoaderThreadWork> job = NewCoverJob(AudioData, 0);
  job->ParentTolvexItem = Item;
  job->ParentGUID = Item->GUID;
  if (FMultiThreadedAudioLoading) {
    StartAudioLoaderThreads();
    FAudioLoaderThread->AddWork(job.release());
    return;
  }
  // Without the pool the row's tags were read with their cover: its picture is made here, when the
  // cover is not the one shown.
  rtl::TMemoryStream* art = FirstCover(AudioData->Tags.get());
  const uint64_t made = CoverFingerprint(art, AudioData->FileName);
  if (AlreadyShown(*AudioData->Cover, made)) return;
  const auto& C = FItemAudioProperties->CoverArt;
  auto pic = std::make_unique<TTolvexItemPicture>();
  pic->Bitmap.reset(MakeCoverBitmap(art, AudioData->FileName, C.Width, C.Height, true));
  pic->Parent = Item;
  pic->ParentGUID = Item->GUID;
  pic->Index = 0;
  pic->ListingID = job->ListingID;
  pic->Position = fmx::TPointF{0, 0};
  pic->PaddingX = pic->PaddingY = 0;
  pic->ColumnIndex = C.ColumnIndex;
  pic->Align = C.Align;
  pic->SetAnimation(C.MakeAnimation());
  PostCover(*this, *job, made, std::move(pic));
}

void TTolvexAudios::RenameItem(TTolvexItem* Item, const String& NewName) {
  if (Item && !dynamic_cast<TTolvexAudioData*>(DataOf(Item))) TTolvexFilesystem::RenameItem(Item, NewName);
}

void TTolvexAudios::DoRename(TTolvexItem* Item, float X, float Y) {
  if (Item && !dynamic_cast<TTolvexAudioData*>(DataOf(Item))) TTolvexFilesystem::DoRename(Item, X, Y);
}

// ---------------------------------------------------------------------------------------------
// Columns and themes

void TTolvexAudios::AddDefaultColumns() {
  static const struct {
    const char16_t* Caption;
    int Width;
  } Cols[] = {{u"Cover art", 164}, {u"Basic information", 350}, {u"Classification", 200},
              {u"Audio attributes", 200}, {u"Invovled people", 300}};
  for (const auto& c : Cols) {
    auto* col = new listview::TTolvexColumn(this);
    col->SetCaption(c.Caption);
    col->SetWidth(float(c.Width * Scale));
    col->Index = Columns.Add(col);
  }
}

void TTolvexAudios::ApplyTheme(fmx::TAlphaColor Background, bool Black) {
  SetBackgroundColor(Background);
  ItemFileProperties().Icon.Width = ItemFileProperties().Icon.Height = 160;
  ItemFileProperties().SetItemHeight(164);
  if (!FItemAudioProperties) return;
  auto& P = *FItemAudioProperties;
  P.SetItemHeight(164);
  P.CoverArt.Width = P.CoverArt.Height = 160;
  const fmx::TAlphaColor green = Black ? 0xFF00FF00 : 0xFF000000;
  const struct {
    TTolvexFileItemTextProperties* Prop;
    float Size;
    int Y, Column;
    fmx::TAlphaColor Color;
  } Layout[] = {
      {&P.Title, 18, 3, 1, Black ? 0xFFFFFFFF : 0xFF000000},
      {&P.Album, 16, 31, 1, Black ? 0xFFFFFFFF : 0xFF000000},
      {&P.Year, 12, 57, 1, green},
      {&P.Track, 12, 76, 1, green},
      {&P.Genre, 12, 95, 1, green},
      {&P.Playtime, 12, 114, 1, Black ? 0xFFFFFF00 : 0xFF000000},
      {&P.Rating, 12, 57, 2, green},
      {&P.Media, 12, 76, 2, green},
      {&P.Key, 12, 95, 2, green},
      {&P.BPM, 12, 114, 2, green},
      {&P.PlayCount, 12, 133, 2, green},
      {&P.StreamFormat, 12, 57, 3, green},
      {&P.BitRate, 12, 76, 3, green},
      {&P.SampleRate, 12, 95, 3, green},
      {&P.SampleDataFormat, 12, 114, 3, green},
      {&P.ChannelCount, 12, 133, 3, green},
      {&P.InvolvedPeople, 12, 57, 4, green},
  };
  for (const auto& l : Layout) {
    l.Prop->Font.Size = l.Size;
    l.Prop->Font.Style = fmx::fsBold;
    l.Prop->Font.Color = l.Color;
    l.Prop->Y = l.Y;
    l.Prop->ColumnIndex = l.Column;
  }
  P.InvolvedPeople.RowIncrement = 18;
  ItemSelectionOptions().SetDefaultBlackColorTheme();
  ClearColumns();
  AddDefaultColumns();
  RefreshColumnLayout();
}

void TTolvexAudios::SetDefaultBlackColorTheme() {
  TTolvexFilesystem::SetDefaultBlackColorTheme();
  ApplyTheme(0xFF000000, true);
}

void TTolvexAudios::SetDefaultWhiteColorTheme() {
  TTolvexFilesystem::SetDefaultWhiteColorTheme();
  ApplyTheme(0xFFFFFFFF, false);
}

// ---------------------------------------------------------------------------------------------
// Cover pool

void TTolvexAudios::StartAudioLoaderThreads() {
  if (FAudioLoaderThread) return;
  auto pool = std::make_unique<TMultiThread2>();
  pool->AutoFreeParameters = true;
  // Nobody reads the pool's results here: progress markers would pile up in its result queue.
  pool->ReportProgress = false;
  auto* params = new TAudioLoaderThreadParameters();
  params->PictureWidth = int(std::trunc(FItemAudioProperties->CoverArt.Width * Scale));
  params->PictureHeight = int(std::trunc(FItemAudioProperties->CoverArt.Height * Scale));
  params->TolvexAudios = this;
  params->Handle = WindowHandle;
  pool->Parameters = params;
  pool->ThreadStartCallback = [](TMultiThreadThread*, shell::TObject*) { ComInitialize(); };
  pool->ThreadFinishedCallback = [](TMultiThreadThread*, shell::TObject*) { ComUninitialize(); };
  pool->ThreadWorkerCallback = [this](TMultiThreadThread* t, shell::TObject* p, shell::TObject*& d,
                                      shell::TObject*& r) { AudioLoaderThreadWorker(t, p, d, r); };
  pool->ThreadPriority = tpLower;
  pool->Start();
  FAudioLoaderThread = std::move(pool);
}

void TTolvexAudios::StopAudioLoaderThreads() {
  std::unique_ptr<TMultiThread2> pool = std::move(FAudioLoaderThread);
  if (pool) {
    pool->Clear();
    pool->TerminateAllThreads();
  }
}

void TTolvexAudios::ClearAudioLoaderThreadsWork() {
  if (FAudioLoaderThread) FAudioLoaderThread->Clear();
}

void TTolvexAudios::Clear(bool Animate) {
  TTolvexFilesystem::Clear(Animate);
  ClearAudioLoaderThreadsWork();
}

void TTolvexAudios::AudioLoaderThreadWorker(TMultiThreadThread*, shell::TObject* Parameters, shell::TObject*& Data,
                                            shell::TObject*&) {
  auto* params = dynamic_cast<TAudioLoaderThreadParameters*>(Parameters);
  auto* job = dynamic_cast<TAudioLoaderThreadWork*>(Data);
  if (!params || !job) return;
  // A job of an earlier listing (one that "Clear all" ended too), or whose row was freed (a delete),
  // is dropped, before its tags are read and again before its cover is decoded: the cover (tens of
  // megabytes read, copied and decoded) would be thrown away. Without this, a "List" pressed while
  // covers of the listing before are still on their way has the threads work on every old listing's
  // covers at once. The row itself is never looked at: only the flag its data shares with the job.
  TTolvexAudios* view = params->TolvexAudios;
  auto stale = [&] {
    return job->ListingID != view->CurrentListingID.load() || !job->Cover || job->Cover->RowFreed.load() ||
           job->Cover->Generation.load() != job->Generation;
  };
  if (stale()) return;
  // A file whose tags cannot be read (damaged, empty) gets the shell's image like a file without a
  // cover: a row left without its picture would look as if it were still loading. Only the cover's
  // bytes are kept for the decode, taken over from the tags: the tags are freed first, with the
  // picture frame they were read from, so that the cover is held once while it is decoded.
  rtl::TMemoryStream cover;
  {
    TTags tags;  // this thread's own object
    LoadTagsOf(tags, job->FileName);
    if (rtl::TMemoryStream* art = FirstCover(&tags)) cover.TakeOver(*art);
  }
  // A file that changed while its cover did not (a tag editor saving a title): nothing to decode.
  const uint64_t made = CoverFingerprint(&cover, job->FileName);
  if (stale() || AlreadyShown(*job->Cover, made)) return;
  std::unique_ptr<fmx::TBitmap> bitmap(
      MakeCoverBitmap(&cover, job->FileName, params->PictureWidth, params->PictureHeight, true));
  cover.Clear();
  auto pic = std::make_unique<TTolvexItemPicture>();
  pic->Parent = job->ParentTolvexItem;
  pic->ParentGUID = job->ParentGUID;
  pic->Index = job->PictureIndex;
  pic->ListingID = job->ListingID;
  pic->PaddingX = pic->PaddingY = 0;
  pic->Position = fmx::TPointF{float(job->X), float(job->Y)};
  pic->SetAnimation(listview::CreateItemAnimation(job->Animation, job->AnimationX, job->AnimationY, job->AnimationDuration));
  pic->Bitmap = std::move(bitmap);
  PostCover(*view, *job, made, std::move(pic));
}

}  // namespace shell
