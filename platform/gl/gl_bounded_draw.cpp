// Bounded drawing of triangle lists: runs of bounded work, the queued work finished before the deadline is asked.
#include "platform/gl/gl_bounded_draw.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace platform::gl {

namespace {

// A vertex whose clip-space w is below this lies at or behind the eye: the GL clips what reaches it, and the
// triangle may then cover anything of the viewport.
constexpr float kNearestW = 1e-6f;

struct View {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  uint64_t samples = 1;
  float matrix[16] = {};  // projection times model-view, column-major as the GL keeps it
};

View CurrentView() {
  View view;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  view.x = static_cast<float>(viewport[0]);
  view.y = static_cast<float>(viewport[1]);
  view.width = static_cast<float>(std::max(viewport[2], 0));
  view.height = static_cast<float>(std::max(viewport[3], 0));
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  view.samples = static_cast<uint64_t>(std::max(samples, 1));
  float modelView[16], projection[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += projection[k * 4 + row] * modelView[column * 4 + k];
      view.matrix[column * 4 + row] = sum;
    }
  }
  return view;
}

}  // namespace

bool BoundedDraw::DrawTriangles(const float* positions, uint32_t vertexCount, const uint16_t* indices,
                                uint32_t indexCount, const std::function<void(uint32_t, uint32_t)>& draw,
                                const std::function<bool()>& pastDeadline) {
  if (indexCount == 0) return true;
  const uint32_t triangles = indexCount / 3;
  const View view = CurrentView();
  const uint64_t viewportSamples =
      static_cast<uint64_t>(view.width) * static_cast<uint64_t>(view.height) * view.samples;
  const uint64_t wholeViewport = kTriangleSetUpWork + viewportSamples;
  if (m_queued <= kWorkBeforeFinish && uint64_t{triangles} <= (kWorkBeforeFinish - m_queued) / wholeViewport) {
    draw(0, indexCount);
    m_queued += uint64_t{triangles} * wholeViewport;
    return true;
  }

  if (positions != nullptr) {
    m_screen.resize(size_t{vertexCount} * 3);
    const float* m = view.matrix;
    for (uint32_t v = 0; v < vertexCount; ++v) {
      const float px = positions[v * 3], py = positions[v * 3 + 1], pz = positions[v * 3 + 2];
      const float cx = m[0] * px + m[4] * py + m[8] * pz + m[12];
      const float cy = m[1] * px + m[5] * py + m[9] * pz + m[13];
      const float cw = m[3] * px + m[7] * py + m[11] * pz + m[15];
      float* out = &m_screen[size_t{v} * 3];
      // NaN fails the comparison: such a vertex counts as behind the eye.
      out[2] = cw >= kNearestW ? 1.0f : 0.0f;
      if (out[2] == 0.0f) continue;
      out[0] = view.x + (cx / cw + 1.0f) * 0.5f * view.width;
      out[1] = view.y + (cy / cw + 1.0f) * 0.5f * view.height;
    }
  }
  const auto work = [&](uint32_t triangle) -> uint64_t {
    if (positions == nullptr) return wholeViewport;
    float lowX = view.x + view.width, lowY = view.y + view.height, highX = view.x, highY = view.y;
    for (uint32_t corner = 0; corner < 3; ++corner) {
      const uint16_t index = indices[triangle * 3 + corner];
      if (index >= vertexCount) return wholeViewport;
      const float* p = &m_screen[size_t{index} * 3];
      if (p[2] == 0.0f) return wholeViewport;
      lowX = std::min(lowX, p[0]), highX = std::max(highX, p[0]);
      lowY = std::min(lowY, p[1]), highY = std::max(highY, p[1]);
    }
    // The box within the viewport, widened to whole pixels; outside it the triangle costs its set-up only.
    lowX = std::max(lowX, view.x), lowY = std::max(lowY, view.y);
    highX = std::min(highX, view.x + view.width), highY = std::min(highY, view.y + view.height);
    if (!(highX >= lowX) || !(highY >= lowY)) return kTriangleSetUpWork;
    const uint64_t columns = static_cast<uint64_t>(std::ceil(highX) - std::floor(lowX)) + 1;
    const uint64_t rows = static_cast<uint64_t>(std::ceil(highY) - std::floor(lowY)) + 1;
    return kTriangleSetUpWork + std::min(columns * rows * view.samples, viewportSamples);
  };

  uint32_t first = 0;
  for (uint32_t triangle = 0; triangle < triangles; ++triangle) {
    if (triangle * 3 - first >= kTrianglesPerRun * 3) {
      draw(first, triangle * 3 - first);
      first = triangle * 3;
      if (pastDeadline()) return false;
    }
    const uint64_t cost = work(triangle);
    if (m_queued + cost > kWorkBeforeFinish) {
      const uint32_t run = triangle * 3 - first;
      if (run > 0) draw(first, run);
      glFinish();
      ++m_finishes;
      m_queued = 0;
      first = triangle * 3;
      if (pastDeadline()) return false;
    }
    m_queued += cost;
  }
  // The last run also takes the indices past the last whole triangle, which the GL ignores as before.
  draw(first, indexCount - first);
  return true;
}

}  // namespace platform::gl
