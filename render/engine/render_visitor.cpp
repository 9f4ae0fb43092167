// JEX_RenderFGLVisitor: the per-container state (colour, texture, expert, window mask, stencil, clip planes) and
// the drawables, lights and clip planes of a scene, through the graphics back-end.
#include "render/engine/render_visitor.h"

#include <cmath>

#include "render/api/graphics.h"
#include "render/api/render_host.h"
#include "render/api/viewport.h"
#include "render/engine/particle_system.h"
#include "render/engine/render_engine.h"
#include "scene/clipper.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/expert.h"
#include "scene/functions.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/mask.h"
#include "scene/material.h"
#include "scene/scene.h"
#include "scene/texture.h"
#include "scene/transformation.h"
#include "text/char_node.h"

// Turns one container at a time into back-end calls: colour, texture, expert, window mask, stencil
// and clip planes first, then the drawable, which is drawn under that state. The last colour,
// texture, expert and mask are remembered, so a container that shares them with the one before
// causes fewer state changes. Alpha, pass and viewport are set from outside and stay in force
// until changed. ResetState must come before VisitScene, SetAlpha and SetPass, since it overwrites
// what they store. Lights and clippers are separate visits that send world-space values and do not
// use the caches.
JEX_RenderFGLVisitor::JEX_RenderFGLVisitor(JEX_IGraphics& graphics, JEX_RenderEngine& engine)
    : m_graphics(graphics),
      m_engine(engine),
      m_textureSentinel(std::make_shared<JEX_TextureF>()),
      m_imageSentinel(std::make_shared<JEX_Image>()),
      m_colourSentinel(std::make_shared<JEX_ColorF>()),
      m_expertSentinel(std::make_shared<JEX_Expert>()),
      m_maskSentinel(std::make_shared<JEX_WindowMask_F>()) {}

JEX_RenderFGLVisitor::~JEX_RenderFGLVisitor() = default;

void JEX_RenderFGLVisitor::ResetState() {
  m_lastTexture = m_textureSentinel;
  m_lastImage = m_imageSentinel;
  m_lastColour = m_colourSentinel;
  m_lastExpert = m_expertSentinel;
  m_lastMask = m_maskSentinel;
  m_alpha = 1.0f;
  m_colourAlpha = 1.0f;
  m_container.reset();
  m_stencilReference = 0;
  m_graphics.SetLightModelTwoSide(0.0f);
  m_graphics.SetDepthMask(0);
  m_graphics.SetFrontFace(kRsCCW);
  m_graphics.SetShadeModel(kRsSmooth);
  m_pass = kPassOpaque;
}

void JEX_RenderFGLVisitor::ForgetTexture() { m_lastTexture = m_textureSentinel; }

void JEX_RenderFGLVisitor::VisitScene(std::shared_ptr<JEX_Scene> scene) {
  // The scene's value is what containers with mask value 2 are compared against in VisitContainer.
  // Without a scene or a function the reference is 0.
  m_stencilReference = scene && scene->GetMaskInvertFunc() ? scene->GetMaskInvertFunc()->GetValue() : 0;
}

void JEX_RenderFGLVisitor::VisitContainer(std::shared_ptr<JEX_Container> container) {
  m_container = container;
  // The container is stored before this exit, but no state is sent and no cache changes, so the
  // caches still match the back-end for the next container.
  if (!container || m_alpha == 0.0f) return;
  // 1. Colour or material; an invisible one hides the container with its drawable.
  const std::shared_ptr<JEX_Color>& colour = container->GetColorOrMaterial();
  if (colour) {
    if (colour->GetAlpha() == 0.0f) return;
    // The alpha is part of the cache key because it is sent together with the colour: the same
    // colour at alpha 0.5 after 1.0 must be sent again. On a hit only the lighting switch is set,
    // on for Direct3D or a material and off for a plain colour.
    if (colour == m_lastColour && m_colourAlpha == m_alpha) {
      const bool material = colour->GetType() == JEX_TokenType::MATERIAL_F;
      m_graphics.SetLighting(m_graphics.IsDirect3D(0) != 0 || material ? 1 : 0);
    } else {
      colour->Accept(*this);
      m_lastColour = colour;
      m_colourAlpha = m_alpha;
    }
  } else {
    m_graphics.SetUnlitColor(1.0f, 1.0f, 1.0f, m_alpha);
    // An empty cache differs from any real colour, so the next container that has one applies it
    // in full.
    m_lastColour.reset();
    m_colourAlpha = m_alpha;
  }
  // 2. First texture.
  std::shared_ptr<JEX_TextureF> texture = container->GetTexture(0);
  if (texture != m_lastTexture) {
    if (texture) {
      texture->Accept(*this);
    } else {
      m_graphics.SetTexturing(0);
      m_graphics.SetAlphaTest(0);
    }
    // This is stored after the Accept call, as VisitTexture itself returns early when the texture
    // equals the cached one; storing it first would suppress the change.
    m_lastTexture = texture;
  }
  // 3. Expert.
  const std::shared_ptr<JEX_Expert>& expert = container->GetExpert();
  if (expert != m_lastExpert) {
    if (expert) {
      expert->Accept(*this);
    } else {
      m_graphics.ResetDefaultState();
    }
    m_lastExpert = expert;
  }
  // 4. Window mask.
  const std::shared_ptr<JEX_WindowMask_F>& mask = container->GetWindowMask();
  if (mask != m_lastMask) {
    if (mask) {
      mask->Accept(*this);
    } else {
      m_graphics.SetScissorTest(0);
    }
    m_lastMask = mask;
  }
  // 5. Stencil.
  const std::shared_ptr<JEX_MaskFunc>& maskFunc = container->GetMaskFunc();
  const uint8_t maskValue = maskFunc ? maskFunc->GetValue() : 0;
  const uint8_t mode = maskFunc ? maskFunc->GetMode() : 0;
  // With mask value 1 the test passes everywhere, and both the write mask and the reference are
  // the mode bits. With value 2 drawing is limited to pixels whose stencil bits under the mode
  // equal the scene's reference. Any other value lets every pixel pass.
  if (maskValue == 1) {
    m_graphics.SetStencilMask(mode);
    m_graphics.SetStencilFunc(kRsAlways, mode, mode);
  } else if (maskValue == 2) {
    m_graphics.SetStencilFunc(kRsEqual, m_stencilReference, mode);
  } else {
    m_graphics.SetStencilFunc(kRsAlways, 255, 255);
  }
  // 6. Clip planes.
  if (const auto& clip = container->GetClipperValueFunc(); clip && clip->GetValue() != 0) {
    // Each of the six low bits switches one plane: a value of 5 enables planes 0 and 2 and
    // disables 1, 3, 4 and 5.
    for (int32_t i = 0; i < 6; ++i) m_graphics.EnableClipPlane(i, (clip->GetValue() >> i) & 1);
  }
  // 7. Drawable.
  if (const auto& drawable = container->GetDrawable()) drawable->Accept(*this);
}

void JEX_RenderFGLVisitor::VisitImage(std::shared_ptr<JEX_Image> image) {
  if (!image) return;
  if (image->GetInputIndex() >= 0) {
    // Fed by a video input: the media item named in the viewport's slot supplies the picture.
    std::shared_ptr<JEX_Image> frame;
    // An input index beyond the viewport's slots, or no viewport at all, leaves the frame empty,
    // and texture 0 is bound below instead of reading outside the array.
    if (m_viewport && image->GetInputIndex() < static_cast<int32_t>(kViewportVideoSlotCount)) {
      frame = m_engine.MediaItemImage(m_viewport->videoSources[image->GetInputIndex()]);
    }
    if (frame) {
      m_graphics.BindNodeTexture(frame);
    } else {
      m_graphics.BindTexture(0);
    }
    return;
  }
  if (m_graphics.IsDirect3D(0) != 0) {
    m_graphics.BindNodeTexture(image);
  } else {
    if (image == m_lastImage) return;
    m_graphics.BindNodeTexture(image);
    m_lastImage = image;
  }
  const int32_t code = image->GetTypeCode();
  // Only these two formats turn the alpha test on; an image of another type turns it off again.
  m_graphics.SetAlphaTest(code == kImageAlpha8 || code == kImageBGRA8888 ? 1 : 0);
}

void JEX_RenderFGLVisitor::VisitGeometry(std::shared_ptr<JEX_GeometryFGL> geometry) {
  m_graphics.DrawGeometry(std::move(geometry), m_alpha, m_container, m_pass);
}

void JEX_RenderFGLVisitor::VisitParticle(std::shared_ptr<JEX_Particle> particle) {
  DrawParticles(particle, m_graphics, m_alpha);
  // Back to the sentinel, so the next container sends its colour again instead of relying on the
  // colour state left after the particles are drawn.
  m_lastColour = m_colourSentinel;
}

void JEX_RenderFGLVisitor::VisitColor(std::shared_ptr<JEX_ColorF> colour) {
  m_graphics.SetColor(std::move(colour), m_alpha);
}

void JEX_RenderFGLVisitor::VisitMaterial(std::shared_ptr<JEX_MaterialF> material) {
  m_graphics.SetMaterial(std::move(material), m_alpha);
}

void JEX_RenderFGLVisitor::VisitExpert(std::shared_ptr<JEX_Expert> expert) {
  m_graphics.SetGeometryState(std::move(expert));
}

void JEX_RenderFGLVisitor::VisitTexture(std::shared_ptr<JEX_TextureF> texture) {
  if (!texture || texture == m_lastTexture) return;
  m_graphics.SetTexturing(1);
  // The image is bound before the stage settings and the matrix are sent, so both follow the
  // binding of the texture they belong to.
  if (std::shared_ptr<JEX_Image> image = texture->GetCurrentImage()) image->Accept(*this);
  m_graphics.SetTextureStage(texture);
  if (const JEX_Matrix4* matrix = texture->GetTextureMatrix()) m_graphics.LoadTextureMatrix(matrix, 0);
  m_lastTexture = texture;
}

void JEX_RenderFGLVisitor::VisitWindowMask(std::shared_ptr<JEX_WindowMask_F> mask) {
  if (!mask || !m_viewport) return;
  const float w = m_viewport->width.Get();
  const float h = m_viewport->height.Get();
  // A viewport without area shows nothing; no rectangle can be placed in it.
  if (w <= 0.0f || h <= 0.0f) return;
  float fw, fh;
  // Mask percentages refer to a 16 by 9 frame, and fw by fh is the largest centred part of it with
  // the viewport's shape. A 1440 x 1080 viewport gives 12 by 9; a 2000 x 1000 one gives 16 by 8.
  if (w / 16.0f > h / 9.0f) {
    fw = 16.0f;
    fh = h * 16.0f / w;
  } else {
    fw = w * 9.0f / h;
    fh = 9.0f;
  }
  // Converts from percent of the full frame to percent of the visible part. With fw = 12, a left
  // edge of 25 is 4 units, less the 2 cut off at the side leaves 2, which is about 16.7 percent of
  // 12. Edges in the cut-off part come out negative or above 100.
  const float left = (mask->GetLeft() * 16.0f / 100.0f - (16.0f - fw) * 0.5f) / fw * 100.0f;
  const float top = (mask->GetTop() * 9.0f / 100.0f - (9.0f - fh) * 0.5f) / fh * 100.0f;
  const float width = mask->GetWidth() * 16.0f / fw;
  const float height = mask->GetHeight() * 9.0f / fh;
  // The mask measures from the top, while the rectangle is first placed from the bottom edge.
  const float bottom = 100.0f - top - height;
  int32_t vp[4] = {0, 0, 0, 0};
  m_graphics.GetViewport(vp);
  m_graphics.SetScissorTest(0);
  const int32_t x = static_cast<int32_t>(vp[2] * left / 100.0f + vp[0]);
  int32_t y = static_cast<int32_t>(vp[3] * bottom / 100.0f + vp[1]);
  const int32_t sw = static_cast<int32_t>(vp[2] * width / 100.0f);
  const int32_t sh = static_cast<int32_t>(height * vp[3] / 100.0f);
  if (mask->GetLink()) {
    m_graphics.GetViewport(vp);
    // Turns the bottom-based y into a top-based one. In a viewport 1080 high at y 0, a mask with
    // top 10 and height 20 has y near 756 and height 216, so y becomes about 108, which is 10
    // percent from the top.
    y = vp[3] - y - sh;
  }
  m_graphics.SetScissor(x, y, sw, sh);
  m_graphics.SetScissorTest(1);
}

void JEX_RenderFGLVisitor::VisitClipper(std::shared_ptr<JEX_Clipper_F> clipper) {
  if (!clipper) return;
  JEX_Vector3 position = clipper->GetPosition();
  JEX_Vector2 angles = clipper->GetAngles();
  // A linked container replaces both the position and the angles with those of its own
  // transformation. Its z rotation is not taken, as turning around the normal does not move the
  // plane.
  if (std::shared_ptr<JEX_Container> link = clipper->GetLink(); link && link->GetTransformation()) {
    position = link->GetTransformation()->GetTranslation();
    angles = {link->GetTransformation()->GetRotation().x, link->GetTransformation()->GetRotation().y};
  }
  JEX_Matrix4 m = JEX_Matrix4::Identity();
  m.Translate(position.x, position.y, position.z);
  m.RotateX(angles.x);
  m.RotateY(angles.y);
  const float* e = m.m;
  // Normal = row 0 x row 1; the plane passes through the translation row.
  float n[3] = {e[1] * e[6] - e[2] * e[5], e[2] * e[4] - e[0] * e[6], e[0] * e[5] - e[1] * e[4]};
  // Chosen so that the plane equation is zero at the clipper's position. Without rotation and at z
  // = 5 the normal is (0, 0, 1) and d is -5; flipped, they become (0, 0, -1) and 5, which keeps
  // the other side.
  float d = -(n[0] * e[12] + n[1] * e[13] + n[2] * e[14]);
  if (clipper->IsFlipped()) {
    for (float& c : n) c = -c;
    d = -d;
  }
  m_graphics.SetClipPlane(clipper->GetPlaneNumber(), n[0], n[1], n[2], d);
}

// On failure out is left untouched. The light visits depend on this: they preload the light's own
// position and ignore the result for link A. The link must have a render item, so the items have
// to be collected before lights are visited.
bool JEX_RenderFGLVisitor::ItemTranslation(const std::shared_ptr<JEX_Container>& link, float out[3]) const {
  if (!link) return false;
  const RenderItem* item = m_engine.FindRenderItem(link.get());
  if (!item || !item->worldMatrix) return false;
  out[0] = item->worldMatrix->m[12];
  out[1] = item->worldMatrix->m[13];
  out[2] = item->worldMatrix->m[14];
  return true;
}

namespace {
JEX_LightParams BaseParams(const JEX_LightF* part) {
  // Without a part or a colour, diffuse and specular keep the defaults of the parameter type; only
  // ambient is set here, to black.
  JEX_LightParams params;
  params.ambient = {0, 0, 0, 1};
  if (part && part->GetColor()) {
    const JEX_Vector3& rgb = part->GetColor()->GetRGB();
    params.diffuse = {rgb.x, rgb.y, rgb.z, 1.0f};
    params.specular = params.diffuse;
  }
  return params;
}
}  // namespace

void JEX_RenderFGLVisitor::VisitInfiniteLight(std::shared_ptr<JEX_InfiniteLightF> light) {
  if (!light || !light->IsEnabled()) return;
  JEX_LightParams params = BaseParams(light->GetLightF().get());
  params.kind = 1;
  float target[3];
  if (ItemTranslation(light->GetContainerLinkB(), target)) {
    float p[3] = {light->GetPosition().x, light->GetPosition().y, light->GetPosition().z};
    ItemTranslation(light->GetContainerLinkA(), p);
    // The vector points from the target to the light, and w = 0 marks it as a direction. A light
    // at (0, 10, 0) aimed at the origin gives (0, 10, 0, 0).
    params.position = {p[0] - target[0], p[1] - target[1], p[2] - target[2], 0.0f};
  } else {
    const JEX_Vector3& d = light->GetDirection();
    // The stored direction runs away from the light, so it is negated to match the vector above.
    params.position = {-d.x, -d.y, -d.z, 0.0f};
  }
  m_graphics.SetLighting(1);
  m_graphics.EnableLight(light->GetLightNumber(), 1);
  m_graphics.SetLight(light->GetLightNumber(), params);
}

void JEX_RenderFGLVisitor::VisitLocalLight(std::shared_ptr<JEX_LocalLightF> light) {
  if (!light || !light->IsEnabled()) return;
  JEX_LightParams params = BaseParams(light->GetLightF().get());
  params.kind = 0;
  float p[3] = {light->GetPosition().x, light->GetPosition().y, light->GetPosition().z};
  ItemTranslation(light->GetContainerLinkA(), p);
  // With w = 1 this is a point in space, unlike the direction an infinite light sends in the same
  // field.
  params.position = {p[0], p[1], p[2], 1.0f};
  m_graphics.SetLighting(1);
  m_graphics.EnableLight(light->GetLightNumber(), 1);
  m_graphics.SetLight(light->GetLightNumber(), params);
}

void JEX_RenderFGLVisitor::VisitSpotLight(std::shared_ptr<JEX_SpotLightF> light) {
  if (!light || !light->IsEnabled()) return;
  JEX_LightParams params = BaseParams(light->GetLightF().get());
  params.kind = 2;
  float p[3] = {light->GetPosition().x, light->GetPosition().y, light->GetPosition().z};
  ItemTranslation(light->GetContainerLinkA(), p);
  params.position = {p[0], p[1], p[2], 1.0f};
  float target[3];
  if (ItemTranslation(light->GetContainerLinkB(), target)) {
    // Runs from the light to the target, the opposite sense to VisitInfiniteLight, and is not
    // normalised here. The light's own direction below therefore needs no sign change.
    params.direction = {target[0] - p[0], target[1] - p[1], target[2] - p[2], 0.0f};
  } else {
    const JEX_Vector3& d = light->GetDirection();
    params.direction = {d.x, d.y, d.z, 0.0f};
  }
  params.cutOff = light->GetCutOff();
  params.exponent = light->GetFalloff();
  m_graphics.SetLighting(1);
  m_graphics.EnableLight(light->GetLightNumber(), 1);
  m_graphics.SetLight(light->GetLightNumber(), params);
}

