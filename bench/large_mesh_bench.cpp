// One legitimate mesh of about 1,000,000 small triangles (a 250 x 240 vertex grid over a 640 x 360 window, its
// index list repeated 9 times) drawn by JEX_GraphicsOGL without a drawing deadline (one draw call) and with one
// far away (the bounded runs the frame loop's windows are drawn with), the one call being the anchor of the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/support/bench_window.h"
#include "render/api/render_window.h"
#include "render/gl/graphics_ogl.h"
#include "scene/geometry.h"

namespace {

constexpr int kWidth = 640, kHeight = 360;
constexpr uint32_t kColumns = 250, kRows = 240, kRepeats = 9;

std::shared_ptr<JEX_GeometryFGL> GridMesh() {
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  const uint32_t vertices = kColumns * kRows;
  std::shared_ptr<float[]> positions(new float[vertices * 3]);
  std::shared_ptr<uint32_t[]> colours(new uint32_t[vertices]);
  for (uint32_t row = 0; row < kRows; ++row) {
    for (uint32_t column = 0; column < kColumns; ++column) {
      const uint32_t v = row * kColumns + column;
      positions[v * 3] = -1.0f + 2.0f * column / (kColumns - 1);
      positions[v * 3 + 1] = -1.0f + 2.0f * row / (kRows - 1);
      positions[v * 3 + 2] = 0.0f;
      colours[v] = 0xFF000000u | (column * 1021u + row * 7u);
    }
  }
  const uint32_t cells = (kColumns - 1) * (kRows - 1);
  const uint32_t count = cells * 6 * kRepeats;
  std::shared_ptr<uint16_t[]> indices(new uint16_t[count]);
  uint32_t i = 0;
  for (uint32_t repeat = 0; repeat < kRepeats; ++repeat) {
    for (uint32_t row = 0; row + 1 < kRows; ++row) {
      for (uint32_t column = 0; column + 1 < kColumns; ++column) {
        const auto at = [&](uint32_t r, uint32_t c) { return static_cast<uint16_t>(r * kColumns + c); };
        for (uint16_t index : {at(row, column), at(row, column + 1), at(row + 1, column + 1), at(row, column),
                               at(row + 1, column + 1), at(row + 1, column)}) {
          indices[i++] = index;
        }
      }
    }
  }
  geometry->SetPositions(positions, vertices);
  geometry->SetColors(colours, vertices);
  geometry->SetIndexData(indices, count);
  return geometry;
}

void BM_LargeMesh(benchmark::State& state) {
  const platform::HWND child = bench_support::MakeBenchWindow("PomlyLargeMeshBench", kWidth, kHeight, 0xFFFFFD30u);
  JEX_GraphicsOGL graphics;
  graphics.Initialize();
  JEX_RenderWindow window(1, 0, child, kWidth, kHeight);
  if (graphics.BeginRenderWindow(&window, &window) != 1) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  const auto mesh = GridMesh();
  graphics.CreateGeometryBuffers(mesh);
  // One frame of the mesh, drawn in one call or in bounded runs; answers its seconds.
  const auto frame = [&](bool bounded) {
    const auto start = std::chrono::steady_clock::now();
    graphics.BeginRenderWindow(&window, &window);
    graphics.ResetStateCache();
    graphics.SetLighting(0);
    graphics.SetTexturing(0);
    window.drawDeadline = bounded ? start + std::chrono::minutes(1) : std::chrono::steady_clock::time_point{};
    graphics.DrawGeometry(mesh, 1.0f, nullptr, 0);
    graphics.EndScene();
    graphics.Present(window.deviceContext);
    window.drawDeadline = {};
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  frame(false);  // the first frame uploads the buffers
  double anchor = 0, bounded = 0;
  for (auto _ : state) {
    // The anchor (one draw call) and the bounded runs alternate, so that both see the same machine.
    anchor += frame(false);
    const double seconds = frame(true);
    bounded += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["triangles"] = static_cast<double>(mesh->GetIndexData().Count() / 3);
  state.counters["one_call_ms"] = anchor * 1000.0 / static_cast<double>(state.iterations());
  state.counters["ratio"] = anchor > 0 ? bounded / anchor : 0.0;
  graphics.ReleaseRenderWindow(&window);
  graphics.Shutdown();
}

}  // namespace

// The bounded runs (a deadline far away), against the anchor of one draw call measured in the same run: the ratio
// is what the bound costs an ordinary large mesh.
BENCHMARK(BM_LargeMesh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
