// The process-wide registry of TCP client connections: per connection id an I/O context, a resolver and a socket,
// with the blocking connect, write, read and close that the downloads need, each bounded by a time-out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

// A byte that another thread sets to 1 to abandon the transfer in progress.
using CancelByte = std::atomic<uint8_t>;

// Next id of the process-wide connection counter: starts at 1, one per command-server client and HTTP loader,
// never reused.
uint32_t NextConnectionId();

// Network failures leave this class as boost::system::system_error (the error code with its text); every caller
// catches them on its own thread. The table lock is held only while an entry is looked up or made, never during
// network calls; each connection id is used by one thread at a time.
class JEX_SocketManager {
 public:
  // The time-out every blocking operation gets until SetTimeoutMs says otherwise.
  static constexpr uint32_t kDefaultTimeoutMs = 10000;

  // Becomes the process-wide registry.
  JEX_SocketManager();
  // Closes every socket, frees the entries, clears the process-wide registry when it is this one.
  ~JEX_SocketManager();
  JEX_SocketManager(const JEX_SocketManager&) = delete;
  JEX_SocketManager& operator=(const JEX_SocketManager&) = delete;

  static JEX_SocketManager* Instance();

  // Milliseconds that one connect, write or read may wait (NETWORKTIMEOUT); 0 counts as the default.
  uint32_t TimeoutMs() const;
  void SetTimeoutMs(uint32_t milliseconds);

  // The id's entries, made on first request.
  boost::asio::io_context& GetIoService(uint32_t id);
  boost::asio::ip::tcp::resolver& GetResolver(uint32_t id);
  boost::asio::ip::tcp::socket& GetSocket(uint32_t id);

  // Resolves host and port (decimal text) for TCP over IPv4 and connects the id's socket to the first endpoint
  // that answers, with SO_KEEPALIVE on. A failed resolution is raised; a cancel gives operation_aborted. Returns
  // the last connect error (success when connected), host_not_found when nothing resolved.
  boost::system::error_code Connect(const std::string& host, const std::string& port, uint32_t id,
                                    const CancelByte* cancel = nullptr);

  // Writes all bytes; any failure, the time-out and a cancel are raised.
  void Write(uint32_t id, const void* data, size_t size, const CancelByte* cancel = nullptr);

  // One read of whatever has arrived (at most size bytes, at least one), waiting up to the time-out. Returns the
  // count; 0 with ec set on the end of the stream (eof), a failure, the time-out (timed_out) or a cancel
  // (operation_aborted). After a time-out or a cancel the socket is closed.
  size_t ReadSome(uint32_t id, void* buffer, size_t size, boost::system::error_code& ec,
                  const CancelByte* cancel = nullptr);

  // Closes the id's socket; a failure is raised.
  void Close(uint32_t id);

  // Closes one socket, ignoring failures; used on teardown paths.
  static void CloseEntry(boost::asio::ip::tcp::socket& socket);

 private:
  struct Entry {
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver{io};
    boost::asio::ip::tcp::socket socket{io};
  };

  Entry& EntryOf(uint32_t id);

  std::mutex m_lock;  // guards m_entries
  std::map<uint32_t, std::unique_ptr<Entry>> m_entries;
  std::atomic<uint32_t> m_timeoutMs{kDefaultTimeoutMs};
};
