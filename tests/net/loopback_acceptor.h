// The listening half of the loopback servers of the network tests: a socket on 127.0.0.1 at a free port, served
// by an io_context on a thread of its own from Start until Stop or until its lifetime ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace pomly_test {

class LoopbackAcceptor {
 public:
  explicit LoopbackAcceptor(std::chrono::milliseconds lifetime)
      : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        m_lifetime(m_io, lifetime),
        m_port(m_acceptor.local_endpoint().port()) {}
  // The owning server calls Stop in its own destructor, before its members go, since its handlers use them.
  ~LoopbackAcceptor() { Stop(); }

  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  // Posts the first accept and starts serving.
  void Start(const std::function<void()>& firstAccept) {
    firstAccept();
    m_lifetime.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) m_io.stop();
    });
    m_thread = std::thread([this] { m_io.run(); });
  }
  void Stop() {
    m_io.stop();
    if (m_thread.joinable()) m_thread.join();
  }

  boost::asio::io_context& Io() { return m_io; }
  boost::asio::ip::tcp::acceptor& Acceptor() { return m_acceptor; }
  uint16_t Port() const { return m_port; }

 private:
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_lifetime;
  uint16_t m_port = 0;
  std::thread m_thread;
};

}  // namespace pomly_test
