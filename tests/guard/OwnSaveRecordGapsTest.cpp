// One object saves a file, then saves it again: what its first save recorded of the file must let
// the second save through after a change of the file's metadata alone, refuse it (14) after another
// program's edit of any tag or picture, and cost about what a load reads. These cases find the
// record short of that:
//  - an object that does not read picture payloads (picture parsing off, from the start or turned
//    off after the load; FLAC pictures past PicturesToLoad) records nothing of the pictures its save
//    wrote, so another program's same-size change of such a picture is written over by the next save
//    (answer 0);
//  - an object whose record holds more than 4096 stretches (one-format reloads of the file add up
//    without end; a long Opus file read with the deep bit-rate scan) refuses the save after a touch;
//  - a save into a stream over the file leaves the record of the load: the object's own second save
//    is refused;
//  - a one-format ID3v2 load without pictures lets the save drop the file's picture;
//  - the record's reader takes the library's default for the deep Opus scan, not the object's: an
//    object that reads a few kilobytes per load reads the whole stream to record its save.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "capi/Ardune.h"
#include "com/Varnel_TLB.hpp"
#include "platform/com/ComObj.hpp"
#include "platform/rtl/Classes.hpp"
#include "tags/formats/OggOpusTags.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/OtherProgram.hpp"

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

namespace own_save_record_gaps {
namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// The picture the fixtures carry (tests/fixtures/guard/make.sh): 40 KB, so that its middle lies in
// read blocks of its own.
std::string PictureFile() { return testsupport::Fixture("guard/cover.png"); }

// Another program changes one byte in the middle of the picture the file holds (found by 16 bytes
// of the picture's own), keeping the file's size and modification time. The offset changed, or -1.
int64_t EditPictureKeepingSizeAndTime(const std::string& path) {
  const Bytes picture = ReadFile(PictureFile());
  const Bytes probe(picture.begin() + 20000, picture.begin() + 20016);
  const Bytes bytes = ReadFile(path);
  const auto at = std::search(bytes.begin(), bytes.end(), probe.begin(), probe.end());
  if (at == bytes.end()) return -1;
  const int64_t offset = at - bytes.begin() + 8;
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) return -1;
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return -1;
  const uint8_t changed = uint8_t(bytes[size_t(offset)] ^ 0x5A);
  const bool written = ::pwrite(fd, &changed, 1, offset) == 1;
  const timespec times[2] = {before.st_atim, before.st_mtim};
  const bool timed = ::futimens(fd, times) == 0;
  ::close(fd);
  return written && timed ? offset : -1;
}

// After the object's first save: another program edits the picture; the object's next save (a new
// title) must be refused with 14 and leave the file as the other program left it.
void ExpectPictureEditRefusesTheNextSave(const std::string& path, const std::function<void()>& setSecondTitle,
                                         const std::function<int()>& save) {
  const int64_t edited = EditPictureKeepingSizeAndTime(path);
  ASSERT_GE(edited, 0) << "the picture is not in the saved file";
  const Bytes afterEdit = ReadFile(path);
  setSecondTitle();
  EXPECT_EQ(save(), 14) << "another program's change of the picture did not refuse the save";
  const Bytes now = ReadFile(path);
  EXPECT_TRUE(now == afterEdit) << "the other program's picture was written over";
}

// Sets a library-wide flag for the test's length.
template <class T>
class TScopedValue {
public:
  TScopedValue(T& place, T value) : FPlace(place), FOld(place) { FPlace = value; }
  ~TScopedValue() { FPlace = FOld; }

private:
  T& FPlace;
  T FOld;
};

// What mutagen reads of an MP3's pictures: their number and the MD5 of each.
std::string Id3Pictures(const std::string& path) {
  std::string out;
  EXPECT_EQ(testsupport::RunPython("import sys, hashlib\n"
                                   "from mutagen.id3 import ID3\n"
                                   "t = ID3(sys.argv[1])\n"
                                   "print(len(t.getall('APIC')), [hashlib.md5(p.data).hexdigest() for p in t.getall('APIC')])\n",
                                   path, &out, true),
            0)
      << out;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Pictures the object does not read

// An object that never reads pictures (picture parsing off) adds a cover to a file that had none
// and saves; another program then changes that cover.
TEST(OwnSaveWithoutPictureParsing, ModelAddedCoverEditedByAnotherProgramRefusesTheNextSave) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "guard/plain.mp3", "song.mp3");
  tags::model::TTags tags;
  tags.ParseCoverArts = false;
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  ASSERT_TRUE(tags.AddCoverArt(u"front", U(PictureFile())));
  tags.SetTag(u"TITLE", u"First title");
  ASSERT_EQ(tags.SaveToFile(U(path)), 0);
  ExpectPictureEditRefusesTheNextSave(
      path, [&] { tags.SetTag(u"TITLE", u"Second title"); }, [&] { return tags.SaveToFile(U(path)); });
}

TEST(OwnSaveWithoutPictureParsing, FlatAddedCoverEditedByAnotherProgramRefusesTheNextSave) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "guard/plain.mp3", "song.mp3");
  VarnelHandle h = Varnel_Create();
  Varnel_SetConfig(h, 0, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_AUTOMATIC);
  ASSERT_EQ(Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, -1), 0);
  ASSERT_GE(Varnel_AddCoverArtFromFileAutomatic(h, VARNEL_TT_AUTOMATIC, U(PictureFile()).c_str(), u"front", u"", 3, 0),
            0);
  Varnel_SetTag(h, u"TITLE", u"First title", VARNEL_TT_AUTOMATIC);
  ASSERT_EQ(Varnel_Save(h, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  ExpectPictureEditRefusesTheNextSave(
      path, [&] { Varnel_SetTag(h, u"TITLE", u"Second title", VARNEL_TT_AUTOMATIC); },
      [&] { return int(Varnel_Save(h, U(path).c_str(), VARNEL_TT_AUTOMATIC)); });
  Varnel_Free(h);
}

// The object read the file with its picture, then turned picture parsing off (for the loads to
// come) and saved.
void PictureParsingOffAfterTheLoad(const char* fixture, const char* name) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, fixture, name);
  tags::model::TTags tags;
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  ASSERT_EQ(tags.CoverArtCount(), 1);
  tags.ParseCoverArts = false;
  tags.SetTag(u"TITLE", u"First title");
  ASSERT_EQ(tags.SaveToFile(U(path)), 0);
  ExpectPictureEditRefusesTheNextSave(
      path, [&] { tags.SetTag(u"TITLE", u"Second title"); }, [&] { return tags.SaveToFile(U(path)); });
}

TEST(OwnSaveWithoutPictureParsing, ModelParsingTurnedOffAfterTheLoadMp3) {
  PictureParsingOffAfterTheLoad("guard/covers.mp3", "song.mp3");
}

TEST(OwnSaveWithoutPictureParsing, ModelParsingTurnedOffAfterTheLoadM4a) {
  PictureParsingOffAfterTheLoad("guard/covers.m4a", "song.m4a");
}

TEST(OwnSaveWithoutPictureParsing, FlatParsingTurnedOffAfterTheLoad) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "guard/covers.mp3", "song.mp3");
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, -1), 0);
  ASSERT_EQ(Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC), 1);
  Varnel_SetConfig(h, 0, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_AUTOMATIC);
  Varnel_SetTag(h, u"TITLE", u"First title", VARNEL_TT_AUTOMATIC);
  ASSERT_EQ(Varnel_Save(h, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  ExpectPictureEditRefusesTheNextSave(
      path, [&] { Varnel_SetTag(h, u"TITLE", u"Second title", VARNEL_TT_AUTOMATIC); },
      [&] { return int(Varnel_Save(h, U(path).c_str(), VARNEL_TT_AUTOMATIC)); });
  Varnel_Free(h);
}

// FLAC: the object read every picture, then asked for none on later loads (PicturesToLoad 0).
TEST(OwnSaveWithoutPictureParsing, ModelFlacPicturesToLoadLoweredAfterTheLoad) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "guard/covers.flac", "song.flac");
  tags::model::TTags tags;
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  ASSERT_EQ(tags.CoverArtCount(), 1);
  tags.FlacTag->PicturesToLoad = 0;
  tags.SetTag(u"TITLE", u"First title");
  ASSERT_EQ(tags.SaveToFile(U(path)), 0);
  ExpectPictureEditRefusesTheNextSave(
      path, [&] { tags.SetTag(u"TITLE", u"Second title"); }, [&] { return tags.SaveToFile(U(path)); });
}

// ---------------------------------------------------------------------------------------------
// A touch after the object's own save

// The object loads the file, saves it, reads one format of it again many times (a view refreshing
// its ID3v2 frames), and saves after a touch: the file's bytes are all its own save's.
constexpr int kReloads = 4097;  // each reload records at least one stretch

TEST(OwnSaveThenTouch, ModelAfterThousandsOfOneFormatReloads) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "guard/tagged.mp3", "song.mp3");
  tags::model::TTags tags;
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  tags.SetTag(u"TITLE", u"First title");
  ASSERT_EQ(tags.SaveToFile(U(path)), 0);
  for (int i = 0; i < kReloads; ++i) ASSERT_EQ(tags.LoadFormatFromFile(tags::model::ttID3v2, U(path)), 0);
  ASSERT_TRUE(testsupport::ChangeMetadata(path, testsupport::TMetadataChange::Touch));
  tags.SetTag(u"TITLE", u"Second title");
  EXPECT_EQ(tags.SaveToFile(U(path)), 0);
}

TEST(OwnSaveThenTouch, FlatAfterThousandsOfOneFormatReloads) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "guard/tagged.mp3", "song.mp3");
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, -1), 0);
  Varnel_SetTag(h, u"TIT2", u"First title", VARNEL_TT_ID3V2);
  ASSERT_EQ(Varnel_SaveEx(h, U(path).c_str(), VARNEL_TT_ID3V2), 0);
  for (int i = 0; i < kReloads; ++i) ASSERT_EQ(Varnel_Load(h, U(path).c_str(), VARNEL_TT_ID3V2, -1), 0);
  ASSERT_TRUE(testsupport::ChangeMetadata(path, testsupport::TMetadataChange::Touch));
  Varnel_SetTag(h, u"TIT2", u"Second title", VARNEL_TT_ID3V2);
  EXPECT_EQ(Varnel_SaveEx(h, U(path).c_str(), VARNEL_TT_ID3V2), 0);
  Varnel_Free(h);
}

class OwnSaveThenTouchCom : public ::testing::Test {
protected:
  void SetUp() override {
    com::SetRegistryFile(FDir.File("registry"));
    ASSERT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), com::S_OK);
    ASSERT_EQ(com::RegisterServerModule(VARNEL_COM_SERVER), com::S_OK);
  }
  void TearDown() override { com::CoUninitialize(); }
  TempDir FDir;
};

struct TBstr {
  com::BSTR B;
  explicit TBstr(const std::u16string& text) : B(com::SysAllocString(text)) {}
  ~TBstr() { com::SysFreeString(B); }
};

TEST_F(OwnSaveThenTouchCom, AfterThousandsOfOneFormatReloads) {
  const std::string path = testsupport::CopyFixture(FDir, "guard/tagged.mp3", "song.mp3");
  varnelcom::ITagManager* manager = nullptr;
  ASSERT_EQ(com::CoCreateInstance(varnelcom::CLASS_TagManager, nullptr, com::CLSCTX_INPROC_SERVER,
                                  varnelcom::IID_ITagManager, reinterpret_cast<void**>(&manager)),
            com::S_OK);
  TBstr name(U(path)), frame(u"TIT2"), first(u"First title"), second(u"Second title");
  ASSERT_EQ(int(manager->LoadFromFile(name.B, VARNEL_TT_AUTOMATIC)), 0);
  manager->SetTag(frame.B, first.B, VARNEL_TT_ID3V2);
  ASSERT_EQ(int(manager->SaveToFileEx(name.B, VARNEL_TT_ID3V2)), 0);
  for (int i = 0; i < kReloads; ++i) ASSERT_EQ(int(manager->LoadFromFile(name.B, VARNEL_TT_ID3V2)), 0);
  ASSERT_TRUE(testsupport::ChangeMetadata(path, testsupport::TMetadataChange::Touch));
  manager->SetTag(frame.B, second.B, VARNEL_TT_ID3V2);
  EXPECT_EQ(int(manager->SaveToFileEx(name.B, VARNEL_TT_ID3V2)), 0);
  manager->Release();
}

// An Opus file of 35 minutes (pages of half a second, each in a read block of its own) titled "Long
// title": the shorter titles the tests save fit in its comment header, so the saves are made in place.
std::string MakeLongOpus(const TempDir& dir) {
  const std::string shortFile = dir.File("short.opus"), longFile = dir.File("long.opus");
  const int made = testsupport::Run(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i anoisesrc=r=48000:a=0.3:seed=79 -ac 1 -t 30 -c:a libopus "
      "-b:a 96k " + testsupport::Quote(shortFile) +
      " && ffmpeg -hide_banner -loglevel error -y -stream_loop 70 -i " + testsupport::Quote(shortFile) +
      " -c copy -page_duration 500000 -metadata title='Long title' -metadata artist='Artist one' " +
      testsupport::Quote(longFile));
  return made == 0 ? longFile : std::string();
}

// The library reads Opus streams with the deep bit-rate scan (its default, as a caller set it): a
// load of that file reads every page's header, one stretch each, some 4,300 of them.
TEST(OwnSaveThenTouch, LongOpusReadWithTheDeepBitRateScan) {
  TempDir dir;
  const std::string path = MakeLongOpus(dir);
  ASSERT_FALSE(path.empty());
  TScopedValue<bool> deep(tags::formats::DefaultDeepOpusBitRateScan, true);
  tags::model::TTags tags;
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  tags.SetTag(u"TITLE", u"One");
  ASSERT_EQ(tags.SaveToFile(U(path)), 0);
  ASSERT_TRUE(testsupport::ChangeMetadata(path, testsupport::TMetadataChange::Touch));
  tags.SetTag(u"TITLE", u"Two");
  EXPECT_EQ(tags.SaveToFile(U(path)), 0);
}

// The model saved into a stream over the file it loaded (TTags::SaveToStream on a file stream):
// its next save into that stream, after a touch, is refused as if another program had written.
TEST(OwnSaveThenTouch, ModelSaveIntoAStreamOverTheFile) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "guard/tagged.mp3", "song.mp3");
  tags::model::TTags tags;
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  tags.SetTag(u"TITLE", u"First title");
  {
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    ASSERT_EQ(tags.SaveToStream(file, false), 0);
  }
  ASSERT_TRUE(testsupport::ChangeMetadata(path, testsupport::TMetadataChange::Touch));
  tags.SetTag(u"TITLE", u"Second title");
  rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
  EXPECT_EQ(tags.SaveToStream(file, false), 0);
}

// ---------------------------------------------------------------------------------------------
// A one-format ID3v2 load without pictures, then a save: the picture must stay (or the save be
// refused, as after an automatic load without pictures).

TEST(OneFormatLoadWithoutPictures, ModelId3v2SaveKeepsTheCover) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "guard/covers.mp3", "song.mp3");
  const std::string before = Id3Pictures(path);
  tags::model::TTags tags;
  tags.ID3v2Tag->ParseCoverArts = false;
  ASSERT_EQ(tags.LoadFormatFromFile(tags::model::ttID3v2, U(path)), 0);
  tags.SetTag(u"TITLE", u"First title");
  const int saved = tags.SaveToFile(U(path), tags::model::ttID3v2);
  if (saved == 0) {
    EXPECT_EQ(Id3Pictures(path), before) << "the save dropped the picture it did not read";
  }
}

TEST(OneFormatLoadWithoutPictures, FlatSaveExKeepsTheCover) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "guard/covers.mp3", "song.mp3");
  const std::string before = Id3Pictures(path);
  VarnelHandle h = Varnel_Create();
  Varnel_SetConfig(h, 0, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_ID3V2);
  ASSERT_EQ(Varnel_Load(h, U(path).c_str(), VARNEL_TT_ID3V2, -1), 0);
  Varnel_SetTag(h, u"TIT2", u"First title", VARNEL_TT_ID3V2);
  const int saved = Varnel_SaveEx(h, U(path).c_str(), VARNEL_TT_ID3V2);
  if (saved == 0) {
    EXPECT_EQ(Id3Pictures(path), before) << "the save dropped the picture it did not read";
  }
  Varnel_Free(h);
}

// ---------------------------------------------------------------------------------------------
// What recording the save costs

// The library reads Opus streams with the deep bit-rate scan (its default, set by a caller); this
// object does not (its own option): its load reads a few kilobytes, and so should the record of
// its save.
TEST(OwnSaveRecordCost, ObjectWithoutTheDeepOpusScanReadsNoMoreThanALoad) {
  TempDir dir;
  const std::string path = MakeLongOpus(dir);
  ASSERT_FALSE(path.empty());
  TScopedValue<bool> deep(tags::formats::DefaultDeepOpusBitRateScan, true);
  tags::model::TTags tags;
  tags.OggVorbisAndOpusTag->DeepOpusBitRateScan = false;
  int64_t at = testsupport::BytesRead();
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  const int64_t load = testsupport::BytesRead() - at;
  tags.SetTag(u"TITLE", u"One");
  at = testsupport::BytesRead();
  ASSERT_EQ(tags.SaveToFile(U(path)), 0);
  const int64_t save = testsupport::BytesRead() - at;
  RecordProperty("load", std::to_string(load));
  RecordProperty("save", std::to_string(save));
  EXPECT_LT(load, 256 * 1024);
  EXPECT_LT(save, 8 * load + 64 * 1024) << "load " << load;
}

}  // namespace
}  // namespace own_save_record_gaps
