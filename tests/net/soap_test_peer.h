// A SOAP peer on 127.0.0.1 for tests: reads each whole HTTP request (head and Content-Length body), records it and
// answers with what the handler makes of it: hand-written bytes, or the answer of a gSOAP service run on the
// request in memory. Stops by itself when its lifetime ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "stdsoap2.h"
#include "tests/net/loopback_acceptor.h"

namespace pomly_test {

// An HTTP answer carrying an XML body as written.
inline std::string XmlAnswer(const std::string& xml, const std::string& status = "200 OK",
                             const std::string& type = "text/xml; charset=utf-8") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(xml.size()) +
         "\r\nConnection: close\r\n\r\n" + xml;
}

// Runs a generated gSOAP service on one request held in memory and gives its whole HTTP answer.
template <class Service>
std::string ServeInMemory(Service& service, const std::string& request) {
  std::istringstream in(request);
  std::ostringstream out;
  service.is = &in;
  service.os = &out;
  service.serve();
  service.is = nullptr;
  service.os = nullptr;
  soap_destroy(&service);
  soap_end(&service);
  return out.str();
}

// Keeps the last keptRequests requests for Requests (a peer that runs for a whole fuzz run keeps none).
class LoopbackSoapPeer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;
  static constexpr size_t kKeepAll = std::numeric_limits<size_t>::max();

  explicit LoopbackSoapPeer(Handler handler, std::chrono::milliseconds lifetime = std::chrono::seconds(120),
                            size_t keptRequests = kKeepAll)
      : m_handler(std::move(handler)), m_loop(lifetime), m_kept(keptRequests) {
    m_loop.Start([this] { Accept(); });
  }

  ~LoopbackSoapPeer() { m_loop.Stop(); }

  LoopbackSoapPeer(const LoopbackSoapPeer&) = delete;
  LoopbackSoapPeer& operator=(const LoopbackSoapPeer&) = delete;

  std::string Url(const std::string& path = "/service") const {
    return "http://127.0.0.1:" + std::to_string(m_loop.Port()) + path;
  }

  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_requests.begin(), m_requests.end()};
  }

 private:
  struct Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
    std::string data;
    std::string answer;
  };

  void Accept() {
    auto c = std::make_shared<Connection>(m_loop.Io());
    m_loop.Acceptor().async_accept(c->socket, [this, c](const boost::system::error_code& ec) {
      if (ec) return;
      boost::asio::async_read_until(c->socket, boost::asio::dynamic_buffer(c->data, 4 * 1024 * 1024), "\r\n\r\n",
                                    [this, c](const boost::system::error_code& readError, size_t headEnd) {
                                      if (!readError) ReadBody(c, headEnd);
                                    });
      Accept();
    });
  }

  static size_t ContentLength(const std::string& head) {
    const size_t at = head.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
  }

  void ReadBody(const std::shared_ptr<Connection>& c, size_t headEnd) {
    const size_t total = headEnd + ContentLength(c->data.substr(0, headEnd));
    if (c->data.size() >= total) {
      Answer(c);
      return;
    }
    const size_t missing = total - c->data.size();
    auto more = std::make_shared<std::string>(missing, '\0');
    boost::asio::async_read(c->socket, boost::asio::buffer(*more), [this, c, more](const boost::system::error_code& ec,
                                                                                    size_t) {
      if (ec) return;
      c->data += *more;
      Answer(c);
    });
  }

  void Answer(const std::shared_ptr<Connection>& c) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_kept != 0) m_requests.push_back(c->data);
      if (m_requests.size() > m_kept) m_requests.pop_front();
    }
    c->answer = m_handler(c->data);
    boost::asio::async_write(c->socket, boost::asio::buffer(c->answer), [c](const boost::system::error_code&, size_t) {
      boost::system::error_code ignored;
      c->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      c->socket.close(ignored);
    });
  }

  Handler m_handler;
  LoopbackAcceptor m_loop;
  const size_t m_kept;
  mutable std::mutex m_mutex;
  std::deque<std::string> m_requests;
};

}  // namespace pomly_test
