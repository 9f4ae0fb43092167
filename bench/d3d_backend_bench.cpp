// 10,000 small textured meshes per 1920 x 1080 frame through JEX_GraphicsD3D, against the anchor of the bare GL
// loop of the OpenGL back-end's benchmark, issuing the same draws in the same context.
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/math_matrix.h"
#include "platform/window.h"
#include "render/api/render_window.h"
#include <GL/glew.h>

#include "render/d3d/graphics_d3d.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/texture.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kMeshes = 10000;
constexpr int kTextures = 16;
constexpr float kSide = 16.0f;  // pixels

struct Scene {
  std::vector<std::shared_ptr<JEX_GeometryFGL>> meshes;
  std::vector<std::shared_ptr<JEX_Image>> images;
  std::vector<std::shared_ptr<JEX_TextureF>> textures;
  std::vector<JEX_Matrix4> placements;
};

// One quad of kSide pixels in window coordinates (an orthographic projection maps them), placed by its matrix.
std::shared_ptr<JEX_GeometryFGL> MakeMesh() {
  auto mesh = std::make_shared<JEX_GeometryFGL>();
  mesh->SetPositions(std::shared_ptr<float[]>(new float[12]{0, 0, 0, kSide, 0, 0, kSide, kSide, 0, 0, kSide, 0}), 4);
  mesh->SetNormals(std::shared_ptr<float[]>(new float[12]{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}), 4);
  mesh->SetTexCoords(std::shared_ptr<float[]>(new float[8]{0, 0, 1, 0, 1, 1, 0, 1}), 4, 2);
  mesh->SetIndexData(std::shared_ptr<uint16_t[]>(new uint16_t[6]{0, 1, 2, 0, 2, 3}), 6);
  return mesh;
}

Scene MakeScene(JEX_GraphicsD3D& graphics) {
  Scene scene;
  for (int t = 0; t < kTextures; ++t) {
    auto image = std::make_shared<JEX_Image>();
    image->SetTypeCode(kImageBGRA8888);
    image->SetSize(16, 16);
    image->SetPixelData(std::vector<uint8_t>(16 * 16 * 4, static_cast<uint8_t>(t * 16)));
    graphics.CreateTexture(image);
    auto texture = std::make_shared<JEX_TextureF>();
    texture->SetOverrideImage(image);
    texture->SetFilterMode(2);
    scene.images.push_back(image);
    scene.textures.push_back(texture);
  }
  for (int i = 0; i < kMeshes; ++i) {
    scene.meshes.push_back(MakeMesh());
    graphics.CreateGeometryBuffers(scene.meshes.back());
    JEX_Matrix4 placement;
    placement.SetTranslation(static_cast<float>((i * 37) % (kWidth - 16)), static_cast<float>((i * 53) % (kHeight - 16)),
                             0);
    scene.placements.push_back(placement);
  }
  return scene;
}

void DrawThroughBackEnd(JEX_GraphicsD3D& graphics, const Scene& scene) {
  for (int i = 0; i < kMeshes; ++i) {
    const int t = i % kTextures;
    graphics.LoadModelViewMatrix(&scene.placements[i], 0);
    graphics.BindNodeTexture(scene.images[t]);
    graphics.SetTextureStage(scene.textures[t]);
    graphics.SetUnlitWhite();
    graphics.DrawGeometry(scene.meshes[i], 1.0f, nullptr, 0);
  }
}

// The OpenGL back-end's anchor: the GL calls for the same meshes, written out by hand, no cache, no wrappers.
struct BareMesh {
  GLuint positions, normals, coords;
  const uint16_t* indices;
};

void DrawBare(const Scene& scene, const std::vector<BareMesh>& meshes, const std::vector<GLuint>& textureNames) {
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  GLuint bound = 0;
  for (int i = 0; i < kMeshes; ++i) {
    const int t = i % kTextures;
    glLoadMatrixf(scene.placements[i].m);
    const GLuint name = textureNames[static_cast<size_t>(t)];
    if (name != bound) glBindTexture(GL_TEXTURE_2D, bound = name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glColor4f(1, 1, 1, 1);
    const BareMesh& mesh = meshes[i];
    glBindBuffer(GL_ARRAY_BUFFER, mesh.positions);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.normals);
    glNormalPointer(GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.coords);
    glTexCoordPointer(2, GL_FLOAT, 8, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, mesh.indices);
  }
}

void BM_TexturedMeshes(benchmark::State& state) {
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = platform::DefWindowProc;
  windowClass.lpszClassName = "PomlyD3DBench";
  platform::RegisterClassEx(windowClass);
  const platform::HWND child =
      platform::CreateWindowEx(0, "PomlyD3DBench", "bench", platform::WS_CHILD, 0, 0, kWidth, kHeight, 0xFFFFFD21u);
  JEX_GraphicsD3D graphics;
  graphics.Initialize();
  JEX_RenderWindow window(1, 0, child, kWidth, kHeight);
  if (graphics.BeginRenderWindow(&window, &window) != 1) {
    state.SkipWithError("no device");
    return;
  }
  graphics.ResetStateCache();
  Scene scene = MakeScene(graphics);
  // The bare loop reads the same buffers: the names live in the device-buffer record the back-end keeps, so the
  // anchor makes its own copies of the same data.
  std::vector<BareMesh> bare;
  for (const auto& mesh : scene.meshes) {
    BareMesh made{};
    GLuint names[3];
    glGenBuffers(3, names);
    const std::pair<const float*, size_t> arrays[3] = {{mesh->GetPositions().Data(), 12},
                                                       {mesh->GetNormals().Data(), 12},
                                                       {mesh->GetTexCoords().Data(), 8}};
    for (int a = 0; a < 3; ++a) {
      glBindBuffer(GL_ARRAY_BUFFER, names[a]);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(arrays[a].second * sizeof(float)), arrays[a].first,
                   GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    made.positions = names[0], made.normals = names[1], made.coords = names[2];
    made.indices = mesh->GetIndexData().Data();
    bare.push_back(made);
  }
  JEX_Matrix4 projection;
  projection.OrthoOffCenterLH(0, kWidth, 0, kHeight, -1, 1);
  // The anchor draws with the back-end's textures; their OpenGL names sit behind the device's textures.
  std::vector<GLuint> textureNames;
  for (int t = 0; t < kTextures; ++t) {
    graphics.BindNodeTexture(scene.images[static_cast<size_t>(t)]);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    textureNames.push_back(static_cast<GLuint>(name));
  }

  auto startFrame = [&] {
    graphics.BeginRenderWindow(&window, &window);
    graphics.ResetStateCache();
    graphics.SetCullFace(0);
    graphics.LoadProjectionMatrix(&projection, 0);
  };
  double backEndSeconds = 0, bareSeconds = 0;
  for (auto _ : state) {
    startFrame();
    const auto start = std::chrono::steady_clock::now();
    DrawThroughBackEnd(graphics, scene);
    glFinish();
    const auto drawn = std::chrono::steady_clock::now();
    startFrame();
    const auto bareStart = std::chrono::steady_clock::now();
    glUseProgram(0);
    DrawBare(scene, bare, textureNames);
    glFinish();
    const auto bareDrawn = std::chrono::steady_clock::now();
    backEndSeconds += std::chrono::duration<double>(drawn - start).count();
    bareSeconds += std::chrono::duration<double>(bareDrawn - bareStart).count();
    state.SetIterationTime(std::chrono::duration<double>(drawn - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["backend_ms"] = backEndSeconds / n * 1e3;
  state.counters["bare_ms"] = bareSeconds / n * 1e3;
  state.counters["ratio"] = bareSeconds / backEndSeconds;  // the back-end's speed as a share of the bare loop's

  for (const BareMesh& mesh : bare) {
    const GLuint names[3] = {mesh.positions, mesh.normals, mesh.coords};
    glDeleteBuffers(3, names);
  }
  graphics.ReleaseRenderWindow(&window);
  graphics.Shutdown();
}

}  // namespace

BENCHMARK(BM_TexturedMeshes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
