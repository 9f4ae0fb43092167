// Render windows: creation, look-up, resizing, removal by the client and release by the frame loop.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "core/config.h"
#include "engine/engine.h"
#include "render/api/graphics.h"
#include "render/api/render_engine.h"

namespace {

// Counts every render window the process makes; ids are never reused.
std::atomic<uint32_t> g_nextWindowId{0};

uint16_t ClampSide(int64_t side) { return static_cast<uint16_t>(std::clamp<int64_t>(side, 1, kMaxWindowSide)); }

}  // namespace

// Sides scaled down together until their product is within the bound, so the window keeps its shape.
void FitToPixelBound(uint16_t& w, uint16_t& h, uint64_t bound) {
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  if (pixels <= bound) return;
  const double scale = std::sqrt(static_cast<double>(bound) / static_cast<double>(pixels));
  w = static_cast<uint16_t>(std::max(1.0, std::floor(w * scale)));
  h = static_cast<uint16_t>(std::max(1.0, std::floor(h * scale)));
  while (static_cast<uint64_t>(w) * h > bound && w * h > 1) {
    if (w >= h) {
      --w;
    } else {
      --h;
    }
  }
}

JEX_RenderWindow* JEX_Engine::CreateRenderWindow(uint32_t clientWindow, uint32_t childWindow, int64_t width,
                                                 int64_t height, uint32_t mode, bool snapshot) {
  auto window = std::make_unique<JEX_RenderWindow>(g_nextWindowId.fetch_add(1), clientWindow, childWindow,
                                                   ClampSide(width), ClampSide(height));
  if (mode == 1) window->flags.SetBits(kWindowModeOne);
  if (snapshot) {
    window->flags.SetBits(kWindowSnapshot);
  } else {
    window->clientPixels = static_cast<uint64_t>(window->width.Get()) * window->height.Get();
  }
  JEX_RenderWindow* created = window.release();
  AddRenderWindow(created);
  return created;
}

bool JEX_Engine::AddRenderWindow(JEX_RenderWindow* window) {
  platform::RecursiveLock hold(m_windowLock);
  const auto same = m_windowsByClient.find(window->clientWindow);
  if (same != m_windowsByClient.end() && std::find(same->second.begin(), same->second.end(), window) != same->second.end()) {
    return false;
  }
  platform::RecursiveLock list(m_windowListLock);
  m_renderWindows.push_back(window);
  IndexWindow(window);
  return true;
}

void JEX_Engine::IndexWindow(JEX_RenderWindow* window) {
  m_windowsByClient[window->clientWindow].push_back(window);
  m_windowsByChild[window->childWindow.Get()].push_back(window);
  m_childKeys[window] = window->childWindow.Get();
}

namespace {

void Unlist(std::unordered_map<uint32_t, std::vector<JEX_RenderWindow*>>& byHandle, uint32_t handle,
            const JEX_RenderWindow* window) {
  const auto listed = byHandle.find(handle);
  if (listed == byHandle.end()) return;
  std::erase(listed->second, window);
  if (listed->second.empty()) byHandle.erase(listed);
}

}  // namespace

void JEX_Engine::UnindexWindow(JEX_RenderWindow* window) {
  Unlist(m_windowsByClient, window->clientWindow, window);
  const auto child = m_childKeys.find(window);
  if (child == m_childKeys.end()) return;
  Unlist(m_windowsByChild, child->second, window);
  m_childKeys.erase(child);
}

JEX_RenderWindow* JEX_Engine::FindRenderWindow(uint32_t clientWindow) {
  platform::RecursiveLock hold(m_windowLock);
  // A removed window leaves the maps with the list: the first still listed under the handle is the one its calls mean.
  const auto listed = m_windowsByClient.find(clientWindow);
  return listed == m_windowsByClient.end() ? nullptr : listed->second.front();
}

JEX_RenderWindow* JEX_Engine::FindRenderWindowByChild(uint32_t childWindow) {
  platform::RecursiveLock hold(m_windowLock);
  if (childWindow == 0) {
    // Windows whose child went are keyed by the handle they had: the rare question for none walks the list.
    for (JEX_RenderWindow* window : m_renderWindows) {
      if (window->childWindow == childWindow) return window;
    }
    return nullptr;
  }
  const auto listed = m_windowsByChild.find(childWindow);
  if (listed == m_windowsByChild.end()) return nullptr;
  for (JEX_RenderWindow* window : listed->second) {
    if (window->childWindow == childWindow) return window;
  }
  return nullptr;
}

size_t JEX_Engine::RenderWindowCount() {
  platform::RecursiveLock hold(m_windowLock);
  return m_renderWindows.size();
}

size_t JEX_Engine::RemovedWindowCount() {
  platform::RecursiveLock hold(m_windowLock);
  return m_pendingRemoval.size();
}

void JEX_Engine::RemoveRenderWindow(uint32_t clientWindow) {
  Log("Engine", "Try to remove RenderWindow.");
  QueueRemovals({clientWindow});
  Log("Engine", "Remove RenderWindow.");
}

void JEX_Engine::QueueRemovals(const std::vector<uint32_t>& clientWindows) {
  platform::RecursiveLock hold(m_windowLock);
  for (const uint32_t clientWindow : clientWindows) {
    // One window for each time a handle is given, one registration each: the first of the handle still listed.
    const auto byHandle = m_windowsByClient.find(clientWindow);
    if (byHandle == m_windowsByClient.end()) continue;
    JEX_RenderWindow* window = byHandle->second.front();
    {
      platform::RecursiveLock list(m_windowListLock);
      // A walk of pointers alone (4,096 at most), taken once per removal.
      m_renderWindows.erase(std::find(m_renderWindows.begin(), m_renderWindows.end(), window));
      UnindexWindow(window);
    }
    if (m_pointer) m_pointer->ForgetWindow(clientWindow);
    // The child window belongs to the caller's thread and goes here; the back-end's objects for it (an OpenGL
    // context current on the engine thread among them) can only go on the engine thread, when the frame loop
    // releases the window.
    if (!window->flags.Has(kWindowSnapshot) && m_windows->DestroyWindow(window->childWindow)) window->childWindow = 0;
    UnlinkRenderWindow(window);
    m_pendingRemoval.push_back(window);
  }
}

void JEX_Engine::DropRenderWindows(const std::vector<uint32_t>& clientWindows) {
  if (clientWindows.empty()) return;
  for (size_t i = 0; i < clientWindows.size(); ++i) Log("Engine", "Try to remove RenderWindow.");
  QueueRemovals(clientWindows);
  for (size_t i = 0; i < clientWindows.size(); ++i) Log("Engine", "Remove RenderWindow.");
}

void JEX_Engine::UnlinkRenderWindow(JEX_RenderWindow* window) {
  platform::RecursiveLock hold(m_windowLock);
  // A frame drawing the window now skips it from its next step on; it stays alive until the frame loop frees it.
  window->flags.SetBits(kWindowRemoved);
  {
    platform::RecursiveLock indicators(window->indicatorLock);
    for (JEX_Viewport& viewport : window->indicatorViewports) viewport.ClearLayers();
    window->indicatorViewports.clear();
  }
  {
    platform::RecursiveLock viewports(window->viewportLock);
    for (JEX_Viewport& viewport : window->viewports) {
      viewport.ClearLayers();
      RemoveViewportFromStations(&viewport);
    }
    window->viewports.clear();
  }
  {
    platform::RecursiveLock stations(m_stationMapLock);
    for (auto& [station, windows] : m_stationMap) {
      windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
    }
  }
  if (m_loadingDisplayWindow == window) m_loadingDisplayWindow = nullptr;
  // A client that goes while its last message waits for acknowledgement must not hold up the others; a window
  // registered under the handle later starts with none of its messages.
  ForgetClientMessages(window->clientWindow);
}

void JEX_Engine::DestroyPendingWindows() {
  platform::RecursiveLock hold(m_windowLock);
  if (m_pendingRemoval.empty()) return;
  std::list<JEX_RenderWindow*> pending;
  pending.swap(m_pendingRemoval);
  for (JEX_RenderWindow* window : pending) DestroyRenderWindow(window);
  RefreshAfterWindowsDestroyed();
}

void JEX_Engine::DestroyAllWindows() {
  platform::RecursiveLock hold(m_windowLock);
  const bool any = !m_renderWindows.empty() || !m_pendingRemoval.empty();
  while (!m_renderWindows.empty()) {
    JEX_RenderWindow* window = m_renderWindows.front();
    {
      platform::RecursiveLock list(m_windowListLock);
      m_renderWindows.pop_front();
      UnindexWindow(window);
    }
    UnlinkRenderWindow(window);
    m_pendingRemoval.push_back(window);
  }
  for (JEX_RenderWindow* window : m_pendingRemoval) DestroyRenderWindow(window);
  m_pendingRemoval.clear();
  if (any) RefreshAfterWindowsDestroyed();
}

void JEX_Engine::DestroyRenderWindow(JEX_RenderWindow* window) {
  platform::RecursiveLock hold(m_windowLock);
  if (JEX_IGraphics* graphics = m_renderEngine ? m_renderEngine->GetGraphics() : nullptr) {
    graphics->ReleaseRenderWindow(window);
  }
  delete window;
}

void JEX_Engine::RefreshAfterWindowsDestroyed() {
  // Each walks every window and playable: once for the windows of a pass, not once per window.
  RefreshPlayableStates();
  CloseUnusedMediaItems();
  PauseHiddenMedia();
}

std::string JEX_Engine::WindowPixelsRefusal(uint64_t page, uint64_t pixels, const JEX_RenderWindow* replacing,
                                            uint64_t* granted) {
  if (granted != nullptr) *granted = pixels;
  if (pixels > kMaxWindowPixels) {
    return std::to_string(pixels) + " pixels, more than the " + std::to_string(kMaxWindowPixels) + " of one window";
  }
  platform::RecursiveLock hold(m_windowLock);
  // Every window counts at its cost: its pixels and its fixed part.
  uint64_t all = 0;
  std::map<uint64_t, uint64_t> held;
  for (const std::list<JEX_RenderWindow*>* windows : {&m_renderWindows, &m_pendingRemoval}) {
    for (const JEX_RenderWindow* window : *windows) {
      if (window == replacing || window->flags.Has(kWindowSnapshot)) continue;
      const uint64_t cost = WindowCost(window->clientPixels.Get());
      all += cost;
      held[window->page.Get()] += cost;
    }
  }
  if (replacing != nullptr && pixels <= replacing->clientPixels.Get()) return {};
  const uint64_t cost = WindowCost(pixels);
  const std::string costs = "windows cost " + std::to_string(all) + " pixels in all (each its pixels and " +
                            std::to_string(kWindowFixedPixels) + " for its fixed part)";
  // The window being resized is part of what its connection holds now.
  const uint64_t own = held[page] + (replacing != nullptr ? WindowCost(replacing->clientPixels.Get()) : 0);
  // The bound divided among the connections holding windows, the asking one counted.
  const uint64_t fairPart = kMaxAllWindowPixels / held.size();
  if (all + cost > kMaxAllWindowPixels) {
    // Past the bound a connection that would still hold no more than its part of it is served, and the windows of
    // the connections holding the most past their parts are drawn smaller to make the room: a few pages holding
    // the whole bound shut no other page out.
    // Up to a full-HD window a connection is served whatever its part: connections holding tiny windows make every
    // part small.
    const uint64_t ownAfter = held[page] + cost;
    if (ownAfter > std::max(fairPart, kWindowPixelsFloor)) {
      return costs + ", and one costing " + std::to_string(cost) + " more would pass the " +
             std::to_string(kMaxAllWindowPixels) + " the engine draws and give its connection " +
             std::to_string(ownAfter) + ", more than its part of them among " + std::to_string(held.size()) +
             " connections";
    }
    // The room comes from the connections holding more than both their part and what the asking one will hold.
    uint64_t level = std::max(fairPart, ownAfter);
    uint64_t spare = 0;
    for (const auto& [holder, count] : held) {
      if (holder != page && count > level) spare += count - level;
    }
    uint64_t grant = cost;
    uint64_t needed = all + cost - kMaxAllWindowPixels;
    if (spare < needed) {
      // Short of that (many connections near a full-HD window each, more than the bound holds), the biggest
      // holders and the asking connection are drawn alike, at the highest level the bound holds for all of them:
      // every connection past it is drawn down to it. Their parts always fit, so that level is never below the part.
      level = SharedPixelLevel(page, held, fairPart, ownAfter);
      if (level <= held[page] + kWindowFixedPixels) {
        // Its other windows hold that level already: there is no room to make for it without drawing it smaller
        // than the connections it would take the room from.
        return costs + ", and its connection's " + std::to_string(held[page]) + " of them, as much as each of " +
               std::to_string(held.size()) + " connections can hold within the " +
               std::to_string(kMaxAllWindowPixels) + " the engine draws";
      }
      grant = std::min(cost, level - held[page]);
      if (granted == nullptr) {
        return costs + ": its window would be drawn at " + std::to_string(grant - kWindowFixedPixels) + " of its " +
               std::to_string(pixels) + " pixels";
      }
      needed = all + grant > kMaxAllWindowPixels ? all + grant - kMaxAllWindowPixels : 0;
    }
    // Refused only when the windows of the connections past the level cannot give up the room (each window is
    // drawn at a pixel at least; the asking connection's windows and the one being resized give up nothing).
    if (!MakeRoomForPixels(page, needed, level, held, replacing, grant < cost)) {
      return costs + ", and no connection holds more than its part of the " + std::to_string(kMaxAllWindowPixels) +
             " the engine draws";
    }
    if (granted != nullptr) *granted = grant - kWindowFixedPixels;
    return {};
  }
  uint64_t mostOfOthers = 0;
  for (const auto& [holder, count] : held) {
    if (holder != page) mostOfOthers = std::max(mostOfOthers, count);
  }
  if (all + cost > kMaxAllWindowPixels / 4 * 3 && own > 0 && own >= mostOfOthers) {
    return "its windows cost " + std::to_string(own) + " pixels, the most of any connection, and " + costs +
           " of the " + std::to_string(kMaxAllWindowPixels) + " the engine draws";
  }
  return {};
}

bool JEX_Engine::ResizeRenderWindow(uint32_t clientWindow, int64_t width, int64_t height) {
  uint16_t w = ClampSide(width);
  uint16_t h = ClampSide(height);
  FitToPixelBound(w, h);
  platform::RecursiveLock hold(m_windowLock);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (window == nullptr) return true;
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  uint64_t granted = pixels;
  if (!WindowPixelsRefusal(window->page, pixels, window, &granted).empty()) return false;
  if (granted < pixels) {
    FitToPixelBound(w, h, granted);
    char line[200];
    std::snprintf(line, sizeof line,
                  "Window[0x%X] is drawn at %u x %u: the pixels the engine draws are shared among the connections "
                  "holding windows",
                  window->clientWindow, static_cast<unsigned>(w), static_cast<unsigned>(h));
    Log("Engine", line);
  }
  ApplyWindowSize(*window, w, h);
  return true;
}

uint64_t JEX_Engine::SharedPixelLevel(uint64_t page, const std::map<uint64_t, uint64_t>& held, uint64_t fairPart,
                                      uint64_t ownAfter) {
  // What all connections are drawn at with every one capped at `level`, the asking one at the level itself.
  const auto drawnAt = [&](uint64_t level) {
    uint64_t total = level;
    for (const auto& [holder, count] : held) {
      if (holder != page) total += std::min(count, level);
    }
    return total;
  };
  // The part fits: the connections, each at most at it, hold at most the bound.
  uint64_t low = fairPart;
  uint64_t high = std::max(fairPart, ownAfter);
  while (low < high) {
    const uint64_t middle = low + (high - low + 1) / 2;
    if (drawnAt(middle) <= kMaxAllWindowPixels) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

bool JEX_Engine::MakeRoomForPixels(uint64_t page, uint64_t needed, uint64_t level,
                                   std::map<uint64_t, uint64_t>& held, const JEX_RenderWindow* replacing,
                                   bool downToLevel) {
  uint64_t spare = 0;
  for (const auto& [holder, count] : held) {
    if (holder != page && count > level) spare += count - level;
  }
  if (spare < needed) return false;
  while (needed > 0 || downToLevel) {
    // The connection past the level by the most gives up pixels of its largest window.
    uint64_t biggest = page;
    for (const auto& [holder, count] : held) {
      if (holder != page && count > level && (biggest == page || count > held[biggest])) biggest = holder;
    }
    if (biggest == page) return needed == 0;
    JEX_RenderWindow* largest = nullptr;
    for (JEX_RenderWindow* window : m_renderWindows) {
      if (window == replacing || window->flags.Has(kWindowSnapshot) || window->page.Get() != biggest) continue;
      if (largest == nullptr || window->clientPixels.Get() > largest->clientPixels.Get()) largest = window;
    }
    if (largest == nullptr || largest->clientPixels.Get() <= 1) return false;
    const uint64_t before = largest->clientPixels.Get();
    const uint64_t take = std::min({downToLevel ? held[biggest] - level : needed, held[biggest] - level, before - 1});
    uint16_t w = largest->width.Get();
    uint16_t h = largest->height.Get();
    FitToPixelBound(w, h, before - take);
    ApplyWindowSize(*largest, w, h);
    const uint64_t freed = before - largest->clientPixels.Get();
    char line[200];
    std::snprintf(line, sizeof line,
                  "Window[0x%X] is drawn at %u x %u: its connection holds more than its part of the pixels the "
                  "engine draws, and another page's window needs them",
                  largest->clientWindow, static_cast<unsigned>(w), static_cast<unsigned>(h));
    Log("Engine", line);
    held[biggest] -= std::min(freed, held[biggest]);
    needed -= std::min(freed, needed);
  }
  return true;
}

void JEX_Engine::ApplyWindowSize(JEX_RenderWindow& window, uint16_t w, uint16_t h) {
  window.clientPixels = static_cast<uint64_t>(w) * h;
  {
    platform::RecursiveLock viewports(window.viewportLock);
    for (JEX_Viewport& viewport : window.viewports) {
      if (viewport.stationId == 0) continue;
      if (viewport.width == 1 || viewport.height == 1) {
        viewport.width = w;
        viewport.height = h;
      }
    }
  }
  m_windows->SetWindowPos(window.childWindow, 0, 0, w, h);
  window.SetIndicatorArea(w, h);
  window.flags.SetBits(kWindowSizeChanged);
}

void JEX_Engine::SetWindowColor(uint8_t red, uint8_t green, uint8_t blue, uint32_t clientWindow) {
  platform::RecursiveLock hold(m_windowLock);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (window == nullptr) return;
  window->clearRed = static_cast<float>(red) / 255.0f;
  window->clearGreen = static_cast<float>(green) / 255.0f;
  window->clearBlue = static_cast<float>(blue) / 255.0f;
}

void JEX_Engine::SetPerformanceMeterSize(uint32_t clientWindow, uint32_t flag) {
  platform::RecursiveLock hold(m_windowLock);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (window == nullptr) return;
  window->flags.SetBits(kWindowDrawn);
  if (flag != 0) {
    window->SetIndicatorArea(1000, 563);
  } else {
    window->SetIndicatorArea(250, 140);
  }
}
