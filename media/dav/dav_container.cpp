// The DAV container reader: substituted reads over a memory range, the header's records, unit headers and the search
// for the next unit a decoder takes.
#include "media/dav/dav_container.h"

#include <algorithm>
#include <cstring>

namespace dav {

namespace {

// Reads a DAV file from memory: the header's records first, then the units that follow. CReadParse
// bounds each read and maps the stored bytes through a substitution table, so the parsing code
// sees plain values. ParseHeader must succeed before units are read, because a record's index in
// the header becomes the stream id by which KindOf classifies units, and the kind decides how long
// a unit header is. ReadUnit then steps from unit to unit and holds a stream back until one of its
// start units appears, using waiting flags that persist between calls until ResetStreams.
uint32_t Le(const uint8_t* p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Restores the source's position unless the caller commits: a step that fails part-way reads nothing.
class Rollback {
 public:
  explicit Rollback(CReadParse& source) : m_source(source), m_position(source.Position()) {}
  ~Rollback() {
    if (!m_committed) m_source.SetPosition(m_position);
  }
  void Commit() { m_committed = true; }

 private:
  CReadParse& m_source;
  size_t m_position;
  bool m_committed = false;
};

// Reads a counted part of a record body: a length byte, then that many bytes of which at most `keep` are kept in
// `out` (zero-filled first). The part must end inside the body (`*left` bytes); a block whose length byte counts
// itself (`countsItself`) keeps the length byte too and must not be 0.
int ReadCounted(CReadParse& source, uint32_t* left, uint8_t* out, size_t keep, bool countsItself) {
  // Bytes the record does not supply read as 0 later. A text of `keep` bytes or more fills `out`
  // completely and leaves no terminating zero.
  std::memset(out, 0, keep);
  uint8_t n = 0;
  if (*left < 1) return kReadMalformed;
  if (!source.Read(&n, 1)) return kReadNeedMore;
  *left -= 1;
  size_t following = n;
  size_t kept = std::min(following, keep);
  // With a length byte of 5, out[0] holds the 5 and four more bytes follow, so offsets into the
  // block count from its length byte. The kept part shrinks by one to leave room for it.
  if (countsItself) {
    if (n == 0) return kReadMalformed;
    following = n - 1u;
    out[0] = n;
    kept = std::min(following, keep - 1);
    out += 1;
  }
  if (following > *left) return kReadMalformed;
  // What exceeds `keep` is skipped, not refused: 200 bytes with `keep` 10 store 10 and skip 190,
  // so the next part is still found.
  if (!source.Read(out, kept) || !source.Skip(following - kept)) return kReadNeedMore;
  *left -= static_cast<uint32_t>(following);
  return kReadOk;
}

}  // namespace

int32_t DavStreamInfo::FrameDuration100ns() const {
  // A counted block too short to reach this field gives 0, thanks to the zero fill in ReadCounted,
  // and then the video record's value is used: 40 ms becomes 400000.
  const int32_t fromInfo = static_cast<int32_t>(Le(countedBlock + 24, 4));
  if (fromInfo != 0) return fromInfo;
  // The record's milliseconds, held to what 100 ns units can carry in 32 bits.
  const int64_t ms = static_cast<int32_t>(Le(videoFixed + 4, 4));
  return static_cast<int32_t>(std::clamp<int64_t>(ms * 10000, INT32_MIN, INT32_MAX));
}

// Has no fallback: a block that does not reach this field gives 0, which the caller has to handle.
int32_t DavStreamInfo::PixelAspect() const { return static_cast<int32_t>(Le(countedBlock + 2, 4)); }

uint16_t DavStreamInfo::ChannelMask() const {
  const uint16_t mask = static_cast<uint16_t>(Le(countedBlock + 32, 2));
  // A mask of 0 means none was given; bits 0 and 1 are then set.
  return mask == 0 ? 3 : mask;
}

bool CReadParse::Read(void* out, size_t count) {
  // The whole range is checked first, so a read that fails leaves both the output and the position
  // unchanged.
  if (!CheckAvailable(count)) return false;
  auto* dst = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < count; ++i) dst[i] = kDavSubstitution[m_data[m_position + i]];
  m_position += count;
  return true;
}

bool CReadParse::Skip(size_t count) {
  if (!CheckAvailable(count)) return false;
  m_position += count;
  return true;
}

int CVg2Parser::ReadFileHeader(CReadParse& source) {
  // Starting afresh lets a header that failed part-way be parsed again from the beginning. The ids
  // need their own marker because 0 is a valid record index.
  m_info = DavStreamInfo{};
  m_info.audioId = m_info.videoId = m_info.auxId = m_info.markerId = kNoStreamId;
  uint8_t* header = m_info.containerHeader;
  if (!source.Read(header, kVg2HeaderBytes)) return kReadNeedMore;
  if (std::memcmp(header, "VGM2", 4) != 0) return -1;
  // A nonzero byte 13 announces a block of that many bytes plus one: 5 skips 6 bytes, while 0
  // skips nothing at all.
  if (header[13] != 0 && !source.Skip(header[13] + 1u)) return kReadNeedMore;
  // Byte 12 is the record count. Each record uses up an index, even one of unknown kind, so later
  // stream ids stay right; the highest index is 254, which never collides with the 0xFF of an
  // absent stream.
  for (uint8_t i = 0; i < header[12]; ++i) {
    const int r = ReadRecord(source, i);
    if (r != kReadOk) return r;
  }
  m_headerDone = true;
  return kReadOk;
}

int CVg2Parser::ReadRecord(CReadParse& source, uint8_t index) {
  uint8_t head[9];
  if (!source.Read(head, sizeof head)) return kReadNeedMore;
  const uint8_t kind = head[0];
  const uint32_t version = Le(head + 1, 4), bodyLength = Le(head + 5, 4);
  switch (kind) {
    case kRecordAuxiliary:
      // Body lengths come from the file, so they are checked against the fixed arrays before
      // anything is read into them.
      if (bodyLength > kAuxBodyMax) return kReadMalformed;
      if (!source.Read(m_info.auxBody, bodyLength)) return kReadNeedMore;
      m_info.auxBodySize = bodyLength;
      m_info.auxId = index;
      return kReadOk;
    case kRecordAudio: {
      // The first test keeps the subtraction in the second from wrapping around when the body is
      // shorter than its fixed part.
      if (bodyLength < sizeof m_info.audioFixed || bodyLength - sizeof m_info.audioFixed > kCodecDataMax)
        return kReadMalformed;
      const uint32_t codecBytes = bodyLength - static_cast<uint32_t>(sizeof m_info.audioFixed);
      std::memset(m_info.audioCodecData, 0, kCodecDataMax);
      if (!source.Read(m_info.audioFixed, sizeof m_info.audioFixed) || !source.Read(m_info.audioCodecData, codecBytes))
        return kReadNeedMore;
      // The stream is published only after both reads succeeded, so hasAudio implies complete
      // data. A second audio record replaces the first, id included; video works the same way.
      std::memcpy(m_info.audioHead, head, sizeof head);
      m_info.audioVersion = version;
      m_info.audioCodecDataSize = codecBytes;
      m_info.audioId = index;
      m_info.hasAudio = true;
      return kReadOk;
    }
    case kRecordVideo: {
      if (bodyLength < sizeof m_info.videoFixed || bodyLength - sizeof m_info.videoFixed > kCodecDataMax)
        return kReadMalformed;
      const uint32_t codecBytes = bodyLength - static_cast<uint32_t>(sizeof m_info.videoFixed);
      std::memset(m_info.videoCodecData, 0, kCodecDataMax);
      if (!source.Read(m_info.videoFixed, sizeof m_info.videoFixed) || !source.Read(m_info.videoCodecData, codecBytes))
        return kReadNeedMore;
      std::memcpy(m_info.videoHead, head, sizeof head);
      m_info.videoVersion = version;
      m_info.videoCodecDataSize = codecBytes;
      m_info.videoId = index;
      m_info.hasVideo = true;
      return kReadOk;
    }
    case kRecordMarker: {
      uint8_t dropped = 0;
      // An empty body is allowed: `first` is then 0 and the subtraction below cannot wrap.
      const uint32_t first = std::min<uint32_t>(bodyLength, 1);
      if (!source.Read(&dropped, first) || !source.Skip(bodyLength - first)) return kReadNeedMore;
      m_info.markerId = index;
      return kReadOk;
    }
    case kRecordInfo: return ReadInfoRecord(source, bodyLength);
    default: return source.Skip(bodyLength) ? kReadOk : kReadNeedMore;
  }
}

int CVg2Parser::ReadInfoRecord(CReadParse& source, uint32_t bodyLength) {
  // All three parts must be present, even if empty, so the shortest accepted body is 3 bytes: 1,
  // 0, 0. Whatever is left after them is skipped to reach the next record. No stream id is noted
  // here.
  uint32_t left = bodyLength;
  int r = ReadCounted(source, &left, m_info.countedBlock, kCountedBlockBytes, true);
  if (r == kReadOk) r = ReadCounted(source, &left, m_info.text1, kInfoText1Max, false);
  if (r == kReadOk) r = ReadCounted(source, &left, m_info.text2, kInfoText2Max, false);
  if (r != kReadOk) return r;
  return source.Skip(left) ? kReadOk : kReadNeedMore;
}

int CVg2Parser::KindOf(uint8_t streamId) const {
  if (streamId == kFillerStreamId) return kUnitFiller;
  if (!m_headerDone) return kUnitOther;
  // An id matches a stream only when that stream's record exists: the ids of absent streams hold 0xFF, which is
  // also a valid unit id.
  if (m_info.hasAudio && streamId == m_info.audioId) return kUnitAudio;
  if (m_info.hasVideo && streamId == m_info.videoId) return kUnitVideo;
  if (m_info.auxId != kNoStreamId && streamId == m_info.auxId) return kUnitAuxiliary;
  return kUnitOther;
}

int CVg2Parser::ReadUnitHead(CReadParse& source, DavUnitHeader* header) const {
  Rollback rollback(source);
  uint8_t fixed[2];
  uint8_t field[4];
  if (!source.Read(fixed, 2)) return kReadNeedMore;
  // Filled locally and copied out at the end, so the caller's header changes only on success.
  DavUnitHeader h;
  h.streamId = fixed[0];
  h.flags = fixed[1];
  const size_t tsBytes = (h.flags & kUnitLongTimestamp) ? 4 : 2;
  const size_t lengthBytes = (h.flags & kUnitLongLength) ? 4 : 2;
  if (!source.Read(field, tsBytes)) return kReadNeedMore;
  h.timestamp = Le(field, tsBytes);
  if (!source.Read(field, lengthBytes)) return kReadNeedMore;
  h.length = Le(field, lengthBytes);
  h.kind = KindOf(h.streamId);
  size_t extra = 0;
  // The kind adds further header bytes: a video unit with short fields has 2 + 2 + 2 + 2 = 8, with
  // both long flags 2 + 4 + 4 + 4 = 14, while an audio unit with short fields has 6.
  if (h.kind == kUnitVideo) extra = lengthBytes;
  if (h.kind == kUnitAuxiliary) extra = 2;
  h.headerBytes = static_cast<uint32_t>(2 + tsBytes + lengthBytes + extra);
  // A unit must hold its own header: a shorter length would make the reader stand still or step backwards.
  if (h.length < h.headerBytes) return kReadMalformed;
  if (!source.Skip(extra)) return kReadNeedMore;
  *header = h;
  rollback.Commit();
  return kReadOk;
}

int CVg2Parser::ReadUnitHeader(CReadParse& source, DavUnitHeader* header) {
  // Spans header and payload: ReadUnitHead has already committed its own step when the payload
  // turns out incomplete, and this one still returns to the unit's first byte.
  Rollback rollback(source);
  const int r = ReadUnitHead(source, header);
  if (r != kReadOk) return r;
  // The length counts from the unit's first byte, and ReadUnitHead has made sure it is not below
  // headerBytes, so this cannot wrap: 100 with an 8-byte header skips 92. When the payload is
  // incomplete, *header is already filled.
  if (!source.Skip(header->length - header->headerBytes)) return kReadNeedMore;
  rollback.Commit();
  return kReadOk;
}

int64_t CDecReadParse::ParseHeader(const uint8_t* data, size_t length) {
  if (m_parser.HeaderDone()) return -1;
  CReadParse source;
  source.SetRange(data, length);
  // Too little data and a malformed header both come back as -1. The position after the last
  // record is the offset of the first unit.
  if (m_parser.ReadFileHeader(source) != kReadOk) return -1;
  ResetStreams();
  return static_cast<int64_t>(source.Position());
}

void CDecReadParse::ResetStreams() {
  m_audioWaiting = m_parser.Info().hasAudio;
  m_videoWaiting = m_parser.Info().hasVideo;
}

int CDecReadParse::ReadUnit(const uint8_t* data, size_t length, size_t* unitStart, DavUnitHeader* header) {
  CReadParse source;
  source.SetRange(data, length);
  for (;;) {
    // Noted before parsing, so on failure it names the incomplete or broken unit. After success
    // the next unit begins at *unitStart + header->length.
    const size_t start = source.Position();
    *unitStart = start;
    const int r = m_parser.ReadUnitHeader(source, header);
    if (r != kReadOk) return r;
    if (!WantsStream(header->kind)) continue;
    bool& waiting = header->kind == kUnitAudio ? m_audioWaiting : m_videoWaiting;
    // The start unit itself is handed out, and each stream waits on its own: for video without
    // start, audio with start, video with start, the first is passed over and the other two are
    // returned by successive calls.
    if (waiting && (header->flags & kUnitStart)) waiting = false;
    if (!waiting || (!m_audioWaiting && !m_videoWaiting)) return kReadOk;
  }
}

}  // namespace dav
