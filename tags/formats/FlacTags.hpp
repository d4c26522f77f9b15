// FLAC metadata of native FLAC files and of FLAC carried in Ogg: stream information, Vorbis comments,
// PICTURE blocks and every other metadata block, read from and written back to a file or a stream.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/LoadGuard.hpp"
#include "tags/formats/OggPages.hpp"

namespace tags::formats {

enum TFlacStreamType { fstUnknown = 0, fstNativeFlac = 1, fstOggFlac = 2 };
enum TVorbisCommentFormat { vcfUnknown = 0, vcfText = 1, vcfBinary = 2 };

// Byte 0: last-block flag (bit 7) and block type; bytes 1..3: 24-bit big-endian data length.
using TMetaDataBlockHeader = std::array<uint8_t, 4>;

constexpr uint8_t kFlacStreamInfo = 0, kFlacPadding = 1, kFlacApplication = 2, kFlacSeekTable = 3,
                  kFlacVorbisComment = 4, kFlacCueSheet = 5, kFlacPicture = 6;
// The largest block data length the 24-bit length field can hold.
constexpr uint32_t kFlacMaxBlockLength = 0xFFFFFF;

// The start of a native stream: "fLaC", the STREAMINFO header and the STREAMINFO fields.
struct TFlacHeader {
  char StreamMarker[4];
  uint8_t MetaDataBlockHeader[4];
  uint8_t Info[18];
  uint8_t MD5Sum[16];
};
static_assert(sizeof(TFlacHeader) == 42);

// The first packet of an Ogg FLAC stream.
struct TOggFlacHeader {
  uint8_t PacketType;  // 0x7F
  char Signature[4];   // "FLAC"
  uint8_t MajorVersion;
  uint8_t MinorVersion;
  uint8_t NumberOfHeaderPackets[2];  // big-endian
  TFlacHeader StreamInfo;
};
static_assert(sizeof(TOggFlacHeader) == 51);

struct TFlacTagCoverArtInfo {
  uint32_t PictureType = 0;
  rtl::String MIMEType;
  rtl::String Description;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t ColorDepth = 0;
  uint32_t NoOfColors = 0;
  const uint8_t* PictureData = nullptr;  // points into a block's data
  uint32_t SizeOfPictureData = 0;
};

// One held metadata block: its header, its data without the header, its type, and for PICTURE
// blocks the decoded information (whose PictureData points into Data).
struct TMetaData {
  TMetaDataBlockHeader MetaDataBlockHeader{};
  std::unique_ptr<rtl::TMemoryStream> Data;
  int BlockType = 0;
  TFlacTagCoverArtInfo CoverArtInfo;
};

class TFlacTag;

// One Vorbis comment: a name and the value's UTF-8 bytes.
class TVorbisComment {
public:
  TVorbisComment();
  rtl::String Name;
  TVorbisCommentFormat Format = vcfUnknown;
  std::unique_ptr<rtl::TMemoryStream> Stream;
  TFlacTag* Parent = nullptr;
  bool AlreadyParsed = false;

  // Position in the parent's Tags list, -1 without a parent.
  int Index() const;
  // Text of a text comment (bytes below 32 other than CR and LF read as blanks); empty otherwise.
  rtl::String GetAsText();
  // A non-empty text becomes the value; an empty text deletes this comment from its parent and frees
  // it: the caller must not use it afterwards.
  bool SetAsText(const rtl::String& text);
  // Alternating name and value lines (CR LF after each) from name=value entries.
  bool SetAsList(const rtl::TStringList& list);
  // The alternating lines read back into name=value entries; true when a pair was read.
  bool GetAsList(rtl::TStringList& list);
  void Clear();
  // Deletes (and frees) this comment through its parent.
  bool Delete();
  bool Assign(const TVorbisComment* source);
  int64_t CalculateTotalFrameSize() const;
};

class TFlacTag {
public:
  TFlacTag();
  ~TFlacTag();
  TFlacTag(const TFlacTag&) = delete;
  TFlacTag& operator=(const TFlacTag&) = delete;

  // --- state read from the stream
  TFlacHeader FHeader{};
  TOggFlacHeader FOggFlacHeader{};
  int FPaddingIndex = 0;
  bool FPaddingLast = false;
  bool FPaddingFragments = false;
  int FVorbisIndex = 0;
  bool FVorbisDuplicates = false;
  bool FPicturesSkipped = false;  // the last load left PICTURE blocks unread (PicturesToLoad)  // more VORBIS_COMMENT blocks behind the first (a save drops them)
  int FPadding = 0;
  int64_t FVCOffset = 0;
  int64_t FAudioOffset = 0;
  int64_t FAudioSize = 0;
  uint8_t FChannels = 0;
  int FSampleRate = 0;
  uint8_t FBitsPerSample = 0;
  int FBitrate = 0;
  int64_t FFileSize = 0;
  int64_t FSamples = 0;
  int64_t FTagSize = 0;
  int FMetaBlocksSize = 0;
  bool FExists = false;

  rtl::String FileName;
  std::vector<std::unique_ptr<TVorbisComment>> Tags;
  rtl::String VendorString;
  bool Loaded = false;
  // What the load of the file saw (set by the tag model, copied by Assign): a save into that file
  // is refused when the load did not read it whole or another program changed it since.
  rtl::TLoadGuard LoadGuard;
  std::vector<TMetaData> MetaBlocksCoverArts;
  std::vector<TMetaData> aMetaBlockOther;
  bool PreserveDate = false;
  uint32_t PaddingSizeToWrite;
  bool UpperCaseFieldNamesToWrite = true;
  bool ForceReWrite = false;
  TFlacStreamType StreamType = fstUnknown;
  // How many PICTURE blocks a load reads, the first ones in file order; -1: all. The others are
  // skipped, not read, and a tag that skipped any refuses to be saved, which would drop them. For a
  // reader that shows one picture of a file holding a booklet of scans.
  int PicturesToLoad = -1;
  // Whether the last load left PICTURE blocks unread (a save is then refused).
  bool PicturesSkipped() const { return FPicturesSkipped; }

  // --- properties
  uint8_t Channels() const { return FChannels; }
  int SampleRate() const { return FSampleRate; }
  uint8_t BitsPerSample() const { return FBitsPerSample; }
  int64_t FileSize() const { return FFileSize; }
  int64_t SampleCount() const { return FSamples; }
  int Bitrate() const { return FBitrate; }
  bool Exists() const { return FExists; }
  int64_t AudioOffset() const { return FAudioOffset; }
  int64_t AudioPosition() const { return FAudioOffset; }
  int64_t AudioSize() const { return FAudioSize; }
  int64_t VCOffset() const { return FVCOffset; }
  bool Valid() const { return FIsValid(); }
  double Playtime() const { return FGetPlayTime(); }
  double Ratio() const { return FGetRatio(); }
  rtl::String ChannelMode() const { return FGetChannelMode(); }

  bool FIsValid() const;
  double FGetPlayTime() const;
  double FGetRatio() const;
  rtl::String FGetChannelMode() const;

  void FResetData(bool resetInfo, bool resetTags);
  void Clear();
  void Assign(const TFlacTag& source);

  // --- loading
  int LoadFromFile(const rtl::String& fileName, bool buffered = true);
  // The same from `file`, that file already open (read from its start; the caller keeps it).
  int LoadFromFile(const rtl::String& fileName, rtl::TStream& file, bool buffered = true);
  int LoadFromStream(rtl::TStream& stream, bool buffered = true);
  int GetInfo(rtl::TStream& stream, bool buffered, bool loadTagData);
  int AddMetaDataCoverArt(rtl::TStream* stream, int blocklength);
  int AddMetaDataOther(const TMetaDataBlockHeader& metaHeader, rtl::TStream* stream, int blocklength, int blockType);

  // --- comments
  TVorbisComment* AddTag(const rtl::String& name);
  int AddTextTag(const rtl::String& name, const rtl::String& text);
  int Count() const { return static_cast<int>(Tags.size()); }
  bool DeleteFrame(int frameIndex);
  void DeleteAllFrames();
  int FrameExists(const rtl::String& name) const;
  rtl::String ReadFrameByNameAsText(const rtl::String& name);
  bool ReadFrameByNameAsList(const rtl::String& name, rtl::TStringList& list);
  void SetTextFrameText(const rtl::String& name, const rtl::String& text);
  void SetListFrameText(const rtl::String& name, const rtl::TStringList& list);
  bool DeleteFrameByName(const rtl::String& name);
  bool GetMultipleValues(const rtl::String& tagName, rtl::TStringList& list);
  void SetMultipleValues(const rtl::String& tagName, const rtl::TStringList& list);
  void ReSetAlreadyParsedState();

  // --- pictures
  int CoverArtCount() const { return static_cast<int>(MetaBlocksCoverArts.size()); }
  bool GetCoverArt(int index, rtl::TStream& pictureStream, TFlacTagCoverArtInfo& info);
  bool GetCoverArtInfo(int index, TFlacTagCoverArtInfo& info, rtl::Bytes* aBytes);
  bool GetCoverArtInfoPointer(int index, TFlacTagCoverArtInfo& info);
  bool SetCoverArt(int index, rtl::TStream& pictureStream, const TFlacTagCoverArtInfo& info);
  bool DeleteCoverArt(int index);
  void DeleteAllCoverArts();

  // --- writing
  int SaveToFile(const rtl::String& fileName, bool buffered = true);
  int SaveToStream(rtl::TStream& stream, bool buffered = true);
  bool ConstructVorbisBlock(rtl::TMemoryStream& stream);
  int CalculateVorbisCommentsSize();
  int CalculateMetaBlocksSize(bool includePadding) const;
  int CalculateTagSize(bool includePadding);
  int RebuildFile(const rtl::String& fileName, rtl::TMemoryStream& vorbisBlock, rtl::TStream* stream);
  int RebuildOggFile(const rtl::String& fileName, rtl::TMemoryStream& vorbisBlock, rtl::TStream* stream);

private:
  // Reads the VORBIS_COMMENT data of `length` bytes at the stream's position.
  void ReadTag(rtl::TStream& stream, int64_t length, bool loadTagData);
  int WalkBlocks(rtl::TStream& stream, class TFlacBlockSource& source, bool loadTagData);
  int FindFrame(const rtl::String& name) const;
  int Save(rtl::TStream* stream, const rtl::String& fileName, bool buffered);
  // The file's PICTURE blocks, met while re-reading its layout before a save: how many, and whether
  // each is byte for byte the block held at its place. Only when the pictures held are those, the
  // comment block may be rewritten on its own.
  int FFilePictureCount = 0;
  bool FFilePicturesHeld = true;
  // The Ogg FLAC header pages after the first one hold only our metadata blocks, so the writer may
  // replace them.
  bool FOggHeaderPagesOwn = false;
};

// Writes the file's metadata back with no comments and no pictures, forcing a rebuild with the given
// padding. The FLAC writer's result codes.
int RemoveFlacTagFromFile(const rtl::String& fileName, uint32_t paddingSize);
int RemoveFlacTagFromStream(rtl::TStream& stream, uint32_t paddingSize);

// Module-wide defaults copied into each new TFlacTag.
extern uint32_t FlacDefaultPaddingSizeToWrite;
extern const char* const FlacDefaultVendor;

}  // namespace tags::formats
