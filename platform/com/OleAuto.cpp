/*
 * Allocates length-prefixed strings and manages variants that may own such a string or a counted
 * reference. Each string is one malloc block whose pointer lies past the prefix, so it has to be
 * released through SysFreeString. Conversion first reads the source into a plain variant that
 * borrows its contents, then goes through a double for most numeric work.
 */
#include "platform/com/OleAuto.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/rtl/SysUtils.hpp"

namespace com {

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Keeps prefix, characters and terminator within 32 bits: the largest length, 2147483644, needs
  // 4294967294 bytes.
  if (length > (std::numeric_limits<uint32_t>::max() - 6) / 2) return nullptr;
  // Two characters take 4 + 3 * 2 = 10 bytes, and the prefix then holds 4, the byte count without
  // the terminator.
  auto* block = static_cast<uint8_t*>(std::malloc(4 + (size_t(length) + 1) * 2));
  if (!block) return nullptr;
  const uint32_t bytes = length * 2;
  std::memcpy(block, &bytes, 4);
  auto* chars = reinterpret_cast<OLECHAR*>(block + 4);
  if (text) std::memcpy(chars, text, size_t(length) * 2);
  else std::memset(chars, 0, size_t(length) * 2);
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
  // Steps back over the prefix to the address malloc returned; a pointer from elsewhere must not
  // be passed.
  if (text) std::free(reinterpret_cast<uint8_t*>(text) - 4);
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - 4, 4);
  return bytes;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / 2; }

int SysReAllocString(BSTR* target, LPCOLESTR text) {
  if (!target) return 0;
  // Copied before the old string is freed, so text may point into *target, and a failed allocation
  // leaves *target as it was.
  BSTR n = SysAllocString(text);
  if (text && !n) return 0;
  SysFreeString(*target);
  *target = n;
  return 1;
}

std::u16string BstrToString(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof(VARIANT));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A by-reference variant only points at somebody else's storage, so nothing is released for it.
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR: SysFreeString(v->bstrVal); break;
      case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
      case VT_DISPATCH:
        if (v->pdispVal) v->pdispVal->Release();
        break;
      default: break;
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Without this, clearing dest would free the very value about to be copied.
  if (dest == src) return S_OK;
  VariantClear(dest);
  *dest = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt == VT_BSTR && src->bstrVal) {
      dest->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!dest->bstrVal) {
        // The bitwise copy left src's type in dest; resetting without clearing avoids freeing
        // anything that src still owns.
        VariantInit(dest);
        return E_OUTOFMEMORY;
      }
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
      src->punkVal->AddRef();
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
      src->pdispVal->AddRef();
    }
  }
  return S_OK;
}

namespace {

// The value behind a by-reference variant, as a plain variant (not owning).
bool Deref(const VARIANT* src, VARIANT& out) {
  // The result shares strings and interface pointers with the source without taking a reference,
  // so it must not be passed to VariantClear.
  VariantInit(&out);
  if (!(src->vt & VT_BYREF)) {
    out = *src;
    return true;
  }
  const VARTYPE base = src->vt & ~VT_BYREF;
  if (!src->byref) return false;
  switch (base) {
    case VT_VARIANT: return Deref(src->pvarVal, out);
    case VT_I4: out.vt = VT_I4; out.lVal = *src->plVal; return true;
    case VT_R8: out.vt = VT_R8; out.dblVal = *src->pdblVal; return true;
    case VT_BSTR: out.vt = VT_BSTR; out.bstrVal = *src->pbstrVal; return true;
    case VT_I2: out.vt = VT_I2; out.iVal = *static_cast<int16_t*>(src->byref); return true;
    case VT_BOOL: out.vt = VT_BOOL; out.boolVal = *static_cast<VARIANT_BOOL*>(src->byref); return true;
    default: return false;
  }
}

bool AsDouble(const VARIANT& v, double& d) {
  switch (v.vt) {
    case VT_EMPTY: d = 0; return true;
    case VT_I2: d = v.iVal; return true;
    case VT_I4:
    case VT_INT: d = v.lVal; return true;
    case VT_I8: d = static_cast<double>(v.llVal); return true;
    case VT_UI1: d = v.bVal; return true;
    case VT_UI2: d = v.uiVal; return true;
    case VT_UI4:
    case VT_UINT: d = v.ulVal; return true;
    case VT_R4: d = v.fltVal; return true;
    case VT_R8: d = v.dblVal; return true;
    // True counts as -1, matching VARIANT_TRUE, so it converts to the text "-1".
    case VT_BOOL: d = v.boolVal ? -1 : 0; return true;
    case VT_BSTR: return rtl::TryStrToFloat(BstrToString(v.bstrVal), d);
    default: return false;
  }
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT v;
  if (!Deref(src, v)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  if (vt == VT_BSTR) {
    std::u16string text;
    if (v.vt == VT_BSTR) text = BstrToString(v.bstrVal);
    else if (v.vt == VT_EMPTY) text.clear();
    else if (v.vt == VT_R8 || v.vt == VT_R4) text = rtl::FloatToStr(v.vt == VT_R8 ? v.dblVal : v.fltVal);
    else {
      double d;
      if (!AsDouble(v, d)) return DISP_E_TYPEMISMATCH;
      text = rtl::IntToStr(static_cast<int64_t>(d));
    }
    result.vt = VT_BSTR;
    result.bstrVal = SysAllocString(text);
  } else if (vt == VT_I4 || vt == VT_R8 || vt == VT_BOOL) {
    double d;
    if (v.vt == VT_BSTR) {
      int64_t i;
      // Whole-number text is tried first; other text falls back to the floating-point parse.
      if (rtl::TryStrToInt64(BstrToString(v.bstrVal), i)) d = static_cast<double>(i);
      else if (!AsDouble(v, d)) return DISP_E_TYPEMISMATCH;
    } else if (!AsDouble(v, d)) {
      return DISP_E_TYPEMISMATCH;
    }
    if (vt == VT_I4) {
      // Rounded before the range check: under the default rounding mode ties go to even, so 2.5
      // gives 2 and 3.5 gives 4, while 2147483647.5 becomes 2147483648 and overflows.
      const double r = std::nearbyint(d);
      if (r < INT32_MIN || r > INT32_MAX) return DISP_E_OVERFLOW;
      result.vt = VT_I4;
      result.lVal = static_cast<int32_t>(r);
    } else if (vt == VT_R8) {
      result.vt = VT_R8;
      result.dblVal = d;
    } else {
      result.vt = VT_BOOL;
      result.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    }
  } else if (vt == v.vt) {
    return VariantCopy(dest, &v);
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  // The old value goes only after result is complete, since src may be dest and v may borrow its
  // string; the earlier error returns leave dest unchanged.
  if (dest != src) VariantClear(dest);
  else if (!(src->vt & VT_BYREF)) VariantClear(dest);
  *dest = result;
  return S_OK;
}

}  // namespace com
