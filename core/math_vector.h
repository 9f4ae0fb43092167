// Single-precision scalars and 2- and 3-component vectors of the engine.
#pragma once

#include <cfloat>

// Degrees to radians (applied in double before the result is rounded to float) and radians to degrees.
inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr float kRadiansToDegrees = 57.29578f;
inline constexpr float kFloatEpsilon = FLT_EPSILON;  // 1.1920929e-7
inline constexpr float kFloatMax = FLT_MAX;          // 3.4028235e38

// Computed in double and rounded to float.
float FloatAbs(float x);
float FloatAtan2(float y, float x);
float FloatCos(float x);
float FloatSin(float x);
float FloatSqrt(float x);

// Three floats, 12 bytes, so arrays of them are packed x, y, z vertex data.
struct JEX_Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  float Length() const;
  // Divides by the length only when it is above 1e-8; answers the length before normalising.
  float Normalize();
  // this := source * factor
  void Scaled(const JEX_Vector3& source, float factor);
  // this := a + b
  void Add(const JEX_Vector3& a, const JEX_Vector3& b);
  // this := (a.x b.x, a.y b.y, a.z b.z)
  void MultiplyComponents(const JEX_Vector3& a, const JEX_Vector3& b);
  // this := source * (1 / divisor)
  void Divided(const JEX_Vector3& source, float divisor);
};
static_assert(sizeof(JEX_Vector3) == 12, "vertex arrays rely on a 12-byte stride");

// destination := b - a (the second operand minus the first).
void Vec3Difference(JEX_Vector3& destination, const JEX_Vector3& a, const JEX_Vector3& b);
// destination := v x u (the cross product with the second operand first).
void Vec3Cross(JEX_Vector3& destination, const JEX_Vector3& u, const JEX_Vector3& v);

struct JEX_Vector2 {
  float x = 0.0f;
  float y = 0.0f;

  // this := a + b
  void Add(const JEX_Vector2& a, const JEX_Vector2& b);
  // this := b - a (the second operand minus the first, as Vec3Difference)
  void Subtract(const JEX_Vector2& a, const JEX_Vector2& b);
  // this := source * factor
  void Scaled(const JEX_Vector2& source, float factor);
  // this := (a.x b.x, a.y b.y)
  void MultiplyComponents(const JEX_Vector2& a, const JEX_Vector2& b);
  // this := source * (1 / divisor)
  void Divided(const JEX_Vector2& source, float divisor);
};
static_assert(sizeof(JEX_Vector2) == 8, "vertex arrays rely on an 8-byte stride");
