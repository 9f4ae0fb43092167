// Fuzz target: a scene file imported into a small store, then its scene counted against its load budget and built
// from the cache.
#include <exception>
#include <memory>
#include <string>

#include "core/chunk_reader.h"
#include "core/config.h"
#include "core/text_convert.h"
#include "fuzz/fuzz_support.h"
#include "loader/cache_store.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"

namespace {

constexpr uint32_t kStation = 1;
constexpr uint32_t kExternalId = 0x5CE4E;

CacheManager& Store() {
  static CacheManager* store = [] {
    CacheStoreLimits limits;
    limits.initialSize = 64 * 1024;
    limits.maxSize = 1024 * 1024;
    limits.deleteRetryMs = 0;
    auto* made = new CacheManager(pomly_fuzz::DataFile(""), limits);
    made->Open();
    return made;
  }();
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  static JEX_ChunkReader chunkReader;
  CacheManager& store = Store();
  const std::string path = pomly_fuzz::DataFile("input.jex");
  if (!pomly_fuzz::WriteInput(path, data, size)) return 0;

  JexObjectManager manager;
  // As the import executor does: an import or a build that throws wipes the store and is reported, never fatal.
  try {
    if (ImportSceneFile(manager, Utf8ToWide(path), kStation, kExternalId) == kImportDone) {
      manager.BuildScene(kStation, kExternalId);
    }
  } catch (const std::exception&) {
  }
  store.Wipe();
  RegistryWriteDword("CLEAN_CACHE", 0);
  return 0;
}
