// The engine's configuration record: built-in defaults overridden once from the registry at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/device_caps.h"

// Registry key (machine hive) that holds every setting of the record and the update values.
inline constexpr const char* kConfigRegistryKey = "Software\\Ondel\\Pomly";

// The code that DEVMODE must hold to turn developer mode on, unless the DEVMODE_CODE value of the same key
// replaces it (an administrator's setting, so that the well-known code need not stay the key to developer mode).
inline constexpr uint32_t kDefaultDevModeAccessCode = 0x4d75e083;

// One per process, made by the engine after the logger. Filled on the engine thread before any other thread reads
// it; read without a lock afterwards. Fields change later only where a caller says so (the network time-out).
class JEX_Config {
 public:
  // Sets the defaults, creates the device capabilities, reads the registry and becomes the process-wide record.
  explicit JEX_Config(uint32_t devModeAccessCode = kDefaultDevModeAccessCode);
  // Clears the process-wide record when it is this one.
  ~JEX_Config();
  JEX_Config(const JEX_Config&) = delete;
  JEX_Config& operator=(const JEX_Config&) = delete;

  // The process-wide record, or null while there is none.
  static JEX_Config* Instance();

  // Overrides the fields from the registry values that exist with the right name and type; every other field
  // keeps what it holds. Nothing is logged.
  void ReadRegistry();

  // The network time-out changes while other threads read it ("nettimeout" from the command threads): every
  // access after start-up goes through these two.
  uint32_t NetworkTimeoutNow() const;
  void SetNetworkTimeoutNow(uint32_t ms);

  uint32_t maxScene = 200;
  std::string path;  // install folder (REG_SZ "Path"), at most 259 bytes
  uint32_t networkTimeout = 10000;  // ms
  uint32_t connectDelay = 2500;     // ms
  uint32_t connectRetry = 5;
  uint32_t csSelector = 3;
  bool cleanCache = false;
  bool consoleLog = true;
  bool cmdLog = true;
  bool progressBar = true;
  bool graphics = true;
  bool video = true;
  bool useDirectX = true;
  bool useDxShader = true;
  bool useDxSoftware = false;
  bool devMode = false;
  bool consoleCmd = false;
  bool vsync = true;
  std::unique_ptr<DeviceCaps> deviceCaps;
  // What DEVMODE must equal to turn developer mode on: the constructor's argument, replaced by a REG_DWORD
  // DEVMODE_CODE when the key has one.
  uint32_t devModeAccessCode;
};

// Reads the REG_DWORD of that exact name (case included) from the configuration key. False, value untouched, when
// the key or such a value is missing; a value of that name but another type does not count.
bool RegistryReadDword(const std::string& name, uint32_t& value);
// Reads the REG_SZ of that exact name from the configuration key when its data, terminator included, is at most
// limit bytes (and at most 260). False, text untouched, otherwise.
bool RegistryReadString(const std::string& name, uint32_t limit, std::string& text);
// Writes a REG_DWORD into the configuration key, creating the key; true only when the value reached the store.
// The record in memory is not changed: the value takes effect at the next start.
bool RegistryWriteDword(const std::string& name, uint32_t value);
// The same without waiting for the change to reach the disk: after a power loss the old value may come back.
bool RegistryWriteDwordUnsynced(const std::string& name, uint32_t value);
