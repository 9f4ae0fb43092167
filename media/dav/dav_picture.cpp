// The picture loop: picture header, quantiser, reference handling of frames and fields, skipped pictures.
#include <algorithm>
#include <cstring>

#include "media/dav/dav_decoder_state.h"

namespace dav {

namespace {

// Decodes one unit into the decoder's two picture buffers. DavDecodeFields handles an interlaced
// unit: it adopts an announced size, then calls DavDecodePicture once for a single field or twice
// for a pair. DavDecodePicture parses the header, derives the quantiser values, picks target and
// reference planes, reads the macroblock map and motion vectors of a predicted picture, and hands
// the three planes to DavDecodePlane. `kind` is 0 for a frame or first field, 1 for a second field
// and 2 for a field that may refer only to the first field of the previous buffer.
struct Header {
  uint32_t flags = 0;
  int q = 0, fraction = 0;
  int intraFactor = 128, interFactor = 128;
  bool hasSize = false;
  int widthBlocks = 0, heightBlocks = 0;
};

// Reads the header bytes; false when the unit ends before them.
bool ReadHeader(DavBitReader& r, Header& h) {
  h.flags = r.Read(16);
  if (h.flags & kHdrLongFlags) h.flags |= r.Read(16) << 16;
  if (h.flags & kHdrSkipped) return true;
  h.q = static_cast<int>(r.Read(8));
  if (h.q & 0x80) h.fraction = static_cast<int>(r.Read(8));
  if (h.flags & kHdrIntraOffset) h.intraFactor = static_cast<int>(r.Read(8));
  if (h.flags & kHdrInterOffset) h.interFactor = static_cast<int>(r.Read(8));
  if (h.flags & kHdrSizeField) {
    h.hasSize = true;
    h.widthBlocks = static_cast<int>(r.Read(8));
    h.heightBlocks = static_cast<int>(r.Read(8));
  }
  return true;
}

// Both fields share one plane, the second starting gridHeight rows down rather than codedHeight,
// because decoding fills whole macroblocks.
size_t LumaFieldOffset(const DavVideoDecoder& d) { return static_cast<size_t>(d.codedWidth) * d.gridHeight; }
size_t ChromaFieldOffset(const DavVideoDecoder& d) {
  return static_cast<size_t>(d.codedWidth / 2) * ChromaRows(d, d.gridHeight);
}

// The planes of one field (0 first, 1 second) of a picture buffer; a progressive frame is field 0.
void FieldPlanes(const DavVideoDecoder& d, int buffer, int field, uint8_t* planes[3]) {
  planes[0] = d.buffers[buffer][0] + field * LumaFieldOffset(d);
  planes[1] = d.buffers[buffer][1] + field * ChromaFieldOffset(d);
  planes[2] = d.buffers[buffer][2] + field * ChromaFieldOffset(d);
}

// The second field from the first: the means of neighbouring rows, in the order header bit 13 announces.
void SynthesiseField(const uint8_t* field, uint8_t* out, int width, int rows, bool bottomFirst) {
  for (int k = 0; k < rows; ++k) {
    const uint8_t* a;
    const uint8_t* b;
    if (bottomFirst) {
      a = field + std::max(k - 1, 0) * width;
      b = field + k * width;
    } else {
      a = field + k * width;
      b = field + std::min(k + 1, rows - 1) * width;
    }
    for (int x = 0; x < width; ++x) out[k * width + x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
  }
}

// Gives the quantiser in 1/256 units: q = 0x85 with fraction 0x40 is 5 * 256 + 64 = 1344, or 5.25.
// The wide range accepts 0.5 to 127; the normal one accepts 1 to 31 and then raises anything below
// 3 to 3, so q = 2 gives 768. *q88 is written only on success.
bool QuantiserOf(const DavVideoDecoder& d, const Header& h, int* q88) {
  int v = (h.q & 0x80) ? (h.q & 0x7F) * 256 + h.fraction : h.q * 256;
  if (d.config & kWideQuantiser) {
    if (v < 128 || v > 0x7F00) return false;
  } else {
    if (v < 256 || v > 7936) return false;
    v = std::max(v, 768);
  }
  *q88 = v;
  return true;
}

}  // namespace


// A nonzero map byte marks an intra macroblock, so this state means all intra with zero motion.
void DavResetPictureState(DavVideoDecoder& d) {
  const int mbs = MbWide(d) * MbHigh(d);
  std::memset(d.mbMap, 1, static_cast<size_t>(mbs));
  std::memset(d.prevMap, 1, static_cast<size_t>(mbs));
  std::memset(d.modes, 0, static_cast<size_t>(mbs));
  std::memset(d.mvX, 0, sizeof(int32_t) * mbs);
  std::memset(d.mvY, 0, sizeof(int32_t) * mbs);
}

// Takes the field order from d.lastHeader, which must already hold the skipped field's flags. It
// fills all gridHeight rows, since later pictures can use this field as a reference.
void DavSynthesiseSecondField(DavVideoDecoder& d) {
  uint8_t* first[3];
  uint8_t* second[3];
  FieldPlanes(d, d.current, 0, first);
  FieldPlanes(d, d.current, 1, second);
  const bool bottomFirst = (d.lastHeader & kHdrBottomFirst) != 0;
  SynthesiseField(first[0], second[0], d.codedWidth, d.gridHeight, bottomFirst);
  for (int p = 1; p < 3; ++p)
    SynthesiseField(first[p], second[p], d.codedWidth / 2, ChromaRows(d, d.gridHeight), bottomFirst);
}

int DavDecodePicture(DavVideoDecoder& d, const uint8_t* unit, size_t unitSize, uint32_t* bytePos, int kind) {
  DavBitReader r{unit, unitSize, static_cast<uint64_t>(*bytePos) * 8};
  Header h;
  ReadHeader(r, h);
  d.lastHeader = h.flags;
  // d.current does not move here, so a skipped frame or first field leaves the last picture in
  // place. A skipped second field is rebuilt from the first.
  if (h.flags & kHdrSkipped) {
    *bytePos += 2;
    if (kind == 1) {
      DavSynthesiseSecondField(d);
      d.skippedSecondField = true;
    }
    return kDavOk;
  }
  if (h.hasSize) {
    // A progressive stream cannot change size; a field must keep the size its unit announced.
    const int width = h.widthBlocks * 16;
    const int height = d.interlaced ? (h.heightBlocks * 16 + 15) / 16 * 8 : h.heightBlocks * 16;
    if (width != d.codedWidth || height != d.codedHeight) return kDavMalformed;
  }
  int q88;
  if (!QuantiserOf(d, h, &q88)) return kDavMalformed;
  const bool intra = (h.flags & kHdrIntra) != 0;
  if (!intra && (h.flags & kHdrForbiddenPredicted)) return kDavMalformed;

  d.header = h.flags;
  d.quantQ88 = q88;
  d.step = static_cast<int64_t>(q88) * 512;
  // The factors count in 1/256 of a step, so the default of 128 is half a step.
  d.intraOffset = d.step * h.intraFactor / 256;
  d.interOffset = d.step * h.interFactor / 256;
  if (d.config & kRoundingControl) {
    d.roundDown2 = (h.flags & kHdrRoundControl) ? 1 : 0;
    d.roundDown4 = 1 - d.roundDown2;
  } else {
    d.roundDown2 = d.roundDown4 = 0;
  }
  d.nineBitDc = (h.flags & kHdrNineBitDc) != 0;
  // A picture can switch only its block coding to kind A; the map, motion vectors and not-coded
  // flags still follow d.config.
  d.blockFlags = (h.flags & kHdrKindABlocks) ? (kRawIntraDc | kLeftMvPrediction | kEntropyKindA) : d.config;

  // Reference handling: a new frame (or single field) overwrites the older buffer.
  if (kind != 1) d.current ^= 1;
  const int previous = d.current ^ 1;
  uint8_t* target[3];
  uint8_t* reference[3];
  FieldPlanes(d, d.current, kind == 1 ? 1 : 0, target);
  // Same parity means the same field of the previous picture. Otherwise a second field refers to
  // the first field of its own picture, and a first field to the previous second field, or to the
  // previous first one if that second field was only synthesised.
  if ((h.flags & kHdrSameParity) || !d.interlaced || kind == 2) {
    FieldPlanes(d, previous, kind == 1 ? 1 : 0, reference);
  } else if (kind == 1) {
    FieldPlanes(d, d.current, 0, reference);
  } else {
    FieldPlanes(d, previous, d.skippedSecondField ? 0 : 1, reference);
  }
  // Cleared only after the choice above has read it; this picture's own second field may set it
  // again.
  if (kind != 1) d.skippedSecondField = false;
  const int chromaRows = ChromaRows(d, d.gridHeight);
  for (int p = 0; p < 3; ++p) {
    d.target[p] = {target[p], p == 0 ? d.codedWidth : d.codedWidth / 2, p == 0 ? d.gridHeight : chromaRows};
    d.reference[p] = reference[p];
  }

  const bool kindA = (d.config & kEntropyKindA) != 0;
  const int w = MbWide(d), mbs = w * MbHigh(d);
  if (intra) {
    DavResetModels(d.models);
    DavResetPictureState(d);
  } else {
    if (h.flags & kHdrNoMap) {
      std::memset(d.mbMap, 0, static_cast<size_t>(mbs));
    } else if (!(kindA ? DavDecodeMbMapArith(d, r) : DavDecodeMbMapRange(d, r))) {
      return kDavMalformed;
    }
    std::memcpy(d.prevMap, d.mbMap, static_cast<size_t>(mbs));
    if (!(kindA ? DavDecodeMotionArith(d, r) : DavDecodeMotionRange(d, r))) return kDavMalformed;
    // Positions are in half pixels, 32 per macroblock. At width 352 maxX is 672, pixel 336, where
    // the last 16-pixel block still fits. Predict has no bounds check of its own, so vectors must
    // be rejected here.
    const int maxX = 2 * d.codedWidth - 32, maxY = 2 * d.gridHeight - 32;
    for (int i = 0; i < mbs; ++i) {
      if (d.mbMap[i]) continue;
      const int x = d.mvX[i] + 32 * (i % w), y = d.mvY[i] + 32 * (i / w);
      if (x < 0 || x > maxX || y < 0 || y > maxY) return kDavMalformed;
    }
  }
  if (!DavDecodePlane(d, r, 0) || !DavDecodePlane(d, r, 1) || !DavDecodePlane(d, r, 2)) return kDavMalformed;
  *bytePos = static_cast<uint32_t>((r.pos + 7) / 8 + (kindA ? 0 : 3));
  return kDavOk;
}

int DavDecodeFields(DavVideoDecoder& d, const uint8_t* unit, size_t unitSize, uint32_t* bytePos) {
  if (*bytePos >= unitSize) return kDavMalformed;
  const uint8_t first = unit[*bytePos];
  if (first & kHdrSizeField) {
    // This reader only looks ahead: bytePos stays put, and DavDecodePicture reads the same header
    // again and compares it with the size stored here. A skipped header carries no size and is
    // rejected.
    DavBitReader r{unit, unitSize, static_cast<uint64_t>(*bytePos) * 8};
    Header h;
    ReadHeader(r, h);
    if (!h.hasSize) return kDavMalformed;
    const int width = h.widthBlocks * 16;
    const int fieldHeight = (h.heightBlocks * 16 + 15) / 16 * 8;
    // 31 height blocks are 496 lines, which gives fields of 248 rows on a grid of 256.
    const int grid = (fieldHeight + 15) / 16 * 16;
    if (width == 0 || fieldHeight == 0 || width > d.capacityWidth || grid > d.capacityGridHeight)
      return kDavMalformed;
    d.codedWidth = width;
    d.codedHeight = fieldHeight;
    d.gridHeight = grid;
    d.sizeChanged = width != d.displayWidth || h.heightBlocks * 16 != d.displayHeight;
  }
  const bool single = (first & kHdrSingleField) != 0;
  // d.singleField still describes the previous picture here. After a single field its buffer has
  // no decoded second field, so kind 2 makes the next first field refer to field 0. That is why
  // the member is updated only at the end.
  const int kind = single || d.singleField ? 2 : 0;
  if (DavDecodePicture(d, unit, unitSize, bytePos, kind) != kDavOk) return kDavMalformed;
  if (!single) {
    if (*bytePos >= unitSize) return kDavMalformed;  // the second field would start past the unit
    if (DavDecodePicture(d, unit, unitSize, bytePos, 1) != kDavOk) return kDavMalformed;
  }
  // The filter strength is the whole part of the quantiser, held between 2 and 32: 1344 gives 5.
  // If both fields were decoded, the second one's quantiser counts.
  d.postStrength = d.quantQ88 < 512 ? 2 : std::min(d.quantQ88 / 256, 32);
  d.singleField = single;
  return kDavOk;
}

}  // namespace dav
