// The sandboxed Lua state: bounded allocator, instruction budget and the reduced standard libraries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/script_engine.h"

extern "C" {
#include <lua.h>
}

// A Lua state whose allocations count against the budget and whose every thread (coroutines included) runs
// under the instruction hook; null when it cannot be made. Libraries: base without dofile, loadfile, load and
// newproxy (loadstring refuses precompiled chunks); string without dump and with a bounded rep; table; math; os
// with clock, date, difftime and time only. No io, package or debug: downloaded scenes carry these scripts.
lua_State* NewSandboxState(ScriptBudget& budget);

// Starts a new run: the instruction hook of the main thread armed, the instruction count at 0 and the run's
// deadline set from the time limit.
void ArmRunBudget(lua_State* state);

// Whether the current run is past its deadline (looks at the clock). Engine functions that loop ask it to stop
// early; they raise nothing while C++ objects of theirs are alive.
bool RunTimeOver(lua_State* state);

// Raises the time-limit error when the run is past its deadline, and from then on fails every instruction of the
// thread, so a protected call cannot catch its way past the limit. Call it where no C++ object is alive.
void CheckRunTime(lua_State* state);

// Raises an argument error when a text argument of the running engine function is longer than the budget's limit
// for them. Call it where no C++ object is alive.
void CheckTextArguments(lua_State* state);

// The message of a run stopped at its time limit.
std::string TimeLimitMessage(const ScriptLimits& limits);

// Loads a chunk of source text; a precompiled chunk is refused with an error message on the stack.
int LoadSourceChunk(lua_State* state, std::string_view text, const char* chunkName);

// The message a refused precompiled chunk leaves.
inline constexpr const char* kBinaryChunkRefused = "precompiled chunks are refused";
