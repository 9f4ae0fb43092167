// Chunk reader: serves a byte stream out of a file made of zlib-compressed chunks.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/file.h"

struct libdeflate_decompressor;

// Stream format, little-endian, chunks back to back with no end marker:
//   u32 L   whole chunk length, this 8-byte header included
//   u32 D   decoded size: the bytes the chunk yields
//   L - 8   payload: the D bytes themselves when L - 8 == D (stored), else a zlib stream inflating to exactly D
// The stream comes from downloaded files, so a chunk longer than kMaxChunkLength or yielding more than
// kMaxDecodedLength is damage, like a zero field, a payload the file does not hold, a compressed payload too short
// to yield D at all, or one that inflates to anything but D.
//
// One instance per process, used only by the importer thread, one file at a time: no lock.
class JEX_ChunkReader {
 public:
  static constexpr uint32_t kMaxChunkLength = 64u * 1024 * 1024;
  static constexpr uint32_t kMaxDecodedLength = 256u * 1024 * 1024;
  // Deflate cannot expand beyond about 1032 to 1; a compressed chunk claiming more is damage.
  static constexpr uint32_t kMaxInflateRatio = 1032;

  JEX_ChunkReader();   // becomes the process-wide instance
  ~JEX_ChunkReader();  // clears the process-wide instance
  JEX_ChunkReader(const JEX_ChunkReader&) = delete;
  JEX_ChunkReader& operator=(const JEX_ChunkReader&) = delete;

  // The process-wide chunk reader, or null before the engine made one.
  static JEX_ChunkReader* Instance();

  // Drops everything buffered and frees the buffers; called before each compressed file.
  void Reset();

  // Delivers exactly n bytes of the stream into destination, reading as many chunks from file as that takes.
  // False when a chunk is missing or damaged; the destination is then undefined, and every byte decoded so far
  // stays buffered: what was buffered before the call and the chunks the failed call took before the damage.
  bool Read(platform::FileHandle file, void* destination, uint32_t n);

  // Decoded bytes not yet served.
  uint32_t Length() const { return m_length; }

 private:
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t capacity = 0;
    bool Reserve(uint32_t size);  // false when the memory cannot be had; contents are not kept
    void Free();
  };

  // Reads and checks the next header; false at the end of the file or for a damaged header.
  static bool ReadChunkHeader(platform::FileHandle file, uint32_t& chunkLength, uint32_t& decodedLength);
  // Reads the payload and decodes exactly decodedLength bytes into target.
  bool DecodeChunk(platform::FileHandle file, uint32_t chunkLength, uint32_t decodedLength, uint8_t* target);
  // After a failed read: buffers the first decoded bytes of its destination; always false.
  bool KeepDecoded(const void* destination, uint32_t decoded);

  // m_data holds the current chunk's bytes, served from m_offset on. A chunk that a read only partly consumes
  // is decoded into m_spare and the two are swapped on success, so a failed read never damages what is
  // buffered. Chunks a read consumes whole go straight into the caller's destination.
  Buffer m_data;
  Buffer m_spare;
  Buffer m_payload;  // compressed payload, reused from chunk to chunk
  libdeflate_decompressor* m_inflater = nullptr;  // made on the first compressed chunk
  uint32_t m_offset = 0;
  uint32_t m_length = 0;
};
