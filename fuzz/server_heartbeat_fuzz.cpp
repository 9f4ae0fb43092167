// Fuzz target: what a client reads of a local server's heartbeat file and of /proc/locks. A record that parses
// must be one the writer could have written (it formats back to the same bytes); the lock reader names a process
// only from a line of a whole-file lock on the file asked for.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/com/server_heartbeat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::HeartbeatRecord record;
  if (platform::ParseHeartbeat(text, record)) {
    if (record.process <= 0 || platform::FormatHeartbeat(record) != text) std::abort();
  }
  const int32_t holder = platform::FlockHolderIn(text, 0xfe, 0x00, 5415100);
  if (holder < 0 || (holder != 0 && text.find("FLOCK") == std::string_view::npos)) std::abort();
  return 0;
}
