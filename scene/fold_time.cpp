// Time folding of channel tracks.
#include "scene/fold_time.h"

#include <cmath>

namespace {

// Whether the pass that contains d (counted in whole lengths from 0) is an odd one, without converting a possibly
// huge quotient to an integer.
bool IsOddPass(float d, float length) {
  const float passes = std::trunc(d / length);
  return std::fmod(passes, 2.0f) != 0.0f;
}

// One mirrored pass after every forward one: forward passes show d within [0, L), mirrored passes run back from
// the end.
float SwingFold(float start, float end, float length, float d) {
  const float inCycle = std::fmod(d, 2.0f * length);
  if (!IsOddPass(d, length)) return start + inCycle;
  return 2.0f * end - inCycle - start;
}

float Fold(const JEX_TimeFold& fold, float t) {
  const float start = fold.start;
  const float end = fold.end;
  if (t >= start && t <= end) return t;

  const float length = end - start;
  if (!(length > 0.0f) || !std::isfinite(length)) return t > end ? end : start;

  const float postLoops = static_cast<float>(fold.postLoops);
  const float preLoops = static_cast<float>(fold.preLoops);

  if (t > end) {
    if (!fold.postSwing) {
      if (fold.postLoops > 0 && t - end > (postLoops - 1.0f) * length) return end;
      return start + std::fmod(t - start, length);
    }
    const float d = t - start;
    if (fold.postLoops > 0 && d > 2.0f * postLoops * length) return start;
    return SwingFold(start, end, length, d);
  }

  if (!fold.preSwing) {
    if (fold.preLoops == 1) return start;
    if (fold.preLoops > 1 && t < start - (preLoops - 1.0f) * length) return start;
    // At an exact multiple of the length the remainder is 0 and the end is shown.
    return start + (length - std::fmod(start - t, length));
  }
  const float e = start - t;
  if (fold.preLoops > 0 && end - t > 2.0f * preLoops * length) return end;
  return SwingFold(start, end, length, e);
}

}  // namespace

float FoldTime(const JEX_TimeFold& fold, float t) {
  // An infinite time wraps into a NaN remainder; like a NaN time it shows the start.
  const float folded = Fold(fold, t);
  return std::isnan(folded) ? fold.start : folded;
}
