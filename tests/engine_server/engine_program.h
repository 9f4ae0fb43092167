// The built engine program for the tests that start it: where the tools and the program lie, one run of it, its
// log, and waiting on what it does.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "interfaces/engine_server.h"
#include "platform/com/registration.h"
#include "platform/com/unix_socket.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace server_test {

// The folder of the built tools; the engine program lies in ../bin beside it.
inline std::string Tools() {
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  return tools != nullptr ? tools : ".";
}

// Runs the engine program with one word ("/RegServer", "/UnregServer") and answers its exit code; -1 when it
// cannot start, -2 when it does not end within 30 s (it is killed).
inline int RunPomly(const std::string& word) {
  platform::ProcessId pid = 0;
  if (!platform::SpawnProcess(Tools() + "/../bin/Pomly", {word}, &pid)) return -1;
  int code = -1;
  if (platform::WaitProcess(pid, 30000, &code) != platform::WaitResult::Exited) {
    platform::KillProcess(pid);
    return -2;
  }
  return code;
}

// Waits up to 60 s for the program to end by itself and answers its exit code; a program that does not end is
// killed, and the answer is kNeverEnded.
inline constexpr int kNeverEnded = -1000;
inline int AwaitEnd(platform::ProcessId pid) {
  int code = -1;
  if (platform::WaitProcess(pid, 60000, &code) == platform::WaitResult::Exited) return code;
  platform::KillProcess(pid);
  platform::WaitProcess(pid, 10000, &code);
  return kNeverEnded;
}

// The process that listens on the engine's class socket now; 0 when nobody does.
inline platform::ProcessId ServingEngine() {
  int fd = -1;
  if (platform::com_socket::Connect(platform::ClassSocketPath(CLSID_JEXEngineServer), fd) !=
      platform::com_socket::ConnectResult::Connected) {
    return 0;
  }
  const platform::ProcessId pid = platform::com_socket::PeerProcess(fd);
  platform::com_socket::Close(fd);
  return pid;
}

// Resident set of the process in KiB; 0 when it cannot be read.
inline uint64_t ResidentKiB(platform::ProcessId pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Waits until the predicate holds, at most `limit`; its last answer.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The engine's main log file (or the one named) under the test's machine root; empty when there is none yet.
inline std::string EngineLog(const std::string& name = "pomly_log.log") {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("POMLY_SYSROOT"), error)) {
    if (entry.path().filename() == name) return pomly_test::ReadFileBytes(entry.path().string());
  }
  return {};
}

// How many times `part` occurs in `text`, the occurrences not overlapping.
inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace server_test
