// Fuzz target: command lines (one per line of the input; the first, third ... typed at the console, the others sent
// by a command server), queued by the text commands and run by the general queue's executors against a scene
// instance: director, playable and playlist commands, the variable and control lists, the indicators, and the
// posted texts of server commands and publishes.
#include <string_view>

#include "fuzz/command_rig.h"
#include "fuzz/fuzz_support.h"

namespace {

// The station of the command server the lines come from.
constexpr uint32_t kServerStation = 81;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  pomly_fuzz::RunCommandLines(kServerStation, pomly_fuzz::InputLines(input),
                              pomly_fuzz::CommandSource::ConsoleAndServer);
  return 0;
}
