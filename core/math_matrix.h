// 4x4 single-precision matrices: products, inverse, transformations, projections, point transformation.
#pragma once

#include "core/math_vector.h"

// Sixteen floats m[0] to m[15] in four rows of four. Points are row vectors multiplied on the left,
// p' = (x, y, z, 1) x M, so the translation is m[12], m[13], m[14] and a product A x B applies A first, then B.
// "Pre-multiply by R" means M := R x M: R acts on a point before the old M does.
struct JEX_Matrix4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static const JEX_Matrix4& Identity();

  // m[12..14] := (x, y, z); the rest is kept.
  void SetTranslation(float x, float y, float z);

  // this := other x this
  void MultiplyInPlace(const JEX_Matrix4& other);
  // this := b x a (b applies first); this may be a or b.
  void Multiply(const JEX_Matrix4& a, const JEX_Matrix4& b);
  // this := -(this^-1), the negated inverse (TransformPickRay relies on the sign). False, and this unchanged, when
  // the determinant's magnitude is below FLT_EPSILON.
  bool Invert();

  // Pre-multiplies by the translation (x, y, z): row 3 += x row 0 + y row 1 + z row 2; zero components are skipped.
  void Translate(float x, float y, float z);
  // Multiplies row 0 by s.x, row 1 by s.y, row 2 by s.z; a zero factor leaves its row unchanged.
  void Scale(const JEX_Vector3& s);
  // Pre-multiply by the rotation about one axis; the angle is in degrees, and 0 does nothing.
  void RotateX(float degrees);
  void RotateY(float degrees);
  void RotateZ(float degrees);
  // RotateX (x), then RotateY (y), then RotateZ (z): a point turns about Z first, then Y, then X.
  void RotateEuler(const JEX_Vector3& degrees);
  // Pre-multiplies rows 0-2 by the rotation about the axis (normalised unless its length is 0; a zero axis
  // multiplies rows 0-2 by the cosine). Row 3 is not touched.
  void RotateAxis(float degrees, float x, float y, float z);
  void RotateAxisVector(const JEX_Vector3& axis, float degrees);

  // Projections; every element not named in the formulas becomes 0.
  // Direct3D (depth 0 at near, 1 at far, +z forward).
  void OrthoOffCenterLH(float left, float right, float bottom, float top, float nearZ, float farZ);
  void PerspectiveOffCenterLH(float left, float right, float bottom, float top, float nearZ, float farZ);
  // OpenGL (depth -1 at near, +1 at far, -z forward).
  void OrthoOffCenterGL(float left, float right, float bottom, float top, float nearZ, float farZ);
  void PerspectiveOffCenterGL(float left, float right, float bottom, float top, float nearZ, float farZ);

  // Euler angles in degrees as RotateEuler builds them, rows normalised first. When a row's squared length is
  // not above FLT_EPSILON nothing is computed and the output's previous components are multiplied by 57.29578.
  void ToEulerDegrees(JEX_Vector3& out) const;
  // Lengths of the upper 3x3 rows 0, 1, 2 as x, y, z.
  void ScaleOf(JEX_Vector3& out) const;
  // Window position of a point: out.x, out.y in [0, 2 halfWidth] x [0, 2 halfHeight] for points inside the view
  // (y is not flipped), out.z the depth (z / w + 1) / 2. False, and nothing written, when w <= 0.
  bool ProjectToViewport(const JEX_Vector3& point, JEX_Vector3& out, float halfWidth, float halfHeight) const;
};

void CopyMatrix(JEX_Matrix4& destination, const JEX_Matrix4& source);

// point := point x M (no division by w).
void TransformPointInPlace(JEX_Vector3& point, const JEX_Matrix4& matrix);
// destination := source x M (no division by w); destination may be source.
void TransformPoint(JEX_Vector3& destination, const JEX_Matrix4& matrix, const JEX_Vector3& source);
