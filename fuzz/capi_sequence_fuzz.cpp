// Drives the flat library with a call sequence decoded from the input: the first byte is the number
// of calls, each call five bytes (what to do and four argument bytes), and the rest of the input is
// the file image loaded from memory. Calls load, read, set, add and delete items, read, change, add
// and delete pictures, save to memory and load the saved image again, or save and go on with the
// handle as it is. Nothing may crash, a memory save that answers 0 must load again, and every text
// and picture handed out must stay as it was for as long as the header promises: pictures until
// that picture changes (other pictures of the same kind may be added, deleted or changed meanwhile,
// and the handle saved any number of times, or that format loaded alone again), everything while
// nothing changes. A save keeps the
// merged pictures, and the pictures of a format that are those of the merged list (a save writes
// the merged list into the formats): each stays the same picture, though perhaps at another index.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capi/Ardune.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const char16_t* const kNames[] = {
    u"TITLE", u"ARTIST", u"----", u"\u00A9nam", u"covr", u"APIC", u"TIT2", u"COMM", u"METADATA_BLOCK_PICTURE",
    u"Cover Art (Front)", u"INAM", u"BEXT Description", u"CART PostTimer1", u"WM/Picture", u"", u"TXXX",
    u"trkn", u"Odd=Name", u"DESCRIPTION", u"WM/TrackNumber", u"GENRE", u"TRACKNUMBER", u"TRCK", u"disk",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

const std::u16string kValues[] = {
    u"", u"x", u"1/2", u"2024-01-01", u"{01234567-89AB-CDEF-0123-456789ABCDEF}", std::u16string(300, u'v'),
    u"ABCD 44100", u"7", u"\u00E9\u4E2D\U0001F600",
};
constexpr size_t kValueCount = sizeof kValues / sizeof kValues[0];

// A tag type from -1 to 11: every served type, 0, WMA and two beyond.
int32_t TypeOf(uint8_t b) { return int32_t(b % 13) - 1; }
// Mostly small indexes, sometimes negative or far out.
int32_t IndexOf(uint8_t b) { return b < 240 ? int32_t(b % 6) : int32_t(int8_t(b)) * 1000; }
// Mostly numbers items take, sometimes far out.
int32_t NumberOf(uint8_t b) {
  if (b < 200) return int32_t(b % 25);
  if (b < 230) return int32_t(b) * 0x10101;
  return -int32_t(b);
}

std::vector<uint8_t> PictureBytes(uint8_t b) {
  static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> bytes(png, png + sizeof png);
  bytes.resize(8 + size_t(b % 7) * 37, b);
  return bytes;
}

// The kind of a kept item's bytes (Varnel_GetTagData), beside texts (0) and pictures (their type).
constexpr int32_t kItemBytes = 100;

// A text or picture handed out, with a copy of what it showed.
struct TKept {
  const void* Where = nullptr;
  std::vector<uint8_t> Bytes;
  int32_t Type = 0;    // pictures: their tag type; texts: 0
  int32_t Index = -1;  // pictures: their cover index
  bool Data = false;   // pictures: the record's picture bytes (not its description)
  // Pictures of the FLAC, MP4 and Ogg lists: what a save compares with the merged pictures.
  std::vector<uint8_t> Description, MIMEType;
  int32_t CoverType = 0, Width = 0, Height = 0, ColorDepth = 0, NoOfColors = 0;
};

TKept Record(const void* where, std::vector<uint8_t> bytes, int32_t type, int32_t index, bool data = false) {
  TKept k;
  k.Where = where;
  k.Bytes = std::move(bytes);
  k.Type = type;
  k.Index = index;
  k.Data = data;
  return k;
}

std::vector<uint8_t> TextBytes(const VarnelChar* text) {
  std::vector<uint8_t> b;
  if (!text) return b;
  size_t n = 0;
  while (text[n]) ++n;
  b.resize(2 * n);
  if (n) std::memcpy(b.data(), text, 2 * n);
  return b;
}

void KeepText(std::vector<TKept>& kept, const VarnelChar* text) {
  if (text) kept.push_back(Record(text, TextBytes(text), 0, -1));
}

void CheckKept(const std::vector<TKept>& kept) {
  for (const TKept& k : kept) {
    if (k.Type == 0) {
      Check(TextBytes(static_cast<const VarnelChar*>(k.Where)) == k.Bytes);
    } else if (!k.Bytes.empty()) {
      Check(std::memcmp(k.Where, k.Bytes.data(), k.Bytes.size()) == 0);
    }
  }
}

// Whether a picture of the FLAC, MP4 or Ogg list is, as a save compares them, the merged picture `m`.
bool SameAsMerged(const TKept& k, const VarnelCoverArt& m) {
  const std::vector<uint8_t> bytes(static_cast<const uint8_t*>(m.Data), static_cast<const uint8_t*>(m.Data) + m.DataSize);
  if (bytes != k.Bytes) return false;
  if (k.Type == VARNEL_TT_MP4) return true;
  return k.Description == TextBytes(static_cast<const VarnelChar*>(m.Description)) &&
         k.MIMEType == TextBytes(m.MIMEType) && k.CoverType == m.CoverType && k.Width == m.Width &&
         k.Height == m.Height && k.ColorDepth == m.ColorDepth && k.NoOfColors == m.NoOfColors;
}

// What of `kept` a save must leave as it is: the merged pictures, and each picture of the FLAC, MP4
// and Ogg lists that is one of the merged pictures (that picture alone of its list, and the merged
// one alone of its list). Texts and other records go from the promise.
void KeepAcrossSave(VarnelHandle h, std::vector<TKept>& kept) {
  std::vector<VarnelCoverArt> merged;
  for (int32_t i = 0; i < Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC); ++i) {
    VarnelCoverArt c{};
    if (Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, i, &c) && c.Data && c.DataSize > 0) merged.push_back(c);
  }
  std::vector<TKept> left;
  for (TKept& k : kept) {
    if (k.Type == VARNEL_TT_AUTOMATIC) {
      left.push_back(std::move(k));
      continue;
    }
    if (!k.Data || k.Bytes.empty() ||
        (k.Type != VARNEL_TT_FLAC && k.Type != VARNEL_TT_MP4 && k.Type != VARNEL_TT_OPUSVORBIS))
      continue;
    int same = 0;
    for (const VarnelCoverArt& m : merged) same += SameAsMerged(k, m);
    int twins = 0;  // the pictures of its own list with the same bytes, itself included
    for (int32_t i = 0; i < Varnel_CoverArtCount(h, k.Type); ++i) {
      VarnelCoverArt c{};
      if (Varnel_GetCoverArt(h, k.Type, i, &c) && c.DataSize == int64_t(k.Bytes.size()) &&
          std::memcmp(c.Data, k.Bytes.data(), k.Bytes.size()) == 0)
        ++twins;
    }
    if (same == 1 && twins == 1) left.push_back(std::move(k));
  }
  kept.swap(left);
}

// After a save: each picture kept is found again by where its bytes are (a save may move it to
// another index); one no longer found breaks the promise.
void FindAfterSave(VarnelHandle h, std::vector<TKept>& kept) {
  for (TKept& k : kept) {
    if (k.Type == VARNEL_TT_AUTOMATIC) continue;
    bool found = false;
    for (int32_t i = 0; i < Varnel_CoverArtCount(h, k.Type) && !found; ++i) {
      VarnelCoverArt c{};
      if (Varnel_GetCoverArt(h, k.Type, i, &c) && c.Data == k.Where) {
        k.Index = i;
        found = true;
      }
    }
    Check(found);
  }
}

// A picture of `type` at `index` changed: records of it are no longer promised, nor are texts and
// item bytes (the picture may be an item of its format); the pictures behind a deleted one move up.
void PictureChanged(std::vector<TKept>& kept, int32_t type, int32_t index, bool deleted) {
  std::vector<TKept> left;
  for (TKept& k : kept) {
    if (k.Type == 0 || k.Type == kItemBytes || (k.Type == type && k.Index == index)) continue;
    if (deleted && k.Type == type && k.Index > index) --k.Index;
    left.push_back(std::move(k));
  }
  kept.swap(left);
}

// A load of format `type` alone (merged into the list or not): the pictures read keep their bytes
// until the next automatic load, those of that format too (each found again by where its bytes are,
// for the calls that change a picture by index; one the load did not read again keeps its bytes and
// no index). Merged pictures go when the load was merged (the list's pictures were replaced); texts
// and item bytes go.
void KeepAcrossOneFormatLoad(VarnelHandle h, std::vector<TKept>& kept, int32_t type, bool merged) {
  if (type == VARNEL_TT_MP4XTRA) type = VARNEL_TT_MP4;
  std::vector<TKept> left;
  for (TKept& k : kept) {
    if (k.Type == 0 || k.Type == kItemBytes || (merged && k.Type == VARNEL_TT_AUTOMATIC)) continue;
    if (k.Type == type) {
      if (!k.Data) continue;
      k.Index = -1000;
      for (int32_t i = 0; i < Varnel_CoverArtCount(h, type); ++i) {
        VarnelCoverArt c{};
        if (Varnel_GetCoverArt(h, type, i, &c) && c.Data == k.Where) k.Index = i;
      }
    }
    left.push_back(std::move(k));
  }
  kept.swap(left);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t calls = std::min<size_t>(data[0], 64);
  if (size < 1 + 5 * calls) return 0;
  const uint8_t* ops = data + 1;
  std::vector<uint8_t> image(data + 1 + 5 * calls, data + size);

  VarnelHandle h = Varnel_Create();
  Check(h != nullptr);
  std::vector<TKept> kept;
  if (!image.empty()) Check(Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), VARNEL_TT_AUTOMATIC, -1) == 0);

  for (size_t i = 0; i < calls; ++i) {
    const uint8_t* op = ops + 5 * i;
    const uint8_t what = op[0] % 27;
    const int32_t type = TypeOf(op[1]);
    const int32_t index = IndexOf(op[2]);
    const char16_t* name = kNames[op[2] % kNameCount];
    const std::u16string& value = kValues[op[3] % kValueCount];
    const int32_t number = NumberOf(op[4]);
    bool changes = true;  // whether the call may change what was handed out
    switch (what) {
      case 0: {
        if (image.empty()) break;
        const int32_t t = op[4] % 2 ? VARNEL_TT_AUTOMATIC : type;
        const bool merge = op[3] % 2;
        Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), t, merge ? -1 : 0);
        if (t == VARNEL_TT_AUTOMATIC) break;
        KeepAcrossOneFormatLoad(h, kept, t, merge);
        changes = false;
        break;
      }
      case 1:
        KeepText(kept, Varnel_GetTag(h, name, type));
        changes = false;
        break;
      case 2:
      case 3: {
        VarnelExtTagMP4 rec{};  // the largest shape
        rec.ExtTagType = number;
        const int32_t got = what == 2 ? Varnel_GetTagEx(h, name, type, &rec) : Varnel_GetTagByIndexEx(h, index, type, &rec);
        if (got) {
          KeepText(kept, rec.Name);
          KeepText(kept, rec.Value);
          Check(rec.Value != nullptr);
        }
        changes = false;
        break;
      }
      case 4:
        Check(Varnel_TagCount(h, type) >= 0);
        Check(Varnel_CoverArtCount(h, type) >= 0);
        changes = false;
        break;
      case 5: {
        VarnelTagData d{};
        if (Varnel_GetTagData(h, index, type, &d)) {
          Check(d.DataSize >= 0 && (d.Data || d.DataSize == 0));
          if (d.DataSize > 0)
            kept.push_back(Record(d.Data,
                                  std::vector<uint8_t>(static_cast<const uint8_t*>(d.Data),
                                                       static_cast<const uint8_t*>(d.Data) + d.DataSize),
                                  kItemBytes, -1));
          KeepText(kept, d.Name);
        }
        changes = false;
        break;
      }
      case 6: Varnel_SetTag(h, name, value.c_str(), type); break;
      case 7:
      case 8: {
        VarnelExtTagMP4 rec{name, value.c_str(), int32_t(2 * value.size() + (op[4] & 2)),
                            op[3] & 1 ? u"Name" : nullptr, op[3] & 2 ? u"com.example" : nullptr, number, NumberOf(op[3]),
                            0};
        if (what == 7) Varnel_SetTagEx(h, type, &rec);
        else Varnel_AddTagEx(h, type, &rec);
        break;
      }
      case 9: Varnel_AddTag(h, name, value.c_str(), type); break;
      case 10: Varnel_DeleteTag(h, name, type); break;
      case 11: Varnel_DeleteTagByIndex(h, index, type); break;
      case 12: {
        const std::vector<uint8_t> bytes = PictureBytes(op[3]);
        Varnel_SetTagData(h, index, type, VarnelTagData{name, bytes.data(), int64_t(bytes.size()), number});
        break;
      }
      case 13:
      case 14: {
        VarnelCoverArt c{};
        if (Varnel_GetCoverArt(h, type, index, &c)) {
          Check(c.DataSize >= 0 && (c.Data || c.DataSize == 0));
          TKept k = Record(c.Data, {}, type, index, true);
          if (c.DataSize > 0)
            k.Bytes.assign(static_cast<const uint8_t*>(c.Data), static_cast<const uint8_t*>(c.Data) + c.DataSize);
          if (type == VARNEL_TT_FLAC || type == VARNEL_TT_OPUSVORBIS) {
            k.Description = TextBytes(static_cast<const VarnelChar*>(c.Description));
            k.MIMEType = TextBytes(c.MIMEType);
            k.CoverType = c.CoverType;
            k.Width = c.Width;
            k.Height = c.Height;
            k.ColorDepth = c.ColorDepth;
            k.NoOfColors = c.NoOfColors;
          }
          kept.push_back(std::move(k));
          if (type == VARNEL_TT_AUTOMATIC || type == VARNEL_TT_FLAC || type == VARNEL_TT_OPUSVORBIS) {
            kept.push_back(Record(c.Description, TextBytes(static_cast<const VarnelChar*>(c.Description)), type, index));
          }
        }
        changes = false;
        break;
      }
      case 15:
        if (Varnel_DeleteCoverArt(h, type, index)) PictureChanged(kept, type, index, true);
        changes = false;
        break;
      case 16: {
        const std::vector<uint8_t> bytes = PictureBytes(op[3]);
        VarnelCoverArt c{};
        c.Data = op[4] % 3 ? bytes.data() : nullptr;
        c.DataSize = int64_t(bytes.size());
        c.Description = value.c_str();
        c.MIMEType = u"image/png";
        c.PictureFormat = NumberOf(op[3]);
        c.CoverType = number;
        PictureChanged(kept, type, index, false);
        Varnel_SetCoverArt(h, type, index, c);
        changes = false;
        break;
      }
      case 17: {
        const std::vector<uint8_t> bytes = PictureBytes(op[3]);
        VarnelCoverArt c{};
        c.Name = op[4] & 1 ? u"Cover Art (Front)" : nullptr;
        c.Data = bytes.data();
        c.DataSize = int64_t(bytes.size());
        c.Description = value.c_str();
        c.PictureFormat = NumberOf(op[2]);
        c.CoverType = number;
        Varnel_AddCoverArt(h, type, c);
        changes = false;
        break;
      }
      case 18:
      case 19: {
        if (image.empty()) break;
        void* out = nullptr;
        int64_t outSize = 0;
        VarnelSaveHandle saved = nullptr;
        const int32_t result =
            what == 18 ? Varnel_SaveToMemory(h, image.data(), int64_t(image.size()), type, &out, &outSize, &saved)
                       : Varnel_SaveToMemoryEx(h, image.data(), int64_t(image.size()), type, &out, &outSize, &saved);
        if (result == 0 && saved) {
          Check(out != nullptr && outSize > 0);
          image.assign(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + outSize);
          Check(Varnel_FreeSaveHandle(&saved) == 0);
          Check(Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), VARNEL_TT_AUTOMATIC, -1) == 0);
        } else {
          Check(saved == nullptr);
        }
        break;
      }
      case 20:
        Varnel_SetConfig(h, number % 4096, op[3] % 11, type);
        (void)Varnel_GetConfig(h, op[3] % 11, type);
        break;
      case 21:
        KeepText(kept, Varnel_GetVendor(h, type));
        if (op[4] & 1) Varnel_SetVendor(h, value.c_str(), type);
        else changes = false;
        break;
      case 22: {
        alignas(8) uint8_t record[512] = {};
        Varnel_GetAudioAttributes(h, number % 14, record);
        (void)Varnel_GetAudioAttribute(h, number % 7);
        (void)Varnel_GetTagSize(h, type);
        (void)Varnel_Loaded(h, type);
        (void)Varnel_GetAudioFormatMemory(image.data(), int64_t(image.size()));
        // Asking for the FLAC tag size gives an empty vendor the default text: a change.
        break;
      }
      case 23: {
        if (image.empty()) break;
        void* out = nullptr;
        int64_t outSize = 0;
        VarnelSaveHandle saved = nullptr;
        if (Varnel_RemoveTagFromMemory(image.data(), int64_t(image.size()), type, &out, &outSize, &saved) == 0 && saved) {
          image.assign(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + outSize);
          Varnel_FreeSaveHandle(&saved);
        }
        changes = false;
        break;
      }
      case 24: {
        VarnelCARTPostTimer t{};
        if (Varnel_GetCARTPostTimer(h, index, &t)) KeepText(kept, t.Usage);
        if (op[4] & 1) Varnel_SetCARTPostTimer(h, index, value.c_str(), uint32_t(number));
        else if (op[4] & 2) Varnel_ClearCARTPostTimer(h, index);
        else changes = false;
        break;
      }
      case 26: {
        // A save into memory; the handle goes on as it is.
        if (image.empty()) break;
        KeepAcrossSave(h, kept);
        void* out = nullptr;
        int64_t outSize = 0;
        VarnelSaveHandle saved = nullptr;
        const int32_t result =
            op[4] % 2 ? Varnel_SaveToMemory(h, image.data(), int64_t(image.size()), type, &out, &outSize, &saved)
                      : Varnel_SaveToMemoryEx(h, image.data(), int64_t(image.size()), type, &out, &outSize, &saved);
        if (result == 0 && saved) {
          Check(out != nullptr && outSize > 0);
          if (op[3] % 2) image.assign(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + outSize);
          Check(Varnel_FreeSaveHandle(&saved) == 0);
        }
        FindAfterSave(h, kept);
        changes = false;
        break;
      }
      case 25: {
        int32_t order[9];
        for (int k = 0; k < 9; ++k) order[k] = TypeOf(uint8_t(op[(k % 4) + 1] + k));
        Varnel_SetTagLoadPriority(h, order);
        changes = false;
        break;
      }
    }
    if (changes) kept.clear();
    CheckKept(kept);
  }
  Check(Varnel_Free(h) == -1);
  return 0;
}
