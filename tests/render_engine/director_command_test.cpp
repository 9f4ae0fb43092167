// Director commands from another thread while the render engine draws: a geometry channel's key change waits for
// the viewport being drawn, and a flood of such changes during frames leaves the picture of the last key.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "render/record/recording_graphics.h"
#include "scene/director.h"
#include "scene/director_names.h"
#include "scene/event_channel_geometry.h"
#include "tests/render_engine/picture_fixture.h"
#include "tests/render_engine/render_fixture.h"

namespace {

using T = JEX_TokenType;

// Binds a geometry channel of two index keys, one second apart and played once, to the geometry: key 0 keeps the
// geometry's triangles, key 1 its first triangle alone. The scene's root director (made when it has none) runs it.
std::shared_ptr<JEX_GeometryChannel> AnimateIndices(JEX_Scene& scene,
                                                    const std::shared_ptr<JEX_GeometryFGL>& geometry) {
  const JEX_MeshArray<uint16_t>& shown = geometry->GetIndexData();
  std::vector<uint16_t> keys(shown.Data(), shown.Data() + shown.Count());
  if (keys.size() < 6) {
    ADD_FAILURE() << "the geometry has no two triangles";
    return nullptr;
  }
  keys.insert(keys.end(), keys.begin(), keys.begin() + 3);
  const uint32_t lengths[] = {shown.Count(), 3};

  auto channel = std::make_shared<JEX_GeometryChannel>();
  channel->SetKeyCount(2);
  channel->SetKeyInterval(1.0f);
  channel->SetEndTime(1.0f);
  channel->SetPostLoopCount(1);
  channel->SetPropertyCode(kEventIndexData);
  EXPECT_TRUE(channel->EventChannelSetKeyLengths(sizeof(lengths), lengths));
  channel->AllocKeyData();
  EXPECT_TRUE(channel->SetKeyData(keys.data(), static_cast<uint32_t>(keys.size() * sizeof(uint16_t))));
  channel->SetGeometry(geometry);
  if (!scene.GetRootDirector()) scene.SetRootDirector(std::make_shared<JEX_DirectorF>());
  EXPECT_TRUE(scene.GetRootDirector()->AddChannel(channel));
  return channel;
}

// A director command as the command worker runs it: under the playable collection's lock.
void ShowAt(JEX_IRenderHost& host, JEX_SceneInstance& instance, float time) {
  platform::RecursiveLock hold(host.GetPlayables().GetLock());
  instance.ShowDirector(kAllDirectorsName, time);
}

// A drawable that runs a step of the test, once, while the render engine draws the scene that holds it.
class DrawingProbe final : public JEX_Drawable {
 public:
  explicit DrawingProbe(std::function<void()> step) : m_step(std::move(step)) {}
  bool Is2D() const override { return false; }
  bool GetExtraFlag() const override { return false; }
  // A type a container accepts as its drawable; the visitors reach it through Accept alone.
  JEX_TokenType GetType() const override { return T::GEOMETRY_FGL_HALF; }
  void Accept(JEX_IVisitor&) override {
    if (m_step) std::exchange(m_step, nullptr)();
  }

 private:
  std::function<void()> m_step;
};

TEST(DirectorCommand, WaitsForTheViewportBeingDrawn) {
  TestRenderHost host;
  JEX_RecordingGraphics* graphics = nullptr;
  std::unique_ptr<JEX_RenderEngine> engine = MakeRecordingRenderEngine(host, &graphics);
  JEX_RenderWindow window{1, 10, 11, 160, 90};
  JEX_Viewport viewport;
  viewport.width = 160;
  viewport.height = 90;

  auto quad = MakeQuadNode(0, 0, 1, 1);
  auto geometry = std::dynamic_pointer_cast<JEX_GeometryFGL>(quad->GetDrawable());
  ASSERT_NE(geometry, nullptr);
  auto probeNode = std::make_shared<JEX_Container>();
  auto scene = SceneWithRoot(ChainUnderRoot({quad, probeNode}));
  const auto channel = AnimateIndices(*scene, geometry);
  ASSERT_NE(channel, nullptr);
  auto instance = std::make_shared<JEX_SceneInstance>(1, 0, scene);
  viewport.SetLayerInstance(0, instance);
  const uint16_t* const key0 = channel->GetIndexKeys()[0].get();
  const uint16_t* const key1 = channel->GetIndexKeys()[1].get();
  ASSERT_EQ(geometry->GetIndexData().Data(), key0);

  // Halfway through the drawing a command shows the second key. Unless the drawing keeps it out, it is done at
  // once; the probe gives it a quarter of a second, then looks at what the rest of the drawing would read.
  std::thread command;
  std::atomic<bool> done{false};
  const uint16_t* seenWhileDrawing = nullptr;
  ASSERT_TRUE(probeNode->SetDrawable(std::make_shared<DrawingProbe>([&] {
    command = std::thread([&] {
      ShowAt(host, *instance, 1.5f);
      done = true;
    });
    for (int waited = 0; waited < 250 && !done; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seenWhileDrawing = geometry->GetIndexData().Data();
  })));
  engine->DrawFrame(window, viewport, 0);
  ASSERT_TRUE(command.joinable()) << "the probe was drawn";
  command.join();
  EXPECT_EQ(seenWhileDrawing, key0) << "the mesh arrays changed while the viewport was drawn";
  EXPECT_EQ(geometry->GetIndexData().Data(), key1) << "the command took effect after the drawing";
  EXPECT_FALSE(geometry->IsUploaded());
  engine->Shutdown();
}

// A red 4 x 4 quad ten units in front of the camera on a black background.
pomly_tools::SceneFileBuilder RedQuadScene() {
  pomly_tools::SceneComposer composer;
  pomly_tools::CameraSpec camera;
  camera.position = {0.0f, 0.0f, 10.0f};
  const int32_t cameraId = composer.Camera(camera);
  composer.ActiveCameraIndex(0);
  const int32_t quad = composer.Quad(4.0f, 4.0f);
  const int32_t red = composer.Color({1.0f, 0.0f, 0.0f});
  composer.Container({11, composer.Transformation({}), 0, {}, 0}, {{T::GEOMETRY_FGL, quad}, {T::COLOR_F, red}});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, cameraId, composer.Director({}));
}

class DirectorCommandPicture : public PictureFixture {
 protected:
  int RedPixels() const {
    int red = 0;
    for (int y = 0; y < m_height; ++y) {
      for (int x = 0; x < m_width; ++x) {
        const Rgb p = At(x, y);
        red += p.r > 200 && p.g < 50 && p.b < 50 ? 1 : 0;
      }
    }
    return red;
  }
};

// The command thread swaps the quad's index arrays back and forth while frames are drawn through OpenGL (a
// ThreadSanitizer build reports any read of them that the swaps are not ordered with); the last key shown is the
// one drawn.
TEST_F(DirectorCommandPicture, KeyChangesDuringFramesLeaveThePictureOfTheLastKey) {
  Start(false);
  const std::shared_ptr<JEX_Scene> scene = Load(RedQuadScene());
  ASSERT_NE(scene, nullptr);
  const std::shared_ptr<JEX_Container> quad = scene->GetRootContainer()->GetChild();
  auto geometry = std::dynamic_pointer_cast<JEX_GeometryFGL>(quad->GetDrawable());
  ASSERT_NE(geometry, nullptr);
  ASSERT_NE(AnimateIndices(*scene, geometry), nullptr);
  const std::shared_ptr<JEX_SceneInstance> instance = Show(0, scene);

  DrawFrame();
  const int whole = RedPixels();
  ASSERT_GT(whole, 0);

  constexpr int kRounds = 200;
  std::atomic<bool> drawing{true};
  std::thread command([&] {
    for (int i = 0; drawing; ++i) {
      ShowAt(m_host, *instance, i % 2 == 0 ? 1.5f : 0.0f);
      std::this_thread::yield();
    }
  });
  for (int frame = 0; frame < kRounds; ++frame) DrawFrame();
  drawing = false;
  command.join();

  ShowAt(m_host, *instance, 1.5f);
  DrawFrame();
  const int half = RedPixels();
  EXPECT_GT(half, 0);
  EXPECT_LT(half, whole);
  ShowAt(m_host, *instance, 0.0f);
  DrawFrame();
  EXPECT_EQ(RedPixels(), whole);
}

}  // namespace
