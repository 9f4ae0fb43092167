// DemoHost: class registration, binding the engine program, the host's window, the scene's Import, Load,
// SceneTakeIn and Start calls, and the pictures read from the engine's drawing window.
#include "tools/demo/demo_host.h"

#include <chrono>
#include <fstream>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/text_convert.h"
#include "interfaces/engine_messages.h"
#include "interfaces/engine_server.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "platform/x11/x11_display.h"

namespace pomly_demo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWindowClass = "PomlyDemoHost";
// The plug-in's command pipe, the station and channel the viewport shows, and the layer the scene goes into.
constexpr uint32_t kPipe = 1;
constexpr uint32_t kStation = 1;
constexpr uint32_t kChannel = 1;
constexpr uint32_t kLayer = 0;
// How long the engine may take to start, to make its window, to show the scene or to draw the next frame (a
// sanitizer build of the engine on a loaded machine is slow), and to end after the last release.
constexpr auto kEngineWait = std::chrono::seconds(60);
constexpr uint32_t kStartWaitMs = 60000;
constexpr uint32_t kEndWaitMs = 30000;
// The engine's own log, in the data folder host and engine share.
constexpr const char* kEngineLog = "pomly_log.log";
constexpr const char* kOpenGlLabel = "Graphics card renderer : ";
constexpr const char* kDirect3DLabel = "Graphics card Description  : ";

std::string Hex(platform::HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

// A BSTR for the length of one call.
class Text {
 public:
  explicit Text(const std::string& utf8) : m_text(Utf8ToBstr(utf8)) {}
  ~Text() { platform::SysFreeString(m_text); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  operator platform::BSTR() const { return m_text; }

 private:
  platform::BSTR m_text;
};

}  // namespace

DemoHost::DemoHost(const DemoHostOptions& options) : m_options(options) {
  // The engine reads its settings when it starts; host and engine share the machine root, and with it the data
  // folder where the engine logs what it draws with.
  RegistryWriteDword("USEDIRECTX", options.direct3d ? 1 : 0);
  InitDataDirectory();
  platform::CoRegisterInterface(EngineServerInterface());
  if (!RegisterEngineClass()) return;

  platform::CLSID clsid;
  platform::HRESULT hr = platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid);
  if (platform::SUCCEEDED(hr)) {
    platform::SetServerStartTimeoutMs(kStartWaitMs);
    hr = platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                                    reinterpret_cast<void**>(&m_engine));
  }
  if (platform::FAILED(hr) || m_engine == nullptr) {
    m_engine = nullptr;
    m_error = "cannot start the engine program (" + Hex(hr) + ")";
    return;
  }

  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = &DemoHost::Procedure;
  windowClass.lpszClassName = kWindowClass;
  platform::RegisterClassEx(windowClass);
  m_window = platform::CreateWindowEx(0, kWindowClass, "Pomly demo", platform::WS_VISIBLE, 0, 0, options.width,
                                      options.height, 0);
  if (m_window == 0) {
    m_error = "cannot make the window";
    return;
  }
  platform::SetWindowLongPtr(m_window, platform::GWLP_USERDATA, reinterpret_cast<platform::LONG_PTR>(this));
  if (options.nativeWindow && platform::x11::CreateNativeWindow(m_window, 0, 0, "Pomly demo") == 0) {
    m_error = "cannot open a window on the display";
    return;
  }

  const uint32_t w = static_cast<uint32_t>(options.width), h = static_cast<uint32_t>(options.height);
  hr = m_engine->RegisterWindow(m_window, w, h, 0);
  if (hr != platform::S_OK) {
    m_error = "the engine refused the window (" + Hex(hr) + ")";
    return;
  }
  m_registered = true;
  if (m_engine->CreateViewport(m_window, 1) != platform::S_OK ||
      m_engine->SetViewportStationAndChannel(m_window, 0, kStation, kChannel) != platform::S_OK ||
      m_engine->CommitViewportChanges(m_window) != platform::S_OK) {
    m_error = "the engine refused the viewport";
    return;
  }
  WaitForDrawingWindow();
}

DemoHost::~DemoHost() {
  if (m_engine != nullptr) {
    if (m_registered) m_engine->UnregisterWindow(m_window);
    m_engine->Release();
    m_engine = nullptr;
  }
  if (m_window != 0) {
    if (m_options.nativeWindow) platform::x11::UnbindWindow(m_window);
    platform::DestroyWindow(m_window);
  }
  // The program ends by itself once its last client has gone; a run's files stay whole only when it has.
  for (platform::ProcessId pid : platform::TakeStartedServers()) {
    int code = 0;
    if (platform::WaitProcess(pid, kEndWaitMs, &code) != platform::WaitResult::Exited) {
      platform::KillProcess(pid);
      platform::WaitProcess(pid, kEndWaitMs, &code);
    }
  }
}

bool DemoHost::RegisterEngineClass() {
  // What an installation does once: the class written under the shared machine root, served by the program.
  if (m_options.engineProgram.empty() || !platform::FileExists(m_options.engineProgram) ||
      !platform::RegisterComClass(EngineServerRegistration(m_options.engineProgram))) {
    m_error = "cannot register the engine program " + m_options.engineProgram;
    return false;
  }
  return true;
}

platform::LRESULT DemoHost::Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                      platform::LPARAM lParam) {
  auto* self = reinterpret_cast<DemoHost*>(platform::GetWindowLongPtr(hwnd, platform::GWLP_USERDATA));
  if (self == nullptr) return platform::DefWindowProc(hwnd, message, wParam, lParam);
  if (message == platform::WM_PARENTNOTIFY && platform::LOWORD(wParam) == platform::WM_CREATE) {
    self->m_drawing = static_cast<platform::HWND>(lParam);
    return 0;
  }
  if (message == platform::WM_CLOSE) {
    // The viewer's window closed on the desktop: the run stops.
    self->m_closed = true;
    return 0;
  }
  if (const EngineMessageInfo* info = FindEngineMessage(message)) {
    // The engine holds back its next queued message until this one is taken.
    if (info->delivery == EngineDelivery::Queued && self->m_engine != nullptr) {
      self->m_engine->UnlockCallbackEvent(hwnd);
    }
    return 0;
  }
  return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

void DemoHost::PumpMessages() {
  platform::MSG msg;
  while (platform::PeekMessage(&msg, 0, 0, 0, platform::PM_REMOVE)) platform::DispatchMessage(&msg);
}

bool DemoHost::WaitForDrawingWindow() {
  const auto end = Clock::now() + kEngineWait;
  while (m_drawing == 0 && Clock::now() < end) {
    PumpMessages();
    if (m_drawing == 0) platform::SleepMs(2);
  }
  if (m_drawing == 0) m_error = "the engine made no drawing window";
  return m_drawing != 0;
}

bool DemoHost::ReadNewest(Picture* picture) {
  platform::SurfaceReader reader;
  return reader.Open(m_drawing) &&
         reader.ReadFrame(&picture->pixels, &picture->width, &picture->height, &picture->frame);
}

bool DemoHost::Play(const std::string& sceneFile, Picture* first) {
  if (!Ready()) return false;
  // The window's first frame makes the renderer's objects; the scene comes after it, so that its first pictures,
  // which the engine draws whole, carry its own one-time costs only.
  const auto drawnBy = Clock::now() + kEngineWait;
  while (NewestFrame() == 0) {
    if (Clock::now() >= drawnBy) {
      m_error = "the engine drew no frame";
      return false;
    }
    PumpMessages();
    platform::SleepMs(5);
  }
  uint32_t sceneId = 0, instance = 0;
  const std::string url = "file://" + sceneFile;
  if (m_engine->Import(m_window, kPipe, kStation, Text(url), &sceneId) != platform::S_OK ||
      m_engine->Load(m_window, kPipe, kStation, sceneId, Text("demo"), &instance) != platform::S_OK ||
      m_engine->SceneTakeIn(m_window, kPipe, kStation, kChannel, kLayer, instance) != platform::S_OK) {
    m_error = "the engine refused the scene " + url;
    return false;
  }
  // The calls run in order on the pipe; the scene is shown once the viewport's layer holds the instance.
  const auto end = Clock::now() + kEngineWait;
  uint32_t shown = 0;
  while (shown != instance) {
    if (Clock::now() >= end) {
      m_error = "the scene " + url + " was not shown";
      return false;
    }
    PumpMessages();
    platform::SleepMs(5);
    m_engine->GetInstanceIDByViewport(m_window, 0, kLayer, &shown);
  }
  m_instance = instance;
  // A frame begun before the take-in may still be drawn without it: the picture must come after the next one,
  // counted from the newest frame presented (the surface's own count, which a reader contending with the writer
  // still has, not a copy of the picture that may fail).
  return NextPicture(NewestFrame() + 1, first);
}

uint64_t DemoHost::NewestFrame() {
  // No surface yet: the engine has presented nothing to the window.
  platform::SurfaceReader reader;
  return reader.Open(m_drawing) ? reader.NewestFrame() : 0;
}

bool DemoHost::Start(const std::string& director) {
  if (m_engine->StartDirector(m_window, kPipe, m_instance, Text(director)) != platform::S_OK) {
    m_error = "the engine refused to start " + director;
    return false;
  }
  return true;
}

bool DemoHost::RunEnded(const std::string& director) {
  float now = 0.0f, end = 0.0f;
  return m_engine->GetDirectorEndTime(m_instance, Text(director), &end) == platform::S_OK &&
         m_engine->GetDirectorCurrentTime(m_instance, Text(director), &now) == platform::S_OK && now >= end;
}

bool DemoHost::NextPicture(uint64_t after, Picture* picture) {
  const auto end = Clock::now() + kEngineWait;
  for (;;) {
    PumpMessages();
    if (m_closed) {
      m_error = "the window was closed";
      return false;
    }
    if (ReadNewest(picture) && picture->frame > after) break;
    if (Clock::now() >= end) {
      m_error = "the engine drew no frame after frame " + std::to_string(after);
      return false;
    }
    platform::SleepMs(2);
  }
  if (m_options.nativeWindow) {
    platform::PresentWindowSurface(m_window, picture->pixels.data(), picture->width, picture->height,
                                   static_cast<size_t>(picture->width) * sizeof(uint32_t));
  }
  return true;
}

std::string DemoHost::LoggedRenderer(const char* label) const {
  std::ifstream log(DataDirectory() + kEngineLog);
  std::string line, found;
  while (std::getline(log, line)) {
    const size_t at = line.find(label);
    if (at == std::string::npos) continue;
    found = line.substr(at + std::char_traits<char>::length(label));
    // "... [label : renderer]" with the line's end.
    while (!found.empty() && (found.back() == '\r' || found.back() == ' ' || found.back() == ']')) found.pop_back();
  }
  return found;
}

std::string DemoHost::BackEnd() const {
  if (!LoggedRenderer(kDirect3DLabel).empty()) return "d3d";
  return LoggedRenderer(kOpenGlLabel).empty() ? "unknown" : "gl";
}

std::string DemoHost::Renderer() const {
  const std::string direct3d = LoggedRenderer(kDirect3DLabel);
  const std::string renderer = direct3d.empty() ? LoggedRenderer(kOpenGlLabel) : direct3d;
  return renderer.empty() ? "unknown" : renderer;
}

}  // namespace pomly_demo
