// Memory streams that show the same bytes (a picture held once, by the tag frame it was read into
// and by the cover that shows it), and large stream blocks taken again instead of fresh ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/Classes.hpp"

using namespace rtl;

namespace {

std::string Text(TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Data()), size_t(m.Size())); }

TMemoryStream& Filled(TMemoryStream& m, const std::string& text) {
  m.Clear();
  m.WriteBuffer(text.data(), int64_t(text.size()));
  m.SetPosition(0);
  return m;
}

struct TChangeCase {
  const char* Name;
  void (*Change)(TMemoryStream&);
};

const TChangeCase kChanges[] = {
    {"WriteInside", [](TMemoryStream& m) { m.SetPosition(1); m.WriteBuffer("XY", 2); }},
    {"WritePastTheEnd", [](TMemoryStream& m) { m.Seek(0, soEnd); m.WriteBuffer("XY", 2); }},
    {"SetSizeShorter", [](TMemoryStream& m) { m.SetSize(2); }},
    {"SetSizeLonger", [](TMemoryStream& m) { m.SetSize(m.Size() + 3); }},
    {"SetSizeSame", [](TMemoryStream& m) { m.SetSize(m.Size()); std::memset(m.Memory(), 'S', 1); }},
    {"FillRange", [](TMemoryStream& m) { std::memset(m.FillRange(1, 2), 'F', 2); }},
    {"CopyFromInside", [](TMemoryStream& m) {
       TMemoryStream source;
       Filled(source, "CC");
       m.SetPosition(2);
       m.CopyFrom(source, 2);
     }},
    {"Clear", [](TMemoryStream& m) { m.Clear(); }},
    {"ReplaceRangeLonger", [](TMemoryStream& m) { std::memcpy(m.ReplaceRange(1, 2, 3), "RRR", 3); }},
    {"ReplaceRangeShorter", [](TMemoryStream& m) { std::memset(m.ReplaceRange(0, 3, 1), 'r', 1); }},
    {"Reserve", [](TMemoryStream& m) { m.Reserve(m.Size() + 100); }},
};

// Which of the two streams is changed: the one whose bytes were shared, or the one showing them.
struct TSharingCase {
  TChangeCase Change;
  bool ChangeTheSource;
};

class SharedBytes : public ::testing::TestWithParam<TSharingCase> {};

// The changed stream ends as the change leaves a stream of its own with the same bytes; the other
// keeps what it showed.
TEST_P(SharedBytes, AChangeToOneLeavesTheOtherAsItWas) {
  const TSharingCase& c = GetParam();
  TMemoryStream source, shown;
  Filled(source, "head:picture");
  shown.ShareBytes(source, 5, 7);
  ASSERT_EQ(Text(shown), "picture");
  ASSERT_TRUE(shown.SharesBytes());
  ASSERT_TRUE(source.SharesBytes());

  TMemoryStream& changed = c.ChangeTheSource ? source : shown;
  const std::string other = c.ChangeTheSource ? "picture" : "head:picture";
  TMemoryStream expected;
  Filled(expected, Text(changed));
  expected.SetPosition(changed.Position());
  c.Change.Change(expected);
  c.Change.Change(changed);

  EXPECT_EQ(Text(changed), Text(expected));
  EXPECT_EQ(Text(c.ChangeTheSource ? shown : source), other);
  EXPECT_FALSE(changed.SharesBytes());
}

std::vector<TSharingCase> SharingCases() {
  std::vector<TSharingCase> cases;
  for (const TChangeCase& change : kChanges)
    for (const bool source : {true, false}) cases.push_back({change, source});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Changes, SharedBytes, ::testing::ValuesIn(SharingCases()), [](const auto& info) {
  return std::string(info.param.Change.Name) + (info.param.ChangeTheSource ? "_ToTheSource" : "_ToTheSharer");
});

// Showing bytes copies none, and the bytes live as long as a stream shows them: the source freed
// first, the sharer taken over by a third stream. A range past the source is cut to it.
TEST(SharedBytes, AreHeldUntilTheLastStreamLetsThemGo) {
  TMemoryStream held;
  const int64_t takenBefore = TMemoryStream::BytesTakenOnThisThread();
  {
    TMemoryStream source, shown;
    Filled(source, std::string(3 << 20, 'p'));  // a large block too
    const int64_t taken = TMemoryStream::BytesTakenOnThisThread();
    shown.ShareBytes(source, 1, 1 << 30);
    EXPECT_EQ(TMemoryStream::BytesTakenOnThisThread(), taken);
    EXPECT_EQ(shown.Size(), (3 << 20) - 1);
    EXPECT_EQ(shown.Position(), 0);
    source.Clear();
    EXPECT_FALSE(shown.SharesBytes());  // alone with the block, though not from its start
    held.TakeOver(shown);
  }
  EXPECT_GT(TMemoryStream::BytesTakenOnThisThread(), takenBefore);
  ASSERT_EQ(held.Size(), (3 << 20) - 1);
  EXPECT_EQ(held.Data()[0], 'p');
  EXPECT_EQ(held.Data()[held.Size() - 1], 'p');
  held.WriteBuffer("w", 1);  // its own block now, from its start
  EXPECT_EQ(held.Data()[0], 'w');

  TMemoryStream empty, shown;
  Filled(shown, "old");
  shown.ShareBytes(empty, 0, 10);
  EXPECT_EQ(shown.Size(), 0);
  TMemoryStream source;
  Filled(source, "abc");
  shown.ShareBytes(source, 7, 2);
  EXPECT_EQ(shown.Size(), 0);
  shown.ShareBytes(source, -3, 2);
  EXPECT_EQ(Text(shown), "ab");
}

// A large block a stream let go is what the next large stream gets: loading one file after another
// takes no fresh pages from the system for their covers. Counted as what this thread had mapped.
TEST(StreamMemory, ALargeBlockLetGoIsTakenAgainInsteadOfFreshPages) {
  constexpr int64_t Size = 6 << 20;
  { TMemoryStream first; first.FillRange(0, Size); }
  const int64_t mapped = TStreamMemory::BytesMappedOnThisThread();
  for (int i = 0; i < 10; ++i) {
    TMemoryStream again;
    std::memset(again.FillRange(0, Size - i * 4096), 'a', size_t(Size - i * 4096));
    TMemoryStream copy;
    copy.ShareBytes(again, 0, again.Size());
  }
  EXPECT_EQ(TStreamMemory::BytesMappedOnThisThread() - mapped, 0);
}

// What is kept stays within the limit, however large and many the blocks let go; a block over the
// limit is handed back at once.
TEST(StreamMemory, KeepsNoMoreThanItsLimit) {
  constexpr int64_t MB = 1 << 20;
  {
    TMemoryStream a, b, c;
    a.SetSize(20 * MB);
    b.SetSize(20 * MB);
    c.SetSize(20 * MB);
  }
  EXPECT_LE(TStreamMemory::BytesKept(), int64_t(TStreamMemory::KeptLimit));
  EXPECT_GE(TStreamMemory::BytesKept(), 20 * MB);
  const int64_t kept = TStreamMemory::BytesKept();
  { TMemoryStream huge; huge.SetSize(int64_t(TStreamMemory::KeptLimit) + MB); }
  EXPECT_EQ(TStreamMemory::BytesKept(), kept);
}


// Covers of mixed sizes loaded in turn, each let go before the next is read (a listing loads one
// file after another): after the first round every block comes from those kept, none is mapped
// afresh, and what is kept stays within the limit.
struct TMixedSizes {
  const char* Name;
  std::vector<int64_t> KiB;
};

void PrintTo(const TMixedSizes& s, std::ostream* os) { *os << s.Name; }

class StreamMemoryInTurn : public ::testing::TestWithParam<TMixedSizes> {};

TEST_P(StreamMemoryInTurn, MapsNothingAfterTheFirstRound) {
  auto round = [&] {
    for (const int64_t kib : GetParam().KiB) {
      TMemoryStream cover;
      std::memset(cover.FillRange(0, kib << 10), 'c', size_t(kib << 10));
      TMemoryStream shown;
      shown.ShareBytes(cover, 0, cover.Size());
    }
  };
  round();
  const int64_t mapped = TStreamMemory::BytesMappedOnThisThread();
  for (int i = 0; i < 5; ++i) round();
  EXPECT_EQ(TStreamMemory::BytesMappedOnThisThread() - mapped, 0);
  EXPECT_LE(TStreamMemory::BytesKept(), int64_t(TStreamMemory::KeptLimit));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamMemoryInTurn,
    ::testing::Values(TMixedSizes{"OneToThreeMB", {1126, 2560, 1741, 2253, 1434, 2048}},
                      TMixedSizes{"OneToTwelveMB", {1024, 12288, 2048, 9216, 4096, 6144}},
                      TMixedSizes{"Growing", {1024, 1100, 1180, 1250, 1300, 1400, 3000, 7000, 12000, 20000}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// A range made a room of another size: what stands behind it moves up or down, what stands before
// stays, and the room holds what is written into it.
struct TReplaceCase {
  const char* Name;
  int64_t Start, End;
  const char* Room;
  const char* Result;
};

const TReplaceCase kReplaces[] = {
    {"TailShorter", 5, 12, "X", "head:X"},
    {"HeadLonger", 0, 4, "HEAD!", "HEAD!:picture"},
    {"Inserted", 5, 5, "new ", "head:new picture"},
    {"SameLength", 0, 4, "HEAD", "HEAD:picture"},
    {"AtTheEnd", 12, 12, "!", "head:picture!"},
    {"Everything", 0, 12, "", ""},
};

class ReplaceRange : public ::testing::TestWithParam<TReplaceCase> {};

TEST_P(ReplaceRange, MovesWhatStandsBehindAndLeavesAStreamShowingTheBytesAsItWas) {
  const TReplaceCase& c = GetParam();
  TMemoryStream m, shown;
  Filled(m, "head:picture");
  shown.ShareBytes(m, 0, m.Size());
  const size_t n = std::strlen(c.Room);
  uint8_t* room = m.ReplaceRange(c.Start, c.End, int64_t(n));
  if (n) std::memcpy(room, c.Room, n);
  EXPECT_EQ(Text(m), c.Result);
  EXPECT_EQ(m.Position(), c.Start + int64_t(n));
  EXPECT_EQ(Text(shown), "head:picture");
}

INSTANTIATE_TEST_SUITE_P(Ranges, ReplaceRange, ::testing::ValuesIn(kReplaces),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ReplaceRange, ARangeOutsideTheStreamIsRefusedAndChangesNothing) {
  TMemoryStream m;
  Filled(m, "head:picture");
  EXPECT_THROW(m.ReplaceRange(5, 13, 1), EStreamError);
  EXPECT_THROW(m.ReplaceRange(6, 5, 1), EStreamError);
  EXPECT_THROW(m.ReplaceRange(-1, 2, 1), EStreamError);
  EXPECT_EQ(Text(m), "head:picture");
}

// A large stream of its own that grows (a tag appended behind the audio, a file rebuilt piece by
// piece) grows where its pages are: its bytes stay, a stream that showed them keeps them, and the
// old and the new block are never held at once.
TEST(StreamMemory, ALargeStreamGrowsWithoutASecondBlock) {
  constexpr int64_t kSize = int64_t(8) << 20;
  TMemoryStream m;
  m.SetSize(kSize);
  for (int64_t i = 0; i < kSize; i += 4096) static_cast<uint8_t*>(m.Memory())[i] = uint8_t(i >> 12);
  TStreamMemory::StartLargestLive();
  const int64_t before = TStreamMemory::LargestLive();
  for (int round = 0; round < 64; ++round) {
    m.Seek(0, soEnd);
    const std::string piece(64 << 10, char('a' + round % 26));
    m.WriteBuffer(piece.data(), int64_t(piece.size()));
  }
  // The 4 MiB it grew by, and the eighth of its size more a block is given to grow into.
  EXPECT_LE(TStreamMemory::LargestLive() - before, (int64_t(4) << 20) + (int64_t(12) << 20) / 8 + 4096)
      << "grew by 4 MiB and held " << TStreamMemory::LargestLive() - before << " bytes more";
  for (int64_t i = 0; i < kSize; i += 4096) ASSERT_EQ(m.Data()[i], uint8_t(i >> 12)) << i;
  EXPECT_EQ(m.Data()[kSize], 'a');
  EXPECT_EQ(m.Data()[m.Size() - 1], char('a' + 63 % 26));

  TMemoryStream shown;
  shown.ShareBytes(m, 0, kSize);
  m.Seek(0, soEnd);
  m.WriteBuffer("tail", 4);
  EXPECT_EQ(shown.Size(), kSize);
  EXPECT_EQ(shown.Data()[4096], 1);
  EXPECT_FALSE(m.SharesBytes());
}

// A large stream of its own made room for up front (a rebuilt file about to take the audio behind
// the tag it holds, a file whose moov in front grows) grows where its pages are too: its bytes stay,
// and the old and the new block are never held at once.
struct TRoomCase {
  const char* Name;
  void (*Make)(TMemoryStream&, int64_t more);
};

const TRoomCase kRooms[] = {
    {"Reserve", [](TMemoryStream& m, int64_t more) { m.Reserve(m.Size() + more); }},
    {"ReplaceRangeInFront", [](TMemoryStream& m, int64_t more) { std::memset(m.ReplaceRange(0, 0, more), 'r', size_t(more)); }},
};

void PrintTo(const TRoomCase& c, std::ostream* os) { *os << c.Name; }

class LargeRoom : public ::testing::TestWithParam<TRoomCase> {};

TEST_P(LargeRoom, IsMadeWithoutASecondBlock) {
  constexpr int64_t kSize = int64_t(8) << 20, kMore = int64_t(4) << 20;
  TMemoryStream m;
  m.SetSize(kSize);
  for (int64_t i = 0; i < kSize; i += 4096) static_cast<uint8_t*>(m.Memory())[i] = uint8_t(i >> 12);
  TStreamMemory::StartLargestLive();
  const int64_t before = TStreamMemory::LargestLive();
  GetParam().Make(m, kMore);
  // The 4 MiB of room, and the eighth of its size more a block is given to grow into.
  EXPECT_LE(TStreamMemory::LargestLive() - before, kMore + (kSize + kMore) / 8 + 4096)
      << "made room for 4 MiB and held " << TStreamMemory::LargestLive() - before << " bytes more";
  const int64_t shift = m.Size() - kSize;
  for (int64_t i = 0; i < kSize; i += 4096) ASSERT_EQ(m.Data()[shift + i], uint8_t(i >> 12)) << i;
}

INSTANTIATE_TEST_SUITE_P(Ways, LargeRoom, ::testing::ValuesIn(kRooms),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
