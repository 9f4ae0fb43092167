// The engine program under clients that come and go, once per drawing back-end: each client binds, registers a
// window, shows a scene and goes (half of them unregistering first, half leaving that to their connection's end).
// The engine's resident memory after the first five clients stays within a tenth of what it was then.
// POMLY_CLIENT_CYCLES sets the number of clients (CI runs fewer than a run by hand; the check is the same).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/text_convert.h"
#include "interfaces/engine_messages.h"
#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/process.h"
#include "platform/window.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace {

using server_test::Tools;

int Cycles() {
  const char* text = std::getenv("POMLY_CLIENT_CYCLES");
  const int cycles = text != nullptr ? std::atoi(text) : 0;
  return cycles > 5 ? cycles : 20;
}


class ClientCyclesTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    // A freed block must be given back for reuse at once: the sanitizer's quarantine would look like growth.
    ASSERT_EQ(server_test::RegisterEngineProgram(
                  "detect_leaks=1:quarantine_size_mb=0:thread_local_quarantine_size_kb=0", 30000),
              0);
    ASSERT_TRUE(RegistryWriteDword("USEDIRECTX", GetParam()));
  }
};

// One client: its own window and connection, a scene shown until its director has run, then gone.
void RunClient(const std::string& scene, bool unregister) {
  server_test::ClientWindow window;
  IJEXEngineServer* engine = server_test::TryBindEngine();
  ASSERT_NE(engine, nullptr);
  const platform::HWND hwnd = window.Handle();
  ASSERT_EQ(engine->RegisterWindow(hwnd, 160, 90, 0), platform::S_OK);
  ASSERT_EQ(engine->CreateViewport(hwnd, 1), platform::S_OK);
  ASSERT_EQ(engine->SetViewportStationAndChannel(hwnd, 0, 9, 9), platform::S_OK);
  ASSERT_EQ(engine->CommitViewportChanges(hwnd), platform::S_OK);
  const server_test::Text url(Utf8ToWide("file://" + scene));
  uint32_t sceneId = 0;
  uint32_t instance = 0;
  ASSERT_EQ(engine->Import(hwnd, 1, 9, url, &sceneId), platform::S_OK);
  const server_test::Text name(u"shown");
  ASSERT_EQ(engine->Load(hwnd, 1, 9, sceneId, name, &instance), platform::S_OK);
  ASSERT_EQ(engine->SceneTakeIn(hwnd, 1, 9, 9, 0, instance), platform::S_OK);
  const server_test::Text director(u"Main");
  ASSERT_EQ(engine->StartDirector(hwnd, 1, instance, director), platform::S_OK);
  EXPECT_TRUE(window.WaitFor(WM_ENGINE_TIMELINETRIGGER, std::chrono::seconds(60)));
  if (unregister) {
    EXPECT_EQ(engine->UnregisterWindow(hwnd), platform::S_OK);
  }
  engine->Release();
}

TEST_P(ClientCyclesTest, ResidentMemoryStaysFlatAsClientsComeAndGo) {
  pomly_test::TempDir folder;
  const std::string scene = folder.File("cycle.jex");
  ASSERT_TRUE(pomly_tools::TriggerScene(false, 0.02f).Build().WriteTo(scene));
  // The anchor keeps the engine program alive between clients.
  IJEXEngineServer* anchor = server_test::TryBindEngine();
  ASSERT_NE(anchor, nullptr);
  const std::vector<platform::ProcessId> started = platform::TakeStartedServers();
  ASSERT_EQ(started.size(), 1u);
  const platform::ProcessId pid = started[0];

  const int cycles = Cycles();
  std::vector<uint64_t> resident;
  for (int cycle = 0; cycle < cycles && !HasFatalFailure(); ++cycle) {
    RunClient(scene, cycle % 2 == 0);
    uint32_t fps = 0;
    anchor->GetFPS(&fps);  // a round trip: the closed connection's clean-up, queued before it, has run
    resident.push_back(server_test::ResidentKiB(pid));
  }
  anchor->Release();
  const int code = server_test::AwaitEnd(pid);
  EXPECT_EQ(code, 0) << "the engine program ended badly (a leak at exit makes it non-zero)";
  ASSERT_EQ(resident.size(), static_cast<size_t>(cycles));

  std::string figures;
  for (size_t i = 0; i < resident.size(); ++i) figures += (i ? " " : "") + std::to_string(resident[i] / 1024);
  std::printf("USEDIRECTX %u resident MiB after each client: %s\n", GetParam(), figures.c_str());
  const uint64_t base = resident[4];
  const uint64_t highest = *std::max_element(resident.begin() + 5, resident.end());
  EXPECT_LE(highest, base + base / 10) << "resident KiB after client 5: " << base << ", highest later: " << highest
                                        << " (MiB per client: " << figures << ")";
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ClientCyclesTest, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return info.param == 1 ? std::string("Direct3D") : std::string("OpenGL");
                         });

}  // namespace
