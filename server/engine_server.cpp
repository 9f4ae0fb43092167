// JEXEngineServer's life: creation, references, the first RegisterWindow's start-up, windows and their removal,
// the install archives, the station requests and the final cleanup.
#include "server/engine_server.h"

#include <algorithm>
#include <ctime>

#include "core/config.h"
#include "core/crc32.h"
#include "core/data_directory.h"
#include "core/device_caps_file.h"
#include "core/logger.h"
#include "core/numbers.h"
#include "engine/engine.h"
#include "engine/log_window.h"
#include "net/server_interface.h"
#include "net/socket_manager.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/process.h"
#include "platform/window.h"

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;

namespace pomly::server {

namespace {

// What the program's version is written as in the log files' heads.
constexpr const char* kVersionText = "1.4.1.9";
// The style of the child windows: child, visible, and the class-specific bits the renderer's windows carry.
constexpr uint32_t kChildWindowStyle = platform::WS_CHILD | platform::WS_VISIBLE | 0xB;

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
  const auto found = m_windowStations.find(hwnd);
  return found == m_windowStations.end() ? std::vector<uint32_t>() : found->second;
}

std::vector<uint32_t> JEXEngineServer::WindowPipes(uint32_t hwnd) const {
  const auto found = m_windowPipes.find(hwnd);
  return found == m_windowPipes.end() ? std::vector<uint32_t>() : found->second;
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
  const HRESULT hr = CreateClientWindow(hwnd, width, height, mode);
  if (hr != S_OK) return hr;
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
  // A child window that cannot be made is no failure: the render window then has none.
  const platform::HWND child =
      platform::CreateWindowEx(0, m_childClass, "JEX_CHILD_WINDOW" + std::to_string(tick),
                               kChildWindowStyle, 0, 0, static_cast<int>(w), static_cast<int>(h), hwnd);
  JEX_RenderWindow* window = engine->CreateRenderWindow(hwnd, child, w, h, mode, false);
  if (window == nullptr) {
    if (child != 0) platform::DestroyWindow(child);
    return S_FALSE;
  }
  return S_OK;
}

HRESULT JEXEngineServer::UnregisterWindow(uint32_t hwnd) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_OK;
  m_removals.JoinFinished();
  const double start = SecondsNow();
  const auto stations = m_windowStations.find(hwnd);
  if (stations != m_windowStations.end()) {
    for (uint32_t station : stations->second) {
      std::shared_ptr<StationEntry> entry = m_controller->FindStation(station);
      if (!entry || entry->UseCount().fetch_sub(1) > 1) continue;
      entry->UseCount().store(0);
      // Unlisted here, on the main thread where log-ins list stations: a log-in after this makes a new entry, and
      // the removal can reach no other entry than this one.
      m_controller->TakeStation(station);
      m_stationWorker->DropRequestsFor(station);
      // The removal waits for a request in progress on the entry's lock; the client's call must not wait for it.
      m_removals.Start(std::move(entry), station);
    }
    m_windowStations.erase(stations);
  }
  engine->RemoveRenderWindow(hwnd);
  const auto pipes = m_windowPipes.find(hwnd);
  if (pipes != m_windowPipes.end()) {
    for (uint32_t pipe : pipes->second) m_controller->ClearCommandPipeline(MakePipeId(hwnd, pipe));
    m_windowPipes.erase(pipes);
  }
  LogServer(1, "Unregister window[0x%X] in %f ms", hwnd, (SecondsNow() - start) * 1000.0);
  return S_OK;
}

void JEXEngineServer::OnConnectionClosed(const std::vector<uint32_t>& handles) {
  // One entry per registration the closed connection still held: registrations another connection made of the
  // same handle are that connection's.
  for (uint32_t hwnd : handles) UnregisterWindow(hwnd);
}

void JEXEngineServer::RememberWindowPipe(uint32_t hwnd, uint32_t pipeNumber) {
  std::vector<uint32_t>& pipes = m_windowPipes[hwnd];
  if (std::find(pipes.begin(), pipes.end(), pipeNumber) == pipes.end()) pipes.push_back(pipeNumber);
}

HRESULT JEXEngineServer::QueueOnPipe(uint32_t hwnd, uint32_t pipeNumber, int32_t type, const CommandArgs& args) {
  RememberWindowPipe(hwnd, pipeNumber);
  SubmitCommand(Pipeline(), MakePipeId(hwnd, pipeNumber), type, args);
  return S_OK;
}

void JEXEngineServer::ImportInstallArchives() {
  const JEX_Config* config = JEX_Config::Instance();
  if (config == nullptr || config->path.empty()) return;
  std::string folder = config->path;
  if (folder.back() != '/') folder += '/';
  folder += "Archive";
  for (const std::string& name : platform::FindFilesWithSuffix(folder, ".jea")) {
    const std::string target = DataDirectory() + name;
    // A move that fails still queues the import: the file may be there from an earlier start.
    platform::RenameFile(folder + "/" + name, target);
    SubmitImportCommand(Pipeline(), 0, "file://" + target, 0, 0, 0);
  }
}

// ---- Station requests ----

void JEXEngineServer::QueueStationRequest(StationRequest request) {
  if (m_stationWorker) m_stationWorker->Queue(std::move(request));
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
