// The DAV decoder API: a DAV file held in memory is opened, its units found and decoded by one context.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/dav/dav_container.h"
#include "media/dav/dav_video_decoder.h"
#include "media/dav/dazoz.h"

namespace dav {

// Statuses.
inline constexpr int kDecOk = 1;
inline constexpr int kDecNoStreamWanted = -1;
inline constexpr int kDecOutOfMemory = -2;
inline constexpr int kDecInvalid = -3;  // bad file or container header, or (from the unit reads) a broken unit
inline constexpr int kDecAudioSetup = -4;
inline constexpr int kDecVideoSetup = -5;
inline constexpr int kDecNoStream = -6;
inline constexpr int kDecNeedMore = -7;

// Stream bits.
inline constexpr int32_t kDecAudio = 1;
inline constexpr int32_t kDecVideo = 2;

// Output kinds.
inline constexpr int32_t kDecOutput420 = 0;
inline constexpr int32_t kDecOutput422 = 1;
inline constexpr int32_t kDecOutputRgb24 = 2;
inline constexpr int32_t kDecOutputBgrx = 3;
inline constexpr int32_t kDecOutputXrgb = 4;

// Flags of a decoded unit.
inline constexpr uint16_t kDecBottomFieldFirst = 0x1;
inline constexpr uint16_t kDecUndecoded = 0x8000;  // payload handed over as it is
inline constexpr uint16_t kDecUndecodedStart = 0x4000;

// Codec versions the decoders accept.
inline constexpr uint32_t kDazozCodecVersion = 9;
inline constexpr uint32_t kDavVideoCodecVersion = 0x00410027;

#pragma pack(push, 1)
struct DecAudioFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t sampleRate;
  uint32_t bytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t zero;
  uint16_t channelMask;
  uint32_t blockBytes;
};
struct DecVideoFormat {
  uint32_t nativeFormat;  // 0 planar 4:2:0, 1 4:2:2; bit 31 interlaced
  int32_t width;
  int32_t height;
  int32_t frameDuration;  // 100 ns units
  int32_t pixelAspect;    // x 1000
  int32_t frameBytes32;
};
#pragma pack(pop)
static_assert(sizeof(DecAudioFormat) == 24 && sizeof(DecVideoFormat) == 24);

struct DecReadRecord {
  uint32_t passedOver = 0;  // offset of the unit found, or of the first incomplete unit
};
struct DecUnitInfo {
  uint32_t length = 0;
  int16_t kind = -1;  // 0 audio, 1 video, -1 other
  uint8_t start = 0;
  uint32_t timestamp = 0;
};

struct DecDecodeRequest {
  uint32_t reserved = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t consumed = 0;      // out: the offset just after the unit (0 for an audio block that waited)
  uint8_t** output = nullptr;  // in: the buffer; may be pointed at the payload of an undecoded unit
  uint32_t outputCapacity = 0;  // in: bytes the buffer holds; a picture or block that does not fit is not written
  uint32_t outputBytes = 0;
  uint16_t kind = 0;  // 0 audio, 1 video
  uint16_t flags = 0;
  uint32_t timestamp = 0;
  bool decodeOnly = false;  // in: decode a picture for reference without writing it (seeking)
};

struct DecContext {
  int32_t streams = 0;
  int32_t streamsSetUp = 0;
  std::unique_ptr<CDecReadParse> reader;
  int32_t audioMade = 0;
  DazozDecoder* dazoz = nullptr;
  uint32_t audioBlockBytes = 0;  // PCM of one decoded block
  DecAudioFormat audioFormat{};
  int32_t videoMade = 0;
  DavVideoDecoder* video = nullptr;
  uint32_t nativeFrameBytes = 0;
  uint32_t rgb24FrameBytes = 0;
  uint32_t rgb32FrameBytes = 0;
  DecVideoFormat videoFormat{};
  std::atomic<int32_t> turbo{0};  // set from command threads while a decode thread reads it
  int32_t outputKind = 0;
  uint8_t fileHeader[6] = {};
  uint16_t version = 0;
  uint8_t* work = nullptr;  // the larger of one block's PCM and one native frame, plus a zero tail
  size_t workSize = 0;
  // The codec data the decoders were made from (DazozOpen writes back into its copy).
  uint8_t audioCodecData[kCodecDataMax] = {};
  uint8_t videoCodecData[kCodecDataMax] = {};
  uint32_t videoCodecDataSize = 0;
  int32_t samplesPerChannel = 0;
  // Blocks of an audio unit not yet handed out: one block per call, each with its own time stamp.
  uint32_t pendingPosition = 0;
  uint32_t pendingEnd = 0;
  uint32_t pendingTimestamp = 0;
  uint32_t pendingBlock = 0;
};

DecContext* DEC_Create();
int DEC_Open(DecContext* context, const uint8_t* data, size_t length, int32_t wantedStreams, int32_t unused,
             uint32_t* firstUnitOffset);
void DEC_Close(DecContext* context);
void DEC_Destroy(DecContext** context);
int DEC_Rewind(DecContext* context);
int DEC_HasVideo(const DecContext* context);
void DEC_GetAudioFormat(const DecContext* context, DecAudioFormat* out);
void DEC_GetVideoFormat(const DecContext* context, DecVideoFormat* out);
void DEC_SetTurbo(DecContext* context, int32_t level);
int32_t DEC_GetTurbo(const DecContext* context);
int32_t DEC_SetOutputFormat(DecContext* context, int32_t kind);
// 1, kDecNeedMore (record->passedOver: where the incomplete unit starts) or kDecInvalid (a broken unit header).
int DEC_ReadUnit(DecContext* context, const uint8_t* data, size_t length, DecReadRecord* record, DecUnitInfo* info);
// Substituted copy of (data, length) into the work buffer; false when it does not fit.
bool DEC_UnscrambleBytes(DecContext* context, const uint8_t* data, size_t length);
// 1, kDecNeedMore or kDecInvalid. An audio unit of several blocks hands out one block per call: while
// DEC_AudioWaiting answers true, the next call decodes the next block without reading data.
int DEC_DecodeUnit(DecContext* context, DecDecodeRequest* request);
bool DEC_AudioWaiting(const DecContext* context);

// Frame bytes of an output kind (the decoder's coded size).
uint32_t DEC_FrameBytes(const DecContext* context, int32_t kind);
// The display size the stream's codec data gives; 0 without video.
void DEC_GetDisplaySize(const DecContext* context, int* width, int* height);
// Parses one unit header from stored bytes (for scans that read headers straight from a file).
int DEC_ParseStoredUnitHeader(const DecContext* context, const uint8_t* stored, size_t available,
                              DavUnitHeader* header);
// Milliseconds one decoded audio block lasts (rounded down); 0 without audio.
uint32_t DEC_AudioBlockMs(const DecContext* context);

// Accepts a stream version s for a codec of version k: equal, or differing only in bits 20-27 with k >= s.
bool IsCodecVersionSupported(uint32_t codecVersion, uint32_t streamVersion);

}  // namespace dav
