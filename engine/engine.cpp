// JEX_Engine: construction, graphics start, shut-down, the decoder-facing interface and the process's engine.
#include "engine/engine.h"
#include "net/collector_cipher.h"
#include "net/collector_controller.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/chunk_reader.h"
#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "core/numbers.h"
#include "engine/null_graphics.h"
#include "engine/script_host.h"
#include "loader/object_manager.h"
#include "media/dav/dav_decoder_plugin.h"
#include "media/media_engine.h"
#include "render/api/render_engine.h"
#include "scene/director_triggers.h"
#include "scene/media_engine.h"
#include "scene/scene_instance.h"
#include "text/font_cache.h"
#include "text/glyph_raster.h"
#include "text/text_container.h"

namespace {

// Set by the constructor, cleared by the destructor; nothing else makes an engine.
std::atomic<JEX_Engine*> g_engine{nullptr};

// Scene scripts run on half the machine's cores, at most 4 threads and at least 2, so that one page's busy run never
// holds every other page's event: the other cores stay for the main thread, the frames and the servers. A runaway
// on each thread at once keeps that many cores busy for at most a time limit and its grace.
ScriptRunnerLimits ScriptThreadsForThisMachine() {
  ScriptRunnerLimits limits;
  limits.threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
  return limits;
}

}  // namespace

JEX_Engine* JEX_Engine::GetInstance() { return g_engine.load(); }

JEX_Engine::JEX_Engine(JEX_EngineOptions options)
    : m_options(std::move(options)),
      m_clock(m_options.clock != nullptr ? m_options.clock : &PlatformEngineClock()),
      m_windows(m_options.windows != nullptr ? m_options.windows : &PlatformWindowSystem()),
      m_mailboxes{EventMailbox("The variable-change row"),  EventMailbox("The user-script row"),
                  EventMailbox("The error row"),            EventMailbox("The interactivity row"),
                  EventMailbox("The server-command row"),   EventMailbox("The publish row"),
                  EventMailbox("The decoder-metadata row"), EventMailbox("The timeline-trigger row")},
      m_playlistRequests(std::make_shared<JEX_PlaylistRequestQueue>()) {
  // Everything below writes into the data directory, so it must be current first.
  InitDataDirectory();
  g_engine.store(this);

  m_fontCache = std::make_unique<FontCache>();
  m_glyphRasterBuffer = CreateGlyphRasterBuffer();
  m_logger = std::make_unique<JEX_Logger>();
  m_config = std::make_unique<JEX_Config>();
  m_chunkReader = std::make_unique<JEX_ChunkReader>();
  m_cacheStore = std::make_unique<CacheManager>(std::string(), m_options.cacheLimits);
  m_cacheStore->Open();
  m_objectManager = std::make_unique<JexObjectManager>();
  m_progressBar = m_config->progressBar;
  m_scriptHost = std::make_unique<EngineScriptHost>(*this);
  m_scripts = std::make_unique<ScriptRunner>(*m_scriptHost, ScriptThreadsForThisMachine());
  m_pointer = std::make_unique<PointerThread>([this](const JEX_PointerEvent& event) { HandlePointerEvent(event); });
  if (!m_pointer->Start()) Log("Engine", "The pointer thread did not start: pointer events are dropped.");

  m_variableChangePending.store(false);

  SetEngineServices(this);
  SetErrorEventSink(this);
}

JEX_Engine::~JEX_Engine() {
  // Shutdown normally ran on the engine thread; an engine destroyed without it still leaves no thread behind.
  Shutdown();
  {
    std::lock_guard<std::mutex> hold(m_collectorLock);
    m_collector.reset();
  }
  SetErrorEventSink(nullptr);
  SetEngineServices(nullptr);
  m_pointer.reset();
  m_scripts.reset();
  m_scriptHost.reset();
  m_objectManager.reset();
  m_cacheStore.reset();
  m_fontCache.reset();
  m_glyphRasterBuffer.reset();
  m_chunkReader.reset();
  m_config.reset();
  m_logger.reset();
  g_engine.store(nullptr);
  m_externalImages.clear();
  m_stationMap.clear();
  m_playables.Clear();
}

void JEX_Engine::StartGraphics() {
  if (!m_factory) {
    m_factory = m_options.makeFactory ? m_options.makeFactory() : nullptr;
    if (!m_factory) m_factory = std::make_unique<JEX_FactoryNULL>();
    SetFactory(m_factory.get());
  }
  m_renderEngine = m_factory->CreateRenderEngine(*this);
  m_mediaEngine = m_factory->CreateMediaEngine(this);
  if (!m_renderEngine) m_renderEngine = std::make_unique<JEX_RenderEngineNULL>();
  if (!m_mediaEngine) m_mediaEngine = std::make_shared<JEX_MediaEngineNULL>();
  // The media engine hands decoders this engine and its metadata comes back here.
  // ".dav" and ".qel" clips fall back to the built-in DAV decoder when decoder module A is missing.
  if (auto* media = dynamic_cast<JEX_MediaEngine*>(m_mediaEngine.get())) {
    media->SetHost(this);
    media->SetBuiltinDecoderFactory(MakeDavDecoderPlugin);
  }
  m_renderEngine->Initialize();
  // Texts dropped on any thread hand their characters' device objects to the render engine's release queue.
  JEX_IRenderEngine* renderEngine = m_renderEngine.get();
  SetTextReleaseHook([renderEngine](const std::shared_ptr<JEX_Base>& node) { renderEngine->ReleaseNode(node); });
  m_mediaEngine->Init();
  m_graphicsReady.store(true);
}

void JEX_Engine::Shutdown() {
  // First, holding no lock: the pointer thread and a script thread may be waiting for one, and neither touches the
  // engine after this. The pointer thread goes first, as it hands jobs to the script thread.
  if (m_pointer) m_pointer->Stop();
  if (m_scripts) m_scripts->Stop();
  {
    std::lock_guard<std::mutex> hold(m_postThreadStartLock);
    m_graphicsReady.store(false);
  }
  m_postMouseThread.Join();
  m_videoCommitThread.Join();

  // Windows whose clients never unregistered, or whose removal the stopped loop never carried out.
  DestroyAllWindows();

  {
    std::lock_guard<std::mutex> hold(m_externalImageLock);
    m_externalImages.clear();
  }
  {
    platform::RecursiveLock hold(m_playables.GetLock());
    std::vector<std::shared_ptr<JEX_Scene>> scenes;
    for (const std::shared_ptr<JEX_IPlayableObject>& playable : m_playables.Snapshot()) {
      playable->CollectScenes(scenes);
    }
    for (const std::shared_ptr<JEX_Scene>& scene : scenes) ReleaseScene(scene);
  }
  m_playables.Clear();
  PendingTimelineTriggers().Clear();

  const bool hadGraphics = m_renderEngine != nullptr || m_mediaEngine != nullptr || m_factory != nullptr;
  if (m_renderEngine) {
    SetTextReleaseHook(nullptr);
    m_renderEngine->Shutdown();
    m_renderEngine.reset();
  }
  if (m_mediaEngine) {
    m_mediaEngine->Shutdown();
    if (auto* media = dynamic_cast<JEX_MediaEngine*>(m_mediaEngine.get())) media->SetHost(nullptr);
    m_mediaEngine.reset();
  }
  if (m_factory) {
    SetFactory(nullptr);
    m_factory.reset();
  }
  if (hadGraphics) Log("Engine", "Shutdown!.");
}

void JEX_Engine::OnLoopStopped() {
  m_graphicsReady.store(false);
  {
    std::lock_guard<std::mutex> hold(m_postLock);
    m_outstanding.clear();
    m_missedWindows.clear();
    m_dropLogged.clear();
    m_missedPages.clear();
    m_missedProcesses.clear();
    m_readPages.clear();
    m_postedPages.clear();
    m_pageServed.clear();
    m_rowTexts.fill(RowText{});
  }
  m_variableChangePending.store(false);
}

void JEX_Engine::Log(const char* category, const char* text) {
  const JEX_LogCallback callback = m_logCallback.load();
  if (callback == nullptr) return;
  callback(category != nullptr ? category : "", text != nullptr ? text : "");
}

void JEX_Engine::ShowStreamingIndicator(int32_t state, void* source, uint32_t clientWindow) {
  // A decoder's own tag; the engine reads it as a station id.
  const uint32_t stationId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source));
  if (stationId == 0 && clientWindow == 0) return;
  if (state != 0 && state != 1) return;
  // The windows stay locked while their indicators are driven: a decoder thread must not use a window the engine
  // thread is destroying.
  platform::RecursiveLock windows(m_windowLock);
  std::vector<JEX_RenderWindow*> targets;
  if (clientWindow != 0) {
    if (JEX_RenderWindow* window = FindRenderWindow(clientWindow)) targets.push_back(window);
  } else {
    targets = WindowsOfStation(stationId);
  }
  platform::RecursiveLock playables(m_playables.GetLock());
  for (JEX_RenderWindow* window : targets) {
    std::string inOut, progress;
    std::shared_ptr<JEX_IPlayableObject> indicator;
    {
      platform::RecursiveLock hold(window->indicatorLock);
      indicator = window->streaming.Current();
      inOut = window->streaming.inOutDirector;
      progress = window->streaming.progressDirector;
    }
    const std::shared_ptr<JEX_ISceneInstance> instance = QuerySceneInstance(indicator);
    if (!instance) continue;
    instance->ReverseDirector(inOut, state == 0 ? 0 : 1);
    instance->ContinueDirector(inOut);
    if (state == 0) {
      instance->StartDirector(progress);
    } else {
      instance->StopDirector(progress);
    }
  }
}

std::u16string JEX_Engine::PendingImportCountText() const {
  const std::string text = std::to_string(m_lastShownPendingCount.load());
  return std::u16string(text.begin(), text.end());
}

void EngineTick(JEX_Engine& engine) { engine.Tick(); }
