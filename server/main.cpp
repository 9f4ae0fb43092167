// The engine program Pomly: registers or removes its component class, or serves it until the last client went.
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "core/data_directory.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "engine/graphics_factory.h"
#include "engine/log_window.h"
#include "engine/mouse_input.h"
#include "platform/clock.h"
#include "platform/com/class_objects.h"
#include "platform/com/module.h"
#include "platform/com/server_connection.h"
#include "platform/desktop.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/heap.h"
#include "platform/platform_log.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/serving_program.h"
#include "platform/surface.h"
#include "server/engine_server.h"
#include "server/fetch_lanes.h"

namespace {

using platform::HRESULT;

// How long the ended loop leaves the clients' last calls before the object goes.
constexpr uint32_t kAfterLoopMs = 1000;

// Every creation request, from any client, is answered with the one object. The factory holds the object's
// first reference; the module counts the clients' references through their connections.
class SingletonFactory final : public platform::IClassFactory {
 public:
  explicit SingletonFactory(pomly::server::JEXEngineServer* object) : m_object(object) {}
  HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    if (object == nullptr) return platform::E_POINTER;
    if (iid == platform::IID_IUnknown || iid == platform::IID_IClassFactory) {
      *object = static_cast<platform::IClassFactory*>(this);
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  // The factory lives on main's stack for the whole serving loop.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(platform::IUnknown* outer, platform::REFIID iid, void** object) override {
    if (outer != nullptr) return platform::CLASS_E_NOAGGREGATION;
    return m_object->QueryInterface(iid, object);
  }
  HRESULT LockServer(bool lock) override {
    if (lock) {
      platform::ComModule::Instance().Lock();
    } else {
      platform::ComModule::Instance().Unlock();
    }
    return platform::S_OK;
  }

 private:
  pomly::server::JEXEngineServer* m_object;
};

// "-word" or "/word", compared without regard to case.
bool IsWord(const char* argument, const char* word) {
  if (argument[0] != '-' && argument[0] != '/') return false;
  const std::string given(argument + 1);
  const std::string wanted(word);
  if (given.size() != wanted.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(given[i])) != std::tolower(static_cast<unsigned char>(wanted[i]))) {
      return false;
    }
  }
  return true;
}

pomly::server::EngineServerOptions ProgramOptions() {
  pomly::server::EngineServerOptions options;
  options.terminateOtherEngines = true;
  options.writeCrashDumps = true;
  // The render engine on the configured back-end with the media engine (null when VIDEO is off), wired to the
  // engine's media items.
  options.engine.makeFactory = MakeGraphicsFactory;
  // The log window the engine thread made gets its window and tray icon on this thread, and the icon goes first
  // at the end; the child windows pass keyboard and mouse input to the engine.
  options.createLogWindow = [] {
    if (JEX_LogWindow* logWindow = JEX_LogWindow::Instance()) logWindow->Create();
  };
  options.removeTrayIcon = [] {
    if (JEX_LogWindow* logWindow = JEX_LogWindow::Instance()) logWindow->Tray().RemoveIcon();
  };
  options.childWindowProc = RenderChildWindowProc;
  options.postToMainThread = [](std::function<void()> work) {
    return platform::ComModule::Instance().PostToMainThread(std::move(work));
  };
  return options;
}

HRESULT Serve() {
  // A peer or a log reader that went away fails the write that reached it; it never ends the engine.
  std::signal(SIGPIPE, SIG_IGN);
  // The platform layer's warnings go to the engine's main log file: the program has no console (its clients start
  // it with its standard streams on /dev/null).
  platform::SetPlatformLogSink(&LogPlatformLine);
  // On a display the icon, its menu and the boxes are shown; without one (servers, tests) nothing is opened.
  platform::RegisterIconFile(kEngineIcon, platform::ProgramDirectory() + "/pomly-engine.png");
  // Every window surface the engine draws keeps a descriptor (its lock), and every connection two: the default
  // soft limit (1,024) would run out with a few dozen clients of many windows, failing accepts, surfaces and logs.
  platform::RaiseOpenFileLimit();
  platform::gtk::StartDesktop();
  platform::ServingRegistration serving;
  // Without the registration other engines cannot end this one; serving goes on all the same.
  serving.Register("Pomly");
  // The viewport getters read under the engine's window-list and viewport locks: they are answered at once,
  // whatever the main thread is busy with. (GetFPS stays in line: clients use it to know that what they sent
  // before has run.) The high-resolution snapshot waits seconds, for its caller's commands and for the frame loop
  // to write the picture: it waits on its caller's connection thread, so that the main thread goes on serving
  // the others.
  platform::ServeMethodsOffMainThread(EngineServerInterface(), {"GetViewportLeft", "GetViewportTop", "GetViewportWidth",
                                                                "GetViewportHeight", "TakeHiresSnapshot"});
  auto* object = new pomly::server::JEXEngineServer(ProgramOptions());
  SingletonFactory factory(object);
  uint32_t cookie = 0;
  HRESULT hr = platform::CoRegisterClassObject(CLSID_JEXEngineServer, &factory, platform::CLSCTX_LOCAL_SERVER,
                                               platform::REGCLS_MULTIPLEUSE, &cookie);
  if (platform::FAILED(hr)) {
    object->Release();
    // Another engine serves the class already; its clients are served there.
    return hr == platform::CO_E_OBJISREG ? platform::S_OK : hr;
  }
  // The window surfaces an engine that was killed left behind go once this engine serves (one that lost the
  // start to another leaves them to that one).
  platform::RemoveDeadSurfaces();
  // So do the staging files of downloads that an ended engine left in the data directory. The engine marks the
  // folder first, so that one started later with the same folder (from another runtime folder) leaves its files.
  const std::string dataFolder = DataDirectoryReady() ? DataDirectory() : InitDataDirectory();
  const pomly::server::EngineFolderMark mark(dataFolder);
  pomly::server::RemoveStaleStagingFiles(dataFolder);
  platform::ComModule& module = platform::ComModule::Instance();
  module.SetClosingCallback([object](const std::vector<uint32_t>& handles) { object->OnConnectionClosed(handles); });
  hr = module.Serve() == 0 ? platform::S_OK : platform::E_UNEXPECTED;
  platform::CoRevokeClassObject(cookie);
  module.SetClosingCallback(nullptr);
  platform::SleepMs(kAfterLoopMs);
  object->Release();  // the last reference: the object cleans up on this thread
  platform::gtk::StopDesktop();
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  // llvmpipe, the software GL driver, rasterizes on worker threads and frees a finished frame's fence on the
  // drawing thread while its last worker may still be unlocking the fence's mutex; under load that late unlock
  // writes into freed heap and the engine aborts later in an unrelated free. Rasterizing on the drawing thread
  // leaves the driver no worker to race with. Set before any thread starts, so no getenv runs meanwhile; a value
  // the user set is kept. Hardware drivers ignore the variable.
  setenv("LP_NUM_THREADS", "0", 0);
  // The allocator's arenas are bounded before the first thread takes one, and freed heap is given back when
  // windows go (heap.h).
  platform::BoundHeap();
  platform::CoRegisterInterface(EngineServerInterface());
  for (int i = 1; i < argc; ++i) {
    if (IsWord(argv[i], "RegServer")) {
      return platform::RegisterComClass(EngineServerRegistration(platform::ProgramPath())) ? platform::S_OK
                                                                                            : platform::E_FAIL;
    }
    if (IsWord(argv[i], "UnregServer")) {
      return platform::UnregisterComClass(EngineServerRegistration(platform::ProgramPath())) ? platform::S_OK
                                                                                              : platform::E_FAIL;
    }
  }
  return Serve();
}
