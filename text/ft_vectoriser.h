// FTVectoriser: a glyph outline turned into point contours and tessellated into triangle primitives.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

struct FTPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool operator==(const FTPoint& other) const { return x == other.x && y == other.y && z == other.z; }
};

// One primitive the tessellator emitted: its type (4 triangles, 5 strip, 6 fan, as OpenGL numbers them) and
// its points.
struct FTTesselation {
  int32_t type = 0;
  std::vector<FTPoint> points;
};

// Curves are flattened at five steps each. The point tags come from the scene file, so a contour whose tags
// form no proper segment (a cubic control point without its partner and end point, a conic next to a cubic
// one, a contour without an on-curve point) makes the whole outline unusable rather than being guessed at.
class FTVectoriser {
 public:
  explicit FTVectoriser(const FT_Outline& outline);

  bool IsValid() const { return m_valid; }
  const std::vector<std::vector<FTPoint>>& Contours() const { return m_contours; }
  size_t PointCount() const;

  // Tessellates the contours with the outline's fill rule; the primitives land in Mesh(). False when the
  // tessellator reported an error (the mesh is then left empty).
  bool MakeMesh();
  const std::vector<FTTesselation>& Mesh() const { return m_mesh; }

  // The tessellator's callbacks.
  void Begin(int32_t type);
  void Vertex(const FTPoint* point);
  FTPoint* Combine(const double coords[3]);
  void Error() { m_error = true; }

 private:
  bool AddContour(const FT_Outline& outline, int32_t first, int32_t last);

  std::vector<std::vector<FTPoint>> m_contours;
  std::vector<FTTesselation> m_mesh;
  // Points the tessellator makes where edges cross; their addresses must stay put while it runs.
  std::deque<FTPoint> m_extraPoints;
  bool m_evenOdd = false;
  bool m_valid = true;
  bool m_error = false;
};
