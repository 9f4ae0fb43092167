// HTTP GET over libcurl's multi interface, polled so that the caller reads the body in its own blocks and stalls
// and cancels are seen promptly; the body is held back (transfer paused) while the caller has not read it.
#include "platform/http_get.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "platform/clock.h"

namespace platform {

namespace {

// How long one round of the transfer waits for the network before the caller's flags are looked at again.
constexpr int kPollMs = 20;
// Body bytes kept ahead of the reader before the transfer is paused.
constexpr size_t kBodyAhead = 1024 * 1024;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t SchemeLength(std::string_view url) {
  if (StartsWithNoCase(url, "http://")) return 7;
  if (StartsWithNoCase(url, "https://")) return 8;
  return 0;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  return static_cast<HttpSession*>(user)->OnBody(data, size * count);
}

size_t OnHeaderData(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpSession*>(user)->OnHeaderLine(data, size * count);
  return size * count;
}

bool StopAsked(const HttpStop& stop) { return stop && stop(); }

}  // namespace

std::string CanonicalizeHttpUrl(const std::string& url, bool* ok) {
  *ok = false;
  if (SchemeLength(url) == 0) return {};
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  *ok = true;
  return out;
}

std::string HttpUrlHost(const std::string& url) {
  const size_t scheme = SchemeLength(url);
  if (scheme == 0) return {};
  const std::string_view rest = std::string_view(url).substr(scheme);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string() : std::string(authority.substr(1, close - 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

HttpSession::HttpSession() = default;

HttpSession::~HttpSession() { Close(); }

bool HttpSession::Open(const std::string& agent, const HttpTimeouts& timeouts) {
  InitCurlOnce();
  Close();
  m_agent = agent;
  m_timeouts = timeouts;
  m_easy = curl_easy_init();
  m_multi = curl_multi_init();
  if (m_easy == nullptr || m_multi == nullptr) {
    Close();
    return false;
  }
  return true;
}

void HttpSession::Close() {
  EndRequest();
  if (m_multi != nullptr) curl_multi_cleanup(static_cast<CURLM*>(m_multi));
  if (m_easy != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_easy));
  m_multi = nullptr;
  m_easy = nullptr;
}

void HttpSession::EndRequest() {
  if (m_requestOpen) curl_multi_remove_handle(static_cast<CURLM*>(m_multi), static_cast<CURL*>(m_easy));
  m_requestOpen = false;
  m_done = false;
  m_headersDone = false;
  m_paused = false;
  m_body.clear();
  m_bodyOffset = 0;
}

size_t HttpSession::OnBody(const char* data, size_t size) {
  m_lastActivityMs = MonotonicMilliseconds();
  m_headersDone = true;
  if (m_body.size() - m_bodyOffset >= kBodyAhead) {
    m_paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (m_bodyOffset > 0 && m_bodyOffset == m_body.size()) {
    m_body.clear();
    m_bodyOffset = 0;
  }
  m_body.append(data, size);
  return size;
}

void HttpSession::OnHeaderLine(const char* data, size_t size) {
  m_lastActivityMs = MonotonicMilliseconds();
  const std::string_view line(data, size);
  if (line.substr(0, 5) == "HTTP/") {
    const size_t blank = line.find(' ');
    int status = 0;
    for (size_t i = blank == std::string_view::npos ? line.size() : blank + 1; i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      status = status * 10 + (line[i] - '0');
      if (status > 999) break;
    }
    m_lastStatus = status;
    return;
  }
  // The blank line ends one answer's headers. Interim answers (1xx) and redirects that libcurl follows are
  // followed by another answer; a redirect that is not followed ends the transfer, which Start sees as well.
  if (line == "\r\n" || line == "\n") {
    if (m_lastStatus >= 200 && !(m_lastStatus >= 300 && m_lastStatus < 400)) m_headersDone = true;
  }
}

bool HttpSession::Pump(int pollMs) {
  CURLM* multi = static_cast<CURLM*>(m_multi);
  int running = 0;
  curl_multi_perform(multi, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) {
      m_done = true;
      m_doneCode = message->data.result;
    }
  }
  if (m_done) return false;
  // Bytes that arrived are handed on at once; only an idle transfer waits for the network.
  if (m_bodyOffset < m_body.size()) return true;
  curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
  return true;
}

bool HttpSession::Stalled() const {
  return MonotonicMilliseconds() - m_lastActivityMs > m_timeouts.receiveMs;
}

int HttpSession::Start(const std::string& url, const HttpStop& stop) {
  m_errorText.clear();
  EndRequest();
  if (m_easy == nullptr) {
    m_errorText = "no session";
    return 0;
  }
  CURL* easy = static_cast<CURL*>(m_easy);
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, m_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeouts.connectMs));
  // Always from the server, never from a cache in between.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBodyData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeaderData);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  m_lastStatus = 0;
  m_lastActivityMs = MonotonicMilliseconds();
  if (curl_multi_add_handle(static_cast<CURLM*>(m_multi), easy) != CURLM_OK) {
    curl_slist_free_all(headers);
    m_errorText = "request refused";
    return 0;
  }
  m_requestOpen = true;
  const uint64_t startMs = m_lastActivityMs;
  while (!m_headersDone && Pump(kPollMs)) {
    if (StopAsked(stop)) {
      m_errorText = "cancelled";
      break;
    }
    // Until the first answer the connect and send waits hold; after it, the receive wait.
    const uint64_t now = MonotonicMilliseconds();
    if (m_lastStatus == 0 && now - startMs > uint64_t(m_timeouts.connectMs) + m_timeouts.sendMs +
                                                    m_timeouts.receiveMs) {
      m_errorText = "no answer";
      break;
    }
    if (m_lastStatus != 0 && Stalled()) {
      m_errorText = "the answer stalled";
      break;
    }
  }
  // The header list must outlive the request's sending, which is over once headers came back or it ended.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (!m_errorText.empty()) {
    EndRequest();
    return 0;
  }
  if (m_done && m_doneCode != CURLE_OK && !m_headersDone) {
    m_errorText = curl_easy_strerror(static_cast<CURLcode>(m_doneCode));
    EndRequest();
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) status = m_lastStatus;
  if (status == 0) {
    m_errorText = "no status";
    EndRequest();
  }
  return static_cast<int>(status);
}

int64_t HttpSession::Read(void* buffer, size_t size, const HttpStop& stop) {
  if (!m_requestOpen) return -1;
  while (m_bodyOffset == m_body.size()) {
    if (m_done) {
      if (m_doneCode != CURLE_OK) {
        m_errorText = curl_easy_strerror(static_cast<CURLcode>(m_doneCode));
        return -1;
      }
      return 0;
    }
    if (StopAsked(stop)) {
      m_errorText = "cancelled";
      return -1;
    }
    if (m_paused) {
      m_paused = false;
      m_lastActivityMs = MonotonicMilliseconds();
      curl_easy_pause(static_cast<CURL*>(m_easy), CURLPAUSE_CONT);
    }
    Pump(kPollMs);
    if (!m_done && m_bodyOffset == m_body.size() && Stalled()) {
      m_errorText = "the answer stalled";
      return -1;
    }
  }
  const size_t count = std::min(size, m_body.size() - m_bodyOffset);
  std::memcpy(buffer, m_body.data() + m_bodyOffset, count);
  m_bodyOffset += count;
  return static_cast<int64_t>(count);
}

}  // namespace platform
