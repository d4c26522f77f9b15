// GUIDs: creation, the braced upper-case text form and its parsing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/rtl/SysUtils.hpp"

namespace rtl {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  bool operator==(const TGUID&) const = default;
  auto operator<=>(const TGUID&) const = default;
  bool IsEmpty() const { return *this == TGUID{}; }

  // A new random (version 4) GUID.
  static TGUID Create();
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
  String ToString() const;
  // Accepts the braced form in either letter case; nullopt for anything else.
  static std::optional<TGUID> TryParse(std::u16string_view text);
  // Raises EConvertError for text that is not a GUID.
  static TGUID Parse(std::u16string_view text);
  // A GUID written in the braced form, worked out by the compiler, so that a table of them costs
  // nothing when a program starts: `const TGUID X = TGUID::Literal(u"{...}");`. Text that is no
  // GUID does not compile.
  static consteval TGUID Literal(const char16_t (&text)[39]);
};

consteval TGUID TGUID::Literal(const char16_t (&text)[39]) {
  const auto hex = [&](int at, int digits) {
    uint32_t v = 0;
    for (int i = at; i < at + digits; ++i) {
      const char16_t c = text[i];
      int d = -1;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
      if (d < 0) throw "not a GUID";
      v = (v << 4) | uint32_t(d);
    }
    return v;
  };
  if (text[0] != u'{' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-' ||
      text[37] != u'}')
    throw "not a GUID";
  TGUID g;
  g.D1 = hex(1, 8);
  g.D2 = uint16_t(hex(10, 4));
  g.D3 = uint16_t(hex(15, 4));
  g.D4[0] = uint8_t(hex(20, 2));
  g.D4[1] = uint8_t(hex(22, 2));
  for (int i = 0; i < 6; ++i) g.D4[size_t(2 + i)] = uint8_t(hex(25 + 2 * i, 2));
  return g;
}

inline String GUIDToString(const TGUID& g) { return g.ToString(); }
inline TGUID StringToGUID(std::u16string_view s) { return TGUID::Parse(s); }
inline TGUID CreateGUID() { return TGUID::Create(); }

}  // namespace rtl
