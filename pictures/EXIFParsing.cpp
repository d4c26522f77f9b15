/*
 * Turns the metadata of a picture into a short readable summary, one captioned line per property.
 * Each property is first made into text, and a missing or unusable value becomes an empty string.
 * The line-adding helper drops empty strings, so absent properties leave no bare caption behind.
 */
#include "pictures/EXIFParsing.hpp"

#include <cstdio>

namespace pictures {

using rtl::String;

namespace {

// The line break goes in front of each line but the first, so the text never ends in one; this
// relies on the caller starting with an empty text.
void AddLine(String& text, std::u16string_view caption, const String& value) {
  if (value.empty()) return;
  if (!text.empty()) text += u"\r\n";
  text += caption;
  text += value;
}

String GeneralNumber(double value) { return rtl::FloatToStr(value); }

String UnsignedRule(const TTiffLongWordFraction& f, std::u16string_view unit) {
  // A zero denominator yields an empty string, which drops the line and avoids the division.
  if (f.Denominator == 0) return {};
  // The cast comes before the division, so 1/4 gives 0.25 and not the integer 0.
  return GeneralNumber(static_cast<double>(f.Numerator) / f.Denominator) + u" " + String(unit);
}

String SignedRule(const TTiffLongIntFraction& f) {
  if (f.Denominator == 0) return {};
  return GeneralNumber(static_cast<double>(f.Numerator) / f.Denominator);
}

String CodeName(TExifCode code, const char16_t* const* names, int count) {
  if (code == -1) return {};
  if (code >= 0 && code < count) return names[code];
  // Only the low byte is shown, read as signed: 7 in a table of seven names prints 7, while a low
  // byte of 0xC8 prints -56.
  return u"<Unrecognised (" + rtl::IntToStr(static_cast<int8_t>(code & 0xFF)) + u")>";
}

// The position in the table is the code, so entries must keep their order.
const char16_t* const MeteringModes[] = {u"Unknown", u"Average", u"Centre weighted average", u"Spot",
                                         u"Multiple spot", u"Pattern", u"Partial"};
const char16_t* const ExposurePrograms[] = {u"Undefined", u"Manual", u"Normal", u"Aperture priority",
                                            u"Shutter priority", u"Creative", u"Action", u"Portrait",
                                            u"Landscape"};

}  // namespace

String SummaryDateTimeText(rtl::TDateTime value) {
  static const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  int y, mo, d, h, mi, s, ms;
  rtl::DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char buf[96];
  // DayOfWeek counts from 1 for Sunday and months count from 1, hence the two subtractions.
  std::snprintf(buf, sizeof buf, "%s, %s %d, %d at %d:%02d:%02d", days[rtl::DayOfWeek(value) - 1], months[mo - 1], d,
                y, h, mi, s);
  return rtl::FromUtf8(buf);
}

void ExifSummaryText(TExifData& exifData, String& text) {
  text.clear();
  AddLine(text, u"Title: ", exifData.Title());
  AddLine(text, u"Author: ", exifData.Author());
  AddLine(text, u"Copyright: ", exifData.Copyright());
  const TDateTimeTagValue shot = exifData.DateTime();
  // A zero date counts as not set and gets no line.
  if (!shot.MissingOrInvalid() && shot.FValue != 0) AddLine(text, u"Shooting time: ", SummaryDateTimeText(shot.FValue));
  AddLine(text, u"Camera make: ", exifData.CameraMake());
  AddLine(text, u"Camera model: ", exifData.CameraModel());
  AddLine(text, u"F number: ", UnsignedRule(exifData.FNumber(), u""));
  AddLine(text, u"Exposure time: ", UnsignedRule(exifData.ExposureTime(), u"seconds"));
  AddLine(text, u"ISO speed rating(s): ", exifData.ISOSpeedRatings().AsString());
  AddLine(text, u"Exposure bias: ", SignedRule(exifData.ExposureBiasValue()));
  AddLine(text, u"Focal length: ", UnsignedRule(exifData.FocalLength(), u""));
  // The count passed must match the table's length, as it is the only bound on the index.
  AddLine(text, u"Metering mode: ", CodeName(exifData.MeteringMode(), MeteringModes, 7));
  AddLine(text, u"Exposure programme: ", CodeName(exifData.ExposureProgram(), ExposurePrograms, 9));
  // Never empty, so this line appears even when all others are dropped.
  AddLine(text, u"Flash fired: ", exifData.Flash().Fired() ? u"Yes" : u"No");
}

}  // namespace pictures
