// Where the platform layer's own warnings go: standard error, or a sink the engine installs.
#pragma once

#include <string>

namespace platform {

using PlatformLogSink = void (*)(const std::string& line);

// Installs the sink for later lines; null puts standard error back.
void SetPlatformLogSink(PlatformLogSink sink);
// Writes one line (without its line feed) to the sink.
void PlatformLog(const std::string& line);

}  // namespace platform
