// DAV video encoder: picture headers, motion search, block coding and both entropy kinds, with a reconstruction
// that follows the format's decoding rules.
#include "tools/dav_video_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "media/dav/dav_code_tables.h"
#include "media/dav/dav_models.h"
#include "tools/dav_encoder_pixels.h"
#include "tools/dav_entropy_encoders.h"

namespace davenc {

using dav::DavCode;

namespace {

// Maps a scan index to a raster position, row * 8 + column: index 2 gives 8, the first coefficient
// of the second row. CodeBlockLevels and Reconstruct both go through it, so levels stay in scan
// order and transform blocks in raster order.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void WriteCode(BitWriter& w, DavCode c) { w.Write(c.code, c.length); }

// Works without sorting: for 5, -2, 3 the inner terms are min(5,-2) = -2 and min(5,3) = 3, and the
// larger, 3, is the median.
int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

struct Neighbours {
  int left, above, aboveLeft;
};
// First row: the left value stands for all three; first column: the value above.
Neighbours Around(const std::vector<uint8_t>& v, int x, int y, int w) {
  // The very first element has no neighbour at all, and i = 0 would read v[-1], so callers must
  // code it separately.
  const int i = y * w + x;
  if (y == 0) return {v[i - 1], v[i - 1], v[i - 1]};
  if (x == 0) return {v[i - w], v[i - w], v[i - w]};
  return {v[i - 1], v[i - w], v[i - w - 1]};
}

// Reverse lookup of dav::MakeEvent, built once on the first call. A result of -1 means the table
// has no such event and the caller has to use the escape form.
int EventIndex(int last, int run, int level) {
  static const std::map<std::tuple<int, int, int>, int> table = [] {
    std::map<std::tuple<int, int, int>, int> m;
    for (int i = 0; i < 102; ++i) {
      const dav::DavEvent e = dav::MakeEvent(i);
      m[{e.last, e.run, e.level}] = i;
    }
    return m;
  }();
  const auto it = table.find({last, run, level});
  return it == table.end() ? -1 : it->second;
}

// Result of quantising one block, kept until the whole plane is done because the not-coded flags
// precede the block data in the stream. For intra blocks the DC lives in dc, levels[0] stays 0 and
// notCoded speaks of the AC levels alone.
struct BlockCode {
  bool intra = false;
  bool notCoded = true;
  // True when an intra block lies to the left, above or above left; it selects the DC difference
  // codes instead of the DC value codes.
  bool hasNeighbour = false;
  int dc = 0, prediction = 0;
  int levels[64] = {};  // by zig-zag index
};

}  // namespace

// Chroma starts at 128, the neutral value, and luma at 0, so a fresh frame is black.
void DavFrame::Allocate(int w, int h, bool c422) {
  width = w;
  height = h;
  chroma422 = c422;
  y.assign(static_cast<size_t>(w) * h, 0);
  const size_t c = static_cast<size_t>(w / 2) * (c422 ? h : h / 2);
  u.assign(c, 128);
  v.assign(c, 128);
}

// Bits 8 to 12 are set when their option is off, bits 13 to 16 when it is on. With every flag
// false and configByte 0 the word is therefore 0x1F00, not 0.
uint32_t DavEncoderConfig::ConfigWord() const {
  uint32_t word = configByte;
  if (!interlaced) word |= 1u << 8;
  if (!rawIntraDc) word |= 1u << 9;
  if (!leftMvPrediction) word |= 1u << 10;
  if (!kindA) word |= 1u << 11;
  if (!chromaRoundUp) word |= 1u << 12;
  if (chroma422) word |= 1u << 13;
  if (separateChromaModels) word |= 1u << 14;
  if (wideQuantiser) word |= 1u << 15;
  if (roundingControl) word |= 1u << 16;
  return word;
}

struct DavVideoEncoder::State {
  DavEncoderConfig cfg;
  // gridRows pads a picture to whole macroblocks. An interlaced height of 720 gives fieldRows 360
  // and gridRows 368; a progressive picture has both equal.
  int width = 0, fieldRows = 0, gridRows = 0;  // fieldRows: coded rows of one picture (a field when interlaced)
  int mbWide = 0, mbHigh = 0;
  // Two frame stores of three planes that swap roles as target and reference. When interlaced, the
  // field coded first fills the first half of a plane and the second field starts at FieldOffset,
  // whatever their parity.
  std::vector<uint8_t> buffers[2][3];
  int current = 0;
  // previousSingle says the last unit held one field, so half of its store is not part of the
  // picture. skippedSecond says the last second field was synthesised rather than coded. Both
  // steer the choice of reference.
  bool previousSingle = false, skippedSecond = false;
  uint32_t lastHeader = 0;
  // Model state runs on from picture to picture and starts afresh at construction and at intra
  // pictures, so pictures have to be coded in stream order.
  uint32_t models[dav::kModelWords] = {};
  // map holds 1 for an intra macroblock and 0 for a predicted one; modes holds 1 for a predicted
  // macroblock with a zero vector. The prev copies serve as coding contexts.
  std::vector<uint8_t> map, prevMap, modes, prevModes;
  // Vectors in half pixels relative to the macroblock's own position. Intra macroblocks must hold
  // 0, since vector prediction reads them as neighbours without checking the map.
  std::vector<int> mvX, mvY;

  // Picture being coded.
  int q88 = 768;
  int64_t step = 0, intraOffset = 0, interOffset = 0;
  int roundDown2 = 0, roundDown4 = 0;
  bool nineBit = false, blockKindA = true, rawDc = false, intra = false;
  // These point into buffers, which keep their size after construction; EncodePicture sets them
  // anew for each picture it codes.
  uint8_t* target[3] = {};
  const uint8_t* reference[3] = {};
  // Gathered by the range coders of a whole unit and resolved in Encode once the unit's bytes are
  // complete.
  std::vector<RangeEncoder::Pending> pending;

  int ChromaRows(int rows) const { return cfg.chroma422 ? rows : rows / 2; }
  int PlaneWidth(int p) const { return p == 0 ? width : width / 2; }
  int PlaneRows(int p) const { return p == 0 ? gridRows : ChromaRows(gridRows); }
  size_t FieldOffset(int p) const { return static_cast<size_t>(PlaneWidth(p)) * PlaneRows(p); }

  void SetupPicture(const DavPictureOptions& o);
  void EncodePicture(BitWriter& w, const uint8_t* const src[3], const DavPictureOptions& o, int kind,
                     uint32_t extraFlags);
  void SearchMotion(const uint8_t* src, const DavPictureOptions& o);
  void EncodeMapArith(BitWriter& w);
  void EncodeMapRange(BitWriter& w);
  void EncodeMotionArith(BitWriter& w);
  void EncodeMotionRange(BitWriter& w);
  void EncodePlane(BitWriter& w, const uint8_t* src, int p);
  void CodeBlockLevels(const double* f, bool intraBlock, int first, BlockCode& b);
  void Reconstruct(const BlockCode& b, const uint8_t* prediction, uint8_t* dst, int stride);
  void WriteRunLevelsVlc(BitWriter& w, const BlockCode& b, int first, bool intraBlock);
  void WriteRunLevelsRange(RangeEncoder& rc, uint32_t* set, const BlockCode& b, int first, bool intraBlock);
  void SynthesiseSecondField();
  // A macroblock has 2x2 luma blocks, one block per chroma plane in 4:2:0 and two stacked ones in
  // 4:2:2. Luma block (5, 3) thus belongs to macroblock (2, 1).
  int MbIndexOfBlock(int p, int bx, int by) const {
    const int mx = p == 0 ? bx / 2 : bx;
    const int my = p == 0 ? by / 2 : (cfg.chroma422 ? by / 2 : by);
    return my * mbWide + mx;
  }
};

DavVideoEncoder::DavVideoEncoder(const DavEncoderConfig& config) : s_(new State) {
  State& s = *s_;
  s.cfg = config;
  s.width = (config.width + 15) / 16 * 16;
  // An interlaced height is rounded to 16 as a frame and then halved, so a field may end on half a
  // macroblock; gridRows rounds that up again.
  s.fieldRows = config.interlaced ? (config.height + 15) / 16 * 8 : (config.height + 15) / 16 * 16;
  s.gridRows = (s.fieldRows + 15) / 16 * 16;
  s.mbWide = s.width / 16;
  s.mbHigh = s.gridRows / 16;
  const int fields = config.interlaced ? 2 : 1;
  // current starts at 0 and is flipped before a frame or first field is coded, so the first one
  // goes into buffer 1 and predicts from buffer 0, which is black.
  for (int b = 0; b < 2; ++b)
    for (int p = 0; p < 3; ++p)
      s.buffers[b][p].assign(s.FieldOffset(p) * fields, p == 0 ? (b == 0 ? 0 : 128) : 128);
  const size_t mbs = static_cast<size_t>(s.mbWide) * s.mbHigh;
  s.map.assign(mbs, 1);
  s.prevMap.assign(mbs, 1);
  s.modes.assign(mbs, 0);
  s.prevModes.assign(mbs, 0);
  s.mvX.assign(mbs, 0);
  s.mvY.assign(mbs, 0);
  dav::DavResetModels(s.models);
}

DavVideoEncoder::~DavVideoEncoder() { delete s_; }

int DavVideoEncoder::CodedWidth() const { return s_->width; }
// Padding rows below fieldRows are left out here, so this can be less than twice gridRows.
int DavVideoEncoder::CodedFrameHeight() const { return s_->cfg.interlaced ? 2 * s_->fieldRows : s_->gridRows; }

// Builds 28 little-endian bytes from the configured size, not the rounded one. Bytes 16 to 23 stay
// zero.
std::vector<uint8_t> DavVideoEncoder::CodecData() const {
  std::vector<uint8_t> d(28, 0);
  auto put = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, static_cast<uint32_t>(s_->cfg.width));
  put(4, static_cast<uint32_t>(s_->cfg.height));
  put(8, s_->cfg.parameterA);
  put(12, s_->cfg.parameterB);
  put(24, s_->cfg.ConfigWord());
  return d;
}

void DavVideoEncoder::State::SetupPicture(const DavPictureOptions& o) {
  int q = o.quantQ88;
  // Without wideQuantiser the value is held at 3.0 or more; step and both offsets follow from the
  // raised value.
  if (!cfg.wideQuantiser) q = std::max(q, 768);
  q88 = q;
  // This is the quantiser step with 16 fraction bits: 768 gives 393216, or 6.0, which matches the
  // 2 * q88 / 256 that CodeBlockLevels divides by.
  step = static_cast<int64_t>(q) * 512;
  // Factors count in 1/256 of a step. A negative factor means none is sent, and 128 then gives
  // half a step, 196608 for a quantiser of 3.0.
  intraOffset = step * (o.intraFactor < 0 ? 128 : o.intraFactor) / 256;
  interOffset = step * (o.interFactor < 0 ? 128 : o.interFactor) / 256;
  // With rounding control exactly one of the two values is 1, and roundBit says which; without it
  // both are 0. The motion search and the final prediction share them.
  if (cfg.roundingControl) {
    roundDown2 = o.roundBit ? 1 : 0;
    roundDown4 = 1 - roundDown2;
  } else {
    roundDown2 = roundDown4 = 0;
  }
  nineBit = o.nineBitDc;
  blockKindA = o.kindABlocks || cfg.kindA;
  // When blockKindA is false, neither kindABlocks nor cfg.kindA is set, so rawDc is false too. The
  // range-coded branch of EncodePlane relies on this, as it needs the DC predictions.
  rawDc = o.kindABlocks || (cfg.kindA && cfg.rawIntraDc);
  intra = o.intra;
}

// Codes one frame, as one picture or as up to two field pictures in the same bit stream. The
// source planes must already have CodedWidth() by CodedFrameHeight() samples, with matching
// chroma, because they are read with the coded stride and row count.
std::vector<uint8_t> DavVideoEncoder::Encode(const DavFrame& source, const DavPictureOptions& o) {
  State& s = *s_;
  BitWriter w;
  s.pending.clear();
  if (!s.cfg.interlaced) {
    const uint8_t* src[3] = {source.y.data(), source.u.data(), source.v.data()};
    s.EncodePicture(w, src, o, 0, 0);
  } else {
    // Split the frame into fields, each padded to the macroblock grid by repeating its last row.
    std::vector<uint8_t> fields[2][3];
    for (int f = 0; f < 2; ++f)
      for (int p = 0; p < 3; ++p) {
        const int pw = s.PlaneWidth(p), rows = p == 0 ? s.fieldRows : s.ChromaRows(s.fieldRows);
        const uint8_t* plane = p == 0 ? source.y.data() : (p == 1 ? source.u.data() : source.v.data());
        fields[f][p].resize(s.FieldOffset(p));
        // Field 0 is the one coded first; with bottomFirst it takes the odd source rows.
        const int parity = o.bottomFirst ? 1 - f : f;
        for (int r = 0; r < s.PlaneRows(p); ++r) {
          // With 360 rows on a grid of 368, rows 360 to 367 repeat field row 359, so the reads
          // stay inside the source.
          const int fr = std::min(r, rows - 1);
          std::memcpy(&fields[f][p][static_cast<size_t>(r) * pw], plane + static_cast<size_t>(2 * fr + parity) * pw, pw);
        }
      }
    const uint32_t common = (o.bottomFirst ? 0x2000u : 0) | (o.sameParity ? 0x80u : 0);
    // Kind 0 is a first field, 1 a second field, and 2 a lone field or the field after one. Kind 2
    // predicts from field 0 of the previous store, because a lone field leaves nothing current in
    // the second half.
    const int kind = o.singleField || s.previousSingle ? 2 : 0;
    const uint8_t* first[3] = {fields[0][0].data(), fields[0][1].data(), fields[0][2].data()};
    s.EncodePicture(w, first, o, kind, common | (o.singleField ? 0x10u : 0));
    if (!o.singleField) {
      DavPictureOptions second = o;
      second.skipped = o.skipSecondField;
      // The size bytes go out with the first field at most, so the second field must not repeat
      // them.
      second.sizeField = false;
      const uint8_t* src[3] = {fields[1][0].data(), fields[1][1].data(), fields[1][2].data()};
      s.EncodePicture(w, src, second, 1, common);
    }
    // Set after coding, since the choice of kind above needs the old value. Reconstruction reads
    // the new one.
    s.previousSingle = o.singleField;
  }
  std::vector<uint8_t> unit = w.Bytes();
  // Has to wait until both fields are written, because the entries apply to the finished bytes of
  // the unit.
  RangeEncoder::ResolvePending(unit, s.pending);
  return unit;
}

// Fills the second half of the current store by averaging neighbouring rows of the first field.
// lastHeader must already hold this unit's flags, since the field order comes from it.
void DavVideoEncoder::State::SynthesiseSecondField() {
  const bool bottom = (lastHeader & 0x2000) != 0;
  for (int p = 0; p < 3; ++p) {
    const int pw = PlaneWidth(p), rows = PlaneRows(p);
    const uint8_t* f = buffers[current][p].data();
    uint8_t* out = buffers[current][p].data() + FieldOffset(p);
    for (int k = 0; k < rows; ++k) {
      // Row k of a second bottom field lies between rows k and k + 1 of the first field; a second
      // top field lies between k - 1 and k. At the picture edge both indices meet and the row is a
      // plain copy. Rows of 10 and 13 average to 12.
      const int ka = bottom ? std::max(k - 1, 0) : k, kb = bottom ? k : std::min(k + 1, rows - 1);
      for (int x = 0; x < pw; ++x) out[k * pw + x] = static_cast<uint8_t>((f[ka * pw + x] + f[kb * pw + x] + 1) >> 1);
    }
  }
}

void DavVideoEncoder::State::EncodePicture(BitWriter& w, const uint8_t* const src[3], const DavPictureOptions& o,
                                           int kind, uint32_t extraFlags) {
  // A skipped picture is its 16 flag bits alone. Models, maps and vectors keep their state, and
  // without a flip of current a skipped frame or first field leaves the last picture in place.
  if (o.skipped) {
    const uint32_t flags = 0x1u | extraFlags;
    w.Write(flags, 16);
    lastHeader = flags;
    if (kind == 1) {
      SynthesiseSecondField();
      skippedSecond = true;
    }
    return;
  }
  SetupPicture(o);
  uint32_t flags = extraFlags;
  if (o.intra) flags |= 0x2;
  if (o.roundBit) flags |= 0x4;
  if (o.nineBitDc) flags |= 0x8;
  if (o.sizeField) flags |= 0x20;
  if (o.intraFactor >= 0) flags |= 0x100;
  if (o.interFactor >= 0) flags |= 0x200;
  if (o.noMap && !o.intra) flags |= 0x400;
  if (o.kindABlocks) flags |= 0x4000;
  if (o.longFlags) flags |= 0x8000;
  w.Write(flags & 0xFFFF, 16);
  // No flag above bit 15 is set in this encoder, so the second word is zero; 0x8000 announces that
  // it follows.
  if (o.longFlags) w.Write(flags >> 16, 16);
  lastHeader = flags;
  const int q = o.quantQ88;
  // A whole quantiser takes one byte. Otherwise the top bit marks a fraction byte: 3.5, or 0x380,
  // is sent as 0x83 0x80 and 3.0 as 0x03. The integer part must stay below 128 to leave that bit
  // free.
  if ((q & 0xFF) || o.forceFractionByte) {
    w.Write(0x80u | static_cast<uint32_t>(q >> 8), 8);
    w.Write(static_cast<uint32_t>(q & 0xFF), 8);
  } else {
    w.Write(static_cast<uint32_t>(q >> 8), 8);
  }
  if (o.intraFactor >= 0) w.Write(static_cast<uint32_t>(o.intraFactor), 8);
  if (o.interFactor >= 0) w.Write(static_cast<uint32_t>(o.interFactor), 8);
  if (o.sizeField) {
    w.Write(static_cast<uint32_t>(width / 16), 8);
    // Sizes are in macroblocks. For interlaced streams this is the height of the frame, not of the
    // field.
    w.Write(static_cast<uint32_t>(cfg.interlaced ? (cfg.height + 15) / 16 : gridRows / 16), 8);
  }

  // A second field joins the first in the same store, so only a frame or first field moves on to
  // the other one.
  if (kind != 1) current ^= 1;
  const int previous = current ^ 1;
  int targetField = kind == 1 ? 1 : 0, refBuffer, refField;
  // Same parity, progressive and kind 2 pictures take the matching field of the previous store.
  // Otherwise a second field predicts from the first field of its own frame, and a first field
  // from the second field of the previous frame.
  if ((flags & 0x80) || !cfg.interlaced || kind == 2) {
    refBuffer = previous;
    refField = targetField;
  } else if (kind == 1) {
    refBuffer = current;
    refField = 0;
  } else {
    refBuffer = previous;
    // A synthesised second field is not used as a reference; the coded field it was made from is
    // taken instead.
    refField = skippedSecond ? 0 : 1;
  }
  // Cleared after the line above has used it, and left alone by second fields.
  if (kind != 1) skippedSecond = false;
  for (int p = 0; p < 3; ++p) {
    target[p] = buffers[current][p].data() + targetField * FieldOffset(p);
    reference[p] = buffers[refBuffer][p].data() + refField * FieldOffset(p);
  }

  const size_t mbs = map.size();
  if (o.intra) {
    // An intra picture writes no map or vectors, so the state is set to what it implies. The next
    // predicted picture then starts from all-intra contexts.
    dav::DavResetModels(models);
    std::fill(map.begin(), map.end(), 1);
    std::fill(prevMap.begin(), prevMap.end(), 1);
    std::fill(modes.begin(), modes.end(), 0);
    std::fill(mvX.begin(), mvX.end(), 0);
    std::fill(mvY.begin(), mvY.end(), 0);
  } else {
    SearchMotion(src[0], o);
    // Without a map every macroblock counts as predicted, and SearchMotion keeps to that when
    // noMap is set.
    if (!o.noMap) {
      if (cfg.kindA) EncodeMapArith(w);
      else EncodeMapRange(w);
    }
    // Must follow the map coding, which still needs the previous picture's map as context.
    prevMap = map;
    if (cfg.kindA) EncodeMotionArith(w);
    else EncodeMotionRange(w);
  }
  (void)mbs;
  for (int p = 0; p < 3; ++p) EncodePlane(w, src[p], p);
  // This tests the stream's kind, not the block kind, so the three closing zero bytes also follow
  // pictures whose blocks use the variable-length codes.
  if (!cfg.kindA) {
    w.AlignToByte();
    for (int i = 0; i < 3; ++i) w.AppendByte(0);
  } else {
    w.AlignToByte();
  }
}

// Picks a vector or intra for each macroblock: a full search over whole pixels, then the eight
// half-pixel positions around the winner. Later steps take map, mvX and mvY as final.
void DavVideoEncoder::State::SearchMotion(const uint8_t* src, const DavPictureOptions& o) {
  const int stride = width;
  // The last half-pixel position at which a 16-pixel block still fits: for a width of 64 it is 96,
  // or pixel 48.
  const int maxX = 2 * width - 32, maxY = 2 * gridRows - 32;
  auto sad = [&](int mbx, int mby, int hx, int hy, int limit) {
    int total = 0;
    uint8_t pred[64];
    for (int b = 0; b < 4; ++b) {
      const int bx = (b & 1) * 8, by = (b >> 1) * 8;
      PredictBlock(reference[0], stride, hx + 2 * bx, hy + 2 * by, roundDown2, roundDown4, pred);
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
          total += std::abs(src[(mby * 16 + by + j) * stride + mbx * 16 + bx + i] - pred[j * 8 + i]);
      // Stopping early returns a partial sum, which is enough because callers only ask whether the
      // result is below the limit they passed.
      if (total >= limit) return total;
    }
    return total;
  };
  for (int mby = 0; mby < mbHigh; ++mby) {
    for (int mbx = 0; mbx < mbWide; ++mbx) {
      const int i = mby * mbWide + mbx;
      const int baseX = 32 * mbx, baseY = 32 * mby;
      int bestX = baseX, bestY = baseY;
      int best = sad(mbx, mby, baseX, baseY, 1 << 30);
      const int r = o.searchRange;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int x = baseX + 2 * dx, y = baseY + 2 * dy;
          if (x < 0 || y < 0 || x > maxX || y > maxY) continue;
          const int c = sad(mbx, mby, x, y, best);
          // Strictly less, so ties keep the earlier candidate. The zero vector is measured first
          // and wins all its ties.
          if (c < best) {
            best = c;
            bestX = x;
            bestY = y;
          }
        }
      // The centre is copied because bestX and bestY change while its neighbours are tried.
      const int cx = bestX, cy = bestY;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = cx + dx, y = cy + dy;
          if ((!dx && !dy) || x < 0 || y < 0 || x > maxX || y > maxY) continue;
          const int c = sad(mbx, mby, x, y, best);
          if (c < best) {
            best = c;
            bestX = x;
            bestY = y;
          }
        }
      // Intra when the best prediction is much worse than the block's own spread around its mean.
      int sum = 0;
      for (int j = 0; j < 16; ++j)
        for (int k = 0; k < 16; ++k) sum += src[(mby * 16 + j) * stride + mbx * 16 + k];
      const int mean = (sum + 128) / 256;
      int spread = 0;
      for (int j = 0; j < 16; ++j)
        for (int k = 0; k < 16; ++k) spread += std::abs(src[(mby * 16 + j) * stride + mbx * 16 + k] - mean);
      // The margin of 512 favours prediction: with a spread of 2400 the match must cost more than
      // 2912 before intra is chosen.
      const bool intraMb = !o.noMap && best > spread + 512;
      map[i] = intraMb ? 1 : 0;
      mvX[i] = intraMb ? 0 : bestX - baseX;
      mvY[i] = intraMb ? 0 : bestY - baseY;
    }
  }
}

void DavVideoEncoder::State::EncodeMapRange(BitWriter& w) {
  RangeEncoder rc;
  rc.Start(w);
  for (int y = 0; y < mbHigh; ++y)
    for (int x = 0; x < mbWide; ++x) {
      const int i = y * mbWide + x;
      if (i == 0) {
        rc.EvenBit(map[i]);
        continue;
      }
      const Neighbours n = Around(map, x, y, mbWide);
      // Four flags select one of 16 models: above 1, above left 0, left 1 and previous 1 give 1 +
      // 4 + 8 = 13.
      rc.Bit(models[dav::kMapModels + n.above + 2 * n.aboveLeft + 4 * n.left + 8 * prevMap[i]], map[i]);
    }
  rc.Finish(pending);
}

void DavVideoEncoder::State::EncodeMapArith(BitWriter& w) {
  static constexpr uint32_t kP[4] = {39, 1178, 3514, 5475};
  ArithEncoder ac;
  ac.Start(w);
  for (int y = 0; y < mbHigh; ++y)
    for (int x = 0; x < mbWide; ++x) {
      const int i = y * mbWide + x;
      if (i == 0) {
        ac.EvenBit(map[i]);
        continue;
      }
      const Neighbours n = Around(map, x, y, mbWide);
      const int l = n.left, a = n.above, al = n.aboveLeft, p = prevMap[i];
      const int ones = l + a + al + p;
      int cls;
      // Contexts made mostly of ones reuse the probability of a context made mostly of zeros by
      // coding the complement. With left, above and above left 1 and previous 0, class 2 is
      // inverted and a flag of 1 is coded as 0. The tests below depend on their order.
      bool invert = false;
      if (ones == 0) cls = 0;
      else if (ones == 1) cls = (p || al) ? 1 : 2;
      else if (ones == 4 || (ones == 3 && p == 0)) { cls = 2; invert = true; }
      else if (ones == 2 && al == 1) cls = 3;
      else if (l == 1 && a == 1 && al == 0) { cls = 3; invert = true; }
      else cls = 4;
      const int b = invert ? !map[i] : map[i];
      if (cls == 4) ac.EvenBit(b);
      else ac.Decide(kP[cls], b);
    }
  ac.Finish();
}

// Codes zero-vector flags for the predicted macroblocks first, then the vectors of those whose
// flag is 0, as variable-length codes after the arithmetic-coded part.
void DavVideoEncoder::State::EncodeMotionArith(BitWriter& w) {
  static constexpr uint32_t kP[4] = {961, 3078, 4980, 6488};
  // The old flags must be saved before the next line overwrites them, since they are the temporal
  // context below.
  prevModes = modes;
  for (size_t i = 0; i < map.size(); ++i) modes[i] = map[i] ? 0 : (mvX[i] == 0 && mvY[i] == 0);
  ArithEncoder ac;
  ac.Start(w);
  for (int y = 0; y < mbHigh; ++y)
    for (int x = 0; x < mbWide; ++x) {
      const int i = y * mbWide + x;
      // Intra macroblocks send no flag but still count as 0 when a neighbour looks at them.
      if (map[i]) continue;
      if (i == 0) {
        ac.EvenBit(modes[i]);
        continue;
      }
      const Neighbours n = Around(modes, x, y, mbWide);
      const int l = n.left, a = n.above, al = n.aboveLeft, p = prevModes[i];
      int cls;
      if (l == al && al == a && a == p) cls = 0;
      else if ((p == 1 && l == 1) || (p == 0 && l == 0 && a == 0)) cls = 1;
      else if ((al == p && p == a) || (p == 1 && l == 0 && al == 0 && a == 1) || (p == 0 && l == 0)) cls = 2;
      else cls = 3;
      // The coded bit is 0 when the guess is right. Classes 0 to 2 guess the previous picture's
      // flag; class 3 takes above left if that flag was 1, and above if it was 0.
      const int b = modes[i] ^ (cls < 3 ? p : (p ? al : a));
      ac.Decide(kP[cls], b);
    }
  ac.Finish();
  for (int y = 0; y < mbHigh; ++y)
    for (int x = 0; x < mbWide; ++x) {
      const int i = y * mbWide + x;
      if (map[i] || modes[i]) continue;
      for (std::vector<int>* comp : {&mvX, &mvY}) {
        const std::vector<int>& mv = *comp;
        // In the first column the vector above stands in for the missing left one.
        const int left = x == 0 ? (y == 0 ? 0 : mv[i - mbWide]) : mv[i - 1];
        int prediction;
        if (y == 0) prediction = x == 0 ? 0 : mv[i - 1];
        else if (cfg.leftMvPrediction) prediction = left;
        else prediction = Median(left, mv[i - mbWide], x == mbWide - 1 ? 0 : mv[i - mbWide + 1]);
        const int diff = mv[i] - prediction;
        // Differences of -31 to 32 map to indices 1 to 64. The one that lands on the escape's own
        // index has to be escaped as well.
        if (diff >= -31 && diff <= 32 && diff + 32 != dav::kMotionEscape) {
          WriteCode(w, dav::kMotionCodes[diff + 32]);
        } else {
          WriteCode(w, dav::kMotionCodes[dav::kMotionEscape]);
          // The escape carries the vector itself, not the difference, in 10-bit two's complement:
          // -40 becomes 0x3D8.
          w.Write(static_cast<uint32_t>(mv[i]) & 0x3FF, 10);
        }
      }
    }
}

// Codes the horizontal components of the whole picture, then the vertical ones. Each pass has its
// own range coder for classes and signs, followed by the low bits in plain form.
void DavVideoEncoder::State::EncodeMotionRange(BitWriter& w) {
  uint32_t* m = models + dav::kMotionModels;
  for (std::vector<int>* comp : {&mvX, &mvY}) {
    const std::vector<int>& mv = *comp;
    // A class of -1 marks an intra macroblock, which has no vector in the stream.
    std::vector<int> value(map.size(), 0), cls(map.size(), -1);
    for (int y = 0; y < mbHigh; ++y)
      for (int x = 0; x < mbWide; ++x) {
        const int i = y * mbWide + x;
        if (map[i]) continue;
        int prediction;
        if (y == 0) {
          prediction = x == 0 ? 0 : mv[i - 1];
        } else {
          const int left = x == 0 ? mv[i - mbWide] : mv[i - 1];
          prediction = Median(left, mv[i - mbWide], x == mbWide - 1 ? 0 : mv[i - mbWide + 1]);
        }
        value[i] = mv[i] - prediction;
        const int mag = std::abs(value[i]);
        // Classes 1 and 2 are the magnitudes themselves; class c >= 3 holds 2^(c-2) + 1 .. 2^(c-1).
        int c = mag;
        // A magnitude of 7 ends with log 2 and class 4, which covers 5 to 8; the remainder sent
        // later is 7 - 4 - 1 = 2 in 2 bits.
        if (mag >= 3) {
          int log = 0;
          while ((mag - 1) >> (log + 1)) ++log;
          c = 2 + log;
        }
        cls[i] = c;
      }
    RangeEncoder rc;
    rc.Start(w);
    for (int y = 0; y < mbHigh; ++y) {
      int prev = 0;
      for (int x = 0; x < mbWide; ++x) {
        const int i = y * mbWide + x;
        if (map[i]) {
          prev = 0;
          continue;
        }
        // An intra macroblock above counts as class 3, whereas one to the left counts as 0.
        const int up = y == 0 ? 0 : (cls[i - mbWide] < 0 ? 3 : cls[i - mbWide]);
        const int sum = prev + up;
        // Sum 0 uses model 0, sums 1 to 3 use model 2 and larger sums model 1. The order of the
        // indices is not the order of the sums.
        const int j = sum <= 0 ? 0 : (sum < 4 ? 2 : 1);
        const int c = cls[i];
        rc.Bit(m[j], c == 0);
        if (c > 0) {
          // The class is sent as zeros closed by a one. After four zeros the count goes on with
          // the next model, so class 6 is 0000 and then 01.
          if (c <= 4) {
            for (int z = 0; z < c - 1; ++z) rc.Bit(m[3], 0);
            rc.Bit(m[3], 1);
          } else {
            for (int z = 0; z < 4; ++z) rc.Bit(m[3], 0);
            for (int z = 0; z < c - 5; ++z) rc.Bit(m[4], 0);
            rc.Bit(m[4], 1);
          }
          rc.Bit(m[5], value[i] < 0);
        }
        prev = c;
      }
    }
    rc.Finish(pending);
    // Remainders follow the finished range coder in macroblock order. Classes below 3 are exact
    // and have none.
    for (size_t i = 0; i < map.size(); ++i) {
      if (map[i] || cls[i] < 3) continue;
      const int c = cls[i];
      w.Write(static_cast<uint32_t>(std::abs(value[i]) - (1 << (c - 2)) - 1), c - 2);
    }
    w.AlignToByte();
  }
}

// Quantises by trial: for each coefficient it compares zero and up to two levels by the error that
// Dequantise leaves, so the choice allows for the offset as well as the step.
void DavVideoEncoder::State::CodeBlockLevels(const double* f, bool intraBlock, int first, BlockCode& b) {
  const int64_t offset = intraBlock ? intraOffset : interOffset;
  // The limits keep levels writable: the plain escape holds 127, and the extended one has room for
  // 20000.
  const int maxLevel = !blockKindA ? 2047 : (cfg.wideQuantiser ? 20000 : 127);
  b.notCoded = true;
  for (int k = first; k < 64; ++k) {
    const double c = f[kZigZag[k]];
    const double a = std::abs(c);
    const double qstep = 2.0 * q88 / 256.0;
    // The lower bound of 1 lets small coefficients try level 1 as well. With a step of 6, a
    // coefficient of 13 tries levels 2 and 3 against zero.
    int l0 = std::clamp(static_cast<int>(a / qstep), 1, maxLevel);
    int best = 0;
    double bestErr = a * (intraBlock ? 1.0 : 0.75);  // a small bias towards zero for residuals
    for (int l = l0; l <= std::min(l0 + 1, maxLevel); ++l) {
      const double err = std::abs(a - Dequantise(offset, step, l));
      if (err < bestErr) {
        bestErr = err;
        best = l;
      }
    }
    b.levels[k] = c < 0 ? -best : best;
    if (best) b.notCoded = false;
  }
}

// Rebuilds a block from its levels into the target store, which later pictures predict from, so
// the arithmetic has to match the decoder's exactly.
void DavVideoEncoder::State::Reconstruct(const BlockCode& b, const uint8_t* prediction, uint8_t* dst, int stride) {
  alignas(16) int16_t block[64] = {};
  if (b.intra) {
    // The DC term is in units of 1/128 pixel level, and nine-bit DC counts half levels. A nine-bit
    // 255 gives 16320, which the flat case below rounds to 128.
    block[0] = static_cast<int16_t>(static_cast<uint16_t>(b.dc * (nineBit ? 64 : 128)));
    if (b.notCoded) {
      const uint8_t v = static_cast<uint8_t>(std::clamp((block[0] + 64) >> 7, 0, 255));
      for (int j = 0; j < 8; ++j) std::memset(dst + j * stride, v, 8);
      return;
    }
  }
  if (!b.notCoded) {
    const int64_t offset = b.intra ? intraOffset : interOffset;
    for (int k = b.intra ? 1 : 0; k < 64; ++k)
      if (b.levels[k]) block[kZigZag[k]] = static_cast<int16_t>(Dequantise(offset, step, b.levels[k]) * 16);
    InverseDct(block);
  }
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      // Intra blocks pass a null prediction, so it must not be read for them.
      const int base = b.intra ? 0 : prediction[j * 8 + i];
      const int residual = b.intra || !b.notCoded ? block[j * 8 + i] : 0;
      dst[j * stride + i] = static_cast<uint8_t>(std::clamp(base + residual, 0, 255));
    }
}

void DavVideoEncoder::State::WriteRunLevelsVlc(BitWriter& w, const BlockCode& b, int first, bool intraBlock) {
  const DavCode* codes = intraBlock ? dav::kIntraAcCodes : dav::kInterCodes;
  // The last nonzero level has to be known beforehand, as its event carries the last flag. The
  // caller makes sure there is at least one.
  int lastIndex = -1;
  for (int k = first; k < 64; ++k)
    if (b.levels[k]) lastIndex = k;
  int run = 0;
  for (int k = first; k <= lastIndex; ++k) {
    const int level = b.levels[k];
    if (!level) {
      ++run;
      continue;
    }
    const int last = k == lastIndex;
    const int event = std::abs(level) <= 12 ? EventIndex(last, run, std::abs(level)) : -1;
    if (event >= 0) {
      WriteCode(w, codes[event]);
      w.Write(level < 0 ? 1 : 0, 1);
    } else {
      WriteCode(w, codes[dav::kEscapeEvent]);
      const int clipped = std::clamp(level, -127, 127);
      // Eight bits cover -127 to 127 without zero: -127 is 0, -1 is 126, 1 is 127 and 127 is 253.
      w.Write(static_cast<uint32_t>(clipped < 0 ? clipped + 127 : clipped + 126), 8);
      w.Write(static_cast<uint32_t>(run), 6);
      w.Write(static_cast<uint32_t>(last), 1);
      if (cfg.wideQuantiser && std::abs(clipped) == 127) {
        // With the wide quantiser a magnitude of 127 announces an extension, even for exactly 127.
        // Level 300 leaves 173, so u is 7 and 173 - 127 = 46 follows in 7 bits. The limit of 20000
        // needs u = 14, which fits the 4 bits.
        const int extra = std::abs(level) - 127;
        int u = 0;
        while ((1 << (u + 1)) - 1 <= extra) ++u;
        w.Write(static_cast<uint32_t>(u), 4);
        w.Write(static_cast<uint32_t>(extra - ((1 << u) - 1)), u);
      }
    }
    run = 0;
  }
}

void DavVideoEncoder::State::WriteRunLevelsRange(RangeEncoder& rc, uint32_t* set, const BlockCode& b, int first,
                                                 bool intraBlock) {
  int count = 0;
  for (int k = first; k < 64; ++k) count += b.levels[k] != 0;
  // The count is sent less one, so a block without levels cannot be expressed; the caller leaves
  // such blocks out. Knowing the count makes a last flag needless.
  const int n = count - 1;
  rc.Unary(set + (intraBlock ? dav::kIntraCount : dav::kInterCount), n);
  const int runBase = intraBlock ? dav::kIntraRun : dav::kInterRun;
  const int runCap = intraBlock ? dav::kIntraRunCap : dav::kInterRunCap;
  const int levelBase = intraBlock ? dav::kIntraLevel : dav::kInterLevel;
  const int levelCap = intraBlock ? dav::kIntraLevelCap : dav::kInterLevelCap;
  int run = 0, k = 0;
  for (int index = first; index < 64; ++index) {
    const int level = b.levels[index];
    if (!level) {
      ++run;
      continue;
    }
    // Models depend on how many levels are still to come. Levels 3, 0, 0, -1 send n = 1, then run
    // 0, plus, 2 with one remaining, and run 2, minus, 0 with none remaining.
    const int remaining = n - k;
    rc.Unary(set + runBase + 5 * std::min(remaining, runCap), run);
    rc.EvenBit(level < 0);
    rc.Unary(set + levelBase + 5 * std::min(remaining, levelCap), std::abs(level) - 1);
    run = 0;
    ++k;
  }
}

// Works in two passes: quantise and reconstruct every block, then write the not-coded flags of the
// whole plane followed by the block data.
void DavVideoEncoder::State::EncodePlane(BitWriter& w, const uint8_t* src, int p) {
  const int pw = PlaneWidth(p), rows = PlaneRows(p);
  const int bw = pw / 8, bh = rows / 8;
  const bool c422 = cfg.chroma422;
  std::vector<BlockCode> blocks(static_cast<size_t>(bw) * bh);
  std::vector<uint8_t> intraBlock(blocks.size());
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) intraBlock[by * bw + bx] = map[MbIndexOfBlock(p, bx, by)];

  std::vector<int> dcAbove(bw, 0), dcCurrent(bw, 0);
  for (int by = 0; by < bh; ++by) {
    // The rows are swapped without clearing, so entries of predicted blocks are stale. The class
    // below makes sure that a prediction comes from intra neighbours alone.
    std::swap(dcAbove, dcCurrent);
    for (int bx = 0; bx < bw; ++bx) {
      BlockCode& b = blocks[by * bw + bx];
      const int mb = MbIndexOfBlock(p, bx, by);
      uint8_t* dst = target[p] + (by * 8) * pw + bx * 8;
      int pixels[64];
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) pixels[j * 8 + i] = src[(by * 8 + j) * pw + bx * 8 + i];
      double f[64];
      if (map[mb]) {
        b.intra = true;
        int sum = 0;
        for (int v : pixels) sum += v;
        // Eight-bit DC is the rounded mean and nine-bit DC twice that: a sum of 8200 gives 128 or
        // 256.
        b.dc = nineBit ? std::clamp((sum + 16) / 32, 0, 511) : std::clamp((sum + 32) / 64, 0, 255);
        if (!rawDc) {
          const bool left = bx > 0 && map[MbIndexOfBlock(p, bx - 1, by)];
          const bool above = by > 0 && map[MbIndexOfBlock(p, bx, by - 1)];
          const bool aboveLeft = bx > 0 && by > 0 && map[MbIndexOfBlock(p, bx - 1, by - 1)];
          // Each bit tells whether that neighbour is intra. With all three, the choice follows the
          // smaller change: for above left 100, left 102 and above 140, |100 - 102| is less than
          // |100 - 140|, so above is taken.
          const int cls = (left ? 4 : 0) | (above ? 2 : 0) | (aboveLeft ? 1 : 0);
          const int al = bx > 0 ? dcAbove[bx - 1] : 0, l = bx > 0 ? dcCurrent[bx - 1] : 0, t = dcAbove[bx];
          int prediction = 128;
          if (cls == 1) prediction = al;
          else if (cls == 2 || cls == 3) prediction = t;
          else if (cls >= 4 && cls <= 6) prediction = l;
          else if (cls == 7) prediction = std::abs(al - l) < std::abs(al - t) ? t : l;
          b.prediction = prediction;
          b.hasNeighbour = cls != 0;
          dcCurrent[bx] = b.dc;
        }
        // The AC coefficients are those of the block less its reconstructed DC level.
        ForwardDct(pixels, f);
        CodeBlockLevels(f, true, 1, b);
        Reconstruct(b, nullptr, dst, pw);
      } else {
        // Turns the relative vector into an absolute half-pixel position; SearchMotion has kept it
        // inside the picture.
        const int px = mvX[mb] + 32 * (mb % mbWide), py = mvY[mb] + 32 * (mb / mbWide);
        int x, y;
        auto chroma = [&](int v) {
          // Halving a luma position drops a fraction that the stream's rounding mode settles.
          // Position 5 becomes 3 either way, while 6 becomes 3 normally and 4 with chromaRoundUp.
          const int m = v & 3;
          return v / 2 + ((!cfg.chromaRoundUp && m == 1) || (cfg.chromaRoundUp && m != 0) ? 1 : 0);
        };
        if (p == 0) {
          x = px + (bx & 1) * 16;
          y = py + (by & 1) * 16;
        } else {
          x = chroma(px);
          // 4:2:2 chroma has full vertical resolution, so the luma row applies unchanged and the
          // second block lies 16 half pixels lower.
          y = c422 ? py + (by & 1) * 16 : chroma(py);
        }
        uint8_t prediction[64];
        PredictBlock(reference[p], pw, x, y, roundDown2, roundDown4, prediction);
        int residual[64];
        for (int k = 0; k < 64; ++k) residual[k] = pixels[k] - prediction[k];
        ForwardDct(residual, f);
        CodeBlockLevels(f, false, 0, b);
        Reconstruct(b, prediction, dst, pw);
      }
    }
  }

  // Not-coded flags in the stream's kind.
  const int set = p == 0 || !cfg.separateChromaModels ? 0 : p;
  uint32_t* models_ = models + dav::kModelSetBase + set * dav::kModelSetWords;
  std::vector<uint8_t> nc(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) nc[i] = blocks[i].notCoded;
  if (cfg.kindA) {
    static constexpr uint32_t kIntraFirst[2] = {1545, 11295}, kPredFirst[2] = {3796, 502};
    static constexpr uint32_t kIntraLater[3] = {1545, 11295, 8192}, kPredLater[4] = {502, 3796, 6214, 3796};
    ArithEncoder ac;
    ac.Start(w);
    for (int x = 0; x < bw; ++x) {
      if (x == 0) {
        ac.Uniform(nc[0], 2);
        continue;
      }
      const int prev = nc[x - 1];
      // In the first row the coded bit says whether the flag differs from its left neighbour.
      ac.Decide(intraBlock[x] ? kIntraFirst[prev] : kPredFirst[prev], nc[x] ^ prev);
    }
    for (int y = 1; y < bh; ++y) {
      // At the start of a row the block above stands in for both missing neighbours.
      int left = nc[(y - 1) * bw], aboveLeft = left;
      for (int x = 0; x < bw; ++x) {
        const int i = y * bw + x;
        const int above = nc[i - bw];
        if (intraBlock[i]) {
          // Index 0 is for no flag set, 1 for above left set and 2 for the rest. The guess for an
          // intra block is left AND above.
          const int k = left + above + aboveLeft == 0 ? 0 : 2 - aboveLeft;
          ac.Decide(kIntraLater[k], nc[i] ^ (left & above));
        } else {
          const int zeros = (left == 0) + (above == 0) + (aboveLeft == 0);
          // Predicted blocks guess left OR above instead: with left 1, above 0 and above left 1
          // one zero selects index 1, and a flag of 1 is coded as 0.
          ac.Decide(kPredLater[zeros], nc[i] ^ (left | above));
        }
        aboveLeft = above;
        left = nc[i];
      }
    }
    ac.Finish();
    w.AlignToByte();
  } else {
    RangeEncoder rc;
    rc.Start(w);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        const int i = y * bw + x;
        if (i == 0) {
          rc.EvenBit(nc[0]);
          continue;
        }
        const Neighbours n = Around(nc, x, y, bw);
        // Intra blocks use different models in an intra picture than in a predicted one.
        const int group = intra ? dav::kNotCodedIntraPicture
                                : (intraBlock[i] ? dav::kNotCodedIntraMb : dav::kNotCodedPredictedMb);
        rc.Bit(models_[group + n.above + 2 * n.aboveLeft + 4 * n.left], nc[i]);
      }
    rc.Finish(pending);
  }

  // The blocks in the picture's block kind.
  if (blockKindA) {
    for (const BlockCode& b : blocks) {
      if (b.intra) {
        if (rawDc) {
          w.Write(static_cast<uint32_t>(b.dc), nineBit ? 9 : 8);
        } else if (!b.hasNeighbour) {
          // The tables cover eight-bit values; nine-bit DC sends its lowest bit separately
          // afterwards.
          const int v = nineBit ? b.dc >> 1 : b.dc;
          if (v >= dav::kDcValueOwnMin && v <= dav::kDcValueOwnMax) {
            WriteCode(w, dav::kDcValueCodes[v]);
          } else {
            w.Write(0, dav::kDcValueEscapeLength);
            w.Write(static_cast<uint32_t>(v), 8);
          }
          if (nineBit) w.Write(static_cast<uint32_t>(b.dc & 1), 1);
        } else {
          // The bias keeps t from going negative. For nine-bit DC 300 against a prediction of 290,
          // t is 521, s is 260, diff is 5 and the low bit sent afterwards is 1.
          const int t = nineBit ? b.dc - b.prediction + 511 : b.dc - b.prediction + 255;
          const int s = nineBit ? t >> 1 : t;
          const int diff = s - 255;
          if (diff >= dav::kDcDiffOwnMin && diff <= dav::kDcDiffOwnMax) {
            WriteCode(w, dav::kDcDiffCodes[s]);
          } else {
            w.Write(0, dav::kDcDiffEscapeLength);
            w.Write(static_cast<uint32_t>(s), 9);
          }
          if (nineBit) w.Write(static_cast<uint32_t>(t & 1), 1);
        }
        if (!b.notCoded) WriteRunLevelsVlc(w, b, 1, true);
      } else if (!b.notCoded) {
        WriteRunLevelsVlc(w, b, 0, false);
      }
    }
    w.AlignToByte();
  } else {
    RangeEncoder rc;
    rc.Start(w);
    for (const BlockCode& b : blocks) {
      if (b.intra) {
        const int diff = b.dc - b.prediction;
        const int mag = std::abs(diff);
        // n is the largest class with 2^n - 1 no greater than the magnitude. A difference of -5
        // gives n = 2, remainder 2 and sign bit 4, so 6 is sent in 3 bits. A difference of 0 sends
        // the class alone.
        int n = 0;
        while ((1 << (n + 1)) - 1 <= mag) ++n;
        rc.Unary(models_ + dav::kDcClass, n);
        if (n > 0) {
          const uint32_t v = static_cast<uint32_t>(mag - ((1 << n) - 1)) | (diff < 0 ? 1u << n : 0);
          rc.EvenBits(v, n + 1);
        }
        if (!b.notCoded) WriteRunLevelsRange(rc, models_, b, 1, true);
      } else if (!b.notCoded) {
        WriteRunLevelsRange(rc, models_, b, 0, false);
      }
    }
    rc.Finish(pending);
  }
}

// Returns a copy of the current store as a full frame, with fields interleaved and their padding
// rows dropped. It reflects the last call to Encode.
DavFrame DavVideoEncoder::Reconstruction() const {
  const State& s = *s_;
  DavFrame out;
  out.Allocate(s.width, CodedFrameHeight(), s.cfg.chroma422);
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t>& plane = p == 0 ? out.y : (p == 1 ? out.u : out.v);
    const std::vector<uint8_t>& buffer = s.buffers[s.current][p];
    const int pw = s.PlaneWidth(p);
    if (!s.cfg.interlaced) {
      std::memcpy(plane.data(), buffer.data(), plane.size());
      continue;
    }
    const int rows = p == 0 ? s.fieldRows : s.ChromaRows(s.fieldRows);
    const bool bottom = (s.lastHeader & 0x2000) != 0;
    const uint8_t* f1 = buffer.data();
    const uint8_t* f2 = buffer.data() + s.FieldOffset(p);
    if (s.previousSingle) {
      // A single field: its rows doubled, every second row the mean of its neighbours.
      for (int k = 0; k < rows; ++k) {
        std::memcpy(&plane[static_cast<size_t>(2 * k) * pw], f1 + k * pw, pw);
        std::memcpy(&plane[static_cast<size_t>(2 * k + 1) * pw], f1 + k * pw, pw);
      }
      // Starting at row 3 for a bottom field leaves row 1 a plain copy; otherwise the last row
      // stays one. With 4 field rows the bottom case ends at row 7, where the row below is clamped
      // to 7 itself.
      for (int row = bottom ? 3 : 1, n = 0; n < rows - 1; row += 2, ++n) {
        const int below = std::min(row + 1, 2 * rows - 1);
        for (int x = 0; x < pw; ++x)
          plane[row * pw + x] =
              static_cast<uint8_t>((plane[(row - 1) * pw + x] + plane[below * pw + x] + 1) >> 1);
      }
      continue;
    }
    // The store keeps fields in coding order, so a bottom field coded first has to move to the odd
    // rows.
    if (bottom) std::swap(f1, f2);
    for (int k = 0; k < rows; ++k) {
      std::memcpy(&plane[static_cast<size_t>(2 * k) * pw], f1 + k * pw, pw);
      std::memcpy(&plane[static_cast<size_t>(2 * k + 1) * pw], f2 + k * pw, pw);
    }
  }
  return out;
}

}  // namespace davenc
