// The MP4 tag object and loading: the walk over the atom tree, the items of "ilst", the play time,
// the "mdat" location and the track parameters. The items of every item list in every udta of the
// moov are read, in file order, into one list.
//
// Every size read from the file is checked against the atom that holds it and against the end of
// the stream before it is used to seek, copy or loop; a damaged file ends the walk with code 5.
#include <algorithm>
#include <cstring>
#include <optional>

#include "tags/formats/Mp4Tags.hpp"
#include "tags/id3/BufferedStream.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tags/formats/Mp4Boxes.hpp"

namespace tags::formats {

using namespace rtl;
using id3::BE16;
using id3::BE32;
using id3::BE64;
using id3::Read2;
using namespace mp4;

uint32_t MP4DefaultPaddingToWrite = 4096;
bool MP4DefaultParseXtra = true;
TMP4XtraUsageConversion MP4DefaultXtraUsageConversion = mp4eucParseAndWrite;
TMP4XtraPriority MP4DefaultXtraPriority = mp4epXtraHasPriority;

namespace {

constexpr int kListCapacityStep = 256;

// Finds the first child of `name` between the position and `limit`; the stream stands behind its
// header. Children that do not fit end the search.
bool FindChild(TStream& s, const TAtomName& name, int64_t limit, Box& found) {
  Box b;
  while (ReadBox(s, b, limit, false)) {
    if (!b.FitsIn(limit)) return false;
    if (b.name == name) {
      found = b;
      return true;
    }
    s.Seek(b.End(), soBeginning);
  }
  return false;
}

}  // namespace

namespace mp4 {

void Corrupted(const TAtomName& name) {
  throw EStreamError(u"Corrupted MP4 file. Atom name: " + AtomNameToString(name));
}

bool ReadBox(TStream& s, Box& b, int64_t limit, bool check) {
  b.start = s.Position();
  if (b.start >= limit) return false;
  if (!ReadAtomHeader(s, b.name, b.size, false, b.is64)) return false;
  if (check && !b.FitsIn(limit)) Corrupted(b.name);
  return true;
}

int64_t MetaChildren(TStream& s, const Box& meta) {
  const int64_t body = meta.start + meta.HeaderLength();
  int64_t at = body + 4;  // behind the version and flags
  if (meta.End() - body >= 8) {
    uint8_t h[8];
    s.Seek(body, soBeginning);
    Read2(s, h, 8);
    if (std::memcmp(h + 4, "hdlr", 4) == 0) at = body;
  }
  s.Seek(std::min(at, meta.End()), soBeginning);
  return s.Position();
}

bool ChildrenFit(TStream& s, const Box& parent) {
  const int64_t saved = s.Position();
  bool fit = true;
  try {
    s.Seek(parent.start + parent.HeaderLength(), soBeginning);
    Box b;
    while (fit && s.Position() < parent.End()) {
      fit = parent.End() - s.Position() >= 8 && ReadBox(s, b, parent.End(), false) && b.FitsIn(parent.End());
      if (fit) s.Seek(b.End(), soBeginning);
    }
  } catch (const Exception&) {
    fit = false;
  }
  s.Seek(saved, soBeginning);
  return fit;
}

bool MetaHoldsItems(TStream& s, const Box& meta) {
  const int64_t saved = s.Position();
  bool items = true;
  try {
    MetaChildren(s, meta);
    Box b;
    while (ReadBox(s, b, meta.End(), false) && b.FitsIn(meta.End())) {
      if (b.name == khdlr) {
        uint8_t h[12];  // version and flags, pre-defined, handler type
        if (b.End() - s.Position() >= 12) {
          Read2(s, h, 12);
          items = std::memcmp(h + 8, "mdir", 4) == 0;
        }
        break;
      }
      s.Seek(b.End(), soBeginning);
    }
  } catch (const Exception&) {
    // The walk that follows meets the damage.
  }
  s.Seek(saved, soBeginning);
  return items;
}

}  // namespace mp4

// ---------------------------------------------------------------------------------------------
// Module functions.
bool ReadAtomHeader(TStream& Stream, TAtomName& name, uint64_t& size, bool CheckSize, bool& Is64) {
  const int64_t pos = Stream.Position();
  const int64_t streamSize = Stream.Size();
  if (pos >= streamSize) return false;
  Is64 = false;
  name = ClearAtomName();
  uint8_t h[8];
  Read2(Stream, h, 8);
  size = BE32(h);
  std::memcpy(name.data(), h + 4, 4);
  if (size == 1) {
    uint8_t big[8];
    Read2(Stream, big, 8);
    size = BE64(big);
    Is64 = true;
  }
  if (CheckSize) {
    const uint64_t header = Is64 ? 16 : 8;
    const int64_t left = streamSize - Stream.Position();
    if (size < 8 || left < 0 || size > static_cast<uint64_t>(left) + header) Corrupted(name);
  }
  return true;
}

void GetmdatAtom(TStream& Stream, int64_t& Position, int64_t& Size) {
  Position = -1;
  Size = 0;
  const int64_t saved = Stream.Position();
  try {
    const int64_t end = Stream.Size();
    Stream.Seek(0, soBeginning);
    Box b;
    while (ReadBox(Stream, b, end, false)) {
      if (b.size == 0 || b.name == ClearAtomName()) break;
      if (b.name == kmdat) {
        Position = b.start;
        Size = static_cast<int64_t>(std::min<uint64_t>(b.size, INT64_MAX));
        break;
      }
      if (b.size < static_cast<uint64_t>(b.HeaderLength()) || b.size > static_cast<uint64_t>(end - b.start)) break;
      Stream.Seek(b.End(), soBeginning);
    }
  } catch (const Exception&) {
    Position = -1;
    Size = 0;
  }
  Stream.Seek(saved, soBeginning);
}

int64_t MP4mdatAtomLocation(TStream& Stream) {
  int64_t pos = -1, size = 0;
  GetmdatAtom(Stream, pos, size);
  return pos;
}

double GetPlaytime(TStream& Stream) {
  const int64_t saved = Stream.Position();
  double result = 0;
  try {
    const int64_t end = Stream.Size();
    Stream.Seek(0, soBeginning);
    Box b;
    if (ReadBox(Stream, b, end, false) && b.name == kftyp && b.FitsIn(end)) {
      Stream.Seek(b.End(), soBeginning);
      while (ReadBox(Stream, b, end, true)) {
        if (b.name == kmoov) {
          Box mvhd;
          if (FindChild(Stream, kmvhd, b.End(), mvhd)) {
            uint8_t v[32];
            const int64_t body = mvhd.End() - Stream.Position();
            Read2(Stream, v, std::min<int64_t>(body, 32));
            uint64_t scale, duration;
            if (v[0] == 1) {
              scale = BE32(v + 20);
              duration = BE64(v + 24);
            } else {
              scale = BE32(v + 12);
              duration = BE32(v + 16);
            }
            if (scale != 0 && duration != 0) result = double(duration) / double(scale);
          }
          break;
        }
        Stream.Seek(b.End(), soBeginning);
      }
    }
  } catch (const Exception&) {
    result = 0;
  }
  Stream.Seek(saved, soBeginning);
  return result;
}

// ---------------------------------------------------------------------------------------------
// The tag object.
TMP4Tag::TMP4Tag() {
  Atoms.reserve(kListCapacityStep);
  Clear();
  PaddingToWrite = MP4DefaultPaddingToWrite;
  ParseXtra = MP4DefaultParseXtra;
  XtraUsageConversion = MP4DefaultXtraUsageConversion;
  XtraPriority = MP4DefaultXtraPriority;
  ParseCoverArts = true;
}

TMP4Tag::~TMP4Tag() { Clear(); }

void TMP4Tag::Clear() {
  Atoms.clear();
  ClearXtras();
  Version = 0;
  Flags = 0;
  FLoaded = false;
  FFileSize = 0;
  FAtommdatPosition = 0;
  FAtommdatSize = 0;
  FAtommoovPosition = FAtommoovSize = 0;
  FAtomudtaPosition = FAtomudtaSize = 0;
  FAtommetaPosition = FAtommetaSize = 0;
  FAtomilstPosition = FAtomilstSize = 0;
  FPlaytime = 0;
  FAudioChannelCount = 0;
  FAudioResolution = 0;
  FAudioSampleRate = 0;
  FBitRate = 0;
  FVideoWidth = 0;
  FVideoHeight = 0;
  FAudioFormat = mp4afUnknown;
}

TMP4Atom* TMP4Tag::AddAtom(const TAtomName& AtomName) {
  try {
    if (Atoms.size() == Atoms.capacity()) Atoms.reserve(Atoms.capacity() + kListCapacityStep);
    auto a = std::make_unique<TMP4Atom>();
    a->ID = AtomName;
    a->Parent = this;
    Atoms.push_back(std::move(a));
    return Atoms.back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

TMP4Atom* TMP4Tag::AddAtom(std::u16string_view AtomName) { return AddAtom(StringToAtomName(AtomName)); }

void TMP4Tag::ReSetAlreadyParsedState() {
  for (auto& a : Atoms) {
    a->AlreadyParsed = false;
    a->ReSetAlreadyParsedState();
  }
  for (auto& x : Xtras) x->AlreadyParsed = false;
}

int TMP4Tag::LoadFromFile(std::u16string_view MP4FileName) {
  Clear();
  FLoaded = false;
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(MP4FileName, fmOpenRead | fmShareDenyWrite);
  } catch (const Exception&) {
    return MP4_FILE_ERROR;
  }
  return LoadFromFile(MP4FileName, *file);
}

int TMP4Tag::LoadFromFile(std::u16string_view MP4FileName, TStream& MP4File) {
  MP4File.SetPosition(0);
  const int result = LoadFromStream(MP4File, true);
  FileName = String(MP4FileName);
  return result;
}

namespace {

// Reads the header of a child atom of an item at the stream's position, in its 32-bit or 64-bit
// size form: its name, its size and its header's length. False when the header does not fit in
// front of `end` or the atom is shorter than its header or runs past `end`.
bool ReadChildHeader(TStream& s, int64_t end, TAtomName& name, int64_t& size, int64_t& header) {
  const int64_t start = s.Position();
  if (end - start < 8) return false;
  uint8_t h[8];
  Read2(s, h, 8);
  std::memcpy(name.data(), h + 4, 4);
  uint64_t declared = BE32(h);
  header = 8;
  if (declared == 1) {
    if (end - start < 16) return false;
    Read2(s, h, 8);
    declared = BE64(h);
    header = 16;
  }
  if (declared < static_cast<uint64_t>(header) || declared > static_cast<uint64_t>(end - start)) return false;
  size = static_cast<int64_t>(declared);
  return true;
}

}  // namespace

// A "data" child whose header ReadAtom read: the type indicator, the locale bytes and the payload.
bool TMP4Tag::ReadAtomData(TStream& MP4Stream, TMP4AtomData& MP4AtomData, int64_t Size, int64_t Header,
                           bool SkipLoadingOfDatas) {
  try {
    const int64_t start = MP4Stream.Position() - Header;
    if (Size - Header < 8) return false;
    uint8_t h[8];
    Read2(MP4Stream, h, 8);
    MP4AtomData.DataType = BE32(h);
    std::memcpy(MP4AtomData.Reserved.data(), h + 4, 4);
    const int64_t payload = std::min<int64_t>(Size - Header - 8, MP4Stream.Size() - MP4Stream.Position());
    MP4AtomData.SourceOffset = start;
    if (SkipLoadingOfDatas) {
      MP4AtomData.SkippedSize = payload;
      MP4Stream.Seek(start + Size, soBeginning);
    } else if (payload > 0) {
      MP4AtomData.Data.Clear();
      MP4AtomData.Data.CopyFrom(MP4Stream, payload);
      MP4AtomData.Data.SetPosition(0);
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool TMP4Tag::ReadAtom(TStream& MP4Stream, TMP4Atom& MP4Atom, int64_t Limit) {
  bool any = false;
  int64_t end = 0;
  try {
    const int64_t streamSize = MP4Stream.Size();
    if (Limit < 0 || Limit > streamSize) Limit = streamSize;
    const int64_t start = MP4Stream.Position();
    uint8_t h[8];
    Read2(MP4Stream, h, 8);
    MP4Atom.Size = BE32(h);
    std::memcpy(MP4Atom.ID.data(), h + 4, 4);
    uint64_t size = MP4Atom.Size;
    int64_t header = 8;
    if (size == 1 && Limit - start >= 16) {  // the 64-bit size form
      Read2(MP4Stream, h, 8);
      size = BE64(h);
      header = 16;
    }
    // An item shorter than its header cannot be walked: the rest of the list is given up.
    end = size < static_cast<uint64_t>(header) ? Limit
                                               : static_cast<int64_t>(std::min<uint64_t>(start + size, Limit));
    const bool skipPayloads = !ParseCoverArts && MP4Atom.ID == kcovr;
    bool whole = true;
    TAtomName childName;
    int64_t childSize = 0, childHeader = 0;
    // A child that is shorter than its header or runs past the item ends the item.
    int64_t childStart = MP4Stream.Position();
    for (; ReadChildHeader(MP4Stream, end, childName, childSize, childHeader); childStart = MP4Stream.Position()) {
      if (childName == kmean || childName == kname) {
        TMP4AtomText& target = childName == kmean ? static_cast<TMP4AtomText&>(MP4Atom.mean)
                                                  : static_cast<TMP4AtomText&>(MP4Atom.name);
        target.Data.Clear();
        if (childSize > childHeader) target.Data.CopyFrom(MP4Stream, childSize - childHeader);
        target.Data.SetPosition(0);
        if (!MP4Atom.Datas.empty()) MP4Atom.PartsBehindData = true;
      } else if (childName == kdata) {
        TMP4AtomData* d = MP4Atom.AddData();
        if (!d || !ReadAtomData(MP4Stream, *d, childSize, childHeader, skipPayloads)) whole = false;
      }
      MP4Stream.Seek(childStart + childSize, soBeginning);
      any = true;
    }
    if (childStart != end) whole = false;
    // A freeform item missing a part, and an item with a child that could not be read (a "data"
    // element with a damaged size ends the item there), keeps its bytes, so that a save gives back
    // what it held unless its parts are changed.
    if ((!whole || (MP4Atom.IsFreeform() && !MP4Atom.IsWholeFreeform())) && size >= static_cast<uint64_t>(header)) {
      MP4Atom.KeptBytes.resize(static_cast<size_t>(end - start));
      MP4Stream.Seek(start, soBeginning);
      Read2(MP4Stream, MP4Atom.KeptBytes.data(), end - start);
    }
  } catch (const Exception&) {
    any = false;
  }
  try {
    MP4Stream.Seek(end, soBeginning);
  } catch (const Exception&) {
  }
  return any;
}

void TMP4Tag::GetTrackParameters(TStream& s) {
  FVideoWidth = 0;
  FVideoHeight = 0;
  const int64_t bound = s.Size();
  try {
    Box top;
    while (ReadBox(s, top, bound, false)) {
      if (!top.FitsIn(bound)) break;
      if (top.name == kmoov) {
        Box child;
        while (ReadBox(s, child, top.End(), false)) {
          if (!child.FitsIn(top.End())) break;
          if (child.name == ktrak) {
            const int64_t body = s.Position();
            // Video: the size in the track header (version 1 has 64-bit times and duration).
            Box tkhd;
            if (FindChild(s, ktkhd, child.End(), tkhd)) {
              uint8_t v[96];
              Read2(s, v, std::min<int64_t>(tkhd.End() - s.Position(), 96));
              const int at = v[0] == 1 ? 88 : 76;
              const int32_t w = BE16(v + at), hgt = BE16(v + at + 4);
              if (w >= FVideoWidth && hgt >= FVideoHeight) {
                FVideoWidth = w;
                FVideoHeight = hgt;
              }
            }
            // Audio: the single sample entry of mdia/minf/stbl/stsd.
            s.Seek(body, soBeginning);
            Box mdia, minf, stbl, stsd;
            if (FindChild(s, kmdia, child.End(), mdia) && FindChild(s, kminf, mdia.End(), minf) &&
                FindChild(s, kstbl, minf.End(), stbl) && FindChild(s, kstsd, stbl.End(), stsd)) {
              uint8_t v[8];
              Read2(s, v, 8);
              Box entry;
              if (BE32(v + 4) == 1 && ReadBox(s, entry, stsd.End(), false) && entry.FitsIn(stsd.End()) &&
                  (entry.name == kmp4a || entry.name == kalac || entry.name == kac3)) {
                uint8_t e[64];
                Read2(s, e, std::min<int64_t>(entry.End() - s.Position(), 64));
                FAudioChannelCount = BE16(e + 16);
                FAudioResolution = BE16(e + 18);
                FAudioSampleRate = entry.name == kalac ? BE32(e + 60) : BE32(e + 22);
                FAudioFormat = entry.name == kmp4a ? mp4afAAC : entry.name == kalac ? mp4afALAC : mpfafAC3;
              }
            }
          }
          s.Seek(child.End(), soBeginning);
        }
      }
      s.Seek(top.End(), soBeginning);
    }
  } catch (const Exception&) {
    // The values found so far stay.
  }
}

int TMP4Tag::LoadFromStream(TStream& MP4Stream, bool Buffered) {
  Clear();
  FLoaded = false;
  FileName.clear();
  FXtraRead = false;
  int result = MP4_NO_ITEMS;
  // On the stack: a load makes no heap block for its read window.
  std::optional<id3::TBufferedStream> buffered;
  if (Buffered) buffered.emplace(MP4Stream);
  TStream& s = Buffered ? static_cast<TStream&>(*buffered) : MP4Stream;

  Box ftyp;
  try {
    if (!ReadBox(s, ftyp, s.Size(), false)) return MP4_NOT_MP4;
  } catch (const Exception&) {
    return MP4_NOT_MP4;
  }
  if (ftyp.name != kftyp) return MP4_NOT_MP4;

  try {
    const int64_t streamSize = s.Size();
    FFileSize = streamSize;
    GetmdatAtom(s, FAtommdatPosition, FAtommdatSize);
    FPlaytime = GetPlaytime(s);
    if (FPlaytime != 0) FBitRate = static_cast<int32_t>(Trunc(double(FAtommdatSize) / FPlaytime / 125 + 0.5));
    if (!ftyp.FitsIn(streamSize)) Corrupted(ftyp.name);
    s.Seek(ftyp.End(), soBeginning);
    const int64_t afterFtyp = s.Position();
    GetTrackParameters(s);
    s.Seek(afterFtyp, soBeginning);

    Box moov;
    bool found = false;
    while (ReadBox(s, moov, streamSize, true)) {
      if (moov.name == kmoov) {
        found = true;
        break;
      }
      s.Seek(moov.End(), soBeginning);
    }
    if (!found) return result;
    FAtommoovPosition = moov.start;
    FAtommoovSize = static_cast<int64_t>(moov.size);

    // Every meta that holds items is read, wherever iTunes, QuickTime and other programs put one: in a
    // udta of the moov, in the moov itself, or in a udta of a track. Their item lists make one list in
    // file order (a save writes it into one udta and one meta of the moov). The positions recorded
    // are those of the first udta, item meta and item list.
    bool metaRead = false;
    auto readMeta = [&](const Box& meta) {
      const int64_t children = MetaChildren(s, meta);
      if (!metaRead) {
        FAtommetaPosition = meta.start;
        FAtommetaSize = static_cast<int64_t>(meta.size);
        if (children > meta.start + meta.HeaderLength()) {
          uint8_t vf[4];
          s.Seek(meta.start + meta.HeaderLength(), soBeginning);
          Read2(s, vf, 4);
          Version = vf[0];
          Flags = uint32_t(vf[1]) | (uint32_t(vf[2]) << 8) | (uint32_t(vf[3]) << 16);
        }
        metaRead = true;
      }
      s.Seek(children, soBeginning);
      Box m;
      while (ReadBox(s, m, meta.End(), true)) {
        if (m.name == kilst) {
          if (FAtomilstSize == 0) {
            FAtomilstPosition = m.start;
            FAtomilstSize = static_cast<int64_t>(m.size);
          }
          while (s.Position() < m.End()) {
            TMP4Atom* atom = AddAtom(ClearAtomName());
            if (!atom) break;
            ReadAtom(s, *atom, m.End());
            result = MP4_OK;
            FLoaded = true;
          }
        }
        s.Seek(m.End(), soBeginning);
      }
    };
    // The Xtra atom is read from the udtas of the moov only.
    auto readUdta = [&](const Box& udta, bool ofMoov) {
      if (ofMoov && FAtomudtaSize == 0) {
        FAtomudtaPosition = udta.start;
        FAtomudtaSize = static_cast<int64_t>(udta.size);
      }
      Box u;
      while (ReadBox(s, u, udta.End(), true)) {
        if (u.name == kmeta && MetaHoldsItems(s, u)) {
          readMeta(u);
        } else if (ofMoov && u.name == kXtra && ParseXtra) {
          LoadXtra(s, u.size - static_cast<uint64_t>(u.HeaderLength()));
          FXtraRead = true;
        }
        s.Seek(u.End(), soBeginning);
      }
    };
    Box child;
    while (ReadBox(s, child, moov.End(), true)) {
      if (child.name == kudta) {
        readUdta(child, true);
      } else if (child.name == kmeta && MetaHoldsItems(s, child)) {
        readMeta(child);
      } else if (child.name == ktrak) {
        Box t;
        while (ReadBox(s, t, child.End(), false) && t.FitsIn(child.End())) {
          if (t.name == kudta && ChildrenFit(s, t)) readUdta(t, false);
          s.Seek(t.End(), soBeginning);
        }
      }
      s.Seek(child.End(), soBeginning);
    }
  } catch (const Exception&) {
    result = MP4_CORRUPT;
  }
  return result;
}

}  // namespace tags::formats
