// A load that meets another saver of the file: it waits a bounded time for the saver to finish and
// then reads the file as that saver left it, or answers 5, never "loaded, nothing there"; a handle
// whose load failed refuses to save into that file, and a save made from a load that another saver
// has overtaken is refused, so that no save writes fields back that it never saw. The processes
// are kept in step through pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/rtl/CachedReadStream.hpp"
#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tests/capi/VarnelTestHandle.hpp"
#include "tests/support/TestSupport.hpp"

using capitest::THandle;
using testsupport::CopyFixture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

namespace {

struct TLockedFile {
  const char* Name;
  const char* Fixture;  // with ARTIST and at least one cover
  const char* Extension;
};

void PrintTo(const TLockedFile& c, std::ostream* os) { *os << c.Name; }

const TLockedFile kLockedFiles[] = {
    {"Mp3", "model/multi.mp3", ".mp3"},
    {"Flac", "model/pictures.flac", ".flac"},
    {"M4a", "model/tagged.m4a", ".m4a"},
};

// Two pipes between this process and a child: one int at a time each way.
struct TChannel {
  int ToParent[2] = {-1, -1};
  int ToChild[2] = {-1, -1};
  TChannel() {
    if (::pipe(ToParent) != 0 || ::pipe(ToChild) != 0) ADD_FAILURE() << "no pipe";
  }
  ~TChannel() {
    for (int fd : {ToParent[0], ToParent[1], ToChild[0], ToChild[1]})
      if (fd >= 0) ::close(fd);
  }
  static bool Send(int fd, int v) { return ::write(fd, &v, sizeof v) == sizeof v; }
  static int Receive(int fd) {
    int v = -100;
    return ::read(fd, &v, sizeof v) == sizeof v ? v : -100;
  }
  bool ToChildSend(int v) const { return Send(ToChild[1], v); }
  int FromChild() const { return Receive(ToParent[0]); }
  bool ToParentSend(int v) const { return Send(ToParent[1], v); }
  int FromParent() const { return Receive(ToChild[0]); }
};

std::string Artist(THandle& h) { return h.Get(u"ARTIST", VARNEL_TT_AUTOMATIC); }

class LockedLoad : public ::testing::TestWithParam<TLockedFile> {
protected:
  void TearDown() override {
    rtl::TCachedReadStream::LockWaitHook = nullptr;
    rtl::TOverlayStream::FaultHook = nullptr;
    rtl::TSafeFileReplace::FaultHook = nullptr;
  }
};

// Another program holds the file's lock for longer than a load waits: the load answers 5 (as the
// single-format load answers its "cannot open"), and the title set afterwards is not saved over the
// fields the load never saw, even once the lock is gone.
TEST_P(LockedLoad, ALockHeldPastTheWaitFailsTheLoadAndItsSave) {
  const TLockedFile& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture, std::string("f") + c.Extension);
  const testsupport::Bytes before = ReadFile(path);
  std::string artist;
  {
    THandle h;
    ASSERT_EQ(h.Load(path), 0);
    artist = Artist(h);
    ASSERT_NE(artist, "<null>");
    ASSERT_GT(Varnel_CoverArtCount(h.H, VARNEL_TT_AUTOMATIC), 0);
  }
  TChannel ch;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    ch.ToParentSend(1);
    ch.FromParent();  // holds the lock until told
    ::_exit(0);
  }
  ASSERT_EQ(ch.FromChild(), 1);
  int waits = 0;
  rtl::TCachedReadStream::LockWaitHook = [&] { ++waits; };
  THandle h;
  EXPECT_EQ(h.Load(path), 5);
  EXPECT_GT(waits, 0) << "the load did not wait for the lock";
  EXPECT_EQ(Varnel_Loaded(h.H, VARNEL_TT_AUTOMATIC), 0);
  EXPECT_EQ(Varnel_SetTag(h.H, u"TITLE", u"Set after a failed load", VARNEL_TT_AUTOMATIC), -1);
  ASSERT_TRUE(ch.ToChildSend(2));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  rtl::TCachedReadStream::LockWaitHook = nullptr;

  EXPECT_EQ(Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 5);
  EXPECT_EQ(Varnel_SaveEx(h.H, U(path).c_str(), VARNEL_TT_ID3V2), 5);
  EXPECT_TRUE(ReadFile(path) == before) << "the file changed";

  // Loaded again, the handle saves: every field is still there.
  ASSERT_EQ(h.Load(path), 0);
  ASSERT_EQ(Varnel_SetTag(h.H, u"TITLE", u"Set after a load", VARNEL_TT_AUTOMATIC), -1);
  EXPECT_EQ(Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  THandle back;
  ASSERT_EQ(back.Load(path), 0);
  EXPECT_EQ(back.Get(u"TITLE", VARNEL_TT_AUTOMATIC), "Set after a load");
  EXPECT_EQ(Artist(back), artist);
  EXPECT_GT(Varnel_CoverArtCount(back.H, VARNEL_TT_AUTOMATIC), 0);
}

enum class TSaverKind { InPlace, Rebuild };

struct TSaverCase {
  const char* Name;
  TLockedFile File;
  TSaverKind Kind;
};

void PrintTo(const TSaverCase& c, std::ostream* os) { *os << c.Name; }

class LoadMeetsSaver : public ::testing::TestWithParam<TSaverCase> {
protected:
  void TearDown() override {
    rtl::TCachedReadStream::LockWaitHook = nullptr;
    rtl::TOverlayStream::FaultHook = nullptr;
    rtl::TSafeFileReplace::FaultHook = nullptr;
  }
};

// A saver of this library stops inside its save (the file locked) until the loader is waiting for
// the lock; the load then reads the file as the saver left it, the new file when the save replaced
// it by a copy renamed over its name.
TEST_P(LoadMeetsSaver, TheLoadWaitsAndReadsTheSavedFile) {
  const TSaverCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.File.Fixture, std::string("f") + c.File.Extension);
  std::string artist;
  {
    THandle h;
    ASSERT_EQ(h.Load(path), 0);
    artist = Artist(h);
  }
  TChannel ch;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    bool paused = false;
    auto pause = [&](const char*) {
      if (paused) return;
      paused = true;
      ch.ToParentSend(1);
      ch.FromParent();
    };
    rtl::TOverlayStream::FaultHook = pause;
    rtl::TSafeFileReplace::FaultHook = pause;
    THandle h;
    if (h.Load(path) != 0) ::_exit(3);
    Varnel_SetTag(h.H, u"TITLE", u"From the saver", VARNEL_TT_AUTOMATIC);
    if (c.Kind == TSaverKind::Rebuild)
      Varnel_SetTag(h.H, u"LYRICS", U(std::string(200000, 'l')).c_str(), VARNEL_TT_AUTOMATIC);
    const int r = Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC);
    if (!paused) ch.ToParentSend(1);
    ch.ToParentSend(r == 0 ? 3 : -r);
    ::_exit(0);
  }
  ASSERT_EQ(ch.FromChild(), 1);
  bool released = false;
  rtl::TCachedReadStream::LockWaitHook = [&] {
    if (!released) released = ch.ToChildSend(2);
  };
  const ino_t inode = testsupport::InodeOf(path);
  THandle h;
  const int loaded = h.Load(path);
  if (!released) ch.ToChildSend(2);
  EXPECT_EQ(ch.FromChild(), 3) << "the save failed";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(h.Get(u"TITLE", VARNEL_TT_AUTOMATIC), "From the saver");
  EXPECT_EQ(Artist(h), artist);
  EXPECT_GT(Varnel_CoverArtCount(h.H, VARNEL_TT_AUTOMATIC), 0);
  if (c.Kind == TSaverKind::Rebuild) {
    EXPECT_NE(testsupport::InodeOf(path), inode) << "the save did not replace the file";
  }
  // What it loaded is current: its own save goes through and keeps the saver's title.
  ASSERT_EQ(Varnel_SetTag(h.H, u"ALBUM", u"After the wait", VARNEL_TT_AUTOMATIC), -1);
  EXPECT_EQ(Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  THandle back;
  ASSERT_EQ(back.Load(path), 0);
  EXPECT_EQ(back.Get(u"TITLE", VARNEL_TT_AUTOMATIC), "From the saver");
  EXPECT_EQ(back.Get(u"ALBUM", VARNEL_TT_AUTOMATIC), "After the wait");
}

// Two handles load one file; the first saves. The second's save would write the first one's title
// back to what it loaded: it is refused with 14 until it loads again. A handle's saves in a row,
// through the merged list or one format, go through.
TEST_P(LockedLoad, ASaveFromAnOvertakenLoadIsRefused) {
  const TLockedFile& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture, std::string("f") + c.Extension);
  THandle a, b;
  ASSERT_EQ(a.Load(path), 0);
  ASSERT_EQ(b.Load(path), 0);
  const std::string artist = Artist(a);
  ASSERT_EQ(Varnel_SetTag(a.H, u"TITLE", u"Saved by A", VARNEL_TT_AUTOMATIC), -1);
  ASSERT_EQ(Varnel_Save(a.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  ASSERT_EQ(Varnel_SetTag(b.H, u"ALBUM", u"Saved by B", VARNEL_TT_AUTOMATIC), -1);
  EXPECT_EQ(Varnel_Save(b.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 14);
  ASSERT_EQ(b.Load(path), 0);
  EXPECT_EQ(b.Get(u"TITLE", VARNEL_TT_AUTOMATIC), "Saved by A");
  ASSERT_EQ(Varnel_SetTag(b.H, u"ALBUM", u"Saved by B", VARNEL_TT_AUTOMATIC), -1);
  EXPECT_EQ(Varnel_Save(b.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  ASSERT_EQ(Varnel_SetTag(b.H, u"COMMENT", u"B again", VARNEL_TT_AUTOMATIC), -1);
  EXPECT_EQ(Varnel_Save(b.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0) << "a second save of one handle";
  // A is behind B now.
  ASSERT_EQ(Varnel_SetTag(a.H, u"COMMENT", u"A again", VARNEL_TT_AUTOMATIC), -1);
  EXPECT_EQ(Varnel_Save(a.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 14);

  THandle back;
  ASSERT_EQ(back.Load(path), 0);
  EXPECT_EQ(back.Get(u"TITLE", VARNEL_TT_AUTOMATIC), "Saved by A");
  EXPECT_EQ(back.Get(u"ALBUM", VARNEL_TT_AUTOMATIC), "Saved by B");
  EXPECT_EQ(back.Get(u"COMMENT", VARNEL_TT_AUTOMATIC), "B again");
  EXPECT_EQ(Artist(back), artist);
  EXPECT_GT(Varnel_CoverArtCount(back.H, VARNEL_TT_AUTOMATIC), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, LockedLoad, ::testing::ValuesIn(kLockedFiles),
                         [](const auto& info) { return std::string(info.param.Name); });

const TSaverCase kSaverCases[] = {
    {"Mp3InPlace", kLockedFiles[0], TSaverKind::InPlace},
    {"Mp3Rebuild", kLockedFiles[0], TSaverKind::Rebuild},
    {"FlacInPlace", kLockedFiles[1], TSaverKind::InPlace},
    {"FlacRebuild", kLockedFiles[1], TSaverKind::Rebuild},
    {"M4aInPlace", kLockedFiles[2], TSaverKind::InPlace},
};

INSTANTIATE_TEST_SUITE_P(Savers, LoadMeetsSaver, ::testing::ValuesIn(kSaverCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
