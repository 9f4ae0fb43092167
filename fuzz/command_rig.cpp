// The engine that the command targets run their lines against.
#include "fuzz/command_rig.h"

#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>

#include "core/logger.h"
#include "core/text_convert.h"
#include "engine/engine.h"
#include "engine/engine_platform.h"
#include "fuzz/fuzz_support.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "server/command_executors.h"
#include "server/command_pipeline.h"
#include "server/jex_controller.h"
#include "server/split_fields.h"
#include "server/text_commands.h"
#include "tools/scene_composer.h"

namespace pomly_fuzz {

namespace {

namespace tools = pomly_tools;
using namespace pomly::server;

constexpr uint32_t kClientWindow = 0x7700;
constexpr uint32_t kExternalId = 0x77;
// Lines that split into fewer fields are padded with empty ones up to this count before
// ExecuteTextCommand gets them: a line of 3 fields gains 9. Longer lines keep all their fields.
constexpr size_t kMinCommandFields = 12;

// Posts go nowhere: refused at once, so no text waits in a mailbox row (the queue of posts is bounded).
class NoWindows final : public JEX_IWindowSystem {
 public:
  bool PostMessage(uint32_t, uint32_t, uint32_t, uint32_t) override { return false; }
  bool DestroyWindow(uint32_t) override { return true; }
  bool SetWindowPos(uint32_t, int32_t, int32_t, uint32_t, uint32_t) override { return true; }
};

// Directors "Main" (tags "hit" and "end") and its child "Side", a moved node and a text control named "caption".
tools::SceneFileBuilder CommandScene() {
  tools::SceneComposer composer;
  const int32_t transformation = composer.Transformation({});
  tools::FloatChannelSpec channel;
  channel.target = transformation;
  channel.property = 1;
  channel.components = 3;
  // Six values at three components make two triples, (0, 0, 0) and (1, 2, 3).
  channel.values = {0, 0, 0, 1, 2, 3};
  const int32_t track = composer.FloatChannel(channel);
  tools::DirectorSpec side;
  side.name = "Side";
  side.autoStart = false;
  // Composed before the main director, which needs this id for firstChild.
  const int32_t sideId = composer.Director(side);
  tools::DirectorSpec main;
  main.channels = {track};
  main.autoStart = false;
  main.tags = {{"hit", 0.02f, JEX_TagType::Trigger, 0.0f, JEX_TagDirection::Both, "payload"},
               {"end", 0.5f, JEX_TagType::Stop, 0.0f, JEX_TagDirection::Both, ""}};
  main.firstChild = sideId;
  const int32_t mainId = composer.Director(main);
  const int32_t camera = composer.Camera({});
  composer.ControlText(u"caption", u"first", 0);
  // This container carries the transformation that the channel above targets. The next one refers
  // to it by its number, 11, and is itself the 10 handed to Compose.
  composer.Container({11, transformation, 0, {}, 0});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, camera, mainId);
}

// One engine with one window, one viewport and one loaded scene, kept across inputs because it is
// costly to build. Lines reach it in two ways: Run queues them in a pipeline of its own and
// executes them on the calling thread, while Controller hands out the controller, whose own queues
// Settle then waits for. Both put the scene instance back in place first, and both Run and Settle
// clear the channel's variables afterwards, so one input leaves less behind for the next.
class Rig {
 public:
  explicit Rig(uint32_t station) : m_station(station) {
    JEX_EngineOptions options;
    options.windows = &m_windows;
    options.cacheLimits.initialSize = 256 * 1024;
    options.cacheLimits.maxSize = 1024 * 1024;
    options.cacheLimits.deleteRetryMs = 0;
    m_engine = std::make_unique<JEX_Engine>(std::move(options));
    m_engine->StartGraphics();
    if (m_engine->CreateRenderWindow(kClientWindow, kClientWindow + 1, 64, 36, 0, false) == nullptr ||
        !m_engine->CreateViewports(kClientWindow, 1)) {
      std::abort();
    }
    JEX_Viewport* viewport = m_engine->FindViewport(kClientWindow, 0);
    if (viewport == nullptr) std::abort();
    // ClearChannelVariables looks the channel up by this same station and channel pair, so the two
    // must stay in step.
    viewport->stationId = station;
    viewport->channelId = kCommandChannel;
    if (!m_engine->CommitViewportChanges(nullptr)) std::abort();

    const std::string path = DataFile("commands.jex");
    if (!CommandScene().Build().WriteTo(path)) std::abort();
    // The import files the scene under the station and external id that LoadSceneInstance asks for
    // next, so it has to succeed first.
    if (ImportSceneFile(*JexObjectManager::Instance(), Utf8ToWide(path), station, kExternalId) != kImportDone) {
      std::abort();
    }
    std::shared_ptr<JEX_IPlayableObject> instance =
        m_engine->LoadSceneInstance(station, kExternalId, kCommandInstance, m_engine->Clock().Milliseconds());
    if (!instance) std::abort();
    m_engine->AddPlayable(instance);
    m_instance = instance;
    // Imports have targets of their own; a fetch of whatever a line names would reach out of the machine.
    JEXControllerOptions controllerOptions;
    controllerOptions.importExecutor = [](CommandRecord&) {};
    m_controller = std::make_unique<JEXController>(m_engine.get(), std::move(controllerOptions));
    // The console lines of every command would drown the fuzzer's own.
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->SetConsoleEnabled(false);
  }

  uint32_t Station() const { return m_station; }

  void Run(const std::vector<std::string>& lines, CommandSource from) {
    ShowInstance();
    CommandPipeline pipeline;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::vector<std::string> fields = SplitFields(lines[i], '|');
      if (fields.size() < kMinCommandFields) fields.resize(kMinCommandFields);
      TextCommandSource source;
      // With ConsoleAndServer, three lines come from the console, the server and the console, with
      // stations 0, m_station and 0. With Server, every line carries m_station.
      source.fromServer = from == CommandSource::Server || i % 2 == 1;
      source.serverStation = source.fromServer ? m_station : 0;
      ExecuteTextCommand(fields, pipeline, m_controller.get(), source);
    }
    // Draining starts after the last line is queued, so what a general command does cannot change
    // how a later line is split or queued.
    while (std::unique_ptr<CommandRecord> record = pipeline.GeneralQueue().PopNext()) {
      ExecuteGeneralCommand(*m_controller, *record);
    }
    // Import records are dropped without being run.
    pipeline.ImportQueue().Destroy();
    ClearChannelVariables();
  }

  JEXController& Controller() {
    ShowInstance();
    return *m_controller;
  }

  void Settle() {
    // Stops early once both queues are empty; after 200 sleeps it gives up and goes on to the
    // clearing below, so a stuck command cannot hang the target.
    for (int waited = 0; waited < kSettleMs; ++waited) {
      if (m_controller->GeneralQueueSize() == 0 && m_controller->ImportQueueSize() == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const auto& [pipe, next] : m_controller->Pipeline().NextNumbers()) m_controller->ClearCommandPipeline(pipe);
    ClearChannelVariables();
  }

 private:
  static constexpr int kSettleMs = 200;

  void ClearChannelVariables() {
    platform::RecursiveLock hold(m_engine->GetWindowLock());
    // The record may be absent, in which case there is nothing to clear.
    if (ChannelRecord* channel = m_engine->FindInstanceByStationAndChannel(m_station, kCommandChannel)) {
      channel->variables.clear();
    }
  }

  // Puts the instance (back) into its layer, shown: an earlier input may have unloaded it or taken it elsewhere.
  void ShowInstance() {
    // Locks are taken from the outside in: windows, this window's viewports, then playables. Keep
    // that order, since taking them differently elsewhere could deadlock with the engine's
    // threads.
    platform::RecursiveLock windows(m_engine->GetWindowLock());
    JEX_RenderWindow* window = m_engine->FindRenderWindow(kClientWindow);
    if (window == nullptr) std::abort();
    platform::RecursiveLock viewports(window->viewportLock);
    platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
    JEX_Viewport* viewport = window->FindViewport(0);
    if (viewport == nullptr || !viewport->SetLayerInstance(kCommandLayer, m_instance)) std::abort();
    m_instance->SetState(PlayableState::Active);
  }

  uint32_t m_station;
  // Shared ownership keeps the instance alive when a command unloads it, so ShowInstance can put
  // it back.
  std::shared_ptr<JEX_IPlayableObject> m_instance;
  // Declared before the engine, which holds a pointer to it, and the engine before the controller,
  // which holds a raw pointer to the engine. Members are destroyed in reverse, so each user goes
  // before what it uses.
  NoWindows m_windows;
  std::unique_ptr<JEX_Engine> m_engine;
  std::unique_ptr<JEXController> m_controller;
};

Rig& TheRig(uint32_t station) {
  FreshMachineRoot();
  // Destroyed at exit before the engine-wide services it was made after, so the engine's threads are joined first.
  static const std::unique_ptr<Rig> rig = std::make_unique<Rig>(station);
  // The station is fixed by the first call; a process cannot switch to another later.
  if (rig->Station() != station) std::abort();
  return *rig;
}

// Not an owner: the static in TheRig is. Set by RigController alone, so SettleRig does nothing in
// a target that just calls RunCommandLines.
Rig* g_rig = nullptr;

}  // namespace

void RunCommandLines(uint32_t station, const std::vector<std::string>& lines, CommandSource source) {
  TheRig(station).Run(lines, source);
}

JEXController& RigController(uint32_t station) {
  g_rig = &TheRig(station);
  return g_rig->Controller();
}

void SettleRig() {
  if (g_rig != nullptr) g_rig->Settle();
}

std::vector<std::string> InputLines(std::string_view input) {
  std::vector<std::string> lines;
  // The <= keeps the empty line after a final newline: "a\n" gives "a" and "", and empty input
  // gives one empty line. Input past kMaxCommandLines lines is ignored.
  for (size_t at = 0; at <= input.size() && lines.size() < kMaxCommandLines;) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    lines.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace pomly_fuzz
