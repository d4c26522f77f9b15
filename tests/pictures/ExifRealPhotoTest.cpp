// EXIF, IPTC and XMP on the layouts real photos have and other tools read: a Canon maker note kept
// through an edit of Make, SLONG pointers, UTF-8 text, a damaged XMP packet, a stale IPTC digest, a
// file cut inside its header segments; the section enumerator and the named typed properties, checked
// against exiftool and exiv2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using pictest::A;
using pictest::Output;
using pictest::U;
using testsupport::Quote;

namespace {
std::string FixturePath(const std::string& name) { return testsupport::Fixture("pictures/" + name); }
std::string Pair(TTiffLongWordFraction f) { return std::to_string(f.Numerator) + "/" + std::to_string(f.Denominator); }

// One exiftool value (-s3: the value alone), "" when absent.
std::string Exiftool(const std::string& args, const std::string& file) {
  std::string out = Output("exiftool -s3 " + args + " " + Quote(file));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// exiftool's warnings (validation included), one a line.
std::string Warnings(const std::string& file) { return Output("exiftool -validate -warning -a -s3 " + Quote(file)); }

// What exiv2 complains of while it reads every tag ("" when nothing).
std::string Exiv2Complaints(const std::string& file) {
  std::string out;
  testsupport::Run("exiv2 -pa " + Quote(file) + " 2>&1 >/dev/null", &out);
  return out;
}

// The bytes of the first APP1 segment whose data begins with the text.
rtl::Bytes App1Starting(const std::string& file, const std::string& lead) {
  rtl::TMemoryStream s;
  s.LoadFromFile(U(file));
  auto parser = JPEGHeader(&s, JPEGMarkers({jm::APP1}));
  while (parser->MoveNext()) {
    auto& d = parser->Current()->Data();
    const auto* p = static_cast<const uint8_t*>(d.Memory());
    if (d.Size() >= static_cast<int64_t>(lead.size()) && std::equal(lead.begin(), lead.end(), p))
      return rtl::Bytes(p, p + d.Size());
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// A Canon maker note is recognised by Make; changing Make must neither lose it nor fail the save.
TEST(ExifRealPhoto, CanonMakerNoteSurvivesAnEditOfMake) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/canon-makernote.jpg");
  const std::string warningsBefore = Warnings(file);
  const std::string noteBefore = Output("exiv2 -pv -K Exif.Photo.MakerNote " + Quote(file));
  ASSERT_NE(noteBefore, "");
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  EXPECT_EQ(d.MakerNoteType(), &TCanonMakerNote);
  d.SetCameraMake(u"Canon Inc.");
  d.SetCameraModel(u"Edited model");
  // The maker note read before the edit is still there, with Canon's tags.
  EXPECT_EQ(d.MakerNoteType(), &TCanonMakerNote);
  EXPECT_EQ(A(d.MakerNote().TagAsString(6)), "Canon EOS FIXTURE");
  EXPECT_EQ(d[esMakerNote].Count(), 4);
  ASSERT_NO_THROW(d.SaveToGraphic(U(file)));

  EXPECT_EQ(Exiftool("-IFD0:Make", file), "Canon Inc.");
  EXPECT_EQ(Exiftool("-IFD0:Model", file), "Edited model");
  EXPECT_EQ(Warnings(file), warningsBefore);
  EXPECT_EQ(Exiv2Complaints(file), "");
  // The maker note's bytes are where and what they were, so exiv2 reads the same note.
  EXPECT_EQ(Output("exiv2 -pv -K Exif.Photo.MakerNote " + Quote(file)), noteBefore);
  EXPECT_EQ(pictest::PixelDifference(file, FixturePath("canon-makernote.jpg")), 0);
  TExifData again;
  ASSERT_TRUE(again.LoadFromGraphic(U(file)));
  EXPECT_EQ(A(again.MakerNote().TagAsString(7)), "Firmware 1.0.0");
}

// Changing Make before the maker note was ever looked at, then asking for it, also gives the note.
TEST(ExifRealPhoto, MakerNoteAskedForAfterTheEdit) {
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(FixturePath("canon-makernote.jpg"))));
  d.SetCameraMake(u"");
  EXPECT_EQ(d.CameraMake(), u"");
  EXPECT_EQ(A(d.MakerNote().TagAsString(6)), "Canon EOS FIXTURE");
}

// ---------------------------------------------------------------------------------------------
// Fujifilm stores the GPS pointer and Orientation as SLONG.
class SignedLongPointers : public ::testing::TestWithParam<const char*> {};

TEST_P(SignedLongPointers, GpsAndOrientationRead) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + GetParam());
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  EXPECT_EQ(d.Orientation(), toRightTop);
  EXPECT_EQ(Exiftool("-n -Orientation", file), "6");
  EXPECT_EQ(d.GPSLatitude().Direction(), ltNorth);
  EXPECT_EQ(d.GPSLatitude().Degrees().Numerator, 35u);
  EXPECT_EQ(Pair(d.GPSLatitude().Seconds()), "2940/100");
  EXPECT_EQ(d.GPSLongitude().Minutes().Numerator, 44u);
  EXPECT_EQ(d.GPSVersion().Major(), 2);
  EXPECT_EQ(d.GPSVersion().Minor(), 3);

  // Saved, the pointer becomes a LONG and others still find the GPS directory.
  d.SetCameraModel(u"X-EDITED");
  d.SaveToGraphic(U(file));
  EXPECT_EQ(Exiftool("-n -GPS:GPSLatitude", file), Exiftool("-n -GPS:GPSLatitude", FixturePath(GetParam())));
  EXPECT_EQ(Exiftool("-n -GPS:GPSLongitude", file), Exiftool("-n -GPS:GPSLongitude", FixturePath(GetParam())));
  EXPECT_NE(Output("exiv2 -pv -K Exif.GPSInfo.GPSLatitude " + Quote(file)), "");
  EXPECT_EQ(Exiftool("-n -Orientation", file), "6");
  EXPECT_EQ(Exiftool("-IFD0:Model", file), "X-EDITED");
  EXPECT_EQ(Exiv2Complaints(file), "");
  EXPECT_EQ(Warnings(file), Warnings(FixturePath(GetParam())));
  TExifData again;
  ASSERT_TRUE(again.LoadFromGraphic(U(file)));
  EXPECT_EQ(again.GPSLatitude().Degrees().Numerator, 35u);
  EXPECT_EQ(again.Orientation(), toRightTop);
}

INSTANTIATE_TEST_SUITE_P(Fujifilm, SignedLongPointers,
                         ::testing::Values("slong-pointers-ii.jpg", "slong-pointers-mm.jpg"),
                         [](const auto& info) { return testsupport::TestName(info.param); });

// ---------------------------------------------------------------------------------------------
// ASCII tags holding UTF-8 read as UTF-8; other bytes stay Windows-1252.
TEST(ExifRealPhoto, AsciiTagsDecodeUtf8AndElseWindows1252) {
  const std::string file = FixturePath("text-charsets.jpg");
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  EXPECT_EQ(A(d.Author()), "Photographer’s name");
  EXPECT_EQ(A(d.Author()), Exiftool("-Artist", file));
  EXPECT_EQ(A(d.ImageDescription()), "Café ünïcode");
  EXPECT_EQ(A(d[esGeneral].Find(270)->AsString()), "Café ünïcode");
  EXPECT_EQ(A(d.Copyright()), "© Müller");
  EXPECT_EQ(A(d.Copyright()), Exiftool("-charset exif=cp1252 -Copyright", file));
}

// With EnforceASCII off, what a setter writes reads back as it was: Windows-1252 where that holds the
// text and does not read as UTF-8, else UTF-8.
TEST(ExifRealPhoto, AsciiTagTextWrittenReadsBack) {
  TExifData d;
  d.EnforceASCII = false;
  const struct {
    const char* Text;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"Müller", {'M', 0xFC, 'l', 'l', 'e', 'r', 0}},
      {"Пётр", {0xD0, 0x9F, 0xD1, 0x91, 0xD1, 0x82, 0xD1, 0x80, 0}},
      {"Ã©", {0xC3, 0x83, 0xC2, 0xA9, 0}},  // its Windows-1252 bytes C3 A9 would read as "é"
  };
  for (const auto& c : cases) {
    d.SetCameraModel(U(c.Text));
    EXPECT_EQ(A(d.CameraModel()), c.Text);
    TExifTag* tag = d[esGeneral].Find(272);
    EXPECT_EQ(std::vector<uint8_t>(tag->DataBytes(), tag->DataBytes() + tag->DataSize()), c.Bytes) << c.Text;
  }
}

// ---------------------------------------------------------------------------------------------
// A damaged XMP packet stays as it is and the EXIF edits go ahead.
TEST(ExifRealPhoto, DamagedXmpPacketDoesNotBlockExifEdits) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/bad-xmp.jpg");
  const rtl::Bytes xmpBefore = App1Starting(file, "http://ns.adobe.com/xap/1.0/");
  ASSERT_FALSE(xmpBefore.empty());
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  ASSERT_NO_THROW({
    d.SetCameraMake(u"Edited make");
    d.SetFNumber({4, 1});
    d.SetDateTimeOriginal(rtl::EncodeDateTime(2023, 4, 5, 6, 7, 8, 0));
    EXPECT_EQ(d.UserRating(), urUndefined);  // looks into the XMP packet when the tag is missing
    d.SetExposureBiasValue({-2, 3});
    d.SetTitle(u"Edited title");
    d.Flash().SetFired(true);
  });
  // The packet is still the damaged one: it neither parses nor was replaced by an empty one.
  EXPECT_THROW(d.XMPPacket().SchemaCount(), EInvalidXMPPacket);
  EXPECT_FALSE(d.XMPPacket().Empty());
  d.SaveToGraphic(U(file));
  EXPECT_EQ(Exiftool("-IFD0:Make", file), "Edited make");
  EXPECT_EQ(Exiftool("-ExifIFD:FNumber", file), "4.0");
  EXPECT_EQ(Exiftool("-ExifIFD:DateTimeOriginal", file), "2023:04:05 06:07:08");
  EXPECT_EQ(App1Starting(file, "http://ns.adobe.com/xap/1.0/"), xmpBefore);
  EXPECT_EQ(Warnings(file), Warnings(FixturePath("bad-xmp.jpg")));
  EXPECT_EQ(pictest::PixelDifference(file, FixturePath("bad-xmp.jpg")), 0);
}

// ---------------------------------------------------------------------------------------------
// New IPTC leaves no stale Photoshop digest behind.
class IPTCDigest : public ::testing::TestWithParam<const char*> {};

TEST_P(IPTCDigest, WritingIptcLeavesNoStaleDigest) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + GetParam());
  ASSERT_NE(Exiftool("-Photoshop:IPTCDigest", file), "");
  TIPTCData iptc;
  ASSERT_TRUE(iptc.LoadFromGraphic(U(file)));
  iptc.SetCity(u"Elsewhere");
  iptc.SaveToGraphic(U(file));
  EXPECT_EQ(Exiftool("-IPTC:City", file), "Elsewhere");
  EXPECT_EQ(Exiftool("-IPTC:Keywords", file), "alpha");
  const std::string warnings = Warnings(file);
  EXPECT_EQ(warnings.find("IPTCDigest"), std::string::npos) << warnings;
  EXPECT_EQ(Exiv2Complaints(file), "");
  EXPECT_NE(Output("exiv2 -pi " + Quote(file)).find("Elsewhere"), std::string::npos);
  EXPECT_EQ(pictest::PixelDifference(file, FixturePath(GetParam())), 0);
  const std::string digest = Exiftool("-Photoshop:IPTCDigest", file);
  EXPECT_TRUE(digest.empty() || digest == Exiftool("-CurrentIPTCDigest", file)) << digest;
}

INSTANTIATE_TEST_SUITE_P(Pictures, IPTCDigest,
                         ::testing::Values("iptc-digest.jpg", "iptc-digest.psd", "iptc-digest.tif"),
                         [](const auto& info) { return testsupport::TestName(info.param); });

// ---------------------------------------------------------------------------------------------
// A JPEG cut inside one of its header segments keeps the EXIF of the whole segments before the cut.
TEST(ExifRealPhoto, JpegCutInsideHeaderSegmentsKeepsItsExif) {
  const rtl::Bytes whole = pictest::FixtureBytes("exif-ii.jpg");
  // Segment starts (marker positions) up to the start of scan.
  std::vector<size_t> starts;
  for (size_t at = 2; at + 4 <= whole.size() && whole[at] == 0xFF;) {
    starts.push_back(at);
    if (whole[at + 1] == jm::SOS) break;
    at += 2 + (size_t{whole[at + 2]} << 8 | whole[at + 3]);
  }
  ASSERT_GE(starts.size(), 5u);
  ASSERT_EQ(whole[starts[1] + 1], jm::APP1);
  testsupport::TempDir dir;
  std::map<std::string, std::pair<std::string, std::string>> ours;  // file name: our make and model
  std::string files;
  for (size_t i = 1; i < starts.size(); ++i) {
    for (size_t cut : {starts[i] + 1, starts[i] + 3, starts[i] + 5}) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const std::string name = "cut" + std::to_string(cut) + ".jpg";
      const std::string file = dir.File(name);
      files += " " + Quote(file);
      testsupport::WriteFile(file, rtl::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      TExifData d;
      bool loaded = false;
      ASSERT_NO_THROW(loaded = d.LoadFromGraphic(U(file)));
      EXPECT_TRUE(loaded);
      const bool exifWhole = i >= 2;  // the cut lies past the EXIF segment
      EXPECT_EQ(d.CameraMake(), exifWhole ? u"Ardune" : u"");
      EXPECT_EQ(d.MetadataInSource().Contains(mkExif), exifWhole);
      if (exifWhole) {
        EXPECT_EQ(A(d.CameraModel()), "Fixture Cam");
        EXPECT_EQ(d.GPSLatitude().Degrees().Numerator, 51u);
      }
      ours[name] = {A(d.CameraMake()), A(d.CameraModel())};
    }
  }
  // Where exiftool reads the EXIF, it reads what we read. One run of exiftool reads every cut: a line
  // "name<TAB>make<TAB>model" each, "-" for a value it does not find.
  int checkedAgainstExiftool = 0;
  std::string table;  // (its exit status tells of damaged files only)
  testsupport::Run("exiftool -T -f -FileName -IFD0:Make -IFD0:Model" + files + " 2>/dev/null", &table);
  std::istringstream lines(table);
  size_t read = 0;
  for (std::string line; std::getline(lines, line); ++read) {
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos) << line;
    const std::string name = line.substr(0, tab1), make = line.substr(tab1 + 1, tab2 - tab1 - 1);
    SCOPED_TRACE(name);
    ASSERT_EQ(ours.count(name), 1u);
    if (make != "-") {
      EXPECT_EQ(ours[name].first, make);
      EXPECT_EQ(ours[name].second, line.substr(tab2 + 1));
      ++checkedAgainstExiftool;
    }
  }
  EXPECT_EQ(read, ours.size());
  EXPECT_GT(checkedAgainstExiftool, 0);
}

// ---------------------------------------------------------------------------------------------
// The sections one kind a step, esGeneral first and esMakerNote last (parsed when asked for).
TEST(ExifRealPhoto, SectionEnumerator) {
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(FixturePath("canon-makernote.jpg"))));
  std::vector<TExifSectionKindEx> kinds;
  std::vector<int32_t> counts;
  auto e = d.GetEnumerator();
  while (e.MoveNext()) {
    kinds.push_back(e.Current().Kind());
    counts.push_back(e.Current().Count());
    EXPECT_EQ(&e.Current(), &d[e.Current().Kind()]);
  }
  EXPECT_EQ(kinds, (std::vector<TExifSectionKindEx>{esGeneral, esDetails, esInterop, esGPS, esThumbnail, esMakerNote}));
  EXPECT_EQ(counts[0], 8);   // Make, Model, Orientation, four required tags, the Exif pointer
  EXPECT_EQ(counts[5], 4);   // Canon's four tags
  EXPECT_FALSE(e.MoveNext());
  EXPECT_FALSE(e.MoveNext());

  TCustomExifData empty;
  int n = 0;
  for (auto e2 = empty.GetEnumerator(); e2.MoveNext();) n += 1 + e2.Current().Count();
  EXPECT_EQ(n, 6);
}

// ---------------------------------------------------------------------------------------------
// The named typed properties: each reads what exiftool reads, and each writer's value is what exiftool
// reads after the save.
using pictest::Frac;
using pictest::Num;

struct TNamedProperty {
  const char* Key;                                 // exiftool tag (-n)
  std::function<std::string(TExifData&)> Read;     // our value as exiftool -n prints it
  std::function<void(TExifData&)> Write;           // writes a new value ...
  const char* Written;                             // ... that exiftool -n then prints
};

const std::vector<TNamedProperty>& NamedProperties() {
  static const std::vector<TNamedProperty> table = {
      {"ExifIFD:ApertureValue", [](TExifData& d) { return std::to_string(std::pow(2.0, d.ApertureValue().Quotient() / 2)); },
       [](TExifData& d) { d.SetApertureValue({4, 1}); }, "4"},
      {"ExifIFD:MaxApertureValue", [](TExifData& d) { return std::to_string(std::pow(2.0, d.MaxApertureValue().Quotient() / 2)); },
       [](TExifData& d) { d.SetMaxApertureValue({2, 1}); }, "2"},
      {"ExifIFD:ShutterSpeedValue", [](TExifData& d) { return std::to_string(std::pow(2.0, -d.ShutterSpeedValue().Quotient())); },
       [](TExifData& d) { d.SetShutterSpeedValue({7, 1}); }, "0.0078125"},
      {"ExifIFD:DigitalZoomRatio", [](TExifData& d) { return Frac(d.DigitalZoomRatio()); },
       [](TExifData& d) { d.SetDigitalZoomRatio({2, 1}); }, "2"},
      {"ExifIFD:LightSource", [](TExifData& d) { return std::to_string(d.LightSource()); },
       [](TExifData& d) { d.SetLightSource(4); }, "4"},
      {"ExifIFD:SensingMethod", [](TExifData& d) { return std::to_string(d.SensingMethod()); },
       [](TExifData& d) { d.SetSensingMethod(3); }, "3"},
      {"ExifIFD:CustomRendered", [](TExifData& d) { return std::to_string(d.CustomRendered()); },
       [](TExifData& d) { d.SetCustomRendered(1); }, "1"},
      {"ExifIFD:ExposureMode", [](TExifData& d) { return std::to_string(d.ExposureMode()); },
       [](TExifData& d) { d.SetExposureMode(2); }, "2"},
      {"ExifIFD:SceneCaptureType", [](TExifData& d) { return std::to_string(d.SceneCaptureType()); },
       [](TExifData& d) { d.SetSceneCaptureType(1); }, "1"},
      {"ExifIFD:GainControl", [](TExifData& d) { return std::to_string(d.GainControl()); },
       [](TExifData& d) { d.SetGainControl(3); }, "3"},
      {"ExifIFD:Contrast", [](TExifData& d) { return std::to_string(d.Contrast()); },
       [](TExifData& d) { d.SetContrast(2); }, "2"},
      {"ExifIFD:Saturation", [](TExifData& d) { return std::to_string(d.Saturation()); },
       [](TExifData& d) { d.SetSaturation(0); }, "0"},
      {"ExifIFD:Sharpness", [](TExifData& d) { return std::to_string(d.Sharpness()); },
       [](TExifData& d) { d.SetSharpness(2); }, "2"},
      {"ExifIFD:SubjectDistanceRange", [](TExifData& d) { return std::to_string(d.SubjectDistanceRange()); },
       [](TExifData& d) { d.SetSubjectDistanceRange(1); }, "1"},
      {"ExifIFD:SubSecTime", [](TExifData& d) { return A(d.SubsecTime()); },
       [](TExifData& d) { d.SetSubsecTime(u"75"); }, "75"},
      {"ExifIFD:ImageUniqueID", [](TExifData& d) { return A(d.ImageUniqueID()); },
       [](TExifData& d) { d.SetImageUniqueID(u"fedcba9876543210"); }, "fedcba9876543210"},
      {"ExifIFD:SerialNumber", [](TExifData& d) { return A(d.BodySerialNumber()); },
       [](TExifData& d) { d.SetBodySerialNumber(u"SN43"); }, "SN43"},
      {"ExifIFD:LensModel", [](TExifData& d) { return A(d.LensModel()); },
       [](TExifData& d) { d.SetLensModel(u"Other Lens 35mm"); }, "Other Lens 35mm"},
      {"GPS:GPSAltitude", [](TExifData& d) { return Frac(d.GPSAltitude()); },
       [](TExifData& d) { d.SetGPSAltitude({100, 1}); }, "100"},
      {"GPS:GPSDOP", [](TExifData& d) { return Frac(d.GPSDOP()); }, [](TExifData& d) { d.SetGPSDOP({3, 1}); }, "3"},
      {"GPS:GPSSpeed", [](TExifData& d) { return Frac(d.GPSSpeed()); }, [](TExifData& d) { d.SetGPSSpeed({50, 1}); }, "50"},
      {"GPS:GPSTrack", [](TExifData& d) { return Frac(d.GPSTrack()); }, [](TExifData& d) { d.SetGPSTrack({45, 1}); }, "45"},
      {"GPS:GPSImgDirection", [](TExifData& d) { return Frac(d.GPSImgDirection()); },
       [](TExifData& d) { d.SetGPSImgDirection({270, 1}); }, "270"},
      {"GPS:GPSSatellites", [](TExifData& d) { return A(d.GPSSatellites()); },
       [](TExifData& d) { d.SetGPSSatellites(u"9"); }, "9"},
      {"GPS:GPSMapDatum", [](TExifData& d) { return A(d.GPSMapDatum()); },
       [](TExifData& d) { d.SetGPSMapDatum(u"TOKYO"); }, "TOKYO"},
      {"GPS:GPSDateStamp", [](TExifData& d) { return A(d.GPSDateStamp()); },
       [](TExifData& d) { d.SetGPSDateStamp(u"2019:06:02"); }, "2019:06:02"},
      {"GPS:GPSTrackRef", [](TExifData& d) { return d.GPSTrackRef() == drTrueNorth ? "T" : "?"; },
       [](TExifData& d) { d.SetGPSTrackRef(drMagneticNorth); }, "M"},
      {"GPS:GPSImgDirectionRef", [](TExifData& d) { return d.GPSImgDirectionRef() == drMagneticNorth ? "M" : "?"; },
       [](TExifData& d) { d.SetGPSImgDirectionRef(drTrueNorth); }, "T"},
      {"GPS:GPSTimeStamp",
       [](TExifData& d) {
         char buf[32];
         std::snprintf(buf, sizeof buf, "%02.0f:%02.0f:%02.0f", d.GPSTimeStampHour().Quotient(),
                       d.GPSTimeStampMinute().Quotient(), d.GPSTimeStampSecond().Quotient());
         return std::string(buf);
       },
       [](TExifData& d) {
         d.SetGPSTimeStampHour({1, 1});
         d.SetGPSTimeStampMinute({2, 1});
         d.SetGPSTimeStampSecond({3, 1});
       },
       "01:02:03"},
      {"GPS:GPSDifferential", [](TExifData& d) { return std::to_string(d.GPSDifferential()); },
       [](TExifData& d) { d.SetGPSDifferential(0); }, "0"},
  };
  return table;
}

TEST(ExifRealPhoto, NamedPropertiesReadAndWriteWhatExiftoolSees) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/exif-ii.jpg");
  std::string keys;
  for (const auto& p : NamedProperties()) keys += std::string(" -") + p.Key;
  const auto values = [&](const std::string& f) {
    std::map<std::string, std::string> out;
    std::istringstream in(Output("exiftool -n -G1 -s -f" + keys + " " + Quote(f)));
    std::string line;
    while (std::getline(in, line)) {
      const auto colon = line.find(" : ");
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      key.erase(key.find_last_not_of(' ') + 1);
      // "[ExifIFD]       ApertureValue" -> "ExifIFD:ApertureValue"
      const auto close = key.find(']');
      std::string name = key.substr(close + 1);
      name.erase(0, name.find_first_not_of(' '));
      out[key.substr(1, close - 1) + ":" + name] = line.substr(colon + 3);
    }
    return out;
  };
  const auto before = values(file);
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  for (const auto& p : NamedProperties()) {
    ASSERT_TRUE(before.count(p.Key)) << p.Key;
    const std::string ours = p.Read(d), theirs = before.at(p.Key);
    if (Num(theirs) != 0 || theirs == "0")
      EXPECT_NEAR(Num(ours), Num(theirs), 1e-5) << p.Key;
    else
      EXPECT_EQ(ours, theirs) << p.Key;
    p.Write(d);
  }
  d.SaveToGraphic(U(file));
  const auto after = values(file);
  for (const auto& p : NamedProperties()) {
    ASSERT_TRUE(after.count(p.Key)) << p.Key;
    EXPECT_EQ(after.at(p.Key), p.Written) << p.Key;
  }
  EXPECT_EQ(Warnings(file), Warnings(FixturePath("exif-ii.jpg")));
  EXPECT_EQ(Exiv2Complaints(file), "");
}

// The properties of the table that the fixtures do not hold: a value written reads back, the missing
// value removes the tag.
TEST(ExifRealPhoto, NamedPropertiesRoundTripInMemory) {
  TExifData d;
  d.SetCompressedBitsPerPixel({3, 2});
  d.SetSubjectDistance({5, 2});
  d.SetExposureIndex({200, 1});
  d.SetBrightnessValue({-3, 2});
  d.SetSpectralSensitivity(u"spectral");
  d.SetSubsecTimeOriginal(u"12");
  d.SetSubsecTimeDigitized(u"34");
  d.SetRelatedSoundFile(u"SND00001.WAV");
  d.SetCameraOwnerName(u"Owner");
  d.SetLensMake(u"LensCo");
  d.SetLensSerialNumber(u"L-1");
  d.SetGPSDestBearing({12, 1});
  d.SetGPSDestDistance({7, 2});
  d.SetGPSDestBearingRef(drTrueNorth);
  EXPECT_EQ(Pair(d.CompressedBitsPerPixel()), "3/2");
  EXPECT_EQ(Pair(d.SubjectDistance()), "5/2");
  EXPECT_EQ(Pair(d.ExposureIndex()), "200/1");
  EXPECT_EQ(d.BrightnessValue().Numerator, -3);
  EXPECT_EQ(d.SpectralSensitivity(), u"spectral");
  EXPECT_EQ(d.SubsecTimeOriginal(), u"12");
  EXPECT_EQ(d.SubsecTimeDigitized(), u"34");
  EXPECT_EQ(d.RelatedSoundFile(), u"SND00001.WAV");
  EXPECT_EQ(d.CameraOwnerName(), u"Owner");
  EXPECT_EQ(d.LensMake(), u"LensCo");
  EXPECT_EQ(d.LensSerialNumber(), u"L-1");
  EXPECT_EQ(Pair(d.GPSDestBearing()), "12/1");
  EXPECT_EQ(Pair(d.GPSDestDistance()), "7/2");
  EXPECT_EQ(d.GPSDestBearingRef(), drTrueNorth);
  EXPECT_EQ(d[esDetails].Find(42032)->DataType(), tdAscii);

  // Value objects are written by assigning another object's value.
  TExifData other;
  ASSERT_TRUE(other.LoadFromGraphic(U(FixturePath("exif-ii.jpg"))));
  d.SetExifVersion(&other.ExifVersion());
  d.SetGPSLatitude(&other.GPSLatitude());
  d.SetFlash(&other.Flash());
  d.SetISOSpeedRatings(&other.ISOSpeedRatings());
  d.SetFocalPlaneResolution(&other.FocalPlaneResolution());
  EXPECT_EQ(d.ExifVersion().AsString(), other.ExifVersion().AsString());
  EXPECT_EQ(d.GPSLatitude().AsString(), other.GPSLatitude().AsString());
  EXPECT_EQ(d.Flash().BitSet(), other.Flash().BitSet());
  EXPECT_EQ(d.ISOSpeedRatings().AsString(), u"200");
  EXPECT_EQ(Pair(d.FocalPlaneResolution().X()), Pair(other.FocalPlaneResolution().X()));
  d.SetGPSLatitude(nullptr);
  EXPECT_FALSE(d[esGPS].Find(2));

  d.SetLightSource(-1);
  d.SetLensModel(u"");
  d.SetGPSAltitude({0, 0});
  EXPECT_FALSE(d[esDetails].Find(37384));
  EXPECT_FALSE(d[esDetails].Find(42036));
  EXPECT_FALSE(d[esGPS].Find(6));
}

}  // namespace
