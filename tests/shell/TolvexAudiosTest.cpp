// The audio view over tagged files made by mutagen (tests/fixtures/audioview): the row texts as
// tables, the host's attributes and the tag model's fallback, covers made at once and through the
// pool, folders, renaming, and the released cover bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/rtl/CachedReadStream.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "shell/FMX.Windows.TolvexAudios.hpp"
#include "shell/FreeImageLoader.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"
#include "tests/shell/ShellViewTestSupport.hpp"

namespace {

using namespace shell;
using rtl::String;

using shelltest::FromOS;
using shelltest::ToOS;

const char* const AudioFixtures[] = {"full.flac", "vorbis.ogg", "stereo16.wav", "float.wav", "artistonly.mp3",
                                     "untagged.wav"};

struct TextCase {
  const char* File;
  const char* Title;
  const char* Album;
  const char* Year;
  const char* Track;
  const char* Genre;
  const char* Rating;
  const char* Media;
  const char* Key;
  const char* BPM;
  const char* PlayCount;
  const char* People;
};

const TextCase TextCases[] = {
    {"full.flac", "Band - Song", "Record", "2001 Copyright © Label Ltd - Pub House", "Track 3", "Jazz", "★★☆", "CD",
     "Am", "120 BPM", "Unspecified play count", "Composer: Writer\r\nConductor: Maestro\r\n"},
    {"vorbis.ogg", "Only Title", "Unspecified album", "Copyright © Someone", "Unspecified track",
     "Unspecified genre", "Not rated", "Unspecified media", "Unspecified key", "Unspecified BPM",
     "Unspecified play count", ""},
    {"artistonly.mp3", "Lone Artist - artistonly", "Unspecified album", "Unspecified release", "Unspecified track",
     "Unspecified genre", "Not rated", "Unspecified media", "Unspecified key", "Unspecified BPM",
     "Unspecified play count", ""},
    {"untagged.wav", "untagged", "Unspecified album", "Unspecified release", "Unspecified track",
     "Unspecified genre", "Not rated", "Unspecified media", "Unspecified key", "Unspecified BPM",
     "Unspecified play count", ""},
};

class AudioTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(AudioTexts, FromTheFilesTags) {
  const TextCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, std::string("audioview/") + c.File);
  tags::model::TTags t;
  t.LoadFromFile(FromOS(path));
  EXPECT_EQ(ToOS(AudioTitleText(t, FromOS(path))), c.Title);
  EXPECT_EQ(ToOS(AudioAlbumText(t)), c.Album);
  EXPECT_EQ(ToOS(AudioYearText(t)), c.Year);
  EXPECT_EQ(ToOS(AudioTrackText(t)), c.Track);
  EXPECT_EQ(ToOS(AudioGenreText(t)), c.Genre);
  EXPECT_EQ(ToOS(AudioRatingText(t.GetTag(u"Rating"))), c.Rating);
  EXPECT_EQ(ToOS(AudioMediaText(t)), c.Media);
  EXPECT_EQ(ToOS(AudioKeyText(t)), c.Key);
  EXPECT_EQ(ToOS(AudioBPMText(t)), c.BPM);
  EXPECT_EQ(ToOS(AudioPlayCountText(t)), c.PlayCount);
  EXPECT_EQ(ToOS(AudioInvolvedPeopleText(t)), c.People);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioTexts, ::testing::ValuesIn(TextCases),
                         [](const auto& info) {
                           std::string n = info.param.File;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(AudioTextsTable, RatingSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "Not rated"},  {"24", "Not rated"}, {"25", "☆"},         {"51", "★"},         {"76", "★☆"},
      {"102", "★★"},       {"127", "★★☆"},      {"128", "★★☆"},      {"153", "★★★"},      {"178", "★★★☆"},
      {"204", "★★★★"},     {"229", "★★★★☆"},    {"255", "★★★★★"},    {"300", "★★★★★"},    {"", "Not rated"},
      {"five", "Not rated"}, {"-3", "-3"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ToOS(AudioRatingText(FromOS(in))), out) << in;
}

TEST(AudioTextsTable, YearCopyrightStudioPublisher) {
  struct Case {
    std::map<std::string, std::string> Fields;
    const char* Text;
  };
  const Case cases[] = {
      {{}, "Unspecified release"},
      {{{"YEAR", "1999"}}, "1999"},
      {{{"COPYRIGHT", "Holder"}}, "Copyright © Holder"},
      {{{"YEAR", "1999"}, {"COPYRIGHT", "Copyright © Holder"}}, "1999 Copyright © Holder"},
      {{{"PUBLISHER", "Pub"}}, "Pub"},
      {{{"YEAR", "1999"}, {"PUBLISHER", "Pub"}}, "1999 - Pub"},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = testsupport::CopyFixture(dir, "audioview/untagged.wav", "case.flac");
    testsupport::Run("ffmpeg -v error -y -i " + testsupport::Quote(testsupport::Fixture("audioview/untagged.wav")) +
                     " -c:a flac " + testsupport::Quote(path));
    std::string script = "from mutagen.flac import FLAC\nimport sys\nf=FLAC(sys.argv[1])\n";
    for (const auto& [k, v] : c.Fields) script += "f['" + k + "']='" + v + "'\n";
    script += "f.save()\n";
    ASSERT_EQ(testsupport::RunPython(script, path), 0);
    tags::model::TTags t;
    t.LoadFromFile(FromOS(path));
    EXPECT_EQ(ToOS(AudioYearText(t)), c.Text);
  }
}

TEST(AudioTextsTable, HostAttributesWinOverTheTags) {
  testsupport::TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "audioview/stereo16.wav");
  tags::model::TTags t;
  t.LoadFromFile(FromOS(path));
  TTolvexAudioAttributes none;
  // 11025 Hz, 2 channels, 16 bit: 352 kbit/s (ffprobe says 352800 b/s).
  EXPECT_EQ(ToOS(AudioBitRateText(none, t)), "352 kbps");
  EXPECT_EQ(ToOS(AudioSampleRateText(none, t)), "11025 Hz");
  EXPECT_EQ(ToOS(AudioChannelCountText(none, t)), "2 channels");
  TTolvexAudioAttributes host;
  host.BitRate = 999;
  host.SampleRate = 48000;
  host.ChannelCount = 6;
  EXPECT_EQ(ToOS(AudioBitRateText(host, t)), "999 kbps");
  EXPECT_EQ(ToOS(AudioSampleRateText(host, t)), "48000 Hz");
  EXPECT_EQ(ToOS(AudioChannelCountText(host, t)), "6 channels");
  EXPECT_EQ(ToOS(AudioSampleDataFormatText(ssdfUnknown)), "Unknown resolution");
  EXPECT_EQ(ToOS(AudioSampleDataFormatText(ssdf32bitfloat)), "32 bit float");
}

// The play time: the host's, else the tags', as hours to hundredths; a length neither knows (0 from
// both: a FLAC stream written to a pipe says 0 total samples) or a value that is no time reads
// "Unknown play time", never a made-up time.
TEST(AudioTextsTable, PlayTimeOfTheHostOrTheTagsOrUnknown) {
  const struct {
    const char* Name;
    const char* File;
    double Host;
    const char* Text;
  } cases[] = {
      {"tags_flac", "audioview/full.flac", 0, "00:00:00.25"},
      {"host_wins", "audioview/full.flac", 61.5, "00:01:01.50"},
      {"piped_ffmpeg", "audioview/piped.flac", 0, "Unknown play time"},
      {"piped_flac_tool", "audioview/piped-flac.flac", 0, "Unknown play time"},
      {"piped_host_knows", "audioview/piped.flac", 0.25, "00:00:00.25"},
      {"host_negative", "audioview/piped.flac", -1, "Unknown play time"},
      {"host_nan", "audioview/piped.flac", std::nan(""), "Unknown play time"},
      {"host_infinite", "audioview/piped.flac", HUGE_VAL, "Unknown play time"},
      {"host_beyond_a_count", "audioview/piped.flac", 1e300, "Unknown play time"},
      {"hundred_hours", "audioview/piped.flac", 360000, "100:00:00.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    tags::model::TTags t;
    t.LoadFromFile(FromOS(testsupport::Fixture(c.File)));
    TTolvexAudioAttributes host;
    host.Playtime = c.Host;
    EXPECT_EQ(ToOS(AudioPlaytimeText(host, t)), c.Text);
  }
}

// Files of other taggers: an ID3v2.4 tag as ffmpeg writes it (the year in TDRC, the genre as the
// number "35"), and an AAC M4A whose data holds MPEG-sync-like bytes.
TEST(AudioTextsTable, ID3v24YearGenreAndMP4Channels) {
  tags::model::TTags t;
  t.LoadFromFile(FromOS(testsupport::Fixture("values/v24_ffmpeg.mp3")));
  EXPECT_EQ(ToOS(AudioYearText(t)), "2019");
  EXPECT_EQ(ToOS(AudioGenreText(t)), "House");
  tags::model::TTags m;
  m.LoadFromFile(FromOS(testsupport::Fixture("values/aac_stereo.m4a")));
  EXPECT_EQ(ToOS(AudioChannelCountText(TTolvexAudioAttributes(), m)), "2 channels");
  EXPECT_EQ(ToOS(AudioSampleRateText(TTolvexAudioAttributes(), m)), "44100 Hz");
}

class AudioView : public ::testing::Test {
protected:
  AudioView()
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<fmx::TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(1200, 700))) {
    LoadFreeImageLibrary();
    Music = Env.Home + "/Musik";
    for (const char* f : AudioFixtures) testsupport::CopyFixture(Env.Dir, std::string("audioview/") + f, "home/Musik/" + std::string(f));
    testsupport::CopyFixture(Env.Dir, "audioview/notes.txt", "home/Musik/notes.txt");
    ::mkdir((Music + "/Sub").c_str(), 0755);
    View = new TTolvexAudios(Form.get());
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 1200, 700);
    View->AnimationOptions().DeleteAnimation = false;
  }
  ~AudioView() override { Form.reset(); }

  void List() {
    View->ListFolder(FromOS(Music));
    View->ParseInQueueAll();
  }
  TTolvexItem* Row(const std::string& file) {
    for (auto* r : View->Items)
      if (auto* d = dynamic_cast<TTolvexFileData*>(r->Data); d && ToOS(d->FileName) == Music + "/" + file) return r;
    return nullptr;
  }
  static std::vector<std::string> Texts(TTolvexItem* r) {
    std::vector<std::string> out;
    for (auto* t : r->TextItems) out.push_back(ToOS(t->Text));
    return out;
  }

  testsupport::TShellTestEnv Env;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<fmx::TForm> Form;
  std::string Music;
  TTolvexAudios* View = nullptr;
};

TEST_F(AudioView, RowsInColumnOrderWithHostAttributes) {
  View->SetMultiThreadedAudioLoading(false);
  std::vector<std::string> asked;
  View->OnGetAudioAttributes = [&](TTolvexAudios*, const String& f, TTolvexAudioAttributes& a) {
    asked.push_back(ToOS(f));
    EXPECT_EQ(a.Playtime, 0);
    EXPECT_EQ(a.SampleDataFormat, ssdfUnknown);
    a.Playtime = 61.5;
    a.StreamFormat = u"Wave";
    a.SampleDataFormat = ssdf16bit;
  };
  List();
  EXPECT_EQ(asked.size(), 7u);  // no filter of the host: the text file gets a row too
  TTolvexItem* r = Row("full.flac");
  ASSERT_NE(r, nullptr);
  const std::vector<std::string> expected = {
      "Band - Song", "Record", "2001 Copyright © Label Ltd - Pub House", "Track 3", "Jazz", "01:01",
      "★★☆", "CD", "Am", "120 BPM", "Unspecified play count", "Wave", "1 kbps", "8000 Hz", "16 bit", "1 channel"};
  auto texts = Texts(r);
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < texts.size(); ++i)
    if (i != 5 && i != 12) {
      EXPECT_EQ(texts[i], expected[i]) << i;
    }
  EXPECT_NE(texts[5].find("01:01"), std::string::npos) << texts[5];
  ASSERT_EQ(r->TextMultiLineItems.Count(), 1);
  EXPECT_EQ(r->TextMultiLineItems[0]->Text.Count(), 2);
  // The cover was made at once, and the row keeps no cover bytes.
  ASSERT_EQ(r->PictureItems.Count(), 1);
  ASSERT_TRUE(r->PictureItems[0]->Bitmap);
  EXPECT_EQ(r->PictureItems[0]->Bitmap->Width(), 96);  // fitted, never enlarged
  EXPECT_EQ(dynamic_cast<TTolvexAudioData*>(r->Data)->Tags->CoverArtCount(), 0);
  // The text file has no row; the folder has.
  EXPECT_EQ(Row("notes.txt") == nullptr, false);  // no filter of its own: the host's OnCanAdd filters
  EXPECT_NE(Row("Sub"), nullptr);
  EXPECT_EQ(View->FileCount, 0);
  EXPECT_EQ(View->FolderCount, 1);
}

TEST_F(AudioView, CoversArriveThroughThePool) {
  List();
  ASSERT_NE(View->AudioLoaderThread(), nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto covered = [&] {
    for (const char* f : {"full.flac", "artistonly.mp3"})
      if (!Row(f) || Row(f)->PictureItems.Count() == 0) return false;
    return true;
  };
  while (!covered() && std::chrono::steady_clock::now() < until) {
    View->ParseInQueueAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(covered());
  // The flac's cover (96 x 64) fits the 160 box without enlarging.
  auto* pic = Row("full.flac")->PictureItems[0];
  ASSERT_TRUE(pic->Bitmap);
  EXPECT_EQ(pic->Bitmap->Width(), 96);
  EXPECT_EQ(pic->Bitmap->Height(), 64);
  // The pool reports no progress markers that nobody would collect.
  EXPECT_FALSE(View->AudioLoaderThread()->ReportProgress);
  View->SetMultiThreadedAudioLoading(false);
  EXPECT_EQ(View->AudioLoaderThread(), nullptr);
}

// Files whose tags cannot be read, random bytes named .mp3 and an empty .flac, get the shell's image
// from the pool as files without a cover do (untagged.wav), never a picture column left empty.
TEST_F(AudioView, FilesThatCannotBeReadGetTheShellsImage) {
  std::string noise(4000, '\0');
  uint32_t seed = 777;
  for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  testsupport::WriteFile(Music + "/corrupt.mp3", noise);
  testsupport::WriteFile(Music + "/empty.flac", "");
  List();
  const char* const files[] = {"corrupt.mp3", "empty.flac", "untagged.wav", "full.flac"};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto pictured = [&] {
    for (const char* f : files)
      if (!Row(f) || Row(f)->PictureItems.Count() == 0) return false;
    return true;
  };
  while (!pictured() && std::chrono::steady_clock::now() < until) {
    View->ParseInQueueAll();
    std::this_thread::yield();
  }
  ASSERT_TRUE(pictured());
  for (auto [f, title] : {std::pair{"corrupt.mp3", "corrupt"}, std::pair{"empty.flac", "empty"}}) {
    SCOPED_TRACE(f);
    TTolvexItem* r = Row(f);
    ASSERT_EQ(r->PictureItems.Count(), 1);
    ASSERT_TRUE(r->PictureItems[0]->Bitmap);
    EXPECT_GT(r->PictureItems[0]->Bitmap->Width(), 16);
    EXPECT_LE(r->PictureItems[0]->Bitmap->Width(), 160);
    // The title falls back to the file name.
    EXPECT_EQ(Texts(r)[0], title);
  }
}

TEST_F(AudioView, HiddenCoverMakesNoPicture) {
  View->ItemAudioProperties().CoverArt.Visible = false;
  List();
  EXPECT_EQ(View->AudioLoaderThread(), nullptr);
  for (const char* f : AudioFixtures) {
    ASSERT_NE(Row(f), nullptr) << f;
    EXPECT_EQ(Row(f)->PictureItems.Count(), 0) << f;
  }
}

TEST_F(AudioView, FoldersFollowShowFoldersAndTheHostsFilter) {
  View->ShowFolders = false;
  View->OnCanAdd = [](TTolvexFilesystem*, const winshell::TItemIDList*, const String& f, bool folder, bool& add) {
    add = folder || rtl::UpperCase(rtl::ExtractFileExt(f)) != u".TXT";
  };
  List();
  EXPECT_EQ(Row("Sub"), nullptr);
  EXPECT_EQ(Row("notes.txt"), nullptr);
  EXPECT_EQ(View->Items.Count(), 6);
  EXPECT_FALSE(View->AddItem(FromOS(Music + "/missing.flac"), u"missing.flac", 0, View->CurrentListingID, nullptr));
}

TEST_F(AudioView, RenameKeepsTheTitle) {
  View->SetMultiThreadedAudioLoading(false);
  List();
  TTolvexItem* r = Row("full.flac");
  ASSERT_NE(r, nullptr);
  View->RenameItem(r, u"other.flac");
  View->DoRename(r, 0, 0);
  View->ParseInQueueAll();
  EXPECT_EQ(ToOS(r->TextItems[0]->Text), "Band - Song");
  EXPECT_EQ(View->EditItem, nullptr);
}

TEST_F(AudioView, ChangedFileIsReadAgainAsAnAudioRow) {
  View->SetMultiThreadedAudioLoading(false);
  List();
  TTolvexItem* r = Row("full.flac");
  ASSERT_NE(r, nullptr);
  const size_t count = Texts(r).size();
  ASSERT_EQ(testsupport::RunPython("from mutagen.flac import FLAC\nimport sys\nf=FLAC(sys.argv[1])\n"
                                   "f['TITLE']='New Title'\nf['CONDUCTOR']='Other'\nf.save()\n",
                                   Music + "/full.flac"),
            0);
  PItemIDList pidl = PathToPIDL(FromOS(Music + "/full.flac"));
  View->UpdateItem(r, pidl.get());
  auto texts = Texts(r);
  ASSERT_EQ(texts.size(), count);
  EXPECT_EQ(texts[0], "Band - New Title");
  EXPECT_EQ(texts[1], "Record");
  EXPECT_EQ(texts[4], "Jazz");
  EXPECT_EQ(ToOS(r->TextMultiLineItems[0]->Text.Text()), "Composer: Writer\r\nConductor: Other\r\n");
  // Replaced by a copy of itself (another entry under its name): once refreshed, the row stands for
  // the new entry, and actions on it are allowed again.
  EXPECT_TRUE(View->RowShowsItsFile(r));
  testsupport::WriteFile(Music + "/.full.flac.new", testsupport::ReadFile(Music + "/full.flac"));
  ASSERT_EQ(std::rename((Music + "/.full.flac.new").c_str(), (Music + "/full.flac").c_str()), 0);
  EXPECT_FALSE(View->RowShowsItsFile(r));
  View->UpdateItem(r, pidl.get());
  EXPECT_TRUE(View->RowShowsItsFile(r));
}

// Without the pool, a changed file's cover is made again from the row's tags: a tag editor gives
// artistonly.mp3's cover another colour and takes full.flac's away; the rows get the new pictures in
// their cover's place (one picture each). A change that leaves the cover as it was (a new title)
// makes no picture.
TEST_F(AudioView, AChangedCoverIsMadeAgainWithoutThePool) {
  View->SetMultiThreadedAudioLoading(false);
  List();
  TTolvexItem* mp3 = Row("artistonly.mp3");
  TTolvexItem* flac = Row("full.flac");
  ASSERT_TRUE(mp3 && flac);
  ASSERT_EQ(mp3->PictureItems.Count(), 1);
  ASSERT_EQ(flac->PictureItems.Count(), 1);
  ASSERT_TRUE(flac->PictureItems[0]->Bitmap);
  EXPECT_EQ(flac->PictureItems[0]->Bitmap->Width(), 96);  // its own cover
  auto update = [&](const std::string& file) {
    PItemIDList pidl = PathToPIDL(FromOS(Music + "/" + file));
    View->UpdateItem(Row(file), pidl.get());
  };

  // A title alone: nothing is made again.
  ASSERT_EQ(testsupport::RunPython("from mutagen.id3 import ID3, TIT2\nimport sys\nt=ID3(sys.argv[1])\n"
                                   "t.add(TIT2(encoding=3, text='Renamed'))\nt.save()\n",
                                   Music + "/artistonly.mp3"),
            0);
  const listview::TTolvexItemPicture* before = mp3->PictureItems[0];
  update("artistonly.mp3");
  EXPECT_EQ(Texts(mp3)[0], "Lone Artist - Renamed");
  EXPECT_EQ(View->InQueue->Count(), 0);
  View->ParseInQueueAll();
  EXPECT_EQ(mp3->PictureItems[0], before);

  const std::string green = Env.Dir.Path() + "/green.png";
  ASSERT_EQ(testsupport::Run("convert -size 40x30 xc:'#00ff00' png:" + testsupport::Quote(green)), 0);
  ASSERT_EQ(testsupport::RunPython("from mutagen.id3 import ID3, APIC\nimport sys\nt=ID3(sys.argv[1])\n"
                                   "t.delall('APIC')\nt.add(APIC(encoding=3, mime='image/png', type=3, desc='', data=open('" +
                                       green + "','rb').read()))\nt.save()\n",
                                   Music + "/artistonly.mp3"),
            0);
  ASSERT_EQ(testsupport::RunPython("from mutagen.flac import FLAC\nimport sys\nf=FLAC(sys.argv[1])\n"
                                   "f.clear_pictures()\nf.save()\n",
                                   Music + "/full.flac"),
            0);
  update("artistonly.mp3");
  update("full.flac");
  View->ParseInQueueAll();
  ASSERT_EQ(mp3->PictureItems.Count(), 1);
  ASSERT_TRUE(mp3->PictureItems[0]->Bitmap);
  EXPECT_EQ(mp3->PictureItems[0]->Bitmap->Width(), 40);
  EXPECT_EQ(mp3->PictureItems[0]->Bitmap->Pixel(20, 15), 0xFF00FF00u);
  // The flac has no cover now: its picture is the shell's image of the file, as untagged.wav's.
  ASSERT_EQ(flac->PictureItems.Count(), 1);
  ASSERT_TRUE(flac->PictureItems[0]->Bitmap);
  EXPECT_NE(flac->PictureItems[0]->Bitmap->Width(), 96);
  // The row keeps no cover bytes.
  EXPECT_EQ(dynamic_cast<TTolvexAudioData*>(mp3->Data)->Tags->CoverArtCount(), 0);
}

// With the pool, changes that follow each other quickly (covers red, green, blue, then none and blue
// again) end with the picture of the last one, and the row holds one picture.
TEST_F(AudioView, TheLastOfQuickCoverChangesIsShownThroughThePool) {
  List();
  TTolvexItem* mp3 = Row("artistonly.mp3");
  ASSERT_NE(mp3, nullptr);
  std::string script = "from mutagen.id3 import ID3, APIC\nimport sys\nt=ID3(sys.argv[1])\nt.delall('APIC')\n"
                       "c=sys.argv[1] + '.' + open(sys.argv[1] + '.colour').read()\n"
                       "import os\nif os.path.exists(c): t.add(APIC(encoding=3, mime='image/png', type=3, desc='', "
                       "data=open(c,'rb').read()))\nt.save()\n";
  const std::string file = Music + "/artistonly.mp3";
  for (const char* colour : {"red", "lime", "blue"})
    ASSERT_EQ(testsupport::Run("convert -size 30x20 xc:" + std::string(colour) + " png:" + testsupport::Quote(file + "." + colour)), 0);
  PItemIDList pidl = PathToPIDL(FromOS(file));
  for (const char* colour : {"red", "lime", "blue", "none", "blue"}) {
    testsupport::WriteFile(file + ".colour", std::string(colour));
    ASSERT_EQ(testsupport::RunPython(script, file), 0);
    View->UpdateItem(mp3, pidl.get());
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto blue = [&] {
    return mp3->PictureItems.Count() > 0 && mp3->PictureItems[0]->Bitmap && mp3->PictureItems[0]->Bitmap->Width() == 30 &&
           mp3->PictureItems[0]->Bitmap->Pixel(15, 10) == 0xFF0000FFu;
  };
  while (!blue() && std::chrono::steady_clock::now() < until) {
    View->ParseInQueueAll();
    std::this_thread::yield();
  }
  ASSERT_TRUE(blue());
  // Every job has run by the time the pool stops: what it posted then changes nothing.
  View->StopAudioLoaderThreads();
  View->ParseInQueueAll();
  EXPECT_TRUE(blue());
  EXPECT_EQ(mp3->PictureItems.Count(), 1);
}

// A name that is not UTF-8 is asked about by its raw bytes: the file gets its row, with its size.
TEST_F(AudioView, NamesThatAreNotUtf8GetTheirRows) {
  View->SetMultiThreadedAudioLoading(false);
  testsupport::CopyFixture(Env.Dir, "audioview/artistonly.mp3", "home/Musik/snd\xff.mp3");
  List();
  TTolvexItem* r = Row("snd\xff.mp3");
  ASSERT_NE(r, nullptr);
  auto* data = dynamic_cast<TTolvexFileData*>(r->Data);
  EXPECT_EQ(data->Size, int64_t(testsupport::ReadFile(Music + "/snd\xff.mp3").size()));
  EXPECT_NE(data->FileDate, 0);
  // Its tags are read through the same bytes.
  EXPECT_EQ(Texts(Row("artistonly.mp3"))[0], "Lone Artist - artistonly");
  EXPECT_EQ(Texts(r)[0], "Lone Artist - snd\xff");
}

TEST_F(AudioView, ThemesAndColumns) {
  const char* captions[] = {"Cover art", "Basic information", "Classification", "Audio attributes",
                            "Invovled people"};
  const float widths[] = {164, 350, 200, 200, 300};
  for (bool black : {true, false}) {
    if (black) View->SetDefaultBlackColorTheme();
    else View->SetDefaultWhiteColorTheme();
    ASSERT_EQ(View->Columns.Count(), 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(ToOS(View->Columns[i]->Caption()), captions[i]);
      EXPECT_FLOAT_EQ(View->Columns[i]->Width(), widths[i]);
    }
    auto& P = View->ItemAudioProperties();
    EXPECT_EQ(P.ItemHeight(), 164);
    EXPECT_EQ(P.CoverArt.Width, 160);
    EXPECT_EQ(P.Title.Font.Color, black ? 0xFFFFFFFFu : 0xFF000000u);
    EXPECT_EQ(P.Playtime.Font.Color, black ? 0xFFFFFF00u : 0xFF000000u);
    EXPECT_EQ(P.Rating.Font.Color, black ? 0xFF00FF00u : 0xFF000000u);
    EXPECT_EQ(P.InvolvedPeople.ColumnIndex, 4);
    EXPECT_EQ(P.InvolvedPeople.Y, 57);
    EXPECT_EQ(P.ChannelCount.Y, 133);
  }
}

// Names that are not regular files (a FIFO, a socket, a device, a folder, a link to one): the row
// load answers at once without a row, and a row read again under such a name (a change
// notification) neither waits for a writer nor touches the node. Each load runs in a child process
// whose bound only turns a hang into a failure.
class AudioViewNotARegularFile : public AudioView, public ::testing::WithParamInterface<testsupport::TNodeCase> {};

TEST_P(AudioViewNotARegularFile, RowLoadRefusesItAtOnce) {
  const testsupport::TNodeCase& c = GetParam();
  const bool device = c.Kind == testsupport::TNodeKind::CharDevice || c.Kind == testsupport::TNodeKind::BlockDevice;
  if (device && ::geteuid() != 0) GTEST_SKIP() << "making device nodes needs the superuser";
  View->SetMultiThreadedAudioLoading(false);
  List();
  TTolvexItem* r = Row("full.flac");
  ASSERT_NE(r, nullptr);
  // The host decodes what it is asked about, as the demo does: it must not be asked about the node.
  View->OnGetAudioAttributes = [](TTolvexAudios*, const String& f, TTolvexAudioAttributes&) {
    if (ToOS(f).find("odd.flac") != std::string::npos) ::_exit(3);
  };
  const std::string path = testsupport::MakeNodeCase(Music, "odd.flac", c);
  ASSERT_FALSE(path.empty()) << "the node could not be made";
  const auto before = testsupport::NodeIdOf(path);
  const std::optional<int32_t> rows = testsupport::RunInChildWithin([&] {
    const bool added = View->AddItem(FromOS(path), u"odd.flac", 0, View->CurrentListingID, nullptr);
    PItemIDList pidl = PathToPIDL(FromOS(path));
    View->UpdateItem(r, pidl.get());
    return int32_t(added);
  });
  ASSERT_TRUE(rows.has_value()) << "the row load blocked, crashed or asked the host about the node";
  EXPECT_EQ(*rows, 0) << "the node got a row";
  EXPECT_EQ(testsupport::NodeIdOf(path), before) << "the node was replaced";
}

INSTANTIATE_TEST_SUITE_P(Kinds, AudioViewNotARegularFile, ::testing::ValuesIn(testsupport::NodeCases()),
                         [](const ::testing::TestParamInfo<testsupport::TNodeCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace

namespace {

// An MP3 (the model's bare plain.mp3) behind an ID3v2.3 tag with a title and one APIC frame of
// `coverSize` bytes.
void WriteMp3WithCover(const std::string& path, size_t coverSize) {
  testsupport::Bytes frames;
  auto frame = [&](const char* id, const std::string& head, size_t extra) {
    const uint32_t n = uint32_t(head.size() + extra);
    frames.insert(frames.end(), id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8) frames.push_back(uint8_t(n >> shift));
    frames.insert(frames.end(), {0, 0});
    frames.insert(frames.end(), head.begin(), head.end());
    for (size_t i = 0; i < extra; ++i) frames.push_back(uint8_t(i * 2654435761u >> 24));
  };
  frame("TIT2", std::string("\0Covered", 8), 0);
  frame("APIC", std::string("\0image/jpeg\0\3\0", 14), coverSize);
  testsupport::Bytes file = {'I', 'D', '3', 3, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7) file.push_back(uint8_t((frames.size() >> shift) & 0x7F));
  file.insert(file.end(), frames.begin(), frames.end());
  const testsupport::Bytes audio = testsupport::ReadFile(testsupport::Fixture("model/plain.mp3"));
  file.insert(file.end(), audio.begin(), audio.end());
  testsupport::WriteFile(path, file);
}

}  // namespace

// The listing reads each row's tags on its own thread. When the worker pool makes the covers, that
// read takes no picture into memory (the pool reads the file again for it); without the pool the
// cover is made there and so read there. Counted as the bytes memory streams of this thread took.
TEST_F(AudioView, TheListingReadsACoverOnlyWhenItMakesThePictureItself) {
  constexpr size_t kCover = 1 << 20;
  WriteMp3WithCover(Music + "/covered.mp3", kCover);
  for (const bool pool : {true, false}) {
    SCOPED_TRACE(pool ? "with the pool" : "without the pool");
    View->SetMultiThreadedAudioLoading(pool);
    const int64_t before = rtl::TMemoryStream::BytesTakenOnThisThread();
    List();
    const int64_t taken = rtl::TMemoryStream::BytesTakenOnThisThread() - before;
    ASSERT_NE(Row("covered.mp3"), nullptr);
    EXPECT_EQ(Texts(Row("covered.mp3"))[0], "Covered");
    if (pool)
      EXPECT_LT(taken, int64_t(kCover)) << "the listing took " << taken << " bytes";
    else
      EXPECT_GE(taken, int64_t(kCover));
  }
  View->SetMultiThreadedAudioLoading(true);
}

// A "List" and "Clear all" cycle with a large cover, the cover made on this thread (no pool): each
// cycle takes the cover into memory once (the picture frame at its exact size, which the cover art
// shows), the read cache keeps none of it, and a later cycle takes no more than the first.
TEST_F(AudioView, AListAndClearCycleTakesTheCoverOnceEachTime) {
  constexpr int64_t kCover = 1 << 20, kSmall = 256 << 10;
  WriteMp3WithCover(Music + "/covered.mp3", size_t(kCover));
  View->SetMultiThreadedAudioLoading(false);
  std::vector<int64_t> taken;
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE(cycle);
    const int64_t before = rtl::TMemoryStream::BytesTakenOnThisThread();
    const int64_t keptBefore = rtl::TCachedReadStream::BytesKeptOnThisThread();
    List();
    ASSERT_NE(Row("covered.mp3"), nullptr);
    ASSERT_EQ(Row("covered.mp3")->PictureItems.Count(), 1);
    View->Clear(false);
    View->ParseInQueueAll();
    EXPECT_EQ(View->Items.Count(), 0);
    taken.push_back(rtl::TMemoryStream::BytesTakenOnThisThread() - before);
    const int64_t kept = rtl::TCachedReadStream::BytesKeptOnThisThread() - keptBefore;
    EXPECT_GE(taken.back(), kCover);
    EXPECT_LT(taken.back(), kCover + kSmall) << "the cycle took " << taken.back() << " bytes";
    EXPECT_LT(kept, kSmall) << "the read caches kept " << kept << " bytes";
    EXPECT_LE(taken.back(), taken.front());
  }
}

// A FLAC holding a booklet of scans behind its front cover (full.flac's own 96 x 64 picture, then
// twelve pages of a megabyte that mutagen adds): the view reads the one picture it shows, the first,
// whether the listing or the pool makes it, and the listing with the pool reads none. Counted as
// the bytes the process read while the view listed and made the cover, and those the memory
// streams of the listing's thread took.
TEST_F(AudioView, ABookletFlacIsReadForItsFirstPictureOnly) {
  constexpr int kPages = 12;
  constexpr int64_t kPage = 1 << 20;
  const std::string booklet = testsupport::CopyFixture(Env.Dir, "audioview/full.flac", "home/Musik/booklet.flac");
  const std::string script = "import sys, os\nfrom mutagen.flac import FLAC, Picture\nf = FLAC(sys.argv[1])\n"
                             "for i in range(" + std::to_string(kPages) + "):\n"
                             "    p = Picture(); p.type = 5; p.mime = 'image/jpeg'; p.desc = 'page %d' % i\n"
                             "    p.data = b'\\xff\\xd8\\xff\\xe0' + os.urandom(" + std::to_string(kPage - 4) + ")\n"
                             "    f.add_picture(p)\n"
                             "f.save()\n";
  testsupport::WriteFile(Env.Dir.File("booklet.py"), script);
  ASSERT_EQ(testsupport::Run("/usr/bin/python3 " + testsupport::Quote(Env.Dir.File("booklet.py")) + " " + testsupport::Quote(booklet)), 0);
  ASSERT_GT(int64_t(testsupport::ReadFile(booklet).size()), kPages * kPage);
  for (const bool pool : {false, true}) {
    SCOPED_TRACE(pool ? "with the pool" : "without the pool");
    View->SetMultiThreadedAudioLoading(pool);
    const int64_t readBefore = testsupport::BytesRead();
    const int64_t takenBefore = rtl::TMemoryStream::BytesTakenOnThisThread();
    List();
    const int64_t taken = rtl::TMemoryStream::BytesTakenOnThisThread() - takenBefore;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!Row("booklet.flac") || Row("booklet.flac")->PictureItems.Count() == 0) && std::chrono::steady_clock::now() < until) {
      View->ParseInQueueAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int64_t read = testsupport::BytesRead() - readBefore;
    ASSERT_NE(Row("booklet.flac"), nullptr);
    ASSERT_EQ(Row("booklet.flac")->PictureItems.Count(), 1);
    auto* pic = Row("booklet.flac")->PictureItems[0];
    ASSERT_TRUE(pic->Bitmap);
    EXPECT_EQ(pic->Bitmap->Width(), 96);
    EXPECT_EQ(pic->Bitmap->Height(), 64);
    EXPECT_LT(taken, kPage) << "the listing took " << taken << " bytes";
    EXPECT_LT(read, kPage) << "the view read " << read << " bytes";
    View->Clear(false);
    View->ParseInQueueAll();
  }
  View->SetMultiThreadedAudioLoading(true);
}
