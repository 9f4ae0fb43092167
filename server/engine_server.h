// JEXEngineServer: the engine program's one component object, its life cycle, windows, pipes and stations.
// The 126 methods of IJEXEngineServer are spread over engine_server_*.cpp by subject.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/engine_thread.h"
#include "interfaces/engine_server.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "server/command_builders.h"
#include "server/developer_console.h"
#include "server/jex_controller.h"
#include "server/refusal_bursts.h"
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
  // Queues work for the main thread behind what waits there already (the clients' calls); false when it takes
  // none. Empty: work the main thread would do in slices runs whole.
  std::function<bool(std::function<void()>)> postToMainThread;
};

// The client handle the off-screen snapshot window is registered under.
inline constexpr uint32_t kSnapshotClientWindow = 1;
// The largest high-resolution snapshot, in pixels (2048 x 2048, or any other shape of as many pixels). The frame
// loop makes, draws, reads back and writes the picture in one frame, holding the window list that many of the
// clients' calls need, and its surfaces and copies cost the engine about 20 bytes a pixel meanwhile: at this
// bound about 80 MiB, and the frame took 1.0 to 1.3 s in the release build on a machine busy two to three times
// over. Larger ones are refused.
inline constexpr uint64_t kMaxSnapshotPixels = 2048u * 2048u;
// How many ids made from a load's text and a counter are tried before the last one is taken as it is.
inline constexpr uint32_t kMaxInstanceIdTries = 64;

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
  // A client connection went (its closing runs as that connection's call): what it made on windows goes now, and
  // a render window for each entry, an entry for each registration it still held, in slices between other calls.
  void OnConnectionClosed(const std::vector<uint32_t>& handles);

  // The engine once it is ready (release/acquire with the engine thread), else null.
  JEX_Engine* ReadyEngine() const;
  JEXController* Controller() const { return m_controller.get(); }
  DeveloperConsole* Console() const { return m_console.get(); }
  StationRequestWorker* StationWorker() const { return m_stationWorker.get(); }
  // Copies for tests and dumps: the log-ins every connection made on the window, in the order of the
  // connections; the numbers of the window's pipes that have bookkeeping now.
  std::vector<uint32_t> WindowStations(uint32_t hwnd) const;
  std::vector<uint32_t> WindowPipes(uint32_t hwnd) const;
  size_t RemovalThreadCount() const { return m_removals.Count(); }
  bool StationRemovalRuns(uint32_t station) const { return m_removals.Removing(station); }

 private:
  ~JEXEngineServer();

  // The first RegisterWindow: engine thread, ready wait, log files, log window, socket manager, controller.
  bool StartEngine();
  platform::HRESULT CreateClientWindow(uint32_t hwnd, uint32_t width, uint32_t height, uint8_t mode);
  void ImportInstallArchives();
  // Queues the command on the window's pipe: S_OK when it was queued or the builder found a required text
  // missing, S_FALSE when it was refused for a bound (a text too long, the client's share or the engine's, the
  // client's pipes).
  platform::HRESULT QueueOnPipe(uint32_t hwnd, uint32_t pipeNumber, int32_t type, const CommandArgs& args);

  // What one client connection made on one window handle: its registration (the entry) and its log-ins (station
  // ids, a log-in twice listed twice). Connection 0 stands for calls made without a client. The pipes it queued
  // on are the pipeline's to know.
  struct MadeOnWindow {
    std::vector<uint32_t> stations;
    bool registered = false;  // the connection registered the window (a log-in names a window it need not own)
  };
  MadeOnWindow& MadeByCaller(uint32_t hwnd);
  // The windows the calling connection registered: a page reads the texts of these windows' events alone (a call
  // naming a window another connection registered is refused before it gets here).
  std::vector<uint32_t> CallerWindows() const;
  // Whether the calling connection may name the station: it holds a log-in of it, or no connection does and
  // (with `throughViewport`) a viewport of one of its windows is set to it; never another page's window handle. A
  // station another page logged in to is that page's (and every page's that logged in to it too). What is read of
  // a station (its profile, variables, instances) takes the viewport; loads and commands into a station nobody
  // logged in to are taken as before, a page's own name for its scenes. Calls made without a client name any.
  bool CallerMayNameStation(uint32_t station, bool throughViewport = true) const;
  // Whether the station is a window handle another connection registered and the calling one did not: a window's
  // handle, a page's name for its start scene, is the station of the connections that registered the window, and
  // to every other one it is an unknown station its viewports may not show. Calls made without a client, and
  // windows registered without one, keep the shared name.
  bool StationIsAnotherPagesWindow(uint32_t station) const;
  // A station id for a log-in to `urls` whose own id is held (see StationIdHeld): derived from the text, neither 0
  // nor kNoId, no held one and no registered window's.
  uint32_t UnusedStationId(const std::string& urls, const std::unordered_set<uint32_t>& usedBeyond);
  // Whether a log-in by the calling connection may not take the id as a new station: a station is listed under it
  // or is being removed (its client may still report), or what the engine keeps of a station under it (viewports,
  // channels, profile) is used by more than the calling page (`usedBeyond`, see
  // JEX_Engine::StationsUsedBeyondPage).
  bool StationIdHeld(uint32_t station, const std::unordered_set<uint32_t>& usedBeyond);
  // Takes out the station whose last log-in ended: unlisted and its client's reports dropped at once, its
  // requests dropped, its profile cleared, and its client closed on a removal thread.
  void RetireStation(std::shared_ptr<StationEntry> entry, uint32_t station);
  // Ends the connection's log-ins of the station, on every window it logged in on; the station goes with the last
  // (out of the map at once, closed on a removal thread).
  void EndLogins(uint64_t connection, uint32_t stationId);
  // Whether the calling connection may name the playable by its id (see JEX_Engine::PageMayNamePlayable).
  bool CallerMayNamePlayable(JEX_Engine& engine, uint32_t instanceId) const;
  // The id a page's load of (text, station, scene) gets: the text's own, unless a playable the caller may not name
  // holds it (see the definition).
  uint32_t UnheldInstanceId(JEX_Engine& engine, const std::string& instanceText, uint32_t station,
                            uint32_t sceneId) const;
  bool HeldByAnother(JEX_Engine& engine, uint32_t instanceId, uint32_t station) const;
  // Log-ins the connection holds, over all windows; log-ins all connections hold.
  size_t LoginsHeldBy(uint64_t connection) const;
  size_t LoginsHeld() const;
  // Lowers the use count of each station once; a station whose count reaches 0 is removed on a thread of its own.
  void ReleaseStations(const std::vector<uint32_t>& stations);
  // Drops what the connection made on the window (its stations and its commands, see
  // CommandPipeline::DropOwnerCommandsOnWindow); `removeWindow` runs between the two.
  void ReleaseMade(uint64_t connection, uint32_t hwnd, const std::function<void()>& removeWindow = nullptr);
  // The window is gone: what any connection made on it goes, its pipes cleared whole.
  void ReleaseWindow(uint32_t hwnd);
  // One registration of the handle goes; true when none is left (or there was none).
  bool LetGoOfRegistration(uint32_t hwnd);
  // True for an empty refusal; else logs the first refusal of a burst of windows refused their pixels (main thread).
  bool PixelsFit(const std::string& refusal, uint32_t hwnd);
  // Removes the next slice of the windows of closed connections (main thread).
  void DropWindowsSlice();
  // Removes now the windows of closed connections under the handle that wait for their slice (main thread).
  void DropWaitingWindowsOf(uint32_t hwnd);
  // The render window of each handle goes with one registration of it, and the handle's state with its last.
  void DropWindows(JEX_Engine& engine, const std::vector<uint32_t>& handles);
  // Queues the slices, one at a time, behind the calls that wait on the main thread; without a queue they run now.
  void QueueDropSlice();
  CommandPipeline& Pipeline() { return m_controller->Pipeline(); }
  // False when the request was refused (the client holds its full share of waiting requests).
  bool QueueStationRequest(StationRequest request);
  std::string ReadDeviceCaps();
  platform::HRESULT SetDisplayIndicator(uint32_t hwnd, uint32_t flag, bool downloading);

  EngineServerOptions m_options;
  platform::RefCount m_refs;
  // A high-resolution snapshot is being taken (it runs on its caller's connection thread).
  std::atomic<bool> m_snapshotRunning{false};
  // When the next snapshot may begin (steady clock ticks): the last one's time in the frame loop after its end.
  std::atomic<int64_t> m_snapshotResumeAt{0};
  // Refused high-resolution snapshots, logged by bursts of each connection.
  RefusalBursts m_snapshotRefusals{"high-resolution snapshots"};
  bool m_cleanedUp = false;

  // Hands the engine the pages logged in to each station, whose windows hear that station's events (main thread).
  void PublishLogins();
  // Main thread only. What each connection made, by connection and then by window handle.
  std::map<uint64_t, std::map<uint32_t, MadeOnWindow>> m_made;
  // Main thread only. The registrations each handle has now (RegisterWindow, matched by UnregisterWindow).
  std::map<uint32_t, uint32_t> m_registrations;
  // Main thread only. Registrations of closed connections whose render windows wait for their slice, a handle for
  // each; whether the next slice is queued for the main thread.
  std::deque<uint32_t> m_dropping;
  bool m_dropQueued = false;
  // Lives as long as the object: a queued slice that finds it gone does nothing.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  uint32_t m_refusedLogins = 0;  // main thread only: the current burst of log-ins refused for a connection's bound
  uint32_t m_refusedPixels = 0;  // main thread only: the current burst of windows refused their pixels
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
