// The sandbox's replacements of standard functions that could run long in C, hide an error from the run's
// limits, or block: protected calls, coroutines, sort, foreach, maxn, concat, format, rep, date, collectgarbage and
// print.
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/script_library.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

// ---- Protected calls: the run's limits pass through them ----

// After a failed protected call: a stopped run's error goes on up; a memory error too when `memoryGoesOn`.
void PassStoppedRunOn(lua_State* state, int status, bool memoryGoesOn) {
  CheckRunStopped(state);
  if (memoryGoesOn && status == LUA_ERRMEM) lua_error(state);
}

int SafePcall(lua_State* state) {
  luaL_checkany(state, 1);
  const int status = lua_pcall(state, lua_gettop(state) - 1, LUA_MULTRET, 0);
  if (status != 0) PassStoppedRunOn(state, status, false);
  lua_pushboolean(state, status == 0);
  lua_insert(state, 1);
  return lua_gettop(state);
}

// Lua calls an xpcall message handler before unwinding, with hooks off when a hook raised the error: a handler
// that loops would never be stopped. Here the body runs without a handler, and the handler is called after the
// unwinding as an ordinary function, with the hook and every check live; a stopped run never reaches it.
int SafeXpcall(lua_State* state) {
  luaL_checkany(state, 2);
  lua_settop(state, 2);
  lua_insert(state, 1);  // handler, body
  const int status = lua_pcall(state, 0, LUA_MULTRET, 0);
  if (status == 0) {
    lua_pushboolean(state, 1);
    lua_replace(state, 1);
    return lua_gettop(state);
  }
  PassStoppedRunOn(state, status, true);
  // handler, error
  if (lua_pcall(state, 1, 1, 0) != 0) {
    PassStoppedRunOn(state, LUA_ERRERR, false);
    lua_pop(state, 1);
    lua_pushliteral(state, "error in error handling");
  }
  lua_pushboolean(state, 0);
  lua_insert(state, -2);
  return 2;
}

// ---- Coroutines: the running one is known to InterruptRun, and a stopped run ends its resumer too ----

enum class CoroutineState { Running, Suspended, Normal, Dead };

CoroutineState StateOf(lua_State* state, lua_State* coroutine) {
  if (coroutine == state) return CoroutineState::Running;
  const int status = lua_status(coroutine);
  if (status == LUA_YIELD) return CoroutineState::Suspended;
  if (status != 0) return CoroutineState::Dead;
  lua_Debug frame;
  if (lua_getstack(coroutine, 0, &frame) > 0) return CoroutineState::Normal;
  // Not yet started: its body is at the bottom of its stack, and only a Lua function can be one.
  if (lua_gettop(coroutine) == 0 || !lua_isfunction(coroutine, 1) || lua_iscfunction(coroutine, 1)) {
    return CoroutineState::Dead;
  }
  return CoroutineState::Suspended;
}

// Resumes with the `count` values on top of the stack; answers the number of values moved back, or -1 with the
// error message on top.
int ResumeWith(lua_State* state, lua_State* coroutine, int count) {
  static const char* const kNames[] = {"running", "suspended", "normal", "dead"};
  const CoroutineState current = StateOf(state, coroutine);
  if (!lua_checkstack(coroutine, count)) luaL_error(state, "too many arguments to resume");
  if (current != CoroutineState::Suspended) {
    lua_pushfstring(state, "cannot resume %s coroutine", kNames[static_cast<int>(current)]);
    return -1;
  }
  CheckRunTime(state);
  lua_xmove(state, coroutine, count);
  // The coroutine's C depth continues its resumer's, so nested resumes share Lua's one depth limit.
  lua_setlevel(state, coroutine);
  lua_State* resumer = SetRunningThread(state, coroutine);
  const int status = lua_resume(coroutine, count);
  SetRunningThread(state, resumer);
  if (status != 0 && status != LUA_YIELD) {
    lua_xmove(coroutine, state, 1);
    PassStoppedRunOn(state, status, false);
    return -1;
  }
  CheckRunStopped(state);
  const int results = lua_gettop(coroutine);
  if (!lua_checkstack(state, results + 1)) {
    // Left on the coroutine's stack, the results would make a finished coroutine look suspended, and its next
    // resume would start the last of them as its body. Dropped, a finished one is dead and a yielded one goes on
    // from its yield when resumed again.
    lua_settop(coroutine, 0);
    luaL_error(state, "too many results to resume");
  }
  lua_xmove(coroutine, state, results);
  return results;
}

int SafeResume(lua_State* state) {
  lua_State* coroutine = lua_tothread(state, 1);
  luaL_argcheck(state, coroutine != nullptr, 1, "coroutine expected");
  const int results = ResumeWith(state, coroutine, lua_gettop(state) - 1);
  if (results < 0) {
    lua_pushboolean(state, 0);
    lua_insert(state, -2);
    return 2;
  }
  lua_pushboolean(state, 1);
  lua_insert(state, -(results + 1));
  return results + 1;
}

int WrappedResume(lua_State* state) {
  lua_State* coroutine = lua_tothread(state, lua_upvalueindex(1));
  const int results = ResumeWith(state, coroutine, lua_gettop(state));
  if (results >= 0) return results;
  if (lua_isstring(state, -1)) {
    luaL_where(state, 1);
    lua_insert(state, -2);
    lua_concat(state, 2);
  }
  return lua_error(state);
}

// A coroutine's body must be a Lua function, as coroutine.create wants it: a C function that yields at the bottom
// of a coroutine leaves no call of a Lua function for the next resume to finish.
int SafeWrap(lua_State* state) {
  luaL_argcheck(state, lua_isfunction(state, 1) && !lua_iscfunction(state, 1), 1, "Lua function expected");
  lua_State* coroutine = lua_newthread(state);
  lua_pushvalue(state, 1);
  lua_xmove(state, coroutine, 1);
  lua_pushcclosure(state, WrappedResume, 1);
  return 1;
}

// ---- table.sort: a heap sort that counts its comparisons against the run's time ----

struct SortContext {
  lua_State* state;
  bool byFunction;
  uint32_t steps;
};

// Whether table[a] < table[b] (1-based keys); the table is at stack index 1, the function at 2.
bool SortLess(SortContext& sort, int a, int b) {
  lua_State* state = sort.state;
  CountStep(state, sort.steps);
  if (sort.byFunction) {
    lua_pushvalue(state, 2);
    lua_rawgeti(state, 1, a);
    lua_rawgeti(state, 1, b);
    lua_call(state, 2, 1);
    const bool less = lua_toboolean(state, -1) != 0;
    lua_pop(state, 1);
    return less;
  }
  lua_rawgeti(state, 1, a);
  lua_rawgeti(state, 1, b);
  bool less = false;
  const int typeA = lua_type(state, -2);
  const int typeB = lua_type(state, -1);
  if (typeA == LUA_TNUMBER && typeB == LUA_TNUMBER) {
    less = lua_tonumber(state, -2) < lua_tonumber(state, -1);
  } else if (typeA == LUA_TSTRING && typeB == LUA_TSTRING) {
    // Byte order, as the interpreter compares strings in the "C" locale scripts run in; memcmp is one pass,
    // where the interpreter's comparison calls strcoll once per zero byte.
    size_t lengthA = 0;
    size_t lengthB = 0;
    const char* textA = lua_tolstring(state, -2, &lengthA);
    const char* textB = lua_tolstring(state, -1, &lengthB);
    const int order = std::memcmp(textA, textB, lengthA < lengthB ? lengthA : lengthB);
    less = order < 0 || (order == 0 && lengthA < lengthB);
  } else {
    less = lua_lessthan(state, -2, -1) != 0;
  }
  lua_pop(state, 2);
  return less;
}

void SortSwap(lua_State* state, int a, int b) {
  lua_rawgeti(state, 1, a);
  lua_rawgeti(state, 1, b);
  lua_rawseti(state, 1, a);
  lua_rawseti(state, 1, b);
}

// Moves the element at `root` down the heap of the first `size` elements (1-based).
void SiftDown(SortContext& sort, int root, int size) {
  for (;;) {
    int largest = root;
    const int left = 2 * root;
    if (left <= size && SortLess(sort, largest, left)) largest = left;
    if (left + 1 <= size && SortLess(sort, largest, left + 1)) largest = left + 1;
    if (largest == root) return;
    SortSwap(sort.state, root, largest);
    root = largest;
  }
}

int SafeSort(lua_State* state) {
  luaL_checktype(state, 1, LUA_TTABLE);
  const int size = static_cast<int>(lua_objlen(state, 1));
  SortContext sort{state, !lua_isnoneornil(state, 2), 0};
  if (sort.byFunction) luaL_checktype(state, 2, LUA_TFUNCTION);
  lua_settop(state, 2);
  luaL_checkstack(state, 8, "sort");
  CheckRunTime(state);
  for (int root = size / 2; root >= 1; --root) SiftDown(sort, root, size);
  for (int end = size; end > 1; --end) {
    SortSwap(state, 1, end);
    SiftDown(sort, 1, end - 1);
  }
  return 0;
}

// ---- table.foreach and foreachi: a C function given to them is called once per element, with no VM
// instruction in between, so each call is counted here ----

int SafeForeachi(lua_State* state) {
  luaL_checktype(state, 1, LUA_TTABLE);
  luaL_checktype(state, 2, LUA_TFUNCTION);
  const int size = static_cast<int>(lua_objlen(state, 1));
  uint32_t steps = 1023;  // the first step reads the clock
  for (int index = 1; index <= size; ++index) {
    CountStep(state, steps);
    lua_pushvalue(state, 2);
    lua_pushinteger(state, index);
    lua_rawgeti(state, 1, index);
    lua_call(state, 2, 1);
    if (!lua_isnil(state, -1)) return 1;
    lua_pop(state, 1);
  }
  return 0;
}

int SafeForeach(lua_State* state) {
  luaL_checktype(state, 1, LUA_TTABLE);
  luaL_checktype(state, 2, LUA_TFUNCTION);
  uint32_t steps = 1023;
  lua_pushnil(state);
  while (lua_next(state, 1) != 0) {
    CountStep(state, steps);
    lua_pushvalue(state, 2);
    lua_pushvalue(state, -3);
    lua_pushvalue(state, -3);
    lua_call(state, 2, 1);
    if (!lua_isnil(state, -1)) return 1;
    lua_pop(state, 2);
  }
  return 0;
}

// ---- table.maxn: every key visited is counted, as finding the next key walks the current key's chain of
// colliding keys, so a table whose keys all share one slot makes the library's walk quadratic ----

int SafeMaxn(lua_State* state) {
  luaL_checktype(state, 1, LUA_TTABLE);
  lua_Number most = 0;
  uint32_t steps = 1023;  // the first step reads the clock
  lua_pushnil(state);
  while (lua_next(state, 1) != 0) {
    CountStep(state, steps);
    lua_pop(state, 1);
    if (lua_type(state, -1) == LUA_TNUMBER && lua_tonumber(state, -1) > most) most = lua_tonumber(state, -1);
  }
  lua_pushnumber(state, most);
  return 1;
}

// ---- table.insert and remove: their moves are a C loop over a range the script chooses (a far position, or a
// length made long by a sparse table), so every move is counted ----

int SafeInsert(lua_State* state) {
  luaL_checktype(state, 1, LUA_TTABLE);
  int last = static_cast<int>(lua_objlen(state, 1)) + 1;
  int position = last;
  switch (lua_gettop(state)) {
    case 2:
      break;
    case 3: {
      position = luaL_checkint(state, 2);
      if (position > last) last = position;
      uint32_t steps = 1023;  // the first step reads the clock
      for (int index = last; index > position; --index) {
        CountStep(state, steps);
        lua_rawgeti(state, 1, index - 1);
        lua_rawseti(state, 1, index);
      }
      break;
    }
    default:
      return luaL_error(state, "wrong number of arguments to 'insert'");
  }
  lua_rawseti(state, 1, position);
  return 0;
}

int SafeRemove(lua_State* state) {
  luaL_checktype(state, 1, LUA_TTABLE);
  const int last = static_cast<int>(lua_objlen(state, 1));
  int position = luaL_optint(state, 2, last);
  // A position outside the list removes nothing.
  if (last == 0 || position < 1 || position > last) return 0;
  lua_rawgeti(state, 1, position);
  uint32_t steps = 1023;
  for (; position < last; ++position) {
    CountStep(state, steps);
    lua_rawgeti(state, 1, position + 1);
    lua_rawseti(state, 1, position);
  }
  lua_pushnil(state);
  lua_rawseti(state, 1, last);
  return 1;
}

// ---- table.concat and string.format: a number becomes text by interning a new string, which walks the chain of
// strings sharing its hash; a script can make that chain long, so each element and each argument is counted ----

int SafeConcat(lua_State* state) {
  size_t separatorLength = 0;
  const char* separator = luaL_optlstring(state, 2, "", &separatorLength);
  luaL_checktype(state, 1, LUA_TTABLE);
  int index = luaL_optint(state, 3, 1);
  const int last = lua_isnoneornil(state, 4) ? static_cast<int>(lua_objlen(state, 1)) : luaL_checkint(state, 4);
  luaL_Buffer result;
  luaL_buffinit(state, &result);
  uint32_t steps = 1023;  // the first step reads the clock
  for (; index <= last; ++index) {
    CountStep(state, steps);
    lua_rawgeti(state, 1, index);
    if (!lua_isstring(state, -1)) {
      return luaL_error(state, "invalid value (at index %d) in table for 'concat'", index);
    }
    luaL_addvalue(&result);
    if (index == last) break;  // `last` may be the largest int
    luaL_addlstring(&result, separator, separatorLength);
  }
  luaL_pushresult(&result);
  return 1;
}

// The library's own format does the work; this turns the numbers that its %s and %q conversions would turn into
// text first, one argument at a time, each counted. A format it refuses is left for it to refuse.
int SafeFormat(lua_State* state) {
  size_t length = 0;
  const char* format = luaL_checklstring(state, 1, &length);
  const char* const end = format + length;
  const int arguments = lua_gettop(state);
  int argument = 1;
  uint32_t steps = 1023;  // the first step reads the clock
  for (const char* at = format; at < end; ++at) {
    if (*at != '%') continue;
    if (++at == end) break;
    if (*at == '%') continue;
    CountStep(state, steps);
    ++argument;
    while (at < end && std::strchr("-+ #0", *at) != nullptr && *at != '\0') ++at;
    while (at < end && *at >= '0' && *at <= '9') ++at;
    if (at < end && *at == '.') ++at;
    while (at < end && *at >= '0' && *at <= '9') ++at;
    if (at == end) break;
    if ((*at == 's' || *at == 'q') && argument <= arguments && lua_type(state, argument) == LUA_TNUMBER) {
      lua_tolstring(state, argument, nullptr);
    }
  }
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  const int status = lua_pcall(state, arguments, 1, 0);
  if (status == 0) return 1;
  PassStoppedRunOn(state, status, false);
  // Called from C, the library's function does not know its own name for its argument errors.
  if (status == LUA_ERRRUN && lua_isstring(state, -1)) {
    const char* message = lua_tostring(state, -1);
    if (std::strncmp(message, "bad argument #", 14) == 0) luaL_gsub(state, message, " to '?'", " to 'format'");
  }
  return lua_error(state);
}

// ---- unpack: the count of a range is taken in 64 bits, since a range spanning the whole int range overflows the
// library's own count and pushes values far past the stack ----

int SafeUnpack(lua_State* state) {
  luaL_checktype(state, 1, LUA_TTABLE);
  const lua_Integer first = luaL_optinteger(state, 2, 1);
  const lua_Integer last = lua_isnoneornil(state, 3) ? static_cast<lua_Integer>(lua_objlen(state, 1))
                                                      : luaL_checkinteger(state, 3);
  if (first > last) return 0;
  const int64_t count = static_cast<int64_t>(last) - static_cast<int64_t>(first) + 1;
  // The interpreter's own bound on the values one C function may leave on the stack.
  constexpr int64_t kMostResults = 8000;
  if (count > kMostResults || !lua_checkstack(state, static_cast<int>(count))) {
    return luaL_error(state, "too many results to unpack");
  }
  for (int64_t index = first; index <= last; ++index) lua_rawgeti(state, 1, static_cast<int>(index));
  return static_cast<int>(count);
}

// ---- string.rep: bounded by bytes, built by doubling ----

int SafeRep(lua_State* state) {
  size_t length = 0;
  const char* text = luaL_checklstring(state, 1, &length);
  const lua_Integer count = luaL_checkinteger(state, 2);
  if (count <= 0 || length == 0) {
    lua_pushliteral(state, "");
    return 1;
  }
  const size_t limit = BudgetOf(state).limits.repeatBytes;
  if (static_cast<uint64_t>(count) > limit / length) return luaL_error(state, "string.rep result too large");
  CheckRunTime(state);
  const size_t total = length * static_cast<size_t>(count);
  auto* scratch = static_cast<char*>(lua_newuserdata(state, total));
  std::memcpy(scratch, text, length);
  for (size_t filled = length; filled < total; filled *= 2) {
    std::memcpy(scratch + filled, scratch, filled < total - filled ? filled : total - filled);
  }
  lua_pushlstring(state, scratch, total);
  return 1;
}

// ---- os.date: times checked before they reach the C library, every conversion counted ----

int SafeDate(lua_State* state) {
  size_t formatLength = 0;
  const char* format = luaL_optlstring(state, 1, "%c", &formatLength);
  const char* end = format + formatLength;
  double when = static_cast<double>(std::time(nullptr));
  if (!lua_isnoneornil(state, 2)) when = luaL_checknumber(state, 2);
  bool utc = false;
  if (format < end && *format == '!') {
    utc = true;
    ++format;
  }
  // Beyond this a time_t conversion is undefined; long before it the year no longer fits the C library's.
  constexpr double kLimit = 9007199254740992.0;
  std::tm fields{};
  const std::time_t seconds = std::isfinite(when) && std::fabs(when) < kLimit ? static_cast<std::time_t>(when) : 0;
  const bool known = std::isfinite(when) && std::fabs(when) < kLimit &&
                     (utc ? gmtime_r(&seconds, &fields) : localtime_r(&seconds, &fields)) != nullptr;
  if (!known) {
    lua_pushnil(state);
    return 1;
  }
  if (end - format == 2 && format[0] == '*' && format[1] == 't') {
    lua_createtable(state, 0, 9);
    const struct {
      const char* name;
      int value;
    } entries[] = {{"sec", fields.tm_sec},           {"min", fields.tm_min},         {"hour", fields.tm_hour},
                   {"day", fields.tm_mday},          {"month", fields.tm_mon + 1},   {"year", fields.tm_year + 1900},
                   {"wday", fields.tm_wday + 1},     {"yday", fields.tm_yday + 1}};
    for (const auto& entry : entries) {
      lua_pushinteger(state, entry.value);
      lua_setfield(state, -2, entry.name);
    }
    if (fields.tm_isdst >= 0) {
      lua_pushboolean(state, fields.tm_isdst);
      lua_setfield(state, -2, "isdst");
    }
    return 1;
  }
  // Conversions the C library defines with one letter; any other is copied as it stands.
  static const char kConversions[] = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%";
  luaL_Buffer result;
  luaL_buffinit(state, &result);
  uint32_t steps = 0;
  for (const char* at = format; at < end; ++at) {
    if (*at != '%' || at + 1 == end || at[1] == '\0' || std::strchr(kConversions, at[1]) == nullptr) {
      luaL_addchar(&result, *at);
      continue;
    }
    CountStep(state, steps);
    const char conversion[3] = {'%', at[1], '\0'};
    char piece[256];
    const size_t pieceLength = std::strftime(piece, sizeof(piece), conversion, &fields);
    luaL_addlstring(&result, piece, pieceLength);
    ++at;
  }
  luaL_pushresult(&result);
  return 1;
}

// ---- collectgarbage keeps what a script may ask of the collector without changing how it works ----

int SafeCollectGarbage(lua_State* state) {
  static const char* const kOptions[] = {"collect", "count", nullptr};
  const int option = luaL_checkoption(state, 1, "collect", kOptions);
  CheckRunTime(state);
  if (option == 1) {
    const int kilobytes = lua_gc(state, LUA_GCCOUNT, 0);
    const int bytes = lua_gc(state, LUA_GCCOUNTB, 0);
    lua_pushnumber(state, kilobytes + bytes / 1024.0);
    return 1;
  }
  lua_gc(state, LUA_GCCOLLECT, 0);
  lua_pushinteger(state, 0);
  return 1;
}

// The engine's standard output may be a pipe no one reads: a write there could block the run for ever.
int DiscardPrint(lua_State*) { return 0; }

void SetField(lua_State* state, const char* library, const char* name, lua_CFunction function) {
  if (library == nullptr) {
    lua_pushcfunction(state, function);
    lua_setglobal(state, name);
    return;
  }
  lua_getglobal(state, library);
  lua_pushcfunction(state, function);
  lua_setfield(state, -2, name);
  lua_pop(state, 1);
}

}  // namespace

void InstallLibraryReplacements(lua_State* state) {
  SetField(state, nullptr, "pcall", SafePcall);
  SetField(state, nullptr, "xpcall", SafeXpcall);
  SetField(state, nullptr, "collectgarbage", SafeCollectGarbage);
  SetField(state, nullptr, "print", DiscardPrint);
  SetField(state, nullptr, "unpack", SafeUnpack);
  SetField(state, LUA_COLIBNAME, "resume", SafeResume);
  SetField(state, LUA_COLIBNAME, "wrap", SafeWrap);
  SetField(state, LUA_TABLIBNAME, "sort", SafeSort);
  SetField(state, LUA_TABLIBNAME, "insert", SafeInsert);
  SetField(state, LUA_TABLIBNAME, "remove", SafeRemove);
  SetField(state, LUA_TABLIBNAME, "foreach", SafeForeach);
  SetField(state, LUA_TABLIBNAME, "foreachi", SafeForeachi);
  SetField(state, LUA_TABLIBNAME, "maxn", SafeMaxn);
  SetField(state, LUA_TABLIBNAME, "concat", SafeConcat);
  SetField(state, LUA_STRLIBNAME, "rep", SafeRep);
  // The replaced format calls the library's own.
  lua_getglobal(state, LUA_STRLIBNAME);
  lua_getfield(state, -1, "format");
  lua_pushcclosure(state, SafeFormat, 1);
  lua_setfield(state, -2, "format");
  lua_pop(state, 1);
  SetField(state, LUA_OSLIBNAME, "date", SafeDate);
}
