// A small in-process automation server: one working class and one whose creation always fails.
#include "tests/platform/com/server/Calculator.hpp"

using namespace com;

namespace {

// This table describes the interface to IDispatch and type information callers. Its ids and
// parameter order must agree with the switch in DoInvoke, and its signatures with ICalculator.
const TInterfaceInfo kCalculatorInfo{
    u"ICalculator",
    calc::IID_ICalculator,
    u"Interface for Calculator Object",
    true,
    true,
    false,
    {{u"Add", 201, {{u"A", VT_I4, false}, {u"B", VT_I4, false}, {u"Sum", VT_VARIANT, true}}, u"Adds two numbers"},
     {u"Greet", 202, {{u"Name", VT_BSTR, false}, {u"Text", VT_VARIANT, true}}, u"Greets"},
     {u"Fail", 203, {{u"Code", VT_I4, false}}, u"Answers the code"}}};

const TCoClassInfo kCalculatorClass{u"Calculator", calc::CLSID_Calculator, u"Calculator", &kCalculatorInfo, true};
const TCoClassInfo kBrokenClass{u"Broken", calc::CLSID_Broken, u"Broken", &kCalculatorInfo, true};
const TTypeLibInfo kLib{u"CalcLib", calc::LIBID_CalcLib, 1, 0, 1033, u"Calculator library", {u"stdole2.tlb"},
                        {&kCalculatorInfo}, {&kCalculatorClass, &kBrokenClass}};

// Direct calls and calls through IDispatch end in the same methods; DoInvoke only unpacks the
// arguments.
class TCalculator : public TAutoObject<calc::ICalculator> {
public:
  TCalculator() : TAutoObject(kCalculatorInfo) {}

  HRESULT Add(int32_t a, int32_t b, VARIANT* sum) override {
    // The output is initialised, not cleared, so a caller must not pass a variant that still owns
    // something.
    VariantInit(sum);
    sum->vt = VT_I4;
    sum->lVal = a + b;
    return S_OK;
  }
  HRESULT Greet(BSTR name, VARIANT* text) override {
    VariantInit(text);
    text->vt = VT_BSTR;
    // The new string passes to the caller, who frees it by clearing the variant.
    text->bstrVal = SysAllocString(u"Hello, " + BstrToString(name));
    return S_OK;
  }
  HRESULT Fail(int32_t code) override { return code; }

  // Indexes follow the declared order, although callers fill their array backwards: for Add,
  // a.Long(0) reads the last array element and a.Output(2) the first.
  HRESULT DoInvoke(DISPID id, TInvokeArgs& a) override {
    switch (id) {
      case 201: return Add(a.Long(0), a.Long(1), a.Output(2));
      case 202: return Greet(a.Bstr(0), a.Output(1));
      case 203: return Fail(a.Long(0));
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
};

class TBroken : public TCalculator {
public:
  // Throws during creation, so no object reaches the caller and CoCreateInstance returns the code
  // carried by the exception.
  void Initialize() override { throw EOleSysError(u"The library could not be loaded", CO_E_DLLNOTFOUND); }
};

TAutoObjectFactory gCalculatorFactory(kLib, kCalculatorClass, [] { return new TCalculator(); });
TAutoObjectFactory gBrokenFactory(kLib, kBrokenClass, [] { return new TBroken(); });

// The module is built on the first call and then shared. Both factories must be added, or their
// classes could not be created from it.
TComServerModule& Module() {
  static TComServerModule m = [] {
    TComServerModule module;
    module.Add(gCalculatorFactory);
    module.Add(gBrokenFactory);
    return module;
  }();
  return m;
}

}  // namespace

COM_SERVER_EXPORTS(Module())
