// The DAZOZ frame layer: entry points, format set-up, frame headers and check bytes, damage recovery, key frames.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/dav/dazoz.h"
#include "media/dav/dazoz_state.h"

namespace dav {

namespace {

// Walks a byte stream frame by frame, checks each header and check byte, and hands good frames to
// the frame body. Entry points other than the size, mode and set-up helpers refuse to work until
// this flag is set. DazozCreate builds the decoder, DazozSetFormat gives it a rate and frame size,
// and DazozDecode can then run; DazozOpen does all the set-up in one call. Damage clears the
// decoding history and moves the search on by one byte, and output resumes only at a key frame.
std::atomic<bool> g_initialised{false};

// Sorted by ascending maxRate, because the first row that fits is taken: 22050 selects the second
// row and 44100 the last, whose limit admits any rate.
constexpr DazozModeRow kModeRows[] = {
    {13511, 512, 0, 64, 1},
    {27024, 1024, 1, 128, 2},
    {38049, 2048, 2, 256, 4},
    {UINT32_MAX, 2560, 3, 320, 5},
};

constexpr char kNameTable[][8] = {"MZIP13R"};

constexpr int kMinBitRate = 320;
constexpr int kMaxBitRate = 8192;
constexpr int kMaxDamagedInRow = 2047;
constexpr int kMaxFramesSinceKey = 10;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would
  // overflow when shifted by 24.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Rounded up to 16 so that the core placed behind the decoder starts at a multiple of 16 from the
// storage.
size_t DecoderBytes() { return (sizeof(DazozDecoder) + 15) & ~size_t{15}; }

enum class Unpack { NeedMore, Damaged, Done };

// Frame header: key bit and rate index; then the length and check byte of the whole frame.
Unpack UnpackHeader(DazozDecoder& d, const uint8_t* frame, size_t available, bool* keyFrame) {
  DazozBitReader head(frame, available >= 2 ? 2 : available);
  if (available < 2) return Unpack::NeedMore;
  *keyFrame = head.Read(1) != 0;
  // Index 0 gives 320 and index 492 gives 8192; 493..511 exceed the limit and count as damage.
  const int rate = (static_cast<int>(head.Read(9)) + 20) * 16;
  if (rate < kMinBitRate || rate > kMaxBitRate) return Unpack::Damaged;
  // A new rate is accepted when none is set yet, or on a key frame if the format allows changes.
  // It must be applied before the length check below, which needs the new frameBytes.
  if (rate != d.bitRate) {
    if (d.bitRate != 0 && !(d.rateChange != 0 && *keyFrame)) return Unpack::Damaged;
    DazozSetFrameParameters(d, rate);
  }
  if (available < d.frameBytes) return Unpack::NeedMore;
  uint8_t sum = 0;
  for (uint32_t i = 0; i + 1 < d.frameBytes; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  // The check byte is the 8-bit sum of all bytes before it, XORed with 0xAA: a sum of 0x10
  // requires 0xBA.
  if (frame[d.frameBytes - 1] != static_cast<uint8_t>(sum ^ 0xAA)) return Unpack::Damaged;
  if (*keyFrame) {
    d.framesSinceKey = 0;
    // Ten frames may follow a key frame without another; the eleventh counts as damaged.
    d.keySeen = true;
  } else if (++d.framesSinceKey > kMaxFramesSinceKey) {
    return Unpack::Damaged;
  }
  return Unpack::Done;
}

// Leaves damagedInRow and byteOffset alone, since DazozDecode calls this in the middle of its
// search and still needs both.
void ResetState(DazozDecoder& d) {
  d.keySeen = false;
  d.framesSinceKey = 0;
  d.firstAfterReset = true;
  // The generator shifts and XORs, so a state of 0 would stay 0 for good; it has to start at a
  // non-zero value.
  for (uint16_t& s : d.noiseState) s = 1;
  DazozResetCore(d);
}

}  // namespace

const DazozModeRow& DazozModeForRate(uint32_t sampleRate) {
  for (const DazozModeRow& row : kModeRows)
    if (sampleRate <= row.maxRate) return row;
  return kModeRows[3];
}

void DazozSetFrameParameters(DazozDecoder& d, int bitRate) {
  d.bitRate = bitRate;
  // The rate counts bits per channel and frame: 320 with two channels gives 80 bytes. Mode,
  // channels and bandwidth must be set before this call; a bandwidth of 0 still yields one group.
  d.frameBytes = static_cast<uint32_t>(bitRate * d.channels / 8);
  d.pcmBytes = static_cast<uint32_t>(d.channels * d.mode->frameLength * 2);
  d.groups = std::clamp<int>(d.bandwidth, 1, d.mode->maxGroups);
}

void DazozInitLibrary() { g_initialised.store(true); }

size_t DazozStorageBytes() { return DecoderBytes() + DazozCoreBytes(); }

DazozDecoder* DazozCreate(const uint8_t* codecData, size_t codecDataSize, DazozPcmFormat* pcm, void* storage,
                          int* status) {
  int ignored = 0;
  if (!status) status = &ignored;
  if (!g_initialised.load()) return *status = kDazozNotInitialised, nullptr;
  if (!codecData || codecDataSize < kDazozCodecDataBytes || !pcm) return *status = kDazozBadArguments, nullptr;
  const uint16_t tag = Le16(codecData), channels = Le16(codecData + 2), bits = Le16(codecData + 14);
  // Only mono and stereo: no channels would make frames of 0 bytes that never advance the input.
  if (tag != kDazozFormatTag || channels < 1 || channels > kDazozMaxChannels || bits != 16)
    return *status = kDazozUnsupported, nullptr;
  void* memory = storage;
  if (!memory) {
    // aligned_alloc wants a size that is a multiple of the alignment, which holds because both
    // parts are rounded up to 16.
    memory = std::aligned_alloc(16, DazozStorageBytes());
    if (!memory) return *status = kDazozOutOfMemory, nullptr;
  }
  auto* d = new (memory) DazozDecoder();
  d->ownsStorage = storage == nullptr;
  d->channels = channels;
  d->sampleRate = Le32(codecData + 4);
  d->mode = &DazozModeForRate(d->sampleRate);
  DazozInitCore(*d, static_cast<uint8_t*>(memory) + DecoderBytes());
  *pcm = DazozPcmFormat{};
  pcm->formatTag = 1;
  pcm->channels = channels;
  pcm->sampleRate = d->sampleRate;
  pcm->blockAlign = static_cast<uint16_t>(channels * 2);
  pcm->bytesPerSecond = pcm->blockAlign * d->sampleRate;
  pcm->bitsPerSample = 16;
  pcm->extra = Le16(codecData + 16);
  std::memcpy(pcm->name, codecData + kDazozNameOffset, sizeof pcm->name);
  pcm->name[7] = '\0';
  pcm->samplesPerBlock = static_cast<uint32_t>(channels * d->mode->frameLength);
  // The name is checked by DazozSetFormat; keep it with the decoder until then.
  std::memcpy(d->name, codecData + kDazozNameOffset, sizeof d->name);
  ResetState(*d);
  *status = kDazozOk;
  return d;
}

// The words go both ways: 0 is the wanted rate, 1 permits rate changes, 2 is the bandwidth; on
// return 0 holds the rate in use and 3 the PCM bytes of a frame. An unknown name is refused before
// anything changes.
int DazozSetFormat(DazozDecoder* d, uint16_t* words) {
  if (!g_initialised.load()) return kDazozNotInitialised;
  if (!d) return kDazozNoDecoder;
  if (!words) return kDazozBadArguments;
  bool known = false;
  for (const auto& name : kNameTable)
    if (std::memcmp(d->name, name, sizeof name) == 0) known = true;
  if (!known) return kDazozUnsupported;
  d->rateChange = words[1];
  d->bandwidth = words[2];
  // Clamps the rate and rounds it down to a step of 16: 1000 gives row 42 and so 992.
  const int row = words[0] < kMinBitRate ? 0 : (std::min<int>(words[0], kMaxBitRate) - kMinBitRate) / 16;
  DazozSetFrameParameters(*d, row * 16 + kMinBitRate);
  words[0] = static_cast<uint16_t>(d->bitRate);
  words[3] = static_cast<uint16_t>(d->pcmBytes);
  return kDazozOk;
}

int DazozReset(DazozDecoder* d) {
  if (!g_initialised.load()) return kDazozNotInitialised;
  if (!d) return kDazozNoDecoder;
  d->damagedInRow = 0;
  d->byteOffset = false;
  ResetState(*d);
  return kDazozOk;
}

// The byte counts hold the sizes on entry and the amounts used on return. Unused input has to be
// offered again with more data behind it; a partial frame is not kept here.
int DazozDecode(DazozDecoder* d, const uint8_t* input, uint32_t* inputBytes, int16_t* output, uint32_t* outputBytes,
                uint32_t* flags) {
  if (!g_initialised.load()) return kDazozNotInitialised;
  if (!d) return kDazozNoDecoder;
  if (!inputBytes || !outputBytes || (!input && *inputBytes) || (!output && *outputBytes)) return kDazozBadArguments;
  if (d->bitRate == 0) return kDazozUnsupported;
  const uint32_t inputSize = *inputBytes, outputSize = *outputBytes;
  uint32_t consumed = 0, written = 0;
  if (flags) *flags = 0;
  int status = kDazozOk;
  // pcmBytes depends on channels and mode, not on the bit rate, so a rate change inside the loop
  // can't outgrow this check.
  while (outputSize - written >= d->pcmBytes) {
    const uint32_t offset = d->byteOffset ? 1 : 0;
    if (inputSize - consumed < d->frameBytes + 2 * offset) break;
    const uint8_t* frame = input + consumed + offset;
    const size_t available = inputSize - consumed - offset;
    bool key = false;
    Unpack u = UnpackHeader(*d, frame, available, &key);
    if (u == Unpack::NeedMore) break;
    int16_t* pcm = output + written / 2;
    bool produced = false;
    // Until a key frame has been seen, intact frames are consumed without producing output.
    if (u == Unpack::Done && d->keySeen) {
      DazozBitReader bits(frame, d->frameBytes - 1);  // the check byte is not part of the payload
      bits.Read(10);
      if (DazozDecodeFrameBody(*d, bits, key, pcm)) {
        produced = true;
      } else {
        u = Unpack::Damaged;
      }
    }
    if (u == Unpack::Damaged) {
      const int previous = d->damagedInRow;
      if (previous + 1 > kMaxDamagedInRow) {
        d->damagedInRow = 0;
        status = kDazozTooManyDamaged;
        break;
      }
      d->damagedInRow = previous + 1;
      ResetState(*d);
      // Try the frame one byte further on: the offset flag moves by one byte inside the current word, and the
      // input moves by a whole word once both bytes of it were tried.
      if (previous % 2 == 1) {
        d->byteOffset = false;
        consumed += 2;
      } else {
        d->byteOffset = true;
      }
      continue;
    }
    d->damagedInRow = 0;
    d->firstAfterReset = false;
    consumed += d->frameBytes + offset;
    d->byteOffset = false;
    if (produced) written += d->pcmBytes;
  }
  *inputBytes = consumed;
  *outputBytes = written;
  if (flags && written) *flags = 1;
  return status;
}

int DazozFree(DazozDecoder* d) {
  if (!g_initialised.load()) return kDazozNotInitialised;
  if (!d) return kDazozNoDecoder;
  // Read before the destructor ends the object's life; storage passed in by the caller is left to
  // the caller.
  const bool owns = d->ownsStorage;
  d->~DazozDecoder();
  if (owns) std::free(d);
  return kDazozOk;
}

DazozDecoder* DazozOpen(uint8_t* codecData, size_t codecDataSize, DazozPcmFormat* pcm, int* status) {
  int ignored = 0;
  if (!status) status = &ignored;
  DazozInitLibrary();
  DazozDecoder* d = DazozCreate(codecData, codecDataSize, pcm, nullptr, status);
  if (!d) return nullptr;
  uint16_t words[4];
  for (int i = 0; i < 4; ++i) words[i] = Le16(codecData + kDazozWordsOffset + 2 * i);
  *status = DazozSetFormat(d, words);
  if (*status != kDazozOk) {
    DazozFree(d);
    return nullptr;
  }
  // The adjusted words go back into the caller's codec data, low byte first, which is why that
  // buffer is not const.
  for (int i = 0; i < 4; ++i) {
    codecData[kDazozWordsOffset + 2 * i] = static_cast<uint8_t>(words[i]);
    codecData[kDazozWordsOffset + 2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  DazozReset(d);
  return d;
}

// Can change during decoding when a key frame brings a new rate.
uint32_t DazozFrameBytes(const DazozDecoder* d) { return d ? d->frameBytes : 0; }
uint32_t DazozPcmBytes(const DazozDecoder* d) { return d ? d->pcmBytes : 0; }

}  // namespace dav
