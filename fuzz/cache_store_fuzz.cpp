// Fuzz target: the cache store opened over a damaged store file, then read, written, evicted, compacted and grown.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/config.h"
#include "fuzz/fuzz_support.h"
#include "loader/cache_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  static const std::string folder = [] {
    RegistryWriteDword("CLEAN_CACHE", 0);
    return pomly_fuzz::DataFile("");
  }();
  CacheStoreLimits limits;
  limits.initialSize = 16 * 1024;
  limits.maxSize = 64 * 1024;
  limits.deleteRetryMs = 0;
  // The store file is the input; the store maps it, extended to the initial size when shorter.
  {
    CacheManager probe(folder, limits);
    if (!pomly_fuzz::WriteInput(probe.StorePath(), data, size)) return 0;
  }

  CacheManager store(folder, limits);
  store.Open();
  // Every key the input names at an entry header is looked up, so damaged entries are read back.
  std::vector<uint32_t> keys;
  for (size_t at = 0; at + kCacheEntryHeaderSize <= size; at += 4) {
    if (LoadLe32(data + at) == kCacheEntryMagic) keys.push_back(LoadLe32(data + at + 16));
  }
  for (uint32_t key : keys) {
    JEX_TokenType type{};
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> payload;
    store.Fetch(key, type, length, payload);
    store.Contains(key, type);
  }
  const uint8_t payload[600] = {};
  for (uint32_t i = 0; i < 8; ++i) store.Write(0xA000 + i, JEX_TokenType::MATERIAL_F, payload, 100 + 60 * i);
  for (size_t i = 0; i < keys.size() && i < 4; ++i) store.Write(keys[i], JEX_TokenType::SCENE, payload, 32);
  store.EvictOldest();
  store.Compact();
  store.GrowStep();
  store.Write(0xB000, JEX_TokenType::SCENE, payload, sizeof payload);
  store.ScanEntries();
  return 0;
}
