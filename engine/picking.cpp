// Picking inside one scene: the candidate walk over the container tree, the mesh tests and the face of a box hit.
#include "engine/picking.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "scene/container.h"
#include "scene/function_interactive.h"
#include "scene/functions.h"
#include "scene/geometry.h"
#include "scene/transformation.h"

namespace {

// Picks in two passes over one scene. The first walks the container tree, carrying world matrices
// down, and keeps each container whose bounding box the ray hits; on the way back up, hits without
// a handler go to the nearest ancestor that has an enabled one. The second tests the kept meshes
// triangle by triangle for the nearest hit, and the winner's stored box hit then yields a face and
// a position on it. Both passes draw on one budget, so the caller has to check it after the walk
// before trusting the candidates.
constexpr size_t kBoxTriangles = kMeshBoundsVertexCount / 3;

// A disabled function counts as none, so an ancestor may take the hit instead.
bool HasEnabledInteractive(const JEX_Container& container) {
  const std::shared_ptr<JEX_InteractiveFunc>& function = container.GetInteractiveFunc();
  return function && function->IsEnabled();
}

const JEX_GeometryF* MeshOf(const JEX_Container& container) {
  return dynamic_cast<const JEX_GeometryF*>(container.GetDrawable().get());
}

// A container without an alpha function counts as visible.
bool AlphaAllows(const JEX_Container& container) {
  const std::shared_ptr<JEX_AlphaFunc>& alpha = container.GetAlphaFunc();
  return !alpha || alpha->GetValue() > 0.0f;
}

// The first box triangle the ray hits, or -1 (also when the budget runs out).
int32_t HitBox(const JEX_Vector3* bounds, const JEX_Matrix4& world, const JEX_Ray& ray, PickBudget& budget, float& u,
               float& v) {
  for (size_t t = 0; t < kBoxTriangles; ++t) {
    if (!budget.Take()) return -1;
    // The corners are copies, so the mesh's own bounds stay in local space.
    JEX_Vector3 corners[3] = {bounds[3 * t], bounds[3 * t + 1], bounds[3 * t + 2]};
    for (JEX_Vector3& corner : corners) TransformPointInPlace(corner, world);
    float distance = 0.0f;
    if (IntersectRayTriangle(corners[0], corners[1], corners[2], ray.origin, ray.direction, distance, u, v)) {
      return static_cast<int32_t>(t);
    }
  }
  return -1;
}

// A frame comes to the top of the stack twice: first to be visited, then again when its whole
// child chain is done. It keeps the parent matrix beside its own world matrix because siblings
// start from the parent's.
struct WalkFrame {
  JEX_Container* node;
  JEX_Matrix4 parent;
  JEX_Matrix4 world;
  // Index of the first candidate added below this container; the later ones up to the end of the
  // list are its descendants' too.
  size_t childrenStart = 0;
  bool childrenWalked = false;
  bool started = false;
  // This container's own box hit, handed to the candidates its children add.
  int32_t boxTriangle = -1;
  float hitU = 0.0f;
  float hitV = 0.0f;
};

// Steps 1 and 2 of a visit: the world matrix and the container's own box test.
void VisitContainer(WalkFrame& frame, const JEX_Ray& ray, PickBudget& budget,
                    std::vector<PickCandidate>& candidates) {
  JEX_Container& node = *frame.node;
  // Set before the early return below, because children need the matrix even when this container
  // has no box or is masked.
  frame.world = frame.parent;
  if (const std::shared_ptr<JEX_TransformationFGL>& transformation = node.GetTransformation()) {
    // Built from the fields without touching the change marks the frame update keeps.
    if (const JEX_Matrix4* local = transformation->RebuildMatrix()) frame.world.Multiply(frame.parent, *local);
  }
  const JEX_GeometryF* mesh = MeshOf(node);
  const JEX_Vector3* bounds = mesh != nullptr ? mesh->GetBounds() : nullptr;
  const std::shared_ptr<JEX_MaskFunc>& mask = node.GetMaskFunc();
  // A mask value of 1 drops only this container, whereas zero alpha or inactivity also keeps the
  // walk out of its children.
  if (bounds == nullptr || (mask && mask->GetValue() == 1) || !AlphaAllows(node) || node.GetActive() == 0) return;
  float u = 0.0f, v = 0.0f;
  const int32_t triangle = HitBox(bounds, frame.world, ray, budget, u, v);
  if (triangle < 0) return;
  frame.boxTriangle = triangle;
  frame.hitU = u;
  frame.hitV = v;
  PickCandidate candidate;
  candidate.world = frame.world;
  candidate.container = std::static_pointer_cast<JEX_Container>(node.shared_from_this());
  // Without an enabled handler the candidate keeps an empty interactive and box triangle -1, which
  // marks it for an ancestor to claim.
  if (HasEnabledInteractive(node)) {
    candidate.interactive = candidate.container;
    candidate.hitU = u;
    candidate.hitV = v;
    candidate.boxTriangle = triangle;
  }
  candidates.push_back(std::move(candidate));
}

}  // namespace

void CollectPickCandidates(const std::shared_ptr<JEX_Container>& root, const JEX_Ray& ray,
                           std::vector<PickCandidate>& candidates, PickBudget& budget) {
  if (!root) return;
  std::unordered_set<const JEX_Container*> visited;
  std::vector<WalkFrame> stack;
  auto enter = [&](JEX_Container* node, const JEX_Matrix4& parent) {
    // A container linked from two places is walked only where it is reached first, under that
    // parent's matrix.
    if (node == nullptr || !visited.insert(node).second) return;
    WalkFrame frame;
    frame.node = node;
    frame.parent = parent;
    stack.push_back(frame);
  };
  enter(root.get(), JEX_Matrix4::Identity());
  while (!stack.empty()) {
    WalkFrame& frame = stack.back();
    if (!frame.started) {
      frame.started = true;
      if (!budget.Take()) return;
      VisitContainer(frame, ray, budget, candidates);
      if (budget.CutShort()) return;
      // A missed box does not prune the subtree: children may lie outside their parent's bounds.
      JEX_Container* child = frame.node->GetChild().get();
      if (child != nullptr && AlphaAllows(*frame.node) && frame.node->GetActive() != 0 &&
          visited.count(child) == 0) {
        frame.childrenStart = candidates.size();
        frame.childrenWalked = true;
        const JEX_Matrix4 world = frame.world;
        enter(child, world);  // may reallocate the stack: `frame` is not used past this point
        continue;
      }
    }
    // Step 3's second half: what the children added without a handler of their own is handled here.
    if (frame.childrenWalked && HasEnabledInteractive(*frame.node)) {
      const std::shared_ptr<JEX_Container> self =
          std::static_pointer_cast<JEX_Container>(frame.node->shared_from_this());
      for (size_t i = frame.childrenStart; i < candidates.size(); ++i) {
        PickCandidate& added = candidates[i];
        // Inner frames finish first, so a candidate already claimed belongs to a nearer handler.
        if (added.interactive) continue;
        added.interactive = self;
        added.hitU = frame.hitU;
        added.hitV = frame.hitV;
        // Stays -1 when this container's own box was missed; the object is still picked, but with
        // face 0.
        added.boxTriangle = frame.boxTriangle;
      }
    }
    JEX_Container* next = frame.node->GetNext().get();
    // Copied because the pop destroys the frame. Popping before entering the sibling also keeps
    // long sibling chains from deepening the stack.
    const JEX_Matrix4 parent = frame.parent;
    stack.pop_back();
    enter(next, parent);
  }
}

// Candidates without a handler compete too, so a plain mesh in front hides an interactive one
// behind it.
MeshPickResult PickNearestCandidate(const std::vector<PickCandidate>& candidates, const JEX_Ray& ray,
                                    bool swapCorners, PickBudget& budget, size_t& best) {
  float nearest = std::numeric_limits<float>::max();
  bool found = false;
  size_t nearestCandidate = 0;
  for (size_t c = 0; c < candidates.size(); ++c) {
    const PickCandidate& candidate = candidates[c];
    const JEX_GeometryF* mesh = MeshOf(*candidate.container);
    if (mesh == nullptr || mesh->GetDrawableKind() != 1) return MeshPickResult::NotAMesh;
    const uint16_t* indices = mesh->GetIndexData().Data();
    const float* positions = mesh->GetPositions().Data();
    const uint32_t vertexCount = mesh->GetPositions().Count();
    // Leftover indices are ignored: 8 indices give 2 triangles.
    const uint32_t triangles = mesh->GetIndexData().Count() / 3;
    if (indices == nullptr || positions == nullptr) continue;
    for (uint32_t t = 0; t < triangles; ++t) {
      if (!budget.Take()) return MeshPickResult::CutShort;
      const uint16_t* corner = indices + 3 * size_t{t};
      // Must precede the position reads, which would otherwise run past the array.
      if (corner[0] >= vertexCount || corner[1] >= vertexCount || corner[2] >= vertexCount) continue;
      JEX_Vector3 points[3];
      for (int k = 0; k < 3; ++k) {
        const float* p = positions + 3 * size_t{corner[k]};
        points[k] = JEX_Vector3{p[0], p[1], p[2]};
        TransformPointInPlace(points[k], candidate.world);
      }
      if (swapCorners) std::swap(points[1], points[2]);
      float distance = 0.0f, u = 0.0f, v = 0.0f;
      if (!IntersectRayTriangle(points[0], points[1], points[2], ray.origin, ray.direction, distance, u, v)) continue;
      // With nearest distances 5, 3 and 3 for candidates 0, 1 and 2, candidate 2 wins.
      if (distance <= nearest) {
        nearest = distance;
        nearestCandidate = c;
        found = true;
      }
    }
  }
  if (!found) return MeshPickResult::Miss;
  best = nearestCandidate;
  return MeshPickResult::Hit;
}

// Each face owns two consecutive box triangles. Triangle 7 with hit (0.25, 0.1) is odd, giving a =
// 0.75 and b = 0.9; f = 3 flips b back to 0.1, so the result is face 4, u = -0.4, v = 0.25.
PickFace FaceOfBoxHit(int32_t boxTriangle, float hitU, float hitV) {
  PickFace face;
  if (boxTriangle < 0) return face;
  float a = hitU, b = hitV;
  if (boxTriangle % 2 == 1) {
    a = 1.0f - a;
    b = 1.0f - b;
  }
  const int32_t f = boxTriangle / 2;
  if (f == 1 || f == 3 || f == 5) b = 1.0f - b;
  if (f == 2 || f == 5) a = 1.0f - a;
  // Keeps rounding at an edge from pushing the result outside -0.5..0.5.
  a = std::clamp(a, 0.0f, 1.0f);
  b = std::clamp(b, 0.0f, 1.0f);
  face.face = static_cast<uint32_t>(f + 1);
  face.u = b - 0.5f;
  face.v = a - 0.5f;
  return face;
}
