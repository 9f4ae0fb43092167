// An in-process engine object for the plug-in tests: every call becomes one journal line, out values come from
// per-method scripts, and a hook lets a test act inside a call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/engine_server.h"

namespace plugin_test {

// One scripted answer; the member of the out parameter's type is used.
struct Answer {
  uint32_t u32 = 0;
  int32_t i32 = 0;
  float f32 = 0.0f;
  int64_t i64 = 0;
  std::u16string text;
  bool nullText = false;
  bool leaveUnwritten = false;  // the engine fails without writing its out value
  std::optional<platform::HRESULT> result;  // what the call answers, when not the default
};

class RecordingEngine final : public JEXEngineServerDispatch {
 public:
  RecordingEngine() = default;

  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override;

#define RECORDING_DECLARE(dispid, name, help, mark, ...) \
  platform::HRESULT name(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__)) override;
  JEX_ENGINE_SERVER_METHODS(RECORDING_DECLARE)
#undef RECORDING_DECLARE

  // Lines "Name arg arg …": numbers in decimal, floats with %g, 64-bit values with an "l", bytes with a "b",
  // texts in double quotes (UTF-8), a null text as null.
  std::vector<std::string> journal;
  // Answers per method name, taken front first; a method without one answers zero or the empty text.
  std::map<std::string, std::deque<Answer>> answers;
  // Runs after a call has been journalled (with the method's name).
  std::function<void(const std::string& name)> onCall;
  uint32_t refs() const { return m_refs; }

  // The journal lines that start with prefix.
  std::vector<std::string> Lines(const std::string& prefix) const;
  void Script(const std::string& method, Answer answer) { answers[method].push_back(std::move(answer)); }
  void ScriptText(const std::string& method, std::u16string text) {
    Answer answer;
    answer.text = std::move(text);
    Script(method, std::move(answer));
  }

 private:
  ~RecordingEngine() = default;
  friend class Recorder;
  uint32_t m_refs = 1;
};

}  // namespace plugin_test
