// A client of the VarnelCOM server that links only the COM run time: registration, creation,
// interfaces, type information and the 18 methods through the interface table and through
// IDispatch::Invoke on copies of real fixture files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "com/Varnel_TLB.hpp"
#include "platform/com/ComObj.hpp"
#include "tests/support/TestSupport.hpp"

using namespace com;
using namespace varnelcom;

namespace {

// Tests a COM server from the client's side, mainly by making the same calls through the interface
// table and through IDispatch and comparing the outcome. The fixture gives each test its own
// registry file and a registered server, and Create hands out objects. Arguments travel as TArg
// lists in declared order; CallTable unpacks them into a direct call, CallByName packs them for
// Invoke, and Log turns results into comparable text. Later tests reuse these helpers for freeform
// MP4 items, for picture order across saves and for a grid of load, edit and save routes, some of
// them checked by Python on the saved files. One test runs this executable again as a child
// process with a server that cannot find a complete library.
constexpr HRESULT kLibraryMissing = static_cast<HRESULT>(0x8007007Eu);

// Registers the server anew for each test, in a registry file inside the test's own temporary
// folder, so no registration carries over from one test to the next.
class VarnelCOM : public ::testing::Test {
protected:
  void SetUp() override {
    // Must come before the registration below, which would otherwise not land in this test's own
    // file.
    SetRegistryFile(FDir.File("registry"));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(RegisterServerModule(VARNEL_COM_SERVER), S_OK);
  }
  // Balances the CoInitializeEx in SetUp; objects must be released before the test body ends.
  void TearDown() override { CoUninitialize(); }

  // Hands the caller one reference to release. The check does not stop the test, so a failed
  // creation comes back as null and callers assert on the pointer.
  ITagManager* Create() {
    ITagManager* tm = nullptr;
    EXPECT_EQ(CoCreateInstance(CLASS_TagManager, nullptr, CLSCTX_INPROC_SERVER, IID_ITagManager,
                               reinterpret_cast<void**>(&tm)),
              S_OK);
    return tm;
  }
  testsupport::TempDir FDir;
};

// One argument: an input (BSTR or long) or an output slot.
struct TArg {
  // Owned by the argument: an input holds its value here, an output slot starts empty and is
  // written by the call.
  VARIANT v;
  bool Out = false;
  TArg() { VariantInit(&v); }
  // Copies deeply, so that each TArg frees a BSTR of its own; the braced lists of the script copy
  // their elements. The target is initialised first because VariantCopy clears what it held
  // before.
  TArg(const TArg& o) : Out(o.Out) {
    VariantInit(&v);
    VariantCopy(&v, &o.v);
  }
  ~TArg() { VariantClear(&v); }
};
// The allocated BSTR belongs to the TArg and goes with its destructor.
TArg S(const std::u16string& text) {
  TArg a;
  a.v.vt = VT_BSTR;
  a.v.bstrVal = SysAllocString(text);
  return a;
}
// Widens each char to one UTF-16 unit, which is right for ASCII text only.
TArg S(const std::string& text) { return S(std::u16string(text.begin(), text.end())); }
TArg L(int32_t x) {
  TArg a;
  a.v.vt = VT_I4;
  a.v.lVal = x;
  return a;
}
TArg O() {
  TArg a;
  a.Out = true;
  return a;
}

// Puts the type in front of the value, so a long and a string with the same digits stay apart: the
// long 1 gives "I4:1", the string "1" gives "BSTR:1".
std::string Show(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_R8: return "R8:" + std::to_string(v.dblVal);
    case VT_BSTR: {
      std::string s = "BSTR:";
      // Units from 128 up all become '?', so two texts that differ only in such characters look
      // the same in a log.
      for (char16_t c : BstrToString(v.bstrVal)) s += c < 128 ? static_cast<char>(c) : '?';
      return s;
    }
    default: return "vt" + std::to_string(v.vt);
  }
}

// These three accessors do not look at the variant's type; the list must hold the right kind at
// each position. The BSTR is lent and stays with the TArg.
BSTR B(TArg& a) { return a.v.bstrVal; }
int32_t I(TArg& a) { return a.v.lVal; }
VARIANT* P(TArg& a) { return &a.v; }

// Calls a method through the interface table; the arguments in declared order.
HRESULT CallTable(ITagManager* t, DISPID id, std::vector<TArg>& a) {
  // The list must be at least as long as the call needs, since positions are not checked against
  // its size. GetTagByIndex takes ten: two inputs, then eight output slots from position 2 on.
  switch (id) {
    case 201: return t->LoadFromFile(B(a[0]), I(a[1]));
    case 202: return t->SaveToFile(B(a[0]), I(a[1]));
    case 203:
      return t->GetTagByIndex(I(a[0]), I(a[1]), P(a[2]), P(a[3]), P(a[4]), P(a[5]), P(a[6]), P(a[7]), P(a[8]),
                              P(a[9]));
    case 204: return t->GetTagByName(B(a[0]), P(a[1]), I(a[2]));
    case 205: return t->SetTag(B(a[0]), B(a[1]), I(a[2]));
    case 206: return t->DeleteTagByName(B(a[0]), I(a[1]));
    case 207: return t->DeleteTagByIndex(I(a[0]), I(a[1]));
    case 208: return t->GetCoverArtToFile(I(a[0]), B(a[1]), I(a[2]));
    case 209: return t->AddCoverArtFromFile(B(a[0]), B(a[1]), B(a[2]), I(a[3]), I(a[4]));
    case 210: return t->DeleteCoverArtByIndex(I(a[0]), I(a[1]));
    case 211: return t->RemoveTagsFromFile(B(a[0]), I(a[1]));
    case 212: return t->AddTag(B(a[0]), B(a[1]), I(a[2]));
    case 213: return t->TagCount(P(a[0]), I(a[1]));
    case 214: return t->CoverArtCount(P(a[0]), I(a[1]));
    case 215: return t->GetAudioAttribute(I(a[0]), P(a[1]));
    case 216: return t->GetAudioFormat(B(a[0]), P(a[1]));
    case 217: return t->SaveToFileEx(B(a[0]), I(a[1]));
    case 218:
      return t->SetTagEx(B(a[0]), B(a[1]), I(a[2]), B(a[3]), B(a[4]), I(a[5]), B(a[6]), B(a[7]), I(a[8]));
    // An id outside 201 to 218 gives an error result without touching the object.
    default: return E_FAIL;
  }
}

// Calls a method by name through IDispatch (the name in another letter case); answers the method's
// result code.
HRESULT CallByName(IDispatch* d, const std::u16string& name, std::vector<TArg>& a) {
  // Asks for the name in capitals, SetTag as SETTAG for example, so the lookup only works if it
  // ignores letter case.
  std::u16string upper = name;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  // Points into the string above, which must stay alive and unchanged until the lookup is done.
  LPOLESTR names[] = {upper.data()};
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 1033, &id), S_OK) << Show(S(name).v);
  std::vector<VARIANT> given(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // IDispatch expects arguments from last to first: of three arguments, the first goes to slot 2
    // and the last to slot 0.
    VARIANT& g = given[a.size() - 1 - i];
    VariantInit(&g);
    if (a[i].Out) {
      // An output is passed by reference to the TArg's own variant, so the value lands directly in
      // the caller's list.
      g.vt = VT_VARIANT | VT_BYREF;
      g.pvarVal = &a[i].v;
    } else {
      g = a[i].v;  // borrowed, not cleared here
    }
  }
  // No named arguments: the callee matches them by position alone.
  DISPPARAMS params{given.data(), nullptr, static_cast<UINT>(given.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT argErr = 0;
  const HRESULT hr = d->Invoke(id, IID_NULL, 1033, DISPATCH_METHOD, &params, &result, &excep, &argErr);
  // A failing method is reported as an exception; its own code sits in scode and is returned, so
  // that it can be compared with the direct call.
  if (hr == DISP_E_EXCEPTION) return excep.scode;
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  // When Invoke itself succeeds, the method's result code arrives as a long in the return value,
  // which keeps success codes such as 1 apart from 0.
  return result.lVal;
}

// One call of the script, with the name for IDispatch and the id for the table, which must mean
// the same method.
struct TStep {
  const char16_t* Method;
  DISPID Id;
  // Builds the list anew for the folder given, so both runs get the same arguments with their own
  // paths and empty output slots.
  std::function<std::vector<TArg>(const std::string& dir)> Args;
};

// Writes only the outputs after the result code; the inputs contain folder names that differ
// between the two runs. The code is printed unsigned, so E_FAIL reads 2147500037.
std::string Log(HRESULT hr, const std::vector<TArg>& a) {
  std::string s = "hr=" + std::to_string(static_cast<uint32_t>(hr));
  for (const TArg& x : a)
    if (x.Out) s += " " + Show(x.v);
  return s;
}

// Every method, in an order that exercises each on a loaded MP3 with an ID3v2 tag.
const std::vector<TStep>& Script() {
  // The order carries state from step to step, and the test below checks lines by their position.
  // A step put in the middle shifts all later positions and can change what they answer.
  static const std::vector<TStep> steps = {
      {u"GetAudioFormat", 216, [](const std::string& d) { return std::vector{S(d + "/a.mp3"), O()}; }},
      {u"LoadFromFile", 201, [](const std::string& d) { return std::vector{S(d + "/a.mp3"), L(5)}; }},
      {u"TagCount", 213, [](const std::string&) { return std::vector{O(), L(5)}; }},
      {u"GetTagByIndex", 203,
       [](const std::string&) { return std::vector{L(0), L(5), O(), O(), O(), O(), O(), O(), O(), O()}; }},
      {u"GetTagByIndex", 203,
       [](const std::string&) { return std::vector{L(0), L(11), O(), O(), O(), O(), O(), O(), O(), O()}; }},
      {u"GetAudioAttribute", 215, [](const std::string&) { return std::vector{L(0), O()}; }},
      {u"SetTag", 205, [](const std::string&) { return std::vector{S(u"TIT2"), S(u"Hello"), L(5)}; }},
      {u"GetTagByName", 204, [](const std::string&) { return std::vector{S(u"TIT2"), O(), L(5)}; }},
      {u"AddTag", 212, [](const std::string&) { return std::vector{S(u"TCOM"), S(u"Composer"), L(5)}; }},
      {u"SetTagEx", 218,
       [](const std::string&) {
         return std::vector{S(u"COMM"), S(u"A note"), L(5), S(u""), S(u"Desc"), L(3), S(u""), S(u""), L(0)};
       }},
      {u"SetTagEx", 218,
       [](const std::string&) {
         // Asks for tag type 11, for which the test expects the answer 1 and not an error code.
         return std::vector{S(u"X"), S(u"Y"), L(11), S(u""), S(u""), L(0), S(u""), S(u""), L(0)};
       }},
      {u"DeleteTagByName", 206, [](const std::string&) { return std::vector{S(u"TCOM"), L(5)}; }},
      {u"DeleteTagByName", 206, [](const std::string&) { return std::vector{S(u"TCOM"), L(5)}; }},
      {u"DeleteTagByIndex", 207, [](const std::string&) { return std::vector{L(0), L(5)}; }},
      {u"DeleteTagByIndex", 207, [](const std::string&) { return std::vector{L(999), L(5)}; }},
      {u"TagCount", 213, [](const std::string&) { return std::vector{O(), L(5)}; }},
      {u"CoverArtCount", 214, [](const std::string&) { return std::vector{O(), L(5)}; }},
      {u"AddCoverArtFromFile", 209,
       [](const std::string& d) { return std::vector{S(d + "/cover.png"), S(u""), S(u"Front"), L(3), L(5)}; }},
      {u"CoverArtCount", 214, [](const std::string&) { return std::vector{O(), L(5)}; }},
      {u"GetCoverArtToFile", 208, [](const std::string& d) { return std::vector{L(0), S(d + "/out.png"), L(5)}; }},
      {u"DeleteCoverArtByIndex", 210, [](const std::string&) { return std::vector{L(0), L(5)}; }},
      {u"DeleteCoverArtByIndex", 210, [](const std::string&) { return std::vector{L(5), L(5)}; }},
      {u"SaveToFile", 202, [](const std::string& d) { return std::vector{S(d + "/a.mp3"), L(5)}; }},
      {u"SetTag", 205, [](const std::string&) { return std::vector{S(u"TIT2"), S(u"Saved"), L(5)}; }},
      {u"SaveToFileEx", 217, [](const std::string& d) { return std::vector{S(d + "/a.mp3"), L(5)}; }},
      {u"LoadFromFile", 201, [](const std::string& d) { return std::vector{S(d + "/a.mp3"), L(5)}; }},
      {u"GetTagByName", 204, [](const std::string&) { return std::vector{S(u"TIT2"), O(), L(5)}; }},
      {u"RemoveTagsFromFile", 211, [](const std::string& d) { return std::vector{S(d + "/a.mp3"), L(5)}; }},
      {u"LoadFromFile", 201, [](const std::string& d) { return std::vector{S(d + "/missing.mp3"), L(1)}; }},
  };
  return steps;
}

// Plays the script through the given way of calling and returns one line per step, made of the
// method name, the result code and the outputs. Failing steps are logged like others and do not
// stop the run.
std::vector<std::string> RunScript(const std::function<HRESULT(const TStep&, std::vector<TArg>&)>& call,
                                   const std::string& dir) {
  std::vector<std::string> log;
  for (const TStep& step : Script()) {
    std::vector<TArg> args = step.Args(dir);
    const HRESULT hr = call(step, args);
    std::string line;
    // Narrowing unit by unit is enough because the method names are plain ASCII.
    for (char16_t c : std::u16string(step.Method)) line += static_cast<char>(c);
    log.push_back(line + " " + Log(hr, args));
  }
  return log;
}

}  // namespace

TEST_F(VarnelCOM, RegistersUnderItsProgIdAndUnregisters) {
  const std::u16string key = u"CLSID\\" + CLASS_TagManager.ToString();
  EXPECT_EQ(RegQueryValue(key + u"\\InprocServer32\\ThreadingModel"), u"Apartment");
  EXPECT_EQ(RegQueryValue(key + u"\\ProgID"), u"Varnel.TagManager");
  EXPECT_EQ(RegQueryValue(key + u"\\TypeLib"), LIBID_Varnel.ToString());
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Varnel.TagManager", &clsid), S_OK);
  EXPECT_EQ(clsid, CLASS_TagManager);

  ASSERT_EQ(UnregisterServerModule(VARNEL_COM_SERVER), S_OK);
  // After unregistering, the value must be gone and not just empty.
  EXPECT_FALSE(RegQueryValue(key + u"\\ProgID"));
  EXPECT_NE(CLSIDFromProgID(u"Varnel.TagManager", &clsid), S_OK);
  // Starts as a non-null pointer, so the null check afterwards proves that the failed call cleared
  // it.
  void* p = &clsid;
  EXPECT_EQ(CoCreateInstance(CLASS_TagManager, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
}

TEST_F(VarnelCOM, CreatesByProgIdAndClassIdAndAnswersItsInterfaces) {
  CLSID clsid{};
  // The name is written in small letters here, while it is registered as Varnel.TagManager: the
  // lookup must ignore case.
  ASSERT_EQ(CLSIDFromProgID(u"varnel.tagmanager", &clsid), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            S_OK);
  // The last two entries must be refused: one is a real interface that this object does not offer,
  // the other the id of a type library and not of an interface.
  const struct {
    const IID* Iid;
    HRESULT Expected;
  } cases[] = {{&IID_IUnknown, S_OK}, {&IID_IDispatch, S_OK}, {&IID_ITagManager, S_OK},
               {&IID_IClassFactory, E_NOINTERFACE}, {&LIBID_Varnel, E_NOINTERFACE}};
  for (const auto& c : cases) {
    void* p = nullptr;
    EXPECT_EQ(unknown->QueryInterface(*c.Iid, &p), c.Expected);
    // Every successful QueryInterface adds a reference that has to be given back.
    if (p) static_cast<IUnknown*>(p)->Release();
  }
  unknown->Release();

  ITagManager* tm = Create();
  ASSERT_NE(tm, nullptr);
  IUnknown* outer = tm;
  void* p = nullptr;
  // Passing an outer object asks for aggregation, which this class must refuse.
  EXPECT_EQ(CoCreateInstance(CLASS_TagManager, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  tm->Release();
}

TEST_F(VarnelCOM, TypeInformationReadsBack) {
  ITagManager* tm = Create();
  ASSERT_NE(tm, nullptr);
  UINT count = 0;
  ASSERT_EQ(tm->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(tm->GetTypeInfo(0, 1033, &info), S_OK);
  GUID guid{};
  ASSERT_EQ(info->GetGuid(&guid), S_OK);
  EXPECT_EQ(guid, IID_ITagManager);
  BSTR name = nullptr, doc = nullptr;
  // The member id -1 asks for the texts of the interface itself rather than of one method.
  ASSERT_EQ(info->GetDocumentation(-1, &name, &doc), S_OK);
  EXPECT_EQ(BstrToString(name), u"ITagManager");
  EXPECT_EQ(BstrToString(doc), u"Interface for TagManager Object");
  // The strings belong to the caller. The name variable is used again in the loop below, so it has
  // to be freed first.
  SysFreeString(name);
  SysFreeString(doc);
  ASSERT_EQ(info->GetFuncCount(&count), S_OK);
  // Stops the test on any other count, because the loop below walks exactly 18 table rows.
  ASSERT_EQ(count, 18u);
  // Rows stand in id order, with the number of parameters and how many of these are outputs.
  const struct {
    const char16_t* Name;
    UINT Params;
    UINT Outputs;
  } methods[] = {{u"LoadFromFile", 2, 0},      {u"SaveToFile", 2, 0},         {u"GetTagByIndex", 10, 8},
                 {u"GetTagByName", 3, 1},      {u"SetTag", 3, 0},             {u"DeleteTagByName", 2, 0},
                 {u"DeleteTagByIndex", 2, 0},  {u"GetCoverArtToFile", 3, 0},  {u"AddCoverArtFromFile", 5, 0},
                 {u"DeleteCoverArtByIndex", 2, 0}, {u"RemoveTagsFromFile", 2, 0}, {u"AddTag", 3, 0},
                 {u"TagCount", 2, 1},          {u"CoverArtCount", 2, 1},      {u"GetAudioAttribute", 2, 1},
                 {u"GetAudioFormat", 2, 1},    {u"SaveToFileEx", 2, 0},       {u"SetTagEx", 9, 0}};
  for (UINT i = 0; i < 18; ++i) {
    MEMBERID id = 0;
    UINT params = 0;
    ASSERT_EQ(info->GetFuncDesc(i, &id, &name, &params), S_OK);
    // Ids run without gaps: row 0 is 201 and row 17 is 218, the numbers that CallTable switches
    // on.
    EXPECT_EQ(id, static_cast<MEMBERID>(201 + i));
    EXPECT_EQ(BstrToString(name), methods[i].Name);
    EXPECT_EQ(params, methods[i].Params);
    // Freed in each round, as the next GetFuncDesc puts a new string into the same variable.
    SysFreeString(name);
    UINT outputs = 0;
    for (UINT k = 0; k < params; ++k) {
      VARTYPE vt = 0;
      VARIANT_BOOL isOut = VARIANT_FALSE;
      ASSERT_EQ(info->GetParamDesc(i, k, nullptr, &vt, &isOut), S_OK);
      // Counts the output flags; for GetTagByIndex, 8 of the 10 parameters must carry one.
      outputs += isOut ? 1 : 0;
    }
    EXPECT_EQ(outputs, methods[i].Outputs) << i;
  }
  info->Release();
  tm->Release();
}

// The same script of all 18 methods on two copies of one file, once through the table, once by name
// through IDispatch: the same results, and the results the flat library gives.
TEST_F(VarnelCOM, EveryMethodThroughTableAndDispatchAlike) {
  // Each run saves into its own folder, so the second one starts from the unchanged file and not
  // from what the first has written.
  testsupport::TempDir tableDir, dispatchDir;
  for (auto* d : {&tableDir, &dispatchDir}) {
    testsupport::CopyFixture(*d, "id3v2/ffmpeg_v23.mp3", "a.mp3");
    testsupport::CopyFixture(*d, "mp4/cover.png", "cover.png");
  }
  ITagManager* byTable = Create();
  ITagManager* byName = Create();
  ASSERT_TRUE(byTable && byName);
  const auto table = RunScript([&](const TStep& s, std::vector<TArg>& a) { return CallTable(byTable, s.Id, a); },
                               tableDir.Path());
  const auto dispatch = RunScript(
      [&](const TStep& s, std::vector<TArg>& a) { return CallByName(byName, s.Method, a); }, dispatchDir.Path());
  // Compares whole logs, so every result code and every output of all steps must agree.
  EXPECT_EQ(table, dispatch);

  // What the flat library answers for this file.
  ASSERT_EQ(table.size(), Script().size());
  // The full log goes with each check below, so that a failure shows the steps that led to it.
  std::string all;
  for (const auto& line : table) all += line + "\n";
  EXPECT_EQ(table[1], "LoadFromFile hr=0") << all;
  // An unsupported tag type answers 1 and leaves all eight output slots empty.
  EXPECT_EQ(table[4],
            "GetTagByIndex hr=1 empty empty empty empty empty empty empty empty") << all;
  EXPECT_EQ(table[6], "SetTag hr=0") << all;
  // The value set comes back whole and without a terminating U+0000.
  EXPECT_EQ(table[7], "GetTagByName hr=0 BSTR:Hello") << all;
  EXPECT_EQ(table[9], "SetTagEx hr=0") << all;
  EXPECT_EQ(table[10], "SetTagEx hr=1") << all;
  EXPECT_EQ(table[11], "DeleteTagByName hr=0") << all;
  // The same delete as one step before: the item is gone, so the answer changes from 0 to 1.
  EXPECT_EQ(table[12], "DeleteTagByName hr=1") << all;
  EXPECT_EQ(table[14], "DeleteTagByIndex hr=1") << all;
  EXPECT_EQ(table[16], "CoverArtCount hr=0 I4:0") << all;
  EXPECT_EQ(table[17], "AddCoverArtFromFile hr=0") << all;
  EXPECT_EQ(table[18], "CoverArtCount hr=0 I4:1") << all;
  EXPECT_EQ(table[19], "GetCoverArtToFile hr=0") << all;
  EXPECT_EQ(table[20], "DeleteCoverArtByIndex hr=0") << all;
  EXPECT_EQ(table[22], "SaveToFile hr=0") << all;
  // The format's own items, saved by SaveToFileEx, come back from the file without a U+0000.
  EXPECT_EQ(table[26], "GetTagByName hr=0 BSTR:Saved") << all;
  EXPECT_EQ(table[27], "RemoveTagsFromFile hr=0") << all;
  // A missing file is a success-range code, not an error.
  EXPECT_EQ(table[28], "LoadFromFile hr=5") << all;
  // The script exports the cover it has added, so the exported file must equal the picture it came
  // from.
  EXPECT_EQ(testsupport::ReadFile(tableDir.File("out.png")), testsupport::ReadFile(tableDir.File("cover.png")));
  byTable->Release();
  byName->Release();
}

// Run in a child process (VARNEL_COM_CHILD_SERVER names a copy of the server whose flat library is
// missing or incomplete): registration works, creation fails with an error result.
TEST(VarnelCOMWithoutLibraryChild, RegistersButCannotCreate) {
  // Outside the child process the variable is not set, and the test skips itself.
  const char* server = std::getenv("VARNEL_COM_CHILD_SERVER");
  if (!server) GTEST_SKIP() << "runs in the child process of VarnelCOMWithoutLibrary";
  testsupport::TempDir dir;
  SetRegistryFile(dir.File("registry"));
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // Registration has to work even though this server cannot create its object.
  ASSERT_EQ(RegisterServerModule(server), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Varnel.TagManager", &clsid), S_OK);
  // Non-null on purpose, as the failed creation must set it to null.
  void* p = &clsid;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITagManager, &p), kLibraryMissing);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(UnregisterServerModule(server), S_OK);
  CoUninitialize();
}

// The server finds the flat library in ../capi beside its own folder: a copy of the server in a
// folder without it, or beside a build that lacks two entry points, cannot make a TagManager.
TEST(VarnelCOMWithoutLibrary, CreationFailsInAnotherProcess) {
  namespace fs = std::filesystem;
  // The link leads to the running executable, which is started again below with a filter for the
  // child test alone.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The first round leaves the library out entirely, the second puts an incomplete build in its
  // place.
  for (bool incomplete : {false, true}) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("com"));
    // The extra com folder matters: seen from there, ../capi lies inside the temporary folder and
    // cannot reach a complete build elsewhere.
    fs::copy_file(VARNEL_COM_SERVER, dir.File("com/libVarnelCOM.so"));
    if (incomplete) {
      fs::create_directories(dir.File("capi"));
      fs::copy_file(ARDUNE_MISSING_LIBRARY, dir.File("capi/libArdune.so.1"));
    }
    std::string out;
    // The assignment in front of the command sets the variable for the child only, and 2>&1 brings
    // its error output into the text checked below.
    const int status = testsupport::Run(
        "VARNEL_COM_CHILD_SERVER=" + testsupport::Quote(dir.File("com/libVarnelCOM.so")) + " " +
            testsupport::Quote(self) + " --gtest_filter=VarnelCOMWithoutLibraryChild.* 2>&1",
        &out);
    EXPECT_EQ(status, 0) << out;
    // The status alone is not enough, since a skipped test also ends with 0; the text proves that
    // the child test really ran.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  }
}

// A freeform MP4 item with its "name" and "mean" set through SetTagEx, read back by index and,
// after saving, by mutagen.
TEST_F(VarnelCOM, SetTagExWritesFreeformMP4Items) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, "mp4/mutagen.m4a", "a.m4a");
  ITagManager* tm = Create();
  ASSERT_NE(tm, nullptr);
  std::vector<TArg> load{S(file), L(6)};
  ASSERT_EQ(CallTable(tm, 201, load), S_OK);
  // The last three arguments are the item's name, its mean and a long.
  std::vector<TArg> set{S(u"----"), S(u"Free value"), L(6), S(u""), S(u""), L(1), S(u"MyName"), S(u"com.example"),
                        L(1)};
  ASSERT_EQ(CallByName(tm, u"SetTagEx", set), S_OK);
  std::vector<TArg> count{O(), L(6)};
  ASSERT_EQ(CallTable(tm, 213, count), S_OK);
  bool found = false;
  for (int32_t i = 0; i < count[0].v.lVal; ++i) {
    std::vector<TArg> item{L(i), L(6), O(), O(), O(), O(), O(), O(), O(), O()};
    ASSERT_EQ(CallTable(tm, 203, item), S_OK);
    // The place of the new item in the list is not assumed, so it is looked up by its name.
    if (Show(item[7].v) != "BSTR:MyName") continue;
    found = true;
    // Outputs begin at position 2 of the list, after index and tag type, so position 3 is the
    // second output; the value comes back there, the name at 7 and the mean at 8.
    EXPECT_EQ(Show(item[3].v), "BSTR:Free value");
    EXPECT_EQ(Show(item[8].v), "BSTR:com.example");
    EXPECT_EQ(Show(item[4].v), "BSTR:");
  }
  // Without this, a list that lacks the item would pass, because the checks in the loop would not
  // run.
  EXPECT_TRUE(found);
  std::vector<TArg> save{S(file), L(6)};
  ASSERT_EQ(CallTable(tm, 202, save), S_OK);
  tm->Release();
  std::string out;
  // The key that mutagen uses joins the mean and then the name, the reverse of their order in the
  // SetTagEx call.
  ASSERT_EQ(testsupport::RunPython("import sys, mutagen.mp4\n"
                                   "t = mutagen.mp4.MP4(sys.argv[1])\n"
                                   "print([bytes(v).decode() for v in t['----:com.example:MyName']])\n",
                                   file, &out),
            0)
      << out;
  EXPECT_EQ(out, "['Free value']\n");
}

namespace {

// Pictures through the COM server, saved again and again: two covers added to a file of each
// format, then each save (a new title every time) leaves them where they were, written out with
// their own bytes, through the merged list and the format's own; a deleted first cover leaves the
// second in its place.
struct TComPictureCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* Name;
  const char* Fixture;
  const char* Copy;
  int32_t TagType;  // the format's own list
};
const TComPictureCase kComPictureCases[] = {
    {"Flac", "flac/picture.flac", "a.flac", 3}, {"Mp3", "id3v2/ffmpeg_v24_apic.mp3", "a.mp3", 5},
    {"M4a", "mp4/mutagen.m4a", "a.m4a", 6},     {"Ogg", "ogginplace/vorbis_oggenc.ogg", "a.ogg", 7},
    {"Ape", "ape/cover.ape", "a.ape", 2},
};

// Found by GoogleTest through the type's namespace; a failure then shows the case's name and not
// its raw bytes.
void PrintTo(const TComPictureCase& c, std::ostream* os) { *os << c.Name; }

// Adds the format as parameter to the registered server of the base fixture.
class VarnelCOMPictures : public VarnelCOM, public ::testing::WithParamInterface<TComPictureCase> {};

TEST_P(VarnelCOMPictures, StayInPlaceAcrossSaves) {
  const TComPictureCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, c.Fixture, c.Copy);
  // Both begin with the PNG signature, with filler in place of image data. They differ in length,
  // 3000 against 2000, and in content, so swapped or cut pictures cannot pass.
  std::string a = "\x89PNG\r\n\x1a\nA", b = "\x89PNG\r\n\x1a\nB";
  a.resize(3000, 'a');
  b.resize(2000, 'b');
  testsupport::WriteFile(dir.File("a.png"), a);
  testsupport::WriteFile(dir.File("b.png"), b);
  ITagManager* tm = Create();
  ASSERT_NE(tm, nullptr);
  std::vector<TArg> load{S(file), L(1)};
  ASSERT_EQ(CallTable(tm, 201, load), S_OK);
  std::vector<TArg> count{O(), L(1)};
  ASSERT_EQ(CallTable(tm, 214, count), S_OK);
  // Added pictures are looked for from this index on: if the file came with one picture, first is
  // 1 and the new ones stand at 1 and 2.
  const int32_t first = count[0].v.lVal;  // the pictures the file held come first
  for (const char* name : {"a.png", "b.png"}) {
    std::vector<TArg> add{S(dir.File(name)), S(u""), S(u"Added"), L(3), L(1)};
    ASSERT_EQ(CallTable(tm, 209, add), S_OK);
  }
  auto pictureAt = [&](int32_t index, int32_t type) {
    const std::string out = dir.File("out.bin");
    // Removes the last export, so a call that writes nothing gives empty bytes and not the picture
    // read before.
    std::remove(out.c_str());
    std::vector<TArg> get{L(index), S(out), L(type)};
    EXPECT_EQ(CallTable(tm, 208, get), S_OK);
    const testsupport::Bytes bytes = testsupport::FileExistsOS(out) ? testsupport::ReadFile(out) : testsupport::Bytes();
    return std::string(bytes.begin(), bytes.end());
  };
  // Each round changes the title, from "Save 0" to "Save 4", and saves the same object over the
  // same file without loading it again.
  for (int save = 0; save < 5; ++save) {
    SCOPED_TRACE("save " + std::to_string(save));
    std::vector<TArg> title{S(u"TITLE"), S(u"Save " + std::u16string(1, char16_t(u'0' + save))), L(1)};
    ASSERT_EQ(CallTable(tm, 205, title), S_OK);
    std::vector<TArg> saveArgs{S(file), L(1)};
    ASSERT_EQ(CallTable(tm, 202, saveArgs), S_OK);
    // Uses the same indexes for the merged list and for the format's own, so the two must stay in
    // step after each save.
    for (const int32_t type : {1, c.TagType}) {
      EXPECT_EQ(pictureAt(first, type), a) << "type " << type;
      EXPECT_EQ(pictureAt(first + 1, type), b) << "type " << type;
    }
  }
  // With the first added picture gone, the second moves up from first + 1 to first.
  std::vector<TArg> drop{L(first), L(1)};
  ASSERT_EQ(CallTable(tm, 210, drop), S_OK);
  std::vector<TArg> saveArgs{S(file), L(1)};
  ASSERT_EQ(CallTable(tm, 202, saveArgs), S_OK);
  // Loads the file again, so the two checks that follow see what was saved and not what was left
  // in memory.
  std::vector<TArg> reload{S(file), L(1)};
  ASSERT_EQ(CallTable(tm, 201, reload), S_OK);
  EXPECT_EQ(pictureAt(first, 1), b);
  EXPECT_EQ(pictureAt(first, c.TagType), b);
  tm->Release();
}

INSTANTIATE_TEST_SUITE_P(Formats, VarnelCOMPictures, ::testing::ValuesIn(kComPictureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// No save through the server writes what its load did not read whole (the server loads with
// ParseTags on, pictures parsed): over load mode x format x edit x save, a save keeps every tag and
// picture it was not asked to change, as mutagen reads them, or refuses with 0xFFFF and leaves the
// file. The same files as the flat library's table (tests/capi/UnreadTagsKeptTest.cpp).
struct TComKeptFormat {
  // Describes one format of the grid. Title is its own field name, used when its own items are
  // edited, and Main is handed to the Python checker as it stands. Pictures tells whether deleting
  // a picture is expected to reach this format.
  const char* Name;
  const char* Fixture;
  int32_t Type;
  const char16_t* Title;
  const char* Main;
  bool Pictures;
};
const TComKeptFormat kComKeptFormats[] = {
    {"Mp3Id3v2", "guard/two.mp3", 5, u"TIT2", "id3-pictures", true},
    {"Mp3Apev2", "guard/two.mp3", 2, u"Title", "id3-pictures", false},
    {"Flac", "guard/two.flac", 3, u"TITLE", "vorbis-pictures", true},
    {"Ogg", "guard/two.ogg", 7, u"TITLE", "vorbis-pictures", true},
    {"M4a", "guard/two.m4a", 6, u"\u00A9nam", "mp4-pictures", true},
    {"WavInfo", "guard/two.wav", 8, u"INAM", "id3-pictures", false},
};
// LoadFromFile of every format, of the one format alone (merged into the list), or both in turn;
// SaveToFile automatic or of the one format (the merged list), or SaveToFileEx (its own items).
enum class TComLoad { Automatic, OneFormat, AutomaticThenOneFormat };
// Decides more than the save call: with FormatObject the edit is also made on the format's own
// items, otherwise on the merged list.
enum class TComSave { Automatic, ListIntoFormat, FormatObject };
struct TComKeptCase {
  TComKeptFormat Format;
  TComLoad Load;
  bool DeletePicture;  // else the title is edited
  TComSave Save;
};

// Builds names such as Flac_OneFormat_Title_SaveAutomatic. The text arrays are indexed by the enum
// values, so they must follow the order of the enumerators.
std::string ComKeptName(const TComKeptCase& c) {
  static const char* const loads[] = {"Automatic", "OneFormat", "AutomaticThenOneFormat"};
  static const char* const saves[] = {"SaveAutomatic", "SaveListIntoFormat", "SaveFormatObject"};
  return std::string(c.Format.Name) + "_" + loads[int(c.Load)] + (c.DeletePicture ? "_DeleteFirstPicture_" : "_Title_") +
         saves[int(c.Save)];
}
void PrintTo(const TComKeptCase& c, std::ostream* os) { *os << ComKeptName(c); }

// Adds one load, edit and save route as parameter to the registered server of the base fixture.
class VarnelCOMUnreadTags : public VarnelCOM, public ::testing::WithParamInterface<TComKeptCase> {};

TEST_P(VarnelCOMUnreadTags, EverySaveKeepsOrRefuses) {
  const TComKeptCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string fixture = testsupport::Fixture(c.Format.Fixture);
  const std::string path = testsupport::CopyFixture(dir, c.Format.Fixture);
  const std::u16string file = testsupport::U(path);
  // Kept to show, if a save is refused, that the file has not changed.
  const testsupport::Bytes before = testsupport::ReadFile(path);
  ITagManager* tm = Create();
  ASSERT_NE(tm, nullptr);
  // One string serves the loads and the save, and is freed only after the last of them.
  BSTR name = SysAllocString(file);
  const int32_t x = c.Format.Type;
  // The two conditions cover three modes: Automatic runs the first load, OneFormat the second, and
  // AutomaticThenOneFormat both in this order.
  if (c.Load != TComLoad::OneFormat) tm->LoadFromFile(name, 1);
  if (c.Load != TComLoad::Automatic) tm->LoadFromFile(name, x);
  // The edit has to go where the save will take its data from: the format's own items for
  // SaveToFileEx, the merged list (type 1) for SaveToFile.
  const int32_t editType = c.Save == TComSave::FormatObject ? x : 1;
  // Tells the checker which difference to expect. It stays "none" when the edit was refused, and
  // the saved file must then still hold everything.
  std::string edit = "none";
  if (c.DeletePicture) {
    // For a format without pictures, a deletion in the merged list does not count as a change to
    // the file when the list is saved into that format alone, so the edit stays "none".
    if (tm->DeleteCoverArtByIndex(0, editType) == S_OK && (c.Save != TComSave::ListIntoFormat || c.Format.Pictures))
      edit = "delete-first-picture";
  } else {
    // For an MP3 with ID3v2 this is TIT2 in the format's own items but TITLE in the merged list.
    BSTR field = SysAllocString(std::u16string(editType == x ? c.Format.Title : u"TITLE"));
    BSTR value = SysAllocString(std::u16string(u"Edited title"));
    if (tm->SetTag(field, value, editType) == S_OK) edit = "title=Edited title";
    SysFreeString(field);
    SysFreeString(value);
  }
  HRESULT answer = c.Save == TComSave::FormatObject ? tm->SaveToFileEx(name, x)
                                                    : tm->SaveToFile(name, c.Save == TComSave::Automatic ? 1 : x);
  SysFreeString(name);
  tm->Release();
  // The server loads with pictures parsed and merged into the list: every save goes through.
  EXPECT_EQ(answer, S_OK);
  // Such an answer has already failed the check above; this branch adds whether it was the refusal
  // code and whether the file stayed as it was.
  if (answer != S_OK) {
    EXPECT_EQ(answer, HRESULT(0xFFFF));
    EXPECT_TRUE(testsupport::ReadFile(path) == before) << "a refused save changed the file";
    return;
  }
  std::string problems;
  const std::string checker = std::string(ARDUNE_SOURCE_DIR) + "/tests/capi/kept_tags.py";
  // The checker gets the untouched fixture, the saved copy and the expected edit, and must exit
  // with 0; its output is shown on failure.
  const int status =
      testsupport::Run(std::string(testsupport::SystemPython()) + " " + testsupport::Quote(checker) + " check " +
                           testsupport::Quote(fixture) + " " + testsupport::Quote(path) + " " + testsupport::Quote(edit) +
                           " " + testsupport::Quote(c.Format.Main),
                       &problems, true);
  EXPECT_EQ(status, 0) << "edit " << edit << ":\n" << problems;
}

// Builds the full grid of 6 formats, 3 loads, 2 edits and 3 saves, which is 108 routes. The skip
// below takes out 3 loads for each of 2 formats, so 102 remain.
std::vector<TComKeptCase> ComKeptCases() {
  std::vector<TComKeptCase> cases;
  for (const TComKeptFormat& f : kComKeptFormats)
    for (TComLoad load : {TComLoad::Automatic, TComLoad::OneFormat, TComLoad::AutomaticThenOneFormat})
      for (bool deletePicture : {false, true})
        for (TComSave save : {TComSave::Automatic, TComSave::ListIntoFormat, TComSave::FormatObject}) {
          // A format without pictures has none of its own to delete, so that edit has no meaning
          // for its own items.
          if (deletePicture && save == TComSave::FormatObject && !f.Pictures) continue;
          cases.push_back({f, load, deletePicture, save});
        }
  return cases;
}

// The names come from the same function that prints a case, so a failing route can be picked out
// by its name in a test filter.
INSTANTIATE_TEST_SUITE_P(Routes, VarnelCOMUnreadTags, ::testing::ValuesIn(ComKeptCases()),
                         [](const auto& info) { return ComKeptName(info.param); });

}  // namespace
