// Indicators for stations and windows, the pending-import counts, the loading display that shows them, and the
// snapshot and collector pass-throughs.
#include <algorithm>

#include "core/logger.h"
#include "core/text_convert.h"
#include "engine/engine.h"
#include "net/collector_cipher.h"
#include "net/collector_controller.h"
#include "render/api/graphics.h"
#include "render/api/render_engine.h"
#include "scene/scene_instance.h"

// Unlike the station variants, this one can also pick the built-in indicator. An unknown instance
// or window leaves the present indicator untouched.
void JEX_Engine::SetDownloadingIndicator(uint32_t clientWindow, uint32_t instanceId, const std::string& progress,
                                         const std::string& inOut, const std::string& number, bool builtIn) {
  // The window lock comes first and the collection's lock second, here as in the other indicator
  // setters and UpdateLoadingDisplay. Keep that order: two threads taking the pair in opposite
  // orders could deadlock.
  platform::RecursiveLock windows(m_windowLock);
  // The shared pointer keeps the instance alive between this lookup and the taking of the
  // collection's lock below.
  const std::shared_ptr<JEX_IPlayableObject> instance = FindPlayable(instanceId);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (!instance || window == nullptr) return;
  // The window's setters change the instances' states, which are written under the collection's lock.
  platform::RecursiveLock playables(m_playables.GetLock());
  if (builtIn) {
    // The built-in indicator uses the default director and control names; progress, inOut and
    // number are ignored.
    window->SetDownloadingIndicator(kDefaultProgressDirector, kDefaultInOutDirector, kDefaultNumberControl, instance);
  } else {
    window->SetCustomDownloadingIndicator(instance, progress, inOut, number);
  }
}

void JEX_Engine::SetStreamingIndicator(uint32_t clientWindow, uint32_t instanceId, const std::string& progress,
                                       const std::string& inOut, bool builtIn) {
  platform::RecursiveLock windows(m_windowLock);
  const std::shared_ptr<JEX_IPlayableObject> instance = FindPlayable(instanceId);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (!instance || window == nullptr) return;
  platform::RecursiveLock playables(m_playables.GetLock());
  if (builtIn) {
    window->SetStreamingIndicator(kDefaultProgressDirector, kDefaultInOutDirector, instance);
  } else {
    window->SetCustomStreamingIndicator(instance, progress, inOut);
  }
}

// The station form takes custom names only. The instance is looked up once and shared by all the
// station's windows; a station without windows changes nothing.
void JEX_Engine::SetDownloadingIndicatorForStation(uint32_t stationId, uint32_t instanceId,
                                                   const std::string& progress, const std::string& inOut,
                                                   const std::string& number) {
  // The copied window list is used under the window lock, so none of its windows can be destroyed meanwhile.
  platform::RecursiveLock windows(m_windowLock);
  const std::shared_ptr<JEX_IPlayableObject> instance = FindPlayable(instanceId);
  if (!instance) return;
  platform::RecursiveLock playables(m_playables.GetLock());
  for (JEX_RenderWindow* window : WindowsOfStation(stationId)) {
    window->SetCustomDownloadingIndicator(instance, progress, inOut, number);
  }
}

void JEX_Engine::SetStreamingIndicatorForStation(uint32_t stationId, uint32_t instanceId,
                                                 const std::string& progress, const std::string& inOut) {
  platform::RecursiveLock windows(m_windowLock);
  const std::shared_ptr<JEX_IPlayableObject> instance = FindPlayable(instanceId);
  if (!instance) return;
  platform::RecursiveLock playables(m_playables.GetLock());
  for (JEX_RenderWindow* window : WindowsOfStation(stationId)) {
    window->SetCustomStreamingIndicator(instance, progress, inOut);
  }
}

// A nonzero clientWindow wins and stationId is then ignored; with 0 the change goes to each window
// the station has now. Register and Unregister must be called with the same pair for the counts to
// balance.
void JEX_Engine::ChangePendingImports(uint32_t stationId, uint32_t clientWindow, bool up) {
  std::vector<uint32_t> clients;
  if (clientWindow != 0) {
    clients.push_back(clientWindow);
  } else {
    // The window lock is held only while the ids are copied. UpdateLoadingDisplay takes the count
    // lock while it holds the window lock, so taking them the other way round here would risk a
    // deadlock.
    platform::RecursiveLock windows(m_windowLock);
    for (JEX_RenderWindow* window : WindowsOfStation(stationId)) clients.push_back(window->clientWindow);
  }
  std::lock_guard<std::mutex> hold(m_pendingImportLock);
  for (const uint32_t client : clients) {
    if (up) {
      // A client without an entry starts from 0, so its first import makes the count 1.
      ++m_pendingImports[client];
      continue;
    }
    // The station's windows may have changed since the import was counted: a count stops at 0.
    const auto found = m_pendingImports.find(client);
    // A client that was never counted gets no entry here. For example, an import is counted for
    // window A, then window B joins the station: the end of the import takes A from 1 to 0 and
    // leaves B absent, where a plain decrement would wrap B to 4294967295.
    if (found != m_pendingImports.end() && found->second > 0) --found->second;
  }
}

void JEX_Engine::RegisterPendingImport(uint32_t stationId, uint32_t clientWindow) {
  ChangePendingImports(stationId, clientWindow, true);
}

void JEX_Engine::UnregisterPendingImport(uint32_t stationId, uint32_t clientWindow) {
  ChangePendingImports(stationId, clientWindow, false);
}

uint32_t JEX_Engine::GetPendingImportCount(uint32_t clientWindow) {
  std::lock_guard<std::mutex> hold(m_pendingImportLock);
  // Uses find and not the index operator, so asking about an unknown window answers 0 without
  // adding an entry.
  const auto found = m_pendingImports.find(clientWindow);
  return found == m_pendingImports.end() ? 0 : found->second;
}

namespace {

struct IndicatorNames {
  std::shared_ptr<JEX_ISceneInstance> instance;
  std::string progress, inOut, number;
};

// Copies the instance and names in one go under the indicator lock, so that they belong together
// and the caller can drive the directors after the lock is released. The instance is null when no
// scene instance is current, which callers must check.
IndicatorNames DownloadingOf(JEX_RenderWindow& window) {
  platform::RecursiveLock hold(window.indicatorLock);
  return {QuerySceneInstance(window.downloading.Current()), window.downloading.progressDirector,
          window.downloading.inOutDirector, window.downloading.numberControl};
}

// Plays the in/out director with the reverse flag set to 1, where showing the display sets it to
// 0. The instance must not be null.
void GoOut(const IndicatorNames& indicator) {
  indicator.instance->ReverseDirector(indicator.inOut, 1);
  indicator.instance->ContinueDirector(indicator.inOut);
}

// Decimal digits are ASCII, so widening each char to one UTF-16 unit is a full conversion.
std::u16string Decimal(uint32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

// State 1 with done at 0 starts the display, state 1 with another done moves the progress, and a
// different state may end it. A nonzero clientWindow takes precedence over the station.
void JEX_Engine::UpdateLoadingDisplay(uint32_t clientWindow, uint32_t stationId, int32_t state, int64_t done,
                                      int64_t total) {
  if (clientWindow == 0 && stationId == 0) return;
  // The targets are used under the window lock throughout: the engine thread cannot destroy them meanwhile.
  platform::RecursiveLock windows(m_windowLock);
  std::vector<JEX_RenderWindow*> targets;
  if (clientWindow != 0) {
    if (JEX_RenderWindow* window = FindRenderWindow(clientWindow)) targets.push_back(window);
  } else {
    targets = WindowsOfStation(stationId);
  }
  platform::RecursiveLock playables(m_playables.GetLock());
  for (JEX_RenderWindow* window : targets) {
    const IndicatorNames indicator = DownloadingOf(*window);
    // A window without a downloading indicator is skipped; the station's other windows are still
    // updated.
    if (!indicator.instance) continue;
    const uint32_t pending = GetPendingImportCount(window->clientWindow);
    if (state == 1 && done == 0) {
      // Remembers the number written here, so that later progress calls rewrite the control only
      // when the count has changed.
      m_lastShownPendingCount.store(pending);
      indicator.instance->SetControlChannelData(Utf8ToWide(indicator.number), Decimal(pending));
      indicator.instance->ReverseDirector(indicator.inOut, 0);
      indicator.instance->ContinueDirector(indicator.inOut);
      indicator.instance->ShowDirectorAtFraction(indicator.progress, 0.0f);
      // The display moves from window to window: the one that showed it before is sent out when
      // another starts. The remembered pointer may belong to a destroyed window, so it is only
      // compared with the current windows until the search has found it there; only then is it
      // dereferenced.
      JEX_RenderWindow* previous = m_loadingDisplayWindow;
      if (previous != nullptr && previous != window &&
          std::find(m_renderWindows.begin(), m_renderWindows.end(), previous) != m_renderWindows.end()) {
        const IndicatorNames shown = DownloadingOf(*previous);
        if (shown.instance) GoOut(shown);
      }
      m_loadingDisplayWindow = window;
    } else if (state == 1) {
      if (pending != m_lastShownPendingCount.load()) {
        m_lastShownPendingCount.store(pending);
        indicator.instance->SetControlChannelData(Utf8ToWide(indicator.number), Decimal(pending));
      }
      // No total, or a negative one, has no fraction: the progress stays at its start; a fraction is kept in 0..1.
      const double fraction = total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0)
                                        : 0.0;
      // With done 50 of total 200 the director stands at 0.25; 300 of 200 is held at 1.0, and a
      // total of 0 gives 0.0.
      indicator.instance->ShowDirectorAtFraction(indicator.progress, static_cast<float>(fraction));
    } else if (pending == 1) {
      // The display goes out only while exactly one import is counted, so the ending import must
      // still be registered when its end is reported. With 2 counted the display stays up for the
      // other one; with 0 nothing is played.
      GoOut(indicator);
    }
  }
}

bool JEX_Engine::TakeSnapshot(uint32_t clientWindow, uint32_t viewportId, const std::u16string& path) {
  platform::RecursiveLock windows(m_windowLock);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (window == nullptr || !m_renderEngine) return false;
  // Taken inside the window lock and held through the graphics call, so the viewport found below
  // stays valid while it is captured.
  platform::RecursiveLock viewports(window->viewportLock);
  JEX_Viewport* viewport = window->FindViewport(viewportId);
  JEX_IGraphics* graphics = m_renderEngine->GetGraphics();
  if (viewport == nullptr || graphics == nullptr) return false;
  // Only an answer of exactly 1 counts as success; other values become false.
  return graphics->TakeSnapshot(window, viewport, path) == 1;
}

void JEX_Engine::SendCollectorMessage(const std::string& urls, const std::string& message,
                                      const std::vector<uint32_t>& senderWindows, uint64_t sender,
                                      uint64_t process) {
  // Filled under the collector lock but used after it is released, so the status events are posted
  // without holding it.
  std::vector<uint32_t> tell;
  CollectorRefusal refusal;
  {
    std::lock_guard<std::mutex> hold(m_collectorLock);
    // The controller is made on the first message, under the lock, so two first senders cannot
    // make two.
    if (!m_collector) m_collector = std::make_unique<JEX_JEXCollectorController>();
    refusal = m_collector->Send(urls, message, sender, process, senderWindows);
    // A refusal that tests false means the message was accepted, and nobody has to be told.
    if (!refusal) return;
    // Pages come and go; past a bound of records the others are forgotten, which costs them one more event at most.
    if (m_collectorTold.size() >= JEX_JEXCollectorController::kMaxJobs && m_collectorTold.count(sender) == 0) {
      // Clearing happens only when a new sender would pass the bound; a sender already recorded
      // keeps its record.
      m_collectorTold.clear();
    }
    CollectorTold& told = m_collectorTold[sender];
    // A different burst number starts the telling afresh, so windows told about an earlier burst
    // hear of the new one.
    if (refusal.burst != told.burst) {
      told.burst = refusal.burst;
      told.windows.clear();
    }
    for (uint32_t window : senderWindows) {
      // The insert succeeds only for a window not yet told in this burst. If window 7 was told and
      // a refusal comes for 7 and 9, only 9 is added.
      if (told.windows.insert(window).second) tell.push_back(window);
    }
  }
  // A scene or page that floods the collector learns of it once, and no other client hears of it.
  PostStatusEventTo(tell, refusal.code, refusal.text);
}
