// The DAV video decoder's state and the internal steps its files share (not for callers of the decoder).
#pragma once

#include <algorithm>
#include <cstdint>

#include "media/dav/dav_bitstream.h"
#include "media/dav/dav_models.h"
#include "media/dav/dav_routines.h"
#include "media/dav/dav_video_decoder.h"

namespace dav {

// Configuration flags from the codec data's configuration word.
inline constexpr uint32_t kRawIntraDc = 0x1;
inline constexpr uint32_t kLeftMvPrediction = 0x2;
inline constexpr uint32_t kEntropyKindA = 0x4;
inline constexpr uint32_t kChromaRoundUp = 0x8;
inline constexpr uint32_t kChroma422 = 0x10;
inline constexpr uint32_t kSeparateChromaModels = 0x20;
inline constexpr uint32_t kWideQuantiser = 0x40;
inline constexpr uint32_t kRoundingControl = 0x80;

// Picture header flags.
inline constexpr uint32_t kHdrSkipped = 0x1;
inline constexpr uint32_t kHdrIntra = 0x2;
inline constexpr uint32_t kHdrRoundControl = 0x4;
inline constexpr uint32_t kHdrNineBitDc = 0x8;
inline constexpr uint32_t kHdrSingleField = 0x10;  // first header byte of an interlaced unit
inline constexpr uint32_t kHdrSizeField = 0x20;
inline constexpr uint32_t kHdrForbiddenPredicted = 0x40;
inline constexpr uint32_t kHdrSameParity = 0x80;
inline constexpr uint32_t kHdrIntraOffset = 0x100;
inline constexpr uint32_t kHdrInterOffset = 0x200;
inline constexpr uint32_t kHdrNoMap = 0x400;
inline constexpr uint32_t kHdrBottomFirst = 0x2000;
inline constexpr uint32_t kHdrKindABlocks = 0x4000;
inline constexpr uint32_t kHdrLongFlags = 0x8000;

inline constexpr int kMaxDimension = 4096;

struct DavPlane {
  uint8_t* data;
  int width;
  int height;
};

struct DavVideoDecoder {
  const DavRoutineTable* routines = nullptr;
  bool useMmxConverter = false;

  // Sizes. For an interlaced stream codedHeight is one field's; gridHeight is the macroblock grid's (a multiple
  // of 16), which is also how many rows each field takes in a picture buffer.
  int displayWidth = 0, displayHeight = 0;
  uint32_t parameterA = 0, parameterB = 0;
  uint8_t configByte = 0;
  int codedWidth = 0, codedHeight = 0, gridHeight = 0;
  int capacityWidth = 0, capacityGridHeight = 0;  // what the buffers were sized for
  bool interlaced = false;
  uint32_t config = 0;
  uint32_t blockFlags = 0;

  // Current picture.
  uint32_t header = 0;
  uint32_t lastHeader = 0;
  int quantQ88 = 0;
  int64_t step = 0, intraOffset = 0, interOffset = 0;
  int roundDown2 = 0, roundDown4 = 0;
  bool nineBitDc = false;

  // Two picture buffers of three planes; `current` indexes the one holding the newest picture.
  uint8_t* buffers[2][3] = {};
  int current = 0;
  DavPlane target[3] = {};
  const uint8_t* reference[3] = {};

  // Per macroblock of the grid.
  uint8_t* mbMap = nullptr;
  uint8_t* prevMap = nullptr;
  uint8_t* modes = nullptr;
  uint8_t* prevModes = nullptr;
  int32_t* mvX = nullptr;
  int32_t* mvY = nullptr;
  int8_t* mvClass = nullptr;

  // Per 8x8 block of the plane being decoded.
  uint8_t* notCoded = nullptr;
  uint8_t* blockIntra = nullptr;
  int32_t* dcRows = nullptr;  // two rows
  int16_t* coeffs = nullptr;  // 64 values, 16-byte aligned

  uint32_t models[kModelWords] = {};

  // Output stage.
  uint8_t* work[3] = {};       // woven planes converted to RGB
  uint8_t* fieldWork[3] = {};  // filtered fields of an interlaced picture
  uint8_t* padWork[3] = {};    // fields padded to the stream's size
  int postStrength = 7;
  bool singleField = false;
  bool sizeChanged = false;
  bool skippedSecondField = false;
  uint32_t callFlags = 0;
};

// Geometry of one plane of the picture being decoded.
struct DavPlaneJob {
  int index;          // 0 Y, 1 U, 2 V
  int blocksWide;
  int blocksHigh;
  uint32_t* models;   // the plane's model set
  int MbColumn(int bx) const { return index == 0 ? bx / 2 : bx; }
  int MbRow(int by, bool chroma422) const { return index == 0 ? by / 2 : (chroma422 ? by / 2 : by); }
};

// Kind B (range coder).
bool DavDecodeMbMapRange(DavVideoDecoder& d, DavBitReader& r);
bool DavDecodeMotionRange(DavVideoDecoder& d, DavBitReader& r);
void DavDecodeNotCodedRange(DavVideoDecoder& d, DavBitReader& r, const DavPlaneJob& job, bool intraPicture);
// Fill d.coeffs (zig-zag positions) for one block; false on damaged data.
bool DavDecodeIntraBlockRange(DavVideoDecoder& d, DavRangeDecoder& rd, const DavPlaneJob& job, bool notCoded,
                              int prediction, int* dc);
bool DavDecodeInterBlockRange(DavVideoDecoder& d, DavRangeDecoder& rd, const DavPlaneJob& job);

// Kind A (static codes and the arithmetic coder).
bool DavDecodeMbMapArith(DavVideoDecoder& d, DavBitReader& r);
bool DavDecodeMotionArith(DavVideoDecoder& d, DavBitReader& r);
void DavDecodeNotCodedArith(DavVideoDecoder& d, DavBitReader& r, const DavPlaneJob& job);
bool DavDecodeIntraBlockVlc(DavVideoDecoder& d, DavBitReader& r, bool notCoded, bool hasNeighbour, int prediction,
                            int* dc);
bool DavDecodeIntraBlockRaw(DavVideoDecoder& d, DavBitReader& r, bool notCoded, int* dc);
bool DavDecodeInterBlockVlc(DavVideoDecoder& d, DavBitReader& r);

// Inverse quantisation of one signed level, saturated to -2048..2047 so that 16 x the value fits 16 bits (inline:
// once per coefficient).
inline int DavDequantise(int64_t offset, int64_t step, int level) {
  // 64-bit: step x level passes 32 bits with the wide quantiser and the long escape.
  if (level >= 0) return static_cast<int>(std::min<int64_t>((offset + step * level) >> 16, 2047));
  return -static_cast<int>(std::min<int64_t>((offset - step * level) >> 16, 2048));
}

// Picture and planes.
int DavDecodePicture(DavVideoDecoder& d, const uint8_t* unit, size_t unitSize, uint32_t* bytePos, int kind);
bool DavDecodePlane(DavVideoDecoder& d, DavBitReader& r, int plane);
// The intra-neighbour class of block i (bit 2 left, bit 1 above, bit 0 above-left intra; 0 for a predicted
// block) from the plane's per-block intra bytes.
int DavIntraNeighbourClass(const uint8_t* blockIntra, int i, int bx, int by, int blocksWide);
int DavPredictDc(int cls, int aboveLeft, int left, int above);
void DavResetPictureState(DavVideoDecoder& d);
int DavDecodeFields(DavVideoDecoder& d, const uint8_t* unit, size_t unitSize, uint32_t* bytePos);

// Output stage.
void DavVideoPostProcess(DavVideoDecoder& d, uint8_t* output, uint32_t callFlags);

// The classic 8x8 zig-zag scan.
extern const uint8_t kZigZag[64];

inline int MbWide(const DavVideoDecoder& d) { return d.codedWidth / 16; }
inline int MbHigh(const DavVideoDecoder& d) { return d.gridHeight / 16; }
inline int ChromaRows(const DavVideoDecoder& d, int lumaRows) {
  return (d.config & kChroma422) ? lumaRows : lumaRows / 2;
}

}  // namespace dav
