// JEX_UpdateLocalDataFGLVisitor: brings a scene's changed data to the back-end, computes world matrices and fills
// the render-item pools, once per scene and camera.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math_matrix.h"
#include "scene/transformation.h"
#include "scene/visitor.h"

class JEX_Camera;
class JEX_IGraphics;
class JEX_RenderEngine;
class JEX_RenderItemPool;
class JEX_Viewport;

class JEX_UpdateLocalDataFGLVisitor final : public JEX_IVisitor {
 public:
  JEX_UpdateLocalDataFGLVisitor(JEX_IGraphics& graphics, JEX_RenderEngine& engine, JEX_RenderItemPool& opaque,
                                JEX_RenderItemPool& transparent, JEX_RenderItemPool& mask);
  ~JEX_UpdateLocalDataFGLVisitor() override;

  // The viewport and its rectangle (bottom counted from the window's bottom edge).
  void SetViewport(JEX_Viewport* viewport, float width, float height, float left, float bottom);

  void VisitScene(std::shared_ptr<JEX_Scene> scene) override;
  // The container and its subtree, then its next siblings. Sibling chains are followed in a loop and depth is
  // kept on an explicit stack, so neither a long chain nor a deep tree uses thread stack.
  void VisitContainer(std::shared_ptr<JEX_Container> container) override;
  void VisitImage(std::shared_ptr<JEX_Image> image) override;
  void VisitGeometry(std::shared_ptr<JEX_GeometryFGL> geometry) override;
  void VisitParticle(std::shared_ptr<JEX_Particle> particle) override;
  void VisitTexture(std::shared_ptr<JEX_TextureF> texture) override;
  // The world matrix of the current container; a container whose expert names a mirror axis has that scale
  // component negated first.
  void VisitTransformation(std::shared_ptr<JEX_TransformationFGL> transformation) override;
  // Turns the current container towards the active camera (look_at_visit.cpp).
  void VisitLookAt(std::shared_ptr<JEX_LookAt> lookAt) override;
  void VisitCharNode(std::shared_ptr<JEX_CharNode> node) override;
  // A clip's audio level to the media engine (clip_visit.cpp).
  void VisitClip(std::shared_ptr<JEX_Clip> clip) override;
  // Text visits (text_visits.cpp): a live text is rebuilt and laid out when it changed, then every text has its
  // effects applied.
  void VisitText(std::shared_ptr<JEX_Text> text) override;
  void VisitTextContainer(std::shared_ptr<JEX_TextContainer> text) override;

  void AddRenderItem(const std::shared_ptr<JEX_Container>& container);

 private:
  // What a descent saves and restores.
  struct Frame {
    std::shared_ptr<JEX_Container> node;
    std::shared_ptr<JEX_Container> parent;
    std::shared_ptr<JEX_Container> groupKey;
    const JEX_Matrix4* parentWorld;
    bool parentWorldChanged;
    float alpha;
    float depthBias;
  };
  // Steps of one container before its children; true when its subtree is to be walked.
  bool UpdateOne(const std::shared_ptr<JEX_Container>& container);
  // The sibling-order step after a container and its subtree.
  void AfterSubtree();
  void Walk(const std::shared_ptr<JEX_Container>& start);
  // The coordinate fit of a texture that asks for one: the texture is scaled and moved onto the part of its
  // (video input's) power-of-two texture the frame fills. False when a video input has no picture to show.
  bool FitToFrame(JEX_TextureF& texture, JEX_Image& image);

  JEX_IGraphics& m_graphics;
  JEX_RenderEngine& m_engine;
  JEX_RenderItemPool& m_opaque;
  JEX_RenderItemPool& m_transparent;
  JEX_RenderItemPool& m_mask;
  JEX_Matrix4 m_root;
  const JEX_Matrix4* m_world = &m_root;
  // The world the current container's transformation multiplies onto, and whether it changed this frame.
  const JEX_Matrix4* m_parentWorld = &m_root;
  bool m_parentWorldChanged = false;
  std::shared_ptr<JEX_Camera> m_camera;
  std::shared_ptr<JEX_Container> m_current;
  std::shared_ptr<JEX_Container> m_parent;
  JEX_Viewport* m_viewport = nullptr;
  float m_width = 1.0f;
  float m_height = 1.0f;
  float m_left = 0.0f;
  float m_bottom = 0.0f;
  float m_alpha = 1.0f;
  float m_depthBias = 0.0f;
  int32_t m_sequence = 0;
  std::shared_ptr<JEX_Container> m_groupKey;
  uint8_t m_forcedTransparent = 0;
  // The mirrored copy of the transformation being visited.
  JEX_TransformationFGL m_mirrored;
};
