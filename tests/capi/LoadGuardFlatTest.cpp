// What another program does between a load and a save, seen through the flat library:
// - a read error during the load is an error (5), never a short value, and that handle refuses to
//   save into the file;
// - a change of the file's metadata alone (times, mode, a new link, an indexer's attribute) lets
//   the save through; a change of its bytes refuses it (14), same size and modification time
//   included;
// - a file another program holds (its lock, shared or exclusive) answers 5 on every save path and
//   is left as it was.
#include <gtest/gtest.h>

#include <string>

#include "capi/Ardune.h"
#include "tests/capi/VarnelTestHandle.hpp"
#include "tests/support/OtherProgram.hpp"

using capitest::THandle;
using testsupport::Bytes;
using testsupport::CopyFixture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

namespace {

struct TFileCase {
  const char* Name;
  const char* Fixture;  // tagged, with a cover
  int32_t Format;       // its own tag format
};

const TFileCase kFiles[] = {
    {"Mp3", "model/multi.mp3", VARNEL_TT_ID3V2},
    {"Flac", "model/pictures.flac", VARNEL_TT_FLAC},
    {"M4a", "model/tagged.m4a", VARNEL_TT_MP4},
};

// A copy of the fixture with a cover of about 300 KB added, so that a load reads it in many blocks.
std::string WithLargeCover(const TempDir& dir, const TFileCase& c) {
  const std::string path = CopyFixture(dir, c.Fixture);
  THandle h;
  if (h.Load(path) != 0) return path;
  Bytes cover = ReadFile(testsupport::Fixture("model/cover.png"));
  cover.resize(300 * 1024, 0x5A);
  VarnelCoverArt art{};
  art.Name = u"Large";
  art.Description = u"Large";
  art.CoverType = 3;
  art.MIMEType = u"image/png";
  art.Data = cover.data();
  art.DataSize = int64_t(cover.size());
  Varnel_AddCoverArt(h.H, VARNEL_TT_AUTOMATIC, art);
  Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC);
  return path;
}

// ---------------------------------------------------------------------------------------------
// Read errors, injected in a child process from several offsets on.

struct TReadErrorCase {
  TFileCase File;
  const char* Where;
  double Fraction;  // of the file's size, where reads start to fail
};

void PrintTo(const TReadErrorCase& c, std::ostream* os) { *os << c.File.Name << "_" << c.Where; }

class FlatReadError : public ::testing::TestWithParam<TReadErrorCase> {};

TEST_P(FlatReadError, TheLoadFailsAndItsHandleRefusesToSave) {
  const TReadErrorCase& c = GetParam();
  TempDir dir;
  const std::string path = WithLargeCover(dir, c.File);
  const Bytes before = ReadFile(path);
  int covers = 0;
  {
    THandle h;
    ASSERT_EQ(h.Load(path), 0);
    covers = Varnel_CoverArtCount(h.H, VARNEL_TT_AUTOMATIC);
    ASSERT_GT(covers, 1);
  }
  const int64_t offset = int64_t(double(before.size()) * c.Fraction);
  // 1: the load answered 5, 2: with nothing loaded, 4: every save refused with 5, 8: the same
  // handle loads the file again once the disk reads it, and saves.
  const std::optional<int32_t> steps = testsupport::RunInChildWithin([&]() -> int32_t {
    int32_t done = 0;
    THandle h;
    ArduneEioFail(path.c_str(), offset);
    const int loaded = h.Load(path);
    ArduneEioOff();
    if (ArduneEioFailures() == 0) return -1;  // nothing was injected
    if (loaded == 5) done |= 1;
    if (Varnel_Loaded(h.H, VARNEL_TT_AUTOMATIC) == 0 && Varnel_CoverArtCount(h.H, VARNEL_TT_AUTOMATIC) == 0)
      done |= 2;
    Varnel_SetTag(h.H, u"TITLE", u"After a read error", VARNEL_TT_AUTOMATIC);
    const std::u16string name = U(path);
    if (Varnel_Save(h.H, name.c_str(), VARNEL_TT_AUTOMATIC) == 5 &&
        Varnel_SaveEx(h.H, name.c_str(), VARNEL_TT_ID3V2) == 5 && Varnel_SaveEx(h.H, name.c_str(), VARNEL_TT_FLAC) == 5 &&
        Varnel_SaveEx(h.H, name.c_str(), VARNEL_TT_MP4) == 5)
      done |= 4;
    if (h.Load(path) == 0 && Varnel_SetTag(h.H, u"TITLE", u"Read whole", VARNEL_TT_AUTOMATIC) == -1 &&
        Varnel_Save(h.H, name.c_str(), VARNEL_TT_AUTOMATIC) == 0)
      done |= 8;
    return done;
  }, 60);
  ASSERT_TRUE(steps.has_value());
  ASSERT_NE(*steps, -1) << "no read failed";
  EXPECT_TRUE(*steps & 1) << "the load did not answer 5";
  EXPECT_TRUE(*steps & 2) << "the load showed what it read before the error";
  EXPECT_TRUE(*steps & 4) << "a save went through";
  EXPECT_TRUE(*steps & 8) << "a load that read the file whole did not save";
  THandle back;
  ASSERT_EQ(back.Load(path), 0);
  EXPECT_EQ(back.Get(u"TITLE", VARNEL_TT_AUTOMATIC), "Read whole");
  EXPECT_EQ(Varnel_CoverArtCount(back.H, VARNEL_TT_AUTOMATIC), covers) << "a cover was lost";
  bool large = false;
  for (int i = 0; i < Varnel_CoverArtCount(back.H, VARNEL_TT_AUTOMATIC); ++i) {
    VarnelCoverArt a{};
    if (Varnel_GetCoverArt(back.H, VARNEL_TT_AUTOMATIC, i, &a) && a.DataSize == 300 * 1024) large = true;
  }
  EXPECT_TRUE(large) << "the large cover was cut";
}

// The flat library's load of one format meets the error: that format's "cannot open", nothing of
// it loaded, and its saves refused.
TEST_P(FlatReadError, AOneFormatLoadFailsAndItsHandleRefusesToSave) {
  const TReadErrorCase& c = GetParam();
  TempDir dir;
  const std::string path = WithLargeCover(dir, c.File);
  const Bytes before = ReadFile(path);
  const int64_t offset = int64_t(double(before.size()) * c.Fraction);
  const int32_t format = c.File.Format;
  // 1: the load answered the format's "cannot open" (4), 2: with nothing of it loaded, 4: its saves
  // refused with 5.
  const std::optional<int32_t> steps = testsupport::RunInChildWithin([&]() -> int32_t {
    int32_t done = 0;
    THandle h;
    ArduneEioFail(path.c_str(), offset);
    const int loaded = Varnel_Load(h.H, U(path).c_str(), format, -1);
    ArduneEioOff();
    // A format whose tag stands before the bad bytes never reads them: it loads whole.
    if (ArduneEioFailures() == 0) return loaded == 0 ? 16 : -1;
    if (loaded == 4) done |= 1;
    if (Varnel_Loaded(h.H, format) == 0 && Varnel_CoverArtCount(h.H, format) == 0) done |= 2;
    const std::u16string name = U(path);
    if (Varnel_SaveEx(h.H, name.c_str(), format) == 5 && Varnel_Save(h.H, name.c_str(), format) == 5) done |= 4;
    return done;
  }, 60);
  ASSERT_TRUE(steps.has_value());
  ASSERT_NE(*steps, -1) << "no read failed, and the load failed";
  if (*steps == 16) return;
  EXPECT_TRUE(*steps & 1) << "the load did not answer the format's cannot open";
  EXPECT_TRUE(*steps & 2) << "the load showed what it read before the error";
  EXPECT_TRUE(*steps & 4) << "a save went through";
  EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
}

// WMA's load of one format reads the header through the same cache: an error inside the header
// (its objects' sizes, the attributes) fails the load, and its saves are refused.
TEST(FlatWmaReadError, AOneFormatLoadFailsAndItsHandleRefusesToSave) {
  for (const int64_t offset : {16, 100, 400}) {
    SCOPED_TRACE(offset);
    TempDir dir;
    const std::string path = CopyFixture(dir, "wma/ffmpeg-wmav2.wma");
    const Bytes before = ReadFile(path);
    // 1: the load failed, 2: its saves were refused with 5.
    const std::optional<int32_t> steps = testsupport::RunInChildWithin([&]() -> int32_t {
      THandle h;
      ArduneEioFail(path.c_str(), offset);
      const int loaded = Varnel_Load(h.H, U(path).c_str(), VARNEL_TT_WMA, -1);
      ArduneEioOff();
      if (ArduneEioFailures() == 0) return 16;
      int32_t done = loaded != 0 ? 1 : 0;
      Varnel_SetTag(h.H, u"Title", u"After a failed load", VARNEL_TT_WMA);
      const std::u16string name = U(path);
      if (Varnel_SaveEx(h.H, name.c_str(), VARNEL_TT_WMA) == 5 && Varnel_Save(h.H, name.c_str(), VARNEL_TT_WMA) == 5)
        done |= 2;
      return done;
    }, 60);
    ASSERT_TRUE(steps.has_value());
    ASSERT_NE(*steps, 16) << "no read failed";
    EXPECT_TRUE(*steps & 1) << "the load took the error for the end of the file";
    EXPECT_TRUE(*steps & 2) << "a save went through";
    EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
  }
}

std::vector<TReadErrorCase> ReadErrorCases() {
  std::vector<TReadErrorCase> cases;
  const std::pair<const char*, double> where[] = {
      {"FirstByte", 0.0}, {"InTheHead", 0.001}, {"InTheCover", 0.5}, {"NearTheEnd", 0.999}};
  for (const TFileCase& f : kFiles)
    for (const auto& [name, fraction] : where) cases.push_back({f, name, fraction});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Offsets, FlatReadError, ::testing::ValuesIn(ReadErrorCases()), [](const auto& info) {
  return std::string(info.param.File.Name) + "_" + info.param.Where;
});

// ---------------------------------------------------------------------------------------------
// Changes between the load and the save.

using testsupport::TMetadataChange;

struct TMetadataCase {
  TFileCase File;
  TMetadataChange Change;
};

void PrintTo(const TMetadataCase& c, std::ostream* os) { *os << c.File.Name << "_" << NameOf(c.Change); }

class FlatMetadataChange : public ::testing::TestWithParam<TMetadataCase> {};

// No byte changed: the save goes through, and other readers see it.
TEST_P(FlatMetadataChange, DoesNotRefuseTheSave) {
  const TMetadataCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.File.Fixture);
  THandle h;
  ASSERT_EQ(h.Load(path), 0);
  const std::string artist = h.Get(u"ARTIST", VARNEL_TT_AUTOMATIC);
  if (!testsupport::ChangeMetadata(path, c.Change)) GTEST_SKIP() << "the file system refused the change";
  ASSERT_EQ(Varnel_SetTag(h.H, u"TITLE", u"Saved after the change", VARNEL_TT_AUTOMATIC), -1);
  EXPECT_EQ(Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  THandle back;
  ASSERT_EQ(back.Load(path), 0);
  EXPECT_EQ(back.Get(u"TITLE", VARNEL_TT_AUTOMATIC), "Saved after the change");
  EXPECT_EQ(back.Get(u"ARTIST", VARNEL_TT_AUTOMATIC), artist);
  std::string out;
  ASSERT_EQ(testsupport::RunPython("import mutagen,sys; f=mutagen.File(sys.argv[1], easy=True); print(f['title'][0])",
                                   path, &out),
            0);
  EXPECT_EQ(out, "Saved after the change\n");
}

std::vector<TMetadataCase> MetadataCases() {
  std::vector<TMetadataCase> cases;
  for (const TFileCase& f : kFiles)
    for (TMetadataChange m : {TMetadataChange::Touch, TMetadataChange::ChmodSameMode, TMetadataChange::HardLink,
                              TMetadataChange::UserAttribute})
      cases.push_back({f, m});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Changes, FlatMetadataChange, ::testing::ValuesIn(MetadataCases()), [](const auto& info) {
  return std::string(info.param.File.Name) + "_" + NameOf(info.param.Change);
});

struct TContentCase {
  TFileCase File;
  const char* Name;
  bool KeepTime;  // the other tagger sets the modification time back
};

void PrintTo(const TContentCase& c, std::ostream* os) { *os << c.File.Name << "_" << c.Name; }

class FlatContentChange : public ::testing::TestWithParam<TContentCase> {};

// Another tagger changed the artist in place, keeping the size (and the modification time): the
// save is refused and the other tagger's artist stays.
TEST_P(FlatContentChange, RefusesTheSave) {
  const TContentCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.File.Fixture);
  THandle h;
  ASSERT_EQ(h.Load(path), 0);
  const std::string artist = h.Get(u"ARTIST", VARNEL_TT_AUTOMATIC);
  ASSERT_TRUE(testsupport::EditKeepingSizeAndTime(path, artist));
  if (!c.KeepTime) {
    ASSERT_TRUE(testsupport::ChangeMetadata(path, TMetadataChange::Touch));
  }
  const Bytes edited = ReadFile(path);
  ASSERT_EQ(Varnel_SetTag(h.H, u"TITLE", u"From a stale load", VARNEL_TT_AUTOMATIC), -1);
  EXPECT_EQ(Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 14);
  EXPECT_EQ(Varnel_SaveEx(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 14);
  EXPECT_TRUE(ReadFile(path) == edited) << "the other tagger's edit was written over";
}

std::vector<TContentCase> ContentCases() {
  std::vector<TContentCase> cases;
  for (const TFileCase& f : kFiles) {
    cases.push_back({f, "SameSizeSameTime", true});
    cases.push_back({f, "SameSize", false});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Changes, FlatContentChange, ::testing::ValuesIn(ContentCases()), [](const auto& info) {
  return std::string(info.param.File.Name) + "_" + info.param.Name;
});

// ---------------------------------------------------------------------------------------------
// A file another program holds.

// NoLoad and NoLoadOneFormat: a handle that loaded nothing saves its own fields.
enum class TSaveWay { Automatic, Grows, OneFormat, ModelOneFormat, Remove, RemoveOneFormat, NoLoad, NoLoadOneFormat };

struct TLockCase {
  const char* Name;
  const char* Fixture;
  TSaveWay Way;
  int32_t Format;  // for OneFormat (the format object's items), ModelOneFormat (the common list's) and
                   // RemoveOneFormat
};

void PrintTo(const TLockCase& c, std::ostream* os) { *os << c.Name; }

class FlatHeldFile : public ::testing::TestWithParam<TLockCase> {};

// The handle loaded the file before the other program took its lock, so that the save meets the
// lock, not the load: every save and removal answers 5, whether the lock is shared or exclusive,
// and the file stays as it was.
TEST_P(FlatHeldFile, EverySaveAnswersFive) {
  const TLockCase& c = GetParam();
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TempDir dir;
    const std::string path = CopyFixture(dir, c.Fixture);
    const std::u16string name = U(path);
    THandle h;
    if (c.Way != TSaveWay::NoLoad && c.Way != TSaveWay::NoLoadOneFormat) {
      ASSERT_EQ(h.Load(path), 0);
    }
    Varnel_SetTag(h.H, u"TITLE", c.Way == TSaveWay::Grows ? U(std::string(200000, 'g')).c_str() : u"Held",
                  VARNEL_TT_AUTOMATIC);
    Varnel_SetTag(h.H, u"TITLE", u"Held", VARNEL_TT_APEV2);
    Varnel_SetTag(h.H, u"TITLE", u"Held", VARNEL_TT_ID3V1);
    const Bytes before = ReadFile(path);
    testsupport::THolder holder(path, exclusive);
    ASSERT_TRUE(holder.Held());
    int32_t answer = -1;
    switch (c.Way) {
      case TSaveWay::Automatic:
      case TSaveWay::NoLoad:
      case TSaveWay::Grows: answer = Varnel_Save(h.H, name.c_str(), VARNEL_TT_AUTOMATIC); break;
      case TSaveWay::NoLoadOneFormat:
      case TSaveWay::OneFormat: answer = Varnel_SaveEx(h.H, name.c_str(), c.Format); break;
      case TSaveWay::ModelOneFormat: answer = Varnel_Save(h.H, name.c_str(), c.Format); break;
      case TSaveWay::Remove: answer = Varnel_RemoveTag(name.c_str(), VARNEL_TT_AUTOMATIC); break;
      case TSaveWay::RemoveOneFormat: answer = Varnel_RemoveTag(name.c_str(), c.Format); break;
    }
    EXPECT_EQ(answer, 5);
    EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
    holder.Release();
  }
}

const TLockCase kLockCases[] = {
    {"Mp3Id3v2", "model/plain.mp3", TSaveWay::Automatic, 0},
    {"Mp3Id3v2Grows", "model/plain.mp3", TSaveWay::Grows, 0},
    {"Mp3Id3v2AndId3v1", "model/multi.mp3", TSaveWay::Automatic, 0},
    {"Mp3Id3v2AndId3v1Grows", "model/multi.mp3", TSaveWay::Grows, 0},
    {"Mp3Id3v2Only", "model/multi.mp3", TSaveWay::OneFormat, VARNEL_TT_ID3V2},
    {"Mp3Id3v1Only", "model/multi.mp3", TSaveWay::OneFormat, VARNEL_TT_ID3V1},
    {"Mp3Apev2Only", "model/multi.mp3", TSaveWay::OneFormat, VARNEL_TT_APEV2},
    {"Mp3ListIntoId3v2", "model/multi.mp3", TSaveWay::ModelOneFormat, VARNEL_TT_ID3V2},
    {"Mp3ListIntoApev2", "model/multi.mp3", TSaveWay::ModelOneFormat, VARNEL_TT_APEV2},
    {"FlacListIntoFlac", "model/pictures.flac", TSaveWay::ModelOneFormat, VARNEL_TT_FLAC},
    {"M4aListIntoMp4", "model/tagged.m4a", TSaveWay::ModelOneFormat, VARNEL_TT_MP4},
    {"Mp3Removal", "model/multi.mp3", TSaveWay::Remove, 0},
    {"Mp3Id3v2Removal", "model/multi.mp3", TSaveWay::RemoveOneFormat, VARNEL_TT_ID3V2},
    {"Mp3Id3v1Removal", "model/multi.mp3", TSaveWay::RemoveOneFormat, VARNEL_TT_ID3V1},
    {"Flac", "model/pictures.flac", TSaveWay::Automatic, 0},
    {"FlacGrows", "model/pictures.flac", TSaveWay::Grows, 0},
    {"FlacOnly", "model/pictures.flac", TSaveWay::OneFormat, VARNEL_TT_FLAC},
    {"FlacRemoval", "model/pictures.flac", TSaveWay::RemoveOneFormat, VARNEL_TT_FLAC},
    {"M4a", "model/tagged.m4a", TSaveWay::Automatic, 0},
    {"M4aGrows", "model/tagged.m4a", TSaveWay::Grows, 0},
    {"M4aOnly", "model/tagged.m4a", TSaveWay::OneFormat, VARNEL_TT_MP4},
    {"M4aRemoval", "model/tagged.m4a", TSaveWay::Remove, 0},
    {"Ogg", "model/tagged.ogg", TSaveWay::Automatic, 0},
    {"OggGrows", "model/tagged.ogg", TSaveWay::Grows, 0},
    {"OggOnly", "model/tagged.ogg", TSaveWay::OneFormat, VARNEL_TT_OPUSVORBIS},
    {"Wav", "model/info.wav", TSaveWay::Automatic, 0},
    {"WavOnly", "model/info.wav", TSaveWay::OneFormat, VARNEL_TT_WAV},
    {"WavRemoval", "model/info.wav", TSaveWay::Remove, 0},
    {"WavPack", "model/plain.wv", TSaveWay::Automatic, 0},
    {"Mp3Apev2Removal", "model/multi.mp3", TSaveWay::RemoveOneFormat, VARNEL_TT_APEV2},
    {"Wma", "wma/ffmpeg-wmav2.wma", TSaveWay::Automatic, 0},
    {"WmaOnly", "wma/ffmpeg-wmav2.wma", TSaveWay::OneFormat, VARNEL_TT_WMA},
    {"Mp3NoLoad", "model/multi.mp3", TSaveWay::NoLoad, 0},
    {"WmaNoLoad", "wma/ffmpeg-wmav2.wma", TSaveWay::NoLoad, 0},
    {"WmaNoLoadOnly", "wma/ffmpeg-wmav2.wma", TSaveWay::NoLoadOneFormat, VARNEL_TT_WMA},
};

INSTANTIATE_TEST_SUITE_P(Ways, FlatHeldFile, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
