// TDateTime: days since 1899-12-30 as a double; the fraction is the time of day.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/rtl/SysUtils.hpp"

namespace rtl {

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr double UnixDateDelta = 25569.0;

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError on an invalid date
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime date, int& year, int& month, int& day);
void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime date);  // 1 = Sunday .. 7 = Saturday
TDateTime IncMonth(TDateTime date, int months);  // the day is clamped to the new month's length
TDateTime IncHour(TDateTime date, int64_t hours);
TDateTime IncMinute(TDateTime date, int64_t minutes);
TDateTime IncSecond(TDateTime date, int64_t seconds);

// Milliseconds since 1899-12-30 00:00 on a continuous time line, and back. A TDateTime before that day
// counts its time of day positively (-1.25 is 1899-12-29 06:00), which is -18 hours on the time line.
double DateTimeToMilliseconds(TDateTime dt);
TDateTime MillisecondsToDateTime(double ms);

// Milliseconds from From to To in 64 bits, negative when To is earlier: the whole days of the
// difference To - From and the rounded milliseconds of the rest of a day, both with its sign.
int64_t MilliSecondsFromTo(TDateTime From, TDateTime To);

TDateTime UnixToDateTime(int64_t unixSeconds);
int64_t DateTimeToUnix(TDateTime dt);
TDateTime Now();  // local time

// Minutes to add to local time to get UTC at the given local instant (the platform's bias sign:
// UTC = local + bias). Uses the process's time zone.
int LocalToUTCBiasMinutes(TDateTime localTime);
// Seconds east of UTC in force at a Unix instant.
int64_t UTCOffsetSecondsAt(int64_t unixSeconds);
TDateTime LocalTimeToUniversal(TDateTime localTime);
TDateTime UniversalTimeToLocal(TDateTime utc);

// The default date and time text: "dd.mm.yyyy hh:nn:ss", the date alone at midnight.
String DateTimeToStr(TDateTime dt);
// A file's modification time as local time, null when the file cannot be read.
std::optional<TDateTime> FileModifiedLocal(std::u16string_view name);

}  // namespace rtl
