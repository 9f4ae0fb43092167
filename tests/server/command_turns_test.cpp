// The turns of the command queues: client processes first, then their pages, each pipe in its order, tickets freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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
// and a count of the tickets its commands hold. Its clock stands until a test moves `now`.
class Rig {
 public:
  Rig() {
    CommandPipelineHooks hooks;
    hooks.tick = [this] { return now.load(); };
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
    // An import of an http URL runs on its holder's fetch lane.
    if (tag.rfind("http", 0) == 0) record->text1 = "http://127.0.0.1:1/scene.jex";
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
      if (beforeRun) beforeRun(record, Logged());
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

  size_t Logged() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
  }

  std::atomic<uint32_t> now{0};
  std::atomic<int> tickets{0};
  std::unique_ptr<CommandPipeline> pipeline;
  // Runs before a command is logged, told how many were logged before it (set before Start).
  std::function<void(CommandRecord&, size_t logged)> beforeRun;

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

// Polls `done` with a generous bound (it only ends a test whose condition never comes).
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A page's commands behind its pipe's download on a fetch lane, or behind its wait, are looked at and set aside
// while eight other processes keep the worker busy with 100 commands each. Once the download finishes or the wait
// ends, they take their turns at once, in their pipe's order: each within one command of each other process (and
// the one running then), not after the rest of the round's 800. The download's lane, asking for the importer's role
// back while the importer runs the flood, has it within two of the importer's commands.
TEST(CommandTurnsTest, ACommandSetAsideRunsWithinATurnOnceItsPipeMovesOn) {
  constexpr int kOthers = 8;
  constexpr int kEach = 100;
  constexpr size_t kReleaseAt = 40;  // the flood's command during which the download finishes or the wait ends
  const Sender page{1, 900, 0x9001};
  const struct Case {
    const char* name;
    bool download;  // else a wait
    bool importQueue;  // where the commands behind it and the flood stand
  } cases[] = {
      {"load behind a download", true, true},
      {"start behind a download", true, false},
      {"start behind a wait", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const int32_t behind = c.importQueue ? JEX_COMMAND_LOAD_INSTANCE : JEX_COMMAND_START;
    std::atomic<bool> laneEntered{false};
    std::atomic<bool> gateOpen{false};
    std::atomic<size_t> dueAt{SIZE_MAX};
    std::atomic<size_t> downloadEndedAt{SIZE_MAX};
    const auto pipeRuns = [&] {
      PipeState state;
      return rig.pipeline->FindPipeState(page.Pipe(1), state) && state.state != PipeState::kIdle;
    };
    rig.beforeRun = [&](CommandRecord& record, size_t logged) {
      if (CurrentLane() != nullptr) {
        // The download: the importer's work goes on while it waits for the test.
        laneEntered = true;
        {
          DownloadWithoutRole network;
          EXPECT_TRUE(Eventually([&] { return gateOpen.load(); }));
          downloadEndedAt = rig.Logged();
        }
        return;
      }
      if (record.text3.rfind("flood", 0) == 0 && logged == kReleaseAt) {
        if (!c.download) {
          rig.now = 1000;  // the wait is over
          dueAt = logged;
          return;
        }
        gateOpen = true;
        // A flood on the general queue leaves the importer's role free: the download finishes before this returns.
        // One on the import queue holds the role, which the download needs to finish: it finishes between two of
        // them, whenever it gets the role (late on a busy machine), and the first command that starts after it
        // tells when.
        if (!c.importQueue) {
          EXPECT_TRUE(Eventually([&] { return laneEntered.load() && !pipeRuns(); }));
          dueAt = rig.Logged();  // where this command goes, after the download's own entry
          return;
        }
      }
      if (logged >= kReleaseAt && dueAt.load() == SIZE_MAX && (record.text3 == "behind" || !pipeRuns())) {
        dueAt = logged;
      }
    };
    if (c.download) {
      rig.Queue(page, JEX_COMMAND_IMPORT, 1, "http");
    } else {
      rig.pipeline->Push(rig.Make(page, JEX_COMMAND_WAIT, 1, "wait", 500));
    }
    rig.Queue(page, behind, 1, "behind", 2);
    for (int i = 0; i < kEach; ++i) {
      for (int p = 0; p < kOthers; ++p) {
        const Sender other{uint64_t(10 + p), 100 + p, uint32_t(0x1000 + p)};
        rig.Queue(other, c.importQueue ? JEX_COMMAND_IMPORT : JEX_COMMAND_SETVAR, 1, "flood" + std::to_string(p));
      }
    }
    const auto started = std::chrono::steady_clock::now();
    rig.Start();
    const size_t total = kOthers * kEach + 2 + (c.download ? 1 : 0);
    const std::vector<std::string> entries = rig.WaitFor(total);
    ASSERT_EQ(entries.size(), total);
    const auto at = [&](const std::string& entry) {
      return size_t(std::find(entries.begin(), entries.end(), entry) - entries.begin());
    };
    const size_t first = at("behind:2");
    const size_t second = at("behind:3");
    ASSERT_NE(dueAt.load(), SIZE_MAX) << "the download never finished while the flood ran";
    std::printf("[ %s ] due after %zu of the flood, ran after %zu more; its follower after %zu more (%.1f ms in all)\n",
                c.name, dueAt.load(), first - dueAt.load(), second - first,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    // The pipe's order, each within one turn of each of the others (the page's process was out of the turns while
    // its commands stood aside) and the one command running when it became due.
    EXPECT_LT(first, second);
    EXPECT_LE(first - dueAt.load(), size_t{kOthers} + 1);
    EXPECT_LE(second - first, size_t{kOthers} + 1);
    if (c.download) {
      // Once its download ends the lane takes the importer's role back before the importer's next command but one
      // (it may ask just after the importer began the next), however many the importer has queued.
      ASSERT_NE(downloadEndedAt.load(), SIZE_MAX);
      std::printf("[ %s ] the lane's download ended after %zu of the flood; it had the role back after %zu more\n",
                  c.name, downloadEndedAt.load(), at("http:1") - downloadEndedAt.load());
      EXPECT_LE(at("http:1") - downloadEndedAt.load(), size_t{2});
      EXPECT_LT(at("http:1"), first);
    }
    EXPECT_EQ(rig.TicketsOnceSettled(), 0);
  }
}

}  // namespace
}  // namespace pomly::server
