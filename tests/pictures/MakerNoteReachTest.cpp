// What a maker note's directories reach outside the size tag 37500 declares (sub-directories, the
// preview pictures they describe, values): one fixture of each maker-note layout the reader parses.
// Every EXIF save keeps those bytes where they were, byte for byte, so they are still pointed to;
// exiftool, exiv2 and a decode of the picture say the same before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using testsupport::Bytes;
using testsupport::Quote;

namespace {

// A small reader of the EXIF APP1 segment (or of a TIFF picture), independent of the one under test:
// where tag 37500's value lies (from the TIFF header) and where the GPS directory starts. The
// fixtures put the GPS directory right behind everything the maker note reaches.
struct TExifLayout {
  Bytes Tiff;  // the EXIF block from its TIFF header
  uint32_t MakerNote = 0, Gps = 0;
};

TExifLayout ReadExifLayout(const Bytes& jpeg) {
  TExifLayout l;
  if (jpeg.size() > 8 && (jpeg[0] == 'I' || jpeg[0] == 'M')) l.Tiff = jpeg;  // a TIFF picture
  size_t pos = l.Tiff.empty() ? 2 : jpeg.size();
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    if (jpeg[pos + 1] == 0xE1 && length > 8 && std::equal(jpeg.begin() + long(pos) + 4, jpeg.begin() + long(pos) + 10,
                                                          "Exif\0\0")) {
      l.Tiff.assign(jpeg.begin() + long(pos) + 10, jpeg.begin() + long(pos) + 2 + long(length));
      break;
    }
    pos += 2 + length;
  }
  if (l.Tiff.size() < 8) return l;
  const bool big = l.Tiff[0] == 'M';
  auto u16 = [&](size_t at) -> uint32_t {
    if (at + 2 > l.Tiff.size()) return 0;
    return big ? (l.Tiff[at] << 8) | l.Tiff[at + 1] : (l.Tiff[at + 1] << 8) | l.Tiff[at];
  };
  auto u32 = [&](size_t at) -> uint32_t { return big ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at); };
  auto find = [&](uint32_t dir, uint16_t id) -> uint32_t {
    for (uint32_t i = 0, n = u16(dir); i < n; ++i)
      if (u16(dir + 2 + 12 * i) == id) return u32(dir + 2 + 12 * i + 8);
    return 0;
  };
  const uint32_t ifd0 = u32(4);
  l.Gps = find(ifd0, 34853);
  if (const uint32_t exif = find(ifd0, 34665)) l.MakerNote = find(exif, 37500);
  return l;
}

struct TReachCase {
  const char* File;
  bool Preview;  // exiftool extracts a PreviewImage from it
};
void PrintTo(const TReachCase& c, std::ostream* os) { *os << c.File; }

struct TEdit {
  const char* Name;
  std::function<void(TExifData&)> Apply;
};

class MakerNoteReach : public ::testing::TestWithParam<TReachCase> {};

TEST_P(MakerNoteReach, EveryExifSaveKeepsWhatItsDirectoriesPointTo) {
  const TReachCase& c = GetParam();
  const TEdit edits[] = {{"no change", [](TExifData&) {}},
                         {"Artist", [](TExifData& d) { d.Sections(esGeneral).SetStringValue(315, u"Someone else"); }},
                         {"growing sections", [](TExifData& d) {
                            d.Sections(esDetails).SetStringValue(42036, std::u16string(300, u'x'));  // LensModel
                            d.SetImageDescription(std::u16string(200, u'y'));
                          }}};
  for (const TEdit& edit : edits) {
    testsupport::TempDir dir;
    const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + c.File);
    const TExifLayout before = ReadExifLayout(testsupport::ReadFile(file));
    ASSERT_GT(before.MakerNote, 0u);
    ASSERT_GT(before.Gps, before.MakerNote);
    const std::string preview = pictest::ToolOn("exiftool -b -PreviewImage", file);
    EXPECT_EQ(!preview.empty(), c.Preview);
    const std::string pixels = pictest::ToolOn("identify -quiet -format %#", file);
    const std::string exiv2 = pictest::ToolOn("exiv2 -pa", file);
    const std::string warnings = pictest::ToolOn("exiftool -validate -warning -a -s3", file);

    TExifData d;
    ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
    edit.Apply(d);
    d.SaveToGraphic(rtl::FromUtf8(file));

    const TExifLayout after = ReadExifLayout(testsupport::ReadFile(file));
    EXPECT_EQ(after.MakerNote, before.MakerNote) << edit.Name;
    ASSERT_GE(after.Tiff.size(), before.Gps) << edit.Name;
    EXPECT_TRUE(std::equal(before.Tiff.begin() + before.MakerNote, before.Tiff.begin() + before.Gps,
                           after.Tiff.begin() + before.MakerNote))
        << edit.Name << ": the maker note and what it reaches moved or changed";
    EXPECT_EQ(pictest::ToolOn("exiftool -b -PreviewImage", file), preview) << edit.Name;
    EXPECT_EQ(pictest::ToolOn("identify -quiet -format %#", file), pixels) << edit.Name;
    EXPECT_EQ(pictest::ToolOn("exiv2 -pa", file).find("rror"), exiv2.find("rror")) << edit.Name << pictest::ToolOn("exiv2 -pa", file);
    EXPECT_EQ(pictest::ToolOn("exiftool -validate -warning -a -s3", file), warnings) << edit.Name;
    if (edit.Name == std::string("Artist")) {
      EXPECT_EQ(pictest::ToolOn("exiftool -s3 -Artist", file), "Someone else\n");
    }
    // The same save of its own output writes the very same bytes: nothing piles up save after save.
    const Bytes saved = testsupport::ReadFile(file);
    TExifData again;
    ASSERT_TRUE(again.LoadFromGraphic(rtl::FromUtf8(file)));
    edit.Apply(again);
    again.SaveToGraphic(rtl::FromUtf8(file));
    EXPECT_EQ(testsupport::ReadFile(file), saved) << edit.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MakerNoteReach,
                         ::testing::Values(TReachCase{"makernote-nikon3.jpg", true},
                                           TReachCase{"makernote-nikon3-ifd-outside.jpg", true},
                                           TReachCase{"makernote-nikon2.jpg", true},
                                           TReachCase{"makernote-pentax.jpg", true},
                                           TReachCase{"makernote-pentax-mm.jpg", true},
                                           TReachCase{"makernote-canon.jpg", false},
                                           TReachCase{"makernote-panasonic.jpg", false},
                                           TReachCase{"makernote-sony.jpg", false},
                                           TReachCase{"makernote-nikon1.jpg", false},
                                           TReachCase{"makernote-headerless.jpg", false},
                                           TReachCase{"makernote-nikon3.tif", true},
                                           TReachCase{"makernote-canon.tif", false}),
                         [](const auto& info) { return testsupport::TestName(info.param.File); });

// Hostile maker notes, made from the Nikon fixture by changing one value: a PreviewIFD that points
// back at the maker note's own directory, a preview longer than the EXIF block, one starting past it
// or far outside. Saves go through, the maker note stays where it was with its bytes, and the tools
// read the same before and after (what a preview outside the block was, nobody can read).
struct THostileNote {
  const char* Name;
  Bytes Entry;     // the little-endian entry (ID, LONG, one element) whose value is changed
  int64_t Value;   // the new value; negative: added to the old one
};
void PrintTo(const THostileNote& c, std::ostream* os) { *os << c.Name; }

class HostileMakerNote : public ::testing::TestWithParam<THostileNote> {};

TEST_P(HostileMakerNote, SavesKeepTheMakerNoteAndWhatTheToolsRead) {
  const THostileNote& c = GetParam();
  Bytes jpeg = pictest::FixtureBytes("makernote-nikon3.jpg");
  const auto at = std::search(jpeg.begin(), jpeg.end(), c.Entry.begin(), c.Entry.end());
  ASSERT_NE(at, jpeg.end());
  uint32_t value = uint32_t(at[8]) | uint32_t(at[9]) << 8 | uint32_t(at[10]) << 16 | uint32_t(at[11]) << 24;
  value = c.Value < 0 ? value + uint32_t(-c.Value) : uint32_t(c.Value);
  for (int i = 0; i < 4; ++i) at[8 + i] = uint8_t(value >> (8 * i));
  for (const bool artist : {false, true}) {
    SCOPED_TRACE(artist ? "Artist" : "no change");
    testsupport::TempDir dir;
    const std::string file = dir.File("hostile.jpg");
    testsupport::WriteFile(file, jpeg);
    const TExifLayout before = ReadExifLayout(jpeg);
    const std::string preview = pictest::ToolOn("exiftool -b -PreviewImage", file);
    const std::string warnings = pictest::ToolOn("exiftool -validate -warning -a -s3", file);
    const std::string pixels = pictest::ToolOn("identify -quiet -format %#", file);
    TExifData d;
    ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
    const int64_t declared = d.Sections(esDetails).Find(ttMakerNote)->DataSize();
    if (artist) d.Sections(esGeneral).SetStringValue(315, u"Someone");
    d.SaveToGraphic(rtl::FromUtf8(file));
    const TExifLayout after = ReadExifLayout(testsupport::ReadFile(file));
    EXPECT_EQ(after.MakerNote, before.MakerNote);
    ASSERT_GE(after.Tiff.size(), before.MakerNote + declared);
    EXPECT_TRUE(std::equal(before.Tiff.begin() + before.MakerNote, before.Tiff.begin() + before.MakerNote + declared,
                           after.Tiff.begin() + before.MakerNote));
    EXPECT_EQ(pictest::ToolOn("exiftool -b -PreviewImage", file), preview);
    EXPECT_EQ(pictest::ToolOn("exiftool -validate -warning -a -s3", file), warnings);
    EXPECT_EQ(pictest::ToolOn("identify -quiet -format %#", file), pixels);
    TExifData again;
    ASSERT_TRUE(again.LoadFromGraphic(rtl::FromUtf8(file)));
    EXPECT_EQ(again.Sections(esMakerNote).Count(), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HostileMakerNote,
    ::testing::Values(THostileNote{"PreviewIFDPointsAtTheMakerNote", {0x11, 0, 4, 0, 1, 0, 0, 0}, 8},
                      THostileNote{"PreviewLongerThanTheBlock", {0x02, 0x02, 4, 0, 1, 0, 0, 0}, 0xFFFFFFF0},
                      THostileNote{"PreviewStartFarOutside", {0x01, 0x02, 4, 0, 1, 0, 0, 0}, 0xFFFFFF00},
                      THostileNote{"PreviewStartPastTheBlock", {0x01, 0x02, 4, 0, 1, 0, 0, 0}, -5000}),
    [](const auto& info) { return std::string(info.param.Name); });

// A Canon maker note (offsets from the TIFF header) whose text entry points before the maker note, at
// the Model text of the first directory: those bytes stay where they are, still pointed to, while the
// first directory is written anew elsewhere.
TEST(MakerNoteReach, BeforeTheMakerNote) {
  const Bytes canon = pictest::FixtureBytes("makernote-canon.jpg");
  const TExifLayout layout = ReadExifLayout(canon);
  const std::string model = "Canon EOS FIXTURE";
  const auto modelAt = std::search(layout.Tiff.begin(), layout.Tiff.end(), model.begin(), model.end()) - layout.Tiff.begin();
  ASSERT_LT(modelAt, layout.MakerNote);
  const size_t tiffAt = size_t(std::search(canon.begin(), canon.end(), layout.Tiff.begin(), layout.Tiff.begin() + 8) - canon.begin());
  auto entry = [&](const Bytes& head) {
    return size_t(std::search(canon.begin() + long(tiffAt + layout.MakerNote), canon.end(), head.begin(), head.end()) -
                  canon.begin());
  };
  struct TCase {
    const char* Name;
    Bytes File;
    uint32_t From, To;  // the text reached before the maker note; the end of what it reaches behind it
  };
  Bytes before = canon;
  const size_t text = entry({0x02, 0, 2, 0, 14, 0, 0, 0});  // 0x0002, ASCII, "Visible entry"
  before[text + 4] = uint8_t(model.size() + 1);
  for (int i = 0; i < 4; ++i) before[text + 8 + i] = uint8_t(uint32_t(modelAt) >> (8 * i));
  const TCase cases[] = {{"before", before, uint32_t(modelAt), layout.Gps}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    const std::string file = dir.File("canon.jpg");
    testsupport::WriteFile(file, c.File);
    const Bytes tiff = ReadExifLayout(c.File).Tiff;
    const std::string notes = pictest::ToolOn("exiftool -u -s -a -Canon:All", file);
    TExifData d;
    ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
    d.Sections(esGeneral).SetStringValue(315, u"Someone");
    d.SaveToGraphic(rtl::FromUtf8(file));
    const TExifLayout after = ReadExifLayout(testsupport::ReadFile(file));
    EXPECT_EQ(after.MakerNote, layout.MakerNote);
    ASSERT_GE(after.Tiff.size(), c.To);
    // The text it reaches and the maker note with what it reaches behind it; the first directory
    // around the text is written anew elsewhere.
    EXPECT_TRUE(std::equal(tiff.begin() + c.From, tiff.begin() + c.From + long(model.size()) + 1, after.Tiff.begin() + c.From));
    EXPECT_TRUE(std::equal(tiff.begin() + layout.MakerNote, tiff.begin() + c.To, after.Tiff.begin() + layout.MakerNote));
    EXPECT_EQ(pictest::ToolOn("exiftool -u -s -a -Canon:All", file), notes);
    EXPECT_EQ(pictest::ToolOn("exiftool -s3 -Model -Artist", file), model + "\nSomeone\n");
  }
}

// A maker note whose sub-directories nest deeper than the walk follows: what they reach cannot be
// told. Every save keeps each byte of the EXIF block or TIFF it read where it was and puts what changed
// behind it (nothing over an old place), so that it goes through and exiftool reads every tag but the
// edited ones as before: a JPEG's EXIF save, and a TIFF's EXIF, IPTC and XMP saves.
TEST(MakerNoteReach, PastTheWalksLimitsKeepsEveryByteOfTheBlockOrTiff) {
  struct TSave {
    const char* Name;
    std::function<void(const std::string&)> Run;
    const char* Edited;    // exiftool's options that leave out what the save changes
    const char* Check;     // the edited tag, as exiftool names it
    const char* Value;
  };
  const TSave saves[] = {{"EXIF",
                          [](const std::string& file) {
                            TExifData d;
                            ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
                            d.Sections(esGeneral).SetStringValue(315, u"Someone");
                            d.SaveToGraphic(rtl::FromUtf8(file));
                          },
                          "-x Artist", "Artist", "Someone"},
                         {"IPTC",
                          [](const std::string& file) {
                            TIPTCData iptc;
                            iptc.LoadFromGraphic(rtl::FromUtf8(file));
                            iptc.SetCity(u"Elsewhere");
                            iptc.SaveToGraphic(rtl::FromUtf8(file));
                          },
                          "-x IPTC:all -x CurrentIPTCDigest", "IPTC:City", "Elsewhere"},
                         {"XMP",
                          [](const std::string& file) {
                            TXMPPacket xmp;
                            xmp.LoadFromGraphic(rtl::FromUtf8(file));
                            xmp.UpdateProperty(xsXMPBasic, u"Label", xpSimple, u"Edited");
                            xmp.SaveToGraphic(rtl::FromUtf8(file));
                          },
                          "-x XMP:all", "XMP:Label", "Edited"}};
  for (const char* name : {"makernote-canon-deep.jpg", "makernote-canon-deep.tif"}) {
    const bool tiff = std::string(name).ends_with(".tif");
    for (const TSave& save : saves) {
      // A JPEG's IPTC and XMP saves leave its EXIF segment as it is.
      if (!tiff && save.Name != std::string("EXIF")) continue;
      SCOPED_TRACE(std::string(name) + " " + save.Name);
      testsupport::TempDir dir;
      const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + name);
      const Bytes original = testsupport::ReadFile(file);
      // A JPEG's EXIF save sets ExifImageWidth and ExifImageHeight from its frame, as every EXIF save does.
      auto listing = [&] {
        std::istringstream in(pictest::ToolOn("exiftool -a -G1 -s -n -x System:all -x FileSize -x ExifImageWidth "
                                              "-x ExifImageHeight -x ExifToolVersion " + std::string(save.Edited),
                                              file));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::sort(lines.begin(), lines.end());
        return lines;
      };
      const std::vector<std::string> before = listing();
      ASSERT_NO_THROW(save.Run(file));
      EXPECT_EQ(listing(), before);
      EXPECT_EQ(pictest::ToolOn("exiftool -s3 -" + std::string(save.Check), file), std::string(save.Value) + "\n");
      Bytes was = tiff ? original : ReadExifLayout(original).Tiff;
      Bytes now = testsupport::ReadFile(file);
      if (!tiff) now = ReadExifLayout(now).Tiff;
      ASSERT_GT(now.size(), was.size());
      now.resize(was.size());
      std::fill(was.begin() + 4, was.begin() + 8, 0);  // IFD0's offset: IFD0 grew and went behind
      std::fill(now.begin() + 4, now.begin() + 8, 0);
      EXPECT_TRUE(now == was) << "a byte of the block read changed";
    }
  }
}

// What the maker note reaches stays where it is, so sections that grow go behind it; when that makes
// the EXIF block larger than one APP1 segment holds, the save is refused and the file left as it was.
TEST(MakerNoteReach, KeptInPlacePastTheSegmentLimitRefusesTheSave) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/makernote-nikon3.jpg");
  const Bytes original = testsupport::ReadFile(file);
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
  d.SetImageDescription(std::u16string(65000, u'd'));
  EXPECT_THROW(d.SaveToGraphic(rtl::FromUtf8(file)), EJPEGSegmentTooLarge);
  EXPECT_EQ(testsupport::ReadFile(file), original);
  EXPECT_EQ(dir.List().size(), 1u);
}

// IPTC and XMP saves rewrite a TIFF picture's directories too: they keep what its maker note reaches
// in the same way.
TEST(MakerNoteReach, IptcAndXmpSavesIntoATiffKeepItToo) {
  for (const char* name : {"makernote-nikon3.tif", "makernote-canon.tif"}) {
    for (const bool iptcSave : {true, false}) {
      SCOPED_TRACE(std::string(name) + (iptcSave ? " IPTC" : " XMP"));
      testsupport::TempDir dir;
      const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + name);
      const TExifLayout before = ReadExifLayout(testsupport::ReadFile(file));
      const std::string preview = pictest::ToolOn("exiftool -b -PreviewImage", file);
      const std::string pixels = pictest::ToolOn("identify -quiet -format %#", file);
      if (iptcSave) {
        TIPTCData iptc;
        ASSERT_TRUE(iptc.LoadFromGraphic(rtl::FromUtf8(file)));
        iptc.SetCity(u"Elsewhere");
        iptc.SaveToGraphic(rtl::FromUtf8(file));
        EXPECT_EQ(pictest::ToolOn("exiftool -s3 -IPTC:City", file), "Elsewhere\n");
      } else {
        TXMPPacket xmp;
        ASSERT_TRUE(xmp.LoadFromGraphic(rtl::FromUtf8(file)));
        xmp.UpdateProperty(xsXMPBasic, u"Label", xpSimple, u"Edited");
        xmp.SaveToGraphic(rtl::FromUtf8(file));
        EXPECT_EQ(pictest::ToolOn("exiftool -s3 -XMP:Label", file), "Edited\n");
      }
      const TExifLayout after = ReadExifLayout(testsupport::ReadFile(file));
      EXPECT_EQ(after.MakerNote, before.MakerNote);
      ASSERT_GE(after.Tiff.size(), before.Gps);
      EXPECT_TRUE(std::equal(before.Tiff.begin() + before.MakerNote, before.Tiff.begin() + before.Gps,
                             after.Tiff.begin() + before.MakerNote));
      EXPECT_EQ(pictest::ToolOn("exiftool -b -PreviewImage", file), preview);
      EXPECT_EQ(pictest::ToolOn("identify -quiet -format %#", file), pixels);
    }
  }
}

// A maker note that can no longer stay where it was (it grew) while its preview lies after it: the
// save is refused and the file stays as it was, in a JPEG and in a TIFF.
TEST(MakerNoteReach, ThatCannotStayInPlaceRefusesTheSave) {
  for (const char* name : {"makernote-nikon3.jpg", "makernote-nikon3.tif"}) {
    testsupport::TempDir dir;
    const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + name);
    const Bytes original = testsupport::ReadFile(file);
    TExifData d;
    ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
    TExifTag* note = d.Sections(esDetails).Find(ttMakerNote);
    ASSERT_NE(note, nullptr);
    std::vector<uint8_t> grown(note->DataBytes(), note->DataBytes() + note->DataSize());
    grown.resize(grown.size() + 2, 0);
    note->UpdateData(note->DataType(), static_cast<int32_t>(grown.size()), grown.data());
    EXPECT_THROW(d.SaveToGraphic(rtl::FromUtf8(file)), EMakerNoteDataNotKept) << name;
    EXPECT_EQ(testsupport::ReadFile(file), original) << name;
    EXPECT_EQ(dir.List().size(), 1u) << name;
  }
}

}  // namespace

namespace {

// A JPEG of about `size` bytes: `jpeg` with comment segments after its start-of-image marker.
Bytes PaddedJpeg(const Bytes& jpeg, size_t size) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (uint32_t n = 0; out.size() + jpeg.size() < size; ++n) {
    const std::string text = "Large preview padding " + std::to_string(n) + std::string(60000, '.');
    out.insert(out.end(), {0xFF, 0xFE, uint8_t((text.size() + 2) >> 8), uint8_t(text.size() + 2)});
    out.insert(out.end(), text.begin(), text.end());
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace

// A preview of more than a mebibyte far behind the maker note of a TIFF read from its file: every save
// into that TIFF keeps it where it was (copied from the file itself); a save of that EXIF into another
// picture cannot have it, and is refused with that picture left as it was.
TEST(MakerNoteReach, ALargePreviewFarAwayIsKeptBySavesIntoItsTiff) {
  testsupport::TempDir dir;
  const std::string sample = testsupport::CopyFixture(dir, "pictures/sweep-nikon3-far.tif");
  const std::string small = pictest::ToolOn("exiftool -b -PreviewImage", sample);
  ASSERT_GT(small.size(), 1000u);
  const Bytes preview = PaddedJpeg(Bytes(small.begin(), small.end()), 1536 * 1024);
  testsupport::WriteFile(dir.File("preview.jpg"), preview);
  const std::string file = dir.File("large.tif");
  ASSERT_EQ(testsupport::Run(std::string(testsupport::SystemPython()) + " " +
                             Quote(testsupport::Fixture("pictures/craft-exif.py")) + " sweep nikon3 far " + Quote(file) +
                             " " + Quote(dir.File("preview.jpg"))),
            0);
  const std::string pixels = pictest::ToolOn("identify -quiet -format %#", file);
  ASSERT_EQ(pictest::ToolOn("exiftool -b -PreviewImage", file), std::string(preview.begin(), preview.end()));

  TExifData exif;
  ASSERT_TRUE(exif.LoadFromGraphic(rtl::FromUtf8(file)));
  exif.Sections(esGeneral).SetStringValue(315, u"Someone");
  exif.SaveToGraphic(rtl::FromUtf8(file));
  TXMPPacket xmp;
  ASSERT_TRUE(xmp.LoadFromGraphic(rtl::FromUtf8(file)));
  xmp.UpdateProperty(xsXMPBasic, u"Rating", xpSimple, u"4");
  xmp.SaveToGraphic(rtl::FromUtf8(file));
  EXPECT_EQ(pictest::ToolOn("exiftool -b -PreviewImage", file), std::string(preview.begin(), preview.end()));
  EXPECT_EQ(pictest::ToolOn("exiftool -s3 -Artist -XMP:Rating", file), "Someone\n4\n");
  EXPECT_EQ(pictest::ToolOn("identify -quiet -format %#", file), pixels);

  const std::string jpeg = testsupport::CopyFixture(dir, "pictures/sweep-nikon3.jpg");
  const Bytes before = testsupport::ReadFile(jpeg);
  TExifData fromTiff;
  ASSERT_TRUE(fromTiff.LoadFromGraphic(rtl::FromUtf8(file)));
  EXPECT_THROW(fromTiff.SaveToGraphic(rtl::FromUtf8(jpeg)), EMakerNoteDataNotKept);
  EXPECT_EQ(testsupport::ReadFile(jpeg), before);
}
