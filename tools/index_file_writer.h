// Index-file writer for test fixtures: the plain, "JEXX" and "JEAX" forms with the trailing CRC-32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/scene_file_writer.h"

namespace pomly_tools {

// Plain: u32 lead, root id, root key, id width byte, count. "JEXX": magic, three spare words, then as plain.
// "JEAX" (index of an archive file): magic, three spare words, count; its entries carry only the cache key.
enum class IndexForm { Plain, Jexx, Jeax };

struct IndexEntry {
  uint32_t objectId = 0;
  uint32_t cacheKey = 0;
};

// Where one entry's fields lie; idOffset is kNoOffset when the entry carries no id.
struct IndexEntryLayout {
  size_t idOffset = kNoOffset;
  size_t cacheKeyOffset = 0;
};

// Field offsets of a written index file; kNoOffset for a field that its form does not hold.
struct IndexFile : FileImage {
  static constexpr size_t magicOffset = 0;
  size_t spareOffset = kNoOffset;  // the first of the three spare words
  size_t rootObjectIdOffset = kNoOffset;
  size_t rootCacheKeyOffset = kNoOffset;
  size_t idWidthOffset = kNoOffset;
  size_t countOffset = 0;
  std::vector<IndexEntryLayout> entries;
  size_t crcOffset = 0;
};

struct IndexFileBuilder {
  IndexForm form = IndexForm::Jexx;
  // The first four bytes; unset: "JEXX", "JEAX", or four zero bytes in the plain form. Setting other bytes on a
  // "JEXX" layout makes a reader take the file for the plain form.
  std::optional<std::array<char, 4>> magic;
  std::array<uint32_t, 3> spare = {0, 0, 0};
  uint32_t rootObjectId = 0;
  uint32_t rootCacheKey = 0;
  // Object ids are written as u16 when 2, as u32 when 4, and not at all for any other width.
  uint8_t idWidth = 4;
  std::optional<uint32_t> count;  // unset: the number of entries
  std::vector<IndexEntry> entries;

  IndexFileBuilder& Add(uint32_t objectId, uint32_t cacheKey);
  IndexFile Build() const;
};

}  // namespace pomly_tools
