// The scripted engine: the method bodies made from the interface's rows, and its in-process class object.
#include "tests/activex/scripted_engine.h"

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "core/text_convert.h"
#include "platform/com/class_objects.h"

namespace activex_test {

namespace {

// Gives every engine method a body that logs its in arguments as one text line and fills its out
// arguments from answers the test has set. The macros wrap each parameter in an Arg, whose
// direction and wire type select the Describe and Give overloads, and Handle runs them in a fixed
// order. Answers and recorded calls are shared state under one mutex. InProcessEngine publishes a
// class object that hands the same engine to each client, and withdraws it before dropping its own
// references.
template <platform::ParamDir D, platform::WireType W>
struct Arg {
  typename platform::WireTraits<W>::Value value;
};
template <platform::WireType W>
struct Arg<platform::ParamDir::Out, W> {
  typename platform::WireTraits<W>::Value* out;
};
// ReleaseSceneGraphicResource's BYTE*: the byte it points at.
template <>
struct Arg<platform::ParamDir::In, platform::WireType::BYTE_REF> {
  // The byte is copied while the argument list is built, and a null pointer is logged as 0.
  Arg(uint8_t* pointer) : value(pointer != nullptr ? *pointer : 0) {}
  uint8_t value;
};

template <platform::WireType W>
void Describe(std::ostringstream& line, const Arg<platform::ParamDir::In, W>& a) {
  if constexpr (W == platform::WireType::BSTR) {
    // A null string logs as <null>, while an empty one leaves just the separating space, so a test
    // can tell them apart.
    line << ' ' << (a.value == nullptr ? std::string("<null>") : BstrToUtf8(a.value));
  } else if constexpr (W == platform::WireType::BYTE || W == platform::WireType::BYTE_REF) {
    // Without the cast a byte would stream as a character: 65 would be logged as A.
    line << ' ' << static_cast<unsigned>(a.value);
  } else {
    line << ' ' << a.value;
  }
}
template <platform::WireType W>
void Describe(std::ostringstream&, const Arg<platform::ParamDir::Out, W>&) {}

template <platform::WireType W>
void Give(const std::string&, const Arg<platform::ParamDir::In, W>&) {}
template <platform::WireType W>
void Give(const std::string& answer, const Arg<platform::ParamDir::Out, W>& a) {
  // A caller may pass null for an out value it does not want; the scripted answer has been used up
  // by then all the same.
  if (a.out == nullptr) return;
  if constexpr (W == platform::WireType::BSTR) {
    *a.out = Utf8ToBstr(answer);
  } else if constexpr (W == platform::WireType::FLOAT) {
    *a.out = answer.empty() ? 0.0f : std::strtof(answer.c_str(), nullptr);
  } else if constexpr (W == platform::WireType::LONG) {
    *a.out = static_cast<int32_t>(std::strtol(answer.c_str(), nullptr, 10));
  } else if constexpr (W == platform::WireType::LONGLONG) {
    *a.out = std::strtoll(answer.c_str(), nullptr, 10);
  } else {
    *a.out = static_cast<typename platform::WireTraits<W>::Value>(std::strtoul(answer.c_str(), nullptr, 10));
  }
}

// The comma folds run left to right, so in values 5 and "a" log as the method name followed by " 5
// a". Out parameters add nothing to the line.
template <typename... A>
platform::HRESULT Handle(ScriptedEngine& engine, const char* method, A... args) {
  std::ostringstream line;
  line << method;
  (Describe(line, args), ...);
  engine.Record(line.str());
  // Taken once per call, even for a method without out parameters, so several out parameters are
  // all filled from the same text.
  const std::string answer = engine.NextAnswer(method);
  (Give(answer, args), ...);
  return platform::S_OK;
}

}  // namespace

#define SCRIPTED_ARG(dir, type, name) Arg<platform::ParamDir::dir, platform::WireType::type>{name}
// The stringized name is both the log prefix and the key for Answer and CallsOf, so tests must
// spell methods exactly as the rows do.
#define SCRIPTED_DEFINE(dispid, name, help, mark, ...)                                   \
  platform::HRESULT ScriptedEngine::name(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__)) {   \
    return Handle(*this, #name, COM_FOR_EACH(SCRIPTED_ARG, __VA_ARGS__));                \
  }
JEX_ENGINE_SERVER_METHODS(SCRIPTED_DEFINE)
#undef SCRIPTED_DEFINE

platform::HRESULT ScriptedEngine::QueryInterface(platform::REFIID iid, void** object) {
  if (object == nullptr) return platform::E_POINTER;
  if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == IID_IJEXEngineServer) {
    *object = static_cast<IJEXEngineServer*>(this);
    AddRef();
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

uint32_t ScriptedEngine::Release() {
  const uint32_t left = m_refs.Drop();
  // The count is kept in a local because m_refs is gone after the delete.
  if (left == 0) delete this;
  return left;
}

void ScriptedEngine::Answer(const std::string& method, const std::string& value) { AnswerInTurn(method, {value}); }

void ScriptedEngine::AnswerInTurn(const std::string& method, std::vector<std::string> values) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Replaces the whole list, including answers not yet handed out.
  m_answers[method] = std::move(values);
}

std::string ScriptedEngine::NextAnswer(const std::string& method) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto found = m_answers.find(method);
  if (found == m_answers.end() || found->second.empty()) return std::string();
  std::string answer = found->second.front();
  // The last answer is never removed: {"1", "2"} yields 1, 2, 2 and so on.
  if (found->second.size() > 1) found->second.erase(found->second.begin());
  return answer;
}

void ScriptedEngine::Record(const std::string& line) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.push_back(line);
}

std::vector<std::string> ScriptedEngine::Calls() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_calls;
}

// Works on the copy from Calls and must not hold m_lock itself, since std::mutex cannot be locked
// twice by one thread.
std::vector<std::string> ScriptedEngine::CallsOf(const std::string& method) const {
  std::vector<std::string> found;
  for (const std::string& call : Calls()) {
    if (call == method) {
      found.emplace_back();
    } else if (call.rfind(method + " ", 0) == 0) {
      // The space in the prefix keeps a method from matching a longer name that begins with it.
      found.push_back(call.substr(method.size() + 1));
    }
  }
  return found;
}

void ScriptedEngine::ClearCalls() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.clear();
}

// Holds the engine without a reference of its own, relying on the one InProcessEngine keeps.
class InProcessEngine::Factory final : public platform::IClassFactory {
 public:
  explicit Factory(ScriptedEngine* engine) : m_engine(engine) {}
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    if (iid == platform::IID_IUnknown || iid == platform::IID_IClassFactory) {
      *object = static_cast<platform::IClassFactory*>(this);
      AddRef();
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return m_refs.Add(); }
  uint32_t Release() override {
    const uint32_t left = m_refs.Drop();
    if (left == 0) delete this;
    return left;
  }
  platform::HRESULT CreateInstance(platform::IUnknown* outer, platform::REFIID iid, void** object) override {
    if (outer != nullptr) return platform::CLASS_E_NOAGGREGATION;
    // Counted before the interface is looked up, so a request for an interface the engine lacks
    // counts too.
    ++created;
    return m_engine->QueryInterface(iid, object);
  }
  platform::HRESULT LockServer(bool) override { return platform::S_OK; }

  std::atomic<uint32_t> created{0};

 private:
  ~Factory() = default;
  platform::RefCount m_refs;
  ScriptedEngine* m_engine;
};

InProcessEngine::InProcessEngine() : m_engine(new ScriptedEngine()), m_factory(new Factory(m_engine)) {
  platform::RegisterComClass(EngineServerRegistration("/nonexistent/Pomly"));
  platform::CoRegisterClassObject(CLSID_JEXEngineServer, m_factory, platform::CLSCTX_INPROC_SERVER,
                                  platform::REGCLS_MULTIPLEUSE, &m_cookie);
}

InProcessEngine::~InProcessEngine() {
  // Revoked first, so that no new client can obtain the factory while it is being released.
  platform::CoRevokeClassObject(m_cookie);
  platform::UnregisterComClass(EngineServerRegistration("/nonexistent/Pomly"));
  m_factory->Release();
  m_engine->Release();
}

uint32_t InProcessEngine::Created() const { return m_factory->created.load(); }

}  // namespace activex_test
