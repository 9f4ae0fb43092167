// The recording engine: journal lines and scripted answers for every method of the engine's interface.
#include "tests/plugins/recording_engine.h"

#include <cstdio>

#include "core/gcc_false_positive.h"
#include "core/text_convert.h"
#include "platform/bstr.h"

namespace plugin_test {

// Turns each call on the engine into one journal line and one scripted answer. The macro at the
// end defines the interface methods: each puts a Recorder on the stack, passes its parameters to
// In or Out, and returns Finish. In extends the line, Out writes from the answer taken at
// construction.
class Recorder {
 public:
  // The answer leaves the queue here, before the hook runs, so a nested call to the same method
  // gets the next one.
  Recorder(RecordingEngine& engine, const char* name) : m_engine(engine), m_name(name), m_line(name) {
    auto found = engine.answers.find(name);
    if (found != engine.answers.end() && !found->second.empty()) {
      m_answer = found->second.front();
      found->second.pop_front();
    }
  }
  // g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
  // temporary string (GCC bug 105329); the two never overlap.
  POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
  void In(uint32_t v) { Add(std::to_string(v)); }
  void In(int32_t v) { Add(std::to_string(v)); }
  void In(uint8_t v) { Add("b" + std::to_string(v)); }
  void In(int64_t v) { Add("l" + std::to_string(v)); }
  void In(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    Add(text);
  }
  void In(platform::BSTR v) { Add(v == nullptr ? std::string("null") : "\"" + BstrToUtf8(v) + "\""); }
  // Journals the byte pointed at, so a pointer to 5 gives "*5".
  void In(uint8_t* v) { Add(v == nullptr ? std::string("*null") : "*" + std::to_string(*v)); }
  POMLY_GCC_FALSE_POSITIVE_END

  void Out(uint32_t* v) {
    if (!m_answer.leaveUnwritten) *v = m_answer.u32;
  }
  void Out(int32_t* v) {
    if (!m_answer.leaveUnwritten) *v = m_answer.i32;
  }
  void Out(float* v) {
    if (!m_answer.leaveUnwritten) *v = m_answer.f32;
  }
  void Out(int64_t* v) {
    if (!m_answer.leaveUnwritten) *v = m_answer.i64;
  }
  // Each string is newly allocated and the caller must free it. An empty text is a non-null BSTR,
  // distinct from nullText.
  void Out(platform::BSTR* v) {
    if (m_answer.leaveUnwritten) return;
    *v = m_answer.nullText ? nullptr
                           : platform::SysAllocStringLen(m_answer.text.data(),
                                                         static_cast<uint32_t>(m_answer.text.size()));
  }

  platform::HRESULT Finish() {
    // Pushed before the hook, so onCall already finds this call in the journal.
    m_engine.journal.push_back(m_line);
    if (m_engine.onCall) m_engine.onCall(m_name);
    // A scripted result wins even when leaveUnwritten is set.
    if (m_answer.result) return *m_answer.result;
    return m_answer.leaveUnwritten ? platform::S_FALSE : platform::S_OK;
  }

 private:
  void Add(const std::string& text) { m_line += " " + text; }

  RecordingEngine& m_engine;
  std::string m_name;
  std::string m_line;
  Answer m_answer;
};

platform::HRESULT RecordingEngine::QueryInterface(platform::REFIID iid, void** object) {
  if (object == nullptr) return platform::E_POINTER;
  if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == IID_IJEXEngineServer) {
    *object = static_cast<IJEXEngineServer*>(this);
    // The caller receives its own reference and must release it.
    AddRef();
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

uint32_t RecordingEngine::Release() {
  // The count starts at 1 for the creator. The copy is needed because m_refs is gone after the
  // delete.
  const uint32_t left = --m_refs;
  if (left == 0) delete this;
  return left;
}

std::vector<std::string> RecordingEngine::Lines(const std::string& prefix) const {
  std::vector<std::string> lines;
  for (const std::string& line : journal) {
    // Plain text match: "Get" also finds "GetName 1", and an empty prefix finds every line.
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

// dir is In or Out; the parameter's type then selects the overload.
#define RECORDING_RECORD(dir, type, name) recorder.dir(name)
#define RECORDING_DEFINE(dispid, name, help, mark, ...)                       \
  platform::HRESULT RecordingEngine::name(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__)) { \
    Recorder recorder(*this, #name);                                        \
    COM_FOR_EACH(RECORDING_RECORD, __VA_ARGS__);                            \
    return recorder.Finish();                                               \
  }
JEX_ENGINE_SERVER_METHODS(RECORDING_DEFINE)
#undef RECORDING_DEFINE
#undef RECORDING_RECORD

}  // namespace plugin_test
