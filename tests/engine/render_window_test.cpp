// Render windows, viewports and station records: geometry of the indicators, life cycle, commits, profiles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/text_convert.h"
#include "tests/engine/engine_test_env.h"

namespace engine_test {
namespace {

using RenderWindowTest = EngineTest;

struct Place {
  int32_t x, y;
  uint16_t width, height;
  float z;
  bool operator==(const Place&) const = default;
};

std::vector<Place> IndicatorPlaces(JEX_RenderWindow& window) {
  std::vector<Place> places;
  platform::RecursiveLock hold(window.indicatorLock);
  for (const JEX_Viewport& v : window.indicatorViewports) {
    places.push_back({v.x.Get(), v.y.Get(), v.width.Get(), v.height.Get(), v.z.Get()});
  }
  return places;
}

TEST_F(RenderWindowTest, IndicatorViewportsFollowTheWindowSize) {
  JEX_RenderWindow* window = Window(10, 640, 360);
  EXPECT_EQ(IndicatorPlaces(*window), (std::vector<Place>{{546, 310, 89, 50, 1000.0f}, {5, 310, 89, 50, 1000.0f}}));

  struct Case {
    const char* name;
    std::function<void()> act;
    uint16_t width, height;
    int32_t x, y;
  };
  const std::vector<Case> cases = {
      {"resize", [this] { m_engine->ResizeRenderWindow(10, 800, 600); }, 800, 600, 706, 550},
      {"small performance meter", [this] { m_engine->SetPerformanceMeterSize(10, 0); }, 250, 140, 156, 90},
      {"large performance meter", [this] { m_engine->SetPerformanceMeterSize(10, 1); }, 1000, 563, 906, 513},
      {"empty size", [this] { m_engine->ResizeRenderWindow(10, 0, -5); }, 1, 1, -93, -49},
      // Sides past 16 bits are clamped, and pixels past a window's bound scaled down, the shape kept.
      {"size beyond 16 bits", [this] { m_engine->ResizeRenderWindow(10, 70000, 16385); }, 2896, 2896, 2802, 2846},
      {"wide, past the pixels", [this] { m_engine->ResizeRenderWindow(10, 16384, 600); }, 15134, 554, 15040, 504},
      {"4K screen", [this] { m_engine->ResizeRenderWindow(10, 3840, 2160); }, 3840, 2160, 3746, 2110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_EQ(window->width.Get(), c.width);
    EXPECT_EQ(window->height.Get(), c.height);
    // After any resize both indicators sit at the same place.
    for (const Place& place : IndicatorPlaces(*window)) {
      EXPECT_EQ(place.x, c.x);
      EXPECT_EQ(place.y, c.y);
    }
  }
  // The child window follows the clamped size.
  ASSERT_FALSE(m_windows.positions.empty());
  EXPECT_EQ(m_windows.positions[1], (std::array<uint32_t, 5>{11, 0, 0, 1, 1}));
  EXPECT_EQ(m_windows.positions[2], (std::array<uint32_t, 5>{11, 0, 0, 2896, 2896}));
}

TEST_F(RenderWindowTest, CreatedSizesAreClampedAndIdsCountEveryWindow) {
  JEX_RenderWindow* a = Window(10);
  m_engine->RemoveRenderWindow(10);
  m_engine->Tick();
  JEX_RenderWindow* b = m_engine->CreateRenderWindow(20, 21, 0, 100000, 1, true);
  JEX_RenderWindow* c = Window(30);
  EXPECT_EQ(b->id, c->id - 1);
  EXPECT_EQ(b->width.Get(), 1);
  EXPECT_EQ(b->height.Get(), 16384);
  EXPECT_TRUE(b->flags.Has(kWindowModeOne | kWindowSnapshot));
  (void)a;
}

TEST_F(RenderWindowTest, ResizeGivesTheSizeOnlyToBoundViewportsStillAtOnePixel) {
  Window(10, 640, 360, 3);
  Bind(10, 0, 5, 1);
  Bind(10, 1, 5, 1);
  for (uint32_t id : {0u, 1u, 2u}) {
    JEX_Viewport* v = m_engine->FindViewport(10, id);
    v->width = 1;
    v->height = id == 1 ? 50 : 1;
  }
  m_engine->ResizeRenderWindow(10, 320, 200);
  EXPECT_EQ(m_engine->FindViewport(10, 0)->width.Get(), 320);
  EXPECT_EQ(m_engine->FindViewport(10, 1)->height.Get(), 200);  // its width was still 1
  EXPECT_EQ(m_engine->FindViewport(10, 2)->width.Get(), 1);    // bound to no station
}

TEST_F(RenderWindowTest, RemovingAnUnknownWindowLogsBothLinesAndReturns) {
  static std::vector<std::string> lines;
  lines.clear();
  m_engine->SetLogCallback([](const char* category, const char* text) { lines.push_back(std::string(category) + ":" + text); });
  m_engine->RemoveRenderWindow(999);
  EXPECT_EQ(lines, (std::vector<std::string>{"Engine:Try to remove RenderWindow.", "Engine:Remove RenderWindow."}));
  // Null texts are empty and a text is never a format.
  lines.clear();
  m_engine->Log(nullptr, "%s%n%s");
  m_engine->Log("Decoder", nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{":%s%n%s", "Decoder:"}));
}

TEST_F(RenderWindowTest, RemovalTakesTheWindowOutAtOnceAndShutDownReleasesIt) {
  // The fixture runs no loop: RemoveRenderWindow waits for no frame. The window leaves the list and its stations at
  // once; its drawing resources wait for the frame loop, or, with none, for the shut-down.
  Window(10, 640, 360, 1);
  Bind(10, 0, 5, 1);
  Commit();
  const auto shown = Playable(1);
  Show(10, 0, 0, shown);
  m_engine->RemoveRenderWindow(10);
  EXPECT_EQ(m_engine->RenderWindowCount(), 0u);
  EXPECT_EQ(m_engine->RemovedWindowCount(), 1u);
  EXPECT_EQ(m_windows.destroyed, (std::vector<uint32_t>{11}));
  EXPECT_EQ(m_engine->FindInstanceByStationAndChannel(5, 1), nullptr);
  EXPECT_TRUE(m_engine->WindowsOfStation(5).empty());
  EXPECT_TRUE(Graphics("ReleaseRenderWindow").empty());
  m_engine->Shutdown();
  EXPECT_EQ(m_engine->RemovedWindowCount(), 0u);
}

TEST_F(RenderWindowTest, DestroyingAWindowDropsItsStationsAndRefreshesWhatIsOnScreen) {
  Window(10, 640, 360, 1);
  Window(20, 640, 360, 1);
  Bind(10, 0, 5, 1);
  Bind(20, 0, 6, 1);
  Commit();
  (*m_engine->FindUserProfile(5))[u"k"] = u"v";
  const auto onlyIn10 = Playable(1);
  const auto inBoth = Playable(2);
  Show(10, 0, 0, onlyIn10);
  Show(10, 0, 1, inBoth);
  Show(20, 0, 1, inBoth);
  m_engine->RemoveRenderWindow(10);
  m_engine->Tick();
  EXPECT_EQ(m_engine->FindRenderWindow(10), nullptr);
  EXPECT_EQ(m_engine->FindUserProfile(5), nullptr);
  EXPECT_NE(m_engine->FindUserProfile(6), nullptr);
  EXPECT_EQ(m_engine->WindowsOfStation(5).size(), 0u);
  EXPECT_EQ(onlyIn10->GetState(), PlayableState::Idle);
  EXPECT_EQ(inBoth->GetState(), PlayableState::Active);
}

// The windows of clients that went are dropped without a wait for the frame loop (none runs here): their child
// windows go at once, they leave the list, the next frame releases them. A handle given twice takes its two
// registrations one a drop; the other client's window stays.
TEST_F(RenderWindowTest, DroppedWindowsGoWithTheNextFrameAndEachDropTakesAWindowNotYetQueued) {
  constexpr uint32_t kWindows = 64;
  // Child handles are client + 1: clients step by two.
  for (uint32_t i = 0; i < kWindows; ++i) Window(1000 + 2 * i, 64, 48);
  Window(10);
  m_engine->CreateRenderWindow(1000, 3, 64, 48, 0, false);  // a second registration of the first handle
  Window(20);
  m_engine->CreateRenderWindow(20, 5, 64, 48, 0, false);
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < kWindows; ++i) handles.push_back(1000 + 2 * i);
  handles.push_back(20);
  m_engine->DropRenderWindows(handles);
  EXPECT_EQ(m_engine->RenderWindowCount(), 3u);
  EXPECT_EQ(m_engine->RemovedWindowCount(), kWindows + 1) << "released by the next frame";
  EXPECT_EQ(m_windows.destroyed.size(), kWindows + 1);
  // No longer found by their handles: a handle given twice finds the window that is not queued.
  EXPECT_EQ(m_engine->FindRenderWindow(1002), nullptr);
  ASSERT_NE(m_engine->FindRenderWindow(20), nullptr);
  EXPECT_EQ(m_engine->FindRenderWindow(20)->childWindow.Get(), 5u);
  m_engine->DropRenderWindows({1000});
  ASSERT_EQ(m_windows.destroyed.size(), kWindows + 2);
  EXPECT_EQ(m_windows.destroyed.back(), 3u) << "the second registration, not the one queued already";
  m_engine->DropRenderWindows({1000});  // none of it is left to queue
  EXPECT_EQ(m_windows.destroyed.size(), kWindows + 2);
  EXPECT_EQ(m_engine->FindRenderWindow(1000), nullptr);
  m_engine->Tick();
  EXPECT_EQ(m_engine->RenderWindowCount(), 2u);
  EXPECT_EQ(m_engine->RemovedWindowCount(), 0u);
  EXPECT_EQ(Graphics("ReleaseRenderWindow").size(), kWindows + 2);
  EXPECT_NE(m_engine->FindRenderWindow(10), nullptr);
  EXPECT_NE(m_engine->FindRenderWindow(20), nullptr) << "the handle was given once: one of its two stays";
  EXPECT_EQ(m_engine->FindRenderWindow(1000), nullptr);
}

TEST_F(RenderWindowTest, CustomIndicatorsReplaceTheBuiltInOnesWhileSet) {
  JEX_RenderWindow* window = Window(10);
  const auto builtIn = Playable(1);
  const auto custom = Playable(2);
  window->SetDownloadingIndicator("P", "I", "N", builtIn);
  EXPECT_EQ(builtIn->GetState(), PlayableState::Active);
  EXPECT_EQ(window->indicatorViewports.front().layers[0], builtIn);
  window->SetCustomDownloadingIndicator(custom, "", "In", "");
  EXPECT_EQ(window->GetDownloadingIndicator(), custom);
  EXPECT_EQ(builtIn->GetState(), PlayableState::Idle);
  EXPECT_EQ(window->downloading.progressDirector, "Progress");
  EXPECT_EQ(window->downloading.inOutDirector, "In");
  window->SetCustomDownloadingIndicator(nullptr, "", "", "");
  EXPECT_EQ(window->GetDownloadingIndicator(), builtIn);
  EXPECT_EQ(builtIn->GetState(), PlayableState::Active);
  EXPECT_EQ(custom->GetState(), PlayableState::Idle);

  window->SetStreamingIndicator("Progress", "InOut", builtIn);
  EXPECT_EQ(window->indicatorViewports.back().layers[0], builtIn);
  EXPECT_EQ(window->GetStreamingIndicator(), builtIn);
}

TEST_F(RenderWindowTest, LayersOutsideZeroToTwoAreRefused) {
  JEX_Viewport viewport;
  const auto p = std::make_shared<FakePlayable>(1, 0);
  EXPECT_TRUE(viewport.SetLayerInstance(2, p));
  EXPECT_FALSE(viewport.SetLayerInstance(3, p));
  EXPECT_EQ(viewport.GetLayerInstance(2), p);
  EXPECT_EQ(viewport.GetLayerInstance(3), nullptr);
  // A copy keeps every field.
  viewport.x = 7;
  const JEX_Viewport copy = viewport;
  EXPECT_EQ(copy.x.Get(), 7);
  EXPECT_EQ(copy.layers[2], p);
}

TEST_F(RenderWindowTest, ViewportsAreCreatedOncePerWindow) {
  Window(10, 640, 360);
  ASSERT_TRUE(m_engine->CreateViewports(10, 300));
  EXPECT_FALSE(m_engine->CreateViewports(10, 2));
  EXPECT_FALSE(m_engine->CreateViewports(99, 2));
  platform::RecursiveLock hold(m_engine->GetWindowLock());
  JEX_RenderWindow* window = m_engine->FindRenderWindow(10);
  ASSERT_EQ(window->viewports.size(), 256u);
  uint32_t expected = 0;
  for (const JEX_Viewport& v : window->viewports) {
    EXPECT_EQ(v.id.Get(), expected);
    EXPECT_EQ(v.z.Get(), static_cast<float>(expected));
    EXPECT_EQ(v.width.Get(), 640);
    EXPECT_EQ(v.clientWindow.Get(), 10u);
    ++expected;
  }
}

TEST_F(RenderWindowTest, CommitRecordsRegistrationsAndDropsWhatNoViewportShows) {
  Window(10, 640, 360, 2);
  Bind(10, 0, 5, 2);
  Bind(10, 1, 6, 1);
  std::vector<ChannelChange> changes;
  Commit(&changes);
  EXPECT_EQ(changes, (std::vector<ChannelChange>{{5, 2, true}, {6, 1, true}}));
  // Only the window's first viewport lists the window under its station.
  EXPECT_EQ(m_engine->WindowsOfStation(5).size(), 1u);
  EXPECT_EQ(m_engine->WindowsOfStation(6).size(), 0u);
  ASSERT_NE(m_engine->FindInstanceByStationAndChannel(6, 1), nullptr);

  (*m_engine->FindUserProfile(5))[u"name"] = u"x";
  Bind(10, 0, 6, 1);
  changes.clear();
  Commit(&changes);
  EXPECT_EQ(changes, (std::vector<ChannelChange>{{5, 2, false}}));
  EXPECT_EQ(m_engine->FindInstanceByStationAndChannel(5, 2), nullptr);
  EXPECT_EQ(m_engine->FindUserProfile(5), nullptr);
  EXPECT_EQ(m_engine->FindInstanceByStationAndChannel(6, 1)->viewports.size(), 2u);
}

TEST_F(RenderWindowTest, CommitOfManyChannelsLosesNoRegistration) {
  Window(10, 640, 360, 256);
  for (uint32_t i = 0; i < 256; ++i) Bind(10, i, 7, 100 + i);
  std::vector<ChannelChange> changes;
  Commit(&changes);
  EXPECT_EQ(changes.size(), 256u);
  for (uint32_t i = 0; i < 256; ++i) EXPECT_NE(m_engine->FindInstanceByStationAndChannel(7, 100 + i), nullptr);
}

TEST_F(RenderWindowTest, UserProfileIsWrittenAsItemsInKeyOrder) {
  StationRecord station(5);
  EXPECT_EQ(WideToUtf8(UserProfileToXml(station)).find("<Item"), std::string::npos);
  station.profile[u"b"] = u"2";
  station.profile[u"a"] = u"1";
  const std::string xml = WideToUtf8(UserProfileToXml(station));
  EXPECT_EQ(xml.find("<Profile"), 0u);
  const size_t a = xml.find(R"(<Item key="a" value="1")");
  const size_t b = xml.find(R"(<Item key="b" value="2")");
  ASSERT_NE(a, std::string::npos) << xml;
  ASSERT_NE(b, std::string::npos) << xml;
  EXPECT_LT(a, b);
  EXPECT_EQ(station.GetProfileValue(u"a"), u"1");
  EXPECT_EQ(station.GetProfileValue(u"zz"), u"");
}

TEST_F(RenderWindowTest, DumpStateListsWindowsViewportsAndScenes) {
  Window(10, 640, 360, 1);
  Bind(10, 0, 5, 2);
  Commit();
  const auto p = Playable(1);
  p->scenes = {std::make_shared<JEX_Scene>()};
  Show(10, 0, 1, p);
  const std::string text = m_engine->DumpState();
  EXPECT_EQ(text.find("m_cVideoFrameBufferList(0)\nm_pRenderWindowList(1)\nm_cSceneInstanceList(1)\n\n"), 0u);
  EXPECT_NE(text.find("StationID = 5\n\tChannelID = 2\n\t\tScene(layer 1) PTR(id) = 0x"), std::string::npos);
  EXPECT_NE(text.find("\nRenderWindow Count = 1\n"), std::string::npos);
  EXPECT_NE(text.find("\t\tRenderViewport ID = 0\t[station id = 5, channel id = 2, x = 0, y = 0, w = 640, h = 360, "
                      "z = 0] *** active\n\t\t\tScene(layer 1)"),
            std::string::npos)
      << text;
}

}  // namespace
// Pages holding the whole bound of pixels shut no other page out: a page still short of its part of the bound gets
// its window, the connections most past their parts giving up pixels of their largest windows (drawn smaller, their
// shapes kept), and what is drawn in all stays within the bound. A page past its part is refused.
// Registers windows of pages as the server does: refused, or drawn at the pixels the engine grants.
class WindowPixelBoundTest : public EngineTest {
 protected:
  JEX_RenderWindow* registerFor(uint64_t page, uint16_t w, uint16_t h) {
    uint64_t granted = 0;
    if (!m_engine->WindowPixelsRefusal(page, static_cast<uint64_t>(w) * h, nullptr, &granted).empty()) {
      return nullptr;
    }
    FitToPixelBound(w, h, granted);
    JEX_RenderWindow* window = Window(m_nextHandle, w, h);
    m_nextHandle += 2;
    window->page = page;
    m_all.push_back(window);
    return window;
  }
  // The pixels the page's windows are drawn at; all pages' for page 0.
  uint64_t drawn(uint64_t page) const {
    uint64_t pixels = 0;
    for (const JEX_RenderWindow* window : m_all) {
      if (page == 0 || window->page.Get() == page) pixels += window->clientPixels.Get();
    }
    return pixels;
  }
  // What they count for in the bound: each window its pixels and its fixed part.
  uint64_t cost(uint64_t page) const {
    uint64_t pixels = 0;
    for (const JEX_RenderWindow* window : m_all) {
      if (page == 0 || window->page.Get() == page) pixels += WindowCost(window->clientPixels.Get());
    }
    return pixels;
  }

  uint32_t m_nextHandle = 100;
  std::vector<JEX_RenderWindow*> m_all;
};

TEST_F(WindowPixelBoundTest, APageShortOfItsPartOfThePixelsGetsItsWindowFromThoseMostPastTheirs) {
  // Page 1 takes windows at the bound of one until refused (past three quarters of all, as the biggest holder);
  // page 2 fills the rest, its last window drawing one of page 1's smaller.
  std::vector<JEX_RenderWindow*> first;
  while (JEX_RenderWindow* window = registerFor(1, 4096, 2048)) first.push_back(window);
  EXPECT_EQ(first.size(), 5u);
  for (int i = 0; i < 3; ++i) ASSERT_NE(registerFor(2, 4096, 2048), nullptr);
  // A window drawn smaller keeps its shape, so it gives up a little more than was needed.
  ASSERT_LE(cost(0), kMaxAllWindowPixels);
  ASSERT_GE(cost(0), kMaxAllWindowPixels - kMaxAllWindowPixels / 1000);
  const auto smallerOfFirst = [&] {
    size_t smaller = 0;
    for (const JEX_RenderWindow* window : first) {
      if (window->clientPixels.Get() == kMaxWindowPixels) continue;
      ++smaller;
      // Its shape kept: 4096 x 2048 drawn at w x w/2.
      EXPECT_NEAR(window->width.Get(), 2 * window->height.Get(), 2);
    }
    return smaller;
  };
  EXPECT_EQ(smallerOfFirst(), 1u);

  // Page 3 holds nothing: its window is drawn as asked, page 1 (most past its part) drawing one more window smaller.
  JEX_RenderWindow* small = registerFor(3, 320, 240);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->clientPixels.Get(), 76800u);
  EXPECT_LE(cost(0), kMaxAllWindowPixels);
  EXPECT_EQ(drawn(2), 3 * kMaxWindowPixels) << "page 1 is the furthest past its part";
  EXPECT_EQ(smallerOfFirst(), 2u);
  // A window at the bound of one for page 3 still fits its part (a third of the bound).
  ASSERT_NE(registerFor(3, 4096, 2048), nullptr);
  EXPECT_LE(cost(0), kMaxAllWindowPixels);
  // Page 1 cannot grow back past its part: the resize is refused and the window keeps its size.
  JEX_RenderWindow* shrunk = nullptr;
  for (JEX_RenderWindow* window : first) {
    if (window->clientPixels.Get() < kMaxWindowPixels) shrunk = window;
  }
  ASSERT_NE(shrunk, nullptr);
  const uint64_t shrunkPixels = shrunk->clientPixels.Get();
  EXPECT_FALSE(m_engine->ResizeRenderWindow(shrunk->clientWindow, 4096, 2048));
  EXPECT_EQ(shrunk->clientPixels.Get(), shrunkPixels);

  // Many more pages of 1920 x 1080 each: all served, drawn smaller once the bound no longer holds them all at full
  // HD; the engine never draws past the bound.
  for (uint64_t page = 10; page < 60; ++page) {
    ASSERT_NE(registerFor(page, 1920, 1080), nullptr) << page;
    ASSERT_LE(cost(0), kMaxAllWindowPixels) << page;
  }
  EXPECT_LT(drawn(10), 1920u * 1080u);
  EXPECT_GE(drawn(10), kMaxAllWindowPixels / 53 * 99 / 100) << "drawn at about its share among 53 pages";

  // A thousand connections of one pixel each make every part tiny: a page is still served up to 1920 x 1080.
  for (uint64_t page = 100; page < 1100; ++page) ASSERT_NE(registerFor(page, 1, 1), nullptr);
  EXPECT_NE(registerFor(2000, 1920, 1080), nullptr);
  EXPECT_EQ(registerFor(2001, 1920, 1200), nullptr);
  EXPECT_LE(cost(0), kMaxAllWindowPixels);
}

// The bound of all windows is a bound of what they cost: each window counts at its pixels and its fixed part, so
// windows whose pixels alone would fit are refused by their cost, with an answer that says so, and another page
// still gets its window.
TEST_F(WindowPixelBoundTest, WindowsPastTheBoundAreRefusedByTheirCostAndAnotherPageIsServed) {
  // Six windows at the bound of one are exactly three quarters of the bound in pixels; their cost passes it, so
  // the sixth of the biggest holder is refused.
  for (int i = 0; i < 5; ++i) ASSERT_NE(registerFor(1, 4096, 2048), nullptr) << i;
  std::string refusal = m_engine->WindowPixelsRefusal(1, kMaxWindowPixels);
  EXPECT_EQ(refusal, "its windows cost " + std::to_string(5 * WindowCost(kMaxWindowPixels)) +
                         " pixels, the most of any connection, and windows cost " +
                         std::to_string(5 * WindowCost(kMaxWindowPixels)) + " pixels in all (each its pixels and " +
                         std::to_string(kWindowFixedPixels) + " for its fixed part) of the " +
                         std::to_string(kMaxAllWindowPixels) + " the engine draws");

  // Page 2 fills the bound, its last window taking the room from page 1; page 1, past its part, is refused even a
  // window of one pixel, for what it costs.
  for (int i = 0; i < 3; ++i) ASSERT_NE(registerFor(2, 4096, 2048), nullptr) << i;
  ASSERT_LE(cost(0), kMaxAllWindowPixels);
  EXPECT_EQ(registerFor(1, 1, 1), nullptr);
  refusal = m_engine->WindowPixelsRefusal(1, 1);
  EXPECT_NE(refusal.find("pixels in all (each its pixels and " + std::to_string(kWindowFixedPixels) +
                         " for its fixed part)"),
            std::string::npos)
      << refusal;

  // Another page is still served: its window drawn as asked, the room made by the pages past their parts.
  JEX_RenderWindow* other = registerFor(3, 640, 360);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->clientPixels.Get(), 640u * 360u);
  EXPECT_LE(cost(0), kMaxAllWindowPixels);
}

// A browser with more pages of full-HD windows than the bound holds at full HD: every page's window is served, the
// biggest holders and the newcomer drawn alike at the most the bound holds for each, shapes kept. A page re-sending
// its size is served too. Past the full-HD floor and its part a page is still refused.
TEST_F(WindowPixelBoundTest, FullHdPagesPastWhatTheBoundHoldsAreAllServedAtTheirShare) {
  const uint64_t fullHd = 1920u * 1080u;
  const uint64_t fit = kMaxAllWindowPixels / fullHd;
  ASSERT_EQ(fit, 32u);
  for (uint64_t page = 1; page <= fit; ++page) ASSERT_NE(registerFor(page, 1920, 1080), nullptr) << page;
  ASSERT_EQ(drawn(0), fit * fullHd) << "the bound holds them at full HD";

  JEX_RenderWindow* next = registerFor(fit + 1, 1920, 1080);
  ASSERT_NE(next, nullptr);
  const uint64_t share = kMaxAllWindowPixels / (fit + 1);
  EXPECT_LT(next->clientPixels.Get(), fullHd);
  EXPECT_GE(next->clientPixels.Get(), share * 99 / 100);
  EXPECT_NEAR(next->width.Get() * 9.0 / 16.0, next->height.Get(), 1.0) << "its shape kept";
  for (uint64_t page = 1; page <= fit; ++page) {
    EXPECT_LT(drawn(page), fullHd) << page;
    EXPECT_GE(drawn(page), share * 99 / 100) << page;
  }
  EXPECT_LE(cost(0), kMaxAllWindowPixels);
  EXPECT_GE(drawn(0), kMaxAllWindowPixels * 99 / 100);

  // Up to twice as many: each served, the pages drawn alike.
  for (uint64_t page = fit + 2; page <= 2 * fit; ++page) {
    ASSERT_NE(registerFor(page, 1920, 1080), nullptr) << page;
    ASSERT_LE(cost(0), kMaxAllWindowPixels) << page;
  }
  uint64_t least = fullHd;
  uint64_t most = 0;
  for (uint64_t page = 1; page <= 2 * fit; ++page) {
    least = std::min(least, drawn(page));
    most = std::max(most, drawn(page));
  }
  EXPECT_GE(least, kMaxAllWindowPixels / (2 * fit) * 99 / 100);
  EXPECT_LE(most, kMaxAllWindowPixels / (2 * fit) * 101 / 100);
  // The browser re-sends a page's size: served, never drawn smaller for it.
  const uint64_t before = next->clientPixels.Get();
  EXPECT_TRUE(m_engine->ResizeRenderWindow(next->clientWindow, 1920, 1080));
  EXPECT_GE(next->clientPixels.Get(), before);
  EXPECT_LE(cost(0), kMaxAllWindowPixels);
  // Past the floor and past its part: refused, as before.
  EXPECT_EQ(registerFor(100, 1920, 1200), nullptr);
  EXPECT_EQ(registerFor(1, 1920, 1080), nullptr) << "a page at its share asking a second full-HD window";
  // A caller that cannot draw a window smaller than asked is refused in place of being granted less.
  EXPECT_FALSE(m_engine->WindowPixelsRefusal(101, fullHd).empty());
  EXPECT_LE(cost(0), kMaxAllWindowPixels);
}

}  // namespace engine_test
