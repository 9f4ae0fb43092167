// DavStream: opening a DAV file, the unit scan for duration and key pictures, the read window and unit decoding.
#include "media/dav/dav_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dav {

namespace {

// Reads up to count bytes; the bytes read (0 at the end or on failure).
size_t ReadSome(platform::FileHandle file, uint8_t* out, size_t count) {
  // platform::FileRead may return fewer bytes than asked, so the loop goes on until count is
  // reached or a read gives zero or less. A short total therefore means the end of the file or a
  // failed read, which NextUnit relies on to set m_endOfFile.
  size_t total = 0;
  while (total < count) {
    const int64_t got = platform::FileRead(file, out + total, count - total);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

}  // namespace

DavStream::~DavStream() { DEC_Destroy(&m_context); }

bool DavStream::Open(const std::string& path, int32_t engineKind) {
  m_path = path.rfind("file://", 0) == 0 ? path.substr(7) : path;
  m_context = DEC_Create();
  if (!m_context) {
    m_log("Could not create the event");
    return false;
  }
  m_window.reset(new (std::nothrow) uint8_t[kDavWindowBytes]);
  if (!m_window) {
    m_log("Out of memory");
    return false;
  }
  m_file.Reset(platform::FileOpen(m_path, platform::OpenMode::Read));
  if (!m_file.IsOpen()) {
    m_log("can't create file");
    return false;
  }
  m_held = ReadSome(m_file.Get(), m_window.get(), m_windowSize);
  m_windowFileOffset = 0;
  const int status = DEC_Open(m_context, m_window.get(), m_held, kDecAudio | kDecVideo, 0, &m_firstUnit);
  m_position = m_firstUnit;
  if (status == kDecOk) {
    // SelectOutput has to come before ScanUnits, because it fills m_videoFormat, whose
    // frameDuration the scan adds to the last timestamp.
    SelectOutput(engineKind);
    DEC_GetAudioFormat(m_context, &m_audioFormat);
    ScanUnits();
    return true;
  }
  m_log(status == kDecInvalid ? "DEC_Open failed -- Cause -- Invalid Key." : "DEC_Open failed");
  return false;
}

void DavStream::ScanUnits() {
  // Reads only unit headers, seeking from unit to unit: the duration and the start units of the video, so that
  // the engine learns the length of the stream and seeks can begin at a key picture.
  platform::UniqueFile scan(platform::FileOpen(m_path, platform::OpenMode::Read));
  // The scan uses its own handle, so m_file stays just behind the bytes in the window and NextUnit
  // can go on reading there. If this open fails, Open still succeeds with a duration of 0 and no
  // key units, and SeekToKey then goes back to the first unit.
  if (!scan.IsOpen()) return;
  const uint8_t videoId = m_context->reader->Parser().Info().videoId;
  uint64_t offset = m_firstUnit;
  // -1 marks a stream without video, which gets duration 0, while a single picture at timestamp 0
  // still lasts one frame.
  int64_t lastVideo = -1;
  uint8_t head[14];
  for (;;) {
    if (platform::FileSeek(scan.Get(), static_cast<int64_t>(offset), platform::SeekFrom::Begin) < 0) break;
    const size_t got = ReadSome(scan.Get(), head, sizeof head);
    DavUnitHeader header;
    if (DEC_ParseStoredUnitHeader(m_context, head, got, &header) != kReadOk) break;
    if (header.kind == kUnitVideo && header.streamId == videoId) {
      lastVideo = std::max<int64_t>(lastVideo, header.timestamp);
      if (header.flags & kUnitStart) m_keys.push_back({header.timestamp, offset});
    }
    offset += header.length;
  }
  // Dividing by 10000 turns 100-nanosecond units into milliseconds: a frameDuration of 400000
  // gives 40, so a last picture at 9960 makes the duration 10000. The sum is capped at INT32_MAX
  // before it is narrowed.
  const int64_t frameMs = m_videoFormat.frameDuration / 10000;
  m_durationMs = lastVideo < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(lastVideo + frameMs, INT32_MAX));
}

bool DavStream::FillFrom(uint64_t fileOffset) {
  m_file.Reset(platform::FileOpen(m_path, platform::OpenMode::Read));
  if (!m_file.IsOpen() ||
      platform::FileSeek(m_file.Get(), static_cast<int64_t>(fileOffset), platform::SeekFrom::Begin) < 0) {
    m_log("can't create file");
    return false;
  }
  m_held = ReadSome(m_file.Get(), m_window.get(), m_windowSize);
  m_windowFileOffset = fileOffset;
  m_position = 0;
  m_endOfFile = false;
  DEC_Rewind(m_context);
  return true;
}

bool DavStream::Reopen() {
  if (!FillFrom(0)) return false;
  // FillFrom leaves m_position at 0, which here is the start of the file and not of a unit, so it
  // is moved to the first unit.
  m_position = m_firstUnit;
  return true;
}

bool DavStream::SeekToKey(int32_t ms) {
  const KeyUnit* best = nullptr;
  // Keys are in file order and the last match wins: with keys at 0, 2000 and 4000, ms 3000 picks
  // 2000. The start time is not changed here; the caller sets it with SetStartMs.
  for (const KeyUnit& key : m_keys)
    if (static_cast<int64_t>(key.timestamp) <= ms) best = &key;
  if (!best || best->fileOffset == m_firstUnit) return Reopen();
  return FillFrom(best->fileOffset);
}

void DavStream::SelectOutput(int32_t engineKind) {
  DEC_GetVideoFormat(m_context, &m_videoFormat);
  switch (engineKind) {
    // Kind 0 keeps the decoder's native output and sets no format; the other kinds record the code
    // that DEC_SetOutputFormat returns.
    case 0: m_outputKind = static_cast<int32_t>(m_videoFormat.nativeFormat & 0xFFFFFF); return;
    case 3: m_outputKind = DEC_SetOutputFormat(m_context, kDecOutputXrgb); return;
    case 4: m_outputKind = DEC_SetOutputFormat(m_context, kDecOutputBgrx); return;
    default: m_outputKind = DEC_SetOutputFormat(m_context, kDecOutputRgb24); return;
  }
}

int DavStream::NextUnit() {
  // Audio the context still holds is reported before another unit is looked for in the window.
  if (DEC_AudioWaiting(m_context)) return kStreamAudio;
  for (;;) {
    DecReadRecord record;
    DecUnitInfo info;
    const int r = DEC_ReadUnit(m_context, m_window.get() + m_position, m_held - m_position, &record, &info);
    if (r == kDecNeedMore) {
      if (m_endOfFile) return kStreamEnd;
      // The unread tail moves to the front to make room. With m_position at 2000000 in a full
      // window of 2097152 bytes, 97152 bytes are kept and 2000000 are requested.
      // m_windowFileOffset must grow by the old m_position before that is cleared.
      m_position += record.passedOver;
      const size_t keep = m_held - m_position;
      std::memmove(m_window.get(), m_window.get() + m_position, keep);
      m_windowFileOffset += m_position;
      m_position = 0;
      m_held = keep;
      // A unit that fills the whole window can never complete: nothing more is read and the stream ends.
      const size_t want = m_windowSize - m_held;
      const size_t got = want == 0 ? 0 : ReadSome(m_file.Get(), m_window.get() + m_held, want);
      m_held += got;
      if (got == 0) {
        m_endOfFile = true;
        return kStreamEnd;
      }
      // The bytes just read may still hold whole units, so parsing continues; the next request for
      // more data ends the stream.
      if (got < want) m_endOfFile = true;
      continue;
    }
    if (r != kDecOk) return kStreamEnd;
    m_position += record.passedOver;
    if (static_cast<int64_t>(info.timestamp) < m_startMs) {
      // Early pictures are handed out because later ones may refer to them, whereas early audio is
      // skipped over. In both cases m_position is left at the start of a returned unit, and
      // DecodeUnit moves it on.
      if (info.kind == 1) return kStreamVideoBeforeStart;
      m_position += info.length;
      continue;
    }
    return info.kind == 1 ? kStreamVideo : kStreamAudio;
  }
}

int DavStream::DecodeUnit(uint8_t* out, uint32_t capacity, bool decodeOnly) {
  DecDecodeRequest request;
  request.data = m_window.get() + m_position;
  request.length = static_cast<uint32_t>(m_held - m_position);
  request.output = &out;
  request.outputCapacity = capacity;
  request.decodeOnly = decodeOnly;
  if (DEC_DecodeUnit(m_context, &request) != kDecOk) return kStreamEnd;
  m_position += request.consumed;
  // An undecoded unit is still consumed but reports 0 output bytes, so the caller does not take
  // old buffer contents for new output.
  m_lastBytes = (request.flags & kDecUndecoded) ? 0 : request.outputBytes;
  m_lastTimestamp = static_cast<int32_t>(request.timestamp);
  return request.kind == 0 ? kStreamAudio : kStreamVideo;
}

}  // namespace dav
