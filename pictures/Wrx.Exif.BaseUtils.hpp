// Common base of the picture-metadata units: exceptions, metadata blocks, tag-value records, the JPEG
// segment model with its header parser and writers, Photoshop resource blocks and the PSD header.
//
// Interfaces are abstract classes inherited virtually and shared through std::shared_ptr; a query for
// another interface is a dynamic_cast. Every exception these units raise on their own derives from
// EWrxExifException; stream faults surface as the run-time library's EReadError/EStreamError.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.StreamHelper.hpp"
#include "platform/rtl/Classes.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/rtl/SysUtils.hpp"

namespace pictures {

// ---------------------------------------------------------------------------------------------
// Exceptions.
class EWrxExifException : public rtl::Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EWrxExifException"; }
};

#define WRX_FIXED_EXCEPTION(Name, Base, Message)                             \
  class Name : public Base {                                                 \
  public:                                                                    \
    Name() : Base(u##Message) {}                                             \
    explicit Name(rtl::String message) : Base(std::move(message)) {}         \
    const char* ClassName() const noexcept override { return #Name; }       \
  };

WRX_FIXED_EXCEPTION(EUnsupportedGraphicFormat, EWrxExifException, "Unsupported graphic format")
WRX_FIXED_EXCEPTION(EInvalidPSDHeader, EWrxExifException, "Photoshop (PSD) file header is not valid")
WRX_FIXED_EXCEPTION(EInvalidJPEGHeader, EWrxExifException, "JPEG header is not valid")
// A JPEG segment holds at most 65,533 data bytes (its length field counts itself in 16 bits).
WRX_FIXED_EXCEPTION(EJPEGSegmentTooLarge, EWrxExifException, "JPEG segment data is too large")
// A save would replace a Photoshop resource that the picture holds cut short with nothing to
// continue it: it can be neither replaced whole nor kept, so the picture is left as it was.
WRX_FIXED_EXCEPTION(EAdobeResourceCut, EWrxExifException,
                    "The Photoshop resource to be replaced is cut short in the picture; the picture was left as it was")

// Raises EReadError "Stream read error".
[[noreturn]] void RaiseStreamReadError();

// ---------------------------------------------------------------------------------------------
// Load errors recorded by the TIFF parser. leDataLimit: tag data cut because the parse had already
// loaded more bytes than its source could honestly hold (overlapping or shared entries).
enum TMetadataLoadError : uint8_t { leBadOffset, leBadTagCount, leBadTagHeader, leDataLimit };

class TMetadataLoadErrors {
public:
  TMetadataLoadErrors() = default;
  TMetadataLoadErrors(std::initializer_list<TMetadataLoadError> items) {
    for (auto e : items) Include(e);
  }
  bool Contains(TMetadataLoadError e) const { return (FBits >> e) & 1u; }
  void Include(TMetadataLoadError e) { FBits = static_cast<uint8_t>(FBits | (1u << e)); }
  bool Empty() const { return FBits == 0; }
  bool operator==(const TMetadataLoadErrors&) const = default;

private:
  uint8_t FBits = 0;
};

enum TStreamOwnership : uint8_t { soReference, soOwned };

// ---------------------------------------------------------------------------------------------
// Persistence interfaces.
class IStreamPersist {
public:
  virtual ~IStreamPersist() = default;
  virtual void LoadFromStream(rtl::TStream& stream) = 0;
  virtual void SaveToStream(rtl::TStream& stream) = 0;
};
using IStreamPersistPtr = std::shared_ptr<IStreamPersist>;

// The two other sources a component loads a picture from, each handed to `load` at its start: what a
// graphic saves of itself, and a file opened for reading.
template <class Load>
bool LoadFromGraphicStream(IStreamPersist& graphic, Load&& load) {
  rtl::TMemoryStream stream;
  graphic.SaveToStream(stream);
  stream.SetPosition(0);
  return load(stream);
}
template <class Load>
bool LoadFromGraphicFile(std::u16string_view fileName, Load&& load) {
  rtl::TFileStream stream(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  return load(stream);
}

class IStreamPersistEx : public virtual IStreamPersist {
public:
  virtual bool Empty() = 0;
};
using IStreamPersistExPtr = std::shared_ptr<IStreamPersistEx>;

// An object implementing interfaces whose references do not own it: its owner frees it. Hand such an
// object out with NonOwning(), which makes a shared_ptr that never deletes.
class TNoRefCountInterfacedObject {
public:
  virtual ~TNoRefCountInterfacedObject() = default;
};
template <class T>
std::shared_ptr<T> NonOwning(T* object) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), object);
}

// ---------------------------------------------------------------------------------------------
// Metadata blocks.
class IMetadataBlock {
public:
  virtual ~IMetadataBlock() = default;
  virtual rtl::TCustomMemoryStream& Data() = 0;
  virtual bool IsExifBlock(bool checkID = true) = 0;
  virtual bool IsIPTCBlock(bool checkID = true) = 0;
  virtual bool IsXMPBlock(bool checkID = true) = 0;
};
using IMetadataBlockPtr = std::shared_ptr<IMetadataBlock>;

class TMetadataBlock : public virtual IMetadataBlock, public std::enable_shared_from_this<TMetadataBlock> {
public:
  // A memory stream that can be frozen: while DisableChanges is set, every write and size change
  // raises EStreamError "Stream is read-only"; reading and seeking stay allowed.
  class TDataStream : public rtl::TMemoryStream {
  public:
    ~TDataStream() override { DisableChanges = false; }
    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override;
    bool DisableChanges = false;
  };

  // With a source, the source saves itself into the data.
  explicit TMetadataBlock(IStreamPersist* dataSource = nullptr);
  // Copies `bytesToRead` bytes from the source's position (EReadError when fewer are left).
  TMetadataBlock(rtl::TStream& dataSource, int32_t bytesToRead);

  rtl::TCustomMemoryStream& Data() override { return FData; }
  TDataStream& DataStream() { return FData; }
  bool IsExifBlock(bool checkID = true) override;
  bool IsIPTCBlock(bool checkID = true) override;
  bool IsXMPBlock(bool checkID = true) override;

  virtual bool HasExifBlockID() { return false; }
  virtual bool HasIPTCBlockID() { return false; }
  virtual bool HasXMPBlockID() { return false; }

protected:
  TDataStream FData;
};

// A read-only stream over memory that the caller owns; it never frees the memory.
class TUserMemoryStream : public rtl::TCustomMemoryStream {
public:
  TUserMemoryStream(const void* memory, int64_t size);
  void ChangeMemory(const void* newMemory, int64_t newSize);
  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;
};

// ---------------------------------------------------------------------------------------------
// Tag values that may be missing or invalid.
struct TLongIntTagValue;
struct TLongWordTagValue;

struct TDateTimeTagValue {
  static constexpr double MissingValue = -700000.0;
  static constexpr double LowestValidDate = -693593.0;  // 1 January of year 1
  rtl::TDateTime FValue = MissingValue;

  TDateTimeTagValue() = default;
  TDateTimeTagValue(rtl::TDateTime value) : FValue(value) {}  // NOLINT: implicit as in the model
  static TDateTimeTagValue CreateMissingOrInvalid() { return TDateTimeTagValue(); }
  // "yyyy-mm-dd", "yyyy:mm:dd" or "yyyy/mm/dd", optionally followed by a blank or "T" and
  // "hh:nn[:ss[.zzz]]"; anything else gives the missing form.
  static TDateTimeTagValue CreateFromString(std::u16string_view s);
  bool MissingOrInvalid() const { return FValue < LowestValidDate; }
  operator rtl::TDateTime() const { return FValue; }  // NOLINT
  bool operator==(const TDateTimeTagValue& o) const;
  bool operator<(const TDateTimeTagValue& o) const;
  bool operator>(const TDateTimeTagValue& o) const;
  bool operator<=(const TDateTimeTagValue& o) const;
  bool operator>=(const TDateTimeTagValue& o) const;
};

template <class V>
struct TNumericTagValue {
  V FValue = 0;
  bool FMissingOrInvalid = true;
  bool MissingOrInvalid() const { return FMissingOrInvalid; }
  bool BothPresent(const TNumericTagValue& o) const { return !FMissingOrInvalid && !o.FMissingOrInvalid; }
  bool BothMissing(const TNumericTagValue& o) const { return FMissingOrInvalid && o.FMissingOrInvalid; }
  bool operator==(const TNumericTagValue& o) const { return BothMissing(o) || (BothPresent(o) && FValue == o.FValue); }
  bool operator<(const TNumericTagValue& o) const { return BothPresent(o) && FValue < o.FValue; }
  bool operator>(const TNumericTagValue& o) const { return BothPresent(o) && FValue > o.FValue; }
  bool operator<=(const TNumericTagValue& o) const { return BothMissing(o) || (BothPresent(o) && FValue <= o.FValue); }
  bool operator>=(const TNumericTagValue& o) const { return BothMissing(o) || (BothPresent(o) && FValue >= o.FValue); }
};

struct TLongIntTagValue : TNumericTagValue<int32_t> {
  TLongIntTagValue() = default;
  TLongIntTagValue(int32_t value) { FValue = value, FMissingOrInvalid = false; }  // NOLINT
  static TLongIntTagValue CreateMissingOrInvalid() { return {}; }
  static TLongIntTagValue CreateFromString(std::u16string_view s);
  operator int32_t() const { return FMissingOrInvalid ? 0 : FValue; }  // NOLINT
  TLongIntTagValue operator-() const;
};

struct TLongWordTagValue : TNumericTagValue<uint32_t> {
  TLongWordTagValue() = default;
  TLongWordTagValue(uint32_t value) { FValue = value, FMissingOrInvalid = false; }  // NOLINT
  static TLongWordTagValue CreateMissingOrInvalid() { return {}; }
  static TLongWordTagValue CreateFromString(std::u16string_view s);
  operator uint32_t() const { return FMissingOrInvalid ? 0 : FValue; }  // NOLINT
};

struct TWordTagValue : TNumericTagValue<uint16_t> {
  TWordTagValue() = default;
  TWordTagValue(uint16_t value) { FValue = value, FMissingOrInvalid = false; }  // NOLINT
  static TWordTagValue CreateMissingOrInvalid() { return {}; }
  static TWordTagValue CreateFromString(std::u16string_view s);
  operator uint16_t() const { return FMissingOrInvalid ? 0 : FValue; }  // NOLINT
  // A missing word gives a missing result.
  TLongIntTagValue AsLongInt() const { return FMissingOrInvalid ? TLongIntTagValue() : TLongIntTagValue(FValue); }
  TLongWordTagValue AsLongWord() const { return FMissingOrInvalid ? TLongWordTagValue() : TLongWordTagValue(FValue); }
};

// ---------------------------------------------------------------------------------------------
// Photoshop resource blocks (declared before the JPEG segments, which enumerate them).
class IAdobeResBlock : public virtual IMetadataBlock {
public:
  virtual std::string Signature() = 0;
  virtual void SetSignature(const std::string& value) = 0;
  virtual uint16_t TypeID() = 0;
  virtual void SetTypeID(uint16_t value) = 0;
  virtual std::string Name() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual int64_t TotalSize() = 0;
  virtual bool LoadedCleanly() = 0;
  virtual bool HasIPTCData() = 0;
  virtual void LoadFromStream(rtl::TStream& stream) = 0;
  virtual void SaveToStream(rtl::TStream& stream) = 0;
};
using IAdobeResBlockPtr = std::shared_ptr<IAdobeResBlock>;

class IAdobeResBlockEnumerator {
public:
  virtual ~IAdobeResBlockEnumerator() = default;
  virtual IAdobeResBlockPtr Current() = 0;
  virtual bool MoveNext() = 0;
};
using IAdobeResBlockEnumeratorPtr = std::shared_ptr<IAdobeResBlockEnumerator>;

// ---------------------------------------------------------------------------------------------
// JPEG segments.
using TJPEGMarkers = std::bitset<256>;
TJPEGMarkers JPEGMarkers(std::initializer_list<uint8_t> markers);

namespace jm {
constexpr uint8_t TEM = 0x01, SOF0 = 0xC0, RST0 = 0xD0, RST7 = 0xD7, SOI = 0xD8, EOI = 0xD9, SOS = 0xDA,
                  APP0 = 0xE0, APP1 = 0xE1, APP13 = 0xED, COM = 0xFE;
}  // namespace jm

// Markers 0x00, 0x01 and 0xD0..0xD9 stand alone, without a length field.
bool JPEGMarkerHasNoLength(uint8_t marker);

class IJPEGSegment : public virtual IMetadataBlock {
public:
  virtual IAdobeResBlockEnumeratorPtr GetEnumerator() = 0;
  virtual uint8_t MarkerNum() = 0;
  virtual bool IsAdobeApp13() = 0;
};
using IJPEGSegmentPtr = std::shared_ptr<IJPEGSegment>;

class IFoundJPEGSegment : public virtual IJPEGSegment {
public:
  virtual int64_t Offset() = 0;        // stream position of the segment's 0xFF
  virtual int64_t OffsetOfData() = 0;  // Offset + 4
  virtual int32_t TotalSize() = 0;     // data size + 4 (+ 2 for a marker without length)
};
using IFoundJPEGSegmentPtr = std::shared_ptr<IFoundJPEGSegment>;

class IJPEGHeaderParser {
public:
  virtual ~IJPEGHeaderParser() = default;
  virtual IFoundJPEGSegmentPtr Current() = 0;
  virtual bool MoveNext() = 0;
};
using IJPEGHeaderParserPtr = std::shared_ptr<IJPEGHeaderParser>;

class TUserJPEGSegment : public TMetadataBlock, public virtual IJPEGSegment, public virtual IStreamPersistEx {
public:
  explicit TUserJPEGSegment(uint8_t markerNum = 0, IStreamPersist* source = nullptr);

  bool HasExifBlockID() override { return FMarkerNum == jm::APP1; }
  bool HasIPTCBlockID() override { return FMarkerNum == jm::APP13; }
  bool HasXMPBlockID() override { return FMarkerNum == jm::APP1; }
  bool IsIPTCBlock(bool checkID = true) override;

  IAdobeResBlockEnumeratorPtr GetEnumerator() override;
  uint8_t MarkerNum() override { return FMarkerNum; }
  bool IsAdobeApp13() override;
  // 14 or 19 once IsAdobeApp13 has found the Photoshop header, else 0.
  int32_t AdobeHeaderSize() const { return FAdobeHeaderSize; }

  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) override;
  bool Empty() override { return FData.Size() == 0; }

protected:
  int32_t FAdobeHeaderSize = 0;
  uint8_t FMarkerNum = 0;
};

class TFoundJPEGSegment : public TUserJPEGSegment, public virtual IFoundJPEGSegment {
public:
  // The source stands just after the length field (after the marker for markers without length);
  // EReadError when fewer than `dataSize` bytes are left.
  TFoundJPEGSegment(uint8_t markerNum, rtl::TStream& source, int32_t dataSize);
  int64_t Offset() override { return FOffset; }
  int64_t OffsetOfData() override { return FOffset + 4; }
  int32_t TotalSize() override;

private:
  int64_t FOffset = 0;
};

class TJPEGHeaderParser : public IJPEGHeaderParser {
public:
  // Reads FF D8 at the stream's position: EReadError when it cannot, EInvalidJPEGHeader when the bytes
  // differ. An owned stream is freed when the walk ends or with the parser.
  TJPEGHeaderParser(rtl::TStream* jpegStream, const TJPEGMarkers& markersToLookFor,
                    TStreamOwnership streamOwnership = soReference);
  ~TJPEGHeaderParser() override;
  IFoundJPEGSegmentPtr Current() override { return FCurrent; }
  bool MoveNext() override;

private:
  void ReleaseStream();
  IFoundJPEGSegmentPtr FCurrent;
  uint8_t FLastMarker = 0;
  TJPEGMarkers FMarkersToLookFor;
  int64_t FSavedPos = 0;
  int64_t FStartPos = 0;
  rtl::TStream* FStream = nullptr;
  TStreamOwnership FStreamOwnership = soReference;
};

IJPEGHeaderParserPtr JPEGHeader(rtl::TStream* jpegStream, const TJPEGMarkers& markersToLookFor,
                                TStreamOwnership streamOwnership = soReference);
// FF D8 at the position; the position does not move.
bool HasJPEGHeader(rtl::TStream& stream);
// Length of the JPEG that starts at the position: up to and including its last FF D9, or (when no
// end marker is found) 0 or the rest of the stream. The position is restored.
int64_t GetJPEGDataSize(rtl::TStream& stream, bool zeroWhenNoEndMarker = false);
void WriteJPEGFileHeader(rtl::TStream& stream);
// Segment writers raise EJPEGSegmentTooLarge before writing anything when the data is longer than
// 65,533 bytes.
void WriteJPEGSegment(rtl::TStream& stream, uint8_t markerNum, const void* buffer, int64_t count);
// `bytesToWrite` 0: the whole source from its start.
void WriteJPEGSegment(rtl::TStream& stream, uint8_t markerNum, rtl::TStream& source, int64_t bytesToWrite = 0);
void WriteJPEGSegment(rtl::TStream& stream, IJPEGSegment& segment);
constexpr int64_t MaxJPEGSegmentDataSize = 65533;

// "Exif" 00 00 and the XMP identifier that lead the APP1 segments.
extern const uint8_t ExifSegmentHeader[6];
extern const uint8_t XMPSegmentHeader[29];

// Copies a JPEG with its EXIF and XMP APP1 segments replaced (a non-empty source), removed (an empty
// source) or kept (no source); APP0 segments, EXIF and XMP go to the front.
void UpdateJPEGMetadata(rtl::TStream& inStream, rtl::TStream& outStream, IStreamPersistEx* newExif,
                        IStreamPersistEx* newXMP);

// Writes the updated graphic from the input to the output.
using TGraphicSaveMethod = std::function<void(rtl::TStream& inStream, rtl::TStream& outStream)>;
// Inspects the stream (positioned at 0) and answers the writer for its format, or an empty function.
using TGetGraphicSaveMethod = std::function<void(rtl::TStream& stream, TGraphicSaveMethod& saveMethod)>;

// Rewrites a stream in place through the writer the picker answers (EUnsupportedGraphicFormat when
// none).
void UpdateGraphicStream(rtl::TStream& stream, const TGetGraphicSaveMethod& getSaveMethod);
// Writes the updated file beside the original and renames it over; on any failure the original stays
// as it was and the error is raised.
void UpdateGraphicFile(std::u16string_view fileName, const TGetGraphicSaveMethod& getSaveMethod);
void UpdateGraphicPersist(IStreamPersist& graphic, const TGetGraphicSaveMethod& getSaveMethod);

// One IPTC dataset header.
struct TIPTCHeaderInfo {
  uint8_t SectionNo = 0;  // the record number
  uint8_t TagID = 0;      // the dataset number
  int32_t DataSize = 0;
};
// Never raises. A size larger than the bytes left behind the header makes the header invalid.
bool TryReadIPTCHeader(rtl::TStream& stream, TIPTCHeaderInfo& info, bool alwaysResetPosition);

uint16_t JPEGFrameHeight(const uint8_t* data);
uint16_t JPEGFrameWidth(const uint8_t* data);
rtl::String UTF8BytesToString(const char* data, int32_t count);
rtl::String BinToHexStr(const void* buffer, int32_t size);

// ---------------------------------------------------------------------------------------------
// Photoshop resource blocks and the PSD header.
enum TAdobeColorMode : uint16_t {
  cmMonochrome, cmGrayscale, cmIndexed, cmRGB, cmCMYK, cmMultichannel, cmHalftone, cmLAB
};

struct TPSDHeaderInfo {
  int32_t Width = 0, Height = 0;
  uint16_t Channels = 0, Depth = 0;
  TAdobeColorMode ColorMode = cmMonochrome;
  std::vector<uint8_t> PaletteData;
};

struct TPSDInfo {
  TPSDHeaderInfo Header;
  int32_t ResourceSectionSize = 0, LayersSectionSize = 0;  // each section's length plus its 4-byte field
  int64_t ResourceSectionOffset() const { return static_cast<int64_t>(Header.PaletteData.size()) + 30; }
  int64_t LayersSectionOffset() const { return ResourceSectionOffset() + ResourceSectionSize; }
};

class TAdobeBlock : public TMetadataBlock, public virtual IAdobeResBlock, public virtual IStreamPersist {
public:
  TAdobeBlock();
  explicit TAdobeBlock(rtl::TStream& stream);
  TAdobeBlock(const std::string& signature, uint16_t typeID, const std::string& name, IStreamPersist* dataSource);

  std::string Signature() override { return FSignature; }
  void SetSignature(const std::string& value) override { FSignature = value; }
  uint16_t TypeID() override { return FTypeID; }
  void SetTypeID(uint16_t value) override { FTypeID = value; }
  std::string Name() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  int64_t TotalSize() override;
  bool LoadedCleanly() override { return FLoadedCleanly; }
  bool HasIPTCData() override { return IsIPTCBlock(true); }
  // Never raises: an incomplete or invalid block leaves LoadedCleanly false.
  void LoadFromStream(rtl::TStream& stream) override;
  // EWrxExifException when the signature is not four characters.
  void SaveToStream(rtl::TStream& stream) override;

  bool HasExifBlockID() override { return FTypeID == 1058; }
  bool HasIPTCBlockID() override { return FTypeID == 1028; }
  bool HasXMPBlockID() override { return FTypeID == 1060; }

private:
  bool FLoadedCleanly = true;
  std::string FSignature;
  uint16_t FTypeID = 0;
  std::string FName;
};

class TAdobeResBlockEnumerator : public IAdobeResBlockEnumerator {
public:
  // A null stream yields nothing. `keepAlive` holds the owner of a referenced stream.
  TAdobeResBlockEnumerator(rtl::TStream* stream, TStreamOwnership ownership,
                           std::shared_ptr<void> keepAlive = nullptr);
  ~TAdobeResBlockEnumerator() override;
  IAdobeResBlockPtr Current() override { return FCurrent; }
  bool MoveNext() override;

protected:
  void ReleaseStream();
  IAdobeResBlockPtr FCurrent;
  int64_t FNextPos = 0;
  int64_t FPosTooFar = 0;
  rtl::TStream* FStream = nullptr;
  TStreamOwnership FStreamOwnership = soReference;
  std::shared_ptr<void> FKeepAlive;
};

// The PSD parser is an enumerator of the resource blocks that its header leads to.
using IAdobeResBlockParserPtr = std::shared_ptr<IAdobeResBlockEnumerator>;

class TAdobeResBlockParser : public TAdobeResBlockEnumerator {
public:
  // Reads the PSD header and positions the enumeration on the resource blocks. EInvalidPSDHeader for
  // a wrong signature or a section length that is negative or larger than the bytes left; EReadError
  // for short reads.
  TAdobeResBlockParser(rtl::TStream* stream, TStreamOwnership ownership, TPSDInfo& info);
};

IAdobeResBlockPtr CreateAdobeBlock(uint16_t typeID, IStreamPersist* dataSource);
IJPEGSegmentPtr CreateAdobeApp13Segment(const std::vector<IAdobeResBlockPtr>& blocks);

// Photoshop resources longer than one JPEG segment are stored over adjacent APP13 segments, each
// behind the Photoshop header: the last resource of one segment runs on in the next, cut at any byte
// (in its header, its name or its data). A run is one such segment, or several joined: `Joined` is an
// APP13 segment holding the first header and the resource bytes of them all, `Offset` the file
// position of the first and `End` the end of the last. A Photoshop segment whose resources end at its
// end stands alone.
struct TAdobeApp13Run {
  int64_t Offset = 0;
  int64_t End = 0;
  IJPEGSegmentPtr Joined;
};
// The runs of a JPEG read from the stream's position (its SOI), in file order.
std::vector<TAdobeApp13Run> FindAdobeApp13Runs(rtl::TStream& stream);
// A Photoshop resource list as every writer of one (EXIF, IPTC and XMP saves into JPEG and PSD)
// rewrites it: the resources read whole, in order, and the bytes behind them that make no whole
// resource (one cut short with nothing to continue it, or fewer bytes than the smallest resource), as
// the list holds them, which are written back as they are. An empty resource (12 bytes) is a
// resource; so is a last one whose odd data lacks only its pad byte where the list ends (written
// back with it). `endsWhere` is false for a list cut short by the end of a file: there the bytes
// held end nowhere in particular.
struct TAdobeResourceList {
  std::vector<IAdobeResBlockPtr> Blocks;
  rtl::Bytes Tail;
};
TAdobeResourceList SplitAdobeResources(const uint8_t* data, size_t size, bool endsWhere = true);
// The same for the resources of a Photoshop segment (or a run's joined segment).
void SplitAdobeResources(IJPEGSegment& segment, std::vector<IAdobeResBlockPtr>& blocks, rtl::Bytes& tail);
// True when the bytes behind the whole resources begin a resource of one of the numbers a save
// replaces or drops: it could only be written back shortened, or stay beside its replacement, so the
// save is refused (EAdobeResourceCut).
bool IsCutResourceReplacedBy(const rtl::Bytes& tail, std::initializer_list<uint16_t> typeIDs);
// A PSD's header and resource list, read from the stream's position (EInvalidPSDHeader, EReadError).
struct TPSDResources {
  int64_t Start = 0;
  TPSDInfo Info;
  TAdobeResourceList List;
  int64_t Missing = 0;  // bytes of the section that the file lacks (cut short by its end)
};
TPSDResources ReadPSDResources(rtl::TStream& in);
// Writes the PSD again with `blocks` as its resources, followed by the old list's tail as it was
// (the section length still counts the bytes the file lacks), and the rest of the input from the
// end of its resource section.
void WritePSDResources(rtl::TStream& in, rtl::TStream& out, const TPSDResources& old,
                       const std::vector<IAdobeResBlockPtr>& blocks);
// Writes the blocks, then `tail` as it is, behind "Photoshop 3.0" as one APP13 segment, or, when they
// do not fit in one, as several, each full one holding 65,519 bytes of them behind its own header
// (a cut may fall anywhere, even inside a block header).
void WriteAdobeApp13Segments(rtl::TStream& stream, const std::vector<IAdobeResBlockPtr>& blocks,
                             const rtl::Bytes& tail = {});
bool HasPSDHeader(rtl::TStream& stream);
IAdobeResBlockParserPtr ParsePSDHeader(rtl::TStream* stream, TPSDInfo& info,
                                       TStreamOwnership ownership = soReference);
void WritePSDHeader(rtl::TStream& stream, const TPSDInfo& info);
void WritePSDResourceSection(rtl::TStream& stream, const std::vector<IAdobeResBlockPtr>& blocks);

// A persistable view of bytes, for handing fixed data to the writers above.
class TBytesPersist : public IStreamPersistEx {
public:
  explicit TBytesPersist(rtl::Bytes bytes = {}) : Bytes(std::move(bytes)) {}
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) override;
  bool Empty() override { return Bytes.empty(); }
  rtl::Bytes Bytes;
};

}  // namespace pictures
