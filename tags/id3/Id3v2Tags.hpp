// ID3v2 tags of versions 2.2, 2.3 and 2.4: the tag and frame objects, loading from files, streams
// and memory, unsynchronisation, zlib compression, the tag CRC, text frames, writing in place or by
// rebuilding, and removal.
//
// Source files: Id3v2Tags.cpp (object model, frame identifiers, loading), Id3v2FrameCoding.cpp
// (unsynchronisation, compression, CRC), Id3v2TextFrames.cpp (encodings, text accessors, dates,
// genres), Id3v2Writing.cpp (sizes, saving, removal), Id3v2Containers.cpp (the hooks through which
// loading, saving and removal reach RIFF/WAVE, RF64, AIFF, DSF and DFF files and the MPEG stream).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/LoadGuard.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "tags/id3/Id3v2AudioInfo.hpp"

namespace tags::id3 {

using rtl::String;

// Result codes of the loaders, savers and removers.
constexpr int ID3V2LIBRARY_SUCCESS = 0;
constexpr int ID3V2LIBRARY_ERROR_NO_TAG_FOUND = 1;     // loading: no tag where one was looked for
constexpr int ID3V2LIBRARY_ERROR_EMPTY_TAG = 2;        // saving: no frames; removal: nothing removed
constexpr int ID3V2LIBRARY_ERROR_EMPTY_FRAMES = 3;     // saving: every frame is empty
constexpr int ID3V2LIBRARY_ERROR_OPENING_FILE = 4;
constexpr int ID3V2LIBRARY_ERROR_READING_FILE = 5;     // saving: the placement step failed
constexpr int ID3V2LIBRARY_ERROR_WRITING_FILE = 6;
constexpr int ID3V2LIBRARY_ERROR_INVALID_STRUCTURE = 7;  // a container, or a tag claiming more than the file
constexpr int ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION = 8;
constexpr int ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT = 9;
constexpr int ID3V2LIBRARY_ERROR_FILE_TOO_LARGE = 10;
constexpr int ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS = 11;
constexpr int ID3V2LIBRARY_ERROR_UNKNOWN = 0xFFFF;

// Module-wide defaults, copied by every new TID3v2Tag. They may be changed by one thread while
// others create tags.
extern std::atomic<bool> ID3v2DefaultParseAudioAttributes;       // true
extern std::atomic<bool> ID3v2DefaultTrimText;                   // true
extern std::atomic<uint32_t> ID3v2DefaultBeginningSearchLength;  // 0: no search
extern std::atomic<int32_t> ID3v2DefaultMPEGSearchLength;        // 4096
extern std::atomic<bool> ID3v2DefaultAutoRemoveUnsynchronisation;  // true
// Decode ISO-8859-1 text with the ANSI code page instead (off).
extern std::atomic<bool> ID3v2Latin1AsANSI;

// Inflated frames larger than this are refused (the frame stays compressed), so that a small
// damaged or hostile frame cannot exhaust memory; DeCompressAllFrames inflates no more than the
// second limit for the whole tag (the largest size a tag header can announce).
constexpr int64_t ID3v2MaxDecompressedFrameSize = 64 * 1024 * 1024;
constexpr int64_t ID3v2MaxDecompressedTagSize = 256 * 1024 * 1024;

// A tag holding more frames than this is damaged: loading stops there (with Error set), so that a
// file of empty frame headers cannot make the frame list outgrow memory.
constexpr int ID3v2MaxFrameCount = 65536;

// A frame identifier: 4 ASCII bytes; a version 2.2 identifier uses 3 and a 0 byte.
using TFrameID = std::array<uint8_t, 4>;
// An ISO 639-2 language code.
using TLanguageID = std::array<uint8_t, 3>;

enum TSourceFileType { sftUnknown, sftMPEG, sftWAVE, sftRF64, sftAIFF, sftDSF, sftDFF };

enum TID3v2FrameType {
  ftUnknown = 0, ftText, ftUserDefinedText, ftComment, ftList, ftURL, ftUserDefinedURL, ftPlayCounter, ftBinary
};

enum TID3v2TextEncoding : uint8_t {
  id3v2teISO88591 = 0, id3v2teUTF16 = 1, id3v2teUTF16BE = 2, id3v2teUTF8 = 3, id3v2teANSI = 4
};

enum TID3v2FrameError {
  id3v2feInvalidFrameID, id3v2feInvalidTextEncoding, id3v2feInvalidFlags, id3v2feNoContent,
  id3v2feContentToLarge, id3v2feSizeSpecifiedToLarge
};
// A set of TID3v2FrameError, one bit each in declaration order.
struct TID3v2FrameErrors {
  uint8_t Bits = 0;
  void Include(TID3v2FrameError e) { Bits |= uint8_t(1u << e); }
  bool Contains(TID3v2FrameError e) const { return (Bits >> e) & 1u; }
  bool Empty() const { return Bits == 0; }
  bool operator==(const TID3v2FrameErrors&) const = default;
};

class TID3v2Tag;

// ===== Sample cache (SESC frames) ==================================================================
// The sample bytes of a SESC frame, and the cache version this module reads and writes.
using TID3v2SampleCache = rtl::Bytes;
constexpr uint8_t SampleCacheVersion = 2;
// ===== End of sample cache =========================================================================

class TID3v2Frame {
public:
  explicit TID3v2Frame(TID3v2Tag* parent);

  TFrameID ID{};
  TID3v2Tag* Parent;                       // not owned
  uint32_t Size = 0;                       // data size as read (informational)
  std::unique_ptr<rtl::TMemoryStream> Stream;  // the frame data after the header and extra bytes
  uint16_t Flags = 0;
  bool TagAlterPreservation = false;
  bool FileAlterPreservation = false;
  bool ReadOnly = false;
  bool Compressed = false;
  bool Encrypted = false;
  bool GroupingIdentity = false;
  bool Unsynchronised = false;
  bool DataLengthIndicator = false;
  uint8_t GroupIdentifier = 0;
  uint8_t EncryptionMethod = 0;
  uint32_t DataLengthIndicatorValue = 0;
  bool AlreadyParsed = false;
  // A picture frame whose data a load with ParseCoverArts off left unread: written back, it would be
  // empty. It stays so until the frame is given data.
  bool PictureSkipped = false;
  bool HoldsSkippedPicture() const { return PictureSkipped && Stream->Size() == 0; }

  bool WasUnsynchronised() const { return FWasUnsynchronised; }
  int Index() const;  // position in the parent's frame list, -1 when absent

  void Clear();
  // Copies everything but DataLengthIndicatorValue; false for no source.
  bool Assign(const TID3v2Frame* source);

  void DecodeFlags3();
  void EncodeFlags3();
  void DecodeFlags4();
  void EncodeFlags4();

  bool Compress();
  bool DeCompress();
  bool RemoveUnsynchronisation();
  bool ApplyUnsynchronisation();

private:
  friend class TID3v2Tag;
  // Inflates into at most `limit` bytes.
  bool Inflate(int64_t limit);
  bool FWasUnsynchronised = false;
};

class TID3v2ExtendedHeader3 {
public:
  uint32_t Size = 0;
  uint8_t CodedSize[4] = {};
  std::unique_ptr<rtl::TMemoryStream> Data = std::make_unique<rtl::TMemoryStream>();
  uint16_t Flags = 0;
  bool CRCPresent = false;
};

enum TID3v2ExtendedHeader4TagSizeRestriction {
  NoMoreThan128FramesAnd1MBTotalTagSize, NoMoreThan64FramesAnd128KBTotalTagSize,
  NoMoreThan32FramesAnd40KBTotalTagSize, NoMoreThan32FramesAnd4KBTotalTagSize
};
enum TID3v2ExtendedHeader4TextEncodingRestriction { NoTextEncodingRestrictions, OnlyEncodedWithISO88591OrUTF8 };
enum TID3v2ExtendedHeader4TextFieldsSizeRestriction {
  NoTextFieldsSizeRestrictions, NoStringIsLongerThan1024Characters, NoStringIsLongerThan128Characters,
  NoStringIsLongerThan30Characters
};
enum TID3v2ExtendedHeader4ImageEncodingRestriction { NoImageEncodingRestrictions, ImagesAreEncodedOnlyWithPNGOrJPEG };
enum TID3v2ExtendedHeader4ImageSizeRestriction {
  NoImageSizeRestrictions, AllImagesAre256x256PixelsOrSmaller, AllImagesAre64x64PixelsOrSmaller,
  AllImagesAreExactly64x64PixelsUnlessRequiredOtherwise
};

class TID3v2ExtendedHeader4 {
public:
  uint32_t Size = 0;
  uint8_t CodedSize[4] = {};
  uint8_t FlagBytes = 0;
  uint8_t Flags = 0;
  uint32_t ExtendedFlagsDataSize = 0;
  rtl::Bytes ExtendedFlagsData;
  bool TagIsAnUpdate = false;
  bool CRCPresent = false;
  bool TagRestrictions = false;
  TID3v2ExtendedHeader4TagSizeRestriction TagRestrictionsData = NoMoreThan128FramesAnd1MBTotalTagSize;
  TID3v2ExtendedHeader4TextEncodingRestriction TextEncodingRestrictions = NoTextEncodingRestrictions;
  TID3v2ExtendedHeader4TextFieldsSizeRestriction TextFieldsSizeRestriction = NoTextFieldsSizeRestrictions;
  TID3v2ExtendedHeader4ImageEncodingRestriction ImageEncodingRestriction = NoImageEncodingRestrictions;
  TID3v2ExtendedHeader4ImageSizeRestriction ImageSizeRestriction = NoImageSizeRestrictions;
};

class TID3v2Tag {
public:
  TID3v2Tag();
  ~TID3v2Tag();
  TID3v2Tag(const TID3v2Tag&) = delete;
  TID3v2Tag& operator=(const TID3v2Tag&) = delete;

  String SourceFileName;
  bool Loaded = false;
  // What the load of the file saw (set by the tag model, copied by Assign): a save into that file
  // is refused when the load did not read it whole or another program changed it since.
  rtl::TLoadGuard LoadGuard;
  uint8_t MajorVersion = 3;
  uint8_t MinorVersion = 0;
  uint8_t Flags = 0;
  bool Unsynchronised = false;
  bool Compressed = false;
  bool ExtendedHeader = false;
  bool Experimental = false;
  bool FooterPresent = false;
  uint32_t Size = 0;  // syncsafe size field + 10; a footer is not counted
  std::vector<std::unique_ptr<TID3v2Frame>> Frames;
  std::unique_ptr<TID3v2ExtendedHeader3> ExtendedHeader3;
  std::unique_ptr<TID3v2ExtendedHeader4> ExtendedHeader4;
  uint32_t PaddingSize = 0;
  uint32_t PaddingToWrite = 4096;
  TMPEGHeader MPEGInfo;
  TWaveFmt WAVInfo;
  TAIFFInformation AIFFInfo;
  std::unique_ptr<TDSFInfo> DSFInfo;
  std::unique_ptr<TDFFInfo> DFFInfo;
  int64_t SampleCount = 0;
  int32_t BitRate = 0;
  // Options (kept by Clear).
  bool ParseAudioAttributes;
  bool TrimText;
  uint32_t BeginningSearchLength;
  int32_t MPEGSearchLength;
  bool AutoRemoveUnsynchronisation;
  bool ParseCoverArts = true;

  int64_t Position() const { return FPosition; }
  TSourceFileType SourceFileType() const { return FSourceFileType; }
  int64_t FileSize() const { return FFileSize; }
  bool Error() const { return FError; }
  bool WasUnsynchronised() const { return FWasUnsynchronised; }
  int FrameCount() const { return static_cast<int>(Frames.size()); }
  int GetFrameCount() const { return FrameCount(); }
  // The cached play time in seconds (0 until the audio information computes it).
  double PlayTime() const { return FPlayTime; }
  double GetPlayTime();
  // The tag's size in the file with a version 2.4 footer counted.
  uint32_t SizeWithFooter() const { return Size + (FooterPresent && MajorVersion == 4 ? 10 : 0); }

  void Clear();

  // Loading. Codes: 0 a tag was parsed, 1 no tag, 4 file cannot be opened, 8 unsupported version,
  // 0xFFFF the header could not be read.
  int LoadFromFile(std::u16string_view fileName, bool buffered = false);
  // The same from `file`, that file already open (read from its start; the caller keeps it).
  int LoadFromFile(std::u16string_view fileName, rtl::TStream& file, bool buffered = false);
  int LoadFromStream(rtl::TStream& stream, bool buffered = false);
  // A tag that starts at the address: exactly the size its header gives is read there, so the
  // caller's memory must hold it. No audio attributes come from memory.
  int LoadFromMemory(const void* memoryAddress);
  // The same within `memorySize` readable bytes: a header claiming more is read only that far.
  int LoadFromMemory(const void* memoryAddress, int64_t memorySize);
  int LoadTagFromStream(rtl::TStream& stream);

  // Frames.
  int AddFrame(const TFrameID& frameID);
  int AddFrame(std::u16string_view frameID);
  bool DeleteFrame(int frameIndex);
  bool DeleteFrame(const TFrameID& frameID);
  bool DeleteFrame(std::u16string_view frameID);
  void DeleteAllFrames();
  void DeleteAllCoverArts();
  int FrameExists(const TFrameID& frameID) const;
  int FrameExists(std::u16string_view frameID) const;
  int FrameTypeCount(const TFrameID& frameID) const;
  int FrameTypeCount(std::u16string_view frameID) const;
  int CoverArtCount() const;
  // Whether a picture frame holds no data because the load left it unread (ParseCoverArts off): a
  // save of this tag is refused then (ID3V2LIBRARY_ERROR_UNKNOWN), as it would write the frame empty.
  bool PicturesSkipped() const;
  void ReSetAlreadyParsedState();
  bool Convertv2Tov3(int index);
  bool Convertv2PICtoAPIC(int index);

  // Frame coding.
  bool RemoveUnsynchronisationOnAllFrames();
  bool ApplyUnsynchronisationOnAllFrames();
  void RemoveUnsynchronisationOnExtendedHeaderData();
  bool DeCompressAllFrames();
  uint32_t CalculateTagCRC32();

  // Sizes and writing.
  int CalculateTagSize(int paddingSize);
  int CalculateTotalFramesSize() const;
  uint32_t FullFrameSize(uint32_t frameIndex) const;
  // Writes the tag at the stream's position (a version 2.2 tag is promoted to 2.3 first); nothing
  // is moved or truncated.
  int SaveTagToStream(rtl::TStream& stream, int paddingSizeToWrite);
  // Saving: in place when the new tag fits the room the old one takes (a footer included) with no
  // more than PaddingToKeep to spare; else the file is rebuilt beside the original with
  // PaddingForNewRoom bytes of padding and renamed over it (a stream is rebuilt in memory and left at
  // 0). Codes: 0 saved, 2 no frames, 3 every frame empty, 4 cannot open, 5 placement failed, 6 a write
  // or the replacement failed, 7 the old tag claims more than the file holds, 8 version not 2.3/2.4,
  // 11 a rebuild needs exclusive access; container codes pass through.
  int SaveToFile(std::u16string_view fileName, bool buffered = false);
  int SaveToStream(rtl::TStream& stream, bool buffered = false);
  // The padding a tag gets when the file is rebuilt (PaddingToWrite and a small share of the file),
  // and the most padding a tag rewritten in its old room may keep, for a file of that size.
  int64_t PaddingForNewRoom(int64_t fileSize) const;
  int64_t PaddingToKeep(int64_t fileSize) const;
  void Assign(const TID3v2Tag& source);

  // Text frames. Every accessor exists by index and by frame ID: a getter on a missing ID gives its
  // empty result; a setter on a missing ID appends the frame first.
  String GetUnicodeText(int frameIndex, bool returnNativeText = false);
  String GetUnicodeText(std::u16string_view frameID, bool returnNativeText = false);
  bool SetUnicodeText(int frameIndex, const String& text);
  bool SetUnicodeText(std::u16string_view frameID, const String& text);
  bool SetText(int frameIndex, const String& text);
  bool SetText(std::u16string_view frameID, const String& text);
  bool SetRawText(int frameIndex, const String& text);
  bool SetRawText(std::u16string_view frameID, const String& text);
  bool SetUTF8Text(int frameIndex, const String& text);
  bool SetUTF8Text(std::u16string_view frameID, const String& text);
  bool GetUnicodeTextMultiple(int frameIndex, rtl::TStrings& list);
  bool GetUnicodeTextMultiple(std::u16string_view frameID, rtl::TStrings& list);
  bool SetUnicodeTextMultiple(int frameIndex, const rtl::TStrings& list);
  bool SetUnicodeTextMultiple(std::u16string_view frameID, const rtl::TStrings& list);
  bool GetUnicodeListFrame(int frameIndex, rtl::TStrings& list);
  bool GetUnicodeListFrame(std::u16string_view frameID, rtl::TStrings& list);
  bool SetUnicodeListFrame(int frameIndex, const rtl::TStrings& list);
  bool SetUnicodeListFrame(std::u16string_view frameID, const rtl::TStrings& list);
  String GetUnicodeListFrameText(int frameIndex);
  rtl::TDateTime GetTime(int frameIndex);
  rtl::TDateTime GetTime(std::u16string_view frameID);
  bool SetTime(int frameIndex, rtl::TDateTime dateTime);
  bool SetTime(std::u16string_view frameID, rtl::TDateTime dateTime);
  TID3v2FrameErrors CheckValidFrame(int frameIndex);

  // An APIC frame: encoding 1, MIME type, picture type, description, then every byte of the stream.
  bool SetUnicodeCoverPictureFromStream(int frameIndex, const String& description, rtl::TStream& pictureStream,
                                        const String& mimeType, int32_t coverType);

  // Audio stream information (Id3v2AudioInfo.cpp). Each reader leaves the stream where it found it.
  void MPEGProcessHeader(rtl::TStream& stream, TMPEGHeader& header);
  bool GetMPEGHeaderInformation(rtl::TStream& stream);
  double GetFramePlayTime() const;
  void GetWAVEInformation(rtl::TStream& stream, TWaveFmt& fmt);
  void LoadWAVEAttributes(rtl::TStream& stream);
  void GetAIFFInformation(rtl::TStream& stream, TAIFFInformation& info);
  bool LoadDSFInfo(rtl::TStream& stream);

  // The tag written into a DSF file (at its metadata offset) or a DFF file (as its "ID3 " chunk);
  // `fileName` names the file behind the stream, empty when the stream is all there is
  // (Id3v2Containers.cpp). 0, 7 for a damaged container, 6 when the file cannot be rewritten, 0xFFFF.
  int SaveDSF(std::u16string_view fileName, rtl::TStream& stream, uint32_t tagSize, bool mayRebuild = true);
  int SaveDFF(std::u16string_view fileName, rtl::TStream& stream, uint32_t tagSize, bool mayRebuild = true);
  // ===== Frame accessors beyond text frames ====================================================
  // Id3v2CommentFrames.cpp, Id3v2URLFrames.cpp, Id3v2UserTextFrames.cpp, Id3v2PictureFrames.cpp,
  // Id3v2CounterFrames.cpp, Id3v2IdentifierFrames.cpp, Id3v2AudioInfoFrames.cpp.
  // As for text frames, a frame-ID overload of a getter reads the first frame with that ID and gives
  // the empty result when there is none; a setter works on that frame or appends one. Index-only
  // operations are marked. Getters never read past a frame's content and raise nothing.

  // Comment-shaped frames (COMM, USLT): encoding, language, description, content.
  String GetUnicodeContent(int frameIndex, TLanguageID& languageID, String& description);
  String GetUnicodeContent(std::u16string_view frameID, TLanguageID& languageID, String& description);
  String GetUnicodeComment(int frameIndex, TLanguageID& languageID, String& description);
  String GetUnicodeComment(std::u16string_view frameID, TLanguageID& languageID, String& description);
  String GetUnicodeLyrics(int frameIndex, TLanguageID& languageID, String& description);
  String GetUnicodeLyrics(std::u16string_view frameID, TLanguageID& languageID, String& description);
  bool SetUnicodeContent(int frameIndex, const String& content, const TLanguageID& languageID, const String& description);
  bool SetUnicodeContent(std::u16string_view frameID, const String& content, const TLanguageID& languageID,
                         const String& description);
  bool SetContent(int frameIndex, const String& content, const TLanguageID& languageID, const String& description);
  bool SetContent(std::u16string_view frameID, const String& content, const TLanguageID& languageID,
                  const String& description);
  bool SetUTF8Content(int frameIndex, const String& content, const TLanguageID& languageID, const String& description);
  bool SetUTF8Content(std::u16string_view frameID, const String& content, const TLanguageID& languageID,
                      const String& description);
  bool SetUnicodeComment(int frameIndex, const String& comment, const TLanguageID& languageID, const String& description);
  bool SetUnicodeComment(std::u16string_view frameID, const String& comment, const TLanguageID& languageID,
                         const String& description);
  bool SetUnicodeLyrics(int frameIndex, const String& lyrics, const TLanguageID& languageID, const String& description);
  bool SetUnicodeLyrics(std::u16string_view frameID, const String& lyrics, const TLanguageID& languageID,
                        const String& description);
  // COMM frames by description (letters a to z compared without case).
  int FindUnicodeCommentByDescription(const String& description, TLanguageID& languageID, String& comment);
  bool SetUnicodeCommentByDescription(const String& description, const TLanguageID& languageID, const String& comment);
  // Terms of use (USER).
  String GetUSER(int frameIndex, TLanguageID& languageID);
  String GetUSER(std::u16string_view frameID, TLanguageID& languageID);
  bool SetUSER(int frameIndex, const TLanguageID& languageID, const String& termsOfUse);
  bool SetUSER(std::u16string_view frameID, const TLanguageID& languageID, const String& termsOfUse);

  // URL frames (W***) and the user-defined URL frame (WXXX).
  String GetURL(int frameIndex);
  String GetURL(std::u16string_view frameID);
  bool SetURL(int frameIndex, const String& url);
  bool SetURL(std::u16string_view frameID, const String& url);
  String GetUnicodeUserDefinedURLLink(int frameIndex, String& description);
  String GetUnicodeUserDefinedURLLink(std::u16string_view frameID, String& description);
  bool SetUserDefinedURLLink(int frameIndex, const String& url, const String& description);
  bool SetUserDefinedURLLink(std::u16string_view frameID, const String& url, const String& description);
  bool SetUTF8UserDefinedURLLink(int frameIndex, const String& url, const String& description);
  bool SetUTF8UserDefinedURLLink(std::u16string_view frameID, const String& url, const String& description);
  bool SetUnicodeUserDefinedURLLink(int frameIndex, const String& url, const String& description);
  bool SetUnicodeUserDefinedURLLink(std::u16string_view frameID, const String& url, const String& description);
  // WXXX frames by description (exact).
  int FindUnicodeUserDefinedURLLinkByDescription(const String& description, String& url);
  bool SetUnicodeUserDefinedURLLinkByDescription(const String& description, const String& url);

  // User-defined text (TXXX): encoding, description, one or more values.
  String GetUnicodeUserDefinedTextInformation(int frameIndex, String& description);  // index only
  bool GetUnicodeUserDefinedTextInformationMultiple(int frameIndex, String& description, rtl::TStrings& list);
  bool GetUnicodeUserDefinedTextInformationMultiple(std::u16string_view frameID, String& description,
                                                    rtl::TStrings& list);
  bool SetUserDefinedTextInformation(int frameIndex, const String& description, const String& text);
  bool SetUserDefinedTextInformation(std::u16string_view frameID, const String& description, const String& text);
  bool SetUTF8UserDefinedTextInformation(int frameIndex, const String& description, const String& text);
  bool SetUTF8UserDefinedTextInformation(std::u16string_view frameID, const String& description, const String& text);
  bool SetUnicodeUserDefinedTextInformation(int frameIndex, const String& description, const String& text);
  bool SetUnicodeUserDefinedTextInformation(std::u16string_view frameID, const String& description,
                                            const String& text);
  bool SetUnicodeTXXX(int index, const String& description, const String& text);  // index only
  bool SetUnicodeUserDefinedTextInformationMultiple(int frameIndex, const String& description,
                                                    const rtl::TStrings& list);
  bool SetUnicodeUserDefinedTextInformationMultiple(std::u16string_view frameID, const String& description,
                                                    const rtl::TStrings& list);
  // TXXX frames by description (letters a to z compared without case).
  int FindTXXXByDescription(const String& description, String& text);
  int FindTXXXByDescriptionMultiple(const String& description, rtl::TStrings& list);
  bool SetUnicodeTXXXByDescription(const String& description, const String& text);
  bool SetUnicodeTXXXByDescriptionMultiple(const String& description, const rtl::TStrings& list);
  // The first frame with the ID whose TXXX-shaped description is exactly `description`; -1 if none.
  int FindCustomFrame(std::u16string_view frameID, const String& description);

  // Attached pictures (APIC): encoding, MIME type, picture type, description, picture bytes.
  bool GetUnicodeCoverPictureStream(int frameIndex, rtl::TStream& pictureStream, String& mimeType, String& description,
                                    int32_t& coverType);
  bool GetUnicodeCoverPictureStream(std::u16string_view frameID, rtl::TStream& pictureStream, String& mimeType,
                                    String& description, int32_t& coverType);
  // `bytes`, when given, receives the picture bytes.
  bool GetUnicodeCoverPictureInfo(int frameIndex, String& mimeType, String& description, int32_t& coverType,
                                  rtl::Bytes* bytes);
  bool GetUnicodeCoverPictureInfo(std::u16string_view frameID, String& mimeType, String& description,
                                  int32_t& coverType, rtl::Bytes* bytes);
  // Addresses into the frame's own memory, valid until the frame's content changes or the frame goes
  // (index only). `mimeType` is an 8-bit text ending in 00. `description` is in `encoding`, behind
  // any byte-order mark, and ends in its terminator (00, or 00 00 for UTF-16): 1 is little-endian
  // UTF-16, 2 big-endian UTF-16 (also for a description marked FE FF). A field without its
  // terminator in the frame is handed out as an empty text.
  bool GetCoverPictureInfoPointer(int frameIndex, const uint8_t*& data, int64_t& dataSize, const uint8_t*& mimeType,
                                  const uint8_t*& description, int32_t& encoding, int32_t& coverType);
  bool SetUnicodeCoverPictureFromStream(std::u16string_view frameID, const String& description,
                                        rtl::TStream& pictureStream, const String& mimeType, int32_t coverType);
  bool SetUnicodeCoverPictureFromFile(int frameIndex, const String& description, std::u16string_view pictureFileName,
                                      const String& mimeType, int32_t coverType);
  bool SetUnicodeCoverPictureFromFile(std::u16string_view frameID, const String& description,
                                      std::u16string_view pictureFileName, const String& mimeType, int32_t coverType);
  // General encapsulated objects (GEOB): encoding, MIME type, file name, description, object bytes.
  void GetGEOB(int frameIndex, String& mimeType, String& fileName, String& description, rtl::Bytes& data);
  void GetGEOB(std::u16string_view frameID, String& mimeType, String& fileName, String& description, rtl::Bytes& data);
  bool SetGEOB(int frameIndex, const String& mimeType, const String& fileName, const String& description,
               const rtl::Bytes& data);
  bool SetGEOB(std::u16string_view frameID, const String& mimeType, const String& fileName, const String& description,
               const rtl::Bytes& data);
  // The frame index of the APIC frame with that 0-based number among the APIC frames; -1 if none.
  int GetFrameIndexOfCoverArtIndex(int coverArtIndex) const;
  // The whole content of any frame (empty for an invalid index).
  void GetBytes(int frameIndex, rtl::Bytes& bytes) const;

  // Play counter (PCNT) and popularimeter (POPM: e-mail, rating, counter).
  uint32_t GetPlayCount(int frameIndex);
  uint32_t GetPlayCount(std::u16string_view frameID);
  bool SetPlayCount(int frameIndex, uint32_t playCount);
  bool SetPlayCount(std::u16string_view frameID, uint32_t playCount);
  bool GetPopularimeter(int frameIndex, String& email, uint8_t& rating, uint32_t& playCounter);
  bool SetPopularimeter(int frameIndex, const String& email, uint8_t rating, uint32_t playCounter);
  // POPM frames by e-mail (exact).
  int FindPopularimeter(const String& email, uint8_t& rating, uint32_t& playCounter);
  bool SetPopularimeterByEmail(const String& email, uint8_t rating, uint32_t playCounter);

  // Unique file identifier (UFID): owner, identifier bytes.
  String GetUFID(int frameIndex, String& ownerIdentifier);
  String GetUFID(std::u16string_view frameID, String& ownerIdentifier);
  void GetUFIDBytes(int frameIndex, String& ownerIdentifier, rtl::Bytes& identifier);  // index only
  bool SetUFID(int frameIndex, const String& ownerIdentifier, const String& identifier);
  bool SetUFID(std::u16string_view frameID, const String& ownerIdentifier, const String& identifier);
  // UFID frames by owner (letters a to z compared without case).
  int FindUFIDByOwnerIdentifier(const String& ownerIdentifier, String& identifier);
  bool SetUFIDByOwnerIdentifier(const String& ownerIdentifier, const String& identifier);
  // Ownership (OWNE): price paid, date of purchase (8 characters, YYYYMMDD), seller.
  bool GetOWNE(int frameIndex, String& pricePaid, String& dateOfPurchase, String& seller);
  bool GetOWNE(std::u16string_view frameID, String& pricePaid, String& dateOfPurchase, String& seller);
  bool GetOWNE(int frameIndex, String& pricePaid, rtl::TDateTime& dateOfPurchase, String& seller);
  bool GetOWNE(std::u16string_view frameID, String& pricePaid, rtl::TDateTime& dateOfPurchase, String& seller);
  bool SetOWNE(int frameIndex, const String& pricePaid, const String& dateOfPurchase, const String& seller);
  bool SetOWNE(std::u16string_view frameID, const String& pricePaid, const String& dateOfPurchase,
               const String& seller);
  bool SetOWNE(int frameIndex, const String& pricePaid, rtl::TDateTime dateOfPurchase, const String& seller);
  bool SetOWNE(std::u16string_view frameID, const String& pricePaid, rtl::TDateTime dateOfPurchase,
               const String& seller);
  // Audio encryption (AENC): owner, preview start and length, encryption data.
  void GetAENC(int frameIndex, String& ownerIdentifier, uint16_t& previewStart, uint16_t& previewLength,
               rtl::Bytes& encryptionInfo);
  void GetAENC(std::u16string_view frameID, String& ownerIdentifier, uint16_t& previewStart, uint16_t& previewLength,
               rtl::Bytes& encryptionInfo);
  bool SetAENC(int frameIndex, const String& ownerIdentifier, uint16_t previewStart, uint16_t previewLength,
               const rtl::Bytes& encryptionInfo);
  bool SetAENC(std::u16string_view frameID, const String& ownerIdentifier, uint16_t previewStart,
               uint16_t previewLength, const rtl::Bytes& encryptionInfo);
  // Two album colours, 32-bit little-endian each, in a frame whose ID the caller chooses.
  bool GetAlbumColors(int frameIndex, uint32_t& titleColor, uint32_t& textColor);
  bool GetAlbumColors(std::u16string_view frameID, uint32_t& titleColor, uint32_t& textColor);
  bool SetAlbumColors(int frameIndex, uint32_t titleColor, uint32_t textColor);
  bool SetAlbumColors(std::u16string_view frameID, uint32_t titleColor, uint32_t textColor);

  // Audio-information frames: TLEN (milliseconds), SEBR (bit rate), SEFC (count), SESC (sample cache).
  bool SetTLEN(int frameIndex, int32_t tlen);
  bool SetTLEN(std::u16string_view frameID, int32_t tlen);
  double GetSEBR(int frameIndex);
  double GetSEBR(std::u16string_view frameID);
  String GetSEBRString(int frameIndex);  // index only
  bool SetSEBR(int frameIndex, const String& bitRateStr);
  bool SetSEBR(std::u16string_view frameID, const String& bitRateStr);
  bool SetSEBR(int frameIndex, double bitRateValue);
  bool SetSEBR(std::u16string_view frameID, double bitRateValue);
  int64_t GetSEFC(int frameIndex);            // index only
  bool SetSEFC(int frameIndex, int64_t sefc);  // index only
  // Index only. The frame is left without unsynchronisation and, when it inflates, decompressed.
  TID3v2SampleCache GetSampleCache(int frameIndex, bool forceDecompression, uint8_t& version, int32_t& channels);
  bool SetSampleCache(int frameIndex, const TID3v2SampleCache& sesc, int32_t channels);  // index only

private:
  // The content of a frame with content, positioned at 0; null for an invalid index or an empty frame.
  rtl::TMemoryStream* FrameContent(int frameIndex) const;
  // Indexes of the frames with that ID, in list order.
  std::vector<int> FrameIndexes(std::u16string_view frameID) const;
  // ===== End of the frame accessors beyond text frames ============================================

private:
  friend struct TID3v2Containers;

  bool ValidIndex(int index) const { return index >= 0 && index < FrameCount(); }
  TID3v2Frame* FrameAt(int index) const { return ValidIndex(index) ? Frames[size_t(index)].get() : nullptr; }
  int FindOrAddFrame(std::u16string_view frameID);
  void DecodeFlags();
  uint8_t EncodeFlags(bool unsynchronise) const;
  bool ReadExtendedHeader(rtl::TStream& stream, int64_t end);
  bool LoadFrame(rtl::TStream& stream, int64_t end);
  void LoadFrameData(rtl::TStream& stream, int64_t end, TID3v2Frame& frame);
  void LoadFrames(rtl::TStream& stream, int64_t end);
  void FinishLoading(rtl::TStream& stream, int64_t start);
  bool CheckMPEG(rtl::TStream& stream);
  bool IsMPEGFrameAt(rtl::TStream& stream, int64_t position);
  bool FrameWillBeWritten(const TID3v2Frame& frame) const;
  uint32_t ExtraHeaderSize(const TID3v2Frame& frame) const;
  // Versions 2.2/2.3 unsynchronise the whole body: frame sizes are those of the plain frames.
  bool NeedsTagUnsynchronisation() const;
  // The bytes every written frame takes, whole-tag unsynchronisation included.
  int64_t FramesBlockSize();
  void WriteFrame(rtl::TStream& stream, TID3v2Frame& frame, const void* data, uint32_t dataSize);
  int WriteAllHeaders(rtl::TStream& stream, uint32_t framesSize, uint32_t paddingSize, bool unsynchronise);
  int WriteAllFrames(rtl::TStream& stream);
  // Every written frame with its data free of unsynchronisation.
  void WritePlainFrames(rtl::TStream& stream);
  void BuildUnsynchronisedFrames(rtl::TMemoryStream& out);
  int CheckBeforeSave();
  // Container hook, then in place when the tag fits its room; else `rebuild` with the old size.
  int PlaceTag(rtl::TStream& stream, std::u16string_view fileName, int64_t& existingSize, bool& rebuild,
               bool mayRebuild = true);
  // Replaces the frame's content with plain bytes (the frame is then neither unsynchronised nor
  // compressed); false for an invalid index.
  bool SetFrameContent(int frameIndex, const rtl::Bytes& content);
  // The values of a text frame joined by CR LF, or as role=name lines for list frames.
  String ReadFrameText(int frameIndex, bool returnNativeText, bool listJoints);

  uint8_t CodedSize[4] = {};
  int64_t FPosition = 0;
  TSourceFileType FSourceFileType = sftUnknown;
  double FPlayTime = 0;
  int64_t FFileSize = 0;
  bool FError = false;
  bool FWasUnsynchronised = false;
};

// Frame identifier helpers.
bool ValidID3v2FrameID(const TFrameID& frameID);
bool ValidID3v2FrameID2(const TFrameID& frameID);
void ConvertString2FrameID(std::u16string_view text, TFrameID& frameID);
TFrameID ConvertString2FrameID(std::u16string_view text);
String ConvertFrameID2String(const TFrameID& frameID);
String ConvertFrameID2String(uint32_t frameID);  // lowest byte first
uint32_t FrameIDToUInt32(const TFrameID& frameID);
bool IsSameFrameID(const TFrameID& a, const TFrameID& b);
bool IsSameFrameID(const TFrameID& frameID, std::u16string_view text);
TID3v2FrameType GetID3v2FrameType(const TFrameID& frameID);
String LanguageIDtoString(const TLanguageID& languageID);
void AnsiStringToPAnsiChar(std::u16string_view text, TFrameID& frameID);
TLanguageID StringToLanguageID(std::u16string_view text);
void ClearFrameID(TFrameID& frameID);
void ClearLanguageID(TLanguageID& languageID);

// Unsynchronisation and CRC on memory streams.
bool RemoveUnsynchronisationScheme(rtl::TStream& source, rtl::TStream& dest, int64_t count);
bool ApplyUnsynchronisationScheme(rtl::TStream& source, rtl::TStream& dest, int64_t count);
bool RemoveUnsynchronisationOnStream(rtl::TMemoryStream& stream);
bool ApplyUnsynchronisationOnStream(rtl::TMemoryStream& stream);
void CalcCRC32(const void* buffer, uint32_t count, uint32_t& crc);
bool CalculateStreamCRC32(rtl::TMemoryStream& stream, uint32_t& crc);
int WritePadding(rtl::TStream& stream, int64_t size);

// Text reading on any stream (reads past the end give zero bytes).
bool ReadBOM(rtl::TStream& stream, bool defaultBigEndian);
uint8_t ReadEncoding(rtl::TStream& stream);
String ReadText(rtl::TStream& stream, uint8_t encoding, bool* bigEndian = nullptr, bool* terminatorFound = nullptr);

// Genres, dates and times.
// A TCON value: leading "(n)" references become genre names, "(RX)" Remix and "(CR)" Cover, "(("
// escapes free text that begins with a bracket; the free text after them is appended unless it
// repeats what the references gave.
String ID3v2DecodeGenre(std::u16string_view text);
// One value of a version 2.4 TCON frame: a plain number is a genre index ("35" is "House"), "RX" and
// "CR" are Remix and Cover; any other text is decoded as by ID3v2DecodeGenre (the "(n)" forms that
// older taggers keep writing).
String ID3v24DecodeGenre(std::u16string_view value);
String ID3v2EncodeTime(rtl::TDateTime dateTime);
rtl::TDateTime ID3v2DecodeTime(std::u16string_view text, int32_t& precision);
rtl::TDateTime ID3v2DecodeDateOnly(std::u16string_view text, bool& error);

// Removal of a leading tag (or of the tag chunk of a container file).
// 0 removed; 2 no tag; 4 cannot open; 6 cannot replace the file; 7 the tag claims more than the
// file holds; 0xFFFF missing file, empty stream or failure.
int RemoveID3v2TagFromFile(std::u16string_view fileName);
int RemoveID3v2TagFromStream(rtl::TStream& stream);

}  // namespace tags::id3
