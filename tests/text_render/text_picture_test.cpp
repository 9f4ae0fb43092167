// Live text in polygon and texture fonts drawn by the render engine through OpenGL and Direct3D on llvmpipe:
// glyph pixels where FreeType covers the outline and nowhere else, the shadow, and both back-ends alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gl/gl_device.h"
#include "render/api/graphics.h"
#include "tests/gl/test_window.h"
#include "tests/render_engine/render_fixture.h"
#include "text/font_cache.h"
#include "text/ft_font.h"
#include "text/glyph_raster.h"
#include "text/outline_view.h"
#include "text/text.h"
#include "tools/font_record_writer.h"

namespace {

// Renders short strings in a small window and scores the pixels against coverage computed straight
// from the same font outlines. Reference gathers that coverage in a global map through a span
// callback, DrawScene produces one frame with an engine of its own, and Agreement compares the
// two. Both sides put the text's origin at the same window pixel, so the images need no alignment.
// The last test skips the live text and places glyph meshes through a drawer, yet is scored the
// same way.
constexpr int kSize = 64;
// The text's origin in window pixels (x from the left, y from the bottom).
constexpr int kOriginX = 4;
constexpr int kOriginY = 16;

using Frame = std::vector<uint32_t>;

// The frame holds its top row first, so y = 0 from the bottom reads row 63. Green is bits 8 to 15
// of a pixel and red bits 16 to 23.
int Green(const Frame& f, int x, int yFromBottom) { return (f[static_cast<size_t>(kSize - 1 - yFromBottom) * kSize + x] >> 8) & 0xFF; }
int Red(const Frame& f, int x, int yFromBottom) { return (f[static_cast<size_t>(kSize - 1 - yFromBottom) * kSize + x] >> 16) & 0xFF; }

std::shared_ptr<JEX_BaseFont> MakeFont(const FontRecordData& data) {
  auto font = std::make_shared<JEX_BaseFont>();
  font->SetMetrics(data.ascender, data.descender, data.scale);
  font->SetCacheKey(3);
  // Matches the pixel size at which SetUp reads the record.
  font->SetSize(40.0f);
  for (const auto& [code, glyph] : data.charMap) font->AddCharMapping(code, glyph);
  std::vector<BaseFontGlyph> glyphs;
  for (const FontRecordGlyph& from : data.glyphs) {
    BaseFontGlyph glyph;
    glyph.advanceX = from.advanceX;
    glyph.outline.flags = from.flags;
    for (const auto& [x, y] : from.points) glyph.outline.points.push_back({x, y});
    glyph.outline.tags = from.tags;
    for (const uint16_t end : from.contourEnds) glyph.outline.contourEnds.push_back(static_cast<int16_t>(end));
    glyphs.push_back(std::move(glyph));
  }
  font->SetGlyphs(std::move(glyphs));
  return font;
}

// FreeType's coverage of the text's glyphs, by window pixel (x, y from the bottom).
std::map<std::pair<int, int>, int> g_reference;
// Collect makes no use of its user pointer; the current glyph's place reaches it through these
// offsets, which Reference sets before each render.
int g_offsetX = 0;
int g_offsetY = 0;
// A span at x 2 of length 3 with an x offset of 4 fills window columns 6, 7 and 8.
void Collect(int y, int count, const FT_Span* spans, void*) {
  for (int i = 0; i < count; ++i) {
    for (int x = spans[i].x; x < spans[i].x + spans[i].len; ++x) {
      int& cell = g_reference[{x + g_offsetX, y + g_offsetY}];
      // A new cell starts at 0, and where two spans meet the same pixel the stronger coverage
      // stays.
      cell = std::max(cell, static_cast<int>(spans[i].coverage));
    }
  }
}

// Returns a copy, so a result stays valid when the next call clears the shared map.
std::map<std::pair<int, int>, int> Reference(const JEX_BaseFont& font, const std::u16string& text) {
  g_reference.clear();
  float pen = 0.0f;
  for (const char16_t c : text) {
    const BaseFontGlyph* glyph = font.GetGlyph(font.FindGlyph(c));
    BaseFontOutlineView view;
    EXPECT_TRUE(view.Widen(glyph->outline));
    FT_Raster_Params params{};
    // In direct mode FreeType hands spans to the callback instead of filling a bitmap, so no
    // target is set.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
    params.gray_spans = Collect;
    // The pen is cut to a whole pixel: at 27.4 the glyph starts from column 4 + 27 = 31. The pen
    // itself keeps its fraction for the next glyph.
    g_offsetX = kOriginX + static_cast<int>(pen);
    g_offsetY = kOriginY;
    EXPECT_EQ(FT_Outline_Render(GlyphLibrary(), view.Get(), &params), 0);
    pen += glyph->advanceX;
  }
  return g_reference;
}

class TextPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_logger = std::make_unique<JEX_Logger>();
    InitDataDirectory();
    FontRecordData data;
    // A fatal failure here keeps the test body from running without a font.
    ASSERT_TRUE(ReadFontRecord(kDejaVuSansPath, u"Ag", 40, {}, data));
    m_font = MakeFont(data);
  }

  // A container that maps one model unit to one window pixel with the origin at (kOriginX, kOriginY), green.
  static std::shared_ptr<JEX_Container> Holder() {
    auto holder = std::make_shared<JEX_Container>();
    auto place = std::make_shared<JEX_TransformationFGL>();
    // Clip space is 2 wide over 64 pixels, so one unit scales to 0.03125. The origin lands at x =
    // -1 + 8/64 = -0.875 and y = -1 + 32/64 = -0.5.
    place->SetScale({2.0f / kSize, 2.0f / kSize, 1.0f});
    place->SetTranslation({-1.0f + 2.0f * kOriginX / kSize, -1.0f + 2.0f * kOriginY / kSize, 0.0f});
    holder->SetTransformation(place);
    auto green = std::make_shared<JEX_ColorF>();
    green->SetRGB({0.0f, 1.0f, 0.0f});
    green->SetAlpha(1.0f);
    holder->SetColor(green);
    return holder;
  }

  // One frame of the scene the maker builds (after the setting is made: meshes follow the back-end), drawn
  // through the back-end the setting names.
  Frame DrawScene(bool useDirectX, const std::function<std::shared_ptr<JEX_Container>()>& make) {
    platform::gl::ResetInjections();
    platform::d3d9::ResetInjections();
    platform::gl::InjectSampleCounts(std::vector<int>{});
    m_config.useDirectX = useDirectX;
    FontCache cache;
    GlyphRasterBuffer raster;
    TestRenderHost host;
    JEX_RenderEngine engine(host);
    engine.Initialize();
    TestWindow surface(kSize, kSize);
    JEX_RenderWindow window(1, 0, surface.Handle(), kSize, kSize);
    JEX_Viewport viewport;
    viewport.width = kSize;
    viewport.height = kSize;
    auto scene = SceneWithRoot(ChainUnderRoot({make()}));
    ShowInLayer(viewport, 0, scene);

    Frame frame;
    JEX_IGraphics& graphics = *engine.GetGraphics();
    EXPECT_EQ(graphics.BeginRenderWindow(&window, &window), 1);
    graphics.BeginScene();
    engine.DrawFrame(window, viewport, 0);
    graphics.EndScene();
    EXPECT_EQ(graphics.Present(window.deviceContext), 1);
    int32_t w = 0, h = 0;
    // The pixels are read after Present and before the window is released.
    EXPECT_TRUE(surface.ReadSurface(&frame, &w, &h));
    EXPECT_EQ(w, kSize);
    // The scene and the window are released while the engine still runs; Shutdown has to come
    // last.
    engine.ReleaseNode(scene);
    viewport.ClearLayers();
    graphics.ReleaseRenderWindow(&window);
    engine.Shutdown();
    return frame;
  }

  // A frame of the live text in the font kind, with a red shadow when asked.
  Frame Draw(bool useDirectX, uint32_t kind, bool shadow, const std::u16string& chars = u"Ag") {
    // Capturing by reference works because DrawScene calls the maker before it returns.
    return DrawScene(useDirectX, [&] { return TextHolder(kind, shadow, chars); });
  }

  std::shared_ptr<JEX_Container> TextHolder(uint32_t kind, bool shadow, const std::u16string& chars) {
    auto text = std::make_shared<JEX_Text>();
    {
      platform::RecursiveLock lock(text->GetTextMutex());
      text->SetText(chars);
    }
    for (int32_t index = 0; index < (shadow ? 2 : 1); ++index) {
      auto style = std::make_shared<JEX_TextStyle>();
      style->SetFont(m_font);
      style->SetFontKind(kind);
      text->SetTextStyle(index, style);
    }
    text->Settings().lineAlignment = 1;
    text->Settings().lineHeight = 40.0f;
    // An angle of 90 degrees and a distance of 2 put the shadow two pixels straight up, in full
    // red against the green face.
    text->Settings().shadowAngle = 90.0f;
    text->Settings().shadowDistance = 2.0f;
    text->Settings().shadowRed = 1.0f;
    text->Settings().shadowAlpha = 1.0f;
    auto holder = Holder();
    holder->SetDrawable(text);
    return holder;
  }

  // The share of clearly covered and clearly empty pixels that the picture agrees on.
  double Agreement(const Frame& frame, const std::map<std::pair<int, int>, int>& reference, int* covered) const {
    // Only decisive pixels count: coverage from 192 up must show green above 96, and coverage 0
    // must show green below 64. Coverage from 1 to 191 is an edge where rasterisers may differ, so
    // it is left out.
    int decisive = 0, agreeing = 0;
    *covered = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // The map holds only pixels that a span touched; a missing cell means coverage 0.
        const auto found = reference.find({x, y});
        const int want = found == reference.end() ? 0 : found->second;
        const int got = Green(frame, x, y);
        if (want >= 192) {
          ++decisive;
          ++*covered;
          agreeing += got > 96;
        } else if (want == 0) {
          ++decisive;
          agreeing += got < 64;
        }
      }
    }
    // With nothing decisive the share is 0, which fails the callers' limit instead of dividing by
    // zero.
    return decisive == 0 ? 0.0 : static_cast<double>(agreeing) / decisive;
  }

  JEX_Config m_config;
  std::unique_ptr<JEX_Logger> m_logger;
  std::shared_ptr<JEX_BaseFont> m_font;
};

TEST_F(TextPicture, PolygonAndTextureFontsCoverWhatFreeTypeCoversOnBothBackEnds) {
  const auto reference = Reference(*m_font, u"Ag");
  for (uint32_t kind : {0u, 1u}) {
    const Frame gl = Draw(false, kind, false);
    const Frame d3d = Draw(true, kind, false);
    // The sizes must match before the loop below indexes both frames with one counter.
    ASSERT_EQ(gl.size(), static_cast<size_t>(kSize * kSize));
    ASSERT_EQ(d3d.size(), gl.size());
    int covered = 0;
    EXPECT_GE(Agreement(gl, reference, &covered), 0.9) << "OpenGL, font kind " << kind;
    // With an empty reference a black frame would agree fully, so the score means something only
    // if enough pixels are covered.
    EXPECT_GT(covered, 100);
    EXPECT_GE(Agreement(d3d, reference, &covered), 0.9) << "Direct3D, font kind " << kind;
    int differing = 0;
    for (size_t i = 0; i < gl.size(); ++i) {
      const int a = (gl[i] >> 8) & 0xFF, b = (d3d[i] >> 8) & 0xFF;
      differing += std::abs(a - b) > 64;
    }
    // Of 4096 pixels, at most 81 may differ in green by more than 64.
    EXPECT_LE(differing, kSize * kSize / 50) << "back-ends differ, font kind " << kind;
  }
}

TEST_F(TextPicture, ShadowSitsTwoPixelsAboveItsFace) {
  const auto reference = Reference(*m_font, u"A");
  for (bool useDirectX : {false, true}) {
    const Frame frame = Draw(useDirectX, 0, true, u"A");
    // The top of the face: the highest clearly covered row of the reference.
    int top = -1, column = -1;
    // Cells come ordered by column, then row. The strict comparison therefore keeps the leftmost
    // column among those that reach the highest fully covered row.
    for (const auto& [cell, value] : reference) {
      if (value >= 255 && cell.second > top) {
        top = cell.second;
        column = cell.first;
      }
    }
    ASSERT_GE(top, 0);
    // With top at 44, the face is probed at row 43, just inside its edge, and the shadow at row
    // 46, where the top cell lands after moving up by two.
    EXPECT_GT(Green(frame, column, top - 1), 128) << "face, Direct3D " << useDirectX;
    EXPECT_GT(Red(frame, column, top + 2), 128) << "shadow above the face, Direct3D " << useDirectX;
    EXPECT_LT(Green(frame, column, top + 2), 64) << "no face above it, Direct3D " << useDirectX;
  }
}

// Places a container with the glyph's mesh at the pen, under the holder, for each glyph a font renders.
class ContainerDrawer final : public FTGlyphDrawer {
 public:
  explicit ContainerDrawer(std::shared_ptr<JEX_Container> holder) : m_holder(std::move(holder)) {}
  // Chains the glyphs as siblings: the first becomes the holder's child and each later one follows
  // the node before it. One drawer must therefore serve the whole string, as a new one would set
  // the holder's child again.
  void DrawGlyph(const std::shared_ptr<JEX_GeometryFGL>& glyph, int32_t, double x, double y) override {
    auto node = std::make_shared<JEX_Container>();
    auto t = std::make_shared<JEX_TransformationFGL>();
    t->SetTranslation({static_cast<float>(x), static_cast<float>(y), 0.0f});
    node->SetTransformation(t);
    node->SetDrawable(glyph);
    if (m_last) {
      m_last->SetNext(node);
    } else {
      m_holder->SetChild(node);
    }
    m_last = node;
  }

 private:
  std::shared_ptr<JEX_Container> m_holder;
  std::shared_ptr<JEX_Container> m_last;
};

TEST_F(TextPicture, FontRendersAStringAtThePen) {
  const auto reference = Reference(*m_font, u"Ag");
  for (bool useDirectX : {false, true}) {
    // Declared outside the maker so that its pen can be read after the frame, but created inside
    // it, once the back-end has been chosen.
    std::shared_ptr<FTGLPolygonFont> font;
    const Frame frame = DrawScene(useDirectX, [&] {
      font = std::make_shared<FTGLPolygonFont>(m_font);
      auto holder = Holder();
      ContainerDrawer drawer(holder);
      font->RenderNarrow("A", drawer);
      // The pen carries over from the narrow call to the wide one, so the g lands one advance of A
      // to the right, as in the reference.
      font->RenderWide(u"g", drawer);
      return holder;
    });
    // After both calls the pen has moved by the sum of the two advances.
    EXPECT_NEAR(font->Pen().x, m_font->GetGlyph(m_font->FindGlyph(u'A'))->advanceX +
                                   m_font->GetGlyph(m_font->FindGlyph(u'g'))->advanceX, 1e-4);
    int covered = 0;
    EXPECT_GE(Agreement(frame, reference, &covered), 0.9) << "Direct3D " << useDirectX;
    EXPECT_GT(covered, 100);
  }
}

}  // namespace
