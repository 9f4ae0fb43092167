// Viewports and the station records: creating a window's viewports, committing their bindings, look-ups.
#include <algorithm>

#include "engine/engine.h"

// Replaces the window's viewports with up to kMaxDrawnViewports new ones, each covering the whole
// window. A count of 3 gives ids 0, 1, 2 with z 0, 1, 2, so the last lies on top. The bindings to
// stations reach the records later, through CommitViewportChanges.
bool JEX_Engine::CreateViewports(uint32_t clientWindow, uint32_t count) {
  {
    platform::RecursiveLock hold(m_windowLock);
    JEX_RenderWindow* window = FindRenderWindow(clientWindow);
    // Viewports are made once per window.
    if (window == nullptr || window->flags.Has(kWindowViewportsCreated)) return false;
    // Set whatever the count, so a call with 0 also uses up the window's one chance.
    window->flags.SetBits(kWindowViewportsCreated);
    platform::RecursiveLock viewports(window->viewportLock);
    // Channel records hold plain pointers to these viewports, which would dangle if the list were
    // cleared first.
    for (const JEX_Viewport& viewport : window->viewports) RemoveViewportFromStations(&viewport);
    window->viewports.clear();
    const uint32_t made = std::min<uint32_t>(count, kMaxDrawnViewports);
    for (uint32_t i = 0; i < made; ++i) {
      JEX_Viewport* viewport = window->AddViewport();
      viewport->id = i;
      viewport->z = static_cast<float>(i);
      viewport->width = window->width.Get();
      viewport->height = window->height.Get();
      viewport->clientWindow = clientWindow;
    }
    window->viewports.sort([](const JEX_Viewport& a, const JEX_Viewport& b) { return a.z.Get() < b.z.Get(); });
  }
  // The block above has released its locks by now, so the media passes don't run under them on its
  // account.
  PauseHiddenMedia();
  CloseUnusedMediaItems();
  return true;
}

// The locks end with the call. A caller that goes on using the pointer must hold the window lock
// itself, since CreateViewports destroys viewports under it.
JEX_Viewport* JEX_Engine::FindViewport(uint32_t clientWindow, uint32_t viewportId) {
  platform::RecursiveLock hold(m_windowLock);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (window == nullptr) return nullptr;
  platform::RecursiveLock viewports(window->viewportLock);
  return window->FindViewport(viewportId);
}

// Brings the station records in line with the viewports by mark and sweep: clear each mark, mark
// or create what the viewports name, then erase what stayed unmarked. `changes` may be null;
// otherwise additions come first, then removals. Moving the only viewport of station 1, channel 1
// to station 2, channel 1 gives {2, 1, true} and then {1, 1, false}.
bool JEX_Engine::CommitViewportChanges(std::vector<ChannelChange>* changes) {
  auto record = [changes](uint32_t station, uint32_t channel, bool registerChannel) {
    if (changes != nullptr) changes->push_back({station, channel, registerChannel});
  };
  platform::RecursiveLock windows(m_windowLock);
  {
    // Covers the whole rebuild of m_stationMap, so WindowsOfStation, which takes this lock alone,
    // never sees it half filled.
    platform::RecursiveLock stations(m_stationMapLock);
    for (const std::unique_ptr<StationRecord>& station : m_stations) {
      // Records are marked rather than rebuilt, so a station still in use keeps its profile and
      // its address.
      station->seen = 0;
      for (const std::unique_ptr<ChannelRecord>& channel : station->channels) {
        channel->seen = 0;
        channel->viewports.clear();
      }
    }
    m_stationMap.clear();

    for (JEX_RenderWindow* window : m_renderWindows) {
      platform::RecursiveLock viewports(window->viewportLock);
      // What no page sets on a channel (scripts, command servers) counts for the page whose window made it; a window
      // no page bound makes the station's.
      const uint64_t page = window->page.Get();
      auto madeBy = [page](ChannelRecord& channel, uint32_t station) {
        channel.MadeBy(page != 0 ? page : KeptVariablesStationPage(station));
      };
      bool first = true;
      for (JEX_Viewport& viewport : window->viewports) {
        // Station 0 is not left out: viewports with that id get a record like the others.
        const uint32_t s = viewport.stationId;
        const uint32_t c = viewport.channelId;
        // Only a window's first viewport lists the window under its station.
        if (first) m_stationMap[s].push_back(window);
        first = false;
        const auto found = std::find_if(m_stations.begin(), m_stations.end(),
                                        [s](const std::unique_ptr<StationRecord>& r) { return r->stationId == s; });
        if (found != m_stations.end()) {
          StationRecord& station = **found;
          station.seen = 1;
          // A known channel only has its mark and viewport list refreshed. madeBy and the change
          // report are for new channels, so an existing one keeps the page it was made by.
          if (ChannelRecord* channel = station.FindChannel(c)) {
            channel->seen = 1;
            channel->viewports.push_back(&viewport);
          } else {
            auto added = std::make_unique<ChannelRecord>(c);
            madeBy(*added, s);
            added->viewports.push_back(&viewport);
            station.channels.push_back(std::move(added));
            record(s, c, true);
          }
        } else {
          auto station = std::make_unique<StationRecord>(s);
          station->seen = 1;
          auto channel = std::make_unique<ChannelRecord>(c);
          madeBy(*channel, s);
          channel->viewports.push_back(&viewport);
          station->channels.push_back(std::move(channel));
          m_stations.push_back(std::move(station));
          record(s, c, true);
        }
      }
    }
  }

  // The sweep needs only the window lock, still held here, as m_stationMap is no longer touched.
  for (auto station = m_stations.begin(); station != m_stations.end();) {
    std::vector<std::unique_ptr<ChannelRecord>>& channels = (*station)->channels;
    // Walks backwards, so an erase moves only entries already visited. The test comes before the
    // decrement: three channels give 2, 1, 0, and an empty list gives no step.
    for (size_t i = channels.size(); i-- > 0;) {
      if (channels[i]->seen != 0) continue;
      record((*station)->stationId, channels[i]->channelId, false);
      channels.erase(channels.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A channel is marked only together with its station, so an unmarked station has lost all its
    // channels above, and each removal has been reported.
    if ((*station)->seen == 0) {
      station = m_stations.erase(station);
    } else {
      ++station;
    }
  }
  return true;
}

// The pointer leads into the station's record and dies with it. Records are erased under the
// window lock, so hold that lock while using the profile.
std::map<std::u16string, std::u16string>* JEX_Engine::FindUserProfile(uint32_t stationId) {
  platform::RecursiveLock hold(m_windowLock);
  for (const std::unique_ptr<StationRecord>& station : m_stations) {
    if (station->stationId == stationId) return &station->profile;
  }
  return nullptr;
}

StationRecord* JEX_Engine::FindStationRecord(uint32_t stationId) {
  platform::RecursiveLock hold(m_windowLock);
  for (const std::unique_ptr<StationRecord>& station : m_stations) {
    // Owned by m_stations; the address holds while other records come and go, but not past this
    // record's own removal.
    if (station->stationId == stationId) return station.get();
  }
  return nullptr;
}

// Null for an unknown station as well as for a known station without that channel.
ChannelRecord* JEX_Engine::FindInstanceByStationAndChannel(uint32_t stationId, uint32_t channelId) {
  platform::RecursiveLock hold(m_windowLock);
  for (const std::unique_ptr<StationRecord>& station : m_stations) {
    if (station->stationId == stationId) return station->FindChannel(channelId);
  }
  return nullptr;
}

// Returns a copy of the ids, empty for an unknown station, so the caller needs no lock to read it.
std::vector<uint32_t> JEX_Engine::ChannelsOfStation(uint32_t stationId) {
  platform::RecursiveLock hold(m_windowLock);
  std::vector<uint32_t> channels;
  for (const std::unique_ptr<StationRecord>& station : m_stations) {
    if (station->stationId != stationId) continue;
    for (const std::unique_ptr<ChannelRecord>& channel : station->channels) channels.push_back(channel->channelId);
  }
  return channels;
}

// Takes the viewport out of the channel lists, then drops channels left without viewports and
// stations left without channels. The pointer is only compared, never followed. Unlike a commit,
// this reports no changes, and it answers true even if nothing matched.
bool JEX_Engine::RemoveViewportFromStations(const JEX_Viewport* viewport) {
  // Recursive, so CreateViewports and LeaveStationToPages can call in while holding it.
  platform::RecursiveLock hold(m_windowLock);
  for (auto station = m_stations.begin(); station != m_stations.end();) {
    std::vector<std::unique_ptr<ChannelRecord>>& channels = (*station)->channels;
    for (const std::unique_ptr<ChannelRecord>& channel : channels) {
      const auto found = std::find(channel->viewports.begin(), channel->viewports.end(), viewport);
      if (found != channel->viewports.end()) channel->viewports.erase(found);
    }
    for (size_t i = channels.size(); i-- > 0;) {
      if (channels[i]->viewports.empty()) channels.erase(channels.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (channels.empty()) {
      station = m_stations.erase(station);
    } else {
      ++station;
    }
  }
  return true;
}

bool JEX_Engine::PageShowsStation(uint64_t page, uint32_t stationId) {
  platform::RecursiveLock hold(m_windowLock);
  for (JEX_RenderWindow* window : m_renderWindows) {
    // Page 0 matches the windows that no page has bound.
    if (window->page.Get() != page) continue;
    platform::RecursiveLock viewports(window->viewportLock);
    for (const JEX_Viewport& viewport : window->viewports) {
      if (viewport.stationId.Get() == stationId) return true;
    }
  }
  return false;
}

bool JEX_Engine::WindowShowsStation(uint32_t clientWindow, uint32_t stationId) {
  platform::RecursiveLock hold(m_windowLock);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (window == nullptr) return false;
  platform::RecursiveLock viewports(window->viewportLock);
  for (const JEX_Viewport& viewport : window->viewports) {
    if (viewport.stationId.Get() == stationId) return true;
  }
  return false;
}

// Stations that must be kept when this page goes. If the page shows 1 and 2, another window shows
// 2 and 3, and records exist for 1 to 4, the result is 2, 3 and 4; only station 1 belongs to the
// page alone.
std::unordered_set<uint32_t> JEX_Engine::StationsUsedBeyondPage(uint64_t page) {
  platform::RecursiveLock hold(m_windowLock);
  std::unordered_set<uint32_t> used;
  std::unordered_set<uint32_t> pageShows;
  for (JEX_RenderWindow* window : m_renderWindows) {
    const bool own = window->page.Get() == page;
    platform::RecursiveLock viewports(window->viewportLock);
    for (const JEX_Viewport& viewport : window->viewports) (own ? pageShows : used).insert(viewport.stationId.Get());
  }
  // A station that has a record but isn't shown by the page counts as used, even if no window
  // shows it.
  for (const std::unique_ptr<StationRecord>& record : m_stations) {
    if (pageShows.count(record->stationId) == 0) used.insert(record->stationId);
  }
  return used;
}

// Unbinds the station from windows whose page is not in `pages` and returns how many viewports
// were set to station 0. The locks follow the order of CommitViewportChanges: window, station map,
// viewport.
size_t JEX_Engine::LeaveStationToPages(uint32_t stationId, const std::vector<uint64_t>& pages) {
  size_t cleared = 0;
  platform::RecursiveLock windows(m_windowLock);
  platform::RecursiveLock stations(m_stationMapLock);
  for (JEX_RenderWindow* window : m_renderWindows) {
    const uint64_t page = window->page.Get();
    // Windows without a page keep the station, whatever the list says.
    if (page == 0 || std::find(pages.begin(), pages.end(), page) != pages.end()) continue;
    platform::RecursiveLock viewports(window->viewportLock);
    for (JEX_Viewport& viewport : window->viewports) {
      if (viewport.stationId.Get() != stationId) continue;
      // Also drops the channel, and then the station's record, if this was the last viewport using
      // it.
      RemoveViewportFromStations(&viewport);
      viewport.stationId = 0;
      ++cleared;
    }
  }
  if (cleared != 0) {
    const auto listed = m_stationMap.find(stationId);
    if (listed != m_stationMap.end()) {
      // The same page test as above, so the map loses just the windows that were unbound. Removing
      // a list that became empty leaves the station looking like one without windows.
      std::erase_if(listed->second, [&](JEX_RenderWindow* window) {
        const uint64_t page = window->page.Get();
        return page != 0 && std::find(pages.begin(), pages.end(), page) == pages.end();
      });
      if (listed->second.empty()) m_stationMap.erase(listed);
    }
  }
  return cleared;
}

// Returns a copy, so a later commit cannot change the list while the caller walks it. A window
// that shows the station only in its second viewport is not in it, since the map goes by first
// viewports.
std::vector<JEX_RenderWindow*> JEX_Engine::WindowsOfStation(uint32_t stationId) {
  platform::RecursiveLock hold(m_stationMapLock);
  const auto found = m_stationMap.find(stationId);
  return found == m_stationMap.end() ? std::vector<JEX_RenderWindow*>() : found->second;
}

bool JEX_Engine::StartVideoCommit(uint32_t clientWindow) {
  bool expected = false;
  // Lets one commit run at a time. A call during a running commit is refused with false, not
  // queued, and its window is not remembered.
  if (!m_videoCommitBusy.compare_exchange_strong(expected, true)) return false;
  // The previous commit has cleared the busy flag, so joining it waits at most for its return.
  m_videoCommitThread.Join();
  // The window id is captured by value because the thread outlives this call. Clearing the flag is
  // the thread's last step, which keeps the join above short.
  const bool started = m_videoCommitThread.Start("VideoCommit", [this, clientWindow] {
    CommitVideoInputs(clientWindow);
    m_videoCommitBusy.store(false);
  });
  // Without a thread nobody else would clear the flag, and every later call would be refused.
  if (!started) m_videoCommitBusy.store(false);
  return started;
}
