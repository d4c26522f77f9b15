// IPTC-IIM data: nine records ("sections") of datasets ("tags"), read and written in the IIM stream
// form that an IPTC resource block holds, with typed accessors for the common datasets, and loading
// from and saving into JPEG, PSD and TIFF files.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.BaseUtils.hpp"
#include "pictures/Wrx.Exif.TiffUtils.hpp"

namespace pictures {

class TIPTCData;
class TIPTCSection;
using TIPTCTagID = uint8_t;
using TIPTCSectionID = uint8_t;
using TIPTCTagIDs = std::bitset<256>;

enum TIPTCPriority : uint8_t {
  ipTagMissing, ipLowest, ipVeryLow, ipLow, ipNormal, ipNormalHigh, ipHigh, ipVeryHigh, ipHighest,
  ipUserDefined, ipReserved
};
enum TIPTCActionAdvised : uint8_t { iaTagMissing, iaObjectKill, iaObjectReplace, iaObjectAppend, iaObjectReference };

// The bytes of a TIFF tag exactly as stored in the file (never swapped as numbers), as a block that
// knows the IPTC (33723) and XMP (700) tag numbers; nullptr when the directory lacks the tag or its
// data lies outside the file.
IMetadataBlockPtr LoadRawTiffTagBlock(IFoundTiffDirectory& directory, TTiffTagID id);

class TIPTCTag {
public:
  enum TChangeType { ctID, ctData };

  TIPTCTag(TIPTCSection* section, TIPTCTagID id) : FID(id), FSection(section) {}
  TIPTCTag(const TIPTCTag&) = delete;
  TIPTCTag& operator=(const TIPTCTag&) = delete;

  const uint8_t* Data() const { return FData.data(); }
  int32_t DataSize() const { return static_cast<int32_t>(FData.size()); }
  // Keeps the leading bytes; new bytes are zero.
  void SetDataSize(int32_t value);
  TIPTCTagID ID() const { return FID; }
  void SetID(TIPTCTagID value);
  TIPTCSection* Section() const { return FSection; }
  int Index() const;
  void SetIndex(int value);

  rtl::String AsString() const;
  void SetAsString(const rtl::String& value);
  rtl::String ReadString() const;
  std::string ReadUTF8String() const { return std::string(FData.begin(), FData.end()); }
  void WriteString(const rtl::String& value);
  void WriteString(std::string_view rawBytes);
  // Same size, new bytes.
  void UpdateData(const void* buffer);
  void UpdateData(int32_t newSize, const void* buffer);
  // Bytes the stream cannot supply are zero.
  void UpdateData(int32_t newSize, rtl::TStream& source);
  void Assign(const TIPTCTag* source);
  void Changed(TChangeType changeType = ctData);
  // Removes and frees the tag.
  void Delete();

private:
  friend class TIPTCSection;
  bool UTF8Encoded() const;
  rtl::Bytes FData;
  TIPTCTagID FID;
  TIPTCSection* FSection;
};

class TIPTCSection {
public:
  TIPTCSection(TIPTCData* owner, TIPTCSectionID id) : FID(id), FOwner(owner) {}
  TIPTCSection(const TIPTCSection&) = delete;
  TIPTCSection& operator=(const TIPTCSection&) = delete;

  TIPTCSectionID ID() const { return FID; }
  TIPTCData* Owner() const { return FOwner; }
  int Count() const { return static_cast<int>(FTags.size()); }
  TIPTCTag* Tags(int index) const { return FTags.at(static_cast<size_t>(index)).get(); }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  bool DefinitelySorted() const { return FDefinitelySorted; }

  TIPTCTag* Add(TIPTCTagID id);
  TIPTCTag* Append(TIPTCTagID id);
  TIPTCTag* Insert(int index, TIPTCTagID id = 0);
  bool Find(TIPTCTagID id, TIPTCTag*& tag) const;
  bool TagExists(TIPTCTagID id, int32_t minSize = 1) const;
  TIPTCTag* AddOrUpdate(TIPTCTagID id, int32_t newSize, const void* buffer);
  int Remove(TIPTCTagID id);
  int Remove(const TIPTCTagIDs& ids);
  void Delete(int index);
  void Move(int currentIndex, int newIndex);
  void Clear();
  void Sort();
  const std::vector<std::unique_ptr<TIPTCTag>>& GetEnumerator() const { return FTags; }

  rtl::String GetStringValue(TIPTCTagID id) const;
  void SetStringValue(TIPTCTagID id, const rtl::String& value);
  TWordTagValue GetWordValue(TIPTCTagID id) const;
  void SetWordValue(TIPTCTagID id, TWordTagValue value);
  TDateTimeTagValue GetDateValue(TIPTCTagID id) const;
  void SetDateValue(TIPTCTagID id, TDateTimeTagValue value);
  // With `asUtc` the stored offset is taken off, carrying into the date when there is one.
  TDateTimeTagValue GetDateTimeValue(TIPTCTagID dateID, TIPTCTagID timeID, bool asUtc = false) const;
  void SetDateTimeValue(TIPTCTagID dateID, TIPTCTagID timeID, TDateTimeTagValue value, bool aheadOfUtc,
                        uint8_t utcOffsetHrs, uint8_t utcOffsetMins);
  // The local zone's offset at that date-time.
  void SetDateTimeValue(TIPTCTagID dateID, TIPTCTagID timeID, TDateTimeTagValue value);
  TIPTCPriority GetPriorityValue(TIPTCTagID id) const;
  void SetPriorityValue(TIPTCTagID id, TIPTCPriority value);
  std::vector<rtl::String> GetRepeatableValue(TIPTCTagID id) const;
  void GetRepeatableValue(TIPTCTagID id, rtl::TStrings& dest, bool clearDestFirst = true) const;
  void SetRepeatableValue(TIPTCTagID id, const std::vector<rtl::String>& values);
  void SetRepeatableValue(TIPTCTagID id, const rtl::TStrings& values);
  void GetRepeatablePairs(TIPTCTagID keyID, TIPTCTagID valueID, rtl::TStrings& dest, bool clearDestFirst = true) const;
  void SetRepeatablePairs(TIPTCTagID keyID, TIPTCTagID valueID, const rtl::TStrings& pairs);

private:
  friend class TIPTCTag;
  friend class TIPTCData;
  int InsertionPoint(TIPTCTagID id, int removedAt) const;
  int IndexOf(const TIPTCTag* tag) const;
  void Changed() { FModified = true; }
  std::vector<std::unique_ptr<TIPTCTag>> FTags;
  bool FDefinitelySorted = true;
  TIPTCSectionID FID;
  bool FModified = false;
  TIPTCData* FOwner;
};

// The IPTC writer's TIFF callback: tag 33723 as the simple callback writes it, and the Photoshop tag
// 34377 of the first directory without its IPTC digest block, which the new IPTC makes stale.
class TIPTCTiffRewriteCallback : public TSimpleTiffRewriteCallbackImpl {
public:
  using TSimpleTiffRewriteCallbackImpl::TSimpleTiffRewriteCallbackImpl;
  void AddTagsToWrite(TTiffDirectoryRewriter& sender) override;
  void FilterSourceTag(ITiffDirectory& source, TTiffTagID id, uint16_t dataType, bool& writeTag) override;

private:
  TBytesPersist FPhotoshopBlocks;
  bool FReplacePhotoshop = false;
};

class TIPTCData : public virtual IStreamPersistEx {
public:
  TIPTCData();
  ~TIPTCData() override;
  TIPTCData(const TIPTCData&) = delete;
  TIPTCData& operator=(const TIPTCData&) = delete;
  static std::unique_ptr<TIPTCData> CreateAsSubComponent();
  const std::string& Name() const { return FName; }

  void Clear();
  // nullptr clears; another object takes its pending block or a copy of its tags.
  void Assign(TIPTCData* source);
  void AddFromStream(rtl::TStream& stream);
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) override;
  bool Empty() override;

  bool LoadFromGraphic(rtl::TStream& stream);
  bool LoadFromGraphic(IStreamPersist& graphic);
  bool LoadFromGraphic(std::u16string_view fileName);
  void SaveToGraphic(std::u16string_view fileName);
  void SaveToGraphic(IStreamPersist& graphic);
  ITiffRewriteCallback& TiffRewriteCallback() { return FTiffRewriteCallback; }

  void SortTags();
  TIPTCSection* GetSectionByID(TIPTCSectionID id);
  TIPTCSection* Section(TIPTCSectionID id) { return GetSectionByID(id); }
  std::vector<TIPTCSection*> GetEnumerator();
  TIPTCSection* EnvelopeSection() { return GetSectionByID(1); }
  TIPTCSection* ApplicationSection() { return GetSectionByID(2); }
  TIPTCSection* FirstDescriptorSection() { return GetSectionByID(7); }
  TIPTCSection* ObjectDataSection() { return GetSectionByID(8); }
  TIPTCSection* SecondDescriptorSection() { return GetSectionByID(9); }

  bool UTF8Encoded();
  void SetUTF8Encoded(bool value);
  bool AlwaysAssumeUTF8Encoding() const { return FAlwaysAssumeUTF8Encoding; }
  void SetAlwaysAssumeUTF8Encoding(bool value) { FAlwaysAssumeUTF8Encoding = value; }
  bool Modified();
  void SetModified(bool value);
  IMetadataBlockPtr DataToLazyLoad() const { return FDataToLazyLoad; }
  void SetDataToLazyLoad(IMetadataBlockPtr value);
  TMetadataLoadErrors LoadErrors() const { return FLoadErrors; }

#define WRX_IPTC_STRING(Name, Sec, Tag)                                           \
  rtl::String Name() { return GetSectionByID(Sec)->GetStringValue(Tag); }        \
  void Set##Name(const rtl::String& v) { GetSectionByID(Sec)->SetStringValue(Tag, v); }
#define WRX_IPTC_WORD(Name, Sec, Tag)                                             \
  TWordTagValue Name() { return GetSectionByID(Sec)->GetWordValue(Tag); }        \
  void Set##Name(TWordTagValue v) { GetSectionByID(Sec)->SetWordValue(Tag, v); }
#define WRX_IPTC_DATE(Name, Sec, Tag)                                             \
  TDateTimeTagValue Name() { return GetSectionByID(Sec)->GetDateValue(Tag); }    \
  void Set##Name(TDateTimeTagValue v) { GetSectionByID(Sec)->SetDateValue(Tag, v); }
#define WRX_IPTC_LIST(Name, Sec, Tag)                                                  \
  std::vector<rtl::String> Name() { return GetSectionByID(Sec)->GetRepeatableValue(Tag); } \
  void Set##Name(const std::vector<rtl::String>& v) { GetSectionByID(Sec)->SetRepeatableValue(Tag, v); }
#define WRX_IPTC_PRIORITY(Name, Sec, Tag)                                         \
  TIPTCPriority Name() { return GetSectionByID(Sec)->GetPriorityValue(Tag); }    \
  void Set##Name(TIPTCPriority v) { GetSectionByID(Sec)->SetPriorityValue(Tag, v); }

  WRX_IPTC_WORD(ModelVersion, 1, 0)
  WRX_IPTC_STRING(Destination, 1, 5)
  WRX_IPTC_WORD(FileFormat, 1, 20)
  WRX_IPTC_WORD(FileFormatVersion, 1, 22)
  WRX_IPTC_STRING(ServiceIdentifier, 1, 30)
  WRX_IPTC_STRING(EnvelopeNumberString, 1, 40)
  WRX_IPTC_STRING(ProductID, 1, 50)
  WRX_IPTC_PRIORITY(EnvelopePriority, 1, 60)
  WRX_IPTC_DATE(DateSent, 1, 70)
  WRX_IPTC_STRING(TimeSent, 1, 80)
  WRX_IPTC_STRING(UNOCode, 1, 100)
  WRX_IPTC_WORD(ARMIdentifier, 1, 120)
  WRX_IPTC_WORD(ARMVersion, 1, 122)
  WRX_IPTC_WORD(RecordVersion, 2, 0)
  WRX_IPTC_STRING(ObjectTypeRef, 2, 3)
  WRX_IPTC_STRING(ObjectAttributeRef, 2, 4)
  WRX_IPTC_STRING(ObjectName, 2, 5)
  WRX_IPTC_STRING(EditStatus, 2, 7)
  WRX_IPTC_PRIORITY(Urgency, 2, 10)
  WRX_IPTC_LIST(SubjectRefs, 2, 12)
  WRX_IPTC_STRING(CategoryCode, 2, 15)
  WRX_IPTC_LIST(SupplementaryCategories, 2, 20)
  WRX_IPTC_STRING(FixtureIdentifier, 2, 22)
  WRX_IPTC_LIST(Keywords, 2, 25)
  WRX_IPTC_LIST(ContentLocationCodes, 2, 26)
  WRX_IPTC_LIST(ContentLocationNames, 2, 27)
  WRX_IPTC_DATE(ReleaseDate, 2, 30)
  WRX_IPTC_DATE(ExpirationDate, 2, 37)
  WRX_IPTC_STRING(SpecialInstructions, 2, 40)
  WRX_IPTC_DATE(DateCreated, 2, 55)
  WRX_IPTC_DATE(DigitalCreationDate, 2, 62)
  WRX_IPTC_STRING(OriginatingProgram, 2, 65)
  WRX_IPTC_STRING(ProgramVersion, 2, 70)
  WRX_IPTC_STRING(ObjectCycleCode, 2, 75)
  WRX_IPTC_LIST(Bylines, 2, 80)
  WRX_IPTC_LIST(BylineTitles, 2, 85)
  WRX_IPTC_STRING(City, 2, 90)
  WRX_IPTC_STRING(SubLocation, 2, 92)
  WRX_IPTC_STRING(ProvinceOrState, 2, 95)
  WRX_IPTC_STRING(CountryCode, 2, 100)
  WRX_IPTC_STRING(CountryName, 2, 101)
  WRX_IPTC_STRING(OriginalTransmissionRef, 2, 103)
  WRX_IPTC_STRING(Headline, 2, 105)
  WRX_IPTC_STRING(Credit, 2, 110)
  WRX_IPTC_STRING(Source, 2, 115)
  WRX_IPTC_STRING(CopyrightNotice, 2, 116)
  WRX_IPTC_LIST(Contacts, 2, 118)
  WRX_IPTC_STRING(CaptionOrAbstract, 2, 120)
  WRX_IPTC_LIST(WritersOrEditors, 2, 122)
  WRX_IPTC_STRING(ImageTypeCode, 2, 130)
  WRX_IPTC_STRING(LanguageIdentifier, 2, 135)
  WRX_IPTC_STRING(AudioTypeCode, 2, 150)
  WRX_IPTC_STRING(PSDocumentTitle, 2, 5)
  WRX_IPTC_STRING(PSCopyrightNotice, 2, 116)
  WRX_IPTC_STRING(PSDescription, 2, 120)
  WRX_IPTC_STRING(PSCreator, 2, 80)
  WRX_IPTC_STRING(PSCreatorJobTitle, 2, 85)
#undef WRX_IPTC_STRING
#undef WRX_IPTC_WORD
#undef WRX_IPTC_DATE
#undef WRX_IPTC_LIST
#undef WRX_IPTC_PRIORITY

  TDateTimeTagValue DateTimeSent() { return EnvelopeSection()->GetDateTimeValue(70, 80); }
  void SetDateTimeSent(TDateTimeTagValue v) { EnvelopeSection()->SetDateTimeValue(70, 80, v); }
  void SetDateTimeSent(TDateTimeTagValue v, bool aheadOfUtc, uint8_t hrs, uint8_t mins) {
    EnvelopeSection()->SetDateTimeValue(70, 80, v, aheadOfUtc, hrs, mins);
  }
  TDateTimeTagValue DateTimeCreated() { return ApplicationSection()->GetDateTimeValue(55, 60); }
  void SetDateTimeCreated(TDateTimeTagValue v) { ApplicationSection()->SetDateTimeValue(55, 60, v); }
  void SetDateTimeCreated(TDateTimeTagValue v, bool aheadOfUtc, uint8_t hrs, uint8_t mins) {
    ApplicationSection()->SetDateTimeValue(55, 60, v, aheadOfUtc, hrs, mins);
  }
  TIPTCActionAdvised ActionAdvised();
  void SetActionAdvised(TIPTCActionAdvised value);

  void GetKeywords(rtl::TStrings& dest) { ApplicationSection()->GetRepeatableValue(25, dest); }
  void SetKeywords(const rtl::TStrings& v) { ApplicationSection()->SetRepeatableValue(25, v); }
  void GetBylineValues(rtl::TStrings& dest) { ApplicationSection()->GetRepeatablePairs(80, 85, dest); }
  void SetBylineValues(const rtl::TStrings& v) { ApplicationSection()->SetRepeatablePairs(80, 85, v); }
  void GetPSCreatorValues(rtl::TStrings& dest) { GetBylineValues(dest); }
  void SetPSCreatorValues(const rtl::TStrings& v) { SetBylineValues(v); }
  void GetContentLocationValues(rtl::TStrings& dest) { ApplicationSection()->GetRepeatablePairs(26, 27, dest); }
  void SetContentLocationValues(const rtl::TStrings& v) { ApplicationSection()->SetRepeatablePairs(26, 27, v); }

private:
  friend class TIPTCTag;
  void NeedLazyLoad();
  bool UTF8EncodedNoLoad() const { return FUTF8Encoded; }
  void SaveToJPEG(rtl::TStream& in, rtl::TStream& out);
  void SaveToPSD(rtl::TStream& in, rtl::TStream& out);
  void SaveToTIFF(rtl::TStream& in, rtl::TStream& out);
  void PickSaveMethod(rtl::TStream& stream, TGraphicSaveMethod& method);

  std::string FName;
  bool FAlwaysAssumeUTF8Encoding = false;
  IMetadataBlockPtr FDataToLazyLoad;
  TMetadataLoadErrors FLoadErrors;
  std::unique_ptr<TIPTCSection> FSections[9];
  bool FUTF8Encoded = true;
  TIPTCTiffRewriteCallback FTiffRewriteCallback;
};

// Whether a dataset holds a number (1:0, 1:20, 1:22, 1:120, 1:122, 2:0).
bool IsIPTCNumberDataset(TIPTCSectionID section, TIPTCTagID id);

}  // namespace pictures

namespace pictures {

// Shared by the IPTC and XMP components.
// Loads a component from the block a picture search found (from the block's start), or clears it
// when none was found.
template <class Component>
void LoadFromFoundBlock(Component& component, const IMetadataBlockPtr& found) {
  if (found) {
    found->Data().SetPosition(0);
    component.LoadFromStream(found->Data());
  } else {
    component.Clear();
  }
}
// The first Photoshop resource of a PSD that passes the test (with its identifier checked).
IMetadataBlockPtr FindPSDResource(rtl::TStream& stream, bool (IMetadataBlock::*isBlock)(bool));
// The raw bytes of a tag of a TIFF's first directory.
IMetadataBlockPtr FindTiffMetadataTag(rtl::TStream& stream, TTiffTagID id);
// Photoshop's MD5 digest of the IPTC block (resource 1061). Readers compare it with the IPTC they
// find, so a writer of new IPTC drops it, as other writers do.
constexpr uint16_t PhotoshopIPTCDigestID = 1061;
// The TIFF tag holding Photoshop's resource blocks.
constexpr TTiffTagID TiffPhotoshopTagID = 34377;
inline bool IsIPTCDigestBlock(IAdobeResBlock& block) { return block.TypeID() == PhotoshopIPTCDigestID; }
// Rewrites a PSD with the source's resource (none when it is empty) in front of every old resource
// that does not pass the test (the IPTC digest goes with an IPTC resource). The bytes of the section
// behind its whole resources (one cut short by the end of the file, or too few for a resource) are
// written back as they are; when they begin a resource of the replaced kind (for IPTC, also its
// digest), EAdobeResourceCut.
void SavePSDResource(rtl::TStream& in, rtl::TStream& out, uint16_t typeID, IStreamPersistEx& source,
                     bool (IMetadataBlock::*isBlock)(bool));
// Rewrites a TIFF picture with the callback, which first learns what the picture's maker note
// reaches around it (kept in place by the rewrite, or EMakerNoteDataNotKept).
void RewriteTiffKeepingMakerNote(rtl::TStream& in, rtl::TStream& out, TSimpleTiffRewriteCallbackImpl& callback);
// The writer for JPEG, PSD or TIFF content at the stream's position; empty for anything else.
TGraphicSaveMethod PickGraphicSaveMethod(rtl::TStream& stream, TGraphicSaveMethod jpeg, TGraphicSaveMethod psd,
                                         TGraphicSaveMethod tiff);

}  // namespace pictures
