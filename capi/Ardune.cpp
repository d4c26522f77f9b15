// The exports of libArdune: handles, loading, saving and removing, reading and writing tags. Every
// export runs its body inside Guard, so no exception reaches the caller.
#include "capi/Ardune.h"

#include <cstring>
#include <functional>
#include <optional>

#include "capi/ArduneInternal.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/rtl/Guid.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

using namespace capi;
using tags::model::TTags;
using tags::model::TTagType;
namespace fmt = tags::formats;
namespace id3 = tags::id3;
namespace model = tags::model;
namespace wma = tags::wma;

// These records cross the C boundary, so their sizes are part of the contract with callers. 44, 28
// and 12 are no multiples of 8, which means the records hold 8-byte pointers without the usual
// alignment padding. A field added, widened or reordered with a different packing stops the build
// here instead of shifting what a caller reads.
static_assert(sizeof(VarnelExtTag) == 24 && sizeof(VarnelExtTagFull) == 44 && sizeof(VarnelExtTagMP4) == 48);
static_assert(sizeof(VarnelTagData) == 28 && sizeof(VarnelCARTPostTimer) == 12 && sizeof(VarnelCoverArt) == 72);

namespace capi {

// Static storage that Pin and FillXtra hand out for an empty text. Callers get a valid pointer to
// a terminator, and the handle's pinned list does not grow by an entry for each empty field read.
const char16_t EmptyText[1] = {0};

// The cast is unchecked: it holds because Varnel_Create puts a TPinnedStringList into User1 and a
// TPinnedCoverArtList into User2 before the handle goes out. A TTags built in another way has no
// such lists and must not reach these two helpers.
TPinnedStringList& Pins(TTags& tags) { return static_cast<TPinnedStringList&>(*tags.User1); }
TPinnedCoverArtList& PinnedCovers(TTags& tags) { return static_cast<TPinnedCoverArtList&>(*tags.User2); }

// Gives a text a life beyond the export that made it. Callers pass temporaries such as the result
// of GetTag, so returning their c_str() would leave a dangling pointer. The list belongs to the
// handle: an automatic load clears it and Varnel_Free destroys it, so a caller must not count on a
// pointer after either.
const char16_t* Pin(TTags& tags, const String& text) {
  return text.empty() ? EmptyText : Pins(tags).PinString(text);
}

// A null pointer from the caller becomes an empty string, so a null name or value follows the same
// path as an empty one in the exports that use this helper.
String In(const VarnelChar* text) { return text ? String(text) : String(); }

// `valueSize` counts bytes, not characters. A value "AB" passed with size 6, as ValueSizeOf
// reports it, gives 6 / 2 = 3 units, and the loop then drops the terminator to leave "AB". An odd
// last byte is ignored, and zeros inside the text stay because the loop stops at the first other
// character from the end.
String RecordValue(const VarnelChar* value, int32_t valueSize) {
  if (!value || valueSize <= 0) return String();
  String text(value, static_cast<size_t>(valueSize / 2));
  // Callers that pass a C string's whole buffer count its terminator: it is not part of the value.
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// Size in bytes with the terminator: "ABC" gives 2 * 3 + 2 = 8 and an empty text gives 2. Because
// the terminator is counted, a record that was read can be passed back to a writing export, where
// RecordValue strips it again. The text must be non-null and zero-terminated.
int32_t ValueSizeOf(const char16_t* text) {
  return static_cast<int32_t>(2 * std::char_traits<char16_t>::length(text) + 2);
}

// Merges one format's own items into the handle's merged list. A code outside the range is
// ignored, which also keeps the cast to the enum within its known values. The TRetiredCoverArts
// object has to exist before MergeFormat changes the list, and Keep has to follow the merge.
void ApplyFormat(TTags& tags, int32_t tagType) {
  if (tagType < int32_t(model::ttAPEv2) || tagType > int32_t(model::ttMP4Xtra)) return;
  TRetiredCoverArts retired(tags);
  tags.MergeFormat(static_cast<TTagType>(tagType));
  retired.Keep();
}

}  // namespace capi

namespace {

// True is -1, all bits set, so callers must test the answer for non-zero and not compare it with
// 1.
constexpr int32_t kTrue = -1;
constexpr int32_t kFalse = 0;
// The general failure answer of the loading, saving and removing exports. As an int32_t it is the
// positive number 65535, apart from 0 for success and apart from the -1 that means true or "no
// index" in other exports.
constexpr int32_t kError = 0xFFFF;

int32_t Bool(bool b) { return b ? kTrue : kFalse; }

// A plain reinterpretation with no check. The exports test for a null handle before they call it,
// since the result is dereferenced at once.
TTags* Tags(VarnelHandle handle) { return reinterpret_cast<TTags*>(handle); }

// ---- ID3v1 fields ----------------------------------------------------------------------------

constexpr const char16_t* kID3v1Names[7] = {u"TITLE", u"ARTIST", u"ALBUM", u"YEAR", u"COMMENT", u"TRACKNUMBER",
                                            u"GENRE"};

// The comparison is exact, so "TITLE" gives 0 but "title" gives -1; the WAV pseudo-names, by
// contrast, are matched without letter case. The position found is also the index that callers see
// for an ID3v1 field.
int ID3v1FieldIndex(const String& name) {
  for (int i = 0; i < 7; ++i)
    if (name == kID3v1Names[i]) return i;
  return -1;
}

// The cases must keep the order of kID3v1Names, because an index found by name there is resolved
// to a field here. Most callers dereference the result directly, so they have to limit the index
// to 0 to 6 first.
String* ID3v1Field(id3::TID3v1Tag& tag, int index) {
  switch (index) {
    case 0: return &tag.Title;
    case 1: return &tag.Artist;
    case 2: return &tag.Album;
    case 3: return &tag.Year;
    case 4: return &tag.Comment;
    case 5: return &tag.TrackString;
    case 6: return &tag.Genre;
  }
  return nullptr;
}

// The track is held twice, as a number and as text, and both are set together so that they cannot
// disagree. The text is rebuilt from the number: "007" is stored as 7 and "7". Text that is no
// number gives 0, and 0 is shown as an empty TrackString, which is also how deleting the field
// works.
void SetID3v1Field(id3::TID3v1Tag& tag, int index, const String& value) {
  if (index == 5) {
    tag.Track = static_cast<uint8_t>(rtl::StrToIntDef(value, 0) & 0xFF);
    tag.TrackString = tag.Track ? rtl::IntToStr(tag.Track) : String();
    return;
  }
  *ID3v1Field(tag, index) = value;
}

// ---- WAV pseudo-names ------------------------------------------------------------------------

// A pseudo-name and the accessors of the chunk field it stands for.
template <class Chunk, class Value, class SetValue>
struct TChunkAccess {
  // Must be written in upper case: FindPseudoName raises the caller's name before comparing, so a
  // lower-case letter here would make the row unreachable.
  const char16_t* Name;
  // Value and SetValue are separate parameters because the text accessors return a String but take
  // a string view. The member pointers let ReadPseudo and WritePseudo serve a whole table with one
  // line each.
  Value (Chunk::*Get)() const;
  void (Chunk::*Set)(SetValue);
};
using TBextText = TChunkAccess<fmt::TBEXT, String, std::u16string_view>;
using TBextNumber = TChunkAccess<fmt::TBEXT, uint16_t, uint16_t>;
using TCartText = TChunkAccess<fmt::TCART, String, std::u16string_view>;

// A row's position is kept in TPseudo::Entry and later used to index the same table, so a new BEXT
// text field needs only a new row. RowOf searches from the top, so names must be unique.
const TBextText kBextTexts[] = {
    {u"BEXT DESCRIPTION", &fmt::TBEXT::GetDescription, &fmt::TBEXT::SetDescription},
    {u"BEXT ORIGINATOR", &fmt::TBEXT::GetOriginator, &fmt::TBEXT::SetOriginator},
    {u"BEXT ORIGINATORREFERENCE", &fmt::TBEXT::GetOriginatorReference, &fmt::TBEXT::SetOriginatorReference},
    {u"BEXT ORIGINATIONDATE", &fmt::TBEXT::GetOriginationDate, &fmt::TBEXT::SetOriginationDate},
    {u"BEXT ORIGINATIONTIME", &fmt::TBEXT::GetOriginationTime, &fmt::TBEXT::SetOriginationTime},
    {u"BEXT UMID", &fmt::TBEXT::GetUMID, &fmt::TBEXT::SetUMID},
    {u"BEXT CODINGHISTORY", &fmt::TBEXT::GetCodingHistory, &fmt::TBEXT::SetCodingHistory},
};
// Only fields that are 16 bits wide belong here, since the accessor type is fixed to uint16_t. The
// 64-bit time reference does not fit it and has a kind of its own.
const TBextNumber kBextNumbers[] = {
    {u"BEXT VERSION", &fmt::TBEXT::GetVersion, &fmt::TBEXT::SetVersion},
    {u"BEXT LOUDNESSVALUE", &fmt::TBEXT::GetLoudnessValue, &fmt::TBEXT::SetLoudnessValue},
    {u"BEXT LOUDNESSRANGE", &fmt::TBEXT::GetLoudnessRange, &fmt::TBEXT::SetLoudnessRange},
    {u"BEXT MAXTRUEPEAKLEVEL", &fmt::TBEXT::GetMaxTruePeakLevel, &fmt::TBEXT::SetMaxTruePeakLevel},
    {u"BEXT MAXMOMENTARYLOUDNESS", &fmt::TBEXT::GetMaxMomentaryLoudness, &fmt::TBEXT::SetMaxMomentaryLoudness},
    {u"BEXT MAXSHORTTERMLOUDNESS", &fmt::TBEXT::GetMaxShortTermLoudness, &fmt::TBEXT::SetMaxShortTermLoudness},
};
// The version is a text in the CART chunk, while the BEXT version is a number, so the two similar
// names sit in tables of different kinds. The level reference and the post timers are not texts
// and are handled outside this table.
const TCartText kCartTexts[] = {
    {u"CART VERSION", &fmt::TCART::GetVersion, &fmt::TCART::SetVersion},
    {u"CART TITLE", &fmt::TCART::GetTitle, &fmt::TCART::SetTitle},
    {u"CART ARTIST", &fmt::TCART::GetArtist, &fmt::TCART::SetArtist},
    {u"CART CUTID", &fmt::TCART::GetCutID, &fmt::TCART::SetCutID},
    {u"CART CLIENTID", &fmt::TCART::GetClientID, &fmt::TCART::SetClientID},
    {u"CART CATEGORY", &fmt::TCART::GetCategory, &fmt::TCART::SetCategory},
    {u"CART CLASSIFICATION", &fmt::TCART::GetClassification, &fmt::TCART::SetClassification},
    {u"CART OUTCUE", &fmt::TCART::GetOutCue, &fmt::TCART::SetOutCue},
    {u"CART STARTDATE", &fmt::TCART::GetStartDate, &fmt::TCART::SetStartDate},
    {u"CART STARTTIME", &fmt::TCART::GetStartTime, &fmt::TCART::SetStartTime},
    {u"CART ENDDATE", &fmt::TCART::GetEndDate, &fmt::TCART::SetEndDate},
    {u"CART ENDTIME", &fmt::TCART::GetEndTime, &fmt::TCART::SetEndTime},
    {u"CART PRODUCERAPPID", &fmt::TCART::GetProducerAppID, &fmt::TCART::SetProducerAppID},
    {u"CART PRODUCERAPPVERSION", &fmt::TCART::GetProducerAppVersion, &fmt::TCART::SetProducerAppVersion},
    {u"CART USERDEF", &fmt::TCART::GetUserDef, &fmt::TCART::SetUserDef},
    {u"CART URL", &fmt::TCART::GetURL, &fmt::TCART::SetURL},
    {u"CART RESERVED", &fmt::TCART::GetReserved, &fmt::TCART::SetReserved},
    {u"CART TAGTEXT", &fmt::TCART::GetTagText, &fmt::TCART::SetTagText},
};

// Tells which table TPseudo::Entry points into, or which dedicated accessor to use. None means the
// name is an ordinary WAV frame name. The time reference and the level reference are single
// fields, so their Entry stays 0.
enum class TPseudoKind { None, BextText, BextNumber, TimeReference, CartText, LevelReference, PostTimer };
struct TPseudo {
  TPseudoKind Kind = TPseudoKind::None;
  int Entry = 0;  // row of the table, or the post timer's number
};

// The row of a table whose name is `upper`, or -1.
template <class Entry, size_t N>
int RowOf(const Entry (&table)[N], const String& upper) {
  for (size_t i = 0; i < N; ++i)
    if (upper == table[i].Name) return int(i);
  return -1;
}

// Letter case does not matter: "bext umid" is raised to "BEXT UMID" and gives kind BextText with
// row 5. The tables and special names share no entry, so the order of the tests does not change
// the answer.
TPseudo FindPseudoName(const String& name) {
  const String upper = rtl::UpperCase(name);
  if (const int row = RowOf(kBextTexts, upper); row >= 0) return {TPseudoKind::BextText, row};
  if (const int row = RowOf(kBextNumbers, upper); row >= 0) return {TPseudoKind::BextNumber, row};
  if (upper == u"BEXT TIMEREFERENCE") return {TPseudoKind::TimeReference, 0};
  if (const int row = RowOf(kCartTexts, upper); row >= 0) return {TPseudoKind::CartText, row};
  if (upper == u"CART LEVELREFERENCE") return {TPseudoKind::LevelReference, 0};
  // Timers are numbered 0 to 7. "CART POSTTIMER3" gives PostTimer with Entry 3, while "CART
  // POSTTIMER8" matches nothing and is treated as an ordinary frame name.
  for (int i = 0; i < 8; ++i)
    if (upper == u"CART POSTTIMER" + rtl::IntToStr(i)) return {TPseudoKind::PostTimer, i};
  return {};
}

// Turns the chunk field into text in the form that WritePseudo parses. Both chunk objects are
// dereferenced whatever the kind, so the WAV tag must hold a BEXT and a CART object even when the
// loaded file had neither.
String ReadPseudo(fmt::TWAVTag& wav, const TPseudo& p) {
  fmt::TBEXT& bext = *wav.BEXT;
  fmt::TCART& cart = *wav.CART;
  switch (p.Kind) {
    case TPseudoKind::BextText: return (bext.*kBextTexts[p.Entry].Get)();
    case TPseudoKind::BextNumber: return rtl::UIntToStr((bext.*kBextNumbers[p.Entry].Get)());
    // Shown as a signed number: a count with its top bit set appears negative. WritePseudo parses
    // it as signed and casts back, so all 64 bits survive the round trip.
    case TPseudoKind::TimeReference: return rtl::IntToStr(static_cast<int64_t>(bext.GetTimeReference()));
    case TPseudoKind::CartText: return (cart.*kCartTexts[p.Entry].Get)();
    // The 32-bit value is shown as signed, so 0xFFFFFFFF reads as "-1". WritePseudo parses "-1"
    // and casts it back to the same bits.
    case TPseudoKind::LevelReference: return rtl::IntToStr(static_cast<int32_t>(cart.GetLevelReference()));
    // A timer is one text made of usage, a blank and the value: usage "MRK1" with value 48000
    // reads as "MRK1 48000".
    case TPseudoKind::PostTimer: {
      fmt::TCART_TIMER timer;
      cart.GetPostTimer(p.Entry, timer);
      return timer.Usage + u" " + rtl::UIntToStr(timer.Value);
    }
    case TPseudoKind::None: break;
  }
  return String();
}

// Writes a pseudo-field; an empty value with `clear` empties text fields and zeroes numbers.
bool WritePseudo(fmt::TWAVTag& wav, const TPseudo& p, const String& value) {
  fmt::TBEXT& bext = *wav.BEXT;
  fmt::TCART& cart = *wav.CART;
  // True for each real pseudo-name, even when a number could not be parsed, because such text is
  // stored as 0. Only kind None answers false, and callers test for that before they come here.
  switch (p.Kind) {
    case TPseudoKind::BextText: (bext.*kBextTexts[p.Entry].Set)(value); return true;
    // The number is parsed as a signed integer and cut to 16 bits, so "-1" is stored as 65535. An
    // empty text parses as 0, which is how Varnel_DeleteTag resets a number.
    case TPseudoKind::BextNumber:
      (bext.*kBextNumbers[p.Entry].Set)(static_cast<uint16_t>(rtl::StrToIntDef(value, 0)));
      return true;
    case TPseudoKind::TimeReference:
      // All 64 bits of the sample count are kept.
      bext.SetTimeReference(static_cast<uint64_t>(rtl::StrToInt64Def(value, 0)));
      return true;
    case TPseudoKind::CartText: (cart.*kCartTexts[p.Entry].Set)(value); return true;
    case TPseudoKind::LevelReference:
      cart.SetLevelReference(static_cast<uint32_t>(rtl::StrToIntDef(value, 0)));
      return true;
    // The first blank divides usage from value: "MRK1 48000" has it at position 4, giving usage
    // "MRK1" and number "48000". Without a blank the whole text is taken as the number and the
    // usage is left as a new timer has it. The 64-bit parse lets values from 2147483648 to
    // 4294967295 through, which a signed 32-bit parse would turn into 0.
    case TPseudoKind::PostTimer: {
      fmt::TCART_TIMER timer;
      const size_t blank = value.find(u' ');
      String number = value;
      if (blank != String::npos) {
        timer.Usage = value.substr(0, blank);
        number = value.substr(blank + 1);
      }
      timer.Value = static_cast<uint32_t>(rtl::StrToInt64Def(number, 0));
      cart.SetPostTimer(p.Entry, timer);
      return true;
    }
    case TPseudoKind::None: break;
  }
  return false;
}

// ---- what a caller's numbers may be -----------------------------------------------------------

// Whether a plain list's item, or an MP4 or Xtra item, takes `format` (the DataType of
// VarnelTagData) with `size` bytes: the format bytes the lists know, the 24-bit well-known type of
// an MP4 "data" element (its version byte stays 0), the 16-bit property type of an Xtra item. A WMA
// number, truth value or GUID needs exactly its width, and an attribute other than text at least
// one byte, or the attribute could not be written. ID3v2 frames take no format.
bool TakesItemFormat(int32_t tagType, int32_t format, int64_t size) {
  // `size` matters only for WMA; the other formats check just the code. Varnel_SetTagData relies
  // on this answer before it casts the caller's number to a format's enum or to the narrower Xtra
  // type.
  switch (tagType) {
    case model::ttAPEv2: return format >= 0 && format <= int32_t(fmt::TAPEv2FrameFormat::ffLocator);
    case model::ttFlac: return format >= fmt::vcfUnknown && format <= fmt::vcfBinary;
    case model::ttOpusVorbis: return format >= fmt::otffUnknown && format <= fmt::otffBinary;
    case model::ttWAV: return format >= fmt::ffUnknown && format <= fmt::ffBinary;
    case model::ttWMA:
      switch (format) {
        case wmf::WMT_TYPE_STRING: return true;
        case wmf::WMT_TYPE_BINARY: return size > 0;
        case wmf::WMT_TYPE_DWORD:
        case wmf::WMT_TYPE_BOOL: return size == 4;
        case wmf::WMT_TYPE_QWORD: return size == 8;
        case wmf::WMT_TYPE_WORD: return size == 2;
        case wmf::WMT_TYPE_GUID: return size == 16;
      }
      return false;
    case model::ttMP4: return format >= 0 && format <= 0xFFFFFF;
    case model::ttMP4Xtra: return format >= 0 && format <= 0xFFFF;
    case model::ttID3v2: return true;
  }
  // The automatic list and ID3v1 end here, as they have no raw item data to replace, so
  // Varnel_SetTagData refuses them before it looks at the handle's tags.
  return false;
}

// The kinds a merged-list tag takes.
bool TakesExtTagType(int32_t kind) { return kind >= int32_t(model::ettUnknown) && kind <= int32_t(model::ettWXXX); }

// ---- ID3v2 kinds -----------------------------------------------------------------------------

// The kind code of a frame class (list frames and unknown classes are 0).
int KindOfFrame(const id3::TFrameID& id) {
  // The codes returned are those that callers see in ExtTagType and may pass back to force a kind.
  // InputKind uses this mapping when a caller leaves the choice open with 0.
  switch (id3::GetID3v2FrameType(id)) {
    case id3::ftText: return VARNEL_ID3V2_TEXT;
    case id3::ftUserDefinedText: return VARNEL_ID3V2_USER_TEXT;
    case id3::ftComment: return VARNEL_ID3V2_TEXT_WITH_LANGUAGE;
    case id3::ftURL: return VARNEL_ID3V2_URL;
    case id3::ftUserDefinedURL: return VARNEL_ID3V2_USER_URL;
    case id3::ftPlayCounter: return VARNEL_ID3V2_PLAY_COUNTER;
    case id3::ftBinary: return VARNEL_ID3V2_BINARY;
    default: return VARNEL_ID3V2_OTHER;
  }
}

// The caller's code: 0 lets the frame decide, 1-7 force a kind, anything else is text.
int InputKind(int32_t code, const id3::TFrameID& id) {
  if (code == 0) return KindOfFrame(id);
  if (code >= 1 && code <= 7) return code;
  return VARNEL_ID3V2_TEXT;
}

// `kind` decides how the frame is parsed and need not match the frame's own class, because a
// caller may force it. Both output strings are cleared first: only some kinds fill them, and
// FillID3v2 pins them in every case.
String ReadID3v2Frame(id3::TID3v2Tag& tag, int index, int kind, String& language, String& description) {
  language.clear();
  description.clear();
  switch (kind) {
    case VARNEL_ID3V2_USER_TEXT: return tag.GetUnicodeUserDefinedTextInformation(index, description);
    case VARNEL_ID3V2_TEXT_WITH_LANGUAGE: {
      id3::TLanguageID lang{};
      String content = tag.GetUnicodeContent(index, lang, description);
      language = id3::LanguageIDtoString(lang);
      return content;
    }
    case VARNEL_ID3V2_URL: return tag.GetURL(index);
    case VARNEL_ID3V2_USER_URL: return tag.GetUnicodeUserDefinedURLLink(index, description);
    case VARNEL_ID3V2_PLAY_COUNTER: return rtl::UIntToStr(tag.GetPlayCount(index));
    // Binary content has no text form, so the value only names the size. The bytes themselves are
    // reached through Varnel_GetTagData.
    case VARNEL_ID3V2_BINARY: return u"BINARY " + Bytes2MB(tag.Frames[index]->Stream->Size());
    default: return tag.GetUnicodeText(index);
  }
}

// A comment frame needs a language code, so a missing one is stored as "eng".
id3::TLanguageID LanguageOf(const String& language) {
  return id3::StringToLanguageID(language.empty() ? String(u"eng") : language);
}

// The tag's setters take their texts in different orders: the user-defined text wants the
// description before the value, the user-defined URL the value before the description. Both are
// Strings, so a swap would compile without a warning. Binary and other kinds have no case here and
// are written as plain text.
bool WriteID3v2Frame(id3::TID3v2Tag& tag, int index, int kind, const String& value, const String& language,
                     const String& description) {
  switch (kind) {
    case VARNEL_ID3V2_USER_TEXT: return tag.SetUnicodeUserDefinedTextInformation(index, description, value);
    case VARNEL_ID3V2_TEXT_WITH_LANGUAGE:
      return tag.SetUnicodeContent(index, value, LanguageOf(language), description);
    case VARNEL_ID3V2_URL: return tag.SetURL(index, value);
    case VARNEL_ID3V2_USER_URL: return tag.SetUnicodeUserDefinedURLLink(index, value, description);
    // A 64-bit parse, so counts up to 4294967295 are accepted; text that is no number sets the
    // counter to 0.
    case VARNEL_ID3V2_PLAY_COUNTER:
      return tag.SetPlayCount(index, static_cast<uint32_t>(rtl::StrToInt64Def(value, 0)));
    default: return tag.SetUnicodeText(index, value);
  }
}

// ---- MP4 -------------------------------------------------------------------------------------

fmt::TMP4AtomData* FirstData(fmt::TMP4Atom& atom) {
  // The pointer is borrowed from the atom and ends with it. An atom may hold several data
  // elements, but this API reads and writes only the first one.
  return atom.Datas.empty() ? nullptr : atom.Datas.front().get();
}

// Data type 1 is text whatever its length. For other types the byte count decides: 1 byte gives 2,
// 2 give 3, 4 give 4, 6 give 5 and 8 give 6. These are the codes that WriteMP4Atom takes to write
// an integer of that width; 0 means no known width or no data at all.
int MP4Kind(fmt::TMP4Atom& atom) {
  fmt::TMP4AtomData* data = FirstData(atom);
  if (!data) return 0;
  if (data->DataType == 1) return 1;
  switch (data->Data.Size()) {
    case 1: return 2;
    case 2: return 3;
    case 4: return 4;
    case 6: return 5;
    case 8: return 6;
  }
  return 0;
}

// Each byte of the ID becomes one character of the same number, with no UTF-8 decoding, so a byte
// 0xA9 is shown as U+00A9.
String MP4Name(const fmt::TMP4Atom& atom) {
  String s;
  for (uint8_t b : atom.ID) s += char16_t(b);
  return s;
}

// Compares addresses, not names, because atoms of the same name may occur more than once and a
// search by name could give the position of another one.
int AtomIndex(fmt::TMP4Tag& tag, const fmt::TMP4Atom* atom) {
  for (size_t i = 0; i < tag.Atoms.size(); ++i)
    if (tag.Atoms[i].get() == atom) return static_cast<int>(i);
  return -1;
}

// 1 is text and 2 to 6 are integers of growing width. 0, which MP4Kind reports for data of another
// size, cannot be written, so creating an atom needs one of these six.
bool ValidMP4Kind(int32_t kind) { return kind >= 1 && kind <= 6; }

// A freeform ("----") item is only written with its "mean" and "name": a call that names none
// cannot make or change one.
bool IsFreeformName(const String& name) { return name == u"----"; }
bool NamesFreeform(const VarnelExtTagMP4& rec) {
  // The pointers are tested before they are dereferenced; a null and an empty string both count as
  // not named.
  return rec.NameValue && rec.MeanValue && *rec.NameValue && *rec.MeanValue;
}

// The item a type-6 record writes: a freeform item by its mean and name, any other by its name.
fmt::TMP4Atom* FindMP4Item(fmt::TMP4Tag& tag, const String& name, const VarnelExtTagMP4& rec) {
  if (IsFreeformName(name)) return tag.FindAtomCommon(name, In(rec.NameValue), In(rec.MeanValue));
  return tag.FindAtom(name);
}

// Stores the record's value, "name", "mean" and data type into the atom.
void WriteMP4Atom(fmt::TMP4Atom& atom, const VarnelExtTagMP4& rec, const String& value) {
  // A kind outside 1 to 6 leaves the stored value alone. Varnel_SetTagEx allows that for an atom
  // that already exists, which lets a caller change just its name, mean or data type.
  switch (rec.ExtTagType) {
    case 1: atom.SetAsText(value); break;
    case 2: atom.SetAsInteger8(static_cast<uint8_t>(rtl::StrToIntDef(value, 0))); break;
    case 3: atom.SetAsInteger16(static_cast<uint16_t>(rtl::StrToIntDef(value, 0))); break;
    case 4: atom.SetAsInteger32(static_cast<uint32_t>(rtl::StrToIntDef(value, 0))); break;
    case 5: atom.SetAsInteger48(static_cast<uint64_t>(rtl::StrToInt64Def(value, 0))); break;
    case 6: atom.SetAsInteger64(static_cast<uint64_t>(rtl::StrToInt64Def(value, 0))); break;
    default: break;
  }
  // Null keeps the present text, while a pointer to an empty string sets an empty one.
  if (rec.NameValue) atom.name.SetAsText(In(rec.NameValue));
  if (rec.MeanValue) atom.mean.SetAsText(In(rec.MeanValue));
  // Has to follow the switch: storing the value is what gives a new atom its data element, and
  // writing the type last makes the caller's DataType the one that stays.
  if (fmt::TMP4AtomData* data = FirstData(atom)) data->DataType = static_cast<uint32_t>(rec.DataType);
}

// "YYYY-MM-DD", optionally followed by " hh:mm[:ss]" (or "T"), '/' and '.' also separating the date.
std::optional<rtl::TDateTime> ParseDateTime(const String& text) {
  // Parts are year, month, day, hour, minute and second in that order; those not given stay 0.
  // "2024-05-06 07:08" fills 2024, 5, 6, 7, 8 and 0 and ends with count 5.
  int parts[6] = {0, 0, 0, 0, 0, 0};
  int count = 0;
  size_t i = 0;
  const String t = rtl::Trim(text);
  while (i < t.size() && count < 6) {
    if (t[i] < u'0' || t[i] > u'9') return std::nullopt;
    // At most five digits are read per part, which keeps `v` far from overflow. In a longer run
    // the next character is still a digit, not a separator, so the text is refused below.
    int v = 0, digits = 0;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9' && digits < 5) v = v * 10 + (t[i++] - u'0'), ++digits;
    parts[count++] = v;
    if (i < t.size()) {
      const char16_t sep = t[i];
      // Which separator is legal depends on how many parts are complete: '-', '/' or '.' after the
      // first and second, a blank or 'T' after the third, ':' after that. This is why "2024:05:06"
      // fails at its first colon.
      const bool dateSep = count < 3 && (sep == u'-' || sep == u'/' || sep == u'.');
      const bool middle = count == 3 && (sep == u' ' || sep == u'T');
      const bool timeSep = count > 3 && sep == u':';
      if (!dateSep && !middle && !timeSep) return std::nullopt;
      ++i;
    }
  }
  // Text left over, a date that is not complete, or an hour without minutes is refused. The range
  // of each part is left to the two encode calls that follow.
  if (i != t.size() || count < 3 || count == 4) return std::nullopt;
  rtl::TDateTime date = 0, time = 0;
  if (!rtl::TryEncodeDate(parts[0], parts[1], parts[2], date)) return std::nullopt;
  if (count > 3 && !rtl::TryEncodeTime(parts[3], parts[4], parts[5], 0, time)) return std::nullopt;
  // In a TDateTime the fraction is the time of day counted away from zero, even for negative days.
  // 1899-12-29 06:00 has date -1 and time 0.25 and must become -1.25; adding would give -0.75,
  // which is another moment.
  return date >= 0 ? date + time : date - time;
}

// Stores a value into an Xtra item by its data type; false (nothing stored) for a type it does not
// know or a value it cannot convert.
std::optional<std::function<bool(fmt::TMP4Xtra&)>> XtraWriter(int32_t dataType, const String& value) {
  // Parsing happens here and storing happens later in the returned function, so a caller can
  // refuse a bad value before it looks up or adds an item. The lambdas capture by value because
  // the parsed locals are gone when they run.
  switch (dataType) {
    case 8: return [value](fmt::TMP4Xtra& x) { return x.SetAsText(value); };
    case 19: {
      int64_t n = 0;
      // The Try form tells a bad number from a real 0, so the text is refused and not stored as
      // zero.
      if (!rtl::TryStrToInt64(value, n)) return std::nullopt;
      return [n](fmt::TMP4Xtra& x) { return x.SetAsInteger(n); };
    }
    case 21: {
      auto dt = ParseDateTime(value);
      if (!dt) return std::nullopt;
      return [d = *dt](fmt::TMP4Xtra& x) { return x.SetAsDateTime(d); };
    }
    case 72: {
      auto guid = rtl::TGUID::TryParse(value);
      if (!guid) return std::nullopt;
      return [g = *guid](fmt::TMP4Xtra& x) { return x.SetAsGUID(g); };
    }
  }
  return std::nullopt;
}

// ---- generic text items of APEv2, FLAC, Ogg and WAV -------------------------------------------

// The item at `index` of a format with a plain item list, with its name, text, raw bytes and format
// byte; null when the type has no such list or the position is outside it.
struct TItem {
  // Name, Stream and the three functions all refer to the frame itself, so an item is valid only
  // while that frame stays in its list. The exports use it at once and never keep it.
  String* Name = nullptr;
  rtl::TMemoryStream* Stream = nullptr;
  // The frame classes of the formats are different types with their own Format enums, so these
  // functions hide the type and let the exports handle the lists with the same code.
  std::function<String()> Text;
  std::function<int32_t()> Format;
  std::function<void(int32_t)> SetFormat;
};

// The stream is passed separately because some formats hold it inside the frame and others through
// a pointer. The lambdas capture the frame by reference, so SetFormat changes the real item.
template <class TFrame>
TItem MakeItem(TFrame& f, rtl::TMemoryStream* stream) {
  TItem item;
  item.Name = &f.Name;
  item.Stream = stream;
  item.Text = [&f] { return f.GetAsText(); };
  item.Format = [&f] { return static_cast<int32_t>(f.Format); };
  // `v` is one of the item's formats (TakesItemFormat).
  item.SetFormat = [&f](int32_t v) { f.Format = static_cast<decltype(f.Format)>(v); };
  return item;
}

// A negative index gives no item, so the -1 of a failed FrameExists can be passed in unchecked.
// For APEv2 the index would be an item's position, not the per-value entry that callers count; the
// exports therefore handle APEv2 before they come here.
std::optional<TItem> ItemAt(TTags& tags, int32_t tagType, int32_t index) {
  // The sign is tested first, because a negative number cast to size_t would become a huge count.
  auto inside = [index](size_t count) { return index >= 0 && static_cast<size_t>(index) < count; };
  switch (tagType) {
    case model::ttAPEv2:
      if (!inside(tags.APEv2Tag->Frames.size())) return std::nullopt;
      return MakeItem(*tags.APEv2Tag->Frames[index], &tags.APEv2Tag->Frames[index]->Stream);
    case model::ttFlac:
      if (!inside(tags.FlacTag->Tags.size())) return std::nullopt;
      return MakeItem(*tags.FlacTag->Tags[index], tags.FlacTag->Tags[index]->Stream.get());
    case model::ttOpusVorbis:
      if (!inside(tags.OggVorbisAndOpusTag->Frames.size())) return std::nullopt;
      return MakeItem(*tags.OggVorbisAndOpusTag->Frames[index], tags.OggVorbisAndOpusTag->Frames[index]->Stream.get());
    case model::ttWAV:
      if (!inside(tags.WAVTag->Frames.size())) return std::nullopt;
      return MakeItem(*tags.WAVTag->Frames[index], tags.WAVTag->Frames[index]->Stream.get());
    case model::ttWMA:
      if (!inside(tags.WMATag->Frames.size())) return std::nullopt;
      return MakeItem(*tags.WMATag->Frames[index], &tags.WMATag->Frames[index]->Stream);
  }
  return std::nullopt;
}

// Returns the item's position in its format's list and not a truth value; position 0 is a hit. A
// type without a plain list gives -1.
int FrameExists(TTags& tags, int32_t tagType, const String& name) {
  switch (tagType) {
    case model::ttAPEv2: return tags.APEv2Tag->FrameExists(name);
    case model::ttFlac: return tags.FlacTag->FrameExists(name);
    case model::ttOpusVorbis: return tags.OggVorbisAndOpusTag->FrameExists(name);
    case model::ttWAV: return tags.WAVTag->FrameExists(name);
    case model::ttWMA: return tags.WMATag->FrameExists(name);
  }
  return -1;
}

// False when the format refused the name.
bool SetTextFrameText(TTags& tags, int32_t tagType, const String& name, const String& value) {
  // Only APEv2 reports a refused name; the other formats reach the common true at the end.
  switch (tagType) {
    case model::ttAPEv2: return tags.APEv2Tag->SetTextFrameText(name, value);
    case model::ttFlac: tags.FlacTag->SetTextFrameText(name, value); break;
    case model::ttOpusVorbis: tags.OggVorbisAndOpusTag->SetTextFrameText(name, value); break;
    case model::ttWAV: tags.WAVTag->SetTextFrameText(name, value); break;
    case model::ttWMA: {
      // A number attribute stays a number when the text is one.
      // Every place the value is stored gets the new one: the first frame, the copies deleted.
      const int i = tags.WMATag->FrameExists(name);
      // An empty value takes the other branch, since there is no number in it that could keep the
      // attribute's type. Index `i` is still good after DeleteCopiesOf, which removes the copies
      // and leaves this frame.
      if (i >= 0 && !value.empty()) {
        tags.WMATag->DeleteCopiesOf(i);
        tags.WMATag->Frames[size_t(i)]->SetTextKeepingType(value);
      } else {
        tags.WMATag->SetTextFrameText(name, value);
      }
      break;
    }
  }
  return true;
}

// Returns the position of the new item, or -1. WMA hands back a frame instead of a position, so
// its position is taken as the last one, which holds as long as AddFrame appends.
int AddTextFrame(TTags& tags, int32_t tagType, const String& name, const String& value) {
  switch (tagType) {
    case model::ttAPEv2: return tags.APEv2Tag->AddTextFrame(name, value);
    case model::ttFlac: return tags.FlacTag->AddTextTag(name, value);
    case model::ttOpusVorbis: return tags.OggVorbisAndOpusTag->AddTextFrame(name, value);
    case model::ttWAV: return tags.WAVTag->AddTextFrame(name, value);
    case model::ttWMA: {
      wma::TWMATagFrame* f = tags.WMATag->AddFrame(name);
      if (!f) return -1;
      f->SetAsText(value);
      return tags.WMATag->Count() - 1;
    }
  }
  return -1;
}

// APEv2 is included, so code that takes an index must test for APEv2 before it asks this;
// otherwise an entry number would be used as an item position.
bool IsPlainList(int32_t tagType) {
  return tagType == model::ttAPEv2 || tagType == model::ttFlac || tagType == model::ttOpusVorbis ||
         tagType == model::ttWAV || tagType == model::ttWMA;
}

// ---- the APEv2 list: one entry per value ------------------------------------------------------

// A text item of several values (separated by zero bytes) is an entry for each value, as in the
// merged list; every other item is one entry. Entries are numbered in item order, and every
// index-taking export of the APEv2 list counts them.
struct TApeEntry {
  // Position in the tag's Frames. Several neighbouring entries can share it: an item "A" followed
  // by an item with the values "B" and "C" gives the entries 0, 1 and 2 with the frames 0, 1 and
  // 1.
  int Frame = -1;
  // Byte offset and size inside the item's stream, without the separating zero. It goes stale as
  // soon as the stream is changed, so entries are built again for each call.
  fmt::TAPEv2Frame::TValueRange Range;
  size_t Values = 1;  // how many values the entry's item holds
};

// The list is computed from the streams every time and never cached, so nothing has to be kept in
// step when items change. Looking up a single entry scans all items.
std::vector<TApeEntry> ApeEntries(fmt::TAPEv2Tag& tag) {
  std::vector<TApeEntry> entries;
  for (int i = 0; i < tag.Count(); ++i) {
    const auto ranges = tag.Frames[size_t(i)]->ValueRanges();
    for (const auto& r : ranges) entries.push_back({i, r, ranges.size()});
  }
  return entries;
}

std::optional<TApeEntry> ApeEntryAt(fmt::TAPEv2Tag& tag, int32_t index) {
  if (index < 0) return std::nullopt;
  const auto entries = ApeEntries(tag);
  if (static_cast<size_t>(index) >= entries.size()) return std::nullopt;
  return entries[size_t(index)];
}

// The entry of value `value` of item `frame`; -1 when there is none.
int32_t ApeEntryIndex(fmt::TAPEv2Tag& tag, int frame, size_t value = 0) {
  if (frame < 0 || frame >= tag.Count()) return -1;
  // Counts the values of the items before `frame` and adds the place within it. With items of 1
  // and 2 values, frame 1 and value 1 give 1 + 1 = 2.
  int32_t index = 0;
  for (int i = 0; i < frame; ++i) index += static_cast<int32_t>(tag.Frames[size_t(i)]->ValueRanges().size());
  return value < tag.Frames[size_t(frame)]->ValueRanges().size() ? index + static_cast<int32_t>(value) : -1;
}

// Replaces the bytes of `range` in the item's value by `size` bytes at `data`.
void ReplaceApeValue(fmt::TAPEv2Frame& f, const fmt::TAPEv2Frame::TValueRange& range, const void* data, int64_t size) {
  // Builds the new content as the bytes before the range, the new bytes and the bytes after it,
  // and clears the stream only then. In "A|BC|D", with | for the zero byte, replacing offset 2,
  // size 2 by "XYZ" gives "A|XYZ|D". Separators lie outside a value's range and so stay in place.
  const rtl::Bytes old = f.Stream.ToBytes();
  rtl::Bytes value(old.begin(), old.begin() + range.Offset);
  if (size > 0) value.insert(value.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  value.insert(value.end(), old.begin() + range.Offset + range.Size, old.end());
  f.Stream.Clear();
  if (!value.empty()) f.Stream.WriteBuffer(value.data(), int64_t(value.size()));
  f.Stream.SetPosition(0);
}

// Takes one value out of an item of several, with the zero byte that separates it from the next
// value (from the one before, for the last).
void RemoveApeValue(fmt::TAPEv2Frame& f, const fmt::TAPEv2Frame::TValueRange& range) {
  // In "A|BC|D", with | for the zero byte, cutting "BC" (offset 2, size 2) grows to size 3 and
  // leaves "A|D". Cutting "D" (offset 5, size 1) reaches the end, so it becomes offset 4, size 2
  // and leaves "A|BC". Without the extra byte an empty value would remain. Callers use this only
  // for items with more than one value and delete a single-valued item whole.
  const int64_t n = f.Stream.Size();
  fmt::TAPEv2Frame::TValueRange cut = range;
  if (cut.Offset + cut.Size < n) ++cut.Size;
  else if (cut.Offset > 0) --cut.Offset, ++cut.Size;
  ReplaceApeValue(f, cut, nullptr, 0);
}

// Adds a text value under `name`: to the text item of that key (keys compare without letter case,
// as APEv2 keys do) as one more value, so that a save writes one item; else as a new item. The
// new value's entry, -1 when the key was refused.
int32_t AddApeValue(fmt::TAPEv2Tag& tag, const String& name, const String& value) {
  // An empty value is not joined to an existing item but goes on to AddTextFrame.
  if (!value.empty()) {
    for (int i = 0; i < tag.Count(); ++i) {
      fmt::TAPEv2Frame& f = *tag.Frames[size_t(i)];
      // An item with no bytes is passed over as well: a zero byte written at its start would split
      // it into an empty value and the new one.
      if (f.Format != fmt::TAPEv2FrameFormat::ffText || !rtl::SameText(f.Name, name) || f.Stream.Size() == 0) continue;
      const std::string bytes = rtl::Utf8Encode(value);
      // Taken before the write, because the old number of values is the place of the new one: with
      // two values present, the added one is number 2, counted from 0.
      const size_t before = f.ValueRanges().size();
      // The stream has one shared position, so it is moved to the end to append and put back to 0
      // for the next reader.
      f.Stream.Seek(0, rtl::soEnd);
      const uint8_t zero = 0;
      f.Stream.WriteBuffer(&zero, 1);
      f.Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      f.Stream.SetPosition(0);
      return ApeEntryIndex(tag, i, before);
    }
  }
  const int frame = tag.AddTextFrame(name, value);
  return frame < 0 ? -1 : ApeEntryIndex(tag, frame);
}

// ---- shared pieces of the Ex readers ----------------------------------------------------------

void FillBasic(TTags& tags, VarnelExtTag& rec, const String& name, const String& value, int index) {
  // The strings are pinned because callers pass texts that were built just for this call. The size
  // is measured on the pinned value, so the Value pointer must be set first.
  rec.Name = Pin(tags, name);
  rec.Value = Pin(tags, value);
  rec.ValueSize = ValueSizeOf(rec.Value);
  rec.Index = index;
}

// `index` is the field's place in the merged list.
void FillMerged(VarnelExtTagFull& rec, const model::TTag& tag, int index) {
  // These pointers lead straight into the merged field, without a pinned copy. They hold only
  // until that field is changed, deleted or replaced by another load.
  rec.Name = tag.Name.c_str();
  rec.Value = tag.Value.c_str();
  rec.ValueSize = ValueSizeOf(rec.Value);
  rec.Language = tag.Language.c_str();
  rec.Description = tag.Description.c_str();
  rec.ExtTagType = static_cast<int32_t>(tag.ExtTagType);
  rec.Index = index;
}

void FillID3v2(TTags& tags, VarnelExtTagFull& rec, int index) {
  id3::TID3v2Tag& t = *tags.ID3v2Tag;
  // ExtTagType is input before it is output: the caller's code picks how the frame is read, and
  // the kind actually used is written back below. A caller who reuses a record therefore forces
  // the previous kind unless it sets the field to 0 again.
  const int kind = InputKind(rec.ExtTagType, t.Frames[index]->ID);
  String language, description;
  const String value = ReadID3v2Frame(t, index, kind, language, description);
  rec.Name = Pin(tags, id3::ConvertFrameID2String(t.Frames[index]->ID));
  rec.Value = Pin(tags, value);
  rec.ValueSize = ValueSizeOf(rec.Value);
  rec.Language = Pin(tags, language);
  rec.Description = Pin(tags, description);
  rec.ExtTagType = kind;
  rec.Index = index;
}

// Name, mean and value are pinned because each accessor builds a new string. An atom without data
// still fills the record, with kind 0 and data type 0.
void FillMP4(TTags& tags, VarnelExtTagMP4& rec, fmt::TMP4Atom& atom, int index) {
  rec.Name = Pin(tags, MP4Name(atom));
  rec.Value = Pin(tags, atom.GetAsText());
  rec.ValueSize = ValueSizeOf(rec.Value);
  rec.NameValue = Pin(tags, atom.name.GetAsText());
  rec.MeanValue = Pin(tags, atom.mean.GetAsText());
  rec.ExtTagType = MP4Kind(atom);
  fmt::TMP4AtomData* data = FirstData(atom);
  rec.DataType = data ? static_cast<int32_t>(data->DataType) : 0;
  rec.Index = index;
}

void FillXtra(TTags& tags, VarnelExtTagMP4& rec, fmt::TMP4Xtra& xtra, int index) {
  rec.Name = Pin(tags, xtra.Name);
  rec.Value = Pin(tags, xtra.GetAsText());
  rec.ValueSize = ValueSizeOf(rec.Value);
  // Xtra items have no "name" or "mean", so these fields point to the shared empty text and a
  // caller can read them without a null test. DataType carries the property type, the same number
  // that XtraWriter expects on the way back.
  rec.NameValue = EmptyText;
  rec.MeanValue = EmptyText;
  rec.ExtTagType = 0;
  rec.DataType = xtra.PropType;
  rec.Index = index;
}

// Checked before a caller's number is cast to TTagType in Varnel_Save and Varnel_SaveToMemory.
bool IsHandledType(int32_t tagType) { return tagType >= 1 && tagType <= 10; }

// ---- memory saves ----------------------------------------------------------------------------

void ClearOutputs(void** data, int64_t* dataSize, VarnelSaveHandle* saveHandle) {
  // The saving exports call this before any other test, so after a refused call the outputs hold
  // null and 0 and not what the caller's variables held before. Each pointer may be null.
  if (data) *data = nullptr;
  if (dataSize) *dataSize = 0;
  if (saveHandle) *saveHandle = nullptr;
}

// Copies the caller's block into a new stream; null when the block cannot be read.
std::unique_ptr<rtl::TMemoryStream> CopyBlock(const void* buffer, int64_t size) {
  // A null buffer with size 0 is accepted and gives an empty stream; a negative size, or null with
  // a positive size, is not. The work is done on the copy, so the caller's block is never written
  // to.
  if (size < 0 || (!buffer && size > 0)) return nullptr;
  auto stream = std::make_unique<rtl::TMemoryStream>();
  if (size > 0) stream->WriteBuffer(buffer, size);
  stream->Seek(0, rtl::soBeginning);
  return stream;
}

// Hands the stream out on success, releases it otherwise.
int32_t HandOut(int32_t result, std::unique_ptr<rtl::TMemoryStream> stream, void** data, int64_t* dataSize,
                VarnelSaveHandle* saveHandle) {
  // On failure the unique_ptr frees the stream and the outputs stay cleared. On success ownership
  // moves to the save handle, and `data` points into that stream, so it ends with
  // Varnel_FreeSaveHandle. Memory and size are read first, because release() leaves the pointer
  // null.
  if (result != 0) return result;
  if (data) *data = stream->Memory();
  if (dataSize) *dataSize = stream->Size();
  if (saveHandle) *saveHandle = reinterpret_cast<VarnelSaveHandle>(stream.release());
  return 0;
}

template <class F>
int32_t MemorySave(const void* buffer, int64_t size, void** data, int64_t* dataSize, VarnelSaveHandle* saveHandle,
                   F&& save) {
  std::unique_ptr<rtl::TMemoryStream> stream;
  // Only the copy is inside this try, so running out of memory for it gives
  // VARNEL_RESULT_COPY_FAILED. An exception from `save` passes on to the Guard around the export
  // and becomes kError there.
  try {
    stream = CopyBlock(buffer, size);
  } catch (...) {
    stream.reset();
  }
  if (!stream) return VARNEL_RESULT_COPY_FAILED;
  const int32_t result = save(*stream);
  return HandOut(result, std::move(stream), data, dataSize, saveHandle);
}

int32_t SaveOneFormatToStream(TTags& tags, rtl::TStream& stream, int32_t tagType) {
  // Each format object answers with its own error codes, which are translated into the common
  // codes that callers know. A type without a case, such as ttMP4Xtra, gives kError.
  switch (tagType) {
    case model::ttAutomatic: return tags.SaveToStream(stream, true, model::ttAutomatic);
    case model::ttAPEv2: return model::APEv2ErrorCodeToVarnelErrorCode(tags.APEv2Tag->SaveToStream(stream));
    case model::ttFlac: return model::FlacErrorCodeToVarnelErrorCode(tags.FlacTag->SaveToStream(stream, false));
    case model::ttID3v1: return model::ID3v1ErrorCodeToVarnelErrorCode(tags.ID3v1Tag->SaveToStream(stream));
    case model::ttID3v2: return model::ID3v2ErrorCodeToVarnelErrorCode(tags.ID3v2Tag->SaveToStream(stream, false));
    // Padding follows the same library-wide default that Varnel_SaveEx uses for files.
    case model::ttMP4:
      return model::MP4ErrorCodeToVarnelErrorCode(
          tags.MP4Tag->SaveToStream(stream, false, model::DefaultMP4KeepPadding.load(), u""));
    case model::ttOpusVorbis:
      return model::OpusVorbisErrorCodeToVarnelErrorCode(tags.OggVorbisAndOpusTag->SaveToStream(stream));
    case model::ttWAV: return model::WAVErrorCodeToVarnelErrorCode(tags.WAVTag->SaveToStream(stream));
    case model::ttWMA: return 10;  // WMA is written into files only
  }
  return kError;
}

}  // namespace

// The library's start-up: Ogg play time and ID3v2 audio attributes are parsed by default.
__attribute__((constructor)) static void ArduneStartUp() {
  // The constructor attribute runs this when the library is loaded, before a caller can create a
  // handle. The settings are process-wide, not per handle.
  model::DefaultOggParsePlayTime = true;
  id3::ID3v2DefaultParseAudioAttributes = true;
}

// =============================================================================================
// Handles

extern "C" {

VarnelHandle Varnel_Create(void) {
  return Guard<VarnelHandle>(nullptr, [] {
    // The unique_ptr frees the half-built object if one of the lists cannot be allocated, and
    // Guard then answers null. Ownership passes to the caller at release(), and only Varnel_Free
    // takes it back.
    auto tags = std::make_unique<TTags>();
    tags->User1 = std::make_unique<TPinnedStringList>();
    tags->User2 = std::make_unique<TPinnedCoverArtList>();
    return reinterpret_cast<VarnelHandle>(tags.release());
  });
}

int32_t Varnel_Free(VarnelHandle handle) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&] {
    // Destroys the tags along with both pinned lists, so each string or data pointer obtained
    // through this handle is invalid afterwards.
    delete Tags(handle);
    return kTrue;
  });
}

// =============================================================================================
// Loading, saving, removing

int32_t Varnel_Load(VarnelHandle handle, const VarnelChar* fileName, int32_t tagType, int32_t parseTags) {
  if (!handle) return kError;
  return Guard(kError, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    const String name = In(fileName);
    int32_t result = kError;
    switch (tagType) {
      // Only this case clears the pinned lists, so strings from earlier reads end here, while
      // loading a single format leaves them. `parseTags` plays no part, because the function
      // returns before ApplyFormat.
      case model::ttAutomatic:
        Pins(tags).Clear();
        PinnedCovers(tags).Clear();
        return tags.LoadFromFile(name);
      case model::ttAPEv2:
      case model::ttFlac:
      case model::ttID3v1:
      case model::ttID3v2:
      case model::ttMP4:
      case model::ttMP4Xtra:
      case model::ttOpusVorbis:
      case model::ttWAV:
      case model::ttWMA: {
        // (ID3v2 frames come unsynchronised and inflated, whatever the load answered.)
        TRetiredPictures retired(tags, tagType);
        // The load replaces the format's items, so the TRetiredPictures object is made before it
        // and TakeBack runs after it; the two calls must stay around the load.
        result = tags.LoadFormatFromFile(static_cast<TTagType>(tagType), name);
        retired.TakeBack();
        break;
      }
      default: return kError;
    }
    // The merge depends on `parseTags` alone and not on `result`. The load's own answer is still
    // what the caller gets.
    if (parseTags) ApplyFormat(tags, tagType);
    return result;
  });
}

int32_t Varnel_LoadFromMemory(VarnelHandle handle, const void* address, int64_t size, int32_t tagType,
                              int32_t parseTags) {
  // A negative size is no block either.
  if (!address || size <= 0) return 2;
  if (!handle) return kError;
  // The block was tested before the handle, so a missing block answers 2 even when the handle is
  // null too.
  return Guard(kError, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    id3::TReadMemoryStream stream(address, size);
    int32_t result = kError;
    switch (tagType) {
      case model::ttAutomatic:
        Pins(tags).Clear();
        PinnedCovers(tags).Clear();
        return tags.LoadFromStream(stream, false);
      case model::ttAPEv2:
      case model::ttFlac:
      case model::ttID3v1:
      case model::ttID3v2:
      case model::ttMP4:
      case model::ttOpusVorbis:
      case model::ttWAV: {
        TRetiredPictures retired(tags, tagType);
        result = tags.LoadFormatFromMemory(static_cast<TTagType>(tagType), address, size);
        retired.TakeBack();
        break;
      }
      // WMA and Xtra are not among the types loaded from memory by themselves, so they give kError
      // here although Varnel_Load takes them from a file.
      default: return kError;
    }
    if (parseTags) ApplyFormat(tags, tagType);
    return result;
  });
}

int32_t Varnel_LoadFromBASS(VarnelHandle handle, uint32_t channel) {
  if (!handle) return kError;
  return Guard(kError, [&] { return static_cast<int32_t>(Tags(handle)->LoadFromBASS(channel)); });
}

int32_t Varnel_Save(VarnelHandle handle, const VarnelChar* fileName, int32_t tagType) {
  if (!handle) return kError;
  // Refused before the cast and before the file is touched.
  if (!IsHandledType(tagType)) return kError;
  return Guard(kError, [&] {
    return static_cast<int32_t>(Tags(handle)->SaveToFile(In(fileName), static_cast<TTagType>(tagType)));
  });
}

int32_t Varnel_SaveEx(VarnelHandle handle, const VarnelChar* fileName, int32_t tagType) {
  if (!handle) return kError;
  return Guard(kError, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    const String name = In(fileName);
    // The automatic type saves the merged list, while the types below write the items of one
    // format object. A change made through Varnel_SetTag with a single format's type is in that
    // object, so it needs a save of that type.
    if (tagType == model::ttAutomatic) return tags.SaveToFile(name, model::ttAutomatic);
    if (tagType < int32_t(model::ttAPEv2) || tagType > int32_t(model::ttWMA)) return kError;
    // One format object's own items; MP4 keeps its padding as the library-wide default says. A file
    // the handle's load could not read keeps its tags, whichever format is asked for, and so does a
    // file another program holds or changed since the load; a format the handle did not read from
    // the file it loaded is not written over that format's tag there.
    return tags.SaveFormatObjectToFile(static_cast<TTagType>(tagType), name, model::DefaultMP4KeepPadding.load());
  });
}

int32_t Varnel_SaveToMemory(VarnelHandle handle, const void* buffer, int64_t size, int32_t tagType, void** data,
                            int64_t* dataSize, VarnelSaveHandle* saveHandle) {
  ClearOutputs(data, dataSize, saveHandle);
  if (!handle) return kError;
  return Guard(kError, [&] {
    return MemorySave(buffer, size, data, dataSize, saveHandle, [&](rtl::TMemoryStream& stream) -> int32_t {
      // Tested after the block was copied, so a call with both a bad block and a bad type gets
      // VARNEL_RESULT_COPY_FAILED, not kError.
      if (!IsHandledType(tagType)) return kError;
      return Tags(handle)->SaveToStream(stream, false, static_cast<TTagType>(tagType));
    });
  });
}

int32_t Varnel_SaveToMemoryEx(VarnelHandle handle, const void* buffer, int64_t size, int32_t tagType, void** data,
                              int64_t* dataSize, VarnelSaveHandle* saveHandle) {
  ClearOutputs(data, dataSize, saveHandle);
  if (!handle) return kError;
  return Guard(kError, [&] {
    return MemorySave(buffer, size, data, dataSize, saveHandle, [&](rtl::TMemoryStream& stream) -> int32_t {
      // A copy of what the handle loaded is that source, as the file is for Varnel_SaveEx.
      if (tagType >= int32_t(model::ttAPEv2) && tagType <= int32_t(model::ttWAV))
        if (const int refused = Tags(handle)->FormatSaveRefusal(static_cast<TTagType>(tagType), stream))
          return refused;
      return SaveOneFormatToStream(*Tags(handle), stream, tagType);
    });
  });
}

int32_t Varnel_FreeSaveHandle(VarnelSaveHandle* saveHandle) {
  // Takes the address of the handle so that it can be set to null after the delete. A second call
  // with the same variable deletes null, which does nothing, and answers 0 again. The `data`
  // pointer from the save is invalid from here on.
  if (!saveHandle) return 0;
  return Guard(kError, [&] {
    delete reinterpret_cast<rtl::TMemoryStream*>(*saveHandle);
    *saveHandle = nullptr;
    return 0;
  });
}

int32_t Varnel_RemoveTag(const VarnelChar* fileName, int32_t tagType) {
  // Works on the file without a handle, so a handle that loaded this file before keeps its tags in
  // memory.
  return Guard(kError, [&] {
    return static_cast<int32_t>(model::RemoveTagsFromFile(In(fileName), static_cast<TTagType>(tagType)));
  });
}

int32_t Varnel_RemoveTagFromMemory(const void* buffer, int64_t size, int32_t tagType, void** data,
                                   int64_t* dataSize, VarnelSaveHandle* saveHandle) {
  ClearOutputs(data, dataSize, saveHandle);
  // An empty block is refused here, unlike in Varnel_SaveToMemory, which accepts size 0 and starts
  // from an empty stream.
  if (!buffer || size <= 0) return kError;
  return Guard(kError, [&] {
    return MemorySave(buffer, size, data, dataSize, saveHandle, [&](rtl::TMemoryStream& stream) {
      return static_cast<int32_t>(model::RemoveTagsFromStream(stream, static_cast<TTagType>(tagType)));
    });
  });
}

int32_t Varnel_Loaded(VarnelHandle handle, int32_t tagType) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&] {
    TTags& tags = *Tags(handle);
    switch (tagType) {
      case model::ttAutomatic: return Bool(tags.Loaded);
      case model::ttAPEv2: return Bool(tags.APEv2Tag->Loaded);
      case model::ttFlac: return Bool(tags.FlacTag->Loaded);
      case model::ttID3v1: return Bool(tags.ID3v1Tag->Loaded);
      case model::ttID3v2: return Bool(tags.ID3v2Tag->Loaded);
      // Xtra items live in the same MP4Tag object as the atoms, so both types share one answer.
      case model::ttMP4:
      case model::ttMP4Xtra: return Bool(tags.MP4Tag->Loaded());
      case model::ttOpusVorbis: return Bool(tags.OggVorbisAndOpusTag->Loaded);
      case model::ttWAV: return Bool(tags.WAVTag->Loaded);
      case model::ttWMA: return Bool(tags.WMATag->Loaded);
    }
    return kFalse;
  });
}

// =============================================================================================
// Reading

const VarnelChar* Varnel_GetTag(VarnelHandle handle, const VarnelChar* nameText, int32_t tagType) {
  if (!handle) return nullptr;
  return Guard<const VarnelChar*>(nullptr, [&]() -> const VarnelChar* {
    TTags& tags = *Tags(handle);
    const String name = In(nameText);
    // Null means that the name or type is not known; an empty value comes back as a pointer to an
    // empty text. A caller can tell the two apart for ID3v1 and ID3v2, where a missing name gives
    // null.
    switch (tagType) {
      case model::ttAutomatic: return Pin(tags, tags.GetTag(name));
      case model::ttAPEv2: return Pin(tags, tags.APEv2Tag->ReadFrameByNameAsText(name));
      case model::ttFlac: return Pin(tags, tags.FlacTag->ReadFrameByNameAsText(name));
      case model::ttMP4: return Pin(tags, tags.MP4Tag->GetText(name));
      case model::ttOpusVorbis: return Pin(tags, tags.OggVorbisAndOpusTag->ReadFrameByNameAsText(name));
      case model::ttWMA: return Pin(tags, tags.WMATag->ReadFrameByNameAsText(name));
      case model::ttMP4Xtra: return Pin(tags, tags.MP4Tag->GetTextXtra(name));
      // Points into the field itself and not to a pinned copy, so setting this field later can
      // change or invalidate the text.
      case model::ttID3v1: {
        const int field = ID3v1FieldIndex(name);
        return field < 0 ? nullptr : ID3v1Field(*tags.ID3v1Tag, field)->c_str();
      }
      // The frame's own class picks the parser, so a play counter reads as digits and a URL frame
      // as its link. Language and description are needed for the call but are dropped;
      // Varnel_GetTagEx returns them.
      case model::ttID3v2: {
        id3::TID3v2Tag& t = *tags.ID3v2Tag;
        const int index = t.FrameExists(name);
        if (index < 0) return nullptr;
        String language, description;
        return Pin(tags, ReadID3v2Frame(t, index, KindOfFrame(t.Frames[index]->ID), language, description));
      }
      case model::ttWAV: {
        // Pseudo-names are tried before ordinary frames, so a frame that has such a name cannot be
        // read by it.
        const TPseudo pseudo = FindPseudoName(name);
        if (pseudo.Kind != TPseudoKind::None) return Pin(tags, ReadPseudo(*tags.WAVTag, pseudo));
        return Pin(tags, tags.WAVTag->ReadFrameByNameAsText(name));
      }
    }
    return nullptr;
  });
}

int32_t Varnel_GetTagEx(VarnelHandle handle, const VarnelChar* nameText, int32_t tagType, void* record) {
  if (!handle || !record) return kFalse;
  return Guard(kFalse, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    const String name = In(nameText);
    // `record` is untyped, and the tag type decides its layout: VarnelExtTagFull for the automatic
    // list and ID3v2, VarnelExtTagMP4 for MP4 and Xtra, VarnelExtTag for the rest. A smaller
    // record than the type needs would be written past its end.
    switch (tagType) {
      case model::ttAutomatic: {
        const int index = tags.Exists(name);
        if (index < 0) return kFalse;
        FillMerged(*static_cast<VarnelExtTagFull*>(record), *tags.Tags[size_t(index)], index);
        return kTrue;
      }
      case model::ttAPEv2: {
        fmt::TAPEv2Tag& t = *tags.APEv2Tag;
        const int frame = t.FrameExists(name);
        if (frame < 0) return kFalse;
        fmt::TAPEv2Frame& f = *t.Frames[size_t(frame)];
        // A name stands for the first value of its item, while the index reported is the entry
        // number, so the caller can go on from it with Varnel_GetTagByIndexEx to reach the item's
        // other values.
        FillBasic(tags, *static_cast<VarnelExtTag*>(record), f.Name, f.GetValueAsText(f.ValueRanges().front()),
                  ApeEntryIndex(t, frame));
        return kTrue;
      }
      case model::ttFlac:
      case model::ttOpusVorbis:
      case model::ttWAV:
      case model::ttWMA: {
        // A missing name gives -1, which ItemAt turns into no item, so one test covers both.
        const int index = FrameExists(tags, tagType, name);
        auto item = ItemAt(tags, tagType, index);
        if (!item) return kFalse;
        FillBasic(tags, *static_cast<VarnelExtTag*>(record), *item->Name, item->Text(), index);
        return kTrue;
      }
      case model::ttID3v1: {
        const int field = ID3v1FieldIndex(name);
        if (field < 0) return kFalse;
        auto& rec = *static_cast<VarnelExtTag*>(record);
        rec.Name = Pin(tags, name);
        rec.Value = ID3v1Field(*tags.ID3v1Tag, field)->c_str();
        rec.ValueSize = ValueSizeOf(rec.Value);
        rec.Index = field;
        return kTrue;
      }
      case model::ttID3v2: {
        const int index = tags.ID3v2Tag->FrameExists(name);
        if (index < 0) return kFalse;
        FillID3v2(tags, *static_cast<VarnelExtTagFull*>(record), index);
        return kTrue;
      }
      case model::ttMP4: {
        fmt::TMP4Atom* atom = tags.MP4Tag->FindAtom(name);
        if (!atom) return kFalse;
        FillMP4(tags, *static_cast<VarnelExtTagMP4*>(record), *atom, AtomIndex(*tags.MP4Tag, atom));
        return kTrue;
      }
      case model::ttMP4Xtra: {
        const int index = tags.MP4Tag->FindAtomXtraIndex(name);
        if (index < 0 || index >= static_cast<int>(tags.MP4Tag->Xtras.size())) return kFalse;
        FillXtra(tags, *static_cast<VarnelExtTagMP4*>(record), *tags.MP4Tag->Xtras[index], index);
        return kTrue;
      }
    }
    return kFalse;
  });
}

int32_t Varnel_GetTagByIndexEx(VarnelHandle handle, int32_t index, int32_t tagType, void* record) {
  if (!handle || !record || index < 0) return kFalse;
  return Guard(kFalse, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    switch (tagType) {
      case model::ttAutomatic:
        if (index >= tags.Count()) return kFalse;
        FillMerged(*static_cast<VarnelExtTagFull*>(record), *tags.Tags[index], index);
        return kTrue;
      case model::ttAPEv2: {
        const auto entry = ApeEntryAt(*tags.APEv2Tag, index);
        if (!entry) return kFalse;
        fmt::TAPEv2Frame& f = *tags.APEv2Tag->Frames[size_t(entry->Frame)];
        FillBasic(tags, *static_cast<VarnelExtTag*>(record), f.Name, f.GetValueAsText(entry->Range), index);
        return kTrue;
      }
      case model::ttFlac:
      case model::ttOpusVorbis:
      case model::ttWAV:
      case model::ttWMA: {
        auto item = ItemAt(tags, tagType, index);
        if (!item) return kFalse;
        FillBasic(tags, *static_cast<VarnelExtTag*>(record), *item->Name, item->Text(), index);
        return kTrue;
      }
      // An empty field answers false although Varnel_TagCount gives a fixed 7, so a loop must go
      // through all seven positions and not stop at the first false. With title and album set but
      // no artist, positions 0 and 2 succeed and 1 fails.
      case model::ttID3v1: {
        if (index > 6) return kFalse;
        const String* field = ID3v1Field(*tags.ID3v1Tag, index);
        if (field->empty()) return kFalse;
        auto& rec = *static_cast<VarnelExtTag*>(record);
        rec.Name = kID3v1Names[index];
        rec.Value = field->c_str();
        rec.ValueSize = ValueSizeOf(rec.Value);
        rec.Index = index;
        return kTrue;
      }
      case model::ttID3v2:
        if (index >= tags.ID3v2Tag->FrameCount()) return kFalse;
        FillID3v2(tags, *static_cast<VarnelExtTagFull*>(record), index);
        return kTrue;
      case model::ttMP4:
        if (index >= tags.MP4Tag->Count()) return kFalse;
        FillMP4(tags, *static_cast<VarnelExtTagMP4*>(record), *tags.MP4Tag->Atoms[index], index);
        return kTrue;
      case model::ttMP4Xtra:
        if (index >= static_cast<int>(tags.MP4Tag->Xtras.size())) return kFalse;
        FillXtra(tags, *static_cast<VarnelExtTagMP4*>(record), *tags.MP4Tag->Xtras[index], index);
        return kTrue;
    }
    return kFalse;
  });
}

int32_t Varnel_TagCount(VarnelHandle handle, int32_t tagType) {
  if (!handle) return 0;
  return Guard(0, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    switch (tagType) {
      case model::ttAutomatic: return tags.Count();
      // Counts values, not items: one item with three values adds 3. The index-taking exports
      // count APEv2 the same way, so this number is their upper limit.
      case model::ttAPEv2: return static_cast<int32_t>(ApeEntries(*tags.APEv2Tag).size());
      case model::ttFlac: return tags.FlacTag->Count();
      case model::ttID3v1: return 7;
      case model::ttID3v2: return tags.ID3v2Tag->FrameCount();
      case model::ttMP4: return tags.MP4Tag->Count();
      case model::ttOpusVorbis: return tags.OggVorbisAndOpusTag->Count();
      case model::ttWAV: return tags.WAVTag->Count();
      case model::ttWMA: return tags.WMATag->Count();
      case model::ttMP4Xtra: return static_cast<int32_t>(tags.MP4Tag->Xtras.size());
    }
    return 0;
  });
}

int32_t Varnel_GetTagData(VarnelHandle handle, int32_t index, int32_t tagType, VarnelTagData* out) {
  if (!out) return kFalse;
  // Cleared before the handle is tested, and the result is built in a local record that is copied
  // only on success. A failed call therefore always leaves zeros and never a half-filled record.
  std::memset(out, 0, sizeof *out);
  if (!handle || index < 0) return kFalse;
  return Guard(kFalse, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    VarnelTagData rec{};
    if (tagType == model::ttAPEv2) {
      const auto entry = ApeEntryAt(*tags.APEv2Tag, index);
      if (!entry) return kFalse;
      fmt::TAPEv2Frame& f = *tags.APEv2Tag->Frames[size_t(entry->Frame)];
      rec.Name = f.Name.c_str();
      // Points into the item's own stream, at the start of this one value, so it ends when the
      // item is changed or deleted. The test avoids adding an offset to a null pointer when the
      // item has no bytes.
      rec.Data = f.Stream.Memory() ? static_cast<uint8_t*>(f.Stream.Memory()) + entry->Range.Offset : nullptr;
      rec.DataSize = entry->Range.Size;
      rec.DataType = static_cast<int32_t>(f.Format);
    } else if (IsPlainList(tagType)) {
      auto item = ItemAt(tags, tagType, index);
      if (!item) return kFalse;
      rec.Name = item->Name->c_str();
      rec.Data = item->Stream->Memory();
      rec.DataSize = item->Stream->Size();
      rec.DataType = item->Format();
    } else if (tagType == model::ttID3v2) {
      if (index >= tags.ID3v2Tag->FrameCount()) return kFalse;
      id3::TID3v2Frame& frame = *tags.ID3v2Tag->Frames[index];
      rec.Name = Pin(tags, id3::ConvertFrameID2String(frame.ID));
      rec.Data = frame.Stream->Memory();
      rec.DataSize = frame.Stream->Size();
    } else if (tagType == model::ttMP4) {
      if (index >= tags.MP4Tag->Count()) return kFalse;
      fmt::TMP4Atom& atom = *tags.MP4Tag->Atoms[index];
      fmt::TMP4AtomData* data = FirstData(atom);
      // An atom without a data element has nothing to point to, so it fails here even though its
      // index is valid.
      if (!data) return kFalse;
      rec.Name = Pin(tags, MP4Name(atom));
      rec.Data = data->Data.Memory();
      rec.DataSize = data->Data.Size();
      rec.DataType = static_cast<int32_t>(data->DataType);
    } else if (tagType == model::ttMP4Xtra) {
      if (index >= static_cast<int>(tags.MP4Tag->Xtras.size())) return kFalse;
      fmt::TMP4Xtra& xtra = *tags.MP4Tag->Xtras[index];
      rec.Name = Pin(tags, xtra.Name);
      rec.Data = xtra.Data.Memory();
      rec.DataSize = xtra.Data.Size();
      rec.DataType = xtra.PropType;
    } else {
      return kFalse;
    }
    *out = rec;
    return kTrue;
  });
}

int32_t Varnel_GetCARTPostTimer(VarnelHandle handle, int32_t index, VarnelCARTPostTimer* out) {
  if (!handle || !out) return kFalse;
  return Guard(kFalse, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    fmt::TCART_TIMER timer;
    // The timer number is checked by GetPostTimer, and `out` is left untouched when it refuses.
    // The usage is pinned because `timer` ends with this call.
    if (!tags.WAVTag->CART->GetPostTimer(index, timer)) return kFalse;
    out->Usage = Pin(tags, timer.Usage);
    out->Value = timer.Value;
    return kTrue;
  });
}

// =============================================================================================
// Writing

int32_t Varnel_SetTag(VarnelHandle handle, const VarnelChar* nameText, const VarnelChar* valueText,
                      int32_t tagType) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    const String name = In(nameText), value = In(valueText);
    switch (tagType) {
      case model::ttAutomatic: tags.SetTag(name, value); return kTrue;
      case model::ttAPEv2:
      case model::ttFlac:
      case model::ttOpusVorbis:
      case model::ttWMA: return SetTextFrameText(tags, tagType, name, value) ? kTrue : kFalse;
      case model::ttMP4:
        // A plain name and value cannot carry the "mean" and "name" that a freeform item needs;
        // Varnel_SetTagEx takes them in its record.
        if (IsFreeformName(name)) return kFalse;
        tags.MP4Tag->SetText(name, value);
        return kTrue;
      case model::ttID3v1: {
        const int field = ID3v1FieldIndex(name);
        if (field < 0) return kFalse;
        SetID3v1Field(*tags.ID3v1Tag, field, value);
        return kTrue;
      }
      case model::ttID3v2: return Bool(tags.ID3v2Tag->SetUnicodeText(name, value));
      case model::ttWAV: {
        const TPseudo pseudo = FindPseudoName(name);
        if (pseudo.Kind != TPseudoKind::None) WritePseudo(*tags.WAVTag, pseudo, value);
        else tags.WAVTag->SetTextFrameText(name, value);
        return kTrue;
      }
      case model::ttMP4Xtra: return Bool(tags.MP4Tag->SetTextXtra(name, value));
    }
    return kFalse;
  });
}

int32_t Varnel_SetTagEx(VarnelHandle handle, int32_t tagType, const void* record) {
  if (!handle || !record) return kFalse;
  return Guard(kFalse, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    switch (tagType) {
      case model::ttAutomatic: {
        const auto& rec = *static_cast<const VarnelExtTagFull*>(record);
        // Tested before SetTag, so a kind outside the enum leaves the merged list unchanged.
        if (!TakesExtTagType(rec.ExtTagType)) return kFalse;
        const int index = tags.SetTag(In(rec.Name), RecordValue(rec.Value, rec.ValueSize));
        if (index < 0 || index >= tags.Count()) return kFalse;
        model::TTag& tag = *tags.Tags[index];
        tag.Language = In(rec.Language);
        tag.Description = In(rec.Description);
        tag.ExtTagType = static_cast<model::TExtTagType>(rec.ExtTagType);
        return kTrue;
      }
      case model::ttAPEv2:
      case model::ttFlac:
      case model::ttOpusVorbis:
      case model::ttWAV:
      case model::ttWMA: {
        const auto& rec = *static_cast<const VarnelExtTag*>(record);
        return SetTextFrameText(tags, tagType, In(rec.Name), RecordValue(rec.Value, rec.ValueSize)) ? kTrue : kFalse;
      }
      case model::ttID3v1: {
        const auto& rec = *static_cast<const VarnelExtTag*>(record);
        const int field = ID3v1FieldIndex(In(rec.Name));
        if (field < 0) return kFalse;
        SetID3v1Field(*tags.ID3v1Tag, field, RecordValue(rec.Value, rec.ValueSize));
        return kTrue;
      }
      case model::ttID3v2: {
        const auto& rec = *static_cast<const VarnelExtTagFull*>(record);
        id3::TID3v2Tag& t = *tags.ID3v2Tag;
        const String name = In(rec.Name);
        // Taken from the name and not from a frame, because the frame may not exist yet. The kind
        // is worked out before AddFrame is called.
        const int kind = InputKind(rec.ExtTagType, id3::ConvertString2FrameID(name));
        int index = t.FrameExists(name);
        if (index < 0) index = t.AddFrame(name);
        if (index < 0) return kFalse;
        return Bool(WriteID3v2Frame(t, index, kind, RecordValue(rec.Value, rec.ValueSize), In(rec.Language),
                                    In(rec.Description)));
      }
      case model::ttMP4: {
        const auto& rec = *static_cast<const VarnelExtTagMP4*>(record);
        // The size is passed as 0 because the MP4 rule looks only at the data type, which must fit
        // into 24 bits.
        if (!TakesItemFormat(model::ttMP4, rec.DataType, 0)) return kFalse;
        const String name = In(rec.Name);
        if (IsFreeformName(name) && !NamesFreeform(rec)) return kFalse;
        fmt::TMP4Atom* atom = FindMP4Item(*tags.MP4Tag, name, rec);
        if (!atom) {
          // An atom without a value would have nothing to hold its data type.
          if (!ValidMP4Kind(rec.ExtTagType)) return kFalse;
          atom = tags.MP4Tag->AddAtom(name);
        }
        if (!atom) return kFalse;
        WriteMP4Atom(*atom, rec, RecordValue(rec.Value, rec.ValueSize));
        return kTrue;
      }
      case model::ttMP4Xtra: {
        const auto& rec = *static_cast<const VarnelExtTagMP4*>(record);
        const String name = In(rec.Name);
        // Built before the lookup, so a value that cannot be converted neither creates an item nor
        // changes one.
        auto writer = XtraWriter(rec.DataType, RecordValue(rec.Value, rec.ValueSize));
        if (!writer) return kFalse;
        fmt::TMP4Xtra* xtra = tags.MP4Tag->FindAtomXtra(name);
        if (!xtra) xtra = tags.MP4Tag->AddXtra(name);
        if (!xtra) return kFalse;
        const bool stored = (*writer)(*xtra);
        // Set after the value, so that the caller's type is the one that stays. XtraWriter has
        // accepted only 8, 19, 21 or 72 by now, so the mask cuts nothing off.
        xtra->PropType = static_cast<uint16_t>(rec.DataType & 0xFFFF);
        return Bool(stored);
      }
    }
    return kFalse;
  });
}

int32_t Varnel_AddTag(VarnelHandle handle, const VarnelChar* nameText, const VarnelChar* valueText,
                      int32_t tagType) {
  if (!handle) return -1;
  return Guard(-1, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    const String name = In(nameText), value = In(valueText);
    // The answer is an index that the index-taking exports accept for the same type, or -1.
    // Position 0 is a success, so the result must not be tested as a truth value.
    switch (tagType) {
      case model::ttAutomatic: {
        model::TTag* tag = tags.Add(name);
        if (!tag) return -1;
        tag->Value = value;
        return tag->GetIndex();
      }
      case model::ttAPEv2: return AddApeValue(*tags.APEv2Tag, name, value);
      case model::ttFlac:
      case model::ttOpusVorbis:
      case model::ttWAV:
      case model::ttWMA: return AddTextFrame(tags, tagType, name, value);
      // ID3v1 has fixed fields, so adding overwrites the present value and returns the field's
      // number; an unknown name passes its -1 on.
      case model::ttID3v1: {
        const int field = ID3v1FieldIndex(name);
        if (field >= 0) SetID3v1Field(*tags.ID3v1Tag, field, value);
        return field;
      }
      case model::ttID3v2: {
        const int index = tags.ID3v2Tag->AddFrame(name);
        if (index < 0) return -1;
        tags.ID3v2Tag->SetUnicodeText(index, value);
        return index;
      }
      case model::ttMP4: {
        if (IsFreeformName(name)) return -1;
        fmt::TMP4Atom* atom = tags.MP4Tag->AddAtom(name);
        if (!atom) return -1;
        atom->SetAsText(value);
        return AtomIndex(*tags.MP4Tag, atom);
      }
      case model::ttMP4Xtra: {
        fmt::TMP4Xtra* xtra = tags.MP4Tag->AddXtra(name);
        if (!xtra) return -1;
        xtra->SetAsText(value);
        return static_cast<int32_t>(tags.MP4Tag->Xtras.size()) - 1;
      }
    }
    return -1;
  });
}

int32_t Varnel_AddTagEx(VarnelHandle handle, int32_t tagType, const void* record) {
  if (!handle || !record) return -1;
  return Guard(-1, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    switch (tagType) {
      case model::ttAutomatic: {
        const auto& rec = *static_cast<const VarnelExtTagFull*>(record);
        if (!TakesExtTagType(rec.ExtTagType)) return -1;
        model::TTag* tag = tags.Add(In(rec.Name));
        if (!tag) return -1;
        tag->Value = RecordValue(rec.Value, rec.ValueSize);
        tag->Language = In(rec.Language);
        tag->Description = In(rec.Description);
        tag->ExtTagType = static_cast<model::TExtTagType>(rec.ExtTagType);
        return tag->GetIndex();
      }
      case model::ttAPEv2: {
        const auto& rec = *static_cast<const VarnelExtTag*>(record);
        return AddApeValue(*tags.APEv2Tag, In(rec.Name), RecordValue(rec.Value, rec.ValueSize));
      }
      case model::ttFlac:
      case model::ttOpusVorbis:
      case model::ttWAV:
      case model::ttWMA: {
        const auto& rec = *static_cast<const VarnelExtTag*>(record);
        return AddTextFrame(tags, tagType, In(rec.Name), RecordValue(rec.Value, rec.ValueSize));
      }
      case model::ttID3v1: {
        const auto& rec = *static_cast<const VarnelExtTag*>(record);
        const int field = ID3v1FieldIndex(In(rec.Name));
        if (field >= 0) SetID3v1Field(*tags.ID3v1Tag, field, RecordValue(rec.Value, rec.ValueSize));
        return field;
      }
      case model::ttID3v2: {
        const auto& rec = *static_cast<const VarnelExtTagFull*>(record);
        id3::TID3v2Tag& t = *tags.ID3v2Tag;
        const String name = In(rec.Name);
        // The name decides the kind when the record leaves it open with 0. A frame is always added
        // here, even if one of that name exists, while Varnel_SetTagEx reuses the existing one.
        const int kind = InputKind(rec.ExtTagType, id3::ConvertString2FrameID(name));
        const int index = t.AddFrame(name);
        if (index < 0) return -1;
        WriteID3v2Frame(t, index, kind, RecordValue(rec.Value, rec.ValueSize), In(rec.Language),
                        In(rec.Description));
        return index;
      }
      case model::ttMP4: {
        const auto& rec = *static_cast<const VarnelExtTagMP4*>(record);
        // All tests come before AddAtom, so a refused record leaves no empty atom behind. The kind
        // must be 1 to 6 because a new atom has no earlier value to keep.
        if (!ValidMP4Kind(rec.ExtTagType) || !TakesItemFormat(model::ttMP4, rec.DataType, 0)) return -1;
        if (IsFreeformName(In(rec.Name)) && !NamesFreeform(rec)) return -1;
        fmt::TMP4Atom* atom = tags.MP4Tag->AddAtom(In(rec.Name));
        if (!atom) return -1;
        WriteMP4Atom(*atom, rec, RecordValue(rec.Value, rec.ValueSize));
        return AtomIndex(*tags.MP4Tag, atom);
      }
      case model::ttMP4Xtra: {
        const auto& rec = *static_cast<const VarnelExtTagMP4*>(record);
        auto writer = XtraWriter(rec.DataType, RecordValue(rec.Value, rec.ValueSize));
        if (!writer) return -1;
        fmt::TMP4Xtra* xtra = tags.MP4Tag->AddXtra(In(rec.Name));
        if (!xtra) return -1;
        (*writer)(*xtra);
        xtra->PropType = static_cast<uint16_t>(rec.DataType & 0xFFFF);
        return static_cast<int32_t>(tags.MP4Tag->Xtras.size()) - 1;
      }
    }
    return -1;
  });
}

int32_t Varnel_DeleteTag(VarnelHandle handle, const VarnelChar* nameText, int32_t tagType) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    const String name = In(nameText);
    switch (tagType) {
      case model::ttAutomatic: return Bool(tags.Delete(name));
      case model::ttAPEv2: return Bool(tags.APEv2Tag->DeleteFrameByName(name));
      case model::ttFlac: return Bool(tags.FlacTag->DeleteFrameByName(name));
      case model::ttID3v2: return Bool(tags.ID3v2Tag->DeleteFrame(std::u16string_view(name)));
      // The string view selects the overload that deletes by name; Varnel_DeleteTagByIndex calls
      // the same method with a number.
      case model::ttMP4: return Bool(tags.MP4Tag->DeleteAtom(std::u16string_view(name)));
      case model::ttOpusVorbis: return Bool(tags.OggVorbisAndOpusTag->DeleteFrameByName(name));
      case model::ttMP4Xtra: return Bool(tags.MP4Tag->DeleteXtra(std::u16string_view(name)));
      case model::ttWMA: {
        const int i = tags.WMATag->FrameExists(name);
        return Bool(i >= 0 && tags.WMATag->DeleteFrame(i));
      }
      // The field cannot be taken away, so deleting stores an empty text; for the track this also
      // sets the number to 0. The answer is true even if the field was empty already.
      case model::ttID3v1: {
        const int field = ID3v1FieldIndex(name);
        if (field < 0) return kFalse;
        SetID3v1Field(*tags.ID3v1Tag, field, String());
        return kTrue;
      }
      case model::ttWAV: {
        const TPseudo pseudo = FindPseudoName(name);
        // A post timer has its own clearing call, whose answer is passed on. The other
        // pseudo-fields are reset by writing an empty value, which empties texts and sets numbers
        // to 0.
        if (pseudo.Kind == TPseudoKind::PostTimer) return Bool(tags.WAVTag->CART->ClearPostTimer(pseudo.Entry));
        if (pseudo.Kind != TPseudoKind::None) {
          WritePseudo(*tags.WAVTag, pseudo, String());
          return kTrue;
        }
        return Bool(tags.WAVTag->DeleteFrameByName(name));
      }
    }
    return kFalse;
  });
}

int32_t Varnel_DeleteTagByIndex(VarnelHandle handle, int32_t index, int32_t tagType) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    switch (tagType) {
      case model::ttAutomatic: return Bool(tags.Delete(index));
      case model::ttAPEv2: {
        const auto entry = ApeEntryAt(*tags.APEv2Tag, index);
        if (!entry) return kFalse;
        // An item with a single value goes as a whole; from an item of several only this value is
        // cut, and the item stays. Either way the later entries move down by one, so a loop that
        // deletes several should run from the highest index.
        if (entry->Values == 1) return Bool(tags.APEv2Tag->DeleteFrame(entry->Frame));
        RemoveApeValue(*tags.APEv2Tag->Frames[size_t(entry->Frame)], entry->Range);
        return kTrue;
      }
      case model::ttFlac: return Bool(tags.FlacTag->DeleteFrame(index));
      case model::ttOpusVorbis: return Bool(tags.OggVorbisAndOpusTag->DeleteFrame(index));
      case model::ttWAV: return Bool(tags.WAVTag->DeleteFrame(index));
      case model::ttID3v2: return Bool(tags.ID3v2Tag->DeleteFrame(index));
      case model::ttMP4: return Bool(tags.MP4Tag->DeleteAtom(index));
      case model::ttMP4Xtra: return Bool(tags.MP4Tag->DeleteXtra(index));
      case model::ttWMA: return Bool(tags.WMATag->DeleteFrame(index));
      case model::ttID3v1:
        if (index < 0 || index > 6) return kFalse;
        SetID3v1Field(*tags.ID3v1Tag, index, String());
        return kTrue;
    }
    return kFalse;
  });
}

int32_t Varnel_SetTagData(VarnelHandle handle, int32_t index, int32_t tagType, VarnelTagData tagData) {
  if (!handle || index < 0) return kFalse;
  if (tagData.DataSize < 0 || (!tagData.Data && tagData.DataSize > 0)) return kFalse;
  // A format the item cannot take is refused before anything changes.
  if (!TakesItemFormat(tagType, tagData.DataType, tagData.DataSize)) return kFalse;
  return Guard(kFalse, [&]() -> int32_t {
    TTags& tags = *Tags(handle);
    // The position is put back to the start after the write. Size 0 leaves the item with an empty
    // stream.
    auto replace = [&](rtl::TMemoryStream& stream) {
      stream.Clear();
      if (tagData.DataSize > 0) stream.WriteBuffer(tagData.Data, tagData.DataSize);
      stream.Seek(0, rtl::soBeginning);
    };
    if (tagType == model::ttAPEv2) {
      fmt::TAPEv2Tag& t = *tags.APEv2Tag;
      const auto entry = ApeEntryAt(t, index);
      if (!entry) return kFalse;
      fmt::TAPEv2Frame& f = *t.Frames[size_t(entry->Frame)];
      const String name = In(tagData.Name);
      const auto format = static_cast<fmt::TAPEv2FrameFormat>(tagData.DataType);
      // With a single value the item belongs to this entry alone, so name and format can be
      // changed in place. With several values they are shared, and changing them would alter the
      // neighbouring entries too.
      if (entry->Values == 1) {
        replace(f.Stream);
        f.Name = name;
        f.Format = format;
      } else if (name == f.Name && format == f.Format) {
        ReplaceApeValue(f, entry->Range, tagData.Data, tagData.DataSize);  // one value of several
      } else {
        // Another name or kind: the value leaves its item and becomes an item of its own.
        fmt::TAPEv2Frame* own = t.AddFrame(name);
        // The new item is added before the value is cut out, so a refused name leaves the old item
        // complete. `f` stays valid when the list grows, because the list holds pointers to
        // frames. The value's entry number changes, since it now belongs to the new item.
        if (!own) return kFalse;
        RemoveApeValue(f, entry->Range);
        replace(own->Stream);
        own->Format = format;
      }
      return kTrue;
    }
    if (IsPlainList(tagType)) {
      auto item = ItemAt(tags, tagType, index);
      if (!item) return kFalse;
      replace(*item->Stream);
      *item->Name = In(tagData.Name);
      item->SetFormat(tagData.DataType);
      return kTrue;
    }
    switch (tagType) {
      case model::ttID3v2: {
        if (index >= tags.ID3v2Tag->FrameCount()) return kFalse;
        id3::TID3v2Frame& frame = *tags.ID3v2Tag->Frames[index];
        replace(*frame.Stream);
        // The name sets the frame's ID, and DataType is ignored. For MP4 and Xtra items below it
        // is the other way round: the type is stored and the name is not used.
        frame.ID = id3::ConvertString2FrameID(In(tagData.Name));
        return kTrue;
      }
      case model::ttMP4: {
        if (index >= tags.MP4Tag->Count()) return kFalse;
        fmt::TMP4AtomData* data = FirstData(*tags.MP4Tag->Atoms[index]);
        if (!data) return kFalse;
        replace(data->Data);
        data->DataType = static_cast<uint32_t>(tagData.DataType);
        return kTrue;
      }
      case model::ttMP4Xtra: {
        if (index >= static_cast<int>(tags.MP4Tag->Xtras.size())) return kFalse;
        fmt::TMP4Xtra& xtra = *tags.MP4Tag->Xtras[index];
        replace(xtra.Data);
        // Nothing is lost in the cast, because TakesItemFormat has limited the type to 0xFFFF.
        xtra.PropType = static_cast<uint16_t>(tagData.DataType);
        return kTrue;
      }
    }
    return kFalse;
  });
}

int32_t Varnel_SetCARTPostTimer(VarnelHandle handle, int32_t index, const VarnelChar* usage, uint32_t value) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&] {
    fmt::TCART_TIMER timer;
    timer.Usage = In(usage);
    // The usage ID is four 8-bit characters: a longer or wider one would be cut.
    if (timer.Usage.size() > 4) return kFalse;
    // The length test comes first and limits this loop to four characters. A null usage is an
    // empty text, which passes both tests.
    for (char16_t ch : timer.Usage)
      if (ch > 0xFF) return kFalse;
    timer.Value = value;
    // The timer number is not tested here; SetPostTimer judges it, and its answer becomes the
    // result.
    return Bool(Tags(handle)->WAVTag->CART->SetPostTimer(index, timer));
  });
}

int32_t Varnel_ClearCARTPostTimer(VarnelHandle handle, int32_t index) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&] { return Bool(Tags(handle)->WAVTag->CART->ClearPostTimer(index)); });
}

}  // extern "C"
