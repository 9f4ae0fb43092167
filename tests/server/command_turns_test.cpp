// The turns of the command queues: client processes first, then their pages, each pipe in its order, tickets freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/command_pipeline.h"

namespace pomly::server {
namespace {

using namespace std::chrono_literals;

// Who queues: a page (its connection's serial, its process, its window), the command server of a station or the
// console.
struct Sender {
  uint64_t owner;
  int32_t process;
  uint32_t window;  // the station, for a command server
  PipeOrigin origin = PipeOrigin::kClient;
  PipeKey Pipe(uint32_t number) const {
    if (origin == PipeOrigin::kServer) return PipeKey::Server(window, number);
    if (origin == PipeOrigin::kEngine) return PipeKey(number);
    return PipeKey::Client(window, number);
  }
};

// A pipeline with executors that log "<tag>:<sequence number>" for every command they run (waits run nothing),
// and a count of the tickets its commands hold.
class Rig {
 public:
  Rig() {
    CommandPipelineHooks hooks;
    hooks.tick = [] { return 0u; };  // no wait is ever over
    pipeline = std::make_unique<CommandPipeline>(std::move(hooks));
  }
  ~Rig() { pipeline->Stop(); }

  // Numbered as a builder numbers it, holding a ticket; `tag` names it in the log.
  std::unique_ptr<CommandRecord> Make(const Sender& from, int32_t type, uint32_t pipe, const std::string& tag,
                                      uint32_t waitLength = 0) {
    auto record = std::make_unique<CommandRecord>();
    record->type = type;
    record->pipeKey = from.Pipe(pipe);
    record->owner = from.owner;
    record->ownerProcess = from.process;
    record->text3 = tag;
    record->waitLength = waitLength;
    record->ticket = std::shared_ptr<void>(nullptr, [this](void*) { --tickets; });
    ++tickets;
    EXPECT_TRUE(pipeline->DrawNumber(*record));
    return record;
  }
  void Queue(const Sender& from, int32_t type, uint32_t pipe, const std::string& tag, size_t count = 1) {
    for (size_t i = 0; i < count; ++i) pipeline->Push(Make(from, type, pipe, tag));
  }
  void Start() {
    const auto run = [this](CommandRecord& record) {
      if (record.type == JEX_COMMAND_WAIT) return;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(record.text3 + ":" + std::to_string(record.sequenceNumber));
      }
      m_changed.notify_all();
    };
    pipeline->Start(run, run);
  }
  // The entries once `count` are in (the bound only ends a test whose commands never run).
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, 30s, [&] { return m_entries.size() >= count; });
    return m_entries;
  }
  // Polls until no ticket is held (a record goes just after its command ran).
  int TicketsOnceSettled() {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (tickets.load() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return tickets.load();
  }

  std::atomic<int> tickets{0};
  std::unique_ptr<CommandPipeline> pipeline;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_entries;
};

std::string TagOf(const std::string& entry) { return entry.substr(0, entry.find(':')); }

// One page's 600 queued commands hold another client's one command, queued after them all, for at most one of
// theirs, on either worker's queue; a page of no known process, a station's command server and the console are
// clients of their own, and a process's other page takes its turn between its pages.
TEST(CommandTurnsTest, AnotherClientsCommandRunsWithinTheFirstTwo) {
  const Sender spammer{10, 100, 0x1001};
  const struct Case {
    const char* name;
    Sender other;
  } cases[] = {
      {"page of another process", {20, 200, 0x2001}},
      {"page of no known process", {21, 0, 0x2002}},
      {"another page of the same process", {22, 100, 0x2003}},
      {"command server of a station", {LineHolder(true, 77), 0, 77, PipeOrigin::kServer}},
      {"console", {kConsoleLines, 0, 0, PipeOrigin::kEngine}},
  };
  for (const bool importQueue : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (importQueue ? ", import queue" : ", general queue"));
      Rig rig;
      for (int i = 0; i < 300; ++i) {
        rig.Queue(spammer, importQueue ? JEX_COMMAND_IMPORT : JEX_COMMAND_START, 1, "spam");
        rig.Queue(spammer, importQueue ? JEX_COMMAND_LOAD_INSTANCE : JEX_COMMAND_SETVAR, 1, "spam");
      }
      rig.Queue(c.other, importQueue ? JEX_COMMAND_IMPORT : JEX_COMMAND_START, 1, "other");
      rig.Start();
      const std::vector<std::string> entries = rig.WaitFor(601);
      ASSERT_EQ(entries.size(), 601u);
      const auto other = std::find_if(entries.begin(), entries.end(),
                                      [](const std::string& e) { return TagOf(e) == "other"; });
      EXPECT_LT(other - entries.begin(), 2) << "another client's command ran after " << (other - entries.begin())
                                            << " of the spamming page's";
      EXPECT_EQ(rig.TicketsOnceSettled(), 0);
    }
  }
}

// Processes take turns first, then the pages of a process; a page's commands run in the order they came.
TEST(CommandTurnsTest, ProcessesTakeTurnsThenTheirPages) {
  Rig rig;
  const Sender a1{11, 100, 0x1001};
  const Sender a2{12, 100, 0x1002};
  const Sender b1{21, 200, 0x2001};
  rig.Queue(a1, JEX_COMMAND_IMPORT, 1, "a1", 6);
  rig.Queue(a2, JEX_COMMAND_IMPORT, 1, "a2", 2);
  rig.Queue(b1, JEX_COMMAND_IMPORT, 1, "b1", 4);
  rig.Start();
  EXPECT_EQ(rig.WaitFor(12), (std::vector<std::string>{"a1:1", "b1:1", "a2:1", "b1:2", "a1:2", "b1:3", "a2:2",
                                                         "b1:4", "a1:3", "a1:4", "a1:5", "a1:6"}));
}

// One pipe shared by pages of two processes, its commands on both queues and queued out of their numbers' order:
// whichever turn meets a command before its number is due, the pipe runs its numbers in order, and a page's own
// pipe beside it is not held.
TEST(CommandTurnsTest, APipeSharedByTwoProcessesKeepsItsOrder) {
  Rig rig;
  const Sender a{11, 100, 0x1001};
  const Sender b{21, 200, 0x1001};  // the same window: a page of another process may drive it
  const Sender c{31, 300, 0x3001};
  const int32_t types[] = {JEX_COMMAND_IMPORT, JEX_COMMAND_START, JEX_COMMAND_LOAD_INSTANCE, JEX_COMMAND_TAKEIN};
  std::vector<std::unique_ptr<CommandRecord>> drawn;
  for (int i = 0; i < 16; ++i) {
    drawn.push_back(rig.Make(i % 2 == 0 ? a : b, types[i % 4], 1, "shared"));
  }
  // B's commands first, each before the one it follows; then A's, last first.
  for (size_t i = 1; i < drawn.size(); i += 2) rig.pipeline->Push(std::move(drawn[i]));
  for (size_t i = drawn.size(); i-- > 0;) {
    if (drawn[i]) rig.pipeline->Push(std::move(drawn[i]));
  }
  rig.Queue(c, JEX_COMMAND_IMPORT, 1, "own", 3);
  rig.Start();
  std::vector<std::string> entries = rig.WaitFor(19);
  ASSERT_EQ(entries.size(), 19u);
  std::vector<std::string> shared;
  std::vector<std::string> own;
  for (const std::string& entry : entries) (TagOf(entry) == "shared" ? shared : own).push_back(entry);
  std::vector<std::string> inOrder;
  for (int n = 1; n <= 16; ++n) inOrder.push_back("shared:" + std::to_string(n));
  EXPECT_EQ(shared, inOrder);
  EXPECT_EQ(own, (std::vector<std::string>{"own:1", "own:2", "own:3"}));
  EXPECT_EQ(rig.TicketsOnceSettled(), 0);
}

// Commands held behind a wait that never ends are looked at, set aside and looked at again; a clear of their pipe,
// or the drop of their page's commands, lets their tickets go at once, wherever in the queue they stand, and the
// other pages' commands run meanwhile.
TEST(CommandTurnsTest, TicketsOfHeldCommandsGoWithAClearOrADrop) {
  const Sender held{11, 100, 0x1001};
  const Sender other{21, 200, 0x2001};
  for (const bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "clear of the pipe" : "drop of the page's commands");
    Rig rig;
    rig.pipeline->Push(rig.Make(held, JEX_COMMAND_WAIT, 1, "wait", 600000));
    rig.Queue(held, JEX_COMMAND_IMPORT, 1, "held", 4);
    rig.Queue(held, JEX_COMMAND_START, 1, "held", 4);
    rig.Queue(other, JEX_COMMAND_IMPORT, 1, "other", 5);
    rig.Start();
    ASSERT_EQ(rig.WaitFor(5).size(), 5u);
    // The other page's five ran and went; the wait ran; the held eight still count.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (rig.tickets.load() != 8 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(rig.tickets.load(), 8);
    if (clear) {
      rig.pipeline->ClearCommandPipeline(held.Pipe(1));
    } else {
      rig.pipeline->DropOwnerCommandsEverywhere(held.owner);
    }
    // A worker may be between the pop and the turn check of one: it retires it as stale.
    EXPECT_EQ(rig.TicketsOnceSettled(), 0);
    EXPECT_EQ(rig.WaitFor(5).size(), 5u);
  }
}

}  // namespace
}  // namespace pomly::server
