// A service on 127.0.0.1 that answers as slowly as it can without ever going silent: it reads a request's head,
// sends the status line, then one byte of a header every gap, for as long as the client stays. It counts the
// connections it took and those whose client went.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "tests/net/request_head_listener.h"

namespace pomly_test {

struct DripConnection {
  explicit DripConnection(boost::asio::io_context& io) : socket(io), timer(io) {}
  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer timer;
  std::string head;
  char drop[512];
  bool ended = false;
};

class DripServer final : public RequestHeadListener<DripConnection> {
 public:
  explicit DripServer(std::chrono::milliseconds gap, std::chrono::milliseconds lifetime = std::chrono::seconds(120))
      : RequestHeadListener(lifetime), m_gap(gap) {
    Start();
  }
  ~DripServer() override { Stop(); }

  // Taken connections the client ended.
  size_t Ended() const { return m_ended.load(); }
  bool WaitForEnded(size_t count, std::chrono::milliseconds within = std::chrono::seconds(20)) const {
    return WaitFor(m_ended, count, within);
  }

 private:
  using Connection = DripConnection;

  void OnHead(const std::shared_ptr<Connection>& c) override {
    Watch(c);
    Send(c, "HTTP/1.1 200 OK\r\nX-Drip: ");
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
    ++m_ended;
    boost::system::error_code ignored;
    c->timer.cancel();
    c->socket.close(ignored);
  }

  const std::chrono::milliseconds m_gap;
  std::atomic<size_t> m_ended{0};
};

}  // namespace pomly_test
