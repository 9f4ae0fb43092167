// Fuzz target: a scene's script run as the engine runs it, on a script runner with the engine's limits, library
// and watchdog: one job per mouse handler (the whole script, then that handler with an object name), against a
// host and a scene instance that only take notes. Every input starts from a fresh runner, so what one input leaves
// in the globals cannot steer the next and a finding replays alone. A run that the watchdog had to give up (it did
// not come back within its time and the grace past it) and whose thread then does not end either is a finding:
// the target aborts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/script_runner.h"
#include "fuzz/fuzz_support.h"
#include "scene/function_interactive.h"
#include "tests/engine_services/recording_instance.h"

namespace {

class NoteHost final : public JEX_IScriptHost {
 public:
  std::vector<Layer> LayersShowing(const std::shared_ptr<JEX_IPlayableObject>&) override { return {{7, 5, 2}}; }
  void SetVariable(uint32_t, uint32_t, const std::string&, const std::string&) override {}
  std::string GetChannelVariable(uint32_t, uint32_t, const std::string& name) override { return name; }
  void PostMouseMessage(uint32_t, uint32_t, const std::string&) override {}
  void PostUserScript(uint32_t, const std::string&, const std::string&, const std::string&) override {}
  void SendCollectorMessage(const std::string&, const std::string&, const std::vector<uint32_t>&, uint64_t,
                            uint64_t) override {}
  std::recursive_mutex* PlayableLock() override { return &m_lock; }

 private:
  std::recursive_mutex m_lock;
};

constexpr const char* kHandlers[] = {"OnLMouseDown", "OnLMouseUp", "OnRMouseDown", "OnRMouseUp",
                                     "OnMouseMove",  "OnMouseEnter", "OnMouseLeave"};

using Clock = std::chrono::steady_clock;

// How long a given-up thread may take to end before the target takes it for a run no interruption reaches.
constexpr std::chrono::seconds kGivenUpEnd{10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  static NoteHost host;
  const ScriptRunnerLimits limits{};
  ScriptRunner runner(host, limits);
  auto function = std::make_shared<JEX_InteractiveFunc>();
  function->SetScript(std::string(reinterpret_cast<const char*>(data), size));
  auto instance = std::make_shared<services_test::RecordingInstance>();
  // A job is two runs (the script, the handler), each stopped at its time, or given up at its grace past it.
  const auto jobBound = 2 * (limits.script.time + limits.grace) + std::chrono::milliseconds(500);
  uint64_t submitted = 0;
  const Clock::time_point inputStart = Clock::now();
  for (const char* handler : kHandlers) {
    ScriptJob job;
    job.function = function;
    job.handler = handler;
    job.argument = "picked";
    job.stationId = 5;
    job.channelId = 2;
    job.instance = instance;
    job.clientWindow = 7;
    if (!runner.Submit(std::move(job))) break;
    if (!runner.WaitForFinishedRuns(++submitted, std::chrono::duration_cast<std::chrono::milliseconds>(jobBound))) {
      // The watchdog gave the run up and the runner went on. A thread that was only slow to come back (on a
      // loaded machine) ends a little later; one that no interruption reaches never does.
      const Clock::time_point given = Clock::now();
      while (runner.GivenUpCount() > 0 && Clock::now() - given < kGivenUpEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (runner.GivenUpCount() > 0) {
        std::fprintf(stderr, "scene_script: the run of %s was given up and its thread has not ended %lld s later\n",
                     handler, static_cast<long long>(kGivenUpEnd.count()));
        std::abort();
      }
      std::fprintf(stderr, "scene_script: the run of %s did not end within its time and grace; %.3f s later no "
                   "given-up thread was left\n", handler, std::chrono::duration<double>(Clock::now() - given).count());
      break;
    }
    // An input that has had one run's time in all leaves its other handlers: each would first run the same
    // costly script again, and the search would slow to a crawl.
    if (Clock::now() - inputStart >= limits.script.time) break;
  }
  return 0;
}
