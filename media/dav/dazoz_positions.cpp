// DAZOZ positions: binomial table, reference sets, combination indexes and runs.
#include "media/dav/dazoz_positions.h"

#include <cstring>

namespace dav {

namespace {

struct BinomialTable {
  uint32_t v[32][32] = {};
  constexpr BinomialTable() {
    for (int n = 0; n < 32; ++n) {
      v[n][0] = 1;
      for (int k = 1; k <= n; ++k) v[n][k] = v[n - 1][k - 1] + (k <= n - 1 ? v[n - 1][k] : 0);
    }
  }
};
constexpr BinomialTable kBinomial;

// A field of `width` bits; wider than 16 comes as the high part, then 16 bits.
uint32_t ReadWide(DazozBitReader& bits, int width) {
  if (width <= 16) return bits.Read(width);
  const uint32_t high = bits.Read(width - 16);
  return (high << 16) | bits.Read(16);
}

}  // namespace

uint32_t DazozBinomial(int n, int k) {
  if (n < 0 || n > 31 || k < 0 || k > n) return 0;
  return kBinomial.v[n][k];
}

int DazozBitsFor(uint64_t count) {
  int bits = 0;
  while (bits < 63 && (uint64_t{1} << bits) < count) ++bits;
  return bits;
}

void DazozReferenceSet(const uint8_t* previous, int range, bool keyFrame, uint8_t* reference) {
  std::memset(reference, 0, static_cast<size_t>(range));
  if (keyFrame) {
    std::memset(reference, 1, static_cast<size_t>(range / 4));
    return;
  }
  for (int i = 0; i < range; ++i) {
    if (!previous[i]) continue;
    for (int j = i - 1; j <= i + 1; ++j)
      if (j >= 0 && j < range) reference[j] = 1;
  }
}

bool DazozDecodePositions(DazozBitReader& bits, int range, const uint8_t* reference, uint8_t* nonZero) {
  std::memset(nonZero, 0, static_cast<size_t>(range));
  int left = static_cast<int>(bits.Read(DazozBitsFor(static_cast<uint64_t>(range) + 1)));
  if (left > range) return false;
  // Inside the reference set: per chunk of up to 31 reference positions, a count and a combination index.
  int chunk[kDazozReferenceChunk];
  int filled = 0;
  auto flush = [&]() {
    const int k = static_cast<int>(bits.Read(DazozBitsFor(static_cast<uint64_t>(filled) + 1)));
    if (k > filled || k > left) return false;
    if (k != 0) {
      const int width = DazozBitsFor(DazozBinomial(filled, k < filled - k ? k : filled - k));
      uint32_t index = ReadWide(bits, width);
      if (index >= DazozBinomial(filled, k)) return false;
      // Colexicographic order: the largest position p with binom(p, i) <= index, for i = k down to 1.
      int p = filled;
      for (int i = k; i >= 1; --i) {
        do {
          --p;
        } while (DazozBinomial(p, i) > index);
        index -= DazozBinomial(p, i);
        nonZero[chunk[p]] = 1;
      }
    }
    left -= k;
    filled = 0;
    return true;
  };
  // Chunks stop as soon as every position is placed: their counts could only be 0.
  for (int i = 0; i < range && left > 0; ++i) {
    if (!reference[i]) continue;
    chunk[filled++] = i;
    if (filled == kDazozReferenceChunk && !flush()) return false;
  }
  if (filled > 0 && left > 0 && !flush()) return false;
  // Outside it: runs over chunks of 256 of the remaining positions.
  int cursor = 0;  // in the order of the positions outside the reference set
  int outside[kDazozRunChunk];
  int i = 0;
  while (left > 0 && i < range) {
    int count = 0;
    for (; i < range && count < kDazozRunChunk; ++i)
      if (!reference[i]) outside[count++] = i;
    const int e = static_cast<int>(bits.Read(3));
    for (cursor = 0; cursor < count && left > 0;) {
      if (bits.Read(1)) {
        const int at = cursor + static_cast<int>(bits.Read(e));
        if (at >= count) return false;
        nonZero[outside[at]] = 1;
        --left;
        cursor = at + 1;
      } else {
        cursor += 1 << e;
      }
    }
  }
  return left == 0;
}

}  // namespace dav
