// Fuzz target: URLs and redirect targets. The input's first line is the URL that answered, the second a redirect's
// Location, both resolved (and both read as update-server URLs); the third is a URL the file loader fetches, its
// host turned into a loopback peer that answers with the rest of the input.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/system/system_error.hpp>

#include "fuzz/answering_http_peer.h"
#include "fuzz/fuzz_support.h"
#include "loader/file_loader.h"
#include "net/socket_manager.h"
#include "platform/http_get.h"

namespace {

pomly_fuzz::AnsweringHttpPeer& Peer() { return pomly_fuzz::AnsweringHttpPeer::Instance(); }

std::string_view NextLine(std::string_view& input) {
  const size_t cut = input.find('\n');
  const std::string_view line = input.substr(0, cut);
  input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  return line;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// The resolved target is an http URL whose path holds no "." or ".." segment. The authority ends at the first '/'
// or '?'; a query may hold any '/' and '.'.
void CheckResolved(const std::string& resolved) {
  if (resolved.empty()) return;
  if (resolved.rfind("http://", 0) != 0) std::abort();
  const std::string_view rest = std::string_view(resolved).substr(7);
  const size_t pathStart = rest.find_first_of("/?");
  if (pathStart == std::string_view::npos || rest[pathStart] == '?') return;
  std::string_view path = rest.substr(pathStart);
  path = path.substr(0, path.find('?'));
  for (size_t at = 0; at < path.size();) {
    const size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string_view segment = path.substr(at + 1, end - at - 1);
    if (segment == "." || segment == "..") std::abort();
    at = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  pomly_fuzz::KeepSocketManager();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string base(NextLine(input));
  const std::string location(NextLine(input));
  const std::string fetch(NextLine(input));

  CheckResolved(ResolveHttpRedirect(base, location));
  for (const std::string* url : {&base, &location}) {
    bool ok = false;
    const std::string canonical = platform::CanonicalizeHttpUrl(*url, &ok);
    if (ok != !canonical.empty()) std::abort();
    (void)platform::HttpUrlHost(*url);
  }

  // Only the loopback peer is ever asked: an http URL's host is replaced, an ftp URL is not fetched.
  std::string url = fetch;
  if (StartsWithNoCase(fetch, "http://")) {
    const size_t hostEnd = fetch.find('/', 7);
    url = "http://127.0.0.1:" + std::to_string(Peer().Port()) +
          (hostEnd == std::string::npos ? std::string() : fetch.substr(hostEnd));
  } else if (StartsWithNoCase(fetch, "ftp://")) {
    return 0;
  }
  Peer().SetAnswer(std::string(input));
  FileLoader loader(FtpCredentials{});
  std::u16string outPath;
  try {
    loader.Load(url, outPath, input.size() % 2 == 0 ? std::string() : std::string("3"));
  } catch (const boost::system::system_error&) {
  }
  return 0;
}
