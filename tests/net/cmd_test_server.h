// A scripted command server on 127.0.0.1 for tests and benchmarks: takes each client's hello, then writes the
// script's pieces with pauses between them, and stops by itself when its lifetime ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "tests/net/loopback_acceptor.h"

namespace pomly_test {

// What the server sends on one connection after the hello.
struct CmdScript {
  std::vector<std::string> pieces;           // each written whole, in order
  std::shared_ptr<const std::string> bulk;   // written after the pieces without a copy (large streams)
  uint32_t gapMs = 0;                        // pause before every piece after the first
  bool closeAtEnd = false;                   // close after the last piece; otherwise stay open and silent
};

class LoopbackCmdServer {
 public:
  // The handler gets the connection's number (0 for the first) and answers with its script.
  using Handler = std::function<CmdScript(size_t connection)>;

  explicit LoopbackCmdServer(Handler handler, std::chrono::milliseconds lifetime = std::chrono::seconds(120))
      : m_handler(std::move(handler)), m_loop(lifetime) {
    m_loop.Start([this] { Accept(); });
  }

  ~LoopbackCmdServer() { m_loop.Stop(); }

  LoopbackCmdServer(const LoopbackCmdServer&) = delete;
  LoopbackCmdServer& operator=(const LoopbackCmdServer&) = delete;

  uint16_t Port() const { return m_loop.Port(); }
  std::string PortText() const { return std::to_string(m_loop.Port()); }

  // The first five bytes of every connection so far.
  std::vector<std::string> Hellos() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hellos;
  }

 private:
  struct Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io), timer(io) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;
    char hello[5] = {};
    CmdScript script;
    size_t next = 0;
  };

  void Accept() {
    auto c = std::make_shared<Connection>(m_loop.Io());
    m_loop.Acceptor().async_accept(c->socket, [this, c](const boost::system::error_code& ec) {
      if (ec) return;
      m_open.push_back(c);  // silent connections stay open until the server ends
      boost::asio::async_read(c->socket, boost::asio::buffer(c->hello),
                              [this, c](const boost::system::error_code& readError, size_t) {
                                if (readError) return;
                                size_t index = 0;
                                {
                                  std::lock_guard<std::mutex> lock(m_mutex);
                                  index = m_hellos.size();
                                  m_hellos.emplace_back(c->hello, sizeof(c->hello));
                                }
                                c->script = m_handler(index);
                                WriteNext(c);
                              });
      Accept();
    });
  }

  void WriteNext(const std::shared_ptr<Connection>& c) {
    if (c->next < c->script.pieces.size()) {
      const std::string& piece = c->script.pieces[c->next];
      boost::asio::async_write(c->socket, boost::asio::buffer(piece), [this, c](const boost::system::error_code& ec,
                                                                                 size_t) {
        if (ec) return;
        ++c->next;
        if (c->script.gapMs == 0 || c->next >= c->script.pieces.size()) {
          WriteNext(c);
          return;
        }
        c->timer.expires_after(std::chrono::milliseconds(c->script.gapMs));
        c->timer.async_wait([this, c](const boost::system::error_code&) { WriteNext(c); });
      });
      return;
    }
    if (c->script.bulk) {
      auto bulk = std::move(c->script.bulk);
      boost::asio::async_write(c->socket, boost::asio::buffer(*bulk), [this, c, bulk](const boost::system::error_code& ec,
                                                                                       size_t) {
        if (!ec) WriteNext(c);
      });
      return;
    }
    if (c->script.closeAtEnd) {
      boost::system::error_code ignored;
      c->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      c->socket.close(ignored);
    }
  }

  Handler m_handler;
  LoopbackAcceptor m_loop;
  std::vector<std::shared_ptr<Connection>> m_open;  // used on the server thread only
  mutable std::mutex m_mutex;
  std::vector<std::string> m_hellos;
};

}  // namespace pomly_test
