// The DAZOZ decoder object and its bit reader, shared by the frame layer and the coefficient and synthesis stages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/dav/dazoz.h"

namespace dav {

// Reads a frame as 16-bit little-endian words, taking bits from the least significant end of each word; an n-bit
// field has its first bit as its most significant one. A field that does not fit in what is left reads as 0 and
// consumes nothing, so damaged lengths never read past the frame.
class DazozBitReader {
 public:
  DazozBitReader(const uint8_t* frame, size_t bytes) : m_data(frame), m_bits(bytes * 8) {}
  uint32_t Read(int n) {
    if (n <= 0 || static_cast<size_t>(n) > Left()) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit(m_position++);
    return v;
  }
  // A bit for the arithmetic decoder's shifts: 0 past the end.
  uint32_t ReadBitOrZero() { return m_position < m_bits ? Bit(m_position++) : (m_position++, 0u); }
  size_t Left() const { return m_position < m_bits ? m_bits - m_position : 0; }
  size_t Position() const { return m_position; }
  void SetPosition(size_t position) { m_position = position; }

 private:
  uint32_t Bit(size_t index) const {
    const size_t word = index / 16, bit = index % 16;
    const size_t byte = word * 2 + (bit >= 8 ? 1 : 0);
    // An odd-length frame's last word has no high byte: it reads as zeros.
    if (byte * 8 >= m_bits) return 0;
    return (m_data[byte] >> (bit % 8)) & 1u;
  }
  const uint8_t* m_data;
  size_t m_bits;
  size_t m_position = 0;
};

inline constexpr int kDazozMaxChannels = 2;
inline constexpr int kDazozMaxFrameLength = 2560;
inline constexpr int kDazozGroups = 5;
inline constexpr int kDazozCoefficients = 2560;

struct DazozDecoder {
  bool ownsStorage = false;
  // Format.
  int channels = 0;
  uint32_t sampleRate = 0;
  char name[8] = {};
  const DazozModeRow* mode = nullptr;
  uint16_t rateChange = 0;
  uint16_t bandwidth = 0;
  int groups = 0;
  int bitRate = 0;  // bits per channel per frame, 0 until set
  uint32_t frameBytes = 0;
  uint32_t pcmBytes = 0;
  // Across frames.
  bool keySeen = false;
  int framesSinceKey = 0;
  int damagedInRow = 0;
  bool byteOffset = false;
  bool firstAfterReset = true;
  uint16_t noiseState[kDazozMaxChannels] = {};
  // Synthesis histories and work areas live in the core's state.
  struct Core* core = nullptr;
};

// Sets the frame parameters for a bit rate (bits per channel per frame, 320..8192).
void DazozSetFrameParameters(DazozDecoder& d, int bitRate);

// The coefficient and synthesis stages of one unpacked frame: reads the side information and everything after the
// frame header from `bits`, writes pcmBytes of interleaved PCM. false when the frame is damaged.
bool DazozDecodeFrameBody(DazozDecoder& d, DazozBitReader& bits, bool keyFrame, int16_t* pcm);
// Routines 1 (after the header) to 4 alone: the frame's coefficients, dequantised, with noise and stereo undone.
bool DazozDecodeCoefficients(DazozDecoder& d, DazozBitReader& bits, bool keyFrame);
// The coefficients (kDazozCoefficients, in coefficient order) the last decoded frame gave a channel; for tests.
const int32_t* DazozCoefficients(const DazozDecoder& d, int channel);
// Clears the core's histories; its storage size and set-up.
void DazozResetCore(DazozDecoder& d);
size_t DazozCoreBytes();
void DazozInitCore(DazozDecoder& d, void* storage);

}  // namespace dav
