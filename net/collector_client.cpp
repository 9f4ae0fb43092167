// One collector client: registration with retries over the endpoint list, sequence numbers, message sending.
#include "net/collector_client.h"

#include "net/collector_cipher.h"
#include "net/soap_runtime.h"

namespace {

// Registers with a collector service at a randomly drawn endpoint, then sends encrypted messages
// to that same endpoint. BeginRegister sets the list and the number of tries, TryRegister uses up
// one try per call, and Register loops over both with pauses. A successful registration stores the
// sequence number that Send wraps into each message and advances once the service accepts it.
// Pieces are cut at single blanks, so an empty text still gives one empty piece.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t blank = text.find(' ', start);
    pieces.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) return pieces;
    start = blank + 1;
  }
}

}  // namespace

// m_clock is declared before m_random, so it is already bound when its tick seeds the generator.
JEX_JEXCollectorClient::JEX_JEXCollectorClient(JEX_INetClock* clock, const std::atomic<bool>* running)
    : m_clock(clock != nullptr ? *clock : SystemNetClock()), m_running(running), m_random(m_clock.Tick()) {
  ConfigureSoapContext(&m_proxy, CurrentNetSettings().networkTimeoutMs);
}

JEX_JEXCollectorClient::~JEX_JEXCollectorClient() { EndSoapCall(&m_proxy); }

void JEX_JEXCollectorClient::Abort() {
  // Set before the cut, so that when the interrupted call returns, Stopping already answers true
  // and no further try begins.
  m_givenUp.store(true);
  AbortSoapCalls(&m_proxy);
}

// Needs a non-empty list, since the size is the divisor; TryRegister ensures it because an empty
// list gets no tries. Redrawing avoids the same index twice running, and the initial -1 rules out
// none.
size_t JEX_JEXCollectorClient::DrawEndpoint() {
  size_t index = m_random() % m_endpoints.size();
  while (m_endpoints.size() > 1 && static_cast<int32_t>(index) == m_lastIndex) index = m_random() % m_endpoints.size();
  m_lastIndex = static_cast<int32_t>(index);
  return index;
}

int32_t JEX_JEXCollectorClient::Register(const std::string& endpointList) {
  BeginRegister(endpointList);
  for (;;) {
    uint32_t delayMs = 0;
    const int32_t result = TryRegister(delayMs);
    if (result != kCollectorTryAgain) return result;
    // Stopping can end the pause early; the next TryRegister then answers
    // kCollectorNoRegistration, which ends the loop.
    if (delayMs != 0) m_clock.Sleep(delayMs, [this] { return Stopping(); });
  }
}

void JEX_JEXCollectorClient::BeginRegister(const std::string& endpointList) {
  m_registered.store(false);
  // An empty list keeps the current endpoints, which is how a registration is repeated.
  if (!endpointList.empty()) m_endpoints = SplitAtBlanks(endpointList);
  const NetSettings settings = CurrentNetSettings();
  // The sum is taken in 32 bits on purpose: CONNECTRETRY 0xFFFFFFFF means no try at all.
  m_triesLeft = m_endpoints.empty() ? 0 : static_cast<uint32_t>(settings.connectRetry + 1u);
  m_connectDelayMs = settings.connectDelayMs;
}

int32_t JEX_JEXCollectorClient::TryRegister(uint32_t& delayMs) {
  delayMs = 0;
  if (m_triesLeft == 0 || Stopping()) return kCollectorNoRegistration;
  --m_triesLeft;
  ConfigureSoapContext(&m_proxy, CurrentNetSettings().networkTimeoutMs);
  m_endpoint = m_endpoints[DrawEndpoint()];
  m_proxy.soap_endpoint = m_endpoint.c_str();
  JEXCollector_::JEXCollector2__RegisterResponse answer;
  int error = CheckSoapEndpoint(&m_proxy, m_endpoint);
  if (error == SOAP_OK) error = m_proxy.Register(m_endpoint.c_str(), nullptr, answer);
  // Meaningful only when error is SOAP_OK, which both checks below test first.
  const int code = answer.return_.error_USCOREcode;
  const int sequence = answer.return_.seq_USCOREno;
  EndSoapCall(&m_proxy);
  if (error == SOAP_OK && code == 0) {
    m_sequence = sequence;
    m_registered.store(true);
    return kCollectorOk;
  }
  // Ends the tries but leaves m_registered false, so a later Send still answers
  // kCollectorNoRegistration.
  if (error == SOAP_OK && code == 1) return kCollectorOk;
  // No pause after the last try: nothing follows it.
  if (m_triesLeft == 0) return kCollectorNoRegistration;
  if (error != SOAP_OK) delayMs = m_connectDelayMs;
  return kCollectorTryAgain;
}

// The body goes in verbatim, without escaping, so it must already be well-formed content for the
// Tables element.
std::string JEX_JEXCollectorClient::WrapMessage(int32_t sequence, const std::string& body) {
  return "<Tables><sequence_number>" + std::to_string(sequence) + "</sequence_number>" + body + "</Tables>";
}

bool JEX_JEXCollectorClient::BuildMessage(const std::string& body, std::string& out) const {
  const JEX_Blowfish* cipher = JEX_Blowfish::Instance();
  if (cipher == nullptr) return false;
  return cipher->Encrypt(WrapMessage(m_sequence, body), out);
}

// A failed send leaves m_sequence alone, so the next message carries the same number.
int32_t JEX_JEXCollectorClient::Send(const std::string& body) {
  if (!m_registered.load()) return kCollectorNoRegistration;
  if (m_givenUp.load()) return kCollectorSendFailed;
  std::string message;
  if (!BuildMessage(body, message)) return kCollectorSendFailed;
  ConfigureSoapContext(&m_proxy, CurrentNetSettings().networkTimeoutMs);
  JEXCollector_::JEXCollector2__SendMessageResponse answer;
  int error = CheckSoapEndpoint(&m_proxy, m_endpoint);
  if (error == SOAP_OK) error = m_proxy.SendMessage(m_endpoint.c_str(), nullptr, message, answer);
  const int code = answer.return_.error_USCOREcode;
  EndSoapCall(&m_proxy);
  if (error != SOAP_OK) return kCollectorSendFailed;
  if (code == 0) {
    // Unsigned, so that the service's largest sequence number wraps instead of overflowing.
    m_sequence = static_cast<int32_t>(static_cast<uint32_t>(m_sequence) + 1u);
    return kCollectorOk;
  }
  // Code 1 leaves m_registered set; it drops only when the caller starts the new registration
  // through BeginRegister.
  return code == 1 ? kCollectorRegisterAgain : kCollectorSendFailed;
}
