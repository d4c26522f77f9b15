// The EXIF data object on real pictures: loading what exiftool wrote, the typed properties against
// exiftool's raw values and exiv2's entries, saving back into JPEG, TIFF and PSD, the thumbnail, the
// kept maker note, change notification and the XMP mirrors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "pictures/EXIFParsing.hpp"
#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using pictest::A;
using pictest::Output;
using pictest::U;
using testsupport::Quote;

namespace {

// "Group:Tag": value, from exiftool -j -n -G1 (one object; strings unquoted).
std::map<std::string, std::string> ExiftoolValues(const std::string& file) {
  // exiftool prints one pair per line, so the JSON is read line by line and not truly parsed. A
  // line such as `"IFD0:Make": "Ardune",` gives the key IFD0:Make and the value Ardune; the
  // bracket lines have no key and are skipped. Escapes inside a string stay as exiftool wrote
  // them.
  std::map<std::string, std::string> out;
  std::istringstream in(Output("exiftool -j -n -G1 " + Quote(file)));
  std::string line;
  while (std::getline(in, line)) {
    const auto q1 = line.find('"');
    // The search is for quote, colon and space together, because the key holds a colon of its own
    // between group and tag.
    const auto colon = line.find("\": ");
    if (q1 == std::string::npos || colon == std::string::npos) continue;
    std::string key = line.substr(q1 + 1, colon - q1 - 1);
    std::string value = line.substr(colon + 3);
    // The comma has to go before the quotes are looked at: with it still there the last character
    // is not a quote and the value would keep both.
    if (!value.empty() && value.back() == ',') value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out[key] = value;
  }
  return out;
}

using pictest::Num;

// One row of the comparison: the exiftool key, a reader that turns our property into text, and
// whether the two texts are compared as numbers with a tolerance or letter by letter.
struct ExiftoolCase {
  const char* Key;
  std::function<std::string(TExifData&)> Ours;
  bool Numeric;
};

using pictest::Frac;
// std::to_string gives a floating value six decimals, so -1/3 becomes -0.333333. That is why
// numeric rows are compared within 1e-5 and not exactly.
std::string SFrac(TTiffLongIntFraction f) { return std::to_string(f.Quotient()); }
std::string Int(long v) { return std::to_string(v); }

// Each typed property beside the exiftool tag that holds it.
const std::vector<ExiftoolCase>& PropertyTable() {
  // Built once and shared. The rows serve twice: against exiftool's values, and to compare two of
  // our own objects after a rewrite. A new row needs its tag in each picture that is checked,
  // since a key exiftool doesn't report fails the comparison.
  static const std::vector<ExiftoolCase> table = {
      {"IFD0:Make", [](TExifData& d) { return A(d.CameraMake()); }, false},
      {"IFD0:Model", [](TExifData& d) { return A(d.CameraModel()); }, false},
      {"IFD0:Software", [](TExifData& d) { return A(d.Software()); }, false},
      {"IFD0:Artist", [](TExifData& d) { return A(d.Author()); }, false},
      {"IFD0:Copyright", [](TExifData& d) { return A(d.Copyright()); }, false},
      {"IFD0:ImageDescription", [](TExifData& d) { return A(d.ImageDescription()); }, false},
      {"IFD0:Orientation", [](TExifData& d) { return Int(d.Orientation()); }, true},
      {"IFD0:XResolution", [](TExifData& d) { return Frac(d.Resolution().X()); }, true},
      {"IFD0:ResolutionUnit", [](TExifData& d) { return Int(d.Resolution().Units()); }, true},
      {"IFD0:XPTitle", [](TExifData& d) { return A(d.Title()); }, false},
      {"IFD0:XPKeywords", [](TExifData& d) { return A(d.Keywords()); }, false},
      {"ExifIFD:ExposureTime", [](TExifData& d) { return Frac(d.ExposureTime()); }, true},
      {"ExifIFD:FNumber", [](TExifData& d) { return Frac(d.FNumber()); }, true},
      {"ExifIFD:ExposureProgram", [](TExifData& d) { return Int(d.ExposureProgram()); }, true},
      {"ExifIFD:ISO", [](TExifData& d) { return A(d.ISOSpeedRatings().AsString()); }, true},
            // exiftool -n shows the APEX values converted: 2^-Tv seconds, f/2^(Av/2).
      {"ExifIFD:ShutterSpeedValue", [](TExifData& d) { return std::to_string(std::pow(2.0, -d.ShutterSpeedValue().Quotient())); }, true},
      {"ExifIFD:ApertureValue", [](TExifData& d) { return std::to_string(std::pow(2.0, d.ApertureValue().Quotient() / 2)); }, true},
      {"ExifIFD:ExposureCompensation", [](TExifData& d) { return SFrac(d.ExposureBiasValue()); }, true},
      {"ExifIFD:MaxApertureValue", [](TExifData& d) { return std::to_string(std::pow(2.0, d.MaxApertureValue().Quotient() / 2)); }, true},
      {"ExifIFD:MeteringMode", [](TExifData& d) { return Int(d.MeteringMode()); }, true},
      {"ExifIFD:LightSource", [](TExifData& d) { return Int(d.LightSource()); }, true},
      {"ExifIFD:Flash", [](TExifData& d) { return Int(d.Flash().BitSet()); }, true},
      {"ExifIFD:FocalLength", [](TExifData& d) { return Frac(d.FocalLength()); }, true},
      {"ExifIFD:UserComment", [](TExifData& d) { return A(d.Comments()); }, false},
      {"ExifIFD:SubSecTime", [](TExifData& d) { return A(d.DetailsString(37520)); }, true},
      {"ExifIFD:ColorSpace", [](TExifData& d) { return Int(d.ColorSpace()); }, true},
      {"ExifIFD:ExifImageWidth", [](TExifData& d) { return Int(d.ExifImageWidth()); }, true},
      {"ExifIFD:ExifImageHeight", [](TExifData& d) { return Int(d.ExifImageHeight()); }, true},
      {"ExifIFD:FocalPlaneXResolution", [](TExifData& d) { return Frac(d.FocalPlaneResolution().X()); }, true},
      {"ExifIFD:FocalPlaneResolutionUnit", [](TExifData& d) { return Int(d.FocalPlaneResolution().Units()); }, true},
      {"ExifIFD:SensingMethod", [](TExifData& d) { return Int(d.Code(esDetails, 41495)); }, true},
      {"ExifIFD:FileSource", [](TExifData& d) { return Int(d.FileSource()); }, true},
      {"ExifIFD:SceneType", [](TExifData& d) { return Int(d.SceneType()); }, true},
      {"ExifIFD:CustomRendered", [](TExifData& d) { return Int(d.Code(esDetails, 41985)); }, true},
      {"ExifIFD:DigitalZoomRatio", [](TExifData& d) { return Frac(d.DigitalZoomRatio()); }, true},
      {"ExifIFD:SceneCaptureType", [](TExifData& d) { return Int(d.Code(esDetails, 41990)); }, true},
      {"ExifIFD:GainControl", [](TExifData& d) { return Int(d.Code(esDetails, 41991)); }, true},
      {"ExifIFD:Contrast", [](TExifData& d) { return Int(d.Code(esDetails, 41992)); }, true},
      {"ExifIFD:Saturation", [](TExifData& d) { return Int(d.Code(esDetails, 41993)); }, true},
      {"ExifIFD:Sharpness", [](TExifData& d) { return Int(d.Code(esDetails, 41994)); }, true},
      {"ExifIFD:SubjectDistanceRange", [](TExifData& d) { return Int(d.Code(esDetails, 41996)); }, true},
      {"ExifIFD:ImageUniqueID", [](TExifData& d) { return A(d.DetailsString(42016)); }, false},
      {"ExifIFD:SerialNumber", [](TExifData& d) { return A(d.DetailsString(42033)); }, false},
      {"ExifIFD:LensModel", [](TExifData& d) { return A(d.DetailsString(42036)); }, false},
      {"ExifIFD:ExifVersion",
       [](TExifData& d) {
         // exiftool shows the version as its four stored characters, so the leading zero is put
         // back by hand: major 2, minor 3, release 1 would read 0231.
         auto& v = d.ExifVersion();
         return "0" + Int(v.Major()) + Int(v.Minor()) + Int(v.Release());
       },
       false},
      {"InteropIFD:InteropIndex", [](TExifData& d) { return A(d.InteropTypeName()); }, false},
      {"GPS:GPSLatitudeRef", [](TExifData& d) { return std::string(1, char(d.GPSLatitude().DirectionChar())); }, false},
      {"GPS:GPSLatitude",
       [](TExifData& d) {
         // exiftool -n gives one decimal number of degrees. 51 degrees, 30 minutes, 15 seconds
         // become 51 + 0.5 + 0.004167 = 51.504167. The GPS group's value carries no sign; the
         // hemisphere is in the Ref row.
         auto& c = d.GPSLatitude();
         return std::to_string(c.Degrees().Quotient() + c.Minutes().Quotient() / 60 + c.Seconds().Quotient() / 3600);
       },
       true},
      {"GPS:GPSLongitude",
       [](TExifData& d) {
         auto& c = d.GPSLongitude();
         return std::to_string(c.Degrees().Quotient() + c.Minutes().Quotient() / 60 + c.Seconds().Quotient() / 3600);
       },
       true},
      {"GPS:GPSAltitudeRef", [](TExifData& d) { return Int(d.GPSAltitudeRef() - 1); }, true},
      {"GPS:GPSAltitude", [](TExifData& d) { return Frac(d.GPSFraction(6)); }, true},
      {"GPS:GPSSatellites", [](TExifData& d) { return A(d.GPSString(8)); }, true},
      {"GPS:GPSStatus", [](TExifData& d) { return d.GPSStatus() == stMeasurementActive ? "A" : "?"; }, false},
      {"GPS:GPSMeasureMode", [](TExifData& d) { return Int(d.GPSMeasureMode() == mm3D ? 3 : 0); }, true},
      {"GPS:GPSDOP", [](TExifData& d) { return Frac(d.GPSFraction(11)); }, true},
      {"GPS:GPSSpeedRef", [](TExifData& d) { return d.GPSSpeedRef() == srKilometresPerHour ? "K" : "?"; }, false},
      {"GPS:GPSSpeed", [](TExifData& d) { return Frac(d.GPSFraction(13)); }, true},
      {"GPS:GPSTrackRef", [](TExifData& d) { return d.GPSDirectionRef(14) == drTrueNorth ? "T" : "?"; }, false},
      {"GPS:GPSTrack", [](TExifData& d) { return Frac(d.GPSFraction(15)); }, true},
      {"GPS:GPSImgDirectionRef", [](TExifData& d) { return d.GPSDirectionRef(16) == drMagneticNorth ? "M" : "?"; }, false},
      {"GPS:GPSImgDirection", [](TExifData& d) { return Frac(d.GPSFraction(17)); }, true},
      {"GPS:GPSMapDatum", [](TExifData& d) { return A(d.GPSString(18)); }, false},
      {"GPS:GPSDifferential", [](TExifData& d) { return Int(d.Code(esGPS, 30)); }, true},
      {"GPS:GPSDateStamp", [](TExifData& d) { return A(d.GPSString(29)); }, false},
      {"IFD1:Compression", [](TExifData& d) { return Int(d[esThumbnail].GetWordValue(259, 0, 0)); }, true},
  };
  return table;
}

// Shared by the load and the save tests. A failed ASSERT in here only leaves this helper; the
// calling test carries on with its next statement.
void ExpectAgreesWithExiftool(TExifData& d, const std::string& file) {
  const auto values = ExiftoolValues(file);
  ASSERT_FALSE(values.empty()) << "exiftool gave nothing for " << file;
  for (const auto& c : PropertyTable()) {
    // A tag that exiftool doesn't report is a failure, not a row to skip, so a save that loses a
    // tag is caught here even when our object reads an empty value for it.
    auto it = values.find(c.Key);
    ASSERT_NE(it, values.end()) << c.Key;
    const std::string ours = c.Ours(d);
    // ISO is marked numeric but is compared as text, because our side gives the whole list of
    // ratings as one string and not a single number.
    if (c.Numeric && std::string(c.Key) != "ExifIFD:ISO")
      EXPECT_NEAR(Num(ours), Num(it->second), 1e-5) << c.Key << ": ours " << ours << ", exiftool " << it->second;
    else
      EXPECT_EQ(ours, it->second) << c.Key;
  }
}

// The parameter is a file name below pictures/. Each test of this fixture runs once for the
// big-endian and once for the little-endian picture.
class ExifFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(ExifFixture, TypedPropertiesAgreeWithExiftool) {
  const std::string file = testsupport::Fixture(std::string("pictures/") + GetParam());
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  EXPECT_TRUE(d.MetadataInSource().Contains(mkExif));
  // Filling the object from a file must not count as an edit, or a caller would be told to save a
  // picture nobody touched.
  EXPECT_FALSE(d.Modified());
  ExpectAgreesWithExiftool(d, file);
  EXPECT_EQ(d.Endianness(), std::string(GetParam()) == "exif-mm.jpg" ? BigEndian : SmallEndian);
  EXPECT_TRUE(d.HasThumbnail());
  EXPECT_EQ(d.Thumbnail().Width(), 16);
  EXPECT_EQ(d.Thumbnail().Height(), 12);
  EXPECT_EQ(d.GPSDateTimeUTC().FValue, rtl::EncodeDateTime(2018, 5, 1, 12, 30, 15, 0));
  // Computed: the focal plane is 0.48 x 0.32 mm (48 x 32 pixels at 1000 per cm).
  EXPECT_EQ(d.FocalLengthIn35mmFilm().FValue, uint16_t(std::trunc(50 * std::sqrt(1872.0) / std::sqrt(0.48 * 0.48 + 0.32 * 0.32))));
}

// Raw entries as exiv2 lists them: every entry of the five directories is in our sections with the
// same type and count.
TEST_P(ExifFixture, RawEntriesAgreeWithExiv2) {
  const std::string file = testsupport::Fixture(std::string("pictures/") + GetParam());
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  // exiv2's group names on the left, our sections on the right. Groups that are not listed here,
  // such as those of a maker note, are passed over below.
  const std::map<std::string, TExifSectionKind> groups = {
      {"Image", esGeneral}, {"Photo", esDetails}, {"Iop", esInterop}, {"GPSInfo", esGPS}, {"Thumbnail", esThumbnail}};
  // exiv2's type names with the type numbers TIFF stores in an entry. A name missing here makes
  // at() throw, which fails the test instead of skipping the entry.
  const std::map<std::string, uint16_t> types = {{"Byte", 1},  {"Ascii", 2},     {"Short", 3},    {"Long", 4},
                                                 {"Rational", 5}, {"SByte", 6}, {"Undefined", 7}, {"SShort", 8},
                                                 {"SLong", 9},  {"SRational", 10}};
  // Each line of the listing holds tag, group, name, type, count and value. A six-letter text such
  // as Ardune has the count 7, since its closing zero byte is counted.
  std::istringstream in(Output("exiv2 -pv " + Quote(file)));
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, group, name, type;
    int count;
    if (!(f >> id >> group >> name >> type >> count)) continue;
    auto g = groups.find(group);
    if (g == groups.end()) continue;
    // Base 16 lets stoul accept the tag with its 0x prefix.
    const auto tagID = static_cast<TTiffTagID>(std::stoul(id, nullptr, 16));
    TExifTag* tag = d[g->second].Find(tagID);
    ASSERT_TRUE(tag) << line;
    EXPECT_EQ(tag->DataType(), types.at(type)) << line;
    EXPECT_EQ(tag->ElementCount(), count) << line;
    std::string value;
    // The value is the rest of the line, since a text may hold spaces; std::ws first takes off the
    // blanks between the columns.
    std::getline(f >> std::ws, value);
    // Only these types are compared by text. For the others, such as rationals and undefined
    // bytes, agreement on type and count is what is checked.
    if (type == "Ascii" || type == "Short" || type == "Long") {
      EXPECT_EQ(A(tag->AsString()), value) << line;
    }
    ++checked;
  }
  // Lines that don't parse are skipped silently, so without this bound a changed listing format
  // would let the test pass having compared nothing.
  EXPECT_GT(checked, 80);
}

TEST_P(ExifFixture, SummaryText) {
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(testsupport::Fixture(std::string("pictures/") + GetParam()))));
  rtl::String text;
  ExifSummaryText(d, text);
  // The shooting time and the exposure bias go through the same formatting helpers at run time;
  // the rest is literal. The blanks after 2.8 and 50 belong to the text, lines are joined by CR
  // LF, and none follows the last one.
  const rtl::String expected =
      u"Title: Fixture title\r\nAuthor: Tester\r\nCopyright: (c) Tester\r\n"
      u"Shooting time: " + SummaryDateTimeText(rtl::EncodeDateTime(2021, 3, 4, 5, 6, 7, 250)) +
      u"\r\nCamera make: Ardune\r\nCamera model: Fixture Cam\r\nF number: 2.8 \r\n"
      u"Exposure time: 0.004 seconds\r\nISO speed rating(s): 200\r\nExposure bias: " +
      rtl::FloatToStr(d.ExposureBiasValue().Quotient()) +
      u"\r\nFocal length: 50 \r\nMetering mode: Pattern\r\nExposure programme: Aperture priority\r\nFlash fired: Yes";
  EXPECT_EQ(A(text), A(expected));
}

// gtest allows only letters, digits and underscores in a test name, so the file names, with their
// dash and dot, are converted.
INSTANTIATE_TEST_SUITE_P(Pictures, ExifFixture, ::testing::Values("exif-mm.jpg", "exif-ii.jpg"),
                         [](const auto& info) { return testsupport::TestName(info.param); });

// Load, edit and save a JPEG: exiftool reads our values, finds nothing new to warn about, and the
// pixels are the same.
TEST(ExifSave, JpegEditKeepsPixelsAndValidates) {
  for (const char* name : {"exif-mm.jpg", "exif-ii.jpg"}) {
    testsupport::TempDir dir;
    const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + name);
    // The warnings of the untouched copy are the yardstick. They must be taken before the save,
    // which overwrites the same file; a fixture that already has warnings still passes if the list
    // stays the same.
    const std::string before = Output("exiftool -validate -warning -a -s3 " + Quote(file));
    TExifData d;
    ASSERT_TRUE(d.LoadFromGraphic(U(file)));
    // Longer than the model in the file, so the text can't be written back over the old one and
    // the data behind it has to find new offsets.
    d.SetCameraModel(u"Edited model with a longer name");
    d.SetFNumber({56, 10});
    d.SetMeteringMode(2);
    d.SetExposureBiasValue({-1, 3});
    d.GPSLongitude().Assign(1u, 2u, 3u, lnEast);
    d.SetTitle(u"A new title");
    d.SetDateTimeOriginal(rtl::EncodeDateTime(2022, 2, 3, 4, 5, 6, 0));
    d.SaveToGraphic(U(file));
    EXPECT_EQ(Output("exiftool -validate -warning -a -s3 " + Quote(file)), before) << name;
    EXPECT_EQ(pictest::PixelDifference(file, testsupport::Fixture(std::string("pictures/") + name)), 0);

    // A second object reads the file afresh, so the checks below see what was written and not what
    // the first object still holds in memory.
    TExifData again;
    ASSERT_TRUE(again.LoadFromGraphic(U(file)));
    ExpectAgreesWithExiftool(again, file);
    // Agreement between exiftool and our reader doesn't show that the edits arrived: both would
    // also agree on the old values. Hence the literal values here, with 56/10 read back as 5.6 and
    // the untouched width still 48.
    const auto v = ExiftoolValues(file);
    EXPECT_EQ(v.at("IFD0:Model"), "Edited model with a longer name");
    EXPECT_EQ(v.at("ExifIFD:FNumber"), "5.6");
    EXPECT_EQ(v.at("ExifIFD:MeteringMode"), "2");
    EXPECT_EQ(v.at("ExifIFD:DateTimeOriginal"), "2022:02:03 04:05:06");
    EXPECT_EQ(v.at("GPS:GPSLongitudeRef"), "E");
    EXPECT_EQ(v.at("IFD0:XPTitle"), "A new title");
    EXPECT_EQ(v.at("ExifIFD:ExifImageWidth"), "48");
    EXPECT_TRUE(again.HasThumbnail());
    EXPECT_EQ(again.Endianness(), d.Endianness());
  }
}

// Marker and bytes of every segment but the APP1 ones, in order.
std::vector<std::pair<int, rtl::Bytes>> OtherSegments(const std::string& file) {
  rtl::TMemoryStream s;
  s.LoadFromFile(U(file));
  // The set chooses which markers the parser reports. APP1 is taken out because a save of EXIF may
  // change it. XMP lies in APP1 too, so its survival needs a check of its own.
  TJPEGMarkers all;
  all.set();
  all.reset(jm::APP1);
  std::vector<std::pair<int, rtl::Bytes>> out;
  // The parser reads from s while it steps, so s has to outlive it; being declared first, it is
  // destroyed last.
  auto parser = JPEGHeader(&s, all);
  while (parser->MoveNext()) {
    auto seg = parser->Current();
    auto& d = seg->Data();
    const auto* p = static_cast<const uint8_t*>(d.Memory());
    // The bytes are copied, so the result no longer depends on the segment or the stream.
    out.emplace_back(seg->MarkerNum(), rtl::Bytes(p, p + d.Size()));
  }
  return out;
}

TEST(ExifSave, JpegKeepsEveryOtherSegment) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/full.jpg");
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  d.SetCameraMake(u"Another make");
  d.SaveToGraphic(U(file));
  const auto before = OtherSegments(testsupport::Fixture("pictures/full.jpg"));
  // Two empty lists would also be equal; this makes sure there is something to compare.
  EXPECT_GE(before.size(), 3u);
  EXPECT_EQ(OtherSegments(file), before);
  // exiftool confirms that the neighbouring metadata can still be read. The XMP title matters most
  // here, since OtherSegments leaves out the segment that holds it.
  EXPECT_EQ(ExiftoolValues(file).at("IPTC:City"), "Somewhere");
  EXPECT_EQ(ExiftoolValues(file).at("XMP-dc:Title"), "Fixture title");
  // An emptied object drops the EXIF segment.
  d.Clear();
  // The object has no tags left now. The save must take the EXIF segment out, and the other
  // segments must still match the list taken from the fixture.
  d.SaveToGraphic(U(file));
  EXPECT_EQ(ExiftoolValues(file).count("IFD0:Make"), 0u);
  EXPECT_EQ(OtherSegments(file), before);
}

TEST(ExifSave, TiffKeepsFirstDirectoryTagsAndAddsSubDirectoriesOnlyThere) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/exif-raw.tif");
  const auto before = ExiftoolValues(file);
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  EXPECT_FALSE(d[esGeneral].Find(256));  // image structure stays with the picture
  EXPECT_EQ(d.CameraMake(), u"Ardune");
  d.SetCameraMake(u"Changed");
  // The exposure properties live in a sub-directory, so this edit goes through a pointer in the
  // first directory, unlike the make, which is stored there directly.
  d.SetFNumber({4, 1});
  d.SaveToGraphic(U(file));
  const auto after = ExiftoolValues(file);
  EXPECT_EQ(after.at("IFD0:Make"), "Changed");
  EXPECT_EQ(after.at("ExifIFD:FNumber"), "4");
  // Tags nobody edited, from the first directory and two sub-directories. A tag lost by the save
  // shows as <missing> in the failure message, where at() alone would end the test with an
  // exception.
  for (const char* key : {"IFD0:XResolution", "IFD0:ResolutionUnit", "IFD0:Orientation", "IFD0:Artist",
                                                    "IFD0:ImageWidth", "InteropIFD:InteropIndex", "GPS:GPSLatitude"})
    EXPECT_EQ(after.count(key) ? after.at(key) : "<missing>", before.at(key)) << key;
  EXPECT_EQ(pictest::PixelDifference(file, testsupport::Fixture("pictures/exif-raw.tif")), 0);
  const std::string warnings = Output("exiftool -validate -warning -a -s3 " + Quote(file));
  EXPECT_EQ(warnings, Output("exiftool -validate -warning -a -s3 " + Quote(testsupport::Fixture("pictures/exif-raw.tif"))));
}

TEST(ExifSave, MultiPageTiffGetsExifOnlyInItsFirstDirectory) {
  testsupport::TempDir dir;
  const std::string file = dir.Path() + "/pages.tif";
  ASSERT_EQ(testsupport::Run("convert -size 8x8 xc:red xc:blue -compress none " + Quote(file)), 0);
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  // In an EXIF block the second directory in the chain describes the thumbnail; in a TIFF the same
  // link leads to the next page. Loading must not take the blue page for a thumbnail.
  EXPECT_FALSE(d.HasThumbnail());  // the second page is no thumbnail directory
  EXPECT_EQ(d[esThumbnail].Count(), 0);
  d.SetCameraMake(u"Pages");
  // This tag belongs in the EXIF sub-directory, so the save has to add the pointer tag 34665 that
  // is counted below.
  d.SetExposureTime({1, 100});
  d.SaveToGraphic(U(file));
  const std::string listing = Output("tiffdump " + Quote(file));
  size_t count = 0;
  // tiffdump prints the tag number followed by a bracket, once for each directory that holds it. A
  // count of 2 would mean that the second page got a pointer as well.
  for (size_t p = listing.find("34665 ("); p != std::string::npos; p = listing.find("34665 (", p + 1)) ++count;
  EXPECT_EQ(count, 1u) << listing;
  EXPECT_EQ(ExiftoolValues(file).at("IFD0:Make"), "Pages");
  // identify prints the page count once for every page, so two pages give "2" twice; the first
  // character is enough.
  EXPECT_EQ(Output("identify -format '%n\\n' " + Quote(file)).substr(0, 1), "2");
}

TEST(ExifSave, PsdRoundTrip) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/exif.psd");
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(file)));
  EXPECT_EQ(d.CameraModel(), u"PSD Cam");
  EXPECT_EQ(d.FNumber().Quotient(), 4.0);
  d.SetCameraModel(u"PSD Cam 2");
  d.SaveToGraphic(U(file));
  const auto v = ExiftoolValues(file);
  EXPECT_EQ(v.at("IFD0:Model"), "PSD Cam 2");
  // The flash was not touched. It shows that a save with one edited tag writes the other
  // directories back too.
  EXPECT_EQ(v.at("ExifIFD:Flash"), "1");
  EXPECT_EQ(pictest::PixelDifference(file, testsupport::Fixture("pictures/exif.psd")), 0);
}

TEST(ExifLoad, XmpOnlyJpegIsEmpty) {
  TExifData d;
  // Loading answers whether the stream is a picture it knows, not whether it holds EXIF: this one
  // succeeds and leaves the object empty, while the junk below gives false.
  ASSERT_TRUE(d.LoadFromGraphic(U(testsupport::Fixture("pictures/xmp-only.jpg"))));
  EXPECT_TRUE(d.Empty());
  EXPECT_TRUE(d.MetadataInSource().Contains(mkXMP));
  EXPECT_FALSE(d.MetadataInSource().Contains(mkExif));
  rtl::TMemoryStream junk;
  junk.WriteBuffer("not a picture", 13);
  // Writing leaves the position at the end; without the rewind the load would find no bytes at all
  // and the junk would not be tried.
  junk.SetPosition(0);
  EXPECT_FALSE(d.LoadFromGraphic(junk));
}

TEST(ExifLoad, OnlyTheFirstExifSegmentCounts) {
  TExifData a, b;
  a.SetCameraMake(u"First");
  b.SetCameraMake(u"Second");
  rtl::TMemoryStream ea, eb, jpeg;
  // The payload of an EXIF segment is this six-byte header followed by the TIFF block, so the
  // header has to be in the stream before SaveToStream adds the block.
  ea.WriteBuffer(ExifSegmentHeader, 6);
  a.SaveToStream(ea);
  eb.WriteBuffer(ExifSegmentHeader, 6);
  b.SaveToStream(eb);
  WriteJPEGFileHeader(jpeg);
  WriteJPEGSegment(jpeg, jm::APP1, ea.Memory(), ea.Size());
  WriteJPEGSegment(jpeg, jm::APP1, eb.Memory(), eb.Size());
  const uint8_t eoi[2] = {0xFF, 0xD9};
  jpeg.WriteBuffer(eoi, 2);
  jpeg.SetPosition(0);
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(jpeg));
  EXPECT_EQ(d.CameraMake(), u"First");
  // Two bytes for the start of the picture, four for the marker and length, six for the EXIF
  // header: the TIFF block starts at byte 12, and its offsets count from there.
  EXPECT_EQ(d.OffsetBase(), 2 + 4 + 6);
}

TEST(ExifWrite, EmptyObjectWritesHeaderAndEmptyGeneral) {
  TExifData d;
  rtl::TMemoryStream s;
  d.SaveToStream(s);
  // 14 bytes: the order mark II, the number 42, the offset 8 of the first directory, a count of 0
  // entries and a next-directory offset of 0. It also fixes little-endian as the order of a new
  // object.
  EXPECT_EQ(s.ToBytes(), (rtl::Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  d[esGeneral].AddOrUpdate(ttGPSOffset, tdLongWord, 1);
  d.SetFNumber({28, 10});
  rtl::TMemoryStream t;
  d.SaveToStream(t);
  // Saving changes the object itself, not just the output: the pointer to an empty GPS section is
  // removed, and one to the details section, which now holds the F number, is added.
  EXPECT_FALSE(d[esGeneral].Find(ttGPSOffset));  // no GPS tags: the stale pointer goes
  EXPECT_TRUE(d[esGeneral].Find(ttExifOffset));
}

TEST(ExifWrite, ThumbnailLimitIsARealError) {
  // The limit itself is still allowed; one byte more is not.
  for (int64_t size : {TExifData::MaxThumbnailSize, TExifData::MaxThumbnailSize + 1}) {
    rtl::Bytes jpeg(static_cast<size_t>(size), 0);
    // Only the JPEG start and end marks are set and the bytes between stay zero, so the buffer has
    // exactly the wanted size.
    jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[size - 2] = 0xFF, jpeg[size - 1] = 0xD9;
    TBytesPersist picture(jpeg);
    TExifData d;
    d.SetThumbnail(&picture);
    rtl::TMemoryStream out;
    if (size == TExifData::MaxThumbnailSize) {
      d.SaveToStream(out);
      EXPECT_GT(out.Size(), size);
    } else {
      EXPECT_THROW(d.SaveToStream(out), EThumbnailTooLarge);
      // The size has to be checked before the first byte goes out, so that a refused save leaves
      // no half-written block in the stream.
      EXPECT_EQ(out.Size(), 0);
    }
  }
}

// A maker note read at offset 1000 with 600 bytes stays there; the gap before it is zero-filled and
// the blocks that would overlap it move behind it.
TEST(ExifWrite, KeptMakerNoteStaysInPlaceWithZeroedGap) {
  TExifData src;
  src.SetCameraMake(u"Maker");
  auto& det = src[esDetails];
  det.AddOrUpdate(1, tdUndefined, 990);  // pushes the maker note beyond 1000 in the source
  // A single repeated byte makes the note easy to recognise in the output, where the gap must be
  // zero and the text is all x.
  rtl::Bytes note(600, 0x5A);
  det.AddOrUpdate(ttMakerNote, tdUndefined, 600, note.data());
  rtl::TMemoryStream block;
  src.SaveToStream(block);
  block.SetPosition(0);
  TExifData d;
  d.LoadFromStream(block);
  TExifTag* mn = d[esDetails].Find(ttMakerNote);
  ASSERT_TRUE(mn);
  // Maker notes often hold offsets counted from the start of the TIFF block, and these break when
  // the note moves. The place where it was read is therefore the place where it must be written.
  const int64_t at = mn->OriginalDataOffset64();
  EXPECT_GT(at, 1000);
  d[esDetails].Remove(1);                        // the blocks before shrink
  d.SetCameraModel(rtl::String(2000, u'x'));     // General's data now overlaps the old place
  rtl::TMemoryStream out;
  d.SaveToStream(out);
  const rtl::Bytes bytes = out.ToBytes();
  // Without this the iterators in the next check could run past the end of a short output.
  ASSERT_GE(static_cast<int64_t>(bytes.size()), at + 600);
  EXPECT_EQ(rtl::Bytes(bytes.begin() + at, bytes.begin() + at + 600), note);
  out.SetPosition(0);
  TExifData back;
  back.LoadFromStream(out);
  EXPECT_EQ(back.CameraModel(), rtl::String(2000, u'x'));
  // The bytes being in place is not enough: the directory entry must also point to them, which
  // only a fresh load shows.
  EXPECT_EQ(back[esDetails].Find(ttMakerNote)->OriginalDataOffset64(), at);
  EXPECT_EQ(back.CameraMake(), u"Maker");
}

TEST(ExifWrite, GapBeforeKeptMakerNoteIsZero) {
  TExifData src;
  auto& det = src[esDetails];
  det.AddOrUpdate(1, tdUndefined, 300);
  rtl::Bytes note(64, 0x77);
  det.AddOrUpdate(ttMakerNote, tdUndefined, 64, note.data());
  rtl::TMemoryStream block;
  src.SaveToStream(block);
  block.SetPosition(0);
  TExifData d;
  d.LoadFromStream(block);
  const int64_t at = d[esDetails].Find(ttMakerNote)->OriginalDataOffset64();
  // With its 300 bytes gone, nothing is left to fill the space in front of the note, so the save
  // has to pad it.
  d[esDetails].Remove(1);
  rtl::TMemoryStream out;
  d.SaveToStream(out);
  const rtl::Bytes bytes = out.ToBytes();
  // Everything between the end of the written blocks and the maker note is zero.
  int64_t lastNonZero = at - 1;
  while (lastNonZero > 0 && bytes[static_cast<size_t>(lastNonZero)] == 0) --lastNonZero;
  // A directory with one entry takes 2 + 12 + 4 = 18 bytes, so the 8-byte header and two such
  // directories end at 44. Remains of the removed 300 bytes would reach well beyond 100.
  EXPECT_LT(lastNonZero, 100);
  EXPECT_EQ(rtl::Bytes(bytes.begin() + at, bytes.begin() + at + 64), note);
}

TEST(ExifData, ChangeNotification) {
  TExifData d;
  int changes = 0;
  // The handler holds a reference to the counter, so the counter has to live longer than the
  // objects that may call it.
  d.OnChange = [&](TCustomExifData&) { ++changes; };
  d.BeginUpdate();
  d.SetCameraMake(u"A");
  d.SetCameraModel(u"B");
  d.SetFNumber({2, 1});
  // Between BeginUpdate and EndUpdate changes are only noted. The three edits are then reported as
  // one, when the update ends.
  EXPECT_EQ(changes, 0);
  d.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(d.Modified());
  d.SetModified(false);
  {
    TExifData other;
    other.OnChange = [&](TCustomExifData&) { ++changes; };
    other.SetCameraMake(u"X");
    // Reset as the last statement of the block, so that the edit above doesn't count and only a
    // call from the destructor could raise it again.
    changes = 0;
  }
  EXPECT_EQ(changes, 0);  // destroying raises nothing
}

TEST(ExifData, KeywordsShutterAndEmpty) {
  TExifData d;
  EXPECT_TRUE(d.Empty());
  (void)d.Thumbnail();  // a thumbnail object without bytes
  EXPECT_TRUE(d.Empty());
  rtl::TStringList list;
  d.GetKeywords(list);
  // With no keywords the list still comes back with one item, so its count doesn't tell whether
  // there are keywords. A second call replaces the content instead of adding to it.
  EXPECT_EQ(list.Count(), 1);
  d.SetKeywords(std::vector<rtl::String>{u"sea", u"sky"});
  d.GetKeywords(list);
  EXPECT_EQ(list.Items(), (std::vector<rtl::String>{u"sea", u"sky"}));
  d[esDetails].SetSignedFractionValue(37377, 0, {6, 1});
  // The tag holds an APEX value: 6 means 2^-6 = 1/64 second, which is 15.625 ms.
  EXPECT_DOUBLE_EQ(d.ShutterSpeedInMSecs(), 15.625);
  TBytesPersist thumb(rtl::Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  d.SetThumbnail(&thumb);
  EXPECT_FALSE(d.Empty());
  d.Clear();
  EXPECT_TRUE(d.Empty());
}

// Records what the setters mirror into XMP.
class RecordingMirror : public IExifXMPMirror {
public:
  // The text, language and array forms all end in Set under "prefix:name", so a test sees the
  // value that was mirrored but not the form it was sent in.
  void UpdateSimple(std::u16string_view s, std::u16string_view n, const rtl::String& v) override { Set(s, n, v); }
  void UpdateLangAlt(std::u16string_view s, std::u16string_view n, const rtl::String& v) override { Set(s, n, v); }
  // The items are joined with a bar and the array kind is dropped. An empty list gives an empty
  // string, which Set takes as a removal.
  void UpdateArray(std::u16string_view s, std::u16string_view n, TExifXMPArrayKind, const std::vector<rtl::String>& items) override {
    rtl::String j;
    for (auto& i : items) j += (j.empty() ? u"" : u"|") + i;
    Set(s, n, j);
  }
  // The two numbers are ignored, so a later item under the same name replaces the earlier one.
  void UpdateArrayItem(std::u16string_view s, std::u16string_view n, int32_t, int32_t, const rtl::String& v) override { Set(s, n, v); }
  void UpdateDateTime(std::u16string_view s, std::u16string_view n, TDateTimeTagValue v) override {
    Set(s, n, v.MissingOrInvalid() ? u"" : ExifDateTimeToText(v.FValue));
  }
  // A flash value of 0 erases the property, so in Props it looks the same as a flash that was
  // never set.
  void UpdateFlash(uint16_t b) override { Set(u"exif", u"Flash", b ? rtl::IntToStr(b) : u""); }
  void Remove(std::u16string_view s, std::u16string_view n) override { Set(s, n, u""); }
  // The way back: the data object can read a property from here when its own tag is missing, as
  // the rating does.
  rtl::String ReadSimple(std::u16string_view s, std::u16string_view n) override {
    auto it = Props.find(A(rtl::String(s) + u":" + rtl::String(n)));
    return it == Props.end() ? u"" : U(it->second);
  }
  bool HasData() override { return !Props.empty(); }
  void Clear() override { Props.clear(); }
  std::map<std::string, std::string> Props;

private:
  // An empty value means removal. Props therefore never gets an empty entry from here, and whole
  // maps can be compared.
  void Set(std::u16string_view s, std::u16string_view n, const rtl::String& v) {
    const std::string key = A(rtl::String(s) + u":" + rtl::String(n));
    if (v.empty())
      Props.erase(key);
    else
      Props[key] = A(v);
  }
};

TEST(ExifMirrors, SettersMirrorIntoXmp) {
  TExifData d;
  // The test keeps its own pointer beside the one it hands over, to look into Props after each
  // step.
  auto mirror = std::make_shared<RecordingMirror>();
  d.SetXMPMirror(mirror);
  d.SetSoftware(u"Tool 1");
  d.SetCameraMake(u"Make");
  d.SetExposureTime({1, 250});
  d.SetMeteringMode(5);
  d.SetUserRating(urThreeStars);
  d.SetAuthor(u"Ann");
  d.Flash().SetBitSet(25);
  d.SetGPSFraction(6, {25, 2});
  d.SetOrientation(toRightTop);
  const std::map<std::string, std::string> expected = {
      {"xmp:CreatorTool", "Tool 1"}, {"tiff:Software", "Tool 1"}, {"tiff:Make", "Make"},
      {"exif:ExposureTime", "1/250"}, {"exif:MeteringMode", "5"}, {"MicrosoftPhoto:Rating", "50"},
      {"xmp:Rating", "3"},           {"dc:creator", "Ann"},        {"tiff:Artist", "Ann"},
      {"exif:Flash", "25"},          {"exif:GPSAltitude", "25/2"}, {"tiff:Orientation", "6"}};
  // The whole map is compared, so an unexpected extra property fails as well as a missing one.
  // Some setters feed two properties: three stars give 3 in one rating scale and 50 in the other.
  EXPECT_EQ(mirror->Props, expected);
  EXPECT_EQ(d[esGeneral].GetWordValue(18246, 0, 0), 3);
  d.SetSoftware(u"");
  EXPECT_FALSE(mirror->Props.count("xmp:CreatorTool"));
  // The rating falls back on xmp:Rating when the tag is missing.
  d[esGeneral].Remove(18246);
  // The tag was removed from its section directly, not through the rating setter, so the mirror
  // still holds 3 for the property to find.
  EXPECT_EQ(d.UserRating(), urThreeStars);
}

TEST(ExifMirrors, RewriteBringsEveryMirrorInStep) {
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(U(testsupport::Fixture("pictures/exif-ii.jpg"))));
  auto mirror = std::make_shared<RecordingMirror>();
  // The mirror is attached after the load and starts out empty, so all it holds later comes from
  // Rewrite.
  d.SetXMPMirror(mirror);
  int changes = 0;
  d.OnChange = [&](TCustomExifData&) { ++changes; };
  d.Rewrite();
  // Rewrite touches many properties but is reported as one change.
  EXPECT_EQ(changes, 1);
  const std::map<std::string, std::string> some = {
      {"tiff:Make", "Ardune"},          {"xmp:CreatorTool", "exif fixture 1.0"}, {"exif:FNumber", "14/5"},
      {"exif:MeteringMode", "5"},       {"exif:Flash", "25"},                    {"exif:ISOSpeedRatings", "200"},
      {"exif:GPSLatitude", "51,30,15N"}, {"tiff:XResolution", "72"},             {"dc:title", "Fixture title"},
      {"exif:DateTimeOriginal", "2020:01:02 03:04:05"}};
  // Indexing adds an empty entry for a missing key, so a property that was not mirrored fails with
  // its name instead of throwing.
  for (const auto& [key, value] : some) EXPECT_EQ(mirror->Props[key], value) << key;
  // The tags themselves keep their values.
  TExifData fresh;
  ASSERT_TRUE(fresh.LoadFromGraphic(U(testsupport::Fixture("pictures/exif-ii.jpg"))));
  for (const auto& c : PropertyTable()) {
    if (std::string(c.Key) == "ExifIFD:SubSecTime") continue;  // 25 is written in its full form, 250
    EXPECT_EQ(c.Ours(d), c.Ours(fresh)) << c.Key;
  }
  EXPECT_EQ(d.DateTime().FValue, fresh.DateTime().FValue);
  TExifData copy;
  copy.Assign(&fresh);
  EXPECT_EQ(copy.CameraModel(), u"Fixture Cam");
  EXPECT_EQ(copy.GPSLatitude().AsString(), fresh.GPSLatitude().AsString());
}

TEST(ExifProperties, RangesAndForms) {
  TExifData d;
  d[esDetails].SetWordValue(37383, 0, 9);
  // 9 is not a known metering mode and reads as -1 while the range check is on. 255 is accepted
  // although it lies far from the other modes. With the check off the stored number comes through
  // as it is.
  EXPECT_EQ(d.MeteringMode(), -1);
  d[esDetails].SetWordValue(37383, 0, 255);
  EXPECT_EQ(d.MeteringMode(), 255);
  d[esDetails].SetWordValue(37383, 0, 9);
  d.EnsureEnumsInRange = false;
  EXPECT_EQ(d.MeteringMode(), 9);
  d.EnsureEnumsInRange = true;

  d[esDetails].SetWordValue(40962, 0, 100);
  // 4000 fits the 16-bit type the tag already has, so the type stays. 70000 is above 65535 and the
  // tag has to become a 32-bit one.
  d.SetExifImageWidth(4000u);
  EXPECT_EQ(d[esDetails].Find(40962)->DataType(), tdWord);
  d.SetExifImageWidth(70000u);
  EXPECT_EQ(d[esDetails].Find(40962)->DataType(), tdLongWord);
  EXPECT_EQ(d.ExifImageWidth().FValue, 70000u);

  d.SetGPSAltitudeRef(alBelowSeaLevel);
  // The stored byte is one lower than the enum value: 1 for below sea level, 0 for above. The
  // default 9 would show that the tag is missing.
  EXPECT_EQ(d[esGPS].GetByteValue(5, 0, 9), 1);
  d[esGPS].SetByteValue(5, 0, 0);
  EXPECT_EQ(d.GPSAltitudeRef(), alAboveSeaLevel);

  // UserComment in both character codes.
  rtl::Bytes ascii{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'H', 'e', 'l', 'l', 'o', ' ', ' ', ' '};
  // The first eight bytes name the character code and the text starts behind them. The blanks that
  // pad the text are dropped on reading.
  d[esDetails].AddOrUpdate(ttUserComment, tdUndefined, int32_t(ascii.size()), ascii.data());
  EXPECT_EQ(d.Comments(), u"Hello");
  // Two bytes for each character, low byte first, in keeping with the little-endian order of a new
  // object.
  rtl::Bytes uni{'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'H', 0, 'i', 0};
  d[esDetails].AddOrUpdate(ttUserComment, tdUndefined, int32_t(uni.size()), uni.data());
  EXPECT_EQ(d.Comments(), u"Hi");

  // Author: accented names go to XPAuthor only; ASCII names update an existing Artist.
  d[esGeneral].SetStringValue(315, u"Old");
  d.SetAuthor(u"Bob");
  // An Artist tag was there and the name is plain ASCII, so that tag is updated and no XPAuthor
  // tag appears.
  EXPECT_EQ(d[esGeneral].GetStringValue(315), u"Bob");
  EXPECT_FALSE(d[esGeneral].Find(40093));
  d.SetAuthor(u"Jos\u00e9");
  // The accented name can't be kept in Artist. The tag is removed, so that it doesn't go on naming
  // Bob beside the new author.
  EXPECT_FALSE(d[esGeneral].Find(315));
  EXPECT_EQ(d.Author(), u"Jos\u00e9");

  // 35 mm focal length computed from a 40 x 30 mm sensor.
  TExifData f;
  f.SetFocalLength({50, 1});
  f.SetExifImageWidth(4000u);
  f.SetExifImageHeight(3000u);
  f.FocalPlaneResolution().SetUnits(3);
  f.FocalPlaneResolution().SetX({1000, 1});
  f.FocalPlaneResolution().SetY({1000, 1});
  // 4000 and 3000 pixels at 1000 per cm are 40 x 30 mm, a diagonal of 50 mm. The 35 mm diagonal is
  // 43.27 mm, so 50 x 43.27 / 50 is cut to 43.
  EXPECT_EQ(f.FocalLengthIn35mmFilm().FValue, 43);
  f.FocalPlaneResolution().SetUnits(1);
  // Unit 1 means no absolute unit, so the sensor has no known size and no focal length can be
  // worked out.
  EXPECT_TRUE(f.FocalLengthIn35mmFilm().MissingOrInvalid());

  TExifData g;
  g.SetGPSDateTimeUTC(rtl::EncodeDateTime(2018, 5, 1, 12, 30, 15, 0));
  // The date goes into a text tag of its own with colons between its parts; the getter joins it
  // with the time again.
  EXPECT_EQ(g.GPSString(29), u"2018:05:01");
  EXPECT_EQ(g.GPSDateTimeUTC().FValue, rtl::EncodeDateTime(2018, 5, 1, 12, 30, 15, 0));
}

TEST(ExifSummary, EdgeCases) {
  TExifData d;
  d.SetCameraMake(u"Ardune");
  // 0x18 has other flash bits set but not bit 0, the one for fired. The summary says No; with 25,
  // which is 0x19, it says Yes.
  d.Flash().SetBitSet(0x18);
  rtl::String text;
  ExifSummaryText(d, text);
  EXPECT_EQ(text, u"Camera make: Ardune\r\nFlash fired: No");
  // A zero denominator is no value and gives no line, whereas 0/1 is a real zero and is shown. The
  // text that is not a date leaves out the shooting time.
  d.SetExposureTime({1, 0});
  d.SetExposureBiasValue({0, 1});
  d[esGeneral].SetStringValue(306, u"not a date");
  ExifSummaryText(d, text);
  EXPECT_EQ(text, u"Camera make: Ardune\r\nExposure bias: 0\r\nFlash fired: No");
  // With the range check on, an unknown mode would read as -1 and its number would be lost. 0x1FE
  // is 510; the summary shows its low byte, 0xFE, as a signed number, which is -2.
  d.EnsureEnumsInRange = false;
  d[esDetails].SetWordValue(37383, 0, 0x1FE);
  ExifSummaryText(d, text);
  EXPECT_NE(text.find(u"Metering mode: <Unrecognised (-2)>"), rtl::String::npos);
}

}  // namespace
