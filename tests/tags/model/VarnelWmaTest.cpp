// WMA in the tag model: the merge of the WMA attributes, the WMA saver (types kept, track, disc and
// person lists, pictures) read back by mutagen and exiftool with the data object and the audio
// unchanged, the choice of files offered to the WMA reader, and loads from several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using namespace testsupport;
using modeltest::Dump;
using modeltest::Values;

std::string Wma(const std::string& name) { return Fixture("wma/" + name); }

// What mutagen prints for `script` with `f` the ASF file at `path`.
std::string Mutagen(const std::string& path, const std::string& script) {
  std::string out;
  EXPECT_EQ(RunPython("import sys\nfrom mutagen.asf import ASF\nf=ASF(sys.argv[1])\n" + script, path, &out), 0) << out;
  return out;
}

// The ASF data object and everything behind it (the index objects).
Bytes DataAndIndex(const std::string& path) {
  static const uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const Bytes b = ReadFile(path);
  const auto at = std::search(b.begin(), b.end(), std::begin(kDataObject), std::end(kDataObject));
  EXPECT_NE(at, b.end()) << path;
  return Bytes(at, b.end());
}

// Sets a WMA fixture's attributes with mutagen: `script` runs with `f` open and is followed by a save.
void MutagenEdit(const std::string& path, const std::string& script) {
  Mutagen(path, "from mutagen.asf import ASFDWordAttribute, ASFUnicodeAttribute\n" + script + "f.save()\n");
}

}  // namespace

TEST(VarnelWma, LoadMergesAttributesPicturesAndStreamValues) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(Wma("mutagen-types.wma"))), 0);
  EXPECT_TRUE(t.Loaded);
  EXPECT_TRUE(t.WMATag->Loaded);
  EXPECT_EQ(Values(t, u"TITLE"), "Sine Title");
  EXPECT_EQ(Values(t, u"ARTIST"), "The Artist") << "one value the file stores in two objects is one field";
  EXPECT_EQ(Values(t, u"ALBUM"), "An Album");
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "7") << "from the DWORD WM/TrackNumber";
  EXPECT_EQ(Values(t, u"RATING"), "99") << "the attribute's own scale";
  EXPECT_EQ(Values(t, u"BPM"), "120");
  EXPECT_EQ(Values(t, u"COMPOSER"), "First|Second");
  EXPECT_EQ(Values(t, u"LYRICS"), "Deutsch");
  EXPECT_EQ(Values(t, u"MOOD"), "") << "an attribute of stream 1 is not the file's";
  ASSERT_EQ(t.CoverArtCount(), 1);
  auto& c = *t.CoverArts[0];
  EXPECT_EQ(c.Name, u"Cover art 1");
  EXPECT_EQ(c.MIMEType, u"image/png");
  EXPECT_EQ(c.Description, u"Front");
  EXPECT_EQ(c.CoverType, 3u);
  EXPECT_EQ(c.PictureFormat, tags::model::tpfPNG);
  EXPECT_EQ(c.Stream.Size(), 70);

  // Duration is in 100-ns units; mutagen's length of the same file is the reference.
  const std::string length = Mutagen(Wma("mutagen-types.wma"), "print(f.info.length)\n");
  EXPECT_NEAR(t.SourceAudioAttributes->PlayTime(), std::stod(length), 0.001);
  EXPECT_GT(t.SourceAudioAttributes->PlayTime(), 0.3);
  EXPECT_EQ(t.SourceAudioAttributes->BitRate(), 32u) << "bits per second / 1000";
  // Channels and sample rate from the audio stream's format record, as mutagen reads them.
  const std::string format = Mutagen(Wma("mutagen-types.wma"), "print(f.info.channels, f.info.sample_rate)\n");
  EXPECT_EQ(std::to_string(t.SourceAudioAttributes->Channels()) + " " +
                std::to_string(t.SourceAudioAttributes->SamplesPerSec()) + "\n",
            format);
  EXPECT_EQ(t.SourceAudioAttributes->BitsPerSample(), 16u);
  EXPECT_GT(t.GetSize(), t.WMATag->CalculateTagSize() - 1);

  TTags copy;
  ASSERT_TRUE(copy.Assign(t));
  EXPECT_TRUE(copy.WMATag->Loaded);
  EXPECT_EQ(Dump(copy), Dump(t));
  EXPECT_EQ(copy.CoverArtCount(), 1);

  t.WMATag->NormalizeRatingTo255 = true;
  t.Clear();
  TTags normalised;
  normalised.WMATag->NormalizeRatingTo255 = true;
  ASSERT_EQ(normalised.LoadFromFile(U(Wma("mutagen-types.wma"))), 0);
  EXPECT_EQ(Values(normalised, u"RATING"), "255");
}

// Only files without an ID3v2 tag are offered to the WMA reader; what is not ASF is refused cleanly.
TEST(VarnelWma, FilesOfferedToTheWmaReader) {
  const struct {
    std::string fixture;
    bool offered, wmaLoaded;
  } cases[] = {
      {"model/multi.mp3", false, false},  // ID3v2 tag: never opened by the WMA editor
      {"model/plain.flac", true, false},
      {"model/plain.mp3", true, false},
      {"wma/ffmpeg-wmav2.wma", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(Fixture(c.fixture))), 0);
    EXPECT_EQ(t.WMATag->FileName.empty(), !c.offered);
    EXPECT_EQ(t.WMATag->Loaded, c.wmaLoaded);
    EXPECT_EQ(t.WMATag->Count() > 0, c.wmaLoaded);
  }
  TTags fromStream;
  rtl::TFileStream f(U(Wma("ffmpeg-wmav2.wma")), rtl::fmOpenRead);
  ASSERT_EQ(fromStream.LoadFromStream(f), 0);
  EXPECT_FALSE(fromStream.WMATag->Loaded) << "streams are not read for WMA";
  EXPECT_TRUE(fromStream.WMATag->FileName.empty());
}

TEST(VarnelWma, TrackOnlyInTheAttributeCountedFromZero) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/ffmpeg-wmav2.wma");
  MutagenEdit(path, "f['WM/Track']=[ASFDWordAttribute(4)]\nf.pop('WM/TrackNumber', None)\n");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "5");

  // With both attributes, WM/TrackNumber wins whatever their order, and its total is split off.
  MutagenEdit(path, "f['WM/TrackNumber']=[ASFUnicodeAttribute('9/11')]\n");
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "9");
  EXPECT_EQ(Values(t, u"TOTALTRACKS"), "11");
}

// Track, disc and person lists written by the saver, as mutagen reads them and as they load again.
TEST(VarnelWma, SaveTrackDiscAndPeople) {
  const struct {
    std::vector<std::pair<std::u16string, std::u16string>> fields;
    std::string mutagen;  // "name type value" lines
    std::string reloaded;  // the fields named in `reload`, "NAME=value" lines
    std::vector<std::u16string> reload;
  } cases[] = {
      {{{u"TRACKNUMBER", u"5"}, {u"TOTALTRACKS", u"12"}},
       "WM/Track ASFDWordAttribute 4\nWM/TrackNumber ASFUnicodeAttribute 5/12\n",
       "TRACKNUMBER=5\nTOTALTRACKS=12\n",
       {u"TRACKNUMBER", u"TOTALTRACKS"}},
      {{{u"TRACK", u"3"}},
       "WM/Track ASFDWordAttribute 2\nWM/TrackNumber ASFDWordAttribute 3\n",
       "TRACKNUMBER=3\nTOTALTRACKS=\n",
       {u"TRACKNUMBER", u"TOTALTRACKS"}},
      {{{u"TRACKNUMBER", u"6/8"}, {u"TOTALTRACKS", u"8"}},
       "WM/Track ASFDWordAttribute 5\nWM/TrackNumber ASFUnicodeAttribute 6/8\n",
       "TRACKNUMBER=6\nTOTALTRACKS=8\n",
       {u"TRACKNUMBER", u"TOTALTRACKS"}},
      {{{u"DISC", u"2"}, {u"TOTALDISCS", u"3"}}, "WM/PartOfSet ASFUnicodeAttribute 2/3\n", "DISC=2/3\n", {u"DISC"}},
      {{{u"DISCNUMBER", u"1"}}, "WM/PartOfSet ASFUnicodeAttribute 1\n", "DISC=1\n", {u"DISC"}},
      {{{u"TIPL", u"producer=A\r\nengineer=B\r\n"}},
       "WM/TIPL ASFUnicodeAttribute producer\\u0a0dA\\u0a0dengineer\\u0a0dB\\u0a0d\n",
       "TIPL=producer=A\r\nengineer=B\r\n\n",
       {u"TIPL"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    const auto path = CopyFixture(d, "wma/ffmpeg-wmav2.wma");
    SCOPED_TRACE(S(c.fields[0].first) + "=" + S(c.fields[0].second));
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    for (const auto& [name, value] : c.fields) t.SetTag(name, value);
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
    EXPECT_EQ(Mutagen(path, "for k in sorted(f.keys()):\n"
                            "  if k in ('WM/Track','WM/TrackNumber','WM/PartOfSet','WM/TIPL'):\n"
                            "    for v in f[k]: print(k, type(v).__name__, str(v.value).encode('unicode-escape').decode())\n"),
              c.mutagen);
    TTags again;
    ASSERT_EQ(again.LoadFromFile(U(path)), 0);
    std::string got;
    for (const auto& n : c.reload) got += S(n) + "=" + Values(again, n) + "\n";
    EXPECT_EQ(got, c.reloaded);
    EXPECT_EQ(Values(again, u"TITLE"), "Sine Title") << "other attributes stay";
  }
}

// A load, an edit and a save: mutagen and exiftool read the same attributes with their types, the
// picture is kept, the data object is the same bytes and the audio decodes the same.
TEST(VarnelWma, EditedSaveKeepsTypesPicturesDataAndAudio) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/mutagen-types.wma");
  const std::string md5 = AudioMd5(path);
  const Bytes data = DataAndIndex(path);
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", u"Gr\u00FC\u00DFe");
  t.SetTag(u"RATING", u"50");
  t.SetTag(u"BPM", u"100");
  t.SetTag(u"TRACKNUMBER", u"8");
  t.SetTag(u"GROUPING", u"Neu");
  t.SetTag(u"RECORDINGDATE", u"1999");
  ASSERT_EQ(t.SaveToFile(U(path)), 0);
  EXPECT_EQ(AudioMd5(path), md5);
  EXPECT_EQ(DataAndIndex(path), data);
  EXPECT_EQ(Mutagen(path,
                    "for k in ['Title','WM/SharedUserRating','WM/BeatsPerMinute','WM/TrackNumber','WM/Track',"
                    "'WM/ContentGroupDescription','IsVBR','WM/EncodingTime','WM/Composer']:\n"
                    "  print(k, ' '.join('%s:%s' % (type(v).__name__, v.value) for v in f[k]))\n"
                    "print(len(f['WM/MediaClassPrimaryID'][0].value), f['WM/Lyrics'][0].language)\n"
                    "v=f['WM/Picture'][0].value\n"
                    "e=5\nwhile v[e:e+2]!=b'\\0\\0': e+=2\n"
                    "print(v[0], int.from_bytes(v[1:5],'little'), v[5:e].decode('utf-16-le'))\n"),
            "Title ASFUnicodeAttribute:Gr\u00FC\u00DFe\n"
            "WM/SharedUserRating ASFDWordAttribute:50\n"
            "WM/BeatsPerMinute ASFWordAttribute:100\n"
            "WM/TrackNumber ASFDWordAttribute:8\n"
            "WM/Track ASFDWordAttribute:7\n"
            "WM/ContentGroupDescription ASFUnicodeAttribute:Neu\n"
            "IsVBR ASFBoolAttribute:True\n"
            "WM/EncodingTime ASFQWordAttribute:81985529216486895\n"
            "WM/Composer ASFUnicodeAttribute:First ASFUnicodeAttribute:Second\n"
            "16 1\n"  // the lyrics keep their language
            "3 70 image/png\n");
  std::string exif;
  testsupport::Run("exiftool -s -s -s -Title -SharedUserRating -TrackNumber -Year " + Quote(path), &exif);
  EXPECT_EQ(exif, "Gr\u00FC\u00DFe\n50\n8\n1999\n");

  // Unedited, with the rating normalised: 255 in the model, 99 again in the file.
  TTags again;
  again.WMATag->NormalizeRatingTo255 = true;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  again.SetTag(u"RATING", u"255");
  ASSERT_EQ(again.SaveToFile(U(path), tags::model::ttWMA), 0);
  EXPECT_EQ(Mutagen(path, "print(f['WM/SharedUserRating'][0].value, len(f['WM/Picture']))\n"), "99 1\n");
  EXPECT_EQ(DataAndIndex(path), data);
}

TEST(VarnelWma, PicturesReplacedAndDeletedFieldsGone) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/mutagen-types.wma");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  ASSERT_EQ(t.Clear(u"ARTIST"), 1) << "the two Author objects hold one value";
  EXPECT_LT(t.WMATag->FrameExists(u"Author"), 0);
  ASSERT_TRUE(t.Delete(u"TRACKNUMBER"));
  EXPECT_LT(t.WMATag->FrameExists(u"WM/TrackNumber"), 0);
  t.DeleteAllCoverArts();
  ASSERT_NE(t.AddCoverArt(u"Cover art 1", U(Fixture("model/cover.png"))), nullptr);
  t.CoverArts[0]->CoverType = 0x104;  // only the low byte is stored
  t.CoverArts[0]->Description = u"Back";
  ASSERT_EQ(t.SaveToFile(U(path)), 0);
  EXPECT_EQ(Mutagen(path, "print('Author' in f, 'WM/TrackNumber' in f, 'WM/Track' in f, len(f['WM/Picture']))\n"
                          "v=f['WM/Picture'][0].value\nprint(v[0], int.from_bytes(v[1:5],'little'))\n"),
            "False False False 1\n4 " + std::to_string(ReadFile(Fixture("model/cover.png")).size()) + "\n");
  TTags again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  ASSERT_EQ(again.CoverArtCount(), 1);
  EXPECT_EQ(again.CoverArts[0]->Description, u"Back");
  EXPECT_EQ(again.CoverArts[0]->Stream.ToBytes(), ReadFile(Fixture("model/cover.png")));
  EXPECT_EQ(Values(again, u"TRACKNUMBER"), "");
}

// The save's choices and answers for WMA.
TEST(VarnelWma, SaveChoicesAndCodes) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/ffmpeg-wmav2.wma");

  // A stream cannot take WMA: 10, nothing written.
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  rtl::TMemoryStream m;
  const Bytes file = ReadFile(path);
  m.WriteBuffer(file.data(), int64_t(file.size()));
  EXPECT_EQ(t.SaveToStream(m, true, tags::model::ttWMA), 10);
  EXPECT_EQ(m.ToBytes(), file);

  // By extension for a model loaded from nothing; the text goes in, the audio stays.
  const std::string md5 = AudioMd5(path);
  TTags fresh;
  fresh.SetTag(u"TITLE", u"Fresh");
  EXPECT_EQ(fresh.SaveToFile(U(path)), 0);
  EXPECT_EQ(Mutagen(path, "print(f['Title'][0])\n"), "Fresh\n");
  EXPECT_EQ(AudioMd5(path), md5);

  // Codes of the WMA module converted: a missing file, a file that is not ASF.
  EXPECT_EQ(fresh.SaveToFile(d.FileU("missing.wma"), tags::model::ttWMA), 2);
  WriteFile(d.File("not.wma"), std::string(300, 'x'));
  EXPECT_EQ(fresh.SaveToFile(d.FileU("not.wma"), tags::model::ttWMA), 0xFFFF);
  EXPECT_EQ(ReadFile(d.File("not.wma")), Bytes(300, 'x'));
}

TEST(VarnelWma, PreserveFileDateToTheNanosecond) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/ffmpeg-wmav2.wma");
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.PreserveFileDate = true;
  t.SetTag(u"TITLE", std::u16string(3000, u'x'));  // more than the padding: the file is written anew
  ASSERT_EQ(t.SaveToFile(U(path)), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(Mutagen(path, "print(len(str(f['Title'][0])))\n"), "3000\n");
}

// Each thread owns its tag models, as the audio view's workers do.
TEST(VarnelWma, ThreadsLoadWmaFilesAtOnce) {
  TempDir d;
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i)
    files.push_back(CopyFixture(d, i % 2 ? "wma/mutagen-types.wma" : "wma/ffmpeg-wmav2.wma",
                                "t" + std::to_string(i) + ".wma"));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n)
    threads.emplace_back([&, n] {
      for (int k = 0; k < 10; ++k) {
        TTags t;
        const size_t i = size_t((n + k) % 4);
        if (t.LoadFromFile(U(files[i])) == 0 && t.WMATag->Loaded && Values(t, u"TITLE") == "Sine Title" &&
            t.CoverArtCount() == int(i % 2))
          ++ok;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 80);
}

// The artist that ffmpeg stored in two objects is one field; changing it changes it everywhere.
TEST(VarnelWma, AValueStoredInTwoObjectsIsOneFieldAndChangesEverywhere) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "wma/ffmpeg-wmav2.wma");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  EXPECT_EQ(Values(t, u"ARTIST"), "The Artist");
  EXPECT_EQ(Values(t, u"TITLE"), "Sine Title");
  t.SetTag(u"ARTIST", u"New Artist");
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttWMA), 0);
  EXPECT_EQ(Mutagen(path, "print([str(v) for v in f['Author']])\n"), "['New Artist']\n");
  std::string out;
  testsupport::Run("ffprobe -v error -show_entries format_tags=artist -of default=nw=1:nk=1 " + Quote(path), &out);
  EXPECT_EQ(out, "New Artist\n");
}
