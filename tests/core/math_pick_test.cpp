// Pick rays, ray/triangle intersection and mesh bounds against hand-computed values.
#include "core/math_pick.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace {

// Each component has its own non-fatal check, so a failure reports all the components that differ,
// with the caller's text. EXPECT_NEAR passes when the difference is at most the tolerance, so a
// tolerance of 0 demands equality.
void ExpectVec(const JEX_Vector3& v, const JEX_Vector3& e, float tolerance, const std::string& what) {
  EXPECT_NEAR(v.x, e.x, tolerance) << what;
  EXPECT_NEAR(v.y, e.y, tolerance) << what;
  EXPECT_NEAR(v.z, e.z, tolerance) << what;
}

struct PickCase {
  float px, py;
  bool useDirectX;
  JEX_Vector3 direction;
};

TEST(MathPick, PickRayDirection) {
  JEX_Matrix4 projection;
  // Different powers of two for the x and y scales make a swap of the two visible and keep the
  // expected values exact in binary, so they can be compared with tolerance 0.
  projection.m[0] = 2;
  projection.m[5] = 4;
  const PickCase cases[] = {
      {150, 25, true, {0.25f, 0.125f, 1}},    // ((300/200 - 1) / 2, -((50/100 - 1) / 4), +1)
      {150, 25, false, {0.25f, 0.125f, -1}},  // OpenGL looks down -z
      {100, 50, true, {0, 0, 1}},             // centre
      {0, 0, false, {-0.5f, 0.25f, -1}},      // top-left: y grows upwards
  };
  for (const PickCase& c : cases) {
    JEX_Vector3 d;
    PickRayDirection(d, projection, 200, 100, c.px, c.py, c.useDirectX);
    ExpectVec(d, c.direction, 0, "pixel " + std::to_string(c.px) + "," + std::to_string(c.py));
  }
}

TEST(MathPick, TransformPickRayUsesTheTrueInverse) {
  // View matrix of a camera at (1, 2, 3) turned 90 degrees about z: T(-1,-2,-3) x Rz(-90).
  JEX_Matrix4 view;
  // Vectors are rows here, with the translation in elements 12 to 14. The camera position confirms
  // the matrix: (1, 2, 3) goes to x = 2 - 2, y = -1 + 1, z = 3 - 3, the origin of view space.
  const float v[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -2, 1, -3, 1};
  for (int k = 0; k < 16; ++k) view.m[k] = v[k];
  JEX_Ray ray;
  // With the matrix itself in place of its inverse the direction would come out as (0.5, -0.25,
  // 1), so the quarter turn tells the two apart.
  TransformPickRay(view, ray, {0.25f, 0.5f, 1});
  ExpectVec(ray.origin, {1, 2, 3}, 1e-6f, "origin is the camera position");
  ExpectVec(ray.direction, {-0.5f, 0.25f, 1}, 1e-6f, "direction turned by Rz(90)");
}

TEST(MathPick, PickThroughCentreHitsTriangleInFront) {
  JEX_Matrix4 projection;
  projection.PerspectiveOffCenterGL(-1, 1, -1, 1, 1, 100);
  JEX_Matrix4 view;  // camera at (0, 0, 5) looking down -z
  view.SetTranslation(0, 0, -5);
  JEX_Vector3 direction;
  // The centre pixel gives (0, 0, -1), so the ray runs from z = 5 to the triangle's plane at (0,
  // 0, 0), a point inside it.
  PickRayDirection(direction, projection, 640, 480, 320, 240, false);
  JEX_Ray ray;
  TransformPickRay(view, ray, direction);
  float distance = 0, u = 0, v = 0;
  EXPECT_TRUE(IntersectRayTriangle({-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, ray.origin, ray.direction, distance, u, v));
  EXPECT_NEAR(distance, 5, 1e-6f);
}

struct RayCase {
  const char* what;
  JEX_Vector3 origin;
  JEX_Vector3 direction;
  bool hit;
  float distance, u, v;  // checked on a hit
};

TEST(MathPick, IntersectRayTriangle) {
  // Corners at z = -5 with normal (P1 - P0) x (P2 - P0) = +z, facing rays that travel along -z.
  // u is the weight of P2 (here y), v the weight of P1 (here x).
  const JEX_Vector3 p0{0, 0, -5}, p1{1, 0, -5}, p2{0, 1, -5};
  // The edge slack applies to the sum u + v as well: 0.5 + 0.5005 = 1.0005 still hits, 0.5 + 0.502
  // = 1.002 does not.
  const RayCase cases[] = {
      {"hit inside", {0.25f, 0.5f, 0}, {0, 0, -1}, true, 5, 0.5f, 0.25f},
      {"distance in units of the direction", {0.25f, 0.5f, 0}, {0, 0, -2}, true, 2.5f, 0.5f, 0.25f},
      {"hit at corner P0", {0, 0, 0}, {0, 0, -1}, true, 5, 0, 0},
      {"hit on edge P1-P2", {0.5f, 0.5f, 0}, {0, 0, -1}, true, 5, 0.5f, 0.5f},
      {"just outside edge P1-P2, within 0.001", {0.5f, 0.5005f, 0}, {0, 0, -1}, true, 5, 0.5005f, 0.5f},
      {"just outside edge P0-P2, within 0.001", {-0.0005f, 0.5f, 0}, {0, 0, -1}, true, 5, 0.5f, -0.0005f},
      {"outside edge P1-P2 beyond 0.001", {0.5f, 0.502f, 0}, {0, 0, -1}, false, 0, 0, 0},
      {"miss beyond u", {0, 1.01f, 0}, {0, 0, -1}, false, 0, 0, 0},
      {"miss beyond v", {-0.01f, 0.5f, 0}, {0, 0, -1}, false, 0, 0, 0},
      {"miss beyond both", {1, 1, 0}, {0, 0, -1}, false, 0, 0, 0},
      {"parallel to the plane", {0.25f, 0.5f, -5}, {1, 0, 0}, false, 0, 0, 0},
      {"nearly parallel (d above -0.00001)", {0.25f, 0.5f, 0}, {1, 0, -0.000005f}, false, 0, 0, 0},
      {"back side", {0.25f, 0.5f, -10}, {0, 0, 1}, false, 0, 0, 0},
      {"triangle behind the origin", {0.25f, 0.5f, -10}, {0, 0, -1}, false, 0, 0, 0},
  };
  for (const RayCase& c : cases) {
    float distance = 0, u = 0, v = 0;
    EXPECT_EQ(IntersectRayTriangle(p0, p1, p2, c.origin, c.direction, distance, u, v), c.hit) << c.what;
    if (!c.hit) continue;
    EXPECT_NEAR(distance, c.distance, 1e-5f) << c.what;
    EXPECT_NEAR(u, c.u, 1e-5f) << c.what;
    EXPECT_NEAR(v, c.v, 1e-5f) << c.what;
  }
}

// The starting value 99 shows which outputs a rejected ray has written. u is computed and checked
// first, and distance is written even when negative, so a caller must look at the return value
// before using them.
TEST(MathPick, IntersectWritesOutputsAsComputed) {
  float distance = 99, u = 99, v = 99;
  EXPECT_FALSE(
      IntersectRayTriangle({0, 0, -5}, {1, 0, -5}, {0, 1, -5}, {0.25f, 0.5f, -10}, {0, 0, -1}, distance, u, v));
  EXPECT_NEAR(distance, -5, 1e-6f);  // behind: the negative distance is still written
  EXPECT_NEAR(u, 0.5f, 1e-6f);
  EXPECT_NEAR(v, 0.25f, 1e-6f);
  distance = u = v = 99;
  EXPECT_FALSE(IntersectRayTriangle({0, 0, -5}, {1, 0, -5}, {0, 1, -5}, {0, 2, 0}, {0, 0, -1}, distance, u, v));
  EXPECT_NEAR(u, 2, 1e-6f);  // rejected on u: v and distance untouched
  EXPECT_EQ(v, 99);
  EXPECT_EQ(distance, 99);
}

TEST(MathPick, MeshBoundsTriangleOrder) {
  // Min x comes from the first vertex and min y from the second, so the bounds must be taken per
  // axis; the third vertex lies inside and must not change them.
  const float vertices[] = {-1, 2, 0.5f, 3, -4, 1, 0, 0, 0.75f};
  const auto box = ComputeMeshBounds(vertices, 3);
  // Corner n: bit 4 max x, bit 2 max y, bit 1 max z; min (-1, -4, 0.5), max (3, 2, 1).
  const JEX_Vector3 corner[8] = {{-1, -4, 0.5f}, {-1, -4, 1}, {-1, 2, 0.5f}, {-1, 2, 1},
                                 {3, -4, 0.5f},  {3, -4, 1},  {3, 2, 0.5f},  {3, 2, 1}};
  // Each run of six is one face as two triangles, in the order max z, max x, max y, min z, min x,
  // min y. The first triangle, 1 5 3, goes along +x and then +y, so its normal is +z, outwards.
  const int order[36] = {1, 5, 3, 7, 3, 5, 5, 4, 7, 6, 7, 4, 3, 7, 2, 6, 2, 7,
                         4, 0, 6, 2, 6, 0, 0, 1, 2, 3, 2, 1, 5, 1, 4, 0, 4, 1};
  for (int i = 0; i < 36; ++i) ExpectVec(box[i], corner[order[i]], 0, "vertex " + std::to_string(i));
}

TEST(MathPick, MeshBoundsOfNothingIsInverted) {
  const auto box = ComputeMeshBounds(nullptr, 0);
  // By the order above, vertex 24 is corner 0 with the three minima and vertex 3 is corner 7 with
  // the maxima.
  ExpectVec(box[24], {FLT_MAX, FLT_MAX, FLT_MAX}, 0, "corner 0");
  ExpectVec(box[3], {-FLT_MAX, -FLT_MAX, -FLT_MAX}, 0, "corner 7");
}

struct FaceCase {
  JEX_Vector3 origin;
  JEX_Vector3 direction;
  int face;  // triangles 2 face and 2 face + 1
};

TEST(MathPick, MeshBoundsFacesOutwards) {
  const float unit[] = {0, 0, 0, 1, 1, 1};
  const auto box = ComputeMeshBounds(unit, 2);
  // Each ray starts 4 units outside its face. The offsets 0.3 and 0.6 keep clear of both diagonals
  // (their sum is not 1 and they differ), so only one of the face's two triangles is hit.
  const FaceCase cases[] = {
      {{0.3f, 0.6f, 5}, {0, 0, -1}, 0}, {{5, 0.3f, 0.6f}, {-1, 0, 0}, 1}, {{0.3f, 5, 0.6f}, {0, -1, 0}, 2},
      {{0.3f, 0.6f, -4}, {0, 0, 1}, 3}, {{-4, 0.3f, 0.6f}, {1, 0, 0}, 4}, {{0.3f, -4, 0.6f}, {0, 1, 0}, 5},
  };
  for (const FaceCase& c : cases) {
    int hits = 0;
    for (int t = 0; t < 12; ++t) {
      float distance, u, v;
      if (!IntersectRayTriangle(box[3 * t], box[3 * t + 1], box[3 * t + 2], c.origin, c.direction, distance, u, v)) {
        continue;
      }
      ++hits;
      EXPECT_EQ(t / 2, c.face) << "triangle " << t;
      EXPECT_NEAR(distance, 4, 1e-6f);
    }
    EXPECT_EQ(hits, 1) << "face " << c.face << ": the far side faces away";
  }
}

}  // namespace
