// Fuzz target: text command lines as a command server or the console sends them (one per line of the input),
// split and run by the interpreter into a pipeline whose queues are then dumped; each line is also split the way
// the variable and control lists are.
#include <string>
#include <string_view>

#include "core/text_convert.h"
#include "fuzz/fuzz_support.h"
#include "server/command_pipeline.h"
#include "server/split_fields.h"
#include "server/text_commands.h"

namespace {

using namespace pomly::server;

// Touches what the console keywords hand over, and starts nothing.
class QuietHost : public TextCommandHost {
 public:
  void SetNetworkTimeout(uint32_t ms) override { seen += ms; }
  // Odd windows show the server's station, so lines naming a window are both taken and refused.
  bool WindowShowsStation(uint32_t window, uint32_t) override { return (window & 1) != 0; }
  void SetIncrementalUpdate(bool enable) override { seen += enable; }
  void SetShowFps(bool show) override { seen += show; }
  void SetTestMode(bool enable) override { seen += enable; }
  void StartReplay(uint32_t intervalMs, const std::string& fileName, std::optional<uint32_t> repeat) override {
    seen += intervalMs + fileName.size() + repeat.value_or(0);
  }
  std::string DumpEngineState() override { return "state"; }
  uint32_t CommandsArrived() override { return 1; }
  void Log(const char*, uint32_t code, const std::string& text) override { seen += code + text.size(); }
  size_t seen = 0;
};

constexpr size_t kMaxLines = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CommandPipeline pipeline;
  QuietHost host;
  size_t lines = 0;
  for (size_t at = 0; at <= input.size() && lines < kMaxLines; ++lines) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;

    std::vector<std::string> fields = SplitFields(line, '|');
    if (fields.size() < 12) fields.resize(12);
    // Odd lines come from a station's server, even ones from the console.
    ExecuteTextCommand(fields, pipeline, &host, TextCommandSource{(lines & 1) != 0, 7, {}});

    host.seen += SplitFields(line, '$').size();
    host.seen += SplitFieldsWide(Utf8ToWide(line)).size();
  }
  host.seen += DumpCommandQueue(pipeline.ImportQueue()).size() + DumpCommandQueue(pipeline.GeneralQueue()).size();
  return 0;
}
