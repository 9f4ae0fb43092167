// The sixteen "pomly_" functions through which scene scripts act on their scene and on the engine.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/script_engine.h"
#include "engine/script_sandbox.h"
#include "interfaces/engine_messages.h"
#include "scene/scene_instance.h"
#include "scene/work_deadline.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

// The engine running the interpreter now; a function a script kept from a run on another script thread reaches
// this one too.
ScriptEngine& EngineOf(lua_State* state) {
  void* budget = nullptr;
  lua_getallocf(state, &budget);
  return *static_cast<ScriptBudget*>(budget)->engine;
}

// Lua's text conversion: a string, or a number turned into its text (as Lua writes it, "%.14g"); anything else
// gives no text. A number is written here rather than by Lua, which would allocate, and so could raise an error,
// while the caller's strings are alive.
std::optional<std::string> TextArgument(lua_State* state, int index) {
  const int type = lua_type(state, index);
  if (type == LUA_TNUMBER) {
    char text[64];
    const int length = std::snprintf(text, sizeof(text), "%.14g", static_cast<double>(lua_tonumber(state, index)));
    return std::string(text, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof(text)) - 1)));
  }
  if (type != LUA_TSTRING) return std::nullopt;
  size_t length = 0;
  const char* text = lua_tolstring(state, index, &length);
  return std::string(text, length);
}

// Runs the operation on the bound playable's scene-instance view, under the playable collection's lock.
template <typename Operation>
void WithInstance(ScriptEngine& engine, Operation operation) {
  const std::shared_ptr<JEX_IPlayableObject>& playable = engine.BoundPlayable();
  if (!playable) return;
  std::recursive_mutex* lock = engine.Host().PlayableLock();
  std::unique_lock<std::recursive_mutex> hold;
  if (lock != nullptr) hold = std::unique_lock<std::recursive_mutex>(*lock);
  if (const std::shared_ptr<JEX_ISceneInstance> instance = QuerySceneInstance(playable)) operation(*instance);
}

// Lua is C: an exception must not unwind through its frames, so each function stops one at its border. The body
// runs with the host's leave to use the engine, and not at all without it.
template <typename Body>
int Guarded(lua_State* state, Body body) {
  try {
    const ScriptEngineAccess access(EngineOf(state).Host());
    if (!access) return 0;
    return body(state);
  } catch (...) {
    return 0;
  }
}

// A double turned into a camera index: the integer part, clamped into int range (NaN counts as 0), minus 1.
int32_t CameraIndexFrom(double value) {
  if (std::isnan(value)) value = 0.0;
  constexpr double kLow = static_cast<double>(std::numeric_limits<int32_t>::min()) + 1.0;
  constexpr double kHigh = static_cast<double>(std::numeric_limits<int32_t>::max());
  value = std::trunc(value);
  if (value < kLow) value = kLow;
  if (value > kHigh) value = kHigh;
  return static_cast<int32_t>(value) - 1;
}

int SetActiveCameraIndex(lua_State* state) {
  return Guarded(state, [](lua_State* s) {
    ScriptEngine& engine = EngineOf(s);
    const int32_t index = CameraIndexFrom(lua_tonumber(s, 1));
    const std::shared_ptr<JEX_IPlayableObject>& playable = engine.BoundPlayable();
    if (!playable) return 0;
    std::recursive_mutex* lock = engine.Host().PlayableLock();
    std::unique_lock<std::recursive_mutex> hold;
    if (lock != nullptr) hold = std::unique_lock<std::recursive_mutex>(*lock);
    playable->SetActiveCameraIndex(index);
    return 0;
  });
}

// The director operations that take just a name.
template <int32_t (JEX_ISceneInstance::*Operation)(std::string_view)>
int DirectorByName(lua_State* state) {
  return Guarded(state, [](lua_State* s) {
    const std::optional<std::string> name = TextArgument(s, 1);
    if (!name) return 0;
    WithInstance(EngineOf(s), [&](JEX_ISceneInstance& instance) { (instance.*Operation)(*name); });
    return 0;
  });
}

// (name, second) or, when the first argument gives no text, (second, name).
int NameIndex(lua_State* state) { return lua_isstring(state, 1) ? 1 : 2; }

int ShowDirector(lua_State* state) {
  return Guarded(state, [](lua_State* s) {
    const int nameIndex = NameIndex(s);
    const std::optional<std::string> name = TextArgument(s, nameIndex);
    const float time = static_cast<float>(lua_tonumber(s, nameIndex == 1 ? 2 : 1));
    if (!name) return 0;
    WithInstance(EngineOf(s), [&](JEX_ISceneInstance& instance) { instance.ShowDirector(*name, time); });
    return 0;
  });
}

int ReverseDirector(lua_State* state) {
  return Guarded(state, [](lua_State* s) {
    const int nameIndex = NameIndex(s);
    const std::optional<std::string> name = TextArgument(s, nameIndex);
    const int32_t flag = lua_toboolean(s, nameIndex == 1 ? 2 : 1) ? 1 : 0;
    if (!name) return 0;
    WithInstance(EngineOf(s), [&](JEX_ISceneInstance& instance) { instance.ReverseDirector(*name, flag); });
    return 0;
  });
}

template <int32_t (JEX_ISceneInstance::*Operation)(std::string_view, std::string_view)>
int DirectorWithTag(lua_State* state) {
  return Guarded(state, [](lua_State* s) {
    const std::optional<std::string> name = TextArgument(s, 1);
    const std::optional<std::string> tag = TextArgument(s, 2);
    if (!name || !tag) return 0;
    WithInstance(EngineOf(s), [&](JEX_ISceneInstance& instance) { (instance.*Operation)(*name, *tag); });
    return 0;
  });
}

int SetVariable(lua_State* state) {
  return Guarded(state, [](lua_State* s) {
    ScriptEngine& engine = EngineOf(s);
    const std::optional<std::string> name = TextArgument(s, 1);
    const std::optional<std::string> value = TextArgument(s, 2);
    if (!name || !value || !engine.BoundPlayable()) return 0;
    if (name->size() > kScriptVariableNameBytes || value->size() > kScriptVariableValueBytes) return 0;
    // Once for each channel showing the scene, however many of its windows and layers show it: the set goes to
    // every window showing the channel.
    std::vector<std::pair<uint32_t, uint32_t>> channels;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const JEX_IScriptHost::Layer& layer : engine.Host().LayersShowing(engine.BoundPlayable())) {
      if (seen.insert({layer.stationId, layer.channelId}).second) channels.emplace_back(layer.stationId, layer.channelId);
    }
    for (const auto& [station, channel] : channels) {
      // A run out of time stops here and its error is raised after this frame.
      if (RunTimeOver(s)) break;
      engine.Host().SetVariable(station, channel, *name, *value);
    }
    return 0;
  });
}

// The handler names a script forwards to the page as mouse messages.
struct ForwardedHandler {
  const char* name;
  uint32_t message;
};
constexpr ForwardedHandler kForwardedHandlers[] = {
    {"OnMouseMove", WM_ENGINE_MOUSEMOVE},     {"OnLMouseUp", WM_ENGINE_LBUTTONUP},
    {"OnLMouseDown", WM_ENGINE_LBUTTONDOWN},  {"OnRMouseUp", WM_ENGINE_RBUTTONUP},
    {"OnRMouseDown", WM_ENGINE_RBUTTONDOWN},
};

int CallHostScript(lua_State* state) {
  return Guarded(state, [](lua_State* s) {
    ScriptEngine& engine = EngineOf(s);
    const std::optional<std::string> name = TextArgument(s, 1);
    const std::optional<std::string> argument = TextArgument(s, 2);
    if (!name || !engine.BoundPlayable()) return 0;
    const ForwardedHandler* forwarded = nullptr;
    for (const ForwardedHandler& handler : kForwardedHandlers) {
      if (*name == handler.name) forwarded = &handler;
    }
    JEX_IScriptHost& host = engine.Host();
    for (const JEX_IScriptHost::Layer& layer : host.LayersShowing(engine.BoundPlayable())) {
      if (RunTimeOver(s)) break;
      if (forwarded != nullptr) {
        host.PostMouseMessage(layer.clientWindow, forwarded->message, engine.CurrentObjectName());
      } else if (!name->empty() && argument) {
        host.PostUserScript(layer.clientWindow, *name, *argument, engine.CurrentObjectName());
      }
    }
    return 0;
  });
}

int GetVariable(lua_State* state) {
  ScriptEngine& engine = EngineOf(state);
  std::string& value = engine.ResultText();
  value.clear();
  try {
    const std::optional<std::string> name = TextArgument(state, 1);
    const ScriptEngineAccess access(engine.Host());
    if (access && name) value = engine.Host().GetChannelVariable(engine.BoundStation(), engine.BoundChannel(), *name);
  } catch (...) {
    value.clear();
  }
  lua_pushlstring(state, value.data(), value.size());
  std::string().swap(value);
  return 1;
}

int GetDirectorTime(lua_State* state) {
  float time = 0.0f;
  try {
    const std::optional<std::string> name = TextArgument(state, 1);
    const ScriptEngineAccess access(EngineOf(state).Host());
    if (access && name) {
      WithInstance(EngineOf(state),
                   [&](JEX_ISceneInstance& instance) { time = instance.GetDirectorCurrentTime(*name); });
    }
  } catch (...) {
    time = 0.0f;
  }
  lua_pushnumber(state, time);
  return 1;
}

int SetSceneVariable(lua_State* state) {
  return Guarded(state, [](lua_State* s) {
    const std::optional<std::string> name = TextArgument(s, 1);
    const std::optional<std::string> value = TextArgument(s, 2);
    if (!name || !value) return 0;
    WithInstance(EngineOf(s), [&](JEX_ISceneInstance& instance) { instance.SetVariable(*name, *value); });
    return 0;
  });
}

int GetSceneVariable(lua_State* state) {
  std::string& value = EngineOf(state).ResultText();
  value.clear();
  try {
    const std::optional<std::string> name = TextArgument(state, 1);
    const ScriptEngineAccess access(EngineOf(state).Host());
    if (access && name) {
      WithInstance(EngineOf(state), [&](JEX_ISceneInstance& instance) { value = instance.GetVariable(*name); });
    }
  } catch (...) {
    value.clear();
  }
  lua_pushlstring(state, value.data(), value.size());
  std::string().swap(value);
  return 1;
}

int SendMessage(lua_State* state) {
  return Guarded(state, [](lua_State* s) {
    ScriptEngine& engine = EngineOf(s);
    std::vector<uint32_t> senderWindows;
    if (engine.BoundPlayable()) {
      for (const JEX_IScriptHost::Layer& layer : engine.Host().LayersShowing(engine.BoundPlayable())) {
        if (std::find(senderWindows.begin(), senderWindows.end(), layer.clientWindow) == senderWindows.end()) {
          senderWindows.push_back(layer.clientWindow);
        }
      }
    }
    engine.Host().SendCollectorMessage(TextArgument(s, 1).value_or(std::string()),
                                       TextArgument(s, 2).value_or(std::string()), senderWindows, engine.Page(),
                                       engine.Client());
    return 0;
  });
}

// The longest an engine function may walk a scene's trees, holding the lock that every client's pointer events and
// every frame wait for. An ordinary scene's walk takes microseconds.
constexpr std::chrono::milliseconds kWalkTime{20};
// A function that held the scene longer than this lets it go for as long again before the script goes on, so that
// a loop of long calls leaves the threads waiting for the lock their turns.
constexpr std::chrono::milliseconds kLongHold{2};

// Every engine function runs through this: its texts bounded, and the run's time looked at before and after it. The
// checks raise their errors here, outside the function's frames, whose C++ objects an error would skip.
template <lua_CFunction Function>
int Bounded(lua_State* state) {
  CheckRunTime(state);
  CheckTextArguments(state);
  // Walks over the scene's trees stop within their time and at the run's deadline: their length is the downloaded
  // file's to choose.
  const auto start = std::chrono::steady_clock::now();
  const auto runDeadline = RunDeadline(state);
  const auto walkDeadline = start + kWalkTime;
  const bool walkFirst = runDeadline == std::chrono::steady_clock::time_point{} || walkDeadline < runDeadline;
  scene_work::SetDeadline(walkFirst ? walkDeadline : runDeadline);
  const int results = Function(state);
  const bool cut = scene_work::Passed();
  scene_work::SetDeadline({});
  const auto held = std::chrono::steady_clock::now() - start;
  if (held > kLongHold) {
    const auto rest = runDeadline == std::chrono::steady_clock::time_point{}
                          ? held
                          : std::min<std::chrono::steady_clock::duration>(held, runDeadline - start - held);
    if (rest > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(rest);
  }
  CheckRunTime(state);
  if (cut) luaL_error(state, "the scene is too large to walk within %d ms", static_cast<int>(kWalkTime.count()));
  return results;
}

struct EngineFunction {
  const char* name;
  lua_CFunction function;
};

constexpr EngineFunction kEngineFunctions[] = {
    {"pomly_setActiveCameraIndex", Bounded<SetActiveCameraIndex>},
    {"pomly_startDirector", Bounded<DirectorByName<&JEX_ISceneInstance::StartDirector>>},
    {"pomly_stopDirector", Bounded<DirectorByName<&JEX_ISceneInstance::StopDirector>>},
    {"pomly_continueDirector", Bounded<DirectorByName<&JEX_ISceneInstance::ContinueDirector>>},
    {"pomly_resetDirector", Bounded<DirectorByName<&JEX_ISceneInstance::ResetDirector>>},
    {"pomly_showDirector", Bounded<ShowDirector>},
    {"pomly_reverseDirector", Bounded<ReverseDirector>},
    {"pomly_showTagDirector", Bounded<DirectorWithTag<&JEX_ISceneInstance::ShowDirectorTag>>},
    {"pomly_playToTagDirector", Bounded<DirectorWithTag<&JEX_ISceneInstance::PlayDirectorToTag>>},
    {"pomly_setVariable", Bounded<SetVariable>},
    {"pomly_callHostScript", Bounded<CallHostScript>},
    {"pomly_getVariable", Bounded<GetVariable>},
    {"pomly_getDirectorTime", Bounded<GetDirectorTime>},
    {"pomly_setSceneVariable", Bounded<SetSceneVariable>},
    {"pomly_getSceneVariable", Bounded<GetSceneVariable>},
    {"pomly_sendMessage", Bounded<SendMessage>},
};

}  // namespace

// Runs inside a protected call: the raw sets bypass any metatable a script gave the globals.
void PushScriptFunctionTable(lua_State* state) {
  for (const EngineFunction& function : kEngineFunctions) {
    lua_pushstring(state, function.name);
    lua_pushcfunction(state, function.function);
    lua_rawset(state, LUA_GLOBALSINDEX);
  }
}
