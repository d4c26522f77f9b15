// The pin lists that keep texts and pictures alive for callers of the flat interface.
#include <gtest/gtest.h>

#include "capi/PinnedList.hpp"

namespace {

using capi::TPinnedCoverArtList;
using capi::TPinnedStringList;

TEST(PinnedStringList, EqualTextsShareOnePinAndPinsNeverMove) {
  TPinnedStringList pins;
  const char16_t* first = pins.PinString(u"ab");
  // Pins are matched by content: both u"ab" literals must give one address, and the lookup is
  // case-sensitive, with -1 for no match.
  EXPECT_EQ(pins.PinString(u"ab"), first);
  EXPECT_EQ(pins.FindString(u"ab"), 0);
  EXPECT_EQ(pins.FindString(u"AB"), -1);
  // Short texts would move inside a growing array of strings; pins must not.
  std::vector<const char16_t*> pointers;
  // Two thousand further pins make the list grow while the caller still holds the earlier
  // pointers.
  for (int i = 0; i < 2000; ++i) pointers.push_back(pins.PinString(rtl::IntToStr(i)));
  EXPECT_EQ(std::u16string(first), u"ab");
  for (int i = 0; i < 2000; ++i) {
    // Pinning an equal text again must return the address handed out in the first round, not a new
    // copy.
    EXPECT_EQ(pins.PinString(rtl::IntToStr(i)), pointers[i]);
    EXPECT_EQ(std::u16string(pointers[i]), rtl::IntToStr(i));
  }
  pins.Clear();
  EXPECT_EQ(pins.FindString(u"ab"), -1);
  EXPECT_TRUE(pins.PinnedStrings.empty());
}

TEST(PinnedCoverArtList, DeleteKeepsTheOrderOfTheOthers) {
  TPinnedCoverArtList list;
  tags::formats::TOpusVorbisCoverArtInfo info;
  for (int i = 0; i < 3; ++i) {
    rtl::TMemoryStream stream;
    // Each entry gets distinct values: position 1 has cover index 11, byte 2 and 1 colour, so a
    // mix-up shows below.
    const uint8_t byte = static_cast<uint8_t>(i + 1);
    stream.WriteBuffer(&byte, 1);
    info.NoOfColors = static_cast<uint32_t>(i);
    EXPECT_EQ(list.PinCoverArt(stream, 10 + i, info), i);
  }
  // Find takes the cover index and answers the position; Delete takes the position, here 0 to 2.
  EXPECT_EQ(list.Find(11), 1);
  EXPECT_EQ(list.Find(99), -1);
  EXPECT_FALSE(list.Delete(3));
  EXPECT_FALSE(list.Delete(-1));
  // Removing the last entry, then the first, leaves the middle one, cover index 11.
  EXPECT_TRUE(list.Delete(2));
  EXPECT_TRUE(list.Delete(0));
  ASSERT_EQ(list.PinnedCovers.size(), 1u);
  EXPECT_EQ(list.PinnedCovers[0]->CoverIndex, 11);
  EXPECT_EQ(list.PinnedCovers[0]->PictureInfo.NoOfColors, 1u);
  EXPECT_EQ(list.PinnedCovers[0]->PictureBytes.Size(), 1);
  EXPECT_EQ(list.PinnedCovers[0]->PictureBytes.Data()[0], 2);
}

TEST(FlatHelpers, ByteSizeTextsAndEightBitTexts) {
  const struct {
    int64_t Size;
    std::u16string Text;
  } cases[] = {{1023, u"1023 Byte"}, {-5, u"-5 Byte"}, {1024, u"1.00 KB"}, {1048576, u"1.00 MB"}};
  for (const auto& c : cases) EXPECT_EQ(capi::Bytes2MB(c.Size), c.Text) << c.Size;
  rtl::String text = u"old";
  // A null pointer must empty the target, not leave "old" in it.
  capi::PByte2String(nullptr, text);
  EXPECT_EQ(text, u"");
  // 0xE9 widens to U+00E9, and the zero ends the text before 'x'.
  const uint8_t mime[] = {'i', 'm', 0xE9, 0, 'x'};
  capi::PByte2String(mime, text);
  EXPECT_EQ(text, u"im\u00E9");
}

}  // namespace
