#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/rtl/CachedReadStream.hpp"
#include "tests/support/TestSupport.hpp"

using namespace rtl;
using namespace testsupport;

namespace {

// A file of `size` bytes whose every byte tells its offset.
std::string PatternFile(const TempDir& d, int64_t size) {
  Bytes b(static_cast<size_t>(size));
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + i / 251);
  const std::string path = d.File("pattern.bin");
  WriteFile(path, b);
  return path;
}

// A memory stream that counts what is read from it.
struct TCountingMemory : TMemoryStream {
  int64_t Reads = 0, Total = 0;
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t r = TMemoryStream::Read(buffer, count);
    ++Reads;
    Total += r;
    return r;
  }
};

struct TStep {
  TSeekOrigin Origin;
  int64_t Offset;
  int64_t Count;  // bytes to read after the seek
};

// Head, tail, chunk headers, re-reads, reads across blocks and past the end, a large read, seeks
// before the start and far past the end.
const TStep kSteps[] = {
    {soBeginning, 0, 10},       {soBeginning, 0, 4096},      {soEnd, -128, 128},    {soEnd, -160, 32},
    {soBeginning, 4090, 20},    {soCurrent, 100, 3},         {soCurrent, -50, 60},  {soBeginning, 5000, 300000},
    {soBeginning, 1, 1},        {soEnd, -10, 100},           {soEnd, 0, 5},         {soEnd, 100, 5},
    {soBeginning, -5, 8},       {soCurrent, -1000000, 4},    {soBeginning, 70000, 9000},
    {soBeginning, int64_t(1) << 62, 4}, {soCurrent, INT64_MAX, 4}, {soBeginning, 0, 1 << 20},
};

// The cached stream answers every seek and read exactly as a file stream over the same file does.
TEST(CachedReadStream, ReadsAndSeeksAsAFileStream) {
  TempDir d;
  const std::string path = PatternFile(d, 400000);
  TFileStream plain(U(path), fmOpenRead | fmShareDenyWrite);
  TCachedReadStream::TOpenResult opened;
  auto cached = TCachedReadStream::OpenFile(U(path), opened);
  ASSERT_EQ(opened, TCachedReadStream::orOpened);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Size(), plain.Size());
  int step = 0;
  for (const TStep& s : kSteps) {
    SCOPED_TRACE(step++);
    EXPECT_EQ(cached->Seek(s.Offset, s.Origin), plain.Seek(s.Offset, s.Origin));
    Bytes a(static_cast<size_t>(s.Count)), b(static_cast<size_t>(s.Count));
    const int64_t ra = cached->Read(a.data(), s.Count), rb = plain.Read(b.data(), s.Count);
    ASSERT_EQ(ra, rb);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + ra, b.begin()));
    EXPECT_EQ(cached->Position(), plain.Position());
  }
}

// However often the readers come back to a region, each byte comes from the file at most once.
TEST(CachedReadStream, ReadsEachByteFromTheSourceAtMostOnce) {
  TempDir d;
  const int64_t size = 400000;
  const std::string path = PatternFile(d, size);
  TCachedReadStream::TOpenResult opened;
  auto cached = TCachedReadStream::OpenFile(U(path), opened);
  ASSERT_TRUE(cached);
  for (int round = 0; round < 3; ++round)
    for (const TStep& s : kSteps) {
      cached->Seek(s.Offset, s.Origin);
      Bytes a(static_cast<size_t>(s.Count));
      cached->Read(a.data(), s.Count);
    }
  EXPECT_LE(cached->SourceBytes(), size);
  const int64_t calls = cached->SourceReads();
  // Small reads within what is kept cost nothing more.
  for (int i = 0; i < 1000; ++i) {
    uint8_t b[16];
    cached->Seek(-int64_t(i % 128), soEnd);
    cached->Read(b, sizeof b);
    cached->Seek(i % 4000, soBeginning);
    cached->Read(b, sizeof b);
  }
  EXPECT_EQ(cached->SourceReads(), calls);
}

// Only the blocks around what is asked are read: the head and the tail of a large file, not the
// middle.
TEST(CachedReadStream, ReadsOnlyTheBlocksAroundWhatIsAsked) {
  TempDir d;
  const std::string path = PatternFile(d, 8 << 20);
  TCachedReadStream::TOpenResult opened;
  auto cached = TCachedReadStream::OpenFile(U(path), opened);
  ASSERT_TRUE(cached);
  uint8_t b[128];
  cached->ReadBuffer(b, 10);
  cached->Seek(-128, soEnd);
  cached->ReadBuffer(b, 128);
  cached->Seek(-160, soEnd);
  cached->ReadBuffer(b, 32);
  EXPECT_EQ(cached->SourceBytes(), 2 * TCachedReadStream::BlockSize);
  EXPECT_EQ(cached->SourceReads(), 2);
}

// Past the cache's limit, missing bytes are read straight through and not kept; the bytes are right.
TEST(CachedReadStream, PastTheLimitReadsGoStraightThrough) {
  TempDir d;
  const int64_t size = TCachedReadStream::CacheLimit + (1 << 20) + 123;
  const std::string path = PatternFile(d, size);
  const Bytes expected = ReadFile(path);
  TCachedReadStream::TOpenResult opened;
  auto cached = TCachedReadStream::OpenFile(U(path), opened);
  ASSERT_TRUE(cached);
  for (int round = 0; round < 2; ++round) {
    Bytes all(static_cast<size_t>(size));
    cached->SetPosition(0);
    ASSERT_EQ(cached->Read(all.data(), size), size);
    EXPECT_TRUE(all == expected);
  }
  EXPECT_EQ(cached->SourceBytes(), 2 * size) << "nothing kept, so read twice";
  uint8_t tail[200];
  cached->Seek(-200, soEnd);
  ASSERT_EQ(cached->Read(tail, 200), 200);
  EXPECT_TRUE(std::equal(tail, tail + 200, expected.end() - 200));
}

// ReadThrough gives the bytes Read gives, takes what is kept already from memory, and keeps nothing
// of what it had to read: reading the same region through it again reads it from the file again.
TEST(CachedReadStream, ReadThroughKeepsNothingItRead) {
  TempDir d;
  const int64_t size = 3 << 20;
  const std::string path = PatternFile(d, size);
  const Bytes expected = ReadFile(path);
  TCachedReadStream::TOpenResult opened;
  auto cached = TCachedReadStream::OpenFile(U(path), opened);
  ASSERT_TRUE(cached);
  uint8_t head[10];
  cached->ReadBuffer(head, sizeof head);  // keeps the first block
  ASSERT_EQ(cached->SourceBytes(), TCachedReadStream::BlockSize);
  const int64_t keptBefore = TCachedReadStream::BytesKeptOnThisThread();
  const int64_t count = size - 100;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    Bytes all(static_cast<size_t>(count));
    cached->SetPosition(5);
    ASSERT_EQ(cached->ReadThrough(all.data(), count), count);
    EXPECT_TRUE(std::equal(all.begin(), all.end(), expected.begin() + 5));
    EXPECT_EQ(cached->Position(), 5 + count);
    // The kept first block was not read again; the rest was, each round.
    EXPECT_EQ(cached->SourceBytes(), TCachedReadStream::BlockSize + round * (count + 5 - TCachedReadStream::BlockSize));
  }
  EXPECT_EQ(TCachedReadStream::BytesKeptOnThisThread(), keptBefore);
  // Read keeps again what it reads.
  cached->Seek(-50, soEnd);
  cached->ReadBuffer(head, sizeof head);
  EXPECT_EQ(TCachedReadStream::BytesKeptOnThisThread() - keptBefore, TCachedReadStream::BlockSize);
}

// Over a stream that is not a file: read through Seek and Read, each byte at most once, same bytes.
TEST(CachedReadStream, OverAnyStream) {
  TCountingMemory source;
  Bytes data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 253);
  source.WriteBuffer(data.data(), int64_t(data.size()));
  source.Reads = source.Total = 0;
  TCachedReadStream cached(source);
  EXPECT_EQ(cached.Size(), 20000);
  for (int round = 0; round < 3; ++round) {
    Bytes a(5000);
    cached.Seek(7000, soBeginning);
    cached.ReadBuffer(a.data(), 5000);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), data.begin() + 7000));
    cached.Seek(-100, soEnd);
    EXPECT_EQ(cached.Read(a.data(), 5000), 100);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 100, data.end() - 100));
  }
  EXPECT_LE(source.Total, 20000);
  EXPECT_THROW(cached.Write(data.data(), 1), EStreamError);
  EXPECT_THROW(cached.SetSize(5), EStreamError);
}

// Opening: missing names, folders and FIFOs are no file (a FIFO without a writer does not block);
// a file a writer holds cannot be opened; readers share the file, and a writer is refused while
// the cached stream holds it.
TEST(CachedReadStream, OpenFileKeepsTheSharingRules) {
  TempDir d;
  const std::string path = PatternFile(d, 100);
  TCachedReadStream::TOpenResult opened;
  EXPECT_FALSE(TCachedReadStream::OpenFile(d.FileU("missing"), opened));
  EXPECT_EQ(opened, TCachedReadStream::orNoFile);
  EXPECT_FALSE(TCachedReadStream::OpenFile(d.FileU("missing/below"), opened));
  EXPECT_EQ(opened, TCachedReadStream::orNoFile);
  EXPECT_FALSE(TCachedReadStream::OpenFile(U(d.Path()), opened));
  EXPECT_EQ(opened, TCachedReadStream::orNoFile);
  const std::string fifo = d.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(TCachedReadStream::OpenFile(U(fifo), opened));
  EXPECT_EQ(opened, TCachedReadStream::orNoFile);
  {
    TFileStream writer(U(path), fmOpenReadWrite | fmShareDenyWrite);
    EXPECT_FALSE(TCachedReadStream::OpenFile(U(path), opened));
    EXPECT_EQ(opened, TCachedReadStream::orCannotOpen);
  }
  {
    TFileStream reader(U(path), fmOpenRead | fmShareDenyWrite);
    auto cached = TCachedReadStream::OpenFile(U(path), opened);
    EXPECT_TRUE(cached);
    EXPECT_EQ(opened, TCachedReadStream::orOpened);
    EXPECT_THROW(TFileStream(U(path), fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
  }
  EXPECT_NO_THROW(TFileStream(U(path), fmOpenReadWrite | fmShareDenyWrite)) << "the lock goes with the stream";
}

}  // namespace
