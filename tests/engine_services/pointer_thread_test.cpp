// PointerThread: one window's events in order, moves coalesced, the bound per window, processes served in turn, then
// the pages of each.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/pointer_thread.h"
#include "engine/script_runner.h"

namespace services_test {
namespace {

using Kind = JEX_PointerEvent::Kind;

const uint64_t kClient = ScriptClientOf(41, 1);

// A pointer thread whose handler writes down "<window>:<kind letter><lParam>" and stops at its first event until
// the test opens the gate, so that the test can queue behind an event under way.
class PointerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_thread = std::make_unique<PointerThread>([this](const JEX_PointerEvent& event) { Handle(event); });
    ASSERT_TRUE(m_thread->Start());
  }
  void TearDown() override {
    Open();
    m_thread.reset();
  }

  static JEX_PointerEvent Event(uint32_t window, Kind kind, uint32_t lParam = 0) {
    JEX_PointerEvent event;
    event.clientWindow = window;
    event.kind = kind;
    event.lParam = lParam;
    return event;
  }
  // The client key of a page whose process is not known: the page itself.
  static uint64_t Unknown(uint64_t page) { return ScriptClientOf(0, page); }
  // Queues a first event (of a process and page of its own) and waits until the thread holds it at the gate.
  void HoldOn(uint32_t window) {
    ASSERT_TRUE(m_thread->Queue(Unknown(999), 999, Event(window, Kind::Move, 0)));
    std::unique_lock<std::mutex> hold(m_lock);
    ASSERT_TRUE(m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_atGate; }));
  }
  void Open() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  // What ran after the held event, once everything queued has run.
  std::vector<std::string> RunRest() {
    Open();
    EXPECT_TRUE(m_thread->WaitIdle(std::chrono::seconds(10)));
    std::lock_guard<std::mutex> hold(m_lock);
    return std::vector<std::string>(m_ran.begin() + 1, m_ran.end());
  }

  std::unique_ptr<PointerThread> m_thread;

 private:
  void Handle(const JEX_PointerEvent& event) {
    static const char kLetters[] = "MdurR";
    std::unique_lock<std::mutex> hold(m_lock);
    m_ran.push_back(std::to_string(event.clientWindow) + ":" + kLetters[static_cast<int>(event.kind)] +
                    std::to_string(event.lParam));
    m_atGate = true;
    m_changed.notify_all();
    m_changed.wait(hold, [this] { return m_open; });
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_atGate = false;
  bool m_open = false;
  std::vector<std::string> m_ran;
};

// A drag (move, down, moves, up, move) comes out in its order, each run of waiting moves as its newest one.
TEST_F(PointerThreadTest, OneWindowsEventsRunInOrderWithTheirWaitingMovesCoalesced) {
  HoldOn(7);
  const JEX_PointerEvent events[] = {Event(7, Kind::Move, 1),   Event(7, Kind::Move, 2),   Event(7, Kind::LeftDown),
                                     Event(7, Kind::Move, 3),   Event(7, Kind::Move, 4),   Event(7, Kind::Move, 5),
                                     Event(7, Kind::LeftUp),    Event(7, Kind::RightDown), Event(7, Kind::RightUp),
                                     Event(7, Kind::Move, 6)};
  for (const JEX_PointerEvent& event : events) EXPECT_TRUE(m_thread->Queue(kClient, 1, event));
  EXPECT_EQ(m_thread->Waiting(), 7u);
  EXPECT_EQ(RunRest(), (std::vector<std::string>{"7:M2", "7:d0", "7:M5", "7:u0", "7:r0", "7:R0", "7:M6"}));
}

// Past the bound of a window its oldest waiting move goes; a window full of buttons refuses the new event. Another
// window keeps its own room.
TEST_F(PointerThreadTest, PastItsBoundAWindowLosesItsOldestMoveElseTheNewEvent) {
  HoldOn(7);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(m_thread->Queue(kClient, 1, Event(7, Kind::Move, 100 + i)));
    EXPECT_TRUE(m_thread->Queue(kClient, 1, Event(7, Kind::LeftDown, i)));
  }
  EXPECT_TRUE(m_thread->Queue(kClient, 1, Event(7, Kind::LeftUp, 50))) << "the oldest move makes room";
  for (uint32_t i = 0; i < 7; ++i) EXPECT_TRUE(m_thread->Queue(kClient, 1, Event(7, Kind::LeftUp, 51 + i)));
  EXPECT_FALSE(m_thread->Queue(kClient, 1, Event(7, Kind::LeftUp, 99))) << "sixteen buttons wait";
  EXPECT_FALSE(m_thread->Queue(kClient, 1, Event(7, Kind::Move, 99)));
  EXPECT_TRUE(m_thread->Queue(kClient, 1, Event(8, Kind::LeftDown, 1))) << "another window's room is its own";
  std::vector<std::string> expected = {"7:d0", "8:d1"};
  for (uint32_t i = 1; i < 8; ++i) expected.push_back("7:d" + std::to_string(i));
  for (uint32_t i = 0; i < 8; ++i) expected.push_back("7:u" + std::to_string(50 + i));
  EXPECT_EQ(RunRest(), expected) << "no move is left, every button is";
}

// Processes take turns, one event each; inside a process's turns its pages take turns, and inside a page's its
// windows. Each window's events keep their order.
TEST_F(PointerThreadTest, ProcessesAreServedInTurnThenTheirPagesThenThePagesWindows) {
  HoldOn(7);
  const uint64_t many = ScriptClientOf(41, 1);
  const uint64_t one = ScriptClientOf(42, 3);
  const struct {
    uint64_t client;
    uint64_t page;
    uint32_t window;
    uint32_t events;
  } queued[] = {{many, 1, 10, 2}, {many, 1, 11, 2}, {many, 2, 12, 2}, {one, 3, 20, 3}};
  for (const auto& q : queued) {
    for (uint32_t i = 0; i < q.events; ++i) {
      EXPECT_TRUE(m_thread->Queue(q.client, q.page, Event(q.window, Kind::LeftDown, i)));
    }
  }
  EXPECT_EQ(RunRest(), (std::vector<std::string>{"10:d0", "20:d0", "12:d0", "20:d1", "11:d0", "20:d2", "12:d1",
                                                 "10:d1", "11:d1"}));
}

// However many pages and events one process has waiting, another process's event runs within the first two turns.
TEST_F(PointerThreadTest, AProcessOfManyPagesHoldsBackAnotherProcessByOneEventAtMost) {
  HoldOn(7);
  const uint64_t browser = ScriptClientOf(41, 1);
  for (uint32_t page = 1; page <= 200; ++page) {
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(m_thread->Queue(browser, page, Event(1000 + page, Kind::LeftDown, i)));
    }
  }
  EXPECT_TRUE(m_thread->Queue(ScriptClientOf(42, 500), 500, Event(20, Kind::LeftDown, 0)));
  const std::vector<std::string> ran = RunRest();
  ASSERT_EQ(ran.size(), 601u);
  EXPECT_EQ(ran[1], "20:d0");
  for (uint32_t page = 1; page <= 200; ++page) {
    const std::string window = std::to_string(1000 + page) + ":d";
    std::vector<std::string> own;
    for (const std::string& entry : ran) {
      if (entry.rfind(window, 0) == 0) own.push_back(entry);
    }
    ASSERT_EQ(own, (std::vector<std::string>{window + "0", window + "1", window + "2"}));
  }
}

// A page whose process is not known (a connection without a peer process, a window bound outside a client's call)
// takes turns as a process of its own, beside the pages of a known process, which share theirs.
TEST_F(PointerThreadTest, APageOfNoKnownProcessIsAProcessOfItsOwn) {
  HoldOn(7);
  const uint64_t windowPage = ScriptPageOf(0, 20);
  const uint64_t known = ScriptClientOf(77, 4);
  for (uint32_t window = 10; window < 13; ++window) {
    for (uint32_t i = 0; i < 2; ++i) EXPECT_TRUE(m_thread->Queue(Unknown(1), 1, Event(window, Kind::LeftDown, i)));
  }
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(m_thread->Queue(Unknown(windowPage), windowPage, Event(20, Kind::LeftDown, i)));
    EXPECT_TRUE(m_thread->Queue(known, 4, Event(40, Kind::LeftDown, i)));
    EXPECT_TRUE(m_thread->Queue(known, 5, Event(50, Kind::LeftDown, i)));
  }
  EXPECT_EQ(RunRest(), (std::vector<std::string>{"10:d0", "20:d0", "40:d0", "11:d0", "20:d1", "50:d0", "12:d0",
                                                 "40:d1", "10:d1", "50:d1", "11:d1", "12:d1"}));
}

// A window's waiting events go with the window; the same handle registered again starts a queue of its own.
TEST_F(PointerThreadTest, AWindowsEventsGoWithIt) {
  HoldOn(7);
  EXPECT_TRUE(m_thread->Queue(kClient, 1, Event(9, Kind::LeftDown, 1)));
  EXPECT_TRUE(m_thread->Queue(kClient, 1, Event(9, Kind::LeftUp, 1)));
  m_thread->ForgetWindow(9);
  EXPECT_EQ(m_thread->Waiting(), 0u);
  EXPECT_TRUE(m_thread->Queue(kClient, 1, Event(9, Kind::LeftDown, 2)));
  EXPECT_EQ(RunRest(), (std::vector<std::string>{"9:d2"}));

  m_thread->Stop();
  EXPECT_FALSE(m_thread->Queue(kClient, 1, Event(9, Kind::LeftDown, 3))) << "a stopped thread takes nothing";
}

}  // namespace
}  // namespace services_test
