/*
 * Checks the COM run-time at three levels: string and variant helpers on their own, a whole
 * automation server driven through a registry file, and the registry functions. The fixture
 * selects a fresh registry file before it initialises COM, so registering a server in one test
 * leaves no entries for another. The large test follows the life of a server in order: register,
 * look up, create, call through the interface table and through IDispatch, read type information,
 * unregister. Later steps use the ids and objects of earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/ComObj.hpp"
#include "tests/platform/com/server/Calculator.hpp"
#include "tests/support/TestSupport.hpp"

using namespace com;
using namespace testsupport;

namespace {

// Every test gets a registry file of its own in a fresh folder.
class ComRuntime : public ::testing::Test {
protected:
  // The registry file is chosen before anything can look up a class. A failed assertion here keeps
  // the test body from running, but TearDown still runs.
  void SetUp() override {
    SetRegistryFile(FDir.File("registry"));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
  // Being a member, the folder exists before SetUp and outlives TearDown, so the registry file
  // stays available for the whole test.
  TempDir FDir;
};

// Ties a VARIANT to a scope: it starts as VT_EMPTY and is cleared at the end, so a string or
// object in it is released even when an ASSERT leaves the test early.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
};

Var Long(int32_t x) {
  Var r;
  r.v.vt = VT_I4;
  r.v.lVal = x;
  return r;
}

}  // namespace

TEST(Bstr, LengthPrefixedWithEmbeddedNuls) {
  const char16_t text[] = u"a\0b";
  // The length is passed explicitly because a scan for the terminator would stop at the embedded
  // NUL and give 1 instead of 3.
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  // Index 3 lies just past the counted text: the terminator is added by the allocation and is not
  // part of the length.
  EXPECT_EQ(b[3], u'\0');
  EXPECT_EQ(BstrToString(b), std::u16string(text, 3));
  uint32_t prefix;
  // The pointer addresses the first character; the four bytes before it hold the length in bytes,
  // here 3 units * 2 = 6.
  std::memcpy(&prefix, reinterpret_cast<uint8_t*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  // The reallocation frees the old string and stores the new pointer in b, so a single free at the
  // end is enough.
  ASSERT_EQ(SysReAllocString(&b, u"longer text"), 1);
  EXPECT_EQ(SysStringLen(b), 11u);
  SysFreeString(b);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(BstrToString(nullptr), u"");
  SysFreeString(nullptr);
}

TEST(Variant, CopyClearAndChangeType) {
  Var s;
  s.v.vt = VT_BSTR;
  s.v.bstrVal = SysAllocString(u"42");
  Var copy;
  ASSERT_EQ(VariantCopy(&copy.v, &s.v), S_OK);
  // Each variant clears its own string at scope end, so two variants sharing one pointer would
  // free it twice.
  EXPECT_NE(copy.v.bstrVal, s.v.bstrVal) << "a deep copy";
  const struct {
    VARTYPE from;
    std::u16string text;
    int32_t number;
    VARTYPE to;
    HRESULT expected;
    int32_t asLong;
  } cases[] = {{VT_BSTR, u"42", 0, VT_I4, S_OK, 42},
               {VT_BSTR, u"x", 0, VT_I4, DISP_E_TYPEMISMATCH, 0},
               {VT_I4, u"", 7, VT_I4, S_OK, 7},
               {VT_R8, u"", 0, VT_I4, S_OK, 2},  // 2.5 rounds to even
               {VT_BSTR, u"99999999999", 0, VT_I4, DISP_E_OVERFLOW, 0},
               {VT_UNKNOWN, u"", 0, VT_I4, DISP_E_TYPEMISMATCH, 0}};
  // Each row converts one source to VT_I4. The text 99999999999 is a valid number above
  // 2147483647, so it must report overflow and not a type mismatch.
  for (const auto& c : cases) {
    Var src, dst;
    src.v.vt = c.from;
    if (c.from == VT_BSTR) src.v.bstrVal = SysAllocString(c.text);
    if (c.from == VT_I4) src.v.lVal = c.number;
    // The number column is an integer and cannot hold 2.5, so the value is set here. Rounding to
    // even gives 2, where rounding halves up would give 3.
    if (c.from == VT_R8) src.v.dblVal = 2.5;
    // A null interface pointer leaves nothing to release when src is cleared.
    if (c.from == VT_UNKNOWN) src.v.punkVal = nullptr;
    EXPECT_EQ(VariantChangeType(&dst.v, &src.v, 0, c.to), c.expected) << testsupport::S(c.text);
    if (c.expected == S_OK) {
      EXPECT_EQ(dst.v.vt, VT_I4);
      EXPECT_EQ(dst.v.lVal, c.asLong);
    }
  }
  // The opposite direction, from number to text, has to keep the sign.
  Var n = Long(-5), text;
  ASSERT_EQ(VariantChangeType(&text.v, &n.v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrToString(text.v.bstrVal), u"-5");
  // By reference: read through.
  int32_t target = 17;
  Var ref;
  ref.v.vt = VT_I4 | VT_BYREF;
  ref.v.plVal = &target;
  Var out;
  ASSERT_EQ(VariantChangeType(&out.v, &ref.v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrToString(out.v.bstrVal), u"17");
  ref.v.vt = VT_EMPTY;  // not owned
}

TEST_F(ComRuntime, RegistersCreatesCallsAndUnregisters) {
  ASSERT_EQ(RegisterServerModule(CALC_SERVER), S_OK);
  // The value of the InprocServer32 key itself is the module path that creation will load.
  const auto path = RegQueryValue(u"CLSID\\" + calc::CLSID_Calculator.ToString() + u"\\InprocServer32");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(S(*path), std::string(CALC_SERVER));
  // The lower-case root shows that key lookup ignores case. ThreadingModel, a named value, is
  // addressed as one more path segment.
  EXPECT_EQ(RegQueryValue(u"clsid\\" + calc::CLSID_Calculator.ToString() + u"\\InprocServer32\\ThreadingModel"),
            std::optional<std::u16string>(u"Apartment"));

  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"CalcLib.Calculator", &clsid), S_OK);
  EXPECT_EQ(clsid, calc::CLSID_Calculator);
  EXPECT_EQ(CLSIDFromProgID(u"CalcLib.Nothing", &clsid), CO_E_CLASSSTRING);

  ComPtr<calc::ICalculator> c;
  // clsid still comes from the successful lookup above, so this creation also relies on the failed
  // lookup leaving it alone.
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, calc::IID_ICalculator,
                             reinterpret_cast<void**>(c.Put())),
            S_OK);
  ComPtr<IDispatch> d;
  ASSERT_EQ(c->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.Put())), S_OK);
  ComPtr<IUnknown> u;
  ASSERT_EQ(c->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(u.Put())), S_OK);
  void* none = nullptr;
  EXPECT_EQ(c->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // Through the interface table.
  Var sum, greeting;
  ASSERT_EQ(c->Add(2, 3, &sum.v), S_OK);
  EXPECT_EQ(sum.v.vt, VT_I4);
  EXPECT_EQ(sum.v.lVal, 5);
  BSTR name = SysAllocString(u"W\u00F6rld");
  ASSERT_EQ(c->Greet(name, &greeting.v), S_OK);
  EXPECT_EQ(BstrToString(greeting.v.bstrVal), u"Hello, W\u00F6rld");
  SysFreeString(name);
  EXPECT_EQ(c->Fail(0x10), 0x10);

  // Through IDispatch, by name (letter case ignored), arguments in reverse order.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"aDD")};
  DISPID id = 0;
  // The type information declares the member as Add; the id 201 returned here is used in the
  // Invoke call below.
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 201);
  Var out;
  // The array runs backwards: args[2] is A = 2, args[1] is B = "40" and args[0] receives Sum,
  // giving 2 + 40 = 42.
  VARIANT args[3];
  VariantInit(&args[0]);
  args[0].vt = VT_VARIANT | VT_BYREF;
  args[0].pvarVal = &out.v;
  VariantInit(&args[1]);
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(u"40");  // converted to long
  VariantInit(&args[2]);
  args[2].vt = VT_I4;
  args[2].lVal = 2;
  DISPPARAMS params{args, nullptr, 3, 0};
  Var result;
  ASSERT_EQ(d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result.v, nullptr, nullptr), S_OK);
  // The sum arrives through the output argument, while result receives the method's return code,
  // S_OK = 0.
  EXPECT_EQ(out.v.lVal, 42);
  EXPECT_EQ(result.v.lVal, 0);
  // This is the only array element that owns memory. args[0] merely points at out, which clears
  // itself.
  VariantClear(&args[1]);

  // Success codes come back as the result; failure codes as an exception with the code.
  LPOLESTR failName[] = {const_cast<LPOLESTR>(u"Fail")};
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, failName, 1, 0, &id), S_OK);
  // 0xFFFF is 65535, a positive HRESULT and therefore a success code, so Invoke hands it back as
  // the result.
  Var code = Long(0xFFFF);
  DISPPARAMS one{&code.v, nullptr, 1, 0};
  ASSERT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &one, &result.v, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.v.lVal, 0xFFFF);
  // As a signed 32-bit value, -1 has the failure bit set. Invoke then returns DISP_E_EXCEPTION and
  // the original code is found in scode.
  code.v.lVal = -1;
  EXCEPINFO excep{};
  EXPECT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &one, &result.v, &excep, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, -1);

  // Wrong calls.
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Subtract")};
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // The id is unknown in the first call; in the second it is Add, which declares three parameters
  // but gets one.
  EXPECT_EQ(d->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(d->Invoke(201, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  VARIANT badOut[3];
  for (auto& v : badOut) {
    VariantInit(&v);
    v.vt = VT_I4;
  }
  DISPPARAMS bad{badOut, nullptr, 3, 0};
  // Starts at a value that is no valid index here, so the 0 checked below must have been written
  // by Invoke.
  UINT argErr = 99;
  EXPECT_EQ(d->Invoke(201, IID_NULL, 0, DISPATCH_METHOD, &bad, nullptr, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u) << "the output, last in declared order, is first in the array";

  // Type information read back.
  ComPtr<ITypeInfo> ti;
  ASSERT_EQ(d->GetTypeInfo(0, 0, ti.Put()), S_OK);
  GUID iid;
  ti->GetGuid(&iid);
  EXPECT_EQ(iid, calc::IID_ICalculator);
  UINT count = 0;
  ti->GetFuncCount(&count);
  ASSERT_EQ(count, 3u);
  MEMBERID memid;
  BSTR fname = nullptr;
  UINT pcount = 0;
  // Function indexes start at 0, so 1 is Greet, the second entry in the server's table. The
  // returned name belongs to the caller and is freed here.
  ASSERT_EQ(ti->GetFuncDesc(1, &memid, &fname, &pcount), S_OK);
  EXPECT_EQ(memid, 202);
  EXPECT_EQ(BstrToString(fname), u"Greet");
  EXPECT_EQ(pcount, 2u);
  SysFreeString(fname);
  BSTR pname = nullptr;
  VARTYPE vt = 0;
  VARIANT_BOOL isOut = 0;
  // Function 1, parameter 1 is Text. The server's table declares it as VT_VARIANT with the output
  // flag, and it is reported with VT_BYREF added.
  ASSERT_EQ(ti->GetParamDesc(1, 1, &pname, &vt, &isOut), S_OK);
  EXPECT_EQ(BstrToString(pname), u"Text");
  EXPECT_EQ(vt, VT_VARIANT | VT_BYREF);
  EXPECT_EQ(isOut, VARIANT_TRUE);
  SysFreeString(pname);
  BSTR doc = nullptr, iname = nullptr;
  // The member id -1 asks about the interface itself instead of one of its functions.
  ti->GetDocumentation(-1, &iname, &doc);
  EXPECT_EQ(BstrToString(iname), u"ICalculator");
  EXPECT_EQ(BstrToString(doc), u"Interface for Calculator Object");
  SysFreeString(doc);
  SysFreeString(iname);
  // With three functions the last index is 2, so 3 is the first one out of range.
  EXPECT_EQ(ti->GetFuncDesc(3, &memid, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

  // A class whose initialisation fails: creation reports the error, nothing is handed out.
  void* broken = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(calc::CLSID_Broken, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &broken),
            CO_E_DLLNOTFOUND);
  EXPECT_EQ(broken, nullptr);

  // The objects created above are still held. Their pointers are released when the test body ends,
  // before TearDown uninitialises COM.
  ASSERT_EQ(UnregisterServerModule(CALC_SERVER), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"CalcLib.Calculator", &clsid), CO_E_CLASSSTRING);
  void* gone = nullptr;
  EXPECT_EQ(CoCreateInstance(calc::CLSID_Calculator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &gone),
            REGDB_E_CLASSNOTREG);
  // The version key 1.0 comes from the major and minor numbers in the server's library
  // description; unregistering has to remove it too.
  EXPECT_FALSE(RegQueryValue(u"TypeLib\\" + calc::LIBID_CalcLib.ToString() + u"\\1.0").has_value());
}

// Initialisation is counted: SetUp makes it 1, the first CoUninitialize 0, then S_OK gives 1 and
// S_FALSE 2. The refused change of mode adds nothing, so one CoUninitialize here and one in
// TearDown balance the count.
TEST_F(ComRuntime, CreationNeedsAnInitialisedThreadAndARegisteredModule) {
  CoUninitialize();
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(calc::CLSID_Calculator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  // A registered path that does not load.
  ASSERT_TRUE(RegSetValue(u"CLSID\\" + calc::CLSID_Calculator.ToString() + u"\\InprocServer32",
                          U(FDir.File("missing.so"))));
  // The class is registered this time, so the error names the module that failed to load and not a
  // missing class.
  EXPECT_EQ(CoCreateInstance(calc::CLSID_Calculator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CO_E_DLLNOTFOUND);
  EXPECT_EQ(RegisterServerModule(FDir.File("missing.so")), CO_E_DLLNOTFOUND);
}

TEST_F(ComRuntime, RegistryKeysIgnoreCaseAndTreesDeleteWhole) {
  ASSERT_TRUE(RegSetValue(u"A\\B", u"1"));
  ASSERT_TRUE(RegSetValue(u"A\\B\\C", u"2"));
  ASSERT_TRUE(RegSetValue(u"A\\BC", u"3"));
  EXPECT_EQ(RegQueryValue(u"a\\b"), std::optional<std::u16string>(u"1"));
  // Deleting A\B takes A\B\C with it. A\BC merely shares the leading letters, so a match must end
  // at a separator.
  ASSERT_TRUE(RegDeleteTree(u"a\\B"));
  EXPECT_FALSE(RegQueryValue(u"A\\B").has_value());
  EXPECT_FALSE(RegQueryValue(u"A\\B\\C").has_value());
  EXPECT_EQ(RegQueryValue(u"A\\BC"), std::optional<std::u16string>(u"3")) << "a sibling with a longer name stays";
  // A key containing a line break is refused with false.
  EXPECT_FALSE(RegSetValue(u"bad\nkey", u"x"));
}
