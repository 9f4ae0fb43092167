// The sandboxed Lua state: bounded allocator, instruction budget and the reduced standard libraries.
#pragma once

#include <cstddef>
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

// Arms the instruction hook of the main thread for a new run.
void ArmInstructionHook(lua_State* state);

// Loads a chunk of source text; a precompiled chunk is refused with an error message on the stack.
int LoadSourceChunk(lua_State* state, std::string_view text, const char* chunkName);

// The message a refused precompiled chunk leaves.
inline constexpr const char* kBinaryChunkRefused = "precompiled chunks are refused";
