// DAZOZ test encoder, frame body: quantisation fitted to the frame's size, side information, positions, signs,
// arithmetic-coded scales and magnitudes, noise levels and joint stereo, mirroring what the decoder rebuilds.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media/dav/dazoz_models.h"
#include "media/dav/dazoz_tables.h"
#include "tools/dazoz_encoder.h"

namespace davenc {

using dav::kDazozBandCount;

namespace {

// Five groups of 512; arrays keep this size even when fewer groups are coded.
constexpr int kCoefficients = 2560;
// Efforts: the quantiser's resolution in transform units, 0.5 * 2^(effort / 4), coarser as the effort grows
// (64 steps, the last zeroing everything); beyond them bands are dropped from the top.
constexpr int kResolutions = 64;
constexpr int kEfforts = kResolutions + kDazozBandCount;

int32_t Saturate16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// The decoder's dequantisation of a signed magnitude.
int32_t Dequantise(int32_t c, int scale, int q) {
  const int64_t product = static_cast<int64_t>(c) * dav::kDazozStepQ15[static_cast<size_t>(scale)];
  return Saturate16(((product << (6 - q)) + 32) >> 6);
}

// Bits a model spends on a symbol, for choosing model sets.
double SymbolBits(const uint16_t* cumulative, int symbol) {
  // The counts descend, hence this order of subtraction. A symbol with a quarter of the total
  // costs 2 bits; one with a zero count costs infinity, so its model set cannot win the comparison
  // in WriteBody.
  const int frequency = cumulative[symbol] - cumulative[symbol + 1];
  return -std::log2(static_cast<double>(frequency) / dav::kDazozTotalFrequency);
}

// The choices for one band of one channel. An empty band sends neither scale, adjustment nor model
// set, so its other fields have no effect on the stream.
struct Band {
  bool nonEmpty = false;
  int q = 0;
  int adjustment = 0;
  int modelSet = 0;
  int scale = 0;
};

}  // namespace

// Working state of one frame. EncodeFrame fills the key flag, sharing, joint weights, group scales
// and targets once; each WriteBody call then replaces the bands and magnitudes, and WriteNoise
// uses those of the last call.
struct DazozEncoder::Frame {
  bool key = false;
  int channels = 1;
  bool shared[5] = {};
  // Level share of channel 0 in each half of a band, from 0 to 14, with 7 meaning equal.
  int joint[kDazozBandCount][2] = {};
  int groupScale[2][5] = {};
  std::vector<double> target[2];      // wanted values in the dequantised domain, per coefficient
  std::vector<int32_t> magnitude[2];  // signed coded magnitudes, 0: not coded
  std::vector<int32_t> value[2];      // what the decoder rebuilds
  Band band[2][kDazozBandCount];
  size_t payloadBits = 0;
  // One entry per coded half group, at most 2 channels * 5 groups * 2 halves, in the order
  // WriteBody counts them.
  int segments[20] = {};
};

namespace {

// Channel 0 carries the data of shared groups, so channel 1 codes only the groups that are not
// shared.
bool Own(const bool* shared, int c, int g) { return c == 0 || !shared[g]; }

}  // namespace

// Quantises with the given effort and writes everything up to the noise levels; false when it does not fit.
bool DazozEncoder::WriteBody(Frame& f, int effort, DazozBitWriter& bits) {
  const int row = dav::DazozBitRateRow(m_config.bitRate);
  // One resolution for every band: the same absolute error everywhere spends the bits where the signal is.
  const double resolution = 0.5 * std::exp2(std::min(effort, kResolutions - 1) / 4.0);
  // Efforts up to 63 drop nothing; effort 65 drops the two highest coded bands.
  const int dropped = std::max(0, effort - (kResolutions - 1));
  int codedBands = 0;
  while (codedBands < kDazozBandCount && dav::kDazozBandGroup[static_cast<size_t>(codedBands)] < m_groups) ++codedBands;
  for (int c = 0; c < f.channels; ++c) {
    f.magnitude[c].assign(kCoefficients, 0);
    for (int b = 0; b < kDazozBandCount; ++b) {
      Band& band = f.band[c][b];
      // Clears what an earlier effort left, so that a band skipped below counts as empty.
      band = Band{};
      const int g = dav::kDazozBandGroup[static_cast<size_t>(b)];
      if (g >= m_groups || !Own(f.shared, c, g) || b >= codedBands - dropped) continue;
      const int start = dav::kDazozBandStart[static_cast<size_t>(b)], end = dav::kDazozBandStart[static_cast<size_t>(b) + 1];
      double peak = 0;
      for (int i = start; i < end; ++i) peak = std::max(peak, std::abs(f.target[c][static_cast<size_t>(i)]));
      // The finest step that still reaches the band's peak, then the fewest levels that reach the resolution.
      band.scale = 0;
      while (band.scale < 31 && dav::kDazozStepQ15[static_cast<size_t>(band.scale) + 1] >= peak) ++band.scale;
      const double step = dav::kDazozStepQ15[static_cast<size_t>(band.scale)];
      // Targets were multiplied by 2^groupScale, so the permitted error grows by the same factor
      // to stay equal across groups in the original units.
      const double wantedResolution = resolution * std::ldexp(1.0, f.groupScale[c][g]);
      int wanted = 0;
      while (wanted < dav::kDazozMaxQ && step / (1 << wanted) > wantedResolution) ++wanted;
      const int base = dav::DazozBaseStep(row, b);
      // The adjustment travels as three bits in two's complement, hence -4 to 3. For example, a
      // step of 1000 and a wanted resolution of 100 ask for 4 halvings (62.5); with a base of 6
      // the adjustment is -2.
      band.adjustment = std::clamp(wanted - base, -4, 3);
      band.q = std::clamp(base + band.adjustment, 0, dav::kDazozMaxQ);
      for (int i = start; i < end; ++i) {
        const double t = f.target[c][static_cast<size_t>(i)];
        // Magnitudes stop at 2^q because the model symbols are m - 1, from 0 to 2^q - 1. With q =
        // 2 and a step of 1000, a target of -740 gives round(2.96) = 3, stored as -3.
        const int m = std::min(1 << band.q, static_cast<int>(std::lround(std::abs(t) * (1 << band.q) / step)));
        f.magnitude[c][static_cast<size_t>(i)] = t < 0 ? -m : m;
        band.nonEmpty = band.nonEmpty || m > 0;
      }
      // With q = 0 a coded magnitude can only be 1, which its position already tells, so no model
      // is chosen or sent.
      if (!band.nonEmpty || band.q == 0) continue;
      double best = 1e300;
      for (int set = 0; set < dav::kDazozModelSets; ++set) {
        const uint16_t* model = dav::DazozMagnitudeModel(set, band.q);
        double cost = 0;
        for (int i = start; i < end; ++i)
          if (const int m = std::abs(f.magnitude[c][static_cast<size_t>(i)])) cost += SymbolBits(model, m - 1);
        if (cost < best) best = cost, band.modelSet = set;
      }
    }
  }
  // Side information.
  bits.Put(f.key ? 1 : 0, 1);
  // The range 320 to 8192 becomes 0 to 492, which fits 9 bits; a rate that is not a multiple of 16
  // would lose its remainder.
  bits.Put(static_cast<uint32_t>(m_config.bitRate / 16 - 20), 9);
  if (f.channels == 2)
    for (int g = 0; g < m_groups; ++g) bits.Put(f.shared[g] ? 1 : 0, 1);
  for (int c = 0; c < f.channels; ++c)
    for (int g = 0; g < m_groups; ++g) {
      if (!Own(f.shared, c, g)) continue;
      bits.Put(0, 2);  // no gain-control records
      // Sent as the distance from the largest scale, so silence, which gets scale 14, is written
      // as 0.
      bits.Put(static_cast<uint32_t>(14 - f.groupScale[c][g]), 4);
    }
  for (int c = 0; c < f.channels; ++c)
    for (int b = 0; b < kDazozBandCount; ++b) {
      const int g = dav::kDazozBandGroup[static_cast<size_t>(b)];
      // An empty band sends a 0 here even if an adjustment was worked out for it, because no
      // adjustment bits follow for empty bands.
      if (g < m_groups && Own(f.shared, c, g)) bits.Put(f.band[c][b].nonEmpty && f.band[c][b].adjustment != 0, 1);
    }
  if (f.channels == 2)
    for (int b = 0; b < kDazozBandCount; ++b) {
      const int g = dav::kDazozBandGroup[static_cast<size_t>(b)];
      if (g < m_groups && f.shared[g]) {
        bits.Put(static_cast<uint32_t>(f.joint[b][0]), 4);
        bits.Put(static_cast<uint32_t>(f.joint[b][1]), 4);
      }
    }
  // Per channel: positions against the last frame's, signs, step adjustments and model sets.
  for (int c = 0; c < f.channels; ++c) {
    // Packs the channel's own groups into one run of positions. If groups 2 to 4 are shared,
    // channel 1 has a range of 1024 rather than 2560.
    std::vector<int> map;
    for (int g = 0; g < m_groups; ++g)
      if (Own(f.shared, c, g))
        for (int k = 0; k < 512; ++k) map.push_back(g * 512 + k);
    const int range = static_cast<int>(map.size());
    std::vector<uint8_t> previous(map.size()), reference(map.size(), 0), nonZero(map.size());
    for (size_t r = 0; r < map.size(); ++r) {
      previous[r] = m_previous[static_cast<size_t>(c)][static_cast<size_t>(map[r])];
      nonZero[r] = f.magnitude[c][static_cast<size_t>(map[r])] != 0;
    }
    if (f.key) {
      // A key frame must not depend on an earlier frame, so it takes the lowest quarter of the
      // range as its reference: 640 of 2560 positions.
      std::fill(reference.begin(), reference.begin() + range / 4, 1);
    } else {
      // Coefficients tend to stay near where they were: a position used last time also marks its
      // two neighbours, clipped at the ends of the range. Before the first frame nothing is
      // marked, and all positions go out as runs.
      for (int i = 0; i < range; ++i)
        if (previous[static_cast<size_t>(i)])
          for (int j = std::max(0, i - 1); j <= std::min(range - 1, i + 1); ++j) reference[static_cast<size_t>(j)] = 1;
    }
    EncodePositions(bits, range, reference.data(), nonZero.data());
    // Signs follow in coefficient order, one for each position just sent; groups the channel does
    // not own are zero and add none.
    for (int32_t m : f.magnitude[c])
      if (m != 0) bits.Put(m < 0 ? 1 : 0, 1);
    for (int b = 0; b < kDazozBandCount; ++b) {
      const Band& band = f.band[c][b];
      if (!band.nonEmpty) continue;
      // The low three bits hold the signed value, so -2 is sent as 6.
      if (band.adjustment != 0) bits.Put(static_cast<uint32_t>(band.adjustment) & 7u, 3);
      if (band.q > 0) bits.Put(static_cast<uint32_t>(band.modelSet), 2);
    }
  }
  // The arithmetic-coded scales and magnitudes of all channels.
  DazozArithEncoder arith(bits);
  // One coder runs through both channels, so its closing bits are paid once. Plain bits cannot be
  // mixed in while it is running, which is why all the fields above are written first.
  for (int c = 0; c < f.channels; ++c) {
    const uint16_t* scaleModel = dav::DazozScaleModel(row);
    for (const Band& band : f.band[c])
      if (band.nonEmpty) arith.Encode(scaleModel, band.scale);
    for (int b = 0; b < kDazozBandCount; ++b) {
      const Band& band = f.band[c][b];
      if (!band.nonEmpty || band.q == 0) continue;
      const uint16_t* model = dav::DazozMagnitudeModel(band.modelSet, band.q);
      for (int i = dav::kDazozBandStart[static_cast<size_t>(b)]; i < dav::kDazozBandStart[static_cast<size_t>(b) + 1]; ++i)
        if (const int m = std::abs(f.magnitude[c][static_cast<size_t>(i)])) arith.Encode(model, m - 1);
    }
  }
  // Must come before the size check, since it also releases the deferred bits.
  arith.Finish();
  // The writer has counted bits beyond its buffer too, so an overlong body shows up here instead
  // of being cut off unnoticed.
  if (bits.Position() > f.payloadBits) return false;
  // The noise segments the bits left can pay for.
  int cost[20], base[20], halves = 0;
  // This order of channel, group and half must match the walk in WriteNoise, which takes the
  // segment counts by a running index.
  for (int c = 0; c < f.channels; ++c)
    for (int g = 0; g < m_groups; ++g)
      if (Own(f.shared, c, g))
        for (int h = 0; h < 2; ++h, ++halves) {
          cost[halves] = f.shared[g] ? 1 : 2;
          base[halves] = dav::kDazozBaseSegments[static_cast<size_t>(g)];
        }
  // The reserve can push the remainder below zero even when the body fits; it then counts as no
  // segments.
  const int left = static_cast<int>(f.payloadBits - bits.Position()) - dav::kDazozSegmentReserve;
  return dav::DazozShareSegments(std::max(0, left) / dav::kDazozSegmentBits, cost, base, halves, f.segments);
}

// Noise levels for the positions the decoder leaves empty, generated as the decoder will; then joint stereo.
void DazozEncoder::WriteNoise(Frame& f, DazozBitWriter& bits) {
  int32_t level = 0;
  for (int c = 0; c < f.channels; ++c) {
    f.value[c].assign(kCoefficients, 0);
    for (int b = 0; b < kDazozBandCount; ++b) {
      const Band& band = f.band[c][b];
      if (!band.nonEmpty) continue;
      for (int i = dav::kDazozBandStart[static_cast<size_t>(b)]; i < dav::kDazozBandStart[static_cast<size_t>(b) + 1]; ++i)
        if (const int32_t m = f.magnitude[c][static_cast<size_t>(i)]) {
          f.value[c][static_cast<size_t>(i)] = Dequantise(m, band.scale, band.q);
          // The loudest rebuilt coefficient of both channels sets the scale of one noise table for
          // the whole frame.
          level = std::max(level, std::abs(f.value[c][static_cast<size_t>(i)]));
        }
    }
  }
  int32_t table[32];
  for (int i = 0; i < 32; ++i) {
    const int32_t v = static_cast<int32_t>((static_cast<int64_t>(level) * dav::kDazozNoiseCurve[static_cast<size_t>(i)]) >> 14);
    // Keeps the table strictly rising even when the curve rounds to equal values. A level of 0
    // gives 0, 1, 2 and so on up to 31.
    table[i] = i == 0 ? v : std::max(v, table[i - 1] + 1);
  }
  int half = 0;
  for (int c = 0; c < f.channels; ++c)
    for (int g = 0; g < m_groups; ++g) {
      if (!Own(f.shared, c, g)) continue;
      for (int h = 0; h < 2; ++h) {
        // Advances before any skip below, so later halves still find their own counts.
        const int segments = f.segments[half++];
        const int offset = g * 512 + h * 256;
        int32_t* values = f.value[c].data() + offset;
        uint8_t marked[256] = {};
        // Noise stays at least three positions away from a rebuilt non-zero value: one at 10
        // blocks 8 to 12. The test uses dequantised values, and the margin does not reach into the
        // neighbouring half.
        for (int i = 0; i < 256; ++i)
          if (values[i] != 0)
            for (int j = std::max(0, i - 2); j <= std::min(255, i + 2); ++j) marked[j] = 1;
        std::vector<int> empty;
        for (int i = 0; i < 256; ++i)
          if (!marked[i]) empty.push_back(i);
        // Nothing is written and the generator does not move for such a half.
        if (empty.empty() || segments == 0) continue;
        const int unmarked = static_cast<int>(empty.size());
        // The first segments take the remainder: 10 empty positions in 3 segments make 4, 3 and 3.
        // With more segments than positions, the surplus ones cover nothing but still send an
        // index.
        const int each = unmarked / segments, extra = unmarked % segments;
        size_t at = 0;
        for (int s = 0; s < segments; ++s) {
          const int count = each + (s < extra ? 1 : 0);
          double sum = 0;
          for (int n = 0; n < count; ++n) sum += std::abs(f.target[c][static_cast<size_t>(offset + empty[at + static_cast<size_t>(n)])]);
          // Somewhat below the mean: random signs add their own error.
          const double want = count > 0 && m_config.noise ? 0.7 * sum / count : 0.0;
          int index = 0;
          // Picks the nearest table entry; a tie keeps the lower index.
          for (int i = 1; i < 32; ++i)
            if (std::abs(table[i] - want) < std::abs(table[index] - want)) index = i;
          bits.Put(static_cast<uint32_t>(index), 5);
          for (int n = 0; n < count; ++n, ++at) {
            // The generator is kept per channel and carries on from frame to frame, key frames
            // included. Its low bit gives the sign and it steps once per filled position, so one
            // extra or missing step would alter all later signs.
            uint16_t& state = m_noiseState[c];
            const bool positive = (state & 1u) != 0;
            state = static_cast<uint16_t>((state >> 1) ^ (positive ? 0x4039u : 0u));
            values[empty[at]] = positive ? table[index] : -table[index];
          }
        }
      }
    }
  // Stereo comes after the noise so that the noise in shared groups is weighted between the
  // channels as well.
  if (f.channels == 2) {
    for (int g = 0; g < m_groups; ++g)
      if (f.shared[g]) std::copy_n(f.value[0].begin() + g * 512, 512, f.value[1].begin() + g * 512);
    for (int b = 0; b < kDazozBandCount; ++b) {
      const int g = dav::kDazozBandGroup[static_cast<size_t>(b)];
      if (g >= m_groups || !f.shared[g]) continue;
      const int start = dav::kDazozBandStart[static_cast<size_t>(b)], size = dav::kDazozBandSizes[static_cast<size_t>(b)];
      for (int i = start; i < start + size; ++i) {
        // The weight is k / 14 in units of 1/16384, and the shift by 13 doubles the result because
        // the shared signal is the mean of both channels. With k = 7 both channels get v; with k =
        // 14 the first gets 2v and the second 0.
        const int64_t k = f.joint[b][i - start < size / 2 ? 0 : 1], weight = (16384 * k + 7) / 14;
        const int64_t v = f.value[0][static_cast<size_t>(i)];
        f.value[0][static_cast<size_t>(i)] = Saturate16((weight * v + 4096) >> 13);
        f.value[1][static_cast<size_t>(i)] = Saturate16(((16384 - weight) * v + 4096) >> 13);
      }
    }
  }
}

// Frames must be passed in stream order, since the analysers, the position history, the noise
// state and the frame index all carry over from one call to the next.
std::vector<uint8_t> DazozEncoder::EncodeFrame(const int16_t* pcm) {
  const int index = m_frameIndex++;
  Frame f;
  // With a spacing of 10 the keys fall on frames 0, 10, 20; without a starting key the first is
  // frame 10.
  f.key = m_config.startWithKey ? index % m_config.keySpacing == 0
                                : index >= m_config.keySpacing && index % m_config.keySpacing == 0;
  f.channels = std::clamp(m_config.channels, 1, 2);
  // The last byte is kept back for the check byte.
  f.payloadBits = static_cast<size_t>(FrameBytes() - 1) * 8;
  std::vector<std::vector<double>> coefficients[2];
  for (int c = 0; c < f.channels; ++c) {
    std::vector<double> samples(static_cast<size_t>(m_frameLength));
    for (int i = 0; i < m_frameLength; ++i) samples[static_cast<size_t>(i)] = pcm[i * m_config.channels + c];
    coefficients[c] = m_analysers[static_cast<size_t>(c)].Frame(samples.data());
  }
  // Starts at 1, so group 0 always stays separate for each channel.
  for (int g = 1; g < m_groups; ++g)
    f.shared[g] = f.channels == 2 && m_config.jointFromGroup >= 1 && g >= m_config.jointFromGroup;
  // Targets: each channel's own groups; a shared group carries the mid signal, its bands' halves the side's
  // weights (k / 14 of the level is the first channel's).
  for (int c = 0; c < f.channels; ++c) {
    f.target[c].assign(kCoefficients, 0.0);
    for (int g = 0; g < m_groups; ++g) {
      if (!Own(f.shared, c, g)) continue;
      std::vector<double> v = coefficients[c][static_cast<size_t>(g)];
      double peak = 0;
      if (f.shared[g]) {
        for (size_t k = 0; k < 512; ++k) {
          v[k] = (coefficients[0][static_cast<size_t>(g)][k] + coefficients[1][static_cast<size_t>(g)][k]) / 2;
          // A weight of 14 hands one channel twice the mid signal, so the doubled value has to fit
          // as well.
          peak = std::max({peak, 2 * std::abs(v[k]), std::abs(coefficients[0][static_cast<size_t>(g)][k]),
                           std::abs(coefficients[1][static_cast<size_t>(g)][k])});
        }
      } else {
        for (double x : v) peak = std::max(peak, std::abs(x));
      }
      // The largest group scale that keeps the dequantised values within 16 bits.
      int scale = 14;
      while (scale > 0 && peak * std::ldexp(1.0, scale) > 32000) --scale;
      f.groupScale[c][g] = scale;
      for (size_t k = 0; k < 512; ++k) f.target[c][static_cast<size_t>(g) * 512 + k] = v[k] * std::ldexp(1.0, scale);
    }
  }
  for (int b = 0; b < kDazozBandCount; ++b) {
    const int g = dav::kDazozBandGroup[static_cast<size_t>(b)];
    if (g >= m_groups || !f.shared[g]) continue;
    const int start = dav::kDazozBandStart[static_cast<size_t>(b)], size = dav::kDazozBandSizes[static_cast<size_t>(b)];
    for (int part = 0; part < 2; ++part) {
      double left = 0, right = 0;
      // For an odd size the second half takes the extra coefficient, the same split WriteNoise
      // uses when it applies the weights.
      for (int i = start + part * (size / 2); i < (part == 0 ? start + size / 2 : start + size); ++i) {
        const size_t k = static_cast<size_t>(i - g * 512);
        left += coefficients[0][static_cast<size_t>(g)][k] * coefficients[0][static_cast<size_t>(g)][k];
        right += coefficients[1][static_cast<size_t>(g)][k] * coefficients[1][static_cast<size_t>(g)][k];
      }
      const double l = std::sqrt(left), r = std::sqrt(right);
      // Amplitudes of 3 and 4 give 14 * 3 / 7 = 6. Two silent halves get the even weight 7, which
      // avoids dividing by zero.
      f.joint[b][part] = l + r > 0 ? static_cast<int>(std::lround(14 * l / (l + r))) : 7;
    }
  }
  // The least effort that fits the frame (the bits grow with less effort, nearly always monotonically).
  int low = 0, high = kEfforts;
  // Halves the interval down to the lowest effort found to fit; low ends at kEfforts if none of
  // the tried ones did.
  while (low < high) {
    const int mid = (low + high) / 2;
    DazozBitWriter trial(static_cast<size_t>(FrameBytes()));
    if (WriteBody(f, mid, trial))
      high = mid;
    else
      low = mid + 1;
  }
  DazozBitWriter bits(static_cast<size_t>(FrameBytes()));
  // The last trial may have used another effort, so the body is written again to bring the bands,
  // magnitudes, segments and bits in line with the chosen one.
  for (int effort = low; !WriteBody(f, effort, bits) && effort < kEfforts; ++effort)
    bits = DazozBitWriter(static_cast<size_t>(FrameBytes()));
  WriteNoise(f, bits);
  for (int c = 0; c < f.channels; ++c) {
    // Records coded positions only. Noise also makes values non-zero, so taking these from f.value
    // would give the next frame a different reference set.
    for (int i = 0; i < kCoefficients; ++i)
      m_previous[static_cast<size_t>(c)][static_cast<size_t>(i)] = f.magnitude[c][static_cast<size_t>(i)] != 0;
    m_reconstruction[static_cast<size_t>(c)] = f.value[c];
  }
  std::vector<uint8_t> frame = bits.Bytes();
  // Comes last because the check byte covers all the bytes before it, noise indexes included.
  SealFrame(frame);
  return frame;
}

}  // namespace davenc
