// JEXController: the engine's command hub; the two command queues and their workers, the station map, the file
// loader of the import executors and the console state; it takes text command lines and the command-server
// client's reports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/cmd_observer.h"
#include "net/server_interface.h"
#include "server/command_pipeline.h"
#include "server/text_commands.h"

class FileLoader;
class JEX_Engine;
class JEX_IImportRegistry;

// Takes one text command line (slot order: destructor, ExecuteCommandLine).
class JEX_CmdInterface {
 public:
  virtual ~JEX_CmdInterface() = default;
  // fromServer: the line came from the command server of `station`; the console and the replay use 0 and 0.
  virtual void ExecuteCommandLine(const std::string& line, bool fromServer, uint32_t station) = 0;
};

// The observer one station's client reports to: it passes the reports on to the controller until its station is
// taken out, and drops them from then on. A station's client lives on after its station is taken out, until its
// removal closes it, and its reports name the station by id alone, which a later station may have by then.
class StationReports final : public ICmdObserver {
 public:
  explicit StationReports(ICmdObserver& controller) : m_controller(controller) {}
  StationReports(const StationReports&) = delete;
  StationReports& operator=(const StationReports&) = delete;

  // From now on every report is dropped; a report already passed on runs to its end.
  void Detach() { m_detached.store(true); }
  bool Detached() const { return m_detached.load(); }

  void OnServerCommand(const char* station, const char* line) override;
  void OnRegisterChannelResult(const char* station, const char* channel, const char* variable, bool success) override;
  void OnConnected(const char* station, const char* userId, const char* sessionId) override;
  void OnDisconnected(const char* station) override;
  void OnStationId(uint32_t stationId) override;

 private:
  ICmdObserver& m_controller;
  std::atomic<bool> m_detached{false};
};

// One connected station: its session client, the lock held around every request call into it, and the number of
// log-ins that still hold it. Held by shared_ptr so that a reader keeps the entry alive after the map lock is let go.
class StationEntry {
 public:
  // `reports`, when given, is the observer the client was made with; it outlives the client.
  explicit StationEntry(std::unique_ptr<JEX_IServerInterface> client, std::string urls = {},
                        std::shared_ptr<StationReports> reports = nullptr)
      : m_urls(std::move(urls)), m_reports(std::move(reports)), m_client(std::move(client)) {}
  StationEntry(const StationEntry&) = delete;
  StationEntry& operator=(const StationEntry&) = delete;

  // Held by the station request worker around each call into Client() and by the removal while it closes.
  std::mutex& Lock() { return m_lock; }
  std::atomic<int32_t>& UseCount() { return m_useCount; }
  // Null once closed. Request calls hold Lock(); the controller's reports use Use() instead.
  JEX_IServerInterface* Client() { return m_client.get(); }
  // The service URL list text the client was made for.
  const std::string& Urls() const { return m_urls; }
  // The client's reports are dropped from now on (the station was taken out).
  void Detach() {
    if (m_reports) m_reports->Detach();
  }

  // Runs `call` on the client unless the entry is closed; false when closed. Several calls may run at once and a
  // call may nest (a reconnect's greeting reports back on the same thread); Close waits for all of them.
  bool Use(const std::function<void(JEX_IServerInterface&)>& call);

  // Stops the client (its abort flag), waits for the calls that Use let in, then deletes it. The caller holds
  // Lock(), so a request in progress ends first. Never from inside a call of this client.
  void Close();

 private:
  std::mutex m_lock;
  const std::string m_urls;
  std::atomic<int32_t> m_useCount{0};
  std::mutex m_useMutex;  // leaf
  std::condition_variable m_useDone;
  uint32_t m_calls = 0;
  bool m_closing = false;
  const std::shared_ptr<StationReports> m_reports;  // before the client: deleted after it
  std::unique_ptr<JEX_IServerInterface> m_client;
};

// How the controller is built; the program uses the defaults, tests replace them.
struct JEXControllerOptions {
  // Millisecond tick of the WAIT commands; empty: the steady clock.
  std::function<uint32_t()> tick;
  // Between a worker's pop and its turn check (tests).
  std::function<void(const pomly::server::CommandRecord&)> afterPop;
  // Replaces the executors of the two queues (tests); empty: the controller's own.
  pomly::server::CommandExecutor importExecutor;
  pomly::server::CommandExecutor generalExecutor;
  // Where the import executors register the objects of imported scenes; null: the engine's object manager.
  JEX_IImportRegistry* importRegistry = nullptr;
};

class JEXController final : public ICmdObserver, public JEX_CmdInterface, public pomly::server::TextCommandHost {
 public:
  // Made after the engine exists (engine may be null in tests). Resets the log files, starts ImporterThread and
  // CommandThread and becomes the process-wide controller.
  explicit JEXController(JEX_Engine* engine, JEXControllerOptions options = {});
  // Stops and joins both workers (a fetch under way is aborted), clears the pipe states, deletes the queued
  // records and the station map, and clears the process-wide pointer.
  ~JEXController() override;
  JEXController(const JEXController&) = delete;
  JEXController& operator=(const JEXController&) = delete;

  // The process-wide controller, or null while there is none.
  static JEXController* GetInstance();

  // ---- JEX_CmdInterface ----
  void ExecuteCommandLine(const std::string& line, bool fromServer, uint32_t station) override;

  // ---- ICmdObserver (command-server client threads) ----
  void OnServerCommand(const char* station, const char* line) override;
  void OnRegisterChannelResult(const char* station, const char* channel, const char* variable,
                               bool success) override;
  void OnConnected(const char* station, const char* userId, const char* sessionId) override;
  void OnDisconnected(const char* station) override;
  // Never called by the network clients (the slot stays); IsStationListed answers the question it asks.
  void OnStationId(uint32_t stationId) override;
  bool IsStationListed(const char* stationText) const;

  // ---- Queues, pipes and builders ----
  pomly::server::CommandPipeline& Pipeline() { return *m_pipeline; }
  // Cancels the pipe's queued commands and resets its numbering (window clean-up, the "clear" command).
  void ClearCommandPipeline(const pomly::server::PipeKey& pipe) { m_pipeline->ClearCommandPipeline(pipe); }
  // Read without a lock (queue waits, status dumps).
  size_t ImportQueueSize() const { return m_pipeline->ImportQueue().Size(); }
  size_t GeneralQueueSize() const { return m_pipeline->GeneralQueue().Size(); }

  // ---- Station map ----
  // Adds the station with its client unless it is listed; answers the listed entry either way (a client given for
  // a listed station is deleted).
  std::shared_ptr<StationEntry> AddStation(uint32_t station, std::unique_ptr<JEX_IServerInterface> client);
  // The same for a client made for the service URL list `urls`: StationOfUrls finds the station by that text while
  // it is listed. `reports`, when given, is the observer the client was made with.
  std::shared_ptr<StationEntry> AddStation(uint32_t station, std::string urls,
                                           std::unique_ptr<JEX_IServerInterface> client,
                                           std::shared_ptr<StationReports> reports = nullptr);
  // The id of the listed station made for exactly this URL list text, if any.
  std::optional<uint32_t> StationOfUrls(const std::string& urls) const;
  // Null when the station is not listed.
  std::shared_ptr<StationEntry> FindStation(uint32_t station) const;
  bool HasStation(uint32_t station) const;
  // Unlists the station, drops its client's reports from now on, clears its command server's pipes and queued
  // lines, lets go of the scenes its command server imported and no load took, and answers its entry (null when not
  // listed); the caller closes it.
  std::shared_ptr<StationEntry> TakeStation(uint32_t station);
  std::vector<uint32_t> StationIds() const;

  // ---- Import executors ----
  // The loader of the calling fetch lane, else the controller's own.
  FileLoader& GetFileLoader();
  JEX_Engine* Engine() const { return m_engine; }
  // The registry of the options, else the process-wide object manager (null before the engine made it).
  JEX_IImportRegistry* ImportRegistry() const;
  bool TestMode() const { return m_testMode.load(); }
  bool IncrementalUpdate() const { return m_incrementalUpdate.load(); }
  uint32_t NetworkTimeout() const { return m_networkTimeout.load(); }

  // ---- Console and replay state ----
  uint32_t CommandCounter() const { return m_commandCounter.load(); }
  bool CommandLogging() const { return m_commandLogging; }
  bool ConsoleLogging() const { return m_consoleLogging; }
  bool ConsoleOpen() const { return m_consoleOpen.load(); }
  void SetConsoleOpen(bool open) { m_consoleOpen.store(open); }
  bool ShowFps() const { return m_showFps.load(); }
  // Replaces what "run" does with its interval, file name and repeat count (the developer console's replay).
  using ReplayHook = std::function<void(uint32_t intervalMs, const std::string& fileName,
                                        std::optional<uint32_t> repeat)>;
  void SetReplayHook(ReplayHook hook);

  // ---- TextCommandHost ----
  void SetNetworkTimeout(uint32_t ms) override;
  bool WindowShowsStation(uint32_t window, uint32_t station) override;
  void SetIncrementalUpdate(bool enable) override { m_incrementalUpdate.store(enable); }
  void SetShowFps(bool show) override { m_showFps.store(show); }
  void SetTestMode(bool enable) override { m_testMode.store(enable); }
  void StartReplay(uint32_t intervalMs, const std::string& fileName, std::optional<uint32_t> repeat) override;
  std::string DumpEngineState() override;
  uint32_t CommandsArrived() override { return m_commandCounter.load(); }
  void Log(const char* module, uint32_t code, const std::string& text) override;

 private:
  // A station is listed anew: what the engine remembers of its id's earlier station does not hold for it.
  void StationOpens(uint32_t station);
  void ResetLogFiles();
  // Unlists every station and closes its client (no report arrives afterwards).
  void CloseAllStations();
  void AppendCommandLog(uint32_t station, const char* line);
  void RunTextLine(const std::string& line, pomly::server::TextCommandSource source);
  void ExecuteImportQueue(pomly::server::CommandRecord& record);
  void ExecuteGeneralQueue(pomly::server::CommandRecord& record);

  JEX_Engine* m_engine;
  JEXControllerOptions m_options;

  bool m_consoleLogging = false;  // set once at construction
  bool m_commandLogging = false;  // set once at construction
  std::atomic<bool> m_consoleOpen{false};
  std::atomic<bool> m_incrementalUpdate{true};
  std::atomic<bool> m_testMode{false};
  std::atomic<bool> m_showFps{false};
  std::atomic<uint32_t> m_networkTimeout{10000};
  std::atomic<uint32_t> m_commandCounter{0};

  mutable std::mutex m_stationLock;  // leaf: held only to look up, add or erase
  std::map<uint32_t, std::shared_ptr<StationEntry>> m_stations;
  // The stations added with their URL lists, by that text.
  std::map<std::string, uint32_t> m_stationsByUrls;

  std::mutex m_replayLock;
  ReplayHook m_replayHook;

  std::mutex m_commandLogLock;

  // Made after the flags, destroyed before them: the workers stop before anything they use goes.
  std::unique_ptr<FileLoader> m_fileLoader;
  std::unique_ptr<pomly::server::CommandPipeline> m_pipeline;
};
