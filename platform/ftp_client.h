// FTP download of one file: log-in, passive binary RETR of a path relative to the login folder, delivered in blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Largest block handed to the receiver.
inline constexpr size_t kFtpBlockSize = 10240;

// The seven waits of an FTP transfer, in milliseconds. The cache wait has nothing to act on (no cache sits between
// the client and the server) and is kept so that callers can set all seven alike; the listen wait matters only for
// active mode, which is never used.
struct FtpTimeouts {
  uint32_t connectMs = 10000;
  uint32_t controlReceiveMs = 10000;
  uint32_t controlSendMs = 10000;
  uint32_t fromCacheMs = 10000;
  uint32_t dataSendMs = 10000;
  uint32_t dataReceiveMs = 10000;
  uint32_t listenMs = 10000;
};

// Where a transfer ended.
enum class FtpEnd {
  Done,        // the server sent the whole file and closed the data connection
  Session,     // no transfer handle could be made
  Connect,     // no connection, no log-in, or no data connection
  RemoteFile,  // the server refused the file
  Read,        // the data stopped (broken connection, a wait that ran out, fewer bytes than announced)
  Aborted,     // the cancel byte was set
  Stopped,     // the receiver asked to stop, or one of its handlers threw
};

struct FtpRequest {
  std::string host;
  uint16_t port = 21;
  std::string user;      // never logged
  std::string password;  // never logged
  std::string path;      // relative to the login folder, sent as it stands (no folder changes)
};

// One transfer handle; reusable for several transfers one after another, by one thread at a time.
class FtpTransfer {
 public:
  // Called once the server has accepted the RETR, with the announced size (-1 when unknown); false stops.
  using OpenHandler = std::function<bool(int64_t announcedSize)>;
  // Called for every block of at most kFtpBlockSize bytes; false stops.
  using BlockHandler = std::function<bool(const uint8_t* data, size_t size)>;

  FtpTransfer();
  ~FtpTransfer();
  FtpTransfer(const FtpTransfer&) = delete;
  FtpTransfer& operator=(const FtpTransfer&) = delete;

  // Makes the transfer handle; false when that fails.
  bool Open();
  void SetTimeouts(const FtpTimeouts& timeouts) { m_timeouts = timeouts; }

  // Runs the whole transfer on the calling thread. The cancel byte (may be null) is read while connecting,
  // waiting and between blocks; it is never written here.
  FtpEnd Retrieve(const FtpRequest& request, const std::atomic<uint8_t>* cancel, const OpenHandler& onOpen,
                  const BlockHandler& onBlock);

  // The size the server announced for the last transfer; -1 when it announced none.
  int64_t AnnouncedSize() const { return m_announcedSize; }
  // What went wrong in the last transfer, for log lines; never holds the credentials.
  const std::string& ErrorText() const { return m_errorText; }

  // Frees the transfer handle; Open makes a new one.
  void Close();

 private:
  void* m_handle = nullptr;
  FtpTimeouts m_timeouts;
  int64_t m_announcedSize = -1;
  std::string m_errorText;
};

}  // namespace platform
