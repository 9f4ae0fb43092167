// JEX_UpdateLocalDataFGLVisitor: textures, geometry buffers, world matrices and render items of a scene.
#include "render/engine/upload_visitor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/logger.h"
#include "render/api/graphics.h"
#include "render/api/render_host.h"
#include "render/api/viewport.h"
#include "render/engine/particle_system.h"
#include "render/engine/render_engine.h"
#include "render/engine/render_item_pool.h"
#include "render/engine/render_visitor.h"
#include "scene/camera.h"
#include "scene/clip.h"
#include "scene/look_at.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/drawable.h"
#include "scene/expert.h"
#include "scene/functions.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/scene.h"
#include "scene/texture.h"
#include "scene/transformation.h"
#include "text/char_node.h"
#include "text/particle.h"
#include "text/text_container.h"

namespace {
// Prepares a scene for drawing: it walks the container tree, uploads textures and geometry,
// computes world matrices and sorts every drawable container into the opaque, transparent or mask
// pool. SetViewport must come first, because the camera size and the projected depths use its
// values. Walk carries the inherited state (parent world, alpha, group key and depth bias) down
// the tree and restores it on the way up. UpdateOne handles a single container and leaves its
// world matrix in m_world, which the drawable's visit and AddRenderItem then read.
bool IsParticle(const std::shared_ptr<JEX_Drawable>& d) { return d && d->GetType() == JEX_TokenType::PARTICLE; }
// Tested by cast rather than by type value, so it holds for every class derived from the text
// container.
bool IsText(const std::shared_ptr<JEX_Drawable>& d) {
  return d && dynamic_cast<const JEX_TextContainer*>(d.get()) != nullptr;
}
bool ZSortOff(const JEX_Container& c) { return c.GetZSortOffFunc() && c.GetZSortOffFunc()->GetValue() != 0; }
}  // namespace

JEX_UpdateLocalDataFGLVisitor::JEX_UpdateLocalDataFGLVisitor(JEX_IGraphics& graphics, JEX_RenderEngine& engine,
                                                             JEX_RenderItemPool& opaque,
                                                             JEX_RenderItemPool& transparent, JEX_RenderItemPool& mask)
    : m_graphics(graphics), m_engine(engine), m_opaque(opaque), m_transparent(transparent), m_mask(mask) {}

JEX_UpdateLocalDataFGLVisitor::~JEX_UpdateLocalDataFGLVisitor() = default;

void JEX_UpdateLocalDataFGLVisitor::SetViewport(JEX_Viewport* viewport, float width, float height, float left,
                                                float bottom) {
  m_viewport = viewport;
  m_width = width;
  m_height = height;
  m_left = left;
  m_bottom = bottom;
}

void JEX_UpdateLocalDataFGLVisitor::VisitScene(std::shared_ptr<JEX_Scene> scene) {
  if (!scene) return;
  m_camera = scene->GetActiveCamera();
  if (m_camera) m_camera->SetViewportSize(m_width, m_height);
  if (scene->GetRootContainer()) {
    // A container without a transformation takes its parent's world, so the walk needs a root
    // matrix to start from. Everything inherited is reset here, as otherwise values from an
    // earlier scene would leak into this one.
    m_world = &m_root;
    m_parentWorld = &m_root;
    m_parentWorldChanged = false;
    m_parent.reset();
    m_alpha = 1.0f;
    m_depthBias = 0.0f;
    m_groupKey.reset();
    m_sequence = 0;
    m_graphics.ResetWindowState();
    Walk(scene->GetRootContainer());
  }
  if (scene->GetBackgroundColor()) scene->GetBackgroundColor()->Accept(*this);
  if (scene->GetBackgroundImage()) scene->GetBackgroundImage()->Accept(*this);
  if (scene->GetForegroundImage()) scene->GetForegroundImage()->Accept(*this);
}

void JEX_UpdateLocalDataFGLVisitor::VisitContainer(std::shared_ptr<JEX_Container> container) {
  if (container) Walk(container);
}

// Returns true when Walk must go below the container. False means a leaf or a pruned subtree: an
// inactive container, or one scaled to zero on some axis, gets no uploads and no item, and its
// children are not visited.
bool JEX_UpdateLocalDataFGLVisitor::UpdateOne(const std::shared_ptr<JEX_Container>& container) {
  m_current = container;
  // Set before any exit or visit, so a container without a transformation is placed by its
  // parent's world.
  m_world = m_parentWorld;
  if (container->GetActive() == 0) return false;
  const auto& transformation = container->GetTransformation();
  // A zero scale flattens the whole subtree, so it is skipped. A followed container is exempt,
  // because it still has to get an item with its world matrix.
  if (!container->IsFollowed() && transformation) {
    const JEX_Vector3& s = transformation->GetScale();
    if (s.x == 0.0f || s.y == 0.0f || s.z == 0.0f) return false;
  }
  for (int32_t i = 0; i < container->GetTextureCount(); ++i) {
    if (auto texture = container->GetTexture(i)) VisitTexture(texture);
  }
  // The transformation comes before the drawable and AddRenderItem, since both work with the world
  // matrix it leaves behind.
  if (transformation) VisitTransformation(transformation);
  if (container->GetLookAt()) container->GetLookAt()->Accept(*this);
  if (container->GetVideoClip()) container->GetVideoClip()->Accept(*this);
  if (container->GetAudioClip()) container->GetAudioClip()->Accept(*this);
  const auto& drawable = container->GetDrawable();
  const bool masks = container->GetMaskFunc() && container->GetMaskFunc()->GetValue() == 1;
  // Groups, masks and followed containers get an item even without a drawable, so a lookup by node
  // can find them.
  if (drawable || ZSortOff(*container) || masks || container->IsFollowed()) {
    if (drawable) drawable->Accept(*this);
    AddRenderItem(container);
  }
  // A text counts as having something below it even without a child, because Walk visits its
  // characters.
  return container->GetChild() != nullptr || IsText(drawable);
}

void JEX_UpdateLocalDataFGLVisitor::AfterSubtree() {
  // Steps the bias only after a direct child of the current group, so that siblings draw in list
  // order. The first child's subtree gets 1000, the second 999; the far-first sort of the
  // transparent pool then puts the first child ahead. Deeper descendants share their ancestor's
  // bias. The bias stops at 0, so children after the first thousand share that value.
  if (m_depthBias > 0.0f && m_parent && m_parent == m_groupKey) m_depthBias -= 1.0f;
}

// Depth-first walk with its own stack instead of recursion, so deep trees do not use up the call
// stack. The siblings that follow the start container are walked as well.
void JEX_UpdateLocalDataFGLVisitor::Walk(const std::shared_ptr<JEX_Container>& start) {
  std::vector<Frame> frames;
  std::shared_ptr<JEX_Container> current = start;
  for (;;) {
    while (current) {
      if (!UpdateOne(current)) {
        // A pruned container or leaf still uses up its place in the group, so the bias steps here
        // too.
        AfterSubtree();
        current = current->GetNext();
        continue;
      }
      // Saves the state the container itself was handled with, before the lines below change it
      // for its children.
      frames.push_back({current, m_parent, m_groupKey, m_parentWorld, m_parentWorldChanged, m_alpha, m_depthBias});
      // The container's own item has already been made with this factor in AddRenderItem, so it is
      // applied here for the descendants only. A parent at 0.5 and a child at 0.5 give the child
      // 0.25.
      if (current->GetAlphaFunc()) m_alpha *= current->GetAlphaFunc()->GetValue();
      // The container's own item keeps the outer group's key; only what lies below it joins the
      // new group. A nested group starts again at 1000, and the outer bias comes back from the
      // frame.
      if (ZSortOff(*current)) {
        m_groupKey = current;
        m_depthBias = 1000.0f;
      }
      m_parent = current;
      m_parentWorld = m_world;
      m_parentWorldChanged = current->IsWorldChanged();
      if (auto text = std::dynamic_pointer_cast<JEX_TextContainer>(current->GetDrawable())) {
        // Characters are leaves of their text: one level, visited shadow list first.
        m_forcedTransparent = 1;
        // UpdateOne has visited the text by now, so characters rebuilt in this pass are the ones
        // listed. Shadows come first to get the higher bias in a group, which draws them behind
        // the characters.
        for (int32_t list : {1, 0}) {
          for (const auto& character : text->GetCharacterContainers(list)) {
            if (!character) continue;
            const JEX_Matrix4* saved = m_parentWorld;
            UpdateOne(character);
            m_parentWorld = saved;
            // Each character is a child of the text's z-sort-off container: they draw in list order.
            AfterSubtree();
          }
        }
        m_forcedTransparent = 0;
      }
      // The frame stays on the stack while the children are walked. Without a child the loop ends,
      // and the frame just pushed is popped at once.
      if (current->GetChild()) {
        current = current->GetChild();
        continue;
      }
      current.reset();
      break;
    }
    // An empty stack means the start container's sibling list is finished.
    if (frames.empty()) return;
    Frame frame = std::move(frames.back());
    frames.pop_back();
    m_parent = frame.parent;
    m_groupKey = frame.groupKey;
    m_parentWorld = frame.parentWorld;
    m_parentWorldChanged = frame.parentWorldChanged;
    m_alpha = frame.alpha;
    m_depthBias = frame.depthBias;
    // Runs after the parent and group are restored: the test in AfterSubtree must see the finished
    // container's parent, not the container itself.
    AfterSubtree();
    current = frame.node->GetNext();
  }
}

void JEX_UpdateLocalDataFGLVisitor::VisitTransformation(std::shared_ptr<JEX_TransformationFGL> transformation) {
  if (!transformation || !m_current) return;
  const JEX_Matrix4* local;
  bool localChanged;
  const JEX_Expert* expert = m_current->GetExpert().get();
  // Axis 1, 2 or 3 mirrors x, y or z, and only while the expert's lastFlag is 0. Other values use
  // the transformation as it is.
  const int32_t axis = expert != nullptr && expert->lastFlag == 0 ? expert->mirrorAxis : 0;
  if (axis >= 1 && axis <= 3) {
    // The scene's own transformation keeps its values; the copy is rebuilt every frame, as the original's
    // changes are not tracked through it.
    const JEX_TransformationFGL& t = *transformation;
    m_mirrored.SetTranslation(t.GetTranslation());
    m_mirrored.SetRotation(t.GetRotation());
    m_mirrored.SetPivot(t.GetPivot());
    m_mirrored.SetOffset(t.GetOffset());
    m_mirrored.SetRotationOffset(t.GetRotationOffset());
    m_mirrored.SetPivotMode(t.GetPivotMode());
    m_mirrored.SetTilt(t.GetTilt()[0], t.GetTilt()[1]);
    // Negating one scale factor mirrors that axis: with axis 2, a scale of (2, 3, 1) becomes (2,
    // -3, 1).
    JEX_Vector3 scale = t.GetScale();
    (axis == 1 ? scale.x : axis == 2 ? scale.y : scale.z) *= -1.0f;
    m_mirrored.SetScale(scale);
    m_mirrored.SetDirty(1);
    // The copy is shared by all mirrored containers and overwritten by the next one, so this
    // pointer is good only for the product below.
    local = m_mirrored.BuildMatrix();
    localChanged = true;
  } else {
    local = transformation->BuildMatrix();
    localChanged = transformation->IsUnchanged() == 0;
  }
  JEX_Container& node = *m_current;
  if (localChanged || m_parentWorldChanged || !node.IsWorldChanged()) {
    // Recomputed every frame: a parent without a transformation of its own passes its parent's world down, and
    // comparing change marks across such chains costs more than the product.
    JEX_Matrix4 world;
    world.Multiply(*m_parentWorld, *local);
    // Compares the matrices themselves, which also catches a change that neither change mark
    // reported.
    const bool changed = std::memcmp(world.m, node.GetNodeMatrix().m, sizeof world.m) != 0;
    node.GetNodeMatrix() = world;
    node.SetWorldChanged(changed || localChanged);
  }
  // Points into the container, so the render item and the children read the stored matrix rather
  // than a copy.
  m_world = &node.GetNodeMatrix();
}

void JEX_UpdateLocalDataFGLVisitor::AddRenderItem(const std::shared_ptr<JEX_Container>& container) {
  const float a = m_alpha * (container->GetAlphaFunc() ? container->GetAlphaFunc()->GetValue() : 1.0f);
  JEX_RenderItemPool* pool;
  float depth;
  // Tested first, so a mask goes to the mask pool even when it is transparent or faded.
  if (container->GetMaskFunc() && container->GetMaskFunc()->GetValue() == 1) {
    pool = &m_mask;
    depth = m_depthBias + 0.9999f;
  } else if (container->IsTransparent() || a != 1.0f || m_forcedTransparent != 0 ||
             IsParticle(container->GetDrawable())) {
    pool = &m_transparent;
    // The farthest depth is the default, and it stays when there is no camera or the viewport has
    // no area.
    float z = 1.0f;
    if (m_camera && m_width > 0.0f && m_height > 0.0f) {
      const JEX_Vector3 point{m_world->m[12], m_world->m[13], m_world->m[14]};
      JEX_Vector3 projected;
      // Behind the camera the projection fails; such items count as farthest.
      if (m_camera->GetViewProjectionMatrix().ProjectToViewport(point, projected, m_width * 0.5f, m_height * 0.5f)) {
        // A depth that is not a number would pass through the clamp below and leave the sort
        // without a consistent order.
        z = std::isnan(projected.z) ? 1.0f : projected.z;
      }
    }
    // Clamping to 0..1 keeps the projected depth from outweighing a whole bias step: the third
    // child of a group at depth 0.4 gets 998.4, behind nothing of the fourth child, which reaches
    // at most 998.
    depth = std::min(std::max(z, 0.0f), 1.0f) + m_depthBias;
  } else {
    pool = &m_opaque;
    depth = m_depthBias + 0.9999f;
  }
  RenderItem* item = pool->Acquire();
  // A full pool drops the container from this frame's drawing; the walk itself goes on.
  if (!item) return;
  // Records are reused between frames, so every field is written. The matrix is only pointed to
  // and must outlive the item's use.
  item->worldMatrix = m_world;
  item->node = container;
  item->groupKey = m_groupKey;
  item->depth = depth;
  item->alpha = a;
  // The counter runs across all three pools, so numbers within one pool rise but can have gaps.
  item->sequence = m_sequence++;
  item->linkTarget = container->IsFollowed() ? 1 : 0;
}

// Returns false when a video input has no picture yet. VisitTexture then stops with the refresh
// mark still set, so the fit is tried again on the next visit.
bool JEX_UpdateLocalDataFGLVisitor::FitToFrame(JEX_TextureF& texture, JEX_Image& image) {
  JEX_Image* fitted = &image;
  std::shared_ptr<JEX_Image> frameImage;
  if (image.ShowsVideoSlot()) {
    // A video input shows the picture of the media item the viewport's source of that input names.
    if (m_viewport == nullptr) return false;
    frameImage = m_engine.MediaItemImage(m_viewport->videoSources[static_cast<size_t>(image.GetInputIndex())]);
    if (!frameImage) return false;
    fitted = frameImage.get();
  }
  const float w = fitted->GetFrameWidth(), h = fitted->GetFrameHeight();
  const float textureWidth = fitted->GetWidth(), textureHeight = fitted->GetHeight();
  // No frame yet (or a still image, which fills its texture): nothing to fit, and no division by zero.
  if (w == 0.0f || h == 0.0f || textureWidth == 0.0f || textureHeight == 0.0f) return true;
  // The frame fills the lower left w x h of its power-of-two texture: the coordinates are scaled onto that part.
  const float rx = textureWidth / w, ry = textureHeight / h;
  // Offsets are in tenths of the texture, so the factor 5 stands for half of the extra size. A 512
  // wide frame in a 1024 wide texture gives rx = 2 and offset 5; in the default mapping without
  // pivot or rotation, coordinates 0 and 1 then land on 0 and 0.5, just the filled half.
  texture.SetOffset((rx - 1.0f) * 5.0f, (ry - 1.0f) * 5.0f);
  texture.SetScale(rx, ry);
  texture.SetRefreshMark(0);
  // Makes VisitTexture rebuild the matrix from the new offset and scale later in the same visit.
  texture.SetChangeFlag(1);
  return true;
}

void JEX_UpdateLocalDataFGLVisitor::VisitTexture(std::shared_ptr<JEX_TextureF> texture) {
  if (!texture) return;
  if (!texture->GetTextureMatrix()) {
    texture->SetTextureMatrix(std::make_unique<JEX_Matrix4>());
    // A new matrix has to be filled even if no texture value has changed.
    texture->SetChangeFlag(1);
  }
  std::string name;
  if (texture->TakeImageNameChange(name)) {
    JEX_Logger* logger = JEX_Logger::Instance();
    if (logger) logger->Log("To change IMG", 200, "To change ING");
    uint32_t id = 0;
    std::shared_ptr<JEX_Image> found = m_engine.Host().FindExternalImage(name, id);
    // An empty override shows the linked image again.
    texture->SetOverrideImage(found);
    if (found && logger) {
      logger->Log("Change IMG", 200, "%d %d format = %d", found->GetWidth(), found->GetHeight(), found->GetTypeCode());
    }
  }
  std::shared_ptr<JEX_Image> image = texture->GetCurrentImage();
  if (!image) return;
  // Fitting comes before the change flag is tested, because it sets that flag. When it fails,
  // neither the matrix nor the image is touched.
  if (texture->GetRefreshMark() != 0 && !FitToFrame(*texture, *image)) return;
  if (texture->GetChangeFlag() != 0) {
    const int32_t mode = texture->GetMappingMode();
    // An image without width keeps its aspect factor at 1 rather than dividing by zero.
    const float a = (mode == 1 || mode == 2) && image->GetWidth() != 0
                        ? static_cast<float>(image->GetHeight()) / image->GetWidth()
                        : 1.0f;
    const float* offset = texture->GetOffset();
    const float* pivot = texture->GetSecondPair();
    const float* scale = texture->GetScale();
    const float* rotation = texture->GetRotation();
    const float tx = offset[0] / 10.0f, ty = offset[1] / 10.0f;
    // A pivot of 0 means the centre of the texture, 0.5; a pivot of 5 moves it to 1.
    const float px = 0.5f + pivot[0] / 10.0f, py = 0.5f + pivot[1] / 10.0f;
    // A zero scale would make an infinite matrix; that axis is left unscaled.
    const float kx = scale[0] != 0.0f ? 1.0f / scale[0] : 1.0f;
    const float ky = scale[1] * a != 0.0f ? 1.0f / (scale[1] * a) : 1.0f;
    JEX_Matrix4& m = *texture->GetTextureMatrix();
    m = JEX_Matrix4::Identity();
    const bool unitScale = kx == 1.0f && ky == 1.0f;
    // Each step puts its factor in front, so the last one listed applies first to a coordinate.
    if (mode == 2) {
      if (!unitScale) m.Scale({kx, ky, 1.0f});
      m.Translate(-tx, -ty, 0.25f);
      // Moves the offset from the translation row to the third row, so it is multiplied by the
      // third texture coordinate instead of being added as a constant.
      m.m[8] = m.m[12];
      m.m[9] = m.m[13];
      m.m[12] = 0.0f;
      m.m[13] = 0.0f;
    } else {
      // Listed first, so it applies last: the coordinate is shifted, rotated and scaled around
      // zero, then moved to the pivot.
      m.Translate(px, py, 0.0f);
      if (!unitScale) m.Scale({kx, ky, 1.0f});
      if (rotation[2] != 0.0f) m.RotateZ(rotation[2]);
      if (mode == 1) {
        m.Translate(-tx, -ty, 0.25f);
      } else {
        // Brings the centre of the 0..1 range to zero before rotation and scale. Mode 1 leaves out
        // this half, so its coordinates are taken as already centred.
        m.Translate(-tx - 0.5f, -ty - 0.5f, 0.25f);
      }
    }
    texture->SetChangeFlag(0);
  }
  image->Accept(*this);
}

void JEX_UpdateLocalDataFGLVisitor::VisitImage(std::shared_ptr<JEX_Image> image) {
  // An image marked as uploaded is skipped, so images shared by several textures can be visited
  // repeatedly at little cost.
  if (!image || image->GetUploaded() != 0) return;
  // A failure is logged and the walk goes on; while the image's uploaded mark stays 0, the next
  // visit tries again.
  if (m_graphics.CreateTexture(image) == 0) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->Log("UpdateLocalData", 607,
                  "Cannot create texture [id = %d, width = %d, height = %d, size = %d, format = %d].",
                  static_cast<int>(image->GetId()), image->GetWidth(), image->GetHeight(),
                  static_cast<int>(image->GetDataLength()), image->GetTypeCode());
    }
  }
}

void JEX_UpdateLocalDataFGLVisitor::VisitGeometry(std::shared_ptr<JEX_GeometryFGL> geometry) {
  // Unlike VisitImage, this makes no uploaded check of its own and passes the geometry on at every
  // visit.
  if (geometry) m_graphics.CreateGeometryBuffers(std::move(geometry));
}

void JEX_UpdateLocalDataFGLVisitor::VisitParticle(std::shared_ptr<JEX_Particle> particle) {
  // Uses the world matrix of the container being updated, so it relies on UpdateOne having visited
  // the transformation first. The time step comes from the host, and the camera is null when the
  // scene has no active one.
  if (particle) UpdateParticles(*particle, *m_world, m_camera, m_engine.Host().GetFrameDelta());
}

