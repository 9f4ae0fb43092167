// libnpPomly.so in the test browser host over the recording engine: entry points and tables, the life cycle
// from NP_Initialize to NPP_Destroy, method calls by name with their conversions, page events, the instance log,
// and a page that removes the plug-in from inside an event.
#include <cmath>
#include <limits>

#include "core/data_directory.h"
#include "interfaces/engine_messages.h"
#include "platform/com/class_objects.h"
#include "platform/com/registration.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/message_queue.h"
#include "platform/x11/x11_display.h"
#include "plugins/npapi/arguments.h"
#include "plugins/npapi/plugin_log.h"
#include "tests/plugins/browser_host.h"
#include "tests/plugins/browser_x_window.h"
#include "tests/plugins/client_fixture.h"
#include "tests/support/temp_dir.h"

namespace plugin_test {
namespace {

using plugins::PageType;

// Hands out the one recording engine of the test to every CoCreateInstance of the engine's class.
class EngineFactory final : public platform::IClassFactory {
 public:
  // The pointer is only borrowed: the fixture makes the engine, and keeps it alive until the class
  // object has been revoked.
  explicit EngineFactory(RecordingEngine* engine) : m_engine(engine) {}
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    // Answers only for the two interfaces the factory has; for another id the out pointer is
    // cleared before the error goes back, as COM callers expect.
    if (iid == platform::IID_IUnknown || iid == platform::IID_IClassFactory) {
      *object = static_cast<platform::IClassFactory*>(this);
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  // Fixed counts, because the fixture's unique_ptr owns the factory. Release never deletes it, so
  // unbalanced calls from the COM layer cannot end it early.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Makes nothing new: it asks the one engine for the interface and passes the engine's own answer
  // on, so a test reads in the journal what the plug-in did through its interface.
  platform::HRESULT CreateInstance(platform::IUnknown*, platform::REFIID iid, void** object) override {
    return m_engine->QueryInterface(iid, object);
  }
  platform::HRESULT LockServer(bool) override { return platform::S_OK; }

 private:
  RecordingEngine* m_engine;
};

// Runs the plug-in against a recording engine in place of a real one. SetUp puts the engine behind
// the COM class and loads the library, Start brings an instance up, and the tests then compare the
// engine's journal, the page calls in the host and the log file. A test that needs an odd start
// skips Start and calls New and SetWindow itself.
class NpapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = new RecordingEngine();
    factory = std::make_unique<EngineFactory>(engine);
    // The registered program path does not exist, so the plug-in can reach an engine only through
    // the class object registered next.
    ASSERT_TRUE(platform::RegisterComClass(EngineServerRegistration("/nonexistent/Pomly")));
    // Multiple use keeps the class object available after the first creation, so a test may start
    // more than one instance.
    ASSERT_EQ(platform::CoRegisterClassObject(CLSID_JEXEngineServer, factory.get(), platform::CLSCTX_INPROC_SERVER,
                                              platform::REGCLS_MULTIPLEUSE, &cookie),
              platform::S_OK);
    hostWindow = MakeTestWindow(0, 800, 600);
    window = MakeTestWindow(hostWindow, 300, 200);
    host = std::make_unique<BrowserHost>();
    // The library is loaded last, when the class object and both windows are there. A fatal
    // failure in SetUp skips the test body but still runs TearDown.
    ASSERT_EQ(host->Load(), NPERR_NO_ERROR);
  }
  void TearDown() override {
    // The host goes first, while the engine, the class object and the windows it may still use
    // exist. After that the class object is revoked, before the factory behind it is destroyed
    // with the fixture.
    host.reset();
    platform::CoRevokeClassObject(cookie);
    // The window is still 0 when SetUp stopped before making it. It goes before hostWindow, which
    // it was made with.
    if (window != 0) platform::DestroyWindow(window);
    platform::DestroyWindow(hostWindow);
    // Drops the test's own reference, the one that came with new. The engine is reference counted,
    // so it is not deleted directly; tests that expect refs() to be 1 are counting this reference.
    engine->Release();
  }
  // An embed started and attached: NPP_New, the first window, the deferred creation handled.
  void Start(std::vector<std::pair<std::string, std::string>> parameters = {{"width", "300"}, {"height", "200"}}) {
    // A failed ASSERT returns from Start only, not from the test that called it.
    ASSERT_EQ(host->New(parameters), NPERR_NO_ERROR);
    ASSERT_EQ(host->SetWindow(window, 300, 200), NPERR_NO_ERROR);
    // SetWindow only posts the creation, so the messages must be pumped. A RegisterWindow line in
    // the journal is the sign that the engine is bound.
    ASSERT_TRUE(host->PumpUntil([&] { return !engine->Lines("RegisterWindow").empty(); }));
  }
  std::string LogText() {
    for (const std::string& name : platform::FindFilesWithSuffix(DataDirectory(), ".log")) {
      // rfind with position 0 is a test for the prefix. The loop keeps the last matching name of
      // the search, so with several logs the order of that search decides which one is read.
      if (name.rfind("nppomly_", 0) == 0) last = DataDirectory() + name;
    }
    return pomly_test::ReadFileBytes(last);
  }

  RecordingEngine* engine = nullptr;
  std::unique_ptr<EngineFactory> factory;
  // Names the registered class object for TearDown; a test that revokes it early sets this back to
  // 0.
  uint32_t cookie = 0;
  platform::HWND hostWindow = 0;
  platform::HWND window = 0;
  std::unique_ptr<BrowserHost> host;
  // The log path LogText found. It stays between calls, so a later search without a match reads
  // the same file again.
  std::string last;
};

// ---- Entry points ----

TEST(NpapiEntryTest, InitializeChecksTheBrowserTableAndFillsOnlyWhatThePluginTableHolds) {
  // One host is loaded three times: with a table one byte too short, with major version 1 (the
  // high byte of 0x100), and with the smallest table that is accepted. The refusals must not spoil
  // the later success.
  BrowserHost host;
  EXPECT_EQ(host.Load(static_cast<uint16_t>(kBrowserTableMinimumSize - 1)), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(host.Load(sizeof(NPNetscapeFuncs), 0x100), NPERR_INCOMPATIBLE_VERSION_ERROR);
  EXPECT_EQ(host.Load(static_cast<uint16_t>(kBrowserTableMinimumSize)), NPERR_NO_ERROR);
  EXPECT_EQ(host.Plugin().version, 16);
  EXPECT_NE(host.Plugin().setvalue, nullptr);

  // The exports are fetched by name and called directly, so that null tables can be passed.
  auto initialize = host.Library().Function<NPError (*)(NPNetscapeFuncs*, NPPluginFuncs*)>("NP_Initialize");
  EXPECT_EQ(initialize(nullptr, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  auto entryPoints = host.Library().Function<NPError (*)(NPPluginFuncs*)>("NP_GetEntryPoints");
  EXPECT_EQ(entryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  // A table that ends after the destroy slot: nothing past it is written.
  NPPluginFuncs small{};
  // The size tells the plug-in how many bytes the caller's table has. The offset of setwindow is
  // the first byte past destroy, so destroy is the last slot that may be filled.
  small.size = offsetof(NPPluginFuncs, setwindow);
  // A marker that is neither null nor a real function: clearing the slot would show just as well
  // as filling it.
  small.setwindow = reinterpret_cast<NPP_SetWindowProcPtr>(0x1);
  EXPECT_EQ(entryPoints(&small), NPERR_NO_ERROR);
  EXPECT_NE(small.destroy, nullptr);
  EXPECT_EQ(small.setwindow, reinterpret_cast<NPP_SetWindowProcPtr>(0x1));
  EXPECT_EQ(small.size, offsetof(NPPluginFuncs, setwindow));

  auto mime = host.Library().Function<const char* (*)()>("NP_GetMIMEDescription");
  EXPECT_STREQ(mime(), "application/Pomly:jex:Pomly JEX File (*.jex)");
  // Here the name is asked for without an instance; the instance's own getvalue gives a different
  // text, which the life cycle test checks.
  auto value = host.Library().Function<NPError (*)(void*, NPPVariable, void*)>("NP_GetValue");
  const char* name = nullptr;
  EXPECT_EQ(value(nullptr, NPPVpluginNameString, &name), NPERR_NO_ERROR);
  EXPECT_STREQ(name, "npPomly Plugin");
}

// ---- Life cycle ----

TEST_F(NpapiTest, LifeCycleFromNewToDestroyWithItsLog) {
  // Defined before Start, because the init event is sent during the creation that Start pumps.
  host->DefinePageFunction("OnPomlyInit");
  Start();
  const std::string w = std::to_string(window);
  EXPECT_EQ(engine->Lines("RegisterWindow"), std::vector<std::string>{"RegisterWindow " + w + " 300 200 b0"});
  ASSERT_EQ(host->CallsOf("OnPomlyInit").size(), 1u);
  EXPECT_EQ(host->CallsOf("OnPomlyInit")[0].args, std::vector<std::string>{"obj"});
  // Every request for the scriptable object posts the deferred creation again; it finds the plug-in made.
  ASSERT_NE(host->Scriptable(), nullptr);
  // That something does not happen can only be checked after giving the posted message time to be
  // handled.
  host->PumpFor(50);
  EXPECT_EQ(engine->Lines("RegisterWindow").size(), 1u);
  EXPECT_EQ(host->CallsOf("OnPomlyInit").size(), 1u);

  // An instance record whose pdata is null. It gets a different error from a null instance
  // pointer, so both checks in the plug-in are reached.
  NPP_t other{};
  EXPECT_EQ(host->Plugin().setwindow(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(host->Plugin().setwindow(&other, nullptr), NPERR_GENERIC_ERROR);
  const char* name = nullptr;
  EXPECT_EQ(host->Plugin().getvalue(host->Instance(), NPPVpluginNameString, &name), NPERR_NO_ERROR);
  EXPECT_STREQ(name, "NPRuntimeTest");
  EXPECT_EQ(host->Plugin().writeready(host->Instance(), nullptr), 0x0FFFFFFF);

  // Cleared so that the next comparison covers only what the destruction sends to the engine.
  engine->journal.clear();
  EXPECT_EQ(host->Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(engine->journal, std::vector<std::string>{"UnregisterWindow " + w});
  // Only the test's own reference is left, so the plug-in has released all of its own.
  EXPECT_EQ(engine->refs(), 1u);
  // The window belongs to the page and outlives the plug-in. With a procedure of the plug-in still
  // set, later messages would run into an instance that is gone.
  EXPECT_EQ(platform::GetWindowLongPtr(window, platform::GWLP_WNDPROC),
            reinterpret_cast<platform::LONG_PTR>(&platform::DefWindowProc));
  EXPECT_EQ(host->Plugin().destroy(host->Instance(), nullptr), NPERR_NO_ERROR);  // no plug-in data: nothing

  // Read after Destroy, so that the closing line is in the file. Each text is searched from the
  // start, so their presence is checked but not their order.
  const std::string log = LogText();
  for (const char* line :
       {"nppomly opened\nPomlyTestBrowser/1.0\n", "CPlugin::init(NPWindow* pNPWindow) 14.44\n", "width = 300\n",
        "CPlugin::init() done\n", "CPlugin::OnCreate() Call\n", "GetParent() again.\n", "m_htmlHwnd is window.\n",
        "\tInit COM Server Complete.\n", "Window Width = 300\n", "URL : ,File : CPlugin::RegisterWindow() End\n",
        "nppomly closed\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(NpapiTest, AWindowRecordWithoutAWindowEndsThePlugIn) {
  ASSERT_EQ(host->New({}), NPERR_NO_ERROR);
  // The number names no window. New has already succeeded, so the failure must also take the
  // instance data away, which the null pdata shows.
  EXPECT_EQ(host->SetWindow(0xFFFFFF0u, 10, 10), NPERR_MODULE_LOAD_FAILED_ERROR);
  EXPECT_EQ(host->Instance()->pdata, nullptr);
  EXPECT_NE(LogText().find("error: m_hWnd == NULL\n"), std::string::npos);
}

// A browser on X11 hands an X window id with ws_info: the plug-in makes a window of its own bound to it, which
// the engine registers, whose size follows the X window, and which goes with the plug-in. An X window the display
// does not know ends the plug-in like a missing window.
TEST_F(NpapiTest, OnAnX11BrowserThePlugInBindsAWindowOfItsOwnToTheBrowsersXWindow) {
  if (!pomly_test::XvfbServer::Installed()) {
    GTEST_SKIP() << "SKIPPED LOUDLY: " << pomly_test::XvfbServer::kProgram
                 << " is missing because scripts/install-deps could not install xvfb; the plug-in's X11 window is "
                    "not tested here";
  }
  BrowserXWindow page;
  ASSERT_TRUE(page.Start(300, 200));
  // On X11 the display comes through ws_info and the window field holds an X id, not a platform
  // window. The id is widened to pointer size before the cast, since NPWindow declares that field
  // as a pointer.
  NPSetWindowCallbackStruct display{};
  display.display = page.Display();
  display.depth = 24;
  NPWindow record{};
  record.window = reinterpret_cast<void*>(static_cast<uintptr_t>(page.Native()));
  record.width = 300;
  record.height = 200;
  record.ws_info = &display;
  record.type = NPWindowTypeWindow;

  host->DefinePageFunction("OnPomlyInit");
  ASSERT_EQ(host->New({{"width", "300"}, {"height", "200"}}), NPERR_NO_ERROR);
  ASSERT_EQ(host->SetWindowRecord(&record), NPERR_NO_ERROR);
  ASSERT_TRUE(host->PumpUntil([&] { return !host->CallsOf("OnPomlyInit").empty(); }));
  const std::vector<std::string> registered = engine->Lines("RegisterWindow");
  ASSERT_EQ(registered.size(), 1u);
  // The plug-in's own window is known only from the journal. stoul stops at the first space, so
  // from "RegisterWindow 12 300 200 b0" it reads 12.
  const auto own = static_cast<platform::HWND>(std::stoul(registered[0].substr(std::string("RegisterWindow ").size())));
  EXPECT_EQ(registered[0], "RegisterWindow " + std::to_string(own) + " 300 200 b0");
  EXPECT_NE(own, window);
  // The binding must lead from the new window to the browser's X window, which is how input and
  // size reach the plug-in.
  EXPECT_EQ(platform::x11::BoundWindow(own), page.Native());

  // Only the X window changes and no new SetWindow call is made, so the new size must come through
  // the binding.
  page.Resize(200, 100);
  EXPECT_TRUE(host->PumpUntil([&] { return !engine->Lines("ResizeWindow").empty(); }));
  EXPECT_EQ(engine->Lines("ResizeWindow"),
            std::vector<std::string>{"ResizeWindow " + std::to_string(own) + " 200 100"});

  EXPECT_EQ(host->Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(engine->Lines("UnregisterWindow"), std::vector<std::string>{"UnregisterWindow " + std::to_string(own)});
  // Unlike a window handed in by the page, this one was made by the plug-in and must go with it,
  // together with its binding.
  EXPECT_FALSE(platform::IsWindow(own));
  EXPECT_EQ(platform::x11::BoundWindow(own), 0u);

  // The record stays valid apart from an id the display does not know, so the refusal can come
  // only from that. The same host is used again for a second New after Destroy.
  record.window = reinterpret_cast<void*>(static_cast<uintptr_t>(page.Native() + 0x100000));
  ASSERT_EQ(host->New({}), NPERR_NO_ERROR);
  EXPECT_EQ(host->SetWindowRecord(&record), NPERR_MODULE_LOAD_FAILED_ERROR);
  EXPECT_EQ(host->Instance()->pdata, nullptr);
  EXPECT_NE(LogText().find("error: m_hWnd == NULL\n"), std::string::npos);
}

// The box around the pixels that are not white in a picture of that width; right < left when all are white.
platform::RECT InkOf(const std::vector<uint32_t>& pixels, int width) {
  // The box starts inside out, so the first inked pixel sets all four sides. At width 320, index
  // 645 is x 5, y 2, and the box becomes 5,2,5,2. Right and bottom are the last inked pixels
  // themselves, not one past them.
  platform::RECT box{width, 1 << 20, -1, -1};
  for (size_t i = 0; i < pixels.size(); ++i) {
    // The whole 32-bit value is compared, so white must come with its top byte zero; otherwise it
    // counts as ink.
    if (pixels[i] == 0xFFFFFF) continue;
    const int x = static_cast<int>(i % static_cast<size_t>(width));
    const int y = static_cast<int>(i / static_cast<size_t>(width));
    box = platform::RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
  }
  return box;
}

TEST_F(NpapiTest, WithoutAnEngineTheBrowsersXWindowShowsTheWhiteFillAndTheCentredMessage) {
  if (!pomly_test::XvfbServer::Installed()) {
    GTEST_SKIP() << "SKIPPED LOUDLY: " << pomly_test::XvfbServer::kProgram
                 << " is missing because scripts/install-deps could not install xvfb; the plug-in's X11 window is "
                    "not tested here";
  }
  // No class object and a program path that does not exist: both tries to bind fail.
  platform::CoRevokeClassObject(cookie);
  // TearDown revokes whatever is stored here and must not get the cookie that has just been used.
  cookie = 0;
  BrowserXWindow page;
  ASSERT_TRUE(page.Start(320, 120));
  NPSetWindowCallbackStruct display{};
  display.display = page.Display();
  display.depth = 24;
  NPWindow record{};
  record.window = reinterpret_cast<void*>(static_cast<uintptr_t>(page.Native()));
  record.width = 320;
  record.height = 120;
  record.ws_info = &display;
  record.type = NPWindowTypeWindow;

  host->DefinePageFunction("OnPomlyInit");
  ASSERT_EQ(host->New({{"width", "320"}, {"height", "120"}}), NPERR_NO_ERROR);
  ASSERT_EQ(host->SetWindowRecord(&record), NPERR_NO_ERROR);
  // The init event comes even when no engine could be bound. It marks the end of the tries, so the
  // empty journal checked next is meaningful.
  ASSERT_TRUE(host->PumpUntil([&] { return !host->CallsOf("OnPomlyInit").empty(); }, 30000));
  EXPECT_TRUE(engine->Lines("RegisterWindow").empty());

  std::vector<uint32_t> shown;
  platform::RECT ink{};
  // Polls, because the picture may be read before the fill or the text has reached the X server.
  // shown and ink live outside the lambda so that the failure message and the checks below use the
  // last picture.
  const bool painted = host->PumpUntil(
      [&] {
        shown = page.Pixels();
        // The size is tested first, which keeps shown[0] and back() off an empty vector. White in
        // the first and last pixel means the fill reached both opposite corners.
        if (shown.size() != 320u * 120u || shown[0] != 0xFFFFFF || shown.back() != 0xFFFFFF) return false;
        ink = InkOf(shown, 320);
        // For an all-white picture InkOf gives left 320 and right -1, so this stays false until
        // some text is drawn.
        return ink.right > ink.left;
      },
      20000);
  ASSERT_TRUE(painted) << "the X window never showed the white fill with text on it: " << shown.size() << " pixels, "
                       << (shown.empty() ? 0u : shown[0]) << " first, ink " << ink.left << "," << ink.top << ","
                       << ink.right << "," << ink.bottom;
  // The middle of a 320 by 120 window is 160, 60. The margin of 4 allows for letter shapes that do
  // not fill their line evenly.
  EXPECT_NEAR((ink.left + ink.right) / 2, 160, 4);
  EXPECT_NEAR((ink.top + ink.bottom) / 2, 60, 4);
  EXPECT_GT(ink.right - ink.left, 200) << "the whole message on one line";
  EXPECT_LT(ink.bottom - ink.top, 20);
  EXPECT_EQ(host->Destroy(), NPERR_NO_ERROR);
}

TEST_F(NpapiTest, APageWithoutAWindowObjectIsToldInABoxAndGetsNoEvents) {
  // Boxes recorded by earlier tests would otherwise be counted below.
  platform::ClearDesktopRecord();
  host->offerWindowObject = false;
  // The function does exist, so the empty call list at the end comes from the refused window
  // object and not from a missing handler.
  host->DefinePageFunction("OnPomlyInit");
  Start();
  const auto boxes = platform::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "initial plugin script error!");
  EXPECT_EQ(boxes[0].caption, "error");
  EXPECT_TRUE(host->Calls().empty());
}

// ---- Method calls ----

struct InvokeCase {
  // Passed as the page would write it; the cases mix upper and lower case because names match
  // without regard to case.
  std::string method;
  std::vector<NPVariant> args;
  std::string engineLine;  // with W for the window; empty: no call expected
};

TEST_F(NpapiTest, ArgumentsAreConvertedToTheDeclaredTypes) {
  Start();
  const std::string w = std::to_string(window);
  const std::string digits = "12ab";
  // The accented letter is two bytes in UTF-8, so a conversion that took bytes for characters
  // would show in the journal.
  const std::string text = "h\xC3\xA9llo";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Text gives its leading number, so "12ab" is 12, and fractions are cut: 3.9 is 3, -2.7 is -2.
  // An integer -1 becomes 4294967295 even for text, float and 64-bit parameters, but colour bytes
  // are clamped as signed values: -5 gives 0 and 300 gives 255. The 0 after the window in the
  // takein and ShowDirector lines is not one of the page's arguments.
  const std::vector<InvokeCase> cases{
      {"takein", {StringValue(digits), DoubleValue(3.9), BoolValue(true), IntValue(-1)},
       "SceneTakeIn W 0 12 3 1 4294967295"},
      {"TAKEIN", {DoubleValue(nan), DoubleValue(-1e300), DoubleValue(1e300), NullValue()},
       "SceneTakeIn W 0 0 0 4294967295 0"},
      {"SetViewportLeft", {IntValue(1), DoubleValue(-2.7)}, "SetViewportLeft W 1 -2"},
      {"SetViewportLeft", {IntValue(1), DoubleValue(1e12)}, "SetViewportLeft W 1 2147483647"},
      {"SetViewportLeft", {IntValue(1), StringValue(digits)}, "SetViewportLeft W 1 12"},
      {"ShowDirector", {IntValue(1), IntValue(5), IntValue(-1)}, "ShowDirector W 0 1 \"5\" 4.29497e+09"},
      {"ShowDirector", {IntValue(1), DoubleValue(2.5), DoubleValue(1e300)}, "ShowDirector W 0 1 \"2.5\" inf"},
      {"ShowDirector", {IntValue(1), BoolValue(true), StringValue(digits)}, "ShowDirector W 0 1 \"true\" 12"},
      {"PlayVideo", {StringValue(text)}, "PlayVideo \"h\xC3\xA9llo\""},
      {"PlayVideo", {IntValue(-1)}, "PlayVideo \"4294967295\""},
      {"SeekVideo", {StringValue("c"), IntValue(-1)}, "SeekVideo \"c\" l4294967295"},
      {"SeekVideo", {StringValue("c"), StringValue("-9000000000")}, "SeekVideo \"c\" l-9000000000"},
      {"SetWindowColor", {IntValue(300), IntValue(-5), DoubleValue(128.9)}, "SetWindowColor W b255 b0 b128"},
  };
  for (const InvokeCase& c : cases) {
    SCOPED_TRACE(c.engineLine);
    // Each case starts with an empty journal, so the comparison also catches an extra engine call.
    engine->journal.clear();
    EXPECT_TRUE(host->Invoke(c.method, c.args));
    std::string line = c.engineLine;
    // Puts the real window number in place of W. The number is all digits, so no new " W " arises
    // and the loop ends; the next line does the same for a W at the end of the text, where no
    // space follows.
    for (size_t at = line.find(" W "); at != std::string::npos; at = line.find(" W ")) line.replace(at, 3, " " + w + " ");
    if (line.size() > 1 && line.compare(line.size() - 2, 2, " W") == 0) line.replace(line.size() - 1, 1, w);
    EXPECT_EQ(engine->journal, std::vector<std::string>{line});
  }
}

TEST_F(NpapiTest, UnknownNamesWrongCountsAndControlOnlyMethodsAnswerFalse) {
  Start();
  engine->journal.clear();
  EXPECT_FALSE(host->Invoke("NoSuchMethod", {}));
  EXPECT_FALSE(host->Invoke("Load", {IntValue(1)}));
  EXPECT_FALSE(host->Invoke("VideoDecoderCommand", {IntValue(1), IntValue(2), StringValue("x")}));
  EXPECT_FALSE(host->Invoke("GetFPS", {}));
  // An integer identifier names nothing.
  NPObject* object = host->Scriptable();
  NPVariant result;
  // Calls the class function directly, since the host's Invoke takes only a name and could not
  // pass an integer identifier.
  EXPECT_FALSE(object->_class->invoke(object, host->BrowserTable().getintidentifier(3), nullptr, 0, &result));
  // The refusals must come before the engine is reached, so none of the calls above may leave a
  // line.
  EXPECT_TRUE(engine->journal.empty());
  // hasMethod says yes even to a name that does not exist; an unknown name is refused only when it
  // is invoked.
  EXPECT_TRUE(object->_class->hasMethod(object, host->BrowserTable().getstringidentifier("anything")));
  EXPECT_FALSE(object->_class->hasProperty(object, host->BrowserTable().getstringidentifier("anything")));
}

TEST_F(NpapiTest, ATextParameterGivenNothingTextualIsEmptyAndLogged) {
  Start();
  engine->journal.clear();
  // Null has no text form here, but the call is not refused: the engine first gets a log line with
  // the method name in lower case, then the call with an empty text.
  EXPECT_TRUE(host->Invoke("PlayVideo", {NullValue()}));
  EXPECT_EQ(engine->journal, (std::vector<std::string>{"ConsoleLog \"playvideo() param numerical detect, expect "
                                                       "string\"",
                                                       "PlayVideo \"\""}));
}

TEST_F(NpapiTest, ResultsBecomeNumbersAndTextsForThePage) {
  std::string result;
  // No SetWindow yet, so no engine is bound, while the scriptable object already answers.
  ASSERT_EQ(host->New({{"width", "300"}}), NPERR_NO_ERROR);
  // Before the engine is bound: the not-ready values.
  EXPECT_TRUE(host->Invoke("GetVideoDuration", {StringValue("c")}, &result));
  // Result texts are shown in quotes and numbers without, so these checks also tell the type of
  // the result.
  EXPECT_EQ(result, "-1");
  EXPECT_TRUE(host->Invoke("GetVersion", {}, &result));
  EXPECT_EQ(result, "\"1.4.1.9\"");
  EXPECT_TRUE(host->Invoke("GetViewportPercentLeft", {IntValue(0)}, &result));
  EXPECT_EQ(result, "-1");
  EXPECT_TRUE(host->Invoke("GetVariable", {IntValue(0), IntValue(0), StringValue("v")}, &result));
  EXPECT_EQ(result, "\"Error:Engine is not ready.\"");
  ASSERT_EQ(host->SetWindow(window, 300, 200), NPERR_NO_ERROR);
  ASSERT_TRUE(host->PumpUntil([&] { return !engine->Lines("RegisterWindow").empty(); }));

  Answer station;
  // Above the range of a signed 32-bit integer: handed on as one, it would reach the page as -1.
  station.u32 = 4294967295u;
  engine->Script("GenerateStationID", station);
  EXPECT_TRUE(host->Invoke("GenerateStationID", {StringValue("s")}, &result));
  EXPECT_EQ(result, "4294967295");
  Answer duration;
  // This is 4294967296 + 5. Cut to 32 bits it would arrive as 5.
  duration.i64 = 0x1'0000'0005;
  engine->Script("GetVideoDuration", duration);
  EXPECT_TRUE(host->Invoke("GetVideoDuration", {StringValue("c")}, &result));
  EXPECT_EQ(result, "4294967301");
  // A result text that cannot be allocated fails the call.
  engine->ScriptText("GetDeviceCap", u"<caps/>");
  // A text result needs memory from the browser, so a failed allocation must make the call return
  // false. The flag is cleared at once, because the default call below returns a text as well.
  host->failAllocations = true;
  EXPECT_FALSE(host->Invoke("GetDeviceCap", {}, &result));
  host->failAllocations = false;
  NPObject* object = host->Scriptable();
  NPVariant answer;
  EXPECT_TRUE(object->_class->invokeDefault(object, nullptr, 0, &answer));
  EXPECT_EQ(VariantText(answer), "\"default method return val\"");
  // The returned text belongs to the caller and has to be released through the browser's table.
  host->BrowserTable().releasevariantvalue(&answer);
}

// ---- Page events ----

TEST_F(NpapiTest, EventsCallThePageFunctionsWithTheScriptableObjectFirst) {
  // Only these four are defined. OnPomlyInit is left out, so the init event adds no call and the
  // count of 4 below holds.
  host->DefinePageFunction("OnPomlyConnected");
  host->DefinePageFunction("OnPomlyKeyboard");
  host->DefinePageFunction("OnPomlyError");
  host->DefinePageFunction("OnPomlyRMouseDbClick");
  Start();
  // Fields are split at the bar, and only the first two reach the page, as texts: "7" stays in
  // quotes.
  engine->ScriptText("GetLastError", u"7|bad|detail|more");
  // The largest unsigned value must not reach the page as -1.
  platform::PostMessage(window, WM_ENGINE_CONNECTED, 4294967295u, 0);
  platform::PostMessage(window, WM_ENGINE_KEYBOARD, 'k', 0);
  platform::PostMessage(window, WM_ENGINE_ERROR, 0, 0);
  // Both coordinates are packed into one value, and the negative one must come back with its sign:
  // -3, not 65533.
  platform::PostMessage(window, WM_ENGINE_RBUTTONDBLCLK, 0, MakeMouseLParam(-3, 900));
  ASSERT_TRUE(host->PumpUntil([&] { return host->Calls().size() == 4; }));
  const auto& calls = host->Calls();
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"obj", "4294967295"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"obj", "107"}));
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"obj", "\"7\"", "\"bad\""}));
  EXPECT_EQ(calls[3].function, "OnPomlyRMouseDbClick");
  EXPECT_EQ(calls[3].args, (std::vector<std::string>{"obj", "-3", "900"}));
  // The argument list shows only "obj"; this checks that it was the plug-in's own scriptable
  // object.
  EXPECT_EQ(calls[0].self, host->Scriptable());
}

TEST_F(NpapiTest, AHandlerDefinedLaterIsFoundAndDecoderMetadataIsUnlockedWithoutAnEvent) {
  Start();
  engine->ScriptText("GetLastVariableChanged", u"1|2|n|v");
  platform::PostMessage(window, WM_ENGINE_VARCHANGE, 0, 0);
  // No handler exists yet, but the engine's callback event must still be unlocked. The unlock is
  // also the only sign that the message has been handled.
  ASSERT_TRUE(host->PumpUntil([&] { return engine->Lines("UnlockCallbackEvent").size() == 1; }));
  EXPECT_TRUE(host->Calls().empty());
  host->DefinePageFunction("OnPomlyVarChange");
  // Only three fields are given, so the page gets an empty text for the fourth.
  engine->ScriptText("GetLastVariableChanged", u"3|4|name");
  platform::PostMessage(window, WM_ENGINE_VARCHANGE, 0, 0);
  ASSERT_TRUE(host->PumpUntil([&] { return host->Calls().size() == 1; }));
  EXPECT_EQ(host->Calls()[0].args, (std::vector<std::string>{"obj", "\"3\"", "\"4\"", "\"name\"", "\"\""}));

  // Cleared so that the wait for one unlock below cannot be met by the earlier events.
  engine->journal.clear();
  engine->ScriptText("GetLastDecoderMetadata", u"1|#@2|#@u|#@p");
  platform::PostMessage(window, WM_ENGINE_DECODERMETADATA, 0, 0);
  ASSERT_TRUE(host->PumpUntil([&] { return engine->Lines("UnlockCallbackEvent").size() == 1; }));
  EXPECT_EQ(engine->journal.at(0), "GetLastDecoderMetadata");
  // Still the one call from the variable change: metadata is fetched and unlocked but not passed
  // to the page.
  EXPECT_EQ(host->Calls().size(), 1u);
}

TEST_F(NpapiTest, APageThatRemovesThePlugInFromAnEventEndsItAfterTheEventAndStillUnlocks) {
  // The handler runs inside the plug-in's event code, so Destroy is entered while that event is
  // still being handled.
  host->DefinePageFunction("OnPomlyTimelineTrigger", [&](const PageCall&) { host->Destroy(); });
  Start();
  engine->ScriptText("GetLastTimelineTrigger", u"5|dir|tag|");
  engine->journal.clear();
  platform::PostMessage(window, WM_ENGINE_TIMELINETRIGGER, 0, 0);
  ASSERT_TRUE(host->PumpUntil([&] { return !engine->Lines("UnlockCallbackEvent").empty(); }));
  const std::string w = std::to_string(window);
  // The order matters: the window is unregistered from within the handler, and the unlock follows
  // with the same window number. The event code therefore has to keep the engine and the number
  // beyond the life of the instance.
  EXPECT_EQ(engine->journal, (std::vector<std::string>{"GetLastTimelineTrigger", "UnregisterWindow " + w,
                                                       "UnlockCallbackEvent " + w}));
  EXPECT_EQ(host->Instance()->pdata, nullptr);
  // The reference that kept the engine alive for the late unlock must be gone too.
  EXPECT_EQ(engine->refs(), 1u);
  // The window is the page's again: later messages find no plug-in.
  platform::PostMessage(window, WM_ENGINE_TIMELINETRIGGER, 0, 0);
  host->PumpFor(30);
  EXPECT_EQ(engine->Lines("UnlockCallbackEvent").size(), 1u);
}

// ---- Conversions and the log, directly ----

TEST(NpapiArgumentsTest, DoublesSaturateAndNaNIsZero) {
  struct Case {
    double value;
    PageType type;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The unsigned results are those of clamping to 64 bits and keeping the low 32: -1 gives
  // 4294967295, 4294967296.5 gives 0, and 1e300 becomes the largest 64-bit value, whose low half
  // is 4294967295. I32 and U8 clamp to their own ranges instead.
  const std::vector<Case> cases{
      {nan, PageType::I32, 0},           {inf, PageType::I32, 2147483647},     {-inf, PageType::I32, -2147483648.0},
      {-0.9, PageType::I32, 0},          {nan, PageType::U32, 0},               {-1.0, PageType::U32, 4294967295.0},
      {4294967296.5, PageType::U32, 0},  {1e300, PageType::U32, 4294967295.0}, {nan, PageType::I64, 0},
      {1e300, PageType::I64, 9223372036854775807.0}, {300.5, PageType::U8, 255}, {-1e300, PageType::U8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " " << static_cast<int>(c.type));
    // Starts false and must stay so: a number given to a numeric parameter is no missing text.
    bool noText = false;
    NPVariant value = DoubleValue(c.value);
    const plugins::PageValue out = npapi::ConvertArgument(value, c.type, &noText);
    double got = 0;
    switch (c.type) {
      case PageType::I32: got = out.i32; break;
      case PageType::U32: got = out.u32; break;
      // The largest 64-bit integer has no exact double. It and the expected literal both round to
      // 2 to the power 63, which is why they compare equal.
      case PageType::I64: got = static_cast<double>(out.i64); break;
      case PageType::U8: got = out.u8; break;
      default: break;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(noText);
  }
}

TEST(NpapiLogTest, TenOldLogsStayAndInstancesOfOneMillisecondGetFilesOfTheirOwn) {
  pomly_test::TempDir dir;
  // The closing slash is needed because file names are appended to the folder directly.
  const std::string folder = dir.Path() + "/";
  for (int i = 0; i < 11; ++i) {
    char name[64];
    // Two-digit seconds from 00 to 10 give stamps of equal length, so the order of the names is
    // the order of age.
    std::snprintf(name, sizeof name, "nppomly_202601010000%02d000.log", i);
    ASSERT_TRUE(pomly_test::WriteFileBytes(folder + name, "old"));
  }
  ASSERT_TRUE(pomly_test::WriteFileBytes(folder + "other.log", "kept"));
  // The fields run from year to millisecond and are padded in the name: 15, 30, 1 and 7 become
  // 153001007.
  const platform::LocalTime now{2026, 12, 14, 15, 30, 1, 7};
  npapi::PluginLog first;
  npapi::PluginLog second;
  // The first opening finds eleven old logs and removes 00; with its own file there are eleven
  // again, so the second opening removes 01.
  ASSERT_TRUE(first.Open(folder, now));
  ASSERT_TRUE(second.Open(folder, now));
  EXPECT_EQ(first.Path(), folder + "nppomly_20261214153001007.log");
  // The plain name is taken by the first log, so the second gets a counter instead of writing into
  // the same file.
  EXPECT_EQ(second.Path(), folder + "nppomly_20261214153001007_1.log");
  first.Line("one");
  second.Line("two");
  // Read while the log is still open, so a line must reach the file at once and not wait for the
  // close.
  EXPECT_EQ(pomly_test::ReadFileBytes(first.Path()), "one\n");
  const auto names = platform::FindFilesWithSuffix(folder, ".log");
  // Each opening left ten earlier logs: other.log, old logs 02 to 10, the first new one and the second.
  EXPECT_EQ(names.size(), 12u);
  EXPECT_FALSE(platform::FileExists(folder + "nppomly_20260101000000000.log"));
  EXPECT_FALSE(platform::FileExists(folder + "nppomly_20260101000001000.log"));
  EXPECT_TRUE(platform::FileExists(folder + "nppomly_20260101000002000.log"));
  // It lacks the prefix, so it is neither counted among the ten nor removed.
  EXPECT_TRUE(platform::FileExists(folder + "other.log"));
}

}  // namespace
}  // namespace plugin_test
