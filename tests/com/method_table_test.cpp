// IJEXEngineServer's method table, GetIDsOfNames and Invoke, on an object in this process.
#include <gtest/gtest.h>

#include <set>

#include "interfaces/engine_server.h"
#include "tests/com_fake/fake_engine_server.h"
#include "tests/com_fake/fake_values.h"

namespace {

using namespace platform;

// Checks the late-bound side of the engine interface: its method table, the lookup from names to
// ids, and calls made by id. The table test reads the static description and needs no object. The
// other two tests each create a fake server on the heap, drive it through GetIDsOfNames or Invoke,
// and end with Release to give their reference back. Method ids are written as literals, so
// renumbering a row fails here.
TEST(EngineServerTable, RowsAreTheInterfaceInDispidOrder) {
  const InterfaceDesc& desc = EngineServerInterface();
  ASSERT_EQ(desc.methodCount, 126u);
  EXPECT_EQ(desc.methods[0].dispid, 1001);
  EXPECT_EQ(desc.methods[125].dispid, 9010);
  std::set<std::string_view> names;
  for (size_t i = 0; i < desc.methodCount; ++i) {
    const MethodInfo& m = desc.methods[i];
    if (i > 0) {
      EXPECT_LT(desc.methods[i - 1].dispid, m.dispid) << m.name;
    }
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    // Compared by address, so the lookup must return this very row of the table and not a copy of
    // it.
    EXPECT_EQ(FindMethod(desc, m.dispid), &m);
    for (uint32_t p = 0; p < m.paramCount; ++p) {
      // An out value is the last parameter, and only one.
      if (m.params[p].dir == ParamDir::Out) {
        EXPECT_EQ(p + 1, m.paramCount) << m.name;
      }
    }
    const bool marked = m.name == "RegisterWindow" || m.name == "UnregisterWindow";
    EXPECT_EQ(m.mark != BindMark::None, marked) << m.name;
    if (marked) {
      EXPECT_EQ(m.params[0].type, WireType::OLE_HANDLE);
    }
  }
  struct Help { DISPID dispid; std::string_view help; };
  const Help helps[] = {{1906, "method SetRevese"}, {2011, "method GetLastVariableChange"},
                        {1207, "method GetViewportChannelID"}, {1001, "method RegisterWindow"},
                        {9001, "method ReleaseSceneGraphicResource"}};
  for (const Help& h : helps) EXPECT_EQ(FindMethod(desc, h.dispid)->help, h.help);
  const MethodInfo* release = FindMethod(desc, 9001);
  ASSERT_EQ(release->paramCount, 1u);
  EXPECT_EQ(release->params[0].type, WireType::BYTE_REF);
  // 1000 lies just below the first id, so the lookup must match exactly and not settle for the
  // nearest row.
  EXPECT_EQ(FindMethod(desc, 1000), nullptr);
}

TEST(EngineServerTable, GetIDsOfNamesIgnoresCase) {
  FakeEngineServer* fake = new FakeEngineServer("");
  struct Case { std::vector<const char16_t*> names; HRESULT hr; std::vector<DISPID> ids; };
  // The first name is the method and the rest are its parameters, numbered separately: SceneShow
  // gives 9010, F gives 5 and LAYER 4. An unknown name puts -1 in its own slot, while a name that
  // was found keeps its id, as Login keeps 1002.
  const Case cases[] = {
      {{u"registerwindow"}, S_OK, {1001}},
      {{u"GETLASTERROR"}, S_OK, {2013}},
      {{u"SceneShow", u"F", u"LAYER"}, S_OK, {9010, 5, 4}},
      {{u"GetLastErrorX"}, DISP_E_UNKNOWNNAME, {-1}},
      {{u"Login", u"nothing"}, DISP_E_UNKNOWNNAME, {1002, -1}},
  };
  for (const Case& c : cases) {
    // Starts at 0, so a -1 found afterwards was written by the call.
    std::vector<DISPID> ids(c.names.size(), 0);
    EXPECT_EQ(fake->GetIDsOfNames(GUID_NULL, c.names.data(), static_cast<uint32_t>(c.names.size()), 0, ids.data()),
              c.hr);
    EXPECT_EQ(ids, c.ids);
  }
  fake->Release();
}

TEST(EngineServerTable, InvokeChecksArgumentsBeforeAnythingRuns) {
  FakeEngineServer* fake = new FakeEngineServer("");
  VARIANT args[3];
  // DISPPARAMS holds arguments last first: args[2] is the first parameter and args[0] the last.
  args[2].vt = VT_I4;  // hwnd, given as the signed integer scripts pass
  args[2].lVal = 77;
  args[1].vt = VT_UI4;
  args[1].ulVal = 3;
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocStringLen(u"key", 3);
  DISPPARAMS params{args, nullptr, 3, 0};
  VARIANT result;
  uint32_t argError = 99;
  // GetInstanceIDByViewport(hwnd, viewport, layer, out): the text does not convert to the layer.
  EXPECT_EQ(fake->Invoke(1407, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError),
            DISP_E_TYPEMISMATCH);
  // The index counts in the reversed array, so 0 means the text in args[0]. The preset 99 shows
  // that the call wrote it.
  EXPECT_EQ(argError, 0u);
  EXPECT_EQ(fake->Invoke(1406, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError),
            DISP_E_TYPEMISMATCH);
  // Starting at args + 1 drops the text and leaves two arguments, one short.
  DISPPARAMS two{args + 1, nullptr, 2, 0};
  EXPECT_EQ(fake->Invoke(1407, GUID_NULL, 0, DISPATCH_METHOD, &two, &result, nullptr, &argError),
            DISP_E_BADPARAMCOUNT);
  DISPID named = 0;
  DISPPARAMS withNames{args, &named, 3, 1};
  EXPECT_EQ(fake->Invoke(1407, GUID_NULL, 0, DISPATCH_METHOD, &withNames, &result, nullptr, &argError),
            DISP_E_NONAMEDARGS);
  EXPECT_EQ(fake->Invoke(4242, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError),
            DISP_E_MEMBERNOTFOUND);
  // GetUserProfile(station, key, out text): converts and answers through result.
  DISPPARAMS profile{args, nullptr, 2, 0};
  // With a count of 2, args[1] supplies station 3 and args[0] the key; the out text is not
  // counted.
  EXPECT_EQ(fake->Invoke(1009, GUID_NULL, 0, DISPATCH_METHOD, &profile, &result, nullptr, &argError), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(result.bstrVal, nullptr);  // the fake's first answer is the null string
  // The second answer is an empty string that is allocated, which must stay distinct from the null
  // one before.
  EXPECT_EQ(fake->Invoke(1009, GUID_NULL, 0, DISPATCH_METHOD, &profile, &result, nullptr, &argError), S_FALSE);
  ASSERT_NE(result.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(result.bstrVal), 0u);
  VariantClear(&result);
  // Invoke only borrows its arguments, so the key string is still the test's to free.
  VariantClear(&args[0]);
  fake->Release();
}

}  // namespace
