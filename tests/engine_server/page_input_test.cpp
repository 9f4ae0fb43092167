// The engine program under a click flood from one page: another page of the same process and a page of another
// process are answered, their clicks and their calls, while the flood goes on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_driver.h"
#include "tests/engine_server/engine_program.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace server_test;

class PageInput : public server_test::OneEngineTest {
 protected:
  void SetUp() override { StartEngine("detect_leaks=0"); }
  void TearDown() override { EndEngine(); }
};

void Click(platform::HWND window) {
  platform::PostMessage(window, platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, platform::MAKELPARAM(5u, 5u));
  platform::PostMessage(window, platform::WM_LBUTTONUP, 0, platform::MAKELPARAM(5u, 5u));
}

// Clicks into the window until the engine's child in it passes a click on (once it has drawn).
bool ClicksPass(ClientWindow& window) {
  for (const auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
    Click(window.Handle());
    if (window.WaitFor(WM_ENGINE_LBUTTONDOWN, std::chrono::milliseconds(100))) return true;
  }
  return false;
}

std::string MedianAndLongest(std::vector<double> waits) {
  if (waits.empty()) return "none";
  std::sort(waits.begin(), waits.end());
  char text[64];
  std::snprintf(text, sizeof(text), "median %.1f ms, longest %.1f ms", waits[waits.size() / 2], waits.back());
  return text;
}

// One page posts clicks without pause. Meanwhile a second page of this process clicks into its own window and
// calls, each click waited for until the engine answers it, and a page of another process makes calls: every
// click is answered and every call succeeds. The waits are printed, not bounded: a busy machine may stretch them.
TEST_F(PageInput, AClickFloodOfOnePageLeavesThePagesOfItsProcessAndOthersAnswered) {
  ClientWindow flooded;
  ASSERT_EQ(m_engine->RegisterWindow(flooded.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_TRUE(ClicksPass(flooded));
  IJEXEngineServer* page = BindEngine();
  ASSERT_NE(page, nullptr);
  ClientWindow mine;
  ASSERT_EQ(page->RegisterWindow(mine.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_TRUE(ClicksPass(mine));
  Driver other({"Register 160 90"});
  ASSERT_EQ(other.Results(1), std::vector<std::string>{"Register 0x00000000"});

  std::atomic<bool> flooding{true};
  std::atomic<uint64_t> posted{0};
  std::thread flooder([&] {
    while (flooding.load()) {
      Click(flooded.Handle());
      posted.fetch_add(2);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood is under way
  other.Append("Fps 200");
  std::vector<double> clicks;
  std::vector<double> calls;
  size_t unanswered = 0;
  for (int i = 0; i < 30; ++i) {
    const size_t before = mine.Received(WM_ENGINE_LBUTTONDOWN);
    auto start = Clock::now();
    Click(mine.Handle());
    const bool answered = WaitUntil([&] { return mine.Received(WM_ENGINE_LBUTTONDOWN) > before; },
                                    std::chrono::seconds(30));
    if (answered) {
      clicks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } else {
      ++unanswered;
    }
    start = Clock::now();
    uint32_t fps = 0;
    EXPECT_EQ(page->GetFPS(&fps), platform::S_OK);
    calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const bool otherDone = WaitUntil([&] { return !other.Answer("Fps").empty(); }, std::chrono::seconds(120));
  flooding.store(false);
  flooder.join();
  std::printf("figure: during a flood of %llu posts from one page: the same process's other page's clicks %s, "
              "its calls %s; another process's calls (median, longest in ms) %s\n",
              static_cast<unsigned long long>(posted.load()), MedianAndLongest(clicks).c_str(),
              MedianAndLongest(calls).c_str(), other.Answer("Fps").c_str());
  EXPECT_EQ(unanswered, 0u) << "every click of the other page is answered during the flood";
  EXPECT_TRUE(otherDone);
  EXPECT_EQ(other.Results(2).back(), "Fps 0x00000000");
  other.Quit();
  EXPECT_EQ(page->UnregisterWindow(mine.Handle()), platform::S_OK);
  page->Release();
  EXPECT_EQ(m_engine->UnregisterWindow(flooded.Handle()), platform::S_OK);
}

}  // namespace
