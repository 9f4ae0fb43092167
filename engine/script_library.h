// What the sandbox's own library functions share: the run's accounting, the checks that stop a run, and the
// installers of the replaced functions.
#pragma once

#include <cstdint>

#include "engine/script_engine.h"
#include "engine/script_sandbox.h"

extern "C" {
#include <lua.h>
}

ScriptBudget& BudgetOf(lua_State* state);

// Raises the stopped run's error (time or instructions) and fails every later instruction of the thread.
int RaiseRunStopped(lua_State* state);

// Raises the stopped run's error when the run was stopped or interrupted; reads no clock.
void CheckRunStopped(lua_State* state);

// Counts a step of a library function's loop: an interruption is seen at once, the clock every 1024 steps. Raises
// the stopped run's error, so call it where no C++ object with a destructor is alive.
inline void CountStep(lua_State* state, uint32_t& steps) {
  if ((++steps & 1023u) == 0) {
    CheckRunTime(state);
  } else if (BudgetOf(state).interrupted.load(std::memory_order_relaxed)) {
    CheckRunTime(state);
  }
}

// Records the coroutine about to run (null: the main thread) so an interruption reaches it; answers the one
// recorded before.
lua_State* SetRunningThread(lua_State* state, lua_State* thread);

// Base, coroutine, table, string.format, string.rep and os.date replacements; string.find, match, gmatch, gfind
// and gsub.
void InstallLibraryReplacements(lua_State* state);
void InstallPatternFunctions(lua_State* state);
