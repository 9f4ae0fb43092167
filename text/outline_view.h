// BaseFontOutlineView: a FreeType FT_Outline over widened copies of a scene-file glyph outline.
#pragma once

#include <type_traits>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "text/base_font.h"

// FreeType's coordinates (FT_Pos) are as wide as a long, so on 64-bit Linux the stored 32-bit points cannot be
// handed over in place: the view copies them into FT_Vectors and points its FT_Outline at the copies. The
// outline stays valid until the view is widened again or destroyed; the view is neither copied nor moved
// because the outline points into its own arrays.
class BaseFontOutlineView {
 public:
  BaseFontOutlineView() = default;
  BaseFontOutlineView(const BaseFontOutlineView&) = delete;
  BaseFontOutlineView& operator=(const BaseFontOutlineView&) = delete;

  // Widens `outline`. An outline FreeType would refuse (more points or contours than its counts hold, a tag
  // count other than the point count, contour ends that do not rise strictly to the last point) gives false
  // and an empty view, because FreeType and the glyph builders would read past its arrays.
  bool Widen(const BaseFontOutline& outline);
  // Null while the view holds no outline.
  FT_Outline* Get() { return m_valid ? &m_outline : nullptr; }
  const FT_Outline* Get() const { return m_valid ? &m_outline : nullptr; }

 private:
  using Tag = std::remove_pointer_t<decltype(FT_Outline::tags)>;
  using ContourEnd = std::remove_pointer_t<decltype(FT_Outline::contours)>;

  std::vector<FT_Vector> m_points;
  std::vector<Tag> m_tags;
  std::vector<ContourEnd> m_contourEnds;
  FT_Outline m_outline{};
  bool m_valid = false;
};
