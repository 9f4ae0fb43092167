// ScriptInterpreters: the scene interpreters taken out by the script engines and put back, within one bound in all.
#include "engine/script_interpreters.h"

#include <algorithm>

#include "engine/script_sandbox.h"

// The engine functions, registered as globals (script_functions.cpp).
void PushScriptFunctionTable(lua_State* state);

namespace {

int RegisterAll(lua_State* state) {
  PushScriptFunctionTable(state);
  return 0;
}

}  // namespace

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

std::unique_ptr<ScriptInterpreter> ScriptInterpreters::Exchange(std::unique_ptr<ScriptInterpreter> returned,
                                                                const std::shared_ptr<JEX_IPlayableObject>& playable,
                                                                uint64_t page) {
  // Declared before the lock, so closed after it is let go.
  std::vector<std::unique_ptr<ScriptInterpreter>> closing;
  std::unique_ptr<ScriptInterpreter> chosen;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (returned) {
      const auto out = m_outOf.find(returned->page);
      if (out != m_outOf.end() && --out->second == 0) m_outOf.erase(out);
      --m_out;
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
    // Taken out (or about to be made) for the page, it counts as the page's at the most it may grow to.
    ++m_out;
    ++m_outOf[page];
    bool byCount = false;
    while (OverBounds(byCount) && EvictFor(page, byCount, closing)) {
    }
    if (OverBounds(byCount)) {
      // All the room is taken out.
      if (--m_outOf[page] == 0) m_outOf.erase(page);
      --m_out;
      if (chosen) m_idle.push_back(std::move(chosen));
      return nullptr;
    }
    if (chosen) {
      chosen->page = page;
      return chosen;
    }
  }
  std::unique_ptr<ScriptInterpreter> fresh = NewScriptInterpreter(m_limits, playable);
  if (fresh) {
    fresh->page = page;
  } else {
    std::lock_guard<std::mutex> hold(m_lock);
    if (--m_outOf[page] == 0) m_outOf.erase(page);
    --m_out;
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

bool ScriptInterpreters::EvictFor(uint64_t page, bool byCount,
                                  std::vector<std::unique_ptr<ScriptInterpreter>>& closing) {
  if (m_idle.empty()) return false;
  // What each page holds: its idle interpreters, and those taken out at the most they may grow to.
  std::unordered_map<uint64_t, size_t> held;
  for (const auto& [owner, out] : m_outOf) held[owner] += byCount ? out : out * m_limits.memoryBytes;
  for (const auto& idle : m_idle) held[idle->page] += byCount ? 1 : idle->budget->memoryUsed;
  auto victim = m_idle.end();
  for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
    if (victim == m_idle.end()) {
      victim = it;
      continue;
    }
    const size_t mine = held[(*it)->page];
    const size_t theirs = held[(*victim)->page];
    const bool asking = (*it)->page == page;
    const bool victimAsking = (*victim)->page == page;
    // The biggest holder, then the page asking, then the least recently used.
    if (mine > theirs || (mine == theirs && (asking > victimAsking ||
                                             (asking == victimAsking && (*it)->lastUse < (*victim)->lastUse)))) {
      victim = it;
    }
  }
  closing.push_back(std::move(*victim));
  m_idle.erase(victim);
  return true;
}

void ScriptInterpreters::Discard(std::unique_ptr<ScriptInterpreter> interpreter) {
  if (!interpreter) return;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto out = m_outOf.find(interpreter->page);
    if (out != m_outOf.end() && --out->second == 0) m_outOf.erase(out);
    --m_out;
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

size_t ScriptInterpreters::IdleBytes() const {
  std::lock_guard<std::mutex> hold(m_lock);
  size_t bytes = 0;
  for (const auto& idle : m_idle) bytes += idle->budget->memoryUsed;
  return bytes;
}
