// JEXEngineServer: the engine program's one component object, its life cycle, windows, pipes and stations.
// The 126 methods of IJEXEngineServer are spread over engine_server_*.cpp by subject.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_thread.h"
#include "interfaces/engine_server.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "server/command_builders.h"
#include "server/developer_console.h"
#include "server/jex_controller.h"
#include "server/station_requests.h"

class JEX_SocketManager;

namespace pomly::server {

// What the object is built with. The program leaves most of it at its defaults; tests replace the parts they
// watch.
struct EngineServerOptions {
  // How EngineThread builds the engine.
  JEX_EngineOptions engine;
  // How the command controller is made once the engine is ready.
  JEXControllerOptions controller;
  // Makes the session client of a station (observer, space-separated service URLs); empty: JEXServerInterface.
  std::function<std::unique_ptr<JEX_IServerInterface>(ICmdObserver*, const std::string&)> makeStationClient;
  // Reads the device-capability text for GetDeviceCap and log-ins; empty: "devicecap.xml" of the data directory.
  std::function<std::string()> readDeviceCaps;
  // Process services of the main thread, each optional: the log window with the tray icon (made by the first
  // RegisterWindow) and the tray icon's removal (by FinalCleanup).
  std::function<void()> createLogWindow;
  std::function<void()> removeTrayIcon;
  // Where the developer console listens (SetConsoleActive, DEVMODE).
  DeveloperConsoleOptions console;
  // Window procedure of the child windows the engine draws into; null: the default procedure.
  platform::WNDPROC childWindowProc = nullptr;
  // The program ends every other engine of this user and machine root before it starts its own.
  bool terminateOtherEngines = false;
  // The program writes a dump when it crashes (the engine thread installs the handler first).
  bool writeCrashDumps = false;
  // The program makes the network's socket manager; tests that need no network leave it out.
  bool createSocketManager = true;
  // Longest wait of TakeHiresSnapshot for its picture to be written.
  uint32_t snapshotWaitMs = 10000;
};

// The client handle the off-screen snapshot window is registered under.
inline constexpr uint32_t kSnapshotClientWindow = 1;

class JEXEngineServer final : public JEXEngineServerDispatch {
 public:
  explicit JEXEngineServer(EngineServerOptions options = {});

  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override;
  // The last release runs FinalCleanup and deletes the object.
  uint32_t Release() override;

#define POMLY_ENGINE_SERVER_DECLARE(dispid, name, help, mark, ...) \
  platform::HRESULT name(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__)) override;
  JEX_ENGINE_SERVER_METHODS(POMLY_ENGINE_SERVER_DECLARE)
#undef POMLY_ENGINE_SERVER_DECLARE

  // Shut-down of everything the first RegisterWindow started, in order; on the main thread. Runs once.
  void FinalCleanup();
  // A client connection went: one UnregisterWindow per entry, an entry for each registration it still held.
  void OnConnectionClosed(const std::vector<uint32_t>& handles);

  // The engine once it is ready (release/acquire with the engine thread), else null.
  JEX_Engine* ReadyEngine() const;
  JEXController* Controller() const { return m_controller.get(); }
  DeveloperConsole* Console() const { return m_console.get(); }
  StationRequestWorker* StationWorker() const { return m_stationWorker.get(); }
  // Copies for tests and dumps.
  std::vector<uint32_t> WindowStations(uint32_t hwnd) const;
  std::vector<uint32_t> WindowPipes(uint32_t hwnd) const;
  size_t RemovalThreadCount() const { return m_removals.Count(); }

 private:
  ~JEXEngineServer();

  // The first RegisterWindow: engine thread, ready wait, log files, log window, socket manager, controller.
  bool StartEngine();
  platform::HRESULT CreateClientWindow(uint32_t hwnd, uint32_t width, uint32_t height, uint8_t mode);
  void ImportInstallArchives();
  void RememberWindowPipe(uint32_t hwnd, uint32_t pipeNumber);
  // Records the pipe and queues the command on it; S_OK whether or not the builder took it.
  platform::HRESULT QueueOnPipe(uint32_t hwnd, uint32_t pipeNumber, int32_t type, const CommandArgs& args);
  CommandPipeline& Pipeline() { return m_controller->Pipeline(); }
  void QueueStationRequest(StationRequest request);
  std::string ReadDeviceCaps();
  platform::HRESULT SetDisplayIndicator(uint32_t hwnd, uint32_t flag, bool downloading);

  EngineServerOptions m_options;
  platform::RefCount m_refs;
  bool m_cleanedUp = false;

  // Main thread only.
  std::map<uint32_t, std::vector<uint32_t>> m_windowStations;
  std::map<uint32_t, std::vector<uint32_t>> m_windowPipes;
  std::string m_deviceCaps;
  // The class of the child windows, registered by the first window that needs it.
  std::string m_childClass;

  EngineThreadControl m_control;
  platform::Thread m_engineThread;
  std::atomic<bool> m_engineThreadEnded{false};
  std::unique_ptr<JEX_SocketManager> m_socketManager;
  std::unique_ptr<JEXController> m_controller;
  std::unique_ptr<DeveloperConsole> m_console;
  std::unique_ptr<StationRequestWorker> m_stationWorker;
  StationRemovals m_removals;
};

// Deletes the cached scene files ("*.jex", "*.zip", "*.idx", "*.jea") of the data directory.
void DeleteCachedSceneFiles();

}  // namespace pomly::server
