// An Xvfb server for one test, on a display number nobody uses, stopped when the test ends; and the stop of such a
// program the test started.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/gcc_false_positive.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace pomly_test {

// Asks a program the test started to end and waits for it, killing it when it has not ended within 5 s; pid is 0
// afterwards. Nothing when pid is 0.
inline void StopProgram(platform::ProcessId& pid) {
  if (pid == 0) return;
  int code = 0;
  platform::AskProcessToEnd(pid);
  if (platform::WaitProcess(pid, 5000, &code) == platform::WaitResult::TimedOut) {
    platform::KillProcess(pid);
    platform::WaitProcess(pid, 5000, &code);
  }
  pid = 0;
}

class XvfbServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/Xvfb";
  static bool Installed() { return std::filesystem::exists(kProgram); }

  XvfbServer() = default;
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts a server with one 24-bit screen; extra arguments go to Xvfb. False when none could be started.
  // g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
  // temporary string (GCC bug 105329); the two never overlap.
  POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
  bool Start(const std::vector<std::string>& extra = {}) {
    for (int number = 90 + static_cast<int>(platform::CurrentProcessId() % 400); number < 1000; number += 7) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      std::vector<std::string> arguments = {":" + std::to_string(number), "-screen", "0", "320x240x24",
                                            "-nolisten", "tcp", "-noreset"};
      arguments.insert(arguments.end(), extra.begin(), extra.end());
      if (!platform::SpawnProcess(kProgram, arguments, &m_pid)) return false;
      // Ready once its socket is there; a server that lost the race for the number ends, and the next is tried.
      for (int i = 0; i < 1000; ++i) {
        int code = 0;
        if (platform::WaitProcess(m_pid, 0, &code) != platform::WaitResult::TimedOut) {
          m_pid = 0;  // reaped: its number may already belong to another process
          break;
        }
        if (std::filesystem::exists(socket)) {
          m_name = ":" + std::to_string(number);
          return true;
        }
        platform::SleepMs(10);
      }
      Stop();
    }
    return false;
  }
  POMLY_GCC_FALSE_POSITIVE_END

  void Stop() { StopProgram(m_pid); }

  const std::string& Name() const { return m_name; }

 private:
  platform::ProcessId m_pid = 0;
  std::string m_name;
};

}  // namespace pomly_test
