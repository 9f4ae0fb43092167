// Pipes keyed by window and number: ids that meet keep their pipes apart, no client's pipe is the engine's pipe 0,
// and a pipe's bookkeeping is bounded per connection and in all, and given back when it is idle and empty, when its
// window goes and when its connection goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "server/command_builders.h"
#include "server/command_pipeline.h"
#include "tests/support/pipe_ids.h"

namespace pomly::server {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kWindow = 0x00400017;
constexpr uint32_t kOtherWindow = 0x00600021;
constexpr uint64_t kPage = 31;

class PipeKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandPipelineHooks hooks;
    hooks.tick = [this] { return m_tick.load(); };
    m_pipeline = std::make_unique<CommandPipeline>(std::move(hooks));
    auto run = [this](CommandRecord& record) {
      if (record.type == JEX_COMMAND_WAIT) return;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ran.push_back(record.text1 + ":" + std::to_string(record.sequenceNumber));
      }
      m_changed.notify_all();
    };
    m_pipeline->Start(run, run);
  }
  void TearDown() override { m_pipeline->Stop(); }

  // Queues a START of director `name` (or a WAIT of `seconds`) on the pipe for the connection `owner`.
  bool Queue(const PipeKey& pipe, const std::string& name, uint64_t owner = kPage) {
    CommandArgs args;
    args.text1 = name;
    auto record = MakeCommand(*m_pipeline, pipe, JEX_COMMAND_START, args, owner);
    if (!record) return false;
    m_pipeline->Push(std::move(record));
    return true;
  }
  bool Wait(const PipeKey& pipe, double seconds, uint64_t owner = kPage) {
    CommandArgs args;
    args.seconds = seconds;
    auto record = MakeCommand(*m_pipeline, pipe, JEX_COMMAND_WAIT, args, owner);
    if (!record) return false;
    m_pipeline->Push(std::move(record));
    return true;
  }
  // Waits until a command of director `name` ran, whatever its number (true), or 10 s passed.
  bool WaitRan(const std::string& name) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] {
      return std::any_of(m_ran.begin(), m_ran.end(), [&](const std::string& ran) { return ran.starts_with(name + ":"); });
    });
  }
  std::vector<std::string> Ran() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ran;
  }
  bool Eventually(const std::function<bool()>& done) {
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }
  bool RanAll(const std::vector<std::string>& names) {
    return Eventually([&] {
      const std::vector<std::string> ran = Ran();
      return std::all_of(names.begin(), names.end(),
                         [&](const std::string& n) { return std::find(ran.begin(), ran.end(), n) != ran.end(); });
    });
  }

  std::atomic<uint32_t> m_tick{1000};
  std::unique_ptr<CommandPipeline> m_pipeline;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_ran;
};

// Milliseconds since `start`.
double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// "median M ms, max X ms" of the times.
std::string Spread(std::vector<double> times) {
  if (times.empty()) return "none";
  std::sort(times.begin(), times.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.2f ms, max %.2f ms over %zu", times[times.size() / 2], times.back(),
                times.size());
  return text;
}

// The window's pipe number whose id is 0 is held by a long wait with a command behind it: the engine's own pipe 0
// and every other pipe still run, and the held command waits for its own pipe's wait alone. Two windows' pipes
// with one id keep their own numbers, waits and orders.
TEST_F(PipeKeysTest, PipesWhoseIdsMeetStayApart) {
  const std::optional<uint32_t> zero = pomly_test::PipeNumberWithId(kWindow, 0);
  ASSERT_TRUE(zero.has_value());
  const std::optional<uint32_t> twin = pomly_test::PipeNumberWithId(kOtherWindow, MakePipeId(kWindow, 1));
  ASSERT_TRUE(twin.has_value());
  std::printf("figure: pipe %u of window 0x%X has id 0; pipe %u of window 0x%X has the id of pipe 1 of 0x%X\n",
              *zero, kWindow, *twin, kOtherWindow, kWindow);

  ASSERT_TRUE(Wait(PipeKey::Client(kWindow, *zero), 600.0));
  ASSERT_TRUE(Queue(PipeKey::Client(kWindow, *zero), "held-zero"));
  ASSERT_TRUE(Wait(PipeKey::Client(kWindow, 1), 600.0));
  ASSERT_TRUE(Queue(PipeKey::Client(kWindow, 1), "held-one"));
  ASSERT_TRUE(Queue(PipeKey::Client(kOtherWindow, *twin), "twin"));
  ASSERT_TRUE(Queue(0, "engine", 0));
  ASSERT_TRUE(Queue(PipeKey::Client(kOtherWindow, 5), "other"));
  EXPECT_TRUE(RanAll({"twin:1", "engine:1", "other:1"})) << "numbered and run apart from the held pipes";
  EXPECT_EQ(Ran().size(), 3u);

  m_tick += 600000;
  m_pipeline->Wake();
  EXPECT_TRUE(RanAll({"held-zero:2", "held-one:2"})) << "each held command comes after its own pipe's wait";
}

// 200,000 pipe numbers of one window, each given a wait of no length and left: every pipe lets its bookkeeping go
// once its wait ran. Long waits on pipe after pipe: the connection keeps at most its bound of pipes, a command on a
// further pipe is refused, and everything goes with the window while another window keeps its own.
TEST_F(PipeKeysTest, BookkeepingOfPipesIsBoundedAndGivenBack) {
  constexpr uint32_t kPipes = 200000;
  size_t most = 0;
  size_t refused = 0;
  for (uint32_t pipe = 0; pipe < kPipes; ++pipe) {
    // A queue that runs behind the calls holds the connection's bound of pipes at most: past it, a call is refused
    // until the waits ran.
    while (!Wait(PipeKey::Client(kWindow, pipe), 0.0)) {
      ++refused;
      ASSERT_LE(m_pipeline->PipesOf(kPage), kMaxPipesPerConnection);
      std::this_thread::sleep_for(1ms);
    }
    if (pipe % 1000 == 0) most = std::max(most, m_pipeline->PipeCount());
  }
  EXPECT_TRUE(Eventually([&] { return m_pipeline->PipeCount() == 0; }));
  std::printf("figure: %u pipes used once: at most %zu kept at a time (%zu calls refused at the bound), %zu at "
              "the end\n",
              kPipes, most, refused, m_pipeline->PipeCount());
  EXPECT_LE(most, kMaxPipesPerConnection);
  EXPECT_EQ(m_pipeline->PipesOf(kPage), 0u);

  ASSERT_TRUE(Wait(PipeKey::Client(kOtherWindow, 1), 600.0));
  size_t taken = 0;
  for (uint32_t pipe = 0; pipe < kMaxPipesPerConnection + 100; ++pipe) {
    if (Wait(PipeKey::Client(kWindow, pipe), 600.0)) ++taken;
  }
  EXPECT_EQ(taken, kMaxPipesPerConnection - 1) << "the other window's pipe counts against the same connection";
  EXPECT_EQ(m_pipeline->PipesOf(kPage), kMaxPipesPerConnection);
  EXPECT_TRUE(Queue(PipeKey::Client(kWindow, 0), "on-a-held-pipe")) << "a pipe the connection has takes more";
  EXPECT_TRUE(Wait(PipeKey::Client(kWindow, kMaxPipesPerConnection + 7), 600.0, kPage + 1)) << "another page";

  m_pipeline->ClearWindowPipes(kWindow);
  EXPECT_TRUE(Eventually([&] { return m_pipeline->PipesOf(kPage) == 1; }));
  EXPECT_EQ(m_pipeline->PipesOf(kPage + 1), 0u);
  EXPECT_EQ(m_pipeline->PipeCount(), 1u) << "the other window's waiting pipe stays";
  EXPECT_TRUE(m_pipeline->PipeNumbersOfWindow(kWindow).empty());
  EXPECT_EQ(m_pipeline->PipeNumbersOfWindow(kOtherWindow), std::vector<uint32_t>{1});
  EXPECT_TRUE(Queue(PipeKey::Client(kWindow, 0), "after")) << "the window's pipes start afresh";
  EXPECT_TRUE(RanAll({"after:1"}));
}

// The engine holds its bound of pipes: a page past its fair part of the bound (the bound divided among the pages
// holding pipes) is refused a further pipe, so the biggest holders are the ones refused, while a page below its
// part, or one that comes later, still gets pipes up to it; a pipe a page has takes more commands and the engine's
// own pipes are never refused. A page that goes gives its pipes back, and the others' parts grow.
TEST_F(PipeKeysTest, EngineBoundRefusesTheBiggestHoldersFirst) {
  constexpr uint64_t kBig = 100;  // 16 pages of 1,000 pipes
  constexpr uint64_t kMiddle = 200;
  constexpr uint64_t kSmall = 300;
  const auto windowOf = [](uint64_t page) { return static_cast<uint32_t>(0x00800000 + page * 0x100); };
  const auto open = [&](uint64_t page, uint32_t from, uint32_t count) {
    size_t taken = 0;
    for (uint32_t n = from; n < from + count; ++n) taken += Wait(PipeKey::Client(windowOf(page), n), 600.0, page);
    return taken;
  };
  for (uint64_t page = kBig; page < kBig + 16; ++page) ASSERT_EQ(open(page, 0, 1000), 1000u);
  ASSERT_EQ(open(kMiddle, 0, kMaxPipesInEngine - 16000), kMaxPipesInEngine - 16000);
  ASSERT_EQ(m_pipeline->ConnectionPipes(), kMaxPipesInEngine);

  const size_t partOf17 = kMaxPipesInEngine / 17;
  const size_t partOf18 = kMaxPipesInEngine / 18;
  EXPECT_EQ(open(kBig, 5000, 1), 0u) << "one of the biggest holders, on a new pipe";
  EXPECT_EQ(open(kMiddle, 5000, 1000), partOf17 - (kMaxPipesInEngine - 16000)) << "a holder up to its part";
  EXPECT_TRUE(Queue(PipeKey::Client(windowOf(kBig), 7), "more", kBig)) << "a pipe the page has";
  EXPECT_TRUE(Wait(PipeKey(77), 600.0, 0)) << "the engine's own pipe";
  EXPECT_EQ(open(kSmall, 0, 1000), partOf18) << "a page that comes later gets its part";
  EXPECT_EQ(open(kMiddle, 6000, 1), 0u) << "the middle page, now past its part";
  EXPECT_EQ(m_pipeline->ConnectionPipes(), 16000 + partOf17 + partOf18);

  m_pipeline->DropOwnerCommandsEverywhere(kBig);
  // The command queued behind its wait goes once a worker has seen it cancelled.
  EXPECT_TRUE(Eventually([&] { return m_pipeline->PipesOf(kBig) == 0; }));
  EXPECT_TRUE(m_pipeline->PipeNumbersOfWindow(windowOf(kBig)).empty());
  EXPECT_EQ(m_pipeline->PipesOf(kBig + 1), 1000u) << "another page keeps its pipes";
  EXPECT_EQ(open(kSmall, 5000, 1), 1u) << "a page below its grown part";
}

// A page that goes leaves another page's wait alone, whether the pipe it holds was opened by the page that went
// or the page that went queued behind it: the wait holds on, the gone page's commands keep their turns, emptied,
// and the waiting page's next command comes after them once its wait is over.
TEST_F(PipeKeysTest, AGonePagesDropLeavesAnotherPagesWaitAlone) {
  constexpr uint64_t kGone = kPage;
  constexpr uint64_t kStays = kPage + 1;
  const auto heldBy = [&](const PipeKey& pipe, uint64_t owner) {
    PipeState state;
    return m_pipeline->FindPipeState(pipe, state) && state.state == PipeState::kWaiting && state.waitOwner == owner;
  };
  // The gone page's wait of a second opens the pipe, the other page's wait of ten minutes follows it.
  const PipeKey openedByGone = PipeKey::Client(kWindow, 3);
  ASSERT_TRUE(Wait(openedByGone, 1.0, kGone));
  ASSERT_TRUE(Wait(openedByGone, 600.0, kStays));
  ASSERT_TRUE(Eventually([&] { return heldBy(openedByGone, kGone); }));
  m_tick += 1000;
  m_pipeline->Wake();
  const PipeKey goneBehind = PipeKey::Client(kWindow, 4);
  ASSERT_TRUE(Wait(goneBehind, 600.0, kStays));
  ASSERT_TRUE(Queue(goneBehind, "gone", kGone));
  ASSERT_TRUE(Eventually([&] { return heldBy(openedByGone, kStays) && heldBy(goneBehind, kStays); }));

  m_pipeline->DropOwnerCommandsEverywhere(kGone);
  EXPECT_TRUE(heldBy(openedByGone, kStays));
  EXPECT_TRUE(heldBy(goneBehind, kStays));
  ASSERT_TRUE(Queue(openedByGone, "after-opened", kStays));
  ASSERT_TRUE(Queue(goneBehind, "after-gone", kStays));
  m_tick += 600000;
  m_pipeline->Wake();
  EXPECT_TRUE(RanAll({"after-opened:3", "after-gone:3"})) << "numbered behind the wait, run after it";
  EXPECT_EQ(Ran().size(), 2u) << "nothing ran on a pipe started afresh, nor the gone page's command";
}

// 100,000 of the engine's own pipes held by long waits, and 100 pages that each hold the most pipes the bounds
// leave them, all waiting: a worker's round looks at none of the waits that are not over, and the drop of a page
// that went touches its own pipes only. Another page's commands run meanwhile; the time from the call to the run
// of each, and each drop, are printed (with no pipe waiting, for comparison).
TEST_F(PipeKeysTest, WaitingPipesCostTheOthersNothing) {
  constexpr uint64_t kOther = 999;
  constexpr uint64_t kFirstPage = 1000;
  constexpr int kPages = 100;
  constexpr uint32_t kEnginePipes = 100000;
  int called = 0;
  const auto callOther = [&] {
    const std::string name = "other" + std::to_string(called++);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Queue(PipeKey::Client(kOtherWindow, 1), name, kOther));
    EXPECT_TRUE(WaitRan(name));
    return MsSince(start);
  };
  std::vector<double> alone;
  for (int i = 0; i < 300; ++i) alone.push_back(callOther());

  for (uint32_t n = 0; n < kEnginePipes; ++n) ASSERT_TRUE(Wait(PipeKey(0x10000 + n), 600.0, 0));
  size_t pagePipes = 0;
  for (int page = 0; page < kPages; ++page) {
    for (uint32_t n = 0; n < kMaxPipesPerConnection; ++n) {
      if (!Wait(PipeKey::Client(0x00A00000 + page * 0x100, n), 600.0, kFirstPage + page)) break;
      ++pagePipes;
    }
  }
  // Past the bound each later page gets its fair part while all hold less than twice the bound, then its floor.
  ASSERT_GT(pagePipes, kMaxPipesInEngine);
  ASSERT_LE(pagePipes, 2 * kMaxPipesInEngine + kPages * kPipesFloor);
  ASSERT_TRUE(Eventually([&] { return m_pipeline->WaitingPipes() == kEnginePipes + pagePipes; }));
  std::vector<double> amongWaits;
  for (int i = 0; i < 300; ++i) amongWaits.push_back(callOther());

  std::vector<double> whileDropping;
  std::atomic<bool> dropping{true};
  std::thread other([&] {
    while (dropping.load()) whileDropping.push_back(callOther());
  });
  std::vector<double> drops;
  for (int page = 0; page < kPages; ++page) {
    const auto start = std::chrono::steady_clock::now();
    m_pipeline->DropOwnerCommandsEverywhere(kFirstPage + page);
    drops.push_back(MsSince(start));
    std::this_thread::sleep_for(1ms);  // the other page's calls come between the drops, as on the main thread
  }
  dropping = false;
  other.join();
  std::printf("figure: another page's command, call to run: %s alone; %s among %u + %zu waiting pipes; %s while "
              "%d pages went\n",
              Spread(alone).c_str(), Spread(amongWaits).c_str(), kEnginePipes, pagePipes,
              Spread(whileDropping).c_str(), kPages);
  std::printf("figure: the drop of a page that went: %s\n", Spread(drops).c_str());
  for (int page = 0; page < kPages; ++page) EXPECT_EQ(m_pipeline->PipesOf(kFirstPage + page), 0u);
  EXPECT_TRUE(Eventually([&] { return m_pipeline->ConnectionPipes() == 0; }));
  EXPECT_EQ(m_pipeline->WaitingPipes(), kEnginePipes) << "the engine's own waits stay";
}

}  // namespace
}  // namespace pomly::server
