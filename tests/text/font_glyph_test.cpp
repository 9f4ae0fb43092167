// Fonts and glyphs: texture glyphs against FreeType's own rendering, atlas sizing and rows, polygon meshes, and
// damaged font records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/texture.h"
#include "tests/text/text_fixture.h"
#include "text/ft_font.h"
#include "text/text_layout.h"

namespace {

using text_test::DejaVuFont;
using text_test::SquareFont;
using text_test::SquareOutline;

// Builds font objects from small font records and checks the glyphs they make, as atlas pixels or
// as triangle meshes. A test sets up a base font, wraps it in a texture or polygon font, and calls
// EnsureGlyph before it reads the glyph, atlas or mesh. Real letters are compared with a Reference
// that FreeType renders from the same stored outline, while plain squares allow atlas sizes and
// positions to be worked out by hand. The last test feeds in damaged records and checks that a bad
// glyph does not spoil its neighbours.
class FontGlyphTest : public text_test::TextTest {};

// FreeType's own anti-aliased coverage of the outline, collected span by span without any clipping.
struct Reference {
  // Coverage from 0 to 255 keyed by pixel (x, y), with y pointing up. Pixels that no span touched
  // have no entry and read as 0.
  std::map<std::pair<int32_t, int32_t>, int> cells;
  // The bounds start inside out, so the first span replaces them. Right and top are exclusive,
  // which makes right - left the width in pixels.
  int32_t left = 1 << 30, right = -(1 << 30), bottom = 1 << 30, top = -(1 << 30);
  int At(int32_t x, int32_t y) const {
    const auto found = cells.find({x, y});
    return found == cells.end() ? 0 : found->second;
  }
  // Adds up the coverage as fractions of a pixel, which gives the area of the shape in square
  // pixels.
  double Total() const {
    double sum = 0.0;
    for (const auto& [cell, value] : cells) sum += value / 255.0;
    return sum;
  }
};

// FreeType calls this with the spans of one scanline at a time. The user pointer is the Reference
// that RenderReference passed in, and the results add up there over the calls.
void CollectSpans(int y, int count, const FT_Span* spans, void* user) {
  Reference& r = *static_cast<Reference*>(user);
  for (int i = 0; i < count; ++i) {
    for (int x = spans[i].x; x < spans[i].x + spans[i].len; ++x) r.cells[{x, y}] = spans[i].coverage;
    r.left = std::min(r.left, static_cast<int32_t>(spans[i].x));
    r.right = std::max(r.right, static_cast<int32_t>(spans[i].x + spans[i].len));
  }
  r.bottom = std::min(r.bottom, y);
  r.top = std::max(r.top, y + 1);
}

Reference RenderReference(const BaseFontOutline& stored) {
  BaseFontOutlineView view;
  // EXPECT is used here because ASSERT returns without a value and so does not compile in a
  // function that returns a Reference.
  EXPECT_TRUE(view.Widen(stored));
  Reference r;
  FT_Raster_Params params{};
  // With the direct flag FreeType hands its spans to the callback, so no target bitmap has to be
  // supplied.
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
  params.gray_spans = CollectSpans;
  params.user = &r;
  EXPECT_EQ(FT_Outline_Render(GlyphLibrary(), view.Get(), &params), 0);
  return r;
}

TEST_F(FontGlyphTest, TextureGlyphAtlasBytesEqualFreeTypeCoverage) {
  const std::u16string chars = u"Ag@";
  auto base = DejaVuFont(chars, 40);
  ASSERT_NE(base, nullptr);
  base->SetSize(40.0f);
  FTGLTextureFont font(base);
  ASSERT_EQ(font.Error(), 0);
  for (const char16_t c : chars) {
    ASSERT_TRUE(font.EnsureGlyph(c));
    const auto* glyph = static_cast<const FTTextureGlyph*>(font.Glyph(c));
    const Reference ref = RenderReference(base->GetGlyph(base->FindGlyph(c))->outline);
    const auto atlas = font.AtlasTexture(static_cast<size_t>(glyph->AtlasIndex()))->GetImage();
    const int32_t w = atlas->GetWidth();
    // Left and Top are fractions of the atlas size. Rounding gives the exact pixel back even when
    // the float product lands just below a whole number.
    const int32_t x0 = static_cast<int32_t>(std::lround(glyph->Left() * w));
    const int32_t y0 = static_cast<int32_t>(std::lround(glyph->Top() * atlas->GetHeight()));
    // An empty raster would skip the pixel loops below and pass without comparing anything.
    ASSERT_GT(glyph->RasterWidth(), 0);
    EXPECT_EQ(glyph->RasterWidth(), ref.right - ref.left);
    EXPECT_EQ(glyph->RasterHeight(), ref.top - ref.bottom);
    int differing = 0;
    for (int32_t r = 0; r < glyph->RasterHeight(); ++r) {
      for (int32_t col = 0; col < glyph->RasterWidth(); ++col) {
        const int got = atlas->GetPixelData()[static_cast<size_t>(y0 + r) * w + x0 + col];
        // Atlas rows run downwards while the reference's y runs upwards, so row 0 is compared with
        // y = top - 1.
        const int want = ref.At(ref.left + col, ref.top - 1 - r);
        // Reports at most eight pixels per glyph to keep the log readable. The count itself goes
        // on, and the check after the loops uses the full number.
        if (got != want && differing < 8) {
          ADD_FAILURE() << "r " << r << " col " << col << " got " << got << " want " << want;
        }
        differing += got != want;
      }
    }
    EXPECT_EQ(differing, 0) << "character " << static_cast<int>(c);
  }
  // Three glyphs side by side in the first row, 3 pixels apart.
  const auto* a = static_cast<const FTTextureGlyph*>(font.Glyph(u'A'));
  const auto* g = static_cast<const FTTextureGlyph*>(font.Glyph(u'g'));
  // A was made first, so g starts after the left margin of 3, the width of A and the gap of 3.
  EXPECT_NEAR(g->Left() * font.AtlasWidth(), 3 + a->RasterWidth() + 3, 1e-6);
}

TEST_F(FontGlyphTest, AtlasSizes) {
  // The width allows 128 pixels per glyph plus 6 whatever the font size, rounded up to a power of
  // two and capped at 1024. The height uses twice the glyph size per row. For three glyphs of size
  // NAN: 3 x 128 + 6 = 390 gives 512, three glyphs fit in a row, and (3 / 3 + 1) x 128 = 256.
  struct Case {
    int glyphs;
    float size;
    int width, height, glyphSize;
  };
  const Case cases[] = {
      {60, 64.0f, 1024, 1024, 64},  // 60 x 128 + 6 capped; 60 / 7 + 1 = 9 cells of 128 rows capped
      {1, 64.0f, 256, 256, 64},     // 134 -> 256; (1 / 1 + 1) x 128
      {5, 20.0f, 1024, 64, 20},     // 646 -> 1024; (5 / 7 + 1) x 40 -> 64
      {2, 0.5f, 512, 128, 64},      // a size of at most 1 gives glyph size 64; (2 / 3 + 1) x 128
      {1, 9000.0f, 256, 1024, 512}, // the glyph size is bounded so that a cell fits an atlas
      {3, NAN, 512, 256, 64},
  };
  for (const Case& c : cases) {
    auto base = std::make_shared<JEX_BaseFont>();
    base->SetMetrics(8.0f, -2.0f, 64.0f);
    base->SetSize(c.size);
    std::vector<BaseFontGlyph> glyphs(static_cast<size_t>(c.glyphs));
    for (auto& glyph : glyphs) glyph.outline = SquareOutline(10);
    base->SetGlyphs(std::move(glyphs));
    FTGLTextureFont font(base);
    // No character map is set, so x falls back to glyph 0, which exists in all of these fonts.
    ASSERT_TRUE(font.EnsureGlyph(u'x'));
    EXPECT_EQ(font.AtlasWidth(), c.width) << c.glyphs << " glyphs, size " << c.size;
    EXPECT_EQ(font.AtlasHeight(), c.height) << c.glyphs << " glyphs, size " << c.size;
    EXPECT_EQ(font.GlyphSize(), c.glyphSize);
  }
}

TEST_F(FontGlyphTest, RowBreaksOnlyPastX896AndOffsetsAdvanceByRasterWidth) {
  // Sixty 20-pixel squares: atlas 1024 x 512; each glyph moves the offset by 20 + 3.
  auto base = std::make_shared<JEX_BaseFont>();
  base->SetMetrics(8.0f, -2.0f, 64.0f);
  // Size 16 makes rows 2 x 16 = 32 pixels high. Sixty glyphs need 60 / 7 + 1 = 9 rows, 288 pixels,
  // which rounds up to 512.
  base->SetSize(16.0f);
  std::vector<BaseFontGlyph> glyphs(60);
  for (auto& glyph : glyphs) glyph.outline = SquareOutline(20);
  base->SetGlyphs(std::move(glyphs));
  FTGLTextureFont font(base);
  std::vector<int32_t> xs, ys;
  // None of these codes is mapped, so they all draw glyph 0. Each new code still gets a place of
  // its own in the atlas, which is what moves the offset.
  for (char16_t code = 1; code <= 42; ++code) {
    ASSERT_TRUE(font.EnsureGlyph(code));
    const auto* glyph = static_cast<const FTTextureGlyph*>(font.Glyph(code));
    EXPECT_EQ(glyph->RasterWidth(), 20);
    xs.push_back(static_cast<int32_t>(std::lround(glyph->Left() * 1024)));
    ys.push_back(static_cast<int32_t>(std::lround(glyph->Top() * font.AtlasHeight())));
  }
  ASSERT_EQ(font.AtlasWidth(), 1024);
  ASSERT_EQ(font.AtlasHeight(), 512);
  ASSERT_EQ(font.AtlasCount(), 1u);
  // 3 + 38 x 23 = 877 is still placed in the first row; at 900 > 896 the next row begins.
  EXPECT_EQ(xs[38], 877);
  EXPECT_EQ(ys[38], 3);
  EXPECT_EQ(xs[39], 3);
  EXPECT_EQ(ys[39], 3 + 32);
  // The second glyph of the new row is again one step on: 3 + 23 = 26.
  EXPECT_EQ(xs[40], 26);
}

TEST_F(FontGlyphTest, MoreCodesThanGlyphsKeepTheAtlasSane) {
  // One glyph of 150 pixels at the largest glyph size: every glyph after the first starts a new atlas, and the
  // remaining count falls below 0 while codes keep coming.
  auto base = std::make_shared<JEX_BaseFont>();
  base->SetMetrics(8.0f, -2.0f, 64.0f);
  base->SetSize(512.0f);
  std::vector<BaseFontGlyph> glyphs(1);
  glyphs[0].outline = SquareOutline(150);
  base->SetGlyphs(std::move(glyphs));
  FTGLTextureFont font(base);
  // The atlas is 256 wide. A second glyph would start at 3 + 150 + 3 = 156 and end at 306, so it
  // cannot share the atlas with the first.
  for (char16_t code = 1; code <= 5; ++code) ASSERT_TRUE(font.EnsureGlyph(code));
  EXPECT_EQ(font.AtlasCount(), 5u);
  for (size_t i = 0; i < font.AtlasCount(); ++i) {
    const auto image = font.AtlasTexture(i)->GetImage();
    EXPECT_EQ(image->GetWidth(), 256);
    EXPECT_EQ(image->GetHeight(), 1024);
    EXPECT_EQ(image->GetTypeCode(), kImageAlpha8);
  }
  // Valid indices are 0 to 4; the one just past the end gives null.
  EXPECT_EQ(font.AtlasTexture(5), nullptr);
}

// The area the triangles of a polygon glyph cover, in model units.
double MeshArea(const JEX_GeometryFGL& mesh) {
  const auto& indices = mesh.GetIndexData();
  const float* p = mesh.GetPositions().Data();
  double area = 0.0;
  // Comparing i + 2 with the count, and not i with the count minus 2, keeps an empty mesh from
  // wrapping the unsigned number.
  for (uint32_t i = 0; i + 2 < indices.Count(); i += 3) {
    const uint16_t* t = indices.Data() + i;
    const double ax = p[t[0] * 3], ay = p[t[0] * 3 + 1];
    const double bx = p[t[1] * 3], by = p[t[1] * 3 + 1];
    const double cx = p[t[2] * 3], cy = p[t[2] * 3 + 1];
    // Half the cross product of two edges, from x and y alone. The absolute value makes the
    // winding irrelevant, but triangles that overlap would be counted twice.
    area += std::fabs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) * 0.5;
  }
  return area;
}

TEST_F(FontGlyphTest, PolygonGlyphCoversTheOutline) {
  auto base = DejaVuFont(u"O", 64);
  ASSERT_NE(base, nullptr);
  FTGLPolygonFont font(base);
  ASSERT_TRUE(font.EnsureGlyph(u'O'));
  // The coverage FreeType gives the same outline, in pixels (= model units at scale 64).
  const Reference ref = RenderReference(base->GetGlyph(base->FindGlyph(u'O'))->outline);
  const double coverage = ref.Total();
  const double area = MeshArea(*font.Glyph(u'O')->RenderObject());
  // The mesh replaces curves with straight pieces, so its area is only close to the coverage; 3
  // percent leaves room for that.
  EXPECT_NEAR(area / coverage, 1.0, 0.03);
  // The hole is left open: less than the box.
  const FTBBox& box = font.Glyph(u'O')->BBox();
  EXPECT_LT(area, 0.8 * (box.upperX - box.lowerX) * (box.upperY - box.lowerY));
}

TEST_F(FontGlyphTest, OutlinesThatMakeNoMesh) {
  struct Case {
    const char* what;
    BaseFontOutline outline;
  };
  // Tags follow FreeType: 1 is a point on the curve, 0 a conic control point and 2 a cubic one.
  // contourEnds holds the index of the last point of a contour, so 1 closes a contour of two
  // points.
  BaseFontOutline twoPoints;
  twoPoints.points = {{0, 0}, {640, 640}};
  twoPoints.tags = {1, 1};
  twoPoints.contourEnds = {1};
  BaseFontOutline loneCubic = SquareOutline(10);
  // A cubic curve needs two control points in a row, and here the one at index 1 stands alone.
  loneCubic.tags = {1, 2, 1, 1};
  BaseFontOutline controlsOnly = SquareOutline(10);
  controlsOnly.tags = {0, 0, 0, 0};
  BaseFontOutline conicBesideCubic = SquareOutline(10);
  conicBesideCubic.tags = {1, 0, 2, 1};
  const Case cases[] = {{"two points", twoPoints},
                        {"a lone cubic control point", loneCubic},
                        {"control points only", controlsOnly},
                        {"a conic beside a cubic", conicBesideCubic}};
  for (const Case& c : cases) {
    auto base = std::make_shared<JEX_BaseFont>();
    base->SetMetrics(8.0f, -2.0f, 64.0f);
    std::vector<BaseFontGlyph> glyphs(1);
    glyphs[0].outline = c.outline;
    base->SetGlyphs(std::move(glyphs));
    FTGLPolygonFont font(base);
    // An outline that cannot be meshed is not an error. EnsureGlyph still succeeds, and the glyph
    // carries a mesh object with no points and no indices.
    ASSERT_TRUE(font.EnsureGlyph(u'a')) << c.what;
    const auto& mesh = font.Glyph(u'a')->RenderObject();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetIndexData().Count(), 0u) << c.what;
    EXPECT_EQ(mesh->GetPositions().Count(), 0u) << c.what;
  }
}

TEST_F(FontGlyphTest, CubicAndConicCurvesAreFlattened) {
  // A square whose top edge bulges through one conic point, then through a cubic pair.
  BaseFontOutline conic;
  conic.points = {{0, 0}, {0, 640}, {320, 1280}, {640, 640}, {640, 0}};
  conic.tags = {1, 1, 0, 1, 1};
  conic.contourEnds = {4};
  BaseFontOutline cubic;
  cubic.points = {{0, 0}, {0, 640}, {0, 1280}, {640, 1280}, {640, 640}, {640, 0}};
  cubic.tags = {1, 1, 2, 2, 1, 1};
  cubic.contourEnds = {5};
  for (const BaseFontOutline* outline : {&conic, &cubic}) {
    BaseFontOutlineView view;
    ASSERT_TRUE(view.Widen(*outline));
    FTVectoriser vectoriser(*view.Get());
    ASSERT_TRUE(vectoriser.IsValid());
    ASSERT_EQ(vectoriser.Contours().size(), 1u);
    // Four corners' worth of on-curve points plus four inner points of the curve.
    EXPECT_EQ(vectoriser.PointCount(), 8u);
    ASSERT_TRUE(vectoriser.MakeMesh());
    EXPECT_FALSE(vectoriser.Mesh().empty());
  }
}

TEST_F(FontGlyphTest, DirectXWindingReversesGlyphTriangles) {
  auto base = SquareFont(u"a", 10, 12.0f, 5.0f);
  m_config->useDirectX = false;
  FTGLTextureFont gl(base);
  // The glyph is made while useDirectX is still false. The second font is a separate object,
  // because a font keeps the glyphs it has already made.
  ASSERT_TRUE(gl.EnsureGlyph(u'a'));
  m_config->useDirectX = true;
  FTGLTextureFont d3d(base);
  ASSERT_TRUE(d3d.EnsureGlyph(u'a'));
  const auto& a = gl.Glyph(u'a')->RenderObject()->GetIndexData();
  const auto& b = d3d.Glyph(u'a')->RenderObject()->GetIndexData();
  ASSERT_EQ(a.Count(), 6u);
  ASSERT_EQ(b.Count(), 6u);
  for (uint32_t t = 0; t < 6; t += 3) {
    // Keeping the first corner and swapping the other two reverses a triangle's winding without
    // changing its shape.
    EXPECT_EQ(b.Data()[t], a.Data()[t]);
    EXPECT_EQ(b.Data()[t + 1], a.Data()[t + 2]);
    EXPECT_EQ(b.Data()[t + 2], a.Data()[t + 1]);
  }
}

TEST_F(FontGlyphTest, GlyphsAreSharedByCodeAndUnmappedCodesTakeGlyphZero) {
  auto base = SquareFont(u"a", 10, 12.0f, 5.0f);
  FTGLPolygonFont font(base);
  ASSERT_TRUE(font.EnsureGlyph(u'a'));
  FTGlyph* first = font.Glyph(u'a');
  ASSERT_TRUE(font.EnsureGlyph(u'a'));
  // The same pointer shows that the second EnsureGlyph found the existing glyph and did not build
  // another.
  EXPECT_EQ(font.Glyph(u'a'), first);
  EXPECT_FLOAT_EQ(font.CharAdvance(u'a'), 12.0f);
  // 'z' has no map entry: glyph 0 and its advance.
  ASSERT_TRUE(font.EnsureGlyph(u'z'));
  // Glyph 0 advances by 5 and the mapped square by 12, so the advance tells which of them was
  // used.
  EXPECT_FLOAT_EQ(font.CharAdvance(u'z'), 5.0f);
  EXPECT_NE(font.Glyph(u'z'), first);
}

TEST_F(FontGlyphTest, DamagedFontRecords) {
  const std::u16string chars = u"AB";
  {
    FontRecordDamage damage;
    damage.zeroScale = true;
    auto base = DejaVuFont(chars, 32, damage);
    ASSERT_NE(base, nullptr);
    for (uint32_t kind : {0u, 1u}) {
      auto style = std::make_shared<JEX_TextStyle>();
      style->SetFont(base);
      style->SetFontKind(kind);
      auto font = GetTextFont(*style);
      ASSERT_NE(font, nullptr);
      EXPECT_EQ(font->Error(), kFontErrorInvalidArgument);
      EXPECT_FALSE(font->EnsureGlyph(u'A'));
      // Not cached: the next rebuild makes it again.
      EXPECT_NE(GetTextFont(*style), font);
    }
  }
  {
    auto base = std::make_shared<JEX_BaseFont>();
    base->SetMetrics(8.0f, -2.0f, 1.0f / 128.0f);
    FTGLPolygonFont font(base);
    EXPECT_EQ(font.Error(), kFontErrorInvalidArgument) << "a scale whose texture divisor is 0";
  }
  {
    FontRecordDamage damage;
    damage.mapToMissingGlyph = true;
    auto base = DejaVuFont(chars, 32, damage);
    FTGLPolygonFont font(base);
    EXPECT_FALSE(font.EnsureGlyph(u'A'));
    EXPECT_EQ(font.Error(), kFontErrorMissingGlyph);
    // The error stays with the failed glyph: after A has failed, the same font can still make B.
    EXPECT_TRUE(font.EnsureGlyph(u'B'));
  }
  {
    FontRecordDamage damage;
    damage.noOnCurvePoint = true;
    auto base = DejaVuFont(chars, 32, damage);
    FTGLPolygonFont polygon(base);
    ASSERT_TRUE(polygon.EnsureGlyph(u'A'));
    // An outline with no point on the curve gives A an empty mesh, as in the outline cases above,
    // while B from the same font gets real triangles.
    EXPECT_EQ(polygon.Glyph(u'A')->RenderObject()->GetIndexData().Count(), 0u);
    ASSERT_TRUE(polygon.EnsureGlyph(u'B'));
    EXPECT_GT(polygon.Glyph(u'B')->RenderObject()->GetIndexData().Count(), 0u);
  }
  {
    FontRecordDamage damage;
    damage.hugeOutline = true;
    auto base = DejaVuFont(chars, 32, damage);
    base->SetSize(32.0f);
    FTGLTextureFont texture(base);
    ASSERT_TRUE(texture.EnsureGlyph(u'A'));
    const auto* glyph = static_cast<const FTTextureGlyph*>(texture.Glyph(u'A'));
    // Clipped to the raster buffer, and copied into the atlas without leaving it.
    EXPECT_LE(glyph->RasterWidth(), GlyphRasterBuffer::kSide);
    EXPECT_LE(glyph->RasterHeight(), 246);
    // A normal glyph is added after the huge one to show that the atlas can still take more.
    ASSERT_TRUE(texture.EnsureGlyph(u'B'));
    FTGLPolygonFont polygon(base);
    // The polygon font gets the same huge outline, and only its success is checked, not the shape
    // of the mesh.
    ASSERT_TRUE(polygon.EnsureGlyph(u'A'));
  }
}

}  // namespace
