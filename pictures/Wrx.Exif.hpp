// The EXIF unit: tags and sections (one section per TIFF directory EXIF uses), the value classes that
// present several tags as one value, the EXIF data object with its typed properties, loading from and
// saving to JPEG, PSD and TIFF pictures, maker notes, and the JPEG container of the thumbnail.
//
// Ownership: a section owns its tags (a tag removes itself from its section when freed); the data
// object owns its sections, value objects, maker note and thumbnail. The XMP mirrors of the typed
// setters go through an IExifXMPMirror that the data object may be given; without one only the tags
// change.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.BaseUtils.hpp"
#include "pictures/Wrx.Exif.IPTC.hpp"
#include "pictures/Wrx.Exif.TiffUtils.hpp"
#include "pictures/Wrx.Exif.XMPUtils.hpp"

namespace pictures {

// ---------------------------------------------------------------------------------------------
// The JPEG container of the thumbnail.

// A JPEG picture kept as its encoded bytes only: no pixels are decoded; the size is read from the
// frame header on first request.
class TJPEGImage : public virtual IStreamPersist {
public:
  using TNotifyEvent = std::function<void(TJPEGImage& sender)>;

  TJPEGImage() = default;
  virtual ~TJPEGImage() = default;

  bool Empty() { return FData.Size() == 0; }
  int32_t Width();
  int32_t Height();
  rtl::TMemoryStream& Data() { return FData; }

  // Takes the JPEG that starts at the stream's position, up to its end-of-image marker (or the rest
  // of the stream when there is none).
  void LoadFromStream(rtl::TStream& stream) override;
  // An empty image writes FF D8 FF D9.
  void SaveToStream(rtl::TStream& stream) override;
  // nullptr empties the image; any other source replaces the bytes with what it saves.
  virtual void Assign(IStreamPersist* source);
  // The destination loads itself from this image's saved bytes.
  virtual void AssignTo(IStreamPersist& dest);

  TNotifyEvent OnChange;

protected:
  virtual void Changed();

private:
  void ReadSize();
  rtl::TMemoryStream FData;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
};

// ---------------------------------------------------------------------------------------------
// Exceptions.
WRX_FIXED_EXCEPTION(ENotOnlyASCIIError, EInvalidTiffData, "Tag may contain only ASCII string data")
WRX_FIXED_EXCEPTION(EExifDataPatcherError, EWrxExifException,
                    "Illegal attempt to edit the Exif data in such a way that it would change the file structure")
WRX_FIXED_EXCEPTION(EIllegalEditOfExifData, EExifDataPatcherError,
                    "Illegal attempt to edit the Exif data in such a way that it would change the file structure")
WRX_FIXED_EXCEPTION(EInvalidMakerNoteFormat, EWrxExifException, "Invalid MakerNote format")
// A thumbnail that one APP1 segment cannot hold beside the EXIF directories.
WRX_FIXED_EXCEPTION(EThumbnailTooLarge, EWrxExifException, "Thumbnail is too large to be saved with the Exif data")

// Raises EListError "List index out of bounds (%d)".
[[noreturn]] void RaiseListIndexError(int64_t index);

// ---------------------------------------------------------------------------------------------
// Sections and tags.
enum TExifSectionKindEx : uint8_t { esUserDefined, esGeneral, esDetails, esInterop, esGPS, esThumbnail, esMakerNote };
using TExifSectionKind = TExifSectionKindEx;  // esGeneral..esMakerNote
constexpr TExifSectionKind FirstExifSectionKind = esGeneral, LastExifSectionKind = esMakerNote;

enum TExifTagChangeType : uint8_t { tcData, tcDataSize, tcID };

constexpr TTiffTagID ttPadding = 0xEA1C;
constexpr TTiffTagID ttExifVersion = 0x9000, ttFlashPixVersion = 0xA000, ttGPSVersionID = 0,
                     ttInteropIndex = 1, ttInteropVersion = 2,
                     ttFlash = 37385, ttFlashEnergy = 41483, ttISOSpeedRatings = 34855, ttUserComment = 37510,
                     ttImageWidth = 256, ttImageHeight = 257, ttCompression = 259;

class TExifSection;
class TCustomExifData;

class TExifTag : public TNoRefCountInterfacedObject, public virtual ITiffTag {
public:
  TExifTag(TExifSection* section, TTiffTagID id, uint16_t dataType, int32_t elementCount);
  TExifTag(TExifSection* section, IFoundTiffDirectory& directory, int32_t index);
  ~TExifTag() override;
  TExifTag(const TExifTag&) = delete;
  TExifTag& operator=(const TExifTag&) = delete;

  void Assign(TExifTag* source);
  void Changed() { Changed(tcData); }
  void Changed(TExifTagChangeType changeType);
  // Frees the tag (it leaves its section first).
  void Delete() { delete this; }
  void SetAsPadding(int32_t size);
  bool IsPadding() const;
  TTiffLongWordFraction ReadFraction(int32_t index, TTiffLongWordFraction def) const;
  uint32_t ReadLongWord(int32_t index, uint32_t def) const;
  uint16_t ReadWord(int32_t index, uint16_t def) const;
  bool HasWindowsStringData() const;
  rtl::String ElementAsString(int32_t index) const;
  rtl::String AsString();
  void SetAsString(const rtl::String& value);
  rtl::String ToString() { return AsString(); }
  void UpdateData(const void* newData);
  void UpdateData(uint16_t newDataType, int32_t newElementCount, const void* newData);

  // ITiffTag / IMetadataBlock.
  rtl::TCustomMemoryStream& Data() override { return FDataStream; }
  bool IsExifBlock(bool = true) override { return false; }
  bool IsIPTCBlock(bool checkID = true) override;
  bool IsXMPBlock(bool = true) override { return false; }
  uint16_t DataType() override { return FDataType; }
  ITiffDirectoryPtr Parent() override;
  int32_t ElementCount() override { return FElementCount; }
  TTiffTagID ID() override { return FID; }
  uint32_t OriginalDataOffset() override { return static_cast<uint32_t>(FOriginalDataOffset); }

  void SetDataType(uint16_t value);
  void SetElementCount(int32_t value);
  void SetID(TTiffTagID value);
  uint8_t* DataBytes() { return FData.data(); }
  const uint8_t* DataBytes() const { return FData.data(); }
  int32_t DataSize() const { return static_cast<int32_t>(FData.size()); }
  int64_t OriginalDataOffset64() const { return FOriginalDataOffset; }
  int32_t OriginalDataSize() const { return FOriginalDataSize; }
  bool WellFormed() const { return FWellFormed; }
  TExifSection* Section() const { return FSection; }

  // Writing into a TIFF directory.
  void WriteHeader(rtl::TStream& stream, TEndianness endianness, uint32_t dataOffset) const;
  void WriteOffsettedData(rtl::TStream& stream, TEndianness endianness) const;

private:
  friend class TExifSection;
  void Changing(TTiffTagID newID, uint16_t newDataType, int32_t newElementCount, bool withNewData);
  void Init(TExifSection* section, TTiffTagID id, uint16_t dataType, int32_t elementCount);
  void Repoint() { FDataStream.ChangeMemory(FData.data(), static_cast<int64_t>(FData.size())); }

  rtl::String FAsStringCache;
  std::vector<uint8_t> FData;
  TUserMemoryStream FDataStream{nullptr, 0};
  uint16_t FDataType = tdUndefined;
  int32_t FElementCount = 0;
  TTiffTagID FID = 0;
  int64_t FOriginalDataOffset = 0;
  int32_t FOriginalDataSize = 0;
  bool FWellFormed = true;
  TExifSection* FSection = nullptr;
};

class TExifSection : public TNoRefCountInterfacedObject, public virtual ITiffDirectory {
public:
  class TEnumerator {
  public:
    explicit TEnumerator(const std::vector<TExifTag*>* tags) : FTags(tags) {}
    TExifTag* Current() const { return FCurrent; }
    bool MoveNext();

  private:
    TExifTag* FCurrent = nullptr;
    int32_t FIndex = 0;
    const std::vector<TExifTag*>* FTags;
  };

  TExifSection(TCustomExifData* owner, TExifSectionKindEx kind);
  ~TExifSection() override;
  TExifSection(const TExifSection&) = delete;
  TExifSection& operator=(const TExifSection&) = delete;

  bool Find(TTiffTagID id, TExifTag*& tag) const;
  TExifTag* Find(TTiffTagID id) const {
    TExifTag* t;
    return Find(id, t) ? t : nullptr;
  }
  bool TagExists(TTiffTagID id, TTiffDataTypes validTypes, int32_t minElementCount = 1,
                 int32_t maxElementCount = INT32_MAX) override;
  int32_t Count() const { return static_cast<int32_t>(FTagList.size()); }
  TExifTag* operator[](int32_t index) const { return FTagList.at(static_cast<size_t>(index)); }
  TEnumerator Enumerate() const { return TEnumerator(&FTagList); }
  const std::vector<TExifTag*>& Tags() const { return FTagList; }
  void Clear();
  bool Remove(TTiffTagID id);
  void Remove(std::initializer_list<TTiffTagID> ids);
  bool RemovePaddingTag();
  virtual bool IsExtendable() const { return false; }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  TMetadataLoadErrors LoadErrors() const { return FLoadErrors; }
  void SetLoadErrors(TMetadataLoadErrors value) { FLoadErrors = value; }
  TExifSectionKindEx Kind() const { return FKind; }
  TCustomExifData* Owner() const { return FOwner; }
  int64_t FirstTagHeaderOffset() const { return FFirstTagHeaderOffset; }

  // Typed readers.
  uint8_t GetByteValue(TTiffTagID id, int32_t index, uint8_t def, uint8_t min = 0, uint8_t max = 255) const;
  uint16_t GetWordValue(TTiffTagID id, int32_t index, uint16_t def, uint16_t min = 0, uint16_t max = 65535) const;
  int16_t GetSmallIntValue(TTiffTagID id, int32_t index, int16_t def, int16_t min = INT16_MIN,
                           int16_t max = INT16_MAX) const;
  TWordTagValue GetWordValue(TTiffTagID id, int32_t index) const;
  TLongWordTagValue GetLongWordValue(TTiffTagID id, int32_t index) const;
  TLongIntTagValue GetLongIntValue(TTiffTagID id, int32_t index) const;
  uint32_t GetLongWordValue(TTiffTagID id, int32_t index, uint32_t def) const;
  int32_t GetLongIntValue(TTiffTagID id, int32_t index, int32_t def) const;
  TTiffLongWordFraction GetFractionValue(TTiffTagID id, int32_t index) const;
  TTiffLongWordFraction GetFractionValue(TTiffTagID id, int32_t index, TTiffLongWordFraction def) const;
  rtl::String GetStringValue(TTiffTagID id, const rtl::String& def = {}) const;
  rtl::String GetWindowsStringValue(TTiffTagID id, const rtl::String& def = {}) const;
  TDateTimeTagValue GetDateTimeValue(TTiffTagID mainID, TTiffTagID subSecsID) const;
  bool TryGetByteValue(TTiffTagID id, int32_t index, uint8_t& value) const;
  bool TryGetWordValue(TTiffTagID id, int32_t index, uint16_t& value) const;
  bool TryGetLongWordValue(TTiffTagID id, int32_t index, uint32_t& value) const;
  bool TryGetStringValue(TTiffTagID id, rtl::String& value) const;
  bool TryGetWindowsStringValue(TTiffTagID id, rtl::String& value) const;

  // Typed writers.
  TExifTag* SetByteValue(TTiffTagID id, int32_t index, uint8_t value);
  TExifTag* SetWordValue(TTiffTagID id, int32_t index, uint16_t value);
  TExifTag* SetLongWordValue(TTiffTagID id, int32_t index, uint32_t value);
  TExifTag* SetLongIntValue(TTiffTagID id, int32_t index, int32_t value);
  void SetFractionValue(TTiffTagID id, int32_t index, TTiffLongWordFraction value);
  void SetSignedFractionValue(TTiffTagID id, int32_t index, TTiffLongIntFraction value);
  void SetStringValue(TTiffTagID id, const rtl::String& value);
  void SetWindowsStringValue(TTiffTagID id, const rtl::String& value);
  void SetDateTimeValue(TTiffTagID mainID, TTiffTagID subSecsID, TDateTimeTagValue value);

  void Load(IFoundTiffDirectory& directory, bool tiffImageSource);

  // ITiffDirectory.
  ITiffDirectoryEnumeratorPtr GetEnumerator() override;
  int32_t Index() override;
  ITiffDirectoryPtr Parent() override;
  int32_t TagCount() override { return Count(); }
  bool FindTag(TTiffTagID id, ITiffTagPtr& tag) override;

  // Adds a tag (EIllegalEditOfExifData unless the section is extendable; ETagAlreadyExists).
  TExifTag* Add(TTiffTagID id, uint16_t dataType, int32_t elementCount);

protected:
  friend class TExifTag;
  void Changed();
  // Before any edit of a tag of this section (see TCustomExifData::ParseMakerNoteBeforeEdit).
  void BeforeEdit();
  void DoDelete(int32_t index, bool freeTag);
  void TagChanging(TExifTag* tag, TTiffTagID newID, uint16_t newDataType, int32_t newElementCount,
                   bool withNewData);
  void TagChanged(TExifTag* tag, TExifTagChangeType changeType);
  TExifTag* ElementWrite(TTiffTagID id, int32_t index, uint16_t dataType, const void* value);
  template <class F>
  void WriteFraction(TTiffTagID id, int32_t index, uint16_t dataType, bool missing, const F& value);

  int64_t FFirstTagHeaderOffset = 0;
  TExifSectionKindEx FKind;
  TMetadataLoadErrors FLoadErrors;
  bool FModified = false;
  TCustomExifData* FOwner;
  std::vector<TExifTag*> FTagList;
};

class TExtendableExifSection : public TExifSection {
public:
  using TExifSection::TExifSection;
  bool IsExtendable() const override { return true; }
  TExifTag* AddOrUpdate(TTiffTagID id, uint16_t dataType, int32_t elementCount, const void* data = nullptr);
  TExifTag* AddOrUpdate(TTiffTagID id, uint16_t dataType, IStreamPersist& source);
  void Assign(TExifSection* source);
  void CopyTags(TExifSection* source);
};

// The tags of a TIFF picture's main directory that EXIF data holds (General keeps only these when
// loaded from a TIFF picture; a TIFF rewrite replaces them).
bool IsMainDirectoryTag(TTiffTagID id, uint16_t dataType);

// EXIF date-time text ("yyyy:mm:dd hh:nn:ss"; 0 is 19 blanks) and its reading.
rtl::String ExifDateTimeToText(rtl::TDateTime value);
TDateTimeTagValue ExifTextToDateTime(std::u16string_view text);

// ---------------------------------------------------------------------------------------------
// XMP mirrors. The typed setters keep the owner's XMP packet in step through this interface; schemas
// are named by their usual prefix ("dc", "tiff", "exif", "xmp", "MicrosoftPhoto"). The implementation
// applies the packet's write policy; an empty value removes the property.
enum TExifXMPArrayKind : uint8_t { xaSeq, xaBag };

class IExifXMPMirror {
public:
  virtual ~IExifXMPMirror() = default;
  virtual void UpdateSimple(std::u16string_view schema, std::u16string_view name, const rtl::String& value) = 0;
  virtual void UpdateLangAlt(std::u16string_view schema, std::u16string_view name, const rtl::String& value) = 0;
  virtual void UpdateArray(std::u16string_view schema, std::u16string_view name, TExifXMPArrayKind kind,
                           const std::vector<rtl::String>& items) = 0;
  // One item of an ordered array that gets `count` items; the policy decides whether it is created.
  virtual void UpdateArrayItem(std::u16string_view schema, std::u16string_view name, int32_t count, int32_t index,
                               const rtl::String& value) = 0;
  // A missing value removes the property.
  virtual void UpdateDateTime(std::u16string_view schema, std::u16string_view name, TDateTimeTagValue value) = 0;
  // exif:Flash as a structure; 0 removes it.
  virtual void UpdateFlash(uint16_t bitSet) = 0;
  virtual void Remove(std::u16string_view schema, std::u16string_view name) = 0;
  // The text of a simple property, empty when absent.
  virtual rtl::String ReadSimple(std::u16string_view schema, std::u16string_view name) = 0;
  // True when the mirror has anything to save.
  virtual bool HasData() = 0;
  virtual void Clear() = 0;
};

// The mirror over an XMP packet (what a data object uses unless given another).
std::shared_ptr<IExifXMPMirror> CreatePacketMirror(TXMPPacket& packet);

// ---------------------------------------------------------------------------------------------
// Value classes. They keep no data: reads go to the owner's sections, writes change its tags and the
// matching XMP property.
enum TExifFlashMode : uint8_t { efUnknown, efCompulsoryFire, efCompulsorySuppression, efAuto };
enum TExifStrobeLight : uint8_t { esNoDetectionFunction, esUndetected, esDetected };

class TExifFlashInfo {
public:
  explicit TExifFlashInfo(TCustomExifData* owner) : FOwner(owner) {}
  void Assign(const TExifFlashInfo* source);
  uint16_t BitSet() const;
  void SetBitSet(uint16_t value);
  bool Fired() const { return BitSet() & 1; }
  void SetFired(bool value) { SetBit(0, value); }
  bool Present() const { return !(BitSet() & 0x20); }
  void SetPresent(bool value) { SetBit(5, !value); }
  bool RedEyeReduction() const { return BitSet() & 0x40; }
  void SetRedEyeReduction(bool value) { SetBit(6, value); }
  TExifFlashMode Mode() const;
  void SetMode(TExifFlashMode value);
  TExifStrobeLight StrobeLight() const;
  void SetStrobeLight(TExifStrobeLight value);
  TTiffLongWordFraction StrobeEnergy() const;
  void SetStrobeEnergy(TTiffLongWordFraction value);
  bool MissingOrInvalid() const;

private:
  void SetBit(int bit, bool on);
  TCustomExifData* FOwner;
};

class TCustomExifVersion {
public:
  struct TDetails {
    TExifSectionKind Section;
    TTiffTagID TagID;
    int32_t MajorIndex;
    bool StoreAsChar;
    uint16_t DataType;
  };
  TCustomExifVersion(TCustomExifData* owner, TDetails details) : FOwner(owner), FDetails(details) {}
  virtual ~TCustomExifVersion() = default;
  void Assign(const TCustomExifVersion* source);
  uint8_t Major() const { return GetValue(0); }
  uint8_t Minor() const { return GetValue(1); }
  uint8_t Release() const { return GetValue(2); }
  void SetMajor(uint8_t v) { SetValue(0, v); }
  void SetMinor(uint8_t v) { SetValue(1, v); }
  void SetRelease(uint8_t v) { SetValue(2, v); }
  rtl::String AsString() const;
  void SetAsString(const rtl::String& value);
  bool MissingOrInvalid() const { return Major() == 0; }
  rtl::String ToString() const { return AsString(); }

private:
  uint8_t GetValue(int32_t offset) const;
  void SetValue(int32_t offset, uint8_t value);
  TExifSection& Section() const;
  TCustomExifData* FOwner;
  TDetails FDetails;
};

class TExifVersion : public TCustomExifVersion {
public:
  explicit TExifVersion(TCustomExifData* o) : TCustomExifVersion(o, {esDetails, ttExifVersion, 1, true, tdUndefined}) {}
};
class TFlashPixVersion : public TCustomExifVersion {
public:
  explicit TFlashPixVersion(TCustomExifData* o)
      : TCustomExifVersion(o, {esDetails, ttFlashPixVersion, 1, true, tdUndefined}) {}
};
class TGPSVersion : public TCustomExifVersion {
public:
  explicit TGPSVersion(TCustomExifData* o) : TCustomExifVersion(o, {esGPS, ttGPSVersionID, 0, false, tdByte}) {}
};
class TInteropVersion : public TCustomExifVersion {
public:
  explicit TInteropVersion(TCustomExifData* o)
      : TCustomExifVersion(o, {esInterop, ttInteropVersion, 1, true, tdUndefined}) {}
};

class TCustomExifResolution {
public:
  struct TTagInfo {
    TExifSectionKind Section;
    TTiffTagID XTagID, YTagID, UnitTagID;
    const char16_t* Schema;  // nullptr: no XMP mirror
    const char16_t *XName, *YName, *UnitName;
  };
  TCustomExifResolution(TCustomExifData* owner, TTagInfo info);
  virtual ~TCustomExifResolution() = default;
  void Assign(const TCustomExifResolution* source);
  TTiffLongWordFraction X() const;
  TTiffLongWordFraction Y() const;
  void SetX(TTiffLongWordFraction value) { SetValue(FInfo.XTagID, FInfo.XName, value); }
  void SetY(TTiffLongWordFraction value) { SetValue(FInfo.YTagID, FInfo.YName, value); }
  uint16_t Units() const;
  void SetUnits(uint16_t value);
  bool MissingOrInvalid() const;
  rtl::String ToString() const;

private:
  void SetValue(TTiffTagID id, const char16_t* name, TTiffLongWordFraction value);
  TCustomExifData* FOwner;
  TTagInfo FInfo;
  TExifSection* FSection;
};

class TImageResolution : public TCustomExifResolution {
public:
  explicit TImageResolution(TCustomExifData* o)
      : TCustomExifResolution(o, {esGeneral, 282, 283, 296, u"tiff", u"XResolution", u"YResolution", u"ResolutionUnit"}) {}
};
class TFocalPlaneResolution : public TCustomExifResolution {
public:
  explicit TFocalPlaneResolution(TCustomExifData* o)
      : TCustomExifResolution(o, {esDetails, 41486, 41487, 41488, u"exif", u"FocalPlaneXResolution",
                                  u"FocalPlaneYResolution", u"FocalPlaneResolutionUnit"}) {}
};
class TThumbnailResolution : public TCustomExifResolution {
public:
  explicit TThumbnailResolution(TCustomExifData* o)
      : TCustomExifResolution(o, {esThumbnail, 282, 283, 296, nullptr, nullptr, nullptr, nullptr}) {}
};

class TISOSpeedRatings {
public:
  explicit TISOSpeedRatings(TCustomExifData* owner) : FOwner(owner) {}
  void Assign(const TISOSpeedRatings* source);
  rtl::String AsString() const;
  void SetAsString(const rtl::String& value);
  int32_t Count() const;
  void SetCount(int32_t value);
  uint16_t Items(int32_t index) const;
  void SetItems(int32_t index, uint16_t value);
  bool MissingOrInvalid() const;
  rtl::String ToString() const { return AsString(); }

private:
  TExifTag* Tag() const;
  void MirrorWhole();
  TCustomExifData* FOwner;
};

enum TGPSLatitudeRef : uint8_t { ltMissingOrInvalid, ltNorth, ltSouth };
enum TGPSLongitudeRef : uint8_t { lnMissingOrInvalid, lnWest, lnEast };

class TGPSCoordinate {
public:
  TGPSCoordinate(TCustomExifData* owner, TTiffTagID tagID);
  virtual ~TGPSCoordinate() = default;
  void Assign(const TGPSCoordinate* source);
  rtl::String AsString() const;
  TTiffLongWordFraction Degrees() const { return Value(0); }
  TTiffLongWordFraction Minutes() const { return Value(1); }
  TTiffLongWordFraction Seconds() const { return Value(2); }
  char16_t DirectionChar() const;
  void SetDirectionChar(char16_t value);
  bool MissingOrInvalid() const;
  rtl::String ToString() const { return AsString(); }
  TTiffTagID TagID() const { return FTagID; }

protected:
  void AssignValue(TTiffLongWordFraction degrees, TTiffLongWordFraction minutes, TTiffLongWordFraction seconds,
                   char16_t direction);
  static TTiffLongWordFraction Whole(uint32_t n) { return {n, 1}; }

private:
  TTiffLongWordFraction Value(int32_t index) const;
  TCustomExifData* FOwner;
  TTiffTagID FRefTagID;
  TTiffTagID FTagID;
  rtl::String FXMPName;
};

class TGPSLatitude : public TGPSCoordinate {
public:
  using TGPSCoordinate::TGPSCoordinate;
  using TGPSCoordinate::Assign;
  TGPSLatitudeRef Direction() const;
  void SetDirection(TGPSLatitudeRef value) { SetDirectionChar(Letter(value)); }
  void Assign(TTiffLongWordFraction d, TTiffLongWordFraction m, TTiffLongWordFraction s, TGPSLatitudeRef dir) {
    AssignValue(d, m, s, Letter(dir));
  }
  void Assign(uint32_t d, uint32_t m, TTiffLongWordFraction s, TGPSLatitudeRef dir) {
    AssignValue(Whole(d), Whole(m), s, Letter(dir));
  }
  // Seconds as a fixed-point decimal with four places.
  void Assign(uint32_t d, uint32_t m, double s, TGPSLatitudeRef dir) {
    AssignValue(Whole(d), Whole(m), TTiffLongWordFraction(s), Letter(dir));
  }
  void Assign(uint32_t d, uint32_t m, uint32_t s, TGPSLatitudeRef dir) {
    AssignValue(Whole(d), Whole(m), Whole(s), Letter(dir));
  }

private:
  static char16_t Letter(TGPSLatitudeRef v) { return v == ltNorth ? u'N' : v == ltSouth ? u'S' : 0; }
};

class TGPSLongitude : public TGPSCoordinate {
public:
  using TGPSCoordinate::TGPSCoordinate;
  using TGPSCoordinate::Assign;
  TGPSLongitudeRef Direction() const;
  void SetDirection(TGPSLongitudeRef value) { SetDirectionChar(Letter(value)); }
  void Assign(TTiffLongWordFraction d, TTiffLongWordFraction m, TTiffLongWordFraction s, TGPSLongitudeRef dir) {
    AssignValue(d, m, s, Letter(dir));
  }
  void Assign(uint32_t d, uint32_t m, TTiffLongWordFraction s, TGPSLongitudeRef dir) {
    AssignValue(Whole(d), Whole(m), s, Letter(dir));
  }
  void Assign(uint32_t d, uint32_t m, double s, TGPSLongitudeRef dir) {
    AssignValue(Whole(d), Whole(m), TTiffLongWordFraction(s), Letter(dir));
  }
  void Assign(uint32_t d, uint32_t m, uint32_t s, TGPSLongitudeRef dir) {
    AssignValue(Whole(d), Whole(m), Whole(s), Letter(dir));
  }

private:
  static char16_t Letter(TGPSLongitudeRef v) { return v == lnWest ? u'W' : v == lnEast ? u'E' : 0; }
};

// The XMP name (EXIF schema) of a GPS tag.
bool TryGetGPSTagXmpName(TTiffTagID id, rtl::String& name);

// ---------------------------------------------------------------------------------------------
// Maker notes.
enum TExifDataOffsetsType : uint8_t { doFromExifStart, doFromMakerNoteStart, doFromIFDStart, doCustomFormat };

class TExifMakerNote;
// A maker-note kind: its recogniser, its layout and its constructor.
struct TExifMakerNoteClass {
  const char* Name;
  // Answers whether the tag's data has this layout and how many header bytes precede the directory.
  bool (*FormatIsOKImpl)(TExifTag& sourceTag, int32_t& headerSize);
  // May change the byte order and the offset origin; nullptr keeps both.
  void (*GetIFDInfo)(TExifTag& sourceTag, TEndianness& endianness, TExifDataOffsetsType& dataOffsetsType);
  bool Parses = true;  // false for the unrecognised kind
  // The public test: data type 7, more than one element, and the kind's own test.
  bool FormatIsOK(TExifTag& sourceTag) const;
};
using TExifMakerNoteClassRef = const TExifMakerNoteClass*;

extern const TExifMakerNoteClass TUnrecognizedMakerNote, THeaderlessMakerNote, TCanonMakerNote,
    TNikonType1MakerNote, TNikonType2MakerNote, TNikonType3MakerNote, TPanasonicMakerNote, TPentaxMakerNote,
    TSonyMakerNote;

class TExifMakerNote {
public:
  // Parses the owner's maker note into `section` (EInvalidMakerNoteFormat when the tag is missing or
  // not of this kind).
  TExifMakerNote(TExifMakerNoteClassRef kind, TExifSection& section);
  TExifMakerNoteClassRef Kind() const { return FKind; }
  TExifDataOffsetsType DataOffsetsType() const { return FDataOffsetsType; }
  TEndianness Endianness() const { return FEndianness; }
  TExifSection& Tags() const { return *FTags; }
  TTiffLongWordFraction TagAsFraction(int32_t tagID) const;
  rtl::String TagAsString(int32_t tagID) const;

private:
  TExifMakerNoteClassRef FKind;
  TExifDataOffsetsType FDataOffsetsType = doFromExifStart;
  TEndianness FEndianness = SmallEndian;
  TExifSection* FTags;
};

// ---------------------------------------------------------------------------------------------
// Typed-property value types.
enum TTiffOrientation : uint8_t {
  toUndefined, toTopLeft, toTopRight, toBottomRight, toBottomLeft, toLeftTop, toRightTop, toRightBottom, toLeftBottom
};
enum TWindowsStarRating : uint16_t { urUndefined, urOneStar, urTwoStars, urThreeStars, urFourStars, urFiveStars };
enum TExifFileSource : uint8_t { fsUnknown, fsFilmScanner, fsReflectionPrintScanner, fsDigitalCamera };
enum TExifSceneType : uint8_t { esUnknown, esDirectlyPhotographed };
enum TGPSAltitudeRef : uint8_t { alTagMissing, alAboveSeaLevel, alBelowSeaLevel };
enum TGPSStatus : uint8_t { stMissingOrInvalid, stMeasurementActive, stMeasurementVoid };
enum TGPSMeasureMode : uint8_t { mmUnknown, mm2D, mm3D };
enum TGPSSpeedRef : uint8_t { srMissingOrInvalid, srKilometresPerHour, srMilesPerHour, srKnots };
enum TGPSDirectionRef : uint8_t { drMissingOrInvalid, drTrueNorth, drMagneticNorth };
enum TGPSDistanceRef : uint8_t { dsMissingOrInvalid, dsKilometres, dsMiles, dsKnots };
struct TSmallPoint {
  int16_t X = -1, Y = -1;
  bool operator==(const TSmallPoint&) const = default;
};
// A code property: the EXIF value, -1 when missing or rejected.
using TExifCode = int16_t;

enum TJPEGMetaDataKind : uint8_t { mkExif, mkIPTC, mkXMP };
class TJPEGMetadataKinds {
public:
  bool Contains(TJPEGMetaDataKind k) const { return (FBits >> k) & 1u; }
  void Include(TJPEGMetaDataKind k) { FBits = static_cast<uint8_t>(FBits | (1u << k)); }
  bool Empty() const { return FBits == 0; }

private:
  uint8_t FBits = 0;
};

enum TMakerNoteTypePriority : uint8_t { mtTestForLast, mtTestForFirst };

// ---------------------------------------------------------------------------------------------
// The EXIF data object.
class TCustomExifData {
public:
  using TNotifyEvent = std::function<void(TCustomExifData& sender)>;

  // Walks the sections in kind order, esGeneral first and esMakerNote last (asking for the maker-note
  // section parses a recognised maker note, as Sections does).
  class TEnumerator {
  public:
    explicit TEnumerator(TCustomExifData* client) : FClient(client) {}
    TExifSection& Current() const { return FClient->Sections(FSection); }
    bool MoveNext();

  private:
    TCustomExifData* FClient;
    bool FDoneFirst = false;
    TExifSectionKind FSection = FirstExifSectionKind;
  };

  // Plain sections refuse edits that change the file structure; TExifData's sections take them.
  explicit TCustomExifData(bool extendableSections = false);
  virtual ~TCustomExifData();
  TCustomExifData(const TCustomExifData&) = delete;
  TCustomExifData& operator=(const TCustomExifData&) = delete;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  virtual void Changed(TExifSection* section);
  void Clear(bool xmpPacketToo = true);
  bool Empty() const;
  bool HasThumbnail() const { return FThumbnail && !FThumbnail->Empty(); }
  bool HasMakerNote() const;
  TExifSection& Sections(TExifSectionKind kind);
  TExifSection& operator[](TExifSectionKind kind) { return Sections(kind); }
  TEnumerator GetEnumerator() { return TEnumerator(this); }
  // The section without parsing the maker note first.
  TExifSection& RawSection(TExifSectionKind kind) const { return *FSections[kind - 1]; }
  bool Modified() const { return FModified; }
  void SetModified(bool value);
  TEndianness Endianness() const { return FEndianness; }
  void SetEndianness(TEndianness value);
  TExifMakerNote& MakerNote();
  TExifMakerNoteClassRef MakerNoteType() const { return FMakerNoteType; }
  TJPEGMetadataKinds MetadataInSource() const { return FMetadataInSource; }
  int64_t XMPSegmentPosition() const { return FXMPSegmentPosition; }
  int64_t XMPPacketSizeInSource() const { return FXMPPacketSizeInSource; }
  int64_t OffsetBase() const { return FOffsetBase; }

  bool AlwaysWritePreciseTimes = false;
  bool EnforceASCII = true;
  bool EnsureEnumsInRange = true;
  TNotifyEvent OnChange;

  // The IPTC block of a TIFF picture's main directory, and the XMP packet the setters keep in step.
  TIPTCData& EmbeddedIPTC() { return *FEmbeddedIPTC; }
  TXMPPacket& XMPPacket() { return *FXMPPacket; }
  TXMPWritePolicy XMPWritePolicy() const { return FXMPPacket->UpdatePolicy(); }
  void SetXMPWritePolicy(TXMPWritePolicy value) { FXMPPacket->SetUpdatePolicy(value); }
  // Where the setters' XMP updates go: the packet unless another mirror is given (nullptr: nowhere).
  IExifXMPMirror* XMPMirror() const { return FXMP.get(); }
  void SetXMPMirror(std::shared_ptr<IExifXMPMirror> mirror) { FXMP = std::move(mirror); }
  // The loader: JPEG, PSD or TIFF at the stream's position; false for anything else.
  bool DoLoadFromGraphic(rtl::TStream& stream);
  // The TIFF structure at the position (an "Exif" 00 00 lead is skipped).
  void LoadFromTiff(rtl::TStream& stream, bool tiffImageSource);

  // Keywords (XPKeywords split at ';').
  void GetKeywords(rtl::TStrings& dest) const;
  void SetKeywords(const std::vector<rtl::String>& newWords);
  void SetKeywords(const rtl::TStrings& newWords);
  void SetAllDateTimeValues(TDateTimeTagValue newValue);
  double ShutterSpeedInMSecs() const;
  void Rewrite();

  // Maker-note registry.
  static void RegisterMakerNoteType(TExifMakerNoteClassRef kind, TMakerNoteTypePriority priority = mtTestForFirst);
  static void RegisterMakerNoteTypes(std::initializer_list<TExifMakerNoteClassRef> kinds,
                                     TMakerNoteTypePriority priority = mtTestForFirst);
  static void UnregisterMakerNoteType(TExifMakerNoteClassRef kind);
  // The registry as it stands (tried from the end to the start).
  static std::vector<TExifMakerNoteClassRef> MakerNoteTypes();

  // ---- Typed properties (the property table). ----
  // General strings.
  rtl::String CameraMake() const { return GStr(271); }
  void SetCameraMake(const rtl::String& v);
  rtl::String CameraModel() const { return GStr(272); }
  void SetCameraModel(const rtl::String& v);
  rtl::String Copyright() const { return GStr(33432); }
  void SetCopyright(const rtl::String& v);
  rtl::String ImageDescription() const { return GStr(270); }
  void SetImageDescription(const rtl::String& v);
  rtl::String Software() const { return GStr(305); }
  void SetSoftware(const rtl::String& v);
  // Details unsigned fractions (by tag: 33434 ExposureTime, 33437 FNumber, 37122, 37378, 37381, 37382,
  // 37386 FocalLength, 41493, 41988).
  TTiffLongWordFraction DetailsFraction(TTiffTagID id) const;
  void SetDetailsFraction(TTiffTagID id, TTiffLongWordFraction v);
  TTiffLongWordFraction ExposureTime() const { return DetailsFraction(33434); }
  void SetExposureTime(TTiffLongWordFraction v) { SetDetailsFraction(33434, v); }
  TTiffLongWordFraction FNumber() const { return DetailsFraction(33437); }
  void SetFNumber(TTiffLongWordFraction v) { SetDetailsFraction(33437, v); }
  TTiffLongWordFraction CompressedBitsPerPixel() const { return DetailsFraction(37122); }
  void SetCompressedBitsPerPixel(TTiffLongWordFraction v) { SetDetailsFraction(37122, v); }
  TTiffLongWordFraction ApertureValue() const { return DetailsFraction(37378); }
  void SetApertureValue(TTiffLongWordFraction v) { SetDetailsFraction(37378, v); }
  TTiffLongWordFraction MaxApertureValue() const { return DetailsFraction(37381); }
  void SetMaxApertureValue(TTiffLongWordFraction v) { SetDetailsFraction(37381, v); }
  TTiffLongWordFraction SubjectDistance() const { return DetailsFraction(37382); }
  void SetSubjectDistance(TTiffLongWordFraction v) { SetDetailsFraction(37382, v); }
  TTiffLongWordFraction FocalLength() const { return DetailsFraction(37386); }
  void SetFocalLength(TTiffLongWordFraction v) { SetDetailsFraction(37386, v); }
  TTiffLongWordFraction ExposureIndex() const { return DetailsFraction(41493); }
  void SetExposureIndex(TTiffLongWordFraction v) { SetDetailsFraction(41493, v); }
  TTiffLongWordFraction DigitalZoomRatio() const { return DetailsFraction(41988); }
  void SetDigitalZoomRatio(TTiffLongWordFraction v) { SetDetailsFraction(41988, v); }
  // Details signed fractions (37377 ShutterSpeedValue, 37379 BrightnessValue, 37380 ExposureBiasValue).
  TTiffLongIntFraction DetailsSignedFraction(TTiffTagID id) const;
  void SetDetailsSignedFraction(TTiffTagID id, TTiffLongIntFraction v);
  TTiffLongIntFraction ShutterSpeedValue() const { return DetailsSignedFraction(37377); }
  void SetShutterSpeedValue(TTiffLongIntFraction v) { SetDetailsSignedFraction(37377, v); }
  TTiffLongIntFraction BrightnessValue() const { return DetailsSignedFraction(37379); }
  void SetBrightnessValue(TTiffLongIntFraction v) { SetDetailsSignedFraction(37379, v); }
  TTiffLongIntFraction ExposureBiasValue() const { return DetailsSignedFraction(37380); }
  void SetExposureBiasValue(TTiffLongIntFraction v) { SetDetailsSignedFraction(37380, v); }
  // Date-times.
  TDateTimeTagValue DateTime() const;
  void SetDateTime(TDateTimeTagValue v);
  TDateTimeTagValue DateTimeOriginal() const;
  void SetDateTimeOriginal(TDateTimeTagValue v);
  TDateTimeTagValue DateTimeDigitized() const;
  void SetDateTimeDigitized(TDateTimeTagValue v);
  // Pixel sizes.
  TLongWordTagValue ExifImageWidth() const { return PixelSize(40962); }
  void SetExifImageWidth(TLongWordTagValue v) { SetPixelSize(40962, v); }
  TLongWordTagValue ExifImageHeight() const { return PixelSize(40963); }
  void SetExifImageHeight(TLongWordTagValue v) { SetPixelSize(40963, v); }
  // Details strings (34852, 37520..37522, 40964, 42016, 42032, 42033, 42035..42037).
  rtl::String DetailsString(TTiffTagID id) const;
  void SetDetailsString(TTiffTagID id, const rtl::String& v);
  rtl::String SpectralSensitivity() const { return DetailsString(34852); }
  void SetSpectralSensitivity(const rtl::String& v) { SetDetailsString(34852, v); }
  rtl::String SubsecTime() const { return DetailsString(37520); }
  void SetSubsecTime(const rtl::String& v) { SetDetailsString(37520, v); }
  rtl::String SubsecTimeOriginal() const { return DetailsString(37521); }
  void SetSubsecTimeOriginal(const rtl::String& v) { SetDetailsString(37521, v); }
  rtl::String SubsecTimeDigitized() const { return DetailsString(37522); }
  void SetSubsecTimeDigitized(const rtl::String& v) { SetDetailsString(37522, v); }
  rtl::String RelatedSoundFile() const { return DetailsString(40964); }
  void SetRelatedSoundFile(const rtl::String& v) { SetDetailsString(40964, v); }
  rtl::String ImageUniqueID() const { return DetailsString(42016); }
  void SetImageUniqueID(const rtl::String& v) { SetDetailsString(42016, v); }
  rtl::String CameraOwnerName() const { return DetailsString(42032); }
  void SetCameraOwnerName(const rtl::String& v) { SetDetailsString(42032, v); }
  rtl::String BodySerialNumber() const { return DetailsString(42033); }
  void SetBodySerialNumber(const rtl::String& v) { SetDetailsString(42033, v); }
  rtl::String LensMake() const { return DetailsString(42035); }
  void SetLensMake(const rtl::String& v) { SetDetailsString(42035, v); }
  rtl::String LensModel() const { return DetailsString(42036); }
  void SetLensModel(const rtl::String& v) { SetDetailsString(42036, v); }
  rtl::String LensSerialNumber() const { return DetailsString(42037); }
  void SetLensSerialNumber(const rtl::String& v) { SetDetailsString(42037, v); }
  // General Windows strings.
  rtl::String Title() const { return RawSection(esGeneral).GetWindowsStringValue(40091); }
  void SetTitle(const rtl::String& v);
  rtl::String Keywords() const { return RawSection(esGeneral).GetWindowsStringValue(40094); }
  void SetKeywords(const rtl::String& v);
  rtl::String Subject() const { return RawSection(esGeneral).GetWindowsStringValue(40095); }
  void SetSubject(const rtl::String& v);
  // GPS fractions (6, 11, 13, 15, 17, 24, 26), strings (8, 18, 29), direction references (14, 16, 23).
  TTiffLongWordFraction GPSFraction(TTiffTagID id) const;
  void SetGPSFraction(TTiffTagID id, TTiffLongWordFraction v);
  rtl::String GPSString(TTiffTagID id) const;
  void SetGPSString(TTiffTagID id, const rtl::String& v);
  TGPSDirectionRef GPSDirectionRef(TTiffTagID id) const;
  void SetGPSDirectionRef(TTiffTagID id, TGPSDirectionRef v);
  TTiffLongWordFraction GPSTimeStamp(int32_t part) const;
  void SetGPSTimeStamp(int32_t part, TTiffLongWordFraction v);
  TTiffLongWordFraction GPSAltitude() const { return GPSFraction(6); }
  void SetGPSAltitude(TTiffLongWordFraction v) { SetGPSFraction(6, v); }
  TTiffLongWordFraction GPSDOP() const { return GPSFraction(11); }
  void SetGPSDOP(TTiffLongWordFraction v) { SetGPSFraction(11, v); }
  TTiffLongWordFraction GPSSpeed() const { return GPSFraction(13); }
  void SetGPSSpeed(TTiffLongWordFraction v) { SetGPSFraction(13, v); }
  TTiffLongWordFraction GPSTrack() const { return GPSFraction(15); }
  void SetGPSTrack(TTiffLongWordFraction v) { SetGPSFraction(15, v); }
  TTiffLongWordFraction GPSImgDirection() const { return GPSFraction(17); }
  void SetGPSImgDirection(TTiffLongWordFraction v) { SetGPSFraction(17, v); }
  TTiffLongWordFraction GPSDestBearing() const { return GPSFraction(24); }
  void SetGPSDestBearing(TTiffLongWordFraction v) { SetGPSFraction(24, v); }
  TTiffLongWordFraction GPSDestDistance() const { return GPSFraction(26); }
  void SetGPSDestDistance(TTiffLongWordFraction v) { SetGPSFraction(26, v); }
  rtl::String GPSSatellites() const { return GPSString(8); }
  void SetGPSSatellites(const rtl::String& v) { SetGPSString(8, v); }
  rtl::String GPSMapDatum() const { return GPSString(18); }
  void SetGPSMapDatum(const rtl::String& v) { SetGPSString(18, v); }
  rtl::String GPSDateStamp() const { return GPSString(29); }
  void SetGPSDateStamp(const rtl::String& v) { SetGPSString(29, v); }
  TGPSDirectionRef GPSTrackRef() const { return GPSDirectionRef(14); }
  void SetGPSTrackRef(TGPSDirectionRef v) { SetGPSDirectionRef(14, v); }
  TGPSDirectionRef GPSImgDirectionRef() const { return GPSDirectionRef(16); }
  void SetGPSImgDirectionRef(TGPSDirectionRef v) { SetGPSDirectionRef(16, v); }
  TGPSDirectionRef GPSDestBearingRef() const { return GPSDirectionRef(23); }
  void SetGPSDestBearingRef(TGPSDirectionRef v) { SetGPSDirectionRef(23, v); }
  TTiffLongWordFraction GPSTimeStampHour() const { return GPSTimeStamp(0); }
  void SetGPSTimeStampHour(TTiffLongWordFraction v) { SetGPSTimeStamp(0, v); }
  TTiffLongWordFraction GPSTimeStampMinute() const { return GPSTimeStamp(1); }
  void SetGPSTimeStampMinute(TTiffLongWordFraction v) { SetGPSTimeStamp(1, v); }
  TTiffLongWordFraction GPSTimeStampSecond() const { return GPSTimeStamp(2); }
  void SetGPSTimeStampSecond(TTiffLongWordFraction v) { SetGPSTimeStamp(2, v); }
  // Orientation.
  TTiffOrientation Orientation() const { return OrientationOf(esGeneral); }
  void SetOrientation(TTiffOrientation v) { SetOrientationOf(esGeneral, v); }
  TTiffOrientation ThumbnailOrientation() const { return OrientationOf(esThumbnail); }
  void SetThumbnailOrientation(TTiffOrientation v) { SetOrientationOf(esThumbnail, v); }
  // Code properties (see the code table): ExposureProgram 34850, MeteringMode 37383, LightSource 37384,
  // SensingMethod 41495, CustomRendered 41985, ExposureMode 41986, SceneCaptureType 41990,
  // GainControl 41991, Contrast 41992, Saturation 41993, Sharpness 41994, SubjectDistanceRange 41996,
  // GPSDifferential (GPS 30), ColorSpace 40961.
  TExifCode Code(TExifSectionKind section, TTiffTagID id) const;
  void SetCode(TExifSectionKind section, TTiffTagID id, TExifCode v);
  TExifCode ExposureProgram() const { return Code(esDetails, 34850); }
  void SetExposureProgram(TExifCode v) { SetCode(esDetails, 34850, v); }
  TExifCode MeteringMode() const { return Code(esDetails, 37383); }
  void SetMeteringMode(TExifCode v) { SetCode(esDetails, 37383, v); }
  TExifCode LightSource() const { return Code(esDetails, 37384); }
  void SetLightSource(TExifCode v) { SetCode(esDetails, 37384, v); }
  TExifCode SensingMethod() const { return Code(esDetails, 41495); }
  void SetSensingMethod(TExifCode v) { SetCode(esDetails, 41495, v); }
  TExifCode CustomRendered() const { return Code(esDetails, 41985); }
  void SetCustomRendered(TExifCode v) { SetCode(esDetails, 41985, v); }
  TExifCode ExposureMode() const { return Code(esDetails, 41986); }
  void SetExposureMode(TExifCode v) { SetCode(esDetails, 41986, v); }
  TExifCode SceneCaptureType() const { return Code(esDetails, 41990); }
  void SetSceneCaptureType(TExifCode v) { SetCode(esDetails, 41990, v); }
  TExifCode GainControl() const { return Code(esDetails, 41991); }
  void SetGainControl(TExifCode v) { SetCode(esDetails, 41991, v); }
  TExifCode Contrast() const { return Code(esDetails, 41992); }
  void SetContrast(TExifCode v) { SetCode(esDetails, 41992, v); }
  TExifCode Saturation() const { return Code(esDetails, 41993); }
  void SetSaturation(TExifCode v) { SetCode(esDetails, 41993, v); }
  TExifCode Sharpness() const { return Code(esDetails, 41994); }
  void SetSharpness(TExifCode v) { SetCode(esDetails, 41994, v); }
  TExifCode SubjectDistanceRange() const { return Code(esDetails, 41996); }
  void SetSubjectDistanceRange(TExifCode v) { SetCode(esDetails, 41996, v); }
  TExifCode GPSDifferential() const { return Code(esGPS, 30); }
  void SetGPSDifferential(TExifCode v) { SetCode(esGPS, 30, v); }
  TExifCode ColorSpace() const { return Code(esDetails, 40961); }
  void SetColorSpace(TExifCode v) { SetCode(esDetails, 40961, v); }
  // Byte codes.
  TExifFileSource FileSource() const { return TExifFileSource(ByteCode(41728, 3)); }
  void SetFileSource(TExifFileSource v) { SetByteCode(41728, v, u"FileSource"); }
  TExifSceneType SceneType() const { return TExifSceneType(ByteCode(41729, 1)); }
  void SetSceneType(TExifSceneType v) { SetByteCode(41729, v, u"SceneType"); }
  TGPSAltitudeRef GPSAltitudeRef() const;
  void SetGPSAltitudeRef(TGPSAltitudeRef v);
  // GPS letter codes.
  TGPSStatus GPSStatus() const { return TGPSStatus(GPSLetter(9)); }
  void SetGPSStatus(TGPSStatus v) { SetGPSLetter(9, v); }
  TGPSMeasureMode GPSMeasureMode() const { return TGPSMeasureMode(GPSLetter(10)); }
  void SetGPSMeasureMode(TGPSMeasureMode v) { SetGPSLetter(10, v); }
  TGPSSpeedRef GPSSpeedRef() const { return TGPSSpeedRef(GPSLetter(12)); }
  void SetGPSSpeedRef(TGPSSpeedRef v) { SetGPSLetter(12, v); }
  TGPSDistanceRef GPSDestDistanceRef() const { return TGPSDistanceRef(GPSLetter(25)); }
  void SetGPSDestDistanceRef(TGPSDistanceRef v) { SetGPSLetter(25, v); }
  // Value objects.
  TCustomExifVersion& ExifVersion() { return *FExifVersion; }
  TCustomExifVersion& FlashPixVersion() { return *FFlashPixVersion; }
  TCustomExifVersion& InteropVersion() { return *FInteropVersion; }
  TCustomExifVersion& GPSVersion() { return *FGPSVersion; }
  TExifFlashInfo& Flash() { return *FFlash; }
  const TExifFlashInfo& Flash() const { return *FFlash; }
  TCustomExifResolution& Resolution() { return *FResolution; }
  TCustomExifResolution& FocalPlaneResolution() { return *FFocalPlaneResolution; }
  TCustomExifResolution& ThumbnailResolution() { return *FThumbnailResolution; }
  TISOSpeedRatings& ISOSpeedRatings() { return *FISOSpeedRatings; }
  const TISOSpeedRatings& ISOSpeedRatings() const { return *FISOSpeedRatings; }
  TGPSLatitude& GPSLatitude() { return *FGPSLatitude; }
  TGPSLongitude& GPSLongitude() { return *FGPSLongitude; }
  TGPSLatitude& GPSDestLatitude() { return *FGPSDestLatitude; }
  TGPSLongitude& GPSDestLongitude() { return *FGPSDestLongitude; }
  // Their writers: the owned object takes the given one's value (nullptr removes it).
  void SetExifVersion(const TCustomExifVersion* v) { FExifVersion->Assign(v); }
  void SetFlashPixVersion(const TCustomExifVersion* v) { FFlashPixVersion->Assign(v); }
  void SetInteropVersion(const TCustomExifVersion* v) { FInteropVersion->Assign(v); }
  void SetGPSVersion(const TCustomExifVersion* v) { FGPSVersion->Assign(v); }
  void SetFlash(const TExifFlashInfo* v) { FFlash->Assign(v); }
  void SetResolution(const TCustomExifResolution* v) { FResolution->Assign(v); }
  void SetFocalPlaneResolution(const TCustomExifResolution* v) { FFocalPlaneResolution->Assign(v); }
  void SetThumbnailResolution(const TCustomExifResolution* v) { FThumbnailResolution->Assign(v); }
  void SetISOSpeedRatings(const TISOSpeedRatings* v) { FISOSpeedRatings->Assign(v); }
  void SetGPSLatitude(const TGPSCoordinate* v) { FGPSLatitude->Assign(v); }
  void SetGPSLongitude(const TGPSCoordinate* v) { FGPSLongitude->Assign(v); }
  void SetGPSDestLatitude(const TGPSCoordinate* v) { FGPSDestLatitude->Assign(v); }
  void SetGPSDestLongitude(const TGPSCoordinate* v) { FGPSDestLongitude->Assign(v); }
  // The rest.
  rtl::String Author() const;
  void SetAuthor(const rtl::String& v);
  rtl::String Comments() const;
  void SetComments(const rtl::String& v);
  TWindowsStarRating UserRating() const;
  void SetUserRating(TWindowsStarRating v);
  TSmallPoint SubjectLocation() const;
  void SetSubjectLocation(TSmallPoint v);
  TWordTagValue FocalLengthIn35mmFilm() const;
  void SetFocalLengthIn35mmFilm(TWordTagValue v);
  TLongIntTagValue OffsetSchema() const;
  // The OffsetSchema a maker note is read and put back by: the tag's value when the note it moves lies
  // inside the block read, behind its header; else 0 (the note is where its offsets say).
  int32_t TrueOffsetSchema() const;
  void SetOffsetSchema(TLongIntTagValue v);
  rtl::String InteropTypeName() const { return RawSection(esInterop).GetStringValue(ttInteropIndex); }
  void SetInteropTypeName(const rtl::String& v) { Sections(esInterop).SetStringValue(ttInteropIndex, v); }
  TDateTimeTagValue GPSDateTimeUTC() const;
  void SetGPSDateTimeUTC(TDateTimeTagValue v);

  // The kept places around the maker note, as pieces from its first byte; `input`, when given, is the
  // picture being rewritten, with a maker note at stream position `inputNoteAt`: when that is the
  // maker note as it was read, the pieces are copied from it. False when the maker note reaches
  // nothing outside itself; EMakerNoteDataNotKept when what it reaches cannot be told (its walk was cut
  // short by its limits) or cannot be had (not held, and not in `input`).
  bool KeptMakerNotePieces(rtl::TStream* input, int64_t inputNoteAt, std::vector<TMakerNotePiece>& pieces);
  // Whether the maker note's walk was cut short by its limits: it may reach any byte of the block.
  bool MakerNoteWalkCut() const;

  // For the value classes and the setters.
  void MirrorSimple(std::u16string_view schema, std::u16string_view name, const rtl::String& value);
  void MirrorRemove(std::u16string_view schema, std::u16string_view name);
  // Tag 37500 of Details was deleted or is about to change.
  void ResetMakerNoteFromSection() { ResetMakerNote(); }
  // A tag of another section is about to change: a recognised maker note is parsed now, while the
  // tags its recogniser reads (Make, Model) still hold what the camera wrote.
  void ParseMakerNoteBeforeEdit() {
    if (!FMakerNoteValue && FMakerNoteType != &TUnrecognizedMakerNote) ParseMakerNoteOrForget();
  }

protected:
  void ResetMakerNote();
  // Parses a recognised maker note; one that no longer passes its recogniser's check is kept as the
  // raw bytes of tag 37500 only.
  void ParseMakerNoteOrForget();
  void ThumbnailChanged(TJPEGImage& sender);
  // The loaders.
  void RecogniseMakerNote();
  // Some cameras point maker-note entries, or the sub-directories and preview pictures the maker note
  // leads to, at bytes outside the size tag 37500 declares: the places of the EXIF block the maker
  // note was read from that its directories reach are kept for the save, which writes them back where
  // they were around the maker note. Their bytes are held when the block is in memory or they are few;
  // a save into the TIFF they were read from copies them from it.
  void KeepMakerNoteSpan(rtl::TStream& stream);
  void KeepThumbnailTail(IFoundTiffDirectory& ifd1);
  // What the directories of the maker note `tag` reach ([from, to) block positions), the block being
  // `blockSize` bytes of `stream` from `base`, with the maker note at `noteAt`; false when it does not
  // parse. `cut` tells a walk cut short by its limits (nesting, directories, offsets).
  bool MakerNoteReach(TExifTag& tag, rtl::TStream& stream, int64_t base, int64_t blockSize, int64_t noteAt,
                      std::vector<std::pair<int64_t, int64_t>>& reached, bool& cut);
  TJPEGImage& EnsureThumbnail();

  // Property helpers.
  rtl::String GStr(TTiffTagID id) const { return RawSection(esGeneral).GetStringValue(id); }
  void SetGeneralString(TTiffTagID id, const rtl::String& v);
  TLongWordTagValue PixelSize(TTiffTagID id) const;
  void SetPixelSize(TTiffTagID id, TLongWordTagValue v);
  TTiffOrientation OrientationOf(TExifSectionKind kind) const;
  void SetOrientationOf(TExifSectionKind kind, TTiffOrientation v);
  uint8_t ByteCode(TTiffTagID id, uint8_t max) const;
  void SetByteCode(TTiffTagID id, uint8_t v, std::u16string_view xmpName);
  uint8_t GPSLetter(TTiffTagID id) const;
  void SetGPSLetter(TTiffTagID id, uint8_t v);

  bool FChangedWhileUpdating = false;
  TEndianness FEndianness = SmallEndian;
  std::unique_ptr<TExifVersion> FExifVersion;
  std::unique_ptr<TExifFlashInfo> FFlash;
  std::unique_ptr<TFlashPixVersion> FFlashPixVersion;
  std::unique_ptr<TFocalPlaneResolution> FFocalPlaneResolution;
  std::unique_ptr<TGPSLatitude> FGPSLatitude, FGPSDestLatitude;
  std::unique_ptr<TGPSLongitude> FGPSLongitude, FGPSDestLongitude;
  std::unique_ptr<TGPSVersion> FGPSVersion;
  std::unique_ptr<TInteropVersion> FInteropVersion;
  std::unique_ptr<TISOSpeedRatings> FISOSpeedRatings;
  TExifMakerNoteClassRef FMakerNoteType = &TUnrecognizedMakerNote;
  std::unique_ptr<TExifMakerNote> FMakerNoteValue;
  struct {
    std::vector<TMakerNotePiece> Pieces;  // sorted, apart, outside the maker note's own bytes
    bool Held = false;                    // the pieces hold their bytes
    std::vector<uint8_t> Note;            // the maker note as read, to know it again in a picture
    bool Unplaceable = false;             // its directories reach further than their walk follows
  } FMakerNoteSpan;
  int64_t FOffsetBase = 0;
  // The block read holds directories a save of it cannot write back (an IFD1 that holds no JPEG
  // thumbnail, a directory behind IFD1, a pointer back at a directory already read): its saves refuse.
  bool FDirectoriesNotKept = false;
  // Where a save of the block put the maker note: its offsets are true there (0: where it was read).
  int64_t FMakerNoteTrueAt = 0;
  // The EXIF block as read, from its TIFF header. Its bytes are held when it was read from memory (a JPEG
  // segment, a Photoshop resource): a save then writes them back where they were and adds only what
  // changed behind them, so that every entry of the block, known or not, still reaches its bytes.
  struct TDirectoryRead {
    int64_t At = 0;  // 0: none read
    int32_t Count = 0;
  };
  struct {
    std::vector<uint8_t> Bytes;
    TEndianness Order = SmallEndian;
    int64_t Size = 0;                           // held or not
    std::array<TDirectoryRead, 5> Directories;  // by kind - 1, esGeneral..esThumbnail
  } FBlockRead;
  // Where the block read holds what this library reads of it (its header, directories, values, thumbnail,
  // maker note and what that reaches), and its size. A save that lays the block out anew carries only
  // those; an entry that may point elsewhere into the block (AnewLayoutLoses) makes it refuse. Assign
  // takes it with the sections, whose entries point into the source's block.
  struct {
    int64_t Size = 0;
    std::vector<std::pair<int64_t, int64_t>> Known;  // [from, to), sorted
  } FBlockKnown;
  void NoteBlockKnown();
  void TakeBlockKnownFrom(const TCustomExifData& source) { FBlockKnown = source.FBlockKnown; }
  // A save laying the sections out anew would leave an entry pointing at what it does not write: an
  // entry of the IFD type or SubIFDs, a known offset it does not carry (strips, tiles, JPEG tables,
  // a JPEGInterchangeFormat outside IFD1), an unknown LONG, SLONG or IFD-typed value that lies in
  // the block read outside everything known there; or (the whole block written) a directory it drops.
  bool AnewLayoutLoses(bool wholeBlock);
  bool FPointerBack = false;    // a sub-directory pointer of the block points back at a directory read
  bool FThumbnailRead = false;  // the thumbnail was read from the block (a save without it drops IFD1's pointer)

  // The bytes a thumbnail's declared length counts behind its end-of-image, kept while it is unchanged.
  std::vector<uint8_t> FThumbnailTail;
  bool FModified = false;
  std::unique_ptr<TImageResolution> FResolution;
  std::array<std::unique_ptr<TExifSection>, 6> FSections;
  std::unique_ptr<TJPEGImage> FThumbnail;
  std::unique_ptr<TThumbnailResolution> FThumbnailResolution;
  int32_t FUpdateCount = 0;
  std::unique_ptr<TIPTCData> FEmbeddedIPTC;
  std::unique_ptr<TXMPPacket> FXMPPacket;
  std::shared_ptr<IExifXMPMirror> FXMP;
  TJPEGMetadataKinds FMetadataInSource;
  int64_t FXMPSegmentPosition = 0;
  int64_t FXMPPacketSizeInSource = 0;
};

// The data object programs create: its sections accept new and growing tags, and it reads and
// writes JPEG, PSD and TIFF pictures.
class TExifData : public TCustomExifData, public virtual IStreamPersistEx, public ITiffRewriteCallback {
public:
  // The largest thumbnail written: what one APP1 segment holds beside the EXIF directories.
  static constexpr int64_t MaxThumbnailSize = 61440;

  TExifData();
  ~TExifData() override;

  TExtendableExifSection& Sections(TExifSectionKind kind) {
    return static_cast<TExtendableExifSection&>(TCustomExifData::Sections(kind));
  }
  TExtendableExifSection& operator[](TExifSectionKind kind) { return Sections(kind); }

  void Assign(TCustomExifData* source);
  bool Empty() override { return TCustomExifData::Empty(); }
  bool RemovePaddingTagsOnSave = true;
  TJPEGImage& Thumbnail() { return EnsureThumbnail(); }
  // nullptr or an empty picture frees the thumbnail.
  void SetThumbnail(IStreamPersist* picture);

  bool LoadFromGraphic(rtl::TStream& stream) { return DoLoadFromGraphic(stream); }
  bool LoadFromGraphic(IStreamPersist& graphic);
  bool LoadFromGraphic(std::u16string_view fileName);
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) override;
  void SaveToGraphic(std::u16string_view fileName);
  void SaveToGraphic(IStreamPersist& graphic);
  void RemoveMakerNote() { Sections(esDetails).Remove(ttMakerNote); }
  void RemovePaddingTags();

  // The rewriting method for the picture in the stream (empty when none).
  void GetGraphicSaveMethod(rtl::TStream& stream, TGraphicSaveMethod& method);
  void DoSaveToJPEG(rtl::TStream& inStream, rtl::TStream& outStream);
  void DoSaveToPSD(rtl::TStream& inStream, rtl::TStream& outStream);
  void DoSaveToTIFF(rtl::TStream& inStream, rtl::TStream& outStream);

  // ITiffRewriteCallback (TIFF rewriting): the first directory gets the General tags and the Details
  // and GPS sub-directories; every other directory is copied as it stands.
  void AddTagsToWrite(TTiffDirectoryRewriter& sender) override;
  void FilterSourceTag(ITiffDirectory& source, TTiffTagID id, uint16_t dataType, bool& writeTag) override;
  bool MakerNotePieces(rtl::TStream& input, int64_t noteAt, std::vector<TMakerNotePiece>& pieces) override;
  bool MakerNoteReachUnknown() override { return MakerNoteWalkCut(); }

private:
  // Writes the block read with the sections' changes added behind it (directories in their old place
  // when they fit there, every unchanged value where it was).
  void SaveKeepingBlockRead(rtl::TStream& stream, rtl::TMemoryStream& thumbBytes);
  // Throws EExifDirectoriesNotKept when a save would write a directory pointer as a plain number, or
  // (the whole block written, as in JPEG and PSD) drop directories the block read held.
  void RefuseDirectoriesNotKept(bool wholeBlock);
};

}  // namespace pictures
