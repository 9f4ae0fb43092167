// DeveloperConsole: open and close, the input thread that runs typed words, and the replay of command files.
#include "server/developer_console.h"

#include <algorithm>
#include <chrono>

#include "core/config.h"
#include "core/logger.h"
#include "platform/clock.h"
#include "server/command_file.h"
#include "server/jex_controller.h"

namespace pomly::server {

namespace {

// The first line every peer of the console sees: the console's title.
constexpr const char* kGreeting = "Pomly v1.4.1.9\n";
// Pause of the input thread after each word.
constexpr uint32_t kInputPauseMs = 10;

bool CommandInputAllowed() {
  const JEX_Config* config = JEX_Config::Instance();
  return config != nullptr && (config->consoleCmd || config->devMode);
}

bool DeveloperMode() {
  const JEX_Config* config = JEX_Config::Instance();
  return config != nullptr && config->devMode;
}

}  // namespace

DeveloperConsole::DeveloperConsole(JEXController& controller, DeveloperConsoleOptions options)
    : m_controller(controller), m_options(std::move(options)) {}

DeveloperConsole::~DeveloperConsole() { Shut(); }

bool DeveloperConsole::IsOpen() const { return m_controller.ConsoleOpen(); }

void DeveloperConsole::Open() {
  if (m_controller.ConsoleOpen()) return;
  const std::string path = m_options.socketPath.empty() ? platform::ConsoleSocketPath() : m_options.socketPath;
  if (!m_endpoint.Open(path, kGreeting)) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile("Console", 300, "The developer console cannot listen at %s", path.c_str());
    }
    return;
  }
  {
    std::lock_guard<std::mutex> hold(m_replayLock);
    m_stopping = false;
  }
  m_controller.SetConsoleOpen(true);
  {
    // The logger writes the console under its lock: the sink changes between two of its lines.
    std::lock_guard<platform::RecursiveMutex> hold(LogMutex());
    m_previousSink = &platform::Console();
    platform::SetConsoleSink(&m_endpoint);
  }
  // A console without its input thread still shows the lines.
  m_inputThread.Start("ConsoleInput", [this] { InputLoop(); });
}

void DeveloperConsole::Close() {
  if (!m_controller.ConsoleOpen() || DeveloperMode()) return;
  Shut();
}

void DeveloperConsole::Shut() {
  if (m_controller.ConsoleOpen()) {
    m_controller.SetConsoleOpen(false);
    {
      std::lock_guard<std::mutex> hold(m_replayLock);
      m_stopping = true;
    }
    m_replayWake.notify_all();
    // Wakes the input thread out of its wait for a word before it is joined.
    m_endpoint.Shutdown();
    std::lock_guard<platform::RecursiveMutex> hold(LogMutex());
    if (&platform::Console() == &m_endpoint) platform::SetConsoleSink(m_previousSink);
  }
  m_inputThread.Join();
  m_replayThread.Join();
  m_endpoint.Release();
  std::lock_guard<std::mutex> hold(m_replayLock);
  m_replayList.clear();
}

void DeveloperConsole::InputLoop() {
  std::string word;
  while (m_controller.ConsoleOpen() && m_endpoint.ReadWord(word)) {
    // Without either switch the words are read and dropped.
    if (CommandInputAllowed()) m_controller.ExecuteCommandLine(word, false, 0);
    platform::SleepMs(kInputPauseMs);
  }
}

bool DeveloperConsole::ReplayUnderWay() const {
  std::lock_guard<std::mutex> hold(m_replayLock);
  return m_replayThread.Running() && !m_replayThread.Finished();
}

void DeveloperConsole::StartReplay(uint32_t intervalMs, const std::string& fileName, std::optional<uint32_t> repeat) {
  std::lock_guard<std::mutex> hold(m_replayLock);
  if (m_stopping) return;
  if (m_replayThread.Running()) {
    if (!m_replayThread.Finished()) return;
    // The finished replay is joined here, by the thread that starts the next one, never by itself.
    m_replayThread.Join();
  }
  m_replayInterval = intervalMs;
  if (repeat) m_repeatCount = *repeat;
  AppendFileWords(fileName, m_replayList);
  m_replayThread.Start("TestModeReplay", [this] { ReplayLoop(); });
}

bool DeveloperConsole::Running() const { return !m_stopping && m_controller.ConsoleOpen(); }

void DeveloperConsole::ReplayLoop() {
  std::unique_lock<std::mutex> hold(m_replayLock);
  size_t next = 0;
  uint32_t passes = 0;
  while (Running()) {
    // One pass: up to a "-" line or the end of the list; "\" lines are skipped.
    while (next < m_replayList.size()) {
      const std::string line = m_replayList[next++];
      if (line[0] == '\\') continue;
      if (line[0] == '-') break;
      hold.unlock();
      m_controller.OnServerCommand("1", line.c_str());
      hold.lock();
      if (!Running()) return;
    }
    if (m_repeatCount != 0 && ++passes >= m_repeatCount) {
      m_repeatCount = 0;
      m_replayInterval = 0;
      m_replayList.clear();
      return;
    }
    if (next >= m_replayList.size()) next = 0;
    // An interval of 0 still leaves the other threads a millisecond.
    const uint32_t pauseMs = std::max<uint32_t>(m_replayInterval, 1);
    m_replayWake.wait_for(hold, std::chrono::milliseconds(pauseMs), [this] { return !Running(); });
  }
}

}  // namespace pomly::server
