// Mesh builder speed: welding vertex calls into indexed meshes, shared and unshared vertices.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "render/mesh/mesh_builder.h"

namespace {

constexpr uint32_t kCallsPerRun = 1000000;

struct GridVertex {
  float x, y, z, nx, ny, nz, u, v;
};

// A height field of quads * quads cells as separate triangles, six vertex calls per cell, so an inner grid point
// is passed six times and welded once: the common case of a terrain, a plane or a glyph outline.
std::vector<GridVertex> GridTriangles(uint32_t quads) {
  std::vector<GridVertex> calls;
  calls.reserve(size_t{quads} * quads * 6);
  auto point = [quads](uint32_t i, uint32_t j) {
    const float s = 1.0f / static_cast<float>(quads);
    return GridVertex{static_cast<float>(i) * 0.5f, static_cast<float>(j) * 0.5f,
                      static_cast<float>((i * 7 + j * 3) % 11) * 0.3f,
                      0.0f, 0.0f, 1.0f, static_cast<float>(i) * s, static_cast<float>(j) * s};
  };
  for (uint32_t j = 0; j < quads; ++j) {
    for (uint32_t i = 0; i < quads; ++i) {
      for (auto [di, dj] : {std::pair{0u, 0u}, {1u, 0u}, {1u, 1u}, {0u, 0u}, {1u, 1u}, {0u, 1u}}) {
        calls.push_back(point(i + di, j + dj));
      }
    }
  }
  return calls;
}

// Triangles whose vertices are all different: every call inserts into the weld map.
std::vector<GridVertex> UniqueTriangles(uint32_t count) {
  std::vector<GridVertex> calls;
  calls.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    calls.push_back({static_cast<float>(k % 256), static_cast<float>(k / 256), 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
  }
  return calls;
}

// Builds meshes from the calls, a new mesh each time the calls run out, until a million vertices went in.
void WeldMillion(benchmark::State& state, const std::vector<GridVertex>& calls) {
  JEX_MeshBuilder builder;
  for (auto _ : state) {
    uint32_t done = 0;
    while (done < kCallsPerRun) {
      builder.Clear();
      builder.BeginPrimitive(kMeshModeTriangles);
      for (const GridVertex& g : calls) {
        builder.AddPositionNormalTexCoord(g.x, g.y, g.z, g.nx, g.ny, g.nz, g.u, g.v);
      }
      builder.EndPrimitive();
      done += static_cast<uint32_t>(calls.size());
    }
    benchmark::DoNotOptimize(builder.IndexCount());
    state.SetItemsProcessed(state.items_processed() + done);
  }
  state.counters["welded"] = builder.VertexCount();
}

void BM_WeldSharedGrid(benchmark::State& state) {
  WeldMillion(state, GridTriangles(128));  // 98304 calls, 16641 vertices per mesh
}
BENCHMARK(BM_WeldSharedGrid)->Unit(benchmark::kMillisecond);

void BM_WeldAllUnique(benchmark::State& state) {
  WeldMillion(state, UniqueTriangles(65535));  // 65535 calls, as many vertices per mesh
}
BENCHMARK(BM_WeldAllUnique)->Unit(benchmark::kMillisecond);

}  // namespace
