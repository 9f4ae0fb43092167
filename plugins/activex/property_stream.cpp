// The control's saved properties stream: writing the version-1 record and reading it back with every bound checked.
#include "plugins/activex/property_stream.h"

#include <algorithm>
#include <cstring>

#include "interfaces/ole_storage.h"

namespace activex {

namespace {

constexpr uint8_t kMark[4] = {'Q', 'J', 'X', 'P'};
// Mark (4), version (2) and reserved field (2).
constexpr size_t kHeaderSize = 8;

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  // Shifting puts the low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  // Longer text is cut, not refused, so ReadText never meets an over-long length from this writer:
  // 40000 units are stored as 32768, and the length field says 32768.
  const size_t units = std::min<size_t>(text.size(), kMaxPropertyText);
  PutU32(out, static_cast<uint32_t>(units));
  for (size_t i = 0; i < units; ++i) PutU16(out, static_cast<uint16_t>(text[i]));
}

uint32_t GetU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

platform::HRESULT ReadText(const ReadExactly& read, std::u16string* text) {
  uint8_t length[4];
  if (!read(length, sizeof length)) return platform::STG_E_READFAULT;
  const uint32_t units = GetU32(length);
  // The bound comes before the allocation, so a damaged length can ask for at most 65536 bytes.
  if (units > kMaxPropertyText) return platform::STG_E_INVALIDHEADER;
  std::vector<uint8_t> bytes(static_cast<size_t>(units) * 2);
  // An empty text has no bytes after its length, so the callback is not called for a size of 0.
  if (units != 0 && !read(bytes.data(), bytes.size())) return platform::STG_E_READFAULT;
  text->resize(units);
  // Joins each pair low byte first, mirroring PutU16: 41 04 becomes 0x0441.
  for (uint32_t i = 0; i < units; ++i) {
    (*text)[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return platform::S_OK;
}

}  // namespace

std::vector<uint8_t> WritePropertyStream(const ControlProperties& properties) {
  std::vector<uint8_t> out(kMark, kMark + sizeof kMark);
  PutU16(out, kPropertyStreamVersion);
  PutU16(out, 0);
  PutText(out, properties.file);
  PutText(out, properties.server);
  PutU32(out, properties.channel);
  return out;
}

uint64_t PropertyStreamSize(const ControlProperties& properties) {
  // Applies the same cut as PutText; the two must change together, or the size would differ from
  // what WritePropertyStream produces.
  const auto units = [](const std::u16string& text) { return std::min<uint64_t>(text.size(), kMaxPropertyText); };
  // Two empty texts give 8 + 4 + 4 + 4 = 20 bytes; a file of 3 units adds 6, giving 26.
  return kHeaderSize + 4 + 2 * units(properties.file) + 4 + 2 * units(properties.server) + 4;
}

platform::HRESULT ReadPropertyStream(const ReadExactly& read, ControlProperties* properties) {
  uint8_t header[kHeaderSize];
  if (!read(header, sizeof header)) return platform::STG_E_READFAULT;
  if (std::memcmp(header, kMark, sizeof kMark) != 0) return platform::STG_E_INVALIDHEADER;
  // Tested before the reserved field, so a record of another version reports STG_E_OLDFORMAT
  // whatever its next two bytes hold.
  if ((header[4] | header[5] << 8) != kPropertyStreamVersion) return platform::STG_E_OLDFORMAT;
  if (header[6] != 0 || header[7] != 0) return platform::STG_E_INVALIDHEADER;
  // Collects the fields locally, so a failure as late as the channel leaves the caller's
  // properties as they were.
  ControlProperties loaded;
  platform::HRESULT hr = ReadText(read, &loaded.file);
  if (platform::FAILED(hr)) return hr;
  hr = ReadText(read, &loaded.server);
  if (platform::FAILED(hr)) return hr;
  uint8_t channel[4];
  if (!read(channel, sizeof channel)) return platform::STG_E_READFAULT;
  loaded.channel = GetU32(channel);
  *properties = std::move(loaded);
  return platform::S_OK;
}

}  // namespace activex
