// The engine as the script engine's host: what the "pomly_" functions reach.
#pragma once

#include "engine/script_engine.h"

// Adapts the engine to the interface the script functions call, so that they depend on that
// interface alone. It keeps nothing but the engine reference and leaves EnterEngine, LeaveEngine
// and ClaimStopReport at their defaults, so a run is always let in.
class JEX_Engine;

class EngineScriptHost final : public JEX_IScriptHost {
 public:
  explicit EngineScriptHost(JEX_Engine& engine) : m_engine(engine) {}

  std::vector<Layer> LayersShowing(const std::shared_ptr<JEX_IPlayableObject>& playable) override;
  void SetVariable(uint32_t stationId, uint32_t channelId, const std::string& name,
                   const std::string& value) override;
  std::string GetChannelVariable(uint32_t stationId, uint32_t channelId, const std::string& name) override;
  void PostMouseMessage(uint32_t clientWindow, uint32_t message, const std::string& pickedName) override;
  // Without this override the base version would drop keyState and lParam.
  void PostMouseMessageAt(uint32_t clientWindow, uint32_t message, const std::string& pickedName, uint32_t keyState,
                          uint32_t lParam) override;
  void PostUserScript(uint32_t clientWindow, const std::string& function, const std::string& argument,
                      const std::string& pickedName) override;
  void SendCollectorMessage(const std::string& urls, const std::string& message,
                            const std::vector<uint32_t>& senderWindows, uint64_t sender, uint64_t process) override;
  std::recursive_mutex* PlayableLock() override;

 private:
  // Not owned: the engine must outlive this host.
  JEX_Engine& m_engine;
};
