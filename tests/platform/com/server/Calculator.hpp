// The interface of the small automation server the COM run-time tests load.
#pragma once

#include "platform/com/ComObj.hpp"

namespace calc {

// The test program and the server module both take their ids from here, so lookup and creation
// agree on them.
inline const com::IID IID_ICalculator = rtl::TGUID::Parse(u"{5A1D3C11-7C0E-4C3B-9E55-0B2D6E3B9A01}");
inline const com::CLSID CLSID_Calculator = rtl::TGUID::Parse(u"{5A1D3C11-7C0E-4C3B-9E55-0B2D6E3B9A02}");
inline const com::CLSID CLSID_Broken = rtl::TGUID::Parse(u"{5A1D3C11-7C0E-4C3B-9E55-0B2D6E3B9A03}");
inline const com::GUID LIBID_CalcLib = rtl::TGUID::Parse(u"{5A1D3C11-7C0E-4C3B-9E55-0B2D6E3B9A04}");

// Callers reach these methods by their position in the interface table. Changing order or
// signatures means rebuilding server and callers together.
class ICalculator : public com::IDispatch {
public:
  virtual com::HRESULT Add(int32_t a, int32_t b, com::VARIANT* sum) = 0;           // 201
  virtual com::HRESULT Greet(com::BSTR name, com::VARIANT* text) = 0;              // 202
  virtual com::HRESULT Fail(int32_t code) = 0;                                     // 203: returns code

protected:
  // Protected, so nobody can delete an object through the interface; its lifetime is governed by
  // Release.
  ~ICalculator() = default;
};

}  // namespace calc
