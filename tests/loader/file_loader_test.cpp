// Tests of the file loader: schemes and local paths, refused URLs and names, HTTP fetches with partial requests,
// redirects and error events, the record counter and the FTP log-in settings.
#include "loader/file_loader.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "core/error_event_sink.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "tests/net/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace {

using pomly_test::HttpReply;
using pomly_test::LoopbackHttpServer;
using pomly_test::MakeReply;

// Callback for InitDataDirectory that supplies a fixed name and reports success.
bool TesterName(std::string& name) {
  name = "loader-tester";
  return true;
}

// Keeps each error event as a code and detail pair in posting order, so tests can check both the
// content and that exactly one was posted. Status and tray calls are dropped.
class RecordingEventSink : public JEX_IErrorEventSink {
 public:
  void PostErrorEvent(uint32_t code, const std::string& detail) override { events.emplace_back(code, detail); }
  void PostStatusEvent(uint32_t, const std::string&) override {}
  void RestoreTrayIcon() override {}
  std::vector<std::pair<uint32_t, std::string>> events;
};

// The request line of a recorded request.
std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// Answers by path: redirects for /a.jex and /loop.jex, 404 for /dir/missing.jex, a body for anything else.
HttpReply Route(const std::string& request) {
  // The paths below are matched with a space on both sides, so they must be the whole request
  // target: "GET /a.jex HTTP/1.1" matches, while "/x/a.jex" or "/a.jex?idx=1" falls through to the
  // default answer.
  const std::string line = RequestLine(request);
  if (line.find(" /a.jex ") != std::string::npos) return MakeReply("HTTP/1.1 302 Found", {"Location: /b/c.jex"}, "");
  // The relative target resolves to /loop.jex again, so this redirect never ends by itself.
  if (line.find(" /loop.jex ") != std::string::npos) {
    return MakeReply("HTTP/1.1 301 Moved", {"Location: loop.jex"}, "");
  }
  if (line.find(" /dir/missing.jex ") != std::string::npos) return MakeReply("HTTP/1.1 404 Not Found", {}, "");
  // A redirect that leaves HTTP, which the loader has to refuse.
  if (line.find(" /dir/ftp.jex ") != std::string::npos) {
    return MakeReply("HTTP/1.1 302 Found", {"Location: ftp://127.0.0.1/x.jex"}, "");
  }
  // Seen from /dir/, this target becomes /b/x.jex?v=2: ".." removes dir, "." disappears and the
  // fragment is dropped.
  if (line.find(" /dir/rel.jex ") != std::string::npos) {
    return MakeReply("HTTP/1.1 307 Again", {"Location: ../b/./x.jex?v=2#top"}, "");
  }
  // 100 bytes, announced or only ended by the close.
  if (line.find(" /announced.jex ") != std::string::npos) {
    return MakeReply("HTTP/1.1 200 OK", {"Content-Length: 100"}, std::string(100, 'b'));
  }
  if (line.find(" /streamed.jex ") != std::string::npos) {
    return MakeReply("HTTP/1.1 200 OK", {"Connection: close"}, std::string(100, 'b'));
  }
  // The default body is seven bytes long, matching the announced length.
  return MakeReply("HTTP/1.1 200 OK", {"Content-Length: 7"}, "JEXV+ok");
}

// Each test gets its own server, loader and recorders, so request counts and events start from
// zero.
class FileLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDataDirectory(TesterName);
    platform::SetConsoleSink(&console);
    logger.SetConsoleEnabled(true);
    SetErrorEventSink(&sink);
  }
  // The event sink and the console are members, so the global registrations are removed before
  // they are destroyed. Files are deleted so that the existence checks of later tests start clean.
  void TearDown() override {
    SetErrorEventSink(nullptr);
    platform::SetConsoleSink(nullptr);
    for (const char* name : {"Scene.jex", "c.jex", "scene.jex", "announced.jex", "streamed.jex"}) {
      platform::DeleteFile(name);
    }
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(server.Port()); }
  // Searches the captured log for the code in its printed form, padded to four digits: 201 is
  // looked up as "][0201] :".
  bool Logged(uint32_t code) const {
    char tag[16];
    std::snprintf(tag, sizeof tag, "][%.4u] :", code);
    for (const auto& write : console.writes) {
      if (write.second.find(tag) != std::string::npos) return true;
    }
    return false;
  }

  platform::RecordingConsole console;
  JEX_Logger logger;
  RecordingEventSink sink;
  // Declared ahead of the server and the loader, so it is constructed before them and destroyed
  // after them.
  JEX_SocketManager sockets;
  LoopbackHttpServer server{Route};
  FileLoader loader{FtpCredentials{}};
  // Load leaves the local path here on success and the target URL on a redirect.
  std::u16string out;
};

TEST_F(FileLoaderTest, LocalUrlsGiveAbsolutePathsOrNamesInTheDataDirectory) {
  // Three slashes give an absolute path, two a name below the data directory. The scheme matches
  // in any case, while the path keeps its own. The test creates none of these files: for a local
  // URL, Load only works out the path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///tmp/a.jex", "/tmp/a.jex"},
      {"FILE:///tmp/Dir/A.JEX", "/tmp/Dir/A.JEX"},
      {"file://scene.jex", DataDirectory() + "scene.jex"},
      {"File://sub/Scene.Jex", DataDirectory() + "sub/Scene.Jex"},
  };
  for (const auto& [url, path] : cases) {
    SCOPED_TRACE(url);
    ASSERT_EQ(loader.Load(url, out, ""), kLoadDone);
    EXPECT_EQ(WideToUtf8(out), path);
    EXPECT_EQ(loader.SchemeKind(), kSchemeLocal);
  }
  // An overlong path is refused. That it leaves exactly one event also shows that the four good
  // URLs above posted none.
  EXPECT_EQ(loader.Load("file:///" + std::string(300, 'a'), out, ""), kLoadFailed);
  EXPECT_TRUE(sink.events.size() == 1 && sink.events[0].first == 201u);
}

TEST_F(FileLoaderTest, BadUrlsAreRefusedWithAnErrorEvent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ab", "ab"},
      {"Gopher://host/a.jex", "gopher"},
      {"HTTPS://host/a.jex", "https:"},
      {"file://", "No path in file://"},
      {"http:///a.jex", "No host in http:///a.jex"},
      {"http://127.0.0.1/a\r\nX-Injected: 1\r\n.jex", "Control character in URL"},
      {"ftp://127.0.0.1/a\x7f.jex", "Control character in URL"},
      {std::string("http://127.0.0.1/\xff.jex"), "URL is not UTF-8"},
  };
  for (const auto& [url, detail] : cases) {
    SCOPED_TRACE(detail);
    // Events and log are emptied for each URL, so the single event and the logged code belong to
    // this one.
    sink.events.clear();
    console.writes.clear();
    EXPECT_EQ(loader.Load(url, out, ""), kLoadFailed);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0], std::make_pair(201u, detail));
    EXPECT_TRUE(Logged(201));
  }
}

TEST_F(FileLoaderTest, DownloadsTakeOnlyPlainNamesThatAreNotTheEnginesOwnFiles) {
  // Near misses of the reserved names stay allowed: a suffix after pomly_cache.tqc, a prefix
  // before pomly_log.log, a lock name without its leading dot or with something after .lock. Two
  // dots inside a name are fine as well.
  for (const char* name : {"scene.jex", "a..b.jex", "pomly_cache.tqc.old", "my_pomly_log.log", "scene.jex?v=1",
                           "engine1.lock", ".engine1.lock.jex"}) {
    EXPECT_TRUE(IsAllowedDownloadName(name)) << name;
  }
  // Refused are empty and dot names, separators, control characters and the engine's own files.
  // The reserved names match in any case, and the log and lock names also with digits in them.
  for (const char* name : {"", ".", "..", "a\\b.jex", "a/b.jex", "pomly_cache.tqc", "POMLY_CACHE.TQC", "pomly_log.log",
                           "Pomly_Console.LOG", "pomly_socket.log", "devicecap.xml", "nppomly_20240101120000000.log",
                           "tab\t.jex", ".engine1234.lock", ".Engine7.LOCK"}) {
    EXPECT_FALSE(IsAllowedDownloadName(name)) << name;
  }
  // Refused before anything goes out: the server never hears of these.
  for (const std::string path : {"/dir/", "/dir/..", "/pomly_cache.tqc", "/pomly_log.log", "/devicecap.xml", ""}) {
    SCOPED_TRACE(path);
    sink.events.clear();
    // The name is taken from the end of the URL path, so "/dir/" gives an empty one and "/dir/.."
    // gives "..".
    EXPECT_EQ(loader.Load(Base() + path, out, ""), kLoadFailed);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, 201u);
  }
  // Checks the order of work: the name is judged before a request is sent.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FileLoaderTest, HttpFetchesSplitHostPortAndPathAndAppendThePartialRequest) {
  // The upper-case scheme is accepted, but the case of the path is kept both in the request and in
  // the local name.
  ASSERT_EQ(loader.Load("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/Dir/Scene.jex", out, ""), kLoadDone);
  EXPECT_EQ(loader.SchemeKind(), kSchemeHttp);
  EXPECT_EQ(WideToUtf8(out), DataDirectory() + "Scene.jex");
  EXPECT_EQ(pomly_test::ReadFileBytes(DataDirectory() + "Scene.jex"), "JEXV+ok");

  // The request text goes into the query between dollar signs, and the local name stays Scene.jex.
  ASSERT_EQ(loader.Load(Base() + "/Dir/Scene.jex", out, "1a2b$1-3,5"), kLoadDone);
  // As with FTP, the text is cut at the space and the closing dollar sign goes with it, leaving
  // "?idx=$1a2b$1" in the request line.
  ASSERT_EQ(loader.Load(Base() + "/Dir/Scene.jex", out, "1a2b$1 3"), kLoadDone);
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(RequestLine(requests[0]), "GET /Dir/Scene.jex HTTP/1.1");
  EXPECT_EQ(RequestLine(requests[1]), "GET /Dir/Scene.jex?idx=$1a2b$1-3,5$ HTTP/1.1");
  EXPECT_EQ(RequestLine(requests[2]), "GET /Dir/Scene.jex?idx=$1a2b$1 HTTP/1.1");
  EXPECT_EQ(requests[0].substr(requests[0].find("\r\n") + 2, 17), "Host: 127.0.0.1\r\n");
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(FileLoaderTest, RedirectTargetsAreResolvedAgainstTheUrlAndMustBeHttp) {
  // Each case holds the base URL, the Location value and the expected result, where an empty
  // string means refused. With base path /d/e/f.jex, "../../../g.jex" climbs two levels to the
  // root and the third ".." has nothing left to remove, giving /g.jex. "?r" keeps the path and
  // replaces the query. Dot segments inside a query are left alone, and "a:b/c.jex" counts as a
  // URL with scheme "a", not as a relative path.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://h:81/d/e/f.jex?idx=$a$", "http://x/y.jex", "http://x/y.jex"},
      {"http://h:81/d/e/f.jex", "HTTP://x/y.jex", "http://x/y.jex"},
      {"http://h:81/d/e/f.jex", "//x:82/y.jex", "http://x:82/y.jex"},
      {"http://h:81/d/e/f.jex", "/y.jex", "http://h:81/y.jex"},
      {"http://h:81/d/e/f.jex", "g.jex", "http://h:81/d/e/g.jex"},
      {"http://h:81/d/e/f.jex", "../../../g.jex", "http://h:81/g.jex"},
      {"http://h:81/d/e/f.jex", "./g/../h.jex?x=1#frag", "http://h:81/d/e/h.jex?x=1"},
      {"http://h:81/d/e/f.jex?q", "?r", "http://h:81/d/e/f.jex?r"},
      {"http://h:81/f.jex", "http://x/a/./b/../y.jex?p=/../", "http://x/a/y.jex?p=/../"},
      {"http://h:81/f.jex", "//x/a/../../y.jex", "http://x/y.jex"},
      {"http://h:81/f.jex", "http://x?q", "http://x?q"},
      {"http://h:81/f.jex", "a:b/c.jex", ""},
      {"http://h:81/f.jex", "https://x/y.jex", ""},
      {"http://h:81/f.jex", "ftp://x/y.jex", ""},
      {"http://h:81/f.jex", "file:///etc/passwd", ""},
      {"http://h:81/f.jex", "", ""},
      {"http://h:81/f.jex", "/a\nb", ""},
  };
  for (const auto& [base, location, expected] : cases) {
    EXPECT_EQ(ResolveHttpRedirect(base, location), expected) << base << " + " << location;
  }

  // Load itself does not follow the redirect: it returns kLoadRedirect with the resolved absolute
  // URL in out, and the caller decides whether to go on.
  ASSERT_EQ(loader.Load(Base() + "/dir/rel.jex", out, ""), kLoadRedirect);
  EXPECT_EQ(WideToUtf8(out), Base() + "/b/x.jex?v=2");
  EXPECT_TRUE(Logged(218));

  EXPECT_EQ(loader.Load(Base() + "/dir/ftp.jex", out, ""), kLoadFailed);
  // The only event so far comes from the FTP target; the accepted redirect before it was logged
  // but posted none.
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, 201u);
}

TEST_F(FileLoaderTest, RedirectChainsAreFollowedUpToABound) {
  // Two requests are made, /a.jex and then /b/c.jex, and the local name comes from the last URL,
  // not the first.
  ASSERT_EQ(loader.LoadFollowingRedirects(Base() + "/a.jex", out), kLoadDone);
  EXPECT_EQ(WideToUtf8(out), DataDirectory() + "c.jex");
  EXPECT_EQ(pomly_test::ReadFileBytes(DataDirectory() + "c.jex"), "JEXV+ok");
  EXPECT_EQ(RequestLine(server.Requests().at(1)), "GET /b/c.jex HTTP/1.1");

  // The server's list still holds the requests of the first chain, so only the difference is
  // counted.
  const size_t before = server.Requests().size();
  EXPECT_EQ(loader.LoadFollowingRedirects(Base() + "/loop.jex", out), kLoadFailed);
  // The first request plus one for each redirect allowed; the answer to the last of them is no
  // longer followed.
  EXPECT_EQ(server.Requests().size() - before, kMaxHttpRedirects + 1);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, 211u);
}

TEST_F(FileLoaderTest, HttpFailuresPostTheLoadersCodeWithStatusAndUrl) {
  EXPECT_EQ(loader.Load(Base() + "/dir/missing.jex", out, ""), kLoadFailed);
  ASSERT_EQ(sink.events.size(), 1u);
  // The detail joins the HTTP status and the requested URL with a bar.
  EXPECT_EQ(sink.events[0], std::make_pair(217u, "404|" + Base() + "/dir/missing.jex"));
  EXPECT_FALSE(platform::FileExists("missing.jex"));

  // To get a port where nothing listens, a server is started, its port is noted, and the inner
  // scope destroys it before the loader tries to connect.
  uint16_t closedPort = 0;
  {
    LoopbackHttpServer gone([](const std::string&) { return HttpReply{}; });
    closedPort = gone.Port();
  }
  sink.events.clear();
  console.writes.clear();
  EXPECT_EQ(loader.Load("http://127.0.0.1:" + std::to_string(closedPort) + "/scene.jex", out, ""), kLoadFailed);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, 211u);
  // Without an HTTP answer there is no status to compare, so the detail is only required not to be
  // empty.
  EXPECT_FALSE(sink.events[0].second.empty());
  ASSERT_FALSE(console.writes.empty());
  bool exceptionLine = false;
  // The failure must also reach the log under the LoadFile tag, with the code padded to four
  // digits.
  for (const auto& write : console.writes) exceptionLine |= write.second.find("[LoadFile  ][0211]") != std::string::npos;
  EXPECT_TRUE(exceptionLine);
}

TEST_F(FileLoaderTest, ADownloadPastTheBoundIsRefusedLeavesNoFileAndTellsThePage) {
  // A loader whose bound was never set must still allow at least one byte.
  EXPECT_GE(FileLoader(FtpCredentials{}).DownloadBound(), 1u) << "the store's and the disk's bound";
  // Both bodies are 100 bytes. The first announces its length, so the excess is known from the
  // headers; the second ends when the connection closes, so it shows only while the bytes arrive.
  for (const char* name : {"announced.jex", "streamed.jex"}) {
    SCOPED_TRACE(name);
    sink.events.clear();
    console.writes.clear();
    // One byte less than the body, to pin the exact limit together with the load at 100 below.
    loader.SetDownloadBound(99);
    EXPECT_EQ(loader.Load(Base() + "/" + name, out, ""), kLoadFailed);
    EXPECT_FALSE(platform::FileExists(name));
    ASSERT_EQ(sink.events.size(), 1u);
    // The HTTP status is 200 because the server answered normally; the refusal is the loader's own
    // and carries code 204.
    EXPECT_EQ(sink.events[0], std::make_pair(204u, "200|" + Base() + "/" + name));
    EXPECT_TRUE(Logged(204));
    bool reason = false;
    for (const auto& write : console.writes) reason |= write.second.find("more than the 99 a download may take") != std::string::npos;
    EXPECT_TRUE(reason);

    // At the bound it is whole.
    sink.events.clear();
    loader.SetDownloadBound(100);
    EXPECT_EQ(loader.Load(Base() + "/" + name, out, ""), kLoadDone);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(platform::FileExists(name));
  }
}

// A scene file's bytes: the 24-byte header, then records of a 14-byte header (payload size at offset 10) and
// their payloads.
std::string RecordHeader(uint32_t payloadSize) {
  // The bytes before the size are filled with 1 instead of 0, so a size read from the wrong offset
  // would come out wrong and upset the count.
  std::string header(14, '\x01');
  // Little-endian, lowest byte first: 300 is 0x12C and is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header[10 + i] = static_cast<char>((payloadSize >> (8 * i)) & 0xFF);
  return header;
}

std::string SceneBytes(const std::vector<uint32_t>& payloads) {
  std::string bytes(24, 'h');
  for (uint32_t size : payloads) bytes += RecordHeader(size) + std::string(size, 'p');
  return bytes;
}

TEST_F(FileLoaderTest, CountRecordsCountsWholeRecordHeadersAcrossBlocks) {
  // Zero payloads put two headers back to back, and 13 and 14 lie just below and at the length of
  // a header. The whole file has 24 + 7 * 14 + 63 = 185 bytes.
  const std::vector<uint32_t> payloads = {0, 5, 30, 0, 1, 14, 13};
  const std::string bytes = SceneBytes(payloads);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The block sizes lie around the 14-byte record header and the 24-byte file header, so headers
  // are split at many different places. The last size passes the file in one piece.
  for (size_t blockSize : {size_t{1}, size_t{2}, size_t{7}, size_t{13}, size_t{14}, size_t{15}, size_t{24},
                           size_t{25}, bytes.size()}) {
    uint32_t total = 0;
    for (size_t at = 0; at < bytes.size(); at += blockSize) {
      const uint32_t length = static_cast<uint32_t>(std::min(blockSize, bytes.size() - at));
      // The flag marks the first block of a file and restarts the counter. Later calls continue
      // from the state kept in the loader, and each returns only the records completed by its own
      // block.
      total += loader.CountRecords(data + at, length, at == 0);
    }
    EXPECT_EQ(total, payloads.size()) << "blocks of " << blockSize;
  }
  // A record counts only once its whole header is there.
  EXPECT_EQ(loader.CountRecords(data, 24 + 13, true), 0u);
  // Offset 37 is 24 + 13, the last byte of the first record header. It completes the header begun
  // in the call before, so this one-byte block counts one record.
  EXPECT_EQ(loader.CountRecords(data + 37, 1, false), 1u);
  // A huge announced payload is skipped, not buffered; a size below 0 carries no payload.
  const std::string huge = std::string(24, 'h') + RecordHeader(0x7FFFFFFFu) + std::string(100, 'p');
  // The 100 bytes after the header belong to the announced payload and must not be read as further
  // headers.
  EXPECT_EQ(loader.CountRecords(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), true), 1u);
  // FFFFFFFF is -1 as a signed 32-bit size, so the next header is expected directly behind this
  // one and both records count.
  const std::string negative = std::string(24, 'h') + RecordHeader(0xFFFFFFFFu) + RecordHeader(0);
  EXPECT_EQ(loader.CountRecords(reinterpret_cast<const uint8_t*>(negative.data()), negative.size(), true), 2u);
}

TEST(FileLoaderHelpers, StringToIntReadsLikeAStreamAndDecimalTextWritesBack) {
  // Leading spaces are skipped and reading stops at the first character that is not a digit, so
  // "12abc" gives 12. Text without a number, and a number too large for 32 bits, give 0.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"21", 21}, {" 8080", 8080}, {"12abc", 12}, {"-5", -5}, {"abc", 0}, {"", 0}, {"99999999999", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(StringToInt(text), value) << text;
  // The largest 32-bit value must not come out negative, and zero must still give one digit.
  EXPECT_EQ(UIntToDecimalText(4294967295u), "4294967295");
  EXPECT_EQ(UIntToDecimalText(0), "0");
}

TEST(FileLoaderSettings, TheFtpLogInComesFromTheSettingsWithBuiltInDefaults) {
  // Values left from before would hide the built-in defaults, so both are removed first.
  platform::RegDeleteValue(platform::Hive::LocalMachine, kConfigRegistryKey, kFtpUserSetting);
  platform::RegDeleteValue(platform::Hive::LocalMachine, kConfigRegistryKey, kFtpPasswordSetting);
  FtpCredentials defaults = ReadFtpCredentials();
  EXPECT_EQ(defaults.user, kDefaultFtpUser);
  EXPECT_EQ(defaults.password, kDefaultFtpPassword);

  // Once set, the stored values take the place of both defaults.
  ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kConfigRegistryKey, kFtpUserSetting, "viewer"));
  ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kConfigRegistryKey, kFtpPasswordSetting, "s3cret"));
  const FtpCredentials set = ReadFtpCredentials();
  EXPECT_EQ(set.user, "viewer");
  EXPECT_EQ(set.password, "s3cret");
  // Removed again so that later readers of the settings get the defaults.
  platform::RegDeleteValue(platform::Hive::LocalMachine, kConfigRegistryKey, kFtpUserSetting);
  platform::RegDeleteValue(platform::Hive::LocalMachine, kConfigRegistryKey, kFtpPasswordSetting);
}

}  // namespace
