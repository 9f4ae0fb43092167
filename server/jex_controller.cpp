// JEXController: construction and shut-down order, the log-file reset, command lines and the console settings.
#include "server/jex_controller.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/log_file.h"
#include "core/logger.h"
#include "engine/engine.h"
#include "loader/file_loader.h"
#include "loader/object_manager.h"
#include "platform/file.h"
#include "server/command_executors.h"
#include "server/split_fields.h"

using pomly::server::CommandPipeline;
using pomly::server::CommandPipelineHooks;
using pomly::server::CommandRecord;

namespace {

// Not an owner: the constructor stores itself here and the destructor takes itself out. Atomic
// because GetInstance reads it without a lock; a caller must still finish with the pointer before
// the controller is destroyed.
std::atomic<JEXController*> g_controller{nullptr};

constexpr size_t kMinCommandFields = 12;
constexpr uint32_t kDefaultNetworkTimeout = 10000;

}  // namespace

JEXController* JEXController::GetInstance() { return g_controller.load(); }

// The answer depends on the lane current at the call, so ask again for each fetch rather than keep
// the reference. A lane without a loader of its own falls back to the controller's.
FileLoader& JEXController::GetFileLoader() {
  if (const pomly::server::LaneContext* lane = pomly::server::CurrentLane(); lane != nullptr && lane->loader != nullptr) {
    return *lane->loader;
  }
  return *m_fileLoader;
}

JEX_IImportRegistry* JEXController::ImportRegistry() const {
  if (m_options.importRegistry != nullptr) return m_options.importRegistry;
  // Looked up at each call rather than cached, since the manager may not exist yet when the
  // controller is made.
  return JexObjectManager::Instance();
}

JEXController::JEXController(JEX_Engine* engine, JEXControllerOptions options)
    : m_engine(engine), m_options(std::move(options)) {
  g_controller.store(this);
  // Comes first because it sets m_consoleLogging, which the next line hands to the logger.
  ResetLogFiles();
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->SetConsoleEnabled(m_consoleLogging);
  // Without a configuration the member keeps its initial 10000.
  if (JEX_Config* config = JEX_Config::Instance()) m_networkTimeout.store(config->NetworkTimeoutNow());

  // Made before the pipeline: the abortFetch hook and GetFileLoader dereference it without a null
  // check.
  m_fileLoader = std::make_unique<FileLoader>();

  CommandPipelineHooks hooks;
  hooks.tick = m_options.tick;
  hooks.afterPop = m_options.afterPop;
  // The engine hooks test for null because a controller can be built without an engine; their
  // notices are then dropped.
  hooks.registerPendingImport = [this](uint32_t station, uint32_t window) {
    if (m_engine != nullptr) m_engine->RegisterPendingImport(station, window);
  };
  hooks.unregisterPendingImport = [this](uint32_t station, uint32_t window) {
    if (m_engine != nullptr) m_engine->UnregisterPendingImport(station, window);
  };
  hooks.takeInQueued = [this](uint32_t instance) {
    if (m_engine != nullptr) m_engine->NoteTakeInQueued(instance);
  };
  hooks.takeInDone = [this](uint32_t instance) {
    if (m_engine != nullptr) m_engine->NoteTakeInDone(instance);
  };
  // Reaches the controller's own loader directly, not through GetFileLoader, whose answer depends
  // on the calling lane.
  hooks.abortFetch = [this] { m_fileLoader->Abort(); };
  hooks.onFault = [this](const CommandRecord& record, const char* what) {
    Log("Command", 300,
        "Command " + pomly::server::CommandDumpName(record.type) + " on pipe " + std::to_string(record.pipe) +
            " failed: " + (what != nullptr ? what : "unknown fault"));
  };
  m_pipeline = std::make_unique<CommandPipeline>(std::move(hooks));

  pomly::server::CommandExecutor importExecutor = m_options.importExecutor;
  if (!importExecutor) importExecutor = [this](CommandRecord& record) { ExecuteImportQueue(record); };
  pomly::server::CommandExecutor generalExecutor = m_options.generalExecutor;
  if (!generalExecutor) generalExecutor = [this](CommandRecord& record) { ExecuteGeneralQueue(record); };
  // Started only once m_pipeline is assigned and the flags are set, because a worker may run an
  // executor at once and that executor gets this controller.
  m_pipeline->Start(std::move(importExecutor), std::move(generalExecutor));
  if (m_engine != nullptr) {
    // Both readers dereference m_pipeline, so they are installed after it is made and withdrawn
    // before the destructor resets it.
    m_engine->SetCommandQueueReaders([this] { return ImportQueueSize(); }, [this] { return GeneralQueueSize(); });
  }
}

JEXController::~JEXController() {
  // The stations' clients go first, so no report arrives during the rest; then the workers stop (a fetch under way
  // is aborted by the pipeline's stop), so nothing below is in use.
  if (m_engine != nullptr) m_engine->SetCommandQueueReaders(nullptr, nullptr);
  CloseAllStations();
  m_pipeline->Stop();
  m_pipeline->ClearPipeStates();
  // Goes before the loader, which its hooks still refer to.
  m_pipeline.reset();
  m_fileLoader.reset();
  JEXController* self = this;
  // Clears the pointer only if it still names this controller, so one made later stays registered.
  // The exchange needs a variable for the expected value, hence the local copy.
  g_controller.compare_exchange_strong(self, nullptr);
}

// A log that is switched off keeps its old file, while the import log is deleted every time. File
// names are appended directly to the folder, so DataDirectory() has to end with a separator.
void JEXController::ResetLogFiles() {
  JEX_Config* config = JEX_Config::Instance();
  m_consoleLogging = config != nullptr && config->consoleLog;
  m_commandLogging = config != nullptr && config->cmdLog;
  const std::string folder = DataDirectory();
  if (m_commandLogging) platform::DeleteFile(folder + "pomly_cmd.log");
  if (m_consoleLogging) platform::DeleteFile(folder + "pomly_console.log");
  platform::DeleteFile(folder + "pomly_import.log");
}

void JEXController::ExecuteImportQueue(CommandRecord& record) { pomly::server::ExecuteImportQueueCommand(*this, record); }

void JEXController::ExecuteGeneralQueue(CommandRecord& record) { pomly::server::ExecuteGeneralCommand(*this, record); }

void JEXController::ExecuteCommandLine(const std::string& line, bool fromServer, uint32_t station) {
  pomly::server::TextCommandSource source;
  source.fromServer = fromServer;
  source.serverStation = station;
  RunTextLine(line, std::move(source));
}

// Pads short lines with empty fields so that the command code can index the first 12 without
// checking: "a|b|c" gives three fields and nine empty ones. Longer lines keep all their fields.
void JEXController::RunTextLine(const std::string& line, pomly::server::TextCommandSource source) {
  std::vector<std::string> fields = pomly::server::SplitFields(line, '|');
  if (fields.size() < kMinCommandFields) fields.resize(kMinCommandFields);
  pomly::server::ExecuteTextCommand(fields, *m_pipeline, this, source);
}

// Station 7 with the line "a|b" is written as "station(7): a|b"; a null line leaves the text after
// the colon empty. The lock covers only the append, keeping entries from different threads whole.
void JEXController::AppendCommandLog(uint32_t station, const char* line) {
  if (!m_commandLogging) return;
  std::string text = "station(" + std::to_string(station) + "): " + (line != nullptr ? line : "") + "\n";
  std::lock_guard<std::mutex> lock(m_commandLogLock);
  // A log that cannot be opened is skipped.
  AppendToCappedFile(DataDirectory() + "pomly_cmd.log", text);
}

void JEXController::SetReplayHook(ReplayHook hook) {
  std::lock_guard<std::mutex> lock(m_replayLock);
  m_replayHook = std::move(hook);
}

// Zero asks for the stored setting: with 30000 in the registry the result is 30000, with no
// readable value it is 10000. A non-zero argument such as 5000 is used as given and the registry
// is not read.
void JEXController::SetNetworkTimeout(uint32_t ms) {
  uint32_t value = ms;
  if (value == 0) {
    value = kDefaultNetworkTimeout;
    uint32_t stored = 0;
    if (RegistryReadDword("NETWORKTIMEOUT", stored)) value = stored;
  }
  m_networkTimeout.store(value);
  // Other threads read the setting while a command thread changes it: one atomic 32-bit store.
  if (JEX_Config* config = JEX_Config::Instance()) config->SetNetworkTimeoutNow(value);
}

bool JEXController::WindowShowsStation(uint32_t window, uint32_t station) {
  return m_engine != nullptr && m_engine->WindowShowsStation(window, station);
}

// The hook is copied under the lock and called outside it, so a long replay blocks nobody and the
// hook may itself call SetReplayHook. A replaced hook can therefore still be running after
// SetReplayHook returns.
void JEXController::StartReplay(uint32_t intervalMs, const std::string& fileName, std::optional<uint32_t> repeat) {
  ReplayHook hook;
  {
    std::lock_guard<std::mutex> lock(m_replayLock);
    hook = m_replayHook;
  }
  if (hook) {
    hook(intervalMs, fileName, repeat);
    return;
  }
  Log("ExecCmd", 300, "Command replay is not available");
}

std::string JEXController::DumpEngineState() { return m_engine != nullptr ? m_engine->DumpState() : std::string(); }

void JEXController::Log(const char* module, uint32_t code, const std::string& text) {
  // The text is passed as an argument to "%s", so a percent sign in a file name or command is
  // printed, not read as a format.
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(module, code, "%s", text.c_str());
}
