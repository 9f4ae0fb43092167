// The output stage: filtered copies of the decoded planes, field weaving and rebuilding, colour conversion.
#include <algorithm>
#include <cstring>

#include "media/dav/dav_colour.h"
#include "media/dav/dav_decoder_state.h"

namespace dav {

namespace {

// Turns the picture buffer that d.current selects into the caller's output. DavVideoPostProcess
// first chooses where the three planes go: straight into the output when planar data is asked for,
// or into d.work when a colour converter has to run last. Progressive planes are filtered directly
// to that place. Interlaced planes are filtered field by field into d.fieldWork, padded in
// d.padWork when their size differs from the frame's, and then woven, line-doubled or left one
// field after the other by the helpers here. Decoding must have finished, since header flags and
// filter strength are read from the decoder state.
struct PlaneSet {
  uint8_t* p[3];
};

// Field rows: `rows` rows of field 1 followed by `rows` of field 2, `width` bytes each.
void InterleaveFields(const DavRoutineTable& rt, const uint8_t* fields, uint8_t* frame, int width, int rows,
                      bool bottomFirst) {
  // With bottomFirst the field stored first belongs on the odd rows, so the pointers change places
  // and `first` still means the field that starts at row 0.
  const uint8_t* first = fields;
  const uint8_t* second = fields + static_cast<size_t>(rows) * width;
  if (bottomFirst) std::swap(first, second);
  rt.CopyRows(first, width, frame, 2 * width, width, rows);
  rt.CopyRows(second, width, frame + width, 2 * width, width, rows);
}

// Spreads the field's rows over the frame, then replaces every second row by the mean of its neighbours. With
// header bit 13 the replaced rows start at row 3 and the last one has no row below: the last row stands in.
void DoubleLines(const uint8_t* field, uint8_t* frame, int width, int rows, bool bottomFirst) {
  for (int k = rows - 1; k >= 0; --k) {
    std::memcpy(frame + static_cast<size_t>(2 * k) * width, field + static_cast<size_t>(k) * width, width);
    std::memcpy(frame + static_cast<size_t>(2 * k + 1) * width, field + static_cast<size_t>(k) * width, width);
  }
  const int total = 2 * rows;
  // With rows = 4, rows 1, 3 and 5 are replaced and row 7 stays a copy; with bottomFirst it is 3,
  // 5 and 7, and row 1 stays a copy. The rows read have even numbers, apart from the clamped last
  // one, so no mean feeds another.
  for (int row = bottomFirst ? 3 : 1, n = 0; n < rows - 1; row += 2, ++n) {
    const uint8_t* a = frame + static_cast<size_t>(row - 1) * width;
    const uint8_t* b = frame + static_cast<size_t>(std::min(row + 1, total - 1)) * width;
    uint8_t* out = frame + static_cast<size_t>(row) * width;
    for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
  }
}

// Row k of the missing field lies between two rows of the given one: k - 1 and k when the given
// field holds the odd lines (bottomFirst), k and k + 1 otherwise. At the top or bottom edge both
// indices clamp to the same row, which is then copied unchanged.
void SynthesiseField(const uint8_t* field, uint8_t* out, int width, int rows, bool bottomFirst) {
  for (int k = 0; k < rows; ++k) {
    const uint8_t* a = field + static_cast<size_t>(bottomFirst ? std::max(k - 1, 0) : k) * width;
    const uint8_t* b = field + static_cast<size_t>(bottomFirst ? k : std::min(k + 1, rows - 1)) * width;
    for (int x = 0; x < width; ++x) out[k * width + x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
  }
}

// Copies a field top-left into a larger field, filling the rest with `fill`.
void CopyPadded(const uint8_t* src, int srcWidth, int srcRows, uint8_t* dst, int dstWidth, int dstRows,
                uint8_t fill) {
  for (int row = 0; row < dstRows; ++row) {
    uint8_t* out = dst + static_cast<size_t>(row) * dstWidth;
    // Below the source n is 0 and the whole row becomes fill; a source larger than the destination
    // is cut off at the right and bottom.
    const int n = row < srcRows ? std::min(srcWidth, dstWidth) : 0;
    if (n) std::memcpy(out, src + static_cast<size_t>(row) * srcWidth, n);
    std::memset(out + n, fill, dstWidth - n);
  }
}

}  // namespace

void DavVideoPostProcess(DavVideoDecoder& d, uint8_t* output, uint32_t callFlags) {
  const DavRoutineTable& rt = *d.routines;
  const bool c422 = (d.config & kChroma422) != 0;
  const int frameWidth = d.capacityWidth;
  const int frameRows = d.interlaced ? 2 * ((d.displayHeight + 15) / 16 * 8) : d.capacityGridHeight;
  const size_t ySize = static_cast<size_t>(frameWidth) * frameRows;
  const bool planar = (callFlags & kDavPlanar) != 0;
  PlaneSet dest;
  if (planar) {
    dest.p[0] = output;
    dest.p[1] = output + ySize;
    // A 4:2:2 chroma plane takes half the luma size and a 4:2:0 one a quarter, so the third plane
    // starts at 3/2 or 5/4 of ySize.
    dest.p[2] = output + (c422 ? ySize * 3 / 2 : ySize * 5 / 4);
    if (callFlags & kDavYvuOrder) std::swap(dest.p[1], dest.p[2]);
  } else {
    dest = {{d.work[0], d.work[1], d.work[2]}};
  }
  const uint32_t filterFlags = (callFlags & kDavTurbo) ? kDavFilterTurbo : 0;

  if (!d.interlaced) {
    for (int p = 0; p < 3; ++p) {
      const int width = p == 0 ? d.codedWidth : d.codedWidth / 2;
      const int rows = p == 0 ? d.gridHeight : ChromaRows(d, d.gridHeight);
      DavFilterPlane(d.buffers[d.current][p], width, dest.p[p], width, width, rows, d.postStrength, filterFlags, rt);
    }
  } else {
    const bool bottomFirst = (d.lastHeader & kHdrBottomFirst) != 0;
    const int streamFieldRows = frameRows / 2;
    for (int p = 0; p < 3; ++p) {
      const int width = p == 0 ? d.codedWidth : d.codedWidth / 2;
      const int rows = p == 0 ? d.codedHeight : ChromaRows(d, d.codedHeight);
      // In the picture buffer the second field starts after gridRows rows, but in fieldWork it
      // follows directly after `rows`. A field of 248 rows on a grid of 256 is read from row 256
      // and written at row 248.
      const int gridRows = p == 0 ? d.gridHeight : ChromaRows(d, d.gridHeight);
      const uint8_t* buffer = d.buffers[d.current][p];
      uint8_t* fields = d.fieldWork[p];
      DavFilterPlane(buffer, width, fields, width, width, rows, d.postStrength, filterFlags, rt);
      if (!d.singleField)
        DavFilterPlane(buffer + static_cast<size_t>(gridRows) * width, width, fields + static_cast<size_t>(rows) * width,
                       width, width, rows, d.postStrength, filterFlags, rt);
      // The frame's own field size, and the fields padded to it after a size change.
      const int outWidth = p == 0 ? frameWidth : frameWidth / 2;
      const int outRows = p == 0 ? streamFieldRows : ChromaRows(d, streamFieldRows);
      if (d.sizeChanged || width != outWidth || rows != outRows) {
        uint8_t* padded = d.padWork[p];
        // Zero luma with chroma 128, the neutral value, makes the padding black.
        const uint8_t fill = p == 0 ? 0 : 128;
        CopyPadded(fields, width, rows, padded, outWidth, outRows, fill);
        // For a single field this half holds no decoded data: SynthesiseField overwrites it below,
        // or DoubleLines reads the first half only.
        CopyPadded(fields + static_cast<size_t>(rows) * width, width, rows,
                   padded + static_cast<size_t>(outRows) * outWidth, outWidth, outRows, fill);
        fields = padded;
      }
      const size_t fieldBytes = static_cast<size_t>(outRows) * outWidth;
      if (d.singleField) {
        if (callFlags & kDavFieldSeparated) {
          SynthesiseField(fields, fields + fieldBytes, outWidth, outRows, bottomFirst);
          std::memcpy(dest.p[p], fields, 2 * fieldBytes);
        } else {
          DoubleLines(fields, dest.p[p], outWidth, outRows, bottomFirst);
        }
      } else if (callFlags & kDavFieldSeparated) {
        std::memcpy(dest.p[p], fields, 2 * fieldBytes);
      } else {
        InterleaveFields(rt, fields, dest.p[p], outWidth, outRows, bottomFirst);
      }
    }
  }
  if (planar) return;
  DavConverter convert;
  // kDavXrgb wins when both format flags are set, and 24-bit RGB is the result when neither is.
  if (callFlags & kDavXrgb) convert = c422 ? DavYuv422ToXrgb : DavYuv420ToXrgb;
  else if (callFlags & kDavBgrx) convert = c422 ? DavYuv422ToBgrx : DavYuv420ToBgrx;
  else convert = c422 ? DavYuv422ToRgb24 : DavYuv420ToRgb24;
  convert(d.useMmxConverter, output, dest.p[0], dest.p[1], dest.p[2], frameWidth, frameRows, frameWidth,
          frameWidth / 2);
}

}  // namespace dav
