// Video frames from a fake media engine uploaded by the engine's uploader into the render engine's textures, under
// both USEDIRECTX settings: a 720x576 frame in its 1024x1024 texture, the coordinate fit the next frame's visit
// makes and the picture it gives, a new frame replacing the picture, the refused frames, and the per-scene pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "engine/graphics_factory.h"
#include "media/media_buffer.h"
#include "media/media_item.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gl/gl_device.h"
#include "render/api/graphics.h"
#include "scene/camera.h"
#include "scene/clip.h"
#include "scene/image.h"
#include "scene/media_engine.h"
#include "scene/texture.h"
#include "tests/gl/test_window.h"
#include "tests/render_engine/render_fixture.h"

namespace {

constexpr const char* kClipPath = "clip.dav";

// Media items whose current frame is the first buffer of their pool while it is ready; nothing else plays.
class FrameMediaEngine final : public JEX_IMediaEngine {
 public:
  ~FrameMediaEngine() override {
    for (auto& [clip, item] : m_map) delete item;
  }
  // An item playing a clip of the path, its frames w x h in the format; the item's picture is a new image.
  MediaItem& AddItem(const std::string& path, int32_t width, int32_t height, int32_t format, int32_t frameBytes) {
    auto clip = std::make_shared<JEX_Clip>();
    clip->SetPath(path);
    auto* item = new MediaItem;
    item->clip = clip;
    item->path = path;
    item->image = std::make_shared<JEX_Image>();
    item->kind = kDynamicTextureImageLayout;
    item->buffers = std::make_unique<JEX_MediaBuffer>();
    JEX_VideoBufferInfo& info = item->buffers->VideoInfo();
    info.SetWidth(width);
    info.SetHeight(height);
    info.SetFormat(format);
    info.SetFrameBytes(frameBytes);
    info.SetCount(1);
    item->buffers->SetHasVideo(true);
    item->buffers->Lock();
    EXPECT_TRUE(item->buffers->Allocate());
    item->buffers->Unlock();
    m_map[clip] = item;
    return *item;
  }
  // Puts a frame into the item's buffer: `pixel` gives the three bytes of column x.
  template <typename Pixel>
  static void SetFrame(MediaItem& item, int32_t timestampMs, Pixel pixel) {
    JEX_Buffer* frame = item.buffers->Video(0);
    JEX_VideoBufferInfo& info = item.buffers->VideoInfo();
    uint8_t* data = frame->GetData();
    for (int32_t y = 0; y < info.GetHeight(); ++y) {
      for (int32_t x = 0; x < info.GetWidth(); ++x) {
        const std::array<uint8_t, 3> bgr = pixel(x);
        std::copy(bgr.begin(), bgr.end(), data + (static_cast<size_t>(y) * info.GetWidth() + x) * 3);
      }
    }
    frame->SetTimestamp(timestampMs);
    frame->SetState(kJexBufferReady);
  }

  JEX_IBuffer* GetCurrentVideoFrame(MediaItem* item) override {
    JEX_Buffer* frame = item->buffers->Video(0);
    return frame != nullptr && frame->GetState() == kJexBufferReady ? frame : nullptr;
  }
  JEX_MediaMap& GetMediaMap() override { return m_map; }
  const JEX_MediaMap& GetMediaMapConst() const override { return m_map; }
  void Lock() override { ++m_locks; }
  void Unlock() override { --m_locks; }
  int32_t Locks() const { return m_locks; }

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
  void SetVolume(std::shared_ptr<JEX_Clip> clip, int32_t level) override { volumes.push_back({clip, level}); }
  int64_t GetDuration(std::shared_ptr<JEX_Clip>) override { return 0; }
  int64_t GetPosition(std::shared_ptr<JEX_Clip>) override { return 0; }

  // Every SetVolume, in order.
  std::vector<std::pair<std::shared_ptr<JEX_Clip>, int32_t>> volumes;

 private:
  JEX_MediaMap m_map;
  int32_t m_locks = 0;
};

// The engine's side the uploader reads: the media engine, items by clip path, and whether a scene uses an item.
class VideoRenderHost final : public JEX_IRenderHost {
 public:
  JEX_IMediaEngine* GetMediaEngine() override { return &media; }
  JEX_PlayableMap& GetPlayables() override { return m_playables; }
  MediaItem* FindMediaItemByName(const std::string& clipPath) override {
    for (auto& [clip, item] : media.GetMediaMap()) {
      if (item->path == clipPath) return item;
    }
    return nullptr;
  }
  bool VisitMediaItemScene(MediaItem*, const std::shared_ptr<JEX_Scene>&) override { return sceneUsesItems; }
  std::shared_ptr<JEX_Image> FindExternalImage(const std::string&, uint32_t& id) override {
    id = 0;
    return nullptr;
  }
  float GetFrameDelta() const override { return 1.0f / 60.0f; }

  FrameMediaEngine media;
  bool sceneUsesItems = true;

 private:
  JEX_PlayableMap m_playables;
};

struct Rgb {
  int r, g, b;
};

// Each case runs once per USEDIRECTX setting (the parameter); scenes are built after the setting is made, because
// cameras are prepared for the back-end in use.
class VideoUpload : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr int kSize = 64;

  void SetUp() override {
    platform::gl::ResetInjections();
    platform::d3d9::ResetInjections();
    platform::gl::InjectSampleCounts(std::vector<int>{});
    m_config.useDirectX = GetParam();
    m_logger = std::make_unique<JEX_Logger>();
    InitDataDirectory();
    m_engine = std::make_unique<JEX_RenderEngine>(m_host);
    SetUpRenderEngine(*m_engine);
    m_engine->Initialize();
    m_surface = std::make_unique<TestWindow>(kSize, kSize);
    m_window = std::make_unique<JEX_RenderWindow>(1, 0, m_surface->Handle(), kSize, kSize);
    m_viewport.width = kSize;
    m_viewport.height = kSize;
    // Textures are made in the window's context, as the frame loop makes them after drawing.
    ASSERT_EQ(m_engine->GetGraphics()->BeginRenderWindow(m_window.get(), m_window.get()), 1);
  }
  void TearDown() override {
    for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
      if (auto instance = m_viewport.GetLayerInstance(layer)) {
        if (auto scene = instance->GetScene()) m_engine->ReleaseNode(scene);
      }
    }
    m_viewport.ClearLayers();
    for (auto& [clip, item] : m_host.media.GetMediaMap()) m_engine->ReleaseNode(item->image);
    m_engine->GetGraphics()->ReleaseRenderWindow(m_window.get());
    m_engine->Shutdown();
    m_engine.reset();
    platform::gl::ResetInjections();
    platform::d3d9::ResetInjections();
  }

  void DrawFrame() {
    JEX_IGraphics& gl = *m_engine->GetGraphics();
    ASSERT_EQ(gl.BeginRenderWindow(m_window.get(), m_window.get()), 1);
    gl.BeginScene();
    m_engine->DrawFrame(*m_window, m_viewport, 0);
    gl.EndScene();
    ASSERT_EQ(gl.Present(m_window->deviceContext), 1);
    ASSERT_TRUE(m_surface->ReadSurface(&m_frame, &m_width, &m_height));
  }
  Rgb At(int x, int y) const {
    const uint32_t p = m_frame[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }
  // The quad's four corner pixels (it spans 5% to 95% of the window) show the frame's left half on the left and
  // its right half on the right, unmixed: any texel of the texture beyond the frame (never written, black) or of
  // the other half would pull them off.
  void ExpectCorners(Rgb left, Rgb right, const char* what) const {
    constexpr int kIn = 5, kOut = kSize - 1 - 5;
    const struct {
      int x, y;
      Rgb want;
      const char* corner;
    } corners[] = {{kIn, kIn, left, "top left"},
                   {kIn, kOut, left, "bottom left"},
                   {kOut, kIn, right, "top right"},
                   {kOut, kOut, right, "bottom right"},
                   {1, 1, {0, 0, 0}, "outside the quad"}};
    for (const auto& c : corners) {
      const Rgb got = At(c.x, c.y);
      EXPECT_TRUE(std::abs(got.r - c.want.r) <= 3 && std::abs(got.g - c.want.g) <= 3 &&
                  std::abs(got.b - c.want.b) <= 3)
          << what << ", " << c.corner << " (" << c.x << ", " << c.y << "): got " << got.r << "," << got.g << ","
          << got.b << " want " << c.want.r << "," << c.want.g << "," << c.want.b;
    }
  }

  // A white quad covering the viewport from 5% to 95% (one unit in front of a camera at the origin), textured with
  // a video image showing input 0, whose source is the clip; the texture asks for the coordinate fit as a scene's
  // video textures do.
  std::shared_ptr<JEX_TextureF> ShowVideoQuad() {
    auto node = MakeQuadNode(-0.9f, -0.9f, 0.9f, 0.9f, {1, 1, 1, 1});
    node->GetTransformation()->SetTranslation({0, 0, -1});
    auto image = std::make_shared<JEX_Image>();
    image->SetVideoFlag(1);
    image->SetInputIndex(0);
    auto texture = std::make_shared<JEX_TextureF>();
    texture->SetImage(image);
    texture->SetRefreshMark(1);
    node->AddTexture(texture);
    auto scene = SceneWithRoot(ChainUnderRoot({node}));
    auto camera = std::make_shared<JEX_Camera>();
    camera->SetProjectionKind(kProjectionPerspective);
    camera->SetFieldOfView(90.0f);
    camera->SetNear(0.5f);
    camera->SetFar(100.0f);
    camera->SetAspect(1.0f);
    // A camera's place defaults to one unit back along z, where the quad is: put it at the origin.
    camera->SetPosition({0, 0, 0});
    camera->RebuildMatrices();
    scene->AddCamera(camera);
    scene->SetActiveCameraIndexFunc(std::make_shared<JEX_ActiveCameraIndexFunc>());
    m_viewport.videoSources[0] = kClipPath;
    ShowInLayer(m_viewport, 0, scene);
    return texture;
  }

  JEX_Config m_config;
  std::unique_ptr<JEX_Logger> m_logger;
  VideoRenderHost m_host;
  std::unique_ptr<JEX_RenderEngine> m_engine;
  std::unique_ptr<TestWindow> m_surface;
  std::unique_ptr<JEX_RenderWindow> m_window;
  JEX_Viewport m_viewport;
  std::vector<uint32_t> m_frame;
  int32_t m_width = 0, m_height = 0;
};

constexpr std::array<uint8_t, 3> kBlue = {255, 0, 0};  // B, G, R
constexpr std::array<uint8_t, 3> kRed = {0, 0, 255};
constexpr Rgb kBlueRgb = {0, 0, 255};
constexpr Rgb kRedRgb = {255, 0, 0};

TEST_P(VideoUpload, FrameGetsAPowerOfTwoTextureAndTheCoordinateFit) {
  MediaItem& item = m_host.media.AddItem(kClipPath, 720, 576, kJexVideoRgb24, 720 * 576 * 3);
  FrameMediaEngine::SetFrame(item, 40, [](int32_t x) { return x < 360 ? kBlue : kRed; });
  const std::shared_ptr<JEX_TextureF> texture = ShowVideoQuad();

  ASSERT_TRUE(m_engine->UploadVideoFrames());
  EXPECT_EQ(m_host.media.Locks(), 0) << "the media engine is unlocked again";
  EXPECT_EQ(item.image->GetWidth(), 1024);
  EXPECT_EQ(item.image->GetHeight(), 1024);
  EXPECT_EQ(item.image->GetFrameWidth(), 720);
  EXPECT_EQ(item.image->GetFrameHeight(), 576);
  EXPECT_FALSE(item.createTexture.load()) << "the item's request is answered";
  EXPECT_EQ(item.buffers->Video(0)->GetState(), kJexBufferFree) << "the frame is given back";

  DrawFrame();
  EXPECT_NEAR(texture->GetScale()[0], 1.4222f, 1e-4f);
  EXPECT_NEAR(texture->GetScale()[1], 1.7778f, 1e-4f);
  EXPECT_NEAR(texture->GetOffset()[0], 2.1111f, 1e-4f);
  EXPECT_NEAR(texture->GetOffset()[1], 3.8889f, 1e-4f);
  ExpectCorners(kBlueRgb, kRedRgb, "the first frame");
  // The same frame again uploads nothing; a new one goes into the texture made before and replaces the picture.
  FrameMediaEngine::SetFrame(item, 40, [](int32_t x) { return x < 360 ? kRed : kBlue; });
  EXPECT_FALSE(m_engine->UploadVideoFrames()) << "a frame of the time shown already";
  DrawFrame();
  ExpectCorners(kBlueRgb, kRedRgb, "the same time again");
  FrameMediaEngine::SetFrame(item, 80, [](int32_t x) { return x < 360 ? kRed : kBlue; });
  EXPECT_TRUE(m_engine->UploadVideoFrames());
  EXPECT_EQ(item.image->GetWidth(), 1024) << "the texture is kept";
  DrawFrame();
  ExpectCorners(kRedRgb, kBlueRgb, "the new frame");
}

TEST_P(VideoUpload, FramesThatCannotBeUploadedAreRefused) {
  struct Case {
    const char* what;
    int32_t width, height, format;
    int32_t missingBytes;
  };
  const Case cases[] = {
      {"a frame one byte short of its size", 64, 48, kJexVideoRgb24, 1},
      {"a frame wider than any texture", 131073, 1, kJexVideoRgb24, 0},
      {"a frame of a format nobody knows", 64, 48, 99, 0},
  };
  for (const Case& c : cases) {
    const std::string path = std::string("refused-") + c.what;
    const int32_t bytes = c.width * c.height * 3;
    MediaItem& item = m_host.media.AddItem(path, c.width, c.height, c.format, bytes);
    FrameMediaEngine::SetFrame(item, 40, [](int32_t) { return kBlue; });
    item.buffers->Video(0)->SetSize(bytes - c.missingBytes);
    EXPECT_FALSE(m_engine->UploadVideoFrames()) << c.what;
    EXPECT_EQ(item.image->GetGLTexture(), 0u) << c.what << ": no texture";
    EXPECT_TRUE(item.createTexture.load()) << c.what << ": the item still asks for its texture";
    EXPECT_EQ(item.buffers->Video(0)->GetState(), kJexBufferFree) << c.what << ": the frame is given back";
    m_host.media.GetMediaMap().erase(item.clip);
    delete &item;
  }
}

TEST_P(VideoUpload, PerScenePassTakesOnlyMarkedItemsTheSceneUses) {
  MediaItem& item = m_host.media.AddItem(kClipPath, 64, 48, kJexVideoRgb24, 64 * 48 * 3);
  auto scene = SceneWithRoot(ChainUnderRoot({}));
  struct Case {
    uint8_t mark;
    bool used;
    bool uploaded;
  };
  int32_t time = 0;
  for (const Case& c : {Case{0, true, false}, Case{1, false, false}, Case{1, true, true}}) {
    item.clip->SetFrameUploadMark(c.mark);
    m_host.sceneUsesItems = c.used;
    FrameMediaEngine::SetFrame(item, time += 40, [](int32_t) { return kBlue; });
    EXPECT_EQ(m_engine->UploadClipVideoFrame(scene), c.uploaded) << "mark " << int{c.mark} << ", used " << c.used;
  }
}

TEST_P(VideoUpload, ClipsGiveTheirAudioLevelsToTheMediaEngine) {
  MediaItem& item = m_host.media.AddItem(kClipPath, 64, 48, kJexVideoRgb24, 64 * 48 * 3);
  struct Case {
    const char* what;
    bool video;           // the container's video clip, else its audio clip
    int32_t input;        // the clip's video input; below 0 a clip of its own
    int32_t clipLevel;    // the clip's level
    int32_t sourceLevel;  // the level of the clip the viewport's source of the input plays
    const char* source;   // the viewport's source of input 0
    bool heard;           // SetVolume is called
    bool onSource;        // ... for the source's clip rather than the clip itself
    int32_t level;
  };
  const Case cases[] = {
      {"a sound of its own", false, -1, -2500, 0, kClipPath, true, false, -2500},
      {"a video of its own", true, -1, -600, -5000, kClipPath, true, false, -600},
      {"an input at full level", true, 0, 0, 0, kClipPath, true, true, 0},
      {"an input: the gains multiply", true, 0, -5000, -5000, kClipPath, true, true, -7500},
      {"an input silenced by its source", true, 0, -1234, -10000, kClipPath, true, true, -10000},
      {"an input whose source plays nothing", true, 0, -5000, 0, "elsewhere.dav", false, false, 0},
      {"an input beyond the viewport's sources", true, 40, -5000, 0, kClipPath, false, false, 0},
  };
  for (const Case& c : cases) {
    auto clip = std::make_shared<JEX_Clip>();
    clip->SetHasVideo(c.video ? 1 : 0);
    clip->SetInputIndex(c.input);
    clip->SetAudioLevel(c.clipLevel);
    item.clip->SetAudioLevel(c.sourceLevel);
    auto node = MakeQuadNode(-0.5f, -0.5f, 0.5f, 0.5f, {1, 1, 1, 1});
    ASSERT_TRUE(c.video ? node->SetVideoClip(clip) : node->SetAudioClip(clip)) << c.what;
    m_viewport.videoSources[0] = c.source;
    if (auto shown = m_viewport.GetLayerInstance(0)) m_engine->ReleaseNode(shown->GetScene());
    ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({node})));
    m_host.media.volumes.clear();
    DrawFrame();
    ASSERT_EQ(m_host.media.volumes.size(), c.heard ? 1u : 0u) << c.what;
    if (!c.heard) continue;
    EXPECT_EQ(m_host.media.volumes[0].first, c.onSource ? item.clip : clip) << c.what;
    EXPECT_EQ(m_host.media.volumes[0].second, c.level) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(UseDirectX, VideoUpload, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
