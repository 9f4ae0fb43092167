// Reads the record readers share: sized blocks, counted texts, the channel header and the damage verdict.
#include "loader/reader_support.h"

#include "loader/loader_context.h"
#include "scene/channel_base.h"

// A short read can leave the position past the size, so the comparison comes before the unsigned
// subtraction: size 10 and position 14 give 0, not a wrapped huge number.
uint64_t RemainingBytes(const BinReaderMem& payload) {
  const uint64_t size = payload.GetSize();
  const uint64_t position = payload.GetPosition();
  return position < size ? size - position : 0;
}

bool ReadBlockBytes(BinReaderMem& payload, uint32_t byteCount, uint32_t elementSize, SizedBlock& block) {
  block = SizedBlock();
  // Taking the whole block at once checks it against the payload before anything is allocated.
  std::unique_ptr<uint8_t[]> bytes = payload.ReadArray(byteCount, 1);
  if (!bytes) return false;
  // The division drops the remainder: 10 bytes of 4-byte elements give count 2 and byteCount 8,
  // while the buffer and the position cover all 10. elementSize must not be 0.
  block.count = byteCount / elementSize;
  block.byteCount = block.count * elementSize;
  block.bytes = std::move(bytes);
  return true;
}

bool ReadSizedBlock(BinReaderMem& payload, uint32_t elementSize, SizedBlock& block) {
  // Cleared here too, because a negative count returns before ReadBlockBytes would do it, and a
  // reused block would keep its earlier data.
  block = SizedBlock();
  const int32_t byteCount = payload.ReadInt32();
  // Must precede the cast, which would turn -1 into 4294967295.
  if (byteCount < 0) return false;
  return ReadBlockBytes(payload, static_cast<uint32_t>(byteCount), elementSize, block);
}

std::string ReadCountedText(BinReaderMem& payload) {
  const int32_t count = payload.ReadInt32();
  // A negative count reads as empty text, with no sign of failure to the caller.
  if (count <= 0) return {};
  return payload.ReadString(static_cast<uint32_t>(count));
}

std::u16string ReadCountedWideText(BinReaderMem& payload) {
  const int32_t count = payload.ReadInt32();
  if (count <= 0) return {};
  return payload.ReadWString(static_cast<uint32_t>(count));
}

bool ReadCountedTextStrict(BinReaderMem& payload, std::string& text) {
  const int32_t count = payload.ReadInt32();
  // Tested before reading, since ReadString's empty result for an overrun would look like a valid
  // count of 0.
  if (count < 0 || static_cast<uint64_t>(count) > RemainingBytes(payload)) return false;
  text = payload.ReadString(static_cast<uint32_t>(count));
  return true;
}

void LoadChannelHeader(JEX_ChannelBase& channel, BinReaderMem& payload) {
  channel.SetComponentCount(payload.ReadUInt32());
  channel.SetKeyCount(payload.ReadUInt32());
  channel.SetKeyInterval(payload.ReadFloat());
  channel.SetStartTime(payload.ReadFloat());
  channel.SetEndTime(payload.ReadFloat());
  channel.SetPreLoopCount(payload.ReadUInt32());
  channel.SetPreSwing(payload.ReadByte());
  channel.SetPostLoopCount(payload.ReadUInt32());
  channel.SetPostSwing(payload.ReadByte());
  // Both are read before the test, so the position passes the whole header even when the binding
  // is not taken.
  const uint32_t targetId = payload.ReadUInt32();
  const uint32_t propertyCode = payload.ReadUInt32();
  // A channel without both is never bound, and keeps the binding it was made with.
  if (targetId != 0 && propertyCode != 0) {
    channel.SetTargetId(targetId);
    channel.SetPropertyCode(static_cast<int32_t>(propertyCode));
  }
}

// Always null, so a reader can return this call directly.
std::shared_ptr<JEX_Base> DamagedRecord(const char* reader, const char* what) {
  ReportDamagedRecord(reader, what);
  return nullptr;
}
