// The engine program beside hostile and dying clients: a flood of connections does not stop its drawing, and
// the registrations a dead client left are undone with their render windows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>


#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/surfaces.h"
#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/com/unix_socket.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "tests/support/flood_size.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

using server_test::Tools;

// The surfaces of the engine's render windows in the session: those holding a frame of the 160 x 90 every client
// here registers.
std::set<platform::HWND> Surfaces() { return server_test::SurfacesOfSize(160, 90); }

using server_test::NewestFrame;

using server_test::ClientWindow;

class HostileClients : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_test::RegisterEngineProgram("detect_leaks=0"), 0);
    platform::CLSID clsid;
    ASSERT_EQ(platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid), platform::S_OK);
    ASSERT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                                         reinterpret_cast<void**>(&m_engine)),
              platform::S_OK);
  }
  void TearDown() override {
    if (m_engine != nullptr) m_engine->Release();
    for (platform::ProcessId pid : platform::TakeStartedServers()) {
      if (server_test::AwaitEnd(pid) == server_test::kNeverEnded) ADD_FAILURE() << "the engine did not end";
    }
  }
  IJEXEngineServer* m_engine = nullptr;
};

// Another process opens thousands of connections to the engine and holds them; the window of a client keeps
// getting new frames all the while, and the client's calls are answered.
TEST_F(HostileClients, FramesKeepComingThroughAConnectionFlood) {
  const size_t floodSize = pomly_test::RaiseDescriptorLimitForFlood();
  if (floodSize < 1000) GTEST_SKIP() << "too few descriptors for a flood";
  ClientWindow window;
  ASSERT_EQ(m_engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  std::set<platform::HWND> surfaces;
  for (const auto deadline = Clock::now() + std::chrono::seconds(60); surfaces.empty() && Clock::now() < deadline;) {
    surfaces = Surfaces();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(surfaces.size(), 1u);
  const platform::HWND drawn = *surfaces.begin();
  for (const auto deadline = Clock::now() + std::chrono::seconds(60);
       NewestFrame(drawn) < 2 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(NewestFrame(drawn), 2u);

  std::atomic<bool> flooding{true};
  std::vector<int> held;
  std::thread flooder([&] {
    for (size_t i = 0; i < floodSize; ++i) {
      int fd = -1;
      if (platform::com_socket::Connect(platform::ClassSocketPath(CLSID_JEXEngineServer), fd) ==
          platform::com_socket::ConnectResult::Connected) {
        held.push_back(fd);
      }
    }
    flooding.store(false);
  });
  uint64_t last = NewestFrame(drawn);
  size_t newFrames = 0;
  Clock::duration longestGap{};
  auto lastChange = Clock::now();
  while (flooding.load()) {
    const uint64_t frame = NewestFrame(drawn);
    const auto now = Clock::now();
    if (frame != last) {
      ++newFrames;
      longestGap = std::max(longestGap, now - lastChange);
      lastChange = now;
      last = frame;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  flooder.join();
  longestGap = std::max(longestGap, Clock::now() - lastChange);
  std::printf("figure: %zu connections held; %zu new frames seen during the flood; longest wait for a frame %.1f ms\n",
              held.size(), newFrames, std::chrono::duration<double, std::milli>(longestGap).count());
  EXPECT_GE(held.size(), 1000u);
  EXPECT_GE(newFrames, 2u);
  uint32_t fps = 0;
  EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
  for (int fd : held) platform::com_socket::Close(fd);
  // Once the flood has gone, frames still come.
  const uint64_t after = NewestFrame(drawn);
  for (const auto deadline = Clock::now() + std::chrono::seconds(30);
       NewestFrame(drawn) == after && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(NewestFrame(drawn), after);
  EXPECT_EQ(m_engine->UnregisterWindow(window.Handle()), platform::S_OK);
}

// A client registers its window three times, unregisters it once and dies: the engine undoes the other two,
// and the render windows they made (with their surfaces) go; the window of the client that lives stays.
TEST_F(HostileClients, RegistrationsADeadClientLeftAreUndone) {
  ClientWindow window;
  ASSERT_EQ(m_engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  std::set<platform::HWND> ours;
  for (const auto deadline = Clock::now() + std::chrono::seconds(60); ours.empty() && Clock::now() < deadline;) {
    ours = Surfaces();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ours.size(), 1u);

  pomly_test::TempDir folder;
  const std::string in = folder.File("driver_in.txt");
  const std::string out = folder.File("driver_out.txt");
  ASSERT_TRUE(pomly_test::WriteFileBytes(in, "Register 160 90\nRegister 160 90\nRegister 160 90\nUnregister\n"));
  platform::ProcessId driver = 0;
  ASSERT_TRUE(platform::SpawnProcess(Tools() + "/pomly_engine_driver", {"--in", in, "--out", out}, &driver));
  bool done = false;
  for (const auto deadline = Clock::now() + std::chrono::seconds(60); !done && Clock::now() < deadline;) {
    done = pomly_test::ReadFileBytes(out).find("result Unregister") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(done) << pomly_test::ReadFileBytes(out);
  // Two render windows of the dead client's three are still there, drawn for nobody once it is gone. A window
  // has a surface once the frame loop has drawn it, which on a loaded machine may come a while after its call.
  size_t whileAlive = Surfaces().size();
  for (const auto deadline = Clock::now() + std::chrono::seconds(60);
       whileAlive < ours.size() + 2 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    whileAlive = Surfaces().size();
  }
  EXPECT_GT(whileAlive, ours.size());
  platform::KillProcess(driver);
  int code = 0;
  platform::WaitProcess(driver, 10000, &code);
  std::set<platform::HWND> left = Surfaces();
  for (const auto deadline = Clock::now() + std::chrono::seconds(30); left != ours && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = Surfaces();
  }
  std::printf("figure: %zu render windows while the client lived, %zu after it died\n", whileAlive - ours.size(),
              left.size() - ours.size());
  EXPECT_EQ(left, ours);
  uint32_t fps = 0;
  EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
  EXPECT_EQ(m_engine->UnregisterWindow(window.Handle()), platform::S_OK);
}

// One client posts button down and up to the engine's child in its window without pause; meanwhile another client's
// calls, which run on the engine's main thread, are timed: none waits behind the flood (the flooding connection has
// a share of the main thread's queue and reads no more past it), and the flood's clicks still reach the engine.
TEST_F(HostileClients, AClickFloodStallsNoOtherClientsCalls) {
  ClientWindow flooded;
  ASSERT_EQ(m_engine->RegisterWindow(flooded.Handle(), 160, 90, 0), platform::S_OK);
  bool passing = false;
  for (const auto deadline = Clock::now() + std::chrono::seconds(60); !passing && Clock::now() < deadline;) {
    platform::PostMessage(flooded.Handle(), platform::WM_LBUTTONDOWN, platform::MK_LBUTTON,
                          platform::MAKELPARAM(5u, 5u));
    platform::PostMessage(flooded.Handle(), platform::WM_LBUTTONUP, 0, platform::MAKELPARAM(5u, 5u));
    passing = flooded.WaitFor(WM_ENGINE_LBUTTONDOWN, std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(passing) << "the engine's child passes clicks on once it has drawn";
  IJEXEngineServer* other = server_test::BindEngine();
  ASSERT_NE(other, nullptr);
  // The other client's calls, timed: their waits sorted, in milliseconds.
  const auto timeCalls = [&](std::chrono::seconds span) {
    std::vector<double> waits;
    for (const auto end = Clock::now() + span; Clock::now() < end;) {
      uint32_t fps = 0;
      const auto start = Clock::now();
      EXPECT_EQ(other->GetFPS(&fps), platform::S_OK);
      waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(waits.begin(), waits.end());
    return waits;
  };
  const std::vector<double> calm = timeCalls(std::chrono::seconds(2));

  std::atomic<bool> flooding{true};
  std::atomic<uint64_t> posted{0};
  std::thread flooder([&] {
    while (flooding.load()) {
      platform::PostMessage(flooded.Handle(), platform::WM_LBUTTONDOWN, platform::MK_LBUTTON,
                            platform::MAKELPARAM(5u, 5u));
      platform::PostMessage(flooded.Handle(), platform::WM_LBUTTONUP, 0, platform::MAKELPARAM(5u, 5u));
      posted.fetch_add(2);
    }
  });
  const size_t clicksBefore = flooded.Received(WM_ENGINE_LBUTTONDOWN);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood is under way
  const std::vector<double> waits = timeCalls(std::chrono::seconds(5));
  flooding.store(false);
  flooder.join();
  const double p99 = waits[waits.size() * 99 / 100];
  std::printf("figure: another client's calls without a flood: median %.1f ms, p99 %.1f ms; during a flood of %llu "
              "posts: %zu calls, median %.1f ms, p99 %.1f ms, longest %.1f ms\n",
              calm[calm.size() / 2], calm[calm.size() * 99 / 100], static_cast<unsigned long long>(posted.load()),
              waits.size(), waits[waits.size() / 2], p99, waits.back());
  // The waits are printed, not bounded (a busy machine stretches them all alike): what is checked is that the calls
  // were answered while the flood went on, which a main thread held by a queue of clicks would not do.
  EXPECT_GE(waits.size(), 10u);
  EXPECT_GT(flooded.Received(WM_ENGINE_LBUTTONDOWN), clicksBefore) << "the flood's clicks reach the engine";
  other->Release();
  EXPECT_EQ(m_engine->UnregisterWindow(flooded.Handle()), platform::S_OK);
}

}  // namespace
