// The process-wide registry of TCP client connections: per connection id an I/O context, a resolver and a socket,
// with the blocking connect, write, read and close that the downloads and the command-server clients need.
#pragma once

#include <atomic>
#include <chrono>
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

// Network failures leave this class as boost::system::system_error (the error code with its text), and so does an
// entry that cannot be made (no descriptor or thread left for its context); every caller catches them on its own
// thread. The table lock is held only while an entry is looked up or made, never during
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

  // Decides whether a new entry may be made: tests put a double here to play a process that has no descriptor
  // left for one (EntryOf then raises too_many_files_open, as the context's own start does). Null lets every
  // entry through.
  using EntryGate = bool (*)();
  static void SetEntryGate(EntryGate gate);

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

  // Greets a command server: writes "[uid]" (a failure is raised), then reads the reply up to and including the
  // first "[/]", at most kGreetingLimit bytes, within one time-out in all. Returns the reply up to its first zero
  // byte; bytes that came after the "[/]" in the same reads go to rest. A reply cut short by the time-out, the
  // cancel byte or the peer's close is returned as far as it came (the socket is then closed); a write cut by the
  // cancel is raised as operation_aborted.
  std::string Handshake(uint32_t id, std::string& rest, const CancelByte* cancel = nullptr);

  // One read of whatever has arrived, at most kReadLimit bytes, waiting without a time-out for at least one byte:
  // silence is the caller's watchdog's business. Returns the bytes up to the first zero byte. The end of the stream,
  // a failure and the stop byte reading 1 (operation_aborted; the socket is then closed by this thread) are raised.
  std::string Read(uint32_t id, const CancelByte* stop);

  static constexpr size_t kGreetingLimit = 256;
  static constexpr size_t kReadLimit = 2560;

  // Closes the id's socket; a failure is raised.
  void Close(uint32_t id);

  // Closes the id's socket and frees its entry (context, resolver, socket and their descriptors). The owner of a
  // connection id calls it when it goes, once no thread uses the id any more; a later request makes a new entry.
  void Release(uint32_t id);

  // Closes one socket, ignoring failures; used on teardown paths.
  static void CloseEntry(boost::asio::ip::tcp::socket& socket);

  // Closes the id's socket when it has an entry, ignoring failures; makes no entry, so it never raises (a
  // teardown path may run while the process has no descriptor left for a new context).
  void CloseIfOpen(uint32_t id) noexcept;

 private:
  struct Entry {
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver{io};
    boost::asio::ip::tcp::socket socket{io};
  };

  Entry& EntryOf(uint32_t id);
  // ReadSome's wait with an explicit deadline; time_point::max() waits for ever.
  static size_t ReadSomeBefore(Entry& entry, void* buffer, size_t size, std::chrono::steady_clock::time_point deadline,
                               boost::system::error_code& ec, const CancelByte* cancel);

  std::mutex m_lock;  // guards m_entries
  std::map<uint32_t, std::unique_ptr<Entry>> m_entries;
  std::atomic<uint32_t> m_timeoutMs{kDefaultTimeoutMs};
};
