// File keys of a 256 MiB file against sha1sum of the same file, each iteration measuring both; the counter
// speed_ratio is sha1sum's time over ours (above 1: MakeFileKey is the faster, though it hashes the hex text once
// more and sha1sum's time includes its start).
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/file.h"
#include "platform/process.h"
#include "update/common/file_key.h"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;

using Clock = std::chrono::steady_clock;

// The file both sides read, written once and removed at the program's end.
struct KeyFileOnDisk {
  std::string path = "/tmp/pomly_make_file_key_bench_" + std::to_string(platform::CurrentProcessId());
  KeyFileOnDisk() {
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(7);
    platform::UniqueFile out(platform::FileOpen(path, platform::OpenMode::CreateWrite, 0600));
    for (size_t written = 0; written < kFileSize; written += block.size()) {
      for (auto& b : block) b = static_cast<char>(rng());
      platform::FileWrite(out.Get(), block.data(), block.size());
    }
  }
  ~KeyFileOnDisk() { std::remove(path.c_str()); }
};

const std::string& KeyFile() {
  static const KeyFileOnDisk file;
  return file.path;
}

double Sha1sumSeconds(const std::string& file) {
  const auto start = Clock::now();
  platform::ProcessId pid = 0;
  int code = 0;
  if (!platform::SpawnProcess("/usr/bin/sha1sum", {file}, &pid)) return 0;
  platform::WaitProcess(pid, 600000, &code);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_MakeFileKey256MiB(benchmark::State& state) {
  const std::string& file = KeyFile();
  double ours = 0;
  double anchor = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::string key;
    benchmark::DoNotOptimize(update::MakeFileKey(file, update::kBuiltInKeyConstant, key));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    ours += seconds;
    anchor += Sha1sumSeconds(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(kFileSize) * state.iterations());
  state.counters["speed_ratio"] = ours > 0 ? anchor / ours : 0;
  platform::DeleteFile(file);
}
BENCHMARK(BM_MakeFileKey256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
