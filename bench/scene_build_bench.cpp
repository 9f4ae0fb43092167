// Building a scene of 10,000 containers from the cache store: records fetched, read, linked and assembled.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/data_directory.h"
#include "core/logger.h"
#include "loader/cache_store.h"
#include "loader/object_manager.h"
#include "scene/container.h"
#include "scene/scene.h"

namespace {

using T = JEX_TokenType;

// The station and external id together name the scene: the constructor selects and registers under
// this pair, and the benchmark must build with the same one.
constexpr uint32_t kStation = 1;
constexpr uint32_t kExternalId = 0xB0B;
constexpr uint32_t kGroups = 100;
constexpr uint32_t kLeavesPerGroup = 99;
// Root, groups and leaves.
constexpr uint32_t kContainers = 1 + kGroups + kGroups * kLeavesPerGroup;

constexpr uint32_t kSceneId = 1;
constexpr uint32_t kTreeId = 2;
constexpr uint32_t kMaterialId = 3;
// One id for each of the 10,001 containers, 100000 to 110000, clear of the container ids, which
// end at 10009.
constexpr uint32_t kFirstTransformationId = 100000;

struct Bytes {
  std::vector<uint8_t> data;
  // Appends the low byte first, so 0x1234 becomes 34 12. Like the other writers it returns the
  // object itself, so that a record can be written as one chain.
  Bytes& U16(uint16_t v) {
    data.push_back(static_cast<uint8_t>(v));
    data.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  // Copies the bit pattern rather than converting the number: 1.0f is stored as 0x3F800000, in
  // bytes 00 00 80 3F.
  Bytes& F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  Bytes& Link(T tag, uint32_t id) { return U16(static_cast<uint16_t>(tag)).U32(id); }
};

// A scene whose root holds 100 groups of 99 leaves. Every container has a transformation record of its own and
// all share one material, as the nodes of a text or a grid of tiles do.
struct Environment {
  std::string root;
  std::unique_ptr<JEX_Logger> logger;
  std::unique_ptr<CacheManager> store;
  std::unique_ptr<JexObjectManager> manager;
  uint32_t objects = 0;

  // Writes the whole scene into a store under a fresh temporary root. The root is set in the
  // environment before the data directory, logger and store are made, so that whatever they read
  // of it is this run's folder.
  Environment() {
    root = (std::filesystem::temp_directory_path() / ("pomly-build-bench-" + std::to_string(std::random_device()())))
               .string();
    std::filesystem::create_directories(root);
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    InitDataDirectory();
    logger = std::make_unique<JEX_Logger>();
    store = std::make_unique<CacheManager>();
    store->Open();
    manager = std::make_unique<JexObjectManager>();
    manager->SelectScene(kStation, kExternalId);

    // Writes one record and registers it under the same id and type. A failed write ends the
    // program, so a partly stored scene is never timed.
    auto put = [this](uint32_t id, T type, const Bytes& payload) {
      if (store->Write(id, type, payload.data.data(), static_cast<uint32_t>(payload.data.size())) != kCacheWritten) {
        std::abort();
      }
      manager->RegisterObject(id, type, static_cast<int32_t>(id));
      ++objects;
    };
    Bytes material;
    for (int i = 0; i < 14; ++i) material.F32(0.5f);
    put(kMaterialId, T::MATERIAL_F, material);

    Bytes tree;
    uint32_t nextTransformation = kFirstTransformationId;
    // One container record: its transformation, the shared material, then its child and next links.
    auto container = [&](uint32_t id, uint32_t child, uint32_t next) {
      Bytes transformation;
      for (int i = 0; i < 12; ++i) transformation.F32(i >= 6 && i < 9 ? 1.0f : 0.0f);
      put(nextTransformation, T::TRANSFORMATION_FGL, transformation);
      tree.U16(static_cast<uint16_t>(T::CONTAINER)).U32(id).U32(id);
      tree.Link(T::TRANSFORMATION_FGL, nextTransformation++).Link(T::MATERIAL_F, kMaterialId);
      // Id 0 stands for no link and is left out of the record, so no container may have the id 0.
      // The last leaf of a group has neither link.
      if (child != 0) tree.Link(T::CHILD_CONTAINER, child);
      if (next != 0) tree.Link(T::NEXT_CONTAINER, next);
      tree.U16(static_cast<uint16_t>(T::CONTAINER_END));
    };
    // Children and later siblings come first: each record links only what the tree has defined.
    auto leaf = [](uint32_t group, uint32_t index) { return 10 + kGroups + group * kLeavesPerGroup + index; };
    // The test comes before the decrement, so the unsigned counter runs from 99 to 0 and the loop
    // ends without using a wrapped value.
    for (uint32_t group = kGroups; group-- > 0;) {
      for (uint32_t index = kLeavesPerGroup; index-- > 0;) {
        // Leaf ids run from 110 to 10009. Leaf 0 of group 0 is 110 and links to 111, while leaf
        // 98, id 208, has no next.
        container(leaf(group, index), 0, index + 1 < kLeavesPerGroup ? leaf(group, index + 1) : 0);
      }
      // Written after its leaves, whose first is its child. Group 98, id 108, links to 109, which
      // the descending loop has already written.
      container(10 + group, leaf(group, 0), group + 1 < kGroups ? 10 + group + 1 : 0);
    }
    container(5, 10, 0);
    tree.U16(static_cast<uint16_t>(T::SCENETREE_END));
    put(kTreeId, T::SCENETREE_START, tree);
    put(kSceneId, T::SCENE, Bytes().Link(T::SCENETREE_START, kTreeId).Link(T::ROOT_CONTAINER, 5));
    manager->RegisterSceneRoot(kExternalId, kSceneId, T::SCENE, static_cast<int32_t>(kSceneId));
    // The tree record counts once; its containers are counted apart.
    objects += kContainers - 1;
  }

  // The manager and the store are released before their folder is removed. The error code overload
  // keeps a failed removal from throwing out of the destructor.
  ~Environment() {
    manager.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// The scene is stored once, at the first call, and kept for later runs of the benchmark function.
Environment& Env() {
  static Environment env;
  return env;
}

void BM_BuildSceneOf10000Containers(benchmark::State& state) {
  Environment& env = Env();
  for (auto _ : state) {
    // The pointer goes out of scope with each iteration, so letting go of the scene is timed along
    // with building it.
    std::shared_ptr<JEX_Scene> scene = env.manager->BuildScene(kStation, kExternalId);
    if (!scene || !scene->GetRootContainer()) {
      state.SkipWithError("build failed");
      break;
    }
    benchmark::DoNotOptimize(scene.get());
  }
  // Items are containers. The second rate uses the wider count: 10,004 records written plus 10,000
  // more for the containers in the tree record, 20,004 for each build.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kContainers);
  state.counters["objects/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * env.objects,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildSceneOf10000Containers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
