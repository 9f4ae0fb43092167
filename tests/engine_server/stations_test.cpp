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
#include "net/socket_manager.h"
#include "platform/window.h"
#include "server/command_executors.h"
#include "server/command_quota.h"
#include "server/engine_server_values.h"
#include "tests/engine_server/forged_url.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/net/cmd_test_server.h"
#include "tests/net/drip_server.h"
#include "tests/net/soap_test_peer.h"
#include "tests/net/tarpit_server.h"

namespace {

using platform::S_OK;
using server_test::Take;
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
  // The observer the last client made for the URL reports to; valid while that client lives.
  void NoteObserver(const std::string& url, ICmdObserver* observer) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_observers[url] = observer;
  }
  ICmdObserver* ObserverOf(const std::string& url) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_observers[url];
  }

  // Log-ins to this URL wait until aborted or released; only until released when the abort is ignored (as a call
  // that cannot be cut ignores it).
  std::string slowUrl;
  std::atomic<bool> releaseSlow{false};
  std::atomic<bool> slowIgnoresAbort{false};

 private:
  size_t CountLocked(const std::string& line) const { return std::count(m_lines.begin(), m_lines.end(), line); }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
  std::map<std::string, ICmdObserver*> m_observers;
};

class FakeStationClient final : public JEX_IServerInterface {
 public:
  FakeStationClient(Journal& journal, std::string url, ICmdObserver* observer)
      : m_journal(journal), m_url(std::move(url)) {
    m_journal.NoteObserver(m_url, observer);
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
      while ((!m_abort.load() || m_journal.slowIgnoresAbort.load()) && !m_journal.releaseSlow.load() &&
             Clock::now() < end) {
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
      options.makeStationClient = [this](ICmdObserver* observer, const std::string& url) {
        return std::make_unique<FakeStationClient>(m_journal, url, observer);
      };
      options.controller.importExecutor = [this](pomly::server::CommandRecord& record) { m_ran.Add(true, record); };
      options.controller.generalExecutor = [this](pomly::server::CommandRecord& record) { m_ran.Add(false, record); };
    });
    Register();
    ASSERT_EQ(m_server->RegisterWindow(m_other, 320, 180, 0), S_OK);
  }
  // Waits up to ten seconds until the station's removal has run: until then its id is held.
  bool WaitForRemoval(uint32_t station) {
    for (int i = 0; i < 1000 && m_server->StationRemovalRuns(station); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !m_server->StationRemovalRuns(station);
  }
  // The commands that ran whose third text is `text`, and the stations they ran as.
  std::vector<uint32_t> RanAs(const std::string& text) {
    std::vector<uint32_t> stations;
    for (const server_test::Ran& ran : m_ran.Now()) {
      if (ran.record.text3 == text) stations.push_back(ran.record.station);
    }
    return stations;
  }
  // Waits up to ten seconds for a command whose third text is `text` to run.
  std::vector<uint32_t> WaitForRan(const std::string& text) {
    for (int i = 0; i < 1000 && RanAs(text).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return RanAs(text);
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
  // Gone for the pages when Logout returns; its client goes on the removal thread.
  EXPECT_FALSE(Listed(station));
  EXPECT_TRUE(m_journal.WaitFor("http://a deleted"));
  EXPECT_TRUE(m_server->WindowStations(m_hwnd).empty());
  EXPECT_TRUE(m_server->WindowStations(m_other).empty());
  EXPECT_EQ(m_server->Logout(station), S_OK) << "a station without entry is left alone";
  ASSERT_TRUE(WaitForRemoval(station));

  EXPECT_EQ(Login(m_hwnd, u"http://a"), station);
  EXPECT_EQ(m_journal.Count("http://a made"), 2u);
  // The other window's old log-in went with the Logout: its end leaves the new log-in alone.
  EXPECT_EQ(m_server->UnregisterWindow(m_other), S_OK);
  EXPECT_TRUE(Listed(station));
  EXPECT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  EXPECT_FALSE(Listed(station));
  EXPECT_TRUE(m_journal.WaitFor("http://a deleted", 2));
}

// A page that logs out and in again while its viewport still shows the station: the new client hears of the
// channel after its log-in, as the first one did at the commit.
TEST_F(StationsTest, ALogInAgainWhileShowingTheStationRegistersItsChannels) {
  const uint32_t station = Login(m_hwnd, u"http://a");
  ASSERT_EQ(m_server->CreateViewport(m_hwnd, 1), S_OK);
  ASSERT_EQ(m_server->SetViewportStationAndChannel(m_hwnd, 0, station, 5), S_OK);
  ASSERT_EQ(m_server->CommitViewportChanges(m_hwnd), S_OK);
  ASSERT_TRUE(m_journal.WaitFor("http://a register 5;"));
  EXPECT_EQ(m_server->Logout(station), S_OK);
  ASSERT_TRUE(m_journal.WaitFor("http://a deleted"));
  ASSERT_TRUE(WaitForRemoval(station));

  EXPECT_EQ(Login(m_hwnd, u"http://a"), station);
  EXPECT_EQ(m_journal.Count("http://a made"), 2u);
  EXPECT_TRUE(m_journal.WaitFor("http://a register 5;", 2));
  // Another page logging in to the station its client serves already: nothing is registered again.
  EXPECT_EQ(Login(m_other, u"http://a"), station);
  ASSERT_EQ(m_server->CommitViewportChanges(m_hwnd), S_OK);
  EXPECT_EQ(m_journal.Count("http://a register 5;"), 2u);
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
  EXPECT_FALSE(Listed(station));
  EXPECT_TRUE(m_journal.WaitFor("http://slow login aborted"));
  EXPECT_TRUE(m_journal.WaitFor("http://slow deleted"));
}

// A log-in that goes on past the abort holds its station's removal, never the Logout: the station is gone for the
// pages when Logout returns, and its client goes once the log-in comes back.
TEST_F(StationsTest, LogoutDoesNotWaitForALogInThatGoesOnPastTheAbort) {
  m_journal.slowUrl = "http://slow";
  m_journal.slowIgnoresAbort.store(true);
  const uint32_t station = Login(m_hwnd, u"http://slow");
  ASSERT_TRUE(m_journal.WaitFor("http://slow login <DC>caps</DC> 1.4.1.9"));
  EXPECT_EQ(m_server->Logout(station), S_OK);
  EXPECT_FALSE(Listed(station));
  EXPECT_TRUE(m_server->WindowStations(m_hwnd).empty());
  EXPECT_EQ(m_journal.Count("http://slow login aborted"), 0u) << "Logout waited for the log-in";
  EXPECT_TRUE(m_journal.WaitFor("http://slow abort"));
  EXPECT_EQ(m_journal.Count("http://slow deleted"), 0u) << "the client went while its log-in ran";
  m_journal.releaseSlow.store(true);
  EXPECT_TRUE(m_journal.WaitFor("http://slow login aborted"));
  EXPECT_TRUE(m_journal.WaitFor("http://slow deleted"));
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

// A URL list made to have the id of another one gets a station of its own, whichever logs in first; the station
// id a log-in answers is the one of its URL list's station while that is listed, the same id that list named
// taken or not.
TEST_F(StationsTest, AURLListMadeToHaveAnotherListsIdGetsAStationOfItsOwn) {
  for (const bool forgedFirst : {true, false}) {
    SCOPED_TRACE(forgedFirst ? "the made URL first" : "the site's URL first");
    const std::string site = forgedFirst ? "http://site-a.example/service" : "http://site-b.example/service";
    const uint32_t named = MakeStringId(site);
    const std::string forged = server_test::UrlWithId(named, "http://hostile.example/");
    ASSERT_EQ(MakeStringId(forged), named);
    const std::u16string siteText = Utf8ToWide(site);
    const std::u16string forgedText = Utf8ToWide(forged);
    uint32_t siteStation = 0;
    uint32_t forgedStation = 0;
    if (forgedFirst) {
      forgedStation = Login(m_other, forgedText);
      siteStation = Login(m_hwnd, siteText);
    } else {
      siteStation = Login(m_hwnd, siteText);
      forgedStation = Login(m_other, forgedText);
    }
    const uint32_t second = forgedFirst ? siteStation : forgedStation;
    EXPECT_EQ(forgedFirst ? forgedStation : siteStation, named);
    EXPECT_NE(second, named);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, pomly::server::kNoId);
    ASSERT_TRUE(Listed(siteStation) && Listed(forgedStation));
    EXPECT_EQ(m_server->Controller()->FindStation(siteStation)->Urls(), site);
    EXPECT_EQ(m_server->Controller()->FindStation(forgedStation)->Urls(), forged);
    // Each list's log-in reaches the client made for it.
    EXPECT_TRUE(m_journal.WaitFor(site + " login <DC>caps</DC> 1.4.1.9"));
    EXPECT_TRUE(m_journal.WaitFor(forged + " login <DC>caps</DC> 1.4.1.9"));

    // The same list again shares its station, the one it got.
    EXPECT_EQ(Login(m_other, forgedFirst ? siteText : forgedText), second);
    EXPECT_EQ(m_server->Controller()->FindStation(second)->UseCount().load(), 2);
    EXPECT_EQ(m_journal.Count(site + " made"), 1u);
    EXPECT_EQ(m_journal.Count(forged + " made"), 1u);

    // With the id's first holder gone, a log-in of the second list still finds its station; a third list made to
    // have the id takes it, and the first list's next log-in is not taken for the third's.
    EXPECT_EQ(m_server->Logout(named), S_OK);
    EXPECT_FALSE(Listed(named));
    ASSERT_TRUE(WaitForRemoval(named));
    EXPECT_EQ(Login(m_hwnd, forgedFirst ? siteText : forgedText), second);
    EXPECT_EQ(m_server->Controller()->FindStation(second)->UseCount().load(), 3);
    const std::string third = server_test::UrlWithId(named, "http://third.example/");
    EXPECT_EQ(Login(m_hwnd, Utf8ToWide(third)), named);
    const uint32_t firstAgain = Login(m_hwnd, forgedFirst ? forgedText : siteText);
    EXPECT_NE(firstAgain, named);
    EXPECT_NE(firstAgain, second);
    ASSERT_TRUE(Listed(firstAgain));
    EXPECT_EQ(m_server->Controller()->FindStation(firstAgain)->Urls(), forgedFirst ? forged : site);
    for (const uint32_t station : {named, second, firstAgain}) EXPECT_EQ(m_server->Logout(station), S_OK);
    EXPECT_TRUE(m_server->WindowStations(m_hwnd).empty());
    EXPECT_TRUE(m_server->WindowStations(m_other).empty());
    for (const uint32_t station : {named, second, firstAgain}) ASSERT_TRUE(WaitForRemoval(station));
  }
}

// A station taken out, by its page's Logout or by another page's registration of the window whose handle is its
// id, keeps its client until the removal closes it: here a log-in that goes on past the abort. What that client
// reports meanwhile (its server's lines) is dropped, and its id is no new log-in's until the removal has run.
TEST_F(StationsTest, ATakenOutStationsClientIsHeardNoMoreAndItsIdStaysHeld) {
  struct Case {
    const char* name;
    bool byRegistration;
  };
  uint64_t serial = 300;
  for (const Case& c : {Case{"Logout", false}, Case{"another page's RegisterWindow", true}}) {
    SCOPED_TRACE(c.name);
    const platform::HWND window = server_test::MakeClientWindow();
    const uint32_t id = static_cast<uint32_t>(window);
    const std::string hostileUrl = server_test::UrlWithId(id, "http://hostile.example/");
    const std::string siteUrl = server_test::UrlWithId(id, "http://site.example/");
    const pomly::server::Caller hostile{++serial, 31};
    const pomly::server::Caller site{++serial, 32};
    m_journal.slowUrl = hostileUrl;
    m_journal.slowIgnoresAbort.store(true);
    m_journal.releaseSlow.store(false);
    {
      pomly::server::ScopedCaller as(hostile);
      ASSERT_EQ(Login(m_hwnd, Utf8ToWide(hostileUrl)), id);
    }
    ASSERT_TRUE(m_journal.WaitFor(hostileUrl + " login <DC>caps</DC> 1.4.1.9"));
    ICmdObserver* hostileReports = m_journal.ObserverOf(hostileUrl);
    ASSERT_NE(hostileReports, nullptr);
    const std::string idText = std::to_string(id);
    hostileReports->OnServerCommand(idText.c_str(), ("setvar|1|0|1|x:before" + idText).c_str());
    EXPECT_EQ(WaitForRan("x:before" + idText), std::vector<uint32_t>{id}) << "lines before the take-out run";

    if (!c.byRegistration) {
      pomly::server::ScopedCaller as(hostile);
      ASSERT_EQ(m_server->Logout(id), S_OK);
    }
    {
      pomly::server::ScopedCaller as(site);
      ASSERT_EQ(m_server->RegisterWindow(window, 320, 180, 0), S_OK);
    }
    EXPECT_FALSE(Listed(id));
    EXPECT_TRUE(m_server->StationRemovalRuns(id)) << "the log-in going on holds the removal";
    hostileReports->OnServerCommand(idText.c_str(), ("setvar|1|0|1|x:hostile" + idText).c_str());

    uint32_t siteStation = 0;
    {
      pomly::server::ScopedCaller as(site);
      siteStation = Login(window, Utf8ToWide(siteUrl));
    }
    EXPECT_NE(siteStation, id) << "a log-in took the id of a station whose client lives";
    ICmdObserver* siteReports = m_journal.ObserverOf(siteUrl);
    ASSERT_NE(siteReports, nullptr);
    const std::string siteText = std::to_string(siteStation);
    siteReports->OnServerCommand(siteText.c_str(), ("setvar|1|0|1|x:site" + idText).c_str());
    EXPECT_EQ(WaitForRan("x:site" + idText), std::vector<uint32_t>{siteStation});
    EXPECT_TRUE(RanAs("x:hostile" + idText).empty()) << "a taken-out station's line ran";

    m_journal.releaseSlow.store(true);
    EXPECT_TRUE(m_journal.WaitFor(hostileUrl + " deleted"));
    EXPECT_TRUE(WaitForRemoval(id));
    for (const pomly::server::Caller& page : {hostile, site}) {
      pomly::server::ScopedCaller as(page);
      m_server->OnConnectionClosed({});
    }
    EXPECT_TRUE(m_journal.WaitFor(siteUrl + " deleted"));
    platform::DestroyWindow(window);
  }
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
  // Long enough that the fifth page is in before the first page's try ends, however slowly the test's own steps
  // go on a loaded machine.
  JEX_Config::Instance()->SetNetworkTimeoutNow(2500);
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

// A session service played by hand, with a command server of its own that greets with the service's session: each
// operation is answered (the channel registration sets the variable v to the service's name on the channel), and
// every request is kept.
class HandService {
 public:
  explicit HandService(std::string name)
      : m_name(std::move(name)),
        m_cmd([this](size_t) {
          pomly_test::CmdScript script;
          script.pieces = {"[sid]S-" + m_name + "[uid]U[/]"};
          return script;
        }),
        m_peer([this](const std::string& request) { return Answer(request); }) {}

  std::string Url(const std::string& path) const { return m_peer.Url(path); }
  // Waits up to ten seconds for a request that holds `text`.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (Count(text) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  size_t Count(const std::string& text) const {
    const std::vector<std::string> requests = m_peer.Requests();
    return std::count_if(requests.begin(), requests.end(),
                         [&](const std::string& r) { return r.find(text) != std::string::npos; });
  }

 private:
  std::string Answer(const std::string& request) const {
    std::string body;
    if (request.find(":Login>") != std::string::npos) {
      body = "<w:LoginResponse><w:LoginResult><w:ErrorCode>0</w:ErrorCode><w:CommandServer><w:ExternalIP>127.0.0.1"
             "</w:ExternalIP><w:Port>" + m_cmd.PortText() + "</w:Port></w:CommandServer><w:Channels><w:int>1</w:int>"
             "</w:Channels><w:StationId>0</w:StationId><w:GroupID>g_1</w:GroupID><w:KeepAlive>0</w:KeepAlive>"
             "</w:LoginResult></w:LoginResponse>";
    } else if (request.find(":Register>") != std::string::npos) {
      body = "<w:RegisterResponse><w:RegisterResult><w:RegisterResult><w:ChannelID>1</w:ChannelID><w:Variable>v$" +
             m_name + "</w:Variable><w:ErrorCode>0</w:ErrorCode></w:RegisterResult></w:RegisterResult>"
             "</w:RegisterResponse>";
    } else if (request.find(":Unregister>") != std::string::npos) {
      body = "<w:UnregisterResponse/>";
    } else if (request.find(":UpdateProfile>") != std::string::npos) {
      body = "<w:UpdateProfileResponse><w:UpdateProfileResult></w:UpdateProfileResult></w:UpdateProfileResponse>";
    } else {
      return pomly_test::XmlAnswer("<oops/>", "500 Internal Server Error");
    }
    return pomly_test::XmlAnswer("<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
                                 "xmlns:w=\"http://session.pomly.invalid/\"><env:Body>" + body +
                                     "</env:Body></env:Envelope>",
                                 "200 OK", "application/soap+xml; charset=utf-8");
  }

  const std::string m_name;
  pomly_test::LoopbackCmdServer m_cmd;
  pomly_test::LoopbackSoapPeer m_peer;
};

// A hostile page logs in first to a URL of its own service made to have the station id of a site's service URL;
// then a page of the site and a page of another process log in to the site's URL. Every request of the site's
// pages goes to the site's service, with the engine's own session clients.
class ForgedStationIdTest : public server_test::ServerTest {
 protected:
  static constexpr pomly::server::Caller kSite{9101, 81};
  static constexpr pomly::server::Caller kHostile{9102, 82};
  static constexpr pomly::server::Caller kOtherSitePage{9103, 83};
  static constexpr uint32_t kChannel = 1;

  void SetUp() override {
    ServerTest::SetUp();
    m_hostileWindow = server_test::MakeClientWindow();
    m_otherWindow = server_test::MakeClientWindow();
    Make([this](pomly::server::EngineServerOptions& options) {
      options.createSocketManager = true;
      options.controller.generalExecutor = [this](pomly::server::CommandRecord& record) {
        pomly::server::ExecuteGeneralCommand(*m_server->Controller(), record);
        m_ran.Add(false, record);
      };
    });
    Show(kSite, m_hwnd);
    Show(kHostile, m_hostileWindow);
    Show(kOtherSitePage, m_otherWindow);
    JEX_Config& config = *JEX_Config::Instance();
    config.connectRetry = 0;
    config.connectDelay = 0;
    config.SetNetworkTimeoutNow(3000);
  }
  void TearDown() override {
    for (const pomly::server::Caller& page : {kSite, kHostile, kOtherSitePage}) {
      pomly::server::ScopedCaller as(page);
      m_server->OnConnectionClosed({});
    }
    ServerTest::TearDown();
    platform::DestroyWindow(m_hostileWindow);
    platform::DestroyWindow(m_otherWindow);
  }

  void Show(pomly::server::Caller page, platform::HWND hwnd) {
    pomly::server::ScopedCaller as(page);
    ASSERT_EQ(m_server->RegisterWindow(hwnd, 320, 180, 0), S_OK);
    ASSERT_EQ(m_server->CreateViewport(hwnd, 1), S_OK);
  }
  uint32_t LogIn(pomly::server::Caller page, platform::HWND hwnd, const std::string& url) {
    pomly::server::ScopedCaller as(page);
    return Login(hwnd, Utf8ToWide(url));
  }
  // The page's viewport shows the station's channel, and the page sends its profile with the token.
  void BindAndSendProfile(pomly::server::Caller page, platform::HWND hwnd, uint32_t station, std::u16string_view token) {
    pomly::server::ScopedCaller as(page);
    ASSERT_EQ(m_server->SetViewportStationAndChannel(hwnd, 0, station, kChannel), S_OK);
    ASSERT_EQ(m_server->CommitViewportChanges(hwnd), S_OK);
    ASSERT_EQ(m_server->SetUserProfile(station, Text(u"token"), Text(token)), S_OK);
    ASSERT_EQ(m_server->CommitUserProfile(station), S_OK);
  }
  std::string Profile(pomly::server::Caller page, uint32_t station) {
    pomly::server::ScopedCaller as(page);
    platform::BSTR value = nullptr;
    EXPECT_EQ(m_server->GetUserProfile(station, Text(u"token"), &value), S_OK);
    return Take(value);
  }
  std::string Variable(pomly::server::Caller page, uint32_t station, std::u16string_view name) {
    pomly::server::ScopedCaller as(page);
    platform::BSTR value = nullptr;
    EXPECT_EQ(m_server->GetVariable(station, kChannel, Text(name), &value), S_OK);
    return Take(value);
  }
  // Waits up to ten seconds for the variable to read `wanted`; what it read last.
  std::string WaitForVariable(pomly::server::Caller page, uint32_t station, std::u16string_view name,
                              const std::string& wanted) {
    std::string read;
    for (int i = 0; i < 1000 && (read = Variable(page, station, name)) != wanted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read;
  }

  HandService m_siteService{"site"};
  HandService m_hostileService{"hostile"};
  platform::HWND m_hostileWindow = 0;
  platform::HWND m_otherWindow = 0;
};

TEST_F(ForgedStationIdTest, TheSitesPagesReachTheSitesServiceAlone) {
  const std::string siteUrl = m_siteService.Url("/site");
  const uint32_t named = MakeStringId(siteUrl);
  const std::string hostileUrl = server_test::UrlWithId(named, m_hostileService.Url("/h"));
  ASSERT_EQ(LogIn(kHostile, m_hostileWindow, hostileUrl), named);
  const uint32_t site = LogIn(kSite, m_hwnd, siteUrl);
  EXPECT_NE(site, named);
  EXPECT_EQ(LogIn(kOtherSitePage, m_otherWindow, siteUrl), site) << "pages of one service share its station";

  BindAndSendProfile(kHostile, m_hostileWindow, named, u"hostile-token");
  BindAndSendProfile(kSite, m_hwnd, site, u"site-secret");
  ASSERT_TRUE(m_siteService.WaitFor("site-secret"));
  ASSERT_TRUE(m_hostileService.WaitFor("hostile-token"));
  // The site's channel registration went to the site's service under its own session, and its answer set the
  // variable on the site's station.
  EXPECT_EQ(m_siteService.Count("S-site"), m_siteService.Count(":Register>") + m_siteService.Count(":UpdateProfile>"));
  EXPECT_GE(m_siteService.Count(":Register>"), 1u);
  EXPECT_EQ(WaitForVariable(kSite, site, u"v", "site"), "site");
  EXPECT_EQ(WaitForVariable(kHostile, named, u"v", "hostile"), "hostile");
  EXPECT_EQ(m_hostileService.Count(":Login>"), 1u) << "the hostile service saw its own page's log-in alone";
  EXPECT_EQ(m_hostileService.Count("site-secret"), 0u);
  EXPECT_EQ(m_hostileService.Count("S-site"), 0u);
  EXPECT_EQ(m_siteService.Count("hostile-token"), 0u);

  // The profiles stay with their stations: the hostile page reads the site's as an unknown station's.
  EXPECT_EQ(Profile(kHostile, named), "hostile-token");
  EXPECT_EQ(Profile(kHostile, site), "<null>");
  EXPECT_EQ(Profile(kSite, site), "site-secret");
  EXPECT_EQ(Profile(kOtherSitePage, site), "site-secret");

  // The answered id works as a station id in the page's commands.
  const size_t ran = m_ran.Now().size();
  {
    pomly::server::ScopedCaller as(kSite);
    ASSERT_EQ(m_server->SetVariable(m_hwnd, 1, site, kChannel, Text(u"w"), Text(u"set")), S_OK);
  }
  ASSERT_EQ(m_ran.WaitFor(ran + 1).size(), ran + 1);
  EXPECT_EQ(Variable(kSite, site, u"w"), "set");
  EXPECT_EQ(Variable(kHostile, named, u"w"), "");
}

// A page that logged out of its station and shows it still keeps the engine's records of it (channels registered,
// variables), never its profile; a log-in to a URL with that id by another page gets a station of its own: the
// site's page that comes after a hostile page's log-out is registered with its own service, and a hostile page that
// comes after the site's log-out reads no profile. The page that logged out finds its station again.
TEST_F(ForgedStationIdTest, AStationLoggedOutOfButShownStillIsNoOtherLogInsToTakeOver) {
  auto logOut = [this](pomly::server::Caller page, uint32_t station) {
    pomly::server::ScopedCaller as(page);
    ASSERT_EQ(m_server->Logout(station), S_OK);
    for (int i = 0; i < 1000 && m_server->StationRemovalRuns(station); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(m_server->StationRemovalRuns(station));
  };
  const std::string siteUrl = m_siteService.Url("/site");
  const uint32_t named = MakeStringId(siteUrl);
  ASSERT_EQ(LogIn(kHostile, m_hostileWindow, server_test::UrlWithId(named, m_hostileService.Url("/h"))), named);
  BindAndSendProfile(kHostile, m_hostileWindow, named, u"hostile-token");
  ASSERT_TRUE(m_hostileService.WaitFor("hostile-token"));
  logOut(kHostile, named);
  EXPECT_EQ(Profile(kHostile, named), "") << "the profile outlived the station's last log-in";

  const uint32_t site = LogIn(kSite, m_hwnd, siteUrl);
  EXPECT_NE(site, named);
  BindAndSendProfile(kSite, m_hwnd, site, u"site-secret");
  ASSERT_TRUE(m_siteService.WaitFor("site-secret"));
  EXPECT_TRUE(m_siteService.WaitFor(":Register>")) << "the site's channel was not registered with its service";
  EXPECT_EQ(WaitForVariable(kSite, site, u"v", "site"), "site");

  logOut(kSite, site);
  EXPECT_EQ(Profile(kSite, site), "");
  const uint32_t hostileAgain = LogIn(kHostile, m_hostileWindow, server_test::UrlWithId(site, m_hostileService.Url("/h2")));
  EXPECT_NE(hostileAgain, site);
  EXPECT_EQ(Profile(kHostile, hostileAgain), "<null>");
  EXPECT_EQ(Profile(kHostile, site), "<null>");
  EXPECT_EQ(m_hostileService.Count("site-secret"), 0u);

  EXPECT_EQ(LogIn(kSite, m_hwnd, siteUrl), site) << "the page that logged out finds its station again";
}

// A page whose viewports show a URL list's own id and the ids its counters give: another page's log-in to that
// list gets the first counter id none of them shows (the ids in use are gathered in one pass over the viewports,
// not once for every counter tried).
TEST_F(ForgedStationIdTest, ALogInWhoseCounterIdsAreShownGetsTheFirstFreeOne) {
  const std::string url = "http://127.0.0.1:9/counted";
  constexpr uint32_t kShown = 256;
  const platform::HWND shows = server_test::MakeClientWindow();
  {
    pomly::server::ScopedCaller as(kHostile);
    ASSERT_EQ(m_server->RegisterWindow(shows, 320, 180, 0), S_OK);
    ASSERT_EQ(m_server->CreateViewport(shows, kShown), S_OK);
    ASSERT_EQ(m_server->SetViewportStationID(shows, 0, MakeStringId(url)), S_OK);
    for (uint32_t k = 1; k < kShown; ++k) {
      ASSERT_EQ(m_server->SetViewportStationID(shows, k, MakeStringId(url + "\n" + std::to_string(k))), S_OK) << k;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const uint32_t station = LogIn(kSite, m_hwnd, url);
  std::printf("log-in past %u shown ids: %.2f ms\n", kShown,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(station, MakeStringId(url + "\n" + std::to_string(kShown)));
  {
    pomly::server::ScopedCaller as(kHostile);
    EXPECT_EQ(m_server->UnregisterWindow(shows), S_OK);
  }
  platform::DestroyWindow(shows);
}

// Stations of the engine's own session clients whose service takes every log-in and names a command server that
// takes the connection and never greets, with a time-out of a minute: a hostile page's own site. Four pages' such
// log-ins hold the four workers in their greetings when one of them is ended, by its page's Logout or by another
// page's registration of the window whose handle is its station.
class SilentCommandServerTest : public server_test::ServerTest {
 protected:
  static constexpr uint32_t kTimeoutMs = 60000;

  void SetUp() override {
    ServerTest::SetUp();
    // The command-server connections go through the engine's own socket layer.
    Make([](pomly::server::EngineServerOptions& options) { options.createSocketManager = true; });
    Register();
    JEX_Config& config = *JEX_Config::Instance();
    config.connectRetry = 0;
    config.connectDelay = 0;
    config.SetNetworkTimeoutNow(kTimeoutMs);
    ASSERT_NE(JEX_SocketManager::Instance(), nullptr);
    JEX_SocketManager::Instance()->SetTimeoutMs(kTimeoutMs);
  }
  void TearDown() override {
    CloseAll();
    ServerTest::TearDown();
  }

  uint32_t LoginAs(pomly::server::Caller page, const std::string& url) {
    m_pages.push_back(page);
    pomly::server::ScopedCaller as(page);
    return Login(m_hwnd, Utf8ToWide(url));
  }
  void CloseAll() {
    for (const pomly::server::Caller& page : m_pages) {
      pomly::server::ScopedCaller as(page);
      m_server->OnConnectionClosed({});
    }
    m_pages.clear();
  }
  // The service's answer to every log-in: accepted, its command server at `port`.
  static std::string AcceptedLogIn(uint16_t port) {
    return pomly_test::XmlAnswer(
        "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:w=\"http://session.pomly.invalid/\">"
        "<env:Body><w:LoginResponse><w:LoginResult><w:ErrorCode>0</w:ErrorCode><w:CommandServer>"
        "<w:ExternalIP>127.0.0.1</w:ExternalIP><w:Port>" + std::to_string(port) + "</w:Port></w:CommandServer>"
        "<w:Channels><w:int>1</w:int></w:Channels><w:GroupID>a_b</w:GroupID></w:LoginResult></w:LoginResponse>"
        "</env:Body></env:Envelope>",
        "200 OK", "application/soap+xml; charset=utf-8");
  }

  std::vector<pomly::server::Caller> m_pages;
};

// The ending is answered at once and the station is gone for every page, the other three stay as they were, and
// the ended log-in's worker is free again: another process's page's log-in is carried next.
TEST_F(SilentCommandServerTest, EndingALogInThatWaitsForTheGreetingFreesItsWorkerAtOnce) {
  struct Case {
    const char* name;
    bool byRegistration;
  };
  uint64_t serial = 700;
  for (const Case& c : {Case{"Logout", false}, Case{"another page's RegisterWindow", true}}) {
    SCOPED_TRACE(c.name);
    const platform::HWND window = server_test::MakeClientWindow();
    pomly_test::LoopbackCmdServer silent([](size_t) { return pomly_test::CmdScript{}; });
    pomly_test::LoopbackSoapPeer service([&](const std::string&) { return AcceptedLogIn(silent.Port()); });
    const pomly::server::Caller ended{++serial, 71};
    const uint32_t station =
        LoginAs(ended, c.byRegistration ? server_test::UrlWithId(static_cast<uint32_t>(window), service.Url("/"))
                                        : service.Url("/ended"));
    if (c.byRegistration) {
      ASSERT_EQ(station, static_cast<uint32_t>(window));
    }
    std::vector<uint32_t> held;
    for (int page = 1; page <= 3; ++page) held.push_back(LoginAs({++serial, 71}, service.Url("/held" + std::to_string(page))));
    for (int i = 0; i < 3000 && silent.Hellos().size() < pomly::server::kStationWorkers; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(silent.Hellos().size(), pomly::server::kStationWorkers) << "the log-ins did not all reach the greeting";

    const pomly::server::Caller registering{++serial, 72};
    const auto start = Clock::now();
    if (c.byRegistration) {
      pomly::server::ScopedCaller as(registering);
      ASSERT_EQ(m_server->RegisterWindow(window, 320, 180, 0), S_OK);
    } else {
      pomly::server::ScopedCaller as(ended);
      ASSERT_EQ(m_server->Logout(station), S_OK);
    }
    const double answered = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_LT(answered, kTimeoutMs) << "answered once the command server's time-out was over";
    EXPECT_FALSE(Listed(station));
    for (const uint32_t other : held) EXPECT_TRUE(Listed(other));

    pomly_test::LoopbackSoapPeer answering(
        [](const std::string&) { return pomly_test::XmlAnswer("<oops/>", "500 Internal Server Error"); });
    const auto asked = Clock::now();
    LoginAs({++serial, 73}, answering.Url());
    for (int i = 0; i < 3000 && answering.Requests().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(answering.Requests().empty()) << "the ended log-in's worker was not freed in 30 s";
    std::printf("%s of a log-in waiting for a silent command server (time-out %u s) answered in %.1f ms; another "
                "page's log-in reached its service %.1f ms after it was made\n",
                c.name, kTimeoutMs / 1000, answered,
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    EXPECT_EQ(silent.Hellos().size(), pomly::server::kStationWorkers) << "no try after the end";

    CloseAll();
    if (c.byRegistration) {
      pomly::server::ScopedCaller as(registering);
      EXPECT_EQ(m_server->UnregisterWindow(window), S_OK);
    }
    platform::DestroyWindow(window);
  }
}

}  // namespace
