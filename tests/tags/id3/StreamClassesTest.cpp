/*
 * Checks three layers that the ID3 code reads and writes through: a buffering stream over another
 * stream, a read-only stream over the caller's memory, and helpers for byte order, sync-safe
 * integers and tag sizes. The buffering tests put a memory stream underneath and look at the calls
 * or bytes that arrive there, so they pin when data moves as well as what it holds. Pending writes
 * reach the inner stream on a full window, a read, a flush or destruction, which is why some tests
 * close a block before they compare.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tags/id3/BufferedStream.hpp"
#include "tags/id3/ReadMemoryStream.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tests/support/TestSupport.hpp"

using namespace rtl;
using namespace tags::id3;
using testsupport::Bytes;

namespace {

// A memory stream that records every call that reaches it.
class CountingStream : public TMemoryStream {
public:
  // Reads are logged by the count returned and writes by the count asked for, so a short read and
  // the final 0 at the end of the data both show up.
  std::vector<int64_t> reads, writes;
  int seeks = 0;
  int64_t Read(void* b, int64_t n) override {
    const int64_t r = TMemoryStream::Read(b, n);
    reads.push_back(r);
    return r;
  }
  int64_t Write(const void* b, int64_t n) override {
    writes.push_back(n);
    return TMemoryStream::Write(b, n);
  }
  int64_t Seek(int64_t o, TSeekOrigin origin) override {
    // Seeking by 0 from the current position merely asks where the stream stands, so it is not
    // counted as a move.
    if (!(o == 0 && origin == soCurrent)) ++seeks;
    return TMemoryStream::Seek(o, origin);
  }
};

// Neighbouring bytes differ, so data shifted by a few places is noticed. The cast wraps at 256:
// index 37 gives 262, stored as 6.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

}  // namespace

TEST(BufferedStream, ByteByByteReadRefillsInWholeWindows) {
  CountingStream inner;
  const Bytes data = Pattern(3000);
  inner.WriteBuffer(data.data(), 3000);
  inner.SetPosition(0);
  // Drops whatever the set-up logged, leaving the buffered stream's own reads.
  inner.reads.clear();
  Bytes got;
  {
    TBufferedStream s(inner);
    uint8_t b;
    while (s.Read(&b, 1) == 1) got.push_back(b);
  }
  EXPECT_EQ(got, data);
  // 3000 is 1024 + 1024 + 952. The one-byte read after the last byte asks the inner stream once
  // more, gets 0 and ends the loop.
  EXPECT_EQ(inner.reads, (std::vector<int64_t>{1024, 1024, 952, 0}));
}

TEST(BufferedStream, SeeksInsideTheWindowReachNothing) {
  CountingStream inner;
  const Bytes data = Pattern(3000);
  inner.WriteBuffer(data.data(), 3000);
  inner.SetPosition(0);
  TBufferedStream s(inner);
  uint8_t b[10];
  s.ReadBuffer(b, 10);
  // Taken after the first read has filled the window, so any later difference comes from the seeks
  // below.
  const int seeks = inner.seeks;
  const size_t reads = inner.reads.size();
  // 10 - 4 = 6, so the next four bytes must be data[6] to data[9].
  EXPECT_EQ(s.Seek(-4, soCurrent), 6);
  s.ReadBuffer(b, 4);
  EXPECT_EQ(Bytes(b, b + 4), Bytes(data.begin() + 6, data.begin() + 10));
  EXPECT_EQ(s.Seek(1024, soBeginning), 1024) << "the window's end is still inside it";
  EXPECT_EQ(inner.seeks, seeks);
  EXPECT_EQ(inner.reads.size(), reads);
  // The window holds bytes 0 to 1023. Position 1024 could be reached without the inner stream, but
  // reading there needs a refill.
  s.ReadBuffer(b, 1);
  EXPECT_EQ(b[0], data[1024]);
}

struct SeekCase {
  int64_t offset;
  TSeekOrigin origin;
  // Expected both as Seek's answer and as the position kept afterwards.
  int64_t expected;
};

class BufferedSeekClamp : public ::testing::TestWithParam<SeekCase> {};

TEST_P(BufferedSeekClamp, ClampsToTheData) {
  TMemoryStream inner;
  inner.SetSize(500);
  TBufferedStream s(inner);
  EXPECT_EQ(s.Seek(GetParam().offset, GetParam().origin), GetParam().expected);
  EXPECT_EQ(s.Position(), GetParam().expected);
}

// The case as a part of its test's name.
static std::string SeekCaseName(const ::testing::TestParamInfo<SeekCase>& info) {
  // Indexed by the origin's value, so the names must stay in the enum's order.
  const char* origins[] = {"FromBeginning", "FromCurrent", "FromEnd"};
  // gtest allows letters, digits and underscores in a test name, so an offset such as -5 cannot be
  // used as it is.
  return origins[info.param.origin] + testsupport::NumberTestName(double(info.param.offset));
}

INSTANTIATE_TEST_SUITE_P(Table, BufferedSeekClamp,
                         ::testing::Values(SeekCase{-5, soBeginning, 0}, SeekCase{600, soBeginning, 500},
                                           SeekCase{0, soEnd, 500}, SeekCase{123, soBeginning, 123},
                                           SeekCase{-1, soCurrent, 0}), SeekCaseName);

TEST(BufferedStream, WritesReachTheStreamInWholeWindowsAndTheRestOnFlush) {
  CountingStream inner;
  const Bytes data = Pattern(2500);
  {
    TBufferedStream s(inner);
    s.WriteBuffer(data.data(), 2500);
    // 2500 is 2 * 1024 + 452. The last 452 bytes stay in the buffer until the block ends and the
    // destructor writes them.
    EXPECT_EQ(inner.writes, (std::vector<int64_t>{1024, 1024}));
    EXPECT_EQ(s.Size(), 2500) << "the size grows at once";
  }
  EXPECT_EQ(inner.writes, (std::vector<int64_t>{1024, 1024, 452}));
  EXPECT_EQ(inner.ToBytes(), data);
}

TEST(BufferedStream, ExplicitFlushKeepsTheLogicalPosition) {
  TMemoryStream inner;
  TBufferedStream s(inner);
  s.WriteBuffer("abcdef", 6);
  // Moves back while six bytes are pending. The flush must still write all six and not stop at
  // position 2, where the next write then replaces "cd".
  s.Seek(2, soBeginning);
  s.Flush();
  EXPECT_EQ(inner.ToBytes(), testsupport::BytesOf("abcdef"));
  EXPECT_EQ(s.Position(), 2);
  s.WriteBuffer("XY", 2);
  s.Flush();
  EXPECT_EQ(inner.ToBytes(), testsupport::BytesOf("abXYef"));
}

TEST(BufferedStream, ReadAfterWriteWritesPendingBytesFirst) {
  TMemoryStream inner;
  const Bytes data = Pattern(100);
  inner.WriteBuffer(data.data(), 100);
  inner.SetPosition(0);
  TBufferedStream s(inner);
  s.WriteBuffer("\xFF\xFE", 2);
  uint8_t b[3];
  // No flush is called here: the read itself must write the two pending bytes, then go on at
  // position 2.
  s.ReadBuffer(b, 3);
  EXPECT_EQ(Bytes(b, b + 3), Bytes(data.begin() + 2, data.begin() + 5));
  EXPECT_EQ(inner.ToBytes()[0], 0xFF);
  EXPECT_EQ(inner.ToBytes()[1], 0xFE);
}

TEST(BufferedStream, SetSizeThenRewriteLeavesExactlyTheNewContent) {
  TMemoryStream inner;
  const Bytes data = Pattern(2000);
  inner.WriteBuffer(data.data(), 2000);
  inner.SetPosition(0);
  {
    TBufferedStream s(inner);
    Bytes sink(2000);
    s.ReadBuffer(sink.data(), 2000);
    // The window still holds old data after the full read. SetSize must discard it and bring the
    // position back from 2000, or old bytes could return with the rewrite.
    s.SetSize(0);
    EXPECT_EQ(s.Position(), 0);
    s.Seek(0, soBeginning);
    s.WriteBuffer("new", 3);
    s.Flush();
  }
  EXPECT_EQ(inner.ToBytes(), testsupport::BytesOf("new"));
}

TEST(BufferedStream, FailedFinalFlushIsReportedByFlush) {
  TMemoryStream backing;
  backing.WriteBuffer("0123456789", 10);
  TReadMemoryStream readOnly(backing.Data(), 10);
  TBufferedStream s(readOnly);
  // Outside the EXPECT_THROW on purpose: the byte is merely buffered, and the refusal appears when
  // Flush passes it on.
  s.WriteBuffer("x", 1);
  EXPECT_THROW(s.Flush(), Exception);
}

TEST(ReadMemoryStream, ReadsTheCallersMemoryWithoutCopyAndRefusesWrites) {
  const char text[] = "memory block";
  TReadMemoryStream s(text, 12);
  EXPECT_EQ(s.Size(), 12);
  EXPECT_EQ(s.Memory(), static_cast<const void*>(text));
  char b[6];
  s.ReadBuffer(b, 6);
  EXPECT_EQ(std::string(b, 6), "memory");
  // Caught by hand instead of with EXPECT_THROW because the message text is checked too.
  try {
    s.Write("x", 1);
    FAIL() << "Write must raise";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TReadMemoryStream does not support Write().");
  }
  EXPECT_EQ(s.Position(), 6);
  // A null block counts as empty, whatever length is given with it.
  TReadMemoryStream none(nullptr, 100);
  EXPECT_EQ(none.Size(), 0);
}

TEST(ByteHelpers, Read2ZeroFillsTheShortPart) {
  TMemoryStream s;
  s.WriteBuffer("\x01\x02\x03\x04", 4);
  s.SetPosition(0);
  uint8_t b[10];
  // Filled with a nonzero value so that the zeros checked below can come from Read2 alone.
  std::memset(b, 0xEE, sizeof b);
  EXPECT_EQ(Read2(s, b, 10), 4);
  EXPECT_EQ(Bytes(b, b + 10), (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
}

TEST(ByteHelpers, SyncSafeIntegers) {
  const uint8_t a[] = {0x00, 0x00, 0x02, 0x01};
  // Each byte carries 7 bits, highest byte first: (2 << 7) + 1 = 257.
  EXPECT_EQ(UnSyncSafe(a, 4), 257u);
  uint8_t out[5];
  SyncSafe(257, out, 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 2, 1}));
  // 28 bits, the largest value that four bytes of 7 bits can hold.
  SyncSafe(0x0FFFFFFF, out, 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x7F, 0x7F, 0x7F, 0x7F}));
  SyncSafe(0x10000000, out, 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 0, 0})) << "bits above 28 are lost";
  // The top bit of each byte is ignored: 0xFF counts as 0x7F, 0x80 as 0 and 0x81 as 1.
  const uint8_t topBits[] = {0xFF, 0x80, 0x80, 0x81};
  EXPECT_EQ(UnSyncSafe(topBits, 4), (0x7Fu << 21) | 1u);
  const uint8_t five[] = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
  EXPECT_EQ(UnSyncSafe(five, 5), 0xFFFFFFFFu) << "only the low 32 bits remain";
}

TEST(ByteHelpers, ByteOrderAnd64BitHalves) {
  EXPECT_EQ(ReverseBytes32(0x11223344u), 0x44332211u);
  const uint8_t src[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t dst[10];
  ReverseExtended(src, dst);
  EXPECT_EQ(Bytes(dst, dst + 10), (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  // The low half comes first and is unsigned; the high half carries the sign.
  EXPECT_EQ(MakeInt64(0x89ABCDEFu, 0x01234567), 0x0123456789ABCDEFLL);
  EXPECT_EQ(LowDWordOfInt64(0x0123456789ABCDEFLL), 0x89ABCDEFu);
  EXPECT_EQ(HighDWordOfInt64(0x0123456789ABCDEFLL), 0x01234567);
}

TEST(ByteHelpers, ExtendedSampleRates) {
  // AIFF "COMM" sample rates as stored (big-endian 80-bit).
  const uint8_t r44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  // The exponent 0x400E less the bias 16383 is 15, so the top 16 bits of the mantissa are the
  // integer part: 0xBB80 is 48000.
  const uint8_t r48000[10] = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
  uint8_t le[10];
  // ExtendedToDouble takes the bytes lowest first, so the stored order is turned round before the
  // call.
  ReverseExtended(r44100, le);
  EXPECT_DOUBLE_EQ(ExtendedToDouble(le), 44100.0);
  ReverseExtended(r48000, le);
  EXPECT_DOUBLE_EQ(ExtendedToDouble(le), 48000.0);
  const uint8_t zero[10] = {};
  EXPECT_DOUBLE_EQ(ExtendedToDouble(zero), 0.0);
}

namespace {
std::unique_ptr<TMemoryStream> TagAt(int64_t offset, int64_t total) {
  auto s = std::make_unique<TMemoryStream>();
  s->SetSize(total);
  s->SetPosition(offset);
  // The length is explicit because the header contains zero bytes. Its size field 0, 0, 2, 1 means
  // 257, and the 10 header bytes make the 267 expected below.
  s->WriteBuffer("ID3\x03\x00\x00\x00\x00\x02\x01", 10);
  return s;
}
}  // namespace

TEST(ByteHelpers, GetID3v2SizeAtTheCurrentPositionRestoresIt) {
  auto ps = TagAt(100, 120);  // shorter than the tag claims: not compared
  TMemoryStream& s = *ps;
  s.SetPosition(100);
  EXPECT_EQ(GetID3v2Size(s), 267u);
  EXPECT_EQ(s.Position(), 100);
  s.SetPosition(0);
  EXPECT_EQ(GetID3v2Size(s), 0u);
  EXPECT_EQ(GetID3v2Size(static_cast<const uint8_t*>(s.Memory()) + 100), 267u);
}

TEST(ByteHelpers, GetID3v2SizeAtStartChecksTheStreamSizeAndStaysBehind) {
  auto pe = TagAt(0, 267);
  TMemoryStream& enough = *pe;
  // Starts away from 0 to show that the function goes to the start by itself.
  enough.SetPosition(50);
  EXPECT_EQ(GetID3v2SizeAtStart(enough), 267u);
  EXPECT_EQ(enough.Position(), 10);
  // One byte less than the tag claims: the answer becomes 0, yet the header has been read and the
  // position is still 10.
  auto psh = TagAt(0, 266);
  TMemoryStream& shorter = *psh;
  EXPECT_EQ(GetID3v2SizeAtStart(shorter), 0u);
  EXPECT_EQ(shorter.Position(), 10);
  TMemoryStream tiny;
  tiny.WriteBuffer("ID3", 3);
  EXPECT_EQ(GetID3v2SizeAtStart(tiny), 0u);
  EXPECT_EQ(tiny.Position(), 3);
}
