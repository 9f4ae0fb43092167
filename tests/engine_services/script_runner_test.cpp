// The script threads: jobs run in order off the submitting thread, pages served fairly by their script time, the
// queue's bounds per scene, per page and in all, a run that never comes back given up while the next job runs on a
// fresh thread, the stop, several threads side by side (a page and a scene on one at a time), and the scene
// interpreters kept per page.
#include <gtest/gtest.h>

#include <locale.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "engine/script_interpreters.h"
#include "engine/script_runner.h"
#include "engine/script_sandbox.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "scene/function_interactive.h"
#include "tests/engine_services/recording_instance.h"

namespace services_test {
namespace {

// Notes the calls that reach it, from any thread; a user-script call named "Block" waits until released, one named
// "Hold" (noted with its argument) until it is given a permit, each call one, or until the round it began in ends.
class ThreadedHost final : public JEX_IScriptHost {
 public:
  std::vector<Layer> LayersShowing(const std::shared_ptr<JEX_IPlayableObject>&) override { return {{7, 5, 2}}; }
  void SetVariable(uint32_t, uint32_t, const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> hold(m_lock);
    calls.push_back(name + "=" + value + " on " + platform::CurrentThreadName() +
                    (uselocale(static_cast<locale_t>(0)) == LC_GLOBAL_LOCALE ? " (process locale)" : ""));
    m_changed.notify_all();
  }
  std::string GetChannelVariable(uint32_t, uint32_t, const std::string&) override { return {}; }
  void PostMouseMessage(uint32_t window, uint32_t message, const std::string&) override {
    Note("mouse " + std::to_string(window) + " " + std::to_string(message));
  }
  void PostMouseMessageAt(uint32_t window, uint32_t message, const std::string&, uint32_t keyState,
                          uint32_t lParam) override {
    Note("mouse " + std::to_string(window) + " " + std::to_string(message) + " at " + std::to_string(keyState) + "," +
         std::to_string(lParam));
  }
  void PostUserScript(uint32_t, const std::string& function, const std::string& argument,
                      const std::string&) override {
    std::unique_lock<std::mutex> hold(m_lock);
    calls.push_back("user " + function + (function == "Hold" ? " " + argument : ""));
    m_changed.notify_all();
    if (function == "Block") m_changed.wait(hold, [&] { return m_released; });
    if (function == "Hold") {
      const uint64_t round = m_round;
      m_changed.wait(hold, [&] { return m_released || m_permits > 0 || m_round != round; });
      if (m_round == round && m_permits > 0) --m_permits;
    }
  }
  void SendCollectorMessage(const std::string&, const std::string&, const std::vector<uint32_t>&, uint64_t,
                            uint64_t) override {}
  std::recursive_mutex* PlayableLock() override { return &m_playableLock; }

  void Note(const std::string& call) {
    std::lock_guard<std::mutex> hold(m_lock);
    calls.push_back(call);
    m_changed.notify_all();
  }
  void Release() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_released = true;
    m_changed.notify_all();
  }
  void Permit() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_permits;
    m_changed.notify_all();
  }
  // Lets every "Hold" call under way go, and none that begins later.
  void EndRound() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_round;
    m_changed.notify_all();
  }
  // The calls once there are `count` of them (or after 30 s).
  std::vector<std::string> Calls(size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return calls.size() >= count; });
    return calls;
  }
  // The calls once `done` holds for them (or after 30 s).
  template <typename Predicate>
  std::vector<std::string> CallsOnce(Predicate done) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return done(calls); });
    return calls;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> calls;
  bool m_released = false;
  size_t m_permits = 0;
  uint64_t m_round = 0;
  std::recursive_mutex m_playableLock;
};

class ScriptRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetConsoleSink(&m_console);
    m_logger.SetConsoleEnabled(true);
  }
  void TearDown() override {
    m_host.Release();
    m_runner.reset();
    platform::SetConsoleSink(nullptr);
  }
  void Start(ScriptRunnerLimits limits = {}) { m_runner = std::make_unique<ScriptRunner>(m_host, limits); }
  ScriptJob Job(const std::string& script, const char* handler = "OnMouseMove") {
    auto function = std::make_shared<JEX_InteractiveFunc>();
    function->SetScript(script);
    ScriptJob job;
    job.function = function;
    // Moved in whole: assigning a literal in place, inlined this deep, is what GCC 12 takes for an overlapping copy
    // (a false -Wrestrict).
    job.handler = std::string(handler);
    job.argument = std::string("A");
    job.stationId = 5;
    job.channelId = 2;
    job.instance = m_instance;
    job.clientWindow = 7;
    job.keyState = 1;
    job.lParam = 0x00100020;
    return job;
  }
  // A job of the page's scene: its handler sets `name` to the picked name, or holds the thread until permitted.
  ScriptJob PageJob(uint64_t page, const std::shared_ptr<RecordingInstance>& scene, const std::string& name,
                    uint64_t client = 0) {
    std::string source = name == "Hold" ? "function OnMouseMove() pomly_callHostScript('Hold', 'p"
                                        : "function OnMouseMove(n) pomly_setVariable('";
    source += name == "Hold" ? std::to_string(page) + "') end" : name + "', n) end";
    ScriptJob job = Job(source);
    job.page = page;
    job.client = client;
    job.instance = scene;
    return job;
  }
  // The console text written so far; the script thread writes it under the log's lock.
  std::string Console() {
    platform::RecursiveLock hold(LogMutex());
    std::string text;
    for (const auto& [colour, piece] : m_console.writes) text += piece;
    return text;
  }
  size_t Occurrences(const std::string& part) {
    const std::string text = Console();
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
  }
  template <typename Predicate>
  bool WaitFor(Predicate done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  platform::RecordingConsole m_console;
  JEX_Logger m_logger;
  ThreadedHost m_host;
  std::shared_ptr<RecordingInstance> m_instance = std::make_shared<RecordingInstance>();
  std::unique_ptr<ScriptRunner> m_runner;
};

TEST_F(ScriptRunnerTest, JobsRunInOrderOnTheScriptThreadUnderTheCLocale) {
  Start();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(m_runner->Submit(Job("function OnMouseMove(n) pomly_setVariable('v', n .. " + std::to_string(i) +
                                     ") end")));
  }
  // The mouse message to the event's window carries the event's key state and position.
  EXPECT_TRUE(m_runner->Submit(Job("function OnLMouseDown() pomly_callHostScript('OnLMouseDown') end", "OnLMouseDown")));
  const std::vector<std::string> calls = m_host.Calls(4);
  EXPECT_EQ(calls, (std::vector<std::string>{"v=A1 on ScriptThread", "v=A2 on ScriptThread", "v=A3 on ScriptThread",
                                             "mouse 7 1174 at 1,1048608"}));
  EXPECT_TRUE(WaitFor([&] { return m_runner->FinishedRuns() == 4; }));
}

// A page's events may come named with two clients (its window bound while they were read): its jobs all run, each
// once, whichever client each names.
TEST_F(ScriptRunnerTest, APagesJobsNamingAnotherClientAllRun) {
  Start();
  const auto scene = std::make_shared<RecordingInstance>();
  ASSERT_TRUE(m_runner->Submit(PageJob(1, scene, "Hold", 10)));
  m_host.Calls(1);  // the thread holds page 1's job
  const auto other = std::make_shared<RecordingInstance>();
  ASSERT_TRUE(m_runner->Submit(PageJob(5, other, "a", 5)));
  ASSERT_TRUE(m_runner->Submit(PageJob(5, other, "b", 20)));
  ASSERT_TRUE(m_runner->Submit(PageJob(5, other, "c", 5)));
  m_host.Release();
  EXPECT_TRUE(WaitFor([&] { return m_runner->FinishedRuns() == 4; }));
  // The queue still serves both clients afterwards.
  ASSERT_TRUE(m_runner->Submit(PageJob(6, other, "d", 20)));
  ASSERT_TRUE(m_runner->Submit(PageJob(7, other, "e", 5)));
  EXPECT_TRUE(WaitFor([&] { return m_runner->FinishedRuns() == 6; }));
}

// Two bounds: 2 jobs, and bytes for the first job's long name but not a second's.
TEST_F(ScriptRunnerTest, AFullQueueDropsEventsWithOneLogLinePerBurst) {
  ScriptRunnerLimits limits;
  limits.queueJobs = 2;
  limits.queueBytes = 2 * sizeof(ScriptJob) + 1500;
  Start(limits);
  ASSERT_TRUE(m_runner->Submit(Job("function OnMouseMove() pomly_callHostScript('Block', 'x') end")));
  m_host.Calls(1);  // the thread holds the first job
  ScriptJob longName = Job("");
  longName.argument.assign(1000, 'n');
  EXPECT_TRUE(m_runner->Submit(longName));
  EXPECT_FALSE(m_runner->Submit(longName)) << "past the bytes";
  EXPECT_TRUE(m_runner->Submit(Job("")));
  EXPECT_FALSE(m_runner->Submit(Job(""))) << "past the count";
  EXPECT_EQ(Occurrences("scene script events are dropped"), 1u);
  m_host.Release();
  EXPECT_TRUE(WaitFor([&] { return m_runner->FinishedRuns() == 3; }));
  // The queue drained: the next burst is logged again.
  for (int i = 0; i < 4; ++i) m_runner->Submit(Job("function OnMouseMove() while true do end end"));
  EXPECT_EQ(Occurrences("scene script events are dropped"), 2u);
}

// One scene floods the queue while its run holds the thread: past its own share its events are dropped (one line),
// and past the bound in all its newest queued event makes room for another scene's, which runs before the flood's
// queue has drained.
TEST_F(ScriptRunnerTest, OneScenesFloodDropsOnlyItsOwnEventsAndAnotherSceneRunsInTurn) {
  ScriptRunnerLimits limits;
  limits.sceneJobs = 3;
  limits.queueJobs = 3;
  Start(limits);
  ASSERT_TRUE(m_runner->Submit(Job("function OnMouseMove() pomly_callHostScript('Block', 'x') end")));
  m_host.Calls(1);
  int queued = 0;
  for (int i = 1; i <= 6; ++i) {
    if (m_runner->Submit(Job("function OnMouseMove() pomly_setVariable('flood', '" + std::to_string(i) + "') end"))) {
      ++queued;
    }
  }
  EXPECT_EQ(queued, 3);
  EXPECT_EQ(Occurrences("scene script events are dropped"), 1u);
  ScriptJob other = Job("function OnMouseMove(n) pomly_setVariable('other', n) end");
  other.instance = std::make_shared<RecordingInstance>(2);
  EXPECT_TRUE(m_runner->Submit(std::move(other)));
  EXPECT_EQ(Occurrences("scene script events are dropped"), 1u) << "the flood's burst goes on";
  m_host.Release();
  EXPECT_EQ(m_host.Calls(4), (std::vector<std::string>{"user Block", "flood=1 on ScriptThread",
                                                       "other=A on ScriptThread", "flood=2 on ScriptThread"}));
  EXPECT_TRUE(WaitFor([&] { return m_runner->FinishedRuns() == 4; }));
  EXPECT_EQ(m_host.Calls(4).size(), 4u) << "the flood's newest queued event made room";
}

// Page 2 shows four scenes with two events each, page 3 one scene with one event, all queued behind a run: page 3's
// event runs after one of page 2's, not after one of each of page 2's scenes, and page 2's scenes take their turns.
// The pages' script time where a test stands in for the clock: a run takes what the test adds while it runs.
std::atomic<int64_t> g_pageMs{0};
std::chrono::steady_clock::time_point PageClock() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_pageMs.load()));
}

// A runner of its own on the test's clock, for one case of a table, with a light page's scene and a busy one. The
// host lets the held run go before the runner stops.
struct ClockedRunner {
  explicit ClockedRunner(size_t threads = 1) : runner(host, [threads] {
    ScriptRunnerLimits limits;
    limits.pageClock = &PageClock;
    limits.threads = threads;
    return limits;
  }()) {}
  ~ClockedRunner() { host.Release(); }

  ThreadedHost host;
  ScriptRunner runner;
  const std::shared_ptr<RecordingInstance> light = std::make_shared<RecordingInstance>(100);
  const std::shared_ptr<RecordingInstance> busy = std::make_shared<RecordingInstance>(200);
};

// Two pages that have run as much (no time at all, by the test's clock), one with four scenes: each page takes one
// turn in the other's, however many scenes it shows.
TEST_F(ScriptRunnerTest, APageWithManyScenesTakesOneTurnAmongPages) {
  ScriptRunnerLimits limits;
  limits.pageClock = &PageClock;
  Start(limits);
  const auto other = std::make_shared<RecordingInstance>(20);
  ASSERT_TRUE(m_runner->Submit(PageJob(2, other, "first")));
  ASSERT_TRUE(m_runner->Submit(PageJob(3, other, "first")));
  ASSERT_TRUE(m_runner->WaitForFinishedRuns(2, std::chrono::seconds(30)));
  ASSERT_TRUE(m_runner->Submit(PageJob(1, m_instance, "Hold")));
  m_host.Calls(3);
  std::vector<std::shared_ptr<RecordingInstance>> scenes;
  for (uint32_t i = 1; i <= 4; ++i) scenes.push_back(std::make_shared<RecordingInstance>(10 + i));
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < scenes.size(); ++i) {
      ASSERT_TRUE(m_runner->Submit(PageJob(2, scenes[i], "s" + std::to_string(i + 1))));
    }
  }
  ASSERT_TRUE(m_runner->Submit(PageJob(3, other, "other")));
  m_host.Permit();
  std::vector<std::string> calls = m_host.Calls(12);
  for (std::string& call : calls) call = call.substr(0, call.find('='));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "user Hold p1", "s1", "other", "s2", "s3", "s4", "s1",
                                             "s2", "s3", "s4"}));
}

// A light page that has run once (the queue empty since) sends events while busy pages flood, each busy run taking
// a second: pages of another client that have run, or new ones (one event each, all at once, or two more while
// each run goes on, faster than the thread serves them), new clients of a page each at once, or new pages of its
// own client, at once or in a stream. Each of its events runs after the run under way. A light page that is new
// itself comes in behind the new pages that came in before it, one run each. The waits are printed.
TEST_F(ScriptRunnerTest, AQuickPageWaitsOnlyForTheRunUnderWayWhateverFloods) {
  constexpr uint64_t kLight = 100;
  constexpr uint64_t kLightClient = 1;
  constexpr uint64_t kOther = 2;
  const struct {
    const char* name;
    uint64_t client;  // of the busy pages; 0: a new client for each
    size_t busyPages;
    size_t eventsEach;
    size_t servedFirst;  // busy runs before the light page's first event
    size_t newPagesEachRun;
    bool lightHasRun;
    size_t lightWaits;  // busy runs its event waits for, the one under way included
  } cases[] = {
      {"another client's pages that have run", kOther, 8, 6, 8, 0, true, 1},
      {"pages of its own client that have run", kLightClient, 8, 6, 8, 0, true, 1},
      {"another client's new pages at once", kOther, 20, 1, 1, 0, true, 1},
      {"another client's stream of new pages", kOther, 2, 1, 5, 2, true, 1},
      {"new clients at once", 0, 20, 1, 1, 0, true, 1},
      {"a stream of new pages of its own client", kLightClient, 2, 1, 5, 2, true, 1},
      {"new pages of its own client at once", kLightClient, 20, 1, 1, 0, true, 1},
      {"new itself, behind new pages of its own client", kLightClient, 5, 1, 1, 0, false, 5},
  };
  uint64_t nextPage = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedRunner clocked;
    auto& [host, runner, light, busy] = clocked;
    size_t seen = 0;
    if (c.lightHasRun) {
      ASSERT_TRUE(runner.Submit(PageJob(kLight, light, "light", kLightClient)));
      host.Calls(++seen);
      ASSERT_TRUE(runner.WaitForFinishedRuns(1, std::chrono::seconds(30)));
    }
    const auto newBusyPages = [&](size_t count) {
      for (size_t n = 0; n < count; ++n) {
        const uint64_t page = nextPage++;
        const uint64_t client = c.client != 0 ? c.client : (uint64_t{1} << 40) + page;
        for (size_t i = 0; i < c.eventsEach; ++i) EXPECT_TRUE(runner.Submit(PageJob(page, busy, "Hold", client)));
      }
    };
    // One busy run after another, each a second; the one that holds the thread now ends.
    const auto runBusy = [&] {
      newBusyPages(c.newPagesEachRun);
      g_pageMs += 1000;
      host.Permit();
      return host.Calls(++seen);
    };
    newBusyPages(c.busyPages);
    host.Calls(++seen);
    for (size_t i = 1; i < c.servedFirst; ++i) runBusy();
    std::vector<double> waits;
    const int events = c.lightWaits == 1 ? 5 : 1;
    for (int event = 0; event < events; ++event) {
      SCOPED_TRACE(event);
      const auto sent = std::chrono::steady_clock::now();
      ASSERT_TRUE(runner.Submit(PageJob(kLight, light, "light", kLightClient)));
      std::vector<std::string> calls;
      for (size_t run = 0; run < c.lightWaits; ++run) calls = runBusy();
      waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
      ASSERT_GE(calls.size(), seen);
      ASSERT_EQ(calls[seen - 1], "light=A on ScriptThread");
      if (event + 1 < events) host.Calls(++seen);  // the next busy run
    }
    std::sort(waits.begin(), waits.end());
    std::printf("%s: the light page's event ran after %zu busy run(s), in %.2f ms (median), %.2f ms (maximum)\n",
                c.name, c.lightWaits, waits[waits.size() / 2], waits.back());
  }
}

// Pages (or clients) that were served once and then kept still while the light page used the thread come back
// all at once, one busy event each, and the light page sends a quick one: the credit below the floor is one time
// limit among them all, so its event runs after the run under way and at most one more, however many come back and
// however little the light page is above them. Once it has used more than each of them again (1.5 s, in quick
// runs), the same burst again costs it no more.
TEST_F(ScriptRunnerTest, SharesComingBackShareOneRunOfCreditBelowTheFloor) {
  constexpr uint64_t kLight = 100;
  constexpr uint64_t kLightClient = 1;
  const struct {
    const char* name;
    bool ownClient;  // the hostile pages are the light page's client's, else each a client of its own
    size_t pages;
    int lightRuns;  // the light page's runs between the warm-up and the first burst,
    int lightRunMs;  // each taking this long
    // Before each burst the hostile pages are served once, quick, one after another, while the light page keeps
    // still (it uses the thread only before the first burst): their quick runs raise the floor above it.
    bool hostileMoveFirst;
  } cases[] = {
      {"20 pages of its own client, after a second of its runs", true, 20, 1, 1000, false},
      {"15 other clients, after a second of its runs", false, 15, 10, 100, false},
      {"20 pages of its own client, a few ms above them", true, 20, 3, 2, false},
      {"15 other clients, a few ms above them", false, 15, 3, 2, false},
      {"20 pages of its own client moving while it keeps still", true, 20, 3, 2, true},
      {"15 other clients moving while it keeps still", false, 15, 3, 2, true},
  };
  uint64_t nextPage = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedRunner clocked;
    auto& [host, runner, light, busy] = clocked;
    std::vector<std::pair<uint64_t, uint64_t>> hostile;
    for (size_t i = 0; i < c.pages; ++i) {
      const uint64_t page = nextPage++;
      hostile.emplace_back(page, c.ownClient ? kLightClient : (uint64_t{1} << 40) + page);
    }
    size_t seen = 0;
    uint64_t finished = 0;
    // The light page's runs, each holding the thread until the test has added its time; then nothing runs.
    const auto lightUses = [&](int runs, int ms) {
      for (int run = 0; run < runs; ++run) {
        ASSERT_TRUE(runner.Submit(PageJob(kLight, light, "Hold", kLightClient)));
        ASSERT_EQ(host.Calls(++seen).size(), seen);
        g_pageMs += ms;
        host.Permit();
        ASSERT_TRUE(runner.WaitForFinishedRuns(++finished, std::chrono::seconds(30)));
      }
    };
    // The warm-up: the light page and every hostile one served once, quick.
    ASSERT_TRUE(runner.Submit(PageJob(kLight, light, "light", kLightClient)));
    for (const auto& [page, client] : hostile) ASSERT_TRUE(runner.Submit(PageJob(page, busy, "warm", client)));
    seen += 1 + c.pages;
    finished = seen;
    ASSERT_EQ(host.Calls(seen).size(), seen);
    ASSERT_TRUE(runner.WaitForFinishedRuns(finished, std::chrono::seconds(30)));
    lightUses(c.lightRuns, c.lightRunMs);
    for (int burst = 0; burst < 2; ++burst) {
      SCOPED_TRACE(burst);
      if (c.hostileMoveFirst) {
        for (const auto& [page, client] : hostile) ASSERT_TRUE(runner.Submit(PageJob(page, busy, "warm", client)));
        seen += c.pages;
        finished += c.pages;
        ASSERT_EQ(host.Calls(seen).size(), seen);
        ASSERT_TRUE(runner.WaitForFinishedRuns(finished, std::chrono::seconds(30)));
      }
      for (const auto& [page, client] : hostile) ASSERT_TRUE(runner.Submit(PageJob(page, busy, "Hold", client)));
      host.Calls(++seen);  // the first holds the thread
      ASSERT_TRUE(runner.Submit(PageJob(kLight, light, "light", kLightClient)));
      size_t before = 0;
      for (;;) {
        const std::vector<std::string> calls = host.Calls(seen);
        ASSERT_GE(calls.size(), seen);
        if (calls[seen - 1] == "light=A on ScriptThread") break;
        ASSERT_EQ(calls[seen - 1].rfind("user Hold p", 0), 0u) << calls[seen - 1];
        ++before;
        g_pageMs += 1000 + before;  // busy runs end a little apart, as stopped runs do
        host.Permit();
        ++seen;
      }
      std::printf("%s, burst %d: the light page's event ran after %zu busy run(s)\n", c.name, burst + 1, before);
      // Moving before the first burst, the hostile pages have used less than the light page: they go first, each
      // once. From the second on they have used a run more.
      if (!c.hostileMoveFirst || burst > 0) {
        EXPECT_LE(before, 2u) << "the run under way and at most one more";
      }
      // The rest of the burst drains, and the light page uses the thread for 1.5 s in quick runs.
      for (size_t rest = before; rest < c.pages; ++rest) {
        ASSERT_EQ(host.Calls(++seen).size(), seen);
        g_pageMs += 1000 + rest + 1;
        host.Permit();
      }
      finished += c.pages + 1;
      ASSERT_TRUE(runner.WaitForFinishedRuns(finished, std::chrono::seconds(30)));
      if (!c.hostileMoveFirst) lightUses(15, 100);
    }
  }
}

// Two pages with events queued behind a run: page 1's runs take a second each, page 2's no time. Page 2 has used
// less of the thread after one run of each, so its three events run before page 1's second.
TEST_F(ScriptRunnerTest, PagesShareTheThreadByTheTimeTheirRunsTake) {
  ScriptRunnerLimits limits;
  limits.pageClock = &PageClock;
  Start(limits);
  ASSERT_TRUE(m_runner->Submit(PageJob(9, m_instance, "Hold")));
  m_host.Calls(1);
  const auto slow = std::make_shared<RecordingInstance>(2);
  const auto quick = std::make_shared<RecordingInstance>(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_runner->Submit(PageJob(1, slow, "Hold")));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(m_runner->Submit(PageJob(2, quick, "q" + std::to_string(i))));
  m_host.Permit();
  m_host.Calls(2);
  g_pageMs += 1000;
  m_host.Permit();
  std::vector<std::string> calls = m_host.Calls(6);
  for (std::string& call : calls) call = call.substr(0, call.find('='));
  EXPECT_EQ(calls, (std::vector<std::string>{"user Hold p9", "user Hold p1", "q1", "q2", "q3", "user Hold p1"}));
  m_host.Release();
}

// The bounds of a scene, of a page and in all, with a run holding the thread: a scene past its share loses the new
// event; a page past its share makes room from its own biggest scene; past the bound in all, the page holding the
// most gives up its newest event for a page holding fewer. One log line for the burst of the page that loses.
TEST_F(ScriptRunnerTest, EventsPastTheBoundsGoFromTheBiggestHolder) {
  ScriptRunnerLimits limits;
  limits.sceneJobs = 3;
  limits.pageJobs = 4;
  limits.queueJobs = 6;
  Start(limits);
  ASSERT_TRUE(m_runner->Submit(PageJob(9, m_instance, "Hold")));
  m_host.Calls(1);
  std::vector<std::shared_ptr<RecordingInstance>> scenes;
  for (uint32_t i = 1; i <= 5; ++i) scenes.push_back(std::make_shared<RecordingInstance>(10 + i));
  const struct {
    uint64_t page;
    size_t scene;
    const char* name;
    bool queued;
  } events[] = {
      {1, 0, "a1", true},  {1, 0, "a2", true},  {1, 0, "a3", true},
      {1, 0, "a4", false},  // past its scene's share
      {1, 1, "b1", true},
      {1, 2, "c1", true},  // past its page's share: a3 goes
      {2, 3, "d1", true},  {2, 3, "d2", true},
      {3, 4, "e1", true},  // past the bound in all: page 1 holds the most, a2 goes
      {3, 4, "e2", true},  // page 1 holds 3, page 3 one: c1 goes, the last in turn of page 1's equal scenes
      {3, 4, "e3", false},  // page 3 would hold more than any other
  };
  for (const auto& event : events) {
    EXPECT_EQ(m_runner->Submit(PageJob(event.page, scenes[event.scene], event.name)), event.queued) << event.name;
  }
  EXPECT_EQ(Occurrences("scene script events are dropped"), 2u) << "one line for page 1's burst, one for page 3's";
  m_host.Permit();
  EXPECT_TRUE(WaitFor([&] { return m_runner->FinishedRuns() == 7; }));
  std::vector<std::string> ran;
  for (const std::string& call : m_host.Calls(7)) ran.push_back(call.substr(0, call.find('=')));
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b1", "d1", "d2", "e1", "e2", "user Hold p9"}));
}

// The run stays inside an engine call past its time and grace: the thread is given up and logged once, the next
// job runs on a new thread meanwhile, and the given-up run's own failure, when it comes back, is not logged.
TEST_F(ScriptRunnerTest, ARunThatNeverComesBackIsGivenUpAndTheNextJobRuns) {
  ScriptRunnerLimits limits;
  // The engine's own limit: the other runs here must end inside it on a busy machine too.
  limits.script.time = std::chrono::seconds(1);
  limits.grace = std::chrono::milliseconds(50);
  Start(limits);
  // The runaway's page is another page: a page's own jobs wait while its given-up thread is out.
  ScriptJob runaway =
      Job("function OnMouseMove() pomly_callHostScript('Block', 'x') pomly_setVariable('late', 'yes') end");
  runaway.page = 9;
  ASSERT_TRUE(m_runner->Submit(std::move(runaway)));
  EXPECT_TRUE(WaitFor([&] { return m_runner->GivenUpCount() == 1; }));
  ASSERT_TRUE(m_runner->Submit(Job("function OnMouseMove(n) pomly_setVariable('next', n) end")));
  EXPECT_EQ(m_host.Calls(2), (std::vector<std::string>{"user Block", "next=A on ScriptThread"}));
  EXPECT_TRUE(WaitFor([&] { return Occurrences("given up") == 1; }));
  EXPECT_EQ(Occurrences("[0700]"), 1u);

  m_host.Release();
  EXPECT_TRUE(WaitFor([&] { return m_runner->GivenUpCount() == 0; })) << "the given-up thread ends";
  EXPECT_EQ(m_host.Calls(2).size(), 2u) << "nothing of the given-up run reaches the engine";
  EXPECT_EQ(Occurrences("[0700]"), 1u);
}

// The run comes back from its interruption and is logging its stop when the grace ends, before it could tell the
// runner it is done: the watchdog gives the thread up (a console held on the run's line makes that moment last), and
// the stop is still logged once.
TEST_F(ScriptRunnerTest, ARunLoggingItsStopAsTheGraceEndsIsLoggedOnce) {
  class HoldingConsole final : public platform::ConsoleSink {
   public:
    HoldingConsole(platform::ConsoleSink& target, std::function<void()> hold)
        : m_target(target), m_hold(std::move(hold)) {}
    void SetColour(platform::ConsoleColour colour) override { m_target.SetColour(colour); }
    void Write(std::string_view text) override {
      // Held only on the run's own line, and once; the watchdog's line would come from another thread.
      if (platform::CurrentThreadName() == "ScriptThread" && text.find("time limit") != std::string_view::npos &&
          !m_held.exchange(true)) {
        m_hold();
      }
      m_target.Write(text);
    }

   private:
    platform::ConsoleSink& m_target;
    std::function<void()> m_hold;
    std::atomic<bool> m_held{false};
  };
  std::atomic<bool> givenUpWhileHeld{false};
  HoldingConsole holding(m_console,
                         [&] { givenUpWhileHeld = WaitFor([&] { return m_runner->GivenUpCount() == 1; }); });
  platform::SetConsoleSink(&holding);
  ScriptRunnerLimits limits;
  limits.script.time = std::chrono::milliseconds(200);
  limits.script.instructions = UINT64_MAX;  // stopped by its time
  limits.grace = std::chrono::milliseconds(50);
  Start(limits);
  ASSERT_TRUE(m_runner->Submit(Job("function OnMouseMove() while true do end end")));
  EXPECT_TRUE(WaitFor([&] { return givenUpWhileHeld.load(); })) << "the thread is given up while it logs";
  EXPECT_TRUE(WaitFor([&] { return m_runner->GivenUpCount() == 0; })) << "the given-up thread ends";
  EXPECT_EQ(Occurrences("[0700]"), 1u);
  platform::SetConsoleSink(&m_console);
}

// Scene A's run never comes back and its thread is given up: scene B's interpreter, globals and all, goes on to
// the next thread, and an engine function B kept from its first run acts on that thread. A's interpreter stays
// with the given-up thread and still counts: with room for 3 interpreters in all, two more scenes take B's place.
TEST_F(ScriptRunnerTest, AGivenUpThreadKeepsOnlyTheRunawaysInterpreterWhichStillCounts) {
  ScriptRunnerLimits limits;
  // The engine's own limit: the other runs here must end inside it on a busy machine too.
  limits.script.time = std::chrono::seconds(1);
  limits.grace = std::chrono::milliseconds(50);
  limits.script.sceneStates = 3;
  Start(limits);
  const auto counting = [&](const char* name, const std::shared_ptr<RecordingInstance>& scene) {
    ScriptJob job = Job(std::string("function OnMouseMove() count = (count or 0) + 1 "
                                    "kept = kept or pomly_setVariable kept('") + name + "', count) end");
    job.instance = scene;
    return job;
  };
  const auto b = std::make_shared<RecordingInstance>(2);
  const auto c = std::make_shared<RecordingInstance>(3);
  const auto d = std::make_shared<RecordingInstance>(4);
  ASSERT_TRUE(m_runner->Submit(counting("b", b)));
  m_host.Calls(1);
  ScriptJob runaway = Job("function OnMouseMove() pomly_callHostScript('Block', 'x') end");
  runaway.page = 9;
  ASSERT_TRUE(m_runner->Submit(std::move(runaway)));
  EXPECT_TRUE(WaitFor([&] { return m_runner->GivenUpCount() == 1; }));
  // One at a time: each scene's job is served in its turn, and the order of the calls is the order of the jobs.
  const std::pair<const char*, std::shared_ptr<RecordingInstance>> next[] = {{"b", b}, {"c", c}, {"d", d}, {"b", b}};
  for (size_t i = 0; i < std::size(next); ++i) {
    ASSERT_TRUE(m_runner->Submit(counting(next[i].first, next[i].second)));
    m_host.Calls(3 + i);
  }
  EXPECT_EQ(m_host.Calls(6), (std::vector<std::string>{"b=1 on ScriptThread", "user Block", "b=2 on ScriptThread",
                                                       "c=1 on ScriptThread", "d=1 on ScriptThread",
                                                       "b=1 on ScriptThread"}));
}

// Page 1's run never comes back and its thread is given up. Its next job, a runaway too, waits while that thread is
// out: page 1 cannot take a second given-up thread, and page 2's jobs run meanwhile, one after another. Once the
// first thread ends, page 1's waiting job runs.
TEST_F(ScriptRunnerTest, APageWhoseRunWasGivenUpRunsNothingMoreWhileItsThreadIsOut) {
  ScriptRunnerLimits limits;
  // The engine's own limit: the other runs here must end inside it on a busy machine too.
  limits.script.time = std::chrono::seconds(1);
  limits.grace = std::chrono::milliseconds(50);
  limits.givenUpThreads = 2;
  Start(limits);
  const auto scene1 = std::make_shared<RecordingInstance>(1);
  const auto scene2 = std::make_shared<RecordingInstance>(2);
  ASSERT_TRUE(m_runner->Submit(PageJob(1, scene1, "Hold", 1)));
  EXPECT_TRUE(WaitFor([&] { return m_runner->GivenUpCount() == 1; }));
  ASSERT_TRUE(m_runner->Submit(PageJob(1, scene1, "Hold", 1)));
  ASSERT_TRUE(m_runner->Submit(PageJob(2, scene2, "a", 2)));
  // Long enough for page 1's second job to have been given up too, had it run.
  std::this_thread::sleep_for(limits.script.time + 2 * limits.grace);
  EXPECT_EQ(m_runner->GivenUpCount(), 1u);
  ASSERT_TRUE(m_runner->Submit(PageJob(2, scene2, "b", 2)));
  EXPECT_EQ(m_host.Calls(3), (std::vector<std::string>{"user Hold p1", "a=A on ScriptThread", "b=A on ScriptThread"}));

  m_host.Permit();
  EXPECT_TRUE(WaitFor([&] { return m_host.Calls(4).size() == 4; })) << "page 1's job runs once its thread ended";
  EXPECT_EQ(m_host.Calls(4).back(), "user Hold p1");
  m_host.Permit();
  EXPECT_TRUE(WaitFor([&] { return m_runner->FinishedRuns() == 3; }));
}

// Three threads, two of them held by busy runs of pages 1 and 2. Page 1 has two more events waiting (of other
// scenes) and page 9 one of page 1's scene: none may run while page 1's run is under way, so the free thread runs
// page 100's quick handler at once. Then page 1's events run in their order, and page 9's finds the globals page 1's
// run left in the scene's one interpreter.
TEST_F(ScriptRunnerTest, OnSeveralThreadsBusyPagesDoNotDelayAnotherPagesQuickHandler) {
  constexpr size_t kThreads = 3;
  ScriptRunnerLimits limits;
  limits.threads = kThreads;
  Start(limits);
  std::vector<std::shared_ptr<RecordingInstance>> scenes;
  for (uint32_t i = 1; i <= 5; ++i) scenes.push_back(std::make_shared<RecordingInstance>(10 + i));
  ScriptJob marking = PageJob(1, scenes[0], "Hold", 1);
  marking.function->SetScript("mark = 'left by page 1' " + marking.function->GetScript());
  ASSERT_TRUE(m_runner->Submit(std::move(marking)));
  ASSERT_TRUE(m_runner->Submit(PageJob(2, scenes[1], "Hold", 2)));
  ASSERT_EQ(m_host.Calls(kThreads - 1).size(), kThreads - 1);
  ASSERT_TRUE(m_runner->Submit(PageJob(1, scenes[2], "one2", 1)));
  ASSERT_TRUE(m_runner->Submit(PageJob(1, scenes[3], "one3", 1)));
  ScriptJob sameScene = PageJob(9, scenes[0], "", 9);
  sameScene.function->SetScript("function OnMouseMove() pomly_setVariable('shared', tostring(mark)) end");
  ASSERT_TRUE(m_runner->Submit(std::move(sameScene)));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_runner->Submit(PageJob(100, scenes[4], "light", 100)));
  std::vector<std::string> calls = m_host.Calls(kThreads);
  std::printf("with %zu of %zu threads held, another page's quick handler ran in %.2f ms\n", kThreads - 1, kThreads,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
  ASSERT_EQ(calls.size(), kThreads);
  EXPECT_EQ(calls.back(), "light=A on ScriptThread");

  m_host.Release();
  ASSERT_TRUE(m_runner->WaitForFinishedRuns(6, std::chrono::seconds(30)));
  calls = m_host.Calls(6);
  const auto at = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(at("one2=A on ScriptThread"), at("one3=A on ScriptThread"));
  EXPECT_LT(at("shared=left by page 1 on ScriptThread"), static_cast<ptrdiff_t>(calls.size()));
}

// The shape one thread serves badly: the light page has used a little more than 20 pages of its browser that then
// kept still, and a heavy page of the browser ran alone, its run lifting the floor above them all. The 20 come back
// with a busy event each and the light page with a quick one: lifted to the floor with them, it goes after them, as
// they had used less. Their runs are shared among the threads, so it waits for 20 / N rounds of runs, not 20 runs.
TEST_F(ScriptRunnerTest, PagesComingBackBelowTheFloorDelayAQuickPageByTheirRunsSharedAmongTheThreads) {
  constexpr uint64_t kLight = 100;
  constexpr uint64_t kHeavy = 101;
  constexpr uint64_t kClient = 1;
  constexpr size_t kPages = 20;
  for (const size_t threads : {size_t{1}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE(threads);
    ClockedRunner clocked(threads);
    auto& [host, runner, light, busy] = clocked;
    std::vector<std::shared_ptr<RecordingInstance>> scenes;
    for (uint32_t i = 0; i < kPages; ++i) scenes.push_back(std::make_shared<RecordingInstance>(1000 + i));
    const auto page = [](size_t i) { return 1000 + static_cast<uint64_t>(i); };
    // Everyone served once, quick.
    ASSERT_TRUE(runner.Submit(PageJob(kLight, light, "warm", kClient)));
    for (size_t i = 0; i < kPages; ++i) ASSERT_TRUE(runner.Submit(PageJob(page(i), scenes[i], "warm", kClient)));
    size_t seen = kPages + 1;
    uint64_t finished = seen;
    ASSERT_TRUE(runner.WaitForFinishedRuns(finished, std::chrono::seconds(30)));
    // A run alone holds its thread until the test has added its time.
    const auto runAlone = [&](uint64_t key, const std::shared_ptr<RecordingInstance>& scene, int ms) {
      ASSERT_TRUE(runner.Submit(PageJob(key, scene, "Hold", kClient)));
      ASSERT_EQ(host.Calls(++seen).size(), seen);
      g_pageMs += ms;
      host.Permit();
      ASSERT_TRUE(runner.WaitForFinishedRuns(++finished, std::chrono::seconds(30)));
    };
    for (int run = 0; run < 3; ++run) runAlone(kLight, light, 2);
    runAlone(kHeavy, busy, 1000);
    for (size_t i = 0; i < kPages; ++i) ASSERT_TRUE(runner.Submit(PageJob(page(i), scenes[i], "Hold", kClient)));
    const size_t burst = seen;
    ASSERT_TRUE(runner.Submit(PageJob(kLight, light, "light", kClient)));
    // Rounds: every thread holds a busy run; the test adds a second and lets them all go.
    size_t rounds = 0;
    size_t ended = 0;
    for (;;) {
      bool lit = false;
      size_t holds = 0;
      host.CallsOnce([&](const std::vector<std::string>& calls) {
        holds = 0;
        for (size_t i = burst; i < calls.size(); ++i) {
          lit = lit || calls[i] == "light=A on ScriptThread";
          holds += calls[i].rfind("user Hold", 0) == 0 ? 1 : 0;
        }
        return lit || (ended < kPages && holds - ended == std::min(threads, kPages - ended));
      });
      if (lit) break;
      ASSERT_EQ(holds - ended, std::min(threads, kPages - ended));
      ++rounds;
      ended = holds;
      g_pageMs += 1000 + static_cast<int64_t>(rounds);
      host.EndRound();
    }
    std::printf("%zu thread(s): the quick page's event ran after %zu round(s) of busy runs (20 pages came back)\n",
                threads, rounds);
    EXPECT_EQ(rounds, (kPages + threads - 1) / threads);
    ASSERT_TRUE(runner.WaitForFinishedRuns(finished + kPages + 1, std::chrono::seconds(30)));
  }
}

// A runaway on each thread at once. Runs looping in Lua are each interrupted and logged once, and no thread is
// given up. Runs that never come back from an engine function are each given up, logged once and replaced; their
// pages run nothing while those threads are out, another page's event runs meanwhile. With the bound of given-up
// threads out, one more such run is not given up: it holds its thread, and no thread replaces the last one given up.
TEST_F(ScriptRunnerTest, ARunawayOnEachThreadAtOnceIsStoppedAndLoggedOnceEach) {
  constexpr size_t kThreads = 3;
  ScriptRunnerLimits limits;
  limits.threads = kThreads;
  // The engine's own limit: the other runs here must end inside it on a busy machine too.
  limits.script.time = std::chrono::seconds(1);
  limits.grace = std::chrono::milliseconds(50);
  limits.givenUpThreads = 4;
  Start(limits);
  std::vector<std::shared_ptr<RecordingInstance>> scenes;
  for (uint32_t i = 1; i <= 6; ++i) scenes.push_back(std::make_shared<RecordingInstance>(10 + i));
  for (uint64_t page = 1; page <= kThreads; ++page) {
    ScriptJob loop = PageJob(page, scenes[page - 1], "", page);
    loop.function->SetScript("function OnMouseMove() pomly_setVariable('loop', 'x') while true do end end");
    ASSERT_TRUE(m_runner->Submit(std::move(loop)));
  }
  ASSERT_EQ(m_host.Calls(kThreads).size(), kThreads) << "the three run at once";
  ASSERT_TRUE(m_runner->WaitForFinishedRuns(kThreads, std::chrono::seconds(30)));
  EXPECT_EQ(Occurrences("[0700]"), kThreads);
  EXPECT_EQ(m_runner->GivenUpCount(), 0u);

  for (uint64_t page = 1; page <= kThreads; ++page) {
    ASSERT_TRUE(m_runner->Submit(PageJob(page, scenes[page - 1], "Hold", page)));
  }
  EXPECT_TRUE(WaitFor([&] { return m_runner->GivenUpCount() == kThreads; }));
  EXPECT_TRUE(WaitFor([&] { return Occurrences("given up") == kThreads; }));
  ASSERT_TRUE(m_runner->Submit(PageJob(1, scenes[0], "again", 1)));
  ASSERT_TRUE(m_runner->Submit(PageJob(4, scenes[3], "other", 4)));
  ASSERT_TRUE(m_runner->WaitForFinishedRuns(kThreads + 1, std::chrono::seconds(30)));
  std::vector<std::string> calls = m_host.Calls(2 * kThreads + 1);
  EXPECT_EQ(calls.back(), "other=A on ScriptThread");

  // Two more pages stuck: one is given up (the fourth), the other holds its thread; one thread is left.
  ASSERT_TRUE(m_runner->Submit(PageJob(5, scenes[4], "Hold", 5)));
  ASSERT_TRUE(m_runner->Submit(PageJob(6, scenes[5], "Hold", 6)));
  EXPECT_TRUE(WaitFor([&] { return m_runner->GivenUpCount() == limits.givenUpThreads; }));
  std::this_thread::sleep_for(limits.script.time + 2 * limits.grace);
  EXPECT_EQ(m_runner->GivenUpCount(), limits.givenUpThreads) << "no more than the bound is given up";
  ASSERT_TRUE(m_runner->Submit(PageJob(7, scenes[3], "last", 7)));
  ASSERT_TRUE(m_runner->WaitForFinishedRuns(kThreads + 2, std::chrono::seconds(30)));
  calls = m_host.Calls(2 * kThreads + 4);
  EXPECT_EQ(calls.back(), "last=A on ScriptThread");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "again=A on ScriptThread"), 0) << "page 1 waits";

  m_host.Release();
  EXPECT_TRUE(WaitFor([&] { return m_runner->GivenUpCount() == 0; })) << "the given-up threads end";
  calls = m_host.CallsOnce([](const std::vector<std::string>& all) {
    return std::count(all.begin(), all.end(), "again=A on ScriptThread") != 0;
  });
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "again=A on ScriptThread"), 1) << "page 1's event runs at last";
  // The run held past the bound was interrupted too: it logs its stop when it comes back, or whoever gives its
  // thread up once there is room does.
  EXPECT_TRUE(WaitFor([&] { return Occurrences("[0700]") == kThreads + limits.givenUpThreads + 1; }))
      << "every stop logged once";
}

// Stop ends every thread: each run under way is interrupted and ends within the grace.
TEST_F(ScriptRunnerTest, AStoppedRunnerEndsTheRunsOfEveryThread) {
  constexpr size_t kThreads = 3;
  ScriptRunnerLimits limits;
  limits.threads = kThreads;
  limits.script.time = std::chrono::seconds(30);
  Start(limits);
  for (uint64_t page = 1; page <= kThreads; ++page) {
    ScriptJob loop = PageJob(page, std::make_shared<RecordingInstance>(static_cast<uint32_t>(page)), "", page);
    loop.function->SetScript("function OnMouseMove() pomly_setVariable('go', '1') while true do end end");
    ASSERT_TRUE(m_runner->Submit(std::move(loop)));
  }
  ASSERT_EQ(m_host.Calls(kThreads).size(), kThreads);
  m_runner->Stop();
  EXPECT_EQ(m_runner->GivenUpCount(), 0u) << "every interrupted run ended within the grace";
  EXPECT_FALSE(m_runner->Submit(Job("")));
}

TEST_F(ScriptRunnerTest, AStoppedRunnerEndsItsRunAndTakesNoMoreJobs) {
  ScriptRunnerLimits limits;
  limits.script.time = std::chrono::seconds(30);
  Start(limits);
  ASSERT_TRUE(m_runner->Submit(Job("function OnMouseMove() pomly_setVariable('go', '1') while true do end end")));
  m_host.Calls(1);
  EXPECT_TRUE(m_runner->Submit(Job("function OnMouseMove() pomly_setVariable('queued', '1') end")));
  m_runner->Stop();
  EXPECT_EQ(m_runner->GivenUpCount(), 0u) << "the interrupted run ended within the grace";
  EXPECT_FALSE(m_runner->Submit(Job("")));
  EXPECT_EQ(m_host.Calls(1).size(), 1u) << "the queued job is dropped";
}

// What a handler leaves unreachable is collected when its run ends, however it ended: an idle interpreter holds
// what its script keeps in globals and no more, so a scene whose page went and that never runs again holds no
// garbage of its last run. Each case runs in a scene of its own, with the engine's heap of 16 MiB; the loops are
// stopped by their instruction count, and the time limit is long enough for the runs that end on a busy machine.
TEST_F(ScriptRunnerTest, AnIdleInterpreterHoldsWhatItsScriptKeepsNotWhatItsLastRunLeft) {
  ScriptRunnerLimits limits;
  limits.script.time = std::chrono::seconds(30);
  Start(limits);
  constexpr size_t kMiB = 1u << 20;
  const struct {
    const char* name;
    const char* handler;
    bool stops;
    size_t leastKept;
    size_t mostKept;
  } cases[] = {
      {"ended, its locals gone", "local t = {} for i = 1, 4 do t[i] = ('x'):rep(1048576) .. i end", false, 0, kMiB / 2},
      {"stopped out of memory", "local t = {} local i = 0 while true do i = i + 1 t[i] = ('x'):rep(1048576) .. i end",
       true, 0, kMiB / 2},
      {"stopped in a loop", "local t = {} for i = 1, 4 do t[i] = ('x'):rep(1048576) .. i end while true do end",
       true, 0, kMiB / 2},
      {"stopped in an error handler",
       "local t = {} for i = 1, 4 do t[i] = ('x'):rep(1048576) .. i end "
       "xpcall(error, function() while true do end end)",
       true, 0, kMiB / 2},
      {"a global kept", "kept = ('k'):rep(2 * 1048576) local t = {} for i = 1, 4 do t[i] = ('x'):rep(1048576) .. i end",
       false, 2 * kMiB, 3 * kMiB},
  };
  size_t stopped = 0;
  uint64_t runs = 0;
  // The scenes live on, as those of a page that went do: their interpreters stay idle in the set.
  std::vector<std::shared_ptr<RecordingInstance>> scenes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptJob job = Job(std::string("function OnMouseMove() ") + c.handler + " end");
    job.instance = scenes.emplace_back(std::make_shared<RecordingInstance>(static_cast<uint32_t>(100 + runs)));
    const size_t before = m_runner->IdleInterpreterBytes();
    ASSERT_TRUE(m_runner->Submit(std::move(job)));
    ASSERT_TRUE(m_runner->WaitForFinishedRuns(++runs, std::chrono::seconds(60)));
    const size_t held = m_runner->IdleInterpreterBytes() - before;
    std::printf("%s: the idle interpreter holds %zu bytes\n", c.name, held);
    stopped += c.stops ? 1 : 0;
    EXPECT_EQ(Occurrences("[Cannot call OnMouseMove]"), stopped);
    EXPECT_GE(held, c.leastKept);
    EXPECT_LT(held, c.mostKept);
  }
  EXPECT_EQ(m_runner->GivenUpCount(), 0u);
}

// The scene interpreters kept per page, marked by a global each so that a kept one is told from one made again.
class ScriptInterpretersTest : public ::testing::Test {
 protected:
  // Takes the scene's interpreter out for the page, putting the one held back; answers whether it was kept with
  // the mark set when it was first taken out (then `bytes` of text are set on it).
  bool Use(uint64_t page, const std::shared_ptr<RecordingInstance>& scene, size_t bytes = 0, uint64_t client = 0) {
    m_held = m_set->Exchange(std::move(m_held), scene, page, client);
    if (!m_held) {
      ADD_FAILURE() << "no interpreter";
      return false;
    }
    lua_State* state = m_held->state;
    ArmRunBudget(state);
    lua_getglobal(state, "mark");
    const bool kept = lua_toboolean(state, -1) != 0;
    lua_pop(state, 1);
    lua_pushboolean(state, 1);
    lua_setglobal(state, "mark");
    if (bytes > 0) {
      const std::string text(bytes, 'x');
      lua_pushlstring(state, text.data(), text.size());
      lua_setglobal(state, "text");
    }
    return kept;
  }
  void Make(const ScriptLimits& limits) { m_set = std::make_shared<ScriptInterpreters>(limits); }
  std::shared_ptr<RecordingInstance> Scene() {
    return m_scenes.emplace_back(std::make_shared<RecordingInstance>(static_cast<uint32_t>(m_scenes.size() + 1)));
  }
  void SetUp() override {
    platform::SetConsoleSink(&m_console);
    m_logger.SetConsoleEnabled(true);
  }
  void TearDown() override {
    if (m_set) m_set->Discard(std::move(m_held));
    platform::SetConsoleSink(nullptr);
  }
  size_t Occurrences(const std::string& part) {
    platform::RecursiveLock hold(LogMutex());
    std::string text;
    for (const auto& [colour, piece] : m_console.writes) text += piece;
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
  }

  platform::RecordingConsole m_console;
  JEX_Logger m_logger;
  std::vector<std::shared_ptr<RecordingInstance>> m_scenes;
  std::shared_ptr<ScriptInterpreters> m_set;
  std::unique_ptr<ScriptInterpreter> m_held;
};

// Room for four: page 2's six scenes, used in turn between page 1's events, take turns in the three page 1 leaves
// them, so page 1's scene keeps its globals and page 2's least recently used go. When every page holds one, the
// least recently used goes, the page asking first among equals.
TEST_F(ScriptInterpretersTest, APageWithManyScenesResetsOnlyItsOwn) {
  ScriptLimits limits;
  limits.sceneStates = 4;
  Make(limits);
  const auto victim = Scene();
  std::vector<std::shared_ptr<RecordingInstance>> many;
  for (int i = 0; i < 6; ++i) many.push_back(Scene());
  EXPECT_FALSE(Use(1, victim));
  for (int round = 0; round < 3; ++round) {
    for (const auto& scene : many) Use(2, scene);
    EXPECT_TRUE(Use(1, victim)) << "round " << round;
    EXPECT_EQ(m_set->CountOf(2), 3u);
    EXPECT_EQ(m_set->Count(), 4u);
  }
  EXPECT_TRUE(Use(2, many[5])) << "the most recently used of page 2's is kept";
  EXPECT_FALSE(Use(2, many[0]));

  // Pages 3, 4 and 5 take one each: page 2 holds the most and loses its own; then all hold one, and page 2's,
  // used longest ago, goes.
  EXPECT_TRUE(Use(1, victim));
  std::vector<std::shared_ptr<RecordingInstance>> singles;
  for (uint64_t page = 3; page <= 5; ++page) {
    singles.push_back(Scene());
    EXPECT_FALSE(Use(page, singles.back()));
  }
  EXPECT_EQ(m_set->CountOf(2), 0u);
  EXPECT_TRUE(Use(1, victim));
}

// Room for 6 MiB in all, an interpreter taken out counted at 4 MiB: page 1 holds two small idle interpreters, page 2
// one of 2.5 MiB. Page 3 takes one out: past the bytes, page 2, the biggest holder of bytes, loses its one, though
// page 1 holds more interpreters.
TEST_F(ScriptInterpretersTest, PastTheBytesTheBiggestHolderOfBytesLosesOne) {
  ScriptLimits limits;
  limits.memoryBytes = 4u << 20;
  limits.sceneStateBytes = 6u << 20;
  Make(limits);
  const auto small1 = Scene();
  const auto small2 = Scene();
  const auto big = Scene();
  const auto newcomer = Scene();
  Use(1, small1);
  Use(1, small2);
  Use(2, big, 2u << 20 | 1u << 19);
  EXPECT_FALSE(Use(3, newcomer));
  EXPECT_EQ(m_set->CountOf(2), 0u);
  EXPECT_EQ(m_set->CountOf(1), 2u);
  std::printf("an idle interpreter with a mark: %zu bytes\n", m_set->IdleBytes() / 2);
  EXPECT_TRUE(Use(1, small1));
  EXPECT_TRUE(Use(1, small2));
}

// A browser's pages (one client) each hold a little less than a page of another client, by bytes or by count:
// past the bound the browser, which holds the most, loses its own least recently used, and the other page keeps
// its globals. The resets are logged, one line for the browser's burst.
TEST_F(ScriptInterpretersTest, ABrowserOfManyPagesResetsOnlyItsOwn) {
  const struct {
    const char* name;
    size_t states;
    size_t victimBytes;
    size_t pageBytes;
    size_t pages;
  } cases[] = {
      // Room for 12 MiB, one taken out at 4 MiB: 2.5 MiB against pages of 1.9 MiB each.
      {"by bytes", 1024, 5u << 19, 19u << 17, 5},
      // Room for 6: the page's one scene against pages of one each.
      {"by count", 6, 0, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptLimits limits;
    limits.sceneStates = c.states;
    limits.memoryBytes = 4u << 20;
    limits.sceneStateBytes = 12u << 20;
    Make(limits);
    m_console.writes.clear();
    const auto victim = Scene();
    EXPECT_FALSE(Use(1, victim, c.victimBytes, 1));
    std::vector<std::shared_ptr<RecordingInstance>> browser;
    for (size_t i = 0; i < c.pages; ++i) {
      browser.push_back(Scene());
      Use(10 + i, browser.back(), c.pageBytes, 2);
    }
    EXPECT_TRUE(Use(1, victim, 0, 1)) << "the other client's scene kept its globals";
    EXPECT_EQ(m_set->CountOfClient(1), 1u);
    EXPECT_LT(m_set->CountOfClient(2), c.pages);
    EXPECT_FALSE(Use(10, browser.front(), 0, 2)) << "the browser's least recently used went";
    const std::string line = "Script state of scene instance " + std::to_string(browser.front()->GetInstanceId()) +
                             " reset: the engine's bound of interpreters was reached";
    EXPECT_EQ(Occurrences(line), 1u);
    EXPECT_EQ(Occurrences("reset: the engine's bound"), 1u) << "one line for the browser's burst";
    m_set->Discard(std::move(m_held));
  }
}

}  // namespace
}  // namespace services_test
