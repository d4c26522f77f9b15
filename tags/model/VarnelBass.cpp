// The tags of a channel that the host process plays through BASS: the whole ID3v1, ID3v2 and WAV
// blocks go to their readers, the text kinds become common fields, then the usual merge runs.
#include <cstring>

#include "platform/bass/Bass.hpp"
#include "tags/model/Varnel.hpp"

namespace tags::model {

namespace {

// BASS tag kinds.
enum : uint32_t {
  // These numbers belong to the BASS interface and are passed to ChannelGetTags as they are, so a
  // changed value would ask for another kind of tag.
  BASS_TAG_ID3 = 0,
  BASS_TAG_ID3V2 = 1,
  BASS_TAG_OGG = 2,
  BASS_TAG_HTTP = 3,
  BASS_TAG_ICY = 4,
  BASS_TAG_META = 5,
  BASS_TAG_APE = 6,
  BASS_TAG_MP4 = 7,
  BASS_TAG_WMA = 8,
  BASS_TAG_LYRICS3 = 10,
  BASS_TAG_MF = 13,
  BASS_TAG_RIFF_INFO = 0x100,
  BASS_TAG_RIFF_BEXT = 0x101,
  BASS_TAG_RIFF_CART = 0x102,
  BASS_TAG_RIFF_DISP = 0x103,
  BASS_TAG_MUSIC_NAME = 0x10000,
  BASS_TAG_DSD_ARTIST = 0x13000,
  BASS_TAG_DSD_TITLE = 0x13001,
  BASS_TAG_DSD_COMMENT = 0x13100,
};

// Null counts as length 0, since std::strlen must not be given a null pointer.
size_t PCharLength(const char* text) { return text ? std::strlen(text) : 0; }

// UTF-8 bytes up to the first zero byte or `length` bytes, whichever comes first.
String BytesToString(const uint8_t* bytes, size_t length) {
  // The search stays within `length`, so the bytes need no closing zero; without one the full
  // length is decoded.
  const void* zero = std::memchr(bytes, 0, length);
  if (zero) length = size_t(static_cast<const uint8_t*>(zero) - bytes);
  return rtl::Utf8Decode(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// A series of zero-ended UTF-8 strings closed by an empty one.
void ParseTags(const char* block, rtl::TStrings& lines) {
  // Emptied first because callers use one list for many blocks. A null block therefore leaves an
  // empty list.
  lines.Clear();
  while (block && *block) {
    const size_t n = PCharLength(block);
    lines.Add(rtl::Utf8Decode(std::string_view(block, n)));
    // Steps over the text and its zero byte. "A=1", zero, "B=2", zero, zero gives two lines, and
    // the last zero ends the loop.
    block += n + 1;
  }
}

// Built from single bytes, so neither alignment nor the host's byte order matters: E8 07 gives
// 2024.
uint16_t LittleEndian16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t LittleEndian32(const uint8_t* p) {
  // Each byte is widened before the shift; otherwise a top byte of 80 or more would be shifted
  // into the sign bit of an int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Turns each "name=value" line into a common field. Earlier fields are not cleared, so the kinds
// of tag add up over several calls.
void TTags::LoadNullTerminatedStrings(const String& tagType, const rtl::TStrings& tagList) {
  for (int i = 0; i < tagList.Count(); ++i) {
    const String& line = tagList[i];
    // Only the first equals sign splits the line: "COMMENT=a=b" gives the name COMMENT and the
    // value "a=b".
    const size_t eq = line.find(u'=');
    if (eq == String::npos || eq == 0) {
      // A line with no name before the sign is kept whole under the label of its tag kind.
      Append(tagType, line);
      continue;
    }
    const String name = line.substr(0, eq);
    if (rtl::SameText(name, u"METADATA_BLOCK_PICTURE")) {
      rtl::TMemoryStream picture;
      formats::TOpusVorbisCoverArtInfo info;
      if (!VorbisGetCoverArtFromFrame(line.substr(eq + 1), picture, info)) continue;  // damaged: skipped
      // The number keeps names apart: with two covers present the new one is "Cover art 3".
      TCoverArt* c = AddCoverArt(u"Cover art " + rtl::IntToStr(CoverArtCount() + 1));
      if (!c) continue;
      c->TakePicture(picture);
      c->TakeInfo(info);
      // Derived from the cover's MIME type, so it has to follow the calls that fill the cover.
      c->PictureFormat = PictureFormatFromMIMEType(c->MIMEType);
      continue;
    }
    Append(name, line.substr(eq + 1));
  }
  // Set even when no line gave a field; LoadFromBASS calls this only for a kind that the channel
  // returned.
  Loaded = true;
}

// Fills the WAV reader and not the common fields; these follow in the merge at the end of
// LoadFromBASS. The reader is cleared first, so this runs before the "bext" and "cart" chunks are
// put into it.
void TTags::LoadNullTerminatedWAVRIFFINFOStrings(const rtl::TStrings& tagList) {
  WAVTag->Clear();
  for (int i = 0; i < tagList.Count(); ++i) {
    const String& line = tagList[i];
    const size_t eq = line.find(u'=');
    // Nameless lines are dropped here, because a frame is created by its name.
    if (eq == String::npos || eq == 0) continue;
    formats::TWAVTagFrame* f = WAVTag->AddFrame(line.substr(0, eq));
    if (!f) continue;
    f->Format = formats::ffText;
    f->SetAsText(line.substr(eq + 1));
  }
  WAVTag->Loaded = true;
  Loaded = true;
}

// Returns 0 after the merge, also for a channel without tags, 11 when BASS is not loaded in the
// process and 12 when the needed export is not found. The old tags are cleared before that check,
// so they are gone after a failure too.
int TTags::LoadFromBASS(uint32_t channel) {
  Clear();
  Loaded = false;
  ForgetLoadedFile();
  // The chunk objects outlive a load and are used again, so their flags are dropped; otherwise the
  // chunks of the previous channel could pass for those of this one.
  if (WAVTag->BEXT) WAVTag->BEXT->Loaded = false;
  if (WAVTag->CART) WAVTag->CART->Loaded = false;
  const platform::bass::TLoadedBass bass = platform::bass::FindLoadedBass();
  if (bass.State == platform::bass::TBassState::NotLoaded) return 11;
  if (bass.State == platform::bass::TBassState::NoExport) return 12;

  rtl::TStringList lines;
  // Handles the kinds that come as a series of strings. A null block means the channel has no such
  // tag, and nothing is changed.
  auto texts = [&](uint32_t kind, const char16_t* label) {
    const char* block = bass.ChannelGetTags(channel, kind);
    if (!block) return;
    ParseTags(block, lines);
    LoadNullTerminatedStrings(label, lines);
  };
  // Handles kinds that are one ANSI string without a name. The prefix, such as "ARTIST=", lets the
  // text take the same path as the named lines.
  auto oneLine = [&](uint32_t kind, const char16_t* name) {
    const char* text = bass.ChannelGetTags(channel, kind);
    if (!text) return;
    lines.Clear();
    lines.Add(name + rtl::AnsiDecode(reinterpret_cast<const uint8_t*>(text), PCharLength(text)));
    LoadNullTerminatedStrings(u"DSD IFF TAG", lines);
  };

  // An ID3v1 tag is always 128 bytes long, while an ID3v2 tag carries its size in its own header,
  // so the next call passes none.
  if (const char* p = bass.ChannelGetTags(channel, BASS_TAG_ID3)) ID3v1Tag->LoadFromMemory(p, 128);
  if (const char* p = bass.ChannelGetTags(channel, BASS_TAG_ID3V2)) ID3v2Tag->LoadFromMemory(p);
  texts(BASS_TAG_OGG, u"OGG TAG");
  texts(BASS_TAG_HTTP, u"HTTP TAG");
  texts(BASS_TAG_ICY, u"ICY TAG");
  texts(BASS_TAG_META, u"META TAG");
  texts(BASS_TAG_APE, u"APE TAG");
  texts(BASS_TAG_MP4, u"MP4 TAG");
  texts(BASS_TAG_LYRICS3, u"LYRICS3 TAG");
  texts(BASS_TAG_MF, u"MF TAG");
  bool riffInfo = false;
  if (const char* p = bass.ChannelGetTags(channel, BASS_TAG_RIFF_INFO)) {
    ParseTags(p, lines);
    LoadNullTerminatedWAVRIFFINFOStrings(lines);
    riffInfo = true;
  }
  if (const char* p = bass.ChannelGetTags(channel, BASS_TAG_RIFF_BEXT)) {
    if (!WAVTag->BEXT) WAVTag->BEXT = std::make_unique<formats::TBEXT>();
    formats::TBEXT& b = *WAVTag->BEXT;
    b.Clear();
    // The fixed part is copied byte for byte, so the struct must match the layout of the chunk.
    // The coding history follows directly as zero-ended text.
    std::memcpy(&b.BEXTChunk, p, sizeof(b.BEXTChunk));
    b.SetCodingHistory(BytesToString(reinterpret_cast<const uint8_t*>(p) + sizeof(b.BEXTChunk),
                                     PCharLength(p + sizeof(b.BEXTChunk))));
    b.Loaded = true;
    WAVTag->Loaded = true;  // so that the merge shows the chunk's fields
  }
  if (const char* p = bass.ChannelGetTags(channel, BASS_TAG_RIFF_CART)) {
    if (!WAVTag->CART) WAVTag->CART = std::make_unique<formats::TCART>();
    formats::TCART& c = *WAVTag->CART;
    c.Clear();
    std::memcpy(&c.CARTChunk, p, sizeof(c.CARTChunk));
    // As with "bext", the free text starts right after the fixed part and runs to its zero byte.
    c.SetTagText(BytesToString(reinterpret_cast<const uint8_t*>(p) + sizeof(c.CARTChunk),
                               PCharLength(p + sizeof(c.CARTChunk))));
    c.Loaded = true;
    WAVTag->Loaded = true;
  }
  texts(BASS_TAG_RIFF_DISP, u"RIFF DISP TAG");
  texts(BASS_TAG_MUSIC_NAME, u"MOD MUSIC NAME");
  texts(BASS_TAG_WMA, u"WMA TAG");
  if (const char* p = bass.ChannelGetTags(channel, BASS_TAG_DSD_COMMENT)) {
    // Little-endian record: year in bytes 0 and 1, then month, day, hour and minute in one byte
    // each, the text length at 10 and the text at 14.
    const auto* r = reinterpret_cast<const uint8_t*>(p);
    lines.Clear();
    // The numbers are not padded: 5 March 2024, 09:07 becomes "2024-3-5 9:7".
    lines.Add(u"RECORDINGDATE=" + rtl::IntToStr(LittleEndian16(r)) + u"-" + rtl::IntToStr(r[2]) + u"-" +
              rtl::IntToStr(r[3]) + u" " + rtl::IntToStr(r[4]) + u":" + rtl::IntToStr(r[5]));
    // The length comes from the record, so the text is not searched for a closing zero.
    lines.Add(u"COMMENT=" + rtl::AnsiDecode(r + 14, LittleEndian32(r + 10)));
    LoadNullTerminatedStrings(u"DSD IFF TAG", lines);
  }
  oneLine(BASS_TAG_DSD_ARTIST, u"ARTIST=");
  oneLine(BASS_TAG_DSD_TITLE, u"TITLE=");
  // "bext" and "cart" alone are no tag: their fields are merged, `Loaded` stays as the other kinds left it.
  FWAVBroadcastOnly = WAVTag->Loaded && !riffInfo;
  // Runs last because it merges what the readers above now hold. The flag beside it is meant for
  // this one call and is reset at once, so a later merge does not see it.
  LoadTags();
  FWAVBroadcastOnly = false;
  return 0;
}

}  // namespace tags::model
