// The sandboxed Lua state: bounded allocator, instruction budget and the reduced standard libraries.
#include "engine/script_sandbox.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

// The hook runs every this many instructions; the budget is counted in these steps, and the clock is read at
// each, so plain Lua code overruns its time by at most a step.
constexpr int kHookStep = 1000;

// A growing allocation at least this large looks at the clock and is refused once the run's time is over: the
// costly library functions (rep, concatenation, gsub, format, table.concat) build their results through the
// allocator, so a run whose steps each copy megabytes is stopped between two of them, not a hook step later.
constexpr size_t kTimedAllocationBytes = 64u << 10;

bool TimeOver(ScriptBudget& budget) {
  if (!budget.timedOut && std::chrono::steady_clock::now() >= budget.deadline) budget.timedOut = true;
  return budget.timedOut;
}

ScriptBudget& BudgetOf(lua_State* state) {
  void* budget = nullptr;
  lua_getallocf(state, &budget);
  return *static_cast<ScriptBudget*>(budget);
}

// Lua 5.1 hands the old size with every block (0 for a new one) and needs shrinking never to fail.
void* BoundedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* budget = static_cast<ScriptBudget*>(ud);
  if (newSize == 0) {
    std::free(block);
    budget->memoryUsed -= oldSize;
    return nullptr;
  }
  if (newSize > oldSize && newSize - oldSize > budget->limits.memoryBytes - budget->memoryUsed) return nullptr;
  // Lua turns the refusal into a memory error; the run's failure is then logged as the time limit.
  if (newSize > oldSize && newSize >= kTimedAllocationBytes && TimeOver(*budget)) return nullptr;
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) return nullptr;
  budget->memoryUsed = budget->memoryUsed - oldSize + newSize;
  return moved;
}

void CountHook(lua_State* state, lua_Debug*);

// From now on every instruction of this thread fails, so no pcall loop around the failing code outlives it.
void FailEveryInstruction(lua_State* state) { lua_sethook(state, CountHook, LUA_MASKCOUNT, 1); }

int TimeLimitMilliseconds(const ScriptLimits& limits) {
  return static_cast<int>(std::min<int64_t>(limits.time.count(), std::numeric_limits<int>::max()));
}

void CountHook(lua_State* state, lua_Debug*) {
  ScriptBudget& budget = BudgetOf(state);
  budget.instructionsUsed += kHookStep;
  if (budget.instructionsUsed > budget.limits.instructions) {
    FailEveryInstruction(state);
    luaL_error(state, "instruction limit of %d reached", static_cast<int>(budget.limits.instructions));
  }
  if (TimeOver(budget)) {
    FailEveryInstruction(state);
    luaL_error(state, "time limit of %d ms reached", TimeLimitMilliseconds(budget.limits));
  }
}

int SafeLoadString(lua_State* state) {
  size_t length = 0;
  const char* text = luaL_checklstring(state, 1, &length);
  const char* chunkName = luaL_optstring(state, 2, text);
  if (LoadSourceChunk(state, std::string_view(text, length), chunkName) == 0) return 1;
  lua_pushnil(state);
  lua_insert(state, -2);
  return 2;
}

int BoundedRep(lua_State* state) {
  size_t length = 0;
  const char* text = luaL_checklstring(state, 1, &length);
  const lua_Integer count = luaL_checkinteger(state, 2);
  if (count <= 0 || length == 0) {
    lua_pushliteral(state, "");
    return 1;
  }
  const size_t limit = BudgetOf(state).limits.repeatBytes;
  if (static_cast<uint64_t>(count) > limit / length) return luaL_error(state, "string.rep result too large");
  luaL_Buffer buffer;
  luaL_buffinit(state, &buffer);
  for (lua_Integer i = 0; i < count; ++i) luaL_addlstring(&buffer, text, length);
  luaL_pushresult(&buffer);
  return 1;
}

void OpenLibrary(lua_State* state, lua_CFunction open, const char* name) {
  lua_pushcfunction(state, open);
  lua_pushstring(state, name);
  lua_call(state, 1, 0);
}

// Sets each named field of the global table `library` to nil (or the whole global when library is null).
void Remove(lua_State* state, const char* library, std::initializer_list<const char*> names) {
  if (library != nullptr) {
    lua_getglobal(state, library);
  } else {
    lua_pushvalue(state, LUA_GLOBALSINDEX);
  }
  for (const char* name : names) {
    lua_pushnil(state);
    lua_setfield(state, -2, name);
  }
  lua_pop(state, 1);
}

void SetFunction(lua_State* state, const char* library, const char* name, lua_CFunction function) {
  lua_getglobal(state, library);
  lua_pushcfunction(state, function);
  lua_setfield(state, -2, name);
  lua_pop(state, 1);
}

int BuildSandbox(lua_State* state) {
  OpenLibrary(state, luaopen_base, "");
  OpenLibrary(state, luaopen_table, LUA_TABLIBNAME);
  OpenLibrary(state, luaopen_string, LUA_STRLIBNAME);
  OpenLibrary(state, luaopen_math, LUA_MATHLIBNAME);
  OpenLibrary(state, luaopen_os, LUA_OSLIBNAME);
  Remove(state, nullptr, {"dofile", "loadfile", "load", "newproxy"});
  lua_pushcfunction(state, SafeLoadString);
  lua_setglobal(state, "loadstring");
  Remove(state, LUA_STRLIBNAME, {"dump"});
  SetFunction(state, LUA_STRLIBNAME, "rep", BoundedRep);
  // os keeps only its clocks and dates.
  lua_getglobal(state, LUA_OSLIBNAME);
  lua_newtable(state);
  for (const char* name : {"clock", "date", "difftime", "time"}) {
    lua_getfield(state, -2, name);
    lua_setfield(state, -2, name);
  }
  lua_setglobal(state, LUA_OSLIBNAME);
  lua_pop(state, 1);
  return 0;
}

}  // namespace

lua_State* NewSandboxState(ScriptBudget& budget) {
  lua_State* state = lua_newstate(BoundedAlloc, &budget);
  if (state == nullptr) return nullptr;
  // Hooks set on the main thread before any coroutine exists are copied into every coroutine made later.
  ArmRunBudget(state);
  if (lua_cpcall(state, BuildSandbox, nullptr) != 0) {
    lua_close(state);
    return nullptr;
  }
  return state;
}

void ArmRunBudget(lua_State* state) {
  ScriptBudget& budget = BudgetOf(state);
  budget.instructionsUsed = 0;
  budget.timedOut = false;
  // A limit past a day is a day: the sum must not overflow the clock's range.
  budget.deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(budget.limits.time, std::chrono::hours(24));
  lua_sethook(state, CountHook, LUA_MASKCOUNT, kHookStep);
}

bool RunTimeOver(lua_State* state) { return TimeOver(BudgetOf(state)); }

void CheckRunTime(lua_State* state) {
  ScriptBudget& budget = BudgetOf(state);
  if (!TimeOver(budget)) return;
  FailEveryInstruction(state);
  luaL_error(state, "time limit of %d ms reached", TimeLimitMilliseconds(budget.limits));
}

void CheckTextArguments(lua_State* state) {
  const size_t limit = BudgetOf(state).limits.textArgumentBytes;
  const int count = lua_gettop(state);
  for (int index = 1; index <= count; ++index) {
    // Numbers make short texts; only strings can be long.
    if (lua_type(state, index) != LUA_TSTRING || lua_objlen(state, index) <= limit) continue;
    lua_pushfstring(state, "text longer than %d bytes", static_cast<int>(std::min<size_t>(limit, INT32_MAX)));
    luaL_argerror(state, index, lua_tostring(state, -1));
  }
}

std::string TimeLimitMessage(const ScriptLimits& limits) {
  return "script stopped: time limit of " + std::to_string(TimeLimitMilliseconds(limits)) + " ms reached";
}

int LoadSourceChunk(lua_State* state, std::string_view text, const char* chunkName) {
  // Lua 5.1 trusts precompiled code completely: crafted bytecode can break out of the interpreter.
  if (!text.empty() && text.front() == LUA_SIGNATURE[0]) {
    lua_pushstring(state, kBinaryChunkRefused);
    return LUA_ERRSYNTAX;
  }
  return luaL_loadbuffer(state, text.data(), text.size(), chunkName);
}
