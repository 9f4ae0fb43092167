// Tests of the collector: the cipher and message wrapper, and the queue and clients against a gSOAP collector
// service and hand-written answers on loopback, seen through the status events they post.
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include "JEXCollectorPeerCollectorBindingService.h"
#include "core/config.h"
#include "net/collector_cipher.h"
#include "net/collector_client.h"
#include "net/collector_controller.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "tests/net/net_test_doubles.h"
#include "tests/net/soap_test_peer.h"

namespace {

using pomly_test::LoopbackSoapPeer;
using pomly_test::RecordingSink;
using pomly_test::SteppedClock;
using Events = std::vector<std::string>;

constexpr const char* kKey = "0123456789ABCDEFF0E1D2C3B4A59687";
constexpr const char* kIv = "fedcba9876543210";

std::string Bytes(const std::string& hex) {
  std::string out;
  CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
  return out;
}

// What the collector service does with a message: Base64, then Blowfish-CBC from the configured IV, PKCS padding.
std::string Decrypt(const std::string& message) {
  const std::string key = Bytes(kKey);
  const std::string iv = Bytes(kIv);
  CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Decryption decryption(reinterpret_cast<const CryptoPP::byte*>(key.data()),
                                                                key.size(),
                                                                reinterpret_cast<const CryptoPP::byte*>(iv.data()));
  std::string plain;
  CryptoPP::StringSource(Base64Decode(message), true,
                         new CryptoPP::StreamTransformationFilter(decryption, new CryptoPP::StringSink(plain)));
  return plain;
}

// The collector service, generated from the clients' own header, with scripted answers.
class CollectorPeer : public JEXCollectorPeer::CollectorBindingService {
 public:
  struct RegisterAnswer {
    int code;
    int sequence;
  };

  int Register(JEXCollectorPeer::JEXCollector__RegisterResult& result) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    RegisterAnswer answer{0, 0};
    if (!registers.empty()) {
      answer = registers.front();
      registers.pop_front();
    }
    result.error_code = answer.code;
    result.seq_no = answer.sequence;
    return SOAP_OK;
  }

  int SendMessage(const std::string& message, JEXCollectorPeer::JEXCollector__Result& result) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(Decrypt(message));
    result.error_code = 0;
    if (!sends.empty()) {
      result.error_code = sends.front();
      sends.pop_front();
    }
    return SOAP_OK;
  }

  JEXCollectorPeer::CollectorBindingService* copy() override { return nullptr; }

  Events Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }

  std::string Serve(const std::string& request) { return pomly_test::ServeInMemory(*this, request); }

  std::deque<RegisterAnswer> registers;  // set before the first call
  std::deque<int> sends;

 private:
  std::mutex m_mutex;
  Events m_messages;
};

std::string Wrap(int sequence, const std::string& body) { return JEX_JEXCollectorClient::WrapMessage(sequence, body); }

TEST(CollectorCipher, MatchesThePublishedCbcVectorAndPadsAFullBlock) {
  // Blowfish-CBC test vector: 28 text bytes and a terminator, zero-filled to 32.
  JEX_Blowfish cipher(kKey, "FEDCBA9876543210");
  ASSERT_TRUE(cipher.Usable());
  const std::string plain = Bytes("37363534333231204E6F77206973207468652074696D6520666F722000000000");
  std::string out;
  ASSERT_TRUE(cipher.Encrypt(plain, out));
  const std::string cipherText = Base64Decode(out);
  ASSERT_EQ(cipherText.size(), 40u) << "a whole padding block follows 32 bytes";
  EXPECT_EQ(cipherText.substr(0, 32), Bytes("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"));
}

TEST(CollectorCipher, Base64ComesInLinesOf72WithAFinalBreak) {
  JEX_Blowfish cipher(kKey, kIv);
  std::string out;
  ASSERT_TRUE(cipher.Encrypt(std::string(48, 'a'), out));  // 56 cipher bytes: 76 characters
  ASSERT_EQ(out.size(), 78u);
  EXPECT_EQ(out[72], '\n');
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), 72u);
  EXPECT_EQ(Decrypt(out), std::string(48, 'a'));
}

TEST(CollectorCipher, EveryMessageStartsFromTheConfiguredIv) {
  JEX_Blowfish cipher(kKey, kIv);
  std::string first;
  std::string second;
  ASSERT_TRUE(cipher.Encrypt("same text", first));
  ASSERT_TRUE(cipher.Encrypt("same text", second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(Decrypt(second), "same text");
}

TEST(CollectorCipher, KeyAndIvComeFromTheSettingsOnlyAndMustDecodeWhole) {
  struct Case {
    const char* name;
    std::string key;
    std::string iv;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"both valid, either case, blanks skipped", "01234567 89abcdef F0E1D2C3B4A59687", kIv, true},
      {"short key", "0123456789ABCDEF", kIv, false},
      {"long iv", kKey, "fedcba987654321000", false},
      {"missing", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RegDeleteKey(platform::Hive::LocalMachine, kConfigRegistryKey);
    const auto hive = platform::Hive::LocalMachine;
    if (!c.key.empty()) platform::RegSetString(hive, kConfigRegistryKey, kCollectorKeySetting, c.key);
    if (!c.iv.empty()) platform::RegSetString(hive, kConfigRegistryKey, kCollectorIvSetting, c.iv);
    JEX_Blowfish cipher;
    EXPECT_EQ(cipher.Usable(), c.usable);
    std::string out = "old";
    EXPECT_EQ(cipher.Encrypt("x", out), c.usable);
    EXPECT_EQ(out.empty(), !c.usable);
  }
  platform::RegDeleteKey(platform::Hive::LocalMachine, kConfigRegistryKey);
}

TEST(CollectorMessage, WrapsTheBodyAsGivenWithTheSequenceNumber) {
  EXPECT_EQ(Wrap(41, "abc"), "<Tables><sequence_number>41</sequence_number>abc</Tables>");
  EXPECT_EQ(Wrap(-1, ""), "<Tables><sequence_number>-1</sequence_number></Tables>");
  EXPECT_EQ(Wrap(0, "</Tables>"), "<Tables><sequence_number>0</sequence_number></Tables></Tables>");
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.connectRetry = 5;
    config.connectDelay = 2500;
    config.networkTimeout = 3000;
  }
  void TearDown() override { controller.reset(); }

  void Start(std::unique_ptr<JEX_Blowfish> cipher = nullptr) {
    if (!cipher) cipher = std::make_unique<JEX_Blowfish>(kKey, kIv);
    controller = std::make_unique<JEX_JEXCollectorController>(&clock, std::move(cipher));
  }

  // A peer whose every request goes to the collector service.
  std::unique_ptr<LoopbackSoapPeer> ServicePeer() {
    return std::make_unique<LoopbackSoapPeer>([this](const std::string& request) { return service.Serve(request); });
  }

  Events WaitEvents(size_t count) {
    EXPECT_TRUE(sink.WaitForSize(count));
    return sink.Events();
  }

  JEX_Config config;
  RecordingSink sink;
  SteppedClock clock;
  CollectorPeer service;
  std::unique_ptr<JEX_JEXCollectorController> controller;
};

const std::string kRegisterOk = "status 221 Register Ok";
const std::string kSendOk = "status 221 Send Ok";
const std::string kRegisterFailed = "status 223 Register Failed";
const std::string kSendFailed = "status 222 Send Failed";

TEST_F(CollectorTest, FirstMessageRegistersThenSendsAndTheNextCarriesTheNextNumber) {
  service.registers = {{0, 41}};
  auto peer = ServicePeer();
  Start();
  controller->Send(peer->Url(), "abc");
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterOk, kSendOk}));
  controller->Send(peer->Url(), "def");
  EXPECT_EQ(WaitEvents(3), (Events{kRegisterOk, kSendOk, kSendOk}));
  EXPECT_EQ(service.Messages(), (Events{Wrap(41, "abc"), Wrap(42, "def")}));

  const Events requests = peer->Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string action = "SOAPAction: \"http://collector.pomly.invalid/collector/services/clientservice.php/";
  EXPECT_NE(requests[0].find(action + "Register\""), std::string::npos);
  EXPECT_NE(requests[1].find(action + "SendMessage\""), std::string::npos);
  EXPECT_NE(requests[1].find("<JEXCollector2:SendMessage"), std::string::npos);
  EXPECT_NE(requests[1].find("SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\""),
            std::string::npos);
  EXPECT_NE(requests[1].find("<message>"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[1].find("xsi:type"), std::string::npos);
}

TEST_F(CollectorTest, SendAnsweredWithOneRegistersAgainAndSendsOnce) {
  service.registers = {{0, 5}, {0, 9}};
  service.sends = {1, 0};
  auto peer = ServicePeer();
  Start();
  controller->Send(peer->Url(), "abc");
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterOk, kSendOk}));
  EXPECT_EQ(service.Messages(), (Events{Wrap(5, "abc"), Wrap(9, "abc")}));
}

TEST_F(CollectorTest, FailedReRegistrationPostsBothFailures) {
  config.connectRetry = 0;
  service.registers = {{0, 5}, {7, 0}};
  service.sends = {1};
  auto peer = ServicePeer();
  Start();
  controller->Send(peer->Url(), "abc");
  EXPECT_EQ(WaitEvents(3), (Events{kRegisterOk, kRegisterFailed, kSendFailed}));
  EXPECT_EQ(peer->Requests().size(), 3u) << "CONNECTRETRY 0: one try for each registration";
}

TEST_F(CollectorTest, TheLargestSequenceNumberWrapsInsteadOfOverflowing) {
  service.registers = {{0, 0x7fffffff}};
  auto peer = ServicePeer();
  Start();
  controller->Send(peer->Url(), "a");
  WaitEvents(2);
  controller->Send(peer->Url(), "b");
  EXPECT_EQ(WaitEvents(3), (Events{kRegisterOk, kSendOk, kSendOk}));
  EXPECT_EQ(service.Messages(), (Events{Wrap(0x7fffffff, "a"), Wrap(-0x7fffffff - 1, "b")}));
}

TEST_F(CollectorTest, RegistrationAnsweredWithOneLeavesTheClientUnregistered) {
  service.registers = {{1, 0}};
  auto peer = ServicePeer();
  Start();
  controller->Send(peer->Url(), "abc");
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterOk, kSendFailed}));
  EXPECT_TRUE(service.Messages().empty());
  EXPECT_EQ(peer->Requests().size(), 1u);
}

TEST_F(CollectorTest, AMessageSentWhileTheListIsStillUnregisteredQueuesItsOwnRegistration) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  LoopbackSoapPeer peer([&](const std::string& request) {
    if (request.find("Register") != std::string::npos) gate.wait();
    return service.Serve(request);
  });
  Start();
  controller->Send(peer.Url(), "one");
  while (peer.Requests().empty()) platform::SleepMs(1);
  controller->Send(peer.Url(), "two");
  EXPECT_EQ(controller->QueuedJobs(), 3u) << "send, register, send";
  release.set_value();
  EXPECT_EQ(WaitEvents(4), (Events{kRegisterOk, kSendOk, kRegisterOk, kSendOk}));
}

TEST_F(CollectorTest, TriesAlternateBetweenTwoEndpointsAndAnEmptyOneFailsUnconnected) {
  config.connectRetry = 3;
  const std::string fault = pomly_test::XmlAnswer(
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>down</faultstring></SOAP-ENV:Fault>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
      "500 Internal Server Error");
  LoopbackSoapPeer first([&](const std::string&) { return fault; });
  LoopbackSoapPeer second([&](const std::string&) { return fault; });
  Start();
  controller->Send(first.Url() + " " + second.Url(), "abc");
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterFailed, kSendFailed}));
  EXPECT_EQ(first.Requests().size(), 2u);
  EXPECT_EQ(second.Requests().size(), 2u);
  EXPECT_EQ(clock.LongSleeps(), (std::vector<uint32_t>{2500, 2500, 2500, 2500}));

  controller->Send(first.Url() + "  " + second.Url(), "abc");
  EXPECT_EQ(WaitEvents(4), (Events{kRegisterFailed, kSendFailed, kRegisterFailed, kSendFailed}));
  ASSERT_NE(controller->FindClient(first.Url() + "  " + second.Url()), nullptr);
  EXPECT_EQ(controller->FindClient(first.Url() + "  " + second.Url())->Endpoints(),
            (Events{first.Url(), "", second.Url()}));
  EXPECT_EQ(clock.LongSleeps().size(), 8u) << "a try at the empty endpoint fails like any other";
  EXPECT_LE(first.Requests().size() + second.Requests().size(), 8u);
}

TEST_F(CollectorTest, ReadsHandWrittenAnswersAndCountsAFaultAsAFailedSend) {
  const std::string soap12Register = pomly_test::XmlAnswer(
      "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:o=\"http://collector.pomly.invalid/operations\"><env:Body><o:RegisterResponse>"
      "<return><error_code>0</error_code><unknown>x</unknown><description>d</description></return>"
      "</o:RegisterResponse></env:Body></env:Envelope>",
      "200 OK", "application/soap+xml; charset=utf-8");
  const std::string fault = pomly_test::XmlAnswer(
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>no</faultstring></SOAP-ENV:Fault>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
      "500 Internal Server Error");
  int calls = 0;
  LoopbackSoapPeer peer([&](const std::string& request) {
    ++calls;
    if (calls == 1) return soap12Register;
    if (calls == 2) return service.Serve(request);
    return fault;
  });
  Start();
  controller->Send(peer.Url(), "abc");
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterOk, kSendOk}));
  EXPECT_EQ(service.Messages(), Events{Wrap(0, "abc")}) << "an answer without seq_no reads 0";
  controller->Send(peer.Url(), "def");
  EXPECT_EQ(WaitEvents(3), (Events{kRegisterOk, kSendOk, kSendFailed}));
}

TEST_F(CollectorTest, QueueAndClientMapAreBoundedAndRefuseAtOnce) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  LoopbackSoapPeer peer([&](const std::string& request) {
    gate.wait();
    return service.Serve(request);
  });
  Start();
  controller->Send(peer.Url(), "first");
  while (peer.Requests().empty()) platform::SleepMs(1);
  for (size_t i = 1; i < JEX_JEXCollectorController::kMaxClients; ++i) {
    controller->Send(peer.Url() + "?" + std::to_string(i), "m");
  }
  EXPECT_TRUE(sink.Events().empty());
  controller->Send(peer.Url() + "?new", "m");
  EXPECT_EQ(sink.Events(), Events{kRegisterFailed});

  while (sink.Events().size() < 2) controller->Send(peer.Url(), "more");
  EXPECT_EQ(sink.Events().back(), kSendFailed);
  EXPECT_GE(controller->QueuedJobs(), JEX_JEXCollectorController::kMaxJobs - 1);
  EXPECT_LE(controller->QueuedJobs(), JEX_JEXCollectorController::kMaxJobs);
  release.set_value();
}

TEST_F(CollectorTest, WithoutAUsableKeyEveryJobFailsUnsent) {
  auto peer = ServicePeer();
  Start(std::make_unique<JEX_Blowfish>("", ""));
  controller->Send(peer->Url(), "abc");
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterFailed, kSendFailed}));
  EXPECT_TRUE(peer->Requests().empty());
}

TEST_F(CollectorTest, ShutDownEndsADelayAtOnce) {
  config.connectDelay = 60000;
  controller = std::make_unique<JEX_JEXCollectorController>(nullptr, std::make_unique<JEX_Blowfish>(kKey, kIv));
  controller->Send("ftp://127.0.0.1/x", "abc");
  platform::SleepMs(50);
  const uint64_t start = platform::MonotonicMilliseconds();
  controller.reset();
  EXPECT_LT(platform::MonotonicMilliseconds() - start, 2000u);
}

}  // namespace
