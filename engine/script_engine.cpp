// ScriptEngine: loading scene scripts, calling their handlers and the reset chunk.
#include "engine/script_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/log_text.h"
#include "core/logger.h"
#include "engine/script_interpreters.h"
#include "engine/script_sandbox.h"

extern "C" {
#include <lauxlib.h>
}

// The engine functions, registered by RegisterFunctions (script_functions.cpp).
void PushScriptFunctionTable(lua_State* state);

namespace {

std::atomic<ScriptEngine*> g_scriptEngine{nullptr};

constexpr char kResetChunk[] =
    "\tfunction OnLMouseUp()end\n \t\t\t\t\t\t\t\t"
    "function OnLMouseDown()end\n \t\t\t\t\t\t\t\t"
    "function OnRMouseUp()end\n \t\t\t\t\t\t\t\t"
    "function OnRMouseDown()end\n \t\t\t\t\t\t\t\t"
    "function OnMouseEnter()end\n \t\t\t\t\t\t\t\t"
    "function OnMouseLeave()end\n \t\t\t\t\t\t\t\t"
    "function OnMouseMove()end\n \t\t\t\t\t\t\t";

const char* kModule = "ScriptEngine";
// Growth of an interpreter's heap since its last collection past which going idle collects it.
constexpr size_t kCollectIdleAfterBytes = size_t{1} << 20;

// Runs body() where a panic of the Lua library lands back here (false) instead of ending the process.
template <typename Body>
bool WithPanicLanding(Body& body) {
  return RunWithPanicLanding([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}
const char* kChunkName = "line";

// What a protected handler call needs; everything that may touch a script's metatables runs inside it.
struct HandlerCall {
  const std::string* name;
  const std::vector<ScriptArgument>* arguments;
};

void PushArgument(lua_State* state, const ScriptArgument& argument) {
  switch (argument.tag) {
    case ScriptArgument::Boolean:
      lua_pushboolean(state, argument.value.boolean != 0);
      return;
    case ScriptArgument::Integer:
      lua_pushnumber(state, static_cast<lua_Number>(argument.value.integer));
      return;
    case ScriptArgument::Number:
      lua_pushnumber(state, argument.value.number);
      return;
    case ScriptArgument::Text:
      if (argument.value.text != nullptr) {
        lua_pushstring(state, argument.value.text);
      } else {
        lua_pushnil(state);
      }
      return;
    case ScriptArgument::Pointer:
      lua_pushlightuserdata(state, argument.value.pointer);
      return;
    default:
      lua_pushnil(state);
      return;
  }
}

int RunHandler(lua_State* state) {
  const auto* call = static_cast<const HandlerCall*>(lua_touserdata(state, 1));
  lua_pop(state, 1);
  lua_getglobal(state, call->name->c_str());
  for (const ScriptArgument& argument : *call->arguments) PushArgument(state, argument);
  lua_call(state, static_cast<int>(call->arguments->size()), 0);
  return 0;
}

int RegisterAll(lua_State* state) {
  lua_pop(state, 1);
  PushScriptFunctionTable(state);
  return 0;
}

}  // namespace

std::string_view ScriptResetChunk() { return std::string_view(kResetChunk, sizeof(kResetChunk) - 1); }

ScriptEngine* ScriptEngine::Instance() { return g_scriptEngine.load(); }

ScriptEngine::ScriptEngine(JEX_IScriptHost& host, ScriptLimits limits,
                           std::shared_ptr<ScriptInterpreters> interpreters)
    : m_host(host),
      m_limits(limits),
      m_interpreters(interpreters ? std::move(interpreters) : std::make_shared<ScriptInterpreters>(limits)) {
  g_scriptEngine.store(this);
  m_unbound = NewScriptInterpreter(m_limits, nullptr);
  if (!SelectState(nullptr) && JEX_Logger::Instance() != nullptr) {
    JEX_Logger::Instance()->Log(kModule, 700, "%s", "cannot create the interpreter");
  }
}

ScriptEngine::~ScriptEngine() {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  MakeCurrent(nullptr);
  // Whatever state a run left it in, the interpreter this engine held goes with it.
  m_interpreters->Discard(std::move(m_held));
  m_playable.reset();
  ScriptEngine* self = this;
  g_scriptEngine.compare_exchange_strong(self, nullptr);
}

void ScriptEngine::MakeCurrent(ScriptInterpreter* interpreter) {
  if (interpreter != nullptr) interpreter->budget->engine = this;
  std::lock_guard<std::mutex> current(m_stateLock);
  m_state = interpreter != nullptr ? interpreter->state : nullptr;
  m_budget = interpreter != nullptr ? interpreter->budget.get() : nullptr;
}

bool ScriptEngine::SelectState(const std::shared_ptr<JEX_IPlayableObject>& playable) {
  if (!playable) {
    MakeCurrent(m_unbound.get());
    return m_unbound != nullptr;
  }
  // A key is only an address: a scene instance that ended may have left it to a new one.
  const bool held = m_held && m_held->key == playable.get() && m_held->playable.lock() == playable;
  if (!held) {
    // The interpreter going back may be closed by the next taker; no interruption may reach it from here on.
    MakeCurrent(nullptr);
    m_held = m_interpreters->Exchange(CollectedForIdle(std::move(m_held)), playable, m_page, m_client);
  }
  MakeCurrent(m_held.get());
  return m_held != nullptr;
}

bool ScriptEngine::RegisterFunctions() {
  if (m_state == nullptr) return false;
  if (lua_cpcall(m_state, RegisterAll, nullptr) == 0) return true;
  LogError(ScriptFailure::Run, nullptr);
  return false;
}

void ScriptEngine::RefillBudget() {
  ArmRunBudget(m_state);
  // What an earlier run left unreachable no longer counts against this one, nor the time it takes to collect (the
  // script thread's watchdog still times the whole).
  CollectGarbage(m_state);
  RestartRunClock(m_state);
}

void ScriptEngine::LogError(ScriptFailure failure, const char* functionName) {
  // Only a text is read as it stands: turning anything else into one would allocate, outside any protected call,
  // in a state whose script may have taken all of its memory.
  char number[64];
  const char* message = "(error object is not a string)";
  if (lua_type(m_state, -1) == LUA_TSTRING) {
    message = lua_tostring(m_state, -1);
  } else if (lua_type(m_state, -1) == LUA_TNUMBER) {
    std::snprintf(number, sizeof number, LUA_NUMBER_FMT, lua_tonumber(m_state, -1));
    message = number;
  }
  // Whatever error the run ended with once its time was over (a refused allocation, a script's own error raised
  // while unwinding), it was stopped for its time.
  const std::string stopped = m_budget->timedOut ? TimeLimitMessage(m_budget->limits) : std::string();
  if (!stopped.empty()) message = stopped.c_str();
  // A run whose thread was given up was logged by the one who gave it up.
  const ScriptEngineAccess access(m_host);
  const bool report = access && (stopped.empty() || m_host.ClaimStopReport());
  if (JEX_Logger* logger = report ? JEX_Logger::Instance() : nullptr) {
    // The script wrote the message and named the function: each stays one log line.
    const std::string text = EscapeLogText(message);
    switch (failure) {
      case ScriptFailure::Clear:
        logger->Log(kModule, 700, "Clear : %s", text.c_str());
        break;
      case ScriptFailure::Call:
        logger->Log(kModule, 700, "%s [Cannot call %s]", text.c_str(),
                    EscapeLogText(functionName != nullptr ? functionName : "").c_str());
        break;
      case ScriptFailure::Run:
        logger->Log(kModule, 700, "%s", text.c_str());
        break;
    }
  }
  lua_pop(m_state, 1);
}

bool ScriptEngine::ResetHandlers() {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  if (m_state == nullptr) return false;
  bool reset = false;
  auto body = [&] {
    RefillBudget();
    // A scene may have replaced an engine function with its own; no other scene gets to see that.
    if (!RegisterFunctions()) return;
    int result = LoadSourceChunk(m_state, ScriptResetChunk(), kChunkName);
    if (result == 0) result = lua_pcall(m_state, 0, 0, 0);
    if (result == 0) {
      reset = true;
      return;
    }
    LogError(ScriptFailure::Clear, nullptr);
  };
  if (!WithPanicLanding(body)) AbandonInterpreter();
  return reset;
}

void ScriptEngine::AbandonInterpreter() {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log(kModule, 700, "%s", "the script's interpreter failed past recovering: the scene's script state is reset");
  }
  ScriptInterpreter* const current = m_held && m_held->state == m_state ? m_held.get() : nullptr;
  MakeCurrent(nullptr);
  if (current != nullptr) {
    m_interpreters->Discard(std::move(m_held));
  } else {
    m_unbound = NewScriptInterpreter(m_limits, nullptr);
  }
}

bool ScriptEngine::LoadScript(std::string_view script, uint32_t stationId, uint32_t channelId,
                              std::shared_ptr<JEX_IPlayableObject> playable) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  if (playable && !SelectState(playable)) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kModule, 700, "%s", "cannot create the interpreter");
    return false;
  }
  // A scene whose own leftovers make even the reset overrun its time gets no second run for this event.
  const bool resetStopped = !ResetHandlers() && m_budget != nullptr && m_budget->stopped;
  if (!playable || m_state == nullptr || resetStopped) return false;
  m_playable = std::move(playable);
  m_stationId = stationId;
  m_channelId = channelId;
  bool ran = false;
  auto body = [&] {
    RefillBudget();
    int result = LoadSourceChunk(m_state, script, kChunkName);
    if (result == 0) result = lua_pcall(m_state, 0, 0, 0);
    if (result == 0) {
      ran = true;
      return;
    }
    LogError(ScriptFailure::Run, nullptr);
  };
  if (!WithPanicLanding(body)) AbandonInterpreter();
  return ran;
}

bool ScriptEngine::CallFunction(const std::string& functionName, const std::string& objectName) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_objectName = objectName;
  if (m_state == nullptr) return false;
  bool ran = false;
  auto body = [&] {
    RefillBudget();
    HandlerCall call{&functionName, &m_arguments};
    if (lua_cpcall(m_state, RunHandler, &call) == 0) {
      ran = true;
      return;
    }
    LogError(ScriptFailure::Call, functionName.c_str());
  };
  if (!WithPanicLanding(body)) AbandonInterpreter();
  return ran;
}

void ScriptEngine::Interrupt() {
  // The run under way now, and no later one should this come as it ends.
  std::lock_guard<std::mutex> current(m_stateLock);
  if (m_state != nullptr) InterruptRun(m_state, m_budget->run.load());
}

void ScriptEngine::SetArguments(std::vector<ScriptArgument> arguments) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_arguments = std::move(arguments);
}

std::shared_ptr<JEX_IPlayableObject> ScriptEngine::GetScene() {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  return m_playable;
}

void ScriptEngine::ResetScene() {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_playable.reset();
}

void ScriptEngine::PutBackScene() {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_playable.reset();
  if (!m_held) return;
  // No interruption may reach the interpreter once another engine may take it.
  MakeCurrent(m_unbound.get());
  m_interpreters->PutBack(CollectedForIdle(std::move(m_held)));
}

std::unique_ptr<ScriptInterpreter> ScriptEngine::CollectedForIdle(std::unique_ptr<ScriptInterpreter> interpreter) {
  if (!interpreter) return nullptr;
  lua_State* const state = interpreter->state;
  const size_t held = interpreter->budget->memoryUsed;
  // A full collection costs as much as the heap is large: only a heap that grew by a MiB since the last one is
  // worth it (a stopped run's garbage, a run that built much); small garbage goes with the collector's own steps.
  if (held < interpreter->heldAfterCollection + kCollectIdleAfterBytes) return interpreter;
  // A stopped run leaves every call failing until the next run is armed, the collector's own call included.
  auto body = [state] {
    ArmRunBudget(state);
    CollectGarbage(state);
  };
  if (WithPanicLanding(body)) {
    interpreter->heldAfterCollection = interpreter->budget->memoryUsed;
    GiveBackFreedHeap(held - std::min(held, interpreter->budget->memoryUsed));
    return interpreter;
  }
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log(kModule, 700, "%s", "the script's interpreter failed past recovering: the scene's script state is reset");
  }
  m_interpreters->Discard(std::move(interpreter));
  return nullptr;
}
