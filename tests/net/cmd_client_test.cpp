// Tests of the command-server client against a scripted server on loopback: greeting, frames and command lines,
// lost connections, the watchdog and shutting down.
#include "net/cmd_client.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "core/log_file.h"
#include "platform/file.h"
#include "tests/net/cmd_test_server.h"
#include "tests/net/net_test_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using pomly_test::CmdScript;
using pomly_test::LoopbackCmdServer;
using pomly_test::RecordingObserver;
using pomly_test::SteppedClock;
using Events = std::vector<std::string>;

bool TesterName(std::string& name) {
  name = "cmd-tester";
  return true;
}

// Leaves bulk null; a test that streams a large text sets it on the returned script. The gap
// counts from the second piece on, so it has no effect with a single piece.
CmdScript Script(std::vector<std::string> pieces, bool closeAtEnd = false, uint32_t gapMs = 0) {
  CmdScript script;
  script.pieces = std::move(pieces);
  script.closeAtEnd = closeAtEnd;
  script.gapMs = gapMs;
  return script;
}

class CmdClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDataDirectory(TesterName);
    sockets.SetTimeoutMs(1000);
    client.SetObserver(&observer);
    client.SetStationId(7);
  }

  bool Connect(const LoopbackCmdServer& server) { return client.Connect("127.0.0.1", server.PortText(), "7"); }

  // Commands reported so far, in order.
  Events Commands() const {
    // An event reads "command 7 first". rfind from position 0 tests the prefix alone, then ten
    // characters are cut, which leaves "first". The cut relies on the one-digit station number set
    // in SetUp.
    Events commands;
    for (const std::string& e : observer.Events()) {
      if (e.rfind("command ", 0) == 0) commands.push_back(e.substr(std::string("command 7 ").size()));
    }
    return commands;
  }

  JEX_SocketManager sockets;
  RecordingObserver observer;
  SteppedClock clock;
  // Declared last and so destroyed first, while the clock and the observer it points to still
  // exist.
  CmdClient client{&clock};
};

TEST_F(CmdClientTest, GreetingGivesSessionAndUserHoweverTheServerCutsIt) {
  // For a greeting that must be refused, session and user are left empty and not compared.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool connects;
    std::string session;
    std::string user;
  };
  // "[sid]S[uid]" takes 11 characters, so 245 more fill the 256 bytes exactly and leave no room
  // for an end marker.
  const std::string longUser(256 - 11, 'u');
  const std::vector<Case> cases = {
      {"plain", {"[sid]S1[uid]U1[/]"}, true, "S1", "U1"},
      {"text in front", {"hello[sid]S1[uid]U1[/]"}, true, "S1", "U1"},
      {"split marker", {"[sid]S1[ui", "d]U1[", "/]"}, true, "S1", "U1"},
      {"full 256 bytes without end", {"[sid]S[uid]" + longUser}, true, "S", longUser},
      {"no user marker", {"[sid]S1[/]"}, false, "", ""},
      {"no reply", {}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new observer for each case lets the whole event list be compared, without events of the
    // case before.
    RecordingObserver fresh;
    client.SetObserver(&fresh);
    // Only the case without pieces closes the connection after the hello; the others leave it open
    // and silent. The 20 ms pause makes it likely that the cut marker reaches the client in
    // separate reads.
    LoopbackCmdServer server([&](size_t) { return Script(c.pieces, c.pieces.empty(), 20); });
    EXPECT_EQ(Connect(server), c.connects);
    // The server notes the hello before it runs its script, so the entry is there by the time
    // Connect has seen the reply or the close.
    EXPECT_EQ(server.Hellos(), Events{"[uid]"});
    if (c.connects) {
      // The event names the user before the session, the reverse of their order in the greeting.
      EXPECT_EQ(fresh.Events(), Events{"connected 7 " + c.user + " " + c.session});
      EXPECT_TRUE(client.Running());
    } else {
      // A connection that opens but gives no usable greeting reports nothing, unlike a refused
      // one, which reports "disconnected".
      EXPECT_TRUE(fresh.Events().empty());
      EXPECT_FALSE(sockets.GetSocket(client.ConnectionId()).is_open());
    }
  }
}

TEST_F(CmdClientTest, RefusedConnectReportsTheStationAsDisconnected) {
  uint16_t closedPort = 0;
  {
    // This server lives just long enough to obtain a port number; at the end of the block it
    // stops, and nothing of this test listens there any more.
    LoopbackCmdServer server([](size_t) { return CmdScript{}; });
    closedPort = server.Port();
  }
  EXPECT_FALSE(client.Connect("127.0.0.1", std::to_string(closedPort), "7"));
  EXPECT_EQ(observer.Events(), Events{"disconnected 7"});
  EXPECT_FALSE(client.Running());
}

TEST_F(CmdClientTest, LinesArriveInOrderAcrossSplitFramesThenTheLossIsReported) {
  LoopbackCmdServer server([](size_t) {
    // The first piece is longer than a greeting may be, so that what follows comes through the receive thread's
    // reads however the pieces merge on a busy machine.
    return Script({"[sid]S[uid]U[/][cmd]first[/]" + std::string(300, 'p') + "[/]", "x[cmd]one;;two;[/][cm",
                   "d]three[/]", "[/]no command[/]", "[cmd]fo", "ur[/]"},
                  true, 15);
  });
  ASSERT_TRUE(Connect(server));
  EXPECT_TRUE(Commands().empty()) << "frames that came with the greeting wait for the registration";
  ASSERT_TRUE(client.StartThreads());
  // The loss comes after the last line, so once it is seen the command list is complete and can be
  // compared without a further wait.
  ASSERT_TRUE(observer.WaitForCount("disconnected 7", 1));
  // The run of p and "no command" are frames without a command marker and give nothing. "[cm" and
  // "d]three[/]" join into "three", "fo" and "ur" into "four", and the empty piece between "one"
  // and "two" is dropped.
  EXPECT_EQ(Commands(), (Events{"first", "one", "two", "three", "four"}));
  EXPECT_EQ(observer.Events().back(), "disconnected 7");
  const std::string log = pomly_test::ReadFileBytes("pomly_socket.log");
  EXPECT_NE(log.find("x[cmd]one;;two;[/][cm"), std::string::npos) << log;
  EXPECT_EQ(log.find("[sid]"), std::string::npos) << "the greeting is not socket text";
}

// A server that floods: every line still arrives, and the socket log starts again at its limit, keeping one
// previous file, so the disk holds at most twice the limit of it.
TEST_F(CmdClientTest, AFloodKeepsTheSocketLogWithinItsLimit) {
  const std::string frame = "[cmd]" + std::string(2000, 'x') + "[/]";
  constexpr size_t kFrames = 5000;  // about 10 MB
  // Shared, so that the handler and the script pass around a pointer and not 10 MB of text: 5000
  // frames of 2008 bytes.
  auto bulk = std::make_shared<std::string>();
  bulk->reserve(frame.size() * kFrames);
  for (size_t i = 0; i < kFrames; ++i) *bulk += frame;
  LoopbackCmdServer server([bulk](size_t) {
    CmdScript script = Script({"[sid]S[uid]U[/]"}, true);
    script.bulk = bulk;
    return script;
  });
  // Logs left by earlier tests must go first, or an old file could pass for one that this flood
  // rolled over.
  platform::DeleteFile("pomly_socket.log");
  platform::DeleteFile("pomly_socket.log.old");
  ASSERT_TRUE(Connect(server));
  ASSERT_TRUE(client.StartThreads());
  ASSERT_TRUE(observer.WaitForCount("disconnected 7", 1, std::chrono::seconds(120)));
  // Each frame holds one line without a separator, so lines and frames must match in number.
  EXPECT_EQ(Commands().size(), kFrames);
  const size_t current = pomly_test::ReadFileBytes("pomly_socket.log").size();
  const size_t previous = pomly_test::ReadFileBytes("pomly_socket.log.old").size();
  // Shows that the log did reach its limit; otherwise the two checks below would prove little.
  EXPECT_GT(previous, 0u);
  EXPECT_LE(current, static_cast<size_t>(kLogFileLimit));
  EXPECT_LE(previous, static_cast<size_t>(kLogFileLimit));
}

TEST_F(CmdClientTest, SilenceBeyondAliveTimeFiresTheWatchdog) {
  LoopbackCmdServer server([](size_t) { return Script({"[sid]S[uid]U[/]"}); });
  client.SetAliveTime(30000);
  ASSERT_TRUE(Connect(server));
  ASSERT_TRUE(client.StartThreads());
  // The watchdog allows 10000 ms beyond the alive time: at 39999 ms of silence the connection
  // stays, at 40000 it is dropped. The 100 ms of real waiting gives its thread a chance to act
  // wrongly.
  clock.tick += 39999;
  EXPECT_FALSE(observer.WaitForCount("disconnected 7", 1, std::chrono::milliseconds(100)));
  clock.tick += 1;
  ASSERT_TRUE(observer.WaitForCount("disconnected 7", 1));
  EXPECT_FALSE(client.Running());
}

TEST_F(CmdClientTest, AliveTimeZeroKeepsASilentConnectionAndShutDownReportsNothing) {
  LoopbackCmdServer server([](size_t) { return Script({"[sid]S[uid]U[/]"}); });
  client.SetAliveTime(0);
  ASSERT_TRUE(Connect(server));
  ASSERT_TRUE(client.StartThreads());
  // With an alive time of 0 the watchdog is off, so even a jump of 2147483647 ms must not end the
  // connection.
  clock.tick += 0x7fffffff;
  EXPECT_FALSE(observer.WaitForCount("disconnected 7", 1, std::chrono::milliseconds(100)));
  const auto start = std::chrono::steady_clock::now();
  // The server is silent and keeps the connection open, so Stop cannot count on incoming data to
  // end the receive thread. A stop asked for by the caller is not reported as a loss.
  client.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(client.Registered());
  EXPECT_EQ(RecordingObserver::Count(observer.Events(), "disconnected 7"), 0u);
}

TEST_F(CmdClientTest, HugeAliveTimeNeverWrapsIntoAnEarlyDrop) {
  LoopbackCmdServer server([](size_t) { return Script({"[sid]S[uid]U[/]"}); });
  // With the 10000 ms margin added this is exactly 0x7fffffff. A deadline formed by adding that to
  // a positive tick in signed 32 bits would turn negative, and 20000 ms of silence would look
  // overdue.
  client.SetAliveTime(0x7fffffff - 10000);
  ASSERT_TRUE(Connect(server));
  ASSERT_TRUE(client.StartThreads());
  clock.tick += 20000;
  EXPECT_FALSE(observer.WaitForCount("disconnected 7", 1, std::chrono::milliseconds(100)));
}

TEST(CmdClientFrames, CutsFramesIntoLines) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Events lines;
  };
  const std::vector<Case> cases = {
      {"two lines, empty piece, trailing separator", {"[cmd]a;;b;[/]"}, {"a", "b"}},
      {"two frames in one read", {"[cmd]a[/][cmd]b[/]"}, {"a", "b"}},
      {"frame without command marker", {"junk[/][cmd]b[/]"}, {"b"}},
      {"text before the marker is ignored", {"x;y[cmd]a[/]"}, {"a"}},
      {"frame split over two reads", {"[cmd]a;b", "c[/]"}, {"a", "bc"}},
      {"end marker split over reads", {"[cmd]a[", "/]"}, {"a"}},
      {"second marker is payload", {"[cmd]a[cmd]b[/]"}, {"a[cmd]b"}},
      {"no end yet", {"[cmd]a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingObserver observer;
    // Unfinished text is carried from one DispatchFrames call to the next, so each case needs its
    // own client.
    CmdClient client;
    client.SetObserver(&observer);
    for (const std::string& read : c.reads) client.DispatchFrames(read);
    Events lines;
    // No station number is set here, so the event has two spaces after "command", and nine
    // characters are cut.
    for (const std::string& e : observer.Events()) lines.push_back(e.substr(std::string("command  ").size()));
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(CmdClientFrames, DropsTextBeyondTheBoundWithoutAFrameEnd) {
  RecordingObserver observer;
  CmdClient client;
  client.SetObserver(&observer);
  // Nine characters more than the bound and no end marker: the pending text is dropped. The "[/]"
  // of the next call then closes a frame without a command, and "kept" is the first line reported.
  client.DispatchFrames("[cmd]lost" + std::string(CmdClient::kMaxPendingText, 'x'));
  client.DispatchFrames("[/][cmd]kept[/]");
  EXPECT_EQ(observer.Events(), Events{"command  kept"});
}

TEST(CmdClientFrames, GreetingMarkersInAnyOrderNeverReadOutOfBounds) {
  // The old values show that a missing part is overwritten with an empty string and not left as it
  // was.
  std::string session = "old";
  std::string user = "old";
  EXPECT_TRUE(ParseGreeting("[uid]U[sid]S[/]", session, user));
  EXPECT_EQ(session, "");
  // The user runs from its marker to the end marker, so a session marker behind it counts as part
  // of the name.
  EXPECT_EQ(user, "U[sid]S");
  EXPECT_TRUE(ParseGreeting("[sid][uid]", session, user));
  EXPECT_EQ(session, "");
  EXPECT_EQ(user, "");
  EXPECT_FALSE(ParseGreeting("[sid]S[/]", session, user));
}

TEST(CmdClientFrames, SplitTokensKeepsOnlyNonEmptyPieces) {
  std::vector<std::string> list{"before"};
  // Each character of the second argument separates by itself, as "b c" shows, and the pieces are
  // appended to what the list already holds.
  CmdClient::SplitTokens(";a;;b c;", "; ", list);
  EXPECT_EQ(list, (Events{"before", "a", "b", "c"}));
}

}  // namespace
