/*
 * Makes GUIDs from random bytes and converts them to and from their braced text. Create fills the
 * number fields with the highest byte first, so the printed digits show the sixteen bytes in the
 * order they were generated. Parsing checks the fixed frame before the digits and gives up at the
 * first bad one, so a partly read GUID is not returned.
 */
#include "platform/rtl/Guid.hpp"

#include <cstdio>
#include <random>
#include <uuid/uuid.h>

namespace rtl {

TGUID TGUID::Create() {
  uuid_t u;
  uuid_generate_random(u);
  TGUID g;
  g.D1 = (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
  g.D2 = static_cast<uint16_t>((u[4] << 8) | u[5]);
  g.D3 = static_cast<uint16_t>((u[6] << 8) | u[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = u[8 + i];
  return g;
}

String TGUID::ToString() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return FromUtf8(buf);
}

namespace {
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}
}  // namespace

std::optional<TGUID> TGUID::TryParse(std::u16string_view s) {
  // The length test must come first, as the fixed positions behind it are read without a bounds
  // check.
  if (s.size() != 38 || s[0] != u'{' || s[37] != u'}' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' ||
      s[24] != u'-')
    return std::nullopt;
  auto hex = [&](size_t from, size_t digits, uint64_t& out) {
    out = 0;
    for (size_t i = from; i < from + digits; ++i) {
      const int v = HexValue(s[i]);
      if (v < 0) return false;
      // Four bits for each digit: "2A" becomes 2 * 16 + 10 = 42.
      out = (out << 4) | static_cast<uint64_t>(v);
    }
    return true;
  };
  TGUID g;
  uint64_t v;
  if (!hex(1, 8, v)) return std::nullopt;
  g.D1 = static_cast<uint32_t>(v);
  if (!hex(10, 4, v)) return std::nullopt;
  g.D2 = static_cast<uint16_t>(v);
  if (!hex(15, 4, v)) return std::nullopt;
  g.D3 = static_cast<uint16_t>(v);
  // Starts of the digit pairs in the last two groups; the step from 22 to 25 passes the dash at
  // 24.
  const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex(pos[i], 2, v)) return std::nullopt;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

TGUID TGUID::Parse(std::u16string_view s) {
  auto g = TryParse(s);
  if (!g) throw EConvertError(u"'" + String(s) + u"' is not a valid GUID value");
  return *g;
}

}  // namespace rtl
