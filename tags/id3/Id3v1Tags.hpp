// The ID3v1/ID3v1.1 tag at the end of an audio file, the genre table of 192 names and the
// conversions between genre numbers and names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.hpp"

namespace tags::id3 {

// The ID3v1 genre table: index 0 "Blues" to 191 "Psybient".
inline constexpr int ID3GenreCount = 192;
extern const std::array<std::u16string_view, ID3GenreCount> ID3Genres;

// 0..191 the table name; 255 an empty text; 192..254 the number as decimal text.
rtl::String ID3GenreDataToString(uint8_t index);
// 0..191 the table name; any other value "Other".
rtl::String ID3GenreDataToStringOther(uint8_t index);
// A non-negative decimal number gives its low 8 bits ("300" gives 44). Otherwise the name is looked up
// in the table exactly (letter case counts), the misspelling "Psychadelic" standing for "Psychedelic";
// an unknown name, an empty text and a negative number give 12 ("Other").
uint8_t ID3GenreStringToData(std::u16string_view text);

}  // namespace tags::id3
