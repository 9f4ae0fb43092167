// 10,000 small textured meshes per 1920 x 1080 frame through JEX_GraphicsOGL, against the anchor of a bare GL
// loop issuing the same draws and state in the same context.
#include <vector>

#include "bench/support/bench_window.h"
#include "bench/textured_meshes.h"
#include "platform/gl/gl_device.h"
#include "render/api/render_window.h"
#include "render/gl/graphics_ogl.h"

namespace {

using namespace textured_meshes;

void BM_TexturedMeshes(benchmark::State& state) {
  const platform::HWND child = bench_support::MakeBenchWindow("PomlyGLBench", kWidth, kHeight, 0xFFFFFD20u);
  JEX_GraphicsOGL graphics;
  graphics.Initialize();
  JEX_RenderWindow window(1, 0, child, kWidth, kHeight);
  if (graphics.BeginRenderWindow(&window, &window) != 1) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  graphics.ResetStateCache();
  const Scene scene = MakeScene(graphics, false);
  std::vector<GLuint> textureNames;
  for (const auto& image : scene.images) textureNames.push_back(image->GetGLTexture());
  JEX_Matrix4 projection;
  projection.OrthoOffCenterGL(0, kWidth, 0, kHeight, -1, 1);

  MeasureFrames(state, graphics, scene, textureNames, [&] {
    glViewport(0, 0, kWidth, kHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    graphics.ResetStateCache();
    graphics.LoadProjectionMatrix(&projection, 0);
  });
  graphics.ReleaseRenderWindow(&window);
  graphics.Shutdown();
}

}  // namespace

BENCHMARK(BM_TexturedMeshes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
