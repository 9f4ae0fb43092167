// Identifier CRC throughput against zlib's crc32 over the same buffers.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "core/crc32.h"

namespace {

// Times three CRC computations over prefixes of one shared pseudo-random buffer, at 64 bytes, 4096
// bytes and 64 MiB. Since the benchmarks read the same bytes at the same sizes, their
// bytes-per-second figures can be compared directly.
constexpr size_t kLargest = size_t{64} << 20;

const std::vector<unsigned char>& Buffer() {
  // Filled once, on the first call. The benchmarks call this before their timed loops, so the fill
  // is not measured, and the fixed seed gives the same bytes in every run.
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> bytes(kLargest);
    std::mt19937_64 rng(42);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
  }();
  return buffer;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64)->Arg(4096)->Arg(static_cast<int64_t>(kLargest));
}

void BM_IdentifierCrc(benchmark::State& state) {
  const auto& buffer = Buffer();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // Set anew for each iteration, so no pass starts from an earlier pass's result.
    uint32_t crc = kCrcStart;
    benchmark::DoNotOptimize(ComputeNameCrc(n, buffer.data(), crc));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IdentifierCrc)->Apply(Sizes);

void BM_IdentifierCrcTablesOnly(benchmark::State& state) {
  const auto& buffer = Buffer();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32_detail::FoldTables(kCrcStart, buffer.data(), n));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IdentifierCrcTablesOnly)->Apply(Sizes);

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& buffer = Buffer();
  // zlib takes a uInt length; the largest size, 67,108,864, fits.
  const uInt n = static_cast<uInt>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0L, buffer.data(), n));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibCrc32)->Apply(Sizes);

}  // namespace
