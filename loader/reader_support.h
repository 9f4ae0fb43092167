// Reads the record readers share: sized blocks, counted texts, the channel header and the damage verdict.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/bin_reader.h"

class JEX_Base;
class JEX_ChannelBase;

// A sized block as the payload holds it: an int32 byte count B, then B bytes holding B / E elements of E bytes.
// A remainder of B that makes no whole element is skipped with the block, so the field after the block starts
// where the writer put it.
struct SizedBlock {
  std::unique_ptr<uint8_t[]> bytes;
  // The bytes of the whole elements (the largest multiple of E not above B) and their number.
  uint32_t byteCount = 0;
  uint32_t count = 0;

  const void* Data() const { return bytes.get(); }
};

// Reads the count and then the block. False, block empty, when the count is negative or the bytes run past the
// payload's end (the position then stays after the count): the payload is damaged.
bool ReadSizedBlock(BinReaderMem& payload, uint32_t elementSize, SizedBlock& block);
// Reads the bytes of a block whose count the caller has already read, with the same answer.
bool ReadBlockBytes(BinReaderMem& payload, uint32_t byteCount, uint32_t elementSize, SizedBlock& block);

// Bytes between the position and the payload's end; 0 once a read has gone past the end.
uint64_t RemainingBytes(const BinReaderMem& payload);

// A text as an int32 byte count N and N bytes (UTF-8, no terminator). A count of 0, or one that runs past the
// payload's end, gives the empty text; the position then stays after the count.
std::string ReadCountedText(BinReaderMem& payload);
// The same for UTF-16LE texts.
std::u16string ReadCountedWideText(BinReaderMem& payload);
// A counted text that must fit: false, text untouched, when the count is negative or runs past the payload.
bool ReadCountedTextStrict(BinReaderMem& payload, std::string& text);

// The 38-byte header every channel record starts with: counts, timing, loops and the binding. The target id and
// the property code are taken only when both are non-zero.
void LoadChannelHeader(JEX_ChannelBase& channel, BinReaderMem& payload);

// The verdict on a record whose payload is damaged: the cached data cannot be trusted, so what was found is
// logged, the whole cache is wiped and the record yields no object.
std::shared_ptr<JEX_Base> DamagedRecord(const char* reader, const char* what);
