// Two small computations that the jitter text effects share.
#include "scene/function_math.h"

#include <cstdlib>

float RandomScaled(float x) {
  // Scaled by the generator's own maximum: the value always spans exactly 0 to x, whatever RAND_MAX is here.
  return static_cast<float>(static_cast<double>(std::rand()) * x / RAND_MAX);
}

float LerpTowardOne(float a, float t) { return a + (1.0f - a) * (1.0f - t); }
