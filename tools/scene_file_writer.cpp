// Scene-file writer for test fixtures: byte image helpers, token stream, chunked stream and ARCHIVE payloads.
#include "tools/scene_file_writer.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace pomly_tools {
namespace {

// Builds scene files in memory as a byte vector, with integers written low byte first. The builder
// holds records and raw bytes until Build writes the header, lays the items out as one token
// stream, adds that stream plain or through WriteChunks, and closes with a CRC-32 of everything
// before it. Field offsets are noted on the way, so a caller can patch the finished bytes. A patch
// or truncation leaves the CRC stale, so FixCrc has to run after the last of them if the checksum
// is to match.
void CheckRange(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
  // Subtracting from the size instead of adding offset and count avoids wraparound. Offset 8 with
  // count 4 on 10 bytes compares 4 with 2 and throws.
  if (offset > bytes.size() || count > bytes.size() - offset) {
    throw std::out_of_range("patch outside the file");
  }
}

std::vector<uint8_t> Deflate(std::span<const uint8_t> data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  // On entry to compress2 size was the capacity; it now holds the length written, so this drops
  // the unused tail.
  out.resize(size);
  return out;
}

// The chunk payload for one mode; stored is true when the payload is the data itself.
std::vector<uint8_t> ChunkPayload(std::span<const uint8_t> data, ChunkMode mode, bool& stored) {
  stored = false;
  if (mode == ChunkMode::Stored) {
    stored = true;
    return {data.begin(), data.end()};
  }
  std::vector<uint8_t> packed = Deflate(data, Z_DEFAULT_COMPRESSION);
  // Equal length counts as no gain: 100 bytes packed to 100 are stored, packed to 99 they stay
  // compressed.
  if (mode == ChunkMode::Auto && packed.size() >= data.size()) {
    stored = true;
    return {data.begin(), data.end()};
  }
  // A zlib stream exactly as long as its data would read as stored; level 0 makes it longer than the data.
  if (packed.size() == data.size()) {
    // Only Compressed mode gets here, since Auto has already returned for equal sizes.
    packed = Deflate(data, 0);
  }
  return packed;
}

void WriteChunks(const std::vector<uint8_t>& stream, const ChunkOptions& options, SceneFile& file) {
  // A zero size would never advance begin and loop forever; an empty list would make the index of
  // the last size wrap.
  if (options.sizes.empty() || std::find(options.sizes.begin(), options.sizes.end(), 0u) != options.sizes.end()) {
    throw std::invalid_argument("chunk sizes must be given and above 0");
  }
  size_t begin = 0;
  for (size_t index = 0; begin < stream.size(); ++index) {
    // Sizes {10, 20} on a 45-byte stream give chunks of 10, 20 and 15: index 2 is held at the last
    // size, then the count is cut to what remains.
    size_t wanted = options.sizes[std::min(index, options.sizes.size() - 1)];
    size_t count = std::min(wanted, stream.size() - begin);
    std::span<const uint8_t> data(stream.data() + begin, count);

    ChunkOverride change;
    if (auto found = options.overrides.find(index); found != options.overrides.end()) {
      change = found->second;
    }
    ChunkLayout chunk;
    std::vector<uint8_t> payload = ChunkPayload(data, change.mode.value_or(options.mode), chunk.stored);
    // Taken before anything is appended. The scene header is already in the file, so these are
    // final file offsets.
    chunk.lengthOffset = file.bytes.size();
    chunk.decodedSizeOffset = chunk.lengthOffset + 4;
    chunk.payloadOffset = chunk.lengthOffset + kChunkHeaderSize;
    chunk.payloadSize = payload.size();
    chunk.decodedBegin = begin;
    chunk.decodedSize = count;
    // The length field counts its own eight-byte header, so a 100-byte payload writes 108. An
    // override changes only the number written; the layout keeps the true sizes.
    file.AppendU32(change.length.value_or(static_cast<uint32_t>(payload.size() + kChunkHeaderSize)));
    file.AppendU32(change.decodedSize.value_or(static_cast<uint32_t>(count)));
    file.AppendBytes(payload);
    file.chunks.push_back(chunk);
    begin += count;
  }
  // The map is sorted, so its last key is the highest chunk number. With three chunks an override
  // for 2 passes and one for 3 throws, instead of being silently ignored.
  if (!options.overrides.empty() && options.overrides.rbegin()->first >= file.chunks.size()) {
    throw std::invalid_argument("chunk override for a chunk the stream does not have");
  }
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) {
  // This call returns zlib's starting value, which is also the result for an empty span: 0.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; feed large spans in pieces.
  size_t done = 0;
  while (done < bytes.size()) {
    // The minimum is taken as size_t before narrowing; casting a 4 GiB remainder directly would
    // give a piece of 0 and stall the loop.
    uInt piece = static_cast<uInt>(std::min<size_t>(bytes.size() - done, 1u << 30));
    crc = crc32(crc, bytes.data() + done, piece);
    done += piece;
  }
  return static_cast<uint32_t>(crc);
}

void FileImage::AppendU8(uint8_t value) { bytes.push_back(value); }

void FileImage::AppendU16(uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void FileImage::AppendU32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void FileImage::AppendBytes(std::span<const uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }

void FileImage::PatchU8(size_t offset, uint8_t value) {
  CheckRange(bytes, offset, 1);
  bytes[offset] = value;
}

void FileImage::PatchU16(size_t offset, uint16_t value) {
  // The whole range is checked before the first byte changes, so a patch that throws leaves the
  // image as it was.
  CheckRange(bytes, offset, 2);
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void FileImage::PatchU32(size_t offset, uint32_t value) {
  CheckRange(bytes, offset, 4);
  for (size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void FileImage::PatchBytes(size_t offset, std::span<const uint8_t> data) {
  CheckRange(bytes, offset, data.size());
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void FileImage::Truncate(size_t size) {
  if (size < bytes.size()) {
    bytes.resize(size);
  }
}

void FileImage::AppendCrc() { AppendU32(Crc32(bytes)); }

void FileImage::FixCrc() {
  if (bytes.size() < kCrcSize) {
    throw std::out_of_range("file too short to hold a CRC");
  }
  size_t at = bytes.size() - kCrcSize;
  // Whatever the last four bytes hold is overwritten, even record data left at the end by a
  // truncation. A file of exactly four bytes gets the CRC of nothing, 0.
  PatchU32(at, Crc32(std::span<const uint8_t>(bytes.data(), at)));
}

bool FileImage::WriteTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so an error at that point still reaches the returned state.
  out.close();
  return static_cast<bool>(out);
}

SceneFileBuilder& SceneFileBuilder::Add(SceneRecord record) {
  m_items.emplace_back(std::move(record));
  return *this;
}

SceneFileBuilder& SceneFileBuilder::Add(JEX_TokenType type, int32_t objectId, int32_t cacheKey,
                                        std::vector<uint8_t> payload) {
  return Add(SceneRecord{static_cast<uint16_t>(type), objectId, cacheKey, std::move(payload), std::nullopt});
}

SceneFileBuilder& SceneFileBuilder::AddRaw(std::vector<uint8_t> bytes) {
  m_items.emplace_back(std::move(bytes));
  return *this;
}

SceneFile SceneFileBuilder::Build() const {
  SceneFile file;
  file.chunked = chunking.has_value();

  for (char c : header.magic) {
    file.AppendU8(static_cast<uint8_t>(c));
  }
  file.AppendU32(header.word1);
  file.AppendU32(header.word2);
  file.AppendU32(header.version);
  // A set flag changes this word only; whether the stream is really chunked depends on chunking
  // alone, so the two can be made to disagree.
  file.AppendU32(header.compressionFlag.value_or(file.chunked ? 1u : 0u));
  file.AppendU32(header.spare);

  // The token stream, with offsets relative to its own start.
  FileImage stream;
  for (const auto& item : m_items) {
    // Raw bytes push later records along but add no layout, so an index into records can differ
    // from the order of Add and AddRaw calls.
    if (const auto* raw = std::get_if<std::vector<uint8_t>>(&item)) {
      stream.AppendBytes(*raw);
      continue;
    }
    const SceneRecord& record = std::get<SceneRecord>(item);
    RecordLayout layout;
    // The header is 2 + 4 + 4 + 4 = 14 bytes. A first record with a 5-byte payload has its type at
    // 0 and payload at 14, and the next record starts at 19.
    layout.typeOffset = stream.bytes.size();
    layout.objectIdOffset = layout.typeOffset + 2;
    layout.cacheKeyOffset = layout.typeOffset + 6;
    layout.sizeOffset = layout.typeOffset + 10;
    layout.payloadOffset = layout.typeOffset + kRecordHeaderSize;
    layout.payloadSize = record.payload.size();
    stream.AppendU16(record.type);
    stream.AppendU32(static_cast<uint32_t>(record.objectId));
    stream.AppendU32(static_cast<uint32_t>(record.cacheKey));
    // An overridden size alters this field only; the payload still goes in whole and the next
    // record follows its real end.
    stream.AppendU32(static_cast<uint32_t>(record.size.value_or(static_cast<int32_t>(record.payload.size()))));
    stream.AppendBytes(record.payload);
    file.records.push_back(layout);
  }
  file.streamSize = stream.bytes.size();

  if (file.chunked) {
    WriteChunks(stream.bytes, *chunking, file);
  } else {
    // The plain stream lands right behind the 24-byte header, so a type at stream offset 19 moves
    // to 43. payloadSize is a length and stays.
    for (RecordLayout& layout : file.records) {
      for (size_t* offset : {&layout.typeOffset, &layout.objectIdOffset, &layout.cacheKeyOffset, &layout.sizeOffset,
                             &layout.payloadOffset}) {
        *offset += kSceneHeaderSize;
      }
    }
    file.AppendBytes(stream.bytes);
  }

  // Must be read before AppendCrc grows the file.
  file.crcOffset = file.bytes.size();
  file.AppendCrc();
  return file;
}

std::vector<uint8_t> ArchivePayload(std::string_view name, std::span<const uint8_t> data,
                                    const ArchiveOverride& lengths) {
  FileImage payload;
  payload.AppendU32(lengths.nameLength.value_or(static_cast<uint32_t>(name.size())));
  payload.AppendBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  payload.AppendU32(lengths.dataLength.value_or(static_cast<uint32_t>(data.size())));
  payload.AppendBytes(data);
  // A member of a local is not moved implicitly on return, so without std::move the bytes would be
  // copied.
  return std::move(payload.bytes);
}

}  // namespace pomly_tools
