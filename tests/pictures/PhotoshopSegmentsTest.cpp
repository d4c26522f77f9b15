// Photoshop resources in JPEG APP13 segments: a list cut over two segments at any byte (inside a
// resource header, a name, the data or before a pad byte) reads as one list, and what an IPTC save
// writes reads back the same wherever its own cut falls; a resource cut short with nothing to
// continue it is kept as the file holds it. Checked with exiftool and exiv2 reading the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.IPTC.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

namespace {

using namespace pictures;
using pictest::Bytes;
using testsupport::Quote;

Bytes PsResource(uint16_t type, const std::string& name, const Bytes& data) {
  return pictest::PhotoshopResource(type, name, data);
}

Bytes PsSegment(uint8_t marker, const Bytes& data) {
  const size_t n = data.size() + 2;
  Bytes b = {0xFF, marker, uint8_t(n >> 8), uint8_t(n)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes PsApp13(const Bytes& resources) {
  const Bytes header = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  return PsSegment(0xED, testsupport::Cat({header, resources}));
}

// plain.jpg (ImageMagick's) with the segments put behind its SOI and JFIF APP0.
Bytes PsJPEG(const std::vector<Bytes>& segments) {
  const Bytes plain = pictest::FixtureBytes("plain.jpg");
  Bytes out(plain.begin(), plain.begin() + 20);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), plain.begin() + 20, plain.end());
  return out;
}

Bytes PsPattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed);
  return b;
}

// IPTC with the record version and a city.
Bytes PsIPTC(const std::string& city) {
  Bytes b = {0x1C, 2, 0, 0, 2, 0, 4, 0x1C, 2, 90, 0, uint8_t(city.size())};
  b.insert(b.end(), city.begin(), city.end());
  return b;
}

struct TPsResource {
  uint16_t Type;
  std::string Name;
  Bytes Data;
  bool Clean;
  bool operator==(const TPsResource&) const = default;
};

void PrintTo(const TPsResource& r, std::ostream* os) {
  *os << r.Type << " '" << r.Name << "' " << r.Data.size() << " bytes" << (r.Clean ? "" : " cut");
}

// Every resource we read from the file's Photoshop segments, in file order, without the IPTC (its
// bytes are our own after a save); `city` gets the IPTC's city as our reader sees it.
std::vector<TPsResource> PsResourcesOf(const Bytes& file, std::string* city = nullptr) {
  rtl::TMemoryStream s;
  pictest::Fill(s, file);
  std::vector<TPsResource> out;
  for (auto& run : FindAdobeApp13Runs(s)) {
    auto e = run.Joined->GetEnumerator();
    while (e->MoveNext()) {
      auto r = e->Current();
      if (r->TypeID() == 1028) continue;
      Bytes data(size_t(r->Data().Size()));
      if (!data.empty()) std::memcpy(data.data(), r->Data().Memory(), data.size());
      out.push_back({r->TypeID(), r->Name(), data, r->LoadedCleanly()});
    }
  }
  if (city) {
    TIPTCData iptc;
    s.SetPosition(0);
    iptc.LoadFromGraphic(s);
    *city = pictest::A(iptc.City());
  }
  return out;
}

// An IPTC save that changes nothing (or sets the city), as a program makes it on a picture it holds
// in memory.
Bytes PsSaveIPTC(const Bytes& file, const std::string& city = "") {
  TBytesPersist picture(file);
  TIPTCData iptc;
  EXPECT_TRUE(iptc.LoadFromGraphic(picture));
  if (!city.empty()) iptc.SetCity(testsupport::U(city));
  iptc.SaveToGraphic(picture);
  return picture.Bytes;
}

// What exiftool lists of the Photoshop resources and the IPTC (sorted, as a digest), and what exiv2
// lists of the IPTC.
std::string PsExiftool(const Bytes& file) {
  testsupport::TempDir dir;
  const std::string path = dir.File("peer.jpg");
  testsupport::WriteFile(path, file);
  return pictest::Output("exiftool -u -a -s -G1 -Photoshop:All -IPTC:All " + Quote(path) + " | sort | md5sum");
}

std::string PsExiv2(const Bytes& file) {
  testsupport::TempDir dir;
  const std::string path = dir.File("peer.jpg");
  testsupport::WriteFile(path, file);
  return pictest::Output("exiv2 -pi " + Quote(path) + " 2>&1");
}

std::string PsExiv2City(const std::string& city) {
  char line[160];
  std::snprintf(line, sizeof line, "Iptc.Application2.RecordVersion              Short       1  4\n"
                "Iptc.Application2.City                       String %6zu  %s\n", city.size(), city.c_str());
  return line;
}

// The bytes behind the first segment put behind APP0.
Bytes PsBehindFirstSegment(const Bytes& file) {
  const size_t end = 20 + 2 + ((size_t(file[22]) << 8) | file[23]);
  return Bytes(file.begin() + long(end), file.end());
}

// The resources the cut sweeps pass over: a large one, a small named one, the IPTC and a small one
// with odd data.
const Bytes PsNamed = PsResource(4001, "Cut", {0, 1, 2, 3, 5});
const Bytes PsLast = PsResource(4002, "", {7, 8, 9});
const Bytes PsCityIPTC = PsResource(1028, "", PsIPTC("Border"));

std::vector<TPsResource> PsExpected(size_t largeSize) {
  return {{4000, "", PsPattern(largeSize, 3), true}, {4001, "Cut", {0, 1, 2, 3, 5}, true}, {4002, "", {7, 8, 9}, true}};
}

// Every cut of the list over two segments in a window that ends at the largest segment: from the
// last bytes of the large resource, through the named one, the IPTC and the last one. The file reads
// as one list; an IPTC save keeps every resource, and a second save writes the very same bytes.
TEST(PhotoshopSegments, CutAtEveryByteReadsAsOneList) {
  const size_t tailSize = PsNamed.size() + PsCityIPTC.size() + PsLast.size();
  const size_t window = tailSize + 12;
  // The list ends 5 bytes past the largest first segment (65,519 resource bytes).
  const size_t largeSize = 65519 + 5 - tailSize - 12;
  const Bytes large = PsResource(4000, "", PsPattern(largeSize, 3));
  const Bytes list = testsupport::Cat({large, PsNamed, PsCityIPTC, PsLast});
  ASSERT_EQ(list.size(), 65519u + 5);
  // exiftool reads the list whole wherever it is cut; its listing where the cut falls between two
  // resources is what it must list of every file we write.
  const std::string listed =
      PsExiftool(PsJPEG({PsApp13(large), PsApp13(Bytes(list.begin() + long(large.size()), list.end()))}));
  int checkedWithPeers = 0;
  for (size_t cut = 65519 - window; cut <= 65519; ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + ", " + std::to_string(int(cut) - int(large.size())) +
                 " bytes into the named resource");
    const Bytes file =
        PsJPEG({PsApp13(Bytes(list.begin(), list.begin() + long(cut))), PsApp13(Bytes(list.begin() + long(cut), list.end()))});
    std::string city;
    EXPECT_EQ(PsResourcesOf(file, &city), PsExpected(largeSize));
    EXPECT_EQ(city, "Border");
    const Bytes saved = PsSaveIPTC(file);
    EXPECT_EQ(PsResourcesOf(saved, &city), PsExpected(largeSize));
    EXPECT_EQ(city, "Border");
    EXPECT_EQ(PsSaveIPTC(saved), saved);
    if (cut % 11 == 0) {
      ++checkedWithPeers;
      EXPECT_EQ(PsExiftool(saved), listed);
      EXPECT_EQ(PsExiv2(saved), PsExiv2City("Border"));
    }
  }
  EXPECT_GE(checkedWithPeers, 6);
}

// Our writer cuts at 65,519 resource bytes wherever that falls. With the large resource one to
// about fifty bytes longer, the cut falls at every place of the named resource, of the IPTC behind
// it and of the last one: what was written reads back the same, exiftool and exiv2 read the same,
// and writing it again gives the same bytes; an edit then keeps every resource.
TEST(PhotoshopSegments, OurOwnCutReadsBackWhereverItFalls) {
  // The saved list starts with our IPTC (the same for every size), then the large resource.
  const Bytes ours = PsSaveIPTC(PsJPEG({PsApp13(PsCityIPTC)}));
  const size_t oursSize = ours.size() - pictest::FixtureBytes("plain.jpg").size() - 4 - 14;
  const size_t window = PsNamed.size() + PsLast.size() + 8;
  const size_t firstSize = 65519 - oursSize - 12 - (window - 4);
  int checkedWithPeers = 0;
  for (size_t largeSize = firstSize; largeSize <= firstSize + window; ++largeSize) {
    SCOPED_TRACE("large resource of " + std::to_string(largeSize) + " bytes");
    const Bytes list = testsupport::Cat({PsResource(4000, "", PsPattern(largeSize, 3)), PsNamed, PsCityIPTC, PsLast});
    // As another writer could lay it out: the list cut early in the large resource.
    const Bytes file =
        PsJPEG({PsApp13(Bytes(list.begin(), list.begin() + 1000)), PsApp13(Bytes(list.begin() + 1000, list.end()))});
    const Bytes written = PsSaveIPTC(file);
    std::string city;
    EXPECT_EQ(PsResourcesOf(written, &city), PsExpected(largeSize));
    EXPECT_EQ(city, "Border");
    EXPECT_EQ(PsSaveIPTC(written), written);
    const Bytes edited = PsSaveIPTC(written, "Elsewhere");
    EXPECT_EQ(PsResourcesOf(edited, &city), PsExpected(largeSize));
    EXPECT_EQ(city, "Elsewhere");
    if (largeSize % 6 == 0) {
      ++checkedWithPeers;
      EXPECT_EQ(PsExiftool(written), PsExiftool(file));
      EXPECT_EQ(PsExiv2(written), PsExiv2City("Border"));
      EXPECT_EQ(PsExiv2(edited), PsExiv2City("Elsewhere"));
    }
  }
  EXPECT_GE(checkedWithPeers, 6);
}

// Zero bytes that pad a Photoshop segment behind its last whole resource start no resource: the
// segment stays a list of its own, and the list of the adjacent segment behind it reads as before.
TEST(PhotoshopSegments, ZeroPaddingEndsASegmentsList) {
  for (size_t padding : {1u, 2u, 12u}) {
    SCOPED_TRACE(std::to_string(padding) + " zero bytes");
    const Bytes file = PsJPEG({PsApp13(testsupport::Cat({PsNamed, Bytes(padding, 0)})),
                               PsApp13(testsupport::Cat({PsCityIPTC, PsLast}))});
    const std::vector<TPsResource> expected = {{4001, "Cut", {0, 1, 2, 3, 5}, true}, {4002, "", {7, 8, 9}, true}};
    std::string city;
    EXPECT_EQ(PsResourcesOf(file, &city), expected);
    EXPECT_EQ(city, "Border");
    const Bytes saved = PsSaveIPTC(file, "Elsewhere");
    EXPECT_EQ(PsResourcesOf(saved, &city), expected);
    EXPECT_EQ(city, "Elsewhere");
    EXPECT_EQ(PsSaveIPTC(saved), saved);
  }
}

// A segment whose last resource (odd data) lacks only its pad byte, followed by another Photoshop
// segment: a list of its own when the next segment begins with a resource, so an IPTC save keeps that
// resource as it was; the same segment continued by its pad byte is one list with the next.
TEST(PhotoshopSegments, AListLackingOnlyItsPadByteEndsBeforeTheNextSegmentsResource) {
  Bytes unpadded = PsResource(1028, "", PsIPTC("Odd"));
  ASSERT_EQ(unpadded.back(), 0);
  unpadded.pop_back();
  const std::vector<TPsResource> expected = {{4001, "Cut", {0, 1, 2, 3, 5}, true}, {4002, "", {7, 8, 9}, true}};
  for (const bool padInNext : {false, true}) {
    SCOPED_TRACE(padInNext ? "pad byte in the next segment" : "next segment begins with a resource");
    const Bytes next = padInNext ? testsupport::Cat({Bytes{0}, PsLast}) : PsLast;
    const Bytes file = PsJPEG({PsApp13(testsupport::Cat({PsNamed, unpadded})), PsApp13(next)});
    std::string city;
    EXPECT_EQ(PsResourcesOf(file, &city), expected);
    EXPECT_EQ(city, "Odd");
    const Bytes saved = PsSaveIPTC(file, "Elsewhere");
    EXPECT_EQ(PsResourcesOf(saved, &city), expected);
    EXPECT_EQ(city, "Elsewhere");
    EXPECT_EQ(PsSaveIPTC(saved), saved);
    testsupport::TempDir dir;
    const std::string path = dir.File("saved.jpg");
    testsupport::WriteFile(path, saved);
    EXPECT_EQ(pictest::ToolOn("exiftool -validate -warning -error -a -s3", path), "OK\n");
    EXPECT_EQ(pictest::ToolOn("exiftool -s3 -IPTC:City", path), "Elsewhere\n");
  }
}

// A resource cut short with nothing joined to it: its continuation lies behind a comment or behind
// an APP13 segment of another kind, or was never written. An IPTC save (changing nothing, or the
// city) keeps every byte the file holds of it, and of the continuation; exiv2 reads the IPTC as before.
struct TCutResource {
  const char* Name;
  std::function<Bytes(const Bytes& held, const Bytes& rest)> Layout;  // the segments behind APP0
  bool Continued;
};

void PrintTo(const TCutResource& c, std::ostream* os) { *os << c.Name; }

class CutResource : public ::testing::TestWithParam<TCutResource> {};

constexpr size_t PsCutData = 51200, PsCutHeld = 29988;

TEST_P(CutResource, IsKeptAsTheFileHoldsIt) {
  const TCutResource& c = GetParam();
  const Bytes whole = PsResource(4003, "", PsPattern(PsCutData, 11));
  const size_t held = 12 + PsCutHeld;
  const Bytes first = testsupport::Cat({PsCityIPTC, Bytes(whole.begin(), whole.begin() + long(held))});
  const Bytes rest(whole.begin() + long(held), whole.end());
  const Bytes file = PsJPEG({c.Layout(first, rest)});
  for (const std::string& city : {std::string(), std::string("Elsewhere")}) {
    SCOPED_TRACE(city.empty() ? "no change" : "city set");
    Bytes saved;
    try {
      saved = PsSaveIPTC(file, city);
    } catch (const EWrxExifException& e) {
      ADD_FAILURE() << "refused: " << rtl::ToUtf8(e.Message());
      continue;
    }
    // The resource's header and the bytes held, at the end of the Photoshop segment, and the
    // continuation as it was.
    const Bytes kept(whole.begin(), whole.begin() + long(held));
    EXPECT_NE(std::search(saved.begin(), saved.end(), kept.begin(), kept.end()), saved.end());
    if (c.Continued) {
      EXPECT_NE(std::search(saved.begin(), saved.end(), rest.begin(), rest.end()), saved.end());
    }
    EXPECT_EQ(PsBehindFirstSegment(saved), PsBehindFirstSegment(file));
    std::string read;
    PsResourcesOf(saved, &read);
    EXPECT_EQ(read, city.empty() ? "Border" : city);
    EXPECT_EQ(PsSaveIPTC(saved), saved);
    EXPECT_EQ(PsExiv2(saved), PsExiv2City(city.empty() ? "Border" : city));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CutResource,
    ::testing::Values(
        TCutResource{"ContinuationBehindAComment",
                     [](const Bytes& held, const Bytes& rest) {
                       return testsupport::Cat(
                           {PsApp13(held), PsSegment(0xFE, testsupport::Str("between")), PsApp13(rest)});
                     },
                     true},
        TCutResource{"ContinuationBehindAnotherApp13",
                     [](const Bytes& held, const Bytes& rest) {
                       const Bytes other = testsupport::Str(std::string("Adobe_CM\0\0\1", 11));
                       return testsupport::Cat({PsApp13(held), PsSegment(0xED, other), PsApp13(rest)});
                     },
                     true},
        TCutResource{"ContinuationNeverWritten", [](const Bytes& held, const Bytes&) { return PsApp13(held); }, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A PSD cut short by the end of the file inside a resource (ImageMagick's picture with exiftool's
// IPTC and XMP, and a 51,200-byte resource added at the end of the section, of which the file holds
// 29,988 bytes): an IPTC save keeps the bytes held and the IPTC it sets; saving again writes the same.
TEST(CutResource, InAPsdCutShortIsKeptAsTheFileHoldsIt) {
  Bytes psd = pictest::FixtureBytes("image.psd");
  ASSERT_EQ(psd[26] | psd[27] | psd[28] | psd[29], 0);  // no colour-mode data: the section length is at 30
  const size_t length = (size_t(psd[30]) << 24) | (size_t(psd[31]) << 16) | (size_t(psd[32]) << 8) | psd[33];
  const Bytes whole = PsResource(4003, "", PsPattern(PsCutData, 11));
  psd.insert(psd.begin() + long(34 + length), whole.begin(), whole.end());
  const size_t grown = length + whole.size();
  for (int i = 0; i < 4; ++i) psd[30 + i] = uint8_t(grown >> (24 - 8 * i));
  const size_t held = 12 + PsCutHeld;
  psd.resize(34 + length + held);
  const Bytes kept(whole.begin(), whole.begin() + long(held));
  for (const std::string& city : {std::string(), std::string("Elsewhere")}) {
    SCOPED_TRACE(city.empty() ? "no change" : "city set");
    const Bytes saved = PsSaveIPTC(psd, city);
    ASSERT_GE(saved.size(), kept.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), saved.end() - long(kept.size())));
    TBytesPersist picture(saved);
    TIPTCData iptc;
    ASSERT_TRUE(iptc.LoadFromGraphic(picture));
    EXPECT_EQ(iptc.Keywords(), std::vector<rtl::String>{u"psd"});
    EXPECT_EQ(pictest::A(iptc.City()), city);
    EXPECT_EQ(PsSaveIPTC(saved), saved);
  }
}

// The IPTC itself (or Photoshop's digest of it) cut short with nothing to continue it can be neither
// replaced whole nor kept beside the new IPTC: the save is refused and the file left as it was.
TEST(CutResource, IPTCOrItsDigestRefusesTheSave) {
  for (const uint16_t type : {uint16_t(1028), uint16_t(1061)}) {
    SCOPED_TRACE(type);
    const Bytes whole = PsResource(type, "", type == 1028 ? PsIPTC(std::string(300, 'x')) : PsPattern(16, 1));
    const Bytes file = PsJPEG({PsApp13(testsupport::Cat({PsNamed, Bytes(whole.begin(), whole.end() - 9)}))});
    testsupport::TempDir dir;
    const std::string path = dir.File("cut.jpg");
    testsupport::WriteFile(path, file);
    TIPTCData iptc;
    ASSERT_TRUE(iptc.LoadFromGraphic(rtl::FromUtf8(path)));
    iptc.SetCity(u"Elsewhere");
    EXPECT_THROW(iptc.SaveToGraphic(rtl::FromUtf8(path)), EAdobeResourceCut);
    EXPECT_EQ(testsupport::ReadFile(path), file);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"cut.jpg"});
  }
}

}  // namespace
