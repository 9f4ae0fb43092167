// Late-bound calls on the control: every method of the vtable under its DISPID and name, names without case,
// arguments converted to the declared types or refused with the automation errors, results in their declared
// kinds, and the two start properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_convert.h"
#include "tests/activex/scripted_engine.h"
#include "tests/activex/test_container.h"

namespace {

using activex_test::I2;
using activex_test::I4;
using activex_test::R4;
using activex_test::R8;
using activex_test::Show;
using activex_test::Str;
using activex_test::U4;

// The tests drive the control through late binding and, at the end, through its vtable, and judge
// each call by the HRESULT, the returned value and the text line that the scripted engine
// recorded. The fixture registers the control library, then creates and activates a control in a
// container, so that a window handle exists before a test runs. Engine answers are set as text
// before the call that reads them. The engine's call log is shared state: it is cleared before a
// check that must not see an older call.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_library.Open());
    ASSERT_EQ(m_library.Register(), platform::S_OK);
    ASSERT_EQ(m_container.Create(), platform::S_OK);
    ASSERT_EQ(m_container.Activate({0, 0, 300, 200}), platform::S_OK);
    // The handle can be read only after activation. It is kept as decimal text because that is how
    // it appears in the engine's call lines.
    m_window = std::to_string(m_container.ControlWindow());
    // Drops whatever creation and activation sent, so a test starts with an empty log.
    m_engine.Engine().ClearCalls();
  }
  // An empty log gives the empty string, which lets a refused call be checked with the same
  // comparison as one that arrived.
  std::string LastCall() {
    const std::vector<std::string> calls = m_engine.Engine().Calls();
    return calls.empty() ? std::string() : calls.back();
  }

  // Members are destroyed in reverse order, so the container goes first, while the engine and the
  // library still exist. Keep the library declared first.
  activex_test::ControlLibrary m_library;
  activex_test::InProcessEngine m_engine;
  activex_test::Container m_container;
  std::string m_window;
};

struct Row {
  platform::DISPID dispid;
  const char* name;
};
// The variadic part swallows the columns of the method list that this test does not need, and the
// trailing comma separates the array's elements.
#define DISPATCH_TEST_ROW(dispid, name, ...) Row{dispid, #name},
constexpr Row kRows[] = {QEL_JEX_CONTROL_METHODS(DISPATCH_TEST_ROW)};
#undef DISPATCH_TEST_ROW

// The vtable's rows and the table that Invoke reads agree on every name and DISPID.
TEST_F(DispatchTest, EveryMethodIsFoundByItsNameInAnyCase) {
  // Pins the size of the method list: adding or removing a method means changing this number too.
  ASSERT_EQ(std::size(kRows), 120u);
  for (const Row& row : kRows) {
    std::u16string name = Utf8ToWide(row.name);
    for (char16_t& c : name) {
      // Upper case lies 32 below lower case in ASCII, so 'a' (97) becomes 'A' (65); other
      // characters stay as they are.
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
    const char16_t* names[] = {name.c_str()};
    platform::DISPID dispid = 0;
    EXPECT_EQ(m_container.Control()->GetIDsOfNames(platform::GUID_NULL, names, 1, 0, &dispid), platform::S_OK)
        << row.name;
    EXPECT_EQ(dispid, row.dispid) << row.name;
  }
  const char16_t* unknown[] = {u"NoSuchMethod"};
  platform::DISPID dispid = 0;
  EXPECT_EQ(m_container.Control()->GetIDsOfNames(platform::GUID_NULL, unknown, 1, 0, &dispid),
            platform::DISP_E_UNKNOWNNAME);
  // The variable started at 0, so -1 shows that the failed lookup wrote the unknown id itself.
  EXPECT_EQ(dispid, -1);
}

struct CallCase {
  const char* label;
  platform::DISPID dispid;
  // A function rather than a vector, so the arguments are built when the row runs and not during
  // static initialisation. They are listed in declared order.
  std::vector<platform::VARIANT> (*args)();
  platform::HRESULT result;
  const char* engineCall;  // the call that reached the engine, "<w>" standing for the window; null for none
};

// Fractions are rounded, not cut: 1.6 arrives as 2 and 1.4 as 1. A value of a convertible kind
// that does not fit gives an overflow, while a text for a number, or the reverse, gives a type
// mismatch. The window in the expected lines is put in by the control; no row passes it.
const CallCase kCalls[] = {
    {"long as long", 2102, [] { return std::vector{U4(0), I4(-7)}; }, platform::S_OK, "SetViewportLeft <w> 0 -7"},
    // Some scripts pass small integers as 16-bit ones.
    {"long and unsigned from short", 2102, [] { return std::vector{I2(3), I2(-7)}; }, platform::S_OK,
     "SetViewportLeft <w> 3 -7"},
    {"negative short for unsigned", 2102, [] { return std::vector{I2(-1), I2(0)}; }, platform::DISP_E_OVERFLOW,
     nullptr},
    {"float from integer", 2110, [] { return std::vector{I4(1), I4(3)}; }, platform::S_OK,
     "SetViewportZIndex <w> 1 3"},
    {"bytes from three kinds", 3016, [] { return std::vector{I4(255), U4(0), R4(1.4f)}; }, platform::S_OK,
     "SetWindowColor <w> 255 0 1"},
    // Page script passes its numbers as doubles.
    {"float from double", 2110, [] { return std::vector{U4(0), R8(2.5)}; }, platform::S_OK,
     "SetViewportZIndex <w> 0 2.5"},
    {"unsigned from double", 2102, [] { return std::vector{R8(1.6), I4(4)}; }, platform::S_OK,
     "SetViewportLeft <w> 2 4"},
    {"double too large for a float", 2110, [] { return std::vector{U4(0), R8(1e300)}; }, platform::DISP_E_OVERFLOW,
     nullptr},
    {"int64 from long", 2308, [] { return std::vector{Str("clip"), I4(-5)}; }, platform::S_OK, "SeekVideo clip -5"},
    {"text for a number", 2102, [] { return std::vector{Str("x"), I4(1)}; }, platform::DISP_E_TYPEMISMATCH,
     nullptr},
    {"number for a text", 3012, [] { return std::vector{I4(5)}; }, platform::DISP_E_TYPEMISMATCH, nullptr},
    {"negative for unsigned", 2102, [] { return std::vector{I4(-1), I4(1)}; }, platform::DISP_E_OVERFLOW, nullptr},
    {"byte out of range", 3016, [] { return std::vector{I4(256), I4(0), I4(0)}; }, platform::DISP_E_OVERFLOW,
     nullptr},
    {"too few", 2102, [] { return std::vector{U4(0)}; }, platform::DISP_E_BADPARAMCOUNT, nullptr},
    {"too many", 2008, [] { return std::vector{U4(0)}; }, platform::DISP_E_BADPARAMCOUNT, nullptr},
    {"not assigned", 2005, [] { return std::vector<platform::VARIANT>{}; }, platform::DISP_E_MEMBERNOTFOUND,
     nullptr},
    {"none at all", 2008, [] { return std::vector<platform::VARIANT>{}; }, platform::S_OK,
     "ClearCommandPipeline <w> 0"},
};

TEST_F(DispatchTest, ArgumentsAreConvertedToTheDeclaredTypesOrRefused) {
  for (const CallCase& c : kCalls) {
    // Without this a refused row would be compared with the call of the row before it.
    m_engine.Engine().ClearCalls();
    EXPECT_EQ(m_container.CallById(c.dispid, c.args()), c.result) << c.label;
    std::string expected = c.engineCall != nullptr ? c.engineCall : "";
    // Calls such as SeekVideo carry no window, so the placeholder may be absent.
    if (const size_t at = expected.find("<w>"); at != std::string::npos) expected.replace(at, 3, m_window);
    EXPECT_EQ(LastCall(), expected) << c.label;
  }
  // The refused argument is named: the first of two sits last in the array.
  uint32_t argError = 99;
  EXPECT_EQ(m_container.CallById(2102, {Str("x"), I4(1)}, nullptr, &argError), platform::DISP_E_TYPEMISMATCH);
  // The array holds 1 at index 0 and "x" at index 1; the starting value 99 rules out an index left
  // unwritten.
  EXPECT_EQ(argError, 1u);
}

TEST_F(DispatchTest, ResultsComeInTheirDeclaredKinds) {
  // This is 2^32 + 2, so the unsigned 32-bit result keeps only the low part, 2.
  m_engine.Engine().Answer("GetVideoDuration", "4294967298");
  m_engine.Engine().Answer("GetViewportLeft", "-3");
  m_engine.Engine().Answer("GetDirectorStartTime", "1.5");
  m_engine.Engine().Answer("GetAllDirectorName", "Main|Intro");
  struct ResultCase {
    const char16_t* name;
    std::vector<platform::VARIANT> args;
    platform::VARTYPE vt;
    const char* shown;
  };
  // The order matters at the end: SetCommandPipeline leaves pipeline 3 set, and the StartDirector
  // check after the loop relies on it.
  const ResultCase cases[] = {
      {u"GetVideoDuration", {Str("clip")}, platform::VT_UI4, "2"},
      {u"GetViewportLeft", {U4(0)}, platform::VT_I4, "-3"},
      {u"GetDirectorStartTime", {U4(1), Str("Main")}, platform::VT_R4, "1.500000"},
      {u"GetAllDirectorName", {U4(1)}, platform::VT_BSTR, "'Main|Intro'"},
      {u"GetVersion", {}, platform::VT_BSTR, "'1.4.1.9'"},
      {u"SetCommandPipeline", {U4(3)}, platform::VT_EMPTY, "<empty>"},
  };
  for (const ResultCase& c : cases) {
    platform::VARIANT result;
    ASSERT_EQ(m_container.CallByName(c.name, c.args, &result), platform::S_OK) << WideToUtf8(c.name);
    EXPECT_EQ(result.vt, c.vt) << WideToUtf8(c.name);
    EXPECT_EQ(Show(result), c.shown) << WideToUtf8(c.name);
    // The caller owns the result, and a text result holds a string that must be freed.
    platform::VariantClear(&result);
  }
  m_engine.Engine().ClearCalls();
  ASSERT_EQ(m_container.CallByName(u"PlayVideo", {Str("clip")}), platform::S_OK);
  EXPECT_EQ(LastCall(), "PlayVideo clip");
  // The caller gives two arguments; the control puts the window and the pipeline 3 in front of
  // them.
  ASSERT_EQ(m_container.CallByName(u"StartDirector", {U4(4), Str("Main")}), platform::S_OK);
  EXPECT_EQ(LastCall(), "StartDirector " + m_window + " 3 4 Main") << "the pipeline set before goes along";
}

TEST_F(DispatchTest, ANamedArgumentMustNameAParameterAndAPropertyPutTakesItsOwn) {
  platform::VARIANT arg = Str("scene.jex");
  // Automation passes a property's new value as an argument named with this reserved id, so the
  // same parameters fit a put but not a method call.
  platform::DISPID named = platform::DISPID_PROPERTYPUT;
  platform::DISPPARAMS params;
  params.rgvarg = &arg;
  params.cArgs = 1;
  params.rgdispidNamedArgs = &named;
  params.cNamedArgs = 1;
  IQelJEXControl* control = m_container.Control();
  // Method 3012 takes one text, so kind and count are right here and only the name can cause the
  // refusal.
  EXPECT_EQ(control->Invoke(3012, platform::GUID_NULL, 0, platform::DISPATCH_METHOD, &params, nullptr, nullptr,
                            nullptr),
            platform::DISP_E_PARAMNOTFOUND);
  const char16_t* names[] = {u"FILENAME"};
  platform::DISPID dispid = 0;
  ASSERT_EQ(control->GetIDsOfNames(platform::GUID_NULL, names, 1, 0, &dispid), platform::S_OK);
  EXPECT_EQ(dispid, kDispidFilename);
  EXPECT_EQ(control->Invoke(dispid, platform::GUID_NULL, 0, platform::DISPATCH_PROPERTYPUT, &params, nullptr,
                            nullptr, nullptr),
            platform::S_OK);
  // Input arguments stay the caller's, so the text is freed here, after both calls have used it.
  platform::VariantClear(&arg);
  platform::DISPPARAMS none;
  platform::VARIANT result;
  EXPECT_EQ(control->Invoke(dispid, platform::GUID_NULL, 0, platform::DISPATCH_PROPERTYGET, &none, &result,
                            nullptr, nullptr),
            platform::S_OK);
  EXPECT_EQ(Show(result), "<null>") << "the stored text is not handed back";
  const char16_t* server[] = {u"serverurl"};
  ASSERT_EQ(control->GetIDsOfNames(platform::GUID_NULL, server, 1, 0, &dispid), platform::S_OK);
  EXPECT_EQ(dispid, kDispidServerURL);
}

}  // namespace

namespace {

// The vtable goes through the same table as Invoke: the same engine calls, out values in the interface's types.
TEST_F(DispatchTest, TheVtableReachesTheEngineAsInvokeDoes) {
  IQelJEXControl* control = m_container.Control();
  // Read into an unsigned 32-bit out value, -1 wraps to 0xFFFFFFFF instead of being refused.
  m_engine.Engine().Answer("GetVideoCurrentPosition", "-1");
  m_engine.Engine().Answer("GetControlChannelData", "v");
  platform::BSTR clip = platform::SysAllocString(u"clip");
  uint32_t position = 0;
  EXPECT_EQ(control->GetVideoCurrentPosition(clip, &position), platform::S_OK);
  EXPECT_EQ(position, 0xFFFFFFFFu);
  platform::BSTR value = nullptr;
  EXPECT_EQ(control->GetControlChannelData(7, clip, &value), platform::S_OK);
  // Stops the test before a null pointer could reach the string constructor below.
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::u16string(value), u"v");
  // A string handed out through an out parameter belongs to the caller.
  platform::SysFreeString(value);
  EXPECT_EQ(control->SetWindowColor(1, 2, 3), platform::S_OK);
  EXPECT_EQ(LastCall(), "SetWindowColor " + m_window + " 1 2 3");
  EXPECT_EQ(control->ClearCommandPipeline(), platform::S_OK);
  EXPECT_EQ(LastCall(), "ClearCommandPipeline " + m_window + " 0");
  // The expected line has two spaces because the empty text stands between them.
  EXPECT_EQ(control->SeekVideo(nullptr, -9), platform::S_OK);
  EXPECT_EQ(LastCall(), "SeekVideo  -9") << "a null text is the empty text";
  platform::SysFreeString(clip);
}

}  // namespace
