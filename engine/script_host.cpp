// The engine as the script engine's host: what the "pomly_" functions reach.
#include "engine/script_host.h"

#include "engine/engine.h"

// Answers the script functions' requests by turning each into a call on the engine or a read of
// its state. Finding who shows a scene walks windows, viewports and layers under the window lock
// and then each window's viewport lock. The list comes back by value, so callers loop over it
// after the walk has let both go. Sets, posts and collector messages pass straight on to the
// engine.
std::vector<JEX_IScriptHost::Layer> JEX_Engine::LayersShowing(const std::shared_ptr<JEX_IPlayableObject>& playable) {
  std::vector<JEX_IScriptHost::Layer> layers;
  if (!playable) return layers;
  platform::RecursiveLock windows(m_windowLock);
  for (JEX_RenderWindow* window : m_renderWindows) {
    platform::RecursiveLock viewports(window->viewportLock);
    for (const JEX_Viewport& viewport : window->viewports) {
      for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
        // Compares identity, so a scene in two layers of one viewport gives two equal entries;
        // pomly_setVariable drops such repeats, pomly_callHostScript posts once for each.
        if (viewport.GetLayerInstance(layer) != playable) continue;
        layers.push_back({window->clientWindow, viewport.stationId, viewport.channelId});
      }
    }
  }
  return layers;
}

std::vector<JEX_IScriptHost::Layer> EngineScriptHost::LayersShowing(
    const std::shared_ptr<JEX_IPlayableObject>& playable) {
  return m_engine.LayersShowing(playable);
}

void EngineScriptHost::SetVariable(uint32_t stationId, uint32_t channelId, const std::string& name,
                                   const std::string& value) {
  m_engine.SetVariable(stationId, channelId, name, value);
}

std::string EngineScriptHost::GetChannelVariable(uint32_t stationId, uint32_t channelId, const std::string& name) {
  // The record and the iterator point into the engine's own data, so the lock stays held until the
  // text is copied into the result.
  platform::RecursiveLock hold(m_engine.GetWindowLock());
  const ChannelRecord* channel = m_engine.FindInstanceByStationAndChannel(stationId, channelId);
  if (channel == nullptr) return std::string();
  const auto found = channel->variables.find(name);
  return found == channel->variables.end() ? std::string() : found->second;
}

void EngineScriptHost::PostMouseMessage(uint32_t clientWindow, uint32_t message, const std::string& pickedName) {
  m_engine.PostMouseMessage(clientWindow, message, &pickedName);
}

void EngineScriptHost::PostMouseMessageAt(uint32_t clientWindow, uint32_t message, const std::string& pickedName,
                                          uint32_t keyState, uint32_t lParam) {
  m_engine.PostMouseMessage(clientWindow, message, keyState, lParam, &pickedName);
}

void EngineScriptHost::PostUserScript(uint32_t clientWindow, const std::string& function,
                                      const std::string& argument, const std::string& pickedName) {
  m_engine.PostUserScript(clientWindow, function, argument, &pickedName);
}

void EngineScriptHost::SendCollectorMessage(const std::string& urls, const std::string& message,
                                            const std::vector<uint32_t>& senderWindows, uint64_t sender,
                                            uint64_t process) {
  m_engine.SendCollectorMessage(urls, message, senderWindows, sender, process);
}

// Never null here, so each director or scene-variable call locks the playable collection itself.
std::recursive_mutex* EngineScriptHost::PlayableLock() { return &m_engine.GetPlayables().GetLock(); }
