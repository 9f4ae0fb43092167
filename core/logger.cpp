// The engine's one log sink: line building, console colours and the three append-only log files.
#include "core/logger.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "core/data_directory.h"
#include "core/log_file.h"
#include "platform/clock.h"

namespace {

std::atomic<JEX_Logger*> g_instance{nullptr};

// Made before main so that no thread races its construction; never destroyed, so code that logs from a static
// destructor still finds it.
[[maybe_unused]] platform::RecursiveMutex& g_logMutexAtStart = LogMutex();

std::string FormatV(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size <= 0) return std::string();
  std::string text(static_cast<size_t>(size), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

// Lines of the start-up, written before the data directory exists: often the only word on why the program runs as
// it does (a desktop without its session bus, say). The first ones are kept, each cut to a bound, so that a
// program that never gets a data directory holds little.
constexpr size_t kKeptLogLines = 32;
constexpr size_t kKeptLineBytes = 1024;

struct KeptLine {
  const char* fileName;  // one of the log files' constant names
  std::string line;      // with its time prefix, as it would have been written
};

std::mutex& KeptLinesLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::vector<KeptLine>& KeptLines() {
  static std::vector<KeptLine>* lines = new std::vector<KeptLine>;
  return *lines;
}

void KeepLine(const char* fileName, std::string line) {
  if (line.size() > kKeptLineBytes) {
    line.resize(kKeptLineBytes - 1);
    line += '\n';
  }
  std::lock_guard<std::mutex> hold(KeptLinesLock());
  std::vector<KeptLine>& lines = KeptLines();
  if (lines.size() < kKeptLogLines) lines.push_back({fileName, std::move(line)});
}

// Opens the log file for this one line only: the files stay readable and removable while the engine runs.
// The line goes out in a single write so that lines of other processes sharing the file do not interleave.
void AppendToLogFile(const char* fileName, const std::string& text) {
  const platform::LocalTime now = platform::Now();
  std::string line = Format("[%2.2d:%2.2d:%2.2d]: ", now.hour, now.minute, now.second) + text;
  if (!DataDirectoryReady()) {
    KeepLine(fileName, std::move(line));
    return;
  }
  AppendToCappedFile(DataDirectory() + fileName, line);
}

void AppendLogFileV(const char* fileName, const char* format, va_list args) {
  if (format == nullptr) return;
  try {
    AppendToLogFile(fileName, FormatV(format, args));
  } catch (...) {
  }
}

// "%.4u" prints what "%0.4u" means: at least four digits, zero-padded, every digit of a larger code.
std::string CodeLine(const char* module, uint32_t code, const char* detail) {
  if (module == nullptr) module = "";
  const char* text = LogCodeTextView(code);
  return detail != nullptr ? Format("[%-10.10s][%.4u] : %s [%s]\n", module, code, text, detail)
                           : Format("[%-10.10s][%.4u] : %s\n", module, code, text);
}

std::string TestLine(const char* module, uint32_t code, const char* detail) {
  if (module == nullptr) module = "";
  const char* text = LogCodeTextView(code);
  return detail != nullptr ? Format("[%-10.10s][TEST] : %s [%s]\n", module, text, detail)
                           : Format("[%-10.10s][TEST] : %s\n", module, text);
}

int32_t ColourClassOf(uint32_t code) {
  if ((code >= 101 && code <= 199) || code >= 900) return 1;
  if ((code >= 201 && code <= 299) || (code >= 605 && code <= 607)) return 4;
  if (code >= 300 && code <= 399) return 2;
  return 0;
}

}  // namespace

platform::RecursiveMutex& LogMutex() {
  static platform::RecursiveMutex* mutex = new platform::RecursiveMutex;
  return *mutex;
}

JEX_Logger::JEX_Logger() : m_buffer(std::make_unique<char[]>(kLogFormatBufferSize)) { g_instance.store(this); }

JEX_Logger::~JEX_Logger() {
  JEX_Logger* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

JEX_Logger* JEX_Logger::Instance() { return g_instance.load(); }

const char* JEX_Logger::FormatDetail(const char* format, va_list args) {
  if (format == nullptr) return nullptr;
  if (std::vsnprintf(m_buffer.get(), kLogFormatBufferSize, format, args) < 0) m_buffer[0] = '\0';
  return m_buffer.get();
}

void JEX_Logger::Log(const char* module, uint32_t code, const char* format, ...) {
  if (!m_consoleEnabled.load()) return;
  platform::RecursiveLock lock(LogMutex());
  va_list args;
  va_start(args, format);
  const char* detail = FormatDetail(format, args);
  va_end(args);
  Emit(code, module, detail, LogSink::Console);
}

void JEX_Logger::LogToFile(const char* module, uint32_t code, const char* format, ...) {
  platform::RecursiveLock lock(LogMutex());
  va_list args;
  va_start(args, format);
  const char* detail = FormatDetail(format, args);
  va_end(args);
  Emit(code, module, detail, LogSink::MainFile);
}

void JEX_Logger::LogTest(const char* module, uint32_t code, const char* format, ...) {
  platform::RecursiveLock lock(LogMutex());
  va_list args;
  va_start(args, format);
  const char* detail = FormatDetail(format, args);
  va_end(args);
  Emit(code, module, detail, LogSink::TestFile);
}

void JEX_Logger::Emit(uint32_t code, const char* module, const char* detail, LogSink sink) {
  platform::RecursiveLock lock(LogMutex());
  try {
    switch (sink) {
      case LogSink::Console:
        SetConsoleColour(code);
        if (ConsoleEnabled()) PrintConsole("%s", CodeLine(module, code, detail).c_str());
        if (m_colourClass != 0) {
          platform::Console().SetColour(platform::ConsoleColour::White);
          m_colourClass = 0;
        }
        break;
      case LogSink::MainFile:
        AppendToLogFile("pomly_log.log", CodeLine(module, code, detail));
        break;
      case LogSink::TestFile:
        AppendToLogFile("pomly_test.log", TestLine(module, code, detail));
        break;
    }
  } catch (...) {
  }
}

void JEX_Logger::SetConsoleColour(uint32_t code) {
  platform::RecursiveLock lock(LogMutex());
  const int32_t colourClass = ColourClassOf(code);
  if (colourClass == m_colourClass) return;
  try {
    platform::Console().SetColour(static_cast<platform::ConsoleColour>(colourClass));
  } catch (...) {
  }
  m_colourClass = colourClass;
}

void JEX_Logger::PrintConsole(const char* format, ...) {
  if (format == nullptr) return;
  platform::RecursiveLock lock(LogMutex());
  try {
    va_list args;
    va_start(args, format);
    const std::string text = FormatV(format, args);
    va_end(args);
    platform::Console().Write(text);
    if (ConsoleEnabled()) AppendToLogFile("pomly_console.log", text);
  } catch (...) {
  }
}

bool JEX_Logger::ConsoleEnabled() const { return m_consoleEnabled.load(); }
void JEX_Logger::SetConsoleEnabled(bool on) { m_consoleEnabled.store(on); }

JEX_Logger::NotificationHook JEX_Logger::GetNotificationHook() const { return m_hook.load(); }
void JEX_Logger::SetNotificationHook(NotificationHook hook) { m_hook.store(hook); }

int32_t JEX_Logger::ConsoleColourClass() const {
  platform::RecursiveLock lock(LogMutex());
  return m_colourClass;
}

void AppendLogFile(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendLogFileV("pomly_log.log", format, args);
  va_end(args);
}

void AppendTestLogFile(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendLogFileV("pomly_test.log", format, args);
  va_end(args);
}

void LogMiscInfo(const char* category, const char* text) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Emit(1, category, text, LogSink::MainFile);
    return;
  }
  try {
    AppendToLogFile("pomly_log.log", CodeLine(category, 1, text));
  } catch (...) {
  }
}

void LogPlatformLine(const std::string& line) { LogMiscInfo("Platform", line.c_str()); }

void WriteKeptLogLines() {
  if (!DataDirectoryReady()) return;
  std::vector<KeptLine> lines;
  {
    std::lock_guard<std::mutex> hold(KeptLinesLock());
    lines.swap(KeptLines());
  }
  const std::string folder = DataDirectory();
  for (const KeptLine& kept : lines) AppendToCappedFile(folder + kept.fileName, kept.line);
}
