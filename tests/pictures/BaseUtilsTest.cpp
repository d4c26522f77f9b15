/*
 * These tests check the metadata layer for JPEG, PSD, IPTC and Photoshop resource blocks against
 * byte strings built by hand and against picture fixtures. Small helpers build big-endian fields
 * and segments, a stream class that is not a memory stream drives the other reading path, and Walk
 * turns a parser into a plain list that can be compared. Most tests run a table of byte layouts
 * through one parser and check both the answer and the stream position left behind. Where a
 * fixture is used, exiv2, exiftool or a pixel comparison gives a second opinion that does not rest
 * on the code under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "pictures/Wrx.Exif.BaseUtils.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using namespace pictest;
using testsupport::Quote;

namespace {

// Builds a segment in memory, without the marker and length bytes a file would hold, so a test can
// pair any marker with any content.
std::shared_ptr<TUserJPEGSegment> Segment(uint8_t marker, const Bytes& data) {
  auto seg = std::make_shared<TUserJPEGSegment>(marker);
  Fill(seg->DataStream(), data);
  return seg;
}

// Big-endian, the byte order of JPEG lengths and Photoshop fields: Word(1060) gives 0x04, 0x24.
Bytes Word(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
// High word first. The casts keep the low 16 bits of each half, so a negative size can be written
// as its unsigned pattern, such as 0xFFFFFFF0 for -16.
Bytes Long(uint32_t v) { return Cat({Word(static_cast<uint16_t>(v >> 16)), Word(static_cast<uint16_t>(v))}); }

// A non-memory stream, so that the chunked paths are taken.
class TPlainStream : public rtl::TStream {
public:
  explicit TPlainStream(Bytes b) : FBytes(std::move(b)) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Seek lets the position go past the end, which makes the remainder negative; the outer max
    // turns that into a read of 0 bytes. With 3 bytes and position 10 the remainder is -7, and
    // nothing is copied.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(FBytes.size()) - FPos));
    if (n > 0) std::memcpy(buffer, FBytes.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  // Reports that nothing was written, so the stream serves as a source only.
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    // An origin that is neither the beginning nor the current position counts from the end.
    const int64_t base = origin == rtl::soBeginning ? 0 : origin == rtl::soCurrent ? FPos : int64_t(FBytes.size());
    // Clamped at 0 but not at the size: a position behind the data is allowed, and Read copes with
    // it.
    FPos = std::max<int64_t>(0, base + offset);
    return FPos;
  }

private:
  Bytes FBytes;
  int64_t FPos = 0;
};

struct FoundSeg {
  int64_t offset;
  uint8_t marker;
  int32_t total;
  bool operator==(const FoundSeg&) const = default;
};

// Runs the parser to its end from the stream's current position, so a caller that has just written
// the stream must rewind it first. An exception from the parser passes through to the test.
std::vector<FoundSeg> Walk(rtl::TStream& s, const TJPEGMarkers& markers) {
  std::vector<FoundSeg> out;
  auto parser = JPEGHeader(&s, markers);
  while (parser->MoveNext()) {
    auto c = parser->Current();
    out.push_back({c->Offset(), c->MarkerNum(), c->TotalSize()});
  }
  return out;
}

// Selects all marker values, so that Walk reports segments of any kind, the end marker included.
TJPEGMarkers AllMarkers() {
  TJPEGMarkers m;
  m.set();
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TEST(MetadataBlock, RecognisesExifXmpAndIptcContent) {
  struct Case {
    const char* name;
    uint8_t marker;
    Bytes data;
    bool exif, xmp, iptc;
  };
  const Bytes xmp = Cat({Bytes(XMPSegmentHeader, XMPSegmentHeader + 29), Str("<?xpacket begin=''?>")});
  // Neighbouring rows differ in one respect. The APP2 row repeats the first row's bytes under
  // another marker, and the 1005 row repeats the IPTC payload under another resource ID. The
  // seven-byte row has one zero after "Exif" instead of two and stops inside the TIFF header.
  // Long(8) counts the 5-byte IPTC header and the 3 bytes of "abc".
  const Case cases[] = {
      {"exif MM 00 2A", jm::APP1, Cat({Str("Exif"), {0, 0}, Str("MM"), {0, 0x2A}}), true, false, false},
      {"exif MM 2A 00", jm::APP1, Cat({Str("Exif"), {0, 0}, Str("MM"), {0x2A, 0}}), true, false, false},
      {"bare TIFF header", jm::APP1, Cat({Str("II"), {0x2A, 0, 8, 0, 0, 0}}), true, false, false},
      {"seven bytes", jm::APP1, Cat({Str("Exif"), {0}, Str("II")}), false, false, false},
      {"exif in APP2", 0xE2, Cat({Str("Exif"), {0, 0}, Str("MM"), {0, 0x2A}}), false, false, false},
      {"xmp", jm::APP1, xmp, false, true, false},
      {"short xmp", jm::APP1, Str("<?xpacket x"), false, false, false},
      {"iptc in APP13", jm::APP13, Cat({Str("Photoshop 3.0"), {0}, Str("8BIM"), Word(1028), {0, 0}, Long(8),
                                          {0x1C, 2, 25, 0, 3}, Str("abc")}),
       false, false, true},
      {"other resource in APP13", jm::APP13, Cat({Str("Photoshop 3.0"), {0}, Str("8BIM"), Word(1005), {0, 0}, Long(8),
                                                    {0x1C, 2, 25, 0, 3}, Str("abc")}),
       false, false, false},
  };
  for (const Case& c : cases) {
    auto seg = Segment(c.marker, c.data);
    EXPECT_EQ(seg->IsExifBlock(true), c.exif) << c.name;
    EXPECT_EQ(seg->IsXMPBlock(true), c.xmp) << c.name;
    EXPECT_EQ(seg->IsIPTCBlock(true), c.iptc) << c.name;
  }
  // Without the ID check the content alone counts.
  EXPECT_TRUE(Segment(0xE2, Cat({Str("Exif"), {0, 0}, Str("MM"), {0, 0x2A}}))->IsExifBlock(false));
  // A plain block has no marker that could vouch for IPTC, so the check with the ID fails. The
  // five bytes are a complete IPTC header with a size of 0, which is enough when the content alone
  // decides.
  TMetadataBlock plain;
  Fill(plain.DataStream(), {0x1C, 2, 25, 0, 0});
  EXPECT_FALSE(plain.IsIPTCBlock(true));
  EXPECT_TRUE(plain.IsIPTCBlock(false));
}

TEST(MetadataBlock, FrozenDataAndUserMemoryAreReadOnly) {
  TMetadataBlock block;
  Fill(block.DataStream(), {1, 2, 3});
  // From here on writing and resizing throw, while reading through Data() still works, as the byte
  // at position 1 shows.
  block.DataStream().DisableChanges = true;
  EXPECT_THROW(block.DataStream().WriteBuffer("x", 1), rtl::EStreamError);
  EXPECT_THROW(block.DataStream().SetSize(10), rtl::EStreamError);
  uint8_t b;
  block.Data().SetPosition(1);
  block.Data().ReadBuffer(&b, 1);
  EXPECT_EQ(b, 2);

  const uint8_t memory[4] = {9, 8, 7, 6};
  TUserMemoryStream user(memory, 4);
  EXPECT_THROW(user.WriteBuffer("x", 1), rtl::EStreamError);
  EXPECT_THROW(user.SetSize(1), rtl::EStreamError);
  // Moved away from the start first, so that the return to 0 made by ChangeMemory can be seen. The
  // new range begins at memory + 2, hence the 7.
  user.SetPosition(3);
  user.ChangeMemory(memory + 2, 2);
  EXPECT_EQ(user.Position(), 0);
  user.ReadBuffer(&b, 1);
  EXPECT_EQ(b, 7);

  rtl::TMemoryStream source;
  Fill(source, {1, 2});
  // The source holds 2 bytes and 3 are asked for: the constructor throws rather than keep a short
  // block.
  EXPECT_THROW(TMetadataBlock(source, 3), rtl::EReadError);
}

// ---------------------------------------------------------------------------------------------
TEST(TagValues, ParseCompareAndConvert) {
  // Text that is no date, or has a month of 13, yields the missing value instead of an exception.
  EXPECT_TRUE(TDateTimeTagValue::CreateFromString(u"no date").MissingOrInvalid());
  EXPECT_TRUE(TDateTimeTagValue::CreateFromString(u"2024-13-01").MissingOrInvalid());
  const auto d = TDateTimeTagValue::CreateFromString(u"2024:05:06 07:08:09");
  ASSERT_FALSE(d.MissingOrInvalid());
  // The value counts days, so 1e-9 is about 0.09 milliseconds: tight enough to notice a wrong
  // second, loose enough for rounding.
  EXPECT_NEAR(double(d), rtl::EncodeDateTime(2024, 5, 6, 7, 8, 9, 0), 1e-9);
  const auto missing = TDateTimeTagValue::CreateMissingOrInvalid();
  // The missing state is held as this number inside the double, so code that converts without
  // asking MissingOrInvalid gets it as a date.
  EXPECT_EQ(double(missing), -700000.0);
  EXPECT_TRUE(missing == TDateTimeTagValue::CreateFromString(u"x"));
  EXPECT_FALSE(missing == d);
  EXPECT_FALSE(d == missing);
  // Two missing values are equal, so <= holds between them, while < is false as soon as one side
  // is missing.
  EXPECT_TRUE(missing <= missing);
  EXPECT_FALSE(missing < d);

  struct WordCase {
    const char16_t* text;
    bool missing;
    uint16_t value;
  };
  // Numbers outside 0 to 65535 are missing, not wrapped: 70000 does not become 4464. A missing
  // value converts to 0, so the number alone cannot tell it from a real 0.
  for (const auto& c : {WordCase{u"70000", true, 0}, WordCase{u"-1", true, 0}, WordCase{u"65535", false, 65535},
                        WordCase{u"abc", true, 0}}) {
    const auto w = TWordTagValue::CreateFromString(c.text);
    EXPECT_EQ(w.MissingOrInvalid(), c.missing) << rtl::ToUtf8(c.text);
    EXPECT_EQ(uint16_t(w), c.value);
  }
  // The first value past the 32-bit range, 2^32, is refused and the one below it is kept; the
  // signed type likewise refuses 2^31.
  EXPECT_TRUE(TLongWordTagValue::CreateFromString(u"4294967296").MissingOrInvalid());
  EXPECT_EQ(uint32_t(TLongWordTagValue::CreateFromString(u"4294967295")), 4294967295u);
  EXPECT_TRUE(TLongIntTagValue::CreateFromString(u"2147483648").MissingOrInvalid());

  // A default-constructed value is missing, not 0.
  const TLongIntTagValue a = 5, b = 7, none;
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(a < none);
  EXPECT_FALSE(none < a);
  EXPECT_TRUE(none <= none);
  EXPECT_TRUE(none == TLongIntTagValue::CreateMissingOrInvalid());
  EXPECT_TRUE(a != none);
  EXPECT_EQ(int32_t(-a), -5);
  EXPECT_TRUE((-none).MissingOrInvalid());
  // The positive counterpart, 2147483648, does not fit in 32 signed bits, so the smallest value
  // stays as it is.
  EXPECT_EQ(int32_t(-TLongIntTagValue(INT32_MIN)), INT32_MIN);
  // Widening carries the missing state along instead of turning it into a valid 0.
  EXPECT_TRUE(TWordTagValue().AsLongInt().MissingOrInvalid());
  EXPECT_EQ(int32_t(TWordTagValue(9).AsLongInt()), 9);
}

// ---------------------------------------------------------------------------------------------
TEST(JPEGSegments, FoundSegmentReportsItsPlace) {
  rtl::TMemoryStream s;
  // The start marker takes offsets 0 and 1, the APP1 marker 2 and 3, the length 4 and 5. The
  // length 0x0010 counts its own two bytes, which leaves 14 of data from offset 6; with the marker
  // the segment takes 18.
  Fill(s, Cat({{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10}, Bytes(14, 0x55), {0xFF, 0xD9}}));
  auto parser = JPEGHeader(&s, JPEGMarkers({jm::APP1}));
  ASSERT_TRUE(parser->MoveNext());
  auto seg = parser->Current();
  EXPECT_EQ(seg->Offset(), 2);
  EXPECT_EQ(seg->OffsetOfData(), 6);
  EXPECT_EQ(seg->Data().Size(), 14);
  EXPECT_EQ(seg->TotalSize(), 18);
  // The end marker follows, but it was not asked for, so the walk ends without reporting it.
  EXPECT_FALSE(parser->MoveNext());
}

TEST(JPEGSegments, DamagedStructureRaises) {
  rtl::TMemoryStream s;
  Fill(s, {0xFF, 0xD9});
  // The start marker is checked when the parser is made, before any MoveNext. Two wrong bytes are
  // an invalid header, while a stream too short to hold two bytes is a read error.
  EXPECT_THROW(JPEGHeader(&s, JPEGMarkers({jm::APP1})), EInvalidJPEGHeader);
  Fill(s, {0xFF});
  EXPECT_THROW(JPEGHeader(&s, JPEGMarkers({jm::APP1})), rtl::EReadError);
  // A length of 1 is 65,535 data bytes: more than there are.
  Fill(s, Cat({{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01}, Bytes(100, 0)}));
  // Making the parser succeeds here because the start marker is sound; the bad length comes to
  // light at the first step.
  auto parser = JPEGHeader(&s, JPEGMarkers({jm::APP1}));
  EXPECT_THROW(parser->MoveNext(), rtl::EReadError);
  // A stream that ends without EOI.
  Fill(s, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 1, 2});
  // The APP0 segment is complete but not wanted, so the parser passes over it, looks for another
  // marker and runs out of bytes.
  EXPECT_THROW(JPEGHeader(&s, JPEGMarkers({jm::APP1}))->MoveNext(), rtl::EReadError);
}

TEST(JPEGSegments, EndMarkerSearchInEntropyData) {
  struct Case {
    const char* name;
    Bytes entropy;
    int64_t expectedSize;  // -1: no end marker
  };
  // Six bytes: the start marker and an SOS segment whose length of 2 means no data. The expected
  // sizes count from here, so the first case is 6 + 5 = 11, with the trailing 0x33 left out, and
  // the restart case is 6 + 6 = 12.
  const Bytes head = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
  const Case cases[] = {
      {"fill byte before EOI", {0x11, 0x22, 0xFF, 0xFF, 0xD9, 0x33}, 11},
      {"FF 00 D9 is no marker", {0x11, 0xFF, 0x00, 0xD9, 0x22}, -1},
      {"restart markers skipped", {0x11, 0xFF, 0xD0, 0x22, 0xFF, 0xD9}, 12},
      {"FF at the very end", {0x11, 0xFF}, -1},
  };
  for (const Case& c : cases) {
    const Bytes bytes = Cat({head, c.entropy});
    rtl::TMemoryStream mem;
    Fill(mem, bytes);
    TPlainStream plain(bytes);
    // The same bytes go through a memory stream and through one read in chunks; both paths must
    // agree.
    for (rtl::TStream* s : {static_cast<rtl::TStream*>(&mem), static_cast<rtl::TStream*>(&plain)}) {
      // The flag decides the answer when there is no end marker: true gives 0, false gives the
      // size of the whole stream. With an end marker both give the same size.
      EXPECT_EQ(GetJPEGDataSize(*s, true), c.expectedSize < 0 ? 0 : c.expectedSize) << c.name;
      EXPECT_EQ(s->Position(), 0);
      EXPECT_EQ(GetJPEGDataSize(*s, false), c.expectedSize < 0 ? int64_t(bytes.size()) : c.expectedSize) << c.name;
    }
  }
}

TEST(JPEGSegments, EndMarkerFoundAcrossChunkBoundaries) {
  // The fill byte and the D9 lie in different 64 KiB chunks of a non-memory stream.
  Bytes bytes = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
  // This leaves 65,535 bytes, so the FF lands at offset 65535 and the D9 at 65536, the first byte
  // past 64 KiB. The size of 65537 includes the D9 and leaves out the zero behind it.
  bytes.resize(65536 - 1, 0x11);
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  bytes.push_back(0x00);
  TPlainStream plain(bytes);
  EXPECT_EQ(GetJPEGDataSize(plain, true), 65537);
}

TEST(JPEGSegments, SegmentListAgreesWithExiv2) {
  for (const char* name : {"full.jpg", "plain.jpg"}) {
    const std::string listing = Output("exiv2 -pS " + Quote(testsupport::Fixture(std::string("pictures/") + name)));
    // A listing the tool could not produce would leave nothing to compare, and the test would pass
    // without testing.
    ASSERT_FALSE(listing.empty()) << name;
    std::vector<FoundSeg> expected;
    // Takes the decimal offset and the two hex digits after 0xff; lines of another form, such as
    // the table's heading, do not match.
    std::regex line(R"(^\s*(\d+) \| 0xff([0-9a-f]{2}) )");
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_search(l, m, line)) {
        const uint8_t marker = static_cast<uint8_t>(std::stoi(m[2], nullptr, 16));
        // The parser reports what comes after the start marker, so the listing's SOI line has no
        // counterpart in the walk.
        if (marker == jm::SOI) continue;
        // The total is not taken from the listing and stays 0, which is why offsets and markers
        // are compared one by one below and not as whole FoundSeg values.
        expected.push_back({std::stoll(m[1]), marker, 0});
      }
    }
    rtl::TMemoryStream s;
    Fill(s, FixtureBytes(name));
    auto found = Walk(s, AllMarkers());
    // The walk must find at least one segment more than the listing, namely the end marker, and
    // this check also keeps the indexing below within bounds.
    ASSERT_GE(found.size(), expected.size() + 1) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(found[i].offset, expected[i].offset) << name << " #" << i;
      EXPECT_EQ(found[i].marker, expected[i].marker) << name << " #" << i;
    }
    // Behind the SOS segment: the end marker, at the end of the file.
    EXPECT_EQ(found.back().marker, jm::EOI);
    EXPECT_EQ(found.back().offset + 2, s.Size());
  }
}

TEST(JPEGSegments, WritersRefuseOversizedData) {
  rtl::TMemoryStream out;
  // One byte too many: the 16-bit length field counts itself, so 65535 - 2 = 65533 is the most
  // data a segment can hold.
  const Bytes big(65534, 1);
  EXPECT_THROW(WriteJPEGSegment(out, jm::APP1, big.data(), 65534), EJPEGSegmentTooLarge);
  rtl::TMemoryStream src;
  Fill(src, big);
  EXPECT_THROW(WriteJPEGSegment(out, jm::APP1, src), EJPEGSegmentTooLarge);
  auto seg = Segment(jm::APP1, big);
  EXPECT_THROW(seg->SaveToStream(out), EJPEGSegmentTooLarge);
  // The size is checked before the marker goes out, so none of the three refused writes leaves a
  // partial segment behind.
  EXPECT_EQ(out.Size(), 0);

  WriteJPEGSegment(out, jm::COM, big.data(), 65533);
  // Two marker bytes, two length bytes and 65,533 of data; the length field, at offset 2, then
  // holds its largest value.
  EXPECT_EQ(out.Size(), 65537);
  const auto* p = static_cast<const uint8_t*>(out.Memory());
  EXPECT_EQ(BigEndianWord(p + 2), 65535);

  out.SetSize(0);
  Fill(src, {1, 2, 3, 4});
  src.SetPosition(1);
  // Copies from the source's current position, not its start: two bytes from position 1 are 2 and
  // 3, and the position moves on to 3. The length written is 2 + 2 = 4.
  WriteJPEGSegment(out, jm::COM, src, 2);
  EXPECT_EQ(Contents(out), (Bytes{0xFF, 0xFE, 0, 4, 2, 3}));
  EXPECT_EQ(src.Position(), 3);
  out.SetSize(0);
  TPlainStream plain({5, 6});
  // Without a count the data is what the stream holds, here from a stream that is not a memory
  // stream.
  WriteJPEGSegment(out, jm::COM, plain);
  EXPECT_EQ(Contents(out), (Bytes{0xFF, 0xFE, 0, 4, 5, 6}));

  // A user segment reads back what it wrote.
  out.SetPosition(0);
  TUserJPEGSegment loaded;
  loaded.LoadFromStream(out);
  EXPECT_EQ(loaded.MarkerNum(), jm::COM);
  EXPECT_EQ(loaded.Data().Size(), 2);
}

TEST(JPEGSegments, UpdateWithoutSourcesMovesMetadataToTheFront) {
  testsupport::TempDir dir;
  const Bytes original = FixtureBytes("full.jpg");
  rtl::TMemoryStream in, out;
  Fill(in, original);
  // A null source means "keep what the file has". The segments are moved, not rewritten, so the
  // size stays the same.
  UpdateJPEGMetadata(in, out, nullptr, nullptr);
  EXPECT_EQ(out.Size(), static_cast<int64_t>(original.size()));
  out.SetPosition(0);
  auto found = Walk(out, JPEGMarkers({jm::APP0, jm::APP1, jm::APP13, jm::COM}));
  std::vector<uint8_t> markers;
  for (auto& f : found) markers.push_back(f.marker);
  // APP0 stays first; the EXIF and XMP segments are both APP1, which is why that marker appears
  // twice.
  EXPECT_EQ(markers, (std::vector<uint8_t>{jm::APP0, jm::APP1, jm::APP1, jm::APP13, jm::COM}));

  const std::string a = dir.File("a.jpg"), b = dir.File("b.jpg");
  testsupport::WriteFile(a, original);
  testsupport::WriteFile(b, Contents(out));
  // Moving segments must leave the image data alone, so the decoded pixels are compared as well as
  // the tags.
  EXPECT_EQ(PixelDifference(a, b), 0);
  const std::string tags = Output("exiftool -s -s -s -Make -XMP-dc:Title -IPTC:City -Comment " + Quote(b));
  EXPECT_EQ(tags, "Ardune\nFixture title\nSomewhere\nA comment\n");
}

TEST(JPEGSegments, UpdateReplacesOrRemovesExifAndXmp) {
  testsupport::TempDir dir;
  const Bytes original = FixtureBytes("full.jpg");
  rtl::TMemoryStream in, out;
  Fill(in, original);
  // A new EXIF block: a little-endian TIFF with one IFD holding Artist.
  const Bytes tiff = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x3B, 0x01, 2, 0, 4, 0, 0, 0, 'N', 'e', 'w', 0, 0, 0, 0, 0};
  // An empty source is not the same as a null one: noXmp holds no bytes and so removes the XMP
  // block, where nullptr would keep it.
  TBytesPersist newExif(tiff), noXmp;
  UpdateJPEGMetadata(in, out, &newExif, &noXmp);
  const std::string b = dir.File("b.jpg");
  testsupport::WriteFile(b, Contents(out));
  // The missing Make shows that the old EXIF block is replaced as a whole and not merged; the XMP
  // tags print nothing, and the IPTC block, which has no source here, survives.
  EXPECT_EQ(Output("exiftool -s -s -s -Artist -Make -XMP:all -IPTC:City " + Quote(b)), "New\nSomewhere\n");
  testsupport::WriteFile(dir.File("a.jpg"), original);
  EXPECT_EQ(PixelDifference(dir.File("a.jpg"), b), 0);

  // A source too large for one segment is refused before anything is written.
  TBytesPersist huge(Bytes(70000, 'x'));
  rtl::TMemoryStream untouched;
  // The update above has read the stream to somewhere behind its start, and the next one must
  // begin at the JPEG header.
  in.SetPosition(0);
  EXPECT_THROW(UpdateJPEGMetadata(in, untouched, nullptr, &huge), EJPEGSegmentTooLarge);
  EXPECT_EQ(untouched.Size(), 0);
  rtl::TMemoryStream notJpeg;
  Fill(notJpeg, {1, 2, 3});
  EXPECT_THROW(UpdateJPEGMetadata(notJpeg, untouched, nullptr, nullptr), EInvalidJPEGHeader);
}

TEST(JPEGSegments, GraphicFileUpdateKeepsTheOriginalOnFailure) {
  testsupport::TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "pictures/full.jpg");
  const Bytes original = testsupport::ReadFile(path);
  TBytesPersist noXmp;
  // The callback looks at the stream and chooses a method by assigning m; leaving m empty says
  // that the format is not supported. The method captures noXmp by reference, so noXmp must
  // outlive the updates.
  auto jpegWriter = [&](rtl::TStream& s, TGraphicSaveMethod& m) {
    if (HasJPEGHeader(s)) m = [&](rtl::TStream& in, rtl::TStream& out) { UpdateJPEGMetadata(in, out, nullptr, &noXmp); };
  };
  // Fails after some output has been written, the case in which writing straight over the original
  // would destroy it.
  auto failingWriter = [](rtl::TStream&, TGraphicSaveMethod& m) {
    m = [](rtl::TStream&, rtl::TStream& out) {
      out.WriteBuffer("partial", 7);
      throw EWrxExifException(u"writer failed");
    };
  };
  EXPECT_THROW(UpdateGraphicFile(rtl::FromUtf8(path), failingWriter), EWrxExifException);
  EXPECT_EQ(testsupport::ReadFile(path), original);
  EXPECT_THROW(UpdateGraphicFile(rtl::FromUtf8(path), [](rtl::TStream&, TGraphicSaveMethod&) {}),
               EUnsupportedGraphicFormat);
  EXPECT_EQ(testsupport::ReadFile(path), original);
  // Neither failure leaves a temporary file next to the original.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"full.jpg"});

  UpdateGraphicFile(rtl::FromUtf8(path), jpegWriter);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"full.jpg"});
  EXPECT_EQ(Output("exiftool -s -s -s -XMP:all -Make " + Quote(path)), "Ardune\n");

  // Streams and persistable objects are rewritten in place.
  rtl::TMemoryStream stream;
  Fill(stream, original);
  UpdateGraphicStream(stream, jpegWriter);
  // The file was updated above, so it now serves as the expected result: the file, stream and
  // object forms must give the same bytes.
  EXPECT_EQ(Contents(stream), testsupport::ReadFile(path));
  TBytesPersist graphic(original);
  UpdateGraphicPersist(graphic, jpegWriter);
  EXPECT_EQ(graphic.Bytes, testsupport::ReadFile(path));
}

// ---------------------------------------------------------------------------------------------
TEST(IPTCHeader, PlainAndExtendedSizes) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool valid;
    int32_t size;
    int64_t posAfter;  // without the reset
  };
  // A plain header is 5 bytes: marker, record, tag and a 16-bit size. Read as signed, 0xFFFC,
  // 0xFFFE and 0xFFFF are -4, -2 and -1, and mean that the real size follows in 4, 2 or 1 bytes;
  // that gives positions 9, 7 and 6. A refused header leaves the position at 0 even without the
  // reset.
  const Case cases[] = {
      {"plain", Cat({{0x1C, 2, 25, 0, 3}, Str("abc")}), true, 3, 5},
      {"4-byte size", Cat({{0x1C, 2, 25, 0xFF, 0xFC}, Long(4), Str("abcd")}), true, 4, 9},
      {"2-byte size", Cat({{0x1C, 2, 25, 0xFF, 0xFE}, Word(2), Str("ab")}), true, 2, 7},
      {"1-byte size", Cat({{0x1C, 2, 25, 0xFF, 0xFF}, {1}, Str("a")}), true, 1, 6},
      {"0x8004 is not a size", Cat({{0x1C, 2, 25, 0x80, 0x04}, Long(4), Str("abcd")}), false, 0, 0},
      {"record 0", {0x1C, 0, 25, 0, 0}, false, 0, 0},
      {"no tag marker", {0x1D, 2, 25, 0, 0}, false, 0, 0},
      {"size past the end", Cat({{0x1C, 2, 25, 0xFF, 0xFC}, Long(0x7FFFFFF0), Str("ab")}), false, 0, 0},
      {"negative size", Cat({{0x1C, 2, 25, 0xFF, 0xFC}, Long(0x80000000u)}), false, 0, 0},
      {"short", {0x1C, 2, 25, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    rtl::TMemoryStream s;
    Fill(s, c.bytes);
    TIPTCHeaderInfo info;
    EXPECT_EQ(TryReadIPTCHeader(s, info, false), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(info.SectionNo, 2) << c.name;
      EXPECT_EQ(info.TagID, 25) << c.name;
      EXPECT_EQ(info.DataSize, c.size) << c.name;
    }
    EXPECT_EQ(s.Position(), c.posAfter) << c.name;
    s.SetPosition(0);
    // With the reset the position goes back to where it was after a valid header too, so a caller
    // can peek.
    TryReadIPTCHeader(s, info, true);
    EXPECT_EQ(s.Position(), 0) << c.name;
  }
}

TEST(Helpers, FrameSizeHexAndUtf8) {
  // Laid out as in a JPEG frame header: one byte of sample precision, then height before width,
  // both big-endian, so 0x0078 is 120 and 0x00A0 is 160.
  const uint8_t frame[] = {8, 0x00, 0x78, 0x00, 0xA0};
  EXPECT_EQ(JPEGFrameHeight(frame), 120);
  EXPECT_EQ(JPEGFrameWidth(frame), 160);
  const uint8_t bin[] = {0x00, 0xAB, 0x0F};
  EXPECT_EQ(BinToHexStr(bin, 3), u"00AB0F");
  EXPECT_EQ(BinToHexStr(bin, 0), u"");
  EXPECT_EQ(UTF8BytesToString("\xC3\xA9t\xC3\xA9", 5), u"\u00e9t\u00e9");
}

// ---------------------------------------------------------------------------------------------
TEST(AdobeBlocks, LayoutAndSizes) {
  TBytesPersist five(Str("12345"));
  auto block = CreateAdobeBlock(1028, &five);
  // 4 for the signature, 2 for the ID, 2 for the empty name, 4 for the size, 5 of data and 1 of
  // padding to an even length. The size field says 5: the padding is not counted in it.
  EXPECT_EQ(block->TotalSize(), 18);
  rtl::TMemoryStream out;
  block->SaveToStream(out);
  EXPECT_EQ(Contents(out), Cat({Str("8BIM"), Word(1028), {0, 0}, Long(5), Str("12345"), {0}}));

  TAdobeBlock named("8BIM", 1060, "N", nullptr);
  // The name is stored with a length byte. "N" makes two bytes, already even, so no padding
  // follows; without a data source the size is 0 and no data is written.
  EXPECT_EQ(named.TotalSize(), 4 + 2 + 2 + 4);
  out.SetSize(0);
  named.SaveToStream(out);
  EXPECT_EQ(Contents(out), Cat({Str("8BIM"), Word(1060), {1, 'N'}, Long(0)}));
  out.SetPosition(0);
  TAdobeBlock back(out);
  EXPECT_TRUE(back.LoadedCleanly());
  EXPECT_EQ(back.Name(), "N");
  EXPECT_EQ(back.TypeID(), 1060);
  EXPECT_TRUE(back.HasXMPBlockID());

  // A signature must have four characters. The constructor accepts three, and the refusal comes
  // when the block is saved.
  TAdobeBlock badSignature("8BI", 1, "", nullptr);
  EXPECT_THROW(badSignature.SaveToStream(out), EWrxExifException);

  auto empty = CreateAdobeApp13Segment({});
  // Without blocks only the 13 characters of "Photoshop 3.0" and their closing zero remain.
  EXPECT_EQ(empty->Data().Size(), 14);
  EXPECT_EQ(empty->MarkerNum(), jm::APP13);
}

TEST(AdobeBlocks, EnumerationStopsAtDamagedBlocks) {
  const Bytes good = Cat({Str("8BIM"), Word(1028), {0, 0}, Long(5), {0x1C, 2, 25, 0, 0}, {0}});
  struct Case {
    const char* name;
    Bytes tail;
    int blocks;
    bool lastClean;
  };
  // A block needs more than its 12 header bytes to be tried, so 12 left over end the walk, while
  // 13 zeros load as a block with size 0. A size that is negative or runs past the end still
  // yields its block, marked as not loaded cleanly, and nothing follows it.
  const Case cases[] = {
      {"two good", good, 2, true},
      {"12 bytes left", Bytes(12, 0), 1, true},
      {"13 bytes left", Bytes(13, 0), 2, true},
      {"negative size", Cat({Str("8BIM"), Word(1), {0, 0}, Long(0xFFFFFFF0u), Bytes(8, 0)}), 2, false},
      {"size past the end", Cat({Str("8BIM"), Word(1), {0, 0}, Long(0x7FFFFFF0u), Bytes(8, 0)}), 2, false},
  };
  for (const Case& c : cases) {
    auto seg = Segment(jm::APP13, Cat({Str("Photoshop 3.0"), {0}, good, c.tail}));
    auto e = seg->GetEnumerator();
    int n = 0;
    bool lastClean = false;
    while (e->MoveNext()) {
      ++n;
      lastClean = e->Current()->LoadedCleanly();
      if (n == 1) {
        EXPECT_TRUE(e->Current()->HasIPTCData()) << c.name;
      }
    }
    EXPECT_EQ(n, c.blocks) << c.name;
    EXPECT_EQ(lastClean, c.lastClean) << c.name;
  }
  // The enumerator keeps its segment alive.
  IAdobeResBlockEnumeratorPtr e = Segment(jm::APP13, Cat({Str("Adobe_Photoshop2.5:"), good}))->GetEnumerator();
  ASSERT_TRUE(e->MoveNext());
  EXPECT_EQ(e->Current()->TypeID(), 1028);
  // The same content under APP1 yields no blocks: the marker counts as well as the header text.
  EXPECT_FALSE(Segment(jm::APP1, Cat({Str("Photoshop 3.0"), {0}, good}))->GetEnumerator()->MoveNext());
}

TEST(AdobeBlocks, JpegApp13HoldsTheIptcBlock) {
  rtl::TMemoryStream s;
  Fill(s, FixtureBytes("full.jpg"));
  auto parser = JPEGHeader(&s, JPEGMarkers({jm::APP13}));
  ASSERT_TRUE(parser->MoveNext());
  auto seg = parser->Current();
  EXPECT_TRUE(seg->IsAdobeApp13());
  EXPECT_TRUE(seg->IsIPTCBlock(true));
}

// ---------------------------------------------------------------------------------------------
TEST(PSD, HeaderAndResourcesAgreeWithExiftool) {
  const std::string path = testsupport::Fixture("pictures/image.psd");
  std::map<int, int> expected;  // resource ID -> size, as exiftool lists the Photoshop directory
  std::istringstream in(Output("exiftool -v3 " + Quote(path)));
  // The two leading spaces keep to entries at the directory's own level. The ID is hexadecimal and
  // the size decimal.
  std::regex line(R"(^  - Tag 0x([0-9a-f]{4}) \((\d+) bytes)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) expected[std::stoi(m[1], nullptr, 16)] = std::stoi(m[2]);
  }
  // Makes sure the listing was understood: if the tool's format changed, the map would lack the
  // IPTC and XMP resources.
  ASSERT_TRUE(expected.count(1028) && expected.count(1060));

  rtl::TMemoryStream s;
  Fill(s, FixtureBytes("image.psd"));
  EXPECT_TRUE(HasPSDHeader(s));
  EXPECT_EQ(s.Position(), 0);
  TPSDInfo info;
  auto parser = ParsePSDHeader(&s, info);
  EXPECT_EQ(info.Header.Width, 40);
  EXPECT_EQ(info.Header.Height, 30);
  EXPECT_EQ(info.Header.Channels, 3);
  EXPECT_EQ(info.Header.Depth, 8);
  EXPECT_EQ(info.Header.ColorMode, cmRGB);
  std::map<int, int> found;
  int64_t total = 0;
  while (parser->MoveNext()) {
    auto b = parser->Current();
    EXPECT_TRUE(b->LoadedCleanly());
    found[b->TypeID()] = static_cast<int>(b->Data().Size());
    total += b->TotalSize();
  }
  EXPECT_EQ(found, expected);
  // The section size includes its own 4-byte length field, which belongs to no block.
  EXPECT_EQ(total + 4, info.ResourceSectionSize);
  EXPECT_GT(info.LayersSectionSize, 4);
  EXPECT_EQ(info.LayersSectionOffset(), info.ResourceSectionOffset() + info.ResourceSectionSize);

  // Header and resource section written back are byte for byte the file's.
  std::vector<IAdobeResBlockPtr> blocks;
  s.SetPosition(0);
  // The parser above has been used up, so the stream is parsed once more, this time keeping the
  // blocks for writing.
  TPSDInfo again;
  auto p2 = ParsePSDHeader(&s, again);
  while (p2->MoveNext()) blocks.push_back(p2->Current());
  rtl::TMemoryStream out;
  WritePSDHeader(out, again);
  WritePSDResourceSection(out, blocks);
  const Bytes file = FixtureBytes("image.psd");
  // The output ends where the resource section does, so it is compared with the same number of
  // bytes from the file's start.
  EXPECT_EQ(Contents(out), Bytes(file.begin(), file.begin() + out.Size()));
}

TEST(PSD, DamagedHeadersAndSections) {
  // 26 bytes: signature, version 1 with six reserved zeros, 3 channels, height 30, width 40, depth
  // 8 and colour mode 3. The cases add the palette length, the resource section and the layer
  // section behind it.
  const Bytes head = Cat({Str("8BPS"), {0, 1, 0, 0, 0, 0, 0, 0}, Word(3), Long(30), Long(40), Word(8), Word(3)});
  const Bytes block = Cat({Str("8BIM"), Word(1028), {0, 0}, Long(2), {1, 2}});
  struct Case {
    const char* name;
    Bytes bytes;
    int outcome;  // 0 parses, 1 EInvalidPSDHeader, 2 EReadError
    int blocks;
  };
  // A bad palette length is an invalid header, since what follows cannot be found without it, but
  // a header cut off at 20 bytes is a read error. A resource section that claims 1000 bytes and
  // has 28 still parses and gives both 14-byte blocks.
  const Case cases[] = {
      {"palette longer than the file", Cat({head, Long(0x7FFFFF00), Bytes(10, 0)}), 1, 0},
      {"negative palette", Cat({head, Long(0xFFFFFFFFu)}), 1, 0},
      {"short header", Bytes(head.begin(), head.begin() + 20), 2, 0},
      {"wrong signature", Cat({Str("8BPX"), Bytes(head.begin() + 4, head.end()), Long(0), Long(0), Long(0)}), 1, 0},
      {"resources past the end", Cat({head, Long(0), Long(1000), block, block}), 0, 2},
      {"sound", Cat({head, Long(0), Long(static_cast<uint32_t>(block.size())), block, Long(0)}), 0, 1},
  };
  for (const Case& c : cases) {
    rtl::TMemoryStream s;
    Fill(s, c.bytes);
    TPSDInfo info;
    try {
      auto parser = ParsePSDHeader(&s, info);
      // Reached only when the header was accepted, so a case that expects an exception fails here;
      // each handler below checks that its kind was the expected one.
      EXPECT_EQ(c.outcome, 0) << c.name;
      int n = 0;
      while (parser->MoveNext()) ++n;
      EXPECT_EQ(n, c.blocks) << c.name;
    } catch (const EInvalidPSDHeader&) {
      EXPECT_EQ(c.outcome, 1) << c.name;
    } catch (const rtl::EReadError&) {
      EXPECT_EQ(c.outcome, 2) << c.name;
    }
  }
}
