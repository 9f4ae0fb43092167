// A service on 127.0.0.1 that takes every request and never answers: it reads a request's head, notes the path of
// its request line, then reads and drops whatever else comes until the client goes.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "tests/net/request_head_listener.h"

namespace pomly_test {

struct TarpitConnection {
  explicit TarpitConnection(boost::asio::io_context& io) : socket(io) {}
  boost::asio::ip::tcp::socket socket;
  std::string head;
  char drop[512];
};

class TarpitServer final : public RequestHeadListener<TarpitConnection> {
 public:
  struct Request {
    std::string path;
    std::chrono::steady_clock::time_point at;
  };

  explicit TarpitServer(std::chrono::milliseconds lifetime = std::chrono::seconds(120))
      : RequestHeadListener(lifetime) {
    Start();
  }
  ~TarpitServer() override { Stop(); }

  // Requests whose head arrived, in that order.
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
  }

 private:
  using Connection = TarpitConnection;

  void OnHead(const std::shared_ptr<Connection>& c) override {
    Note(c->head);
    Drop(c);
  }

  // "POST /path HTTP/1.1": the path.
  void Note(const std::string& head) {
    const size_t start = head.find(' ');
    const size_t end = start == std::string::npos ? start : head.find(' ', start + 1);
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.push_back({end == std::string::npos ? head : head.substr(start + 1, end - start - 1),
                          std::chrono::steady_clock::now()});
  }

  void Drop(const std::shared_ptr<Connection>& c) {
    c->socket.async_read_some(boost::asio::buffer(c->drop), [this, c](const boost::system::error_code& ec, size_t) {
      if (!ec) Drop(c);
    });
  }

  mutable std::mutex m_lock;
  std::vector<Request> m_requests;
};

}  // namespace pomly_test
