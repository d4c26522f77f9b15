#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pictures/ImgSize.hpp"
#include "shell/FreeImageLoader.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

namespace {

using pictures::BMPSizeOf;
using pictures::GetBMPSize;
using pictures::GetGIFSize;
using pictures::GetJPEGSize;
using pictures::JPEGSizeOf;
using pictures::GetPNGSize;
using pictures::GIFSizeOf;
using pictures::PNGSizeOf;
using testsupport::Bytes;

rtl::String Path(const std::string& name) { return rtl::FromUtf8(testsupport::Fixture("pictures/" + name)); }

// The size ImageMagick reports, "" when it cannot say.
std::string Identify(const std::string& name) {
  std::string out = pictest::Output("identify -format '%wx%h' " +
                                    testsupport::Quote(testsupport::Fixture("pictures/" + name)) + " 2>/dev/null");
  return out;
}

enum class TKind { Png, Gif, Bmp, Jpeg };
struct TSizeCase {
  const char* File;
  TKind Kind;
  int Width, Height;
};

class HeaderSizes : public ::testing::TestWithParam<TSizeCase> {};

// Real files: the whole 32-bit PNG width, the absolute top-down BMP height, and a GIF whose palette
// and comment hold the image separator byte.
TEST_P(HeaderSizes, MatchImageMagick) {
  const TSizeCase& c = GetParam();
  int w = 0, h = 0;
  bool ok = false;
  switch (c.Kind) {
    case TKind::Png: ok = GetPNGSize(Path(c.File), w, h); break;
    case TKind::Gif: ok = GetGIFSize(Path(c.File), w, h); break;
    case TKind::Bmp: ok = GetBMPSize(Path(c.File), w, h); break;
    case TKind::Jpeg: ok = GetJPEGSize(Path(c.File), w, h); break;
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(w, c.Width);
  EXPECT_EQ(h, c.Height);
  const std::string seen = Identify(c.File);
  if (!seen.empty()) {
    EXPECT_EQ(seen, std::to_string(c.Width) + "x" + std::to_string(c.Height));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HeaderSizes,
                         ::testing::Values(TSizeCase{"size-wide.png", TKind::Png, 70000, 10},
                                           TSizeCase{"size-photo.png", TKind::Png, 40, 30},
                                           TSizeCase{"size-topdown.bmp", TKind::Bmp, 33, 17},
                                           TSizeCase{"size-bottomup.bmp", TKind::Bmp, 33, 17},
                                           TSizeCase{"size-comma.gif", TKind::Gif, 21, 13},
                                           TSizeCase{"size-photo.jpg", TKind::Jpeg, 40, 30},
                                           TSizeCase{"size-progressive.jpg", TKind::Jpeg, 37, 23},
                                           TSizeCase{"exif-ii.jpg", TKind::Jpeg, 48, 32},
                                           TSizeCase{"meta.jpg", TKind::Jpeg, 8, 6}),
                         [](const auto& info) { return testsupport::TestName(info.param.File); });

TEST(HeaderSizes, TopDownBmpReallyHasNegativeHeight) {
  const Bytes b = pictest::FixtureBytes("size-topdown.bmp");
  ASSERT_GE(b.size(), 26u);
  EXPECT_EQ(b[25] & 0x80, 0x80);
}

// Missing or foreign files never throw: PNG and BMP keep the outputs, GIF answers 0 x 0.
TEST(HeaderSizes, MissingAndForeignFiles) {
  for (const char* name : {"does-not-exist.png", "size-photo.jpg"}) {
    int w = 7, h = 9;
    EXPECT_FALSE(GetPNGSize(Path(name), w, h));
    EXPECT_FALSE(GetBMPSize(Path(name), w, h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
    EXPECT_FALSE(GetGIFSize(Path(name), w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
  int w = 1, h = 1;
  EXPECT_FALSE(GetGIFSize(rtl::String(), w, h));
}

// Every truncation of each fixture's header answers False (never a partial size).
TEST(HeaderSizes, TruncatedHeaders) {
  struct {
    const char* File;
    bool (*Reader)(const uint8_t*, size_t, int&, int&);
    size_t Needed;
  } cases[] = {{"size-wide.png", PNGSizeOf, 24}, {"size-topdown.bmp", BMPSizeOf, 54}, {"size-comma.gif", GIFSizeOf, 0},
               {"size-photo.jpg", JPEGSizeOf, 1}};
  for (const auto& c : cases) {
    const Bytes b = pictest::FixtureBytes(c.File);
    size_t firstOk = b.size() + 1;
    for (size_t n = 0; n <= b.size(); ++n) {
      int w = -5, h = -5;
      if (c.Reader(b.data(), n, w, h)) {
        firstOk = n;
        break;
      }
    }
    if (c.Reader == JPEGSizeOf) {
      // Through the frame header's width: the segments before it are walked, never read past.
      const std::string bytes(b.begin(), b.end());
      const size_t sof = bytes.find("\xFF\xC0");
      ASSERT_NE(sof, std::string::npos);
      EXPECT_EQ(firstOk, sof + 9) << c.File;
    } else if (c.Needed) {
      EXPECT_EQ(firstOk, c.Needed) << c.File;
    } else {
      EXPECT_EQ(firstOk, 0x32u + 10) << c.File;  // through the image descriptor's size fields
    }
  }
}

TEST(HeaderSizes, OutOfRangeFields) {
  Bytes png = pictest::FixtureBytes("size-photo.png");
  png[16] = 0x80;  // width 2^31 + 40
  int w = 3, h = 4;
  EXPECT_FALSE(PNGSizeOf(png.data(), png.size(), w, h));
  EXPECT_EQ(w, 3);
  Bytes bmp = pictest::FixtureBytes("size-topdown.bmp");
  bmp[22] = 0;
  bmp[23] = 0;
  bmp[24] = 0;
  bmp[25] = 0x80;  // INT_MIN height
  EXPECT_FALSE(BMPSizeOf(bmp.data(), bmp.size(), w, h));
  EXPECT_EQ(h, 4);
  // A colour table longer than the file, and an extension block running off the end.
  Bytes gif = pictest::FixtureBytes("size-comma.gif");
  gif[10] = 0x87;
  EXPECT_FALSE(GIFSizeOf(gif.data(), 40, w, h));
  EXPECT_EQ(w, 0);
  // A length below its own two bytes on a segment that is no APPn, COM or DNL (libjpeg stops with
  // an error there), and a length running past the end.
  Bytes jpg = pictest::FixtureBytes("exif-ii.jpg");
  ASSERT_EQ(jpg[2], 0xFF);
  jpg[3] = 0xDB;  // the JFIF segment made a quantisation table
  jpg[4] = 0;
  jpg[5] = 1;
  w = 3;
  EXPECT_FALSE(JPEGSizeOf(jpg.data(), jpg.size(), w, h));
  jpg[4] = 0xFF;
  jpg[5] = 0xF0;
  EXPECT_FALSE(JPEGSizeOf(jpg.data(), jpg.size(), w, h));
  EXPECT_EQ(w, 3);
}

// The file readers go through a block buffer: a frame header, a segment length or a GIF block that
// straddles a block edge, segments skipped past one or more blocks, and files cut anywhere near those
// edges answer exactly what the same bytes in memory answer.
TEST(HeaderSizes, FilesAnswerAsTheirBytesAcrossBlockEdges) {
  const Bytes jpg = pictest::FixtureBytes("size-photo.jpg");
  const Bytes gif = pictest::FixtureBytes("size-comma.gif");
  // An APPn segment of `length` data bytes put after SOI moves the rest of the file by length + 4.
  auto withApp = [&](std::initializer_list<size_t> lengths) {
    Bytes out(jpg.begin(), jpg.begin() + 2);
    for (size_t length : lengths) {
      const Bytes head = {0xFF, 0xE1, uint8_t((length + 2) >> 8), uint8_t(length + 2)};
      out.insert(out.end(), head.begin(), head.end());
      out.insert(out.end(), length, 0x5A);
    }
    out.insert(out.end(), jpg.begin() + 2, jpg.end());
    return out;
  };
  // A comment extension of `n` sub-blocks of 255 bytes before the first image descriptor.
  auto gifWithComment = [&](size_t n) {
    const size_t body = 13 + 3 * (size_t(2) << (gif[10] & 7));
    Bytes out(gif.begin(), gif.begin() + long(body));
    out.push_back(0x21);
    out.push_back(0xFE);
    for (size_t i = 0; i < n; ++i) {
      out.push_back(255);
      out.insert(out.end(), 255, 0x2C);
    }
    out.push_back(0);
    out.insert(out.end(), gif.begin() + long(body), gif.end());
    return out;
  };
  struct TCase {
    std::string Name;
    Bytes Data;
    bool Gif;
  };
  std::vector<TCase> cases = {{"photo", jpg, false}, {"comma", gif, true}};
  for (size_t shift : {4070u, 4079u, 4083u, 4086u, 4090u, 8180u})  // the SOF marker and its fields around 4096
    cases.push_back({"app" + std::to_string(shift), withApp({shift}), false});
  cases.push_back({"threeLargeApps", withApp({65533, 65533, 30000}), false});
  cases.push_back({"gifComment", gifWithComment(40), true});
  testsupport::TempDir dir;
  for (const TCase& c : cases) {
    // Whole, and cut at every place in the last 24 bytes before the size fields are complete.
    int wantW = 0, wantH = 0;
    ASSERT_TRUE(c.Gif ? GIFSizeOf(c.Data.data(), c.Data.size(), wantW, wantH)
                      : JPEGSizeOf(c.Data.data(), c.Data.size(), wantW, wantH))
        << c.Name;
    std::vector<size_t> lengths = {c.Data.size()};
    size_t firstOk = 0;
    for (size_t n = 1; n <= c.Data.size(); ++n) {
      int w = 0, h = 0;
      if (c.Gif ? GIFSizeOf(c.Data.data(), n, w, h) : JPEGSizeOf(c.Data.data(), n, w, h)) {
        firstOk = n;
        break;
      }
    }
    for (size_t n = firstOk > 24 ? firstOk - 24 : 1; n <= firstOk; ++n) lengths.push_back(n);
    for (size_t n : lengths) {
      const Bytes part(c.Data.begin(), c.Data.begin() + long(n));
      const std::string path = dir.File(c.Name + (c.Gif ? ".gif" : ".jpg"));
      testsupport::WriteFile(path, part);
      int mw = -1, mh = -1, fw = -1, fh = -1;
      const bool inMemory = c.Gif ? GIFSizeOf(part.data(), n, mw, mh) : JPEGSizeOf(part.data(), n, mw, mh);
      const bool inFile = c.Gif ? GetGIFSize(rtl::FromUtf8(path), fw, fh) : GetJPEGSize(rtl::FromUtf8(path), fw, fh);
      EXPECT_EQ(inFile, inMemory) << c.Name << " cut at " << n;
      EXPECT_EQ(fw, mw) << c.Name << " cut at " << n;
      EXPECT_EQ(fh, mh) << c.Name << " cut at " << n;
      if (n == c.Data.size()) {
        EXPECT_TRUE(inFile) << c.Name;
        EXPECT_EQ(fw, wantW);
        EXPECT_EQ(fh, wantH);
      }
    }
  }
}

// Stray bytes between segments: libjpeg steps over them to the next marker (with a warning), and so
// do identify, exiftool and exiv2; the size reader answers what they answer, in memory and from a
// file. Bytes that lead to no further marker still answer False.
struct TStrayBytes {
  const char* Name;
  size_t At;  // where the bytes go in size-300x200.jpg: 20 is behind APP0, 89 the SOF0 marker
  Bytes Stray;
};

void PrintTo(const TStrayBytes& c, std::ostream* os) { *os << c.Name; }

class JPEGStrayBytes : public ::testing::TestWithParam<TStrayBytes> {};

TEST_P(JPEGStrayBytes, AreSteppedOverAsLibjpegDoes) {
  const TStrayBytes& c = GetParam();
  Bytes jpg = pictest::FixtureBytes("size-300x200.jpg");
  ASSERT_EQ(jpg[c.At], 0xFF);
  jpg.insert(jpg.begin() + long(c.At), c.Stray.begin(), c.Stray.end());
  testsupport::TempDir dir;
  const std::string path = dir.File("stray.jpg");
  testsupport::WriteFile(path, jpg);
  EXPECT_EQ(pictest::Output("identify -format '%wx%h' " + testsupport::Quote(path) + " 2>/dev/null"), "300x200");
  EXPECT_EQ(pictest::Output("exiftool -s3 -ImageSize " + testsupport::Quote(path)), "300x200\n");
  int w = 0, h = 0;
  EXPECT_TRUE(JPEGSizeOf(jpg.data(), jpg.size(), w, h));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  w = h = 0;
  EXPECT_TRUE(GetJPEGSize(rtl::FromUtf8(path), w, h));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, JPEGStrayBytes,
    ::testing::Values(TStrayBytes{"SixteenZerosBehindApp0", 20, Bytes(16, 0)},
                      TStrayBytes{"ZeroBeforeSof0", 89, {0}},
                      TStrayBytes{"StuffedFFBeforeSof0", 89, {0xFF, 0}},
                      TStrayBytes{"TextAndFillBytesBehindApp0", 20, {'a', 'b', 'c', 0xFF, 0xFF}},
                      // Across the reader's 4 KiB block edge.
                      TStrayBytes{"FiveThousandBytesBehindApp0", 20, Bytes(5000, 0x20)}),
    [](const auto& info) { return std::string(info.param.Name); });

// Length words 0 and 1: libjpeg takes them on an APPn, COM or DNL segment as nothing to skip and
// reads on behind the length word (stepping over stray bytes to the next marker); on any other segment
// they stop it, as a second start of image does. The size reader answers what libjpeg answers
// (through ImageMagick's identify, which reads with libjpeg; "" when libjpeg stops).
struct TLengthWord {
  const char* Name;
  Bytes Inserted;  // put behind APP0 in size-300x200.jpg
  bool Read;       // libjpeg reads 300 x 200
};

void PrintTo(const TLengthWord& c, std::ostream* os) { *os << c.Name; }

class JPEGLengthWords : public ::testing::TestWithParam<TLengthWord> {};

TEST_P(JPEGLengthWords, AnswerAsLibjpeg) {
  const TLengthWord& c = GetParam();
  Bytes jpg = pictest::FixtureBytes("size-300x200.jpg");
  ASSERT_EQ(jpg[20], 0xFF);
  jpg.insert(jpg.begin() + 20, c.Inserted.begin(), c.Inserted.end());
  testsupport::TempDir dir;
  const std::string path = dir.File("length.jpg");
  testsupport::WriteFile(path, jpg);
  const std::string libjpeg = pictest::Output("identify -format '%wx%h' " + testsupport::Quote(path) + " 2>/dev/null");
  EXPECT_EQ(libjpeg == "300x200", c.Read) << libjpeg;
  int w = 0, h = 0;
  EXPECT_EQ(JPEGSizeOf(jpg.data(), jpg.size(), w, h), c.Read);
  int fw = 0, fh = 0;
  EXPECT_EQ(GetJPEGSize(rtl::FromUtf8(path), fw, fh), c.Read);
  if (c.Read) {
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(fw, 300);
    EXPECT_EQ(fh, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, JPEGLengthWords,
    ::testing::Values(TLengthWord{"App1LengthZero", {0xFF, 0xE1, 0, 0}, true},
                      TLengthWord{"App1LengthOne", {0xFF, 0xE1, 0, 1}, true},
                      TLengthWord{"CommentLengthZero", {0xFF, 0xFE, 0, 0}, true},
                      TLengthWord{"CommentLengthOneBeforeText", {0xFF, 0xFE, 0, 1, 'a', 'b', 'c'}, true},
                      TLengthWord{"App13LengthOneBeforeItsData", testsupport::Cat({{0xFF, 0xED, 0, 1}, testsupport::Str(std::string("Photoshop 3.0\0", 14))}), true},
                      TLengthWord{"DnlLengthOne", {0xFF, 0xDC, 0, 1}, true},
                      // Controls: an empty segment, and what stops libjpeg.
                      TLengthWord{"App1LengthTwo", {0xFF, 0xE1, 0, 2}, true},
                      TLengthWord{"QuantisationTableLengthZero", {0xFF, 0xDB, 0, 0}, false},
                      TLengthWord{"App1LengthZeroBeforeASecondStart", {0xFF, 0xE1, 0, 0, 0xFF, 0xD8}, false},
                      TLengthWord{"App1LengthZeroBeforeTheEnd", {0xFF, 0xE1, 0, 0, 0, 0xFF, 0xD9}, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A segment's own length word made 0 or 1: its data reads as stray bytes before the next marker (the
// JFIF segment, of length 0 or 1).
TEST(JPEGLengthWords, OfAnAppSegmentWithData) {
  struct {
    const char* File;
    uint8_t Marker, Length;
    const char* Size;
  } cases[] = {{"size-300x200.jpg", 0xE0, 0, "300x200"}, {"exif-ii.jpg", 0xE0, 1, "48x32"}};
  for (const auto& c : cases) {
    Bytes jpg = pictest::FixtureBytes(c.File);
    ASSERT_EQ(jpg[3], c.Marker);
    jpg[4] = 0;
    jpg[5] = c.Length;
    testsupport::TempDir dir;
    const std::string path = dir.File("app.jpg");
    testsupport::WriteFile(path, jpg);
    EXPECT_EQ(pictest::Output("identify -format '%wx%h' " + testsupport::Quote(path) + " 2>/dev/null"), c.Size);
    int w = 0, h = 0;
    EXPECT_TRUE(GetJPEGSize(rtl::FromUtf8(path), w, h)) << c.File;
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), c.Size);
  }
}

TEST(JPEGStrayBytes, WithoutAFurtherMarkerAnswerFalse) {
  const Bytes jpg = pictest::FixtureBytes("size-300x200.jpg");
  const Bytes head(jpg.begin(), jpg.begin() + 20);  // SOI and APP0
  for (const Bytes& tail : {Bytes(5000, 0), Bytes{0xFF, 0, 0xFF, 0, 0xFF}, Bytes{1, 2, 3, 0xFF, 0xFF, 0xFF}}) {
    const Bytes data = testsupport::Cat({head, tail});
    int w = 5, h = 6;
    EXPECT_FALSE(JPEGSizeOf(data.data(), data.size(), w, h)) << tail.size();
    testsupport::TempDir dir;
    const std::string path = dir.File("cut.jpg");
    testsupport::WriteFile(path, data);
    EXPECT_FALSE(GetJPEGSize(rtl::FromUtf8(path), w, h)) << tail.size();
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 6);
  }
}

// A name that leads to no regular file answers False at once for every reader: nothing is opened that
// could wait for a writer, and a device is not opened at all.
TEST(HeaderSizes, NamesOfOtherNodesAnswerFalse) {
  testsupport::TempDir dir;
  for (const testsupport::TNodeCase& c : testsupport::NodeCases()) {
    const std::string path = testsupport::MakeNodeCase(dir.Path(), std::string(c.Name) + ".jpg", c);
    if (path.empty()) continue;  // devices need the superuser
    const auto answers = testsupport::RunInChildWithin([&] {
      int w = 7, h = 9, n = 0;
      const rtl::String name = rtl::FromUtf8(path);
      n += GetJPEGSize(name, w, h) + GetPNGSize(name, w, h) + GetBMPSize(name, w, h);
      n += GetGIFSize(name, w, h);
      return n;
    });
    ASSERT_TRUE(answers.has_value()) << c.Name;
    EXPECT_EQ(*answers, 0) << c.Name;
  }
}

TEST(HeaderSizes, ReadBigEndianWord) {
  rtl::TMemoryStream s;
  const uint8_t data[3] = {0x12, 0x34, 0x56};
  s.WriteBuffer(data, 3);
  s.SetPosition(0);
  EXPECT_EQ(pictures::ReadBigEndianWord(s), 0x1234);
  EXPECT_EQ(pictures::ReadBigEndianWord(s), 0x5600);  // the missing low byte stays 0
  EXPECT_EQ(pictures::ReadBigEndianWord(s), 0);
}

// FreeImage file routines.
class FreeImageFiles : public ::testing::Test {
protected:
  void SetUp() override {
    if (!shell::FreeImageLoaded) GTEST_SKIP() << "FreeImage is not installed";
  }
};

TEST_F(FreeImageFiles, Formats) {
  testsupport::TempDir dir;
  struct {
    const char* Fixture;
    const char* Name;
    int Format;
  } cases[] = {
      {"size-photo.jpg", "a.jpg", 2},     {"size-photo.png", "b.png", 13}, {"size-comma.gif", "c.gif", 25},
      {"size-topdown.bmp", "d.bmp", 0},   {"size-photo.png", "e.ICO", -1}, {"size-photo.png", "f.Ani", -1},
      {"", "g.TGA", 17},                  {"", "h.targa", 17},             {"", "i.cut", 21},
      {"", "j.wbmp", 19},                 {"", "k.txt", -1},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Path() + "/" + c.Name;
    if (*c.Fixture)
      testsupport::WriteFile(path, pictest::FixtureBytes(c.Fixture));
    else
      testsupport::WriteFile(path, Bytes{'x'});
    EXPECT_EQ(shell::GetImageFileFormat(rtl::FromUtf8(path)), c.Format) << c.Name;
  }
}

// The fit table: never enlarged, the smaller ratio, halves to even, stretched without KeepAspect.
TEST_F(FreeImageFiles, ScaledStreams) {
  testsupport::TempDir dir;
  struct {
    int W, H, MaxW, MaxH;
    bool Keep;
    int SW, SH;
  } cases[] = {{100, 50, 256, 256, true, 100, 50},  {1000, 500, 256, 256, true, 256, 128},
               {300, 200, 256, 256, true, 256, 171}, {100, 50, 256, 256, false, 256, 256},
               {3000, 2, 256, 256, true, 256, 1}};
  for (const auto& c : cases) {
    const std::string path = dir.Path() + "/p" + std::to_string(c.W) + "x" + std::to_string(c.H) + ".png";
    ASSERT_EQ(testsupport::Run("convert -size " + std::to_string(c.W) + "x" + std::to_string(c.H) +
                               " gradient:red-blue " + testsupport::Quote(path)),
              0);
    rtl::TMemoryStream stream;
    int format = -9, w = 0, h = 0, sw = 0, sh = 0;
    ASSERT_TRUE(shell::FileToScaledImageStream(rtl::FromUtf8(path), 13, &stream, c.MaxW, c.MaxH, c.Keep, format, w, h,
                                               sw, sh));
    EXPECT_EQ(format, 13);
    EXPECT_EQ(w, c.W);
    EXPECT_EQ(h, c.H);
    EXPECT_EQ(sw, c.SW);
    EXPECT_EQ(sh, c.SH);
    const std::string out = dir.Path() + "/out.png";
    testsupport::WriteFile(out, stream.ToBytes());
    EXPECT_EQ(pictest::Output("identify -format '%wx%h' " + testsupport::Quote(out)),
              std::to_string(c.SW) + "x" + std::to_string(c.SH));
  }
}

// A JPEG file is decoded at the reader's smallest scale that still covers the box (1605 x 1203: an
// eighth, a quarter, a half or the whole, by the box): whatever the scale, the picture's own size is
// reported and the thumbnail has the size that fits the whole picture into the box.
TEST_F(FreeImageFiles, AReducedJpegDecodeKeepsTheSizesOfTheWholePicture) {
  struct {
    int MaxW, MaxH, SW, SH;
  } cases[] = {{100, 100, 100, 75}, {160, 160, 160, 120}, {256, 220, 256, 192}, {500, 10, 13, 10},
               {1000, 1000, 1000, 750}, {2000, 2000, 1605, 1203}};
  const std::string path = testsupport::Fixture("shell/large.jpg");
  for (const auto& c : cases) {
    rtl::TMemoryStream stream;
    int format = -9, w = 0, h = 0, sw = 0, sh = 0;
    ASSERT_TRUE(shell::FileToScaledImageStream(rtl::FromUtf8(path), 13, &stream, c.MaxW, c.MaxH, true, format, w, h,
                                               sw, sh))
        << c.MaxW;
    EXPECT_EQ(format, 2);
    EXPECT_EQ(w, 1605) << c.MaxW;
    EXPECT_EQ(h, 1203) << c.MaxW;
    EXPECT_EQ(sw, c.SW) << c.MaxW;
    EXPECT_EQ(sh, c.SH) << c.MaxW;
    testsupport::TempDir dir;
    const std::string out = dir.Path() + "/out.png";
    testsupport::WriteFile(out, stream.ToBytes());
    EXPECT_EQ(pictest::Output("identify -format '%wx%h' " + testsupport::Quote(out)),
              std::to_string(c.SW) + "x" + std::to_string(c.SH));
  }
}

TEST_F(FreeImageFiles, FailuresLeaveStreamUntouched) {
  testsupport::TempDir dir;
  const std::string bad = dir.Path() + "/bad.png";
  Bytes png = pictest::FixtureBytes("size-photo.png");
  png.resize(40);
  testsupport::WriteFile(bad, png);
  for (const std::string& path : {bad, dir.Path() + "/missing.png", dir.Path()}) {
    rtl::TMemoryStream stream;
    stream.WriteBuffer("keep", 4);
    int format = 0, w = 0, h = 0, sw = 0, sh = 0;
    EXPECT_FALSE(
        shell::FileToScaledImageStream(rtl::FromUtf8(path), 13, &stream, 64, 64, true, format, w, h, sw, sh));
    EXPECT_EQ(stream.GetSize(), 4);
  }
}

TEST_F(FreeImageFiles, JpegDimensions) {
  testsupport::TempDir dir;
  const std::string big = dir.Path() + "/big.jpg";
  ASSERT_EQ(testsupport::Run("convert -size 700x300 gradient:red-blue " + testsupport::Quote(big)), 0);
  int w = 0, h = 0;
  ASSERT_TRUE(shell::GetJPEGDimensions(rtl::FromUtf8(big), w, h));
  EXPECT_EQ(w, 700);
  EXPECT_EQ(h, 300);
  w = h = 5;
  EXPECT_FALSE(shell::GetJPEGDimensions(Path("size-photo.png"), w, h));
  EXPECT_EQ(w, 5);
}

}  // namespace
