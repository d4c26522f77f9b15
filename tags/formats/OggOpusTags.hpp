// Comments of Ogg Opus, Ogg Vorbis and Ogg Theora streams: the comment header packet read into a list
// of comments (text, pictures as METADATA_BLOCK_PICTURE, binary values as base64), the identification
// parameters, play time and bit rate, and writing the comments back (in place when the new header
// pages take exactly the room of the old ones, otherwise by rebuilding the file through a temporary
// file beside it). Ogg FLAC is the FLAC module's business.
//
// Header packets are assembled from the pages of the edited logical stream by their lacing values:
// the comment packet, and for Vorbis and Theora the setup packet behind it, may run over any number
// of pages. Pages of other logical streams that stand between them are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/LoadGuard.hpp"
#include "tags/formats/OggPages.hpp"

namespace tags::formats {

enum TOggFormat { ofUnknown = 0, ofVorbis = 1, ofOpus = 2, ofTheora = 3 };
enum TOpusTagFrameFormat { otffUnknown = 0, otffText = 1, otffCoverArt = 2, otffBinary = 3 };

// The Opus identification header ("OpusHead", 19 bytes), fields as in the packet (little-endian).
#pragma pack(push, 1)
struct TOpusHeader {
  char ID[8];
  uint8_t BitstreamVersion;
  uint8_t ChannelCount;
  uint16_t PreSkip;
  uint32_t SampleRate;
  uint16_t OutputGain;
  uint8_t MappingFamily;
};
static_assert(sizeof(TOpusHeader) == 19);

// The Vorbis identification header (0x01 "vorbis", 30 bytes).
struct TVorbisHeader {
  char ID[7];
  uint8_t BitstreamVersion[4];
  uint8_t ChannelMode;
  int32_t SampleRate;
  int32_t BitRateMaximal;
  int32_t BitRateNominal;
  int32_t BitRateMinimal;
  uint8_t BlockSize;
  uint8_t StopFlag;
};
static_assert(sizeof(TVorbisHeader) == 30);
#pragma pack(pop)

// Comment packet signatures and the comment count announced by the packet read last.
struct TOpusTags {
  char ID[8];
  int32_t Fields;
};
struct TVorbisTag {
  char ID[7];
  int32_t Fields;
};
struct TTheoraHeader {
  char ID[7];
  uint8_t HeaderData[35];
};

struct TFileInfo {
  TOggHeader FPage;  // first page written into a new, empty target
  TOggHeader SPage;
  TOggHeader LPage;
  TOpusHeader OpusParameters;
  TOpusTags Tag;
  TVorbisHeader VorbisParameters;
  TVorbisTag VorbisTag;
  uint8_t ChannelMapping[8];
  TTheoraHeader TheoraHeader;
  int64_t FileSize;
  int64_t ID3v2Size;
  int64_t SPagePos;   // the page where the comment packet starts
  int64_t TagEndPos;  // behind the page where the last header packet ends
  int32_t TagCount;
  int64_t DataPageNumberStartsFrom;
  int64_t HeaderOggPageCount;
  int64_t SampleCount;
  double PlayTime;
  int32_t BitRate;  // kilobits per second
  // The layout of the header pages, as the saver needs it.
  int32_t Serial;             // logical stream of the comments
  int32_t CommentPageNumber;  // sequence number of the page at SPagePos
  int64_t OwnHeaderPages;     // pages of that stream between SPagePos and TagEndPos
  // The headers of those pages as they stand (a save that fits lays the new packets onto them), and
  // the size of the comment packet they carry, padding included.
  std::vector<TOggHeader> OwnHeaderPageHeaders;
  int64_t CommentPacketSize;
  // Whole pages of other logical streams met between SPagePos and TagEndPos, kept for a save.
  std::vector<uint8_t> ForeignPages;
  // False when the page where the header packets end carries more (the save then refuses).
  bool HeaderPagesClean;
};

struct TOpusVorbisCoverArtInfo {
  uint32_t PictureType = 0;
  rtl::String MIMEType;
  rtl::String Description;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t ColorDepth = 0;
  uint32_t NoOfColors = 0;
  uint32_t SizeOfPictureData = 0;
};

class TOpusTag;

// One comment: its field name and value bytes (UTF-8 text, or base64 text for pictures and binary
// values).
class TOpusTagFrame {
public:
  explicit TOpusTagFrame(TOpusTag* parent);
  rtl::String Name;
  TOpusTagFrameFormat Format = otffUnknown;
  std::unique_ptr<rtl::TMemoryStream> Stream;
  TOpusTag* Parent = nullptr;
  bool AlreadyParsed = false;

  int GetIndex() const;
  int Index() const { return GetIndex(); }
  // Text of a text comment; "COVER ART BINARY " / "BINARY " and the value's byte size otherwise.
  rtl::String GetAsText();
  bool SetAsText(const rtl::String& text);
  // name=value entries stored as alternating name and value lines (CR LF after each).
  bool SetAsList(const rtl::TStringList& list);
  // The alternating lines read back into name=value entries; true when a pair was read.
  bool GetAsList(rtl::TStringList& list);
  bool IsCoverArt() const { return Format == otffCoverArt; }
  void Clear();
  // Bytes of the comment as written: UTF-8 name, "=", value.
  int64_t CalculateTotalFrameSize() const;
  // Format and value of `source` (not the name).
  bool Assign(const TOpusTagFrame* source);
};

class TOpusTag {
public:
  TOpusTag();
  ~TOpusTag();
  TOpusTag(const TOpusTag&) = delete;
  TOpusTag& operator=(const TOpusTag&) = delete;

  int64_t FFileSize = 0;
  rtl::String FileName;
  bool Loaded = false;
  // What the load of the file saw (set by the tag model, copied by Assign): a save into that file
  // is refused when the load did not read it whole or another program changed it since.
  rtl::TLoadGuard LoadGuard;
  std::vector<std::unique_ptr<TOpusTagFrame>> Frames;
  TFileInfo Info{};
  rtl::String VendorString;
  rtl::TMemoryStream FirstOGGPage;
  bool WritePadding;
  int32_t PaddingSizeToWrite;
  bool UpperCaseFieldNamesToWrite;
  bool ParsePlayTime;
  bool DeepOpusBitRateScan;
  // With WritePadding off: a comment packet that still fits the room of the old one (the old
  // header pages) is written there, zero bytes behind the comments taking what they leave, so only
  // those pages change; one that outgrows it is rebuilt with PaddingForNewRoom zero bytes. Off, only
  // a packet whose pages come out the old size to the byte is written in place, and none is padded.
  bool ZeroPadding;
  TOggFormat Format = ofUnknown;
  // Vorbis and Theora: the setup header packet behind the comment packet. Opus: data behind the
  // comments inside the comment packet that is to be kept (its first byte has the lowest bit set).
  rtl::TMemoryStream VorbisData;

  int64_t FileSize() const { return FFileSize; }

  void FillDefault();
  void Clear();
  int LoadFromFile(const rtl::String& fileName);
  // The same from `file`, that file already open (read from its start; the caller keeps it).
  int LoadFromFile(const rtl::String& fileName, rtl::TStream& file);
  int LoadFromStream(rtl::TStream& stream);

  int Count() const { return static_cast<int>(Frames.size()); }
  TOpusTagFrame* AddFrame(const rtl::String& name);
  bool DeleteFrame(int frameIndex);
  void DeleteAllFrames();
  bool DeleteFrameByName(const rtl::String& name);
  int FrameExists(const rtl::String& name) const;
  int FrameTypeCount(const rtl::String& name) const;
  int AddTextFrame(const rtl::String& name, const rtl::String& text);
  void SetTextFrameText(const rtl::String& name, const rtl::String& text);
  void SetListFrameText(const rtl::String& name, const rtl::TStringList& list);
  rtl::String ReadFrameByNameAsText(const rtl::String& name);
  bool ReadFrameByNameAsList(const rtl::String& name, rtl::TStringList& list);
  bool AddBinaryFrame(const rtl::String& name, rtl::TStream& binaryStream);
  bool SetBinaryFrame(int frameIndex, rtl::TStream& binaryStream);
  bool ReadBinaryFrame(int frameIndex, rtl::TStream& binaryStream);
  bool ReadBinaryFrame(const rtl::String& name, rtl::TStream& binaryStream);
  void RemoveEmptyFrames();
  void ReSetAlreadyParsedState();

  int CoverArtCount() const;
  int GetFrameIndexOfCoverArtIndex(int coverArtIndex) const;
  void DeleteAllCoverArts();
  // Appends a METADATA_BLOCK_PICTURE comment; its index, or -1 (nothing added) on failure.
  int AddCoverArtFrame(rtl::TStream* pictureStream, const TOpusVorbisCoverArtInfo& coverArtInfo);
  bool SetCoverArtFrame(int index, rtl::TStream* pictureStream, const TOpusVorbisCoverArtInfo& coverArtInfo);
  // Appends the picture bytes to `pictureStream` (then put at 0) and fills `coverArtInfo`.
  bool GetCoverArtFromFrame(int index, rtl::TStream& pictureStream, TOpusVorbisCoverArtInfo& coverArtInfo);
  bool GetCoverArtInfo(int index, TOpusVorbisCoverArtInfo& coverArtInfo);

  bool Assign(const TOpusTag& source);
  // Bytes of the comment packet; without padding the first "PADDING" comment is not counted.
  int CalculateTagSize(bool includePadding);
  int CalculateTotalFramesSize() const;

  // --- writing
  void BuildTag(rtl::TMemoryStream& stream, uint32_t paddingSize);
  bool AdjustPadding(int tagSize);
  // Zero padding behind the comments (ZeroPadding on, WritePadding off): what a rebuilt comment packet gets so that
  // the next edits fit in place (PaddingSizeToWrite and a thousandth of the file, in whole KB, at
  // most 1 MB more; none when PaddingSizeToWrite is 0), and the most a packet rewritten in its old
  // room may keep before it is rebuilt smaller.
  int64_t PaddingForNewRoom(int64_t fileSize) const;
  int64_t PaddingToKeep(int64_t fileSize) const;
  int SaveToFile(const rtl::String& fileName);
  int SaveToStream(rtl::TStream& stream);

private:
  void SetTagItem(const uint8_t* data, size_t size);
  bool ReadTag(const std::vector<uint8_t>& packet, size_t signatureSize);
  bool GetInfo(rtl::TStream& source);
  void ReadAudioAttributes(rtl::TStream& stream);
  double GetPlayTime() const;
  int64_t GetSamples(rtl::TStream& stream) const;
  int FindFrame(const rtl::String& name) const;
  int Save(rtl::TStream* stream, const rtl::String& fileName);
  // Builds the new header pages for the re-read target `t2`; sets `inPlace` and t2's numbering.
  void BuildHeaderPages(TOpusTag& t2, TOGGStream& wrapper, rtl::TMemoryStream& pages, bool& inPlace);
  // ZeroPadding: lays the comment packet, padded with zero bytes to the old packet's size, onto
  // the old header pages when it fits there; false when it does not (nothing written then).
  bool FillOldHeaderPages(TOpusTag& t2, rtl::TMemoryStream& packet, rtl::TMemoryStream& pages);
  // Writes the new header pages over the old ones (in place) or into a rebuilt copy of the file or
  // stream, followed by the pages behind the header, renumbered where their count changed.
  static int RebuildFile(const rtl::String& fileName, const TFileInfo& info, rtl::TMemoryStream& pages,
                         rtl::TStream* stream, bool inPlace);
};

// Loads the comments, keeps only comments named exactly "ENCODER" and writes back with the given
// padding budget; 0xFFFF when no Ogg comments were found, otherwise the save's result.
int RemoveOpusTagFromFile(const rtl::String& fileName, int32_t paddingSize);
int RemoveOpusTagFromStream(rtl::TStream& stream, int32_t paddingSize);

// Base64 (RFC 4648, "=" padding, no line breaks). EncodeStream appends the text of `input` from its
// position to its end; DecodeStream decodes from `input`'s position, skipping characters outside the
// alphabet, and never raises for malformed text.
void EncodeStream(rtl::TStream& input, rtl::TMemoryStream& output);
void DecodeStream(rtl::TStream& input, rtl::TMemoryStream& output);
// The parts of a FLAC PICTURE structure (a decoded "METADATA_BLOCK_PICTURE" value); `picture`
// points into `block`. Every length is checked against the bytes left before it is used; false when
// one runs past the end (`info` then holds what was read before).
bool ParsePictureBlock(const std::vector<uint8_t>& block, TOpusVorbisCoverArtInfo& info, const uint8_t** picture);
std::string Base64Encode(const uint8_t* data, size_t size);
std::vector<uint8_t> Base64Decode(const uint8_t* text, size_t size);

// Module defaults copied into each new TOpusTag.
extern bool DefaultOpusWritePadding;
extern int32_t DefaultOpusPaddingSizeToWrite;
extern bool DefaultOpusUpperCaseFieldNamesToWrite;
extern bool DefaultOpusParsePlayTime;
extern bool DefaultDeepOpusBitRateScan;
extern bool DefaultOpusZeroPadding;

}  // namespace tags::formats
