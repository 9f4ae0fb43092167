// A 1920 x 1080 scene of 2,000 textured containers (1,500 opaque, 500 transparent) drawn by JEX_RenderEngine
// through the OpenGL and the Direct3D back-end, each against the anchor of a bare GL loop drawing the same quads,
// textures and per-quad matrices in the same context. Before timing, the engine's picture and the loop's are
// compared, so both are known to draw the same thing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/logger.h"
#include "core/math_matrix.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "render/api/graphics.h"
#include "render/api/render_host.h"
#include "render/api/render_window.h"
#include "render/api/viewport.h"
#include "render/engine/render_engine.h"
#include "scene/camera.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/functions.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/playable_map.h"
#include "scene/scene.h"
#include "scene/scene_instance.h"
#include "scene/texture.h"
#include "scene/transformation.h"
#include "tools/null_render_host.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kOpaque = 1500;
constexpr int kTransparent = 500;
constexpr int kTextures = 16;
constexpr float kSide = 0.8f;  // scene units: about 43 pixels at the quads' depth
constexpr float kNear = 0.5f;
constexpr float kFar = 100.0f;
constexpr float kFieldOfView = 90.0f;

using BenchHost = pomly_tools::NullRenderHost;

// One quad: where it stands, its texture and its alpha.
struct QuadPlace {
  float x, y, z;
  int texture;
  float alpha;
};

// Opaque quads spread over the picture at depths 10 to 12 in front of the camera, transparent ones over them at
// 8 to 10, each kind in an order that is not its depth order.
std::vector<QuadPlace> Places() {
  std::vector<QuadPlace> places;
  for (int i = 0; i < kOpaque + kTransparent; ++i) {
    const bool transparent = i >= kOpaque;
    const float u = static_cast<float>((i * 37) % 997) / 997.0f;
    const float v = static_cast<float>((i * 53) % 991) / 991.0f;
    const float depth = static_cast<float>((i * 71) % 101) / 101.0f * 2.0f + (transparent ? 8.0f : 10.0f);
    // Inside the frustum at that depth: half height = depth (90 degrees), half width = depth x 16 / 9.
    const float halfHeight = depth - kSide, halfWidth = depth * 16.0f / 9.0f - kSide;
    places.push_back({(u * 2.0f - 1.0f) * halfWidth, (v * 2.0f - 1.0f) * halfHeight, -depth, i % kTextures,
                      transparent ? 0.5f : 1.0f});
  }
  return places;
}

std::shared_ptr<JEX_GeometryFGL> MakeQuad() {
  auto g = std::make_shared<JEX_GeometryFGL>();
  const float h = kSide / 2.0f;
  g->BeginPrimitive(kMeshModeTriangles);
  g->AddVertexNormalTexCoord(-h, -h, 0, 0, 0, 1, 0, 0);
  g->AddVertexNormalTexCoord(h, -h, 0, 0, 0, 1, 1, 0);
  g->AddVertexNormalTexCoord(-h, h, 0, 0, 0, 1, 0, 1);
  g->AddVertexNormalTexCoord(-h, h, 0, 0, 0, 1, 0, 1);
  g->AddVertexNormalTexCoord(h, -h, 0, 0, 0, 1, 1, 0);
  g->AddVertexNormalTexCoord(h, h, 0, 0, 0, 1, 1, 1);
  g->EndPrimitive();
  g->CompileMesh();
  return g;
}

// 16 x 16 BGRA pictures, a two-colour checker of their own each.
std::vector<std::shared_ptr<JEX_Image>> MakeImages() {
  std::vector<std::shared_ptr<JEX_Image>> images;
  for (int t = 0; t < kTextures; ++t) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const bool odd = ((x / 4) + (y / 4)) % 2 != 0;
        const uint8_t b = static_cast<uint8_t>(odd ? 40 + t * 12 : 230 - t * 8);
        pixels.insert(pixels.end(), {b, static_cast<uint8_t>(t * 15), static_cast<uint8_t>(255 - b), 255});
      }
    }
    auto image = std::make_shared<JEX_Image>();
    image->SetTypeCode(kImageBGRA8888);
    image->SetSize(16, 16);
    image->SetPixelData(std::move(pixels));
    images.push_back(image);
  }
  return images;
}

struct BenchScene {
  std::vector<QuadPlace> places;
  std::vector<std::shared_ptr<JEX_Image>> images;
  std::vector<std::shared_ptr<JEX_GeometryFGL>> quads;
  std::shared_ptr<JEX_Scene> scene;
};

// Made after USEDIRECTX is set, because cameras and meshes are prepared for the back-end in use.
BenchScene MakeScene() {
  BenchScene made;
  made.places = Places();
  made.images = MakeImages();
  std::vector<std::shared_ptr<JEX_TextureF>> textures;
  for (const auto& image : made.images) {
    auto texture = std::make_shared<JEX_TextureF>();
    texture->SetImage(image);
    texture->SetFilterMode(2);
    textures.push_back(texture);
  }
  auto root = std::make_shared<JEX_Container>();
  std::shared_ptr<JEX_Container> previous;
  for (const QuadPlace& place : made.places) {
    auto node = std::make_shared<JEX_Container>();
    made.quads.push_back(MakeQuad());
    node->SetDrawable(made.quads.back());
    node->AddTexture(textures[static_cast<size_t>(place.texture)]);
    auto colour = std::make_shared<JEX_ColorF>();
    colour->SetRGB({1, 1, 1});
    colour->SetAlpha(place.alpha);
    node->SetColor(colour);
    auto t = std::make_shared<JEX_TransformationFGL>();
    t->SetTranslation({place.x, place.y, place.z});
    t->SetDirty(1);
    node->SetTransformation(t);
    if (previous) {
      previous->SetNext(node);
    } else {
      root->SetChild(node);
    }
    previous = node;
  }
  made.scene = std::make_shared<JEX_Scene>();
  made.scene->SetRootContainer(root);
  auto camera = std::make_shared<JEX_Camera>();
  camera->SetProjectionKind(kProjectionPerspective);
  camera->SetFieldOfView(kFieldOfView);
  camera->SetNear(kNear);
  camera->SetFar(kFar);
  camera->SetPosition({0, 0, 0});
  camera->RebuildMatrices();
  made.scene->AddCamera(camera);
  made.scene->SetActiveCameraIndexFunc(std::make_shared<JEX_ActiveCameraIndexFunc>());
  return made;
}

// The bare loop's data: its own buffers of each quad, the per-quad matrices, the texture names, the transparent
// quads sorted far to near once (the loop sorts nothing per frame), and the projection the camera makes.
struct Bare {
  struct Quad {
    GLuint positions, normals, coords;
    const uint16_t* indices;
    GLsizei count;
    GLint coordComponents;
    JEX_Matrix4 placement;
    GLuint texture;
    float alpha;
    float depth;
  };
  std::vector<Quad> opaque, transparent;
  JEX_Matrix4 projection;
  // Meshes built for Direct3D wind their triangles the other way round.
  GLenum frontFace = GL_CCW;
};

Bare MakeBare(const BenchScene& made, const std::vector<GLuint>& textureNames, bool direct3D) {
  Bare bare;
  bare.frontFace = direct3D ? GL_CW : GL_CCW;
  for (size_t i = 0; i < made.places.size(); ++i) {
    const QuadPlace& place = made.places[i];
    const JEX_GeometryFGL& mesh = *made.quads[i];
    Bare::Quad quad{};
    GLuint names[3];
    glGenBuffers(3, names);
    const std::pair<const float*, size_t> arrays[3] = {{mesh.GetPositions().Data(), mesh.GetPositions().ValueCount()},
                                                       {mesh.GetNormals().Data(), mesh.GetNormals().ValueCount()},
                                                       {mesh.GetTexCoords().Data(), mesh.GetTexCoords().ValueCount()}};
    for (int a = 0; a < 3; ++a) {
      glBindBuffer(GL_ARRAY_BUFFER, names[a]);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(arrays[a].second * sizeof(float)), arrays[a].first,
                   GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    quad.positions = names[0], quad.normals = names[1], quad.coords = names[2];
    quad.indices = mesh.GetIndexData().Data();
    quad.count = static_cast<GLsizei>(mesh.GetIndexData().Count());
    // Pairs, or (u, v, 0, 1) for Direct3D.
    quad.coordComponents = static_cast<GLint>(mesh.GetTexCoords().ValueCount() / mesh.GetTexCoords().Count());
    quad.placement.SetTranslation(place.x, place.y, place.z);
    quad.texture = textureNames[static_cast<size_t>(place.texture)];
    quad.alpha = place.alpha;
    quad.depth = place.z;
    (place.alpha < 1.0f ? bare.transparent : bare.opaque).push_back(quad);
  }
  std::stable_sort(bare.transparent.begin(), bare.transparent.end(),
                   [](const Bare::Quad& a, const Bare::Quad& b) { return a.depth < b.depth; });
  // A 16:9 picture: the frustum's half height is near x tan(field of view / 2).
  const float e = kNear * std::tan(kFieldOfView * 0.017453292519943295f * 0.5f);
  const float a = static_cast<float>(kWidth) / kHeight;
  bare.projection.PerspectiveOffCenterGL(-e * a, e * a, -e, e, kNear, kFar);
  return bare;
}

void DeleteBare(const Bare& bare) {
  for (const auto* list : {&bare.opaque, &bare.transparent}) {
    for (const Bare::Quad& quad : *list) {
      const GLuint names[3] = {quad.positions, quad.normals, quad.coords};
      glDeleteBuffers(3, names);
    }
  }
}

void DrawBareList(const std::vector<Bare::Quad>& quads) {
  GLuint bound = 0;
  for (const Bare::Quad& quad : quads) {
    glLoadMatrixf(quad.placement.m);
    if (quad.texture != bound) glBindTexture(GL_TEXTURE_2D, bound = quad.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glColor4f(1, 1, 1, quad.alpha);
    glBindBuffer(GL_ARRAY_BUFFER, quad.positions);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, quad.normals);
    glNormalPointer(GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, quad.coords);
    glTexCoordPointer(quad.coordComponents, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawElements(GL_TRIANGLES, quad.count, GL_UNSIGNED_SHORT, quad.indices);
  }
}

// The frame by hand: clear, the opaque quads with depth writes, then the transparent ones blended far to near.
void DrawBare(const Bare& bare) {
  glUseProgram(0);
  glViewport(0, 0, kWidth, kHeight);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_ALPHA_TEST);
  for (int plane = 0; plane < 6; ++plane) glDisable(GL_CLIP_PLANE0 + plane);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(bare.projection.m);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(bare.frontFace);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisable(GL_BLEND);
  DrawBareList(bare.opaque);
  glDepthMask(GL_TRUE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  DrawBareList(bare.transparent);
}

// The engine's frame loop for one window and viewport: begun, drawn, ended (not presented).
int32_t DrawEngineFrame(JEX_RenderEngine& engine, JEX_RenderWindow& window, JEX_Viewport& viewport) {
  JEX_IGraphics& graphics = *engine.GetGraphics();
  if (graphics.BeginRenderWindow(&window, &window) != 1) return -1;
  graphics.BeginScene();
  const int32_t drawn = engine.DrawFrame(window, viewport, 0);
  graphics.EndScene();
  return drawn;
}

// The window's presented picture, through the back-end's present.
bool ReadPicture(JEX_IGraphics& graphics, JEX_RenderWindow& window, std::vector<uint32_t>* pixels) {
  if (graphics.Present(window.deviceContext) != 1) return false;
  platform::SurfaceReader reader;
  int32_t w = 0, h = 0;
  return reader.Open(window.childWindow) && reader.ReadFrame(pixels, &w, &h, nullptr) && w == kWidth && h == kHeight;
}

// Share of sampled pixels (every 7th of every 7th row) whose channels differ by more than 8.
double PictureDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int differ = 0, sampled = 0;
  for (int y = 3; y < kHeight; y += 7) {
    for (int x = 3; x < kWidth; x += 7) {
      const uint32_t p = a[size_t(y) * kWidth + x], q = b[size_t(y) * kWidth + x];
      ++sampled;
      for (int shift : {0, 8, 16}) {
        if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 8) {
          ++differ;
          break;
        }
      }
    }
  }
  return static_cast<double>(differ) / sampled;
}

void DrawScene(benchmark::State& state, bool direct3D) {
  JEX_Config config;
  config.useDirectX = direct3D;
  JEX_Logger logger;
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = platform::DefWindowProc;
  windowClass.lpszClassName = "PomlyRenderEngineBench";
  platform::RegisterClassEx(windowClass);
  const platform::HWND child = platform::CreateWindowEx(0, "PomlyRenderEngineBench", "bench", platform::WS_CHILD, 0,
                                                        0, kWidth, kHeight, 0xFFFFFD22u);
  BenchHost host;
  JEX_RenderEngine engine(host);
  engine.Initialize();
  JEX_IGraphics& graphics = *engine.GetGraphics();
  JEX_RenderWindow window(1, 0, child, kWidth, kHeight);
  JEX_Viewport viewport;
  viewport.width = kWidth;
  viewport.height = kHeight;
  BenchScene made = MakeScene();
  viewport.SetLayerInstance(0, std::make_shared<JEX_SceneInstance>(1, 0, made.scene));

  // The first frame makes the textures and buffers; the loop then draws with the back-end's own textures (the
  // Direct3D device's have OpenGL names behind them).
  if (DrawEngineFrame(engine, window, viewport) != 1) {
    state.SkipWithError("the engine drew no scene");
    return;
  }
  std::vector<GLuint> textureNames;
  for (const auto& image : made.images) {
    graphics.BindNodeTexture(image);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    textureNames.push_back(static_cast<GLuint>(name));
  }
  const Bare bare = MakeBare(made, textureNames, direct3D);
  std::vector<uint32_t> enginePicture, barePicture;
  DrawEngineFrame(engine, window, viewport);
  const bool engineRead = ReadPicture(graphics, window, &enginePicture);
  graphics.BeginRenderWindow(&window, &window);
  DrawBare(bare);
  graphics.ResetStateCache();
  if (!engineRead || !ReadPicture(graphics, window, &barePicture)) {
    state.SkipWithError("no picture to compare");
    return;
  }
  const double difference = PictureDifference(enginePicture, barePicture);
  if (difference > 0.01) {
    state.SkipWithError(("the engine's picture and the bare loop's differ at " +
                         std::to_string(difference * 100.0) + "% of the samples")
                            .c_str());
    return;
  }

  double engineSeconds = 0, bareSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    DrawEngineFrame(engine, window, viewport);
    glFinish();
    const auto drawn = std::chrono::steady_clock::now();
    graphics.BeginRenderWindow(&window, &window);
    const auto bareStart = std::chrono::steady_clock::now();
    DrawBare(bare);
    glFinish();
    const auto bareDrawn = std::chrono::steady_clock::now();
    // The loop leaves GL state the back-end's cache does not know about.
    graphics.ResetStateCache();
    engineSeconds += std::chrono::duration<double>(drawn - start).count();
    bareSeconds += std::chrono::duration<double>(bareDrawn - bareStart).count();
    state.SetIterationTime(std::chrono::duration<double>(drawn - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_fps"] = n / engineSeconds;
  state.counters["bare_fps"] = n / bareSeconds;
  state.counters["ratio"] = bareSeconds / engineSeconds;
  state.counters["picture_diff_pct"] = difference * 100.0;
  DeleteBare(bare);
  engine.ReleaseNode(made.scene);
  viewport.ClearLayers();
  graphics.ReleaseRenderWindow(&window);
  engine.Shutdown();
  platform::DestroyWindow(child);
}

void BM_RenderEngineOpenGL(benchmark::State& state) { DrawScene(state, false); }
void BM_RenderEngineDirect3D(benchmark::State& state) { DrawScene(state, true); }

}  // namespace

BENCHMARK(BM_RenderEngineOpenGL)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_RenderEngineDirect3D)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
