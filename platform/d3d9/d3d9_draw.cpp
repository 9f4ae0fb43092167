// The Direct3D-shaped device, drawing: render states, transforms, lights, the stage-0 combiner, viewports and draws,
// each turned into the OpenGL compatibility pipeline.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "platform/d3d9/d3d9.h"

namespace platform::d3d9 {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr size_t kLights = 8;
constexpr size_t kClipPlanes = 6;

// The lights and clip planes are given in world space; OpenGL takes them through the modelview of the moment, so
// they are re-sent with the view alone whenever the view changes.
struct WorldSpace {
  // Kept as the caller gave them, in world space, so that a change of view can replay them through
  // ApplyLight.
  std::array<Light, kLights> lights{};
  // Marks the slots SetLight has filled; only these are replayed, so the other slots keep OpenGL's
  // own light defaults.
  std::array<bool, kLights> lightSet{};
  // Doubles because glClipPlane takes doubles. A plane not set yet is all zeros, which clips
  // nothing even when enabled.
  std::array<std::array<double, 4>, kClipPlanes> planes{};
  Material material;
  // Six four-float registers, the size of the shader's c[6]. BindArrays uploads the whole block at
  // each draw that has a shader using it.
  std::array<float, 24> constants{};
};

// One instance serves the whole process, so lights, planes, material and constants are shared by
// all devices and outlive each of them. There is no lock, which relies on the layer's
// single-thread rule.
WorldSpace& World() {
  static WorldSpace world;
  return world;
}

// The enum starts at 1, so entry 0 is only padding: kBlendSrcAlpha is 5 and finds GL_SRC_ALPHA at
// index 5. Values from 12 up fall back to GL_ONE. The table must stay in the order of the Blend
// enum.
GLenum BlendFactor(uint32_t value) {
  static constexpr GLenum kTable[] = {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                      GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                                      GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE};
  return value < std::size(kTable) ? kTable[value] : GL_ONE;
}

// Indexed by the Cmp enum, so kCmpLessEqual, 4, gives GL_LEQUAL. Zero and values past the table
// compare as always, which lets the pixel through.
GLenum Compare(uint32_t value) {
  static constexpr GLenum kTable[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL,
                                      GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return value < std::size(kTable) ? kTable[value] : GL_ALWAYS;
}

GLenum StencilOperation(uint32_t value) {
  return value == kStencilZero ? GL_ZERO : value == kStencilReplace ? GL_REPLACE : GL_KEEP;
}

GLenum Equation(uint32_t value) {
  return value == kBlendOpSubtract ? GL_FUNC_SUBTRACT : value == kBlendOpRevSubtract ? GL_FUNC_REVERSE_SUBTRACT
                                                                                     : GL_FUNC_ADD;
}

void Enable(GLenum capability, bool on) { on ? glEnable(capability) : glDisable(capability); }

void SetColour(GLenum face, GLenum slot, const ColorValue& colour) {
  const GLfloat value[4] = {colour.r, colour.g, colour.b, colour.a};
  glMaterialfv(face, slot, value);
}

// Sets both faces, so the result does not depend on the winding. Also called by BindArrays to put
// the material back after vertex colours have replaced parts of it.
void ApplyMaterial(const Material& material) {
  SetColour(GL_FRONT_AND_BACK, GL_DIFFUSE, material.diffuse);
  SetColour(GL_FRONT_AND_BACK, GL_AMBIENT, material.ambient);
  SetColour(GL_FRONT_AND_BACK, GL_EMISSION, material.emissive);
  // Specular highlights stay off, as in Direct3D's default state.
  SetColour(GL_FRONT_AND_BACK, GL_SPECULAR, ColorValue{0, 0, 0, 1});
  // OpenGL rejects a shininess outside 0 to 128, and a rejected call would leave the previous
  // value in force.
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(material.power, 0.0f, 128.0f));
}

// OpenGL transforms the position and spot direction by the modelview matrix current at this call.
// The caller must therefore have loaded the view matrix alone; with the world matrix multiplied
// in, the light would move with the object.
void ApplyLight(uint32_t index, const Light& light) {
  const GLenum id = GL_LIGHT0 + index;
  auto colour = [&](GLenum slot, const ColorValue& c) {
    const GLfloat value[4] = {c.r, c.g, c.b, c.a};
    glLightfv(id, slot, value);
  };
  colour(GL_DIFFUSE, light.diffuse);
  colour(GL_SPECULAR, light.specular);
  colour(GL_AMBIENT, light.ambient);
  if (light.type == LightType::Directional) {
    // OpenGL points at the light; Direct3D gives the direction the light travels.
    const GLfloat towards[4] = {-light.direction[0], -light.direction[1], -light.direction[2], 0};
    glLightfv(id, GL_POSITION, towards);
    // A cutoff of 180 switches the cone off. It is set here and for point lights because the slot
    // may have held a spot light before.
    glLightf(id, GL_SPOT_CUTOFF, 180.0f);
  } else {
    const GLfloat position[4] = {light.position[0], light.position[1], light.position[2], 1};
    glLightfv(id, GL_POSITION, position);
    if (light.type == LightType::Spot) {
      const GLfloat direction[3] = {light.direction[0], light.direction[1], light.direction[2]};
      glLightfv(id, GL_SPOT_DIRECTION, direction);
      // Phi is the full cone angle in radians, while OpenGL wants half of it in degrees: a phi of
      // pi/2 gives 45. Apart from the special 180, OpenGL accepts only 0 to 90, hence the clamp.
      glLightf(id, GL_SPOT_CUTOFF, std::clamp(light.phi * 0.5f * 180.0f / kPi, 0.0f, 90.0f));
      glLightf(id, GL_SPOT_EXPONENT, std::clamp(light.falloff, 0.0f, 128.0f));
    } else {
      glLightf(id, GL_SPOT_CUTOFF, 180.0f);
    }
  }
  glLightf(id, GL_CONSTANT_ATTENUATION, light.attenuation0);
  glLightf(id, GL_LINEAR_ATTENUATION, light.attenuation1);
  glLightf(id, GL_QUADRATIC_ATTENUATION, light.attenuation2);
}

// Anything other than texture or texture factor reads the interpolated vertex colour, which also
// covers kArgDiffuse, the value 0 that ApplyStates leaves in unset arguments.
GLenum Source(uint32_t argument) {
  return argument == kArgTexture ? GL_TEXTURE : argument == kArgTFactor ? GL_CONSTANT : GL_PRIMARY_COLOR;
}

// One channel group (colour or alpha) of stage 0 as a texture-environment combiner.
void ApplyCombine(bool alpha, uint32_t op, uint32_t arg1, uint32_t arg2, uint32_t arg0) {
  const GLenum combine = alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB;
  const GLenum src[3] = {GLenum(alpha ? GL_SRC0_ALPHA : GL_SRC0_RGB), GLenum(alpha ? GL_SRC1_ALPHA : GL_SRC1_RGB),
                         GLenum(alpha ? GL_SRC2_ALPHA : GL_SRC2_RGB)};
  const GLenum operand[3] = {GLenum(alpha ? GL_OPERAND0_ALPHA : GL_OPERAND0_RGB),
                             GLenum(alpha ? GL_OPERAND1_ALPHA : GL_OPERAND1_RGB),
                             GLenum(alpha ? GL_OPERAND2_ALPHA : GL_OPERAND2_RGB)};
  const GLenum plain = alpha ? GL_SRC_ALPHA : GL_SRC_COLOR;
  // All operands are reset first because the texture-alpha blend below switches the third one to
  // alpha, and that would otherwise leak into the next operation.
  for (const GLenum o : operand) glTexEnvi(GL_TEXTURE_ENV, o, plain);
  auto sources = [&](uint32_t a, uint32_t b, uint32_t c) {
    glTexEnvi(GL_TEXTURE_ENV, src[0], static_cast<GLint>(Source(a)));
    glTexEnvi(GL_TEXTURE_ENV, src[1], static_cast<GLint>(Source(b)));
    glTexEnvi(GL_TEXTURE_ENV, src[2], static_cast<GLint>(Source(c)));
  };
  GLenum mode = GL_MODULATE;
  switch (op) {
    // GL_REPLACE reads only the first source; the other two are filled with the same argument so
    // that no source is left over from an earlier mode.
    case kOpSelectArg1: mode = GL_REPLACE; sources(arg1, arg1, arg1); break;
    case kOpSelectArg2: mode = GL_REPLACE; sources(arg2, arg2, arg2); break;
    case kOpAdd: mode = GL_ADD; sources(arg1, arg2, arg2); break;
    case kOpAddSigned: mode = GL_ADD_SIGNED; sources(arg1, arg2, arg2); break;
    case kOpSubtract: mode = GL_SUBTRACT; sources(arg1, arg2, arg2); break;
    case kOpBlendTextureAlpha:
      // GL_INTERPOLATE computes first * third + second * (1 - third). With texture alpha as the
      // third source, an alpha of 0.25 gives a quarter of arg1 and three quarters of arg2.
      mode = GL_INTERPOLATE;
      sources(arg1, arg2, kArgTexture);
      glTexEnvi(GL_TEXTURE_ENV, operand[2], GL_SRC_ALPHA);
      break;
    // Direct3D's lerp weight is arg0, so it goes into OpenGL's third slot: arg0 * arg1 + (1 -
    // arg0) * arg2.
    case kOpLerp: mode = GL_INTERPOLATE; sources(arg1, arg2, arg0); break;
    default: mode = GL_MODULATE; sources(arg1, arg2, arg2); break;
  }
  glTexEnvi(GL_TEXTURE_ENV, combine, static_cast<GLint>(mode));
}

GLenum PrimitiveMode(Primitive primitive) {
  switch (primitive) {
    case Primitive::TriangleStrip: return GL_TRIANGLE_STRIP;
    case Primitive::LineStrip: return GL_LINE_STRIP;
    case Primitive::LineList: return GL_LINES;
    default: return GL_TRIANGLES;
  }
}

// Turns a primitive count, as Direct3D passes it, into the vertex count OpenGL wants: two
// triangles take 4 vertices as a strip and 6 as a list. Strips have a fixed overhead of two
// vertices for triangles and one for lines.
uint32_t VertexCount(Primitive primitive, uint32_t primitives) {
  switch (primitive) {
    case Primitive::TriangleStrip: return primitives + 2;
    case Primitive::LineStrip: return primitives + 1;
    case Primitive::LineList: return primitives * 2;
    default: return primitives * 3;
  }
}

}  // namespace

// Puts the device into its default state: fills the whole state table, then pushes every entry
// through SetRenderState so that OpenGL and the table agree. It also sets the OpenGL state that no
// render state controls. The context must be current.
void Device::ApplyStates() {
  using RS = RenderState;
  auto& s = m_states;
  s.fill(0);
  s[size_t(RS::ZEnable)] = 1;
  s[size_t(RS::ZWriteEnable)] = 1;
  s[size_t(RS::AlphaFunc)] = kCmpAlways;
  s[size_t(RS::SrcBlend)] = kBlendOne;
  s[size_t(RS::DestBlend)] = kBlendZero;
  s[size_t(RS::BlendOp)] = kBlendOpAdd;
  s[size_t(RS::CullMode)] = kCullCCW;
  s[size_t(RS::ShadeMode)] = kShadeGouraud;
  s[size_t(RS::FillMode)] = kFillSolid;
  s[size_t(RS::Lighting)] = 1;
  s[size_t(RS::ColorVertex)] = 1;
  s[size_t(RS::LocalViewer)] = 1;
  s[size_t(RS::StencilFunc)] = kCmpAlways;
  s[size_t(RS::StencilMask)] = 0xFFFFFFFF;
  s[size_t(RS::StencilWriteMask)] = 0xFFFFFFFF;
  s[size_t(RS::StencilFail)] = kStencilKeep;
  s[size_t(RS::StencilZFail)] = kStencilKeep;
  s[size_t(RS::StencilPass)] = kStencilKeep;
  s[size_t(RS::ColorWriteEnable)] = 0xF;
  s[size_t(RS::TextureFactor)] = 0xFFFFFFFF;
  // Runs only after the table is complete, because paired states such as AlphaFunc and AlphaRef
  // send both values on each call and would otherwise send a stale partner.
  for (size_t i = 0; i < s.size(); ++i) SetRenderState(static_cast<RS>(i), s[i]);
  m_stage.fill(0);
  m_stage[size_t(StageState::ColorOp)] = kOpModulate;
  m_stage[size_t(StageState::ColorArg1)] = kArgTexture;
  m_stage[size_t(StageState::AlphaOp)] = kOpSelectArg1;
  m_stage[size_t(StageState::AlphaArg1)] = kArgTexture;
  m_combinerDirty = true;
  glEnable(GL_TEXTURE_2D);
  // RenderState has no depth function, so less-or-equal is set here once and SetRenderState leaves
  // it alone.
  glDepthFunc(GL_LEQUAL);
  // Rows of texture uploads are then taken as tightly packed, without OpenGL's default rounding up
  // to four bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glFrontFace(GL_CW);
  glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
  ApplyMaterial(World().material);
  glEnableClientState(GL_VERTEX_ARRAY);
}

// Records the value first, then translates it. The order matters for states that OpenGL takes in
// one call, such as SrcBlend with DestBlend or the three stencil operations: the case reads both
// the new value and its partners from the table.
void Device::SetRenderState(RenderState state, uint32_t value) {
  m_states[static_cast<size_t>(state)] = value;
  auto& s = m_states;
  using RS = RenderState;
  switch (state) {
    case RS::ZEnable: Enable(GL_DEPTH_TEST, value != 0); break;
    case RS::ZWriteEnable: glDepthMask(value != 0 ? GL_TRUE : GL_FALSE); break;
    case RS::AlphaTestEnable: Enable(GL_ALPHA_TEST, value != 0); break;
    case RS::AlphaFunc:
    case RS::AlphaRef:
      // Only the low byte counts, scaled to OpenGL's 0 to 1 range: a reference of 128 becomes
      // about 0.502.
      glAlphaFunc(Compare(s[size_t(RS::AlphaFunc)]), static_cast<float>(s[size_t(RS::AlphaRef)] & 0xFF) / 255.0f);
      break;
    case RS::AlphaBlendEnable: Enable(GL_BLEND, value != 0); break;
    case RS::SrcBlend:
    case RS::DestBlend:
      glBlendFunc(BlendFactor(s[size_t(RS::SrcBlend)]), BlendFactor(s[size_t(RS::DestBlend)]));
      break;
    case RS::BlendOp: glBlendEquation(Equation(value)); break;
    case RS::CullMode:
      // Both measure winding as the viewer sees it. Direct3D's front faces turn clockwise (the front face set
      // at reset), so culling counter-clockwise faces is culling the back.
      Enable(GL_CULL_FACE, value == kCullCCW || value == kCullCW);
      glCullFace(value == kCullCW ? GL_FRONT : GL_BACK);
      break;
    case RS::ShadeMode: glShadeModel(value == kShadeFlat ? GL_FLAT : GL_SMOOTH); break;
    case RS::FillMode: glPolygonMode(GL_FRONT_AND_BACK, value == kFillWireframe ? GL_LINE : GL_FILL); break;
    case RS::Lighting: Enable(GL_LIGHTING, value != 0); break;
    case RS::NormalizeNormals: Enable(GL_NORMALIZE, value != 0); break;
    case RS::Ambient: {
      // The colour is packed as A, R, G, B from the high byte down, so 0xFF804020 unpacks to about
      // 0.502, 0.251, 0.125 and alpha 1.
      const GLfloat ambient[4] = {float((value >> 16) & 0xFF) / 255.0f, float((value >> 8) & 0xFF) / 255.0f,
                                  float(value & 0xFF) / 255.0f, float(value >> 24) / 255.0f};
      glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
      break;
    }
    case RS::LocalViewer: glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, value != 0 ? 1 : 0); break;
    case RS::StencilEnable: Enable(GL_STENCIL_TEST, value != 0); break;
    case RS::StencilFunc:
    case RS::StencilRef:
    case RS::StencilMask:
      glStencilFunc(Compare(s[size_t(RS::StencilFunc)]), static_cast<GLint>(s[size_t(RS::StencilRef)]),
                    s[size_t(RS::StencilMask)]);
      break;
    case RS::StencilWriteMask: glStencilMask(value); break;
    case RS::StencilFail:
    case RS::StencilZFail:
    case RS::StencilPass:
      glStencilOp(StencilOperation(s[size_t(RS::StencilFail)]), StencilOperation(s[size_t(RS::StencilZFail)]),
                  StencilOperation(s[size_t(RS::StencilPass)]));
      break;
    case RS::ScissorTestEnable: Enable(GL_SCISSOR_TEST, value != 0); break;
    case RS::ClipPlaneEnable:
      // The value is a bit mask with one bit per plane: 5 enables planes 0 and 2 and disables the
      // other four.
      for (size_t i = 0; i < kClipPlanes; ++i) Enable(GLenum(GL_CLIP_PLANE0 + i), (value >> i) & 1u);
      break;
    case RS::ColorWriteEnable:
      // Direct3D's bits: 1 red, 2 green, 4 blue, 8 alpha.
      glColorMask((value & 1u) != 0, (value & 2u) != 0, (value & 4u) != 0, (value & 8u) != 0);
      break;
    // The factor is the combiner's constant colour, so it is sent by ApplyCombiner at the next
    // draw.
    case RS::TextureFactor: m_combinerDirty = true; break;
    default: break;  // read when drawing
  }
}

// Rebuilds the modelview matrix from the stored transforms. Each method that loads the view alone
// to send lights or planes must end with this call, or the next draw would lose its world matrix.
void Device::ApplyModelView() {
  glMatrixMode(GL_MODELVIEW);
  // Row vectors times world then view are OpenGL's view-times-world on the same sixteen floats.
  glLoadMatrixf(m_transforms[size_t(TransformSlot::View)].data());
  glMultMatrixf(m_transforms[size_t(TransformSlot::World)].data());
}

void Device::SetTransform(TransformSlot slot, const Matrix& matrix) {
  m_transforms[static_cast<size_t>(slot)] = matrix;
  switch (slot) {
    case TransformSlot::Projection:
      glMatrixMode(GL_PROJECTION);
      glLoadMatrixf(matrix.data());
      glMatrixMode(GL_MODELVIEW);
      break;
    case TransformSlot::Texture0:
      glMatrixMode(GL_TEXTURE);
      glLoadMatrixf(matrix.data());
      glMatrixMode(GL_MODELVIEW);
      break;
    case TransformSlot::View: {
      glMatrixMode(GL_MODELVIEW);
      // The view is loaded without the world matrix while lights and planes are sent again, since
      // OpenGL stores them already transformed to eye space and does not follow later matrix
      // changes.
      glLoadMatrixf(matrix.data());
      WorldSpace& world = World();
      for (uint32_t i = 0; i < kLights; ++i) {
        if (world.lightSet[i]) ApplyLight(i, world.lights[i]);
      }
      for (uint32_t i = 0; i < kClipPlanes; ++i) glClipPlane(GL_CLIP_PLANE0 + i, world.planes[i].data());
      ApplyModelView();
      break;
    }
    default: ApplyModelView(); break;
  }
}

// Coordinate generation and the texture matrix take effect at once; operations and arguments only
// mark the combiner dirty, so several changes before a draw cost one rebuild.
void Device::SetTextureStageState(StageState state, uint32_t value) {
  m_stage[static_cast<size_t>(state)] = value;
  if (state == StageState::TexCoordIndex) {
    const bool sphere = (value & kTexCoordSphereMap) != 0;
    if (sphere) {
      glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
      glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    }
    Enable(GL_TEXTURE_GEN_S, sphere);
    Enable(GL_TEXTURE_GEN_T, sphere);
  } else if (state == StageState::TransformCount) {
    static const Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glMatrixMode(GL_TEXTURE);
    // A count of zero turns the texture transform off by loading the identity. The Texture0 matrix
    // stays stored, so a later nonzero count brings it back.
    glLoadMatrixf(value != 0 ? m_transforms[size_t(TransformSlot::Texture0)].data() : kIdentity.data());
    glMatrixMode(GL_MODELVIEW);
  } else {
    m_combinerDirty = true;
  }
}

// Called from BindArrays before each draw and returns at once when nothing changed. Colour and
// alpha are separate groups in OpenGL, so each gets its own operation and arguments.
void Device::ApplyCombiner() {
  if (!m_combinerDirty) return;
  m_combinerDirty = false;
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  const uint32_t factor = m_states[size_t(RenderState::TextureFactor)];
  const GLfloat colour[4] = {float((factor >> 16) & 0xFF) / 255.0f, float((factor >> 8) & 0xFF) / 255.0f,
                             float(factor & 0xFF) / 255.0f, float(factor >> 24) / 255.0f};
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
  auto at = [&](StageState s) { return m_stage[static_cast<size_t>(s)]; };
  ApplyCombine(false, at(StageState::ColorOp), at(StageState::ColorArg1), at(StageState::ColorArg2),
               at(StageState::ColorArg0));
  ApplyCombine(true, at(StageState::AlphaOp), at(StageState::AlphaArg1), at(StageState::AlphaArg2),
               at(StageState::AlphaArg0));
}

// OpenGL keeps these settings in the bound texture object, not in the stage. SetTexture must come
// first, the settings stay with that texture, and without a texture the call does nothing.
void Device::SetSamplerFilter(Filter min, Filter mag, Filter mip) {
  if (m_texture == nullptr) return;
  GLenum minFilter = min == Filter::Point ? GL_NEAREST : GL_LINEAR;
  // Mipmap filters are used only for textures flagged for automatic mipmaps. A mipmap filter on a
  // texture lacking its smaller levels makes it incomplete, and OpenGL would then not sample its
  // picture.
  if (mip != Filter::None && m_texture->m_autoMipmap) {
    minFilter = min == Filter::Point ? (mip == Filter::Point ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_LINEAR)
                                     : (mip == Filter::Point ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag == Filter::Point ? GL_NEAREST : GL_LINEAR);
}

void Device::SetSamplerAddress(Address u, Address v) {
  if (m_texture == nullptr) return;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, u == Address::Clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, v == Address::Clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
}

// Keeps a plain pointer without taking ownership, so the texture must live until another one or
// null is set. Null binds name 0, meaning no texture.
void Device::SetTexture(Texture* texture) {
  m_texture = texture;
  glBindTexture(GL_TEXTURE_2D, texture != nullptr ? texture->m_name : 0);
}

void Device::SetPixelShader(PixelShader* shader) {
  m_shader = shader;
  glUseProgram(shader != nullptr ? shader->m_program : 0);
}

// Only stores the values; they reach the shader at the next draw. Registers past the sixth are
// dropped: index 5 with count 2 writes floats 20 to 23 and ignores the second register.
void Device::SetPixelShaderConstant(uint32_t index, const float* values, uint32_t count) {
  auto& constants = World().constants;
  for (uint32_t i = 0; i < count * 4 && (index * 4 + i) < constants.size(); ++i) constants[index * 4 + i] = values[i];
}

void Device::SetMaterial(const Material& material) {
  // Stored as well as sent, because drawing with vertex colours overwrites the ambient and diffuse
  // parts in OpenGL and BindArrays needs the original to restore them.
  World().material = material;
  ApplyMaterial(material);
}

// Describes a light without turning it on; LightEnable does that separately. The view is loaded
// alone for ApplyLight and the full modelview put back afterwards. Indices from 8 up are ignored.
void Device::SetLight(uint32_t index, const Light& light) {
  if (index >= kLights) return;
  World().lights[index] = light;
  World().lightSet[index] = true;
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(m_transforms[size_t(TransformSlot::View)].data());
  ApplyLight(index, light);
  ApplyModelView();
}

void Device::LightEnable(uint32_t index, bool on) {
  if (index < kLights) Enable(GL_LIGHT0 + index, on);
}

// The plane is four coefficients in world space. It clips only once its bit is set in the
// ClipPlaneEnable state.
void Device::SetClipPlane(uint32_t index, const float* plane) {
  if (index >= kClipPlanes) return;
  auto& stored = World().planes[index];
  for (size_t i = 0; i < 4; ++i) stored[i] = plane[i];
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(m_transforms[size_t(TransformSlot::View)].data());
  glClipPlane(GL_CLIP_PLANE0 + index, stored.data());
  ApplyModelView();
}

// Stores the viewport in top-left coordinates, which Clear uses again. The flip depends on the
// height of the current target: on a 600-row target, y 10 with height 100 becomes a lower edge of
// 490.
void Device::SetViewport(const Viewport& viewport) {
  m_viewport = viewport;
  const int32_t height = m_target != nullptr ? m_target->Height() : viewport.height;
  // Direct3D counts rows from the top, the target from the bottom.
  glViewport(viewport.x, height - viewport.y - viewport.height, viewport.width, viewport.height);
  glDepthRange(viewport.minZ, viewport.maxZ);
}

void Device::SetScissorRect(const Rect& rect) {
  m_scissor = rect;
  const int32_t height = m_target != nullptr ? m_target->Height() : 0;
  // An inverted rectangle becomes an empty one, since OpenGL rejects negative sizes and would keep
  // the previous rectangle. On a 600-row target, top 10 and bottom 110 give a lower edge of 490
  // and a height of 100.
  glScissor(rect.left, height - rect.bottom, std::max(0, rect.right - rect.left), std::max(0, rect.bottom - rect.top));
}

void Device::Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil) {
  // Direct3D clears the viewport, whatever the scissor and write masks say.
  GLboolean masks[4];
  // The colour mask and scissor switch are read back from OpenGL, while the depth and stencil
  // masks are restored from the state table below.
  glGetBooleanv(GL_COLOR_WRITEMASK, masks);
  const bool scissor = glIsEnabled(GL_SCISSOR_TEST);
  const int32_t height = m_target != nullptr ? m_target->Height() : m_viewport.height;
  // glClear ignores the viewport but obeys the scissor and the write masks. So the viewport is set
  // as the scissor rectangle and all masks are opened before clearing.
  glEnable(GL_SCISSOR_TEST);
  glScissor(m_viewport.x, height - m_viewport.y - m_viewport.height, m_viewport.width, m_viewport.height);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFFFFFFFF);
  GLbitfield bits = 0;
  if (flags & 1u) {
    glClearColor(float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                 float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & 2u) {
    glClearDepth(depth);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & 4u) {
    glClearStencil(static_cast<GLint>(stencil));
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  glClear(bits);
  glColorMask(masks[0], masks[1], masks[2], masks[3]);
  glDepthMask(m_states[size_t(RenderState::ZWriteEnable)] != 0 ? GL_TRUE : GL_FALSE);
  glStencilMask(m_states[size_t(RenderState::StencilWriteMask)]);
  if (!scissor) glDisable(GL_SCISSOR_TEST);
  // Needed even when the scissor test is off, because the rectangle was overwritten above and
  // would be wrong once the test is enabled.
  SetScissorRect(m_scissor);
}

// The buffer is not copied or owned; it must stay alive while bound, since draws read its memory
// directly. There are three slots, and higher numbers are ignored.
void Device::SetStreamSource(uint32_t stream, const Buffer* buffer, uint32_t stride) {
  if (stream >= m_streams.size()) return;
  m_streams[stream] = buffer;
  m_strides[stream] = stride;
}

void Device::SetIndices(const Buffer* indices) { m_indices = indices; }
void Device::SetVertexLayout(const VertexLayout& layout) { m_layout = layout; }

// Points the fixed-function arrays at the streams of the layout; false when stream 0 is missing.
void Device::BindArrays(uint32_t firstVertex) {
  const Buffer* base = m_streams[0];
  const uint32_t stride = m_strides[0];
  // The first vertex is added to the pointer here, so DrawPrimitive draws from index 0. The
  // separate streams below are shifted by the same number of vertices, each with its own stride.
  const uint8_t* data = base != nullptr ? base->Data() + size_t(firstVertex) * stride : nullptr;
  glVertexPointer(3, GL_FLOAT, static_cast<GLsizei>(stride), data);
  bool normals = false;
  const uint8_t* colours = nullptr;
  uint32_t colourStride = 0;
  const uint8_t* coords = nullptr;
  uint32_t coordStride = 0;
  switch (m_layout.stream0) {
    case VertexLayout::PositionNormal: normals = true; break;
    case VertexLayout::PositionColorTex:
      // Position takes three floats, 12 bytes; the four colour bytes follow at 12 and the texture
      // coordinates at 16.
      colours = data + 12, colourStride = stride, coords = data + 16, coordStride = stride;
      break;
    case VertexLayout::PositionColor: colours = data + 12, colourStride = stride; break;
    case VertexLayout::PositionTex: coords = data + 12, coordStride = stride; break;
    default: break;
  }
  if (normals) glNormalPointer(GL_FLOAT, static_cast<GLsizei>(stride), data + 12);
  normals ? glEnableClientState(GL_NORMAL_ARRAY) : glDisableClientState(GL_NORMAL_ARRAY);
  int texComponents = 2;
  // A separate stream replaces whatever stream 0 supplied. Index 0 and below mean no separate
  // stream, as slot 0 holds the positions.
  if (m_layout.colourStream > 0 && m_streams[size_t(m_layout.colourStream)] != nullptr) {
    colourStride = m_strides[size_t(m_layout.colourStream)];
    colours = m_streams[size_t(m_layout.colourStream)]->Data() + size_t(firstVertex) * colourStride;
  }
  if (m_layout.texStream > 0 && m_streams[size_t(m_layout.texStream)] != nullptr) {
    coordStride = m_strides[size_t(m_layout.texStream)];
    coords = m_streams[size_t(m_layout.texStream)]->Data() + size_t(firstVertex) * coordStride;
    texComponents = m_layout.texComponents;
  }
  const bool lit = m_states[size_t(RenderState::Lighting)] != 0;
  if (colours != nullptr) {
    // GL_BGRA as the size makes OpenGL read the bytes in Direct3D's B, G, R, A order without
    // converting the buffer.
    glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(colourStride), colours);
    glEnableClientState(GL_COLOR_ARRAY);
  } else {
    glDisableClientState(GL_COLOR_ARRAY);
    glColor4f(1, 1, 1, 1);  // Direct3D's unlit vertex without colour is white
  }
  const bool colourMaterial = lit && colours != nullptr && m_states[size_t(RenderState::ColorVertex)] != 0;
  if (colourMaterial) {
    // The tracked parameters are chosen before tracking is enabled, because enabling it copies the
    // current colour into them immediately.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
  } else if (glIsEnabled(GL_COLOR_MATERIAL)) {
    glDisable(GL_COLOR_MATERIAL);
    // Tracking leaves the last vertex colour in the material, so the stored material is sent again
    // when tracking ends.
    ApplyMaterial(World().material);
  }
  if (coords != nullptr) {
    glTexCoordPointer(texComponents, GL_FLOAT, static_cast<GLsizei>(coordStride), coords);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  } else {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  ApplyCombiner();
  // glUniform4fv writes to the program in use, which SetPixelShader has made current. A negative
  // location means there is no constant block to fill.
  if (m_shader != nullptr && m_shader->m_constants >= 0) glUniform4fv(m_shader->m_constants, 6, World().constants.data());
}

void Device::DrawIndexedPrimitive(Primitive primitive, uint32_t vertexCount, uint32_t startIndex,
                                  uint32_t primitives) {
  // A vertex count of zero must stop here, since the highest index passed below is vertexCount - 1
  // and would wrap round.
  if (m_indices == nullptr || m_streams[0] == nullptr || vertexCount == 0) return;
  const uint64_t count = VertexCount(primitive, primitives);
  // Draws that would read past the buffers are refused rather than read out of bounds.
  if ((uint64_t{startIndex} + count) * 2 > m_indices->Size()) return;
  if (uint64_t{vertexCount} * m_strides[0] > m_streams[0]->Size()) return;
  BindArrays(0);
  glDrawRangeElements(PrimitiveMode(primitive), 0, vertexCount - 1, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
                      m_indices->Data() + size_t(startIndex) * 2);
}

void Device::DrawPrimitive(Primitive primitive, uint32_t startVertex, uint32_t primitives) {
  if (m_streams[0] == nullptr) return;
  const uint64_t count = VertexCount(primitive, primitives);
  if ((uint64_t{startVertex} + count) * m_strides[0] > m_streams[0]->Size()) return;
  BindArrays(startVertex);
  glDrawArrays(PrimitiveMode(primitive), 0, static_cast<GLsizei>(count));
}

// Copies the caller's vertices into a temporary buffer and draws it as stream 0 through
// DrawPrimitive. The caller must supply the vertex count times stride in bytes: two strip
// triangles at stride 24 need 96.
void Device::DrawPrimitiveUP(Primitive primitive, uint32_t primitives, const void* vertices, uint32_t stride) {
  const uint32_t count = VertexCount(primitive, primitives);
  Buffer scratch(size_t(count) * stride);
  std::copy_n(static_cast<const uint8_t*>(vertices), scratch.Size(), scratch.Lock());
  const Buffer* saved = m_streams[0];
  const uint32_t savedStride = m_strides[0];
  SetStreamSource(0, &scratch, stride);
  DrawPrimitive(primitive, 0, primitives);
  // The previous stream must be put back before scratch is destroyed, or slot 0 would point at a
  // dead buffer. OpenGL has read the client memory by the time the draw call returns.
  SetStreamSource(0, saved, savedStride);
}

}  // namespace platform::d3d9
