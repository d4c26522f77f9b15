// Finding, reading, changing and deleting items by atom name; media kind, track and disc numbers,
// genre, store country, lists of values, freeform items and their bridge to Xtra properties.
#include <algorithm>
#include <cmath>

#include "tags/formats/Mp4Tags.hpp"
#include "tags/id3/Id3v1Tags.hpp"

namespace tags::formats {

using namespace rtl;

namespace {

const TAtomName kstik = {'s', 't', 'i', 'k'};
const TAtomName ktrkn = {'t', 'r', 'k', 'n'};
const TAtomName kdisk = {'d', 'i', 's', 'k'};
const TAtomName kgnre = {'g', 'n', 'r', 'e'};
// The first byte is 0xA9, which is outside ASCII, so it is given as a number. Names are compared
// as four raw bytes.
const TAtomName kgen = {0xA9, 'g', 'e', 'n'};
const TAtomName ksfID = {'s', 'f', 'I', 'D'};
const TAtomName kcovr = {'c', 'o', 'v', 'r'};
const TAtomName kfreeform = {'-', '-', '-', '-'};

// One media kind as number and text. The text is matched exactly, letter case included, when a
// kind is written.
struct MediaKind {
  uint16_t value;
  std::u16string_view text;
};
// Value 0 is read as "Movie" too; writing "Movie" gives 9.
constexpr MediaKind kMediaKinds[] = {{1, u"Music"},   {2, u"Audiobook"}, {6, u"Music Video"}, {9, u"Movie"},
                                     {10, u"TV Show"}, {11, u"Booklet"}, {14, u"Ringtone"}};

// One store number and its country. Reading searches by `id`, writing by `country`, so both must
// stay unique in the table.
struct StoreFront {
  uint32_t id;
  std::u16string_view country;
};
constexpr StoreFront kStoreFronts[] = {
    {143441, u"United States"}, {143442, u"France"},      {143443, u"Germany"},     {143444, u"United Kingdom"},
    {143445, u"Austria"},       {143446, u"Belgium"},     {143447, u"Finland"},     {143448, u"Greece"},
    {143449, u"Ireland"},       {143450, u"Italy"},       {143451, u"Luxembourg"},  {143452, u"Netherlands"},
    {143453, u"Portugal"},      {143454, u"Spain"},       {143455, u"Canada"},      {143456, u"Sweden"},
    {143457, u"Norway"},        {143458, u"Denmark"},     {143459, u"Switzerland"}, {143460, u"Australia"},
    {143461, u"New Zealand"},   {143462, u"Japan"}};

// How a value passes between a freeform item and its Xtra property. Text goes over as it is, GUID
// text is parsed before it is written, and Rating is rescaled between 0-255 on the freeform side
// and 0-99 on the Xtra side.
enum class XtraKind { Text, GUID, Rating };
// Ties up to two freeform names to one Xtra property. A row with a single name leaves the second
// entry empty.
struct XtraBridge {
  std::u16string_view common[2];
  std::u16string_view xtra;
  XtraKind kind;
};
// GetCommon and SetCommon run through the whole table without stopping at a match, so a freeform
// name should stand in one row only: with two, the later row would decide the result.
constexpr XtraBridge kXtraBridge[] = {
    {{u"RATING", u"SharedUserRating"}, u"WM/SharedUserRating", XtraKind::Rating},
    {{u"AuthorURL", {}}, u"WM/AuthorURL", XtraKind::Text},
    {{u"PromotionURL", {}}, u"WM/PromotionURL", XtraKind::Text},
    {{u"SubTitle", {}}, u"WM/SubTitle", XtraKind::Text},
    {{u"Category", {}}, u"WM/Category", XtraKind::Text},
    {{u"Producer", {}}, u"WM/Producer", XtraKind::Text},
    {{u"EncodedBy", {}}, u"WM/EncodedBy", XtraKind::Text},
    {{u"Conductor", {}}, u"WM/Conductor", XtraKind::Text},
    {{u"ParentalRating", {}}, u"WM/ParentalRating", XtraKind::Text},
    {{u"Writer", u"WRITTEN_BY"}, u"WM/Writer", XtraKind::Text},
    {{u"Director", u"DIRECTED_BY"}, u"WM/Director", XtraKind::Text},
    {{u"Publisher", {}}, u"WM/Publisher", XtraKind::Text},
    {{u"Mood", {}}, u"WM/Mood", XtraKind::Text},
    {{u"ContentDistributor", u"DISTRIBUTED_BY"}, u"WM/ContentDistributor", XtraKind::Text},
    {{u"InitialKey", u"KEY"}, u"WM/InitialKey", XtraKind::Text},
    {{u"Period", {}}, u"WM/Period", XtraKind::Text},
    {{u"PartOfSet", {}}, u"WM/PartOfSet", XtraKind::Text},
    {{u"MediaClassPrimaryID", {}}, u"WM/MediaClassPrimaryID", XtraKind::GUID},
    {{u"MediaClassSecondaryID", {}}, u"WM/MediaClassSecondaryID", XtraKind::GUID},
    {{u"WMContentID", {}}, u"WM/WMContentID", XtraKind::GUID},
    {{u"WMCollectionID", {}}, u"WM/WMCollectionID", XtraKind::GUID},
    {{u"WMCollectionGroupID", {}}, u"WM/WMCollectionGroupID", XtraKind::GUID},
};

bool BridgeMatches(const XtraBridge& row, std::u16string_view name) {
  // An empty second entry is skipped, or an empty `name` would match every row that has just one
  // name.
  for (auto c : row.common)
    if (!c.empty() && SameText(c, name)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Generic item operations.
TMP4Atom* TMP4Tag::FindAtom(const TAtomName& AtomName) {
  // The first match in list order wins. The pointer still belongs to `Atoms` and is dead once that
  // item is deleted.
  for (auto& a : Atoms)
    if (a->ID == AtomName) return a.get();
  return nullptr;
}

// Freeform items share one atom name, so they are told apart by name and mean together; both must
// match. The mean alone, or the name alone, is not enough.
TMP4Atom* TMP4Tag::FindAtomCommon(const TAtomName& AtomName, std::u16string_view _name, std::u16string_view _mean) {
  for (auto& a : Atoms) {
    if (a->ID != AtomName) continue;
    // Declared inside the loop so that each item starts with empty strings and takes nothing over
    // from the one before.
    String n, m;
    a->GetAsCommonText(n, m);
    if (SameText(n, _name) && SameText(m, _mean)) return a.get();
  }
  return nullptr;
}

// Items behind the deleted one move down by one, so indexes taken earlier no longer hold for them.
bool TMP4Tag::DeleteAtom(int Index) {
  if (Index < 0 || Index >= Count()) return false;
  Atoms.erase(Atoms.begin() + Index);
  return true;
}

// Deletes just the first item of that name; DeleteAllAtoms takes the rest too. False means there
// was none.
bool TMP4Tag::DeleteAtom(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? DeleteAtom(a->GetIndex()) : false;
}

bool TMP4Tag::DeleteAtomCommon(const TAtomName& AtomName, std::u16string_view _name, std::u16string_view _mean) {
  TMP4Atom* a = FindAtomCommon(AtomName, _name, _mean);
  return a ? DeleteAtom(a->GetIndex()) : false;
}

bool TMP4Tag::DeleteAllAtoms(const TAtomName& AtomName) {
  bool any = false;
  // Runs from the end because an erase shifts only the items behind it, which have been visited
  // already. Going forwards, the second of two neighbours with the same name would slip into the
  // freed index and be passed over.
  for (int i = Count() - 1; i >= 0; --i) {
    if (Atoms[static_cast<size_t>(i)]->ID == AtomName) {
      DeleteAtom(i);
      any = true;
    }
  }
  return any;
}

// Counts what the first "covr" atom holds, not the number of "covr" atoms.
int TMP4Tag::CoverArtCount() {
  TMP4Atom* a = FindAtom(kcovr);
  return a ? a->Count() : 0;
}

String TMP4Tag::GetText(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsText() : String();
}

// The result tells a missing item from a stored 0; `Value` is 0 in both cases.
bool TMP4Tag::GetInteger(const TAtomName& AtomName, uint64_t& Value) {
  Value = 0;
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsInteger(Value) : false;
}

// This getter and its 16 and 32 bit forms return 0 for a missing item as well as for a stored 0.
// Use GetInteger where the difference matters.
uint8_t TMP4Tag::GetInteger8(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsInteger8() : 0;
}

uint16_t TMP4Tag::GetInteger16(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsInteger16() : 0;
}

uint32_t TMP4Tag::GetInteger32(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsInteger32() : 0;
}

bool TMP4Tag::GetInteger48(const TAtomName& AtomName, uint32_t& LowDWord, uint16_t& HiWord, uint64_t& Value) {
  // The outputs are cleared before the search, so a caller may ignore the result when the item is
  // missing, as NumberPair does.
  LowDWord = 0;
  HiWord = 0;
  Value = 0;
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsInteger48(LowDWord, HiWord, Value) : false;
}

bool TMP4Tag::GetInteger64(const TAtomName& AtomName, uint32_t& LowDWord, uint32_t& HiDWord, uint64_t& Value) {
  LowDWord = 0;
  HiDWord = 0;
  Value = 0;
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsInteger64(LowDWord, HiDWord, Value) : false;
}

bool TMP4Tag::GetBool(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsBool() : false;
}

// Without the item `List` keeps its old content, unlike in GetMultipleValuesMultipleAtoms, which
// clears it first.
bool TMP4Tag::GetList(const TAtomName& AtomName, TStrings& List) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsList(List) : false;
}

bool TMP4Tag::SetText(const TAtomName& AtomName, std::u16string_view Text) {
  // Empty text means delete, and succeeds even when there was no such item. Only the first item of
  // the name goes, so a further one would then be found by GetText.
  if (Text.empty()) {
    DeleteAtom(AtomName);
    return true;
  }
  TMP4Atom* a = FindAtom(AtomName);
  if (!a) a = AddAtom(AtomName);
  return a && a->SetAsText(Text);
}

namespace {
// Finds the first item of a name or adds one, then applies `set` to it.
template <class F>
bool SetOn(TMP4Tag& tag, const TAtomName& name, F set) {
  TMP4Atom* a = tag.FindAtom(name);
  if (!a) a = tag.AddAtom(name);
  return a && set(*a);
}
}  // namespace

// The typed setters have no value that deletes: 0 or false is handed to the item like any other
// number, unlike empty text in SetText.
bool TMP4Tag::SetInteger8(const TAtomName& n, uint8_t v) {
  return SetOn(*this, n, [&](TMP4Atom& a) { return a.SetAsInteger8(v); });
}
bool TMP4Tag::SetInteger16(const TAtomName& n, uint16_t v) {
  return SetOn(*this, n, [&](TMP4Atom& a) { return a.SetAsInteger16(v); });
}
bool TMP4Tag::SetInteger32(const TAtomName& n, uint32_t v) {
  return SetOn(*this, n, [&](TMP4Atom& a) { return a.SetAsInteger32(v); });
}
bool TMP4Tag::SetInteger48(const TAtomName& n, uint64_t v) {
  return SetOn(*this, n, [&](TMP4Atom& a) { return a.SetAsInteger48(v); });
}
// `lo` comes first in the call although it is the rear part of the value: `hi` fills bytes 0-1 and
// `lo` bytes 2-5.
bool TMP4Tag::SetInteger48(const TAtomName& n, uint32_t lo, uint16_t hi) {
  return SetOn(*this, n, [&](TMP4Atom& a) { return a.SetAsInteger48(lo, hi); });
}
bool TMP4Tag::SetInteger64(const TAtomName& n, uint64_t v) {
  return SetOn(*this, n, [&](TMP4Atom& a) { return a.SetAsInteger64(v); });
}
bool TMP4Tag::SetInteger64(const TAtomName& n, uint32_t lo, uint32_t hi) {
  return SetOn(*this, n, [&](TMP4Atom& a) { return a.SetAsInteger64(lo, hi); });
}
bool TMP4Tag::SetBool(const TAtomName& n, bool v) {
  return SetOn(*this, n, [&](TMP4Atom& a) { return a.SetAsBool(v); });
}
bool TMP4Tag::SetList(const TAtomName& n, const TStrings& l) {
  return SetOn(*this, n, [&](TMP4Atom& a) { return a.SetAsList(l); });
}

// ---------------------------------------------------------------------------------------------
// Multiple values.
bool TMP4Tag::GetMultipleValuesMultipleAtoms(const TAtomName& AtomName, TStrings& List) {
  // Cleared first, so the list holds this tag's values alone. An item with empty text still adds
  // an entry.
  List.Clear();
  for (auto& a : Atoms)
    if (a->ID == AtomName) List.Add(a->GetAsText());
  return List.Count() > 0;
}

void TMP4Tag::SetMultipleValuesMultipleAtoms(const TAtomName& AtomName, const TStrings& List) {
  // The old items go first, so a shorter list leaves no old values over, and an empty list removes
  // the name altogether.
  DeleteAllAtoms(AtomName);
  for (int i = 0; i < List.Count(); ++i) {
    TMP4Atom* a = AddAtom(AtomName);
    if (a) a->SetAsText(List[i]);
  }
}

// Puts all values into one item: "A" and "B" become "A, B". The separator is not escaped, so a
// value that contains ", " can't be told from two values afterwards.
void TMP4Tag::SetMultipleValuesCommaSeparated(const TAtomName& AtomName, const TStrings& List) {
  DeleteAllAtoms(AtomName);
  String joined;
  for (int i = 0; i < List.Count(); ++i) {
    if (i > 0) joined += u", ";
    joined += List[i];
  }
  TMP4Atom* a = AddAtom(AtomName);
  if (a) a->SetAsText(joined);
}

// ---------------------------------------------------------------------------------------------
// Freeform items and the Xtra bridge.
String TMP4Tag::GetCommon(std::u16string_view _name, std::u16string_view _mean) {
  // The freeform item is read first and is final only if it has priority and isn't empty.
  // Otherwise, in the two parsing modes, a non-empty Xtra property replaces it, and an empty one
  // leaves it standing.
  String result;
  if (TMP4Atom* a = FindAtomCommon(kfreeform, _name, _mean)) result = a->GetAsText();
  if (XtraPriority == mp4epCommonHasPriority && !result.empty()) return result;
  if (XtraUsageConversion == mp4eucParse || XtraUsageConversion == mp4eucParseAndWrite) {
    String xtra;
    for (const auto& row : kXtraBridge) {
      if (!BridgeMatches(row, _name)) continue;
      xtra = GetTextXtra(row.xtra);
      if (row.kind == XtraKind::Rating && !xtra.empty()) {
        const int64_t n = StrToInt64Def(xtra, 0);
        // Scales 0-99 up to 0-255 and cuts the fraction: 99 gives 255, and 50 gives 128 (128.78
        // before the cut). Text that is no number counts as 0.
        xtra = IntToStr(Trunc(double(n) / 99.0 * 255.0));
      }
    }
    if (!xtra.empty()) result = xtra;
  }
  return result;
}

bool TMP4Tag::SetCommon(std::u16string_view _name, std::u16string_view _mean, std::u16string_view Value) {
  bool result = false;
  // Deleting succeeds even if there was no such item. The method goes on from here, so that the
  // bridged Xtra property can be removed too.
  if (Value.empty()) {
    DeleteAtomCommon(kfreeform, _name, _mean);
    result = true;
  }
  bool xtraResult = false;
  if (XtraUsageConversion == mp4eucWrite || XtraUsageConversion == mp4eucParseAndWrite ||
      XtraUsageConversion == mp4eucWriteJustXtra) {
    for (const auto& row : kXtraBridge) {
      if (!BridgeMatches(row, _name)) continue;
      switch (row.kind) {
        case XtraKind::Text:
          xtraResult = SetTextXtra(row.xtra, Value);
          break;
        case XtraKind::GUID:
          // An empty value removes the property, as for texts; any other text must be a GUID.
          xtraResult = Value.empty() ? DeleteXtra(row.xtra) : SetGUIDXtra(row.xtra, StringToGUID(Value));
          break;
        case XtraKind::Rating: {
          std::u16string_view v = Value;
          // Only what follows the first "=" is read as the rating, so "x=128" gives 128; text
          // without "=" is taken whole.
          const auto eq = v.find(u'=');
          if (eq != std::u16string_view::npos) v = v.substr(eq + 1);
          int64_t n = 0;
          // The reverse of the scaling in GetCommon: 255 gives 99, and 128 gives 49 (49.69 before
          // the cut). A negative number or other text leaves the property alone and `xtraResult`
          // false.
          if (TryStrToInt64(v, n) && n >= 0) xtraResult = SetIntegerXtra(row.xtra, Trunc(double(n) / 255.0 * 99.0));
          break;
        }
      }
    }
  }
  // In the Xtra-only mode the freeform item is skipped only when the property was really written.
  // A name without a bridge row, or a value the property did not take, is still stored as a
  // freeform item below.
  if (XtraUsageConversion == mp4eucWriteJustXtra && xtraResult) return true;
  // An empty value has already had its item deleted; going on would add an empty one again.
  if (Value.empty()) return result;
  TMP4Atom* a = FindAtomCommon(kfreeform, _name, _mean);
  if (!a) a = AddAtom(kfreeform);
  return a && a->SetAsCommonText(_name, _mean, Value);
}

// ---------------------------------------------------------------------------------------------
// Conversions.
String MediaTypeToStr(uint32_t Value) {
  if (Value == 0) return u"Movie";
  for (const auto& k : kMediaKinds)
    if (k.value == Value) return String(k.text);
  // An unknown number gives empty text, the same as GetMediaType gives for a missing item.
  return String();
}

String TMP4Tag::GetMediaType() {
  // Taggers store the media kind in one byte (iTunes, mutagen, AtomicParsley) or in two: the value
  // is read at the size it has.
  uint64_t v = 0;
  // The early return matters: `v` would stay 0 without the item, and 0 reads as "Movie".
  if (!GetInteger(kstik, v)) return String();
  return MediaTypeToStr(static_cast<uint32_t>(v));
}

// Text that isn't in the table, empty text included, returns false and leaves the stored kind as
// it was.
bool TMP4Tag::SetMediaType(std::u16string_view Media) {
  for (const auto& k : kMediaKinds)
    if (k.text == Media) return SetInteger16(kstik, k.value);
  return false;
}

namespace {

// Bytes 2-5 of a "trkn" or "disk" atom's value: the number in the upper half, the total in the
// lower; 0 without the atom.
uint32_t NumberPair(TMP4Tag& tag, const TAtomName& name) {
  uint32_t lo;
  uint16_t hi;
  uint64_t v;
  // The result can be ignored since GetInteger48 clears its outputs before it looks for the atom.
  // Track 3 of 12 gives `lo` = 0x0003000C.
  tag.GetInteger48(name, lo, hi, v);
  return lo;
}

}  // namespace

// The shift brings the upper half down; GetTotalTracks lets its cast drop that half instead. For
// 0x0003000C they return 3 and 12.
uint16_t TMP4Tag::GetTrack() { return static_cast<uint16_t>(NumberPair(*this, ktrkn) >> 16); }

uint16_t TMP4Tag::GetTotalTracks() { return static_cast<uint16_t>(NumberPair(*this, ktrkn)); }

uint16_t TMP4Tag::GetDisc() { return static_cast<uint16_t>(NumberPair(*this, kdisk) >> 16); }

uint16_t TMP4Tag::GetTotalDiscs() { return static_cast<uint16_t>(NumberPair(*this, kdisk)); }

bool TMP4Tag::SetTrack(uint16_t Track, uint16_t TotalTracks) {
  // Both numbers must be 0 to delete the item; a track without a total, or a total without a
  // track, is stored.
  if (Track == 0 && TotalTracks == 0) {
    DeleteAtom(ktrkn);
    return true;
  }
  // Eight bytes with the track in bytes 2-3 and the total in bytes 4-5; the last two stay 0. Track
  // 3 of 12 is 00 00 00 03 00 0C 00 00, so NumberPair finds both in bytes 2-5.
  return SetInteger64(ktrkn, uint32_t(TotalTracks) << 16, uint32_t(Track));
}

bool TMP4Tag::SetDisc(uint16_t Disc, uint16_t TotalDiscs) {
  if (Disc == 0 && TotalDiscs == 0) {
    DeleteAtom(kdisk);
    return true;
  }
  // Six bytes, without the two trailing zeros of a track: disc 1 of 2 is 00 00 00 01 00 02. The
  // numbers stand in bytes 2-5 as for tracks, so NumberPair serves both.
  return SetInteger48(kdisk, (uint32_t(Disc) << 16) + TotalDiscs, uint16_t(0));
}

String MP4GenreName(int n) {
  // Genre numbers in the atom start at 1 and the ID3 list at 0, so 1 names the first entry. 0,
  // which also stands for a missing atom, gives empty text.
  if (n < 1 || n > id3::ID3GenreCount) return String();
  return String(id3::ID3Genres[static_cast<size_t>(n - 1)]);
}

// The inverse of MP4GenreName: returns the number counted from 1, or -1 for a genre not in the
// list.
int GenreToIndex(std::u16string_view Genre) {
  for (int n = 1; n <= id3::ID3GenreCount; ++n)
    if (SameText(id3::ID3Genres[static_cast<size_t>(n - 1)], Genre)) return n;
  return -1;
}

String TMP4Tag::GetGenre() {
  const String name = MP4GenreName(GetInteger16(kgnre));
  // The numbered genre wins; the text item is used when the number is missing or outside the list.
  return name.empty() ? GetText(kgen) : name;
}

bool TMP4Tag::SetGenre(std::u16string_view Genre) {
  // Both forms are removed before one is written. GetGenre prefers the number, so an old "gnre"
  // left behind would hide a new genre stored as text.
  DeleteAllAtoms(kgnre);
  DeleteAllAtoms(kgen);
  if (Genre.empty()) return true;
  const int n = GenreToIndex(Genre);
  if (n == -1) return SetText(kgen, Genre);
  return SetInteger16(kgnre, static_cast<uint16_t>(n));
}

String TMP4Tag::GetPurchaseCountry() {
  uint64_t v = 0;
  if (!GetInteger(ksfID, v)) return String();
  const auto id = static_cast<uint32_t>(v);
  for (const auto& s : kStoreFronts)
    if (s.id == id) return String(s.country);
  // An unknown store comes back as its decimal number, which SetPurchaseCountry accepts again. 0
  // counts as no country.
  return id == 0 ? String() : UIntToStr(id);
}

bool TMP4Tag::SetPurchaseCountry(std::u16string_view Country) {
  uint32_t id = 0;
  bool known = false;
  for (const auto& s : kStoreFronts) {
    if (s.country == Country) {
      id = s.id;
      known = true;
      break;
    }
  }
  if (!known) {
    int64_t v = 0;
    // Text that is neither a listed country nor a number stores 0, which GetPurchaseCountry reads
    // as empty; the item itself is not deleted.
    id = TryStrToInt64(Country, v) ? static_cast<uint32_t>(v) : 0;
  }
  return SetInteger32(ksfID, id);
}

// ---------------------------------------------------------------------------------------------
bool TMP4Tag::Assign(const TMP4Tag* MP4Tag) {
  // Clearing comes first, so a null source leaves an empty tag and still counts as success. The
  // source must be another object, or it would be emptied before it is copied.
  Clear();
  if (!MP4Tag) return true;
  FileName = MP4Tag->FileName;
  FLoaded = MP4Tag->FLoaded;
  // SaveToFile and SaveToStream ask the guard whether they may write, so the copy is held to the
  // same check as its source.
  LoadGuard = MP4Tag->LoadGuard;
  Version = MP4Tag->Version;
  Flags = MP4Tag->Flags;
  PaddingToWrite = MP4Tag->PaddingToWrite;
  // Each item gets an object of its own, filled by its Assign, so several items with one name all
  // come across and the two tags share none.
  for (const auto& src : MP4Tag->Atoms) {
    TMP4Atom* a = AddAtom(src->ID);
    if (a) a->Assign(src.get());
  }
  for (const auto& src : MP4Tag->Xtras) AddXtra(src->Name)->Assign(src.get());
  return true;
}

}  // namespace tags::formats
