// Stations of the component object, with a recording session client: shared entries, log-ins held and released
// per window, Logout, re-login, removal on its own thread, dropped requests and aborts of slow log-ins.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/crc32.h"
#include "core/text_convert.h"
#include "platform/window.h"
#include "server/command_quota.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/net/drip_server.h"
#include "tests/net/soap_test_peer.h"
#include "tests/net/tarpit_server.h"

namespace {

using platform::S_OK;
using server_test::Text;
using Clock = std::chrono::steady_clock;

// What every fake client did, one line each: "<url> <what>".
class Journal {
 public:
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.push_back(line);
    m_changed.notify_all();
  }
  // Waits until the line was noted `times` times.
  bool WaitFor(const std::string& line, size_t times = 1) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return CountLocked(line) >= times; });
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    return CountLocked(line);
  }

  // Log-ins to this URL wait until aborted or released.
  std::string slowUrl;
  std::atomic<bool> releaseSlow{false};

 private:
  size_t CountLocked(const std::string& line) const { return std::count(m_lines.begin(), m_lines.end(), line); }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

class FakeStationClient final : public JEX_IServerInterface {
 public:
  FakeStationClient(Journal& journal, std::string url) : m_journal(journal), m_url(std::move(url)) {
    m_journal.Note(m_url + " made");
  }
  ~FakeStationClient() override { m_journal.Note(m_url + " deleted"); }
  void SetObserver(ICmdObserver*) override {}
  void RemoveObserver(ICmdObserver*) override {}
  uint32_t Login(uint32_t, const std::u16string&, const std::string& caps, const std::string& version,
                 bool) override {
    m_journal.Note(m_url + " login " + caps + " " + version);
    if (m_url == m_journal.slowUrl) {
      const auto end = Clock::now() + std::chrono::seconds(20);
      while (!m_abort.load() && !m_journal.releaseSlow.load() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      m_journal.Note(m_url + (m_abort.load() ? " login aborted" : " login done"));
    }
    return m_abort.load() ? kLoginFailed : kLoginOk;
  }
  uint32_t Register(const std::string& channels) override {
    m_journal.Note(m_url + " register " + channels);
    return kRegisterOk;
  }
  uint32_t Unregister(const std::string& channels) override {
    m_journal.Note(m_url + " unregister " + channels);
    return kUnregisterOk;
  }
  uint32_t UpdateProfile(const std::u16string&) override {
    m_journal.Note(m_url + " profile");
    return kUpdateProfileOk;
  }
  void Abort() override {
    if (!m_abort.exchange(true)) m_journal.Note(m_url + " abort");
  }
  void SetSessionId(const std::string&) override {}
  bool Reconnect() override { return false; }

 private:
  Journal& m_journal;
  std::string m_url;
  std::atomic<bool> m_abort{false};
};

class StationsTest : public server_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    m_other = server_test::MakeClientWindow();
    Make([this](pomly::server::EngineServerOptions& options) {
      options.makeStationClient = [this](ICmdObserver*, const std::string& url) {
        return std::make_unique<FakeStationClient>(m_journal, url);
      };
    });
    Register();
    ASSERT_EQ(m_server->RegisterWindow(m_other, 320, 180, 0), S_OK);
  }
  void TearDown() override {
    m_journal.releaseSlow.store(true);
    ServerTest::TearDown();
    platform::DestroyWindow(m_other);
  }

  platform::HWND m_other = 0;
  Journal m_journal;
};

TEST_F(StationsTest, TwoWindowsShareOneStationUntilTheLastLetsGo) {
  const uint32_t station = Login(m_hwnd, u"http://a");
  EXPECT_EQ(Login(m_other, u"http://a"), station);
  EXPECT_EQ(station, MakeStringId("http://a"));
  EXPECT_EQ(m_journal.Count("http://a made"), 1u);
  EXPECT_EQ(m_server->Controller()->FindStation(station)->UseCount().load(), 2);
  ASSERT_TRUE(m_journal.WaitFor("http://a login <DC>caps</DC> 1.4.1.9"));

  EXPECT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  EXPECT_TRUE(Listed(station));
  EXPECT_EQ(m_server->Controller()->FindStation(station)->UseCount().load(), 1);
  EXPECT_EQ(m_server->UnregisterWindow(m_other), S_OK);
  EXPECT_FALSE(Listed(station));
  EXPECT_TRUE(m_journal.WaitFor("http://a deleted"));
}

TEST_F(StationsTest, AWindowThatLogsInTwiceHoldsTheStationTwice) {
  const uint32_t station = Login(m_hwnd, u"http://a");
  Login(m_hwnd, u"http://a");
  EXPECT_EQ(m_server->WindowStations(m_hwnd), (std::vector<uint32_t>{station, station}));
  EXPECT_EQ(m_server->Controller()->FindStation(station)->UseCount().load(), 2);
  EXPECT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  EXPECT_FALSE(Listed(station));
  EXPECT_TRUE(m_journal.WaitFor("http://a deleted"));
}

TEST_F(StationsTest, LogoutRemovesAtOnceAndAReLoginIsCountedAfresh) {
  const uint32_t station = Login(m_hwnd, u"http://a");
  Login(m_other, u"http://a");
  EXPECT_EQ(m_server->Logout(station), S_OK);
  // On the calling thread: gone when Logout returns.
  EXPECT_EQ(m_journal.Count("http://a deleted"), 1u);
  EXPECT_FALSE(Listed(station));
  EXPECT_TRUE(m_server->WindowStations(m_hwnd).empty());
  EXPECT_TRUE(m_server->WindowStations(m_other).empty());
  EXPECT_EQ(m_server->Logout(station), S_OK) << "a station without entry is left alone";

  Login(m_hwnd, u"http://a");
  EXPECT_EQ(m_journal.Count("http://a made"), 2u);
  // The other window's old log-in went with the Logout: its end leaves the new log-in alone.
  EXPECT_EQ(m_server->UnregisterWindow(m_other), S_OK);
  EXPECT_TRUE(Listed(station));
  EXPECT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  EXPECT_FALSE(Listed(station));
  EXPECT_TRUE(m_journal.WaitFor("http://a deleted", 2));
}

TEST_F(StationsTest, UnregisterWindowDoesNotWaitForASlowLogin) {
  m_journal.slowUrl = "http://slow";
  Login(m_hwnd, u"http://slow");
  ASSERT_TRUE(m_journal.WaitFor("http://slow login <DC>caps</DC> 1.4.1.9"));
  const auto start = Clock::now();
  EXPECT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // The removal thread aborts the log-in before it waits for the entry's lock.
  EXPECT_TRUE(m_journal.WaitFor("http://slow login aborted"));
  EXPECT_TRUE(m_journal.WaitFor("http://slow deleted"));
}

TEST_F(StationsTest, LogoutDuringASlowLoginAbortsItFirst) {
  m_journal.slowUrl = "http://slow";
  const uint32_t station = Login(m_hwnd, u"http://slow");
  ASSERT_TRUE(m_journal.WaitFor("http://slow login <DC>caps</DC> 1.4.1.9"));
  const auto start = Clock::now();
  EXPECT_EQ(m_server->Logout(station), S_OK);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(m_journal.Count("http://slow login aborted"), 1u);
  EXPECT_EQ(m_journal.Count("http://slow deleted"), 1u);
}

TEST_F(StationsTest, RequestsOfARemovedStationAreDropped) {
  m_journal.slowUrl = "http://slow";
  Login(m_hwnd, u"http://slow");
  ASSERT_TRUE(m_journal.WaitFor("http://slow login <DC>caps</DC> 1.4.1.9"));
  // The worker is busy: b's log-in waits in the queue when b's window goes.
  Login(m_other, u"http://b");
  EXPECT_EQ(m_server->StationWorker()->QueuedCount(), 1u);
  EXPECT_EQ(m_server->UnregisterWindow(m_other), S_OK);
  EXPECT_EQ(m_server->StationWorker()->QueuedCount(), 0u);
  EXPECT_TRUE(m_journal.WaitFor("http://b deleted"));
  m_journal.releaseSlow.store(true);
  ASSERT_TRUE(m_journal.WaitFor("http://slow login done"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(m_journal.Count("http://b login <DC>caps</DC> 1.4.1.9"), 0u);
}

// A page whose station does not answer its log-in holds one of the workers that carry station requests: another
// page's log-in is carried meanwhile, while the first page's next request waits for its first.
TEST_F(StationsTest, ALogInThatDoesNotComeBackHoldsOnlyItsOwnPage) {
  m_journal.slowUrl = "http://slow";
  {
    pomly::server::ScopedCaller as(pomly::server::Caller{101, 1});
    Login(m_hwnd, u"http://slow");
    Login(m_hwnd, u"http://slow-too");
  }
  ASSERT_TRUE(m_journal.WaitFor("http://slow login <DC>caps</DC> 1.4.1.9"));
  {
    pomly::server::ScopedCaller as(pomly::server::Caller{102, 2});
    Login(m_other, u"http://b");
  }
  EXPECT_TRUE(m_journal.WaitFor("http://b login <DC>caps</DC> 1.4.1.9"));
  EXPECT_EQ(m_journal.Count("http://slow login done"), 0u) << "the other page waited for the slow log-in";
  EXPECT_EQ(m_journal.Count("http://slow-too login <DC>caps</DC> 1.4.1.9"), 0u) << "a page's requests in order";
  m_journal.releaseSlow.store(true);
  EXPECT_TRUE(m_journal.WaitFor("http://slow-too login <DC>caps</DC> 1.4.1.9"));
}

TEST_F(StationsTest, CommitViewportChangesRegistersTheWindowsChannels) {
  const uint32_t station = Login(m_hwnd, u"http://a");
  ASSERT_TRUE(m_journal.WaitFor("http://a login <DC>caps</DC> 1.4.1.9"));
  ASSERT_EQ(m_server->CreateViewport(m_hwnd, 2), S_OK);
  ASSERT_EQ(m_server->SetViewportStationAndChannel(m_hwnd, 0, station, 5), S_OK);
  ASSERT_EQ(m_server->SetViewportStationAndChannel(m_hwnd, 1, station, 6), S_OK);
  ASSERT_EQ(m_server->CommitViewportChanges(m_hwnd), S_OK);
  EXPECT_TRUE(m_journal.WaitFor("http://a register 5;6;"));
  ASSERT_EQ(m_server->SetViewportChannelID(m_hwnd, 1, 7), S_OK);
  ASSERT_EQ(m_server->CommitViewportChanges(m_hwnd), S_OK);
  EXPECT_TRUE(m_journal.WaitFor("http://a unregister 6;"));
  EXPECT_TRUE(m_journal.WaitFor("http://a register 7;"));
  // A window that never logged in queues nothing.
  ASSERT_EQ(m_server->CreateViewport(m_other, 1), S_OK);
  ASSERT_EQ(m_server->CommitViewportChanges(m_other), S_OK);
  EXPECT_EQ(m_server->StationWorker()->QueuedCount(), 0u);
}

// Stations of the engine's own session clients: four pages whose services drip their answers, each page its own
// connection, and another page whose service answers at once.
class DrippingStationsTest : public server_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Register();
    JEX_Config& config = *JEX_Config::Instance();
    config.connectRetry = 0;
    config.connectDelay = 0;
  }
  void TearDown() override {
    for (uint64_t page = 1; page <= 5; ++page) Closed(page);
    ServerTest::TearDown();
  }

  static pomly::server::Caller Page(uint64_t page) { return pomly::server::Caller{200 + page, static_cast<int32_t>(1 + page)}; }
  void LoginAs(uint64_t page, const std::string& url) {
    pomly::server::ScopedCaller as(Page(page));
    Login(m_hwnd, Utf8ToWide(url));
  }
  void Closed(uint64_t page) {
    pomly::server::ScopedCaller as(Page(page));
    m_server->OnConnectionClosed({});
  }
  // Seconds until the answering service got the fifth page's log-in; negative when it did not within 30 s.
  double SecondsUntilAnswered(Clock::time_point since) {
    for (int i = 0; i < 3000 && m_answering.Requests().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_answering.Requests().empty()) return -1;
    return std::chrono::duration<double>(Clock::now() - since).count();
  }

  pomly_test::DripServer m_drip{std::chrono::milliseconds(100)};
  pomly_test::LoopbackSoapPeer m_answering{
      [](const std::string&) { return pomly_test::XmlAnswer("<oops/>", "500 Internal Server Error"); }};
};

// Every worker held by a dripping log-in is let go within the time-out of one call: another page's log-in is
// carried next, before the dripping pages' next log-ins, which drip on meanwhile.
TEST_F(DrippingStationsTest, FourDrippingLogInsDoNotHoldAnotherPagesLogIn) {
  JEX_Config::Instance()->SetNetworkTimeoutNow(1000);
  for (uint64_t page = 1; page <= 4; ++page) {
    LoginAs(page, m_drip.Url("/p" + std::to_string(page)));
    LoginAs(page, m_drip.Url("/p" + std::to_string(page) + "-again"));
  }
  ASSERT_TRUE(m_drip.WaitForTaken(4));
  const auto start = Clock::now();
  LoginAs(5, m_answering.Url());
  const double took = SecondsUntilAnswered(start);
  std::printf("the fifth page's log-in reached its service %.2f s after it was made (time-out 1 s), %zu dripping "
              "connections taken\n", took, m_drip.Taken());
  EXPECT_GE(took, 0) << "four dripping log-ins held every worker";
  EXPECT_TRUE(m_drip.WaitForTaken(8)) << "the dripping pages' next log-ins go too";
}

// A page that goes while its log-in drips lets its worker go at once, whatever is left of the call's time-out.
TEST_F(DrippingStationsTest, APageThatGoesFreesTheWorkerOfItsDrippingLogIn) {
  JEX_Config::Instance()->SetNetworkTimeoutNow(60000);
  for (uint64_t page = 1; page <= 4; ++page) LoginAs(page, m_drip.Url("/p" + std::to_string(page)));
  ASSERT_TRUE(m_drip.WaitForTaken(4));
  LoginAs(5, m_answering.Url());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(m_answering.Requests().empty()) << "four dripping log-ins hold the four workers";
  const auto start = Clock::now();
  Closed(1);
  const double took = SecondsUntilAnswered(start);
  std::printf("the fifth page's log-in reached its service %.3f s after a dripping page went\n", took);
  EXPECT_GE(took, 0) << "the gone page's log-in kept its worker";
  EXPECT_TRUE(m_drip.WaitForEnded(1));
  EXPECT_EQ(m_drip.Ended(), 1u) << "the other pages' log-ins go on";
}

// Stations of the engine's own session clients whose services take every log-in and never answer: each try ends at
// the network time-out and the next follows after the connect delay, as the services see it, and between its tries
// a log-in holds no worker.
class StationTurnsTest : public server_test::ServerTest {
 protected:
  static constexpr uint32_t kTimeoutMs = 300;
  static constexpr uint32_t kDelayMs = 200;
  static constexpr uint32_t kRetries = 5;

  void SetUp() override {
    ServerTest::SetUp();
    Register();
    JEX_Config& config = *JEX_Config::Instance();
    config.connectRetry = kRetries;
    config.connectDelay = kDelayMs;
    config.SetNetworkTimeoutNow(kTimeoutMs);
  }
  void TearDown() override {
    for (const pomly::server::Caller& page : m_pages) {
      pomly::server::ScopedCaller as(page);
      m_server->OnConnectionClosed({});
    }
    ServerTest::TearDown();
  }

  void LoginAs(pomly::server::Caller page, const std::string& url) {
    m_pages.push_back(page);
    pomly::server::ScopedCaller as(page);
    Login(m_hwnd, Utf8ToWide(url));
  }

  std::vector<pomly::server::Caller> m_pages;
  pomly_test::TarpitServer m_tarpit;
};

// Twelve pages of one browser log in to a service that never answers (six tries each), then a page of another
// process logs in to one that does: its log-in goes within about one try of each worker, not after the twelve.
TEST_F(StationTurnsTest, AnotherProcesssLogInGoesWithinATryOfEachWorker) {
  for (uint64_t page = 1; page <= 12; ++page) LoginAs({300 + page, 31}, m_tarpit.Url("/p" + std::to_string(page)));
  ASSERT_TRUE(m_tarpit.WaitForTaken(pomly::server::kStationWorkers));
  std::atomic<size_t> tarpitTakenWhenReached{0};
  pomly_test::LoopbackSoapPeer answering([&](const std::string&) {
    if (tarpitTakenWhenReached.load() == 0) tarpitTakenWhenReached.store(m_tarpit.Taken());
    return pomly_test::XmlAnswer("<oops/>", "500 Internal Server Error");
  });
  const auto start = Clock::now();
  LoginAs({400, 32}, answering.Url());
  for (int i = 0; i < 3000 && answering.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(answering.Requests().empty()) << "the other process's log-in was not carried in 30 s";
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const size_t tries = 12 * (kRetries + 1);
  std::printf("another process's log-in reached its service %.2f s after it was made, when the hung service had "
              "taken %zu of the pages' %zu tries (time-out %.1f s, pause %.1f s)\n",
              took, tarpitTakenWhenReached.load(), tries, kTimeoutMs / 1000.0, kDelayMs / 1000.0);
  // Carried in asking order, it would have waited for eight pages' every try (48).
  EXPECT_LT(tarpitTakenWhenReached.load(), 12u + pomly::server::kStationWorkers);

  // The hung service sees each page's six tries, the pause between two of them kept.
  ASSERT_TRUE(m_tarpit.WaitForTaken(tries));
  std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs + kDelayMs));
  std::map<std::string, std::vector<Clock::time_point>> byPage;
  for (const auto& request : m_tarpit.Requests()) byPage[request.path].push_back(request.at);
  ASSERT_EQ(byPage.size(), 12u);
  for (const auto& [path, at] : byPage) {
    SCOPED_TRACE(path);
    EXPECT_EQ(at.size(), kRetries + 1);
    for (size_t i = 1; i < at.size(); ++i) {
      EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(kTimeoutMs + kDelayMs - 50)) << "try " << i + 1;
    }
  }
}

// Four pages' log-ins to the hung service hold the four workers, their tries ending 150 ms apart, when a fifth page
// logs in: with no pause between tries, the fifth page's first try still goes before any page's second, whether
// the five pages are of one process or of five.
TEST_F(StationTurnsTest, AFailedTryGoesBehindTheWaitingRequests) {
  JEX_Config::Instance()->connectDelay = 0;
  JEX_Config::Instance()->SetNetworkTimeoutNow(800);
  struct Case {
    const char* name;
    uint64_t firstConnection;
    int32_t processStep;
  };
  for (const Case& c : {Case{"one process", 510, 0}, Case{"five processes", 520, 1}}) {
    SCOPED_TRACE(c.name);
    pomly_test::TarpitServer tarpit;
    for (uint64_t page = 1; page <= 5; ++page) {
      LoginAs({c.firstConnection + page, 50 + c.processStep * static_cast<int32_t>(page)},
              tarpit.Url("/p" + std::to_string(page)));
      if (page == 5) break;
      ASSERT_TRUE(tarpit.WaitForTaken(page));
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ASSERT_TRUE(tarpit.WaitForTaken(6));
    const std::vector<pomly_test::TarpitServer::Request> requests = tarpit.Requests();
    std::set<std::string> seen;
    size_t firstAgain = requests.size();
    size_t fifthPage = requests.size();
    for (size_t i = 0; i < requests.size(); ++i) {
      if (!seen.insert(requests[i].path).second && firstAgain == requests.size()) firstAgain = i;
      if (requests[i].path == "/p5" && fifthPage == requests.size()) fifthPage = i;
    }
    std::printf("%s: the fifth page's first try was the hung service's request %zu, the first second try %zu\n",
                c.name, fifthPage + 1, firstAgain + 1);
    EXPECT_LT(fifthPage, firstAgain);
    while (!m_pages.empty()) {
      pomly::server::ScopedCaller as(m_pages.back());
      m_pages.pop_back();
      m_server->OnConnectionClosed({});
    }
  }
}

}  // namespace
