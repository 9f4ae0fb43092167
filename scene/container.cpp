// JEX_Container: typed links, the cycle-free tree links, iterative release, property codes and the blended-pass rules.
#include "scene/container.h"

#include <initializer_list>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scene/clip.h"
#include "scene/colour.h"
#include "scene/drawable.h"
#include "scene/expert.h"
#include "scene/function_interactive.h"
#include "scene/functions.h"
#include "scene/image.h"
#include "scene/look_at.h"
#include "scene/mask.h"
#include "scene/texture.h"
#include "scene/transformation.h"

namespace {

// Links scene objects into a graph of containers and derives from those links how a container is
// drawn. The setters pass through StoreTyped, which leaves the old link in place unless the new
// object fits. Child and next links also pass through LinkTree, which uses WalkTree to search for
// cycles and keeps m_treeLinksIn in step; the destructor lowers the same counts. IsTransparent
// caches nothing and works from the links and values present at the call.
constexpr int32_t kPropertyAlpha = 6;
constexpr int32_t kPropertyActive = 18;

// Blend modes that add to or subtract from what is already drawn; a 2D drawable drawn with them belongs to the
// blended pass.
constexpr int32_t kBlendAdd = 1;
constexpr int32_t kBlendSubtract = 4;

bool HasType(const JEX_Base& object, std::initializer_list<JEX_TokenType> accepted) {
  const JEX_TokenType type = object.GetType();
  for (JEX_TokenType code : accepted) {
    if (type == code) return true;
  }
  return false;
}

// Stores `object` in `link` when it reports one of the accepted codes and is of the link's class.
template <typename T>
bool StoreTyped(std::shared_ptr<T>& link, const std::shared_ptr<JEX_Base>& object,
                std::initializer_list<JEX_TokenType> accepted) {
  // An empty pointer is refused here before it is dereferenced, so a setter built on this cannot
  // be used to clear a link.
  if (!object || !HasType(*object, accepted)) return false;
  // The type code is only what the object reports about itself; the cast confirms the class before
  // the link is touched.
  auto concrete = std::dynamic_pointer_cast<T>(object);
  if (!concrete) return false;
  link = std::move(concrete);
  return true;
}

// Depth-first walk over child and next links with an explicit stack; each container once. Stops as soon as
// `visit` answers true, and answers whether it stopped.
template <typename Visit>
bool WalkTree(const std::shared_ptr<JEX_Container>& root, Visit&& visit) {
  if (!root) return false;
  std::vector<std::shared_ptr<JEX_Container>> pending{root};
  std::unordered_set<const JEX_Container*> seen;
  // With A having child B and next C, and B having next D, the visits run A, B, D, C.
  while (!pending.empty()) {
    std::shared_ptr<JEX_Container> node = std::move(pending.back());
    pending.pop_back();
    // A container reached over two links can be on the stack twice; the second pop is dropped
    // here.
    if (!seen.insert(node.get()).second) continue;
    // The links are read after this call, so a child or sibling that `visit` attaches to the node
    // is still walked.
    if (visit(node)) return true;
    // The sibling goes below the child on the stack, so the child's whole subtree comes first.
    if (node->GetNext()) pending.push_back(node->GetNext());
    if (node->GetChild()) pending.push_back(node->GetChild());
  }
  return false;
}

}  // namespace

JEX_Container::~JEX_Container() {
  // Releasing the links one by one would recurse once per container of a chain; instead the containers that
  // die with this one hand their tree links to a list first, so each is destroyed with no tree links left.
  std::vector<std::shared_ptr<JEX_Container>> pending;
  auto release = [&pending](std::shared_ptr<JEX_Container>& link) {
    if (!link) return;
    // The count must drop while the link still points at the container, because the move below
    // empties it.
    --link->m_treeLinksIn;
    pending.push_back(std::move(link));
  };
  release(m_child);
  release(m_next);
  // In a chain A, B, C held only by its links, destroying A queues B; B then queues C and dies
  // with empty links, so the nesting stays flat. If A links B as both child and next, B is queued
  // twice: the first pop sees a use count of 2 and leaves it alone, the second sees 1 and takes
  // its links.
  while (!pending.empty()) {
    std::shared_ptr<JEX_Container> node = std::move(pending.back());
    pending.pop_back();
    // Only a container held by nothing else dies here; one that is still linked elsewhere keeps its links.
    if (node.use_count() == 1) {
      release(node->m_child);
      release(node->m_next);
    }
  }
}

void JEX_Container::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitContainer); }

JEX_PropertyAddress JEX_Container::GetPropertyAddress(int32_t code) {
  if (code == kPropertyAlpha) {
    JEX_PropertyAddress address = m_alphaFunc ? m_alphaFunc->GetPropertyAddress(code) : JEX_PropertyAddress();
    // The mark is set even without an alpha function, and it belongs to this container rather than
    // to the function.
    address.SetChangeMark(&m_alphaChanged);
    return address;
  }
  if (code == kPropertyActive) return JEX_PropertyAddress(&m_active, 1);
  return JEX_PropertyAddress();
}

bool JEX_Container::IsReachableFrom(const std::shared_ptr<JEX_Container>& start) const {
  return WalkTree(start, [this](const std::shared_ptr<JEX_Container>& node) { return node.get() == this; });
}

bool JEX_Container::LinkTree(std::shared_ptr<JEX_Container>& link, const std::shared_ptr<JEX_Base>& target) {
  std::shared_ptr<JEX_Container> container;
  // The target goes into a local first, so a refusal further down leaves the existing link as it
  // was.
  if (!StoreTyped(container, target, {JEX_TokenType::CONTAINER_START})) return false;
  // Setting the same target again must not count it twice, but it still reaches the interactive
  // test below and so picks up a byte raised since.
  if (container != link) {
    // A self-link needs its own test, because the search below is skipped while nothing links
    // here.
    if (container.get() == this) return false;
    // If A has child B, then B.SetChild(A) finds B's count at 1, walks from A, meets B and is
    // refused.
    if (m_treeLinksIn > 0 && IsReachableFrom(container)) return false;
    ++container->m_treeLinksIn;
    // The old target loses its count before the assignment below drops the reference to it.
    if (link) --link->m_treeLinksIn;
    link = std::move(container);
  }
  // The byte is only raised, so swapping an interactive child for a plain one leaves this
  // container interactive. Link from the leaves upwards if the byte is to reach the root.
  if (link->m_interactive) m_interactive = true;
  return true;
}

bool JEX_Container::SetChild(const std::shared_ptr<JEX_Base>& child) { return LinkTree(m_child, child); }

bool JEX_Container::SetNext(const std::shared_ptr<JEX_Base>& next) { return LinkTree(m_next, next); }

// Because the link is shared with SetMaterial, whichever of the two succeeds last replaces what
// the other stored.
bool JEX_Container::SetColor(const std::shared_ptr<JEX_Base>& color) {
  return StoreTyped(m_colorOrMaterial, color, {JEX_TokenType::COLOR_F, JEX_TokenType::MATERIAL_F});
}

bool JEX_Container::SetMaterial(const std::shared_ptr<JEX_Base>& material) {
  return StoreTyped(m_colorOrMaterial, material, {JEX_TokenType::MATERIAL_F, JEX_TokenType::COLOR_F});
}

bool JEX_Container::SetTransformation(const std::shared_ptr<JEX_Base>& transformation) {
  return StoreTyped(m_transformation, transformation, {JEX_TokenType::TRANSFORMATION_FGL});
}

bool JEX_Container::AddTexture(const std::shared_ptr<JEX_Base>& texture) {
  // This must precede the store, since the count is used as the array index.
  if (m_textureCount >= kContainerTextureSlots) return false;
  if (!StoreTyped(m_textures[m_textureCount], texture, {JEX_TokenType::TEXTURE_F})) return false;
  // Counting only after a successful store keeps the filled entries contiguous from 0.
  ++m_textureCount;
  return true;
}

std::shared_ptr<JEX_TextureF> JEX_Container::GetTexture(int32_t index) const {
  if (index < 0 || index >= m_textureCount) return nullptr;
  return m_textures[index];
}

bool JEX_Container::SetDrawable(const std::shared_ptr<JEX_Base>& drawable) {
  return StoreTyped(m_drawable, drawable,
                    {JEX_TokenType::GEOMETRY_FGL, JEX_TokenType::GEOMETRY2D_FGL, JEX_TokenType::PARTICLE,
                     JEX_TokenType::TEXTCONTAINER, JEX_TokenType::GEOMETRY_FGL_HALF, JEX_TokenType::GEOMETRY2D_FGL_HALF,
                     JEX_TokenType::TEXTCONTAINER2, JEX_TokenType::TEXT, JEX_TokenType::JEXTOKEN_CHARNODE,
                     JEX_TokenType::JEXTOKEN_TEXTCONTAINER3, JEX_TokenType::JEXTOKEN_TEXT2});
}

bool JEX_Container::SetExpert(const std::shared_ptr<JEX_Base>& expert) {
  return StoreTyped(m_expert, expert, {JEX_TokenType::EXPERT});
}

bool JEX_Container::SetWindowMask(const std::shared_ptr<JEX_Base>& mask) {
  return StoreTyped(m_windowMask, mask, {JEX_TokenType::WINDOWMASK_F});
}

bool JEX_Container::SetVideoClip(const std::shared_ptr<JEX_Base>& clip) {
  return StoreTyped(m_videoClip, clip, {JEX_TokenType::VDOCLIP, JEX_TokenType::EXTERNALVDO});
}

// Video and audio clips share the class JEX_Clip, so only the type code keeps one out of the
// other's link.
bool JEX_Container::SetAudioClip(const std::shared_ptr<JEX_Base>& clip) {
  return StoreTyped(m_audioClip, clip, {JEX_TokenType::AUDIOCLIP});
}

bool JEX_Container::SetLookAt(const std::shared_ptr<JEX_Base>& lookAt) {
  return StoreTyped(m_lookAt, lookAt, {JEX_TokenType::LOOKAT});
}

bool JEX_Container::SetAlphaFunc(const std::shared_ptr<JEX_Base>& function) {
  return StoreTyped(m_alphaFunc, function, {JEX_TokenType::ALPHAFUNC});
}

bool JEX_Container::SetZSortOffFunc(const std::shared_ptr<JEX_Base>& function) {
  return StoreTyped(m_zSortOffFunc, function, {JEX_TokenType::ZSORTOFFFUNC});
}

bool JEX_Container::SetMaskFunc(const std::shared_ptr<JEX_Base>& function) {
  return StoreTyped(m_maskFunc, function, {JEX_TokenType::MASKFUNC});
}

bool JEX_Container::SetClipperValueFunc(const std::shared_ptr<JEX_Base>& function) {
  return StoreTyped(m_clipperValueFunc, function, {JEX_TokenType::CLIPPERVALUEFUNC});
}

bool JEX_Container::SetCharAdvanceFunc(const std::shared_ptr<JEX_Base>& function) {
  return StoreTyped(m_charAdvanceFunc, function, {JEX_TokenType::CHARADVANCEFUNC});
}

bool JEX_Container::SetInteractiveFunc(const std::shared_ptr<JEX_Base>& function) {
  if (!StoreTyped(m_interactiveFunc, function, {JEX_TokenType::INTERACTIVE_FUNCTION})) return false;
  // Raised only once the function is stored; containers that already link to this one are not
  // told.
  m_interactive = true;
  return true;
}

bool JEX_Container::IsScreenAligned2D() const {
  if (!m_transformation || !m_drawable) return false;
  const JEX_Vector3& rotation = m_transformation->GetRotation();
  // The comparison is exact and z is left free: a rotation of (0, 0, 90) passes, (0.001, 0, 0)
  // does not.
  return rotation.x == 0.0f && rotation.y == 0.0f && m_drawable->Is2D();
}

// The rules are alternatives and the first that holds decides. Testing entry 0 is enough to know
// whether there is a texture, as AddTexture fills from there.
bool JEX_Container::IsTransparent() const {
  if (m_expert && m_textures[0] && m_drawable && m_drawable->Is2D()) return true;
  // Values above 1 count as well as those below; only exactly 1.0 falls through to the next rule.
  if (m_alphaFunc && m_alphaFunc->GetValue() != 1.0f) return true;
  if (m_zSortOffFunc && m_zSortOffFunc->GetValue() != 0) return true;
  if (m_colorOrMaterial && m_colorOrMaterial->IsTranslucent()) return true;
  // The blend mode alone is not enough: without a transformation IsScreenAligned2D answers false
  // and this rule does not apply.
  if (m_expert && (m_expert->blendMode == kBlendAdd || m_expert->blendMode == kBlendSubtract) &&
      IsScreenAligned2D()) {
    return true;
  }
  for (int32_t i = 0; i < m_textureCount; ++i) {
    if (!m_textures[i]) continue;
    std::shared_ptr<JEX_Image> image = m_textures[i]->GetCurrentImage();
    // A texture with no current image has no say, and one image with a nonzero flag settles the
    // answer.
    if (image && image->GetAlphaFlag() != 0) return true;
  }
  return m_drawable && m_drawable->GetExtraFlag();
}

void ForEachContainer(const std::shared_ptr<JEX_Container>& root,
                      const std::function<void(const std::shared_ptr<JEX_Container>&)>& visit) {
  // WalkTree stops on true, so the wrapper returns false each time to make the walk cover the
  // whole graph.
  WalkTree(root, [&visit](const std::shared_ptr<JEX_Container>& node) {
    visit(node);
    return false;
  });
}
