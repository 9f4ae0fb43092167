// The control's type information as a script host uses it: methods called and parameters named through the
// interface's type information alone, events bound through the class information, and the type library found
// through the registry's keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text_convert.h"
#include "platform/com/type_info.h"
#include "tests/activex/scripted_engine.h"
#include "tests/activex/test_container.h"

namespace {

using activex_test::Ask;
using activex_test::Container;
using activex_test::I4;
using activex_test::U4;

// Takes over the string and frees it, so the caller must not touch it afterwards. A null gives
// "<null>", which keeps a missing name apart from an empty one. The length comes from the string
// itself, not from a search for a terminator.
std::string Narrow(platform::BSTR text) {
  std::string out = text != nullptr ? WideToUtf8(std::u16string(text, platform::SysStringLen(text))) : "<null>";
  platform::SysFreeString(text);
  return out;
}

// A member's name and its parameters' names, joined with ",".
std::string NamesOf(platform::ITypeInfo* info, platform::MEMBERID memid) {
  // There is room for the member's name and seven parameters. The longest list asked for here,
  // that of OnPomlyPublish, fills six slots.
  platform::BSTR names[8] = {};
  uint32_t count = 0;
  if (platform::FAILED(info->GetNames(memid, names, 8, &count))) return "<none>";
  std::string joined;
  // The member's own name comes first and its parameters follow in order. Narrow frees each string
  // as it is joined, so none is left to release here.
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) joined += ',';
    joined += Narrow(names[i]);
  }
  return joined;
}

// A page script's event sink that knows nothing but the event interface's type information: each event it hears
// is written down by the name the type information gives its DISPID.
class ScriptSink final : public platform::IDispatch {
 public:
  // The pointer is kept without a reference, so the type information must outlive the sink. In the
  // test it is held by a ComPtr declared before the sink.
  explicit ScriptSink(platform::ITypeInfo* events) : m_events(events) {}
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    // A connection point asks a new sink for the interface it serves, whose identity is known here
    // once Expect has been called. Expect therefore comes before Advise.
    if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == m_eventsIid) {
      *object = static_cast<platform::IDispatch*>(this);
      AddRef();
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return m_refs.Add(); }
  // The count is kept but reaching zero deletes nothing, since the sink lives on the test's stack.
  uint32_t Release() override { return m_refs.Drop(); }
  // The sink offers no type information of its own: the count is zero, and GetTypeInfo refuses any
  // index to match.
  platform::HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return platform::S_OK;
  }
  platform::HRESULT GetTypeInfo(uint32_t, platform::LCID, platform::ITypeInfo**) override {
    return platform::DISP_E_BADINDEX;
  }
  platform::HRESULT GetIDsOfNames(platform::REFIID, const char16_t* const*, uint32_t, platform::LCID,
                                  platform::DISPID*) override {
    return platform::E_NOTIMPL;
  }
  // The event arrives as a bare DISPID and is turned into text by the type information. The
  // arguments are not looked at; an event without parameters is noted as its name alone, as
  // "OnPomlyInit" is.
  platform::HRESULT Invoke(platform::DISPID id, platform::REFIID, platform::LCID, uint16_t, platform::DISPPARAMS*,
                           platform::VARIANT*, void*, uint32_t*) override {
    heard.push_back(NamesOf(m_events, id));
    return platform::S_OK;
  }
  void Expect(const platform::IID& iid) { m_eventsIid = iid; }

  std::vector<std::string> heard;

 private:
  platform::RefCount m_refs;
  platform::ITypeInfo* m_events;
  platform::IID m_eventsIid{};
};

class TypeInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_library.Open());
    ASSERT_EQ(m_library.Register(), platform::S_OK);
    ASSERT_EQ(m_container.Create(), platform::S_OK);
  }

  activex_test::ControlLibrary m_library;
  activex_test::InProcessEngine m_engine;
  // Declared last and so destroyed first, while the library and the engine are still there.
  Container m_container;
};

TEST_F(TypeInfoTest, AScriptHostCallsAndBindsEventsThroughTypeInformationAlone) {
  // The event interface, from the class information: the default source among the class's interfaces.
  const auto classInfo = Ask<platform::IProvideClassInfo2>(m_container.Object(), platform::IID_IProvideClassInfo2);
  // GetClassInfo hands out a reference with the pointer. Attach takes that one over without adding
  // another, and the same pattern serves the other raw pointers below.
  platform::ITypeInfo* rawClass = nullptr;
  ASSERT_EQ(classInfo->GetClassInfo(&rawClass), platform::S_OK);
  const auto coclass = platform::ComPtr<platform::ITypeInfo>::Attach(rawClass);
  platform::TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), platform::S_OK);
  EXPECT_EQ(attr->typekind, platform::TKIND_COCLASS);
  EXPECT_EQ(attr->guid, CLSID_QelJEXControl);
  // Copied out because attr must not be read once it has been released.
  const uint16_t implTypes = attr->cImplTypes;
  coclass->ReleaseTypeAttr(attr);
  platform::ComPtr<platform::ITypeInfo> events;
  for (uint32_t i = 0; i < implTypes; ++i) {
    int32_t flags = 0;
    platform::HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), platform::S_OK);
    // The flags must match exactly. An interface that is the default but no source, as the one for
    // method calls would be, is passed over.
    if (flags != (platform::IMPLTYPEFLAG_FDEFAULT | platform::IMPLTYPEFLAG_FSOURCE)) continue;
    // An implemented interface is reached in two steps: its index gives a reference, and the
    // reference gives the type information.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), platform::S_OK);
    platform::ITypeInfo* raw = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &raw), platform::S_OK);
    events = platform::ComPtr<platform::ITypeInfo>::Attach(raw);
  }
  ASSERT_TRUE(events.Get() != nullptr) << "no default source interface";
  ASSERT_EQ(events->GetTypeAttr(&attr), platform::S_OK);
  const platform::IID eventsIid = attr->guid;
  EXPECT_EQ(attr->typekind, platform::TKIND_DISPATCH);
  EXPECT_EQ(attr->cFuncs, 25);
  events->ReleaseTypeAttr(attr);
  // The same identity is asked for by the shorter way, straight from the object, and both answers
  // have to agree.
  platform::GUID source;
  ASSERT_EQ(classInfo->GetGUID(platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), platform::S_OK);
  EXPECT_EQ(source, eventsIid);
  // DISPID 23 has five parameters, so six names come back with the event's own in front.
  EXPECT_EQ(NamesOf(events.Get(), 23), "OnPomlyPublish,uiStationId,uiChannelId,uiLayer,szURL,szParam");

  // Bound by that interface's identity, the sink hears OnPomlyInit under its name when the control starts.
  ScriptSink sink(events.Get());
  sink.Expect(eventsIid);
  const auto points =
      Ask<platform::IConnectionPointContainer>(m_container.Object(), platform::IID_IConnectionPointContainer);
  platform::IConnectionPoint* rawPoint = nullptr;
  ASSERT_EQ(points->FindConnectionPoint(eventsIid, &rawPoint), platform::S_OK);
  const auto point = platform::ComPtr<platform::IConnectionPoint>::Attach(rawPoint);
  // Kept for the Unadvise at the end of the test.
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), platform::S_OK);
  ASSERT_EQ(m_container.Activate({0, 0, 300, 200}), platform::S_OK);
  EXPECT_EQ(sink.heard, std::vector<std::string>{"OnPomlyInit"});
  // The scripted engine's record of a call begins with the window as a number, so the expected
  // text further down is built from it.
  const std::string window = std::to_string(m_container.ControlWindow());

  // Methods: names to DISPIDs and parameter names to positions through the interface's type information, the
  // call made with named arguments given in another order.
  uint32_t count = 0;
  ASSERT_EQ(m_container.Control()->GetTypeInfoCount(&count), platform::S_OK);
  ASSERT_EQ(count, 1u);
  platform::ITypeInfo* rawInfo = nullptr;
  ASSERT_EQ(m_container.Control()->GetTypeInfo(0, 0, &rawInfo), platform::S_OK);
  const auto info = platform::ComPtr<platform::ITypeInfo>::Attach(rawInfo);
  ASSERT_EQ(info->GetTypeAttr(&attr), platform::S_OK);
  EXPECT_EQ(attr->guid, IID_IQelJEXControl);
  EXPECT_NE(attr->wTypeFlags & platform::TYPEFLAG_FDUAL, 0);
  // The four functions beyond the 120 methods are a get and a put for each of two properties.
  EXPECT_EQ(attr->cFuncs, 124) << "120 methods and a get and a put for each start property";
  info->ReleaseTypeAttr(attr);
  // The spelling differs in case from the declared names, so the lookup must ignore case. The
  // method's name comes first; the parameters after it resolve to positions, 1 for iLeft and 0 for
  // uiViewportId.
  const char16_t* names[] = {u"setviewportleft", u"ILEFT", u"uiViewportId"};
  platform::MEMBERID ids[3] = {};
  ASSERT_EQ(info->GetIDsOfNames(names, 3, ids), platform::S_OK);
  EXPECT_EQ(std::vector<platform::MEMBERID>(ids, ids + 3), (std::vector<platform::MEMBERID>{2102, 1, 0}));
  // The control's own IDispatch must give the same numbers as its type information, since a host
  // may use either.
  platform::DISPID same[3] = {};
  ASSERT_EQ(m_container.Control()->GetIDsOfNames(platform::GUID_NULL, names, 3, 0, same), platform::S_OK);
  EXPECT_EQ(std::vector<platform::DISPID>(same, same + 3), (std::vector<platform::DISPID>{2102, 1, 0}));
  platform::VARIANT args[2] = {I4(-7), U4(2)};  // named: iLeft, then uiViewportId
  // Each entry names the argument at the same index in args: position 1 takes -7 and position 0
  // takes 2.
  platform::DISPID named[2] = {ids[1], ids[2]};
  platform::DISPPARAMS params;
  params.rgvarg = args;
  params.cArgs = 2;
  params.rgdispidNamedArgs = named;
  params.cNamedArgs = 2;
  // Calls made while the control started are dropped, so the check below sees what this Invoke
  // causes.
  m_engine.Engine().ClearCalls();
  ASSERT_EQ(info->Invoke(static_cast<platform::IDispatch*>(m_container.Control()), ids[0], platform::DISPATCH_METHOD,
                         &params, nullptr, nullptr, nullptr),
            platform::S_OK);
  // The engine receives the arguments in declared order, 2 and then -7, although they were handed
  // over the other way round.
  EXPECT_EQ(m_engine.Engine().CallsOf("SetViewportLeft"), std::vector<std::string>{window + " 2 -7"});

  // A getter's description: one unsigned parameter, a long result.
  platform::FUNCDESC* desc = nullptr;
  // The loop can end without meeting the member, and then its checks would never run; this flag
  // makes that a failure.
  bool described = false;
  for (uint32_t i = 0; i < 124 && info->GetFuncDesc(i, &desc) == platform::S_OK; ++i) {
    if (desc->memid == 2114) {
      described = true;
      EXPECT_EQ(desc->invkind, platform::INVOKE_FUNC);
      ASSERT_EQ(desc->cParams, 1);
      EXPECT_EQ(desc->lprgelemdescParam[0].tdesc.vt, platform::VT_UI4);
      EXPECT_EQ(desc->elemdescFunc.tdesc.vt, platform::VT_I4);
    }
    // Each description goes back before the next is fetched, whether it was the one sought or not.
    info->ReleaseFuncDesc(desc);
  }
  EXPECT_TRUE(described);
  EXPECT_EQ(NamesOf(info.Get(), 2114), "GetViewportLeft,uiViewportId");

  // Names that are not there.
  const char16_t* wrongParam[] = {u"SetViewportLeft", u"iTop"};
  // One unknown name fails the call as a whole, yet the method's id is still filled in and the
  // unknown parameter is marked MEMBERID_NIL.
  EXPECT_EQ(info->GetIDsOfNames(wrongParam, 2, ids), platform::DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 2102);
  EXPECT_EQ(ids[1], platform::MEMBERID_NIL);
  const char16_t* wrongMethod[] = {u"NoSuchMethod"};
  EXPECT_EQ(info->GetIDsOfNames(wrongMethod, 1, ids), platform::DISP_E_UNKNOWNNAME);
  // The count was 1, so index 0 is the last valid one.
  EXPECT_EQ(m_container.Control()->GetTypeInfo(1, 0, &rawInfo), platform::DISP_E_BADINDEX);
  // The sink is on this test's stack while the container lives on in the fixture, so the
  // connection must end before the test returns.
  point->Unadvise(cookie);
}

TEST_F(TypeInfoTest, TheRegistrysTypeLibraryKeysLoadTheLibrary) {
  platform::ITypeLib* raw = nullptr;
  // The library is found by identity and version through the registry keys that Register wrote.
  // The locale is 0x409 here and 0 in the next test, and both find it.
  ASSERT_EQ(platform::LoadRegTypeLib(LIBID_QelJEXXLib, 1, 0, 0x409, &raw), platform::S_OK);
  const auto library = platform::ComPtr<platform::ITypeLib>::Attach(raw);
  platform::BSTR name = nullptr;
  platform::BSTR doc = nullptr;
  // Index -1 stands for the library itself, and the null pointers leave out the help entries.
  ASSERT_EQ(library->GetDocumentation(-1, &name, &doc, nullptr, nullptr), platform::S_OK);
  EXPECT_EQ(Narrow(name), "QelJEXXLib");
  EXPECT_EQ(Narrow(doc), "QelJEXX 1.0 Type Library");
  platform::TLIBATTR* attr = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attr), platform::S_OK);
  EXPECT_EQ(attr->guid, LIBID_QelJEXXLib);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  library->ReleaseTLibAttr(attr);
  ASSERT_EQ(library->GetTypeInfoCount(), 3u);
  for (const platform::GUID& guid : {IID_IQelJEXControl, DIID__IQelJEXControlEvents, CLSID_QelJEXControl}) {
    platform::ITypeInfo* info = nullptr;
    EXPECT_EQ(library->GetTypeInfoOfGuid(guid, &info), platform::S_OK);
    // The lookup above is an EXPECT, so the loop goes on after a failure and the pointer can still
    // be null here.
    if (info != nullptr) info->Release();
  }
  ASSERT_EQ(library->GetDocumentation(2, &name, &doc, nullptr, nullptr), platform::S_OK);
  EXPECT_EQ(Narrow(name), "QelJEXControl");
  EXPECT_EQ(Narrow(doc), "PomlyControl Class");

  // With the registration taken back, the lookup by identity has to fail, although a library
  // loaded earlier is still held.
  ASSERT_EQ(m_library.Unregister(), platform::S_OK);
  EXPECT_EQ(platform::LoadRegTypeLib(LIBID_QelJEXXLib, 1, 0, 0, &raw), platform::TYPE_E_LIBNOTREGISTERED);
  // Loading by path does not go through the registry keys, and a file that is not there gets an
  // error of its own.
  EXPECT_EQ(platform::LoadTypeLib("/nonexistent/libPomlyX.so", &raw), platform::TYPE_E_CANTLOADLIBRARY);
  // Puts the registration back as SetUp left it.
  ASSERT_EQ(m_library.Register(), platform::S_OK);
}

// A host asks for the library as often as it likes: its module is held once, whichever spelling of the path.
TEST_F(TypeInfoTest, LoadingTheLibraryAgainHoldsNoFurtherModule) {
  const std::string path = activex_test::ControlLibraryPath();
  platform::ITypeLib* raw = nullptr;
  ASSERT_EQ(platform::LoadTypeLib(path, &raw), platform::S_OK);
  raw->Release();
  // Counted after a first load and release, so whatever that load keeps is already in the number
  // the later loads are compared with.
  const size_t held = platform::TypeLibraryModulesHeld();
  // The same path twice and then its canonical form: repeated loads and another spelling must both
  // come back to the module already held.
  for (const std::string& again : {path, path, std::filesystem::canonical(path).string()}) {
    ASSERT_EQ(platform::LoadTypeLib(again, &raw), platform::S_OK) << again;
    raw->Release();
    // The way through the registry has to end at that module as well.
    ASSERT_EQ(platform::LoadRegTypeLib(LIBID_QelJEXXLib, 1, 0, 0, &raw), platform::S_OK);
    raw->Release();
  }
  EXPECT_EQ(platform::TypeLibraryModulesHeld(), held);
}

}  // namespace
