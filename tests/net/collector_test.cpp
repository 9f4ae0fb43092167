// Tests of the collector: the cipher and message wrapper, and the queue and clients against a collector service
// played by hand on loopback, seen through the status events they post.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "core/config.h"
#include "net/collector_cipher.h"
#include "net/collector_client.h"
#include "net/collector_controller.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "tests/net/loopback_acceptor.h"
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

// How a collector service may write its answers: SOAP 1.1 with typed children in the order of the schema, SOAP 1.1
// with other prefixes, no types and the children reordered, or a SOAP 1.2 envelope.
enum class Layout { Typed11, Reordered11, Soap12 };

// The text between <name ...> and </name> in an XML text, with the five entities and character references read.
std::string ElementText(const std::string& xml, const std::string& name) {
  size_t at = xml.find("<" + name);
  if (at == std::string::npos) return "";
  at = xml.find('>', at) + 1;
  const std::string raw = xml.substr(at, xml.find("</" + name + ">", at) - at);
  std::string text;
  text.reserve(raw.size());
  // Copied a run at a time: a message is up to a megabyte of Base64, which holds no entity.
  for (size_t i = 0; i < raw.size();) {
    const size_t ampersand = std::min(raw.find('&', i), raw.size());
    text.append(raw, i, ampersand - i);
    if (ampersand == raw.size()) break;
    const size_t semicolon = raw.find(';', ampersand);
    const std::string entity = raw.substr(ampersand + 1, semicolon - ampersand - 1);
    if (entity[0] == '#') {
      text += static_cast<char>(entity[1] == 'x' ? std::stoi(entity.substr(2), nullptr, 16) : std::stoi(entity.substr(1)));
    } else {
      static const std::map<std::string, char> kNamed = {
          {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
      text += kNamed.at(entity);
    }
    i = semicolon + 1;
  }
  return text;
}

// One answer written by hand as a collector service sends it: the response element of the operation holding its
// record in `return`.
std::string Answer(Layout layout, const std::string& operation, int code, std::optional<int> sequence) {
  const std::string types = "http://collector.pomly.invalid/types";
  const std::string record = operation == "Register" ? "RegisterResult" : "Result";
  std::string children;
  if (layout == Layout::Typed11) {
    if (sequence) children += "<seq_no xsi:type=\"xsd:int\">" + std::to_string(*sequence) + "</seq_no>";
    children += "<error_code xsi:type=\"xsd:int\">" + std::to_string(code) +
                "</error_code><description xsi:type=\"xsd:string\">as written</description>";
    return pomly_test::XmlAnswer(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:ns1=\"" + types + "\" SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<SOAP-ENV:Body><" + operation + "Response xmlns=\"\"><return xsi:type=\"ns1:" + record + "\">" + children +
        "</return></" + operation + "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  }
  children = "<description>the other order</description><error_code>" + std::to_string(code) + "</error_code>";
  if (sequence) children += "<seq_no>" + std::to_string(*sequence) + "</seq_no>";
  if (layout == Layout::Reordered11) {
    return pomly_test::XmlAnswer(
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:op=\"urn:collector-operations\"><soapenv:Body><op:" + operation + "Response><return>" + children +
        "</return></op:" + operation + "Response></soapenv:Body></soapenv:Envelope>");
  }
  return pomly_test::XmlAnswer(
      "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:o=\"urn:collector-operations\"><env:Body><o:" + operation + "Response><return>" + children +
      "<unknown>x</unknown></return></o:" + operation + "Response></env:Body></env:Envelope>",
      "200 OK", "application/soap+xml; charset=utf-8");
}

std::string Fault11() {
  return pomly_test::XmlAnswer(
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>down</faultstring></SOAP-ENV:Fault>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
      "500 Internal Server Error");
}

// The collector service played by hand on raw HTTP: it tells the operations apart by their SOAPAction, decrypts
// each message and answers from scripted codes in the layout asked for.
class CollectorPeer {
 public:
  struct RegisterAnswer {
    int code;
    std::optional<int> sequence;
    Layout layout = Layout::Typed11;
  };
  struct SendAnswer {
    int code;
    Layout layout = Layout::Typed11;
  };

  std::string Serve(const std::string& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.find("/SendMessage\"\r\n") != std::string::npos) {
      m_messages.push_back(Decrypt(ElementText(request, "message")));
      SendAnswer answer{0};
      if (!sends.empty()) {
        answer = sends.front();
        sends.pop_front();
      }
      return Answer(answer.layout, "SendMessage", answer.code, std::nullopt);
    }
    RegisterAnswer answer{0, 0};
    if (!registers.empty()) {
      answer = registers.front();
      registers.pop_front();
    }
    return Answer(answer.layout, "Register", answer.code, answer.sequence);
  }

  Events Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }

  std::deque<RegisterAnswer> registers;  // set before the first call
  std::deque<SendAnswer> sends;

 private:
  std::mutex m_mutex;
  Events m_messages;
};

// A service that accepts every connection and never answers, holding each until it goes.
class Tarpit {
 public:
  Tarpit() : m_loop(std::chrono::seconds(120)) {
    m_loop.Start([this] { Accept(); });
  }
  ~Tarpit() { m_loop.Stop(); }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_loop.Port()) + "/service"; }
  size_t Accepted() const { return m_accepted.load(); }

 private:
  void Accept() {
    auto socket = std::make_shared<boost::asio::ip::tcp::socket>(m_loop.Io());
    m_loop.Acceptor().async_accept(*socket, [this, socket](const boost::system::error_code& ec) {
      if (ec) return;
      ++m_accepted;
      m_held.push_back(socket);
      Accept();
    });
  }

  pomly_test::LoopbackAcceptor m_loop;
  std::atomic<size_t> m_accepted{0};
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> m_held;  // the loop's thread alone
};

// An endpoint that never answers, timed by the stepped clock: it holds each connection until the test ends those
// accepted a network time-out ago or more (closing them, as a call's time-out would end it), and counts the calls
// whose caller still waits.
class SteppedTarpit {
 public:
  explicit SteppedTarpit(SteppedClock& clock) : m_clock(clock), m_loop(std::chrono::seconds(120)) {
    m_loop.Start([this] { Accept(); });
  }
  ~SteppedTarpit() { m_loop.Stop(); }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_loop.Port()) + "/service"; }
  size_t Waiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.size();
  }
  size_t Accepted() const { return m_accepted.load(); }
  void Expire(uint32_t age) {
    std::promise<void> done;
    boost::asio::post(m_loop.Io(), [&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto it = m_held.begin(); it != m_held.end();) {
        if (m_clock.Tick() - it->second.at < age) {
          ++it;
          continue;
        }
        boost::system::error_code ignored;
        it->second.socket->close(ignored);
        it = m_held.erase(it);
      }
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  struct Held {
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
    uint32_t at = 0;
  };
  void Accept() {
    auto socket = std::make_shared<boost::asio::ip::tcp::socket>(m_loop.Io());
    m_loop.Acceptor().async_accept(*socket, [this, socket](const boost::system::error_code& ec) {
      if (ec) return;
      ++m_accepted;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held[socket.get()] = {socket, m_clock.Tick()};
      }
      Drain(socket);
      Accept();
    });
  }
  // Reads and drops the request; the caller's end of the connection ends its hold.
  void Drain(const std::shared_ptr<boost::asio::ip::tcp::socket>& socket) {
    auto buffer = std::make_shared<std::array<char, 4096>>();
    socket->async_read_some(boost::asio::buffer(*buffer),
                            [this, socket, buffer](const boost::system::error_code& ec, size_t) {
                              if (!ec) {
                                Drain(socket);
                                return;
                              }
                              std::lock_guard<std::mutex> lock(m_mutex);
                              m_held.erase(socket.get());
                            });
  }

  SteppedClock& m_clock;
  pomly_test::LoopbackAcceptor m_loop;
  std::atomic<size_t> m_accepted{0};
  mutable std::mutex m_mutex;
  std::map<const void*, Held> m_held;
};

// A collector service that holds every request until released, so that the workers wait inside their calls.
class HeldPeer {
 public:
  explicit HeldPeer(CollectorPeer& service)
      : m_gate(m_release.get_future().share()), m_peer([this, &service](const std::string& request) {
          m_gate.wait();
          return service.Serve(request);
        }) {}
  ~HeldPeer() { Release(); }

  std::string Url() const { return m_peer.Url(); }
  Events Requests() { return m_peer.Requests(); }
  void Release() {
    if (m_released) return;
    m_released = true;
    m_release.set_value();
  }

 private:
  std::promise<void> m_release;
  std::shared_future<void> m_gate;
  bool m_released = false;
  LoopbackSoapPeer m_peer;  // last: it goes first, once released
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
  controller->Send(peer->Url(), "abc", 1, 0, {10, 11});
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterOk, kSendOk}));
  controller->Send(peer->Url(), "def", 2, 0, {20});
  EXPECT_EQ(WaitEvents(3), (Events{kRegisterOk, kSendOk, kSendOk}));
  EXPECT_EQ(sink.Windows(), (std::vector<std::vector<uint32_t>>{{10, 11}, {10, 11}, {20}}))
      << "each outcome to its sender's windows alone";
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
  service.sends = {{1}, {0}};
  auto peer = ServicePeer();
  Start();
  controller->Send(peer->Url(), "abc");
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterOk, kSendOk}));
  EXPECT_EQ(service.Messages(), (Events{Wrap(5, "abc"), Wrap(9, "abc")}));
}

TEST_F(CollectorTest, FailedReRegistrationPostsBothFailures) {
  config.connectRetry = 0;
  service.registers = {{0, 5}, {7, 0}};
  service.sends = {{1}};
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

// Messages sent to a list while its registration is under way wait for it instead of queuing registrations of
// their own: they are sent once it succeeds, or fail with it.
TEST_F(CollectorTest, MessagesToAListWhoseRegistrationIsUnderWayWaitForIt) {
  struct Case {
    const char* name;
    std::deque<CollectorPeer::RegisterAnswer> registers;
    std::string registerEvent;
    std::string sendEvent;
    size_t requests;
    size_t messages;
  };
  const Case cases[] = {
      {"the registration succeeds", {{0, 20}}, kRegisterOk, kSendOk, 1 + 8, 8},
      // Code 7 is no usable answer: every try is made, one registration's worth.
      {"the registration fails", {{7, 0}, {7, 0}, {7, 0}, {7, 0}, {7, 0}, {7, 0}}, kRegisterFailed, kSendFailed, 6, 0},
  };
  config.networkTimeout = 60000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectorPeer handWritten;
    handWritten.registers = c.registers;
    HeldPeer peer(handWritten);
    const size_t before = sink.Events().size();
    Start();
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(controller->Send(peer.Url(), "m" + std::to_string(i), i % 2));
    while (peer.Requests().empty()) platform::SleepMs(1);
    EXPECT_EQ(controller->QueuedJobs(), 8u) << "one registration running, eight sends waiting";
    peer.Release();
    ASSERT_TRUE(sink.WaitForSize(before + 9));
    controller.reset();
    const Events events = sink.Events();
    Events expected(8, c.sendEvent);
    expected.insert(expected.begin(), c.registerEvent);
    EXPECT_EQ(Events(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()), expected);
    EXPECT_EQ(peer.Requests().size(), c.requests);
    EXPECT_EQ(handWritten.Messages().size(), c.messages);
  }
}

TEST_F(CollectorTest, TriesAlternateBetweenTwoEndpointsAndAnEmptyOneFailsUnconnected) {
  config.connectRetry = 3;
  const std::string fault = Fault11();
  LoopbackSoapPeer first([&](const std::string&) { return fault; });
  LoopbackSoapPeer second([&](const std::string&) { return fault; });
  Start();
  controller->Send(first.Url() + " " + second.Url(), "abc");
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterFailed, kSendFailed}));
  EXPECT_EQ(first.Requests().size(), 2u);
  EXPECT_EQ(second.Requests().size(), 2u);
  EXPECT_EQ(clock.LongSleeps(), (std::vector<uint32_t>{2500, 2500, 2500})) << "a pause between tries, none after";

  controller->Send(first.Url() + "  " + second.Url(), "abc");
  EXPECT_EQ(WaitEvents(4), (Events{kRegisterFailed, kSendFailed, kRegisterFailed, kSendFailed}));
  ASSERT_NE(controller->FindClient(first.Url() + "  " + second.Url()), nullptr);
  EXPECT_EQ(controller->FindClient(first.Url() + "  " + second.Url())->Endpoints(),
            (Events{first.Url(), "", second.Url()}));
  EXPECT_EQ(clock.LongSleeps().size(), 6u) << "a try at the empty endpoint fails like any other";
  EXPECT_LE(first.Requests().size() + second.Requests().size(), 8u);
}

TEST_F(CollectorTest, ReadsEveryAnswerLayoutAndActsOnItsErrorCode) {
  // Each case: one message, then a second one for the same list; the events and messages that follow.
  struct Case {
    const char* name;
    std::deque<CollectorPeer::RegisterAnswer> registers;
    std::deque<CollectorPeer::SendAnswer> sends;
    Events events;
    Events messages;
  };
  const std::vector<Case> cases = {
      {"children reordered, no types",
       {{0, 7, Layout::Reordered11}},
       {{0, Layout::Reordered11}, {0, Layout::Reordered11}},
       {kRegisterOk, kSendOk, kSendOk},
       {Wrap(7, "a"), Wrap(8, "b")}},
      {"SOAP 1.2, an unknown child",
       {{0, 12, Layout::Soap12}},
       {{0, Layout::Soap12}, {0, Layout::Soap12}},
       {kRegisterOk, kSendOk, kSendOk},
       {Wrap(12, "a"), Wrap(13, "b")}},
      {"no seq_no reads 0", {{0, std::nullopt, Layout::Reordered11}}, {}, {kRegisterOk, kSendOk, kSendOk},
       {Wrap(0, "a"), Wrap(1, "b")}},
      {"registration code 7 tries again at once",
       {{7, 3}, {0, 30, Layout::Soap12}},
       {},
       {kRegisterOk, kSendOk, kSendOk},
       {Wrap(30, "a"), Wrap(31, "b")}},
      {"send codes 5 and 7 fail and keep the number",
       {{0, 40}},
       {{5, Layout::Soap12}, {7}},
       {kRegisterOk, kSendFailed, kSendFailed},
       {Wrap(40, "a"), Wrap(40, "b")}},
      {"send code 1 registers again",
       {{0, 50}, {0, 60, Layout::Reordered11}},
       {{1, Layout::Reordered11}},
       {kRegisterOk, kSendOk, kSendOk},
       {Wrap(50, "a"), Wrap(60, "a"), Wrap(61, "b")}},
      {"registration code 1 leaves the list unregistered",
       {{1, 70, Layout::Soap12}, {1, 70, Layout::Reordered11}},
       {},
       {kRegisterOk, kSendFailed, kRegisterOk, kSendFailed},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectorPeer handWritten;
    handWritten.registers = c.registers;
    handWritten.sends = c.sends;
    LoopbackSoapPeer peer([&](const std::string& request) { return handWritten.Serve(request); });
    const size_t before = sink.Events().size();
    Start();
    controller->Send(peer.Url(), "a");
    ASSERT_TRUE(sink.WaitForSize(before + 2));
    controller->Send(peer.Url(), "b");
    ASSERT_TRUE(sink.WaitForSize(before + c.events.size()));
    controller.reset();
    const Events events = sink.Events();
    EXPECT_EQ(Events(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()), c.events);
    EXPECT_EQ(handWritten.Messages(), c.messages);
  }
  EXPECT_TRUE(clock.LongSleeps().empty()) << "an answered registration never waits before the next try";
}

TEST_F(CollectorTest, AFaultAnswerIsAFailedCall) {
  service.registers = {{0, 5}};
  int calls = 0;
  LoopbackSoapPeer peer([&](const std::string& request) {
    ++calls;
    if (calls == 1) return service.Serve(request);
    return Fault11();
  });
  Start();
  controller->Send(peer.Url(), "abc");
  EXPECT_EQ(WaitEvents(2), (Events{kRegisterOk, kSendFailed}));
  EXPECT_EQ(calls, 2);
}

// Refusals for the bounds are answered to the sender, which tells its own windows; nothing goes to every window.
// Each bound is filled while the worker is held inside the first registration; a sender's burst of refusals keeps
// its number until its share and the queue have drained to half their bounds.
TEST_F(CollectorTest, BoundsRefuseAtOnceToTheSenderInNumberedBursts) {
  struct Case {
    const char* name;
    size_t messageBytes;
    bool fillClients;
  };
  const Case cases[] = {
      {"count and clients", 1, true},
      {"bytes", 1u << 20, false},
  };
  const std::string longList(JEX_JEXCollectorController::kMaxEndpointListBytes + 1, 'u');
  config.networkTimeout = 60000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t eventsBefore = sink.Events().size();
    HeldPeer peer(service);
    Start();
    EXPECT_FALSE(controller->Send(peer.Url(), "first"));
    while (peer.Requests().empty()) platform::SleepMs(1);

    const CollectorRefusal tooLong = controller->Send(longList, "m");
    EXPECT_EQ(tooLong.code, 223u);
    EXPECT_STREQ(tooLong.text, "Register Failed");
    EXPECT_TRUE(tooLong.first);
    if (c.fillClients) {
      for (size_t i = 1; i < JEX_JEXCollectorController::kSenderClients; ++i) {
        EXPECT_FALSE(controller->Send(peer.Url() + "?" + std::to_string(i), "m"));
      }
      const CollectorRefusal client = controller->Send(peer.Url() + "?new", "m");
      EXPECT_EQ(client.code, 223u);
      EXPECT_EQ(client.burst, tooLong.burst);
      EXPECT_FALSE(client.first);
    }
    const std::string message(c.messageBytes, 'm');
    size_t accepted = 0;
    CollectorRefusal full;
    while (!(full = controller->Send(peer.Url(), message)) && accepted < 2 * JEX_JEXCollectorController::kMaxJobs) {
      ++accepted;
    }
    EXPECT_EQ(full.code, 222u);
    EXPECT_STREQ(full.text, "Send Failed");
    EXPECT_EQ(full.burst, tooLong.burst);
    EXPECT_FALSE(full.first);
    if (c.messageBytes > 1) {
      EXPECT_LT(accepted, JEX_JEXCollectorController::kSenderBytes / c.messageBytes);
    } else {
      EXPECT_EQ(controller->SenderJobs(0), JEX_JEXCollectorController::kSenderJobs) << "the sender's share is full";
    }
    EXPECT_EQ(sink.Events().size(), eventsBefore);

    peer.Release();
    if (c.messageBytes > 1) {
      // Drained, the queue takes messages again, and the next refusal begins another burst.
      for (int i = 0; i < 20000 && controller->SenderJobs(0) > 0; ++i) platform::SleepMs(1);
      EXPECT_FALSE(controller->Send(peer.Url(), message));
      EXPECT_GT(controller->Send(longList, "m").burst, full.burst);
    }
    controller.reset();
  }
}

// One page's click to seventy lists takes its quarter of the clients and is refused the rest, alone; another page
// still gets a new list, and the pages of one process take half the clients at most: a third page of it gets its
// list from the biggest page of its process, and a page of another process from the biggest process, each giving
// up its newest busy client, whose jobs fail to that page alone. With every client busy and nobody holding more, a
// new list is refused; once they are idle, a new list takes the room of the biggest holder's least recently used
// client, never that of a sender holding fewer than the new list's sender, whose one registered client stays.
TEST_F(CollectorTest, ClientsAreSharedOutAndTheBiggestHolderGivesWayFirst) {
  config.networkTimeout = 60000;
  HeldPeer peer(service);
  Start();
  const auto list = [&](uint64_t sender, size_t i) {
    return peer.Url() + "?" + std::to_string(sender) + "-" + std::to_string(i);
  };
  // How many of the sender's lists get in; each refusal is the clients' (223).
  const auto sendTo = [&](uint64_t sender, size_t lists, uint64_t process = 0) {
    size_t taken = 0;
    for (size_t i = 0; i < lists; ++i) {
      const CollectorRefusal refusal =
          controller->Send(list(sender, i), "m", sender, process, {static_cast<uint32_t>(sender)});
      if (!refusal) ++taken;
      EXPECT_TRUE(!refusal || refusal.code == 223u) << refusal.code;
    }
    return taken;
  };
  constexpr size_t kClients = JEX_JEXCollectorController::kMaxClients;
  constexpr size_t kQuarter = JEX_JEXCollectorController::kSenderClients;
  EXPECT_EQ(sendTo(1, 70), kQuarter);
  EXPECT_EQ(sendTo(2, 1), 1u) << "another page's new list is served";
  EXPECT_EQ(sendTo(3, kQuarter, 100) + sendTo(4, kQuarter, 100), JEX_JEXCollectorController::kProcessClients);
  EXPECT_EQ(sink.Events().size(), 0u) << "refusals are the caller's to tell";
  EXPECT_EQ(sendTo(5, 1, 100), 1u) << "a third page of the process";
  EXPECT_EQ(controller->FindClient(list(4, kQuarter - 1)), nullptr) << "the newest client of its biggest page";
  EXPECT_EQ(sink.Events(), (Events{kRegisterFailed, kSendFailed}));
  EXPECT_EQ(sendTo(6, kQuarter), kQuarter) << "the last one from the biggest process";
  EXPECT_EQ(controller->FindClient(list(3, kQuarter - 1)), nullptr);
  EXPECT_EQ(controller->ClientCount(), kClients);
  for (const auto& [sender, process] : {std::pair<uint64_t, uint64_t>{3, 100}, {6, 0}}) {
    EXPECT_EQ(controller->Send(list(sender, 99), "m", sender, process).code, 223u) << "nobody holds more";
  }
  EXPECT_EQ(sink.Events(), (Events{kRegisterFailed, kSendFailed, kRegisterFailed, kSendFailed}));
  EXPECT_EQ(sink.Windows(), (std::vector<std::vector<uint32_t>>{{4}, {4}, {3}, {3}})) << "to the pages that gave up";

  peer.Release();
  ASSERT_EQ(WaitEvents(2 * kClients + 4).size(), 2 * kClients + 4);
  for (int i = 0; i < 20000 && (controller->QueuedJobs() > 0 || controller->BusyClients() > 0); ++i) {
    platform::SleepMs(1);
  }
  ASSERT_EQ(controller->BusyClients(), 0u);
  const Events events = sink.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), kRegisterOk), static_cast<std::ptrdiff_t>(kClients));

  // Pages 1 and 6 hold 16 clients, pages 3 and 4 15, pages 2 and 5 one.
  EXPECT_EQ(sendTo(7, 1), 1u);
  EXPECT_EQ(controller->FindClient(list(1, 0)), nullptr) << "the biggest holders' least recently used";
  EXPECT_EQ(sendTo(2, 2), 2u) << "its client kept, one more new list";
  EXPECT_NE(controller->FindClient(list(2, 0)), nullptr);
  EXPECT_EQ(controller->FindClient(list(6, 0)), nullptr);
  EXPECT_NE(controller->FindClient(list(7, 0)), nullptr) << "bigger holders gave way first";
  EXPECT_NE(controller->FindClient(list(5, 0)), nullptr);
  EXPECT_EQ(controller->ClientCount(), kClients);
  // A list whose client was forgotten registers again with its next message.
  EXPECT_EQ(sendTo(1, 1), 1u);
  ASSERT_TRUE(sink.WaitForSize(2 * kClients + 4 + 7));
  const Events after = sink.Events();
  EXPECT_EQ(std::count(after.begin(), after.end(), kRegisterOk), static_cast<std::ptrdiff_t>(kClients + 3));
}

// Sixty-four pages of one process (the first thirty-two take its half, the others, holding none, the room left in
// all) or sixty-four processes of one page each hold one client whose registration does not end; the workers try
// the first pages' registrations (three of one process, four of four), the others wait for a worker. A page holding none takes the one whose
// registration has been tried longest once it has been tried a network time-out, its jobs failing to that page
// alone; the page that lost it, asking again at once, takes the next that has, not the one just made, and the next
// loser is refused until a time-out later, when the oldest of all goes, still not the new ones, nor those that only
// waited for a worker. A page holding one takes none.
TEST_F(CollectorTest, APageHoldingNoneTakesTheRegistrationWaitingLongestOnceItHasWaitedATimeOut) {
  struct Case {
    const char* name;
    bool oneProcess;
  };
  const Case cases[] = {
      {"sixty-four pages of one process", true},
      {"sixty-four processes of one page", false},
  };
  constexpr size_t kClients = JEX_JEXCollectorController::kMaxClients;
  constexpr uint32_t kTimeOut = 60000;
  config.networkTimeout = kTimeOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t windowsBefore = sink.Windows().size();
    HeldPeer peer(service);
    Start();
    const auto list = [&](uint64_t sender, int n) {
      return peer.Url() + "?" + std::to_string(sender) + "-" + std::to_string(n);
    };
    const auto send = [&](uint64_t sender, int n) {
      return controller->Send(list(sender, n), "m", sender, c.oneProcess ? 100 : 100 + sender,
                              {static_cast<uint32_t>(sender)});
    };
    const uint32_t start = clock.tick.load();
    for (uint64_t sender = 1; sender <= kClients; ++sender) {
      ASSERT_FALSE(send(sender, 0)) << sender;
      // A process's pages are given at most kProcessWorkers of the workers at once.
      if (sender <= (c.oneProcess ? JEX_JEXCollectorController::kProcessWorkers : JEX_JEXCollectorController::kWorkers)) {
        // Its registration's try has begun before the clock moves on.
        for (int i = 0; i < 10000 && controller->TriedClients() < sender; ++i) platform::SleepMs(1);
        ASSERT_EQ(controller->TriedClients(), sender);
      }
      ++clock.tick;  // each page's registration a tick younger than the one before
    }
    ASSERT_EQ(controller->ClientCount(), kClients);
    constexpr uint64_t kAsker = kClients + 1;
    EXPECT_EQ(send(kAsker, 0).code, 223u) << "no registration has waited a time-out yet";
    // Once the workers have begun the tries of the registrations made for the pages that took one.
    const auto triedAgain = [&](size_t tried) {
      for (int i = 0; i < 10000 && controller->TriedClients() < tried; ++i) platform::SleepMs(1);
      ASSERT_EQ(controller->TriedClients(), tried);
    };
    const size_t tried = controller->TriedClients();
    clock.tick = start + 1 + kTimeOut;  // pages 1 and 2 have
    EXPECT_FALSE(send(kAsker, 0));
    EXPECT_EQ(controller->FindClient(list(1, 0)), nullptr);
    EXPECT_EQ(send(1, 1).code, 223u) << "the page that lost it takes none for a time-out";
    EXPECT_FALSE(send(kAsker + 1, 0)) << "another page";
    EXPECT_EQ(controller->FindClient(list(2, 0)), nullptr);
    EXPECT_EQ(send(kAsker + 2, 0).code, 223u) << "none left that has waited";
    EXPECT_EQ(send(3, 1).code, 223u) << "a page holding one";
    triedAgain(tried);
    clock.tick = start + 1 + 2 * kTimeOut - 1;
    EXPECT_EQ(send(kAsker + 3, 0).code, 223u) << "a page that began asking before it goes first";
    EXPECT_FALSE(send(kAsker + 2, 0));
    EXPECT_EQ(controller->FindClient(list(3, 0)), nullptr) << "the oldest of all";
    for (uint64_t sender : {kAsker, kAsker + 1, kAsker + 2}) {
      EXPECT_NE(controller->FindClient(list(sender, 0)), nullptr) << sender;
    }
    EXPECT_EQ(controller->ClientCount(), kClients);

    // A registration and a message of each page that lost its client, to it alone.
    ASSERT_TRUE(sink.WaitForSize(windowsBefore + 6));
    std::map<uint32_t, size_t> told;
    const std::vector<std::vector<uint32_t>> windows = sink.Windows();
    for (auto it = windows.begin() + static_cast<std::ptrdiff_t>(windowsBefore); it != windows.end(); ++it) {
      ASSERT_EQ(it->size(), 1u);
      ++told[it->front()];
    }
    EXPECT_EQ(told, (std::map<uint32_t, size_t>{{1, 2}, {2, 2}, {3, 2}}));

    // A time-out after their loss, pages 1 and 2 may take again, but after a page that never took nor lost one,
    // still asking: the registrations begun for the first takers have been tried a time-out by now.
    triedAgain(tried);
    clock.tick = start + 2 + 2 * kTimeOut;
    EXPECT_EQ(send(1, 1).code, 223u) << "page 4 asked before, and never took one";
    EXPECT_FALSE(send(kAsker + 3, 0));
    EXPECT_FALSE(send(1, 1));

    // However long they have waited, registrations no worker has tried yet are not taken: the last page's stays.
    clock.tick += 10 * kTimeOut;
    size_t taken = 0;
    for (uint64_t asker = 1000; asker < 1000 + kClients && !send(asker, 0); ++asker) ++taken;
    EXPECT_LT(taken, 16u);
    EXPECT_NE(controller->FindClient(list(kClients, 0)), nullptr) << "the last page's registration, never tried";
    peer.Release();
    controller.reset();
  }
}

// Pages of one browser send again every quarter of a network time-out, each to its own list at an endpoint that
// never answers (timed by the stepped clock: a call ends a time-out after it began); then another page of the
// browser sends to a list that answers, again each quarter time-out until it gets in. Seventy-two pages hold the 64
// clients, the eight others passing the clients tried a time-out among themselves as soon as they have been; thirty-two
// leave room, and the other page's registration and message wait for their turns among the pages whose every try
// holds a worker a time-out. Either way its message goes within about four time-outs of its first ask, once the
// pages ahead of it have been served, each once: with a short warm-up, the pages never served yet take the workers
// first, three a time-out. Each refusal is a client's (223), and only its own window hears of it.
TEST_F(CollectorTest, AnotherPageOfABrowserWhosePagesReSendToListsThatNeverAnswerIsSentInItsTurn) {
  struct Case {
    const char* name;
    size_t pages;
    size_t warmUp;  // the time-outs they send before the other page begins
    size_t bound;   // time-outs: the pages ahead of it / kProcessWorkers + 4
  };
  const Case cases[] = {
      {"seventy-two pages, eight of them holding none", 72, 30, 4},
      {"thirty-two pages, room left", 32, 12, 4},
      // Forty-eight of the pages have not had a worker yet when the other page begins.
      {"seventy-two pages, a short warm-up", 72, 8, 48 / JEX_JEXCollectorController::kProcessWorkers + 4},
  };
  constexpr uint32_t kTimeOut = 60000;
  constexpr uint64_t kProcess = 100;
  constexpr uint32_t kOther = 500;
  config.networkTimeout = kTimeOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tarpit = std::make_unique<SteppedTarpit>(clock);
    CollectorPeer good;
    LoopbackSoapPeer goodPeer([&](const std::string& request) { return good.Serve(request); });
    Start();
    // Every call the workers can make has begun (the process leaves a worker to others), before the clock moves.
    const auto settle = [&] {
      for (int i = 0; i < 20000 && tarpit->Waiting() != JEX_JEXCollectorController::kProcessWorkers; ++i) {
        platform::SleepMs(1);
      }
    };
    // The pages send again, and then (at most once a round) the other page.
    const auto round = [&](const std::function<void()>& other) {
      for (uint64_t page = 1; page <= c.pages; ++page) {
        controller->Send(tarpit->Url() + "?" + std::to_string(page), "m", page, kProcess, {static_cast<uint32_t>(page)});
      }
      other();
      settle();
      clock.tick += kTimeOut / 4;
      tarpit->Expire(kTimeOut);
      settle();
    };
    for (size_t i = 0; i < 4 * c.warmUp; ++i) round([] {});
    const size_t windowsBefore = sink.Windows().size();
    size_t asked = 0;
    bool in = false;
    size_t rounds = 0;
    for (; rounds < 8 * c.bound && good.Messages().empty(); ++rounds) {
      round([&] {
        if (in) return;
        const CollectorRefusal refusal = controller->Send(goodPeer.Url(), "hello", kOther, kProcess, {kOther});
        EXPECT_TRUE(!refusal || refusal.code == 223u) << refusal.code;
        in = !refusal;
        ++asked;
      });
    }
    std::printf("[ collector ] %s: the other page got in after %zu asks, its message sent after %zu quarter "
                "time-outs (%s), %zu tries made\n",
                c.name, asked, rounds, good.Messages().empty() ? "not sent" : "sent", tarpit->Accepted());
    EXPECT_TRUE(in);
    EXPECT_LE(rounds, 4 * c.bound);
    EXPECT_EQ(good.Messages(), (Events{Wrap(0, "hello")}));
    const std::vector<std::vector<uint32_t>> windows = sink.Windows();
    EXPECT_EQ(std::count(windows.begin() + static_cast<std::ptrdiff_t>(windowsBefore), windows.end(),
                         std::vector<uint32_t>{kOther}), 2)
        << "its registration and its message";
    tarpit.reset();  // the calls held end at once, and the tries after them fail unconnected
    controller.reset();
  }
}

// A page waiting for a client keeps its place however many pages ask after it: past the records kept, those of pages
// waiting are not forgotten (a page forgotten would wait again from the back, or count as new), and the page that
// began asking first takes the first registration that has been tried a time-out.
TEST_F(CollectorTest, APageWaitingKeepsItsPlacePastThePagesRecordsKept) {
  constexpr size_t kClients = JEX_JEXCollectorController::kMaxClients;
  constexpr uint32_t kTimeOut = 60000;
  constexpr uint64_t kProcess = 100;
  config.networkTimeout = kTimeOut;
  HeldPeer peer(service);
  Start();
  const auto send = [&](uint64_t sender) {
    return controller->Send(peer.Url() + "?" + std::to_string(sender), "m", sender, kProcess,
                            {static_cast<uint32_t>(sender)});
  };
  const uint32_t start = clock.tick.load();
  for (uint64_t sender = 1; sender <= kClients; ++sender) ASSERT_FALSE(send(sender)) << sender;
  for (int i = 0; i < 20000 && controller->TriedClients() == 0; ++i) platform::SleepMs(1);
  ASSERT_NE(controller->TriedClients(), 0u);
  clock.tick = start + kTimeOut / 2;
  constexpr uint64_t kWaiting = 5000;
  EXPECT_EQ(send(kWaiting).code, 223u) << "none has been tried a time-out yet";
  // More pages than the records kept ask after it, each still waiting.
  const size_t others = JEX_JEXCollectorController::kMaxPageRecords + 100;
  for (uint64_t sender = 10000; sender < 10000 + others; ++sender) EXPECT_EQ(send(sender).code, 223u) << sender;
  clock.tick = start + kTimeOut + 1;
  EXPECT_EQ(send(10000).code, 223u) << "a page that began asking after it";
  EXPECT_EQ(send(10000 + others - 1).code, 223u) << "a page that got no place";
  EXPECT_FALSE(send(kWaiting)) << "the page that began asking first";
  peer.Release();
  controller.reset();
}

// A sender's share is its own: the sender that filled it is refused, another still gets in, and its message goes
// as soon as the worker is free. Shares are filled by count and by bytes.
TEST_F(CollectorTest, ASenderPastItsShareIsRefusedAndAnotherStillGetsIn) {
  struct Case {
    const char* name;
    size_t messageBytes;
  };
  const Case cases[] = {
      {"count", 1},
      {"bytes", JEX_JEXCollectorController::kSenderBytes / 3},
  };
  config.networkTimeout = 60000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPeer held(service);
    auto other = ServicePeer();
    const size_t before = sink.Events().size();
    const size_t sent = service.Messages().size();
    Start();
    const std::string message(c.messageBytes, 'a');
    size_t accepted = 0;
    CollectorRefusal refused;
    while (!(refused = controller->Send(held.Url(), message, 1)) && accepted < JEX_JEXCollectorController::kMaxJobs) {
      ++accepted;
    }
    EXPECT_EQ(refused.code, 222u);
    EXPECT_TRUE(refused.first);
    EXPECT_FALSE(controller->Send(other->Url(), "b", 2)) << "the other sender's share is untouched";
    EXPECT_FALSE(controller->Send(other->Url(), "b", 2));
    // A free worker sends them while the first sender's call is held.
    for (int i = 0; i < 20000 && service.Messages().size() < sent + 2; ++i) platform::SleepMs(1);
    EXPECT_EQ(service.Messages().size(), sent + 2);
    if (c.messageBytes == 1) {
      EXPECT_EQ(accepted + 1, JEX_JEXCollectorController::kSenderJobs) << "its registration and its sends";
    } else {
      EXPECT_EQ(accepted, 2u);
    }
    held.Release();
    ASSERT_TRUE(sink.WaitForSize(before + 1 + accepted + 3));
    controller.reset();
    const Events events = sink.Events();
    EXPECT_EQ(std::count(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(), kSendOk),
              static_cast<std::ptrdiff_t>(accepted + 2));
  }
}

// Past the bound in all, a message that fits its sender's share pushes out the newest job of the sender holding
// the most, which ends as a failed send; the sender that holds the most is refused itself. Filled by bytes, the
// worker held inside the first registration.
TEST_F(CollectorTest, PastTheBoundInAllTheSenderHoldingTheMostGivesWayFirst) {
  config.networkTimeout = 60000;
  HeldPeer peer(service);
  Start();
  // Thirteen pieces overfill the bound in all with what the jobs hold beside their texts; three fit in a share.
  const size_t piece = JEX_JEXCollectorController::kMaxQueuedBytes / 13;
  const auto send = [&](uint64_t sender, char fill) {
    return controller->Send(peer.Url(), std::string(piece, fill), sender);
  };
  const auto count = [](const Events& messages, char fill) {
    return std::count_if(messages.begin(), messages.end(),
                         [fill](const std::string& m) { return m.find(std::string(100, fill)) != std::string::npos; });
  };
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(send(1, '1'));
  for (uint64_t sender = 2; sender <= 6; ++sender) {
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(send(sender, static_cast<char>('0' + sender)));
  }
  // Sender 1 held three pieces and the registration, senders 2 to 6 two pieces each: sender 6's second went past
  // the bound.
  EXPECT_EQ(controller->SenderJobs(1), 3u) << "sender 6's second piece pushed out sender 1's newest";
  EXPECT_EQ(controller->SenderJobs(6), 2u);
  EXPECT_EQ(sink.Events(), (Events{kSendFailed}));
  EXPECT_EQ(send(1, '1').code, 222u) << "sender 1 holds the most: nobody gives way to it";
  EXPECT_EQ(controller->SenderJobs(1), 3u);
  EXPECT_FALSE(send(7, '7')) << "a sender holding nothing gets in";
  EXPECT_EQ(controller->SenderJobs(1), 2u);
  for (uint64_t sender = 2; sender <= 6; ++sender) EXPECT_EQ(controller->SenderJobs(sender), 2u);
  EXPECT_EQ(sink.Events(), (Events{kSendFailed, kSendFailed}));

  // The twelve messages left, some 650 KB each, go one after another through the cipher and the service: a few
  // seconds here, and many times that on a loaded machine, so the wait is for them all, not for a usual time.
  peer.Release();
  ASSERT_TRUE(sink.WaitForSize(2 + 1 + 12, std::chrono::minutes(4)));
  controller.reset();
  const Events messages = service.Messages();
  ASSERT_EQ(messages.size(), 12u);
  EXPECT_EQ(count(messages, '1'), 1);
  for (char fill : {'2', '3', '4', '5', '6'}) EXPECT_EQ(count(messages, fill), 2) << fill;
  EXPECT_EQ(count(messages, '7'), 1);
}

// A sender's eight messages to an endpoint that holds every try to its time-out, or fails it at once, hold one
// worker one try at a time: another sender's message to its own service goes while the first one's registrations
// still try (real clock, so the pauses between tries are real). Sent to eight lists, the first sender's eight
// registrations take turns with the other sender's jobs. Eight senders, one message each to a list of its own,
// hold the workers for one try each at most before the other's message; eight pages of one process leave a worker
// to another process. Two pages of the other's process, or two processes of two pages each, whose sixteen lists
// each hold every client the other could get, give up one busy client to it, its jobs failing to its page alone;
// the one given up may be trying its registration, which ends at once. Thirty-two pages of its process, one list
// each, leave it the room in all; sixty-four processes of one page give up the registration that has waited longest
// once it has waited a time-out (shorter time-outs there: the other's jobs each wait for a try of every page or
// process ahead of them).
TEST_F(CollectorTest, AnotherSendersMessageGoesWhileOneSendersRegistrationRetries) {
  struct Case {
    const char* name;
    bool tarpit;  // accepts and never answers; else every try is answered with a fault
    size_t lists;
    size_t senders;         // the hostile messages' senders, each to a list of its own when more than one
    uint64_t process;       // theirs (0: each one its own), the first of `processes` numbered from it
    size_t triesBefore;     // how many tries at most go before the other's message
    size_t messages = 8;    // the hostile messages, each to the next list
    size_t processes = 1;
    uint64_t otherProcess = 0;  // the other sender's (0: its own)
    size_t givenUp = 0;         // the hostile jobs that end as failed for the client given up to it
    bool afterATimeOut = false;  // the other sends once the first's registrations have waited a network time-out
    uint32_t timeOutMs = 1000;   // the network time-out: a try at the endpoint that never answers
  };
  constexpr size_t kShared = JEX_JEXCollectorController::kProcessWorkers;
  constexpr size_t kWorkers = JEX_JEXCollectorController::kWorkers;
  constexpr size_t kQuarter = JEX_JEXCollectorController::kSenderClients;
  constexpr size_t kHalf = JEX_JEXCollectorController::kProcessClients;
  constexpr size_t kAll = JEX_JEXCollectorController::kMaxClients;
  constexpr uint32_t kOther = 500;  // the other sender, apart from the hostile ones
  const Case cases[] = {
      {"an endpoint that accepts and never answers", true, 1, 1, 0, 5},
      {"an endpoint that fails every try at once", false, 1, 1, 0, 5},
      {"eight lists, each at an endpoint that never answers", true, 8, 1, 0, 5},
      {"eight senders, each to a list at an endpoint that never answers", true, 8, 8, 0, 8},
      {"eight pages of one process, each to a list at an endpoint that never answers", true, 8, 8, 100, 2 * kShared},
      // Their last messages go to their first lists again: the most recently used client is the second page's
      // first, whose registration is trying.
      {"two pages of the other's process, sixteen lists each at an endpoint that never answers", true, 2 * kQuarter, 2,
       100, 2 * kShared, 2 * kQuarter + 2, 1, 100, 3},
      {"two processes of two pages, sixteen lists each at an endpoint that never answers", true, 4 * kQuarter, 4, 100,
       3 * kWorkers, 4 * kQuarter, 2, 0, 2},
      // Each page holds one client, its process's half: the other, holding none, gets one of the room left in all,
      // and its registration and its message each wait for a try of every page of its process ahead of it.
      {"thirty-two pages of the other's process, a list each at an endpoint that never answers", true, kHalf, kHalf,
       100, 2 * kHalf + 2 * kShared, kHalf, 1, 100, 0, false, 300},
      // Every client held, one a process: once it has waited a time-out, the registration that has waited longest
      // gives way to the other, whose jobs then wait for a try of every process ahead of them.
      {"sixty-four processes of a page, a list each at an endpoint that never answers", true, kAll, kAll, 100,
       2 * kAll + 3 * kWorkers, kAll, kAll, 0, 2, true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.networkTimeout = c.timeOutMs;
    Tarpit tarpit;
    const std::string fault = Fault11();
    LoopbackSoapPeer failing([&](const std::string&) { return fault; });
    CollectorPeer other;
    LoopbackSoapPeer otherPeer([&](const std::string& request) { return other.Serve(request); });
    const size_t before = sink.Events().size();
    const size_t windowsBefore = sink.Windows().size();
    controller = std::make_unique<JEX_JEXCollectorController>(nullptr, std::make_unique<JEX_Blowfish>(kKey, kIv));
    const std::string hostile = c.tarpit ? tarpit.Url() : failing.Url();
    const uint64_t sent = platform::MonotonicMilliseconds();
    for (size_t i = 0; i < c.messages; ++i) {
      const uint64_t sender = 1 + i % c.senders;
      const uint64_t process = c.process == 0 ? 0 : c.process + (sender - 1) % c.processes;
      EXPECT_FALSE(controller->Send(hostile + "?" + std::to_string(i % c.lists), std::string(1000, 'x'), sender,
                                    process, {static_cast<uint32_t>(sender)}));
    }
    while ((c.tarpit ? tarpit.Accepted() : failing.Requests().size()) == 0) platform::SleepMs(1);
    while (c.afterATimeOut && platform::MonotonicMilliseconds() < sent + config.networkTimeout + 200) {
      platform::SleepMs(10);
    }
    const uint64_t start = platform::MonotonicMilliseconds();
    EXPECT_FALSE(controller->Send(otherPeer.Url(), "hello", kOther, c.otherProcess, {kOther}));
    for (int i = 0; i < 30000 && other.Messages().empty(); ++i) platform::SleepMs(1);
    const uint64_t took = platform::MonotonicMilliseconds() - start;
    const size_t tries = c.tarpit ? tarpit.Accepted() : failing.Requests().size();
    std::printf("[ collector ] %s: the other sender's message arrived after %llu ms, %zu tries of the first's "
                "registrations made\n",
                c.name, static_cast<unsigned long long>(took), tries);
    ASSERT_EQ(other.Messages(), (Events{Wrap(0, "hello")}));
    EXPECT_LE(tries, c.triesBefore);
    // The other's outcomes, and those of the jobs given up to it.
    ASSERT_TRUE(sink.WaitForSize(before + 2 + c.givenUp));
    const Events events = sink.Events();
    EXPECT_EQ(std::count(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(), kRegisterFailed),
              static_cast<std::ptrdiff_t>(c.givenUp != 0));
    const std::vector<std::vector<uint32_t>> windows = sink.Windows();
    std::vector<std::vector<uint32_t>> hostileWindows;
    for (auto it = windows.begin() + static_cast<std::ptrdiff_t>(windowsBefore); it != windows.end(); ++it) {
      if (*it != std::vector<uint32_t>{kOther}) hostileWindows.push_back(*it);
    }
    ASSERT_EQ(hostileWindows.size(), c.givenUp);
    for (const std::vector<uint32_t>& told : hostileWindows) {
      EXPECT_EQ(told, hostileWindows.front()) << "one page's given-up registration and message, to it alone";
      ASSERT_EQ(told.size(), 1u);
      EXPECT_GE(told[0], 1u);
      EXPECT_LE(told[0], c.senders);
    }
    const auto held = [&] {
      size_t jobs = 0;
      for (uint64_t sender = 1; sender <= c.senders; ++sender) jobs += controller->SenderJobs(sender);
      return jobs;
    };
    // A given-up job that was running leaves its sender's share once its cut call has returned, just after its
    // events.
    const size_t waiting = c.messages + c.lists - c.givenUp;
    for (int i = 0; i < 5000 && held() > waiting; ++i) platform::SleepMs(1);
    EXPECT_EQ(held(), waiting) << "their registrations and their messages, waiting";
    controller.reset();
  }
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
