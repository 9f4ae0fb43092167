// The decoder-module contract: decoder, buffer and buffer-info interfaces, the engine's side, callbacks, the export.
//
// A decoder module is a shared library built against this header alone. The engine opens it, calls its export
// CreateDecoderPlugin and drives the object it answers through JEX_IDecoderPlugin. The decoder fills the buffers
// of the two pools the engine hands it (JEX_IMediaBuffer) and reports through plain callbacks. The order of the
// virtual operations of every interface here is fixed: modules and the engine are built apart.
#pragma once

#include <cstdint>

// Buffer states. A decoder takes a free buffer, marks it being filled, writes payload and timestamp and marks it
// ready; the engine marks a ready buffer in use while it plays or uploads it, and free afterwards.
inline constexpr int32_t kJexBufferFree = 0;
inline constexpr int32_t kJexBufferFilling = 1;
inline constexpr int32_t kJexBufferReady = 2;
inline constexpr int32_t kJexBufferInUse = 4;

// Result of JEX_IMediaBuffer::GetVideo and GetAudio for an index outside the pool, or before the pools exist.
inline constexpr int32_t kJexNoSuchBuffer = -104;
// Result of JEX_IBuffer::SetSideData for a text longer than kJexMaxSideDataBytes.
inline constexpr int32_t kJexSideDataRefused = -3;
inline constexpr uint32_t kJexMaxSideDataBytes = 64 * 1024;

// Video format codes and the frame bytes each needs for width w and height h.
inline constexpr int32_t kJexVideoRgb24 = 2;      // w * h * 3
inline constexpr int32_t kJexVideoRgb32 = 3;      // w * h * 4, one channel order
inline constexpr int32_t kJexVideoRgb32Alt = 4;   // w * h * 4, the other channel order
inline constexpr int32_t kJexVideoYuv420 = 5;     // w * h * 3 / 2, planar
inline constexpr int32_t kJexVideoYuv422 = 6;     // w * h * 2

// OpenAL buffer formats an audio info may name.
inline constexpr int32_t kJexAudioMono8 = 0x1100;
inline constexpr int32_t kJexAudioMono16 = 0x1101;
inline constexpr int32_t kJexAudioStereo8 = 0x1102;
inline constexpr int32_t kJexAudioStereo16 = 0x1103;

// What JEX_IDecoderPlugin::GetInfo answers, by its first argument.
inline constexpr int32_t kJexInfoKeepsDataOverPause = 0;  // out: uint8_t, 1 when decoded data survives a pause
inline constexpr int32_t kJexInfoDuration = 1;            // out: int32_t, the stream's duration in ms
inline constexpr int32_t kJexInfoFinished = 2;            // out: uint8_t, 1 once decoding reached the end

// One video frame or audio block of a pool. Getters and setters touch plain fields without a lock; the pool's
// lock (JEX_IMediaBuffer::Lock) serialises state changes between decoder and engine.
class JEX_IBuffer {
 public:
  virtual ~JEX_IBuffer() = default;
  // A value kept for the decoder; the engine never reads it.
  virtual int32_t GetUserValue() = 0;
  virtual void SetUserValue(int32_t value) = 0;
  // The payload: GetCapacity() bytes.
  virtual uint8_t* GetData() = 0;
  // Replaces the payload with one allocated by new uint8_t[] of at least GetCapacity() bytes; the buffer frees it.
  // A null payload is ignored.
  virtual void SetData(uint8_t* data) = 0;
  // Bytes used of the payload (an audio block is played with this many bytes); 0 to GetCapacity().
  virtual int32_t GetSize() = 0;
  virtual void SetSize(int32_t bytes) = 0;
  virtual int32_t GetCapacity() = 0;
  // Text that travels with a frame to the page. tag is the decoder's id (JEX_IDecoderPlugin::SetDecoderId); the
  // buffer keeps its own NUL-terminated copy of length bytes. 0, or kJexSideDataRefused when length is over
  // kJexMaxSideDataBytes or text is null.
  virtual int32_t SetSideData(uint32_t tag, const char* text, uint32_t length) = 0;
  virtual const char* GetSideDataText() = 0;
  virtual uint32_t GetSideDataTag() = 0;
  virtual uint32_t GetSideDataLength() = 0;
  virtual int32_t ClearSideData() = 0;
  // Milliseconds of stream time.
  virtual int32_t GetTimestamp() = 0;
  virtual void SetTimestamp(int32_t milliseconds) = 0;
  virtual int32_t GetState() = 0;
  virtual void SetState(int32_t state) = 0;
  // The buffer's own lock, offered to decoders; the engine never takes it. Take it only after the pool's lock.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// What a decoder reports about its video; every field starts at 0.
class JEX_IVideoBufferInfo {
 public:
  virtual ~JEX_IVideoBufferInfo() = default;
  virtual int32_t GetFormat() = 0;
  virtual void SetFormat(int32_t format) = 0;
  virtual int32_t GetWidth() = 0;
  virtual void SetWidth(int32_t width) = 0;
  virtual int32_t GetHeight() = 0;
  virtual void SetHeight(int32_t height) = 0;
  // Capacity of each frame buffer; 0 asks for the engine's default.
  virtual int32_t GetFrameBytes() = 0;
  virtual void SetFrameBytes(int32_t bytes) = 0;
  // Frames in the pool; 0 asks for the engine's default.
  virtual int32_t GetCount() = 0;
  virtual void SetCount(int32_t count) = 0;
};

// What a decoder reports about its audio; every field starts at 0.
class JEX_IAudioBufferInfo {
 public:
  virtual ~JEX_IAudioBufferInfo() = default;
  // One of kJexAudioMono8 ... kJexAudioStereo16.
  virtual int32_t GetFormat() = 0;
  virtual void SetFormat(int32_t format) = 0;
  virtual int32_t GetSampleRate() = 0;
  virtual void SetSampleRate(int32_t hertz) = 0;
  virtual int32_t GetChannels() = 0;
  virtual void SetChannels(int32_t channels) = 0;
  virtual int32_t GetBitsPerSample() = 0;
  virtual void SetBitsPerSample(int32_t bits) = 0;
  // Capacity of each audio block; 0 asks for the engine's default.
  virtual int32_t GetBlockBytes() = 0;
  virtual void SetBlockBytes(int32_t bytes) = 0;
  // Blocks in the pool; 0 asks for the engine's default.
  virtual int32_t GetCount() = 0;
  virtual void SetCount(int32_t count) = 0;
};

// The two pools of one media item: video frames and audio blocks. A decoder looks for a free buffer and fills it
// while it holds Lock; it sets the buffer to kJexBufferFilling before it looks for the next one, since the search
// cursor stays on the buffer it returned.
class JEX_IMediaBuffer {
 public:
  virtual ~JEX_IMediaBuffer() = default;
  // How many frames are in the given state.
  virtual int32_t CountVideo(int32_t state) = 0;
  // Frames in the pool; 0 before the pools are made.
  virtual int32_t GetVideoCount() = 0;
  // 0 and the frame at index; kJexNoSuchBuffer (out untouched) when there is none.
  virtual int32_t GetVideo(int32_t index, JEX_IBuffer** out) = 0;
  // The next free frame from the cursor on (any: whatever its state); false and null after a full round.
  virtual bool NextFreeVideo(JEX_IBuffer** out, bool any) = 0;
  virtual int32_t CountAudio(int32_t state) = 0;
  virtual int32_t GetAudioCount() = 0;
  // 0 and the block at index; kJexNoSuchBuffer and null when there is none.
  virtual int32_t GetAudio(int32_t index, JEX_IBuffer** out) = 0;
  virtual bool NextFreeAudio(JEX_IBuffer** out, bool any) = 0;
  // Every block, or every frame, back to kJexBufferFree; 1.
  virtual int32_t ResetAudio() = 0;
  virtual int32_t ResetVideo() = 0;
  virtual bool IsAllocated() = 0;
  // The pools' lock, recursive, without time-out.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// What a decoder module may call on the engine. The engine outlives every decoder it creates.
class JEX_IEngineInterface {
 public:
  // state: what the indicator shows; source: the caller's own tag; window: the client window it shows in
  // (0 for every window).
  virtual void ShowStreamingIndicator(int32_t state, void* source, uint32_t window) = 0;
  // Writes text to the engine's log under category.
  virtual void Log(const char* category, const char* text) = 0;

 protected:
  // Modules never delete the engine.
  ~JEX_IEngineInterface() = default;
};

extern "C" {
// Writes text to the engine's main log under category.
typedef void (*JEX_DecoderLogCallback)(const char* category, const char* text);
// Hands a text (decoder metadata) for the item whose decoder has the id to the page.
typedef void (*JEX_DecoderEventCallback)(uint32_t id, const char* text);
// The playback position in seconds of the item whose decoder has the id; 0 when there is none.
typedef long double (*JEX_DecoderClockCallback)(uint32_t id);
}

// One decoder object. The engine calls, in order: SetDecoderId, SetLogCallback, SetEventCallback,
// SetClockCallback; Open (on the item's open thread); GetVideoInfo and GetAudioInfo; SetBuffer; then Start,
// Notify and GetInfo while the item plays; Close when the item goes. It never calls the reserved operations or the
// destructor: the object stays the module's.
class JEX_IDecoderPlugin {
 public:
  virtual ~JEX_IDecoderPlugin() = default;
  virtual int Reserved1() = 0;
  // path: UTF-16, NUL-terminated, absolute. start and end in ms (-1000 when unset). flag, speed and mode as the
  // module defines them; outputKind selects the channel order of 32-bit pictures. Non-zero when opened.
  virtual int Open(const char16_t* path, int32_t startMs, int32_t endMs, bool flag, float speed, int32_t mode,
                   int32_t outputKind) = 0;
  virtual int Reserved3() = 0;
  virtual int Close() = 0;
  // 1 when the stream is present and the info was filled; any other answer means no such stream.
  virtual int GetVideoInfo(JEX_IVideoBufferInfo* info) = 0;
  virtual int GetAudioInfo(JEX_IAudioBufferInfo* info) = 0;
  // The pools to fill; they stay valid until Close.
  virtual void SetBuffer(JEX_IMediaBuffer* buffers) = 0;
  // Begins decoding at startMs; 0 when it cannot.
  virtual int Start(int32_t startMs) = 0;
  virtual int Reserved9() = 0;
  // Sent (0, 0) whenever the engine frees buffers.
  virtual void Notify(int32_t a, int32_t b) = 0;
  // what: kJexInfoKeepsDataOverPause, kJexInfoDuration or kJexInfoFinished; out as those name it.
  virtual int GetInfo(int32_t what, void* out) = 0;
  // A command text from the page; the answer stays valid until the next Command.
  virtual const char* Command(const char* text) = 0;
  virtual void SetEventCallback(JEX_DecoderEventCallback callback) = 0;
  virtual void SetClockCallback(JEX_DecoderClockCallback callback) = 0;
  virtual void SetLogCallback(JEX_DecoderLogCallback callback) = 0;
  // The id the engine knows this decoder by (never 0): the id of both callbacks and the tag of side data.
  virtual void SetDecoderId(uint32_t id) = 0;
};

// The export of every decoder module: a new decoder, or null. *flag is false on entry; the engine does not read it.
extern "C" typedef JEX_IDecoderPlugin* (*JEX_CreateDecoderPluginFn)(JEX_IEngineInterface* engine, bool* flag);
inline constexpr const char kJexCreateDecoderPluginName[] = "CreateDecoderPlugin";
