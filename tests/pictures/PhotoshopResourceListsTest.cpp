// One rule for every writer of Photoshop resource lists (EXIF, IPTC and XMP saves, into JPEG APP13
// segments and PSD files): a resource cut short is never written back shorter (kept as the file holds
// it, or the save is refused when the save replaces it), a whole empty resource is a resource, a last
// resource whose odd data lacks its pad byte is written back padded (as exiftool writes it), and bytes
// behind the last whole resource are kept. Checked with exiftool and exiv2 reading the saved files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

namespace {

using namespace pictures;
using pictest::Bytes;

Bytes Resource(uint16_t type, const Bytes& data, bool pad = true) {
  return pictest::PhotoshopResource(type, "", data, pad);
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + seed);
  return b;
}

// IPTC with the record version and keywords of the given text (an odd size for an odd text).
Bytes Iptc(const std::string& keyword) {
  Bytes b = {0x1C, 2, 0, 0, 2, 0, 4, 0x1C, 2, 25, 0, uint8_t(keyword.size())};
  b.insert(b.end(), keyword.begin(), keyword.end());
  return b;
}

uint32_t BigEndian32(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// A PSD fixture (no colour-mode data, so its resource section length is at byte 30) with `extra`
// appended to its resource list; `cutTo` cuts the file that many bytes behind the old list's end.
Bytes PsdWith(const std::string& fixture, const Bytes& extra, size_t cutTo = SIZE_MAX) {
  Bytes psd = pictest::FixtureBytes(fixture);
  EXPECT_EQ(BigEndian32(psd, 26), 0u);
  const uint32_t length = BigEndian32(psd, 30);
  psd.insert(psd.begin() + 34 + length, extra.begin(), extra.end());
  const uint32_t grown = length + uint32_t(extra.size());
  for (int i = 0; i < 4; ++i) psd[30 + i] = uint8_t(grown >> (24 - 8 * i));
  if (cutTo != SIZE_MAX) psd.resize(34 + length + cutTo);
  return psd;
}

// The resource list of a PSD (up to the end of the file) or of a JPEG's first Photoshop segment.
Bytes ResourceList(const Bytes& file) {
  if (file.size() > 34 && file[0] == '8') {
    const size_t end = std::min<size_t>(file.size(), 34 + BigEndian32(file, 30));
    return Bytes(file.begin() + 34, file.begin() + long(end));
  }
  size_t pos = 2;
  while (pos + 4 <= file.size() && file[pos] == 0xFF && file[pos + 1] != 0xDA) {
    const size_t length = (size_t(file[pos + 2]) << 8) | file[pos + 3];
    if (file[pos + 1] == 0xED) return Bytes(file.begin() + long(pos) + 18, file.begin() + long(pos) + 2 + long(length));
    pos += 2 + length;
  }
  return {};
}

bool EndsWith(const Bytes& b, const Bytes& tail) {
  return b.size() >= tail.size() && std::equal(tail.begin(), tail.end(), b.end() - long(tail.size()));
}

// ---------------------------------------------------------------------------------------------
// EXIF into a PSD.

struct TPsdExifCase {
  const char* Name;
  Bytes Extra;           // appended to exif.psd's resource list
  size_t CutTo;          // the file ends this many bytes behind the old list (SIZE_MAX: not cut)
  bool Refused;          // the save replaces what is cut: refused, the file left as it was
  Bytes KeptAtEnd;       // else: the resource list (as far as the file holds it) ends with these bytes
};
void PrintTo(const TPsdExifCase& c, std::ostream* os) { *os << c.Name; }

class PsdExifSave : public ::testing::TestWithParam<TPsdExifCase> {};

TEST_P(PsdExifSave, KeepsOrRefusesWhatCannotBeReplacedWhole) {
  const TPsdExifCase& c = GetParam();
  const Bytes original = PsdWith("exif.psd", c.Extra, c.CutTo);
  for (const bool artist : {false, true}) {
    SCOPED_TRACE(artist ? "Artist set" : "no change");
    testsupport::TempDir dir;
    const std::string path = dir.File("picture.psd");
    testsupport::WriteFile(path, original);
    const std::string pixels = c.CutTo == SIZE_MAX ? pictest::ToolOn("identify -format %#", path) : "";
    // The peers read what they read of the original (neither reads a cut PSD, exiv2 no list with
    // bytes behind its last resource).
    const bool exiftoolReads = pictest::ToolOn("exiftool -s3 -Model", path) == "PSD Cam\n";
    const bool exiv2Reads = pictest::ToolOn("exiv2 -pa", path).find("PSD Cam") != std::string::npos;
    TExifData d;
    ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(path)));
    ASSERT_EQ(d.CameraModel(), u"PSD Cam");
    if (artist) d.Sections(esGeneral).SetStringValue(315, u"Someone");
    if (c.Refused) {
      EXPECT_THROW(d.SaveToGraphic(rtl::FromUtf8(path)), EAdobeResourceCut);
      EXPECT_EQ(testsupport::ReadFile(path), original);
      EXPECT_EQ(dir.List(), std::vector<std::string>{"picture.psd"});
      continue;
    }
    d.SaveToGraphic(rtl::FromUtf8(path));
    const Bytes saved = testsupport::ReadFile(path);
    EXPECT_TRUE(EndsWith(ResourceList(saved), c.KeptAtEnd));
    if (exiftoolReads) {
      EXPECT_EQ(pictest::ToolOn("exiftool -s3 -Model -Artist", path), artist ? "PSD Cam\nSomeone\n" : "PSD Cam\n");
    }
    if (exiv2Reads) {
      EXPECT_NE(pictest::ToolOn("exiv2 -pa", path).find("PSD Cam"), std::string::npos);
    }
    TExifData back;
    ASSERT_TRUE(back.LoadFromGraphic(rtl::FromUtf8(path)));
    EXPECT_EQ(back.CameraModel(), u"PSD Cam");
    EXPECT_EQ(back.Sections(esGeneral).GetStringValue(315), artist ? u"Someone" : u"");
    if (!pixels.empty()) {
      EXPECT_EQ(pictest::ToolOn("identify -format %#", path), pixels);
    }
    // A second save writes the same bytes.
    TExifData again;
    ASSERT_TRUE(again.LoadFromGraphic(rtl::FromUtf8(path)));
    again.SaveToGraphic(rtl::FromUtf8(path));
    EXPECT_EQ(testsupport::ReadFile(path), saved);
  }
}

const Bytes CutOther = Resource(4003, Pattern(30000, 5));
const Bytes CutExif = Resource(1058, Pattern(30000, 6));

INSTANTIATE_TEST_SUITE_P(
    Layouts, PsdExifSave,
    ::testing::Values(
        // 15,000 of 30,000 data bytes held: kept as the file holds them.
        TPsdExifCase{"CutInsideAResource", CutOther, 12 + 15000, false, Bytes(CutOther.begin(), CutOther.begin() + 12 + 15000)},
        // An EXIF or XMP resource cut short can be neither replaced whole nor kept beside the new one.
        TPsdExifCase{"CutExifResource", CutExif, 12 + 15000, true, {}},
        TPsdExifCase{"CutXmpResource", Resource(1060, Pattern(300, 7)), 12 + 100, true, {}},
        TPsdExifCase{"EmptyResourceAtTheEnd", Resource(4000, {}), SIZE_MAX, false, Resource(4000, {})},
        TPsdExifCase{"EmptyIptcAtTheEnd", Resource(1028, {}), SIZE_MAX, false, Resource(1028, {})},
        TPsdExifCase{"BytesBehindTheLastResource", Bytes{'8', 'B', 'I', 'M', 0x0F}, SIZE_MAX, false,
                     Bytes{'8', 'B', 'I', 'M', 0x0F}},
        TPsdExifCase{"UnpaddedLastResource", Resource(4001, Pattern(9, 8), false), SIZE_MAX, false,
                     Resource(4001, Pattern(9, 8))}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// IPTC and XMP saves over lists that end in an empty resource or in an odd resource without its pad.

enum class TContainer { Jpeg, Psd };
enum class TSaver { Iptc, Xmp };

struct TListCase {
  const char* Name;
  TContainer Container;
  TSaver Saver;
  Bytes List;  // the resources
  Bytes KeptAtEnd;
};
void PrintTo(const TListCase& c, std::ostream* os) { *os << c.Name; }

Bytes InContainer(TContainer container, const Bytes& list) {
  if (container == TContainer::Psd) {
    Bytes psd = PsdWith("image.psd", {});
    const uint32_t length = BigEndian32(psd, 30);
    psd.erase(psd.begin() + 34, psd.begin() + 34 + length);
    psd.insert(psd.begin() + 34, list.begin(), list.end());
    for (int i = 0; i < 4; ++i) psd[30 + i] = uint8_t(list.size() >> (24 - 8 * i));
    return psd;
  }
  const Bytes plain = pictest::FixtureBytes("plain.jpg");
  Bytes body = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  body.insert(body.end(), list.begin(), list.end());
  const size_t n = body.size() + 2;
  Bytes out(plain.begin(), plain.begin() + 20);
  out.insert(out.end(), {0xFF, 0xED, uint8_t(n >> 8), uint8_t(n)});
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), plain.begin() + 20, plain.end());
  return out;
}

class EmptyAndUnpaddedResources : public ::testing::TestWithParam<TListCase> {};

TEST_P(EmptyAndUnpaddedResources, SaveAsExiftoolSavesThem) {
  const TListCase& c = GetParam();
  const Bytes original = InContainer(c.Container, c.List);
  testsupport::TempDir dir;
  const std::string path = dir.File(c.Container == TContainer::Psd ? "picture.psd" : "picture.jpg");
  testsupport::WriteFile(path, original);
  const std::string pixels = pictest::ToolOn("identify -format %#", path);
  const bool exiv2ReadsIptc = pictest::ToolOn("exiv2 -pi", path).find("Iptc.Application2") != std::string::npos;
  if (c.Saver == TSaver::Iptc) {
    TIPTCData iptc;
    ASSERT_TRUE(iptc.LoadFromGraphic(rtl::FromUtf8(path)));
    iptc.SetCity(u"Elsewhere");
    iptc.SaveToGraphic(rtl::FromUtf8(path));
    EXPECT_EQ(pictest::ToolOn("exiftool -s3 -IPTC:City", path), "Elsewhere\n");
    if (exiv2ReadsIptc) {
      EXPECT_NE(pictest::ToolOn("exiv2 -pi", path).find("Elsewhere"), std::string::npos);
    }
    TIPTCData back;
    ASSERT_TRUE(back.LoadFromGraphic(rtl::FromUtf8(path)));
    EXPECT_EQ(back.City(), u"Elsewhere");
  } else {
    TXMPPacket xmp;
    ASSERT_TRUE(xmp.LoadFromGraphic(rtl::FromUtf8(path)));
    xmp.UpdateProperty(xsXMPBasic, u"Label", xpSimple, u"Edited");
    xmp.SaveToGraphic(rtl::FromUtf8(path));
    EXPECT_EQ(pictest::ToolOn("exiftool -s3 -XMP:Label", path), "Edited\n");
  }
  const Bytes saved = testsupport::ReadFile(path);
  EXPECT_TRUE(EndsWith(ResourceList(saved), c.KeptAtEnd));
  const std::string problems = pictest::ToolOn("exiftool -validate -error -warning -a -s3", path);
  EXPECT_EQ(problems.find("rror"), std::string::npos) << problems;
  EXPECT_EQ(problems.find("Bad"), std::string::npos) << problems;
  EXPECT_EQ(pictest::ToolOn("identify -format %#", path), pixels);
}

const Bytes CityIptc = Resource(1028, Iptc("abc"));
const Bytes OddIptc = Resource(1028, Iptc("abcd"), false);  // 17 bytes, no pad
const Bytes OddOther = Resource(3000, Pattern(5, 9), false);

INSTANTIATE_TEST_SUITE_P(
    Layouts, EmptyAndUnpaddedResources,
    ::testing::Values(
        TListCase{"JpegIptcSaveEmptyIptcAtTheEnd", TContainer::Jpeg, TSaver::Iptc,
                  testsupport::Cat({CityIptc, Resource(1005, Bytes(16, 0)), Resource(1028, {})}), Resource(1028, {})},
        TListCase{"PsdIptcSaveEmptyIptcAtTheEnd", TContainer::Psd, TSaver::Iptc,
                  testsupport::Cat({CityIptc, Resource(1005, Bytes(16, 0)), Resource(1028, {})}), Resource(1028, {})},
        TListCase{"PsdXmpSaveEmptyXmpAtTheEnd", TContainer::Psd, TSaver::Xmp,
                  testsupport::Cat({Resource(1005, Bytes(16, 0)), Resource(1060, {})}), Resource(1060, {})},
        TListCase{"JpegIptcSaveEmptyXmpAtTheEnd", TContainer::Jpeg, TSaver::Iptc,
                  testsupport::Cat({CityIptc, Resource(1060, {})}), Resource(1060, {})},
        TListCase{"JpegIptcSaveUnpaddedIptc", TContainer::Jpeg, TSaver::Iptc,
                  testsupport::Cat({Resource(1005, Bytes(16, 0)), OddIptc}), Resource(1005, Bytes(16, 0))},
        TListCase{"JpegIptcSaveUnpaddedOther", TContainer::Jpeg, TSaver::Iptc, testsupport::Cat({CityIptc, OddOther}),
                  Resource(3000, Pattern(5, 9))},
        TListCase{"PsdIptcSaveUnpaddedIptc", TContainer::Psd, TSaver::Iptc,
                  testsupport::Cat({Resource(1005, Bytes(16, 0)), OddIptc}), Resource(1005, Bytes(16, 0))},
        TListCase{"PsdXmpSaveUnpaddedOther", TContainer::Psd, TSaver::Xmp, testsupport::Cat({CityIptc, OddOther}),
                  Resource(3000, Pattern(5, 9))}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// A PSD cut at every byte of the resources appended to its list (an IPTC resource, an empty one, an
// XMP resource, an odd one): every save either keeps what the file holds behind the last whole
// resource, byte for byte, or is refused because that begins a resource the save replaces; a second
// save keeps it too.
enum class TWriter { Exif, Iptc, Xmp };

Bytes SaveWith(TWriter writer, const Bytes& file) {
  TBytesPersist picture(file);
  switch (writer) {
    case TWriter::Exif: {
      TExifData d;
      EXPECT_TRUE(d.LoadFromGraphic(picture));
      d.SaveToGraphic(picture);
      break;
    }
    case TWriter::Iptc: {
      TIPTCData iptc;
      EXPECT_TRUE(iptc.LoadFromGraphic(picture));
      iptc.SetCity(u"Elsewhere");
      iptc.SaveToGraphic(picture);
      break;
    }
    case TWriter::Xmp: {
      TXMPPacket xmp;
      EXPECT_TRUE(xmp.LoadFromGraphic(picture));
      xmp.UpdateProperty(xsXMPBasic, u"Label", xpSimple, u"Edited");
      xmp.SaveToGraphic(picture);
      break;
    }
  }
  return picture.Bytes;
}

TEST(PsdCutAtEveryByte, SavesKeepWhatIsHeldOrRefuse) {
  const std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
      "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='2'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  const std::vector<Bytes> appended = {Resource(1028, Iptc("abc")), Resource(4000, {}),
                                       Resource(1060, Bytes(packet.begin(), packet.end())), Resource(4001, Pattern(9, 3))};
  Bytes all;
  for (const Bytes& r : appended) all.insert(all.end(), r.begin(), r.end());
  const Bytes whole = PsdWith("exif.psd", all);
  const size_t listStart = 34 + BigEndian32(pictest::FixtureBytes("exif.psd"), 30);
  // Where each appended resource starts in the file, and its number.
  std::vector<size_t> starts;
  size_t at = listStart;
  for (const Bytes& r : appended) {
    starts.push_back(at);
    at += r.size();
  }
  const size_t end = at;
  int refused = 0, kept = 0;
  for (size_t cut = listStart + 1; cut < end; ++cut) {
    const Bytes file(whole.begin(), whole.begin() + long(cut));
    size_t k = 0;
    while (k + 1 < starts.size() && starts[k + 1] <= cut) ++k;
    const Bytes& r = appended[k];
    // (Cut before the pad byte of an odd resource, it is cut too: the file ends inside its section.)
    const Bytes held = cut == starts[k] ? Bytes() : Bytes(whole.begin() + long(starts[k]), whole.begin() + long(cut));
    const uint16_t type = uint16_t((r[4] << 8) | r[5]);
    for (const TWriter writer : {TWriter::Exif, TWriter::Iptc, TWriter::Xmp}) {
      const bool typeKnown = held.size() >= 6;
      const bool replaced = typeKnown && (writer == TWriter::Exif   ? type == 1058 || type == 1060
                                          : writer == TWriter::Iptc ? type == 1028 || type == 1061
                                                                    : type == 1060);
      SCOPED_TRACE("cut at " + std::to_string(cut) + ", writer " + std::to_string(int(writer)));
      Bytes saved;
      try {
        saved = SaveWith(writer, file);
      } catch (const EAdobeResourceCut&) {
        EXPECT_TRUE(replaced);
        ++refused;
        continue;
      } catch (const rtl::Exception& e) {
        ADD_FAILURE() << rtl::ToUtf8(e.Message());
        continue;
      }
      EXPECT_FALSE(replaced);
      ++kept;
      EXPECT_TRUE(EndsWith(saved, held));
      // Saving again keeps it again (the EXIF and IPTC saves write the very same bytes; the XMP packet
      // is written anew from what it read).
      Bytes again;
      try {
        again = SaveWith(writer, saved);
      } catch (const rtl::Exception& e) {
        ADD_FAILURE() << "saving again: " << rtl::ToUtf8(e.Message());
        continue;
      }
      EXPECT_TRUE(EndsWith(again, held));
      if (writer != TWriter::Xmp) {
        EXPECT_EQ(again, saved);
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(kept, 0);
}

}  // namespace
