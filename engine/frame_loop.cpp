// The frame loop: advance the playables on screen, draw every render window, then the work after the frame.
#include "engine/engine.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/logger.h"
#include "render/api/graphics.h"
#include "render/api/render_engine.h"
#include "scene/director_triggers.h"
#include "scene/scene.h"

namespace {

// How long one window's scenes may take to draw in one frame: past it, the rest of its scenes and geometry is left
// out of that frame (a scene of many containers sharing one large mesh costs far more to draw than its file size
// says). The window lock is not held while a window is drawn, but each of its scenes is drawn under the playables'
// lock, which the pointer's pick and every change to a scene take: this bounds how long they and the frame wait for
// one window. A scene a software renderer draws in a few tens of
// milliseconds on a loaded machine stays well within it. A window is cut only in a frame after two in a row that went
// past the budget: its first frame (the renderer's set-up) and the first picture of a scene (its one-time uploads)
// are drawn whole, and so are single slow frames, each within kWholeFrameCap all the same. The back-ends look at the
// deadline inside a large mesh's drawing too, after making the GL finish what was queued (see
// platform/gl/gl_bounded_draw.h): past the deadline a window takes at most one more run of bounded work, the
// queued remainder at its present, and the fixed costs of its frame.
constexpr uint8_t kFramesOverBudgetBeforeCut = 2;
constexpr std::chrono::milliseconds kWindowDrawBudget{200};
constexpr std::chrono::milliseconds kWholeFrameCap{2000};
// A window's count of slow frames starts again with a scene its last frame did not show: the scene's first picture,
// with its one-time uploads (its text's outlines made into meshes, its textures), is drawn whole however slow the
// window's frames before it were (the loading indicator's on a busy machine, say), and so is the next one if the
// first went past the budget. What a whole frame takes past the window budget the other clients wait for, so while
// another client process has windows, a client's whole frames are paid from an allowance of its own: at most
// kWholeFrameAllowance (a whole frame's cap past the budget), refilled by a tenth of the time that passes. A whole
// frame's deadline is the budget plus what is left of it; once it is spent the client's windows are cut at the
// budget like any slow window. A page that keeps showing new heavy scenes thus takes, past its budgets, 1.8 s and
// then at most a tenth of the engine's time. A client alone pays nothing.
constexpr std::chrono::nanoseconds kWholeFrameAllowance = kWholeFrameCap - kWindowDrawBudget;
constexpr int kWholeFrameRefillDivisor = 10;
// Past this much drawing in a frame, the pages whose windows are not drawn yet wait for a later frame: a client with
// many windows slows the frames of its own windows, not every page's.
constexpr std::chrono::milliseconds kFrameDrawBudget{40};
// The frame is shared by client process first, then by the pages of each (a page whose process is not known is a client
// of its own): the client that has had the least drawing time is drawn first, and within it its pages in rotation, the
// one drawn the longest ago first, each page's windows together. A page's drawing time counts the update of the scenes
// it shows, which is made as it is drawn. A client whose windows took longer than the frame's budget to draw in one
// frame (an empty 4096 x 2048 window takes some 100 ms to clear and present on a software renderer) is not drawn again
// until 4 times as long has passed, while another client has windows to draw: it takes at most about a fifth of the
// loop, and the other clients' frames keep their pace. The wait is at most 500 ms; a client whose wait is over has one
// page drawn in the next frame, the next in its rotation, which the budget never cuts (its other pages are drawn as any
// page is, while the budget lasts), so its pages take their turns one after another. Past the budget a frame gives one
// such turn, to the least served of the clients whose wait is over; the others keep theirs for the next frames. Thus a
// frame draws, past its 40 ms and the page it ends in, at most one more page, however many slow clients and pages there
// are: a frame lasts at most the windows that go first, the windows it makes (see below), 40 ms, and two pages, each
// page's windows within their deadlines (200 ms, or a whole frame's). A window of another client, once made, is drawn
// in the next frame, or, if it is slow itself, after its wait and its turn; with several slow clients they take the
// turns in the order of the drawing time each has had, and a page is drawn at least once in as many of its client's
// turns as the client has pages, however much more its own scenes cost. A client alone is drawn at full pace, its pages
// within the budget in turn.
constexpr int kSlowDrawPauseFactor = 4;
constexpr std::chrono::milliseconds kLongestSlowDrawPause{500};

// Windows never begun are made a few in a frame: the first begin of a window makes its drawing resources (a render
// context and its surfaces, some tens of milliseconds on a software renderer, longer on a loaded machine), and a
// frame that made hundreds would hold every page's next picture for seconds. A frame makes at most
// kWindowsMadePerFrame, and once making them (with their first pictures) has taken kWindowMakingBudget the others
// wait for the next frame; one at least is made in every frame. The client processes with windows waiting take
// turns, the one that had a window made least recently first (one that never had, or whose earlier windows were all
// made, before any other), each its windows in the order they came: a process's window is made within as many
// frames as there are processes with windows waiting, once its own earlier windows are. The windows being made go
// after those that go first and before the pages, and their making is charged to no page's drawing time nor to the
// frame's budget: the pages already drawn keep their pace while windows arrive.
constexpr size_t kWindowsMadePerFrame = 8;
constexpr std::chrono::milliseconds kWindowMakingBudget{20};

// The first window and snapshot windows go first in every frame and are charged to no page's drawing time: charged
// to their page, they would hold its other windows back for good. A snapshot window is drawn in every frame: one is
// taken at a time, its call waits for its one picture and paces the snapshots itself. The first window waits with
// its client's other windows, once it has been begun: the other windows' graphics are made after it (it may create
// the device), but they share their textures through the device, not through its drawing.
bool GoesFirst(const JEX_RenderWindow* window, const JEX_RenderWindow* first) {
  return window == first || window->flags.Has(kWindowSnapshot);
}

// The client process a window's page belongs to. The windows bound outside a client's call (page 0) are one page of
// one client, as they were one connection.
uint64_t FrameClientOf(const JEX_RenderWindow* window) {
  const uint64_t page = window->page.Get();
  return page == 0 ? 0 : ScriptClientOf(window->pageProcess.Get(), page);
}

}  // namespace

void JEX_Engine::Tick() {
  if (m_frameDelta.load() == -1.0f) {
    m_frameDelta.store(0.0f);
    m_previousFrameTime = m_clock->SecondsNow();
  }
  ++m_frameNumber;
  UpdatePlayables();
  RenderWindows();
  FinishPlayables();

  m_lastFrameLength = m_clock->SecondsNow() - m_previousFrameTime;
  const float delta = static_cast<float>(m_lastFrameLength);
  m_frameDelta.store(delta);
  m_previousFrameTime = m_clock->SecondsNow();

  // The frame that crosses one second is counted in that second.
  m_fpsSeconds += delta;
  ++m_fpsFrames;
  if (m_fpsSeconds > 1.0f) {
    m_framesPerSecond.store(m_fpsFrames);
    m_fpsSeconds = 0.0f;
    m_fpsFrames = 0;
  }
  PostFrame();
}

void JEX_Engine::UpdatePlayables() {
  const bool atLimit = m_playables.Size() >= m_sceneLimit.load();
  // Playables loaded since the last walk, and those a queued take-in is about to show, are never unloaded: the
  // newest-idle rule would otherwise unload a scene the moment it arrives.
  std::set<uint32_t> protectedIds;
  {
    std::lock_guard<std::mutex> hold(m_unloadGuardLock);
    protectedIds.swap(m_recentLoads);
    protectedIds.insert(m_queuedTakeIns.begin(), m_queuedTakeIns.end());
  }

  uint32_t candidateId = 0;
  uint64_t candidateTick = 0;
  bool haveCandidate = false;
  const float delta = m_frameDelta.load();
  {
    // A playable on screen is owed the frame's time; it is advanced by what it is owed when a window showing it is
    // drawn, so that what its update costs is paid by the page drawn, and a page waiting for its turn leaves its
    // scenes where they are until then. One no window shows is advanced after the drawing (FinishPlayables).
    platform::RecursiveLock hold(m_playables.GetLock());
    for (const std::shared_ptr<JEX_IPlayableObject>& playable : m_playables.Snapshot()) {
      const PlayableState state = playable->GetState();
      JEX_IPlayableObject::FrameSteps& steps = playable->Steps();
      if (state == PlayableState::Active) {
        steps.owed += delta;
        steps.onScreen = m_frameNumber;
        continue;
      }
      // Time off screen is not owed: a scene taken in again goes on from where it was.
      steps.owed = 0.0f;
      if (atLimit && state == PlayableState::Idle && protectedIds.count(playable->GetInstanceId()) == 0) {
        if (!haveCandidate || playable->GetLoadTick() > candidateTick) {
          haveCandidate = true;
          candidateId = playable->GetInstanceId();
          candidateTick = playable->GetLoadTick();
        }
      }
    }
  }
  if (haveCandidate) {
    platform::RecursiveLock hold(m_playables.GetLock());
    if (const std::shared_ptr<JEX_IPlayableObject> candidate = m_playables.Find(candidateId)) {
      candidate->MarkForUnload();
    }
  }
}

void JEX_Engine::AdvancePlayable(JEX_IPlayableObject& playable) {
  JEX_IPlayableObject::FrameSteps& steps = playable.Steps();
  if (steps.onScreen != m_frameNumber || steps.advanced == m_frameNumber) return;
  if (playable.GetState() != PlayableState::Active) return;
  steps.advanced = m_frameNumber;
  const float owed = steps.owed;
  steps.owed = 0.0f;
  if (playable.Update(owed) == ResultContentChanged) m_frameRefreshInteractivity = true;
  m_frameScenes.clear();
  playable.CollectScenes(m_frameScenes);
  for (const std::shared_ptr<JEX_Scene>& scene : m_frameScenes) {
    if (m_renderEngine && m_renderEngine->UploadClipVideoFrame(scene)) playable.RefreshTextures();
  }
  m_frameScenes.clear();
}

void JEX_Engine::AdvanceShownPlayables() {
  // Nothing here takes the load, window, station-map or media lock: what the playables ask for waits in the
  // queues FinishPlayables delivers.
  platform::RecursiveLock hold(m_playables.GetLock());
  for (const DrawnViewport& drawn : m_drawList) {
    for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
      if (const std::shared_ptr<JEX_IPlayableObject> playable = drawn.copy.GetLayerInstance(layer)) {
        AdvancePlayable(*playable);
      }
    }
  }
}

void JEX_Engine::HoldShownPlayables(JEX_RenderWindow& window) {
  const auto hold = [this](std::list<JEX_Viewport>& viewports) {
    for (JEX_Viewport& viewport : viewports) {
      if (!viewport.flags.Has(kViewportActive)) continue;
      for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
        if (const std::shared_ptr<JEX_IPlayableObject> playable = viewport.GetLayerInstance(layer)) {
          playable->Steps().waiting = m_frameNumber;
        }
      }
    }
  };
  {
    platform::RecursiveLock viewports(window.viewportLock);
    hold(window.viewports);
  }
  platform::RecursiveLock indicators(window.indicatorLock);
  hold(window.indicatorViewports);
}

void JEX_Engine::FinishPlayables() {
  {
    // The playables on screen that no window drawn in this frame showed, nor any waiting for its turn: shown by no
    // window at all (their channel in no viewport, their window hidden), they are advanced as before, at every frame.
    platform::RecursiveLock hold(m_playables.GetLock());
    for (const std::shared_ptr<JEX_IPlayableObject>& playable : m_playables.Snapshot()) {
      if (playable->Steps().waiting != m_frameNumber) AdvancePlayable(*playable);
    }
  }
  m_playlistRequests->DeliverTo(*this);
  if (m_frameRefreshInteractivity) {
    m_frameRefreshInteractivity = false;
    RefreshInteractivityFlags();
  }
  PendingTimelineTriggers().DeliverTo(*this);
  DeliverDecoderMetadata();
}

void JEX_Engine::OrderFrameWindows(std::chrono::steady_clock::time_point now) {
  // The windows that go first, then the clients, the one that has had the least drawing time first (those whose wait
  // is over after the others), and within each client its pages in rotation, each page's windows together and in
  // the order they came.
  const JEX_RenderWindow* first = m_frameWindows.front();
  m_frameClientOfPage.clear();
  for (const JEX_RenderWindow* window : m_frameWindows) {
    m_frameClientOfPage.emplace(window->page.Get(), FrameClientOf(window));
  }

  // A client coming in starts level with the least served; what they hold is kept relative to it.
  std::unordered_map<uint64_t, std::chrono::nanoseconds> shares;
  std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
  for (const auto& [page, client] : m_frameClientOfPage) {
    if (const auto found = m_frameShares.find(client); found != m_frameShares.end()) {
      shares.emplace(client, found->second);
      least = std::min(least, found->second);
    }
  }
  if (least == std::chrono::nanoseconds::max()) least = {};
  for (const auto& [page, client] : m_frameClientOfPage) shares.emplace(client, least);
  for (auto& [client, used] : shares) used -= least;
  m_frameShares = std::move(shares);
  // Within its client a page takes its turn in rotation, whatever its windows cost: the page drawn the longest ago
  // goes first, a page not drawn yet before all, so with N pages each is drawn at least once in N turns of its
  // client (a client's turn draws one of its pages at least). Pages gone leave the rotation.
  std::erase_if(m_framePageTurns, [&](const auto& entry) { return m_frameClientOfPage.count(entry.first) == 0; });
  for (const auto& [page, client] : m_frameClientOfPage) m_framePageTurns.try_emplace(page);

  m_framePaused.clear();
  m_frameDue.clear();
  for (auto pause = m_framePauses.begin(); pause != m_framePauses.end();) {
    if (m_frameShares.count(pause->first) == 0) {  // its windows are gone
      pause = m_framePauses.erase(pause);
      continue;
    }
    (pause->second > now ? m_framePaused : m_frameDue).insert(pause->first);
    ++pause;
  }
  // Nobody waits unless a client that does not wait has a window to draw.
  const bool othersToDraw = std::any_of(m_frameWindows.begin(), m_frameWindows.end(), [&](const JEX_RenderWindow* w) {
    return !w->flags.Has(kWindowSnapshot) && m_framePaused.count(m_frameClientOfPage[w->page.Get()]) == 0;
  });
  if (!othersToDraw) m_framePaused.clear();

  std::stable_sort(m_frameWindows.begin(), m_frameWindows.end(),
                   [&](const JEX_RenderWindow* a, const JEX_RenderWindow* b) {
                     const bool aheadA = GoesFirst(a, first);
                     const bool aheadB = GoesFirst(b, first);
                     if (aheadA != aheadB) return aheadA;
                     if (aheadA) return false;
                     const uint64_t pageA = a->page.Get();
                     const uint64_t pageB = b->page.Get();
                     if (pageA == pageB) return false;
                     const uint64_t clientA = m_frameClientOfPage[pageA];
                     const uint64_t clientB = m_frameClientOfPage[pageB];
                     // The clients whose wait is over go last: one has its turn whatever the others drew, and
                     // the pages of the others are not left out for them.
                     const bool dueA = m_frameDue.count(clientA) != 0;
                     const bool dueB = m_frameDue.count(clientB) != 0;
                     if (dueA != dueB) return dueB;
                     if (clientA != clientB) {
                       const auto usedA = m_frameShares[clientA];
                       const auto usedB = m_frameShares[clientB];
                       return usedA != usedB ? usedA < usedB : clientA < clientB;
                     }
                     const uint64_t turnA = m_framePageTurns[pageA].frame;
                     const uint64_t turnB = m_framePageTurns[pageB].frame;
                     return turnA != turnB ? turnA < turnB : pageA < pageB;
                   });
}

void JEX_Engine::PickWindowsToMake(const JEX_RenderWindow* first) {
  m_frameMakeOrder.clear();
  m_frameMaking.clear();
  // The windows waiting to be made, by client process, each's in list order; the processes in the order they
  // came in this frame.
  std::unordered_map<uint64_t, std::vector<JEX_RenderWindow*>> waiting;
  std::vector<uint64_t> clients;
  for (JEX_RenderWindow* window : m_frameWindows) {
    if (window->begun || GoesFirst(window, first)) continue;
    const uint64_t client = FrameClientOf(window);
    auto [entry, added] = waiting.try_emplace(client);
    if (added) clients.push_back(client);
    entry->second.push_back(window);
  }
  // A process with none waiting keeps no turn.
  for (auto turn = m_makeTurns.begin(); turn != m_makeTurns.end();) {
    turn = waiting.count(turn->first) == 0 ? m_makeTurns.erase(turn) : std::next(turn);
  }
  if (clients.empty()) return;
  const auto lastMade = [&](uint64_t client) {
    const auto found = m_makeTurns.find(client);
    return found == m_makeTurns.end() ? 0 : found->second;
  };
  std::stable_sort(clients.begin(), clients.end(),
                   [&](uint64_t a, uint64_t b) { return lastMade(a) < lastMade(b); });
  for (size_t round = 0; m_frameMakeOrder.size() < kWindowsMadePerFrame; ++round) {
    bool any = false;
    for (const uint64_t client : clients) {
      const std::vector<JEX_RenderWindow*>& windows = waiting[client];
      if (round >= windows.size()) continue;
      any = true;
      m_frameMakeOrder.push_back(windows[round]);
      if (m_frameMakeOrder.size() == kWindowsMadePerFrame) break;
    }
    if (!any) break;
  }
  m_frameMaking.insert(m_frameMakeOrder.begin(), m_frameMakeOrder.end());
  ++m_makeRounds;
}

void JEX_Engine::PutWindowsToMakeFirst(const JEX_RenderWindow* first) {
  std::vector<JEX_RenderWindow*> ordered;
  ordered.reserve(m_frameWindows.size());
  for (JEX_RenderWindow* window : m_frameWindows) {
    if (GoesFirst(window, first)) ordered.push_back(window);
  }
  ordered.insert(ordered.end(), m_frameMakeOrder.begin(), m_frameMakeOrder.end());
  for (JEX_RenderWindow* window : m_frameWindows) {
    if (!GoesFirst(window, first) && window->begun) ordered.push_back(window);
  }
  m_frameWindows.swap(ordered);
}

void JEX_Engine::RenderWindows() {
  JEX_IGraphics* graphics = m_renderEngine ? m_renderEngine->GetGraphics() : nullptr;
  if (graphics == nullptr) return;
  std::unique_lock<platform::RecursiveMutex> hold(m_windowLock);
  if (m_renderWindows.empty()) return;
  // The windows of this frame. Only this thread destroys windows, so each stays alive through the frame, while the
  // lock is let go for each window's drawing; one added meanwhile is drawn from the next frame on.
  m_frameWindows.assign(m_renderWindows.begin(), m_renderWindows.end());
  JEX_RenderWindow* first = m_frameWindows.front();
  const bool several = m_frameWindows.size() > 1;
  PickWindowsToMake(first);
  if (several) {
    OrderFrameWindows(m_clock->DrawTime());
  } else {
    m_framePaused.clear();
    m_frameDue.clear();
  }
  PutWindowsToMakeFirst(first);
  // Neither the windows that go first nor those being made are charged to a page or to the frame's budget.
  const auto uncharged = [&](const JEX_RenderWindow* window) {
    return GoesFirst(window, first) || m_frameMaking.count(window) != 0;
  };
  std::chrono::nanoseconds makingSpent{};
  size_t made = 0;
  // Whole frames are paid for only while another client has windows.
  const bool payWhole = several && m_frameShares.size() > 1;
  std::chrono::nanoseconds spent{};
  bool pageDrawn = false;
  bool pageLeftOut = false;
  bool turnPastBudget = false;
  m_frameTurnsTaken.clear();
  m_frameClientsDrawn.clear();
  for (size_t i = 0; i < m_frameWindows.size(); ++i) {
    JEX_RenderWindow* window = m_frameWindows[i];
    // Removed while the frame drew the windows before it: it is released after the frame.
    if (window->flags.Has(kWindowRemoved)) continue;
    const uint64_t page = window->page.Get();
    const uint64_t client = several ? m_frameClientOfPage[page] : 0;
    const bool making = m_frameMaking.count(window) != 0;
    if (making && made > 0 && makingSpent >= kWindowMakingBudget) {
      // Made in a later frame: until then its scenes stand still, as those of a page left out do.
      if (window->flags.Has(kWindowDrawn)) HoldShownPlayables(*window);
      continue;
    }
    const bool charged = !uncharged(window);
    const JEX_RenderWindow* previous = i > 0 ? m_frameWindows[i - 1] : nullptr;
    if (charged && (previous == nullptr || uncharged(previous) || previous->page.Get() != page)) {
      // A page is drawn whole or left out whole. Past the budget, the first page drawn of one client whose wait is
      // over, the least served, is still drawn (its turn, never cut), and the other pages wait; nor is the first
      // page cut: the windows that go first may use up the budget by themselves, and the others would never be
      // drawn.
      const bool pastBudget = pageDrawn && spent >= kFrameDrawBudget;
      const bool turn = m_frameDue.count(client) != 0 && !(pastBudget && turnPastBudget) &&
                        m_frameTurnsTaken.insert(client).second;
      turnPastBudget = turnPastBudget || (turn && pastBudget);
      pageLeftOut = pastBudget && !turn;
      if (several && !pageLeftOut && m_framePaused.count(client) == 0) {
        // Past its client's first page drawn in the frame, a page is drawn only while what it took the last time
        // still fits in the budget: a costly page waits for the rotation to bring it first in its client's turn,
        // and its client's cheaper pages fill the frame meanwhile instead of making the client wait as a slow one.
        PageTurn& pageTurn = m_framePageTurns[page];
        pageLeftOut = !turn && m_frameClientsDrawn.count(client) != 0 && spent + pageTurn.took > kFrameDrawBudget;
        if (!pageLeftOut) {
          m_frameClientsDrawn.insert(client);
          pageTurn.took = {};
        }
      }
    }
    // A window left for a later frame keeps its scenes where they are until it is drawn.
    if (charged && pageLeftOut) {
      if (window->flags.Has(kWindowDrawn)) HoldShownPlayables(*window);
      continue;
    }
    if (m_framePaused.count(client) != 0 && !window->flags.Has(kWindowSnapshot) && !making &&
        (window != first || m_firstWindowBegun == first->id)) {
      if (window->flags.Has(kWindowDrawn)) HoldShownPlayables(*window);
      continue;
    }
    // The window's own budget is checked by the renderer on the steady clock; the clients share the frame by
    // the engine clock's drawing time, the same in a running engine.
    const auto drawStart = m_clock->DrawTime();
    const bool drawn = window->flags.Has(kWindowDrawn);
    if (drawn) CopyDrawList(*window);
    // The main thread, which answers every client and takes the window lock for most calls, never waits for a
    // window being drawn: what the drawing reads is copied above, and what it writes back is written below.
    hold.unlock();
    // The scenes the window shows are advanced as it is drawn: their update is part of its drawing time.
    if (drawn) AdvanceShownPlayables();
    // The window's own budget is for its drawing, its scenes' update aside.
    const auto start = std::chrono::steady_clock::now();
    // Only the first of several windows presents without waiting for the retrace; a sole window keeps the
    // setting it has.
    if (several) graphics->SetVSync(window == first ? 0 : 1);
    const int32_t begun = graphics->BeginRenderWindow(first, window);
    window->begun = true;
    if (window == first) m_firstWindowBegun = first->id;
    bool paidWhole = false;
    if (begun == 1 && drawn) {
      if (TakeShownScenes(*window)) window->overBudget = 0;
      std::chrono::nanoseconds allowed = kWindowDrawBudget;
      if (window->overBudget < kFramesOverBudgetBeforeCut) {
        // With nothing left, the frame is cut at the budget like any other and costs the allowance nothing.
        const std::chrono::nanoseconds left =
            payWhole ? std::min(WholeFrameAllowance(client, drawStart), kWholeFrameAllowance) : kWholeFrameAllowance;
        paidWhole = payWhole && left > std::chrono::nanoseconds{};
        allowed += std::max(left, std::chrono::nanoseconds{});
      }
      window->drawDeadline = start + allowed;
      window->drawCut = false;
      DrawRenderWindow(*window);
      window->drawDeadline = {};
      const bool over = window->drawCut || std::chrono::steady_clock::now() - start > kWindowDrawBudget;
      window->overBudget = over ? std::min<uint8_t>(window->overBudget + 1, kFramesOverBudgetBeforeCut) : 0;
    }
    hold.lock();
    if (begun == 1 && drawn) WriteBackDrawList(*window);
    if (window->drawCut && !window->drawCutLogged) {
      window->drawCutLogged = true;
      if (JEX_Logger* logger = JEX_Logger::Instance()) {
        logger->Log("Engine", 1,
                    "Window[0x%X] takes more than %lld ms to draw: what is left of its scenes past that is left out "
                    "of each frame",
                    window->clientWindow, static_cast<long long>(kWindowDrawBudget.count()));
      }
    }
    const auto drawEnd = m_clock->DrawTime();
    const auto took = drawEnd - drawStart;
    if (paidWhole && took > kWindowDrawBudget) {
      const std::chrono::nanoseconds left = WholeFrameAllowance(client, drawEnd);
      m_wholeFrameAccounts[client] = {left - (took - kWindowDrawBudget), drawEnd};
    }
    if (making) {
      makingSpent += took;
      ++made;
      m_makeTurns[FrameClientOf(window)] = m_makeRounds;
      continue;
    }
    spent += took;
    if (several && charged) {
      m_frameShares[client] += took;
      PageTurn& pageTurn = m_framePageTurns[page];
      pageTurn.frame = m_frameNumber;
      pageTurn.took += took;
    }
    pageDrawn = pageDrawn || charged;
    if (several && !window->flags.Has(kWindowSnapshot)) m_frameTaken[client] += took;
  }
  // The clients slow to draw in this frame wait; the others, drawn, wait no more.
  const auto end = m_clock->DrawTime();
  for (const auto& [client, taken] : m_frameTaken) {
    if (taken > kFrameDrawBudget) {
      m_framePauses[client] = end + std::min<std::chrono::nanoseconds>(kSlowDrawPauseFactor * taken,
                                                                        kLongestSlowDrawPause);
    } else {
      m_framePauses.erase(client);
    }
  }
  m_frameTaken.clear();
  // An account refilled to the whole allowance is the same as none: a client that has gone leaves nothing behind.
  for (auto account = m_wholeFrameAccounts.begin(); account != m_wholeFrameAccounts.end();) {
    if (WholeFrameAllowance(account->first, end) >= kWholeFrameAllowance) {
      account = m_wholeFrameAccounts.erase(account);
    } else {
      ++account;
    }
  }
}

bool JEX_Engine::TakeShownScenes(JEX_RenderWindow& window) {
  m_frameScenes.clear();
  {
    // A scene instance's scene is replaced under the collection's lock; the copied layers keep the playables.
    platform::RecursiveLock hold(m_playables.GetLock());
    for (const DrawnViewport& drawn : m_drawList) {
      for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
        if (const std::shared_ptr<JEX_IPlayableObject> playable = drawn.copy.GetLayerInstance(layer)) {
          playable->CollectScenes(m_frameScenes);
        }
      }
    }
  }
  bool fresh = false;
  std::set<std::weak_ptr<JEX_Scene>, std::owner_less<>> shown;
  for (std::shared_ptr<JEX_Scene>& scene : m_frameScenes) {
    if (!scene) continue;
    fresh = fresh || window.shownScenes.count(scene) == 0;
    shown.insert(scene);
  }
  window.shownScenes.swap(shown);
  m_frameScenes.clear();
  return fresh;
}

std::chrono::nanoseconds JEX_Engine::WholeFrameAllowance(uint64_t client, std::chrono::steady_clock::time_point now) {
  const auto found = m_wholeFrameAccounts.find(client);
  if (found == m_wholeFrameAccounts.end()) return kWholeFrameAllowance;
  WholeFrameAccount& account = found->second;
  if (now > account.refilled) {
    account.left = std::min<std::chrono::nanoseconds>(
        kWholeFrameAllowance, account.left + (now - account.refilled) / kWholeFrameRefillDivisor);
    account.refilled = now;
  }
  return account.left;
}

void JEX_Engine::CopyDrawList(JEX_RenderWindow& window) {
  m_drawList.clear();
  {
    platform::RecursiveLock hold(window.viewportLock);
    for (JEX_Viewport& viewport : window.viewports) {
      if (m_drawList.size() == kMaxDrawnViewports) break;
      if (viewport.flags.Has(kViewportActive)) m_drawList.push_back({viewport, &viewport, {viewport.scale[0].Get(), viewport.scale[1].Get()}});
    }
  }
  platform::RecursiveLock hold(window.indicatorLock);
  if (window.downloading.custom) return;
  for (JEX_Viewport& viewport : window.indicatorViewports) {
    if (m_drawList.size() == kMaxDrawnViewports) break;
    if (!viewport.flags.Has(kViewportActive)) continue;
    if (viewport.id == kDownloadingIndicatorViewport && !window.flags.Has(kWindowShowDownloading)) continue;
    if (viewport.id == kStreamingIndicatorViewport && !window.flags.Has(kWindowShowStreaming)) continue;
    m_drawList.push_back({viewport, &viewport, {viewport.scale[0].Get(), viewport.scale[1].Get()}});
  }
}

namespace {

bool SamePlacement(const JEX_Viewport& a, const JEX_Viewport& b) {
  return a.id.Get() == b.id.Get() && a.x.Get() == b.x.Get() && a.y.Get() == b.y.Get() &&
         a.width.Get() == b.width.Get() && a.height.Get() == b.height.Get();
}

}  // namespace

void JEX_Engine::WriteBackDrawList(JEX_RenderWindow& window) {
  // The back-end's scale of each viewport's picture goes back to the viewport it was copied from, if the window
  // still has it (the pick reads it). Viewports are list elements: a removed one's address is no longer listed.
  // The scale changes only with a viewport's placement, so nearly always there is nothing to write.
  const auto changed = [](const DrawnViewport& drawn) {
    return drawn.copy.scale[0].Get() != drawn.copiedScale[0] || drawn.copy.scale[1].Get() != drawn.copiedScale[1];
  };
  if (std::none_of(m_drawList.begin(), m_drawList.end(), changed)) return;
  const auto writeBack = [&](std::list<JEX_Viewport>& viewports) {
    for (JEX_Viewport& viewport : viewports) {
      for (const DrawnViewport& drawn : m_drawList) {
        // A viewport removed during the drawing and another made at its address is told apart by what the scale
        // was computed from: its id and placement.
        if (drawn.source != &viewport || !changed(drawn) || !SamePlacement(drawn.copy, viewport)) continue;
        viewport.scale[0] = drawn.copy.scale[0].Get();
        viewport.scale[1] = drawn.copy.scale[1].Get();
      }
    }
  };
  {
    platform::RecursiveLock hold(window.viewportLock);
    writeBack(window.viewports);
  }
  platform::RecursiveLock hold(window.indicatorLock);
  writeBack(window.indicatorViewports);
}

void JEX_Engine::DrawRenderWindow(JEX_RenderWindow& window) {
  JEX_IGraphics* graphics = m_renderEngine ? m_renderEngine->GetGraphics() : nullptr;
  if (graphics == nullptr) return;
  // The viewports are drawn from their copies, with no engine lock held; their layers' shared pointers keep the
  // playables alive.
  graphics->BeginScene();
  const bool statistics = window.flags.Has(kWindowStatistics);
  float sums[3] = {0.0f, 0.0f, 0.0f};
  int32_t drawn = 0;
  for (size_t i = 0; i < m_drawList.size(); ++i) {
    JEX_Viewport& viewport = m_drawList[i].copy;
    drawn += m_renderEngine->DrawFrame(window, viewport, static_cast<uint32_t>(i));
    if (statistics) {
      float a = 0.0f, b = 0.0f, c = 0.0f;
      m_renderEngine->SumSceneTimings(viewport, a, b, c);
      sums[0] += a;
      sums[1] += b;
      sums[2] += c;
    }
  }
  const int32_t width = window.width.Get();
  const int32_t height = window.height.Get();
  // The timings in fractions of a 60 Hz frame.
  if (statistics) graphics->DrawStatsOverlay(width, height, sums[0] * 60.0f, sums[1] * 60.0f, sums[2] * 60.0f);
  if (drawn == 0) {
    const float colour[3] = {window.clearRed.Get(), window.clearGreen.Get(), window.clearBlue.Get()};
    graphics->Clear(colour);
  }
  graphics->DrawDebugText(width, height);
  graphics->EndScene();
  graphics->Present(window.deviceContext.Get());
}

void JEX_Engine::PostFrame() {
  if (JEX_IGraphics* graphics = m_renderEngine ? m_renderEngine->GetGraphics() : nullptr) {
    graphics->ClearDebugText();
  }
  if (m_renderEngine) {
    // The upload refreshes the playables' textures, which takes the collection's lock: it comes before the
    // media lock in the engine's order.
    platform::RecursiveLock playables(m_playables.GetLock());
    platform::RecursiveLock media(m_mediaLock);
    m_renderEngine->UploadVideoFrames();
  }
  DestroyPendingWindows();

  size_t marked = 0;
  {
    platform::RecursiveLock hold(m_playables.GetLock());
    std::vector<std::shared_ptr<JEX_Scene>> scenes;
    for (const std::shared_ptr<JEX_IPlayableObject>& playable : m_playables.Snapshot()) {
      if (playable->GetState() != PlayableState::MarkedForUnload) continue;
      ++marked;
      scenes.clear();
      playable->CollectScenes(scenes);
      for (const std::shared_ptr<JEX_Scene>& scene : scenes) ReleaseScene(scene);
    }
  }
  if (marked > 0) {
    PauseHiddenMedia();
    CloseUnusedMediaItems();
  }
  // Windows queued for removal while the playables were released.
  DestroyPendingWindows();
}

void JEX_Engine::ReleaseScene(const std::shared_ptr<JEX_Scene>& scene) {
  ReleaseNodeGraphics(scene);
  ReleaseInstanceResources(scene);
}
