#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/rtl/SafeReplace.hpp"
#include "tests/support/TestSupport.hpp"

using namespace rtl;
using namespace testsupport;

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

// In a folder the user may not write, the complete copy is made in $TMPDIR and written back into
// the original (the folder's permissions bind ordinary users only: the superuser runs it as
// "nobody" in a child process).
TEST(SafeReplace, UnwritableFolderIsWrittenBackFromACopyElsewhere) {
  TempDir d, tmp;
  ASSERT_EQ(::chmod(d.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp.Path().c_str(), 01777), 0);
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
    try {
      TSafeFileReplace r(U(f));
      if (!r.WritesBack() || S(r.TempFileName()).rfind(tmp.Path() + "/", 0) != 0) ::_exit(4);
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
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become nobody, 4: no write-back from $TMPDIR, 5: failed";
  EXPECT_EQ(ReadFile(f), BytesOf(longer));
  struct stat after;
  ASSERT_EQ(::stat(f.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(d.List(), std::vector<std::string>{"x.mp3"});
  EXPECT_TRUE(tmp.List().empty());
}

// An ordinary user's write-back into a file whose folder they may not write, killed at each of its
// steps (the second block of the content among them): the next load finishes it from the journal, so
// the file is the old one or the new one whole, and nothing stays behind in $TMPDIR.
TEST(SafeReplace, AKilledWriteBackIsFinishedByTheNextLoad) {
  HookReset reset;
  std::string longer(2500000, 'n');  // three blocks of the write-back
  for (size_t i = 0; i < longer.size(); i += 4096) longer[i] = char('A' + i / 4096 % 26);
  for (const std::string killAt : {"journal", "extend", "writeback", "forget"}) {
    SCOPED_TRACE(killAt);
    TempDir d, tmp;
    ASSERT_EQ(::chmod(d.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 01777), 0);
    const auto f = d.File("x.mp3");
    WriteFile(f, kOriginal);
    ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(d.Path().c_str(), 0555), 0);
    // Runs `work` as the user nobody with $TMPDIR in `tmp`; answers its exit code.
    auto asNobody = [&](const std::function<int()>& work) {
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
          ::_exit(3);
        ::setenv("TMPDIR", tmp.Path().c_str(), 1);
        ::setenv("HOME", "/nonexistent", 1);
        ::unsetenv("XDG_STATE_HOME");
        ::_exit(work());
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    };
    EXPECT_EQ(asNobody([&] {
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
    EXPECT_EQ(asNobody([&] {
                FinishPendingWriteBack(U(f));
                return 0;
              }),
              0);
    ::chmod(d.Path().c_str(), 0755);
    const Bytes now = ReadFile(f);
    EXPECT_TRUE(now == BytesOf(kOriginal) || now == BytesOf(longer)) << "size " << now.size();
    if (killAt != "journal") {
      EXPECT_EQ(now, BytesOf(longer));
    }
    EXPECT_EQ(d.List(), std::vector<std::string>{"x.mp3"});
    // At most the user's journal folder, empty (a save killed while it had its copy there).
    const std::vector<std::string> left = tmp.List();
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"ardune-writeback-65534"});
    if (!left.empty()) {
      EXPECT_EQ(::rmdir(tmp.File(left[0]).c_str()), 0) << "not empty";
    }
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
    TempDir d, state;
    ::setenv("XDG_STATE_HOME", state.Path().c_str(), 1);  // the kept copy's journal entry goes there
    struct TUnset {
      ~TUnset() { ::unsetenv("XDG_STATE_HOME"); }
    } unset;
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
      EXPECT_TRUE(FinishPendingWriteBack(U(other)));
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
