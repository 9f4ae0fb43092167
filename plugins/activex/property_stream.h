// The control's saved properties as a stream of bytes: what IPersistStreamInit and IPersistStorage write and read.
//
// Layout, version 1 (all numbers little-endian):
//   offset 0   4 bytes   "QJXP"
//   offset 4   uint16    layout version, 1
//   offset 6   uint16    0 (reserved)
//   then       uint32    length of File in UTF-16 code units (at most kMaxPropertyText), then the code units
//   then       uint32    length of Server in UTF-16 code units (at most kMaxPropertyText), then the code units
//   then       uint32    Channel
// A reader refuses another mark or version, a reserved field that is not 0, a length above the bound and a stream that ends early; it changes
// nothing until the whole record has been read. Bytes after the record belong to the container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace activex {

struct ControlProperties {
  std::u16string file;
  std::u16string server;
  uint32_t channel = 0;
};

constexpr uint16_t kPropertyStreamVersion = 1;
// A start text longer than this is no page's param.
constexpr uint32_t kMaxPropertyText = 32768;

// The record's bytes.
std::vector<uint8_t> WritePropertyStream(const ControlProperties& properties);
// The record's size in bytes.
uint64_t PropertyStreamSize(const ControlProperties& properties);

// Fills buffer with exactly size bytes from the stream; false when the stream ends first or fails.
using ReadExactly = std::function<bool(uint8_t* buffer, size_t size)>;
// Reads one record. S_OK and properties filled; STG_E_INVALIDHEADER for another mark, a reserved field not 0 or a text
// length above the bound, STG_E_OLDFORMAT for another version, STG_E_READFAULT for a stream that ends early (properties then
// untouched).
platform::HRESULT ReadPropertyStream(const ReadExactly& read, ControlProperties* properties);

}  // namespace activex
