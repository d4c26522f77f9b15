/*
 * Converts between calendar fields, Unix seconds and dates held as doubles. Encoding a date goes
 * through a day count based on 1970, shifted by UnixDateDelta; reading a value back starts with
 * Split, which rounds the time to whole milliseconds. Below zero a later time of day makes the
 * value smaller, so steps in hours, minutes and seconds and the Unix conversions work on a linear
 * millisecond count instead. Local time rests on the offset the C library reports for an instant,
 * hence on the process's time zone.
 */
#include "platform/rtl/DateUtils.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace rtl {

bool IsLeapYear(int y) { return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0); }

int DaysInAMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 here keeps the index into the table within 0..11.
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

bool IsValidDate(int y, int m, int d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInAMonth(y, m); }

namespace {
// Days since 0001-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at its very end.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // Taking off 146096 first makes the division round down for a negative count; otherwise doe
  // could go below 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days so that the year stays within 0..399: the last day of
  // an era, 146096, gives (146096 - 100 + 4 - 1) / 365 = 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Whole days and milliseconds of the day; negative dates count their time part positively, as the
// platform's encoding does (-1.25 is 1899-12-29 06:00).
void Split(TDateTime dt, int64_t& days, int64_t& msOfDay) {
  days = static_cast<int64_t>(std::trunc(dt));
  double frac = std::fabs(dt - std::trunc(dt));
  msOfDay = static_cast<int64_t>(std::llround(frac * MSecsPerDay));
  // Rounding can reach a full day; the carry keeps msOfDay below 86400000, so DecodeTime cannot
  // return hour 24.
  if (msOfDay >= 86400000) {
    msOfDay -= 86400000;
    days += dt >= 0 ? 1 : -1;
  }
}
}  // namespace

bool TryEncodeDate(int y, int m, int d, TDateTime& date) {
  // A refused date leaves the output as it was.
  if (!IsValidDate(y, m, d)) return false;
  date = static_cast<double>(DaysFromCivil(y, m, d)) + UnixDateDelta;
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime r;
  if (!TryEncodeDate(y, m, d, r)) throw EConvertError(u"Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int h, int mi, int s, int ms, TDateTime& time) {
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  time = (h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int h, int mi, int s, int ms) {
  TDateTime r;
  if (!TryEncodeTime(h, mi, s, ms, r)) throw EConvertError(u"Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int y, int mo, int d, int h, int mi, int s, int ms) {
  const TDateTime date = EncodeDate(y, mo, d);
  const TDateTime time = EncodeTime(h, mi, s, ms);
  // Below zero the time part moves away from zero: day -1 at 06:00 is -1 - 0.25 = -1.25.
  return date >= 0 ? date + time : date - time;
}

void DecodeDate(TDateTime date, int& y, int& m, int& d) {
  int64_t days, ms;
  Split(date, days, ms);
  CivilFromDays(days - static_cast<int64_t>(UnixDateDelta), y, m, d);
}

void DecodeTime(TDateTime time, int& h, int& mi, int& s, int& ms) {
  int64_t days, msOfDay;
  Split(time, days, msOfDay);
  h = static_cast<int>(msOfDay / 3600000);
  mi = static_cast<int>(msOfDay / 60000 % 60);
  s = static_cast<int>(msOfDay / 1000 % 60);
  ms = static_cast<int>(msOfDay % 1000);
}

void DecodeDateTime(TDateTime dt, int& y, int& mo, int& d, int& h, int& mi, int& s, int& ms) {
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
}

// The added 7 keeps the remainder from going negative: day -1 gives (-1 + 7 + 6) % 7 + 1 = 6, a
// Friday.
int DayOfWeek(TDateTime date) {
  int64_t days, ms;
  Split(date, days, ms);
  // 1899-12-30 was a Saturday (7).
  return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

TDateTime IncMonth(TDateTime date, int months) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  const double time = std::fabs(date - std::trunc(date));
  // Months counted from year 0, so a step may cross years: 31 January 2023 plus 1 gives 24277,
  // which is year 2023, month 2, and the day is cut to 28.
  int64_t total = int64_t(y) * 12 + (m - 1) + months;
  y = static_cast<int>(total / 12);
  m = static_cast<int>(total % 12) + 1;
  d = std::min(d, DaysInAMonth(y, m));
  // Raises EConvertError when the step leaves the years 1 to 9999.
  const TDateTime nd = EncodeDate(y, m, d);
  return nd >= 0 ? nd + time : nd - time;
}

// Time arithmetic on a continuous time line, then back to the platform's encoding.
double DateTimeToMilliseconds(TDateTime dt) {
  int64_t days, ms;
  Split(dt, days, ms);
  return static_cast<double>(days) * MSecsPerDay + static_cast<double>(ms);
}
TDateTime MillisecondsToDateTime(double ms) {
  // Rounding down keeps the rest at 0 or above: -64800000 gives day -1 and a rest of 21600000,
  // encoded as -1.25.
  const double days = std::floor(ms / MSecsPerDay);
  const double rest = ms - days * MSecsPerDay;
  return days >= 0 ? days + rest / MSecsPerDay : days - rest / MSecsPerDay;
}

int64_t MilliSecondsFromTo(TDateTime From, TDateTime To) {
  const double span = To - From;
  const double days = std::trunc(span);
  // From 2.5 to 1.25 the span is -1.25: -86400000 for the whole day, less 21600000, makes
  // -108000000.
  const int64_t ms = std::llround(std::abs(span - days) * MSecsPerDay);
  const int64_t whole = int64_t(days) * int64_t(MSecsPerDay);
  return span < 0 ? whole - ms : whole + ms;
}

namespace {
double ToLinear(TDateTime dt) { return DateTimeToMilliseconds(dt); }
TDateTime FromLinear(double ms) { return MillisecondsToDateTime(ms); }
}  // namespace

// The linear count lets a step cross day 0: 0.25 less 12 hours is -21600000 ms, which comes back
// as -1.75, 18:00 the day before.
TDateTime IncHour(TDateTime dt, int64_t h) { return FromLinear(ToLinear(dt) + double(h) * 3600000.0); }
TDateTime IncMinute(TDateTime dt, int64_t m) { return FromLinear(ToLinear(dt) + double(m) * 60000.0); }
TDateTime IncSecond(TDateTime dt, int64_t s) { return FromLinear(ToLinear(dt) + double(s) * 1000.0); }

TDateTime UnixToDateTime(int64_t t) { return FromLinear(double(t) * 1000.0 + UnixDateDelta * MSecsPerDay); }

int64_t DateTimeToUnix(TDateTime dt) {
  // The value is already rounded to milliseconds, so a double a hair under a full second does not
  // lose that second. Instants before 1970 go to the earlier second, -0.5 to -1.
  return static_cast<int64_t>(std::floor((ToLinear(dt) - UnixDateDelta * MSecsPerDay) / 1000.0));
}

TDateTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t local = ts.tv_sec + UTCOffsetSecondsAt(ts.tv_sec);
  return FromLinear(double(local) * 1000.0 + double(ts.tv_nsec / 1000000) + UnixDateDelta * MSecsPerDay);
}

int64_t UTCOffsetSecondsAt(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm lt;
  // An instant that cannot be converted counts as having no offset from UTC.
  if (!localtime_r(&t, &lt)) return 0;
  return lt.tm_gmtoff;
}

int LocalToUTCBiasMinutes(TDateTime localTime) {
  // Find the UTC instant whose local time is `localTime`: start from the offset at the local
  // reading taken as UTC and correct once (enough across a DST change).
  const int64_t asIfUtc = DateTimeToUnix(localTime);
  int64_t off = UTCOffsetSecondsAt(asIfUtc);
  off = UTCOffsetSecondsAt(asIfUtc - off);
  // The sign turns round: two hours east is 7200, giving -120.
  return static_cast<int>(-off / 60);
}

TDateTime LocalTimeToUniversal(TDateTime localTime) { return IncMinute(localTime, LocalToUTCBiasMinutes(localTime)); }

TDateTime UniversalTimeToLocal(TDateTime utc) {
  // The instant is known in UTC here, so one lookup is enough.
  return IncSecond(utc, UTCOffsetSecondsAt(DateTimeToUnix(utc)));
}

String DateTimeToStr(TDateTime dt) {
  int y, mo, d, h, mi, se, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, se, ms);
  char buf[64];
  // Milliseconds do not count: half a second past midnight still prints the date alone.
  if (h == 0 && mi == 0 && se == 0)
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, mo, y);
  else
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", d, mo, y, h, mi, se);
  return String(buf, buf + std::strlen(buf));
}

std::optional<TDateTime> FileModifiedLocal(std::u16string_view name) {
  const std::optional<TFileTime> t = FileGetModTime(name);
  if (!t) return std::nullopt;
  // UnixToDateTime takes whole seconds, so the milliseconds are added afterwards; anything finer
  // is dropped.
  return UniversalTimeToLocal(UnixToDateTime(t->Seconds)) + double(t->Nanoseconds / 1000000) / MSecsPerDay;
}

}  // namespace rtl
