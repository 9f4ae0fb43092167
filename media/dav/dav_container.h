// The DAV container ("VGM2"): byte substitution, stream-definition records and unit headers, read from memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dav {

// Every byte after the 8-byte file header is stored substituted: the reader maps a stored byte s to
// kDavSubstitution[s]; a writer stores kDavSubstitutionInverse[v] for a value v. The table is a fixed permutation
// of 0..255, a constant of the format: files written with another table cannot be read.
inline constexpr std::array<uint8_t, 256> MakeDavSubstitution() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>((i * 167 + 89) & 0xFF);  // 167 is odd: a bijection
  return t;
}
inline constexpr std::array<uint8_t, 256> MakeDavSubstitutionInverse() {
  std::array<uint8_t, 256> forward = MakeDavSubstitution(), inverse{};
  for (int i = 0; i < 256; ++i) inverse[forward[i]] = static_cast<uint8_t>(i);
  return inverse;
}
inline constexpr std::array<uint8_t, 256> kDavSubstitution = MakeDavSubstitution();
inline constexpr std::array<uint8_t, 256> kDavSubstitutionInverse = MakeDavSubstitutionInverse();

// Sizes of the file and container.
inline constexpr size_t kDavFileHeaderBytes = 8;
inline constexpr size_t kVg2HeaderBytes = 14;
inline constexpr size_t kCodecDataMax = 256;
inline constexpr size_t kAuxBodyMax = 256;
inline constexpr size_t kCountedBlockBytes = 34;
inline constexpr size_t kInfoText1Max = 32;
inline constexpr size_t kInfoText2Max = 80;

// Record kinds.
inline constexpr uint8_t kRecordAuxiliary = 0;
inline constexpr uint8_t kRecordAudio = 1;
inline constexpr uint8_t kRecordVideo = 2;
inline constexpr uint8_t kRecordMarker = 5;
inline constexpr uint8_t kRecordInfo = 6;

// Unit header flags and ids.
inline constexpr uint8_t kUnitStart = 0x01;
inline constexpr uint8_t kUnitLongLength = 0x02;
inline constexpr uint8_t kUnitLongTimestamp = 0x04;
inline constexpr uint8_t kFillerStreamId = 0xEE;
inline constexpr uint8_t kNoStreamId = 0xFF;

// Unit kinds the reader reports.
inline constexpr int kUnitAuxiliary = 0;
inline constexpr int kUnitAudio = 1;
inline constexpr int kUnitVideo = 2;
inline constexpr int kUnitFiller = 9;
inline constexpr int kUnitOther = 187;

// Results of the reader's steps: done, the range ended first, or the bytes break the format.
inline constexpr int kReadOk = 1;
inline constexpr int kReadNeedMore = 0;
inline constexpr int kReadMalformed = -3;

// What the container header says, after substitution. Zeroed before parsing.
struct DavStreamInfo {
  uint8_t containerHeader[kVg2HeaderBytes];
  uint8_t videoHead[9];
  uint8_t videoFixed[16];
  uint8_t audioHead[9];
  uint8_t audioFixed[8];
  uint32_t videoVersion;
  uint32_t audioVersion;
  uint8_t audioId, videoId, auxId, markerId;
  bool hasAudio, hasVideo;
  uint8_t auxBody[kAuxBodyMax];
  uint32_t auxBodySize;
  uint8_t countedBlock[kCountedBlockBytes];
  uint8_t text1[kInfoText1Max];
  uint8_t text2[kInfoText2Max];
  uint8_t videoCodecData[kCodecDataMax];
  uint32_t videoCodecDataSize;
  uint8_t audioCodecData[kCodecDataMax];
  uint32_t audioCodecDataSize;

  // Frame duration in 100 ns units: the stream information's, else the video record's milliseconds.
  int32_t FrameDuration100ns() const;
  int32_t PixelAspect() const;
  uint16_t ChannelMask() const;  // 3 when the stream information gives none
};

// One unit header as read.
struct DavUnitHeader {
  uint8_t streamId = 0;
  uint8_t flags = 0;
  uint32_t timestamp = 0;
  uint32_t length = 0;       // the whole unit
  uint32_t headerBytes = 0;  // with the extra field
  int kind = kUnitOther;
};

// The byte source over one memory range: every byte read goes through the substitution table; reads and skips
// that would leave the range fail and leave the position where it was.
class CReadParse {
 public:
  void SetRange(const uint8_t* data, size_t length) {
    m_data = data;
    m_length = length;
    m_position = 0;
  }
  bool CheckAvailable(size_t count) const { return count <= m_length - m_position; }
  bool Read(void* out, size_t count);
  bool Skip(size_t count);
  size_t Position() const { return m_position; }
  void SetPosition(size_t position) { m_position = position <= m_length ? position : m_length; }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_length = 0;
  size_t m_position = 0;
};

// The container parser: the header with its records once, then unit headers.
class CVg2Parser {
 public:
  // Reads the container header at the source's position: kReadOk, -1 for a wrong magic, kReadNeedMore when the
  // range ends inside it, kReadMalformed when a record's sizes break the format.
  int ReadFileHeader(CReadParse& source);
  // Reads one unit header with its extra field and nothing more: kReadOk, kReadNeedMore, kReadMalformed (a length
  // below the header). Scans of a file use it over the stored header bytes.
  int ReadUnitHead(CReadParse& source, DavUnitHeader* header) const;
  // Reads one unit header and skips its payload: kReadOk with the header, kReadNeedMore when the unit does not end
  // inside the range (the position is then unchanged), kReadMalformed when its length is below its header.
  int ReadUnitHeader(CReadParse& source, DavUnitHeader* header);
  // Classifies a unit's stream id once the header is known.
  int KindOf(uint8_t streamId) const;

  bool HeaderDone() const { return m_headerDone; }
  const DavStreamInfo& Info() const { return m_info; }

 private:
  int ReadRecord(CReadParse& source, uint8_t index);
  int ReadInfoRecord(CReadParse& source, uint32_t bodyLength);

  DavStreamInfo m_info{};
  bool m_headerDone = false;
};

// The decoder's reader: the parser over a range, with the streams the caller wants and the streams still waiting
// for a unit where decoding can begin.
class CDecReadParse {
 public:
  CDecReadParse(bool wantAudio, bool wantVideo) : m_wantAudio(wantAudio), m_wantVideo(wantVideo) {}

  // Parses the header in (data, length): the offset where the units begin, or -1 when the header cannot be read.
  int64_t ParseHeader(const uint8_t* data, size_t length);
  bool WantsStream(int kind) const {
    return (kind == kUnitAudio && m_wantAudio) || (kind == kUnitVideo && m_wantVideo);
  }
  // Every present stream waits for a start unit again.
  void ResetStreams();

  // Finds the next unit to take in (data, length). kReadOk: *unitStart is its offset and *header its header;
  // kReadNeedMore: the range ends inside the unit at *unitStart; kReadMalformed: a unit header breaks the format.
  int ReadUnit(const uint8_t* data, size_t length, size_t* unitStart, DavUnitHeader* header);

  const CVg2Parser& Parser() const { return m_parser; }

 private:
  CVg2Parser m_parser;
  bool m_wantAudio;
  bool m_wantVideo;
  bool m_audioWaiting = false;
  bool m_videoWaiting = false;
};

}  // namespace dav
