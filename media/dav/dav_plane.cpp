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

// Half-pixel chroma position from a luma one (never negative: the picture checked every predicted position).
int ChromaPosition(int v, bool roundUp) {
  const int m = v & 3;
  return (v >> 1) + ((!roundUp && m == 1) || (roundUp && m != 0) ? 1 : 0);
}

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

void Predict(const DavVideoDecoder& d, const uint8_t* ref, uint8_t* dst, int stride, int x, int y, bool residual) {
  const DavRoutineTable& rt = *d.routines;
  const uint8_t* src = ref + (y >> 1) * stride + (x >> 1);
  const int hx = x & 1, hy = y & 1;
  if (!hx && !hy) {
    if (residual) rt.CopyAddBlock(src, dst, d.coeffs, stride);
    else rt.CopyBlock(src, dst, stride);
  } else if (hx && hy) {
    if (residual) rt.Avg4AddBlock(src, dst, d.coeffs, stride, d.roundDown2, d.roundDown4);
    else rt.Avg4Block(src, dst, stride, d.roundDown2, d.roundDown4);
  } else {
    const uint8_t* second = hx ? src + 1 : src + stride;
    if (residual) rt.Avg2AddBlock(src, second, dst, d.coeffs, stride, d.roundDown2);
    else rt.Avg2Block(src, second, dst, stride, d.roundDown2);
  }
}

}  // namespace

void DavClassifyIntraNeighbours(const DavVideoDecoder& d, int plane, uint8_t* classes) {
  const PlaneGeometry g = GeometryOf(d, plane);
  const bool c422 = (d.config & kChroma422) != 0;
  const int mbWide = MbWide(d);
  const int shift = plane == 0 ? 1 : 0;  // luma: two block columns per macroblock
  auto mapRow = [&](int by) { return d.mbMap + (plane == 0 || c422 ? by / 2 : by) * mbWide; };
  for (int by = 0; by < g.blocksHigh; ++by) {
    const uint8_t* row = mapRow(by);
    const uint8_t* up = by > 0 ? mapRow(by - 1) : nullptr;
    for (int bx = 0; bx < g.blocksWide; ++bx) {
      uint8_t cls = 0;
      if (row[bx >> shift]) {
        if (bx > 0 && row[(bx - 1) >> shift]) cls |= 4;
        if (up && up[bx >> shift]) cls |= 2;
        if (bx > 0 && up && up[(bx - 1) >> shift]) cls |= 1;
      }
      classes[by * g.blocksWide + bx] = cls;
    }
  }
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
  DavPlaneJob job{plane, g.blocksWide, g.blocksHigh, d.models + kModelSetBase + set * kModelSetWords,
                  plane == 0 ? d.lumaClass : d.chromaClass};
  const bool c422 = (d.config & kChroma422) != 0;
  const int mbWide = MbWide(d);
  const int mbColumnShift = plane == 0 ? 1 : 0;  // luma: two block columns per macroblock
  for (int by = 0; by < g.blocksHigh; ++by) {
    const uint8_t* mbRow = d.mbMap + job.MbRow(by, c422) * mbWide;
    for (int bx = 0; bx < g.blocksWide; ++bx) d.blockIntra[by * g.blocksWide + bx] = mbRow[bx >> mbColumnShift];
  }

  const bool intraPicture = (d.header & kHdrIntra) != 0;
  if (d.config & kEntropyKindA) DavDecodeNotCodedArith(d, r, job);
  else DavDecodeNotCodedRange(d, r, job, intraPicture);

  const bool blockKindA = (d.blockFlags & kEntropyKindA) != 0;
  const bool rawDc = blockKindA && (d.blockFlags & kRawIntraDc);
  DavRangeDecoder rd;
  if (!blockKindA) rd.Start(r);

  const bool roundUp = (d.config & kChromaRoundUp) != 0;
  uint8_t* base = d.target[plane].data;
  const uint8_t* ref = d.reference[plane];
  const int stride = g.width;
  int32_t* above = d.dcRows;
  int32_t* current = d.dcRows + g.blocksWide;
  for (int by = 0; by < g.blocksHigh; ++by) {
    std::swap(above, current);
    const int mby = job.MbRow(by, c422);
    for (int bx = 0; bx < g.blocksWide; ++bx) {
      const int i = by * g.blocksWide + bx;
      const int mbx = bx >> mbColumnShift;
      const int mb = mby * mbWide + mbx;
      const bool notCoded = d.notCoded[i] != 0;
      uint8_t* dst = base + (by * 8) * stride + bx * 8;
      // Only coded blocks read the coefficients beyond the DC, which every intra block writes.
      if (!notCoded) ClearCoefficients(d.coeffs);
      if (d.mbMap[mb]) {
        int dc = 0;
        bool ok;
        if (rawDc) {
          ok = DavDecodeIntraBlockRaw(d, r, notCoded, &dc);
        } else {
          const int cls = job.classes[i];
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
      const int px = d.mvX[mb] + 32 * mbx, py = d.mvY[mb] + 32 * mby;
      int x, y;
      if (plane == 0) {
        x = px + (bx & 1) * 16;
        y = py + (by & 1) * 16;
      } else {
        x = ChromaPosition(px, roundUp);
        y = c422 ? py + (by & 1) * 16 : ChromaPosition(py, roundUp);
      }
      Predict(d, ref, dst, stride, x, y, !notCoded);
    }
  }
  if (blockKindA) r.AlignToByte();
  else rd.Finish(r);
  return true;
}

}  // namespace dav
