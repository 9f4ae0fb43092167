// HTTP GET of one resource at a time over libcurl, read by the caller in blocks (the updater's downloads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct HttpTimeouts {
  uint32_t connectMs = 10000;
  uint32_t receiveMs = 10000;  // longest wait for the next byte of an answer
  uint32_t sendMs = 10000;
};

// Redirects are followed between http and https only, at most this many times.
inline constexpr long kHttpMaxRedirects = 5;

// A URL as a browser sends it: blanks become %20, control characters and bytes above 0x7E are escaped, everything
// else stands. Empty (ok false) for an empty URL or one that is not http:// or https:// (case-insensitive scheme).
std::string CanonicalizeHttpUrl(const std::string& url, bool* ok);
// The host part of an http(s) URL, without port or brackets; empty when there is none.
std::string HttpUrlHost(const std::string& url);

// Asked between rounds of a transfer; true stops it.
using HttpStop = std::function<bool()>;

// One session; one request open at a time; used by one thread at a time.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Makes the transfer handle; the agent goes out as the User-Agent header. False when it cannot be made.
  bool Open(const std::string& agent, const HttpTimeouts& timeouts = {});
  bool IsOpen() const { return m_easy != nullptr; }
  // Ends the request and frees the handle.
  void Close();

  // Sends the GET and waits until the status of the final answer (after redirects) is known. The status code, or
  // 0 when no answer came (ErrorText says why). The body is then read with Read. stop (may be empty) is asked.
  int Start(const std::string& url, const HttpStop& stop = {});
  // Up to size bytes of the body: the number read, 0 at its end, -1 on a failure, a stall longer than the receive
  // wait, or stop answered true.
  int64_t Read(void* buffer, size_t size, const HttpStop& stop = {});
  bool HasRequest() const { return m_requestOpen; }
  void EndRequest();

  const std::string& ErrorText() const { return m_errorText; }

  // libcurl's callbacks; not for callers.
  size_t OnBody(const char* data, size_t size);
  void OnHeaderLine(const char* data, size_t size);

 private:
  // One round of the transfer: runs libcurl, waits at most pollMs; false once the transfer has ended.
  bool Pump(int pollMs);
  bool Stalled() const;

  void* m_easy = nullptr;
  void* m_multi = nullptr;
  HttpTimeouts m_timeouts;
  std::string m_agent;
  bool m_requestOpen = false;
  bool m_done = false;
  int m_doneCode = 0;  // libcurl's result once done
  bool m_headersDone = false;
  bool m_paused = false;
  int m_lastStatus = 0;
  std::string m_body;  // received and not yet read
  size_t m_bodyOffset = 0;
  uint64_t m_lastActivityMs = 0;
  std::string m_errorText;
};

}  // namespace platform
