// The engine's child windows inside one client window, across many engines: each engine that ends (let go by the
// client, or killed under it) takes its child's place with it, so the pointer reaches the parent again, and the
// child of the newest engine, however many went before.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "interfaces/engine_messages.h"
#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_program.h"

namespace {

using Clock = std::chrono::steady_clock;
using server_test::ClientWindow;

class EngineChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_test::RegisterEngineProgram("detect_leaks=0"), 0);
  }
  void TearDown() override {
    for (platform::ProcessId pid : platform::TakeStartedServers()) EndEngine(pid);
  }
  static void EndEngine(platform::ProcessId pid) {
    int code = 0;
    platform::KillProcess(pid);
    platform::WaitProcess(pid, 10000, &code);
  }
  // Clicks into the parent, one click each 200 ms, until a new message of the kind says where a click went (the
  // engine's child passes it on once it has drawn); false when none came within the bound. Each click waits for
  // a new message, not for one an earlier round left, so clicks never pile up in the queues.
  static bool ClickReaches(ClientWindow& parent, uint32_t message) {
    const size_t before = parent.Received(message);
    for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      platform::PostMessage(parent.Handle(), platform::WM_LBUTTONDOWN, platform::MK_LBUTTON,
                            platform::MAKELPARAM(20u, 20u));
      platform::PostMessage(parent.Handle(), platform::WM_LBUTTONUP, 0, platform::MAKELPARAM(20u, 20u));
      if (parent.WaitForMore(message, before, std::chrono::milliseconds(200))) return true;
    }
    return false;
  }
};

TEST_F(EngineChildren, ThePointerReachesTheParentAfterEachEngineAndTheNewestEnginesChild) {
  ClientWindow parent;
  for (int round = 0; round < 20; ++round) {
    IJEXEngineServer* engine = server_test::BindEngine();
    ASSERT_NE(engine, nullptr) << round;
    ASSERT_EQ(engine->RegisterWindow(parent.Handle(), 160, 90, 0), platform::S_OK) << round;
    ASSERT_TRUE(ClickReaches(parent, WM_ENGINE_LBUTTONDOWN)) << "the child of engine " << round;
    const std::vector<platform::ProcessId> started = platform::TakeStartedServers();
    ASSERT_EQ(started.size(), 1u);
    // Let go by its client without unregistering, or killed while the client holds it.
    if (round % 2 == 0) {
      engine->Release();
      EndEngine(started[0]);
    } else {
      EndEngine(started[0]);
      engine->Release();
    }
    ASSERT_TRUE(ClickReaches(parent, platform::WM_LBUTTONDOWN)) << "the parent after engine " << round;
  }
}

}  // namespace
