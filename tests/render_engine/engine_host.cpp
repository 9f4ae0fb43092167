// EngineHost: engine start with the program's factory, the client and drawing windows, scene import, take-in and
// start, frames, and reading the drawn picture back.
#include "tests/render_engine/engine_host.h"

#include <GL/glew.h>

#include <chrono>
#include <thread>

#include "core/config.h"
#include "core/text_convert.h"
#include "engine/graphics_factory.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "render/api/graphics.h"
#include "render/api/render_engine.h"
#include "scene/director_names.h"
#include "scene/scene_instance.h"

namespace pomly_test {

namespace {

constexpr const char* kClientClass = "EngineHostClient";
constexpr const char* kChildClass = "EngineHostView";
// Where the scene is registered and shown: the plug-in's station and channel, and the ids it gives the scene.
constexpr uint32_t kStation = 1;
constexpr uint32_t kChannel = 1;
constexpr uint32_t kExternalId = 0xDE30;
// Play imports the scene under kExternalId and builds an instance known as kInstanceId; the
// take-in then names the instance by the second id alone.
constexpr uint32_t kInstanceId = 0xDE31;

}  // namespace

// Really sleeps but leaves `seconds` as it is: only Frame moves the engine's time.
void HostClock::SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

EngineHost::EngineHost(const EngineHostOptions& options) : m_options(options) {
  // The engine reads its settings when it is made.
  RegistryWriteDword("USEDIRECTX", options.direct3d ? 1 : 0);
  // The engine gets a pointer to a member of this host, so the destructor deletes the engine in
  // its body, before the members go. The options must be filled in before Init reads them.
  m_control.options.clock = &m_clock;
  m_control.options.makeFactory = MakeGraphicsFactory;
  EngineThread::Init(m_control);

  platform::WNDCLASSEX client;
  client.lpfnWndProc = platform::DefWindowProc;
  client.lpszClassName = kClientClass;
  platform::RegisterClassEx(client);
  platform::WNDCLASSEX child;
  child.lpfnWndProc = platform::DefWindowProc;
  child.lpszClassName = kChildClass;
  platform::RegisterClassEx(child);
  m_client = platform::CreateWindowEx(0, kClientClass, "engine host", 0, 0, 0, options.width, options.height, 0);
  m_child = platform::CreateWindowEx(0, kChildClass, "view", platform::WS_CHILD, 0, 0, options.width,
                                     options.height, m_client);
  if (m_client == 0 || m_child == 0) {
    m_error = "cannot make the windows";
    return;
  }

  JEX_Engine& engine = Engine();
  // The viewport is only asked for once the render window exists, since both are keyed by the
  // client window.
  if (engine.CreateRenderWindow(m_client, m_child, options.width, options.height, 0, false) == nullptr ||
      !engine.CreateViewports(m_client, 1)) {
    m_error = "the engine refused the window";
    return;
  }
  {
    // The lock covers finding the viewport and writing its fields, and is released at the end of
    // the block, before the commit. The station and channel must be the ones Play passes to
    // ExecuteTakeIn.
    platform::RecursiveLock windows(engine.GetWindowLock());
    JEX_Viewport* viewport = engine.FindViewport(m_client, 0);
    viewport->stationId = kStation;
    viewport->channelId = kChannel;
  }
  if (!engine.CommitViewportChanges(nullptr)) m_error = "the engine refused the viewport";
}

EngineHost::~EngineHost() {
  JEX_Engine* engine = m_control.engine.load();
  if (engine != nullptr) {
    // The loop has stopped: the shut-down destroys the window and releases the scene on this thread.
    engine->OnLoopStopped();
    engine->Shutdown();
    // The exchange empties the control's pointer before the engine's destructor runs, so it never
    // points at a half-destroyed engine.
    delete m_control.engine.exchange(nullptr);
  }
  // The windows go after the engine, which drew into the child, and the child goes before its
  // parent.
  if (m_child != 0) platform::DestroyWindow(m_child);
  if (m_client != 0) platform::DestroyWindow(m_client);
  SetEngineAlive(false);
}

bool EngineHost::Play(const std::string& sceneFile) {
  JexObjectManager* manager = JexObjectManager::Instance();
  if (manager == nullptr ||
      ImportSceneFile(*manager, Utf8ToWide(sceneFile), kStation, kExternalId) != kImportDone) {
    m_error = "cannot import " + sceneFile;
    return false;
  }
  JEX_Engine& engine = Engine();
  const std::shared_ptr<JEX_IPlayableObject> instance =
      engine.LoadSceneInstance(kStation, kExternalId, kInstanceId, m_clock.Milliseconds());
  if (!instance) {
    m_error = "cannot build the scene of " + sceneFile;
    return false;
  }
  // ExecuteTakeIn receives only the instance's id, so the instance has to be registered first.
  engine.AddPlayable(instance);
  if (!engine.ExecuteTakeIn(kInstanceId, kStation, kChannel, 0)) {
    m_error = "the take-in was refused";
    return false;
  }
  const std::shared_ptr<JEX_ISceneInstance> scene = QuerySceneInstance(instance);
  // Held while the directors start, as the playable collection's lock guards the instances in it.
  platform::RecursiveLock hold(engine.GetPlayables().GetLock());
  if (scene) scene->StartDirector(kAllDirectorsName);
  return true;
}

void EngineHost::Frame(double step) {
  // The clock moves before the tick, so the frame is drawn at the new time. From the starting 1.0
  // s, a step of 1/60 gives 1.01667 s, which Milliseconds() cuts to 1016; a step of 0 draws the
  // same moment again.
  m_clock.seconds += step;
  EngineTick(Engine());
  // Asked again after each frame until there is an answer: glGetString gives null while no OpenGL
  // context is current, and the name then stays empty.
  if (m_renderer.empty()) {
    // The drawing context stays current on this thread after the frame.
    if (const GLubyte* name = glGetString(GL_RENDERER)) m_renderer = reinterpret_cast<const char*>(name);
  }
}

bool EngineHost::ReadPicture(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) const {
  platform::SurfaceReader reader;
  return reader.Open(m_child) && reader.ReadFrame(pixels, width, height, nullptr);
}

// A missing render engine or graphics object also counts as "gl"; "d3d" needs a graphics object
// that says so.
std::string EngineHost::BackEnd() {
  JEX_IRenderEngine* renderEngine = Engine().GetRenderEngine();
  JEX_IGraphics* graphics = renderEngine != nullptr ? renderEngine->GetGraphics() : nullptr;
  return graphics != nullptr && graphics->IsDirect3D(0) != 0 ? "d3d" : "gl";
}

}  // namespace pomly_test
