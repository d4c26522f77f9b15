// The EXIF data object with its XMP packet and embedded IPTC block: what loading hands over, what
// the setters mirror under each write policy, and what a save writes, read back by exiftool.
#include <gtest/gtest.h>

#include <string>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using pictest::Output;
using testsupport::Quote;

namespace {

// Reads one value with exiftool: -s3 prints the bare value and -n leaves numbers unconverted, so a
// flash mode shows as 3 and not as words. A missing tag gives an empty string, which the tests use
// to show absence.
std::string Tag(const std::string& file, const std::string& tag) {
  std::string s = Output("exiftool -s3 -n -" + tag + " " + Quote(file));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(ExifXMP, LoadingHandsTheXmpAndIptcOver) {
  TExifData jpeg;
  ASSERT_TRUE(jpeg.LoadFromGraphic(rtl::FromUtf8(testsupport::Fixture("pictures/full.jpg"))));
  EXPECT_TRUE(jpeg.MetadataInSource().Contains(mkXMP));
  EXPECT_GT(jpeg.XMPSegmentPosition(), 0);
  // Both lookups fill these pointers only when they succeed, so the assertions must end the test
  // before an unset pointer is used.
  TXMPProperty* title;
  TXMPSchema* dc;
  ASSERT_TRUE(jpeg.XMPPacket().FindSchema(xsDublinCore, dc));
  ASSERT_TRUE(dc->FindProperty(u"title", title));
  EXPECT_EQ(title->ReadValue(), u"Fixture title");

  TExifData tiff;
  ASSERT_TRUE(tiff.LoadFromGraphic(rtl::FromUtf8(testsupport::Fixture("pictures/exif.tif"))));
  EXPECT_TRUE(tiff.MetadataInSource().Contains(mkXMP));
  // In a TIFF the IPTC block is reached through the EXIF data itself, which is why it is read here
  // from EmbeddedIPTC rather than from a separate TIPTCData.
  EXPECT_FALSE(tiff.EmbeddedIPTC().Empty());
  rtl::TStringList words;
  tiff.EmbeddedIPTC().GetKeywords(words);
  EXPECT_EQ(words.Items(), std::vector<rtl::String>{u"tiff"});
}

TEST(ExifXMP, MirrorsFollowTheWritePolicyAndReachTheFile) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/full.jpg");
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
  EXPECT_EQ(d.XMPWritePolicy(), xwUpdateIfExists);
  d.SetCameraMake(u"Only EXIF");  // no tiff:Make in the packet: left alone
  // The policy applies at the moment a setter runs. Make was set before this call and so stays out
  // of the packet, while the values set below create their XMP properties if they are missing.
  d.SetXMPWritePolicy(xwAlwaysUpdate);
  d.SetSoftware(u"Ardune 1.0");
  d.SetTitle(u"Mirrored title");
  // One EXIF number becomes several XMP fields: 0x19 gives Fired = True from bit 0 and Mode = 3
  // from bits 3 and 4.
  d.Flash().SetBitSet(0x19);
  // The rating is mirrored twice, as the number of stars, 3, and as a percentage, 50.
  d.SetUserRating(urThreeStars);
  d.ISOSpeedRatings().SetAsString(u"100,200");
  d.SaveToGraphic(rtl::FromUtf8(file));
  EXPECT_EQ(Tag(file, "XMP-tiff:Make"), "");
  EXPECT_EQ(Tag(file, "IFD0:Make"), "Only EXIF");
  EXPECT_EQ(Tag(file, "XMP-xmp:CreatorTool"), "Ardune 1.0");
  EXPECT_EQ(Tag(file, "XMP-dc:Title"), "Mirrored title");
  EXPECT_EQ(Tag(file, "XMP-exif:FlashFired"), "True");
  EXPECT_EQ(Tag(file, "XMP-exif:FlashMode"), "3");
  EXPECT_EQ(Tag(file, "XMP-xmp:Rating"), "3");
  EXPECT_EQ(Tag(file, "XMP-microsoft:RatingPercent"), "50");
  EXPECT_EQ(Tag(file, "XMP-exif:ISO"), "100, 200");
  // Saving the EXIF data rewrites the JPEG's metadata but must carry over its IPTC block.
  EXPECT_EQ(Tag(file, "IPTC:City"), "Somewhere");

  TExifData again;
  ASSERT_TRUE(again.LoadFromGraphic(rtl::FromUtf8(file)));
  // Under this policy a setter deletes the XMP counterpart of the value it writes to EXIF. Only
  // the property of a value that is set goes: CreatorTool disappears, while the title, not set
  // again, stays.
  again.SetXMPWritePolicy(xwRemove);
  again.SetSoftware(u"Gone from XMP");
  again.SaveToGraphic(rtl::FromUtf8(file));
  EXPECT_EQ(Tag(file, "XMP-xmp:CreatorTool"), "");
  EXPECT_EQ(Tag(file, "IFD0:Software"), "Gone from XMP");
  EXPECT_EQ(Tag(file, "XMP-dc:Title"), "Mirrored title");
}

rtl::String Simple(TXMPPacket& p, TXMPNamespace ns, const rtl::String& name) {
  TXMPSchema* schema;
  TXMPProperty* prop;
  if (!p.FindSchema(ns, schema) || !schema->FindProperty(name, prop)) return u"<none>";
  return prop->ReadValue();
}

TEST(ExifXMP, DefaultPolicyUpdatesOnlyWhatExists) {
  TExifData d;
  d.SetCameraMake(u"First");
  // A new object has the update-if-exists policy and an empty packet, so there is nothing to
  // update and nothing is created.
  EXPECT_EQ(Simple(d.XMPPacket(), xsTIFF, u"Make"), u"<none>");
  // Creating the property by hand is what makes the next, otherwise identical setter call reach
  // the packet.
  d.XMPPacket().FindOrAddSchema(xsTIFF)->FindOrAddProperty(u"Make")->WriteValue(u"Old");
  d.SetCameraMake(u"Second");
  EXPECT_EQ(Simple(d.XMPPacket(), xsTIFF, u"Make"), u"Second");

  // XPSubject shares dc:description: clearing the description leaves it.
  d.SetXMPWritePolicy(xwAlwaysUpdate);
  d.SetSubject(u"Subject text");
  d.SetImageDescription(u"");
  EXPECT_EQ(Simple(d.XMPPacket(), xsDublinCore, u"description"), u"Subject text");
  // The remove policy does not compare texts first: the same call that left the shared description
  // alone above now deletes it.
  d.SetXMPWritePolicy(xwRemove);
  d.SetImageDescription(u"");
  EXPECT_EQ(Simple(d.XMPPacket(), xsDublinCore, u"description"), u"<none>");
}

TEST(ExifXMP, PsdSaveWritesExifIptcAndXmp) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "pictures/image.psd");
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
  d.SetXMPWritePolicy(xwAlwaysUpdate);
  d.SetCameraMake(u"PSD make");
  d.SaveToGraphic(rtl::FromUtf8(file));
  EXPECT_EQ(Tag(file, "IFD0:Make"), "PSD make");
  EXPECT_EQ(Tag(file, "XMP-tiff:Make"), "PSD make");
  // The title and the keyword come from the fixture and are not set here, so they show that the
  // save keeps metadata it did not change.
  EXPECT_EQ(Tag(file, "XMP-dc:Title"), "PSD title");
  EXPECT_EQ(Tag(file, "IPTC:Keywords"), "psd");
  // The saved file must still decode to the same pixels as the fixture, so the image data survived
  // the rewriting of the blocks before it.
  EXPECT_EQ(pictest::PixelDifference(file, testsupport::Fixture("pictures/image.psd")), 0);
}

}  // namespace
