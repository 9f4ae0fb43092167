// The updater's log file: one dated line per message, appended; nothing written while no path is set.
#pragma once

#include <mutex>
#include <string>

namespace update {

// printf-style text for log lines and messages.
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

class UpdateLog {
 public:
  // Sets the file; empty stops writing.
  void SetPath(const std::string& path);
  const std::string& Path() const { return m_path; }
  // Appends "<yyyy-mm-dd-hh-mm-ss> : <message>\n" (local time). Threads may call it at once.
  void Write(const std::string& message);
  void Writef(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::mutex m_lock;
  std::string m_path;
};

}  // namespace update
