// Scalar wrappers and 2- and 3-component vector routines against hand-computed values.
#include "core/math_vector.h"

#include <gtest/gtest.h>

namespace {

// EXPECT_FLOAT_EQ allows 4 units in the last place, which leaves room for rounding in quotients
// such as 3/13 below.
void ExpectVec(const JEX_Vector3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

TEST(MathVector, Constants) {
  // The literal has no f suffix: this constant must hold double precision, as a value rounded to
  // float would not compare equal.
  EXPECT_EQ(kDegreesToRadians, 0.017453292519943295);
  EXPECT_EQ(kRadiansToDegrees, 57.29578f);
  EXPECT_EQ(kFloatEpsilon, 1.1920929e-7f);
  EXPECT_EQ(kFloatMax, 3.4028235e38f);
}

TEST(MathVector, FloatWrappers) {
  EXPECT_EQ(FloatAbs(-2.5f), 2.5f);
  EXPECT_FLOAT_EQ(FloatAtan2(1.0f, 0.0f), 1.5707964f);  // y first: straight up
  EXPECT_FLOAT_EQ(FloatAtan2(0.0f, -1.0f), 3.1415927f);
  EXPECT_FLOAT_EQ(FloatCos(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(FloatSin(1.5707964f), 1.0f);
  EXPECT_EQ(FloatSqrt(2.25f), 1.5f);
}

TEST(MathVector, LengthAndNormalize) {
  JEX_Vector3 v{3, 4, 12};
  EXPECT_EQ(v.Length(), 13.0f);
  // Normalize returns the length from before the scaling; 9 + 16 + 144 = 169 makes it exactly 13.
  EXPECT_EQ(v.Normalize(), 13.0f);
  ExpectVec(v, 3.0f / 13, 4.0f / 13, 12.0f / 13);

  JEX_Vector3 tiny{1e-9f, 0, 0};  // at or below 1e-8 the vector is left as it is
  EXPECT_FLOAT_EQ(tiny.Normalize(), 1e-9f);
  ExpectVec(tiny, 1e-9f, 0, 0);
  // No component is set, so this also relies on the default constructor giving zeros; the
  // unchanged result shows that nothing is divided by the zero length.
  JEX_Vector3 zero;
  EXPECT_EQ(zero.Normalize(), 0.0f);
  ExpectVec(zero, 0, 0, 0);
}

TEST(MathVector, Vector3Arithmetic) {
  const JEX_Vector3 a{1, 2, 3};
  const JEX_Vector3 b{4, -5, 6};
  JEX_Vector3 r;
  r.Scaled(a, -2);
  ExpectVec(r, -2, -4, -6);
  r.Add(a, b);
  ExpectVec(r, 5, -3, 9);
  r.MultiplyComponents(a, b);
  ExpectVec(r, 4, -10, 18);
  r.Divided(a, 4);  // by the reciprocal 0.25
  ExpectVec(r, 0.25f, 0.5f, 0.75f);
  Vec3Difference(r, a, b);  // second minus first
  ExpectVec(r, 3, -7, 3);
}

TEST(MathVector, CrossTakesSecondOperandFirst) {
  const JEX_Vector3 x{1, 0, 0};
  const JEX_Vector3 y{0, 1, 0};
  JEX_Vector3 r;
  Vec3Cross(r, x, y);  // y x x = -z
  ExpectVec(r, 0, 0, -1);
  Vec3Cross(r, JEX_Vector3{1, 2, 3}, JEX_Vector3{4, 5, 6});  // (4,5,6) x (1,2,3) = (3, -6, 3)
  ExpectVec(r, 3, -6, 3);
  JEX_Vector3 u{1, 2, 3};
  // Were the result written straight into u, y would be computed from the new x: 6 * 3 - 4 * 3 = 6
  // instead of 6 * 1 - 4 * 3 = -6.
  Vec3Cross(u, u, JEX_Vector3{4, 5, 6});  // destination may be an operand
  ExpectVec(u, 3, -6, 3);
}

// Small whole numbers and a divisor of 8 give exact floats, so EXPECT_EQ needs no tolerance.
TEST(MathVector, Vector2Arithmetic) {
  const JEX_Vector2 a{1, 2};
  const JEX_Vector2 b{4, -6};
  JEX_Vector2 r;
  r.Add(a, b);
  EXPECT_EQ(r.x, 5);
  EXPECT_EQ(r.y, -4);
  r.Subtract(a, b);  // second minus first
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.y, -8);
  r.Scaled(a, 3);
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.y, 6);
  r.MultiplyComponents(a, b);
  EXPECT_EQ(r.x, 4);
  EXPECT_EQ(r.y, -12);
  r.Divided(b, 8);
  EXPECT_EQ(r.x, 0.5f);
  EXPECT_EQ(r.y, -0.75f);
}

}  // namespace
