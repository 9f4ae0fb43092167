// The control against the real engine program, started through the component layer: a page's File param is
// shown at station = window handle, a director tag reaches the page, a missing file is reported, the window
// colour shows in the render window, and the window is let go on destroy. And with no engine to be had: the
// drawn message, one OnPomlyInit, and an unrelated program of the engine's name left running.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/file.h"
#include "platform/gdi.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "tests/activex/test_container.h"
#include "tests/plugins/browser_x_window.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace {

using activex_test::Str;
using activex_test::U4;

std::string Tools() {
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  return tools != nullptr ? tools : ".";
}

int RunPomly(const std::string& word) {
  platform::ProcessId pid = 0;
  if (!platform::SpawnProcess(Tools() + "/../bin/Pomly", {word}, &pid)) return -1;
  int code = -1;
  platform::WaitProcess(pid, 30000, &code);
  return code;
}


// The colour of the newest frame presented into the window, as 0xRRGGBB of its centre; -1 when none.
int64_t CentreColour(platform::HWND hwnd) {
  platform::SurfaceReader reader;
  if (!reader.Open(hwnd)) return -1;
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t frame = 0;
  if (!reader.ReadFrame(&pixels, &width, &height, &frame) || width <= 0 || height <= 0) return -1;
  return pixels[static_cast<size_t>(height / 2) * static_cast<size_t>(width) + static_cast<size_t>(width / 2)] &
         0xFFFFFF;
}

// The engine draws into a render window of its own inside the control's window; that window's handle stays in
// the engine, so every surface of the session is looked at.
bool RenderWindowIsRed() {
  const std::string any = platform::WindowSurfacePath(1);
  const std::filesystem::path folder = std::filesystem::path(any).parent_path();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const unsigned long handle = std::strtoul(entry.path().filename().c_str(), nullptr, 10);
    if (handle != 0 && CentreColour(static_cast<platform::HWND>(handle)) == 0xFF0000) return true;
  }
  return false;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine loads the system's GL driver, whose allocations the leak check at its exit would take long to
    // list; its audio goes nowhere.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    platform::SetServerStartTimeoutMs(60000);  // a loaded machine starts the engine slowly
    ASSERT_TRUE(m_library.Open());
    ASSERT_EQ(m_library.Register(), platform::S_OK);
  }
  void TearDown() override {
    for (platform::ProcessId pid : platform::TakeStartedServers()) {
      int code = 0;
      if (platform::WaitProcess(pid, 20000, &code) != platform::WaitResult::Exited) {
        platform::KillProcess(pid);
        platform::WaitProcess(pid, 10000, &code);
      }
    }
  }

  activex_test::ControlLibrary m_library;
  pomly_test::TempDir m_folder;
};

TEST_F(EndToEndTest, APageWithAFileParamShowsTheSceneAndHearsItsTrigger) {
  ASSERT_EQ(RunPomly("/RegServer"), 0);
  const std::string scene = m_folder.File("trigger.jex");
  ASSERT_TRUE(pomly_tools::TriggerScene(true, 0.05f).Build().WriteTo(scene));

  activex_test::EventSink sink;
  activex_test::Container container;
  ASSERT_EQ(container.Create(), platform::S_OK);
  activex_test::PropertyBag bag({{"File", "file://" + scene}});
  ASSERT_EQ(container.LoadBag(bag), platform::S_OK);
  ASSERT_EQ(container.Advise(sink), platform::S_OK);
  ASSERT_EQ(container.Activate({0, 0, 160, 90}), platform::S_OK);
  const platform::HWND hwnd = container.ControlWindow();
  ASSERT_NE(hwnd, 0u);

  EXPECT_TRUE(container.PumpUntil([&] { return !sink.Of(kEvent_OnPomlyTimelineTrigger).empty(); },
                                  std::chrono::seconds(60)));
  ASSERT_FALSE(sink.Of(kEvent_OnPomlyTimelineTrigger).empty());
  EXPECT_NE(sink.Of(kEvent_OnPomlyTimelineTrigger)[0].find("'Main','hit'"), std::string::npos)
      << sink.Of(kEvent_OnPomlyTimelineTrigger)[0];
  platform::VARIANT instance;
  ASSERT_EQ(container.CallByName(u"GetInstanceIDByStationAndChannel", {U4(hwnd), U4(0), U4(0)}, &instance),
            platform::S_OK);
  EXPECT_NE(instance.ulVal, 0u) << "the scene went into layer 0 of channel 0 at station = window handle";
  EXPECT_TRUE(sink.Of(kEvent_OnPomlyInit).empty());

  ASSERT_EQ(container.CallByName(u"SetWindowColor", {U4(255), U4(0), U4(0)}), platform::S_OK);
  ASSERT_EQ(container.CallByName(u"TakeOut", {U4(hwnd), U4(0), U4(0)}), platform::S_OK);
  EXPECT_TRUE(container.PumpUntil([&] { return RenderWindowIsRed(); }, std::chrono::seconds(60)));

  const auto missingReported = [&] {
    for (const std::string& error : sink.Of(kEvent_OnPomlyError)) {
      if (error.find("missing.jex") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_EQ(container.CallByName(u"Import", {U4(hwnd), Str("file://" + m_folder.File("missing.jex"))}),
            platform::S_OK);
  EXPECT_TRUE(container.PumpUntil(missingReported, std::chrono::seconds(60))) << [&] {
    std::string all;
    for (const std::string& error : sink.Of(kEvent_OnPomlyError)) all += error + "\n";
    return all;
  }();

  // On destroy the control lets its window go: another client may now register that handle.
  container.Close();
  EXPECT_FALSE(platform::IsWindow(hwnd));
  platform::CLSID clsid;
  ASSERT_EQ(platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid), platform::S_OK);
  IJEXEngineServer* engine = nullptr;
  ASSERT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                                       reinterpret_cast<void**>(&engine)),
            platform::S_OK);
  const platform::HWND other = platform::CreateWindowEx(0, "ActiveXTestSite", "", 0, 0, 0, 32, 32, 0);
  EXPECT_EQ(engine->RegisterWindow(other, 32, 32, 0), platform::S_OK);
  engine->UnregisterWindow(other);
  engine->Release();
  platform::DestroyWindow(other);
}

// The columns of the middle of the red and the green run on row y of the newest frame of any render window of
// the session; -1 each while no frame shows both.
std::pair<int, int> QuadColumns(int y) {
  const std::filesystem::path folder = std::filesystem::path(platform::WindowSurfacePath(1)).parent_path();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const unsigned long handle = std::strtoul(entry.path().filename().c_str(), nullptr, 10);
    platform::SurfaceReader reader;
    std::vector<uint32_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t frame = 0;
    if (handle == 0 || !reader.Open(static_cast<platform::HWND>(handle)) ||
        !reader.ReadFrame(&pixels, &width, &height, &frame) || y >= height) {
      continue;
    }
    const pomly_tools::PointerQuadColumns quads =
        pomly_tools::FindPointerQuads(pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width), width);
    if (quads.a >= 0 && quads.b >= 0) return {quads.a, quads.b};
  }
  return {-1, -1};
}

// The container posts the user's clicks to its own window, as a page's host hands on what it is given: they reach
// the engine's window inside the control and run the scene's scripts, whose calls reach the page in order.
TEST_F(EndToEndTest, ClicksThePagePostsToItsWindowRunTheScenesScripts) {
  ASSERT_EQ(RunPomly("/RegServer"), 0);
  const std::string scene = m_folder.File("pointer.jex");
  ASSERT_TRUE(pomly_tools::PointerScene().Build().WriteTo(scene));
  activex_test::EventSink sink;
  activex_test::Container container;
  ASSERT_EQ(container.Create(), platform::S_OK);
  activex_test::PropertyBag bag({{"File", "file://" + scene}});
  ASSERT_EQ(container.LoadBag(bag), platform::S_OK);
  ASSERT_EQ(container.Advise(sink), platform::S_OK);
  constexpr int kLeft = 20;
  constexpr int kTop = 10;
  constexpr int kRow = 60;
  ASSERT_EQ(container.Activate({kLeft, kTop, kLeft + 160, kTop + 120}), platform::S_OK);
  std::pair<int, int> quads;
  ASSERT_TRUE(container.PumpUntil(
      [&] {
        quads = QuadColumns(kRow);
        return quads.first >= 0;
      },
      std::chrono::seconds(60)));

  const platform::HWND site = container.SiteWindow();
  const auto post = [&](platform::UINT message, platform::WPARAM keys, int x) {
    platform::PostMessage(site, message, keys,
                          platform::MAKELPARAM(static_cast<uint32_t>(kLeft + x), static_cast<uint32_t>(kTop + kRow)));
    container.Pump(std::chrono::milliseconds(100));
  };
  const auto click = [&](int pressX, int releaseX) {
    post(platform::WM_MOUSEMOVE, 0, pressX);
    post(platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, pressX);
    post(platform::WM_MOUSEMOVE, platform::MK_LBUTTON, releaseX);
    post(platform::WM_LBUTTONUP, 0, releaseX);
  };
  const auto calls = [&](size_t count) {
    container.PumpUntil([&] { return sink.Of(kEvent_OnPomlyUserScript).size() >= count; }, std::chrono::seconds(30));
    container.Pump(std::chrono::milliseconds(300));  // and nothing more comes
    std::vector<std::string> seen = sink.Of(kEvent_OnPomlyUserScript);
    sink.events.clear();
    return seen;
  };
  click(quads.first, quads.first);
  EXPECT_EQ(calls(2), (std::vector<std::string>{"'Down','A'", "'Up','A'"}));
  click(4, 4);
  EXPECT_EQ(calls(1), std::vector<std::string>{});
  click(quads.first, quads.second);
  EXPECT_EQ(calls(2), (std::vector<std::string>{"'Down','A'", "'Up','A'"}));
  click(quads.second, quads.second);
  EXPECT_EQ(calls(2), (std::vector<std::string>{"'Down','B'", "'Up','B'"}));
  container.Close();
}

// A host whose page window is an X window: the scene the engine draws inside the control shows in that X window
// where the control lies, and a click of the user's on a quad there runs the quad's script, whose calls reach the
// page.
TEST_F(EndToEndTest, InAnXWindowThePageShowsTheSceneAndTheUsersClickReachesIt) {
  if (!pomly_test::XvfbServer::Installed()) {
    GTEST_SKIP() << "SKIPPED LOUDLY: " << pomly_test::XvfbServer::kProgram
                 << " is missing because scripts/install-deps could not install xvfb; the control in an X window is "
                    "not tested here";
  }
  ASSERT_EQ(RunPomly("/RegServer"), 0);
  const std::string scene = m_folder.File("pointer.jex");
  ASSERT_TRUE(pomly_tools::PointerScene().Build().WriteTo(scene));
  plugin_test::BrowserXWindow page;
  ASSERT_TRUE(page.Start(220, 160));
  activex_test::EventSink sink;
  activex_test::Container container;
  ASSERT_TRUE(container.ShowIn(page.Native(), page.Width(), page.Height()));
  ASSERT_EQ(container.Create(), platform::S_OK);
  activex_test::PropertyBag bag({{"File", "file://" + scene}});
  ASSERT_EQ(container.LoadBag(bag), platform::S_OK);
  ASSERT_EQ(container.Advise(sink), platform::S_OK);
  constexpr int kLeft = 30;
  constexpr int kTop = 20;
  constexpr int kRow = 60;
  ASSERT_EQ(container.Activate({kLeft, kTop, kLeft + 160, kTop + 120}), platform::S_OK);

  // The engine's own frame first, then the same quads in the X window, moved by the control's place.
  std::pair<int, int> drawn;
  ASSERT_TRUE(container.PumpUntil(
      [&] {
        drawn = QuadColumns(kRow);
        return drawn.first >= 0;
      },
      std::chrono::seconds(60)));
  pomly_tools::PointerQuadColumns shown;
  EXPECT_TRUE(container.PumpUntil(
      [&] {
        const std::vector<uint32_t> row = page.Row(kTop + kRow);
        shown = pomly_tools::FindPointerQuads(row.data(), static_cast<int>(row.size()));
        return shown.a >= 0 && shown.b >= 0;
      },
      std::chrono::seconds(30)))
      << "the X window shows no quads";
  EXPECT_EQ(shown.a, drawn.first + kLeft);
  EXPECT_EQ(shown.b, drawn.second + kLeft);
  const std::vector<uint32_t> pixels = page.Pixels();
  ASSERT_EQ(pixels.size(), static_cast<size_t>(page.Width() * page.Height()));
  EXPECT_EQ(pixels[static_cast<size_t>(kTop + kRow) * page.Width() + 5], 0u) << "beside the control the page is black";

  // The user's click on quad A, through the X server.
  page.MovePointer(shown.a, kTop + kRow);
  container.Pump(std::chrono::milliseconds(100));
  page.Button(1, true);
  container.Pump(std::chrono::milliseconds(100));
  page.Button(1, false);
  EXPECT_TRUE(container.PumpUntil([&] { return sink.Of(kEvent_OnPomlyUserScript).size() >= 2; },
                                  std::chrono::seconds(30)));
  EXPECT_EQ(sink.Of(kEvent_OnPomlyUserScript), (std::vector<std::string>{"'Down','A'", "'Up','A'"}));
  container.Close();
}

TEST_F(EndToEndTest, WithoutAnEngineThePageIsToldOnceAndAStrangerNamedPomlyLives) {
  // The registered engine program cannot serve (it ends at once); a program of the same name elsewhere runs on.
  const std::string served = m_folder.File("bin/Pomly");
  const std::string stranger = m_folder.File("other/Pomly");
  ASSERT_TRUE(platform::CreateDirectories(m_folder.File("bin")));
  ASSERT_TRUE(platform::CreateDirectories(m_folder.File("other")));
  ASSERT_TRUE(pomly_test::WriteFileBytes(served, pomly_test::ReadFileBytes("/bin/false")));
  ASSERT_TRUE(pomly_test::WriteFileBytes(stranger, pomly_test::ReadFileBytes("/bin/sleep")));
  ASSERT_EQ(chmod(served.c_str(), 0755), 0);
  ASSERT_EQ(chmod(stranger.c_str(), 0755), 0);
  ASSERT_TRUE(platform::RegisterComClass(EngineServerRegistration(served)));
  platform::SetServerStartTimeoutMs(1000);
  platform::ProcessId strangerPid = 0;
  ASSERT_TRUE(platform::SpawnProcess(stranger, {"30"}, &strangerPid));

  activex_test::EventSink sink;
  activex_test::Container container;
  ASSERT_EQ(container.Create(), platform::S_OK);
  ASSERT_EQ(container.Advise(sink), platform::S_OK);
  ASSERT_EQ(container.Activate({0, 0, 300, 200}), platform::S_OK);
  const platform::HWND hwnd = container.ControlWindow();
  container.Pump(std::chrono::milliseconds(50));

  EXPECT_EQ(sink.Of(kEvent_OnPomlyInit).size(), 1u);
  bool drawn = false;
  for (const platform::GdiRecord& record : platform::GdiRecordsOf(hwnd)) {
    if (record.call == platform::GdiCall::DrawText) {
      drawn = drawn || record.text == "Pomly engine is not found. Please reinstall Pomly.";
    }
  }
  EXPECT_TRUE(drawn);
  platform::VARIANT text;
  ASSERT_EQ(container.CallByName(u"GetDeviceCap", {}, &text), platform::S_OK);
  EXPECT_EQ(activex_test::Show(text), "'Error:Engine is not ready.'");
  platform::VariantClear(&text);

  int code = 0;
  EXPECT_EQ(platform::WaitProcess(strangerPid, 0, &code), platform::WaitResult::TimedOut) << "the stranger lives";
  platform::KillProcess(strangerPid);
  platform::WaitProcess(strangerPid, 10000, &code);
}

}  // namespace
