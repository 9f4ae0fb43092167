// Render windows removed by a client thread while the engine thread draws them: the back-end's objects go on the
// engine thread, without a failed release in the log, and the client's child window goes with the removal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/data_directory.h"
#include "platform/window.h"
#include "tests/render_engine/engine_host.h"
#include "tests/support/temp_dir.h"

namespace {

class WindowRelease : public ::testing::TestWithParam<bool> {};

TEST_P(WindowRelease, WindowsRemovedFromAClientThreadAreReleasedOnTheEngineThread) {
  setenv("ALSOFT_DRIVERS", "null", 0);
  pomly_test::EngineHostOptions options;
  options.width = 64;
  options.height = 36;
  options.direct3d = GetParam();
  pomly_test::EngineHost host(options);
  ASSERT_TRUE(host.Ready()) << host.Error();
  if (GetParam() && host.BackEnd() != "d3d") GTEST_SKIP() << "USEDIRECTX 1 does not make the Direct3D back-end";
  JEX_Engine& engine = host.Engine();
  // The log file is the process's: only what this test adds to it counts.
  const std::string logPath = DataDirectory() + "pomly_log.log";
  const size_t logStart = pomly_test::ReadFileBytes(logPath).size();
  host.Frame(0.0);

  // The client thread makes its windows and registers two of them, then removes them once the engine thread has
  // drawn them; the removals return at once and the engine thread releases the windows in its next frame.
  constexpr int kWindows = 2;
  std::atomic<int> stage{0};
  platform::HWND clients[kWindows] = {};
  platform::HWND children[kWindows] = {};
  std::thread client([&] {
    platform::WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = platform::DefWindowProc;
    windowClass.lpszClassName = "ReleaseTestClient";
    platform::RegisterClassEx(windowClass);
    for (int i = 0; i < kWindows; ++i) {
      clients[i] = platform::CreateWindowEx(0, "ReleaseTestClient", "client", 0, 0, 0, 48, 27, 0);
      children[i] = platform::CreateWindowEx(0, "ReleaseTestClient", "child", platform::WS_CHILD, 0, 0, 48, 27,
                                             clients[i]);
      engine.CreateRenderWindow(clients[i], children[i], 48, 27, 0, false);
    }
    stage.store(1);
    while (stage.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < kWindows; ++i) engine.RemoveRenderWindow(clients[i]);
    for (platform::HWND window : clients) platform::DestroyWindow(window);
    stage.store(3);
  });
  while (stage.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The frame loop makes a few windows a frame: one frame for each is plenty.
  for (int i = 0; i < kWindows; ++i) host.Frame(1.0 / 60.0);
  for (platform::HWND window : clients) {
    JEX_RenderWindow* drawn = engine.FindRenderWindow(window);
    ASSERT_NE(drawn, nullptr);
    EXPECT_TRUE(drawn->flags.Has(kWindowBackEndReady)) << "the engine thread made the window's graphics";
  }
  stage.store(2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (stage.load() != 3 && std::chrono::steady_clock::now() < deadline) host.Frame(1.0 / 60.0);
  client.join();
  ASSERT_EQ(stage.load(), 3) << "the removals did not finish";

  EXPECT_EQ(engine.RenderWindowCount(), 1u) << "only the host's own window is left";
  host.Frame(1.0 / 60.0);
  EXPECT_EQ(engine.RemovedWindowCount(), 0u) << "the next frame released the removed windows";
  for (platform::HWND child : children) EXPECT_FALSE(platform::IsWindow(child)) << "child window " << child;
  const std::string log = pomly_test::ReadFileBytes(logPath).substr(logStart);
  EXPECT_EQ(log.find("[0603]"), std::string::npos) << log;
  // The host's window still draws after the others went.
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
  EXPECT_TRUE(host.ReadPicture(&pixels, &width, &height));
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, WindowRelease, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "D3D" : "GL"; });

}  // namespace
