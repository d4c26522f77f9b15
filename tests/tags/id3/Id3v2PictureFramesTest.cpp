// Attached pictures (APIC), the pointer getter and its guarantees, general objects (GEOB) and the
// frame-list helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tags/id3/Id3v2FramesTestHelpers.hpp"

using namespace tags::id3;
using namespace id3v2test;

namespace {

// Two bytes are enough for a picture, because the tests only compare the stored bytes and never
// decode an image.
const Bytes Png2{0x89, 0x50};

// Leaves the stream positioned at its end, after the bytes written. Empty input is skipped, since
// the data pointer of an empty vector may be null.
void Fill(rtl::TMemoryStream& s, const Bytes& b) {
  if (!b.empty()) s.WriteBuffer(b.data(), int64_t(b.size()));
}

// Holds copies rather than addresses, so the checks do not depend on the frame's memory once the
// getter's result has been read.
struct PointerResult {
  bool ok = false;
  Bytes data, mime, description;  // the texts up to and including their terminators
  // No case expects -1, so a getter that reports success without setting these values is noticed.
  int32_t encoding = -1, coverType = -1;
};

// Calls the pointer getter and copies what the addresses show, checking that every address lies
// inside the frame's memory (or is the shared empty text) and that each text ends there.
PointerResult Pointers(TID3v2Tag& tag, int index) {
  PointerResult r;
  const uint8_t *data = nullptr, *mime = nullptr, *description = nullptr;
  int64_t size = -1;
  r.ok = tag.GetCoverPictureInfoPointer(index, data, size, mime, description, r.encoding, r.coverType);
  if (!r.ok) return r;
  // The getter hands out addresses into this stream's memory, so the stream's start and size give
  // the bounds for the checks below.
  rtl::TMemoryStream& s = *tag.Frames[size_t(index)]->Stream;
  const auto* begin = static_cast<const uint8_t*>(s.Memory());
  const uint8_t* end = begin + s.Size();
  // The picture must run exactly to the end of the frame. A frame without picture bytes passes
  // with size 0 and data equal to end, which is why data <= end is accepted.
  EXPECT_TRUE(data >= begin && data <= end && size >= 0 && data + size == end);
  r.data.assign(data, data + size);
  // Copies whole units up to and including a zero unit. With two-byte units both bytes must be
  // zero: for 'a' 0 0 0 the first pair does not stop the loop although its second byte is 0, and
  // the second pair does.
  auto text = [&](const uint8_t* p, int unit) {
    Bytes out;
    // Decided once, from the starting address. A text outside the frame has no known end, so it is
    // ended by its own terminator alone.
    const bool inside = p >= begin && p < end;
    for (;; p += unit) {
      // Tested before the unit is read, so a missing terminator becomes a test failure instead of
      // a read past the frame's memory.
      if (inside && p + unit > end) {
        ADD_FAILURE() << "text runs past the frame";
        break;
      }
      out.insert(out.end(), p, p + unit);
      if (p[0] == 0 && (unit == 1 || p[1] == 0)) break;
    }
    return out;
  };
  r.mime = text(mime, 1);
  // Encodings 1 and 2 are the UTF-16 ones and end with two zero bytes; 0 and 3 end with one. The
  // MIME type above has one-byte characters whatever the encoding.
  r.description = text(description, r.encoding == 1 || r.encoding == 2 ? 2 : 1);
  return r;
}

}  // namespace

// Each row pairs a setter with the whole frame content it has to produce. The encoding byte
// governs the description and file name only: the MIME type stays in single bytes with one zero
// even when that byte is 1. In the object row the file name and the description each carry their
// own byte order mark.
TEST(Id3v2PictureFrames, SettersWriteTheirLayouts) {
  ExpectSetterBytes(
      {
          {"picture from a stream",
           [](TID3v2Tag& t) {
             rtl::TMemoryStream s;
             Fill(s, Png2);  // positioned at its end: still stored whole
             return t.SetUnicodeCoverPictureFromStream(0, u"ab", s, u"image/png", 3);
           },
           {0x01, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 0x03, 0xFF, 0xFE, 'a', 0, 'b', 0, 0, 0, 0x89, 0x50}},
          {"picture type: low byte",
           [](TID3v2Tag& t) {
             // With no picture bytes and both texts empty, seven bytes remain: the encoding, the
             // MIME type's zero, the type, the mark and a two-byte terminator. Of 0x104 only 0x04
             // is stored.
             rtl::TMemoryStream s;
             return t.SetUnicodeCoverPictureFromStream(0, u"", s, u"", 0x104);
           },
           {0x01, 0, 0x04, 0xFF, 0xFE, 0, 0}},
          {"object",
           [](TID3v2Tag& t) { return t.SetGEOB(0, u"text/plain", u"f.txt", u"d", Bytes{1, 2}); },
           Cat({Bytes{1}, Str("text/plain"), Z(), Marked(u"f.txt"), Z(2), Marked(u"d"), Z(2), Bytes{1, 2}})},
      },
      "APIC");
}

// Runs the same frame content through the stream getter, the byte getter and the pointer getter.
// All three must find the same picture, but the pointer getter can only show raw bytes, so its
// texts have expectations of their own.
TEST(Id3v2PictureFrames, GettersAgreeOnEveryShape) {
  struct Case {
    const char* name;
    Bytes content;
    std::u16string mime, description;
    int32_t coverType;
    Bytes picture;
    // What the pointer getter shows: the encoding and both texts with their terminators.
    int32_t encoding;
    // The description bytes start after the mark. A text that lacks its terminator in the frame
    // cannot be shown in place, so an empty text is expected instead: "desc" without a terminator
    // decodes to "desc" in the other getters but appears here as a single zero.
    Bytes mimeBytes, descriptionBytes;
  } cases[] = {
      {"written by us", {0x01, 'i', 'm', 'g', 0, 0x03, 0xFF, 0xFE, 'a', 0, 0, 0, 0x89, 0x50}, u"img", u"a", 3, Png2, 1,
       Cat({Str("img"), Z()}), Bytes{'a', 0, 0, 0}},
      {"big-endian description", Cat({Bytes{1}, Str("img"), Z(), Bytes{4, 0xFE, 0xFF}, Utf16BE(u"\u00e4b"), Z(2), Png2}),
       u"img", u"\u00e4b", 4, Png2, 2, Cat({Str("img"), Z()}), Cat({Utf16BE(u"\u00e4b"), Z(2)})},
      {"description without mark", Cat({Bytes{1}, Str("img"), Z(), Bytes{4}, Utf16LE(u"d"), Z(2), Png2}), u"img", u"d",
       4, Png2, 1, Cat({Str("img"), Z()}), Cat({Utf16LE(u"d"), Z(2)})},
      {"UTF-8", Cat({Bytes{3}, Str("img"), Z(), Bytes{0xFF, 0xC3, 0xBC}, Z(), Png2}), u"img", u"\u00fc", 255, Png2, 3,
       Cat({Str("img"), Z()}), Bytes{0xC3, 0xBC, 0}},
      {"ends after the description", Cat({Bytes{0}, Str("img"), Z(), Bytes{2}, Str("d"), Z()}), u"img", u"d", 2, {}, 0,
       Cat({Str("img"), Z()}), Bytes{'d', 0}},
      {"description without terminator", Cat({Bytes{0}, Str("img"), Z(), Bytes{2}, Str("desc")}), u"img", u"desc", 2,
       {}, 0, Cat({Str("img"), Z()}), Bytes{0}},
      {"odd UTF-16 description without terminator", Cat({Bytes{1}, Z(), Bytes{2, 0xFF, 0xFE, 'a', 0, 'b'}}), u"", u"a",
       2, {}, 1, Z(), Bytes{0, 0}},
      {"MIME type without terminator", Cat({Bytes{0}, Str("image/png")}), u"image/png", u"", 0, {}, 0, Z(), Z()},
      {"no encoding byte", Cat({Str("img"), Z(), Bytes{3}, Z(), Png2}), u"img", u"", 3, Png2, 0, Cat({Str("img"), Z()}),
       Z()},
  };
  // Damaged content still succeeds with whatever can be read. When the MIME type never ends, it
  // takes all the remaining bytes, and the type is 0 and the picture empty. When the first byte is
  // 'i', it is no encoding, so the MIME type starts there and encoding 0 is reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2Tag tag;
    SetFrames(tag, {{"APIC", c.content}});
    String mime, description;
    int32_t coverType = -1;
    rtl::TMemoryStream picture;
    ASSERT_TRUE(tag.GetUnicodeCoverPictureStream(0, picture, mime, description, coverType));
    EXPECT_EQ(mime, c.mime);
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(coverType, c.coverType);
    EXPECT_EQ(StreamBytes(picture), c.picture);
    // The stream is handed back rewound, so a caller can read the picture at once.
    EXPECT_EQ(picture.Position(), 0);

    // The preset byte shows that the getter replaces the contents instead of appending, even where
    // the picture is empty.
    Bytes bytes{9};
    ASSERT_TRUE(tag.GetUnicodeCoverPictureInfo(u"APIC", mime, description, coverType, &bytes));
    EXPECT_EQ(bytes, c.picture);
    EXPECT_EQ(description, c.description);

    const PointerResult p = Pointers(tag, 0);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.data, c.picture);
    EXPECT_EQ(p.coverType, c.coverType);
    // This is not simply the stored byte: content that starts with 1 but has an FE FF mark is
    // reported as 2, so that the caller knows the byte order of a text shown without its mark.
    EXPECT_EQ(p.encoding, c.encoding);
    EXPECT_EQ(p.mime, c.mimeBytes);
    EXPECT_EQ(p.description, c.descriptionBytes);
  }
}

TEST(Id3v2PictureFrames, EmptyOrMissingFramesGiveFalse) {
  TID3v2Tag tag;
  SetFrames(tag, {{"APIC", {}}});
  // Values other than the defaults make it visible that a failing call clears them.
  String mime = u"m", description = u"d";
  int32_t coverType = 7;
  rtl::TMemoryStream picture;
  EXPECT_FALSE(tag.GetUnicodeCoverPictureStream(0, picture, mime, description, coverType));
  EXPECT_EQ(mime, u"");
  EXPECT_EQ(coverType, 0);
  coverType = 7;
  // Index 1 is just past the only frame.
  EXPECT_FALSE(tag.GetUnicodeCoverPictureInfo(1, mime, description, coverType, nullptr));
  EXPECT_EQ(coverType, 0);
  EXPECT_FALSE(tag.GetUnicodeCoverPictureStream(u"GEOB", picture, mime, description, coverType));
  // The pointer getter leaves the caller's addresses alone.
  const uint8_t* keep = Png2.data();
  const uint8_t *data = keep, *m = keep, *d = keep;
  int64_t size = 5;
  int32_t encoding = 9;
  coverType = 7;
  EXPECT_FALSE(tag.GetCoverPictureInfoPointer(0, data, size, m, d, encoding, coverType));
  // The type is reset even on failure, unlike the pointer getter's other outputs.
  EXPECT_EQ(coverType, 0);
  EXPECT_TRUE(data == keep && m == keep && d == keep && size == 5 && encoding == 9);
  // Looking for the absent GEOB frame above must not have added one.
  EXPECT_EQ(tag.FrameCount(), 1);
}

TEST(Id3v2PictureFrames, GetUnicodeCoverPictureInfoWithoutBytesFillsTheTexts) {
  TID3v2Tag tag;
  rtl::TMemoryStream s;
  Fill(s, Png2);
  // Setting by ID adds the frame to the empty tag, which is why index 0 finds it below.
  ASSERT_TRUE(tag.SetUnicodeCoverPictureFromStream(u"APIC", u"d", s, u"image/png", 3));
  String mime, description;
  int32_t coverType = 0;
  // A null byte vector means that only the texts and the type are wanted.
  EXPECT_TRUE(tag.GetUnicodeCoverPictureInfo(0, mime, description, coverType, nullptr));
  EXPECT_EQ(mime, u"image/png");
  EXPECT_EQ(description, u"d");
  EXPECT_EQ(coverType, 3);
}

TEST(Id3v2PictureFrames, PictureFromFile) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("p.png"), Png2);
  TID3v2Tag tag;
  EXPECT_TRUE(tag.SetUnicodeCoverPictureFromFile(u"APIC", u"d", dir.FileU("p.png"), u"image/png", 3));
  rtl::Bytes bytes;
  String mime, description;
  int32_t coverType = 0;
  tag.GetUnicodeCoverPictureInfo(0, mime, description, coverType, &bytes);
  EXPECT_EQ(bytes, Png2);
  // A missing file leaves the frame as it was; by ID the frame is added first.
  EXPECT_FALSE(tag.SetUnicodeCoverPictureFromFile(0, u"x", dir.FileU("missing.png"), u"image/png", 3));
  // The result still being "d" and not "x" shows that the file is read before the frame's content
  // is touched.
  tag.GetUnicodeCoverPictureInfo(0, mime, description, coverType, &bytes);
  EXPECT_EQ(description, u"d");
  EXPECT_FALSE(tag.SetUnicodeCoverPictureFromFile(u"GEOB", u"x", dir.FileU("missing.png"), u"image/png", 3));
  // The GEOB frame stays in the tag although the call that added it returned false.
  EXPECT_EQ(tag.FrameCount(), 2);
}

TEST(Id3v2PictureFrames, ObjectsReadBackAndShareTheByteOrder) {
  TID3v2Tag tag;
  ASSERT_TRUE(tag.SetGEOB(u"GEOB", u"application/x", u"f\u00e4.bin", u"d", Bytes{0, 1, 0xFF}));
  // The content written by the setter is copied out while the argument list is built, before the
  // tag's frames are replaced.
  SetFrames(tag, {{"GEOB", FrameData(tag, 0)},
                  {"GEOB", Cat({Bytes{1}, Str("m"), Z(), Bytes{0xFE, 0xFF}, Utf16BE(u"f"), Z(2), Utf16BE(u"d"), Z(2)})},
                  {"GEOB", Cat({Bytes{0}, Str("m")})}});
  String mime, fileName, description;
  rtl::Bytes data;
  tag.GetGEOB(0, mime, fileName, description, data);
  EXPECT_EQ(mime, u"application/x");
  EXPECT_EQ(fileName, u"f\u00e4.bin");
  EXPECT_EQ(description, u"d");
  EXPECT_EQ(data, (Bytes{0, 1, 0xFF}));
  tag.GetGEOB(1, mime, fileName, description, data);
  EXPECT_EQ(fileName, u"f");
  EXPECT_EQ(description, u"d");  // no mark: the file name's big-endian order
  // Nothing follows the description's terminator, so the bytes left over from the first object
  // must be gone.
  EXPECT_TRUE(data.empty());
  // This frame ends inside the MIME type. The file name was "f" after the previous call and has to
  // be cleared.
  tag.GetGEOB(2, mime, fileName, description, data);
  EXPECT_EQ(mime, u"m");
  EXPECT_EQ(fileName, u"");
  // An ID that is not in the tag clears the outputs and adds no frame.
  tag.GetGEOB(u"XXXX", mime, fileName, description, data);
  EXPECT_EQ(mime, u"");
  EXPECT_EQ(tag.FrameCount(), 3);
}

TEST(Id3v2PictureFrames, FrameListHelpers) {
  TID3v2Tag tag;
  // Pictures sit at 2, 5 and 9, with the last one at the very end of the list, so the search has
  // to reach the final frame.
  for (int i = 0; i < 10; ++i) tag.AddFrame(i == 2 || i == 5 || i == 9 ? u"APIC" : u"TIT2");
  EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(0), 2);
  EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(1), 5);
  EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(2), 9);
  // There is no fourth picture, and a negative number matches none; both give -1.
  EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(3), -1);
  EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(-1), -1);
  EXPECT_EQ(tag.GetFrameCount(), 10);
  tag.SetUnicodeText(0, u"x");
  rtl::Bytes bytes{1};
  tag.GetBytes(0, bytes);
  // The raw content includes the encoding byte, the mark and the terminator, not just the text.
  EXPECT_EQ(bytes, (Bytes{1, 0xFF, 0xFE, 'x', 0, 0, 0}));
  tag.GetBytes(1, bytes);
  EXPECT_TRUE(bytes.empty());
  // Filled again so that clearing by the next call can be seen; index 10 is one past the last
  // frame.
  bytes = {1};
  tag.GetBytes(10, bytes);
  EXPECT_TRUE(bytes.empty());
}
