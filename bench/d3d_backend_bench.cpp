// 10,000 small textured meshes per 1920 x 1080 frame through JEX_GraphicsD3D, against the anchor of the bare GL
// loop of the OpenGL back-end's benchmark, issuing the same draws in the same context.
#include <vector>

#include "bench/support/bench_window.h"
#include "bench/textured_meshes.h"
#include "render/api/render_window.h"
#include "render/d3d/graphics_d3d.h"

namespace {

using namespace textured_meshes;

void BM_TexturedMeshes(benchmark::State& state) {
  const platform::HWND child = bench_support::MakeBenchWindow("PomlyD3DBench", kWidth, kHeight, 0xFFFFFD21u);
  JEX_GraphicsD3D graphics;
  graphics.Initialize();
  JEX_RenderWindow window(1, 0, child, kWidth, kHeight);
  if (graphics.BeginRenderWindow(&window, &window) != 1) {
    state.SkipWithError("no device");
    return;
  }
  graphics.ResetStateCache();
  const Scene scene = MakeScene(graphics, true);
  // The anchor draws with the back-end's textures; their OpenGL names sit behind the device's textures.
  std::vector<GLuint> textureNames;
  for (const auto& image : scene.images) {
    graphics.BindNodeTexture(image);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    textureNames.push_back(static_cast<GLuint>(name));
  }
  JEX_Matrix4 projection;
  projection.OrthoOffCenterLH(0, kWidth, 0, kHeight, -1, 1);

  MeasureFrames(state, graphics, scene, textureNames, [&] {
    graphics.BeginRenderWindow(&window, &window);
    graphics.ResetStateCache();
    graphics.SetCullFace(0);
    graphics.LoadProjectionMatrix(&projection, 0);
  });
  graphics.ReleaseRenderWindow(&window);
  graphics.Shutdown();
}

}  // namespace

BENCHMARK(BM_TexturedMeshes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
