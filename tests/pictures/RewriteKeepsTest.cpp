// What a rewrite keeps that it did not mean to change: XMP values in every RDF form the parser reads,
// Photoshop resources spread over several APP13 segments, and maker-note data lying past the maker
// note's declared size. Checked with exiftool and exiv2 reading the file before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using pictest::Output;
using testsupport::Quote;

namespace {

// The lines of a tool's listing, sorted, without those naming any of `skip`.
std::vector<std::string> Lines(const std::string& text, const std::vector<std::string>& skip) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    bool keep = !line.empty();
    for (const std::string& s : skip) keep = keep && line.find(s) == std::string::npos;
    if (keep) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// exiftool's listing of the XMP (one tag a line, structures whole) and exiv2's.
std::string ExiftoolXmp(const std::string& file) {
  return Output("exiftool -G1 -s -a -struct -XMP:All " + Quote(file) + " 2>&1");
}
std::string Exiv2Xmp(const std::string& file) { return Output("exiv2 -px " + Quote(file) + " 2>&1"); }

struct TXmpRewrite {
  const char* Name;
  std::function<void(const std::u16string&)> Edit;
  std::vector<std::string> Changed;  // exiftool's and exiv2's names of what the edit changes
};

class XmpRewrite : public ::testing::TestWithParam<TXmpRewrite> {};

TEST_P(XmpRewrite, KeepsEveryRdfForm) {
  const TXmpRewrite& c = GetParam();
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/xmp-resources.jpg", "edited.jpg");
  const std::string before = ExiftoolXmp(file), before2 = Exiv2Xmp(file);
  ASSERT_NE(before.find("creativecommons.org/licenses/by/4.0/"), std::string::npos) << before;
  ASSERT_NE(before2.find("Xmp.cc.license"), std::string::npos) << before2;
  c.Edit(rtl::FromUtf8(file));
  const std::string after = ExiftoolXmp(file), after2 = Exiv2Xmp(file);
  std::vector<std::string> skip = c.Changed;
  skip.push_back("rdf:about");
  skip.push_back("et:toolkit");
  EXPECT_EQ(Lines(after, skip), Lines(before, skip)) << after;
  EXPECT_EQ(Lines(after2, skip), Lines(before2, skip)) << after2;
  // The packet was written anew, and the resources kept their form.
  TXMPPacket packet;
  ASSERT_TRUE(packet.LoadFromGraphic(rtl::FromUtf8(file)));
  const std::string xml = packet.RawXML();
  EXPECT_NE(xml.find("WrxExifVersion"), std::string::npos);
  EXPECT_NE(xml.find("<cc:license rdf:resource=\"https://creativecommons.org/licenses/by/4.0/\"/>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<rdf:li rdf:resource=\"https://example.org/b\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("rdf:resource=\"https://example.org/people?id=1&amp;v=2\""), std::string::npos) << xml;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, XmpRewrite,
    ::testing::Values(
        TXmpRewrite{"XmpEdit",
                    [](const std::u16string& file) {
                      TXMPPacket p;
                      ASSERT_TRUE(p.LoadFromGraphic(file));
                      p.UpdateProperty(xsXMPBasic, u"Label", xpSimple, u"Edited");
                      p.SaveToGraphic(file);
                    },
                    {"Label"}},
        TXmpRewrite{"ExifEditMirroredIntoXmp",
                    [](const std::u16string& file) {
                      TExifData d;
                      ASSERT_TRUE(d.LoadFromGraphic(file));
                      d.SetCameraMake(u"Other make");  // tiff:Make exists, so the packet changes
                      d.SaveToGraphic(file);
                    },
                    {"Make", "make"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Read from the text: a property element and a list item in resource form hold the URI as their value,
// and a value written later keeps the form.
TEST(XmpResources, ReadAsValuesAndWrittenInTheirForm) {
  TXMPPacket p;
  p.SetRawXML(
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:cc=\"http://creativecommons.org/ns#\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<cc:license rdf:resource=\"https://a.example/l\"/>"
      "<dc:source rdf:resource=\"https://a.example/s\"></dc:source>"
      "<dc:relation><rdf:Seq><rdf:li rdf:resource=\"https://a.example/1\"/><rdf:li>text</rdf:li></rdf:Seq></dc:relation>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>");
  TXMPSchema* cc;
  TXMPSchema* dc;
  TXMPProperty* license;
  TXMPProperty* relation;
  TXMPProperty* source;
  ASSERT_TRUE(p.FindSchema(u"http://creativecommons.org/ns#", cc));
  ASSERT_TRUE(p.FindSchema(xsDublinCore, dc));
  ASSERT_TRUE(cc->FindProperty(u"license", license));
  ASSERT_TRUE(dc->FindProperty(u"relation", relation));
  ASSERT_TRUE(dc->FindProperty(u"source", source));
  EXPECT_EQ(license->Kind(), xpSimple);
  EXPECT_EQ(license->ReadValue(), u"https://a.example/l");
  EXPECT_TRUE(license->ValueIsResource());
  EXPECT_EQ(source->ReadValue(), u"https://a.example/s");
  ASSERT_EQ(relation->SubPropertyCount(), 2);
  EXPECT_TRUE(relation->SubProperties(0)->ValueIsResource());
  EXPECT_FALSE(relation->SubProperties(1)->ValueIsResource());
  EXPECT_EQ(relation->ReadValue(), u"https://a.example/1,text");

  license->WriteValue(u"https://a.example/new?x=1&y=<2>");
  const std::string xml = p.RawXML();
  EXPECT_NE(xml.find("<cc:license rdf:resource=\"https://a.example/new?x=1&amp;y=&lt;2&gt;\"/>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<rdf:li rdf:resource=\"https://a.example/1\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<rdf:li>text</rdf:li>"), std::string::npos) << xml;
  // What is written reads back the same.
  TXMPPacket again;
  again.SetRawXML(xml);
  ASSERT_TRUE(again.FindSchema(u"http://creativecommons.org/ns#", cc));
  ASSERT_TRUE(cc->FindProperty(u"license", license));
  EXPECT_TRUE(license->ValueIsResource());
  EXPECT_EQ(license->ReadValue(), u"https://a.example/new?x=1&y=<2>");
}

// ---------------------------------------------------------------------------------------------
// Photoshop resources over several APP13 segments.

// The APP13 segments of a JPEG file: their data sizes, each checked to start with the Photoshop header.
std::vector<size_t> App13Sizes(const testsupport::Bytes& jpeg) {
  std::vector<size_t> sizes;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    if (jpeg[pos + 1] == 0xED) {
      EXPECT_EQ(std::string(jpeg.begin() + long(pos) + 4, jpeg.begin() + long(pos) + 18), std::string("Photoshop 3.0\0", 14));
      sizes.push_back(length - 2);
    }
    pos += 2 + length;
  }
  return sizes;
}

std::string Exiftool(const std::string& args, const std::string& file) {
  return Output("exiftool " + args + " " + Quote(file) + " 2>&1");
}

TEST(PhotoshopSegments, IptcBehindALargeResourceIsReadAndAnUnchangedSaveKeepsAll) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/photoshop-split.jpg", "split.jpg");
  ASSERT_EQ(App13Sizes(testsupport::ReadFile(file)).size(), 2u);
  const std::string thumbnail = Exiftool("-b -PhotoshopThumbnail", file);
  ASSERT_GT(thumbnail.size(), 65536u);

  TIPTCData iptc;
  ASSERT_TRUE(iptc.LoadFromGraphic(rtl::FromUtf8(file)));
  rtl::TStringList words;
  iptc.GetKeywords(words);
  EXPECT_EQ(words.Items(), (std::vector<rtl::String>{u"first", u"second"}));
  EXPECT_EQ(iptc.City(), u"Splitville");

  iptc.SaveToGraphic(rtl::FromUtf8(file));  // nothing changed
  EXPECT_EQ(Exiftool("-validate -warning -a", file).find("Bad Photoshop"), std::string::npos)
      << Exiftool("-validate -warning -a", file);
  EXPECT_EQ(Exiftool("-s3 -IPTC:Keywords", file), "first, second\n");
  EXPECT_EQ(Exiftool("-b -PhotoshopThumbnail", file), thumbnail);
  const std::vector<size_t> sizes = App13Sizes(testsupport::ReadFile(file));
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 65533u);  // a full segment, the rest behind a header of its own

  TIPTCData changed;
  ASSERT_TRUE(changed.LoadFromGraphic(rtl::FromUtf8(file)));
  words.Clear();
  words.Add(u"third");
  changed.SetKeywords(words);
  changed.SaveToGraphic(rtl::FromUtf8(file));
  EXPECT_EQ(Exiftool("-s3 -IPTC:Keywords", file), "third\n");
  EXPECT_EQ(Exiftool("-b -PhotoshopThumbnail", file), thumbnail);
  EXPECT_NE(Output("exiv2 -pi " + Quote(file) + " 2>&1").find("Iptc.Application2.Keywords                   String      5  third"),
            std::string::npos)
      << Output("exiv2 -pi " + Quote(file) + " 2>&1");
}

// Resource lists of sizes around the segment border: written over as many segments as they need
// (a continuation may hold a single byte; a list's size is even, a segment holds 65,519 bytes of it),
// read back as one list.
TEST(PhotoshopSegments, SplitAtTheSegmentSizeAndJoinedAgain) {
  struct TCase {
    const char* Name;
    int64_t ListSize;  // bytes of all resource blocks
    size_t Segments;
  };
  const TCase cases[] = {{"oneSegment", 65518, 1}, {"oneByteOver", 65520, 2}, {"threeSegments", 2 * 65519 + 8, 3}};
  for (const TCase& c : cases) {
    TIPTCData iptc;
    iptc.SetCity(u"Border");
    auto iptcBlock = CreateAdobeBlock(1028, &iptc);
    const int64_t dataSize = c.ListSize - iptcBlock->TotalSize() - 12;  // "8BIM", type, empty name, size
    ASSERT_EQ(dataSize % 2, 0);
    rtl::TMemoryStream large;
    for (int64_t i = 0; i < dataSize; ++i) {
      const uint8_t b = uint8_t(i * 7);
      large.WriteBuffer(&b, 1);
    }
    auto largeBlock = CreateAdobeBlock(1036, nullptr);
    large.SetPosition(0);
    largeBlock->Data().CopyFrom(large, dataSize);
    ASSERT_EQ(largeBlock->TotalSize() + iptcBlock->TotalSize(), c.ListSize);
    rtl::TMemoryStream jpeg;
    const uint8_t soi[2] = {0xFF, 0xD8}, tail[8] = {0xFF, 0xDB, 0, 4, 1, 2, 0xFF, 0xD9};
    jpeg.WriteBuffer(soi, 2);
    WriteAdobeApp13Segments(jpeg, {largeBlock, iptcBlock});
    jpeg.WriteBuffer(tail, 8);
    EXPECT_EQ(App13Sizes(jpeg.ToBytes()).size(), c.Segments) << c.Name;

    jpeg.SetPosition(0);
    const auto runs = FindAdobeApp13Runs(jpeg);
    ASSERT_EQ(runs.size(), 1u) << c.Name;
    EXPECT_EQ(runs[0].Offset, 2);
    EXPECT_EQ(runs[0].End, jpeg.Size() - 8);
    std::vector<int64_t> blocks;
    auto e = runs[0].Joined->GetEnumerator();
    while (e->MoveNext()) {
      EXPECT_TRUE(e->Current()->LoadedCleanly());
      blocks.push_back(e->Current()->Data().Size());
    }
    EXPECT_EQ(blocks, (std::vector<int64_t>{dataSize, iptcBlock->Data().Size()})) << c.Name;
    TIPTCData back;
    jpeg.SetPosition(0);
    ASSERT_TRUE(back.LoadFromGraphic(jpeg));
    EXPECT_EQ(back.City(), u"Border") << c.Name;
  }
}

// ---------------------------------------------------------------------------------------------
// Maker-note data past the maker note's declared size (exiv2's bug 876 layout): tag 0x4027's five
// LONGs run 12 bytes past the end that tag 37500 declares, and a GPS directory follows.

std::string Canon4027(const std::string& file) { return Exiftool("-u -s3 -Canon:Canon_0x4027", file); }

struct TMakerNoteSave {
  const char* Name;
  std::function<void(TExifData&)> Edit;
};

class MakerNotePastItsSize : public ::testing::TestWithParam<TMakerNoteSave> {};

TEST_P(MakerNotePastItsSize, EveryExifSaveKeepsTheBytesItsEntriesReach) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/makernote-past-size.jpg", "canon.jpg");
  const std::string before = Canon4027(file);
  ASSERT_EQ(before, "286331153 572662306 858993459 1145324612 1431655765\n");
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
  GetParam().Edit(d);
  d.SaveToGraphic(rtl::FromUtf8(file));
  EXPECT_EQ(Canon4027(file), before);
  EXPECT_EQ(Exiftool("-s3 -Canon:CanonFirmwareVersion", file), "Firmware 1.0.0\n");
  EXPECT_EQ(Exiftool("-s3 -n -GPS:GPSLatitude", file), "35.6581666666667\n");
  EXPECT_EQ(Exiftool("-validate -warning -a", file).find("Bad"), std::string::npos) << Exiftool("-validate -warning -a", file);
  // Read again by us: the saved file keeps the bytes through a second save.
  TExifData again;
  ASSERT_TRUE(again.LoadFromGraphic(rtl::FromUtf8(file)));
  again.SetSoftware(u"Second save");
  again.SaveToGraphic(rtl::FromUtf8(file));
  EXPECT_EQ(Canon4027(file), before);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, MakerNotePastItsSize,
    ::testing::Values(TMakerNoteSave{"NoChange", [](TExifData&) {}},
                      TMakerNoteSave{"UnrelatedTag", [](TExifData& d) { d.SetSoftware(u"Someone else"); }},
                      // A Details section that grows past the maker note is laid out after its data.
                      TMakerNoteSave{"GrowingSections",
                                     [](TExifData& d) {
                                       d.Sections(esDetails).SetStringValue(42036, std::u16string(300, u'x'));  // LensModel
                                       d.SetImageDescription(std::u16string(200, u'y'));
                                     }}),
    [](const auto& info) { return std::string(info.param.Name); });

// A maker note that can no longer stay where it was (it grew) while its entries reach past its size:
// the save is refused and the file stays as it was.
TEST(MakerNotePastItsSize, ThatCannotStayInPlaceRefusesTheSave) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/makernote-past-size.jpg", "canon.jpg");
  const testsupport::Bytes original = testsupport::ReadFile(file);
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
  TExifTag* note = d.Sections(esDetails).Find(ttMakerNote);
  ASSERT_NE(note, nullptr);
  std::vector<uint8_t> grown(note->DataBytes(), note->DataBytes() + note->DataSize());
  grown.resize(grown.size() + 4, 0);
  note->UpdateData(note->DataType(), static_cast<int32_t>(grown.size()), grown.data());
  EXPECT_THROW(d.SaveToGraphic(rtl::FromUtf8(file)), EMakerNoteDataNotKept);
  EXPECT_EQ(testsupport::ReadFile(file), original);
}

}  // namespace
