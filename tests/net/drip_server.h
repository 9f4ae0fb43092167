// A service on 127.0.0.1 that answers as slowly as it can without ever going silent: it reads a request's head,
// sends the status line, then one byte of a header every gap, for as long as the client stays. It counts the
// connections it took and those whose client went.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "tests/net/loopback_acceptor.h"

namespace pomly_test {

class DripServer {
 public:
  explicit DripServer(std::chrono::milliseconds gap, std::chrono::milliseconds lifetime = std::chrono::seconds(120))
      : m_gap(gap), m_loop(lifetime) {
    m_loop.Start([this] { Accept(); });
  }
  ~DripServer() { m_loop.Stop(); }

  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;

  std::string Url(const std::string& path = "/service") const {
    return "http://127.0.0.1:" + std::to_string(m_loop.Port()) + path;
  }
  // Connections whose request head arrived, and those of them the client ended.
  size_t Taken() const { return m_taken.load(); }
  size_t Ended() const { return m_ended.load(); }

  // Waits (up to `within`) until `what` reaches `count`.
  static bool WaitFor(const std::atomic<size_t>& what, size_t count, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (what.load() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return what.load() >= count;
  }
  bool WaitForTaken(size_t count, std::chrono::milliseconds within = std::chrono::seconds(20)) const {
    return WaitFor(m_taken, count, within);
  }
  bool WaitForEnded(size_t count, std::chrono::milliseconds within = std::chrono::seconds(20)) const {
    return WaitFor(m_ended, count, within);
  }

 private:
  struct Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io), timer(io) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;
    std::string head;
    char drop[512];
    bool taken = false;
    bool ended = false;
  };

  void Accept() {
    auto c = std::make_shared<Connection>(m_loop.Io());
    m_loop.Acceptor().async_accept(c->socket, [this, c](const boost::system::error_code& ec) {
      if (ec) return;
      boost::asio::async_read_until(c->socket, boost::asio::dynamic_buffer(c->head, 64 * 1024), "\r\n\r\n",
                                    [this, c](const boost::system::error_code& readError, size_t) {
                                      if (readError) return End(c);
                                      c->taken = true;
                                      ++m_taken;
                                      Watch(c);
                                      Send(c, "HTTP/1.1 200 OK\r\nX-Drip: ");
                                    });
      Accept();
    });
  }

  // Reads (and drops) whatever else the client sends; its end is the client going.
  void Watch(const std::shared_ptr<Connection>& c) {
    c->socket.async_read_some(boost::asio::buffer(c->drop), [this, c](const boost::system::error_code& ec, size_t) {
      if (ec) return End(c);
      Watch(c);
    });
  }

  void Send(const std::shared_ptr<Connection>& c, std::string bytes) {
    auto held = std::make_shared<std::string>(std::move(bytes));
    boost::asio::async_write(c->socket, boost::asio::buffer(*held),
                             [this, c, held](const boost::system::error_code& ec, size_t) {
                               if (ec) return End(c);
                               c->timer.expires_after(m_gap);
                               c->timer.async_wait([this, c](const boost::system::error_code& waitError) {
                                 if (!waitError && !c->ended) Send(c, "a");
                               });
                             });
  }

  void End(const std::shared_ptr<Connection>& c) {
    if (c->ended) return;
    c->ended = true;
    if (c->taken) ++m_ended;
    boost::system::error_code ignored;
    c->timer.cancel();
    c->socket.close(ignored);
  }

  const std::chrono::milliseconds m_gap;
  LoopbackAcceptor m_loop;
  std::atomic<size_t> m_taken{0};
  std::atomic<size_t> m_ended{0};
};

}  // namespace pomly_test
