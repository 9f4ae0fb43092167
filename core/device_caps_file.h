// "devicecap.xml": writing the device-capability record and reading it back as one text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/device_caps.h"

inline constexpr const char* kDeviceCapsFileName = "devicecap.xml";

// The file's text: the root element DC on its own line, one tab-indented line per written field, the closing
// tag without a line break after it; lines end in CR LF (17 lines).
std::string FormatDeviceCaps(const DeviceCaps& caps);

// Writes the record to path through a temporary file beside it and a rename, so that a reader on another
// thread sees the old file or the new one, never a half-written one. False when it could not be written; the old
// file then stays.
bool WriteDeviceCapsFile(const DeviceCaps& caps, const std::string& path);

// How the reader waits for a file that cannot be opened (yet): the number of tries and the pause after each
// failed try but the last.
struct DeviceCapsReadRetry {
  int tries = 9;
  uint32_t pauseMs = 1000;
  std::function<void(uint32_t)> sleep;  // platform::SleepMs when empty
};

// Appends the file's words (everything but white space) to text. When the file does not open within the tries
// the text is left as it was. The file is our own, but bounded all the same: at most 1 MiB is read.
void ReadDeviceCapabilities(std::string& text, const std::string& path, const DeviceCapsReadRetry& retry);
// The data directory's "devicecap.xml", 9 tries 1 s apart: the text of GetDeviceCap and of the log-in.
void ReadDeviceCapabilities(std::string& text);
