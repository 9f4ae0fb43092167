// Readers of the event channel records: clip, action, command and geometry channels with their per-key data.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "core/bin_reader.h"
#include "loader/loader_context.h"
#include "loader/reader_support.h"
#include "loader/record_readers.h"
#include "scene/event_channel_action.h"
#include "scene/event_channel_clip.h"
#include "scene/event_channel_command.h"
#include "scene/event_channel_geometry.h"
#include "scene/geometry.h"

// The key count of the header is checked against every per-key block: the lengths, starts, ends and times hold
// at least one entry per key and the key data at least the sum of the lengths. A record that breaks this
// disagrees with itself and counts as damage, like a block that runs past the payload.

namespace {

// The sum of the first key-count lengths; 64 bits so that lengths from a file cannot wrap it.
uint64_t KeyDataLength(const JEX_EventChannel& channel) {
  const auto& lengths = channel.GetKeyLengths();
  const uint32_t n = channel.GetKeyCount();
  uint64_t total = 0;
  for (uint32_t i = 0; i < n && i < lengths.size(); ++i) total += lengths[i];
  return total;
}

// The lengths block: one uint32 per key.
bool ReadKeyLengths(JEX_EventChannel& channel, BinReaderMem& payload, const char* module) {
  SizedBlock lengths;
  if (!ReadSizedBlock(payload, sizeof(uint32_t), lengths)) {
    DamagedRecord(module, "the key lengths do not fit");
    return false;
  }
  if (!channel.EventChannelSetKeyLengths(lengths.byteCount, lengths.Data())) {
    DamagedRecord(module, "fewer key lengths than keys");
    return false;
  }
  return true;
}

// A block of one float per key, handed to `apply`, which refuses fewer values than keys.
template <typename Apply>
bool ReadPerKeyFloats(BinReaderMem& payload, const char* module, const char* what, Apply apply) {
  SizedBlock block;
  if (!ReadSizedBlock(payload, sizeof(float), block) || !apply(block)) {
    DamagedRecord(module, what);
    return false;
  }
  return true;
}

bool ReadKeyTimes(JEX_EventChannel& channel, BinReaderMem& payload, const char* module) {
  return ReadPerKeyFloats(payload, module, "the key times do not cover the keys",
                          [&](const SizedBlock& b) { return channel.SetKeyTimes(b.Data(), b.byteCount); });
}

// Clip and action key data: an int32 byte count D and, when it is positive, D bytes split into the keys by their
// lengths. With D <= 0 nothing follows, which is sound only while the keys have no bytes to hold.
template <typename Channel>
bool ReadEventKeyData(Channel& channel, BinReaderMem& payload, const char* module) {
  const int32_t byteCount = payload.ReadInt32();
  if (byteCount <= 0) {
    if (KeyDataLength(channel) == 0) return true;
    DamagedRecord(module, "the keys have lengths but no data");
    return false;
  }
  SizedBlock data;
  if (!ReadBlockBytes(payload, static_cast<uint32_t>(byteCount), 1, data)) {
    DamagedRecord(module, "the key data does not fit");
    return false;
  }
  if (!channel.EventChannelCopyKeyData(data.Data(), data.byteCount)) {
    DamagedRecord(module, "the key data is shorter than the key lengths");
    return false;
  }
  return true;
}

// Exchanges the second and third index of every whole triangle; a last incomplete triple stays as it is.
void SwapTriangleWinding(uint8_t* bytes, uint32_t valueCount) {
  for (uint32_t i = 0; i + 3 <= valueCount; i += 3) {
    uint8_t* second = bytes + (i + 1) * sizeof(uint16_t);
    uint8_t* third = bytes + (i + 2) * sizeof(uint16_t);
    uint8_t held[sizeof(uint16_t)];
    std::memcpy(held, second, sizeof(held));
    std::memcpy(second, third, sizeof(held));
    std::memcpy(third, held, sizeof(held));
  }
}

}  // namespace

std::shared_ptr<JEX_Base> LoadClipChannel(LoaderContext&, BinReaderMem& payload) {
  constexpr const char* kModule = "LoadClipChannel";
  auto channel = std::make_shared<JEX_ClipChannel>();
  LoadChannelHeader(*channel, payload);
  if (!ReadKeyLengths(*channel, payload, kModule)) return nullptr;
  if (!ReadPerKeyFloats(payload, kModule, "the clip starts do not cover the keys", [&](const SizedBlock& b) {
        return channel->SetKeyClipStarts(b.byteCount, b.Data());
      })) {
    return nullptr;
  }
  if (!ReadPerKeyFloats(payload, kModule, "the clip ends do not cover the keys", [&](const SizedBlock& b) {
        return channel->SetKeyClipEnds(b.byteCount, b.Data());
      })) {
    return nullptr;
  }
  if (!ReadEventKeyData(*channel, payload, kModule)) return nullptr;
  if (!ReadKeyTimes(*channel, payload, kModule)) return nullptr;
  // A clip channel without file names has nothing to play.
  if (channel->TotalKeyDataLength() == 0) return nullptr;
  return channel;
}

std::shared_ptr<JEX_Base> LoadActionChannel(LoaderContext&, BinReaderMem& payload) {
  constexpr const char* kModule = "LoadActionChannel";
  auto channel = std::make_shared<JEX_ActionChannel>();
  LoadChannelHeader(*channel, payload);
  if (!ReadKeyLengths(*channel, payload, kModule)) return nullptr;
  if (!ReadEventKeyData(*channel, payload, kModule)) return nullptr;
  if (!ReadKeyTimes(*channel, payload, kModule)) return nullptr;
  if (channel->GetKeyCount() == 0 || KeyDataLength(*channel) == 0) return nullptr;
  return channel;
}

std::shared_ptr<JEX_Base> LoadCommandChannel(LoaderContext& context, BinReaderMem& payload) {
  constexpr const char* kModule = "LoadCommandChannel";
  auto channel = std::make_shared<JEX_CommandChannel>();
  LoadChannelHeader(*channel, payload);
  if (!ReadKeyLengths(*channel, payload, kModule)) return nullptr;
  if (channel->GetKeyCount() != 0 && KeyDataLength(*channel) > 0) channel->AllocKeyData();
  // The command data is always present, if only as an empty block. Each key's clip is found among the objects
  // already built; a clip not built yet leaves its key without one.
  SizedBlock data;
  if (!ReadSizedBlock(payload, 1, data)) return DamagedRecord(kModule, "the key data does not fit");
  if (!channel->SetKeyData(data.Data(), data.byteCount, &context)) {
    return DamagedRecord(kModule, "the key data is shorter than the key lengths");
  }
  if (!ReadKeyTimes(*channel, payload, kModule)) return nullptr;
  return channel;
}

std::shared_ptr<JEX_Base> LoadGeomChannel(LoaderContext&, BinReaderMem& payload) {
  constexpr const char* kModule = "LoadGeomChannel";
  auto channel = std::make_shared<JEX_GeometryChannel>();
  LoadChannelHeader(*channel, payload);
  if (!ReadKeyLengths(*channel, payload, kModule)) return nullptr;
  const bool hasKeyData = channel->GetKeyCount() != 0 && KeyDataLength(*channel) > 0;
  if (hasKeyData) channel->AllocKeyData();

  const int32_t byteCount = payload.ReadInt32();
  uint32_t elementSize = 0;
  switch (channel->GetPropertyCode()) {
    case kEventIndexData:
      elementSize = sizeof(uint16_t);
      break;
    case kEventPositions:
    case kEventTexCoords:
    case kEventNormals:
      elementSize = sizeof(float);
      break;
    default:
      // No array of a geometry answers this code: the bytes stay unread.
      break;
  }
  if (elementSize != 0) {
    SizedBlock data;
    if (byteCount < 0 || !ReadBlockBytes(payload, static_cast<uint32_t>(byteCount), elementSize, data)) {
      return DamagedRecord(kModule, "the key data does not fit");
    }
    if (elementSize == sizeof(uint16_t) && UseDirectXMeshData()) SwapTriangleWinding(data.bytes.get(), data.count);
    if (!channel->SetKeyData(data.Data(), data.byteCount)) {
      return DamagedRecord(kModule, "the key data is shorter than the key lengths");
    }
  }
  if (!hasKeyData) return nullptr;
  return channel;
}
