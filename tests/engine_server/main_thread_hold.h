// Holds the engine's main thread until the test lets it go. GetDeviceCap reads the device-capability file of the
// data directory on the main thread; a pipe of the test's own takes the file's place, so the read waits for the
// test's writer. The hold is reached once the engine has the pipe open for reading (only then may a writer open it
// without waiting), and it lasts until the writer closes its end.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "core/device_caps_file.h"
#include "interfaces/engine_server.h"
#include "platform/bstr.h"

namespace server_test {

class MainThreadHold {
 public:
  explicit MainThreadHold(IJEXEngineServer* engine)
      : m_engine(engine), m_path(InitDataDirectory() + kDeviceCapsFileName) {
    std::filesystem::remove(m_path);
    if (mkfifo(m_path.c_str(), 0600) != 0) {
      ADD_FAILURE() << "no pipe at " << m_path;
      return;
    }
    m_call = std::thread([this] {
      platform::BSTR text = nullptr;
      m_result.store(m_engine->GetDeviceCap(&text));
      platform::SysFreeString(text);
      m_done.store(true);
    });
    // Generous: the call waits behind whatever the main thread had to do first.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < deadline;) {
      m_writer = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (m_writer >= 0 || m_done.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(m_writer, 0) << "the engine's main thread never came to the pipe";
  }
  ~MainThreadHold() { Release(); }
  MainThreadHold(const MainThreadHold&) = delete;
  MainThreadHold& operator=(const MainThreadHold&) = delete;
  // Whether the main thread waits in the hold now.
  bool Held() const { return m_writer >= 0 && !m_done.load(); }
  // Ends the hold and waits for the call that held the main thread to be answered.
  void Release() {
    if (m_writer >= 0) close(m_writer);
    m_writer = -1;
    if (m_call.joinable()) m_call.join();
    std::error_code error;
    if (std::filesystem::is_fifo(m_path, error)) std::filesystem::remove(m_path, error);
  }
  platform::HRESULT Result() const { return m_result.load(); }

 private:
  IJEXEngineServer* m_engine;
  std::string m_path;
  std::thread m_call;
  int m_writer = -1;
  std::atomic<bool> m_done{false};
  std::atomic<platform::HRESULT> m_result{platform::E_FAIL};
};

}  // namespace server_test
