// ScriptEngine: runs the interactive objects' scripts, each scene instance's in a sandboxed, bounded interpreter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "scene/playable.h"

class JEX_Engine;
class ScriptEngine;
class ScriptInterpreters;
struct ScriptInterpreter;
struct lua_State;

// What a script's pomly_setVariable may pass, in bytes: no more than a page's own SetVariable, whose set the engine
// copies to every window showing the channel. A longer name or value sets nothing.
inline constexpr size_t kScriptVariableNameBytes = 1024;
inline constexpr size_t kScriptVariableValueBytes = 2047;

// One argument handed to the next handler call, read by its tag.
struct ScriptArgument {
  enum Tag : int32_t { Nil = 0, Boolean = 1, Integer = 2, Number = 3, Text = 4, Pointer = 5 };
  int32_t tag = Nil;
  union {
    uint8_t boolean;
    int32_t integer;
    double number;
    const char* text;
    void* pointer;
  } value{};

  static ScriptArgument MakeText(const char* text) {
    ScriptArgument argument;
    argument.tag = Text;
    argument.value.text = text;
    return argument;
  }
};

// What one chunk or handler run may use before it is stopped with a Lua error.
struct ScriptLimits {
  uint64_t instructions = 10'000'000;
  // One scene's interpreter's whole heap: globals its script leaves behind count too.
  size_t memoryBytes = 16u << 20;
  // Scene interpreters kept at once, one per scene instance whose script ran, those that given-up script threads
  // still hold included, and the bytes they may hold in all (one taken out counted at memoryBytes, an idle one at
  // its heap); past either, the page holding the most loses its least recently used one (ScriptInterpreters).
  size_t sceneStates = 1024;
  size_t sceneStateBytes = 128u << 20;
  // Longest text string.rep may build.
  size_t repeatBytes = 4u << 20;
  // Wall time one chunk or handler run may take, the engine functions it calls included. A mouse event runs one
  // chunk and one handler, so a scene holds the script thread for at most twice this per event.
  std::chrono::milliseconds time{1000};
  // Longest text an engine function takes as an argument (names, values, URLs); a longer one stops the run.
  size_t textArgumentBytes = 1u << 20;
  // Largest single block of the interpreter's heap. It bounds the longest string, and so the time of one
  // comparison of two (the interpreter's own, which a stopped run cannot cut short): about 10 ms per MiB.
  size_t allocationBytes = 4u << 20;
  // Longest source text a script may compile (the scene's script and every loadstring).
  size_t sourceBytes = 256u << 10;
};

// The accounting the interpreter's allocator and instruction hook share; one per interpreter.
struct ScriptBudget {
  ScriptLimits limits;
  size_t memoryUsed = 0;
  uint64_t instructionsUsed = 0;
  // The end of the current run's time; timedOut once a look at the clock found it passed.
  std::chrono::steady_clock::time_point deadline{};
  bool timedOut = false;
  // The run was stopped (time, instructions or an interruption): every later check of the run fails again.
  bool stopped = false;
  // Set by InterruptRun from another thread; the run it stops is the one numbered `run`.
  std::atomic<bool> interrupted{false};
  std::atomic<uint64_t> run{0};
  // The coroutine executing now (null: the main thread), so an interruption reaches its next instruction.
  std::mutex threadLock;
  lua_State* runningThread = nullptr;
  // The script engine whose runs use the interpreter now, which the engine functions act for: an interpreter moves
  // from one script thread's engine to the next, and a function a script kept from an earlier run must reach the
  // engine running it now.
  ScriptEngine* engine = nullptr;
};

// The 16 engine functions reach the engine through this; the engine implements it and tests stand in for it.
class JEX_IScriptHost {
 public:
  virtual ~JEX_IScriptHost() = default;
  // (client window, station, channel) once per layer 0..2 of every viewport of every window that shows it.
  struct Layer {
    uint32_t clientWindow = 0;
    uint32_t stationId = 0;
    uint32_t channelId = 0;
  };
  virtual std::vector<Layer> LayersShowing(const std::shared_ptr<JEX_IPlayableObject>& playable) = 0;
  virtual void SetVariable(uint32_t stationId, uint32_t channelId, const std::string& name,
                           const std::string& value) = 0;
  // Empty when there is no record of the channel or no such variable.
  virtual std::string GetChannelVariable(uint32_t stationId, uint32_t channelId, const std::string& name) = 0;
  // The messages a script forwards to a page carry the name of the object picked, which the page reads while it
  // handles the message.
  virtual void PostMouseMessage(uint32_t clientWindow, uint32_t message, const std::string& pickedName) = 0;
  // The same with the key state and the packed position given: those of the event the handler runs for, which the
  // window may have moved on from by the time the handler runs. A host that keeps no positions posts its own.
  virtual void PostMouseMessageAt(uint32_t clientWindow, uint32_t message, const std::string& pickedName,
                                  uint32_t /*keyState*/, uint32_t /*lParam*/) {
    PostMouseMessage(clientWindow, message, pickedName);
  }
  virtual void PostUserScript(uint32_t clientWindow, const std::string& function, const std::string& argument,
                              const std::string& pickedName) = 0;
  // A refusal of the message is told to the sender's client windows (those showing the sending scene) alone. The
  // sender is the page whose event runs the script: its share of the collector's queue holds the message; the
  // process is the page's client, whose pages share their turns.
  virtual void SendCollectorMessage(const std::string& urls, const std::string& message,
                                    const std::vector<uint32_t>& senderWindows, uint64_t sender,
                                    uint64_t process) = 0;
  // Director and scene-variable calls run under it, as every other caller into a playable does.
  virtual std::recursive_mutex* PlayableLock() = 0;
  // Around every use of the engine (its state, its log) by the script engine: false when the run may no longer
  // touch it. LeaveEngine follows every EnterEngine that answered true; no Lua error may be raised in between.
  virtual bool EnterEngine() { return true; }
  virtual void LeaveEngine() {}
  // A run stopped for its time is logged once: by the run when it comes back, unless whoever gave its thread up
  // logged it first. True for the first to ask in a run.
  virtual bool ClaimStopReport() { return true; }
};

// The host's leave to use the engine, held for as long as it lives.
class ScriptEngineAccess {
 public:
  explicit ScriptEngineAccess(JEX_IScriptHost& host) : m_host(host), m_entered(host.EnterEngine()) {}
  ~ScriptEngineAccess() {
    if (m_entered) m_host.LeaveEngine();
  }
  ScriptEngineAccess(const ScriptEngineAccess&) = delete;
  ScriptEngineAccess& operator=(const ScriptEngineAccess&) = delete;
  explicit operator bool() const { return m_entered; }

 private:
  JEX_IScriptHost& m_host;
  bool m_entered;
};

// Lock order: the script engine's mutex is taken before every engine lock. One thread runs a ScriptEngine's
// scripts (one of the engine's script threads, each with an engine of its own); Interrupt alone may be called from
// any other. The scene interpreters come from `interpreters`, which the engines of the script threads share (a fresh
// set of its own when none is given): the engine holds the one of the scene it ran last, and puts it back when it
// turns to another scene, is told to (PutBackScene) or ends.
class ScriptEngine {
 public:
  explicit ScriptEngine(JEX_IScriptHost& host, ScriptLimits limits = {},
                        std::shared_ptr<ScriptInterpreters> interpreters = nullptr);
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // The process's script engine, or null.
  static ScriptEngine* Instance();

  // Empties the seven mouse handlers and sets the engine functions again; false (logged 700) on an error.
  bool ResetHandlers();
  // Runs the whole script for the playable, bound to (station, channel). Precompiled chunks are refused.
  bool LoadScript(std::string_view script, uint32_t stationId, uint32_t channelId,
                  std::shared_ptr<JEX_IPlayableObject> playable);
  // Calls the global function with the argument list.
  bool CallFunction(const std::string& functionName, const std::string& objectName);

  // The page the next runs are for, and its client: a scene interpreter taken out for them counts against them.
  void SetPage(uint64_t page, uint64_t client) {
    m_page = page;
    m_client = client;
  }
  uint64_t Page() const { return m_page; }
  uint64_t Client() const { return m_client; }

  // Makes the run in progress (or the next, when none is) stop with the time-limit error at its next instruction;
  // safe from any thread while the engine lives.
  void Interrupt();

  // The list the next CallFunction pushes; the caller refills it before each call.
  void SetArguments(std::vector<ScriptArgument> arguments);

  std::shared_ptr<JEX_IPlayableObject> GetScene();
  void ResetScene();
  // Puts the scene's interpreter back into the shared set and lets the scene go, so that another engine may run it
  // next; the engine's own interpreter becomes the current one.
  void PutBackScene();

  // ---- For the engine functions (they run inside LoadScript/CallFunction, under the mutex) ----
  JEX_IScriptHost& Host() { return m_host; }
  const std::shared_ptr<JEX_IPlayableObject>& BoundPlayable() const { return m_playable; }
  uint32_t BoundStation() const { return m_stationId; }
  uint32_t BoundChannel() const { return m_channelId; }
  const std::string& CurrentObjectName() const { return m_objectName; }
  size_t MemoryUsed() const { return m_budget != nullptr ? m_budget->memoryUsed : 0; }
  // Where a reading function keeps the text it hands back: a push that fails unwinds past C++ frames, and a text
  // kept here is not lost with them.
  std::string& ResultText() { return m_resultText; }

 private:
  // Registers the engine functions as globals (raw sets, so no metatable a script put on the globals intervenes).
  bool RegisterFunctions();
  // Gives the next run its full instruction allowance.
  void RefillBudget();
  enum class ScriptFailure { Clear, Run, Call };
  // Logs the error message on the stack top (code 700) and pops it.
  void LogError(ScriptFailure failure, const char* functionName);
  // The current interpreter panicked (an error Lua could not hand to any protected call): it is closed, and the
  // scene's next run gets a fresh one. Logged 700.
  void AbandonInterpreter();

  // Makes the scene's interpreter (taken out, or made when it has none) the current one, or the one of runs bound
  // to no scene for a null playable; false when none can be had.
  bool SelectState(const std::shared_ptr<JEX_IPlayableObject>& playable);
  void MakeCurrent(ScriptInterpreter* interpreter);
  // A scene interpreter about to go back to the shared set, with what its runs left unreachable collected: an idle
  // one holds only what its script keeps, not the garbage of a run that was stopped (up to the whole heap) for as
  // long as its scene lives, whose page may have gone. Null (discarded) when the interpreter failed past recovering.
  std::unique_ptr<ScriptInterpreter> CollectedForIdle(std::unique_ptr<ScriptInterpreter> interpreter);

  std::recursive_mutex m_mutex;
  JEX_IScriptHost& m_host;
  ScriptLimits m_limits;
  std::shared_ptr<ScriptInterpreters> m_interpreters;
  // This engine's own, for runs bound to no scene (the reset chunk before any script, a handler called alone).
  std::unique_ptr<ScriptInterpreter> m_unbound;
  // The scene interpreter taken out for the scene that ran last.
  std::unique_ptr<ScriptInterpreter> m_held;
  // The current interpreter (one of the two) and its accounting; changed only under m_stateLock, which an
  // interruption from another thread takes too.
  std::mutex m_stateLock;
  ScriptBudget* m_budget = nullptr;
  lua_State* m_state = nullptr;
  std::string m_objectName;
  std::shared_ptr<JEX_IPlayableObject> m_playable;
  uint32_t m_stationId = 0;
  uint32_t m_channelId = 0;
  uint64_t m_page = 0;
  uint64_t m_client = 0;
  std::vector<ScriptArgument> m_arguments;
  std::string m_resultText;
};

// The built-in chunk that empties the seven mouse handlers.
std::string_view ScriptResetChunk();
