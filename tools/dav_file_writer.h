// DAV file writer for tests: file header, container records of every kind, units in every header form, substitution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace davenc {

// Record kinds of the container.
inline constexpr uint8_t kRecAuxiliary = 0;
inline constexpr uint8_t kRecAudio = 1;
inline constexpr uint8_t kRecVideo = 2;
inline constexpr uint8_t kRecMarker = 5;
inline constexpr uint8_t kRecInfo = 6;

inline constexpr uint32_t kVideoCodecVersion = 0x00410027;
inline constexpr uint32_t kAudioCodecVersion = 9;

// The stream information record's parts.
struct DavInfoRecord {
  int32_t pixelAspect = 1000;
  int32_t frameDuration100ns = 0;  // 0: the video record's milliseconds count
  uint16_t channelMask = 0;        // 0: both channels
  uint8_t countedLength = 34;      // the counted block's length byte (counts itself); 0 is damage
  std::string text1 = "title";
  std::string text2 = "description";
  uint32_t trailingBytes = 0;      // body bytes after the texts (skipped by readers)
};

// One unit as written.
struct DavUnit {
  uint8_t streamId = 0;
  uint32_t timestamp = 0;
  bool start = false;
  bool longLength = false;     // 4-byte length (and video extra field)
  bool longTimestamp = false;  // 4-byte timestamp
  std::vector<uint8_t> payload;
  int64_t lengthOverride = -1;  // damage: the length field written as this value
};

class DavFileWriter {
 public:
  DavFileWriter();

  // File header fields.
  void SetVersion(uint8_t version) { m_version = version; }
  void SetMagic(const std::string& magic) { m_magic = magic; }
  void SetContainerMagic(const std::string& magic) { m_containerMagic = magic; }
  void SetHeaderExtra(uint8_t n) { m_headerExtra = n; }  // n + 1 bytes after the container header when not 0

  // Records; each answers its stream id (its index).
  uint8_t AddVideoRecord(const std::vector<uint8_t>& codecData, int32_t frameMs = 40,
                         uint32_t version = kVideoCodecVersion);
  uint8_t AddAudioRecord(const std::vector<uint8_t>& codecData, uint32_t version = kAudioCodecVersion);
  uint8_t AddInfoRecord(const DavInfoRecord& info);
  uint8_t AddAuxRecord(const std::vector<uint8_t>& body);
  uint8_t AddMarkerRecord(const std::vector<uint8_t>& body);
  // Any record as it stands (damage: bodies shorter than their fixed part, unknown kinds).
  uint8_t AddRawRecord(uint8_t kind, uint32_t version, const std::vector<uint8_t>& body);

  // Units. The extra field of video units (as wide as the length) and auxiliary units (2 bytes) is added here.
  void AddUnit(const DavUnit& unit);
  void AddVideoUnit(uint32_t timestamp, const std::vector<uint8_t>& picture, bool start, bool longFields = false);
  // An audio unit: each block as a 4-byte length and its bytes.
  void AddAudioUnit(uint32_t timestamp, const std::vector<std::vector<uint8_t>>& blocks, bool start = true,
                    bool longFields = false);
  void AddFillerUnit(uint32_t timestamp, size_t bytes);
  // Raw stored bytes appended as they are (damage: a file cut inside a unit is made with Bytes() and resize).
  void AddRawBytes(const std::vector<uint8_t>& values);

  // The whole file: the 8-byte header as it is, every later byte substituted.
  std::vector<uint8_t> Bytes() const;
  bool Write(const std::string& path) const;

  uint8_t VideoId() const { return m_videoId; }
  uint8_t AudioId() const { return m_audioId; }
  uint8_t AuxId() const { return m_auxId; }

 private:
  std::string m_magic = "DAV";
  uint8_t m_version = 1;
  std::string m_containerMagic = "VGM2";
  uint8_t m_headerExtra = 0;
  uint8_t m_records = 0;
  std::vector<uint8_t> m_recordBytes;  // values, not yet substituted
  std::vector<uint8_t> m_unitBytes;
  uint8_t m_videoId = 0xFF, m_audioId = 0xFF, m_auxId = 0xFF;
};

// Little-endian appends.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes);

}  // namespace davenc
