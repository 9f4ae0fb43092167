// BaseFontOutlineView: widening a stored glyph outline into FreeType's outline record.
#include "text/outline_view.h"

#include <limits>

// Copies a stored outline's points, tags and contour ends into arrays of FreeType's element types
// and, once the counts fit and FreeType accepts the result, points an FT_Outline at them.
bool BaseFontOutlineView::Widen(const BaseFontOutline& outline) {
  // Reset first, so every early return leaves Get() answering null even if an earlier call
  // succeeded.
  m_valid = false;
  m_outline = FT_Outline{};
  m_points.clear();
  m_tags.clear();
  m_contourEnds.clear();

  using PointCount = decltype(FT_Outline::n_points);
  using ContourCount = decltype(FT_Outline::n_contours);
  const size_t pointCount = outline.points.size();
  const size_t contourCount = outline.contourEnds.size();
  // The count is cast to FreeType's narrower type below, where a larger value would not survive.
  if (pointCount > static_cast<size_t>(std::numeric_limits<PointCount>::max())) return false;
  if (contourCount > static_cast<size_t>(std::numeric_limits<ContourCount>::max())) return false;
  if (outline.tags.size() != pointCount) return false;

  m_points.reserve(pointCount);
  for (const BaseFontPoint& point : outline.points) m_points.push_back(FT_Vector{point.x, point.y});
  m_tags.reserve(pointCount);
  for (const uint8_t tag : outline.tags) m_tags.push_back(static_cast<Tag>(tag));
  m_contourEnds.assign(outline.contourEnds.begin(), outline.contourEnds.end());

  m_outline.n_points = static_cast<PointCount>(pointCount);
  m_outline.n_contours = static_cast<ContourCount>(contourCount);
  // Taken only after the vectors are filled, since growth could move their storage.
  m_outline.points = m_points.data();
  m_outline.tags = m_tags.data();
  m_outline.contours = m_contourEnds.data();
  m_outline.flags = outline.flags;
  // FreeType's own test of counts and contour ends; it reads only the arrays sized above.
  if (FT_Outline_Check(&m_outline) != 0) {
    m_outline = FT_Outline{};
    return false;
  }
  m_valid = true;
  return true;
}
