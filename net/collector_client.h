// One collector client per endpoint list: registration at a randomly chosen endpoint, the sequence number the
// service assigns, and sending wrapped, encrypted messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "JEXCollector_CollectorBindingProxy.h"
#include "net/net_clock.h"

class JEX_Blowfish;

// Results of the client operations.
inline constexpr int32_t kCollectorOk = 1;
inline constexpr int32_t kCollectorNoRegistration = -1001;  // no usable registration answer / not registered
inline constexpr int32_t kCollectorSendFailed = -1002;      // transport, fault, or a service code other than 0 and 1
inline constexpr int32_t kCollectorRegisterAgain = -1003;   // the service asks for a new registration
inline constexpr int32_t kCollectorTryAgain = -1004;        // a registration's try failed and another one follows

class JEX_IJEXCollectorClientInterface {
 public:
  virtual ~JEX_IJEXCollectorClientInterface() = default;
  virtual int32_t Register(const std::string& endpointList) = 0;
  virtual int32_t Send(const std::string& body) = 0;
};

// Used by the collector's worker thread alone, except Registered, which any thread may read.
class JEX_JEXCollectorClient final : public JEX_IJEXCollectorClientInterface {
 public:
  // The clock paces the delay between failed tries; stop (may be null) cuts a delay short at shut-down.
  JEX_JEXCollectorClient(JEX_INetClock* clock, const std::atomic<bool>* running);
  ~JEX_JEXCollectorClient() override;

  // A non-empty list replaces the endpoints (split at every blank, so two blanks leave an empty endpoint).
  // Tries CONNECTRETRY + 1 endpoints: 1 on an answer with error_code 0 (registered, sequence number taken) or 1
  // (not registered); kCollectorNoRegistration when no try gave one.
  int32_t Register(const std::string& endpointList) override;
  // Register in steps, so that the caller can do other work between the tries: BeginRegister takes the list and
  // the settings, then each TryRegister makes one try and answers as Register does, or kCollectorTryAgain with how
  // long to wait before the next try (CONNECTDELAY after a failed call, none after an unusable answer).
  void BeginRegister(const std::string& endpointList);
  int32_t TryRegister(uint32_t& delayMs);
  // kCollectorNoRegistration when not registered; otherwise sends the wrapped, encrypted body at the endpoint of
  // the last registration.
  int32_t Send(const std::string& body) override;

  bool Registered() const { return m_registered.load(); }

  // The client is given up for good (any thread, never waits): the call in progress ends at once (its connection is
  // shut down) and every later one fails without touching the network.
  void Abort();
  bool GivenUp() const { return m_givenUp.load(); }
  int32_t SequenceNumber() const { return m_sequence; }
  const std::vector<std::string>& Endpoints() const { return m_endpoints; }

  // The plain text of one message: the body wrapped with the sequence number, then encrypted. False when the
  // cipher is missing or unusable.
  static std::string WrapMessage(int32_t sequence, const std::string& body);
  bool BuildMessage(const std::string& body, std::string& out) const;

 private:
  bool Stopping() const { return (m_running != nullptr && !m_running->load()) || m_givenUp.load(); }
  size_t DrawEndpoint();

  JEXCollector_::CollectorBindingProxy m_proxy;
  JEX_INetClock& m_clock;
  const std::atomic<bool>* m_running;
  std::vector<std::string> m_endpoints;
  std::string m_endpoint;  // the URL the proxy posts to; outlives every call
  int32_t m_lastIndex = -1;
  int32_t m_sequence = -1;
  // Tries left of the registration under way and the pause after a failed one, both taken at its start.
  uint32_t m_triesLeft = 0;
  uint32_t m_connectDelayMs = 0;
  std::atomic<bool> m_registered{false};
  std::atomic<bool> m_givenUp{false};
  std::minstd_rand m_random;
};
