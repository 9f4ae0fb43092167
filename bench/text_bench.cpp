// Text speed: the upload pass over a live text whose effects animate, against the same pass over as many plain
// containers animated alike; and texture glyph building, against FreeType's rasterising of the same outlines.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/config.h"
#include "render/api/render_host.h"
#include "render/engine/render_engine.h"
#include "render/engine/render_item_pool.h"
#include "render/engine/upload_visitor.h"
#include "render/record/recording_graphics.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/geometry.h"
#include "scene/playable_map.h"
#include "scene/scene.h"
#include "scene/transformation.h"
#include "text/font_cache.h"
#include "text/ft_font.h"
#include "text/glyph_raster.h"
#include "text/outline_view.h"
#include "text/text.h"
#include "tools/font_record_writer.h"
#include "tools/null_render_host.h"

namespace {

constexpr size_t kCharacters = 2000;

using BenchHost = pomly_tools::NullRenderHost;

// Reads the outlines of the given characters at the given size and copies them into an engine
// font: metrics, character map, then each glyph's advance, points, tags and contour ends. Returns
// null when the font cannot be read.
std::shared_ptr<JEX_BaseFont> DejaVu(const std::u16string& chars, uint32_t size) {
  FontRecordData data;
  if (!ReadFontRecord(kDejaVuSansPath, chars, size, {}, data)) return nullptr;
  auto font = std::make_shared<JEX_BaseFont>();
  font->SetMetrics(data.ascender, data.descender, data.scale);
  font->SetSize(static_cast<float>(size));
  // The codes map to glyph numbers, which are positions in the glyph list, so the loop below must
  // keep the glyphs in the order they were read.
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

// These 62 characters are both the font's whole character set and the source of the text, so every
// letter the text uses was asked for when the font was read.
const std::u16string kAlphabet = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The scene, a recording back-end and the upload visitor with its pools, as one camera's pass uses them.
struct UploadRig {
  JEX_Config config;
  FontCache cache;
  GlyphRasterBuffer raster;
  BenchHost host;
  JEX_RecordingGraphics graphics;
  // The engine owns a recording back-end of its own; the visitor is given the separate one above,
  // and that is the one Pass clears.
  JEX_RenderEngine engine{host, std::make_unique<JEX_RecordingGraphics>()};
  JEX_RenderItemPool opaque{4096, CompareOpaqueItems};
  JEX_RenderItemPool transparent{4096, CompareTransparentItems};
  JEX_RenderItemPool mask{512, CompareTransparentItems};
  // Takes references to the back-end, the engine and the three pools, so it must stay declared
  // after them: members are built in this order and destroyed in reverse.
  JEX_UpdateLocalDataFGLVisitor visitor{graphics, engine, opaque, transparent, mask};
  std::shared_ptr<JEX_Scene> scene = std::make_shared<JEX_Scene>();

  UploadRig() { config.useDirectX = false; }
  // One upload pass over the scene. The pools and the recorded calls are emptied first, otherwise
  // every iteration would add to what the last one left and the passes would not be alike.
  void Pass() {
    opaque.Clear();
    transparent.Clear();
    mask.Clear();
    graphics.ClearCalls();
    visitor.VisitScene(scene);
  }
};

void BM_LiveTextUploadWithEffects(benchmark::State& state) {
  UploadRig rig;
  std::u16string chars;
  // Every ninth character is a space, which takes the place of a letter: the text starts with
  // abcdefgh, a space, then jklm. Of the 2,000 characters 222 are spaces.
  for (size_t i = 0; i < kCharacters; ++i) chars.push_back(i % 9 == 8 ? u' ' : kAlphabet[i % kAlphabet.size()]);
  auto text = std::make_shared<JEX_Text>();
  {
    // The text is replaced while its mutex is held, and the block lets go of it before the style
    // and the effects are set.
    platform::RecursiveLock lock(text->GetTextMutex());
    text->SetText(chars);
  }
  auto style = std::make_shared<JEX_TextStyle>();
  style->SetFont(DejaVu(kAlphabet, 32));
  text->SetTextStyle(0, style);
  text->Settings().lineHeight = 40.0f;
  text->Settings().lineAlignment = 1;
  auto alpha = std::make_shared<JEX_TextFxAlpha>();
  alpha->endAlpha = 100.0f;
  auto scale = std::make_shared<JEX_TextFxScale>();
  scale->settings = {6, 1, 0, 0};
  scale->start = 0.5f;
  scale->end = 1.0f;
  auto jitter = std::make_shared<JEX_TextFxJitterPos>();
  jitter->settings = {3, 1};
  jitter->maximum = 2.0f;
  jitter->step = 1.0f;
  text->SetTextFxAlpha(alpha);
  text->SetTextFxScale(scale);
  text->SetTextFxJitterPos(jitter);
  auto holder = std::make_shared<JEX_Container>();
  holder->SetTransformation(std::make_shared<JEX_TransformationFGL>());
  holder->SetDrawable(text);
  rig.scene->SetRootContainer(holder);
  rig.Pass();  // builds and lays the text out once
  float progress = 0.0f;
  for (auto _ : state) {
    // Climbs by 0.5 to 100 and then starts again at 0, a cycle of 201 passes, so the progress
    // differs from one pass to the next.
    progress = progress >= 100.0f ? 0.0f : progress + 0.5f;
    // Only the alpha and scale effects are driven by progress; the jitter effect is left to the
    // pass itself. The casts give the list one element type, which it needs to be deduced.
    for (JEX_TextFxBase* fx : {static_cast<JEX_TextFxBase*>(alpha.get()), static_cast<JEX_TextFxBase*>(scale.get())}) {
      fx->progress = progress;
      fx->progressChanged = 1;
    }
    rig.Pass();
  }
  // Spaces count as items too, which keeps the figure level with the anchor's 2,000 containers.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCharacters));
}

// The anchor: as many containers, each with its own transformation, colour and a glyph-sized mesh, whose scale,
// offset and alpha are set every pass as the effects set them.
void BM_PlainContainersUpload(benchmark::State& state) {
  UploadRig rig;
  // One unit quad, with texture coordinates equal to its corners, compiled once and shared by all
  // nodes. Only the transformations and colours are separate.
  auto mesh = std::make_shared<JEX_GeometryFGL>();
  mesh->ClearMesh();
  mesh->BeginPrimitive(6);
  mesh->AddVertexTexCoord(0, 0, 0, 0, 0);
  mesh->AddVertexTexCoord(1, 0, 0, 1, 0);
  mesh->AddVertexTexCoord(1, 1, 0, 1, 1);
  mesh->AddVertexTexCoord(0, 1, 0, 0, 1);
  mesh->EndPrimitive();
  mesh->CompileMesh();
  auto holder = std::make_shared<JEX_Container>();
  holder->SetTransformation(std::make_shared<JEX_TransformationFGL>());
  std::vector<std::shared_ptr<JEX_Container>> nodes;
  std::shared_ptr<JEX_Container> previous;
  for (size_t i = 0; i < kCharacters; ++i) {
    auto node = std::make_shared<JEX_Container>();
    auto t = std::make_shared<JEX_TransformationFGL>();
    // Lays the nodes out in rows of 80: node 85 is in column 5 of row 1, at (100, -40). The row is
    // made a float before the minus sign, since negating the unsigned index would wrap.
    t->SetTranslation({static_cast<float>(i % 80) * 20.0f, -static_cast<float>(i / 80) * 40.0f, 0.0f});
    node->SetTransformation(t);
    auto colour = std::make_shared<JEX_ColorF>();
    colour->SetRGB({1.0f, 1.0f, 1.0f});
    colour->SetAlpha(0.5f);
    node->SetColor(colour);
    node->SetDrawable(mesh);
    // The first node becomes the holder's child and each later one the next sibling of the node
    // before it, so the tree is one flat chain.
    if (previous) {
      previous->SetNext(node);
    } else {
      holder->SetChild(node);
    }
    previous = node;
    // Kept so that the timed loop can reach each node directly instead of walking the chain.
    nodes.push_back(node);
  }
  rig.scene->SetRootContainer(holder);
  float progress = 0.0f;
  for (auto _ : state) {
    // Covers 0 to 1 in about 200 steps, the same pace as the text's progress from 0 to 100.
    progress = progress >= 1.0f ? 0.0f : progress + 0.005f;
    for (size_t i = 0; i < nodes.size(); ++i) {
      JEX_TransformationF& t = *nodes[i]->GetTransformation();
      // Runs from 0.5 to 1, the same ends as the text's scale effect; half way through it is 0.75.
      const float s = 0.5f + 0.5f * progress;
      t.SetScale({s, s, s});
      // Depends on the node's index alone: node 7 gets (0.1, 0.2) in every pass. The value is
      // still set each time, because the cost of setting it belongs to the comparison.
      t.SetOffset({static_cast<float>(i % 3) * 0.1f, static_cast<float>(i % 5) * 0.1f, 0.0f});
      t.SetPivotMode(1);
      t.SetDirty(1);
      nodes[i]->GetColorOrMaterial()->SetAlpha(progress);
    }
    rig.Pass();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCharacters));
}

// Times filling a texture font from nothing. The outlines are read once before the loop, but the
// texture font is new in each iteration, so no glyph built earlier can be reused; its destruction
// is timed as well.
void BM_TextureGlyphBuilding(benchmark::State& state) {
  JEX_Config config;
  config.useDirectX = false;
  GlyphRasterBuffer raster;
  auto font = DejaVu(kAlphabet, 48);
  for (auto _ : state) {
    FTGLTextureFont built(font);
    for (const char16_t c : kAlphabet) built.EnsureGlyph(c);
    benchmark::DoNotOptimize(built.AtlasCount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kAlphabet.size()));
}

// FreeType calls this with the covered runs of one line, and it writes their coverage into a
// buffer of 256 by 256 bytes.
void Spans(int y, int count, const FT_Span* spans, void* user) {
  auto* buffer = static_cast<uint8_t*>(user);
  for (int i = 0; i < count; ++i) {
    // Outline coordinates can be negative, as below the baseline, so both are moved by 64 and
    // wrapped to 0 to 255: y = -10 lands in row 54. The wrap keeps the start of a run inside the
    // buffer whatever the glyph's size.
    const int row = (y + 64) & 255, x = (spans[i].x + 64) & 255;
    // Cuts a run at the end of its row: at x = 250 a run of 20 writes 6 bytes. Without it the last
    // row could write past the buffer.
    const int length = std::min<int>(spans[i].len, 256 - x);
    std::memset(buffer + row * 256 + x, spans[i].coverage, static_cast<size_t>(length));
  }
}

// The anchor: FreeType's anti-aliased rendering of the same outlines into one buffer, nothing else.
void BM_FreeTypeRenderOnly(benchmark::State& state) {
  auto font = DejaVu(kAlphabet, 48);
  // The outlines are converted to FreeType's form ahead of the loop, so the loop times rendering
  // without the conversion.
  std::vector<std::unique_ptr<BaseFontOutlineView>> views;
  for (const char16_t c : kAlphabet) {
    views.push_back(std::make_unique<BaseFontOutlineView>());
    views.back()->Widen(font->GetGlyph(font->FindGlyph(c))->outline);
  }
  std::vector<uint8_t> buffer(65536);
  for (auto _ : state) {
    for (const auto& view : views) {
      // Direct rendering reports only covered runs and clears nothing, so the buffer is wiped
      // before each glyph. The wipe is part of the measured time.
      std::memset(buffer.data(), 0, buffer.size());
      FT_Raster_Params params{};
      // In direct mode the runs go to the callback and no target bitmap is needed; FreeType offers
      // it only together with anti-aliasing.
      params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
      params.gray_spans = Spans;
      params.user = buffer.data();
      FT_Outline_Render(GlyphLibrary(), view->Get(), &params);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kAlphabet.size()));
}

}  // namespace

// Each benchmark is followed by its anchor and both report in the same unit, so neighbouring
// results can be compared directly.
BENCHMARK(BM_LiveTextUploadWithEffects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainContainersUpload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextureGlyphBuilding)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeRenderOnly)->Unit(benchmark::kMicrosecond);
