// Builds small TIFF structures byte by byte, so that tests can place directories and data exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/Wrx.Exif.StreamHelper.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

namespace pictest {

// One directory entry as IFD() writes it. The count is written as given and not derived from the
// value, so the two must be kept in step by hand: three SHORTs need a count of 3 and 6 bytes.
struct TiffEntry {
  uint16_t id;
  uint16_t type;
  uint32_t count;
  Bytes value;      // encoded in the file's byte order; up to 4 bytes inline
  uint32_t at = 0;  // where longer values go
};

class TiffBuilder {
public:
  // Writes the 8-byte header. The offset of the first directory is just recorded here; a call of
  // IFD() with the same offset must put the directory there.
  explicit TiffBuilder(pictures::TEndianness order, uint32_t firstIFD = 8) : FOrder(order) {
    const bool be = order == pictures::BigEndian;
    Put(0, {static_cast<uint8_t>(be ? 'M' : 'I'), static_cast<uint8_t>(be ? 'M' : 'I')});
    Put(2, U16(42));
    Put(4, U32(firstIFD));
  }

  Bytes U16(uint16_t v) const {
    return FOrder == pictures::BigEndian ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
  }
  Bytes U32(uint32_t v) const {
    const Bytes hi = U16(uint16_t(v >> 16)), lo = U16(uint16_t(v));
    return FOrder == pictures::BigEndian ? Cat({hi, lo}) : Cat({lo, hi});
  }
  Bytes U16s(std::initializer_list<uint16_t> vs) const {
    Bytes b;
    for (auto v : vs) b = Cat({b, U16(v)});
    return b;
  }
  Bytes U32s(std::initializer_list<uint32_t> vs) const {
    Bytes b;
    for (auto v : vs) b = Cat({b, U32(v)});
    return b;
  }

  void Put(size_t offset, const Bytes& b) {
    // Grows the file as needed and fills gaps with zeros, so pieces can be put in any order; where
    // they overlap, the later one wins.
    if (FBytes.size() < offset + b.size()) FBytes.resize(offset + b.size());
    std::copy(b.begin(), b.end(), FBytes.begin() + static_cast<long>(offset));
  }

  // A directory takes 2 + 12 * n + 4 bytes: with two entries at offset 8 it ends before 38, the
  // first offset free for longer values.
  void IFD(uint32_t offset, const std::vector<TiffEntry>& entries, uint32_t next = 0) {
    Bytes d = U16(static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
      d = Cat({d, U16(e.id), U16(e.type), U32(e.count)});
      if (e.value.size() <= 4) {
        Bytes v = e.value;
        v.resize(4, 0);
        d = Cat({d, v});
      } else {
        d = Cat({d, U32(e.at)});
        Put(e.at, e.value);
      }
    }
    d = Cat({d, U32(next)});
    Put(offset, d);
  }

  const Bytes& Bytes_() const { return FBytes; }
  Bytes Take() const { return FBytes; }

private:
  pictures::TEndianness FOrder;
  Bytes FBytes;
};

}  // namespace pictest
