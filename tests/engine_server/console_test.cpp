// The developer console: words over its socket, the command switches, one peer, close, DEVMODE and the replay.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/logger.h"
#include "platform/clock.h"
#include "platform/com/unix_socket.h"
#include "platform/console_socket.h"
#include "platform/file.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace server_test;
namespace sock = platform::com_socket;

constexpr const char* kGreeting = "Pomly v1.4.1.9\n";

// A peer of the console: connects, reads what the console writes, types words.
class Peer {
 public:
  Peer() { connected = sock::Connect(platform::ConsoleSocketPath(), m_fd) == sock::ConnectResult::Connected; }
  ~Peer() { Close(); }
  void Type(const std::string& text) { sock::SendAll(m_fd, reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  // Reads until `wanted` is in what was read or the console ends the connection (at most waitMs).
  std::string ReadUntil(const std::string& wanted, int waitMs = 5000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (m_read.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < limit) {
      uint8_t buffer[256];
      bool woke = false;
      if ((sock::PollSocket(m_fd, false, -1, 100, woke) & (sock::kReadable | sock::kHangUp)) == 0) continue;
      const int64_t got = sock::ReceiveNow(m_fd, buffer, sizeof(buffer));
      if (got <= 0) {
        ended = true;
        break;
      }
      m_read.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
    }
    return m_read;
  }
  void Close() {
    if (m_fd >= 0) sock::Close(m_fd);
    m_fd = -1;
  }

  bool connected = false;
  bool ended = false;

 private:
  int m_fd = -1;
  std::string m_read;
};

std::vector<uint32_t> Pipes(const std::vector<Ran>& ran) {
  std::vector<uint32_t> pipes;
  for (const Ran& r : ran) pipes.push_back(r.record.pipe);
  return pipes;
}

class ConsoleTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Register();
    m_config = JEX_Config::Instance();
    ASSERT_NE(m_config, nullptr);
    m_config->consoleCmd = true;
    m_config->devMode = false;
  }
  void TearDown() override {
    if (m_config != nullptr) m_config->devMode = false;
    ServerTest::TearDown();
  }

  JEX_Config* m_config = nullptr;
};

TEST(ConsoleWordSplitterTest, CutsWordsAtWhiteSpaceAndLength) {
  struct Case {
    std::vector<std::string> feeds;
    bool ended;
    std::vector<std::string> words;
  };
  const std::string longWord(1030, 'x');
  const Case cases[] = {
      {{"a  b\tc\r\n"}, false, {"a", "b", "c"}},
      {{"wa", "it|1 n"}, false, {"wait|1"}},  // "n" is still being typed
      {{"wa", "it|1 n"}, true, {"wait|1", "n"}},
      {{longWord + " "}, false, {std::string(511, 'x'), std::string(511, 'x'), std::string(8, 'x')}},
      {{"   \n\n"}, true, {}},
  };
  for (const Case& c : cases) {
    platform::ConsoleWordSplitter splitter(511);
    for (const std::string& feed : c.feeds) splitter.Feed(feed);
    if (c.ended) splitter.EndOfInput();
    std::vector<std::string> words;
    for (std::string word; splitter.Next(word);) words.push_back(word);
    EXPECT_EQ(words, c.words) << c.feeds[0];
  }
  // Once an ended input is drained, a new input's unfinished word waits again.
  platform::ConsoleWordSplitter splitter(511);
  splitter.Feed("a");
  splitter.EndOfInput();
  std::string word;
  ASSERT_TRUE(splitter.Next(word));
  EXPECT_FALSE(splitter.Next(word));
  splitter.Feed("b");
  EXPECT_FALSE(splitter.Next(word));
}

TEST_F(ConsoleTest, TypedWordsRunWithTheCommandSwitchAndAreDroppedWithout) {
  ASSERT_EQ(m_server->SetConsoleActive(1), platform::S_OK);
  EXPECT_TRUE(platform::FileExists(platform::ConsoleSocketPath()));

  m_config->consoleCmd = false;
  {
    Peer first;
    ASSERT_TRUE(first.connected);
    EXPECT_EQ(first.ReadUntil(kGreeting), kGreeting);
    first.Type("wait|5 ");
  }
  // The console takes the next peer only after the first one's words: its greeting is the sign they were read.
  Peer second;
  ASSERT_TRUE(second.connected);
  EXPECT_EQ(second.ReadUntil(kGreeting), kGreeting);
  m_config->consoleCmd = true;
  // One peer at a time: a third waits for its turn.
  Peer third;
  ASSERT_TRUE(third.connected);
  EXPECT_EQ(third.ReadUntil(kGreeting, 300), "");

  second.Type("wait|6 wa");
  second.Type("it|7\n");
  EXPECT_EQ(Pipes(m_ran.WaitFor(2)), (std::vector<uint32_t>{6, 7}));

  // Console lines reach the peer.
  JEX_Logger::Instance()->SetConsoleEnabled(true);
  JEX_Logger::Instance()->Log("ConsoleTest", 1, "hello console");
  EXPECT_NE(second.ReadUntil("hello console").find("hello console"), std::string::npos);

  // What a peer typed just before it went still runs; then the waiting peer gets its turn.
  second.Type("wait|8");
  second.Close();
  EXPECT_EQ(third.ReadUntil(kGreeting), kGreeting);
  EXPECT_EQ(Pipes(m_ran.WaitFor(3)), (std::vector<uint32_t>{6, 7, 8}));
}

TEST_F(ConsoleTest, CloseWakesTheReaderCutsThePeerAndRestoresTheConsole) {
  platform::ConsoleSink* before = &platform::Console();
  ASSERT_EQ(m_server->SetConsoleActive(1), platform::S_OK);
  platform::ConsoleSink* open = &platform::Console();
  EXPECT_NE(open, before);
  // A second open changes nothing.
  ASSERT_EQ(m_server->SetConsoleActive(1), platform::S_OK);
  EXPECT_EQ(&platform::Console(), open);

  Peer peer;
  ASSERT_TRUE(peer.connected);
  peer.ReadUntil(kGreeting);
  ASSERT_EQ(m_server->SetConsoleActive(0), platform::S_OK);  // the input thread waits for a word: woken, joined
  EXPECT_FALSE(m_server->Console()->IsOpen());
  peer.ReadUntil("never written");
  EXPECT_TRUE(peer.ended);
  EXPECT_FALSE(platform::FileExists(platform::ConsoleSocketPath()));
  EXPECT_EQ(&platform::Console(), before);

  // It opens again afterwards.
  ASSERT_EQ(m_server->SetConsoleActive(1), platform::S_OK);
  Peer again;
  EXPECT_EQ(again.ReadUntil(kGreeting), kGreeting);
}

TEST_F(ConsoleTest, DeveloperModeKeepsTheConsoleOpen) {
  ASSERT_EQ(m_server->SetConsoleActive(1), platform::S_OK);
  m_config->devMode = true;
  ASSERT_EQ(m_server->SetConsoleActive(0), platform::S_OK);
  EXPECT_TRUE(m_server->Console()->IsOpen());
  EXPECT_TRUE(platform::FileExists(platform::ConsoleSocketPath()));
  // The final clean-up closes it all the same.
}

TEST_F(ConsoleTest, ReplayRunsStepsOneIntervalApartAndStopsAfterTheRepeatCount) {
  pomly_test::TempDir folder;
  const std::string file = folder.Path() + "/commands.txt";
  const std::string text = "wait|1\n\\wait|9\n-\nwait|2 wait|3\n";
  ASSERT_TRUE(pomly_test::WriteFileBytes(file, text));

  // The first step runs at once, not an interval (here ten minutes) after the word; the close ends the pause.
  const std::string slow = folder.Path() + "/slow.txt";
  ASSERT_TRUE(pomly_test::WriteFileBytes(slow, "wait|7\n-\nwait|8\n"));
  ASSERT_EQ(m_server->SetConsoleActive(1), platform::S_OK);
  {
    Peer peer;
    peer.ReadUntil(kGreeting);
    peer.Type("run|600000|" + slow + "|2 ");
    EXPECT_EQ(Pipes(m_ran.WaitFor(1)), std::vector<uint32_t>{7});
    ASSERT_EQ(m_server->SetConsoleActive(0), platform::S_OK);
    EXPECT_EQ(m_ran.Now().size(), 1u);
  }

  ASSERT_EQ(m_server->SetConsoleActive(1), platform::S_OK);
  Peer peer;
  peer.ReadUntil(kGreeting);
  peer.Type("run|300|" + file + "|2 ");
  std::vector<Ran> ran = m_ran.WaitFor(2);
  const auto first = std::chrono::steady_clock::now();
  ran = m_ran.WaitFor(4);
  const auto last = std::chrono::steady_clock::now();
  ASSERT_GE(ran.size(), 1u);
  // The "\" line is skipped and "-" ends the first step; the second step runs one interval later.
  EXPECT_EQ(Pipes(std::vector<Ran>(ran.begin() + 1, ran.end())), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_GE(last - first, std::chrono::milliseconds(250));
  // Two steps ran: the replay ends and runs nothing more.
  for (int i = 0; i < 200 && m_server->Console()->ReplayUnderWay(); ++i) platform::SleepMs(10);
  EXPECT_FALSE(m_server->Console()->ReplayUnderWay());
  platform::SleepMs(400);
  EXPECT_EQ(m_ran.Now().size(), 4u);

  // A replay that loops without end (no count, an empty file) is joined by the close.
  peer.Type("run|0|" + folder.Path() + "/missing.txt|0 ");
  for (int i = 0; i < 200 && !m_server->Console()->ReplayUnderWay(); ++i) platform::SleepMs(10);
  EXPECT_TRUE(m_server->Console()->ReplayUnderWay());
  ASSERT_EQ(m_server->SetConsoleActive(0), platform::S_OK);
  EXPECT_FALSE(m_server->Console()->ReplayUnderWay());
}

TEST_F(ConsoleTest, ACommandFileLargerThanTheBoundIsNotReplayed) {
  pomly_test::TempDir folder;
  std::string big;
  while (big.size() <= (1u << 20)) big += "wait|5 ";
  ASSERT_TRUE(pomly_test::WriteFileBytes(folder.Path() + "/big.txt", big));
  ASSERT_TRUE(pomly_test::WriteFileBytes(folder.Path() + "/small.txt", "wait|6\n"));

  ASSERT_EQ(m_server->SetConsoleActive(1), platform::S_OK);
  Peer peer;
  peer.ReadUntil(kGreeting);
  peer.Type("run|0|" + folder.Path() + "/big.txt|1 ");
  for (int i = 0; i < 200 && !m_server->Console()->ReplayUnderWay(); ++i) platform::SleepMs(10);
  for (int i = 0; i < 200 && m_server->Console()->ReplayUnderWay(); ++i) platform::SleepMs(10);
  ASSERT_FALSE(m_server->Console()->ReplayUnderWay());
  // The big file added nothing: the small one's command is the first that runs.
  peer.Type("run|0|" + folder.Path() + "/small.txt|1 ");
  std::vector<Ran> ran = m_ran.WaitFor(1);
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.front().record.pipe, 6u);
  ASSERT_EQ(m_server->SetConsoleActive(0), platform::S_OK);
}

}  // namespace
