// Output filtering and colour conversion: the full-range table converter and the studio-range vector converter.
#include "media/dav/dav_colour.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dav {

namespace {

// Copies decoded planes with optional edge filtering and turns planar YUV into packed 24- or
// 32-bit RGB. Convert walks the picture row by row, picks the chroma row and hands each row to
// TableRow (full range) or StudioRow (studio range); the public converters only fix the pixel
// layout and the chroma sampling. The tables are shared by the whole process, built once and only
// read afterwards, so Convert makes sure of them before its first row. StudioRow and StudioPixel
// must keep the same arithmetic, because one row can be split between them.
struct ColourTables {
  int32_t uBlue[256], uGreen[256], vRed[256], vGreen[256];
  uint8_t clamp[1024];  // indices -384..639
};
ColourTables g_tables;
std::once_flag g_tablesOnce;

void BuildTables() {
  for (int i = 0; i < 256; ++i) {
    // 16.16 fixed point, rounded down by the shift: uBlue runs from -227 (i = 0) to 225 (i = 255),
    // vRed from -180 to 178.
    g_tables.uBlue[i] = ((i - 128) * 116129) >> 16;
    // The green parts keep their 16 fraction bits, so that the two are added first and rounded
    // once in TableRow; vGreen carries the constant offset for both.
    g_tables.uGreen[i] = i * 22553;
    g_tables.vRed[i] = ((i - 128) * 91881) >> 16;
    g_tables.vGreen[i] = i * 46801 - 8844544;
  }
  // Entry 384 stands for the value 0. Sums of luma and chroma parts lie between -227 and 480, so
  // every index TableRow forms stays inside the table and needs no range test.
  for (int i = 0; i < 1024; ++i) g_tables.clamp[i] = static_cast<uint8_t>(std::clamp(i - 384, 0, 255));
}

enum class Layout { Rgb24, Bgrx, Xrgb };

inline void Store(uint8_t* p, Layout layout, int r, int g, int b) {
  switch (layout) {
    case Layout::Rgb24: p[0] = static_cast<uint8_t>(b); p[1] = static_cast<uint8_t>(g); p[2] = static_cast<uint8_t>(r); break;
    case Layout::Bgrx: p[0] = static_cast<uint8_t>(b); p[1] = static_cast<uint8_t>(g); p[2] = static_cast<uint8_t>(r); p[3] = 0; break;
    case Layout::Xrgb: p[0] = 0; p[1] = static_cast<uint8_t>(r); p[2] = static_cast<uint8_t>(g); p[3] = static_cast<uint8_t>(b); break;
  }
}

int BytesPerPixel(Layout layout) { return layout == Layout::Rgb24 ? 3 : 4; }
// 24-bit rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes of pixels and a stride
// of 16. The row writers leave the padding byte untouched.
int StrideOf(Layout layout, int width) { return layout == Layout::Rgb24 ? DavRgb24Stride(width) : 4 * width; }

// Full-range BT.601 through the tables: no multiplication per pixel.
void TableRow(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, Layout layout) {
  const uint8_t* clamp = g_tables.clamp + 384;
  const int bpp = BytesPerPixel(layout);
  for (int x = 0; x < width; ++x) {
    // Two neighbouring pixels share a chroma sample, so an odd width needs (width + 1) / 2 samples
    // in the chroma row.
    const int cu = u[x >> 1], cv = v[x >> 1];
    const int luma = y[x];
    const int blue = clamp[luma + g_tables.uBlue[cu]];
    const int red = clamp[luma + g_tables.vRed[cv]];
    const int green = clamp[luma - ((g_tables.uGreen[cu] + g_tables.vGreen[cv] + 32768) >> 16)];
    Store(dst + x * bpp, layout, red, green, blue);
  }
}

// Studio-range BT.601 in signed 16-bit arithmetic: m(a, k) is the high half of the product.
inline int M16(int a, int k) { return (a * k) >> 16; }
// Mirrors the saturating vector additions. With 8-bit input the sums stay far inside 16 bits; the
// limiting that shows in the picture is the final clamp to 0..255.
inline int Sat16(int v) { return std::clamp(v, -32768, 32767); }

void StudioPixel(uint8_t* dst, int luma, int cu, int cv, Layout layout) {
  // The factor 8 keeps three more bits through the high-half product. Luma 235 gives 219 * 8 *
  // 9576 >> 16 = 255, luma 16 and below gives 0, and luma 255 gives 279, which the clamp brings
  // back to 255.
  const int ys = M16(std::max(luma - 16, 0) * 8, 9576);
  const int us = (cu - 128) * 8, vs = (cv - 128) * 8;
  const int red = Sat16(ys + M16(vs, 13123));
  const int green = Sat16(ys + Sat16(M16(us, -3218) + M16(vs, -6686)));
  const int blue = Sat16(ys + M16(us, 16591));
  Store(dst, layout, std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255));
}

void StudioRow(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, Layout layout) {
  const int bpp = BytesPerPixel(layout);
  // x carries over from the vector loop to the tail loop: with width 20 the vectors cover pixels
  // 0..15 and the tail 16..19. Without SSE2 it is still 0 and the tail does the whole row.
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
  const __m128i kY = _mm_set1_epi16(9576), kRv = _mm_set1_epi16(13123), kGu = _mm_set1_epi16(-3218);
  const __m128i kGv = _mm_set1_epi16(-6686), kBu = _mm_set1_epi16(16591);
  for (; x + 8 <= width; x += 8) {
    __m128i yy = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
    int32_t cu, cv;
    // Exactly four chroma bytes belong to eight pixels; a wider load could read past the end of
    // the plane on the last pixels of a row.
    std::memcpy(&cu, u + (x >> 1), 4);
    std::memcpy(&cv, v + (x >> 1), 4);
    __m128i uu = _mm_unpacklo_epi8(_mm_cvtsi32_si128(cu), zero);
    __m128i vv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(cv), zero);
    uu = _mm_unpacklo_epi16(uu, uu);  // each chroma sample serves two pixels
    vv = _mm_unpacklo_epi16(vv, vv);
    // The subtraction goes negative for luma below 16, so the maximum with zero has to come before
    // the shift, as in StudioPixel.
    yy = _mm_slli_epi16(_mm_max_epi16(_mm_sub_epi16(yy, k16), zero), 3);
    const __m128i ys = _mm_mulhi_epi16(yy, kY);
    const __m128i us = _mm_slli_epi16(_mm_sub_epi16(uu, k128), 3);
    const __m128i vs = _mm_slli_epi16(_mm_sub_epi16(vv, k128), 3);
    const __m128i r = _mm_adds_epi16(ys, _mm_mulhi_epi16(vs, kRv));
    const __m128i g = _mm_adds_epi16(ys, _mm_adds_epi16(_mm_mulhi_epi16(us, kGu), _mm_mulhi_epi16(vs, kGv)));
    const __m128i b = _mm_adds_epi16(ys, _mm_mulhi_epi16(us, kBu));
    // Unsigned saturation does the clamp to 0..255; the eight results sit in the low half of each
    // register.
    const __m128i r8 = _mm_packus_epi16(r, zero), g8 = _mm_packus_epi16(g, zero), b8 = _mm_packus_epi16(b, zero);
    if (layout == Layout::Rgb24) {
      // Three-byte pixels are interleaved through arrays, which writes exactly 24 bytes, so the
      // end of the last row is never overrun.
      alignas(16) uint8_t rr[16], gg[16], bb[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(rr), r8);
      _mm_store_si128(reinterpret_cast<__m128i*>(gg), g8);
      _mm_store_si128(reinterpret_cast<__m128i*>(bb), b8);
      uint8_t* p = dst + x * 3;
      for (int i = 0; i < 8; ++i) {
        p[3 * i] = bb[i];
        p[3 * i + 1] = gg[i];
        p[3 * i + 2] = rr[i];
      }
    } else {
      // Interleave into 32-bit pixels: BGRX is b, g, r, 0; XRGB is 0, r, g, b in memory.
      __m128i lo, hi;
      if (layout == Layout::Bgrx) {
        const __m128i bg = _mm_unpacklo_epi8(b8, g8), r0 = _mm_unpacklo_epi8(r8, zero);
        lo = _mm_unpacklo_epi16(bg, r0);
        hi = _mm_unpackhi_epi16(bg, r0);
      } else {
        const __m128i xr = _mm_unpacklo_epi8(zero, r8), gb = _mm_unpacklo_epi8(g8, b8);
        lo = _mm_unpacklo_epi16(xr, gb);
        hi = _mm_unpackhi_epi16(xr, gb);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4 + 16), hi);
    }
  }
#endif
  // Row tails (and processors without SSE2): the same arithmetic, one pixel at a time.
  for (; x < width; ++x) StudioPixel(dst + x * bpp, y[x], u[x >> 1], v[x >> 1], layout);
}

void Convert(bool mmx, Layout layout, bool chroma422, uint8_t* dst, const uint8_t* y, const uint8_t* u,
             const uint8_t* v, int width, int height, int yStride, int cStride) {
  InitYuvToRgbTables();
  const int stride = StrideOf(layout, width);
  for (int row = 0; row < height; ++row) {
    // In 4:2:0 rows 0 and 1 read chroma row 0, rows 2 and 3 read row 1; an odd last row has a
    // chroma row to itself. In 4:2:2 each luma row has its own.
    const int crow = chroma422 ? row : row / 2;
    const uint8_t* yr = y + static_cast<size_t>(row) * yStride;
    const uint8_t* ur = u + static_cast<size_t>(crow) * cStride;
    const uint8_t* vr = v + static_cast<size_t>(crow) * cStride;
    uint8_t* out = dst + static_cast<size_t>(row) * stride;
    if (mmx) StudioRow(out, yr, ur, vr, width, layout);
    else TableRow(out, yr, ur, vr, width, layout);
  }
}

}  // namespace

void InitYuvToRgbTables() { std::call_once(g_tablesOnce, BuildTables); }

void DavFilterPlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int rows,
                    int strength, uint32_t flags, const DavRoutineTable& rt) {
  (void)srcStride;
  (void)dstStride;
  // The row count is rounded up to whole groups of four, to match what the filtering loop copies:
  // 6 rows become 8. Both buffers must have room for the rounded count.
  if (flags & kDavFilterTurbo) {
    // Without filtering the plane is one run of bytes (its rows are packed in both buffers).
    std::memcpy(dst, src, static_cast<size_t>(width) * ((rows + 3) / 4 * 4));
    return;
  }
  // Filtering works on the copy, so the source plane keeps its unfiltered pixels. Within each
  // group the vertical edges come before any horizontal edge touching it; swapping the passes
  // would change the result, since the second works on pixels the first has altered.
  for (int r = 0; r < rows; r += 4) {
    uint8_t* group = dst + static_cast<size_t>(r) * width;
    rt.CopyFourRows(src + static_cast<size_t>(r) * width, group, width);
    rt.DeblockVerticalEdges(group, width, width, strength);
    // A horizontal edge is filtered once the four rows below it are in place.
    if (r % 8 == 4 && r >= 12) rt.DeblockHorizontalEdges(dst + static_cast<size_t>(r - 4) * width, width, width, strength);
  }
}

// The six converters share the DavConverter signature, so a caller can pick one by output kind and
// chroma format and call it through a pointer.
void DavYuv420ToRgb24(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                      int height, int yStride, int cStride) {
  Convert(mmx, Layout::Rgb24, false, dst, y, u, v, width, height, yStride, cStride);
}
void DavYuv422ToRgb24(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                      int height, int yStride, int cStride) {
  Convert(mmx, Layout::Rgb24, true, dst, y, u, v, width, height, yStride, cStride);
}
void DavYuv420ToBgrx(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                     int height, int yStride, int cStride) {
  Convert(mmx, Layout::Bgrx, false, dst, y, u, v, width, height, yStride, cStride);
}
void DavYuv422ToBgrx(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                     int height, int yStride, int cStride) {
  Convert(mmx, Layout::Bgrx, true, dst, y, u, v, width, height, yStride, cStride);
}
void DavYuv420ToXrgb(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                     int height, int yStride, int cStride) {
  Convert(mmx, Layout::Xrgb, false, dst, y, u, v, width, height, yStride, cStride);
}
void DavYuv422ToXrgb(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                     int height, int yStride, int cStride) {
  Convert(mmx, Layout::Xrgb, true, dst, y, u, v, width, height, yStride, cStride);
}

}  // namespace dav
