// One process's pages on one channel setting its variables in a loop, through their own calls and through a scene's
// script: another process's calls are answered meanwhile, with 100, 1,000 and 3,000 windows on the channel (16 of
// them a connection), and the engine stays one process. The calls' times are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/text_convert.h"
#include "interfaces/engine_server.h"
#include "platform/process.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace {

using Clock = std::chrono::steady_clock;
using server_test::ClientWindow;
using server_test::WaitUntil;

// A station nobody logged in to, far from the window handles the tests are given.
constexpr uint32_t kStation = 4000000011u;
constexpr uint32_t kChannel = 1;
constexpr int kWindowsPerConnection = 16;

// One interactive quad that fills the view; each pointer move runs a handler that sets a 2 KB variable until its
// time is up.
pomly_tools::SceneFileBuilder LoopingScene() {
  using T = JEX_TokenType;
  pomly_tools::SceneComposer composer;
  pomly_tools::CameraSpec camera;
  camera.position = {0.0f, 0.0f, 10.0f};
  const int32_t cameraId = composer.Camera(camera);
  composer.ActiveCameraIndex(0);
  const int32_t quad = composer.Quad(40.0f, 40.0f);
  const std::string script = "function OnMouseMove(n) local v = ('s'):rep(2047) local i = 0 "
                             "while true do i = i + 1 pomly_setVariable('script', v) end end";
  composer.Container({11, 0, 0, {}, 0},
                     {{T::GEOMETRY_FGL, quad}, {T::INTERACTIVE_FUNCTION, composer.Interactive("A", script)}});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, cameraId, composer.Director({}));
}

class ChannelFanout : public server_test::OneEngineTest {
 protected:
  void SetUp() override { StartEngine("detect_leaks=0"); }
  void TearDown() override {
    if (m_engine != nullptr) {
      EXPECT_EQ(EndEngine(), 0);
    }
  }

  // The value of the variable as another process reads it, or "<failed>".
  std::string Read(const char16_t* name, double* ms = nullptr) {
    const server_test::Text text(name);
    platform::BSTR value = nullptr;
    const auto start = Clock::now();
    const platform::HRESULT hr = m_engine->GetVariable(kStation, kChannel, text, &value);
    if (ms != nullptr) *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::string answer = server_test::Take(value);
    return hr == platform::S_OK ? answer : "<failed>";
  }

  // `windows` windows of a client process on the channel, its pages setting the variable `name` in a loop in
  // `mode`; the test's own page, a window on another channel of the station, reads the variable every 5 ms for 5 s
  // once the loop has begun. Prints the calls' median and longest; every call must be answered, and the engine must
  // still be the one process that started.
  void RunCase(int windows, const char* mode, const char16_t* name) {
    SCOPED_TRACE(std::to_string(windows) + " windows, " + mode);
    pomly_test::TempDir folder;
    const std::string scene = folder.File("looping.jex");
    ASSERT_TRUE(LoopingScene().Build().WriteTo(scene));
    const std::string said = folder.File("client");
    platform::ProcessId client = 0;
    const int connections = (windows + kWindowsPerConnection - 1) / kWindowsPerConnection;
    const auto started = Clock::now();
    ASSERT_TRUE(platform::SpawnProcess(server_test::Tools() + "/pomly_engine_channel_client",
                                       {std::to_string(connections), std::to_string(kWindowsPerConnection),
                                        std::to_string(kStation), std::to_string(kChannel), mode, scene, said},
                                       &client));
    struct Ender {
      platform::ProcessId pid;
      ~Ender() {
        int code = 0;
        platform::KillProcess(pid);
        platform::WaitProcess(pid, 30000, &code);
      }
    } ender{client};
    std::string ready;
    ASSERT_TRUE(
        WaitUntil([&] { return !(ready = pomly_test::ReadFileBytes(said)).empty(); }, std::chrono::seconds(900)));
    ASSERT_EQ(ready, "ready 0\n");
    const double setUp = std::chrono::duration<double>(Clock::now() - started).count();
    // The loop has begun once the variable has a value (a script's runs begin with the first move its window takes).
    ASSERT_TRUE(WaitUntil([&] { return Read(name).size() == 2047; }, std::chrono::seconds(300)));

    std::vector<double> times;
    size_t failed = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      double ms = 0;
      if (Read(name, &ms) == "<failed>") ++failed;
      times.push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(times.begin(), times.end());
    std::printf("figure: %d windows of one process (%d connections) on one channel set in a loop by %s "
                "(set up in %.0f s): another process's GetVariable %zu answered, median %.1f ms, maximum %.1f ms\n",
                windows, connections, mode, setUp, times.size(), times[times.size() / 2], times.back());
    EXPECT_EQ(failed, 0u);
    EXPECT_GT(times.size(), 1u);
    EXPECT_EQ(server_test::ServingEngine(), m_pid) << "the engine that started still serves";
    EXPECT_TRUE(platform::TakeStartedServers().empty()) << "no second engine started";
  }

  void RunTable(const std::vector<int>& windowCounts) {
    // The test's own page shows the station on another channel: it may read the channel's variables, and is
    // sent none of its changes.
    ClientWindow own;
    ASSERT_EQ(m_engine->RegisterWindow(own.Handle(), 8, 8, 0), platform::S_OK);
    ASSERT_EQ(m_engine->CreateViewport(own.Handle(), 1), platform::S_OK);
    ASSERT_EQ(m_engine->SetViewportStationAndChannel(own.Handle(), 0, kStation, kChannel + 1), platform::S_OK);
    ASSERT_EQ(m_engine->CommitViewportChanges(own.Handle()), platform::S_OK);
    for (const int windows : windowCounts) {
      RunCase(windows, "page", u"loop");
      RunCase(windows, "script", u"script");
    }
  }
};

TEST_F(ChannelFanout, AnotherProcessIsAnsweredWhileAHundredAndAThousandWindowsOfOneProcessSetVariables) {
  RunTable({100, 1000});
}

TEST_F(ChannelFanout, AnotherProcessIsAnsweredWhileThreeThousandWindowsOfOneProcessSetVariables) {
  RunTable({3000});
}

}  // namespace
