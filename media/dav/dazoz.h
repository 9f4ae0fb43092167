// The DAZOZ audio decoder's entry points: creation from the stream's codec data, format set-up, frame decoding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dav {

struct DazozDecoder;

// Status codes of every entry point.
inline constexpr int kDazozOk = 0;
inline constexpr int kDazozNotInitialised = 1;
inline constexpr int kDazozBadArguments = 2;
inline constexpr int kDazozOutOfMemory = 3;
inline constexpr int kDazozTooManyDamaged = 5;
inline constexpr int kDazozNoDecoder = 7;
inline constexpr int kDazozUnsupported = 8;

// Codec data layout (little-endian).
inline constexpr uint16_t kDazozFormatTag = 768;
inline constexpr size_t kDazozCodecDataBytes = 44;
inline constexpr size_t kDazozNameOffset = 18;
inline constexpr size_t kDazozWordsOffset = 36;  // bit rate, rate change, bandwidth, PCM bytes per frame
inline constexpr const char kDazozCodecName[] = "MZIP13R";

// The PCM the decoder writes.
struct DazozPcmFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extra = 0;  // the codec data's word at offset 16
  char name[8] = {};
  uint32_t samplesPerBlock = 0;  // samples of one decoded frame, all channels
};

// Frame parameters by sample rate.
struct DazozModeRow {
  uint32_t maxRate;  // highest sample rate of the row
  int frameLength;   // samples per channel
  int mode;
  int subBlockLength;
  int maxGroups;
};
const DazozModeRow& DazozModeForRate(uint32_t sampleRate);

void DazozInitLibrary();
// Makes a decoder from codec data of at least kDazozCodecDataBytes (shorter data counts as missing). storage, when
// given, holds DazozStorageBytes() bytes the caller owns; otherwise the decoder allocates its own.
DazozDecoder* DazozCreate(const uint8_t* codecData, size_t codecDataSize, DazozPcmFormat* pcm, void* storage,
                          int* status);
size_t DazozStorageBytes();
// words: the four words at kDazozWordsOffset; word 0 and word 3 are written back.
int DazozSetFormat(DazozDecoder* decoder, uint16_t* words);
int DazozReset(DazozDecoder* decoder);
// Decodes whole frames from input while the output holds one frame's PCM; *inputBytes and *outputBytes come back
// as the bytes consumed and written. *flags: bit 0 when samples were written.
int DazozDecode(DazozDecoder* decoder, const uint8_t* input, uint32_t* inputBytes, int16_t* output,
                uint32_t* outputBytes, uint32_t* flags);
int DazozFree(DazozDecoder* decoder);
// DazozInitLibrary, DazozCreate, DazozSetFormat (words from the codec data, written back into it), DazozReset.
DazozDecoder* DazozOpen(uint8_t* codecData, size_t codecDataSize, DazozPcmFormat* pcm, int* status);

// Bytes of one compressed frame and of its PCM, for the format set.
uint32_t DazozFrameBytes(const DazozDecoder* decoder);
uint32_t DazozPcmBytes(const DazozDecoder* decoder);

}  // namespace dav
