// The engine's one log sink: numbered log codes with fixed texts, console and log-file lines.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "core/log_codes.h"
#include "platform/console.h"
#include "platform/mutex.h"

// Which file a line goes to.
enum class LogSink : int32_t {
  Console = 0,   // the console, mirrored into pomly_console.log
  MainFile = 1,  // pomly_log.log
  TestFile = 2,  // pomly_test.log
};

// Size of the shared buffer a detail text is formatted into; longer details are cut at the end.
inline constexpr size_t kLogFormatBufferSize = 40960;

// Serialises the logger's format buffer and the console; recursive for its owning thread. Exists from before
// main to the end of the process.
platform::RecursiveMutex& LogMutex();

// Every entry point swallows its own failures (allocation, files that cannot be opened): logging never throws
// and never reports an error to its caller. A log file that cannot be opened loses the line.
class JEX_Logger {
 public:
  JEX_Logger();   // becomes the process-wide instance
  ~JEX_Logger();  // clears the process-wide instance
  JEX_Logger(const JEX_Logger&) = delete;
  JEX_Logger& operator=(const JEX_Logger&) = delete;

  // The process-wide logger, or null before the engine made one.
  static JEX_Logger* Instance();

  // Console line (and pomly_console.log); does nothing at all while the console flag is off.
  void Log(const char* module, uint32_t code, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // Main log file line; always written.
  void LogToFile(const char* module, uint32_t code, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // Test log line (the code's text, never its number); always written.
  void LogTest(const char* module, uint32_t code, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // Builds and writes one line to a sink; a null detail selects the short form.
  void Emit(uint32_t code, const char* module, const char* detail, LogSink sink);

  // Sets the console colour for the code's class, only when the class differs from the current one.
  void SetConsoleColour(uint32_t code);
  // Prints to the console and, while the console flag is on, appends the text behind the time prefix to
  // pomly_console.log.
  void PrintConsole(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool ConsoleEnabled() const;
  void SetConsoleEnabled(bool on);

  using NotificationHook = void (*)(void*);
  NotificationHook GetNotificationHook() const;
  void SetNotificationHook(NotificationHook hook);

  // Colour class currently set on the console (0 white, 1 bright red, 2 bright green, 4 bright yellow).
  int32_t ConsoleColourClass() const;

 private:
  // Formats into the shared buffer; the caller holds LogMutex. Returns null for a null format.
  const char* FormatDetail(const char* format, va_list args);

  std::atomic<bool> m_consoleEnabled{false};
  std::atomic<NotificationHook> m_hook{nullptr};
  int32_t m_colourClass = 0;  // guarded by LogMutex
  std::unique_ptr<char[]> m_buffer;  // kLogFormatBufferSize chars, guarded by LogMutex
};

// Append one line, behind the local time prefix, to pomly_log.log / pomly_test.log in the data directory.
// Nothing is written before the data directory exists: the first lines of that time are kept (see
// WriteKeptLogLines) and later ones are lost.
void AppendLogFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AppendTestLogFile(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The engine's log callback handed to decoder modules: code 1 to the main log file with category as module.
void LogMiscInfo(const char* category, const char* text);

// The platform layer's own lines, as the engine's sink for them: to the main log file in the form of every other
// line, module "Platform", code 1 and the line as the detail.
void LogPlatformLine(const std::string& line);

// Writes the lines kept from before the data directory existed to their files, in the order they came, and forgets
// them; nothing while there is still no data directory. A program that starts its log files afresh calls it once
// they are begun, so that the lines follow the files' heads.
void WriteKeptLogLines();
