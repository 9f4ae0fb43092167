// Block reconstruction of one plane: intra-neighbour classes, DC prediction, entropy decoding of each block and
// motion compensation from the reference picture.
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/dav/dav_decoder_state.h"

namespace dav {

const uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

struct PlaneGeometry {
  int width, blocksWide, blocksHigh;
};

PlaneGeometry GeometryOf(const DavVideoDecoder& d, int plane) {
  if (plane == 0) return {d.codedWidth, d.codedWidth / 8, d.gridHeight / 8};
  return {d.codedWidth / 2, d.codedWidth / 16, ChromaRows(d, d.gridHeight) / 8};
}

// Half-pixel chroma position from a luma one (never negative: the picture checked every predicted position). The
// quarter positions that round up are bits of `roundingBits` (ChromaRounding).
int ChromaPosition(int v, int roundingBits) { return (v >> 1) + ((roundingBits >> (v & 3)) & 1); }
// Quarter 1 rounds up always; 2 and 3 only with chroma rounding up.
int ChromaRounding(bool roundUp) { return roundUp ? 0b1110 : 0b0010; }

// 64 zero coefficients (16-byte aligned); stores instead of a string instruction, whose start-up costs more than
// the 128 bytes.
inline void ClearCoefficients(int16_t* coeffs) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(coeffs) + k, zero);
#else
  std::memset(coeffs, 0, 64 * sizeof(int16_t));
#endif
}

// One row of blocks takes its macroblocks' bytes: each twice (shift 1, two block columns per macroblock) or once.
void SpreadMbRow(const uint8_t* mbRow, uint8_t* blocks, int blocksWide, int shift) {
  if (shift == 0) {
    std::memcpy(blocks, mbRow, static_cast<size_t>(blocksWide));
    return;
  }
  int bx = 0;
#if defined(__SSE2__)
  for (; bx + 32 <= blocksWide; bx += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mbRow + bx / 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + bx), _mm_unpacklo_epi8(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + bx + 16), _mm_unpackhi_epi8(v, v));
  }
#endif
  for (; bx < blocksWide; ++bx) blocks[bx] = mbRow[bx >> 1];
}

// What motion compensation of one plane needs, held apart from the decoder so that stores of decoded bytes do not
// make the compiler read it again for every block.
struct MotionJob {
  const DavRoutineTable* rt;
  const int16_t* residual;
  const uint8_t* ref;
  int stride, roundDown2, roundDown4;
};

void Predict(const MotionJob& m, uint8_t* dst, int x, int y, bool residual) {
  const DavRoutineTable& rt = *m.rt;
  const int stride = m.stride;
  const uint8_t* src = m.ref + (y >> 1) * stride + (x >> 1);
  const int hx = x & 1, hy = y & 1;
  if (!hx && !hy) {
    if (residual) rt.CopyAddBlock(src, dst, m.residual, stride);
    else rt.CopyBlock(src, dst, stride);
  } else if (hx && hy) {
    if (residual) rt.Avg4AddBlock(src, dst, m.residual, stride, m.roundDown2, m.roundDown4);
    else rt.Avg4Block(src, dst, stride, m.roundDown2, m.roundDown4);
  } else {
    const uint8_t* second = hx ? src + 1 : src + stride;
    if (residual) rt.Avg2AddBlock(src, second, dst, m.residual, stride, m.roundDown2);
    else rt.Avg2Block(src, second, dst, stride, m.roundDown2);
  }
}

// The same over a 16x16 block without residual.
void Predict16(const MotionJob& m, uint8_t* dst, int x, int y) {
  const DavRoutineTable& rt = *m.rt;
  const int stride = m.stride;
  const uint8_t* src = m.ref + (y >> 1) * stride + (x >> 1);
  const int hx = x & 1, hy = y & 1;
  if (!hx && !hy) rt.CopyBlock16(src, dst, stride);
  else if (hx && hy) rt.Avg4Block16(src, dst, stride, m.roundDown2, m.roundDown4);
  else rt.Avg2Block16(src, hx ? src + 1 : src + stride, dst, stride, m.roundDown2);
}

}  // namespace

int DavIntraNeighbourClass(const uint8_t* blockIntra, int i, int bx, int by, int blocksWide) {
  if (!blockIntra[i]) return 0;
  int cls = 0;
  if (bx > 0 && blockIntra[i - 1]) cls |= 4;
  if (by > 0 && blockIntra[i - blocksWide]) cls |= 2;
  if (bx > 0 && by > 0 && blockIntra[i - blocksWide - 1]) cls |= 1;
  return cls;
}

int DavPredictDc(int cls, int aboveLeft, int left, int above) {
  switch (cls) {
    case 0: return 128;
    case 1: return aboveLeft;
    case 2:
    case 3: return above;
    case 4:
    case 5:
    case 6: return left;
    default: {
      const int dl = aboveLeft > left ? aboveLeft - left : left - aboveLeft;
      const int dt = aboveLeft > above ? aboveLeft - above : above - aboveLeft;
      return dl < dt ? above : left;
    }
  }
}

bool DavDecodePlane(DavVideoDecoder& d, DavBitReader& r, int plane) {
  const PlaneGeometry g = GeometryOf(d, plane);
  const bool separate = (d.config & kSeparateChromaModels) != 0;
  const int set = plane == 0 || !separate ? 0 : plane;
  DavPlaneJob job{plane, g.blocksWide, g.blocksHigh, d.models + kModelSetBase + set * kModelSetWords};
  const bool c422 = (d.config & kChroma422) != 0;
  const int mbWide = MbWide(d);
  const int mbColumnShift = plane == 0 ? 1 : 0;  // luma: two block columns per macroblock
  for (int by = 0; by < g.blocksHigh; ++by)
    SpreadMbRow(d.mbMap + job.MbRow(by, c422) * mbWide, d.blockIntra + by * g.blocksWide, g.blocksWide,
                mbColumnShift);

  const bool intraPicture = (d.header & kHdrIntra) != 0;
  if (d.config & kEntropyKindA) DavDecodeNotCodedArith(d, r, job);
  else DavDecodeNotCodedRange(d, r, job, intraPicture);

  const bool blockKindA = (d.blockFlags & kEntropyKindA) != 0;
  const bool rawDc = blockKindA && (d.blockFlags & kRawIntraDc);
  DavRangeDecoder rd;
  if (!blockKindA) rd.Start(r);

  const int chromaRounding = ChromaRounding((d.config & kChromaRoundUp) != 0);
  uint8_t* base = d.target[plane].data;
  const int stride = g.width;
  const MotionJob motion{d.routines, d.coeffs, d.reference[plane], stride, d.roundDown2, d.roundDown4};
  const uint8_t* const notCodedFlags = d.notCoded;
  const uint8_t* const map = d.mbMap;
  const int32_t* const mvX = d.mvX;
  const int32_t* const mvY = d.mvY;
  int32_t* above = d.dcRows;
  int32_t* current = d.dcRows + g.blocksWide;
  for (int by = 0; by < g.blocksHigh; ++by) {
    std::swap(above, current);
    const int mby = job.MbRow(by, c422);
    for (int bx = 0; bx < g.blocksWide; ++bx) {
      const int i = by * g.blocksWide + bx;
      const int mbx = bx >> mbColumnShift;
      const int mb = mby * mbWide + mbx;
      const bool notCoded = notCodedFlags[i] != 0;
      uint8_t* dst = base + (by * 8) * stride + bx * 8;
      // Only coded blocks read the coefficients beyond the DC, which every intra block writes.
      if (!notCoded) ClearCoefficients(d.coeffs);
      if (map[mb]) {
        int dc = 0;
        bool ok;
        if (rawDc) {
          ok = DavDecodeIntraBlockRaw(d, r, notCoded, &dc);
        } else {
          const int cls = DavIntraNeighbourClass(d.blockIntra, i, bx, by, g.blocksWide);
          const int prediction = DavPredictDc(cls, bx > 0 ? above[bx - 1] : 0, bx > 0 ? current[bx - 1] : 0,
                                              above[bx]);
          ok = blockKindA ? DavDecodeIntraBlockVlc(d, r, notCoded, cls != 0, prediction, &dc)
                          : DavDecodeIntraBlockRange(d, rd, job, notCoded, prediction, &dc);
          current[bx] = dc;
        }
        if (!ok) return false;
        if (notCoded) {
          d.routines->FillDc(d.coeffs, dst, stride);
        } else {
          d.routines->Idct8x8(d.coeffs, 1);
          d.routines->PutBlock(d.coeffs, dst, stride);
        }
        continue;
      }
      if (!notCoded) {
        const bool ok = blockKindA ? DavDecodeInterBlockVlc(d, r) : DavDecodeInterBlockRange(d, rd, job);
        if (!ok) return false;
        d.routines->Idct8x8(d.coeffs, 1);
      }
      const int px = mvX[mb] + 32 * mbx, py = mvY[mb] + 32 * mby;
      if (plane == 0 && notCoded) {
        // A macroblock whose four blocks carry no residual is predicted whole from its first block.
        const int first = i - (bx & 1) - (by & 1) * g.blocksWide;
        if (notCodedFlags[first + 1] && notCodedFlags[first + g.blocksWide] && notCodedFlags[first + g.blocksWide + 1] &&
            notCodedFlags[first]) {
          if (first == i) Predict16(motion, dst, px, py);
          bx |= 1;  // the macroblock's right-hand block of this row is done as well
          continue;
        }
      }
      int x, y;
      if (plane == 0) {
        x = px + (bx & 1) * 16;
        y = py + (by & 1) * 16;
      } else {
        x = ChromaPosition(px, chromaRounding);
        y = c422 ? py + (by & 1) * 16 : ChromaPosition(py, chromaRounding);
      }
      Predict(motion, dst, x, y, !notCoded);
    }
  }
  if (blockKindA) r.AlignToByte();
  else rd.Finish(r);
  return true;
}

}  // namespace dav
