// DAZOZ arithmetic decoder: 16-bit low, high and code registers over the frame's bit reader, models of descending
// cumulative frequencies out of 16384.
#pragma once

#include <cstdint>

#include "media/dav/dazoz_state.h"

namespace dav {

class DazozArithDecoder {
 public:
  // Starts at the reader's position: the code register takes the next 16 bits.
  explicit DazozArithDecoder(DazozBitReader& bits) : m_bits(bits) {
    for (int i = 0; i < 16; ++i) m_code = (m_code << 1) | m_bits.ReadBitOrZero();
  }

  // Decodes one symbol of the model (cumulative[0] = 16384 down to cumulative[symbols] = 0).
  int Decode(const uint16_t* cumulative, int symbols) {
    const uint32_t range = m_high - m_low + 1;
    const uint64_t target = static_cast<uint64_t>(m_code - m_low + 1) * 16384;
    // The first entry whose frequency times the range lies below the target (strictly: at equality the code
    // stands at the top of the entry before).
    int j = 1;
    while (j < symbols && static_cast<uint64_t>(cumulative[j]) * range >= target) ++j;
    m_high = m_low + static_cast<uint32_t>(static_cast<uint64_t>(range) * cumulative[j - 1] / 16384) - 1;
    m_low = m_low + static_cast<uint32_t>(static_cast<uint64_t>(range) * cumulative[j] / 16384);
    for (;;) {
      if (m_high < 0x8000) {
      } else if (m_low >= 0x8000) {
        m_low -= 0x8000;
        m_high -= 0x8000;
        m_code -= 0x8000;
      } else if (m_low >= 0x4000 && m_high < 0xC000) {
        m_low -= 0x4000;
        m_high -= 0x4000;
        m_code -= 0x4000;
      } else {
        break;
      }
      m_low <<= 1;
      m_high = (m_high << 1) | 1;
      m_code = ((m_code << 1) | m_bits.ReadBitOrZero()) & 0x1FFFF;
    }
    return j - 1;
  }

  // Ends the arithmetic-coded part: the reader goes back over the 16 look-ahead bits and past the 2 final bits.
  void Finish() { m_bits.SetPosition(m_bits.Position() - 16 + 2); }

 private:
  DazozBitReader& m_bits;
  uint32_t m_low = 0;
  uint32_t m_high = 0xFFFF;
  uint32_t m_code = 0;
};

}  // namespace dav
