/*
 * Checks the Ogg page code against a second, deliberately simple reader. SplitPages cuts a buffer
 * into pages and ReferenceCrc computes checksums without a table, so expected values don't come
 * from the code under test. Each test loads a fixture or hand-made bytes into a memory stream,
 * puts a page reader over it, then compares written pages, sizes and stream positions. The readers
 * work on the caller's stream and move its position, so the tests rewind or seek before calls that
 * start from there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tags/formats/OggPages.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tests/support/TestSupport.hpp"

using namespace rtl;
using namespace tags::formats;
using testsupport::Bytes;
using testsupport::Fixture;
using testsupport::ReadFile;

namespace {

// One whole page cut from a buffer: where it began, its parsed header, and its raw bytes including
// header and lacing table.
struct Page {
  int64_t offset;
  TOggHeader header;
  Bytes bytes;
};

// Splits a byte buffer into its pages with an independent reading of the header layout.
std::vector<Page> SplitPages(const Bytes& d, size_t* end = nullptr) {
  std::vector<Page> pages;
  size_t p = 0;
  // The size test comes first so that the four-byte compare and the read of the segment count at
  // offset 26 stay inside the buffer.
  while (p + 27 <= d.size() && std::memcmp(&d[p], "OggS", 4) == 0) {
    const size_t segs = d[p + 26];
    if (p + 27 + segs > d.size()) break;
    size_t n = 27 + segs;
    // The payload length is the sum of the lacing values. Segments 255, 255, 155 give 665 bytes,
    // so the page is 27 + 3 + 665 = 695 long.
    for (size_t i = 0; i < segs; ++i) n += d[p + 27 + i];
    if (p + n > d.size()) break;
    Page pg{static_cast<int64_t>(p), {}, Bytes(d.begin() + p, d.begin() + p + n)};
    // Copies the fixed 27 bytes and the lacing table in one go, which relies on TOggHeader having
    // the on-disk layout with LacingValues right after Segments. Entries past the table stay zero
    // from the {} above.
    std::memcpy(&pg.header, &d[p], 27 + segs);
    pages.push_back(pg);
    p += n;
  }
  // The offset of the first byte that is not part of a whole page; it equals the buffer size when
  // nothing trails.
  if (end) *end = p;
  return pages;
}

// The checksum a page should carry, computed bit by bit (no table) over the page with a zero field.
uint32_t ReferenceCrc(Bytes page) {
  // The page was taken by value, so clearing its checksum field leaves the caller's bytes alone.
  std::memset(&page[22], 0, 4);
  uint32_t crc = 0;
  for (uint8_t b : page) {
    crc ^= uint32_t(b) << 24;
    // Most significant bit first, starting from zero and with no final inversion. A lone byte 1
    // becomes 0x01000000, reaches 0x80000000 after seven shifts, and the eighth yields 0x04C11DB7.
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Covers the leading run of whole pages only; bytes after it, such as an appended tag, are not
// looked at.
void CheckAllCrcs(const Bytes& d) {
  for (const Page& p : SplitPages(d)) EXPECT_EQ(+p.header.Checksum, ReferenceCrc(p.bytes)) << "page at " << p.offset;
}

// Replaces the old content and rewinds, so one stream object can serve several cases and is read
// from its start.
TMemoryStream* Load(TMemoryStream& m, const Bytes& b) {
  m.Clear();
  if (!b.empty()) m.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  m.SetPosition(0);
  return &m;
}

Bytes AllOf(TMemoryStream& m) { return m.ToBytes(); }

// A repeatable pattern, so the expected bytes can be generated again for comparison. It has a
// period of 256, not 255, so neighbouring full segments differ and a swapped or lost one shows.
Bytes Packet(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

}  // namespace

TEST(OggPages, ChecksumOfEveryPageOfARealFileMatches) {
  const Bytes d = ReadFile(Fixture("ogg/flac.oga"));
  const auto pages = SplitPages(d);
  ASSERT_EQ(pages.size(), 5u);
  for (const Page& p : pages) {
    // The table-driven CRC of the page with its field zeroed equals what flac stored.
    Bytes copy = p.bytes;
    std::memset(&copy[22], 0, 4);
    uint32_t crc = 0;
    CalculateCRC(crc, copy.data(), static_cast<int64_t>(copy.size()));
    EXPECT_EQ(crc, +p.header.Checksum);
    // SetCRC stores it little-endian at offset 22.
    TMemoryStream m;
    Load(m, copy);
    TOggHeader h = p.header;
    // Cleared in the header as well as in the bytes, so the right checksum can't simply be carried
    // over from the original page.
    h.Checksum = 0;
    SetCRC(m, h);
    EXPECT_EQ(AllOf(m), p.bytes);
  }
}

// A packet length, the lacing table expected on each resulting page, and the expected size of all
// pages together, headers included.
struct WrapCase {
  size_t packet;
  std::vector<std::vector<uint8_t>> lacing;  // per page
  int total;
};

class OggWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(OggWrap, PacketIsLacedAndSizedAsExpected) {
  const WrapCase& c = GetParam();
  TMemoryStream first;
  Load(first, ReadFile(Fixture("ogg/flac.oga")));
  TOGGStream ogg(&first);
  TMemoryStream tag, out;
  Load(tag, Packet(c.packet));
  EXPECT_EQ(ogg.CreateTagStream(tag, out, 7), static_cast<int>(c.lacing.size()));
  EXPECT_EQ(out.Size(), c.total);
  // The size forecast must agree with what was really written, without any output being produced.
  EXPECT_EQ(ogg.CalculateWrappedStreamSize(static_cast<int>(c.packet)), c.total);
  const auto pages = SplitPages(AllOf(out));
  ASSERT_EQ(pages.size(), c.lacing.size());
  Bytes joined;
  for (size_t i = 0; i < pages.size(); ++i) {
    const TOggHeader& h = pages[i].header;
    EXPECT_EQ(std::vector<uint8_t>(h.LacingValues, h.LacingValues + h.Segments), c.lacing[i]);
    EXPECT_EQ(+h.PageNumber, static_cast<int32_t>(7 + i));
    // Flag 1 marks a page that continues a packet begun on an earlier page, so only the first page
    // has 0.
    EXPECT_EQ(+h.TypeFlag, i == 0 ? 0 : 1);
    // A page on which the packet does not end carries no granule position (-1).
    const bool packetEnds = i + 1 == pages.size();
    EXPECT_EQ(+h.AbsolutePosition, packetEnds ? 0 : -1);
    EXPECT_EQ(+h.Serial, 4660);
    EXPECT_EQ(+h.Checksum, ReferenceCrc(pages[i].bytes));
    joined.insert(joined.end(), pages[i].bytes.begin() + 27 + h.Segments, pages[i].bytes.end());
  }
  EXPECT_EQ(joined, Packet(c.packet));
}

// Lacing of n full segments and a closing value. A packet whose length is a multiple of 255 needs
// a closing 0: 4335 = 17 * 255 gives Full(17, 0).
std::vector<uint8_t> Full(int n, uint8_t last) {
  std::vector<uint8_t> v(static_cast<size_t>(n), 255);
  v.push_back(last);
  return v;
}

// The sizes sit around the 17-segment page limit. At 4335 bytes the closing 0 still fits on the
// same page, as an 18th segment. One byte more makes a first page of 27 + 17 + 4335 = 4379 and a
// second of 27 + 1 + 1 = 29. An empty packet gives no page at all.
INSTANTIATE_TEST_SUITE_P(
    Sizes, OggWrap,
    ::testing::Values(WrapCase{0, {}, 0}, WrapCase{100, {{100}}, 128}, WrapCase{510, {{255, 255, 0}}, 540},
                      WrapCase{4335, {Full(17, 0)}, 4335 + 18 + 27},
                      WrapCase{5000, {std::vector<uint8_t>(17, 255), {255, 255, 155}}, 4379 + 695},
                      WrapCase{4336, {std::vector<uint8_t>(17, 255), {1}}, 4379 + 29}),
                         [](const auto& info) { return "Packet" + std::to_string(info.param.packet); });

TEST(OggPages, VorbisWrapPutsTheFollowingHeadersOnTheCommentsLastPage) {
  TMemoryStream first;
  Load(first, ReadFile(Fixture("ogg/flac.oga")));
  TOGGStream ogg(&first);
  // Small comment + small setup: one page; a long comment; a setup too long for one segment table.
  for (auto [comment, rest] : {std::pair{100, 3000}, std::pair{5000, 700}, std::pair{300, 70000}, std::pair{0, 9000}}) {
    TMemoryStream tag, out;
    // Both parts lie back to back in one stream; only the comment length passed below tells where
    // the first ends. A rest of 70000 needs 275 segments, over the 255 one table can hold.
    Load(tag, Packet(static_cast<size_t>(comment + rest)));
    const int pages = ogg.CreateTagStreamVorbis(comment, tag, out);
    EXPECT_EQ(out.Size(), ogg.CalculateWrappedStreamSizeVorbis(comment, comment + rest)) << comment << "+" << rest;
    size_t end = 0;
    const auto split = SplitPages(AllOf(out), &end);
    EXPECT_EQ(end, static_cast<size_t>(out.Size()));
    ASSERT_EQ(split.size(), static_cast<size_t>(pages));
    // Packet boundaries from the lacing values: the comment ends exactly at `comment` bytes.
    std::vector<int64_t> ends;
    int64_t pos = 0;
    Bytes joined;
    for (const Page& p : split) {
      for (int i = 0; i < p.header.Segments; ++i) {
        pos += p.header.LacingValues[i];
        // A value below 255 closes a packet, while 255 means it goes on, possibly on the next
        // page, so pos runs across pages.
        if (p.header.LacingValues[i] < 255) ends.push_back(pos);
      }
      joined.insert(joined.end(), p.bytes.begin() + 27 + p.header.Segments, p.bytes.end());
      EXPECT_EQ(+p.header.Checksum, ReferenceCrc(p.bytes));
    }
    if (comment > 0) {
      ASSERT_EQ(ends.size(), 2u);
      EXPECT_EQ(ends[0], comment);
    }
    EXPECT_EQ(ends.back(), comment + rest);
    EXPECT_EQ(joined, Packet(static_cast<size_t>(comment + rest)));
  }
  int padding = -1;
  // The two sizes are laced as one 150-byte run with a single segment; two separate packets would
  // need two. The padding argument comes back untouched.
  EXPECT_EQ(ogg.CalculateWrappedStreamSizeEx(100, 50, padding), 150 + 1 + 27);
  EXPECT_EQ(padding, -1);
}

TEST(OggPages, GetPageCountsPagesFromOneWhateverTheirNumbers) {
  const Bytes d = ReadFile(Fixture("ogg/flac.oga"));
  const auto pages = SplitPages(d);
  TMemoryStream src;
  Load(src, d);
  TOGGStream ogg(&src);
  for (size_t i = 0; i < pages.size(); ++i) {
    TMemoryStream whole, data;
    ASSERT_TRUE(ogg.GetPage(static_cast<int64_t>(i + 1), whole));
    EXPECT_EQ(AllOf(whole), pages[i].bytes);
    // Asks for the same page again on the same reader, so the lookup must not depend on where the
    // previous call left the stream.
    ASSERT_TRUE(ogg.GetPageData(static_cast<int64_t>(i + 1), data));
    EXPECT_EQ(data.Size(), static_cast<int64_t>(pages[i].bytes.size()) - 27 - pages[i].header.Segments);
  }
  TMemoryStream none;
  EXPECT_FALSE(ogg.GetPage(static_cast<int64_t>(pages.size() + 1), none));
  // A failed lookup still records the number asked for.
  EXPECT_EQ(ogg.LastPageQueried, static_cast<int64_t>(pages.size() + 1));
}

TEST(OggPages, GetNextPageHeaderTestsTheCapturePattern) {
  Bytes d = ReadFile(Fixture("ogg/flac.oga"));
  const auto pages = SplitPages(d);
  TMemoryStream src;
  Load(src, d);
  TOGGStream ogg(&src);
  TOggHeader h;
  ASSERT_TRUE(ogg.GetNextPageHeader(h, nullptr));  // skips the first page
  // The reader stands behind the page's data, not just its header: 79 is where the second page
  // starts.
  EXPECT_EQ(src.Position(), 79);
  TMemoryStream copy;
  ASSERT_TRUE(ogg.GetNextPageHeader(h, &copy));
  EXPECT_EQ(AllOf(copy), pages[1].bytes);
  EXPECT_EQ(ogg.LastPageQueried, 2);

  src.SetPosition(5);  // not at a page
  EXPECT_FALSE(ogg.GetNextPageHeader(h, nullptr));
  // A failed match puts the position back and doesn't count as a page.
  EXPECT_EQ(src.Position(), 5);
  EXPECT_EQ(ogg.LastPageQueried, 2);

  TFlacOGGStream flac(&src);
  src.SetPosition(5);
  EXPECT_FALSE(flac.GetNextPageHeader(h));
  EXPECT_EQ(src.Position(), 5);
  src.SetPosition(pages[4].offset);
  EXPECT_TRUE(flac.GetNextPageHeader(h));
  EXPECT_EQ(src.Position(), static_cast<int64_t>(d.size()));
  EXPECT_EQ(+h.PageNumber, 4);
  EXPECT_FALSE(flac.GetNextPageHeader(h));  // at the end
}

TEST(OggPages, RenumberingTouchesOnlyOurStreamAndCopiesTrailingBytes) {
  Bytes d = ReadFile(Fixture("ogg/flac.oga"));
  auto pages = SplitPages(d);
  // Give page 3 another serial (with a valid checksum) and append an ID3v1 block.
  Bytes other = pages[3].bytes;
  // Offset 14 is the lowest byte of the serial number, so the page now belongs to another logical
  // stream. Its length is unchanged, so the page offsets stay valid.
  other[14] ^= 0x55;
  std::memset(&other[22], 0, 4);
  tags::id3::PutLE32(&other[22], ReferenceCrc(other));
  std::copy(other.begin(), other.end(), d.begin() + pages[3].offset);
  Bytes tail(128, 'x');
  std::memcpy(tail.data(), "TAG", 3);
  d.insert(d.end(), tail.begin(), tail.end());

  TMemoryStream src, dst;
  Load(src, d);
  TOGGStream ogg(&src);
  // Renumbering starts at the current position, so the first page is absent from the output and
  // four remain.
  src.SetPosition(pages[1].offset);
  ASSERT_TRUE(ogg.ReNumberPages(10, src, dst));
  const Bytes out = AllOf(dst);
  ASSERT_EQ(out.size(), d.size() - pages[1].offset);
  size_t end = 0;
  const auto renumbered = SplitPages(out, &end);
  ASSERT_EQ(renumbered.size(), 4u);
  EXPECT_EQ(+renumbered[0].header.PageNumber, 10);
  EXPECT_EQ(+renumbered[1].header.PageNumber, 11);
  EXPECT_EQ(renumbered[2].bytes, other);  // another stream: unchanged
  // The foreign page uses up no number: ours run 10, 11, then 12 after it.
  EXPECT_EQ(+renumbered[3].header.PageNumber, 12);
  CheckAllCrcs(out);
  EXPECT_EQ(Bytes(out.begin() + static_cast<long>(end), out.end()), tail);

  // The FLAC walker renumbers in place and stops after the page that got the last number asked for.
  TMemoryStream same;
  Load(same, d);
  TFlacOGGStream flac(&same);
  ASSERT_TRUE(flac.ReNumberPages(0, 1, same));
  EXPECT_EQ(same.Position(), pages[2].offset);
  const auto inPlace = SplitPages(AllOf(same));
  EXPECT_EQ(+inPlace[0].header.PageNumber, 0);
  EXPECT_EQ(+inPlace[1].header.PageNumber, 1);
  EXPECT_EQ(+inPlace[2].header.PageNumber, 2);
  EXPECT_EQ(AllOf(same).size(), d.size());
  CheckAllCrcs(AllOf(same));

  // Theora style: our pages get the offset added to their own numbers.
  TMemoryStream dst2;
  src.SetPosition(0);
  TOGGStream theora(&src);
  ASSERT_TRUE(theora.ReNumberPagesTheora(3, src, dst2));
  const auto th = SplitPages(AllOf(dst2));
  EXPECT_EQ(+th[0].header.PageNumber, 3);
  // 4 + 3 = 7: the number comes from the page's own, not from a running count, so the foreign page
  // in between makes no difference.
  EXPECT_EQ(+th[4].header.PageNumber, 7);
  EXPECT_EQ(th[3].bytes, other);
}

TEST(OggPages, ShortOrNullStreamsNeverRaise) {
  TOGGStream none(nullptr);
  TMemoryStream m;
  TOggHeader h;
  EXPECT_FALSE(none.GetPage(1, m));
  EXPECT_FALSE(none.GetNextPage(m));
  EXPECT_FALSE(none.GetNextPageHeader(h, nullptr));
  // Six bytes are too few for the 27-byte fixed header; construction must still cope, leave zero
  // segments and return the stream to its start.
  Bytes shortBytes = {'O', 'g', 'g', 'S', 0, 2};
  TMemoryStream src;
  Load(src, shortBytes);
  TOGGStream ogg(&src);
  EXPECT_EQ(std::memcmp(ogg.FirstOGGHeader.ID, "OggS", 4), 0);
  EXPECT_EQ(+ogg.FirstOGGHeader.Segments, 0);
  EXPECT_EQ(src.Position(), 0);
  // A header claiming more data than the stream has: the page copy fails instead of reading on.
  Bytes claim(27 + 1, 0);
  std::memcpy(claim.data(), "OggS", 4);
  claim[26] = 1;
  // The single segment promises 200 bytes, but the stream ends right after the table, at byte 28.
  claim[27] = 200;
  Load(src, claim);
  TMemoryStream dst;
  EXPECT_FALSE(ogg.GetNextPage(dst));
  src.SetPosition(0);
  TMemoryStream renumbered;
  ASSERT_TRUE(ogg.ReNumberPages(0, src, renumbered));
  EXPECT_EQ(AllOf(renumbered), claim);  // not a whole page: copied through unchanged
}
