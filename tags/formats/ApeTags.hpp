// APE tags at the end of a file or stream: APEv1 (version 1000) and APEv2 (version 2000) are read,
// APEv2 with header and footer is written. The tag sits in front of an ID3v1 tag, and in front of a
// Lyrics3 v2 block that stands before an ID3v1 tag, when those are there; both are kept on a save.
//
// Layout (little-endian): [header 32] items [footer 32] [Lyrics3 v2] [ID3v1 128]. Header and footer:
// "APETAGEX", version, tag size (items + footer), item count, flags (bit 31 has header, bit 29 is
// header, bit 0 read-only), 8 reserved zero bytes. Item: value size, item flags (bits 1-2 type: 0
// text, 1 binary, 2 external locator, 3 reserved), key, 0x00, value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/LoadGuard.hpp"

namespace tags::formats {

// ffLocator: an item of type "external locator" (a link to data kept elsewhere, UTF-8 text); it is
// read and written back as it stands.
enum class TAPEv2FrameFormat : int32_t { ffUnknown = 0, ffText = 1, ffBinary = 2, ffLocator = 3 };
enum class TAPEv2PictureFormat : int32_t { pfUnknown = 0, pfJPEG = 1, pfPNG = 2, pfBMP = 3, pfGIF = 4 };

// Result codes of the APE operations.
enum : int {
  APEV2_SUCCESS = 0,
  APEV2_ERROR_NOTAG = 1,          // no "APETAGEX" footer where one is expected
  APEV2_ERROR_EMPTY = 2,          // nothing to write
  APEV2_ERROR_OPENFILE = 4,       // missing file or it cannot be opened
  APEV2_ERROR_WRITEFILE = 6,      // the file could not be written (it is left as it was)
  APEV2_ERROR_CORRUPT = 7,        // damaged item, or unexpected footer flags when writing
  APEV2_ERROR_VERSION = 8,        // version neither 1000 nor 2000
  APEV2_ERROR_FOOTER = 9,         // short or damaged footer (reserved bytes, tag size, missing header)
  APEV2_ERROR_EXCEPTION = 0xFFFF, // anything unexpected
};

class TAPEv2Tag;

// One item of the tag.
class TAPEv2Frame {
public:
  explicit TAPEv2Frame(TAPEv2Tag* parent);

  rtl::String Name;                                      // the key, case kept
  TAPEv2FrameFormat Format = TAPEv2FrameFormat::ffUnknown;
  rtl::TMemoryStream Stream;                             // the value bytes as stored (text: UTF-8)
  TAPEv2Tag* Parent = nullptr;                           // not owned
  bool AlreadyParsed = false;

  // Position in the parent's list, -1 when absent.
  int Index() const;

  // Binary items: "BINARY " and the byte-size text; otherwise (text and locator items) the value
  // decoded (UTF-8, falling back to the ANSI code page) and right-trimmed.
  rtl::String GetAsText();
  rtl::String GetAsTextANSI();
  bool SetAsText(const rtl::String& Text);
  // name CR LF value CR LF for each name=value entry.
  bool SetAsList(const rtl::TStrings& List);
  bool GetAsList(rtl::TStrings& List);
  bool IsCoverArt() const;
  // A text item of several values holds them separated by zero bytes (as mutagen and foobar2000
  // write them): the byte ranges of those values in `Stream`, empty ones left out (an item of
  // nothing but zero bytes is one empty value). Any other item, and a text item without a zero
  // byte, is one value: the whole stream.
  struct TValueRange {
    int64_t Offset = 0;
    int64_t Size = 0;
  };
  std::vector<TValueRange> ValueRanges() const;
  // The text of one of those values, decoded as GetAsText decodes a whole value; "" for a range
  // outside the stream.
  rtl::String GetValueAsText(const TValueRange& Range);
  void Clear();
  bool Assign(const TAPEv2Frame* APEv2Frame);

  // The value bytes (valid until the value changes).
  const uint8_t* Data() const { return Stream.Data(); }
  int64_t DataSize() { return Stream.Size(); }
  // The key bytes a save writes: the stored ones (below) while `Name` is unchanged, else `Name` in
  // UTF-8; upper-cased in the ASCII range when `upperCase` and the key is one APEv2 allows.
  std::string KeyToWrite(bool upperCase) const;

private:
  // An item read from a file keeps its key bytes as stored, written back while `Name` is the name
  // they were read as (a key in the ANSI code page stays so, a key APEv2 forbids stays as it was).
  std::string FStoredKey;
  rtl::String FStoredName;
  friend class TAPEv2Tag;
};

class TAPEv2Tag {
public:
  TAPEv2Tag();
  ~TAPEv2Tag();
  TAPEv2Tag(const TAPEv2Tag&) = delete;
  TAPEv2Tag& operator=(const TAPEv2Tag&) = delete;

  rtl::String FileName;
  bool Loaded = false;
  // What the load of the file saw (set by the tag model, copied by Assign): a save into that file
  // is refused when the load did not read it whole or another program changed it since.
  rtl::TLoadGuard LoadGuard;
  uint32_t Version = 0;
  uint32_t Flags = 0;
  uint32_t Size = 0;
  std::vector<std::unique_ptr<TAPEv2Frame>> Frames;
  bool UpperCaseFieldNamesToWrite = true;

  int64_t FileSize() const { return FFileSize; }

  void Clear();
  void DeleteAllFrames();
  int LoadFromFile(const rtl::String& FileName);
  // The same from `file`, that file already open (read from its start; the caller keeps it).
  int LoadFromFile(const rtl::String& FileName, rtl::TStream& File);
  int LoadFromStream(rtl::TStream& TagStream);
  // The file is rebuilt beside itself and renamed over the original, which stays untouched when
  // anything fails.
  int SaveToFile(const rtl::String& FileName);
  // Written in place; nothing is written unless the existing tag checks out.
  int SaveToStream(rtl::TStream& Stream);

  // The setters refuse keys the APEv2 format does not allow (`APEv2ValidKey`): AddFrame answers
  // null, the Add...Frame functions -1 and the Set...FrameText functions false. Items read from a
  // file or copied by Assign keep their keys as they are, and a save writes such an item's key as
  // the file held it (upper-cased, when `UpperCaseFieldNamesToWrite` says so, only if it is a key
  // APEv2 allows).
  TAPEv2Frame* AddFrame(const rtl::String& Name);
  int AddTextFrame(const rtl::String& Name, const rtl::String& Text);
  int AddBinaryFrame(const rtl::String& Name, rtl::TStream& BinaryStream, int64_t DataSize);
  bool DeleteFrame(int FrameIndex);
  bool DeleteFrameByName(const rtl::String& Name);
  int FrameExists(const rtl::String& Name) const;     // exact, case-sensitive
  int FrameTypeCount(const rtl::String& Name) const;  // case-insensitive
  int Count() const { return static_cast<int>(Frames.size()); }
  bool SetTextFrameText(const rtl::String& Name, const rtl::String& Text);
  bool SetListFrameText(const rtl::String& Name, const rtl::TStrings& List);
  rtl::String ReadFrameByNameAsText(const rtl::String& Name);
  bool ReadFrameByNameAsList(const rtl::String& Name, rtl::TStrings& List);
  void RemoveEmptyFrames();
  void ReSetAlreadyParsedState();
  int64_t CalculateTotalFramesSize() const;
  int64_t CalculateTagSize() const;

  void DeleteAllCoverArts();
  int CoverArtCount() const;
  int GetFrameIndexOfCoverArtIndex(int CoverArtIndex) const;
  // The value is the description (UTF-8), 0x00, then the whole picture stream from its start.
  int AddCoverArtFrame(const rtl::String& Name, rtl::TStream* PictureStream, const rtl::String& Description);
  bool SetCoverArtFrame(int Index, rtl::TStream* PictureStream, const rtl::String& Description);
  bool GetCoverArtFromFrame(int Index, rtl::TStream& PictureStream, TAPEv2PictureFormat& PictureFormat,
                            rtl::String& Description);
  bool GetCoverArtInfo(int Index, TAPEv2PictureFormat& PictureFormat, rtl::String& Description);
  // Pointers into the item's value, valid while the value is unchanged.
  bool GetCoverArtInfoPointer(int Index, TAPEv2PictureFormat& PictureFormat, const void*& Description,
                              const void*& Data, int64_t& DataSize);
  bool Assign(const TAPEv2Tag& Source);

private:
  // Keys are unique in an APEv2 tag: before a save, a picture item whose key an item before it has
  // (letter case aside) takes the first free key of its family (APEv2FreeKey): "Cover Art (Front 2)"
  // beside "Cover Art (Front)". Text items keep their keys.
  void GiveEachPictureItsOwnKey();

  int64_t FFileSize = 0;
  bool FCheckKeys = true;  // off while items are read from a file or copied
  friend struct TKeysAsTheyStand;
};

// An APEv2 item key: 2 to 255 characters from 0x20 to 0x7E, and none of "ID3", "TAG", "OggS" and
// "MP+" (letters compared without case).
bool APEv2ValidKey(std::u16string_view Key);

// Picture item keys name the picture's type: "Cover Art (Front)", "Cover Art (Back)", ... for the 21
// picture types of ID3v2 (0 "Other" to 20 "Publisher Logotype"); a further picture of a type is
// "Cover Art (Front 2)", "Cover Art (Front 3)" and so on. APEv2PictureKey gives a type's first key
// ("Cover Art (Other)" for a type beyond 20); APEv2PictureTypeOfKey the type a key names (numbered
// or not, letter case aside), -1 for a key that names none.
rtl::String APEv2PictureKey(uint32_t PictureType);
int APEv2PictureTypeOfKey(std::u16string_view Key);
// The first key of `Key`'s family that `Taken` does not hold: `Key` itself, then the numbered keys
// of its picture type (for a picture key) or `Key` followed by " 2", " 3", ... (for any other key).
rtl::String APEv2FreeKey(const rtl::String& Key, const std::function<bool(const rtl::String&)>& Taken);
// The first key of a picture key's family, its number dropped ("Cover Art (Front)" of "Cover Art
// (Front 2)"); any other key as it is.
rtl::String APEv2PictureKeyFamily(const rtl::String& Key);

// True when the 8 bytes at the stream's position are "APETAGEX"; the stream stands behind them.
bool APEv2ValidTag(rtl::TStream& Stream);
// Cut the tag (header, items, footer) and keep what followed it (Lyrics3 v2, ID3v1).
int RemoveAPEv2FromFile(const rtl::String& FileName);
int RemoveAPEv2FromStream(rtl::TStream& Stream);

// The byte-size text: below 1024 "<n> Byte", else two decimals (at most four significant digits)
// and " KB" ... " YB". The list view's byte-size text uses this function.
rtl::String Bytes2MB(int64_t Size);

}  // namespace tags::formats
