// The built-in indicator scenes the engine shows in a window while its scenes download or stream.
#pragma once

#include <cstdint>
#include <vector>

namespace pomly_tools {

enum class IndicatorKind { Downloading, Streaming };

// A thin bar along the bottom of the view. "InOut" fades it in over a quarter second (played backwards it fades
// out); "Progress" grows it from nothing to full width over one second, so showing that director at a fraction
// shows the bar that full. Before "InOut" has played the bar is invisible. The downloading indicator also shows
// the number of imports waiting, in the text control "Number" beside the bar. Empty when the font for that
// number cannot be read.
std::vector<uint8_t> IndicatorSceneBytes(IndicatorKind kind);

}  // namespace pomly_tools
