// Device enumeration and probing, and opening the output device.
#include "media/openal_device.h"

#include <algorithm>
#include <cstdio>

namespace {

// Upper bound on the probe in MaxSources: a device that would grant more sources is recorded with
// exactly 256, so a count of 256 means "at least".
constexpr uint32_t kMaxProbedSources = 256;

// A list of NUL-separated names that ends with an empty one.
std::vector<std::string> SplitNameList(const ALCchar* list) {
  // Each name is copied and the pointer then steps over the name and its NUL. For "A\0BC\0\0" it
  // moves 2, then 3, lands on the empty name and stops with two entries. A null list gives no
  // names.
  std::vector<std::string> names;
  if (list == nullptr) return names;
  while (*list != '\0') {
    std::string name(list);
    list += name.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

// One extension to look for and the level it is asked at. The level matters because a
// context-level answer depends on which context is current when Probe asks.
struct ExtensionProbe {
  const char* name;
  bool contextLevel;  // asked of the device (alc) rather than of the current context (al)
};

// Names Probe looks for on each device, in the order in which those present land in the record's
// extensions.
constexpr ExtensionProbe kExtensions[] = {
    {"ALC_EXT_CAPTURE", true},   {"ALC_EXT_EFX", true},  {"AL_EXT_OFFSET", false},
    {"AL_EXT_LINEAR_DISTANCE", false}, {"AL_EXT_EXPONENT_DISTANCE", false},
    {"EAX2.0", false}, {"EAX3.0", false}, {"EAX4.0", false}, {"EAX5.0", false}, {"EAX-RAM", false},
};

}  // namespace

// Enumerates by name, then opens each device in turn through Probe. The table is kept by
// reference, so it must outlive the list.
OpenALDeviceList::OpenALDeviceList(const OpenALFunctionTable& table) : m_table(table) {
  // LoadOAL fills the table completely or clears it, so one null entry stands for a library that
  // is not loaded.
  if (m_table.alcIsExtensionPresent == nullptr) return;
  if (m_table.alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT") != ALC_TRUE) return;
  // With a null device this query returns the whole NUL-separated list; Probe makes the same query
  // with an open device and gets that device's single name.
  std::vector<std::string> names = SplitNameList(m_table.alcGetString(nullptr, ALC_DEVICE_SPECIFIER));
  const ALCchar* defaultName = m_table.alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
  for (size_t i = 0; i < names.size(); ++i) {
    if (defaultName != nullptr && names[i] == defaultName) m_defaultIndex = static_cast<int32_t>(i);
    Probe(names[i]);
  }
  // Records are made with selectable false, so this call is what makes the probed devices
  // selectable.
  ResetFilters();
}

// Opens the device with a temporary context, records what it reports and takes both down again. A
// device that does not open, or gives no context, leaves no record. The context is made current
// because the al-level extension queries and MaxSources act on the current context.
void OpenALDeviceList::Probe(const std::string& listedName) {
  ALCdevice* device = m_table.alcOpenDevice(listedName.c_str());
  if (device == nullptr) return;
  ALCcontext* context = m_table.alcCreateContext(device, nullptr);
  if (context != nullptr) {
    m_table.alcMakeContextCurrent(context);
    const ALCchar* own = m_table.alcGetString(device, ALC_DEVICE_SPECIFIER);
    std::string name = own != nullptr ? own : "";
    // Two listed names can open the same device. The name the opened device gives itself decides,
    // so such a device gets one record.
    bool listed = std::any_of(m_devices.begin(), m_devices.end(),
                              [&](const OpenALDeviceRecord& record) { return record.name == name; });
    if (!listed && !name.empty()) {
      OpenALDeviceRecord record;
      record.name = name;
      m_table.alcGetIntegerv(device, ALC_MAJOR_VERSION, 1, &record.majorVersion);
      m_table.alcGetIntegerv(device, ALC_MINOR_VERSION, 1, &record.minorVersion);
      for (const ExtensionProbe& probe : kExtensions) {
        bool present = probe.contextLevel ? m_table.alcIsExtensionPresent(device, probe.name) == ALC_TRUE
                                          : m_table.alIsExtensionPresent(probe.name) == AL_TRUE;
        if (present) record.extensions.emplace_back(probe.name);
      }
      record.sourceCount = MaxSources();
      m_devices.push_back(std::move(record));
    }
    // The order is fixed by OpenAL: a context must not be current when it is destroyed, and a
    // device cannot be closed while it still has contexts.
    m_table.alcMakeContextCurrent(nullptr);
    m_table.alcDestroyContext(context);
  }
  m_table.alcCloseDevice(device);
}

const char* OpenALDeviceList::DeviceName(int32_t index) const {
  const OpenALDeviceRecord* record = Device(index);
  return record != nullptr ? record->name.c_str() : nullptr;
}

const OpenALDeviceRecord* OpenALDeviceList::Device(int32_t index) const {
  // The negative test comes first, since -1 cast to size_t would become a huge index.
  if (index < 0 || static_cast<size_t>(index) >= m_devices.size()) return nullptr;
  return &m_devices[static_cast<size_t>(index)];
}

void OpenALDeviceList::ResetFilters() {
  for (OpenALDeviceRecord& record : m_devices) record.selectable = true;
  m_filter = 0;
}

// Counts by making sources one at a time until OpenAL reports an error or the cap is reached, then
// deletes them all. A context must be current.
uint32_t OpenALDeviceList::MaxSources() const {
  std::vector<ALuint> sources;
  sources.reserve(kMaxProbedSources);
  // Reading the error clears it. One left over from an earlier call would otherwise end the loop
  // at its first turn with a count of 0.
  m_table.alGetError();
  while (sources.size() < kMaxProbedSources) {
    ALuint source = 0;
    m_table.alGenSources(1, &source);
    if (m_table.alGetError() != AL_NO_ERROR) break;
    sources.push_back(source);
  }
  if (!sources.empty()) m_table.alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
  return static_cast<uint32_t>(sources.size());
}

// Both outputs are nulled first, so every false return leaves them null. On success the caller has
// an open device and a current context, which CloseAudioDevice can later find without being passed
// them.
bool OpenAudioDevice(const OpenALFunctionTable& table, ALCdevice*& device, ALCcontext*& context) {
  device = nullptr;
  context = nullptr;
  if (table.alcOpenDevice == nullptr) return false;
  {
    // Probing opens and closes devices itself. The inner scope ends the list before the output
    // device is opened.
    OpenALDeviceList list(table);
    if (list.DeviceCount() == 0) return false;
  }
  // OpenAL Soft names its devices after its back-ends; the default one is the system's choice of output.
  device = table.alcOpenDevice(nullptr);
  if (device == nullptr) return false;
  context = table.alcCreateContext(device, nullptr);
  if (context == nullptr) {
    table.alcCloseDevice(device);
    device = nullptr;
    return false;
  }
  const ALCchar* name = table.alcGetString(device, ALC_DEVICE_SPECIFIER);
  std::printf("\nOpened %s Device\n", name != nullptr ? name : "");
  std::fflush(stdout);
  table.alcMakeContextCurrent(context);
  return true;
}

void CloseAudioDevice(const OpenALFunctionTable& table) {
  if (table.alcGetCurrentContext == nullptr) return;
  ALCcontext* context = table.alcGetCurrentContext();
  if (context == nullptr) return;
  // The device is looked up through the context, so this has to come before the context is
  // destroyed.
  ALCdevice* device = table.alcGetContextsDevice(context);
  table.alcMakeContextCurrent(nullptr);
  table.alcDestroyContext(context);
  if (device != nullptr) table.alcCloseDevice(device);
}
