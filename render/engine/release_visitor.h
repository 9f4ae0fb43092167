// JEX_ReleaseFGLVisitor: frees the back-end textures and buffers of a scene or subtree.
#pragma once

#include "scene/visitor.h"

class JEX_IGraphics;

// Made on the stack wherever something must be freed, on the thread that owns the back-end's contexts. Sibling
// chains and depth are walked with an explicit stack, so a long chain costs no thread stack.
class JEX_ReleaseFGLVisitor final : public JEX_IVisitor {
 public:
  explicit JEX_ReleaseFGLVisitor(JEX_IGraphics& graphics) : m_graphics(graphics) {}

  void VisitScene(std::shared_ptr<JEX_Scene> scene) override;
  // The container, its drawable and textures, and everything reachable through its child and next links.
  void VisitContainer(std::shared_ptr<JEX_Container> container) override;
  void VisitTextContainer(std::shared_ptr<JEX_TextContainer> text) override;
  void VisitImage(std::shared_ptr<JEX_Image> image) override;
  void VisitGeometry(std::shared_ptr<JEX_GeometryFGL> geometry) override;
  void VisitTexture(std::shared_ptr<JEX_TextureF> texture) override;
  void VisitText(std::shared_ptr<JEX_Text> text) override;
  void VisitCharNode(std::shared_ptr<JEX_CharNode> node) override;

 private:
  // One container's own objects, without its links to other containers.
  void ReleaseOwn(const std::shared_ptr<JEX_Container>& container);

  JEX_IGraphics& m_graphics;
};
