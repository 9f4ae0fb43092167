// Fuzz target: a chunk stream read in pieces whose sizes the input's first byte chooses.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "fuzz/fuzz_support.h"
#include "platform/file.h"

namespace {

// Enough for any stream a few KiB of input can announce in plausible chunks, small enough to stay quick.
constexpr uint32_t kMaxServed = 64u * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  if (size == 0) return 0;
  static JEX_ChunkReader reader;
  const std::string path = pomly_fuzz::DataFile("input.chunks");
  if (!pomly_fuzz::WriteInput(path, data + 1, size - 1)) return 0;
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  if (!file.IsOpen()) return 0;

  static const uint32_t kPieces[] = {1, 3, 14, 100, 4096, 70000, 1u << 20, 16u << 20};
  const uint8_t plan = data[0];
  reader.Reset();
  std::vector<uint8_t> buffer;
  uint32_t served = 0;
  // A failed read keeps what was decoded, so reading goes on after a failure with a smaller piece.
  for (uint32_t step = 0, failures = 0; served < kMaxServed && failures < 2; ++step) {
    const uint32_t n = kPieces[(plan + step * ((plan >> 3) | 1)) % std::size(kPieces)];
    buffer.resize(n);
    if (reader.Read(file.Get(), buffer.data(), n)) {
      served += n;
      continue;
    }
    ++failures;
    const uint32_t take = std::min(reader.Length(), n);
    if (take != 0 && reader.Read(file.Get(), buffer.data(), take)) served += take;
  }
  reader.Reset();
  return 0;
}
