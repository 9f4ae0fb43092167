// A scripted HTTP server on 127.0.0.1 for tests and benchmarks: records each request and answers as told.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "tests/net/loopback_acceptor.h"

namespace pomly_test {

// What the server does with one connection once the request has arrived.
struct HttpReply {
  std::string bytes;                         // sent first: status line, headers and body as the test wrote them
  std::shared_ptr<const std::string> tail;   // sent after bytes, not copied (large bodies)
  size_t sendLimit = std::string::npos;      // send at most this many bytes of bytes + tail, then go on as below
  uint32_t holdMs = 0;                       // keep the connection open and silent this long before closing
};

// A reply with a status line, the given header lines (each without CR LF) and a body.
inline HttpReply MakeReply(const std::string& statusLine, const std::vector<std::string>& headers,
                           const std::string& body) {
  HttpReply reply;
  reply.bytes = statusLine + "\r\n";
  for (const std::string& header : headers) reply.bytes += header + "\r\n";
  reply.bytes += "\r\n" + body;
  return reply;
}

// Serves connections on its own thread until it is destroyed or its lifetime ends; every connection gets the
// handler's reply to its request. The last keptRequests requests are kept for Requests (a server that runs for a
// whole fuzz run keeps none).
class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const std::string& request)>;
  static constexpr size_t kKeepAll = std::numeric_limits<size_t>::max();

  explicit LoopbackHttpServer(Handler handler, std::chrono::milliseconds lifetime = std::chrono::seconds(120),
                              size_t keptRequests = kKeepAll)
      : m_handler(std::move(handler)), m_loop(lifetime), m_kept(keptRequests) {
    m_loop.Start([this] { Accept(); });
  }

  ~LoopbackHttpServer() { m_loop.Stop(); }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t Port() const { return m_loop.Port(); }

  // The bytes of the requests kept (the last ones), in arrival order.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_requests.begin(), m_requests.end()};
  }

 private:
  struct Connection : std::enable_shared_from_this<Connection> {
    explicit Connection(boost::asio::io_context& io) : socket(io), timer(io) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;
    std::string request;
    HttpReply reply;
  };

  void Accept() {
    auto connection = std::make_shared<Connection>(m_loop.Io());
    m_loop.Acceptor().async_accept(connection->socket, [this, connection](const boost::system::error_code& ec) {
      if (ec) return;
      ReadRequest(connection);
      Accept();
    });
  }

  void ReadRequest(const std::shared_ptr<Connection>& c) {
    boost::asio::async_read_until(c->socket, boost::asio::dynamic_buffer(c->request, 64 * 1024), "\r\n\r\n",
                                  [this, c](const boost::system::error_code& ec, size_t) {
                                    if (ec) return;
                                    {
                                      std::lock_guard<std::mutex> lock(m_mutex);
                                      if (m_kept != 0) m_requests.push_back(c->request);
                                      if (m_requests.size() > m_kept) m_requests.pop_front();
                                    }
                                    c->reply = m_handler(c->request);
                                    Send(c);
                                  });
  }

  void Send(const std::shared_ptr<Connection>& c) {
    const size_t limit = c->reply.sendLimit;
    const size_t head = std::min(limit, c->reply.bytes.size());
    std::vector<boost::asio::const_buffer> buffers{boost::asio::buffer(c->reply.bytes.data(), head)};
    if (c->reply.tail && limit > head) {
      buffers.push_back(boost::asio::buffer(c->reply.tail->data(), std::min(limit - head, c->reply.tail->size())));
    }
    boost::asio::async_write(c->socket, buffers, [c](const boost::system::error_code& ec, size_t) {
      if (ec || c->reply.holdMs == 0) {
        Finish(c);
        return;
      }
      c->timer.expires_after(std::chrono::milliseconds(c->reply.holdMs));
      c->timer.async_wait([c](const boost::system::error_code&) { Finish(c); });
    });
  }

  static void Finish(const std::shared_ptr<Connection>& c) {
    boost::system::error_code ignored;
    c->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
  }

  Handler m_handler;
  LoopbackAcceptor m_loop;
  const size_t m_kept;
  mutable std::mutex m_mutex;
  std::deque<std::string> m_requests;
};

}  // namespace pomly_test
