// Internal to the MP4 module: atom names it looks for and the header of one atom as read.
#pragma once

#include <cstdint>

#include "tags/formats/Mp4Tags.hpp"

namespace tags::formats::mp4 {

inline const TAtomName kftyp = {'f', 't', 'y', 'p'};
inline const TAtomName kmoov = {'m', 'o', 'o', 'v'};
inline const TAtomName kudta = {'u', 'd', 't', 'a'};
inline const TAtomName kmeta = {'m', 'e', 't', 'a'};
inline const TAtomName kilst = {'i', 'l', 's', 't'};
inline const TAtomName kXtra = {'X', 't', 'r', 'a'};
inline const TAtomName kmdat = {'m', 'd', 'a', 't'};
inline const TAtomName kfree = {'f', 'r', 'e', 'e'};
inline const TAtomName kmvhd = {'m', 'v', 'h', 'd'};
inline const TAtomName ktrak = {'t', 'r', 'a', 'k'};
inline const TAtomName ktkhd = {'t', 'k', 'h', 'd'};
inline const TAtomName kmdia = {'m', 'd', 'i', 'a'};
inline const TAtomName kminf = {'m', 'i', 'n', 'f'};
inline const TAtomName kstbl = {'s', 't', 'b', 'l'};
inline const TAtomName kstsd = {'s', 't', 's', 'd'};
inline const TAtomName kstco = {'s', 't', 'c', 'o'};
inline const TAtomName kco64 = {'c', 'o', '6', '4'};
inline const TAtomName khdlr = {'h', 'd', 'l', 'r'};
inline const TAtomName kmoof = {'m', 'o', 'o', 'f'};
inline const TAtomName kmvex = {'m', 'v', 'e', 'x'};
inline const TAtomName kmean = {'m', 'e', 'a', 'n'};
inline const TAtomName kname = {'n', 'a', 'm', 'e'};
inline const TAtomName kdata = {'d', 'a', 't', 'a'};
inline const TAtomName kcovr = {'c', 'o', 'v', 'r'};
inline const TAtomName kmp4a = {'m', 'p', '4', 'a'};
inline const TAtomName kalac = {'a', 'l', 'a', 'c'};
inline const TAtomName kac3 = {'a', 'c', '-', '3'};

// One atom header and where it stands.
struct Box {
  TAtomName name{};
  uint64_t size = 0;
  bool is64 = false;
  int64_t start = 0;
  int64_t HeaderLength() const { return is64 ? 16 : 8; }
  int64_t End() const { return start + static_cast<int64_t>(size); }
  // At least its header long and inside `limit`.
  bool FitsIn(int64_t limit) const {
    return size >= static_cast<uint64_t>(HeaderLength()) && size <= static_cast<uint64_t>(limit - start);
  }
};

[[noreturn]] void Corrupted(const TAtomName& name);

// Reads the header at the stream's position. False at or behind `limit` or the end of the stream.
// With `check`, raises unless the atom fits inside `limit`.
bool ReadBox(rtl::TStream& s, Box& b, int64_t limit, bool check);

// Whether the children of an atom fill it exactly, each one whole. The stream's position is kept.
bool ChildrenFit(rtl::TStream& s, const Box& parent);

// Where the children of a "meta" atom begin: behind its version and flags, or right behind its
// header in the QuickTime form, which has none (its first child, the handler atom, follows at once).
// The stream stands there afterwards.
int64_t MetaChildren(rtl::TStream& s, const Box& meta);

// Whether a "meta" atom holds iTunes items: its handler atom names the handler "mdir", or it has no
// handler atom. Another meta (an ID3v2 meta, handler "ID32", say) is not read, and a save keeps it
// whole. The stream's position is kept.
bool MetaHoldsItems(rtl::TStream& s, const Box& meta);

// The size of a memory stream held by a const object.
inline int64_t SizeOf(const rtl::TMemoryStream& m) { return const_cast<rtl::TMemoryStream&>(m).Size(); }

}  // namespace tags::formats::mp4
