// Little-endian reads from one record payload in memory, bounded by the payload's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/math_vector.h"

// The reading interface the record readers are written against.
//
// A read that does not fit leaves a trace instead of stopping the reader: Read, ReadItems, Skip and every typed
// read still advance the position by the bytes asked for, so the position passes the size, and whoever set the
// reader up discards what was read from a payload that ended early. ReadArray, ReadString and ReadWString check
// first and leave the position where it was. No read touches memory outside [data, data + size).
class BinReader {
 public:
  virtual ~BinReader() = default;

  // Reads from data (not owned) from position 0 on; the size stays as it is.
  virtual void Attach(const uint8_t* data) = 0;

  // count x itemSize bytes into a new array; null when they do not fit or no data is attached.
  virtual std::unique_ptr<uint8_t[]> ReadArray(uint32_t count, uint32_t itemSize) = 0;
  // n bytes, the text ending at the first NUL among them; empty when they do not fit.
  virtual std::string ReadString(uint32_t n) = 0;
  // n bytes of UTF-16 (an odd last byte is skipped), ending at the first NUL unit; empty when they do not fit.
  virtual std::u16string ReadWString(uint32_t n) = 0;

  // Typed reads: -1 from ReadInt32 and 0 from the others when the bytes do not fit or no data is attached.
  virtual int32_t ReadInt32() = 0;
  virtual uint32_t ReadUInt32() = 0;
  virtual uint16_t ReadUInt16() = 0;
  virtual float ReadFloat() = 0;
  virtual uint8_t ReadByte() = 0;
  virtual double ReadDouble() = 0;
  // Two raw bytes (a half float) into destination.
  virtual bool Read2(void* destination) = 0;
  // Two or three floats read as one block of 8 or 12 bytes; all 0 when the block does not fit.
  virtual void ReadVector2(JEX_Vector2& destination) = 0;
  virtual void ReadVector3(JEX_Vector3& destination) = 0;

  virtual void SetSize(uint32_t n) = 0;
  virtual uint32_t GetSize() const = 0;
  // Advances by n, past the size too; answers n.
  virtual uint32_t Skip(uint32_t n) = 0;
  // Copies n bytes. False when no data is attached (position kept) or they do not fit (position still advances).
  virtual bool Read(void* destination, uint32_t n) = 0;
  // Copies itemSize x count bytes, with Read's rules.
  virtual bool ReadItems(void* destination, uint32_t itemSize, uint32_t count) = 0;
  // Offset of the next byte. 64 bits wide so that a position pushed past the size by any number of failed reads
  // stays past it.
  virtual uint64_t GetPosition() const = 0;
  virtual void SetPosition(uint64_t n) = 0;
};

// A BinReader over a payload that someone else owns and keeps alive while it is read.
class BinReaderMem : public BinReader {
 public:
  BinReaderMem() = default;

  void Attach(const uint8_t* data) override;

  std::unique_ptr<uint8_t[]> ReadArray(uint32_t count, uint32_t itemSize) override;
  std::string ReadString(uint32_t n) override;
  std::u16string ReadWString(uint32_t n) override;

  int32_t ReadInt32() override;
  uint32_t ReadUInt32() override;
  uint16_t ReadUInt16() override;
  float ReadFloat() override;
  uint8_t ReadByte() override;
  double ReadDouble() override;
  bool Read2(void* destination) override;
  void ReadVector2(JEX_Vector2& destination) override;
  void ReadVector3(JEX_Vector3& destination) override;

  void SetSize(uint32_t n) override { m_size = n; }
  uint32_t GetSize() const override { return m_size; }
  uint32_t Skip(uint32_t n) override;
  bool Read(void* destination, uint32_t n) override;
  bool ReadItems(void* destination, uint32_t itemSize, uint32_t count) override;
  uint64_t GetPosition() const override { return m_position; }
  void SetPosition(uint64_t n) override { m_position = n; }

 private:
  // True when n more bytes lie inside the payload from the position on.
  bool Fits(uint64_t n) const { return m_position <= m_size && n <= m_size - m_position; }
  // Copies n bytes when they fit; advances by n either way once data is attached.
  bool ReadBytes(void* destination, uint64_t n);

  uint32_t m_size = 0;
  uint64_t m_position = 0;
  const uint8_t* m_data = nullptr;
};
