// Chunk reader throughput against plain zlib uncompress of the same chunks, over a ~64 MiB compressed stream.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/chunk_reader.h"
#include "core/file_layer.h"
#include "platform/file.h"

namespace {

// The sizes add up as 2 + 4 + 4 + 4, which puts the payload size at offset 10, where the writer
// below stores it and the record benchmark reads it.
constexpr size_t kRecordHeader = 14;  // u16 type, i32 object id, i32 cache key, i32 size
constexpr size_t kTarget = size_t{64} << 20;

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The
// vector must already reach at + 4, as nothing is grown here.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Inverse of PutU32. Each byte is widened to uint32_t before its shift, since a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// What the benchmarks need to know about the file on disk. The largest sizes let them allocate
// their buffers once, before the timed loops.
struct Fixture {
  std::string path;
  size_t decodedBytes = 0;
  size_t records = 0;
  uint32_t largestPayload = 0;
  uint32_t largestChunk = 0;
  uint32_t largestDecoded = 0;
  double ratio = 0;

  // The error_code overload is used so that a failed removal does not throw out of a destructor.
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// A record stream shaped like a scene file's: mostly small and medium payloads, now and then a large one
// (a texture or a mesh), with text-like, semi-compressible contents; cut into chunks of 64 KiB to 1 MiB.
const Fixture& TheFixture() {
  static Fixture fixture = [] {
    Fixture f;
    // The fixed seed makes record sizes, contents and chunk cuts the same in every run, so results
    // can be compared between runs.
    std::mt19937 rng(1234);
    static const char* const kWords[] = {"scene", "object", "camera", "light", "director", "channel", "tag",
                                         "texture", "mesh", "vertex", "0.000", "1.000", "matrix", "name"};
    std::vector<uint8_t> stream;
    // The loop overshoots the target by less than one record, at most 2,162,687 payload bytes and
    // a 14-byte header, so the 4 MiB of slack prevents any reallocation.
    stream.reserve(kTarget + (size_t{4} << 20));
    while (stream.size() < kTarget) {
      const uint32_t pick = rng() % 100;
      // Of 100 picks, 70 give 16 to 527 bytes, 28 give 512 to 16,895, and 2 give 65,536 to
      // 2,162,687.
      uint32_t size = pick < 70 ? 16 + rng() % 512 : pick < 98 ? 512 + rng() % 16384 : 65536 + rng() % (2u << 20);
      const size_t at = stream.size();
      stream.resize(at + kRecordHeader + size);
      stream[at] = static_cast<uint8_t>(rng());
      stream[at + 1] = 0;
      PutU32(stream, at + 2, rng());
      PutU32(stream, at + 6, rng());
      PutU32(stream, at + 10, size);
      uint8_t* p = stream.data() + at + kRecordHeader;
      for (uint32_t i = 0; i < size;) {
        // About one step in three writes a random byte and the others a whole word, which keeps
        // the data compressible but not trivially so. The body advances i itself, and a word is
        // cut where the payload ends.
        if (rng() % 3 == 0) {
          p[i++] = static_cast<uint8_t>(rng());
        } else {
          const char* word = kWords[rng() % std::size(kWords)];
          for (size_t k = 0; word[k] != '\0' && i < size; ++k) p[i++] = static_cast<uint8_t>(word[k]);
        }
      }
      f.largestPayload = std::max(f.largestPayload, size);
      ++f.records;
    }
    f.decodedBytes = stream.size();

    std::vector<uint8_t> file;
    std::vector<uint8_t> packed;
    for (size_t at = 0; at < stream.size();) {
      // Draws 65,536 to 1,048,576 bytes, both ends included; the last chunk takes what remains.
      // The cuts ignore record borders, so a header or payload may straddle two chunks.
      const uint32_t d = static_cast<uint32_t>(
          std::min<size_t>(stream.size() - at, (size_t{64} << 10) + rng() % ((size_t{1} << 20) - (64 << 10) + 1)));
      // Goes in as the buffer's capacity, the worst case for d bytes, and comes back from compress
      // as the size really used.
      uLongf packedSize = compressBound(d);
      packed.resize(packedSize);
      if (compress(packed.data(), &packedSize, stream.data() + at, d) != Z_OK) throw std::runtime_error("compress");
      const size_t head = file.size();
      file.resize(head + 8);
      // The stored length counts its own 8-byte head: 1,000 packed bytes are written as 1008, and
      // the plain reader takes the 8 off again.
      PutU32(file, head, static_cast<uint32_t>(8 + packedSize));
      PutU32(file, head + 4, d);
      file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
      f.largestChunk = std::max<uint32_t>(f.largestChunk, static_cast<uint32_t>(8 + packedSize));
      f.largestDecoded = std::max(f.largestDecoded, d);
      at += d;
    }
    f.ratio = static_cast<double>(stream.size()) / static_cast<double>(file.size());

    f.path = (std::filesystem::temp_directory_path() / ("pomly-chunk-bench-" + std::to_string(rng()) + ".bin"))
                 .string();
    platform::UniqueFile out(platform::FileOpen(f.path, platform::OpenMode::CreateWrite, 0600));
    if (!out.IsOpen() || platform::FileWrite(out.Get(), file.data(), file.size()) != static_cast<int64_t>(file.size()))
      throw std::runtime_error("cannot write " + f.path);
    return f;
  }();
  return fixture;
}

void Counters(benchmark::State& state, const Fixture& f) {
  // Counts decoded bytes, not file bytes, so the two benchmarks' throughputs are in the same unit.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.decodedBytes));
  state.counters["MiB"] = static_cast<double>(f.decodedBytes) / (1 << 20);
  state.counters["ratio"] = f.ratio;
}

// The importer's reads: a 14-byte record header, then the payload it announces.
void BM_ChunkReaderRecords(benchmark::State& state) {
  const Fixture& f = TheFixture();
  JEX_ChunkReader reader;
  std::vector<uint8_t> payload(f.largestPayload);
  uint8_t header[kRecordHeader];
  for (auto _ : state) {
    platform::UniqueFile file(platform::FileOpen(f.path, platform::OpenMode::Read));
    // The reader outlives the iterations while the file is reopened at its start each time, so its
    // state from the previous pass must not carry over.
    reader.Reset();
    for (size_t r = 0; r < f.records; ++r) {
      if (!reader.Read(file.Get(), header, kRecordHeader)) throw std::runtime_error("header");
      const uint32_t size = GetU32(header + 10);
      if (!reader.Read(file.Get(), payload.data(), size)) throw std::runtime_error("payload");
      benchmark::DoNotOptimize(payload.data());
    }
  }
  Counters(state, f);
}
BENCHMARK(BM_ChunkReaderRecords)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The floor: every chunk read with plain reads and inflated once with uncompress into a reused buffer.
void BM_PlainUncompress(benchmark::State& state) {
  const Fixture& f = TheFixture();
  std::vector<uint8_t> packed(f.largestChunk);
  std::vector<uint8_t> decoded(f.largestDecoded);
  uint8_t head[8];
  for (auto _ : state) {
    platform::UniqueFile file(platform::FileOpen(f.path, platform::OpenMode::Read));
    size_t total = 0;
    while (platform::FileRead(file.Get(), head, 8) == 8) {
      const uint32_t length = GetU32(head) - 8;
      // uncompress takes d as the room it may fill and returns the size it produced, which is what
      // the total adds up.
      uLongf d = GetU32(head + 4);
      if (platform::FileRead(file.Get(), packed.data(), length) != static_cast<int64_t>(length))
        throw std::runtime_error("payload");
      if (uncompress(decoded.data(), &d, packed.data(), length) != Z_OK) throw std::runtime_error("inflate");
      benchmark::DoNotOptimize(decoded.data());
      total += d;
    }
    // The loop also ends on a short or failed header read, so the total is what tells a complete
    // pass from one cut off early.
    if (total != f.decodedBytes) throw std::runtime_error("short stream");
  }
  Counters(state, f);
}
BENCHMARK(BM_PlainUncompress)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
