// The wire encoding of call arguments: little-endian fixed widths, bounded reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bstr.h"
#include "platform/com/guid.h"

namespace platform {

// Appends values. A BSTR is a flag byte (0 null, 1 present), then for a present string its u32 count of
// UTF-16 units and the units, so a null string stays distinct from an empty one.
class WireWriter {
 public:
  void PutU8(uint8_t value) { m_bytes.push_back(value); }
  void PutU32(uint32_t value);
  void PutI32(int32_t value) { PutU32(static_cast<uint32_t>(value)); }
  void PutU64(uint64_t value);
  void PutI64(int64_t value) { PutU64(static_cast<uint64_t>(value)); }
  void PutF32(float value);  // the bits as they are
  void PutBstr(const char16_t* text, uint32_t units, bool isNull);
  void PutBstr(BSTR text) { PutBstr(text, SysStringLen(text), text == nullptr); }
  void PutGuid(const GUID& guid);
  void PutBytes(const uint8_t* bytes, size_t count) { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }

  std::vector<uint8_t>& Bytes() { return m_bytes; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  void Clear() { m_bytes.clear(); }

 private:
  std::vector<uint8_t> m_bytes;
};

// Reads values from a block; every read is checked against what is left, and a failed read leaves the reader
// failed (all later reads fail too), so a caller may check once at the end.
class WireReader {
 public:
  WireReader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

  bool GetU8(uint8_t& value);
  bool GetU32(uint32_t& value);
  bool GetI32(int32_t& value);
  bool GetU64(uint64_t& value);
  bool GetI64(int64_t& value);
  bool GetF32(float& value);
  // A new string the caller frees (null for a null string). Fails on a flag other than 0 or 1, a count past
  // the block, or no memory.
  bool GetBstr(BSTR& value);
  bool GetGuid(GUID& guid);

  size_t Remaining() const { return m_failed ? 0 : m_size - m_at; }
  bool Failed() const { return m_failed; }
  // True when every byte was read and nothing failed.
  bool AtEnd() const { return !m_failed && m_at == m_size; }

 private:
  bool Take(size_t count, const uint8_t*& at);

  const uint8_t* m_bytes;
  size_t m_size;
  size_t m_at = 0;
  bool m_failed = false;
};

}  // namespace platform
