// The client of one station: log-in to the session web service, the command-server connection its answer names,
// channel registration, unregistration and profile updates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "JEXWebService_JEXWebServiceSoapProxy.h"
#include "net/cmd_client.h"
#include "net/cmd_observer.h"
#include "net/net_clock.h"

// Result codes of the station operations (not log codes).
inline constexpr uint32_t kLoginOk = 103;
inline constexpr uint32_t kLoginFailed = 108;
inline constexpr uint32_t kRegisterOk = 100;
inline constexpr uint32_t kRegisterFailed = 106;
inline constexpr uint32_t kUnregisterOk = 101;
inline constexpr uint32_t kUnregisterFailed = 107;
inline constexpr uint32_t kUpdateProfileOk = 105;
inline constexpr uint32_t kUpdateProfileFailed = 110;
// A log-in's try failed and another one follows: no result yet.
inline constexpr uint32_t kLoginTryAgain = 0xFFFFFFFFu;

class JEX_IServerInterface {
 public:
  virtual ~JEX_IServerInterface() = default;
  virtual void SetObserver(ICmdObserver* observer) = 0;
  virtual void RemoveObserver(ICmdObserver* observer) = 0;
  virtual uint32_t Login(uint32_t stationId, const std::u16string& profile, const std::string& deviceCaps,
                         const std::string& clientVersion, bool force) = 0;
  // A log-in without force in steps, so that the caller can serve others while it pauses between its tries: `first`
  // begins it with the data given (later calls make its next tries and pass the same data), each call makes one try
  // and answers kLoginOk or kLoginFailed as Login does, or kLoginTryAgain with the pause before the next try. A
  // client without tries of its own answers its whole Login at the first call.
  virtual uint32_t TryLogin(uint32_t stationId, const std::u16string& profile, const std::string& deviceCaps,
                            const std::string& clientVersion, bool /*first*/, uint32_t& pauseMs) {
    pauseMs = 0;
    return Login(stationId, profile, deviceCaps, clientVersion, false);
  }
  virtual uint32_t Register(const std::string& channels) = 0;
  virtual uint32_t Unregister(const std::string& channels) = 0;
  virtual uint32_t UpdateProfile(const std::u16string& profile) = 0;
  virtual void Abort() = 0;
  virtual void SetSessionId(const std::string& sessionId) = 0;
  virtual bool Reconnect() = 0;
};

// Decimal text of a signed 32-bit value.
std::string IntToString(int32_t value);

// Not for concurrent use: the station worker runs Login, Register, Unregister and UpdateProfile one at a time (each
// holds the client's operation mutex); SetSessionId arrives during a Login on its thread; Reconnect arrives on the
// command-server receive thread and never waits on anything but this client's own mutex; Abort may come from any
// thread.
class JEXServerInterface final : public JEX_IServerInterface {
 public:
  // Keep-alive periods are clamped to this, so that the watchdog's limit (AliveTime + 10 s) stays a 32-bit value.
  static constexpr int32_t kMaxAliveTime = 0x7fffffff - 10000;

  // urlList: service URLs separated by single spaces (two spaces leave an empty entry, whose tries fail).
  // The clock paces the delays between tries; the system clock when null.
  JEXServerInterface(ICmdObserver* observer, const std::string& urlList, JEX_INetClock* clock = nullptr);
  // Sets the abort flag, waits for a reconnect in progress, then stops the command-server threads.
  ~JEXServerInterface() override;
  JEXServerInterface(const JEXServerInterface&) = delete;
  JEXServerInterface& operator=(const JEXServerInterface&) = delete;

  void SetObserver(ICmdObserver* observer) override;
  void RemoveObserver(ICmdObserver* observer) override;
  // 103 after an accepted log-in whose command server greeted; 108 when no try succeeded or Abort stopped them.
  // Without force, a client that has logged in before answers 103 at once.
  uint32_t Login(uint32_t stationId, const std::u16string& profile, const std::string& deviceCaps,
                 const std::string& clientVersion, bool force) override;
  // The tries and the pause after a failed one are those of the settings when the log-in begins; no pause follows
  // the last try. kLoginFailed at once when no log-in was begun or the client was aborted.
  uint32_t TryLogin(uint32_t stationId, const std::u16string& profile, const std::string& deviceCaps,
                    const std::string& clientVersion, bool first, uint32_t& pauseMs) override;
  uint32_t Register(const std::string& channels) override;
  uint32_t Unregister(const std::string& channels) override;
  uint32_t UpdateProfile(const std::u16string& profile) override;
  // Ends the tries, and the call in progress at once: its connection is shut down, and so is a command-server
  // connect or greeting under way.
  void Abort() override;
  void SetSessionId(const std::string& sessionId) override;
  // Logs in again with the stored data and registers the stored channels; after a connection that ended within the
  // connect delay of its greeting, only once that delay has passed. False at once when aborted or when called from
  // inside this client's own Login (whose failed connect is what reported the loss).
  bool Reconnect() override;

  const std::vector<std::string>& Endpoints() const { return m_endpoints; }
  std::string SessionId() const;
  const std::string& GroupId() const { return m_groupId; }
  const std::vector<int32_t>& LoginChannels() const { return m_loginChannels; }
  CmdClient& CommandClient() { return *m_cmd; }

  // KeepAlive (milliseconds, as the service sends it) to the command-server client's AliveTime: truncated toward
  // zero, NaN as 0, clamped to 0..kMaxAliveTime.
  static int32_t AliveTimeOf(double keepAlive);

 private:
  struct CommandServerRecord {
    bool hasHost = false;
    std::string host;
    int32_t port = 0;
    int32_t sendingPort = 0;
    bool active = false;
  };

  uint32_t LoginLocked(uint32_t stationId, const std::u16string& profile, const std::string& deviceCaps,
                       const std::string& clientVersion, bool force);
  // Takes the log-in's data and settings; then each TryLoginLocked makes one try.
  void BeginLoginLocked(uint32_t stationId, const std::u16string& profile, const std::string& deviceCaps,
                        const std::string& clientVersion);
  uint32_t TryLoginLocked(uint32_t& pauseMs);
  uint32_t RegisterLocked(const std::string& channels);
  bool Stopping() const { return m_abort.load(); }
  void Delay(uint32_t milliseconds);
  size_t DrawEndpoint();
  // Fills a request's cmdServer from the stored record; the request points into storage.
  void FillCommandServer(JEXWebService_::JEXWebService__CommandServer& out, std::string& host) const;

  JEX_INetClock& m_clock;
  JEXWebService_::JEXWebServiceSoapProxy m_proxy;
  std::unique_ptr<CmdClient> m_cmd;
  ICmdObserver* m_observer = nullptr;

  std::mutex m_operation;                 // one operation of this client at a time
  std::atomic<bool> m_inLogin{false};
  std::atomic<bool> m_abort{false};

  std::vector<std::string> m_endpoints;
  std::string m_endpoint;  // the URL the proxy posts to; outlives every call
  int32_t m_lastIndex = -1;
  uint32_t m_stationId = 0;
  bool m_loginAccepted = false;
  // The log-in under way: its tries left, the pause after a failed one, and the URL of its last try.
  uint32_t m_triesLeft = 0;
  uint32_t m_connectDelayMs = 0;
  std::string m_lastTryUrl;
  mutable std::mutex m_sessionLock;
  std::string m_sessionId;
  std::string m_deviceCaps;
  std::string m_clientVersion;
  std::string m_groupId;
  std::string m_registeredChannels;
  std::u16string m_profile;
  std::vector<int32_t> m_loginChannels;
  CommandServerRecord m_commandServer;
  std::minstd_rand m_random;
};
