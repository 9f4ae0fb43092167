// The plug-in instance log: one text file per instance in the data directory, named by the UTC time of its
// opening, with the ten newest earlier logs kept beside it.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file.h"

namespace npapi {

// "nppomly_" + year, month, day, hour, minute, second, millisecond as 17 digits + ".log".
std::string PluginLogName(const platform::LocalTime& utc);

inline constexpr size_t kKeptOldLogs = 10;

class PluginLog {
 public:
  PluginLog() = default;
  ~PluginLog() { Close(); }
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;

  // Removes the oldest logs of folder (a path ending in '/') until ten remain, then creates the new one (mode
  // 0600). The file is made exclusively: when another instance opened a log of the same name in the same
  // millisecond, the next free name ("_1", "_2" … before ".log") is taken, so no two instances share a file.
  bool Open(const std::string& folder, const platform::LocalTime& utc);
  // The text and a line end; Text leaves the line open. Nothing once closed.
  void Line(std::string_view text);
  void Text(std::string_view text);
  void Close();
  bool IsOpen() const { return m_file != platform::kNoFile; }
  const std::string& Path() const { return m_path; }

 private:
  platform::FileHandle m_file = platform::kNoFile;
  std::string m_path;
};

}  // namespace npapi
