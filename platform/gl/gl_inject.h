// Failure injection of the OpenGL device layer: counters the device's operations consult before they act.
#pragma once

#include "platform/gl/gl_device.h"

namespace platform::gl {

// True (and one count used) when a failure of the call was injected.
bool InjectedFailure(Call call);
// The injected sample counts, when a test set them.
std::optional<std::vector<int>> InjectedSampleCounts();
std::optional<std::vector<uint64_t>> InjectedAdapterMemory();

}  // namespace platform::gl
