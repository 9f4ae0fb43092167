// Tests of the chunk reader: stored and compressed chunks, reads across chunks, and every kind of damaged chunk.
#include "core/chunk_reader.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "core/file_layer.h"
#include "core/logger.h"
#include "platform/console.h"
#include "tests/support/temp_dir.h"

// The largest single request to operator new while counting is on: shows that a chunk header which only claims a
// large size makes the reader allocate nothing of that size.
namespace {
std::atomic<bool> g_countAllocations{false};
std::atomic<size_t> g_largestAllocation{0};

void* Allocate(size_t size) {
  if (g_countAllocations.load(std::memory_order_relaxed)) {
    size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size)) {
    }
  }
  return std::malloc(size == 0 ? 1 : size);
}

// The deletes below hand back what Allocate took. Kept out of line: g++ 12 at -O3 otherwise inlines the free into
// a delete-expression and reports it as freeing memory that came from operator new, not knowing the two replaced
// operators are a pair.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

// Bytes with some repetition, so that zlib shrinks them but not to nothing.
std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>((x >> 16) % 3 == 0 ? (x >> 8) & 0xFF : 'a' + i % 7);
  }
  return bytes;
}

std::string Zlib(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                     data.size()),
            Z_OK);
  out.resize(size);
  return out;
}

std::string Chunk(uint32_t chunkLength, uint32_t decodedLength, const std::string& payload) {
  return U32(chunkLength) + U32(decodedLength) + payload;
}
std::string StoredChunk(const std::string& data) {
  return Chunk(static_cast<uint32_t>(8 + data.size()), static_cast<uint32_t>(data.size()), data);
}
std::string CompressedChunk(const std::string& data) {
  const std::string payload = Zlib(data);
  EXPECT_NE(payload.size(), data.size()) << "would read as a stored chunk";
  return Chunk(static_cast<uint32_t>(8 + payload.size()), static_cast<uint32_t>(data.size()), payload);
}

class ChunkReaderTest : public ::testing::Test {
 protected:
  // Opens a file holding the given stream; the reader starts from a reset state.
  platform::FileHandle Stream(const std::string& bytes) {
    const std::string path = dir.File("stream" + std::to_string(files.size()) + ".bin");
    EXPECT_TRUE(pomly_test::WriteFileBytes(path, bytes));
    files.emplace_back(platform::FileOpen(path, platform::OpenMode::Read));
    EXPECT_TRUE(files.back().IsOpen());
    reader.Reset();
    return files.back().Get();
  }

  // Reads the stream in pieces of the given sizes (repeating the last one) until total bytes have come.
  std::string ReadInPieces(platform::FileHandle file, size_t total, const std::vector<uint32_t>& pieces) {
    std::string out;
    size_t i = 0;
    while (out.size() < total) {
      const uint32_t n = std::min<uint32_t>(pieces[std::min(i++, pieces.size() - 1)],
                                            static_cast<uint32_t>(total - out.size()));
      std::string piece(n, '\0');
      if (!reader.Read(file, piece.data(), n)) {
        ADD_FAILURE() << "read of " << n << " failed after " << out.size() << " bytes";
        break;
      }
      out += piece;
    }
    return out;
  }

  pomly_test::TempDir dir;
  std::vector<platform::UniqueFile> files;
  JEX_ChunkReader reader;
};

TEST_F(ChunkReaderTest, InstanceIsTheLatestReaderUntilItGoes) {
  EXPECT_EQ(JEX_ChunkReader::Instance(), &reader);
  {
    JEX_ChunkReader other;
    EXPECT_EQ(JEX_ChunkReader::Instance(), &other);
  }
  EXPECT_EQ(JEX_ChunkReader::Instance(), nullptr);
}

TEST_F(ChunkReaderTest, StoredAndCompressedChunksGiveTheSameBytes) {
  const std::string data = Pattern(20000, 1);
  const size_t cuts[] = {0, 3000, 3001, 9000, 16000, 20000};
  std::string stored, compressed, mixed;
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    const std::string part = data.substr(cuts[i], cuts[i + 1] - cuts[i]);
    stored += StoredChunk(part);
    compressed += CompressedChunk(part);
    mixed += i % 2 ? StoredChunk(part) : CompressedChunk(part);
  }
  // Record-sized pieces, single bytes, pieces spanning several chunks, and everything at once.
  const std::vector<std::vector<uint32_t>> readPlans = {{14, 300}, {1}, {10, 7000, 3}, {20000}, {2999, 2, 5999}};
  for (const std::string& stream : {stored, compressed, mixed}) {
    for (const auto& plan : readPlans) {
      const platform::FileHandle file = Stream(stream);
      EXPECT_EQ(ReadInPieces(file, data.size(), plan), data);
      EXPECT_EQ(reader.Length(), 0u);
      EXPECT_EQ(platform::FileTell(file), static_cast<int64_t>(stream.size()));
    }
  }
}

TEST_F(ChunkReaderTest, ReadAcrossAChunkEndReturnsBothSidesInOrder) {
  const std::string first = Pattern(100, 2), second = Pattern(100, 3);
  const platform::FileHandle file = Stream(CompressedChunk(first) + StoredChunk(second));
  char bytes[100];
  ASSERT_TRUE(reader.Read(file, bytes, 95));
  ASSERT_TRUE(reader.Read(file, bytes, 10));
  EXPECT_EQ(std::string(bytes, 10), first.substr(95) + second.substr(0, 5));
  EXPECT_EQ(reader.Length(), 95u);
}

TEST_F(ChunkReaderTest, ExactlyTheBufferedBytesTakeNoNewChunk) {
  const std::string first = Pattern(100, 4);
  const std::string chunk = CompressedChunk(first);
  const platform::FileHandle file = Stream(chunk + Chunk(0, 0, ""));
  char bytes[100];
  ASSERT_TRUE(reader.Read(file, bytes, 60));
  ASSERT_TRUE(reader.Read(file, bytes, 40));
  EXPECT_EQ(std::string(bytes, 40), first.substr(60));
  EXPECT_EQ(reader.Length(), 0u);
  EXPECT_EQ(platform::FileTell(file), static_cast<int64_t>(chunk.size()));
  EXPECT_TRUE(reader.Read(file, bytes, 0));
  EXPECT_FALSE(reader.Read(file, bytes, 1));
}

TEST_F(ChunkReaderTest, ResetDropsWhatIsBuffered) {
  const platform::FileHandle file = Stream(StoredChunk("abcdef") + StoredChunk("ghij"));
  char bytes[8];
  ASSERT_TRUE(reader.Read(file, bytes, 2));
  EXPECT_EQ(reader.Length(), 4u);
  reader.Reset();
  EXPECT_EQ(reader.Length(), 0u);
  ASSERT_TRUE(reader.Read(file, bytes, 4));
  EXPECT_EQ(std::string(bytes, 4), "ghij");
}

TEST_F(ChunkReaderTest, EveryDamagedChunkFailsTheReadAndKeepsWhatWasBuffered) {
  const std::string hundred = Pattern(100, 5);
  const std::string packed = Zlib(hundred);
  const uint32_t packedChunk = static_cast<uint32_t>(8 + packed.size());
  std::string badAdler = packed;
  badAdler.back() = static_cast<char>(badAdler.back() ^ 0x55);
  std::string badDeflate = packed;
  badDeflate[packed.size() / 2] = static_cast<char>(badDeflate[packed.size() / 2] ^ 0xFF);

  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"end of file before a header", ""},
      {"end of file inside L", U32(20).substr(0, 3)},
      {"end of file inside D", U32(20) + U32(12).substr(0, 2)},
      {"L of 0", Chunk(0, 12, std::string(12, 'x'))},
      {"D of 0", Chunk(20, 0, std::string(12, 'x'))},
      {"L below 8", Chunk(7, 12, std::string(12, 'x'))},
      {"L of exactly 8", Chunk(8, 12, std::string(12, 'x'))},
      {"L above 64 MiB", Chunk(64 * kMiB + 1, 12, std::string(12, 'x'))},
      {"L of 0xFFFFFFFF", Chunk(0xFFFFFFFFu, 12, std::string(12, 'x'))},
      {"D above 256 MiB", Chunk(packedChunk, 256 * kMiB + 1, packed)},
      {"D of 0xFFFFFFFF", Chunk(packedChunk, 0xFFFFFFFFu, packed)},
      {"short stored payload", Chunk(108, 100, hundred.substr(0, 50))},
      {"short compressed payload", Chunk(packedChunk, 100, packed.substr(0, packed.size() - 3))},
      {"inflates to fewer than D bytes", Chunk(packedChunk, 200, packed)},
      {"inflates to more than D bytes", Chunk(packedChunk, 50, packed)},
      {"corrupt zlib check value", Chunk(packedChunk, 100, badAdler)},
      {"corrupt deflate data", Chunk(packedChunk, 100, badDeflate)},
      {"not zlib at all", Chunk(8 + 20, 100, std::string(20, '\x5A'))},
      {"D beyond what deflate can yield from the payload", Chunk(8 + 20, 20 * 1032 + 1, std::string(20, 'x'))},
      {"L beyond the end of the file", Chunk(60 * kMiB, 256 * kMiB, std::string(32, 'x'))},
      {"stored length beyond the end of the file", Chunk(8 + 5000, 5000, std::string(300, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good chunk first, partly read, so the failing read has buffered bytes to keep.
    const platform::FileHandle file = Stream(CompressedChunk("0123456789") + c.bytes);
    char bytes[200];
    ASSERT_TRUE(reader.Read(file, bytes, 4));
    EXPECT_FALSE(reader.Read(file, bytes, 150));
    EXPECT_EQ(reader.Length(), 6u);
    // The same damage met by a read that starts a chunk, and by one that wants the whole chunk or less of it.
    for (uint32_t n : {1u, 100u, 200u}) {
      const platform::FileHandle fresh = Stream(c.bytes);
      EXPECT_FALSE(reader.Read(fresh, bytes, n)) << n;
      EXPECT_EQ(reader.Length(), 0u);
    }
  }
}

// Headers that claim up to 256 MiB over a few bytes of file fail before anything of their size is allocated.
TEST_F(ChunkReaderTest, AHeaderClaimingHugeSizesAllocatesNothingOfThem) {
  const std::string packed = Zlib(Pattern(100, 5));
  const std::string cases[] = {
      Chunk(static_cast<uint32_t>(8 + packed.size()), 256 * kMiB, packed),  // beyond what deflate yields
      Chunk(60 * kMiB, 256 * kMiB, std::string(32, 'x')),                   // payload beyond the end of the file
      Chunk(8 + 64 * kMiB - 8, 64 * kMiB - 8, std::string(32, 'x')),        // stored, beyond the end of the file
  };
  for (const std::string& bytes : cases) {
    const platform::FileHandle file = Stream(bytes);
    char out[16];
    g_largestAllocation = 0;
    g_countAllocations = true;
    const bool read = reader.Read(file, out, sizeof out);
    g_countAllocations = false;
    EXPECT_FALSE(read);
    EXPECT_LT(g_largestAllocation.load(), 64u * 1024) << "for a header of " << bytes.size() << " bytes";
  }
  // The counter sees the reader's own buffers: a sound chunk of 1 MiB allocates them.
  const platform::FileHandle sound = Stream(CompressedChunk(Pattern(kMiB, 3)));
  char out[16];
  g_largestAllocation = 0;
  g_countAllocations = true;
  EXPECT_TRUE(reader.Read(sound, out, sizeof out));
  g_countAllocations = false;
  EXPECT_GE(g_largestAllocation.load(), kMiB);
}

// Chunks a failed read decoded before it met the damage stay buffered behind what was buffered before it, and
// are served by the reads that follow.
TEST_F(ChunkReaderTest, AFailedReadKeepsTheChunksItDecoded) {
  const std::string first = Pattern(10, 6), second = Pattern(30, 7), third = Pattern(20, 8);
  for (const std::string& damage : {std::string(""), Chunk(20, 0, std::string(12, 'x')), Chunk(28, 100, "short")}) {
    const platform::FileHandle file =
        Stream(CompressedChunk(first) + CompressedChunk(second) + StoredChunk(third) + damage);
    char bytes[200];
    ASSERT_TRUE(reader.Read(file, bytes, 4));
    EXPECT_FALSE(reader.Read(file, bytes, 150));
    EXPECT_EQ(reader.Length(), 56u);
    ASSERT_TRUE(reader.Read(file, bytes, 56));
    EXPECT_EQ(std::string(bytes, 56), first.substr(4) + second + third);
    EXPECT_EQ(reader.Length(), 0u);
  }
  // The same from an empty buffer, where the last good chunk is only partly wanted by no one.
  const platform::FileHandle file = Stream(StoredChunk(first) + Chunk(8 + 5, 40, "bad!!"));
  char bytes[64];
  EXPECT_FALSE(reader.Read(file, bytes, 30));
  EXPECT_EQ(reader.Length(), 10u);
  ASSERT_TRUE(reader.Read(file, bytes, 10));
  EXPECT_EQ(std::string(bytes, 10), first);
}

TEST_F(ChunkReaderTest, ZipReadsOfTheFileLayerGoThroughTheProcessReader) {
  InitDataDirectory();
  platform::RecordingConsole console;
  platform::SetConsoleSink(&console);
  JEX_Logger logger;
  logger.SetConsoleEnabled(true);

  const platform::FileHandle file = Stream(CompressedChunk("record payload"));
  char bytes[16];
  EXPECT_EQ(PlatformReadZipData(file, bytes, 6), 6u);
  EXPECT_EQ(std::string(bytes, 6), "record");
  EXPECT_TRUE(console.writes.empty());
  EXPECT_EQ(PlatformReadZipData(file, bytes, 16), 0u);

  char handle[16];
  std::snprintf(handle, sizeof handle, "%.8X", static_cast<unsigned>(file));
  ASSERT_EQ(console.writes.size(), 1u);
  EXPECT_EQ(console.writes[0].second,
            std::string("[Platform  ][0114] : Unable to read Zip Data [File Handle : ") + handle + "]\n");
  platform::SetConsoleSink(nullptr);
}

}  // namespace
