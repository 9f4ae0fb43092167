// The frame loop with a recording renderer: frame deltas, frames per second, the scene limit, drawing order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <numeric>
#include <set>
#include <thread>

#include "engine/mouse_input.h"
#include "interfaces/engine_messages.h"
#include "tests/engine/engine_test_env.h"

namespace engine_test {
namespace {

using FrameLoopTest = EngineTest;

TEST_F(FrameLoopTest, PlayablesAdvanceByTheLengthOfTheFrameBefore) {
  Window(10, 640, 360, 1);
  const auto shown = Playable(1);
  const auto idle = Playable(2);
  Show(10, 0, 0, shown);

  m_engine->Tick();  // the first frame passes 0
  m_clock.seconds += 0.25;
  m_engine->Tick();  // measured from the end of the first frame's drawing
  m_clock.seconds += 0.5;
  m_engine->Tick();
  EXPECT_EQ(shown->updates, (std::vector<float>{0.0f, 0.0f, 0.25f}));
  EXPECT_TRUE(idle->updates.empty());
  EXPECT_FLOAT_EQ(m_engine->GetFrameDelta(), 0.5f);
}

TEST_F(FrameLoopTest, FramesPerSecondCountsTheFrameThatCrossesTheSecond) {
  auto tick = [this] {
    m_clock.seconds += 1.0 / 64.0;
    m_engine->Tick();
  };
  // Run into the first full second (its first frame lasts 0 s), then measure a steady one.
  while (m_engine->GetFramesPerSecond() == 0) tick();
  const uint32_t first = m_engine->GetFramesPerSecond();
  ASSERT_NE(first, 65u);
  // 64 frames make exactly one second, which is not more than one; the 65th crosses it.
  for (int i = 0; i < 64; ++i) tick();
  EXPECT_EQ(m_engine->GetFramesPerSecond(), first);
  tick();
  EXPECT_EQ(m_engine->GetFramesPerSecond(), 65u);
}

TEST_F(FrameLoopTest, SceneLimitUnloadsTheNewestIdlePlayableOnePerFrame) {
  m_engine->SetSceneLimit(2);
  const auto a = Playable(11, 1000);
  const auto b = Playable(12, 2000);
  const auto c = Playable(13, 3000);
  auto states = [&] {
    return std::vector<PlayableState>{a->GetState(), b->GetState(), c->GetState()};
  };
  const auto I = PlayableState::Idle;
  const auto M = PlayableState::MarkedForUnload;

  // Loaded since the last frame: none is unloaded the moment it arrives.
  m_engine->Tick();
  EXPECT_EQ(states(), (std::vector<PlayableState>{I, I, I}));
  m_engine->Tick();
  EXPECT_EQ(states(), (std::vector<PlayableState>{I, I, M}));
  // Marked playables stay in the collection, so the count stays at the limit.
  m_engine->Tick();
  EXPECT_EQ(states(), (std::vector<PlayableState>{I, M, M}));
  m_engine->Tick();
  EXPECT_EQ(states(), (std::vector<PlayableState>{M, M, M}));
  EXPECT_EQ(m_engine->GetPlayables().Size(), 3u);
}

TEST_F(FrameLoopTest, SceneLimitSparesPlayablesOnScreenAndThoseAboutToBeTakenIn) {
  Window(10, 640, 360, 1);
  m_engine->SetSceneLimit(1);
  const auto shown = Playable(21, 9000);
  const auto queued = Playable(22, 8000);
  const auto idle = Playable(23, 1000);
  Show(10, 0, 0, shown);
  m_engine->NoteTakeInQueued(22);
  m_engine->Tick();
  m_engine->Tick();
  EXPECT_EQ(shown->GetState(), PlayableState::Active);
  EXPECT_EQ(queued->GetState(), PlayableState::Idle);
  EXPECT_EQ(idle->GetState(), PlayableState::MarkedForUnload);
  // Once the take-in ran (or was dropped) the playable is an ordinary idle one again.
  m_engine->NoteTakeInDone(22);
  m_engine->Tick();
  EXPECT_EQ(queued->GetState(), PlayableState::MarkedForUnload);
}

TEST_F(FrameLoopTest, ContentChangeRefreshesInteractivityOncePerFrameAfterTheWalk) {
  Window(10, 640, 360, 2);
  const auto p = Playable(31);
  const auto q = Playable(32);
  p->updateAnswer = ResultContentChanged;
  q->updateAnswer = ResultContentChanged;
  Show(10, 0, 0, p);
  Show(10, 1, 0, q);
  p->collects = 0;
  m_engine->Tick();
  // One collect in the walk, one in the window's look at the scenes it shows, one in the single refresh.
  EXPECT_EQ(p->collects, 3);
  p->updateAnswer = q->updateAnswer = 1;
  p->collects = 0;
  m_engine->Tick();
  EXPECT_EQ(p->collects, 2);
}

TEST_F(FrameLoopTest, ClipVideoUploadRefreshesThePlayablesTextures) {
  Window(10, 640, 360, 1);
  const auto p = Playable(41);
  p->scenes = {std::make_shared<JEX_Scene>(), std::make_shared<JEX_Scene>()};
  m_render->uploadScenes.insert(p->scenes[1].get());
  Show(10, 0, 0, p);
  m_engine->Tick();
  EXPECT_EQ(p->textureRefreshes, 1);
  EXPECT_EQ(m_render->videoUploads, 1);
}

TEST_F(FrameLoopTest, VerticalSyncChangesOnlyWithSeveralWindows) {
  Window(10);
  m_engine->Tick();
  EXPECT_TRUE(Graphics("SetVSync").empty());

  Window(20);
  m_render->graphics.ClearCalls();
  m_engine->Tick();
  EXPECT_EQ(Graphics("SetVSync"), (std::vector<std::string>{"SetVSync 0", "SetVSync 1"}));
  const std::vector<std::string>& calls = m_render->graphics.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "SetVSync 0");
  EXPECT_EQ(calls[1].rfind("BeginRenderWindow", 0), 0u);
}

TEST_F(FrameLoopTest, WhatEachWindowDraws) {
  struct Case {
    const char* name;
    uint32_t setFlags;
    uint32_t clearFlags;
    bool customDownloading;
    std::vector<std::string> draws;  // DrawFrame calls, without the window id
    size_t presents;
  };
  const std::vector<Case> cases = {
      {"indicators hidden by default", 0, 0, false, {}, 1},
      {"downloading indicator shown", kWindowShowDownloading, 0, false, {"0 0"}, 1},
      {"both indicators shown", kWindowShowDownloading | kWindowShowStreaming, 0, false, {"0 0", "1 1"}, 1},
      {"a custom downloading indicator hides both", kWindowShowDownloading | kWindowShowStreaming, 0, true, {}, 1},
      {"a window that is not drawn", kWindowShowDownloading, kWindowDrawn, false, {}, 0},
  };
  uint32_t client = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JEX_RenderWindow* window = Window(++client);
    window->flags.SetBits(c.setFlags);
    window->flags.ClearBits(c.clearFlags);
    if (c.customDownloading) window->SetCustomDownloadingIndicator(Playable(client), "", "", "");
    m_render->calls.clear();
    m_render->graphics.ClearCalls();
    m_engine->Tick();
    std::vector<std::string> draws;
    for (const std::string& call : m_render->CallsStartingWith("DrawFrame " + std::to_string(window->id) + " ")) {
      draws.push_back(call.substr(call.find(' ', 10) + 1));
    }
    EXPECT_EQ(draws, c.draws);
    EXPECT_EQ(Graphics("Present").size(), c.presents);
    EXPECT_EQ(Graphics("BeginScene").size(), c.presents);
    m_engine->RemoveRenderWindow(client);
    m_engine->Tick();
  }
}

TEST_F(FrameLoopTest, WindowWithNothingDrawnIsClearedWithItsColourAndPresented) {
  Window(10, 640, 360, 1);
  m_engine->SetWindowColor(255, 0, 51, 10);
  m_engine->Tick();
  EXPECT_EQ(Graphics("Clear"), (std::vector<std::string>{"Clear 1 0 0.2"}));
  EXPECT_EQ(Graphics("Present").size(), 1u);
  EXPECT_EQ(Graphics("DrawDebugText"), (std::vector<std::string>{"DrawDebugText 640 360"}));

  // A viewport whose layers draw something is not cleared over.
  Show(10, 0, 0, Playable(51));
  m_render->graphics.ClearCalls();
  m_engine->Tick();
  EXPECT_TRUE(Graphics("Clear").empty());
}

TEST_F(FrameLoopTest, StatisticsOverlayShowsTimingsInSixtiethsOfASecond) {
  JEX_RenderWindow* window = Window(10, 640, 360, 2);
  window->flags.SetBits(kWindowStatistics);
  m_render->timings[0] = 0.01f;
  m_render->timings[1] = 0.005f;
  m_render->timings[2] = 0.0f;
  m_engine->Tick();
  ASSERT_EQ(Graphics("DrawStatsOverlay").size(), 1u);
  EXPECT_EQ(Graphics("DrawStatsOverlay")[0], "DrawStatsOverlay 640 360 1.2 0.6 0");
}

TEST_F(FrameLoopTest, AtMost256ViewportsAreDrawnPerWindow) {
  JEX_RenderWindow* window = Window(10, 640, 360, 256);
  window->flags.SetBits(kWindowShowDownloading | kWindowShowStreaming);
  m_engine->Tick();
  EXPECT_EQ(m_render->CallsStartingWith("DrawFrame").size(), 256u);
}

// A frame of many windows lets the window lock go between two windows now and then: a thread that waits for it (the
// main thread takes it for most calls) has it while the frame still draws, not once the frame is over. Every
// window is drawn all the same, once.
TEST_F(FrameLoopTest, AFrameOfManyWindowsLetsTheWindowLockGoWhileItDraws) {
  constexpr uint32_t kWindows = 100;
  for (uint32_t i = 0; i < kWindows; ++i) Window(1000 + 2 * i, 64, 48, 1);
  // The windows are made first, 8 a frame.
  for (uint32_t i = 0; i < kWindows / 8 + 1; ++i) m_engine->Tick();
  std::atomic<uint32_t> drawn{0};
  m_render->onDrawFrame = [&] {
    drawn.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread frame([this] { m_engine->Tick(); });
  while (drawn.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const size_t listed = m_engine->RenderWindowCount();  // under the window lock
  const uint32_t drawnWhenTaken = drawn.load();
  frame.join();
  m_render->onDrawFrame = nullptr;
  EXPECT_EQ(listed, kWindows);
  EXPECT_LT(drawnWhenTaken, kWindows) << "the lock came only with the end of the frame";
  EXPECT_EQ(drawn.load(), kWindows);
}

// While one page's window is being drawn (held here for as long as the test likes), no window call waits for it:
// another page's calls on its own window (a look-up as SubmitMessage makes, a pointer move with its pick, a viewport
// change), a new window's registration, the frame count, and the drawn window's own calls alike.
TEST_F(FrameLoopTest, AWindowBeingDrawnHoldsUpNoWindowCall) {
  constexpr uint32_t kDrawn = 10;
  constexpr uint32_t kOther = 20;
  Window(kDrawn, 64, 48, 1)->page = 1;
  Window(kOther, 64, 48, 1)->page = 2;
  Show(kDrawn, 0, 0, Playable(1));
  Show(kOther, 0, 0, Playable(2));
  std::promise<void> drawing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  m_render->onDrawFrame = [&] {
    if (held.exchange(true)) return;
    drawing.set_value();
    released.wait();
  };
  std::thread frame([this] { m_engine->Tick(); });
  ASSERT_EQ(drawing.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  const auto lookUp = [this](uint32_t client) {
    platform::RecursiveLock windows(m_engine->GetWindowLock());
    JEX_RenderWindow* window = m_engine->FindRenderWindow(client);
    return window != nullptr && window->childWindow.Get() != 0;
  };
  const auto move = [this](uint32_t client) {
    JEX_PointerEvent event;
    event.clientWindow = client;
    event.lParam = MakeMouseLParam(5, 5);
    const uint64_t page = ScriptPageOf(0, client);
    return m_engine->QueuePointerEvent(ScriptClientOf(0, page), page, event);
  };
  struct Call {
    const char* name;
    std::function<bool()> run;
  };
  const std::vector<Call> calls = {
      {"another page's look-up", [&] { return lookUp(kOther); }},
      {"another page's pointer move", [&] { return move(kOther); }},
      {"another page's viewport call", [&] { return m_engine->SetViewportWidth(kOther, 0, 32); }},
      {"a new window's registration",
       [&] { return m_engine->CreateRenderWindow(30, 31, 64, 48, 0, false) != nullptr; }},
      {"the frame count", [&] { return m_engine->GetFramesPerSecond() < 1000; }},
      {"the drawn page's look-up", [&] { return lookUp(kDrawn); }},
      {"the drawn page's pointer move", [&] { return move(kDrawn); }},
      {"the drawn page's viewport call", [&] { return m_engine->SetViewportWidth(kDrawn, 0, 32); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    const auto start = std::chrono::steady_clock::now();
    auto answer = std::async(std::launch::async, call.run);
    const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    std::printf("figure: %s answered in %.3f ms while a window was being drawn\n", call.name,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(answered) << "it waited for the window being drawn";
    if (answered) {
      EXPECT_TRUE(answer.get());
    }
  }
  release.set_value();
  frame.join();
  m_render->onDrawFrame = nullptr;
  EXPECT_TRUE(m_engine->WaitForPointerEvents(std::chrono::seconds(10)));
}

// A window whose drawing passes its budget in a frame has the rest of its viewports left out of that frame, and
// says so in the log once, not once a frame; the window after it is drawn whole. The first two frames past the
// budget are drawn whole, within a cap of their own (2 s): only the frames after them are cut.
TEST_F(FrameLoopTest, AWindowPastItsDrawingBudgetIsCutAndLoggedOnce) {
  JEX_RenderWindow* slow = Window(10, 64, 48, 3);
  JEX_RenderWindow* quick = Window(20, 64, 48, 2);
  m_render->honourDeadline = true;
  std::atomic<int> calls{0};
  std::chrono::steady_clock::duration left{};
  // The slow window, the first, takes longer than the budget to draw its first viewport.
  m_render->onDrawFrame = [&] {
    if (calls.fetch_add(1) != 0) return;
    left = slow->drawDeadline - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
  };
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    m_render->calls.clear();
    calls = 0;
    m_engine->Tick();
    const bool first = frame < 2;
    EXPECT_EQ(m_render->CallsStartingWith("DrawFrame " + std::to_string(slow->id) + " ").size(), first ? 3u : 1u);
    EXPECT_EQ(m_render->CallsStartingWith("DrawFrame cut " + std::to_string(slow->id)).size(), first ? 0u : 2u);
    EXPECT_EQ(m_render->CallsStartingWith("DrawFrame " + std::to_string(quick->id) + " ").size(), 2u);
    EXPECT_EQ(slow->drawCut, !first);
    EXPECT_EQ(slow->drawCutLogged, !first);
    // Every frame has a deadline, the whole ones too.
    EXPECT_GT(left.count(), 0);
    EXPECT_LE(left, first ? std::chrono::seconds(2) : std::chrono::milliseconds(200));
    EXPECT_FALSE(quick->drawCut);
  }
  m_render->onDrawFrame = nullptr;
}

// A scene's first picture in a window is drawn whole, though the window's frames before it were slow enough to be
// cut (a loading indicator drawn on a busy machine): a scene new to a layer, and a new scene of a playable already
// shown, alike. The count of slow frames starts again with it, so the picture after it is whole too when the first
// was slow; then the window is cut as before.
TEST_F(FrameLoopTest, AScenesFirstPictureIsDrawnWholeAfterSlowFrames) {
  JEX_RenderWindow* window = Window(10, 64, 48, 3);
  const auto loading = Playable(1);
  loading->scenes = {std::make_shared<JEX_Scene>()};
  Show(10, 0, 0, loading);
  m_render->honourDeadline = true;
  // Each frame's first viewport takes longer than the window's budget.
  std::atomic<int> calls{0};
  m_render->onDrawFrame = [&] {
    if (calls.fetch_add(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(210));
  };
  const auto frame = [&] {
    m_render->calls.clear();
    calls = 0;
    m_engine->Tick();
    return m_render->CallsStartingWith("DrawFrame cut ").empty();
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<bool> whole;  // per frame after the change
  };
  const auto fresh = Playable(2);
  fresh->scenes = {std::make_shared<JEX_Scene>()};
  const std::vector<Step> steps = {
      {"the window's first frames", [] {}, {true, true, false, false}},
      {"a scene taken into another layer", [&] { Show(10, 1, 0, fresh); }, {true, true, false}},
      {"a shown playable's next scene", [&] { fresh->scenes = {std::make_shared<JEX_Scene>()}; }, {true, true, false}},
      {"the same scenes again", [] {}, {false}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    for (size_t i = 0; i < step.whole.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frame(), step.whole[i]);
    }
  }
  m_render->onDrawFrame = nullptr;
  EXPECT_TRUE(window->drawCutLogged);
}

// While another process has windows, what a process's whole frames take past the window budget comes from an
// allowance of its own: 1.8 s, refilled by a tenth of the time that passes. A page that shows a new heavy scene in
// every picture, each drawn as long as its deadline lets it (2 s at most), takes no more than that, and has a whole
// picture again once the allowance has filled up; alone, it draws every first picture whole. Drawing time moved by
// hand: 600 ms between two frames, 1 ms for the other process's window.
TEST_F(FrameLoopTest, WholeFramesPastTheBudgetArePaidFromAProcesssAllowance) {
  using namespace std::chrono_literals;
  JEX_RenderWindow* other = Window(10, 64, 48, 1);
  other->page = 1;
  other->pageProcess = 5;
  JEX_RenderWindow* hog = Window(12, 64, 48, 1);
  hog->page = 2;
  hog->pageProcess = 7;
  const auto heavy = Playable(1);
  Show(12, 0, 0, heavy);
  m_clock.drawTimeByHand = true;
  std::chrono::nanoseconds taken{};
  m_render->onDrawFrame = [&] {
    if (!hog->HasDrawDeadline()) {
      m_clock.AdvanceDrawTime(1ms);
      return;
    }
    taken = std::min<std::chrono::nanoseconds>(hog->drawDeadline - std::chrono::steady_clock::now(), 2s);
    m_clock.AdvanceDrawTime(taken);
  };
  // The hog's time in each frame, a new scene in each.
  const auto frames = [&](int count, std::chrono::nanoseconds between) {
    std::vector<std::chrono::nanoseconds> took;
    for (int i = 0; i < count; ++i) {
      heavy->scenes = {std::make_shared<JEX_Scene>()};
      m_clock.AdvanceDrawTime(between);
      taken = {};
      m_engine->Tick();
      took.push_back(taken);
    }
    return took;
  };
  const auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };

  const auto begin = m_clock.DrawTime();
  const std::vector<std::chrono::nanoseconds> shared = frames(40, 600ms);
  const auto elapsed = m_clock.DrawTime() - begin;
  std::chrono::nanoseconds pastBudget{};
  std::chrono::nanoseconds longestLater{};
  for (size_t i = 0; i < shared.size(); ++i) {
    pastBudget += std::max<std::chrono::nanoseconds>(shared[i] - 200ms, 0ns);
    if (i > 0) longestLater = std::max(longestLater, shared[i]);
  }
  std::printf("figure: with another process's window, 40 pictures each of a new scene: the first took %.0f ms, the "
              "longest later one %.0f ms; %.0f ms past the budget in all over %.0f ms\n",
              ms(shared[0]), ms(longestLater), ms(pastBudget), ms(elapsed));
  EXPECT_GT(shared[0], 1500ms) << "the first picture was not drawn whole";
  EXPECT_GT(shared[1], 0ns) << "the hog was not drawn";
  EXPECT_LE(pastBudget, 1800ms + elapsed / 10 + 1ms);
  EXPECT_LT(longestLater, 1s);

  EXPECT_GT(frames(1, 18s)[0], 1500ms) << "the allowance did not fill up again";

  m_engine->RemoveRenderWindow(10);
  m_engine->Tick();
  for (const std::chrono::nanoseconds took : frames(3, 600ms)) EXPECT_GT(took, 1500ms) << "alone, and cut";
  m_render->onDrawFrame = nullptr;
}

TEST_F(FrameLoopTest, WindowQueuedForRemovalDuringTheReleaseIsDestroyedInTheSameFrame) {
  Window(10);
  Window(20);
  const auto marked = Playable(61);
  marked->SetState(PlayableState::MarkedForUnload);
  marked->onCollect = [this] { m_engine->RemoveRenderWindow(20); };
  m_engine->Tick();
  marked->onCollect = nullptr;
  EXPECT_EQ(m_engine->RenderWindowCount(), 1u);
  EXPECT_EQ(m_engine->FindRenderWindow(20), nullptr);
}

TEST_F(FrameLoopTest, MarkedPlayablesAreReleasedEveryFrameUntilReplaced) {
  const auto marked = Playable(71);
  marked->scenes = {std::make_shared<JEX_Scene>()};
  marked->SetState(PlayableState::MarkedForUnload);
  m_engine->Tick();
  m_engine->Tick();
  EXPECT_EQ(m_render->released, (std::vector<const JEX_Base*>{marked->scenes[0].get(), marked->scenes[0].get()}));
  m_engine->AddPlayable(std::make_shared<FakePlayable>(71, 5));
  m_engine->Tick();
  EXPECT_EQ(m_render->released.size(), 2u);
}

// A frame past its drawing budget leaves the connections not drawn yet for the next frames, where they go first:
// a page with one window is drawn in most frames while other connections hold many windows, and every
// window is drawn now and then. Each window takes 3 ms of the engine's drawing time, moved by hand: the frames
// come out the same however busy the machine is.
TEST_F(FrameLoopTest, ConnectionsOfManyWindowsShareTheFramesWithAPageOfOne) {
  std::map<uint32_t, uint64_t> pageOf;  // window id -> connection
  const auto add = [&](uint32_t client, uint64_t page) {
    JEX_RenderWindow* window = Window(client, 64, 48, 1);
    window->page = page;
    pageOf[window->id] = page;
    return window->id;
  };
  uint32_t client = 1000;
  for (uint64_t page = 2; page < 18; ++page) {
    for (int i = 0; i < 4; ++i) add(client += 2, page);
  }
  const uint32_t victim = add(client += 2, 1);
  m_clock.drawTimeByHand = true;
  m_render->onDrawFrame = [this] { m_clock.AdvanceDrawTime(std::chrono::milliseconds(3)); };
  for (int frame = 0; frame < 10; ++frame) m_engine->Tick();
  m_render->calls.clear();
  constexpr int kFrames = 30;
  std::map<uint32_t, int> framesDrawn;
  size_t mostInAFrame = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    m_render->calls.clear();
    m_engine->Tick();
    std::set<uint32_t> drawn;
    for (const std::string& call : m_render->CallsStartingWith("DrawFrame ")) {
      drawn.insert(static_cast<uint32_t>(std::stoul(call.substr(10))));
    }
    for (uint32_t id : drawn) ++framesDrawn[id];
    mostInAFrame = std::max(mostInAFrame, drawn.size());
  }
  m_render->onDrawFrame = nullptr;
  int leastOfOthers = kFrames;
  int mostOfOthers = 0;
  for (const auto& [id, page] : pageOf) {
    if (id == victim) continue;
    leastOfOthers = std::min(leastOfOthers, framesDrawn[id]);
    mostOfOthers = std::max(mostOfOthers, framesDrawn[id]);
  }
  std::printf("figure: of %d frames the page of one window was drawn in %d, the others' windows in %d to %d; at most "
              "%zu of %zu windows in a frame\n",
              kFrames, framesDrawn[victim], leastOfOthers, mostOfOthers, mostInAFrame, pageOf.size());
  EXPECT_LT(mostInAFrame, pageOf.size()) << "no frame was cut: the check shows nothing";
  // Its part of the drawing time is some three quarters of a 3 ms window per frame here.
  EXPECT_GE(framesDrawn[victim], kFrames / 2);
  EXPECT_GT(leastOfOthers, 0) << "a window was never drawn (the first window's connection has three more)";
}

// A connection whose windows took longer than the 40 ms budget to draw waits 4 times as long, at most 500 ms,
// while another page is drawn at its pace; once its wait is over it is drawn in the next frame, whatever the others
// draw, also when it is the engine's first window. Each viewport takes 3 ms of the engine's drawing time, moved by
// hand (and 1 ms passes between two frames): the slow page's window has 20, the fast page's none, the busy pages'
// windows 2 each, so that no busy page is ever slow however busy the machine is.
TEST_F(FrameLoopTest, ASlowConnectionWaitsWhileTheOtherPagesKeepTheirPace) {
  struct Case {
    const char* name;
    bool slowFirst;  // the slow page's window is the engine's first
    int busyPages;   // pages of two windows each besides the fast one, together past the budget
  };
  const std::vector<Case> cases = {
      {"slow window not first", false, 0},
      {"slow window first", true, 0},
      {"other pages fill the budget", false, 8},
  };
  m_clock.drawTimeByHand = true;
  m_render->onDrawFrame = [this] { m_clock.AdvanceDrawTime(std::chrono::milliseconds(3)); };
  uint32_t client = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> clients;
    const auto add = [&](uint64_t page, uint32_t viewports) {
      clients.push_back(client += 2);
      JEX_RenderWindow* window = Window(client, 64, 48, viewports);
      window->page = page;
      return window;
    };
    JEX_RenderWindow* slow = c.slowFirst ? add(1, 20) : nullptr;
    JEX_RenderWindow* fast = add(2, 0);
    for (int page = 0; page < c.busyPages; ++page) {
      add(10 + page, 2);
      add(10 + page, 2);
    }
    if (!c.slowFirst) slow = add(1, 20);
    const std::string slowName = JEX_RecordingGraphics::ObjectName(slow);
    const std::string fastName = JEX_RecordingGraphics::ObjectName(fast);

    using Clock = std::chrono::steady_clock;
    const auto now = [this] { return m_clock.DrawTime(); };
    constexpr auto kFloor = std::chrono::milliseconds(500);
    int frames = 0, slowFrames = 0, fastFrames = 0, framesOfNeither = 0, lateFrames = 0;
    Clock::duration longestSlowGap{};
    Clock::time_point lastSlowEnd{};
    const auto begin = now();
    while (now() - begin < std::chrono::milliseconds(2500)) {
      m_render->graphics.ClearCalls();
      m_render->calls.clear();
      m_clock.AdvanceDrawTime(std::chrono::milliseconds(1));
      const auto start = now();
      m_engine->Tick();
      const auto end = now();
      bool slowDrawn = false, fastDrawn = false;
      for (const std::string& call : Graphics("BeginRenderWindow")) {
        slowDrawn = slowDrawn || call.ends_with(" " + slowName);
        fastDrawn = fastDrawn || call.ends_with(" " + fastName);
      }
      ++frames;
      slowFrames += slowDrawn;
      fastFrames += fastDrawn;
      framesOfNeither += !slowDrawn && !fastDrawn && c.busyPages == 0;
      // Past its longest wait after the end of the frame that drew it, the slow page is drawn in the next frame.
      if (slowFrames > 0 && !slowDrawn && start >= lastSlowEnd + kFloor) ++lateFrames;
      if (slowDrawn) {
        if (lastSlowEnd != Clock::time_point{}) longestSlowGap = std::max(longestSlowGap, start - lastSlowEnd);
        lastSlowEnd = end;
      }
    }
    const double seconds = std::chrono::duration<double>(now() - begin).count();
    std::printf("figure: %s: %d frames in %.1f s; the fast page drawn in %d (%.0f a second), the slow one in %d "
                "(%.1f a second), at most %.0f ms after its last frame ended\n",
                c.name, frames, seconds, fastFrames, fastFrames / seconds, slowFrames, slowFrames / seconds,
                std::chrono::duration<double, std::milli>(longestSlowGap).count());
    EXPECT_GT(slowFrames, 1);
    EXPECT_EQ(lateFrames, 0) << "the slow page waited past its longest wait";
    EXPECT_GT(fastFrames, slowFrames);
    EXPECT_LT(slowFrames, frames) << "the slow page never waited";
    EXPECT_EQ(framesOfNeither, 0);
    for (const uint32_t gone : clients) m_engine->RemoveRenderWindow(gone);
    m_engine->Tick();
  }
  m_render->onDrawFrame = nullptr;
}

// A page alone is drawn in every frame, however slow its windows are: its first window, which uses up the frame's
// budget by itself, does not keep its other window back.
TEST_F(FrameLoopTest, APageAloneIsDrawnInEveryFrameHoweverSlow) {
  JEX_RenderWindow* slow = Window(10, 64, 48, 20);
  JEX_RenderWindow* other = Window(12, 64, 48, 0);
  slow->page = other->page = 1;
  m_render->onDrawFrame = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
  constexpr int kFrames = 8;
  for (int frame = 0; frame < kFrames; ++frame) m_engine->Tick();
  m_render->onDrawFrame = nullptr;
  EXPECT_EQ(m_render->graphics.CountOf("Present"), 2u * kFrames);
}

// The frame is shared by client process first: one process's many slow pages together take what one slow page
// takes, and past the frame's budget a frame gives one slow process its turn, the least served, however many slow
// processes wait for theirs. So another process's window, an established one and a new one waiting for its first
// picture alike, is drawn in every frame, no frame grows with the number of slow pages or processes, and every slow
// process is drawn now and then. The engine's drawing time is moved by hand: each viewport takes 3 ms, so a slow
// page's window 210 ms, and 16 ms pass between two frames.
TEST_F(FrameLoopTest, SlowPagesHoldUpNoOtherProcesssWindowHoweverManyProcessesHoldThem) {
  struct Case {
    const char* name;
    int slowProcesses;  // the 30 slow pages spread over them
  };
  const std::vector<Case> cases = {{"one process's 30 slow pages", 1}, {"30 slow processes", 30}};
  m_clock.drawTimeByHand = true;
  m_render->onDrawFrame = [this] { m_clock.AdvanceDrawTime(std::chrono::milliseconds(3)); };
  uint32_t client = 7000;
  int32_t process = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> clients;
    const auto add = [&](uint64_t page, int32_t pageProcess, uint32_t viewports) {
      clients.push_back(client += 2);
      return PageWindow(client, page, pageProcess, viewports)->id;
    };
    process += 100;
    // The engine's first window, which goes first in every frame, is another process's quick one.
    add(process + 1, process + 1, 1);
    constexpr int kSlowPages = 30;
    std::map<uint32_t, int32_t> slow;  // window id -> process
    for (int i = 0; i < kSlowPages; ++i) {
      const int32_t owner = process + 10 + i % c.slowProcesses;
      slow[add(process + 10 + i, owner, 70)] = owner;
    }
    const uint32_t established = add(process + 2, process + 2, 1);
    std::chrono::nanoseconds longestFrame{};
    size_t mostSlowInAFrame = 0;
    const auto frame = [&](std::chrono::milliseconds before) {
      m_render->calls.clear();
      m_clock.AdvanceDrawTime(before);
      const auto start = m_clock.DrawTime();
      m_engine->Tick();
      longestFrame = std::max<std::chrono::nanoseconds>(longestFrame, m_clock.DrawTime() - start);
      std::set<uint32_t> drawn;
      for (const std::string& call : m_render->CallsStartingWith("DrawFrame ")) {
        drawn.insert(static_cast<uint32_t>(std::stoul(call.substr(10))));
      }
      mostSlowInAFrame = std::max<size_t>(
          mostSlowInAFrame, std::count_if(drawn.begin(), drawn.end(), [&](uint32_t id) { return slow.count(id); }));
      return drawn;
    };
    // Until each slow process has been drawn once, the frame loop does not know it is slow: the first frames may
    // draw one in place of a quick window. The windows are made in those frames too, a slow one a frame, its making
    // (its first picture, 210 ms) on top of the frame's budget.
    for (int i = 0; i < 40; ++i) frame(std::chrono::milliseconds(16));
    longestFrame = {};
    mostSlowInAFrame = 0;

    constexpr int kFrames = 100;
    int establishedFrames = 0;
    std::set<uint32_t> slowDrawn;
    std::set<int32_t> slowProcessesDrawn;
    for (int i = 0; i < kFrames; ++i) {
      const std::set<uint32_t> drawn = frame(std::chrono::milliseconds(16));
      establishedFrames += drawn.count(established) != 0;
      for (uint32_t id : drawn) {
        if (const auto found = slow.find(id); found != slow.end()) {
          slowDrawn.insert(id);
          slowProcessesDrawn.insert(found->second);
        }
      }
    }
    // A new window of another process comes when every slow process's wait is over.
    const uint32_t fresh = add(process + 3, process + 3, 1);
    int freshFrames = 0;
    constexpr int kFreshFrames = 5;
    for (int i = 0; i < kFreshFrames; ++i) {
      const std::set<uint32_t> drawn = frame(std::chrono::milliseconds(i == 0 ? 600 : 16));
      freshFrames += drawn.count(fresh) != 0;
      establishedFrames += drawn.count(established) != 0;
    }
    std::printf("figure: %s: of %d frames the established window was drawn in %d, the new one in %d of its first "
                "%d; %zu of %d slow pages and %zu of %d slow processes drawn, at most %zu slow pages in a frame; "
                "longest frame %.0f ms\n",
                c.name, kFrames + kFreshFrames, establishedFrames, freshFrames, kFreshFrames, slowDrawn.size(),
                kSlowPages, slowProcessesDrawn.size(), c.slowProcesses, mostSlowInAFrame,
                std::chrono::duration<double, std::milli>(longestFrame).count());
    EXPECT_EQ(establishedFrames, kFrames + kFreshFrames);
    EXPECT_EQ(freshFrames, kFreshFrames);
    EXPECT_LE(mostSlowInAFrame, 2u);
    EXPECT_EQ(slowProcessesDrawn.size(), static_cast<size_t>(c.slowProcesses)) << "a slow process was never drawn";
    EXPECT_GE(slowDrawn.size(), 3u) << "the slow pages were not drawn at their pace";
    // The quick windows, the budget and two slow pages at most, whatever the number of slow pages and processes.
    EXPECT_LT(longestFrame, std::chrono::milliseconds(500));
    for (const uint32_t gone : clients) m_engine->RemoveRenderWindow(gone);
    m_engine->Tick();
  }
  m_render->onDrawFrame = nullptr;
}

// A process's slow pages take their turns one after another: none is left behind within its process, whether
// another process's window is drawn meanwhile or the process is alone. Drawing time moved by hand as above, 100 ms
// between two frames.
TEST_F(FrameLoopTest, OneProcesssSlowPagesAreDrawnInTurn) {
  struct Case {
    const char* name;
    bool otherProcess;
  };
  const std::vector<Case> cases = {{"with another process's window", true}, {"the process alone", false}};
  m_clock.drawTimeByHand = true;
  m_render->onDrawFrame = [this] { m_clock.AdvanceDrawTime(std::chrono::milliseconds(3)); };
  uint32_t client = 8000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> clients;
    const auto add = [&](uint64_t page, int32_t process, uint32_t viewports) {
      clients.push_back(client += 2);
      return PageWindow(client, page, process, viewports)->id;
    };
    // The engine's first window goes first in every frame: a quick one, of another process or of the slow pages' own.
    add(1, c.otherProcess ? 5 : 7, 1);
    constexpr int kSlowPages = 6;
    std::map<uint32_t, int> framesDrawn;
    for (int i = 0; i < kSlowPages; ++i) framesDrawn[add(200 + i, 7, 70)] = 0;
    constexpr int kFrames = 120;
    for (int frame = 0; frame < kFrames; ++frame) {
      m_render->calls.clear();
      m_clock.AdvanceDrawTime(std::chrono::milliseconds(100));
      m_engine->Tick();
      std::set<uint32_t> drawn;
      for (const std::string& call : m_render->CallsStartingWith("DrawFrame ")) {
        drawn.insert(static_cast<uint32_t>(std::stoul(call.substr(10))));
      }
      for (uint32_t id : drawn) {
        if (framesDrawn.count(id)) ++framesDrawn[id];
      }
    }
    int least = kFrames;
    int most = 0;
    for (const auto& [id, frames] : framesDrawn) {
      least = std::min(least, frames);
      most = std::max(most, frames);
    }
    std::printf("figure: %s: in %d frames each of %d slow pages drawn %d to %d times\n", c.name, kFrames, kSlowPages,
                least, most);
    EXPECT_GT(least, 1);
    EXPECT_LE(most - least, 1) << "the slow pages were not drawn in turn";
    for (const uint32_t gone : clients) m_engine->RemoveRenderWindow(gone);
    m_engine->Tick();
  }
  m_render->onDrawFrame = nullptr;
}

// A process's pages are drawn in rotation whatever their windows cost: three pages of 90 ms and seventeen of 3 ms, each
// drawn at least once in every twenty turns of their process (a turn is a frame that draws any of its pages), while
// another process's page is drawn in every frame; a page the process opens later is drawn in its next turn. Drawing
// time moved by hand: each viewport takes 3 ms, 16 ms pass between two frames.
TEST_F(FrameLoopTest, AProcesssPagesAreDrawnInRotationWhateverTheirWindowsCost) {
  m_clock.drawTimeByHand = true;
  m_render->onDrawFrame = [this] { m_clock.AdvanceDrawTime(std::chrono::milliseconds(3)); };
  uint32_t client = 9000;
  const auto add = [&](uint64_t page, int32_t process, uint32_t viewports) {
    return PageWindow(client += 2, page, process, viewports)->id;
  };
  add(1, 5, 1);  // the engine's first window, which goes first in every frame
  const uint32_t other = add(2, 6, 1);
  constexpr int kPages = 20;
  std::vector<uint32_t> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(add(100 + i, 7, i < 3 ? 30 : 1));
  const auto frame = [&] {
    m_render->calls.clear();
    m_clock.AdvanceDrawTime(std::chrono::milliseconds(16));
    m_engine->Tick();
    std::set<uint32_t> drawn;
    for (const std::string& call : m_render->CallsStartingWith("DrawFrame ")) {
      drawn.insert(static_cast<uint32_t>(std::stoul(call.substr(10))));
    }
    return drawn;
  };
  constexpr int kFrames = 1500;
  int otherFrames = 0, turns = 0;
  std::map<uint32_t, int> framesOf, turnsMissed, longestMiss;
  for (int i = 0; i < kFrames; ++i) {
    const std::set<uint32_t> drawn = frame();
    otherFrames += drawn.count(other) != 0;
    if (std::none_of(pages.begin(), pages.end(), [&](uint32_t id) { return drawn.count(id) != 0; })) continue;
    ++turns;
    for (const uint32_t id : pages) {
      if (drawn.count(id) != 0) {
        ++framesOf[id];
        turnsMissed[id] = 0;
      } else {
        longestMiss[id] = std::max(longestMiss[id], ++turnsMissed[id]);
      }
    }
  }
  std::vector<int> counts;
  int mostMissed = 0;
  for (const uint32_t id : pages) {
    counts.push_back(framesOf[id]);
    mostMissed = std::max(mostMissed, longestMiss[id]);
  }
  std::sort(counts.begin(), counts.end());
  std::printf("figure: in %d frames another process's page drawn in %d; the %d pages of one process had %d turns, "
              "each page drawn %d to %d times (median %d), at most %d turns in a row without one\n",
              kFrames, otherFrames, kPages, turns, counts.front(), counts.back(), counts[counts.size() / 2],
              mostMissed);
  EXPECT_EQ(otherFrames, kFrames);
  EXPECT_GT(counts.front(), 1);
  EXPECT_LT(mostMissed, kPages) << "a page waited longer than its process's turns for its pages";

  const uint32_t fresh = add(200, 7, 1);
  bool freshDrawn = false;
  for (int i = 0; i < kFrames && !freshDrawn; ++i) {
    const std::set<uint32_t> drawn = frame();
    const bool turn = drawn.count(fresh) != 0 ||
                      std::any_of(pages.begin(), pages.end(), [&](uint32_t id) { return drawn.count(id) != 0; });
    if (!turn) continue;
    freshDrawn = drawn.count(fresh) != 0;
    break;
  }
  EXPECT_TRUE(freshDrawn) << "a new page of the process waited past its process's next turn";
  m_render->onDrawFrame = nullptr;
}

// The update of a page's scenes is part of its drawing: a scene whose update takes 150 ms slows its own page, which
// waits as a slow page does, and is advanced only when its page is drawn, by all the time it was not; another
// process's page, and a scene no window shows, go on at every frame. Drawing time moved by hand: 10 ms between
// frames; the engine's seconds move 10 ms a frame.
TEST_F(FrameLoopTest, AHeavySceneSlowsItsOwnPageWhileAnotherProcesssKeepsItsPace) {
  m_clock.drawTimeByHand = true;
  PageWindow(20, 1, 5, 1);  // the engine's first window
  JEX_RenderWindow* heavyWindow = PageWindow(22, 2, 6, 1);
  JEX_RenderWindow* lightWindow = PageWindow(24, 3, 7, 1);
  JEX_RenderWindow* hiddenWindow = PageWindow(26, 4, 8, 1);
  const auto heavy = Playable(51);
  const auto light = Playable(52);
  const auto unseen = Playable(53);
  Show(22, 0, 0, heavy);
  Show(24, 0, 0, light);
  Show(26, 0, 0, unseen);
  hiddenWindow->flags.ClearBits(kWindowDrawn);
  int frame = 0;
  std::vector<int> heavyFrames;
  heavy->onUpdate = [&] {
    heavyFrames.push_back(frame);
    m_clock.AdvanceDrawTime(std::chrono::milliseconds(150));
  };
  const std::string heavyName = JEX_RecordingGraphics::ObjectName(heavyWindow);
  const std::string lightName = JEX_RecordingGraphics::ObjectName(lightWindow);
  constexpr int kFrames = 200;
  int heavyDrawn = 0, lightDrawn = 0;
  for (frame = 1; frame <= kFrames; ++frame) {
    m_render->graphics.ClearCalls();
    m_clock.AdvanceDrawTime(std::chrono::milliseconds(10));
    m_engine->Tick();
    m_clock.seconds = m_clock.seconds.load() + 0.01;
    for (const std::string& call : Graphics("BeginRenderWindow")) {
      heavyDrawn += call.ends_with(" " + heavyName);
      lightDrawn += call.ends_with(" " + lightName);
    }
  }
  std::printf("figure: in %d frames the page of a 150 ms scene was drawn in %d, another process's page in %d\n",
              kFrames, heavyDrawn, lightDrawn);
  // All but the first frame, before the engine knew which page is slow.
  EXPECT_GE(lightDrawn, kFrames - 1);
  EXPECT_EQ(light->updates.size(), static_cast<size_t>(lightDrawn));
  EXPECT_EQ(unseen->updates.size(), static_cast<size_t>(kFrames)) << "a scene no window shows stood still";
  EXPECT_GT(heavyDrawn, 1);
  EXPECT_LT(heavyDrawn, kFrames / 4);
  EXPECT_EQ(heavy->updates.size(), static_cast<size_t>(heavyDrawn)) << "advanced only with its page's drawing";
  // Nothing lost: by its last step the heavy scene has gone as far as the light one had by that frame (the first
  // two frames pass 0 s, each later one the 10 ms of the one before).
  ASSERT_FALSE(heavyFrames.empty());
  const float sum = std::accumulate(heavy->updates.begin(), heavy->updates.end(), 0.0f);
  EXPECT_NEAR(sum, 0.01f * static_cast<float>(std::max(heavyFrames.back() - 2, 0)), 1e-3f);
}

}  // namespace
}  // namespace engine_test
