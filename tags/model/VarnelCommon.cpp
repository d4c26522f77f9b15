/*
 * Translates between the vocabulary of each tag format and the common one of the tag model, and
 * recognises file and picture types. Name lookups scan constant tables from the top: a main table
 * serves both directions, and small one-way tables are asked only when it has no match. Result
 * codes go through index tables that share one range check. Picture recognition from a stream or
 * from memory ends in the same signature test. Apart from the position of a stream passed in, the
 * functions keep and change no state.
 */
#include "tags/model/VarnelCommon.hpp"

#include <cstring>

namespace tags::model {

namespace {

// One row of a name map. Fields must be written in upper case, because the lookup upper-cases the
// caller's name and then compares exactly; identifiers keep the case of the format.
struct TPair {
  const char16_t* Id;
  const char16_t* Field;
};

// Both directions; searched from the top, the first entry wins.
const TPair kID3v2[] = {
    {u"TPE1", u"ARTIST"}, {u"TIT2", u"TITLE"}, {u"TPE2", u"ALBUMARTIST"}, {u"TCOM", u"COMPOSER"},
    {u"TIT3", u"SUBTITLE"}, {u"TPE4", u"MIXARTIST"}, {u"TALB", u"ALBUM"}, {u"TCOP", u"COPYRIGHT"},
    {u"TIT1", u"GROUPING"}, {u"TCON", u"GENRE"}, {u"TDRL", u"RELEASEDATE"}, {u"TDRC", u"RECORDINGDATE"},
    {u"TYER", u"YEAR"}, {u"TRCK", u"TRACKNUMBER"}, {u"TPOS", u"DISCNUMBER"}, {u"TBPM", u"BPM"},
    {u"TKEY", u"KEY"}, {u"TPE3", u"CONDUCTOR"}, {u"TEXT", u"LYRICIST"}, {u"TPRO", u"PRODUCED"},
    {u"TSTU", u"STUDIO"}, {u"TPUB", u"PUBLISHER"}, {u"TENC", u"ENCODEDBY"}, {u"TSSE", u"SOFTWARESETTINGS"},
    {u"TSRC", u"ISRC"}, {u"TSST", u"DISCSUBTITLE"}, {u"TLAN", u"LANGUAGE"}, {u"TMED", u"MEDIA"},
    {u"TIPL", u"TIPL"}, {u"TMCL", u"TMCL"}, {u"TMOO", u"MOOD"}, {u"COMM", u"COMMENT"},
    {u"USLT", u"LYRICS"}, {u"TSOP", u"ARTISTSORT"}, {u"TSOT", u"TITLESORT"}, {u"TSO2", u"ALBUMARTISTSORT"},
    {u"TSOA", u"ALBUMSORT"}, {u"TOPE", u"ORIGINALARTIST"}, {u"TOAL", u"ORIGINALTITLE"},
    {u"TOLY", u"ORIGINALLYRICIST"}, {u"TOFN", u"ORIGINALFILENAME"}, {u"TDOR", u"ORIGINALRELEASEDATE"},
    {u"WOAR", u"ARTISTURL"}, {u"WOAF", u"AUDIOFILEURL"}, {u"WCOM", u"BUYCDURL"}, {u"WPUB", u"PUBLISHERURL"},
    {u"WORS", u"RADIOSTATIONURL"}, {u"WCOP", u"COPYRIGHTURL"}, {u"WOAS", u"OFFICIALAUDIOSOURCEURL"},
    {u"WPAY", u"PAYMENTURL"}, {u"TOWN", u"FILEOWNER"}, {u"TRSN", u"RADIOSTATIONNAME"},
    {u"TRSO", u"RADIOSTATIONOWNER"}};
// Extra spellings accepted on the way to a frame: "TRACK" gives TRCK, but TRCK reads back as
// TRACKNUMBER.
const TPair kID3v2FieldOnly[] = {{u"TRCK", u"TRACK"}, {u"TPOS", u"DISC"}};

const TPair kMP4[] = {
    {u"\u00A9ART", u"ARTIST"}, {u"\u00A9nam", u"TITLE"}, {u"aART", u"ALBUMARTIST"}, {u"\u00A9wrt", u"COMPOSER"},
    {u"\u00A9alb", u"ALBUM"}, {u"cprt", u"COPYRIGHT"}, {u"\u00A9grp", u"GROUPING"}, {u"\u00A9day", u"RELEASEDATE"},
    {u"pgap", u"GAPLESSPLAYBACK"}, {u"cpil", u"PARTOFCOMPILATION"}, {u"tmpo", u"BPM"}, {u"tvnn", u"TVNETWORK"},
    {u"tvsh", u"SHOW"}, {u"tven", u"EPISODE"}, {u"tvsn", u"SEASONNUMBER"}, {u"tves", u"EPISODENUMBER"},
    {u"hdvd", u"HDVIDEO"}, {u"desc", u"DESCRIPTION"}, {u"ldes", u"LONGDESCRIPTION"}, {u"\u00A9cmt", u"COMMENT"},
    {u"stdo", u"STUDIO"}, {u"\u00A9enc", u"ENCODEDBY"}, {u"\u00A9too", u"ENCODERTOOL"}, {u"TIPL", u"TIPL"},
    {u"TMCL", u"TMCL"}, {u"\u00A9lyr", u"LYRICS"}, {u"soar", u"ARTISTSORT"}, {u"sonm", u"TITLESORT"},
    {u"soaa", u"ALBUMARTISTSORT"}, {u"soal", u"ALBUMSORT"}, {u"soco", u"COMPOSERSORT"}, {u"sosn", u"SHOWSORT"},
    {u"pcst", u"PODCAST"}, {u"purl", u"PODCASTURL"}, {u"keyw", u"PODCASTKEYWORDS"}, {u"catg", u"PODCASTCATEGORY"},
    {u"apID", u"PURCHASEACCOUNT"}, {u"akID", u"PURCHASEACCOUNTTYPE"}, {u"purd", u"PURCHASEDATE"}};
// Atoms that are read under these names but never chosen for writing, so "RATING" yields no atom
// name. TTags::Delete repeats these three identifiers in a list of its own, which has to follow a
// change here.
const TPair kMP4AtomOnly[] = {{u"SErg", u"RATING"}, {u"TPUB", u"PUBLISHER"}, {u"SEpc", u"PLAYCOUNT"}};
// Several names may lead to one atom. "YEAR" gives the same atom as RELEASEDATE, and that atom
// reads back as RELEASEDATE.
const TPair kMP4FieldOnly[] = {{u"aART", u"ALBUM ARTIST"},
                               {u"\u00A9day", u"RELEASE DATE"},
                               {u"\u00A9day", u"YEAR"},
                               {u"cpil", u"PART OF COMPILATION"}};

const TPair kWAV[] = {
    {u"IART", u"ARTIST"}, {u"INAM", u"TITLE"}, {u"ICOM", u"COMPOSER"}, {u"IURL", u"URL"},
    {u"IPRD", u"ALBUM"}, {u"ICOP", u"COPYRIGHT"}, {u"IGNR", u"GENRE"}, {u"ICRD", u"RECORDINGDATE"},
    {u"IYER", u"YEAR"}, {u"ITRK", u"TRACKNUMBER"}, {u"IBPM", u"BPM"}, {u"BKEY", u"KEY"},
    {u"BTPO", u"TEMPO"}, {u"IENG", u"PRODUCED"}, {u"STDO", u"STUDIO"}, {u"IPUB", u"PUBLISHER"},
    {u"ITCH", u"ENCODEDBY"}, {u"ISFT", u"ENCODERTOOL"}, {u"IKEY", u"KEYWORDS"}, {u"ISRF", u"MEDIA"},
    {u"TIPL", u"TIPL"}, {u"TMCL", u"TMCL"}, {u"BEND", u"MUSICEND"}, {u"BERG", u"MUSICENERGY"},
    {u"BTXR", u"MUSICTEXTURE"}, {u"HKST", u"HOOKSTART"}, {u"HKEN", u"HOOKEND"}, {u"ICMT", u"COMMENT"},
    {u"ILYR", u"LYRICS"}, {u"ISBJ", u"SUBJECT"}, {u"IARL", u"ARCHIVAL LOCATION"}};
// Alternative chunks for reading: both IPRD and IALB give ALBUM, while ALBUM maps back to IPRD
// alone. Case matters, which is why "itrk" needs a row beside ITRK.
const TPair kWAVChunkOnly[] = {{u"IALB", u"ALBUM"}, {u"BCPR", u"COPYRIGHT"}, {u"itrk", u"TRACKNUMBER"}};
const TPair kWAVFieldOnly[] = {{u"ITRK", u"TRACK"}};

// The result points at a literal in the table, or is null without a match, so that Found can tell
// a miss from a hit and try the second table.
template <size_t N>
const char16_t* IdToField(const TPair (&table)[N], const String& id) {
  for (const auto& p : table)
    if (id == p.Id) return p.Field;
  return nullptr;
}

template <size_t N>
const char16_t* FieldToId(const TPair (&table)[N], const String& upperField) {
  for (const auto& p : table)
    if (upperField == p.Field) return p.Id;
  return nullptr;
}

// The first argument has priority and the second is the fallback; two nulls give an empty string.
// Both lookups have already run by the time this is called.
String Found(const char16_t* a, const char16_t* b = nullptr) { return a ? String(a) : (b ? String(b) : String()); }

// Four characters from a number, lowest byte first.
String FourCharacters(uint32_t v, bool dropZeroTop) {
  String s;
  for (int i = 0; i < 4; ++i) {
    // With dropZeroTop, a number whose top byte is zero gives three characters, and no row of the
    // ID3v2 table is that short. 0x31455054 gives "TPE1". The MP4 caller passes false and always
    // gets four characters.
    if (i == 3 && dropZeroTop && v <= 0xFFFFFF) break;
    s.push_back(static_cast<char16_t>((v >> (8 * i)) & 0xFF));
  }
  return s;
}

// Converter tables: index = format result, value = front-end code (-1: not listed).
template <size_t N>
VarnelResultCode Convert(const int32_t (&table)[N], int32_t code) {
  // The range checks must come before the table is read. ID3v1 code 3 gives 5, its code 1 hits a
  // -1 entry and its code 6 lies past the end; the last two give VARNEL_ERROR_UNKNOWN.
  if (code < 0 || static_cast<size_t>(code) >= N || table[code] < 0) return VARNEL_ERROR_UNKNOWN;
  return table[code];
}

}  // namespace

String ID3v2FrameIDToFieldName(const String& id) { return Found(IdToField(kID3v2, id)); }
String ID3v2FrameIDToFieldName(uint32_t id) { return ID3v2FrameIDToFieldName(FourCharacters(id, true)); }
String FieldNameToID3v2FrameID(const String& field) {
  const String f = rtl::UpperCase(field);
  return Found(FieldToId(kID3v2, f), FieldToId(kID3v2FieldOnly, f));
}

String MP4AtomNameToFieldName(const String& atom) { return Found(IdToField(kMP4, atom), IdToField(kMP4AtomOnly, atom)); }
String MP4AtomNameToFieldName(uint32_t atom) { return MP4AtomNameToFieldName(FourCharacters(atom, false)); }
String FieldNameToMP4AtomName(const String& field) {
  const String f = rtl::UpperCase(field);
  return Found(FieldToId(kMP4, f), FieldToId(kMP4FieldOnly, f));
}

String WAVChunkIDToFieldName(const String& id) { return Found(IdToField(kWAV, id), IdToField(kWAVChunkOnly, id)); }
String FieldNameToWAVChunkID(const String& field) {
  const String f = rtl::UpperCase(field);
  return Found(FieldToId(kWAV, f), FieldToId(kWAVFieldOnly, f));
}

VarnelResultCode ID3v1ErrorCodeToVarnelErrorCode(int32_t c) {
  // The position is the ID3v1 code, so a new code must be added at its own index; inserting an
  // entry shifts the meaning of those after it.
  static const int32_t t[] = {0, -1, -1, 5, 6, 7};
  return Convert(t, c);
}
VarnelResultCode ID3v2ErrorCodeToVarnelErrorCode(int32_t c) {
  static const int32_t t[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14};
  return Convert(t, c);
}
VarnelResultCode WAVErrorCodeToVarnelErrorCode(int32_t c) { return ID3v2ErrorCodeToVarnelErrorCode(c); }
VarnelResultCode MP4ErrorCodeToVarnelErrorCode(int32_t c) {
  // Code 7 gives 13 here, where the ID3v2, APEv2 and Opus/Vorbis tables give 8, so these tables
  // can't be merged.
  static const int32_t t[] = {0, 1, 3, 4, 5, 6, 7, 13, 9, 10, 14, 19, 20};
  return Convert(t, c);
}
VarnelResultCode APEv2ErrorCodeToVarnelErrorCode(int32_t c) {
  static const int32_t t[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10};
  return Convert(t, c);
}
VarnelResultCode OpusVorbisErrorCodeToVarnelErrorCode(int32_t c) {
  static const int32_t t[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 14};
  return Convert(t, c);
}
VarnelResultCode FlacErrorCodeToVarnelErrorCode(int32_t c) {
  // This table has no 8: code 7 gives 9, and the codes after it are shifted by one against the
  // APEv2 table.
  static const int32_t t[] = {0, 1, 3, 4, 5, 6, 7, 9, 10, 14};
  return Convert(t, c);
}

uint16_t TagTypeFromFileName(const String& fileName) {
  const String ext = rtl::UpperCase(rtl::ExtractFileExt(fileName));
  struct TExt {
    const char16_t* Ext;
    uint16_t Set;
  };
  // Each set is a bit mask over TTagType values: 0x120 has bits 5 and 8, which is ttID3v2 with
  // ttWAV. The extensions carry their dot and are in upper case to match ext.
  static const TExt kTable[] = {
      {u".WAV", 0x120}, {u".WAVE", 0x120}, {u".RF64", 0x120}, {u".BWF", 0x120}, {u".APE", 0x4},
      {u".MPC", 0x4},   {u".WV", 0x4},     {u".OFR", 0x4},    {u".MP4", 0x40},  {u".M4A", 0x40},
      {u".M4B", 0x40},  {u".ALAC", 0x40},  {u".WMA", 0x200},  {u".WMV", 0x200}, {u".ASF", 0x200},
      {u".FLAC", 0x8},  {u".FLA", 0x8},    {u".FLC", 0x8},    {u".OGA", 0x8},   {u".OGG", 0x80},
      {u".OPUS", 0x80}, {u".OGV", 0x80},   {u".MPG", 0x20},   {u".MP1", 0x20},  {u".MP2", 0x20},
      {u".MP3", 0x20},  {u".MPA", 0x20},   {u".AIFF", 0x20},  {u".AIF", 0x20},  {u".AIFC", 0x20},
      {u".AFC", 0x20},  {u".DSF", 0x20},   {u".DFF", 0x20}};
  for (const auto& e : kTable)
    if (ext == e.Ext) return e.Set;
  // An unlisted or absent extension falls back to bit 2, ttAPEv2, so the result is never an empty
  // set.
  return 0x4;
}

TTagPictureFormat PictureFormatFromMIMEType(const String& mime) {
  // The whole string has to match, ignoring case. Both JPEG spellings are accepted, but
  // MIMETypeOfPictureFormat gives back only "image/jpeg".
  if (rtl::SameText(mime, u"image/jpeg") || rtl::SameText(mime, u"image/jpg")) return tpfJPEG;
  if (rtl::SameText(mime, u"image/png")) return tpfPNG;
  if (rtl::SameText(mime, u"image/bmp")) return tpfBMP;
  if (rtl::SameText(mime, u"image/gif")) return tpfGIF;
  return tpfUnknown;
}

String MIMETypeOfPictureFormat(TTagPictureFormat format) {
  switch (format) {
    case tpfJPEG: return u"image/jpeg";
    case tpfPNG: return u"image/png";
    case tpfBMP: return u"image/bmp";
    case tpfGIF: return u"image/gif";
    default: return String();
  }
}

namespace {
TTagPictureFormat Sniff(const uint8_t* b, size_t n) {
  // The two-byte signatures would need less, but three bytes is the minimum for both callers. The
  // TIFF test reads b[3] and therefore checks for four by itself.
  if (n < 3) return tpfUnknown;
  if (b[0] == 0x47 && b[1] == 0x49) return tpfGIF;
  if (b[0] == 0x42 && b[1] == 0x4D) return tpfBMP;
  if (b[0] == 0x89 && b[1] == 0x50) return tpfPNG;
  if (b[0] == 0xFF && b[1] == 0xD8) return tpfJPEG;
  if (n >= 4 && ((b[0] == 0x49 && b[1] == 0x49 && b[2] == 0x2A && b[3] == 0x00) ||
                 (b[0] == 0x4D && b[1] == 0x4D && b[2] == 0x00 && b[3] == 0x2A)))
    return tpfTIFF;
  return tpfUnknown;
}
}  // namespace

TTagPictureFormat PictureStreamType(rtl::TStream* s) {
  if (!s) return tpfUnknown;
  TTagPictureFormat result = tpfUnknown;
  try {
    // An empty stream returns here, before its position has been touched.
    if (s->Size() == 0) return tpfUnknown;
    s->SetPosition(0);
    uint8_t b[4] = {};
    int64_t got = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated until four have arrived or
    // the stream gives no more.
    while (got < 4) {
      const int64_t r = s->Read(b + got, 4 - got);
      if (r <= 0) break;
      got += r;
    }
    // The buffer starts zeroed, so a shorter stream can count as three bytes: one holding just FF
    // D8 is still tpfJPEG, whereas PicturePointerType rejects two bytes. A three-byte stream can't
    // pass as TIFF.
    result = Sniff(b, static_cast<size_t>(std::max<int64_t>(got, 3)));
  } catch (const rtl::Exception&) {
    result = tpfUnknown;
  }
  // Rewinding has its own try block, so it also happens after a failed read, and a failure here
  // doesn't discard the format already found.
  try {
    s->SetPosition(0);
  } catch (const rtl::Exception&) {
  }
  return result;
}

TTagPictureFormat PicturePointerType(const void* picture, uint64_t dataSize) {
  if (!picture || dataSize < 3) return tpfUnknown;
  return Sniff(static_cast<const uint8_t*>(picture), dataSize >= 4 ? 4 : 3);
}

String YearOfTimeStamp(const String& timeStamp) {
  if (timeStamp.size() < 4) return String();
  for (size_t i = 0; i < 4; ++i)
    if (timeStamp[i] < u'0' || timeStamp[i] > u'9') return String();
  // A fifth digit means the text is a longer number and not a year: "20190507" gives an empty
  // string, "2019-05" gives "2019".
  if (timeStamp.size() > 4 && timeStamp[4] >= u'0' && timeStamp[4] <= u'9') return String();
  return timeStamp.substr(0, 4);
}

std::vector<String> ValuesSeparatedByZeros(const String& text) {
  std::vector<String> values;
  // The bound includes text.size(), which is harmless because find then reports no match and the
  // piece is empty. Moving start to end + 1 ends the loop, even for an empty text. "A", two zeros
  // and "B" give two values.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(u'\0', start);
    if (end == String::npos) end = text.size();
    if (end > start) values.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return values;
}

}  // namespace tags::model
