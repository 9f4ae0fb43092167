// The engine's configuration record: defaults, the registry read at start-up and the registry helpers.
#include "core/config.h"

#include <atomic>

#include "platform/registry.h"

namespace {

std::atomic<JEX_Config*> g_config{nullptr};

// The data buffer of the string read: longer values are never read, whatever limit a caller gives.
constexpr uint32_t kStringBufferBytes = 260;
constexpr uint32_t kPathLimitBytes = 260;

// The first value of the configuration key with that exact name and type; false when there is none.
bool FindValue(const std::string& name, platform::RegType type, platform::RegValue& found) {
  auto values = platform::RegEnumValues(platform::Hive::LocalMachine, kConfigRegistryKey);
  if (!values) return false;
  for (auto& value : *values) {
    if (value.name == name && value.type == type) {
      found = std::move(value);
      return true;
    }
  }
  return false;
}

}  // namespace

bool RegistryReadDword(const std::string& name, uint32_t& value) {
  platform::RegValue found;
  if (!FindValue(name, platform::RegType::Dword, found)) return false;
  value = found.dword;
  return true;
}

bool RegistryReadString(const std::string& name, uint32_t limit, std::string& text) {
  platform::RegValue found;
  if (!FindValue(name, platform::RegType::Sz, found)) return false;
  if (found.DataSize() > limit || found.DataSize() > kStringBufferBytes) return false;
  text = std::move(found.text);
  return true;
}

bool RegistryWriteDword(const std::string& name, uint32_t value) {
  return platform::RegSetDword(platform::Hive::LocalMachine, kConfigRegistryKey, name, value);
}

bool RegistryWriteDwordUnsynced(const std::string& name, uint32_t value) {
  return platform::RegSetDwordUnsynced(platform::Hive::LocalMachine, kConfigRegistryKey, name, value);
}

JEX_Config::JEX_Config(uint32_t accessCode)
    : deviceCaps(std::make_unique<DeviceCaps>()), devModeAccessCode(accessCode) {
  g_config.store(this);
  ReadRegistry();
}

JEX_Config::~JEX_Config() {
  JEX_Config* self = this;
  g_config.compare_exchange_strong(self, nullptr);
}

JEX_Config* JEX_Config::Instance() { return g_config.load(); }

void JEX_Config::ReadRegistry() {
  struct NumberSetting {
    const char* name;
    uint32_t JEX_Config::*field;
  };
  static constexpr NumberSetting kNumbers[] = {
      {"MAXSCENE", &JEX_Config::maxScene},         {"NETWORKTIMEOUT", &JEX_Config::networkTimeout},
      {"CS_SELECTOR", &JEX_Config::csSelector},    {"CONNECTDELAY", &JEX_Config::connectDelay},
      {"CONNECTRETRY", &JEX_Config::connectRetry},
  };
  struct FlagSetting {
    const char* name;
    bool JEX_Config::*field;
  };
  static constexpr FlagSetting kFlags[] = {
      {"CLEAN_CACHE", &JEX_Config::cleanCache},     {"CONSOLELOG", &JEX_Config::consoleLog},
      {"CMDLOG", &JEX_Config::cmdLog},              {"PROGRESSBAR", &JEX_Config::progressBar},
      {"GRAPHICS", &JEX_Config::graphics},          {"VIDEO", &JEX_Config::video},
      {"VSYNC", &JEX_Config::vsync},                {"USEDIRECTX", &JEX_Config::useDirectX},
      {"USEDXSHADER", &JEX_Config::useDxShader},    {"USEDXSOFTWARE", &JEX_Config::useDxSoftware},
      {"CONSOLECMD", &JEX_Config::consoleCmd},
  };

  uint32_t value = 0;
  for (const auto& setting : kNumbers) {
    if (RegistryReadDword(setting.name, value)) this->*setting.field = value;
  }
  // A flag is on only for exactly 1: any other number, 0 included, turns it off.
  for (const auto& setting : kFlags) {
    if (RegistryReadDword(setting.name, value)) this->*setting.field = (value == 1);
  }
  if (RegistryReadDword("DEVMODE_CODE", value)) devModeAccessCode = value;
  if (RegistryReadDword("DEVMODE", value)) devMode = (value == devModeAccessCode);

  RegistryReadString("Path", kPathLimitBytes, path);
}

uint32_t JEX_Config::NetworkTimeoutNow() const {
  // The field stays a plain member for the registry table; atomic_ref needs a writable object.
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(networkTimeout)).load(std::memory_order_relaxed);
}

void JEX_Config::SetNetworkTimeoutNow(uint32_t ms) {
  std::atomic_ref<uint32_t>(networkTimeout).store(ms, std::memory_order_relaxed);
}
