// Kind-A coding of the DAV video format: the arithmetic-coded macroblock map, motion modes and not-coded flags,
// and the static codes of motion differences, DC values and run/level events.
#include <algorithm>
#include <cstdlib>

#include "media/dav/dav_code_tables.h"
#include "media/dav/dav_decoder_state.h"
#include "media/dav/dav_vlc.h"

namespace dav {

namespace {

// Decodes the kind-A parts of a picture from one shared bit reader. The macroblock map comes
// before the motion data, which skips the macroblocks the map marks; the not-coded flags and the
// blocks use state prepared by the caller. Map, modes and flags go through an arithmetic decoder
// that predicts each bit from its neighbours, while vectors and coefficients use static codes.
// After each arithmetic part the reader is moved back to where the next data begins, so the parts
// have to be read in stream order.
struct Neighbours {
  int left, above, aboveLeft;
};
// The first row repeats the left value and the first column the above value. Entry 0 has neither,
// so callers must decode it on their own before coming here.
Neighbours NeighboursOf(const uint8_t* v, int x, int y, int w) {
  const int i = y * w + x;
  if (y == 0) return {v[i - 1], v[i - 1], v[i - 1]};
  if (x == 0) return {v[i - w], v[i - w], v[i - w]};
  return {v[i - 1], v[i - w], v[i - w - 1]};
}

// For 3, 9 and 5 this takes the larger of 3 and min(9, 5), which is 5.
int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

constexpr uint32_t kMapProbability[4] = {39, 1178, 3514, 5475};
constexpr uint32_t kModeProbability[4] = {961, 3078, 4980, 6488};

// The map's context class and whether the decided bit is inverted.
void MapClass(int l, int a, int al, int p, int* cls, bool* invert) {
  const int ones = l + a + al + p;
  // Inverting lets mirrored patterns share a probability. With left, above and above-left set and
  // the previous entry clear, the class is 2 inverted, so a decided 0 gives a map entry of 1.
  const int zeros = 4 - ones;
  *invert = false;
  if (zeros == 4) {
    *cls = 0;
  } else if (zeros == 3) {
    *cls = (p || al) ? 1 : 2;
  } else if (ones == 4 || (ones == 3 && p == 0)) {
    *cls = 2;
    *invert = true;
  } else if (zeros == 2 && al == 1) {
    *cls = 3;
  } else if (l == 1 && a == 1 && al == 0) {
    *cls = 3;
    *invert = true;
  } else {
    *cls = 4;
  }
}

int ModeClass(int l, int a, int al, int p) {
  // The first match wins, so the order of the tests matters: with p and l both 0, a = 0 gives
  // class 1 at the latest, and a = 1 falls through to class 2.
  if (l == al && al == a && a == p) return 0;
  if ((p == 1 && l == 1) || (p == 0 && l == 0 && a == 0)) return 1;
  if ((al == p && p == a) || (p == 1 && l == 0 && al == 0 && a == 1) || (p == 0 && l == 0)) return 2;
  return 3;
}

// Writes just the positions that carry a level, so the caller must have cleared d.coeffs. It
// starts at 1 when the DC value already fills position 0.
bool RunLevelsVlc(DavVideoDecoder& d, DavBitReader& r, const DavVlcEntry* table, int index, int64_t offset) {
  const bool wide = (d.config & kWideQuantiser) != 0;
  // Filling position 63 also ends the block, even without the last flag.
  while (index < 64) {
    const int symbol = DavReadCode(r, table, kCoefBits);
    int level, run, last;
    if (symbol == kEscapeEvent) {
      const int l8 = static_cast<int>(r.Read(8));
      run = static_cast<int>(r.Read(6));
      last = static_cast<int>(r.Read(1));
      // Skips level 0: bytes 0 to 126 give -127 to -1, and 127 to 255 give 1 to 129.
      level = l8 < 127 ? l8 - 127 : l8 - 126;
      // With the wide quantiser, 127 of either sign announces a longer magnitude: u = 3 and w = 5
      // give 127 + 5 + 8 - 1 = 139.
      if (wide && (level == 127 || level == -127)) {
        const int u = static_cast<int>(r.Read(4));
        const int w = static_cast<int>(r.Read(u));
        const int magnitude = 127 + w + (1 << u) - 1;
        level = level > 0 ? magnitude : -magnitude;
      }
    } else {
      const DavEvent e = MakeEvent(symbol);
      level = r.Read(1) ? -e.level : e.level;
      run = e.run;
      last = e.last;
    }
    // Checked before the index is used: from position 60 a run of 3 reaches 63, a run of 4 fails.
    if (index + run > 63) return false;  // damaged: the run leaves the block
    index += run;
    d.coeffs[kZigZag[index]] = static_cast<int16_t>(DavDequantise(offset, d.step, level) * 16);
    ++index;
    if (last) break;
  }
  return true;
}

}  // namespace

bool DavDecodeMbMapArith(DavVideoDecoder& d, DavBitReader& r) {
  const int w = MbWide(d), h = MbHigh(d);
  DavArithDecoder ad;
  ad.Start(r);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      if (i == 0) {
        d.mbMap[i] = static_cast<uint8_t>(ad.EvenBit());
        continue;
      }
      const Neighbours n = NeighboursOf(d.mbMap, x, y, w);
      int cls;
      bool invert;
      // The previous picture's map must already be in prevMap; unlike the modes below, it is not
      // copied here.
      MapClass(n.left, n.above, n.aboveLeft, d.prevMap[i], &cls, &invert);
      const int b = cls == 4 ? ad.EvenBit() : ad.Decide(kMapProbability[cls]);
      d.mbMap[i] = static_cast<uint8_t>(invert ? !b : b);
    }
  }
  // Without this step back, the next part would be read 14 bits too late.
  r.pos -= 14;
  return true;
}

bool DavDecodeMotionArith(DavVideoDecoder& d, DavBitReader& r) {
  const int w = MbWide(d), h = MbHigh(d);
  // The old modes are contexts below, so they are saved before being overwritten.
  std::copy(d.modes, d.modes + w * h, d.prevModes);
  DavArithDecoder ad;
  ad.Start(r);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      // A marked macroblock takes no bits and counts as mode 0 for its neighbours.
      if (d.mbMap[i]) {
        d.modes[i] = 0;
        continue;
      }
      if (i == 0) {
        d.modes[i] = static_cast<uint8_t>(ad.EvenBit());
        continue;
      }
      const Neighbours n = NeighboursOf(d.modes, x, y, w);
      const int p = d.prevModes[i];
      const int cls = ModeClass(n.left, n.above, n.aboveLeft, p);
      const int b = ad.Decide(kModeProbability[cls]);
      int mode;
      // In classes 0 to 2 the bit tells whether the mode differs from the previous picture's. In
      // class 3 it is compared with a neighbour: p = 1, above-left 1 and b = 0 give mode 1.
      if (cls < 3) mode = b ^ p;
      else mode = b ^ (p ? n.aboveLeft : n.above);
      d.modes[i] = static_cast<uint8_t>(mode);
    }
  }
  r.pos -= 14;

  const DavVlcTables& vlc = DavVlc();
  const bool leftOnly = (d.config & kLeftMvPrediction) != 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      // These macroblocks read no vector, but their zeros still take part in predicting later
      // ones.
      if (d.mbMap[i] || d.modes[i]) {
        d.mvX[i] = d.mvY[i] = 0;
        continue;
      }
      // Both components of a macroblock are read in turn, x before y, so the loops can't be split
      // by component.
      for (int32_t* mv : {d.mvX, d.mvY}) {
        int prediction;
        const int left = x == 0 ? (y == 0 ? 0 : mv[i - w]) : mv[i - 1];
        // The first row is handled apart because there is no row above to read.
        if (y == 0) {
          prediction = x == 0 ? 0 : mv[i - 1];
        } else if (leftOnly) {
          prediction = left;
        } else {
          prediction = Median(left, mv[i - w], x == w - 1 ? 0 : mv[i - w + 1]);
        }
        const int symbol = DavReadCode(r, vlc.motion, kMotionBits);
        if (symbol == kMotionEscape) {
          // An escape carries the vector itself as a signed 10-bit value, without prediction: 1023
          // is -1.
          const int raw = static_cast<int>(r.Read(10));
          mv[i] = raw >= 512 ? raw - 1024 : raw;
        } else {
          // Symbol 32 means no difference; a prediction of 4 with symbol 30 gives 2.
          mv[i] = prediction + symbol - 32;
        }
      }
    }
  }
  return true;
}

void DavDecodeNotCodedArith(DavVideoDecoder& d, DavBitReader& r, const DavPlaneJob& job) {
  static constexpr uint32_t kIntraFirstRow[2] = {1545, 11295};
  static constexpr uint32_t kPredictedFirstRow[2] = {3796, 502};
  static constexpr uint32_t kIntraLater[3] = {1545, 11295, 8192};
  static constexpr uint32_t kPredictedLater[4] = {502, 3796, 6214, 3796};
  const int w = job.blocksWide, h = job.blocksHigh;
  uint8_t* nc = d.notCoded;
  DavArithDecoder ad;
  ad.Start(r);
  for (int x = 0; x < w; ++x) {
    if (x == 0) {
      nc[0] = static_cast<uint8_t>(ad.Uniform(2));
      continue;
    }
    const int prev = nc[x - 1];
    const uint32_t p = d.blockIntra[x] ? kIntraFirstRow[prev] : kPredictedFirstRow[prev];
    // The decided bit says whether the flag changes from its left neighbour.
    nc[x] = static_cast<uint8_t>(ad.Decide(p) ^ prev);
  }
  for (int y = 1; y < h; ++y) {
    // In the first column the above flag stands in for left and above-left.
    int left = nc[(y - 1) * w];
    int aboveLeft = left;
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      const int above = nc[i - w];
      int flag;
      if (d.blockIntra[i]) {
        // Index 0 means all three are clear, 1 that above-left is set, 2 that just left or above
        // is: left 1 with the others 0 gives 2.
        const int k = left + above + aboveLeft == 0 ? 0 : 2 - aboveLeft;
        flag = ad.Decide(kIntraLater[k]) ^ (left & above);
      } else {
        const int zeros = (left == 0) + (above == 0) + (aboveLeft == 0);
        flag = ad.Decide(kPredictedLater[zeros]) ^ (left | above);
      }
      nc[i] = static_cast<uint8_t>(flag);
      aboveLeft = above;
      left = flag;
    }
  }
  // Steps back and then rounds down to a byte boundary: position 100 becomes 88, and 103 becomes
  // 96.
  r.pos = (r.pos - 7) & ~uint64_t{7};
}

bool DavDecodeIntraBlockVlc(DavVideoDecoder& d, DavBitReader& r, bool notCoded, bool hasNeighbour, int prediction,
                            int* dc) {
  const DavVlcTables& vlc = DavVlc();
  // Without an intra neighbour the value is coded directly and the prediction is ignored. A
  // negative symbol means that raw bits follow, here and for differences.
  if (!hasNeighbour) {
    int v = DavReadCode(r, vlc.dcValue, kDcBits);
    if (v < 0) v = static_cast<int>(r.Read(8));
    if (d.nineBitDc) v = v * 2 + static_cast<int>(r.Read(1));
    *dc = v;
  } else {
    int s = DavReadCode(r, vlc.dcDiff, kDcBits);
    if (s < 0) s = static_cast<int>(r.Read(9));
    // Symbol 255 is the middle of the range: with low bit 1 it gives 511 - 511, no change, as 255
    // - 255 does below.
    if (d.nineBitDc) *dc = s * 2 + static_cast<int>(r.Read(1)) + prediction - 511;
    else *dc = prediction + s - 255;
  }
  // Both precisions end on one scale: 100 x 128 equals 200 x 64. The value is not clamped; beyond
  // 16 bits just the low ones are kept.
  d.coeffs[0] = static_cast<int16_t>(static_cast<uint16_t>(*dc * (d.nineBitDc ? 64 : 128)));
  // A not-coded block has its DC value alone, so no event may be read for it.
  if (notCoded) return true;
  return RunLevelsVlc(d, r, vlc.intraAc, 1, d.intraOffset);
}

// The DC value is read at full width without prediction; the other coefficients are coded as in
// the function above.
bool DavDecodeIntraBlockRaw(DavVideoDecoder& d, DavBitReader& r, bool notCoded, int* dc) {
  *dc = static_cast<int>(r.Read(d.nineBitDc ? 9 : 8));
  d.coeffs[0] = static_cast<int16_t>(static_cast<uint16_t>(*dc * (d.nineBitDc ? 64 : 128)));
  if (notCoded) return true;
  return RunLevelsVlc(d, r, DavVlc().intraAc, 1, d.intraOffset);
}

// Position 0 is coded like the others here, so the events start there, with the offset for
// predicted blocks.
bool DavDecodeInterBlockVlc(DavVideoDecoder& d, DavBitReader& r) {
  return RunLevelsVlc(d, r, DavVlc().inter, 0, d.interOffset);
}

}  // namespace dav
