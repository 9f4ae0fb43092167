// Readers of the text-effect records: the common effect header, the ten effects and the arrangement.
#include <cstdint>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bin_reader.h"
#include "core/byte_order.h"
#include "core/math_vector.h"
#include "loader/reader_support.h"
#include "loader/text_readers.h"
#include "text/text_effects.h"

// The effects are fixed sequences of scalars: a payload that ends early leaves the position past its end, where
// the dispatcher drops the object. Only the arrangement's blocks can be damaged in themselves.

namespace {

// Creates the concrete effect and fills its common header before handing it back, which leaves the
// payload at the first value of the effect's own. Callers go straight on to those values. Effect
// must derive from JEX_TextFxBase for the header call to bind, and the concrete pointer converts
// to JEX_Base when the caller returns it.
template <typename Effect>
std::shared_ptr<Effect> MakeEffect(BinReaderMem& payload) {
  auto effect = std::make_shared<Effect>();
  LoadTextEffectHeader(*effect, payload);
  return effect;
}

// The element count comes from the effect's own array member, so that array's length is part of
// the record layout. Changing it would shift every value read after the settings.
template <size_t N>
void ReadSettings(BinReaderMem& payload, std::array<int32_t, N>& settings) {
  for (int32_t& setting : settings) setting = payload.ReadInt32();
}

// Copies a block's bytes into floats the caller owns. The block must have come from ReadSizedBlock
// with an element size of sizeof(float), since count is taken here as a number of floats and
// nothing checks the bounds again. A count of zero gives an empty vector.
std::vector<float> BlockFloats(const SizedBlock& block) {
  std::vector<float> values(block.count);
  const auto* bytes = static_cast<const uint8_t*>(block.Data());
  for (uint32_t i = 0; i < block.count; ++i) {
    // The value is assembled as little-endian and its bits are then copied into the float, so
    // neither the block's alignment nor the host's byte order matters. Bytes 00 00 80 3F give bits
    // 0x3F800000, which is 1.0f.
    const uint32_t bits = LoadLe32(bytes + size_t{i} * sizeof(float));
    std::memcpy(&values[i], &bits, sizeof(float));
  }
  return values;
}

}  // namespace

// Reads in record order, which the assignments must keep. The two skip flags take one byte each,
// unlike the values before them. Values are stored as read, with no range check here.
void LoadTextEffectHeader(JEX_TextFxBase& effect, BinReaderMem& payload) {
  effect.progress = payload.ReadFloat();
  effect.timing = payload.ReadInt32();
  effect.order = payload.ReadInt32();
  effect.ease = payload.ReadInt32();
  effect.window = payload.ReadFloat();
  effect.core = payload.ReadFloat();
  effect.seed = payload.ReadInt32();
  effect.skipBlanks = payload.ReadByte();
  effect.skipNewlines = payload.ReadByte();
}

// The context goes unnamed because the effect's values all stand in the payload and no other
// object has to be loaded. The same holds for the other loaders here.
std::shared_ptr<JEX_Base> LoadTextEffectAlpha(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxAlpha>(payload);
  effect->startAlpha = payload.ReadFloat();
  effect->endAlpha = payload.ReadFloat();
  return effect;
}

// The settings come first, then the plain start and end pair, then a pair per axis. All four pairs
// are read whatever the settings say, so the layout does not depend on them.
std::shared_ptr<JEX_Base> LoadTextEffectScale(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxScale>(payload);
  ReadSettings(payload, effect->settings);
  effect->start = payload.ReadFloat();
  effect->end = payload.ReadFloat();
  effect->startX = payload.ReadFloat();
  effect->endX = payload.ReadFloat();
  effect->startY = payload.ReadFloat();
  effect->endY = payload.ReadFloat();
  effect->startZ = payload.ReadFloat();
  effect->endZ = payload.ReadFloat();
  return effect;
}

std::shared_ptr<JEX_Base> LoadTextEffectRotate(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxRotate>(payload);
  ReadSettings(payload, effect->settings);
  effect->startAngle = payload.ReadFloat();
  effect->endAngle = payload.ReadFloat();
  return effect;
}

std::shared_ptr<JEX_Base> LoadTextEffectJitterAlpha(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxJitterAlpha>(payload);
  ReadSettings(payload, effect->settings);
  effect->minimum = payload.ReadFloat();
  effect->maximum = payload.ReadFloat();
  effect->step = payload.ReadFloat();
  return effect;
}

// Unlike the alpha and scale jitters, this record carries no minimum, so each group is two floats
// rather than three.
std::shared_ptr<JEX_Base> LoadTextEffectJitterPos(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxJitterPos>(payload);
  ReadSettings(payload, effect->settings);
  // The uniform pair first, then (maximum, step) per axis.
  effect->maximum = payload.ReadFloat();
  effect->step = payload.ReadFloat();
  effect->maximumX = payload.ReadFloat();
  effect->stepX = payload.ReadFloat();
  effect->maximumY = payload.ReadFloat();
  effect->stepY = payload.ReadFloat();
  effect->maximumZ = payload.ReadFloat();
  effect->stepZ = payload.ReadFloat();
  return effect;
}

std::shared_ptr<JEX_Base> LoadTextEffectJitterScale(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxJitterScale>(payload);
  ReadSettings(payload, effect->settings);
  // The uniform triple first, then (minimum, maximum, step) per axis.
  effect->minimum = payload.ReadFloat();
  effect->maximum = payload.ReadFloat();
  effect->step = payload.ReadFloat();
  effect->minimumX = payload.ReadFloat();
  effect->maximumX = payload.ReadFloat();
  effect->stepX = payload.ReadFloat();
  effect->minimumY = payload.ReadFloat();
  effect->maximumY = payload.ReadFloat();
  effect->stepY = payload.ReadFloat();
  effect->minimumZ = payload.ReadFloat();
  effect->maximumZ = payload.ReadFloat();
  effect->stepZ = payload.ReadFloat();
  return effect;
}

// Each colour is taken as one whole 32-bit value; its channels are not separated here.
std::shared_ptr<JEX_Base> LoadTextEffectColor(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxColor>(payload);
  effect->startColor = payload.ReadUInt32();
  effect->endColor = payload.ReadUInt32();
  return effect;
}

std::shared_ptr<JEX_Base> LoadTextEffectExplode(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxExplode>(payload);
  effect->distancePercent = payload.ReadFloat();
  effect->coneAngle = payload.ReadFloat();
  effect->turnX = payload.ReadFloat();
  effect->turnZ = payload.ReadFloat();
  effect->distance = payload.ReadFloat();
  effect->randomness = payload.ReadFloat();
  effect->axes = payload.ReadInt32();
  effect->gravity = payload.ReadFloat();
  // The flag is a single byte between floats, and the spin value after it is read even when the
  // flag is zero.
  effect->spinFlag = payload.ReadByte();
  effect->spin = payload.ReadFloat();
  return effect;
}

std::shared_ptr<JEX_Base> LoadTextEffectSlide(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxSlide>(payload);
  payload.ReadVector3(effect->slide);
  return effect;
}

std::shared_ptr<JEX_Base> LoadTextEffectSize(LoaderContext&, BinReaderMem& payload) {
  auto effect = MakeEffect<JEX_TextFxSize>(payload);
  effect->startSize = payload.ReadFloat();
  effect->endSize = payload.ReadFloat();
  return effect;
}

// The arrangement has no common effect header, so it is created directly instead of through
// MakeEffect. Its scalars are followed by two counted blocks and a closing vector, and it is the
// one loader here that can answer with a damaged record.
std::shared_ptr<JEX_Base> LoadTextEffectArrange(LoaderContext&, BinReaderMem& payload) {
  constexpr const char* kModule = "LoadTextEffectArrange";
  auto effect = std::make_shared<JEX_TextFxArrange>();
  effect->start = payload.ReadFloat();
  effect->spacing = payload.ReadFloat();
  effect->shape = payload.ReadInt32();
  effect->radius = payload.ReadFloat();
  effect->wavelength = payload.ReadFloat();
  effect->frequency = payload.ReadFloat();
  effect->amplitude = payload.ReadFloat();
  effect->phase = payload.ReadFloat();
  effect->decay = payload.ReadFloat();
  effect->measuredWidth = payload.ReadInt32();
  effect->direction = payload.ReadInt32();
  effect->tilt = payload.ReadFloat();
  effect->followCurve = payload.ReadInt32();

  // The saved per-character positions and advances; an empty block leaves the effect without them.
  SizedBlock block;
  // The result is tested before anything else is read, because the second block and the vector are
  // found only by reading past this one.
  if (!ReadSizedBlock(payload, sizeof(float), block)) {
    return DamagedRecord(kModule, "the character positions run past the record's end");
  }
  if (block.count != 0) {
    // The vector lives only to the end of this branch, so the pointer passed to the setter is
    // valid no longer than that.
    const std::vector<float> positions = BlockFloats(block);
    effect->SetCharPositions(block.count, positions.data());
  }
  // The same block variable is filled again, which is fine because the positions have already been
  // handed over. The two counts are not compared: five positions with no advances load without
  // complaint, and only the positions are set.
  if (!ReadSizedBlock(payload, sizeof(float), block)) {
    return DamagedRecord(kModule, "the character advances run past the record's end");
  }
  if (block.count != 0) {
    const std::vector<float> advances = BlockFloats(block);
    effect->SetCharAdvances(block.count, advances.data());
  }
  payload.ReadVector3(effect->faceDisplacement);
  return effect;
}
