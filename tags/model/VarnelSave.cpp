// Saving: each saver copies the common fields and pictures into its format's reader, on top of the
// native tag that loading left there, and lets the reader write the file or stream.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelBroadcast.hpp"
#include "tags/model/VarnelSaveEngine.hpp"

namespace tags::model {

using rtl::SameText;

namespace {

bool IsTrackName(const String& name) { return SameText(name, u"TRACKNUMBER") || SameText(name, u"TRACK"); }
bool IsDiscName(const String& name) { return SameText(name, u"DISCNUMBER") || SameText(name, u"DISC"); }
bool IsListName(const String& name) { return SameText(name, u"TIPL") || SameText(name, u"TMCL"); }
bool StartsWithBinary(const String& value) { return value.compare(0, 6, u"BINARY") == 0; }

// The file or its temporary copy could not be created or written.
constexpr VarnelResultCode kWritingFailed = 7;
// Another saver changed the loaded file since the load: saving this object's fields would undo its
// changes.
constexpr VarnelResultCode kChangedSinceLoad = 14;
constexpr VarnelResultCode kCannotOpen = 5;

constexpr const char16_t* kITunesMean = u"com.apple.iTunes";
constexpr int64_t kMP4MemoryLimit = 262144000;

// The role=name lines of a list field.
rtl::TStringList ListOf(const String& value) {
  rtl::TStringList list;
  list.SetText(value);
  return list;
}

// The common fields by name (letter case aside, as SameText compares), in list order: a saver asks for
// the fields of a name once per field, and going through the whole list each time would cost N² for
// a tag of N fields.
class TFieldsByName {
public:
  explicit TFieldsByName(const std::vector<std::unique_ptr<TTag>>& fields) {
    for (const auto& f : fields) FNamed[rtl::UpperCase(f->Name)].push_back(f.get());
  }
  const std::vector<const TTag*>& Of(const String& name) const {
    static const std::vector<const TTag*> kNone;
    const auto it = FNamed.find(rtl::UpperCase(name));
    return it == FNamed.end() ? kNone : it->second;
  }
  int Count(const String& name) const { return int(Of(name).size()); }
  // As TTags::FieldValues.
  std::vector<String> Values(const String& name) const {
    std::vector<String> values;
    for (const TTag* f : Of(name)) values.push_back(f->Value);
    return values;
  }
  // As TTags::GetMultipleList: the values, each once (letter case aside).
  void MultipleList(const String& name, rtl::TStrings& list) const {
    list.Clear();
    std::unordered_set<String> seen;
    for (const TTag* f : Of(name))
      if (seen.insert(rtl::UpperCase(f->Value)).second) list.Add(f->Value);
  }

private:
  std::unordered_map<String, std::vector<const TTag*>> FNamed;
};

// The comment-shaped frames (COMM, USLT) of the fields named `name`: one frame per language and
// description, as a tag holds them ("iTunNORM", a German comment, the plain one...). Each field sets
// the frame of its language and description (of two fields with the same pair the first counts);
// a frame whose text did not change is left as it stands, a frame that no field names any more is
// deleted, and a pair the tag did not hold gets a new frame (language "eng" unless the field gives
// one of three letters).
void WriteID3v2CommentFrames(id3::TID3v2Tag& t, const String& frameID, const String& name,
                             const std::vector<std::unique_ptr<TTag>>& fields) {
  struct TWanted {
    const TTag* Field;
    bool Written = false;
  };
  std::vector<TWanted> wanted;
  auto samePair = [](const String& language, const String& description, const TTag& f) {
    return language == f.Language && description == f.Description;
  };
  for (const auto& f : fields) {
    if (!SameText(f->Name, name) || f->ExtTagType != ettUnknown) continue;  // not TXXX/WXXX values
    bool seen = false;
    for (const TWanted& w : wanted) seen = seen || samePair(f->Language, f->Description, *w.Field);
    if (!seen) wanted.push_back({f.get()});
  }
  std::vector<int> unnamed;
  for (int i = 0; i < t.FrameCount(); ++i) {
    if (!id3::IsSameFrameID(t.Frames[size_t(i)]->ID, frameID)) continue;
    id3::TLanguageID language{};
    String description;
    const String text = t.GetUnicodeContent(i, language, description);
    const String languageText = id3::LanguageIDtoString(language);
    TWanted* match = nullptr;
    for (TWanted& w : wanted)
      if (!match && !w.Written && samePair(languageText, description, *w.Field)) match = &w;
    if (!match) {
      unnamed.push_back(i);
      continue;
    }
    match->Written = true;
    if (text != match->Field->Value) t.SetUnicodeContent(i, match->Field->Value, language, description);
  }
  for (auto i = unnamed.rbegin(); i != unnamed.rend(); ++i) t.DeleteFrame(*i);
  for (const TWanted& w : wanted) {
    if (w.Written) continue;
    const TTag& f = *w.Field;
    const id3::TLanguageID language = id3::StringToLanguageID(f.Language.size() == 3 ? f.Language : u"eng");
    t.SetUnicodeContent(t.AddFrame(std::u16string_view(frameID)), f.Value, language, f.Description);
  }
}

// Writes an integer item through `set` and then gives its first data atom back the width and data
// type (0 or 21) the item had, when the new value fits: players read "stik", "rtng" and the like at
// the width they were written with (a two-byte "stik" 00 01 reads as 0 to them).
template <class TSet>
void SetIntegerKeepingForm(formats::TMP4Tag& t, const String& atom, TSet set) {
  uint32_t type = 0;
  int64_t width = 0;
  auto first = [&]() -> formats::TMP4AtomData* {
    formats::TMP4Atom* a = t.FindAtom(std::u16string_view(atom));
    return a && !a->Datas.empty() ? a->Datas.front().get() : nullptr;
  };
  if (formats::TMP4AtomData* d = first(); d && (d->DataType == 0 || d->DataType == 21)) {
    type = d->DataType;
    width = d->Data.Size();
  }
  set();
  if (width != 1 && width != 2 && width != 4 && width != 8) return;
  formats::TMP4AtomData* d = first();
  uint64_t value = 0;
  if (!d || !d->GetAsInteger(value) || (width < 8 && value >> (8 * width) != 0)) return;
  uint8_t bytes[8];
  for (int64_t i = 0; i < width; ++i) bytes[i] = uint8_t(value >> (8 * (width - 1 - i)));
  d->Data.Clear();
  d->Data.WriteBuffer(bytes, width);
  d->Data.SetPosition(0);
  d->DataType = type;
}

// The data type of a picture in a "covr" item by what the picture is; JPEG for anything else.
uint32_t CoverDataType(TTagPictureFormat format) {
  switch (format) {
    case tpfPNG: return 14;
    case tpfBMP: return 27;
    case tpfGIF: return 12;
    default: return 13;
  }
}

// A picture's record for the FLAC PICTURE block and the Ogg picture comment (same field names).
template <class TInfo>
TInfo PictureInfoOf(TCoverArt& c) {
  TInfo info;
  info.PictureType = c.CoverType;
  info.MIMEType = c.MIMEType;
  info.Description = c.Description;
  info.Width = c.Width;
  info.Height = c.Height;
  info.ColorDepth = c.ColorDepth;
  info.NoOfColors = c.NoOfColors;
  info.SizeOfPictureData = uint32_t(c.Stream.Size());
  c.Stream.SetPosition(0);
  return info;
}

// The text a native item gives the common list when it is loaded: a list item's role=name lines,
// else its text.
template <class TItem>
String LoadedText(TItem& item, const String& name) {
  if (!IsListName(name)) return item.GetAsText();
  rtl::TStringList list;
  item.GetAsList(list);
  return list.Text();
}

// Writes the common fields into a format's native items (APEv2 items, Vorbis comments) so that an
// item no field changed stays as it was read: its key, its bytes and its place. For each field
// name, the items of that name (letter case aside) are compared with the fields' values in order;
// when they differ, the items are given the new values in their places, items left over go, and
// values beyond them are added behind the last one (or at the end). `add(name)` appends an item
// (null when the format refuses the key); `erase(i)` removes one. Fields for which `skip` holds
// are not written and leave the items of their name alone.
//
// With `joinValues` (APEv2), several values of one name go into one item, separated by zero bytes,
// unless the file already held them as items of their own.
//
// TRACKNUMBER (TRACK) and its total: when the field was read from an item holding number/total
// (with `totalInTrackItem`, from any "Track" item of a tag without a total item of its own, since
// APEv2 taggers keep the total there), the number is written back into that item as number/total,
// and TOTALTRACKS becomes an item of its own only when the tag already had one.
template <class TItem, class TAdd, class TErase, class TSkip>
void WriteFieldsIntoItems(TTags& tags, std::vector<std::unique_ptr<TItem>>& items, TAdd add, TErase erase,
                          TSkip skip, bool totalInTrackItem, bool joinValues) {
  const auto& fields = tags.Tags;
  bool trackField = false;
  for (const auto& f : fields) trackField = trackField || (!skip(*f) && IsTrackName(f->Name));
  bool totalItem = false;
  for (auto& item : items) totalItem = totalItem || SameText(item->Name, u"TOTALTRACKS");
  bool combined = false;
  for (auto& item : items) {
    if (IsTrackName(item->Name))
      combined = combined || (totalInTrackItem && !totalItem && SameText(item->Name, u"TRACK")) ||
                 item->GetAsText().find(u'/') != String::npos;
  }
  combined = combined && trackField;
  const String total = tags.GetTag(u"TOTALTRACKS");
  // The group of a name: its own name letter case aside, or both track names together when the
  // track number is written with its total. Fields and items are sorted into their groups once, so
  // that a tag of many fields is not searched through for each of them.
  auto groupOf = [&](const String& name) {
    if (combined && IsTrackName(name)) return String(u"T");
    String key = rtl::UpperCase(name);
    key.push_back(u'N');  // no name's key is the track group's
    return key;
  };
  auto written = [&](const TTag& f) {
    return !skip(f) && !(combined && !totalItem && SameText(f.Name, u"TOTALTRACKS"));
  };
  struct TGroup {
    std::vector<const TTag*> Fields;
    std::vector<TItem*> Items;  // as they stand in `items`, in order
  };
  std::unordered_map<String, TGroup> groups;
  std::vector<TGroup*> order;  // by the first field of each group
  for (const auto& f : fields) {
    if (!written(*f)) continue;
    TGroup& group = groups[groupOf(f->Name)];
    if (group.Fields.empty()) order.push_back(&group);
    group.Fields.push_back(f.get());
  }
  for (auto& item : items) {
    auto it = groups.find(groupOf(item->Name));
    if (it != groups.end()) it->second.Items.push_back(item.get());
  }
  // Where each item stands; found again only after items moved.
  std::unordered_map<const TItem*, size_t> places;
  bool placesValid = false;
  for (TGroup* group : order) {
    const TTag* f = group->Fields.front();
    const bool track = combined && IsTrackName(f->Name);
    std::vector<String> values;
    for (const TTag* g : group->Fields) {
      String value = g->Value;
      if (track && !total.empty() && value.find(u'/') == String::npos) value += u"/" + total;
      if (!value.empty()) values.push_back(value);
    }
    if (!group->Items.empty() && !placesValid) {
      places.clear();
      for (size_t i = 0; i < items.size(); ++i) places[items[i].get()] = i;
      placesValid = true;
    }
    std::vector<int> natives;
    std::vector<String> texts;
    for (TItem* item : group->Items) {
      natives.push_back(int(places[item]));
      texts.push_back(LoadedText(*item, f->Name));
    }
    if (texts == values) continue;  // as the file holds it
    if (joinValues && values.size() > 1 && !IsListName(f->Name)) {
      String joined = values[0];
      for (size_t j = 1; j < values.size(); ++j) joined += u'\0' + values[j];
      values.assign(1, joined);
      if (texts == values) continue;
    }
    const size_t countBefore = items.size();
    bool moved = false;
    const String name = natives.empty() ? f->Name : items[size_t(natives[0])]->Name;
    auto set = [&](TItem& item, const String& value) {
      const size_t count = items.size();
      if (IsListName(f->Name))
        item.SetAsList(ListOf(value));
      else
        item.SetAsText(value);
      moved = moved || items.size() != count;
    };
    const size_t kept = std::min(natives.size(), values.size());
    for (size_t j = 0; j < kept; ++j)
      if (texts[j] != values[j]) set(*items[size_t(natives[j])], values[j]);
    for (size_t j = natives.size(); j-- > kept;) {
      erase(natives[j]);
      moved = true;
    }
    size_t at = kept > 0 ? size_t(natives[kept - 1]) + 1 : natives.empty() ? items.size() : size_t(natives[0]);
    for (size_t j = kept; j < values.size(); ++j) {
      TItem* item = add(name);
      if (!item) continue;  // a key the format does not take for a new item
      set(*item, values[j]);
      // `set` may remove an item it empties; the new one is the last when it is still there.
      if (items.empty() || items.back().get() != item) continue;
      if (at + 1 != items.size()) moved = true;
      std::rotate(items.begin() + std::ptrdiff_t(at), items.end() - 1, items.end());
      ++at;
    }
    // Items added at the end move no other item.
    if (moved)
      placesValid = false;
    else
      for (size_t i = countBefore; i < items.size(); ++i) places[items[i].get()] = i;
  }
}

// Vorbis comments (FLAC and Ogg).
template <class TItem, class TAdd, class TErase>
void WriteVorbisComments(TTags& tags, std::vector<std::unique_ptr<TItem>>& comments, TAdd add, TErase erase) {
  WriteFieldsIntoItems(tags, comments, add, erase, [](const TTag&) { return false; }, false, false);
}

// Whether `c` holds the picture bytes `data`, unchanged.
bool SameBytes(const TCoverArt& c, const void* data, int64_t size) {
  auto& mine = const_cast<rtl::TMemoryStream&>(c.Stream);
  if (size != mine.Size()) return false;
  return size == 0 || data == mine.Data() || std::memcmp(data, mine.Data(), size_t(size)) == 0;
}

// Whether `c` is the picture of a FLAC PICTURE block or an Ogg picture comment, unchanged.
template <class TInfo>
bool SamePicture(const TCoverArt& c, const TInfo& info, const void* data, int64_t size) {
  return c.CoverType == info.PictureType && c.MIMEType == info.MIMEType && c.Description == info.Description &&
         c.Width == info.Width && c.Height == info.Height && c.ColorDepth == info.ColorDepth &&
         c.NoOfColors == info.NoOfColors && SameBytes(c, data, size);
}

// A hash of picture bytes, to find the item that holds a picture among many.
size_t PictureHash(const void* data, int64_t size) {
  return std::hash<std::string_view>()(std::string_view(static_cast<const char*>(data), size_t(std::max<int64_t>(size, 0))));
}
size_t PictureHash(const TCoverArt& c) {
  auto& s = const_cast<rtl::TMemoryStream&>(c.Stream);
  return PictureHash(s.Data(), s.Size());
}

// Lays the common pictures into a format's list of items, in their order: afterwards picture i of
// the list is the format's i-th picture. `isPicture(i)`: the i-th item is a picture; `same(i, c)`:
// it holds `c` unchanged; `hash(i)`: PictureHash of its picture bytes; `kept(i)`: told of each item
// that stays, before the first `add(c)`, which appends a new item holding `c` (false when it
// cannot). An item that holds a picture of the list stays the same object (what a caller read from
// it stays valid) and only moves to that picture's place; the other picture items go, and each new
// or changed picture gets an item of its own. The items that are no pictures keep their places; the
// pictures take the places the old picture items had, in order, and those beyond them go at the
// end. Each picture's own place is tried first, then the place behind the last one matched (a
// picture deleted or added before it), and only then every item by its bytes: a save of many
// unchanged pictures costs one comparison each.
template <class TItem, class TIsPicture, class TSame, class THash, class TKept, class TAdd>
void LayPictures(std::vector<TItem>& items, const std::vector<std::unique_ptr<TCoverArt>>& covers, TIsPicture isPicture,
                 TSame same, THash hash, TKept kept, TAdd add) {
  const size_t oldCount = items.size();
  std::vector<size_t> slots;  // the places of the picture items, in order
  std::vector<bool> isSlot(oldCount, false);
  for (size_t i = 0; i < oldCount; ++i)
    if (isPicture(int(i))) {
      slots.push_back(i);
      isSlot[i] = true;
    }
  std::vector<bool> used(slots.size(), false);
  std::vector<size_t> source(covers.size(), SIZE_MAX);  // the item each picture takes
  std::unordered_multimap<size_t, size_t> byBytes;       // made when first needed
  bool indexed = false;
  size_t next = 0;
  auto take = [&](size_t slot, size_t k) {
    if (slot >= slots.size() || used[slot] || !same(int(slots[slot]), *covers[k])) return false;
    used[slot] = true;
    source[k] = slots[slot];
    next = slot + 1;
    return true;
  };
  for (size_t k = 0; k < covers.size(); ++k) {
    if (take(k, k) || take(next, k)) continue;
    if (!indexed) {
      for (size_t slot = 0; slot < slots.size(); ++slot)
        if (!used[slot]) byBytes.emplace(hash(int(slots[slot])), slot);
      indexed = true;
    }
    const auto [first, last] = byBytes.equal_range(PictureHash(*covers[k]));
    for (auto it = first; it != last; ++it)
      if (take(it->second, k)) break;
  }
  for (size_t k = 0; k < covers.size(); ++k)
    if (source[k] != SIZE_MAX) kept(int(source[k]));
  for (size_t k = 0; k < covers.size(); ++k)
    if (source[k] == SIZE_MAX && add(*covers[k])) source[k] = items.size() - 1;
  std::vector<TItem> laid;
  for (size_t k = 0; k < covers.size(); ++k)
    if (source[k] != SIZE_MAX) laid.push_back(std::move(items[source[k]]));
  std::vector<TItem> result;
  result.reserve(oldCount - slots.size() + laid.size());
  size_t placed = 0;
  for (size_t i = 0; i < oldCount; ++i) {
    if (!isSlot[i])
      result.push_back(std::move(items[i]));
    else if (placed < laid.size())
      result.push_back(std::move(laid[placed++]));
  }
  while (placed < laid.size()) result.push_back(std::move(laid[placed++]));
  items.swap(result);  // the picture items no picture took go with `result`
}

// The pictures into the first "covr" item, which keeps its place (the data elements of further ones
// join it, and those items go). A data element that holds a picture of the list stays, with its data
// type and locale; a new one shows the picture's bytes (held once, by the picture and the element)
// and gets the type of its format.
void WriteMP4Pictures(formats::TMP4Tag& t, const std::vector<std::unique_ptr<TCoverArt>>& pictures) {
  // "covr" items one of which could not be read whole stay as they are while the pictures are still
  // the ones read from them, in their order: joining or rewriting them would lose what was not read.
  bool partly = false;
  std::vector<formats::TMP4AtomData*> held;
  for (const auto& a : t.Atoms)
    if (formats::IsSameAtomName(a->ID, u"covr")) {
      partly = partly || !a->KeptBytes.empty();
      for (const auto& d : a->Datas) held.push_back(d.get());
    }
  if (partly && held.size() == pictures.size()) {
    size_t k = 0;
    while (k < held.size() && SameBytes(*pictures[k], held[k]->Data.Data(), held[k]->Data.Size())) ++k;
    if (k == held.size()) return;
  }
  formats::TMP4Atom* covr = nullptr;
  for (int i = 0; i < t.Count();) {
    formats::TMP4Atom& a = *t.Atoms[size_t(i)];
    if (!formats::IsSameAtomName(a.ID, u"covr")) {
      ++i;
    } else if (!covr) {
      covr = &a;
      ++i;
    } else {
      for (auto& d : a.Datas) {
        d->Parent = covr;
        covr->Datas.push_back(std::move(d));
      }
      a.Datas.clear();
      t.DeleteAtom(i);
    }
  }
  if (pictures.empty()) {
    if (covr) t.DeleteAtom(covr->GetIndex());
    return;
  }
  if (!covr && !(covr = t.AddAtom(std::u16string_view(u"covr")))) return;
  auto data = [&](int i) -> rtl::TMemoryStream& { return covr->Datas[size_t(i)]->Data; };
  LayPictures(
      covr->Datas, pictures, [](int) { return true; },
      [&](int i, const TCoverArt& c) { return SameBytes(c, data(i).Data(), data(i).Size()); },
      [&](int i) { return PictureHash(data(i).Data(), data(i).Size()); }, [](int) {},
      [&](TCoverArt& c) {
        formats::TMP4AtomData* d = covr->AddData();
        if (!d) return false;
        d->Data.ShareBytes(c.Stream, 0, c.Stream.Size());
        d->DataType = CoverDataType(c.PictureFormat);
        return true;
      });
  covr->CompactAtomDataList();
}

// Whether a picture's name is the key of an APEv2 picture item ("Cover Art (...)"): a picture read
// from an APEv2 tag is named by its item's key.
bool IsApeCoverKey(const String& name) {
  const String prefix = u"Cover Art (";
  return formats::APEv2ValidKey(name) && SameText(name.substr(0, prefix.size()), prefix);
}

// The key of a new APEv2 picture item: the picture's own name when it is an APEv2 picture key that
// no other item holds (a picture read from an APEv2 tag is named by its item's key), else the first
// free key of the picture's type: "Cover Art (Front)" for the first front cover, "Cover Art (Back)",
// "Cover Art (Front 2)" and so on (keys are unique in an APEv2 tag).
// Whether an APEv2 picture key names the picture's type; a key that names no type ("Cover Art
// (Custom)") is read as a front cover's.
bool ApeKeyNamesType(const String& key, uint32_t type) {
  const int named = formats::APEv2PictureTypeOfKey(key);
  return named < 0 ? type == 3 : uint32_t(named) == type;
}

// Whether a picture is written under its own name: an APEv2 picture key that names its type. A
// picture whose name is such a key of another type ("Cover Art (Front)" of type 0) is written, and
// so found again, under a key of its type, as a picture of any other name is.
bool NamedByItsKey(const TCoverArt& c) { return IsApeCoverKey(c.Name) && ApeKeyNamesType(c.Name, c.CoverType); }

String ApeCoverKey(const TCoverArt& c, const std::vector<String>& taken) {
  auto isTaken = [&](const String& key) {
    return std::any_of(taken.begin(), taken.end(), [&](const String& t) { return SameText(t, key); });
  };
  if (NamedByItsKey(c) && !isTaken(c.Name)) return c.Name;
  return formats::APEv2FreeKey(formats::APEv2PictureKey(c.CoverType), isTaken);
}

// Writes a "bext" or "cart" pseudo-field into its chunk (both chunks are made when missing); false when
// the name is none of them.
bool WriteBroadcastField(formats::TWAVTag& wav, const String& name, const String& value) {
  const auto named = [&](const char16_t* fieldName) { return SameText(name, fieldName); };
  const TBroadcastField<formats::TBEXT>* bext = FindBroadcastField(BEXTFields(), named);
  const TBroadcastField<formats::TCART>* cart = bext ? nullptr : FindBroadcastField(CARTFields(), named);
  if (!bext && !cart) return false;
  if (!wav.BEXT) wav.BEXT = std::make_unique<formats::TBEXT>();
  if (!wav.CART) wav.CART = std::make_unique<formats::TCART>();
  if (bext)
    bext->Write(*wav.BEXT, value);
  else
    cart->Write(*wav.CART, value);
  return true;
}

// The modification time of a file, kept to the nanosecond.
struct TFileTime {
  bool Valid = false;
  struct timespec Time {};
};

TFileTime ReadFileTime(const String& fileName) {
  TFileTime t;
  struct stat st;
  if (::stat(rtl::ToUtf8(fileName).c_str(), &st) == 0) {
    t.Valid = true;
    t.Time = st.st_mtim;
  }
  return t;
}

void RestoreFileTime(const String& fileName, const TFileTime& t) {
  if (!t.Valid) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, t.Time};
  ::utimensat(AT_FDCWD, rtl::ToUtf8(fileName).c_str(), times, 0);
}

// One format's saver with its converter.
struct TSaverEntry {
  TTagType Type;
  VarnelResultCode (*Convert)(int32_t code);
};
const TSaverEntry kSavers[] = {
    {ttAPEv2, APEv2ErrorCodeToVarnelErrorCode}, {ttFlac, FlacErrorCodeToVarnelErrorCode},
    {ttID3v1, ID3v1ErrorCodeToVarnelErrorCode}, {ttID3v2, ID3v2ErrorCodeToVarnelErrorCode},
    {ttMP4, MP4ErrorCodeToVarnelErrorCode},     {ttOpusVorbis, OpusVorbisErrorCodeToVarnelErrorCode},
    {ttWAV, WAVErrorCodeToVarnelErrorCode},     {ttWMA, wma::WMAErrorCodeToVarnelErrorCode},
};

// Collects the savers' results: the first failure is the answer; 0xFFFF when none ran.
class TSaveResult {
public:
  void Add(VarnelResultCode code) {
    FRan = true;
    if (code != VARNEL_SUCCESS && FFirstFailure == VARNEL_SUCCESS) FFirstFailure = code;
  }
  VarnelResultCode Result() const { return FRan ? FFirstFailure : VARNEL_ERROR_UNKNOWN; }

private:
  bool FRan = false;
  VarnelResultCode FFirstFailure = VARNEL_SUCCESS;
};

// The index of the one frame of that ID; -1 when the tag has none or several.
// A frame written anew takes the place of the first frame it replaces (the end when there was none),
// so that a save moves no frame and a save after a save finds the frames as the first one left them.
// `ClearMatchingFramesInPlace` deletes the frames `matches` picks and answers that place; `AddFrameAt`
// adds a frame there and answers its index.
template <typename Matches>
int ClearMatchingFramesInPlace(id3::TID3v2Tag& t, Matches matches) {
  int place = -1;
  for (int i = t.FrameCount() - 1; i >= 0; --i)
    if (matches(i)) {
      t.DeleteFrame(i);
      place = i;
    }
  return place < 0 ? t.FrameCount() : place;
}

int ClearFramesInPlace(id3::TID3v2Tag& t, const String& frameID) {
  const id3::TFrameID id = id3::ConvertString2FrameID(frameID);
  return ClearMatchingFramesInPlace(t, [&](int i) { return t.Frames[size_t(i)]->ID == id; });
}

int AddFrameAt(id3::TID3v2Tag& t, const String& frameID, int place) {
  const int index = t.AddFrame(std::u16string_view(frameID));
  if (place < 0 || place >= index) return index;
  std::rotate(t.Frames.begin() + place, t.Frames.begin() + index, t.Frames.end());
  return place;
}

int OnlyFrameOf(const id3::TID3v2Tag& t, const String& frameID) {
  const id3::TFrameID id = id3::ConvertString2FrameID(frameID);
  int found = -1;
  for (int i = 0; i < t.FrameCount(); ++i) {
    if (t.Frames[size_t(i)]->ID != id) continue;
    if (found >= 0) return -1;
    found = i;
  }
  return found;
}

// The TXXX frames of a tag by description (letter case aside). A save that writes many user text
// fields clears and adds these frames through it alone, so it stays true to the tag; finding the
// frames of a description by decoding every frame's description again would cost N² decodes.
class TUserTextFrames {
public:
  explicit TUserTextFrames(id3::TID3v2Tag& t) : T(t) {
    for (int i = 0; i < t.FrameCount(); ++i) {
      if (std::memcmp(t.Frames[size_t(i)]->ID.data(), "TXXX", 4) != 0) continue;
      String d;
      t.GetUnicodeUserDefinedTextInformation(i, d);
      FNamed[rtl::UpperCase(d)].push_back(t.Frames[size_t(i)].get());
    }
  }
  // Deletes the frames of that description and answers their place (as ClearFramesInPlace).
  int Clear(const String& description) {
    const std::vector<int> places = TakePlaces(description);
    for (auto i = places.rbegin(); i != places.rend(); ++i) T.DeleteFrame(*i);
    return places.empty() ? T.FrameCount() : places.front();
  }
  // As AddFrameAt(t, u"TXXX", place), for a frame of that description.
  int AddAt(const String& description, int place) {
    const int index = AddFrameAt(T, u"TXXX", place);
    FNamed[rtl::UpperCase(description)].push_back(T.Frames[size_t(index)].get());
    return index;
  }
  // As AddAt(description, Clear(description)), without moving every frame behind the place twice:
  // the new frame takes the slot of the first frame it replaces.
  int Renew(const String& description) {
    const std::vector<int> places = TakePlaces(description);
    if (places.empty()) return AddAt(description, T.FrameCount());
    for (size_t k = places.size(); k-- > 1;) T.DeleteFrame(places[k]);
    const int added = T.AddFrame(std::u16string_view(u"TXXX"));
    std::swap(T.Frames[size_t(places.front())], T.Frames[size_t(added)]);
    T.DeleteFrame(added);
    FNamed[rtl::UpperCase(description)].push_back(T.Frames[size_t(places.front())].get());
    return places.front();
  }

private:
  id3::TID3v2Tag& T;
  std::unordered_map<String, std::vector<const id3::TID3v2Frame*>> FNamed;
  int FHint = 0;  // where the next search starts: the frames are mostly written in their own order

  // The places of the frames of that description, in order; they are no longer held here.
  std::vector<int> TakePlaces(const String& description) {
    std::vector<int> places;
    const auto it = FNamed.find(rtl::UpperCase(description));
    if (it == FNamed.end()) return places;
    for (const id3::TID3v2Frame* frame : it->second)
      if (const int i = IndexOf(frame); i >= 0) places.push_back(i);
    FNamed.erase(it);
    std::sort(places.begin(), places.end());
    return places;
  }
  int IndexOf(const id3::TID3v2Frame* frame) {
    const int count = T.FrameCount();
    for (int k = 0; k < count; ++k) {
      const int i = (FHint + k) % count;
      if (T.Frames[size_t(i)].get() != frame) continue;
      FHint = i + 1;
      return i;
    }
    return -1;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

bool TTags::ClearAllID3v2FramesByID(id3::TID3v2Tag& tag, const String& frameID) {
  bool any = false;
  while (tag.DeleteFrame(std::u16string_view(frameID))) any = true;
  return any;
}

bool TTags::ClearAllID3v2FramesTXXXByDescription(id3::TID3v2Tag& tag, const String& description) {
  bool any = false;
  for (int i = tag.FrameCount() - 1; i >= 0; --i) {
    if (std::memcmp(tag.Frames[size_t(i)]->ID.data(), "TXXX", 4) != 0) continue;
    String d;
    tag.GetUnicodeUserDefinedTextInformation(i, d);
    if (SameText(d, description)) {
      tag.DeleteFrame(i);
      any = true;
    }
  }
  return any;
}

// The recording time of a version 2.4 tag from YEAR and RECORDINGDATE. The time stamp is RECORDINGDATE,
// else what TDRC holds. A YEAR other than the year TDRC holds (a changed year), or any YEAR when there
// is no time stamp, sets its year: four digits replace the stamp's year and keep the rest of it (month,
// day, time), other text replaces the stamp. A TYER frame that the tag carries gets the same year.
// Both fields, where the list has them, then show what TDRC holds: RECORDINGDATE the stamp, YEAR its year.
void TTags::WriteID3v24RecordingTime(id3::TID3v2Tag& tag) {
  const String held = tag.GetUnicodeText(u"TDRC");
  TTag* year = Tag(u"YEAR");
  TTag* date = Tag(u"RECORDINGDATE");
  String stamp = date ? date->Value : held;
  if (year && !year->Value.empty() && (stamp.empty() || year->Value != YearOfTimeStamp(held))) {
    const String newYear = YearOfTimeStamp(year->Value);
    if (newYear.empty() || year->Value.size() != 4)
      stamp = year->Value;
    else if (!YearOfTimeStamp(stamp).empty())
      stamp = newYear + stamp.substr(4);
    else
      stamp = newYear;
  }
  // A time stamp the tag holds as it stands keeps its frame (text, encoding, flags).
  const int only = OnlyFrameOf(tag, u"TDRC");
  if (!(only >= 0 && held == stamp)) {
    const int place = ClearFramesInPlace(tag, u"TDRC");
    if (!stamp.empty()) tag.SetUnicodeText(AddFrameAt(tag, u"TDRC", place), stamp);
  }
  const String stampYear = YearOfTimeStamp(stamp);
  const int year4 = OnlyFrameOf(tag, u"TYER");
  if (tag.FrameExists(u"TYER") >= 0 && !(year4 >= 0 && tag.GetUnicodeText(year4) == stampYear)) {
    const int place = ClearFramesInPlace(tag, u"TYER");
    if (!stampYear.empty()) tag.SetUnicodeText(AddFrameAt(tag, u"TYER", place), stampYear);
  }
  if (date) date->Value = stamp;
  if (year && !stampYear.empty()) year->Value = stampYear;
}

// ---------------------------------------------------------------------------------------------
// Choosing the formats

namespace {

// Runs one saver of `tags` by type; false when the type has no saver here.
bool RunSaver(TTags& tags, TTagType type, const String& fileName, bool buffered, rtl::TStream* stream,
              VarnelResultCode& result) {
  for (const TSaverEntry& s : kSavers) {
    if (s.Type != type) continue;
    int code = 0xFFFF;
    try {
      switch (type) {
        case ttAPEv2: code = tags.SaveAPEv2Tag(fileName, stream); break;
        case ttFlac: code = tags.SaveFlacTag(fileName, buffered, stream); break;
        case ttID3v1: code = tags.SaveID3v1Tag(fileName, stream); break;
        case ttID3v2: code = tags.SaveID3v2Tag(fileName, buffered, stream); break;
        case ttMP4: code = tags.SaveMP4Tag(fileName, buffered, stream); break;
        case ttOpusVorbis: code = tags.SaveOggVorbisAndOpusTag(fileName, stream); break;
        case ttWAV: code = tags.SaveWAVTag(fileName, stream); break;
        case ttWMA: code = tags.SaveWMATag(fileName, stream); break;
        default: return false;
      }
    } catch (...) {
      code = 0xFFFF;
    }
    result = code == 0 ? VARNEL_SUCCESS : s.Convert(code);
    return true;
  }
  return false;
}

// The formats an automatic save writes into `fileName`, in order: those loaded from this same file;
// else the one its content shows (for WAVE and RF64 ID3v2, then the RIFF INFO list); else those its
// extension calls for. An ID3v1 tag (loaded, or called for by the extension) is written last, when
// `ID3v1` is set.
struct TAutomaticPlan {
  std::vector<TTagType> Types;
  bool ID3v1 = false;
  bool DropID3v2AttributeFrames = false;  // ID3v2 chosen by the content: SEFC, SESC and TLEN go first
};

// Whether a field can be written into a WAVE file's own chunks (LIST INFO, bext, cart).
bool HasWaveChunkPlace(const String& name) {
  const auto named = [&](const char16_t* fieldName) { return SameText(name, fieldName); };
  return !FieldNameToWAVChunkID(name).empty() || FindBroadcastField(BEXTFields(), named) ||
         FindBroadcastField(CARTFields(), named);
}

// A WAVE file whose tags are its RIFF chunks alone (LIST INFO, or none, as ffmpeg and sox write it)
// has no place for a picture or for most fields: when the list holds any of them, an "id3 " chunk is
// written too, as other taggers add one. The INFO list keeps what it holds.
void AddID3v2ForWaveFields(const TTags& tags, std::vector<TTagType>& types) {
  if (std::find(types.begin(), types.end(), ttWAV) == types.end()) return;
  if (std::find(types.begin(), types.end(), ttID3v2) != types.end()) return;
  const bool needed = !tags.CoverArts.empty() || std::any_of(tags.Tags.begin(), tags.Tags.end(), [](const auto& f) {
                        return !f->Value.empty() && !HasWaveChunkPlace(f->Name);
                      });
  if (needed) types.insert(std::find(types.begin(), types.end(), ttWAV), ttID3v2);
}

// `sourceFormats`: for the file loaded when this object knows it from loads of single formats only,
// the formats those loads read from it and found (the loaded formats of the file, as far as it knows).
TAutomaticPlan PlanAutomaticSave(const TTags& tags, const String& fileName,
                                 const std::vector<TTagType>* sourceFormats) {
  TAutomaticPlan plan;
  if (sourceFormats) {
    for (TTagType t : *sourceFormats) {
      if (t == ttID3v1)
        plan.ID3v1 = true;
      else
        plan.Types.push_back(t);
    }
  } else if (!tags.FileName.empty() && SameFileName(fileName, tags.FileName) && tags.IsLoadedFile(fileName)) {
    const bool loaded[] = {tags.APEv2Tag->Loaded, tags.FlacTag->Loaded,   tags.ID3v1Tag->Loaded,
                           tags.ID3v2Tag->Loaded, tags.MP4Tag->Loaded(), tags.OggVorbisAndOpusTag->Loaded,
                           tags.WAVTag->Loaded,   tags.WMATag->Loaded};
    const TTagType order[] = {ttAPEv2, ttFlac, ttID3v1, ttID3v2, ttMP4, ttOpusVorbis, ttWAV, ttWMA};
    for (size_t i = 0; i < std::size(order); ++i) {
      if (!loaded[i]) continue;
      if (order[i] == ttID3v1)
        plan.ID3v1 = true;  // an ID3v1 tag alone does not count: the file also gets its main format
      else
        plan.Types.push_back(order[i]);
    }
  }
  if (!plan.Types.empty()) {
    AddID3v2ForWaveFields(tags, plan.Types);
    return plan;
  }
  switch (DetectAudioFileFormat(fileName)) {
    case affMonkeysAudio: case affOptimFROG: case affMusepack: case affWavPack: plan.Types = {ttAPEv2}; break;
    case affFLAC: case affOggFLAC: plan.Types = {ttFlac}; break;
    case affMPEG: case affAIFF: case affAIFC: case affDFF: case affDSF: plan.Types = {ttID3v2}; break;
    case affWAV: case affRF64: plan.Types = {ttID3v2, ttWAV}; break;
    case affMP4: plan.Types = {ttMP4}; break;
    case affOpus: case affVorbis: case affTheora: plan.Types = {ttOpusVorbis}; break;
    default: break;
  }
  plan.DropID3v2AttributeFrames = !plan.Types.empty() && plan.Types.front() == ttID3v2;
  if (!plan.Types.empty()) return plan;
  const uint16_t types = TagTypeFromFileName(fileName);
  for (TTagType t : {ttAPEv2, ttFlac, ttID3v1, ttID3v2, ttMP4, ttOpusVorbis, ttWAV, ttWMA}) {
    if (!(types & (1u << t))) continue;
    if (t == ttID3v1)
      plan.ID3v1 = true;
    else
      plan.Types.push_back(t);
  }
  return plan;
}

}  // namespace

// An automatic save writes every format its plan names, or none: the first saver that fails ends
// the save and no other format is tried in its stead (a refused MP4 save must not become an APEv2
// tag appended to the file). Into an existing file every saver writes through one view of it that
// keeps their changes in memory; they reach the file only when all of them succeeded, in place where
// they fit (a tag within its room, a block at the end), else through one rebuilt copy. So a failure
// half-way (a full disk, a refused format) leaves the file as it was. Where that view cannot serve
// (a file we cannot open for writing, a saver that moves the bulk of a large file), each saver writes
// the file its own way; several formats then go into one copy that replaces the file only when every
// saver succeeded.
int TTags::SaveToFile(const String& fileName, TTagType tagType) {
  if (const int refused = RefusalBeforeSave(fileName)) return refused;
  // Asked now: a save that replaces the file puts another inode under the name.
  const bool loadedFile = IsLoadedFile(fileName);
  const std::vector<TTagType> sourceFormats =
      loadedFile && !FSourceWhole ? SourceFormatsLoaded(true) : std::vector<TTagType>();
  const TFileTime before = ReadFileTime(fileName);
  std::vector<TTagType> types;
  if (tagType != ttAutomatic) {
    types = {tagType};
  } else if (DetectUnwritableFormat(fileName) != ufNone) {
    // A format without a writer (Matroska, CAF, AC-3, a Speex stream, ...): no tag of ours may go
    // into it, whatever was loaded from it or its name suggests.
    return VARNEL_ERROR_FORMAT_NOT_WRITABLE;
  } else {
    const TAutomaticPlan plan =
        PlanAutomaticSave(*this, fileName, sourceFormats.empty() ? nullptr : &sourceFormats);
    if (plan.DropID3v2AttributeFrames) {
      ID3v2Tag->DeleteFrame(std::u16string_view(u"SEFC"));
      ID3v2Tag->DeleteFrame(std::u16string_view(u"SESC"));
      ID3v2Tag->DeleteFrame(std::u16string_view(u"TLEN"));
    }
    types = plan.Types;
    if (plan.ID3v1) types.push_back(ttID3v1);
  }
  // Into the file loaded: the list is written into a format only when that format's tag was read
  // from the source, and its pictures read whole.
  if (loadedFile)
    if (const int refused = SourceRefusal(types, true)) {
      // What the file's own state answers (held, changed since the load) comes first.
      const int held = SaveRefusal(fileName);
      return held ? held : refused;
    }
  return SaveTypesToFile(
      fileName, types, loadedFile,
      [&](TTagType type, const String& target, rtl::TStream* stream, VarnelResultCode& code) {
        return RunSaver(*this, type, target, true, stream, code);
      },
      [&] {
        if (PreserveFileDate) RestoreFileTime(fileName, before);
      });
}

int TTags::SaveFormatObjectToFile(TTagType type, const String& fileName, bool mp4KeepPadding) {
  if (type < ttAPEv2 || type > ttWMA) return VARNEL_ERROR_UNKNOWN;
  if (const int refused = RefusalBeforeSave(fileName)) return refused;
  const bool loadedFile = IsLoadedFile(fileName);
  // A format the object did not read from the file it loaded is not written over that format's
  // tag there; the file's own state (held, changed since the load) answers first.
  if (loadedFile)
    if (const int refused = SourceRefusal({type}, false)) {
      const int held = SaveRefusal(fileName);
      return held ? held : refused;
    }
  // The FLAC object's own PreserveDate, which its save by name honours, holds in the view too.
  const TFileTime before = ReadFileTime(fileName);
  return SaveTypesToFile(
      fileName, {type}, loadedFile,
      [&](TTagType t, const String& target, rtl::TStream* stream, VarnelResultCode& code) {
        int own = 0xFFFF;
        VarnelResultCode (*convert)(int32_t) = nullptr;
        if (stream) stream->SetPosition(0);
        try {
          switch (t) {
            case ttAPEv2:
              convert = APEv2ErrorCodeToVarnelErrorCode;
              own = stream ? APEv2Tag->SaveToStream(*stream) : APEv2Tag->SaveToFile(target);
              break;
            case ttFlac:
              convert = FlacErrorCodeToVarnelErrorCode;
              own = stream ? FlacTag->SaveToStream(*stream, true) : FlacTag->SaveToFile(target, true);
              break;
            case ttID3v1:
              convert = ID3v1ErrorCodeToVarnelErrorCode;
              own = stream ? ID3v1Tag->SaveToStream(*stream) : ID3v1Tag->SaveToFile(target, false);
              break;
            case ttID3v2:
              convert = ID3v2ErrorCodeToVarnelErrorCode;
              own = stream ? ID3v2Tag->SaveToStream(*stream, true) : ID3v2Tag->SaveToFile(target, true);
              break;
            case ttMP4:
              convert = MP4ErrorCodeToVarnelErrorCode;
              own = stream ? MP4Tag->SaveToStream(*stream, true, mp4KeepPadding, u"")
                           : MP4Tag->SaveToFile(target, mp4KeepPadding, kMP4MemoryLimit);
              break;
            case ttOpusVorbis:
              convert = OpusVorbisErrorCodeToVarnelErrorCode;
              own = stream ? OggVorbisAndOpusTag->SaveToStream(*stream) : OggVorbisAndOpusTag->SaveToFile(target);
              break;
            case ttWAV:
              convert = WAVErrorCodeToVarnelErrorCode;
              own = stream ? WAVTag->SaveToStream(*stream) : WAVTag->SaveToFile(target);
              break;
            case ttWMA:
              convert = wma::WMAErrorCodeToVarnelErrorCode;
              own = stream ? WMATag->SaveToStream(*stream) : WMATag->SaveToFile(target);
              break;
            default: return false;
          }
        } catch (...) {
          own = 0xFFFF;
        }
        code = own == 0 ? VARNEL_SUCCESS : (convert ? convert(own) : VARNEL_ERROR_UNKNOWN);
        return true;
      },
      [&] {
        if (type == ttFlac && FlacTag->PreserveDate) RestoreFileTime(fileName, before);
      });
}

int TTags::RefusalBeforeSave(const String& fileName) {
  // A file this object holds formats of from a load before the last one is guarded by that load.
  TakeUpSourceOf(fileName);
  // A file whose load could not read it keeps its tags: this object does not know them.
  if (const int refused = LoadFailureFor(fileName)) return refused;
  // A write-back into the file that a killed save left is settled first: a file it leaves
  // half-written is not written over (7), nor one another process holds meanwhile (5).
  switch (rtl::FinishPendingWriteBack(fileName)) {
    case rtl::TPendingWriteBack::Unfinished: return 7;
    case rtl::TPendingWriteBack::Busy: return 5;
    default: return VARNEL_SUCCESS;
  }
}

// The formats `types` written into `fileName` by `write` (into a view of the file, or by name).
// Every writer's result counts; `landed` runs once the writers are done, whatever they answered.
int TTags::SaveTypesToFile(const String& fileName, const std::vector<TTagType>& types, bool loadedFile,
                           const TFormatWriter& write, const std::function<void()>& landed) {
  TSaveResult result;
  // Whether the file, seen through `content` while this save holds it, is still the one loaded.
  auto current = [&](rtl::TStream& content) {
    struct stat st;
    if (::stat(rtl::FileNameToOS(fileName).c_str(), &st) != 0) return true;  // the savers answer for it
    return LoadIsCurrent(fileName, st, content);
  };
  auto save = [&](TSaveResult& into, TTagType type, const String& target, rtl::TStream* stream) {
    VarnelResultCode code = VARNEL_ERROR_UNKNOWN;
    if (!write(type, target, stream, code)) return true;
    into.Add(code);
    return code == VARNEL_SUCCESS;
  };
  bool streamable = !types.empty();
  for (TTagType t : types) {
    bool known = false;
    for (const TSaverEntry& s : kSavers) known = known || s.Type == t;
    streamable = streamable && known;
  }
  // What a load of the file as this save leaves it would record, taken from what the save wrote
  // before it reached the file (its view, or its copy): the later saves of this object compare it.
  // Through the view the file is held from the check to the landing: no other program's change
  // gets in between, nor is one taken for this save's own.
  std::unique_ptr<rtl::TLoadGuard> saved;
  TFileSaveOutcome outcome = TFileSaveOutcome::OtherWay;
  if (streamable) {
    TSaveResult viewResult;
    outcome = SaveFileThroughOverlay(
        fileName,
        [&](rtl::TStream& view) {
          if (!current(view)) {
            viewResult.Add(kChangedSinceLoad);
            return false;
          }
          for (TTagType t : types)
            if (!save(viewResult, t, String(), &view)) return false;
          return true;
        },
        [&](rtl::TStream& result) {
          if (loadedFile) saved = std::make_unique<rtl::TLoadGuard>(RecordOfSaved(fileName, result));
        });
    if (outcome == TFileSaveOutcome::Saved || outcome == TFileSaveOutcome::Refused) result = viewResult;
    if (outcome == TFileSaveOutcome::WriteFailed) result.Add(kWritingFailed);
    if (outcome == TFileSaveOutcome::Held) result.Add(kCannotOpen);
    if (outcome == TFileSaveOutcome::Saved) {
      // The format objects that remember where they wrote name the file, as a save into it by name does.
      for (TTagType t : types) {
        if (t == ttMP4) MP4Tag->FileName = fileName;
        if (t == ttID3v1) ID3v1Tag->SourceFileName = fileName;
      }
    }
  }
  if (outcome == TFileSaveOutcome::OtherWay) {
    // A read-only file is refused by every saver before anything is written; no copy is needed.
    const bool together = types.size() > 1 && rtl::FileExists(fileName) && !rtl::FileIsReadOnly(fileName);
    // The savers below take the file's lock themselves, each in turn: the check goes first, while
    // this save holds the file alone. Held by another (a saver, or a reader this save would have
    // to wait for), the file is left to it: by name, a saver would get in once the other let go,
    // and could then write over what the other saved.
    VarnelResultCode refusal = VARNEL_SUCCESS;
    if (!together && !rtl::FileIsReadOnly(fileName)) refusal = SaveRefusal(fileName);
    if (refusal != VARNEL_SUCCESS) {
      result.Add(refusal);
    } else if (!together) {
      for (TTagType t : types)
        if (!save(result, t, fileName, nullptr)) break;
    } else {
      String copy;
      try {
        // The original stays open, locked, until the copy took its place: no other saver gets in.
        rtl::TFileStream source(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        if (current(source)) {
          rtl::TSafeFileReplace replacement(fileName, u".tmp", &source);
          replacement.Stream().CopyFrom(source, source.Size());
          copy = replacement.TempFileName();
          bool all = true;
          for (TTagType t : types)
            if (!(all = save(result, t, copy, nullptr))) break;
          if (all && loadedFile) {
            try {
              rtl::TFileStream written(copy, rtl::fmOpenRead | rtl::fmShareDenyNone);
              saved = std::make_unique<rtl::TLoadGuard>(RecordOfSaved(fileName, written));
            } catch (const rtl::Exception&) {
              // The copy is still there to replace the file; only its record is missing.
            }
          }
          if (all) replacement.Commit();
        } else {
          result.Add(kChangedSinceLoad);
        }
      } catch (const rtl::EFileHeld&) {
        result.Add(kCannotOpen);  // another program holds the file: nothing was written
      } catch (const rtl::Exception&) {
        result.Add(kWritingFailed);
      } catch (const std::bad_alloc&) {
        result.Add(kWritingFailed);
      }
      // The format objects that remember where they wrote name the file, not its copy.
      if (!copy.empty()) {
        if (MP4Tag->FileName == copy) MP4Tag->FileName = fileName;
        if (ID3v1Tag->SourceFileName == copy) ID3v1Tag->SourceFileName = fileName;
        if (WMATag->FileName == copy) WMATag->FileName = fileName;
      }
    }
  }
  if (landed) landed();
  if (result.Result() == VARNEL_SUCCESS) TakeSavedFileAsLoaded(fileName, loadedFile, saved.get());
  return result.Result();
}

bool TTags::LoadIsCurrent(const String& fileName, const struct stat& st, rtl::TStream& content) const {
  return FLoadGuard.Check(fileName, st, content) == rtl::TLoadGuard::lgAdmit;
}

int TTags::LoadFailureFor(const String& fileName) const {
  const TSource* earlier = EarlierSourceOf(fileName);
  return (earlier ? earlier->Guard : FLoadGuard).FailureFor(fileName);
}

int TTags::SaveRefusal(const String& fileName) const {
  if (const int failed = LoadFailureFor(fileName)) return failed;
  const TSource* earlier = EarlierSourceOf(fileName);
  const rtl::TLoadGuard& guard = earlier ? earlier->Guard : FLoadGuard;
  // A file this object did not load is not checked, but another program's hold on it is waited
  // for by no saver: it answers as a held file that was loaded does.
  if (!guard.Names(fileName)) return rtl::TLoadGuard::Held(fileName) ? kCannotOpen : VARNEL_SUCCESS;
  switch (guard.Check(fileName)) {
    case rtl::TLoadGuard::lgAdmit: return VARNEL_SUCCESS;
    case rtl::TLoadGuard::lgChanged: return kChangedSinceLoad;
    default: return kCannotOpen;
  }
}

bool TTags::IsLoadedFile(const String& fileName) const {
  return FLoadGuard.Names(fileName) || EarlierSourceOf(fileName);
}

namespace {

// Makes the file under `target` show what `view` shows: in place (the old bytes put back when a
// write fails) when the view neither moved the file's content (a tag that outgrew its room at the
// start) nor rewrote more than it may keep of the old bytes; else through a copy of the view written
// back into the same file (the caller's handle shows the result): read through the view block by
// block, never held whole, and the file whole, old or new, if the process is killed at any step. A
// file without a name (removed, or never named), which no other program can open and a killed
// process loses anyway, is written out from the start (through a copy in memory where the view
// moved its content). 0, or 7 when the file could not be written (5 when another program holds it).
VarnelResultCode LandView(rtl::TOverlayStream& view, rtl::THandleStream& target) {
  try {
    const rtl::String name = rtl::NameOfOpenFile(target);
    if (!view.Shifted() && view.OverwrittenBytes() <= OverlayLimits.Hold) {
      view.ApplyInPlace();
    } else if (!name.empty()) {
      rtl::TSafeFileReplace copy(name, u".tmp", &target, true);
      view.CopyTo(copy.Stream());
      copy.Commit();
    } else if (!view.Shifted()) {
      target.SetPosition(0);
      view.CopyTo(target);
      if (target.Size() != view.Size()) target.SetSize(view.Size());
    } else {
      rtl::TMemoryStream content;
      view.CopyTo(content);
      target.SetPosition(0);
      target.WriteBuffer(content.Memory(), content.Size());
      if (target.Size() != content.Size()) target.SetSize(content.Size());
    }
    target.SetPosition(0);
    return VARNEL_SUCCESS;
  } catch (const rtl::EFileHeld&) {
    return kCannotOpen;
  } catch (const rtl::Exception&) {
    return kWritingFailed;
  } catch (const std::bad_alloc&) {
    return kWritingFailed;
  }
}

// Makes `target`, a stream that is neither a file nor a plain memory stream, hold `now` instead of
// `was` (the bytes it holds): grown first (refused there, nothing has changed), then each run of
// bytes that differ written (nothing else: a tag behind the audio writes nothing in front of it),
// then cut; the runs written are written back from `was` when a write fails. 0, or 7 when the
// stream took no change.
VarnelResultCode LandCopy(rtl::TMemoryStream& now, rtl::TMemoryStream& was, rtl::TStream& target) {
  const uint8_t* a = now.Data();
  const uint8_t* b = was.Data();
  const int64_t common = std::min(now.Size(), was.Size());
  std::vector<std::pair<int64_t, int64_t>> runs;  // [start, end) of bytes that differ
  constexpr int64_t kBlock = 4096, kGap = 16;      // equal bytes fewer than kGap join two runs
  for (int64_t at = 0; at < common;) {
    const int64_t block = std::min(kBlock, common - at);
    if (std::memcmp(a + at, b + at, size_t(block)) == 0) {
      at += block;
      continue;
    }
    while (a[at] == b[at]) ++at;
    int64_t end = at, equal = 0;
    for (int64_t i = at; i < common && equal < kGap; ++i) {
      if (a[i] != b[i]) {
        end = i + 1;
        equal = 0;
      } else {
        ++equal;
      }
    }
    if (!runs.empty() && at - runs.back().second < kGap) runs.back().second = end;
    else runs.emplace_back(at, end);
    at = end;
  }
  if (now.Size() > common) {
    if (!runs.empty() && runs.back().second == common) runs.back().second = now.Size();
    else runs.emplace_back(common, now.Size());
  }
  size_t written = 0;
  try {
    if (now.Size() > target.Size()) target.SetSize(now.Size());
    for (; written < runs.size(); ++written) {
      target.SetPosition(runs[written].first);
      target.WriteBuffer(a + runs[written].first, runs[written].second - runs[written].first);
    }
    if (target.Size() != now.Size()) target.SetSize(now.Size());
    target.SetPosition(0);
    return VARNEL_SUCCESS;
  } catch (...) {
  }
  try {
    for (size_t i = 0; i <= written && i < runs.size(); ++i) {
      const int64_t from = runs[i].first, to = std::min(runs[i].second, was.Size());
      if (from >= to) continue;
      target.SetPosition(from);
      target.WriteBuffer(b + from, to - from);
    }
    if (target.Size() != was.Size()) target.SetSize(was.Size());
    target.SetPosition(0);
  } catch (...) {
  }
  return kWritingFailed;
}

}  // namespace

int TTags::SaveToStream(rtl::TStream& stream, bool buffered, TTagType tagType) {
  // A copy of a source this object holds formats of from a load before the last one is that source.
  TakeUpSourceOf(stream);
  // A stream over the loaded file is that file: the same guard holds, with the same answers as a
  // save by name.
  if (const int refused = FLoadGuard.Refusal(stream, kCannotOpen, kChangedSinceLoad))
    return refused == kCannotOpen && FLoadGuard.Failure() != 0 ? FLoadGuard.Failure() : refused;
  TSaveResult result;
  auto save = [&](TTagType type) {
    VarnelResultCode code = VARNEL_ERROR_UNKNOWN;
    if (RunSaver(*this, type, String(), buffered, &stream, code)) result.Add(code);
  };
  if (tagType == ttWMA) return 10;  // WMA cannot be written into a stream
  // A copy in memory of the source loaded is that source: the same rules as for the file.
  const bool source = FLoadGuard.ShowsLoaded(stream);
  std::vector<TTagType> types;
  if (tagType != ttAutomatic) {
    types = {tagType};
  } else {
    if (DetectUnwritableFormat(stream) != ufNone) return VARNEL_ERROR_FORMAT_NOT_WRITABLE;
    if (source && !FSourceWhole) types = SourceFormatsLoaded(false);
    // An ID3v1 tag alone does not count, as for a file: the content's format is written too.
    const bool id3v1 = types == std::vector<TTagType>{ttID3v1};
    if (id3v1) types.clear();
    if (types.empty()) {
      switch (DetectAudioFileFormat(stream)) {
        case affMonkeysAudio: case affOptimFROG: case affMusepack: case affWavPack: types = {ttAPEv2}; break;
        case affFLAC: case affOggFLAC: types = {ttFlac}; break;
        case affMPEG: case affAIFF: case affAIFC: case affDFF: case affDSF: types = {ttID3v2}; break;
        case affWAV: case affRF64: types = {ttID3v2, ttWAV}; break;
        case affMP4: types = {ttMP4}; break;
        case affOpus: case affVorbis: types = {ttOpusVorbis}; break;
        default: break;  // Theora and unknown content: nothing is written
      }
    }
    if (id3v1) types.push_back(ttID3v1);
  }
  if (source)
    if (const int refused = SourceRefusal(types, true)) return refused;
  // A stream over the file loaded is that file: once saved, it is guarded by what a load of it as
  // the save left it records, as after a save by name.
  const bool overLoaded = FLoadGuard.IsOver(stream);
  if (auto* file = dynamic_cast<rtl::THandleStream*>(&stream); file && !types.empty()) {
    // A stream over a file: all or nothing. Every saver runs on a view of the file that keeps what
    // they write in memory; it reaches the file once all of them succeeded (see LandView), so that
    // no saver finds the file changed by the one before it and a failure leaves the file as it was.
    // What the savers read of the file is watched from the start: a landing that writes a copy
    // back proves the original from those reads, without a pass of its own.
    rtl::TWatchedOriginalReads watched(*file);
    // A FLAC or Ogg saver alone that would renumber every page behind its header (more than the
    // view may hold) says so before it reads them; it then rebuilds the file itself, from the file
    // into a copy written back (see RebuildStream): one saver, so still all or nothing. Other
    // savers have no such way (nor several together): their view is not limited.
    const bool rebuildsItself = types.size() == 1 && (types[0] == ttFlac || types[0] == ttOpusVorbis);
    rtl::TOverlayStream view(*file, rebuildsItself ? OverlayLimits.Hold : INT64_MAX, INT64_MAX);
    for (TTagType t : types) {
      VarnelResultCode code = VARNEL_ERROR_UNKNOWN;
      if (RunSaver(*this, t, String(), buffered, &view, code)) result.Add(code);
      if (result.Result() != VARNEL_SUCCESS) break;
    }
    if (view.Overflowed()) {
      result = TSaveResult();
      save(types[0]);
    } else if (result.Result() == VARNEL_SUCCESS && view.Changed()) {
      if (const VarnelResultCode landed = LandView(view, *file)) return landed;
    }
    stream.SetPosition(0);
  } else if (!types.empty()) {
    // A plain memory stream is saved where it is: each saver undoes its own failed change, and what
    // the stream holds is all a rebuild may hold beside its copy. Any other stream (one made from a
    // memory stream, say) is all or nothing: the savers run on a copy of its bytes, while `was`
    // shows them as they were (shared: the first change gives the copy a block of its own); the
    // copy reaches the stream in one write, the old bytes written back if that fails.
    if (rtl::TMemoryStream::Plain(stream)) {
      for (TTagType t : types) save(t);
    } else {
      rtl::TMemoryStream copy, was;
      copy.LoadFromStream(stream);
      was.ShareBytes(copy, 0, copy.Size());
      for (TTagType t : types) {
        VarnelResultCode code = VARNEL_ERROR_UNKNOWN;
        copy.SetPosition(0);
        if (RunSaver(*this, t, String(), buffered, &copy, code)) result.Add(code);
        if (result.Result() != VARNEL_SUCCESS) break;
      }
      const bool changed = copy.Data() != was.Data() || copy.Size() != was.Size();
      if (result.Result() == VARNEL_SUCCESS && changed)
        if (const VarnelResultCode landed = LandCopy(copy, was, stream)) return landed;
      stream.SetPosition(0);
    }
  }
  if (overLoaded && result.Result() == VARNEL_SUCCESS) {
    const int64_t position = stream.Position();
    rtl::TLoadGuard saved;
    try {
      saved = RecordOfSaved(FileName, stream);
    } catch (const rtl::Exception&) {
      saved.Clear();  // not readable now: the bytes stay unknown
    }
    stream.SetPosition(position);
    FLoadGuard.Restamp(stream, saved.Empty() ? nullptr : &saved);
    ShareLoadGuard();
  }
  return result.Result();
}

// ---------------------------------------------------------------------------------------------
// The savers

int TTags::SaveAPEv2Tag(const String& fileName, rtl::TStream* stream) {
  formats::TAPEv2Tag& t = *APEv2Tag;
  t.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
  // A field showing a binary item's text keeps the binary items of its name.
  WriteFieldsIntoItems(
      *this, t.Frames, [&](const String& name) { return t.AddFrame(name); }, [&](int i) { t.DeleteFrame(i); },
      [](const TTag& f) { return StartsWithBinary(f.Value); }, true, true);
  // Pictures: an item holding a picture as it is (bytes and description, and its key when the
  // picture is named by one) stays as it is; the others go, and each new or changed picture gets an
  // item of its own, in the picture's place.
  std::vector<String> taken;
  auto item = [&](int i) -> formats::TAPEv2Frame& { return *t.Frames[size_t(i)]; };
  auto bytes = [&](int i, const void*& data, int64_t& size) {
    formats::TAPEv2PictureFormat format = formats::TAPEv2PictureFormat::pfUnknown;
    const void* description = nullptr;
    return t.GetCoverArtInfoPointer(i, format, description, data, size);
  };
  LayPictures(
      t.Frames, CoverArts, [&](int i) { return item(i).IsCoverArt(); },
      [&](int i, const TCoverArt& c) {
        formats::TAPEv2PictureFormat format = formats::TAPEv2PictureFormat::pfUnknown;
        String description;
        const void* data = nullptr;
        int64_t size = 0;
        return (!NamedByItsKey(c) || SameText(item(i).Name, c.Name)) && ApeKeyNamesType(item(i).Name, c.CoverType) &&
               t.GetCoverArtInfo(i, format, description) && description == c.Description && bytes(i, data, size) &&
               SameBytes(c, data, size);
      },
      [&](int i) {
        const void* data = nullptr;
        int64_t size = 0;
        return bytes(i, data, size) ? PictureHash(data, size) : 0;
      },
      [&](int i) { taken.push_back(item(i).Name); },
      [&](TCoverArt& c) {
        const String key = ApeCoverKey(c, taken);
        c.Stream.SetPosition(0);
        if (t.AddCoverArtFrame(key, &c.Stream, c.Description) < 0) return false;
        taken.push_back(key);
        return true;
      });
  // The picture items take the keys of their families in the list's order, around the keys of the
  // other items: the first front cover "Cover Art (Front)", the next "Cover Art (Front 2)", and so on
  // (a kept item's number follows the pictures in front of it, not the file it came from).
  std::set<String> used;
  for (const auto& f : t.Frames)
    if (!f->IsCoverArt()) used.insert(rtl::UpperCase(f->Name));
  for (auto& f : t.Frames) {
    if (!f->IsCoverArt()) continue;
    const String key = formats::APEv2FreeKey(formats::APEv2PictureKeyFamily(f->Name),
                                             [&](const String& k) { return used.count(rtl::UpperCase(k)) > 0; });
    if (!SameText(key, f->Name)) f->Name = key;  // a key of the same letters keeps its stored form
    used.insert(rtl::UpperCase(key));
  }
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream);
  }
  return t.SaveToFile(fileName);
}

int TTags::SaveFlacTag(const String& fileName, bool buffered, rtl::TStream* stream) {
  formats::TFlacTag& t = *FlacTag;
  t.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
  WriteVorbisComments(
      *this, t.Tags, [&](const String& name) { return t.AddTag(name); }, [&](int i) { t.DeleteFrame(i); });
  LayPictures(
      t.MetaBlocksCoverArts, CoverArts, [](int) { return true; },
      [&](int i, const TCoverArt& c) {
        formats::TFlacTagCoverArtInfo info;
        return t.GetCoverArtInfoPointer(i, info) && SamePicture(c, info, info.PictureData, info.SizeOfPictureData);
      },
      [&](int i) {
        formats::TFlacTagCoverArtInfo info;
        return t.GetCoverArtInfoPointer(i, info) ? PictureHash(info.PictureData, info.SizeOfPictureData) : 0;
      },
      [](int) {},
      [&](TCoverArt& c) {
        const int index = t.AddMetaDataCoverArt(nullptr, 0);
        return index >= 0 && t.SetCoverArt(index, c.Stream, PictureInfoOf<formats::TFlacTagCoverArtInfo>(c));
      });
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream, buffered);
  }
  return t.SaveToFile(fileName, buffered);
}

int TTags::SaveOggVorbisAndOpusTag(const String& fileName, rtl::TStream* stream) {
  formats::TOpusTag& t = *OggVorbisAndOpusTag;
  t.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
  WriteVorbisComments(
      *this, t.Frames, [&](const String& name) { return t.AddFrame(name); }, [&](int i) { t.DeleteFrame(i); });
  LayPictures(
      t.Frames, CoverArts, [&](int i) { return t.Frames[size_t(i)]->IsCoverArt(); },
      [&](int i, const TCoverArt& c) {
        rtl::TMemoryStream picture;
        formats::TOpusVorbisCoverArtInfo info;
        return t.GetCoverArtFromFrame(i, picture, info) && SamePicture(c, info, picture.Data(), picture.Size());
      },
      [&](int i) {
        rtl::TMemoryStream picture;
        formats::TOpusVorbisCoverArtInfo info;
        return t.GetCoverArtFromFrame(i, picture, info) ? PictureHash(picture.Data(), picture.Size()) : 0;
      },
      [](int) {},
      [&](TCoverArt& c) {
        return t.AddCoverArtFrame(&c.Stream, PictureInfoOf<formats::TOpusVorbisCoverArtInfo>(c)) >= 0;
      });
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream);
  }
  return t.SaveToFile(fileName);
}

int TTags::SaveID3v1Tag(const String& fileName, rtl::TStream* stream) {
  id3::TID3v1Tag& t = *ID3v1Tag;
  t.Revision1 = true;
  t.Title = GetTag(u"TITLE");
  t.Artist = GetTag(u"ARTIST");
  t.Album = GetTag(u"ALBUM");
  t.Year = GetTag(u"YEAR");
  if (t.Year.empty()) t.Year = GetTag(u"RELEASEDATE");
  if (t.Year.empty()) t.Year = GetTag(u"RECORDINGDATE");
  t.Comment = GetTag(u"COMMENT");
  t.Track = id3::ID3v1TrackByteOf(Exists(u"TRACKNUMBER") >= 0 ? GetTag(u"TRACKNUMBER") : GetTag(u"TRACK"));
  t.Genre = GetTag(u"GENRE");
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream);
  }
  return t.SaveToFile(fileName, false);
}

int TTags::SaveID3v2Tag(const String& fileName, bool buffered, rtl::TStream* stream) {
  id3::TID3v2Tag& t = *ID3v2Tag;
  // The total of a track (disc) number: the first non-empty of the two total names.
  auto totalOf = [&](const char16_t* total, const char16_t* alias) {
    const String a = GetTag(total);
    return a.empty() ? GetTag(alias) : a;
  };
  // With a number field, TRCK (TPOS) carries the total as number/total; TXXX frames named like a total
  // (some taggers keep one beside TRCK) are set to what TRCK holds and never added.
  const bool hasTrackNumber = Exists(u"TRACKNUMBER") >= 0 || Exists(u"TRACK") >= 0;
  const bool hasDiscNumber = Exists(u"DISCNUMBER") >= 0 || Exists(u"DISC") >= 0;
  // Version 2.4 has no TYER: YEAR and RECORDINGDATE are both views of the recording time TDRC.
  const bool recordingTime = t.MajorVersion >= 4 && (Exists(u"YEAR") >= 0 || Exists(u"RECORDINGDATE") >= 0);
  if (recordingTime) WriteID3v24RecordingTime(t);
  auto carriedByNumberFrame = [&](const String& name) {
    return (hasTrackNumber && (SameText(name, u"TOTALTRACKS") || SameText(name, u"TRACKTOTAL"))) ||
           (hasDiscNumber && (SameText(name, u"TOTALDISCS") || SameText(name, u"DISCTOTAL")));
  };
  rtl::TStringList commentNames;  // names whose comment-shaped frames are written
  bool ratingWritten = false;
  const TFieldsByName named(Tags);
  std::optional<TUserTextFrames> userTexts;
  auto userText = [&]() -> TUserTextFrames& {
    if (!userTexts) userTexts.emplace(t);
    return *userTexts;
  };
  for (size_t n = 0; n < Tags.size(); ++n) {
    const TTag& f = *Tags[n];
    const String id = FieldNameToID3v2FrameID(f.Name);
    id3::TFrameID idBytes{};
    id3::ConvertString2FrameID(id, idBytes);
    const id3::TID3v2FrameType kind = id3::GetID3v2FrameType(idBytes);
    auto writeText = [&](const String& frameID, const String& text) {
      const int only = OnlyFrameOf(t, frameID);
      if (only >= 0 && t.GetUnicodeText(only) == text) return;  // unchanged: kept as it stands
      const int place = ClearFramesInPlace(t, frameID);
      t.SetUnicodeText(AddFrameAt(t, frameID, place), text);
    };
    auto writeNumber = [&](const char16_t* frameID, const char16_t* total, const char16_t* alias) {
      const String totalText = totalOf(total, alias);
      writeText(id.empty() ? String(frameID) : id, totalText.empty() ? f.Value : f.Value + u"/" + totalText);
      for (const char16_t* name : {total, alias}) {
        const int count = t.FrameCount();
        const int place = userText().Clear(name);
        if (t.FrameCount() == count || totalText.empty()) continue;
        t.SetUnicodeUserDefinedTextInformation(userText().AddAt(name, place), name, totalText);
      }
    };
    if (IsTrackName(f.Name)) {
      writeNumber(u"TRCK", u"TOTALTRACKS", u"TRACKTOTAL");
    } else if (IsDiscName(f.Name)) {
      writeNumber(u"TPOS", u"TOTALDISCS", u"DISCTOTAL");
    } else if (id.empty() && carriedByNumberFrame(f.Name)) {
      continue;  // written with the number
    } else if (recordingTime && (SameText(f.Name, u"YEAR") || SameText(f.Name, u"RECORDINGDATE"))) {
      continue;  // written into TDRC above
    } else if (!id.empty() && f.ExtTagType == ettTXXX) {
      // Back into the TXXX frame it was loaded from, though its name has a frame of its own (MOOD).
      rtl::TStringList values;
      std::unordered_set<String> seen;
      for (const TTag* other : named.Of(f.Name))
        if (other->ExtTagType == ettTXXX && seen.insert(rtl::UpperCase(other->Value)).second) values.Add(other->Value);
      t.SetUnicodeUserDefinedTextInformationMultiple(userText().Renew(f.Name), f.Name, values);
    } else if (!id.empty() && kind == id3::ftComment) {
      // All fields of the name at once, at the first of them.
      if (!ItemAlreadyOnList(commentNames, f.Name)) {
        commentNames.Add(f.Name);
        WriteID3v2CommentFrames(t, id, f.Name, Tags);
      }
    } else if (!id.empty()) {
      rtl::TStringList values;
      named.MultipleList(f.Name, values);
      if (kind == id3::ftUnknown || kind == id3::ftText) {
        // Values that still read as loading gave them leave the frame as it stands: its own text
        // (loading trims blanks around it), encoding and flags.
        const int only = OnlyFrameOf(t, id);
        rtl::TStringList loaded;
        if (only >= 0 && t.GetUnicodeTextMultiple(only, loaded) && loaded == values) continue;
      }
      const int index = AddFrameAt(t, id, ClearFramesInPlace(t, id));
      switch (kind) {
        case id3::ftUnknown:
        case id3::ftText: t.SetUnicodeTextMultiple(index, values); break;
        case id3::ftUserDefinedText: t.SetUnicodeUserDefinedTextInformationMultiple(index, f.Description, values); break;
        case id3::ftList: t.SetUnicodeListFrame(index, ListOf(f.Value)); break;
        case id3::ftURL: t.SetURL(index, f.Value); break;
        case id3::ftUserDefinedURL: t.SetUnicodeUserDefinedURLLink(index, f.Value, f.Description); break;
        default: t.SetUnicodeText(index, f.Value); break;
      }
    } else if (SameText(f.Name, u"PLAYCOUNT")) {
      // A count that still reads as loading showed it keeps its frame: the counter may be longer than
      // the 32 bits the field shows.
      const int kept = t.FrameExists(std::u16string_view(u"PCNT"));
      if (kept < 0 || rtl::UIntToStr(t.GetPlayCount(kept)) != f.Value) {
        const int place = ClearFramesInPlace(t, u"PCNT");
        t.SetPlayCount(AddFrameAt(t, u"PCNT", place), uint32_t(rtl::StrToInt64Def(f.Value, 0)));
      }
    } else if (SameText(f.Name, u"RATING") && f.ExtTagType == ettUnknown && t.FrameExists(u"POPM") >= 0) {
      // The popularimeters carry the rating (loading gives one field each): ratings that still read
      // as loading showed them leave the frames as they stand, a changed one goes into the first
      // (its e-mail and counter kept). Written as a TXXX frame beside them, it would read back as a
      // second rating.
      if (ratingWritten) continue;
      ratingWritten = true;
      rtl::TStringList wanted, held;
      for (const auto& other : Tags)
        if (SameText(other->Name, u"RATING") && other->ExtTagType == ettUnknown) wanted.Add(other->Value);
      int first = -1;
      for (int i = 0; i < t.FrameCount(); ++i) {
        String email;
        uint8_t rating = 0;
        uint32_t counter = 0;
        if (!id3::IsSameFrameID(t.Frames[size_t(i)]->ID, u"POPM") || !t.GetPopularimeter(i, email, rating, counter))
          continue;
        if (first < 0) first = i;
        held.Add(rtl::UIntToStr(rating));
      }
      if (first < 0 || wanted == held) continue;
      String email;
      uint8_t rating = 0;
      uint32_t counter = 0;
      t.GetPopularimeter(first, email, rating, counter);
      const int64_t value = std::clamp<int64_t>(rtl::StrToInt64Def(f.Value, rating), 0, 255);
      t.SetPopularimeter(first, email, uint8_t(value), counter);
    } else if (f.ExtTagType == ettWXXX) {
      t.SetUnicodeUserDefinedURLLinkByDescription(f.Description, f.Value);
    } else {
      rtl::TStringList values;
      named.MultipleList(f.Name, values);
      t.SetUnicodeUserDefinedTextInformationMultiple(userText().Renew(f.Name), f.Name, values);
    }
  }
  // Pictures: an APIC frame that still reads as a picture of the list (MIME type, type, description
  // and bytes) stays as it is, so a frame other readers cannot parse is not rewritten into one they
  // can; the others go, and each new or changed picture gets a frame of its own, in its place.
  LayPictures(
      t.Frames, CoverArts, [&](int i) { return id3::IsSameFrameID(t.Frames[size_t(i)]->ID, u"APIC"); },
      [&](int i, const TCoverArt& c) {
        rtl::TMemoryStream picture;
        String mime, description;
        int32_t coverType = 0;
        return t.GetUnicodeCoverPictureStream(i, picture, mime, description, coverType) && mime == c.MIMEType &&
               description == c.Description && uint32_t(coverType) == c.CoverType &&
               SameBytes(c, picture.Data(), picture.Size());
      },
      [&](int i) {
        rtl::TMemoryStream picture;
        String mime, description;
        int32_t coverType = 0;
        return t.GetUnicodeCoverPictureStream(i, picture, mime, description, coverType)
                   ? PictureHash(picture.Data(), picture.Size())
                   : 0;
      },
      [](int) {},
      [&](TCoverArt& c) {
        c.Stream.SetPosition(0);
        return t.SetUnicodeCoverPictureFromStream(t.AddFrame(std::u16string_view(u"APIC")), c.Description, c.Stream,
                                                  c.MIMEType, int32_t(c.CoverType));
      });
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream, buffered);
  }
  return t.SaveToFile(fileName, buffered);
}

int TTags::SaveMP4Tag(const String& fileName, bool buffered, rtl::TStream* stream) {
  formats::TMP4Tag& t = *MP4Tag;
  for (const char16_t* name : {u"SErg", u"SEpc", u"TIPL", u"TMCL"}) t.DeleteAtom(std::u16string_view(name));
  auto numbers = [&](const TTag& f, const char16_t* total, const char16_t* alias, uint16_t& number,
                     uint16_t& count) {
    const size_t slash = f.Value.find(u'/');
    if (slash != String::npos) {
      number = uint16_t(rtl::StrToIntDef(f.Value.substr(0, slash), 0));
      count = uint16_t(rtl::StrToIntDef(f.Value.substr(slash + 1), 0));
      return;
    }
    number = uint16_t(rtl::StrToIntDef(f.Value, 0));
    const String a = GetTag(total);
    count = uint16_t(rtl::StrToIntDef(a.empty() ? GetTag(alias) : a, 0));
  };
  // The iTunes freeform items by name (letter case aside), the first of each name, as FindAtomCommon
  // finds them: looked up once per field, going through every item would cost N² for N such fields.
  std::unordered_map<String, formats::TMP4Atom*> freeforms;
  for (int i = t.Count() - 1; i >= 0; --i) {
    formats::TMP4Atom& a = *t.Atoms[size_t(i)];
    if (!formats::IsSameAtomName(a.ID, u"----")) continue;
    String name, mean;
    a.GetAsCommonText(name, mean);
    if (SameText(mean, kITunesMean)) freeforms[rtl::UpperCase(name)] = &a;
  }
  auto freeform = [&](const String& name) {
    formats::TMP4Atom*& a = freeforms[rtl::UpperCase(name)];
    if (!a && (a = t.AddAtom(std::u16string_view(u"----")))) a->SetAsCommonText(name, kITunesMean, u"");
    return a;
  };
  // A field whose values are still what the merge step reads from the items (run on a copy) is left
  // to those items, so that they keep their data types, integer widths, locales and further data
  // atoms, binary items (which read as empty texts) keep their bytes, and fields read from the Xtra
  // atom stay there.
  TTags loaded;
  loaded.ParseCoverArts = false;
  loaded.MP4Tag->Assign(&t);
  loaded.LoadMP4Tags();
  const TFieldsByName named(Tags), namedLoaded(loaded.Tags);
  auto unchanged = [&](const String& name) { return named.Values(name) == namedLoaded.Values(name); };
  for (auto& tag : Tags) {
    const TTag& f = *tag;
    if (SameText(f.Name, u"TOTALTRACKS") || SameText(f.Name, u"TOTALDISCS")) continue;
    if (SameText(f.Name, u"GENRE")) {
      if (f.Value != t.GetGenre()) t.SetGenre(f.Value);
    } else if (SameText(f.Name, u"MEDIA")) {
      if (f.Value != t.GetMediaType()) SetIntegerKeepingForm(t, u"stik", [&] { t.SetMediaType(f.Value); });
    } else if (SameText(f.Name, u"PURCHASECOUNTRY")) {
      if (f.Value != t.GetPurchaseCountry()) t.SetPurchaseCountry(f.Value);
    } else if (IsTrackName(f.Name)) {
      uint16_t number = 0, total = 0;
      numbers(f, u"TOTALTRACKS", u"TRACKTOTAL", number, total);
      if (!t.FindAtom(u"trkn") || t.GetTrack() != number || t.GetTotalTracks() != total) t.SetTrack(number, total);
    } else if (IsDiscName(f.Name)) {
      uint16_t number = 0, total = 0;
      numbers(f, u"TOTALDISCS", u"DISCTOTAL", number, total);
      if (!t.FindAtom(u"disk") || t.GetDisc() != number || t.GetTotalDiscs() != total) t.SetDisc(number, total);
    } else if (unchanged(f.Name)) {
      continue;
    } else {
      const String atom = FieldNameToMP4AtomName(f.Name);
      if (atom.empty()) {
        if (formats::TMP4Atom* a = freeform(f.Name)) a->SetAsCommonText(f.Name, kITunesMean, f.Value);
      } else if (atom == u"pgap" || atom == u"cpil" || atom == u"hdvd" || atom == u"pcst") {
        SetIntegerKeepingForm(t, atom, [&] { t.SetBool(atom, f.Value != u"0"); });
      } else if (atom == u"tmpo") {
        SetIntegerKeepingForm(t, atom, [&] { t.SetInteger16(atom, uint16_t(rtl::StrToIntDef(f.Value, 0))); });
      } else if (atom == u"tvsn" || atom == u"tves") {
        SetIntegerKeepingForm(t, atom, [&] { t.SetInteger32(atom, uint32_t(rtl::StrToInt64Def(f.Value, 0))); });
      } else if (atom == u"akID") {
        SetIntegerKeepingForm(t, atom, [&] { t.SetInteger8(atom, uint8_t(rtl::StrToIntDef(f.Value, 0))); });
      } else if (atom == u"TMCL" || atom == u"TIPL") {
        if (formats::TMP4Atom* a = freeform(atom)) a->SetAsList(ListOf(f.Value));
      } else if (named.Count(f.Name) == 1) {
        t.SetText(atom, f.Value);
      } else {
        rtl::TStringList values;
        named.MultipleList(f.Name, values);
        t.SetMultipleValuesMultipleAtoms(atom, values);
      }
    }
  }
  // Without a number field a pair atom the file holds keeps no number: it keeps the total the fields
  // still hold (0/total, as iTunes stores a total alone) and goes when there is none, so that a
  // deleted track or disc number does not come back from the atom it was read from.
  auto hasField = [&](bool (*is)(const String&)) {
    return std::any_of(Tags.begin(), Tags.end(), [&](const auto& tag) { return is(tag->Name); });
  };
  auto totalOf = [&](const char16_t* name, const char16_t* alias) {
    const String a = GetTag(name);
    return uint16_t(rtl::StrToIntDef(a.empty() ? GetTag(alias) : a, 0));
  };
  if (!hasField(IsTrackName)) {
    const uint16_t total = totalOf(u"TOTALTRACKS", u"TRACKTOTAL");
    if (t.FindAtom(u"trkn") && (t.GetTrack() != 0 || t.GetTotalTracks() != total)) t.SetTrack(0, total);
  }
  if (!hasField(IsDiscName)) {
    const uint16_t total = totalOf(u"TOTALDISCS", u"DISCTOTAL");
    if (t.FindAtom(u"disk") && (t.GetDisc() != 0 || t.GetTotalDiscs() != total)) t.SetDisc(0, total);
  }
  WriteMP4Pictures(t, CoverArts);
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream, buffered, MP4KeepPadding, u"");
  }
  return t.SaveToFile(fileName, MP4KeepPadding, kMP4MemoryLimit);
}

int TTags::SaveWAVTag(const String& fileName, rtl::TStream* stream) {
  formats::TWAVTag& t = *WAVTag;
  const TFieldsByName named(Tags);
  for (auto& tag : Tags) {
    const TTag& f = *tag;
    if (WriteBroadcastField(t, f.Name, f.Value)) continue;
    const String id = FieldNameToWAVChunkID(f.Name);
    if (id.empty()) continue;
    if (named.Count(f.Name) == 1) {
      if (IsListName(f.Name)) {
        if (formats::TWAVTagFrame* item = t.AddFrame(f.Name)) item->SetAsList(ListOf(f.Value));
      } else {
        t.SetTextFrameText(id, f.Value);
      }
    } else {
      rtl::TStringList values;
      named.MultipleList(f.Name, values);
      String joined;
      for (int k = 0; k < values.Count(); ++k) joined += (k ? u", " : u"") + values[k];
      t.SetTextFrameText(id, joined);
    }
  }
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream);
  }
  return t.SaveToFile(fileName);
}

}  // namespace tags::model
