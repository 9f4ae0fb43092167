// ScriptInterpreters: the scene instances' Lua interpreters, kept apart from the script threads that run them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/script_engine.h"

// One interpreter and its accounting. Each scene instance gets its own, so nothing one scene's script leaves behind
// (globals, a metatable on them, replaced library functions, a full heap) is seen by another scene.
struct ScriptInterpreter {
  ~ScriptInterpreter();

  // Outlives the state, whose allocator counts against it.
  std::unique_ptr<ScriptBudget> budget;
  lua_State* state = nullptr;
  // Null for an interpreter of runs bound to no scene.
  const JEX_IPlayableObject* key = nullptr;
  std::weak_ptr<JEX_IPlayableObject> playable;
  // The page whose run took it out last, and that page's client, which it counts against.
  uint64_t page = 0;
  uint64_t client = 0;
  uint64_t lastUse = 0;
  // What its heap held after its last collection on going idle.
  size_t heldAfterCollection = 0;
};

// A sandboxed interpreter with the engine functions registered, for the playable (or for no scene); null when it
// cannot be made.
std::unique_ptr<ScriptInterpreter> NewScriptInterpreter(const ScriptLimits& limits,
                                                         const std::shared_ptr<JEX_IPlayableObject>& playable);

// Hands the allocator's free memory back to the system once a collection or a close of scene interpreters freed at
// least a few MiB (a script's heap is mostly long strings, whose freed blocks the allocator keeps otherwise): the
// heap that a hostile scene's runs filled goes back when they end, not only when something else reuses it. Call it
// holding no lock.
void GiveBackFreedHeap(size_t freedBytes);

// The interpreters of the script engines that share it (the script threads, side by side). An engine takes a
// scene's interpreter out for that scene's runs and puts it back when it turns to another scene or is told to (the
// script threads put theirs back after every job, so that the next thread to run the scene finds it), so it holds
// one at most; a script thread given up in the middle of a run keeps only the interpreter it was running, and every
// other scene keeps its own, globals and all, for the other threads.
// Each interpreter counts against the page whose run took it out last, and against that page's client (the process
// of the page's connection). At most `limits.sceneStates` are kept, and `limits.sceneStateBytes` in all, those taken
// out counted too (and so those that given-up threads still hold), each at the most it may grow to while taken out
// (`limits.memoryBytes`), at what its heap holds while idle. Past a bound the client holding the most (interpreters,
// or bytes past the bytes' bound) loses the least recently used idle interpreter of its page holding the most, the
// client and the page asking first among equals: a browser whose pages are many, each holding a little, resets only
// its own, and so does a page whose scenes are many; a client holding less than another loses none while the other
// holds an idle one. The first reset of each client's burst (resets less than 10 s apart) is logged with the scene
// instance's number. Any thread may call it; its lock is a leaf, and no interpreter is made or closed under it.
class ScriptInterpreters {
 public:
  explicit ScriptInterpreters(const ScriptLimits& limits);
  ScriptInterpreters(const ScriptInterpreters&) = delete;
  ScriptInterpreters& operator=(const ScriptInterpreters&) = delete;

  // Puts `returned` back (the caller's interpreter so far, or null) and takes the playable's out for the page, made
  // when it has none; null when none can be made or all the room is taken out.
  std::unique_ptr<ScriptInterpreter> Exchange(std::unique_ptr<ScriptInterpreter> returned,
                                              const std::shared_ptr<JEX_IPlayableObject>& playable,
                                              uint64_t page = 0, uint64_t client = 0);
  // Puts an interpreter taken out back, idle, for the next engine that runs its scene.
  void PutBack(std::unique_ptr<ScriptInterpreter> interpreter);
  // Frees an interpreter taken out; it no longer counts.
  void Discard(std::unique_ptr<ScriptInterpreter> interpreter);

  // What is kept now (tests and dumps): interpreters, in all, of one page and of one client, and the bytes the idle
  // ones hold.
  size_t Count() const;
  size_t CountOf(uint64_t page) const;
  size_t CountOfClient(uint64_t client) const;
  size_t IdleBytes() const;

 private:
  // Under the lock: whether what is kept is past a bound, and which (`byCount`: the count's).
  bool OverBounds(bool& byCount) const;
  // Moves the least recently used idle interpreter of the biggest holder to `closing`; false when none is idle.
  bool EvictFor(uint64_t page, uint64_t client, bool byCount,
                std::vector<std::unique_ptr<ScriptInterpreter>>& closing);
  // Counts an interpreter taken out for (or given back by) a page of a client.
  void CountOut(uint64_t page, uint64_t client, bool out);
  // Under the lock: whether the reset of an interpreter of the client begins a burst, to be logged.
  bool ResetBurstBegins(uint64_t client);

  const ScriptLimits m_limits;
  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<ScriptInterpreter>> m_idle;
  // Taken out and neither put back nor discarded, and made but not handed out yet; and those per page and per
  // client.
  size_t m_out = 0;
  std::unordered_map<uint64_t, size_t> m_outOf;
  std::unordered_map<uint64_t, size_t> m_outOfClient;
  uint64_t m_uses = 0;
  // When each client's interpreters were last reset, while that may still be one burst.
  std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> m_resetAt;
};
