// Little-endian argument encoding and its bounded reader.
#include "platform/com/wire.h"

#include <cstring>

namespace platform {

// Encodes call arguments into a growing byte vector and reads them back from a block. Values carry
// no type tags, so the reader must ask for the same kinds in the order they were written. Integers
// are split and rebuilt by shifts, lowest byte first, so the host's byte order does not matter:
// 0x01020304 is stored as 04 03 02 01. Every read goes through one bounds check that also keeps
// the failure flag.
void WireWriter::PutU32(uint32_t value) {
  for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void WireWriter::PutU64(uint64_t value) {
  for (int i = 0; i < 8; ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void WireWriter::PutF32(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  PutU32(bits);
}

void WireWriter::PutBstr(const char16_t* text, uint32_t units, bool isNull) {
  if (isNull) {
    // A null string takes one byte in all, while an empty one takes five: the flag and a zero
    // count.
    PutU8(0);
    return;
  }
  PutU8(1);
  PutU32(units);
  m_bytes.reserve(m_bytes.size() + static_cast<size_t>(units) * 2);
  for (uint32_t i = 0; i < units; ++i) {
    const uint16_t unit = static_cast<uint16_t>(text[i]);
    m_bytes.push_back(static_cast<uint8_t>(unit));
    m_bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

void WireWriter::PutGuid(const GUID& guid) {
  uint8_t bytes[16];
  GuidToBytes(guid, bytes);
  PutBytes(bytes, sizeof(bytes));
}

bool WireReader::Take(size_t count, const uint8_t*& at) {
  // Position never passes size, so the subtraction cannot wrap, as adding count to the position
  // could. With 2 bytes left, a 4-byte read fails and consumes nothing.
  if (m_failed || count > m_size - m_at) {
    m_failed = true;
    return false;
  }
  at = m_bytes + m_at;
  m_at += count;
  return true;
}

bool WireReader::GetU8(uint8_t& value) {
  const uint8_t* at = nullptr;
  if (!Take(1, at)) return false;
  value = at[0];
  return true;
}

bool WireReader::GetU32(uint32_t& value) {
  const uint8_t* at = nullptr;
  if (!Take(4, at)) return false;
  value = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
          static_cast<uint32_t>(at[3]) << 24;
  return true;
}

bool WireReader::GetI32(int32_t& value) {
  uint32_t bits = 0;
  if (!GetU32(bits)) return false;
  value = static_cast<int32_t>(bits);
  return true;
}

bool WireReader::GetU64(uint64_t& value) {
  const uint8_t* at = nullptr;
  if (!Take(8, at)) return false;
  value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return true;
}

bool WireReader::GetI64(int64_t& value) {
  uint64_t bits = 0;
  if (!GetU64(bits)) return false;
  value = static_cast<int64_t>(bits);
  return true;
}

bool WireReader::GetF32(float& value) {
  uint32_t bits = 0;
  if (!GetU32(bits)) return false;
  std::memcpy(&value, &bits, sizeof(value));
  return true;
}

bool WireReader::GetBstr(BSTR& value) {
  value = nullptr;
  uint8_t flag = 0;
  if (!GetU8(flag)) return false;
  if (flag == 0) return true;
  uint32_t units = 0;
  // An unknown flag was itself read successfully, so the failure has to be recorded here for later
  // reads to fail too.
  if (flag != 1 || !GetU32(units)) {
    m_failed = true;
    return false;
  }
  const uint8_t* at = nullptr;
  // Checking the block before allocating keeps a false count from requesting a huge string.
  if (!Take(static_cast<size_t>(units) * 2, at)) return false;
  BSTR text = SysAllocStringLen(nullptr, units);
  if (text == nullptr) {
    m_failed = true;
    return false;
  }
  for (uint32_t i = 0; i < units; ++i) {
    text[i] = static_cast<char16_t>(at[2 * i] | (at[2 * i + 1] << 8));
  }
  value = text;
  return true;
}

bool WireReader::GetGuid(GUID& guid) {
  const uint8_t* at = nullptr;
  if (!Take(16, at)) return false;
  guid = GuidFromBytes(at);
  return true;
}

}  // namespace platform
