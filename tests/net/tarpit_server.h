// A service on 127.0.0.1 that takes every request and never answers: it reads a request's head, notes the path of
// its request line, then reads and drops whatever else comes until the client goes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>

#include "tests/net/loopback_acceptor.h"

namespace pomly_test {

class TarpitServer {
 public:
  struct Request {
    std::string path;
    std::chrono::steady_clock::time_point at;
  };

  explicit TarpitServer(std::chrono::milliseconds lifetime = std::chrono::seconds(120)) : m_loop(lifetime) {
    m_loop.Start([this] { Accept(); });
  }
  ~TarpitServer() { m_loop.Stop(); }

  TarpitServer(const TarpitServer&) = delete;
  TarpitServer& operator=(const TarpitServer&) = delete;

  std::string Url(const std::string& path = "/service") const {
    return "http://127.0.0.1:" + std::to_string(m_loop.Port()) + path;
  }
  // Requests whose head arrived, in that order.
  size_t Taken() const { return m_taken.load(); }
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
  }
  bool WaitForTaken(size_t count, std::chrono::milliseconds within = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + within;
    while (m_taken.load() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_taken.load() >= count;
  }

 private:
  struct Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
    std::string head;
    char drop[512];
  };

  void Accept() {
    auto c = std::make_shared<Connection>(m_loop.Io());
    m_loop.Acceptor().async_accept(c->socket, [this, c](const boost::system::error_code& ec) {
      if (ec) return;
      boost::asio::async_read_until(c->socket, boost::asio::dynamic_buffer(c->head, 64 * 1024), "\r\n\r\n",
                                    [this, c](const boost::system::error_code& readError, size_t) {
                                      if (readError) return;
                                      Note(c->head);
                                      Drop(c);
                                    });
      Accept();
    });
  }

  // "POST /path HTTP/1.1": the path.
  void Note(const std::string& head) {
    const size_t start = head.find(' ');
    const size_t end = start == std::string::npos ? start : head.find(' ', start + 1);
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.push_back({end == std::string::npos ? head : head.substr(start + 1, end - start - 1),
                          std::chrono::steady_clock::now()});
    ++m_taken;
  }

  void Drop(const std::shared_ptr<Connection>& c) {
    c->socket.async_read_some(boost::asio::buffer(c->drop), [this, c](const boost::system::error_code& ec, size_t) {
      if (!ec) Drop(c);
    });
  }

  LoopbackAcceptor m_loop;
  mutable std::mutex m_lock;
  std::vector<Request> m_requests;
  std::atomic<size_t> m_taken{0};
};

}  // namespace pomly_test
