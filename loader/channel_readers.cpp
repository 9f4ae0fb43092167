// Readers of the value channel records: interpolated float, int and unsigned tracks, stepped int and bool tracks.
#include <cstdint>
#include <memory>
#include <type_traits>

#include "core/bin_reader.h"
#include "loader/reader_support.h"
#include "loader/record_readers.h"
#include "render/api/default_factory.h"
#include "scene/channel_interpolate.h"
#include "scene/channel_stepped.h"

namespace {

// A uniformly sampled track: header, then the key values, key count x components of them. Fewer values than
// the header's counts ask for is damage; the channel's own checks (component limit, usable timing) may still
// leave it without keys, which is no damage of the file.
// A new, empty channel: float and int ones from the object factory; the factory makes no unsigned ones.
template <typename T>
std::shared_ptr<JEX_InterpolateChannel<T>> NewInterpolateChannel() {
  if constexpr (std::is_same_v<T, float>) {
    return ObjectFactory().CreateFloatChannel(0, 0);
  } else if constexpr (std::is_same_v<T, int>) {
    return ObjectFactory().CreateIntChannel(0, 0);
  } else {
    return std::make_shared<JEX_InterpolateChannel<T>>();
  }
}

template <typename T>
std::shared_ptr<JEX_Base> ReadInterpolateChannel(BinReaderMem& payload, const char* module) {
  std::shared_ptr<JEX_InterpolateChannel<T>> channel = NewInterpolateChannel<T>();
  LoadChannelHeader(*channel, payload);
  SizedBlock values;
  if (!ReadSizedBlock(payload, sizeof(T), values)) return DamagedRecord(module, "the key values do not fit");
  const uint64_t needed = uint64_t{channel->GetKeyCount()} * channel->GetComponentCount();
  if (values.count < needed) return DamagedRecord(module, "fewer key values than keys");
  channel->SetKeys(values.Data(), values.byteCount);
  return channel;
}

// A stepped track: header, one value per key (elementSize bytes each), then one float time per key.
template <typename T>
std::shared_ptr<JEX_Base> ReadSteppedChannel(BinReaderMem& payload, uint32_t elementSize, const char* module) {
  auto channel = std::make_shared<JEX_NonInterpolateChannel<T>>();
  LoadChannelHeader(*channel, payload);
  const uint32_t keyCount = channel->GetKeyCount();
  SizedBlock values;
  if (!ReadSizedBlock(payload, elementSize, values)) return DamagedRecord(module, "the key values do not fit");
  if (values.count < keyCount) return DamagedRecord(module, "fewer key values than keys");
  SizedBlock times;
  if (!ReadSizedBlock(payload, sizeof(float), times)) return DamagedRecord(module, "the key times do not fit");
  if (times.count < keyCount) return DamagedRecord(module, "fewer key times than keys");
  channel->SetKeys(values.Data(), values.byteCount);
  channel->SetKeyTimes(times.Data(), times.byteCount);
  return channel;
}

}  // namespace

std::shared_ptr<JEX_Base> LoadFloatChannel(LoaderContext&, BinReaderMem& payload) {
  return ReadInterpolateChannel<float>(payload, "LoadFloatChannel");
}

std::shared_ptr<JEX_Base> LoadIntChannel(LoaderContext&, BinReaderMem& payload) {
  return ReadInterpolateChannel<int>(payload, "LoadIntChannel");
}

std::shared_ptr<JEX_Base> LoadUnsignedIntChannel(LoaderContext&, BinReaderMem& payload) {
  return ReadInterpolateChannel<unsigned>(payload, "LoadUnsignedIntChannel");
}

std::shared_ptr<JEX_Base> LoadIntChannelNoInterpolation(LoaderContext&, BinReaderMem& payload) {
  return ReadSteppedChannel<int>(payload, sizeof(int32_t), "LoadIntChannelNoInterpolation");
}

std::shared_ptr<JEX_Base> LoadBoolChannel(LoaderContext&, BinReaderMem& payload) {
  return ReadSteppedChannel<bool>(payload, 1, "LoadBoolChannel");
}
