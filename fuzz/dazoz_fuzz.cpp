// Fuzz target: a DAZOZ stream — a format (byte 0: channels, sample-rate row, rate changes; bytes 1-2 the bit rate
// word; byte 3 the bandwidth) and the compressed bytes after it, decoded in pieces of a few frames.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/dav/dazoz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  if (size < 4) return 0;
  static const uint32_t kRates[] = {8000, 16000, 32000, 44100};
  std::vector<uint8_t> codec(dav::kDazozCodecDataBytes, 0);
  codec[0] = 0x00;
  codec[1] = 0x03;
  codec[2] = static_cast<uint8_t>(1 + (data[0] & 1));
  const uint32_t rate = kRates[(data[0] >> 1) & 3];
  for (int i = 0; i < 4; ++i) codec[4 + i] = static_cast<uint8_t>(rate >> (8 * i));
  codec[14] = 16;
  const char name[8] = "MZIP13R";
  for (int i = 0; i < 8; ++i) codec[dav::kDazozNameOffset + i] = static_cast<uint8_t>(name[i]);
  codec[36] = data[1];
  codec[37] = data[2];
  codec[38] = (data[0] >> 3) & 1;
  codec[40] = data[3];
  dav::DazozPcmFormat pcm;
  int status = 0;
  dav::DazozDecoder* d = dav::DazozOpen(codec.data(), codec.size(), &pcm, &status);
  if (!d) return 0;
  const uint32_t frameBytes = dav::DazozFrameBytes(d), pcmBytes = dav::DazozPcmBytes(d);
  std::vector<int16_t> out(pcmBytes * 3 / 2 + 1);
  const uint8_t* p = data + 4;
  size_t left = size - 4;
  for (int guard = 0; guard < 4096 && left > 0; ++guard) {
    uint32_t in = static_cast<uint32_t>(std::min<size_t>(left, 3 * static_cast<size_t>(frameBytes) + 7));
    uint32_t written = pcmBytes * 3;
    uint32_t flags = 0;
    status = dav::DazozDecode(d, p, &in, out.data(), &written, &flags);
    if (status != dav::kDazozOk || in == 0) break;
    p += in;
    left -= in;
  }
  dav::DazozFree(d);
  return 0;
}
