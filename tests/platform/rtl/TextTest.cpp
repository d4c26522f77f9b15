/*
 * Pins down the text layer of rtl: conversion between UTF-16 strings and UTF-8, UTF-16 bytes,
 * Windows-1252 and Latin-1, then comparison, number parsing and formatting, string lists and
 * exceptions. Where many inputs share one rule, a struct holds input and expected result, a
 * parameterised test checks one such row, and the table below it supplies the rows and spells each
 * input into the test name. The decimal separator is process-wide state: one test changes it and
 * must put it back, because the float table expects a point.
 */
#include "tests/support/TestSupport.hpp"
using testsupport::S;
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/SysUtils.hpp"

using namespace rtl;

struct Utf8Case {
  std::string bytes;
  bool valid;
  // Expected from the lenient decoder in every row, and from the strict one as well when valid is
  // true.
  std::u16string lenient;
};

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, StrictFailsWhereLenientReplaces) {
  const auto& c = GetParam();
  const auto strict = Utf8DecodeStrict(c.bytes);
  EXPECT_EQ(strict.has_value(), c.valid);
  if (c.valid) {
    EXPECT_EQ(*strict, c.lenient);
  }
  EXPECT_EQ(Utf8Decode(c.bytes), c.lenient);
}

// A broken sequence gives one U+FFFD as a whole, as the three bytes ED A0 80 do, while FF FE gives
// two because neither byte can begin a sequence. The literal before "b" is split since b is a hex
// digit and would be read into the \x82 escape. The row with a zero byte passes its length, 3, or
// the string would end at the x.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoding,
    ::testing::Values(Utf8Case{"abc", true, u"abc"}, Utf8Case{"\xC3\xA4", true, u"\u00E4"},
                      Utf8Case{"\xE2\x82\xAC", true, u"\u20AC"}, Utf8Case{"\xF0\x9F\x8E\xB5", true, u"\U0001F3B5"},
                      Utf8Case{"\xC3", false, u"\uFFFD"},                      // truncated
                      Utf8Case{"\xC0\xAF", false, u"\uFFFD"},                  // overlong '/'
                      Utf8Case{"\xED\xA0\x80", false, u"\uFFFD"},              // surrogate
                      Utf8Case{"\xF4\x90\x80\x80", false, u"\uFFFD"},          // above U+10FFFF
                      Utf8Case{"a\xE2\x82" "b", false, u"a\uFFFDb"},           // broken, next byte kept
                      Utf8Case{"\xFF\xFE", false, u"\uFFFD\uFFFD"},
                      Utf8Case{std::string("x\0y", 3), true, std::u16string(u"x\0y", 3)}),
                         [](const auto& info) { return testsupport::SpelledTestName(info.param.bytes); });

TEST(Utf8Encoding, RoundTripsAndReplacesLoneSurrogates) {
  // U+1F3B5 is the surrogate pair D83C DFB5 in UTF-16; the encoder must join the two into one
  // four-byte sequence.
  EXPECT_EQ(Utf8Encode(u"\u00E4\u20AC\U0001F3B5"), "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xB5");
  EXPECT_EQ(Utf8Encode(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

TEST(Utf16Codecs, BothByteOrders) {
  const uint8_t le[] = {0x41, 0x00, 0xAC, 0x20, 0x42};  // odd trailing byte dropped
  EXPECT_EQ(Utf16LEDecode(le, sizeof le), u"A\u20AC");
  const uint8_t be[] = {0x00, 0x41, 0x20, 0xAC};
  EXPECT_EQ(Utf16BEDecode(be, sizeof be), u"A\u20AC");
  // The encoders add no byte order mark: two characters give exactly four bytes.
  EXPECT_EQ(Utf16LEEncode(u"A\u20AC"), (Bytes{0x41, 0x00, 0xAC, 0x20}));
  EXPECT_EQ(Utf16BEEncode(u"A\u20AC"), (Bytes{0x00, 0x41, 0x20, 0xAC}));
}

struct AnsiCase {
  std::u16string text;
  std::string bytes;
};

class AnsiCodePage : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiCodePage, EncodesAndDecodesWindows1252) {
  const auto& c = GetParam();
  EXPECT_EQ(AnsiEncode(c.text), c.bytes);
  // A '?' here marks a character the code page lacks, so the text cannot be recovered and the row
  // is checked in one direction only.
  if (c.bytes.find('?') == std::string::npos) {
    EXPECT_EQ(AnsiDecode(c.bytes), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AnsiCodePage,
                         ::testing::Values(AnsiCase{u"plain", "plain"}, AnsiCase{u"\u00E4\u00FF", "\xE4\xFF"},
                                           AnsiCase{u"\u20AC\u2026\u0178", "\x80\x85\x9F"},
                                           AnsiCase{u"\u0100", "?"},             // not in the code page
                                           AnsiCase{u"\U0001F3B5", "?"},         // one char, one '?'
                                           AnsiCase{u"\u0081", "\x81"}),
                         [](const auto& info) { return testsupport::SpelledTestName(info.param.text); });        // unassigned byte kept

TEST(Latin1, BytesAreCodePoints) {
  const uint8_t b[] = {0x80, 0xE4};
  // Unlike in Windows-1252, byte 80 is U+0080 here and not the euro sign, which therefore becomes
  // '?' when encoded.
  EXPECT_EQ(Latin1Decode(b, 2), u"\u0080\u00E4");
  EXPECT_EQ(Latin1Encode(u"\u00E4\u20AC"), "\xE4?");
}

TEST(CaseAndCompare, AsciiOnly) {
  EXPECT_EQ(UpperCase(u"abc\u00E4z"), u"ABC\u00E4Z");
  EXPECT_EQ(LowerCase(u"ABC\u00C4Z"), u"abc\u00C4z");
  EXPECT_TRUE(SameText(u"Title", u"TITLE"));
  EXPECT_FALSE(SameText(u"\u00E4", u"\u00C4"));
  // Holds only if case is ignored: by code, a (97) would sort after A (65).
  EXPECT_LT(CompareText(u"abc", u"ABD"), 0);
  EXPECT_GT(CompareText(u"abcd", u"ABC"), 0);
  EXPECT_EQ(CompareText(u"", u""), 0);
  // CompareStr goes by code, B (66) before a (97); ignoring case would turn the order round.
  EXPECT_LT(CompareStr(u"B", u"a"), 0);
  EXPECT_EQ(Trim(u" \t x y \r\n"), u"x y");
  // Positions count from 1, which leaves 0 free to mean not found.
  EXPECT_EQ(Pos(u"lo", u"hello"), 4);
  EXPECT_EQ(Pos(u"zz", u"hello"), 0);
}

struct IntCase {
  std::u16string text;
  int32_t expected;
};

class StrToIntDefTable : public ::testing::TestWithParam<IntCase> {};

// The default of -7 appears in no input, so a result of -7 can only mean that the text was
// refused.
TEST_P(StrToIntDefTable, DecimalOnly) { EXPECT_EQ(StrToIntDef(GetParam().text, -7), GetParam().expected); }

// Spaces around the number are accepted, but hex prefixes and trailing letters are not. 2147483648
// is one above the int32_t maximum and must give the default instead of wrapping round to
// INT32_MIN.
INSTANTIATE_TEST_SUITE_P(Table, StrToIntDefTable,
                         ::testing::Values(IntCase{u"42", 42}, IntCase{u"-42", -42}, IntCase{u"+5", 5},
                                           IntCase{u" 12 ", 12}, IntCase{u"", -7}, IntCase{u"$1F", -7},
                                           IntCase{u"0x10", -7}, IntCase{u"12a", -7}, IntCase{u"-", -7},
                                           IntCase{u"2147483647", 2147483647},
                                           IntCase{u"-2147483648", INT32_MIN}, IntCase{u"2147483648", -7}),
                         [](const auto& info) { return "Text_" + testsupport::SpelledTestName(info.param.text); });

TEST(Rounding, HalfToEvenAndTruncTowardZero) {
  EXPECT_EQ(Round(0.5), 0);
  EXPECT_EQ(Round(1.5), 2);
  EXPECT_EQ(Round(2.5), 2);
  EXPECT_EQ(Round(-2.5), -2);
  // Just above the tie, so it goes to the nearer integer, 3, where 2.5 itself goes to the even 2.
  EXPECT_EQ(Round(2.5000001), 3);
  EXPECT_EQ(Trunc(-2.7), -2);
  EXPECT_EQ(Trunc(2.7), 2);
}

struct FloatCase {
  double value;
  TFloatFormat format;
  int precision, digits;
  std::u16string expected;
};

class FloatFormatting : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatFormatting, FixedAndGeneral) {
  const auto& c = GetParam();
  EXPECT_EQ(S(FloatToStrF(c.value, c.format, c.precision, c.digits)), S(c.expected));
}

// Precision limits the significant digits before the decimals are laid out: 1023.99 at precision 4
// becomes 1024 and is then written as 1024.00. A negative value that rounds to zero loses its
// sign. In the general format 1234567 does not fit into 4 digits, so it turns to an exponent,
// 1.235E+06.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatFormatting,
    ::testing::Values(FloatCase{1.005, ffFixed, 15, 2, u"1.00"},  // binary 1.00499999...
                      FloatCase{0.125, ffFixed, 15, 2, u"0.12"},  // exact half: to even
                      FloatCase{0.375, ffFixed, 15, 2, u"0.38"}, FloatCase{1023.99, ffFixed, 4, 2, u"1024.00"},
                      FloatCase{12.3456, ffFixed, 4, 2, u"12.35"}, FloatCase{-0.001, ffFixed, 15, 2, u"0.00"},
                      FloatCase{3.0, ffGeneral, 15, 0, u"3"}, FloatCase{0.1, ffGeneral, 15, 0, u"0.1"},
                      FloatCase{1234567.0, ffGeneral, 4, 0, u"1.235E+06"},
                      FloatCase{0.00001, ffGeneral, 15, 0, u"1E-05"}),
                         [](const auto& info) {
                           const auto& c = info.param;
                           char value[32];
                           // GoogleTest needs unique names within a suite, and %g keeps just six
                           // significant digits, so precision and digits are added to the name.
                           std::snprintf(value, sizeof value, "%g", c.value);
                           return std::string(c.format == ffFixed ? "Fixed_" : "General_") +
                                  testsupport::SpelledTestName(std::string(value)) + "_precision" +
                                  std::to_string(c.precision) + "_digits" + std::to_string(c.digits);
                         });

TEST(FloatFormatting, UsesTheDecimalSeparatorSetting) {
  FormatSettings().DecimalSeparator = u',';
  EXPECT_EQ(FloatToStrF(1.5, ffFixed, 15, 2), u"1,50");
  double v = 0;
  EXPECT_TRUE(TryStrToFloat(u"2,25", v));
  EXPECT_DOUBLE_EQ(v, 2.25);
  // The checks above are EXPECT, which carry on after a failure, so a failed one does not skip
  // this reset.
  FormatSettings().DecimalSeparator = u'.';
}

TEST(StringList, TextSplitsAtEveryLineBreakKind) {
  TStringList l;
  l.SetText(u"a\r\nb\rc\nd\n\ne");
  ASSERT_EQ(l.Count(), 6);
  EXPECT_EQ(l[0], u"a");
  EXPECT_EQ(l[1], u"b");
  EXPECT_EQ(l[2], u"c");
  EXPECT_EQ(l[3], u"d");
  EXPECT_EQ(l[4], u"");
  EXPECT_EQ(l[5], u"e");
  // Text writes CR LF after every line, the last included, whatever breaks were read.
  EXPECT_EQ(l.Text(), u"a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
  // A break ends a line and does not start another, so a final one adds no empty line.
  l.SetText(u"one\r\n");
  EXPECT_EQ(l.Count(), 1);
  l.SetText(u"");
  EXPECT_EQ(l.Count(), 0);
  // Breaks at the very end, alone or doubled, and texts of breaks only.
  const struct {
    std::u16string_view Text;
    std::vector<std::u16string> Lines;
  } cases[] = {
      {u"x\r", {u"x"}},          {u"x\n\r", {u"x", u""}}, {u"\r\n", {u""}},
      {u"\n\n", {u"", u""}},    {u"\r\r\n", {u"", u""}}, {u"a\rb", {u"a", u"b"}},
      {u"Artist\r\nAlbum\r\n3:45", {u"Artist", u"Album", u"3:45"}},
  };
  // The same list is reused, so SetText must replace the earlier lines. Only CR followed by LF
  // counts as one break: in "x\n\r" the LF ends x and the CR ends an empty line.
  for (const auto& c : cases) {
    l.SetText(c.Text);
    std::vector<std::u16string> got;
    for (int i = 0; i < l.Count(); ++i) got.push_back(l[i]);
    EXPECT_EQ(got, c.Lines);
  }
}

TEST(StringList, NamesAndValuesSplitAtFirstEquals) {
  TStringList l;
  l.Add(u"Role=Name=With=Equals");
  l.Add(u"NoEquals");
  l.Add(u"=empty name");
  EXPECT_EQ(l.Names(0), u"Role");
  EXPECT_EQ(l.ValueFromIndex(0), u"Name=With=Equals");
  // Without an equals sign both name and value are empty; the text is not taken as a name.
  EXPECT_EQ(l.Names(1), u"");
  EXPECT_EQ(l.ValueFromIndex(1), u"");
  EXPECT_EQ(l.ValueFromIndex(2), u"empty name");
  EXPECT_EQ(l.IndexOfName(u"role"), 0);
  EXPECT_EQ(l.Values(u"ROLE"), u"Name=With=Equals");
  EXPECT_THROW(l.Delete(5), EListError);
}

TEST(Exceptions, CarryTheMessageAndClassName) {
  try {
    // Thrown as the derived type and caught as its base by reference, so ClassName must still
    // report EReadError.
    throw EReadError(u"Stream read error \u00E4");
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), u"Stream read error \u00E4");
    EXPECT_STREQ(e.what(), "Stream read error \xC3\xA4");
    EXPECT_STREQ(e.ClassName(), "EReadError");
  }
}
