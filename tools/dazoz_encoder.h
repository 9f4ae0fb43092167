// DAZOZ audio encoder for tests: codec data, frames (analysis, quantisation to the frame's size, positions,
// arithmetic coding, noise levels, joint stereo), key spacing and check bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/dazoz_analysis.h"

namespace davenc {

struct DazozEncoderConfig {
  int channels = 2;
  uint32_t sampleRate = 44100;
  int bitRate = 8192;      // bits per channel per frame, 320..8192, a multiple of 16
  bool rateChange = false;
  int bandwidth = 5;       // coded groups of 512 coefficients
  int keySpacing = 10;     // a key frame every this many frames (at most 11 apart)
  bool startWithKey = true;  // damage: false makes the stream begin with non-key frames
  int jointFromGroup = 0;    // stereo: the groups from this one (1..4) on share channel 0's data; 0: none
  bool noise = true;         // noise levels for the empty positions (false: level 0 everywhere)
};

// Writes a frame as the decoder reads it: 16-bit little-endian words filled from their least significant bit,
// each field with its most significant bit first.
class DazozBitWriter {
 public:
  explicit DazozBitWriter(size_t bytes) : m_bytes(bytes, 0) {}
  void Put(uint32_t value, int bits);
  size_t Position() const { return m_position; }
  std::vector<uint8_t>& Bytes() { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_position = 0;
};

// The arithmetic encoder matching the decoder's: 16-bit registers, deferred bits across the middle, two final bits.
class DazozArithEncoder {
 public:
  explicit DazozArithEncoder(DazozBitWriter& bits) : m_bits(bits) {}
  void Encode(const uint16_t* cumulative, int symbol);
  void Finish();

 private:
  void Emit(uint32_t bit);
  DazozBitWriter& m_bits;
  uint32_t m_low = 0;
  uint32_t m_high = 0xFFFF;
  uint32_t m_pending = 0;
};

// Writes the positions of one channel's non-zero coefficients (flags per position) against the reference set
// (flags per position): the count, combination indexes in chunks of 31 reference positions, runs outside.
void EncodePositions(DazozBitWriter& bits, int range, const uint8_t* reference, const uint8_t* nonZero);

class DazozEncoder {
 public:
  explicit DazozEncoder(const DazozEncoderConfig& config);

  // The stream record's codec data (44 bytes).
  std::vector<uint8_t> CodecData() const;
  int FrameLength() const { return m_frameLength; }  // samples per channel
  int FrameBytes() const { return m_config.bitRate * m_config.channels / 8; }
  // Encodes one frame of interleaved PCM (FrameLength() samples per channel).
  std::vector<uint8_t> EncodeFrame(const int16_t* pcm);
  // Samples per channel from the input to the decoder's output of it.
  int Delay() const { return AnalysisDelay(m_mode); }
  // The coefficients the decoder makes of the last frame for a channel (2560, dequantised, with noise and stereo
  // undone), for exact round-trip checks.
  const std::vector<int32_t>& Reconstruction(int channel) const {
    return m_reconstruction[static_cast<size_t>(channel)];
  }

  // Damage: the check byte no longer matches.
  static void BreakCheckByte(std::vector<uint8_t>& frame) { frame.back() ^= 0x5A; }
  // Sets the check byte of a frame whose bytes were changed.
  static void SealFrame(std::vector<uint8_t>& frame);

 private:
  struct Frame;
  bool WriteBody(Frame& frame, int effort, DazozBitWriter& bits);
  void WriteNoise(Frame& frame, DazozBitWriter& bits);

  DazozEncoderConfig m_config;
  int m_frameLength = 0;
  int m_mode = 0;
  int m_groups = 1;
  int m_frameIndex = 0;
  std::vector<DazozAnalyser> m_analysers;
  std::vector<std::vector<uint8_t>> m_previous;  // per channel: the last frame's coded positions
  uint16_t m_noiseState[2] = {1, 1};
  std::vector<std::vector<int32_t>> m_reconstruction;
};

}  // namespace davenc
