// 4x4 single-precision matrices: products, inverse, transformations, projections, point transformation.
#include "core/math_matrix.h"

namespace {

float Radians(float degrees) { return static_cast<float>(degrees * kDegreesToRadians); }

// Pre-multiplies by a plane rotation: row i := c row i + s row j, row j := c row j - s row i (all four columns).
void RotateRows(float* m, int i, int j, float degrees) {
  if (degrees == 0.0f) return;
  const float angle = Radians(degrees);
  const float c = FloatCos(angle);
  const float s = FloatSin(angle);
  for (int k = 0; k < 4; ++k) {
    const float a = m[i * 4 + k];
    const float b = m[j * 4 + k];
    m[i * 4 + k] = c * a + s * b;
    m[j * 4 + k] = c * b - s * a;
  }
}

// Determinant of the 3x3 matrix left after deleting row r and column c, rows and columns in their order.
float Minor(const float* m, int r, int c) {
  int rows[3];
  int cols[3];
  for (int k = 0, n = 0; k < 4; ++k) {
    if (k != r) rows[n++] = k;
  }
  for (int k = 0, n = 0; k < 4; ++k) {
    if (k != c) cols[n++] = k;
  }
  auto e = [&](int i, int j) { return m[rows[i] * 4 + cols[j]]; };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

void Clear(float* m) {
  for (int k = 0; k < 16; ++k) m[k] = 0.0f;
}

float RowLengthSquared(const float* m, int row) {
  const float* r = m + row * 4;
  return r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
}

}  // namespace

const JEX_Matrix4& JEX_Matrix4::Identity() {
  static const JEX_Matrix4 identity;
  return identity;
}

void JEX_Matrix4::SetTranslation(float x, float y, float z) {
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

void JEX_Matrix4::MultiplyInPlace(const JEX_Matrix4& other) { Multiply(*this, other); }

void JEX_Matrix4::Multiply(const JEX_Matrix4& a, const JEX_Matrix4& b) {
  float r[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r[i * 4 + j] = b.m[i * 4 + 0] * a.m[0 * 4 + j] + b.m[i * 4 + 1] * a.m[1 * 4 + j] +
                     b.m[i * 4 + 2] * a.m[2 * 4 + j] + b.m[i * 4 + 3] * a.m[3 * 4 + j];
    }
  }
  for (int k = 0; k < 16; ++k) m[k] = r[k];
}

bool JEX_Matrix4::Invert() {
  // The determinant is formed with the opposite sign (-m0 C0 + m1 C1 - m2 C2 + m3 C3), so the adjugate divided by
  // it is -M^-1. TransformPickRay negates the result back; other callers must know the sign.
  const float det = -m[0] * Minor(m, 0, 0) + m[1] * Minor(m, 0, 1) - m[2] * Minor(m, 0, 2) + m[3] * Minor(m, 0, 3);
  if (FloatAbs(det) < kFloatEpsilon) return false;
  float r[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const float sign = ((i + j) % 2 == 0) ? 1.0f : -1.0f;
      r[j * 4 + i] = sign * Minor(m, i, j) / det;
    }
  }
  for (int k = 0; k < 16; ++k) m[k] = r[k];
  return true;
}

void JEX_Matrix4::Translate(float x, float y, float z) {
  const float t[3] = {x, y, z};
  for (int row = 0; row < 3; ++row) {
    if (t[row] == 0.0f) continue;
    for (int k = 0; k < 4; ++k) m[12 + k] += t[row] * m[row * 4 + k];
  }
}

void JEX_Matrix4::Scale(const JEX_Vector3& s) {
  const float f[3] = {s.x, s.y, s.z};
  for (int row = 0; row < 3; ++row) {
    if (f[row] == 0.0f) continue;
    for (int k = 0; k < 4; ++k) m[row * 4 + k] *= f[row];
  }
}

void JEX_Matrix4::RotateX(float degrees) { RotateRows(m, 1, 2, degrees); }
void JEX_Matrix4::RotateY(float degrees) { RotateRows(m, 2, 0, degrees); }
void JEX_Matrix4::RotateZ(float degrees) { RotateRows(m, 0, 1, degrees); }

void JEX_Matrix4::RotateEuler(const JEX_Vector3& degrees) {
  RotateX(degrees.x);
  RotateY(degrees.y);
  RotateZ(degrees.z);
}

void JEX_Matrix4::RotateAxis(float degrees, float x, float y, float z) {
  const float length = FloatSqrt(x * x + y * y + z * z);
  if (length != 0.0f) {
    x /= length;
    y /= length;
    z /= length;
  }
  const float angle = Radians(degrees);
  const float c = FloatCos(angle);
  const float s = FloatSin(angle);
  const float t = 1.0f - c;
  const float rot[3][3] = {
      {c + t * x * x, t * x * y + s * z, t * x * z - s * y},
      {t * x * y - s * z, c + t * y * y, t * y * z + s * x},
      {t * x * z + s * y, t * y * z - s * x, c + t * z * z},
  };
  float r[12];
  for (int i = 0; i < 3; ++i) {
    for (int col = 0; col < 4; ++col) {
      r[i * 4 + col] = rot[i][0] * m[col] + rot[i][1] * m[4 + col] + rot[i][2] * m[8 + col];
    }
  }
  for (int k = 0; k < 12; ++k) m[k] = r[k];
}

void JEX_Matrix4::RotateAxisVector(const JEX_Vector3& axis, float degrees) {
  RotateAxis(degrees, axis.x, axis.y, axis.z);
}

void JEX_Matrix4::OrthoOffCenterLH(float l, float r, float b, float t, float n, float f) {
  Clear(m);
  m[0] = 2.0f / (r - l);
  m[5] = 2.0f / (t - b);
  m[10] = 1.0f / (f - n);
  m[12] = (l + r) / (l - r);
  m[13] = (t + b) / (b - t);
  m[14] = n / (n - f);
  m[15] = 1.0f;
}

void JEX_Matrix4::OrthoOffCenterGL(float l, float r, float b, float t, float n, float f) {
  Clear(m);
  m[0] = 2.0f / (r - l);
  m[5] = 2.0f / (t - b);
  // glOrtho's -2/(f-n): near maps to -1 and far to +1. With 1/(n-f) here the near plane would land outside the
  // clip volume and everything nearer than 2n would be clipped.
  m[10] = 2.0f / (n - f);
  m[12] = (l + r) / (l - r);
  m[13] = (t + b) / (b - t);
  m[14] = (n + f) / (n - f);
  m[15] = 1.0f;
}

void JEX_Matrix4::PerspectiveOffCenterLH(float l, float r, float b, float t, float n, float f) {
  Clear(m);
  m[0] = 2.0f * n / (r - l);
  m[5] = 2.0f * n / (t - b);
  m[8] = (l + r) / (l - r);
  m[9] = (t + b) / (b - t);
  m[10] = f / (f - n);
  m[11] = 1.0f;
  m[14] = n * f / (n - f);
}

void JEX_Matrix4::PerspectiveOffCenterGL(float l, float r, float b, float t, float n, float f) {
  Clear(m);
  m[0] = 2.0f * n / (r - l);
  m[5] = 2.0f * n / (t - b);
  m[8] = (r + l) / (r - l);
  m[9] = (t + b) / (t - b);
  m[10] = (n + f) / (n - f);
  m[11] = -1.0f;
  m[14] = 2.0f * n * f / (n - f);
}

void JEX_Matrix4::ToEulerDegrees(JEX_Vector3& out) const {
  const float r0 = RowLengthSquared(m, 0);
  const float r1 = RowLengthSquared(m, 1);
  const float r2 = RowLengthSquared(m, 2);
  if (r0 > kFloatEpsilon && r1 > kFloatEpsilon && r2 > kFloatEpsilon) {
    const float l0 = FloatSqrt(r0);
    const float l1 = FloatSqrt(r1);
    const float l2 = FloatSqrt(r2);
    const float t = FloatSqrt(m[0] * m[0] / r0 + m[4] * m[4] / r1);
    if (t > 1.9073486e-6f) {
      out.x = FloatAtan2(-m[9], m[10]);
      out.y = FloatAtan2(m[8] / l2, t);
      out.z = FloatAtan2(-m[4] / l1, m[0] / l0);
    } else {
      // Gimbal lock: the whole turn about the shared axis is given to x. m5 and m6 both lie in row 1, so both
      // are divided by row 1's length; any other row's length skews the angle when rows are scaled differently.
      out.x = FloatAtan2(m[6] / l1, m[5] / l1);
      out.y = FloatAtan2(m[8] / l2, t);
      out.z = 0.0f;
    }
  }
  // Also applied to the untouched previous components when nothing was computed; callers rely on that.
  out.x *= kRadiansToDegrees;
  out.y *= kRadiansToDegrees;
  out.z *= kRadiansToDegrees;
}

void JEX_Matrix4::ScaleOf(JEX_Vector3& out) const {
  out.x = FloatSqrt(RowLengthSquared(m, 0));
  out.y = FloatSqrt(RowLengthSquared(m, 1));
  out.z = FloatSqrt(RowLengthSquared(m, 2));
}

bool JEX_Matrix4::ProjectToViewport(const JEX_Vector3& p, JEX_Vector3& out, float halfWidth, float halfHeight) const {
  const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
  if (!(w > 0.0f)) return false;
  out.x = halfWidth + (p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12]) / w * halfWidth;
  out.y = halfHeight + (p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13]) / w * halfHeight;
  out.z = ((p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]) / w + 1.0f) * 0.5f;
  return true;
}

void CopyMatrix(JEX_Matrix4& destination, const JEX_Matrix4& source) { destination = source; }

void TransformPointInPlace(JEX_Vector3& point, const JEX_Matrix4& matrix) { TransformPoint(point, matrix, point); }

void TransformPoint(JEX_Vector3& destination, const JEX_Matrix4& matrix, const JEX_Vector3& source) {
  const float* m = matrix.m;
  const JEX_Vector3 r{source.x * m[0] + source.y * m[4] + source.z * m[8] + m[12],
                      source.x * m[1] + source.y * m[5] + source.z * m[9] + m[13],
                      source.x * m[2] + source.y * m[6] + source.z * m[10] + m[14]};
  destination = r;
}
