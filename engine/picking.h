// Picking inside one scene: the candidate walk over the container tree, the mesh tests and the face of a box hit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math_pick.h"

class JEX_Container;

// A container whose bounding box the ray hit.
struct PickCandidate {
  JEX_Matrix4 world;
  std::shared_ptr<JEX_Container> container;
  // The container itself when it has an enabled interactive function, else its nearest such ancestor, else empty.
  std::shared_ptr<JEX_Container> interactive;
  float hitU = 0.0f;
  float hitV = 0.0f;
  // 0..11; -1 when the handling container's own box was not hit.
  int32_t boxTriangle = -1;
};

// Walks the tree from the root with the identity matrix, appending every container whose box the ray hits, in
// depth-first order (a container, what its children added, then its siblings). The walk is iterative and visits
// each container once, so neither deep chains nor links that loop back can exhaust it.
void CollectPickCandidates(const std::shared_ptr<JEX_Container>& root, const JEX_Ray& ray,
                           std::vector<PickCandidate>& candidates);

enum class MeshPickResult { Hit, Miss, NotAMesh };

// Tests every triangle of every candidate's mesh in world space; the nearest hit wins and, of equal distances,
// the later candidate. Triangles naming a vertex the mesh does not have are skipped. With swapCorners (the
// Direct3D back-end) the second and third corners trade places. NotAMesh as soon as a candidate draws no mesh.
MeshPickResult PickNearestCandidate(const std::vector<PickCandidate>& candidates, const JEX_Ray& ray,
                                    bool swapCorners, size_t& best);

struct PickFace {
  uint32_t face = 0;
  float u = -1.0f;
  float v = -1.0f;
};

// The face (1..6) of the box and the hit's position on it (each -0.5..0.5); face 0 and -1.0 without a box hit.
PickFace FaceOfBoxHit(int32_t boxTriangle, float hitU, float hitV);
