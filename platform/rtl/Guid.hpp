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
};

inline String GUIDToString(const TGUID& g) { return g.ToString(); }
inline TGUID StringToGUID(std::u16string_view s) { return TGUID::Parse(s); }
inline TGUID CreateGUID() { return TGUID::Create(); }

}  // namespace rtl
