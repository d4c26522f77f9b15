// Saving: the whole "moov" atom is rebuilt around the items and the Xtra atom; everything in it that
// is not tag data is copied unchanged.
//
// The new moov is built completely in a buffer, with its chunk offsets already corrected, before a
// single byte of the target is touched. It is written over the old one when it fills the old room
// (the moov and the "free" atoms behind it) exactly. A moov that stands behind the media data and
// keeps the file's size is rewritten where it stands together with the few atoms behind it, and a
// failure (a full disk, say) puts the old bytes and length back. Otherwise (a moov behind the media
// that grows or shrinks too: a write killed half-way past the old end would leave it cut) a file is
// rebuilt whole beside the original and renamed over it, so that a failure leaves the original as it
// was. A rewritten moov gets a "free" atom for the next edit: the tag's padding and a thousandth of
// the data behind the moov (what a later growth would have to move) in whole KiB.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/formats/Mp4Tags.hpp"
#include "tags/id3/BufferedStream.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tags/formats/Mp4Boxes.hpp"

namespace tags::formats {

using namespace rtl;
using id3::BE32;
using id3::BE64;
using id3::PutBE32;
using id3::PutBE64;
using id3::Read2;
using namespace mp4;

namespace {

constexpr uint64_t k32BitLimit = 0xFFFFFFFFull;

bool NextBox(TStream& s, Box& b, int64_t limit) { return ReadBox(s, b, limit, true); }

struct Range {
  int64_t start, size;
  std::shared_ptr<const TMemoryStream> rebuilt;  // written in place of the range when set
};

// What the old file holds, as far as saving needs it.
struct Layout {
  bool hasMoov = false;
  int64_t roomStart = 0;  // the moov header
  int64_t room = 0;       // the moov and the free atoms right behind it
  int64_t streamSize = 0;
  bool fragmented = false;
  bool mediaBehind = false;  // an mdat or moof stands behind the room
  bool hasHandler = false;
  // The children of every udta: those of the metas that hold items go into the one meta written
  // (one handler atom), a meta that holds none is kept whole behind it.
  std::vector<Range> moovChildren, udtaChildren, metaChildren, otherMetas, xtraAtoms;
};

int64_t Total(const std::vector<Range>& v) {
  int64_t t = 0;
  for (const auto& r : v) t += r.size;
  return t;
}

void CopyRange(TStream& from, TStream& to, int64_t start, int64_t size);
void Require(bool ok);
int64_t WithHeader(int64_t body);

// Writes a range of the old file, or what was built in its place.
void CopyPart(TStream& from, TStream& to, const Range& r) {
  if (!r.rebuilt) return CopyRange(from, to, r.start, r.size);
  if (r.size > 0) to.WriteBuffer(r.rebuilt->Data(), r.size);
}

// The children of a meta that holds items, but for its item list, its free atoms and a second
// handler atom, go into the one meta written.
void TakeMetaChildren(TStream& s, const Box& meta, std::vector<Range>& into, bool& hasHandler) {
  MetaChildren(s, meta);
  Box m;
  while (NextBox(s, m, meta.End())) {
    const bool handler = m.name == khdlr;
    if (m.name != kilst && m.name != kfree && !(handler && hasHandler)) {
      into.push_back({m.start, static_cast<int64_t>(m.size), nullptr});
      if (handler) hasHandler = true;
    }
    s.Seek(m.End(), soBeginning);
  }
}

// A track whose udta holds item metas is written without them (their items go into the moov's
// meta): the udta keeps its other children, and goes when it held nothing else. Other tracks, and
// those whose children are not all whole, are copied as they are.
Range TrackWithoutItems(TStream& s, const Box& trak, Layout& l) {
  const Range whole{trak.start, static_cast<int64_t>(trak.size), nullptr};
  if (!ChildrenFit(s, trak)) return whole;
  // Most tracks hold no items: they are copied as they are, unread.
  bool any = false;
  s.Seek(trak.start + trak.HeaderLength(), soBeginning);
  Box t;
  while (!any && NextBox(s, t, trak.End())) {
    if (t.name == kudta && ChildrenFit(s, t)) {
      Box u;
      while (!any && NextBox(s, u, t.End())) {
        any = u.name == kmeta && MetaHoldsItems(s, u);
        s.Seek(u.End(), soBeginning);
      }
    }
    s.Seek(t.End(), soBeginning);
  }
  if (!any) return whole;
  std::vector<Range> metaChildren;
  bool hasHandler = l.hasHandler, changed = false;
  auto body = std::make_shared<TMemoryStream>();
  s.Seek(trak.start + trak.HeaderLength(), soBeginning);
  while (NextBox(s, t, trak.End())) {
    std::vector<Range> kept;
    bool items = false;
    if (t.name == kudta && ChildrenFit(s, t)) {
      Box u;
      while (NextBox(s, u, t.End())) {
        if (u.name == kmeta && MetaHoldsItems(s, u)) {
          TakeMetaChildren(s, u, metaChildren, hasHandler);
          items = true;
        } else {
          kept.push_back({u.start, static_cast<int64_t>(u.size), nullptr});
        }
        s.Seek(u.End(), soBeginning);
      }
    }
    if (!items) {
      CopyRange(s, *body, t.start, static_cast<int64_t>(t.size));
    } else {
      changed = true;
      if (!kept.empty()) {
        Require(WriteAtomHeader(*body, kudta, WithHeader(Total(kept))));
        for (const auto& r : kept) CopyRange(s, *body, r.start, r.size);
      }
    }
    s.Seek(t.End(), soBeginning);
  }
  if (!changed) return whole;
  auto out = std::make_shared<TMemoryStream>();
  Require(WriteAtomHeader(*out, ktrak, WithHeader(body->Size())));
  out->WriteBuffer(body->Data(), body->Size());
  l.metaChildren.insert(l.metaChildren.end(), metaChildren.begin(), metaChildren.end());
  l.hasHandler = hasHandler;
  return {trak.start, out->Size(), out};
}

void AnalyseMoov(TStream& s, const Box& moov, Layout& l) {
  Box c;
  while (NextBox(s, c, moov.End())) {
    if (c.name == kmeta && MetaHoldsItems(s, c)) {
      TakeMetaChildren(s, c, l.metaChildren, l.hasHandler);
    } else if (c.name == ktrak) {
      l.moovChildren.push_back(TrackWithoutItems(s, c, l));
    } else if (c.name == kudta) {
      Box u;
      while (NextBox(s, u, c.End())) {
        if (u.name == kmeta && MetaHoldsItems(s, u)) {
          TakeMetaChildren(s, u, l.metaChildren, l.hasHandler);
        } else if (u.name == kmeta) {
          l.otherMetas.push_back({u.start, static_cast<int64_t>(u.size), nullptr});
        } else if (u.name == kXtra) {
          l.xtraAtoms.push_back({u.start, static_cast<int64_t>(u.size), nullptr});
        } else if (u.name != kfree) {
          l.udtaChildren.push_back({u.start, static_cast<int64_t>(u.size), nullptr});
        }
        s.Seek(u.End(), soBeginning);
      }
    } else if (c.name != kfree) {
      if (c.name == kmvex) l.fragmented = true;
      l.moovChildren.push_back({c.start, static_cast<int64_t>(c.size), nullptr});
    }
    s.Seek(c.End(), soBeginning);
  }
}

// Everything up to and including the moov must be sound. Behind it, free atoms join the room and
// the other atoms are only looked at for movie fragments: bytes that are no atom (a tag some other
// program appended, say) end the look and are kept as they are.
void Analyse(TStream& s, Layout& l) {
  l.streamSize = s.Size();
  s.Seek(0, soBeginning);
  Box b;
  while (!l.hasMoov && NextBox(s, b, l.streamSize)) {
    if (b.name == kmoof) l.fragmented = true;
    if (b.name == kmoov) {
      l.hasMoov = true;
      l.roomStart = b.start;
      l.room = static_cast<int64_t>(b.size);
      AnalyseMoov(s, b, l);
    }
    s.Seek(b.End(), soBeginning);
  }
  bool inRoom = true;
  while (l.hasMoov && ReadBox(s, b, l.streamSize, false) && b.FitsIn(l.streamSize)) {
    if (b.name != kfree) inRoom = false;
    if (inRoom) l.room += static_cast<int64_t>(b.size);
    if (b.name == kmoof) l.fragmented = true;
    if (!inRoom && (b.name == kmdat || b.name == kmoof)) l.mediaBehind = true;
    s.Seek(b.End(), soBeginning);
  }
}

// The most bytes behind a moov that a save rewrites in place together with it (held in memory).
constexpr int64_t kMaxTailBehindMoov = 16 << 20;

// The bytes behind the old room.
int64_t Behind(const Layout& l) { return l.hasMoov ? l.streamSize - (l.roomStart + l.room) : 0; }

// The sizes of the new moov and of its udta and meta for a given padding. An atom whose size passes
// 32 bits gets a 16-byte header, which its parents count.
struct Sizes {
  int64_t moov, udta, meta;
};

int64_t WithHeader(int64_t body) {
  const int64_t s = body + 8;
  return static_cast<uint64_t>(s) > k32BitLimit ? s + 8 : s;
}

Sizes ComputeSizes(int64_t A, int64_t B, int64_t C, int64_t K, int64_t L, int64_t P, int64_t X) {
  Sizes z;
  z.meta = WithHeader(4 + C + L + P);
  z.udta = WithHeader(B + z.meta + K + X);
  z.moov = WithHeader(A + z.udta);
  return z;
}

enum OffsetTables { otStco = 1, otCo64 = 2, otBoth = 3 };

// Corrects the chunk offsets of every track in the moov atoms from the stream's position on: each
// offset that points at or behind `from` moves by `delta`. Returns MP4_STCO_ERROR or MP4_CO64_ERROR
// when a table is damaged or an offset would leave the range of its field.
int CorrectChunkOffsets(TStream& m, int64_t from, int64_t delta, OffsetTables tables = otBoth) {
  const int64_t end = m.Size();
  Box moov;
  do {
    if (!NextBox(m, moov, end)) return MP4_OK;
    if (moov.name != kmoov) m.Seek(moov.End(), soBeginning);
  } while (moov.name != kmoov);
  std::function<int(int64_t, int)> walk = [&](int64_t limit, int depth) -> int {
    static const TAtomName path[] = {ktrak, kmdia, kminf, kstbl};
    Box b;
    while (NextBox(m, b, limit)) {
      if (depth < 4 && b.name == path[depth]) {
        const int r = walk(b.End(), depth + 1);
        if (r != MP4_OK) return r;
      } else if (depth == 4 && (((tables & otStco) && b.name == kstco) || ((tables & otCo64) && b.name == kco64))) {
        const bool wide = b.name == kco64;
        const int error = wide ? MP4_CO64_ERROR : MP4_STCO_ERROR;
        const int64_t body = b.End() - m.Position();
        if (body < 8) return error;
        uint8_t h[8];
        m.ReadBuffer(h, 8);
        const uint32_t count = BE32(h + 4);
        const int64_t width = wide ? 8 : 4;
        if (static_cast<int64_t>(count) > (body - 8) / width) return error;
        const int64_t tableAt = m.Position();
        std::vector<uint8_t> table(static_cast<size_t>(count * width));
        if (!table.empty()) m.ReadBuffer(table.data(), static_cast<int64_t>(table.size()));
        for (uint32_t i = 0; i < count; ++i) {
          uint8_t* p = table.data() + i * width;
          const int64_t v = wide ? static_cast<int64_t>(BE64(p)) : static_cast<int64_t>(BE32(p));
          if (v < from) continue;
          const int64_t nv = v + delta;
          if (nv < 0 || (!wide && static_cast<uint64_t>(nv) > k32BitLimit)) return error;
          if (wide) PutBE64(p, static_cast<uint64_t>(nv));
          else PutBE32(p, static_cast<uint32_t>(nv));
        }
        if (!table.empty()) {
          m.Seek(tableAt, soBeginning);
          m.WriteBuffer(table.data(), static_cast<int64_t>(table.size()));
        }
      }
      m.Seek(b.End(), soBeginning);
    }
    return MP4_OK;
  };
  return walk(moov.End(), 0);
}

// A temporary file beside a given name, removed when the object goes.
class TTempFileBuffer : public TStream {
public:
  TTempFileBuffer(std::u16string_view besideName, std::u16string_view hint) : FFile(besideName, hint) {}
  int64_t Read(void* b, int64_t n) override { return FFile.Stream().Read(b, n); }
  int64_t Write(const void* b, int64_t n) override { return FFile.Stream().Write(b, n); }
  int64_t Seek(int64_t o, TSeekOrigin origin) override { return FFile.Stream().Seek(o, origin); }
  int64_t GetSize() override { return FFile.Stream().GetSize(); }
  void SetSize(int64_t n) override { FFile.Stream().SetSize(n); }

private:
  TSafeFileReplace FFile;  // never committed: its destructor removes the file
};

using BufferFactory = std::function<std::unique_ptr<TStream>(std::u16string_view hint)>;

BufferFactory Buffers(std::u16string_view besideName) {
  if (besideName.empty()) return [](std::u16string_view) { return std::make_unique<TMemoryStream>(); };
  const String name(besideName);
  return [name](std::u16string_view hint) { return std::make_unique<TTempFileBuffer>(name, hint); };
}

void CopyRange(TStream& from, TStream& to, int64_t start, int64_t size) {
  from.Seek(start, soBeginning);
  to.CopyFrom(from, size);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
bool WriteAtomHeader(TStream& Stream, const TAtomName& name, int64_t size) {
  try {
    uint8_t h[16];
    if (static_cast<uint64_t>(size) > k32BitLimit) {
      PutBE32(h, 1);
      std::memcpy(h + 4, name.data(), 4);
      PutBE64(h + 8, static_cast<uint64_t>(size));
      Stream.WriteBuffer(h, 16);
    } else {
      PutBE32(h, static_cast<uint32_t>(size));
      std::memcpy(h + 4, name.data(), 4);
      Stream.WriteBuffer(h, 8);
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool WriteAtomHeader(TStream& Stream, std::u16string_view name, int64_t size) {
  return WriteAtomHeader(Stream, StringToAtomName(name), size);
}

int WritePadding(TStream& Stream, int64_t Count) {
  try {
    static const uint8_t zeros[4096] = {};
    while (Count > 0) {
      const int64_t n = std::min<int64_t>(Count, sizeof zeros);
      Stream.WriteBuffer(zeros, n);
      Count -= n;
    }
    return 0;
  } catch (const Exception&) {
    return 6;
  }
}

bool MP4UpdatestcoAtom(TStream& Stream, int32_t Difference) {
  try {
    return CorrectChunkOffsets(Stream, 0, Difference, otStco) == MP4_OK;
  } catch (const Exception&) {
    return false;
  }
}

bool MP4Updateco64Atom(TStream& Stream, int64_t Difference) {
  try {
    return CorrectChunkOffsets(Stream, 0, Difference, otCo64) == MP4_OK;
  } catch (const Exception&) {
    return false;
  }
}

int64_t TMP4Tag::CalculateSize() const {
  uint64_t s = 0;
  for (const auto& a : Atoms) s += a->CalculateAtomSize();
  if (s == 0) return 0;
  s += 8;
  if (s > k32BitLimit) s += 8;
  return static_cast<int64_t>(s);
}

namespace {

// The new moov, ready to be written, and where it goes.
struct SavePlan {
  Layout layout;
  bool inPlace = false;
  bool tail = false;  // the moov stands behind the media data: it and what follows are rewritten
  int64_t tailStart = 0;
  std::unique_ptr<TStream> moov;
};

void Require(bool ok) {
  if (!ok) throw EWriteError(u"Stream write error");
}

// Writes the new moov and the atoms behind the old room from the moov's place on, and cuts the file
// behind them. The old bytes from there on are held first: a write that fails (a full disk) puts them
// and the old length back before the error goes on.
void RewriteTail(TStream& f, const SavePlan& plan, TStream& moov) {
  const Layout& l = plan.layout;
  const int64_t size = f.Size();
  const int64_t restStart = l.hasMoov ? l.roomStart + l.room : size;
  std::vector<uint8_t> old(static_cast<size_t>(size - plan.tailStart));
  f.Seek(plan.tailStart, soBeginning);
  if (!old.empty()) f.ReadBuffer(old.data(), static_cast<int64_t>(old.size()));
  try {
    f.Seek(plan.tailStart, soBeginning);
    moov.Seek(0, soBeginning);
    f.CopyFrom(moov, moov.Size());
    const size_t rest = static_cast<size_t>(restStart - plan.tailStart);
    if (rest < old.size()) f.WriteBuffer(old.data() + rest, static_cast<int64_t>(old.size() - rest));
    if (f.Position() != size) f.SetSize(f.Position());
  } catch (...) {
    try {
      if (f.Size() != size) f.SetSize(size);
      f.Seek(plan.tailStart, soBeginning);
      if (!old.empty()) f.WriteBuffer(old.data(), static_cast<int64_t>(old.size()));
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

// A tag loaded without cover payloads holds its "covr" elements empty: before they are written back
// each takes its payload from the place of the file it was read from (found by the data atom's
// offset, with the same data type and size), whatever elements were deleted, added or replaced
// since, so that a save never drops them nor puts one in another's place. False when one is not
// found there (the file is not the one loaded, or changed): the save must not go on.
static bool RestoreSkippedCovers(TMP4Tag& tag, TStream& s) {
  std::vector<TMP4AtomData*> skipped;
  for (const auto& a : tag.Atoms)
    if (a->ID == kcovr)
      for (const auto& d : a->Datas)
        if (d->HoldsSkippedPayload()) skipped.push_back(d.get());
  if (skipped.empty()) return true;
  if (s.Size() == 0) return false;
  TMP4Tag file;
  file.ParseXtra = false;
  s.Seek(0, soBeginning);
  file.LoadFromStream(s, false);
  std::unordered_map<int64_t, TMP4AtomData*> byOffset;
  for (const auto& a : file.Atoms)
    if (a->ID == kcovr)
      for (const auto& d : a->Datas) byOffset.emplace(d->SourceOffset, d.get());
  for (TMP4AtomData* d : skipped) {
    const auto it = byOffset.find(d->SourceOffset);
    if (it == byOffset.end() || it->second->DataType != d->DataType || it->second->Data.Size() != d->SkippedSize)
      return false;
    const std::array<uint8_t, 4> reserved = d->Reserved;
    d->Assign(it->second);
    d->Reserved = reserved;
  }
  return true;
}

// Builds the new moov from the old file `s` into a buffer and corrects its chunk offsets. Nothing is
// written to `s`. Returns 0 or the code that stops the save.
static int PrepareSave(TMP4Tag& tag, TStream& s, bool KeepPadding, const BufferFactory& buffers, SavePlan& plan) {
  Layout& l = plan.layout;
  if (s.Size() > 0) Analyse(s, l);

  if (!RestoreSkippedCovers(tag, s)) return MP4_COVER_NOT_READ;
  TMemoryStream xtra;
  tag.CreateXtraAtomStream(xtra);
  // A tag loaded without its Xtra atom keeps the file's one, unless Xtra items were added since.
  const bool keepOldXtra = !tag.ParseXtra && tag.Xtras.empty();
  if (keepOldXtra)
    for (const auto& r : l.xtraAtoms) CopyRange(s, xtra, r.start, r.size);
  const int64_t X = xtra.Size();
  const int64_t L = std::max<int64_t>(tag.CalculateSize(), 8);
  const int64_t A = Total(l.moovChildren), B = Total(l.udtaChildren), K = Total(l.otherMetas);
  // A meta atom without a handler is not read by most players: one is added where it lacks.
  static const uint8_t handler[33] = {0, 0, 0, 33, 'h', 'd', 'l', 'r', 0, 0, 0, 0, 0, 0, 0, 0, 'm',
                                      'd', 'i', 'r', 'a', 'p', 'p', 'l', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int64_t C = Total(l.metaChildren) + (l.hasHandler ? 0 : sizeof handler);

  int64_t P = tag.PaddingToWrite;
  if (P > 0 && P < 8) P = 8;  // the smallest free atom
  if (P > 0) P += (Behind(l) / 1000) & ~int64_t(1023);  // whole KiB
  if (KeepPadding && l.hasMoov) {
    const Sizes tight = ComputeSizes(A, B, C, K, L, 0, X);
    const int64_t left = l.room - tight.moov;
    if (left == 0) {
      P = 0;
      plan.inPlace = true;
    } else if (left >= 10 && ComputeSizes(A, B, C, K, L, left, X).moov == l.room) {
      P = left;
      plan.inPlace = true;
    }
  }
  const Sizes z = ComputeSizes(A, B, C, K, L, P, X);
  if (!plan.inPlace && l.streamSize > 0 && !l.mediaBehind && Behind(l) <= kMaxTailBehindMoov) {
    plan.tail = true;
    plan.tailStart = l.hasMoov ? l.roomStart : l.streamSize;
  }
  if (l.fragmented && !plan.inPlace && l.hasMoov && l.roomStart + l.room < l.streamSize) return MP4_FRAGMENTED;

  // A moov written where it stands is held in memory: such a save needs no room beside the file (its
  // folder may be one we cannot write).
  if (plan.inPlace || plan.tail) plan.moov = std::make_unique<TMemoryStream>();
  else plan.moov = buffers(u".moovAtom.tmp");
  TStream& m = *plan.moov;
  Require(WriteAtomHeader(m, kmoov, z.moov));
  for (const auto& r : l.moovChildren) CopyPart(s, m, r);
  Require(WriteAtomHeader(m, kudta, z.udta));
  for (const auto& r : l.udtaChildren) CopyRange(s, m, r.start, r.size);
  Require(WriteAtomHeader(m, kmeta, z.meta));
  const uint8_t versionFlags[4] = {tag.Version, 0, 0, 0};
  m.WriteBuffer(versionFlags, 4);
  if (!l.hasHandler) m.WriteBuffer(handler, sizeof handler);
  for (const auto& r : l.metaChildren) CopyRange(s, m, r.start, r.size);
  Require(WriteAtomHeader(m, kilst, L));
  for (const auto& a : tag.Atoms) Require(a->Write(m));
  if (P > 0) {
    Require(WriteAtomHeader(m, kfree, P));
    Require(WritePadding(m, P - 8) == 0);
  }
  for (const auto& r : l.otherMetas) CopyRange(s, m, r.start, r.size);
  if (X > 0) m.WriteBuffer(xtra.Data(), X);
  if (m.Size() != z.moov) throw EWriteError(u"Stream write error");

  // Data behind the old room moves by the difference in size.
  if (l.hasMoov && !plan.inPlace) {
    const int64_t delta = z.moov - l.room;
    if (delta != 0) {
      m.Seek(0, soBeginning);
      const int r = CorrectChunkOffsets(m, l.roomStart + l.room, delta);
      if (r != MP4_OK) return r;
    }
  }
  return MP4_OK;
}

int TMP4Tag::SaveToStream(TStream& MP4Stream, bool Buffered, bool KeepPadding, std::u16string_view MP4FileName) {
  if (const int refused = LoadGuard.Refusal(MP4Stream, MP4_FILE_ERROR, MP4_FILE_CHANGED)) return refused;
  FLoaded = false;
  FileName = String(MP4FileName);
  Flags = 0;

  const int64_t size = MP4Stream.Size();
  if (size > 0) {
    MP4Stream.Seek(0, soBeginning);
    TAtomName name = ClearAtomName();
    uint64_t atomSize = 0;
    bool is64 = false;
    try {
      ReadAtomHeader(MP4Stream, name, atomSize, false, is64);
    } catch (const Exception&) {
    }
    if (name != kftyp) return MP4_NOT_MP4;
  }

  const BufferFactory buffers = Buffers(MP4FileName);
  SavePlan plan;
  {
    std::unique_ptr<id3::TBufferedStream> reader;
    if (Buffered) reader = std::make_unique<id3::TBufferedStream>(MP4Stream);
    TStream& in = Buffered ? static_cast<TStream&>(*reader) : MP4Stream;
    const int r = PrepareSave(*this, in, KeepPadding, buffers, plan);
    if (r != MP4_OK) return r;
  }
  const Layout& l = plan.layout;
  TStream& m = *plan.moov;
  m.Seek(0, soBeginning);

  if (plan.inPlace) {
    MP4Stream.Seek(l.roomStart, soBeginning);
    MP4Stream.CopyFrom(m, m.Size());
    return MP4_OK;
  }
  const int64_t restStart = l.hasMoov ? l.roomStart + l.room : size;
  // A moov behind the media that grows would be written past the file's end, where a write killed
  // half-way leaves it cut (and readers read every atom to the end): on a view of a file the growth
  // is a move of what stands behind the room, so that the file is copied out whole and replaced in
  // one step.
  auto* view = dynamic_cast<TOverlayStream*>(&MP4Stream);
  // One that ends the file is written behind itself instead, the media and the chunk offsets where
  // they were: the new moov goes past the end as a free atom, becomes the moov once it is on the disk
  // (readers take the first moov: the old one still), and the old one then turns into a free atom.
  if (view && plan.tail && l.hasMoov && m.Size() > l.room && !view->Shifted() && restStart == size) {
    const uint8_t freeType[4] = {'f', 'r', 'e', 'e'};
    const int64_t typeAt = size + 4;  // the new moov's header is 8 or 16 bytes: its type follows the size
    view->Seek(size, soBeginning);
    view->CopyFrom(m, m.Size());
    if (view->PublishAfterSync(typeAt, Bytes(freeType, freeType + 4))) {
      view->Seek(l.roomStart + 4, soBeginning);
      view->WriteBuffer(freeType, 4);
      return MP4_OK;
    }
    view->SetSize(size);
  }
  // So does a moov in front of the media that changes its size: the media moves without being read
  // or held here (its chunk offsets were corrected above).
  if (view && l.hasMoov && !view->Shifted() && (plan.tail ? m.Size() > l.room : m.Size() != l.room)) {
    view->Shift(restStart, m.Size() - l.room);
    view->Seek(l.roomStart, soBeginning);
    view->CopyFrom(m, m.Size());
    return MP4_OK;
  }
  // A memory stream moves what stands behind the room inside its own block: a copy of it would hold
  // the media a second time.
  if (auto* memory = TMemoryStream::Plain(MP4Stream); memory && l.hasMoov && size > 0) {
    uint8_t* room = memory->ReplaceRange(l.roomStart, restStart, m.Size());
    m.ReadBuffer(room, m.Size());
    return MP4_OK;
  }
  std::unique_ptr<TStream> rest;
  if (restStart < size) {
    rest = buffers(u".rest.tmp");
    CopyRange(MP4Stream, *rest, restStart, size - restStart);
    rest->Seek(0, soBeginning);
  }
  if (size == 0) {
    MP4Stream.Seek(0, soBeginning);
    Require(WriteAtomHeader(MP4Stream, kftyp, 8));
  } else {
    MP4Stream.Seek(l.hasMoov ? l.roomStart : size, soBeginning);
  }
  MP4Stream.CopyFrom(m, m.Size());
  if (rest) MP4Stream.CopyFrom(*rest, rest->Size());
  MP4Stream.SetSize(MP4Stream.Position());
  return MP4_OK;
}

int TMP4Tag::SaveToFile(std::u16string_view MP4FileName, bool KeepPadding, int64_t UseMemoryForTempDataMaxFileSize) {
  if (const int refused = LoadGuard.Refusal(String(MP4FileName), MP4_FILE_ERROR, MP4_FILE_CHANGED)) return refused;
  try {
    if (!FileExists(MP4FileName)) {
      TFileStream created(MP4FileName, fmCreate);
      const int result = SaveToStream(created, true, KeepPadding, u"");
      FileName = String(MP4FileName);
      return result;
    }
    FLoaded = false;
    FileName = String(MP4FileName);
    Flags = 0;
    auto file = std::make_unique<TFileStream>(MP4FileName, fmOpenReadWrite | fmShareDenyWrite);
    const int64_t size = file->Size();
    if (size > 0) {
      TAtomName name = ClearAtomName();
      uint64_t atomSize = 0;
      bool is64 = false;
      ReadAtomHeader(*file, name, atomSize, false, is64);
      if (name != kftyp) return MP4_NOT_MP4;
    }
    // Small files keep the temporary data in memory, large ones in temporary files beside them.
    const BufferFactory buffers = Buffers(size <= UseMemoryForTempDataMaxFileSize ? u"" : MP4FileName);
    SavePlan plan;
    {
      id3::TBufferedStream reader(*file);
      const int r = PrepareSave(*this, reader, KeepPadding, buffers, plan);
      if (r != MP4_OK) return r;
    }
    const Layout& l = plan.layout;
    TStream& m = *plan.moov;
    m.Seek(0, soBeginning);

    if (plan.inPlace) {
      file->Seek(l.roomStart, soBeginning);
      file->CopyFrom(m, m.Size());
      file->Sync();
      return MP4_OK;
    }
    // A moov behind the media is rewritten where it stands when the file keeps its size; one that
    // grows or shrinks goes through a copy, since a write killed half-way past the old end, or
    // before the cut, would leave a cut moov or stale bytes behind it where readers look for atoms.
    if (plan.tail && m.Size() == l.room) {
      RewriteTail(*file, plan, m);
      file->Sync();
      return MP4_OK;
    }
    TSafeFileReplace replacement(MP4FileName, u".tmp", file.get());
    TStream& out = replacement.Stream();
    if (size == 0) {
      Require(WriteAtomHeader(out, kftyp, 8));
    } else {
      const int64_t head = l.hasMoov ? l.roomStart : size;
      CopyRange(*file, out, 0, head);
    }
    out.CopyFrom(m, m.Size());
    const int64_t restStart = l.hasMoov ? l.roomStart + l.room : size;
    if (restStart < size) CopyRange(*file, out, restStart, size - restStart);
    replacement.Commit();
    return MP4_OK;
  } catch (const Exception&) {
    return MP4_FILE_ERROR;
  } catch (const std::bad_alloc&) {
    return MP4_FILE_ERROR;
  }
}

int RemoveMP4TagFromFile(std::u16string_view FileName, bool KeepPadding, uint32_t PaddingToWrite) {
  if (!FileExists(FileName)) return MP4_FILE_ERROR;
  // An empty file holds no MP4 tag to remove: writing the empty tag would create a whole skeleton.
  if (FileSizeByName(FileName) == 0) return MP4_NOT_MP4;
  TMP4Tag tag;
  tag.PaddingToWrite = PaddingToWrite;
  return tag.SaveToFile(FileName, KeepPadding, MP4DefaultMemoryLimit);
}

int RemoveMP4TagFromStream(TStream& Stream, bool KeepPadding, uint32_t PaddingToWrite) {
  if (Stream.Size() == 0) return MP4_FILE_ERROR;
  TMP4Tag tag;
  tag.PaddingToWrite = PaddingToWrite;
  return tag.SaveToStream(Stream, true, KeepPadding, u"");
}

}  // namespace tags::formats
