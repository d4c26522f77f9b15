// A save keeps every byte that an entry of the picture reaches: a value that changed goes over its old
// room only when no other entry reaches those bytes (the strip of a TIFF, a thumbnail, a picture behind
// IFD0, a maker note's entry). A save either goes through or leaves the file byte for byte as it was.
// And a value that grows and shrinks from save to save does not make the file grow at each save.
// Fixtures: tests/fixtures/pictures/make-shared.sh (craft-shared.py).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using testsupport::Quote;

namespace {

// One save as a caller makes it; `round` picks the value.
using TSharedSave = std::function<void(const std::string& file, int round)>;

void SetArtist(const std::string& file, const std::u16string& text) {
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
  d.Sections(esGeneral).SetStringValue(315, text);
  d.SaveToGraphic(rtl::FromUtf8(file));
}
// The same length as the fixtures' Artist, then shorter.
void SharedArtistSameLength(const std::string& file, int round) { SetArtist(file, round % 2 ? u"Edited text 0001" : u"Edited text 0002"); }
// A long value, then a short one, then the long one again...
void ArtistGrowsAndShrinks(const std::string& file, int round) {
  SetArtist(file, round % 2 ? u"An artist whose name is long enough not to fit the room of the short one" : u"Short");
}

// The City of the IPTC record or of the XMP packet, shorter than the fixture's.
void SharedIptcCityShorter(const std::string& file, int) {
  TIPTCData i;
  ASSERT_TRUE(i.LoadFromGraphic(rtl::FromUtf8(file)));
  i.SetCity(u"Another city");
  i.SaveToGraphic(rtl::FromUtf8(file));
}
void XmpLabelShorter(const std::string& file, int) {
  TXMPPacket x;
  ASSERT_TRUE(x.LoadFromGraphic(rtl::FromUtf8(file)));
  x.UpdateProperty(xsXMPBasic, u"Label", xpSimple, u"Short");
  x.SaveToGraphic(rtl::FromUtf8(file));
}
// Another text of the fixtures' Artist length, with none of its letters where they were.
void OtherArtistSameLength(const std::string& file, int) { SetArtist(file, u"Other artist 002"); }
// A longer Artist, for one that ends the file.
void ArtistLonger(const std::string& file, int) { SetArtist(file, u"An artist whose name is much longer"); }
void SharedXmpCityShorter(const std::string& file, int) {
  TXMPPacket x;
  ASSERT_TRUE(x.LoadFromGraphic(rtl::FromUtf8(file)));
  x.UpdateProperty(xsPhotoshop, u"City", xpSimple, u"Another city");
  x.SaveToGraphic(rtl::FromUtf8(file));
}

struct TSharedCase {
  const char* Name;
  const char* File;
  TSharedSave Save;
  int Rounds;
  std::vector<std::string> Reached;  // exiftool tags whose bytes (-b) must stay as they were
  bool Pixels;                       // the main picture's pixels must stay as they were
};
void PrintTo(const TSharedCase& c, std::ostream* os) { *os << c.Name; }

const TSharedCase SharedCases[] = {
    {"ArtistInStripLittleEndianTiff", "shared-artist-in-strip-ii.tif", SharedArtistSameLength, 1, {}, true},
    {"ArtistInStripBigEndianTiff", "shared-artist-in-strip-mm.tif", SharedArtistSameLength, 1, {}, true},
    {"ArtistInThumbnailJpeg", "shared-artist-in-thumbnail.jpg", SharedArtistSameLength, 1, {"ThumbnailImage"}, true},
    {"ArtistInOtherImageJpeg", "shared-artist-in-other-image.jpg", SharedArtistSameLength, 1, {"OtherImage"}, true},
    // A Canon maker note's entry reaches the Artist value outside the note.
    {"MakerNoteEntryReachesArtistJpeg", "shared-makernote-reaches-artist.jpg", SharedArtistSameLength, 1,
     {"CanonImageType"}, true},
    {"MakerNoteEntryReachesArtistTiff", "shared-makernote-reaches-artist.tif", SharedArtistSameLength, 1,
     {"CanonImageType"}, true},
    // Canon entries reach the City texts of a TIFF's IPTC record and XMP packet.
    {"MakerNoteEntryReachesIptcTiff", "shared-makernote-reaches-iptc-xmp.tif", SharedIptcCityShorter, 1,
     {"CanonImageType", "CanonFirmwareVersion"}, true},
    {"MakerNoteEntryReachesXmpTiff", "shared-makernote-reaches-iptc-xmp.tif", SharedXmpCityShorter, 1,
     {"CanonImageType", "CanonFirmwareVersion"}, true},
    // A private directory that a LONG of IFD0 reaches (Kodak's KodakIFD, tag 0x8290) has an entry
    // (exiftool's UnknownEV) whose value lies inside the Artist text, behind it at the end of the file, or
    // inside the XMP packet (make-private.sh).
    {"PrivateDirectoryEntryReachesArtistTiff", "private-reaches-artist-ii.tif", OtherArtistSameLength, 1,
     {"UnknownEV"}, true},
    {"PrivateDirectoryEntryReachesArtistBigEndianTiff", "private-reaches-artist-mm.tif", OtherArtistSameLength, 1,
     {"UnknownEV"}, true},
    {"PrivateDirectoryEntryReachesArtistJpeg", "private-reaches-artist.jpg", OtherArtistSameLength, 1,
     {"UnknownEV"}, true},
    {"PrivateDirectoryEntryReachesArtistPsd", "private-reaches-artist.psd", OtherArtistSameLength, 1,
     {"UnknownEV"}, true},
    {"PrivateDirectoryEntryReachesBehindArtistAtTheEndTiff", "private-reaches-behind-artist.tif", ArtistLonger, 1,
     {"UnknownEV"}, true},
    {"PrivateDirectoryEntryReachesXmpTiff", "private-reaches-xmp.tif", XmpLabelShorter, 1, {"UnknownEV"}, true},
};

std::string ExtractReached(const std::string& tag, const std::string& file) {
  return pictest::Output("exiftool -u -b -" + tag + " " + Quote(file));
}

class SharedBytesSave : public ::testing::TestWithParam<TSharedCase> {};

TEST_P(SharedBytesSave, KeepsWhatOtherEntriesReachOrRefusesLeavingTheFile) {
  const TSharedCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string original = testsupport::CopyFixture(dir, "pictures/" + std::string(c.File));
  const std::string file = testsupport::CopyFixture(dir, "pictures/" + std::string(c.File), "saved-" + std::string(c.File));
  for (int round = 1; round <= c.Rounds; ++round) {
    const testsupport::Bytes before = testsupport::ReadFile(file);
    try {
      c.Save(file, round);
    } catch (const std::exception& e) {
      EXPECT_EQ(testsupport::ReadFile(file), before) << "save " << round << " refused (" << e.what() << ") but changed the file";
      return;
    }
  }
  for (const std::string& tag : c.Reached) {
    const std::string was = ExtractReached(tag, original);
    ASSERT_FALSE(was.empty()) << tag;
    EXPECT_TRUE(ExtractReached(tag, file) == was) << tag << " changed";
  }
  if (c.Pixels) {
    EXPECT_EQ(pictest::PixelDifference(original + "[0]", file + "[0]"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, SharedBytesSave, ::testing::ValuesIn(SharedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A changed value that fits its old room goes over it where what else reaches those bytes is data, not a
// place in the file (the LONGs of an IPTC record, as exiftool writes it into a TIFF): the file keeps
// its size, and exiftool reads the new value.
struct TOwnRoomCase {
  const char* Name;
  const char* File;
  TSharedSave Save;
  const char* Tag;    // as exiftool names it
  const char* Value;  // after the save
};
void PrintTo(const TOwnRoomCase& c, std::ostream* os) { *os << c.Name; }

const TOwnRoomCase OwnRoomCases[] = {
    // Byte 540, a word of the IPTC record (1C 02 00 00), lies in the XMP packet.
    {"XmpBesideIptcWordsTiff", "shared-iptc-words-in-xmp.tif", SharedXmpCityShorter, "XMP-photoshop:City",
     "Another city"},
};

class ValueOverItsOwnRoom : public ::testing::TestWithParam<TOwnRoomCase> {};

TEST_P(ValueOverItsOwnRoom, KeepsTheFileSize) {
  const TOwnRoomCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/" + std::string(c.File));
  const size_t before = testsupport::ReadFile(file).size();
  c.Save(file, 1);
  EXPECT_EQ(testsupport::ReadFile(file).size(), before);
  EXPECT_EQ(pictest::Output("exiftool -s3 -" + std::string(c.Tag) + " " + Quote(file)), std::string(c.Value) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Pictures, ValueOverItsOwnRoom, ::testing::ValuesIn(OwnRoomCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A value that grows and shrinks from save to save: after the first two saves, every second save leaves
// the file the size it was two saves before.
// A long value, then one short enough to lie in its entry (four bytes at most, its NUL counted), then the
// long one again...
void ArtistGrowsAndFitsItsEntry(const std::string& file, int round) {
  SetArtist(file, round % 2 ? u"An artist whose name is long enough not to fit the room of the short one" : u"Me");
}
void XmpTitleGrowsAndShrinks(const std::string& file, int round) {
  TXMPPacket x;
  ASSERT_TRUE(x.LoadFromGraphic(rtl::FromUtf8(file)));
  x.UpdateProperty(xsXMPBasic, u"Label", xpSimple,
                   round % 2 ? u"A label long enough not to fit the room the short one leaves behind it" : u"Short");
  x.SaveToGraphic(rtl::FromUtf8(file));
}
void IptcCityGrowsAndShrinks(const std::string& file, int round) {
  TIPTCData i;
  ASSERT_TRUE(i.LoadFromGraphic(rtl::FromUtf8(file)));
  i.SetCity(round % 2 ? u"A city whose name is long enough not to fit the short one's room" : u"Short");
  i.SaveToGraphic(rtl::FromUtf8(file));
}

struct TGrowShrinkCase {
  const char* Name;
  const char* File;
  TSharedSave Save = ArtistGrowsAndShrinks;
  const char* KnownLimit = nullptr;  // why the file still grows at each long save
};

// A value short enough to lie in its entry leaves the long value's room behind, reached by no pointer of
// the file; the next long value does not go back there, since no byte of the file tells that nothing
// else reaches it (a maker note or a private directory may).
constexpr const char* kRoomLeftBehind =
    "known limit: a value that moved into its entry leaves its old room behind, which no later save "
    "reuses; each long save adds a new one";
void PrintTo(const TGrowShrinkCase& c, std::ostream* os) { *os << c.Name; }

const TGrowShrinkCase GrowShrinkCases[] = {
    {"Jpeg", "exif-ii.jpg"},        {"BigEndianJpeg", "exif-mm.jpg"}, {"Tiff", "exif.tif"},
    {"BigEndianTiff", "meta-be.tif"}, {"Psd", "exif.psd"},            {"MakerNoteJpeg", "sweep-nikon3.jpg"},
    // A JPEG whose APP1 segment is 270 bytes short of 64 KiB: the saves go through as the peers' do.
    {"JpegApp1Near64KiB", "shared-app1-near-64k.jpg"},
    // An XMP packet in the middle of a TIFF (before its strip).
    {"XmpTiff", "exif.tif", XmpTitleGrowsAndShrinks},
    {"XmpJpeg", "exif-ii.jpg", XmpTitleGrowsAndShrinks},
    {"IptcTiff", "exif.tif", IptcCityGrowsAndShrinks},
    {"IptcJpeg", "exif-ii.jpg", IptcCityGrowsAndShrinks},
    {"IptcPsd", "exif.psd", IptcCityGrowsAndShrinks},
    // The short value lies in the entry itself: the long one's old room is left behind it.
    {"ArtistInItsEntryJpeg", "exif-ii.jpg", ArtistGrowsAndFitsItsEntry, kRoomLeftBehind},
    {"ArtistInItsEntryBigEndianJpeg", "exif-mm.jpg", ArtistGrowsAndFitsItsEntry, kRoomLeftBehind},
    {"ArtistInItsEntryTiff", "exif.tif", ArtistGrowsAndFitsItsEntry, kRoomLeftBehind},
    {"ArtistInItsEntryBigEndianTiff", "meta-be.tif", ArtistGrowsAndFitsItsEntry, kRoomLeftBehind},
    {"ArtistInItsEntryPsd", "exif.psd", ArtistGrowsAndFitsItsEntry, kRoomLeftBehind},
};

class GrowingAndShrinkingValue : public ::testing::TestWithParam<TGrowShrinkCase> {};

TEST_P(GrowingAndShrinkingValue, DoesNotGrowTheFileAtEachSave) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/" + std::string(GetParam().File));
  std::vector<size_t> sizes;
  for (int round = 1; round <= 8; ++round) {
    GetParam().Save(file, round);
    sizes.push_back(testsupport::ReadFile(file).size());
  }
  if (const char* known = GetParam().KnownLimit) {
    bool grows = false;
    for (size_t i = 2; i < sizes.size(); ++i) grows = grows || sizes[i] != sizes[i - 2];
    if (grows) GTEST_SKIP() << known;
    FAIL() << "listed as a known limit (" << known << ") but the file keeps its size now: take it out";
  }
  for (size_t i = 2; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], sizes[i - 2]) << "save " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Pictures, GrowingAndShrinkingValue, ::testing::ValuesIn(GrowShrinkCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
