// A media item's video frame through the render engine under USEDIRECTX 1, by both filled CS_SELECTOR paths: the
// engine's uploader hands the item's frame (YUV 4:2:0 for path 1, 32-bit BGRA for path 3) to the Direct3D back-end
// the render engine made, and a video-effect container showing the viewport's video slot draws it upright, with
// only the frame's share of its power-of-two texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "engine/graphics_factory.h"
#include "interfaces/decoder_plugin.h"
#include "media/media_buffer.h"
#include "media/media_item.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gl/gl_device.h"
#include "render/api/graphics.h"
#include "render/d3d/graphics_d3d.h"
#include "scene/clip.h"
#include "scene/clip_dve_container.h"
#include "scene/image.h"
#include "scene/media_engine.h"
#include "scene/texture.h"
#include "tests/gl/test_window.h"
#include "tests/render_engine/render_fixture.h"

namespace {

constexpr const char* kClipPath = "camera.dav";
// Not powers of two: the texture is 64 x 32 and the frame fills three quarters of it each way.
constexpr int32_t kFrameWidth = 48;
constexpr int32_t kFrameHeight = 24;

// One media item whose current frame is its pool's first buffer while it is ready; nothing plays.
class OneItemMediaEngine final : public JEX_IMediaEngine {
 public:
  ~OneItemMediaEngine() override {
    for (auto& [clip, item] : m_map) delete item;
  }
  MediaItem& AddItem(int32_t format, const std::vector<uint8_t>& frame) {
    auto clip = std::make_shared<JEX_Clip>();
    clip->SetPath(kClipPath);
    auto* item = new MediaItem;
    item->clip = clip;
    item->path = kClipPath;
    item->image = std::make_shared<JEX_Image>();
    item->kind = kDynamicTextureImageLayout;
    item->buffers = std::make_unique<JEX_MediaBuffer>();
    JEX_VideoBufferInfo& info = item->buffers->VideoInfo();
    info.SetWidth(kFrameWidth);
    info.SetHeight(kFrameHeight);
    info.SetFormat(format);
    info.SetFrameBytes(static_cast<int32_t>(frame.size()));
    info.SetCount(1);
    item->buffers->SetHasVideo(true);
    item->buffers->Lock();
    EXPECT_TRUE(item->buffers->Allocate());
    item->buffers->Unlock();
    JEX_Buffer* buffer = item->buffers->Video(0);
    std::copy(frame.begin(), frame.end(), buffer->GetData());
    buffer->SetTimestamp(40);
    buffer->SetState(kJexBufferReady);
    m_map[clip] = item;
    return *item;
  }

  JEX_IBuffer* GetCurrentVideoFrame(MediaItem* item) override {
    JEX_Buffer* frame = item->buffers->Video(0);
    return frame != nullptr && frame->GetState() == kJexBufferReady ? frame : nullptr;
  }
  JEX_MediaMap& GetMediaMap() override { return m_map; }
  const JEX_MediaMap& GetMediaMapConst() const override { return m_map; }
  void Lock() override {}
  void Unlock() override {}
  void Init() override {}
  void Shutdown() override {}
  void CreateMedia(std::shared_ptr<JEX_Clip>, std::shared_ptr<JEX_Image>, bool, bool) override {}
  void CloseMedia(std::shared_ptr<JEX_Clip>) override {}
  bool IsAudioAvailable() override { return false; }
  void Load(std::shared_ptr<JEX_Clip>, float, float) override {}
  void Play(std::shared_ptr<JEX_Clip>) override {}
  void Pause(std::shared_ptr<JEX_Clip>) override {}
  void Seek(std::shared_ptr<JEX_Clip>, int32_t) override {}
  void Restart(std::shared_ptr<JEX_Clip>) override {}
  bool IsOpen(std::shared_ptr<JEX_Clip>) override { return true; }
  bool IsPlaying(std::shared_ptr<JEX_Clip>) override { return true; }
  void LoadAndPlay(std::shared_ptr<JEX_Clip>, const std::string&, float, float) override {}
  void SetVolume(std::shared_ptr<JEX_Clip>, int32_t) override {}
  int64_t GetDuration(std::shared_ptr<JEX_Clip>) override { return 0; }
  int64_t GetPosition(std::shared_ptr<JEX_Clip>) override { return 0; }

 private:
  JEX_MediaMap m_map;
};

// The engine's side the uploader and the back-end's frame look-up read: the media engine and items by clip path.
class MediaRenderHost final : public JEX_IRenderHost {
 public:
  JEX_IMediaEngine* GetMediaEngine() override { return &media; }
  JEX_PlayableMap& GetPlayables() override { return m_playables; }
  MediaItem* FindMediaItemByName(const std::string& clipPath) override {
    for (auto& [clip, item] : media.GetMediaMap()) {
      if (item->path == clipPath) return item;
    }
    return nullptr;
  }
  bool VisitMediaItemScene(MediaItem*, const std::shared_ptr<JEX_Scene>&) override { return true; }
  std::shared_ptr<JEX_Image> FindExternalImage(const std::string&, uint32_t& id) override {
    id = 0;
    return nullptr;
  }
  float GetFrameDelta() const override { return 1.0f / 60.0f; }

  OneItemMediaEngine media;

 private:
  JEX_PlayableMap m_playables;
};

// Frames whose first half of rows is red and second half blue, as each path's decoders deliver them.
std::vector<uint8_t> BgraFrame() {
  std::vector<uint8_t> bytes;
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    for (int32_t column = 0; column < kFrameWidth; ++column) {
      if (row < kFrameHeight / 2) {
        bytes.insert(bytes.end(), {0, 0, 255, 255});
      } else {
        bytes.insert(bytes.end(), {255, 0, 0, 255});
      }
    }
  }
  return bytes;
}
// Planar 4:2:0, studio-range values of the same red and blue.
std::vector<uint8_t> YuvFrame() {
  std::vector<uint8_t> bytes;
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    bytes.insert(bytes.end(), kFrameWidth, row < kFrameHeight / 2 ? 81 : 41);
  }
  const int32_t chromaRows = kFrameHeight / 2, chromaColumns = kFrameWidth / 2;
  for (int32_t row = 0; row < chromaRows; ++row) bytes.insert(bytes.end(), chromaColumns, row < chromaRows / 2 ? 90 : 240);
  for (int32_t row = 0; row < chromaRows; ++row) bytes.insert(bytes.end(), chromaColumns, row < chromaRows / 2 ? 240 : 110);
  return bytes;
}

struct Rgb {
  int r, g, b;
};

class VideoThroughContainer : public ::testing::TestWithParam<uint32_t> {
 protected:
  // 16:9, so the container's cover scale is 1 and it fills the window.
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 36;

  void SetUp() override {
    platform::gl::ResetInjections();
    platform::d3d9::ResetInjections();
    platform::gl::InjectSampleCounts(std::vector<int>{});
    m_config.useDirectX = true;
    m_config.csSelector = GetParam();
    m_logger = std::make_unique<JEX_Logger>();
    InitDataDirectory();
    m_engine = std::make_unique<JEX_RenderEngine>(m_host);
    SetUpRenderEngine(*m_engine);
    m_engine->Initialize();
    m_surface = std::make_unique<TestWindow>(kWidth, kHeight);
    m_window = std::make_unique<JEX_RenderWindow>(1, 0, m_surface->Handle(), kWidth, kHeight);
    m_viewport.width = kWidth;
    m_viewport.height = kHeight;
    m_viewport.videoSources[0] = kClipPath;
    // Textures are made in the window's context, as the frame loop makes them after drawing.
    ASSERT_EQ(m_engine->GetGraphics()->BeginRenderWindow(m_window.get(), m_window.get()), 1);
  }
  void TearDown() override {
    for (auto& [clip, item] : m_host.media.GetMediaMap()) m_engine->ReleaseNode(item->image);
    m_engine->GetGraphics()->ReleaseRenderWindow(m_window.get());
    m_engine->Shutdown();
    m_engine.reset();
    platform::gl::ResetInjections();
    platform::d3d9::ResetInjections();
  }

  Rgb At(int x, int y) const {
    const uint32_t p = m_frame[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }

  JEX_Config m_config;
  std::unique_ptr<JEX_Logger> m_logger;
  MediaRenderHost m_host;
  std::unique_ptr<JEX_RenderEngine> m_engine;
  std::unique_ptr<TestWindow> m_surface;
  std::unique_ptr<JEX_RenderWindow> m_window;
  JEX_Viewport m_viewport;
  std::vector<uint32_t> m_frame;
  int32_t m_width = 0, m_height = 0;
};

TEST_P(VideoThroughContainer, TheItemsFrameFillsTheContainerUpright) {
  ASSERT_NE(dynamic_cast<JEX_GraphicsD3D*>(m_engine->GetGraphics()), nullptr) << "USEDIRECTX 1 draws by Direct3D";
  const bool yuv = GetParam() == 1;
  MediaItem& item = m_host.media.AddItem(yuv ? kJexVideoYuv420 : kJexVideoRgb32Alt, yuv ? YuvFrame() : BgraFrame());
  ASSERT_TRUE(m_engine->UploadVideoFrames());
  EXPECT_EQ(item.image->GetWidth(), 64);
  EXPECT_EQ(item.image->GetHeight(), 32);
  EXPECT_NE(item.image->GetGLTexture(), 0u) << "the back-end made the item's video texture";

  // The container shows the viewport's video slot 0 over the whole viewport, at full alpha.
  auto slot = std::make_shared<JEX_Image>();
  slot->SetInputIndex(0);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetImage(slot);
  auto container = std::make_shared<JEX_DVEContainer>();
  container->SetTexture(texture);
  container->SetPosition(0, 0);
  container->SetSize(1, 1);
  container->SetAlpha(1.0f);

  JEX_IGraphics& graphics = *m_engine->GetGraphics();
  ASSERT_EQ(graphics.BeginRenderWindow(m_window.get(), m_window.get()), 1);
  graphics.BeginScene();
  ASSERT_EQ(graphics.BeginCamera(m_window.get(), &m_viewport, nullptr), 1);
  // As the render engine draws a scene's containers after its nodes.
  ASSERT_EQ(graphics.DrawDVEContainer(container, &m_viewport), 1);
  graphics.EndScene();
  ASSERT_EQ(graphics.Present(m_window->deviceContext), 1);
  ASSERT_TRUE(m_surface->ReadSurface(&m_frame, &m_width, &m_height));

  // Frames arrive bottom row first: the first (red) rows show at the bottom. Each corner of the window shows the
  // frame's own colour; a texel beyond the frame (never written) would pull the right or top edge off it.
  struct Point {
    int x, y;
    Rgb want;
    const char* where;
  };
  const Point points[] = {{1, 1, {0, 0, 255}, "top left"},         {kWidth - 2, 1, {0, 0, 255}, "top right"},
                          {32, 8, {0, 0, 255}, "upper middle"},    {1, kHeight - 2, {255, 0, 0}, "bottom left"},
                          {kWidth - 2, kHeight - 2, {255, 0, 0}, "bottom right"},
                          {32, 27, {255, 0, 0}, "lower middle"}};
  for (const Point& p : points) {
    const Rgb got = At(p.x, p.y);
    EXPECT_TRUE(std::abs(got.r - p.want.r) <= 6 && std::abs(got.g - p.want.g) <= 6 && std::abs(got.b - p.want.b) <= 6)
        << p.where << " (" << p.x << ", " << p.y << "): got " << got.r << "," << got.g << "," << got.b;
  }
}

INSTANTIATE_TEST_SUITE_P(, VideoThroughContainer, ::testing::Values(1u, 3u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return info.param == 1 ? std::string("YuvConvertedPath") : std::string("BgraCopyPath");
                         });

}  // namespace
