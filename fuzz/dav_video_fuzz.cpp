// Fuzz target: a DAV video stream — a configuration byte and a size, then length-prefixed units decoded in turn into
// planar, RGB and field-separated outputs by one decoder.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/dav/dav_video_decoder.h"

namespace {

// Input: byte 0 configuration (bit 0 interlaced, 1 kind B, 2 raw intra DC, 3 left motion prediction, 4 4:2:2,
// 5 separate chroma models, 6 wide quantiser, 7 rounding control), bytes 1 and 2 the width and height in
// macroblocks less one (low three bits), then units as a 16-bit little-endian length and its bytes.
std::vector<uint8_t> CodecData(const uint8_t* d) {
  const uint8_t c = d[0];
  uint32_t word = 0;
  if (!(c & 0x01)) word |= 1u << 8;
  if (!(c & 0x04)) word |= 1u << 9;
  if (!(c & 0x08)) word |= 1u << 10;
  if (c & 0x02) word |= 1u << 11;
  if (c & 0x10) word |= (1u << 13) | (1u << 12);  // 4:2:2 with chroma rounding down (kind B refuses rounding up)
  if (c & 0x20) word |= 1u << 14;
  if (c & 0x40) word |= 1u << 15;
  if (c & 0x80) word |= 1u << 16;
  const uint32_t width = 16u * (1u + (d[1] & 7u)), height = 16u * (1u + (d[2] & 7u));
  std::vector<uint8_t> out(28, 0);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(width >> (8 * i));
    out[4 + i] = static_cast<uint8_t>(height >> (8 * i));
    out[24 + i] = static_cast<uint8_t>(word >> (8 * i));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  if (size < 3) return 0;
  const std::vector<uint8_t> codec = CodecData(data);
  dav::DavVideoDecoder* decoder = nullptr;
  if (dav::DavVideoCreate(codec.data(), codec.size(), &decoder) != 0) return 0;
  static constexpr uint32_t kFlags[] = {0x4008, 0x8000, 0x200, 0x4010, 0x5008, 0x2, 0x20};
  size_t pos = 3;
  for (int n = 0; pos + 2 <= size && n < 64; ++n) {
    const size_t length = std::min<size_t>(data[pos] | static_cast<size_t>(data[pos + 1]) << 8, size - pos - 2);
    pos += 2;
    // The unit in a buffer of its own, so that any read past its end shows up under the address sanitizer.
    const std::vector<uint8_t> unit(data + pos, data + pos + length);
    pos += length;
    const uint32_t flags = kFlags[n % 7];
    std::vector<uint8_t> out(dav::DavVideoOutputSize(decoder, flags) + 1);
    uint32_t bytePos = 0, pictureFlags = 0;
    dav::DavVideoDecode(decoder, out.data(), &bytePos, flags, unit.data(), unit.size(), &pictureFlags);
  }
  dav::DavVideoFree(decoder);
  return 0;
}
