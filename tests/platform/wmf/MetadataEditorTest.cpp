/*
 * Drives the ASF metadata editor against real files: a test opens a fixture or a copy of it, lists
 * or changes attributes through IWMHeaderInfo3, flushes, and compares the outcome. Session holds
 * one open editor and turns its two-call buffer protocol into plain Attr values, which small
 * decoders then read as numbers or text. What was written is judged from outside the editor, by
 * mutagen, ffprobe, audio digests and raw bytes, so the editor cannot confirm its own mistakes.
 * Tests that edit take a copy in a TempDir, record the original state first, and flush before they
 * read the file back. Two of them fork a child, because they limit or kill the process that saves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/rtl/SafeReplace.hpp"
#include "platform/wmf/WMMetadataEditor.hpp"
#include "tests/support/TestSupport.hpp"

using namespace wmf;
using namespace testsupport;

namespace {

// One attribute copied out of the editor, so it outlives a later delete. The value is the raw
// bytes as reported: numbers are little-endian, and strings still carry their terminator, which
// the tests that add them back cut off first.
struct Attr {
  std::u16string name;
  WMT_ATTR_DATATYPE type;
  WORD lang;
  Bytes value;
};

// Keeps the result of Open instead of asserting it, so a test can also look at a file that is
// refused. Saving is left to the test: nothing here calls Flush.
struct Session {
  com::ComPtr<IWMMetadataEditor> editor;
  com::ComPtr<IWMHeaderInfo3> info;
  HRESULT open = com::E_FAIL;

  explicit Session(const std::string& path) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(WMCreateEditor(editor.Put()), com::S_OK);
    open = editor->Open(U(path).c_str());
    EXPECT_EQ(editor->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(info.Put())), com::S_OK);
  }
  ~Session() {
    // The body runs while both pointers are still held. Afterwards the members go in reverse order
    // of declaration, info before editor.
    if (editor) editor->Close();
  }

  // Lists the attributes of stream 0, the file-level ones, in index order. Each is fetched twice:
  // the call with null buffers reports the sizes, the second fills buffers of exactly those sizes.
  std::vector<Attr> All() {
    std::vector<Attr> out;
    WORD count = 0;
    EXPECT_EQ(info->GetAttributeCountEx(0, &count), com::S_OK);
    for (WORD i = 0; i < count; ++i) {
      WORD nameLen = 0, lang = 0;
      DWORD len = 0;
      WMT_ATTR_DATATYPE type{};
      EXPECT_EQ(info->GetAttributeByIndexEx(0, i, nullptr, &nameLen, &type, &lang, nullptr, &len), com::S_OK);
      std::u16string name(nameLen, u'\0');
      Bytes value(len);
      EXPECT_EQ(info->GetAttributeByIndexEx(0, i, name.data(), &nameLen, &type, &lang, value.data(), &len), com::S_OK);
      // The reported length counts the terminator: "Title" comes back as 6 and is cut to 5,
      // without which no comparison with a literal would match. The test for 0 keeps the
      // subtraction from going negative.
      name.resize(nameLen ? nameLen - 1 : 0);
      out.push_back({name, type, lang, value});
    }
    return out;
  }

  // Reads the whole list again on each call, so it shows changes made since the last one. Several
  // attributes may share a name and keep their order; with none the result is empty, and a
  // caller's at(0) then throws, which gtest reports as a failure.
  std::vector<Attr> Named(const std::u16string& name) {
    std::vector<Attr> out;
    for (auto& a : All())
      if (a.name == name) out.push_back(a);
    return out;
  }
};

// Reads up to 8 bytes, lowest first, so BOOL, WORD, DWORD and QWORD values all pass through here:
// {9, 0, 0, 0} gives 9. Missing high bytes count as zero, and an empty value gives 0, so a test
// that cares about the width checks the size or type separately.
uint64_t Int(const Bytes& b) {
  uint64_t v = 0;
  for (size_t i = 0; i < b.size() && i < 8; ++i) v |= uint64_t(b[i]) << (8 * i);
  return v;
}

// Drops all trailing NULs, so a comparison on this text says nothing about the terminator; tests
// that care about it look at the byte size.
std::u16string Text(const Bytes& b) {
  std::u16string s = rtl::Utf16LEDecode(b.data(), b.size());
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

Bytes Utf16(const std::u16string& s) { return rtl::Utf16LEEncode(s); }

// Runs `script` with `f` bound to mutagen's view of the ASF file at `path`; returns what it prints.
std::string Mutagen(const std::string& path, const std::string& script) {
  std::string out;
  RunPython("import sys\nfrom mutagen.asf import ASF\nf=ASF(sys.argv[1])\n" + script, path, &out, true);
  return out;
}

// The bytes behind the header: the data and index objects.
Bytes AfterHeader(const std::string& path) {
  const Bytes b = ReadFile(path);
  uint64_t size = 0;
  // An ASF object starts with a 16-byte GUID followed by its 64-bit little-endian size. The header
  // object is at offset 0 and its size counts the whole object, so the size is also the offset of
  // what follows. The file must be at least 24 bytes long and hold a size within its length.
  for (int i = 0; i < 8; ++i) size |= uint64_t(b[16 + i]) << (8 * i);
  return Bytes(b.begin() + static_cast<long>(size), b.end());
}

// The File Properties object of the file's header, header included (empty when there is none).
Bytes FileProperties(const std::string& path) {
  static const uint8_t kId[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  const Bytes b = ReadFile(path);
  const auto at = std::search(b.begin(), b.end(), std::begin(kId), std::end(kId));
  // 24 bytes of object header (GUID and size) plus 80 of fixed fields make 104. When the GUID is
  // not found, the distance to the end is 0, so this one test covers both an absent and a cut-off
  // object.
  if (b.end() - at < 24 + 80) return {};
  return Bytes(at, at + 24 + 80);
}

// ffprobe's duration of the file, as it prints it.
std::string ProbedDuration(const std::string& path) {
  std::string out;
  // The printed text is compared as it is, so a change in any printed digit counts as a change of
  // duration.
  testsupport::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(path), &out);
  return out;
}

}  // namespace

TEST(AsfEditor, RefusesWhatIsNotAnAsfFile) {
  TempDir d;
  WriteFile(d.File("empty.wma"), std::string());
  // The explicit length is needed because the literal contains NULs; without it the string would
  // end after the fourth character.
  std::string mp3("ID3\x03\x00\x00\x00\x00\x00\x00", 10);
  mp3 += std::string(60, 'x');
  WriteFile(d.File("mp3.wma"), mp3);
  const struct {
    std::string file;
    HRESULT expected;
  } cases[] = {{"missing.wma", NS_E_FILE_NOT_FOUND},
               {"empty.wma", NS_E_INVALID_INPUT_FORMAT},
               {"mp3.wma", NS_E_INVALID_INPUT_FORMAT}};
  for (const auto& c : cases) {
    com::ComPtr<IWMMetadataEditor> e;
    ASSERT_EQ(WMCreateEditor(e.Put()), com::S_OK);
    EXPECT_EQ(e->Open(d.FileU(c.file).c_str()), c.expected) << c.file;
    com::ComPtr<IWMHeaderInfo3> info;
    // The interface is obtained even after a failed Open; it is the requests made through it that
    // must be refused.
    ASSERT_EQ(e->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(info.Put())), com::S_OK);
    WORD n = 0;
    EXPECT_EQ(info->GetAttributeCountEx(0, &n), NS_E_INVALID_REQUEST);
    EXPECT_EQ(e->Flush(), NS_E_INVALID_REQUEST);
  }
}

TEST(AsfEditor, ReportsFfmpegTextAndDerivedAttributes) {
  const std::string path = Fixture("wma/ffmpeg-wmav2.wma");
  Session s(path);
  ASSERT_EQ(s.open, com::S_OK);
  EXPECT_EQ(Text(s.Named(u"Title").at(0).value), u"Sine Title");
  EXPECT_EQ(s.Named(u"Title")[0].type, WMT_TYPE_STRING);
  EXPECT_EQ(Text(s.Named(u"Author").at(0).value), u"The Artist");
  EXPECT_EQ(Text(s.Named(u"WM/AlbumTitle").at(0).value), u"An Album");
  EXPECT_EQ(Text(s.Named(u"WM/Genre").at(0).value), u"Rock");
  // Strings come back with their NUL, as the editor reports them.
  const Bytes title = s.Named(u"Title")[0].value;
  EXPECT_EQ(title.size(), (10u + 1) * 2);
  // Duration in 100-ns units agrees with mutagen's play time (0.51 s).
  const auto duration = s.Named(u"Duration").at(0);
  EXPECT_EQ(duration.type, WMT_TYPE_QWORD);
  // A QWORD of about 5,100,000 units is 0.51 s after the division by 1e7.
  EXPECT_NEAR(static_cast<double>(Int(duration.value)) / 1e7, 0.51, 0.02);
  EXPECT_EQ(s.Named(u"Bitrate").at(0).type, WMT_TYPE_DWORD);
  EXPECT_GT(Int(s.Named(u"Bitrate")[0].value), 30000u);
  EXPECT_EQ(Int(s.Named(u"HasAudio").at(0).value), 1u);
  EXPECT_EQ(Int(s.Named(u"HasVideo").at(0).value), 0u);
  EXPECT_EQ(s.Named(u"HasAudio")[0].value.size(), 4u) << "BOOL is 4 bytes";
  EXPECT_EQ(Int(s.Named(u"FileSize").at(0).value), ReadFile(path).size());
  // The codec list, sizes first.
  WORD nameLen = 0, descLen = 0, infoLen = 0;
  WMT_CODEC_INFO_TYPE type{};
  ASSERT_EQ(s.info->GetCodecInfo(0, &nameLen, nullptr, &descLen, nullptr, &type, &infoLen, nullptr), com::S_OK);
  std::u16string name(nameLen, u'\0'), desc(descLen, u'\0');
  Bytes info(infoLen);
  ASSERT_EQ(s.info->GetCodecInfo(0, &nameLen, name.data(), &descLen, desc.data(), &type, &infoLen, info.data()),
            com::S_OK);
  // c_str() stops at the first NUL, so a terminator counted in nameLen does not disturb the
  // comparison.
  EXPECT_EQ(S(name.c_str()), "Windows Media Audio V8");
  EXPECT_EQ(type, WMT_CODECINFO_AUDIO);
  EXPECT_EQ(s.info->GetCodecInfo(5, &nameLen, nullptr, &descLen, nullptr, &type, &infoLen, nullptr), com::E_INVALIDARG);
}

TEST(AsfEditor, ReadsEveryValueTypeAndTheMetadataObjects) {
  Session s(Fixture("wma/mutagen-types.wma"));
  ASSERT_EQ(s.open, com::S_OK);
  const struct {
    std::u16string name;
    WMT_ATTR_DATATYPE type;
    uint64_t value;
  } ints[] = {{u"WM/TrackNumber", WMT_TYPE_DWORD, 7},
              {u"WM/SharedUserRating", WMT_TYPE_DWORD, 99},
              {u"WM/EncodingTime", WMT_TYPE_QWORD, 0x0123456789ABCDEFull},
              {u"WM/BeatsPerMinute", WMT_TYPE_WORD, 120},
              {u"IsVBR", WMT_TYPE_BOOL, 1}};
  for (const auto& c : ints) {
    const auto found = s.Named(c.name);
    ASSERT_EQ(found.size(), 1u) << S(c.name);
    EXPECT_EQ(found[0].type, c.type) << S(c.name);
    EXPECT_EQ(Int(found[0].value), c.value) << S(c.name);
  }
  const auto guid = s.Named(u"WM/MediaClassPrimaryID").at(0);
  EXPECT_EQ(guid.type, WMT_TYPE_GUID);
  ASSERT_EQ(guid.value.size(), 16u);
  EXPECT_EQ(guid.value[0], 0xBC) << "GUIDs keep their stored (little-endian) layout";
  const auto lyrics = s.Named(u"WM/Lyrics").at(0);
  EXPECT_EQ(lyrics.lang, 1);
  EXPECT_EQ(Text(lyrics.value), u"Deutsch");
  const auto composers = s.Named(u"WM/Composer");
  ASSERT_EQ(composers.size(), 2u);
  EXPECT_EQ(Text(composers[0].value), u"First");
  EXPECT_EQ(Text(composers[1].value), u"Second");
  EXPECT_TRUE(s.Named(u"WM/Mood").empty()) << "records of stream 1 are not file-level attributes";
  const auto pic = s.Named(u"WM/Picture").at(0);
  EXPECT_EQ(pic.type, WMT_TYPE_BINARY);
  // The caller sees the picture structure: 17-byte head, MIME type, description, data.
  ASSERT_EQ(pic.value.size(), 107u + 12);
  EXPECT_EQ(pic.value[4], 3) << "picture type";
  EXPECT_EQ(pic.value[9] | (pic.value[10] << 8), 70) << "data length";
  // 18 bytes are the nine UTF-16 characters of "image/png", read from right behind the head
  // without the terminator.
  EXPECT_EQ(Text(Bytes(pic.value.begin() + 17, pic.value.begin() + 17 + 18)), u"image/png");
  EXPECT_EQ(Bytes(pic.value.end() - 70, pic.value.end() - 66), (Bytes{0x89, 'P', 'N', 'G'}));

  WORD count = 0;
  // With a null index buffer the call only counts the matches; the count then serves to size the
  // buffer.
  ASSERT_EQ(s.info->GetAttributeIndices(WM_ANY_STREAM, u"WM/Composer", nullptr, nullptr, &count), com::S_OK);
  EXPECT_EQ(count, 2);
  std::vector<WORD> idx(1);
  // On input the count is the room in the buffer: one slot for two composers must be refused
  // rather than filled in part.
  count = 1;
  EXPECT_EQ(s.info->GetAttributeIndices(0, u"WM/Composer", nullptr, idx.data(), &count), ASF_E_BUFFERTOOSMALL);
  WORD lang = 1;
  count = 0;
  ASSERT_EQ(s.info->GetAttributeIndices(0, u"WM/Lyrics", &lang, nullptr, &count), com::S_OK);
  EXPECT_EQ(count, 1);
  // The lyrics are stored under language 1. Asking for language 0 finds none, which is a success
  // with a count of 0 and not an error.
  lang = 0;
  ASSERT_EQ(s.info->GetAttributeIndices(0, u"WM/Lyrics", &lang, nullptr, &count), com::S_OK);
  EXPECT_EQ(count, 0);
}

TEST(AsfEditor, BufferSizesAreAskedFirstAndCheckedAfter) {
  Session s(Fixture("wma/ffmpeg-wmav2.wma"));
  ASSERT_EQ(s.open, com::S_OK);
  WORD nameLen = 0;
  DWORD len = 0;
  WMT_ATTR_DATATYPE type{};
  WORD lang = 0;
  ASSERT_EQ(s.info->GetAttributeByIndexEx(0, 0, nullptr, &nameLen, &type, &lang, nullptr, &len), com::S_OK);
  std::u16string name(nameLen - 1, u'\0');
  // One unit less than the size just reported, so the name lacks room only for its terminator, the
  // smallest shortage there is.
  WORD shortLen = static_cast<WORD>(nameLen - 1);
  EXPECT_EQ(s.info->GetAttributeByIndexEx(0, 0, name.data(), &shortLen, &type, &lang, nullptr, &len),
            ASF_E_BUFFERTOOSMALL);
  WORD count = 0;
  s.info->GetAttributeCountEx(0, &count);
  // Valid indices run from 0 to count - 1, so count itself is the first one refused.
  EXPECT_EQ(s.info->GetAttributeByIndexEx(0, count, nullptr, &nameLen, &type, &lang, nullptr, &len), com::E_INVALIDARG);
}

TEST(AsfEditor, ReadOnlyAttributesCannotBeAddedOrDeleted) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/ffmpeg-wmav2.wma");
  Session s(path);
  const uint32_t v = 1;
  WORD index = 0;
  EXPECT_EQ(s.info->AddAttribute(0, u"Duration", &index, WMT_TYPE_QWORD, 0, reinterpret_cast<const BYTE*>(&v), 8),
            NS_E_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(s.info->AddAttribute(0, u"HasAudio", &index, WMT_TYPE_BOOL, 0, reinterpret_cast<const BYTE*>(&v), 4),
            NS_E_ATTRIBUTE_READ_ONLY);
  // Deleting every attribute from the last down leaves exactly the derived ones.
  WORD count = 0;
  s.info->GetAttributeCountEx(0, &count);
  // Deleting moves the later attributes down, so going from the end keeps the indices still to
  // come valid. The counter is a signed int because a WORD would never fall below 0; with a count
  // of 0 the loop does not run. Results are ignored since the derived attributes refuse deletion.
  for (int i = count - 1; i >= 0; --i) s.info->DeleteAttribute(0, static_cast<WORD>(i));
  for (const auto& a : s.All()) EXPECT_NE(a.name, u"Title");
  EXPECT_FALSE(s.Named(u"Duration").empty());
  EXPECT_FALSE(s.Named(u"FileSize").empty());
  // A DWORD must be 4 bytes.
  EXPECT_EQ(s.info->AddAttribute(0, u"WM/TrackNumber", &index, WMT_TYPE_DWORD, 0, reinterpret_cast<const BYTE*>(&v), 2),
            com::E_INVALIDARG);
}

// Rewrite every attribute of the typed fixture the way a tag module saves: delete them all, add them
// back in list order. The header keeps its size, so the flush is in place; mutagen reads the same values
// and the audio is untouched.
TEST(AsfEditor, DeleteAllAndAddBackRoundTripsThroughMutagen) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/mutagen-types.wma");
  const std::string md5 = AudioMd5(path);
  const Bytes data = AfterHeader(path);
  const size_t sizeBefore = ReadFile(path).size();
  {
    // The block closes the editor before mutagen and the byte comparisons open the file.
    Session s(path);
    ASSERT_EQ(s.open, com::S_OK);
    // Must come before the deletion: this copy is then the only source for adding the attributes
    // back.
    std::vector<Attr> saved = s.All();
    WORD count = 0;
    s.info->GetAttributeCountEx(0, &count);
    for (int i = count - 1; i >= 0; --i) s.info->DeleteAttribute(0, static_cast<WORD>(i));
    for (auto& a : saved) {
      // Two values are changed on purpose. If the flush wrote nothing, the old number and title
      // would still be in the file and the comparison below would fail.
      if (a.name == u"WM/TrackNumber") a.value = {9, 0, 0, 0};
      if (a.name == u"Title") a.value = Utf16(u"Neuer Titel \u00E4\u20AC");
      WORD idx = 0;
      DWORD len = static_cast<DWORD>(a.value.size());
      // Strings are added without their terminator: "First" is reported as 12 bytes and added as
      // 10. The new title ends in a character other than NUL and keeps its full length.
      if (a.type == WMT_TYPE_STRING && len >= 2 && a.value[len - 1] == 0 && a.value[len - 2] == 0) len -= 2;
      // The derived attributes are refused; everything else is taken.
      const HRESULT hr = s.info->AddAttribute(0, a.name.c_str(), &idx, a.type, a.lang, a.value.data(), len);
      const bool derived = a.name == u"Duration" || a.name == u"FileSize" || a.name.find(u"Has") == 0 ||
                           a.name.find(u"Bitrate") != std::u16string::npos;
      if (derived) {
        EXPECT_EQ(hr, NS_E_ATTRIBUTE_READ_ONLY) << S(a.name);
      } else {
        // Other attributes may be read-only too, so a refusal is accepted here; values that matter
        // and get lost this way show up in mutagen's output below.
        EXPECT_TRUE(hr == com::S_OK || hr == NS_E_ATTRIBUTE_READ_ONLY) << S(a.name);
      }
    }
    ASSERT_EQ(s.editor->Flush(), com::S_OK);
  }
  EXPECT_EQ(ReadFile(path).size(), sizeBefore) << "in place, within the old padding";
  EXPECT_EQ(AfterHeader(path), data);
  EXPECT_EQ(AudioMd5(path), md5);
  const std::string out = Mutagen(path,
                                  "print(f['Title'][0].value)\n"
                                  "print(f['WM/TrackNumber'][0].value, type(f['WM/TrackNumber'][0]).__name__)\n"
                                  "print(f['WM/EncodingTime'][0].value, f['WM/BeatsPerMinute'][0].value, f['IsVBR'][0].value)\n"
                                  "print(f['WM/Lyrics'][0].value, f['WM/Lyrics'][0].language)\n"
                                  "print([str(x) for x in f['WM/Composer']])\n"
                                  "print(type(f['WM/MediaClassPrimaryID'][0]).__name__)\n"
                                  "print(len(f['WM/Picture'][0].value), f['WM/Mood'][0].value, f['WM/Mood'][0].stream)\n");
  // The long number is 0x0123456789ABCDEF in decimal, and 107 is the stored size of the picture,
  // without the caller's longer head. WM/Mood belongs to stream 1, so it was neither listed nor
  // added back: its presence shows that deleting the file-level attributes leaves stream records
  // alone.
  EXPECT_EQ(out,
            "Neuer Titel \u00E4\u20AC\n9 ASFDWordAttribute\n81985529216486895 120 True\nDeutsch 1\n['First', "
            "'Second']\nASFGUIDAttribute\n107 Calm 1\n");
}

// A Content Description text of its terminator alone is an empty attribute (mutagen writes such
// texts); a length of 0 is none. Deleted and added back, they are written again.
TEST(AsfEditor, EmptyContentDescriptionTextsAreAttributes) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/empty-description.wma");
  {
    Session s(path);
    ASSERT_EQ(s.open, com::S_OK);
    for (const char16_t* name : {u"Description", u"Copyright", u"Rating"}) {
      const auto found = s.Named(name);
      ASSERT_EQ(found.size(), 1u) << S(name);
      EXPECT_EQ(found[0].type, WMT_TYPE_STRING);
      EXPECT_EQ(found[0].value, (Bytes{0, 0})) << "the terminator the caller gets with every text";
    }
    EXPECT_EQ(s.Named(u"Title").size(), 1u);
    std::vector<Attr> saved = s.All();
    WORD count = 0;
    s.info->GetAttributeCountEx(0, &count);
    for (int i = count - 1; i >= 0; --i) s.info->DeleteAttribute(0, static_cast<WORD>(i));
    for (auto& a : saved) {
      WORD idx = 0;
      // Every string is expected to end in a 2-byte terminator, so the three empty texts go back
      // with a length of 0. The refusals for derived attributes are ignored in the next line.
      const DWORD len = static_cast<DWORD>(a.value.size()) - (a.type == WMT_TYPE_STRING ? 2 : 0);
      s.info->AddAttribute(0, a.name.c_str(), &idx, a.type, a.lang, a.value.data(), len);
    }
    ASSERT_EQ(s.editor->Flush(), com::S_OK);
  }
  EXPECT_EQ(Mutagen(path, "print(sorted((k, str(v[0])) for k, v in f.tags.items() if k in "
                          "('Title', 'Description', 'Copyright', 'Rating')))\n"),
            "[('Copyright', ''), ('Description', ''), ('Rating', ''), ('Title', 'Sine Title')]\n");
}

TEST(AsfEditor, AGrowingHeaderWritesTheFileAnewWithTheDataUnchanged) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/ffmpeg-wmav2.wma");
  const std::string md5 = AudioMd5(path);
  const Bytes data = AfterHeader(path);
  {
    Session s(path);
    ASSERT_EQ(s.open, com::S_OK);
    Bytes big(100000);
    // Gives a recognizable start, 0, 13, 26, which is the 000d1a that mutagen prints below.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
    WORD idx = 0;
    ASSERT_EQ(s.info->AddAttribute(0, u"WM/Big", &idx, WMT_TYPE_BINARY, 0, big.data(), static_cast<DWORD>(big.size())),
              com::S_OK);
    // The length is in bytes: six characters make 12, with no terminator. The temporary from Utf16
    // lives until the end of the full expression, so its data is still there during the call.
    ASSERT_EQ(s.info->AddAttribute(0, u"Copyright", &idx, WMT_TYPE_STRING, 0, Utf16(u"(c) Us").data(), 12), com::S_OK);
    ASSERT_EQ(s.editor->Flush(), com::S_OK);
    // The editor follows the new layout: a second flush is in place.
    ASSERT_EQ(s.info->AddAttribute(0, u"WM/Small", &idx, WMT_TYPE_STRING, 0, Utf16(u"x").data(), 2), com::S_OK);
    const auto before = ReadFile(path).size();
    ASSERT_EQ(s.editor->Flush(), com::S_OK);
    EXPECT_EQ(ReadFile(path).size(), before);
    // The derived size follows the rewrite without the file being opened again.
    EXPECT_EQ(Int(s.Named(u"FileSize").at(0).value), before);
  }
  EXPECT_EQ(AfterHeader(path), data);
  EXPECT_EQ(AudioMd5(path), md5);
  // The directory must hold the file alone: a rewrite may not leave its temporary copy behind.
  EXPECT_EQ(d.List(), std::vector<std::string>{"ffmpeg-wmav2.wma"});
  EXPECT_EQ(Mutagen(path, "print(len(f['WM/Big'][0].value), f['WM/Big'][0].value[:3].hex(), f['Copyright'][0], "
                          "f['WM/Small'][0], f['Title'][0])\n"),
            "100000 000d1a (c) Us x Sine Title\n");
  std::string probe;
  testsupport::Run("ffprobe -v error -show_entries format=size -of csv=p=0 " + Quote(path), &probe);
  EXPECT_EQ(std::stoul(probe), ReadFile(path).size());
}

TEST(AsfEditor, AFailedRewriteLeavesTheOriginal) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/ffmpeg-wmav2.wma");
  const Bytes original = ReadFile(path);
  // The limit set below holds for the whole process, and its lowered hard value cannot in general
  // be raised again, so it is confined to a child.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Past 8192 bytes a write raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error instead, and Flush can report it. The 50,000
    // bytes added below guarantee that the new file crosses the limit.
    struct rlimit rl{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    com::ComPtr<IWMMetadataEditor> e;
    WMCreateEditor(e.Put());
    com::ComPtr<IWMHeaderInfo3> info;
    e->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(info.Put()));
    // The child reports through its exit code: 0 for the expected write error, 1 for another flush
    // result, 2 when the file did not open. It leaves by _exit so that it neither returns into the
    // test runner nor cleans up the parent's directory.
    if (e->Open(rtl::FromUtf8(path).c_str()) != com::S_OK) ::_exit(2);
    Bytes big(50000, 1);
    WORD idx;
    info->AddAttribute(0, u"WM/Big", &idx, WMT_TYPE_BINARY, 0, big.data(), static_cast<DWORD>(big.size()));
    ::_exit(e->Flush() == NS_E_FILE_WRITE ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(d.List(), std::vector<std::string>{"ffmpeg-wmav2.wma"});
}

// A rebuild killed at any of its steps (among them between naming its copy and the rename) leaves
// nothing that the next save, an in-place one, does not remove; with copies unnamed until the rename
// (O_TMPFILE) and with copies named from their creation alike.
TEST(AsfEditor, AKilledRebuildLeavesNothingAfterTheNextInPlaceSave) {
  // The switch is static and shared by the whole process, so it is put back on every way out of
  // the test, also when an ASSERT returns early.
  struct TUnnamed {
    bool saved = rtl::TSafeFileReplace::UnnamedCopies;
    ~TUnnamed() { rtl::TSafeFileReplace::UnnamedCopies = saved; }
  } restore;
  for (const bool unnamed : {true, false}) {
    rtl::TSafeFileReplace::UnnamedCopies = unnamed;
    // The rebuild in a child, killed before step `killAt` (0: never); answers the steps it saw.
    auto rebuild = [](const std::string& path, int killAt) {
      int fds[2];
      if (::pipe(fds) != 0) return -2;
      // Empties the stdio buffers first, so the child does not inherit pending output that could
      // be printed twice.
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        int steps = 0;
        // Set in the child only; after the fork the parent's hook is a separate copy and stays as
        // it was. SIGKILL cannot be caught, so no destructor or cleanup runs and the directory
        // stays exactly as that step left it.
        rtl::TSafeFileReplace::FaultHook = [&](const char*) {
          if (++steps == killAt) ::kill(::getpid(), SIGKILL);
        };
        Session s(path);
        Bytes big(100000, 7);
        WORD idx = 0;
        s.info->AddAttribute(0, u"WM/Big", &idx, WMT_TYPE_BINARY, 0, big.data(), static_cast<DWORD>(big.size()));
        const int answer = s.editor->Flush() == com::S_OK ? steps : -2;
        if (::write(fds[1], &answer, sizeof answer) != sizeof answer) ::_exit(3);
        ::_exit(0);
      }
      ::close(fds[1]);
      int answer = -1;
      // A killed child writes nothing. Since the parent has closed its own write end, the read
      // then meets the end of the pipe and the answer becomes -1. That differs from -2, which
      // means the pipe or the flush failed, and from a step count.
      if (::read(fds[0], &answer, sizeof answer) != sizeof answer) answer = -1;
      ::close(fds[0]);
      ::waitpid(pid, nullptr, 0);
      return answer;
    };
    TempDir d;
    const auto path = CopyFixture(d, "wma/ffmpeg-wmav2.wma");
    {
      // A first rebuild gives the header room, so that the next small change goes in place.
      Session s(path);
      WORD idx = 0;
      ASSERT_EQ(s.info->AddAttribute(0, u"WM/A", &idx, WMT_TYPE_STRING, 0, Utf16(u"a").data(), 2), com::S_OK);
      ASSERT_EQ(s.editor->Flush(), com::S_OK);
    }
    const Bytes before = ReadFile(path);
    const std::string md5 = AudioMd5(path);
    TempDir probe;
    WriteFile(probe.File("p.wma"), before);
    // A run without a kill, since the step counter starts at 1 and never equals 0. It counts the
    // steps for the loop below, on a copy in another directory so that the file under test is not
    // touched.
    const int steps = rebuild(probe.File("p.wma"), 0);
    ASSERT_GT(steps, 0);
    int leftovers = 0;
    for (int k = 1; k <= steps; ++k) {
      SCOPED_TRACE((unnamed ? "unnamed copies, killed before step " : "named copies, killed before step ") +
                   std::to_string(k));
      // Each round starts from the same bytes, whatever the previous kill and save left under this
      // name.
      WriteFile(path, before);
      // -1 confirms that the child really died at step k; a positive answer would mean that the
      // rebuild ran to its end.
      ASSERT_EQ(rebuild(path, k), -1);
      // Adds 1 when the directory holds something besides the file itself.
      leftovers += d.List().size() > 1;
      Session s(path);
      ASSERT_EQ(s.open, com::S_OK);
      WORD idx = 0;
      ASSERT_EQ(s.info->AddAttribute(0, u"WM/Small", &idx, WMT_TYPE_STRING, 0, Utf16(u"x").data(), 2), com::S_OK);
      ASSERT_EQ(s.editor->Flush(), com::S_OK);
      EXPECT_EQ(ReadFile(path).size(), before.size()) << "the next save was not in place";
      EXPECT_EQ(d.List(), std::vector<std::string>{"ffmpeg-wmav2.wma"});
    }
    EXPECT_EQ(AudioMd5(path), md5);
    // The kills that leave a named copy: from the rename's eve on (unnamed), from the creation on.
    EXPECT_GT(leftovers, 0);
  }
}

// Every truncation and a sweep of bit flips over the header end in a result code, never a crash; when
// the header still opens, every attribute can be read.
TEST(AsfEditor, DamagedHeadersGiveAResultCode) {
  TempDir d;
  for (const char* name : {"wma/ffmpeg-wmav2.wma", "wma/mutagen-types.wma"}) {
    const Bytes original = ReadFile(Fixture(name));
    uint64_t headerSize = 0;
    for (int i = 0; i < 8; ++i) headerSize |= uint64_t(original[16 + i]) << (8 * i);
    std::vector<Bytes> variants;
    // Cuts run from an empty file to just past the header in steps of 7, so they fall at many
    // different places inside the objects.
    for (size_t cut = 0; cut < headerSize + 10; cut += 7) variants.emplace_back(original.begin(), original.begin() + cut);
    // Starts behind the header's GUID, so the file is still recognized as ASF and the damage
    // reaches the parser; the size field at 16 to 23 is included. The three masks flip a low, a
    // middle and the top bit of a byte, which in a size means a small, a moderate or a large
    // error.
    for (size_t pos = 16; pos < headerSize; pos += 3)
      for (uint8_t bit : {0x01, 0x80, 0x10}) {
        Bytes b = original;
        b[pos] ^= bit;
        variants.push_back(b);
      }
    int opened = 0;
    for (const auto& v : variants) {
      const std::string f = d.File("v.wma");
      WriteFile(f, v);
      Session s(f);
      if (s.open == com::S_OK) {
        ++opened;
        (void)s.All();
      } else {
        EXPECT_TRUE(s.open == NS_E_INVALID_INPUT_FORMAT) << std::hex << s.open;
      }
    }
    // Makes sure that some damaged headers opened, so that reading their attributes was really
    // tried.
    EXPECT_GT(opened, 0);
  }
}

// A flush changes no byte of the File Properties object but its file size field, which moves by what
// the file grows. A field the file holds stale (mutagen leaves it so when it grows a header) stays as
// far off as it was: ffprobe trusts the play duration only while that field is near the real size,
// so a corrected field would change the duration it shows.
TEST(AsfEditor, FilePropertiesKeepTheirBytesAndTheSizeMovesByTheGrowth) {
  constexpr size_t kSizeField = 24 + 16;  // behind the object header and the file id
  for (const char* fixture : {"wma/ffmpeg-wmav2.wma", "wma/mutagen-types.wma", "preserve/empty_texts.wma"}) {
    for (const bool grow : {false, true}) {  // in place where the padding has room, or a rewrite
      SCOPED_TRACE(std::string(fixture) + (grow ? ", 100000 bytes added" : ", a short text added"));
      TempDir d;
      const auto path = CopyFixture(d, fixture);
      const Bytes before = FileProperties(path);
      ASSERT_FALSE(before.empty());
      const uint64_t oldSize = ReadFile(path).size();
      // Tells whether the fixture's size field matches the real file. It has to be read before the
      // edit, and it decides at the end whether the duration may be compared.
      const bool fieldRight = Int(Bytes(before.begin() + kSizeField, before.begin() + kSizeField + 8)) == oldSize;
      const std::string duration = ProbedDuration(path);
      {
        Session s(path);
        ASSERT_EQ(s.open, com::S_OK);
        WORD idx = 0;
        const Bytes value = grow ? Bytes(100000, 7) : Utf16(u"Calm");
        ASSERT_EQ(s.info->AddAttribute(0, grow ? u"WM/Big" : u"WM/Mood", &idx, grow ? WMT_TYPE_BINARY : WMT_TYPE_STRING,
                                       0, value.data(), static_cast<DWORD>(value.size())),
                  com::S_OK);
        ASSERT_EQ(s.editor->Flush(), com::S_OK);
      }
      const uint64_t newSize = ReadFile(path).size();
      const Bytes after = FileProperties(path);
      ASSERT_EQ(after.size(), before.size());
      // The field is compared with its old value plus the growth, not with the real size. A field
      // of 5000 in a file of 5100 bytes that grows by 100,000 must become 105,000, still 100
      // short.
      EXPECT_EQ(Int(Bytes(after.begin() + kSizeField, after.begin() + kSizeField + 8)),
                Int(Bytes(before.begin() + kSizeField, before.begin() + kSizeField + 8)) + (newSize - oldSize));
      for (size_t i = 0; i < before.size(); ++i) {
        if (i < kSizeField || i >= kSizeField + 8) {
          EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
      }
      // A stale field leaves ffprobe estimating the duration from the size, which a growth changes.
      if (newSize == oldSize || fieldRight) {
        EXPECT_EQ(ProbedDuration(path), duration);
      }
    }
  }
}
