// Tests of the file loader's FTP downloads against a pyftpdlib server on loopback.
#include "loader/file_loader.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "platform/console.h"
#include "platform/file.h"
#include "core/error_event_sink.h"
#include "tests/net/ftp_test_server.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Callback for InitDataDirectory: it fills in a fixed name and reports success.
bool TesterName(std::string& name) {
  name = "ftp-tester";
  return true;
}

// What the progress callback saw, as (done, total, text) in call order. The loader pointer is not
// owned; while it is set, the callback aborts that loader from inside its own transfer.
struct Progress {
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> calls;
  FileLoader* abortOnFirstBlock = nullptr;
};
// The callback receives only numbers and a text, no pointer to the fixture, so it finds the
// running test's recorder here. SetUp sets it, and TearDown clears it before the fixture goes
// away.
Progress* g_progress = nullptr;

// The values 3 and 4 are those SetUp registers with SetProgressCallback; the loader must hand them
// back unchanged on each call.
void RecordProgress(uint32_t user, uint32_t context, uint32_t done, uint32_t total, const char* text) {
  EXPECT_EQ(user, 3u);
  EXPECT_EQ(context, 4u);
  if (g_progress == nullptr) return;
  g_progress->calls.emplace_back(done, total, text);
  // Both conditions single out reports about data: the opening call has done 0, and the closing
  // call is (1, 0, ""), which total > 1 rules out. The abort is raised on the thread that is
  // inside Load.
  if (g_progress->abortOnFirstBlock != nullptr && done > 0 && total > 1) g_progress->abortOnFirstBlock->Abort();
}

// Scene-file bytes: a 24-byte header and records with the given payload sizes.
std::string SceneBytes(const std::vector<uint32_t>& payloads) {
  std::string bytes(24, 'h');
  for (uint32_t size : payloads) {
    std::string header(14, '\0');
    // The payload size goes little-endian into bytes 10 to 13 of the record header: 20000 is
    // 0x4E20, stored as 20 4E 00 00.
    for (int i = 0; i < 4; ++i) header[10 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    bytes += header + std::string(size, 'p');
  }
  return bytes;
}

class FileLoaderFtpTest : public ::testing::Test {
 protected:
  // Directory and server are built once and shared by all tests of the suite. The directory has to
  // exist first, because the server is given its path.
  static void SetUpTestSuite() {
    root = std::make_unique<pomly_test::TempDir>();
    ASSERT_TRUE(platform::CreateDirectory(root->File("dir")));
    ASSERT_TRUE(pomly_test::WriteFileBytes(root->File("dir/scene.jex"), "JEXV whole scene"));
    // The file that answers a partial request: its name is the plain one followed by a space and
    // the request text between dollar signs. Its content differs from the whole scene, so a test
    // can tell which file was served.
    ASSERT_TRUE(pomly_test::WriteFileBytes(root->File("dir/scene.jex $c0ffee$1-3$"), "JEXV partial scene"));
    ASSERT_TRUE(pomly_test::WriteFileBytes(root->File("big.bin"), BigContent()));
    ASSERT_TRUE(pomly_test::WriteFileBytes(root->File("records.jex"), SceneBytes({0, 20000, 5})));
    ASSERT_TRUE(pomly_test::WriteFileBytes(root->File("short.bin"), std::string(1000, 's')));
    // An .announce file holds the size the server reports for its neighbour. Here 1000 bytes are
    // announced as 1100, and below 30000 bytes are announced as 20000.
    ASSERT_TRUE(pomly_test::WriteFileBytes(root->File("short.bin.announce"), "1100"));
    ASSERT_TRUE(pomly_test::WriteFileBytes(root->File("long.bin"), std::string(30000, 'l')));
    ASSERT_TRUE(pomly_test::WriteFileBytes(root->File("long.bin.announce"), "20000"));
    server = std::make_unique<pomly_test::FtpTestServer>(root->Path(), kDefaultFtpUser, kDefaultFtpPassword);
  }
  // The server goes first, since it serves out of the directory that is removed next.
  static void TearDownTestSuite() {
    server.reset();
    root.reset();
  }

  // Log output is routed into the recording console, which is what Logged searches, and the
  // progress callback is tied to this test's recorder.
  void SetUp() override {
    InitDataDirectory(TesterName);
    platform::SetConsoleSink(&console);
    logger.SetConsoleEnabled(true);
    loader.SetProgressCallback(RecordProgress, 3, 4);
    g_progress = &progress;
  }
  // The global recorder and the console sink point at members of this fixture, so both are
  // detached before those members are destroyed. Deleting the downloads keeps one test's file from
  // satisfying or breaking a check in the next.
  void TearDown() override {
    g_progress = nullptr;
    platform::SetConsoleSink(nullptr);
    for (const char* name : {"scene.jex", "big.bin", "records.jex", "short.bin", "long.bin", "missing.jex"}) {
      platform::DeleteFile(name);
    }
  }

  // Gives both the served file and the expected download. The bytes depend on their position,
  // starting 0, 16, 32, 49, so data shifted by a few bytes would not compare equal.
  static std::string BigContent() {
    std::string bytes(3'000'000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
    return bytes;
  }
  // The path is given without a leading slash. The port is read from the running server, so this
  // works only after SetUpTestSuite.
  static std::string Url(const std::string& path) {
    return "ftp://127.0.0.1:" + std::to_string(server->Port()) + "/" + path;
  }
  // Looks for the code as the log prints it, padded to four digits: 213 becomes "][0213] :". The
  // buffer fits even a ten-digit code, with 15 characters and the terminator.
  bool Logged(uint32_t code) const {
    char tag[16];
    std::snprintf(tag, sizeof tag, "][%.4u] :", code);
    for (const auto& write : console.writes) {
      if (write.second.find(tag) != std::string::npos) return true;
    }
    return false;
  }

  static inline std::unique_ptr<pomly_test::TempDir> root;
  static inline std::unique_ptr<pomly_test::FtpTestServer> server;
  platform::RecordingConsole console;
  JEX_Logger logger;
  FileLoader loader{FtpCredentials{}};
  Progress progress;
  // Receives the local path of the file when Load succeeds.
  std::u16string out;
};

TEST_F(FileLoaderFtpTest, DownloadsIntoTheDataDirectoryInBlocksWithProgress) {
  ASSERT_EQ(loader.Load(Url("big.bin"), out, ""), kLoadDone);
  EXPECT_EQ(loader.SchemeKind(), kSchemeFtp);
  EXPECT_EQ(WideToUtf8(out), DataDirectory() + "big.bin");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of three million
  // bytes.
  EXPECT_TRUE(pomly_test::ReadFileBytes("big.bin") == BigContent());

  // The least there can be is the opening call, one block and the closing call.
  ASSERT_GE(progress.calls.size(), 3u);
  EXPECT_EQ(progress.calls.front(), std::make_tuple(0u, 0u, std::string("big.bin")));
  EXPECT_EQ(progress.calls.back(), std::make_tuple(1u, 0u, std::string()));
  uint32_t previous = 0;
  // Skips the first and last calls. In between, done must grow with each report, by no more than
  // one block, and the total must stay the announced size.
  for (size_t i = 1; i + 1 < progress.calls.size(); ++i) {
    const auto& [done, total, name] = progress.calls[i];
    EXPECT_GT(done, previous);
    EXPECT_LE(done - previous, platform::kFtpBlockSize);
    EXPECT_EQ(total, 3'000'000u);
    previous = done;
  }
  EXPECT_EQ(previous, 3'000'000u);
}

TEST_F(FileLoaderFtpTest, APartialRequestAsksForItsOwnNameAndKeepsTheLocalName) {
  // The server is asked for "dir/scene.jex $c0ffee$1-3$", yet the result is stored as scene.jex.
  // The whole scene loaded next replaces it under the same name.
  ASSERT_EQ(loader.Load(Url("dir/scene.jex"), out, "c0ffee$1-3"), kLoadDone);
  EXPECT_EQ(pomly_test::ReadFileBytes("scene.jex"), "JEXV partial scene");
  ASSERT_EQ(loader.Load(Url("dir/scene.jex"), out, ""), kLoadDone);
  EXPECT_EQ(pomly_test::ReadFileBytes("scene.jex"), "JEXV whole scene");
  // A request text with a space loses everything from the space on, its closing "$" included.
  EXPECT_EQ(loader.Load(Url("dir/scene.jex"), out, "c0ffee$1-3 4"), kLoadFailed);
  // What is asked for is "dir/scene.jex $c0ffee$1-3", a name the server does not have, hence the
  // same code as for a missing file.
  EXPECT_TRUE(Logged(213));
}

TEST_F(FileLoaderFtpTest, WithAnExpectedRecordCountProgressCountsRecords) {
  // With a count set, done and total are in records instead of bytes.
  loader.SetExpectedRecords(3);
  ASSERT_EQ(loader.Load(Url("records.jex"), out, ""), kLoadDone);
  ASSERT_GE(progress.calls.size(), 3u);
  // The last call only closes the progress, so the final data report is the one before it.
  EXPECT_EQ(progress.calls[progress.calls.size() - 2], std::make_tuple(3u, 3u, std::string("records.jex")));
  // The count belongs to one transfer.
  progress.calls.clear();
  ASSERT_EQ(loader.Load(Url("records.jex"), out, ""), kLoadDone);
  // Back to bytes: the 24-byte header, three 14-byte record headers and payloads of 0, 20000 and 5
  // make 20071.
  EXPECT_EQ(std::get<1>(progress.calls[progress.calls.size() - 2]), 20000u + 24 + 3 * 14 + 5);
}

TEST_F(FileLoaderFtpTest, FailuresGiveTheirCodeAndLeaveNoFile) {
  struct Case {
    const char* path;
    const char* localName;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"missing.jex", "missing.jex", 213},
      {"short.bin", "short.bin", 205},  // fewer bytes than announced
      {"long.bin", "long.bin", 205},    // more bytes than announced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Without this, a code logged by an earlier case could satisfy the check for this one.
    console.writes.clear();
    EXPECT_EQ(loader.Load(Url(c.path), out, ""), kLoadFailed);
    EXPECT_TRUE(Logged(c.code));
    EXPECT_FALSE(platform::FileExists(c.localName));
  }

  // A log-in the server does not know fails with its own code, before any file is created.
  FileLoader stranger{FtpCredentials{"someone", "else"}};
  console.writes.clear();
  EXPECT_EQ(stranger.Load(Url("dir/scene.jex"), out, ""), kLoadFailed);
  EXPECT_TRUE(Logged(203));
  EXPECT_FALSE(platform::FileExists("scene.jex"));
}

TEST_F(FileLoaderFtpTest, ATransferPastTheDownloadBoundIsRefusedLeavesNoFileAndTellsThePage) {
  // Keeps error events only; the other two calls of the interface do not matter here.
  struct Events : JEX_IErrorEventSink {
    void PostErrorEvent(uint32_t code, const std::string& detail) override { events.emplace_back(code, detail); }
    void PostStatusEvent(uint32_t, const std::string&) override {}
    void RestoreTrayIcon() override {}
    std::vector<std::pair<uint32_t, std::string>> events;
  } sink;
  SetErrorEventSink(&sink);
  for (const char* name : {"big.bin", "long.bin"}) {
    SCOPED_TRACE(name);
    sink.events.clear();
    console.writes.clear();
    // Both announced sizes exceed their bound: 3,000,000 against 1,000,000 and 20000 against
    // 15000. For long.bin the bound must win over the size mismatch, which would give 205.
    loader.SetDownloadBound(std::string(name) == "big.bin" ? 1'000'000 : 15'000);
    EXPECT_EQ(loader.Load(Url(name), out, ""), kLoadFailed);
    EXPECT_TRUE(Logged(204));
    EXPECT_FALSE(platform::FileExists(name));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, 204u);
    EXPECT_NE(sink.events[0].second.find("a download may take"), std::string::npos);
  }
  SetErrorEventSink(nullptr);
}

TEST_F(FileLoaderFtpTest, AnAbortDuringTheTransferRemovesThePartialFile) {
  // RecordProgress now calls Abort on this loader at the first data report, in the middle of the
  // transfer.
  progress.abortOnFirstBlock = &loader;
  EXPECT_EQ(loader.Load(Url("big.bin"), out, ""), kLoadFailed);
  EXPECT_TRUE(Logged(206));
  EXPECT_FALSE(platform::FileExists("big.bin"));
  // Load clears the abort flag on its way out; a flag left set would end the next transfer too.
  // The closing progress call is made even after an abort.
  EXPECT_EQ(loader.AbortFlag().load(), 0);
  EXPECT_EQ(progress.calls.back(), std::make_tuple(1u, 0u, std::string()));
  // The loader is ready for the next transfer.
  progress.abortOnFirstBlock = nullptr;
  EXPECT_EQ(loader.Load(Url("dir/scene.jex"), out, ""), kLoadDone);
}

TEST_F(FileLoaderFtpTest, AnAbortWhileTheLogInIsAnsweredIsNotLost) {
  // The server reads this file as the number of seconds to hold back its answer to the log-in.
  ASSERT_TRUE(pomly_test::WriteFileBytes(root->File("login.delay"), "1.5"));
  // Aborts from a second thread 200 ms in, while Load is still waiting for the log-in answer.
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    loader.Abort();
  });
  const Clock::time_point start = Clock::now();
  const int32_t result = loader.Load(Url("dir/scene.jex"), out, "");
  const Clock::duration took = Clock::now() - start;
  // Joined before any check is made, and nothing between start and join can leave the test early,
  // so the thread is never destroyed while joinable.
  canceller.join();
  platform::DeleteFile(root->File("login.delay"));
  EXPECT_EQ(result, kLoadFailed);
  EXPECT_TRUE(Logged(206));
  // Less than the 1.5 second delay, so Load must have returned without waiting for the server's
  // answer.
  EXPECT_LT(took, std::chrono::milliseconds(1200));
  EXPECT_FALSE(platform::FileExists("scene.jex"));
  // Let the server finish the delayed answer before the next test logs in.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// The handlers run inside libcurl, which no exception may cross: one thrown by a handler stops the transfer.
TEST_F(FileLoaderFtpTest, AHandlerThatThrowsStopsTheTransfer) {
  // Drives the transfer class directly, without the loader, so that the test can supply its own
  // handlers.
  platform::FtpRequest request;
  request.host = "127.0.0.1";
  request.port = static_cast<uint16_t>(server->Port());
  request.user = kDefaultFtpUser;
  request.password = kDefaultFtpPassword;
  request.path = "big.bin";
  auto accept = [](int64_t) { return true; };
  auto refuse = [](int64_t) -> bool { throw std::runtime_error("open"); };
  auto take = [](const uint8_t*, size_t) { return true; };
  auto fail = [](const uint8_t*, size_t) -> bool { throw std::runtime_error("block"); };
  // Pass 0 throws when the file is opened; pass 1 lets the open succeed and throws on the first
  // block.
  for (int throwing = 0; throwing < 2; ++throwing) {
    SCOPED_TRACE(throwing);
    platform::FtpTransfer transfer;
    ASSERT_TRUE(transfer.Open());
    // The lambdas have different types, so each is wrapped in the handler type to give both
    // branches of the conditional a common one.
    const platform::FtpTransfer::OpenHandler onOpen = throwing == 0 ? platform::FtpTransfer::OpenHandler(refuse)
                                                                    : platform::FtpTransfer::OpenHandler(accept);
    const platform::FtpTransfer::BlockHandler onBlock = throwing == 0 ? platform::FtpTransfer::BlockHandler(take)
                                                                      : platform::FtpTransfer::BlockHandler(fail);
    EXPECT_EQ(transfer.Retrieve(request, nullptr, onOpen, onBlock), platform::FtpEnd::Stopped);
  }
}

}  // namespace
