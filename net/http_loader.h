// HTTP download of one file: a single HTTP/1.1 GET whose body is streamed into a file in the current directory.
#pragma once

#include <cstdint>
#include <string>

#include "net/socket_manager.h"

// Progress reports of a download: (user1, user2, 0, 1, "") opens it, (user1, user2, received, total, file name)
// follows every written piece (total 0 when the size is unknown), (user1, user2, 1, 0, "") closes it on every path
// once it was opened. Runs on the downloading thread.
using DownloadProgressCallback = void (*)(uint32_t user1, uint32_t user2, uint32_t done, uint32_t total,
                                          const char* text);

// Outcome of the last download.
enum HttpLoaderState : int32_t {
  kHttpStateNone = 0,         // none yet, or stopped before an answer
  kHttpStateInvalid = 1,      // an invalid or unsupported answer
  kHttpStateDone = 2,         // the whole body is in the target file
  kHttpStateFailed = 3,       // the body did not arrive whole, could not be written, or the transfer was cancelled
  kHttpStateRedirect = 4,     // a 3xx answer with a Location
  kHttpStateClientError = 5,  // 4xx
  kHttpStateServerError = 6,  // 5xx
  kHttpStateEmpty = 8,        // Content-Length 0
};

// Bounds on what a server may send before the body; an answer beyond them is refused as invalid (215).
inline constexpr size_t kHttpMaxHeaderBlock = 64 * 1024;
inline constexpr size_t kHttpMaxHeaderLine = 8 * 1024;
inline constexpr size_t kHttpMaxHeaderCount = 100;

// One loader serves any number of downloads one after another, never two threads at once. Its socket lives in
// the process-wide JEX_SocketManager under a connection id of its own, and is closed when a download ends.
class HttpLoader {
 public:
  HttpLoader();
  ~HttpLoader();
  HttpLoader(const HttpLoader&) = delete;
  HttpLoader& operator=(const HttpLoader&) = delete;

  // GETs "/" + path from host:port (port as decimal text) and writes the body to the target file, relative to the
  // current directory. True for kHttpStateDone and kHttpStateRedirect, false otherwise. Raises
  // boost::system::system_error when resolving, connecting, sending the request or reading the answer's head
  // fails or times out; the target file is then untouched. A file left by a failed body is removed.
  bool Download(const std::string& path, const std::string& targetFile, const std::string& host,
                const std::string& port);

  void SetProgressCallback(DownloadProgressCallback callback, uint32_t user1, uint32_t user2);
  // The owner's cancel byte: cleared when a download starts (unless the owner clears it itself, so that a cancel
  // that comes just before a download still counts), read while it connects, waits and receives.
  void SetCancelFlag(CancelByte* cancel, bool clearedByOwner = false) {
    m_cancel = cancel;
    m_cancelClearedByOwner = clearedByOwner;
  }

  // The most bytes a body may bring (0: no bound). A body announced larger is refused before its file is made,
  // one that grows past it is stopped and its file removed, each as a write failure (204).
  void SetMaxBytes(uint64_t bytes) { m_maxBytes = bytes; }

  int32_t State() const { return m_state; }
  // The Location of the last 3xx answer; cleared when a download starts.
  const std::string& RedirectLocation() const { return m_redirectLocation; }
  // Log code of the last failed download (204, 205, 206, 207, 215, 216, 217, 219); kept across downloads.
  uint32_t LastLogCode() const { return m_lastLogCode; }
  // HTTP status of the last answer that ended in a failure (0 after a cancel); kept across downloads.
  uint32_t LastStatusCode() const { return m_lastStatusCode; }
  const std::string& TargetFileName() const { return m_targetFile; }
  uint64_t ContentLength() const { return m_contentLength; }
  uint64_t Received() const { return m_received; }
  uint32_t ConnectionId() const { return m_connectionId; }

 private:
  struct Head;
  class Body;

  bool Fetch(JEX_SocketManager& sockets, const std::string& host);
  bool ReadHead(JEX_SocketManager& sockets, Head& head);
  bool ReceiveBody(JEX_SocketManager& sockets, Head& head);
  bool Fail(int32_t state, uint32_t logCode, uint32_t status, const char* detailFormat, ...)
      __attribute__((format(printf, 5, 6)));
  void Report(uint32_t done, uint32_t total, const char* text);
  bool Cancelled() const { return m_cancel != nullptr && m_cancel->load() == 1; }

  DownloadProgressCallback m_callback;
  uint32_t m_user1 = 0;
  uint32_t m_user2 = 0;
  CancelByte* m_cancel = nullptr;
  bool m_cancelClearedByOwner = false;
  std::string m_targetFile;
  std::string m_path;
  std::string m_port = "80";
  std::string m_redirectLocation;
  uint64_t m_contentLength = 0;
  uint64_t m_received = 0;
  uint64_t m_maxBytes = 0;
  uint32_t m_connectionId;
  uint32_t m_lastLogCode = 0;
  uint32_t m_lastStatusCode = 0;
  int32_t m_state = kHttpStateNone;
};
