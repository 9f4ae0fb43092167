// The engine program's graphics factory: a scene file imported, loaded and taken in by the real engine is drawn
// by JEX_RenderEngine into the window's surface, with either USEDIRECTX setting.
#include <gtest/gtest.h>

#include <cstdlib>

#include "media/media_engine.h"
#include "render/api/factory.h"
#include "render/engine/factory_fgl.h"
#include "tests/support/temp_dir.h"
#include "tests/render_engine/engine_host.h"
#include "tools/demo/demo_scene.h"
#include "tools/scene_composer.h"

namespace {

using T = JEX_TokenType;

// A red 4 x 4 quad ten units in front of the camera on a dark blue background.
pomly_tools::SceneFileBuilder RedQuadScene() {
  pomly_tools::SceneComposer composer;
  pomly_tools::CameraSpec camera;
  camera.position = {0.0f, 0.0f, 10.0f};
  const int32_t cameraId = composer.Camera(camera);
  composer.ActiveCameraIndex(0);
  composer.SceneLink({T::BGCOLOR, composer.Color({0.0f, 0.0f, 0.25f})});
  const int32_t quad = composer.Quad(4.0f, 4.0f);
  const int32_t red = composer.Color({1.0f, 0.0f, 0.0f});
  composer.Container({11, composer.Transformation({}), 0, {}, 0}, {{T::GEOMETRY_FGL, quad}, {T::COLOR_F, red}});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, cameraId, composer.Director({}));
}

class EngineWiring : public ::testing::TestWithParam<bool> {};

TEST_P(EngineWiring, LoadedSceneIsDrawnIntoTheWindow) {
  // OpenAL's null device: the sound system of a machine without a sound card leaks what it loads.
  setenv("ALSOFT_DRIVERS", "null", 0);
  pomly_test::TempDir folder;
  const std::string path = folder.File("red.jex");
  ASSERT_TRUE(RedQuadScene().Build().WriteTo(path));

  pomly_test::EngineHostOptions options;
  options.width = 96;
  options.height = 54;
  options.direct3d = GetParam();
  pomly_test::EngineHost host(options);
  ASSERT_TRUE(host.Ready()) << host.Error();
  // Scene files keep their triangles for the Direct3D winding under USEDIRECTX 1, which only that back-end draws.
  if (GetParam() && host.BackEnd() != "d3d") GTEST_SKIP() << "USEDIRECTX 1 does not make the Direct3D back-end";
  EXPECT_NE(dynamic_cast<JEX_FactoryFGL*>(GetFactory()), nullptr) << "the program's factory is installed";
  EXPECT_EQ(host.Engine().GetMediaEngine(), &JEX_MediaEngine::Instance()) << "VIDEO is on by default";
  ASSERT_TRUE(host.Play(path)) << host.Error();

  host.Frame(0.0);
  host.Frame(1.0 / 60.0);
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
  ASSERT_TRUE(host.ReadPicture(&pixels, &width, &height));
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 54);
  const std::vector<pomly_demo::PixelCheck> checks = {
      {"the quad", 0.5f, 0.5f, 255, 0, 0, 4},
      {"the background", 0.05f, 0.05f, 0, 0, 64, 4},
      {"beside the quad", 0.2f, 0.5f, 0, 0, 64, 4},
  };
  for (const std::string& failure : pomly_demo::CheckPicture(pixels, width, height, checks)) ADD_FAILURE() << failure;
  EXPECT_FALSE(host.Renderer().empty());
}

INSTANTIATE_TEST_SUITE_P(UseDirectX, EngineWiring, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
