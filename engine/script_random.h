// The random numbers of a scene's scripts: a generator of each interpreter's own, seeded by the engine.
#pragma once

extern "C" {
#include <lua.h>
}

// Replaces math.random and math.randomseed of the state's math library with functions over a generator the state
// alone holds, seeded by the engine: Lua's own draw from the C library's one generator, so one scene's randomseed
// set every scene's numbers, and the engine's own (text effects' jitter). The calls keep Lua's forms: no argument
// a number in [0, 1), (m) an integer in [1, m], (m, n) one in [m, n]; randomseed(x) repeats the state's sequence
// for x. Needs the math library opened; call it while the state is made.
void InstallScriptRandom(lua_State* state);
