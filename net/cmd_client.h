// One station's connection to its command server: connect and greeting, the receive thread that cuts frames into
// command lines, and the watchdog that drops a silent connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/cmd_observer.h"
#include "net/net_clock.h"
#include "net/socket_manager.h"
#include "platform/thread.h"

// Reads a greeting: the session id between "[sid]" and "[uid]", the user id after "[uid]" up to the next "[/]" or
// the end. False when either marker is missing.
bool ParseGreeting(std::string_view reply, std::string& sessionId, std::string& userId);

// Wire protocol: the client sends "[uid]"; the server answers "[sid]" session "[uid]" user "[/]", then pushes
// frames, each the text up to and including "[/]", whose payload after the first "[cmd]" holds command lines
// separated by ";". The client sends nothing after the hello.
//
// Threads: Connect runs on the session client's thread; StartThreads adds one receive thread and, when AliveTime is
// not 0, one watchdog. A connection is stopped only through its stop byte, which the reading thread itself honours,
// so no thread ever closes a socket that another thread is reading.
class CmdClient {
 public:
  // Text kept after the last frame end while no further end arrives; beyond it the text is dropped.
  static constexpr size_t kMaxPendingText = 64 * 1024;
  static constexpr int32_t kDefaultAliveTime = 30000;
  // Silence beyond AliveTime that the watchdog allows.
  static constexpr uint32_t kAliveGraceMs = 10000;

  // The clock drives the watchdog and every sleep; the system clock when null. Draws the next connection id.
  explicit CmdClient(JEX_INetClock* clock = nullptr);
  // Stops both threads (without reporting a disconnection) and waits for them.
  ~CmdClient();
  CmdClient(const CmdClient&) = delete;
  CmdClient& operator=(const CmdClient&) = delete;

  // Connects to the command server and greets it. True once the greeting named a session and a user and
  // OnConnected was reported; a failed connect logs 305 and reports OnDisconnected. A greeting without "[sid]" or
  // "[uid]", and a connect or greeting cut by Abort, close the socket and answer false without a report.
  bool Connect(const std::string& host, const std::string& port, const std::string& station);

  // The owner gives the connection up for good: a connect or greeting in progress ends at once, and every later
  // Connect answers false at once. Any thread.
  void Abort() { m_abort.store(1); }

  // Starts the receive thread and, when AliveTime is not 0, the watchdog, then marks the client registered. False
  // (nothing marked) when the receive thread cannot start. Threads of an earlier connection must have been stopped.
  bool StartThreads();

  // Ends the connection's threads without a disconnection report: sets the stop byte, clears both flags and joins
  // the watchdog and the receive thread. Called on the receive thread itself (a reconnect from its report), that
  // thread is left to end on its own and is joined later.
  void Stop();

  // Frame cutting and command hand-off; called on the receive thread (tests call it directly).
  void DispatchFrames(std::string_view text);

  // Appends the non-empty pieces of text between separator characters to list.
  static void SplitTokens(std::string_view text, std::string_view separators, std::vector<std::string>& list);

  void SetObserver(ICmdObserver* observer) { m_observer.store(observer); }
  void SetServiceUrl(const std::string& url);
  void SetStationId(uint32_t stationId) { m_stationId.store(stationId); }
  uint32_t StationId() const { return m_stationId.load(); }
  void SetAliveTime(int32_t milliseconds) { m_aliveTime.store(milliseconds); }
  int32_t AliveTime() const { return m_aliveTime.load(); }
  uint32_t ConnectionId() const { return m_connectionId; }
  bool Running() const { return m_running.load(); }
  bool Registered() const { return m_registered.load(); }
  // Tick of the last greeting that named a session (0 before any).
  uint32_t GreetedAt() const { return m_greetedAt.load(); }

 private:
  static void ReceiveThread(CmdClient* client);
  static void KeepAliveWatchdog(CmdClient* client);

  void ReportDisconnected();
  void LogSocketText(const std::string& text);
  std::string ServiceUrl() const;
  // Joins and drops the retired receive threads that have finished (all of them when every one may be waited for),
  // so that handles never pile up across reconnects.
  void ReapRetired(bool all);

  struct ReceiveHandle {
    std::unique_ptr<platform::Thread> thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  JEX_INetClock& m_clock;
  const uint32_t m_connectionId;
  std::atomic<ICmdObserver*> m_observer{nullptr};
  std::atomic<uint32_t> m_stationId{0};
  std::atomic<int32_t> m_aliveTime{kDefaultAliveTime};
  std::atomic<uint32_t> m_lastReceive{0};
  std::atomic<uint32_t> m_greetedAt{0};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_registered{false};
  // Set by Stop and the destructor: the threads end without reporting a disconnection.
  std::atomic<bool> m_ownerStop{false};
  // 1 ends a blocked read; the watchdog and Stop set it, Connect clears it.
  CancelByte m_stop{0};
  // 1 ends a connect or greeting; set by Abort alone and never cleared.
  CancelByte m_abort{0};

  mutable std::mutex m_textLock;  // guards m_name and m_serviceUrl
  std::string m_name;
  std::string m_serviceUrl;

  // Used by the receive thread alone once it runs.
  std::string m_pending;        // text after the last frame end
  std::string m_greetingRest;   // frames that arrived with the greeting, dispatched first

  std::mutex m_threadLock;  // guards the handles below; never held while joining
  ReceiveHandle m_receive;
  std::unique_ptr<platform::Thread> m_watchdog;
  std::vector<ReceiveHandle> m_retired;
};
