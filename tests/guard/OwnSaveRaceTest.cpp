// Another program acts at a moment of a save when it can get at the file, on the routes that once
// wrote the file by name (Varnel_SaveEx and COM's SaveToFileEx, whose format object opened the file
// itself; a WMA file's save through the tag model, whose editor did) and checked it, wrote it and
// read it back in three separate opens:
//  - An edit as the writer opens the file (after any check made before) must refuse the save (14)
//    and stay.
//  - An edit at the first moment after the write at which the saver lets go of the file is made
//    after the object's save: the next save must be refused (14) and the edit stay.
//  - A program that only holds the file at that moment changes nothing: a touch after it must let
//    the next save through.
//  - A program that takes the file as the writer opens it makes the save answer 5 (held), as a hold
//    before the save does.
// The moment is found without waiting: this program's flock and close are wrapped (below), and the
// other program's edit runs inside the saver's call to take the lock of the open that follows the
// check (a read-write open), or at the first moment after the write at which the saver lets go of
// the file: the open that reads the saved file back (a shared lock after the write), or the close
// of the read-write handle it wrote through (a save that holds the file from the check to the
// landing, and records what it wrote). The wrappers pass every other call through untouched.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "capi/Ardune.h"
#include "com/Varnel_TLB.hpp"
#include "platform/com/ComObj.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/OtherProgram.hpp"

namespace own_save_race {

// The lock call the other program acts in: the first one on the armed file that `When` accepts
// (or, with `AtTheRelease`, the close of a locked read-write handle of it after the write, when that
// comes first).
struct TLockMoment {
  bool Armed = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  int Writes = 0;  // read-write opens locked since arming
  bool AtTheRelease = false;
  std::function<bool(int operation, bool readWrite, int writes)> When;
  std::function<void()> Act;
};
TLockMoment gMoment;

// Whether `fd` is open on the armed file; `readWrite` tells how.
bool OnArmedFile(int fd, bool& readWrite) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != gMoment.Device || st.st_ino != gMoment.Inode) return false;
  readWrite = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
  return true;
}

}  // namespace own_save_race

// This program's flock (found before the C library's by every caller in the program, the COM
// server's libArdune included): when armed, runs the other program's action once, at the moment
// asked for, then locks as asked.
extern "C" int flock(int fd, int operation) {
  using TFlock = int (*)(int, int);
  static const TFlock next = reinterpret_cast<TFlock>(::dlsym(RTLD_NEXT, "flock"));
  own_save_race::TLockMoment& m = own_save_race::gMoment;
  bool readWrite = false;
  if (m.Armed && (operation & (LOCK_SH | LOCK_EX)) && own_save_race::OnArmedFile(fd, readWrite)) {
    if (m.When(operation, readWrite, m.Writes)) {
      m.Armed = false;
      m.Act();
    }
    if (readWrite) ++m.Writes;
  }
  return next(fd, operation);
}

// This program's close: when armed for the release, the other program acts right after the saver
// closed the read-write handle it locked and wrote through (its lock goes with it).
extern "C" int close(int fd) {
  using TClose = int (*)(int);
  static const TClose next = reinterpret_cast<TClose>(::dlsym(RTLD_NEXT, "close"));
  own_save_race::TLockMoment& m = own_save_race::gMoment;
  bool readWrite = false;
  if (m.Armed && m.AtTheRelease && m.Writes > 0 && own_save_race::OnArmedFile(fd, readWrite) && readWrite) {
    m.Armed = false;
    const int closed = next(fd);
    m.Act();
    return closed;
  }
  return next(fd);
}

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

namespace own_save_race {
namespace {

void Arm(const std::string& path, std::function<bool(int, bool, int)> when, std::function<void()> act,
         bool atTheRelease = false) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  gMoment.Device = st.st_dev;
  gMoment.Inode = st.st_ino;
  gMoment.Writes = 0;
  gMoment.AtTheRelease = atTheRelease;
  gMoment.When = std::move(when);
  gMoment.Act = std::move(act);
  gMoment.Armed = true;
}

void Disarm() { gMoment.Armed = false; }

// The moments: the first read-write open of the save (the writer's, once the checks are done), and
// the first shared lock after a read-write open (the saved file read back); the latter is armed
// with the release of the written handle too (ArmAfterTheWrite), whichever comes first.
bool AtTheWrite(int operation, bool readWrite, int) { return readWrite && (operation & LOCK_EX); }
bool AtTheReadBack(int operation, bool readWrite, int writes) {
  return !readWrite && (operation & LOCK_SH) && writes > 0;
}
void ArmAfterTheWrite(const std::string& path, std::function<void()> act) {
  Arm(path, AtTheReadBack, std::move(act), true);
}

// ---------------------------------------------------------------------------------------------
// The routes that write a file by name

class TSaver {
public:
  virtual ~TSaver() = default;
  virtual int Load(const std::string& path) = 0;
  virtual void SetTitle(const std::u16string& title) = 0;
  virtual int Save(const std::string& path) = 0;
};

// Varnel_SaveEx of one format (ID3v2 for an MP3, the ASF attributes for a WMA file).
class TFlatSaveEx : public TSaver {
public:
  explicit TFlatSaveEx(int tagType) : FType(tagType) {}
  ~TFlatSaveEx() override { Varnel_Free(FHandle); }
  int Load(const std::string& path) override { return Varnel_Load(FHandle, U(path).c_str(), VARNEL_TT_AUTOMATIC, -1); }
  void SetTitle(const std::u16string& title) override {
    Varnel_SetTag(FHandle, FType == VARNEL_TT_ID3V2 ? u"TIT2" : u"Title", title.c_str(), FType);
  }
  int Save(const std::string& path) override { return Varnel_SaveEx(FHandle, U(path).c_str(), FType); }

private:
  VarnelHandle FHandle = Varnel_Create();
  int FType;
};

// COM's SaveToFileEx of ID3v2.
class TComSaveEx : public TSaver {
public:
  explicit TComSaveEx(varnelcom::ITagManager* manager) : FManager(manager) {}
  ~TComSaveEx() override {
    if (FManager) FManager->Release();
  }
  int Load(const std::string& path) override {
    TBstr name(U(path));
    return int(FManager->LoadFromFile(name.B, VARNEL_TT_AUTOMATIC));
  }
  void SetTitle(const std::u16string& title) override {
    TBstr name(u"TIT2"), value(title);
    FManager->SetTag(name.B, value.B, VARNEL_TT_ID3V2);
  }
  int Save(const std::string& path) override {
    TBstr name(U(path));
    return int(FManager->SaveToFileEx(name.B, VARNEL_TT_ID3V2));
  }

private:
  struct TBstr {
    com::BSTR B;
    explicit TBstr(const std::u16string& text) : B(com::SysAllocString(text)) {}
    ~TBstr() { com::SysFreeString(B); }
  };
  varnelcom::ITagManager* FManager;
};

// The tag model's automatic save of a WMA file (its editor writes the file by name).
class TModelSave : public TSaver {
public:
  int Load(const std::string& path) override { return FTags.LoadFromFile(U(path)); }
  void SetTitle(const std::u16string& title) override { FTags.SetTag(u"TITLE", title); }
  int Save(const std::string& path) override { return FTags.SaveToFile(U(path)); }

private:
  tags::model::TTags FTags;
};

enum class TRoute { FlatSaveExMp3, ComSaveExMp3, FlatSaveExWma, ModelAutomaticWma };

const char* NameOf(TRoute r) {
  switch (r) {
    case TRoute::FlatSaveExMp3: return "FlatSaveExMp3";
    case TRoute::ComSaveExMp3: return "ComSaveExMp3";
    case TRoute::FlatSaveExWma: return "FlatSaveExWma";
    case TRoute::ModelAutomaticWma: return "ModelAutomaticWma";
  }
  return "?";
}

void PrintTo(TRoute r, std::ostream* os) { *os << NameOf(r); }

bool IsWma(TRoute r) { return r == TRoute::FlatSaveExWma || r == TRoute::ModelAutomaticWma; }

class OtherProgramDuringOwnSave : public ::testing::TestWithParam<TRoute> {
protected:
  void SetUp() override {
    com::SetRegistryFile(FDir.File("registry"));
    ASSERT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), com::S_OK);
    ASSERT_EQ(com::RegisterServerModule(VARNEL_COM_SERVER), com::S_OK);
    const TRoute r = GetParam();
    FPath = IsWma(r) ? testsupport::CopyFixture(FDir, "wma/ffmpeg-wmav2.wma", "song.wma")
                     : testsupport::CopyFixture(FDir, "guard/tagged.mp3", "song.mp3");
    // The artist's name as the file holds it (UTF-16 in an ASF header).
    FArtist = IsWma(r) ? std::string("T\0h\0e\0 \0A\0r\0t\0i\0s\0t\0", 20) : std::string("Artist one");
    switch (r) {
      case TRoute::FlatSaveExMp3: FSaver = std::make_unique<TFlatSaveEx>(VARNEL_TT_ID3V2); break;
      case TRoute::FlatSaveExWma: FSaver = std::make_unique<TFlatSaveEx>(VARNEL_TT_WMA); break;
      case TRoute::ModelAutomaticWma: FSaver = std::make_unique<TModelSave>(); break;
      case TRoute::ComSaveExMp3: {
        varnelcom::ITagManager* manager = nullptr;
        ASSERT_EQ(com::CoCreateInstance(varnelcom::CLASS_TagManager, nullptr, com::CLSCTX_INPROC_SERVER,
                                        varnelcom::IID_ITagManager, reinterpret_cast<void**>(&manager)),
                  com::S_OK);
        FSaver = std::make_unique<TComSaveEx>(manager);
        break;
      }
    }
  }
  void TearDown() override {
    Disarm();
    FSaver.reset();
    com::CoUninitialize();
  }

  // Another program's edit of the artist's name, keeping the file's size and modification time.
  void OtherProgramEdits() {
    EXPECT_TRUE(testsupport::EditKeepingSizeAndTime(FPath, FArtist));
    FEdited = ReadFile(FPath);
  }

  TempDir FDir;
  std::string FPath, FArtist;
  std::unique_ptr<TSaver> FSaver;
  Bytes FEdited;
};

TEST_P(OtherProgramDuringOwnSave, EditAfterTheCheckBeforeTheWriteRefusesTheSave) {
  ASSERT_EQ(FSaver->Load(FPath), 0);
  FSaver->SetTitle(u"First title");
  ASSERT_EQ(FSaver->Save(FPath), 0);
  FSaver->SetTitle(u"Second title");
  Arm(FPath, AtTheWrite, [&] { OtherProgramEdits(); });
  const int saved = FSaver->Save(FPath);
  Disarm();
  ASSERT_FALSE(FEdited.empty()) << "the save made no read-write open";
  EXPECT_EQ(saved, 14);
  EXPECT_TRUE(ReadFile(FPath) == FEdited) << "the other program's edit was written over";
}

TEST_P(OtherProgramDuringOwnSave, EditBeforeTheSavedFileIsReadBackRefusesTheNextSave) {
  ASSERT_EQ(FSaver->Load(FPath), 0);
  FSaver->SetTitle(u"First title");
  ArmAfterTheWrite(FPath, [&] { OtherProgramEdits(); });
  ASSERT_EQ(FSaver->Save(FPath), 0);
  Disarm();
  ASSERT_FALSE(FEdited.empty()) << "the save never let go of the file after writing it";
  FSaver->SetTitle(u"Second title");
  EXPECT_EQ(FSaver->Save(FPath), 14);
  EXPECT_TRUE(ReadFile(FPath) == FEdited) << "the other program's edit was written over";
}

// Another program holds the file (an exclusive lock, as a saver's check or a backup tool takes it)
// from the moment the saver lets go of the file after writing it (to read it back, or for good),
// and lets go: the file holds the object's save,
// byte for byte, and a touch after it must not refuse the next save.
TEST_P(OtherProgramDuringOwnSave, HeldAtTheReadBackThenTouchedLetsTheNextSaveThrough) {
  ASSERT_EQ(FSaver->Load(FPath), 0);
  FSaver->SetTitle(u"First title");
  std::unique_ptr<testsupport::THolder> holder;
  ArmAfterTheWrite(FPath, [&] { holder = std::make_unique<testsupport::THolder>(FPath, true); });
  const int first = FSaver->Save(FPath);
  Disarm();
  ASSERT_TRUE(holder && holder->Held()) << "the save never let go of the file after writing it";
  holder->Release();
  // The file holds what the save wrote (the WMA saves answer 0xFFFF here all the same).
  EXPECT_EQ(first, 0) << "the save wrote the file but did not say so";
  const Bytes saved = ReadFile(FPath);
  ASSERT_TRUE(testsupport::ChangeMetadata(FPath, testsupport::TMetadataChange::Touch));
  ASSERT_TRUE(ReadFile(FPath) == saved);
  FSaver->SetTitle(u"Second title");
  EXPECT_EQ(FSaver->Save(FPath), 0);
}

// Another program takes the file (a reader that keeps writers away) after the checks, as the
// writer opens it: the save must answer 5, as for a file held before it, and leave the file as it
// was; the next save goes through.
TEST_P(OtherProgramDuringOwnSave, HeldAtTheWriteAnswersHeld) {
  ASSERT_EQ(FSaver->Load(FPath), 0);
  FSaver->SetTitle(u"First title");
  ASSERT_EQ(FSaver->Save(FPath), 0);
  FSaver->SetTitle(u"Second title");
  const Bytes before = ReadFile(FPath);
  std::unique_ptr<testsupport::THolder> holder;
  Arm(FPath, AtTheWrite, [&] { holder = std::make_unique<testsupport::THolder>(FPath, false); });
  const int saved = FSaver->Save(FPath);
  Disarm();
  ASSERT_TRUE(holder && holder->Held()) << "the save made no read-write open";
  holder->Release();
  EXPECT_EQ(saved, 5);
  EXPECT_TRUE(ReadFile(FPath) == before) << "the held file changed";
  FSaver->SetTitle(u"Third title");
  EXPECT_EQ(FSaver->Save(FPath), 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, OtherProgramDuringOwnSave,
                         ::testing::Values(TRoute::FlatSaveExMp3, TRoute::ComSaveExMp3, TRoute::FlatSaveExWma,
                                           TRoute::ModelAutomaticWma),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
}  // namespace own_save_race
