// An engine object for the control's tests: every call is written down as "<Method> <args>" and out values come
// from answers the test sets per method (as text), so a test shows exactly what reached the engine.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/engine_server.h"

namespace activex_test {

class ScriptedEngine final : public JEXEngineServerDispatch {
 public:
  ScriptedEngine() = default;

  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override { return m_refs.Add(); }
  uint32_t Release() override;

#define SCRIPTED_DECLARE(dispid, name, help, mark, ...) \
  platform::HRESULT name(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__)) override;
  JEX_ENGINE_SERVER_METHODS(SCRIPTED_DECLARE)
#undef SCRIPTED_DECLARE

  // The out value the method answers from now on ("" when none was set: 0 or the empty text).
  void Answer(const std::string& method, const std::string& value);
  // Answers handed out in turn, one per call; the last one stays.
  void AnswerInTurn(const std::string& method, std::vector<std::string> values);
  std::vector<std::string> Calls() const;
  // The calls of one method, without the name.
  std::vector<std::string> CallsOf(const std::string& method) const;
  void ClearCalls();

  // Internal to the expansions.
  void Record(const std::string& line);
  std::string NextAnswer(const std::string& method);

 private:
  ~ScriptedEngine() = default;

  platform::RefCount m_refs;
  mutable std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::map<std::string, std::vector<std::string>> m_answers;
};

// Serves a new ScriptedEngine as the engine's class inside this process (found before any registered server)
// and registers the engine's ProgID, until the object goes.
class InProcessEngine {
 public:
  InProcessEngine();
  ~InProcessEngine();
  InProcessEngine(const InProcessEngine&) = delete;
  InProcessEngine& operator=(const InProcessEngine&) = delete;

  ScriptedEngine& Engine() { return *m_engine; }
  // How many engine objects clients have been handed.
  uint32_t Created() const;

 private:
  class Factory;
  ScriptedEngine* m_engine;
  Factory* m_factory;
  uint32_t m_cookie = 0;
};

}  // namespace activex_test
