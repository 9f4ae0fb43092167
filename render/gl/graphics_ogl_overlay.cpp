// JEX_GraphicsOGL, window space: camera start, full-viewport images, video-effect containers, debug text and the
// statistics and camera overlays.
#include <cmath>

#include "render/api/render_window.h"
#include "render/api/viewport.h"
#include "render/gl/graphics_ogl.h"
#include "scene/clip_dve_container.h"
#include "scene/colour.h"
#include "scene/image.h"
#include "scene/texture.h"

namespace {

// Debug font layout: 17 cells per row, each 15 x 17 pixels of the 256 x 256 texture; a glyph uses its cell's
// left 7 and top 15 pixels.
constexpr int kFontCellsPerRow = 17;
constexpr float kFontCellWidth = 15.0f;
constexpr float kFontCellHeight = 17.0f;
constexpr float kFontGlyphWidth = 7.0f;
constexpr float kFontGlyphHeight = 15.0f;
constexpr float kFontSize = 256.0f;
constexpr float kLineHeight = 17.0f;
constexpr float kPenAdvance = 7.0f;
constexpr float kWrapMargin = 30.0f;

// Loads identity into all three stacks and ends on GL_MODELVIEW, which the callers rely on: their
// next glScalef acts on whichever matrix is selected. With identity everywhere, vertex coordinates
// are already clip coordinates, so -1 to 1 spans the viewport. Nothing is pushed, so the matrices
// loaded before are gone afterwards.
void IdentityMatrices(JEX_GLStateCache& cache) {
  for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
    cache.SetMatrixMode(mode);
    glLoadIdentity();
  }
}

// Two triangles over the rectangle, with texture coordinates, from client memory.
void DrawQuad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
  // Both triangles run counter-clockwise when x0 < x1 and y0 < y1. SetQuadState turns face culling
  // on, so swapping the ends of one axis would make the quad disappear under a counter-clockwise
  // front face.
  const GLfloat vertices[12] = {x1, y1, x0, y1, x0, y0, x1, y1, x0, y0, x1, y0};
  const GLfloat coords[12] = {s1, t1, s0, t1, s0, t0, s1, t1, s0, t0, s1, t0};
  // The pointers refer to local arrays, so the draw has to happen before the function returns, and
  // no buffer may be bound to GL_ARRAY_BUFFER, or GL would read the addresses as buffer offsets.
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coords);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Fills a rectangle in the current colour. The caller must have the vertex array enabled, the
// other arrays off and no array buffer bound, as DrawStatsOverlay arranges before its first bar.
void Fan(float x0, float y0, float x1, float y1) {
  const GLfloat vertices[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

}  // namespace

// Sets the GL viewport for a camera and clears its rectangle only, leaving the rest of the window
// as it was. A null colour clears depth and stencil but keeps the colour buffer.
int32_t JEX_GraphicsOGL::BeginCamera(JEX_RenderWindow* window, JEX_Viewport* viewport,
                                     std::shared_ptr<JEX_ColorF> colour) {
  if (window == nullptr || viewport == nullptr) return 0;
  const int32_t width = viewport->width;
  const int32_t height = viewport->height;
  const int32_t x = viewport->x;
  // The viewport counts y from the top of the window, GL from the bottom. In a window 720 high, a
  // viewport 200 high at y 20 starts at 720 - 200 - 20 = 500.
  const int32_t y = static_cast<int32_t>(window->height) - height - viewport->y;
  glViewport(x, y, width, height);
  float red = 0, green = 0, blue = 0, alpha = 0;
  if (colour) {
    red = colour->GetRGB().x, green = colour->GetRGB().y, blue = colour->GetRGB().z, alpha = colour->GetAlpha();
  }
  glClearColor(red, green, blue, alpha);
  // glClear obeys the depth mask; with writes still off from an earlier overlay, the depth buffer
  // would keep its old contents.
  m_cache->SetDepthMask(true);
  // glViewport does not limit glClear, the scissor rectangle does. Without it this camera would
  // wipe what other viewports have drawn.
  m_cache->Enable(kGlBitScissorTest, true);
  glScissor(x, y, width, height);
  // Pure black means "no background": the window's own background shows through.
  const bool clearColour = colour && (red != 0 || green != 0 || blue != 0);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | (clearColour ? GL_COLOR_BUFFER_BIT : 0));
  m_cache->Enable(kGlBitScissorTest, false);
  return 1;
}

// Puts GL into the state a flat textured quad needs, whatever the scene left behind. Call it after
// binding the texture, because the filter and wrap settings are stored in the bound texture
// object, and before DrawQuad, which needs the two arrays enabled here.
void JEX_GraphicsOGL::SetQuadState(bool blend) {
  // Clip planes left on by the scene would cut pieces out of a window-space quad.
  for (int32_t plane = 0; plane < kGlClipPlaneCount; ++plane) m_cache->Enable(kGlBitClipPlane0 + plane, false);
  m_cache->Enable(kGlBitBlend, blend);
  m_cache->Enable(kGlBitTexGenS, false);
  m_cache->Enable(kGlBitTexGenT, false);
  // GL_REPLACE takes the colour from the texture, so lighting cannot tint it. Alpha comes from the
  // texture if its format has one, otherwise from the fragment.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Clamping stops linear filtering at coordinates 0 and 1 from mixing in texels of the opposite
  // edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  m_cache->SetPolygonModeFront(GL_FILL);
  m_cache->SetLightModel(GL_LIGHT_MODEL_TWO_SIDE, 0.0f);
  m_cache->Enable(kGlBitCullFace, true);
  m_cache->Enable(kGlBitVertexArray, true);
  m_cache->Enable(kGlBitTexCoordArray, true);
  m_cache->Enable(kGlBitNormalArray, false);
  m_cache->Enable(kGlBitColorArray, false);
  // The entry point is tested because it may be absent from the context. Unbinding makes the array
  // pointers mean client memory again.
  if (glBindBuffer != nullptr) glBindBuffer(GL_ARRAY_BUFFER, 0);
}

int32_t JEX_GraphicsOGL::DrawImage2D(const std::shared_ptr<JEX_Image>& image, float scaleX, float scaleY,
                                     int32_t blend) {
  // Both scales are divisors below; zero, subnormal, infinite and NaN values are refused before
  // any state changes.
  if (!std::isnormal(scaleX) || !std::isnormal(scaleY)) return 0;
  // The depth test is switched directly and not through the cache, so this call needs the matching
  // glEnable at the end.
  glDisable(GL_DEPTH_TEST);
  m_cache->SetDepthMask(false);
  IdentityMatrices(*m_cache);
  // A larger scale gives a smaller image: scaleX 2 shrinks the quad to -0.5 to 0.5, half the
  // viewport's width.
  glScalef(1.0f / scaleX, 1.0f / scaleY, 1.0f);
  m_cache->Enable(kGlBitTexture2D, true);
  BindNodeTexture(image);
  m_cache->Enable(kGlBitAlphaTest, blend != 0);
  SetQuadState(blend != 0);
  m_cache->Enable(kGlBitLighting, false);
  DrawQuad(-1, -1, 1, 1, 0, 0, 1, 1);
  // From here the state goes back to what lit scene drawing expects. Lighting and alpha test end
  // up on, even if they were off on entry.
  m_cache->Enable(kGlBitVertexArray, false);
  m_cache->Enable(kGlBitTexCoordArray, false);
  m_cache->Enable(kGlBitLighting, true);
  m_cache->Enable(kGlBitAlphaTest, true);
  m_cache->SetDepthMask(true);
  glEnable(GL_DEPTH_TEST);
  return 1;
}

// Draws a container as one quad. Its position and size are fractions of a 16:9 frame measured from
// the top left, and its crops are fractions of its own size. The quad is placed in clip space,
// then scaled so that the frame covers the viewport.
int32_t JEX_GraphicsOGL::DrawDVEContainer(std::shared_ptr<JEX_DVEContainer> container, JEX_Viewport* viewport) {
  if (!container || viewport == nullptr) return 0;
  const float w = viewport->width;
  const float h = viewport->height;
  if (w <= 0 || h <= 0) return 0;
  const std::shared_ptr<JEX_TextureF>& texture = container->GetTexture();
  std::shared_ptr<JEX_Image> image = texture ? texture->GetCurrentImage() : nullptr;
  if (image && image->ShowsVideoSlot()) {
    const std::string& source = viewport->videoSources[static_cast<size_t>(image->GetInputIndex())];
    // A video slot has no picture of its own; the frame service supplies the current frame of the
    // viewport's source. Without a service or a frame the method gives up here, before touching GL
    // state.
    image = m_services.frameImage ? m_services.frameImage(source) : nullptr;
    if (!image) return 0;
  }
  m_cache->SetDepthMask(false);
  IdentityMatrices(*m_cache);
  // Cover a 16:9 frame inside the viewport.
  float factorX = 1, factorY = 1;
  // The factor is 1 or more, so the frame overflows on one axis instead of leaving bars. At 2000 x
  // 900, 125 > 100 gives factorY = 18000 / 14400 = 1.25; at 1200 x 900, factorX = 14400 / 10800,
  // about 1.33.
  if (w / 16 > h / 9) {
    factorY = w * 9 / (h * 16);
  } else {
    factorX = h * 16 / (w * 9);
  }
  glScalef(factorX, factorY, 1);
  m_cache->Enable(kGlBitTexture2D, true);
  // A still image binds its own texture, so the quad never shows whatever texture happened to be bound.
  BindNodeTexture(image);
  SetQuadState(false);
  m_cache->Enable(kGlBitAlphaTest, false);
  const float alpha = container->GetAlpha();
  // An opaque container keeps the blend off, as SetQuadState left it. Otherwise the alpha travels
  // in the diffuse material, because with lighting on GL takes a vertex's alpha from there and
  // ignores glColor.
  if (alpha != 1.0f) {
    const GLfloat diffuse[4] = {1, 1, 1, alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    m_cache->Enable(kGlBitBlend, true);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (glBlendEquation != nullptr) glBlendEquation(GL_FUNC_ADD);
    m_cache->Enable(kGlBitLighting, true);
  }
  // The share of the power-of-two texture the frame fills; a still image fills all of it.
  float u = 1, v = 1;
  // A 1280 x 720 frame in a 2048 x 1024 texture gives u = 0.625 and v = 0.703. The zero tests
  // protect the divisions.
  if (image && image->GetFrameWidth() != 0 && image->GetWidth() != 0 && image->GetHeight() != 0) {
    u = static_cast<float>(image->GetFrameWidth()) / image->GetWidth();
    v = static_cast<float>(image->GetFrameHeight()) / image->GetHeight();
  }
  const float x = container->GetX(), y = container->GetY();
  const float cw = container->GetWidth(), ch = container->GetHeight();
  const float l = container->GetCropLeft(), r = container->GetCropRight();
  const float t = container->GetCropTop(), b = container->GetCropBottom();
  // Cropping trims rectangle and texture coordinates alike, so the picture keeps its scale. With x
  // 0.25 and width 0.5 the left edge is at -0.5; a left crop of 0.1 moves it to 2 * 0.3 - 1 = -0.4
  // and starts the texture at 0.1 * u. Vertical positions are flipped because the container counts
  // downwards.
  DrawQuad(2 * (x + cw * l) - 1, 1 - 2 * (y + ch - ch * b), 2 * (x + cw - cw * r) - 1, 1 - 2 * (y + ch * t), u * l,
           v * b, u - u * r, v - v * t);
  m_cache->Enable(kGlBitVertexArray, false);
  m_cache->Enable(kGlBitTexCoordArray, false);
  m_cache->Enable(kGlBitAlphaTest, true);
  return 1;
}

// Draws the entries AddDebugText has queued. They fill from the front, so an empty first entry
// means there is nothing to draw.
int32_t JEX_GraphicsOGL::DrawDebugText(int32_t width, int32_t height) {
  if (m_fontTexture == 0 || m_debugText[0].text.empty() || width <= 0 || height <= 0) return 0;
  glViewport(0, 0, width, height);
  m_cache->Enable(kGlBitTexture2D, true);
  m_cache->BindTexture(m_fontTexture);
  m_cache->SetPolygonModeFront(GL_FILL);
  glDisable(GL_DEPTH_TEST);
  m_cache->Enable(kGlBitCullFace, false);
  m_cache->Enable(kGlBitLighting, false);
  m_cache->Enable(kGlBitAlphaTest, false);
  m_cache->Enable(kGlBitTexGenS, false);
  m_cache->Enable(kGlBitTexGenT, false);
  m_cache->Enable(kGlBitBlend, true);
  // The source colour is its own blend factor: black texels leave the background untouched and
  // bright ones cover it, so the font needs no alpha channel.
  glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
  if (glBlendEquation != nullptr) glBlendEquation(GL_FUNC_ADD);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
    m_cache->SetMatrixMode(mode);
    // Each push is matched by a pop after glEnd, which lets the scene's matrices survive the text.
    glPushMatrix();
    glLoadIdentity();
  }
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  glBegin(GL_QUADS);
  for (const DebugTextEntry& entry : m_debugText) {
    if (entry.text.empty()) break;
    // The colour word is 0xAARRGGBB; the font's luminance is modulated by it.
    glColor4ub(static_cast<GLubyte>(entry.colour >> 16), static_cast<GLubyte>(entry.colour >> 8),
               static_cast<GLubyte>(entry.colour), static_cast<GLubyte>(entry.colour >> 24));
    float pen = 0;
    // Entry positions are pixels from the bottom left of the window; later lines move down by
    // lowering y.
    float lineY = entry.y;
    for (unsigned char c : entry.text) {
      // A wrapped character is still drawn, at the start of the new line, while a newline is
      // dropped by the next test. At width 640 the last glyph of a line starts at pen 609, since
      // 616 + 30 exceeds 640.
      if (c == '\n' || pen + kWrapMargin > fw) {
        lineY -= kLineHeight;
        pen = 0;
      }
      if (c < 32) continue;
      // 'A' is 65, so n = 33: column 16, row 1, giving s0 = 240 / 256 and tTop = 17 / 256.
      const int n = c - 32;
      const float s0 = (n % kFontCellsPerRow) * kFontCellWidth / kFontSize;
      const float s1 = s0 + kFontGlyphWidth / kFontSize;
      const float tTop = (n / kFontCellsPerRow) * kFontCellHeight / kFontSize;
      const float tBottom = tTop + kFontGlyphHeight / kFontSize;
      const float x0 = 2 * (entry.x + pen) / fw - 1;
      const float x1 = 2 * (entry.x + pen + kPenAdvance) / fw - 1;
      const float y0 = 2 * lineY / fh - 1;
      const float y1 = 2 * (lineY + kLineHeight) / fh - 1;
      glTexCoord2f(s0, tBottom), glVertex2f(x0, y0);
      glTexCoord2f(s1, tBottom), glVertex2f(x1, y0);
      glTexCoord2f(s1, tTop), glVertex2f(x1, y1);
      glTexCoord2f(s0, tTop), glVertex2f(x0, y1);
      pen += kPenAdvance;
    }
  }
  glEnd();
  for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
    m_cache->SetMatrixMode(mode);
    glPopMatrix();
  }
  return 1;
}

// Draws a bar along the bottom of the window: three segments laid end to end, then a filler whose
// colour tells whether the first two timings fit into one unit.
int32_t JEX_GraphicsOGL::DrawStatsOverlay(int32_t width, int32_t height, float timing1, float timing2,
                                          float timing3) {
  if (width <= 0 || height <= 0) return 0;
  glViewport(0, 0, width, height);
  m_cache->SetPolygonModeFront(GL_FILL);
  glDisable(GL_DEPTH_TEST);
  m_cache->Enable(kGlBitScissorTest, false);
  m_cache->SetDepthMask(false);
  m_cache->Enable(kGlBitCullFace, false);
  m_cache->Enable(kGlBitLighting, false);
  m_cache->Enable(kGlBitTexture2D, false);
  m_cache->SetMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width, 0, height, 0, 1);
  m_cache->SetMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  m_cache->Enable(kGlBitVertexArray, true);
  m_cache->Enable(kGlBitNormalArray, false);
  m_cache->Enable(kGlBitTexCoordArray, false);
  m_cache->Enable(kGlBitColorArray, false);
  if (glBindBuffer != nullptr) glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Rounds the sum of the first two timings up to a whole number of units when it exceeds 1. With
  // 0.8 and 0.5 the scale is 2, so at width 210 the span of 200 gives segments of 80 and 50
  // pixels. The third timing is scaled too but does not count towards the sum.
  const float scale = timing1 + timing2 > 1 ? std::floor(timing1 + timing2) + 1 : 1;
  const float span = std::trunc(static_cast<float>(width) - 10);
  const float right = static_cast<float>(width) - 5;
  float x = 5;
  const struct {
    float length;
    float r, g, b;
  } segments[] = {
      {span * timing1 / scale, 1, 0.2f, 1},
      {span * timing2 / scale, 0.2f, 0.2f, 1},
      {span * timing3 / scale, 1, 1, 0.2f},
  };
  for (const auto& segment : segments) {
    glColor3f(segment.r, segment.g, segment.b);
    Fan(x, 5, x + segment.length, 15);
    x += segment.length;
  }
  scale == 1 ? glColor3f(0.2f, 1, 0.2f) : glColor3f(1, 0.2f, 0.2f);
  // The filler is green at scale 1 and red above it; it is left out when the segments already
  // reach the right end.
  if (x < right) Fan(x, 5, right, 15);
  glEnable(GL_DEPTH_TEST);
  return 1;
}

// Outlines a viewport in its border colour. glViewport is not called here, so the frame lands in
// whichever GL viewport is current.
int32_t JEX_GraphicsOGL::DrawCameraOverlay(JEX_Viewport* viewport) {
  if (viewport == nullptr) return 0;
  m_cache->Enable(kGlBitScissorTest, false);
  glDisable(GL_DEPTH_TEST);
  m_cache->SetDepthMask(false);
  m_cache->Enable(kGlBitCullFace, false);
  m_cache->Enable(kGlBitLighting, false);
  m_cache->Enable(kGlBitTexture2D, false);
  const float x = std::max(0, static_cast<int32_t>(viewport->x));
  const float y = std::max(0, static_cast<int32_t>(viewport->y));
  const float w = viewport->width;
  const float h = viewport->height;
  m_cache->SetMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The projection and the loop share the same x and y, so the offset cancels out and the frame
  // fits the current viewport wherever it lies.
  glOrtho(x, x + w, y, y + h, 0, 1);
  m_cache->SetMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  m_cache->Enable(kGlBitVertexArray, true);
  m_cache->Enable(kGlBitNormalArray, false);
  m_cache->Enable(kGlBitTexCoordArray, false);
  m_cache->Enable(kGlBitColorArray, false);
  if (glBindBuffer != nullptr) glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The overlay colour is stored alpha first.
  glColor4f(viewport->borderColour[1], viewport->borderColour[2], viewport->borderColour[3],
            viewport->borderColour[0]);
  // One unit inside each edge, so the line is not clipped away at the border.
  const GLfloat loop[8] = {x + 1, y + 1, x + w - 1, y + 1, x + w - 1, y + h - 1, x + 1, y + h - 1};
  glVertexPointer(2, GL_FLOAT, 0, loop);
  glDrawArrays(GL_LINE_LOOP, 0, 4);
  glEnable(GL_DEPTH_TEST);
  return 1;
}
