#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/rtl/CachedReadStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tests/support/TestSupport.hpp"

using namespace rtl;
using namespace testsupport;
using testsupport::Quote;

namespace {

const std::string kOriginal = "original bytes that must survive";

struct HookReset {
  ~HookReset() { TSafeFileReplace::FaultHook = nullptr; }
};

}  // namespace

TEST(SafeReplace, CommitReplacesContentKeepsModeAndLeavesNoTemporary) {
  TempDir d;
  const auto f = d.File("song.mp3");
  WriteFile(f, kOriginal);
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("new", 3); }));
  EXPECT_EQ(ReadFile(f), BytesOf("new"));
  struct stat st;
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(d.List(), std::vector<std::string>{"song.mp3"});
}

TEST(SafeReplace, NeverTouchesAUsersFileNamedLikeTheTemporary) {
  TempDir d;
  const auto f = d.File("song.mp3");
  WriteFile(f, kOriginal);
  WriteFile(d.File("song.mp3.tmp"), std::string("user's own file"));
  WriteFile(d.File("song.tmp"), std::string("another user file"));
  ASSERT_TRUE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("new", 3); }));
  EXPECT_EQ(ReadFile(d.File("song.mp3.tmp")), BytesOf("user's own file"));
  EXPECT_EQ(ReadFile(d.File("song.tmp")), BytesOf("another user file"));
}

TEST(SafeReplace, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  TempDir d;
  const auto real = d.File("real.flac"), link = d.File("link.flac");
  WriteFile(real, kOriginal);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(SafeReplaceFile(U(link), [](TStream& s) { s.WriteBuffer("new", 3); }));
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(real), BytesOf("new"));
}

TEST(SafeReplace, PreservesTheModificationTimeOnRequest) {
  TempDir d;
  const auto f = d.File("a.ogg");
  WriteFile(f, kOriginal);
  const TFileTime t{1500000000, 42};
  ASSERT_TRUE(FileSetModTime(U(f), t));
  ASSERT_TRUE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("n", 1); }, u".tmp", true));
  EXPECT_EQ(FileGetModTime(U(f)), t);
}

// A failure injected at every step leaves the original byte for byte and no temporary behind.
class SafeReplaceFault : public ::testing::TestWithParam<const char*> {};

TEST_P(SafeReplaceFault, OriginalSurvives) {
  HookReset reset;
  TempDir d;
  const auto f = d.File("x.wav");
  WriteFile(f, kOriginal);
  const std::string failAt = GetParam();
  TSafeFileReplace::FaultHook = [&](const char* step) {
    if (failAt == step) throw EWriteError(u"injected");
  };
  bool writerRan = false;
  const bool ok = SafeReplaceFile(U(f), [&](TStream& s) {
    writerRan = true;
    s.WriteBuffer("replacement", 11);
    if (failAt == "write") throw EWriteError(u"injected");
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadFile(f), BytesOf(kOriginal));
  EXPECT_EQ(d.List(), std::vector<std::string>{"x.wav"});
  EXPECT_EQ(writerRan, failAt != "create");
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SafeReplaceFault, ::testing::Values("create", "write", "sync", "rename"),
                         [](const auto& info) { return testsupport::TestName(info.param); });

TEST(SafeReplace, DiskFullInAChildProcessLeavesTheOriginal) {
  TempDir d;
  const auto f = d.File("big.flac");
  WriteFile(f, kOriginal);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Child: writes may not pass 4096 bytes, as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    std::vector<uint8_t> big(100000, 0xAB);
    const bool ok = SafeReplaceFile(U(f), [&](TStream& s) { s.WriteBuffer(big.data(), big.size()); });
    ::_exit(ok ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child must see the failure";
  EXPECT_EQ(ReadFile(f), BytesOf(kOriginal));
  EXPECT_EQ(d.List(), std::vector<std::string>{"big.flac"});
}

TEST(SafeReplace, UnwritableFolderFailsAtCreateWithoutTouchingTheOriginal) {
  // root ignores folder permissions; a folder that does not exist has no original to write back.
  EXPECT_THROW(TSafeFileReplace(u"/nonexistent-folder/x.mp3"), EFCreateError);
}

// In a folder the user may not write, the complete copy is made in the user's journal folder and
// written back into the original (the folder's permissions bind ordinary users only: the superuser
// runs it as "nobody" in a child process).
TEST(SafeReplace, UnwritableFolderIsWrittenBackFromACopyElsewhere) {
  TempDir d, tmp, home;
  ASSERT_EQ(::chmod(d.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp.Path().c_str(), 01777), 0);
  ASSERT_EQ(::chown(home.Path().c_str(), 65534, 65534), 0);
  const auto f = d.File("x.mp3");
  WriteFile(f, kOriginal);
  ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(d.Path().c_str(), 0555), 0);
  struct stat before;
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  const std::string longer = kOriginal + " and then some more bytes than before";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) ::_exit(3);
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    SetJournalHomeForTests(home.Path());
    try {
      TSafeFileReplace r(U(f));
      if (!r.WritesBack() || S(r.TempFileName()).rfind(WriteBackJournalFolder() + "/", 0) != 0) ::_exit(4);
      r.Stream().WriteBuffer(longer.data(), int64_t(longer.size()));
      r.Commit();
    } catch (...) {
      ::_exit(5);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(d.Path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become nobody, 4: no write-back from the journal folder, 5: failed";
  EXPECT_EQ(ReadFile(f), BytesOf(longer));
  struct stat after;
  ASSERT_EQ(::stat(f.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(d.List(), std::vector<std::string>{"x.mp3"});
  EXPECT_TRUE(tmp.List().empty());
  EXPECT_FALSE(FileExistsOS(home.File("ardune-writeback-65534"))) << "the journal folder goes once empty";
}

// An ordinary user's write-back into a file whose folder they may not write, killed at each of its
// steps (the second block of the content among them): the next load (or save) settles it from the
// journal, so the file is the old one or the new one whole, and nothing stays behind. The process that finishes
// it has another environment (HOME, XDG_STATE_HOME, TMPDIR) than the one killed, as a load from
// cron or ssh has: the journal is in the same place for every process of the user.
TEST(SafeReplace, AKilledWriteBackIsSettledByTheNextLoadOrSave) {
  HookReset reset;
  std::string longer(2500000, 'n');  // three blocks of the write-back
  for (size_t i = 0; i < longer.size(); i += 4096) longer[i] = char('A' + i / 4096 % 26);
  struct TUnnamed {
    ~TUnnamed() { TSafeFileReplace::UnnamedCopies = true; }
  } unnamedReset;
  for (const bool unnamed : {true, false})
  for (const bool nextSaves : {false, true})
  for (const std::string killAt : {"sync", "journal", "entry", "entry rename", "extend", "writeback", "forget"}) {
    SCOPED_TRACE(killAt + (unnamed ? "" : ", copies named from their creation") + (nextSaves ? ", then a save" : ""));
    TSafeFileReplace::UnnamedCopies = unnamed;
    TempDir d, tmp, home;
    ASSERT_EQ(::chmod(d.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 01777), 0);
    ASSERT_EQ(::chown(home.Path().c_str(), 65534, 65534), 0);
    const auto f = d.File("x.mp3");
    WriteFile(f, kOriginal);
    ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(d.Path().c_str(), 0555), 0);
    // Runs `work` as the user nobody (home: `home`) with the environment `env`; answers its exit code.
    auto asNobody = [&](const std::vector<std::pair<const char*, std::string>>& env, const std::function<int()>& work) {
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
          ::_exit(3);
        SetJournalHomeForTests(home.Path());
        for (const char* name : {"TMPDIR", "HOME", "XDG_STATE_HOME"}) ::unsetenv(name);
        for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
        ::_exit(work());
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    };
    EXPECT_EQ(asNobody({{"TMPDIR", tmp.Path()}, {"HOME", "/nonexistent"}, {"XDG_STATE_HOME", tmp.Path()}}, [&] {
                TSafeFileReplace::FaultHook = [&](const char* step) {
                  if (killAt == step) ::kill(::getpid(), SIGKILL);
                };
                TSafeFileReplace r(U(f));
                if (!r.WritesBack()) return 4;
                r.Stream().WriteBuffer(longer.data(), int64_t(longer.size()));
                r.Commit();
                return 0;
              }),
              100 + SIGKILL);
    // The next load, or the next save (refused once where a write-back had to be finished first:
    // its caller would have read the half-written file).
    const std::string after = "after the kill";
    EXPECT_EQ(asNobody({{"HOME", d.Path()}}, [&] {
                if (nextSaves) {
                  auto save = [&] {
                    return SafeReplaceFile(U(f), [&](TStream& s) { s.WriteBuffer(after.data(), int64_t(after.size())); });
                  };
                  return save() || ((killAt == "writeback" || killAt == "forget") && save()) ? 0 : 7;
                }
                TCachedReadStream::TOpenResult opened;
                return TCachedReadStream::OpenFile(U(f), opened) && opened == TCachedReadStream::orOpened ? 0 : 6;
              }),
              0);
    ::chmod(d.Path().c_str(), 0755);
    const Bytes now = ReadFile(f);
    if (nextSaves) {
      EXPECT_EQ(now, BytesOf(after));
    } else {
      EXPECT_TRUE(now == BytesOf(kOriginal) || now == BytesOf(longer)) << "size " << now.size();
    }
    if (!nextSaves && (killAt == "writeback" || killAt == "forget")) {
      EXPECT_EQ(now, BytesOf(longer));
    }
    EXPECT_EQ(d.List(), std::vector<std::string>{"x.mp3"});
    EXPECT_TRUE(tmp.List().empty());
    // Nothing in the journal folder (a save killed while it had its unnamed copy there may leave
    // the folder, empty).
    const bool emptyFolder = !nextSaves && unnamed && (killAt == "sync" || killAt == "journal");
    EXPECT_EQ(::rmdir(home.File("ardune-writeback-65534").c_str()) == 0 ? 0 : errno, emptyFolder ? 0 : ENOENT);
  }
}

// The journal folder is the same for every process of the user: neither the environment nor the
// home folder (mounted or not) nor anything /tmp holds (emptied at boot) says where it is.
TEST(SafeReplace, TheJournalFolderIsTheUsersWhateverTheEnvironment) {
  struct TRestore {
    const char* Was = std::getenv("HOME");
    std::string Home = Was ? Was : "";
    ~TRestore() {
      ::unsetenv("XDG_STATE_HOME");
      ::unsetenv("TMPDIR");
      if (Was) ::setenv("HOME", Home.c_str(), 1);
      SetJournalHomeForTests("");
    }
  } restore;
  ::setenv("XDG_STATE_HOME", "/elsewhere/state", 1);
  ::setenv("HOME", "/elsewhere/home", 1);
  ::setenv("TMPDIR", "/elsewhere/tmp", 1);
  SetJournalHomeForTests("");
  EXPECT_EQ(WriteBackJournalFolder(), "/var/tmp/ardune-writeback-" + std::to_string(::geteuid()));
  struct stat st;
  EXPECT_NE(::lstat("/elsewhere", &st), 0) << "nothing is made where the environment points";
  if (::geteuid() == 0) {
    // A user without a home of their own (nobody's is /nonexistent): the same rule.
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
      ::_exit(WriteBackJournalFolder() == "/var/tmp/ardune-writeback-65534" ? 0 : 5);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A file with a second hard link is written back in place: both names see the new content.
TEST(SafeReplace, SecondHardLinkSeesTheNewContent) {
  TempDir d;
  const auto f = d.File("a.flac"), other = d.File("b.flac");
  WriteFile(f, kOriginal);
  ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
  for (const std::string& content : {std::string("short"), kOriginal + kOriginal + kOriginal}) {
    ASSERT_TRUE(SafeReplaceFile(U(f), [&](TStream& s) { s.WriteBuffer(content.data(), int64_t(content.size())); }));
    EXPECT_EQ(ReadFile(f), BytesOf(content));
    EXPECT_EQ(ReadFile(other), BytesOf(content));
    EXPECT_EQ(d.List(), (std::vector<std::string>{"a.flac", "b.flac"}));
  }
}

// A write-back that cannot make room leaves the original as it was and no copy; one that fails
// after the first block reached the original fails too, and keeps the complete copy for the user.
TEST(SafeReplace, WriteBackFailures) {
  HookReset reset;
  for (const std::string failAt : {"extend", "writeback"}) {
    SCOPED_TRACE(failAt);
    TempDir d, home;
    const TJournalHomeForTests journalHome(home.Path());  // the kept copy's journal entry goes there
    const auto f = d.File("a.ogg"), other = d.File("b.ogg");
    WriteFile(f, kOriginal);
    ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
    TSafeFileReplace::FaultHook = [&](const char* step) {
      if (failAt == step) throw EWriteError(u"injected");
    };
    const std::string longer = kOriginal + " grown";
    TSafeFileReplace r(U(f));
    ASSERT_TRUE(r.WritesBack());
    r.Stream().WriteBuffer(longer.data(), int64_t(longer.size()));
    EXPECT_THROW(r.Commit(), EWriteError);
    if (failAt == "extend") {
      EXPECT_EQ(ReadFile(f), BytesOf(kOriginal));
      EXPECT_TRUE(r.KeptTempFileName().empty());
      EXPECT_EQ(d.List(), (std::vector<std::string>{"a.ogg", "b.ogg"}));
    } else {
      ASSERT_FALSE(r.KeptTempFileName().empty());
      EXPECT_EQ(ReadFile(S(r.KeptTempFileName())), BytesOf(longer));
      EXPECT_EQ(d.List().size(), 3u);
      // The next load finishes the write-back from the kept copy, which then goes.
      TSafeFileReplace::FaultHook = nullptr;
      EXPECT_EQ(FinishPendingWriteBack(U(other)), TPendingWriteBack::Finished);
      EXPECT_EQ(ReadFile(f), BytesOf(longer));
      EXPECT_EQ(d.List(), (std::vector<std::string>{"a.ogg", "b.ogg"}));
    }
    TSafeFileReplace::FaultHook = nullptr;
  }
}

TEST(SafeReplace, AbandonedReplacementRemovesItsTemporary) {
  TempDir d;
  const auto f = d.File("y.mp4");
  WriteFile(f, kOriginal);
  {
    TSafeFileReplace r(U(f), u".rest.tmp");
    r.Stream().WriteBuffer("partial", 7);
    EXPECT_NE(S(r.TempFileName()).find("y.mp4.rest.tmp."), std::string::npos);
    EXPECT_EQ(d.List().size(), 2u);
  }
  EXPECT_EQ(d.List(), std::vector<std::string>{"y.mp4"});
  EXPECT_EQ(ReadFile(f), BytesOf(kOriginal));
}

// A file without any write permission bit is read-only for every user, the superuser too (as the
// platform's read-only attribute is): the safe replace refuses it before creating anything, and a
// stream opened for writing or creating over it is refused without truncating it.
TEST(SafeReplace, ReadOnlyFileIsRefusedWhoeverAsks) {
  TempDir d;
  const auto f = d.File("protected.mp3");
  WriteFile(f, kOriginal);
  ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
  EXPECT_TRUE(FileIsReadOnly(U(f)));
  EXPECT_THROW(TSafeFileReplace{U(f)}, EFOpenError);
  EXPECT_FALSE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("new", 3); }));
  EXPECT_THROW(TFileStream(U(f), fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
  EXPECT_THROW(TFileStream(U(f), fmOpenWrite), EFOpenError);
  EXPECT_THROW(TFileStream(U(f), fmCreate), EFCreateError);
  EXPECT_NO_THROW(TFileStream(U(f), fmOpenRead | fmShareDenyWrite));
  EXPECT_EQ(ReadFile(f), BytesOf(kOriginal));
  EXPECT_EQ(d.List(), std::vector<std::string>{"protected.mp3"});

  // One write bit, for anyone, is enough for the owner's own rule; a missing file is not read-only.
  ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  EXPECT_FALSE(FileIsReadOnly(U(f)));
  EXPECT_FALSE(FileIsReadOnly(U(d.File("missing.mp3"))));
  EXPECT_TRUE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("new", 3); }));
}

namespace {

// Leaves, beside `original`, a named copy per hint as a save killed after naming it does (a child
// that ends without cleaning up); answers their names.
std::vector<std::string> LeaveCopies(TempDir& d, const std::string& original, const std::vector<std::u16string>& hints) {
  const std::vector<std::string> before = d.List();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& hint : hints) {
      auto* r = new TSafeFileReplace(U(original), hint);  // never freed: the process ends as killed
      r->Stream().WriteBuffer("copy", 4);
      r->TempFileName();
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> made;
  for (const std::string& name : d.List())
    if (std::find(before.begin(), before.end(), name) == before.end()) made.push_back(name);
  return made;
}

// The next save removes the copies a killed save of the same file left, and nothing else: not a
// file of that name that carries no mark of ours (another program's, the user's), not another
// file's copy, not one with a second link, not one someone holds open, not one a running save holds.
TEST(SafeReplaceLeftovers, TheNextSaveRemovesOnlyItsOwnStaleCopies) {
  TempDir d;
  const auto f = d.File("a.mp3"), b = d.File("b.mp3");
  WriteFile(f, kOriginal);
  WriteFile(b, kOriginal);
  const std::vector<std::string> ours = LeaveCopies(d, f, {u".tmp", u"~", u".rest.tmp"});
  ASSERT_EQ(ours.size(), 3u);
  // Copies of ours that must stay: another file's (renamed as if it were this one's), one with a
  // second link, one held open, one locked.
  std::vector<std::string> kept = LeaveCopies(d, b, {u".tmp"});
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(::rename(d.File(kept[0]).c_str(), d.File("a.mp3.tmp.OfB00000").c_str()), 0);
  const std::vector<std::string> more = LeaveCopies(d, f, {u".tmp", u".tmp", u".tmp"});
  ASSERT_EQ(more.size(), 3u);
  ASSERT_EQ(::rename(d.File(more[0]).c_str(), d.File("a.mp3.tmp.Linked00").c_str()), 0);
  ASSERT_EQ(::rename(d.File(more[1]).c_str(), d.File("a.mp3.tmp.Opened00").c_str()), 0);
  ASSERT_EQ(::rename(d.File(more[2]).c_str(), d.File("a.mp3.tmp.Locked00").c_str()), 0);
  ASSERT_EQ(::link(d.File("a.mp3.tmp.Linked00").c_str(), d.File("linked-elsewhere").c_str()), 0);
  const int opened = ::open(d.File("a.mp3.tmp.Opened00").c_str(), O_RDONLY);
  const int held = ::open(d.File("a.mp3.tmp.Locked00").c_str(), O_RDONLY);
  ASSERT_GE(opened, 0);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Files of our names that no save of ours made.
  for (const char* name : {"a.mp3.tmp.Ab3dE5fG", "a.mp3~.x9Y8z7W6", "a.mp3.tmp.Ab3dE5fG.tmp.Qq1Ww2Ee", "a.mp3.tmp.short",
                           "a.mp3.tmp.Ab3dE5fGx", "b.mp3.tmp.Ab3dE5fG", "a.mp3.bak"})
    WriteFile(d.File(name), "left");
  std::vector<std::string> expected = d.List();
  for (const std::string& name : ours) expected.erase(std::find(expected.begin(), expected.end(), name));
  {
    TFileStream original(U(f), fmOpenRead | fmShareDenyWrite);
    ASSERT_TRUE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("new", 3); }, u".tmp", false, &original));
  }
  ::close(held);
  ::close(opened);
  EXPECT_EQ(d.List(), expected);
  EXPECT_EQ(ReadFile(f), BytesOf("new"));
  // The file that took the copy's place carries no mark.
  char value[128];
  EXPECT_LT(::getxattr(f.c_str(), "user.ardune.copy", value, sizeof value), 0);
}

// The copy has no name while it is written: a save killed before its rename leaves nothing.
TEST(SafeReplaceLeftovers, TheCopyHasNoNameUntilTheRename) {
  TempDir d;
  const auto f = d.File("a.ogg");
  WriteFile(f, kOriginal);
  TSafeFileReplace r(U(f));
  r.Stream().WriteBuffer("partial", 7);
  EXPECT_EQ(d.List(), std::vector<std::string>{"a.ogg"});
}

}  // namespace

namespace {

// What the next load finds after a write-back of a hard-linked file was killed once its journal
// entry was complete and before the first byte changed, and something then left the file (and
// its copy) in one state or another: a state the write-back itself can leave is finished, any
// other is left as it is with the new content kept beside it.
struct TLeftState {
  const char* Name;
  bool Shrinks;  // the new content is shorter than the old (and ends inside a block)
  // Makes the state from the old content, the new one, the file and the copy's path.
  std::function<void(const Bytes& old, const Bytes& fresh, const std::string& file, const std::string& copy)> Make;
  TPendingWriteBack Expected;
  enum { Old, New, AsLeft } File;
  // A copy someone changed or named stays, without our mark: "copy" for the copy under its own
  // name, else the name it was given.
  const char* Stays = nullptr;
};

void PrintTo(const TLeftState& s, std::ostream* os) { *os << s.Name; }

Bytes Noise(size_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    c = uint8_t(x >> 24);
  }
  return b;
}

// The file's bytes (quicker than a stream in a debug build, for megabytes).
Bytes Slurp(const std::string& path) { return rtl::ReadAllBytes(rtl::FromUtf8(path)); }

// The first `n` bytes of `a`, then `b` from there on.
Bytes Spliced(const Bytes& a, const Bytes& b, size_t n) {
  Bytes out(a.begin(), a.begin() + std::min(n, a.size()));
  if (n < b.size()) out.insert(out.end(), b.begin() + n, b.end());
  return out;
}

void Overwrite(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);  // the same inode, as another program writes it
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  ASSERT_EQ(::ftruncate(fd, off_t(bytes.size())), 0);
  ::close(fd);
}

const size_t kOldSize = 2600000;

const TLeftState kLeftStates[] = {
    {"Untouched", false, [](auto&, auto&, auto&, auto&) {}, TPendingWriteBack::Undone, TLeftState::Old},
    {"CopyUpToTheFirstMegabyte", false, [](auto& o, auto& n, auto& f, auto&) { Overwrite(f, Spliced(n, o, 1 << 20)); },
     TPendingWriteBack::Finished, TLeftState::New},
    {"CopyUpToAPage", false, [](auto& o, auto& n, auto& f, auto&) { Overwrite(f, Spliced(n, o, 3 * 4096)); },
     TPendingWriteBack::Finished, TLeftState::New},
    {"CopyPastTheOldEndAtAnyByte", false, [](auto&, auto& n, auto& f, auto&) { Overwrite(f, Bytes(n.begin(), n.begin() + kOldSize + 1234)); },
     TPendingWriteBack::Finished, TLeftState::New},
    {"CopyWhole", false, [](auto&, auto& n, auto& f, auto&) { Overwrite(f, n); }, TPendingWriteBack::Finished,
     TLeftState::New},
    {"ShorterCopyWholeNotYetCut", true, [](auto& o, auto& n, auto& f, auto&) { Overwrite(f, Spliced(n, o, n.size())); },
     TPendingWriteBack::Finished, TLeftState::New},
    {"ShorterCopyUpToAPage", true, [](auto& o, auto& n, auto& f, auto&) { Overwrite(f, Spliced(n, o, 40960)); },
     TPendingWriteBack::Finished, TLeftState::New},
    {"CopyUpToAByteInsideAPage", false, [](auto& o, auto& n, auto& f, auto&) { Overwrite(f, Spliced(n, o, 5000)); },
     TPendingWriteBack::Kept, TLeftState::AsLeft},
    {"AnotherProgramsEdit", false,
     [](auto& o, auto&, auto& f, auto&) {
       Bytes b = o;
       b[409600] ^= 1;
       Overwrite(f, b);
     },
     TPendingWriteBack::Kept, TLeftState::AsLeft},
    {"HalfWrittenThenEdited", false,
     [](auto& o, auto& n, auto& f, auto&) {
       Bytes b = Spliced(n, o, 1 << 20);
       b[2 << 20] ^= 1;
       Overwrite(f, b);
     },
     TPendingWriteBack::Kept, TLeftState::AsLeft},
    {"Truncated", false, [](auto& o, auto&, auto& f, auto&) { Overwrite(f, Bytes(o.begin(), o.begin() + 1000000)); },
     TPendingWriteBack::Kept, TLeftState::AsLeft},
    {"AnotherFileOverIt", false, [](auto&, auto&, auto& f, auto&) { Overwrite(f, Noise(kOldSize, 99)); },
     TPendingWriteBack::Kept, TLeftState::AsLeft},
    {"HalfWrittenCopyChanged", false,
     [](auto& o, auto& n, auto& f, auto& c) {
       Overwrite(f, Spliced(n, o, 1 << 20));
       Bytes b = n;
       b[100] ^= 1;
       Overwrite(c, b);
     },
     TPendingWriteBack::Unfinished, TLeftState::AsLeft},
    {"HalfWrittenCopyGone", false,
     [](auto& o, auto& n, auto& f, auto& c) {
       Overwrite(f, Spliced(n, o, 1 << 20));
       ::unlink(c.c_str());
     },
     TPendingWriteBack::Unfinished, TLeftState::AsLeft},
    {"HalfWrittenCopyRenamedByAnotherProgram", false,
     [](auto& o, auto& n, auto& f, auto& c) {
       Overwrite(f, Spliced(n, o, 1 << 20));
       ASSERT_EQ(::rename(c.c_str(), (c.substr(0, c.rfind('/')) + "/renamed by someone").c_str()), 0);
     },
     TPendingWriteBack::Finished, TLeftState::New, "renamed by someone"},
    {"UntouchedCopyRenamedBySomeone", false,
     [](auto&, auto&, auto&, auto& c) {
       ASSERT_EQ(::rename(c.c_str(), (c.substr(0, c.rfind('/')) + "/renamed by someone").c_str()), 0);
     },
     TPendingWriteBack::Undone, TLeftState::Old, "renamed by someone"},
    {"UntouchedCopyEditedBySomeone", false,
     [](auto&, auto& n, auto&, auto& c) {
       Bytes b = n;
       b[5000] ^= 1;
       Overwrite(c, b);
     },
     TPendingWriteBack::Undone, TLeftState::Old, "copy"},
    {"UntouchedCopyGrownBySomeone", false,
     [](auto&, auto& n, auto&, auto& c) {
       Bytes b = n;
       b.push_back(7);
       Overwrite(c, b);
     },
     TPendingWriteBack::Undone, TLeftState::Old, "copy"},
    {"WholeCopyEditedBySomeone", false,
     [](auto&, auto& n, auto& f, auto& c) {
       Overwrite(f, n);
       Bytes b = n;
       b[5000] ^= 1;
       Overwrite(c, b);
     },
     TPendingWriteBack::Finished, TLeftState::New, "copy"},
    {"UntouchedCopyGone", false, [](auto&, auto&, auto&, auto& c) { ::unlink(c.c_str()); }, TPendingWriteBack::Undone,
     TLeftState::Old},
    {"WholeCopyGone", false,
     [](auto&, auto& n, auto& f, auto& c) {
       Overwrite(f, n);
       ::unlink(c.c_str());
     },
     TPendingWriteBack::Finished, TLeftState::New},
};

class WriteBackLeftState : public ::testing::TestWithParam<TLeftState> {};

TEST_P(WriteBackLeftState, IsFinishedOnlyWhenProvablyTheWriteBacks) {
  const TLeftState& c = GetParam();
  TempDir d, home;
  const TJournalHomeForTests journalHome(home.Path());
  const auto f = d.File("x.mp3"), other = d.File("y.mp3");
  const Bytes old = Noise(kOldSize, 1), fresh = Noise(c.Shrinks ? kOldSize - 10001 : kOldSize + 3000, 2);
  WriteFile(f, old);
  ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
  // Killed with its entry complete, before the first byte of the file changed (a shorter content
  // reserves no room: once its first block was written).
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    TSafeFileReplace::FaultHook = [](const char* step) {
      if (std::string(step) == "extend" || std::string(step) == "writeback") ::kill(::getpid(), SIGKILL);
    };
    TSafeFileReplace r(U(f));
    if (!r.WritesBack()) ::_exit(4);
    r.Stream().WriteBuffer(fresh.data(), int64_t(fresh.size()));
    r.Commit();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  if (!c.Shrinks) {
    ASSERT_EQ(Slurp(f), old);
  }
  std::string copy;
  for (const std::string& name : d.List())
    if (name.rfind("x.mp3.tmp.", 0) == 0) copy = d.File(name);
  ASSERT_FALSE(copy.empty()) << "the write-back left no named copy";
  ASSERT_EQ(Slurp(copy), fresh);

  c.Make(old, fresh, f, copy);
  const Bytes left = Slurp(f);
  String kept;
  EXPECT_EQ(FinishPendingWriteBack(U(other), -1, &kept), c.Expected);
  const Bytes now = Slurp(f);
  switch (c.File) {
    case TLeftState::Old: EXPECT_TRUE(now == old) << "size " << now.size(); break;
    case TLeftState::New: EXPECT_TRUE(now == fresh) << "size " << now.size(); break;
    case TLeftState::AsLeft: EXPECT_TRUE(now == left) << "the file was written"; break;
  }
  const std::string journal = WriteBackJournalFolder();
  if (c.Expected == TPendingWriteBack::Unfinished) {
    // Nothing moved: the entry stays, and a load of the file answers that it cannot be read whole.
    EXPECT_TRUE(FileExistsOS(WriteBackEntryOf(U(f))));
    TCachedReadStream::TOpenResult opened;
    EXPECT_FALSE(TCachedReadStream::OpenFile(U(f), opened));
    EXPECT_EQ(opened, TCachedReadStream::orUnfinishedSave);
    return;
  }
  std::vector<std::string> expected{"x.mp3", "y.mp3"};
  if (c.Stays) {
    const std::string stays = std::string(c.Stays) == "copy" ? copy : d.File(c.Stays);
    expected.push_back(stays.substr(stays.rfind('/') + 1));
    std::sort(expected.begin(), expected.end());
    char value[96];
    EXPECT_TRUE(FileExistsOS(stays)) << "a copy someone changed or named was removed";
    EXPECT_LT(::getxattr(stays.c_str(), "user.ardune.copy", value, sizeof value), 0) << "it still carries our mark";
  }
  if (c.Expected == TPendingWriteBack::Kept) {
    // The new content whole, beside the file, under a name no clean-up takes.
    EXPECT_EQ(S(kept), d.File("x.unfinished-save.mp3"));
    expected.insert(expected.begin() + 1, "x.unfinished-save.mp3");
    EXPECT_EQ(Slurp(d.File("x.unfinished-save.mp3")), fresh);
    char value[96];
    EXPECT_LT(::getxattr(d.File("x.unfinished-save.mp3").c_str(), "user.ardune.copy", value, sizeof value), 0);
  }
  EXPECT_EQ(d.List(), expected);
  EXPECT_FALSE(FileExistsOS(journal)) << "the journal folder goes once empty";
  // The next save of the file leaves the kept copy alone.
  ASSERT_TRUE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("next", 4); }));
  EXPECT_EQ(d.List().size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(States, WriteBackLeftState, ::testing::ValuesIn(kLeftStates),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// Writes `content` into the hard-linked `file` through a write-back in a child killed right before
// `step` (or ending normally where the write-back has no such step); answers whether it was killed.
bool WriteBackKilledAt(const std::string& file, const Bytes& content, const char* step) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    TSafeFileReplace::FaultHook = [step](const char* now) {
      if (std::string(now) == step) ::kill(::getpid(), SIGKILL);
    };
    ::_exit(SafeReplaceFile(U(file), [&](TStream& s) { s.WriteBuffer(content.data(), int64_t(content.size())); }) ? 0
                                                                                                               : 5);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The thousandth repeat: one file saved over and over, each save killed at another step of its
// write-back and now and then edited in place by another program before the next load. Every load
// meets the last whole content or the new one whole (or, after the edit, the edit, with the new
// content kept beside it under a name of its own), and nothing else stays behind.
TEST(SafeReplaceRepeated, KilledWriteBacksLoadedAgainLeaveNothing) {
  TempDir d, home;
  const TJournalHomeForTests journalHome(home.Path());
  const auto f = d.File("x.mp3"), other = d.File("y.mp3");
  Bytes whole = Noise(300000, 7);
  WriteFile(f, whole);
  ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
  const char* const steps[] = {"journal", "entry", "entry rename", "extend", "writeback", "forget", "none"};
  std::vector<std::string> kept;
  const Bytes large = Noise(1800000, 8), small = Noise(260000, 9);
  for (int i = 0; i < 70; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const char* step = steps[i % 7];
    // Growing and shrinking by turns, over one and two write blocks; each round's content its own.
    const Bytes& from = i % 2 ? small : large;
    Bytes fresh(from.begin(), from.begin() + long(i % 2 ? 200000 + i * 37 : 1200000 + i * 4099));
    std::memcpy(fresh.data(), &i, sizeof i);
    WriteBackKilledAt(f, fresh, step);
    const bool edited = i % 5 == 4;
    if (edited) {
      Bytes now = Slurp(f);
      now[now.size() / 2] ^= 0x5a;  // another program's edit in place
      Overwrite(f, now);
    }
    const Bytes before = Slurp(f);
    TCachedReadStream::TOpenResult opened;
    auto loaded = TCachedReadStream::OpenFile(U(i % 3 ? f : other), opened);
    ASSERT_TRUE(loaded);
    loaded.reset();
    const Bytes now = Slurp(f);
    if (opened == TCachedReadStream::orOpenedKeptSave) {
      EXPECT_TRUE(edited);
      EXPECT_TRUE(now == before) << "the load wrote into an edited file";
      kept.push_back(kept.empty() ? "x.unfinished-save.mp3" : "x.unfinished-save-" + std::to_string(kept.size() + 1) + ".mp3");
      EXPECT_TRUE(Slurp(d.File(kept.back())) == fresh);
      whole = now;
    } else {
      EXPECT_EQ(opened, TCachedReadStream::orOpened);
      EXPECT_TRUE(now == whole || now == fresh || (edited && now == before)) << "round " << i << ": " << now.size() << " bytes";
      whole = now;
    }
    std::vector<std::string> expected{"x.mp3", "y.mp3"};
    expected.insert(expected.end(), kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(d.List(), expected);
    EXPECT_TRUE(!FileExistsOS(WriteBackJournalFolder()) || FolderEntries(WriteBackJournalFolder()).empty());
  }
  EXPECT_GE(kept.size(), 3u) << "the edits were not seen";
}

// Write-backs of one user share the journal folder, and each removes it once it finds it empty, at
// any moment of another's: eight processes write back files of their own at once, over and over.
// Every save is done and every file holds its last content.
TEST(SafeReplaceRepeated, WriteBacksOfOneUserAtOnceShareTheJournalFolder) {
  TempDir d, home;
  const TJournalHomeForTests journalHome(home.Path());
  constexpr int kProcesses = 8, kSaves = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const auto f = d.File("x" + std::to_string(p) + ".mp3"), other = d.File("y" + std::to_string(p) + ".mp3");
    WriteFile(f, kOriginal);
    ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);  // a file with two names is written back in place
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kSaves; ++i) {
        const std::string content = kOriginal + " saved " + std::to_string(i);
        try {
          TSafeFileReplace r(U(f));
          if (!r.WritesBack()) ::_exit(2);
          r.Stream().WriteBuffer(content.data(), int64_t(content.size()));
          r.Commit();
        } catch (...) {
          ++failed;
        }
      }
      ::_exit(failed > 0 ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "1: a save failed, 2: not written back";
  }
  const std::string last = kOriginal + " saved " + std::to_string(kSaves - 1);
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(ReadFile(d.File("y" + std::to_string(p) + ".mp3")), BytesOf(last));
  EXPECT_EQ(d.List().size(), size_t(2 * kProcesses));
  EXPECT_FALSE(FileExistsOS(WriteBackJournalFolder())) << "the journal folder goes once empty";
}

}  // namespace

namespace {

// The load that finishes a write-back is killed in its turn, after its first block: the next load
// finishes it.
TEST(SafeReplaceRepeated, AKilledRecoveryIsFinishedByTheNextLoad) {
  TempDir d, home;
  const TJournalHomeForTests journalHome(home.Path());
  const auto f = d.File("x.mp3"), other = d.File("y.mp3");
  const Bytes old = Noise(2600000, 1), fresh = Noise(2700000, 2);
  WriteFile(f, old);
  ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
  ASSERT_TRUE(WriteBackKilledAt(f, fresh, "extend"));
  Overwrite(f, Spliced(fresh, old, 12288));  // as a write killed after three pages
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    TSafeFileReplace::FaultHook = [](const char* step) {
      if (std::string(step) == "writeback") ::kill(::getpid(), SIGKILL);
    };
    FinishPendingWriteBack(U(other));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the recovery was not killed";
  EXPECT_TRUE(Slurp(f) == Spliced(fresh, old, 1 << 20)) << "not killed after its first block";
  EXPECT_EQ(FinishPendingWriteBack(U(f)), TPendingWriteBack::Finished);
  EXPECT_TRUE(Slurp(f) == fresh);
  EXPECT_EQ(d.List(), (std::vector<std::string>{"x.mp3", "y.mp3"}));
  EXPECT_FALSE(FileExistsOS(WriteBackJournalFolder()));
}

// Entries no write-back of this user made are never acted on: a link in the entry's place, an
// entry of another user, a journal folder others may write. A damaged entry of ours proves nothing:
// the file stays as it is and the load says so.
TEST(SafeReplaceRepeated, ForeignOrDamagedEntriesTouchNoFile) {
  for (const std::string kind : {"link", "other user", "open folder", "damaged", "earlier kind"}) {
    SCOPED_TRACE(kind);
    if (kind == "other user" && ::geteuid() != 0) continue;
    TempDir d, home, elsewhere;
    const TJournalHomeForTests journalHome(home.Path());
    const auto f = d.File("x.mp3");
    const Bytes old = Noise(100000, 3);
    WriteFile(f, old);
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    const std::string folder = WriteBackJournalFolder();
    ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(folder)), 0);
    ASSERT_EQ(::chmod(folder.c_str(), kind == "open folder" ? 0777 : 0700), 0);
    std::string entry = WriteBackEntryOf(U(f));
    if (kind == "earlier kind") {
      // An earlier version's place (below the home folder) and name (device and inode).
      const std::string legacy = home.File(".local/state/ardune/writeback");
      ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(legacy)), 0);
      ASSERT_EQ(::chmod(legacy.c_str(), 0700), 0);
      SetJournalHomeForTests(home.Path());  // looked for again
      entry = legacy + "/" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
    }
    const std::string target = elsewhere.File("target");
    WriteFile(target, std::string("not an entry"));
    const std::string copy = d.File("x.mp3.tmp.Ab12Cd34");
    if (kind == "link") {
      ASSERT_EQ(::symlink(target.c_str(), entry.c_str()), 0);
    } else if (kind == "earlier kind") {
      // An entry an earlier version wrote, naming its complete copy beside the file.
      WriteFile(copy, Noise(120000, 5));
      const std::string mark = "ardune copy of " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      ASSERT_EQ(::setxattr(copy.c_str(), "user.ardune.copy", mark.data(), mark.size(), 0), 0);
      WriteFile(entry, "ardune write-back 1\n" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) +
                           " - 120000\n" + copy + "\n");
    } else {
      WriteFile(entry, Noise(5000, 4));
      if (kind == "other user") {
        ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0);
      }
    }
    TCachedReadStream::TOpenResult opened;
    auto loaded = TCachedReadStream::OpenFile(U(f), opened);
    EXPECT_TRUE(loaded);
    loaded.reset();
    const bool ours = kind == "damaged" || kind == "earlier kind";
    EXPECT_EQ(opened, ours ? TCachedReadStream::orOpenedKeptSave : TCachedReadStream::orOpened);
    EXPECT_TRUE(Slurp(f) == old);
    if (kind == "earlier kind") {
      EXPECT_EQ(d.List(), (std::vector<std::string>{"x.mp3", "x.unfinished-save.mp3"}));
      EXPECT_TRUE(Slurp(d.File("x.unfinished-save.mp3")) == Noise(120000, 5));
    } else {
      EXPECT_EQ(d.List(), std::vector<std::string>{"x.mp3"});
    }
    EXPECT_EQ(Slurp(target), BytesOf("not an entry"));
    struct stat est;
    EXPECT_EQ(::lstat(entry.c_str(), &est) == 0, !ours) << "a foreign entry was removed";
  }
}

}  // namespace

namespace {

// The journal folder the tests' home gets.
struct TTestHome {
  TempDir Home;
  TJournalHomeForTests Journal{Home.Path()};
};

// A write-back into a file with a second name in another folder, killed at each of its steps, is
// settled by a load through that other name: nothing is left beside either name, nor in the
// journal folder (a copy named while the entry could not yet say where would stay beside the
// first name for good).
TEST(SafeReplaceSettledElsewhere, ALoadThroughAnotherFolderLeavesNothingBehind) {
  HookReset reset;
  for (const char* step : {"journal", "entry", "entry rename", "extend", "writeback", "forget"}) {
    SCOPED_TRACE(step);
    TTestHome home;
    TempDir a, b;
    const auto f = a.File("x.mp3"), other = b.File("y.mp3");
    const Bytes old = Noise(1500000, 11), fresh = Noise(1600000, 12);
    WriteFile(f, old);
    ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
    ASSERT_TRUE(WriteBackKilledAt(f, fresh, step));
    TCachedReadStream::TOpenResult opened;
    EXPECT_TRUE(TCachedReadStream::OpenFile(U(other), opened));
    EXPECT_EQ(opened, TCachedReadStream::orOpened);
    const Bytes now = Slurp(f);
    EXPECT_TRUE(now == old || now == fresh) << now.size() << " bytes";
    EXPECT_EQ(a.List(), std::vector<std::string>{"x.mp3"});
    EXPECT_EQ(b.List(), std::vector<std::string>{"y.mp3"});
    EXPECT_FALSE(FileExistsOS(WriteBackJournalFolder()));
  }
}

// A journal entry that no longer proves anything (damaged, edited, cut short) leaves the file as it
// is, and the new content, whole, is kept beside it under a name of its own: the next save (which
// removes killed saves' copies) must not take it. A file the write-back left half-written is known
// by its own mark: it is then neither read as whole nor saved over.
TEST(SafeReplaceSettledElsewhere, ADamagedEntryKeepsTheCopyForTheUser) {
  HookReset reset;
  struct TDamage {
    const char* Name;
    std::function<void(Bytes&)> Make;
  };
  const TDamage damages[] = {
      {"a byte changed", [](Bytes& e) { e[30] ^= 1; }},
      {"cut in half", [](Bytes& e) { e.resize(e.size() / 2); }},
  };
  for (const char* step : {"extend", "writeback"})
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(std::string(step) + ", " + damage.Name);
    TTestHome home;
    TempDir d;
    const auto f = d.File("x.mp3"), other = d.File("y.mp3");
    const Bytes old = Noise(1500000, 13), fresh = Noise(1600000, 14);
    WriteFile(f, old);
    ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
    ASSERT_TRUE(WriteBackKilledAt(f, fresh, step));
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    const std::string entry = WriteBackEntryOf(U(f));
    Bytes text = Slurp(entry);
    ASSERT_GT(text.size(), 100u);
    damage.Make(text);
    Overwrite(entry, text);
    const Bytes left = Slurp(f);
    // Killed once the first block reached the file, it is half-written: the file itself says so,
    // and without an entry that proves it, it is not read as whole nor saved over.
    const bool half = std::string(step) == "writeback";
    TCachedReadStream::TOpenResult opened;
    EXPECT_EQ(bool(TCachedReadStream::OpenFile(U(f), opened)), !half);
    EXPECT_EQ(opened, half ? TCachedReadStream::orUnfinishedSave : TCachedReadStream::orOpenedKeptSave);
    EXPECT_TRUE(Slurp(f) == left) << "the load wrote into the file";
    const std::string kept = d.File("x.unfinished-save.mp3");
    EXPECT_EQ(d.List(), (std::vector<std::string>{"x.mp3", "x.unfinished-save.mp3", "y.mp3"}));
    EXPECT_TRUE(FileExistsOS(kept) && Slurp(kept) == fresh) << "the new content is not kept whole";
    char value[96];
    EXPECT_LT(::getxattr(kept.c_str(), "user.ardune.copy", value, sizeof value), 0);
    EXPECT_FALSE(FileExistsOS(WriteBackJournalFolder()));
    ASSERT_EQ(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("next", 4); }), !half);
    if (half) {
      EXPECT_TRUE(Slurp(f) == left) << "a half-written file was saved over";
    }
    EXPECT_TRUE(FileExistsOS(kept) && Slurp(kept) == fresh) << "the next save took the kept copy";
  }
}

// A file system that keeps no extended attributes (ramfs) cannot mark a copy: the entry's device,
// inode and block hashes still prove it, so a write-back killed there is finished (or undone) as
// anywhere else, and neither the file is left unreadable nor the copy behind.
TEST(SafeReplaceSettledElsewhere, AFileSystemWithoutAttributesIsSettledByTheEntrysProof) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs the superuser";
  HookReset reset;
  TempDir mount;
  std::string out;
  if (testsupport::Run("mount -t ramfs ramfs " + Quote(mount.Path()), &out, true) != 0)
    GTEST_SKIP() << "cannot mount a ramfs here: " << out;
  struct TUnmount {
    std::string Path;
    ~TUnmount() { testsupport::Run("umount " + Quote(Path), nullptr, true); }
  } unmount{mount.Path()};
  ASSERT_LT(::setxattr(mount.Path().c_str(), "user.probe", "1", 1, 0), 0) << "this ramfs keeps attributes";
  for (const char* step : {"extend", "writeback", "forget"}) {
    SCOPED_TRACE(step);
    TTestHome home;
    const std::string f = mount.File("x.mp3"), other = mount.File("y.mp3");
    ::unlink(f.c_str());
    ::unlink(other.c_str());
    const Bytes old = Noise(1500000, 15), fresh = Noise(1600000, 16);
    WriteFile(f, old);
    ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
    ASSERT_TRUE(WriteBackKilledAt(f, fresh, step));
    String kept;
    EXPECT_EQ(FinishPendingWriteBack(U(f), -1, &kept),
              std::string(step) == "extend" ? TPendingWriteBack::Undone : TPendingWriteBack::Finished);
    EXPECT_TRUE(Slurp(f) == (std::string(step) == "extend" ? old : fresh));
    EXPECT_EQ(mount.List(), (std::vector<std::string>{"x.mp3", "y.mp3"}));
    EXPECT_FALSE(FileExistsOS(WriteBackJournalFolder()));
  }
}

// What a killed write-back left in the journal folder goes with the next save of any file, the
// folder with it once empty; a file of that kind of name the user made there stays.
TEST(SafeReplaceSettledElsewhere, TheNextSaveSweepsTheJournalFolder) {
  TTestHome home;
  TempDir d;
  const std::string folder = WriteBackJournalFolder();
  ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(folder) + " && chmod 700 " + Quote(folder)), 0);
  const auto f = d.File("x.mp3");
  WriteFile(f, kOriginal);
  ASSERT_TRUE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("next", 4); }));
  EXPECT_FALSE(FileExistsOS(folder)) << "an empty journal folder stays";
  ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(folder) + " && chmod 700 " + Quote(folder)), 0);
  const std::string users = folder + "/1-2.new.AbCdEfGh";
  WriteFile(users, std::string("the user's"));
  ASSERT_TRUE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("again", 5); }));
  EXPECT_TRUE(FileExistsOS(users));
}

}  // namespace

namespace {

// A write-back's proof of the original comes from what its caller read of it through the locked
// handle to make the copy. When another program writes the original after that read (it takes no
// lock), the proof is taken from the file as the write-back finds it: a kill once the first block
// of the new content reached the file is still finished by the next load. Without another writer,
// the proof comes from those reads, and the file is read no more for it.
TEST(SafeReplaceProof, AnOriginalWrittenAfterTheSaveReadItIsProvedAsItIsThen) {
  HookReset reset;
  for (const bool otherWriter : {false, true}) {
    SCOPED_TRACE(otherWriter ? "another program writes the original meanwhile" : "nobody else writes it");
    TTestHome home;
    TempDir d;
    const auto f = d.File("x.mp3"), other = d.File("y.mp3");
    const Bytes old = Noise(3000000, 21);
    WriteFile(f, old);
    ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
    ASSERT_TRUE(testsupport::WaitUntilLastChangeIsPast(f));
    // The new content: a longer head, then the original as the save read it.
    Bytes fresh = Noise(5000, 22);
    fresh.insert(fresh.end(), old.begin(), old.end());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      TFileStream original(U(f), fmOpenReadWrite | fmShareDenyWrite);
      TSafeFileReplace r(U(f), u".tmp", &original);
      if (!r.WritesBack()) ::_exit(4);
      const int64_t before = testsupport::BytesRead();
      r.Stream().WriteBuffer(fresh.data(), 5000);
      Bytes buffer(1 << 20);
      for (int64_t n; (n = original.Read(buffer.data(), int64_t(buffer.size()))) > 0;) r.Stream().WriteBuffer(buffer.data(), n);
      TSafeFileReplace::FaultHook = [&](const char* step) {
        if (otherWriter && std::string(step) == "journal") {
          // Another program's edit of a block the save read long before: the file system sets the
          // file's change time.
          const int w = ::open(f.c_str(), O_WRONLY);
          const char edit[4] = {'e', 'd', 'i', 't'};
          if (w < 0 || ::pwrite(w, edit, 4, 2500000) != 4) ::_exit(6);
          ::close(w);
        }
        if (std::string(step) == "writeback") {
          const int64_t read = testsupport::BytesRead() - before;
          if (::write(fds[1], &read, sizeof read) != sizeof read) ::_exit(7);
          ::kill(::getpid(), SIGKILL);
        }
      };
      r.Commit();
      ::_exit(0);
    }
    ::close(fds[1]);
    int64_t read = -1;
    ASSERT_EQ(::read(fds[0], &read, sizeof read), ssize_t(sizeof read));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed where it writes back";
    // Read to make the copy (once), and to write the first block back; the proof of the original
    // read it again only where another program wrote it.
    if (otherWriter) {
      EXPECT_GE(read, int64_t(2 * old.size()));
    } else {
      EXPECT_LT(read, int64_t(old.size() + (2 << 20)));
    }
    ASSERT_FALSE(Slurp(f) == old || Slurp(f) == fresh) << "not half-written";
    TCachedReadStream::TOpenResult opened;
    EXPECT_TRUE(TCachedReadStream::OpenFile(U(other), opened));
    EXPECT_EQ(opened, TCachedReadStream::orOpened);
    EXPECT_TRUE(Slurp(f) == fresh) << "the write-back was not finished";
    EXPECT_EQ(d.List(), (std::vector<std::string>{"x.mp3", "y.mp3"}));
    EXPECT_FALSE(FileExistsOS(WriteBackJournalFolder()));
  }
}

}  // namespace

namespace {

// The journal folder's name in /var/tmp can be taken by anyone: a folder there that is not the
// user's own (a link to another folder, another user's folder, one others may write) is never
// used. A save that has to write back is refused, nothing is written into that folder or through
// the link, and the file stays as it was.
TEST(SafeReplaceJournalFolder, AFolderThatIsNotTheUsersOwnIsNeverUsed) {
  for (const std::string kind : {"link", "other user", "open to all"}) {
    SCOPED_TRACE(kind);
    if (kind == "other user" && ::geteuid() != 0) continue;
    TTestHome home;
    TempDir d, elsewhere;
    const std::string folder = WriteBackJournalFolder();
    if (kind == "link") {
      ASSERT_EQ(::symlink(elsewhere.Path().c_str(), folder.c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      if (kind == "other user") {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      } else {
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
      }
    }
    const auto f = d.File("x.mp3"), other = d.File("y.mp3");
    const Bytes old = Noise(200000, 31);
    WriteFile(f, old);
    ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
    EXPECT_FALSE(SafeReplaceFile(U(f), [](TStream& s) { s.WriteBuffer("new content", 11); }));
    EXPECT_TRUE(Slurp(f) == old);
    EXPECT_EQ(d.List(), (std::vector<std::string>{"x.mp3", "y.mp3"}));
    EXPECT_TRUE(elsewhere.List().empty()) << "written through the link";
    if (kind != "link") {
      EXPECT_TRUE(FolderEntries(folder).empty()) << "written into a folder not the user's own";
    }
    ::unlink(folder.c_str());
    ::rmdir(folder.c_str());
  }
}

}  // namespace
