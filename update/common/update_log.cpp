// The updater's log file, opened for appending for every line so that a crash loses nothing written before it.
#include "update/common/update_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"

namespace update {

namespace {

// Formats printf-style text and appends it to the log as dated lines. StrFormat and Writef both go
// through VFormat, which measures the text, then prints it into a buffer of that size; an empty
// result or a format error gives an empty text. Writef passes its text on to Write, where one
// mutex covers the path and the whole append, so lines of different threads do not mix.
std::string VFormat(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace

std::string StrFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

void UpdateLog::SetPath(const std::string& path) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_path = path;
}

void UpdateLog::Write(const std::string& message) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_path.empty()) return;
  const platform::LocalTime now = platform::Now();
  const std::string line = StrFormat("%04d-%02d-%02d-%02d-%02d-%02d : ", now.year, now.month, now.day, now.hour,
                                     now.minute, now.second) + message + "\n";
  // A file that cannot be opened drops the line without telling the caller, so logging never stops
  // an update.
  platform::UniqueFile file(platform::FileOpen(m_path, platform::OpenMode::Append, 0600));
  if (file.IsOpen()) platform::FileWrite(file.Get(), line.data(), line.size());
}

void UpdateLog::Writef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  // The lock must not be held here: Write takes it, and a std::mutex cannot be locked twice by one
  // thread.
  Write(text);
}

}  // namespace update
