// ScriptInterpreters: the scene interpreters taken out by the script engines and put back, within one bound in all.
#include "engine/script_interpreters.h"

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
                                                                const std::shared_ptr<JEX_IPlayableObject>& playable) {
  // Declared before the lock, so closed after it is let go.
  std::vector<std::unique_ptr<ScriptInterpreter>> closing;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (returned) {
      --m_out;
      returned->lastUse = ++m_uses;
      m_idle.push_back(std::move(returned));
    }
    std::unique_ptr<ScriptInterpreter> chosen;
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
    if (chosen) {
      ++m_out;
      return chosen;
    }
    const size_t bound = m_limits.sceneStates == 0 ? 1 : m_limits.sceneStates;
    while (!m_idle.empty() && m_idle.size() + m_out >= bound) {
      auto oldest = m_idle.begin();
      for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if ((*it)->lastUse < (*oldest)->lastUse) oldest = it;
      }
      closing.push_back(std::move(*oldest));
      m_idle.erase(oldest);
    }
    if (m_out >= bound) return nullptr;
    ++m_out;
  }
  std::unique_ptr<ScriptInterpreter> fresh = NewScriptInterpreter(m_limits, playable);
  if (!fresh) {
    std::lock_guard<std::mutex> hold(m_lock);
    --m_out;
  }
  return fresh;
}

void ScriptInterpreters::Discard(std::unique_ptr<ScriptInterpreter> interpreter) {
  if (!interpreter) return;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    --m_out;
  }
  interpreter.reset();
}
