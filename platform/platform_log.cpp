// Where the platform layer's own warnings go: standard error, or a sink the engine installs.
#include "platform/platform_log.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {
std::atomic<PlatformLogSink> g_sink{nullptr};
}  // namespace

void SetPlatformLogSink(PlatformLogSink sink) { g_sink.store(sink, std::memory_order_release); }

void PlatformLog(const std::string& line) {
  PlatformLogSink sink = g_sink.load(std::memory_order_acquire);
  if (sink != nullptr) {
    sink(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace platform
