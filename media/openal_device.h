// OpenALDeviceList and OpenAudioDevice: which output devices exist, and opening the one the engine plays through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/openal_table.h"

struct OpenALDeviceRecord {
  std::string name;
  int32_t majorVersion = 0;
  int32_t minorVersion = 0;
  uint32_t sourceCount = 0;
  std::vector<std::string> extensions;
  bool selectable = false;
};

// Probes every device the library enumerates: its version, extensions and how many sources it can make. Empty
// when the library cannot enumerate devices.
class OpenALDeviceList {
 public:
  explicit OpenALDeviceList(const OpenALFunctionTable& table);

  int32_t DeviceCount() const { return static_cast<int32_t>(m_devices.size()); }
  // Null past the end.
  const char* DeviceName(int32_t index) const;
  const OpenALDeviceRecord* Device(int32_t index) const;
  int32_t DefaultIndex() const { return m_defaultIndex; }
  void ResetFilters();
  // Sources the current context can make, up to 256.
  uint32_t MaxSources() const;

 private:
  void Probe(const std::string& listedName);

  const OpenALFunctionTable& m_table;
  std::vector<OpenALDeviceRecord> m_devices;
  int32_t m_defaultIndex = 0;
  uint32_t m_filter = 0;
};

// Opens the default output device when at least one device exists, makes a context on it current for the whole
// process and answers true with both kept in device and context. False, with nothing open, otherwise.
bool OpenAudioDevice(const OpenALFunctionTable& table, ALCdevice*& device, ALCcontext*& context);

// Makes no context current, destroys the current context and closes its device, when there is one.
void CloseAudioDevice(const OpenALFunctionTable& table);
