// DAV file writer for tests, written from the file layout: records, units and the stored substitution.
#include "tools/dav_file_writer.h"

#include <algorithm>
#include <cstdio>

#include "media/dav/dav_container.h"

namespace davenc {

// Builds a DAV file in memory: records and units are collected as plain values in two separate
// buffers, and Bytes() joins them behind the headers and substitutes the result. AddRawRecord
// numbers the records and remembers the ids of the video, audio and auxiliary ones. AddUnit
// compares against those ids to choose the header form, so a stream's record has to be added
// before its units.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  // Bytes past the eighth are written as zero, since shifting a 64-bit value by 64 or more is
  // undefined.
  for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}

DavFileWriter::DavFileWriter() = default;

// Ids count up from 0 in the order of the calls. With two records of the same kind, the later id
// is the one that VideoId(), AudioId() or AuxId() answers.
uint8_t DavFileWriter::AddRawRecord(uint8_t kind, uint32_t version, const std::vector<uint8_t>& body) {
  m_recordBytes.push_back(kind);
  PutLe(m_recordBytes, version, 4);
  PutLe(m_recordBytes, body.size(), 4);
  m_recordBytes.insert(m_recordBytes.end(), body.begin(), body.end());
  if (kind == kRecVideo) m_videoId = m_records;
  if (kind == kRecAudio) m_audioId = m_records;
  if (kind == kRecAuxiliary) m_auxId = m_records;
  return m_records++;
}

uint8_t DavFileWriter::AddVideoRecord(const std::vector<uint8_t>& codecData, int32_t frameMs, uint32_t version) {
  std::vector<uint8_t> body;
  PutLe(body, 0, 4);
  PutLe(body, static_cast<uint32_t>(frameMs), 4);
  PutLe(body, 0, 8);
  body.insert(body.end(), codecData.begin(), codecData.end());
  return AddRawRecord(kRecVideo, version, body);
}

uint8_t DavFileWriter::AddAudioRecord(const std::vector<uint8_t>& codecData, uint32_t version) {
  std::vector<uint8_t> body(8 + codecData.size(), 0);
  std::copy(codecData.begin(), codecData.end(), body.begin() + 8);
  return AddRawRecord(kRecAudio, version, body);
}

// Fields sit at fixed offsets in a 34-byte block that is then cut or padded: a countedLength of 28
// drops the channel mask, 40 adds six zero bytes, and 0 leaves just the length byte. The texts
// carry one-byte lengths, so they must stay within 255 bytes.
uint8_t DavFileWriter::AddInfoRecord(const DavInfoRecord& info) {
  std::vector<uint8_t> block(34, 0);
  block[0] = info.countedLength;
  for (int i = 0; i < 4; ++i) {
    block[2 + i] = static_cast<uint8_t>(static_cast<uint32_t>(info.pixelAspect) >> (8 * i));
    block[24 + i] = static_cast<uint8_t>(static_cast<uint32_t>(info.frameDuration100ns) >> (8 * i));
  }
  block[32] = static_cast<uint8_t>(info.channelMask);
  block[33] = static_cast<uint8_t>(info.channelMask >> 8);
  // The length byte counts itself: a shorter block keeps what it says, a longer one is padded.
  block.resize(info.countedLength == 0 ? 1 : info.countedLength, 0);
  std::vector<uint8_t> body = block;
  for (const std::string* text : {&info.text1, &info.text2}) {
    body.push_back(static_cast<uint8_t>(text->size()));
    body.insert(body.end(), text->begin(), text->end());
  }
  body.resize(body.size() + info.trailingBytes, 0x5A);
  return AddRawRecord(kRecInfo, 0, body);
}

uint8_t DavFileWriter::AddAuxRecord(const std::vector<uint8_t>& body) {
  return AddRawRecord(kRecAuxiliary, 0, body);
}

uint8_t DavFileWriter::AddMarkerRecord(const std::vector<uint8_t>& body) { return AddRawRecord(kRecMarker, 0, body); }

// The length field counts the unit's whole header too: a video unit with 100 payload bytes says 2
// + 2 + 2 + 2 + 100 = 108 in the short form and 114 with both long fields. An override changes
// just that field, not the bytes written. A short timestamp keeps the low 16 bits, so 70000
// becomes 4464.
void DavFileWriter::AddUnit(const DavUnit& unit) {
  const int tsBytes = unit.longTimestamp ? 4 : 2, lengthBytes = unit.longLength ? 4 : 2;
  int extra = 0;
  if (unit.streamId == m_videoId) extra = lengthBytes;
  if (unit.streamId == m_auxId) extra = 2;
  const uint64_t length = 2 + tsBytes + lengthBytes + extra + unit.payload.size();
  m_unitBytes.push_back(unit.streamId);
  m_unitBytes.push_back(static_cast<uint8_t>((unit.start ? 1 : 0) | (unit.longLength ? 2 : 0) |
                                             (unit.longTimestamp ? 4 : 0)));
  PutLe(m_unitBytes, unit.timestamp, tsBytes);
  PutLe(m_unitBytes, unit.lengthOverride >= 0 ? static_cast<uint64_t>(unit.lengthOverride) : length, lengthBytes);
  PutLe(m_unitBytes, 0x77, extra);
  m_unitBytes.insert(m_unitBytes.end(), unit.payload.begin(), unit.payload.end());
}

void DavFileWriter::AddVideoUnit(uint32_t timestamp, const std::vector<uint8_t>& picture, bool start,
                                 bool longFields) {
  DavUnit unit;
  unit.streamId = m_videoId;
  unit.timestamp = timestamp;
  unit.start = start;
  // The limit leaves room for the header: 0xFFF0 payload bytes plus the 8 short header bytes make
  // 0xFFF8, which still fits in two bytes.
  unit.longLength = unit.longTimestamp = longFields || picture.size() > 0xFFF0 || timestamp > 0xFFFF;
  unit.payload = picture;
  AddUnit(unit);
}

void DavFileWriter::AddAudioUnit(uint32_t timestamp, const std::vector<std::vector<uint8_t>>& blocks, bool start,
                                 bool longFields) {
  DavUnit unit;
  unit.streamId = m_audioId;
  unit.timestamp = timestamp;
  unit.start = start;
  // The 4-byte prefixes count as payload: blocks of 10 and 20 bytes make 38.
  for (const auto& block : blocks) {
    PutLe(unit.payload, block.size(), 4);
    unit.payload.insert(unit.payload.end(), block.begin(), block.end());
  }
  unit.longLength = unit.longTimestamp = longFields || unit.payload.size() > 0xFFF0 || timestamp > 0xFFFF;
  AddUnit(unit);
}

// Uses the short form, whose 6 header bytes leave room for at most 65529 filler bytes in the
// length field.
void DavFileWriter::AddFillerUnit(uint32_t timestamp, size_t bytes) {
  DavUnit unit;
  unit.streamId = 0xEE;
  unit.timestamp = timestamp;
  unit.payload.assign(bytes, 0);
  AddUnit(unit);
}

// These bytes join the unit values, so Bytes() substitutes them like the rest.
void DavFileWriter::AddRawBytes(const std::vector<uint8_t>& values) {
  m_unitBytes.insert(m_unitBytes.end(), values.begin(), values.end());
}

// The first 8 bytes go out unsubstituted, and both magics are cut or zero-padded to fixed widths
// (3 and 4) so that the fields after them keep their offsets. A header extra of 5 inserts 6 bytes
// before the records.
std::vector<uint8_t> DavFileWriter::Bytes() const {
  std::vector<uint8_t> out(m_magic.begin(), m_magic.end());
  out.resize(3, 0);
  out.insert(out.end(), {'2', '.', '7', 0});
  out.push_back(m_version);
  std::vector<uint8_t> values(m_containerMagic.begin(), m_containerMagic.end());
  values.resize(4, 0);
  PutLe(values, 0, 8);
  values.push_back(m_records);
  values.push_back(m_headerExtra);
  if (m_headerExtra != 0) values.resize(values.size() + m_headerExtra + 1u, 0xCC);
  values.insert(values.end(), m_recordBytes.begin(), m_recordBytes.end());
  values.insert(values.end(), m_unitBytes.begin(), m_unitBytes.end());
  for (uint8_t v : values) out.push_back(dav::kDavSubstitutionInverse[v]);
  return out;
}

bool DavFileWriter::Write(const std::string& path) const {
  const std::vector<uint8_t> bytes = Bytes();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a short write, and a failing close also counts as failure
  // because buffered data may be written only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace davenc
