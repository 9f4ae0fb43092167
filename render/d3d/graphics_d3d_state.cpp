// JEX_GraphicsD3D, state: render states by code, stencil and mask writes, matrix stacks, cameras, lights and
// materials.
#include <algorithm>
#include <cmath>

#include "core/math_matrix.h"
#include "render/api/render_window.h"
#include "render/api/viewport.h"
#include "render/d3d/graphics_d3d.h"
#include "scene/camera.h"
#include "scene/colour.h"
#include "scene/expert.h"
#include "scene/material.h"

using RS = d3d::RenderState;

namespace {

// The render-state codes as Direct3D values: 0 to 2 cull modes, 3 and 4 shading, 5 to 15 blend factors, 16 to 23
// comparisons.
constexpr uint32_t kCodeTable[kRenderStateCodeCount] = {
    d3d::kCullCCW,         d3d::kCullCW,           d3d::kCullNone,          d3d::kShadeGouraud,
    d3d::kShadeFlat,       d3d::kBlendZero,        d3d::kBlendOne,          d3d::kBlendSrcColor,
    d3d::kBlendInvSrcColor, d3d::kBlendDestColor,  d3d::kBlendInvDestColor, d3d::kBlendSrcAlpha,
    d3d::kBlendInvSrcAlpha, d3d::kBlendDestAlpha,  d3d::kBlendInvDestAlpha, d3d::kBlendSrcAlphaSat,
    d3d::kCmpNever,        d3d::kCmpLess,          d3d::kCmpLessEqual,      d3d::kCmpGreater,
    d3d::kCmpGreaterEqual, d3d::kCmpEqual,         d3d::kCmpNotEqual,       d3d::kCmpAlways,
};

// The viewport flag that stretches the picture over a clipped viewport.
constexpr uint32_t kStretchFlag = 0x40;

// A code outside the table gives 0 rather than a read past its end. The setters below check their
// own range first, so 0 is not a way to switch something off.
uint32_t Code(int32_t code) { return code >= 0 && code < kRenderStateCodeCount ? kCodeTable[code] : 0; }

// The factors are render-state codes that SetBlendFunc still translates through Code, while the
// operation is already a Direct3D value and goes to the device as it is.
struct BlendMode {
  int32_t source, destination;
  uint32_t operation;
};
// Indexed by the expert's blend mode, so the order is part of the scene data's meaning. Mode 1
// gives source x alpha + destination, mode 3 gives destination x (1 - source colour), and mode 5
// gives destination - source x alpha.
constexpr BlendMode kBlendModes[] = {
    {kRsSrcAlpha, kRsOneMinusSrcAlpha, d3d::kBlendOpAdd}, {kRsSrcAlpha, kRsOne, d3d::kBlendOpAdd},
    {kRsZero, kRsSrcColor, d3d::kBlendOpAdd},             {kRsZero, kRsOneMinusSrcColor, d3d::kBlendOpAdd},
    {kRsSrcAlpha, kRsOne, d3d::kBlendOpSubtract},         {kRsSrcAlpha, kRsOne, d3d::kBlendOpRevSubtract},
};

// The 16 values keep their order without a transpose: both sides use row vectors, with the
// translation in elements 12 to 14.
d3d::Matrix ToMatrix(const JEX_Matrix4& matrix) {
  d3d::Matrix out;
  std::copy(matrix.m, matrix.m + 16, out.begin());
  return out;
}

d3d::ColorValue Colour(float r, float g, float b, float a) { return d3d::ColorValue{r, g, b, a}; }

}  // namespace

// Expands to a bare if that ends in the caller's semicolon, so it has to stand as a statement of
// its own. The argument is what the method returns when there is no device.
#define DEVICE_OR(value) \
  if (!m_device) return value

int32_t JEX_GraphicsD3D::ResetWindowState() {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::StencilFunc, d3d::kCmpAlways);
  m_device->SetRenderState(RS::StencilRef, 0);
  m_device->SetRenderState(RS::StencilMask, 255);
  // These members mirror the device. SetStencilFunc skips a value that equals its mirror, so a
  // direct write like the three above must update them too, or a later call could be dropped.
  m_stencilFunc = kRsAlways, m_stencilRef = 0, m_stencilMask = 255;
  m_device->SetRenderState(RS::StencilEnable, 0);
  m_device->SetRenderState(RS::ScissorTestEnable, 0);
  // Cleared together with the device state, because EnableClipPlane builds its next mask from this
  // member; planes left in it would come back with the next plane switched on.
  m_clipPlanes = 0;
  m_device->SetRenderState(RS::ClipPlaneEnable, 0);
  m_device->SetRenderState(RS::FillMode, d3d::kFillSolid);
  return 0;
}

int32_t JEX_GraphicsD3D::ResetStateCache() {
  DEVICE_OR(0);
  m_clipPlanes = 0;
  m_device->SetRenderState(RS::ClipPlaneEnable, 0);
  for (uint32_t light = 0; light < 8; ++light) m_device->LightEnable(light, false);
  m_device->SetRenderState(RS::Lighting, 0);
  SetTexturing(0);
  m_device->SetRenderState(RS::CullMode, d3d::kCullNone);
  m_device->SetRenderState(RS::ScissorTestEnable, 0);
  m_device->SetRenderState(RS::AlphaTestEnable, 0);
  // Sets the cull mode as well, to kCullCCW, so that is the mode in force on return. It also turns
  // colour writes, the depth test and depth writes back on.
  EndMaskWrite();
  m_device->SetRenderState(RS::ShadeMode, d3d::kShadeGouraud);
  SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha);
  m_device->SetRenderState(RS::BlendOp, d3d::kBlendOpAdd);
  m_device->SetRenderState(RS::FillMode, d3d::kFillSolid);
  return 0;
}

int32_t JEX_GraphicsD3D::ResetDefaultState() {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::FillMode, d3d::kFillSolid);
  m_device->SetRenderState(RS::ShadeMode, d3d::kShadeGouraud);
  m_device->SetRenderState(RS::ZWriteEnable, 1);
  SetFrontFace(0);
  // Writes the same cull state as SetFrontFace, so the later of the two calls decides:
  // counter-clockwise faces are culled.
  SetCullFace(1);
  SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha);
  m_device->SetRenderState(RS::BlendOp, d3d::kBlendOpAdd);
  return 1;
}

// Gets a flat colour out of the lighting stage: the emissive part is added whatever the lights do,
// the black diffuse part takes nothing from them, and its alpha becomes the alpha of the result. A
// colour alpha of 0.5 with an alpha of 0.5 gives 0.25. Lighting stays on afterwards.
int32_t JEX_GraphicsD3D::SetColor(std::shared_ptr<JEX_ColorF> colour, float alpha) {
  DEVICE_OR(0);
  if (!colour) return 0;
  const JEX_Vector3& rgb = colour->GetRGB();
  d3d::Material material;
  material.diffuse = Colour(0, 0, 0, colour->GetAlpha() * alpha);
  material.emissive = Colour(rgb.x, rgb.y, rgb.z, 0);
  material.power = 1;
  m_device->SetMaterial(material);
  m_device->SetRenderState(RS::Lighting, 1);
  return 1;
}

int32_t JEX_GraphicsD3D::SetUnlitColor(float red, float green, float blue, float alpha) {
  DEVICE_OR(0);
  d3d::Material material;
  material.emissive = Colour(red, green, blue, 0);
  material.diffuse = Colour(0, 0, 0, alpha);
  material.power = 1;
  m_device->SetMaterial(material);
  // Keeps colours stored in the vertices from replacing the material's. The state stays off until
  // something turns it on again, as SetMaterial does.
  m_device->SetRenderState(RS::ColorVertex, 0);
  m_device->SetRenderState(RS::Lighting, 1);
  return 1;
}

int32_t JEX_GraphicsD3D::SetUnlitWhite() { return SetUnlitColor(1, 1, 1, 1); }

int32_t JEX_GraphicsD3D::SetMaterial(std::shared_ptr<JEX_MaterialF> material, float alpha) {
  DEVICE_OR(0);
  if (!material) return 0;
  auto colour = [](const JEX_Vector3& v, float a) { return Colour(v.x, v.y, v.z, a); };
  d3d::Material out;
  out.diffuse = colour(material->GetRGB(), material->GetAlpha() * alpha);
  out.ambient = colour(material->GetAmbient(), 1);
  out.specular = colour(material->GetSpecular(), 1);
  out.emissive = colour(material->GetEmissive(), 1);
  // A shininess of 0.5 becomes a specular power of 64.
  out.power = material->GetShininess() * 128.0f;
  m_device->SetMaterial(out);
  m_device->SetRenderState(RS::ColorVertex, 1);
  // With ColorVertex on, Direct3D may take the specular colour from the vertex's second colour;
  // this ties it to the material.
  m_device->SetRenderState(RS::SpecularMaterialSource, d3d::kMaterialSourceMaterial);
  m_device->SetRenderState(RS::Lighting, 1);
  return 1;
}

int32_t JEX_GraphicsD3D::SetGeometryState(std::shared_ptr<JEX_Expert> expert) {
  DEVICE_OR(0);
  if (!expert) return 0;
  const bool twoSided = expert->twoSided != 0;
  // Faces are culled only when the expert is single-sided and its winding is 0; either of the two
  // being set turns culling off.
  SetCullFace(twoSided || expert->winding != 0 ? 0 : 1);
  m_device->SetRenderState(RS::ShadeMode, expert->smoothShading != 0 ? d3d::kShadeGouraud : d3d::kShadeFlat);
  m_device->SetRenderState(RS::ZWriteEnable, expert->depthWrites != 0 ? 1 : 0);
  // The scene file is not trusted to keep the blend mode in range; an unknown one leaves the blend alone.
  if (expert->blendMode >= 0 && expert->blendMode < static_cast<int32_t>(std::size(kBlendModes))) {
    const BlendMode& mode = kBlendModes[expert->blendMode];
    SetBlendFunc(mode.source, mode.destination);
    // Has to change along with the factors: modes 1, 4 and 5 share the same pair and differ only
    // here, so going from 5 to 1 without this line would go on subtracting.
    m_device->SetRenderState(RS::BlendOp, mode.operation);
  }
  if (twoSided && expert->depthWrites == 0) m_device->SetRenderState(RS::CullMode, d3d::kCullNone);
  m_device->SetRenderState(RS::FillMode, expert->polygonMode == 1 ? d3d::kFillWireframe : d3d::kFillSolid);
  return 1;
}

// Sends the top of one stack to its device slot. kSlots is indexed by Stack, so its order must
// follow that enum. With no device or an empty stack nothing is sent; ConvertYuvFrame relies on
// this method to put the transforms back after drawing with its own.
void JEX_GraphicsD3D::ApplyStack(Stack stack) {
  static constexpr d3d::TransformSlot kSlots[kStackCount] = {d3d::TransformSlot::World, d3d::TransformSlot::View,
                                                             d3d::TransformSlot::Projection,
                                                             d3d::TransformSlot::Texture0};
  if (m_device && !m_stacks[stack].empty()) m_device->SetTransform(kSlots[stack], m_stacks[stack].back());
}

// Replaces the top entry, or adds one when push is set or the stack is empty. An entry pushed onto
// an empty stack becomes the bottom one, which PopStack does not remove. The matrix is recorded
// even without a device; a null matrix changes nothing and returns 0.
int32_t JEX_GraphicsD3D::LoadStack(Stack stack, const JEX_Matrix4* matrix, int32_t push) {
  if (matrix == nullptr) return 0;
  std::vector<d3d::Matrix>& entries = m_stacks[stack];
  if (push != 0 || entries.empty()) {
    entries.push_back(ToMatrix(*matrix));
  } else {
    entries.back() = ToMatrix(*matrix);
  }
  ApplyStack(stack);
  return 1;
}

int32_t JEX_GraphicsD3D::PopStack(Stack stack) {
  // The bottom entry stays: a caller popping more than it pushed keeps the last matrix instead of emptying it.
  if (m_stacks[stack].size() > 1) m_stacks[stack].pop_back();
  // Runs even when nothing was popped, so the device ends up with the stack's top matrix in either
  // case.
  ApplyStack(stack);
  return 1;
}

int32_t JEX_GraphicsD3D::LoadProjectionMatrix(const JEX_Matrix4* matrix, int32_t push) {
  return LoadStack(kProjection, matrix, push);
}
// Uses the world stack, and the device still multiplies by the view stack's matrix. A matrix that
// already contains the view therefore needs an identity on the view stack, or the view is applied
// twice.
int32_t JEX_GraphicsD3D::LoadModelViewMatrix(const JEX_Matrix4* matrix, int32_t push) {
  return LoadStack(kWorld, matrix, push);
}
int32_t JEX_GraphicsD3D::LoadTextureMatrix(const JEX_Matrix4* matrix, int32_t push) {
  const int32_t answer = LoadStack(kTexture, matrix, push);
  // Makes the device transform two texture coordinates; with a count of 0 it ignores the texture
  // matrix. PopTextureMatrix does not set the count back.
  if (m_device && answer) m_device->SetTextureStageState(d3d::StageState::TransformCount, 2);
  return answer;
}
int32_t JEX_GraphicsD3D::LoadViewMatrix(const JEX_Matrix4* matrix, int32_t push) {
  return LoadStack(kView, matrix, push);
}
// Overwrites the top of the stack that LoadModelViewMatrix uses and never asks for a push, so it
// must not be paired with a pop.
int32_t JEX_GraphicsD3D::LoadWorldMatrix(const JEX_Matrix4* matrix) { return LoadStack(kWorld, matrix, 0); }
int32_t JEX_GraphicsD3D::PopProjectionMatrix() { return PopStack(kProjection); }
int32_t JEX_GraphicsD3D::PopModelViewMatrix() { return PopStack(kWorld); }
int32_t JEX_GraphicsD3D::PopTextureMatrix() { return PopStack(kTexture); }
int32_t JEX_GraphicsD3D::PopViewMatrix() { return PopStack(kView); }

// Cuts the viewport to the window, makes it current and clears it. Must come before LoadCamera,
// which reads the rectangle and the record stored here. A viewport wholly outside the window
// returns 0 and leaves the previous rectangle and record in place.
int32_t JEX_GraphicsD3D::BeginCamera(JEX_RenderWindow* window, JEX_Viewport* viewport,
                                     std::shared_ptr<JEX_ColorF> colour) {
  DEVICE_OR(0);
  if (window == nullptr || viewport == nullptr) return 0;
  const int32_t windowWidth = window->width, windowHeight = window->height;
  const int32_t left = std::clamp<int32_t>(viewport->x, 0, windowWidth);
  const int32_t top = std::clamp<int32_t>(viewport->y, 0, windowHeight);
  // Computed from the unclamped x, so cutting the left edge does not shift the right one: x -100
  // and width 500 in an 800 wide window give left 0, right 400 and a width of 400.
  const int32_t right = std::clamp<int32_t>(viewport->x + viewport->width, 0, windowWidth);
  const int32_t bottom = std::clamp<int32_t>(viewport->y + viewport->height, 0, windowHeight);
  if (right <= left || bottom <= top) return 0;
  m_cameraViewport = d3d::Viewport{left, top, right - left, bottom - top, 0, 1};
  // A raw pointer that LoadCamera reads and writes through, so the viewport must still exist at
  // that call.
  m_cameraRecord = viewport;
  m_device->SetViewport(m_cameraViewport);
  uint32_t packed = 0;
  if (colour) {
    const JEX_Vector3& rgb = colour->GetRGB();
    // Truncates, so 0.5 becomes 127; Clear below rounds and gets 128.
    auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    packed = (byte(rgb.x) << 16) | (byte(rgb.y) << 8) | byte(rgb.z);
  }
  // The flags are 1 for colour, 2 for depth and 4 for stencil. A packed value of 0, from no colour
  // or from black, clears depth and stencil only and leaves the picture. Direct3D limits the clear
  // to the current viewport, which is why SetViewport comes first.
  m_device->Clear(packed != 0 ? 7u : 6u, packed, 1.0f, 0);
  return 1;
}

// Loads the camera's view and projection into the top entries of their stacks and tells the camera
// how much of its viewport BeginCamera cut away. It has no device check of its own: without one,
// the matrices are still recorded.
int32_t JEX_GraphicsD3D::LoadCamera(std::shared_ptr<JEX_Camera> camera) {
  if (!camera) return 0;
  LoadViewMatrix(&camera->GetViewMatrix(), 0);
  JEX_Viewport* record = m_cameraRecord;
  // Clamping in BeginCamera can only move edges inwards, so equal sizes mean that nothing was cut
  // off and the insets are zero.
  if (record != nullptr && (m_cameraViewport.width != record->width || m_cameraViewport.height != record->height)) {
    record->scale[0] = static_cast<float>(m_cameraViewport.width) / static_cast<float>(record->width.Get());
    record->scale[1] = static_cast<float>(m_cameraViewport.height) / static_cast<float>(record->height.Get());
    // How far the visible rectangle starts inside the full one. With x -100 and width 500 cut to 0
    // and 400, the left inset is 100, the right one 500 - 400 - 100 = 0, and the horizontal scale
    // 0.8.
    const int32_t insetLeft = m_cameraViewport.x - record->x;
    const int32_t insetTop = m_cameraViewport.y - record->y;
    const int32_t insetRight = record->width - m_cameraViewport.width - insetLeft;
    const int32_t insetBottom = record->height - m_cameraViewport.height - insetTop;
    camera->SetViewportInsets(insetLeft, insetRight, insetTop, insetBottom,
                              (record->flags & kStretchFlag) != 0 ? 1 : 2);
  } else {
    camera->SetViewportInsets(0, 0, 0, 0, record != nullptr && (record->flags & kStretchFlag) != 0 ? 1 : 2);
  }
  // Asked for after SetViewportInsets, so a projection that depends on the insets is fetched with
  // the new ones.
  LoadProjectionMatrix(&camera->GetProjectionMatrix(), 0);
  return 1;
}

// Switches off the lighting stage as well as the eight lights, so EnableLight alone does not bring
// lighting back; SetLighting, SetMaterial and the colour setters do.
int32_t JEX_GraphicsD3D::DisableAllLights() {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::Lighting, 0);
  for (uint32_t light = 0; light < 8; ++light) m_device->LightEnable(light, false);
  return 1;
}

int32_t JEX_GraphicsD3D::EnableLight(int32_t index, int32_t on) {
  DEVICE_OR(0);
  // The same eight lights that ResetStateCache and DisableAllLights switch off; raising the limit
  // here means raising it in those loops too.
  if (index < 0 || index >= 8) return 0;
  m_device->LightEnable(static_cast<uint32_t>(index), on != 0);
  return 1;
}

// Fills a light slot without switching it on; EnableLight does that. Direct3D reads position and
// direction in world space, and the matrix stacks do not alter them here. A kind other than 1 or 2
// keeps the default type of d3d::Light.
int32_t JEX_GraphicsD3D::SetLight(int32_t index, const JEX_LightParams& light) {
  DEVICE_OR(0);
  if (index < 0 || index >= 8) return 0;
  d3d::Light out;
  auto colour = [](const std::array<float, 4>& c) { return Colour(c[0], c[1], c[2], c[3]); };
  out.ambient = colour(light.ambient);
  out.diffuse = colour(light.diffuse);
  out.specular = colour(light.specular);
  out.range = 1000000.0f;
  out.attenuation0 = 1;
  out.position = {light.position[0], light.position[1], light.position[2]};
  if (light.kind == 1) {
    out.type = d3d::LightType::Directional;
    // Direct3D wants the direction in which the light travels, so kind 1's vector is reversed: (0,
    // 1, 0) becomes light shining along (0, -1, 0). Kind 2 passes its vector unchanged.
    out.direction = {-light.direction[0], -light.direction[1], -light.direction[2]};
  } else if (light.kind == 2) {
    out.type = d3d::LightType::Spot;
    out.direction = {light.direction[0], light.direction[1], light.direction[2]};
    // The cut-off is half the cone's angle in degrees, while phi is the whole cone in radians: 45
    // becomes 90 degrees, about 1.571. With theta at 0 there is no evenly lit inner cone.
    out.phi = light.cutOff * 2.0f * 3.14159265358979f / 180.0f;
    out.theta = 0;
    out.falloff = light.exponent;
  }
  m_device->SetLight(static_cast<uint32_t>(index), out);
  // Specular highlights use one fixed view direction instead of one worked out for each vertex.
  m_device->SetRenderState(RS::LocalViewer, 0);
  return 1;
}

int32_t JEX_GraphicsD3D::SetLighting(int32_t on) {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::Lighting, on != 0 ? 1 : 0);
  return 1;
}

int32_t JEX_GraphicsD3D::EnableClipPlane(int32_t index, int32_t on) {
  DEVICE_OR(0);
  if (index < 0 || index >= 6) return 0;
  // The device takes all planes as one mask, so the planes already on must be kept: planes 0 and 2
  // on give 5, and switching 0 off leaves 4.
  m_clipPlanes = on != 0 ? m_clipPlanes | (1u << index) : m_clipPlanes & ~(1u << index);
  m_device->SetRenderState(RS::ClipPlaneEnable, m_clipPlanes);
  return 1;
}

// Stores the plane's equation only; it has no effect until EnableClipPlane sets its bit.
int32_t JEX_GraphicsD3D::SetClipPlane(int32_t index, float a, float b, float c, float d) {
  DEVICE_OR(0);
  if (index < 0 || index >= 6) return 0;
  const float plane[4] = {a, b, c, d};
  m_device->SetClipPlane(static_cast<uint32_t>(index), plane);
  return 1;
}

int32_t JEX_GraphicsD3D::SetBlend(int32_t on) {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::AlphaBlendEnable, on != 0 ? 1 : 0);
  return 1;
}

// Both codes are checked before either is written, so a bad one leaves the old pair whole. The
// blend operation and the blend switch are separate states that this does not touch.
int32_t JEX_GraphicsD3D::SetBlendFunc(int32_t sourceCode, int32_t destinationCode) {
  DEVICE_OR(0);
  if (sourceCode < kRsZero || sourceCode > kRsSrcAlphaSaturate || destinationCode < kRsZero ||
      destinationCode > kRsSrcAlphaSaturate) {
    return 0;
  }
  m_device->SetRenderState(RS::SrcBlend, Code(sourceCode));
  m_device->SetRenderState(RS::DestBlend, Code(destinationCode));
  return 1;
}

// Direct3D keeps the culled winding and the on/off switch in a single state, so switching on
// selects counter-clockwise and drops any other mode set through SetFrontFace.
int32_t JEX_GraphicsD3D::SetCullFace(int32_t on) {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::CullMode, on != 0 ? d3d::kCullCCW : d3d::kCullNone);
  return 1;
}

int32_t JEX_GraphicsD3D::SetDepthMask(int32_t on) {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::ZWriteEnable, on != 0 ? 1 : 0);
  return 1;
}

int32_t JEX_GraphicsD3D::SetAlphaTest(int32_t on) {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::AlphaTestEnable, on != 0 ? 1 : 0);
  // Pixels pass when their alpha is greater than the reference in force, which is not set here.
  if (on != 0) m_device->SetRenderState(RS::AlphaFunc, d3d::kCmpGreater);
  return 1;
}

int32_t JEX_GraphicsD3D::SetScissorTest(int32_t on) {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::ScissorTestEnable, on != 0 ? 1 : 0);
  return 1;
}

int32_t JEX_GraphicsD3D::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  DEVICE_OR(0);
  const int32_t windowHeight = m_currentWindow != nullptr ? m_currentWindow->height.Get() : 0;
  // The caller's y counts up from the window's bottom, the device's down from its top. In a window
  // 600 high, y 100 and height 200 give top 300 and bottom 500.
  m_device->SetScissorRect(d3d::Rect{x, windowHeight - y - height, x + width, windowHeight - y});
  return 1;
}

int32_t JEX_GraphicsD3D::SetLightModelTwoSide(float) { return 0; }

// Writes the cull mode itself, so it also ends an off set by SetCullFace(0). The return value is 0
// whether or not the code was applied.
int32_t JEX_GraphicsD3D::SetFrontFace(int32_t code) {
  DEVICE_OR(0);
  if (code >= kRsCCW && code <= kRsCCW2) m_device->SetRenderState(RS::CullMode, Code(code));
  return 0;
}

int32_t JEX_GraphicsD3D::SetShadeModel(int32_t code) {
  DEVICE_OR(0);
  if (code == kRsSmooth || code == kRsFlat) m_device->SetRenderState(RS::ShadeMode, Code(code));
  return 0;
}

// Makes the following draws change only the stencil buffer. The stencil comparison passes
// everywhere and the depth test is off, so each covered pixel gets the reference value, 0 unless
// SetStencilFunc sets another. EndMaskWrite must follow before normal drawing, as colour and depth
// writes are off.
int32_t JEX_GraphicsD3D::BeginMaskWrite() {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::ColorWriteEnable, 0);
  m_device->SetRenderState(RS::StencilWriteMask, 255);
  m_device->SetRenderState(RS::StencilEnable, 1);
  m_device->SetRenderState(RS::CullMode, d3d::kCullNone);
  m_device->SetRenderState(RS::StencilFunc, d3d::kCmpAlways);
  m_device->SetRenderState(RS::StencilRef, 0);
  m_device->SetRenderState(RS::StencilMask, 0);
  m_device->SetRenderState(RS::StencilFail, d3d::kStencilKeep);
  m_device->SetRenderState(RS::StencilZFail, d3d::kStencilKeep);
  m_device->SetRenderState(RS::StencilPass, d3d::kStencilReplace);
  m_device->SetRenderState(RS::ZEnable, 0);
  m_device->SetRenderState(RS::ZWriteEnable, 0);
  // Mirrors the values written above, so that SetStencilFunc and SetStencilMask compare against
  // what the device holds.
  m_stencilFunc = kRsAlways, m_stencilRef = 0, m_stencilMask = 0, m_stencilWriteMask = 255;
  return 0;
}

// Sets fixed values rather than those in force before BeginMaskWrite, so pairs do not nest, and a
// caller that had culling or depth off must set it again. StencilEnable is left alone: a
// comparison that passes everywhere, with keep operations, neither rejects pixels nor changes the
// buffer.
int32_t JEX_GraphicsD3D::EndMaskWrite() {
  DEVICE_OR(0);
  m_device->SetRenderState(RS::ColorWriteEnable, 0xF);
  m_device->SetRenderState(RS::CullMode, d3d::kCullCCW);
  SetStencilFunc(kRsAlways, 255, 255);
  m_device->SetRenderState(RS::StencilFail, d3d::kStencilKeep);
  m_device->SetRenderState(RS::StencilZFail, d3d::kStencilKeep);
  m_device->SetRenderState(RS::StencilPass, d3d::kStencilKeep);
  m_device->SetRenderState(RS::ZEnable, 1);
  m_device->SetRenderState(RS::ZWriteEnable, 1);
  return 0;
}

// Selects the stencil bits that draws may write; the mask used in the comparison belongs to
// SetStencilFunc.
int32_t JEX_GraphicsD3D::SetStencilMask(uint32_t mask) {
  DEVICE_OR(0);
  if (m_stencilWriteMask != static_cast<int64_t>(mask)) {
    m_device->SetRenderState(RS::StencilWriteMask, mask);
    m_stencilWriteMask = mask;
  }
  return 0;
}

// Sends only the values that differ from their mirrors, each checked separately. A code that is
// not a comparison returns 0 and changes none of the three.
int32_t JEX_GraphicsD3D::SetStencilFunc(int32_t code, int32_t reference, uint32_t mask) {
  DEVICE_OR(0);
  if (code < kRsNever || code > kRsAlways) return 0;
  if (m_stencilFunc != code) m_device->SetRenderState(RS::StencilFunc, Code(code)), m_stencilFunc = code;
  if (m_stencilRef != reference) {
    m_device->SetRenderState(RS::StencilRef, static_cast<uint32_t>(reference));
    m_stencilRef = reference;
  }
  // Comparing in 64 bits keeps a mask of 0xFFFFFFFF distinct from a mirror holding -1.
  if (m_stencilMask != static_cast<int64_t>(mask)) m_device->SetRenderState(RS::StencilMask, mask), m_stencilMask = mask;
  return 1;
}

// The caller's array must have room for four values. They come straight from the device, so y
// counts from the top, unlike the y that SetScissor takes.
int32_t JEX_GraphicsD3D::GetViewport(int32_t* viewport) {
  DEVICE_OR(0);
  if (viewport == nullptr) return 0;
  const d3d::Viewport current = m_device->GetViewport();
  viewport[0] = current.x, viewport[1] = current.y, viewport[2] = current.width, viewport[3] = current.height;
  return 1;
}

// Clears colour, depth and stencil even when the colour is black, where BeginCamera would leave
// the picture. Null means black; otherwise three floats are read and an alpha is ignored.
int32_t JEX_GraphicsD3D::Clear(const float* colour) {
  DEVICE_OR(0);
  auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  const uint32_t packed = colour != nullptr ? (byte(colour[0]) << 16) | (byte(colour[1]) << 8) | byte(colour[2]) : 0;
  m_device->Clear(7, packed, 1.0f, 0);
  return 1;
}

// Calls with no Direct3D counterpart.
int32_t JEX_GraphicsD3D::DrawDebugText(int32_t, int32_t) { return 0; }
int32_t JEX_GraphicsD3D::AddDebugText(const std::string&, float, float, uint32_t) { return 0; }
int32_t JEX_GraphicsD3D::ClearDebugText() { return 0; }
int32_t JEX_GraphicsD3D::Finish() { return 0; }
int32_t JEX_GraphicsD3D::CreateBitmapFont() { return 1; }
// The array switches report success without doing anything: a draw names its arrays through the
// vertex layout and stream sources, as DrawParticles does.
int32_t JEX_GraphicsD3D::SetColorArray(int32_t) { return 1; }
int32_t JEX_GraphicsD3D::SetTexCoordArray(int32_t) { return 1; }
int32_t JEX_GraphicsD3D::SetVertexArray(int32_t) { return 1; }
int32_t JEX_GraphicsD3D::SetNormalArray(int32_t) { return 1; }
// Answers 1 whatever the argument, and without needing a device.
int32_t JEX_GraphicsD3D::IsDirect3D(int32_t) { return 1; }
int32_t JEX_GraphicsD3D::TakeSnapshot(JEX_RenderWindow*, JEX_Viewport*, const std::u16string&) { return 0; }
