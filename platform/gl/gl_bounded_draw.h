// Bounded drawing of triangle lists: a large list is drawn in runs, and past a bound on the work queued the GL is
// made to finish it, so that a deadline looked at between runs tells the truth.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::gl {

// The GL queues what it is asked to draw and rasterises it later (a software renderer at the next flush, finish or
// swap), and one draw call of a triangle list costs its triangles times the samples each covers, which the scene
// chooses. So a clock looked at between draw calls bounds neither. The work left for later is counted here in
// samples: a triangle costs its share of the rasteriser's per-triangle work (kTriangleSetUpWork) plus the samples of
// its screen bounding box within the viewport, a bound on what it covers, or the whole viewport when it reaches
// behind the eye. What the draw call does at once (vertices, set-up, binning) the clock sees between runs.
inline constexpr uint64_t kTriangleSetUpWork = 32;
// Work queued past which the GL finishes before more is drawn: some 100 ms of triangles that each cover a small
// window on a software renderer (one tile: one thread rasterises all of it, about 3 ns a sample). Finishing is
// not free (the renderer's threads stop overlapping the caller's), so an ordinary frame stays far under it.
inline constexpr uint64_t kWorkBeforeFinish = uint64_t{1} << 25;
// Triangles drawn in one run at most: the deadline is also looked at between runs, without finishing.
inline constexpr uint32_t kTrianglesPerRun = 65536;

// What one window's frame has queued, for the back-end that draws it.
class BoundedDraw {
 public:
  // A window's frame begins: nothing of it is queued.
  void Reset() { m_queued = 0; }
  uint64_t Queued() const { return m_queued; }
  uint32_t Finishes() const { return m_finishes; }

  // Draws the triangle list `indices` over `vertexCount` positions (x, y, z floats; none: every triangle is taken
  // to cover the viewport) with the GL's current matrices and viewport, through draw(first index, index count).
  // Whenever the work queued would pass kWorkBeforeFinish, what is queued is finished first and pastDeadline is
  // asked; when it answers true the rest of the list is left out and false is answered. A list that fits in
  // what may still be queued, whatever its triangles cover, is drawn in one call without further work.
  bool DrawTriangles(const float* positions, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                     const std::function<void(uint32_t first, uint32_t count)>& draw,
                     const std::function<bool()>& pastDeadline);

 private:
  uint64_t m_queued = 0;
  uint32_t m_finishes = 0;
  std::vector<float> m_screen;  // per vertex: window x, y, and whether it lies in front of the eye
};

}  // namespace platform::gl
