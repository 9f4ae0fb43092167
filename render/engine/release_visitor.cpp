// JEX_ReleaseFGLVisitor: walks a scene or subtree and frees textures and geometry buffers on the back-end.
#include "render/engine/release_visitor.h"

#include "render/api/graphics.h"
#include "render/engine/render_visitor.h"
#include "scene/container.h"
#include "scene/drawable.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/scene.h"
#include "scene/texture.h"
#include "text/text.h"
#include "text/text_container.h"

// Releases the container tree first, then the two images that the scene holds itself; Accept leads
// each object back to its Visit method here, so the back-end calls sit only in VisitImage and
// VisitGeometry.
void JEX_ReleaseFGLVisitor::VisitScene(std::shared_ptr<JEX_Scene> scene) {
  if (!scene) return;
  if (scene->GetRootContainer()) VisitContainer(scene->GetRootContainer());
  if (scene->GetForegroundImage()) scene->GetForegroundImage()->Accept(*this);
  if (scene->GetBackgroundImage()) scene->GetBackgroundImage()->Accept(*this);
}

// Follows no links to other containers, because the walk in VisitContainer brings those here one
// by one.
void JEX_ReleaseFGLVisitor::ReleaseOwn(const std::shared_ptr<JEX_Container>& container) {
  if (const auto& drawable = container->GetDrawable()) drawable->Accept(*this);
  for (int32_t i = 0; i < container->GetTextureCount(); ++i) {
    if (auto texture = container->GetTexture(i)) texture->Accept(*this);
  }
}

void JEX_ReleaseFGLVisitor::VisitContainer(std::shared_ptr<JEX_Container> container) {
  if (!container) return;
  // Nodes go to ReleaseOwn and not back to VisitContainer, which would start a fresh walk from
  // every node.
  ForEachContainer(container, [this](const std::shared_ptr<JEX_Container>& node) { ReleaseOwn(node); });
}

void JEX_ReleaseFGLVisitor::VisitTextContainer(std::shared_ptr<JEX_TextContainer> text) {
  if (!text) return;
  // Characters sit in two lists, 0 and 1, and both are released, each character as a container
  // subtree.
  for (int32_t list : {0, 1}) {
    for (const auto& character : text->GetCharacterContainers(list)) {
      if (character) VisitContainer(character);
    }
  }
}

void JEX_ReleaseFGLVisitor::VisitText(std::shared_ptr<JEX_Text> text) { VisitTextContainer(std::move(text)); }

void JEX_ReleaseFGLVisitor::VisitImage(std::shared_ptr<JEX_Image> image) {
  // Nothing records what was released, so an image used by two textures of one container reaches
  // DeleteTexture twice.
  if (image) m_graphics.DeleteTexture(std::move(image));
}

void JEX_ReleaseFGLVisitor::VisitGeometry(std::shared_ptr<JEX_GeometryFGL> geometry) {
  if (geometry) m_graphics.ReleaseGeometryBuffers(std::move(geometry));
}

void JEX_ReleaseFGLVisitor::VisitTexture(std::shared_ptr<JEX_TextureF> texture) {
  if (!texture) return;
  // A texture is released through its current image; without one there is nothing to free.
  if (auto image = texture->GetCurrentImage()) image->Accept(*this);
}
