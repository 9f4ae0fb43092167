// The random numbers of a scene's scripts: a generator of each interpreter's own, seeded by the engine.
#include "engine/script_random.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

// SplitMix64: one word of state, every seed a full-period sequence.
struct Generator {
  uint64_t state;
};

uint64_t Next(Generator& generator) {
  uint64_t z = (generator.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Each state a seed of its own: the system's entropy once, then a counter through the mix, so that two scenes
// made in one moment still draw apart.
uint64_t EngineSeed() {
  static const uint64_t base = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  static std::atomic<uint64_t> counter{0};
  Generator mixer{base + counter.fetch_add(1, std::memory_order_relaxed)};
  return Next(mixer);
}

Generator& GeneratorOf(lua_State* state) {
  return *static_cast<Generator*>(lua_touserdata(state, lua_upvalueindex(1)));
}

int Random(lua_State* state) {
  // 53 bits: every double of [0, 1) at that spacing.
  const double r = static_cast<double>(Next(GeneratorOf(state)) >> 11) * 0x1.0p-53;
  switch (lua_gettop(state)) {
    case 0:
      lua_pushnumber(state, r);
      break;
    case 1: {
      const int upper = luaL_checkint(state, 1);
      luaL_argcheck(state, 1 <= upper, 1, "interval is empty");
      lua_pushnumber(state, std::floor(r * upper) + 1);
      break;
    }
    case 2: {
      const int lower = luaL_checkint(state, 1);
      const int upper = luaL_checkint(state, 2);
      luaL_argcheck(state, lower <= upper, 2, "interval is empty");
      lua_pushnumber(state, std::floor(r * (static_cast<double>(upper) - lower + 1)) + lower);
      break;
    }
    default:
      return luaL_error(state, "wrong number of arguments");
  }
  return 1;
}

int RandomSeed(lua_State* state) {
  // Any number a script gives, however large or not a number at all, is a seed.
  const double seed = luaL_checknumber(state, 1);
  const double whole = std::isfinite(seed) ? std::fmod(std::trunc(seed), 0x1.0p63) : 0.0;
  GeneratorOf(state).state = static_cast<uint64_t>(static_cast<int64_t>(whole));
  return 0;
}

}  // namespace

void InstallScriptRandom(lua_State* state) {
  lua_getglobal(state, LUA_MATHLIBNAME);
  auto* generator = static_cast<Generator*>(lua_newuserdata(state, sizeof(Generator)));
  generator->state = EngineSeed();
  lua_pushvalue(state, -1);
  lua_pushcclosure(state, Random, 1);
  lua_setfield(state, -3, "random");
  lua_pushcclosure(state, RandomSeed, 1);
  lua_setfield(state, -2, "randomseed");
  lua_pop(state, 1);
}
