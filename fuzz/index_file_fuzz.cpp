// Fuzz target: an index file read against a store that holds some of its keys, building the partial request.
#include <string>

#include "core/config.h"
#include "core/text_convert.h"
#include "fuzz/fuzz_support.h"
#include "loader/cache_store.h"
#include "loader/index_file.h"
#include "loader/object_manager.h"

namespace {

// Keys 1 to 8 and 0x100 to 0x107 are cached, so lists mix cached and missing entries.
CacheManager& Store() {
  static CacheManager* store = [] {
    CacheStoreLimits limits;
    limits.initialSize = 64 * 1024;
    limits.maxSize = 256 * 1024;
    limits.deleteRetryMs = 0;
    auto* made = new CacheManager(pomly_fuzz::DataFile(""), limits);
    made->Open();
    const uint8_t payload[4] = {1, 2, 3, 4};
    for (uint32_t key = 1; key <= 8; ++key) {
      made->Write(key, JEX_TokenType::MATERIAL_F, payload, sizeof payload);
      made->Write(0x100 + key - 1, JEX_TokenType::SCENE, payload, sizeof payload);
    }
    return made;
  }();
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  CacheManager& store = Store();
  const std::string path = pomly_fuzz::DataFile("input.idx");
  if (!pomly_fuzz::WriteInput(path, data, size)) return 0;

  JexObjectManager manager;
  IdHashList list;
  uint32_t requested = 0;
  for (uint32_t externalId : {0u, 0x1DE7u}) {
    BuildIndexRequest(manager, Utf8ToWide(path), 1, externalId, requested, &list);
    store.ReleasePins();
  }
  return 0;
}
