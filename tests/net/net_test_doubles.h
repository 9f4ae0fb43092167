// Test doubles for the network clients: a recording command observer, a recording event sink and a stepped clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error_event_sink.h"
#include "net/cmd_observer.h"
#include "net/net_clock.h"

namespace pomly_test {

// Keeps every report as one text ("command 7 line", "connected 7 user session", "disconnected 7",
// "channel 7 1 var ok") and lets a test wait for them.
class RecordingObserver : public ICmdObserver {
 public:
  void OnServerCommand(const char* station, const char* line) override {
    Add("command " + std::string(station) + " " + line);
  }
  void OnRegisterChannelResult(const char* station, const char* channel, const char* variable, bool ok) override {
    Add("channel " + std::string(station) + " " + channel + " " + variable + (ok ? " ok" : " failed"));
  }
  void OnConnected(const char* station, const char* userId, const char* sessionId) override {
    if (onConnected) onConnected(sessionId);
    Add("connected " + std::string(station) + " " + userId + " " + sessionId);
  }
  void OnDisconnected(const char* station) override {
    Add("disconnected " + std::string(station));
    if (onDisconnected) onDisconnected();
  }
  void OnStationId(uint32_t) override {}

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

  // Waits until some report satisfies the test, at most the time given.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return ready(m_events); });
  }

  bool WaitForCount(const std::string& event, size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitFor([&](const std::vector<std::string>& events) { return Count(events, event) >= count; }, limit);
  }

  static size_t Count(const std::vector<std::string>& events, const std::string& event) {
    size_t n = 0;
    for (const std::string& e : events) n += e == event ? 1 : 0;
    return n;
  }

  std::function<void(const char* sessionId)> onConnected;  // runs on the connecting thread
  std::function<void()> onDisconnected;                     // runs on the reporting thread

 private:
  void Add(std::string event) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

// Records error and status events as "error 304 detail" and "status 221 text".
class RecordingSink : public JEX_IErrorEventSink {
 public:
  RecordingSink() { SetErrorEventSink(this); }
  ~RecordingSink() override { SetErrorEventSink(nullptr); }
  void PostErrorEvent(uint32_t code, const std::string& detail) override {
    Add("error " + std::to_string(code) + " " + detail);
  }
  void PostStatusEvent(uint32_t code, const std::string& text) override {
    Add("status " + std::to_string(code) + " " + text);
  }
  // Recorded as any status, the windows apart (in the order of the statuses sent to windows).
  void PostStatusEventTo(const std::vector<uint32_t>& clientWindows, uint32_t code, const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_windows.push_back(clientWindows);
    }
    PostStatusEvent(code, text);
  }
  // Recorded as any error, the stations apart (in the order of the station errors).
  void PostStationErrorEvent(uint32_t station, uint32_t code, const std::string& detail) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stations.push_back(station);
    }
    PostErrorEvent(code, detail);
  }
  void RestoreTrayIcon() override { Add("tray"); }

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  std::vector<uint32_t> Stations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stations;
  }
  std::vector<std::vector<uint32_t>> Windows() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windows;
  }
  bool WaitForSize(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count; });
  }

 private:
  void Add(std::string event) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
  }
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
  std::vector<std::vector<uint32_t>> m_windows;
  std::vector<uint32_t> m_stations;
};

// A tick the test moves by hand; sleeps last half a real millisecond at most. The delays (100 ms or more, except
// the watchdog's and the idle worker's turns of 1000 ms) are recorded.
class SteppedClock : public JEX_INetClock {
 public:
  uint32_t Tick() override { return tick.load(); }
  void Sleep(uint32_t milliseconds, const std::function<bool()>& stop) override {
    if (milliseconds >= 100 && milliseconds != 1000) {
      std::lock_guard<std::mutex> lock(m_mutex);
      longSleeps.push_back(milliseconds);
    }
    if (stop && stop()) return;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::vector<uint32_t> LongSleeps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return longSleeps;
  }

  std::atomic<uint32_t> tick{1000};

 private:
  mutable std::mutex m_mutex;
  std::vector<uint32_t> longSleeps;
};

}  // namespace pomly_test
