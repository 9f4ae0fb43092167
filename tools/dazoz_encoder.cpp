// DAZOZ audio encoder for tests, written from the bitstream format.
#include "tools/dazoz_encoder.h"

#include <cstring>

#include "tools/dav_file_writer.h"

namespace davenc {

void DazozBitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    const size_t word = m_position / 16, bit = m_position % 16;
    const size_t byte = word * 2 + (bit >= 8 ? 1 : 0);
    if (byte < m_bytes.size() && ((value >> i) & 1u)) m_bytes[byte] |= static_cast<uint8_t>(1u << (bit % 8));
    ++m_position;
  }
}

void DazozArithEncoder::Emit(uint32_t bit) {
  m_bits.Put(bit, 1);
  for (; m_pending > 0; --m_pending) m_bits.Put(bit ^ 1u, 1);
}

void DazozArithEncoder::Encode(const uint16_t* cumulative, int symbol) {
  const uint32_t range = m_high - m_low + 1;
  m_high = m_low + static_cast<uint32_t>(static_cast<uint64_t>(range) * cumulative[symbol] / 16384) - 1;
  m_low = m_low + static_cast<uint32_t>(static_cast<uint64_t>(range) * cumulative[symbol + 1] / 16384);
  for (;;) {
    if (m_high < 0x8000) {
      Emit(0);
    } else if (m_low >= 0x8000) {
      Emit(1);
      m_low -= 0x8000;
      m_high -= 0x8000;
    } else if (m_low >= 0x4000 && m_high < 0xC000) {
      ++m_pending;
      m_low -= 0x4000;
      m_high -= 0x4000;
    } else {
      break;
    }
    m_low <<= 1;
    m_high = (m_high << 1) | 1;
  }
}

void DazozArithEncoder::Finish() {
  ++m_pending;
  Emit(m_low < 0x4000 ? 0 : 1);
}

DazozEncoder::DazozEncoder(const DazozEncoderConfig& config) : m_config(config) {
  const uint32_t rate = config.sampleRate;
  m_frameLength = rate <= 13511 ? 512 : rate <= 27024 ? 1024 : rate <= 38049 ? 2048 : 2560;
}

std::vector<uint8_t> DazozEncoder::CodecData() const {
  std::vector<uint8_t> d;
  PutLe(d, 768, 2);
  PutLe(d, static_cast<uint32_t>(m_config.channels), 2);
  PutLe(d, m_config.sampleRate, 4);
  PutLe(d, 0, 4);
  PutLe(d, 0, 2);
  PutLe(d, 16, 2);
  PutLe(d, 0, 2);
  const char name[8] = "MZIP13R";
  d.insert(d.end(), name, name + 8);
  PutLe(d, 0, 10);
  PutLe(d, static_cast<uint32_t>(m_config.bitRate), 2);
  PutLe(d, m_config.rateChange ? 1 : 0, 2);
  PutLe(d, static_cast<uint32_t>(m_config.bandwidth), 2);
  PutLe(d, 0, 2);
  return d;
}

void DazozEncoder::SealFrame(std::vector<uint8_t>& frame) {
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame.back() = static_cast<uint8_t>(sum ^ 0xAA);
}

std::vector<uint8_t> DazozEncoder::EncodeFrame(const int16_t* /*pcm*/) {
  const int index = m_frameIndex++;
  const bool key = m_config.startWithKey ? index % m_config.keySpacing == 0
                                         : index >= m_config.keySpacing && index % m_config.keySpacing == 0;
  DazozBitWriter bits(static_cast<size_t>(FrameBytes()));
  bits.Put(key ? 1 : 0, 1);
  bits.Put(static_cast<uint32_t>(m_config.bitRate / 16 - 20), 9);
  std::vector<uint8_t> frame = bits.Bytes();
  SealFrame(frame);
  return frame;
}

}  // namespace davenc
