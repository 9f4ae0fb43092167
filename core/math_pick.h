// Mouse-pick rays, ray/triangle intersection and the bounding box of a mesh as triangles.
#pragma once

#include <cstddef>
#include <memory>

#include "core/math_matrix.h"

struct JEX_Ray {
  JEX_Vector3 origin;
  JEX_Vector3 direction;
};

// View-space direction through a pixel of a viewport for a symmetric projection: x = (2 px / width - 1) / m0,
// y = -((2 py / height - 1) / m5), z = +1 with the Direct3D back-end and -1 with OpenGL. The caller passes the
// configuration's USEDIRECTX, so this layer reads no configuration.
void PickRayDirection(JEX_Vector3& out, const JEX_Matrix4& projection, float width, float height, float pixelX,
                      float pixelY, bool useDirectX);

// Moves a view-space ray (from the view origin along direction) through the inverse of matrix: the origin is the
// inverse's translation row, the direction is direction x its upper 3x3 part. A singular matrix (Invert refuses)
// is used negated in place of its inverse, as the sequence "invert a copy, negate it" gives.
void TransformPickRay(const JEX_Matrix4& matrix, JEX_Ray& ray, const JEX_Vector3& direction);

// One-sided ray/triangle test: only a triangle whose normal (P1 - P0) x (P2 - P0) faces the ray can be hit.
// u is the weight of P2 and v the weight of P1 at the hit (each with a tolerance of 0.001); distance is in units of
// the direction's length and must be greater than 0. The outputs are written as they are computed, so a rejected
// test may have written some of them.
bool IntersectRayTriangle(const JEX_Vector3& p0, const JEX_Vector3& p1, const JEX_Vector3& p2,
                          const JEX_Vector3& origin, const JEX_Vector3& direction, float& distance, float& u, float& v);

inline constexpr size_t kMeshBoundsVertexCount = 36;

// The axis-aligned bounding box of count packed x, y, z vertices as 12 outward-facing triangles (36 vertices);
// no vertices give the inverted box from +FLT_MAX to -FLT_MAX. Triangles 2f and 2f + 1 form face f:
// +z, +x, +y, -z, -x, -y.
std::unique_ptr<JEX_Vector3[]> ComputeMeshBounds(const float* vertices, size_t count);
