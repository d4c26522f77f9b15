// One object saves a file twice, and another program does something to the file in between: after
// the object's own save, a change of the file's metadata alone (a touch, a chmod to the same mode, a
// backup tool's hard link, an indexer's attribute) lets the next save through, on every route (the
// tag model automatic and one format, the model's save into a stream over the file, the flat
// library's Varnel_Save and Varnel_SaveEx, COM's SaveToFile and SaveToFileEx) and whichever way the
// first save landed (in place, through a copy renamed over the file, written back into a hard-linked
// file), also for an object that turned picture parsing off after its load. Another program's edit
// of the tag or of its picture still refuses it (14) and a file it holds answers 5, both leaving the
// file as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "capi/Ardune.h"
#include "com/Varnel_TLB.hpp"
#include "platform/com/ComObj.hpp"
#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/OtherProgram.hpp"

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

namespace {

// ---------------------------------------------------------------------------------------------
// The routes: one object of each, loaded from the file, its title set, saved into the file.

class TSaver {
public:
  virtual ~TSaver() = default;
  virtual int Load(const std::string& path) = 0;
  virtual void SetTitle(const std::u16string& title) = 0;
  virtual int Save(const std::string& path) = 0;
  // Picture parsing off from now on (the object read the file's picture at its load); false when the
  // route has no such option.
  virtual bool StopReadingPictures() = 0;
};

class TModelSaver : public TSaver {
public:
  explicit TModelSaver(bool oneFormat) : FOneFormat(oneFormat) {}
  int Load(const std::string& path) override { return FTags.LoadFromFile(U(path)); }
  void SetTitle(const std::u16string& title) override { FTags.SetTag(u"TITLE", title); }
  int Save(const std::string& path) override {
    return FOneFormat ? FTags.SaveToFile(U(path), tags::model::ttID3v2) : FTags.SaveToFile(U(path));
  }
  bool StopReadingPictures() override {
    FTags.ParseCoverArts = false;
    return true;
  }

protected:
  tags::model::TTags FTags;

private:
  bool FOneFormat;
};

// TTags::SaveToStream into a stream the caller opened over the file (read-write, keeping other
// writers away), as an editor that keeps the file open does.
class TModelStreamSaver : public TModelSaver {
public:
  TModelStreamSaver() : TModelSaver(false) {}
  int Save(const std::string& path) override {
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    return FTags.SaveToStream(file);
  }
};

// Varnel_Save writes the common list; Varnel_SaveEx the ID3v2 object's own frames.
class TFlatSaver : public TSaver {
public:
  explicit TFlatSaver(bool oneFormat) : FOneFormat(oneFormat) {}
  ~TFlatSaver() override { Varnel_Free(FHandle); }
  int Load(const std::string& path) override {
    return Varnel_Load(FHandle, U(path).c_str(), VARNEL_TT_AUTOMATIC, -1);
  }
  void SetTitle(const std::u16string& title) override {
    if (FOneFormat) Varnel_SetTag(FHandle, u"TIT2", title.c_str(), VARNEL_TT_ID3V2);
    else Varnel_SetTag(FHandle, u"TITLE", title.c_str(), VARNEL_TT_AUTOMATIC);
  }
  int Save(const std::string& path) override {
    return FOneFormat ? Varnel_SaveEx(FHandle, U(path).c_str(), VARNEL_TT_ID3V2)
                      : Varnel_Save(FHandle, U(path).c_str(), VARNEL_TT_AUTOMATIC);
  }
  bool StopReadingPictures() override {
    Varnel_SetConfig(FHandle, 0, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_AUTOMATIC);
    return true;
  }

private:
  VarnelHandle FHandle = Varnel_Create();
  bool FOneFormat;
};

// A TagManager of the COM server; its methods answer the flat library's codes.
class TComSaver : public TSaver {
public:
  TComSaver(varnelcom::ITagManager* manager, bool oneFormat) : FManager(manager), FOneFormat(oneFormat) {}
  ~TComSaver() override {
    if (FManager) FManager->Release();
  }
  int Load(const std::string& path) override {
    TBstr name(U(path));
    return int(FManager->LoadFromFile(name.B, VARNEL_TT_AUTOMATIC));
  }
  void SetTitle(const std::u16string& title) override {
    TBstr name(FOneFormat ? u"TIT2" : u"TITLE"), value(title);
    FManager->SetTag(name.B, value.B, FOneFormat ? VARNEL_TT_ID3V2 : VARNEL_TT_AUTOMATIC);
  }
  int Save(const std::string& path) override {
    TBstr name(U(path));
    return int(FOneFormat ? FManager->SaveToFileEx(name.B, VARNEL_TT_ID3V2)
                          : FManager->SaveToFile(name.B, VARNEL_TT_AUTOMATIC));
  }
  bool StopReadingPictures() override { return false; }  // ITagManager sets no options

private:
  struct TBstr {
    com::BSTR B;
    explicit TBstr(const std::u16string& text) : B(com::SysAllocString(text)) {}
    ~TBstr() { com::SysFreeString(B); }
  };
  varnelcom::ITagManager* FManager;
  bool FOneFormat;
};

enum class TRoute { ModelAutomatic, ModelOneFormat, ModelStream, FlatSave, FlatSaveEx, ComSave, ComSaveEx };

const char* NameOf(TRoute r) {
  switch (r) {
    case TRoute::ModelAutomatic: return "ModelAutomatic";
    case TRoute::ModelOneFormat: return "ModelOneFormat";
    case TRoute::ModelStream: return "ModelStream";
    case TRoute::FlatSave: return "FlatSave";
    case TRoute::FlatSaveEx: return "FlatSaveEx";
    case TRoute::ComSave: return "ComSave";
    case TRoute::ComSaveEx: return "ComSaveEx";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------------
// How the saves land, and what the other program does after the first.

enum class TLanding { InPlace, CopyRenamedOver, WrittenBackIntoHardLinkedFile };

const char* NameOf(TLanding l) {
  switch (l) {
    case TLanding::InPlace: return "InPlace";
    case TLanding::CopyRenamedOver: return "CopyRenamedOver";
    case TLanding::WrittenBackIntoHardLinkedFile: return "WrittenBack";
  }
  return "?";
}

enum class TOther { Touch, ChmodSameMode, HardLink, UserAttribute, EditsTheTag, EditsThePicture, HoldsTheFile };

const char* NameOf(TOther o) {
  switch (o) {
    case TOther::Touch: return "Touch";
    case TOther::ChmodSameMode: return "ChmodSameMode";
    case TOther::HardLink: return "HardLink";
    case TOther::UserAttribute: return "UserAttribute";
    case TOther::EditsTheTag: return "EditsTheTag";
    case TOther::EditsThePicture: return "EditsThePicture";
    case TOther::HoldsTheFile: return "HoldsTheFile";
  }
  return "?";
}

struct TCase {
  TRoute Route;
  TLanding Landing;
  TOther Other;
  bool PicturesUnread = false;  // picture parsing turned off after the load, before the first save
};

std::string NameOf(const TCase& c) {
  return std::string(NameOf(c.Route)) + (c.PicturesUnread ? "_PicturesUnread_" : "_") + NameOf(c.Landing) + "_" +
         NameOf(c.Other);
}

void PrintTo(const TCase& c, std::ostream* os) { *os << NameOf(c); }

// What mutagen reads of the MP3 (ID3v2, APEv2 and ID3v1 tags): the ID3v2 title, a digest of every
// other ID3v2 frame and APEv2 item (the APEv2 title aside: a save of the ID3v2 tag alone leaves it),
// and a digest of the bytes between the tags (the audio).
struct TSnapshot {
  std::string Title, Rest, Audio;
};

TSnapshot Snapshot(const std::string& path) {
  static const char* const kScript = R"(
import hashlib, sys
from mutagen.id3 import ID3
from mutagen.apev2 import APEv2, APENoHeaderError
p = sys.argv[1]
t = ID3(p)
rest = [repr(t[k]) for k in sorted(t.keys()) if not k.startswith('TIT2')]
try:
    a = APEv2(p)
    rest += ['APE %s=%r' % (k, a[k]) for k in sorted(a.keys()) if k.lower() != 'title']
except APENoHeaderError:
    rest.append('no APEv2 tag')
data = open(p, 'rb').read()
end = len(data)
if data[end - 128:end - 125] == b'TAG':
    end -= 128
if data[end - 32:end - 24] == b'APETAGEX':
    size = int.from_bytes(data[end - 20:end - 16], 'little')
    flags = int.from_bytes(data[end - 12:end - 8], 'little')
    end -= size + (32 if flags & 0x80000000 else 0)
print(len(t['TIT2'].text[0]), t['TIT2'].text[0][:40])
print(len(rest), hashlib.md5('\n'.join(rest).encode()).hexdigest())
print(hashlib.md5(data[t.size:end]).hexdigest())
)";
  std::string out;
  EXPECT_EQ(testsupport::RunPython(kScript, path, &out, true), 0) << out;
  TSnapshot s;
  size_t from = 0;
  for (std::string* field : {&s.Title, &s.Rest, &s.Audio}) {
    const size_t nl = out.find('\n', from);
    if (nl == std::string::npos) break;
    *field = out.substr(from, nl - from);
    from = nl + 1;
  }
  return s;
}

// What the snapshot shows of a title.
std::string Shown(const std::u16string& title) {
  return std::to_string(title.size()) + " " + testsupport::S(title.substr(0, 40));
}

// Another program changes one byte in the middle of the file's picture (tests/fixtures/guard/cover.png,
// 40 KB: that byte lies in read blocks no other tag shares), keeping the file's size and time.
bool EditPictureKeepingSizeAndTime(const std::string& path) {
  const Bytes picture = ReadFile(testsupport::Fixture("guard/cover.png"));
  if (picture.size() < 20016) return false;
  return testsupport::EditKeepingSizeAndTime(path, std::string(picture.begin() + 20000, picture.begin() + 20016));
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

class OwnSaveThenOtherProgram : public ::testing::TestWithParam<TCase> {
protected:
  void SetUp() override {
    com::SetRegistryFile(FDir.File("registry"));
    ASSERT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), com::S_OK);
    ASSERT_EQ(com::RegisterServerModule(VARNEL_COM_SERVER), com::S_OK);
  }
  void TearDown() override { com::CoUninitialize(); }

  std::unique_ptr<TSaver> MakeSaver(TRoute route) {
    switch (route) {
      case TRoute::ModelAutomatic: return std::make_unique<TModelSaver>(false);
      case TRoute::ModelOneFormat: return std::make_unique<TModelSaver>(true);
      case TRoute::ModelStream: return std::make_unique<TModelStreamSaver>();
      case TRoute::FlatSave: return std::make_unique<TFlatSaver>(false);
      case TRoute::FlatSaveEx: return std::make_unique<TFlatSaver>(true);
      case TRoute::ComSave:
      case TRoute::ComSaveEx: {
        varnelcom::ITagManager* manager = nullptr;
        EXPECT_EQ(com::CoCreateInstance(varnelcom::CLASS_TagManager, nullptr, com::CLSCTX_INPROC_SERVER,
                                        varnelcom::IID_ITagManager, reinterpret_cast<void**>(&manager)),
                  com::S_OK);
        if (!manager) return nullptr;
        return std::make_unique<TComSaver>(manager, route == TRoute::ComSaveEx);
      }
    }
    return nullptr;
  }

  TempDir FDir;
};

TEST_P(OwnSaveThenOtherProgram, TheNextSaveAnswersAsTheChangeCalls) {
  const TCase& c = GetParam();
  // The cases of the picture: an MP3 whose ID3v2 tag holds a 40 KB picture (covers.mp3).
  const bool picture = c.PicturesUnread || c.Other == TOther::EditsThePicture;
  const std::string path =
      testsupport::CopyFixture(FDir, picture ? "guard/covers.mp3" : "guard/tagged.mp3", "song.mp3");
  const TSnapshot original = Snapshot(path);
  const std::string link = path + ".link";
  if (c.Landing == TLanding::WrittenBackIntoHardLinkedFile) {
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  }
  // In place a title fits the tag's room; else the ID3v2 tag at the head outgrows it each time.
  const bool grows = c.Landing != TLanding::InPlace;
  const std::u16string first = grows ? u"First " + std::u16string(6000, u'f') : u"First title";
  const std::u16string second = grows ? u"Second " + std::u16string(24000, u's') : u"Second title";

  std::unique_ptr<TSaver> saver = MakeSaver(c.Route);
  ASSERT_TRUE(saver);
  ASSERT_EQ(saver->Load(path), 0);
  const ino_t loaded = Inode(path);
  if (c.PicturesUnread) {
    ASSERT_TRUE(saver->StopReadingPictures());
  }
  saver->SetTitle(first);
  ASSERT_EQ(saver->Save(path), 0);
  // The first save landed the way the case names (a stream is written where it is).
  if (c.Landing == TLanding::CopyRenamedOver) {
    EXPECT_NE(Inode(path), loaded);
  } else {
    EXPECT_EQ(Inode(path), loaded);
  }
  if (c.Landing == TLanding::WrittenBackIntoHardLinkedFile) {
    EXPECT_EQ(Inode(link), loaded);
  }
  const TSnapshot saved = Snapshot(path);
  ASSERT_EQ(saved.Title, Shown(first));
  ASSERT_EQ(saved.Audio, original.Audio);

  saver->SetTitle(second);
  switch (c.Other) {
    case TOther::Touch:
    case TOther::ChmodSameMode:
    case TOther::HardLink:
    case TOther::UserAttribute: {
      const testsupport::TMetadataChange change[] = {
          testsupport::TMetadataChange::Touch, testsupport::TMetadataChange::ChmodSameMode,
          testsupport::TMetadataChange::HardLink, testsupport::TMetadataChange::UserAttribute};
      if (!testsupport::ChangeMetadata(path, change[int(c.Other)]))
        GTEST_SKIP() << "the file system refused the change";
      EXPECT_EQ(saver->Save(path), 0);
      // What the second save wrote is there, and nothing else changed.
      const TSnapshot again = Snapshot(path);
      EXPECT_EQ(again.Title, Shown(second));
      EXPECT_EQ(again.Rest, saved.Rest);
      EXPECT_EQ(again.Audio, original.Audio);
      break;
    }
    case TOther::EditsTheTag:
    case TOther::EditsThePicture: {
      ASSERT_TRUE(c.Other == TOther::EditsTheTag ? testsupport::EditKeepingSizeAndTime(path, "Artist one")
                                                 : EditPictureKeepingSizeAndTime(path));
      const Bytes edited = ReadFile(path);
      EXPECT_EQ(saver->Save(path), 14);
      EXPECT_TRUE(ReadFile(path) == edited) << "the other program's edit was written over";
      break;
    }
    case TOther::HoldsTheFile: {
      const Bytes before = ReadFile(path);
      testsupport::THolder holder(path, true);
      ASSERT_TRUE(holder.Held());
      EXPECT_EQ(saver->Save(path), 5);
      holder.Release();
      EXPECT_TRUE(ReadFile(path) == before) << "the held file changed";
      break;
    }
  }
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (TRoute r : {TRoute::ModelAutomatic, TRoute::ModelOneFormat, TRoute::ModelStream, TRoute::FlatSave,
                   TRoute::FlatSaveEx, TRoute::ComSave, TRoute::ComSaveEx}) {
    for (TLanding l : {TLanding::InPlace, TLanding::CopyRenamedOver, TLanding::WrittenBackIntoHardLinkedFile})
      for (TOther o : {TOther::Touch, TOther::ChmodSameMode, TOther::HardLink, TOther::UserAttribute,
                       TOther::EditsTheTag, TOther::EditsThePicture, TOther::HoldsTheFile}) {
        // A stream over the file is rewritten where it is (no copy takes the file's place), and it
        // is the caller's own open: a file another program holds is refused that open, before any
        // save.
        if (r == TRoute::ModelStream && (l == TLanding::CopyRenamedOver || o == TOther::HoldsTheFile)) continue;
        cases.push_back({r, l, o});
      }
    // An object that stopped reading pictures after its load: what its save records still covers
    // the picture it wrote.
    if (r != TRoute::ComSave && r != TRoute::ComSaveEx)
      for (TOther o : {TOther::Touch, TOther::EditsThePicture}) cases.push_back({r, TLanding::InPlace, o, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Routes, OwnSaveThenOtherProgram, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return NameOf(info.param); });

// ---------------------------------------------------------------------------------------------
// What the record of a save costs: what a load of the saved content reads, never the file again.
// A 32 MB MP3 (a hole in its audio, tagged ID3v2, APEv2 and ID3v1): a save in place and the save
// after another program's touch read a few tags' worth; a save through a copy reads the file once,
// to copy it.

struct TCostCase {
  const char* Name;
  bool OneFormat;  // Varnel_SaveEx of ID3v2, which writes the file by name and then reads it again
  bool Grows;      // the title outgrows the ID3v2 tag's room: the first save goes through a copy
};

void PrintTo(const TCostCase& c, std::ostream* os) { *os << c.Name; }

class OwnSaveCost : public ::testing::TestWithParam<TCostCase> {};

TEST_P(OwnSaveCost, ReadsNoMoreThanALoadBesideWhatTheSaveReads) {
  const TCostCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("large.mp3");
  const int64_t size = int64_t(32) << 20;
  ASSERT_EQ(testsupport::Run(std::string(testsupport::SystemPython()) + " " +
                             testsupport::Quote(std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/make_audio_file.py") +
                             " mp3_three " + testsupport::Quote(path) + " " + std::to_string(size)),
            0);
  TFlatSaver saver(c.OneFormat);
  int64_t at = testsupport::BytesRead();
  ASSERT_EQ(saver.Load(path), 0);
  const int64_t load = testsupport::BytesRead() - at;
  saver.SetTitle(c.Grows ? u"First " + std::u16string(3000, u'f') : u"First title");
  at = testsupport::BytesRead();
  ASSERT_EQ(saver.Save(path), 0);
  const int64_t first = testsupport::BytesRead() - at;
  ASSERT_TRUE(testsupport::ChangeMetadata(path, testsupport::TMetadataChange::Touch));
  // As long as the first: the tags keep their sizes (an APEv2 tag that shrinks is saved through a
  // copy whatever the guard does).
  saver.SetTitle(c.Grows ? u"Second " + std::u16string(2999, u's') : u"Second title");
  at = testsupport::BytesRead();
  ASSERT_EQ(saver.Save(path), 0);
  const int64_t second = testsupport::BytesRead() - at;
  RecordProperty("load", std::to_string(load));
  RecordProperty("first", std::to_string(first));
  RecordProperty("second", std::to_string(second));
  // A load reads a few tags' worth; a save reads the tags, records what a load of them reads and
  // checks the stretches of the last record: a few loads' worth.
  EXPECT_LT(load, 256 * 1024);
  EXPECT_LT(first, c.Grows ? size + size / 4 : 8 * load + 64 * 1024) << "load " << load;
  EXPECT_LT(second, 8 * load + 64 * 1024) << "load " << load;
}

const TCostCase kCostCases[] = {
    {"InPlace", false, false},
    {"InPlaceOneFormat", true, false},
    {"ThroughACopy", false, true},
    {"ThroughACopyOneFormat", true, true},
};

INSTANTIATE_TEST_SUITE_P(Saves, OwnSaveCost, ::testing::ValuesIn(kCostCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
