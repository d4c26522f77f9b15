/*
 * Pins the ID3v1 genre table and the conversions around it: byte to text in two variants, and text
 * back to byte. One test fixes the positions of names in the table, and two value-parameterized
 * suites cover the edges, where an index lies past the last name or a text is no exact name.
 */
#include <gtest/gtest.h>

#include "tags/id3/Id3v1Tags.hpp"
#include "tests/support/TestSupport.hpp"

using namespace tags::id3;

namespace {

TEST(Id3v1Genres, TableHoldsTheNamesInOrder) {
  // Stops here if the size differs, since the checks below index up to 191.
  ASSERT_EQ(ID3Genres.size(), 192u);
  EXPECT_EQ(ID3Genres[0], u"Blues");
  EXPECT_EQ(ID3Genres[12], u"Other");
  EXPECT_EQ(ID3Genres[67], u"Psychedelic");
  EXPECT_EQ(ID3Genres[123], u"A capella");
  EXPECT_EQ(ID3Genres[144], u"Trash Metal");
  EXPECT_EQ(ID3Genres[185], u"Neue Deutsche Welle");
  EXPECT_EQ(ID3Genres[191], u"Psybient");
  // Every name maps back to its own index: no duplicates, nothing that reads as a number.
  for (int i = 0; i < ID3GenreCount; ++i) EXPECT_EQ(ID3GenreStringToData(ID3Genres[i]), i) << i;
}

struct DataCase {
  int index;
  const char16_t* plain;
  const char16_t* other;
};

class GenreDataToString : public testing::TestWithParam<DataCase> {};

TEST_P(GenreDataToString, NamesNumbersAndEmpty) {
  const DataCase& c = GetParam();
  EXPECT_EQ(ID3GenreDataToString(static_cast<uint8_t>(c.index)), c.plain);
  EXPECT_EQ(ID3GenreDataToStringOther(static_cast<uint8_t>(c.index)), c.other);
}

// The last name has index 191. For 192, 200 and 254 the plain variant falls back to the number as
// text, and for 255 to an empty string, while the other variant answers "Other" for all four.
INSTANTIATE_TEST_SUITE_P(Cases, GenreDataToString,
                         testing::Values(DataCase{0, u"Blues", u"Blues"}, DataCase{17, u"Rock", u"Rock"},
                                         DataCase{191, u"Psybient", u"Psybient"},
                                         DataCase{192, u"192", u"Other"}, DataCase{200, u"200", u"Other"},
                                         DataCase{254, u"254", u"Other"}, DataCase{255, u"", u"Other"}),
                         [](const auto& info) { return "Genre" + std::to_string(info.param.index); });

struct NameCase {
  const char16_t* text;
  int expected;
};

class GenreStringToData : public testing::TestWithParam<NameCase> {};

TEST_P(GenreStringToData, NumbersNamesAndFallback) {
  EXPECT_EQ(ID3GenreStringToData(GetParam().text), GetParam().expected) << rtl::ToUtf8(GetParam().text);
}

// Names match by exact case and length, so "rock" and "Rock " fall back to 12 (Other), though the
// spelling "Psychadelic" still finds 67. A number keeps its low byte, 300 - 256 = 44, while "-1"
// and a value beyond 32 bits give 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenreStringToData,
    testing::Values(NameCase{u"Psychadelic", 67}, NameCase{u"Psychedelic", 67}, NameCase{u"psychedelic", 12},
                    NameCase{u"", 12}, NameCase{u"300", 44}, NameCase{u"17", 17}, NameCase{u"255", 255},
                    NameCase{u"-1", 12}, NameCase{u"Rock", 17}, NameCase{u"rock", 12},
                    NameCase{u"Rock ", 12}, NameCase{u"Unknown Genre", 12}, NameCase{u"R&B", 14},
                    NameCase{u"99999999999", 12}),
                         [](const auto& info) { return "Text_" + testsupport::SpelledTestName(std::u16string(info.param.text)); });

}  // namespace
