// Scene assembly: what ties a scene's records together once all are read (container links, the followed marks,
// channel and control targets, clips handed to the media engine), and the tag and index helpers of the readers.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "loader/loader_context.h"
#include "scene/token_types.h"
#include "scene/visitor.h"

class JEX_Clip;
class JEX_Light;
class JEX_TextureF;

// The role a link tag stands for: a concrete record type used as a tag becomes its role code (CAMERA_FGL ->
// CAMERA and so on); every other tag stands for itself.
JEX_TokenType RemapRecordTag(uint16_t tag);

// With USEDIRECTX on (also while there is no configuration record, whose default it is), exchanges the second and
// third value of every whole group of three values in the first byteLength bytes, reversing each triangle's
// winding; a partial last group is left alone. Nothing with USEDIRECTX off.
void SwapYZ(uint16_t* values, uint32_t byteLength);

// Hands a clip to the engine's media engine to play on the texture's current image. A live video input is left
// alone; so is everything when there is no clip, no texture or no media engine (the clip still gets its media id).
void AttachClip(const std::shared_ptr<JEX_Clip>& clip, const std::shared_ptr<JEX_TextureF>& texture);

// Marks every container followed whose child subtree holds a followed container, over the root, its next
// siblings and everything below them. Each container is handled once, however many parents share it, and the
// walk keeps its own stack.
void SpreadFollowed(const std::shared_ptr<JEX_Container>& root);

// Everything after the SCENE record's pairs: links resolved, followed marks spread, channels bound, video and DVE
// clips attached, controls bound, archives dropped. A link whose target cannot be found is logged and left empty.
void AssembleScene(LoaderContext& context, const std::shared_ptr<JEX_Scene>& scene);

// Turns the container ids held by lights, cameras, window masks and clip planes into links to the build's
// containers, marking those containers followed. Each light, camera, mask and plane is resolved once (its
// resolved flag), and each container is walked once per visitor however many parents share it.
class JEX_ResolveLinkVisitor final : public JEX_IVisitor {
 public:
  explicit JEX_ResolveLinkVisitor(const LoaderContext::ContainerMap& containers) : m_containers(containers) {}

  void VisitScene(std::shared_ptr<JEX_Scene> scene) override;
  // The container and everything reachable from it through child and next links: their window masks.
  void VisitContainer(std::shared_ptr<JEX_Container> container) override;
  void VisitInfiniteLight(std::shared_ptr<JEX_InfiniteLightF> light) override;
  void VisitLocalLight(std::shared_ptr<JEX_LocalLightF> light) override;
  void VisitSpotLight(std::shared_ptr<JEX_SpotLightF> light) override;
  void VisitCamera(std::shared_ptr<JEX_Camera> camera) override;
  void VisitWindowMask(std::shared_ptr<JEX_WindowMask_F> mask) override;
  void VisitClipper(std::shared_ptr<JEX_Clipper_F> clipper) override;

 private:
  // The container of a non-zero id, marked followed; empty (and logged) when the build has no such container.
  std::shared_ptr<JEX_Container> Follow(uint32_t id) const;
  void ResolveLight(JEX_Light& light);

  const LoaderContext::ContainerMap& m_containers;
  std::unordered_set<const JEX_Container*> m_walked;
};
