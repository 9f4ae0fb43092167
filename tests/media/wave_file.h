// Reading what OpenAL Soft's wave writer captured: the samples of a RIFF wave file and the strength of one
// frequency in them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pomly_test {

inline uint32_t WaveLe32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

inline uint16_t WaveLe16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The first two channels of a RIFF wave file in 16-bit integer or 32-bit float samples, scaled to -1 .. 1.
struct Wave {
  uint32_t rate = 0;
  std::vector<double> samples;  // the first channel
  std::vector<double> second;   // the second channel, when there is one
};

inline bool ReadWave(const std::string& bytes, Wave& wave) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
  uint16_t format = 0, channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    std::string id = bytes.substr(at, 4);
    size_t size = WaveLe32(bytes, at + 4);
    size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      format = WaveLe16(bytes, body);
      channels = WaveLe16(bytes, body + 2);
      wave.rate = WaveLe32(bytes, body + 4);
      bits = WaveLe16(bytes, body + 14);
      if (format == 0xFFFE && body + 26 <= bytes.size()) format = WaveLe16(bytes, body + 24);  // extensible
    } else if (id == "data") {
      if (channels == 0 || (bits != 16 && bits != 32)) return false;
      // The writer may leave the size unset until it closes: read what the file holds.
      size_t end = size == 0 || body + size > bytes.size() ? bytes.size() : body + size;
      size_t frame = static_cast<size_t>(channels) * bits / 8;
      const size_t sample = bits / 8;
      for (size_t p = body; p + frame <= end; p += frame)
        for (size_t c = 0; c < std::min<size_t>(channels, 2); ++c) {
          const size_t q = p + c * sample;
          double v = 0;
          if (bits == 16) {
            v = static_cast<int16_t>(WaveLe16(bytes, q)) / 32768.0;
          } else if (format == 3) {
            float f;
            uint32_t raw = WaveLe32(bytes, q);
            std::memcpy(&f, &raw, 4);
            v = f;
          } else {
            v = static_cast<int32_t>(WaveLe32(bytes, q)) / 2147483648.0;
          }
          (c == 0 ? wave.samples : wave.second).push_back(v);
        }
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// Strength of one frequency in a window (Goertzel).
inline double Magnitude(const std::vector<double>& samples, size_t first, size_t count, double hertz, uint32_t rate) {
  const double w = 2.0 * M_PI * hertz / rate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = first; i < first + count; ++i) {
    double s0 = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(count);
}

}  // namespace pomly_test
