// A window of the client core's own that stands in for the plug-in window when the engine refuses the latter.
#pragma once

#include <cstdint>

#include "platform/messages.h"

namespace plugins {

// A child window covering the plug-in window (width x height), under a handle from a block newly reserved for
// this process, that hands the engine's messages and the page's input on to the plug-in window. 0 when it cannot
// be made.
platform::HWND MakeStandInWindow(platform::HWND pluginWindow, uint32_t width, uint32_t height);

}  // namespace plugins
