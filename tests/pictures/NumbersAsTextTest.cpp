// Numbers written and read as text (EXIF AsString and SetAsString, the XMP mirror, IPTC, the rtl
// number routines) are the same in every locale: checked in a child process that has called
// setlocale(LC_ALL, ...) for a language whose decimal separator is a comma, as GTK and Qt programs
// do, and with exiftool reading what it saved.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "pictures/Wrx.Exif.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

namespace {

using namespace pictures;
using testsupport::Quote;

struct TCommaLocale {
  const char* Name;
  const char* Locale;  // as setlocale takes it
  const char* Source;  // localedef's input and charmap
  const char* Charmap;
};

void PrintTo(const TCommaLocale& c, std::ostream* os) { *os << c.Name; }

// The folder to give as LOCPATH when the system lacks the locale ("" when it has it): there the
// locale is compiled with localedef from the sources of the package `locales`.
std::string CommaLocalePath(const testsupport::TempDir& dir, const TCommaLocale& c) {
  std::string all;
  testsupport::Run("locale -a", &all);
  std::string wanted = c.Locale;  // locale -a lists de_DE.utf8 for de_DE.UTF-8
  wanted = wanted.substr(0, wanted.find('.')) + ".utf8";
  if (("\n" + all).find("\n" + wanted + "\n") != std::string::npos) return "";
  const std::string path = dir.File("locales");
  testsupport::Run("mkdir -p " + Quote(path) + " && localedef -i " + c.Source + " -f " + c.Charmap + " " +
                   Quote(path + "/" + c.Locale) + " 2>&1");
  return path;
}

class NumbersAsText : public ::testing::TestWithParam<TCommaLocale> {};

TEST_P(NumbersAsText, AreTheSameAfterSetlocale) {
  const TCommaLocale& c = GetParam();
  testsupport::TempDir dir;
  const std::string locPath = CommaLocalePath(dir, c);
  const std::string jpeg = testsupport::CopyFixture(dir, "pictures/full.jpg", "gps.jpg");
  const std::string report = dir.File("texts");
  const auto answer = testsupport::RunInChildWithin(
      [&]() -> int32_t {
        if (!locPath.empty()) ::setenv("LOCPATH", locPath.c_str(), 1);
        if (!std::setlocale(LC_ALL, c.Locale)) return 1;
        if (std::string(std::localeconv()->decimal_point) != ",") return 2;
        std::string texts;
        // Each step's text, or what it raised.
        auto line = [&](const std::string& key, const std::function<std::u16string()>& step) {
          std::string text;
          try {
            text = rtl::ToUtf8(step());
          } catch (const rtl::Exception& e) {
            text = "raised " + rtl::ToUtf8(e.Message());
          }
          texts += key + "=" + text + "\n";
        };
        TExifData d;
        d.LoadFromGraphic(rtl::FromUtf8(jpeg));
        d.SetXMPWritePolicy(xwAlwaysUpdate);
        d.GPSLatitude().Assign(TTiffLongWordFraction(33, 1), TTiffLongWordFraction(5152, 100),
                               TTiffLongWordFraction(0, 0), ltSouth);
        line("GPSLatitude", [&] { return d.GPSLatitude().AsString(); });
        line("XMP", [&] {
          TXMPProperty* mirrored = nullptr;
          TXMPSchema* exif = nullptr;
          if (!d.XMPPacket().FindSchema(xsExif, exif) || !exif->FindProperty(u"GPSLatitude", mirrored))
            return std::u16string();
          return mirrored->ReadValue();
        });
        TExifTag* real = d[esDetails].Add(0xC000, tdDouble, 1);
        line("DoubleTag", [&] {
          real->SetAsString(u"2.25");
          return real->AsString();
        });
        TExifTag* single = d[esDetails].Add(0xC001, tdSingle, 1);
        line("SingleTag", [&] {
          single->SetAsString(u"0.1");
          return single->AsString();
        });
        line("Saved", [&] {
          d.SaveToGraphic(rtl::FromUtf8(jpeg));
          TIPTCData iptc;
          iptc.SetUrgency(ipHigh);
          iptc.SetDateCreated(rtl::EncodeDate(2024, 5, 6));
          iptc.SaveToGraphic(rtl::FromUtf8(jpeg));
          return u"yes";
        });
        line("FloatToStr", [] { return rtl::FloatToStr(1234.5678); });
        line("Fixed", [] { return rtl::FloatToStrF(-0.004, rtl::ffFixed, 15, 2); });
        line("Exponent", [] { return rtl::FloatToStrF(1.5e-7, rtl::ffExponent, 4, 0); });
        line("ByteSize", [] { return rtl::ByteSizeToText(1536); });
        line("StrToFloat", [] {
          double parsed = 0;
          return rtl::TryStrToFloat(u"2.5e3", parsed) ? rtl::FloatToStr(parsed) : u"refused";
        });
        testsupport::WriteFile(report, texts);
        return 0;
      },
      120);
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(*answer, 0) << "1: the locale cannot be set, 2: its decimal separator is not a comma";
  std::map<std::string, std::string> texts;
  const testsupport::Bytes bytes = testsupport::ReadFile(report);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  for (std::string l; std::getline(in, l);) {
    const auto eq = l.find('=');
    texts[l.substr(0, eq)] = l.substr(eq + 1);
  }
  const std::map<std::string, std::string> expected = {
      {"GPSLatitude", "33,51.52S"}, {"XMP", "33,51.52S"},       {"DoubleTag", "2.25"},  {"SingleTag", "0.1"},
      {"Saved", "yes"},             {"FloatToStr", "1234.5678"}, {"Fixed", "0.00"},      {"Exponent", "1.500E-07"},
      {"ByteSize", "1.50 KB"},      {"StrToFloat", "2500"}};
  EXPECT_EQ(texts, expected);
  // What exiftool reads of the saved file.
  EXPECT_EQ(pictest::Output("exiftool -n -s3 -XMP-exif:GPSLatitude " + Quote(jpeg)), "-33.8586666666667\n");
  EXPECT_EQ(pictest::Output("exiftool -n -s3 -GPS:GPSLatitude " + Quote(jpeg)), "33.8586666666667\n");
  EXPECT_EQ(pictest::Output("exiftool -s3 -IPTC:Urgency -IPTC:DateCreated " + Quote(jpeg)), "3\n2024:05:06\n");
}

INSTANTIATE_TEST_SUITE_P(Locales, NumbersAsText,
                         ::testing::Values(TCommaLocale{"German", "de_DE.UTF-8", "de_DE", "UTF-8"},
                                           TCommaLocale{"Turkish", "tr_TR.UTF-8", "tr_TR", "UTF-8"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
