/*
 * Checks the byte-order helpers on small in-memory streams: swapping, reading and writing numbers,
 * and probing for a header. The tests that read fill a TMemoryStream, set its position and look at
 * the value and at the position afterwards. A failed read that returns a bool must leave the
 * position as it was, so that a caller can try another reading from the same place.
 */
#include <gtest/gtest.h>

#include "pictures/Wrx.Exif.StreamHelper.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using namespace pictest;

TEST(StreamHelper, SwapsReverseTheBytes) {
  EXPECT_EQ(SwapLongWord(0x01020304u), 0x04030201u);
  // The bytes 80 00 00 01 become 01 00 00 80, so a negative number turns into a positive one.
  EXPECT_EQ(SwapLongInt(static_cast<int32_t>(0x80000001u)), 0x01000080);
  EXPECT_EQ(SwapDouble(SwapDouble(3.25)), 3.25);
}

TEST(StreamHelper, ReadsSwapOnlyForBigEndian) {
  rtl::TMemoryStream s;
  Fill(s, {0x00, 0x00, 0x01, 0x02});
  uint32_t v = 0;
  ASSERT_TRUE(ReadLongWord(s, BigEndian, v));
  EXPECT_EQ(v, 258u);
  s.SetPosition(0);
  ASSERT_TRUE(ReadLongWord(s, SmallEndian, v));
  EXPECT_EQ(v, 0x02010000u);
  // From position 1 the next two bytes are 00 01, which is 1 in big-endian order.
  s.SetPosition(1);
  uint16_t w = 0;
  ASSERT_TRUE(ReadWord(s, BigEndian, w));
  EXPECT_EQ(w, 1);
  int32_t i = 0;
  Fill(s, {0xFF, 0xFF, 0xFF, 0xFE});
  ASSERT_TRUE(ReadLongInt(s, BigEndian, i));
  EXPECT_EQ(i, -2);
}

TEST(StreamHelper, ShortReadsPutTheStreamBack) {
  rtl::TMemoryStream s;
  Fill(s, {1, 2, 3, 4, 5});
  // Three bytes are left, so reads of four and eight fail whole, while a read of exactly three
  // succeeds.
  s.SetPosition(2);
  uint32_t v = 0;
  EXPECT_FALSE(ReadLongWord(s, BigEndian, v));
  EXPECT_EQ(s.Position(), 2);
  uint8_t buf[8];
  EXPECT_FALSE(TryReadBuffer(s, buf, 8));
  EXPECT_EQ(s.Position(), 2);
  EXPECT_TRUE(TryReadBuffer(s, buf, 3));
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(0);
  EXPECT_THROW(ReadDouble(s, BigEndian), rtl::EReadError);
  s.SetPosition(5);
  EXPECT_THROW(ReadByte(s), rtl::EReadError);
}

TEST(StreamHelper, TryReadHeaderPeeksOrMovesPast) {
  rtl::TMemoryStream s;
  Fill(s, Str("8BPS rest"));
  EXPECT_TRUE(TryReadHeader(s, "8BPS", 4, true));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_TRUE(TryReadHeader(s, "8BPS", 4, false));
  EXPECT_EQ(s.Position(), 4);
  s.SetPosition(0);
  EXPECT_FALSE(TryReadHeader(s, "8BIM", 4, false));
  EXPECT_EQ(s.Position(), 0);
  // Two bytes, "st", are left here: a matching start is not enough for a four-byte header.
  s.SetPosition(7);
  EXPECT_FALSE(TryReadHeader(s, "st..", 4, false));
  EXPECT_EQ(s.Position(), 7);
}

TEST(StreamHelper, WritersUseTheByteOrderGiven) {
  struct Case {
    TEndianness order;
    Bytes expected;
  };
  for (const Case& c : {Case{BigEndian, {0x12, 0x34, 0xFF, 0xFE, 0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFD, 0, 0x41, 0, 0x42,
                                         0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
                        Case{SmallEndian, {0x34, 0x12, 0xFE, 0xFF, 2, 1, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0x41, 0, 0x42, 0,
                                           0, 0, 0, 0, 0, 0, 0xF0, 0x3F}}}) {
    rtl::TMemoryStream s;
    WriteWord(s, 0x1234, c.order);
    WriteSmallInt(s, -2, c.order);
    WriteLongWord(s, 0x0102, c.order);
    WriteLongInt(s, -3, c.order);
    WriteWideChars(s, u"AB", c.order);
    WriteDouble(s, c.order, 1.0);
    EXPECT_EQ(Contents(s), c.expected) << int(c.order);
  }
  rtl::TMemoryStream s;
  // The empty string adds nothing, and U+00E9 becomes the two UTF-8 bytes C3 A9.
  WriteRawBytes(s, "");
  WriteUTF8Format(s, u"\u00e9=1");
  EXPECT_EQ(Contents(s), (Bytes{0xC3, 0xA9, '=', '1'}));
}
