// Folding of a time outside a track's key range back into it, by the track's loop counts and ping-pong flags.
#pragma once

#include <cstdint>

// The timing of one track as the fold needs it. A loop count of 0 repeats for ever; the post count includes the
// main play, and so does the pre count, counted backwards from the start.
struct JEX_TimeFold {
  float start = 0.0f;
  float end = 0.0f;
  uint32_t preLoops = 0;
  uint32_t postLoops = 0;
  bool preSwing = false;
  bool postSwing = false;
};

// Maps t into [start, end]: unchanged inside the range; after the end it wraps (or mirrors every second pass with
// post swing) until the post plays are over, then holds the end (the start with swing, after the last mirrored
// pass); before the start the same with the pre settings. All arithmetic is single precision.
//
// A range of no positive, finite length cannot be wrapped: a time outside it is clamped to the nearer bound
// instead of being divided by the length. A NaN or infinite time that cannot be folded gives the start.
float FoldTime(const JEX_TimeFold& fold, float t);
