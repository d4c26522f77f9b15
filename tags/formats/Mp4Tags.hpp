// MP4/M4A metadata: the items of moov/udta/meta/ilst and the "Xtra" atom of moov/udta.
//
// The item model (TMP4Atom with its "data" elements and the "mean"/"name" sub-atoms of freeform
// items) lives in Mp4Atoms.cpp, loading in Mp4Tags.cpp, the item accessors in Mp4Items.cpp, the Xtra
// list in Mp4Xtra.cpp and saving in Mp4Saving.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/LoadGuard.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/rtl/Guid.hpp"

namespace tags::formats {

using rtl::String;

// An atom type exactly as in the file ("©nam" is A9 6E 61 6D).
using TAtomName = std::array<uint8_t, 4>;

bool IsSameAtomName(const TAtomName& name, std::u16string_view text);
bool IsSameAtomName(const TAtomName& a, const TAtomName& b);
bool StringToAtomName(std::u16string_view text, TAtomName& name);
TAtomName StringToAtomName(std::u16string_view text);
String AtomNameToString(const TAtomName& name);
TAtomName ClearAtomName();

class TMP4Atom;
class TMP4Tag;

// The body of a "mean" or "name" sub-atom: 4 bytes of version and flags, then UTF-8 text.
class TMP4AtomText {
public:
  TMP4AtomText() = default;
  TMP4AtomText(const TMP4AtomText&) = delete;
  TMP4AtomText& operator=(const TMP4AtomText&) = delete;
  virtual ~TMP4AtomText() = default;

  rtl::TMemoryStream Data;
  TMP4Atom* Parent = nullptr;
  bool AlreadyParsed = false;

  String GetAsText();
  bool SetAsText(std::u16string_view text);
  void Clear();
  bool Write(rtl::TStream& stream);

protected:
  explicit TMP4AtomText(const char* kind) : FKind(kind) {}
  bool AssignText(const TMP4AtomText* source);

private:
  const char* FKind = "mean";
};

class TMP4Atommean : public TMP4AtomText {
public:
  TMP4Atommean() : TMP4AtomText("mean") {}
  bool Assign(const TMP4Atommean* MP4Atommean) { return AssignText(MP4Atommean); }
};

class TMP4Atomname : public TMP4AtomText {
public:
  TMP4Atomname() : TMP4AtomText("name") {}
  bool Assign(const TMP4Atomname* MP4Atomname) { return AssignText(MP4Atomname); }
};

// One "data" element of an item: the type indicator, the 4 locale bytes and the payload.
class TMP4AtomData {
public:
  TMP4AtomData() = default;
  TMP4AtomData(const TMP4AtomData&) = delete;
  TMP4AtomData& operator=(const TMP4AtomData&) = delete;
  ~TMP4AtomData() = default;

  rtl::TMemoryStream Data;
  uint32_t DataType = 0;
  std::array<uint8_t, 4> Reserved{};
  TMP4Atom* Parent = nullptr;
  int32_t Index = 0;
  bool AlreadyParsed = false;
  // Where the element's "data" atom starts in the stream it was read from (-1 for a new element),
  // and the size of a payload that a load without pictures left unread (-1 when it was read): a
  // save takes that payload from the same place of the file again.
  int64_t SourceOffset = -1;
  int64_t SkippedSize = -1;
  bool HoldsSkippedPayload() { return SkippedSize > 0 && Data.Size() == 0; }

  rtl::Bytes GetAsBytes();
  String GetAsText();
  uint8_t GetAsInteger8();
  uint16_t GetAsInteger16();
  uint32_t GetAsInteger32();
  bool GetAsInteger48(uint32_t& LowDWord, uint16_t& HighWord, uint64_t& Value);
  bool GetAsInteger64(uint32_t& LowDWord, uint32_t& HighDWord, uint64_t& Value);
  bool GetAsBool();
  bool GetAsInteger(uint64_t& Value);
  bool GetAsList(rtl::TStrings& List);

  bool SetAsText(std::u16string_view Text);
  bool SetAsInteger8(uint8_t Value);
  bool SetAsInteger16(uint16_t Value);
  bool SetAsInteger32(uint32_t Value);
  bool SetAsInteger48(uint64_t Value);
  bool SetAsInteger48(uint32_t LowDWord, uint16_t HighWord);
  bool SetAsInteger64(uint64_t Value);
  bool SetAsInteger64(uint32_t LowDWord, uint32_t HighDWord);
  bool SetAsBool(bool Value);
  bool SetAsList(const rtl::TStrings& List);

  void Clear();
  bool Delete();
  bool Assign(const TMP4AtomData* MP4AtomData);
  bool Write(rtl::TStream& MP4Stream);

private:
  bool IsIntegerType() const { return DataType == 0 || DataType == 21; }
  // The first `count` payload bytes, zero-filled when the payload is shorter.
  void ReadFirst(uint8_t* dest, int count);
  void SetPayload(const uint8_t* bytes, size_t count, uint32_t type);
};

// One item of the "ilst" list.
class TMP4Atom {
public:
  TMP4Atom();
  TMP4Atom(const TMP4Atom&) = delete;
  TMP4Atom& operator=(const TMP4Atom&) = delete;
  ~TMP4Atom();

  TAtomName ID{};
  uint32_t Size = 0;
  TMP4Atommean mean;
  TMP4Atomname name;
  std::vector<std::unique_ptr<TMP4AtomData>> Datas;
  uint32_t Flags = 0;
  TMP4Tag* Parent = nullptr;
  bool AlreadyParsed = false;
  // An item that could not be read whole (a freeform item missing a part, or an item with a child
  // the reader could not read, such as a "data" element with a damaged size): the bytes the file
  // held for it. A freeform item that is not whole, and an item whose parts are still those read
  // from these bytes, is written back as them (its size field fitted to them).
  rtl::Bytes KeptBytes;
  // The item held its "mean" or "name" child behind a "data" element (a "covr" item of data, data,
  // name). Such an item is written with its data elements first, so that readers which take the data
  // elements up to the first other child (TagLib) still find every one; a freeform item is always
  // written mean, name, data, as its readers take them.
  bool PartsBehindData = false;

  // Whether this is a freeform item.
  bool IsFreeform() const;
  // A freeform item is whole with its "mean", its "name" and at least one "data" element; only
  // then is it written from its parts (readers take the first two children as mean and name).
  bool IsWholeFreeform() const;
  // Whether the item is written as its kept bytes rather than from its parts.
  bool WritesKeptBytes() const;

  TMP4AtomData* AddData();
  int Count() const { return static_cast<int>(Datas.size()); }

  String GetAsText();
  bool GetAsInteger(uint64_t& Value);
  uint8_t GetAsInteger8();
  uint16_t GetAsInteger16();
  uint32_t GetAsInteger32();
  bool GetAsInteger48(uint32_t& LowDWord, uint16_t& HiWord, uint64_t& Value);
  bool GetAsInteger64(uint32_t& LowDWord, uint32_t& HiDWord, uint64_t& Value);
  bool GetAsBool();
  bool GetAsList(rtl::TStrings& List);
  String GetAsCommonText(String& _name, String& _mean);

  bool SetAsText(std::u16string_view Text);
  bool SetAsInteger8(uint8_t Value);
  bool SetAsInteger16(uint16_t Value);
  bool SetAsInteger32(uint32_t Value);
  bool SetAsInteger48(uint64_t Value);
  bool SetAsInteger48(uint32_t LowDWord, uint16_t HiWord);
  bool SetAsInteger64(uint64_t Value);
  bool SetAsInteger64(uint32_t LowDWord, uint32_t HiDWord);
  bool SetAsBool(bool Value);
  bool SetAsList(const rtl::TStrings& List);
  bool SetAsCommonText(std::u16string_view _name, std::u16string_view _mean, std::u16string_view Value);

  void Clear();
  uint32_t CalculateAtomSize() const;
  bool Write(rtl::TStream& MP4Stream);
  // Removes this item from its tag and frees it: nothing of it may be touched afterwards.
  void Delete();
  bool DeleteData(int AtomIndex);
  bool Deletemean();
  bool Deletename();
  void CompactAtomDataList();
  bool Assign(const TMP4Atom* MP4Atom);
  void ReSetAlreadyParsedState();
  int GetIndex() const;
  int Index() const { return GetIndex(); }

private:
  TMP4AtomData* FirstData() { return Datas.empty() ? nullptr : Datas.front().get(); }
  TMP4AtomData& FirstOrNewData();
};

// One property of the "Xtra" atom.
class TMP4Xtra {
public:
  TMP4Xtra() = default;
  TMP4Xtra(const TMP4Xtra&) = delete;
  TMP4Xtra& operator=(const TMP4Xtra&) = delete;
  ~TMP4Xtra() = default;

  String Name;
  uint16_t PropType = 0;
  rtl::TMemoryStream Data;
  TMP4Tag* Parent = nullptr;
  bool AlreadyParsed = false;

  void Clear();
  bool Assign(const TMP4Xtra* Xtra);
  int GetIndex() const;
  int Index() const { return GetIndex(); }

  String GetAsText();
  bool GetAsInteger(int64_t& Value);
  bool GetAsGUID(rtl::TGUID& Value);
  bool GetAsDateTime(rtl::TDateTime& Value);
  bool SetAsText(std::u16string_view Value);
  bool SetAsInteger(int64_t Value);
  bool SetAsGUID(const rtl::TGUID& Value);
  bool SetAsDateTime(rtl::TDateTime Value);
};

// Value types of Xtra properties.
constexpr uint16_t MP4XtraTypeText = 8;
constexpr uint16_t MP4XtraTypeInteger = 19;
constexpr uint16_t MP4XtraTypeFileTime = 21;
constexpr uint16_t MP4XtraTypeGUID = 72;

// Xtra date-times count 100-nanosecond ticks from 1601-01-01 00:00 UTC; TDateTime counts days from
// 1899-12-30. The two origins are this many days apart.
constexpr int64_t MP4FileTimeDayOffset = 109205;
uint64_t DateTimeToMP4FileTime(rtl::TDateTime utc);
rtl::TDateTime MP4FileTimeToDateTime(uint64_t ticks);

enum TMP4AudioFormat { mp4afUnknown, mp4afAAC, mp4afALAC, mpfafAC3 };
enum TMP4XtraUsageConversion {
  mp4eucNone,
  mp4eucParse,
  mp4eucWrite,
  mp4eucParseAndWrite,
  mp4eucWriteJustXtra
};
enum TMP4XtraPriority { mp4epXtraHasPriority, mp4epCommonHasPriority };

// Result codes of loading and saving.
constexpr int MP4_OK = 0;
constexpr int MP4_NO_ITEMS = 1;
constexpr int MP4_FILE_ERROR = 4;
constexpr int MP4_CORRUPT = 5;
constexpr int MP4_NOT_MP4 = 9;
// Another program changed the file since the load: saving it would write its changes back.
constexpr int MP4_FILE_CHANGED = 10;
constexpr int MP4_STCO_ERROR = 11;
constexpr int MP4_CO64_ERROR = 12;
// Saving refuses files with movie fragments: their "moof" atoms hold offsets it cannot correct.
constexpr int MP4_FRAGMENTED = 13;
// A cover a load without pictures left unread is no longer where the load saw it: saving would
// write it empty.
constexpr int MP4_COVER_NOT_READ = 0xFFFF;

// The size limit that the tag model passes to SaveToFile.
constexpr int64_t MP4DefaultMemoryLimit = 262144000;

// Module defaults copied by every new TMP4Tag.
extern uint32_t MP4DefaultPaddingToWrite;
extern bool MP4DefaultParseXtra;
extern TMP4XtraUsageConversion MP4DefaultXtraUsageConversion;
extern TMP4XtraPriority MP4DefaultXtraPriority;

class TMP4Tag {
public:
  TMP4Tag();
  TMP4Tag(const TMP4Tag&) = delete;
  TMP4Tag& operator=(const TMP4Tag&) = delete;
  ~TMP4Tag();

  // State read by the tag model; the properties below give read access.
  bool FLoaded = false;
  int64_t FFileSize = 0;
  int64_t FAtommdatPosition = 0;
  int64_t FAtommdatSize = 0;
  double FPlaytime = 0;
  uint16_t FAudioChannelCount = 0;
  int32_t FAudioResolution = 0;
  uint32_t FAudioSampleRate = 0;
  int32_t FBitRate = 0;
  int32_t FVideoWidth = 0;
  int32_t FVideoHeight = 0;
  TMP4AudioFormat FAudioFormat = mp4afUnknown;
  int64_t FAtommoovPosition = 0, FAtommoovSize = 0;
  int64_t FAtomudtaPosition = 0, FAtomudtaSize = 0;
  int64_t FAtommetaPosition = 0, FAtommetaSize = 0;
  int64_t FAtomilstPosition = 0, FAtomilstSize = 0;

  String FileName;
  // What the load of the file saw (set by the tag model, copied by Assign): a save into that file
  // is refused when the load did not read it whole or another program changed it since.
  rtl::TLoadGuard LoadGuard;
  std::vector<std::unique_ptr<TMP4Atom>> Atoms;
  std::vector<std::unique_ptr<TMP4Xtra>> Xtras;
  uint8_t Version = 0;
  uint32_t Flags = 0;
  uint32_t PaddingToWrite = 4096;
  bool ParseXtra = true;
  TMP4XtraUsageConversion XtraUsageConversion = mp4eucParseAndWrite;
  TMP4XtraPriority XtraPriority = mp4epXtraHasPriority;
  bool ParseCoverArts = true;

  bool Loaded() const { return FLoaded; }
  int64_t FileSize() const { return FFileSize; }
  int64_t mdatAtomPosition() const { return FAtommdatPosition; }
  int64_t mdatAtomSize() const { return FAtommdatSize; }
  double Playtime() const { return FPlaytime; }
  uint16_t AudioChannelCount() const { return FAudioChannelCount; }
  int32_t AudioResolution() const { return FAudioResolution; }
  uint32_t AudioSampleRate() const { return FAudioSampleRate; }
  int32_t BitRate() const { return FBitRate; }
  int32_t VideoWidth() const { return FVideoWidth; }
  int32_t VideoHeight() const { return FVideoHeight; }
  TMP4AudioFormat AudioFormat() const { return FAudioFormat; }
  int64_t AtommoovPosition() const { return FAtommoovPosition; }
  int64_t AtommoovSize() const { return FAtommoovSize; }
  int64_t AtomudtaPosition() const { return FAtomudtaPosition; }
  int64_t AtomudtaSize() const { return FAtomudtaSize; }
  int64_t AtommetaPosition() const { return FAtommetaPosition; }
  int64_t AtommetaSize() const { return FAtommetaSize; }
  int64_t AtomilstPosition() const { return FAtomilstPosition; }
  int64_t AtomilstSize() const { return FAtomilstSize; }

  // ---- loading (Mp4Tags.cpp)
  void Clear();
  int LoadFromFile(std::u16string_view MP4FileName);
  // The same from `file`, that file already open (read from its start; the caller keeps it).
  int LoadFromFile(std::u16string_view MP4FileName, rtl::TStream& MP4File);
  int LoadFromStream(rtl::TStream& MP4Stream, bool Buffered = false);
  TMP4Atom* AddAtom(const TAtomName& AtomName);
  TMP4Atom* AddAtom(std::u16string_view AtomName);
  int Count() const { return static_cast<int>(Atoms.size()); }
  void ReSetAlreadyParsedState();
  // Reads one item at the stream's position; `Limit` is the end of the enclosing list (the end of the
  // stream when -1). The stream is left at the item's end.
  bool ReadAtom(rtl::TStream& MP4Stream, TMP4Atom& MP4Atom, int64_t Limit = -1);
  // Reads a "data" child whose header (`Header` bytes, in the 32-bit or 64-bit size form) was read:
  // the stream stands behind it, and the child is `Size` bytes long, header included, all inside
  // the item.
  bool ReadAtomData(rtl::TStream& MP4Stream, TMP4AtomData& MP4AtomData, int64_t Size, int64_t Header,
                    bool SkipLoadingOfDatas);

  // ---- item accessors (Mp4Items.cpp)
  TMP4Atom* FindAtom(const TAtomName& AtomName);
  TMP4Atom* FindAtom(std::u16string_view AtomName) { return FindAtom(StringToAtomName(AtomName)); }
  TMP4Atom* FindAtomCommon(const TAtomName& AtomName, std::u16string_view _name, std::u16string_view _mean);
  TMP4Atom* FindAtomCommon(std::u16string_view AtomName, std::u16string_view _name, std::u16string_view _mean) {
    return FindAtomCommon(StringToAtomName(AtomName), _name, _mean);
  }
  bool DeleteAtom(int Index);
  bool DeleteAtom(const TAtomName& AtomName);
  bool DeleteAtom(std::u16string_view AtomName) { return DeleteAtom(StringToAtomName(AtomName)); }
  bool DeleteAtomCommon(const TAtomName& AtomName, std::u16string_view _name, std::u16string_view _mean);
  bool DeleteAtomCommon(std::u16string_view AtomName, std::u16string_view _name, std::u16string_view _mean) {
    return DeleteAtomCommon(StringToAtomName(AtomName), _name, _mean);
  }
  bool DeleteAllAtoms(const TAtomName& AtomName);
  bool DeleteAllAtoms(std::u16string_view AtomName) { return DeleteAllAtoms(StringToAtomName(AtomName)); }
  int CoverArtCount();

  String GetText(const TAtomName& AtomName);
  String GetText(std::u16string_view AtomName) { return GetText(StringToAtomName(AtomName)); }
  bool GetInteger(const TAtomName& AtomName, uint64_t& Value);
  bool GetInteger(std::u16string_view AtomName, uint64_t& Value) { return GetInteger(StringToAtomName(AtomName), Value); }
  uint8_t GetInteger8(const TAtomName& AtomName);
  uint8_t GetInteger8(std::u16string_view AtomName) { return GetInteger8(StringToAtomName(AtomName)); }
  uint16_t GetInteger16(const TAtomName& AtomName);
  uint16_t GetInteger16(std::u16string_view AtomName) { return GetInteger16(StringToAtomName(AtomName)); }
  uint32_t GetInteger32(const TAtomName& AtomName);
  uint32_t GetInteger32(std::u16string_view AtomName) { return GetInteger32(StringToAtomName(AtomName)); }
  bool GetInteger48(const TAtomName& AtomName, uint32_t& LowDWord, uint16_t& HiWord, uint64_t& Value);
  bool GetInteger48(std::u16string_view AtomName, uint32_t& LowDWord, uint16_t& HiWord, uint64_t& Value) {
    return GetInteger48(StringToAtomName(AtomName), LowDWord, HiWord, Value);
  }
  bool GetInteger64(const TAtomName& AtomName, uint32_t& LowDWord, uint32_t& HiDWord, uint64_t& Value);
  bool GetInteger64(std::u16string_view AtomName, uint32_t& LowDWord, uint32_t& HiDWord, uint64_t& Value) {
    return GetInteger64(StringToAtomName(AtomName), LowDWord, HiDWord, Value);
  }
  bool GetBool(const TAtomName& AtomName);
  bool GetBool(std::u16string_view AtomName) { return GetBool(StringToAtomName(AtomName)); }
  bool GetList(const TAtomName& AtomName, rtl::TStrings& List);
  bool GetList(std::u16string_view AtomName, rtl::TStrings& List) { return GetList(StringToAtomName(AtomName), List); }

  bool SetText(const TAtomName& AtomName, std::u16string_view Text);
  bool SetText(std::u16string_view AtomName, std::u16string_view Text) { return SetText(StringToAtomName(AtomName), Text); }
  bool SetInteger8(const TAtomName& AtomName, uint8_t Value);
  bool SetInteger8(std::u16string_view AtomName, uint8_t Value) { return SetInteger8(StringToAtomName(AtomName), Value); }
  bool SetInteger16(const TAtomName& AtomName, uint16_t Value);
  bool SetInteger16(std::u16string_view AtomName, uint16_t Value) { return SetInteger16(StringToAtomName(AtomName), Value); }
  bool SetInteger32(const TAtomName& AtomName, uint32_t Value);
  bool SetInteger32(std::u16string_view AtomName, uint32_t Value) { return SetInteger32(StringToAtomName(AtomName), Value); }
  bool SetInteger48(const TAtomName& AtomName, uint64_t Value);
  bool SetInteger48(std::u16string_view AtomName, uint64_t Value) { return SetInteger48(StringToAtomName(AtomName), Value); }
  bool SetInteger48(const TAtomName& AtomName, uint32_t LowDWord, uint16_t HighWord);
  bool SetInteger48(std::u16string_view AtomName, uint32_t LowDWord, uint16_t HighWord) {
    return SetInteger48(StringToAtomName(AtomName), LowDWord, HighWord);
  }
  bool SetInteger64(const TAtomName& AtomName, uint64_t Value);
  bool SetInteger64(std::u16string_view AtomName, uint64_t Value) { return SetInteger64(StringToAtomName(AtomName), Value); }
  bool SetInteger64(const TAtomName& AtomName, uint32_t LowDWord, uint32_t HighDWord);
  bool SetInteger64(std::u16string_view AtomName, uint32_t LowDWord, uint32_t HighDWord) {
    return SetInteger64(StringToAtomName(AtomName), LowDWord, HighDWord);
  }
  bool SetBool(const TAtomName& AtomName, bool Value);
  bool SetBool(std::u16string_view AtomName, bool Value) { return SetBool(StringToAtomName(AtomName), Value); }
  bool SetList(const TAtomName& AtomName, const rtl::TStrings& List);
  bool SetList(std::u16string_view AtomName, const rtl::TStrings& List) { return SetList(StringToAtomName(AtomName), List); }

  bool GetMultipleValuesMultipleAtoms(const TAtomName& AtomName, rtl::TStrings& List);
  bool GetMultipleValuesMultipleAtoms(std::u16string_view AtomName, rtl::TStrings& List) {
    return GetMultipleValuesMultipleAtoms(StringToAtomName(AtomName), List);
  }
  void SetMultipleValuesMultipleAtoms(const TAtomName& AtomName, const rtl::TStrings& List);
  void SetMultipleValuesMultipleAtoms(std::u16string_view AtomName, const rtl::TStrings& List) {
    SetMultipleValuesMultipleAtoms(StringToAtomName(AtomName), List);
  }
  void SetMultipleValuesCommaSeparated(const TAtomName& AtomName, const rtl::TStrings& List);
  void SetMultipleValuesCommaSeparated(std::u16string_view AtomName, const rtl::TStrings& List) {
    SetMultipleValuesCommaSeparated(StringToAtomName(AtomName), List);
  }

  String GetCommon(std::u16string_view _name, std::u16string_view _mean);
  bool SetCommon(std::u16string_view _name, std::u16string_view _mean, std::u16string_view Value);

  String GetMediaType();
  bool SetMediaType(std::u16string_view Media);
  uint16_t GetTrack();
  uint16_t GetTotalTracks();
  uint16_t GetDisc();
  uint16_t GetTotalDiscs();
  bool SetTrack(uint16_t Track, uint16_t TotalTracks);
  bool SetDisc(uint16_t Disc, uint16_t TotalDiscs);
  String GetGenre();
  bool SetGenre(std::u16string_view Genre);
  String GetPurchaseCountry();
  bool SetPurchaseCountry(std::u16string_view Country);

  bool Assign(const TMP4Tag* MP4Tag);

  // ---- Xtra list (Mp4Xtra.cpp)
  TMP4Xtra* AddXtra(std::u16string_view FieldName);
  TMP4Xtra* FindAtomXtra(std::u16string_view FieldName);
  int FindAtomXtraIndex(std::u16string_view FieldName);
  bool DeleteXtra(int Index);
  bool DeleteXtra(std::u16string_view FieldName);
  void ClearXtras();
  String GetTextXtra(std::u16string_view FieldName);
  bool SetTextXtra(std::u16string_view FieldName, std::u16string_view Value);
  bool GetIntegerXtra(std::u16string_view FieldName, int64_t& Value);
  bool SetIntegerXtra(std::u16string_view FieldName, int64_t Value);
  bool GetGUIDXtra(std::u16string_view FieldName, rtl::TGUID& Value);
  bool SetGUIDXtra(std::u16string_view FieldName, const rtl::TGUID& Value);
  bool GetFileTimeXtra(std::u16string_view FieldName, rtl::TDateTime& Value);
  bool SetFileTimeXtra(std::u16string_view FieldName, rtl::TDateTime Value);
  bool LoadXtra(rtl::TStream& MP4Stream, uint64_t XtraAtomSize);
  bool CreateXtraAtomStream(rtl::TMemoryStream& XtraStream);

  // ---- saving (Mp4Saving.cpp)
  int64_t CalculateSize() const;
  int SaveToFile(std::u16string_view MP4FileName, bool KeepPadding = true,
                 int64_t UseMemoryForTempDataMaxFileSize = MP4DefaultMemoryLimit);
  int SaveToStream(rtl::TStream& MP4Stream, bool Buffered = false, bool KeepPadding = true,
                   std::u16string_view MP4FileName = u"");

private:
  void GetTrackParameters(rtl::TStream& stream);
  bool FXtraRead = false;
};

// ---- module functions
// Reads an atom header (4-byte size, name, and the 8-byte size when the size field is 1). False at or
// behind the end of the stream. With CheckSize, raises when the size is below the header's length or
// runs past the end of the stream.
bool ReadAtomHeader(rtl::TStream& Stream, TAtomName& name, uint64_t& size, bool CheckSize, bool& Is64);
void GetmdatAtom(rtl::TStream& Stream, int64_t& Position, int64_t& Size);
int64_t MP4mdatAtomLocation(rtl::TStream& Stream);
double GetPlaytime(rtl::TStream& Stream);
bool WriteAtomHeader(rtl::TStream& Stream, const TAtomName& name, int64_t size);
bool WriteAtomHeader(rtl::TStream& Stream, std::u16string_view name, int64_t size);
int WritePadding(rtl::TStream& Stream, int64_t Count);
// Add `Difference` to every entry of the stco (co64) tables of the moov atoms from the stream's
// position on. False when a table is damaged or an entry would leave the range of its field (the
// entries of that table are then left as they were).
bool MP4UpdatestcoAtom(rtl::TStream& Stream, int32_t Difference);
bool MP4Updateco64Atom(rtl::TStream& Stream, int64_t Difference);

String MediaTypeToStr(uint32_t Value);
int GenreToIndex(std::u16string_view Genre);
// Entry n of the MP4 genre table (entry 0 is empty; n in 1..192 is ID3v1 genre n - 1).
String MP4GenreName(int n);

int RemoveMP4TagFromFile(std::u16string_view FileName, bool KeepPadding, uint32_t PaddingToWrite);
int RemoveMP4TagFromStream(rtl::TStream& Stream, bool KeepPadding, uint32_t PaddingToWrite);

}  // namespace tags::formats
