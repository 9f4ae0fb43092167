// DAZOZ audio encoder for tests, written from the bitstream format.
#include "tools/dazoz_encoder.h"

#include <algorithm>
#include <cstring>

#include "tools/dav_file_writer.h"

namespace davenc {

// Counts past the end of the buffer but stores nothing there, so WriteBody can overrun and then
// read the true size from Position(). Bits are only ORed in, so a retry needs a fresh writer.
// Put(6, 3) at position 0 sends 1, 1, 0 and leaves 0x03 in byte 0.
void DazozBitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    const size_t word = m_position / 16, bit = m_position % 16;
    const size_t byte = word * 2 + (bit >= 8 ? 1 : 0);
    if (byte < m_bytes.size() && ((value >> i) & 1u)) m_bytes[byte] |= static_cast<uint8_t>(1u << (bit % 8));
    ++m_position;
  }
}

// Bits deferred around the middle settle together: once the next bit is known, they are all its
// opposite.
void DazozArithEncoder::Emit(uint32_t bit) {
  m_bits.Put(bit, 1);
  for (; m_pending > 0; --m_pending) m_bits.Put(bit ^ 1u, 1);
}

void DazozArithEncoder::Encode(const uint16_t* cumulative, int symbol) {
  const uint32_t range = m_high - m_low + 1;
  // The counts run downwards on a scale of 16384, and high goes first because both bounds start
  // from the old low. With the full range and bounds 16384 and 8192, low becomes 0x8000 and high
  // 0xFFFF, which emits a 1 and restores the full range.
  m_high = m_low + static_cast<uint32_t>(static_cast<uint64_t>(range) * cumulative[symbol] / 16384) - 1;
  m_low = m_low + static_cast<uint32_t>(static_cast<uint64_t>(range) * cumulative[symbol + 1] / 16384);
  // On exit the interval is wider than 16384 values, so a symbol with a non-zero count cannot
  // shrink to nothing in the next call.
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

// The interval still contains one whole middle quarter; the bit and its opposite, 01 or 10, name
// that quarter.
void DazozArithEncoder::Finish() {
  ++m_pending;
  Emit(m_low < 0x4000 ? 0 : 1);
}

namespace {

uint64_t Binomial(int n, int k) {
  if (k < 0 || k > n) return 0;
  uint64_t v = 1;
  for (int i = 1; i <= k; ++i) v = v * static_cast<uint64_t>(n - k + i) / static_cast<uint64_t>(i);
  return v;
}

// One possible value takes 0 bits; the 2561 counts from 0 to 2560 take 12.
int BitsFor(uint64_t count) {
  int bits = 0;
  while (bits < 63 && (uint64_t{1} << bits) < count) ++bits;
  return bits;
}

// Bits the runs of one chunk cost with exponent e (targets: ascending offsets; more: positions follow later).
size_t RunCost(const std::vector<int>& targets, int count, int e, bool more) {
  // Has to mirror the run writer in EncodePositions. Targets 5 and 6 cost 10 bits with exponent 0
  // (five skips) but 9 with exponent 1.
  size_t bits = 3;
  int cursor = 0;
  for (int t : targets) {
    while (t - cursor >= (1 << e)) {
      ++bits;
      cursor += 1 << e;
    }
    bits += 1 + static_cast<size_t>(e);
    cursor = t + 1;
  }
  if (more)
    while (cursor < count) {
      ++bits;
      cursor += 1 << e;
    }
  return bits;
}

}  // namespace

void EncodePositions(DazozBitWriter& bits, int range, const uint8_t* reference, const uint8_t* nonZero) {
  int total = 0;
  for (int i = 0; i < range; ++i) total += nonZero[i] ? 1 : 0;
  bits.Put(static_cast<uint32_t>(total), BitsFor(static_cast<uint64_t>(range) + 1));
  int left = total;
  std::vector<int> chunk;
  auto flush = [&] {
    const int n = static_cast<int>(chunk.size());
    int k = 0;
    uint64_t index = 0;
    // Ranks the chosen subset among all those of its size: chunk positions 1 and 3 give C(1, 1) +
    // C(3, 2) = 4. A full or empty chunk needs no index bits.
    for (int p = 0; p < n; ++p)
      if (nonZero[chunk[static_cast<size_t>(p)]]) index += Binomial(p, ++k);
    bits.Put(static_cast<uint32_t>(k), BitsFor(static_cast<uint64_t>(n) + 1));
    if (k != 0) {
      const int width = BitsFor(Binomial(n, std::min(k, n - k)));
      if (width > 16) {
        bits.Put(static_cast<uint32_t>(index >> 16), width - 16);
        bits.Put(static_cast<uint32_t>(index & 0xFFFF), 16);
      } else {
        bits.Put(static_cast<uint32_t>(index), width);
      }
    }
    left -= k;
    chunk.clear();
  };
  // Both passes stop once the announced total is used up, so trailing chunks are not written at
  // all.
  for (int i = 0; i < range && left > 0; ++i) {
    if (!reference[i]) continue;
    chunk.push_back(i);
    if (chunk.size() == 31) flush();
  }
  if (!chunk.empty() && left > 0) flush();
  int i = 0;
  while (left > 0 && i < range) {
    std::vector<int> targets;
    int count = 0;
    for (; i < range && count < 256; ++i) {
      if (reference[i]) continue;
      if (nonZero[i] && static_cast<int>(targets.size()) < left) targets.push_back(count);
      ++count;
    }
    const bool more = left > static_cast<int>(targets.size());
    int best = 0;
    for (int e = 1; e < 8; ++e)
      if (RunCost(targets, count, e, more) < RunCost(targets, count, best, more)) best = e;
    bits.Put(static_cast<uint32_t>(best), 3);
    int cursor = 0;
    for (int t : targets) {
      while (t - cursor >= (1 << best)) {
        bits.Put(0, 1);
        cursor += 1 << best;
      }
      bits.Put(1, 1);
      bits.Put(static_cast<uint32_t>(t - cursor), best);
      cursor = t + 1;
    }
    left -= static_cast<int>(targets.size());
    // With positions still to come, skips must cover the rest of this batch to reach the next one;
    // after the last position nothing is needed.
    if (left > 0)
      while (cursor < count) {
        bits.Put(0, 1);
        cursor += 1 << best;
      }
  }
}

DazozEncoder::DazozEncoder(const DazozEncoderConfig& config) : m_config(config) {
  const uint32_t rate = config.sampleRate;
  m_mode = rate <= 13511 ? 0 : rate <= 27024 ? 1 : rate <= 38049 ? 2 : 3;
  m_frameLength = 8 * SubBlockLength(m_mode);
  // The limit times 512 equals the frame length in each mode, such as 5 * 512 = 8 * 320.
  static constexpr int kMaxGroups[] = {1, 2, 4, 5};
  m_groups = std::clamp(config.bandwidth, 1, kMaxGroups[m_mode]);
  for (int c = 0; c < config.channels; ++c) {
    m_analysers.emplace_back(m_mode, m_groups);
    m_previous.emplace_back(2560, 0);
    m_reconstruction.emplace_back(2560, 0);
  }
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
  // Seven letters and the terminating zero fill the eight-byte field.
  const char name[8] = "MZIP13R";
  d.insert(d.end(), name, name + 8);
  PutLe(d, 0, 10);
  PutLe(d, static_cast<uint32_t>(m_config.bitRate), 2);
  PutLe(d, m_config.rateChange ? 1 : 0, 2);
  PutLe(d, static_cast<uint32_t>(m_config.bandwidth), 2);
  PutLe(d, 0, 2);
  return d;
}

// Run it after the last change to the frame, which must hold at least one byte. Bytes 1 and 2
// before the check byte give 3 ^ 0xAA = 0xA9.
void DazozEncoder::SealFrame(std::vector<uint8_t>& frame) {
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame.back() = static_cast<uint8_t>(sum ^ 0xAA);
}


}  // namespace davenc
