// The 10,000-mesh frame shared by the back-end benchmarks: the scene, the draws through a back-end, and the bare GL
// loop that issues the same draws by hand as their common anchor.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "core/math_matrix.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/texture.h"

namespace textured_meshes {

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
inline std::shared_ptr<JEX_GeometryFGL> MakeMesh() {
  auto mesh = std::make_shared<JEX_GeometryFGL>();
  mesh->SetPositions(std::shared_ptr<float[]>(new float[12]{0, 0, 0, kSide, 0, 0, kSide, kSide, 0, 0, kSide, 0}), 4);
  mesh->SetNormals(std::shared_ptr<float[]>(new float[12]{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}), 4);
  mesh->SetTexCoords(std::shared_ptr<float[]>(new float[8]{0, 0, 1, 0, 1, 1, 0, 1}), 4, 2);
  mesh->SetIndexData(std::shared_ptr<uint16_t[]>(new uint16_t[6]{0, 1, 2, 0, 2, 3}), 6);
  return mesh;
}

// The Direct3D back-end's texture stages read a texture's override image, the OpenGL back-end's its image.
template <class Graphics>
Scene MakeScene(Graphics& graphics, bool overrideImage) {
  Scene scene;
  for (int t = 0; t < kTextures; ++t) {
    auto image = std::make_shared<JEX_Image>();
    image->SetTypeCode(kImageBGRA8888);
    image->SetSize(16, 16);
    image->SetPixelData(std::vector<uint8_t>(16 * 16 * 4, static_cast<uint8_t>(t * 16)));
    graphics.CreateTexture(image);
    auto texture = std::make_shared<JEX_TextureF>();
    if (overrideImage) {
      texture->SetOverrideImage(image);
    } else {
      texture->SetImage(image);
    }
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

template <class Graphics>
void DrawThroughBackEnd(Graphics& graphics, const Scene& scene) {
  for (int i = 0; i < kMeshes; ++i) {
    const int t = i % kTextures;
    graphics.LoadModelViewMatrix(&scene.placements[i], 0);
    graphics.BindNodeTexture(scene.images[t]);
    graphics.SetTextureStage(scene.textures[t]);
    graphics.SetUnlitWhite();
    graphics.DrawGeometry(scene.meshes[i], 1.0f, nullptr, 0);
  }
}

// The GL calls the back-end ends up issuing for the same meshes, written out by hand: no cache, no wrappers.
struct BareMesh {
  GLuint positions, normals, coords;
  const uint16_t* indices;
};

// The bare loop reads the same data: the back-end's buffer names live in its own device-buffer record, so the
// anchor makes its own copies.
inline std::vector<BareMesh> MakeBareMeshes(const Scene& scene) {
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
  return bare;
}

inline void DeleteBareMeshes(const std::vector<BareMesh>& bare) {
  for (const BareMesh& mesh : bare) {
    const GLuint names[3] = {mesh.positions, mesh.normals, mesh.coords};
    glDeleteBuffers(3, names);
  }
}

inline void DrawBare(const Scene& scene, const std::vector<BareMesh>& meshes, const std::vector<GLuint>& textureNames) {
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

// Times each frame through the back-end and through the bare loop in the same context; startFrame sets both up
// alike. Whichever pass comes first in an iteration draws markedly slower on llvmpipe, be it the back-end or the
// bare loop, so the two take turns at going first, and a pair of iterations (one of each order) gives one ratio.
// The ratio counter is the median of these: the back-end's speed as a share of the bare loop's, which a burst of
// other work on the machine during a few frames does not move.
template <class Graphics, class StartFrame>
void MeasureFrames(benchmark::State& state, Graphics& graphics, const Scene& scene, const std::vector<GLuint>& textureNames,
                   StartFrame startFrame) {
  const std::vector<BareMesh> bare = MakeBareMeshes(scene);
  double backEndSeconds = 0, bareSeconds = 0;
  double pairBackEnd = 0, pairBare = 0;
  std::vector<double> pairRatios;
  bool backEndFirst = true;
  for (auto _ : state) {
    double backEnd = 0, anchor = 0;
    for (const bool throughBackEnd : {backEndFirst, !backEndFirst}) {
      startFrame();
      const auto start = std::chrono::steady_clock::now();
      if (throughBackEnd) {
        DrawThroughBackEnd(graphics, scene);
      } else {
        glUseProgram(0);
        DrawBare(scene, bare, textureNames);
      }
      glFinish();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (throughBackEnd ? backEnd : anchor) = seconds;
    }
    backEndSeconds += backEnd;
    bareSeconds += anchor;
    pairBackEnd += backEnd;
    pairBare += anchor;
    if (!backEndFirst) {
      pairRatios.push_back(pairBare / pairBackEnd);
      pairBackEnd = pairBare = 0;
    }
    backEndFirst = !backEndFirst;
    state.SetIterationTime(backEnd);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["backend_ms"] = backEndSeconds / n * 1e3;
  state.counters["bare_ms"] = bareSeconds / n * 1e3;
  if (!pairRatios.empty()) {
    std::sort(pairRatios.begin(), pairRatios.end());
    const size_t middle = pairRatios.size() / 2;
    state.counters["ratio"] = pairRatios.size() % 2 != 0 ? pairRatios[middle]
                                                         : (pairRatios[middle - 1] + pairRatios[middle]) / 2;
  }
  DeleteBareMeshes(bare);
}

}  // namespace textured_meshes
