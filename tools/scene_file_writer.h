// Scene-file writer for test fixtures: header, records, chunked stream, trailing CRC-32, with every field overridable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scene/token_types.h"

namespace pomly_tools {

inline constexpr std::array<char, 4> kSceneMagic = {'J', 'E', 'X', 'V'};
inline constexpr uint32_t kNewestSceneVersion = 0x14010009;  // 1.4.1.9, the highest version the engine accepts
inline constexpr size_t kSceneHeaderSize = 24;
inline constexpr size_t kRecordHeaderSize = 14;
inline constexpr size_t kChunkHeaderSize = 8;
inline constexpr size_t kCrcSize = 4;
inline constexpr size_t kNoOffset = static_cast<size_t>(-1);  // a field that the file does not hold

// Standard CRC-32 (zlib's), the checksum that closes scene and index files.
uint32_t Crc32(std::span<const uint8_t> bytes);

// The bytes of a written file. Patches and truncation act on the finished bytes; a patch outside them throws
// std::out_of_range (a fault of the test, not of the file under test).
struct FileImage {
  std::vector<uint8_t> bytes;

  void AppendU8(uint8_t value);
  void AppendU16(uint16_t value);
  void AppendU32(uint32_t value);
  void AppendBytes(std::span<const uint8_t> data);

  void PatchU8(size_t offset, uint8_t value);
  void PatchU16(size_t offset, uint16_t value);
  void PatchU32(size_t offset, uint32_t value);
  void PatchBytes(size_t offset, std::span<const uint8_t> data);

  // Keeps the first size bytes (no effect when the file is not longer).
  void Truncate(size_t size);
  // Appends the CRC-32 of all bytes so far.
  void AppendCrc();
  // Rewrites the last four bytes as the CRC-32 of all bytes before them, so that a patch is the file's only fault.
  void FixCrc();
  // Writes the bytes to path, replacing the file; false when it cannot.
  bool WriteTo(const std::string& path) const;
};

// Header fields of a scene file, all written as given.
struct SceneHeader {
  std::array<char, 4> magic = kSceneMagic;
  uint32_t word1 = 0;  // the two words after the magic mean nothing to the engine
  uint32_t word2 = 0;
  uint32_t version = kNewestSceneVersion;
  std::optional<uint32_t> compressionFlag;  // unset: 1 when the stream is chunked, else 0
  uint32_t spare = 0;
};

// One record of the token stream. The size field is the payload's length unless size is set.
struct SceneRecord {
  uint16_t type = 0;
  int32_t objectId = 0;
  int32_t cacheKey = 0;
  std::vector<uint8_t> payload;
  std::optional<int32_t> size;
};

// How a chunk's payload is written. Auto keeps the zlib stream only when it is shorter than the data.
enum class ChunkMode { Auto, Stored, Compressed };

// Values written into one chunk in place of the true ones (the payload itself is unchanged).
struct ChunkOverride {
  std::optional<uint32_t> length;       // field L
  std::optional<uint32_t> decodedSize;  // field D
  std::optional<ChunkMode> mode;
};

struct ChunkOptions {
  // Decoded bytes per chunk, in order; the last size repeats for the rest of the stream. Sizes must be above 0.
  std::vector<uint32_t> sizes = {65536};
  ChunkMode mode = ChunkMode::Auto;
  std::map<size_t, ChunkOverride> overrides;  // by chunk number, from 0
};

// Where the fields of one record lie: file offsets in a plain file, offsets into the decoded token stream (which
// starts at 0) in a chunked one.
struct RecordLayout {
  size_t typeOffset = 0;
  size_t objectIdOffset = 0;
  size_t cacheKeyOffset = 0;
  size_t sizeOffset = 0;
  size_t payloadOffset = 0;
  size_t payloadSize = 0;
};

// Where one chunk lies in the file and which part of the decoded stream it yields.
struct ChunkLayout {
  size_t lengthOffset = 0;       // field L; the chunk starts here
  size_t decodedSizeOffset = 0;  // field D
  size_t payloadOffset = 0;
  size_t payloadSize = 0;
  size_t decodedBegin = 0;  // offset in the decoded stream of the chunk's first byte
  size_t decodedSize = 0;   // bytes of the stream the chunk carries
  bool stored = false;
};

struct SceneFile : FileImage {
  static constexpr size_t magicOffset = 0;
  static constexpr size_t word1Offset = 4;
  static constexpr size_t word2Offset = 8;
  static constexpr size_t versionOffset = 12;
  static constexpr size_t compressionFlagOffset = 16;
  static constexpr size_t spareOffset = 20;

  bool chunked = false;
  std::vector<RecordLayout> records;  // in the order added; raw stream bytes have no entry
  std::vector<ChunkLayout> chunks;
  size_t streamSize = 0;  // length of the decoded token stream
  size_t crcOffset = 0;
};

// Collects the token stream and writes the file. Build may be called again after changing the options.
struct SceneFileBuilder {
  SceneHeader header;
  std::optional<ChunkOptions> chunking;  // set: the token stream goes through the chunked stream

  SceneFileBuilder& Add(SceneRecord record);
  SceneFileBuilder& Add(JEX_TokenType type, int32_t objectId, int32_t cacheKey, std::vector<uint8_t> payload = {});
  // Bytes appended to the token stream as they are, e.g. a record header cut short.
  SceneFileBuilder& AddRaw(std::vector<uint8_t> bytes);

  SceneFile Build() const;

 private:
  std::vector<std::variant<SceneRecord, std::vector<uint8_t>>> m_items;  // records and raw bytes, in order
};

// Overrides for the two length fields of an ARCHIVE payload.
struct ArchiveOverride {
  std::optional<uint32_t> nameLength;
  std::optional<uint32_t> dataLength;
};

// Payload of an ARCHIVE record: u32 name length, the UTF-8 name, u32 data length, the data.
std::vector<uint8_t> ArchivePayload(std::string_view name, std::span<const uint8_t> data,
                                    const ArchiveOverride& lengths = {});

}  // namespace pomly_tools
