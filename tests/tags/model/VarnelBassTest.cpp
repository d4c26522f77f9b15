// Reading the tags of a BASS channel. Each case runs in a process of its own (a death-test child):
// one without BASS, one with a libbass.so that lacks the tag export, and ones where the "host" has
// loaded our stand-in library and handed it tag blocks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tags/formats/OggOpusTags.hpp"
#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using testsupport::S;

using SetTagsProc = void (*)(uint32_t kind, const void* data, size_t size);

// Loads a library as the host would and returns its block setter (null for none).
SetTagsProc HostLoads(const char* path) {
  // RTLD_GLOBAL puts the library's symbols in the process-wide scope, where a lookup without a
  // handle can find them. The handle is not kept, so the library stays loaded until the child
  // exits.
  void* h = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (!h) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    // Neither 0 nor the 1 of a mismatch, so the case fails with the message above.
    std::_Exit(3);
  }
  return reinterpret_cast<SetTagsProc>(dlsym(h, "BassStandIn_SetTags"));
}

// Runs `body` in a child process; the child reports a mismatch on stderr and exits 1.
void InOwnProcess(const std::function<std::string()>& body) {
  // The threadsafe style starts the test binary afresh for the child instead of only forking it,
  // so a library loaded by one case is not present in the parent or in the next case. It has to be
  // set before EXPECT_EXIT picks the style.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A gtest failure recorded in the child does not reach the parent, so the body returns its
  // problems as text and the exit status carries the verdict. The empty pattern accepts any stderr
  // output.
  EXPECT_EXIT(
      {
        const std::string problems = body();
        if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.c_str());
        std::fflush(stderr);
        std::_Exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A match gives an empty string, so calls can be joined with + and one run lists every mismatch.
std::string Expect(const std::string& what, const std::string& got, const std::string& want) {
  return got == want ? "" : what + ": got [" + got + "] want [" + want + "]\n";
}

// Each entry in the block has to bring its own zero: "Title=B" plus zero is 8 bytes and goes out
// as 9, ending in two zeros. An empty block goes out as one zero byte.
void SetText(SetTagsProc set, uint32_t kind, const std::string& block) {
  set(kind, block.data(), block.size() + 1);  // the closing empty string is the last zero byte
}

// Builds an ID3v1.1 record: byte 125 stays zero, which is what marks byte 126 as a track number.
// The title is copied without a length check, so it must be at most 30 bytes to stay in its field.
std::string Id3v1Block(const std::string& title, uint8_t track) {
  std::string b(128, '\0');
  std::memcpy(b.data(), "TAG", 3);
  std::memcpy(b.data() + 3, title.data(), title.size());
  b[126] = char(track);
  b[127] = char(255);
  return b;
}

// Builds an ID3v2.3 tag with one text frame. For "TIT2" and "A" the frame size is 2 (encoding byte
// 0 plus one letter), the frame with its 10-byte header is 12 bytes and the whole tag 22.
std::string Id3v2Block(const std::string& frameID, const std::string& text) {
  std::string frame = frameID;
  const uint32_t size = uint32_t(text.size() + 1);
  frame += std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size), 0, 0};
  frame += '\0' + text;
  const uint32_t tagSize = uint32_t(frame.size());
  std::string tag = "ID3";
  // Unlike the frame size, the tag size is stored with 7 bits per byte and leaves out the 10
  // header bytes; a size of 200 would be written as 0, 0, 1, 72.
  tag += std::string{3, 0, 0, char((tagSize >> 21) & 0x7F), char((tagSize >> 14) & 0x7F), char((tagSize >> 7) & 0x7F),
                     char(tagSize & 0x7F)};
  return tag + frame;
}

std::string BigEndian(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

TEST(VarnelBass, WithoutBassInTheProcessTheAnswerIs11AndNothingIsLoaded) {
  InOwnProcess([] {
    TTags t;
    // The title set beforehand shows that a failed load also empties the fields; without it, a
    // count of 0 would prove nothing.
    t.SetTag(u"TITLE", u"left over");
    const int r = t.LoadFromBASS(1);
    return Expect("result", std::to_string(r), "11") + Expect("fields", std::to_string(t.Count()), "0") +
           Expect("loaded", std::to_string(t.Loaded), "0");
  });
}

TEST(VarnelBass, BassWithoutTheTagExportAnswers12) {
  InOwnProcess([] {
    HostLoads(BASS_NOEXPORT_PATH);
    TTags t;
    const int r = t.LoadFromBASS(1);
    return Expect("result", std::to_string(r), "12") + Expect("fields", std::to_string(t.Count()), "0");
  });
}

TEST(VarnelBass, TextKindsBecomeFieldsAndTheWholeTagBlocksWinTheMerge) {
  InOwnProcess([] {
    SetTagsProc set = HostLoads(BASS_STANDIN_PATH);
    const std::string id3v2 = Id3v2Block("TIT2", "A");
    set(1, id3v2.data(), id3v2.size());
    // This block also has a title, and its B loses to the A of kind 1, while Catalog, which has no
    // rival, comes through.
    SetText(set, 6, std::string("Title=B") + '\0' + "Catalog=C7" + '\0');
    // The first line is split at '=' and keeps its quotes in the value. "icy-name:y" has no '=',
    // so the whole line lands in the field ICY TAG.
    SetText(set, 4, std::string("StreamTitle='x'") + '\0' + "icy-name:y" + '\0');
    // An '=' in first place leaves no name, so the line is kept whole under HTTP TAG.
    SetText(set, 3, std::string("=no name") + '\0');
    SetText(set, 13, "");  // an empty block gives no lines
    TTags t;
    const int r = t.LoadFromBASS(7);
    using modeltest::Values;
    return Expect("result", std::to_string(r), "0") + Expect("TITLE", Values(t, u"TITLE"), "A") +
           Expect("Catalog", Values(t, u"Catalog"), "C7") + Expect("StreamTitle", Values(t, u"StreamTitle"), "'x'") +
           Expect("ICY TAG", Values(t, u"ICY TAG"), "icy-name:y") +
           Expect("HTTP TAG", Values(t, u"HTTP TAG"), "=no name") +
           Expect("MF TAG", Values(t, u"MF TAG"), "") + Expect("loaded", std::to_string(t.Loaded), "1") +
           Expect("file name", S(t.FileName), "");
  });
}

TEST(VarnelBass, Id3v1RiffInfoAndDsdRecords) {
  InOwnProcess([] {
    SetTagsProc set = HostLoads(BASS_STANDIN_PATH);
    const std::string v1 = Id3v1Block("Old title", 9);
    set(0, v1.data(), v1.size());
    // The entry without '=' is dropped, which leaves 2 INFO items out of 3 lines.
    SetText(set, 0x100, std::string("IART=Riff artist") + '\0' + "nothing" + '\0' + "ISFT=tool" + '\0');
    // DSD comment: 7 May 2001, 9:05, text "hello" (ANSI).
    std::string dsd(14, '\0');
    // The year is stored low byte first: 2001 is 0x07D1, so D1 and then 07. Byte 10 is the length
    // of the text after the 14-byte header, and the text's 0xE9 comes back as two UTF-8 bytes.
    dsd[0] = char(2001 & 0xFF);
    dsd[1] = char(2001 >> 8);
    dsd[2] = 5, dsd[3] = 7, dsd[4] = 9, dsd[5] = 5;
    dsd[10] = 5;
    dsd += "h\xe9llo";
    set(0x13100, dsd.data(), dsd.size());
    // The ID3v1 title set above wins over this one.
    const std::string title = "DSD title";
    set(0x13001, title.c_str(), title.size() + 1);
    TTags t;
    const int r = t.LoadFromBASS(1);
    using modeltest::Values;
    return Expect("result", std::to_string(r), "0") + Expect("TITLE", Values(t, u"TITLE"), "Old title") +
           Expect("TRACKNUMBER", Values(t, u"TRACKNUMBER"), "9") + Expect("ARTIST", Values(t, u"ARTIST"), "Riff artist") +
           Expect("INFO items", std::to_string(t.WAVTag->Count()), "2") +
           Expect("RECORDINGDATE", Values(t, u"RECORDINGDATE"), "2001-5-7 9:5") +
           Expect("COMMENT", Values(t, u"COMMENT"), "h\xc3\xa9llo");
  });
}

TEST(VarnelBass, BextCartAndPictureLines) {
  InOwnProcess([] {
    SetTagsProc set = HostLoads(BASS_STANDIN_PATH);
    std::string bext(602, '\0');
    std::memcpy(bext.data(), "Broadcast take", 14);
    bext[338] = 0x01, bext[342] = 0x01;  // time reference 2^32 + 1 (bytes 338..345)
    bext += "A=PCM,F=48000";
    bext += '\0';
    set(0x101, bext.data(), bext.size());
    std::string cart(2048, '\0');
    std::memcpy(cart.data(), "0101", 4);
    std::memcpy(cart.data() + 4, "Cart title", 10);
    cart += "tag text";
    cart += '\0';
    set(0x102, cart.data(), cart.size());
    // A picture structure: type 3, MIME, description, 2x1, depth 24, 0 colours, 4 bytes of PNG signature.
    std::string pic = BigEndian(3) + BigEndian(9) + "image/png" + BigEndian(4) + "desc" + BigEndian(2) + BigEndian(1) +
                      BigEndian(24) + BigEndian(0) + BigEndian(4) + "\x89PNG";
    const std::string b64 = tags::formats::Base64Encode(reinterpret_cast<const uint8_t*>(pic.data()), pic.size());
    // A damaged structure (length past the end) adds nothing.
    const std::string broken = BigEndian(3) + BigEndian(900) + "image/png";
    const std::string b64broken =
        tags::formats::Base64Encode(reinterpret_cast<const uint8_t*>(broken.data()), broken.size());
    // The good entry becomes a picture and is not kept as a text field as well: below, the count
    // is 1 and the field is empty.
    SetText(set, 2, "METADATA_BLOCK_PICTURE=" + b64 + '\0' + "metadata_block_picture=" + b64broken + '\0');
    TTags t;
    const int r = t.LoadFromBASS(1);
    using modeltest::Values;
    std::string p = Expect("result", std::to_string(r), "0") +
                    Expect("BEXT Description", Values(t, u"BEXT Description"), "Broadcast take") +
                    Expect("BEXT TimeReference", Values(t, u"BEXT TimeReference"), "4294967297") +
                    Expect("BEXT CodingHistory", Values(t, u"BEXT CodingHistory"), "A=PCM,F=48000") +
                    Expect("CART Title", Values(t, u"CART Title"), "Cart title") +
                    Expect("CART TagText", Values(t, u"CART TagText"), "tag text") +
                    Expect("pictures", std::to_string(t.CoverArtCount()), "1") +
                    Expect("picture field", Values(t, u"METADATA_BLOCK_PICTURE"), "");
    // Guards the access to CoverArts[0]; a wrong count is already in the report by now. The format
    // is compared as a number, so renumbering the enum breaks this check.
    if (t.CoverArtCount() == 1) {
      auto& c = *t.CoverArts[0];
      p += Expect("name", S(c.Name), "Cover art 1") + Expect("mime", S(c.MIMEType), "image/png") +
           Expect("desc", S(c.Description), "desc") + Expect("size", std::to_string(c.Stream.Size()), "4") +
           Expect("format", std::to_string(c.PictureFormat), "2") + Expect("width", std::to_string(c.Width), "2");
    }
    return p;
  });
}

// "bext" or "cart" alone: their fields are merged, but the channel has no tag (`Loaded` false, what
// Varnel_Loaded(h, 1) answers); a text kind beside them makes it loaded.
TEST(VarnelBass, BroadcastChunksAloneAreNoLoadedTag) {
  struct TCase {
    const char* Name;
    bool Bext, Cart, Text;
    bool Loaded;
  };
  for (const TCase c : {TCase{"bext", true, false, false, false}, TCase{"cart", false, true, false, false},
                        TCase{"both", true, true, false, false}, TCase{"bext and text", true, false, true, true}}) {
    SCOPED_TRACE(c.Name);
    InOwnProcess([c] {
      SetTagsProc set = HostLoads(BASS_STANDIN_PATH);
      std::string bext(602, '\0');
      std::memcpy(bext.data(), "Broadcast take", 14);
      bext += '\0';
      std::string cart(2048, '\0');
      std::memcpy(cart.data(), "0101Cart title", 14);
      cart += '\0';
      if (c.Bext) set(0x101, bext.data(), bext.size());
      if (c.Cart) set(0x102, cart.data(), cart.size());
      if (c.Text) SetText(set, 6, std::string("Title=B") + '\0');
      TTags t;
      const int r = t.LoadFromBASS(1);
      using modeltest::Values;
      std::string p = Expect("result", std::to_string(r), "0") +
                      Expect("loaded", std::to_string(t.Loaded), c.Loaded ? "1" : "0");
      // The fields have to be there even where Loaded is false, so Loaded does not tell whether
      // anything was merged.
      if (c.Bext) p += Expect("BEXT Description", Values(t, u"BEXT Description"), "Broadcast take");
      if (c.Cart) p += Expect("CART Title", Values(t, u"CART Title"), "Cart title");
      return p;
    });
  }
}

}  // namespace
