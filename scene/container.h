// JEX_Container, the node of the scene graph: its typed links, node flags and matrix, and the blended-pass rules.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/math_matrix.h"
#include "scene/object_base.h"

class JEX_AlphaFunc;
class JEX_CharAdvanceFunc;
class JEX_Clip;
class JEX_ClipperValueFunc;
class JEX_Color;
class JEX_Drawable;
class JEX_Expert;
class JEX_InteractiveFunc;
class JEX_LookAt;
class JEX_MaskFunc;
class JEX_TextureF;
class JEX_TransformationFGL;
class JEX_WindowMask_F;
class JEX_ZSortOffFunc;

inline constexpr int32_t kContainerTextureSlots = 4;

// Built empty and filled through the typed link setters, each of which stores an object only when its type code
// is one the link accepts (answering false, and keeping the old link, otherwise).
//
// The first-child and next-sibling links always form a tree or a graph without cycles: a link that would lead
// back to the container itself is refused. Every walk over the links can therefore end, and the destructor
// releases a chain of any length without recursing once per container.
class JEX_Container : public JEX_Base {
 public:
  JEX_Container() = default;
  ~JEX_Container() override;
  JEX_Container(const JEX_Container&) = delete;
  JEX_Container& operator=(const JEX_Container&) = delete;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::CONTAINER_START; }
  // 6: the alpha function's value (none without one), with this container's alpha-changed byte as the change
  // mark; 18: the active byte, without a change mark.
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // Both take over the linked container's interactive byte as it is now; a later change of it does not reach
  // this container. Refused, besides other types, when the link would close a cycle.
  bool SetChild(const std::shared_ptr<JEX_Base>& child);
  bool SetNext(const std::shared_ptr<JEX_Base>& next);
  // One link serves a colour (7) and a material (6); both setters accept either.
  bool SetColor(const std::shared_ptr<JEX_Base>& color);
  bool SetMaterial(const std::shared_ptr<JEX_Base>& material);
  bool SetTransformation(const std::shared_ptr<JEX_Base>& transformation);
  // Into entry [texture count]; false once four are held.
  bool AddTexture(const std::shared_ptr<JEX_Base>& texture);
  // Geometry (13, 14, 78, 79), particles (31), text containers (33, 82, 91), texts (86, 92), characters (90).
  bool SetDrawable(const std::shared_ptr<JEX_Base>& drawable);
  bool SetExpert(const std::shared_ptr<JEX_Base>& expert);
  bool SetWindowMask(const std::shared_ptr<JEX_Base>& mask);
  // A video clip (26) or a live video input (28).
  bool SetVideoClip(const std::shared_ptr<JEX_Base>& clip);
  bool SetAudioClip(const std::shared_ptr<JEX_Base>& clip);
  bool SetLookAt(const std::shared_ptr<JEX_Base>& lookAt);
  bool SetAlphaFunc(const std::shared_ptr<JEX_Base>& function);
  bool SetZSortOffFunc(const std::shared_ptr<JEX_Base>& function);
  bool SetMaskFunc(const std::shared_ptr<JEX_Base>& function);
  bool SetClipperValueFunc(const std::shared_ptr<JEX_Base>& function);
  bool SetCharAdvanceFunc(const std::shared_ptr<JEX_Base>& function);
  // Also makes the container interactive.
  bool SetInteractiveFunc(const std::shared_ptr<JEX_Base>& function);

  const std::shared_ptr<JEX_Container>& GetChild() const { return m_child; }
  const std::shared_ptr<JEX_Container>& GetNext() const { return m_next; }
  const std::shared_ptr<JEX_Color>& GetColorOrMaterial() const { return m_colorOrMaterial; }
  const std::shared_ptr<JEX_TransformationFGL>& GetTransformation() const { return m_transformation; }
  // Empty for an index below 0 or at or beyond the texture count.
  std::shared_ptr<JEX_TextureF> GetTexture(int32_t index) const;
  int32_t GetTextureCount() const { return m_textureCount; }
  const std::shared_ptr<JEX_Drawable>& GetDrawable() const { return m_drawable; }
  const std::shared_ptr<JEX_Expert>& GetExpert() const { return m_expert; }
  const std::shared_ptr<JEX_WindowMask_F>& GetWindowMask() const { return m_windowMask; }
  const std::shared_ptr<JEX_Clip>& GetVideoClip() const { return m_videoClip; }
  const std::shared_ptr<JEX_Clip>& GetAudioClip() const { return m_audioClip; }
  const std::shared_ptr<JEX_LookAt>& GetLookAt() const { return m_lookAt; }
  const std::shared_ptr<JEX_AlphaFunc>& GetAlphaFunc() const { return m_alphaFunc; }
  const std::shared_ptr<JEX_ZSortOffFunc>& GetZSortOffFunc() const { return m_zSortOffFunc; }
  const std::shared_ptr<JEX_MaskFunc>& GetMaskFunc() const { return m_maskFunc; }
  const std::shared_ptr<JEX_ClipperValueFunc>& GetClipperValueFunc() const { return m_clipperValueFunc; }
  const std::shared_ptr<JEX_CharAdvanceFunc>& GetCharAdvanceFunc() const { return m_charAdvanceFunc; }
  const std::shared_ptr<JEX_InteractiveFunc>& GetInteractiveFunc() const { return m_interactiveFunc; }

  // Whether the render update pass sorts the container into the blended pass.
  bool IsTransparent() const;
  // A drawable that is 2D under a transformation turned neither about x nor about y.
  bool IsScreenAligned2D() const;

  // The world matrix the render update pass keeps on the node from frame to frame, and whether it changed in
  // the current frame.
  JEX_Matrix4& GetNodeMatrix() { return m_nodeMatrix; }
  const JEX_Matrix4& GetNodeMatrix() const { return m_nodeMatrix; }
  bool IsWorldChanged() const { return m_worldChanged; }
  void SetWorldChanged(bool changed) { m_worldChanged = changed; }

  // 0 makes the render update pass skip the container and its subtree.
  uint8_t GetActive() const { return m_active; }
  void SetActive(uint8_t active) { m_active = active; }
  // Raised by a channel writing property 6; the reader of the alpha clears it.
  uint8_t GetAlphaChanged() const { return m_alphaChanged; }
  void SetAlphaChanged(uint8_t changed) { m_alphaChanged = changed; }
  // A light, camera, window mask or clip plane follows the container.
  bool IsFollowed() const { return m_followed; }
  void SetFollowed(bool followed) { m_followed = followed; }
  bool IsInteractive() const { return m_interactive; }

 private:
  // Stores `target` as the child or next link once it is known to add no cycle; keeps the in-link counts.
  bool LinkTree(std::shared_ptr<JEX_Container>& link, const std::shared_ptr<JEX_Base>& target);
  // Whether this container can be reached from `start` through child and next links (start itself included).
  bool IsReachableFrom(const std::shared_ptr<JEX_Container>& start) const;

  std::shared_ptr<JEX_Container> m_next;
  std::shared_ptr<JEX_Container> m_child;
  std::shared_ptr<JEX_Color> m_colorOrMaterial;
  std::shared_ptr<JEX_TransformationFGL> m_transformation;
  std::array<std::shared_ptr<JEX_TextureF>, kContainerTextureSlots> m_textures;
  std::shared_ptr<JEX_Drawable> m_drawable;
  std::shared_ptr<JEX_Expert> m_expert;
  std::shared_ptr<JEX_WindowMask_F> m_windowMask;
  std::shared_ptr<JEX_Clip> m_videoClip;
  std::shared_ptr<JEX_Clip> m_audioClip;
  std::shared_ptr<JEX_LookAt> m_lookAt;
  std::shared_ptr<JEX_AlphaFunc> m_alphaFunc;
  std::shared_ptr<JEX_ZSortOffFunc> m_zSortOffFunc;
  std::shared_ptr<JEX_MaskFunc> m_maskFunc;
  std::shared_ptr<JEX_ClipperValueFunc> m_clipperValueFunc;
  std::shared_ptr<JEX_CharAdvanceFunc> m_charAdvanceFunc;
  std::shared_ptr<JEX_InteractiveFunc> m_interactiveFunc;
  JEX_Matrix4 m_nodeMatrix;
  int32_t m_textureCount = 0;
  // How many child and next links of other containers point here. While it is 0 nothing leads to this
  // container, so a new link from it cannot close a cycle and needs no search.
  uint32_t m_treeLinksIn = 0;
  uint8_t m_active = 1;
  uint8_t m_alphaChanged = 0;
  bool m_followed = false;
  bool m_interactive = false;
  bool m_worldChanged = false;
};

// Calls `visit` once for each container reachable from `root` through first-child and next-sibling links, in
// depth-first order: a container, then its first child's subtree (the child and its siblings), then its own next
// sibling. A container linked from two places is visited once. The walk keeps its own stack, so the depth of the
// tree costs heap, never thread stack. The walk holds the containers it has still to visit, so `visit` may
// unlink anything; a container it has already pushed is visited even when `visit` unlinked it meanwhile.
void ForEachContainer(const std::shared_ptr<JEX_Container>& root,
                      const std::function<void(const std::shared_ptr<JEX_Container>&)>& visit);
