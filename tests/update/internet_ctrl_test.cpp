// The update server's HTTP session against a scripted loopback server: statuses, bodies, damage, stalls, stops.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/http_get.h"
#include "platform/machine_state.h"
#include "tests/net/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "update/common/internet_ctrl.h"

namespace {

using pomly_test::HttpReply;
using pomly_test::LoopbackHttpServer;
using pomly_test::MakeReply;

// Each byte depends on its position, so a lost or shifted block shows up in a comparison. The i /
// 251 term keeps the pattern from repeating every 256 bytes: body[0] is 0, while body[256] is
// (1792 + 1) & 0xFF = 1.
std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return body;
}

// Answers by the request path: what each case of the table below needs.
HttpReply Answer(const std::string& request, uint16_t port) {
  // In "GET /big HTTP/1.1" the first blank is at 3, so start is 4, and the next blank at 8 gives
  // the four characters "/big". An unescaped blank would cut the path short: "/a b.txt" would be
  // read as "/a" and get the 404.
  const size_t start = request.find(' ') + 1;
  const std::string path = request.substr(start, request.find(' ', start) - start);
  static const std::string big = Body(300 * 1024);
  if (path == "/big") return MakeReply("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(big.size())}, big);
  if (path == "/a%20b.txt") return MakeReply("HTTP/1.1 200 OK", {"Content-Length: 2"}, "ok");
  if (path == "/noLength") return MakeReply("HTTP/1.1 200 OK", {"Connection: close"}, "until close");
  if (path == "/server-error") return MakeReply("HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}, "");
  if (path == "/moved") {
    return MakeReply("HTTP/1.1 302 Found",
                     {"Location: http://127.0.0.1:" + std::to_string(port) + "/a%20b.txt", "Content-Length: 0"}, "");
  }
  if (path == "/loop") return MakeReply("HTTP/1.1 302 Found", {"Location: /loop", "Content-Length: 0"}, "");
  if (path == "/elsewhere") return MakeReply("HTTP/1.1 302 Found", {"Location: file:///etc/passwd"}, "");
  if (path == "/truncated") {
    HttpReply reply = MakeReply("HTTP/1.1 200 OK", {"Content-Length: 100000"}, Body(100000));
    // Counting back from the end holds back the last 50000 body bytes whatever the length of the
    // head, so the client gets half of what Content-Length promised.
    reply.sendLimit = reply.bytes.size() - 50000;
    return reply;
  }
  if (path == "/stall") {
    HttpReply reply = MakeReply("HTTP/1.1 200 OK", {"Content-Length: 100000"}, Body(100000));
    reply.sendLimit = reply.bytes.size() - 50000;
    reply.holdMs = 30000;
    return reply;
  }
  return MakeReply("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "");
}

// Member order matters. ctrl is handed the addresses of log and keepGoing and a base URL made from
// the server's port, so all three must be built before it. Destruction runs in reverse, so ctrl
// goes before anything it was given.
struct Session {
  pomly_test::TempDir dir;
  update::UpdateLog log;
  std::atomic<bool> keepGoing{true};
  LoopbackHttpServer server;
  update::WInternetCtrl ctrl;

  // The lambda asks for the port on each request, not when it is made, because the server is still
  // being constructed at that point. Of the three waits, 1500 ms is the receive wait that the
  // stall case runs into.
  Session()
      : server([this](const std::string& request) { return Answer(request, server.Port()); }),
        ctrl(Base(), &log, &keepGoing, {10000, 1500, 10000}) {
    log.SetPath(dir.File("update.log"));
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(server.Port()) + "/"; }
  std::string Log() const { return pomly_test::ReadFileBytes(dir.File("update.log")); }
};

TEST(InternetCtrl, DownloadsBodiesOnlyForStatus200) {
  Session s;
  EXPECT_FALSE(s.ctrl.OpenUrl(s.Base() + "big")) << "no session yet";
  ASSERT_TRUE(s.ctrl.Open());
  EXPECT_TRUE(s.ctrl.IsConnected()) << "a loopback server counts as online";

  ASSERT_TRUE(s.ctrl.OpenUrl(s.Base() + "big"));
  EXPECT_TRUE(s.ctrl.HasRequest());
  ASSERT_TRUE(s.ctrl.SaveToFile(s.dir.File("big")));
  EXPECT_FALSE(s.ctrl.HasRequest()) << "a finished download closes its request";
  EXPECT_EQ(pomly_test::ReadFileBytes(s.dir.File("big")), Body(300 * 1024));

  // Without a length, the closed connection is the proper end of the body, so this save succeeds
  // where the truncated one below fails.
  ASSERT_TRUE(s.ctrl.OpenUrl(s.Base() + "noLength"));
  ASSERT_TRUE(s.ctrl.SaveToFile(s.dir.File("noLength")));
  EXPECT_EQ(pomly_test::ReadFileBytes(s.dir.File("noLength")), "until close");

  // A blank goes out as %20, as a browser sends it; redirects are followed.
  ASSERT_TRUE(s.ctrl.OpenUrl(s.Base() + "moved"));
  ASSERT_TRUE(s.ctrl.SaveToFile(s.dir.File("moved")));
  EXPECT_EQ(pomly_test::ReadFileBytes(s.dir.File("moved")), "ok");
  ASSERT_TRUE(s.ctrl.OpenUrl(s.Base() + "a b.txt"));
  ASSERT_TRUE(s.ctrl.SaveToFile(s.dir.File("ab")));

  bool userAgentSeen = false;
  for (const std::string& request : s.server.Requests()) {
    // The closing "\r\n" pins the end of the header value, so a longer agent name that merely
    // starts with the base URL does not count. One matching request is enough.
    userAgentSeen = userAgentSeen || request.find("User-Agent: " + s.Base() + "\r\n") != std::string::npos;
  }
  EXPECT_TRUE(userAgentSeen) << "the agent name is the server base URL";
}

TEST(InternetCtrl, StatusFailuresAreLoggedAsTheUpdaterWritesThem) {
  Session s;
  ASSERT_TRUE(s.ctrl.Open());
  EXPECT_FALSE(s.ctrl.OpenUrl(s.Base() + "missing"));
  EXPECT_FALSE(s.ctrl.OpenUrl(s.Base() + "server-error"));
  // The log is read before the later failures can add to it, so both lines stem from the 404 and
  // the 500.
  const std::string log = s.Log();
  EXPECT_NE(log.find(" : Can't connect to Update Server.\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" : ERROR HTTP code500\n"), std::string::npos) << log;
  EXPECT_TRUE(s.ctrl.HasRequest()) << "a failed request stays open until it is closed or replaced";
  s.ctrl.CloseRequest();
  EXPECT_FALSE(s.ctrl.SaveToFile(s.dir.File("none")));

  // Redirect loops are bounded and other schemes are never followed.
  EXPECT_FALSE(s.ctrl.OpenUrl(s.Base() + "loop"));
  EXPECT_FALSE(s.ctrl.OpenUrl(s.Base() + "elsewhere"));
  EXPECT_FALSE(s.ctrl.OpenUrl("file:///etc/passwd"));
  EXPECT_FALSE(s.ctrl.OpenUrl("http://127.0.0.1:1/refused"));
}

TEST(InternetCtrl, DamagedStalledAndStoppedDownloadsFail) {
  Session s;
  ASSERT_TRUE(s.ctrl.Open());
  ASSERT_TRUE(s.ctrl.OpenUrl(s.Base() + "truncated"));
  EXPECT_FALSE(s.ctrl.SaveToFile(s.dir.File("truncated")));
  EXPECT_LT(pomly_test::ReadFileBytes(s.dir.File("truncated")).size(), 100000u) << "what came stays";

  // The head arrives in full, so OpenUrl succeeds; only reading the body runs into the silence.
  ASSERT_TRUE(s.ctrl.OpenUrl(s.Base() + "stall"));
  EXPECT_FALSE(s.ctrl.SaveToFile(s.dir.File("stall"))) << "the receive wait is 1.5 s, the server's silence 30 s";

  ASSERT_TRUE(s.ctrl.OpenUrl(s.Base() + "big"));
  // Cleared only after OpenUrl has succeeded, so the failure must come from the save. Nothing sets
  // it back, hence this case comes last.
  s.keepGoing = false;  // the updater begins to close
  EXPECT_FALSE(s.ctrl.SaveToFile(s.dir.File("stopped")));
  s.ctrl.CloseRequest();
  s.ctrl.CloseSession();
  EXPECT_FALSE(s.ctrl.IsConnected());
}

TEST(HttpUrls, CanonicalFormAndHost) {
  bool ok = false;
  EXPECT_EQ(platform::CanonicalizeHttpUrl("http://h/a b\tc\x7F", &ok), "http://h/a%20b%09c%7F");
  EXPECT_TRUE(ok);
  EXPECT_EQ(platform::CanonicalizeHttpUrl("HTTPS://h/x", &ok), "HTTPS://h/x");
  EXPECT_TRUE(ok);
  platform::CanonicalizeHttpUrl("ftp://h/x", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(platform::HttpUrlHost("http://user@example.org:8080/TROQ/"), "example.org");
  // The brackets mark where the address ends; without them the colons inside "::1" could not be
  // told from the one before the port.
  EXPECT_EQ(platform::HttpUrlHost("https://[::1]:99/x"), "::1");
  EXPECT_EQ(platform::HttpUrlHost("http://127.0.0.1"), "127.0.0.1");
  EXPECT_TRUE(platform::IsLoopbackHost("127.8.9.10"));
  EXPECT_TRUE(platform::IsLoopbackHost("localhost"));
  EXPECT_FALSE(platform::IsLoopbackHost("128.0.0.1"));
}

}  // namespace
