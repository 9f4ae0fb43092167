// DAV video encoder for tests and benchmarks, written from the bitstream format with its own reconstruction.
#pragma once

#include <cstdint>
#include <vector>

namespace davenc {

struct DavEncoderConfig {
  int width = 176;
  int height = 144;
  bool interlaced = false;
  bool kindA = true;                  // entropy kind A; false: kind B (range coder)
  bool rawIntraDc = false;            // kind A: intra DC values raw, not predicted
  bool leftMvPrediction = false;      // kind A: motion predicted from the left only
  bool chromaRoundUp = true;
  bool chroma422 = false;
  bool separateChromaModels = false;
  bool wideQuantiser = false;
  bool roundingControl = false;
  uint32_t parameterA = 0;
  uint32_t parameterB = 0;
  uint8_t configByte = 0;

  uint32_t ConfigWord() const;
};

struct DavPictureOptions {
  bool intra = false;
  int quantQ88 = 3 * 256;          // 8.8 fixed point; a fraction forces the two-byte form
  bool forceFractionByte = false;  // two-byte form even for whole quantisers
  int intraFactor = -1;            // reconstruction offset factors; -1: absent (128)
  int interFactor = -1;
  bool nineBitDc = false;
  bool noMap = false;              // predicted without a map: every macroblock predicted
  bool kindABlocks = false;        // header bit 14
  bool roundBit = false;           // header bit 2 (with rounding control)
  bool sizeField = false;
  bool longFlags = false;
  bool skipped = false;
  bool sameParity = false;         // header bit 7 (interlaced)
  bool bottomFirst = false;        // header bit 13 (interlaced)
  bool singleField = false;        // interlaced unit with one field
  bool skipSecondField = false;    // interlaced: the second field is a skipped picture
  int searchRange = 7;             // whole pixels either way
};

// Planar picture at the coded size: Y width x height, chroma half width and half (4:2:0) or full height.
struct DavFrame {
  int width = 0;
  int height = 0;
  bool chroma422 = false;
  std::vector<uint8_t> y, u, v;
  void Allocate(int w, int h, bool c422);
};

class DavVideoEncoder {
 public:
  explicit DavVideoEncoder(const DavEncoderConfig& config);
  ~DavVideoEncoder();
  DavVideoEncoder(const DavVideoEncoder&) = delete;
  DavVideoEncoder& operator=(const DavVideoEncoder&) = delete;

  std::vector<uint8_t> CodecData() const;
  // The coded frame size (a frame of both fields for an interlaced stream).
  int CodedWidth() const;
  int CodedFrameHeight() const;

  // Encodes one frame (at the coded frame size) into one unit.
  std::vector<uint8_t> Encode(const DavFrame& source, const DavPictureOptions& options);

  // What the decoder's planar output shows without edge filtering: the frame (fields woven, or a single field's
  // lines doubled), planes Y, U, V.
  DavFrame Reconstruction() const;

 private:
  struct State;
  State* s_;
};

}  // namespace davenc
