// Picking inside one scene: the candidate walk over the container tree, the mesh tests and the face of a box hit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/math_pick.h"

class JEX_Container;

// What one pick may spend on the pointer thread, whatever the scene holds: every container the walk enters and every
// ray-triangle test (a bounding box's or a mesh's) is one step. Containers may share one mesh, so without a bound
// the cost is containers times triangles while the file holds the mesh once. 200,000 steps take 4 to 5 ms in a
// Release build; the clock is looked at every 1,024 steps, so a slower machine stops at the time instead.
inline constexpr uint64_t kPickSteps = 200000;
inline constexpr std::chrono::milliseconds kPickTime{5};
inline constexpr uint32_t kPickClockStride = 1024;

class PickBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The time runs from here: make it once the pick holds its locks.
  explicit PickBudget(uint64_t steps = kPickSteps, Clock::duration time = kPickTime)
      : m_limit(steps), m_start(Clock::now()), m_deadline(m_start + time) {}

  // One more step; false once the steps or the time are spent, and from then on.
  bool Take() {
    if (!m_cutShort && m_taken != 0 && m_taken % kPickClockStride == 0 && Clock::now() >= m_deadline) {
      m_cutShort = true;
    }
    if (m_cutShort || m_taken == m_limit) {
      m_cutShort = true;
      return false;
    }
    ++m_taken;
    return true;
  }
  bool CutShort() const { return m_cutShort; }
  uint64_t Taken() const { return m_taken; }
  Clock::duration Elapsed() const { return Clock::now() - m_start; }

 private:
  uint64_t m_limit;
  Clock::time_point m_start;
  Clock::time_point m_deadline;
  uint64_t m_taken = 0;
  bool m_cutShort = false;
};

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
// each container once, so neither deep chains nor links that loop back can exhaust it. It stops where the budget
// runs out, the candidates then being incomplete (the budget tells).
void CollectPickCandidates(const std::shared_ptr<JEX_Container>& root, const JEX_Ray& ray,
                           std::vector<PickCandidate>& candidates, PickBudget& budget);

enum class MeshPickResult { Hit, Miss, NotAMesh, CutShort };

// Tests every triangle of every candidate's mesh in world space; the nearest hit wins and, of equal distances,
// the later candidate. Triangles naming a vertex the mesh does not have are skipped (a step all the same). With
// swapCorners (the Direct3D back-end) the second and third corners trade places. NotAMesh as soon as a candidate
// draws no mesh; CutShort, leaving `best` alone, when the budget runs out before the last triangle.
MeshPickResult PickNearestCandidate(const std::vector<PickCandidate>& candidates, const JEX_Ray& ray,
                                    bool swapCorners, PickBudget& budget, size_t& best);

struct PickFace {
  uint32_t face = 0;
  float u = -1.0f;
  float v = -1.0f;
};

// The face (1..6) of the box and the hit's position on it (each -0.5..0.5); face 0 and -1.0 without a box hit.
PickFace FaceOfBoxHit(int32_t boxTriangle, float hitU, float hitV);
