#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/rtl/Guid.hpp"
#include "platform/rtl/SyncObjs.hpp"
#include "tests/support/TestSupport.hpp"

using namespace rtl;
using namespace testsupport;

TEST(FileNames, Parts) {
  EXPECT_EQ(ExtractFileExt(u"/a/b.c/song.MP3"), u".MP3");
  EXPECT_EQ(ExtractFileExt(u"/a/b.c/song"), u"");
  EXPECT_EQ(ExtractFileName(u"/a/b/song.mp3"), u"song.mp3");
  EXPECT_EQ(ExtractFilePath(u"/a/b/song.mp3"), u"/a/b/");
  EXPECT_EQ(ExtractFileDir(u"/a/b/song.mp3"), u"/a/b");
  EXPECT_EQ(ChangeFileExt(u"/a/b.c/song.mp3", u".tmp"), u"/a/b.c/song.tmp");
  EXPECT_EQ(ChangeFileExt(u"/a/b.c/song", u".tmp"), u"/a/b.c/song.tmp");
}

TEST(Files, ExistsDeleteRenameSize) {
  TempDir d;
  const auto a = d.FileU("a\u00E4.bin"), b = d.FileU("b.bin");
  EXPECT_FALSE(FileExists(a));
  WriteFile(S(a), std::string("12345"));
  EXPECT_TRUE(FileExists(a));
  EXPECT_FALSE(FileExists(U(d.Path())));
  EXPECT_TRUE(DirectoryExists(U(d.Path())));
  EXPECT_EQ(FileSizeByName(a), 5);
  EXPECT_TRUE(RenameFile(a, b));
  EXPECT_FALSE(FileExists(a));
  WriteFile(S(a), std::string("x"));
  EXPECT_FALSE(RenameFile(a, b)) << "an existing target is never replaced";
  EXPECT_EQ(FileSizeByName(b), 5);
  EXPECT_TRUE(DeleteFile(b));
  EXPECT_FALSE(DeleteFile(b));
  EXPECT_EQ(FileSizeByName(b), -1);
}

TEST(Files, ModificationTimeKeepsNanoseconds) {
  TempDir d;
  const auto f = d.FileU("t");
  WriteFile(S(f), std::string("x"));
  const TFileTime t{1600000000, 123456789};
  ASSERT_TRUE(FileSetModTime(f, t));
  EXPECT_EQ(FileGetModTime(f), t);
  EXPECT_FALSE(FileGetModTime(d.FileU("missing")).has_value());
  // As local time, to the millisecond.
  const std::optional<TDateTime> local = FileModifiedLocal(f);
  ASSERT_TRUE(local.has_value());
  EXPECT_NEAR(*local, UniversalTimeToLocal(UnixToDateTime(1600000000)) + 123 / MSecsPerDay, 1e-9);
  EXPECT_FALSE(FileModifiedLocal(d.FileU("missing")).has_value());
}

TEST(DateTime, DefaultTextShowsTheTimeOnlyWhenThereIsOne) {
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2026, 12, 4, 9, 5, 3, 999)), u"04.12.2026 09:05:03");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 12, 14)), u"14.12.2026");
}

TEST(FileStream, SharingRules) {
  TempDir d;
  const auto f = d.FileU("s");
  WriteFile(S(f), std::string("data"));
  {
    TFileStream r1(f, fmOpenRead | fmShareDenyWrite);
    TFileStream r2(f, fmOpenRead | fmShareDenyWrite);  // readers share
    EXPECT_THROW(TFileStream(f, fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
    EXPECT_THROW(TFileStream(f, fmOpenReadWrite | fmShareExclusive), EFOpenError);
  }
  {
    TFileStream w(f, fmOpenReadWrite | fmShareDenyWrite);
    EXPECT_THROW(TFileStream(f, fmOpenRead | fmShareDenyWrite), EFOpenError);
  }
  TFileStream x(f, fmOpenReadWrite | fmShareExclusive);  // free again
  EXPECT_EQ(x.Size(), 4);
  EXPECT_THROW(TFileStream(d.FileU("missing"), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(U(d.Path()), fmOpenRead), EFOpenError);
}

TEST(FileStream, CreateTruncatesAndStreamsReadWriteSeek) {
  TempDir d;
  const auto f = d.FileU("c");
  WriteFile(S(f), std::string("old content"));
  TFileStream s(f, fmCreate);
  EXPECT_EQ(s.Size(), 0);
  s.WriteBuffer("hello world", 11);
  EXPECT_EQ(s.Position(), 11);
  EXPECT_EQ(s.Seek(-5, soEnd), 6);
  char buf[5];
  s.ReadBuffer(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  s.SetSize(5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
}

TEST(MemoryStream, CopyFromCopiesExactlyCountAndZeroCopiesNothing) {
  TMemoryStream src, dst;
  src.WriteBuffer("abcdef", 6);
  src.SetPosition(1);
  EXPECT_EQ(dst.CopyFrom(src, 0), 0);
  EXPECT_EQ(dst.Size(), 0);
  EXPECT_EQ(src.Position(), 1);
  EXPECT_EQ(dst.CopyFrom(src, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Data()), 3), "bcd");
  EXPECT_THROW(dst.CopyFrom(src, 10), EReadError);
}

// A large copy into a memory stream takes the stream's new size in one piece (its memory never
// moves while the copy runs, so no trail of outgrown blocks is left behind); a copy that fails
// half-way leaves the stream as long as what was copied.
TEST(MemoryStream, ALargeCopyTakesItsSizeInOnePiece) {
  class TWatchingSource : public TMemoryStream {
  public:
    explicit TWatchingSource(TMemoryStream& into, int64_t failAt) : Into(into), FailAt(failAt) {}
    int64_t Read(void* buffer, int64_t count) override {
      Seen.push_back(Into.Data());
      if (Position() + count > FailAt) return 0;
      return TMemoryStream::Read(buffer, count);
    }
    TMemoryStream& Into;
    int64_t FailAt;
    std::vector<const uint8_t*> Seen;
  };
  constexpr int64_t MB = 1 << 20;
  TMemoryStream dst;
  dst.WriteBuffer("head", 4);
  TWatchingSource src(dst, INT64_MAX);
  src.SetSize(5 * MB + 3);
  src.SetPosition(0);
  EXPECT_EQ(dst.CopyFrom(src, 5 * MB + 3), 5 * MB + 3);
  EXPECT_EQ(dst.Size(), 5 * MB + 7);
  ASSERT_EQ(src.Seen.size(), 6u);
  for (const uint8_t* p : src.Seen) EXPECT_EQ(p, src.Seen[0]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Data()), 4), "head");

  TMemoryStream partial;
  TWatchingSource failing(partial, 2 * MB + 10);
  failing.SetSize(4 * MB);
  failing.SetPosition(0);
  EXPECT_THROW(partial.CopyFrom(failing, 4 * MB), EReadError);
  EXPECT_EQ(partial.Size(), 2 * MB);  // the two whole pieces read before the failure
}

TEST(MemoryStream, SeekPastEndThenWriteFillsWithZeros) {
  TMemoryStream m;
  m.Seek(4, soBeginning);
  m.WriteBuffer("x", 1);
  EXPECT_EQ(m.ToBytes(), (Bytes{0, 0, 0, 0, 'x'}));
  EXPECT_EQ(m.Seek(-10, soCurrent), 0);
}

// A stream's memory of a mebibyte and more goes back to the system when the stream lets it go
// (but for the few blocks kept for the next large request, which any thread takes), on whichever
// thread: a cover of tens of megabytes read and freed on each thread of a pool leaves the process
// no larger than it found it. The content is the stream's all along, through growth, a
// take-over and a shrink.
TEST(MemoryStream, LargeBlocksGoBackToTheSystemOnAnyThread) {
  constexpr int64_t MB = 1 << 20, Size = 16 * MB, Threads = 8;
  std::vector<uint8_t> piece(MB);  // one for all: the threads take turns
  auto fillAndFree = [&piece] {
    TMemoryStream grown;
    for (int64_t at = 0; at < Size; at += MB) {
      std::fill(piece.begin(), piece.end(), uint8_t(at / MB + 1));
      grown.WriteBuffer(piece.data(), MB);  // grows through several large blocks
    }
    TMemoryStream held;
    held.TakeOver(grown);
    bool same = held.Size() == Size;
    for (int64_t at = 0; same && at < Size; at += MB / 2) same = held.Data()[at] == uint8_t(at / MB + 1);
    held.SetSize(3);  // a small stream again
    held.SetSize(2 * MB);
    same = same && held.Data()[0] == 1 && held.Data()[2] == 1 && held.Data()[3] == 0;
    return same;
  };
  ASSERT_TRUE(fillAndFree());  // the first one settles whatever this process sets up once
  const int64_t before = ResidentBytes();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < Threads; ++i) {
      bool same = false;
      std::thread([&] { same = fillAndFree(); }).join();
      EXPECT_TRUE(same) << "thread " << i;
    }
  // Every thread's 16 MB kept would add 128 MB; what the threads themselves leave is far below.
  EXPECT_LT(ResidentBytes() - before, Size / 2);
}

TEST(Guid, FormatParseAndUniqueness) {
  const TGUID g = TGUID::Parse(u"{0123abcd-4567-89AB-cdef-0123456789ab}");
  EXPECT_EQ(g.D1, 0x0123ABCDu);
  EXPECT_EQ(g.D2, 0x4567);
  EXPECT_EQ(g.D4[7], 0xAB);
  EXPECT_EQ(g.ToString(), u"{0123ABCD-4567-89AB-CDEF-0123456789AB}");
  EXPECT_THROW(TGUID::Parse(u"0123abcd-4567-89AB-cdef-0123456789ab"), EConvertError);
  EXPECT_FALSE(TGUID::TryParse(u"{0123abcd-4567-89AB-cdef-0123456789aZ}"));
  const TGUID a = TGUID::Create(), b = TGUID::Create();
  EXPECT_NE(a, b);
  EXPECT_EQ(TGUID::Parse(a.ToString()), a);
  // The compiler's reading of a GUID literal is the run-time one, in either letter case.
  constexpr TGUID literal = TGUID::Literal(u"{0123abcd-4567-89AB-cdef-0123456789ab}");
  static_assert(literal.D1 == 0x0123ABCDu && literal.D3 == 0x89AB && literal.D4[0] == 0xCD &&
                literal.D4[2] == 0x01 && literal.D4[7] == 0xAB);
  EXPECT_EQ(literal, g);
  constexpr TGUID asf = TGUID::Literal(u"{75B22630-668E-11CF-A6D9-00AA0062CE6C}");
  EXPECT_EQ(asf, TGUID::Parse(u"{75B22630-668E-11CF-A6D9-00AA0062CE6C}"));
}

TEST(DateTime, EncodeDecodeAndArithmetic) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  int y, m, d, h, mi, s, ms;
  DecodeDateTime(EncodeDateTime(2024, 2, 29, 13, 45, 30, 250), y, m, d, h, mi, s, ms);
  EXPECT_EQ(std::vector<int>({y, m, d, h, mi, s, ms}), std::vector<int>({2024, 2, 29, 13, 45, 30, 250}));
  DecodeDate(IncMonth(EncodeDate(2024, 1, 31), 1), y, m, d);
  EXPECT_EQ(std::vector<int>({y, m, d}), std::vector<int>({2024, 2, 29}));
  DecodeDate(IncMonth(EncodeDate(2024, 3, 15), -15), y, m, d);
  EXPECT_EQ(std::vector<int>({y, m, d}), std::vector<int>({2022, 12, 15}));
  DecodeDateTime(IncHour(EncodeDateTime(2023, 12, 31, 23, 0, 0, 0), 2), y, m, d, h, mi, s, ms);
  EXPECT_EQ(std::vector<int>({y, m, d, h}), std::vector<int>({2024, 1, 1, 1}));
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
  // Before 1899-12-30 the time part counts positively: -1.25 is 1899-12-29 06:00.
  DecodeDateTime(-1.25, y, m, d, h, mi, s, ms);
  EXPECT_EQ(std::vector<int>({y, m, d, h}), std::vector<int>({1899, 12, 29, 6}));
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 14)), 2);  // a Monday
}

TEST(DateTime, LocalUtcOffsetFollowsTheTimeZoneAtThatInstant) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(LocalToUTCBiasMinutes(EncodeDateTime(2024, 1, 15, 12, 0, 0, 0)), -60);
  EXPECT_EQ(LocalToUTCBiasMinutes(EncodeDateTime(2024, 7, 15, 12, 0, 0, 0)), -120);
  int y, m, d, h, mi, s, ms;
  DecodeDateTime(LocalTimeToUniversal(EncodeDateTime(2024, 7, 15, 12, 0, 0, 0)), y, m, d, h, mi, s, ms);
  EXPECT_EQ(h, 10);
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(Threads, CriticalSectionIsRecursiveAndThreadsRun) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();
  cs.Leave();
  cs.Leave();
  int counter = 0;
  {
    std::vector<std::unique_ptr<TThread>> threads;
    for (int i = 0; i < 4; ++i)
      threads.push_back(std::make_unique<TThread>([&](TThread&) {
        for (int k = 0; k < 1000; ++k) {
          std::lock_guard<TCriticalSection> g(cs);
          ++counter;
        }
      }));
    for (auto& t : threads) t->Start();
    for (auto& t : threads) t->WaitFor();
  }
  EXPECT_EQ(counter, 4000);
  TEvent ev(false);
  EXPECT_FALSE(ev.WaitFor(10));
  ev.SetEvent();
  EXPECT_TRUE(ev.WaitFor(0));
  EXPECT_FALSE(ev.WaitFor(0)) << "auto-reset";
}
