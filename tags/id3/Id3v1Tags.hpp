// The ID3v1/ID3v1.1 tag at the end of an audio file, the Lyrics3 v2 block that may stand in front of
// it, the genre table of 192 names and the conversions between genre numbers and names.
//
// Layout at the end of a file:  ... audio ... ["LYRICSBEGIN" fields size "LYRICS200"] "TAG" (128 bytes)
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/LoadGuard.hpp"

namespace tags::id3 {

// ---------------------------------------------------------------------------------------------
// Genres.

// The ID3v1 genre table: index 0 "Blues" to 191 "Psybient".
inline constexpr int ID3GenreCount = 192;
extern const std::array<std::u16string_view, ID3GenreCount> ID3Genres;

// 0..191 the table name; 255 an empty text; 192..254 the number as decimal text.
rtl::String ID3GenreDataToString(uint8_t index);
// 0..191 the table name; any other value "Other".
rtl::String ID3GenreDataToStringOther(uint8_t index);
// A non-negative decimal number gives its low 8 bits ("300" gives 44). Otherwise the name is looked up
// in the table exactly (letter case counts), the misspelling "Psychadelic" standing for "Psychedelic";
// an unknown name, an empty text and a negative number give 12 ("Other").
uint8_t ID3GenreStringToData(std::u16string_view text);

// ---------------------------------------------------------------------------------------------
// Result codes of the loaders, savers and removers.
inline constexpr int ID3V1LIBRARY_SUCCESS = 0;
inline constexpr int ID3V1LIBRARY_ERROR_OPENING_FILE = 3;  // file missing, or cannot be opened/created
inline constexpr int ID3V1LIBRARY_ERROR_READING_FILE = 4;
inline constexpr int ID3V1LIBRARY_ERROR_WRITING_FILE = 5;
inline constexpr int ID3V1LIBRARY_ERROR = 0xFFFF;  // no tag, or an unexpected failure

inline constexpr int ID3V1TagSize = 128;
// A Lyrics3 v2 block ends with 6 size digits and "LYRICS200"; its counted size N runs from
// "LYRICSBEGIN" through the last field, so the whole block is N + 15 bytes.
inline constexpr int Lyrics3TrailerSize = 15;
// Largest numbers the 5-digit field lengths and the 6-digit block size can state.
inline constexpr uint32_t Lyrics3MaxFieldSize = 99999;
inline constexpr uint32_t Lyrics3MaxTagSize = 999999;

// Module-wide defaults, copied into every new TID3v1Tag.
extern bool ID3v1DefaultTrimText;                    // true
extern bool ID3v1DefaultTreatUnknownGenresAsOther;   // false
extern bool ID3v1DefaultReturnANSIText;              // true
extern bool ID3v1DefaultSetANSIText;                 // true

// One Lyrics3 v2 field: a 3-character identifier and its content.
class TID3LyricsFrame {
public:
  rtl::String ID;
  rtl::String Data;
};

// The track byte for a track-number text: the number of "5" or "5/9"; a number the byte cannot hold
// (outside 1 to 255) and a text that is no number give 0, no track.
uint8_t ID3v1TrackByteOf(const rtl::String& text);

class TID3v1Tag {
public:
  TID3v1Tag();
  ~TID3v1Tag() = default;
  TID3v1Tag(const TID3v1Tag&) = delete;
  TID3v1Tag& operator=(const TID3v1Tag&) = delete;

  // Size of the Lyrics3 v2 block found in front of the tag (N + 15); 0 when none.
  uint32_t LyricsSize() const { return FLyricsTagSize; }
  // Size of the stream loaded from.
  int64_t FileSize() const { return FFileSize; }

  rtl::String SourceFileName;
  bool Loaded = false;
  // What the load of the file saw (set by the tag model, copied by Assign): a save into that file
  // is refused when the load did not read it whole or another program changed it since.
  rtl::TLoadGuard LoadGuard;
  bool Revision1 = false;  // ID3v1.1: comment byte 28 is zero and byte 29 holds the track
  rtl::String Title, Artist, Album;
  rtl::String Year;
  rtl::String Comment;
  uint8_t Track = 0;
  rtl::String TrackString;  // Track as decimal text after a load or a save; empty when the tag has no track
  rtl::String Genre;
  std::vector<std::unique_ptr<TID3LyricsFrame>> LyricsFrames;
  bool LyricsHasTimeStamp = false;
  bool InhibitTracksForRandomSelection = false;
  bool TrimText = true;
  bool TreatUnknownGenresAsOther = false;
  bool ReturnANSIText = true;  // decode texts as Windows-1252, else one byte per character
  bool SetANSIText = true;     // encode texts as Windows-1252, else the low byte of each character

  // Empties every text, the track, the Lyrics3 fields and sizes; keeps the options and the two
  // Lyrics3 indication flags.
  void Clear();
  // Copies the file name, Loaded, Revision1, the texts, Track, Genre, the Lyrics3 fields and flags.
  bool Assign(const TID3v1Tag& source);

  int LoadFromFile(std::u16string_view fileName);
  // The same from `file`, that file already open (read from its start; the caller keeps it).
  int LoadFromFile(std::u16string_view fileName, rtl::TStream& file);
  int LoadFromStream(rtl::TStream& tagStream);
  // Reads the 128-byte block that starts at `memoryAddress`; never reads past `memorySize` bytes (a
  // shorter block reads as if zero-filled). A null address or a size below 1 gives 0xFFFF.
  int LoadFromMemory(const void* memoryAddress, int64_t memorySize);
  // Overwrites the tag at the end of the file or appends one (creating the file when missing). With
  // `writeLyricsTag` the old ID3v1 and Lyrics3 blocks are replaced by a new Lyrics3 block and tag; the
  // file is then rebuilt through a temporary file, so a failure leaves it as it was.
  int SaveToFile(std::u16string_view fileName, bool writeLyricsTag);
  // Overwrites the "TAG" block at the end of the stream or appends one.
  int SaveToStream(rtl::TStream& tagStream);

  // Lyrics3 v2 fields.
  TID3LyricsFrame* AddLyricsFrame(std::u16string_view id);
  bool DeleteLyricsFrame(int index);
  TID3LyricsFrame* FindLyricsFrame(std::u16string_view id) const;  // exact, first match
  // The content of the last "LYR" field; empty when none.
  rtl::String GetLyrics() const;
  rtl::String Lyrics() const { return GetLyrics(); }
  // Sets the first "LYR" field (deletes it for an empty text), or adds one for a non-empty text.
  void SetLyrics(std::u16string_view text);

  // Reads the Lyrics3 v2 block that ends 128 bytes before the end of the stream: 0 when at least one
  // field was read, 0xFFFF otherwise. A damaged block (bad digits, sizes that point outside the stream
  // or past the block) is ignored as a whole and changes nothing.
  int LoadLyricsTag(rtl::TStream& tagStream);
  // Appends a new Lyrics3 v2 block at the end of the stream, first cutting off a Lyrics3 block that
  // ends the stream. 0 on success; 0xFFFF when a field is too long for the format, an identifier is
  // not 3 characters, or the stream fails (then nothing is appended when the block could not be built).
  int LyricsTagSaveToStream(rtl::TStream& tagStream);

private:
  // The 128-byte block of the current fields.
  std::array<uint8_t, ID3V1TagSize> BuildBlock() const;
  static rtl::String WrittenTrackString(const std::array<uint8_t, ID3V1TagSize>& block);
  // Decodes a 128-byte block; false when it does not start with "TAG".
  bool ParseBlock(const uint8_t* block);
  // The whole Lyrics3 block (from "LYRICSBEGIN" through "LYRICS200"); throws when it cannot be told.
  rtl::Bytes BuildLyricsBlock() const;

  uint32_t FLyricsTagSize = 0;
  int64_t FFileSize = 0;
};

// Cut the ID3v1 block at the end, together with a valid Lyrics3 v2 block in front of it. A
// "LYRICS200" marker without a matching block in front removes the ID3v1 block alone.
// 0 removed; 3 the file cannot be opened; 0xFFFF no "TAG" block, missing file or failure.
int RemoveID3v1TagFromFile(std::u16string_view fileName);
int RemoveID3v1TagFromStream(rtl::TStream& stream);

// The Lyrics3 v2 block whose "LYRICS200" ends at `end` (where an ID3v1 block starts): its start, or
// -1 when there is none there or its size digits do not lead to a "LYRICSBEGIN" inside the stream.
// `counted` gets the block's size as its digits tell it.
int64_t FindLyrics3Block(rtl::TStream& stream, int64_t end, uint32_t& counted);

// `value` as decimal text left-padded with '0' into 5 (field length) or 6 (block size) bytes; values
// too large for the digits are refused with EConvertError.
void NumberToFieldSize(uint32_t value, uint8_t* buffer);
void NumberToTagSize(uint32_t value, uint8_t* buffer);

}  // namespace tags::id3
