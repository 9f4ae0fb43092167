// JEX_RenderEngine: draws the layers of a viewport through one graphics back-end, with the three render-item pools.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "render/api/render_engine.h"
#include "render/engine/render_item_pool.h"
#include "scene/device_release.h"

class JEX_Camera;
class JEX_Container;
class JEX_DVEContainer;
class JEX_IRenderHost;
class JEX_Image;
class JEX_RenderFGLVisitor;
class JEX_UpdateLocalDataFGLVisitor;
struct MediaItem;

// One decoded video frame for an image, as the engine's uploader hands it over with what its media item asks.
struct VideoFrameUpload {
  std::shared_ptr<JEX_Image> image;
  const uint8_t* data = nullptr;
  // Bytes the frame's buffer holds.
  size_t bytes = 0;
  int32_t width = 0;
  int32_t height = 0;
  // The stream's video format code and the frame byte count it reports.
  int32_t format = 0;
  size_t streamFrameBytes = 0;
  bool mipmapped = false;
  // The kind of dynamic texture the item's decoder feeds (CreateDynamicTexture's kind).
  int32_t textureKind = 0;
  // The item asks for a new texture (a new item asks once).
  bool newTexture = false;
  // The clip shows its video (a sound-only clip keeps its picture).
  bool showVideo = true;
};
enum class VideoUploadResult { Nothing, Updated, Created };

// One per process, made by the factory at the engine's graphics start. Every call runs on the engine thread; a
// node handed to ReleaseNode on another thread waits there and is released at the next frame or at Shutdown, so
// no back-end call ever leaves the thread that owns the contexts.
// Images and geometry that die with device objects, on whatever thread, hand them over the same way (it is their
// release sink from Initialize to Shutdown).
class JEX_RenderEngine final : public JEX_IRenderEngine, public JEX_IDeviceReleaseSink {
 public:
  // Without a back-end given, the one the configuration's USEDIRECTX names (Direct3D by default).
  explicit JEX_RenderEngine(JEX_IRenderHost& host, std::unique_ptr<JEX_IGraphics> graphics = nullptr);
  ~JEX_RenderEngine() override;

  void Initialize() override;
  void Shutdown() override;
  JEX_IGraphics* GetGraphics() override { return m_graphics.get(); }
  int32_t DrawFrame(JEX_RenderWindow& window, JEX_Viewport& viewport, uint32_t index) override;
  void SumSceneTimings(const JEX_Viewport& viewport, float& first, float& second, float& third) override;
  bool UploadVideoFrames() override;
  bool UploadClipVideoFrame(const std::shared_ptr<JEX_Scene>& scene) override;
  void ReleaseNode(const std::shared_ptr<JEX_Base>& node) override;

  // A shown video-effect container: its clips take its audio level when it changed, and its image gets its texture
  // when the container shows the image.
  void UpdateDVEContainer(const std::shared_ptr<JEX_DVEContainer>& container);
  void DrawDVEContainer(const std::shared_ptr<JEX_DVEContainer>& container, JEX_Viewport& viewport);

  // The item of the node in the opaque, transparent or mask pool (searched in that order), or null.
  RenderItem* FindRenderItem(const JEX_Container* node) const;
  JEX_RenderItemPool& OpaquePool() { return m_opaque; }
  JEX_RenderItemPool& TransparentPool() { return m_transparent; }
  JEX_RenderItemPool& MaskPool() { return m_mask; }
  JEX_IRenderHost& Host() { return m_host; }
  // The picture of the media item playing the clip path, or null. The media records are the media engine's, so
  // the engine installs how to read an item's image; without it video inputs show no picture.
  using MediaItemImageReader = std::function<std::shared_ptr<JEX_Image>(MediaItem*)>;
  void SetMediaItemImageReader(MediaItemImageReader reader) { m_itemImage = std::move(reader); }
  std::shared_ptr<JEX_Image> MediaItemImage(const std::string& clipPath);
  // Releases the nodes queued by other threads and frees the textures and buffers destroyed objects left; the
  // frame loop's thread calls it (DrawFrame, UploadVideoFrames and Shutdown do too).
  void ReleaseQueuedNodes();
  void QueueTextureRelease(std::shared_ptr<JEX_Image> standIn) override;
  void QueueBufferRelease(std::unique_ptr<JEX_IDeviceBuffer> buffer) override;

  // Walks the media items under the media locks and hands their frames to UploadFrameImage; the scene given (or
  // null for every item) limits the walk to that scene's items. The engine installs it, as the media records are
  // the media engine's; without it no video frame is uploaded. True when any texture was made or updated.
  using VideoUploader = std::function<bool(JEX_RenderEngine&, const std::shared_ptr<JEX_Scene>* scene)>;
  void SetVideoUploader(VideoUploader uploader) { m_videoUploader = std::move(uploader); }
  // The texture part of one frame's upload: (re)makes the image's dynamic texture at power-of-two size when it has
  // none, has no pixel buffer or the item asks for one, else puts the frame into it. A frame without data, with
  // fewer bytes than its size needs, or too large for a texture is refused.
  VideoUploadResult UploadFrameImage(const VideoFrameUpload& frame);

 private:
  // The scenes the viewport's layers show, each with its layer, in layer order.
  static std::vector<std::pair<uint32_t, std::shared_ptr<JEX_Scene>>> ShownScenes(const JEX_Viewport& viewport);
  void DrawScene(JEX_RenderWindow& window, JEX_Viewport& viewport, uint32_t index, uint32_t layer,
                 const std::shared_ptr<JEX_Scene>& scene, int32_t& count, bool& stop);
  void DrawScreenImage(const std::shared_ptr<JEX_Image>& image, const JEX_Viewport& viewport, int32_t foreground);
  void PrepareItemMatrices(const RenderItem& item, JEX_Scene& scene);
  void TransformItemBounds(const RenderItem& item, JEX_Scene& scene, const JEX_Viewport& viewport);
  void DrawPriorityRun(int32_t start, JEX_Scene& scene, const JEX_Viewport& viewport);
  void RevisitLights(JEX_Scene& scene);
  void DrawDVEContainers(JEX_Scene& scene, JEX_Viewport& viewport);
  void UpdateCameraLinks(JEX_Camera& camera);

  JEX_IRenderHost& m_host;
  std::shared_ptr<JEX_Image> m_backgroundSlot;
  std::shared_ptr<JEX_Image> m_foregroundSlot;
  JEX_RenderItemPool m_opaque{kOpaqueItemCapacity, CompareOpaqueItems};
  JEX_RenderItemPool m_transparent{kTransparentItemCapacity, CompareTransparentItems};
  JEX_RenderItemPool m_mask{kMaskItemCapacity, CompareTransparentItems};
  std::unique_ptr<JEX_UpdateLocalDataFGLVisitor> m_uploadVisitor;
  std::unique_ptr<JEX_RenderFGLVisitor> m_renderVisitor;
  // By id, not by address: a window made at the address of a freed one is still a new window.
  uint32_t m_lastWindowId = 0;
  bool m_haveLastWindow = false;
  std::unique_ptr<JEX_IGraphics> m_graphics;
  // The window whose scene is being drawn, for the checks of its drawing deadline (engine thread).
  JEX_RenderWindow* m_drawnWindow = nullptr;
  bool m_projectionPushed = false;
  bool m_lightsInViewSpace = false;
  MediaItemImageReader m_itemImage;
  VideoUploader m_videoUploader;
  std::thread::id m_engineThread;
  std::mutex m_releaseLock;
  std::vector<std::shared_ptr<JEX_Base>> m_releaseQueue;
  std::vector<std::shared_ptr<JEX_Image>> m_textureQueue;
  std::vector<std::unique_ptr<JEX_IDeviceBuffer>> m_bufferQueue;
};
