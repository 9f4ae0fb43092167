// Tests of the collector: the cipher and message wrapper, and the queue and clients against a collector service
// played by hand on loopback, seen through the status events they post.
#include <deque>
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
#include <gtest/gtest.h>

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
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      text += raw[i];
      continue;
    }
    const size_t semicolon = raw.find(';', i);
    const std::string entity = raw.substr(i + 1, semicolon - i - 1);
    if (entity[0] == '#') {
      text += static_cast<char>(entity[1] == 'x' ? std::stoi(entity.substr(2), nullptr, 16) : std::stoi(entity.substr(1)));
    } else {
      static const std::map<std::string, char> kNamed = {
          {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
      text += kNamed.at(entity);
    }
    i = semicolon;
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
  const std::string fault = Fault11();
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
// Each bound is filled while the worker is held inside the first registration; a burst of refusals keeps its
// number until the queue has drained to half its bounds.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t eventsBefore = sink.Events().size();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    LoopbackSoapPeer peer([&](const std::string& request) {
      gate.wait();
      return service.Serve(request);
    });
    Start();
    EXPECT_FALSE(controller->Send(peer.Url(), "first"));
    while (peer.Requests().empty()) platform::SleepMs(1);

    const CollectorRefusal tooLong = controller->Send(longList, "m");
    EXPECT_EQ(tooLong.code, 223u);
    EXPECT_STREQ(tooLong.text, "Register Failed");
    if (c.fillClients) {
      for (size_t i = 1; i < JEX_JEXCollectorController::kMaxClients; ++i) {
        EXPECT_FALSE(controller->Send(peer.Url() + "?" + std::to_string(i), "m"));
      }
      const CollectorRefusal client = controller->Send(peer.Url() + "?new", "m");
      EXPECT_EQ(client.code, 223u);
      EXPECT_EQ(client.burst, tooLong.burst);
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
    if (c.messageBytes > 1) {
      EXPECT_LT(accepted, JEX_JEXCollectorController::kMaxQueuedBytes / c.messageBytes);
    } else {
      EXPECT_GE(controller->QueuedJobs(), JEX_JEXCollectorController::kMaxJobs - 1);
      EXPECT_LE(controller->QueuedJobs(), JEX_JEXCollectorController::kMaxJobs);
    }
    EXPECT_EQ(sink.Events().size(), eventsBefore);

    release.set_value();
    if (c.messageBytes > 1) {
      // Drained, the queue takes messages again, and the next refusal begins another burst.
      for (int i = 0; i < 20000 && controller->QueuedJobs() > 0; ++i) platform::SleepMs(1);
      EXPECT_FALSE(controller->Send(peer.Url(), message));
      EXPECT_GT(controller->Send(longList, "m").burst, full.burst);
    }
    controller.reset();
  }
}

// One sender's messages to 64 endpoint lists take every client; once they are idle, another sender's list takes
// the room of the biggest holder's least recently used client, and a third sender's that of the biggest again, not
// of the one client the second holds. While every client is busy a new list is refused.
TEST_F(CollectorTest, IdleClientsGiveWayTheBiggestHoldersFirst) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  LoopbackSoapPeer peer([&](const std::string& request) {
    gate.wait();
    return service.Serve(request);
  });
  Start();
  const auto list = [&](size_t i) { return peer.Url() + "?" + std::to_string(i); };
  const auto waitIdle = [&] {
    for (int i = 0; i < 20000 && (controller->QueuedJobs() > 0 || controller->BusyClients() > 0); ++i) {
      platform::SleepMs(1);
    }
    ASSERT_EQ(controller->BusyClients(), 0u);
  };
  constexpr size_t kClients = JEX_JEXCollectorController::kMaxClients;
  for (size_t i = 0; i < kClients; ++i) EXPECT_FALSE(controller->Send(list(i), "m", 1));
  const std::string second = peer.Url() + "?second";
  EXPECT_EQ(controller->Send(second, "m", 2).code, 223u) << "every client is busy";
  release.set_value();
  ASSERT_EQ(WaitEvents(2 * kClients).size(), 2 * kClients);
  waitIdle();

  EXPECT_FALSE(controller->Send(second, "m", 2));
  EXPECT_EQ(controller->ClientCount(), kClients);
  EXPECT_EQ(controller->FindClient(list(0)), nullptr);
  EXPECT_NE(controller->FindClient(list(1)), nullptr);
  Events events = WaitEvents(2 * kClients + 2);
  EXPECT_EQ(Events(events.end() - 2, events.end()), (Events{kRegisterOk, kSendOk}));
  waitIdle();
  EXPECT_FALSE(controller->Send(peer.Url() + "?third", "m", 3));
  EXPECT_NE(controller->FindClient(second), nullptr);
  EXPECT_EQ(controller->FindClient(list(1)), nullptr);
  // A list whose client was forgotten registers again with its next message.
  waitIdle();
  EXPECT_FALSE(controller->Send(list(0), "m", 1));
  events = WaitEvents(2 * kClients + 6);
  EXPECT_EQ(Events(events.end() - 2, events.end()), (Events{kRegisterOk, kSendOk}));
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
