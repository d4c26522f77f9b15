// TLEN as written here, SEBR with its 80-bit value, SEFC, the compressed sample cache (SESC).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tags/id3/StreamHelpers.hpp"
#include "tests/tags/id3/Id3v2FramesTestHelpers.hpp"

using namespace tags::id3;
using namespace id3v2test;

namespace {
// The tables give each value with sign and exponent first; SEBR stores it little-endian, so 1 (3F
// FF 80 ...) ends in 80 FF 3F.
Bytes Ext(std::initializer_list<uint8_t> bigEndian) {
  Bytes b(bigEndian);
  std::reverse(b.begin(), b.end());
  return b;
}
}  // namespace

// The exponent is biased by 16383 and the top mantissa bit is stored. 44100 (0xAC44) has exponent
// 15, hence 0x400E followed by AC 44. The smallest double, 2^-1074, gives 15309 = 0x3BCD and is
// normalised here.
TEST(Id3v2AudioInfoFrames, ExtendedFloatCodec) {
  const struct {
    double value;
    Bytes littleEndian;
  } cases[] = {
      {0, Ext({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {1, Ext({0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {-2, Ext({0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {44100, Ext({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0})},
      {128.5, Ext({0x40, 0x06, 0x80, 0x80, 0, 0, 0, 0, 0, 0})},
      {std::numeric_limits<double>::infinity(), Ext({0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {std::numeric_limits<double>::denorm_min(), Ext({0x3B, 0xCD, 0x80, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t e[10];
    DoubleToExtended(c.value, e);
    EXPECT_EQ(Bytes(e, e + 10), c.littleEndian);
    EXPECT_EQ(ExtendedToDouble(e), c.value);
  }
  // These are checked by round trip only. Equality can be exact because the 64-bit mantissa holds
  // all 53 bits of a double; 1e-310 covers a subnormal one.
  for (double v : {0.1, -1e300, 3.141592653589793, 1e-310}) {
    uint8_t e[10];
    DoubleToExtended(v, e);
    EXPECT_EQ(ExtendedToDouble(e), v);
  }
  uint8_t e[10];
  // NaN is unequal to itself, so it cannot go through the EXPECT_EQ loops above.
  DoubleToExtended(std::nan(""), e);
  EXPECT_TRUE(std::isnan(ExtendedToDouble(e)));
}

TEST(Id3v2AudioInfoFrames, SettersWriteTheirLayouts) {
  uint8_t v128_5[10], v320[10];
  DoubleToExtended(128.5, v128_5);
  DoubleToExtended(320, v320);
  // TLEN and SEFC start with a text encoding byte, SEBR with its ten value bytes. Text behind "~"
  // also fills the value, plain text leaves it zero, and a number writes both forms.
  ExpectSetterBytes(
      {
          {"TLEN", [](TID3v2Tag& t) { return t.SetTLEN(0, 215000); }, {0, '2', '1', '5', '0', '0', '0'}},
          {"TLEN negative", [](TID3v2Tag& t) { return t.SetTLEN(0, -5); }, {0, '-', '5'}},
          {"SEBR approximate text", [](TID3v2Tag& t) { return t.SetSEBR(0, String(u"~128.5")); },
           Cat({Bytes(v128_5, v128_5 + 10), Str("~128.5")})},
          {"SEBR plain text: value 0", [](TID3v2Tag& t) { return t.SetSEBR(0, String(u"128")); },
           Cat({Z(10), Str("128")})},
          {"SEBR value", [](TID3v2Tag& t) { return t.SetSEBR(0, 320.0); }, Cat({Bytes(v320, v320 + 10), Str("320")})},
          {"SEFC", [](TID3v2Tag& t) { return t.SetSEFC(0, 5000000000); }, Cat({Z(), Str("5000000000")})},
          {"SEFC negative", [](TID3v2Tag& t) { return t.SetSEFC(0, -1); }, Cat({Z(), Str("-1")})},
      },
      "SEBR");
}

// The binary value wins unless it is zero or NaN; then the text counts, but only behind "~": "~96"
// gives 96, "128" gives 0. Nine bytes are too few for a value and give 0 with no text.
TEST(Id3v2AudioInfoFrames, BitRateReadsTheValueOrTheApproximateText) {
  uint8_t v96[10];
  DoubleToExtended(96, v96);
  const struct {
    const char* name;
    Bytes content;
    double value;
    std::u16string text;
  } cases[] = {
      {"value and text", Cat({Bytes(v96, v96 + 10), Str("x")}), 96, u"x"},
      {"zero value, ~ text", Cat({Z(10), Str("~96")}), 96, u"~96"},
      {"zero value, plain text", Cat({Z(10), Str("128")}), 0, u"128"},
      {"zero value, bad text", Cat({Z(10), Str("~abc")}), 0, u"~abc"},
      {"NaN value, ~ text", Cat({Ext({0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}), Str("~7")}), 7, u"~7"},
      {"value cut short", {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF}, 0, u""},
      {"00 bytes in the text skipped", Cat({Z(10), Bytes{'~', 0, '5'}}), 5, u"~5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2Tag tag;
    SetFrames(tag, {{"SEBR", c.content}});
    EXPECT_EQ(tag.GetSEBR(0), c.value);
    EXPECT_EQ(tag.GetSEBR(u"SEBR"), c.value);
    EXPECT_EQ(tag.GetSEBRString(0), c.text);
  }
  TID3v2Tag tag;
  EXPECT_EQ(tag.GetSEBR(u"SEBR"), 0);
  EXPECT_EQ(tag.GetSEBRString(0), u"");
  // Setting by name adds the frame to an empty tag, so index 0 can read it afterwards.
  EXPECT_TRUE(tag.SetSEBR(u"SEBR", String(u"~128.5")));
  EXPECT_EQ(tag.GetSEBR(0), 128.5);
  EXPECT_EQ(tag.GetSEBRString(0), u"~128.5");
}

// Encodings 0 and 1 are read; encoding 2 and a frame without content give -1. A zero byte ends the
// text (12, not 123), an odd last UTF-16 byte is ignored, and text that is no number gives 0.
TEST(Id3v2AudioInfoFrames, CountReadsEitherKind) {
  const struct {
    Bytes content;
    int64_t value;
  } cases[] = {
      {Cat({Z(), Str("5000000000")}), 5000000000},
      {Cat({Bytes{1}, Utf16LE(u"42")}), 42},
      {Cat({Bytes{1}, Utf16LE(u"42"), Bytes{'9'}}), 42},
      {Cat({Bytes{2}, Str("42")}), -1},
      {Z(), 0},
      {Cat({Z(), Str("x1")}), 0},
      {Cat({Z(), Str("12"), Z(), Str("3")}), 12},
      {{}, -1},
  };
  for (const auto& c : cases) {
    TID3v2Tag tag;
    SetFrames(tag, {{"SEFC", c.content}});
    EXPECT_EQ(tag.GetSEFC(0), c.value);
  }
  TID3v2Tag tag;
  EXPECT_EQ(tag.GetSEFC(0), -1);
  // Setting by index, unlike by name, needs an existing frame.
  EXPECT_FALSE(tag.SetSEFC(0, 1));
}

TEST(Id3v2AudioInfoFrames, SampleCacheIsStoredCompressed) {
  TID3v2Tag tag;
  tag.AddFrame(u"SESC");
  ASSERT_TRUE(tag.SetSampleCache(0, Bytes{7, 8}, 6));
  EXPECT_TRUE(tag.Frames[0]->Compressed);
  EXPECT_TRUE(tag.Frames[0]->DataLengthIndicator);
  // The size before compression: marker 4, version 1, header length 4, channels 4, samples 2.
  EXPECT_EQ(tag.Frames[0]->DataLengthIndicatorValue, 15u);
  uint8_t version = 0;
  int32_t channels = 0;
  EXPECT_EQ(tag.GetSampleCache(0, false, version, channels), (Bytes{7, 8}));
  EXPECT_EQ(version, 2);
  EXPECT_EQ(channels, 6);
  // Reading with false inflated the frame in place, which lets the next check see the plain
  // layout.
  EXPECT_FALSE(tag.Frames[0]->Compressed);
  EXPECT_EQ(FrameData(tag, 0), (Bytes{0x55, 0x55, 0x55, 0x55, 2, 4, 0, 0, 0, 6, 0, 0, 0, 7, 8}));

  // The compressed frame goes into a file and comes back.
  ASSERT_TRUE(tag.SetSampleCache(0, Bytes{1, 2, 3}, 1));
  rtl::TMemoryStream out;
  ASSERT_EQ(tag.SaveTagToStream(out, 0), 0);
  TID3v2Tag back;
  out.SetPosition(0);
  ASSERT_EQ(back.LoadFromStream(out), 0);
  EXPECT_EQ(back.GetSampleCache(0, false, version, channels), (Bytes{1, 2, 3}));
  EXPECT_EQ(channels, 1);
}

// The length field counts the header bytes after it: 4 covers the channels, 6 skips two more. A
// length past the end gives no samples but still the channels. Version 1 has no channel field
// here, so its samples follow the length and the count is 2.
TEST(Id3v2AudioInfoFrames, SampleCacheHeaders) {
  const struct {
    const char* name;
    Bytes content;
    Bytes samples;
    uint8_t version;
    int32_t channels;
  } cases[] = {
      {"no marker: all samples", {1, 2, 3}, {1, 2, 3}, 1, 2},
      {"longer header skipped", {0x55, 0x55, 0x55, 0x55, 2, 6, 0, 0, 0, 3, 0, 0, 0, 0xEE, 0xEE, 9}, {9}, 2, 3},
      {"other version", {0x55, 0x55, 0x55, 0x55, 1, 4, 0, 0, 0, 9}, {9}, 1, 2},
      {"header longer than the frame", {0x55, 0x55, 0x55, 0x55, 2, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 1}, {}, 2, 5},
      {"cut in the header: missing bytes are 0", {0x55, 0x55, 0x55, 0x55, 2, 4}, {}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2Tag tag;
    SetFrames(tag, {{"SESC", c.content}});
    uint8_t version = 0;
    int32_t channels = 0;
    EXPECT_EQ(tag.GetSampleCache(0, true, version, channels), c.samples);  // does not inflate: kept as it is
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(channels, c.channels);
  }
  TID3v2Tag tag;
  // With no frame to read, both outputs must keep what the caller put there.
  uint8_t version = 9;
  int32_t channels = 9;
  EXPECT_TRUE(tag.GetSampleCache(0, false, version, channels).empty());
  EXPECT_EQ(version, 9);
  EXPECT_EQ(channels, 9);
}
