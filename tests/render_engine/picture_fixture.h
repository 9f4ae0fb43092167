// The picture tests' fixture: the render engine, with the engine's video uploader installed, drawing into a small
// test window on llvmpipe through the back-end the USEDIRECTX setting names; scenes come from scene files written
// by the tools' scene composer and read by the loader (import into a cache store, then the scene build), or are
// made in code where a test needs what no file carries. Video frames come from a fake media engine. The presented
// picture is read back and checked at chosen pixels, and the two back-ends' pictures are compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "engine/graphics_factory.h"
#include "loader/cache_store.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "media/media_buffer.h"
#include "media/media_item.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gl/gl_device.h"
#include "render/api/graphics.h"
#include "scene/clip.h"
#include "scene/image.h"
#include "scene/media_engine.h"
#include "tests/gl/gl_picture.h"
#include "tests/gl/test_window.h"
#include "tests/render_engine/render_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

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
  // Puts the bytes into the item's buffer as its frame of the time given.
  static void SetFrame(MediaItem& item, int32_t timestampMs, const std::vector<uint8_t>& bytes) {
    JEX_Buffer* frame = item.buffers->Video(0);
    std::copy(bytes.begin(), bytes.end(), frame->GetData());
    frame->SetTimestamp(timestampMs);
    frame->SetState(kJexBufferReady);
  }
  // The same for a frame of three bytes a pixel, `pixel` giving the bytes of column x.
  template <typename Pixel>
  static void SetFrame(MediaItem& item, int32_t timestampMs, Pixel pixel) {
    JEX_VideoBufferInfo& info = item.buffers->VideoInfo();
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(info.GetWidth()) * info.GetHeight() * 3);
    for (int32_t y = 0; y < info.GetHeight(); ++y) {
      for (int32_t x = 0; x < info.GetWidth(); ++x) {
        const std::array<uint8_t, 3> bgr = pixel(x);
        bytes.insert(bytes.end(), bgr.begin(), bgr.end());
      }
    }
    SetFrame(item, timestampMs, bytes);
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

// The engine's side the renderer reads: the fake media engine, its items by clip path, whether a scene uses an
// item; no external images.
class PictureRenderHost final : public JEX_IRenderHost {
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

class PictureFixture : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;

  void TearDown() override { Stop(); }

  // Starts the render engine under the USEDIRECTX setting given, drawing into a window of the size given; `configure`
  // may change further settings before the engine reads them.
  void Start(bool direct3d, int width = kSize, int height = kSize,
             const std::function<void(JEX_Config&)>& configure = {}) {
    platform::gl::ResetInjections();
    platform::d3d9::ResetInjections();
    // Exact pixels at edges: no multisampling.
    platform::gl::InjectSampleCounts(std::vector<int>{});
    m_logger = std::make_unique<JEX_Logger>();
    m_config = std::make_unique<JEX_Config>();
    m_config->useDirectX = direct3d;
    if (configure) configure(*m_config);
    InitDataDirectory();
    m_engine = std::make_unique<JEX_RenderEngine>(m_host);
    SetUpRenderEngine(*m_engine);
    m_engine->Initialize();
    ASSERT_EQ(m_engine->GetGraphics()->IsDirect3D(0), direct3d ? 1 : 0) << "the setting chooses the back-end";
    m_surface = std::make_unique<TestWindow>(width, height);
    m_window = std::make_unique<JEX_RenderWindow>(1, 0, m_surface->Handle(), width, height);
    m_viewport.width = static_cast<uint16_t>(width);
    m_viewport.height = static_cast<uint16_t>(height);
    // Textures are made in the window's context, as the frame loop makes them after drawing.
    ASSERT_EQ(m_engine->GetGraphics()->BeginRenderWindow(m_window.get(), m_window.get()), 1);
  }
  // Releases what the scenes and the media items hold on the device, then the engine; nothing when not started.
  void Stop() {
    if (!m_engine) return;
    for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
      if (auto instance = m_viewport.GetLayerInstance(layer)) {
        if (auto scene = instance->GetScene()) m_engine->ReleaseNode(scene);
      }
    }
    m_viewport.ClearLayers();
    for (auto& [clip, item] : m_host.media.GetMediaMap()) {
      m_engine->ReleaseNode(item->image);
      item->image = std::make_shared<JEX_Image>();
      item->createTexture = true;
    }
    if (m_window) m_engine->GetGraphics()->ReleaseRenderWindow(m_window.get());
    m_engine->Shutdown();
    m_engine.reset();
    m_window.reset();
    m_surface.reset();
    m_objects.reset();
    m_store.reset();
    m_config.reset();
    m_logger.reset();
    platform::gl::ResetInjections();
    platform::d3d9::ResetInjections();
  }

  // Writes the scene file into the test's folder once; answers its path.
  std::string WriteScene(const pomly_tools::SceneFileBuilder& file) {
    const std::string path = m_folder.File("scene" + std::to_string(++m_files) + ".jex");
    EXPECT_TRUE(file.Build().WriteTo(path));
    return path;
  }
  // Reads the scene file as the engine does: imported into a cache store of its own, then built by the object
  // manager. Null (with a failure) when either step refuses it.
  std::shared_ptr<JEX_Scene> Load(const std::string& path) {
    constexpr uint32_t kStation = 1;
    const uint32_t externalId = ++m_loads;
    // A store and manager for each file: the composer gives every file the same cache keys.
    m_objects.reset();
    m_store.reset();
    CacheStoreLimits limits;
    limits.initialSize = 256 * 1024;
    limits.maxSize = 4 * 1024 * 1024;
    limits.deleteRetryMs = 0;
    // The store's folder is named as the data directory is, with its closing separator.
    m_store = std::make_unique<CacheManager>(m_folder.Path() + "/", limits);
    m_store->Open();
    m_objects = std::make_unique<JexObjectManager>();
    if (ImportSceneFile(*m_objects, Utf8ToWide(path), kStation, externalId) != kImportDone) {
      ADD_FAILURE() << "cannot import " << path;
      return nullptr;
    }
    std::shared_ptr<JEX_Scene> scene = m_objects->BuildScene(kStation, externalId);
    EXPECT_NE(scene, nullptr) << "cannot build the scene of " << path;
    return scene;
  }
  std::shared_ptr<JEX_Scene> Load(const pomly_tools::SceneFileBuilder& file) { return Load(WriteScene(file)); }
  // Shows the scene in the viewport's layer; its directors start over and its channels take their values at the
  // start.
  std::shared_ptr<JEX_SceneInstance> Show(uint32_t layer, const std::shared_ptr<JEX_Scene>& scene) {
    if (auto shown = m_viewport.GetLayerInstance(layer)) m_engine->ReleaseNode(shown->GetScene());
    auto instance = std::make_shared<JEX_SceneInstance>(layer + 1, 0, scene);
    m_viewport.SetLayerInstance(layer, instance);
    platform::RecursiveLock hold(m_host.GetPlayables().GetLock());
    instance->ResetAll();
    instance->Update(0.0f);
    return instance;
  }

  // One frame of the window as the engine's frame loop draws it (a window where no scene was drawn is cleared
  // with its clear colour); keeps the presented picture.
  void DrawFrame() {
    JEX_IGraphics& graphics = *m_engine->GetGraphics();
    ASSERT_EQ(graphics.BeginRenderWindow(m_window.get(), m_window.get()), 1);
    graphics.BeginScene();
    m_drawn = m_engine->DrawFrame(*m_window, m_viewport, 0);
    if (m_drawn == 0) {
      const float colour[3] = {m_window->clearRed.Get(), m_window->clearGreen.Get(), m_window->clearBlue.Get()};
      graphics.Clear(colour);
    }
    graphics.EndScene();
    ASSERT_EQ(graphics.Present(m_window->deviceContext), 1);
    ASSERT_TRUE(m_surface->ReadSurface(&m_frame, &m_width, &m_height));
  }
  Rgb At(int x, int y) const {
    const uint32_t p = m_frame[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }
  void ExpectAt(int x, int y, Rgb want, const char* what, int tolerance = 3) const {
    const Rgb got = At(x, y);
    EXPECT_TRUE(std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                std::abs(got.b - want.b) <= tolerance)
        << what << " at (" << x << ", " << y << "): got " << got.r << "," << got.g << "," << got.b << " want "
        << want.r << "," << want.g << "," << want.b;
  }

  // Pixels of two pictures of one size that differ by more than the tolerance in a channel.
  static int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance = 3) {
    if (a.size() != b.size()) return static_cast<int>(std::max(a.size(), b.size()));
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF)) >
            tolerance) {
          ++differing;
          break;
        }
      }
    }
    return differing;
  }
  // Runs the case under USEDIRECTX 0 (OpenGL), then 1 (Direct3D), each with an engine of its own; the last
  // pictures the two drew differ in no more than `allowed` pixels.
  void ForBothBackEnds(const std::function<void()>& draw, int allowed = 0) {
    std::vector<uint32_t> pictures[2];
    for (const bool direct3d : {false, true}) {
      SCOPED_TRACE(direct3d ? "USEDIRECTX 1, Direct3D" : "USEDIRECTX 0, OpenGL");
      Start(direct3d);
      if (!HasFatalFailure()) draw();
      pictures[direct3d ? 1 : 0] = m_frame;
      Stop();
      if (HasFatalFailure()) return;
    }
    ASSERT_FALSE(pictures[0].empty());
    EXPECT_LE(Differing(pictures[0], pictures[1]), allowed) << "pixels where the back-ends' pictures differ";
  }

  pomly_test::TempDir m_folder;
  std::unique_ptr<JEX_Config> m_config;
  std::unique_ptr<JEX_Logger> m_logger;
  PictureRenderHost m_host;
  std::unique_ptr<CacheManager> m_store;
  std::unique_ptr<JexObjectManager> m_objects;
  std::unique_ptr<JEX_RenderEngine> m_engine;
  std::unique_ptr<TestWindow> m_surface;
  std::unique_ptr<JEX_RenderWindow> m_window;
  JEX_Viewport m_viewport;
  std::vector<uint32_t> m_frame;
  int32_t m_width = 0, m_height = 0;
  int32_t m_drawn = 0;
  int m_files = 0;
  uint32_t m_loads = 0;
};

// Each test once per USEDIRECTX setting: false OpenGL, true Direct3D.
class PerBackEnd : public PictureFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { Start(GetParam()); }
};
