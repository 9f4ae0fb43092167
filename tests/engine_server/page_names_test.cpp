// What a page can name: the stations it logged in to and its windows' handles (or, where neither, the stations its
// viewports show) and the instances it loaded or shows. Another page's station is answered as an unknown one, its
// profile left as it was; one page's Logout ends its own log-ins alone; another page's instances are untouched by
// commands that name them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/text_convert.h"
#include "engine/engine.h"
#include "platform/window.h"
#include "scene/scene.h"
#include "scene/scene_instance.h"
#include "server/command_executors.h"
#include "server/command_quota.h"
#include "server/engine_server_values.h"
#include "tests/engine_server/forged_url.h"
#include "tests/engine_server/server_test_env.h"

namespace {

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;
using pomly::server::Caller;
using pomly::server::ScopedCaller;
using server_test::Take;
using server_test::Text;
using server_test::UrlWithId;

// Two pages of one process and a page of another.
constexpr Caller kVictim{8001, 4242};
constexpr Caller kSibling{8002, 4242};
constexpr Caller kThief{8003, 5353};
constexpr uint32_t kChannel = 3;

// The profiles sent to the stations' services, as the services saw them.
class SentProfiles {
 public:
  void Add() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_count;
    m_changed.notify_all();
  }
  // Waits up to five seconds for `count` profiles; how many were sent.
  size_t WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_count >= count; });
    return m_count;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  size_t m_count = 0;
};

class ProfileClient final : public JEX_IServerInterface {
 public:
  explicit ProfileClient(SentProfiles& sent) : m_sent(sent) {}
  void SetObserver(ICmdObserver*) override {}
  void RemoveObserver(ICmdObserver*) override {}
  uint32_t Login(uint32_t, const std::u16string&, const std::string&, const std::string&, bool) override {
    return kLoginOk;
  }
  uint32_t Register(const std::string&) override { return kRegisterOk; }
  uint32_t Unregister(const std::string&) override { return kUnregisterOk; }
  uint32_t UpdateProfile(const std::u16string&) override {
    m_sent.Add();
    return kUpdateProfileOk;
  }
  void Abort() override {}
  void SetSessionId(const std::string&) override {}
  bool Reconnect() override { return false; }

 private:
  SentProfiles& m_sent;
};

class PageNamesTest : public server_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    m_sibling = server_test::MakeClientWindow();
    m_thief = server_test::MakeClientWindow();
    Make([this](pomly::server::EngineServerOptions& options) {
      options.makeStationClient = [this](ICmdObserver*, const std::string&) {
        return std::make_unique<ProfileClient>(m_sent);
      };
      // The general queue's commands run for real (what they did is seen on the engine), and are recorded.
      options.controller.generalExecutor = [this](pomly::server::CommandRecord& record) {
        pomly::server::ExecuteGeneralCommand(*m_server->Controller(), record);
        m_ran.Add(false, record);
      };
    });
    Show(kVictim, m_hwnd);
    Show(kSibling, m_sibling);
    Show(kThief, m_thief);
  }
  void TearDown() override {
    ServerTest::TearDown();
    platform::DestroyWindow(m_sibling);
    platform::DestroyWindow(m_thief);
  }

  // The page registers its window with one viewport.
  void Show(Caller page, platform::HWND hwnd) {
    ScopedCaller as(page);
    ASSERT_EQ(m_server->RegisterWindow(hwnd, 320, 180, 0), S_OK);
    ASSERT_EQ(m_server->CreateViewport(hwnd, 1), S_OK);
  }
  // The page's viewport shows the station's channel.
  void Bind(Caller page, platform::HWND hwnd, uint32_t station) {
    ScopedCaller as(page);
    ASSERT_EQ(m_server->SetViewportStationAndChannel(hwnd, 0, station, kChannel), S_OK);
    ASSERT_EQ(m_server->CommitViewportChanges(hwnd), S_OK);
  }
  uint32_t LogIn(Caller page, platform::HWND hwnd, std::u16string_view url) {
    ScopedCaller as(page);
    return Login(hwnd, url);
  }
  std::string Profile(Caller page, uint32_t station, std::u16string_view key = u"token") {
    ScopedCaller as(page);
    platform::BSTR value = nullptr;
    EXPECT_EQ(m_server->GetUserProfile(station, Text(key), &value), S_OK);
    return Take(value);
  }
  void SetProfile(Caller page, uint32_t station, std::u16string_view value) {
    ScopedCaller as(page);
    EXPECT_EQ(m_server->SetUserProfile(station, Text(u"token"), Text(value)), S_OK);
  }
  // A scene instance loaded by `loader` (0: the engine's own), shown in the layer of the station's channel when
  // `layer` is given.
  void Instance(uint32_t id, uint64_t loader, uint32_t station = 0, int layer = -1) {
    auto instance = std::make_shared<JEX_SceneInstance>(id, 1, std::make_shared<JEX_Scene>());
    if (loader != 0) instance->AddLoader(loader);
    Engine().AddPlayable(instance);
    if (layer >= 0) {
      ASSERT_TRUE(Engine().TakeIn(station, kChannel, static_cast<uint32_t>(layer), instance));
    }
  }
  uint32_t Shown(platform::HWND hwnd, uint32_t layer) {
    uint32_t id = 0;
    EXPECT_EQ(m_server->GetInstanceIDByViewport(hwnd, 0, layer, &id), S_OK);
    return id;
  }
  // Runs the page's calls and waits until the commands they queued have run.
  void RunQueued(Caller page, const std::function<void()>& calls) {
    const size_t before = m_ran.Now().size();
    const size_t queued = pomly::server::QueuedCommandsOfConnection(page.connection);
    {
      ScopedCaller as(page);
      calls();
    }
    const size_t added = pomly::server::QueuedCommandsOfConnection(page.connection) - queued;
    ASSERT_EQ(m_ran.WaitFor(before + added).size(), before + added);
  }

  platform::HWND m_sibling = 0;
  platform::HWND m_thief = 0;
  SentProfiles m_sent;
};

// Every station-level call of a page that may not name the station is answered as for a station nobody uses,
// and the owning page's profile, variables, instance and log-in stay as they were. Rows: a station another page
// logged in to (the thief's own viewport may show it, which gives it no right to it), and another page's window
// handle, the station of its start scene (the thief's viewport is not set to it at all).
TEST_F(PageNamesTest, AnotherPagesStationIsAnsweredAsAnUnknownOne) {
  struct Row {
    const char* name;
    std::function<uint32_t()> station;  // makes the victim's station
    HRESULT thiefsViewport;             // the answer to the thief's setting its viewport to it
    uint32_t instance;
  };
  const std::vector<Row> rows = {
      {"log-in", [&] { return LogIn(kVictim, m_hwnd, u"http://127.0.0.1:9/site"); }, S_OK, 41},
      {"window handle", [&] { return static_cast<uint32_t>(m_hwnd); }, S_FALSE, 51},
  };
  const uint32_t unknown = MakeStringId("http://127.0.0.1:9/nobody");
  struct Call {
    const char* name;
    std::function<std::string(uint32_t)> run;  // the answer, as text, for the station given
  };
  const std::vector<Call> calls = {
      {"GetUserProfile",
       [&](uint32_t s) {
         platform::BSTR value = nullptr;
         const HRESULT hr = m_server->GetUserProfile(s, Text(u"token"), &value);
         return std::to_string(hr) + " " + Take(value);
       }},
      {"SetUserProfile", [&](uint32_t s) { return std::to_string(m_server->SetUserProfile(s, Text(u"token"), Text(u"thief"))); }},
      {"ClearAllUserProfile", [&](uint32_t s) { return std::to_string(m_server->ClearAllUserProfile(s)); }},
      {"CommitUserProfile", [&](uint32_t s) { return std::to_string(m_server->CommitUserProfile(s)); }},
      {"GetVariable",
       [&](uint32_t s) {
         platform::BSTR value = nullptr;
         const HRESULT hr = m_server->GetVariable(s, kChannel, Text(u"v"), &value);
         return std::to_string(hr) + " " + Take(value);
       }},
      {"GetInstanceIDByStationAndChannel",
       [&](uint32_t s) {
         uint32_t id = 0;
         const HRESULT hr = m_server->GetInstanceIDByStationAndChannel(s, kChannel, 0, &id);
         return std::to_string(hr) + " " + std::to_string(id);
       }},
      {"Logout", [&](uint32_t s) { return std::to_string(m_server->Logout(s)); }},
  };
  size_t sent = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t station = row.station();
    const bool login = station != static_cast<uint32_t>(m_hwnd);
    Bind(kVictim, m_hwnd, station);
    Bind(kThief, m_thief, 88);
    SetProfile(kVictim, station, u"victim-secret");
    RunQueued(kVictim, [&] {
      EXPECT_EQ(m_server->SetVariable(m_hwnd, 1, station, kChannel, Text(u"v"), Text(u"secret")), S_OK);
    });
    Instance(row.instance, kVictim.connection, station, 0);
    ASSERT_EQ(Shown(m_hwnd, 0), row.instance);
    {
      ScopedCaller as(kThief);
      EXPECT_EQ(m_server->SetViewportStationAndChannel(m_thief, 0, station, kChannel), row.thiefsViewport);
      EXPECT_EQ(m_server->SetViewportStationID(m_thief, 0, station), row.thiefsViewport);
      ASSERT_EQ(m_server->CommitViewportChanges(m_thief), S_OK);
      uint32_t shows = 0;
      ASSERT_EQ(m_server->GetViewportStationId(m_thief, 0, &shows), S_OK);
      EXPECT_EQ(shows, row.thiefsViewport == S_OK ? station : 88u);
    }

    for (const Call& call : calls) {
      ScopedCaller as(kThief);
      EXPECT_EQ(call.run(station), call.run(unknown)) << call.name;
    }
    EXPECT_EQ(Profile(kVictim, station), "victim-secret");
    if (login) {
      {
        ScopedCaller as(kVictim);
        EXPECT_EQ(m_server->CommitUserProfile(station), S_OK);
      }
      EXPECT_EQ(m_sent.WaitFor(++sent), sent) << "the victim's commit alone sent the profile";
      EXPECT_TRUE(Listed(station));
      EXPECT_EQ(m_server->Controller()->FindStation(station)->UseCount().load(), 1);
    }
    {
      ScopedCaller as(kVictim);
      platform::BSTR value = nullptr;
      ASSERT_EQ(m_server->GetVariable(station, kChannel, Text(u"v"), &value), S_OK);
      EXPECT_EQ(Take(value), "secret");
    }
    // Commands on the station's channel from the thief are not queued; a load into it is not either.
    const size_t thiefsQueued = pomly::server::QueuedCommandsOfConnection(kThief.connection);
    RunQueued(kThief, [&] {
      EXPECT_EQ(m_server->SetVariable(m_thief, 1, station, kChannel, Text(u"v"), Text(u"thief")), S_OK);
      EXPECT_EQ(m_server->SceneTakeOut(m_thief, 1, station, kChannel, 0), S_OK);
      EXPECT_EQ(m_server->SceneStop(m_thief, 1, station, kChannel, 0), S_OK);
      uint32_t id = 0;
      EXPECT_EQ(m_server->Load(m_thief, 1, station, 5, Text(u""), &id), S_OK);
      EXPECT_EQ(id, MakeInstanceId("", station, 5));
    });
    EXPECT_EQ(pomly::server::QueuedCommandsOfConnection(kThief.connection), thiefsQueued);
    // The thief's Unload of the victim's instance by its id does nothing.
    RunQueued(kThief, [&] { EXPECT_EQ(m_server->Unload(m_thief, 1, row.instance), S_OK); });
    EXPECT_EQ(Shown(m_thief, 0), pomly::server::kNoId);
    EXPECT_EQ(Shown(m_hwnd, 0), row.instance);
    EXPECT_EQ(Profile(kVictim, station), "victim-secret");

    // The victim still finds its own instance by the channel and unloads it.
    {
      ScopedCaller as(kVictim);
      uint32_t id = 0;
      ASSERT_EQ(m_server->GetInstanceIDByStationAndChannel(station, kChannel, 0, &id), S_OK);
      EXPECT_EQ(id, row.instance);
    }
    RunQueued(kVictim, [&] { EXPECT_EQ(m_server->Unload(m_hwnd, 1, row.instance), S_OK); });
    EXPECT_EQ(Shown(m_hwnd, 0), pomly::server::kNoId);
  }
}

// A window's handle is the station of the pages that registered the window from the registration on: another
// page's viewport set to it before is cleared (a page of the same process as well), a log-in whose URL's id is the
// handle is refused, and a call made without a client still names it.
TEST_F(PageNamesTest, AWindowHandleIsItsPagesStationFromItsRegistration) {
  const platform::HWND late = server_test::MakeClientWindow();
  const uint32_t station = static_cast<uint32_t>(late);
  Bind(kSibling, m_sibling, station);  // nobody registered the handle yet: a shared name, as any other
  const std::string url = UrlWithId(station);
  ASSERT_EQ(MakeStringId(url), station);
  // A log-in to a URL made to have the id of a handle that the next page will get ends as that page registers it.
  // (Made before another page shows the id: a log-in to an id other pages show gets an id of its own.)
  ASSERT_EQ(LogIn(kSibling, m_sibling, std::u16string(url.begin(), url.end())), station);
  Bind(kThief, m_thief, station);
  ASSERT_TRUE(Listed(station));
  Show(kVictim, late);
  EXPECT_TRUE(m_server->WindowStations(m_sibling).empty());
  EXPECT_FALSE(Listed(station));
  Bind(kVictim, late, station);
  Instance(61, kVictim.connection, station, 0);
  EXPECT_EQ(Shown(late, 0), 61u);
  {
    ScopedCaller as(kVictim);
    uint32_t own = 0;
    EXPECT_EQ(m_server->GetInstanceIDByStationAndChannel(station, kChannel, 0, &own), S_OK);
    EXPECT_EQ(own, 61u) << "the page names its own window's station";
  }
  for (const auto& [page, hwnd] : {std::pair{kThief, m_thief}, std::pair{kSibling, m_sibling}}) {
    EXPECT_EQ(Shown(hwnd, 0), pomly::server::kNoId);
    ScopedCaller as(page);
    uint32_t id = 0;
    EXPECT_EQ(m_server->GetViewportStationId(hwnd, 0, &id), S_OK);
    EXPECT_EQ(id, 0u) << "the viewport set to the handle before its registration shows nothing now";
    EXPECT_EQ(m_server->GetInstanceIDByStationAndChannel(station, kChannel, 0, &id), S_OK);
    EXPECT_EQ(id, pomly::server::kNoId);
    EXPECT_EQ(m_server->Login(hwnd, Text(std::u16string(url.begin(), url.end())), &id), S_FALSE);
    EXPECT_TRUE(m_server->WindowStations(hwnd).empty());
    EXPECT_EQ(m_server->SceneTakeOut(hwnd, 1, station, kChannel, 0), S_OK);
  }
  EXPECT_EQ(pomly::server::QueuedCommandsOfConnection(kThief.connection), 0u);
  EXPECT_EQ(pomly::server::QueuedCommandsOfConnection(kSibling.connection), 0u);
  EXPECT_FALSE(Listed(station));
  uint32_t id = 0;
  EXPECT_EQ(m_server->GetInstanceIDByStationAndChannel(station, kChannel, 0, &id), S_OK);
  EXPECT_EQ(id, 61u) << "a call without a client names any station";
  EXPECT_EQ(Shown(late, 0), 61u);
  {
    ScopedCaller as(kVictim);
    EXPECT_EQ(m_server->UnregisterWindow(late), S_OK);
  }
  platform::DestroyWindow(late);
}

// Two pages of one site log in to one service and share its station; one's Logout ends its own log-in alone, and
// the station goes with the last.
TEST_F(PageNamesTest, OnePagesLogoutLeavesTheOtherPagesLogIn) {
  const uint32_t station = LogIn(kVictim, m_hwnd, u"http://site/service");
  ASSERT_EQ(LogIn(kSibling, m_sibling, u"http://site/service"), station);
  Bind(kVictim, m_hwnd, station);
  Bind(kSibling, m_sibling, station);
  SetProfile(kSibling, station, u"shared");
  EXPECT_EQ(Profile(kVictim, station), "shared") << "pages logged in to one station share its profile";
  EXPECT_EQ(m_server->Controller()->FindStation(station)->UseCount().load(), 2);

  {
    ScopedCaller as(kVictim);
    EXPECT_EQ(m_server->Logout(station), S_OK);
  }
  ASSERT_TRUE(Listed(station));
  EXPECT_EQ(m_server->Controller()->FindStation(station)->UseCount().load(), 1);
  EXPECT_TRUE(m_server->WindowStations(m_hwnd).empty());
  EXPECT_EQ(m_server->WindowStations(m_sibling), std::vector<uint32_t>{station});
  // The sibling's profile and requests go on; the page that logged out names the station no more.
  EXPECT_EQ(Profile(kSibling, station), "shared");
  EXPECT_EQ(Profile(kVictim, station), "<null>");
  {
    ScopedCaller as(kSibling);
    EXPECT_EQ(m_server->CommitUserProfile(station), S_OK);
  }
  EXPECT_EQ(m_sent.WaitFor(1), 1u) << "the sibling's profile reached the station's service";
  // A second Logout of the page that logged out changes nothing.
  {
    ScopedCaller as(kVictim);
    EXPECT_EQ(m_server->Logout(station), S_OK);
  }
  EXPECT_EQ(m_server->Controller()->FindStation(station)->UseCount().load(), 1);
  {
    ScopedCaller as(kSibling);
    EXPECT_EQ(m_server->Logout(station), S_OK);
  }
  EXPECT_FALSE(Listed(station)) << "the last log-in took the station with it, at once";
}

// A page's commands and questions that name another page's instance (shown on the other page's window, loaded by
// it) find nothing, as for an id nobody loaded; the page's own, loaded or shown, are acted on.
TEST_F(PageNamesTest, AnotherPagesInstancesAreNotActedOn) {
  constexpr uint32_t kVictimStation = 77;
  constexpr uint32_t kThiefStation = 88;
  Bind(kVictim, m_hwnd, kVictimStation);
  Bind(kThief, m_thief, kThiefStation);
  Instance(41, kVictim.connection, kVictimStation, 0);
  Instance(42, kVictim.connection);  // loaded, not shown yet
  Instance(43, 0, kVictimStation, 1);  // the engine's own, shown on the victim's window

  RunQueued(kThief, [&] {
    for (uint32_t id : {41u, 42u, 43u}) {
      EXPECT_EQ(m_server->Unload(m_thief, 1, id), S_OK);
      EXPECT_EQ(m_server->StopDirector(m_thief, 1, id, Text(u"_")), S_OK);
      EXPECT_EQ(m_server->Stop(m_thief, 1, id), S_OK);
    }
    EXPECT_EQ(m_server->SceneTakeIn(m_thief, 1, kThiefStation, kChannel, 2, 42), S_OK);
  });
  EXPECT_EQ(Shown(m_hwnd, 0), 41u);
  EXPECT_EQ(Shown(m_hwnd, 1), 43u);
  EXPECT_EQ(Shown(m_thief, 2), pomly::server::kNoId);

  struct Question {
    const char* name;
    std::function<std::string(uint32_t)> ask;
  };
  const std::vector<Question> questions = {
      {"GetAllDirectorName",
       [&](uint32_t id) {
         platform::BSTR names = nullptr;
         const HRESULT hr = m_server->GetAllDirectorName(id, &names);
         return std::to_string(hr) + " " + Take(names);
       }},
      {"GetDirectorEndTime",
       [&](uint32_t id) {
         float time = 123.0f;
         const HRESULT hr = m_server->GetDirectorEndTime(id, Text(u"_"), &time);
         return std::to_string(hr) + " " + std::to_string(time);
       }},
      {"IsDirectorActive",
       [&](uint32_t id) {
         uint32_t active = 7;
         const HRESULT hr = m_server->IsDirectorActive(id, Text(u"_"), &active);
         return std::to_string(hr) + " " + std::to_string(active);
       }},
      {"GetControlChannelData",
       [&](uint32_t id) {
         platform::BSTR value = nullptr;
         const HRESULT hr = m_server->GetControlChannelData(id, Text(u"k"), &value);
         return std::to_string(hr) + " " + Take(value);
       }},
  };
  for (const Question& question : questions) {
    std::string victims;
    {
      ScopedCaller as(kVictim);
      victims = question.ask(41);
    }
    ScopedCaller as(kThief);
    for (uint32_t id : {41u, 42u, 43u}) EXPECT_EQ(question.ask(id), question.ask(999)) << question.name << " " << id;
    if (std::string(question.name) != "GetControlChannelData") {
      EXPECT_NE(victims, question.ask(41)) << question.name << ": the victim's own is answered";
    }
  }

  // The victim acts on its own: the instance it loaded, and those its window shows.
  RunQueued(kVictim, [&] {
    EXPECT_EQ(m_server->SceneTakeIn(m_hwnd, 1, kVictimStation, kChannel, 2, 42), S_OK);
    EXPECT_EQ(m_server->Unload(m_hwnd, 1, 43), S_OK);
  });
  EXPECT_EQ(Shown(m_hwnd, 2), 42u);
  EXPECT_EQ(Shown(m_hwnd, 1), pomly::server::kNoId);
}


// Instance ids are CRCs of texts a page chooses, so another page (or another site's command server) may make a
// playable under the id a page's load would get. That page's load then gets a fresh id of its own, answered by Load;
// the page that loaded the playable, and a page naming the station it was loaded for, get the id of their text.
TEST_F(PageNamesTest, ALoadWhoseIdAnotherPageHoldsGetsAFreshOne) {
  constexpr uint32_t kVictimStation = 77;
  constexpr uint32_t kThiefStation = 88;
  constexpr uint32_t kScene = 5;
  // The thief's playable, made for its own station under the id of the victim's coming load.
  const uint32_t taken = MakeInstanceId("", kVictimStation, kScene);
  Instance(taken, kThief.connection);
  {
    platform::RecursiveLock hold(Engine().GetPlayables().GetLock());
    Engine().FindPlayable(taken)->AddStation(kThiefStation);
  }
  const auto load = [&](Caller page, platform::HWND hwnd, uint32_t station) {
    ScopedCaller as(page);
    uint32_t id = 0;
    EXPECT_EQ(m_server->Load(hwnd, 1, station, kScene, Text(u""), &id), S_OK);
    return id;
  };
  EXPECT_EQ(load(kVictim, m_hwnd, kVictimStation), MakeInstanceId("\n1", kVictimStation, kScene));
  EXPECT_EQ(load(kThief, m_thief, kVictimStation), taken) << "the page that loaded it";
  EXPECT_EQ(load(kVictim, m_hwnd, kThiefStation), MakeInstanceId("", kThiefStation, kScene)) << "nobody holds it";
  {
    platform::RecursiveLock hold(Engine().GetPlayables().GetLock());
    Engine().FindPlayable(taken)->AddStation(kVictimStation);
  }
  // Loaded for the station the victim names (a shared name here): pages naming it share its instances.
  EXPECT_EQ(load(kSibling, m_sibling, kVictimStation), taken);
}

// A station's profile is bounded in entries and in characters: a set past either is refused and changes nothing;
// a key already there takes a new value within the bound; a cleared profile takes sets again.
TEST_F(PageNamesTest, AStationsProfileIsBounded) {
  constexpr uint32_t kStation = 77;
  Bind(kVictim, m_hwnd, kStation);
  ScopedCaller as(kVictim);
  const auto set = [&](const std::u16string& key, const std::u16string& value) {
    return m_server->SetUserProfile(kStation, Text(key), Text(value));
  };
  for (size_t i = 0; i < pomly::server::kMaxProfileEntries; ++i) {
    ASSERT_EQ(set(u"k" + Utf8ToWide(std::to_string(i)), u"v"), S_OK) << i;
  }
  EXPECT_EQ(set(u"one more", u"v"), S_FALSE);
  EXPECT_EQ(set(u"k0", u"changed"), S_OK);
  platform::BSTR value = nullptr;
  EXPECT_EQ(m_server->GetUserProfile(kStation, Text(u"one more"), &value), S_OK);
  EXPECT_EQ(Take(value), "");
  EXPECT_EQ(m_server->ClearAllUserProfile(kStation), S_OK);
  // Entries of 2 + 2,046 characters: 16 fill the bound of characters exactly.
  const std::u16string big(2046, u'x');
  for (int i = 10; i < 26; ++i) {
    ASSERT_EQ(set(Utf8ToWide(std::to_string(i)), big), S_OK) << i;
  }
  EXPECT_EQ(set(u"26", u""), S_FALSE) << "past the characters of the bound";
  EXPECT_EQ(set(u"10", big.substr(2)), S_OK) << "its own old value is not counted";
  EXPECT_EQ(set(u"26", u""), S_OK);
}

}  // namespace
