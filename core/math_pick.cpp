// Mouse-pick rays, ray/triangle intersection and the bounding box of a mesh as triangles.
#include "core/math_pick.h"

namespace {

float Dot(const JEX_Vector3& a, const JEX_Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// a x b in the usual order (Vec3Cross takes its operands the other way round).
JEX_Vector3 Cross(const JEX_Vector3& a, const JEX_Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Box corners: bit 4 selects max x, bit 2 max y, bit 1 max z.
constexpr int kBoxTriangles[kMeshBoundsVertexCount] = {1, 5, 3, 7, 3, 5, 5, 4, 7, 6, 7, 4, 3, 7, 2, 6, 2, 7,
                                                       4, 0, 6, 2, 6, 0, 0, 1, 2, 3, 2, 1, 5, 1, 4, 0, 4, 1};

}  // namespace

void PickRayDirection(JEX_Vector3& out, const JEX_Matrix4& projection, float width, float height, float pixelX,
                      float pixelY, bool useDirectX) {
  // Maps the pixel to -1..1 and divides by the projection's x scale to undo it. With width 800 and
  // m[0] = 1, pixelX 0 gives -1, 400 gives 0 and 800 gives 1. Neither width nor m[0] may be 0.
  out.x = (2.0f * pixelX / width - 1.0f) / projection.m[0];
  // Negated because row 0 is the top of the viewport: it comes out as -1 from the scaling and must
  // become +1 / m[5].
  out.y = -((2.0f * pixelY / height - 1.0f) / projection.m[5]);
  out.z = useDirectX ? 1.0f : -1.0f;
}

void TransformPickRay(const JEX_Matrix4& matrix, JEX_Ray& ray, const JEX_Vector3& direction) {
  JEX_Matrix4 inverse = matrix;
  inverse.Invert();  // leaves -M^-1
  for (float& e : inverse.m) e = -e;
  const float* m = inverse.m;
  ray.origin = {m[12], m[13], m[14]};
  // The result is not normalised, so a matrix that scales also changes the unit in which
  // IntersectRayTriangle measures distance.
  ray.direction = {direction.x * m[0] + direction.y * m[4] + direction.z * m[8],
                   direction.x * m[1] + direction.y * m[5] + direction.z * m[9],
                   direction.x * m[2] + direction.y * m[6] + direction.z * m[10]};
}

bool IntersectRayTriangle(const JEX_Vector3& p0, const JEX_Vector3& p1, const JEX_Vector3& p2,
                          const JEX_Vector3& origin, const JEX_Vector3& direction, float& distance, float& u,
                          float& v) {
  JEX_Vector3 e1;
  JEX_Vector3 e2;
  Vec3Difference(e1, p0, p1);
  Vec3Difference(e2, p0, p2);
  // d below equals direction . (e1 x e2), negative when the normal opposes the ray. For P0
  // (0,0,0), P1 (1,0,0), P2 (0,1,0) and a ray from (0.25,0.25,1) along (0,0,-1), d is -1, u and v
  // are 0.25 and distance is 1.
  const JEX_Vector3 p = Cross(direction, e1);
  const float d = Dot(e2, p);
  if (!(d <= -0.00001f)) return false;  // parallel, or the triangle's back is towards the ray (or NaN)
  const float k = 1.0f / d;
  JEX_Vector3 s;
  Vec3Difference(s, p0, origin);
  u = Dot(s, p) * k;
  if (!(u >= -0.001f && u <= 1.001f)) return false;
  const JEX_Vector3 q = Cross(s, e2);
  v = Dot(direction, q) * k;
  if (!(v >= -0.001f && u + v <= 1.001f)) return false;
  distance = Dot(e1, q) * k;
  return distance > 0.0f;
}

std::unique_ptr<JEX_Vector3[]> ComputeMeshBounds(const float* vertices, size_t count) {
  // Starts inverted so that the first vertex sets both limits.
  JEX_Vector3 lo{kFloatMax, kFloatMax, kFloatMax};
  JEX_Vector3 hi{-kFloatMax, -kFloatMax, -kFloatMax};
  for (size_t i = 0; i < count; ++i) {
    const float* v = vertices + i * 3;
    if (v[0] < lo.x) lo.x = v[0];
    if (v[1] < lo.y) lo.y = v[1];
    if (v[2] < lo.z) lo.z = v[2];
    if (v[0] > hi.x) hi.x = v[0];
    if (v[1] > hi.y) hi.y = v[1];
    if (v[2] > hi.z) hi.z = v[2];
  }
  auto box = std::make_unique<JEX_Vector3[]>(kMeshBoundsVertexCount);
  for (size_t i = 0; i < kMeshBoundsVertexCount; ++i) {
    // Corner 5 has bits 4 and 1 set, which gives (hi.x, lo.y, hi.z).
    const int corner = kBoxTriangles[i];
    box[i] = {(corner & 4) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 1) ? hi.z : lo.z};
  }
  return box;
}
