// FTGlyph, FTPolyGlyph, FTTextureGlyph: measuring, tessellating and rasterising one glyph outline.
#include "text/ft_glyph.h"

#include <algorithm>
#include <cstring>

#include "render/api/default_factory.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "text/glyph_raster.h"

namespace {

// Turns one outline into a render object that can be drawn repeatedly. The base constructor
// creates the geometry and measures the box in model units; the derived constructor then fills the
// mesh, so both kinds render through the same code. Polygon glyphs carry the tessellated outline
// itself. Texture glyphs rasterise into a shared buffer, copy the pixels into their atlas place
// and build a quad over the box.
constexpr int32_t kFanMode = 6;

}  // namespace

FTGlyph::FTGlyph(const FT_Outline& outline, double scale) : m_renderObject(ObjectFactory().CreateGeometry()) {
  FT_BBox box{};
  // The control box covers off-curve control points too, so it can be larger than the visible
  // shape.
  FT_Outline_Get_CBox(&outline, &box);
  m_bbox.lowerX = static_cast<float>(box.xMin / scale);
  m_bbox.lowerY = static_cast<float>(box.yMin / scale);
  m_bbox.upperX = static_cast<float>(box.xMax / scale);
  m_bbox.upperY = static_cast<float>(box.yMax / scale);
}

FTPoint FTGlyph::Render(const FTPoint& pen, FTGlyphDrawer& drawer) {
  drawer.DrawGlyph(m_renderObject, AtlasIndex(), pen.x, pen.y);
  // The advance comes from SetAdvance, which FTFont::EnsureGlyph calls after construction; the
  // outline does not supply it.
  return {pen.x + m_advance, pen.y, pen.z};
}

FTPolyGlyph::FTPolyGlyph(const FT_Outline& outline, double scale) : FTGlyph(outline, scale) {
  JEX_GeometryFGL& mesh = *m_renderObject;
  mesh.ClearMesh();
  // Fewer than three points enclose no area. Such a glyph, a space for example, still gets a
  // compiled, empty mesh.
  if (outline.n_contours > 0 && outline.n_points > 2) {
    FTVectoriser vectoriser(outline);
    if (vectoriser.IsValid() && vectoriser.MakeMesh()) {
      // Texture coordinates use the whole part of scale * 64: at scale 10 the divisor is 640, so x
      // = 320 lands at position 32 and texture coordinate 0.5.
      const double t = static_cast<double>(static_cast<int32_t>(scale * 64.0));
      for (const FTTesselation& primitive : vectoriser.Mesh()) {
        mesh.BeginPrimitive(primitive.type);
        for (const FTPoint& p : primitive.points) {
          mesh.AddVertexTexCoord(static_cast<float>(p.x / scale), static_cast<float>(p.y / scale), 0.0f,
                                 static_cast<float>(p.x / t), static_cast<float>(p.y / t));
        }
        mesh.EndPrimitive();
      }
    }
  }
  // The Direct3D winding is applied while the mesh is published.
  mesh.CompileMesh();
}

FTTextureGlyph::FTTextureGlyph(const FT_Outline& outline, double scale, int32_t atlasIndex, int32_t x, int32_t y,
                               int32_t atlasWidth, int32_t atlasHeight, const std::shared_ptr<JEX_Image>& atlas)
    : FTGlyph(outline, scale), m_atlasIndex(atlasIndex) {
  GlyphRasterBuffer* buffer = GlyphRasterBuffer::Instance();
  if (buffer != nullptr && RasteriseGlyph(outline, *buffer)) {
    m_width = buffer->width;
    m_height = buffer->rows;
  }
  std::vector<uint8_t>* pixels = atlas ? &atlas->GetPixelData() : nullptr;
  // The copy below indexes by the atlas size passed in, so the pixel array must really be that
  // large.
  if (buffer != nullptr && m_width > 0 && m_height > 0 && pixels != nullptr &&
      pixels->size() >= static_cast<size_t>(atlasWidth) * static_cast<size_t>(atlasHeight)) {
    // Clipped to the buffer and to the atlas: a tall glyph or one near the atlas edge loses its outer pixels
    // instead of writing past the end.
    const int32_t side = GlyphRasterBuffer::kSide;
    for (int32_t row = 0; row < m_height; ++row) {
      const int64_t source = static_cast<int64_t>(buffer->topRow) + row;
      const int64_t target = static_cast<int64_t>(y) + row;
      if (source < 0 || source >= side || target < 0 || target >= atlasHeight) continue;
      int64_t first = 0;
      int64_t last = m_width;
      // The range counts columns within the glyph. With leftColumn -2 it starts at 2; with x =
      // 1000, a width of 40 and an atlas 1024 wide it ends at 24.
      first = std::max<int64_t>(first, -static_cast<int64_t>(buffer->leftColumn));
      first = std::max<int64_t>(first, -static_cast<int64_t>(x));
      last = std::min<int64_t>(last, side - static_cast<int64_t>(buffer->leftColumn));
      last = std::min<int64_t>(last, static_cast<int64_t>(atlasWidth) - x);
      // An empty range must stop here, as a negative length would turn into a huge size_t.
      if (first >= last) continue;
      std::memcpy(pixels->data() + target * atlasWidth + x + first,
                  buffer->coverage + source * side + buffer->leftColumn + first, static_cast<size_t>(last - first));
    }
  }
  const double w = atlasWidth > 0 ? atlasWidth : 1;
  const double h = atlasHeight > 0 ? atlasHeight : 1;
  m_left = x / w;
  m_top = y / h;
  m_right = (x + m_width) / w;
  // Reaches one row past the bitmap: y = 3 with 20 rows in an atlas of 256 gives 24 / 256.
  m_bottom = (y + m_height + 1) / h;

  JEX_GeometryFGL& mesh = *m_renderObject;
  mesh.ClearMesh();
  mesh.BeginPrimitive(kFanMode);
  const auto f = [](double v) { return static_cast<float>(v); };
  // The box's upper edge takes the smaller texture coordinate, because bitmap rows run downward
  // while y runs up. The corners go counter-clockwise.
  mesh.AddVertexTexCoord(m_bbox.lowerX, m_bbox.upperY, 0.0f, f(m_left), f(m_top));
  mesh.AddVertexTexCoord(m_bbox.lowerX, m_bbox.lowerY, 0.0f, f(m_left), f(m_bottom));
  mesh.AddVertexTexCoord(m_bbox.upperX, m_bbox.lowerY, 0.0f, f(m_right), f(m_bottom));
  mesh.AddVertexTexCoord(m_bbox.upperX, m_bbox.upperY, 0.0f, f(m_right), f(m_top));
  mesh.EndPrimitive();
  mesh.CompileMesh();
  // The atlas pixels have changed, so an earlier upload no longer matches them.
  if (atlas) atlas->SetUploaded(0);
}
