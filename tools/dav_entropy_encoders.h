// Bit writer and the two entropy encoders of the DAV video format (range coder and 16-bit arithmetic coder).
#pragma once

#include <cstdint>
#include <vector>

namespace davenc {

// Writes fields least significant bit first into a growing unit.
class BitWriter {
 public:
  void Write(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) WriteBit((value >> i) & 1);
  }
  void WriteBit(int bit) {
    const size_t byte = pos_ >> 3;
    if (byte >= bytes_.size()) bytes_.push_back(0);
    if (bit) bytes_[byte] |= static_cast<uint8_t>(1u << (pos_ & 7));
    ++pos_;
  }
  void AlignToByte() { pos_ = (pos_ + 7) & ~uint64_t{7}; }
  void AppendByte(uint8_t b) {
    AlignToByte();
    if ((pos_ >> 3) >= bytes_.size()) bytes_.push_back(0);
    bytes_[pos_ >> 3] = b;
    pos_ += 8;
  }
  uint64_t Position() const { return pos_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
};

// Carry-less range encoder matching the decoder's 31-bit window. Bytes go straight into the unit and carries
// propagate back into them. The last byte of a segment is chosen once the three bytes after it are known (the
// decoder reads them ahead), so the segment decodes whatever follows: call ResolvePending on the finished unit.
class RangeEncoder {
 public:
  struct Pending {
    size_t tmpIndex;
    uint64_t low;
  };

  void Start(BitWriter& w) {
    w.AlignToByte();
    writer_ = &w;
    low_ = 0;
    range_ = 0x80000000u;
  }
  void Bit(uint32_t& p, int bit) {
    Normalise();
    const uint32_t t = (8192 - p) * (range_ >> 13);
    if (bit) {
      low_ += t;
      range_ -= t;
      p += (8192 - p) >> 6;
    } else {
      range_ = t;
      p -= p >> 6;
    }
  }
  void EvenBit(int bit) {
    Normalise();
    const uint32_t h = range_ >> 1;
    if (bit) {
      low_ += h;
      range_ -= h;
    } else {
      range_ = h;
    }
  }
  void EvenBits(uint32_t v, int n) {
    Normalise();
    const uint32_t d = range_ >> n;
    const uint32_t top = (1u << n) - 1;
    low_ += static_cast<uint64_t>(v) * d;
    range_ = v == top ? range_ - v * d : d;
  }
  void Unary(uint32_t* m, int count) {
    for (int i = 0; i < count; ++i) Bit(m[i < 4 ? i : 4], 0);
    Bit(m[count < 4 ? count : 4], 1);
  }
  void Finish(std::vector<Pending>& pending) {
    Normalise();
    std::vector<uint8_t>& b = writer_->Bytes();
    pending.push_back({b.size(), low_});
    writer_->AppendByte(0);
  }

  // Fixes the last byte of every finished segment, latest first (a segment's carry stays inside it).
  static void ResolvePending(std::vector<uint8_t>& unit, const std::vector<Pending>& pending) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      const size_t t = it->tmpIndex;
      auto at = [&](size_t i) -> uint32_t { return i < unit.size() ? unit[i] : 0; };
      const uint64_t f = ((at(t + 1) << 16) | (at(t + 2) << 8) | at(t + 3)) >> 1;
      const uint64_t value = it->low > f ? ((it->low - f + (1u << 23) - 1) >> 23) : 0;
      if (value >> 8) Carry(unit, t);
      unit[t] = static_cast<uint8_t>(value & 0xFF);
    }
  }

 private:
  static void Carry(std::vector<uint8_t>& b, size_t before) {
    size_t i = before;
    while (i > 0) {
      --i;
      if (++b[i] != 0) return;
    }
  }
  void Normalise() {
    std::vector<uint8_t>& b = writer_->Bytes();
    while (range_ <= 0x800000u) {
      if (low_ >> 31) {
        Carry(b, b.size());
        low_ &= 0x7FFFFFFFu;
      }
      writer_->AppendByte(static_cast<uint8_t>(low_ >> 23));
      low_ = (low_ << 8) & 0x7FFFFFFFu;
      range_ <<= 8;
    }
  }

  BitWriter* writer_ = nullptr;
  uint64_t low_ = 0;
  uint32_t range_ = 0;
};

// The 16-bit arithmetic encoder of Witten, Neal and Cleary; finishes with two bits that decode whatever follows.
class ArithEncoder {
 public:
  void Start(BitWriter& w) {
    writer_ = &w;
    low_ = 0;
    high_ = 0xFFFF;
    follow_ = 0;
  }
  void Decide(uint32_t p, int bit) {
    const uint32_t range = high_ - low_ + 1;
    const uint32_t s = (range * p) >> 14;
    if (bit) high_ = low_ + s - 1;
    else low_ += s;
    Renormalise();
  }
  void EvenBit(int bit) {
    const uint32_t range = high_ - low_ + 1;
    if (bit) high_ = low_ + (range >> 1) - 1;
    else low_ += range >> 1;
    Renormalise();
  }
  void Uniform(uint32_t value, uint32_t k) {
    const uint32_t range = high_ - low_ + 1;
    const uint32_t d = k - 1 - value;
    high_ = low_ + range * (d + 1) / k - 1;
    low_ = low_ + range * d / k;
    Renormalise();
  }
  void Finish() {
    ++follow_;
    Output(low_ >= 0x4000 ? 1 : 0);
  }

 private:
  void Output(int bit) {
    writer_->WriteBit(bit);
    for (; follow_ > 0; --follow_) writer_->WriteBit(!bit);
  }
  void Renormalise() {
    for (;;) {
      if (high_ <= 0x7FFF) {
        Output(0);
      } else if (low_ >= 0x8000) {
        Output(1);
        low_ -= 0x8000;
        high_ -= 0x8000;
      } else if (low_ >= 0x4000 && high_ <= 0xBFFF) {
        ++follow_;
        low_ -= 0x4000;
        high_ -= 0x4000;
      } else {
        return;
      }
      low_ = 2 * low_;
      high_ = 2 * high_ + 1;
    }
  }

  BitWriter* writer_ = nullptr;
  uint32_t low_ = 0, high_ = 0;
  int follow_ = 0;
};

}  // namespace davenc
