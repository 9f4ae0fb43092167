// Pipe ordering across the two worker threads: numbering, turns, WAITs on an injected tick, clears and cancels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/command_pipeline.h"

namespace pomly::server {
namespace {

using namespace std::chrono_literals;

// What the workers executed, in order, as "type:pipe:number" (plus markers an executor adds).
class ExecutionLog {
 public:
  void Add(const std::string& entry) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_entries.push_back(entry);
    }
    m_changed.notify_all();
  }
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 30s, [&] { return m_entries.size() >= count; });
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_entries;
};

std::string Entry(const CommandRecord& record) {
  return std::to_string(record.type) + ":" + std::to_string(record.pipe) + ":" +
         std::to_string(record.sequenceNumber);
}

// Polls until `done` holds; the bound only ends a test whose event never comes.
template <typename Done>
void WaitUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
}

class PipeOrderTest : public ::testing::Test {
 protected:
  void StartWith(CommandPipelineHooks hooks = {}) {
    hooks.tick = [this] { return tick.load(); };
    hooks.unregisterPendingImport = [this](uint32_t, uint32_t) { ++released; };
    pipeline = std::make_unique<CommandPipeline>(std::move(hooks));
    auto run = [this](CommandRecord& record) {
      if (record.type == JEX_COMMAND_LOAD_INSTANCE) {
        log.Add("load-begin");
        std::this_thread::sleep_for(30ms);
      }
      if (record.type == JEX_COMMAND_STOP) throw std::runtime_error("executor fault");
      log.Add(Entry(record));
    };
    pipeline->Start(run, run);
  }
  // Builds a record the way a builder does: number drawn last.
  std::unique_ptr<CommandRecord> Make(int32_t type, uint32_t pipe, uint32_t waitLength = 0) {
    auto record = std::make_unique<CommandRecord>();
    record->type = type;
    record->pipeKey = pipe;
    record->waitLength = waitLength;
    pipeline->DrawNumber(*record);
    return record;
  }
  void AdvanceTick(uint32_t ms) {
    tick += ms;
    pipeline->Wake();
  }

  std::atomic<uint32_t> tick{0xFFFFFF00u};  // close to the wrap, so the unsigned difference is exercised
  std::atomic<int> released{0};
  ExecutionLog log;
  std::unique_ptr<CommandPipeline> pipeline;
};

TEST_F(PipeOrderTest, NumbersStartAtOneAndRestartAfterClear) {
  StartWith();
  EXPECT_EQ(pipeline->NextSequenceNumber(11), 1u);
  EXPECT_EQ(pipeline->NextSequenceNumber(11), 2u);
  EXPECT_EQ(pipeline->NextSequenceNumber(12), 1u);
  pipeline->ClearCommandPipeline(11);
  auto record = Make(JEX_COMMAND_START, 11);
  EXPECT_EQ(record->sequenceNumber, 1);
  pipeline->Push(std::move(record));
  ASSERT_TRUE(log.WaitForCount(1));
  EXPECT_EQ(log.Entries()[0], "8:11:1");
}

TEST_F(PipeOrderTest, TakeInOnGeneralQueueWaitsForLoadOnImportQueue) {
  StartWith();
  auto import = Make(JEX_COMMAND_IMPORT, 3);
  auto load = Make(JEX_COMMAND_LOAD_INSTANCE, 3);
  auto takeIn = Make(JEX_COMMAND_TAKEIN, 3);
  pipeline->Push(std::move(takeIn));  // popped first, must wait its turn
  pipeline->Push(std::move(import));
  pipeline->Push(std::move(load));
  ASSERT_TRUE(log.WaitForCount(4));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"4:3:1", "load-begin", "2:3:2", "7:3:3"}));
  EXPECT_EQ(released.load(), 1);  // the finished IMPORT gave its pending import back
}

TEST_F(PipeOrderTest, NotDueCommandOfOnePipeDoesNotDelayAnother) {
  StartWith();
  auto first = Make(JEX_COMMAND_START, 1);
  auto second = Make(JEX_COMMAND_RESET, 1);
  pipeline->Push(std::move(second));  // number 2 of pipe 1: not due until number 1 ran
  // All three drawn before any runs: a pipe left idle and empty between two draws starts again at 1.
  std::vector<std::unique_ptr<CommandRecord>> others;
  for (int i = 0; i < 3; ++i) others.push_back(Make(JEX_COMMAND_CONTINUE, 2));
  for (auto& other : others) pipeline->Push(std::move(other));
  ASSERT_TRUE(log.WaitForCount(3));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"11:2:1", "11:2:2", "11:2:3"}));
  pipeline->Push(std::move(first));
  ASSERT_TRUE(log.WaitForCount(5));
  auto entries = log.Entries();
  EXPECT_EQ(entries[3], "8:1:1");
  EXPECT_EQ(entries[4], "10:1:2");
}

TEST_F(PipeOrderTest, WaitHoldsItsPipeForItsLengthOnTheTick) {
  StartWith();
  pipeline->Push(Make(JEX_COMMAND_WAIT, 5, 2500));
  pipeline->Push(Make(JEX_COMMAND_START, 5));
  ASSERT_TRUE(log.WaitForCount(1));
  AdvanceTick(2499);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.Entries().size(), 1u);
  PipeState state;
  ASSERT_TRUE(pipeline->FindPipeState(5, state));
  EXPECT_EQ(state.state, PipeState::kWaiting);
  AdvanceTick(1);
  ASSERT_TRUE(log.WaitForCount(2));
  EXPECT_EQ(log.Entries()[1], "8:5:2");
}

// Waits of many lengths begun 256 ms before the tick wraps, in no order of their ends: as the tick passes each end,
// exactly the pipes whose waits are over let their bookkeeping go; a thousand that end together all go.
TEST_F(PipeOrderTest, WaitsEndInTheOrderOfTheirEndsAcrossTheWrap) {
  StartWith();
  const uint32_t lengths[] = {5000, 100, 600000, 2500, 300, 2500, 1};
  for (uint32_t i = 0; i < std::size(lengths); ++i) pipeline->Push(Make(JEX_COMMAND_WAIT, 100 + i, lengths[i]));
  ASSERT_TRUE(log.WaitForCount(std::size(lengths)));
  struct Step {
    uint32_t advance;  // ms
    size_t left;       // pipes still waiting once the tick is on by `advance` more
  };
  const Step steps[] = {{0, 7}, {1, 6}, {99, 5}, {199, 5}, {1, 4}, {2199, 4}, {1, 2}, {2500, 1}, {600000, 0}};
  uint32_t elapsed = 0;
  for (const Step& step : steps) {
    elapsed += step.advance;
    AdvanceTick(step.advance);
    WaitUntil([&] { return pipeline->PipeCount() <= step.left; });
    EXPECT_EQ(pipeline->PipeCount(), step.left) << elapsed << " ms after the waits began";
    EXPECT_EQ(pipeline->WaitingPipes(), step.left) << elapsed << " ms after the waits began";
  }

  // More waits ending on one tick than a worker ends at once: all of them go, a slice at a time.
  for (uint32_t i = 0; i < 1000; ++i) pipeline->Push(Make(JEX_COMMAND_WAIT, 1000 + i, 50));
  ASSERT_TRUE(log.WaitForCount(std::size(lengths) + 1000));
  EXPECT_EQ(pipeline->WaitingPipes(), 1000u);
  AdvanceTick(50);
  WaitUntil([&] { return pipeline->PipeCount() == 0; });
  EXPECT_EQ(pipeline->PipeCount(), 0u);
}

TEST_F(PipeOrderTest, WaitOnPipeZeroHoldsEverythingBehindIt) {
  StartWith();
  pipeline->Push(Make(JEX_COMMAND_WAIT, 0, 1000));
  ASSERT_TRUE(log.WaitForCount(1));
  pipeline->Push(Make(JEX_COMMAND_START, 0));
  pipeline->Push(Make(JEX_COMMAND_START, 7));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.Entries().size(), 1u);
  AdvanceTick(1000);
  ASSERT_TRUE(log.WaitForCount(3));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"26:0:1", "8:0:2", "8:7:1"}));
}

TEST_F(PipeOrderTest, WorkerWithNothingDueWaitsInsteadOfScanning) {
  std::atomic<int> pops{0};
  CommandPipelineHooks hooks;
  hooks.afterPop = [&](const CommandRecord&) { ++pops; };
  StartWith(std::move(hooks));
  Make(JEX_COMMAND_START, 0);  // number 1 drawn and lost
  pipeline->Push(Make(JEX_COMMAND_START, 0));
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(pops.load(), 3);
  pipeline->ClearCommandPipeline(0);
  pipeline->Push(Make(JEX_COMMAND_START, 0));
  ASSERT_TRUE(log.WaitForCount(1));
  EXPECT_EQ(log.Entries()[0], "8:0:1");
}

TEST_F(PipeOrderTest, ClearBetweenPopAndTurnCheckCancelsTheImportOnce) {
  std::atomic<bool> clearing{false};
  std::atomic<bool> cleared{false};
  CommandPipelineHooks hooks;
  hooks.afterPop = [&](const CommandRecord& record) {
    if (record.type != JEX_COMMAND_IMPORT || clearing.exchange(true)) return;
    pipeline->ClearCommandPipeline(9);
    cleared = true;  // only now: a number drawn before the clear's end would be of the old pipe
  };
  StartWith(std::move(hooks));
  auto import = Make(JEX_COMMAND_IMPORT, 9);
  auto after = Make(JEX_COMMAND_START, 9);  // drawn before the clear: stale as well
  pipeline->Push(std::move(after));
  pipeline->Push(std::move(import));
  // The clear restarted the pipe: a fresh number 1 runs; the stale records never do.
  while (!cleared.load()) std::this_thread::sleep_for(1ms);
  pipeline->Push(Make(JEX_COMMAND_CONTINUE, 9));
  ASSERT_TRUE(log.WaitForCount(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"11:9:1"}));
  EXPECT_EQ(released.load(), 1);
}

// A connection goes while a worker holds one of its records between the pop and the turn check, on a pipe that
// another connection's command shares: the drop sees the held record as queued. It keeps its turn, emptied, so
// that neither a command nor a wait of the gone connection's runs, and the other connection's command behind it
// does.
TEST(PipeOrderHeldRecordTest, ARecordHeldThroughItsOwnersDropIsEmptied) {
  constexpr uint64_t kGone = 41;
  constexpr uint64_t kStays = 42;
  const PipeKey pipe = PipeKey::Client(0x00400017, 1);
  struct Case {
    const char* name;
    int32_t heldType;
    uint32_t heldWait;
  };
  for (const Case& c : {Case{"command", JEX_COMMAND_START, 0}, Case{"long wait", JEX_COMMAND_WAIT, 600000}}) {
    SCOPED_TRACE(c.name);
    ExecutionLog log;
    std::atomic<bool> dropped{false};
    std::unique_ptr<CommandPipeline> pipeline;
    CommandPipelineHooks hooks;
    hooks.tick = [] { return 0u; };  // no wait is ever over
    hooks.afterPop = [&](const CommandRecord& record) {
      if (record.sequenceNumber == 2 && !dropped.exchange(true)) pipeline->DropOwnerCommandsEverywhere(kGone);
    };
    pipeline = std::make_unique<CommandPipeline>(std::move(hooks));
    const auto run = [&](CommandRecord& record) { log.Add(Entry(record)); };
    pipeline->Start(run, run);
    const auto make = [&](int32_t type, uint64_t owner, uint32_t waitLength) {
      auto record = std::make_unique<CommandRecord>();
      record->type = type;
      record->pipeKey = pipe;
      record->owner = owner;
      record->waitLength = waitLength;
      pipeline->DrawNumber(*record);
      return record;
    };
    auto wait = make(JEX_COMMAND_WAIT, kGone, 600000);
    auto held = make(c.heldType, kGone, c.heldWait);
    auto after = make(JEX_COMMAND_CONTINUE, kStays, 0);
    // The other connection's command is queued before the held one is popped: the pipe is shared then.
    pipeline->Push(std::move(wait));
    pipeline->Push(std::move(after));
    pipeline->Push(std::move(held));
    const std::string continued = std::to_string(JEX_COMMAND_CONTINUE) + ":";
    const auto ran = [&](const std::string& prefix) {
      const std::vector<std::string> entries = log.Entries();
      return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    };
    WaitUntil([&] { return ran(continued); });
    EXPECT_TRUE(dropped.load());
    EXPECT_TRUE(ran(continued)) << "the other connection's command did not run";
    EXPECT_FALSE(ran(std::to_string(JEX_COMMAND_START) + ":")) << "the gone connection's held command ran";
    pipeline->Stop();
  }
}

TEST_F(PipeOrderTest, ClearCancelsQueuedImportAndReleasesItOnce) {
  StartWith();
  Make(JEX_COMMAND_IMPORT, 3);  // number 1 never queued
  pipeline->Push(Make(JEX_COMMAND_IMPORT, 3));
  pipeline->Push(Make(JEX_COMMAND_START, 3));
  pipeline->ClearCommandPipeline(3);
  // A worker may hold the import between its pop and its requeue when the clear lands: it finds it stale then.
  WaitUntil([&] { return released.load() != 0; });
  EXPECT_EQ(released.load(), 1);
  pipeline->Push(Make(JEX_COMMAND_RESET, 3));
  ASSERT_TRUE(log.WaitForCount(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"10:3:1"}));
  EXPECT_EQ(released.load(), 1);
}

TEST_F(PipeOrderTest, ThrowingCommandIsReportedAndItsPipeGoesOn) {
  std::atomic<int> faults{0};
  CommandPipelineHooks hooks;
  hooks.onFault = [&](const CommandRecord&, const char* what) {
    EXPECT_STREQ(what, "executor fault");
    ++faults;
  };
  StartWith(std::move(hooks));
  auto throwing = Make(JEX_COMMAND_STOP, 4);
  auto next = Make(JEX_COMMAND_START, 4);  // drawn before the first runs, so the pipe is kept between them
  pipeline->Push(std::move(throwing));
  pipeline->Push(std::move(next));
  ASSERT_TRUE(log.WaitForCount(1));
  EXPECT_EQ(log.Entries()[0], "8:4:2");
  EXPECT_EQ(faults.load(), 1);
}

TEST(CommandQueueTest, DumpNamesEveryQueuedRecord) {
  CommandWake wake;
  CommandQueue queue(wake);
  EXPECT_EQ(DumpCommandQueue(queue), "");
  const struct {
    int32_t type;
    uint32_t pipe;
    int32_t number;
  } records[] = {{1, 3, 1}, {2, 3, 2}, {26, 0, 7}, {5, 1, 1}, {48, 2, 4}};
  for (const auto& entry : records) {
    auto record = std::make_unique<CommandRecord>();
    record->type = entry.type;
    record->pipe = entry.pipe;
    record->sequenceNumber = entry.number;
    queue.PushBack(std::move(record));
  }
  EXPECT_EQ(queue.Size(), 5u);
  EXPECT_EQ(DumpCommandQueue(queue),
            "Pipe[3:1] CMD[JEX_COMMAND_LOAD]\nPipe[3:2] CMD[JEX_COMMAND_LOAD]\nPipe[0:7] CMD[Unknown(26)]\n"
            "Pipe[1:1] CMD[Unknown(5)]\nPipe[2:4] CMD[JEX_COMMAND_PLAYLIST_PREVIOUS]\n");
  queue.Destroy();
  EXPECT_EQ(queue.Size(), 0u);
}

}  // namespace
}  // namespace pomly::server

namespace pomly::server {
namespace {

// A clear of the pipe whose import runs reaches the import (for its next fetch) and the fetch under way; a queued
// TAKEIN so cancelled gives the instance's take-in guard back once; the next import starts uncancelled.
TEST(PipeCancelTest, ClearReachesTheRunningImportAndReleasesQueuedTakeIns) {
  std::atomic<int> aborts{0};
  std::atomic<int> guards{0};
  std::atomic<int> released{0};
  CommandPipelineHooks hooks;
  hooks.abortFetch = [&] { ++aborts; };
  hooks.takeInQueued = [&](uint32_t instance) { guards += instance == 77 ? 1 : 100; };
  hooks.takeInDone = [&](uint32_t instance) { guards -= instance == 77 ? 1 : 100; };
  hooks.unregisterPendingImport = [&](uint32_t, uint32_t) { ++released; };
  CommandPipeline pipeline(std::move(hooks));
  std::promise<void> inside;
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::atomic<int> imports{0};
  std::vector<bool> cancelled(2);
  pipeline.Start(
      [&](CommandRecord& record) {
        int n = imports++;
        if (n == 0) {
          inside.set_value();
          going.wait();
        }
        cancelled[static_cast<size_t>(n)] = pipeline.ImportCancelled();
        (void)record;
      },
      [](CommandRecord&) {});
  auto make = [&](int32_t type, uint32_t pipe) {
    auto record = std::make_unique<CommandRecord>();
    record->type = type;
    record->pipeKey = pipe;
    record->instance = 77;
    pipeline.DrawNumber(*record);
    return record;
  };
  pipeline.Push(make(JEX_COMMAND_IMPORT, 4));
  pipeline.Push(make(JEX_COMMAND_TAKEIN, 4));  // waits for the import
  EXPECT_EQ(guards.load(), 1);
  inside.get_future().wait();
  pipeline.ClearCommandPipeline(4);
  EXPECT_EQ(aborts.load(), 1);
  go.set_value();
  pipeline.Push(make(JEX_COMMAND_IMPORT, 5));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (imports.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  pipeline.Stop();
  ASSERT_EQ(imports.load(), 2);
  EXPECT_TRUE(cancelled[0]);
  EXPECT_FALSE(cancelled[1]);
  EXPECT_EQ(released.load(), 2);  // each executed IMPORT gives its pending import back once
  EXPECT_EQ(guards.load(), 0);
}

}  // namespace
}  // namespace pomly::server
