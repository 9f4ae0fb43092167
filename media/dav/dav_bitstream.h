// Bounded bit reading and the two entropy decoders of the DAV video format (range coder, 16-bit arithmetic coder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dav {

// Reads fields least significant bit first. Past the unit's end every read sees zero bits, so damaged or
// truncated units can never make a reader leave the unit's bytes.
struct DavBitReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint64_t pos = 0;  // bit position from the unit start

  uint8_t ByteAt(uint64_t index) const { return index < size ? data[index] : 0; }

  uint32_t Word32At(uint64_t byte) const {
    if (byte + 4 <= size) {
      uint32_t v;
      std::memcpy(&v, data + byte, 4);
      return v;  // little-endian host (x86-64, arm64)
    }
    return static_cast<uint32_t>(ByteAt(byte)) | static_cast<uint32_t>(ByteAt(byte + 1)) << 8 |
           static_cast<uint32_t>(ByteAt(byte + 2)) << 16 | static_cast<uint32_t>(ByteAt(byte + 3)) << 24;
  }

  // The next n bits (n at most 24) without advancing.
  uint32_t Peek(int n) const { return (Word32At(pos >> 3) >> (pos & 7)) & ((1u << n) - 1); }
  uint32_t Read(int n) {
    const uint32_t v = Peek(n);
    pos += static_cast<uint64_t>(n);
    return v;
  }
  void AlignToByte() { pos = (pos + 7) & ~uint64_t{7}; }
};

// Carry-less range decoder: 32-bit code, bottom value 0x800000, 7 extra bits. Probabilities are 13-bit.
struct DavRangeDecoder {
  uint32_t code = 0;
  uint32_t range = 0;
  uint32_t last = 0;
  uint64_t next = 0;  // byte index of the next byte to read
  // The unit's bytes, held here rather than through the reader so that stores of decoded bytes (which may alias
  // anything) do not force them to be read again at every renormalisation.
  const uint8_t* data = nullptr;
  uint64_t size = 0;

  uint8_t ByteAt(uint64_t index) const { return index < size ? data[index] : 0; }

  void Start(const DavBitReader& r) {
    data = r.data;
    size = r.size;
    const uint64_t b = r.pos >> 3;
    last = r.ByteAt(b);
    code = last >> 1;
    range = 128;
    next = b + 1;
  }
  void Normalise() {
    while (range <= 0x800000u) {
      const uint32_t in = ByteAt(next++);
      code = (code << 8) | ((last << 7) & 0xFFu) | (in >> 1);
      last = in;
      range <<= 8;
    }
  }
  // Adapts the model: a 1 moves it up by 1/64 of the distance to 8192, a 0 down by 1/64 of its value.
  int Bit(uint32_t& p) {
    Normalise();
    const uint32_t t = (8192 - p) * (range >> 13);
    if (code >= t) {
      code -= t;
      range -= t;
      p += (8192 - p) >> 6;
      return 1;
    }
    range = t;
    p -= p >> 6;
    return 0;
  }
  int EvenBit() {
    Normalise();
    const uint32_t h = range >> 1;
    if (code >= h) {
      code -= h;
      range -= h;
      return 1;
    }
    range = h;
    return 0;
  }
  uint32_t EvenBits(int n) {
    Normalise();
    const uint32_t d = range >> n;
    const uint32_t top = (1u << n) - 1;
    uint32_t v = code / d;
    if (v > top) v = top;
    code -= v * d;
    range = v == top ? range - v * d : d;
    return v;
  }
  // Counts 0 bits before the first 1 with models m[min(i, 4)]; -1 once the count passes `limit` (damaged data:
  // past the unit's end the zeros would never stop).
  int Unary(uint32_t* m, int limit) {
    // The first four bits each have their own model: written out, the model is a fixed offset.
    for (int i = 0; i < 4; ++i) {
      if (i > limit) return -1;
      if (Bit(m[i])) return i;
    }
    for (int i = 4;; ++i) {
      if (i > limit) return -1;
      if (Bit(m[4])) return i;
    }
  }
  // Hands the position back to the bit reader: three of the bytes read ahead belong to what follows.
  void Finish(DavBitReader& r) {
    Normalise();
    r.pos = 8 * next - 24;
  }
};

// The 16-bit binary arithmetic decoder of Witten, Neal and Cleary; probabilities are 14-bit (of a 1).
struct DavArithDecoder {
  uint32_t low = 0, high = 0, code = 0;
  DavBitReader* reader = nullptr;

  void Start(DavBitReader& r) {
    reader = &r;
    low = 0;
    high = 0xFFFF;
    code = 0;
    for (int i = 0; i < 16; ++i) code = (code << 1) | r.Read(1);
  }
  int Decide(uint32_t p) {
    const uint32_t range = high - low + 1;
    const uint32_t s = (range * p) >> 14;
    int bit;
    if (code - low + 1 > s) {
      bit = 0;
      low += s;
    } else {
      bit = 1;
      high = low + s - 1;
    }
    Renormalise();
    return bit;
  }
  int EvenBit() {
    const uint32_t range = high - low + 1;
    int bit;
    if (range < 2 * (code - low) + 2) {
      bit = 0;
      low += range >> 1;
    } else {
      bit = 1;
      high = low + (range >> 1) - 1;
    }
    Renormalise();
    return bit;
  }
  uint32_t Uniform(uint32_t k) {
    const uint32_t range = high - low + 1;
    const uint32_t d = ((code - low + 1) * k - 1) / range;
    high = low + range * (d + 1) / k - 1;
    low = low + range * d / k;
    Renormalise();
    return k - 1 - d;
  }
  void Renormalise() {
    for (;;) {
      if (high <= 0x7FFF) {
      } else if (low >= 0x8000) {
        low -= 0x8000;
        high -= 0x8000;
        code -= 0x8000;
      } else if (low >= 0x4000 && high <= 0xBFFF) {
        low -= 0x4000;
        high -= 0x4000;
        code -= 0x4000;
      } else {
        return;
      }
      low = 2 * low;
      high = 2 * high + 1;
      code = 2 * code + reader->Read(1);
    }
  }
};

}  // namespace dav
