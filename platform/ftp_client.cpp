// FTP download of one file over libcurl's multi interface, polled so that cancels and stalls are seen promptly.
#include "platform/ftp_client.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "platform/clock.h"

namespace platform {

namespace {

// How often the transfer loop looks at the cancel byte and the waits.
constexpr int kPollMs = 20;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Digits at the start of text; -1 when there are none or too many to be a file size.
int64_t LeadingNumber(std::string_view text) {
  size_t digits = 0;
  int64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (digits == 18) return -1;
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  return digits == 0 ? -1 : value;
}

// Every byte but the unreserved ones and '/' is escaped, so that a path with spaces or '$' reaches the RETR
// exactly as given.
std::string EscapePath(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// State of one Retrieve, shared with libcurl's callbacks.
struct Run {
  CURL* easy;
  const std::atomic<uint8_t>* cancel;
  const FtpTransfer::OpenHandler& onOpen;
  const FtpTransfer::BlockHandler& onBlock;
  int64_t sizeReply = -1;  // from the server's answer to SIZE
  int64_t announced = -1;
  bool opened = false;
  bool aborted = false;
  bool stopped = false;
  uint64_t lastActivityMs = 0;

  bool CancelSet() const { return cancel != nullptr && cancel->load() == 1; }

  bool OpenNow(int64_t fromReply) {
    opened = true;
    announced = sizeReply >= 0 ? sizeReply : fromReply;
    if (announced < 0) {
      curl_off_t known = -1;
      if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &known) == CURLE_OK && known >= 0) {
        announced = known;
      }
    }
    if (CancelSet()) {
      aborted = true;
      return false;
    }
    if (!Deliver([&] { return onOpen(announced); })) {
      stopped = true;
      return false;
    }
    return true;
  }

  // Runs a receiver's handler. The handlers are called from inside libcurl, which is C: an exception must not
  // unwind through it, so one that escapes a handler stops the transfer as a refusal does.
  template <class Handler>
  static bool Deliver(Handler handler) {
    try {
      return handler();
    } catch (...) {
      return false;
    }
  }
};

// Server replies arrive here line by line: "213 <size>" answers SIZE, 125 or 150 accepts the RETR.
size_t OnReplyLine(char* data, size_t size, size_t count, void* user) {
  auto& run = *static_cast<Run*>(user);
  const size_t length = size * count;
  run.lastActivityMs = MonotonicMilliseconds();
  if (run.opened) return length;
  const std::string_view line(data, length);
  if (line.substr(0, 4) == "213 ") {
    run.sizeReply = LeadingNumber(line.substr(4));
  } else if (line.substr(0, 4) == "150 " || line.substr(0, 4) == "125 ") {
    // Some servers name the size in the acceptance: "... (1234 bytes)".
    int64_t fromReply = -1;
    const size_t bytes = line.rfind(" bytes)");
    const size_t open = bytes == std::string_view::npos ? std::string_view::npos : line.rfind('(', bytes);
    if (open != std::string_view::npos) fromReply = LeadingNumber(line.substr(open + 1));
    if (!run.OpenNow(fromReply)) return 0;
  }
  return length;
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto& run = *static_cast<Run*>(user);
  const size_t length = size * count;
  run.lastActivityMs = MonotonicMilliseconds();
  if (!run.opened && !run.OpenNow(-1)) return 0;
  for (size_t at = 0; at < length; at += kFtpBlockSize) {
    if (run.CancelSet()) {
      run.aborted = true;
      return 0;
    }
    const size_t block = std::min(kFtpBlockSize, length - at);
    if (!Run::Deliver([&] { return run.onBlock(reinterpret_cast<const uint8_t*>(data) + at, block); })) {
      run.stopped = true;
      return 0;
    }
  }
  return length;
}

}  // namespace

FtpTransfer::FtpTransfer() = default;

FtpTransfer::~FtpTransfer() { Close(); }

bool FtpTransfer::Open() {
  InitCurlOnce();
  Close();
  m_handle = curl_easy_init();
  return m_handle != nullptr;
}

void FtpTransfer::Close() {
  if (m_handle != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_handle));
  m_handle = nullptr;
}

FtpEnd FtpTransfer::Retrieve(const FtpRequest& request, const std::atomic<uint8_t>* cancel,
                             const OpenHandler& onOpen, const BlockHandler& onBlock) {
  m_announcedSize = -1;
  m_errorText.clear();
  if (m_handle == nullptr) {
    m_errorText = "no transfer handle";
    return FtpEnd::Session;
  }
  // Commands go to the server as text lines: a line break in the path would start a command of its own.
  if (request.path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    m_errorText = "line break in the path";
    return FtpEnd::RemoteFile;
  }
  CURL* easy = static_cast<CURL*>(m_handle);
  curl_easy_reset(easy);

  Run run{easy, cancel, onOpen, onBlock};
  run.lastActivityMs = MonotonicMilliseconds();

  const std::string url = "ftp://" + request.host + ":" + std::to_string(request.port) + "/" + EscapePath(request.path);
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(easy, CURLOPT_USERNAME, request.user.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, request.password.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeouts.connectMs));
  // libcurl counts the control channel's wait in whole seconds; the loop below holds it to the millisecond.
  const uint32_t controlMs = std::max(m_timeouts.controlReceiveMs, m_timeouts.controlSendMs);
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((controlMs + 999) / 1000));
  curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(m_timeouts.listenMs));
  // libcurl would stop reading at the size it learnt and hide a file longer than announced. It is told to ignore
  // the size, and the size is asked for just before the RETR instead ("*": a refused SIZE is no failure); the
  // receiver compares the bytes with it.
  const std::string sizeCommand = "*SIZE " + request.path;
  curl_slist* prequote = curl_slist_append(nullptr, sizeCommand.c_str());
  curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl_easy_setopt(easy, CURLOPT_PREQUOTE, prequote);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnReplyLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &run);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);

  CURLM* multi = curl_multi_init();
  if (multi == nullptr || prequote == nullptr) {
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(prequote);
    curl_easy_reset(easy);
    m_errorText = "no transfer handle";
    return FtpEnd::Session;
  }
  curl_multi_add_handle(multi, easy);

  bool timedOut = false;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    if (run.aborted || run.stopped) break;
    if (run.CancelSet()) {
      run.aborted = true;
      break;
    }
    const uint32_t waitMs = run.opened ? m_timeouts.dataReceiveMs : controlMs;
    if (MonotonicMilliseconds() - run.lastActivityMs >= waitMs) {
      timedOut = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  // The options point into this frame; none of them may outlive it.
  curl_easy_reset(easy);
  curl_slist_free_all(prequote);

  m_announcedSize = run.announced;
  if (run.aborted) {
    m_errorText = "cancelled";
    return FtpEnd::Aborted;
  }
  if (run.stopped) {
    m_errorText = "stopped by the receiver";
    return FtpEnd::Stopped;
  }
  if (timedOut) {
    m_errorText = "no answer within the time-out";
    return run.opened ? FtpEnd::Read : FtpEnd::Connect;
  }
  if (result == CURLE_OK && !run.opened) {
    // An empty file can end before any data; the acceptance line was seen or the transfer would have failed.
    if (!run.OpenNow(-1)) return run.aborted ? FtpEnd::Aborted : FtpEnd::Stopped;
    m_announcedSize = run.announced;
  }
  if (result == CURLE_OK) return FtpEnd::Done;

  m_errorText = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
  if (run.opened) return FtpEnd::Read;
  switch (result) {
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_COULDNT_SET_TYPE:
      return FtpEnd::RemoteFile;
    default:
      return FtpEnd::Connect;
  }
}

}  // namespace platform
