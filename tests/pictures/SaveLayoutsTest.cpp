// Saves into pictures laid out as cameras and other writers lay them out beyond what the save sweep
// shows (tests/fixtures/pictures/make-layouts.sh): a JPEG's IFD1 holding an uncompressed thumbnail, or
// bytes that are no JPEG picture, or a thumbnail whose length counts bytes behind its end; a third
// directory behind IFD1; a SubIFDs entry and an entry of the IFD type in IFD0 (and one in a TIFF's
// Exif IFD); damaged blocks whose sub-directory pointers point back at their
// own directories; a TIFF whose IFD0 describes a JPEG picture beside its strips; a TIFF whose second
// page has an Exif IFD with a Canon maker note. Also: a second save of the same object into a picture
// whose maker note an earlier writer moved (OffsetSchema).
//
// Each save must keep every tag but the edited one as exiftool reads the file, and every byte that a
// directory reaches where that directory's offsets say; or refuse and leave the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using testsupport::Bytes;
using testsupport::Quote;

namespace save_layouts {

// exiftool's lines for a file, blanks joined, without the lines that say where things lie or what the
// file system holds; sorted.
std::vector<std::string> Listing(const std::string& file, const std::string& options = "") {
  std::istringstream in(pictest::Output("exiftool -a -G1 -s -n " + options + " " + Quote(file) + " 2>&1"));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("[") || line.starts_with("[System]") || line.starts_with("[ExifTool] ExifToolVersion") ||
        line.starts_with("[ExifTool]      ExifToolVersion"))
      continue;
    std::string normal;
    for (char ch : line)
      if (ch != ' ' || (!normal.empty() && normal.back() != ' ')) normal += ch;
    bool skip = false;
    for (const char* s : {"[File] FileSize", "[IFD0] StripOffsets", "[IFD1] StripOffsets", "[IFD1] ThumbnailOffset",
                          "[IFD0] OtherImageStart", "[File] CurrentIPTCDigest"})
      skip = skip || normal.starts_with(s);
    if (!skip) out.push_back(normal);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The lines only one side holds: "-" before those of `before`, "+" before those of `after`; lines
// starting with one of `edited` are left out.
std::string Difference(const std::vector<std::string>& before, const std::vector<std::string>& after,
                       const std::vector<std::string>& edited = {}) {
  std::vector<std::string> gone, added;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  auto wanted = [&](const std::string& l) {
    return std::none_of(edited.begin(), edited.end(), [&](const std::string& e) { return l.starts_with(e); });
  };
  std::string out;
  for (const std::string& l : gone)
    if (wanted(l)) out += "- " + l + "\n";
  for (const std::string& l : added)
    if (wanted(l)) out += "+ " + l + "\n";
  return out;
}

// One save as a caller makes it, into the file or through a graphic object holding its bytes. A save
// may refuse (EExifDirectoriesNotKept) where it cannot keep what the file's directories reach: then the
// file, or the graphic object's bytes, must be left byte for byte as they were.
struct TSave {
  const char* Name;
  std::vector<std::string> Edited;  // exiftool's "[Group] Tag" prefixes of what it changes
  std::function<void(const std::string&, bool)> Run;
};

template <class TComponent>
void Save(const std::string& file, bool throughGraphic, const std::function<void(TComponent&)>& edit) {
  const Bytes before = testsupport::ReadFile(file);
  TComponent c;
  if (throughGraphic) {
    TBytesPersist graphic(before);
    ASSERT_TRUE(c.LoadFromGraphic(graphic));
    edit(c);
    try {
      c.SaveToGraphic(graphic);
    } catch (const EExifDirectoriesNotKept&) {
      EXPECT_TRUE(graphic.Bytes == before) << "a refused save changed the graphic object's bytes";
      return;
    }
    testsupport::WriteFile(file, graphic.Bytes);
  } else {
    ASSERT_TRUE(c.LoadFromGraphic(rtl::FromUtf8(file)));
    edit(c);
    try {
      c.SaveToGraphic(rtl::FromUtf8(file));
    } catch (const EExifDirectoriesNotKept&) {
      EXPECT_TRUE(testsupport::ReadFile(file) == before) << "a refused save changed the file";
    }
  }
}

const std::vector<TSave>& Saves() {
  static const std::vector<TSave> saves = {
      {"ExifUnchanged", {}, [](const std::string& f, bool g) { Save<TExifData>(f, g, [](TExifData&) {}); }},
      {"ExifArtist",
       {"[IFD0] Artist"},
       [](const std::string& f, bool g) {
         Save<TExifData>(f, g, [](TExifData& d) { d.Sections(esGeneral).SetStringValue(315, u"Layout artist"); });
       }},
      {"IptcKeywords",
       {"[IPTC]", "[Photoshop] IPTCDigest"},
       [](const std::string& f, bool g) {
         Save<TIPTCData>(f, g, [](TIPTCData& d) {
           rtl::TStringList words;
           words.Add(u"layout");
           d.SetKeywords(words);
         });
       }},
      {"XmpRating",
       {"[XMP-xmp] Rating"},
       [](const std::string& f, bool g) {
         Save<TXMPPacket>(f, g, [](TXMPPacket& d) { d.UpdateProperty(xsXMPBasic, u"Rating", xpSimple, u"3"); });
       }},
  };
  return saves;
}

// ---------------------------------------------------------------------------------------------
// JPEG EXIF layouts that exiftool reads tag by tag: an EXIF save (unchanged, or a new Artist), into
// the file and through a graphic object, keeps every tag it does not edit.
struct TJpegLayout {
  const char* Name;
  const char* File;
};
void PrintTo(const TJpegLayout& c, std::ostream* os) { *os << c.Name; }

class ExifSaveOfJpegLayout : public ::testing::TestWithParam<TJpegLayout> {};

TEST_P(ExifSaveOfJpegLayout, KeepsEveryTagButTheEditedOne) {
  const TJpegLayout& c = GetParam();
  testsupport::TempDir dir;
  const std::string original = testsupport::CopyFixture(dir, std::string("pictures/") + c.File);
  const auto before = Listing(original);
  ASSERT_FALSE(before.empty());
  for (size_t s = 0; s < 2; ++s) {
    for (const bool graphic : {false, true}) {
      const TSave& save = Saves()[s];
      SCOPED_TRACE(std::string(save.Name) + (graphic ? " through a graphic object" : " into the file"));
      const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + c.File,
                                                        std::string(save.Name) + (graphic ? "-graphic.jpg" : ".jpg"));
      save.Run(file, graphic);
      const std::string difference = Difference(before, Listing(file), save.Edited);
      EXPECT_TRUE(difference.empty()) << difference;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ExifSaveOfJpegLayout,
    ::testing::Values(
        // IFD1 with an uncompressed thumbnail in one strip: IFD1 and its tags vanish.
        TJpegLayout{"UncompressedThumbnailInIfd1", "layout-ifd1-strips.jpg"},
        // IFD1's thumbnail offset and length describe bytes that are no JPEG picture: IFD1 vanishes.
        TJpegLayout{"Ifd1ThumbnailThatIsNoJpeg", "layout-ifd1-not-jpeg.jpg"},
        // The thumbnail's length counts 10 bytes behind its end-of-image: they are cut off.
        TJpegLayout{"ThumbnailLengthPastItsEndOfImage", "layout-ifd1-trailing.jpg"},
        // A third directory linked behind IFD1: it vanishes.
        TJpegLayout{"Ifd2BehindIfd1", "layout-ifd2.jpg"},
        // IFD0's SubIFDs entry (one directory): the entry keeps its old offset, the directory is gone.
        TJpegLayout{"SubIfdsEntryInIfd0", "layout-subifds.jpg"},
        // Damaged: the Exif IFD pointer points at IFD0 itself (exiftool reads no Exif IFD); the save
        // writes IFD0's tags again as an Exif IFD.
        TJpegLayout{"ExifPointerAtIfd0", "layout-exif-points-at-ifd0.jpg"},
        // Damaged: the Interop pointer points at the Exif IFD itself; the save writes the Exif tags again
        // as an Interop IFD.
        TJpegLayout{"InteropPointerAtExifIfd", "layout-interop-points-at-exif.jpg"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// A small reader of the EXIF block of a JPEG, independent of the one under test.
struct TBlock {
  Bytes Tiff;
  uint32_t U16(size_t at) const { return at + 2 <= Tiff.size() ? uint32_t(Tiff[at]) | uint32_t(Tiff[at + 1]) << 8 : 0; }
  uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }
  // The value field of entry `id` in the directory at `dir` (little-endian blocks only); 0: none.
  uint32_t Entry(uint32_t dir, uint16_t id) const {
    for (uint32_t i = 0, n = U16(dir); i < n; ++i)
      if (U16(dir + 2 + 12 * i) == id) return U32(dir + 2 + 12 * i + 8);
    return 0;
  }
};

TBlock ExifBlockOf(const Bytes& jpeg) {
  TBlock b;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    if (jpeg[pos + 1] == 0xE1 && length > 8 && std::equal(jpeg.begin() + long(pos) + 4, jpeg.begin() + long(pos) + 10,
                                                          "Exif\0\0")) {
      b.Tiff.assign(jpeg.begin() + long(pos) + 10, jpeg.begin() + long(pos) + 2 + long(length));
      break;
    }
    pos += 2 + length;
  }
  return b;
}

// Where entry 0xC000 (of the IFD type) points in `block` and whether a directory of `entries` entries
// holding `text` (entry 315) lies there; "" when it does, else what lies there.
std::string IfdTypedDirectory(const TBlock& block, uint32_t holder, size_t entries, const std::string& text) {
  const uint32_t sub = block.Entry(holder, 0xC000);
  if (sub == 0) return "the entry is gone";
  if (sub + 2u > block.Tiff.size())
    return "the entry points at " + std::to_string(sub) + ", past the " + std::to_string(block.Tiff.size()) + " bytes";
  if (block.U16(sub) != entries)
    return "the entry points at " + std::to_string(sub) + ", where a directory of " + std::to_string(block.U16(sub)) +
           " entries lies";
  const uint32_t at = block.Entry(sub, 315);
  if (size_t(at) + text.size() > block.Tiff.size() ||
      std::string(block.Tiff.begin() + at, block.Tiff.begin() + at + long(text.size())) != text)
    return "the directory's text is not there";
  return "";
}

// IFD0 of a JPEG's EXIF holds an entry of the IFD type (13), which makes it a sub-directory pointer by
// its type; exiftool does not follow it, so the bytes are checked: after an EXIF save the entry still
// points at the directory it pointed at, with the text that directory held.
TEST(ExifSaveOfJpegLayout, KeepsTheDirectoryOfAnIfdTypedEntry) {
  testsupport::TempDir dir;
  const std::string text = "Reached through IFD0's entry 49152";
  for (const bool graphic : {false, true}) {
    SCOPED_TRACE(graphic ? "through a graphic object" : "into the file");
    const std::string file = testsupport::CopyFixture(dir, "pictures/layout-ifd-typed.jpg",
                                                      graphic ? "graphic.jpg" : "file.jpg");
    const TBlock before = ExifBlockOf(testsupport::ReadFile(file));
    ASSERT_EQ(IfdTypedDirectory(before, before.U32(4), 3, text), "");
    Saves()[0].Run(file, graphic);
    const TBlock after = ExifBlockOf(testsupport::ReadFile(file));
    ASSERT_GT(after.Tiff.size(), 8u);
    EXPECT_EQ(IfdTypedDirectory(after, after.U32(4), 3, text), "");
  }
}

// The same entry in the Exif IFD of a TIFF picture: the IPTC and XMP saves keep its directory; the
// EXIF saves (unchanged, or a new Artist) must as well.
TEST(ExifSaveOfTiffLayout, KeepsTheDirectoryOfAnIfdTypedEntryInTheExifIfd) {
  testsupport::TempDir dir;
  const std::string text = "Reached through the Exif IFD";
  for (const TSave& save : Saves()) {
    for (const bool graphic : {false, true}) {
      SCOPED_TRACE(std::string(save.Name) + (graphic ? " through a graphic object" : " into the file"));
      const std::string file = testsupport::CopyFixture(dir, "pictures/layout-exif-ifd-typed.tif",
                                                        std::string(save.Name) + (graphic ? "-graphic.tif" : ".tif"));
      TBlock before{testsupport::ReadFile(file)};
      ASSERT_EQ(IfdTypedDirectory(before, before.Entry(before.U32(4), 34665), 2, text), "");
      save.Run(file, graphic);
      TBlock after{testsupport::ReadFile(file)};
      const uint32_t exif = after.Entry(after.U32(4), 34665);
      ASSERT_GT(exif, 0u);
      EXPECT_EQ(IfdTypedDirectory(after, exif, 2, text), "");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TIFF pictures, every save kind.
struct TTiffLayout {
  const char* Name;
  const char* File;
};
void PrintTo(const TTiffLayout& c, std::ostream* os) { *os << c.Name; }

// IFD0 holds the pixels in a strip and, beside them, a JPEG picture through JPEGInterchangeFormat and
// its length (exiftool's OtherImage): every save keeps that picture where the entry points.
class TiffSaveOfOtherImage : public ::testing::TestWithParam<TTiffLayout> {};

TEST_P(TiffSaveOfOtherImage, KeepsThePictureBesideTheStrips) {
  const TTiffLayout& c = GetParam();
  testsupport::TempDir dir;
  const std::string original = testsupport::CopyFixture(dir, std::string("pictures/") + c.File);
  const std::string picture = pictest::ToolOn("exiftool -b -OtherImage", original);
  ASSERT_GT(picture.size(), 100u);
  const std::string pixels = pictest::ToolOn("identify -quiet -format %#", original);
  for (const TSave& save : Saves()) {
    for (const bool graphic : {false, true}) {
      SCOPED_TRACE(std::string(save.Name) + (graphic ? " through a graphic object" : " into the file"));
      const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + c.File,
                                                        std::string(save.Name) + (graphic ? "-graphic.tif" : ".tif"));
      save.Run(file, graphic);
      EXPECT_EQ(pictest::ToolOn("identify -quiet -format %#", file), pixels);
      EXPECT_TRUE(pictest::ToolOn("exiftool -b -OtherImage", file) == picture)
          << "exiftool now reads: " << pictest::ToolOn("exiftool -b -OtherImage", file).substr(0, 200);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, TiffSaveOfOtherImage,
                         ::testing::Values(TTiffLayout{"LittleEndian", "layout-other-image.tif"},
                                           TTiffLayout{"BigEndian", "layout-other-image-mm.tif"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The second page of a TIFF has its own Exif IFD with a Canon maker note, whose value offsets count
// from the TIFF header: every save keeps the note's tags as exiftool reads them.
TEST(TiffSaveOfTwoPages, KeepsTheMakerNoteOfTheSecondPage) {
  testsupport::TempDir dir;
  const std::string original = testsupport::CopyFixture(dir, "pictures/layout-page2-canon.tif");
  const auto before = Listing(original);
  ASSERT_NE(std::find(before.begin(), before.end(), "[Canon] CanonImageType : Page two note"), before.end());
  const std::string pixels = pictest::ToolOn("identify -quiet -format %#", original);
  for (const TSave& save : Saves()) {
    for (const bool graphic : {false, true}) {
      SCOPED_TRACE(std::string(save.Name) + (graphic ? " through a graphic object" : " into the file"));
      const std::string file = testsupport::CopyFixture(dir, "pictures/layout-page2-canon.tif",
                                                        std::string(save.Name) + (graphic ? "-graphic.tif" : ".tif"));
      save.Run(file, graphic);
      std::vector<std::string> edited = save.Edited;
      edited.push_back("[IFD1] StripOffsets");
      edited.push_back("[XMP-x]");  // the packet a first XMP save makes names no toolkit
      const std::string difference = Difference(before, Listing(file), edited);
      EXPECT_TRUE(difference.empty()) << difference;
      EXPECT_EQ(pictest::ToolOn("identify -quiet -format %#", file), pixels);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A Canon maker note that an earlier writer moved by OffsetSchema bytes: the first save puts it back
// and writes OffsetSchema 0; a second save of the same object (a caller saving again after another
// edit, without loading the file again) must leave it true as well.
struct TMovedNote {
  const char* Name;
  const char* File;
};
void PrintTo(const TMovedNote& c, std::ostream* os) { *os << c.Name; }

class SecondSaveOfMovedMakerNote : public ::testing::TestWithParam<TMovedNote> {};

// The maker note's tags and exiftool's warnings (but the one -fixBase gives when it applies its fix).
std::vector<std::string> MakerNoteLines(const std::vector<std::string>& listing) {
  std::vector<std::string> out;
  for (const std::string& l : listing)
    if (l.starts_with("[Canon]") ||
        (l.starts_with("[ExifTool] Warning") && !l.starts_with("[ExifTool] Warning : [minor] Adjusted MakerNotes base")))
      out.push_back(l);
  return out;
}

TEST_P(SecondSaveOfMovedMakerNote, KeepsTheMakerNoteTrue) {
  const TMovedNote& c = GetParam();
  const std::string ext = std::string(c.File).substr(std::string(c.File).rfind('.'));
  testsupport::TempDir dir;
  const std::string original = testsupport::CopyFixture(dir, std::string("pictures/") + c.File);
  // What the note holds, read where its offsets say.
  const auto expected = MakerNoteLines(Listing(original, "-fixBase"));
  ASSERT_NE(std::find(expected.begin(), expected.end(), "[Canon] CanonFirmwareVersion : Firmware 1.0.0"),
            expected.end());
  for (const bool graphic : {false, true}) {
    SCOPED_TRACE(graphic ? "through a graphic object" : "into the file");
    const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + c.File,
                                                      std::string(graphic ? "graphic" : "file") + ext);
    TExifData d;
    TBytesPersist picture(testsupport::ReadFile(file));
    ASSERT_TRUE(graphic ? d.LoadFromGraphic(picture) : d.LoadFromGraphic(rtl::FromUtf8(file)));
    d.Sections(esGeneral).SetStringValue(315, u"First save");
    if (graphic) d.SaveToGraphic(picture);
    else d.SaveToGraphic(rtl::FromUtf8(file));
    if (graphic) testsupport::WriteFile(file, picture.Bytes);
    EXPECT_EQ(MakerNoteLines(Listing(file)), expected) << "after the first save";
    d.Sections(esGeneral).SetStringValue(315, u"Second save");
    if (graphic) d.SaveToGraphic(picture);
    else d.SaveToGraphic(rtl::FromUtf8(file));
    if (graphic) testsupport::WriteFile(file, picture.Bytes);
    EXPECT_EQ(MakerNoteLines(Listing(file)), expected) << "after the second save";
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, SecondSaveOfMovedMakerNote,
                         ::testing::Values(TMovedNote{"MovedBy200Jpeg", "sweep-canon-schema+200.jpg"},
                                           TMovedNote{"MovedByMinus40Jpeg", "sweep-canon-schema-40.jpg"},
                                           TMovedNote{"MovedBy200Psd", "sweep-canon-schema+200.psd"},
                                           TMovedNote{"MovedBy200Tiff", "sweep-canon-schema+200.tif"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Saves that lay the EXIF block out anew (the EXIF assigned from another object, or written in the
// other byte order) carry only the pointers this library writes. An entry that may point elsewhere
// into the block read (KodakIFD's plain LONG, IFD0's JPEGInterchangeFormat) would be left pointing at
// what the save no longer holds: the save is refused and the file left byte for byte. A block without
// such an entry saves, and exiftool reads every tag as before (but IFD1 where the EXIF is assigned: the
// thumbnail is no part of what Assign takes).
enum class TAnewRoute { Assigned, ByteOrder };
struct TAnewSave {
  const char* Name;
  const char* File;
  TAnewRoute Route;
  bool Refused;
};
void PrintTo(const TAnewSave& c, std::ostream* os) { *os << c.Name; }

class ExifSaveLaidOutAnew : public ::testing::TestWithParam<TAnewSave> {};

TEST_P(ExifSaveLaidOutAnew, KeepsWhatEveryEntryReachesOrRefuses) {
  const TAnewSave& c = GetParam();
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + c.File);
  const Bytes original = testsupport::ReadFile(file);
  const auto before = Listing(file);
  TExifData read, assigned;
  ASSERT_TRUE(read.LoadFromGraphic(rtl::FromUtf8(file)));
  TExifData* saved = &read;
  if (c.Route == TAnewRoute::Assigned) {
    assigned.Assign(&read);
    saved = &assigned;
  } else {
    read.SetEndianness(read.Endianness() == SmallEndian ? BigEndian : SmallEndian);
  }
  if (c.Refused) {
    EXPECT_THROW(saved->SaveToGraphic(rtl::FromUtf8(file)), EExifDirectoriesNotKept);
    EXPECT_TRUE(testsupport::ReadFile(file) == original) << "a refused save changed the file";
    EXPECT_EQ(dir.List().size(), 1u);
    return;
  }
  ASSERT_NO_THROW(saved->SaveToGraphic(rtl::FromUtf8(file)));
  std::vector<std::string> edited = {"[File] ExifByteOrder"};
  if (c.Route == TAnewRoute::Assigned) edited.push_back("[IFD1]");
  const std::string difference = Difference(before, Listing(file), edited);
  EXPECT_TRUE(difference.empty()) << difference;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ExifSaveLaidOutAnew,
    ::testing::Values(TAnewSave{"KodakIfdJpegAssigned", "sweep-kodak.jpg", TAnewRoute::Assigned, true},
                      TAnewSave{"KodakIfdJpegByteOrder", "sweep-kodak.jpg", TAnewRoute::ByteOrder, true},
                      TAnewSave{"KodakIfdPsdAssigned", "sweep-kodak.psd", TAnewRoute::Assigned, true},
                      TAnewSave{"KodakIfdPsdByteOrder", "sweep-kodak.psd", TAnewRoute::ByteOrder, true},
                      TAnewSave{"OtherImageJpegAssigned", "sweep-other-image.jpg", TAnewRoute::Assigned, true},
                      TAnewSave{"OtherImageJpegByteOrder", "sweep-other-image.jpg", TAnewRoute::ByteOrder, true},
                      // Nothing points outside what the library reads: no needless refusal.
                      TAnewSave{"PlainJpegAssigned", "exif-ii.jpg", TAnewRoute::Assigned, false},
                      TAnewSave{"PlainJpegByteOrder", "exif-ii.jpg", TAnewRoute::ByteOrder, false},
                      TAnewSave{"OlympusJpegByteOrder", "sweep-olympus.jpg", TAnewRoute::ByteOrder, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace save_layouts
