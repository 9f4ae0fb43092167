// Kind-B coding of the DAV video format: macroblock map, motion vectors, not-coded flags and blocks, all through
// the adaptive range decoder.
#include <algorithm>

#include "media/dav/dav_decoder_state.h"

namespace dav {

namespace {

constexpr int kMaxMotionClass = 15;  // 13 raw magnitude bits reach beyond any position a 4096-wide picture allows
constexpr int kMaxDcClass = 10;
constexpr int kMaxLevel = 2048;      // larger levels saturate anyway

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Inlined into both callers: the run and level caps and bases become constants there.
[[gnu::always_inline]] inline bool RunLevels(DavVideoDecoder& d, DavRangeDecoder& rd, uint32_t* set, int index,
                                             int count, int runBase, int runCap, int levelBase, int levelCap,
                                             int64_t offset) {
  for (int k = 0; k <= count; ++k) {
    const int remaining = count - k;
    const int run = rd.Unary(set + runBase + 5 * std::min(remaining, runCap), 63 - index);
    if (run < 0) return false;
    const int negative = rd.EvenBit();
    const int level = rd.Unary(set + levelBase + 5 * std::min(remaining, levelCap), kMaxLevel - 1);
    if (level < 0) return false;
    const int value = DavDequantise(offset, d.step, negative ? -(level + 1) : level + 1);
    index += run;
    d.coeffs[kZigZag[index]] = static_cast<int16_t>(value * 16);
    ++index;
  }
  return true;
}

}  // namespace

bool DavDecodeMbMapRange(DavVideoDecoder& d, DavBitReader& r) {
  const int w = MbWide(d), h = MbHigh(d);
  uint8_t* const map = d.mbMap;
  const uint8_t* const previous = d.prevMap;
  uint32_t* const models = d.models + kMapModels;
  DavRangeDecoder rd;
  rd.Start(r);
  // Context: above + 2 above-left + 4 left + 8 the previous picture's entry. The first row takes the left value for
  // above and above-left (7 x left), the first column the above value for left and above-left (7 x above).
  int left = rd.EvenBit();
  map[0] = static_cast<uint8_t>(left);
  for (int x = 1; x < w; ++x) {
    left = rd.Bit(models[7 * left + 8 * previous[x]]);
    map[x] = static_cast<uint8_t>(left);
  }
  for (int y = 1; y < h; ++y) {
    uint8_t* const row = map + y * w;
    const uint8_t* const up = row - w;
    const uint8_t* const before = previous + y * w;
    left = rd.Bit(models[7 * up[0] + 8 * before[0]]);
    row[0] = static_cast<uint8_t>(left);
    int aboveLeft = up[0];
    for (int x = 1; x < w; ++x) {
      const int above = up[x];
      left = rd.Bit(models[above + 2 * aboveLeft + 4 * left + 8 * before[x]]);
      row[x] = static_cast<uint8_t>(left);
      aboveLeft = above;
    }
  }
  rd.Finish(r);
  return true;
}

namespace {
// The context of a motion class from the sum of the left and above classes: 0, 1-3 or 4 and more.
constexpr uint8_t kClassContext[2 * kMaxMotionClass + 1] = {0, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

bool MotionComponentRange(DavVideoDecoder& d, DavBitReader& r, int32_t* mv) {
  const int w = MbWide(d), h = MbHigh(d);
  const uint8_t* const map = d.mbMap;
  uint32_t* const m = d.models + kMotionModels;
  // The class of each predicted macroblock. An intra macroblock holds 3, what it counts as when above; to its
  // right it counts as 0.
  int8_t* const cls = d.mvClass;
  DavRangeDecoder rd;
  rd.Start(r);
  for (int y = 0; y < h; ++y) {
    const uint8_t* const rowMap = map + y * w;
    int8_t* const row = cls + y * w;
    const int8_t* const up = y == 0 ? nullptr : row - w;
    int32_t* const rowMv = mv + y * w;
    int prev = 0;
    for (int x = 0; x < w; ++x) {
      if (rowMap[x]) {
        row[x] = 3;
        prev = 0;
        continue;
      }
      const int sum = prev + (up ? up[x] : 0);
      int c = 0;
      if (!rd.Bit(m[kClassContext[sum]])) {
        int z = 0;
        while (z < 4 && !rd.Bit(m[3])) ++z;
        if (z < 4) {
          c = 1 + z;
        } else {
          c = 5;
          while (!rd.Bit(m[4])) {
            if (++c > kMaxMotionClass) return false;
          }
        }
      }
      rowMv[x] = c > 0 && rd.Bit(m[5]) ? -1 : 1;
      row[x] = static_cast<int8_t>(c);
      prev = c;
    }
  }
  rd.Finish(r);
  // The raw magnitude bits follow in the same order; each value is then predicted from its left, above and
  // above-right neighbours, which are final by the time it is reached.
  for (int y = 0; y < h; ++y) {
    const uint8_t* const rowMap = map + y * w;
    const int8_t* const row = cls + y * w;
    int32_t* const rowMv = mv + y * w;
    const int32_t* const upMv = rowMv - w;
    for (int x = 0; x < w; ++x) {
      if (rowMap[x]) {
        rowMv[x] = 0;
        continue;
      }
      const int c = row[x];
      int magnitude = c;
      if (c >= 3) magnitude = (1 << (c - 2)) + 1 + static_cast<int>(r.Read(c - 2));
      int prediction;
      if (y == 0) {
        prediction = x == 0 ? 0 : rowMv[x - 1];
      } else {
        const int left = x == 0 ? upMv[0] : rowMv[x - 1];
        const int aboveRight = x == w - 1 ? 0 : upMv[x + 1];
        prediction = Median(left, upMv[x], aboveRight);
      }
      rowMv[x] = rowMv[x] * magnitude + prediction;
    }
  }
  r.AlignToByte();
  return true;
}
}  // namespace

bool DavDecodeMotionRange(DavVideoDecoder& d, DavBitReader& r) {
  return MotionComponentRange(d, r, d.mvX) && MotionComponentRange(d, r, d.mvY);
}

void DavDecodeNotCodedRange(DavVideoDecoder& d, DavBitReader& r, const DavPlaneJob& job, bool intraPicture) {
  const int w = job.blocksWide, h = job.blocksHigh;
  uint8_t* const flags = d.notCoded;
  const uint8_t* const intraMb = d.blockIntra;
  // The context group of each block: by its macroblock's kind, or one group throughout an intra picture.
  uint32_t* const groups[2] = {job.models + (intraPicture ? kNotCodedIntraPicture : kNotCodedPredictedMb),
                               job.models + (intraPicture ? kNotCodedIntraPicture : kNotCodedIntraMb)};
  DavRangeDecoder rd;
  rd.Start(r);
  // The first row: above and above-left stand in as the left neighbour, so the context is 7 x left.
  int left = rd.EvenBit();
  flags[0] = static_cast<uint8_t>(left);
  for (int x = 1; x < w; ++x) {
    left = rd.Bit(groups[intraMb[x] != 0][7 * left]);
    flags[x] = static_cast<uint8_t>(left);
  }
  for (int y = 1; y < h; ++y) {
    uint8_t* const row = flags + y * w;
    const uint8_t* const up = row - w;
    const uint8_t* const rowIntra = intraMb + y * w;
    // The first column: left and above-left stand in as the above neighbour.
    left = rd.Bit(groups[rowIntra[0] != 0][7 * up[0]]);
    row[0] = static_cast<uint8_t>(left);
    int aboveLeft = up[0];
    for (int x = 1; x < w; ++x) {
      const int above = up[x];
      left = rd.Bit(groups[rowIntra[x] != 0][above + 2 * aboveLeft + 4 * left]);
      row[x] = static_cast<uint8_t>(left);
      aboveLeft = above;
    }
  }
  rd.Finish(r);
}

bool DavDecodeIntraBlockRange(DavVideoDecoder& d, DavRangeDecoder& rd, const DavPlaneJob& job, bool notCoded,
                              int prediction, int* dc) {
  uint32_t* set = job.models;
  const int n = rd.Unary(set + kDcClass, kMaxDcClass);
  if (n < 0) return false;
  int diff = 0;
  if (n > 0) {
    const uint32_t v = rd.EvenBits(n + 1);
    const int magnitude = (1 << n) - 1 + static_cast<int>(v & ((1u << n) - 1));
    diff = (v >> n) & 1 ? -magnitude : magnitude;
  }
  *dc = prediction + diff;
  d.coeffs[0] = static_cast<int16_t>(static_cast<uint16_t>(*dc * (d.nineBitDc ? 64 : 128)));
  if (notCoded) return true;
  const int count = rd.Unary(set + kIntraCount, 62);
  if (count < 0) return false;
  return RunLevels(d, rd, set, 1, count, kIntraRun, kIntraRunCap, kIntraLevel, kIntraLevelCap, d.intraOffset);
}

bool DavDecodeInterBlockRange(DavVideoDecoder& d, DavRangeDecoder& rd, const DavPlaneJob& job) {
  uint32_t* set = job.models;
  const int count = rd.Unary(set + kInterCount, 63);
  if (count < 0) return false;
  return RunLevels(d, rd, set, 0, count, kInterRun, kInterRunCap, kInterLevel, kInterLevelCap, d.interOffset);
}

}  // namespace dav
