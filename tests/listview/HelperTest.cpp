#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "listview/FMX.TolvexHelper.hpp"
#include "lvshared/TolvexText.hpp"
#include "platform/ui/Clock.hpp"
#include "tests/platform/ui/TestFonts.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using listview::String;
using testsupport::U;

TEST(FormatByteSize, Table) {
  const struct {
    int64_t Size;
    const char16_t* Text;
  } cases[] = {
      {-5, u"-5 Byte"},
      {0, u"0 Byte"},
      {1023, u"1023 Byte"},
      {1024, u"1.00 KB"},
      {1264, u"1.23 KB"},
      {1536, u"1.50 KB"},
      {1048575, u"1024.00 KB"},
      {1048576, u"1.00 MB"},
      {123456789, u"117.70 MB"},
      {1073741824, u"1.00 GB"},
      // 1.23453 MB: one rounding at the second decimal gives 1.23 (rounding first to four digits,
      // 1.235, and then to two decimals would give 1.24).
      {1294500, u"1.23 MB"},
      {102394, u"99.99 KB"},     // 99.994: two integer digits, rounded at the second decimal
      {1023959, u"1000.00 KB"},  // 999.96: three integer digits, rounded at the first decimal
      {1048063, u"1023.00 KB"},  // 1023.499: four integer digits, rounded to units
      {int64_t(1) << 50, u"1.00 PB"},
      {int64_t(1) << 60, u"1.00 EB"},
      {INT64_MAX, u"8.00 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(testsupport::S(listview::FormatByteSize(c.Size)), testsupport::S(c.Text)) << c.Size;
}

TEST(FormatByteSize, UsesTheLocaleDecimalSeparator) {
  auto& fs = rtl::FormatSettings();
  const char16_t saved = fs.DecimalSeparator;
  fs.DecimalSeparator = u',';
  EXPECT_EQ(listview::FormatByteSize(1536), u"1,50 KB");
  EXPECT_EQ(listview::FormatByteSize(512), u"512 Byte");
  fs.DecimalSeparator = saved;
}

TEST(FormatDuration, Table) {
  const struct {
    int64_t MSecs;
    const char16_t* Text;
  } cases[] = {
      {0, u"00:00:00.00"},
      {5, u"00:00:00.00"},
      {59999, u"00:00:59.99"},
      {3723456, u"01:02:03.45"},
      {3600000, u"01:00:00.00"},
      {360000000, u"100:00:00.00"},
      {4294967295LL, u"00:00:00.00"},  // the "no value" marker
      {4294967296LL, u"1193:02:47.29"},
      {-1, u"00:00:00.00"},
      {-3723456, u"00:00:00.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(testsupport::S(listview::FormatDuration(c.MSecs)), testsupport::S(c.Text)) << c.MSecs;
}

TEST(ExtractFileNameNoExt, Table) {
  const struct {
    const char16_t* Name;
    const char16_t* Result;
  } cases[] = {
      {u"/Music/Song.mp3", u"Song"},
      {u"archive.tar.gz", u"archive.tar"},
      {u"README", u"README"},
      {u".profile", u""},
      {u"/home/a.b/file", u"file"},
      {u"/music/Artist: Title.flac", u"Artist: Title"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(listview::ExtractFileNameNoExt(c.Name), c.Result) << testsupport::S(c.Name);
}

TEST(MSecsBetweenTimes, Table) {
  const rtl::TDateTime t0 = rtl::EncodeDateTime(2026, 12, 14, 10, 0, 0, 0);
  const struct {
    rtl::TDateTime End;
    int64_t Result;
  } cases[] = {
      {t0, 0},
      {t0 + 1500.0 / 86400000.0, 1500},
      {t0 + 1.0 + 250.0 / 86400000.0, 86400250},
      {t0 + 30.0, 2592000000LL},  // beyond 2^31 ms: no wrap
      {t0 - 1500.0 / 86400000.0, -1500},
      {t0 - 1.5, -129600000},
  };
  for (const auto& c : cases) EXPECT_EQ(listview::MSecsBetweenTimes(t0, c.End), c.Result);
}

TEST(MSecsBetweenTimes, FollowsTheSteppedClock) {
  ui::TScopedTestClock clock;
  const rtl::TDateTime start = ui::NowDateTime();
  clock.Clock().Step(1500);
  EXPECT_EQ(listview::MSecsBetweenTimes(start, ui::NowDateTime()), 1500);
}

TEST(FileQueries, SizeAndTimeStampOfFilesFoldersAndMissingNames) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("a.bin"), std::string(1234, 'x'));
  EXPECT_EQ(listview::GetFileSizeByName(dir.FileU("a.bin")), 1234);
  EXPECT_EQ(listview::GetFileSizeByName(U(dir.Path())), -1);
  EXPECT_EQ(listview::GetFileSizeByName(dir.FileU("missing")), -1);
  EXPECT_EQ(listview::GetFileSizeByName(u""), -1);
  ASSERT_EQ(::symlink(dir.File("a.bin").c_str(), dir.File("link").c_str()), 0);
  EXPECT_EQ(listview::GetFileSizeByName(dir.FileU("link")), 1234);

  // 2020-01-02 03:04:05.678 UTC
  struct timespec times[2] = {{0, UTIME_OMIT}, {1577934245, 678000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("a.bin").c_str(), times, 0), 0);
  const rtl::TDateTime expected =
      rtl::UniversalTimeToLocal(rtl::EncodeDateTime(2020, 1, 2, 3, 4, 5, 0)) + 678.0 / 86400000.0;
  EXPECT_NEAR(listview::GetFileTimeStamp(dir.FileU("a.bin")), expected, 0.5 / 86400000.0);
  EXPECT_EQ(listview::GetFileTimeStamp(U(dir.Path())), 0);
  EXPECT_EQ(listview::GetFileTimeStamp(dir.FileU("missing")), 0);
}

// Truncation with the fixed text engine: every UTF-16 unit is 10 pixels wide, so a text of n units
// fits a width W when 10n + 1 <= W - 1.
class Truncation : public ::testing::Test {
protected:
  ui::TFixedTextEngine Engine{10, 16};
  ui::TScopedTextEngine Use{Engine};
  fmx::TCanvas Canvas{static_cast<fmx::TBitmap*>(nullptr)};
};

TEST_F(Truncation, RightAndLeftTable) {
  const struct {
    const char16_t* Text;
    float Width;
    const char16_t* Right;
    const char16_t* Left;
  } cases[] = {
      {u"Hello", 52, u"Hello", u"Hello"},        // 50 + 1 <= 51
      {u"Hello", 51, u"H...", u"...o"},          // 5 units do not fit; 4 do
      {u"Hello", 72, u"Hello", u"Hello"},
      {u"Hello", 0, u"...", u"..."},             // no room even for "..."
      {u"Hello world", 82, u"Hello...", u"...world"},
      {u"     ", 0, u"", u""},                   // blanks are cut without "..."
      {u"     ", 32, u"   ", u"   "},
      {u"", 0, u"", u""},
      // A cut keeping three units at the end (first two) or the start (last two) would part the pair.
      {u"ab\U0001F600cdefgh", 62, u"ab...", u"...fgh"},
      {u"ab\U0001F600cdefgh", 72, u"ab\U0001F600...", u"...efgh"},
      {u"abcdef\U0001F600gh", 62, u"abc...", u"...gh"},
      {u"abcdef\U0001F600gh", 72, u"abcd...", u"...\U0001F600gh"},
      // Control characters are drawn as their symbols, one unit each, so the text stays one line.
      {u"two\nlines", 112, u"two\u2424lines", u"two\u2424lines"},
      {u"two\nlines", 72, u"two\u2424...", u"...ines"},
      {u"a\r\nb\tc\x7f", 82, u"a\u240D\u2424b c\u2421", u"a\u240D\u2424b c\u2421"},
      {u"\n\n\n", 22, u"\u2424\u2424", u"\u2424\u2424"},  // nothing but control characters: no "..."
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listview::TruncateTextRight(c.Text, Canvas, c.Width), c.Right) << testsupport::S(c.Text) << " " << c.Width;
    EXPECT_EQ(listview::TruncateTextLeft(c.Text, Canvas, c.Width), c.Left) << testsupport::S(c.Text) << " " << c.Width;
  }
}

// The cut the list views have always made: candidates one unit shorter at a time, the first that
// fits wins. The shared routine must give the same answer for texts without surrogate pairs.
String CutOneUnitAtATime(const String& text, bool atEnd, const std::function<bool(const String&)>& fits) {
  if (fits(text)) return text;
  const bool dots = !lvshared::OnlyBlanks(text);
  for (size_t k = 1; k <= text.size(); ++k) {
    const String kept = atEnd ? text.substr(0, text.size() - k) : text.substr(k);
    const String s = dots ? (atEnd ? kept + u"..." : u"..." + kept) : kept;
    if (fits(s)) return s;
  }
  return dots ? String(u"...") : String();
}

TEST(TruncationPango, SameCutAsOneUnitAtATimeForEveryWidth) {
  fmx::TCanvas canvas{static_cast<fmx::TBitmap*>(nullptr)};
  canvas.Font.Family = u"Tahoma";
  canvas.Font.Size = 14;
  const String texts[] = {u"A rather long file name of a song.flac", u"WWWiiiWWW iii.mp3", u"   ", u"x",
                          u"Ünïcödé — naïve façade, ﬁnal ﬂow.txt"};
  for (const String& text : texts)
    for (float w = 0; w <= canvas.TextWidth(text) + 4; w += 1) {
      auto fits = [&](const String& s) { return canvas.TextWidth(s) + 1 <= w - 1; };
      EXPECT_EQ(listview::TruncateTextRight(text, canvas, w), CutOneUnitAtATime(text, true, fits))
          << testsupport::S(text) << " " << w;
      EXPECT_EQ(listview::TruncateTextLeft(text, canvas, w), CutOneUnitAtATime(text, false, fits))
          << testsupport::S(text) << " " << w;
    }
}

// An artist and a title of 100,000 characters each (wider than the text engine's own units can
// hold in one piece) are cut to the width with "...", like any other long text.
TEST(TruncationPango, AVeryLongTextEndsWithAnEllipsis) {
  fmx::TCanvas canvas{static_cast<fmx::TBitmap*>(nullptr)};
  canvas.Font.Family = u"Tahoma";
  canvas.Font.Size = 18;
  String text(100000, u'W');
  text += u" - ";
  text.append(100000, u'a');
  const String cut = listview::TruncateTextRight(text, canvas, 350);
  ASSERT_GT(cut.size(), 10u);
  EXPECT_EQ(cut.substr(cut.size() - 3), u"...");
  EXPECT_EQ(cut.substr(0, 5), u"WWWWW");
  EXPECT_LE(canvas.TextWidth(cut), 348);
  EXPECT_GT(canvas.TextWidth(cut), 300);
}

TEST(TruncationPango, ResultFitsTheWidthInTheCanvasFont) {
  fmx::TCanvas canvas{static_cast<fmx::TBitmap*>(nullptr)};
  canvas.Font.Family = u"Tahoma";
  canvas.Font.Size = 14;
  const String name = u"A rather long file name of a song.flac";
  for (float w : {40.f, 100.f, 180.f}) {
    const String r = listview::TruncateTextRight(name, canvas, w);
    const String l = listview::TruncateTextLeft(name, canvas, w);
    EXPECT_LE(canvas.TextWidth(r), w - 2);
    EXPECT_LE(canvas.TextWidth(l), w - 2);
    EXPECT_EQ(r.substr(r.size() - 3), u"...");
    EXPECT_EQ(l.substr(0, 3), u"...");
    EXPECT_EQ(name.substr(name.size() - (l.size() - 3)), l.substr(3));  // the left cut keeps the end
  }
}

}  // namespace
