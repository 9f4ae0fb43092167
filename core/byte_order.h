// Little-endian loads of 16, 32 and 64 bits from bytes at any alignment.
#pragma once

#include <cstdint>

// Byte by byte, so that no load is misaligned; compilers turn each into one load on little-endian machines.
inline uint16_t LoadLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (static_cast<uint32_t>(bytes[1]) << 8));
}

inline uint32_t LoadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline uint64_t LoadLe64(const uint8_t* bytes) {
  return LoadLe32(bytes) | (static_cast<uint64_t>(LoadLe32(bytes + 4)) << 32);
}
