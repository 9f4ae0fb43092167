// The sandboxed Lua state: bounded allocator, instruction budget, interruption and the reduced standard libraries.
#include "engine/script_sandbox.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/script_library.h"
#include "engine/script_random.h"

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

// Room for a block's own header beyond the longest string the limits allow.
constexpr size_t kBlockHeaderBytes = 4u << 10;

// Source text is handed to the compiler in pieces of this size, the clock read before each. The compiler's work
// per byte grows with what it has read (each `or` of a chain walks the chain's jump list to its end, a name is
// looked for among the locals of every enclosing function), so a piece is small enough that one at the worst of
// that, near the end of the longest source, still compiles in a few milliseconds.
constexpr size_t kSourcePieceBytes = 256;

// Reads the clock unless the run is already stopped; an interruption from another thread counts as its time.
bool RunOver(ScriptBudget& budget) {
  if (budget.stopped) return true;
  if (budget.interrupted.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() >= budget.deadline) {
    budget.timedOut = true;
    budget.stopped = true;
  }
  return budget.stopped;
}

// The most slots a table's hash part may have. Growing a table re-inserts every key of its hash part in one VM
// instruction that no hook or clock sees, and each insertion walks the chain of the key's slot: keys a script makes
// to share one slot (numbers whose two 32-bit halves add up alike, long strings that differ only in the bytes the
// hash skips) make that step quadratic. At 8,192 slots the worst growth (4,097 keys in one chain, compared by the
// generic path) takes about 40 ms; at 16,384 it took 150 ms and at 65,536 (what the largest block allows) seconds.
// Array parts (a sequence's values) are not bounded by this.
constexpr size_t kTableSlots = 8192;

// The bytes of one slot of a table's hash part: the interpreter allocates the part as one block of a power of two
// of them. The public API tells nothing of it, so it is learnt once by making a table with 1,024 slots and taking
// the largest block made for it. 0 when that fails (nothing is then taken for a hash part).
size_t TableSlotBytes() {
  static const size_t bytes = [] {
    struct Largest {
      size_t bytes = 0;
    } largest;
    const lua_Alloc counting = [](void* ud, void* block, size_t, size_t newSize) -> void* {
      if (newSize == 0) {
        std::free(block);
        return nullptr;
      }
      auto* seen = static_cast<Largest*>(ud);
      seen->bytes = std::max(seen->bytes, newSize);
      return std::realloc(block, newSize);
    };
    lua_State* state = lua_newstate(counting, &largest);
    if (state == nullptr) return size_t{0};
    const int status = lua_cpcall(
        state,
        [](lua_State* s) {
          static_cast<Largest*>(lua_touserdata(s, 1))->bytes = 0;
          lua_createtable(s, 0, 1024);
          return 0;
        },
        &largest);
    lua_close(state);
    if (status != 0 || largest.bytes == 0 || largest.bytes % 1024 != 0) return size_t{0};
    return largest.bytes / 1024;
  }();
  return bytes;
}

// Whether a new block of this size is a table's hash part of more than kTableSlots slots. Any other new block of
// exactly such a size is refused too, as out of memory: the allocator cannot tell them apart, and a handful of
// exact sizes is the price: a string or userdata of 16,384, 32,768 or 65,536 slots' bytes less its header, and
// the array part a table constructor makes at once for 36,865 to 40,960 or 73,729 to 81,920 values listed in its
// text (it rounds the count up to 40,960 or 81,920). An array part that grows is a power of two of values and
// never matches.
bool IsLargeTablePart(size_t bytes) {
  const size_t slot = TableSlotBytes();
  if (slot == 0 || bytes % slot != 0) return false;
  const size_t slots = bytes / slot;
  return slots > kTableSlots && (slots & (slots - 1)) == 0;
}

// Lua 5.1 hands the old size with every block (0 for a new one) and needs shrinking never to fail.
void* BoundedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* budget = static_cast<ScriptBudget*>(ud);
  if (newSize == 0) {
    std::free(block);
    budget->memoryUsed -= oldSize;
    return nullptr;
  }
  if (newSize > oldSize) {
    if (newSize - oldSize > budget->limits.memoryBytes - budget->memoryUsed) return nullptr;
    if (newSize > budget->limits.allocationBytes + kBlockHeaderBytes) return nullptr;
    // A table's hash part is always a new block. Refused, the growth fails with a memory error the script sees,
    // before any key is moved, and the table stays as it was.
    if (block == nullptr && IsLargeTablePart(newSize)) return nullptr;
    // Lua turns the refusal into a memory error; the run's failure is then logged as the time limit.
    if (newSize >= kTimedAllocationBytes && RunOver(*budget)) return nullptr;
  }
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) return nullptr;
  budget->memoryUsed = budget->memoryUsed - oldSize + newSize;
  return moved;
}

void CountHook(lua_State* state, lua_Debug* event);

// What a stopped or interrupted run's threads are hooked with: every instruction and every function call, C
// functions and metamethods included, calls the hook, which fails it. One instruction can call many functions (a
// concatenation calls __concat once per operand, and each of those may read fields through __index), so the
// instruction hook alone would let a chain of C calls run on.
constexpr int kStopMask = LUA_MASKCOUNT | LUA_MASKCALL;

// From now on every instruction and call of this thread fails, so no pcall loop around the failing code outlives it.
void FailEveryInstruction(lua_State* state) { lua_sethook(state, CountHook, kStopMask, 1); }

int TimeLimitMilliseconds(const ScriptLimits& limits) {
  return static_cast<int>(std::min<int64_t>(limits.time.count(), std::numeric_limits<int>::max()));
}

// A coroutine interrupted in an earlier run, or failed with it, gets its normal step back.
void RearmHook(lua_State* state, ScriptBudget& budget) {
  std::lock_guard<std::mutex> hold(budget.threadLock);
  if (!budget.interrupted.load()) lua_sethook(state, CountHook, LUA_MASKCOUNT, kHookStep);
}

void CountHook(lua_State* state, lua_Debug* event) {
  ScriptBudget& budget = BudgetOf(state);
  const int step = lua_gethookcount(state);
  if (!budget.stopped) {
    // A call event comes only while the thread is hooked as stopped; it counts no instructions.
    if (event->event == LUA_HOOKCOUNT) budget.instructionsUsed += static_cast<uint64_t>(step);
    if (budget.instructionsUsed > budget.limits.instructions) {
      budget.stopped = true;
    } else if (!RunOver(budget)) {
      if (step != kHookStep) RearmHook(state, budget);
      return;
    }
  }
  RaiseRunStopped(state);
}

// Hands the source text to the compiler piece by piece, refusing precompiled code at the first piece and ending
// the text early once the run is over (the load is then failed with the time-limit error).
struct SourceReader {
  const char* next;
  size_t left;
  bool started;
  ScriptBudget* budget;
};

const char* ReadSource(lua_State* state, void* data, size_t* size) {
  auto* reader = static_cast<SourceReader*>(data);
  *size = 0;
  if (!reader->started) {
    reader->started = true;
    // Lua 5.1 trusts precompiled code completely: crafted bytecode can break out of the interpreter.
    if (reader->left > 0 && reader->next[0] == LUA_SIGNATURE[0]) {
      lua_pushstring(state, kBinaryChunkRefused);
      lua_error(state);
    }
  }
  if (reader->left == 0 || RunOver(*reader->budget)) return nullptr;
  const char* piece = reader->next;
  *size = std::min(reader->left, kSourcePieceBytes);
  reader->next += *size;
  reader->left -= *size;
  return piece;
}

int SafeLoadString(lua_State* state) {
  size_t length = 0;
  const char* text = luaL_checklstring(state, 1, &length);
  const char* chunkName = luaL_optstring(state, 2, text);
  CheckRunTime(state);
  if (LoadSourceChunk(state, std::string_view(text, length), chunkName) == 0) return 1;
  CheckRunStopped(state);
  lua_pushnil(state);
  lua_insert(state, -2);
  return 2;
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

// The registry key of the full collection that CollectGarbage runs; made with the state, as a call made later
// would need memory for the closure that the state may no longer have.
char g_collectorKey;

int CollectAll(lua_State* state) {
  lua_gc(state, LUA_GCCOLLECT, 0);
  return 0;
}

int BuildSandbox(lua_State* state) {
  lua_pushlightuserdata(state, &g_collectorKey);
  lua_pushcfunction(state, CollectAll);
  lua_rawset(state, LUA_REGISTRYINDEX);
  OpenLibrary(state, luaopen_base, "");
  OpenLibrary(state, luaopen_table, LUA_TABLIBNAME);
  OpenLibrary(state, luaopen_string, LUA_STRLIBNAME);
  OpenLibrary(state, luaopen_math, LUA_MATHLIBNAME);
  InstallScriptRandom(state);
  OpenLibrary(state, luaopen_os, LUA_OSLIBNAME);
  Remove(state, nullptr, {"dofile", "loadfile", "load", "newproxy"});
  lua_pushcfunction(state, SafeLoadString);
  lua_setglobal(state, "loadstring");
  Remove(state, LUA_STRLIBNAME, {"dump"});
  // os keeps only its clocks and dates.
  lua_getglobal(state, LUA_OSLIBNAME);
  lua_newtable(state);
  for (const char* name : {"clock", "date", "difftime", "time"}) {
    lua_getfield(state, -2, name);
    lua_setfield(state, -2, name);
  }
  lua_setglobal(state, LUA_OSLIBNAME);
  lua_pop(state, 1);
  InstallLibraryReplacements(state);
  InstallPatternFunctions(state);
  return 0;
}

}  // namespace

ScriptBudget& BudgetOf(lua_State* state) {
  void* budget = nullptr;
  lua_getallocf(state, &budget);
  return *static_cast<ScriptBudget*>(budget);
}

int RaiseRunStopped(lua_State* state) {
  ScriptBudget& budget = BudgetOf(state);
  budget.stopped = true;
  FailEveryInstruction(state);
  if (budget.timedOut) return luaL_error(state, "time limit of %d ms reached", TimeLimitMilliseconds(budget.limits));
  return luaL_error(state, "instruction limit of %d reached",
                    static_cast<int>(std::min<uint64_t>(budget.limits.instructions, INT32_MAX)));
}

void CheckRunStopped(lua_State* state) {
  ScriptBudget& budget = BudgetOf(state);
  if (budget.interrupted.load(std::memory_order_relaxed)) budget.timedOut = budget.stopped = true;
  if (budget.stopped) RaiseRunStopped(state);
}

lua_State* SetRunningThread(lua_State* state, lua_State* thread) {
  ScriptBudget& budget = BudgetOf(state);
  std::lock_guard<std::mutex> hold(budget.threadLock);
  lua_State* before = budget.runningThread;
  budget.runningThread = thread;
  return before;
}

namespace {

// Where a panic of the library lands on this thread: the innermost RunWithPanicLanding.
thread_local std::jmp_buf* t_panicLanding = nullptr;

// Lua calls this for an error raised where nothing protects it (a coroutine's thread that cannot make its error
// message in a full heap, for one) and ends the process when it returns.
int Panic(lua_State*) {
  if (t_panicLanding != nullptr) std::longjmp(*t_panicLanding, 1);
  return 0;
}

}  // namespace

bool RunWithPanicLanding(void (*body)(void*), void* context) {
  std::jmp_buf landing;
  std::jmp_buf* const outer = t_panicLanding;
  if (setjmp(landing) != 0) {
    t_panicLanding = outer;
    return false;
  }
  t_panicLanding = &landing;
  body(context);
  t_panicLanding = outer;
  return true;
}

lua_State* NewSandboxState(ScriptBudget& budget) {
  // Learnt before the first allocation of a sandbox asks for it.
  TableSlotBytes();
  lua_State* state = lua_newstate(BoundedAlloc, &budget);
  if (state == nullptr) return nullptr;
  lua_atpanic(state, Panic);
  // Hooks set on the main thread before any coroutine exists are copied into every coroutine made later.
  ArmRunBudget(state);
  if (lua_cpcall(state, BuildSandbox, nullptr) != 0) {
    lua_close(state);
    return nullptr;
  }
  return state;
}

bool CollectGarbage(lua_State* state) {
  lua_pushlightuserdata(state, &g_collectorKey);
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (lua_pcall(state, 0, 0, 0) == 0) return true;
  lua_pop(state, 1);
  return false;
}

void RestartRunClock(lua_State* state) {
  ScriptBudget& budget = BudgetOf(state);
  if (budget.stopped || budget.interrupted.load()) return;
  budget.deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(budget.limits.time, std::chrono::hours(24));
}

uint64_t ArmRunBudget(lua_State* state) {
  ScriptBudget& budget = BudgetOf(state);
  budget.instructionsUsed = 0;
  budget.timedOut = false;
  budget.stopped = false;
  // A limit past a day is a day: the sum must not overflow the clock's range.
  budget.deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(budget.limits.time, std::chrono::hours(24));
  std::lock_guard<std::mutex> hold(budget.threadLock);
  budget.interrupted.store(false);
  budget.runningThread = nullptr;
  lua_sethook(state, CountHook, LUA_MASKCOUNT, kHookStep);
  return budget.run.fetch_add(1) + 1;
}

void InterruptRun(lua_State* state, uint64_t run) {
  ScriptBudget& budget = BudgetOf(state);
  std::lock_guard<std::mutex> hold(budget.threadLock);
  if (run != 0 && budget.run.load() != run) return;
  budget.interrupted.store(true);
  // lua_sethook may be called from outside the running thread (Lua's own interpreter does it from a signal
  // handler): the next instruction or call of whichever thread runs now calls the hook, which sees the
  // interruption.
  lua_sethook(state, CountHook, kStopMask, 1);
  if (budget.runningThread != nullptr) lua_sethook(budget.runningThread, CountHook, kStopMask, 1);
}

bool RunTimeOver(lua_State* state) { return RunOver(BudgetOf(state)); }

std::chrono::steady_clock::time_point RunDeadline(lua_State* state) { return BudgetOf(state).deadline; }

void CheckRunTime(lua_State* state) {
  if (RunOver(BudgetOf(state))) RaiseRunStopped(state);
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
  ScriptBudget& budget = BudgetOf(state);
  // A text past the limit is cut to nothing, so the compiler's own protected call reports it.
  SourceReader reader{text.data(), text.size(), false, &budget};
  const bool tooLong = text.size() > budget.limits.sourceBytes;
  if (tooLong) reader.left = 0;
  const int status = lua_load(state, ReadSource, &reader, chunkName);
  if (status != 0 && !tooLong && !budget.stopped) return status;
  if (status == 0 && !tooLong && !budget.stopped) return 0;
  // The message is replaced inside a protected call: the heap may be full.
  lua_pop(state, 1);
  struct Why {
    bool tooLong;
    size_t limit;
  } why{tooLong, budget.limits.sourceBytes};
  const int replaced = lua_cpcall(
      state,
      [](lua_State* s) {
        const auto* why = static_cast<const Why*>(lua_touserdata(s, 1));
        if (why->tooLong) {
          lua_pushfstring(s, "script text longer than %d bytes", static_cast<int>(std::min<size_t>(why->limit, INT32_MAX)));
          return lua_error(s);
        }
        return RaiseRunStopped(s);
      },
      &why);
  return replaced == 0 ? LUA_ERRRUN : replaced;
}
