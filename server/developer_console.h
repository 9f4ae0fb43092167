// DeveloperConsole: the engine program's developer console (console lines out, typed command lines in) and the
// replay of command files that the text command "run" starts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/console_socket.h"
#include "platform/thread.h"

class JEXController;

namespace pomly::server {

struct DeveloperConsoleOptions {
  // Where the console listens; empty: platform::ConsoleSocketPath().
  std::string socketPath;
};

// Made right after the controller and destroyed right before it, on the main thread; the controller's console
// flag is the console-open state. Open and Close run on the main thread only, never on the console's own threads.
class DeveloperConsole {
 public:
  explicit DeveloperConsole(JEXController& controller, DeveloperConsoleOptions options = {});
  // Closes the console whatever DEVMODE says, and joins both threads.
  ~DeveloperConsole();
  DeveloperConsole(const DeveloperConsole&) = delete;
  DeveloperConsole& operator=(const DeveloperConsole&) = delete;

  // Opens the console unless it is open: the socket, the console lines routed to it and the input thread. A
  // socket that cannot be made leaves the console closed (logged).
  void Open();
  // Closes it unless DEVMODE is on (in developer mode the console stays): the reader is woken, the console lines
  // go back where they went before, both threads are joined and the replay list is emptied.
  void Close();
  bool IsOpen() const;

  // "run": unless a replay is under way, takes the interval and, when given, the repeat count, appends the words
  // of the file (one command line per word) to the replay list and starts the replay, whether or not the file
  // opened. A finished replay is joined first.
  void StartReplay(uint32_t intervalMs, const std::string& fileName, std::optional<uint32_t> repeat);
  // True while a replay thread runs (and has not finished).
  bool ReplayUnderWay() const;

 private:
  void Shut();
  // ConsoleInputThread: typed words become command lines when CONSOLECMD or DEVMODE is on.
  void InputLoop();
  // TestModeReplay: the replay list in passes cut by "-" lines, one interval apart.
  void ReplayLoop();
  // The replay goes on while this is true; the caller holds m_replayLock.
  bool Running() const;

  JEXController& m_controller;
  DeveloperConsoleOptions m_options;
  platform::ConsoleEndpoint m_endpoint;
  platform::ConsoleSink* m_previousSink = nullptr;
  platform::Thread m_inputThread;
  platform::Thread m_replayThread;

  // Replay state shared with the replay thread.
  mutable std::mutex m_replayLock;
  std::condition_variable m_replayWake;
  bool m_stopping = false;
  std::vector<std::string> m_replayList;
  uint32_t m_replayInterval = 0;
  uint32_t m_repeatCount = 0;
};

}  // namespace pomly::server
