// The sandboxed Lua state: bounded allocator, instruction budget, interruption and the reduced standard libraries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/script_engine.h"

extern "C" {
#include <lua.h>
}

// A Lua state whose allocations count against the budget and whose every thread (coroutines included) runs
// under the instruction hook; null when it cannot be made. Libraries: base without dofile, loadfile, load and
// newproxy; string without dump; table; math; os with clock, date, difftime and time only. No io, package or
// debug: downloaded scenes carry these scripts. Every library function that could run long in C is replaced by
// one that looks at the run's clock (patterns, sort, insert, remove, foreach, maxn, rep, unpack, loadstring, pcall,
// xpcall, coroutines, date), and collectgarbage keeps only "collect" and "count"; print discards what it is given.
// A table's hash part may have at most 8,192 slots: a growth past it fails as out of memory.
lua_State* NewSandboxState(ScriptBudget& budget);

// Runs body(context); false when the Lua library panicked inside it (an error raised where no call protects it),
// which would otherwise end the process. The state it panicked in must not be used again, only closed. Between
// here and the Lua calls inside body, frames may hold nothing that needs destroying, as for any Lua error.
bool RunWithPanicLanding(void (*body)(void*), void* context);

// A full collection, protected: it may need memory (the string table shrinks into a new block) that a script holding
// all of its own refuses, and unprotected Lua would end the process. False when refused; the next one tries again
// and the state stays whole. Needs no memory to begin.
bool CollectGarbage(lua_State* state);

// Starts a new run: the instruction hook of the main thread armed, the instruction count at 0, the run's deadline
// set from the time limit and an earlier interruption forgotten. Answers the run's number for InterruptRun.
uint64_t ArmRunBudget(lua_State* state);
// The run's time begins again now, unless it was stopped or interrupted meanwhile: the engine's own work before a
// run (collecting what earlier runs left) is not the script's.
void RestartRunClock(lua_State* state);

// Stops the current run from any thread: its next VM instruction or function call (C functions and metamethods
// included), and every library function it then calls, fails with the time-limit error, so no protected call or
// error handler can outlive it. With a run number (from ArmRunBudget) a later run is left alone. The state must
// outlive the call.
void InterruptRun(lua_State* state, uint64_t run = 0);

// Whether the current run is past its deadline, interrupted or stopped (looks at the clock). Engine functions
// that loop ask it to stop early; they raise nothing while C++ objects of theirs are alive.
bool RunTimeOver(lua_State* state);
// The current run's deadline.
std::chrono::steady_clock::time_point RunDeadline(lua_State* state);

// Raises the error of a stopped run when the current run is past its deadline, interrupted or stopped, and from
// then on fails every instruction of the thread, so a protected call cannot catch its way past the limit. Call it
// where no C++ object is alive.
void CheckRunTime(lua_State* state);

// Raises an argument error when a text argument of the running engine function is longer than the budget's limit
// for them. Call it where no C++ object is alive.
void CheckTextArguments(lua_State* state);

// The message of a run stopped at its time limit.
std::string TimeLimitMessage(const ScriptLimits& limits);

// Loads a chunk of source text of at most the budget's source bytes, its reading counted against the run's time;
// a precompiled chunk is refused. On failure the error message is on the stack. Safe outside a protected call.
int LoadSourceChunk(lua_State* state, std::string_view text, const char* chunkName);

// The message a refused precompiled chunk leaves.
inline constexpr const char* kBinaryChunkRefused = "precompiled chunks are refused";
