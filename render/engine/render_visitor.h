// JEX_RenderFGLVisitor: applies one container's state and draws its drawable through the back-end, with caches.
#pragma once

#include <cstdint>
#include <memory>

#include "scene/visitor.h"

class JEX_Base;
class JEX_Color;
class JEX_IGraphics;
class JEX_RenderEngine;
class JEX_Viewport;

// Not a tree walker: the render engine visits each container on its own while it draws the item pools.
class JEX_RenderFGLVisitor final : public JEX_IVisitor {
 public:
  // Pass flag values.
  static constexpr int32_t kPassTransparent = 0;
  static constexpr int32_t kPassOpaque = 1;

  JEX_RenderFGLVisitor(JEX_IGraphics& graphics, JEX_RenderEngine& engine);
  ~JEX_RenderFGLVisitor() override;

  // Before each scene and camera: every cache back to its sentinel, so the next container applies everything.
  void ResetState();
  // After a screen image or DVE container bound another texture.
  void ForgetTexture();

  void SetViewport(JEX_Viewport* viewport) { m_viewport = viewport; }
  void SetAlpha(float alpha) { m_alpha = alpha; }
  void SetPass(int32_t pass) { m_pass = pass; }

  void VisitScene(std::shared_ptr<JEX_Scene> scene) override;
  void VisitContainer(std::shared_ptr<JEX_Container> container) override;
  void VisitImage(std::shared_ptr<JEX_Image> image) override;
  void VisitGeometry(std::shared_ptr<JEX_GeometryFGL> geometry) override;
  void VisitParticle(std::shared_ptr<JEX_Particle> particle) override;
  void VisitColor(std::shared_ptr<JEX_ColorF> colour) override;
  void VisitMaterial(std::shared_ptr<JEX_MaterialF> material) override;
  void VisitExpert(std::shared_ptr<JEX_Expert> expert) override;
  void VisitInfiniteLight(std::shared_ptr<JEX_InfiniteLightF> light) override;
  void VisitLocalLight(std::shared_ptr<JEX_LocalLightF> light) override;
  void VisitSpotLight(std::shared_ptr<JEX_SpotLightF> light) override;
  void VisitTexture(std::shared_ptr<JEX_TextureF> texture) override;
  void VisitWindowMask(std::shared_ptr<JEX_WindowMask_F> mask) override;
  void VisitClipper(std::shared_ptr<JEX_Clipper_F> clipper) override;
  void VisitCharNode(std::shared_ptr<JEX_CharNode> node) override;

 private:
  // The translation of the linked container's render item, when it has one.
  bool ItemTranslation(const std::shared_ptr<JEX_Container>& link, float out[3]) const;

  JEX_IGraphics& m_graphics;
  JEX_RenderEngine& m_engine;
  // Sentinels no scene node refers to: they make the caches differ from every real link after a reset.
  std::shared_ptr<JEX_TextureF> m_textureSentinel;
  std::shared_ptr<JEX_Image> m_imageSentinel;
  std::shared_ptr<JEX_ColorF> m_colourSentinel;
  std::shared_ptr<JEX_Expert> m_expertSentinel;
  std::shared_ptr<JEX_WindowMask_F> m_maskSentinel;
  std::shared_ptr<JEX_Base> m_lastTexture;
  std::shared_ptr<JEX_Base> m_lastImage;
  std::shared_ptr<JEX_Base> m_lastColour;
  std::shared_ptr<JEX_Base> m_lastExpert;
  std::shared_ptr<JEX_Base> m_lastMask;
  std::shared_ptr<JEX_Container> m_container;
  JEX_Viewport* m_viewport = nullptr;
  float m_alpha = 1.0f;
  float m_colourAlpha = 1.0f;
  int32_t m_pass = kPassOpaque;
  uint8_t m_stencilReference = 0;
};

// Hands a character node's glyph object to the visitor; shared by the render, upload and release visitors.
void ForwardCharNodeVisit(JEX_IVisitor& visitor, const std::shared_ptr<JEX_CharNode>& node);
