// Index-file writer for test fixtures: header of each form, entries by id width, trailing CRC-32.
#include "tools/index_file_writer.h"

namespace pomly_tools {

// Lays out an index file field by field, noting each offset just before the field is appended, so
// that it points at the field's first byte. Add only queues an entry and returns the builder for
// chaining; Build leaves the builder unchanged and can be called again.
IndexFileBuilder& IndexFileBuilder::Add(uint32_t objectId, uint32_t cacheKey) {
  entries.push_back({objectId, cacheKey});
  return *this;
}

IndexFile IndexFileBuilder::Build() const {
  IndexFile file;
  std::array<char, 4> lead = {0, 0, 0, 0};
  if (form == IndexForm::Jexx) {
    lead = {'J', 'E', 'X', 'X'};
  } else if (form == IndexForm::Jeax) {
    lead = {'J', 'E', 'A', 'X'};
  }
  for (char c : magic.value_or(lead)) {
    file.AppendU8(static_cast<uint8_t>(c));
  }
  if (form != IndexForm::Plain) {
    file.spareOffset = file.bytes.size();
    for (uint32_t word : spare) {
      file.AppendU32(word);
    }
  }
  // In the JEXX form the root id lands at 16, after 4 magic and 12 spare bytes, the count at 25
  // and the first entry at 29.
  const bool withIds = form != IndexForm::Jeax;
  if (withIds) {
    file.rootObjectIdOffset = file.bytes.size();
    file.AppendU32(rootObjectId);
    file.rootCacheKeyOffset = file.bytes.size();
    file.AppendU32(rootCacheKey);
    file.idWidthOffset = file.bytes.size();
    file.AppendU8(idWidth);
  }
  file.countOffset = file.bytes.size();
  // An explicit count is written as given, even when it disagrees with the entries that follow.
  file.AppendU32(count.value_or(static_cast<uint32_t>(entries.size())));

  for (const IndexEntry& entry : entries) {
    IndexEntryLayout layout;
    if (withIds && idWidth == 2) {
      layout.idOffset = file.bytes.size();
      file.AppendU16(static_cast<uint16_t>(entry.objectId));
    } else if (withIds && idWidth == 4) {
      layout.idOffset = file.bytes.size();
      file.AppendU32(entry.objectId);
    }
    layout.cacheKeyOffset = file.bytes.size();
    file.AppendU32(entry.cacheKey);
    file.entries.push_back(layout);
  }

  file.crcOffset = file.bytes.size();
  file.AppendCrc();
  return file;
}

}  // namespace pomly_tools
