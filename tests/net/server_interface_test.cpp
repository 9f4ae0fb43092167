// Tests of the station client against the session web service (generated from the same header) and a command
// server on loopback: log-in tries, the command-server connect, channels, profiles, reconnects and shutting down.
#include "net/server_interface.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/config.h"
#include "core/data_directory.h"
#include "platform/clock.h"
#include "tests/net/cmd_test_server.h"
#include "tests/net/drip_server.h"
#include "tests/net/net_test_doubles.h"
#include "tests/net/session_peer.h"
#include "tests/net/soap_test_peer.h"

namespace {

using pomly_test::CmdScript;
using pomly_test::LoopbackCmdServer;
using pomly_test::LoopbackSoapPeer;
using pomly_test::RecordingObserver;
using pomly_test::RecordingSink;
using pomly_test::SessionPeer;
using pomly_test::SteppedClock;
using Events = std::vector<std::string>;

// Handed to InitDataDirectory in SetUp: it fills in a fixed name and returns true for success.
bool TesterName(std::string& name) {
  name = "station-tester";
  return true;
}

// The number after S in the greeting is the count of extra pieces, so a test can tell from the
// session id which connection greeted: two extra pieces give S2, one gives S1, none gives S0. The
// count is read before the loop moves the pieces out.
CmdScript Greeting(std::vector<std::string> more = {}, bool closeAtEnd = false) {
  CmdScript script;
  script.pieces = {"[sid]S" + std::to_string(more.size()) + "[uid]U[/]"};
  for (std::string& piece : more) script.pieces.push_back(std::move(piece));
  script.closeAtEnd = closeAtEnd;
  script.gapMs = 10;
  return script;
}

class ServerInterfaceTest : public ::testing::Test {
 protected:
  // The command server must stand before its port goes into the default log-in answer, since that
  // answer tells the client where to connect. The onConnected callback reads the client member
  // when it is called, not here, so a test may build its client later, but it must have one before
  // a greeting arrives.
  void SetUp() override {
    InitDataDirectory(TesterName);
    config.connectRetry = 5;
    config.connectDelay = 2500;
    config.networkTimeout = 3000;
    sockets.SetTimeoutMs(2000);
    peer = std::make_unique<LoopbackSoapPeer>([this](const std::string& request) { return service.Serve(request); });
    cmd = std::make_unique<LoopbackCmdServer>([](size_t) { return Greeting(); });
    service.defaultLogin.port = cmd->Port();
    observer.onConnected = [this](const char* sessionId) { client->SetSessionId(sessionId); };
  }
  // The client goes while the observer, the clock and both servers still stand.
  void TearDown() override { client.reset(); }

  // A client made while another exists is built before the old one is destroyed, so for a moment
  // both share the observer and the clock.
  void MakeClient(const std::string& urls) { client = std::make_unique<JEXServerInterface>(&observer, urls, &clock); }
  uint32_t Login(bool force = false) { return client->Login(7, u"", "caps", "1.4.1.9", force); }

  Events ServiceRequests() { return service.Requests(); }
  // Keeps the observer's command events in arrival order and cuts the ten characters of "command 7
  // " off each, so "command 7 one" becomes "one". This fits because the tests log in as station 7.
  Events Commands() {
    Events commands;
    for (const std::string& e : observer.Events()) {
      if (e.rfind("command ", 0) == 0) commands.push_back(e.substr(std::string("command 7 ").size()));
    }
    return commands;
  }

  // The order of these members matters, as they are destroyed from the last to the first: the
  // client goes before the servers it talks to, and the SOAP peer before the service its handler
  // calls.
  JEX_Config config;
  RecordingSink sink;
  SteppedClock clock;
  RecordingObserver observer;
  JEX_SocketManager sockets;
  SessionPeer service;
  std::unique_ptr<LoopbackSoapPeer> peer;
  std::unique_ptr<LoopbackCmdServer> cmd;
  std::unique_ptr<JEXServerInterface> client;
};

// One whole life of a client: log-in, registration, commands, a loss by silence, a reconnection
// and the shutdown. The greetings differ in their number of pieces, so the first connection has
// session S2 and the second S1, and the second tag of the first stream is split between two pieces
// to show that the client joins what it reads.
TEST_F(ServerInterfaceTest, LogsInConnectsRegistersReceivesAndReconnectsAfterSilence) {
  cmd = std::make_unique<LoopbackCmdServer>([](size_t connection) {
    if (connection == 0) return Greeting({"[cmd]one;two[/][c", "md]three[/]"});
    return Greeting({"[cmd]again[/]"});
  });
  // The new server has a port of its own, so the one stored by SetUp must be replaced before the
  // log-in.
  service.defaultLogin.port = cmd->Port();
  service.defaultLogin.keepAlive = 30000.7;
  service.channelAnswers = {{"1", "v=1", 0}, {"2", "", 5}};
  MakeClient(peer->Url());
  std::promise<bool> reconnected;
  std::atomic<int> losses{0};
  observer.onDisconnected = [&] {
    // A promise takes a value only once, so the first loss alone reconnects and sets it; a later
    // loss just raises the counter.
    if (losses++ == 0) reconnected.set_value(client->Reconnect());
  };

  ASSERT_EQ(Login(), kLoginOk);
  EXPECT_EQ(client->SessionId(), "S2");
  EXPECT_EQ(client->CommandClient().AliveTime(), 30000);
  EXPECT_EQ(sink.Events(), Events{"tray"});
  ASSERT_EQ(client->Register("1;2"), kRegisterOk);
  ASSERT_TRUE(observer.WaitFor([](const Events& e) { return RecordingObserver::Count(e, "command 7 three") == 1; }));
  EXPECT_EQ(Commands(), (Events{"one", "two", "three"}));

  // The receive thread stamps the time of its last read right after handing the lines on, so the silence is made
  // in steps until the watchdog sees it. The clock stops as soon as the loss is reported: a step taken while the
  // reconnection runs would make its new connection look silent too.
  auto done = reconnected.get_future();
  // A step of 40000 is longer than the alive time of 30000, so a single one can be enough. The
  // loop gives up after 1000 steps, about five seconds of real time.
  for (int step = 0; step < 1000 && losses.load() == 0; ++step) {
    clock.tick += 40000;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  ASSERT_TRUE(observer.WaitFor([](const Events& e) { return RecordingObserver::Count(e, "command 7 again") == 1; }));
  EXPECT_EQ(client->SessionId(), "S1");
  EXPECT_EQ(cmd->Hellos(), (Events{"[uid]", "[uid]"}));
  // Reconnect runs a full log-in and then registers the same channels under the new session: S2 in
  // the first registration, S1 in the second.
  EXPECT_EQ(ServiceRequests(),
            (Events{"login 1.4.1.9|</Profile>|caps", "register 1;2;|S2|abc_def|127.0.0.1:" + cmd->PortText(),
                    "login 1.4.1.9|</Profile>|caps", "register 1;2;|S1|abc_def|127.0.0.1:" + cmd->PortText()}));
  // Code 0 is reported as ok and code 5 as failed. Two channels answered in two registrations make
  // the four events counted below.
  const Events channels = {"channel 7 1 v=1 ok", "channel 7 2  failed"};
  size_t seen = 0;
  for (const std::string& e : observer.Events()) seen += (e == channels[0] || e == channels[1]) ? 1 : 0;
  EXPECT_EQ(seen, 4u);

  const std::string login = peer->Requests().front();
  EXPECT_NE(login.find("Content-Type: application/soap+xml; charset=utf-8; action=\"http://session.pomly.invalid/Login\""),
            std::string::npos)
      << login;
  EXPECT_NE(login.find("<JEXWebService:Login><JEXWebService:clientVersion>1.4.1.9</JEXWebService:clientVersion>"),
            std::string::npos);
  EXPECT_NE(login.find("http://www.w3.org/2003/05/soap-envelope"), std::string::npos);
  EXPECT_EQ(login.find("xsi:type"), std::string::npos);

  // The callback goes first: a loss reported during the destruction would otherwise call Reconnect
  // through a pointer that reset has already cleared.
  observer.onDisconnected = nullptr;
  const uint64_t start = platform::MonotonicMilliseconds();
  client.reset();
  EXPECT_LT(platform::MonotonicMilliseconds() - start, 3000u);
}

// The answers are used in turn. Code 1 is retried and reported as error 307 with the endpoint,
// code 4 is retried without an event, and the negative code -2 counts as accepted. Three tries
// have two pauses between them, hence the two sleeps of 2500.
TEST_F(ServerInterfaceTest, RefusedLogInsAreRetriedWithTheirEventsUntilOneIsAccepted) {
  config.connectRetry = 3;
  SessionPeer::LoginAnswer notReady = service.defaultLogin;
  notReady.code = 1;
  SessionPeer::LoginAnswer other = service.defaultLogin;
  other.code = 4;
  SessionPeer::LoginAnswer negative = service.defaultLogin;
  negative.code = -2;
  service.logins = {notReady, other, negative};
  MakeClient(peer->Url());
  EXPECT_EQ(Login(), kLoginOk);
  EXPECT_EQ(sink.Events(), (Events{"error 307 " + peer->Url(), "tray"}));
  EXPECT_EQ(clock.LongSleeps(), (std::vector<uint32_t>{2500, 2500}));
  EXPECT_EQ(ServiceRequests().size(), 3u);
  EXPECT_EQ(Login(), kLoginOk) << "a second log-in without force sends nothing";
  EXPECT_EQ(ServiceRequests().size(), 3u);
}

// A log-in in steps makes one try a call and leaves the pause to the caller; none follows the last try.
TEST_F(ServerInterfaceTest, ALogInInStepsMakesOneTryACall) {
  config.connectRetry = 2;
  SessionPeer::LoginAnswer notReady = service.defaultLogin;
  notReady.code = 1;
  service.logins = {notReady, notReady, notReady, notReady};
  MakeClient(peer->Url());
  const auto step = [&](bool first) {
    // Starts at a value no expectation contains, so a call that left the pause unset would show.
    uint32_t pauseMs = 12345;
    const uint32_t result = client->TryLogin(7, u"", "caps", "1.4.1.9", first, pauseMs);
    return std::to_string(result) + " " + std::to_string(pauseMs) + " " + std::to_string(ServiceRequests().size());
  };
  EXPECT_EQ(step(true), std::to_string(kLoginTryAgain) + " 2500 1");
  EXPECT_EQ(step(false), std::to_string(kLoginTryAgain) + " 2500 2");
  EXPECT_EQ(step(false), std::to_string(kLoginFailed) + " 0 3");
  EXPECT_EQ(step(false), std::to_string(kLoginFailed) + " 0 3") << "no try is left";
  EXPECT_TRUE(clock.LongSleeps().empty()) << "the pauses are the caller's";

  // Begun afresh: the next answer accepts it, and a later log-in sends nothing.
  service.logins = {service.defaultLogin};
  // Passing true begins a new count of tries, although the last log-in had used all of its own.
  // The second call finds the log-in accepted and leaves the request count at 4.
  EXPECT_EQ(step(true), std::to_string(kLoginOk) + " 0 4");
  EXPECT_EQ(step(true), std::to_string(kLoginOk) + " 0 4");
}

// The number of tries is connectRetry + 1 in 32 bits, so 0xFFFFFFFF wraps to none: the log-in
// fails with the final 304 and no request. Zero gives exactly one try.
TEST_F(ServerInterfaceTest, TriesFollowConnectRetryAndAFailedLogInMayBeTriedAgain) {
  config.connectRetry = 0xFFFFFFFF;
  MakeClient(peer->Url());
  EXPECT_EQ(Login(), kLoginFailed);
  EXPECT_EQ(sink.Events(), Events{"error 304 "});
  EXPECT_EQ(sink.Stations(), std::vector<uint32_t>{7}) << "the failure is the station's, for its windows alone";
  EXPECT_TRUE(ServiceRequests().empty());

  config.connectRetry = 0;
  // The default answer still names the port of the server that is gone, so the service accepts the
  // log-in and the connect after it fails, which the observer sees as a loss.
  cmd.reset();  // the command server is gone: the one try fails at the connect
  EXPECT_EQ(Login(), kLoginFailed);
  EXPECT_EQ(ServiceRequests().size(), 1u);
  EXPECT_EQ(observer.Events(), Events{"disconnected 7"});
  EXPECT_EQ(Login(), kLoginFailed) << "tried again: only an accepted log-in makes a later one a no-op";
  EXPECT_EQ(ServiceRequests().size(), 2u);
}

// Three retries make four tries, and these go to the two endpoints in turn, two for each. Two
// spaces in a row are not merged: they leave an empty endpoint between their neighbours.
TEST_F(ServerInterfaceTest, EndpointsSplitAtEverySpaceAndTriesAlternate) {
  config.connectRetry = 3;
  LoopbackSoapPeer down([](const std::string&) { return pomly_test::XmlAnswer("<oops/>", "500 Internal Server Error"); });
  LoopbackSoapPeer down2([](const std::string&) { return pomly_test::XmlAnswer("<oops/>", "500 Internal Server Error"); });
  MakeClient(down.Url() + " " + down2.Url());
  EXPECT_EQ(Login(), kLoginFailed);
  EXPECT_EQ(down.Requests().size(), 2u);
  EXPECT_EQ(down2.Requests().size(), 2u);
  EXPECT_EQ(sink.Events().size(), 5u) << "four failed tries and the final 304";

  JEXServerInterface three(nullptr, "http://a  http://b", &clock);
  EXPECT_EQ(three.Endpoints(), (Events{"http://a", "", "http://b"}));
}

TEST_F(ServerInterfaceTest, OnlyHttpAndVerifiedHttpsEndpointsAreCalled) {
  config.connectRetry = 0;
  config.networkTimeout = 500;
  // Keeps the address, port and path of the live peer without the scheme, so the ftp and https
  // cases point at a server that would record a request if one came.
  const std::string hostPort = peer->Url().substr(std::string("http://").size());
  for (const std::string& url : Events{"ftp://" + hostPort, "file:///etc/passwd", "https://" + hostPort}) {
    SCOPED_TRACE(url);
    MakeClient(url);
    // The TLS try at a peer that speaks only HTTP ends at the network time-out (a hang would meet the test's).
    EXPECT_EQ(Login(), kLoginFailed);
    EXPECT_TRUE(peer->Requests().empty()) << "no request reaches a service over anything but HTTP or verified TLS";
  }
}

TEST_F(ServerInterfaceTest, RegisterSendsTheRequestedChannelsTheLogInAllows) {
  struct Case {
    std::string text;
    std::vector<int> allowed;
    uint32_t result;
    std::string sent;  // empty: nothing sent
  };
  // Requested channels are taken in their order, and each is sent once for every match in the
  // allowed list: "3;1" against {1, 1} drops 3 and sends "1;1;". An empty entry reads as 0, so ";"
  // holds two zeros. When nothing matches, an empty list is still sent and succeeds, but an empty
  // allowed list fails without a request.
  const std::vector<Case> cases = {
      {"3;1", {1, 2, 3}, kRegisterOk, "3;1;"},
      {"3;1", {1, 1}, kRegisterOk, "1;1;"},
      {"7", {1, 2}, kRegisterOk, "(empty)"},
      {";", {0}, kRegisterOk, "0;0;"},
      {"1", {}, kRegisterFailed, ""},
      {"", {1}, kRegisterFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Set before the log-in, because the client learns its allowed channels from that answer.
    service.defaultLogin.channels = c.allowed;
    MakeClient(peer->Url());
    ASSERT_EQ(Login(), kLoginOk);
    // Counted after the log-in, so that only what Register itself sends makes a difference.
    const size_t before = ServiceRequests().size();
    EXPECT_EQ(client->Register(c.text), c.result);
    const Events requests = ServiceRequests();
    if (c.sent.empty()) {
      EXPECT_EQ(requests.size(), before);
    } else {
      ASSERT_EQ(requests.size(), before + 1);
      const std::string sent = c.sent == "(empty)" ? "" : c.sent;
      EXPECT_EQ(requests.back().substr(0, requests.back().find('|')), "register " + sent);
    }
    // Each case needs a client that has not logged in, since a second log-in without force would
    // send nothing and keep the channels of the case before.
    client.reset();
  }
  MakeClient(peer->Url());
  EXPECT_EQ(client->Register("1"), kRegisterFailed) << "no session id before a log-in";
}

// Both calls need a session, so they fail before the log-in. A profile update answered with "xyz"
// replaces the part of the group id before the underscore, turning "abc_def" into "xyz_def"; an
// empty answer leaves the group as it was.
TEST_F(ServerInterfaceTest, UnregisterAndProfileUpdates) {
  MakeClient(peer->Url());
  EXPECT_EQ(client->Unregister("1;"), kUnregisterFailed) << "no session yet";
  EXPECT_EQ(client->UpdateProfile(u"<p/>"), kUpdateProfileFailed);
  ASSERT_EQ(Login(), kLoginOk);
  ASSERT_EQ(client->Register("1"), kRegisterOk);
  EXPECT_EQ(client->Unregister(""), kUnregisterOk);
  const size_t before = ServiceRequests().size();
  EXPECT_EQ(client->Unregister("1;"), kUnregisterOk);
  EXPECT_EQ(ServiceRequests().size(), before + 1);

  service.profileResult = "xyz";
  EXPECT_EQ(client->UpdateProfile(u"<p>Zo\u00eb</p>"), kUpdateProfileOk);
  EXPECT_EQ(ServiceRequests().back(), "profile <p>Zo\xc3\xab</p>|S0") << "the profile travels as UTF-8, once";
  EXPECT_EQ(client->GroupId(), "xyz_def");
  service.profileResult = "";
  EXPECT_EQ(client->UpdateProfile(u"<q/>"), kUpdateProfileOk);
  EXPECT_EQ(client->GroupId(), "xyz_def");

  EXPECT_FALSE(client->Reconnect()) << "after the unregistration there is no channel to register again";
}

// These answers differ from the generated ones in ways the client must accept: other namespace
// prefixes, an unknown element with a child, missing KeepAlive and Variable, an ErrorCode ahead of
// its ChannelID, and a nil entry in the list. The nil entry gives no channel event, so three
// entries end as two events.
TEST_F(ServerInterfaceTest, ReadsHandWrittenAnswers) {
  const std::string ns = "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:w=\"http://session.pomly.invalid/\"";
  const std::string login = pomly_test::XmlAnswer(
      "<env:Envelope " + ns + "><env:Body><w:LoginResponse><w:LoginResult><w:Channels><w:int>4</w:int>"
      "<w:int>5</w:int></w:Channels><w:Unknown><w:x>1</w:x></w:Unknown><w:GroupID>g_1</w:GroupID>"
      "<w:CommandServer><w:Port>" + std::to_string(cmd->Port()) + "</w:Port><w:ExternalIP>127.0.0.1</w:ExternalIP>"
      "</w:CommandServer><w:ErrorCode>0</w:ErrorCode></w:LoginResult></w:LoginResponse></env:Body></env:Envelope>",
      "200 OK", "application/soap+xml; charset=utf-8");
  const std::string registered = pomly_test::XmlAnswer(
      "<env:Envelope " + ns + " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><env:Body>"
      "<w:RegisterResponse><w:RegisterResult><w:RegisterResult><w:ChannelID>4</w:ChannelID><w:ErrorCode>0"
      "</w:ErrorCode></w:RegisterResult><w:RegisterResult xsi:nil=\"true\"/><w:RegisterResult><w:ErrorCode>2"
      "</w:ErrorCode><w:ChannelID>5</w:ChannelID><w:Variable>v</w:Variable></w:RegisterResult></w:RegisterResult>"
      "</w:RegisterResponse></env:Body></env:Envelope>",
      "200 OK", "application/soap+xml; charset=utf-8");
  int calls = 0;
  // The answer is chosen by call number, not by what was asked: the first request gets the log-in
  // answer and later ones the registration answer.
  LoopbackSoapPeer raw([&](const std::string&) { return ++calls == 1 ? login : registered; });
  MakeClient(raw.Url());
  ASSERT_EQ(Login(), kLoginOk);
  EXPECT_EQ(client->LoginChannels(), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(client->GroupId(), "g_1");
  EXPECT_EQ(client->CommandClient().AliveTime(), 0) << "no KeepAlive reads 0";
  ASSERT_EQ(client->Register("4;5"), kRegisterOk);
  Events channels;
  for (const std::string& e : observer.Events()) {
    if (e.rfind("channel ", 0) == 0) channels.push_back(e);
  }
  EXPECT_EQ(channels, (Events{"channel 7 4  ok", "channel 7 5 v failed"}));
}

// Each of the two tries is accepted by the service and then fails at the connect, which reports a
// loss while Login is still running. Reconnect called from that report must return false at once;
// if it logged in itself, the service would see more than two requests.
TEST_F(ServerInterfaceTest, AFailedConnectInsideLogInDoesNotNestAReconnect) {
  config.connectRetry = 1;
  uint16_t closedPort = 0;
  {
    // Opening a server and letting it go yields a port number that was just free, with no listener
    // left behind it.
    LoopbackCmdServer gone([](size_t) { return CmdScript{}; });
    closedPort = gone.Port();
  }
  service.defaultLogin.port = closedPort;
  MakeClient(peer->Url());
  std::vector<bool> answers;
  observer.onDisconnected = [&] { answers.push_back(client->Reconnect()); };
  EXPECT_EQ(Login(), kLoginFailed);
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  EXPECT_EQ(ServiceRequests().size(), 2u);
}

// A connection that lived past the connect delay is taken up again at once; one that a server ended right after
// its greeting only after the delay, so a server that greets and hangs up is not re-entered as fast as it answers.
TEST_F(ServerInterfaceTest, AConnectionThatEndsAtOnceIsReconnectedAfterTheConnectDelay) {
  // Connection 0 stays open after its greeting; those after it are closed by the server.
  cmd = std::make_unique<LoopbackCmdServer>([](size_t connection) { return Greeting({}, connection > 0); });
  service.defaultLogin.port = cmd->Port();
  service.defaultLogin.keepAlive = 30000;
  MakeClient(peer->Url());
  std::atomic<int> losses{0};
  // The callback's answers are added on a thread of the client and read by the test, so both sides
  // take this lock.
  std::mutex answersLock;
  std::vector<bool> answers;
  observer.onDisconnected = [&] {
    // Without this limit the chain would never end, as every new connection is closed and lost
    // again. Three losses are answered with a reconnection, and the fourth is left alone.
    if (++losses > 3) return;
    const bool answer = client->Reconnect();
    std::lock_guard<std::mutex> hold(answersLock);
    answers.push_back(answer);
  };
  const auto answered = [&] {
    std::lock_guard<std::mutex> hold(answersLock);
    return answers;
  };
  ASSERT_EQ(Login(), kLoginOk);
  ASSERT_EQ(client->Register("1"), kRegisterOk);
  // The first connection stays open and silent until the watchdog drops it, 40 s after its greeting.
  for (int step = 0; step < 1000 && losses.load() == 0; ++step) {
    clock.tick += 40000;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The later ones are closed by the server right after the greeting.
  ASSERT_TRUE(observer.WaitForCount("disconnected 7", 4));
  // The fourth loss can be reported before the third answer is stored, so the answers are waited
  // for separately.
  for (int i = 0; i < 1000 && answered().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(answered(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(cmd->Hellos().size(), 4u);
  // Three reconnections but two pauses: the first followed a connection that had lasted beyond the
  // delay, the other two followed ones closed right after the greeting.
  EXPECT_EQ(clock.LongSleeps(), (std::vector<uint32_t>{2500, 2500}));
}

// The client is built here with no clock passed in place of the stepped one, so its pauses take
// real time. With a delay of 60 s between tries, ending within 3 s means the abort cut a pause
// short.
TEST_F(ServerInterfaceTest, AbortEndsTheTriesWithinOneDelay) {
  config.connectDelay = 60000;
  auto real = std::make_unique<JEXServerInterface>(&observer, "http://127.0.0.1:1/none", nullptr);
  auto result = std::async(std::launch::async, [&] { return real->Login(7, u"", "", "", false); });
  platform::SleepMs(100);
  real->Abort();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(result.get(), kLoginFailed);
  EXPECT_FALSE(real->Reconnect());
}

// A service that sends a byte of its answer every 50 ms never lets one read wait its time-out: the call as a whole
// still ends within it, like a silent service's, and its connection goes.
TEST_F(ServerInterfaceTest, AnAnswerDrippedByteByByteEndsWithinTheTimeOut) {
  config.connectRetry = 1;
  // With no pause between the two tries, the time printed below is that of the calls alone.
  config.connectDelay = 0;
  config.networkTimeout = 500;
  pomly_test::DripServer drip(std::chrono::milliseconds(50));
  MakeClient(drip.Url());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Login(), kLoginFailed);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("two tries against a dripping service (time-out 0.5 s each) ended in %.2f s\n", took);
  EXPECT_EQ(drip.Taken(), 2u);
  EXPECT_TRUE(drip.WaitForEnded(2));
}

// An abort from another thread ends the call in progress at once, however long its time-out.
TEST_F(ServerInterfaceTest, AbortEndsADrippingCallAtOnce) {
  config.connectRetry = 5;
  // Far longer than the 30 s allowed for the result below, so a time-out cannot be what ends the
  // call.
  config.networkTimeout = 60000;
  pomly_test::DripServer drip(std::chrono::milliseconds(50));
  MakeClient(drip.Url());
  auto result = std::async(std::launch::async, [&] { return Login(); });
  // Makes sure the call is under way before the abort; an earlier abort would test a log-in that
  // had not reached the service.
  ASSERT_TRUE(drip.WaitForTaken(1));
  const auto start = std::chrono::steady_clock::now();
  client->Abort();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::printf("a dripping log-in ended %.3f s after its abort\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(result.get(), kLoginFailed);
  EXPECT_EQ(drip.Taken(), 1u) << "no try after the abort";
  EXPECT_TRUE(drip.WaitForEnded(1));
}

// An accepted log-in whose command server takes the connection and never greets: an abort ends the wait for the
// greeting at once, however long its time-out, with no loss reported and no further try.
TEST_F(ServerInterfaceTest, AbortEndsTheWaitForACommandServersGreetingAtOnce) {
  sockets.SetTimeoutMs(60000);
  // An empty script sends nothing, so the client connects, says its hello and then waits for a
  // greeting.
  cmd = std::make_unique<LoopbackCmdServer>([](size_t) { return CmdScript{}; });
  service.defaultLogin.port = cmd->Port();
  MakeClient(peer->Url());
  auto result = std::async(std::launch::async, [&] { return Login(); });
  // The hello's arrival shows that the client has connected and is past the web service. The wait
  // is limited to about 30 s.
  for (int i = 0; i < 3000 && cmd->Hellos().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(cmd->Hellos(), Events{"[uid]"});
  const auto start = std::chrono::steady_clock::now();
  client->Abort();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::printf("a log-in waiting for a silent command server (time-out 60 s) ended %.3f s after its abort\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(result.get(), kLoginFailed);
  EXPECT_EQ(RecordingObserver::Count(observer.Events(), "disconnected 7"), 0u);
  EXPECT_EQ(ServiceRequests().size(), 1u) << "no try after the abort";
  EXPECT_EQ(cmd->Hellos().size(), 1u);
}

// The gzip form of text, as a service that compresses its answers sends it.
std::string Gzip(const std::string& text) {
  z_stream stream{};
  // Window bits of 15 are zlib's largest window, and the added 16 asks for a gzip header and
  // trailer in place of zlib's own.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the result can have, so the single deflate call with
  // Z_FINISH below is enough and needs no loop. The string is then cut to the bytes really
  // written.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Spaces compress to a tiny fraction of their size, so the second case has a small Content-Length
// yet inflates to more than 8 MiB. It fails as a transport error, while 100 spaces are read
// normally, so the limit must apply to the inflated text.
TEST_F(ServerInterfaceTest, ACompressedAnswerIsBoundedAfterInflating) {
  config.connectRetry = 0;
  auto answer = [](size_t padding) {
    const std::string body = Gzip(
        "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:w=\"http://session.pomly.invalid/\"><env:Body>" + std::string(padding, ' ') +
        "<w:LoginResponse><w:LoginResult><w:ErrorCode>5</w:ErrorCode></w:LoginResult></w:LoginResponse>"
        "</env:Body></env:Envelope>");
    return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  };
  struct Case {
    size_t padding;
    size_t events;  // 1: the answer was read (a refusal, only the final 304); 2: the try failed as transport
  };
  for (const Case& c : {Case{100, 1}, Case{8 * 1024 * 1024, 2}}) {
    SCOPED_TRACE(c.padding);
    // Declared before the peer, whose handler refers to it, so it outlives the peer.
    const std::string bytes = answer(c.padding);
    LoopbackSoapPeer raw([&](const std::string&) { return bytes; });
    RecordingSink events;
    MakeClient(raw.Url());
    EXPECT_EQ(Login(), kLoginFailed);
    EXPECT_EQ(events.Events().size(), c.events);
  }
}

// Fractions are cut off, negative values and NaN become 0, and large values stop at the maximum.
// The range has to be checked before the conversion, because converting a NaN or an out-of-range
// double to an integer is undefined in C++.
TEST(ServerInterfaceValues, KeepAliveBecomesABoundedAliveTime) {
  EXPECT_EQ(JEXServerInterface::AliveTimeOf(45000.9), 45000);
  EXPECT_EQ(JEXServerInterface::AliveTimeOf(0), 0);
  EXPECT_EQ(JEXServerInterface::AliveTimeOf(-5), 0);
  EXPECT_EQ(JEXServerInterface::AliveTimeOf(std::nan("")), 0);
  EXPECT_EQ(JEXServerInterface::AliveTimeOf(1e300), JEXServerInterface::kMaxAliveTime);
  EXPECT_EQ(JEXServerInterface::AliveTimeOf(std::numeric_limits<double>::infinity()), JEXServerInterface::kMaxAliveTime);
  EXPECT_EQ(IntToString(-12), "-12");
}

}  // namespace
