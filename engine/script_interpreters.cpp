// ScriptInterpreters: the scene interpreters taken out by the script engines and put back, within one bound in all.
#include "engine/script_interpreters.h"

#include <malloc.h>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "core/logger.h"
#include "engine/script_sandbox.h"

// The engine functions, registered as globals (script_functions.cpp).
void PushScriptFunctionTable(lua_State* state);

namespace {

// Freed heap of scene interpreters past which the allocator's free memory goes back to the system.
constexpr size_t kGiveBackAfterBytes = 4u << 20;

// A client's interpreters reset less than this apart are one burst, logged once.
constexpr std::chrono::seconds kResetBurstGap{10};

int RegisterAll(lua_State* state) {
  PushScriptFunctionTable(state);
  return 0;
}

}  // namespace

void GiveBackFreedHeap(size_t freedBytes) {
  if (freedBytes >= kGiveBackAfterBytes) malloc_trim(0);
}

ScriptInterpreter::~ScriptInterpreter() {
  if (state != nullptr) lua_close(state);
}

std::unique_ptr<ScriptInterpreter> NewScriptInterpreter(const ScriptLimits& limits,
                                                         const std::shared_ptr<JEX_IPlayableObject>& playable) {
  auto interpreter = std::make_unique<ScriptInterpreter>();
  interpreter->budget = std::make_unique<ScriptBudget>();
  interpreter->budget->limits = limits;
  interpreter->state = NewSandboxState(*interpreter->budget);
  if (interpreter->state == nullptr) return nullptr;
  interpreter->key = playable.get();
  interpreter->playable = playable;
  if (lua_cpcall(interpreter->state, RegisterAll, nullptr) != 0) return nullptr;
  return interpreter;
}

ScriptInterpreters::ScriptInterpreters(const ScriptLimits& limits) : m_limits(limits) {}

void ScriptInterpreters::CountOut(uint64_t page, uint64_t client, bool out) {
  if (out) {
    ++m_out;
    ++m_outOf[page];
    ++m_outOfClient[client];
    return;
  }
  --m_out;
  const auto ofPage = m_outOf.find(page);
  if (ofPage != m_outOf.end() && --ofPage->second == 0) m_outOf.erase(ofPage);
  const auto ofClient = m_outOfClient.find(client);
  if (ofClient != m_outOfClient.end() && --ofClient->second == 0) m_outOfClient.erase(ofClient);
}

bool ScriptInterpreters::ResetBurstBegins(uint64_t client) {
  const auto now = std::chrono::steady_clock::now();
  if (m_resetAt.size() >= 1024) {
    std::erase_if(m_resetAt, [&](const auto& entry) { return now - entry.second >= kResetBurstGap; });
  }
  const auto [it, added] = m_resetAt.try_emplace(client, now);
  const bool begins = added || now - it->second >= kResetBurstGap;
  it->second = now;
  return begins;
}

std::unique_ptr<ScriptInterpreter> ScriptInterpreters::Exchange(std::unique_ptr<ScriptInterpreter> returned,
                                                                const std::shared_ptr<JEX_IPlayableObject>& playable,
                                                                uint64_t page, uint64_t client) {
  // Declared before the lock, so closed after it is let go.
  std::vector<std::unique_ptr<ScriptInterpreter>> closing;
  std::unique_ptr<ScriptInterpreter> chosen;
  // The scene instances whose interpreter was reset for the bounds and begins a burst, logged after the lock.
  std::vector<uint32_t> resets;
  bool refused = false;
  size_t closedBytes = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (returned) {
      CountOut(returned->page, returned->client, false);
      returned->lastUse = ++m_uses;
      m_idle.push_back(std::move(returned));
    }
    for (auto it = m_idle.begin(); it != m_idle.end();) {
      ScriptInterpreter& idle = **it;
      // Interpreters of ended scene instances go; a key is only an address, which an ended instance may have left
      // to a new one.
      const bool ended = idle.playable.expired();
      const bool wanted = !ended && !chosen && idle.key == playable.get() && idle.playable.lock() == playable;
      if (!ended && !wanted) {
        ++it;
        continue;
      }
      if (wanted) {
        chosen = std::move(*it);
      } else {
        closing.push_back(std::move(*it));
      }
      it = m_idle.erase(it);
    }
    const size_t ended = closing.size();
    // Taken out (or about to be made) for the page, it counts as the page's at the most it may grow to.
    CountOut(page, client, true);
    bool byCount = false;
    while (OverBounds(byCount) && EvictFor(page, client, byCount, closing)) {
    }
    for (size_t i = ended; i < closing.size(); ++i) {
      const std::shared_ptr<JEX_IPlayableObject> scene = closing[i]->playable.lock();
      if (scene && ResetBurstBegins(closing[i]->client)) resets.push_back(scene->GetInstanceId());
    }
    for (const auto& gone : closing) closedBytes += gone->budget->memoryUsed;
    refused = OverBounds(byCount);
    if (refused) {
      // All the room is taken out.
      CountOut(page, client, false);
      if (chosen) m_idle.push_back(std::move(chosen));
    } else if (chosen) {
      chosen->page = page;
      chosen->client = client;
    }
  }
  closing.clear();
  GiveBackFreedHeap(closedBytes);
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    for (const uint32_t instance : resets) {
      logger->Log("ScriptEngine", 1,
                  "Script state of scene instance %u reset: the engine's bound of interpreters was reached", instance);
    }
  }
  if (refused) return nullptr;
  if (chosen) return chosen;
  std::unique_ptr<ScriptInterpreter> fresh = NewScriptInterpreter(m_limits, playable);
  if (fresh) {
    fresh->page = page;
    fresh->client = client;
  } else {
    std::lock_guard<std::mutex> hold(m_lock);
    CountOut(page, client, false);
  }
  return fresh;
}

bool ScriptInterpreters::OverBounds(bool& byCount) const {
  byCount = m_idle.size() + m_out > std::max<size_t>(m_limits.sceneStates, 1);
  if (byCount) return true;
  size_t bytes = m_out * m_limits.memoryBytes;
  for (const auto& idle : m_idle) bytes += idle->budget->memoryUsed;
  return bytes > m_limits.sceneStateBytes;
}

bool ScriptInterpreters::EvictFor(uint64_t page, uint64_t client, bool byCount,
                                  std::vector<std::unique_ptr<ScriptInterpreter>>& closing) {
  if (m_idle.empty()) return false;
  // What each client and each page holds: its idle interpreters, and those taken out at the most they may grow to.
  std::unordered_map<uint64_t, size_t> ofClient;
  std::unordered_map<uint64_t, size_t> ofPage;
  for (const auto& [owner, out] : m_outOfClient) ofClient[owner] += byCount ? out : out * m_limits.memoryBytes;
  for (const auto& [owner, out] : m_outOf) ofPage[owner] += byCount ? out : out * m_limits.memoryBytes;
  for (const auto& idle : m_idle) {
    const size_t held = byCount ? 1 : idle->budget->memoryUsed;
    ofClient[idle->client] += held;
    ofPage[idle->page] += held;
  }
  // Which of two goes first: the biggest client, the client asking, its biggest page, the page asking, then the
  // least recently used.
  const auto order = [&](const ScriptInterpreter& one) {
    return std::make_tuple(ofClient[one.client], one.client == client, ofPage[one.page], one.page == page);
  };
  auto victim = m_idle.begin();
  for (auto it = std::next(m_idle.begin()); it != m_idle.end(); ++it) {
    const auto mine = order(**it);
    const auto theirs = order(**victim);
    if (mine > theirs || (mine == theirs && (*it)->lastUse < (*victim)->lastUse)) victim = it;
  }
  closing.push_back(std::move(*victim));
  m_idle.erase(victim);
  return true;
}

void ScriptInterpreters::PutBack(std::unique_ptr<ScriptInterpreter> interpreter) {
  if (!interpreter) return;
  std::lock_guard<std::mutex> hold(m_lock);
  CountOut(interpreter->page, interpreter->client, false);
  interpreter->lastUse = ++m_uses;
  m_idle.push_back(std::move(interpreter));
}

void ScriptInterpreters::Discard(std::unique_ptr<ScriptInterpreter> interpreter) {
  if (!interpreter) return;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    CountOut(interpreter->page, interpreter->client, false);
  }
  interpreter.reset();
}

size_t ScriptInterpreters::Count() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_idle.size() + m_out;
}

size_t ScriptInterpreters::CountOf(uint64_t page) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto out = m_outOf.find(page);
  size_t count = out != m_outOf.end() ? out->second : 0;
  for (const auto& idle : m_idle) count += idle->page == page ? 1 : 0;
  return count;
}

size_t ScriptInterpreters::CountOfClient(uint64_t client) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto out = m_outOfClient.find(client);
  size_t count = out != m_outOfClient.end() ? out->second : 0;
  for (const auto& idle : m_idle) count += idle->client == client ? 1 : 0;
  return count;
}

size_t ScriptInterpreters::IdleBytes() const {
  std::lock_guard<std::mutex> hold(m_lock);
  size_t bytes = 0;
  for (const auto& idle : m_idle) bytes += idle->budget->memoryUsed;
  return bytes;
}
