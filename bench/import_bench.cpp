// Scene-file import throughput (plain and chunked) against a plain read loop over the same file, and the cost of
// fetching one cached record.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include <benchmark/benchmark.h>

#include "core/chunk_reader.h"
#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "loader/cache_store.h"
#include "loader/import_registry.h"
#include "loader/scene_import.h"
#include "platform/file.h"

namespace {

constexpr size_t kTarget = size_t{64} << 20;
constexpr size_t kChunk = 256 * 1024;

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A scene file around the token stream: the header, the stream plain or cut into zlib chunks, the CRC.
std::vector<uint8_t> SceneFileBytes(const std::vector<uint8_t>& stream, bool chunked) {
  std::vector<uint8_t> file = {'J', 'E', 'X', 'V'};
  for (uint32_t word : {0u, 0u, 0x14010009u, chunked ? 1u : 0u, 0u}) AppendU32(file, word);
  if (!chunked) {
    file.insert(file.end(), stream.begin(), stream.end());
  } else {
    std::vector<uint8_t> packed(compressBound(kChunk));
    for (size_t at = 0; at < stream.size(); at += kChunk) {
      const size_t size = std::min(kChunk, stream.size() - at);
      uLongf packedSize = static_cast<uLongf>(packed.size());
      if (compress2(packed.data(), &packedSize, stream.data() + at, size, Z_DEFAULT_COMPRESSION) != Z_OK) std::abort();
      const bool stored = packedSize >= size;
      AppendU32(file, static_cast<uint32_t>((stored ? size : packedSize) + 8));
      AppendU32(file, static_cast<uint32_t>(size));
      if (stored) {
        file.insert(file.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(at + size));
      } else {
        file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
      }
    }
  }
  AppendU32(file, static_cast<uint32_t>(crc32(0, file.data(), static_cast<uInt>(file.size()))));
  return file;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::CreateWrite));
  return file.IsOpen() && platform::FileWrite(file.Get(), bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
}

class NullRegistry : public JEX_IImportRegistry {
 public:
  void SelectScene(uint32_t, uint32_t) override {}
  void RegisterSceneRoot(uint32_t, uint32_t, JEX_TokenType, int32_t) override {}
  void RegisterObject(uint32_t, JEX_TokenType, int32_t) override {}
};

// Everything the import needs, under a machine root of its own: data directory, logger, chunk reader, a store of
// the engine's sizes, and the two 64 MiB scene files.
struct Environment {
  std::string root;
  std::string plainPath;
  std::string chunkedPath;
  size_t plainSize = 0;
  size_t chunkedSize = 0;
  std::unique_ptr<JEX_Logger> logger;
  std::unique_ptr<JEX_ChunkReader> chunkReader;
  std::unique_ptr<CacheManager> store;
  NullRegistry registry;

  Environment() {
    root = (std::filesystem::temp_directory_path() / ("pomly-import-bench-" + std::to_string(std::random_device()())))
               .string();
    std::filesystem::create_directories(root);
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    InitDataDirectory();
    logger = std::make_unique<JEX_Logger>();
    chunkReader = std::make_unique<JEX_ChunkReader>();
    store = std::make_unique<CacheManager>();
    store->Open();

    // Shaped like a scene: many small records (channels, materials), some medium (textures), a few large meshes,
    // with text-like, semi-compressible contents.
    std::mt19937 rng(99);
    static const char* const kWords[] = {"scene", "camera", "light", "director", "channel", "0.000", "1.000",
                                         "mesh", "vertex", "matrix"};
    std::vector<uint8_t> stream;
    stream.reserve(kTarget + (size_t{2} << 20));
    auto record = [&](uint16_t type, uint32_t id, const std::vector<uint8_t>& payload) {
      stream.push_back(static_cast<uint8_t>(type));
      stream.push_back(static_cast<uint8_t>(type >> 8));
      for (uint32_t word : {id, id, static_cast<uint32_t>(payload.size())}) AppendU32(stream, word);
      stream.insert(stream.end(), payload.begin(), payload.end());
    };
    uint32_t id = 1;
    record(0, id, std::vector<uint8_t>(64, 1));
    std::vector<uint8_t> payload;
    while (stream.size() < kTarget) {
      const uint32_t pick = rng() % 100;
      const uint32_t size = pick < 70 ? 16 + rng() % 512 : pick < 98 ? 512 + rng() % 16384 : 65536 + rng() % (1u << 20);
      payload.clear();
      while (payload.size() < size) {
        const char* word = kWords[rng() % 10];
        for (const char* c = word; *c != 0 && payload.size() < size; ++c) payload.push_back(static_cast<uint8_t>(*c));
        if (payload.size() < size) payload.push_back(static_cast<uint8_t>(rng()));
      }
      record(static_cast<uint16_t>(JEX_TokenType::GEOMETRY_FGL), ++id, payload);
    }
    const std::vector<uint8_t> plain = SceneFileBytes(stream, false);
    const std::vector<uint8_t> chunked = SceneFileBytes(stream, true);
    plainPath = root + "/plain.jex";
    chunkedPath = root + "/chunked.jex";
    if (!WriteFile(plainPath, plain) || !WriteFile(chunkedPath, chunked)) std::abort();
    plainSize = plain.size();
    chunkedSize = chunked.size();
  }

  ~Environment() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Environment& Env() {
  static Environment env;
  return env;
}

void BM_PlainReadLoop(benchmark::State& state) {
  Environment& env = Env();
  std::vector<uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    platform::UniqueFile file(platform::FileOpen(env.plainPath, platform::OpenMode::Read));
    size_t total = 0;
    for (int64_t got; (got = platform::FileRead(file.Get(), buffer.data(), buffer.size())) > 0;) {
      total += static_cast<size_t>(got);
    }
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * env.plainSize));
}
BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a durable import: the scene file read and its bytes written to a new file in the data directory,
// then put on the disk (fdatasync). Whatever the store does, an import that trusts nothing before it reached the
// disk costs at least this. The import figures are to be read as a ratio against it.
void BM_DurableWriteFloor(benchmark::State& state) {
  Environment& env = Env();
  std::vector<uint8_t> buffer(1 << 20);
  const std::string copyPath = DataDirectory() + "durable-floor.bin";
  for (auto _ : state) {
    platform::UniqueFile in(platform::FileOpen(env.plainPath, platform::OpenMode::Read));
    platform::UniqueFile out(platform::FileOpen(copyPath, platform::OpenMode::CreateWrite));
    for (int64_t got; (got = platform::FileRead(in.Get(), buffer.data(), buffer.size())) > 0;) {
      if (platform::FileWrite(out.Get(), buffer.data(), static_cast<size_t>(got)) != got) {
        state.SkipWithError("write failed");
        return;
      }
    }
    if (!platform::FileDataSync(out.Get())) {
      state.SkipWithError("fdatasync failed");
      return;
    }
    state.PauseTiming();
    out.Reset();
    platform::DeleteFile(copyPath);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * env.plainSize));
}
BENCHMARK(BM_DurableWriteFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Throughput counts the scene's decoded bytes (the plain file's size) for both forms, so the two compare directly.
void ImportBench(benchmark::State& state, const std::string& path, size_t fileSize) {
  Environment& env = Env();
  state.counters["file_MiB"] = static_cast<double>(fileSize) / (1 << 20);
  const std::u16string wide = Utf8ToWide(path);
  for (auto _ : state) {
    if (ImportSceneFile(env.registry, wide, 1, 2) != kImportDone) {
      state.SkipWithError("import failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * env.plainSize));
}

void BM_ImportPlain(benchmark::State& state) { ImportBench(state, Env().plainPath, Env().plainSize); }
BENCHMARK(BM_ImportPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportChunked(benchmark::State& state) { ImportBench(state, Env().chunkedPath, Env().chunkedSize); }
BENCHMARK(BM_ImportChunked)->Unit(benchmark::kMillisecond)->UseRealTime();

// One record of the given payload size fetched again and again (a new heap copy each time, as the readers get).
void BM_FetchCachedRecord(benchmark::State& state) {
  Environment& env = Env();
  const uint32_t length = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> payload(length, 7);
  if (env.store->Write(0x7FFF0000u, JEX_TokenType::MATERIAL_F, payload.data(), length) != kCacheWritten) {
    state.SkipWithError("write failed");
    return;
  }
  JEX_TokenType type{};
  uint32_t fetched = 0;
  std::unique_ptr<uint8_t[]> copy;
  for (auto _ : state) {
    benchmark::DoNotOptimize(env.store->Fetch(0x7FFF0000u, type, fetched, copy));
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_FetchCachedRecord)->Arg(200)->Arg(16384);

// The two parts of an import that do not depend on its records: the checksum pass over the whole file, and
// setting and clearing the interruption mark, each a durable registry write.
void BM_CrcCheckOnly(benchmark::State& state) {
  Environment& env = Env();
  const std::u16string wide = Utf8ToWide(env.plainPath);
  for (auto _ : state) {
    platform::UniqueFile file = CheckCRC32(env.registry, wide);
    benchmark::DoNotOptimize(file.Get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * env.plainSize));
}
BENCHMARK(BM_CrcCheckOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InterruptionMarkSetAndClear(benchmark::State& state) {
  Env();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RegistryWriteDword("CLEAN_CACHE", 1));
    benchmark::DoNotOptimize(RegistryWriteDword("CLEAN_CACHE", 0));
  }
}
BENCHMARK(BM_InterruptionMarkSetAndClear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
