// The DAZOZ frame body: side information, positions, magnitudes and signs, dequantisation with noise and stereo,
// then the three synthesis stages into interleaved PCM.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/dav/dazoz_arith.h"
#include "media/dav/dazoz_dequant.h"
#include "media/dav/dazoz_models.h"
#include "media/dav/dazoz_positions.h"
#include "media/dav/dazoz_synthesis.h"

namespace dav {

namespace {

// Rebuilds one frame's spectrum from the bitstream and turns it into interleaved 16-bit PCM. The
// reads follow one fixed order: side information, each channel's positions, signs and steps as
// plain bits, one arithmetic-coded run over the channels in turn, then noise indexes from the bits
// left over. Groups marked as shared are coded once, in the first channel, then copied to the
// second and weighted. Core mixes scratch data with history that the next frame needs, the
// previous positions and the synthesis state, so a failed frame leaves it partly updated until
// DazozResetCore clears it.
struct Channel {
  int32_t coefficients[kDazozCoefficients];
  uint8_t nonZero[kDazozCoefficients];   // this frame's coded positions, in coefficient order
  uint8_t previous[kDazozCoefficients];  // the last decoded frame's, in coefficient order
  uint8_t negative[kDazozCoefficients];
  int groupScale[kDazozGroups];
  DazozGainRecord gain[kDazozGroups][2];
  bool allocated[kDazozBandCount];
  // q, modelSet and scale are written only for bands with nonEmpty set; for the others they keep
  // values of earlier frames and must not be read.
  int q[kDazozBandCount];
  int modelSet[kDazozBandCount];
  int scale[kDazozBandCount];
  bool nonEmpty[kDazozBandCount];
  int32_t signal[kDazozGroups][kDazozGroupCoefficients];
};

}  // namespace

struct Core {
  Channel channel[kDazozMaxChannels];
  DazozSynthesisState synthesis[kDazozMaxChannels];
  bool shared[kDazozGroups];
  // Weights 0..14 for the lower and upper half of a band, read only for bands of shared groups.
  int joint[kDazozBandCount][2];
  // Work areas of the positions, in the order of a channel's coded range.
  uint8_t rangePrevious[kDazozCoefficients];
  uint8_t reference[kDazozCoefficients];
  uint8_t rangeNonZero[kDazozCoefficients];
};

namespace {

// A channel's own groups: all coded groups for the first channel, the unshared ones for the second.
bool OwnGroup(const Core& core, int c, int g) { return c == 0 || !core.shared[g]; }

// Maps a channel's coded range (its own groups end to end) to coefficient indexes.
int OwnGroups(const Core& core, int c, int groups, int* list) {
  int n = 0;
  // With four groups and only group 2 shared, the second channel gets the list 0, 1, 3 and the
  // count 3.
  for (int g = 0; g < groups; ++g)
    if (OwnGroup(core, c, g)) list[n++] = g;
  return n;
}

bool UnpackSideInformation(DazozDecoder& d, Core& core, DazozBitReader& bits) {
  const int groups = d.groups;
  // Clears the flags for mono too, so that OwnGroup and the noise costs see no sharing left from
  // earlier use.
  std::fill(std::begin(core.shared), std::end(core.shared), false);
  if (d.channels == 2) {
    for (int g = 0; g < groups; ++g) core.shared[g] = bits.Read(1) != 0;
    if (core.shared[0]) return false;  // the lowest group always has data of its own
  }
  for (int c = 0; c < d.channels; ++c) {
    Channel& ch = core.channel[c];
    for (int g = 0; g < groups; ++g) {
      if (!OwnGroup(core, c, g)) continue;
      for (DazozGainRecord& r : ch.gain[g]) {
        // Core outlives the frame, so an absent record has to be reset or the last frame's gain
        // would apply again.
        r = DazozGainRecord{};
        if (!bits.Read(1)) continue;
        const uint32_t a = bits.Read(5), b = bits.Read(4), f = bits.Read(4);
        r = DazozMakeGainRecord(a, b, f);
      }
      const int field = static_cast<int>(bits.Read(4));
      // With 15 refused, the scale stays within 0..14.
      if (field == 15) return false;
      ch.groupScale[g] = 14 - field;
    }
  }
  for (int c = 0; c < d.channels; ++c) {
    Channel& ch = core.channel[c];
    for (int b = 0; b < kDazozBandCount; ++b) {
      const int g = kDazozBandGroup[b];
      // The order of the conditions matters: a bit is taken only for a coded group of the
      // channel's own, otherwise every later field would shift.
      ch.allocated[b] = g < groups && OwnGroup(core, c, g) && bits.Read(1) != 0;
    }
  }
  if (d.channels == 2) {
    for (int b = 0; b < kDazozBandCount; ++b) {
      const int g = kDazozBandGroup[b];
      if (g >= groups || !core.shared[g]) continue;
      for (int& k : core.joint[b]) {
        k = static_cast<int>(bits.Read(4));
        // A weight of 15 would push g in DazozJointWeight above 16384 and turn the second
        // channel's factor negative.
        if (k > 14) return false;
      }
    }
  }
  return true;
}

// Positions, signs, step adjustments and model sets of one channel.
bool UnpackChannel(DazozDecoder& d, Core& core, int c, DazozBitReader& bits, bool keyFrame) {
  Channel& ch = core.channel[c];
  int own[kDazozGroups];
  const int ownCount = OwnGroups(core, c, d.groups, own);
  const int range = ownCount * kDazozGroupCoefficients;
  // Closes the gaps left by shared groups. With own groups 0, 1, 3 and G coefficients in a group,
  // range index 2G + 5 stands for coefficient 3G + 5. Neighbours in the reference set are
  // therefore neighbours in this range, even across a gap.
  for (int r = 0; r < range; ++r)
    core.rangePrevious[r] = ch.previous[own[r / kDazozGroupCoefficients] * kDazozGroupCoefficients +
                                        r % kDazozGroupCoefficients];
  DazozReferenceSet(core.rangePrevious, range, keyFrame, core.reference);
  if (!DazozDecodePositions(bits, range, core.reference, core.rangeNonZero)) return false;
  // Clearing the whole array leaves shared and uncoded groups without positions, so the sign loop
  // below reads no bits for them.
  std::memset(ch.nonZero, 0, sizeof ch.nonZero);
  for (int r = 0; r < range; ++r)
    ch.nonZero[own[r / kDazozGroupCoefficients] * kDazozGroupCoefficients + r % kDazozGroupCoefficients] =
        core.rangeNonZero[r];
  // Becomes the reference of the next frame unless that is a key frame, whose reference set
  // ignores history.
  std::memcpy(ch.previous, ch.nonZero, sizeof ch.previous);
  for (int i = 0; i < kDazozCoefficients; ++i) ch.negative[i] = ch.nonZero[i] ? static_cast<uint8_t>(bits.Read(1)) : 0;
  const int row = DazozBitRateRow(d.bitRate);
  for (int b = 0; b < kDazozBandCount; ++b) {
    ch.nonEmpty[b] = false;
    const int g = kDazozBandGroup[b];
    if (g >= d.groups || !OwnGroup(core, c, g)) continue;
    for (int i = kDazozBandStart[b]; i < kDazozBandStart[b + 1]; ++i) ch.nonEmpty[b] = ch.nonEmpty[b] || ch.nonZero[i];
    // An empty band has no adjustment, model set or scale in the stream, even when its allocation
    // bit is set.
    if (!ch.nonEmpty[b]) continue;
    const int adjustment = ch.allocated[b] ? DazozAdjustment(bits.Read(3)) : 0;
    ch.q[b] = std::clamp(DazozBaseStep(row, b) + adjustment, 0, kDazozMaxQ);
    // With q = 0 the only magnitude is 1, so there is no model to choose and no field to read.
    ch.modelSet[b] = ch.q[b] > 0 ? static_cast<int>(bits.Read(2)) : 0;
  }
  return true;
}

// The arithmetic-coded scales and magnitudes of one channel, dequantised into its coefficients.
void DecodeMagnitudes(DazozDecoder& d, Channel& ch, DazozArithDecoder& arith) {
  const uint16_t* scaleModel = DazozScaleModel(DazozBitRateRow(d.bitRate));
  // All scales of the channel precede its magnitudes in the arithmetic-coded run, so the two loops
  // can't be merged.
  for (int b = 0; b < kDazozBandCount; ++b)
    if (ch.nonEmpty[b]) ch.scale[b] = arith.Decode(scaleModel, kDazozScaleSymbols);
  for (int b = 0; b < kDazozBandCount; ++b) {
    if (!ch.nonEmpty[b]) continue;
    const int q = ch.q[b];
    const uint16_t* model = q > 0 ? DazozMagnitudeModel(ch.modelSet[b], q) : nullptr;
    for (int i = kDazozBandStart[b]; i < kDazozBandStart[b + 1]; ++i) {
      if (!ch.nonZero[i]) continue;
      // Symbols count from 0 but a marked position holds at least 1: with q = 3 the symbols 0..7
      // give magnitudes 1..8.
      const int magnitude = model ? arith.Decode(model, 1 << q) + 1 : 1;
      ch.coefficients[i] = DazozDequantise(ch.negative[i] ? -magnitude : magnitude, ch.scale[b], q);
    }
  }
}

// Noise in the coded halves that have unmarked positions, then the second channel's shared groups.
bool NoiseAndStereo(DazozDecoder& d, Core& core, DazozBitReader& bits) {
  // The peak is taken over both channels before any noise is added, so they use one table of
  // levels. Groups without data are zero and don't affect it.
  int32_t level = 0;
  for (int c = 0; c < d.channels; ++c)
    for (int32_t v : core.channel[c].coefficients) level = std::max(level, std::abs(v));
  int32_t table[32];
  DazozNoiseTable(level, table);
  int cost[kDazozMaxChannels * kDazozGroups * 2], base[kDazozMaxChannels * kDazozGroups * 2],
      segments[kDazozMaxChannels * kDazozGroups * 2];
  int halves = 0;
  for (int c = 0; c < d.channels; ++c)
    for (int g = 0; g < d.groups; ++g) {
      if (!OwnGroup(core, c, g)) continue;
      for (int h = 0; h < 2; ++h, ++halves) {
        cost[halves] = core.shared[g] ? 1 : 2;
        base[halves] = kDazozBaseSegments[static_cast<size_t>(g)];
      }
    }
  // The clamp gives 0 units when fewer bits remain than the reserve.
  const int units = std::max<int>(0, static_cast<int>(bits.Left()) - kDazozSegmentReserve) / kDazozSegmentBits;
  if (!DazozShareSegments(units, cost, base, halves, segments)) return false;
  // Walks the segments in the order in which the halves were listed above; both loops must skip
  // the same groups.
  int half = 0;
  for (int c = 0; c < d.channels; ++c)
    for (int g = 0; g < d.groups; ++g) {
      if (!OwnGroup(core, c, g)) continue;
      for (int h = 0; h < 2; ++h)
        DazozFillNoise(core.channel[c].coefficients + g * kDazozGroupCoefficients + h * kDazozHalfCoefficients,
                       segments[half++], bits, table, &d.noiseState[c]);
    }
  // The copy comes after the noise, so both channels share the same noise samples, and before the
  // weighting, which works on the two copies in place. Scale and gains are copied as well because
  // the stream holds none for the second channel here.
  if (d.channels == 2) {
    Channel& first = core.channel[0];
    Channel& second = core.channel[1];
    for (int g = 0; g < d.groups; ++g) {
      if (!core.shared[g]) continue;
      std::memcpy(second.coefficients + g * kDazozGroupCoefficients, first.coefficients + g * kDazozGroupCoefficients,
                  sizeof(int32_t) * kDazozGroupCoefficients);
      second.groupScale[g] = first.groupScale[g];
      second.gain[g][0] = first.gain[g][0];
      second.gain[g][1] = first.gain[g][1];
    }
    for (int b = 0; b < kDazozBandCount; ++b) {
      if (kDazozBandGroup[b] >= d.groups || !core.shared[kDazozBandGroup[b]]) continue;
      // An odd band gives its extra coefficient to the upper half: 5 would split into 2 and 3.
      const int start = kDazozBandStart[b], lower = kDazozBandSizes[b] / 2, upper = kDazozBandSizes[b] - lower;
      DazozJointWeight(first.coefficients + start, second.coefficients + start, lower, core.joint[b][0]);
      DazozJointWeight(first.coefficients + start + lower, second.coefficients + start + lower, upper,
                       core.joint[b][1]);
    }
  }
  return true;
}

// The first stage runs over all groups of a channel before the sub-blocks, because the second
// stage takes one sub-block across all groups at once. Both keep state in core.synthesis, so
// sub-blocks must run in time order and a frame must pass through only once.
void Synthesise(DazozDecoder& d, Core& core, int16_t* pcm) {
  const int channels = d.channels, groups = d.groups, mode = d.mode->mode, s = d.mode->subBlockLength;
  for (int c = 0; c < channels; ++c) {
    Channel& ch = core.channel[c];
    DazozSynthesisState& st = core.synthesis[c];
    for (int g = 0; g < groups; ++g)
      DazozFirstStage(ch.coefficients + g * kDazozGroupCoefficients, ch.groupScale[g], ch.gain[g], st.first[g],
                      st.carry[g], ch.signal[g]);
  }
  if (mode == 0) {
    // One group whose signal is the output, kept below it by the groups' headroom.
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < kDazozGroupCoefficients; ++i)
        pcm[i * channels + c] =
            static_cast<int16_t>(DazozSaturate16(int64_t{core.channel[c].signal[0][i]} << kDazozGroupHeadroom));
    return;
  }
  for (int sb = 0; sb < kDazozSubBlocks; ++sb)
    for (int c = 0; c < channels; ++c) {
      const int32_t* rows[kDazozGroups];
      for (int g = 0; g < groups; ++g) rows[g] = core.channel[c].signal[g];
      int32_t values[kDazozGroups][64];
      const int shift = DazozSecondStage(groups, rows, sb, core.synthesis[c].second, values);
      // Samples are interleaved by the start offset and the stride: with 2 channels and s = 128,
      // sub-block 3 of the second channel starts at 3 * 128 * 2 + 1 = 769.
      DazozFinalStage(mode, groups, values, shift, core.synthesis[c].final, pcm + sb * s * channels + c, channels);
    }
}

}  // namespace

size_t DazozCoreBytes() { return (sizeof(Core) + 15) & ~size_t{15}; }

// The storage must hold DazozCoreBytes() and stay alive as long as the decoder, which keeps a
// pointer into it.
void DazozInitCore(DazozDecoder& d, void* storage) {
  d.core = new (storage) Core();
  DazozResetCore(d);
}

void DazozResetCore(DazozDecoder& d) {
  if (!d.core) return;
  std::memset(static_cast<void*>(d.core), 0, sizeof(Core));
}

bool DazozDecodeCoefficients(DazozDecoder& d, DazozBitReader& bits, bool keyFrame) {
  Core& core = *d.core;
  if (!UnpackSideInformation(d, core, bits)) return false;
  for (int c = 0; c < d.channels; ++c) {
    // DecodeMagnitudes writes only marked positions, and the noise filler takes zero as uncoded,
    // so old values must go first.
    std::memset(core.channel[c].coefficients, 0, sizeof core.channel[c].coefficients);
    if (!UnpackChannel(d, core, c, bits, keyFrame)) return false;
  }
  {
    // One decoder serves all channels, since its registers already hold 16 bits of look-ahead.
    // Finish hands the position back before the noise stage counts the remaining bits: a reader at
    // bit 1000 returns to 986.
    DazozArithDecoder arith(bits);
    for (int c = 0; c < d.channels; ++c) DecodeMagnitudes(d, core.channel[c], arith);
    arith.Finish();
  }
  return NoiseAndStereo(d, core, bits);
}

// After a successful decode these include noise and stereo weighting; the next frame overwrites
// them.
const int32_t* DazozCoefficients(const DazozDecoder& d, int channel) {
  return d.core && channel >= 0 && channel < d.channels ? d.core->channel[channel].coefficients : nullptr;
}

bool DazozDecodeFrameBody(DazozDecoder& d, DazozBitReader& bits, bool keyFrame, int16_t* pcm) {
  // On failure pcm is still untouched, but the core's history may have changed and the caller has
  // to reset it.
  if (!DazozDecodeCoefficients(d, bits, keyFrame)) return false;
  Synthesise(d, *d.core, pcm);
  return true;
}

}  // namespace dav
