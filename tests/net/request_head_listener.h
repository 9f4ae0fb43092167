// The accept loop of the loopback services that read a request's head and then keep the connection in their own
// way (answering as slowly as they can, or never): each connection's head is read up to its blank line, handed to
// the server built on this, and counted as taken.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>

#include "tests/net/loopback_acceptor.h"

namespace pomly_test {

// Connection is the server's own state of a connection: built from the io_context, it has at least a tcp `socket`
// and a std::string `head`.
template <class Connection>
class RequestHeadListener {
 public:
  RequestHeadListener(const RequestHeadListener&) = delete;
  RequestHeadListener& operator=(const RequestHeadListener&) = delete;

  std::string Url(const std::string& path = "/service") const {
    return "http://127.0.0.1:" + std::to_string(m_loop.Port()) + path;
  }
  // Connections whose request head arrived.
  size_t Taken() const { return m_taken.load(); }
  bool WaitForTaken(size_t count, std::chrono::milliseconds within = std::chrono::seconds(30)) const {
    return WaitFor(m_taken, count, within);
  }

 protected:
  explicit RequestHeadListener(std::chrono::milliseconds lifetime) : m_loop(lifetime) {}
  virtual ~RequestHeadListener() = default;

  // The server starts once its own members stand, and stops in its destructor before they go, since its handlers
  // use them.
  void Start() {
    m_loop.Start([this] { Accept(); });
  }
  void Stop() { m_loop.Stop(); }

  // On the serving thread, once c->head holds the request's head (and what came after it); the connection counts as
  // taken once this returns. A client that goes before its head is complete is closed and not counted.
  virtual void OnHead(const std::shared_ptr<Connection>& c) = 0;

  // Waits (up to `within`) until `what` reaches `count`.
  static bool WaitFor(const std::atomic<size_t>& what, size_t count, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (what.load() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return what.load() >= count;
  }

 private:
  void Accept() {
    auto c = std::make_shared<Connection>(m_loop.Io());
    m_loop.Acceptor().async_accept(c->socket, [this, c](const boost::system::error_code& ec) {
      if (ec) return;
      boost::asio::async_read_until(c->socket, boost::asio::dynamic_buffer(c->head, 64 * 1024), "\r\n\r\n",
                                    [this, c](const boost::system::error_code& readError, size_t) {
                                      if (readError) return;
                                      OnHead(c);
                                      ++m_taken;
                                    });
      Accept();
    });
  }

  LoopbackAcceptor m_loop;
  std::atomic<size_t> m_taken{0};
};

}  // namespace pomly_test
