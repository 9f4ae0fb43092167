// JEX_RenderEngine: the per-viewport frame (upload, sort, camera, mask, opaque and transparent passes), the node
// release queue and the clock of the draw timings.
#include "render/engine/render_engine.h"

#include <algorithm>
#include <cmath>

#include "core/config.h"
#include "core/numbers.h"
#include "platform/mutex.h"
#include "render/api/graphics.h"
#include "render/api/render_host.h"
#include "render/api/render_window.h"
#include "render/api/viewport.h"
#include "render/engine/release_visitor.h"
#include "render/engine/render_visitor.h"
#include "render/engine/upload_visitor.h"
#include "render/d3d/graphics_d3d.h"
#include "render/gl/graphics_ogl.h"
#include "scene/camera.h"
#include "scene/clip_dve_container.h"
#include "scene/clip.h"
#include "scene/clipper.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/functions.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/mask.h"
#include "scene/playable.h"
#include "scene/playable_map.h"
#include "scene/scene.h"
#include "scene/texture.h"

namespace {
bool GraphicsOn() {
  const JEX_Config* config = JEX_Config::Instance();
  return config == nullptr || config->graphics;
}
constexpr int kClipPlaneCount = 6;
// The back-end the configuration's USEDIRECTX asks for; Direct3D while there is no configuration, as the meshes
// and cameras are then built for it too.
std::unique_ptr<JEX_IGraphics> MakeConfiguredGraphics() {
  const JEX_Config* config = JEX_Config::Instance();
  if (config == nullptr || config->useDirectX) return std::make_unique<JEX_GraphicsD3D>();
  return std::make_unique<JEX_GraphicsOGL>();
}
}  // namespace

JEX_RenderEngine::JEX_RenderEngine(JEX_IRenderHost& host, std::unique_ptr<JEX_IGraphics> graphics)
    : m_host(host), m_graphics(std::move(graphics)) {
  if (!m_graphics) m_graphics = MakeConfiguredGraphics();
  m_graphics->ClearDebugText();
}

JEX_RenderEngine::~JEX_RenderEngine() {
  RemoveDeviceReleaseSink(this);
  // Without a context to free them in, what is still queued is forgotten.
  for (const auto& image : m_textureQueue) image->SetGLTexture(0);
  m_renderVisitor.reset();
  m_uploadVisitor.reset();
  m_graphics.reset();
}

void JEX_RenderEngine::Initialize() {
  m_engineThread = std::this_thread::get_id();
  m_graphics->Initialize();
  m_uploadVisitor = std::make_unique<JEX_UpdateLocalDataFGLVisitor>(*m_graphics, *this, m_opaque, m_transparent, m_mask);
  m_renderVisitor = std::make_unique<JEX_RenderFGLVisitor>(*m_graphics, *this);
  SetDeviceReleaseSink(this);
}

void JEX_RenderEngine::Shutdown() {
  RemoveDeviceReleaseSink(this);
  ReleaseQueuedNodes();
  m_renderVisitor.reset();
  m_uploadVisitor.reset();
  m_mask.Clear();
  m_transparent.Clear();
  m_opaque.Clear();
  m_backgroundSlot.reset();
  m_foregroundSlot.reset();
  m_graphics->Shutdown();
}

std::shared_ptr<JEX_Image> JEX_RenderEngine::MediaItemImage(const std::string& clipPath) {
  if (!m_itemImage) return nullptr;
  MediaItem* item = m_host.FindMediaItemByName(clipPath);
  return item ? m_itemImage(item) : nullptr;
}

RenderItem* JEX_RenderEngine::FindRenderItem(const JEX_Container* node) const {
  if (!node) return nullptr;
  if (RenderItem* item = m_opaque.Find(node)) return item;
  if (RenderItem* item = m_transparent.Find(node)) return item;
  return m_mask.Find(node);
}

void JEX_RenderEngine::ReleaseNode(const std::shared_ptr<JEX_Base>& node) {
  if (!node) return;
  if (std::this_thread::get_id() != m_engineThread) {
    // The back-end's contexts belong to the engine thread; the node waits for its next frame.
    std::lock_guard<std::mutex> hold(m_releaseLock);
    m_releaseQueue.push_back(node);
    return;
  }
  JEX_ReleaseFGLVisitor release(*m_graphics);
  node->Accept(release);
}

void JEX_RenderEngine::QueueTextureRelease(std::shared_ptr<JEX_Image> standIn) {
  std::lock_guard<std::mutex> hold(m_releaseLock);
  m_textureQueue.push_back(std::move(standIn));
}

void JEX_RenderEngine::QueueBufferRelease(std::unique_ptr<JEX_IDeviceBuffer> buffer) {
  std::lock_guard<std::mutex> hold(m_releaseLock);
  m_bufferQueue.push_back(std::move(buffer));
}

void JEX_RenderEngine::ReleaseQueuedNodes() {
  std::vector<std::shared_ptr<JEX_Base>> queued;
  std::vector<std::shared_ptr<JEX_Image>> textures;
  std::vector<std::unique_ptr<JEX_IDeviceBuffer>> buffers;
  {
    std::lock_guard<std::mutex> hold(m_releaseLock);
    queued.swap(m_releaseQueue);
    textures.swap(m_textureQueue);
    buffers.swap(m_bufferQueue);
  }
  JEX_ReleaseFGLVisitor release(*m_graphics);
  for (const auto& node : queued) node->Accept(release);
  for (const auto& image : textures) {
    m_graphics->DeleteTexture(image);
    // The stand-in hands nothing over again when it goes, whatever the back-end left in it.
    image->SetGLTexture(0);
  }
  // The buffers free their device objects as they are destroyed, here on the engine thread.
  buffers.clear();
}

int32_t JEX_RenderEngine::DrawFrame(JEX_RenderWindow& window, JEX_Viewport& viewport, uint32_t index) {
  if (!m_uploadVisitor || !m_renderVisitor) return 0;
  ReleaseQueuedNodes();
  if (!m_haveLastWindow || m_lastWindowId != window.id) {
    m_graphics->ResetStateCache();
    m_lastWindowId = window.id;
    m_haveLastWindow = true;
  }
  int32_t count = 0;
  bool stop = false;
  // The frame draws without the window lock: the scenes are taken under the playables' lock, under which a scene
  // instance's scene is replaced, and the shared pointers keep them whole while each is drawn (under that lock too).
  std::vector<std::pair<uint32_t, std::shared_ptr<JEX_Scene>>> shown;
  {
    platform::RecursiveLock hold(m_host.GetPlayables().GetLock());
    shown = ShownScenes(viewport);
  }
  for (const auto& [layer, scene] : shown) {
    if (window.PastDrawDeadline()) break;
    DrawScene(window, viewport, index, layer, scene, count, stop);
    if (stop) return 0;
  }
  if ((viewport.flags.Get() & kViewportBorder) != 0) m_graphics->DrawCameraOverlay(&viewport);
  return count;
}

void JEX_RenderEngine::DrawScene(JEX_RenderWindow& window, JEX_Viewport& viewport, uint32_t index, uint32_t layer,
                                 const std::shared_ptr<JEX_Scene>& scene, int32_t& count, bool& stop) {
  JEX_Scene& s = *scene;
  m_drawnWindow = &window;
  // A scene is drawn under the playables' lock, the lock under which every change to a scene is made: director
  // commands of the command thread, of pages and of scene scripts, the frame update, the pointer's pick. A geometry
  // channel swaps the mesh arrays the upload reads and the draw indexes, and a removal frees the nodes the render
  // items point at, so neither may land inside the drawing. What a window's scenes hold it for is bounded by the
  // window's drawing deadline, looked at between items and, by the back-end, between the runs of bounded work it
  // draws a large mesh in.
  platform::RecursiveLock hold(m_host.GetPlayables().GetLock());
  const int32_t cameraId = viewport.cameraIds[layer].Get();
  if (cameraId != -1 && s.GetActiveCameraIndexFunc()) s.GetActiveCameraIndexFunc()->SetValue(cameraId);
  m_opaque.SetCount(0);
  m_transparent.SetCount(0);
  m_mask.SetCount(0);
  const float width = viewport.width.Get();
  const float height = viewport.height.Get();
  // A viewport without area has nothing to show, and every ratio below would divide by zero.
  if (width <= 0.0f || height <= 0.0f) return;
  m_uploadVisitor->SetViewport(&viewport, width, height, static_cast<float>(viewport.x.Get()),
                               static_cast<float>(window.height.Get()) - height - viewport.y.Get());
  std::shared_ptr<JEX_Camera> camera = s.GetActiveCamera();
  if (camera) {
    const float aspect = width / height;
    if (camera->GetAspect() != aspect || camera->GetAspectMode() != kAspectCover) {
      camera->SetAspect(aspect);
      camera->SetViewportInsets(0, 0, 0, 0, kAspectCover);
      camera->RebuildMatrices();
    }
  }
  if (!GraphicsOn()) {
    stop = true;
    return;
  }
  scene->Accept(*m_uploadVisitor);
  if (m_transparent.Count() > 0) m_transparent.Sort();
  const bool meter = (window.flags.Get() & kWindowStatistics) != 0;
  const double start = meter ? SecondsNow() : 0.0;
  m_renderVisitor->SetViewport(&viewport);
  m_renderVisitor->ResetState();
  if (m_graphics->BeginCamera(&window, &viewport, s.GetBackgroundColor()) != 1) {
    stop = true;
    return;
  }
  const uint32_t flags = viewport.flags.Get();
  const bool dropBackground = (count > 0 && (flags & kViewportRemoveBackground) != 0) ||
                              (layer == 0 && index > 0 && (flags & kViewportRemoveOverlayBackground) != 0);
  if (s.GetBackgroundImage() && !dropBackground) {
    m_backgroundSlot = s.GetBackgroundImage();
    DrawScreenImage(m_backgroundSlot, viewport, 0);
  }
  ++count;
  DrawDVEContainers(s, viewport);
  if (camera) {
    UpdateCameraLinks(*camera);
    m_graphics->LoadCamera(camera);
  }
  m_graphics->LoadModelViewMatrix(&JEX_Matrix4::Identity(), 0);
  m_graphics->DisableAllLights();
  for (int32_t i = 0; i < s.GetLightCount(); ++i) {
    if (auto light = s.GetLight(i)) light->Accept(*m_renderVisitor);
  }
  m_graphics->SetTexturing(1);
  m_graphics->SetUnlitWhite();
  for (int32_t i = 0; i < kClipPlaneCount; ++i) {
    m_graphics->EnableClipPlane(i, 0);
    if (auto clipper = s.GetClipper(i)) clipper->Accept(*m_renderVisitor);
  }
  m_graphics->SetBlend(0);
  m_graphics->SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha);
  m_graphics->SetCullFace(1);
  m_renderVisitor->SetAlpha(1.0f);
  if (s.GetMaskInvertFunc() && s.GetMaskInvertFunc()->GetValue() != 0) m_renderVisitor->VisitScene(scene);
  if (m_mask.Count() > 0) {
    m_graphics->BeginMaskWrite();
    for (size_t i = 0; i < m_mask.Count() && !window.PastDrawDeadline(); ++i) {
      const RenderItem* item = m_mask.At(i);
      m_graphics->LoadModelViewMatrix(item->worldMatrix, 0);
      item->node->Accept(*m_renderVisitor);
    }
    m_graphics->EndMaskWrite();
  }
  m_renderVisitor->SetPass(JEX_RenderFGLVisitor::kPassOpaque);
  m_lightsInViewSpace = false;
  for (size_t i = 0; i < m_opaque.Count() && !window.PastDrawDeadline(); ++i) {
    const RenderItem* item = m_opaque.At(i);
    PrepareItemMatrices(*item, s);
    TransformItemBounds(*item, s, viewport);
    item->node->Accept(*m_renderVisitor);
    if (m_projectionPushed) {
      m_graphics->PopProjectionMatrix();
      m_projectionPushed = false;
    }
  }
  m_graphics->SetDepthMask(1);
  m_graphics->SetBlend(1);
  m_graphics->SetCullFace(1);
  m_renderVisitor->SetPass(JEX_RenderFGLVisitor::kPassTransparent);
  const int32_t first = m_transparent.LowerBound(nullptr);
  if (first != -1) DrawPriorityRun(first, s, viewport);
  if (s.GetForegroundImage()) {
    m_foregroundSlot = s.GetForegroundImage();
    DrawScreenImage(m_foregroundSlot, viewport, 1);
  }
  if (meter) s.GetRenderTimings()[1] = static_cast<float>(SecondsNow() - start);
}

void JEX_RenderEngine::DrawDVEContainers(JEX_Scene& scene, JEX_Viewport& viewport) {
  std::vector<std::shared_ptr<JEX_DVEContainer>> containers;
  for (int32_t i = 0; i < kSceneDVEContainerSlots; ++i) {
    if (auto container = scene.GetDVEContainer(i)) containers.push_back(std::move(container));
  }
  std::sort(containers.begin(), containers.end(), LessByDepth);
  for (const auto& container : containers) {
    UpdateDVEContainer(container);
    DrawDVEContainer(container, viewport);
  }
}

void JEX_RenderEngine::UpdateDVEContainer(const std::shared_ptr<JEX_DVEContainer>& container) {
  if (!container || container->GetVisible() == 0 || !m_uploadVisitor) return;
  const std::shared_ptr<JEX_TextureF>& texture = container->GetTexture();
  if (!texture) return;
  std::shared_ptr<JEX_Image> image = texture->GetCurrentImage();
  if (!image) return;
  // The level goes into the clips once per change; each clip then hands it to the media engine.
  if (container->ApplyAudioLevel()) {
    for (int32_t i = 0; i < container->GetClipCount(); ++i) {
      if (auto clip = container->GetClip(i)) clip->Accept(*m_uploadVisitor);
    }
  }
  if (container->GetShowImage() != 0) image->Accept(*m_uploadVisitor);
}

void JEX_RenderEngine::DrawDVEContainer(const std::shared_ptr<JEX_DVEContainer>& container, JEX_Viewport& viewport) {
  if (!container || container->GetVisible() == 0 || !m_renderVisitor) return;
  const std::shared_ptr<JEX_TextureF>& texture = container->GetTexture();
  if (!texture || !texture->GetCurrentImage()) return;
  m_graphics->DrawDVEContainer(container, &viewport);
  // The back-end bound a texture of its own.
  m_renderVisitor->ForgetTexture();
}

void JEX_RenderEngine::UpdateCameraLinks(JEX_Camera& camera) {
  if (const RenderItem* item = FindRenderItem(camera.GetContainerLinkA().get()); item && item->worldMatrix) {
    const float* m = item->worldMatrix->m;
    camera.SetPosition({m[12], m[13], m[14]});
  }
  if (const RenderItem* item = FindRenderItem(camera.GetContainerLinkB().get()); item && item->worldMatrix) {
    const float* m = item->worldMatrix->m;
    const JEX_Vector3& p = camera.GetPosition();
    const float dx = p.x - m[12], dy = p.y - m[13], dz = p.z - m[14];
    // A target at the camera's own position gives no direction; the rotation is kept.
    if (dx != 0.0f || dy != 0.0f || dz != 0.0f) {
      constexpr double kDegrees = 57.29577951308232;
      const float pitch = static_cast<float>(-std::atan2(dy, std::sqrt(dx * dx + dz * dz)) * kDegrees);
      const float yaw = static_cast<float>(std::atan2(dx, dz) * kDegrees);
      camera.SetRotation({pitch, yaw, camera.GetRotation().z});
    }
  }
}

void JEX_RenderEngine::RevisitLights(JEX_Scene& scene) {
  for (int32_t i = 0; i < scene.GetLightCount(); ++i) {
    if (auto light = scene.GetLight(i)) light->Accept(*m_renderVisitor);
  }
}

void JEX_RenderEngine::PrepareItemMatrices(const RenderItem& item, JEX_Scene& scene) {
  std::shared_ptr<JEX_Camera> camera = scene.GetActiveCamera();
  std::shared_ptr<JEX_TextureF> texture = item.node->GetTexture(0);
  if (camera && texture && texture->GetMappingMode() == kTextureMappingSphere) {
    const JEX_Matrix4& view = camera->GetViewMatrix();
    m_graphics->LoadModelViewMatrix(&view, 0);
    RevisitLights(scene);
    m_lightsInViewSpace = true;
    if (m_graphics->IsDirect3D(0) != 0) {
      m_graphics->LoadWorldMatrix(item.worldMatrix);
      m_graphics->LoadViewMatrix(&view, 0);
    } else {
      JEX_Matrix4 modelView;
      modelView.Multiply(view, *item.worldMatrix);
      m_graphics->LoadModelViewMatrix(&modelView, 0);
    }
    m_graphics->LoadProjectionMatrix(&camera->GetProjectionMatrix(), m_projectionPushed ? 0 : 1);
    m_projectionPushed = true;
    return;
  }
  if (m_lightsInViewSpace) {
    m_graphics->LoadModelViewMatrix(&JEX_Matrix4::Identity(), 0);
    RevisitLights(scene);
    m_lightsInViewSpace = false;
  }
  m_graphics->LoadModelViewMatrix(item.worldMatrix, 0);
}

void JEX_RenderEngine::TransformItemBounds(const RenderItem& item, JEX_Scene& scene, const JEX_Viewport& viewport) {
  const std::shared_ptr<JEX_WindowMask_F>& mask = item.node->GetWindowMask();
  if (!mask) return;
  std::shared_ptr<JEX_Container> tracked = mask->GetLink();
  if (!tracked) return;
  auto geometry = std::dynamic_pointer_cast<JEX_GeometryF>(tracked->GetDrawable());
  if (!geometry) return;
  const RenderItem* trackedItem = FindRenderItem(tracked.get());
  std::shared_ptr<JEX_Camera> camera = scene.GetActiveCamera();
  const float w = viewport.width.Get(), h = viewport.height.Get();
  if (!trackedItem || !trackedItem->worldMatrix || !camera || w <= 0.0f || h <= 0.0f) return;
  float lo[3] = {1e37f, 1e37f, 1e37f}, hi[3] = {-1e37f, -1e37f, -1e37f};
  const auto& positions = geometry->GetPositions();
  const float* data = positions.Data();
  if (!data || positions.Components() < 3) return;
  for (uint32_t v = 0; v < positions.Count(); ++v) {
    JEX_Vector3 p;
    const JEX_Vector3 source{data[v * positions.Components()], data[v * positions.Components() + 1],
                             data[v * positions.Components() + 2]};
    TransformPoint(p, *trackedItem->worldMatrix, source);
    lo[0] = std::min(lo[0], p.x), lo[1] = std::min(lo[1], p.y), lo[2] = std::min(lo[2], p.z);
    hi[0] = std::max(hi[0], p.x), hi[1] = std::max(hi[1], p.y), hi[2] = std::max(hi[2], p.z);
  }
  const JEX_Matrix4& combined = camera->GetViewProjectionMatrix();
  float minX = 1e37f, minY = 1e37f, maxX = -1e37f, maxY = -1e37f;
  for (int corner = 0; corner < 8; ++corner) {
    const JEX_Vector3 p{(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2]};
    JEX_Vector3 out;
    if (!combined.ProjectToViewport(p, out, w * 0.5f, h * 0.5f)) continue;
    minX = std::min(minX, out.x), minY = std::min(minY, out.y);
    maxX = std::max(maxX, out.x), maxY = std::max(maxY, out.y);
  }
  mask->SetLeft(minX / w * 100.0f);
  mask->SetTop(minY / h * 100.0f);
  mask->SetWidth((maxX - minX) * 100.0f / w);
  mask->SetHeight((maxY - minY) * 100.0f / h);
}

void JEX_RenderEngine::DrawPriorityRun(int32_t start, JEX_Scene& scene, const JEX_Viewport& viewport) {
  // A run draws its items in pool order; a z-sort-off item's own group follows right after it. Groups nest, so
  // the runs still to finish are kept on a stack instead of the thread's. A group is entered only once per
  // camera, so a group whose key shows up inside itself cannot loop.
  struct Run {
    size_t next;
    const JEX_Container* key;
  };
  std::vector<Run> runs{{static_cast<size_t>(start), m_transparent.At(start)->groupKey.get()}};
  std::vector<const JEX_Container*> entered;
  while (!runs.empty() && (m_drawnWindow == nullptr || !m_drawnWindow->PastDrawDeadline())) {
    Run& run = runs.back();
    const RenderItem* item = m_transparent.At(run.next);
    if (!item || item->groupKey.get() != run.key) {
      runs.pop_back();
      continue;
    }
    ++run.next;
    const std::shared_ptr<JEX_Container>& node = item->node;
    if (node->GetDrawable()) {
      m_renderVisitor->SetAlpha(item->alpha);
      PrepareItemMatrices(*item, scene);
      TransformItemBounds(*item, scene, viewport);
      node->Accept(*m_renderVisitor);
      if (m_projectionPushed) {
        m_graphics->PopProjectionMatrix();
        m_projectionPushed = false;
      }
    }
    if (node->GetZSortOffFunc() && node->GetZSortOffFunc()->GetValue() != 0 &&
        std::find(entered.begin(), entered.end(), node.get()) == entered.end()) {
      entered.push_back(node.get());
      const int32_t k = m_transparent.LowerBound(node.get());
      if (k != -1) runs.push_back({static_cast<size_t>(k), node.get()});
    }
  }
}

void JEX_RenderEngine::DrawScreenImage(const std::shared_ptr<JEX_Image>& image, const JEX_Viewport& viewport,
                                       int32_t foreground) {
  if (!image) return;
  const float w = viewport.width.Get(), h = viewport.height.Get();
  if (w <= 0.0f || h <= 0.0f) return;
  float a, b;
  if (w / 16.0f > h / 9.0f) {
    a = 1.0f;
    b = h * 16.0f / w / 9.0f;
  } else {
    a = w * 9.0f / h / 16.0f;
    b = 1.0f;
  }
  m_graphics->DrawImage2D(image, a, b, foreground);
  m_renderVisitor->ForgetTexture();
}

void JEX_RenderEngine::SumSceneTimings(const JEX_Viewport& viewport, float& first, float& second, float& third) {
  first = second = third = 0.0f;
  // Under the playables' lock, like the drawing: a scene instance's scene is replaced under it, and the timings are
  // written by the drawing under it.
  platform::RecursiveLock hold(m_host.GetPlayables().GetLock());
  for (const auto& [layer, scene] : ShownScenes(viewport)) {
    first += scene->GetRenderTimings()[0];
    second += scene->GetRenderTimings()[1];
    third += scene->GetRenderTimings()[2];
  }
}

std::vector<std::pair<uint32_t, std::shared_ptr<JEX_Scene>>> JEX_RenderEngine::ShownScenes(
    const JEX_Viewport& viewport) {
  std::vector<std::pair<uint32_t, std::shared_ptr<JEX_Scene>>> shown;
  std::vector<std::shared_ptr<JEX_Scene>> scenes;
  for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
    std::shared_ptr<JEX_IPlayableObject> instance = viewport.GetLayerInstance(layer);
    if (!instance) continue;
    scenes.clear();
    instance->CollectScenes(scenes);
    for (auto& scene : scenes) {
      if (scene) shown.emplace_back(layer, std::move(scene));
    }
  }
  return shown;
}

bool JEX_RenderEngine::UploadVideoFrames() {
  // Nodes unloaded on other threads are freed here too, so a window that stopped drawing does not keep them.
  ReleaseQueuedNodes();
  return m_videoUploader ? m_videoUploader(*this, nullptr) : false;
}

bool JEX_RenderEngine::UploadClipVideoFrame(const std::shared_ptr<JEX_Scene>& scene) {
  return m_videoUploader && scene ? m_videoUploader(*this, &scene) : false;
}
