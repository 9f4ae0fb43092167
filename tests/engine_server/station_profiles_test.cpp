// What stations' profiles hold, page by page: each client connection's entries within its share across all the
// stations its viewports show, all of them within the engine's bound, and given back as they go.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/text_convert.h"
#include "engine/engine.h"
#include "platform/window.h"
#include "server/command_quota.h"
#include "tests/engine_server/server_test_env.h"

namespace {

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;
using pomly::server::Caller;
using pomly::server::ScopedCaller;
using server_test::Take;
using server_test::Text;

constexpr uint32_t kChannel = 5;

class QuietClient final : public JEX_IServerInterface {
 public:
  void SetObserver(ICmdObserver*) override {}
  void RemoveObserver(ICmdObserver*) override {}
  uint32_t Login(uint32_t, const std::u16string&, const std::string&, const std::string&, bool) override {
    return kLoginOk;
  }
  uint32_t Register(const std::string&) override { return kRegisterOk; }
  uint32_t Unregister(const std::string&) override { return kUnregisterOk; }
  uint32_t UpdateProfile(const std::u16string&) override { return kUpdateProfileOk; }
  void Abort() override {}
  void SetSessionId(const std::string&) override {}
  bool Reconnect() override { return false; }
};

// An entry of `bytes` bytes (UTF-16 key and value) under a key made of `prefix` and `index`.
std::pair<std::u16string, std::u16string> Entry(char16_t prefix, size_t index, size_t bytes) {
  std::u16string key(1, prefix);
  key += Utf8ToWide(std::to_string(1000 + index));
  return {key, std::u16string(bytes / 2 - key.size(), u'v')};
}

class StationProfilesTest : public server_test::ServerTest {
 protected:
  // The ledger stands in before the engine makes any record and goes after the engine.
  void UseBounds(const ShareBounds& bounds) { m_ledger.emplace(bounds); }
  void SetUp() override {
    ServerTest::SetUp();
    UseBounds(kStationProfileBounds);
    Make([](pomly::server::EngineServerOptions& options) {
      options.makeStationClient = [](ICmdObserver*, const std::string&) { return std::make_unique<QuietClient>(); };
    });
  }
  void TearDown() override {
    ServerTest::TearDown();
    for (platform::HWND window : m_windows) platform::DestroyWindow(window);
  }

  // A window of the page with one viewport for each station, showing it.
  platform::HWND Show(Caller page, const std::vector<uint32_t>& stations) {
    ScopedCaller as(page);
    const platform::HWND hwnd = m_windows.emplace_back(server_test::MakeClientWindow());
    EXPECT_EQ(m_server->RegisterWindow(hwnd, 320, 180, 0), S_OK);
    EXPECT_EQ(m_server->CreateViewport(hwnd, static_cast<uint32_t>(stations.size())), S_OK);
    for (size_t i = 0; i < stations.size(); ++i) {
      EXPECT_EQ(m_server->SetViewportStationAndChannel(hwnd, static_cast<uint32_t>(i), stations[i], kChannel), S_OK);
    }
    EXPECT_EQ(m_server->CommitViewportChanges(hwnd), S_OK);
    return hwnd;
  }
  void Rebind(Caller page, platform::HWND hwnd, uint32_t viewport, uint32_t station) {
    ScopedCaller as(page);
    EXPECT_EQ(m_server->SetViewportStationAndChannel(hwnd, viewport, station, kChannel), S_OK);
    EXPECT_EQ(m_server->CommitViewportChanges(hwnd), S_OK);
  }
  HRESULT Set(Caller page, uint32_t station, const std::pair<std::u16string, std::u16string>& entry) {
    ScopedCaller as(page);
    return m_server->SetUserProfile(station, Text(entry.first), Text(entry.second));
  }
  std::string Get(Caller page, uint32_t station, const std::u16string& key) {
    ScopedCaller as(page);
    platform::BSTR value = nullptr;
    EXPECT_EQ(m_server->GetUserProfile(station, Text(key), &value), S_OK);
    return Take(value);
  }

  std::optional<ScopedStationProfiles> m_ledger;
  std::vector<platform::HWND> m_windows;
};

// With the engine's own bounds, a page whose viewports show many stations fills its share with whole profiles of
// sixteen of them; a seventeenth station's profile takes nothing from it, while another page's set is served.
TEST_F(StationProfilesTest, APageIsHeldToItsShareAcrossStationsWhileAnotherPageIsServed) {
  const Caller greedy{9001, 4100};
  const Caller other{9002, 4100};
  constexpr size_t kEntryBytes = 4096;
  constexpr size_t kPerStation = 16;  // a whole profile: 32,768 characters
  const size_t fullStations = kStationProfileBounds.bytes / (kEntryBytes * kPerStation);
  std::vector<uint32_t> stations;
  for (uint32_t i = 0; i <= fullStations; ++i) stations.push_back(3000 + i);
  Show(greedy, stations);
  Show(other, {4000});
  for (size_t s = 0; s < fullStations; ++s) {
    for (size_t i = 0; i < kPerStation; ++i) {
      ASSERT_EQ(Set(greedy, stations[s], Entry(u'k', i, kEntryBytes)), S_OK) << s << " " << i;
    }
  }
  EXPECT_EQ(Set(greedy, stations.back(), Entry(u'k', 0, 64)), S_FALSE) << "past its share, on an empty profile";
  EXPECT_EQ(Get(greedy, stations.back(), Entry(u'k', 0, 64).first), "");
  EXPECT_EQ(Set(greedy, stations.front(), Entry(u'k', 0, 1024)), S_OK) << "its own entry shrinks";
  EXPECT_EQ(Set(greedy, stations.back(), Entry(u'k', 0, 64)), S_OK) << "within what the shrinking freed";
  EXPECT_EQ(Set(other, 4000, Entry(u't', 0, kEntryBytes)), S_OK);
  EXPECT_EQ(StationProfiles().BytesHeldBy(other.connection), kEntryBytes);
}

// Many pages each trying twice their share: past the engine's bound every page still gets its floor, the biggest
// holders give way, and all together never hold more than the bound.
TEST_F(StationProfilesTest, TheEngineBoundHoldsWithManyPages) {
  constexpr ShareBounds kBounds{64, 8u << 10, 512, 64u << 10, 4, 2u << 10};
  UseBounds(kBounds);
  constexpr size_t kEntryBytes = 1024;
  constexpr uint32_t kPages = 32;
  std::vector<size_t> taken(kPages, 0);
  for (uint32_t p = 0; p < kPages; ++p) {
    const Caller page{9100 + p, static_cast<int32_t>(4200 + p % 4)};  // pages of four browsers
    Show(page, {5000 + p});
    for (size_t i = 0; i < 2 * kBounds.bytes / kEntryBytes; ++i) {
      if (Set(page, 5000 + p, Entry(u'e', i, kEntryBytes)) == S_OK) ++taken[p];
    }
    EXPECT_LE(StationProfiles().TotalBytes(), kBounds.engineBytes) << p;
  }
  for (uint32_t p = 0; p < kPages; ++p) {
    EXPECT_LE(taken[p], kBounds.bytes / kEntryBytes) << p;
    EXPECT_GE(taken[p], kBounds.floorBytes / kEntryBytes) << p;
    EXPECT_GE(StationProfiles().BytesHeldBy(9100 + p), kBounds.floorBytes) << p << " keeps its floor";
  }
  EXPECT_EQ(Set({9100, 4200}, 5000, Entry(u'x', 0, kEntryBytes)), S_FALSE) << "past its floor and its fair part";
}

// 1,000 pages one after another each show a station another page keeps shown, set a whole profile there and go:
// the engine stays within its bound, the pages gone hold one page's share, and the newest entries still read back.
TEST_F(StationProfilesTest, ShortLivedPagesOnStationsKeptShownLeaveTheEngineWithinItsBound) {
  constexpr size_t kEntryBytes = 1024;
  // A page's share is 8 entries, the engine's 32, its floor a whole profile of 4.
  constexpr ShareBounds kBounds{8, 8 * kEntryBytes, 64, 32 * kEntryBytes, 4, 4 * kEntryBytes};
  UseBounds(kBounds);
  constexpr uint32_t kStations = 40;
  std::vector<uint32_t> stations;
  for (uint32_t s = 0; s < kStations; ++s) stations.push_back(5500 + s);
  const Caller keeper{9600, 4600};
  Show(keeper, stations);
  ASSERT_EQ(Set(keeper, stations[0], Entry(u'q', 0, kEntryBytes)), S_OK);
  std::vector<platform::HWND> shown;
  for (uint32_t p = 0; p < 1000; ++p) {
    const Caller page{10000 + p, static_cast<int32_t>(5000 + p)};
    const uint32_t station = stations[p % kStations];
    // One window of the page, reused by the next page's registration once this one went.
    const platform::HWND hwnd = Show(page, {station});
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(Set(page, station, Entry(u'k', 4 * p + i, kEntryBytes)), S_OK) << p;
    {
      ScopedCaller as(page);
      m_server->OnConnectionClosed({hwnd});
    }
    ASSERT_LE(StationProfiles().TotalBytes(), kBounds.engineBytes) << p;
    ASSERT_LE(StationProfiles().BytesHeldBy(kGoneProfilePages), kBounds.bytes) << p;
    ASSERT_EQ(StationProfiles().BytesHeldBy(page.connection), 0u) << p;
  }
  EXPECT_EQ(Get(keeper, stations[999 % kStations], Entry(u'k', 4 * 999 + 3, kEntryBytes).first),
            WideToUtf8(Entry(u'k', 4 * 999 + 3, kEntryBytes).second));
  EXPECT_EQ(Get(keeper, stations[0], Entry(u'q', 0, kEntryBytes).first),
            WideToUtf8(Entry(u'q', 0, kEntryBytes).second))
      << "a live page within its part keeps its entry";
}

// A page that holds its share gets its entries back when they leave the profile, whichever way: then it is served
// again.
TEST_F(StationProfilesTest, EntriesAreGivenBackAsTheyGo) {
  constexpr ShareBounds kBounds{64, 4u << 10, 1024, 1u << 20, 1, 1u << 10};
  UseBounds(kBounds);
  constexpr size_t kEntryBytes = 1024;
  struct Case {
    const char* name;
    // Makes the entries of `page` on `station` go; `hwnd` shows it in viewport 0.
    std::function<void(Caller page, platform::HWND hwnd, uint32_t station)> leave;
  };
  const Case cases[] = {
      {"the profile is cleared",
       [&](Caller page, platform::HWND, uint32_t station) {
         ScopedCaller as(page);
         EXPECT_EQ(m_server->ClearAllUserProfile(station), S_OK);
       }},
      {"no viewport shows the station",
       [&](Caller page, platform::HWND hwnd, uint32_t station) { Rebind(page, hwnd, 0, station + 1); }},
      {"another page sets the same keys",
       [&](Caller, platform::HWND, uint32_t station) {
         const Caller next{9299, 4300};
         Show(next, {station});
         for (size_t i = 0; i < kBounds.bytes / kEntryBytes; ++i) {
           EXPECT_EQ(Set(next, station, Entry(u'k', i, 64)), S_OK);
         }
       }},
      {"the station's last log-in ends",
       [&](Caller page, platform::HWND, uint32_t station) {
         ScopedCaller as(page);
         EXPECT_EQ(m_server->Logout(station), S_OK);
       }},
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Caller page{9200 + n, 4300};
    platform::HWND hwnd = 0;
    uint32_t station = 6000 + 2 * n;
    {
      ScopedCaller as(page);
      hwnd = m_windows.emplace_back(server_test::MakeClientWindow());
      ASSERT_EQ(m_server->RegisterWindow(hwnd, 320, 180, 0), S_OK);
      ASSERT_EQ(m_server->CreateViewport(hwnd, 2), S_OK);
      const std::u16string url = u"http://profiles/" + Utf8ToWide(std::to_string(n));
      if (std::string(c.name) == "the station's last log-in ends") station = Login(hwnd, url);
    }
    const uint32_t spare = 7000 + n;
    Rebind(page, hwnd, 0, station);
    Rebind(page, hwnd, 1, spare);
    for (size_t i = 0; i < kBounds.bytes / kEntryBytes; ++i) {
      ASSERT_EQ(Set(page, station, Entry(u'k', i, kEntryBytes)), S_OK) << i;
    }
    EXPECT_EQ(Set(page, spare, Entry(u's', 0, kEntryBytes)), S_FALSE);
    c.leave(page, hwnd, station);
    EXPECT_EQ(StationProfiles().BytesHeldBy(page.connection), 0u);
    EXPECT_EQ(Set(page, spare, Entry(u's', 0, kEntryBytes)), S_OK);
    ++n;
  }
}

// A page's entries stay in the profile after the page went, charged to the holder of the pages gone: a page that
// shows the station still reads them; they go back with the record.
TEST_F(StationProfilesTest, AClosedPagesEntriesStayWhileAnotherPageShowsTheStation) {
  const Caller setter{9401, 4400};
  const Caller viewer{9402, 4401};
  const platform::HWND setterWindow = Show(setter, {8000});
  const platform::HWND viewerWindow = Show(viewer, {8000});
  ASSERT_EQ(Set(setter, 8000, Entry(u'k', 0, 512)), S_OK);
  const size_t windows = Engine().RenderWindowCount();
  {
    ScopedCaller as(setter);
    m_server->OnConnectionClosed({setterWindow});
  }
  // The frame loop destroys the closed page's window.
  for (int i = 0; i < 250 && Engine().RenderWindowCount() != windows - 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(Engine().RenderWindowCount(), windows - 1);
  EXPECT_EQ(Get(viewer, 8000, Entry(u'k', 0, 512).first), WideToUtf8(Entry(u'k', 0, 512).second));
  EXPECT_EQ(StationProfiles().BytesHeldBy(setter.connection), 0u);
  EXPECT_EQ(StationProfiles().BytesHeldBy(kGoneProfilePages), 512u);
  Rebind(viewer, viewerWindow, 0, 8001);
  EXPECT_EQ(StationProfiles().BytesHeldBy(kGoneProfilePages), 0u);
  EXPECT_EQ(StationProfiles().TotalBytes(), 0u);
}

}  // namespace
