// libnpPomly.so in the test browser host against the real engine program, started by the component layer: a
// scene given as the "file" parameter is taken in at station = window handle and its director tag reaches the
// page, a missing file raises OnPomlyError, SetWindowColor paints the render window red, and the window is
// unregistered on destroy. On an X11 browser the engine's frames show in the browser's X window. Without an
// engine the plug-in draws its text, tells the page once, and an unrelated program named like the engine
// survives the recovery.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "core/data_directory.h"
#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/gdi.h"
#include "platform/process.h"
#include "platform/session_file.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "platform/window_handles.h"
#include "tests/plugins/browser_host.h"
#include "tests/plugins/browser_x_window.h"
#include "tests/plugins/client_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace plugin_test {
namespace {

// What an X11 browser hands a windowed plug-in for the page's window: the X window and, behind ws_info, the
// display it is on.
struct X11WindowRecord {
  explicit X11WindowRecord(const BrowserXWindow& page) {
    display.display = page.Display();
    record.window = reinterpret_cast<void*>(static_cast<uintptr_t>(page.Native()));
    record.width = static_cast<uint32_t>(page.Width());
    record.height = static_cast<uint32_t>(page.Height());
    record.ws_info = &display;
    record.type = NPWindowTypeWindow;
  }
  X11WindowRecord(const X11WindowRecord&) = delete;
  X11WindowRecord& operator=(const X11WindowRecord&) = delete;

  NPSetWindowCallbackStruct display{};
  NPWindow record{};
};

std::string Tools() {
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  return tools != nullptr ? tools : ".";
}


class NpapiEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine loads the system's GL driver, whose allocations the leak check at its exit would take long to
    // report; audio goes nowhere.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    platform::SetServerStartTimeoutMs(30000);
    hostWindow = MakeTestWindow(0, 800, 600);
    window = MakeTestWindow(hostWindow, 160, 120);
    host = std::make_unique<BrowserHost>();
    ASSERT_EQ(host->Load(), NPERR_NO_ERROR);
  }
  void TearDown() override {
    host.reset();
    // The engine ends after its grace once the last client let go.
    for (platform::ProcessId pid : platform::TakeStartedServers()) {
      int code = 0;
      if (platform::WaitProcess(pid, 30000, &code) == platform::WaitResult::TimedOut) {
        ADD_FAILURE() << "engine " << pid << " did not end";
        platform::KillProcess(pid);
        platform::WaitProcess(pid, 10000, &code);
      }
    }
    platform::DestroyWindow(window);
    platform::DestroyWindow(hostWindow);
  }
  bool RegisterEngine() {
    platform::ProcessId pid = 0;
    if (!platform::SpawnProcess(Tools() + "/../bin/Pomly", {"/RegServer"}, &pid)) return false;
    int code = -1;
    platform::WaitProcess(pid, 30000, &code);
    return code == 0;
  }
  // The newest frame of a window of the engine's (not ours) is mostly red.
  bool EngineWindowShowsRed() {
    const std::string folder = platform::RuntimeFilePath("surfaces");
    for (const std::string& name : platform::FindFilesWithSuffix(folder, "")) {
      const auto handle = static_cast<platform::HWND>(std::strtoul(name.c_str(), nullptr, 10));
      if (handle == 0 || handle == window || handle == hostWindow) continue;
      platform::SurfaceReader reader;
      std::vector<uint32_t> pixels;
      int32_t width = 0;
      int32_t height = 0;
      if (!reader.Open(handle) || !reader.ReadFrame(&pixels, &width, &height, nullptr) || pixels.empty()) continue;
      const uint32_t middle = pixels[pixels.size() / 2];
      const uint32_t red = (middle >> 16) & 0xFF;
      const uint32_t green = (middle >> 8) & 0xFF;
      const uint32_t blue = middle & 0xFF;
      if (red > 200 && green < 60 && blue < 60) return true;
    }
    return false;
  }

  // The window the plug-in made for the browser's X window, as its log names it ("HWND = " and the handle in
  // hexadecimal); 0 before it is logged.
  platform::HWND PlugInWindow() {
    const std::string folder = InitDataDirectory();
    for (const std::string& name : platform::FindFilesWithSuffix(folder, ".log")) {
      if (name.rfind("nppomly_", 0) != 0) continue;
      const std::string text = pomly_test::ReadFileBytes(folder + name);
      const size_t at = text.find("HWND = ");
      if (at == std::string::npos) continue;
      const auto handle = static_cast<platform::HWND>(std::strtoul(text.c_str() + at + 7, nullptr, 16));
      if (handle != window && handle != hostWindow && platform::IsWindow(handle)) return handle;
    }
    return 0;
  }

  std::string ErrorTexts() {
    std::string texts;
    for (const PageCall& call : host->CallsOf("OnPomlyError")) {
      for (const std::string& arg : call.args) texts += arg + " ";
      texts += "\n";
    }
    return texts;
  }

  platform::HWND hostWindow = 0;
  platform::HWND window = 0;
  std::unique_ptr<BrowserHost> host;
};

TEST_F(NpapiEngineTest, AFileParameterIsShownItsTriggerReachesThePageAndTheWindowIsUnregisteredAtTheEnd) {
  ASSERT_TRUE(RegisterEngine());
  const std::string data = InitDataDirectory();
  const std::string scene = data + "trigger.jex";
  ASSERT_TRUE(pomly_tools::TriggerScene(true, 0.05f).Build().WriteTo(scene));
  host->DefinePageFunction("OnPomlyTimelineTrigger");
  host->DefinePageFunction("OnPomlyError");
  host->DefinePageFunction("OnPomlyInit");
  // The engine fetches by URL: a local file is a "file://" URL (a bare path is no URL to it).
  ASSERT_EQ(host->New({{"file", "file://" + scene}, {"width", "160"}, {"height", "120"}}), NPERR_NO_ERROR);
  ASSERT_EQ(host->SetWindow(window, 160, 120), NPERR_NO_ERROR);
  ASSERT_TRUE(host->PumpUntil([&] { return !host->CallsOf("OnPomlyTimelineTrigger").empty(); }, 60000))
      << "errors: " << ErrorTexts();
  const PageCall trigger = host->CallsOf("OnPomlyTimelineTrigger").front();
  ASSERT_EQ(trigger.args.size(), 5u);
  EXPECT_EQ(trigger.args[2], "\"Main\"");
  EXPECT_EQ(trigger.args[3], "\"hit\"");
  EXPECT_EQ(trigger.args[4], "\"payload\"");
  EXPECT_TRUE(host->CallsOf("OnPomlyInit").empty());

  // The scene went into layer 0 of channel 0 of the station that is the window handle.
  std::string answer;
  ASSERT_TRUE(host->Invoke("GetViewportStationID", {IntValue(0)}, &answer));
  EXPECT_EQ(answer, std::to_string(window));
  ASSERT_TRUE(host->Invoke("GetInstanceIDByStationAndChannel",
                           {DoubleValue(static_cast<double>(window)), IntValue(0), IntValue(0)}, &answer));
  EXPECT_NE(answer, "0");
  EXPECT_EQ(answer, trigger.args[1].substr(1, trigger.args[1].size() - 2)) << "the playable of the trigger";

  // A file that is not there: the page hears of it (code and text; this host passes no detail). The engine also
  // reports each of its indicator scenes that is missing beside its program, at its own time, in the same words.
  const std::string resources = Tools() + "/../bin/resource/";
  size_t expected = 1;
  for (const char* indicator : {"downloading.jex", "streaming.jex"}) {
    if (!platform::FileExists(resources + indicator)) ++expected;
  }
  const auto cannotOpen = [&] {
    size_t count = 0;
    for (const PageCall& call : host->CallsOf("OnPomlyError")) {
      count += call.args == std::vector<std::string>{"obj", "\"107\"", "\"Cannot open file\""} ? 1 : 0;
    }
    return count;
  };
  const std::string missing = "file://" + data + "missing.jex";
  ASSERT_TRUE(host->Invoke("Import", {DoubleValue(static_cast<double>(window)), StringValue(missing)}));
  EXPECT_TRUE(host->PumpUntil([&] { return cannotOpen() >= expected; }, 30000)) << ErrorTexts();
  host->PumpFor(200);
  EXPECT_EQ(cannotOpen(), expected) << ErrorTexts();

  ASSERT_TRUE(host->Invoke("SetWindowColor", {IntValue(255), IntValue(0), IntValue(0)}));
  ASSERT_TRUE(host->Invoke("TakeOut", {DoubleValue(static_cast<double>(window)), IntValue(0), IntValue(0)}));
  EXPECT_TRUE(host->PumpUntil([&] { return EngineWindowShowsRed(); }, 30000));

  // Destroy unregisters: the engine no longer knows the window.
  EXPECT_EQ(host->Destroy(), NPERR_NO_ERROR);
  IJEXEngineServer* engine = nullptr;
  platform::CLSID clsid;
  ASSERT_EQ(platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid), platform::S_OK);
  ASSERT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_ALL, IID_IJEXEngineServer,
                                       reinterpret_cast<void**>(&engine)),
            platform::S_OK);
  EXPECT_EQ(engine->SubmitMessage(window, platform::WM_CHAR, 'a', 0), platform::S_FALSE);
  engine->Release();
}

// On an X11 browser the engine's frames reach the browser's X window.
TEST_F(NpapiEngineTest, OnAnX11BrowserTheEnginesFramesShowInTheBrowsersWindow) {
  if (!pomly_test::XvfbServer::Installed()) {
    GTEST_SKIP() << "SKIPPED LOUDLY: " << pomly_test::XvfbServer::kProgram
                 << " is missing because scripts/install-deps could not install xvfb; frames in an X window are "
                    "not tested here";
  }
  ASSERT_TRUE(RegisterEngine());
  BrowserXWindow page;
  ASSERT_TRUE(page.Start(160, 120));
  X11WindowRecord window(page);
  host->DefinePageFunction("OnPomlyInit");
  ASSERT_EQ(host->New({{"width", "160"}, {"height", "120"}}), NPERR_NO_ERROR);
  ASSERT_EQ(host->SetWindowRecord(&window.record), NPERR_NO_ERROR);
  ASSERT_TRUE(host->PumpUntil([&] { return !host->CallsOf("OnPomlyInit").empty(); }, 60000));

  ASSERT_TRUE(host->Invoke("SetWindowColor", {IntValue(255), IntValue(0), IntValue(0)}));
  EXPECT_TRUE(host->PumpUntil([&] { return page.CentreColour() == 0xFF0000; }, 30000)) << page.CentreColour();
  EXPECT_EQ(host->Destroy(), NPERR_NO_ERROR);
}

pomly_tools::PointerQuadColumns FindQuads(const std::vector<uint32_t>& row) {
  return pomly_tools::FindPointerQuads(row.data(), static_cast<int>(row.size()));
}

// On an X11 browser the user's pointer reaches the engine's window inside the plug-in's. Over a window that
// shows no interactive scene the pointer's place reaches the page's mouse getters. Over the pointer scene a click
// on a quad runs its scene script, whose calls reach the page in order; a click beside it runs nothing; a press
// on A released on B runs A's handlers (the press's object gets the release). The browser's window moving takes
// the viewport along, and the page's ShowCursor hides the pointer over it.
TEST_F(NpapiEngineTest, OnAnX11BrowserThePointerReachesTheScenesScriptsAndThePagesGetters) {
  constexpr int kStation = 7;
  if (!pomly_test::XvfbServer::Installed()) {
    GTEST_SKIP() << "SKIPPED LOUDLY: " << pomly_test::XvfbServer::kProgram
                 << " is missing because scripts/install-deps could not install xvfb; pointer input is not tested "
                    "here";
  }
  ASSERT_TRUE(RegisterEngine());
  const std::string scene = InitDataDirectory() + "pointer.jex";
  ASSERT_TRUE(pomly_tools::PointerScene().Build().WriteTo(scene));
  BrowserXWindow page;
  ASSERT_TRUE(page.Start(160, 120));
  X11WindowRecord window(page);
  host->DefinePageFunction("OnPomlyUserScript");
  host->DefinePageFunction("OnPomlyError");
  host->DefinePageFunction("OnPomlyInit");
  ASSERT_EQ(host->New({{"width", "160"}, {"height", "120"}}), NPERR_NO_ERROR);
  ASSERT_EQ(host->SetWindowRecord(&window.record), NPERR_NO_ERROR);
  ASSERT_TRUE(host->PumpUntil([&] { return !host->CallsOf("OnPomlyInit").empty(); }, 60000));

  // Nothing interactive shown yet: the window's pointer messages reach the page, and with them the getters.
  const auto near = [](const std::string& answer, double expected) {
    return !answer.empty() && std::abs(std::stod(answer) - expected) <= 1.0;
  };
  std::string x;
  std::string y;
  EXPECT_TRUE(host->PumpUntil([&] {
    page.MovePointer(40, 30);
    host->PumpFor(50);
    page.MovePointer(41, 30);
    host->PumpFor(50);
    return host->Invoke("GetMouseX", {}, &x) && host->Invoke("GetMouseY", {}, &y) && near(x, 41) && near(y, 30);
  }, 60000)) << x << "," << y;
  std::string percentX;
  std::string percentY;
  ASSERT_TRUE(host->Invoke("GetPercentMouseX", {}, &percentX));
  ASSERT_TRUE(host->Invoke("GetPercentMouseY", {}, &percentY));
  EXPECT_NEAR(std::stod(percentX), 41.0 / 160.0 * 100.0, 100.0 / 160.0);
  EXPECT_NEAR(std::stod(percentY), 30.0 / 120.0 * 100.0, 100.0 / 120.0);

  // The page shows the pointer scene at a station of its own.
  const auto number = [&](const std::string& method, const std::vector<NPVariant>& args) {
    std::string answer;
    EXPECT_TRUE(host->Invoke(method, args, &answer)) << method;
    return answer;
  };
  const std::string url = "file://" + scene;
  number("CreateViewport", {IntValue(1)});
  number("SetViewportStationAndChannelID", {IntValue(0), IntValue(kStation), IntValue(0)});
  number("CommitAllViewportStationAndChannelChanges", {});
  const std::string external = number("Import", {IntValue(kStation), StringValue(url)});
  const std::string instance = number("Load", {IntValue(kStation), DoubleValue(std::stod(external))});
  number("TakeIn", {IntValue(kStation), IntValue(0), IntValue(0), DoubleValue(std::stod(instance))});
  constexpr int kRow = 60;
  pomly_tools::PointerQuadColumns quads;
  ASSERT_TRUE(host->PumpUntil(
      [&] {
        quads = FindQuads(page.Row(kRow));
        return quads.a >= 0 && quads.b >= 0;
      },
      60000))
      << "errors: " << ErrorTexts();

  const auto scriptCalls = [&] {
    std::vector<std::string> calls;
    for (const PageCall& call : host->CallsOf("OnPomlyUserScript")) {
      std::string line;
      for (size_t i = 1; i < call.args.size(); ++i) line += (i > 1 ? " " : "") + call.args[i];
      calls.push_back(line);
    }
    return calls;
  };
  const auto click = [&](int pressX, int releaseX) {
    page.MovePointer(pressX, kRow);
    host->PumpFor(100);
    page.Button(1, true);
    host->PumpFor(100);
    page.MovePointer((pressX + releaseX) / 2, kRow);
    page.MovePointer(releaseX, kRow);
    host->PumpFor(100);
    page.Button(1, false);
  };
  const auto waitForCalls = [&](size_t count) {
    host->PumpUntil([&] { return scriptCalls().size() >= count; }, 30000);
    host->PumpFor(300);  // and nothing more comes
    return scriptCalls();
  };

  click(quads.a, quads.a);
  EXPECT_EQ(waitForCalls(2), (std::vector<std::string>{"\"Down\" \"A\"", "\"Up\" \"A\""}));
  host->ClearCalls();
  click(4, 4);  // the blue beside the quads
  EXPECT_EQ(waitForCalls(1), std::vector<std::string>{});
  click(quads.a, quads.b);
  EXPECT_EQ(waitForCalls(2), (std::vector<std::string>{"\"Down\" \"A\"", "\"Up\" \"A\""}));
  host->ClearCalls();

  // The browser's window moves by 50 pixels: the plug-in's window stands where it now is, frames still land in
  // it, and clicks still find the quads.
  const platform::HWND plugInWindow = PlugInWindow();
  ASSERT_NE(plugInWindow, 0u);
  page.MoveTo(50, 0);
  platform::RECT rect;
  EXPECT_TRUE(host->PumpUntil([&] { return platform::GetWindowRect(plugInWindow, &rect) && rect.left == 50; },
                              10000));
  EXPECT_EQ(rect, (platform::RECT{50, 0, 210, 120}));
  EXPECT_TRUE(host->PumpUntil([&] {
    const pomly_tools::PointerQuadColumns moved = FindQuads(page.Row(kRow));
    return moved.a == quads.a && moved.b == quads.b;
  }, 30000));
  click(quads.b, quads.b);
  EXPECT_EQ(waitForCalls(2), (std::vector<std::string>{"\"Down\" \"B\"", "\"Up\" \"B\""}));

  // The page hides the pointer over its window and shows it again.
  page.MovePointer(80, 20);
  ASSERT_TRUE(page.CursorDrawn());
  ASSERT_TRUE(host->Invoke("ShowCursor", {IntValue(0)}));
  EXPECT_TRUE(host->PumpUntil([&] { return !page.CursorDrawn(); }, 10000));
  ASSERT_TRUE(host->Invoke("ShowCursor", {IntValue(1)}));
  EXPECT_TRUE(host->PumpUntil([&] { return page.CursorDrawn(); }, 10000));

  EXPECT_EQ(host->Destroy(), NPERR_NO_ERROR);
}

TEST_F(NpapiEngineTest, WithoutAnEngineThePlugInDrawsItsTextTellsThePageOnceAndSparesOtherPrograms) {
  // The registered engine program is missing; a program that merely has the engine's name runs meanwhile.
  pomly_test::TempDir dir;
  const std::string impostor = dir.File("Pomly");
  ASSERT_TRUE(pomly_test::WriteFileBytes(impostor, pomly_test::ReadFileBytes("/bin/sleep")));
  ASSERT_EQ(chmod(impostor.c_str(), 0700), 0);
  platform::ProcessId other = 0;
  ASSERT_TRUE(platform::SpawnProcess(impostor, {"30"}, &other));
  ASSERT_TRUE(platform::RegisterComClass(EngineServerRegistration(dir.File("missing/Pomly"))));

  host->DefinePageFunction("OnPomlyInit");
  ASSERT_EQ(host->New({{"width", "160"}, {"height", "120"}}), NPERR_NO_ERROR);
  platform::ClearGdiRecords(window);
  ASSERT_EQ(host->SetWindow(window, 160, 120), NPERR_NO_ERROR);
  ASSERT_TRUE(host->PumpUntil([&] { return !host->CallsOf("OnPomlyInit").empty(); }, 20000));
  host->PumpFor(50);
  EXPECT_EQ(host->CallsOf("OnPomlyInit").size(), 1u);
  bool drawn = false;
  for (const auto& record : platform::GdiRecordsOf(window)) {
    drawn = drawn || (record.call == platform::GdiCall::DrawText &&
                      record.text == "Pomly engine is not found. Please reinstall Pomly.");
  }
  EXPECT_TRUE(drawn);
  std::string answer;
  EXPECT_TRUE(host->Invoke("GetDeviceCap", {}, &answer));
  EXPECT_EQ(answer, "\"Error:Engine is not ready.\"");

  int code = 0;
  EXPECT_EQ(platform::WaitProcess(other, 0, &code), platform::WaitResult::TimedOut) << "the other program ended";
  platform::KillProcess(other);
  platform::WaitProcess(other, 10000, &code);
}

}  // namespace
}  // namespace plugin_test
