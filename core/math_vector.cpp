// Single-precision scalars and 2- and 3-component vectors of the engine.
#include "core/math_vector.h"

#include <cmath>

// Provides float versions of standard math functions and the arithmetic of the two- and
// three-component vectors. The trigonometric functions and the square root widen to double and
// round once at the end. Vector operations overwrite their target and touch one component at a
// time, or go through a temporary, so the target may also be an operand. Length relies on
// FloatSqrt, Normalize on Length, and both Divided methods on Scaled.
float FloatAbs(float x) { return std::fabs(x); }
float FloatAtan2(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}
float FloatCos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
float FloatSin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
float FloatSqrt(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

float JEX_Vector3::Length() const { return FloatSqrt(x * x + y * y + z * z); }

float JEX_Vector3::Normalize() {
  const float length = Length();
  // At or below the threshold the vector stays as it is, so (0,0,0) answers 0 without a division
  // by zero. (3,0,4) answers 5 and becomes (0.6,0,0.8).
  if (length > 1e-8f) {
    x /= length;
    y /= length;
    z /= length;
  }
  return length;
}

void JEX_Vector3::Scaled(const JEX_Vector3& source, float factor) {
  x = source.x * factor;
  y = source.y * factor;
  z = source.z * factor;
}

void JEX_Vector3::Add(const JEX_Vector3& a, const JEX_Vector3& b) {
  x = a.x + b.x;
  y = a.y + b.y;
  z = a.z + b.z;
}

void JEX_Vector3::MultiplyComponents(const JEX_Vector3& a, const JEX_Vector3& b) {
  x = a.x * b.x;
  y = a.y * b.y;
  z = a.z * b.z;
}

void JEX_Vector3::Divided(const JEX_Vector3& source, float divisor) { Scaled(source, 1.0f / divisor); }

// Gives the step from a to b, which is why IntersectRayTriangle passes P0 first to get its edges.
void Vec3Difference(JEX_Vector3& destination, const JEX_Vector3& a, const JEX_Vector3& b) {
  destination.x = b.x - a.x;
  destination.y = b.y - a.y;
  destination.z = b.z - a.z;
}

void Vec3Cross(JEX_Vector3& destination, const JEX_Vector3& u, const JEX_Vector3& v) {
  // Built in a temporary so the destination may be one of the operands.
  const JEX_Vector3 r{v.y * u.z - v.z * u.y, v.z * u.x - v.x * u.z, v.x * u.y - v.y * u.x};
  destination = r;
}

void JEX_Vector2::Add(const JEX_Vector2& a, const JEX_Vector2& b) {
  x = a.x + b.x;
  y = a.y + b.y;
}

void JEX_Vector2::Subtract(const JEX_Vector2& a, const JEX_Vector2& b) {
  x = b.x - a.x;
  y = b.y - a.y;
}

void JEX_Vector2::Scaled(const JEX_Vector2& source, float factor) {
  x = source.x * factor;
  y = source.y * factor;
}

void JEX_Vector2::MultiplyComponents(const JEX_Vector2& a, const JEX_Vector2& b) {
  x = a.x * b.x;
  y = a.y * b.y;
}

void JEX_Vector2::Divided(const JEX_Vector2& source, float divisor) { Scaled(source, 1.0f / divisor); }
