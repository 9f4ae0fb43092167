// Fuzz target: a DAV file — opened from memory by the decoder API and decoded unit by unit into planar and 32-bit
// pictures and audio blocks, in pieces (the last byte picks the piece size), and read from disk through DavStream.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/dav/dav_api.h"
#include "media/dav/dav_stream.h"

namespace {

// Decodes every unit of data, handing the decoder at most `piece` more bytes at a time, as a reader of a file
// through a window does.
void DecodeInPieces(const uint8_t* data, size_t size, size_t piece, int32_t kind, int32_t turbo) {
  dav::DecContext* c = dav::DEC_Create();
  if (!c) return;
  uint32_t first = 0;
  if (dav::DEC_Open(c, data, size, dav::kDecAudio | dav::kDecVideo, 0, &first) == dav::kDecOk) {
    dav::DEC_SetOutputFormat(c, kind);
    dav::DEC_SetTurbo(c, turbo);
    std::vector<uint8_t> out(std::max<size_t>(dav::DEC_FrameBytes(c, kind), 1 << 14));
    size_t position = first, held = std::min(size, first + piece);
    for (int guard = 0; guard < 4096 && position <= held; ++guard) {
      dav::DecDecodeRequest r;
      uint8_t* p = out.data();
      r.data = data + position;
      r.length = static_cast<uint32_t>(held - position);
      r.output = &p;
      r.outputCapacity = static_cast<uint32_t>(out.size());
      const int status = dav::DEC_DecodeUnit(c, &r);
      if (status == dav::kDecNeedMore) {
        if (held == size) break;
        position += r.consumed;
        held = std::min(size, held + piece);
        continue;
      }
      if (status != dav::kDecOk) break;
      position += r.consumed;
    }
    dav::DEC_Rewind(c);
  }
  dav::DEC_Destroy(&c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  if (size < 2) return 0;
  const size_t piece = 16 + static_cast<size_t>(data[size - 1]) * 64;
  DecodeInPieces(data, size - 1, piece, dav::kDecOutput420, 1);
  DecodeInPieces(data, size - 1, size, dav::kDecOutputXrgb, data[size - 1] % 3);

  const std::string path = pomly_fuzz::DataFile("input.dav");
  if (!pomly_fuzz::WriteInput(path, data, size - 1)) return 0;
  dav::DavStream stream([](const char*) {});
  if (!stream.Open(path, 4)) return 0;
  std::vector<uint8_t> out(std::max<size_t>(dav::DEC_FrameBytes(stream.Context(), stream.OutputKind()), 1 << 14));
  stream.SetStartMs(data[size - 1] * 8);
  for (int guard = 0; guard < 4096; ++guard) {
    const int unit = stream.NextUnit();
    if (unit == dav::kStreamEnd) break;
    if (stream.DecodeUnit(out.data(), static_cast<uint32_t>(out.size()), unit == dav::kStreamVideoBeforeStart) ==
        dav::kStreamEnd)
      break;
  }
  stream.SeekToKey(1000);
  return 0;
}
