// The process-wide registry of TCP client connections and its time-bounded blocking operations.
#include "net/socket_manager.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Starts at 1, so ids run 1, 2, 3 and so on; 0 comes up only after the 32-bit counter has wrapped.
std::atomic<uint32_t> g_nextConnectionId{1};
std::atomic<JEX_SocketManager*> g_instance{nullptr};
std::atomic<JEX_SocketManager::EntryGate> g_entryGate{nullptr};

// How often a wait looks at the cancel byte and the deadline.
constexpr std::chrono::milliseconds kPollSlice{20};

// How a bounded wait ended; EndError turns it into the error code the caller sees.
enum class WaitEnd { Completed, TimedOut, Cancelled };

// Runs the context until the pending operation's handler has set done. When the deadline passes or the cancel
// byte reads 1 first, stop() aborts the operation and the loop runs on until its handler has seen the abort, so
// that no handler outlives the caller's stack.
template <class Stop>
WaitEnd RunUntilDone(asio::io_context& io, const bool& done, Clock::time_point deadline, const CancelByte* cancel,
                     Stop stop) {
  WaitEnd end = WaitEnd::Completed;
  while (!done) {
    // Once end has left Completed, stop() is not called again: the remaining rounds only drain the
    // context until the handler has set done.
    if (end == WaitEnd::Completed) {
      const Clock::time_point now = Clock::now();
      // Looked at before the deadline, so a wait that is both cancelled and overdue counts as
      // cancelled.
      if (cancel != nullptr && cancel->load() == 1) {
        end = WaitEnd::Cancelled;
        stop();
      } else if (now >= deadline) {
        end = WaitEnd::TimedOut;
        stop();
      }
    }
    // A context that ran out of work is stopped, and run_one_for would then return at once without
    // running a handler, turning this loop into a busy spin.
    if (io.stopped()) io.restart();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // With 300 ms left this waits at most 20 ms, with 7 ms left at most 7, and past the deadline 1
    // ms at a time while the aborted handler is awaited.
    io.run_one_for(std::clamp(left, std::chrono::milliseconds(1), kPollSlice));
  }
  return end;
}

// After stop() the handler usually reports operation_aborted even when the deadline was the cause,
// so the way the wait ended takes precedence and ec counts only for a completed one.
error_code EndError(WaitEnd end, const error_code& ec) {
  switch (end) {
    case WaitEnd::TimedOut:
      return asio::error::timed_out;
    case WaitEnd::Cancelled:
      return asio::error::operation_aborted;
    case WaitEnd::Completed:
      break;
  }
  return ec;
}

Clock::time_point DeadlineAfter(uint32_t timeoutMs) { return Clock::now() + std::chrono::milliseconds(timeoutMs); }

}  // namespace

uint32_t NextConnectionId() { return g_nextConnectionId.fetch_add(1); }

// The manager constructed last is the one Instance() answers.
JEX_SocketManager::JEX_SocketManager() { g_instance.store(this); }

JEX_SocketManager::~JEX_SocketManager() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& [id, entry] : m_entries) {
      entry->resolver.cancel();
      CloseEntry(entry->socket);
    }
    m_entries.clear();
  }
  // The exchange clears the global pointer only while it still names this manager; a newer one
  // that has replaced it stays registered. It needs a modifiable variable for the expected value,
  // hence the copy of this.
  JEX_SocketManager* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

JEX_SocketManager* JEX_SocketManager::Instance() { return g_instance.load(); }

void JEX_SocketManager::SetEntryGate(EntryGate gate) { g_entryGate.store(gate); }

// Read when an operation starts, so a new value leaves the deadlines of operations already under
// way as they are.
uint32_t JEX_SocketManager::TimeoutMs() const {
  const uint32_t ms = m_timeoutMs.load();
  return ms == 0 ? kDefaultTimeoutMs : ms;
}

void JEX_SocketManager::SetTimeoutMs(uint32_t milliseconds) { m_timeoutMs.store(milliseconds); }

// Finds the connection's entry or creates it. The lock covers only the lookup: the returned
// reference stays good while other ids come and go, because the map holds entries by pointer, but
// it ends with Release of this id or with the manager.
JEX_SocketManager::Entry& JEX_SocketManager::EntryOf(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto at = m_entries.try_emplace(id).first;
  if (!at->second) {
    // A context needs descriptors (its epoll, wake and timer) that the process may not have left: the failure is
    // the caller's, and no empty entry stays behind for the teardown paths to trip over.
    try {
      const EntryGate gate = g_entryGate.load();
      // Thrown inside the try, so a gate that answers false takes the same clean-up path as a real
      // shortage of descriptors.
      if (gate != nullptr && !gate()) throw boost::system::system_error(asio::error::no_descriptors);
      at->second = std::make_unique<Entry>();
    } catch (const boost::system::system_error&) {
      m_entries.erase(at);
      throw;
    } catch (const std::bad_alloc&) {
      m_entries.erase(at);
      // Translated so that callers meet system_error for both kinds of shortage.
      throw boost::system::system_error(asio::error::no_memory);
    }
  }
  return *at->second;
}

asio::io_context& JEX_SocketManager::GetIoService(uint32_t id) { return EntryOf(id).io; }
tcp::resolver& JEX_SocketManager::GetResolver(uint32_t id) { return EntryOf(id).resolver; }
tcp::socket& JEX_SocketManager::GetSocket(uint32_t id) { return EntryOf(id).socket; }

// Failure to resolve the name is thrown, while a cancel or a failed connect is returned. The
// time-out applies to the resolve and to each address separately: with 2000 ms and two silent
// addresses the call can take about 6 s.
error_code JEX_SocketManager::Connect(const std::string& host, const std::string& port, uint32_t id,
                                      const CancelByte* cancel) {
  Entry& entry = EntryOf(id);
  const uint32_t timeoutMs = TimeoutMs();
  entry.io.restart();

  bool done = false;
  error_code resolveError;
  tcp::resolver::results_type endpoints;
  entry.resolver.async_resolve(tcp::v4(), host, port, tcp::resolver::address_configured,
                               [&](const error_code& ec, tcp::resolver::results_type results) {
                                 resolveError = ec;
                                 endpoints = std::move(results);
                                 done = true;
                               });
  const WaitEnd resolveEnd = RunUntilDone(entry.io, done, DeadlineAfter(timeoutMs), cancel, [&] { entry.resolver.cancel(); });
  if (resolveEnd == WaitEnd::Cancelled) return asio::error::operation_aborted;
  resolveError = EndError(resolveEnd, resolveError);
  if (resolveError) throw boost::system::system_error(resolveError);

  // Stands as the result when the resolver succeeds with an empty list.
  error_code last = asio::error::host_not_found;
  for (const auto& result : endpoints) {
    // Drops the previous attempt's socket, or an older connection under this id; async_connect
    // then opens a fresh one.
    CloseEntry(entry.socket);
    // Without this reset the wait below would see the resolve's true and return before the connect
    // had finished.
    done = false;
    error_code connectError;
    entry.socket.async_connect(result.endpoint(), [&](const error_code& ec) {
      connectError = ec;
      done = true;
    });
    const WaitEnd end = RunUntilDone(entry.io, done, DeadlineAfter(timeoutMs), cancel, [&] { CloseEntry(entry.socket); });
    if (end == WaitEnd::Cancelled) {
      CloseEntry(entry.socket);
      return asio::error::operation_aborted;
    }
    last = EndError(end, connectError);
    if (!last) {
      entry.socket.set_option(asio::socket_base::keep_alive(true));
      return last;
    }
  }
  CloseEntry(entry.socket);
  return last;
}

// Returns only once all bytes are handed over, and throws otherwise, a cancel included (as
// operation_aborted). A time-out or cancel closes the socket, since part of the data may already
// be on its way. The buffer is not copied, but the caller's data need only last for the call.
void JEX_SocketManager::Write(uint32_t id, const void* data, size_t size, const CancelByte* cancel) {
  Entry& entry = EntryOf(id);
  entry.io.restart();
  bool done = false;
  error_code writeError;
  asio::async_write(entry.socket, asio::buffer(data, size), [&](const error_code& ec, size_t) {
    writeError = ec;
    done = true;
  });
  const WaitEnd end = RunUntilDone(entry.io, done, DeadlineAfter(TimeoutMs()), cancel, [&] { CloseEntry(entry.socket); });
  writeError = EndError(end, writeError);
  if (writeError) throw boost::system::system_error(writeError);
}

size_t JEX_SocketManager::ReadSome(uint32_t id, void* buffer, size_t size, error_code& ec, const CancelByte* cancel) {
  return ReadSomeBefore(EntryOf(id), buffer, size, DeadlineAfter(TimeoutMs()), ec, cancel);
}

size_t JEX_SocketManager::ReadSomeBefore(Entry& entry, void* buffer, size_t size, Clock::time_point deadline,
                                         error_code& ec, const CancelByte* cancel) {
  ec.clear();
  // Bytes that have already arrived are taken without a trip through the I/O context; only an empty socket
  // waits, and that wait carries the deadline and the cancel.
  if (!entry.socket.non_blocking()) entry.socket.non_blocking(true, ec);
  if (ec) return 0;
  for (;;) {
    const size_t count = entry.socket.read_some(asio::buffer(buffer, size), ec);
    // An orderly end by the peer arrives here as the error eof with a count of 0.
    if (ec != asio::error::would_block) return ec ? 0 : count;

    entry.io.restart();
    bool done = false;
    ec.clear();
    // Waits for readability only; the next round does the reading. If that finds nothing after
    // all, it waits again under the same deadline.
    entry.socket.async_wait(tcp::socket::wait_read, [&](const error_code& waitError) {
      ec = waitError;
      done = true;
    });
    const WaitEnd end = RunUntilDone(entry.io, done, deadline, cancel, [&] { CloseEntry(entry.socket); });
    if (end != WaitEnd::Completed) {
      ec = EndError(end, ec);
      return 0;
    }
    if (ec) return 0;
  }
}

// Sends the hello and collects the reply up to and including the end marker. For "7[/]abc" it
// returns "7[/]" and leaves "abc" in rest, which the caller must handle before later reads.
std::string JEX_SocketManager::Handshake(uint32_t id, std::string& rest, const CancelByte* cancel) {
  static constexpr std::string_view kHello = "[uid]";
  static constexpr std::string_view kEnd = "[/]";
  rest.clear();
  Write(id, kHello.data(), kHello.size(), cancel);

  Entry& entry = EntryOf(id);
  // One deadline for the whole reply, counted from the end of the write, so a peer that trickles
  // bytes cannot extend it.
  const Clock::time_point deadline = DeadlineAfter(TimeoutMs());
  char buffer[kGreetingLimit];
  size_t have = 0;
  size_t end = std::string_view::npos;
  while (have < sizeof(buffer)) {
    error_code ec;
    const size_t count = ReadSomeBefore(entry, buffer + have, sizeof(buffer) - have, deadline, ec, cancel);
    if (count == 0) {
      // A failed read does not throw: what has arrived so far is returned without the marker,
      // which is how a caller can tell an incomplete greeting.
      if (ec && ec != asio::error::eof) CloseEntry(entry.socket);
      break;
    }
    // The marker may straddle two reads: search from two bytes before the new ones.
    const size_t from = have >= kEnd.size() - 1 ? have - (kEnd.size() - 1) : 0;
    have += count;
    end = std::string_view(buffer, have).find(kEnd, from);
    if (end != std::string_view::npos) break;
  }
  const size_t replyEnd = end == std::string_view::npos ? have : end + kEnd.size();
  rest.assign(buffer + replyEnd, have - replyEnd);
  const std::string_view reply(buffer, replyEnd);
  return std::string(reply.substr(0, reply.find('\0')));
}

// Waits without a deadline until bytes arrive or stop reads 1, and throws on an error or the
// peer's end. The result is whatever one read yields, cut at the first zero byte, so it need not
// match message boundaries.
std::string JEX_SocketManager::Read(uint32_t id, const CancelByte* stop) {
  char buffer[kReadLimit];
  error_code ec;
  const size_t count = ReadSomeBefore(EntryOf(id), buffer, sizeof(buffer), Clock::time_point::max(), ec, stop);
  if (count == 0) throw boost::system::system_error(ec ? ec : asio::error::eof);
  const std::string_view text(buffer, count);
  return std::string(text.substr(0, text.find('\0')));
}

void JEX_SocketManager::Close(uint32_t id) {
  Entry& entry = EntryOf(id);
  if (entry.socket.is_open()) entry.socket.close();
}

// The entry leaves the map under the lock but is closed and destroyed after it, so other
// connections are not held up. No operation may still be using the entry, as its context and
// socket end here.
void JEX_SocketManager::Release(uint32_t id) {
  std::unique_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    entry = std::move(it->second);
    m_entries.erase(it);
  }
  entry->resolver.cancel();
  CloseEntry(entry->socket);
}

// Unlike Close, creates no entry for an unknown id and swallows close errors. The lock is held
// through the close, so Release cannot destroy the entry meanwhile.
void JEX_SocketManager::CloseIfOpen(uint32_t id) noexcept {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_entries.find(id);
  if (it != m_entries.end() && it->second) CloseEntry(it->second->socket);
}

void JEX_SocketManager::CloseEntry(tcp::socket& socket) {
  error_code ignored;
  if (socket.is_open()) socket.close(ignored);
}
