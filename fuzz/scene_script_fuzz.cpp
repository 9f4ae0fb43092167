// Fuzz target: a scene's script run in the sandbox with the engine's own limits and library, then every mouse
// handler it defined called with an object name, against a host and a scene instance that only take notes. Only
// the time limit is shorter, so inputs that run to it do not slow the search. Every input starts from a fresh
// interpreter, so what one input leaves in the globals cannot steer the next and a finding replays alone.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/script_engine.h"
#include "fuzz/fuzz_support.h"
#include "tests/engine_services/recording_instance.h"

namespace {

class NoteHost final : public JEX_IScriptHost {
 public:
  std::vector<Layer> LayersShowing(const std::shared_ptr<JEX_IPlayableObject>&) override { return {{7, 5, 2}}; }
  void SetVariable(uint32_t, uint32_t, const std::string&, const std::string&) override {}
  std::string GetChannelVariable(uint32_t, uint32_t, const std::string& name) override { return name; }
  void PushPickedObjectName(const std::string&) override {}
  void PostMouseMessage(uint32_t, uint32_t) override {}
  void PostUserScript(uint32_t, const std::string&, const std::string&) override {}
  void SendCollectorMessage(const std::string&, const std::string&, const std::vector<uint32_t>&) override {}
  std::recursive_mutex* PlayableLock() override { return &m_lock; }

 private:
  std::recursive_mutex m_lock;
};

constexpr const char* kHandlers[] = {"OnLMouseDown", "OnLMouseUp", "OnRMouseDown", "OnRMouseUp",
                                     "OnMouseMove",  "OnMouseEnter", "OnMouseLeave"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  static NoteHost host;
  ScriptLimits limits;
  limits.time = std::chrono::milliseconds(250);
  ScriptEngine scripts(host, limits);
  auto instance = std::make_shared<services_test::RecordingInstance>();
  const std::string script(reinterpret_cast<const char*>(data), size);
  if (scripts.LoadScript(script, 5, 2, instance)) {
    for (const char* handler : kHandlers) {
      scripts.SetArguments({ScriptArgument::MakeText("picked")});
      scripts.CallFunction(handler, "picked");
    }
  }
  return 0;
}
