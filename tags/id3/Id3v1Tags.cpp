/*
 * Loads, saves and removes the 128-byte "TAG" block at the end of a stream, along with a Lyrics3
 * v2 block in front of it. Loading decodes the fixed block first and then lets the Lyrics3 fields
 * lengthen its texts, so that order matters. Saving runs the other way: the block is built in
 * memory and written over the old tag, behind the last byte, or into a rebuilt file when Lyrics3
 * is wanted. Loader, saver and remover share the same position helpers, so they agree on where a
 * tag stands. Exceptions inside the loaders and savers are turned into result codes.
 */
#include "tags/id3/Id3v1Tags.hpp"

#include <algorithm>
#include <cstring>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3 {

// The position of a name is the genre byte stored in files, so entries must not be moved, inserted
// or removed. ID3GenreStringToData compares the spelling exactly: after a change of spelling here,
// a text with the old one would be stored as "Other".
const std::array<std::u16string_view, ID3GenreCount> ID3Genres = {
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge", u"Hip-Hop", u"Jazz",
    u"Metal", u"New Age", u"Oldies", u"Other", u"Pop", u"R&B", u"Rap", u"Reggae", u"Rock", u"Techno",
    u"Industrial", u"Alternative", u"Ska", u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno",
    u"Ambient", u"Trip-Hop", u"Vocal", u"Jazz+Funk", u"Fusion", u"Trance", u"Classical",
    u"Instrumental", u"Acid", u"House", u"Game", u"Sound Clip", u"Gospel", u"Noise", u"AlternRock",
    u"Bass", u"Soul", u"Punk", u"Space", u"Meditative", u"Instrumental Pop", u"Instrumental Rock",
    u"Ethnic", u"Gothic", u"Darkwave", u"Techno-Industrial", u"Electronic", u"Pop-Folk", u"Eurodance",
    u"Dream", u"Southern Rock", u"Comedy", u"Cult", u"Gangsta", u"Top 40", u"Christian Rap",
    u"Pop/Funk", u"Jungle", u"Native American", u"Cabaret", u"New Wave", u"Psychedelic", u"Rave",
    u"Showtunes", u"Trailer", u"Lo-Fi", u"Tribal", u"Acid Punk", u"Acid Jazz", u"Polka", u"Retro",
    u"Musical", u"Rock & Roll", u"Hard Rock", u"Folk", u"Folk-Rock", u"National Folk", u"Swing",
    u"Fast Fusion", u"Bebob", u"Latin", u"Revival", u"Celtic", u"Bluegrass", u"Avantgarde",
    u"Gothic Rock", u"Progressive Rock", u"Psychedelic Rock", u"Symphonic Rock", u"Slow Rock",
    u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic", u"Humour", u"Speech", u"Chanson", u"Opera",
    u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass", u"Primus", u"Porn Groove", u"Satire",
    u"Slow Jam", u"Club", u"Tango", u"Samba", u"Folklore", u"Ballad", u"Power Ballad",
    u"Rhythmic Soul", u"Freestyle", u"Duet", u"Punk Rock", u"Drum Solo", u"A capella", u"Euro-House",
    u"Dance Hall", u"Goa", u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror", u"Indie", u"BritPop",
    u"Negerpunk", u"Polsk Punk", u"Beat", u"Christian Gangsta Rap", u"Heavy Metal", u"Black Metal",
    u"Crossover", u"Contemporary Christian", u"Christian Rock", u"Merengue", u"Salsa", u"Trash Metal",
    u"Anime", u"JPop", u"SynthPop", u"Abstract", u"Art Rock", u"Baroque", u"Bhangra", u"Big Beat",
    u"Breakbeat", u"Chillout", u"Downtempo", u"Dub", u"EBM", u"Eclectic", u"Electro", u"Electroclash",
    u"Emo", u"Experimental", u"Garage", u"Global", u"IDM", u"Illbient", u"Industro-Goth", u"Jam Band",
    u"Krautrock", u"Leftfield", u"Lounge", u"Math Rock", u"New Romantic", u"Nu-Breakz", u"Post-Punk",
    u"Post-Rock", u"Psytrance", u"Shoegaze", u"Space Rock", u"Trop Rock", u"World Music",
    u"Neoclassical", u"Audiobook", u"Audio Theatre", u"Neue Deutsche Welle", u"Podcast", u"Indie Rock",
    u"G-Funk", u"Dubstep", u"Garage Rock", u"Psybient"
};

namespace {

// Must stay the index of u"Other" in ID3Genres, counting from "Blues" as 0.
constexpr uint8_t kGenreOther = 12;
constexpr uint8_t kGenreNone = 255;

// The markers are compared and written by their strlen, so the terminating zero never reaches a
// file.
constexpr char kTagMarker[] = "TAG";
constexpr char kLyricsBegin[] = "LYRICSBEGIN";
constexpr char kLyricsEnd[] = "LYRICS200";
// Head of the "IND" field: identifier plus the length 3, which must match the three flag
// characters that BuildLyricsBlock appends behind it.
constexpr char kLyricsIndications[] = "IND00003";
constexpr int kLyricsBeginSize = 11;
constexpr int kFieldHeaderSize = 8;  // 3-byte identifier + 5 length digits

// The caller must supply at least as many bytes as the marker has characters; memcmp gets no other
// bound.
bool StartsWith(const uint8_t* data, const char* marker) {
  return std::memcmp(data, marker, std::strlen(marker)) == 0;
}

// A decimal number written in `count` ASCII bytes; false when the bytes do not form one.
bool ParseDigits(const uint8_t* data, size_t count, uint32_t& value) {
  int32_t v = 0;
  // The conversion is signed, so a minus sign among the digits could give a negative number; it is
  // refused before the cast would turn it into a huge size.
  if (!rtl::TryStrToInt(rtl::Latin1Decode(data, count), v) || v < 0) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Reads exactly `count` bytes at `position`; false when the stream holds fewer.
bool ReadAt(rtl::TStream& stream, int64_t position, void* buffer, int64_t count) {
  if (position < 0) return false;
  stream.Seek(position, rtl::soBeginning);
  return Read2(stream, buffer, count) == count;
}

// A "TAG" at `position` that is the middle of "APETAGEX" belongs to an APE tag's header or footer
// (an APE tag of 131 bytes with a header ends the file so), not to an ID3v1 block.
bool IsApeMarkerAt(rtl::TStream& stream, int64_t position) {
  uint8_t marker[8];
  // "TAG" is at index 3 of "APETAGEX", so the comparison starts three bytes earlier. In a 131-byte
  // file the last 128 bytes start at 3 and the marker is read from 0. Below position 3 there is no
  // room for the "APE" in front.
  return position >= 3 && ReadAt(stream, position - 3, marker, 8) && std::memcmp(marker, "APETAGEX", 8) == 0;
}

// Where the tag area at the end of the stream starts: the ID3v1 block, or the valid Lyrics3 block in
// front of it. -1 when the stream does not end with a "TAG" block.
int64_t FindTagAreaStart(rtl::TStream& stream) {
  const int64_t size = stream.Size();
  if (size < ID3V1TagSize) return -1;
  uint8_t marker[3];
  // The marker alone is not enough: the end of an APE tag can show the same three letters, and
  // removal would then cut into that tag.
  if (!ReadAt(stream, size - ID3V1TagSize, marker, 3) || !StartsWith(marker, kTagMarker) ||
      IsApeMarkerAt(stream, size - ID3V1TagSize))
    return -1;
  uint32_t counted = 0;
  // The Lyrics3 block must end exactly where the ID3v1 block starts. In a 1000-byte file the tag
  // starts at 872; a Lyrics3 block with a counted size of 50 starts at 872 - 15 - 50 = 807, and
  // 807 is the answer.
  const int64_t lyrics = FindLyrics3Block(stream, size - ID3V1TagSize, counted);
  return lyrics >= 0 ? lyrics : size - ID3V1TagSize;
}

// Reads the 128 bytes where a tag would stand: the last 128 bytes, or from offset 0 for a stream of
// at most 128 bytes (zero-filled when short). Returns where they were read.
int64_t ReadTagBlock(rtl::TStream& stream, uint8_t* block) {
  const int64_t size = stream.Size();
  const int64_t from = size <= ID3V1TagSize ? 0 : size - ID3V1TagSize;
  stream.Seek(from, rtl::soBeginning);
  Read2(stream, block, ID3V1TagSize);
  return from;
}

// Where SaveToStream puts the block: over a "TAG" block where a loader finds it, else behind the
// last byte.
int64_t TagWritePosition(rtl::TStream& stream) {
  uint8_t block[ID3V1TagSize];
  const int64_t from = ReadTagBlock(stream, block);
  // Uses the same block and the same two tests as LoadFromStream, so a tag that can be loaded is
  // overwritten and not doubled. This includes a stream shorter than 128 bytes that begins with
  // "TAG": it is overwritten from offset 0 and grows to 128 bytes.
  return StartsWith(block, kTagMarker) && !IsApeMarkerAt(stream, from) ? from : stream.Size();
}

// Bytes before the first zero byte of a field.
size_t FieldLength(const uint8_t* data, size_t size) {
  // A text that fills its field has no terminating zero, so the search is bounded by the field
  // size; bytes behind the first zero are ignored.
  const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  return zero ? size_t(zero - data) : size;
}

// Lyrics3 content is ISO-8859-1, as other readers take it. Text that ISO-8859-1 cannot hold is
// stored as UTF-8 (the format has no encoding mark), so content that is valid UTF-8 beyond ASCII is
// read as UTF-8, everything else one character per byte.
rtl::String DecodeLyricsText(const uint8_t* data, size_t count) {
  const bool ascii = std::all_of(data, data + count, [](uint8_t b) { return b < 0x80; });
  if (!ascii) {
    if (auto utf8 = rtl::Utf8DecodeStrict(std::string_view(reinterpret_cast<const char*>(data), count)))
      return *utf8;
  }
  return rtl::Latin1Decode(data, count);
}

// The inverse of DecodeLyricsText: ISO-8859-1 where it holds the text and its bytes do not read as
// UTF-8, else UTF-8, so that every text reads back as written.
std::string EncodeLyricsText(std::u16string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c <= 0xFF; })) {
    std::string latin1 = rtl::Latin1Encode(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(latin1.data());
    // The trial decode catches Latin-1 bytes that happen to form valid UTF-8. The two characters
    // U+00C3 U+00A9 would be stored as C3 A9 and come back as the single character U+00E9, so they
    // are written as UTF-8 instead. A lone U+00E9 is the byte E9, which is not valid UTF-8, and
    // stays Latin-1.
    if (DecodeLyricsText(bytes, latin1.size()) == text) return latin1;
  }
  return rtl::Utf8Encode(text);
}

// Writes the text without a terminator or padding, so `dest` must already be zeroed; BuildBlock
// sees to that. A text that is too long is cut at `size` bytes.
void EncodeField(std::u16string_view text, bool ansi, uint8_t* dest, size_t size) {
  if (ansi) {
    const std::string bytes = rtl::AnsiEncode(text);
    std::memcpy(dest, bytes.data(), std::min(size, bytes.size()));
  } else {
    // Keeps the low byte alone: U+0141 is stored as 0x41, the letter "A".
    for (size_t i = 0; i < size && i < text.size(); ++i) dest[i] = static_cast<uint8_t>(text[i] & 0xFF);
  }
}

void WriteNumber(uint32_t value, uint8_t* buffer, size_t digits) {
  const std::string text = std::to_string(value);
  // Refused before the buffer is touched. A number cut to fit would state a wrong length, and a
  // reader would look for the next field in the wrong place. With 5 digits, 123 becomes "00123"
  // and 100000 throws.
  if (text.size() > digits) throw rtl::EConvertError(u"Number too large for a Lyrics3 size field");
  std::memset(buffer, '0', digits);
  std::memcpy(buffer + digits - text.size(), text.data(), text.size());
}

void Append(rtl::Bytes& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

}  // namespace

// Works backwards from `end`: the last 15 bytes give the digits and the end marker, the digits
// give the start, and the start must hold "LYRICSBEGIN". `counted` is set on success alone, so
// callers test the result before using it.
int64_t FindLyrics3Block(rtl::TStream& stream, int64_t end, uint32_t& counted) {
  // The smallest block is 26 bytes, the begin marker and the trailer; this check also keeps the
  // trailer position from going negative.
  if (end < Lyrics3TrailerSize + kLyricsBeginSize) return -1;
  uint8_t trailer[Lyrics3TrailerSize];
  if (!ReadAt(stream, end - Lyrics3TrailerSize, trailer, Lyrics3TrailerSize)) return -1;
  if (!StartsWith(trailer + 6, kLyricsEnd)) return -1;
  uint32_t n = 0;
  // The stated size includes "LYRICSBEGIN" itself, so a value below 11 cannot be right.
  // LoadLyricsTag relies on this when it starts reading fields at offset 11.
  if (!ParseDigits(trailer, 6, n) || n < uint32_t(kLyricsBeginSize)) return -1;
  const int64_t start = end - Lyrics3TrailerSize - int64_t(n);
  if (start < 0) return -1;
  uint8_t begin[kLyricsBeginSize];
  if (!ReadAt(stream, start, begin, kLyricsBeginSize) || !StartsWith(begin, kLyricsBegin)) return -1;
  counted = n;
  return start;
}

bool ID3v1DefaultTrimText = true;
bool ID3v1DefaultTreatUnknownGenresAsOther = false;
bool ID3v1DefaultReturnANSIText = true;
bool ID3v1DefaultSetANSIText = true;

rtl::String ID3GenreDataToString(uint8_t index) {
  if (index < ID3GenreCount) return rtl::String(ID3Genres[index]);
  if (index == 255) return {};
  // Gives a number text such as "200", which ID3GenreStringToData turns back into the same byte,
  // so a genre outside the table survives a load and a save.
  return rtl::IntToStr(index);
}

rtl::String ID3GenreDataToStringOther(uint8_t index) {
  if (index < ID3GenreCount) return rtl::String(ID3Genres[index]);
  // Covers 255 as well: a tag without a genre loads as "Other" in this mode, and a later save
  // stores 12 instead of 255.
  return rtl::String(ID3Genres[kGenreOther]);
}

uint8_t ID3GenreStringToData(std::u16string_view text) {
  int32_t number = 0;
  if (rtl::TryStrToInt(text, number)) {
    // The number is not checked against the table: "200" gives 200 although no name exists for it,
    // and "255" gives the byte that means no genre.
    if (number >= 0) return static_cast<uint8_t>(number & 0xFF);
    return kGenreOther;
  }
  const std::u16string_view name = text == u"Psychadelic" ? std::u16string_view(u"Psychedelic") : text;
  for (int i = 0; i < ID3GenreCount; ++i)
    if (ID3Genres[i] == name) return static_cast<uint8_t>(i);
  // An empty text ends here too, which is why BuildBlock handles an empty Genre before calling.
  return kGenreOther;
}

// ---------------------------------------------------------------------------------------------
// TID3v1Tag

TID3v1Tag::TID3v1Tag()
    : TrimText(ID3v1DefaultTrimText),
      TreatUnknownGenresAsOther(ID3v1DefaultTreatUnknownGenresAsOther),
      ReturnANSIText(ID3v1DefaultReturnANSIText),
      SetANSIText(ID3v1DefaultSetANSIText) {
  Clear();
}

// LoadGuard is left alone along with the options, so a save after Clear is still checked against
// what the last load saw.
void TID3v1Tag::Clear() {
  SourceFileName.clear();
  Title.clear();
  Artist.clear();
  Album.clear();
  Year.clear();
  Comment.clear();
  Genre.clear();
  TrackString.clear();
  Loaded = false;
  Revision1 = false;
  Track = 0;
  // Destroys the fields, so pointers obtained from AddLyricsFrame or FindLyricsFrame must not be
  // used after a Clear, a load or an Assign from another tag.
  LyricsFrames.clear();
  FLyricsTagSize = 0;
  FFileSize = 0;
}

bool TID3v1Tag::Assign(const TID3v1Tag& source) {
  // Without this test, Clear would empty the source before it is copied.
  if (&source == this) return true;
  Clear();
  SourceFileName = source.SourceFileName;
  Loaded = source.Loaded;
  LoadGuard = source.LoadGuard;
  Revision1 = source.Revision1;
  Title = source.Title;
  Artist = source.Artist;
  Album = source.Album;
  Year = source.Year;
  Comment = source.Comment;
  Track = source.Track;
  Genre = source.Genre;
  // The fields are copied one by one because each tag owns its own; changing them in one tag
  // leaves the other as it is.
  for (const auto& frame : source.LyricsFrames) LyricsFrames.push_back(std::make_unique<TID3LyricsFrame>(*frame));
  LyricsHasTimeStamp = source.LyricsHasTimeStamp;
  InhibitTracksForRandomSelection = source.InhibitTracksForRandomSelection;
  return true;
}

// Returns before changing a field when the marker is missing. The texts stand at fixed offsets:
// title 3, artist 33, album 63, year 93, comment 97, and the genre byte is the last, 127.
bool TID3v1Tag::ParseBlock(const uint8_t* block) {
  if (!StartsWith(block, kTagMarker)) return false;
  auto text = [&](size_t offset, size_t size) {
    // The text is cut at the first zero before decoding, so leftovers behind it, and the track
    // byte behind a short comment, do not get into the text.
    const size_t n = FieldLength(block + offset, size);
    rtl::String s = ReturnANSIText ? rtl::AnsiDecode(block + offset, n) : rtl::Latin1Decode(block + offset, n);
    return TrimText ? rtl::Trim(s) : s;
  };
  Title = text(3, 30);
  Artist = text(33, 30);
  Album = text(63, 30);
  Year = text(93, 4);
  Comment = text(97, 30);
  Genre = TreatUnknownGenresAsOther ? ID3GenreDataToStringOther(block[127]) : ID3GenreDataToString(block[127]);
  if (TrimText) Genre = rtl::Trim(Genre);
  // Byte 125 is byte 28 of the comment (97 + 28). When it is zero, byte 126 is the track: 0
  // followed by 7 gives track 7. When it is not, the comment runs through both bytes and there is
  // no track. A zero track byte still counts as ID3v1.1 and gives the text "0".
  if (block[125] == 0) {
    Track = block[126];
    TrackString = rtl::IntToStr(Track);
    Revision1 = true;
  } else {
    Track = 0;
    TrackString.clear();
    Revision1 = false;
  }
  return true;
}

int TID3v1Tag::LoadFromStream(rtl::TStream& tagStream) {
  Loaded = false;
  Clear();
  try {
    FFileSize = tagStream.Size();
    uint8_t block[ID3V1TagSize];
    const int64_t from = ReadTagBlock(tagStream, block);
    if (IsApeMarkerAt(tagStream, from) || !ParseBlock(block)) return ID3V1LIBRARY_ERROR;
    // Must follow ParseBlock, because Lyrics3 texts replace the texts it has just set. The result
    // is ignored: a tag without Lyrics3 fields is still a successful load. A stream of 128 bytes
    // or fewer has no room in front of the tag.
    if (FFileSize > ID3V1TagSize) LoadLyricsTag(tagStream);
    Loaded = true;
    return ID3V1LIBRARY_SUCCESS;
  } catch (...) {
    // An exception may come after some texts were set; clearing them keeps a failed load from
    // leaving half a tag.
    Clear();
    return ID3V1LIBRARY_ERROR_READING_FILE;
  }
}

int TID3v1Tag::LoadFromFile(std::u16string_view fileName) {
  Clear();
  if (!rtl::FileExists(fileName)) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  try {
    rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return LoadFromFile(fileName, file);
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int TID3v1Tag::LoadFromFile(std::u16string_view fileName, rtl::TStream& file) {
  try {
    file.SetPosition(0);
    const int result = LoadFromStream(file);
    // Set after the load, because LoadFromStream clears the name along with the other fields.
    if (result == ID3V1LIBRARY_SUCCESS) SourceFileName = rtl::String(fileName);
    return result;
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int TID3v1Tag::LoadFromMemory(const void* memoryAddress, int64_t memorySize) {
  if (memoryAddress == nullptr || memorySize <= 0) return ID3V1LIBRARY_ERROR;
  try {
    rtl::TMemoryStream stream;
    // The loader looks at the last 128 bytes of a stream. Copying no more than 128 makes that the
    // block at `memoryAddress`, even when the caller's memory is larger; it also means that no
    // Lyrics3 block is looked for.
    stream.WriteBuffer(memoryAddress, std::min<int64_t>(memorySize, ID3V1TagSize));
    return LoadFromStream(stream);
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

// The track text a load of `block` gives: the track byte's number when the comment left room for it
// (so "0" for a tag without a track number), else empty.
uint8_t ID3v1TrackByteOf(const rtl::String& text) {
  // "5/9" is cut to "5"; without a slash, find gives npos and the whole text is used. The number
  // is parsed with 64 bits so that the range test sees its real size: "300" gives 0, not the 44 of
  // its low byte.
  const int64_t number = rtl::StrToInt64Def(rtl::Trim(text.substr(0, text.find(u'/'))), 0);
  return number >= 1 && number <= 255 ? uint8_t(number) : 0;
}

// Applies the same test of byte 125 as ParseBlock, so the track text after a save equals the one a
// reload would give.
rtl::String TID3v1Tag::WrittenTrackString(const std::array<uint8_t, ID3V1TagSize>& block) {
  return block[125] == 0 ? rtl::IntToStr(block[126]) : rtl::String();
}

std::array<uint8_t, ID3V1TagSize> TID3v1Tag::BuildBlock() const {
  // Starts zero-filled: this pads short texts, and it lets byte 125 tell below whether the comment
  // left room for the track.
  std::array<uint8_t, ID3V1TagSize> block{};
  std::memcpy(block.data(), kTagMarker, 3);
  EncodeField(Title, SetANSIText, block.data() + 3, 30);
  EncodeField(Artist, SetANSIText, block.data() + 33, 30);
  EncodeField(Album, SetANSIText, block.data() + 63, 30);
  EncodeField(Year, SetANSIText, block.data() + 93, 4);
  EncodeField(Comment, SetANSIText, block.data() + 97, 30);
  // No genre is byte 255, which loading reads back as no genre; a name the table lacks is "Other".
  block[127] = Genre.empty() ? kGenreNone : ID3GenreStringToData(Genre);
  // Must come after the comment is encoded. A comment of up to 28 bytes leaves byte 125 zero and
  // the track is stored; with 29 or 30 bytes the comment wins and the track is not written.
  if (block[125] == 0) block[126] = Track;
  return block;
}

int TID3v1Tag::SaveToStream(rtl::TStream& tagStream) {
  // No code of this format tells "changed since the load": the refusal is "cannot open".
  if (const int refused =
          LoadGuard.Refusal(tagStream, ID3V1LIBRARY_ERROR_OPENING_FILE, ID3V1LIBRARY_ERROR_OPENING_FILE))
    return refused;
  // The position is found in its own try block so that a stream that cannot be read gives the
  // reading code, not the writing code.
  int64_t position = 0;
  try {
    position = TagWritePosition(tagStream);
  } catch (...) {
    return ID3V1LIBRARY_ERROR_READING_FILE;
  }
  // Stays -1 until the size is known, so that a failure before that point does not lead to a cut.
  int64_t oldSize = -1;
  try {
    const auto block = BuildBlock();
    oldSize = tagStream.Size();
    tagStream.Seek(position, rtl::soBeginning);
    tagStream.WriteBuffer(block.data(), ID3V1TagSize);
    // Updated after the write has succeeded; a failed save leaves the text as it was.
    TrackString = WrittenTrackString(block);
    return ID3V1LIBRARY_SUCCESS;
  } catch (...) {
    // An append that stopped part-way (a full disk) is cut off again; overwriting the old block
    // takes no new room.
    try {
      if (oldSize >= 0 && tagStream.Size() > oldSize) tagStream.SetSize(oldSize);
    } catch (...) {
    }
    return ID3V1LIBRARY_ERROR_WRITING_FILE;
  }
}

int TID3v1Tag::SaveToFile(std::u16string_view fileName, bool writeLyricsTag) {
  // Without Lyrics3 the stream save below checks the file through its own hold of it; a killed
  // save's write-back into it is settled before that hold.
  if (!writeLyricsTag && !rtl::TLoadGuard::SettleBeforeSave(rtl::String(fileName))) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  if (writeLyricsTag) {
    // This branch does not call SaveToStream, which makes the check for the other one, so the file
    // is checked here before anything is rebuilt.
    if (const int refused =
            LoadGuard.Refusal(rtl::String(fileName), ID3V1LIBRARY_ERROR_OPENING_FILE, ID3V1LIBRARY_ERROR_OPENING_FILE))
      return refused;
  }
  int result = ID3V1LIBRARY_ERROR;
  if (!writeLyricsTag) {
    std::unique_ptr<rtl::TFileStream> file;
    try {
      if (rtl::FileExists(fileName))
        file = std::make_unique<rtl::TFileStream>(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
      else
        file = std::make_unique<rtl::TFileStream>(fileName, rtl::fmCreate);
    } catch (...) {
      return ID3V1LIBRARY_ERROR_OPENING_FILE;
    }
    result = SaveToStream(*file);
  } else {
    // The old tag area is replaced as a whole: the file is rebuilt beside the original, so that a
    // failure part-way leaves the original with its old tags.
    std::unique_ptr<rtl::TFileStream> source;
    // Declared after `source`, so it is destroyed first, while the stream it was given still
    // exists.
    std::unique_ptr<rtl::TSafeFileReplace> replacement;
    // The number of bytes copied in front of the new blocks: everything up to the old tag area,
    // the whole file when it has no tag, and 0 when the file does not exist yet.
    int64_t keep = 0;
    try {
      if (rtl::FileExists(fileName)) {
        source = std::make_unique<rtl::TFileStream>(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        const int64_t start = FindTagAreaStart(*source);
        keep = start >= 0 ? start : source->Size();
      }
      replacement = std::make_unique<rtl::TSafeFileReplace>(fileName, u".tmp", source.get());
    } catch (...) {
      return ID3V1LIBRARY_ERROR_OPENING_FILE;
    }
    try {
      rtl::TStream& out = replacement->Stream();
      if (source) {
        source->Seek(0, rtl::soBeginning);
        out.CopyFrom(*source, keep);
      }
      // The copy no longer has its ID3v1 block, so the Lyrics3 block can go at its very end. A
      // failure comes back as a code, and the replacement is then not committed.
      result = LyricsTagSaveToStream(out);
      if (result == ID3V1LIBRARY_SUCCESS) {
        // The new tag goes right behind the new Lyrics3 block, whatever bytes the lyrics end with.
        const auto block = BuildBlock();
        out.Seek(0, rtl::soEnd);
        out.WriteBuffer(block.data(), ID3V1TagSize);
        // Committed once both blocks are written, so the original is not replaced by a file that
        // lacks its tag.
        replacement->Commit();
        TrackString = WrittenTrackString(block);
      }
    } catch (...) {
      result = ID3V1LIBRARY_ERROR_WRITING_FILE;
    }
  }
  if (result == ID3V1LIBRARY_SUCCESS) SourceFileName = rtl::String(fileName);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Lyrics3 v2

TID3LyricsFrame* TID3v1Tag::AddLyricsFrame(std::u16string_view id) {
  // The tag keeps ownership of the returned field. The pointer stays valid when more fields are
  // added, because the vector holds pointers and not the fields themselves. `id` is not checked
  // here; BuildLyricsBlock refuses one without 3 characters once the field has content.
  try {
    auto frame = std::make_unique<TID3LyricsFrame>();
    frame->ID = rtl::String(id);
    LyricsFrames.push_back(std::move(frame));
    return LyricsFrames.back().get();
  } catch (...) {
    return nullptr;
  }
}

bool TID3v1Tag::DeleteLyricsFrame(int index) {
  if (index < 0 || index >= static_cast<int>(LyricsFrames.size())) return false;
  // Later fields move down by one index, and pointers to the deleted field become invalid.
  LyricsFrames.erase(LyricsFrames.begin() + index);
  return true;
}

TID3LyricsFrame* TID3v1Tag::FindLyricsFrame(std::u16string_view id) const {
  for (const auto& frame : LyricsFrames)
    if (frame->ID == id) return frame.get();
  return nullptr;
}

rtl::String TID3v1Tag::GetLyrics() const {
  for (auto it = LyricsFrames.rbegin(); it != LyricsFrames.rend(); ++it)
    if ((*it)->ID == u"LYR") return (*it)->Data;
  return {};
}

void TID3v1Tag::SetLyrics(std::u16string_view text) {
  for (size_t i = 0; i < LyricsFrames.size(); ++i) {
    if (LyricsFrames[i]->ID != u"LYR") continue;
    if (text.empty())
      DeleteLyricsFrame(static_cast<int>(i));
    else
      LyricsFrames[i]->Data = rtl::String(text);
    // Leaving at once changes the first "LYR" field alone, and makes the deletion inside the loop
    // sound, since `i` is not used again after the fields have shifted.
    return;
  }
  if (!text.empty()) {
    if (TID3LyricsFrame* frame = AddLyricsFrame(u"LYR")) frame->Data = rtl::String(text);
  }
}

// Works in two passes: all fields are first read into a local list, and the tag is changed after
// the last one has passed its checks.
int TID3v1Tag::LoadLyricsTag(rtl::TStream& tagStream) {
  const int64_t size = tagStream.Size();
  if (size < ID3V1TagSize) return ID3V1LIBRARY_ERROR;
  uint32_t counted = 0;
  const int64_t start = FindLyrics3Block(tagStream, size - ID3V1TagSize, counted);
  if (start < 0) return ID3V1LIBRARY_ERROR;
  // Six digits limit `counted` to 999999, so a damaged size cannot ask for a huge buffer. The 15
  // trailer bytes are not part of it.
  rtl::Bytes block(counted);
  if (!ReadAt(tagStream, start, block.data(), counted)) return ID3V1LIBRARY_ERROR;

  // Every field must lie inside the block; a damaged block is ignored as a whole.
  std::vector<TID3LyricsFrame> fields;
  size_t pos = kLyricsBeginSize;
  while (pos < counted) {
    if (counted - pos < size_t(kFieldHeaderSize)) return ID3V1LIBRARY_ERROR;
    uint32_t length = 0;
    if (!ParseDigits(block.data() + pos + 3, 5, length)) return ID3V1LIBRARY_ERROR;
    // Compared with the room left, not by adding to `pos`; the test for 8 remaining bytes above
    // keeps this subtraction from wrapping. With a counted size of 30 and a field at 11, the
    // content may have at most 30 - 11 - 8 = 11 bytes.
    if (length > counted - pos - kFieldHeaderSize) return ID3V1LIBRARY_ERROR;
    TID3LyricsFrame field;
    field.ID = rtl::Latin1Decode(block.data() + pos, 3);
    field.Data = DecodeLyricsText(block.data() + pos + kFieldHeaderSize, length);
    fields.push_back(std::move(field));
    pos += kFieldHeaderSize + length;
  }

  FLyricsTagSize = counted + Lyrics3TrailerSize;
  for (auto& field : fields) {
    // An extended text replaces the tag's text only when it extends it.
    auto extend = [&](rtl::String& text) {
      // The field must contain the tag's text, not merely differ from it: a title cut to "Long
      // Tit" becomes "Long Title", an unrelated title stays, and an empty one is not filled in.
      if (!text.empty() && rtl::Pos(text, field.Data) > 0) text = field.Data;
    };
    if (field.ID == u"IND") {
      // The first character tells whether lyrics are present and is not needed here. "110" sets
      // the time stamp flag and clears the other; a character that is absent counts as not set.
      LyricsHasTimeStamp = field.Data.size() > 1 && field.Data[1] == u'1';
      InhibitTracksForRandomSelection = field.Data.size() > 2 && field.Data[2] == u'1';
    } else if (field.ID == u"EAL") {
      extend(Album);
    } else if (field.ID == u"EAR") {
      extend(Artist);
    } else if (field.ID == u"ETT") {
      extend(Title);
    }
    // The field is moved away here, so this must stay behind the uses of its ID and Data. "IND" is
    // kept in the list as well, though a save writes its own.
    LyricsFrames.push_back(std::make_unique<TID3LyricsFrame>(std::move(field)));
  }
  // A block without fields is well formed but still gives the error code; LyricsSize then reports
  // its 26 bytes.
  return fields.empty() ? ID3V1LIBRARY_ERROR : ID3V1LIBRARY_SUCCESS;
}

rtl::Bytes TID3v1Tag::BuildLyricsBlock() const {
  rtl::Bytes out;
  Append(out, kLyricsBegin);
  Append(out, kLyricsIndications);
  out.push_back(FindLyricsFrame(u"LYR") ? '1' : '0');
  out.push_back(LyricsHasTimeStamp ? '1' : '0');
  out.push_back(InhibitTracksForRandomSelection ? '1' : '0');
  for (const auto& frame : LyricsFrames) {
    // "IND" has already been written above from the current flags; copying the loaded one would
    // put a second, perhaps outdated, field in the block.
    if (frame->ID == u"IND" || frame->Data.empty()) continue;
    if (frame->ID.size() != 3) throw rtl::EConvertError(u"Lyrics3 field identifiers have 3 characters");
    // For these three identifiers the tag's own text is written, so an album edited after loading
    // is stored in full. The field's Data merely decides, by not being empty, that the field is
    // written at all.
    const rtl::String& content = frame->ID == u"EAL"   ? Album
                                 : frame->ID == u"EAR" ? Artist
                                 : frame->ID == u"ETT" ? Title
                                                       : frame->Data;
    const std::string id = rtl::Latin1Encode(frame->ID);
    const std::string bytes = EncodeLyricsText(content);
    // The limit applies to encoded bytes, not characters: text stored as UTF-8 can be too long
    // with fewer than 99999 characters.
    if (bytes.size() > Lyrics3MaxFieldSize) throw rtl::EConvertError(u"Lyrics3 field too long");
    out.insert(out.end(), id.begin(), id.end());
    uint8_t digits[5];
    NumberToFieldSize(static_cast<uint32_t>(bytes.size()), digits);
    out.insert(out.end(), digits, digits + 5);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // Measured before the trailer is appended, because the stated size runs from "LYRICSBEGIN" to
  // the last field. With no field but "IND" it is 11 + 8 + 3 = 22, written as "000022", and the
  // whole block has 37 bytes.
  if (out.size() > Lyrics3MaxTagSize) throw rtl::EConvertError(u"Lyrics3 block too long");
  uint8_t digits[6];
  NumberToTagSize(static_cast<uint32_t>(out.size()), digits);
  out.insert(out.end(), digits, digits + 6);
  Append(out, kLyricsEnd);
  return out;
}

int TID3v1Tag::LyricsTagSaveToStream(rtl::TStream& tagStream) {
  try {
    // Built before the stream is touched: a field that cannot be written throws here, while the
    // old block is still in place.
    const rtl::Bytes block = BuildLyricsBlock();
    uint32_t counted = 0;
    // Looks for a block that ends at the last byte of the stream; one that still has an ID3v1
    // block behind it is not found.
    const int64_t old = FindLyrics3Block(tagStream, tagStream.Size(), counted);
    if (old >= 0) tagStream.SetSize(old);
    tagStream.Seek(0, rtl::soEnd);
    tagStream.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    return ID3V1LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

// ---------------------------------------------------------------------------------------------
// Removal

namespace {

int RemoveTagArea(rtl::TStream& stream) {
  // Unlike loading, this needs a full 128-byte block, so a shorter stream is left uncut even if it
  // begins with "TAG". Exceptions pass on to the two callers, which turn them into 0xFFFF.
  const int64_t start = FindTagAreaStart(stream);
  if (start < 0) return ID3V1LIBRARY_ERROR;
  stream.SetSize(start);
  return ID3V1LIBRARY_SUCCESS;
}

}  // namespace

int RemoveID3v1TagFromFile(std::u16string_view fileName) {
  if (!rtl::FileExists(fileName)) return ID3V1LIBRARY_ERROR;
  // The cut is made in place: a killed save's write-back into the file is settled first.
  if (!rtl::TLoadGuard::SettleBeforeSave(rtl::String(fileName))) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  std::unique_ptr<rtl::TFileStream> file;
  try {
    file = std::make_unique<rtl::TFileStream>(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
  } catch (...) {
    return ID3V1LIBRARY_ERROR_OPENING_FILE;
  }
  try {
    return RemoveTagArea(*file);
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int RemoveID3v1TagFromStream(rtl::TStream& stream) {
  try {
    return RemoveTagArea(stream);
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

void NumberToFieldSize(uint32_t value, uint8_t* buffer) { WriteNumber(value, buffer, 5); }
void NumberToTagSize(uint32_t value, uint8_t* buffer) { WriteNumber(value, buffer, 6); }

}  // namespace tags::id3
