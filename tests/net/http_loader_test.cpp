// Tests of the HTTP download against a scripted server on loopback: request bytes, bodies, redirects, errors,
// bounds, time-outs and cancels.
#include "net/http_loader.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "platform/file.h"
#include "tests/net/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace {

using pomly_test::HttpReply;
using pomly_test::LoopbackHttpServer;
using pomly_test::MakeReply;
using Clock = std::chrono::steady_clock;

// Runs one loader against real sockets: a test scripts an HttpReply, starts a LoopbackHttpServer
// that gives it to each request, calls Get, then checks the loader's state, log code and status
// and the file left at kTarget. The server answers on its own thread while the test blocks in
// Download. Progress comes back through a free function, so two globals tie it to the running
// test; SetUp and TearDown set and clear them around the fixture's life. Answers that are read and
// refused show as a false result with a state and code, while network failures before any answer
// arrive as a thrown system_error.
bool TesterName(std::string& name) {
  name = "http-tester";
  return true;
}

// Each entry holds done, total and text in call order; the two user values are left out because
// RecordProgress checks them on the spot.
struct ProgressLog {
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> calls;
};
// The callback carries just two integers of context, too little for a pointer to the log, so the
// current test's log is found here. While this is null, reports are dropped.
ProgressLog* g_progress = nullptr;
CancelByte* g_cancelOnFirstPiece = nullptr;

void RecordProgress(uint32_t user1, uint32_t user2, uint32_t done, uint32_t total, const char* text) {
  EXPECT_EQ(user1, 7u);
  EXPECT_EQ(user2, 9u);
  if (g_progress != nullptr) g_progress->calls.emplace_back(done, total, text);
  // The first and last reports of a download carry an empty text, so a non-empty one means body
  // data is already moving. Storing the cancel here therefore hits the middle of a transfer
  // without relying on timing.
  if (g_cancelOnFirstPiece != nullptr && std::string(text) != "") g_cancelOnFirstPiece->store(1);
}

class HttpLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDataDirectory(TesterName);
    sockets.SetTimeoutMs(3000);
    loader.SetCancelFlag(&cancel);
    loader.SetProgressCallback(RecordProgress, 7, 9);
    g_progress = &progress;
  }
  void TearDown() override {
    // Both globals point into the fixture, which is destroyed right after this, so they must not
    // outlive it.
    g_progress = nullptr;
    g_cancelOnFirstPiece = nullptr;
    // A file left behind would make TargetExists true in the next test, even if its download had
    // written nothing.
    platform::DeleteFile(kTarget);
  }

  // Serves one fixed reply to every request.
  static LoopbackHttpServer::Handler Always(HttpReply reply) {
    // The reply is captured by value and copied out for each request, so callers may pass a
    // temporary and one server can answer many downloads.
    return [reply](const std::string&) { return reply; };
  }

  bool Get(LoopbackHttpServer& server, const std::string& path = "dir/scene.jex") {
    return loader.Download(path, kTarget, "127.0.0.1", std::to_string(server.Port()));
  }

  static std::string Target() { return pomly_test::ReadFileBytes(kTarget); }
  static bool TargetExists() { return platform::FileExists(kTarget); }

  static constexpr const char* kTarget = "scene.jex";
  // Members are destroyed in reverse order, so the loader goes before the cancel byte it was given
  // a pointer to and before the socket manager.
  JEX_SocketManager sockets;
  CancelByte cancel{0};
  HttpLoader loader;
  ProgressLog progress;
};

TEST_F(HttpLoaderTest, SendsTheRequestByteForByteAndAsksForTheRootWithAnEmptyPath) {
  LoopbackHttpServer server(Always(MakeReply("HTTP/1.1 200 OK", {"Content-Length: 2"}, "ok")));
  ASSERT_TRUE(Get(server));
  ASSERT_TRUE(Get(server, ""));
  // No wait is needed: the server stores a request under its lock before it sends the reply, so a
  // finished download implies a recorded request.
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0],
            "GET /dir/scene.jex HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: QelJEX-Client\r\nAccept: */*\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(requests[1].substr(0, 16), "GET / HTTP/1.1\r\n");
  // The socket goes back closed whichever way a download ends.
  EXPECT_FALSE(sockets.GetSocket(loader.ConnectionId()).is_open());
}

// Bytes outside the URI grammar are percent-encoded in the request line; escapes already there and the
// characters of a partial request's query are sent as they are.
TEST_F(HttpLoaderTest, TheRequestTargetIsPercentEncodedOnce) {
  LoopbackHttpServer server(Always(MakeReply("HTTP/1.1 200 OK", {"Content-Length: 2"}, "ok")));
  const struct {
    // A std::string because the last case holds a NUL, which would end a plain literal early; its
    // length of 10 is given explicitly. The CR LF inside it must come out as %0D%0A, or the
    // request line would break in two.
    std::string path;
    std::string target;
  } cases[] = {
      {"my scenes/intro scene.jex", "/my%20scenes/intro%20scene.jex"},
      {"a%20b.jex", "/a%20b.jex"},
      {"100%.jex", "/100%25.jex"},
      {"x%2", "/x%252"},
      {"x%g1", "/x%25g1"},
      {"caf\xC3\xA9\t\"<>\\^`{|}#[].jex", "/caf%C3%A9%09%22%3C%3E%5C%5E%60%7B%7C%7D%23%5B%5D.jex"},
      {"dir/s.jex?idx=$1a2b$1-3,5$", "/dir/s.jex?idx=$1a2b$1-3,5$"},
      {"a-._~!&'()*+;=:@b", "/a-._~!&'()*+;=:@b"},
      {std::string("nul\0cr\r\nlf", 10), "/nul%00cr%0D%0Alf"},
  };
  // A percent sign survives only before two hex digits: a%20b.jex stays as it is, while 100%.jex,
  // x%2 and x%g1 each get %25 in place of the bare sign.
  for (const auto& c : cases) ASSERT_TRUE(Get(server, c.path)) << c.path;
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(requests[i].substr(0, requests[i].find("\r\n")), "GET " + cases[i].target + " HTTP/1.1");
  }
}

TEST_F(HttpLoaderTest, WritesTheBodyWhateverItsFraming) {
  const std::string body = "JEXV-body-0123456789";
  struct Case {
    const char* name;
    HttpReply reply;
    std::string expected;
  };
  // The body is 20 bytes long. In the chunked case the sizes are hexadecimal, so 4 plus 10 gives 4
  // + 16 = 20, and the Content-Length of 3 beside it must lose to the chunked framing. The
  // extension after the semicolon, the space after A and the trailer line must not reach the file.
  const std::vector<Case> cases = {
      {"with length", MakeReply("HTTP/1.1 200 OK", {"Content-Length: 20"}, body), body},
      {"HTTP/1.0", MakeReply("HTTP/1.0 200 OK", {"content-length: 20"}, body), body},
      {"length names fewer bytes than sent", MakeReply("HTTP/1.1 200 OK", {"CONTENT-LENGTH: 4"}, body), "JEXV"},
      {"until close", MakeReply("HTTP/1.1 200 OK", {"Server: x"}, body), body},
      {"chunked", MakeReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked", "Content-Length: 3"},
                            "4;ext=1\r\nJEXV\r\n10\r\n-body-0123456789\r\n0\r\nTrailer: x\r\n\r\n"),
       body},
      {"chunked in upper case", MakeReply("HTTP/1.1 200 OK", {"transfer-encoding: gzip, Chunked"},
                                          "A \r\n0123456789\r\n0\r\n\r\n"),
       "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loader and log are shared by the cases, so old reports would otherwise spoil the checks on
    // the first and last entries.
    progress.calls.clear();
    LoopbackHttpServer server(Always(c.reply));
    ASSERT_TRUE(Get(server));
    EXPECT_EQ(loader.State(), kHttpStateDone);
    EXPECT_EQ(Target(), c.expected);
    // An opening report, at least one for the data and a closing one; the indexing below relies on
    // this minimum.
    ASSERT_GE(progress.calls.size(), 3u);
    EXPECT_EQ(progress.calls.front(), std::make_tuple(0u, 1u, std::string()));
    EXPECT_EQ(progress.calls.back(), std::make_tuple(1u, 0u, std::string()));
    // The last report before the closing one must name the full size written, for example 4 when
    // the length cuts the 20 bytes down to JEXV.
    EXPECT_EQ(std::get<0>(progress.calls[progress.calls.size() - 2]), c.expected.size());
    EXPECT_EQ(std::get<2>(progress.calls[1]), kTarget);
  }
}

TEST_F(HttpLoaderTest, RedirectsKeepTheLocationAndNeedOne) {
  LoopbackHttpServer absolute(Always(MakeReply("HTTP/1.1 301 Moved", {"Location: http://127.0.0.1/b.jex  "}, "")));
  // A redirect counts as success: the loader stops with the target in RedirectLocation and leaves
  // following it to its caller.
  ASSERT_TRUE(Get(absolute));
  EXPECT_EQ(loader.State(), kHttpStateRedirect);
  EXPECT_EQ(loader.RedirectLocation(), "http://127.0.0.1/b.jex");

  // X-Location comes first to show that the whole header name is compared, and the second header
  // has no space after its colon, which is allowed.
  LoopbackHttpServer relative(Always(MakeReply("HTTP/1.1 302 Found", {"X-Location: no", "location:../c.jex"}, "")));
  ASSERT_TRUE(Get(relative));
  EXPECT_EQ(loader.RedirectLocation(), "../c.jex");

  // Without a Location there is nowhere to go: the earlier location must not be followed again.
  LoopbackHttpServer none(Always(MakeReply("HTTP/1.1 302 Found", {"Content-Length: 0"}, "")));
  EXPECT_FALSE(Get(none));
  EXPECT_EQ(loader.State(), kHttpStateInvalid);
  EXPECT_EQ(loader.LastLogCode(), 219u);
  EXPECT_EQ(loader.LastStatusCode(), 302u);
  EXPECT_EQ(loader.RedirectLocation(), "");
  EXPECT_FALSE(TargetExists());
}

TEST_F(HttpLoaderTest, ErrorAnswersGiveTheirStateCodeAndStatusAndNoFile) {
  struct Case {
    HttpReply reply;
    int32_t state;
    uint32_t logCode;
    uint32_t status;
  };
  // Status stays 0 when no three-digit number could be read, as with 2000 or a missing one. It is
  // kept when the fault lies elsewhere, so the ICY line and the bad lengths still report 200. The
  // body after 12abc really has 12 bytes, which shows that a number with trailing characters is
  // refused and not cut to its digits.
  const std::vector<Case> cases = {
      {MakeReply("HTTP/1.1 404 Not Found", {"Content-Length: 3"}, "nop"), kHttpStateClientError, 217, 404},
      {MakeReply("HTTP/1.1 500 Oops", {}, ""), kHttpStateServerError, 216, 500},
      {MakeReply("HTTP/1.1 204 No Content", {}, ""), kHttpStateInvalid, 219, 204},
      {MakeReply("HTTP/1.1 100 Continue", {}, ""), kHttpStateInvalid, 219, 100},
      {MakeReply("ICY 200 OK", {"Content-Length: 2"}, "ok"), kHttpStateInvalid, 215, 200},
      {MakeReply("HTTP/1.1 2000 OK", {}, ""), kHttpStateInvalid, 215, 0},
      {MakeReply("HTTP/1.1 OK", {}, ""), kHttpStateInvalid, 215, 0},
      {MakeReply("HTTP/1.1 200 OK", {"Content-Length: 0"}, ""), kHttpStateEmpty, 207, 200},
      {MakeReply("HTTP/1.1 200 OK", {"Content-Length: 12abc"}, "0123456789ab"), kHttpStateInvalid, 215, 200},
      {MakeReply("HTTP/1.1 200 OK", {"Content-Length: 3", "Content-Length: 4"}, "abcd"), kHttpStateInvalid, 215, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.bytes.substr(0, c.reply.bytes.find('\r')));
    LoopbackHttpServer server(Always(c.reply));
    EXPECT_FALSE(Get(server));
    EXPECT_EQ(loader.State(), c.state);
    EXPECT_EQ(loader.LastLogCode(), c.logCode);
    EXPECT_EQ(loader.LastStatusCode(), c.status);
    EXPECT_FALSE(TargetExists());
  }
}

TEST_F(HttpLoaderTest, ABodyThatEndsShortOrBrokenFailsAndLeavesNoFile) {
  struct Case {
    const char* name;
    HttpReply reply;
    uint32_t logCode;
  };
  HttpReply closedMidBody = MakeReply("HTTP/1.1 200 OK", {"Content-Length: 100"}, std::string(100, 'x'));
  // Cuts the last 50 of the 100 body bytes; the hold time is 0, so the server then closes at once.
  closedMidBody.sendLimit = closedMidBody.bytes.size() - 50;
  // Code 205 stands for a body that stops too early, 215 for framing that cannot be right. In the
  // case of size 2, JE is taken as the data and XV stands where CR LF must be. The endless run of
  // digits must give 215, so the loader has to refuse the line for its length before the close
  // turns it into a short body.
  const std::vector<Case> cases = {
      {"closed mid-body", closedMidBody, 205},
      {"chunks end without the last chunk", MakeReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "4\r\nJEXV\r\n"),
       205},
      {"chunk size is no number", MakeReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "zz\r\nJEXV\r\n0\r\n\r\n"),
       215},
      {"chunk size beyond any file", MakeReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                               "10000000000000000\r\nJEXV\r\n"),
       215},
      {"chunk data longer than its size", MakeReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                                    "2\r\nJEXV\r\n0\r\n\r\n"),
       215},
      {"chunk-size line without end", MakeReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                                std::string(4000, '1')),
       215},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    progress.calls.clear();
    LoopbackHttpServer server(Always(c.reply));
    EXPECT_FALSE(Get(server));
    EXPECT_EQ(loader.State(), c.logCode == 215 ? kHttpStateInvalid : kHttpStateFailed);
    EXPECT_EQ(loader.LastLogCode(), c.logCode);
    EXPECT_EQ(loader.LastStatusCode(), 200u);
    EXPECT_FALSE(TargetExists());
    ASSERT_FALSE(progress.calls.empty());
    // The closing report is due after a failure too, so a progress display can always be ended.
    EXPECT_EQ(progress.calls.back(), std::make_tuple(1u, 0u, std::string()));
  }
}

TEST_F(HttpLoaderTest, AnswerHeadsBeyondTheBoundsAreRefused) {
  // One header too many, each tiny, so that the count is what gets refused.
  std::vector<std::string> manyHeaders(kHttpMaxHeaderCount + 1, "X-A: b");
  // The heads break the limits in different ways: one overlong line, too many lines, twenty lines
  // of 4008 bytes each, and two that never reach the blank line. The last one has no line end at
  // all, so the bounds must hold while the head is still being read.
  const std::vector<HttpReply> replies = {
      MakeReply("HTTP/1.1 200 OK", {"X-Long: " + std::string(kHttpMaxHeaderLine, 'a')}, "ok"),
      MakeReply("HTTP/1.1 200 OK", manyHeaders, "ok"),
      MakeReply("HTTP/1.1 200 OK", std::vector<std::string>(20, "X-Wide: " + std::string(4000, 'a')), "ok"),
      HttpReply{"HTTP/1.1 200 OK\r\nX-Endless: " + std::string(kHttpMaxHeaderBlock + 10, 'a'), nullptr,
                std::string::npos, 0},
      HttpReply{std::string(kHttpMaxHeaderBlock + 10, 'a'), nullptr, std::string::npos, 0},
  };
  for (const HttpReply& reply : replies) {
    LoopbackHttpServer server(Always(reply));
    EXPECT_FALSE(Get(server));
    EXPECT_EQ(loader.State(), kHttpStateInvalid);
    EXPECT_EQ(loader.LastLogCode(), 215u);
    EXPECT_FALSE(TargetExists());
  }
}

TEST_F(HttpLoaderTest, StallsRunIntoTheTimeOut) {
  // Long enough for a loaded machine's loopback peer to send its head, well short of the peer's silence.
  sockets.SetTimeoutMs(1500);
  // The body stalls: a failure with the partial file removed.
  HttpReply bodyStall = MakeReply("HTTP/1.1 200 OK", {"Content-Length: 100"}, "JEXV");
  // Keeps the connection open far beyond the 1500 ms limit, so the loader's own time-out must end
  // the wait. The test does not sit out the 10 seconds, since destroying the server stops its loop
  // with the timer pending.
  bodyStall.holdMs = 10000;
  LoopbackHttpServer server(Always(bodyStall));
  EXPECT_FALSE(Get(server));
  EXPECT_EQ(loader.State(), kHttpStateFailed);
  EXPECT_EQ(loader.LastLogCode(), 205u);
  EXPECT_FALSE(TargetExists());

  // The head never comes: the owner hears of it as a network error.
  HttpReply silent;
  // With no bytes to send, the write completes at once and the server goes straight into its
  // silence.
  silent.holdMs = 10000;
  LoopbackHttpServer mute(Always(silent));
  // Unlike the stalled body, which returns false, a time-out before any answer is thrown, so
  // returning at all is the failure here.
  try {
    Get(mute);
    ADD_FAILURE() << "no time-out";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::timed_out);
  }
  EXPECT_FALSE(TargetExists());
}

TEST_F(HttpLoaderTest, ACancelDuringSetUpIsNotLostAndOneDuringTheBodyRemovesTheFile) {
  HttpReply slow;
  slow.holdMs = 5000;
  LoopbackHttpServer server(Always(slow));
  sockets.SetTimeoutMs(4000);
  // Sets the flag while the loader waits for a head that will not come.
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancel.store(1);
  });
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(Get(server));
  canceller.join();
  // Two seconds lies well above the 150 ms cancel and well below the 4000 ms time-out, so passing
  // proves that the cancel ended the wait.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(loader.State(), kHttpStateFailed);
  EXPECT_EQ(loader.LastLogCode(), 206u);
  EXPECT_EQ(loader.LastStatusCode(), 0u);

  // Large enough that plenty is still outstanding when the first piece is reported; Received below
  // the full length then shows the stop came mid-body.
  HttpReply big = MakeReply("HTTP/1.1 200 OK", {"Content-Length: 4000000"}, std::string(4000000, 'x'));
  LoopbackHttpServer bigServer(Always(big));
  g_cancelOnFirstPiece = &cancel;
  EXPECT_FALSE(Get(bigServer));
  EXPECT_EQ(loader.State(), kHttpStateFailed);
  EXPECT_EQ(loader.LastLogCode(), 206u);
  EXPECT_LT(loader.Received(), 4000000u);
  EXPECT_FALSE(TargetExists());
}

// Returning true lets the operation proceed, so reads go through and writes fail.
bool FailWrites(platform::FileHandle, bool isWrite) { return !isWrite; }

TEST_F(HttpLoaderTest, ATargetThatCannotBeWrittenIsAFailure) {
  LoopbackHttpServer server(Always(MakeReply("HTTP/1.1 200 OK", {"Content-Length: 4"}, "JEXV")));
  EXPECT_FALSE(loader.Download("x", "missing-folder/scene.jex", "127.0.0.1", std::to_string(server.Port())));
  EXPECT_EQ(loader.State(), kHttpStateFailed);
  EXPECT_EQ(loader.LastLogCode(), 204u);

  platform::SetFileFaultHook(FailWrites);
  const bool written = Get(server);
  // The hook applies to the whole process, so it is removed before anything is checked and before
  // later tests touch files.
  platform::SetFileFaultHook(nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(loader.LastLogCode(), 204u);
  EXPECT_FALSE(TargetExists());
}

TEST_F(HttpLoaderTest, NoHostSendsNothingAndARefusedConnectIsRaised) {
  // An empty host returns false without throwing and leaves the state at none, in contrast to the
  // refused connect below.
  EXPECT_FALSE(loader.Download("x", kTarget, "", "80"));
  EXPECT_EQ(loader.State(), kHttpStateNone);

  uint16_t closedPort = 0;
  {
    // The server lives just long enough to be given a free port; its destruction closes the
    // listener, so connecting to that number is refused.
    LoopbackHttpServer gone(Always(HttpReply{}));
    closedPort = gone.Port();
  }
  EXPECT_THROW(loader.Download("x", kTarget, "127.0.0.1", std::to_string(closedPort)), boost::system::system_error);
  EXPECT_FALSE(TargetExists());
}

// With no descriptor left for the download's I/O context, the download fails with its error, raised to the caller
// like any network failure (before, closing the socket on the way out asked for the context again and ended the
// process); once descriptors come back, the same loader downloads again.
TEST_F(HttpLoaderTest, NoDescriptorForTheConnectionIsRaisedAndTheLoaderWorksAfterwards) {
  LoopbackHttpServer server(Always(MakeReply("HTTP/1.1 200 OK", {"Content-Length: 4"}, "JEXV")));
  const std::string port = std::to_string(server.Port());
  // The gate is static and so shared by all socket managers. It has to be lifted again before the
  // second download, which must succeed with the same loader.
  JEX_SocketManager::SetEntryGate([] { return false; });
  EXPECT_THROW(loader.Download("x", kTarget, "127.0.0.1", port), boost::system::system_error);
  JEX_SocketManager::SetEntryGate(nullptr);
  EXPECT_FALSE(TargetExists());
  EXPECT_TRUE(Get(server));
  EXPECT_EQ(Target(), "JEXV");
}

}  // namespace

// A server that runs as long as a fuzz run keeps only the requests it was told to: the fuzz targets' peer keeps
// none, so a run's memory does not grow with every redirect chain it follows.
TEST_F(HttpLoaderTest, TheLoopbackServerKeepsOnlyTheLastRequestsItWasToldTo) {
  // With 2 kept, the arrival of c makes three entries and the oldest, a, is dropped, leaving b and
  // c. With 0, nothing is stored in the first place.
  for (const size_t kept : {size_t{0}, size_t{2}}) {
    LoopbackHttpServer server(Always(MakeReply("HTTP/1.1 200 OK", {"Content-Length: 2"}, "ok")),
                              std::chrono::seconds(120), kept);
    for (const char* path : {"a", "b", "c"}) ASSERT_TRUE(Get(server, path));
    std::vector<std::string> targets;
    for (const std::string& request : server.Requests()) targets.push_back(request.substr(0, request.find(" HTTP")));
    const std::vector<std::string> expected =
        kept == 0 ? std::vector<std::string>{} : std::vector<std::string>{"GET /b", "GET /c"};
    EXPECT_EQ(targets, expected);
  }
}
