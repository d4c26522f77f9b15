/*
 * Checks the WMA tag code in two ways. Some tests build a TWMATag in memory and probe its frames,
 * lookups, pictures and name maps. Others copy a fixture into a temporary folder, load it, edit
 * frames by attribute name, save to the same path and then let mutagen, exiftool or ffprobe read
 * the result, so that a mistake shared by the tag's own reader and writer still shows. Where the
 * sound must survive a save, its MD5 is taken before and compared after. Tests share only
 * constants and helpers, and can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "tags/wma/WmaTags.hpp"
#include "tests/support/TestSupport.hpp"

using namespace tags::wma;
using namespace testsupport;

namespace {

// Runs `script` with `f` bound to mutagen's view of the ASF file at `path`; returns what it prints.
std::string Mutagen(const std::string& path, const std::string& script) {
  std::string out;
  // The script is appended to a prologue that ends in a newline, so its first line must start
  // without indentation. The exit status is dropped: a script that raises shows up only as text
  // that differs from what the caller expects.
  RunPython("import sys\nfrom mutagen.asf import ASF\nf=ASF(sys.argv[1])\n" + script, path, &out, true);
  return out;
}

// Thirteen bytes: the eight-byte PNG signature and five bytes of filler. It is no decodable image,
// which is enough because the tests compare bytes only. A change of its length or content must be
// repeated in the mutagen check that expects 13 and the hex text.
const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4, 5};

}  // namespace

// One frame is reused for every kind of value, so each setter must replace both the bytes and the
// type left by the one before.
TEST(WmaFrame, TextIntegerGuidAndList) {
  TWMATag tag;
  TWMATagFrame& f = *tag.AddFrame(u"WM/Text");
  ASSERT_TRUE(f.SetAsText(u"abc"));
  // The text is held as two-byte characters: (3 + 1) * 2 = 8.
  EXPECT_EQ(f.Stream.Size(), 8) << "three characters and a NUL";
  EXPECT_EQ(f.Format, WMT_TYPE_STRING);
  EXPECT_EQ(f.GetAsText(), u"abc");
  EXPECT_EQ(f.GetAsInteger(), 0);

  // A value is cut to the width of its type and read back unsigned for DWORD and WORD: 0x1FFFFFFFF
  // keeps its low 32 bits and gives 4294967295, not -1, and 0x12345 keeps its low 16 bits, 0x2345.
  // A QWORD holds all 64 bits and stays signed. BOOL takes four bytes, like a DWORD.
  const struct {
    WMT_ATTR_DATATYPE type;
    int64_t value, expected;
    int64_t size;
  } ints[] = {{WMT_TYPE_DWORD, 0x1FFFFFFFFLL, 0xFFFFFFFFLL, 4},
              {WMT_TYPE_BOOL, 1, 1, 4},
              {WMT_TYPE_QWORD, -1, -1, 8},
              {WMT_TYPE_WORD, 0x12345, 0x2345, 2}};
  for (const auto& c : ints) {
    ASSERT_TRUE(f.SetAsInteger(c.value, c.type));
    EXPECT_EQ(f.Stream.Size(), c.size);
    EXPECT_EQ(f.GetAsInteger(), c.expected);
    EXPECT_EQ(f.GetAsText(), rtl::IntToStr(c.expected));
  }
  // A type that is not a number is refused, and the refusal also empties the frame: the old value
  // is not kept.
  EXPECT_FALSE(f.SetAsInteger(5, WMT_TYPE_STRING));
  EXPECT_EQ(f.Stream.Size(), 0);

  const rtl::TGUID g = rtl::TGUID::Parse(u"{D1607DBC-E323-4BE2-86A1-48A42A28441E}");
  ASSERT_TRUE(f.SetAsGUID(g));
  EXPECT_EQ(f.GetAsText(), u"{D1607DBC-E323-4BE2-86A1-48A42A28441E}");
  // The first group of the GUID, D1607DBC, is a 32-bit number, so its lowest byte BC comes first.
  EXPECT_EQ(f.Stream.ToBytes()[0], 0xBC) << "stored little-endian";

  rtl::TStringList people, back;
  people.Add(u"producer=A");
  people.Add(u"engineer=B");
  // The value is a single space, which counts as empty; this is the pair missing from the two read
  // back.
  people.Add(u"mixer= ");
  ASSERT_TRUE(f.SetAsList(people));
  ASSERT_TRUE(f.GetAsList(back));
  ASSERT_EQ(back.Count(), 2) << "a pair with an empty value is dropped";
  EXPECT_EQ(back[0], u"producer=A");
  EXPECT_EQ(back[1], u"engineer=B");
  EXPECT_EQ(f.Stream.Position(), 0);
  // A frame that holds a number cannot be read as a list; the call answers false.
  f.SetAsInteger(3, WMT_TYPE_DWORD);
  EXPECT_FALSE(f.GetAsList(back));
}

TEST(WmaTag, LookupsAndSetters) {
  TWMATag tag;
  tag.SetTextFrameText(u"WM/AlbumTitle", u"Album");
  // Lookups by name ignore case, and the answer is the frame's index, with -1 for a name that is
  // absent.
  EXPECT_EQ(tag.FrameExists(u"wm/albumtitle"), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"WM/ALBUMTITLE"), u"Album");
  tag.SetAsInteger(u"WM/TrackNumber", 7, WMT_TYPE_DWORD);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"WM/TrackNumber"), u"7");
  EXPECT_EQ(tag.ReadAsInteger(u"WM/TrackNumber"), 7);
  EXPECT_EQ(tag.ReadAsInteger(u"Missing"), 0);
  tag.SetTextFrameText(u"Missing", u"");
  EXPECT_EQ(tag.Count(), 2) << "an empty text on a missing name does nothing";
  tag.SetTextFrameText(u"WM/AlbumTitle", u"");
  EXPECT_EQ(tag.FrameExists(u"WM/AlbumTitle"), -1) << "an empty text deletes the frame";
  // Only WM/TrackNumber is left: 4 bytes of DWORD, a name of 14 characters at two bytes each, and
  // 7 bytes more, 39 in all.
  EXPECT_EQ(tag.CalculateTagSize(), 4 + 2 * 14 + 7);
  EXPECT_FALSE(tag.DeleteFrame(5));
  // A frame can also remove itself, and the tag's count follows.
  tag.Frames[0]->Delete();
  EXPECT_EQ(tag.Count(), 0);
}

TEST(WmaTag, PicturesRoundTripAndDamagedPicturesAreRefused) {
  TWMATag tag;
  rtl::TMemoryStream png;
  png.WriteBuffer(kPng.data(), static_cast<int64_t>(kPng.size()));
  const int i = tag.AddCoverArtFrame(&png, u"image/png", 3, u"Front");
  ASSERT_EQ(i, 0);
  EXPECT_EQ(tag.CoverArtCount(), 1);
  // Pictures have an index of their own, counted among picture frames only; this maps it to the
  // index among all frames, or to -1 past the last picture.
  EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(0), 0);
  EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(1), -1);
  rtl::TMemoryStream out;
  rtl::String mime, desc;
  uint8_t type = 0;
  ASSERT_TRUE(tag.GetCoverArtFromFrame(i, out, mime, type, desc));
  EXPECT_EQ(out.ToBytes(), kPng);
  EXPECT_EQ(mime, u"image/png");
  EXPECT_EQ(desc, u"Front");
  EXPECT_EQ(type, 3);
  uint32_t size = 0;
  ASSERT_TRUE(tag.GetCoverArtInfo(i, mime, type, desc, size));
  EXPECT_EQ(size, kPng.size());
  const uint8_t *data, *pd, *pm;
  ASSERT_TRUE(tag.GetCoverArtInfoPointer(i, type, data, size, pd, pm));
  EXPECT_EQ(Bytes(data, data + size), kPng);
  EXPECT_EQ(pm[0], 'i');
  EXPECT_EQ(pd[0], 'F');

  // No data: reads back empty.
  const int j = tag.AddCoverArtFrame(nullptr, u"image/jpeg", 0, u"");
  rtl::TMemoryStream empty;
  ASSERT_TRUE(tag.GetCoverArtFromFrame(j, empty, mime, type, desc));
  EXPECT_EQ(empty.Size(), 0);

  // A damaged value: a data length past the end, a text without NUL.
  for (auto damage : {+1, -1}) {
    TWMATagFrame& f = *tag.Frames[static_cast<size_t>(i)];
    tag.ValidatePictureFrame(i);
    Bytes v = f.Stream.ToBytes();
    if (damage > 0) v[9] = 0xFF;
    else v.resize(20);
    f.Stream.Clear();
    f.Stream.WriteBuffer(v.data(), static_cast<int64_t>(v.size()));
    rtl::TMemoryStream sink;
    // A refused picture must leave the output stream empty, so no caller gets part of an image.
    EXPECT_FALSE(tag.GetCoverArtFromFrame(i, sink, mime, type, desc));
    EXPECT_EQ(sink.Size(), 0);
    EXPECT_FALSE(tag.ValidatePictureFrame(i));
    // Puts a whole picture back into the same frame, so that the second round damages a good value
    // and not the one already damaged.
    png.SetPosition(0);
    tag.SetCoverArtFrame(i, &png, u"image/png", 3, u"Front");
  }
}

TEST(WmaTag, LoadsAFileMadeByFfmpeg) {
  TWMATag tag;
  const auto path = Fixture("wma/ffmpeg-wmav2.wma");
  ASSERT_EQ(tag.LoadFromFile(U(path)), WMATAGLIBRARY_SUCCESS);
  EXPECT_TRUE(tag.Loaded);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"Title"), u"Sine Title");
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"Author"), u"The Artist");
  EXPECT_EQ(tag.CodecInfo, u"Windows Media Audio V8");
  EXPECT_EQ(tag.FileSize, static_cast<int64_t>(ReadFile(path).size()));
  EXPECT_EQ(tag.GetReportedFileSize(), tag.FileSize);
  EXPECT_NEAR(tag.DurationSeconds(), 0.51, 0.02);
  // Bits per second / 1000, rounded: mutagen reports 32000 b/s.
  EXPECT_EQ(tag.BitRate(), 32u);
  EXPECT_TRUE(tag.HasAudio());
  EXPECT_FALSE(tag.HasVideo());
  EXPECT_TRUE(tag.Seekable());
}

TEST(WmaTag, NotAsfOrMissing) {
  TempDir d;
  WriteFile(d.File("x.mp3"), std::string(200, 'x'));
  TWMATag tag;
  EXPECT_EQ(tag.LoadFromFile(d.FileU("missing.wma")), WMATAGLIBRARY_ERROR_FILENOTFOUND);
  EXPECT_EQ(tag.FileSize, -1);
  EXPECT_EQ(tag.LoadFromFile(d.FileU("x.mp3")), WMATAGLIBRARY_ERROR_COULDNOTREADATTRIBUTECOUNT);
  EXPECT_FALSE(tag.Loaded);
  EXPECT_EQ(tag.SaveToFile(d.FileU("missing.wma")), WMATAGLIBRARY_ERROR_FILENOTFOUND);
  // The failed save above named the missing file, so this shows that the failed load left the
  // foreign file untouched.
  EXPECT_EQ(ReadFile(d.File("x.mp3")), Bytes(200, 'x'));
}

// An unedited load and save keeps every attribute with its type; with the rating normalised, 99 loads
// as 255 and is written back as 99.
TEST(WmaTag, UneditedSaveKeepsTypesAndValues) {
  for (bool normalise : {false, true}) {
    TempDir d;
    const auto path = CopyFixture(d, "wma/mutagen-types.wma");
    const std::string md5 = AudioMd5(path);
    TWMATag tag;
    tag.NormalizeRatingTo255 = normalise;
    ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
    EXPECT_EQ(tag.ReadAsInteger(u"WM/SharedUserRating"), normalise ? 255 : 99);
    ASSERT_EQ(tag.SaveToFile(U(path)), 0);
    // Only the file gets 99 back. The frame in memory stays at 255, so a second save would start
    // from the same value as the first.
    EXPECT_EQ(tag.ReadAsInteger(u"WM/SharedUserRating"), normalise ? 255 : 99) << "the frame keeps its value";
    EXPECT_EQ(AudioMd5(path), md5);
    // Printing the Python class beside each value catches a save that keeps the number but changes
    // its type. The WM/EncodingTime value needs more than 32 bits, so a cut to DWORD would show as
    // well.
    EXPECT_EQ(Mutagen(path,
                      "for k in ['WM/SharedUserRating','WM/TrackNumber','WM/BeatsPerMinute','IsVBR','WM/EncodingTime',"
                      "'WM/MediaClassPrimaryID']:\n"
                      "  print(k, type(f[k][0]).__name__, f[k][0].value if k!='WM/MediaClassPrimaryID' else len(f[k][0].value))\n"
                      "print(len(f['WM/Picture'][0].value), f['Title'][0])\n"),
              "WM/SharedUserRating ASFDWordAttribute 99\nWM/TrackNumber ASFDWordAttribute 7\n"
              "WM/BeatsPerMinute ASFWordAttribute 120\nIsVBR ASFBoolAttribute True\n"
              "WM/EncodingTime ASFQWordAttribute 81985529216486895\nWM/MediaClassPrimaryID ASFGUIDAttribute 16\n"
              "107 Sine Title\n");
  }
}

TEST(WmaTag, EditedSaveIsReadByMutagenAndExiftool) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/ffmpeg-wmav2.wma");
  const std::string md5 = AudioMd5(path);
  TWMATag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  tag.SetTextFrameText(u"Title", u"Gr\u00FC\u00DFe \u266B");
  tag.SetTextFrameText(u"WM/Composer", u"Someone");
  rtl::TStringList people;
  people.Add(u"producer=A");
  people.Add(u"engineer=B");
  tag.SetListFrameText(u"WM/TIPL", people);
  rtl::TMemoryStream png;
  png.WriteBuffer(kPng.data(), static_cast<int64_t>(kPng.size()));
  ASSERT_GE(tag.AddCoverArtFrame(&png, u"image/png", 3, u"Cover"), 0);
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  EXPECT_EQ(AudioMd5(path), md5);
  // In the file a picture starts with its type byte and a four-byte little-endian data length, and
  // the image bytes come last. In a list each name and each value is followed by the bytes 0D 0A,
  // which mutagen reads as the single UTF-16 character U+0A0D.
  EXPECT_EQ(Mutagen(path,
                    "print(f['Title'][0], f['WM/Composer'][0], f['Author'][0])\n"
                    "v=f['WM/Picture'][0].value\n"
                    "print(v[0], int.from_bytes(v[1:5],'little'), v[-13:].hex())\n"
                    "print(repr(f['WM/TIPL'][0].value))\n"),
            "Gr\u00FC\u00DFe \u266B Someone The Artist\n3 13 89504e470d0a1a0a0102030405\n"
            "'producer\\u0a0dA\\u0a0dengineer\\u0a0dB\\u0a0d'\n");
  std::string exif;
  testsupport::Run("exiftool -s -s -s -Title -Composer " + Quote(path), &exif);
  EXPECT_EQ(exif, "Gr\u00FC\u00DFe \u266B\nSomeone\n");
  // A fresh tag, so that the list and the picture come from the file and not from the frames just
  // edited.
  TWMATag again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  rtl::TStringList back;
  ASSERT_TRUE(again.ReadFrameByNameAsList(u"WM/TIPL", back));
  EXPECT_EQ(back, people);
  EXPECT_EQ(again.CoverArtCount(), 1);
}

TEST(WmaTag, ThreadsLoadFilesAtOnce) {
  TempDir d;
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) files.push_back(CopyFixture(d, "wma/mutagen-types.wma", "t" + std::to_string(i) + ".wma"));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 10; ++k) {
        TWMATag tag;
        // Threads t and t + 4 walk the same files in the same order, so files are opened by
        // several threads together. Each load has its own tag, the list of names is only read, and
        // failures are simply not counted: 8 threads x 10 loads must give 80.
        if (tag.LoadFromFile(U(files[static_cast<size_t>((t + k) % 4)])) == 0 &&
            tag.ReadFrameByNameAsText(u"WM/TrackNumber") == u"7")
          ++ok;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 80);
}

TEST(WmaMaps, NamesAndResultCodes) {
  const struct {
    std::u16string attribute, field;
  } both[] = {{u"Author", u"ARTIST"}, {u"WM/PartOfSet", u"DISC"}, {u"Description", u"COMMENT"},
              {u"WM/RadioStationOwner", u"RADIOSTATIONOWNER"}, {u"WM/SharedUserRating", u"RATING"}};
  // These pairs map both ways. The field name is passed in lower case because that direction
  // ignores case.
  for (const auto& c : both) {
    EXPECT_EQ(WMAAttributeNameToFieldName(c.attribute), c.field);
    EXPECT_EQ(FieldNameToWMAAttributeName(rtl::LowerCase(c.field)), c.attribute);
  }
  // The two maps are not inverses: WM/Track reads as TRACKNUMBER, while the field "track" gives
  // WM/TrackNumber, which itself maps to no field.
  EXPECT_EQ(WMAAttributeNameToFieldName(u"WM/Track"), u"TRACKNUMBER");
  EXPECT_EQ(WMAAttributeNameToFieldName(u"WM/TrackNumber"), u"");
  EXPECT_EQ(WMAAttributeNameToFieldName(u"WM/Picture"), u"");
  EXPECT_EQ(WMAAttributeNameToFieldName(u"author"), u"") << "attribute names are compared exactly";
  EXPECT_EQ(FieldNameToWMAAttributeName(u"YEAR"), u"WM/Year");
  EXPECT_EQ(FieldNameToWMAAttributeName(u"track"), u"WM/TrackNumber");
  EXPECT_EQ(FieldNameToWMAAttributeName(u"DISCNUMBER"), u"WM/PartOfSet");
  EXPECT_EQ(FieldNameToWMAAttributeName(u"TOTALTRACKS"), u"");
  // Codes 1 to 5 have answers of their own; a code outside the known range, such as 6, becomes
  // 0xFFFF.
  const int32_t codes[][2] = {{0, 0}, {1, 2}, {2, 15}, {3, 16}, {4, 17}, {5, 18}, {6, 0xFFFF}, {0xFFFF, 0xFFFF}};
  for (const auto& c : codes) EXPECT_EQ(WMAErrorCodeToVarnelErrorCode(c[0]), c[1]);
}

TEST(WmaMaps, SetFileDateKeepsFullPrecision) {
  TempDir d;
  WriteFile(d.File("a.wma"), std::string("x"));
  // Seconds and nanoseconds. The odd fraction would expose rounding to microseconds or coarser, so
  // the temporary folder must lie on a file system that keeps nanoseconds.
  const rtl::TFileTime t{1700000000, 123456789};
  ASSERT_TRUE(SetFileDateByName(d.FileU("a.wma"), t));
  EXPECT_EQ(rtl::FileGetModTime(d.FileU("a.wma")), t);
  EXPECT_FALSE(SetFileDateByName(d.FileU("missing.wma"), t));
}

namespace {

std::string ProbeTag(const std::string& path, const std::string& key) {
  std::string out;
  // The output options drop the section wrappers and the keys, so a tag prints as its bare value
  // and a newline, and an absent one as nothing.
  testsupport::Run("ffprobe -v error -show_entries format_tags=" + key + " -of default=nw=1:nk=1 " + Quote(path), &out);
  return out;
}

}  // namespace

// ffmpeg stores the artist in the Content Description and again in the Extended Content Description
// object: setting or deleting the attribute acts on both, so no reader finds the old value.
TEST(WmaTag, SettingAndDeletingActOnEveryPlaceTheAttributeIsStored) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "wma/ffmpeg-wmav2.wma");
  ASSERT_EQ(Mutagen(path, "print(len(f['Author']))\n"), "2\n") << "the fixture holds Author twice";
  TWMATag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), WMATAGLIBRARY_SUCCESS);
  ASSERT_TRUE(tag.SetTextFrameText(u"Author", u"New Artist"));
  ASSERT_TRUE(tag.SetTextFrameText(u"Title", u""));  // "Title" and ffmpeg's "title"
  ASSERT_EQ(tag.SaveToFile(U(path)), WMATAGLIBRARY_SUCCESS);
  EXPECT_EQ(Mutagen(path, "print([str(v) for v in f['Author']], 'Title' in f, 'title' in f)\n"),
            "['New Artist'] False False\n");
  EXPECT_EQ(ProbeTag(path, "artist"), "New Artist\n");
  EXPECT_EQ(ProbeTag(path, "title"), "");

  // A list, a number and a deletion by name reach every copy of the value too; another value of
  // the same name (a second composer) is a value of its own and stays.
  TWMATag more;
  // AddFrame does not merge names: this makes two composers and two moods that differ only in the
  // case of their names and hold the same text.
  for (const char16_t* name : {u"WM/Composer", u"wm/composer", u"WM/Mood", u"WM/MOOD"}) more.AddFrame(name)->SetAsText(u"x");
  more.AddFrame(u"WM/Composer")->SetAsText(u"Second");
  rtl::TStringList people;
  people.Add(u"producer=A");
  // Of the five frames, both moods go and the two equal composers end as one frame holding 5.
  // "Second" differed from "x" from the start, so it is left alone and moves up to index 1.
  ASSERT_TRUE(more.SetListFrameText(u"WM/COMPOSER", people));
  ASSERT_TRUE(more.SetAsInteger(u"wm/composer", 5, WMT_TYPE_DWORD));
  more.DeleteFrameByName(u"wm/mood");
  ASSERT_EQ(more.Count(), 2);
  EXPECT_EQ(more.ReadAsInteger(u"WM/Composer"), 5);
  EXPECT_EQ(more.Frames[1]->GetAsText(), u"Second");
}

// An attribute whose value is an empty text is kept by a save.
TEST(WmaTag, EmptyTextAttributesSurviveASave) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "wma/empty-value.wma");
  TWMATag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), WMATAGLIBRARY_SUCCESS);
  // Loading must keep the empty value. This differs from SetTextFrameText, where an empty text
  // means deletion.
  ASSERT_GE(tag.FrameExists(u"WM/Mood"), 0);
  tag.SetTextFrameText(u"WM/AlbumTitle", u"Changed");
  ASSERT_EQ(tag.SaveToFile(U(path)), WMATAGLIBRARY_SUCCESS);
  EXPECT_EQ(Mutagen(path, "print([str(v) for v in f['WM/Mood']], f['WM/AlbumTitle'][0])\n"), "[''] Changed\n");
}

// A read-only file is refused whether the new header fits in place or the file must be rebuilt
// (which the safe replace refuses), and stays as it was.
TEST(WmaTag, AReadOnlyFileIsRefusedWhetherTheHeaderFitsOrNot) {
  for (const size_t length : {size_t(3), size_t(20000)}) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "wma/ffmpeg-wmav2.wma");
    const Bytes before = ReadFile(path);
    // Only the file loses its write permission; the folder stays writable. The system would
    // therefore allow replacing the file by a rename, and the refusal in the rebuild case has to
    // come from the save itself.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(U(path)), WMATAGLIBRARY_SUCCESS);
    tag.SetTextFrameText(u"WM/AlbumTitle", std::u16string(length, u'a'));
    EXPECT_EQ(tag.SaveToFile(U(path)), WMATAGLIBRARY_ERROR_UNKNOWN) << length;
    EXPECT_EQ(ReadFile(path), before) << length;
    // The song is alone in its folder: a refused save leaves no temporary file behind.
    EXPECT_EQ(dir.List().size(), 1u) << length;
  }
}
