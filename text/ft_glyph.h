// FTGlyph and its two kinds: FTPolyGlyph (a tessellated mesh) and FTTextureGlyph (a quad on a shared atlas).
#pragma once

#include <cstdint>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "text/ft_vectoriser.h"

class JEX_GeometryFGL;
class JEX_Image;

// Draws a glyph's render object with the pen at (x, y); what the fonts' immediate rendering goes through.
class FTGlyphDrawer {
 public:
  virtual ~FTGlyphDrawer() = default;
  // `atlas` is the texture glyph's atlas index, -1 for a polygon glyph.
  virtual void DrawGlyph(const std::shared_ptr<JEX_GeometryFGL>& glyph, int32_t atlas, double x, double y) = 0;
};

struct FTBBox {
  float lowerX = 0.0f, lowerY = 0.0f, lowerZ = 0.0f;
  float upperX = 0.0f, upperY = 0.0f, upperZ = 0.0f;
};

class FTGlyph {
 public:
  virtual ~FTGlyph() = default;
  // Draws the glyph at the pen and answers the pen moved by its advance.
  virtual FTPoint Render(const FTPoint& pen, FTGlyphDrawer& drawer);

  float Advance() const { return m_advance; }
  void SetAdvance(float advance) { m_advance = advance; }
  // The outline's control box in model units (z 0).
  const FTBBox& BBox() const { return m_bbox; }
  int32_t Error() const { return m_error; }
  const std::shared_ptr<JEX_GeometryFGL>& RenderObject() const { return m_renderObject; }
  virtual int32_t AtlasIndex() const { return -1; }

 protected:
  // Measures the outline; `scale` divides its coordinates into model units.
  FTGlyph(const FT_Outline& outline, double scale);

  float m_advance = 0.0f;
  FTBBox m_bbox;
  int32_t m_error = 0;
  std::shared_ptr<JEX_GeometryFGL> m_renderObject;
};

// The outline tessellated into triangles: positions x/s, y/s and texture coordinates x/t, y/t with t the whole
// part of s * 64. An outline with at most 2 points or a damaged one gets an empty mesh.
class FTPolyGlyph final : public FTGlyph {
 public:
  FTPolyGlyph(const FT_Outline& outline, double scale);
};

// The outline rasterised into the glyph raster buffer and copied into an atlas at (x, y), clipped to the atlas.
class FTTextureGlyph final : public FTGlyph {
 public:
  FTTextureGlyph(const FT_Outline& outline, double scale, int32_t atlasIndex, int32_t x, int32_t y,
                 int32_t atlasWidth, int32_t atlasHeight, const std::shared_ptr<JEX_Image>& atlas);

  int32_t AtlasIndex() const override { return m_atlasIndex; }
  int32_t RasterWidth() const { return m_width; }
  int32_t RasterHeight() const { return m_height; }
  double Left() const { return m_left; }
  double Top() const { return m_top; }
  double Right() const { return m_right; }
  double Bottom() const { return m_bottom; }

 private:
  int32_t m_width = 0;
  int32_t m_height = 0;
  double m_left = 0.0, m_top = 0.0, m_right = 0.0, m_bottom = 0.0;
  int32_t m_atlasIndex = 0;
};
