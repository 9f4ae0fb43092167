// The DAV decoder API: opening a file from memory, codec set-up, unit search and the decoding of units.
#include "media/dav/dav_api.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dav {

namespace {

// Codec information records: what each codec is and which stream versions it reads.
struct CodecInformation {
  uint32_t kind;  // 0 audio, 1 video
  // For the decoder's own version, the first argument of IsCodecVersionSupported; the version
  // stored in the stream is the second.
  uint32_t version;
  uint32_t one, zero1, zero2;
  const char* shortName;
  const char* longName;
};
constexpr CodecInformation kAudioCodec = {0, kDazozCodecVersion, 1, 0, 0, "Dazoz4 decoder",
                                          "Dazoz4 decoder. Version 1.0"};
constexpr CodecInformation kVideoCodec = {1, kDavVideoCodecVersion, 1, 0, 0, "2.7.0.0", "DAV 2.7.0.0 decoder"};

// Codecs read a little past what they are given; the work buffer ends in this many zero bytes.
constexpr size_t kZeroTail = 64;

// Call flags of the video decoder for an output kind.
uint32_t KindFlags(int32_t kind) {
  // RGB24 has no case of its own: it takes the default 0, and SetupVideo sizes the RGB24 frame
  // with exactly these flags. Both planar kinds share one set, so the flags do not tell the
  // decoder which of the two was asked for.
  switch (kind) {
    case kDecOutput420:
    case kDecOutput422: return kDavPlanar | kDavFieldSeparated | kDavYvuOrder;
    case kDecOutputBgrx: return kDavBgrx;
    case kDecOutputXrgb: return kDavXrgb;
    default: return 0;
  }
}

// The low 24 bits of the native format are 1 for 4:2:2, and the mask hides the interlaced bit, so
// 0x80000001 still counts as 4:2:2. Of the two planar kinds a stream supports only its own.
bool NativeSupports(uint32_t native, int32_t kind) {
  const int32_t own = (native & 0xFFFFFF) == 1 ? kDecOutput422 : kDecOutput420;
  return kind == own || kind == kDecOutputRgb24 || kind == kDecOutputBgrx || kind == kDecOutputXrgb;
}

// The pending range is emptied along with the codec because DEC_AudioWaiting looks only at that
// range; blocks left waiting would otherwise be sent to a codec that is gone.
void FreeAudio(DecContext* c) {
  if (c->dazoz) DazozFree(c->dazoz);
  c->dazoz = nullptr;
  c->audioMade = 0;
  c->audioFormat = DecAudioFormat{};
  c->pendingPosition = c->pendingEnd = 0;
}

void FreeVideo(DecContext* c) {
  DavVideoFree(c->video);
  c->video = nullptr;
  c->videoMade = 0;
  c->videoFormat = DecVideoFormat{};
}

// Gives 0, -2 when memory runs out and -1 for other failures; DEC_Open turns both failures into
// kDecAudioSetup.
int SetupAudio(DecContext* c, const DavStreamInfo& info) {
  if (!IsCodecVersionSupported(kAudioCodec.version, info.audioVersion)) return -1;
  std::memcpy(c->audioCodecData, info.audioCodecData, kCodecDataMax);
  DazozPcmFormat pcm;
  int status = 0;
  c->dazoz = DazozOpen(c->audioCodecData, kCodecDataMax, &pcm, &status);
  if (!c->dazoz) return status == kDazozOutOfMemory ? -2 : -1;
  const uint32_t bytesPerSample = pcm.bitsPerSample / 8u;
  const uint16_t mask = info.ChannelMask();
  DecAudioFormat& f = c->audioFormat;
  f.formatTag = 1;
  f.channels = pcm.channels;
  f.sampleRate = pcm.sampleRate;
  f.bytesPerSecond = pcm.channels * pcm.sampleRate * bytesPerSample;
  f.blockAlign = static_cast<uint16_t>(pcm.channels * bytesPerSample);
  f.bitsPerSample = static_cast<uint16_t>(bytesPerSample * 8);
  f.zero = 0;
  f.channelMask = mask;
  // samplesPerBlock counts the samples of all channels together. With 16 bits, 2 channels, 2048
  // samples and a mask with two bits set this is 2 * 2048 * 2 / 2 = 4096 bytes, and
  // samplesPerChannel becomes 1024. The decode path works with audioBlockBytes, which does not
  // depend on the mask.
  f.blockBytes = bytesPerSample * pcm.samplesPerBlock * static_cast<uint32_t>(std::popcount(mask)) / pcm.channels;
  c->audioBlockBytes = bytesPerSample * pcm.samplesPerBlock;
  c->samplesPerChannel = static_cast<int32_t>(pcm.samplesPerBlock / pcm.channels);
  c->audioMade = 1;
  return 0;
}

// Builds from the codec data kept in the context, not from the file bytes, so DEC_Rewind can make
// a fresh decoder without the caller's header data.
int MakeVideoDecoder(DecContext* c) {
  const int r = DavVideoCreate(c->videoCodecData, c->videoCodecDataSize, &c->video);
  if (r == kDavOutOfMemory) return -2;
  return r == kDavOk ? 0 : -1;
}

int SetupVideo(DecContext* c, const DavStreamInfo& info) {
  if (!IsCodecVersionSupported(kVideoCodec.version, info.videoVersion)) return -1;
  std::memcpy(c->videoCodecData, info.videoCodecData, kCodecDataMax);
  c->videoCodecDataSize = info.videoCodecDataSize;
  if (const int r = MakeVideoDecoder(c); r != 0) return r;
  DavVideoInfo picture;
  DavVideoGetInfo(c->video, &picture);
  uintptr_t native = 0;
  DavVideoQuery(c->video, 70, &native, 0);
  const bool is422 = native == 6;
  // The decoder writes whole macroblocks: every size here is the coded one, so the buffers cover what it writes.
  c->nativeFrameBytes = static_cast<uint32_t>(DavVideoOutputSize(c->video, KindFlags(kDecOutput420)));
  c->rgb24FrameBytes = static_cast<uint32_t>(DavVideoOutputSize(c->video, KindFlags(kDecOutputRgb24)));
  c->rgb32FrameBytes = static_cast<uint32_t>(DavVideoOutputSize(c->video, KindFlags(kDecOutputXrgb)));
  DecVideoFormat& f = c->videoFormat;
  // Bit 0 marks 4:2:2 and bit 31 marks interlaced; readers of the sampling must mask the top bit
  // off, as NativeSupports does.
  f.nativeFormat = (is422 ? 1u : 0u) | (picture.interlaced ? 0x80000000u : 0u);
  f.width = picture.codedWidth;
  f.height = picture.codedFrameHeight;
  f.frameDuration = info.FrameDuration100ns();
  f.pixelAspect = info.PixelAspect();
  f.frameBytes32 = static_cast<int32_t>(c->rgb32FrameBytes);
  // Set last, so after a failed set-up DEC_DecodeUnit does not send units to a decoder that was
  // not made.
  c->videoMade = 1;
  return 0;
}

// Decodes the next waiting block of an audio unit into the request's output.
void DecodeAudioBlock(DecContext* c, DecDecodeRequest* r) {
  r->kind = 0;
  r->outputBytes = 0;
  // Worked out from the block's index rather than by adding up block lengths, so rounding does not
  // pile up: block 3 of 1024 samples at 48000 Hz lies 3 * 1024 * 1000 / 48000 = 64 ms after the
  // unit's timestamp. The product is 64 bits wide to avoid overflow, and the max avoids a division
  // by zero.
  r->timestamp = c->pendingTimestamp + static_cast<uint32_t>(
      static_cast<uint64_t>(c->pendingBlock) * static_cast<uint64_t>(c->samplesPerChannel) * 1000u /
      std::max<uint32_t>(c->audioFormat.sampleRate, 1));
  const uint32_t left = c->pendingEnd - c->pendingPosition;
  // A block is a 4-byte little-endian length followed by its data, so 4 bytes or fewer hold
  // nothing to decode. Emptying the range makes DEC_AudioWaiting false, and the test also keeps
  // left - 4 below from wrapping.
  if (left <= 4) {
    c->pendingPosition = c->pendingEnd = 0;
    return;
  }
  const uint8_t* p = c->work + c->pendingPosition;
  const uint32_t blockLength = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  // A block that runs past the payload cannot be decoded; the rest of the payload is passed over.
  if (blockLength > left - 4) {
    c->pendingPosition = c->pendingEnd = 0;
    return;
  }
  // The block is stepped over before the output is checked, so a null or too small output loses
  // this block instead of getting it again on the next call. The request then carries the
  // timestamp with outputBytes 0.
  c->pendingPosition += 4 + blockLength;
  ++c->pendingBlock;
  // A tail too short for another block is dropped now, which spares the caller a further call that
  // would give nothing.
  if (c->pendingEnd - c->pendingPosition <= 4) c->pendingPosition = c->pendingEnd = 0;
  if (!r->output || !*r->output || r->outputCapacity < c->audioBlockBytes) return;
  auto* out = reinterpret_cast<int16_t*>(*r->output);
  uint32_t inBytes = blockLength, outBytes = c->audioBlockBytes, flags = 0;
  DazozDecode(c->dazoz, p + 4, &inBytes, out, &outBytes, &flags);
  // A block for which the codec yields nothing becomes a full block of silence, so the sound after
  // it keeps its place in time.
  if (outBytes == 0) std::memset(out, 0, c->audioBlockBytes);
  r->outputBytes = c->audioBlockBytes;
}

void DecodeVideoFrame(DecContext* c, uint32_t payloadLength, DecDecodeRequest* r) {
  // Level 1 decodes in turbo mode and level 2 decodes without output; other levels add no flag. A
  // decodeOnly request replaces the turbo flag instead of joining it.
  uint32_t flags = c->turbo == 1 ? kDavTurbo : c->turbo == 2 ? kDavDecodeOnly : 0;
  if (r->decodeOnly) flags = kDavDecodeOnly;
  flags |= KindFlags(c->outputKind);
  const size_t needed = DavVideoOutputSize(c->video, flags);
  uint8_t* out = r->output ? *r->output : nullptr;
  // An output that is missing or too small skips the picture before the decoder sees it.
  // DEC_DecodeUnit still answers kDecOk and counts the unit as consumed, so outputBytes 0 is the
  // caller's only sign, here as after a failed decode.
  if (needed > 0 && (!out || r->outputCapacity < needed)) return;
  uint32_t bytePos = 0, pictureFlags = 0;
  if (DavVideoDecode(c->video, out, &bytePos, flags, c->work, payloadLength, &pictureFlags) != kDavOk) return;
  // A decode without output stage (turbo level 2) writes nothing, so it reports nothing.
  r->outputBytes = static_cast<uint32_t>(needed);
  if (pictureFlags & kDavBottomFieldFirst) r->flags |= kDecBottomFieldFirst;
}

}  // namespace

// Bits 20 to 27 may differ as long as the decoder's version k is not below the stream's s; the
// other bits must match. Decoder 0x20300000 reads stream 0x20100000, since they differ only in bit
// 21, but not the other way round.
bool IsCodecVersionSupported(uint32_t k, uint32_t s) {
  return s == k || (((s ^ k) & 0xF00FFFFFu) == 0 && k >= s);
}

DecContext* DEC_Create() { return new (std::nothrow) DecContext(); }

// The order matters: the reader must parse the header before the codecs can be set up from it, and
// the work buffer needs the sizes that set-up finds. A failure after the reader is made leaves the
// finished parts in the context, for DEC_Close or DEC_Destroy to release.
int DEC_Open(DecContext* c, const uint8_t* data, size_t length, int32_t wanted, int32_t, uint32_t* firstUnit) {
  if (!c || (!data && length)) return kDecInvalid;
  if (length < kDavFileHeaderBytes) return kDecInvalid;
  std::memcpy(c->fileHeader, data, 6);
  c->version = data[7];
  if (std::memcmp(data, "DAV", 3) != 0 || data[7] != 1) return kDecInvalid;
  if (!(wanted & (kDecAudio | kDecVideo))) return kDecNoStreamWanted;
  if (c->reader) return kDecInvalid;  // a context parses one header in its life
  c->reader.reset(new (std::nothrow) CDecReadParse((wanted & kDecAudio) != 0, (wanted & kDecVideo) != 0));
  if (!c->reader) return kDecOutOfMemory;
  c->streams = c->streamsSetUp = wanted & (kDecAudio | kDecVideo);
  const int64_t unitsAt = c->reader->ParseHeader(data + kDavFileHeaderBytes, length - kDavFileHeaderBytes);
  if (unitsAt < 0) return kDecInvalid;
  const DavStreamInfo& info = c->reader->Parser().Info();
  if (!info.hasAudio) {
    c->streams &= ~kDecAudio;
    c->streamsSetUp &= ~kDecAudio;
  } else if (c->streams & kDecAudio) {
    if (SetupAudio(c, info) != 0) return kDecAudioSetup;
  }
  if (!info.hasVideo) {
    // Without video the audio bit goes too, so a file with sound alone ends in kDecNoStream below.
    c->streams &= ~(kDecAudio | kDecVideo);
    c->streamsSetUp &= ~(kDecAudio | kDecVideo);
  } else if (c->streams & kDecVideo) {
    if (SetupVideo(c, info) != 0) return kDecVideoSetup;
    c->outputKind = (c->videoFormat.nativeFormat & 0xFFFFFF) == 1 ? kDecOutput422 : kDecOutput420;
  }
  if (!(c->streams & (kDecAudio | kDecVideo))) return kDecNoStream;
  // The decoded sizes also limit the stored payload: DEC_UnscrambleBytes refuses one larger than
  // the bigger of the two. The buffer comes from calloc, so DEC_Close must release it with free.
  c->workSize = std::max<size_t>(c->audioBlockBytes, c->nativeFrameBytes);
  c->work = static_cast<uint8_t*>(std::calloc(c->workSize + kZeroTail, 1));
  if (!c->work) return kDecOutOfMemory;
  // ParseHeader was given the bytes after the file header, so its answer is shifted to count from
  // the start of the file.
  if (firstUnit) *firstUnit = static_cast<uint32_t>(unitsAt) + static_cast<uint32_t>(kDavFileHeaderBytes);
  return kDecOk;
}

// Releases the contents but not the context itself. With the reader gone, DEC_ReadUnit and
// DEC_DecodeUnit answer kDecInvalid.
void DEC_Close(DecContext* c) {
  if (!c) return;
  FreeAudio(c);
  FreeVideo(c);
  c->reader.reset();
  std::free(c->work);
  c->work = nullptr;
  c->workSize = 0;
}

void DEC_Destroy(DecContext** c) {
  if (!c || !*c) return;
  DEC_Close(*c);
  delete *c;
  *c = nullptr;
}

// Answers 1 when decoding can start over from the first unit, else 0. The audio codec is reset in
// place while the video decoder is freed and built anew, and waiting audio blocks are dropped so
// that none from the old position is heard. The caller must move its own read position back.
int DEC_Rewind(DecContext* c) {
  if (!c || !c->reader || !c->reader->Parser().HeaderDone()) return 0;
  c->reader->ResetStreams();
  c->pendingPosition = c->pendingEnd = 0;
  if (c->audioMade) DazozReset(c->dazoz);
  if (c->streams & kDecVideo) {
    DavVideoFree(c->video);
    c->video = nullptr;
    if (MakeVideoDecoder(c) != 0) {
      // Video units are now handed out undecoded by DEC_DecodeUnit instead of reaching the null
      // decoder.
      c->videoMade = 0;
      return 0;
    }
  }
  return 1;
}

int DEC_HasVideo(const DecContext* c) {
  return c && c->reader && c->reader->Parser().HeaderDone() && (c->streams & kDecVideo) ? 1 : 0;
}

void DEC_GetAudioFormat(const DecContext* c, DecAudioFormat* out) {
  if (c && out) *out = c->audioFormat;
}
void DEC_GetVideoFormat(const DecContext* c, DecVideoFormat* out) {
  if (c && out) *out = c->videoFormat;
}
// The level is atomic, so another thread may set it during decoding; DecodeVideoFrame picks it up
// with the next picture it starts.
void DEC_SetTurbo(DecContext* c, int32_t level) {
  if (c) c->turbo = level;
}
int32_t DEC_GetTurbo(const DecContext* c) { return c ? c->turbo.load() : 0; }

// Answers the kind really set, which the caller must use to size its output. An unsupported kind
// falls back to the stream's own planar one: kDecOutput422 asked of a 4:2:0 stream gives
// kDecOutput420.
int32_t DEC_SetOutputFormat(DecContext* c, int32_t kind) {
  if (!c) return kind;
  const uint32_t native = c->videoFormat.nativeFormat;
  c->outputKind = NativeSupports(native, kind) ? kind : ((native & 0xFFFFFF) == 1 ? kDecOutput422 : kDecOutput420);
  return c->outputKind;
}

int DEC_ReadUnit(DecContext* c, const uint8_t* data, size_t length, DecReadRecord* record, DecUnitInfo* info) {
  if (!c || !c->reader || (!data && length)) return kDecInvalid;
  size_t start = 0;
  DavUnitHeader header;
  const int r = c->reader->ReadUnit(data, length, &start, &header);
  // Written before the result is checked, so a caller that gets kDecNeedMore also learns how many
  // bytes were passed over.
  if (record) record->passedOver = static_cast<uint32_t>(start);
  if (r == kReadNeedMore) return kDecNeedMore;
  if (r != kReadOk) return kDecInvalid;
  if (info) {
    info->length = header.length;
    info->kind = header.kind == kUnitAudio ? 0 : header.kind == kUnitVideo ? 1 : -1;
    info->start = header.flags & kUnitStart;
    info->timestamp = header.timestamp;
  }
  return kDecOk;
}

bool DEC_UnscrambleBytes(DecContext* c, const uint8_t* data, size_t length) {
  if (!c || !c->work || length > c->workSize) return false;
  for (size_t i = 0; i < length; ++i) c->work[i] = kDavSubstitution[data[i]];
  // Clears everything behind the payload, not just the tail, so no bytes of an earlier, longer
  // payload remain. With a work size of 1000 and a length of 300 that is 764 bytes. Waiting audio
  // blocks live in this same buffer, so it must not be refilled while DEC_AudioWaiting is true.
  std::memset(c->work + length, 0, c->workSize + kZeroTail - length);
  return true;
}

bool DEC_AudioWaiting(const DecContext* c) { return c && c->pendingEnd > c->pendingPosition; }

// Each call yields at most one block or picture. While audio blocks wait, the call takes the next
// from the work buffer, ignores the request's data and reports 0 consumed. For an audio unit of
// three blocks the first call consumes the whole unit and gives the first block, and the next two
// consume nothing; a caller that advances by consumed stays in step.
int DEC_DecodeUnit(DecContext* c, DecDecodeRequest* r) {
  if (!c || !r || !c->reader) return kDecInvalid;
  r->outputBytes = 0;
  r->flags = 0;
  r->consumed = 0;
  if (DEC_AudioWaiting(c)) {
    DecodeAudioBlock(c, r);
    return kDecOk;
  }
  if (!r->data && r->length) return kDecInvalid;
  size_t start = 0;
  DavUnitHeader header;
  const int found = c->reader->ReadUnit(r->data, r->length, &start, &header);
  if (found == kReadNeedMore) {
    // The caller can drop the bytes passed over and must offer the rest again with more data
    // behind them.
    r->consumed = static_cast<uint32_t>(start);
    return kDecNeedMore;
  }
  if (found != kReadOk) return kDecInvalid;
  r->kind = header.kind == kUnitAudio ? 0 : 1;
  r->timestamp = header.timestamp;
  r->consumed = static_cast<uint32_t>(start + header.length);
  const uint8_t* payload = r->data + start + header.headerBytes;
  const uint32_t payloadLength = header.length - header.headerBytes;
  const bool setUp = header.kind == kUnitAudio ? c->audioMade != 0 : c->videoMade != 0;
  if (!setUp) {
    // Nothing is copied: the output pointer is turned to the payload inside the caller's own
    // input, still scrambled, so it is valid only as long as that input. The caller's former
    // output buffer stays untouched.
    if (r->output) *r->output = const_cast<uint8_t*>(payload);
    r->outputBytes = payloadLength;
    r->flags = kDecUndecoded | ((header.flags & kUnitStart) ? kDecUndecodedStart : 0);
    return kDecOk;
  }
  // A payload larger than the work buffer cannot be held: the unit is passed over.
  if (!DEC_UnscrambleBytes(c, payload, payloadLength)) return kDecOk;
  if (header.kind == kUnitAudio) {
    c->pendingPosition = 0;
    c->pendingEnd = payloadLength;
    c->pendingTimestamp = header.timestamp;
    c->pendingBlock = 0;
    DecodeAudioBlock(c, r);
  } else {
    DecodeVideoFrame(c, payloadLength, r);
  }
  return kDecOk;
}

uint32_t DEC_FrameBytes(const DecContext* c, int32_t kind) {
  if (!c) return 0;
  switch (kind) {
    case kDecOutput420:
    case kDecOutput422: return c->nativeFrameBytes;
    case kDecOutputRgb24: return c->rgb24FrameBytes;
    case kDecOutputBgrx:
    case kDecOutputXrgb: return c->rgb32FrameBytes;
    default: return 0;
  }
}

void DEC_GetDisplaySize(const DecContext* c, int* width, int* height) {
  DavVideoInfo info;
  if (c && c->video) {
    DavVideoGetInfo(c->video, &info);
  }
  if (width) *width = info.displayWidth;
  if (height) *height = info.displayHeight;
}

// Answers kRead codes, not the kDec codes of DEC_ReadUnit. The bytes are read through a local
// source instead of the range the reader works on.
int DEC_ParseStoredUnitHeader(const DecContext* c, const uint8_t* stored, size_t available, DavUnitHeader* header) {
  if (!c || !c->reader) return kReadMalformed;
  CReadParse source;
  source.SetRange(stored, available);
  return c->reader->Parser().ReadUnitHead(source, header);
}

uint32_t DEC_AudioBlockMs(const DecContext* c) {
  if (!c || !c->audioMade || c->audioFormat.sampleRate == 0) return 0;
  // Rounded down, so it must not be summed to place blocks: 1024 samples at 44100 Hz give 23 ms,
  // and ten of these make 230, while DecodeAudioBlock puts block 10 at 232 ms.
  return static_cast<uint32_t>(static_cast<uint64_t>(c->samplesPerChannel) * 1000u / c->audioFormat.sampleRate);
}

}  // namespace dav
