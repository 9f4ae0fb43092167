// Little-endian reads from one record payload in memory, bounded by the payload's size.
#include "core/bin_reader.h"

#include <bit>
#include <cstring>

#include "core/byte_order.h"

// Decodes one payload through a single cursor that the copying reads, the skips and the array and
// string reads share. The scalar and vector reads go through ReadBytes into a local byte buffer
// and decode from there, so neither host byte order nor alignment matters. Attach rewinds the
// cursor but keeps the size, so SetSize must match the new payload before anything is read.
void BinReaderMem::Attach(const uint8_t* data) {
  m_data = data;
  m_position = 0;
}

bool BinReaderMem::ReadBytes(void* destination, uint64_t n) {
  if (m_data == nullptr) return false;
  bool fits = Fits(n);
  if (fits && n != 0) std::memcpy(destination, m_data + m_position, static_cast<size_t>(n));
  // A failed read puts the position above the size, so every later read fails too until Attach,
  // SetPosition or SetSize changes that. With size 8 and position 6, a 4-byte read moves to 10,
  // and even a 1-byte read then fails.
  m_position += n;
  return fits;
}

bool BinReaderMem::Read(void* destination, uint32_t n) { return ReadBytes(destination, n); }

bool BinReaderMem::ReadItems(void* destination, uint32_t itemSize, uint32_t count) {
  // The product of two 32-bit numbers always fits in 64 bits.
  return ReadBytes(destination, static_cast<uint64_t>(itemSize) * count);
}

uint32_t BinReaderMem::Skip(uint32_t n) {
  // Moves even with no data attached, unlike ReadBytes.
  m_position += n;
  return n;
}

std::unique_ptr<uint8_t[]> BinReaderMem::ReadArray(uint32_t count, uint32_t itemSize) {
  uint64_t n = static_cast<uint64_t>(count) * itemSize;
  if (m_data == nullptr || !Fits(n)) return nullptr;
  // n is at most the 32-bit payload size here, so the allocation is bounded by the payload.
  std::unique_ptr<uint8_t[]> array(new uint8_t[static_cast<size_t>(n)]());
  // A zero-length request that fits yields a non-null empty array, so null still means failure.
  if (n != 0) std::memcpy(array.get(), m_data + m_position, static_cast<size_t>(n));
  m_position += n;
  return array;
}

std::string BinReaderMem::ReadString(uint32_t n) {
  if (m_data == nullptr || !Fits(n)) return {};
  const char* start = reinterpret_cast<const char*>(m_data + m_position);
  // The whole field is consumed, even when a NUL ends the text early.
  m_position += n;
  const void* nul = n != 0 ? std::memchr(start, 0, n) : nullptr;
  return std::string(start, nul != nullptr ? static_cast<const char*>(nul) - start : n);
}

std::u16string BinReaderMem::ReadWString(uint32_t n) {
  if (m_data == nullptr || !Fits(n)) return {};
  const uint8_t* start = m_data + m_position;
  m_position += n;
  std::u16string text;
  // With n = 5, units are read at offsets 0 and 2, and byte 4 is left out.
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    char16_t unit = LoadLe16(start + i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

int32_t BinReaderMem::ReadInt32() {
  uint8_t b[4];
  // A stored -1 looks the same as a failure; only the position tells them apart.
  return ReadBytes(b, 4) ? static_cast<int32_t>(LoadLe32(b)) : -1;
}

uint32_t BinReaderMem::ReadUInt32() {
  uint8_t b[4];
  return ReadBytes(b, 4) ? LoadLe32(b) : 0;
}

uint16_t BinReaderMem::ReadUInt16() {
  uint8_t b[2];
  return ReadBytes(b, 2) ? LoadLe16(b) : 0;
}

float BinReaderMem::ReadFloat() {
  uint8_t b[4];
  return ReadBytes(b, 4) ? std::bit_cast<float>(LoadLe32(b)) : 0.0f;
}

uint8_t BinReaderMem::ReadByte() {
  uint8_t b = 0;
  return ReadBytes(&b, 1) ? b : 0;
}

double BinReaderMem::ReadDouble() {
  uint8_t b[8];
  return ReadBytes(b, 8) ? std::bit_cast<double>(LoadLe64(b)) : 0.0;
}

bool BinReaderMem::Read2(void* destination) { return ReadBytes(destination, 2); }

void BinReaderMem::ReadVector2(JEX_Vector2& destination) {
  uint8_t b[8];
  // With 6 bytes left, x is 0 too, although its own four bytes are there.
  bool ok = ReadBytes(b, 8);
  destination.x = ok ? std::bit_cast<float>(LoadLe32(b)) : 0.0f;
  destination.y = ok ? std::bit_cast<float>(LoadLe32(b + 4)) : 0.0f;
}

void BinReaderMem::ReadVector3(JEX_Vector3& destination) {
  uint8_t b[12];
  bool ok = ReadBytes(b, 12);
  destination.x = ok ? std::bit_cast<float>(LoadLe32(b)) : 0.0f;
  destination.y = ok ? std::bit_cast<float>(LoadLe32(b + 4)) : 0.0f;
  destination.z = ok ? std::bit_cast<float>(LoadLe32(b + 8)) : 0.0f;
}
