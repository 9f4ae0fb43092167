// Engine events: mailbox texts, direct and queued posts, one outstanding message per window, and the mends.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error_event_sink.h"

#include "core/data_directory.h"
#include "core/log_codes.h"
#include "interfaces/engine_messages.h"
#include "net/collector_controller.h"
#include "scene/kept_variables.h"
#include "scene/scene_instance.h"
#include "engine/stations.h"
#include "tests/engine/engine_test_env.h"
#include "tests/support/temp_dir.h"

namespace engine_test {
namespace {

// A name and a number, "v3". Built by appending: GCC 12 takes a literal prepended to a string's temporary for an
// overlapping copy (a false -Wrestrict) once inlined.
std::string Numbered(const char* prefix, int number) {
  std::string name = prefix;
  name += std::to_string(number);
  return name;
}

class EventsTest : public EngineTest {
 protected:
  // Client windows 10 and 20, each with viewport 0 bound to a channel of station 5.
  void TwoWindows(uint32_t channelOf10, uint32_t channelOf20) {
    Window(10, 640, 360, 1);
    Window(20, 640, 360, 1);
    Bind(10, 0, 5, channelOf10);
    Bind(20, 0, 5, channelOf20);
    Commit();
  }
  // Waits (at most five seconds) until `count` messages were posted; answers the posts.
  std::vector<Post> WaitForPosts(size_t count) {
    for (int i = 0; i < 5000 && m_windows.Posts().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_windows.Posts();
  }
  // Waits (at most five seconds) until `done` holds; answers whether it does.
  bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }
  // Waits until the event thread has made a few whole passes since the call, so that a message that may go has
  // gone (one goes a pass).
  void Settle() {
    const uint64_t start = m_clock.sleeps.load();
    for (int i = 0; i < 5000 && m_clock.sleeps.load() < start + 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(m_clock.sleeps.load(), start + 4) << "the event thread runs";
  }
  // Moves the event thread's clock on.
  void Advance(uint64_t milliseconds) { m_clock.seconds = m_clock.seconds + milliseconds / 1000.0; }
  // What a client does on a message with text: pull the row's front, then acknowledge. The client is the one
  // posted to last unless named.
  std::string Pull(uint32_t row, uint32_t client = 0) {
    if (client == 0) client = m_windows.Posts().back().window;
    std::string text = m_engine->TakeMailboxFront(row, {client});
    m_engine->UnlockCallbackEvent(client);
    return text;
  }
  // The windows posted to, in order.
  std::vector<uint32_t> PostedWindows() {
    std::vector<uint32_t> windows;
    for (const Post& post : m_windows.Posts()) windows.push_back(post.window);
    return windows;
  }
  size_t DropLines(uint32_t client) {
    const std::string log = pomly_test::ReadFileBytes(DataDirectory() + "pomly_log.log");
    const std::string line = "Client window " + std::to_string(client) + " left the text of an event unread";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }
};

TEST_F(EventsTest, VariableChangeGoesToEveryWindowShowingTheChannelOneAtATime) {
  Window(10, 640, 360, 2);
  Window(20, 640, 360, 1);
  Bind(10, 0, 5, 2);
  Bind(10, 1, 5, 2);  // a second viewport of the same window adds no message
  Bind(20, 0, 5, 2);
  Commit();
  m_engine->SetVariable(5, 2, "score", "3");
  EXPECT_EQ(m_engine->FindInstanceByStationAndChannel(5, 2)->variables["score"], "3");

  std::vector<Post> posts = WaitForPosts(1);
  Settle();
  posts = m_windows.Posts();
  ASSERT_EQ(posts.size(), 1u) << "the second waits until the first's text is pulled";
  EXPECT_EQ(posts[0], (Post{10, WM_ENGINE_VARCHANGE, 0, 0}));
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE), "5|2|score|3");
  posts = WaitForPosts(2);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1], (Post{20, WM_ENGINE_VARCHANGE, 0, 0}));
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE), "5|2|score|3");
}

// Megabyte values under new names fill a channel's bytes; past them a new value is refused (and not posted), while
// replacing a value by one of the same size still goes.
TEST_F(EventsTest, AChannelsVariablesAreBoundedByBytes) {
  Window(10, 640, 360, 1);
  Bind(10, 0, 5, 2);
  Commit();
  const std::string mebibyte(1u << 20, 'x');
  for (int i = 0; i < 10; ++i) m_engine->SetVariable(5, 2, Numbered("v", i), mebibyte);
  const size_t queued = m_engine->QueuedMessageCount() + m_windows.Posts().size();
  const ChannelRecord* channel = m_engine->FindInstanceByStationAndChannel(5, 2);
  EXPECT_EQ(channel->variables.size(), kChannelVariableBytes / (mebibyte.size() + 2));
  EXPECT_EQ(queued, channel->variables.size()) << "a refused set posts nothing";
  m_engine->SetVariable(5, 2, "v0", std::string(mebibyte.size(), 'y'));
  EXPECT_EQ(channel->variables.at("v0")[0], 'y');
  EXPECT_LE(KeptVariables().BytesHeldBy(KeptVariablesHolder(channel)), kChannelVariableBytes);
}

TEST_F(EventsTest, AllChannelsVariablesAreBoundedTogetherTheBiggestRefusedFirst) {
  // Each channel 100 bytes, the engine 200, a floor of 20 bytes per page; a channel of each of three pages.
  const ScopedKeptVariables kept({8, 100, 64, 200, 4, 20});
  for (uint32_t channel = 1; channel <= 3; ++channel) {
    Window(10 * channel, 640, 360, 1)->page = 6 + channel;
    Bind(10 * channel, 0, 5, channel);
  }
  Commit();
  const std::string value(48, 'x');  // 50 bytes with its name
  for (const char* name : {"a1", "a2", "a3"}) m_engine->SetVariable(5, 1, name, value);
  for (const char* name : {"b1", "b2"}) m_engine->SetVariable(5, 2, name, value);
  const ChannelRecord* first = m_engine->FindInstanceByStationAndChannel(5, 1);
  const ChannelRecord* second = m_engine->FindInstanceByStationAndChannel(5, 2);
  const ChannelRecord* third = m_engine->FindInstanceByStationAndChannel(5, 3);
  EXPECT_EQ(first->variables.size(), 2u) << "its own share";
  EXPECT_EQ(second->variables.size(), 2u);
  EXPECT_EQ(KeptVariables().TotalBytes(), 200u);
  // The engine holds its bound: a channel that holds little still gets its set, a big holder is refused, a value
  // that shrinks is never refused.
  m_engine->SetVariable(5, 3, "c", "small");
  EXPECT_EQ(third->variables.count("c"), 1u);
  EXPECT_TRUE(m_engine->VariableRefused(5, 2, "b3", 1));
  m_engine->SetVariable(5, 2, "b3", "1");
  EXPECT_EQ(second->variables.count("b3"), 0u);
  m_engine->SetVariable(5, 2, "b1", "short");
  EXPECT_EQ(second->variables.at("b1"), "short");
  EXPECT_FALSE(m_engine->VariableRefused(5, 2, "b3", 1)) << "room again";
  // A channel that goes gives its variables back.
  Bind(10, 0, 0, 0);
  Commit();
  EXPECT_EQ(KeptVariables().TotalBytes(), 57u + 6u);
}

// A set is charged to the page that sets it, not to the page whose window made the channel: a page that showed the
// channel first and filled its share there, and then the engine's bound, cannot get another page's set refused; the
// biggest page is the one refused. When it goes, what it set stays readable within one page's share.
TEST_F(EventsTest, AChannelsVariablesCountForThePageThatSetsThem) {
  // Each page 100 bytes on a channel, the engine 200, a floor of 20 bytes a page.
  const ScopedKeptVariables kept({8, 100, 64, 200, 4, 20});
  constexpr uint64_t kMaker = 7, kOther = 8;
  Window(10, 640, 360, 2)->page = kMaker;
  Bind(10, 0, 5, 1);
  Bind(10, 1, 5, 2);
  Commit();
  Window(20, 640, 360, 1)->page = kOther;
  Bind(20, 0, 5, 1);
  Commit();
  const ChannelRecord* shared = m_engine->FindInstanceByStationAndChannel(5, 1);
  ASSERT_EQ(shared->page, kMaker);
  const std::string value(48, 'x');  // 50 bytes with its name
  // The maker fills its share on the shared channel, and the engine's bound with its other channel.
  for (const char* name : {"a1", "a2", "a3"}) m_engine->SetVariable(5, 1, name, value, kMaker);
  EXPECT_EQ(shared->variables.count("a3"), 0u) << "the maker's share";
  for (const char* name : {"b1", "b2"}) m_engine->SetVariable(5, 2, name, value, kMaker);
  EXPECT_EQ(KeptVariables().TotalBytes(), 200u);
  // The other page holds nothing: within its floor it is served, the maker (the biggest, past its part) is refused.
  EXPECT_FALSE(m_engine->VariableRefused(5, 1, "mine", 1, kOther));
  m_engine->SetVariable(5, 1, "mine", "1", kOther);
  EXPECT_EQ(shared->variables.count("mine"), 1u);
  EXPECT_TRUE(m_engine->VariableRefused(5, 2, "b3", 1, kMaker));
  EXPECT_FALSE(m_engine->VariableRefused(5, 1, "mine2", 1, kOther));
  m_engine->SetVariable(5, 1, "mine2", "2", kOther);
  EXPECT_EQ(shared->variables.count("mine2"), 1u);
  // The other page's set of the maker's variable makes it the other page's.
  m_engine->SetVariable(5, 1, "a1", "3", kOther);
  EXPECT_EQ(KeptVariables().HeldByPage(kOther), 3u);
  EXPECT_EQ(KeptVariables().HeldByPage(kMaker), 3u);
  // The maker goes: its three stay, charged to the pages gone, which keep one page's share (100 bytes): the oldest
  // goes. The other page's sets there are served as before.
  EXPECT_EQ(m_engine->VariablesPageGone(kMaker), 1u);
  EXPECT_EQ(KeptVariables().HeldByPage(kMaker), 0u);
  EXPECT_EQ(KeptVariables().HeldByPage(kGoneVariablePages), 2u);
  EXPECT_LE(KeptVariables().BytesHeldByPage(kGoneVariablePages), 100u);
  EXPECT_EQ(shared->variables.size() + m_engine->FindInstanceByStationAndChannel(5, 2)->variables.size(), 5u);
  EXPECT_EQ(shared->variables.at("a1"), "3");
  m_engine->SetVariable(5, 1, "mine3", "4", kOther);
  EXPECT_EQ(shared->variables.count("mine3"), 1u);
  // The channels go: everything is given back.
  Bind(10, 0, 0, 0);
  Bind(10, 1, 0, 0);
  Bind(20, 0, 0, 0);
  Commit();
  EXPECT_EQ(KeptVariables().TotalBytes(), 0u);
  EXPECT_EQ(KeptVariables().Total(), 0u);
}

// A page shows 64 channels and sets small variables on each until the engine holds its bound: its channels count as
// one page, so another page's channel is still served up to half the bound, not held to a floor.
TEST_F(EventsTest, APageOfManyChannelsCannotHoldAnotherPagesVariablesToTheFloor) {
  // 512 names in all, a floor of 16 a page.
  const ScopedKeptVariables kept({512, 65536, 512, 65536, 16, 1024});
  Window(10, 640, 360, 64)->page = 7;
  for (uint32_t viewport = 0; viewport < 64; ++viewport) Bind(10, viewport, 5, viewport + 1);
  Window(20, 640, 360, 1)->page = 8;
  Bind(20, 0, 6, 1);
  Commit();
  for (uint32_t channel = 1; channel <= 64; ++channel) {
    for (int i = 0; i < 9; ++i) m_engine->SetVariable(5, channel, Numbered("v", i), "1");
  }
  EXPECT_EQ(KeptVariables().Total(), 512u) << "the first page is refused past the bound";
  for (int i = 0; i < 300; ++i) m_engine->SetVariable(6, 1, Numbered("n", i), "1");
  EXPECT_EQ(m_engine->FindInstanceByStationAndChannel(6, 1)->variables.size(), 256u) << "half the bound";
  EXPECT_TRUE(m_engine->VariableRefused(5, 1, "v0", 2)) << "the first page is past its part";
  EXPECT_FALSE(m_engine->VariableRefused(5, 1, "v0", 1)) << "a value of the same size";
}

// One process opens pages one after another, each with a channel and a scene of its own whose script sets variables
// too, each page setting until refused: the process's pages together never hold more than the bound (it is judged
// first, as one), where pages each judged alone held a fair part each, several times the bound in all. A page of
// another process still sets its values past the bound (up to its channel's share here, within half the bound).
TEST_F(EventsTest, PagesOfOneProcessOpenedOneAfterAnotherCannotPassTheVariableBound) {
  // 256 names and 8 KiB in all, a floor of 4 names a page.
  const ScopedKeptVariables kept({64, 4096, 256, 8192, 4, 64});
  constexpr int32_t kBrowser = 4242;
  constexpr int32_t kOtherProcess = 5353;
  constexpr uint32_t kPages = 40;
  std::vector<std::shared_ptr<JEX_SceneInstance>> scenes;
  for (uint32_t i = 1; i <= kPages; ++i) {
    const uint64_t page = 100 + i;
    KeptVariablesPageProcess(page, kBrowser);
    Window(10 * i, 64, 64, 1)->page = page;
    Bind(10 * i, 0, 5, i);
    Commit();
    for (int n = 0; n < 80; ++n) m_engine->SetVariable(5, i, Numbered("v", n), "1", page);
    auto scene = std::make_shared<JEX_SceneInstance>(i, 1, nullptr);
    scene->SetVariablesPage(page);
    for (int n = 0; n < 80 && scene->SetVariable(Numbered("s", n), "1");) ++n;
    scenes.push_back(std::move(scene));
    ASSERT_LE(KeptVariables().Total(), 256u) << "page " << i;
  }
  std::printf("figure: %u pages of one process opened one after another keep %zu names (%zu bytes); the bound is "
              "256 names\n", kPages, KeptVariables().Total(), KeptVariables().TotalBytes());
  EXPECT_EQ(KeptVariables().HeldByProcess(kBrowser), KeptVariables().Total());
  EXPECT_TRUE(m_engine->VariableRefused(5, kPages, "another", 1, 100 + kPages));

  constexpr uint64_t kOtherPage = 999;
  KeptVariablesPageProcess(kOtherPage, kOtherProcess);
  Window(1000, 64, 64, 1)->page = kOtherPage;
  Bind(1000, 0, 6, 1);
  Commit();
  EXPECT_FALSE(m_engine->VariableRefused(6, 1, "mine", 5, kOtherPage));
  m_engine->SetVariable(6, 1, "mine", "value", kOtherPage);
  const ChannelRecord* other = m_engine->FindInstanceByStationAndChannel(6, 1);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->variables.count("mine"), 1u);
  for (int n = 0; n < 200; ++n) m_engine->SetVariable(6, 1, Numbered("n", n), "1", kOtherPage);
  EXPECT_EQ(other->variables.size(), 64u) << "the channel's share, within half the bound";
  EXPECT_EQ(KeptVariables().HeldByProcess(kOtherProcess), 64u);
  scenes.clear();
  for (uint32_t i = 1; i <= kPages; ++i) m_engine->VariablesPageGone(100 + i);
  m_engine->VariablesPageGone(kOtherPage);
}

// Scenes that each fill what they are given take the variables in all past twice the bound; a channel holding 17
// small names, past its floor but below its fair part, still gets its 18th, and the biggest holders are refused.
TEST_F(EventsTest, PastTwiceTheVariableBoundAChannelBelowItsFairPartIsServed) {
  // Each holder 8 KiB, the engine 4,096 names and 32 KiB, a floor of 16 names and 256 bytes.
  const ScopedKeptVariables kept({256, 8192, 4096, 32768, 16, 256});
  Window(10, 640, 360, 1);
  Bind(10, 0, 5, 1);
  Commit();
  std::vector<std::shared_ptr<JEX_SceneInstance>> scenes;
  const std::string kibibyte(1022, 'x');
  for (uint32_t id = 1; id <= 40; ++id) {
    auto scene = std::make_shared<JEX_SceneInstance>(id, 1, nullptr);
    int names = 0;
    while (scene->SetVariable(Numbered("v", names), kibibyte)) ++names;
    scenes.push_back(std::move(scene));
  }
  const size_t held = KeptVariables().TotalBytes();
  printf("40 scenes hold %zu bytes, %.2f times the bound\n", held, held / 32768.0);
  EXPECT_GT(held, 2u * 32768u);
  for (int i = 1; i <= 17; ++i) m_engine->SetVariable(5, 1, Numbered("n", i), "1");
  const ChannelRecord* channel = m_engine->FindInstanceByStationAndChannel(5, 1);
  EXPECT_EQ(channel->variables.size(), 17u);
  EXPECT_FALSE(m_engine->VariableRefused(5, 1, "n18", 1));
  m_engine->SetVariable(5, 1, "n18", "1");
  EXPECT_EQ(channel->variables.count("n18"), 1u);
  EXPECT_FALSE(scenes.front()->SetVariable("more", "1")) << "the first scene is past its fair part";
  scenes.clear();
  EXPECT_EQ(KeptVariables().TotalBytes(), 18u * 4u - 9u) << "n1..n9 are 3 bytes";
}

TEST_F(EventsTest, EventsForChannelsWithoutRecordStoreAndPostNothing) {
  Window(10, 640, 360, 1);
  Bind(10, 0, 5, 2);
  Commit();
  m_engine->SetVariable(5, 3, "a", "b");
  m_engine->PostServerCommand(6, 2, "cmd");
  m_engine->PostPublish(5, 9, 0, "u", "p");
  // Nothing was queued, so nothing can go later.
  EXPECT_TRUE(m_windows.Posts().empty());
  EXPECT_EQ(m_engine->QueuedMessageCount(), 0u);
}

TEST_F(EventsTest, QueuedTextsAndTheirRows) {
  Window(10, 640, 360, 8);
  Bind(10, 0, 5, 2);
  Commit();
  {
    platform::RecursiveLock hold(m_engine->GetWindowLock());
    JEX_Viewport* viewport = m_engine->FindViewport(10, 7);
    viewport->videoSources[3] = "live.dav";
  }
  struct Case {
    const char* name;
    std::function<void()> post;
    uint32_t message;
    uint32_t row;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"server command", [this] { m_engine->PostServerCommand(5, 2, "go|now"); }, WM_ENGINE_SERVERCOMMAND,
       MAILBOX_SERVERCOMMAND, "5|2|go|now"},
      {"publish", [this] { m_engine->PostPublish(5, 2, 1, "http://h/x", "p"); }, WM_ENGINE_PUBLISH, MAILBOX_PUBLISH,
       "5|2|1|http://h/x|p"},
      {"user script (any window)", [this] { m_engine->PostUserScript(10, "OnDone", "7"); }, WM_ENGINE_USERSCRIPT,
       MAILBOX_USERSCRIPT, "OnDone|7"},
      {"decoder metadata keeps its data's bars", [this] { m_engine->PostDecoderMetadataForClip("live.dav", "a|b"); },
       WM_ENGINE_DECODERMETADATA, MAILBOX_DECODERMETADATA, "7|#@3|#@live.dav|#@a|b"},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.post();
    const std::vector<Post> posts = WaitForPosts(++expected);
    ASSERT_EQ(posts.size(), expected);
    EXPECT_EQ(posts.back(), (Post{10, c.message, 0, 0}));
    EXPECT_EQ(Pull(c.row), c.text);
  }
  // Decoder metadata without data, or for an unknown item, posts nothing.
  m_engine->PostDecoderMetadata(1, nullptr);
  m_engine->PostDecoderMetadata(1, "x");
  Settle();
  EXPECT_EQ(m_windows.Posts().size(), expected);
}

TEST_F(EventsTest, MouseMessagesCarryTheWindowsPositionAndKeys) {
  JEX_RenderWindow* window = Window(10);
  window->mouseX = -3;
  window->mouseY = 40;
  window->keyState = 1;
  m_engine->PostMouseMessage(10, WM_ENGINE_LBUTTONDOWN);
  std::vector<Post> posts = WaitForPosts(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0], (Post{10, WM_ENGINE_LBUTTONDOWN, 1, MakeMouseLParam(-3, 40)}));
  m_engine->UnlockCallbackEvent(10);
  // Without a render window the position is 0, 0.
  m_engine->PostMouseMessage(77, WM_ENGINE_MOUSEMOVE);
  posts = WaitForPosts(2);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1], (Post{77, WM_ENGINE_MOUSEMOVE, 0, 0}));
}

// The event thread starts on the first post; eight first posts at once must start it once, and every one goes.
TEST_F(EventsTest, FirstPostsOfManyThreadsAtOnceStartOneEventThread) {
  constexpr uint32_t kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    m_engine.reset();
    m_windows.Clear();
    m_engine = std::make_unique<JEX_Engine>(SmallEngineOptions(&m_clock, &m_windows, &m_render, m_media));
    m_engine->StartGraphics();
    std::latch start(kThreads);
    std::vector<std::thread> posters;
    for (uint32_t i = 0; i < kThreads; ++i) {
      posters.emplace_back([this, &start, i] {
        start.arrive_and_wait();
        m_engine->PostMouseMessage(100 + i, WM_ENGINE_MOUSEMOVE);
      });
    }
    for (std::thread& poster : posters) poster.join();
    // Each window waits only for its own acknowledgement, so all eight go.
    std::vector<uint32_t> windows;
    for (const Post& post : WaitForPosts(kThreads)) windows.push_back(post.window);
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(windows, (std::vector<uint32_t>{100, 101, 102, 103, 104, 105, 106, 107})) << "round " << round;
  }
}

TEST_F(EventsTest, ErrorsAndStatusGoDirectlyToEveryWindow) {
  Window(10);
  Window(20);
  Window(30);
  m_engine->PostErrorEvent(WM_ENGINE_ERROR, 215, "detail");
  EXPECT_EQ(m_windows.Posts(), (std::vector<Post>{{10, WM_ENGINE_ERROR, 0, 0},
                                                  {20, WM_ENGINE_ERROR, 0, 0},
                                                  {30, WM_ENGINE_ERROR, 0, 0}}));
  ASSERT_EQ(m_engine->MailboxSize(MAILBOX_ERROR), 3u);
  EXPECT_EQ(m_engine->GetMailboxFront(MAILBOX_ERROR), "215|" + LogCodeText(215) + "|detail");
  for (int i = 0; i < 3; ++i) m_engine->PopMailbox(MAILBOX_ERROR);

  m_windows.Clear();
  m_engine->PostStatusEvent(300, "connected");
  EXPECT_EQ(m_windows.Posts().size(), 3u);
  EXPECT_EQ(m_engine->GetMailboxFront(MAILBOX_ERROR), "300|connected");
  // Errors of the loading chain arrive through the installed sink.
  for (int i = 0; i < 3; ++i) m_engine->PopMailbox(MAILBOX_ERROR);
  PostSinkErrorEvent(102, "x");
  EXPECT_EQ(m_engine->GetMailboxFront(MAILBOX_ERROR), "102|" + LogCodeText(102) + "|x");

  m_windows.Clear();
  m_engine->PostToAllWindows(WM_ENGINE_CONNECTED, 5);
  EXPECT_EQ(m_windows.Posts().size(), 3u);
  EXPECT_EQ(m_windows.Posts()[2], (Post{30, WM_ENGINE_CONNECTED, 5, 0}));
}

// A sender whose collector messages are refused for a bound (a page, itself or by its scene's script) hears of it
// once per burst, on its own windows (40 is no render window); no other window hears of it.
TEST_F(EventsTest, CollectorRefusalsGoToTheSendersWindowsOncePerBurst) {
  Window(10);
  Window(20);
  Window(30);
  const std::string tooLong(JEX_JEXCollectorController::kMaxEndpointListBytes + 1, 'u');
  for (int i = 0; i < 3; ++i) m_engine->SendCollectorMessage(tooLong, "m", {10, 40}, 1);
  EXPECT_EQ(m_windows.Posts(), (std::vector<Post>{{10, WM_ENGINE_STATUS, 0, 0}}));
  EXPECT_EQ(m_engine->GetMailboxFront(MAILBOX_ERROR), "223|Register Failed");
  for (int i = 0; i < 3; ++i) m_engine->SendCollectorMessage(tooLong, "m", {10, 20}, 1);
  EXPECT_EQ(m_windows.Posts(), (std::vector<Post>{{10, WM_ENGINE_STATUS, 0, 0}, {20, WM_ENGINE_STATUS, 0, 0}}));
  EXPECT_EQ(m_engine->MailboxSize(MAILBOX_ERROR), 2u);
  // Another sender's burst is its own: it hears of it once, and the first sender is not told again.
  for (int i = 0; i < 3; ++i) m_engine->SendCollectorMessage(tooLong, "m", {30}, 2);
  m_engine->SendCollectorMessage(tooLong, "m", {10, 20}, 1);
  EXPECT_EQ(m_windows.Posts(), (std::vector<Post>{{10, WM_ENGINE_STATUS, 0, 0},
                                                  {20, WM_ENGINE_STATUS, 0, 0},
                                                  {30, WM_ENGINE_STATUS, 0, 0}}));
}

TEST_F(EventsTest, TimelineTriggerPostsOncePerLayerShowingTheScene) {
  Window(10, 640, 360, 1);
  Window(20, 640, 360, 1);
  const auto p = Playable(0x1234);
  const auto scene = std::make_shared<JEX_Scene>();
  p->scenes = {scene};
  Show(10, 0, 0, p);
  Show(10, 0, 2, p);
  m_engine->PostTimelineTrigger(scene, "Main", "hit", "d");
  m_engine->PostTimelineTrigger(nullptr, "Main", "hit", "d");
  m_engine->PostTimelineTrigger(std::make_shared<JEX_Scene>(), "Main", "hit", "d");
  ASSERT_EQ(WaitForPosts(1).size(), 1u);
  EXPECT_EQ(Pull(MAILBOX_TIMELINETRIGGER), "4660|Main|hit|d");
  ASSERT_EQ(WaitForPosts(2).size(), 2u);
  EXPECT_EQ(Pull(MAILBOX_TIMELINETRIGGER), "4660|Main|hit|d");
  Settle();
  EXPECT_EQ(m_windows.Posts(), (std::vector<Post>{{10, WM_ENGINE_TIMELINETRIGGER, 0, 0},
                                                  {10, WM_ENGINE_TIMELINETRIGGER, 0, 0}}));
}

TEST_F(EventsTest, AFailedPostTakesItsTextBackAndTheNextMessageFlows) {
  TwoWindows(2, 2);
  m_windows.gone.insert(10);
  m_engine->SetVariable(5, 2, "v", "1");
  const std::vector<Post> posts = WaitForPosts(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].window, 20u);
  // The text the gone window never got is not left for the next client.
  EXPECT_EQ(m_engine->MailboxSize(MAILBOX_VARCHANGE), 1u);
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE), "5|2|v|1");
}

TEST_F(EventsTest, AWindowRemovedWithAnUnacknowledgedMessageStallsNoOtherClient) {
  TwoWindows(2, 2);
  m_engine->SetVariable(5, 2, "v", "1");
  m_engine->SetVariable(5, 2, "v", "2");
  ASSERT_EQ(WaitForPosts(1).size(), 1u);
  EXPECT_TRUE(m_engine->CallbackEventPending());
  // Window 10 never acknowledges: it goes, and its queued message with it.
  m_engine->RemoveRenderWindow(10);
  const std::vector<Post> posts = WaitForPosts(2);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].window, 20u);
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE), "5|2|v|1");
  ASSERT_EQ(WaitForPosts(3).size(), 3u);
  EXPECT_EQ(m_windows.Posts()[2].window, 20u);
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE), "5|2|v|2");
  Settle();
  EXPECT_EQ(m_windows.Posts().size(), 3u);
}

// Messages without text: each window has one outstanding at a time, in its own order, whatever another window
// does; an acknowledgement releases only the window it names.
TEST_F(EventsTest, EachWindowWaitsOnlyForItsOwnAcknowledgement) {
  Window(10);
  Window(20);
  m_engine->PostMouseMessage(10, WM_ENGINE_LBUTTONDOWN, 0, 1);
  m_engine->PostMouseMessage(10, WM_ENGINE_LBUTTONUP, 0, 2);
  m_engine->PostMouseMessage(20, WM_ENGINE_LBUTTONDOWN, 0, 3);
  m_engine->PostMouseMessage(20, WM_ENGINE_LBUTTONUP, 0, 4);
  ASSERT_EQ(WaitForPosts(2).size(), 2u);
  Settle();
  EXPECT_EQ(PostedWindows(), (std::vector<uint32_t>{10, 20})) << "window 10 never acknowledges";
  m_engine->UnlockCallbackEvent(30);  // a window with nothing outstanding
  m_engine->UnlockCallbackEvent(20);
  ASSERT_EQ(WaitForPosts(3).size(), 3u);
  Settle();
  EXPECT_EQ(m_windows.Posts().back(), (Post{20, WM_ENGINE_LBUTTONUP, 0, 4}));
  EXPECT_EQ(m_windows.Posts().size(), 3u);
  EXPECT_TRUE(m_engine->CallbackEventPending(10));
  m_engine->UnlockCallbackEvent(10);
  ASSERT_EQ(WaitForPosts(4).size(), 4u);
  EXPECT_EQ(m_windows.Posts().back(), (Post{10, WM_ENGINE_LBUTTONUP, 0, 2}));
}

// A client pull answers the front of a row, so a text goes into its row only while the row is empty. A window that
// neither pulls nor acknowledges holds its row until its text is past the unread time and another window's message
// waits for the row: then its text goes (one log line per burst) and the waiting message goes. The silent window's
// next message waits for its acknowledgement however long; after a late one it goes, holds the row only the shorter
// time (it has read no text of the row since: reading its own error texts does not count), and a later drop logs
// again.
TEST_F(EventsTest, AnUnreadTextLeavesItsRowOnlyForAWaitingWindowPastItsTime) {
  TwoWindows(1, 2);
  const size_t dropLines = DropLines(10);
  m_engine->SetVariable(5, 1, "silent", "1");
  m_engine->SetVariable(5, 1, "silent", "2");
  ASSERT_EQ(WaitForPosts(1).size(), 1u);
  Advance(10 * kUnreadTextMs);
  Settle();
  EXPECT_EQ(m_engine->GetMailboxFront(MAILBOX_VARCHANGE), "5|1|silent|1") << "nobody waits for the row";

  m_engine->SetVariable(5, 2, "other", "1");
  ASSERT_EQ(WaitForPosts(2).size(), 2u);
  EXPECT_EQ(PostedWindows(), (std::vector<uint32_t>{10, 20}));
  EXPECT_EQ(DropLines(10), dropLines + 1) << "logged before the waiting message went";
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 20), "5|2|other|1") << "the unread text went from its row";
  Advance(10 * kAcknowledgementTimeoutMs);
  Settle();
  EXPECT_EQ(m_windows.Posts().size(), 2u) << "window 10's next waits for its acknowledgement";
  EXPECT_TRUE(m_engine->CallbackEventPending(10));
  {
    ScopedErrorAsker asker({10, 0});
    m_engine->PostErrorEvent(122, "a file of its own that is missing");
  }
  EXPECT_EQ(m_engine->TakeMailboxFront(MAILBOX_ERROR, {10}).rfind("122|", 0), 0u);
  ASSERT_EQ(m_windows.Posts().size(), 3u) << "the error's message goes at once";

  m_engine->UnlockCallbackEvent(10);
  ASSERT_EQ(WaitForPosts(4).size(), 4u);
  EXPECT_EQ(m_windows.Posts().back().window, 10u);
  EXPECT_EQ(m_engine->GetMailboxFront(MAILBOX_VARCHANGE), "5|1|silent|2");
  m_engine->SetVariable(5, 2, "other", "2");
  Advance(kMissedPageUnreadTextMs - 10);
  Settle();
  EXPECT_EQ(m_windows.Posts().size(), 4u) << "window 20's text waits for the row until the other's time is past";
  Advance(20);
  ASSERT_EQ(WaitForPosts(5).size(), 5u);
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 20), "5|2|other|2");
  EXPECT_EQ(DropLines(10), dropLines + 2) << "the acknowledgement ended the burst";
}

// One page's many windows that never read hold a row for one unread time, not one each: once one of them let a text
// go unread, the page's texts go after every other page's, an acknowledgement without a read does not change that,
// and a read does.
// The same holds for many pages of one process (a browser) that never read, each with one window: once one of
// them let a text go unread, those of its process that never read go after every other page's too.
class EventsManyWindowsTest : public EventsTest {
 protected:
  // The hostile windows 100 on, of process 77, showing channel 1: of page 7, or each a page of its own; and page 8's
  // window 200, of process 88, showing channel 2.
  std::vector<uint32_t> BindHostileAndOther(uint32_t windows, bool pagesOfOneProcess) {
    std::vector<uint32_t> hostile;
    for (uint32_t id = 100; id < 100 + windows; ++id) {
      JEX_RenderWindow* window = Window(id, 64, 64, 1);
      window->page = pagesOfOneProcess ? 700 + id : 7;
      window->pageProcess = 77;
      Bind(id, 0, 5, 1);
      hostile.push_back(id);
    }
    JEX_RenderWindow* other = Window(200, 64, 64, 1);
    other->page = 8;
    other->pageProcess = 88;
    Bind(200, 0, 5, 2);
    Commit();
    return hostile;
  }

  void HostilePage(bool acknowledges, bool pagesOfOneProcess = false) {
    const std::vector<uint32_t> hostile = BindHostileAndOther(16, pagesOfOneProcess);
    for (int i = 0; i < 4; ++i) m_engine->SetVariable(5, 1, "h", std::to_string(i));
    ASSERT_EQ(WaitForPosts(1).size(), 1u);
    for (const char* value : {"1", "2", "3"}) m_engine->SetVariable(5, 2, "other", value);
    std::vector<std::string> texts;
    for (int step = 0; step < 400 && texts.size() < 3; ++step) {
      Advance(50);
      Settle();
      for (const uint32_t id : hostile) {
        if (acknowledges && m_engine->CallbackEventPending(id)) m_engine->UnlockCallbackEvent(id);
      }
      if (m_engine->CallbackEventPending(200)) texts.push_back(Pull(MAILBOX_VARCHANGE, 200));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"5|2|other|1", "5|2|other|2", "5|2|other|3"}));
    const std::vector<uint32_t> posted = PostedWindows();
    const auto first = std::find(posted.begin(), posted.end(), 200u);
    const auto last = std::find(posted.rbegin(), posted.rend(), 200u).base();
    EXPECT_EQ(first - posted.begin(), 1) << "one window of the page held the row before the other page's text";
    EXPECT_EQ(std::count(first, last, 200u), last - first) << "the page's texts went after the other page's";
    if (pagesOfOneProcess) return;

    // One read does not end the page's misses: its next text still leaves the row after the shorter time.
    // A text goes into its row just before its message is posted: both are waited for.
    ASSERT_TRUE(WaitUntil([&] {
      return m_engine->MailboxSize(MAILBOX_VARCHANGE) == 1 && m_windows.Posts().back().window != 200u;
    })) << "nobody else waits: one of the page's texts holds the row";
    const std::vector<Post> before = m_windows.Posts();
    const uint32_t holder = before.back().window;
    EXPECT_EQ(Pull(MAILBOX_VARCHANGE, holder).rfind("5|1|h|", 0), 0u);
    // Windows of the page that were never posted to hold queued texts: one of them takes the row.
    ASSERT_EQ(WaitForPosts(before.size() + 1).size(), before.size() + 1);
    EXPECT_NE(m_windows.Posts().back().window, 200u);
    m_engine->SetVariable(5, 2, "other", "4");
    Advance(kMissedPageUnreadTextMs - 10);
    Settle();
    EXPECT_EQ(m_windows.Posts().size(), before.size() + 1);
    Advance(20);
    ASSERT_EQ(WaitForPosts(before.size() + 2).size(), before.size() + 2);
    EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 200), "5|2|other|4");
  }

  // Page 7's windows (100 on) show channel 1 and read one of the page's texts in two, acknowledging the others
  // unread; page 8's window 200 shows channel 2 and reads each of its texts at once. Page 8's texts come one at a
  // time, each half a second after the last was read: the first waits the whole unread time at most, every later
  // one the shorter time, however many the page leaves unread.
  void ReadsOneTextInTwo(uint32_t windows) {
    const std::vector<uint32_t> hostile = BindHostileAndOther(windows, false);
    for (int i = 0; i < 40; ++i) m_engine->SetVariable(5, 1, "h", std::to_string(i));
    ASSERT_EQ(WaitForPosts(1).size(), 1u);
    size_t hostileTexts = 0;
    const auto hostileTurn = [&] {
      for (const uint32_t id : hostile) {
        if (!m_engine->CallbackEventPending(id)) continue;
        if (hostileTexts++ % 2 == 0) {
          EXPECT_EQ(Pull(MAILBOX_VARCHANGE, id).rfind("5|1|h|", 0), 0u);
        } else {
          m_engine->UnlockCallbackEvent(id);
        }
      }
    };
    const auto step = [&] {
      Advance(50);
      Settle();
      hostileTurn();
    };
    std::vector<uint64_t> waits;
    for (int text = 0; text < 6; ++text) {
      for (int i = 0; i < 10; ++i) step();
      const uint64_t since = m_clock.Milliseconds();
      m_engine->SetVariable(5, 2, "other", std::to_string(text));
      for (int i = 0; i < 100 && !m_engine->CallbackEventPending(200); ++i) step();
      ASSERT_TRUE(m_engine->CallbackEventPending(200));
      waits.push_back(m_clock.Milliseconds() - since);
      EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 200), "5|2|other|" + std::to_string(text));
    }
    printf("page 8's texts waited (ms):");
    for (const uint64_t wait : waits) printf(" %llu", static_cast<unsigned long long>(wait));
    printf("; page 7 was posted %zu texts\n", hostileTexts);
    EXPECT_LE(waits[0], kUnreadTextMs + 200);
    for (size_t i = 1; i < waits.size(); ++i) EXPECT_LE(waits[i], kMissedPageUnreadTextMs + 100) << "text " << i;
  }

  // Fifty pages of process 77 (windows 100 on, channel 1), each with texts for the row, never read them; page 8 reads
  // each of its texts at once, the texts coming one at a time, 150 to 450 ms after it read the last, so that one of
  // the fifty holds the row as each comes. The first of them to hold the row keeps its whole time; once it let its
  // text go unread, every other one leaves the row after the shorter time when page 8's text waits: the fifty delay
  // page 8 by one whole unread time in all, not one each.
  void PagesOfOneProcessNeverRead(bool acknowledge) {
    const std::vector<uint32_t> hostile = BindHostileAndOther(50, true);
    for (int i = 0; i < 2; ++i) m_engine->SetVariable(5, 1, "h", std::to_string(i));
    ASSERT_EQ(WaitForPosts(1).size(), 1u);
    const size_t dropLines = DropLines(100);
    const auto step = [&] {
      Advance(50);
      Settle();
      for (const uint32_t id : hostile) {
        if (acknowledge && m_engine->CallbackEventPending(id)) m_engine->UnlockCallbackEvent(id);
      }
    };
    std::vector<uint64_t> waits;
    for (int text = 0; text < 8; ++text) {
      const uint64_t since = m_clock.Milliseconds();
      m_engine->SetVariable(5, 2, "other", std::to_string(text));
      for (int i = 0; i < 100 && !m_engine->CallbackEventPending(200); ++i) step();
      ASSERT_TRUE(m_engine->CallbackEventPending(200));
      waits.push_back(m_clock.Milliseconds() - since);
      EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 200), "5|2|other|" + std::to_string(text));
      for (int i = 0; i < 3 * (text % 3 + 1); ++i) step();
    }
    std::vector<uint32_t> holders;
    for (const uint32_t window : PostedWindows()) {
      if (window != 200 && std::find(holders.begin(), holders.end(), window) == holders.end()) holders.push_back(window);
    }
    printf("page 8's texts waited (ms):");
    for (const uint64_t wait : waits) printf(" %llu", static_cast<unsigned long long>(wait));
    printf("; %zu of the fifty pages held the row\n", holders.size());
    EXPECT_GE(waits[0], kUnreadTextMs - 50) << "the first page of the process to hold the row keeps its whole time";
    EXPECT_LE(waits[0], kUnreadTextMs + 200);
    for (size_t i = 1; i < waits.size(); ++i) EXPECT_LE(waits[i], kMissedPageUnreadTextMs + 100) << "text " << i;
    EXPECT_EQ(DropLines(100), dropLines + 1) << "the first page's text went unread once";
  }
};

TEST_F(EventsManyWindowsTest, APageThatNeverReadsHoldsARowOnce) { HostilePage(false); }
TEST_F(EventsManyWindowsTest, APageThatAcknowledgesWithoutReadingHoldsARowOnce) { HostilePage(true); }
TEST_F(EventsManyWindowsTest, PagesOfOneProcessThatNeverReadHoldARowOnce) { HostilePage(false, true); }
TEST_F(EventsManyWindowsTest, PagesOfOneProcessThatAcknowledgeWithoutReadingHoldARowOnce) { HostilePage(true, true); }
TEST_F(EventsManyWindowsTest, APageThatReadsOneTextInTwoHoldsARowTheWholeTimeOnce) { ReadsOneTextInTwo(1); }
TEST_F(EventsManyWindowsTest, APageOfManyWindowsThatReadsOneTextInTwoHoldsARowTheWholeTimeOnce) {
  ReadsOneTextInTwo(4);
}
TEST_F(EventsManyWindowsTest, FiftyPagesOfOneProcessThatNeverReadHoldARowTheWholeTimeOnceInAll) {
  PagesOfOneProcessNeverRead(false);
}
TEST_F(EventsManyWindowsTest, FiftyPagesOfOneProcessThatAcknowledgeWithoutReadingHoldARowTheWholeTimeOnceInAll) {
  PagesOfOneProcessNeverRead(true);
}

// A page of the same process as one that lets texts go unread, which has not read a text yet, goes after the others
// but keeps the whole unread time: slow to read its first text (400 ms) while the other's next waits, it loses none.
TEST_F(EventsTest, ANewPageOfAProcessWhosePageLetsTextsGoUnreadKeepsItsTexts) {
  JEX_RenderWindow* silent = Window(10, 64, 64, 1);
  silent->page = 7;
  silent->pageProcess = 77;
  JEX_RenderWindow* fresh = Window(20, 64, 64, 1);
  fresh->page = 8;
  fresh->pageProcess = 77;
  Bind(10, 0, 5, 1);
  Bind(20, 0, 5, 2);
  Commit();
  m_engine->SetVariable(5, 1, "s", "1");
  ASSERT_EQ(WaitForPosts(1).size(), 1u);
  m_engine->SetVariable(5, 2, "f", "1");
  Advance(kUnreadTextMs + 10);
  ASSERT_EQ(WaitForPosts(2).size(), 2u) << "the silent page's text left its row";
  EXPECT_EQ(m_windows.Posts().back().window, 20u);
  m_engine->UnlockCallbackEvent(10);
  m_engine->SetVariable(5, 1, "s", "2");
  Advance(400);
  Settle();
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 20), "5|2|f|1");
}

// Such a new page, slow to read (400 ms after each text comes), loses its text when another process's page that
// reads waits past the shorter time; in debt from then on, it still reads its later texts while only the silent
// page's texts wait for the row (it acknowledges without reading): pages in debt keep the whole time for one
// another.
TEST_F(EventsTest, ANewPageOfAProcessInDebtCutShortOnceStillReadsItsLaterTexts) {
  const struct {
    uint32_t window;
    uint64_t page;
    int32_t process;
    uint32_t channel;
  } pages[] = {{10, 7, 77, 1}, {20, 8, 77, 2}, {30, 9, 99, 3}};  // silent, new and slow, reading at once
  for (const auto& p : pages) {
    JEX_RenderWindow* window = Window(p.window, 64, 64, 1);
    window->page = p.page;
    window->pageProcess = p.process;
    Bind(p.window, 0, 5, p.channel);
  }
  Commit();
  const size_t dropLines = DropLines(20);
  for (int i = 1; i <= 20; ++i) m_engine->SetVariable(5, 1, "s", std::to_string(i));
  ASSERT_EQ(WaitForPosts(1).size(), 1u);
  m_engine->SetVariable(5, 2, "f", "1");
  Advance(kUnreadTextMs + 10);
  ASSERT_EQ(WaitForPosts(2).size(), 2u) << "the silent page's text left its row";
  ASSERT_EQ(m_windows.Posts().back().window, 20u);

  m_engine->UnlockCallbackEvent(10);
  m_engine->SetVariable(5, 3, "r", "1");
  Advance(kMissedPageUnreadTextMs + 10);
  ASSERT_EQ(WaitForPosts(3).size(), 3u);
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 30), "5|3|r|1") << "the new page's text left the row for the reading page's";
  EXPECT_EQ(DropLines(20), dropLines + 1);
  Advance(400);
  Settle();
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 20), "") << "too late";

  const auto step = [&](uint64_t milliseconds) {
    Advance(milliseconds);
    Settle();
    if (m_engine->CallbackEventPending(10)) m_engine->UnlockCallbackEvent(10);
  };
  for (int text = 2; text <= 4; ++text) {
    m_engine->SetVariable(5, 2, "f", std::to_string(text));
    for (int i = 0; i < 100 && !m_engine->CallbackEventPending(20); ++i) step(50);
    ASSERT_TRUE(m_engine->CallbackEventPending(20));
    for (int i = 0; i < 8; ++i) step(50);
    EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 20), "5|2|f|" + std::to_string(text));
  }
  EXPECT_EQ(DropLines(20), dropLines + 1);
}

// A process opens short-lived pages one after another, each with one window whose text never gets read, each page
// going once the next has queued its text. The debt of a page that goes stays with its process: the first page
// holds the row the whole unread time, every later one only the shorter time while another process's page waits.
// Once a page of the process reads a text of the row, the process's debt is paid and its next new page keeps the
// whole time again (it may be slow to read its first).
TEST_F(EventsTest, ShortLivedPagesOfOneProcessThatNeverReadHoldARowTheWholeTimeOnce) {
  constexpr uint32_t kReader = 200;
  JEX_RenderWindow* reader = Window(kReader, 64, 64, 1);
  reader->page = 8;
  reader->pageProcess = 88;
  const auto openPage = [&](uint32_t window, const char* function) {
    JEX_RenderWindow* page = Window(window, 64, 64, 1);
    page->page = 700 + window;
    page->pageProcess = 77;
    m_engine->PostUserScript(window, function, std::to_string(window));
  };
  // The reader's next text, queued while the given window's text holds the row: how long it waited for its message.
  int readerTexts = 0;
  const auto readerWaits = [&](uint32_t holder) -> uint64_t {
    EXPECT_TRUE(WaitUntil([&] { return m_engine->CallbackEventPending(holder); })) << holder;
    const uint64_t since = m_clock.Milliseconds();
    const std::string text = "Read|" + std::to_string(readerTexts++);
    m_engine->PostUserScript(kReader, "Read", std::to_string(readerTexts - 1));
    for (int i = 0; i < 100 && !m_engine->CallbackEventPending(kReader); ++i) {
      Advance(50);
      Settle();
    }
    const uint64_t waited = m_clock.Milliseconds() - since;
    EXPECT_EQ(Pull(MAILBOX_USERSCRIPT, kReader), text);
    return waited;
  };

  std::vector<uint64_t> waits;
  for (uint32_t window = 100; window < 106; ++window) {
    openPage(window, "Silent");
    if (window > 100) m_engine->DropRenderWindows({window - 1});
    waits.push_back(readerWaits(window));
  }
  printf("the reader's texts waited (ms):");
  for (const uint64_t wait : waits) printf(" %llu", static_cast<unsigned long long>(wait));
  printf("\n");
  EXPECT_GE(waits[0], kUnreadTextMs - 50) << "the first page keeps its whole time";
  EXPECT_LE(waits[0], kUnreadTextMs + 200);
  for (size_t i = 1; i < waits.size(); ++i) EXPECT_LE(waits[i], kMissedPageUnreadTextMs + 100) << "page " << i;

  openPage(150, "Reads");
  m_engine->DropRenderWindows({105});
  ASSERT_TRUE(WaitUntil([&] { return m_engine->CallbackEventPending(150); }));
  EXPECT_EQ(Pull(MAILBOX_USERSCRIPT, 150), "Reads|150");
  openPage(151, "Silent");
  const uint64_t afterRead = readerWaits(151);
  printf("after a page of the process read: %llu ms\n", static_cast<unsigned long long>(afterRead));
  EXPECT_GE(afterRead, kUnreadTextMs - 50) << "a read paid the process's debt";
}

// Another process starts a process every 1.3 s, each with one page whose one window never reads its text: each new
// page holds the row the whole unread time once (it may be slow to read its first). A page that reads goes before
// pages that never read, so each of its texts, coming a second after it read the last, waits one such hold at
// most; a page that has not read yet competes as any new page does until it reads its first.
class EventsNewPagesTest : public EventsTest {
 protected:
  void StreamOfNewPagesThatNeverRead(bool readBefore) {
    constexpr uint32_t kReader = 200;
    JEX_RenderWindow* window = Window(kReader, 64, 64, 1);
    window->page = 8;
    window->pageProcess = 88;
    if (readBefore) {
      m_engine->PostUserScript(kReader, "Read", "before");
      ASSERT_TRUE(WaitUntil([&] { return m_engine->CallbackEventPending(kReader); }));
      EXPECT_EQ(Pull(MAILBOX_USERSCRIPT, kReader), "Read|before");
    }
    uint32_t started = 0;
    uint64_t lastStart = 0;
    uint64_t lastRead = 0;
    // When the read that waits for its answer was posted.
    bool waiting = false;
    uint64_t waitingSince = 0;
    std::vector<uint64_t> waits;
    for (int step = 0; step < 320; ++step) {
      const uint64_t now = m_clock.Milliseconds();
      if (step == 0 || now - lastStart >= 1300) {
        const uint32_t silent = 1000 + started++;
        JEX_RenderWindow* page = Window(silent, 64, 64, 1);
        page->page = silent;
        page->pageProcess = static_cast<int32_t>(silent);
        m_engine->PostUserScript(silent, "Silent", std::to_string(silent));
        lastStart = now;
      }
      if (!waiting && (step == 0 || now - lastRead >= 1000)) {
        m_engine->PostUserScript(kReader, "Read", std::to_string(waits.size()));
        waiting = true;
        waitingSince = now;
      }
      Advance(100);
      Settle();
      if (m_engine->CallbackEventPending(kReader)) {
        EXPECT_EQ(Pull(MAILBOX_USERSCRIPT, kReader), "Read|" + std::to_string(waits.size()));
        lastRead = m_clock.Milliseconds();
        waits.push_back(lastRead - waitingSince);
        waiting = false;
      }
    }
    uint64_t longest = waiting ? m_clock.Milliseconds() - waitingSince : 0;
    for (const uint64_t wait : waits) longest = std::max(longest, wait);
    printf("%u silent pages started; the reading page read %zu texts, the longest wait %llu ms\n", started,
           waits.size(), static_cast<unsigned long long>(longest));
    EXPECT_GE(waits.size(), 10u);
    EXPECT_LE(longest, kUnreadTextMs + 300);
  }
};

TEST_F(EventsNewPagesTest, AStreamOfNewPagesThatNeverReadStarvesNoPageThatReads) {
  StreamOfNewPagesThatNeverRead(true);
}
TEST_F(EventsNewPagesTest, AStreamOfNewPagesThatNeverReadStarvesNoNewPage) { StreamOfNewPagesThatNeverRead(false); }

// Pages take turns: a page's message goes after at most one of each other page's, however many older messages
// that page's other windows have queued. A page that never read a text of the row goes after pages that have, but
// after kReadPagesBeforeNewPage of their messages at most.
TEST_F(EventsTest, PagesTakeTurnsWhateverTheirWindowsQueued) {
  // Windows 1..6 are the busy page's, 7 the other page's (offsets from each case's base).
  const struct {
    const char* name;
    bool readBefore;
    std::vector<uint32_t> posted;
  } cases[] = {
      {"a page that has read", true, {7, 1, 7, 2, 3, 4, 5, 6}},
      {"a new page", false, {1, 2, 3, 4, 5, 7, 6}},
  };
  static_assert(kReadPagesBeforeNewPage == 4);
  uint32_t base = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_windows.Clear();
    base += 100;
    const uint32_t busy = base, other = base + 1;  // channels
    for (uint32_t id = base + 1; id <= base + 6; ++id) {
      Window(id, 64, 64, 1)->page = base;
      Bind(id, 0, 5, busy);
    }
    Window(base + 7, 64, 64, 1)->page = base + 1;
    Bind(base + 7, 0, 5, other);
    Commit();
    const size_t first = c.readBefore ? 2 : 1;
    if (c.readBefore) {
      m_engine->SetVariable(5, other, "b", "0");
      ASSERT_EQ(WaitForPosts(1).size(), 1u);
      Pull(MAILBOX_VARCHANGE);
    }
    m_engine->SetVariable(5, busy, "a", "1");
    ASSERT_EQ(WaitForPosts(first).size(), first);
    m_engine->SetVariable(5, other, "b", "1");
    for (size_t posts = first; posts <= c.posted.size(); ++posts) {
      ASSERT_EQ(WaitForPosts(posts).size(), posts);
      Pull(MAILBOX_VARCHANGE);
    }
    std::vector<uint32_t> posted;
    for (const uint32_t window : PostedWindows()) posted.push_back(window - base);
    EXPECT_EQ(posted, c.posted);
  }
}

// Processes take turns, then the pages of each: among messages that may go the process served least recently goes
// first, then its page served least recently. A message whose page has no known process counts as its own process,
// as does a window no connection bound. Window 9 holds the row while the others queue; each text then leaves the
// row unread, so every page stays one that never read.
TEST_F(EventsTest, ProcessesTakeTurnsThenTheirPages) {
  const struct {
    uint32_t window;
    uint64_t page;
    int32_t process;
    int texts;
  } windows[] = {{9, 9, 99, 0}, {11, 1, 77, 1}, {12, 1, 77, 1}, {21, 2, 77, 2},
                 {31, 3, 88, 2}, {41, 4, 0, 1},   {51, 0, 0, 1}};
  for (const auto& w : windows) {
    JEX_RenderWindow* window = Window(w.window, 64, 64, 1);
    window->page = w.page;
    window->pageProcess = w.process;
  }
  m_engine->PostUserScript(9, "Hold", "");
  ASSERT_EQ(WaitForPosts(1).size(), 1u);
  for (const auto& w : windows) {
    for (int i = 0; i < w.texts; ++i) m_engine->PostUserScript(w.window, "T", std::to_string(i));
  }
  for (size_t posts = 1; posts <= 8; ++posts) {
    ASSERT_EQ(WaitForPosts(posts).size(), posts);
    m_engine->PopMailbox(MAILBOX_USERSCRIPT);
    m_engine->UnlockCallbackEvent(m_windows.Posts().back().window);
  }
  ASSERT_EQ(WaitForPosts(9).size(), 9u);
  EXPECT_EQ(PostedWindows(), (std::vector<uint32_t>{9, 11, 31, 41, 51, 21, 31, 12, 21}));
}

// One process opens new pages without end, each window queuing a text it never reads and going soon after its text
// went in (the row is free again as it goes). Another page, served before, waits for its first text of the row: a
// stream of pages each never served itself does not take the row turn after turn ahead of it, whether its process
// is known or not.
TEST_F(EventsTest, AStreamOfNewPagesOfOneProcessLetsAnotherProcesssFirstTextIn) {
  const struct {
    const char* name;
    int32_t process;
  } cases[] = {{"another process", 88}, {"a page of unknown process", 0}};
  uint32_t next = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_windows.Clear();
    const uint32_t waiting = next++;
    JEX_RenderWindow* window = Window(waiting, 64, 64, 1);
    window->page = waiting;
    window->pageProcess = c.process;
    m_engine->PostMouseMessage(waiting, WM_ENGINE_LBUTTONDOWN, 0, 0);
    ASSERT_EQ(WaitForPosts(1).size(), 1u);
    m_engine->UnlockCallbackEvent(waiting);
    const auto newPages = [&](int count) {
      for (int i = 0; i < count; ++i) {
        const uint32_t page = next++;
        JEX_RenderWindow* churned = Window(page, 64, 64, 1);
        churned->page = page;
        churned->pageProcess = 77;
        m_engine->PostUserScript(page, "Silent", std::to_string(page));
      }
    };
    newPages(2);
    ASSERT_EQ(WaitForPosts(2).size(), 2u);
    m_engine->PostUserScript(waiting, "First", "");
    int turns = 0;
    for (; turns < 20 && !m_engine->CallbackEventPending(waiting); ++turns) {
      newPages(2);
      m_engine->DropRenderWindows({m_windows.Posts().back().window});
      Settle();
    }
    printf("%s: its first text went in after %d pages of the stream went\n", c.name, turns);
    EXPECT_LE(turns, 2);
    EXPECT_EQ(Pull(MAILBOX_USERSCRIPT, waiting), "First|");
    std::vector<uint32_t> queued;
    for (uint32_t id = waiting + 1; id < next; ++id) queued.push_back(id);
    m_engine->DropRenderWindows(queued);
    m_engine->DropRenderWindows({waiting});
  }
}

// A page slow to acknowledge loses nothing: its next text waits until it acknowledged the last, however long that
// takes, and other windows' messages go meanwhile.
TEST_F(EventsTest, AWindowSlowToAcknowledgeLosesNothing) {
  TwoWindows(1, 2);
  const size_t dropLines = DropLines(10);
  for (const char* value : {"1", "2", "3"}) m_engine->SetVariable(5, 1, "slow", value);
  ASSERT_EQ(WaitForPosts(1).size(), 1u);
  std::vector<std::string> slow;
  for (int i = 0; i < 3; ++i) {
    const size_t posts = m_windows.Posts().size();
    ASSERT_EQ(m_windows.Posts().back().window, 10u);
    slow.push_back(m_engine->TakeMailboxFront(MAILBOX_VARCHANGE, {10}));
    // The page is busy with its event a long while; the other page's events go meanwhile.
    m_engine->SetVariable(5, 2, "other", std::to_string(i));
    ASSERT_EQ(WaitForPosts(posts + 1).size(), posts + 1);
    EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 20), "5|2|other|" + std::to_string(i));
    Advance(5 * kAcknowledgementTimeoutMs);
    Settle();
    EXPECT_EQ(m_windows.Posts().size(), posts + 1);
    m_engine->UnlockCallbackEvent(10);
    if (i < 2) {
      ASSERT_EQ(WaitForPosts(posts + 2).size(), posts + 2);
    }
  }
  EXPECT_EQ(slow, (std::vector<std::string>{"5|1|slow|1", "5|1|slow|2", "5|1|slow|3"}));
  EXPECT_EQ(DropLines(10), dropLines);
}

// Some hosts never acknowledge a mouse message: one without text counts as missed after its time, its window's
// next message goes, and while the window keeps missing its time is shorter, until it acknowledges again.
TEST_F(EventsTest, AMouseMessageLeftUnacknowledgedCountsAsMissedAfterItsTime) {
  Window(10);
  for (uint32_t i = 1; i <= 5; ++i) m_engine->PostMouseMessage(10, WM_ENGINE_MOUSEMOVE, 0, i);
  const struct {
    uint64_t wait;
    size_t posts;
  } steps[] = {
      {kAcknowledgementTimeoutMs - 10, 1}, {20, 2},  // the first miss
      {kMissedWindowTimeoutMs - 10, 2},    {20, 3},  // the next while missing
  };
  ASSERT_EQ(WaitForPosts(1).size(), 1u);
  for (const auto& step : steps) {
    Advance(step.wait);
    if (m_windows.Posts().size() < step.posts) WaitForPosts(step.posts);
    Settle();
    EXPECT_EQ(m_windows.Posts().size(), step.posts) << "after " << step.wait << " ms more";
  }
  // A late acknowledgement ends the misses: the fourth goes, and the fifth waits the whole time again.
  m_engine->UnlockCallbackEvent(10);
  ASSERT_EQ(WaitForPosts(4).size(), 4u);
  Advance(kMissedWindowTimeoutMs + 10);
  Settle();
  EXPECT_EQ(m_windows.Posts().size(), 4u);
  Advance(kAcknowledgementTimeoutMs);
  ASSERT_EQ(WaitForPosts(5).size(), 5u);
  EXPECT_EQ(m_windows.Posts().back(), (Post{10, WM_ENGINE_MOUSEMOVE, 0, 5}));
}

TEST_F(EventsTest, RowsAndTheQueueAreBounded) {
  EventMailbox row("A test row");
  for (int i = 0; i < 5000; ++i) row.Push(10, std::to_string(i));
  EXPECT_EQ(row.Size(), kMailboxBound);
  EXPECT_EQ(row.Front(), std::to_string(5000 - kMailboxBound));

  ClientMessageQueue queue;
  for (uint32_t i = 0; i < 5000; ++i) queue.Push(ClientMessage{i % 2, i, 0, 0, kNoMailboxRow, {}, {}});
  EXPECT_EQ(queue.Size(), kMailboxBound);
  EXPECT_EQ(queue.DropFor(1), kMailboxBound / 2);
  EXPECT_EQ(queue.PopFront()->number, 5000 - kMailboxBound);
}

// Texts of a megabyte: a row holds at most its bytes, and a text past the single-text bound is refused.
TEST_F(EventsTest, RowsAreBoundedByBytes) {
  const std::string mebibyte(1u << 20, 'x');
  EventMailbox row("A test row");
  for (int i = 0; i < 20; ++i) row.Push(10, mebibyte);
  EXPECT_EQ(row.Bytes(), kMailboxRowBytes);
  row.Push(10, std::string(kMailboxTextBytes + 1, 'y'));
  EXPECT_EQ(row.Bytes(), kMailboxRowBytes) << "refused";
  row.Pop();
  EXPECT_EQ(row.Bytes(), kMailboxRowBytes - mebibyte.size());
}

// Past its bounds the queue drops from the window holding the most, by count or by bytes: one page's flood never
// drops another page's message, and a window past its own bytes drops its own oldest first. A text past the
// single-text bound is refused.
TEST_F(EventsTest, AFloodOfTheQueueDropsTheFloodingWindowsMessages) {
  const std::string mebibyte(1u << 20, 'x');
  struct Flood {
    uint32_t window;
    uint32_t messages;
    const std::string* text;
  };
  const struct {
    const char* name;
    std::vector<Flood> floods;
    size_t size;   // what the queue holds after
    size_t bytes;
  } cases[] = {
      {"count", {{1, 5000, nullptr}}, kMailboxBound, 4},
      {"the window's own bytes", {{1, 20, &mebibyte}}, 1 + kMessageQueueWindowBytes / mebibyte.size(),
       kMessageQueueWindowBytes + 4},
      {"the queue's bytes", {{1, 8, &mebibyte}, {3, 8, &mebibyte}, {4, 2, &mebibyte}},
       1 + kMessageQueueBytes / mebibyte.size() - 1, kMessageQueueBytes - mebibyte.size() + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientMessageQueue queue;
    // Window 2's one message, queued before the floods.
    queue.Push(ClientMessage{2, 0, 0, 0, MAILBOX_VARCHANGE, "kept", {}});
    for (const Flood& flood : c.floods) {
      for (uint32_t i = 1; i <= flood.messages; ++i) {
        queue.Push(ClientMessage{flood.window, i, 0, 0, flood.text != nullptr ? MAILBOX_VARCHANGE : kNoMailboxRow,
                                 flood.text != nullptr ? *flood.text : std::string(), {}});
      }
    }
    EXPECT_EQ(queue.Size(), c.size);
    EXPECT_EQ(queue.Bytes(), c.bytes);
    EXPECT_EQ(queue.BytesFor(2), 4u) << "the other window's message is kept";
    EXPECT_LE(queue.BytesFor(1), kMessageQueueWindowBytes);
    // The flooding window lost its oldest: what it still holds is its newest.
    const std::optional<ClientMessage> front = queue.PopFront();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->text, "kept");
  }
  ClientMessageQueue queue;
  queue.Push(ClientMessage{5, 0, 0, 0, MAILBOX_VARCHANGE, std::string(kMailboxTextBytes + 1, 'y'), {}});
  EXPECT_EQ(queue.Size(), 0u) << "refused";
}

// The name of the object picked goes with the message a script forwarded to one window, is read by that window
// alone while the message waits, and goes with its acknowledgement; a message of the same window without a name
// takes no name away from the next.
TEST_F(EventsTest, APickedNameIsItsWindowsAndGoesWithItsMessage) {
  TwoWindows(1, 2);
  EXPECT_EQ(m_engine->GetPickedObjectName(10), "");
  const std::string button = "button";
  const std::string lamp = "lamp";
  m_engine->SetVariable(5, 1, "first", "1");
  m_engine->PostMouseMessage(10, WM_ENGINE_LBUTTONDOWN, &button);
  m_engine->PostUserScript(20, "Lit", "1", &lamp);
  ASSERT_EQ(WaitForPosts(2).size(), 2u);
  EXPECT_EQ(m_engine->GetPickedObjectName(10), "") << "the variable change carries no name";
  EXPECT_EQ(m_engine->GetPickedObjectName(20), "lamp");
  EXPECT_EQ(Pull(MAILBOX_VARCHANGE, 10), "5|1|first|1");
  ASSERT_EQ(WaitForPosts(3).size(), 3u);
  EXPECT_EQ(m_engine->GetPickedObjectName(10), "button");
  EXPECT_EQ(m_engine->GetPickedObjectName(10), "button") << "read again until acknowledged";
  EXPECT_EQ(m_engine->GetPickedObjectName(20), "lamp");
  m_engine->UnlockCallbackEvent(10);
  EXPECT_EQ(m_engine->GetPickedObjectName(10), "");
  EXPECT_EQ(m_engine->GetPickedObjectName(20), "lamp");
  EXPECT_EQ(Pull(MAILBOX_USERSCRIPT, 20), "Lit|1");
  EXPECT_EQ(m_engine->GetPickedObjectName(20), "");
}

// A pull answers the texts of the windows given alone: another client's window finds nothing, and the text stays
// for its own. Error texts, one per window, are pulled by each window's client in turn.
TEST_F(EventsTest, APullAnswersOnlyTheTextsOfTheWindowsGiven) {
  TwoWindows(1, 2);
  m_engine->SetVariable(5, 1, "mine", "1");
  ASSERT_EQ(WaitForPosts(1).size(), 1u);
  EXPECT_EQ(m_engine->TakeMailboxFront(MAILBOX_VARCHANGE, {20}), "");
  EXPECT_EQ(m_engine->TakeMailboxFront(MAILBOX_VARCHANGE, {}), "");
  EXPECT_EQ(m_engine->TakeMailboxFront(MAILBOX_VARCHANGE, {20, 10}), "5|1|mine|1");

  m_windows.Clear();
  m_engine->PostStatusEventTo({10}, 300, "to ten");
  m_engine->PostStatusEvent(301, "to all");
  EXPECT_EQ(m_engine->TakeMailboxFront(MAILBOX_ERROR, {20}), "301|to all");
  EXPECT_EQ(m_engine->TakeMailboxFront(MAILBOX_ERROR, {20}), "");
  EXPECT_EQ(m_engine->TakeMailboxFront(MAILBOX_ERROR, {10}), "300|to ten");
  EXPECT_EQ(m_engine->TakeMailboxFront(MAILBOX_ERROR, {10}), "301|to all");
  // A window that goes takes its unread texts with it.
  m_engine->PostStatusEvent(302, "left");
  m_engine->DropRenderWindows({20});
  EXPECT_EQ(m_engine->MailboxSize(MAILBOX_ERROR), 1u);
}

}  // namespace
}  // namespace engine_test
