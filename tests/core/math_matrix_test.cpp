// JEX_Matrix4 against hand-computed matrices and points: row-vector products, the negated inverse, the
// pre-multiplying transformations, both projection conventions, Euler angles and viewport projection.
#include "core/math_matrix.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

using M4 = JEX_Matrix4;

M4 Mat(std::initializer_list<float> rows) {
  M4 r;
  int k = 0;
  for (float e : rows) r.m[k++] = e;
  return r;
}

void ExpectMatrix(const M4& actual, const M4& expected, float tolerance, const std::string& what) {
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(actual.m[k], expected.m[k], tolerance) << what << ": element " << k;
  }
}

void ExpectVec(const JEX_Vector3& v, const JEX_Vector3& e, float tolerance, const std::string& what) {
  EXPECT_NEAR(v.x, e.x, tolerance) << what;
  EXPECT_NEAR(v.y, e.y, tolerance) << what;
  EXPECT_NEAR(v.z, e.z, tolerance) << what;
}

const M4 kA = Mat({1, 2, 0, 0, 0, 1, 3, 0, 0, 0, 1, 0, 1, 0, 0, 1});
const M4 kB = Mat({2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 2, 0, 1, 0, 1});
const M4 kBTimesA = Mat({2, 4, 0, 0, 1, 3, 3, 0, 2, 0, 1, 2, 1, 1, 3, 1});

TEST(MathMatrix, DefaultIsIdentityAndTranslationIsRow3) {
  const M4 identity = Mat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  ExpectMatrix(M4{}, identity, 0, "default");
  ExpectMatrix(M4::Identity(), identity, 0, "Identity()");
  M4 t;
  t.SetTranslation(1, 2, 3);
  ExpectMatrix(t, Mat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}), 0, "SetTranslation");
  M4 copy;
  CopyMatrix(copy, kA);
  ExpectMatrix(copy, kA, 0, "CopyMatrix");
}

TEST(MathMatrix, MultiplyIsSecondTimesFirst) {
  M4 d;
  d.Multiply(kA, kB);
  ExpectMatrix(d, kBTimesA, 0, "Multiply(D, A, B) = B x A");
  d.Multiply(kB, kA);
  ExpectMatrix(d, Mat({4, 2, 0, 0, 1, 1, 3, 6, 0, 0, 1, 2, 2, 1, 0, 1}), 0, "Multiply(D, B, A) = A x B");
  M4 m = kA;
  m.MultiplyInPlace(kB);
  ExpectMatrix(m, kBTimesA, 0, "MultiplyInPlace(A, B) = B x A");
  m = kA;
  m.Multiply(m, kB);
  ExpectMatrix(m, kBTimesA, 0, "destination aliasing an operand");
}

TEST(MathMatrix, ProductAppliesRightFactorFirstToPoints) {
  // Multiply(D, T, S): S (scale 2) first, then T (translate x by 1); the other order gives 4.
  M4 t;
  t.SetTranslation(1, 0, 0);
  const M4 s = Mat({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
  M4 d;
  d.Multiply(t, s);
  JEX_Vector3 p{1, 0, 0};
  TransformPointInPlace(p, d);
  ExpectVec(p, {3, 0, 0}, 0, "scale then translate");
  d.Multiply(s, t);
  TransformPoint(p, d, JEX_Vector3{1, 0, 0});
  ExpectVec(p, {4, 0, 0}, 0, "translate then scale");
}

TEST(MathMatrix, TransformPointIgnoresW) {
  const M4 m = Mat({1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 10, 20, 30, 9});
  JEX_Vector3 p{1, -1, 2};
  TransformPointInPlace(p, m);  // (1 - 4 + 14 + 10, 2 - 5 + 16 + 20, 3 - 6 + 18 + 30)
  ExpectVec(p, {21, 33, 45}, 0, "row vector times M");
}

struct InvertCase {
  const char* what;
  M4 m;
  M4 negatedInverse;
};

TEST(MathMatrix, InvertGivesNegatedInverse) {
  const InvertCase cases[] = {
      {"identity", M4{}, Mat({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1})},
      {"scale and translation", Mat({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0, 1, 2, 3, 1}),
       Mat({-0.5f, 0, 0, 0, 0, -0.25f, 0, 0, 0, 0, -2, 0, 0.5f, 0.5f, 6, -1})},
      {"shear and translation (transposition shows)", Mat({1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1}),
       Mat({-1, 2, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 3, -2, 5, -1})},
      {"projective", Mat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, -2, 0}),
       Mat({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0.5f, 0, 0, -1, -1})},
  };
  for (const InvertCase& c : cases) {
    M4 m = c.m;
    EXPECT_TRUE(m.Invert()) << c.what;
    ExpectMatrix(m, c.negatedInverse, 1e-6f, c.what);
  }
}

TEST(MathMatrix, InvertRefusesNearlySingular) {
  const M4 tiny = Mat({1e-8f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
  M4 m = tiny;
  EXPECT_FALSE(m.Invert());
  ExpectMatrix(m, tiny, 0, "left unchanged");
}

struct PointCase {
  const char* what;
  std::function<void(M4&)> build;
  JEX_Vector3 in;
  JEX_Vector3 out;
};

TEST(MathMatrix, TransformationsPreMultiply) {
  const PointCase cases[] = {
      {"Translate on identity", [](M4& m) { m.Translate(1, 2, 3); }, {0, 0, 0}, {1, 2, 3}},
      {"RotateX 90 turns y into z", [](M4& m) { m.RotateX(90); }, {0, 1, 0}, {0, 0, 1}},
      {"RotateY 90 turns z into x", [](M4& m) { m.RotateY(90); }, {0, 0, 1}, {1, 0, 0}},
      {"RotateY 90 turns x into -z", [](M4& m) { m.RotateY(90); }, {1, 0, 0}, {0, 0, -1}},
      {"RotateZ 90 turns x into y", [](M4& m) { m.RotateZ(90); }, {1, 0, 0}, {0, 1, 0}},
      {"rotation before the older translation",
       [](M4& m) {
         m.SetTranslation(1, 2, 3);
         m.RotateZ(90);
       },
       {1, 0, 0},
       {1, 3, 3}},
      {"translation before the older scale",
       [](M4& m) {
         m.Scale({2, 2, 2});
         m.Translate(1, 0, 0);
       },
       {0, 0, 0},
       {2, 0, 0}},
      {"RotateEuler turns about z first, then x",
       [](M4& m) {
         m.RotateEuler({90, 0, 90});
       },
       {1, 0, 0},
       {0, 0, 1}},
      {"RotateAxis 120 about (1,1,1) turns x into y", [](M4& m) { m.RotateAxis(120, 1, 1, 1); }, {1, 0, 0}, {0, 1, 0}},
      {"RotateAxisVector normalises the axis",
       [](M4& m) {
         m.RotateAxisVector({0, 0, 2}, 90);
       },
       {1, 0, 0},
       {0, 1, 0}},
  };
  for (const PointCase& c : cases) {
    M4 m;
    c.build(m);
    JEX_Vector3 p = c.in;
    TransformPointInPlace(p, m);
    ExpectVec(p, c.out, 1e-6f, c.what);
  }
}

TEST(MathMatrix, TranslateAddsRowsAndSkipsZeroComponents) {
  M4 m;
  m.Translate(1, 2, 3);
  EXPECT_EQ(m.m[12], 1);
  EXPECT_EQ(m.m[13], 2);
  EXPECT_EQ(m.m[14], 3);
  M4 inf;
  inf.m[0] = std::numeric_limits<float>::infinity();
  inf.Translate(0, 1, 0);  // 0 x inf would be NaN if the zero component were not skipped
  EXPECT_EQ(inf.m[12], 0);
  EXPECT_EQ(inf.m[13], 1);
  EXPECT_EQ(inf.m[14], 0);
  EXPECT_EQ(inf.m[15], 1);
}

TEST(MathMatrix, ScaleZeroFactorLeavesRow) {
  M4 m = Mat({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  m.Scale({2, 0, 1});
  ExpectMatrix(m, Mat({2, 4, 6, 8, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), 0, "row 0 doubled only");
}

TEST(MathMatrix, RotateZeroAngleDoesNothing) {
  const M4 odd = Mat({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  M4 m = odd;
  m.RotateX(0);
  m.RotateY(0);
  m.RotateZ(0);
  ExpectMatrix(m, odd, 0, "zero angles");
}

TEST(MathMatrix, RotateAxisMixesRowsAndKeepsRow3) {
  // Rz(90) rows (0,1,0),(-1,0,0),(0,0,1) times the rows of M: new row 0 = old row 1, new row 1 = -old row 0.
  const M4 odd = Mat({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  M4 m = odd;
  m.RotateAxis(90, 0, 0, 1);
  ExpectMatrix(m, Mat({5, 6, 7, 8, -1, -2, -3, -4, 9, 10, 11, 12, 13, 14, 15, 16}), 1e-5f, "about z");
  // A zero axis multiplies rows 0-2 by the cosine.
  m = odd;
  m.RotateAxis(60, 0, 0, 0);
  ExpectMatrix(m, Mat({0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 13, 14, 15, 16}), 1e-5f, "zero axis");
}

using Projection = void (M4::*)(float, float, float, float, float, float);

struct ProjectionCase {
  const char* what;
  Projection build;
  M4 expected;
  JEX_Vector3 nearCorner;  // left, bottom, near
  JEX_Vector3 farCorner;   // right, top, far
  float nearDepth;         // ProjectToViewport depth (ndc z + 1) / 2
};

TEST(MathMatrix, ProjectionsInBothConventions) {
  // left 1, right 3, bottom -1, top 3, near 2, far 6: off-centre so the signs of m8, m9, m12, m13 show.
  const ProjectionCase cases[] = {
      {"OrthoOffCenterLH (depth 0..1, +z forward)",
       &M4::OrthoOffCenterLH,
       Mat({1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.25f, 0, -2, -0.5f, -0.5f, 1}),
       {1, -1, 2},
       {3, 3, 6},
       0.5f},
      {"OrthoOffCenterGL (depth -1..1, -z forward)",
       &M4::OrthoOffCenterGL,
       Mat({1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -0.5f, 0, -2, -0.5f, -2, 1}),
       {1, -1, -2},
       {3, 3, -6},
       0.0f},
      {"PerspectiveOffCenterLH (depth 0..1, +z forward)",
       &M4::PerspectiveOffCenterLH,
       Mat({2, 0, 0, 0, 0, 1, 0, 0, -2, -0.5f, 1.5f, 1, 0, 0, -3, 0}),
       {1, -1, 2},
       {9, 9, 6},
       0.5f},
      {"PerspectiveOffCenterGL (depth -1..1, -z forward)",
       &M4::PerspectiveOffCenterGL,
       Mat({2, 0, 0, 0, 0, 1, 0, 0, 2, 0.5f, -2, -1, 0, 0, -6, 0}),
       {1, -1, -2},
       {9, 9, -6},
       0.0f},
  };
  for (const ProjectionCase& c : cases) {
    M4 m = Mat({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});  // every element is overwritten
    (m.*c.build)(1, 3, -1, 3, 2, 6);
    ExpectMatrix(m, c.expected, 1e-6f, c.what);
    // With half sizes 1 the window position is 1 + ndc: the frustum's corners land on (0, 0) and (2, 2).
    JEX_Vector3 out;
    ASSERT_TRUE(m.ProjectToViewport(c.nearCorner, out, 1, 1)) << c.what;
    ExpectVec(out, {0, 0, c.nearDepth}, 1e-6f, std::string(c.what) + " near corner");
    ASSERT_TRUE(m.ProjectToViewport(c.farCorner, out, 1, 1)) << c.what;
    ExpectVec(out, {2, 2, 1}, 1e-6f, std::string(c.what) + " far corner");
  }
}

TEST(MathMatrix, ProjectToViewport) {
  M4 p;
  p.PerspectiveOffCenterLH(-1, 1, -1, 1, 1, 3);  // m0 = m5 = 1, m10 = 1.5, m11 = 1, m14 = -1.5
  JEX_Vector3 out;
  ASSERT_TRUE(p.ProjectToViewport({0.5f, -0.5f, 2}, out, 100, 50));
  // w = 2; x: 100 + 0.25 x 100; y: 50 - 0.25 x 50 (not flipped); depth ((3 - 1.5) / 2 + 1) / 2.
  ExpectVec(out, {125, 37.5f, 0.875f}, 1e-5f, "in front");

  const JEX_Vector3 untouched{-7, -8, -9};
  for (const JEX_Vector3 behind : {JEX_Vector3{0, 0, -1}, JEX_Vector3{0, 0, 0}}) {  // w = -1 and w = 0
    out = untouched;
    EXPECT_FALSE(p.ProjectToViewport(behind, out, 100, 50));
    ExpectVec(out, untouched, 0, "nothing written");
  }
}

struct EulerCase {
  const char* what;
  M4 m;
  JEX_Vector3 degrees;
};

TEST(MathMatrix, ToEulerDegrees) {
  // Rz(60) x Ry(45) x Rx(30) written out: rows (cz cy, cz sy sx + sz cx, sz sx - cz sy cx),
  // (-sz cy, cz cx - sz sy sx, sz sy cx + cz sx), (sy, -cy sx, cy cx).
  const float r0[3] = {0.35355339f, 0.92677670f, 0.12682648f};
  const float r1[3] = {-0.61237244f, 0.12682648f, 0.78033009f};
  const float r2[3] = {0.70710678f, -0.35355339f, 0.61237244f};
  auto scaled = [&](float s0, float s1, float s2) {
    return Mat({s0 * r0[0], s0 * r0[1], s0 * r0[2], 0, s1 * r1[0], s1 * r1[1], s1 * r1[2], 0, s2 * r2[0], s2 * r2[1],
                s2 * r2[2], 0, 4, 5, 6, 1});
  };
  const EulerCase cases[] = {
      {"z 90 only", Mat({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), {0, 0, 90}},
      {"x 30, y 45, z 60", scaled(1, 1, 1), {30, 45, 60}},
      {"rows scaled 2, 3, 0.5", scaled(2, 3, 0.5f), {30, 45, 60}},
      // y = 90 locks x and z together; rows (0, sx, -cx), (0, cx, sx), (1, 0, 0) with x = 30, row 1 scaled by 2.
      // (Reading the angle from m6 / |row 0| instead would give 49.1 degrees here.)
      {"gimbal lock, rows scaled 1, 2, 1",
       Mat({0, 0.5f, -0.8660254f, 0, 0, 1.7320508f, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}),
       {30, 90, 0}},
  };
  for (const EulerCase& c : cases) {
    JEX_Vector3 out;
    c.m.ToEulerDegrees(out);
    ExpectVec(out, c.degrees, 2e-4f, c.what);
  }

  M4 built;
  built.SetTranslation(4, 5, 6);
  built.RotateEuler({30, 45, 60});
  ExpectMatrix(built, scaled(1, 1, 1), 1e-6f, "RotateEuler(30, 45, 60) is Rz x Ry x Rx");
}

TEST(MathMatrix, ToEulerDegreesOfDegenerateMatrixScalesPreviousOutput) {
  M4 flat;
  flat.m[5] = 0;  // row 1 has length 0
  JEX_Vector3 out{1, 2, 3};
  flat.ToEulerDegrees(out);
  ExpectVec(out, {57.29578f, 114.59156f, 171.88734f}, 1e-4f, "previous components times 57.29578");
}

TEST(MathMatrix, ScaleOfIsRowLengths) {
  const M4 m = Mat({3, 4, 0, 9, 0, 0, -2, 9, 1, 0, 0, 9, 7, 7, 7, 1});
  JEX_Vector3 s;
  m.ScaleOf(s);
  ExpectVec(s, {5, 2, 1}, 0, "rows 0-2, first three columns");
}

}  // namespace
