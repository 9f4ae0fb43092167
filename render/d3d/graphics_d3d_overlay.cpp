// JEX_GraphicsD3D, window space: video-effect containers, the statistics bar and the camera outline.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "render/api/viewport.h"
#include "render/d3d/d3d_state_keeper.h"
#include "render/d3d/graphics_d3d.h"
#include "scene/clip_dve_container.h"
#include "scene/image.h"
#include "scene/texture.h"

using RS = d3d::RenderState;
using SS = d3d::StageState;

namespace {

const d3d::Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Position and a B, G, R, A colour (a D3DCOLOR word), as the overlays draw them.
struct ColourVertex {
  // The layout PositionColor reads this memory directly and sizeof is passed as the stride, so
  // field order and the 16-byte size have to stay in step with it.
  float x, y, z;
  uint32_t colour;
};
// Position and texture coordinates, as the window quad and the video box.
struct TexVertex {
  float x, y, z, u, v;
};

// A rectangle of target pixels (y down) as a two-triangle strip, turned clockwise for the front face.
void PushRectangle(std::vector<ColourVertex>& strip, float x0, float y0, float x1, float y1, uint32_t colour) {
  // Assigning replaces the previous four vertices, so one vector can serve several bars in turn.
  strip = {{x0, y0, 0.5f, colour}, {x1, y0, 0.5f, colour}, {x0, y1, 0.5f, colour}, {x1, y1, 0.5f, colour}};
}

}  // namespace

// Overwrites all three device transforms, so a caller has to finish with RestoreStackTransforms
// before geometry that relies on the stacks is drawn.
void JEX_GraphicsD3D::LoadWindowTransforms(const d3d::Matrix& world, const d3d::Matrix& projection) {
  m_device->SetTransform(d3d::TransformSlot::World, world);
  m_device->SetTransform(d3d::TransformSlot::View, kIdentity);
  m_device->SetTransform(d3d::TransformSlot::Projection, projection);
}

void JEX_GraphicsD3D::RestoreStackTransforms() {
  ApplyStack(kWorld);
  ApplyStack(kView);
  ApplyStack(kProjection);
}

// Returns 1 once the box is drawn. Each return of 0 comes before the first device call, so a
// refused container leaves the device state untouched.
int32_t JEX_GraphicsD3D::DrawDVEContainer(std::shared_ptr<JEX_DVEContainer> container, JEX_Viewport* viewport) {
  if (!container || viewport == nullptr || !m_device) return 0;
  const float w = viewport->width;
  const float h = viewport->height;
  if (w <= 0 || h <= 0) return 0;
  const std::shared_ptr<JEX_TextureF>& texture = container->GetTexture();
  std::shared_ptr<JEX_Image> image = texture ? texture->GetCurrentImage() : nullptr;
  // An image that shows a video slot has no picture of its own to draw: its input index picks a
  // source from the viewport, and the frameImage service supplies the current frame for it.
  if (image && image->ShowsVideoSlot()) {
    const std::string& source = viewport->videoSources[static_cast<size_t>(image->GetInputIndex())];
    image = m_services.frameImage ? m_services.frameImage(source) : nullptr;
    if (!image) return 0;
  }
  m_device->SetPixelShader(nullptr);
  // Reset together with the device's shader, so the remembered shader does not disagree with what
  // is bound.
  m_currentShader = 0;
  // Cover a 16:9 frame inside the viewport.
  d3d::Matrix cover = kIdentity;
  // The axis with room to spare is scaled past 1 and its overflow is cut off. At 2000x900, 125 >
  // 100 gives a y scale of 18000/14400 = 1.25; at 1920x1200 the x scale is 19200/17280, about
  // 1.11. An exact 16:9 viewport takes the second branch and gets 1.
  if (w / 16 > h / 9) {
    cover[5] = w * 9 / (h * 16);
  } else {
    cover[0] = h * 16 / (w * 9);
  }
  LoadWindowTransforms(cover, kIdentity);
  BindNodeTexture(image);
  m_device->SetRenderState(RS::ClipPlaneEnable, 0);
  m_device->SetRenderState(RS::AlphaTestEnable, 0);
  // Uses the vertices' own texture coordinates, with no texture transform left over from earlier
  // geometry.
  m_device->SetTextureStageState(SS::TexCoordIndex, 0);
  m_device->SetTextureStageState(SS::TransformCount, 0);
  m_device->SetSamplerFilter(d3d::Filter::Linear, d3d::Filter::Linear, d3d::Filter::None);
  // Clamping keeps linear filtering from blending in texels of the opposite edge.
  m_device->SetSamplerAddress(d3d::Address::Clamp, d3d::Address::Clamp);
  // Colour is texture times diffuse, but alpha comes from diffuse alone, so transparency in the
  // picture itself has no effect here.
  SetStageCombiner(d3d::kOpModulate, d3d::kArgDiffuse, d3d::kArgTexture, d3d::kOpSelectArg1, d3d::kArgDiffuse,
                   d3d::kArgDiffuse);
  const float alpha = container->GetAlpha();
  if (alpha == 1.0f) {
    m_device->SetRenderState(RS::AlphaBlendEnable, 0);
    m_device->SetRenderState(RS::Lighting, 0);
  } else {
    SetUnlitColor(1, 1, 1, alpha);
    m_device->SetRenderState(RS::AlphaBlendEnable, 1);
    // Over what is there, whatever blending the geometry drawn before left set.
    SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha);
    m_device->SetRenderState(RS::BlendOp, d3d::kBlendOpAdd);
  }
  // Without this, a wireframe fill mode set earlier would reduce the box to lines.
  m_device->SetRenderState(RS::FillMode, d3d::kFillSolid);
  // The share of the power-of-two texture the frame fills; a still image fills all of it.
  float u = 1, v = 1;
  // A 720x576 frame in a 1024x1024 texture gives u = 0.703 and v = 0.5625. A frame width of 0
  // leaves both at 1.
  if (image && image->GetFrameWidth() != 0 && image->GetWidth() != 0 && image->GetHeight() != 0) {
    u = static_cast<float>(image->GetFrameWidth()) / image->GetWidth();
    v = static_cast<float>(image->GetFrameHeight()) / image->GetHeight();
  }
  const float x = container->GetX(), y = container->GetY();
  const float cw = container->GetWidth(), ch = container->GetHeight();
  const float l = container->GetCropLeft(), r = container->GetCropRight();
  const float t = container->GetCropTop(), b = container->GetCropBottom();
  // Position and size are fractions of the frame with y down, mapped here to -1..1 with y up. With
  // x = 0.25, width 0.5 and a left crop of 0.1, left is 2 * (0.25 + 0.05) - 1 = -0.4.
  const float left = 2 * (x + cw * l) - 1, right = 2 * (x + cw - cw * r) - 1;
  const float bottom = 1 - 2 * (y + ch - ch * b), top = 1 - 2 * (y + ch * t);
  // The same crops trim the texture range, so cropping hides part of the picture instead of
  // squeezing it. Texture v grows upwards: the bottom crop starts from 0 and the top crop comes
  // off v. With v = 0.5 and a top crop of 0.2, tTop is 0.4.
  const float s0 = u * l, s1 = u - u * r, tBottom = v * b, tTop = v - v * t;
  const TexVertex box[4] = {{left, top, 0, s0, tTop},
                            {right, top, 0, s1, tTop},
                            {left, bottom, 0, s0, tBottom},
                            {right, bottom, 0, s1, tBottom}};
  d3d::VertexLayout layout;
  layout.stream0 = d3d::VertexLayout::PositionTex;
  m_device->SetVertexLayout(layout);
  m_device->DrawPrimitiveUP(d3d::Primitive::TriangleStrip, 2, box, sizeof(TexVertex));
  // Alpha test is left on whatever it was before the call.
  m_device->SetRenderState(RS::AlphaTestEnable, 1);
  RestoreStackTransforms();
  return 1;
}

// The timings are shares of the bar's length. At a width of 10 the bar's left and right ends would
// both be 5, hence the size check.
int32_t JEX_GraphicsD3D::DrawStatsOverlay(int32_t width, int32_t height, float timing1, float timing2,
                                          float timing3) {
  if (!m_device || width <= 10 || height <= 10) return 0;
  D3DStateKeeper keep(*m_device, {RS::ScissorTestEnable});
  m_device->SetPixelShader(nullptr);
  m_currentShader = 0;
  // Has to precede the individual states below, which override some of the defaults.
  SetDefaultRenderState();
  m_device->SetRenderState(RS::StencilEnable, 0);
  m_device->SetRenderState(RS::AlphaBlendEnable, 0);
  m_device->SetRenderState(RS::Lighting, 0);
  m_device->SetRenderState(RS::ScissorTestEnable, 0);
  m_device->SetRenderState(RS::CullMode, d3d::kCullNone);
  m_device->SetTexture(m_white.get());
  SetStageCombiner(d3d::kOpSelectArg1, d3d::kArgDiffuse, d3d::kArgDiffuse, d3d::kOpSelectArg1, d3d::kArgDiffuse,
                   d3d::kArgDiffuse);
  // Vertices are given in pixels of the target from its top-left, as pre-transformed vertices are: the
  // projection undoes the viewport's own mapping.
  const d3d::Viewport area{5, 5, width - 5, height - 5, 0, 1};
  m_device->SetViewport(area);
  d3d::Matrix pixels = kIdentity;
  pixels[0] = 2.0f / static_cast<float>(area.width);
  pixels[5] = -2.0f / static_cast<float>(area.height);
  // Moves the area's corner to the clip-space corner. For a width of 1920 the area is 1915 wide,
  // so x = 5 maps to -1 and x = 1920 to 1.
  pixels[12] = -1.0f - 2.0f * static_cast<float>(area.x) / static_cast<float>(area.width);
  pixels[13] = 1.0f + 2.0f * static_cast<float>(area.y) / static_cast<float>(area.height);
  LoadWindowTransforms(kIdentity, pixels);
  d3d::VertexLayout layout;
  layout.stream0 = d3d::VertexLayout::PositionColor;
  m_device->SetVertexLayout(layout);
  const float left = 5, right = static_cast<float>(width - 5);
  const float top = static_cast<float>(height - 10), bottom = static_cast<float>(height - 5);
  std::vector<ColourVertex> strip;
  auto draw = [&](float x0, float x1, uint32_t colour) {
    PushRectangle(strip, x0, top, x1, bottom, colour);
    m_device->DrawPrimitiveUP(d3d::Primitive::TriangleStrip, 2, strip.data(), sizeof(ColourVertex));
  };
  // Over budget, the whole bar turns red and the separate shares are not shown. A sum of exactly 1
  // still takes the other branch.
  if (timing1 + timing2 + timing3 > 1) {
    draw(left, right, 0xFFFF0000u);
  } else {
    // Green goes down first as the background; what the shares leave uncovered is the unused part.
    draw(left, right, 0xFF00FF00u);
    const float span = right - left;
    float x = left;
    for (const auto& [timing, colour] : {std::pair{timing1, 0xFFFF00FFu}, std::pair{timing2, 0xFF0000FFu},
                                         std::pair{timing3, 0xFF808000u}}) {
      // Shares are laid end to end. With a width of 1010 the span is 1000, so timings 0.25, 0.5
      // and 0.125 cover 5 to 255, 255 to 755 and 755 to 880.
      const float length = span * timing;
      if (length > 0) draw(x, x + length, colour);
      x += length;
    }
  }
  RestoreStackTransforms();
  return 1;
}

// The outline is sized from the viewport set on the device; the argument supplies only the colour.
int32_t JEX_GraphicsD3D::DrawCameraOverlay(JEX_Viewport* viewport) {
  if (!m_device || viewport == nullptr) return 0;
  const d3d::Viewport current = m_device->GetViewport();
  // At a width of 2 the right edge would be 1 - 1.5 = -0.5, left of the left edge.
  if (current.width <= 2 || current.height <= 2) return 0;
  // Created before the two states it names are changed below.
  D3DStateKeeper keep(*m_device, {RS::Lighting, RS::CullMode});
  m_device->SetPixelShader(nullptr);
  m_currentShader = 0;
  m_device->SetRenderState(RS::Lighting, 0);
  m_device->SetRenderState(RS::CullMode, d3d::kCullNone);
  m_device->SetTexture(m_white.get());
  SetStageCombiner(d3d::kOpSelectArg1, d3d::kArgDiffuse, d3d::kArgDiffuse, d3d::kOpSelectArg1, d3d::kArgDiffuse,
                   d3d::kArgDiffuse);
  // Pixels from the viewport's centre, y up; the outline runs through the centres of the pixels one inside the
  // viewport's edges.
  d3d::Matrix scale = kIdentity;
  scale[0] = 2.0f / static_cast<float>(current.width);
  scale[5] = 2.0f / static_cast<float>(current.height);
  LoadWindowTransforms(kIdentity, scale);
  // The overlay colour is stored alpha first.
  auto byte = [](float value) { return static_cast<uint32_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
  const uint32_t colour = (byte(viewport->borderColour[0]) << 24) | (byte(viewport->borderColour[1]) << 16) |
                          (byte(viewport->borderColour[2]) << 8) | byte(viewport->borderColour[3]);
  const float halfWidth = static_cast<float>(current.width) / 2, halfHeight = static_cast<float>(current.height) / 2;
  // For a width of 640, right is 318.5, which is 638.5 from the left edge: the centre of the last
  // pixel but one.
  const float left = -(halfWidth - 1.5f), right = halfWidth - 1.5f;
  const float top = halfHeight - 1.5f, bottom = -(halfHeight - 1.5f);
  // A line strip does not close itself, so the first corner is repeated: five vertices make four
  // lines.
  const ColourVertex outline[5] = {{left, top, 0, colour},
                                   {right, top, 0, colour},
                                   {right, bottom, 0, colour},
                                   {left, bottom, 0, colour},
                                   {left, top, 0, colour}};
  d3d::VertexLayout layout;
  layout.stream0 = d3d::VertexLayout::PositionColor;
  m_device->SetVertexLayout(layout);
  m_device->DrawPrimitiveUP(d3d::Primitive::LineStrip, 4, outline, sizeof(ColourVertex));
  RestoreStackTransforms();
  return 1;
}
