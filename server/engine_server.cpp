// JEXEngineServer's life: creation, references, the first RegisterWindow's start-up, windows and their removal,
// the install archives, the station requests and the final cleanup.
#include "server/engine_server.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <utility>

#include "core/config.h"
#include "core/crc32.h"
#include "core/data_directory.h"
#include "core/device_caps_file.h"
#include "core/logger.h"
#include "core/numbers.h"
#include "engine/engine.h"
#include "engine/log_window.h"
#include "loader/object_manager.h"
#include "net/server_interface.h"
#include "net/socket_manager.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/process.h"
#include "platform/window.h"
#include "scene/kept_variables.h"
#include "server/command_quota.h"
#include "server/engine_server_values.h"

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;

namespace pomly::server {

namespace {

// What the program's version is written as in the log files' heads.
constexpr const char* kVersionText = "1.4.1.9";
// The style of the child windows: child, visible, and the class-specific bits the renderer's windows carry.
constexpr uint32_t kChildWindowStyle = platform::WS_CHILD | platform::WS_VISIBLE | 0xB;

// Render windows of closed connections removed in one turn of the main thread; the calls that came meanwhile are
// answered before the next slice. A slice waits for the window lock (for a window being drawn) and then takes some
// 0.1 ms a window. Measured with 512 windows of eight processes closing together (sanitizer build, a loaded
// machine): 16 slices, the longest 223 ms, most of it the wait for the lock (472 ms at a load average of 35 on
// eight cores).
constexpr size_t kWindowsPerDropSlice = 32;

uint32_t ClampWindowSide(uint32_t side) {
  return static_cast<uint32_t>(std::clamp<int64_t>(side, 1, kMaxWindowSide));
}

// Empties the three log files and writes their heads. Made 0600: they hold what the clients do.
void ResetLogFiles() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char head[128];
  const int length = std::snprintf(head, sizeof(head), "[%d:%d:%d]:[%d:%d:%d]\n\nVersion: %s\n", local.tm_mon + 1,
                                   local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                                   kVersionText);
  for (const char* name : {"pomly_log.log", "pomly_test.log", "pomly_socket.log"}) {
    platform::UniqueFile file(platform::FileOpen(DataDirectory() + name, platform::OpenMode::CreateWrite, 0600));
    if (file.Get() == platform::kNoFile) continue;
    if (length > 0) platform::FileWrite(file.Get(), head, static_cast<size_t>(length));
  }
}

// A line without arguments goes out as text, never read as a format.
void LogServer(uint32_t code, const char* format, auto... args) {
  JEX_Logger* logger = JEX_Logger::Instance();
  if (logger == nullptr) return;
  if constexpr (sizeof...(args) == 0) {
    logger->LogToFile("EngineServer", code, "%s", format);
  } else {
    logger->LogToFile("EngineServer", code, format, args...);
  }
}

}  // namespace

JEXEngineServer::JEXEngineServer(EngineServerOptions options) : m_options(std::move(options)) {}

JEXEngineServer::~JEXEngineServer() { FinalCleanup(); }

HRESULT JEXEngineServer::QueryInterface(platform::REFIID iid, void** object) {
  if (object == nullptr) return platform::E_POINTER;
  if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == IID_IJEXEngineServer) {
    *object = static_cast<IJEXEngineServer*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

uint32_t JEXEngineServer::AddRef() { return m_refs.Add(); }

uint32_t JEXEngineServer::Release() {
  const uint32_t left = m_refs.Drop();
  if (left == 0) delete this;
  return left;
}

JEX_Engine* JEXEngineServer::ReadyEngine() const {
  if (!m_control.ready.load(std::memory_order_acquire)) return nullptr;
  return m_control.engine.load(std::memory_order_acquire);
}

std::vector<uint32_t> JEXEngineServer::WindowStations(uint32_t hwnd) const {
  std::vector<uint32_t> stations;
  for (const auto& [connection, windows] : m_made) {
    const auto found = windows.find(hwnd);
    if (found != windows.end()) stations.insert(stations.end(), found->second.stations.begin(), found->second.stations.end());
  }
  return stations;
}

std::vector<uint32_t> JEXEngineServer::WindowPipes(uint32_t hwnd) const {
  if (!m_controller) return {};
  return m_controller->Pipeline().PipeNumbersOfWindow(hwnd);
}

// ---- Start-up ----

bool JEXEngineServer::StartEngine() {
  if (m_options.terminateOtherEngines) _KillProcess(static_cast<uint32_t>(platform::CurrentProcessId()));
  m_control.options = m_options.engine;
  m_control.writeCrashDumps = m_options.writeCrashDumps;
  m_engineThreadEnded.store(false);
  const bool started = m_engineThread.Start("EngineThread", [this] {
    try {
      EngineThread::Run(m_control);
    } catch (const std::exception& e) {
      LogServer(300, "EngineThread ended: %s", e.what());
    } catch (...) {
      LogServer(300, "EngineThread ended by an unknown exception");
    }
    m_engineThreadEnded.store(true, std::memory_order_release);
  });
  if (!started) return false;
  // An engine thread that ends before it is ready would leave the wait polling for ever.
  while (!m_control.ready.load(std::memory_order_acquire)) {
    if (m_engineThreadEnded.load(std::memory_order_acquire)) {
      m_engineThread.Join();
      delete m_control.engine.exchange(nullptr);
      return false;
    }
    platform::SleepMs(1);
  }
  JEX_Engine* engine = m_control.engine.load(std::memory_order_acquire);
  ResetLogFiles();
  // What was logged before the engine made the data directory (the desktop's start) follows the heads.
  WriteKeptLogLines();
  if (m_options.createLogWindow) m_options.createLogWindow();
  if (m_options.createSocketManager) {
    m_socketManager = std::make_unique<JEX_SocketManager>();
    if (const JEX_Config* config = JEX_Config::Instance()) m_socketManager->SetTimeoutMs(config->NetworkTimeoutNow());
  }
  m_controller = std::make_unique<JEXController>(engine, m_options.controller);
  m_console = std::make_unique<DeveloperConsole>(*m_controller, m_options.console);
  m_controller->SetReplayHook([console = m_console.get()](uint32_t intervalMs, const std::string& fileName,
                                                          std::optional<uint32_t> repeat) {
    console->StartReplay(intervalMs, fileName, repeat);
  });
  if (const JEX_Config* config = JEX_Config::Instance(); config != nullptr && config->devMode) m_console->Open();
  m_stationWorker = std::make_unique<StationRequestWorker>(*m_controller);
  return true;
}

// ---- Windows ----

HRESULT JEXEngineServer::RegisterWindow(uint32_t hwnd, uint32_t width, uint32_t height, uint8_t mode) {
  // 0 is no window, and 1 is the snapshot window's handle: neither may name a client.
  if (hwnd == 0 || hwnd == kSnapshotClientWindow) return S_FALSE;
  if (!m_engineThread.Running()) {
    if (!StartEngine()) return S_FALSE;
  }
  if (ReadyEngine() == nullptr) return S_FALSE;
  // Windows of closed connections under this handle that still wait for their slice go first, as if their slice
  // had come: until then the handle would find one of them, not the window made here.
  DropWaitingWindowsOf(hwnd);
  const HRESULT hr = CreateClientWindow(hwnd, width, height, mode);
  if (hr != S_OK) return hr;
  ++m_registrations[hwnd];
  // The window is the caller's: what is told to the caller's page alone goes to it, and its events are the
  // caller's to read.
  MadeByCaller(hwnd).registered = true;
  // From now on the handle is the station of its window's pages alone: another page's viewports set to it while
  // no page had registered it show it no more, and another page's log-ins to a service whose id is the handle
  // (made before, as a URL with any id is easily found) end.
  if (CurrentCaller().connection != 0) {
    std::vector<uint64_t> pages;
    std::vector<uint64_t> loggedIn;
    for (const auto& [connection, windows] : m_made) {
      const auto found = windows.find(hwnd);
      if (connection != 0 && found != windows.end() && found->second.registered) pages.push_back(connection);
    }
    for (const auto& [connection, windows] : m_made) {
      if (connection == 0 || std::find(pages.begin(), pages.end(), connection) != pages.end()) continue;
      for (const auto& [window, made] : windows) {
        if (std::find(made.stations.begin(), made.stations.end(), hwnd) == made.stations.end()) continue;
        loggedIn.push_back(connection);
        break;
      }
    }
    for (const uint64_t connection : loggedIn) EndLogins(connection, hwnd);
    ReadyEngine()->LeaveStationToPages(hwnd, pages);
  }
  ImportInstallArchives();
  return S_OK;
}

HRESULT JEXEngineServer::CreateClientWindow(uint32_t hwnd, uint32_t width, uint32_t height, uint8_t mode) {
  JEX_Engine* engine = ReadyEngine();
  const int32_t tick = static_cast<int32_t>(platform::TickCount());
  // One class serves every child window of the run: a class per window would use up the class atoms of a
  // long-lived engine and leave later clients without a child window.
  if (m_childClass.empty()) {
    platform::WNDCLASSEX windowClass;
    windowClass.style = platform::CS_VREDRAW | platform::CS_HREDRAW | platform::CS_DBLCLKS;
    windowClass.lpfnWndProc =
        m_options.childWindowProc != nullptr ? m_options.childWindowProc : platform::DefWindowProc;
    windowClass.lpszClassName = "JEX_CHILD_WINDOW_CLASS" + std::to_string(tick);
    windowClass.hbrBackground = platform::GetStockObject(platform::WHITE_BRUSH);
    platform::WNDCLASSEX existing;
    if (platform::RegisterClassEx(windowClass) != 0 ||
        platform::GetClassInfoEx(windowClass.lpszClassName, &existing)) {
      m_childClass = windowClass.lpszClassName;
    }
  }
  const uint32_t w = ClampWindowSide(width);
  const uint32_t h = ClampWindowSide(height);
  // Every window is drawn whole in every frame: its pixels are bounded, and so are all windows' together.
  uint64_t granted = 0;
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  if (!PixelsFit(engine->WindowPixelsRefusal(CurrentCaller().connection, pixels, nullptr, &granted), hwnd)) {
    return platform::E_OUTOFMEMORY;
  }
  // With more connections holding windows than the bound has full-HD windows for, it is drawn at its share.
  uint16_t drawnW = static_cast<uint16_t>(w);
  uint16_t drawnH = static_cast<uint16_t>(h);
  if (granted < pixels) {
    FitToPixelBound(drawnW, drawnH, granted);
    LogServer(300, "Window[0x%X] is drawn at %u x %u of its %u x %u: the pixels the engine draws are shared among "
              "the connections holding windows", hwnd, static_cast<uint32_t>(drawnW), static_cast<uint32_t>(drawnH),
              w, h);
  }
  // A child window that cannot be made is no failure: the render window then has none.
  const platform::HWND child =
      platform::CreateWindowEx(0, m_childClass, "JEX_CHILD_WINDOW" + std::to_string(tick),
                               kChildWindowStyle, 0, 0, drawnW, drawnH, hwnd);
  JEX_RenderWindow* window = engine->CreateRenderWindow(hwnd, child, drawnW, drawnH, mode, false);
  if (window == nullptr) {
    if (child != 0) platform::DestroyWindow(child);
    return S_FALSE;
  }
  // The scene scripts its pointer events run are the caller's page's.
  const Caller caller = CurrentCaller();
  window->page = caller.connection;
  window->pageProcess = caller.process;
  KeptVariablesPageProcess(caller.connection, caller.process);
  return S_OK;
}

HRESULT JEXEngineServer::UnregisterWindow(uint32_t hwnd) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_OK;
  m_removals.JoinFinished();
  const double start = SecondsNow();
  // What the caller made on the window goes with its registration; another connection's registration of the
  // same handle keeps what that one made, until the last registration of the handle goes.
  ReleaseMade(CurrentCaller().connection, hwnd, [&] { engine->RemoveRenderWindow(hwnd); });
  if (LetGoOfRegistration(hwnd)) ReleaseWindow(hwnd);
  LogServer(1, "Unregister window[0x%X] in %f ms", hwnd, (SecondsNow() - start) * 1000.0);
  return S_OK;
}

void JEXEngineServer::OnConnectionClosed(const std::vector<uint32_t>& handles) {
  if (ReadyEngine() == nullptr) return;
  // One entry per registration the closed connection still held: registrations another connection made of the
  // same handle are that connection's. Nobody waits for the windows of a client that went: what the connection made
  // on them goes now, the render windows in slices, with the calls of the other clients answered between them.
  const uint64_t connection = CurrentCaller().connection;
  for (uint32_t hwnd : handles) {
    ReleaseMade(connection, hwnd);
    m_dropping.push_back(hwnd);
  }
  // What it made on windows it held no registration of (its own windows that it never registered, or registered
  // through another connection) goes with it too: nothing it queued outlives it.
  if (connection != 0) {
    ForgetCommandRefusals(connection);
    if (const std::string line = m_snapshotRefusals.Ended(connection); !line.empty()) {
      LogServer(300, "%s", line.c_str());
    }
    // Its profile entries stay in the profiles, charged from now on to the holder of every page gone, whose oldest
    // past its share go; a burst of refusals ends here. Its variables on channels go the same way.
    size_t droppedEntries = 0;
    if (JEX_Engine* engine = ReadyEngine()) {
      platform::RecursiveLock hold(engine->GetWindowLock());
      droppedEntries = StationProfilesPageGone(connection);
      engine->VariablesPageGone(connection);
    } else {
      StationProfiles().Forget(connection);
    }
    if (droppedEntries != 0) LogProfileEntriesDropped(droppedEntries, "of pages gone, past their share");
    if (m_stationWorker) m_stationWorker->ForgetRefusals(connection);
    Pipeline().DropOwnerCommandsEverywhere(connection);
    // No load of the page will take its imports now: their registrations and the records kept for them go.
    if (JexObjectManager* objects = JexObjectManager::Instance()) objects->ClientGone(connection);
    const auto made = m_made.find(connection);
    if (made != m_made.end()) {
      std::vector<uint32_t> windows;
      for (const auto& [hwnd, what] : made->second) windows.push_back(hwnd);
      for (uint32_t hwnd : windows) ReleaseMade(connection, hwnd);
    }
  }
  // The windows wait for a slice queued behind the calls already waiting, so that the windows of connections
  // closing together go in a few holds of the engine's window lock, not one each.
  if (!m_dropQueued && !m_dropping.empty()) QueueDropSlice();
}

void JEXEngineServer::QueueDropSlice() {
  if (m_options.postToMainThread) {
    m_dropQueued = m_options.postToMainThread([this, alive = std::weak_ptr<bool>(m_alive)] {
      if (!alive.lock()) return;
      m_dropQueued = false;
      DropWindowsSlice();
      // The next slice waits behind the calls that came meanwhile.
      if (!m_dropping.empty()) QueueDropSlice();
    });
  }
  // Without a queue, or when it takes nothing more, the windows go now.
  if (!m_dropQueued) {
    while (!m_dropping.empty()) DropWindowsSlice();
  }
}

void JEXEngineServer::DropWindowsSlice() {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    m_dropping.clear();
    return;
  }
  // A bind of a handle may have taken the slice's windows already (see DropWaitingWindowsOf).
  if (m_dropping.empty()) return;
  m_removals.JoinFinished();
  const double start = SecondsNow();
  const size_t count = std::min(m_dropping.size(), kWindowsPerDropSlice);
  const std::vector<uint32_t> slice(m_dropping.begin(), m_dropping.begin() + static_cast<ptrdiff_t>(count));
  m_dropping.erase(m_dropping.begin(), m_dropping.begin() + static_cast<ptrdiff_t>(count));
  DropWindows(*engine, slice);
  LogServer(1, "Windows of closed connections: %u removed in %.1f ms, %u left", static_cast<uint32_t>(count),
            (SecondsNow() - start) * 1000.0, static_cast<uint32_t>(m_dropping.size()));
}

void JEXEngineServer::DropWaitingWindowsOf(uint32_t hwnd) {
  const auto waiting = std::count(m_dropping.begin(), m_dropping.end(), hwnd);
  if (waiting == 0) return;
  std::erase(m_dropping, hwnd);
  DropWindows(*ReadyEngine(), std::vector<uint32_t>(static_cast<size_t>(waiting), hwnd));
}

void JEXEngineServer::DropWindows(JEX_Engine& engine, const std::vector<uint32_t>& handles) {
  engine.DropRenderWindows(handles);
  for (uint32_t hwnd : handles) {
    if (LetGoOfRegistration(hwnd)) ReleaseWindow(hwnd);
  }
}

JEXEngineServer::MadeOnWindow& JEXEngineServer::MadeByCaller(uint32_t hwnd) {
  return m_made[CurrentCaller().connection][hwnd];
}

std::vector<uint32_t> JEXEngineServer::CallerWindows() const {
  std::vector<uint32_t> windows;
  const auto made = m_made.find(CurrentCaller().connection);
  if (made == m_made.end()) return windows;
  for (const auto& [hwnd, what] : made->second) {
    if (what.registered) windows.push_back(hwnd);
  }
  return windows;
}

bool JEXEngineServer::StationIsAnotherPagesWindow(uint32_t station) const {
  const uint64_t caller = CurrentCaller().connection;
  if (caller == 0) return false;
  bool others = false;
  for (const auto& [connection, windows] : m_made) {
    if (connection == 0) continue;
    const auto found = windows.find(station);
    if (found == windows.end() || !found->second.registered) continue;
    if (connection == caller) return false;
    others = true;
  }
  return others;
}

bool JEXEngineServer::CallerMayNameStation(uint32_t station, bool throughViewport) const {
  const uint64_t caller = CurrentCaller().connection;
  if (caller == 0) return true;
  if (StationIsAnotherPagesWindow(station)) return false;
  bool heldByOthers = false;
  for (const auto& [connection, windows] : m_made) {
    for (const auto& [hwnd, made] : windows) {
      if (std::find(made.stations.begin(), made.stations.end(), station) == made.stations.end()) continue;
      if (connection == caller) return true;
      heldByOthers = true;
    }
  }
  if (heldByOthers) return false;
  if (!throughViewport) return true;
  JEX_Engine* engine = ReadyEngine();
  return engine != nullptr && engine->PageShowsStation(caller, station);
}

bool JEXEngineServer::CallerMayNamePlayable(JEX_Engine& engine, uint32_t instanceId) const {
  const uint64_t caller = CurrentCaller().connection;
  return caller == 0 || engine.PageMayNamePlayable(caller, instanceId);
}

size_t JEXEngineServer::LoginsHeldBy(uint64_t connection) const {
  const auto found = m_made.find(connection);
  if (found == m_made.end()) return 0;
  size_t held = 0;
  for (const auto& [hwnd, what] : found->second) held += what.stations.size();
  return held;
}

size_t JEXEngineServer::LoginsHeld() const {
  size_t held = 0;
  for (const auto& [connection, windows] : m_made) {
    for (const auto& [hwnd, what] : windows) held += what.stations.size();
  }
  return held;
}

void JEXEngineServer::ReleaseStations(const std::vector<uint32_t>& stations) {
  for (uint32_t station : stations) {
    std::shared_ptr<StationEntry> entry = m_controller->FindStation(station);
    if (!entry || entry->UseCount().fetch_sub(1) > 1) continue;
    RetireStation(std::move(entry), station);
  }
}

void JEXEngineServer::ReleaseMade(uint64_t connection, uint32_t hwnd, const std::function<void()>& removeWindow) {
  MadeOnWindow made;
  const auto byConnection = m_made.find(connection);
  if (byConnection != m_made.end()) {
    const auto found = byConnection->second.find(hwnd);
    if (found != byConnection->second.end()) {
      made = std::move(found->second);
      byConnection->second.erase(found);
      if (byConnection->second.empty()) m_made.erase(byConnection);
    }
  }
  if (!made.stations.empty()) PublishLogins();
  ReleaseStations(made.stations);
  if (removeWindow) removeWindow();
  Pipeline().DropOwnerCommandsOnWindow(hwnd, connection);
}

void JEXEngineServer::ReleaseWindow(uint32_t hwnd) {
  for (auto byConnection = m_made.begin(); byConnection != m_made.end();) {
    const auto found = byConnection->second.find(hwnd);
    if (found != byConnection->second.end()) {
      ReleaseStations(found->second.stations);
      byConnection->second.erase(found);
    }
    byConnection = byConnection->second.empty() ? m_made.erase(byConnection) : std::next(byConnection);
  }
  PublishLogins();
  Pipeline().ClearWindowPipes(hwnd);
}

void JEXEngineServer::PublishLogins() {
  JEX_Engine* engine = m_control.engine.load(std::memory_order_acquire);
  if (engine == nullptr) return;
  std::map<uint32_t, std::set<uint64_t>> pagesByStation;
  for (const auto& [connection, windows] : m_made) {
    for (const auto& [hwnd, what] : windows) {
      for (uint32_t station : what.stations) pagesByStation[station].insert(connection);
    }
  }
  engine->SetStationLogins(std::move(pagesByStation));
}

bool JEXEngineServer::PixelsFit(const std::string& refusal, uint32_t hwnd) {
  // The first refusal of a burst is logged, and its end with the count.
  if (!refusal.empty()) {
    if (m_refusedPixels++ == 0) {
      LogServer(300, "A window of window[0x%X] is refused its size: %s; windows are refused until they fit", hwnd,
                refusal.c_str());
    }
    return false;
  }
  if (m_refusedPixels != 0) {
    LogServer(300, "Windows fit the bounds of pixels again; %u were refused", std::exchange(m_refusedPixels, 0));
  }
  return true;
}

bool JEXEngineServer::LetGoOfRegistration(uint32_t hwnd) {
  const auto found = m_registrations.find(hwnd);
  if (found == m_registrations.end()) return true;
  if (--found->second != 0) return false;
  m_registrations.erase(found);
  return true;
}

HRESULT JEXEngineServer::QueueOnPipe(uint32_t hwnd, uint32_t pipeNumber, int32_t type, const CommandArgs& args) {
  bool refused = false;
  SubmitCommand(Pipeline(), PipeKey::Client(hwnd, pipeNumber), type, args, &refused);
  return refused ? S_FALSE : S_OK;
}

void JEXEngineServer::ImportInstallArchives() {
  const JEX_Config* config = JEX_Config::Instance();
  if (config == nullptr || config->path.empty()) return;
  std::string folder = config->path;
  if (folder.back() != '/') folder += '/';
  folder += "Archive";
  // The engine's own work, though a client's call starts it: on the engine's pipe, counted against no client.
  const ScopedCaller engine(Caller{});
  for (const std::string& name : platform::FindFilesWithSuffix(folder, ".jea")) {
    const std::string target = DataDirectory() + name;
    // A move that fails still queues the import: the file may be there from an earlier start.
    platform::RenameFile(folder + "/" + name, target);
    SubmitImportCommand(Pipeline(), 0, "file://" + target, 0, 0, 0);
  }
}

// ---- Station requests ----

bool JEXEngineServer::QueueStationRequest(StationRequest request) {
  return !m_stationWorker || m_stationWorker->Queue(std::move(request));
}

// ---- Client texts ----

namespace {

// Texts refused since the last one that fitted: the first of such a burst, and its end with the count, are logged.
std::atomic<uint32_t> g_refusedTexts{0};

}  // namespace

bool TextsFit(std::initializer_list<ClientText> texts) {
  for (const ClientText& text : texts) {
    const size_t length = text.text == nullptr ? 0 : platform::SysStringLen(text.text);
    if (length <= text.limit) continue;
    if (g_refusedTexts.fetch_add(1) == 0) {
      LogServer(300, "A client's %s of %zu characters is longer than %zu: its call is refused, as are texts past "
                "their bounds after it", text.what, length, text.limit);
    }
    return false;
  }
  if (g_refusedTexts.load(std::memory_order_relaxed) != 0) {
    if (const uint32_t burst = g_refusedTexts.exchange(0)) {
      LogServer(300, "Client texts fit their bounds again; %u were refused", burst);
    }
  }
  return true;
}

std::string JEXEngineServer::ReadDeviceCaps() {
  if (m_options.readDeviceCaps) return m_options.readDeviceCaps();
  std::string text;
  ReadDeviceCapabilities(text);
  return text;
}

// ---- The end ----

void JEXEngineServer::FinalCleanup() {
  if (m_cleanedUp) return;
  m_cleanedUp = true;
  if (m_options.removeTrayIcon && m_engineThread.Running()) m_options.removeTrayIcon();
  m_control.running.store(false);
  SetEngineAlive(false);
  // A log-in retrying on the worker would hold the join for a minute: every client is told to give up first.
  if (m_controller) {
    for (uint32_t station : m_controller->StationIds()) {
      if (std::shared_ptr<StationEntry> entry = m_controller->FindStation(station)) {
        entry->Use([](JEX_IServerInterface& client) { client.Abort(); });
      }
    }
  }
  if (m_stationWorker) m_stationWorker->Stop();
  m_stationWorker.reset();
  m_removals.JoinAll();
  if (m_control.engine.load() != nullptr) {
    // The console's threads feed the controller: they end before it goes.
    if (m_controller) m_controller->SetReplayHook(nullptr);
    m_console.reset();
    m_controller.reset();
    m_socketManager.reset();
    m_control.exit.store(true);
    m_engineThread.Join();
    delete m_control.engine.exchange(nullptr);
  }
  DeleteCachedSceneFiles();
}

void DeleteCachedSceneFiles() {
  // By absolute path in the data directory, whatever the current directory has become meanwhile.
  const std::string folder = DataDirectory();
  if (folder.empty()) return;
  for (const char* suffix : {".jex", ".zip", ".idx", ".jea"}) {
    for (const std::string& name : platform::FindFilesWithSuffix(folder, suffix)) platform::DeleteFile(folder + name);
  }
}

}  // namespace pomly::server
