// TIFF structures: the directory parser (a whole TIFF file, the TIFF block of a JPEG "Exif" segment,
// maker-note directories) and the rewriter that lays a TIFF out anew with tags added, replaced or
// dropped by a callback.
//
// Every parser keeps a budget of bytes it may load (directory entries, tag data, image data copied by
// the rewriter): four times the size of its source plus 1 MiB. Entries and directories may overlap or
// share offsets, so without it a small file could ask for gigabytes; what the budget cuts is recorded
// as the load error leDataLimit (the rewriter raises EInvalidTiffData instead of writing a file that
// lacks image data).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.BaseUtils.hpp"

namespace pictures {

// ---------------------------------------------------------------------------------------------
// Data types and tag information.
using TTiffTagID = uint16_t;

enum TTiffDataType : uint16_t {
  tdByte = 1, tdAscii, tdWord, tdLongWord, tdLongWordFraction, tdShortInt, tdUndefined, tdSmallInt,
  tdLongInt, tdLongIntFraction, tdSingle, tdDouble, tdSubDirectory
};

// Element size in bytes of a valid type (1..13); 0 for anything else.
int32_t TiffElementSize(uint16_t dataType);

class TTiffDataTypes {
public:
  constexpr TTiffDataTypes() = default;
  constexpr TTiffDataTypes(std::initializer_list<uint16_t> types) {
    for (auto t : types) FBits = static_cast<uint16_t>(FBits | (1u << (t & 15)));
  }
  static constexpr TTiffDataTypes All() {
    TTiffDataTypes t;
    t.FBits = 0x3FFE;
    return t;
  }
  constexpr bool Contains(uint16_t type) const { return type < 16 && ((FBits >> type) & 1u); }

private:
  uint16_t FBits = 0;
};

struct TTiffTagInfo {
  uint32_t HeaderOffset = 0;  // of the 12-byte entry, relative to the base position
  uint32_t DataOffset = 0;    // of the data (the value field when it fits in 4 bytes)
  TTiffTagID ID = 0;
  uint16_t DataType = 0;
  int32_t ElementCount = 0;
  bool IsWellFormed() const;
  int32_t DataSize() const;  // ElementCount x element size when well formed, else 0
};
using TTiffTagInfoDynArray = std::vector<TTiffTagInfo>;

// Tags that point at data areas rather than sub-directories, even when they are single LONGs.
constexpr TTiffTagID ttStripOffsets = 273, ttStripByteCounts = 279, ttTileOffsets = 324,
                     ttTileByteCounts = 325, ttJPEGInterchangeFormat = 513,
                     ttJPEGInterchangeFormatLength = 514, ttExifOffset = 34665, ttMakerNote = 37500,
                     ttXMP = 700, ttIPTC = 33723, ttOffsetSchema = 59933, ttSubIFDs = 330,
                     ttGPSOffset = 34853, ttInteropOffset = 40965;

// ---------------------------------------------------------------------------------------------
// Exceptions.
WRX_FIXED_EXCEPTION(EInvalidTiffData, EWrxExifException, "Invalid TIFF data")
// A save that cannot keep the bytes a maker note's directories reach outside its declared size where
// they are (relative to it): the picture is left as it was.
WRX_FIXED_EXCEPTION(EMakerNoteDataNotKept, EWrxExifException,
                    "MakerNote data outside its declared size cannot be kept in place")
// A save of EXIF whose directories it cannot all write back where their pointers say (a second page's
// maker note, a thumbnail directory that holds no JPEG picture, a directory behind IFD1, an entry of the
// IFD type, a pointer back at a directory already read): the picture is left as it was.
WRX_FIXED_EXCEPTION(EExifDirectoriesNotKept, EWrxExifException,
                    "Exif data holds directories this save cannot keep")
class ETagAlreadyExists : public EInvalidTiffData {
public:
  explicit ETagAlreadyExists(TTiffTagID id);
  const char* ClassName() const noexcept override { return "ETagAlreadyExists"; }
};

// ---------------------------------------------------------------------------------------------
// Interfaces.
class ITiffDirectory;
class ITiffParser;
class IFoundTiffDirectory;
using ITiffDirectoryPtr = std::shared_ptr<ITiffDirectory>;
using ITiffParserPtr = std::shared_ptr<ITiffParser>;
using IFoundTiffDirectoryPtr = std::shared_ptr<IFoundTiffDirectory>;

class ITiffTag : public virtual IMetadataBlock {
public:
  virtual uint16_t DataType() = 0;
  virtual ITiffDirectoryPtr Parent() = 0;
  virtual int32_t ElementCount() = 0;
  virtual TTiffTagID ID() = 0;
  virtual uint32_t OriginalDataOffset() = 0;
};
using ITiffTagPtr = std::shared_ptr<ITiffTag>;

class ITiffDirectoryEnumerator {
public:
  virtual ~ITiffDirectoryEnumerator() = default;
  virtual ITiffTagPtr Current() = 0;
  virtual bool MoveNext() = 0;
};
using ITiffDirectoryEnumeratorPtr = std::shared_ptr<ITiffDirectoryEnumerator>;

class ITiffDirectory {
public:
  virtual ~ITiffDirectory() = default;
  virtual ITiffDirectoryEnumeratorPtr GetEnumerator() = 0;
  virtual int32_t Index() = 0;
  virtual ITiffDirectoryPtr Parent() = 0;
  virtual int32_t TagCount() = 0;
  virtual bool FindTag(TTiffTagID id, ITiffTagPtr& tag) = 0;
  virtual bool TagExists(TTiffTagID id, TTiffDataTypes validTypes, int32_t minElementCount = 1,
                         int32_t maxElementCount = INT32_MAX) = 0;
};

class IFoundTiffDirectory : public virtual ITiffDirectory {
public:
  virtual TMetadataLoadErrors LoadErrors() = 0;
  virtual ITiffParserPtr Parser() = 0;
  virtual const TTiffTagInfoDynArray& TagInfo() = 0;
  virtual bool IsLastDirectory() = 0;
  virtual bool IsThumbnailDirectory() = 0;
  virtual bool TryLoadThumbnail(IStreamPersist& dest) = 0;
};

// Walks the main chain IFD0, IFD1, ... A chain that points back to a directory already visited ends
// there.
class TTiffParserEnumerator {
public:
  TTiffParserEnumerator(ITiffParserPtr source, int32_t firstOffset, int64_t maxPossibleOffset);
  IFoundTiffDirectoryPtr Current() const { return FCurrent; }
  bool MoveNext();

private:
  IFoundTiffDirectoryPtr FCurrent;
  int64_t FMaxPossibleOffset = 0;
  int32_t FNextIndex = 0;
  int32_t FNextOffset = 0;
  ITiffParserPtr FSource;
  std::set<int32_t> FVisited;
};

class ITiffParser {
public:
  virtual ~ITiffParser() = default;
  virtual int64_t BasePosition() = 0;
  virtual TEndianness Endianness() = 0;
  virtual TTiffParserEnumerator GetEnumerator() = 0;
  virtual rtl::TStream& Stream() = 0;
  // Reads the entry's values into `buffer` (DataSize bytes) in machine byte order; EReadError on a
  // short read.
  virtual void LoadTagData(const TTiffTagInfo& info, void* buffer) = 0;
  virtual bool ParseSubDirectory(ITiffTag& offsetTag, IFoundTiffDirectoryPtr& directory) = 0;
  virtual bool ParseSubDirectory(const ITiffDirectoryPtr& parent, const TTiffTagInfo& offsetTag,
                                 IFoundTiffDirectoryPtr& directory) = 0;
  // Takes `bytes` from the parse's load budget; false (and nothing taken) when it would be exceeded.
  virtual bool ChargeLoad(int64_t bytes) = 0;
};

// ---------------------------------------------------------------------------------------------
// The parser.
bool ProbeTiffHeader(rtl::TStream& stream, TEndianness& endianness, bool movePast = false);
// EInvalidTiffData when there is no TIFF header at the stream's position.
ITiffParserPtr OpenTiffParser(rtl::TStream* stream, TStreamOwnership ownership = soReference);
// A directory at `offset` of a TIFF structure without a header of its own (maker notes): Index -1,
// no parent.
IFoundTiffDirectoryPtr OpenTiffDirectory(rtl::TStream* stream, TEndianness endianness, int64_t basePosition,
                                         int64_t offset, int64_t internalOffset);
// True when an entry of the directory `holder` (nullptr: a directory of the main chain) points to a
// sub-directory: one element of the IFD type, or a LONG (or SLONG) whose ID is a pointer of that
// place: Exif, GPS and SubIFDs in an image directory (the main chain's, a SubIFDs directory), Interop
// in the Exif directory. Never by what the bytes it points at look like.
bool IsSubDirectoryPointer(const TTiffTagInfo& info, ITiffDirectory* holder);

class TTiffParser : public ITiffParser, public std::enable_shared_from_this<TTiffParser> {
public:
  // Reads the header at the stream's position (EInvalidTiffData when there is none).
  TTiffParser(rtl::TStream* stream, TStreamOwnership ownership);
  // No header: first directory offset 0, the stream not owned.
  TTiffParser(rtl::TStream* stream, int64_t basePosition, TEndianness endianness);
  ~TTiffParser() override;

  int64_t BasePosition() override { return FBasePosition; }
  TEndianness Endianness() override { return FEndianness; }
  TTiffParserEnumerator GetEnumerator() override;
  rtl::TStream& Stream() override { return *FStream; }
  void LoadTagData(const TTiffTagInfo& info, void* buffer) override;
  bool ParseSubDirectory(ITiffTag& offsetTag, IFoundTiffDirectoryPtr& directory) override;
  bool ParseSubDirectory(const ITiffDirectoryPtr& parent, const TTiffTagInfo& offsetTag,
                         IFoundTiffDirectoryPtr& directory) override;
  bool ChargeLoad(int64_t bytes) override;

private:
  void InitLimits();
  int64_t FBasePosition = 0;
  int64_t FMaxOffsetValue = 0;
  TEndianness FEndianness = SmallEndian;
  int32_t FFirstDirectoryOffset = 0;
  rtl::TStream* FStream = nullptr;
  TStreamOwnership FOwnership = soReference;
  int64_t FLoadBudget = 0;
};

class TFoundTiffDirectory : public virtual IFoundTiffDirectory,
                            public std::enable_shared_from_this<TFoundTiffDirectory> {
public:
  // Reads the directory whatever its errors.
  TFoundTiffDirectory(ITiffParserPtr parser, ITiffDirectoryPtr parent, int32_t index, int64_t offset,
                      int64_t internalOffset);
  // Reads it with internal offset 0 and keeps it only when it has no errors or more than 2 entries.
  static bool TryCreate(ITiffParserPtr parser, ITiffDirectoryPtr parent, int32_t index, int64_t offset,
                        IFoundTiffDirectoryPtr& instance);

  ITiffDirectoryEnumeratorPtr GetEnumerator() override;
  int32_t Index() override { return FIndex; }
  ITiffDirectoryPtr Parent() override { return FParent; }
  int32_t TagCount() override { return static_cast<int32_t>(FTagInfo.size()); }
  bool FindTag(TTiffTagID id, ITiffTagPtr& tag) override;
  bool TagExists(TTiffTagID id, TTiffDataTypes validTypes, int32_t minElementCount = 1,
                 int32_t maxElementCount = INT32_MAX) override;
  TMetadataLoadErrors LoadErrors() override { return FLoadErrors; }
  ITiffParserPtr Parser() override { return FParser; }
  const TTiffTagInfoDynArray& TagInfo() override { return FTagInfo; }
  bool IsLastDirectory() override { return !FMoreToFollow; }
  bool IsThumbnailDirectory() override;
  bool TryLoadThumbnail(IStreamPersist& dest) override;

  int64_t Offset() const { return FOffset; }
  void SetMoreToFollow(bool value) { FMoreToFollow = value; }
  void AddLoadError(TMetadataLoadError e) { FLoadErrors.Include(e); }
  // The entry with that ID (the scan stops at the first larger ID), or nullptr.
  const TTiffTagInfo* FindTagInfo(TTiffTagID id);

private:
  int32_t FIndex;
  TMetadataLoadErrors FLoadErrors;
  ITiffDirectoryPtr FParent;
  ITiffParserPtr FParser;
  TTiffTagInfoDynArray FTagInfo;
  bool FMoreToFollow = false;
  int64_t FOffset;
};

// A tag of a parsed directory (its data loaded and frozen) or a stand-alone tag (writable).
class TFoundTiffTag : public TMetadataBlock, public virtual ITiffTag {
public:
  TFoundTiffTag(std::shared_ptr<TFoundTiffDirectory> directory, const TTiffTagInfo& info);
  // Stand-alone: with a source, the source writes the data and ElementCount follows its size; without
  // one, one zeroed element.
  TFoundTiffTag(TTiffTagID id, uint16_t dataType, IStreamPersist* source);

  uint16_t DataType() override { return FInfo.DataType; }
  ITiffDirectoryPtr Parent() override { return FDirectory; }
  int32_t ElementCount() override { return FInfo.ElementCount; }
  TTiffTagID ID() override { return FInfo.ID; }
  uint32_t OriginalDataOffset() override { return FInfo.DataOffset; }
  bool HasIPTCBlockID() override { return FInfo.ID == ttIPTC; }
  bool HasXMPBlockID() override { return FInfo.ID == ttXMP; }

private:
  std::shared_ptr<TFoundTiffDirectory> FDirectory;
  TTiffTagInfo FInfo;
};

// The values of a SHORT, LONG or IFD entry widened to 32 bits (callers check the type first).
std::vector<uint32_t> LoadLongWordValues(ITiffParser& parser, const TTiffTagInfo& info);
// From a tag's loaded data; only the elements the data holds.
std::vector<uint32_t> LoadLongWordValues(ITiffTag& tag);

// ---------------------------------------------------------------------------------------------
// Fractions; a zero denominator means missing or invalid.
struct TTiffLongWordFraction {
  uint32_t Numerator = 0;
  uint32_t Denominator = 0;
  TTiffLongWordFraction() = default;
  TTiffLongWordFraction(uint32_t numerator, uint32_t denominator) : Numerator(numerator), Denominator(denominator) {}
  // A fixed-point quotient with four decimals, reduced; the low 32 bits of each part are kept.
  explicit TTiffLongWordFraction(double quotient);
  static TTiffLongWordFraction CreateFromString(std::u16string_view s);
  uint64_t PackedValue() const { return uint64_t{Numerator} | (uint64_t{Denominator} << 32); }
  rtl::String AsString() const;
  bool MissingOrInvalid() const { return Denominator == 0; }
  double Quotient() const { return Denominator == 0 ? 0.0 : double(Numerator) / double(Denominator); }
};

struct TTiffLongIntFraction {
  int32_t Numerator = 0;
  int32_t Denominator = 0;
  TTiffLongIntFraction() = default;
  TTiffLongIntFraction(int32_t numerator, int32_t denominator) : Numerator(numerator), Denominator(denominator) {}
  // Raises EArgumentOutOfRangeException "Range check error" when a reduced part does not fit 32 bits.
  explicit TTiffLongIntFraction(double quotient);
  static TTiffLongIntFraction CreateFromString(std::u16string_view s);
  uint64_t PackedValue() const {
    return uint64_t{static_cast<uint32_t>(Numerator)} | (uint64_t{static_cast<uint32_t>(Denominator)} << 32);
  }
  rtl::String AsString() const;
  bool MissingOrInvalid() const { return Denominator == 0; }
  double Quotient() const { return Denominator == 0 ? 0.0 : double(Numerator) / double(Denominator); }
};

// ---------------------------------------------------------------------------------------------
// The rewriter.
class TTiffDirectoryRewriter;

// Bytes around a maker note that its directories reach outside its declared size (a preview picture,
// a sub-directory, a value): `Size` bytes from `From`, counted from the maker note's first byte.
// `Bytes` holds them, or, with `FromInput`, they are copied from the picture being rewritten, from the
// same place relative to its maker note.
struct TMakerNotePiece {
  int64_t From = 0;
  int64_t Size = 0;
  bool FromInput = false;
  std::vector<uint8_t> Bytes;
};

class ITiffRewriteCallback {
public:
  virtual ~ITiffRewriteCallback() = default;
  // Called once per output directory, before the source's tags are taken; the only place where
  // AddTag and AddSubDirectory may be called.
  virtual void AddTagsToWrite(TTiffDirectoryRewriter& sender) = 0;
  // Clear `writeTag` to drop a source tag.
  virtual void FilterSourceTag(ITiffDirectory& source, TTiffTagID id, uint16_t dataType, bool& writeTag) = 0;
  // The bytes around the maker note (tag 37500 of the Exif directory) that its directories reach and
  // that must stay where they are relative to it, as pieces from its first byte. `input` is the TIFF
  // being rewritten, whose maker note starts at stream position `noteAt`. False when there are none;
  // EMakerNoteDataNotKept when they cannot be had.
  virtual bool MakerNotePieces(rtl::TStream& input, int64_t noteAt, std::vector<TMakerNotePiece>& pieces) {
    (void)input;
    (void)noteAt;
    (void)pieces;
    return false;
  }
  // Whether what the maker note reaches cannot be told (its walk was cut short by its limits): it may
  // reach any byte of the file, so a rewrite keeps every one where it was and writes nothing over them
  // but the maker note's own.
  virtual bool MakerNoteReachUnknown() { return false; }
};

class TTiffDirectoryRewriter {
public:
  struct TImageItem {
    uint32_t ByteCount = 0;
    uint32_t OldOffset = 0;
    uint32_t NewOffset = 0;
  };
  using TImageInfo = std::vector<TImageItem>;

  // Shared by every directory of one rewrite: the sub-directories already visited and the nesting
  // depth, so that a file whose pointers loop or nest without end is written once and bounded.
  struct TContext {
    std::set<int64_t> VisitedOffsets;
    static constexpr int MaxDepth = 16;
  };

  class TTagToWrite {
  public:
    TTagToWrite(TTiffDirectoryRewriter* parent, const TTiffTagInfo& info) : FInfo(info), FParent(parent) {}
    virtual ~TTagToWrite() = default;
    virtual void WriteData(rtl::TStream& stream, TEndianness endianness) = 0;
    TTiffTagID ID() const { return FInfo.ID; }
    uint16_t DataType() const { return FInfo.DataType; }
    int32_t ElementCount() const { return FInfo.ElementCount; }
    virtual int32_t DataSize() const { return FInfo.DataSize(); }
    uint32_t OldDataOffset() const { return FInfo.DataOffset; }
    TTiffDirectoryRewriter* Parent() const { return FParent; }
    uint32_t NewDataOffset = 0;

  protected:
    TTiffTagInfo FInfo;
    TTiffDirectoryRewriter* FParent;
  };

  enum TInternalKind { itNormal, itImageOffsets, itImageByteCounts };

  class TInternaTiffTagToWrite : public TTagToWrite {
  public:
    TInternaTiffTagToWrite(TTiffDirectoryRewriter* parent, const TTiffTagInfo& info, ITiffParserPtr parser)
        : TTagToWrite(parent, info), Parser(std::move(parser)) {}
    void WriteData(rtl::TStream& stream, TEndianness endianness) override;
    const TTiffTagInfo& Info() const { return FInfo; }
    // Image offsets that no longer fit 16 bits are written as LONG.
    void PromoteToLong() { FInfo.DataType = tdLongWord; }
    ITiffParserPtr Parser;
    TInternalKind Kind = itNormal;
    // The directory's image blocks this entry writes (strips or tiles, and a JPEG picture beside them).
    size_t ImageFirst = 0, ImageCount = 0;
    // A pointer at a directory already written, or nested too deep: not followed. A layout that keeps
    // the file's bytes keeps it as the number it is; one that lays the file out anew drops it.
    bool BackPointer = false;
  };

  class TExternalTiffTagToWrite : public TTagToWrite {
  public:
    TExternalTiffTagToWrite(TTiffDirectoryRewriter* parent, ITiffTagPtr source);
    void WriteData(rtl::TStream& stream, TEndianness endianness) override;
    // The entry counts `count` elements: its value was filled out to that (an XMP packet padded to
    // its old room) by the layout that writes it.
    void CountAsFilledOut(int32_t count) { FInfo.ElementCount = count; }
    ITiffTagPtr Source;
  };

  class TTiffSubDirToWrite : public TTagToWrite {
  public:
    // A pointer of the IFD type stays one (it is a pointer wherever it stands); others are LONGs.
    TTiffSubDirToWrite(TTiffDirectoryRewriter* parent, TTiffTagID id, std::unique_ptr<TTiffDirectoryRewriter> dir,
                       uint16_t dataType = tdLongWord);
    void WriteData(rtl::TStream& stream, TEndianness endianness) override;
    std::unique_ptr<TTiffDirectoryRewriter> Directory;
  };

  TTiffDirectoryRewriter(ITiffDirectoryPtr source, ITiffRewriteCallback* callback);
  TTiffDirectoryRewriter(ITiffDirectoryPtr source, ITiffRewriteCallback* callback,
                         std::shared_ptr<TContext> context, int depth);
  TTiffDirectoryRewriter(const TTiffDirectoryRewriter&) = delete;
  TTiffDirectoryRewriter& operator=(const TTiffDirectoryRewriter&) = delete;

  void AddTag(ITiffTagPtr tag);
  void AddTag(TTiffTagID id, IStreamPersist* source, uint16_t dataType = tdUndefined);
  void AddSubDirectory(TTiffTagID offsetTagID, ITiffDirectoryPtr directory, ITiffRewriteCallback* callback);
  void IgnoreDirectory() { FRewriteSource = false; }

  ITiffDirectoryPtr Source() const { return FSource; }
  bool RewriteSource() const { return FRewriteSource; }
  uint32_t NewIFDOffset() const { return FNewIFDOffset; }
  const std::vector<std::unique_ptr<TTagToWrite>>& TagsToWrite() const { return FTagsToWrite; }
  const TImageInfo& ImageInfo() const { return FImageInfo; }
  TTagToWrite* FindTagToWrite(TTiffTagID id) const;

private:
  friend class TTiffRewriteLayout;
  friend class TTiffKeepLayout;
  void BuildList(ITiffRewriteCallback* callback);
  void InsertTag(std::unique_ptr<TTagToWrite> tag);
  void RemoveTag(TTiffTagID id);
  void AddInternalTag(const TTiffTagInfo& info);
  void PairImageData(TInternaTiffTagToWrite& byteCounts);
  bool WantSourceTag(ITiffDirectory& source, ITiffRewriteCallback* callback, TTiffTagID id, uint16_t type);

  bool FDoneInitialization = false;
  TImageInfo FImageInfo;
  uint32_t FNewIFDOffset = 0;
  bool FRewriteSource = true;
  ITiffDirectoryPtr FSource;
  TTiffTagInfoDynArray FSourceTagInfo;
  ITiffParserPtr FSourceParser;
  std::vector<std::unique_ptr<TTagToWrite>> FTagsToWrite;
  std::shared_ptr<TContext> FContext;
  int FDepth = 0;
};

// Where a maker note at `at` (from the TIFF header) goes back to by an OffsetSchema of `schema`: at -
// schema, when the note and the bytes it reaches ([at + lowest, at + highest) before the move) then lie
// inside a block of `blockSize` bytes, behind its 8-byte header; else -1 (the note stays where it is).
int64_t MakerNoteTruePlace(int64_t at, int64_t lowest, int64_t highest, int64_t schema, int64_t blockSize);

// The places a directory read at `at` takes or reaches in a TIFF block of `size` bytes at `base` of a
// stream, as [from, to) from the TIFF header: the directory itself, each entry's value larger than 4
// bytes, the strips, tiles and JPEG picture its entries reach by place and size, and the byte each other
// LONG, SLONG or IFD number that may be a place names. Where such a number names bytes that read as a
// directory (a private one, as KodakIFD), that directory is walked as well, a few levels deep; `walked`
// holds the places of the directories walked (the caller's own, noted before): none is walked twice.
void AddDirectoryRooms(rtl::TStream& stream, int64_t base, int64_t size, TEndianness order, int64_t at,
                       std::vector<std::pair<int64_t, int64_t>>& rooms, std::set<int64_t>& walked, int depth = 0);
// Whether [from, from + size) is one of `rooms` and meets no other: a value that changed may then go
// over its old room when it fits there, since nothing else of the block lies in it.
bool IsOwnRoom(const std::vector<std::pair<int64_t, int64_t>>& rooms, int64_t from, int64_t size);
// Whether [from, from + size) is one of `rooms` and no other meets [from, end): a value whose old room
// is followed by nothing else up to the block's end may grow in place there.
bool IsOwnRoomUpTo(const std::vector<std::pair<int64_t, int64_t>>& rooms, int64_t from, int64_t size, int64_t end);

// Writes the 8-byte header: "II"/"MM", 42 and the first directory offset, in that byte order.
void WriteTiffFileHeader(rtl::TStream& stream, TEndianness endianness, uint32_t firstIFDOffset);
// Rewrites the TIFF at the input's position to the output's position, laid out anew from offset 8; or,
// with `keepBytes` (what the picture savers ask for), with every byte of the input where it was and only
// what changed added: a directory whose entries changed goes over its old place when it fits there,
// else behind the input, and a value that changed goes behind the input, so that every entry, known
// or not, still reaches its bytes (only a maker note that an earlier writer moved by OffsetSchema, and
// that goes back, has the file laid out anew around it, where that layout writes all an entry
// reaches). EInvalidTiffData when the input has no header or the result would not fit in 4 GB or in the
// load budget; EReadError when image data runs past the end of the input. All of these are raised
// before anything is written.
void RewriteTiffStream(rtl::TStream& inStream, rtl::TStream& outStream, ITiffRewriteCallback* callback,
                       bool keepBytes = false);

// The callback of the IPTC and XMP components: IFD0 gets the owner's bytes as tag `metadataTagID`
// (UNDEFINED) unless the owner is empty; the old copy of that tag in a directory without a parent is
// dropped.
class TSimpleTiffRewriteCallbackImpl : public ITiffRewriteCallback {
public:
  TSimpleTiffRewriteCallbackImpl(IStreamPersistEx* owner, TTiffTagID metadataTagID)
      : FMetadataTagID(metadataTagID), Owner(owner) {}
  void AddTagsToWrite(TTiffDirectoryRewriter& sender) override;
  void FilterSourceTag(ITiffDirectory& source, TTiffTagID id, uint16_t dataType, bool& writeTag) override;
  bool MakerNotePieces(rtl::TStream& input, int64_t noteAt, std::vector<TMakerNotePiece>& pieces) override;
  bool MakerNoteReachUnknown() override { return KeptMakerNote.Unknown; }
  TTiffTagID FMetadataTagID;
  IStreamPersistEx* Owner;
  // What the picture's maker note reaches around it, found by the owner before the rewrite (Unknown:
  // its walk was cut short).
  struct {
    bool Found = false;
    bool Unknown = false;
    std::vector<TMakerNotePiece> Pieces;
  } KeptMakerNote;
};

}  // namespace pictures
