// Chunk reader: zlib-compressed chunks inflated on demand with libdeflate, whole chunks straight into the caller's
// buffer.
#include "core/chunk_reader.h"

#include <libdeflate.h>

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "core/byte_order.h"
#include "core/file_layer.h"

namespace {

constexpr uint32_t kChunkHeaderSize = 8;

std::atomic<JEX_ChunkReader*> g_instance{nullptr};

}  // namespace

bool JEX_ChunkReader::Buffer::Reserve(uint32_t size) {
  if (capacity >= size) return true;
  bytes.reset(new (std::nothrow) uint8_t[size]);
  capacity = bytes ? size : 0;
  return bytes != nullptr;
}

void JEX_ChunkReader::Buffer::Free() {
  bytes.reset();
  capacity = 0;
}

JEX_ChunkReader::JEX_ChunkReader() { g_instance.store(this); }

JEX_ChunkReader::~JEX_ChunkReader() {
  JEX_ChunkReader* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
  if (m_inflater != nullptr) libdeflate_free_decompressor(m_inflater);
}

JEX_ChunkReader* JEX_ChunkReader::Instance() { return g_instance.load(); }

void JEX_ChunkReader::Reset() {
  m_data.Free();
  m_spare.Free();
  m_payload.Free();
  m_offset = 0;
  m_length = 0;
}

// Nothing is allocated for a chunk before its header is known to be possible: the payload must be in the file,
// and it must be able to yield D bytes (exactly D when stored; deflate expands at most about 1032 to 1), so a
// few bytes of damage never make the reader reserve what their fields claim.
bool JEX_ChunkReader::ReadChunkHeader(platform::FileHandle file, uint32_t& chunkLength, uint32_t& decodedLength) {
  uint8_t header[kChunkHeaderSize];
  if (PlatformReadFile(file, header, kChunkHeaderSize) != kChunkHeaderSize) return false;
  chunkLength = LoadLe32(header);
  decodedLength = LoadLe32(header + 4);
  if (chunkLength < kChunkHeaderSize || decodedLength == 0) return false;
  if (chunkLength > kMaxChunkLength || decodedLength > kMaxDecodedLength) return false;
  const uint32_t payloadLength = chunkLength - kChunkHeaderSize;
  if (payloadLength != decodedLength && uint64_t{decodedLength} > uint64_t{payloadLength} * kMaxInflateRatio) {
    return false;
  }
  const int64_t at = platform::FileTell(file);
  const int64_t size = platform::FileSize(file);
  return at < 0 || size < 0 || size - at >= int64_t{payloadLength};
}

bool JEX_ChunkReader::DecodeChunk(platform::FileHandle file, uint32_t chunkLength, uint32_t decodedLength,
                                  uint8_t* target) {
  const uint32_t payloadLength = chunkLength - kChunkHeaderSize;
  if (payloadLength == decodedLength) return PlatformReadFile(file, target, payloadLength) == payloadLength;

  if (!m_payload.Reserve(payloadLength)) return false;
  if (PlatformReadFile(file, m_payload.bytes.get(), payloadLength) != payloadLength) return false;
  if (m_inflater == nullptr) {
    m_inflater = libdeflate_alloc_decompressor();
    if (m_inflater == nullptr) return false;
  }
  // Room for exactly D bytes: a stream that would yield more fails for lack of space, and one that ends early
  // answers fewer bytes, which is damage too, so no byte of the target is ever served unwritten. The zlib
  // header and the Adler-32 check are verified as zlib's uncompress would.
  size_t produced = 0;
  const libdeflate_result result = libdeflate_zlib_decompress(m_inflater, m_payload.bytes.get(), payloadLength,
                                                               target, decodedLength, &produced);
  return result == LIBDEFLATE_SUCCESS && produced == decodedLength;
}

// The first `decoded` bytes of the destination are the old buffered tail followed by whole chunks this read took;
// they become the buffer, so that a failed read loses nothing that was decoded. Nothing of the failed chunk is in
// that count.
bool JEX_ChunkReader::KeepDecoded(const void* destination, uint32_t decoded) {
  if (decoded == m_length) return false;
  if (m_spare.Reserve(decoded)) {
    std::memcpy(m_spare.bytes.get(), destination, decoded);
    std::swap(m_data, m_spare);
    m_offset = 0;
    m_length = decoded;
  }
  return false;
}

bool JEX_ChunkReader::Read(platform::FileHandle file, void* destination, uint32_t n) {
  auto* out = static_cast<uint8_t*>(destination);
  if (m_length >= n) {
    if (n != 0) std::memcpy(out, m_data.bytes.get() + m_offset, n);
    m_offset += n;
    m_length -= n;
    return true;
  }

  // The buffered tail is the start of the answer but stays buffered until the whole read has succeeded.
  if (m_length != 0) std::memcpy(out, m_data.bytes.get() + m_offset, m_length);
  out += m_length;
  uint32_t need = n - m_length;

  while (need != 0) {
    uint32_t chunkLength = 0;
    uint32_t decodedLength = 0;
    if (!ReadChunkHeader(file, chunkLength, decodedLength)) return KeepDecoded(destination, n - need);

    if (need >= decodedLength) {
      if (!DecodeChunk(file, chunkLength, decodedLength, out)) return KeepDecoded(destination, n - need);
      out += decodedLength;
      need -= decodedLength;
      continue;
    }

    if (!m_spare.Reserve(decodedLength) ||
        !DecodeChunk(file, chunkLength, decodedLength, m_spare.bytes.get())) {
      return KeepDecoded(destination, n - need);
    }
    std::memcpy(out, m_spare.bytes.get(), need);
    std::swap(m_data, m_spare);
    m_offset = need;
    m_length = decodedLength - need;
    return true;
  }

  m_offset = 0;
  m_length = 0;
  return true;
}
